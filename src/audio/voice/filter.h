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

// The values setFilter reads (0..128 each).
inline constexpr int32_t kFilterType = 0;
inline constexpr int32_t kFilterCutoff = 1;
inline constexpr int32_t kFilterResonance = 2;
inline constexpr int32_t kFilterParamCount = 3;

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
    int32_t stride;          // 1 mono, 2 one side of interleaved stereo
    Remembered cutoffCurve;  // setFilter's conversion
};

// Clears the states and sets stride 1; coefficients are left alone.
void initFilter(Filter& filter);

// Recovery (math.h): whether a state is beyond kStateBound, and the states
// back to rest (stride and coefficients kept).
bool filterBeyondBound(const Filter& filter);
void clearFilterState(Filter& filter);
// q: kFilterParamCount values. Once per tick.
void setFilter(Filter& filter, const float* q, const RateConstants& rates);

// The cutoff coefficient of setFilter: the state-variable frequency, and a
// quarter of it the ladder's stage frequency; 2^-10 at 0, 1 at 128 (44100 Hz).
// The curve's input, for a caller that computes many curves side by side.
inline float filterCutoffCurveInput(float cutoff) { return cutoff / 128.0f; }
inline float filterCutoffCurve(float cutoff) { return expCurve10(filterCutoffCurveInput(cutoff)); }
inline float filterCutoff(float cutoff, const RateConstants& rates) {
    return filterCutoffCurve(cutoff) * rates.rateScale;
}
// The ladder's gain on each stage's inputs for a cutoff coefficient c.
inline float ladderGain(float c) {
    const float x = c / 4.0f;
    return x + 0.800000011920929f * x * (1.0f - x);
}
// count samples from in to out, both stepping by stride; in may equal out.
void runFilter(Filter& filter, const float* in, float* out, int32_t count);

// One run of a batch: filter over count samples from in to out, as runFilter;
// then, when set, a second filter over out in place (two filters in series),
// and after it, when set, a third.
struct FilterJob {
    Filter* filter;
    const float* in;
    float* out;
    Filter* then = nullptr;
    Filter* third = nullptr;
};

// Runs independent filters side by side (up to four in one SSE register),
// each giving exactly what runFilter gives it alone: every lane does the
// same float32 operations in the same order. The jobs must not share a
// filter, and no job may write what another job reads. Two state-variable
// filters in series run in one loop, the second fed sample by sample; the
// filters that follow in series run in one more batch after the loops.
void runFilters(const FilterJob* jobs, int32_t jobCount, int32_t count);

}  // namespace zorvi

namespace zorvi {

// The strips' shaper filters of one batch: interleaved jobs (one filter over
// both sides of a stereo buffer in turn, 2 x frames values, stride 1) and
// per-side jobs (frames values, stride 2), all on different buffers. With an
// interleaved ladder among them and where they fit (up to four interleaved
// ladders, four interleaved state-variable filters, eight per-side ones),
// both kinds run in one loop over the frames, four lanes a register: the
// per-side filters ride in the gaps of the ladder's long chain (and the loop
// runs a ladder alone faster than the eight-lane tiles of runFilters do).
// Otherwise as runFilters(sides, ..., frames) and runFilters(interleaved,
// ..., 2 x frames). Each filter gives what runFilter gives it alone.
//
// Where that loop runs, it can also take up to eight stereo DC blockers (each
// in place on its buffer, which must be final once the filters are done)
// a few frames behind the filters; returns whether it did, else they are
// left to the caller.
struct DcBlocker;
struct StereoDcJob {
    DcBlocker* blocker;
    float* buffer;
};
bool runFiltersBesideSides(const FilterJob* interleaved, int32_t interleavedCount, const FilterJob* sides,
                           int32_t sideCount, int32_t frames, const StereoDcJob* blockers = nullptr,
                           int32_t blockerCount = 0, float pole = 0.0f);
}  // namespace zorvi
