// Synth render cost per second of audio, by number of sounding voices, and
// the cost of the message dispatch's voice searches.
#include <benchmark/benchmark.h>

#include "synth/bank_builder.h"

namespace {

using namespace zorvi;
using namespace zorvi::test;

InstrumentSpec benchInstrument() {
    InstrumentSpec s = plainInstrument(64);
    uint8_t* v = s.voiceBytes;
    v[kVoiceOsc2 + 0] = 2;     // pulse
    v[kVoiceOsc2 + 5] = 100;
    v[kVoiceFilter1 + 0] = 1;  // state-variable low-pass
    v[kVoiceFilter1 + 1] = 80;
    v[kVoiceFilter1 + 2] = 40;
    v[kVoiceShaper + 0] = 1;   // soft clip
    v[kVoiceShaper + 1] = 64;
    s.routings = {{kSourceEnv2, 90, kVoiceFilter1 + 1}, {kSourceLfo1, 70, kVoicePan}};
    return s;
}

// Voices spread over the 16 channels, all held; one second at 44100 Hz.
void BM_RenderSecond(benchmark::State& state) {
    const int32_t voices = int32_t(state.range(0));
    SynthFixture f({benchInstrument()},
                   {42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64, 0, 121, 0, 0, 1, 2, 90, 32, 20, 64, 64});
    for (int32_t i = 0; i < voices; ++i) {
        f.send({uint8_t(0x90 | (i % 16)), uint8_t(36 + i), 100});
    }
    std::vector<float> out(2 * 44100);
    for (auto _ : state) {
        renderSynth(*f.synth, out.data(), 44100);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::to_string(voices) + " voices");
}
BENCHMARK(BM_RenderSecond)->Arg(0)->Arg(8)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

// Note-on with all 64 voices busy: the count and the steal search.
void BM_NoteOnAllBusy(benchmark::State& state) {
    SynthFixture f({benchInstrument()});
    for (int32_t i = 0; i < 64; ++i) f.send({0x90, uint8_t(i), 100});
    const uint8_t messages[] = {0x90, 100, 100, 0xFD};
    for (auto _ : state) {
        processMessages(*f.synth, messages);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_NoteOnAllBusy);

}  // namespace

BENCHMARK_MAIN();
