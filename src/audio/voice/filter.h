// Multimode filter: a twice-oversampled state-variable filter with five
// outputs and a twice-oversampled four-stage ladder low-pass with its
// high-pass complement. Runs over a strided stream so one filter can take one
// side of an interleaved stereo buffer.
#pragma once

#include <cstdint>

#include "audio/voice/math.h"

namespace zorvi {

// filterType mod 8.
enum FilterType : int32_t {
    kFilterOff = 0,
    kFilterSvfLow = 1,
    kFilterSvfBand = 2,
    kFilterSvfHigh = 3,
    kFilterSvfNotch = 4,
    kFilterSvfPeak = 5,
    kFilterLadderLow = 6,
    kFilterLadderHigh = 7,
};

struct Filter {
    int32_t filterType;
    float svfFreq;         // f
    float svfDamping;      // q
    float ladderPole;      // A, on each stage's previous output
    float ladderGain;      // P, on each stage's inputs
    float ladderFeedback;  // K
    float low;
    float band;
    float prevInput;
    float stage1;
    float stage2;
    float stage3;
    float stage4;
    int32_t stride;  // 1 mono, 2 one side of interleaved stereo
};

// Clears the states and sets stride 1; coefficients are left alone.
void initFilter(Filter& filter);
// q: type, cutoff, resonance on the 0..128 scale. Once per tick.
void setFilter(Filter& filter, const float* q, const RateConstants& rates);
// count samples from in to out, both stepping by stride; in may equal out.
void runFilter(Filter& filter, const float* in, float* out, int32_t count);

// One run of a batch: filter over count samples from in to out, as runFilter.
struct FilterJob {
    Filter* filter;
    const float* in;
    float* out;
};

// Runs independent filters side by side (up to four in one SSE register),
// each giving exactly what runFilter gives it alone: every lane does the
// same float32 operations in the same order. The jobs must not share a
// filter, and no job may write what another job reads.
void runFilters(const FilterJob* jobs, int32_t jobCount, int32_t count);

}  // namespace zorvi
