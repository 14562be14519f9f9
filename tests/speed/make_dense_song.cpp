// Writes a dense song image that drives every sound-making path of the
// synthesizer: all oscillator waveforms (also ring-modulated), every filter
// type (0..13, so also the types that render as 0..5 with ladder settings)
// in every routing, every voice and strip shaper mode, every compressor
// mode, both strip orders, all LFO shapes and retrigger modes, with 64 voices
// held on 15 channels and modulation moving the filters every tick. Channel
// 16 carries the speech voice, which has tests of its own, and stays silent.
//
// Its render is a fingerprint of the synthesizer's arithmetic: any change of
// a single float32 operation anywhere in the chain changes the file.
//
//   make_dense_song OUT.bin
#include <cstdint>
#include <cstdio>
#include <vector>

#include "audio/song/instrument_builder.h"
#include "audio/song/song_writer.h"

using namespace zorvi;

namespace {

constexpr int kPrograms = 32;
constexpr uint32_t kBeat = 128;        // pulses per quarter; 0.5 s at 500000 us
constexpr uint32_t kHalf = 8 * kBeat;  // program 0..15 first, 16..31 after

struct Lcg {
    uint32_t state;
    uint8_t next(int lo, int hi) {  // lo..hi inclusive
        state = state * 1664525u + 1013904223u;
        return uint8_t(lo + int((state >> 8) % uint32_t(hi - lo + 1)));
    }
};

InstrumentRecord instrument(int i, Lcg& rng) {
    InstrumentRecord r = blankInstrument(4);
    auto& v = r.voiceParams;
    v[kVoicePan] = rng.next(0, 127);
    v[kVoiceTranspose] = uint8_t(58 + i % 13);
    const int32_t oscillators[3] = {kVoiceOsc1, kVoiceOsc2, kVoiceOsc3};
    for (int o = 0; o < 3; ++o) {
        uint8_t* q = v.data() + oscillators[o];
        q[kOscWaveform] = uint8_t((i + 3 * o) % 8);
        q[kOscFlags] = (o > 0 && (i + o) % 5 == 0) ? 1 : 0;  // ring modulation
        q[kOscCoarse] = rng.next(40, 88);
        q[kOscFine] = rng.next(0, 127);
        q[kOscShape] = rng.next(0, 127);
        q[kOscLevel] = rng.next(40, 110);
    }
    v[kVoiceFilter1 + kFilterType] = uint8_t(i % 14);  // also the types that render as 0..5
    v[kVoiceFilter1 + kFilterCutoff] = rng.next(30, 120);
    v[kVoiceFilter1 + kFilterResonance] = uint8_t(i % 4 == 3 ? 127 : rng.next(0, 120));
    v[kVoiceFilter2 + kFilterType] = uint8_t((3 * i + 5) % 8);
    v[kVoiceFilter2 + kFilterCutoff] = rng.next(30, 120);
    v[kVoiceFilter2 + kFilterResonance] = rng.next(0, 127);
    v[kVoiceFilterRouting] = uint8_t(i % 4);  // single, serial, parallel, serial
    v[kVoiceFilterBalance] = rng.next(0, 127);
    v[kVoiceShaper + kShaperMode] = uint8_t(i % 16);
    v[kVoiceShaper + kShaperDrive] = rng.next(20, 90);
    v[kVoiceShaper + kShaperParamA] = rng.next(0, 127);
    v[kVoiceShaper + kShaperParamB] = rng.next(0, 127);
    const uint8_t env1[kEnvelopeParamCount] = {rng.next(0, 40),  rng.next(30, 90),  rng.next(60, 127),
                                               rng.next(50, 80), rng.next(50, 100), rng.next(80, 127)};
    for (int k = 0; k < kEnvelopeParamCount; ++k) v[kVoiceEnv1 + k] = env1[k];
    for (int k = 0; k < kEnvelopeParamCount; ++k) v[kVoiceEnv2 + k] = rng.next(0, 127);
    const int32_t lfos[2] = {kVoiceLfo1, kVoiceLfo2};
    for (int l = 0; l < 2; ++l) {
        uint8_t* q = v.data() + lfos[l];
        q[kLfoShape] = uint8_t((i + l * 3) % 8);
        q[kLfoKeySync] = uint8_t((i + l) % 2);
        q[kLfoOneShot] = uint8_t(i % 7 == l ? 1 : 0);
        q[kLfoRate] = rng.next(20, 110);
        q[kLfoStartPhase] = rng.next(0, 127);
        q[kLfoPolarity] = uint8_t((i + l) % 3);
        q[kLfoAmount] = rng.next(10, 60);
    }
    v[kVoiceRetrigger] = uint8_t(i % 3);

    auto& ch = r.channelParams;
    const int c = i % 16;
    ch[kChannelDryLevel] = rng.next(60, 110);
    ch[kChannelAux1Return] = c >= 8 ? rng.next(10, 50) : 0;
    ch[kChannelAux2Return] = c >= 12 ? rng.next(10, 50) : 0;
    ch[kChannelAux1Send] = c < 8 ? rng.next(10, 50) : 0;
    ch[kChannelAux2Send] = (c >= 4 && c < 12) ? rng.next(10, 50) : 0;
    ch[kChannelReverbSend] = rng.next(0, 70);
    ch[kChannelDelaySend] = rng.next(0, 60);
    ch[kChannelDelayFirst] = uint8_t(i % 2);
    ch[kChannelBassBoost] = uint8_t(i % 3 == 0 ? 0 : rng.next(10, 80));
    ch[kChannelShaper + kShaperMode] = uint8_t((7 * i) % 16);
    ch[kChannelShaper + kShaperDrive] = rng.next(20, 60);
    ch[kChannelShaper + kShaperParamA] = rng.next(40, 127);
    ch[kChannelShaper + kShaperParamB] = rng.next(0, 127);
    ch[kChannelModDelay + kDelayMix] = rng.next(40, 110);
    for (int k = kDelayFeedback; k < kModDelayParamCount; ++k) ch[kChannelModDelay + k] = rng.next(0, 127);
    ch[kChannelCompressor + kCompDetector] = uint8_t(i % 8);  // every combination of the mode bits
    ch[kChannelCompressor + kCompPerChannel] = uint8_t(i % 2);
    for (int k = kCompAutoMakeup; k < kCompressorParamCount; ++k)
        ch[kChannelCompressor + k] = rng.next(0, 127);

    r.routings = {
        {kSourceVelocity, 100, kVoiceEnv1 + kEnvGain},                    // velocity onto loudness
        {kSourceLfo1, rng.next(30, 100), kVoiceFilter1 + kFilterCutoff},  // lfo1 onto cutoff 1
        {kSourceEnv2, rng.next(30, 100), kVoiceFilter2 + kFilterCutoff},  // env2 onto cutoff 2
        {kSourceLfo2, rng.next(30, 100), kVoicePan},                      // lfo2 onto pan
        {kSourceKeyTrack, 80, kVoiceFilter1 + kFilterCutoff},             // key tracking
        {kSourceEnv1, rng.next(30, 100), kVoiceShaper + kShaperParamA},   // env1 onto shaper param A
        channelRouting(kSourceController1, 90, kChannelDryLevel),         // controller 1 onto the dry level
        channelRouting(kSourceEnv1, 80, kChannelReverbSend),              // env1 onto the reverb send
        channelRouting(kSourceController1 + 1, rng.next(0, 127),  // controller 2 onto the strip shaper
                       kChannelShaper + kShaperParamA),
    };
    return r;
}

SongRecord denseSong() {
    SongRecord song;
    song.tempo = {TempoRecord{0, 500000, 4, 4, 8}};
    // The first song's master section, with the master compressor on: detector
    // 3, which acts like the peak detector.
    song.globalParams = workingGlobals();
    song.globalParams.resize(kGlobalValueCount);
    song.globalParams[kGlobalCompressor + kCompDetector] = 3;
    Lcg rng{12345u};
    for (int i = 0; i < kPrograms; ++i) song.instruments.push_back(instrument(i, rng));

    for (int c = 0; c < kSongChannels - 1; ++c) {
        auto& channel = song.channels[size_t(c)];
        channel.programs = {{0, uint8_t(c)}, {kHalf, uint8_t(c + 16)}};
        channel.controllers[0] = {{0, uint8_t(60 + 3 * c)}, {kHalf / 2, 20}, {kHalf, 110}};
        channel.controllers[1] = {{0, 64}, {kHalf + kBeat, uint8_t(8 * c)}};
        // A note every quarter, staggered across the channels; most are held
        // until a later note steals their voice, some end early.
        std::vector<NoteRecord> notes;
        uint8_t held[4] = {};
        for (uint32_t k = 0; k < 15; ++k) {
            const uint32_t at = k * kBeat + uint32_t(c) * (kBeat / 16);
            const uint8_t note = uint8_t(30 + (c * 5 + k * 7) % 60);
            notes.push_back({at, note, uint8_t(30 + (k * 13 + uint32_t(c)) % 97)});
            if ((k + uint32_t(c)) % 4 == 1) notes.push_back({at + kBeat / 2, note, 0});
            held[k % 4] = note;
        }
        for (uint8_t note : held) notes.push_back({16 * kBeat, note, 0});
        channel.notes = notes;
    }
    song.lengthPulses = 16 * kBeat;
    return song;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.bin\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> image = writeSongImage(denseSong());
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
