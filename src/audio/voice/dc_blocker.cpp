/*
 * Removes the constant part of audio signals with a short feedback recursion, one blocker at a
 * time or many side by side in SIMD lanes. The batch functions describe each blocker side as a
 * lane of sample pointer, stride and state pointers, and runDcLaneSet divides those lanes into
 * runs by register count. A run gathers the states into registers, filters the samples in place
 * and scatters the states back, so the next call carries on where this one stopped.
 */
#include "audio/voice/dc_blocker.h"

#include <emmintrin.h>

#include <cstring>
#include <iterator>
#include <type_traits>

#include "audio/voice/lanes.h"
#include "audio/voice/wide_lanes.h"

namespace zorvi {

namespace {

// From rest, a constant input of 1 gives 1, then pole * 1 - 1 + 1 = pole, then pole squared
// (offset aside), so a constant dies away while pole lies between 0 and 1.
inline float dcStep(float x, float& xPrev, float& yPrev, float pole) {
    return dcBlockerStep(x, xPrev, yPrev, pole);
}

// One DC blocker recursion: a stream of samples and its state pair.
struct DcLane {
    float* samples;
    int32_t stride;
    float* x;  // previous input
    float* y;  // previous output
};

// dcStep in the W lanes of V registers, written once for both widths.
template <int32_t V, int32_t W>
struct DcLaneSteps {
    using Vec = typename LaneVectors<W>::Values;
    // Lane l sits in register l / W at position l % W; the flat copies in start and finish depend
    // on that order.
    Vec xPrev[V], yPrev[V];

    void start(const DcLane* lanes, int32_t laneCount) {
        // Zero-filled so that lanes past laneCount compute on defined values; finish drops their
        // results.
        alignas(32) float x0[W * V] = {}, y0[W * V] = {};
        for (int32_t l = 0; l < laneCount; ++l) {
            x0[l] = *lanes[l].x;
            y0[l] = *lanes[l].y;
        }
        std::memcpy(xPrev, x0, sizeof xPrev);
        std::memcpy(yPrev, y0, sizeof yPrev);
    }

    // x becomes the output.
    ZORVI_LANE_INLINE void step(int32_t v, Vec& x, float pole) {
        const float eps = kAntiDenormal;
        // The bracketing follows dcBlockerStep operation by operation. Float addition is not
        // associative, so regrouping the terms or cancelling the eps pair could make batched
        // results differ from scalar ones.
        const Vec y = (((pole * yPrev[v] - xPrev[v]) + x) + eps) - eps;
        xPrev[v] = x;
        yPrev[v] = y;
        x = y;
    }

    void finish(const DcLane* lanes, int32_t laneCount) const {
        alignas(32) float x0[W * V], y0[W * V];
        std::memcpy(x0, xPrev, sizeof xPrev);
        std::memcpy(y0, yPrev, sizeof yPrev);
        // Stops at laneCount, because the lanes after it have no state to write to.
        for (int32_t l = 0; l < laneCount; ++l) {
            *lanes[l].x = x0[l];
            *lanes[l].y = y0[l];
        }
    }
};

// Recursions in the lanes of V registers (4 V lanes).
template <int32_t V>
void runDcLanes(const DcLane* lanes, int32_t laneCount, int32_t count, float pole) {
    LaneStreams<V> s{};
    for (int32_t l = 0; l < laneCount; ++l) s.set(l, lanes[l].samples, lanes[l].samples, lanes[l].stride);
    s.finish();
    DcLaneSteps<V, kLaneWidth> dc;
    dc.start(lanes, laneCount);
    runLaneSteps(s, count, [&](int32_t v, __m128 x) {
        auto y = LaneVectors<kLaneWidth>::Values(x);
        dc.step(v, y, pole);
        return __m128(y);
    });
    dc.finish(lanes, laneCount);
}

#if ZORVI_HAS_WIDE_LANES
// The same in eight-lane registers: mono streams (stride 1), or, paired,
// stereo lanes, 2k and 2k + 1 the two sides of one interleaved buffer, four
// buffers to a register.
template <bool kPaired, int32_t V>
ZORVI_WIDE void runWideDcLanes(const DcLane* lanes, int32_t laneCount, int32_t count, float pole) {
    std::conditional_t<kPaired, WidePairedStreams<V>, WideStreams<V>> s{};
    if constexpr (kPaired) {
        // Only the left side's pointer is passed, as the right side starts one float later; lanes
        // 4 and 5 become buffer 2.
        for (int32_t l = 0; l < laneCount; l += 2) s.set(l / 2, lanes[l].samples);
    } else {
        for (int32_t l = 0; l < laneCount; ++l) s.set(l, lanes[l].samples, lanes[l].samples);
    }
    s.finish();
    DcLaneSteps<V, kWideLaneWidth> dc;
    dc.start(lanes, laneCount);
    runWideSteps(s, count, [&](int32_t v, __m256 x) ZORVI_WIDE_LAMBDA {
        auto y = LaneVectors<kWideLaneWidth>::Values(x);
        dc.step(v, y, pole);
        return __m256(y);
    });
    dc.finish(lanes, laneCount);
}
#endif

// Runs the lanes up to twenty-four at a time (the chain is short, so several
// registers in flight are needed to fill the pipelines); a single one runs in
// scalar form.
using DcLanesRun = void (*)(const DcLane*, int32_t, int32_t, float);
// Indexed by register count minus one, so the entries must stay in ascending order without gaps.
constexpr DcLanesRun kDcLaneRuns[] = {runDcLanes<1>, runDcLanes<2>, runDcLanes<3>,
                                      runDcLanes<4>, runDcLanes<5>, runDcLanes<6>};
constexpr int32_t kMaxLanesPerRun = kLaneWidth * int32_t(sizeof kDcLaneRuns / sizeof kDcLaneRuns[0]);

#if ZORVI_HAS_WIDE_LANES
constexpr DcLanesRun kWideDcLaneRuns[] = {runWideDcLanes<false, 1>, runWideDcLanes<false, 2>,
                                          runWideDcLanes<false, 3>, runWideDcLanes<false, 4>,
                                          runWideDcLanes<false, 5>, runWideDcLanes<false, 6>};
// Must keep as many entries as kWideDcLaneRuns, whose size limits the runs taken from either
// table.
constexpr DcLanesRun kWidePairedDcLaneRuns[] = {runWideDcLanes<true, 1>, runWideDcLanes<true, 2>,
                                                runWideDcLanes<true, 3>, runWideDcLanes<true, 4>,
                                                runWideDcLanes<true, 5>, runWideDcLanes<true, 6>};
#endif

// Takes lanes from the front, with done counting the finished ones: wide runs if they apply, then
// four-lane runs, then a scalar loop for a single leftover. In four-lane registers, 25 lanes
// become a run of 24 and one scalar lane. With no lanes nothing runs.
void runDcLaneSet(const DcLane* lanes, int32_t laneCount, int32_t count, float pole) {
    int32_t done = 0;
#if ZORVI_HAS_WIDE_LANES
    // Mono lanes (the voices' chains), or the two sides of stereo buffers
    // in pairs of lanes (the strips'), eight to a register where the
    // processor has it.
    bool mono = true;
    for (int32_t l = 0; l < laneCount; ++l) mono = mono && lanes[l].stride == 1;
    bool paired = laneCount % 2 == 0;
    // The paired streams derive the right side from the left pointer, so one pair that is not
    // adjacent in memory sends the whole set to the four-lane path.
    for (int32_t l = 0; l + 1 < laneCount && paired; l += 2) {
        paired =
            lanes[l].stride == 2 && lanes[l + 1].stride == 2 && lanes[l + 1].samples == lanes[l].samples + 1;
    }
    if ((mono || paired) && wideLanes()) {
        const DcLanesRun* runs = mono ? kWideDcLaneRuns : kWidePairedDcLaneRuns;
        constexpr int32_t kMaxWide = kWideLaneWidth * int32_t(std::size(kWideDcLaneRuns));
        while (laneCount - done > 1) {
            const int32_t left = laneCount - done;
            // The limit of 48 is even, so a run never separates the two sides of a buffer: 50
            // paired lanes go as 48 and 2.
            const int32_t n = left < kMaxWide ? left : kMaxWide;
            runs[(n - 1) / kWideLaneWidth](lanes + done, n, count, pole);
            done += n;
        }
    }
#endif
    while (laneCount - done > 1) {
        const int32_t left = laneCount - done;
        const int32_t n = left < kMaxLanesPerRun ? left : kMaxLanesPerRun;
        // Rounds up to whole registers and subtracts one for the index: 4 lanes pick entry 0, 5
        // lanes entry 1.
        kDcLaneRuns[(n - 1) / kLaneWidth](lanes + done, n, count, pole);
        done += n;
    }
    if (done < laneCount) {
        const DcLane& lane = lanes[done];
        float x = *lane.x;
        float y = *lane.y;
        for (int32_t i = 0; i < count; ++i) {
            lane.samples[i * lane.stride] = dcStep(lane.samples[i * lane.stride], x, y, pole);
        }
        *lane.x = x;
        *lane.y = y;
    }
}

// Must stay even, since the stereo batch puts two lanes to a blocker and takes half this many
// blockers at once.
constexpr int32_t kMaxDcLanes = 64;

}  // namespace

// Looks at the right pair even for a mono blocker, so that pair has to hold defined values too;
// clearDcBlocker sets it.
bool dcBlockerBeyondBound(const DcBlocker& dc) {
    const float states[] = {dc.xLeft, dc.yLeft, dc.xRight, dc.yRight};
    return anyBeyondStateBound(states, 4);
}

void clearDcBlocker(DcBlocker& dc) {
    dc.xLeft = 0.0f;
    dc.yLeft = 0.0f;
    dc.xRight = 0.0f;
    dc.yRight = 0.0f;
}

void runDcBlocker(DcBlocker& dc, const float* in, float* out, int32_t count, const RateConstants& rates) {
    const float pole = rates.dcPole;
    // The state lives in locals during the loop, since writes to out could alias the float fields
    // and force reloads. Each input is read before its output is written, so in and out may be the
    // same buffer.
    float x = dc.xLeft;
    float y = dc.yLeft;
    for (int32_t i = 0; i < count; ++i) {
        out[i] = dcStep(in[i], x, y, pole);
    }
    dc.xLeft = x;
    dc.yLeft = y;
}

void runDcBlockerStereo(DcBlocker& dc, const float* in, float* out, int32_t frames,
                        const RateConstants& rates) {
    const float pole = rates.dcPole;
    float xl = dc.xLeft;
    float yl = dc.yLeft;
    float xr = dc.xRight;
    float yr = dc.yRight;
    for (int32_t i = 0; i < frames; ++i) {
        out[2 * i] = dcStep(in[2 * i], xl, yl, pole);
        out[2 * i + 1] = dcStep(in[2 * i + 1], xr, yr, pole);
    }
    dc.xLeft = xl;
    dc.yLeft = yl;
    dc.xRight = xr;
    dc.yRight = yr;
}

// A blocker may appear only once in a batch: two lanes sharing a state would both start from the
// old values, and the later store would win. 70 blockers are run as 64 and then 6.
void runDcBlockers(DcBlocker* const* blockers, float* const* buffers, int32_t blockerCount, int32_t count,
                   const RateConstants& rates) {
    DcLane lanes[kMaxDcLanes];
    for (int32_t done = 0; done < blockerCount; done += kMaxDcLanes) {
        const int32_t n = blockerCount - done < kMaxDcLanes ? blockerCount - done : kMaxDcLanes;
        for (int32_t k = 0; k < n; ++k) {
            DcBlocker& dc = *blockers[done + k];
            lanes[k] = DcLane{buffers[done + k], 1, &dc.xLeft, &dc.yLeft};
        }
        runDcLaneSet(lanes, n, count, rates.dcPole);
    }
}

void runDcBlockersStereo(DcBlocker* const* blockers, float* const* buffers, int32_t blockerCount,
                         int32_t frames, const RateConstants& rates) {
    DcLane lanes[kMaxDcLanes];
    for (int32_t done = 0; done < blockerCount; done += kMaxDcLanes / 2) {
        const int32_t left = blockerCount - done;
        const int32_t n = left < kMaxDcLanes / 2 ? left : kMaxDcLanes / 2;
        for (int32_t k = 0; k < n; ++k) {
            DcBlocker& dc = *blockers[done + k];
            lanes[2 * k] = DcLane{buffers[done + k], 2, &dc.xLeft, &dc.yLeft};
            // The right side directly follows its left one, which is the layout the paired check
            // in runDcLaneSet looks for.
            lanes[2 * k + 1] = DcLane{buffers[done + k] + 1, 2, &dc.xRight, &dc.yRight};
        }
        runDcLaneSet(lanes, 2 * n, frames, rates.dcPole);
    }
}

}  // namespace zorvi
