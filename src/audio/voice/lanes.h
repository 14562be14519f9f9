// Pieces shared by the side-by-side forms of the units: several independent
// units of one kind in the lanes of an SSE2 register, each lane doing exactly
// the float32 operations of the scalar form in the same order (SSE2
// arithmetic is the same IEEE float32), so that every lane's results are
// bit-identical to the unit run alone.
//
// Lanes keep their own streams: unit k reads and writes its own buffer. Four
// consecutive samples of four streams move as one 4 x 4 tile: four loads and a
// transpose give one register per sample holding the four units' values, and
// the way back is a transpose and four stores.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "audio/voice/math.h"

namespace zorvi {

inline constexpr int32_t kLaneWidth = 4;

// The small pieces below are meant to vanish into the loops that use them; in
// the largest loops the compiler would otherwise call some of them.
#define ZORVI_LANE_INLINE [[gnu::always_inline]] inline

// rows[r] holds four values of stream r; afterwards rows[j] holds value j of
// the four streams (and the other way round: the transpose is its own
// inverse).
ZORVI_LANE_INLINE void transposeTile(__m128 rows[4]) {
    _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);
}

// Loads values at..at + 3 of each stream as one register per sample.
ZORVI_LANE_INLINE void loadTile(const float* const streams[4], int32_t at, __m128 tile[4]) {
    for (int32_t r = 0; r < 4; ++r) tile[r] = _mm_loadu_ps(streams[r] + at);
    transposeTile(tile);
}

// Stores one register per sample back as four values of each of the first
// `used` streams (the others are not written); tile is left transposed.
ZORVI_LANE_INLINE void storeTile(float* const streams[4], int32_t used, int32_t at, __m128 tile[4]) {
    transposeTile(tile);
    for (int32_t r = 0; r < used; ++r) _mm_storeu_ps(streams[r] + at, tile[r]);
}

// The streams of the lanes of V registers for a recursion that turns each
// input value of its stream into one output value (filters, DC blockers).
// The lanes that carry units come first in each register; the others repeat
// the register's lane 0 or 1 and store nothing. Each register moves its
// values the cheapest way its streams allow: as tiles of four mono streams,
// as two stereo buffers whose sides sit in adjacent lanes, or one value at a
// time.
enum class LaneLayout { gathered, tiled, paired };

template <int32_t V>
struct LaneStreams {
    static constexpr int32_t kLanes = kLaneWidth * V;
    const float* in[kLanes];
    float* out[kLanes];  // nullptr: a lane without a unit
    int32_t stride[kLanes];
    int32_t used[V];  // lanes with a unit, per register
    LaneLayout layout[V];

    // Lane `lane` reads in, in + stride, ... and writes out likewise; the
    // lanes of a register are set in order from its lane 0.
    void set(int32_t lane, const float* source, float* target, int32_t step) {
        in[lane] = source;
        out[lane] = target;
        stride[lane] = step;
        used[lane / kLaneWidth] = lane % kLaneWidth + 1;
    }

    // After set() for every lane with a unit (every register has one).
    void finish() {
        for (int32_t v = 0; v < V; ++v) {
            const int32_t l = kLaneWidth * v;
            for (int32_t k = used[v]; k < kLaneWidth; ++k) {
                const int32_t copy = l + ((k & 1) < used[v] ? (k & 1) : 0);
                in[l + k] = in[copy];
                out[l + k] = nullptr;
                stride[l + k] = stride[copy];
            }
            bool mono = true;
            for (int32_t k = 0; k < kLaneWidth; ++k) mono = mono && stride[l + k] == 1;
            bool pairs = true;
            for (int32_t k = 0; k < kLaneWidth; k += 2) {
                pairs =
                    pairs && stride[l + k] == 2 && stride[l + k + 1] == 2 && in[l + k + 1] == in[l + k] + 1 &&
                    (out[l + k + 1] == nullptr ? out[l + k] == nullptr : out[l + k + 1] == out[l + k] + 1);
            }
            layout[v] = mono ? LaneLayout::tiled : (pairs ? LaneLayout::paired : LaneLayout::gathered);
        }
    }

    int32_t usedIn(int32_t v) const { return used[v]; }

    // Values at..at + 3 of the streams of register v, one register per sample.
    ZORVI_LANE_INLINE void load(int32_t v, int32_t at, __m128 x[4]) const {
        const int32_t l = kLaneWidth * v;
        if (layout[v] == LaneLayout::tiled) {
            loadTile(in + l, at, x);
        } else if (layout[v] == LaneLayout::paired) {
            const __m128 a01 = _mm_loadu_ps(in[l] + 2 * at);
            const __m128 a23 = _mm_loadu_ps(in[l] + 2 * at + 4);
            const __m128 b01 = _mm_loadu_ps(in[l + 2] + 2 * at);
            const __m128 b23 = _mm_loadu_ps(in[l + 2] + 2 * at + 4);
            x[0] = _mm_movelh_ps(a01, b01);
            x[1] = _mm_movehl_ps(b01, a01);
            x[2] = _mm_movelh_ps(a23, b23);
            x[3] = _mm_movehl_ps(b23, a23);
        } else {
            for (int32_t j = 0; j < 4; ++j) x[j] = loadOne(v, at + j);
        }
    }

    ZORVI_LANE_INLINE void store(int32_t v, int32_t at, __m128 y[4]) {
        const int32_t l = kLaneWidth * v;
        if (layout[v] == LaneLayout::tiled) {
            storeTile(out + l, usedIn(v), at, y);
        } else if (layout[v] == LaneLayout::paired) {
            const int32_t lanes = usedIn(v);
            _mm_storeu_ps(out[l] + 2 * at, _mm_movelh_ps(y[0], y[1]));
            _mm_storeu_ps(out[l] + 2 * at + 4, _mm_movelh_ps(y[2], y[3]));
            if (lanes > 2) {
                _mm_storeu_ps(out[l + 2] + 2 * at, _mm_movehl_ps(y[1], y[0]));
                _mm_storeu_ps(out[l + 2] + 2 * at + 4, _mm_movehl_ps(y[3], y[2]));
            }
        } else {
            for (int32_t j = 0; j < 4; ++j) storeOne(v, at + j, y[j]);
        }
    }

    __m128 loadOne(int32_t v, int32_t i) const {
        const int32_t l = kLaneWidth * v;
        return _mm_set_ps(in[l + 3][i * stride[l + 3]], in[l + 2][i * stride[l + 2]],
                          in[l + 1][i * stride[l + 1]], in[l][i * stride[l]]);
    }

    void storeOne(int32_t v, int32_t i, __m128 y) {
        const int32_t l = kLaneWidth * v;
        alignas(16) float values[kLaneWidth];
        _mm_store_ps(values, y);
        for (int32_t k = 0; k < kLaneWidth; ++k) {
            if (out[l + k] != nullptr) out[l + k][i * stride[l + k]] = values[k];
        }
    }
};

// Runs step(v, x) -> y, one sample of register v's recursion, over count
// samples of every register: four samples at a time, the registers' steps
// interleaved so that their independent chains overlap.
//
// The first `chained` registers go in pairs: the odd one of a pair takes as
// its input, sample for sample, what the even one just gave (two units in
// series, lane k of one feeding lane k of the other); both write their
// streams, the second last, so its values are what remain.
template <int32_t V, typename Step>
ZORVI_LANE_INLINE void runLaneSteps(LaneStreams<V>& s, int32_t count, Step&& step, int32_t chained = 0) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128 x[V][4];
        for (int32_t v = 0; v < V; ++v) s.load(v, i, x[v]);
        for (int32_t j = 0; j < 4; ++j) {
            for (int32_t v = 0; v < V; ++v) {
                if (v % 2 == 1 && v < chained) x[v][j] = x[v - 1][j];
                x[v][j] = step(v, x[v][j]);
            }
        }
        for (int32_t v = 0; v < V; ++v) s.store(v, i, x[v]);
    }
    for (; i < count; ++i) {
        __m128 y[V];
        for (int32_t v = 0; v < V; ++v) {
            y[v] = step(v, v % 2 == 1 && v < chained ? y[v - 1] : s.loadOne(v, i));
            s.storeOne(v, i, y[v]);
        }
    }
}

// a where mask is set, else b.
ZORVI_LANE_INLINE __m128 selectLanes(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

ZORVI_LANE_INLINE __m128 negateLanes(__m128 v) {
    return _mm_xor_ps(v, _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN)));
}

// Unsigned 32-bit a < b, as a lane mask (SSE2 compares signed values only, so
// both sides have their top bit flipped first).
ZORVI_LANE_INLINE __m128i lessUnsigned(__m128i a, __m128i b) {
    const __m128i top = _mm_set1_epi32(INT32_MIN);
    return _mm_cmplt_epi32(_mm_xor_si128(a, top), _mm_xor_si128(b, top));
}

// The low 32 bits of a * b in every lane (SSE2 has only the 32 x 32 -> 64 bit
// products of lanes 0 and 2).
ZORVI_LANE_INLINE __m128i multiplyLow(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// phaseFraction in every lane: (u >> 9) / 2^23.
ZORVI_LANE_INLINE __m128 phaseFractionLanes(__m128i u) {
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(u, 9)), _mm_set1_ps(0x1p-23f));
}

// Four float32 values times, or plus, a double, each result rounded once to
// float32: the lane forms of math.h's steps on double operands.
ZORVI_LANE_INLINE __m128 fromDoubles(__m128d low, __m128d high) {
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}
ZORVI_LANE_INLINE __m128 mulDouble(__m128 v, __m128d c) {
    return fromDoubles(_mm_mul_pd(_mm_cvtps_pd(v), c), _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), c));
}
ZORVI_LANE_INLINE __m128 addDouble(__m128d c, __m128 v) {
    return fromDoubles(_mm_add_pd(c, _mm_cvtps_pd(v)), _mm_add_pd(c, _mm_cvtps_pd(_mm_movehl_ps(v, v))));
}

// sinePoly of math.h in every lane, its double coefficients in double lanes.
ZORVI_LANE_INLINE __m128 sinePolyLanes(__m128 y) {
    const __m128 y2 = _mm_mul_ps(y, y);
    const __m128 inner = addDouble(_mm_set1_pd(kSineC2), mulDouble(y2, _mm_set1_pd(kSineC3)));
    const __m128 middle = addDouble(_mm_set1_pd(kSineC1), _mm_mul_ps(y2, inner));
    return _mm_mul_ps(y, _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(y2, middle)));
}

// arctan of math.h in every lane, the same operations and selections.
ZORVI_LANE_INLINE __m128 arctanLanes(__m128 x) {
    const __m128 sign = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN)));
    const __m128 s = _mm_or_ps(_mm_set1_ps(1.0f), sign);
    const __m128 a = _mm_andnot_ps(_mm_castsi128_ps(_mm_set1_epi32(INT32_MIN)), x);
    const __m128i exponent = _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(x), 23), _mm_set1_epi32(0xff));
    const __m128 nearOne = _mm_castsi128_ps(_mm_cmpeq_epi32(exponent, _mm_set1_epi32(127)));
    const __m128 a2 = _mm_mul_ps(a, a);
    const __m128 numerator =
        selectLanes(nearOne, _mm_sub_ps(_mm_set1_ps(-0.431597974f), a2),
                    _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(_mm_set1_ps(0.43157974f), a2)));
    const __m128 denominator = selectLanes(
        nearOne,
        _mm_add_ps(_mm_set1_ps(0.05831938f), _mm_mul_ps(a2, _mm_add_ps(_mm_set1_ps(0.76443945f), a2))),
        _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(a2, _mm_add_ps(_mm_set1_ps(0.76443945f),
                                                                _mm_mul_ps(_mm_set1_ps(0.05831938f), a2)))));
    const __m128 q = _mm_div_ps(_mm_mul_ps(a, numerator), denominator);
    const __m128 nearOneResult = addDouble(_mm_set1_pd(1.5707963267948966), q);
    return _mm_mul_ps(s, selectLanes(nearOne, nearOneResult, q));
}

}  // namespace zorvi
