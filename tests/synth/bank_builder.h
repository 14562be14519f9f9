// Builds instrument banks and global parameter blocks for the synth tests, so
// cases say what they change instead of spelling out byte arrays.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/synth/messages.h"
#include "audio/synth/synth.h"
#include "audio/voice/routings.h"

namespace zorvi::test {

struct TestInstrument {
    uint8_t voiceBytes[kVoiceParamCount];
    uint8_t channelBytes[kChannelParamCount];
    uint8_t voiceLimit;
    std::vector<ModRouting> routings;
};

// A plain audible patch: one saw oscillator, no filter, no shaper, an
// immediate attack, full sustain, a short release, centred, dry level 127 and
// no effects (compressor off, delay off).
inline TestInstrument plainInstrument(uint8_t voiceLimit) {
    TestInstrument s{};
    uint8_t* v = s.voiceBytes;
    v[kVoicePan] = 64;
    v[kVoiceTranspose] = 64;
    v[kVoiceOsc1 + 0] = 1;    // waveform: triangle-to-saw morph
    v[kVoiceOsc1 + 2] = 64;   // coarse
    v[kVoiceOsc1 + 3] = 64;   // fine
    v[kVoiceOsc1 + 4] = 127;  // shape: saw
    v[kVoiceOsc1 + 5] = 127;  // level
    v[kVoiceOsc2 + 2] = 64;
    v[kVoiceOsc2 + 3] = 64;
    v[kVoiceOsc3 + 2] = 64;
    v[kVoiceOsc3 + 3] = 64;
    v[kVoiceFilterBalance] = 64;
    v[kVoiceEnv1 + 0] = 0;    // attack: one tick
    v[kVoiceEnv1 + 1] = 64;   // decay
    v[kVoiceEnv1 + 2] = 127;  // sustain
    v[kVoiceEnv1 + 3] = 64;   // sustain rate: hold
    v[kVoiceEnv1 + 4] = 32;   // release: short
    v[kVoiceEnv1 + 5] = 127;  // gain
    v[kVoiceEnv2 + 3] = 64;
    v[kVoiceLfo1 + 3] = 64;
    v[kVoiceLfo2 + 3] = 64;
    s.channelBytes[kChannelDryLevel] = 127;
    s.channelBytes[kChannelModDelay + 0] = 64;    // mix: off
    s.channelBytes[kChannelModDelay + 1] = 64;    // feedback: none
    s.channelBytes[kChannelCompressor + 8] = 64;  // output gain: unity
    s.voiceLimit = voiceLimit;
    return s;
}

inline std::vector<uint8_t> instrumentBytes(const TestInstrument& s) {
    std::vector<uint8_t> out(s.voiceBytes, s.voiceBytes + kVoiceParamCount);
    out.insert(out.end(), s.channelBytes, s.channelBytes + kChannelParamCount);
    out.push_back(s.voiceLimit);
    out.push_back(uint8_t(s.routings.size()));
    for (const ModRouting& r : s.routings) {
        out.push_back(r.source);
        out.push_back(r.amount);
        out.push_back(r.destination);
    }
    return out;
}

// The offset table (one little-endian u32 per program) followed by the
// records in program order.
inline std::vector<uint8_t> buildBank(const std::vector<TestInstrument>& instruments) {
    std::vector<uint8_t> bank(4 * instruments.size());
    for (size_t p = 0; p < instruments.size(); ++p) {
        uint32_t offset = uint32_t(bank.size());
        for (int b = 0; b < 4; ++b) bank[4 * p + b] = uint8_t(offset >> (8 * b));
        std::vector<uint8_t> record = instrumentBytes(instruments[p]);
        bank.insert(bank.end(), record.begin(), record.end());
    }
    return bank;
}

// Master section with nothing audible of its own: no reverb level, no delay
// mix, compressor off, masterTone high-pass at its lowest, low-pass bypassed.
inline std::vector<uint8_t> neutralGlobals() {
    std::vector<uint8_t> g(kGlobalValueCount, 0);
    g[kGlobalMasterDelay + 0] = 64;  // mix: off
    g[kGlobalMasterDelay + 1] = 64;  // feedback: none
    g[kGlobalCompressor + 8] = 64;   // output gain: unity
    g[(kGlobalMasterTone + kToneHighPass)] = 0;
    g[(kGlobalMasterTone + kToneLowPass)] = 127;
    return g;
}

// A Synth on the heap (the record is far too large for a stack), with fixed
// LFO seeds, initialised at 44100 Hz and given its global parameters.
struct SynthFixture {
    std::vector<uint8_t> bank;
    std::vector<uint8_t> globals;
    std::unique_ptr<Synth> synth;

    explicit SynthFixture(const std::vector<TestInstrument>& instruments,
                          std::vector<uint8_t> globalBytes = neutralGlobals())
        : bank(buildBank(instruments)), globals(std::move(globalBytes)), synth(new Synth()) {
        setSynthSeed(*synth, true, 1000);
        initSynth(*synth, bank.data(), 44100);
        setGlobals(*synth, globals.data());
    }

    // Messages as a list of bytes; the 0xFD terminator is added here.
    void send(std::vector<uint8_t> bytes) {
        bytes.push_back(0xFD);
        processMessages(*synth, bytes.data());
    }

    std::vector<float> render(uint32_t frames) {
        std::vector<float> out(2 * size_t(frames));
        renderSynth(*synth, out.data(), frames);
        return out;
    }

    int32_t channelOf(int32_t voice) const { return synth->voiceChannel[voice]; }
    bool held(int32_t voice) const { return synth->voices[voice].gate != 0; }
};

}  // namespace zorvi::test
