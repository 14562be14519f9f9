// Cost per sample of each oscillator waveform (one tick of 128 samples at
// 44.1 kHz, note 60), of a group of oscillators of one waveform rendered side
// by side, of one channel's voice mix, and the per-tick cost of the envelope
// and LFO updates.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/voice/envelope.h"
#include "audio/voice/lfo.h"
#include "audio/voice/math.h"
#include "audio/voice/oscillator.h"
#include "audio/voice/voice.h"

namespace zorvi {
namespace {

constexpr int32_t kTick = 128;

RateConstants rates44k() {
    RateConstants rates{};
    setSampleRate(rates, 44100);
    return rates;
}

// range(0): waveform number; range(1): 1 for ring modulation.
void oscillatorWaveform(benchmark::State& state) {
    const RateConstants rates = rates44k();
    Oscillator osc{};
    initOscillator(osc, 0);
    osc.note = 60.0f;
    const float q[kOscillatorParamCount] = {
        static_cast<float>(state.range(0)), static_cast<float>(state.range(1)), 64.0f, 64.0f, 40.0f, 100.0f};
    setOscillator(osc, q, rates);
    std::vector<float> buffer(kTick, 0.1f);
    std::vector<float> bus(2 * kTick, 0.05f);
    for (auto _ : state) {
        renderOscillator(osc, buffer.data(), bus.data(), bus.data(), kTick);
        // Keep the buffer bounded for the adding waveforms.
        for (float& v : buffer) v *= 0.5f;
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * kTick);
}
BENCHMARK(oscillatorWaveform)
    ->ArgNames({"waveform", "ring"})
    ->ArgsProduct({{1, 2, 3, 4, 5, 6}, {0}})
    ->Args({1, 1});

// range(0): waveform number; range(1): oscillators, each into its own
// buffer, all through one renderOscillators call. Items are oscillator
// samples.
void oscillatorGroup(benchmark::State& state) {
    const RateConstants rates = rates44k();
    const int32_t count = static_cast<int32_t>(state.range(1));
    std::vector<Oscillator> oscs(static_cast<size_t>(count));
    std::vector<std::vector<float>> buffers(static_cast<size_t>(count), std::vector<float>(kTick, 0.1f));
    std::vector<Oscillator*> oscPointers;
    std::vector<float*> bufferPointers;
    for (int32_t k = 0; k < count; ++k) {
        Oscillator& osc = oscs[static_cast<size_t>(k)];
        initOscillator(osc, k % 3);
        osc.note = 48.0f + 5.0f * static_cast<float>(k);
        const float q[kOscillatorParamCount] = {static_cast<float>(state.range(0)), 0.0f,  64.0f, 64.0f,
                                                40.0f + static_cast<float>(k),      100.0f};
        setOscillator(osc, q, rates);
        oscPointers.push_back(&osc);
        bufferPointers.push_back(buffers[static_cast<size_t>(k)].data());
    }
    for (auto _ : state) {
        renderOscillators(oscPointers.data(), bufferPointers.data(), count, nullptr, nullptr, kTick);
        for (auto& buffer : buffers) {
            for (float& v : buffer) v *= 0.5f;
        }
        benchmark::DoNotOptimize(bufferPointers.data());
    }
    state.SetItemsProcessed(state.iterations() * kTick * count);
}
BENCHMARK(oscillatorGroup)
    ->ArgNames({"waveform", "oscillators"})
    ->ArgsProduct({{1, 2, 3, 4}, {1, 2, 4, 8, 12, 16}});

// range(0): voices mixed into one channel buffer in one renderVoiceMixes
// call, a tick of 256 frames with every amplitude ramping. Items are voice
// samples.
void voiceMix(benchmark::State& state) {
    constexpr int32_t kFrames = 256;
    const int32_t count = static_cast<int32_t>(state.range(0));
    std::vector<Voice> voices(static_cast<size_t>(count));
    std::vector<std::vector<float>> chains(static_cast<size_t>(count), std::vector<float>(kFrames));
    std::vector<Voice*> voicePointers;
    std::vector<const float*> chainPointers;
    for (int32_t v = 0; v < count; ++v) {
        Voice& voice = voices[static_cast<size_t>(v)];
        voice.panLeft = 0.7f - 0.05f * static_cast<float>(v);
        voice.panRight = 0.3f + 0.05f * static_cast<float>(v);
        std::vector<float>& chain = chains[static_cast<size_t>(v)];
        for (int32_t i = 0; i < kFrames; ++i)
            chain[static_cast<size_t>(i)] = 0.001f * static_cast<float>(i % 97);
        voicePointers.push_back(&voice);
        chainPointers.push_back(chain.data());
    }
    std::vector<float> channel(2 * kFrames);
    for (auto _ : state) {
        for (Voice& voice : voices) {
            voice.amp = 0.5f;
            voice.ampStep = 0.001f;
        }
        renderVoiceMixes(voicePointers.data(), chainPointers.data(), count, channel.data(), kFrames);
        for (float& x : channel) x *= 0.5f;
        benchmark::DoNotOptimize(channel.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames * count);
}
BENCHMARK(voiceMix)->ArgName("voices")->Arg(1)->Arg(3)->Arg(4)->Arg(8)->Arg(12)->Arg(16);

void envelopeAndLfoTick(benchmark::State& state) {
    Envelope env{};
    initEnvelope(env);
    const float envQ[kEnvelopeParamCount] = {30.0f, 70.0f, 60.0f, 60.0f, 80.0f, 100.0f};
    SeedSource seeds{};
    initSeedSource(seeds, true, 1);
    Lfo lfo{};
    initLfo(lfo, seeds);
    const float lfoQ[kLfoParamCount] = {3.0f, 0.0f, 0.0f, 64.0f, 0.0f, 2.0f, 50.0f};
    for (auto _ : state) {
        setEnvelope(env, envQ);
        tickEnvelope(env, 1);
        setLfo(lfo, lfoQ);
        tickLfo(lfo);
        benchmark::DoNotOptimize(env.output + lfo.output);
    }
}
BENCHMARK(envelopeAndLfoTick);

}  // namespace
}  // namespace zorvi

BENCHMARK_MAIN();
