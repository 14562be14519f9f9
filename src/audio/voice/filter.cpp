#include "audio/voice/filter.h"

#include <emmintrin.h>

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
// register cost about as much as one. Each lane performs exactly the scalar
// operations of its filter (SSE arithmetic is the same IEEE float32), so the
// results are bit-identical; unused lanes run on zeros and are discarded.

constexpr int32_t kLanes = 4;

struct LaneStreams {
    const float* in[kLanes];
    float* out[kLanes];
    int32_t stride[kLanes];
};

// Unused lanes read one zero and write one sink value (stride 0).
void setUpLanes(const FilterJob* const* jobs, int32_t lanes, const float* zero, float* sink,
                LaneStreams& s) {
    for (int32_t l = 0; l < kLanes; ++l) {
        if (l < lanes) {
            s.in[l] = jobs[l]->in;
            s.out[l] = jobs[l]->out;
            s.stride[l] = jobs[l]->filter->stride;
        } else {
            s.in[l] = zero;
            s.out[l] = sink;
            s.stride[l] = 0;
        }
    }
}

inline __m128 loadLanes(const LaneStreams& s, int32_t i) {
    return _mm_set_ps(s.in[3][i * s.stride[3]], s.in[2][i * s.stride[2]], s.in[1][i * s.stride[1]],
                      s.in[0][i * s.stride[0]]);
}

inline void storeLanes(const LaneStreams& s, int32_t i, __m128 y) {
    alignas(16) float v[kLanes];
    _mm_store_ps(v, y);
    s.out[0][i * s.stride[0]] = v[0];
    s.out[1][i * s.stride[1]] = v[1];
    s.out[2][i * s.stride[2]] = v[2];
    s.out[3][i * s.stride[3]] = v[3];
}

inline __m128 laneMask(const int32_t* types, int32_t lanes, int32_t type) {
    int32_t m[kLanes];
    for (int32_t l = 0; l < kLanes; ++l) m[l] = (l < lanes && types[l] == type) ? -1 : 0;
    return _mm_castsi128_ps(_mm_set_epi32(m[3], m[2], m[1], m[0]));
}

// Lane values of one field, 0 in unused lanes.
template <typename Field>
inline __m128 laneValues(const FilterJob* const* jobs, int32_t lanes, Field field) {
    float v[kLanes];
    for (int32_t l = 0; l < kLanes; ++l) v[l] = l < lanes ? jobs[l]->filter->*field : 0.0f;
    return _mm_set_ps(v[3], v[2], v[1], v[0]);
}

template <typename Field>
inline void storeLaneValues(const FilterJob* const* jobs, int32_t lanes, Field field, __m128 x) {
    alignas(16) float v[kLanes];
    _mm_store_ps(v, x);
    for (int32_t l = 0; l < lanes; ++l) jobs[l]->filter->*field = v[l];
}

// State-variable types 1..5 share the recursion; each lane picks its output.
void runSvfLanes(const FilterJob* const* jobs, int32_t lanes, int32_t count) {
    const float zero = 0.0f;
    float sink;
    LaneStreams s;
    setUpLanes(jobs, lanes, &zero, &sink, s);
    int32_t types[kLanes] = {};
    for (int32_t l = 0; l < lanes; ++l) types[l] = jobs[l]->filter->filterType & 7;
    const __m128 useLow = laneMask(types, lanes, kFilterSvfLow);
    const __m128 useBand = laneMask(types, lanes, kFilterSvfBand);
    const __m128 useHigh = laneMask(types, lanes, kFilterSvfHigh);
    const __m128 useNotch = laneMask(types, lanes, kFilterSvfNotch);
    const __m128 usePeak = laneMask(types, lanes, kFilterSvfPeak);

    const __m128 eps = _mm_set1_ps(kAntiDenormal);
    const __m128 f = laneValues(jobs, lanes, &Filter::svfFreq);
    const __m128 q = laneValues(jobs, lanes, &Filter::svfDamping);
    __m128 low = laneValues(jobs, lanes, &Filter::low);
    __m128 band = laneValues(jobs, lanes, &Filter::band);
    for (int32_t i = 0; i < count; ++i) {
        const __m128 xe = _mm_add_ps(loadLanes(s, i), eps);
        low = _mm_sub_ps(_mm_add_ps(low, _mm_mul_ps(f, band)), eps);
        __m128 high = _mm_sub_ps(_mm_sub_ps(xe, _mm_mul_ps(q, band)), low);
        band = _mm_add_ps(band, _mm_mul_ps(f, high));
        low = _mm_add_ps(low, _mm_mul_ps(f, band));
        high = _mm_sub_ps(_mm_sub_ps(xe, _mm_mul_ps(q, band)), low);
        band = _mm_add_ps(band, _mm_mul_ps(f, high));
        const __m128 notch = _mm_add_ps(high, low);
        const __m128 peak = _mm_add_ps(_mm_add_ps(high, band), low);
        __m128 y = _mm_and_ps(useLow, low);
        y = _mm_or_ps(y, _mm_and_ps(useBand, band));
        y = _mm_or_ps(y, _mm_and_ps(useHigh, high));
        y = _mm_or_ps(y, _mm_and_ps(useNotch, notch));
        y = _mm_or_ps(y, _mm_and_ps(usePeak, peak));
        storeLanes(s, i, y);
    }
    storeLaneValues(jobs, lanes, &Filter::low, low);
    storeLaneValues(jobs, lanes, &Filter::band, band);
}

// Ladder types 6 and 7; each lane picks the low-pass or its complement.
void runLadderLanes(const FilterJob* const* jobs, int32_t lanes, int32_t count) {
    const float zero = 0.0f;
    float sink;
    LaneStreams s;
    setUpLanes(jobs, lanes, &zero, &sink, s);
    int32_t types[kLanes] = {};
    for (int32_t l = 0; l < lanes; ++l) types[l] = jobs[l]->filter->filterType & 7;
    const __m128 useHigh = laneMask(types, lanes, kFilterLadderHigh);

    const __m128 eps = _mm_set1_ps(kAntiDenormal);
    const __m128 sixth = _mm_set1_ps(0.1666666716337204f);
    const __m128 a = laneValues(jobs, lanes, &Filter::ladderPole);
    const __m128 p = laneValues(jobs, lanes, &Filter::ladderGain);
    const __m128 k = laneValues(jobs, lanes, &Filter::ladderFeedback);
    __m128 prev = laneValues(jobs, lanes, &Filter::prevInput);
    __m128 s1 = laneValues(jobs, lanes, &Filter::stage1);
    __m128 s2 = laneValues(jobs, lanes, &Filter::stage2);
    __m128 s3 = laneValues(jobs, lanes, &Filter::stage3);
    __m128 s4 = laneValues(jobs, lanes, &Filter::stage4);
    for (int32_t i = 0; i < count; ++i) {
        const __m128 x = loadLanes(s, i);
        for (int pass = 0; pass < 2; ++pass) {
            const __m128 u = _mm_sub_ps(_mm_add_ps(x, eps), _mm_mul_ps(k, s4));
            const __m128 n1 = _mm_add_ps(_mm_mul_ps(p, _mm_add_ps(u, prev)), _mm_mul_ps(a, s1));
            const __m128 n2 = _mm_add_ps(_mm_mul_ps(p, _mm_add_ps(n1, s1)), _mm_mul_ps(a, s2));
            const __m128 n3 = _mm_add_ps(_mm_mul_ps(p, _mm_add_ps(n2, s2)), _mm_mul_ps(a, s3));
            __m128 n4 = _mm_add_ps(_mm_mul_ps(p, _mm_add_ps(n3, s3)), _mm_mul_ps(a, s4));
            const __m128 cube = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(n4, n4), n4), sixth);
            n4 = _mm_sub_ps(_mm_sub_ps(n4, cube), eps);
            s1 = n1;
            s2 = n2;
            s3 = n3;
            s4 = n4;
            prev = x;
        }
        const __m128 y =
            _mm_or_ps(_mm_andnot_ps(useHigh, s4), _mm_and_ps(useHigh, _mm_sub_ps(x, s4)));
        storeLanes(s, i, y);
    }
    storeLaneValues(jobs, lanes, &Filter::prevInput, prev);
    storeLaneValues(jobs, lanes, &Filter::stage1, s1);
    storeLaneValues(jobs, lanes, &Filter::stage2, s2);
    storeLaneValues(jobs, lanes, &Filter::stage3, s3);
    storeLaneValues(jobs, lanes, &Filter::stage4, s4);
}

using FilterLanesRun = void (*)(const FilterJob* const*, int32_t, int32_t);

// Collects the jobs of one family and runs them four at a time; a job left
// alone runs through the scalar form.
struct LaneGroup {
    FilterLanesRun run;
    const FilterJob* jobs[kLanes];
    int32_t size;
};

void flushGroup(LaneGroup& group, int32_t count) {
    if (group.size == 1) {
        const FilterJob& job = *group.jobs[0];
        runFilter(*job.filter, job.in, job.out, count);
    } else if (group.size > 1) {
        group.run(group.jobs, group.size, count);
    }
    group.size = 0;
}

void addToGroup(LaneGroup& group, const FilterJob& job, int32_t count) {
    group.jobs[group.size++] = &job;
    if (group.size == kLanes) flushGroup(group, count);
}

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

void setFilter(Filter& filter, const float* q, const RateConstants& rates) {
    filter.filterType = roundToInt(q[0]);
    const float c = expCurve10(q[1] / 128.0f) * rates.rateScale;
    const float r = q[2] / 128.0f;
    // The family is chosen from the low byte as a signed number, so types
    // 8 and above take the ladder coefficients even though they render as
    // types 0..5. Only that family's coefficients change.
    if (static_cast<int8_t>(filter.filterType & 0xFF) < kFilterLadderLow) {
        filter.svfFreq = c;
        filter.svfDamping = 1.0f - r;
    } else {
        const float x = c / 4.0f;
        const float p = x + 0.800000011920929f * x * (1.0f - x);
        filter.ladderGain = p;
        filter.ladderPole = 1.0f - 2.0f * p;
        const float oneMinusX = 1.0f - x;
        filter.ladderFeedback =
            4.0f * r *
            (1.0f + 0.5f * oneMinusX * (x + 5.599999904632568f * (oneMinusX * oneMinusX)));
    }
}

void runFilter(Filter& filter, const float* in, float* out, int32_t count) {
    kFilterRuns[filter.filterType & 7](filter, in, out, count);
}

void runFilters(const FilterJob* jobs, int32_t jobCount, int32_t count) {
    LaneGroup svf{runSvfLanes, {}, 0};
    LaneGroup ladder{runLadderLanes, {}, 0};
    for (int32_t j = 0; j < jobCount; ++j) {
        const int32_t type = jobs[j].filter->filterType & 7;
        if (type == kFilterOff) {
            runFilter(*jobs[j].filter, jobs[j].in, jobs[j].out, count);
        } else if (type < kFilterLadderLow) {
            addToGroup(svf, jobs[j], count);
        } else {
            addToGroup(ladder, jobs[j], count);
        }
    }
    flushGroup(svf, count);
    flushGroup(ladder, count);
}

}  // namespace zorvi
