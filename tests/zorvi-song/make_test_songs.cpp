// Writes the song images the zorvi-song tests render:
//   two_beats.bin   a note at pulse 0 and its note off at pulse 128: at ppqn 128
//                   and 371519 us per quarter the song is exactly 16383 frames
//   bad_globals.bin the same song with a 21-byte GlobalParams block (rejected)
#include <cstdio>
#include <string>
#include <vector>

#include "audio/song/song_writer.h"

namespace {

zorvi::SongRecord twoBeats() {
    zorvi::SongRecord song;
    song.tempo = {zorvi::TempoRecord{0, 371519, 4, 4, 8}};
    song.globalParams = zorvi::defaultGlobalParams();
    zorvi::InstrumentRecord saw;
    saw.voiceParams[0] = 64;  // pan
    saw.voiceParams[1] = 64;  // transpose
    saw.voiceParams[2] = 1;   // osc 1: triangle-to-saw
    saw.voiceParams[4] = 64;
    saw.voiceParams[5] = 64;
    saw.voiceParams[6] = 127;
    saw.voiceParams[7] = 80;
    saw.voiceParams[34] = 127;  // sustain
    saw.voiceParams[35] = 64;
    saw.voiceParams[36] = 40;    // release
    saw.voiceParams[37] = 127;   // envelope gain
    saw.channelParams[0] = 127;  // dry level
    saw.channelParams[13] = 64;  // channel delay off
    saw.channelParams[14] = 64;
    saw.channelParams[28] = 64;
    song.instruments = {saw};
    song.channels[0].notes = {{0, 60, 100}, {128, 60, 0}};
    return song;
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    zorvi::SongRecord bad = twoBeats();
    bad.globalParams.resize(21);
    if (!write(dir + "/two_beats.bin", zorvi::writeSongImage(twoBeats())) ||
        !write(dir + "/bad_globals.bin", zorvi::writeSongImage(bad))) {
        std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
