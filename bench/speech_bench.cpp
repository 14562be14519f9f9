// Cost of the speech voice per synth tick: one sequencer update and one
// formant render of 128 frames at 44100 Hz; and of the render alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/speech/formant.h"
#include "audio/speech/sequencer.h"
#include "audio/speech/speech_voice.h"

namespace zorvi {
namespace {

// Puts the text in entry 0 of the table; the other 255 entries are null, because a partly
// initialized array is zero-filled.
std::unique_ptr<SpeechVoice> speakingVoice(const char* text) {
    auto voice = std::make_unique<SpeechVoice>();
    speechSetSampleRate(*voice, 44100);
    speechSetUp(*voice);
    const char* table[256] = {text};
    speechSetTexts(*voice, table);
    return voice;
}

// The voice is built once, outside the timed loop, and its state carries over between iterations,
// so the result averages over successive sequencer steps.
void BM_SpeechUpdate(benchmark::State& state) {
    auto voice = speakingVoice("DHAX kwIHk br4AHUHn fAAks jAHmps OWvER DHAX lEYzIY dAAg ");
    for (auto _ : state) {
        speechUpdate(*voice);
        benchmark::DoNotOptimize(voice->targetSet);
    }
}
BENCHMARK(BM_SpeechUpdate);

void BM_SpeechRenderTick(benchmark::State& state) {
    auto voice = speakingVoice("DHAX kwIHk br4AHUHn fAAks jAHmps OWvER DHAX lEYzIY dAAg ");
    std::vector<float> source(256), buffer(256);
    for (int i = 0; i < 128; ++i) {
        // Both channels of a frame get the same sample: a sine of about 210 Hz at 44100 Hz (0.03 *
        // 44100 / 2π), peaking at 0.5.
        source[2 * i] = source[2 * i + 1] = 0.5f * std::sin(0.03f * float(i));
    }
    for (auto _ : state) {
        speechUpdate(*voice);
        // The render is handed this buffer to modify, so it is refilled each time to keep earlier
        // output from becoming input. The sizes match, so the copy allocates nothing, but its time
        // is counted.
        buffer = source;
        speechRender(*voice, buffer.data(), 128);
        benchmark::DoNotOptimize(buffer.data());
    }
    // Items are stereo frames, not floats: items per second divided by 44100 gives the multiple of
    // real time.
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_SpeechRenderTick);

// The formant render alone: 256 frames gliding toward a new target, the
// sequencer left out.
void BM_SpeechRender(benchmark::State& state) {
    auto voice = speakingVoice("DHAX kwIHk br4AHUHn fAAks jAHmps OWvER DHAX lEYzIY dAAg ");
    for (int i = 0; i < 40; ++i) speechUpdate(*voice);
    std::vector<float> source(512), buffer(512);
    for (int i = 0; i < 256; ++i) {
        source[2 * i] = source[2 * i + 1] = 0.5f * std::sin(0.03f * float(i));
    }
    const FormantSet start = voice->currentSet;
    for (auto _ : state) {
        // Rewinds the glide, so that each iteration starts equally far from the target instead of
        // settling onto it.
        voice->currentSet = start;
        buffer = source;
        speechRender(*voice, buffer.data(), 256);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_SpeechRender);

}  // namespace
}  // namespace zorvi

BENCHMARK_MAIN();
