#include "audio/voice/filter.h"

#include <emmintrin.h>

#include <array>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "audio/voice/dc_blocker.h"
#include "audio/voice/lanes.h"
#include "audio/voice/wide_lanes.h"

namespace zorvi {

namespace {

// The off type copies plain consecutive values, whatever the stride: the
// callers that use it run mono streams.
void runOff(Filter&, const float* in, float* out, int32_t count) {
    if (in == out) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        out[i] = in[i];
    }
}

template <int32_t kType>
void runSvf(Filter& filter, const float* in, float* out, int32_t count) {
    const float f = filter.svfFreq;
    const float q = filter.svfDamping;
    const int32_t stride = filter.stride;
    float low = filter.low;
    float band = filter.band;
    for (int32_t i = 0; i < count; ++i) {
        const float x = in[i * stride];
        const float xe = x + kAntiDenormal;
        low = low + f * band - kAntiDenormal;
        float high = xe - q * band - low;
        band = band + f * high;
        low = low + f * band;
        high = xe - q * band - low;
        band = band + f * high;
        float y;
        if constexpr (kType == kFilterSvfLow) {
            y = low;
        } else if constexpr (kType == kFilterSvfBand) {
            y = band;
        } else if constexpr (kType == kFilterSvfHigh) {
            y = high;
        } else if constexpr (kType == kFilterSvfNotch) {
            y = high + low;
        } else {
            y = high + band + low;
        }
        out[i * stride] = y;
    }
    filter.low = low;
    filter.band = band;
}

template <int32_t kType>
void runLadder(Filter& filter, const float* in, float* out, int32_t count) {
    const float a = filter.ladderPole;
    const float p = filter.ladderGain;
    const float k = filter.ladderFeedback;
    const int32_t stride = filter.stride;
    float prev = filter.prevInput;
    float s1 = filter.stage1;
    float s2 = filter.stage2;
    float s3 = filter.stage3;
    float s4 = filter.stage4;
    for (int32_t i = 0; i < count; ++i) {
        const float x = in[i * stride];
        for (int pass = 0; pass < 2; ++pass) {
            const float u = x + kAntiDenormal - k * s4;
            const float n1 = p * (u + prev) + a * s1;
            const float n2 = p * (n1 + s1) + a * s2;
            const float n3 = p * (n2 + s2) + a * s3;
            float n4 = p * (n3 + s3) + a * s4;
            // Soft saturation of the last stage keeps high resonance bounded.
            n4 = n4 - n4 * n4 * n4 * 0.1666666716337204f - kAntiDenormal;
            s1 = n1;
            s2 = n2;
            s3 = n3;
            s4 = n4;
            prev = x;
        }
        out[i * stride] = (kType == kFilterLadderLow) ? s4 : x - s4;
    }
    filter.prevInput = prev;
    filter.stage1 = s1;
    filter.stage2 = s2;
    filter.stage3 = s3;
    filter.stage4 = s4;
}

using FilterRun = void (*)(Filter&, const float*, float*, int32_t);

constexpr FilterRun kFilterRuns[8] = {
    runOff,
    runSvf<kFilterSvfLow>,
    runSvf<kFilterSvfBand>,
    runSvf<kFilterSvfHigh>,
    runSvf<kFilterSvfNotch>,
    runSvf<kFilterSvfPeak>,
    runLadder<kFilterLadderLow>,
    runLadder<kFilterLadderHigh>,
};

// ---- several filters side by side ----
//
// The recursions are latency-bound chains: one filter leaves most of the
// arithmetic units idle. Four filters of one family in the lanes of an SSE
// register cost about as much as one, and up to four registers' worth in one
// loop fill the pipelines further. Each lane performs exactly the scalar
// operations of its filter (SSE arithmetic is the same IEEE float32), so the
// results are bit-identical; lanes without a filter compute on a copy of
// another lane's input and are discarded.

// Registers per loop: up to four ladder ones, up to six in all without a
// ladder. The state-variable chain of one sample is about a third as long as
// the ladder's, so a loop that carries ladders runs state-variable filters
// beside them nearly for free: such a loop takes up to ten registers in all
// (thirteen of eight lanes, where the sixteen registers of the wider file
// hide more of the chain), whatever does not fit the register file waiting
// in memory meanwhile.
constexpr int32_t kMaxLadderVectors = 4;
constexpr int32_t kMaxLoopVectors = 6;
constexpr int32_t kMaxLadderLoopVectors = 10;
constexpr int32_t kMaxWideLadderLoopVectors = 13;
constexpr int32_t kMaxSvfVectors = kMaxWideLadderLoopVectors - 1;

constexpr int32_t loopVectors(int32_t ladderVectors, bool wide) {
    return ladderVectors > 0 ? (wide ? kMaxWideLadderLoopVectors : kMaxLadderLoopVectors) : kMaxLoopVectors;
}

// The job of lane l of register v (W lanes each), or nullptr: jobs holds
// `lanes` entries, and a register's jobs come first in it (a nullptr entry is
// a lane without a unit).
template <int32_t W>
inline const FilterJob* laneJob(const FilterJob* const* jobs, int32_t lanes, int32_t v, int32_t l) {
    const int32_t at = W * v + l;
    return at < lanes ? jobs[at] : nullptr;
}

// The lane code below is written once for four-lane (SSE2) and eight-lane
// (AVX2) registers with GCC's vector operators: the same IEEE float32
// operations in either width.
template <typename Vec>
inline constexpr int32_t kWidthOf = int32_t(sizeof(Vec) / sizeof(float));

template <typename Vec, typename Field>
inline void laneValues(const FilterJob* const* jobs, int32_t lanes, int32_t v, Field field, Vec& value) {
    constexpr int32_t W = kWidthOf<Vec>;
    alignas(32) float x[W] = {};
    for (int32_t l = 0; l < W; ++l) {
        if (const FilterJob* job = laneJob<W>(jobs, lanes, v, l)) x[l] = job->filter->*field;
    }
    std::memcpy(&value, x, sizeof value);
}

template <typename Vec, typename Field>
inline void storeLaneValues(const FilterJob* const* jobs, int32_t lanes, int32_t v, Field field,
                            const Vec& value) {
    constexpr int32_t W = kWidthOf<Vec>;
    alignas(32) float x[W];
    std::memcpy(x, &value, sizeof value);
    for (int32_t l = 0; l < W; ++l) {
        if (const FilterJob* job = laneJob<W>(jobs, lanes, v, l)) job->filter->*field = x[l];
    }
}

template <typename Vec>
inline void laneMask(const FilterJob* const* jobs, int32_t lanes, int32_t v, int32_t type, Vec& mask) {
    constexpr int32_t W = kWidthOf<Vec>;
    alignas(32) int32_t m[W] = {};
    for (int32_t l = 0; l < W; ++l) {
        const FilterJob* job = laneJob<W>(jobs, lanes, v, l);
        if (job != nullptr) m[l] = (job->filter->filterType & 7) == type ? -1 : 0;
    }
    std::memcpy(&mask, m, sizeof mask);
}

// State-variable types 1..5 in V registers: they share the recursion; each
// lane picks its output.
template <int32_t V, int32_t W>
struct SvfLanes {
    using Vec = typename LaneVectors<W>::Values;
    using Bits = typename LaneVectors<W>::Bits;
    static constexpr int32_t kV = V > 0 ? V : 1;
    Vec useLow[kV], useBand[kV], useHigh[kV], useNotch[kV], usePeak[kV];
    Vec f[kV], q[kV], low[kV], band[kV];
    int32_t uniform[kV];  // the one output type of a register whose lanes agree, else 0

    void start(const FilterJob* const* jobs, int32_t lanes) {
        for (int32_t v = 0; v < V; ++v) {
            laneMask(jobs, lanes, v, kFilterSvfLow, useLow[v]);
            laneMask(jobs, lanes, v, kFilterSvfBand, useBand[v]);
            laneMask(jobs, lanes, v, kFilterSvfHigh, useHigh[v]);
            laneMask(jobs, lanes, v, kFilterSvfNotch, useNotch[v]);
            laneMask(jobs, lanes, v, kFilterSvfPeak, usePeak[v]);
            laneValues(jobs, lanes, v, &Filter::svfFreq, f[v]);
            laneValues(jobs, lanes, v, &Filter::svfDamping, q[v]);
            laneValues(jobs, lanes, v, &Filter::low, low[v]);
            laneValues(jobs, lanes, v, &Filter::band, band[v]);
            const int32_t first = jobs[W * v]->filter->filterType & 7;
            uniform[v] = first;
            for (int32_t l = 1; l < W; ++l) {
                const FilterJob* job = laneJob<W>(jobs, lanes, v, l);
                if (job != nullptr && (job->filter->filterType & 7) != first) uniform[v] = 0;
            }
        }
    }

    // x becomes the output.
    ZORVI_LANE_INLINE void step(int32_t v, Vec& x) {
        const float eps = kAntiDenormal;
        const Vec xe = x + eps;
        Vec lo = (low[v] + f[v] * band[v]) - eps;
        Vec high = (xe - q[v] * band[v]) - lo;
        Vec ba = band[v] + f[v] * high;
        lo = lo + f[v] * ba;
        high = (xe - q[v] * ba) - lo;
        ba = ba + f[v] * high;
        low[v] = lo;
        band[v] = ba;
        switch (uniform[v]) {
        case kFilterSvfLow: x = lo; return;
        case kFilterSvfBand: x = ba; return;
        case kFilterSvfHigh: x = high; return;
        case kFilterSvfNotch: x = high + lo; return;
        case kFilterSvfPeak: x = (high + ba) + lo; return;
        default: break;
        }
        const Vec notch = high + lo;
        const Vec peak = (high + ba) + lo;
        x = Vec((Bits(useLow[v]) & Bits(lo)) | (Bits(useBand[v]) & Bits(ba)) |
                (Bits(useHigh[v]) & Bits(high)) | (Bits(useNotch[v]) & Bits(notch)) |
                (Bits(usePeak[v]) & Bits(peak)));
    }

    void finish(const FilterJob* const* jobs, int32_t lanes) {
        for (int32_t v = 0; v < V; ++v) {
            storeLaneValues(jobs, lanes, v, &Filter::low, low[v]);
            storeLaneValues(jobs, lanes, v, &Filter::band, band[v]);
        }
    }
};

// Ladder types 6 and 7 in V registers; each lane picks the low-pass or its
// complement.
template <int32_t V, int32_t W>
struct LadderLanes {
    using Vec = typename LaneVectors<W>::Values;
    using Bits = typename LaneVectors<W>::Bits;
    static constexpr int32_t kV = V > 0 ? V : 1;
    Vec useHigh[kV], a[kV], p[kV], k[kV], prev[kV], s1[kV], s2[kV], s3[kV], s4[kV];

    void start(const FilterJob* const* jobs, int32_t lanes) {
        for (int32_t v = 0; v < V; ++v) {
            laneMask(jobs, lanes, v, kFilterLadderHigh, useHigh[v]);
            laneValues(jobs, lanes, v, &Filter::ladderPole, a[v]);
            laneValues(jobs, lanes, v, &Filter::ladderGain, p[v]);
            laneValues(jobs, lanes, v, &Filter::ladderFeedback, k[v]);
            laneValues(jobs, lanes, v, &Filter::prevInput, prev[v]);
            laneValues(jobs, lanes, v, &Filter::stage1, s1[v]);
            laneValues(jobs, lanes, v, &Filter::stage2, s2[v]);
            laneValues(jobs, lanes, v, &Filter::stage3, s3[v]);
            laneValues(jobs, lanes, v, &Filter::stage4, s4[v]);
        }
    }

    // x becomes the output.
    ZORVI_LANE_INLINE void step(int32_t v, Vec& x) {
        const float eps = kAntiDenormal;
        const float sixth = 0.1666666716337204f;
        for (int pass = 0; pass < 2; ++pass) {
            const Vec u = (x + eps) - k[v] * s4[v];
            const Vec n1 = p[v] * (u + prev[v]) + a[v] * s1[v];
            const Vec n2 = p[v] * (n1 + s1[v]) + a[v] * s2[v];
            const Vec n3 = p[v] * (n2 + s2[v]) + a[v] * s3[v];
            Vec n4 = p[v] * (n3 + s3[v]) + a[v] * s4[v];
            const Vec cube = ((n4 * n4) * n4) * sixth;
            n4 = (n4 - cube) - eps;
            s1[v] = n1;
            s2[v] = n2;
            s3[v] = n3;
            s4[v] = n4;
            prev[v] = x;
        }
        const Vec high = x - s4[v];
        x = Vec((~Bits(useHigh[v]) & Bits(s4[v])) | (Bits(useHigh[v]) & Bits(high)));
    }

    void finish(const FilterJob* const* jobs, int32_t lanes) {
        for (int32_t v = 0; v < V; ++v) {
            storeLaneValues(jobs, lanes, v, &Filter::prevInput, prev[v]);
            storeLaneValues(jobs, lanes, v, &Filter::stage1, s1[v]);
            storeLaneValues(jobs, lanes, v, &Filter::stage2, s2[v]);
            storeLaneValues(jobs, lanes, v, &Filter::stage3, s3[v]);
            storeLaneValues(jobs, lanes, v, &Filter::stage4, s4[v]);
        }
    }
};

// One loop over svfCount state-variable lanes in Vs registers (the first
// `chained` of them pairs of filters in series; a nullptr lane has no
// filter) and ladderCount ladder lanes in Vl registers (in eight lanes, the
// first `ladderChained` of them pairs of ladders in series, the second a
// sample behind the first).
template <int32_t Vs, int32_t Vl>
void runFamilyLanes(const FilterJob* const* svfJobs, int32_t svfCount, const FilterJob* const* ladderJobs,
                    int32_t ladderCount, int32_t count, int32_t chained, int32_t) {
    LaneStreams<Vs + Vl> s{};
    if constexpr (Vs > 0) {
        for (int32_t l = 0; l < svfCount && l < kLaneWidth * Vs; ++l) {
            if (svfJobs[l] != nullptr) s.set(l, svfJobs[l]->in, svfJobs[l]->out, svfJobs[l]->filter->stride);
        }
    }
    if constexpr (Vl > 0) {
        for (int32_t l = 0; l < ladderCount && l < kLaneWidth * Vl; ++l) {
            s.set(kLaneWidth * Vs + l, ladderJobs[l]->in, ladderJobs[l]->out, ladderJobs[l]->filter->stride);
        }
    }
    s.finish();
    SvfLanes<Vs, kLaneWidth> svf;
    LadderLanes<Vl, kLaneWidth> ladder;
    svf.start(svfJobs, svfCount);
    ladder.start(ladderJobs, ladderCount);
    runLaneSteps(
        s, count,
        [&](int32_t v, __m128 x) {
            auto y = LaneVectors<kLaneWidth>::Values(x);
            if (v < Vs) {
                svf.step(v, y);
            } else {
                ladder.step(v - Vs, y);
            }
            return __m128(y);
        },
        chained);
    svf.finish(svfJobs, svfCount);
    ladder.finish(ladderJobs, ladderCount);
}

#if ZORVI_HAS_WIDE_LANES
// runFamilyLanes in eight-lane registers, for mono streams (stride 1).
template <int32_t Vs, int32_t Vl>
ZORVI_WIDE void runWideFamilyLanes(const FilterJob* const* svfJobs, int32_t svfCount,
                                   const FilterJob* const* ladderJobs, int32_t ladderCount, int32_t count,
                                   int32_t chained, int32_t ladderChained) {
    WideStreams<Vs + Vl> s{};
    if constexpr (Vs > 0) {
        for (int32_t l = 0; l < svfCount && l < kWideLaneWidth * Vs; ++l) {
            if (svfJobs[l] != nullptr) s.set(l, svfJobs[l]->in, svfJobs[l]->out);
        }
    }
    if constexpr (Vl > 0) {
        for (int32_t l = 0; l < ladderCount && l < kWideLaneWidth * Vl; ++l) {
            if (ladderJobs[l] != nullptr)
                s.set(kWideLaneWidth * Vs + l, ladderJobs[l]->in, ladderJobs[l]->out);
        }
    }
    s.finish();
    SvfLanes<Vs, kWideLaneWidth> svf;
    LadderLanes<Vl, kWideLaneWidth> ladder;
    svf.start(svfJobs, svfCount);
    ladder.start(ladderJobs, ladderCount);
    const auto step = [&](int32_t v, __m256 x) ZORVI_WIDE_LAMBDA {
        auto y = LaneVectors<kWideLaneWidth>::Values(x);
        if (v < Vs) {
            svf.step(v, y);
        } else {
            ladder.step(v - Vs, y);
        }
        return __m256(y);
    };
    // The tiles' transposes spread among the steps pay in the benchmark of
    // the filters alone, but for the loops without ladder pairs no gain showed
    // in the whole synth; those keep the tiles' edges.
    if (ladderChained > 0) {
        runWideStepsSpread(s, count, step, chained, Vs, Vs + ladderChained);
    } else {
        runWideSteps(s, count, step, chained);
    }
    svf.finish(svfJobs, svfCount);
    ladder.finish(ladderJobs, ladderCount);
}
#endif

using FamilyLanesRun = void (*)(const FilterJob* const*, int32_t, const FilterJob* const*, int32_t, int32_t,
                                int32_t, int32_t);

template <bool kWide, int32_t Vs, int32_t Vl>
constexpr FamilyLanesRun familyRun() {
    if constexpr (Vs + Vl <= loopVectors(Vl, kWide) && Vs + Vl > 0 && Vl <= kMaxLadderVectors) {
#if ZORVI_HAS_WIDE_LANES
        if constexpr (kWide) return runWideFamilyLanes<Vs, Vl>;
#endif
        return runFamilyLanes<Vs, Vl>;
    } else {
        return nullptr;
    }
}

template <bool kWide, int32_t Vs, int32_t... Vl>
constexpr std::array<FamilyLanesRun, kMaxLadderVectors + 1> familyRow(std::integer_sequence<int32_t, Vl...>) {
    return {familyRun<kWide, Vs, Vl>()...};
}

template <bool kWide, int32_t... Vs>
constexpr std::array<std::array<FamilyLanesRun, kMaxLadderVectors + 1>, kMaxSvfVectors + 1> familyTable(
    std::integer_sequence<int32_t, Vs...>) {
    return {familyRow<kWide, Vs>(std::make_integer_sequence<int32_t, kMaxLadderVectors + 1>())...};
}

// By the number of state-variable and ladder registers, for four lanes a
// register and for eight.
constexpr auto kFamilyRuns = familyTable<false>(std::make_integer_sequence<int32_t, kMaxSvfVectors + 1>());
constexpr auto kWideFamilyRuns = familyTable<true>(std::make_integer_sequence<int32_t, kMaxSvfVectors + 1>());

int32_t registersFor(int32_t lanes, int32_t width) { return (lanes + width - 1) / width; }

}  // namespace

void initFilter(Filter& filter) {
    filter.low = 0.0f;
    filter.band = 0.0f;
    filter.prevInput = 0.0f;
    filter.stage1 = 0.0f;
    filter.stage2 = 0.0f;
    filter.stage3 = 0.0f;
    filter.stage4 = 0.0f;
    filter.stride = 1;
}

bool filterBeyondBound(const Filter& filter) {
    const float states[] = {filter.low,    filter.band,   filter.prevInput, filter.stage1,
                            filter.stage2, filter.stage3, filter.stage4};
    return anyBeyondStateBound(states, int32_t(std::size(states)));
}

void clearFilterState(Filter& filter) {
    const int32_t stride = filter.stride;
    initFilter(filter);
    filter.stride = stride;
}

void setFilter(Filter& filter, const float* q, const RateConstants& rates) {
    filter.filterType = roundToInt(q[kFilterType]);
    const float c = remember(filter.cutoffCurve, q[kFilterCutoff], filterCutoffCurve) * rates.rateScale;
    const float r = q[kFilterResonance] / 128.0f;
    // The family is chosen from the low byte as a signed number, so types
    // 8 and above take the ladder coefficients even though they render as
    // types 0..5. Only that family's coefficients change.
    if (static_cast<int8_t>(filter.filterType & 0xFF) < kFilterLadderLow) {
        filter.svfFreq = c;
        filter.svfDamping = 1.0f - r;
    } else {
        const float x = c / 4.0f;
        const float p = ladderGain(c);
        filter.ladderGain = p;
        filter.ladderPole = 1.0f - 2.0f * p;
        const float oneMinusX = 1.0f - x;
        filter.ladderFeedback =
            4.0f * r * (1.0f + 0.5f * oneMinusX * (x + 5.599999904632568f * (oneMinusX * oneMinusX)));
    }
}

void runFilter(Filter& filter, const float* in, float* out, int32_t count) {
    kFilterRuns[filter.filterType & 7](filter, in, out, count);
}

namespace {

constexpr int32_t kMaxJobs = 128;

// Room for kMaxJobs jobs that only the filled ones are written to (an array
// of FilterJob would set every entry's defaults on each call).
struct JobRoom {
    alignas(FilterJob) unsigned char bytes[sizeof(FilterJob) * kMaxJobs];
    FilterJob* jobs() { return std::launder(reinterpret_cast<FilterJob*>(bytes)); }
};

// runFilters for at most kMaxJobs jobs.
void runFilterSet(const FilterJob* jobs, int32_t jobCount, int32_t count) {
    // The jobs are independent, so they can go in any order: by type, so
    // that registers mostly hold one output type and skip the selection.
    const auto isSvf = [](const Filter* f) {
        const int32_t type = f->filterType & 7;
        return type > kFilterOff && type < kFilterLadderLow;
    };
    const auto isLadder = [](const Filter* f) { return (f->filterType & 7) >= kFilterLadderLow; };
    // Eight lanes a register where the processor has them and every stream
    // is mono (the voices' chains); four otherwise.
    bool mono = true;
    for (int32_t j = 0; j < jobCount; ++j) {
        mono = mono && jobs[j].filter->stride == 1 &&
               (jobs[j].then == nullptr || jobs[j].then->stride == 1) &&
               (jobs[j].third == nullptr || jobs[j].third->stride == 1);
    }
    const bool wide = mono && wideLanes();
    const FilterJob* svf[kMaxJobs];
    const FilterJob* ladder[kMaxJobs];
    // State-variable filters in series: the first's job and the second's.
    const FilterJob* pairFirst[kMaxJobs];
    JobRoom pairRoom;
    FilterJob* const pairSecond = pairRoom.jobs();
    // Ladders in series (eight lanes only), likewise.
    const FilterJob* ladderPairFirst[kMaxJobs];
    JobRoom ladderPairRoom;
    FilterJob* const ladderPairSecond = ladderPairRoom.jobs();
    int32_t ladderPairCount = 0;
    // Second filters of the other series, run once the first ones are done.
    JobRoom laterRoom;
    FilterJob* const later = laterRoom.jobs();
    int32_t svfCount = 0;
    int32_t ladderCount = 0;
    int32_t pairCount = 0;
    int32_t laterCount = 0;
    // The jobs by type, each type's in their order.
    int32_t starts[kFilterLadderHigh + 2] = {};
    for (int32_t j = 0; j < jobCount; ++j) ++starts[(jobs[j].filter->filterType & 7) + 1];
    for (int32_t type = kFilterOff; type <= kFilterLadderHigh; ++type) starts[type + 1] += starts[type];
    int32_t byType[kMaxJobs];
    for (int32_t j = 0; j < jobCount; ++j) byType[starts[jobs[j].filter->filterType & 7]++] = j;
    for (int32_t type = kFilterOff; type <= kFilterLadderHigh; ++type) {
        const int32_t end = starts[type];
        for (int32_t n = type == kFilterOff ? 0 : starts[type - 1]; n < end; ++n) {
            const FilterJob& job = jobs[byType[n]];
            // The filters after the first, in their order.
            Filter* const then = job.then != nullptr ? job.then : job.third;
            Filter* const third = job.then != nullptr ? job.third : nullptr;
            if (then != nullptr && isSvf(job.filter) && isSvf(then)) {
                pairFirst[pairCount] = &job;
                pairSecond[pairCount++] = FilterJob{then, job.out, job.out};
                if (third != nullptr) later[laterCount++] = FilterJob{third, job.out, job.out};
                continue;
            }
            if (wide && then != nullptr && isLadder(job.filter) && isLadder(then)) {
                ladderPairFirst[ladderPairCount] = &job;
                ladderPairSecond[ladderPairCount++] = FilterJob{then, job.out, job.out};
                if (third != nullptr) later[laterCount++] = FilterJob{third, job.out, job.out};
                continue;
            }
            if (then != nullptr && (then->filterType & 7) != kFilterOff) {
                later[laterCount++] = FilterJob{then, job.out, job.out, third};
            } else if (third != nullptr) {
                later[laterCount++] = FilterJob{third, job.out, job.out};
            }
            if (type == kFilterOff) {
                runFilter(*job.filter, job.in, job.out, count);
            } else if (type < kFilterLadderLow) {
                svf[svfCount++] = &job;
            } else {
                ladder[ladderCount++] = &job;
            }
        }
    }
    const int32_t width = wide ? kWideLaneWidth : kLaneWidth;
    const auto& runs = wide ? kWideFamilyRuns : kFamilyRuns;
    int32_t pairsDone = 0;
    int32_t svfDone = 0;
    int32_t ladderDone = 0;
    int32_t ladderPairsDone = 0;
    while (pairsDone < pairCount || svfDone < svfCount || ladderDone < ladderCount ||
           ladderPairsDone < ladderPairCount) {
        const int32_t pairsLeft = pairCount - pairsDone;
        const int32_t svfLeft = svfCount - svfDone;
        const int32_t ladderLeft = ladderCount - ladderDone;
        const int32_t ladderPairsLeft = ladderPairCount - ladderPairsDone;
        if (pairsLeft == 0 && ladderPairsLeft == 0 && svfLeft + ladderLeft == 1) {
            const FilterJob& job = svfLeft == 1 ? *svf[svfDone] : *ladder[ladderDone];
            runFilter(*job.filter, job.in, job.out, count);
            break;
        }
        // Pairs of registers for the ladders in series, then registers of
        // single ones.
        int32_t vlp = registersFor(ladderPairsLeft, width);
        vlp = vlp < kMaxLadderVectors / 2 ? vlp : kMaxLadderVectors / 2;
        int32_t vl = registersFor(ladderLeft, width);
        vl = vl < kMaxLadderVectors - 2 * vlp ? vl : kMaxLadderVectors - 2 * vlp;
        const FilterJob* ladderLanes[kWideLaneWidth * kMaxLadderVectors] = {};
        int32_t ladderPairLanes = 0;
        for (int32_t r = 0; r < vlp; ++r) {
            for (int32_t k = 0; k < width && ladderPairsDone + ladderPairLanes < ladderPairCount;
                 ++k, ++ladderPairLanes) {
                ladderLanes[width * 2 * r + k] = ladderPairFirst[ladderPairsDone + ladderPairLanes];
                ladderLanes[width * (2 * r + 1) + k] = &ladderPairSecond[ladderPairsDone + ladderPairLanes];
            }
        }
        const int32_t ladderSingles = ladderLeft < width * vl ? ladderLeft : width * vl;
        for (int32_t l = 0; l < ladderSingles; ++l) ladderLanes[width * 2 * vlp + l] = ladder[ladderDone + l];
        vl += 2 * vlp;
        int32_t room = loopVectors(vl, wide) - vl;
        room = room < kMaxSvfVectors ? room : kMaxSvfVectors;
        // Pairs of registers for the series, then registers of single ones.
        int32_t vp = registersFor(pairsLeft, width);
        vp = vp < room / 2 ? vp : room / 2;
        int32_t vs = registersFor(svfLeft, width);
        vs = vs < room - 2 * vp ? vs : room - 2 * vp;
        const FilterJob* lanes[kWideLaneWidth * kMaxSvfVectors] = {};
        int32_t pairLanes = 0;
        for (int32_t r = 0; r < vp; ++r) {
            for (int32_t k = 0; k < width && pairsDone + pairLanes < pairCount; ++k, ++pairLanes) {
                lanes[width * 2 * r + k] = pairFirst[pairsDone + pairLanes];
                lanes[width * (2 * r + 1) + k] = &pairSecond[pairsDone + pairLanes];
            }
        }
        const int32_t svfLanes = svfLeft < width * vs ? svfLeft : width * vs;
        for (int32_t l = 0; l < svfLanes; ++l) lanes[width * 2 * vp + l] = svf[svfDone + l];
        const int32_t registers = 2 * vp + vs;
        // With ladder pairs the ladder lanes have gaps (nullptr); without,
        // only the filled ones are passed.
        const int32_t ladderLaneCount = vlp > 0 ? width * vl : ladderSingles;
        runs[size_t(registers)][size_t(vl)](lanes, width * registers, ladderLanes, ladderLaneCount, count,
                                            2 * vp, 2 * vlp);
        pairsDone += pairLanes;
        svfDone += svfLanes;
        ladderDone += ladderSingles;
        ladderPairsDone += ladderPairLanes;
    }
    if (laterCount > 0) runFilterSet(later, laterCount, count);
}

}  // namespace

void runFilters(const FilterJob* jobs, int32_t jobCount, int32_t count) {
    for (int32_t done = 0; done < jobCount; done += kMaxJobs) {
        runFilterSet(jobs + done, jobCount - done < kMaxJobs ? jobCount - done : kMaxJobs, count);
    }
}

}  // namespace zorvi

namespace zorvi {

namespace {

// Four lanes of a loop over values at given indices: lane k reads in[k] and
// writes out[k] (unused lanes read lane 0's values and write nothing).
struct IndexedLanes {
    const float* in[kLaneWidth];
    float* out[kLaneWidth];
    int32_t used = 0;

    void set(const FilterJob* const* jobs, int32_t count) {
        used = count;
        for (int32_t k = 0; k < kLaneWidth; ++k) {
            const FilterJob* job = jobs[k < count ? k : 0];
            in[k] = job->in;
            out[k] = job->out;
        }
    }
    ZORVI_LANE_INLINE LaneVectors<kLaneWidth>::Values load(int32_t at) const {
        return LaneVectors<kLaneWidth>::Values(_mm_setr_ps(in[0][at], in[1][at], in[2][at], in[3][at]));
    }
    ZORVI_LANE_INLINE void store(int32_t at, LaneVectors<kLaneWidth>::Values y) const {
        float v[kLaneWidth];
        std::memcpy(v, &y, sizeof v);
        for (int32_t k = 0; k < used; ++k) out[k][at] = v[k];
    }
};

// Stereo DC blockers two to a register (left and right of each in adjacent
// lanes), dcBlockerStep in every lane. A register's second pair of lanes
// without a blocker repeats the first and stores nothing.
template <int32_t V>
struct StereoDcLanes {
    using Vec = LaneVectors<kLaneWidth>::Values;
    static constexpr int32_t kV = V > 0 ? V : 1;
    float* first[kV];
    float* second[kV];
    bool paired[kV];
    Vec xPrev[kV], yPrev[kV];

    void start(const StereoDcJob* jobs, int32_t count) {
        for (int32_t v = 0; v < V; ++v) {
            const StereoDcJob& a = jobs[2 * v];
            const StereoDcJob& b = jobs[2 * v + 1 < count ? 2 * v + 1 : 2 * v];
            first[v] = a.buffer;
            second[v] = b.buffer;
            paired[v] = 2 * v + 1 < count;
            xPrev[v] = Vec{a.blocker->xLeft, a.blocker->xRight, b.blocker->xLeft, b.blocker->xRight};
            yPrev[v] = Vec{a.blocker->yLeft, a.blocker->yRight, b.blocker->yLeft, b.blocker->yRight};
        }
    }

    // Each frame's two values move as one 64-bit piece (the buffers need not
    // be aligned to eight bytes).
    ZORVI_LANE_INLINE void step(int32_t n, float pole) {
        const float eps = kAntiDenormal;
        for (int32_t v = 0; v < V; ++v) {
            __m64* const a = reinterpret_cast<__m64*>(first[v] + 2 * n);
            __m64* const b = reinterpret_cast<__m64*>(second[v] + 2 * n);
            const Vec x = Vec(_mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), a), b));
            const Vec y = (((pole * yPrev[v] - xPrev[v]) + x) + eps) - eps;
            xPrev[v] = x;
            yPrev[v] = y;
            _mm_storel_pi(a, __m128(y));
            if (paired[v]) _mm_storeh_pi(b, __m128(y));
        }
    }

    void finish(const StereoDcJob* jobs, int32_t count) const {
        for (int32_t v = 0; v < V; ++v) {
            for (int32_t h = 0; h < 2 && 2 * v + h < count; ++h) {
                DcBlocker& dc = *jobs[2 * v + h].blocker;
                dc.xLeft = xPrev[v][2 * h];
                dc.xRight = xPrev[v][2 * h + 1];
                dc.yLeft = yPrev[v][2 * h];
                dc.yRight = yPrev[v][2 * h + 1];
            }
        }
    }
};

// The DC blockers run this many frames behind the filters, so that they read
// values whose stores have long gone.
constexpr int32_t kDcLag = 4;
constexpr int32_t kMaxDcVectors = 4;

// One loop over the frames: Vi registers of interleaved state-variable
// filters and Vl of interleaved ladders step twice a frame (left value, then
// right), Vs registers of per-side state-variable filters once, and Vd
// registers of stereo DC blockers a few frames behind.
template <int32_t Vi, int32_t Vl, int32_t Vs, int32_t Vd>
void runInterleavedBesideSides(const FilterJob* const* svf, int32_t svfCount, const FilterJob* const* ladder,
                               int32_t ladderCount, const FilterJob* const* sides, int32_t sideCount,
                               int32_t frames, const StereoDcJob* blockers, int32_t blockerCount,
                               float pole) {
    IndexedLanes svfLanes{};
    IndexedLanes ladderLanes{};
    IndexedLanes sideLanes[Vs > 0 ? Vs : 1] = {};
    SvfLanes<Vi, kLaneWidth> svfState;
    LadderLanes<Vl, kLaneWidth> ladderState;
    SvfLanes<Vs, kLaneWidth> sideState;
    if constexpr (Vi > 0) svfLanes.set(svf, svfCount);
    if constexpr (Vl > 0) ladderLanes.set(ladder, ladderCount);
    for (int32_t v = 0; v < Vs; ++v) {
        const int32_t left = sideCount - kLaneWidth * v;
        sideLanes[v].set(sides + kLaneWidth * v, left < kLaneWidth ? left : kLaneWidth);
    }
    svfState.start(svf, svfCount);
    ladderState.start(ladder, ladderCount);
    sideState.start(sides, sideCount);
    StereoDcLanes<Vd> dc;
    dc.start(blockers, blockerCount);
    for (int32_t n = 0; n < frames; ++n) {
        for (int32_t at = 2 * n; at < 2 * n + 2; ++at) {
            if constexpr (Vl > 0) {
                auto x = ladderLanes.load(at);
                ladderState.step(0, x);
                ladderLanes.store(at, x);
            }
            if constexpr (Vi > 0) {
                auto x = svfLanes.load(at);
                svfState.step(0, x);
                svfLanes.store(at, x);
            }
        }
        for (int32_t v = 0; v < Vs; ++v) {
            auto x = sideLanes[v].load(2 * n);
            sideState.step(v, x);
            sideLanes[v].store(2 * n, x);
        }
        if constexpr (Vd > 0) {
            if (n >= kDcLag) dc.step(n - kDcLag, pole);
        }
    }
    if constexpr (Vd > 0) {
        for (int32_t n = frames > kDcLag ? frames - kDcLag : 0; n < frames; ++n) dc.step(n, pole);
        dc.finish(blockers, blockerCount);
    }
    svfState.finish(svf, svfCount);
    ladderState.finish(ladder, ladderCount);
    sideState.finish(sides, sideCount);
}

using BesideSidesRun = void (*)(const FilterJob* const*, int32_t, const FilterJob* const*, int32_t,
                                const FilterJob* const*, int32_t, int32_t, const StereoDcJob*, int32_t,
                                float);

template <int32_t Vi, int32_t Vs, int32_t... Vd>
constexpr std::array<BesideSidesRun, kMaxDcVectors + 1> besideSidesRow(
    std::integer_sequence<int32_t, Vd...>) {
    return {runInterleavedBesideSides<Vi, 1, Vs, Vd>...};
}

template <int32_t Vi>
constexpr std::array<std::array<BesideSidesRun, kMaxDcVectors + 1>, 3> besideSidesTable() {
    constexpr auto dcVectors = std::make_integer_sequence<int32_t, kMaxDcVectors + 1>();
    return {besideSidesRow<Vi, 0>(dcVectors), besideSidesRow<Vi, 1>(dcVectors),
            besideSidesRow<Vi, 2>(dcVectors)};
}

// By [interleaved state-variable registers][per-side registers][DC blocker
// registers]; always with one ladder register.
constexpr std::array<std::array<BesideSidesRun, kMaxDcVectors + 1>, 3> kBesideSidesRuns[2] = {
    besideSidesTable<0>(), besideSidesTable<1>()};

}  // namespace

bool runFiltersBesideSides(const FilterJob* interleaved, int32_t interleavedCount, const FilterJob* sides,
                           int32_t sideCount, int32_t frames, const StereoDcJob* blockers,
                           int32_t blockerCount, float pole) {
    const auto type = [](const FilterJob& job) { return job.filter->filterType & 7; };
    const auto plain = [](const FilterJob& job) { return job.then == nullptr && job.third == nullptr; };
    const FilterJob* svf[kLaneWidth];
    const FilterJob* ladder[kLaneWidth];
    const FilterJob* side[2 * kLaneWidth];
    int32_t svfCount = 0;
    int32_t ladderCount = 0;
    bool fits = sideCount <= 2 * kLaneWidth;
    for (int32_t j = 0; j < interleavedCount && fits; ++j) {
        const FilterJob& job = interleaved[j];
        const int32_t t = type(job);
        fits = plain(job) && job.filter->stride == 1;
        if (t >= kFilterLadderLow) {
            fits = fits && ladderCount < kLaneWidth;
            if (fits) ladder[ladderCount++] = &job;
        } else if (t != kFilterOff) {
            fits = fits && svfCount < kLaneWidth;
            if (fits) svf[svfCount++] = &job;
        }
    }
    for (int32_t j = 0; j < sideCount && fits; ++j) {
        const int32_t t = type(sides[j]);
        fits = plain(sides[j]) && sides[j].filter->stride == 2 && t != kFilterOff && t < kFilterLadderLow;
        side[j] = &sides[j];
    }
    // Only a ladder's chain leaves room for the per-side filters beside it.
    if (!fits || ladderCount == 0) {
        runFilters(sides, sideCount, frames);
        runFilters(interleaved, interleavedCount, 2 * frames);
        return false;
    }
    for (int32_t j = 0; j < interleavedCount; ++j) {
        if (type(interleaved[j]) == kFilterOff)
            runFilter(*interleaved[j].filter, interleaved[j].in, interleaved[j].out, 2 * frames);
    }
    const bool withBlockers = blockerCount > 0 && blockerCount <= 2 * kMaxDcVectors;
    const int32_t dcVectors = withBlockers ? registersFor(blockerCount, 2) : 0;
    kBesideSidesRuns[svfCount > 0 ? 1 : 0][size_t(registersFor(sideCount, kLaneWidth))][size_t(dcVectors)](
        svf, svfCount, ladder, ladderCount, side, sideCount, frames, blockers,
        withBlockers ? blockerCount : 0, pole);
    return withBlockers;
}

}  // namespace zorvi
