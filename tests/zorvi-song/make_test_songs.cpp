// Writes the song images the zorvi-song tests render:
//   two_beats.bin   a note at pulse 0 and its note off at pulse 128: at ppqn 128
//                   and 371519 us per quarter the song is exactly 16383 frames
//   bad_globals.bin the same song with a GlobalParams block one byte shorter
//                   than the synth reads (rejected)
//   dynamics.bin    36 s of quarter notes whose velocity, and so loudness,
//                   changes every 8 notes: for the loudness report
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

// The saw of twoBeats with the velocity as its loudness: 127 is about
// 10 dB louder than 40.
SongRecord dynamics() {
    SongRecord song = twoBeats();
    InstrumentRecord& saw = song.instruments[0];
    saw.voiceParams[kVoiceEnv1 + kEnvGain] = 0;
    saw.routings = {{kSourceVelocity, 127, kVoiceEnv1 + kEnvGain}};
    const uint8_t velocities[12] = {30, 30, 127, 127, 64, 64, 100, 20, 20, 127, 90, 45};
    const uint8_t notes[4] = {57, 60, 64, 69};
    std::vector<NoteRecord>& events = song.channels[0].notes;
    events.clear();
    for (uint32_t i = 0; i < 96; ++i) {
        events.push_back({128 * i, notes[i % 4], velocities[i / 8]});
        events.push_back({128 * i + 120, notes[i % 4], 0});
    }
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
        !write(dir + "/bad_globals.bin", writeSongImage(bad)) ||
        !write(dir + "/dynamics.bin", writeSongImage(dynamics()))) {
        std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
