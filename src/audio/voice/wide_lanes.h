// Eight-lane forms of the side-by-side recursions (filters, DC blockers) on
// 64-bit x86 outside Windows: the lanes of an AVX2 register, each doing
// exactly the float32 operations of the scalar form in the same order, as the
// four-lane forms of lanes.h do. Chosen at run time; where the processor lacks
// AVX2, or on other builds, the four-lane forms run.
//
// Only the functions marked ZORVI_WIDE are compiled for AVX2. The units' step
// code is written once with GCC's vector operators, which compile to the
// instructions of whatever function they are inlined into; it takes its wide
// values by reference only, so no 256-bit value crosses a call boundary of
// code compiled without AVX.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define ZORVI_HAS_WIDE_LANES 1
#include <immintrin.h>
#else
#define ZORVI_HAS_WIDE_LANES 0
#endif

namespace zorvi {

inline constexpr int32_t kWideLaneWidth = 8;

// Whether the eight-lane forms run: the processor has AVX2 and they are not
// switched off. setWideLanes(false) makes every caller take the four-lane
// forms (the tests run both); setWideLanes(true) has no effect where they are
// not available. Not to be changed while a render runs.
bool wideLanes();
void setWideLanes(bool on);

// GCC's vectors of W float32 values and of W 32-bit integers (for the
// bitwise selections), for the lane code written once for both widths.
template <int32_t W>
struct LaneVectors;
template <>
struct LaneVectors<4> {
    typedef float Values __attribute__((vector_size(16)));
    typedef int32_t Bits __attribute__((vector_size(16)));
};
template <>
struct LaneVectors<8> {
    typedef float Values __attribute__((vector_size(32)));
    typedef int32_t Bits __attribute__((vector_size(32)));
};

#if ZORVI_HAS_WIDE_LANES

#define ZORVI_WIDE [[gnu::target("avx2")]]
#define ZORVI_WIDE_INLINE [[gnu::target("avx2"), gnu::always_inline]] inline
// For the lambdas that step the recursions inside ZORVI_WIDE loops.
#define ZORVI_WIDE_LAMBDA __attribute__((target("avx2"), always_inline))

// rows[r] holds eight values of stream r; afterwards rows[j] holds value j
// of the eight streams (its own inverse).
ZORVI_WIDE_INLINE void transposeWideTile(__m256 rows[8]) {
    const __m256 t0 = _mm256_unpacklo_ps(rows[0], rows[1]);
    const __m256 t1 = _mm256_unpackhi_ps(rows[0], rows[1]);
    const __m256 t2 = _mm256_unpacklo_ps(rows[2], rows[3]);
    const __m256 t3 = _mm256_unpackhi_ps(rows[2], rows[3]);
    const __m256 t4 = _mm256_unpacklo_ps(rows[4], rows[5]);
    const __m256 t5 = _mm256_unpackhi_ps(rows[4], rows[5]);
    const __m256 t6 = _mm256_unpacklo_ps(rows[6], rows[7]);
    const __m256 t7 = _mm256_unpackhi_ps(rows[6], rows[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44);
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44);
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44);
    const __m256 s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44);
    const __m256 s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    rows[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    rows[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    rows[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    rows[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    rows[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    rows[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    rows[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    rows[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// The mono streams (stride 1) of the lanes of V eight-lane registers, as
// LaneStreams of lanes.h: the lanes with a unit come first in each register,
// the others repeat the register's lane 0 and store nothing. Eight samples of
// eight streams move as one 8 x 8 tile.
template <int32_t V>
struct WideStreams {
    static constexpr int32_t kLanes = kWideLaneWidth * V;
    const float* in[kLanes];
    float* out[kLanes];  // nullptr: a lane without a unit
    int32_t used[V];

    void set(int32_t lane, const float* source, float* target) {
        in[lane] = source;
        out[lane] = target;
        used[lane / kWideLaneWidth] = lane % kWideLaneWidth + 1;
    }

    // After set() for every lane with a unit (every register has one).
    void finish() {
        for (int32_t v = 0; v < V; ++v) {
            const int32_t l = kWideLaneWidth * v;
            for (int32_t k = used[v]; k < kWideLaneWidth; ++k) {
                in[l + k] = in[l];
                out[l + k] = nullptr;
            }
        }
    }

    ZORVI_WIDE_INLINE void load(int32_t v, int32_t at, __m256 x[8]) const {
        const int32_t l = kWideLaneWidth * v;
        for (int32_t r = 0; r < 8; ++r) x[r] = _mm256_loadu_ps(in[l + r] + at);
        transposeWideTile(x);
    }

    // Leaves y transposed.
    ZORVI_WIDE_INLINE void store(int32_t v, int32_t at, __m256 y[8]) {
        const int32_t l = kWideLaneWidth * v;
        transposeWideTile(y);
        for (int32_t r = 0; r < used[v]; ++r) _mm256_storeu_ps(out[l + r] + at, y[r]);
    }

    ZORVI_WIDE_INLINE __m256 loadOne(int32_t v, int32_t i) const {
        const float* const* p = in + kWideLaneWidth * v;
        return _mm256_set_ps(p[7][i], p[6][i], p[5][i], p[4][i], p[3][i], p[2][i], p[1][i], p[0][i]);
    }

    ZORVI_WIDE_INLINE void storeOne(int32_t v, int32_t i, __m256 y) {
        const int32_t l = kWideLaneWidth * v;
        alignas(32) float values[kWideLaneWidth];
        _mm256_store_ps(values, y);
        for (int32_t k = 0; k < used[v]; ++k) out[l + k][i] = values[k];
    }
};

// Stereo streams: up to four interleaved stereo buffers per register, the
// two sides of buffer b in lanes 2b and 2b + 1 (left first). Eight frames of
// four buffers move as two 4 x 4 tiles of frames.
template <int32_t V>
struct WidePairedStreams {
    static constexpr int32_t kBuffers = kWideLaneWidth / 2;
    float* buffer[kBuffers * V];
    bool stored[kBuffers * V];
    int32_t used[V];  // buffers per register

    // Buffer `index` (from 0, in order) read and written in place.
    void set(int32_t index, float* stereo) {
        buffer[index] = stereo;
        stored[index] = true;
        used[index / kBuffers] = index % kBuffers + 1;
    }

    void finish() {
        for (int32_t v = 0; v < V; ++v) {
            for (int32_t b = used[v]; b < kBuffers; ++b) {
                buffer[kBuffers * v + b] = buffer[kBuffers * v];
                stored[kBuffers * v + b] = false;
            }
        }
    }

    // rows[b]: four frames of buffer b; afterwards rows[j]: frame j of the
    // four buffers (its own inverse).
    ZORVI_WIDE_INLINE static void transposeFrames(__m256d rows[4]) {
        const __m256d t0 = _mm256_unpacklo_pd(rows[0], rows[1]);
        const __m256d t1 = _mm256_unpackhi_pd(rows[0], rows[1]);
        const __m256d t2 = _mm256_unpacklo_pd(rows[2], rows[3]);
        const __m256d t3 = _mm256_unpackhi_pd(rows[2], rows[3]);
        rows[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
        rows[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
        rows[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
        rows[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    }

    ZORVI_WIDE_INLINE void load(int32_t v, int32_t at, __m256 x[8]) const {
        const float* const* p = buffer + kBuffers * v;
        for (int32_t half = 0; half < 2; ++half) {
            __m256d rows[4];
            for (int32_t b = 0; b < 4; ++b)
                rows[b] = _mm256_castps_pd(_mm256_loadu_ps(p[b] + 2 * at + 8 * half));
            transposeFrames(rows);
            for (int32_t j = 0; j < 4; ++j) x[4 * half + j] = _mm256_castpd_ps(rows[j]);
        }
    }

    ZORVI_WIDE_INLINE void store(int32_t v, int32_t at, __m256 y[8]) {
        float* const* p = buffer + kBuffers * v;
        for (int32_t half = 0; half < 2; ++half) {
            __m256d rows[4];
            for (int32_t j = 0; j < 4; ++j) rows[j] = _mm256_castps_pd(y[4 * half + j]);
            transposeFrames(rows);
            for (int32_t b = 0; b < used[v]; ++b)
                _mm256_storeu_ps(p[b] + 2 * at + 8 * half, _mm256_castpd_ps(rows[b]));
        }
    }

    ZORVI_WIDE_INLINE __m256 loadOne(int32_t v, int32_t i) const {
        const float* const* p = buffer + kBuffers * v;
        return _mm256_set_ps(p[3][2 * i + 1], p[3][2 * i], p[2][2 * i + 1], p[2][2 * i], p[1][2 * i + 1],
                             p[1][2 * i], p[0][2 * i + 1], p[0][2 * i]);
    }

    ZORVI_WIDE_INLINE void storeOne(int32_t v, int32_t i, __m256 y) {
        float* const* p = buffer + kBuffers * v;
        alignas(32) float values[kWideLaneWidth];
        _mm256_store_ps(values, y);
        for (int32_t b = 0; b < used[v]; ++b) {
            p[b][2 * i] = values[2 * b];
            p[b][2 * i + 1] = values[2 * b + 1];
        }
    }
};

// runLaneSteps of lanes.h in eight lanes: step(v, x) -> y over count
// samples of every register, eight at a time, the registers' steps
// interleaved; the first `chained` registers go in pairs, the odd one fed by
// the even one sample for sample.
template <int32_t V, template <int32_t> class Streams, typename Step>
ZORVI_WIDE_INLINE void runWideSteps(Streams<V>& s, int32_t count, Step&& step, int32_t chained = 0) {
    int32_t i = 0;
    for (; i + kWideLaneWidth <= count; i += kWideLaneWidth) {
        __m256 x[V][kWideLaneWidth];
        for (int32_t v = 0; v < V; ++v) s.load(v, i, x[v]);
        for (int32_t j = 0; j < kWideLaneWidth; ++j) {
            for (int32_t v = 0; v < V; ++v) {
                if (v % 2 == 1 && v < chained) x[v][j] = x[v - 1][j];
                x[v][j] = step(v, x[v][j]);
            }
        }
        for (int32_t v = 0; v < V; ++v) s.store(v, i, x[v]);
    }
    for (; i < count; ++i) {
        __m256 y[V];
        for (int32_t v = 0; v < V; ++v) {
            y[v] = step(v, v % 2 == 1 && v < chained ? y[v - 1] : s.loadOne(v, i));
            s.storeOne(v, i, y[v]);
        }
    }
}

// runWideSteps with the tiles' transposes spread among the steps: while the
// registers step through the eight samples of one tile, each sample also
// loads the next tile of one register in eight and stores the last tile of
// one in eight. Done all at once at the tile's edge, the transposes of every
// register come between one sample's steps and the next's, further apart than
// the processor looks ahead, so the long chains (ladders) stalled there.
//
// Besides the first `chained` registers (pairs fed sample for sample), the
// registers from `lagged` up to `laggedEnd` go in pairs too, the odd one fed
// by the even one a sample late: in the loop over the tiles it steps the
// sample its feeder stepped before, so the two chains do not wait on each
// other. Each register still steps its own samples in order. The even one's
// outputs are not stored: they are its partner's inputs only, and the partner
// writes the same place (two filters in series on one buffer).
template <int32_t V, template <int32_t> class Streams, typename Step>
ZORVI_WIDE_INLINE void runWideStepsSpread(Streams<V>& s, int32_t count, Step&& step, int32_t chained = 0,
                                          int32_t lagged = 0, int32_t laggedEnd = 0) {
    const auto fedLate = [&](int32_t v) { return v >= lagged && v < laggedEnd && (v - lagged) % 2 == 1; };
    const auto feedsLate = [&](int32_t v) { return v >= lagged && v < laggedEnd && (v - lagged) % 2 == 0; };
    __m256 tiles[3][V][kWideLaneWidth];
    const int32_t whole = count - count % kWideLaneWidth;
    int32_t cur = 0;
    if (whole > 0) {
        for (int32_t v = 0; v < V; ++v) s.load(v, 0, tiles[0][v]);
    }
    for (int32_t at = 0; at < whole; at += kWideLaneWidth) {
        const int32_t next = cur == 2 ? 0 : cur + 1;
        const int32_t last = cur == 0 ? 2 : cur - 1;
        __m256(*x)[kWideLaneWidth] = tiles[cur];
        __m256(*before)[kWideLaneWidth] = tiles[last];
        for (int32_t j = 0; j < kWideLaneWidth; ++j) {
            for (int32_t v = 0; v < V; ++v) {
                if (fedLate(v)) {
                    if (j > 0) {
                        x[v][j - 1] = step(v, x[v - 1][j - 1]);
                    } else if (at > 0) {
                        before[v][kWideLaneWidth - 1] = step(v, before[v - 1][kWideLaneWidth - 1]);
                    }
                    continue;
                }
                if (v % 2 == 1 && v < chained) x[v][j] = x[v - 1][j];
                x[v][j] = step(v, x[v][j]);
            }
            for (int32_t v = j; v < V; v += kWideLaneWidth) {
                if (at + kWideLaneWidth < whole) s.load(v, at + kWideLaneWidth, tiles[next][v]);
                // A late register's last sample of the tile before is stepped
                // at the first sample of this one, so it is stored a sample on.
                if (at > 0 && !(j == 0 && fedLate(v)) && !feedsLate(v))
                    s.store(v, at - kWideLaneWidth, before[v]);
            }
            if (at > 0 && j == 1) {
                for (int32_t v = 0; v < V; v += kWideLaneWidth) {
                    if (fedLate(v)) s.store(v, at - kWideLaneWidth, before[v]);
                }
            }
        }
        cur = next;
    }
    if (whole > 0) {
        __m256(*before)[kWideLaneWidth] = tiles[cur == 0 ? 2 : cur - 1];
        for (int32_t v = 0; v < V; ++v) {
            if (fedLate(v)) before[v][kWideLaneWidth - 1] = step(v, before[v - 1][kWideLaneWidth - 1]);
        }
        for (int32_t v = 0; v < V; ++v) {
            if (!feedsLate(v)) s.store(v, whole - kWideLaneWidth, before[v]);
        }
    }
    for (int32_t i = whole; i < count; ++i) {
        __m256 y[V];
        for (int32_t v = 0; v < V; ++v) {
            y[v] = step(v, (v % 2 == 1 && v < chained) || fedLate(v) ? y[v - 1] : s.loadOne(v, i));
            if (!feedsLate(v)) s.storeOne(v, i, y[v]);
        }
    }
}

#endif

}  // namespace zorvi
