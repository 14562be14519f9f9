/*
 * Raises the bass of interleaved stereo buffers in place, one shelf at a time or many side by
 * side. Setting a shelf turns its boost into normalized biquad coefficients, and the run functions
 * then use these with the input and output history kept in the same record. The batched run
 * collects the shelves that are switched on into groups, copies their coefficients and histories
 * into lanes, filters, and writes only the histories back. Scalar and lane code group the
 * arithmetic alike, so a shelf can move between the paths from one block to the next and carry on
 * from the same history.
 */
#include "audio/effects/bass_shelf.h"

#include <cmath>
#include <cstring>

#include "audio/voice/lanes.h"
#include "audio/voice/wide_lanes.h"

namespace zorvi {

namespace {

// One side's past two inputs and outputs while a block runs. The member order matters, because the
// records are filled by position.
struct History {
    float x1, x2, y1, y2;
};

// Direct-form I over both sides of an interleaved buffer. The two sides are
// independent recursions; one loop lets them overlap.
inline void runSides(const BassShelf& unit, float* samples, int32_t frameCount, History& l, History& r) {
    // Coefficients and history are held in locals because samples is a float pointer too: the
    // compiler would otherwise have to allow for each write to the buffer changing them.
    const float a1 = unit.a1;
    const float a2 = unit.a2;
    const float b0 = unit.b0;
    const float b1 = unit.b1;
    const float b2 = unit.b2;
    float lx1 = l.x1, lx2 = l.x2, ly1 = l.y1, ly2 = l.y2;
    float rx1 = r.x1, rx2 = r.x2, ry1 = r.y1, ry2 = r.y2;
    for (int32_t n = 0; n < frameCount; ++n) {
        // The offset keeps the recursion fed when the input is silent, so its tail does not sink
        // into slow denormal numbers. It goes into the history as part of the input.
        const float lx = samples[2 * n] + kAntiDenormal;
        // The parentheses fix the order of rounding. The lane step uses the same grouping, and
        // changing one alone would make the paths differ in their last bits.
        const float ly = b0 * lx + (b1 * lx1 - a1 * ly1) + (b2 * lx2 - a2 * ly2);
        lx2 = lx1;
        lx1 = lx;
        ly2 = ly1;
        ly1 = ly;
        samples[2 * n] = ly;
        const float rx = samples[2 * n + 1] + kAntiDenormal;
        const float ry = b0 * rx + (b1 * rx1 - a1 * ry1) + (b2 * rx2 - a2 * ry2);
        rx2 = rx1;
        rx1 = rx;
        ry2 = ry1;
        ry1 = ry;
        samples[2 * n + 1] = ry;
    }
    l = {lx1, lx2, ly1, ly2};
    r = {rx1, rx2, ry1, ry2};
}

// ---- several shelves side by side ----
//
// Each side's recursion is short but latency-bound, so the shelves of
// different strips share registers: two shelves per register, left and right
// in adjacent lanes, each lane doing the scalar operations in their order.

constexpr int32_t kMaxShelfVectors = 4;
// A shelf needs two lanes, so four registers of four lanes hold a full group of 8 shelves.
constexpr int32_t kShelvesPerVector = kLaneWidth / 2;

// The coefficients and states of up to kLanes / 2 shelves in lanes, the left
// and right side of each in adjacent lanes.
template <int32_t kLanes>
struct ShelfLaneState {
    // Zeroed because a group may leave lanes unfilled: with zero coefficients such a lane yields 0
    // for finite input.
    alignas(32) float a1[kLanes] = {}, a2[kLanes] = {}, b0[kLanes] = {}, b1[kLanes] = {}, b2[kLanes] = {};
    alignas(32) float x1[kLanes] = {}, x2[kLanes] = {}, y1[kLanes] = {}, y2[kLanes] = {};

    // Unit k takes lanes 2k and 2k + 1, both with the same coefficients but their own history.
    // Unit 3, for example, fills lanes 6 and 7, the upper half of the second four-lane register.
    void gather(BassShelf* const* units, int32_t unitCount) {
        for (int32_t k = 0; k < unitCount; ++k) {
            const BassShelf& unit = *units[k];
            for (int32_t side = 0; side < 2; ++side) {
                const int32_t l = 2 * k + side;
                a1[l] = unit.a1;
                a2[l] = unit.a2;
                b0[l] = unit.b0;
                b1[l] = unit.b1;
                b2[l] = unit.b2;
                x1[l] = side == 0 ? unit.leftX1 : unit.rightX1;
                x2[l] = side == 0 ? unit.leftX2 : unit.rightX2;
                y1[l] = side == 0 ? unit.leftY1 : unit.rightY1;
                y2[l] = side == 0 ? unit.leftY2 : unit.rightY2;
            }
        }
    }

    // Undoes the lane layout for the history only, since running never changes coefficients.
    // Unfilled lanes are left out because no unit stands behind them.
    void store(BassShelf* const* units, int32_t unitCount) const {
        for (int32_t k = 0; k < unitCount; ++k) {
            BassShelf& unit = *units[k];
            unit.leftX1 = x1[2 * k];
            unit.rightX1 = x1[2 * k + 1];
            unit.leftX2 = x2[2 * k];
            unit.rightX2 = x2[2 * k + 1];
            unit.leftY1 = y1[2 * k];
            unit.rightY1 = y1[2 * k + 1];
            unit.leftY2 = y2[2 * k];
            unit.rightY2 = y2[2 * k + 1];
        }
    }
};

// The shelf recursion in the W lanes of V registers, written once for both
// widths with GCC's vector operators (the same float32 operations, in order).
template <int32_t V, int32_t W>
struct ShelfLaneSteps {
    using Vec = typename LaneVectors<W>::Values;
    // Indeterminate until start has copied the lanes in, and the new history reaches the units
    // only through finish and then store.
    Vec a1[V], a2[V], b0[V], b1[V], b2[V], x1[V], x2[V], y1[V], y2[V];

    void start(const ShelfLaneState<V * W>& d) {
        std::memcpy(a1, d.a1, sizeof a1);
        std::memcpy(a2, d.a2, sizeof a2);
        std::memcpy(b0, d.b0, sizeof b0);
        std::memcpy(b1, d.b1, sizeof b1);
        std::memcpy(b2, d.b2, sizeof b2);
        std::memcpy(x1, d.x1, sizeof x1);
        std::memcpy(x2, d.x2, sizeof x2);
        std::memcpy(y1, d.y1, sizeof y1);
        std::memcpy(y2, d.y2, sizeof y2);
    }

    // in becomes the output (wide values by reference only: no 256-bit
    // value crosses a call boundary of code compiled without AVX).
    ZORVI_LANE_INLINE void step(int32_t v, Vec& in) {
        const float eps = kAntiDenormal;
        const Vec x = in + eps;
        const Vec y = (b0[v] * x + (b1[v] * x1[v] - a1[v] * y1[v])) + (b2[v] * x2[v] - a2[v] * y2[v]);
        // The older value must be moved on before the newer one is overwritten, or both places
        // would hold the current sample.
        x2[v] = x1[v];
        x1[v] = x;
        y2[v] = y1[v];
        y1[v] = y;
        in = y;
    }

    void finish(ShelfLaneState<V * W>& d) const {
        std::memcpy(d.x1, x1, sizeof x1);
        std::memcpy(d.x2, x2, sizeof x2);
        std::memcpy(d.y1, y1, sizeof y1);
        std::memcpy(d.y2, y2, sizeof y2);
    }
};

// Runs up to 2 * V shelves in V four-lane registers.
template <int32_t V>
void runShelfLanes(BassShelf* const* units, float* const* buffers, int32_t unitCount, int32_t frameCount) {
    LaneStreams<V> s{};
    ShelfLaneState<4 * V> d;
    d.gather(units, unitCount);
    for (int32_t k = 0; k < unitCount; ++k) {
        // Source and destination are the same because the filter works in place. The left side
        // starts at float 0 and the right at float 1, each stepping by 2 through the interleaved
        // frames.
        s.set(2 * k, buffers[k], buffers[k], 2);
        s.set(2 * k + 1, buffers[k] + 1, buffers[k] + 1, 2);
    }
    s.finish();
    ShelfLaneSteps<V, kLaneWidth> shelf;
    shelf.start(d);
    runLaneSteps(s, frameCount, [&](int32_t v, __m128 in) {
        auto y = LaneVectors<kLaneWidth>::Values(in);
        shelf.step(v, y);
        return __m128(y);
    });
    shelf.finish(d);
    d.store(units, unitCount);
}

#if ZORVI_HAS_WIDE_LANES
// The same in eight-lane registers: four shelves a register, the sides of a
// buffer in adjacent lanes.
constexpr int32_t kWideShelvesPerVector = kWideLaneWidth / 2;

// Reached only after wideLanes() has said yes. One stream entry covers both sides of a buffer
// here, where the four-lane version sets one per side.
template <int32_t V>
ZORVI_WIDE void runWideShelfLanes(BassShelf* const* units, float* const* buffers, int32_t unitCount,
                                  int32_t frameCount) {
    WidePairedStreams<V> s{};
    ShelfLaneState<8 * V> d;
    d.gather(units, unitCount);
    for (int32_t k = 0; k < unitCount; ++k) s.set(k, buffers[k]);
    s.finish();
    ShelfLaneSteps<V, kWideLaneWidth> shelf;
    shelf.start(d);
    runWideSteps(s, frameCount, [&](int32_t v, __m256 in) ZORVI_WIDE_LAMBDA {
        auto y = LaneVectors<kWideLaneWidth>::Values(in);
        shelf.step(v, y);
        return __m256(y);
    });
    shelf.finish(d);
    d.store(units, unitCount);
}
#endif

}  // namespace

// Looks at the history alone, as that is what feeds back from block to block.
bool bassShelfBeyondBound(const BassShelf& unit) {
    const float states[] = {unit.leftX1, unit.rightX1, unit.leftX2, unit.rightX2,
                            unit.leftY1, unit.rightY1, unit.leftY2, unit.rightY2};
    return anyBeyondStateBound(states, 8);
}

// Coefficients and the enabled value stay, so a running shelf goes on from silence with the same
// sound.
void clearBassShelfState(BassShelf& unit) {
    unit.leftX1 = unit.rightX1 = unit.leftX2 = unit.rightX2 = 0.0f;
    unit.leftY1 = unit.rightY1 = unit.leftY2 = unit.rightY2 = 0.0f;
}

void setBassShelf(BassShelf& unit, float bassBoost, const RateConstants& rates) {
    unit.enabled = roundToInt(bassBoost);
    // Running skips a shelf that is off, so its history stands still and filtering resumes from it
    // when the boost returns, unless it was cleared meanwhile.
    if (unit.enabled == 0) {
        return;
    }
    const float a = remember(unit.amplitudeCurve, bassBoost, bassShelfAmplitude);
    const float cs = rates.shelfCos;
    // The root's argument equals 2a, the slope 1 case. At bassBoost 128, a is 2 and (4 + 1) - 1 =
    // 4, so k is 2 * shelfSin and the gain at DC is a * a = 4.
    const float k = std::sqrt((a * a + 1.0f) - (a - 1.0f) * (a - 1.0f)) * rates.shelfSin;
    // Each coefficient is divided by a0, which spares the recursion a division per sample.
    const float a0 = (a + 1.0f) + (a - 1.0f) * cs + k;
    unit.a1 = -2.0f * ((a - 1.0f) + (a + 1.0f) * cs) / a0;
    unit.a2 = ((a + 1.0f) + (a - 1.0f) * cs - k) / a0;
    unit.b0 = a * ((a + 1.0f) - (a - 1.0f) * cs + k) / a0;
    unit.b1 = 2.0f * a * ((a - 1.0f) - (a + 1.0f) * cs) / a0;
    unit.b2 = a * ((a + 1.0f) - (a - 1.0f) * cs - k) / a0;
}

void runBassShelf(BassShelf& unit, float* buffer, int32_t frameCount) {
    if (unit.enabled == 0) {
        return;
    }
    History left{unit.leftX1, unit.leftX2, unit.leftY1, unit.leftY2};
    History right{unit.rightX1, unit.rightX2, unit.rightY1, unit.rightY2};
    runSides(unit, buffer, frameCount, left, right);
    unit.leftX1 = left.x1;
    unit.leftX2 = left.x2;
    unit.leftY1 = left.y1;
    unit.leftY2 = left.y2;
    unit.rightX1 = right.x1;
    unit.rightX2 = right.x2;
    unit.rightY1 = right.y1;
    unit.rightY2 = right.y2;
}

// Units must be distinct within a call: a group reads every history before filtering and writes
// them all back afterwards, so a repeated unit would lose one of its results.
void runBassShelves(BassShelf* const* units, float* const* buffers, int32_t unitCount, int32_t frameCount) {
    constexpr int32_t kMaxGroup = kShelvesPerVector * kMaxShelfVectors;
    BassShelf* group[kMaxGroup];
    float* groupBuffers[kMaxGroup];
    int32_t size = 0;
    const auto flush = [&]() {
        if (size == 1) {
            runBassShelf(*group[0], groupBuffers[0], frameCount);
#if ZORVI_HAS_WIDE_LANES
        } else if (size > 1 && wideLanes()) {
            // Two eight-lane registers hold 8 shelves, a whole group, so the wide path needs no
            // third size.
            static_assert(kMaxGroup <= 2 * kWideShelvesPerVector);
            if (size > kWideShelvesPerVector) {
                runWideShelfLanes<2>(group, groupBuffers, size, frameCount);
            } else {
                runWideShelfLanes<1>(group, groupBuffers, size, frameCount);
            }
#endif
        } else if (size > 6) {
            runShelfLanes<4>(group, groupBuffers, size, frameCount);
        } else if (size > 4) {
            runShelfLanes<3>(group, groupBuffers, size, frameCount);
        } else if (size > 2) {
            runShelfLanes<2>(group, groupBuffers, size, frameCount);
        } else if (size == 2) {
            runShelfLanes<1>(group, groupBuffers, size, frameCount);
        }
        size = 0;
    };
    for (int32_t k = 0; k < unitCount; ++k) {
        // Shelves that are off take no lanes, so the group stays packed however they are
        // scattered.
        if (units[k]->enabled == 0) continue;
        group[size] = units[k];
        groupBuffers[size] = buffers[k];
        // Flushing at 8 keeps the arrays from overflowing. With 11 shelves on, 8 run here and 3 in
        // the last flush.
        if (++size == kMaxGroup) flush();
    }
    // Runs the remainder; with an empty group no branch matches and nothing happens.
    flush();
}

}  // namespace zorvi
