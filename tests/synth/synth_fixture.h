// A Synth to test with, and the instruments and global parameters the synth
// tests and benchmarks start from (built with audio/song/instrument_builder.h),
// so cases say what they change instead of spelling out byte arrays.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/song/instrument_builder.h"
#include "audio/synth/messages.h"
#include "audio/synth/synth.h"

namespace zorvi::test {

// A plain audible patch: one saw oscillator, no filter, no shaper, an
// immediate attack, full sustain, a short release, centred, dry level 127 and
// no effects (compressor off, delay off).
inline InstrumentRecord plainInstrument(uint8_t voiceLimit) {
    InstrumentRecord inst = blankInstrument(voiceLimit);
    auto& v = inst.voiceParams;
    v[kVoicePan] = 64;
    v[kVoiceTranspose] = 64;
    setOscillatorBytes(v, kVoiceOsc1,
                       {.waveform = kWaveTriSaw, .coarse = 64, .fine = 64, .shape = 127, .oscLevel = 127});
    setOscillatorBytes(v, kVoiceOsc2, {.coarse = 64, .fine = 64});
    setOscillatorBytes(v, kVoiceOsc3, {.coarse = 64, .fine = 64});
    v[kVoiceFilterBalance] = 64;
    setEnvelopeBytes(
        v, kVoiceEnv1,
        {.attack = 0, .decay = 64, .sustain = 127, .sustainRate = 64, .release = 32, .gain = 127});
    setEnvelopeBytes(v, kVoiceEnv2, {.sustainRate = 64});
    setLfoBytes(v, kVoiceLfo1, {.rate = 64});
    setLfoBytes(v, kVoiceLfo2, {.rate = 64});
    auto& c = inst.channelParams;
    c[kChannelDryLevel] = 127;
    setModDelayBytes(c, kChannelModDelay, {.mix = 64, .feedback = 64});
    setCompressorBytes(c, kChannelCompressor, {.outputGain = 64});
    return inst;
}

// Master section with nothing audible of its own: no reverb level, no delay
// mix, compressor off, masterTone high-pass at its lowest, low-pass bypassed.
inline std::vector<uint8_t> neutralGlobals() {
    std::vector<uint8_t> g(kGlobalValueCount, 0);
    setModDelayBytes(g, kGlobalMasterDelay, {.mix = 64, .feedback = 64});
    setCompressorBytes(g, kGlobalCompressor, {.outputGain = 64});
    setMasterToneBytes(g, kGlobalMasterTone, {.highPass = 0, .lowPass = 127});
    return g;
}

// A Synth on the heap (the record is far too large for a stack), with fixed
// LFO seeds, initialised at 44100 Hz and given its global parameters.
struct SynthFixture {
    std::vector<uint8_t> bank;
    std::vector<uint8_t> globals;
    std::unique_ptr<Synth> synth;

    explicit SynthFixture(const std::vector<InstrumentRecord>& instruments,
                          std::vector<uint8_t> globalBytes = neutralGlobals())
        : bank(encodeInstrumentBank(instruments)), globals(std::move(globalBytes)), synth(new Synth()) {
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
