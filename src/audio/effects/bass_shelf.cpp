#include "audio/effects/bass_shelf.h"

#include <cmath>

#include "audio/voice/lanes.h"
#include "audio/voice/wide_lanes.h"

namespace zorvi {

namespace {

struct History {
    float x1, x2, y1, y2;
};

// Direct-form I over both sides of an interleaved buffer. The two sides are
// independent recursions; one loop lets them overlap.
inline void runSides(const BassShelf& unit, float* samples, int32_t frameCount, History& l, History& r) {
    const float a1 = unit.a1;
    const float a2 = unit.a2;
    const float b0 = unit.b0;
    const float b1 = unit.b1;
    const float b2 = unit.b2;
    float lx1 = l.x1, lx2 = l.x2, ly1 = l.y1, ly2 = l.y2;
    float rx1 = r.x1, rx2 = r.x2, ry1 = r.y1, ry2 = r.y2;
    for (int32_t n = 0; n < frameCount; ++n) {
        const float lx = samples[2 * n] + kAntiDenormal;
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
constexpr int32_t kShelvesPerVector = kLaneWidth / 2;

template <int32_t V>
void runShelfLanes(BassShelf* const* units, float* const* buffers, int32_t unitCount, int32_t frameCount) {
    LaneStreams<V> s{};
    alignas(16) float a1[4 * V] = {}, a2[4 * V] = {}, b0[4 * V] = {}, b1[4 * V] = {}, b2[4 * V] = {};
    alignas(16) float x1[4 * V] = {}, x2[4 * V] = {}, y1[4 * V] = {}, y2[4 * V] = {};
    for (int32_t k = 0; k < unitCount; ++k) {
        const BassShelf& unit = *units[k];
        s.set(2 * k, buffers[k], buffers[k], 2);
        s.set(2 * k + 1, buffers[k] + 1, buffers[k] + 1, 2);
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
    s.finish();
    __m128 vA1[V], vA2[V], vB0[V], vB1[V], vB2[V], vX1[V], vX2[V], vY1[V], vY2[V];
    for (int32_t v = 0; v < V; ++v) {
        vA1[v] = _mm_load_ps(a1 + 4 * v);
        vA2[v] = _mm_load_ps(a2 + 4 * v);
        vB0[v] = _mm_load_ps(b0 + 4 * v);
        vB1[v] = _mm_load_ps(b1 + 4 * v);
        vB2[v] = _mm_load_ps(b2 + 4 * v);
        vX1[v] = _mm_load_ps(x1 + 4 * v);
        vX2[v] = _mm_load_ps(x2 + 4 * v);
        vY1[v] = _mm_load_ps(y1 + 4 * v);
        vY2[v] = _mm_load_ps(y2 + 4 * v);
    }
    const __m128 eps = _mm_set1_ps(kAntiDenormal);
    runLaneSteps(s, frameCount, [&](int32_t v, __m128 in) {
        const __m128 x = _mm_add_ps(in, eps);
        const __m128 first = _mm_sub_ps(_mm_mul_ps(vB1[v], vX1[v]), _mm_mul_ps(vA1[v], vY1[v]));
        const __m128 second = _mm_sub_ps(_mm_mul_ps(vB2[v], vX2[v]), _mm_mul_ps(vA2[v], vY2[v]));
        const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vB0[v], x), first), second);
        vX2[v] = vX1[v];
        vX1[v] = x;
        vY2[v] = vY1[v];
        vY1[v] = y;
        return y;
    });
    for (int32_t v = 0; v < V; ++v) {
        _mm_store_ps(x1 + 4 * v, vX1[v]);
        _mm_store_ps(x2 + 4 * v, vX2[v]);
        _mm_store_ps(y1 + 4 * v, vY1[v]);
        _mm_store_ps(y2 + 4 * v, vY2[v]);
    }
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

#if ZORVI_HAS_WIDE_LANES
// The same in eight-lane registers: four shelves a register, the sides of a
// buffer in adjacent lanes.
constexpr int32_t kWideShelvesPerVector = kWideLaneWidth / 2;

template <int32_t V>
ZORVI_WIDE void runWideShelfLanes(BassShelf* const* units, float* const* buffers, int32_t unitCount,
                                  int32_t frameCount) {
    WidePairedStreams<V> s{};
    alignas(32) float a1[8 * V] = {}, a2[8 * V] = {}, b0[8 * V] = {}, b1[8 * V] = {}, b2[8 * V] = {};
    alignas(32) float x1[8 * V] = {}, x2[8 * V] = {}, y1[8 * V] = {}, y2[8 * V] = {};
    for (int32_t k = 0; k < unitCount; ++k) {
        const BassShelf& unit = *units[k];
        s.set(k, buffers[k]);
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
    s.finish();
    __m256 vA1[V], vA2[V], vB0[V], vB1[V], vB2[V], vX1[V], vX2[V], vY1[V], vY2[V];
    for (int32_t v = 0; v < V; ++v) {
        vA1[v] = _mm256_load_ps(a1 + 8 * v);
        vA2[v] = _mm256_load_ps(a2 + 8 * v);
        vB0[v] = _mm256_load_ps(b0 + 8 * v);
        vB1[v] = _mm256_load_ps(b1 + 8 * v);
        vB2[v] = _mm256_load_ps(b2 + 8 * v);
        vX1[v] = _mm256_load_ps(x1 + 8 * v);
        vX2[v] = _mm256_load_ps(x2 + 8 * v);
        vY1[v] = _mm256_load_ps(y1 + 8 * v);
        vY2[v] = _mm256_load_ps(y2 + 8 * v);
    }
    const __m256 eps = _mm256_set1_ps(kAntiDenormal);
    runWideSteps(s, frameCount, [&](int32_t v, __m256 in) ZORVI_WIDE_LAMBDA {
        const __m256 x = _mm256_add_ps(in, eps);
        const __m256 first = _mm256_sub_ps(_mm256_mul_ps(vB1[v], vX1[v]), _mm256_mul_ps(vA1[v], vY1[v]));
        const __m256 second = _mm256_sub_ps(_mm256_mul_ps(vB2[v], vX2[v]), _mm256_mul_ps(vA2[v], vY2[v]));
        const __m256 y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(vB0[v], x), first), second);
        vX2[v] = vX1[v];
        vX1[v] = x;
        vY2[v] = vY1[v];
        vY1[v] = y;
        return y;
    });
    for (int32_t v = 0; v < V; ++v) {
        _mm256_store_ps(x1 + 8 * v, vX1[v]);
        _mm256_store_ps(x2 + 8 * v, vX2[v]);
        _mm256_store_ps(y1 + 8 * v, vY1[v]);
        _mm256_store_ps(y2 + 8 * v, vY2[v]);
    }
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
#endif

}  // namespace

bool bassShelfBeyondBound(const BassShelf& unit) {
    const float states[] = {unit.leftX1, unit.rightX1, unit.leftX2, unit.rightX2,
                            unit.leftY1, unit.rightY1, unit.leftY2, unit.rightY2};
    return anyBeyondStateBound(states, 8);
}

void clearBassShelfState(BassShelf& unit) {
    unit.leftX1 = unit.rightX1 = unit.leftX2 = unit.rightX2 = 0.0f;
    unit.leftY1 = unit.rightY1 = unit.leftY2 = unit.rightY2 = 0.0f;
}

void setBassShelf(BassShelf& unit, float bassBoost, const RateConstants& rates) {
    unit.enabled = roundToInt(bassBoost);
    if (unit.enabled == 0) {
        return;
    }
    const float a = remember(unit.amplitudeCurve, bassBoost, bassShelfAmplitude);
    const float cs = rates.shelfCos;
    const float k = std::sqrt((a * a + 1.0f) - (a - 1.0f) * (a - 1.0f)) * rates.shelfSin;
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
        if (units[k]->enabled == 0) continue;
        group[size] = units[k];
        groupBuffers[size] = buffers[k];
        if (++size == kMaxGroup) flush();
    }
    flush();
}

}  // namespace zorvi
