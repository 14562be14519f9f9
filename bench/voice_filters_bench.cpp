// Cost of one tick of the voices' filter loops: runFilters over batches shaped
// like a dense song's stages (state-variable pairs in series, single
// state-variable filters, ladders, and ladders after a state-variable
// filter), 280 frames of mono streams.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/voice/filter.h"
#include "audio/voice/wide_lanes.h"

namespace zorvi {
namespace {

constexpr int32_t kFrames = 280;

RateConstants rates44k() {
    RateConstants rates{};
    setSampleRate(rates, 44100);
    return rates;
}

struct Batch {
    std::vector<Filter> filters;
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> buffers;
    std::vector<FilterJob> jobs;
};

void setType(Filter& filter, int32_t type, int32_t n, const RateConstants& rates) {
    initFilter(filter);
    const float q[kFilterParamCount] = {float(type), 40.0f + float(n % 60), 30.0f + float(n % 50)};
    setFilter(filter, q, rates);
}

// pairs: state-variable pairs in series; svf: single state-variable filters;
// ladders: single ladders; after: a ladder after a state-variable filter;
// ladderPairs: two ladders in series.
Batch makeBatch(int32_t pairs, int32_t svf, int32_t ladders, int32_t after, int32_t ladderPairs) {
    const RateConstants rates = rates44k();
    Batch b;
    const int32_t jobs = pairs + svf + ladders + after + ladderPairs;
    b.filters.resize(size_t(2 * jobs));
    b.buffers.assign(size_t(jobs), std::vector<float>(kFrames));
    b.inputs.assign(size_t(jobs), std::vector<float>(kFrames));
    uint32_t seed = 1;
    for (auto& input : b.inputs) {
        for (float& v : input) {
            seed = seed * 1664525u + 1013904223u;
            v = float(int32_t(seed >> 9) - (1 << 22)) * (1.0f / float(1 << 22));
        }
    }
    int32_t n = 0;
    const auto add = [&](int32_t first, int32_t second) {
        Filter& f = b.filters[size_t(2 * n)];
        Filter& g = b.filters[size_t(2 * n + 1)];
        setType(f, first, n, rates);
        setType(g, second, n + 7, rates);
        b.jobs.push_back(FilterJob{&f, b.inputs[size_t(n)].data(), b.buffers[size_t(n)].data(),
                                   second != 0 ? &g : nullptr});
        ++n;
    };
    for (int32_t k = 0; k < pairs; ++k) add(1 + k % 5, 1 + (k + 2) % 5);
    for (int32_t k = 0; k < svf; ++k) add(1 + k % 5, 0);
    for (int32_t k = 0; k < ladders; ++k) add(6 + k % 2, 0);
    for (int32_t k = 0; k < after; ++k) add(1 + k % 5, 6 + k % 2);
    for (int32_t k = 0; k < ladderPairs; ++k) add(6 + k % 2, 7 - k % 2);
    return b;
}

// range(0..4): as makeBatch; range(5): 1 for eight lanes where available.
void BM_VoiceFilters(benchmark::State& state) {
    Batch b = makeBatch(int32_t(state.range(0)), int32_t(state.range(1)), int32_t(state.range(2)),
                        int32_t(state.range(3)), int32_t(state.range(4)));
    const bool wide = wideLanes();
    setWideLanes(state.range(5) != 0);
    for (auto _ : state) {
        runFilters(b.jobs.data(), int32_t(b.jobs.size()), kFrames);
        benchmark::DoNotOptimize(b.buffers[0].data());
    }
    setWideLanes(wide);
    state.SetItemsProcessed(state.iterations() * kFrames);
}
// The dense song's first voice stage (12, 48, 24), its second (4, 20, 8 and
// 4 ladder pairs), the later ones, and shapes around them.
BENCHMARK(BM_VoiceFilters)
    ->ArgNames({"pairs", "svf", "ladders", "after", "ladderPairs", "wide"})
    ->Args({12, 48, 24, 0, 0, 1})
    ->Args({12, 48, 24, 0, 0, 0})
    ->Args({0, 0, 24, 0, 0, 1})
    ->Args({0, 0, 8, 0, 0, 1})
    ->Args({0, 80, 0, 0, 0, 1})
    ->Args({24, 0, 0, 0, 0, 1})
    ->Args({0, 40, 16, 0, 0, 1})
    ->Args({0, 0, 8, 8, 0, 1})
    ->Args({0, 8, 0, 0, 0, 1})
    ->Args({0, 16, 0, 0, 0, 1})
    ->Args({4, 20, 8, 0, 4, 1})
    ->Args({0, 0, 0, 0, 8, 1});

}  // namespace
}  // namespace zorvi

BENCHMARK_MAIN();
