#include "audio/voice/filter.h"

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

}  // namespace zorvi
