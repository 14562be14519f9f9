// Writes the song images the zorvi-song tests render:
//   two_beats.bin   a note at pulse 0 and its note off at pulse 128: at ppqn 128
//                   and 371519 us per quarter the song is exactly 16383 frames
//   bad_globals.bin the same song with a GlobalParams block one byte shorter
//                   than the synth reads (rejected)
#include <cstdio>
#include <string>
#include <vector>

#include "audio/song/instrument_builder.h"
#include "audio/song/song_writer.h"

using namespace zorvi;

namespace {

SongRecord twoBeats() {
    SongRecord song;
    song.tempo = {TempoRecord{0, 371519, 4, 4, 8}};
    song.globalParams = workingGlobals();
    InstrumentRecord saw = blankInstrument(1);
    auto& v = saw.voiceParams;
    v[kVoicePan] = 64;
    v[kVoiceTranspose] = 64;
    setOscillatorBytes(v, kVoiceOsc1,
                       {.waveform = kWaveTriSaw, .coarse = 64, .fine = 64, .shape = 127, .oscLevel = 80});
    setEnvelopeBytes(v, kVoiceEnv1, {.sustain = 127, .sustainRate = 64, .release = 40, .gain = 127});
    auto& c = saw.channelParams;
    c[kChannelDryLevel] = 127;
    setModDelayBytes(c, kChannelModDelay, {.mix = 64, .feedback = 64});  // off
    setCompressorBytes(c, kChannelCompressor, {.outputGain = 64});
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
    SongRecord bad = twoBeats();
    bad.globalParams.resize(kGlobalValueCount - 1);
    if (!write(dir + "/two_beats.bin", writeSongImage(twoBeats())) ||
        !write(dir + "/bad_globals.bin", writeSongImage(bad))) {
        std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
