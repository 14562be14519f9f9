#include "audio/effects/compressor.h"

#include <cmath>
#include <cstring>

#include "audio/effects/compressor_frames.h"
#include "audio/voice/lanes.h"
#include "audio/voice/wide_lanes.h"

namespace zorvi {

namespace {

using namespace compressor_frames;

// The plain single-unit run: the buffer is the compressor's input.
template <int32_t kMode>
void runCompressorAlone(Compressor& unit, float* buffer, int32_t frameCount) {
    runCompressorFrames<kMode>(unit, buffer, frameCount, [](float&, float&) {});
}

using CompressorRun = void (*)(Compressor& unit, float* buffer, int32_t frameCount);
// Indexed by mode AND 3.
constexpr CompressorRun kCompressorRuns[4] = {runCompressorAlone<0>, runCompressorAlone<1>,
                                              runCompressorAlone<2>, runCompressorAlone<3>};

// ---- several compressors side by side ----
//
// The detectors and the gain glides are latency-bound recursions, so
// compressors of different strips run in the lanes of a register, those in a
// peak mode together and those in an RMS mode together: two compressors per
// register, left and right side in adjacent lanes, each lane doing the scalar
// operations in their order. The detector and the gain stage of one frame run
// together (the detector never reads what the gain stage writes). A linked
// detector runs in both lanes of its compressor on the sum of the sides; its
// RMS lanes read and write the same square, which both compute alike.

constexpr int32_t kMaxCompressorVectors = 4;
constexpr int32_t kCompressorsPerVector = kLaneWidth / 2;

// The settings and states of up to kUnits compressors in lanes, left and
// right side of each in adjacent lanes. Lanes without a unit pass their values
// through a spare line of one frame and a spare square.
template <bool kRms, int32_t kUnits>
struct DetectorLaneState {
    static constexpr int32_t kLanes = 2 * kUnits;
    alignas(32) float inputGain[kLanes] = {}, outputGain[kLanes] = {}, ratio[kLanes] = {},
                      attack[kLanes] = {}, release[kLanes] = {}, level[kLanes] = {}, gain[kLanes] = {};
    alignas(32) int32_t linked[kLanes] = {};
    float* line[kUnits] = {};
    int32_t index[kUnits] = {}, lookahead[kUnits] = {};
    // RMS: lane l's square sits at history[l] + rmsIndex x step[l].
    float* history[kLanes] = {};
    int32_t step[kLanes] = {};
    int32_t rmsIndex[kUnits] = {};
    alignas(32) float spare[2 * kUnits] = {};
    float spareSquares[kLanes] = {};

    void gather(Compressor* const* units, int32_t unitCount) {
        for (int32_t k = 0; k < unitCount; ++k) {
            const Compressor& unit = *units[k];
            const bool isLinked = (unit.mode & kCompressorPerSide) == 0;
            for (int32_t side = 0; side < 2; ++side) {
                const int32_t l = 2 * k + side;
                inputGain[l] = unit.inputGain;
                outputGain[l] = unit.outputGain;
                ratio[l] = unit.ratio;
                attack[l] = unit.attack;
                release[l] = unit.release;
                linked[l] = isLinked ? -1 : 0;
                if constexpr (kRms) {
                    level[l] = side == 0 || isLinked ? unit.leftRmsSum : unit.rightRmsSum;
                    history[l] = units[k]->squareHistory + (isLinked ? 0 : side);
                    step[l] = isLinked ? 1 : 2;
                } else {
                    level[l] = side == 0 || isLinked ? unit.leftPeak : unit.rightPeak;
                }
                gain[l] = side == 0 ? unit.leftGain : unit.rightGain;
            }
            line[k] = units[k]->delayLine;
            index[k] = unit.delayIndex;
            lookahead[k] = unit.lookahead;
            rmsIndex[k] = unit.rmsIndex;
        }
        for (int32_t k = unitCount; k < kUnits; ++k) {
            line[k] = spare + 2 * k;
            lookahead[k] = 0;
            for (int32_t l = 2 * k; l < 2 * k + 2; ++l) history[l] = spareSquares + l;
        }
    }

    void store(Compressor* const* units, int32_t unitCount) const {
        for (int32_t k = 0; k < unitCount; ++k) {
            Compressor& unit = *units[k];
            if constexpr (kRms) {
                unit.leftRmsSum = level[2 * k];
                if (linked[2 * k] == 0) unit.rightRmsSum = level[2 * k + 1];
                unit.rmsIndex = rmsIndex[k];
            } else {
                unit.leftPeak = level[2 * k];
                if (linked[2 * k] == 0) unit.rightPeak = level[2 * k + 1];
            }
            unit.leftGain = gain[2 * k];
            unit.rightGain = gain[2 * k + 1];
            unit.delayIndex = index[k];
        }
    }
};

template <bool kRms, int32_t V>
void runDetectorLanes(Compressor* const* units, float* const* buffers, int32_t unitCount,
                      int32_t frameCount) {
    constexpr int32_t kUnits = kCompressorsPerVector * V;
    LaneStreams<V> s{};
    DetectorLaneState<kRms, kUnits> d;
    d.gather(units, unitCount);
    for (int32_t k = 0; k < unitCount; ++k) {
        s.set(2 * k, buffers[k], buffers[k], 2);
        s.set(2 * k + 1, buffers[k] + 1, buffers[k] + 1, 2);
    }
    s.finish();
    __m128 vInput[V], vOutput[V], vRatio[V], vAttack[V], vRelease[V], vLevel[V], vGain[V], vLinked[V];
    for (int32_t v = 0; v < V; ++v) {
        vInput[v] = _mm_load_ps(d.inputGain + 4 * v);
        vOutput[v] = _mm_load_ps(d.outputGain + 4 * v);
        vRatio[v] = _mm_load_ps(d.ratio + 4 * v);
        vAttack[v] = _mm_load_ps(d.attack + 4 * v);
        vRelease[v] = _mm_load_ps(d.release + 4 * v);
        vLevel[v] = _mm_load_ps(d.level + 4 * v);
        vGain[v] = _mm_load_ps(d.gain + 4 * v);
        vLinked[v] = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(d.linked + 4 * v)));
    }
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 decay = _mm_set1_ps(kPeakDecay);
    const __m128 eps = _mm_set1_ps(kAntiDenormal);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 zero = _mm_setzero_ps();
    const __m128 rmsScale = _mm_set1_ps(kRmsScale);
    runLaneSteps(s, frameCount, [&](int32_t v, __m128 x) {
        // Detector: the envelope in units of the threshold.
        const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
        __m128 envelope;
        if constexpr (kRms) {
            const __m128 mid = _mm_add_ps(_mm_mul_ps(_mm_add_ps(x, swapped), half), eps);
            const __m128 square = selectLanes(vLinked[v], _mm_mul_ps(mid, mid), _mm_mul_ps(x, x));
            float* squares[kLaneWidth];
            for (int32_t k = 0; k < kLaneWidth; ++k) {
                const int32_t l = kLaneWidth * v + k;
                squares[k] = d.history[l] + d.rmsIndex[l / 2] * d.step[l];
            }
            const __m128 oldest = _mm_set_ps(*squares[3], *squares[2], *squares[1], *squares[0]);
            alignas(16) float newest[kLaneWidth];
            _mm_store_ps(newest, square);
            for (int32_t k = 0; k < kLaneWidth; ++k) *squares[k] = newest[k];
            for (int32_t u = 2 * v; u < 2 * v + 2; ++u) d.rmsIndex[u] = (d.rmsIndex[u] + 1) & kRmsMask;
            // Linked: sum - oldest + square; per side the offset goes into
            // the sum before the square.
            const __m128 less = _mm_sub_ps(vLevel[v], oldest);
            vLevel[v] =
                selectLanes(vLinked[v], _mm_add_ps(less, square), _mm_add_ps(_mm_add_ps(less, eps), square));
            const __m128 clamped = selectLanes(_mm_cmplt_ps(vLevel[v], zero), zero, vLevel[v]);
            envelope = _mm_mul_ps(_mm_mul_ps(_mm_sqrt_ps(clamped), rmsScale), vInput[v]);
        } else {
            const __m128 mid = _mm_mul_ps(_mm_add_ps(x, swapped), half);
            const __m128 magnitude = _mm_and_ps(selectLanes(vLinked[v], mid, x), absMask);
            const __m128 decayed = _mm_add_ps(_mm_mul_ps(vLevel[v], decay), eps);
            vLevel[v] = _mm_max_ps(magnitude, decayed);
            envelope = _mm_mul_ps(vLevel[v], vInput[v]);
        }
        // Lookahead line: out with the delayed values, in with the new ones.
        float* const a = d.line[2 * v] + 2 * d.index[2 * v];
        float* const b = d.line[2 * v + 1] + 2 * d.index[2 * v + 1];
        const __m128 delayed = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a)),
                                            reinterpret_cast<const __m64*>(b));
        const __m128 scaled = _mm_mul_ps(x, vInput[v]);
        _mm_storel_pi(reinterpret_cast<__m64*>(a), scaled);
        _mm_storeh_pi(reinterpret_cast<__m64*>(b), scaled);
        for (int32_t u = 2 * v; u < 2 * v + 2; ++u) {
            d.index[u] = d.index[u] + 1;
            if (d.index[u] > d.lookahead[u]) d.index[u] = 0;
        }
        // Gain computer and glide.
        const __m128 reduced =
            _mm_div_ps(one, _mm_add_ps(one, _mm_mul_ps(_mm_sub_ps(envelope, one), vRatio[v])));
        const __m128 target = selectLanes(_mm_cmplt_ps(envelope, one), one, reduced);
        const __m128 coefficient = selectLanes(_mm_cmplt_ps(target, vGain[v]), vAttack[v], vRelease[v]);
        vGain[v] = _mm_add_ps(vGain[v], _mm_mul_ps(_mm_sub_ps(target, vGain[v]), coefficient));
        return _mm_mul_ps(_mm_mul_ps(delayed, vOutput[v]), vGain[v]);
    });
    for (int32_t v = 0; v < V; ++v) {
        _mm_store_ps(d.level + 4 * v, vLevel[v]);
        _mm_store_ps(d.gain + 4 * v, vGain[v]);
    }
    d.store(units, unitCount);
}

#if ZORVI_HAS_WIDE_LANES
// runDetectorLanes in eight-lane registers: four compressors a register, the
// same operations lane for lane.
//
// The lookahead lines and the square histories are plain delays: what a
// frame reads was written at least eight frames earlier, except across a
// wrap. So where no unit of the group wraps within eight frames (or has a
// line shorter than that), the eight frames' delayed values and oldest
// squares are read as rows and transposed like the signal, and the new values
// written back the same way after the eight steps. Otherwise, and for the
// last frames, each frame reads and writes them lane by lane.
constexpr int32_t kWideCompressorsPerVector = kWideLaneWidth / 2;

// a where mask is set, else b (every mask here is all ones or all zeros).
ZORVI_WIDE_INLINE __m256 wideSelectLanes(__m256 mask, __m256 a, __m256 b) {
    return _mm256_blendv_ps(b, a, mask);
}

// Eight frames of four stereo rows (rows[b] at p[b], sixteen values each) as
// frame vectors and back, the layout of WidePairedStreams.
ZORVI_WIDE_INLINE void loadPairRows(const float* const p[4], __m256 x[8]) {
    for (int32_t half = 0; half < 2; ++half) {
        __m256d rows[4];
        for (int32_t b = 0; b < 4; ++b) rows[b] = _mm256_castps_pd(_mm256_loadu_ps(p[b] + 8 * half));
        WidePairedStreams<1>::transposeFrames(rows);
        for (int32_t j = 0; j < 4; ++j) x[4 * half + j] = _mm256_castpd_ps(rows[j]);
    }
}

// rows[b] of each half: frames 4 half .. 4 half + 3 of row b.
ZORVI_WIDE_INLINE void pairRows(const __m256 y[8], __m256d rows[2][4]) {
    for (int32_t half = 0; half < 2; ++half) {
        for (int32_t j = 0; j < 4; ++j) rows[half][j] = _mm256_castps_pd(y[4 * half + j]);
        WidePairedStreams<1>::transposeFrames(rows[half]);
    }
}

template <bool kRms, int32_t V>
ZORVI_WIDE void runWideDetectorLanes(Compressor* const* units, float* const* buffers, int32_t unitCount,
                                     int32_t frameCount) {
    constexpr int32_t kUnits = kWideCompressorsPerVector * V;
    WidePairedStreams<V> s{};
    DetectorLaneState<kRms, kUnits> d;
    d.gather(units, unitCount);
    for (int32_t k = 0; k < unitCount; ++k) s.set(k, buffers[k]);
    s.finish();
    __m256 vInput[V], vOutput[V], vRatio[V], vAttack[V], vRelease[V], vLevel[V], vGain[V], vLinked[V];
    for (int32_t v = 0; v < V; ++v) {
        vInput[v] = _mm256_load_ps(d.inputGain + 8 * v);
        vOutput[v] = _mm256_load_ps(d.outputGain + 8 * v);
        vRatio[v] = _mm256_load_ps(d.ratio + 8 * v);
        vAttack[v] = _mm256_load_ps(d.attack + 8 * v);
        vRelease[v] = _mm256_load_ps(d.release + 8 * v);
        vLevel[v] = _mm256_load_ps(d.level + 8 * v);
        vGain[v] = _mm256_load_ps(d.gain + 8 * v);
        vLinked[v] =
            _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(d.linked + 8 * v)));
    }
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 decay = _mm256_set1_ps(kPeakDecay);
    const __m256 eps = _mm256_set1_ps(kAntiDenormal);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 zero = _mm256_setzero_ps();
    const __m256 rmsScale = _mm256_set1_ps(kRmsScale);

    // The square a frame adds to the RMS window.
    const auto squareOf = [&](int32_t v, __m256 x) ZORVI_WIDE_LAMBDA {
        const __m256 swapped = _mm256_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
        const __m256 mid = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(x, swapped), half), eps);
        return wideSelectLanes(vLinked[v], _mm256_mul_ps(mid, mid), _mm256_mul_ps(x, x));
    };
    // One frame of detector and gain stage, given what the frame takes out
    // of the lookahead line and (RMS) the window.
    const auto step = [&](int32_t v, __m256 x, __m256 square, __m256 oldest,
                          __m256 delayed) ZORVI_WIDE_LAMBDA {
        __m256 envelope;
        if constexpr (kRms) {
            // Linked: sum - oldest + square; per side the offset goes
            // into the sum before the square.
            const __m256 less = _mm256_sub_ps(vLevel[v], oldest);
            vLevel[v] = wideSelectLanes(vLinked[v], _mm256_add_ps(less, square),
                                        _mm256_add_ps(_mm256_add_ps(less, eps), square));
            const __m256 clamped =
                wideSelectLanes(_mm256_cmp_ps(vLevel[v], zero, _CMP_LT_OS), zero, vLevel[v]);
            envelope = _mm256_mul_ps(_mm256_mul_ps(_mm256_sqrt_ps(clamped), rmsScale), vInput[v]);
        } else {
            const __m256 swapped = _mm256_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
            const __m256 mid = _mm256_mul_ps(_mm256_add_ps(x, swapped), half);
            const __m256 magnitude = _mm256_and_ps(wideSelectLanes(vLinked[v], mid, x), absMask);
            const __m256 decayed = _mm256_add_ps(_mm256_mul_ps(vLevel[v], decay), eps);
            vLevel[v] = _mm256_max_ps(magnitude, decayed);
            envelope = _mm256_mul_ps(vLevel[v], vInput[v]);
        }
        // Gain computer and glide. Below the threshold in every lane the
        // target is 1 and the division is skipped.
        const __m256 below = _mm256_cmp_ps(envelope, one, _CMP_LT_OS);
        __m256 target = one;
        if (_mm256_movemask_ps(below) != 0xff) {
            const __m256 reduced = _mm256_div_ps(
                one, _mm256_add_ps(one, _mm256_mul_ps(_mm256_sub_ps(envelope, one), vRatio[v])));
            target = wideSelectLanes(below, one, reduced);
        }
        const __m256 coefficient =
            wideSelectLanes(_mm256_cmp_ps(target, vGain[v], _CMP_LT_OS), vAttack[v], vRelease[v]);
        vGain[v] = _mm256_add_ps(vGain[v], _mm256_mul_ps(_mm256_sub_ps(target, vGain[v]), coefficient));
        return _mm256_mul_ps(_mm256_mul_ps(delayed, vOutput[v]), vGain[v]);
    };
    // One frame reading and writing the line and the window lane by lane.
    const auto stepOne = [&](int32_t v, __m256 x) ZORVI_WIDE_LAMBDA {
        __m256 square = zero, oldest = zero;
        if constexpr (kRms) {
            square = squareOf(v, x);
            float* squares[kWideLaneWidth];
            for (int32_t k = 0; k < kWideLaneWidth; ++k) {
                const int32_t l = kWideLaneWidth * v + k;
                squares[k] = d.history[l] + d.rmsIndex[l / 2] * d.step[l];
            }
            oldest = _mm256_set_ps(*squares[7], *squares[6], *squares[5], *squares[4], *squares[3],
                                   *squares[2], *squares[1], *squares[0]);
            alignas(32) float newest[kWideLaneWidth];
            _mm256_store_ps(newest, square);
            for (int32_t k = 0; k < kWideLaneWidth; ++k) *squares[k] = newest[k];
            for (int32_t u = 4 * v; u < 4 * v + 4; ++u) d.rmsIndex[u] = (d.rmsIndex[u] + 1) & kRmsMask;
        }
        // Lookahead line: out with the delayed values, in with the new ones.
        double* pairs[kWideCompressorsPerVector];
        for (int32_t k = 0; k < kWideCompressorsPerVector; ++k) {
            const int32_t u = kWideCompressorsPerVector * v + k;
            pairs[k] = reinterpret_cast<double*>(d.line[u] + 2 * d.index[u]);
        }
        double p0, p1, p2, p3;
        std::memcpy(&p0, pairs[0], 8);
        std::memcpy(&p1, pairs[1], 8);
        std::memcpy(&p2, pairs[2], 8);
        std::memcpy(&p3, pairs[3], 8);
        const __m256 delayed = _mm256_castpd_ps(_mm256_set_pd(p3, p2, p1, p0));
        const __m256 scaled = _mm256_mul_ps(x, vInput[v]);
        alignas(32) double written[kWideCompressorsPerVector];
        _mm256_store_pd(written, _mm256_castps_pd(scaled));
        for (int32_t k = 0; k < kWideCompressorsPerVector; ++k) std::memcpy(pairs[k], written + k, 8);
        for (int32_t u = 4 * v; u < 4 * v + 4; ++u) {
            d.index[u] = d.index[u] + 1;
            if (d.index[u] > d.lookahead[u]) d.index[u] = 0;
        }
        return step(v, x, square, oldest, delayed);
    };

    int32_t i = 0;
    for (; i + kWideLaneWidth <= frameCount; i += kWideLaneWidth) {
        bool rows = true;
        for (int32_t u = 0; u < unitCount; ++u) {
            rows = rows && d.index[u] + kWideLaneWidth - 1 <= d.lookahead[u];
            if constexpr (kRms) rows = rows && d.rmsIndex[u] + kWideLaneWidth <= kRmsWindow;
        }
        __m256 x[V][kWideLaneWidth];
        for (int32_t v = 0; v < V; ++v) s.load(v, i, x[v]);
        if (!rows) {
            for (int32_t j = 0; j < kWideLaneWidth; ++j) {
                for (int32_t v = 0; v < V; ++v) x[v][j] = stepOne(v, x[v][j]);
            }
            for (int32_t v = 0; v < V; ++v) s.store(v, i, x[v]);
            continue;
        }
        // Lanes without a unit read the register's first unit and write
        // nothing.
        const float* lineRows[V][kWideCompressorsPerVector];
        const float* squareRows[V][kWideCompressorsPerVector];
        for (int32_t u = 0; u < kUnits; ++u) {
            const int32_t k = u < unitCount ? u : u - u % kWideCompressorsPerVector;
            lineRows[u / 4][u % 4] = d.line[k] + 2 * d.index[k];
            squareRows[u / 4][u % 4] = units[k]->squareHistory;
        }
        __m256 delayed[V][kWideLaneWidth], oldest[V][kWideLaneWidth], square[V][kWideLaneWidth];
        for (int32_t v = 0; v < V; ++v) loadPairRows(lineRows[v], delayed[v]);
        if constexpr (kRms) {
            for (int32_t v = 0; v < V; ++v) {
                // Per side the window holds pairs; linked, one square for both lanes.
                alignas(32) float window[kWideCompressorsPerVector][2 * kWideLaneWidth];
                const float* p[kWideCompressorsPerVector];
                for (int32_t b = 0; b < kWideCompressorsPerVector; ++b) {
                    const int32_t u = 4 * v + b;
                    const int32_t k = u < unitCount ? u : 4 * v;
                    if (d.linked[2 * k] == 0) {
                        p[b] = squareRows[v][b] + 2 * d.rmsIndex[k];
                    } else {
                        const __m256 h = _mm256_loadu_ps(squareRows[v][b] + d.rmsIndex[k]);
                        const __m256 lo = _mm256_unpacklo_ps(h, h);
                        const __m256 hi = _mm256_unpackhi_ps(h, h);
                        _mm256_store_ps(window[b], _mm256_permute2f128_ps(lo, hi, 0x20));
                        _mm256_store_ps(window[b] + kWideLaneWidth, _mm256_permute2f128_ps(lo, hi, 0x31));
                        p[b] = window[b];
                    }
                }
                loadPairRows(p, oldest[v]);
            }
        }
        for (int32_t j = 0; j < kWideLaneWidth; ++j) {
            for (int32_t v = 0; v < V; ++v) {
                const __m256 in = x[v][j];
                if constexpr (kRms) square[v][j] = squareOf(v, in);
                x[v][j] = step(v, in, kRms ? square[v][j] : zero, kRms ? oldest[v][j] : zero, delayed[v][j]);
                delayed[v][j] = _mm256_mul_ps(in, vInput[v]);  // now what goes into the line
            }
        }
        for (int32_t v = 0; v < V; ++v) {
            s.store(v, i, x[v]);
            __m256d lineOut[2][4];
            pairRows(delayed[v], lineOut);
            __m256d squareOut[2][4];
            if constexpr (kRms) pairRows(square[v], squareOut);
            for (int32_t b = 0; b < kWideCompressorsPerVector && 4 * v + b < unitCount; ++b) {
                const int32_t u = 4 * v + b;
                float* const line = d.line[u] + 2 * d.index[u];
                _mm256_storeu_ps(line, _mm256_castpd_ps(lineOut[0][b]));
                _mm256_storeu_ps(line + kWideLaneWidth, _mm256_castpd_ps(lineOut[1][b]));
                d.index[u] += kWideLaneWidth;
                if (d.index[u] > d.lookahead[u]) d.index[u] = 0;
                if constexpr (kRms) {
                    float* const history = units[u]->squareHistory;
                    const __m256 r0 = _mm256_castpd_ps(squareOut[0][b]);
                    const __m256 r1 = _mm256_castpd_ps(squareOut[1][b]);
                    if (d.linked[2 * u] == 0) {
                        _mm256_storeu_ps(history + 2 * d.rmsIndex[u], r0);
                        _mm256_storeu_ps(history + 2 * d.rmsIndex[u] + kWideLaneWidth, r1);
                    } else {
                        // Both lanes hold the same square: the even ones in order.
                        const __m256 even = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0));
                        _mm256_storeu_ps(history + d.rmsIndex[u],
                                         _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(even),
                                                                                _MM_SHUFFLE(3, 1, 2, 0))));
                    }
                    d.rmsIndex[u] = (d.rmsIndex[u] + kWideLaneWidth) & kRmsMask;
                }
            }
        }
    }
    for (; i < frameCount; ++i) {
        for (int32_t v = 0; v < V; ++v) s.storeOne(v, i, stepOne(v, s.loadOne(v, i)));
    }
    for (int32_t v = 0; v < V; ++v) {
        _mm256_store_ps(d.level + 8 * v, vLevel[v]);
        _mm256_store_ps(d.gain + 8 * v, vGain[v]);
    }
    d.store(units, unitCount);
}
#endif

// One group of compressors of one detector kind.
struct DetectorGroup {
    Compressor* units[kCompressorsPerVector * kMaxCompressorVectors];
    float* buffers[kCompressorsPerVector * kMaxCompressorVectors];
    int32_t size = 0;

    template <bool kRms>
    void flush(int32_t frameCount) {
        if (size == 1) {
            runCompressor(*units[0], buffers[0], frameCount);
#if ZORVI_HAS_WIDE_LANES
        } else if (size >= 2 && wideLanes()) {
            // Two or more compressors take eight lanes (two leave half of
            // them empty, yet run faster than in four).
            static_assert(kCompressorsPerVector * kMaxCompressorVectors <= 2 * kWideCompressorsPerVector);
            if (size > 4) {
                runWideDetectorLanes<kRms, 2>(units, buffers, size, frameCount);
            } else {
                runWideDetectorLanes<kRms, 1>(units, buffers, size, frameCount);
            }
#endif
        } else if (size > 6) {
            runDetectorLanes<kRms, 4>(units, buffers, size, frameCount);
        } else if (size > 4) {
            runDetectorLanes<kRms, 3>(units, buffers, size, frameCount);
        } else if (size > 2) {
            runDetectorLanes<kRms, 2>(units, buffers, size, frameCount);
        } else if (size == 2) {
            runDetectorLanes<kRms, 1>(units, buffers, size, frameCount);
        }
        size = 0;
    }
};

}  // namespace

void initCompressor(Compressor& unit) {
    std::memset(&unit, 0, sizeof unit);
    unit.mode = kCompressorPerSide;
}

bool compressorBeyondBound(const Compressor& unit) {
    const float states[] = {unit.leftGain,  unit.rightGain,  unit.leftPeak,
                            unit.rightPeak, unit.leftRmsSum, unit.rightRmsSum};
    return anyBeyondStateBound(states, 6);
}

void clearCompressorState(Compressor& unit) {
    unit.leftPeak = 0.0f;
    unit.rightPeak = 0.0f;
    unit.leftRmsSum = 0.0f;
    unit.rightRmsSum = 0.0f;
    for (float& square : unit.squareHistory) square = 0.0f;
    for (float& sample : unit.delayLine) sample = 0.0f;
    unit.leftGain = 1.0f;
    unit.rightGain = 1.0f;
}

void setCompressor(Compressor& unit, const float* params) {
    unit.mode = compressorMode(params[kCompDetector], params[kCompPerChannel]);

    if (unit.mode != unit.previousMode) {
        unit.previousMode = unit.mode;
        unit.leftPeak = 0.0f;
        unit.rightPeak = 0.0f;
        unit.leftRmsSum = 0.0f;
        unit.rightRmsSum = 0.0f;
        for (float& square : unit.squareHistory) {
            square = 0.0f;
        }
        unit.leftGain = 1.0f;
        unit.rightGain = 1.0f;
    }

    // Milliseconds at 44.1 kHz, whatever the sample rate.
    unit.lookahead = compressorLookahead(params[kCompLookahead]);

    const float threshold = remember(unit.thresholdCurve, params[kCompThreshold], compressorThreshold);
    unit.inputGain = 1.0f / threshold;
    // Without auto makeup the output undoes the input gain: unity below the
    // threshold. With it the threshold level comes out at 1.0.
    const float makeup = roundToInt(params[kCompAutoMakeup]) == 0 ? threshold : 1.0f;
    unit.outputGain = makeup * remember(unit.outputCurve, params[kCompOutputGain], compressorOutputScale);
    unit.ratio = params[kCompRatio] / 128.0f;
    unit.attack = remember(unit.attackCurve, params[kCompAttack], compressorAttack);
    unit.release = remember(unit.releaseCurve, params[kCompRelease], compressorRelease);
}

void runCompressor(Compressor& unit, float* buffer, int32_t frameCount) {
    if (unit.mode & kCompressorOff) {
        return;
    }
    kCompressorRuns[unit.mode & 3](unit, buffer, frameCount);
}

void runCompressors(Compressor* const* units, float* const* buffers, int32_t unitCount, int32_t frameCount) {
    DetectorGroup peak;
    DetectorGroup rms;
    constexpr int32_t kMaxGroup = kCompressorsPerVector * kMaxCompressorVectors;
    for (int32_t k = 0; k < unitCount; ++k) {
        Compressor& unit = *units[k];
        if (unit.mode & kCompressorOff) continue;
        DetectorGroup& group = (unit.mode & kCompressorRms) ? rms : peak;
        group.units[group.size] = &unit;
        group.buffers[group.size] = buffers[k];
        if (++group.size == kMaxGroup) {
            if (&group == &rms) {
                rms.flush<true>(frameCount);
            } else {
                peak.flush<false>(frameCount);
            }
        }
    }
    peak.flush<false>(frameCount);
    rms.flush<true>(frameCount);
}

}  // namespace zorvi
