// Per-tick cost of each effect unit (128 frames at 44.1 kHz), on full signal
// and on the tail 10 s after the input stopped. The tail must not cost more:
// a denormal slowdown would show there.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "audio/effects/bass_shelf.h"
#include "audio/effects/channel_strip.h"
#include "audio/effects/compressor.h"
#include "audio/effects/mod_delay.h"
#include "audio/effects/reverb.h"
#include "audio/voice/filter.h"
#include "audio/voice/math.h"
#include "audio/voice/shaper.h"

namespace zorvi {
namespace {

// Each benchmark builds its unit, settings and input first and times only its `for (auto _ :
// state)` loop, so setup cost stays out of the result. The tail comparisons go through runStereo
// or runSend, which bring the unit to the wanted state by running it untimed before the loop. The
// strip benchmarks drive their own loops and hand several units to one call through arrays of
// pointers. Units keep their state from one iteration to the next, but each call of a benchmark
// function starts with new ones. ClobberMemory in the loops keeps the compiler from dropping the
// sample writes.
constexpr int32_t kTick = 128;
// Integer division: 441000 / 128 gives 3445 whole ticks, 440960 frames, a hair under 10 s.
constexpr int32_t kTailTicks = 10 * 44100 / kTick;

// Repeatable noise: the seed is fixed, so two calls with the same amplitude give the same samples
// from the start, and runs can be compared.
std::vector<float> noise(int32_t count, float amplitude) {
    std::vector<float> v(count);
    uint32_t seed = 12345;
    for (float& x : v) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly. Dividing by 2^24 gives [0, 1), and the rest maps
        // that to [-amplitude, amplitude): a shifted seed of 8388608 gives 0.5, then 0.
        x = (static_cast<float>(seed >> 8) / 16777216.0f * 2.0f - 1.0f) * amplitude;
    }
    return v;
}

// The rate must agree with the 44100 used for the warm-up tick counts, or those would no longer
// stand for 2 s and 10 s.
RateConstants rates44k() {
    RateConstants rates{};
    setSampleRate(rates, 44100);
    return rates;
}

// Stereo in-place units: `run` processes one tick of `buffer`. Full signal:
// fresh noise every tick. Tail: 2 s of noise, 10 s of silence, then silence.
template <typename Run>
void runStereo(benchmark::State& state, Run run) {
    // range(0) is 0 for full signal and 1 for the tail, here and in runSend.
    const bool tail = state.range(0) != 0;
    // 64 ticks of interleaved stereo, 2 * 128 * 64 = 16384 floats, made once so that the generator
    // is not timed.
    const std::vector<float> signal = noise(2 * kTick * 64, 0.7f);
    std::vector<float> buffer(2 * kTick);
    auto feed = [&](int64_t tick, bool silent) {
        if (silent) {
            std::memset(buffer.data(), 0, buffer.size() * sizeof(float));
        } else {
            // The unit overwrites `buffer`, so the input is copied in again before every tick;
            // without that it would process its own output. The 64 ticks repeat: tick 65 reads
            // from float 256 * 1 on. This copy, or the memset for silence, is part of the measured
            // time.
            std::memcpy(buffer.data(), signal.data() + 2 * kTick * (tick % 64),
                        buffer.size() * sizeof(float));
        }
        run(buffer.data());
    };
    // Warm-up, untimed: 689 ticks of noise fill the unit's state, then 3445 silent ticks let it
    // decay. The timed loop goes on with silence, so its ticks lie at 10 s after the input stopped
    // and later.
    if (tail) {
        for (int32_t t = 0; t < 2 * 44100 / kTick; ++t) feed(t, false);
        for (int32_t t = 0; t < kTailTicks; ++t) feed(t, true);
    }
    int64_t tick = 0;
    for (auto _ : state) {
        feed(tick++, tail);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(tail ? "10 s tail" : "full signal");
}

// Mono-in, stereo-added units (reverb, master delay).
template <typename Run>
void runSend(benchmark::State& state, Run run) {
    const bool tail = state.range(0) != 0;
    const std::vector<float> signal = noise(kTick * 64, 0.7f);
    const std::vector<float> silence(kTick, 0.0f);
    std::vector<float> output(2 * kTick, 0.0f);
    auto feed = [&](int64_t tick, bool silent) {
        // The unit only reads its input, so it can point straight into the noise or the silence
        // with no copy.
        run(silent ? silence.data() : signal.data() + kTick * (tick % 64), output.data());
        // The unit adds to `output`, so it is cleared after each tick; otherwise the sum would
        // grow from tick to tick. Both modes pay for this equally.
        std::memset(output.data(), 0, output.size() * sizeof(float));
    };
    if (tail) {
        for (int32_t t = 0; t < 2 * 44100 / kTick; ++t) feed(t, false);
        for (int32_t t = 0; t < kTailTicks; ++t) feed(t, true);
    }
    int64_t tick = 0;
    for (auto _ : state) {
        feed(tick++, tail);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(tail ? "10 s tail" : "full signal");
}

void BM_ModDelayInsert(benchmark::State& state) {
    const RateConstants rates = rates44k();
    // These vectors own the delay lines and the unit works on them through pointers, so they must
    // outlive the run and keep their size. Both sides have the same length, the one passed to
    // setModDelayMemory.
    std::vector<float> left(kChannelDelayLength), right(kChannelDelayLength);
    ModDelay unit{};
    setModDelayMemory(unit, left.data(), right.data(), kChannelDelayLength);
    clearModDelay(unit);
    const float params[kModDelayParamCount] = {96, 110, 20, 24, 70, 60, 96};
    setModDelay(unit, params, rates);
    runStereo(state, [&](float* b) { runModDelayInsert(unit, b, kTick); });
}

void BM_ModDelaySend(benchmark::State& state) {
    const RateConstants rates = rates44k();
    std::vector<float> left(kMasterDelayLength), right(kMasterDelayLength);
    ModDelay unit{};
    setModDelayMemory(unit, left.data(), right.data(), kMasterDelayLength);
    clearModDelay(unit);
    const float params[kModDelayParamCount] = {100, 105, 62, 66, 40, 20, 0};
    setModDelay(unit, params, rates);
    runSend(state, [&](const float* in, float* out) { runModDelaySend(unit, in, out, kTick); });
}

// Bit 0 of the mode picks the detector (first parameter 1 peak, 2 RMS) and bit 1 the linking
// (second parameter 0 or 1). Mode 3 thus sets 2 and 1, mode 2 sets 1 and 1.
void BM_Compressor(benchmark::State& state) {
    // range(1): detector mode 0..3 (peak/RMS, linked/per side).
    const int32_t mode = static_cast<int32_t>(state.range(1));
    auto unit = std::make_unique<Compressor>();
    // Must come before initCompressor, since it would wipe whatever that sets.
    std::memset(unit.get(), 0, sizeof(Compressor));
    initCompressor(*unit);
    const float params[kCompressorParamCount] = {
        static_cast<float>(1 + (mode & 1)), static_cast<float>(mode >> 1), 1, 5, 40, 90, 20, 50, 64};
    setCompressor(*unit, params);
    runStereo(state, [&](float* b) { runCompressor(*unit, b, kTick); });
}

void BM_Reverb(benchmark::State& state) {
    const RateConstants rates = rates44k();
    auto unit = std::make_unique<Reverb>();
    clearReverb(*unit);
    const float params[kReverbParamCount] = {100, 90, 10, 100};
    setReverb(*unit, params, rates);
    runSend(state, [&](const float* in, float* out) { runReverb(*unit, in, out, kTick); });
}

void BM_BassShelf(benchmark::State& state) {
    const RateConstants rates = rates44k();
    BassShelf unit{};
    setBassShelf(unit, 80, rates);
    runStereo(state, [&](float* b) { runBassShelf(unit, b, kTick); });
}

// The strips' units side by side: range(1) units of one kind, 441 frames each
// (range(0): 0 bass shelf, 1 RMS compressor, 2 peak compressor), one after
// another (range(2) 0) or through the batch form (1). items: unit frames.
void BM_StripUnits(benchmark::State& state) {
    const RateConstants rates = rates44k();
    const int32_t kind = int32_t(state.range(0));
    const int32_t units = int32_t(state.range(1));
    const bool batch = state.range(2) != 0;
    const int32_t frames = 441;
    // Both kinds of unit are set up whatever range(0) says; only the chosen kind runs in the timed
    // loop.
    std::vector<BassShelf> shelves(static_cast<size_t>(units));
    auto compressors = std::make_unique<Compressor[]>(size_t(units));
    std::vector<std::vector<float>> buffers;
    std::vector<BassShelf*> shelfPointers;
    std::vector<Compressor*> compressorPointers;
    std::vector<float*> bufferPointers;
    for (int32_t k = 0; k < units; ++k) {
        setBassShelf(shelves[size_t(k)], float(30 + k), rates);
        Compressor& c = compressors[size_t(k)];
        initCompressor(c);
        // Only kind 1 gets the RMS detector. The second parameter alternates between 0 and 1 from
        // unit to unit, so a batch of two or more mixes both settings.
        const float q[kCompressorParamCount] = {
            kind == 1 ? 2.0f : 1.0f, float(k % 2), 1, 5, 40, 80, 20, 40, 64};
        setCompressor(c, q);
        buffers.push_back(noise(2 * frames, 0.7f));
    }
    // Pointers are gathered in a second pass, once all the vectors have their final size and
    // nothing can move.
    for (int32_t k = 0; k < units; ++k) {
        shelfPointers.push_back(&shelves[size_t(k)]);
        compressorPointers.push_back(&compressors[size_t(k)]);
        bufferPointers.push_back(buffers[size_t(k)].data());
    }
    for (auto _ : state) {
        if (kind == 0 && batch) {
            runBassShelves(shelfPointers.data(), bufferPointers.data(), units, frames);
        } else if (kind == 0) {
            for (int32_t k = 0; k < units; ++k)
                runBassShelf(shelves[size_t(k)], bufferPointers[size_t(k)], frames);
        } else if (batch) {
            runCompressors(compressorPointers.data(), bufferPointers.data(), units, frames);
        } else {
            for (int32_t k = 0; k < units; ++k) {
                runCompressor(compressors[size_t(k)], bufferPointers[size_t(k)], frames);
            }
        }
        benchmark::ClobberMemory();
    }
    // Counting every unit's frames makes the rates comparable across batch sizes: 4 units count 4
    // * 441 = 1764 items per iteration.
    state.SetItemsProcessed(state.iterations() * units * frames);
}
// The memoryless strip shapers on one tick of a channel buffer; range(0) is
// the mode (soft clip, hard clip, crush).
void BM_StripShaper(benchmark::State& state) {
    // Input and output are separate buffers here, so `signal` stays intact and every iteration
    // shapes the same samples with no copy in the timing.
    const RateConstants rates = rates44k();
    Shaper shaper{};
    initShaper(shaper);
    const float q[kShaperParamCount] = {float(state.range(0)), 40.0f, 100.0f, 60.0f};
    setShaper(shaper, q, rates);
    const std::vector<float> signal = noise(2 * kTick, 0.7f);
    std::vector<float> buffer(signal.size());
    for (auto _ : state) {
        runShaperStereo(shaper, signal.data(), buffer.data(), kTick);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
}

// The strips' shaper filters of a batch like the dense song's first one: an
// interleaved ladder and an interleaved state-variable filter, beside
// range(1) strips with per-side filters; range(0) 0 runs the two kinds one
// after the other, 1 in one loop (runFiltersBesideSides). One 882-frame tick.
void BM_StripShaperFilters(benchmark::State& state) {
    const RateConstants rates = rates44k();
    const bool together = state.range(0) != 0;
    const int32_t sideStrips = int32_t(state.range(1));
    constexpr int32_t kFrames = 882;
    // Filters 0 and 1 are the interleaved ones, one per strip; after them each side strip k takes
    // two, 2 + 2k for the left and 3 + 2k for the right. The vector is sized once because the jobs
    // hold pointers into it.
    std::vector<Filter> filters(size_t(2 + 2 * sideStrips));
    std::vector<std::vector<float>> buffers(size_t(2 + sideStrips), noise(2 * kFrames, 0.7f));
    std::vector<FilterJob> interleaved;
    std::vector<FilterJob> sides;
    for (size_t f = 0; f < filters.size(); ++f) {
        initFilter(filters[f]);
        // Filter 0 is the ladder. The others take modes 1 + f % 5, so filters 1 to 5 get 2, 3, 4,
        // 5 and 1, and neighbouring sides differ in mode.
        const float q[kFilterParamCount] = {f == 0 ? float(kFilterLadderLow) : float(1 + f % 5), 70.0f,
                                            90.0f};
        setFilter(filters[f], q, rates);
    }
    interleaved.push_back({&filters[0], buffers[0].data(), buffers[0].data()});
    interleaved.push_back({&filters[1], buffers[1].data(), buffers[1].data()});
    for (int32_t k = 0; k < sideStrips; ++k) {
        Filter& left = filters[size_t(2 + 2 * k)];
        Filter& right = filters[size_t(3 + 2 * k)];
        // With a stride of 2 a filter steps over the other side's samples: the left one starts at
        // b, the right one at b + 1, in the same interleaved buffer.
        left.stride = 2;
        right.stride = 2;
        float* b = buffers[size_t(2 + k)].data();
        sides.push_back({&left, b, b});
        sides.push_back({&right, b + 1, b + 1});
    }
    for (auto _ : state) {
        if (together) {
            runFiltersBesideSides(interleaved.data(), 2, sides.data(), int32_t(sides.size()), kFrames);
        } else {
            // The counts are samples per filter. A side filter sees one side, 882 samples; an
            // interleaved one goes through both, 2 * 882 = 1764. With range(1) 0 the side list is
            // empty and its count is 0.
            runFilters(sides.data(), int32_t(sides.size()), kFrames);
            runFilters(interleaved.data(), 2, 2 * kFrames);
        }
        benchmark::ClobberMemory();
    }
}

// A batch of whole strips (runChannelStrips) set as channels range(0) to
// range(0) + range(1) - 1 of the dense benchmark song: every shaper mode in
// turn, the delay first in the odd channels, peak and RMS compressors. One
// 256-frame tick, the input fresh each time. items: strip frames.
void BM_ChannelStrips(benchmark::State& state) {
    const RateConstants rates = rates44k();
    const int32_t first = int32_t(state.range(0));
    const int32_t count = int32_t(state.range(1));
    constexpr int32_t kFrames = 256;
    auto strips = std::make_unique<ChannelStrip[]>(size_t(count));
    // One block for all the delay lines: strip k owns 2 * kChannelDelayLength floats from 2 * k *
    // kChannelDelayLength on, the left line first and the right one after it.
    std::vector<float> memory(size_t(2 * count * kChannelDelayLength), 0.0f);
    std::vector<std::vector<float>> buffers;
    std::vector<ChannelStrip*> stripPointers;
    std::vector<float*> bufferPointers;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t c = first + k;
        ChannelStrip& strip = strips[size_t(k)];
        float* m = memory.data() + 2 * k * kChannelDelayLength;
        setModDelayMemory(strip.modDelay, m, m + kChannelDelayLength, kChannelDelayLength);
        initChannelStrip(strip);
        // Parameters not set below stay 0. The shaper, delay and compressor groups are then copied
        // in whole, each from its first index on.
        float p[kChannelParamCount] = {};
        p[kChannelDryLevel] = 100;
        p[kChannelDelayFirst] = float(c % 2);
        p[kChannelBassBoost] = 40;
        // The mode depends on the song channel c, not on the place in the batch: c = 0 to 4 give
        // 1, 4, 7, 10 and 13, and c = 5 starts again at 1.
        const float shaper[kShaperParamCount] = {float(1 + (c * 3) % 15), 34, 110, 64};
        const float delay[kModDelayParamCount] = {90, 70, 20, 28, 40, 30, 96};
        // Even channels get the peak detector and odd ones RMS; the second parameter is 1 on every
        // third channel (0, 3, 6 and so on).
        const float compressor[kCompressorParamCount] = {
            float(1 + c % 2), c % 3 == 0 ? 1.0f : 0.0f, 1, 5, 60, 80, 20, 40, 64};
        std::memcpy(p + kChannelShaper, shaper, sizeof shaper);
        std::memcpy(p + kChannelModDelay, delay, sizeof delay);
        std::memcpy(p + kChannelCompressor, compressor, sizeof compressor);
        setChannelStrip(strip, p, rates);
        buffers.push_back(std::vector<float>(2 * kFrames));
        stripPointers.push_back(&strip);
    }
    for (auto& b : buffers) bufferPointers.push_back(b.data());
    const std::vector<float> signal = noise(2 * kFrames * 16, 0.5f);
    int64_t tick = 0;
    for (auto _ : state) {
        for (int32_t k = 0; k < count; ++k) {
            // The strips work in place, so each buffer is refilled every tick, inside the timing.
            // Strip k reads k slices ahead, so up to 16 strips get different input in one tick; at
            // tick 15 strip 1 wraps round to slice 0.
            std::memcpy(bufferPointers[size_t(k)], signal.data() + 2 * kFrames * ((tick + k) % 16),
                        2 * kFrames * sizeof(float));
        }
        ++tick;
        runChannelStrips(stripPointers.data(), bufferPointers.data(), count, kFrames, rates);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count * kFrames);
}

// First channel and count: 0 to 7, 8 to 10, 12 to 15, and 11 alone. Together the four batches
// cover channels 0 to 15 once each.
BENCHMARK(BM_ChannelStrips)->Args({0, 8})->Args({8, 3})->Args({12, 4})->Args({11, 1});

// Kind, unit count and batch flag: 3 * 4 * 2 = 24 runs, where each pair that differs only in the
// flag shows the gain or loss of the batch form.
BENCHMARK(BM_StripUnits)->ArgsProduct({{0, 1, 2}, {1, 2, 4, 8}, {0, 1}});

BENCHMARK(BM_ModDelayInsert)->Arg(0)->Arg(1);
BENCHMARK(BM_ModDelaySend)->Arg(0)->Arg(1);
// The tail flag comes first and the detector mode second, matching range(0) in runStereo and
// range(1) in BM_Compressor.
BENCHMARK(BM_Compressor)->ArgsProduct({{0, 1}, {0, 1, 2, 3}});
BENCHMARK(BM_Reverb)->Arg(0)->Arg(1);
BENCHMARK(BM_BassShelf)->Arg(0)->Arg(1);
BENCHMARK(BM_StripShaperFilters)->ArgsProduct({{0, 1}, {0, 1, 2, 4}});
BENCHMARK(BM_StripShaper)->Arg(kShaperSoftClip)->Arg(kShaperHardClip)->Arg(kShaperCrush);

}  // namespace
}  // namespace zorvi

// Defines main, so it has to stand outside the namespaces. The BENCHMARK lines above register
// during static initialisation, before main runs.
BENCHMARK_MAIN();
