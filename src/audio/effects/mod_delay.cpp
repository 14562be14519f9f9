#include "audio/effects/mod_delay.h"

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "audio/voice/wide_lanes.h"

namespace zorvi {

namespace {

// Modulation of one read position for LFO phase p: a triangle of full 32-bit
// range times the depth gives whole samples in the upper word and a 23-bit
// fraction in the lower one. weight is 1 - fraction, formed from a float whose
// mantissa holds the fraction bits.
struct Modulation {
    int32_t samples;
    float weight;
};

inline Modulation modulation(uint32_t p, uint32_t depth) {
    uint32_t t = p << 1;
    if (p & 0x80000000u) {
        t = ~t;
    }
    const uint64_t product = static_cast<uint64_t>(t) * depth;
    const uint32_t lower = static_cast<uint32_t>(product);
    const float onePlusFraction = std::bit_cast<float>(0x3F800000u | (lower >> 9));
    return {static_cast<int32_t>(product >> 32), 2.0f - onePlusFraction};
}

// Frames of both lines from frame `first` on, one at a time. xL/xR come from
// the caller (offset included); the outputs go to the callback. Inline
// template so the insert and send loops compile to straight code.
template <typename Source, typename Sink>
inline void runLines(ModDelay& unit, int32_t first, int32_t frameCount, float dryGain, Source source,
                     Sink sink) {
    float* const left = unit.left;
    float* const right = unit.right;
    const int32_t mask = unit.mask;
    const int32_t leftDelay = unit.leftDelay;
    const int32_t rightDelay = unit.rightDelay;
    const uint32_t phaseStep = unit.phaseStep;
    const uint32_t rightPhaseOffset = unit.rightPhaseOffset;
    const uint32_t depth = static_cast<uint32_t>(unit.depth);
    const float feedbackGain = unit.feedbackGain;
    const float wetGain = unit.wetGain;
    int32_t w = unit.writeIndex;
    uint32_t phase = unit.phase;

    for (int32_t n = first; n < frameCount; ++n) {
        float xL;
        float xR;
        source(n, xL, xR);

        // The right line reads one sample further back than the left one.
        const Modulation mr = modulation(phase + rightPhaseOffset, depth);
        const int32_t dr = rightDelay + mr.samples;
        const float ar = right[(w - dr - 1) & mask];
        const float br = right[(w - dr) & mask];
        const float sr = ar + mr.weight * (br - ar);
        right[w] = xR + sr * feedbackGain;
        const float outR = sr * wetGain + xR * dryGain;

        const Modulation ml = modulation(phase, depth);
        const int32_t dl = leftDelay + ml.samples;
        const float al = left[(w - dl) & mask];
        const float bl = left[(w - dl + 1) & mask];
        const float sl = al + ml.weight * (bl - al);
        left[w] = xL + sl * feedbackGain;
        const float outL = sl * wetGain + xL * dryGain;

        sink(n, outL, outR);
        phase += phaseStep;
        w = (w + 1) & mask;
    }

    unit.writeIndex = w;
    unit.phase = phase;
}

// The modulation of four consecutive phases: whole samples and weights, as
// modulation() gives them one by one.
inline void modulation4(__m128i p, __m128i depth, __m128i& samples, __m128& weight) {
    const __m128i t = _mm_xor_si128(_mm_slli_epi32(p, 1), _mm_srai_epi32(p, 31));
    const __m128i even = _mm_mul_epu32(t, depth);                     // lo0 hi0 lo2 hi2
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(t, 32), depth);  // lo1 hi1 lo3 hi3
    const __m128i a = _mm_unpacklo_epi32(even, odd);                  // lo0 lo1 hi0 hi1
    const __m128i b = _mm_unpackhi_epi32(even, odd);                  // lo2 lo3 hi2 hi3
    const __m128i lower = _mm_unpacklo_epi64(a, b);
    samples = _mm_unpackhi_epi64(a, b);
    const __m128i bits = _mm_or_si128(_mm_set1_epi32(0x3F800000), _mm_srli_epi32(lower, 9));
    weight = _mm_sub_ps(_mm_set1_ps(2.0f), _mm_castsi128_ps(bits));
}

// The samples at at[k] and the ones after them (at[k] + 1, wrapping) of four
// read positions: a pair is one load unless it straddles the wrap.
inline void gatherPairs(const float* memory, int32_t mask, const int32_t* at, __m128& first, __m128& second) {
    __m128 pairs[4];
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t i = at[k];
        if (i != mask) {
            double pair;  // the two floats, whatever their alignment
            std::memcpy(&pair, memory + i, sizeof pair);
            pairs[k] = _mm_castpd_ps(_mm_set_sd(pair));
        } else {
            pairs[k] = _mm_setr_ps(memory[mask], memory[0], 0.0f, 0.0f);
        }
    }
    const __m128 low = _mm_movelh_ps(pairs[0], pairs[1]);
    const __m128 high = _mm_movelh_ps(pairs[2], pairs[3]);
    first = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
    second = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
}

// Four frames of one line written at w..w+3 (wrapping).
inline void storeLine4(float* memory, int32_t w, int32_t mask, __m128 value) {
    if (w + 3 <= mask) {
        _mm_storeu_ps(memory + w, value);
        return;
    }
    float v[4];
    _mm_storeu_ps(v, value);
    for (int32_t k = 0; k < 4; ++k) memory[(w + k) & mask] = v[k];
}

// runLines four frames at a time, then the rest one by one. Each frame does
// the same float32 operations as in runLines; a group of four reads all its
// memory before it writes, which only matters when a read reaches into the
// group's own writes (or wraps round onto them), so such settings take the
// one-by-one loop.
// source4(n, xL, xR) gives frames n..n+3 of each side; sink4 takes them.
template <typename Source4, typename Sink4, typename Source, typename Sink>
inline void runLinesFour(ModDelay& unit, int32_t first, int32_t frameCount, float dryGain, Source4 source4,
                         Sink4 sink4, Source source, Sink sink) {
    int32_t n = first;
    const int32_t reach = unit.depth;  // beyond the base delay
    if (unit.leftDelay >= 5 && unit.rightDelay >= 4 && reach >= 0 && unit.leftDelay + reach <= unit.mask &&
        unit.rightDelay + reach <= unit.mask) {
        float* const left = unit.left;
        float* const right = unit.right;
        const int32_t mask = unit.mask;
        const __m128i maskV = _mm_set1_epi32(mask);
        const __m128i one = _mm_set1_epi32(1);
        const __m128i leftDelay = _mm_set1_epi32(unit.leftDelay);
        const __m128i rightDelay = _mm_set1_epi32(unit.rightDelay);
        const uint32_t phaseStep = unit.phaseStep;
        const __m128i phaseStep4 = _mm_set1_epi32(int32_t(4u * phaseStep));
        const __m128i rightPhaseOffset = _mm_set1_epi32(int32_t(unit.rightPhaseOffset));
        const __m128i depth = _mm_set1_epi32(unit.depth);
        const __m128 feedbackGain = _mm_set1_ps(unit.feedbackGain);
        const __m128 wetGain = _mm_set1_ps(unit.wetGain);
        const __m128 dry = _mm_set1_ps(dryGain);
        int32_t w = unit.writeIndex;
        __m128i phase = _mm_add_epi32(
            _mm_set1_epi32(int32_t(unit.phase)),
            _mm_setr_epi32(0, int32_t(phaseStep), int32_t(2u * phaseStep), int32_t(3u * phaseStep)));
        __m128i at4 = _mm_add_epi32(_mm_set1_epi32(w), _mm_setr_epi32(0, 1, 2, 3));
        for (; n + 4 <= frameCount; n += 4) {
            __m128 xL;
            __m128 xR;
            source4(n, xL, xR);
            int32_t at[4];

            __m128i samples;
            __m128 weight;
            __m128 a;
            __m128 b;
            modulation4(_mm_add_epi32(phase, rightPhaseOffset), depth, samples, weight);
            const __m128i br = _mm_sub_epi32(at4, _mm_add_epi32(rightDelay, samples));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_and_si128(_mm_sub_epi32(br, one), maskV));
            gatherPairs(right, mask, at, a, b);
            const __m128 sr = _mm_add_ps(a, _mm_mul_ps(weight, _mm_sub_ps(b, a)));

            modulation4(phase, depth, samples, weight);
            const __m128i al = _mm_sub_epi32(at4, _mm_add_epi32(leftDelay, samples));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_and_si128(al, maskV));
            gatherPairs(left, mask, at, a, b);
            const __m128 sl = _mm_add_ps(a, _mm_mul_ps(weight, _mm_sub_ps(b, a)));

            storeLine4(right, w, mask, _mm_add_ps(xR, _mm_mul_ps(sr, feedbackGain)));
            storeLine4(left, w, mask, _mm_add_ps(xL, _mm_mul_ps(sl, feedbackGain)));
            sink4(n, _mm_add_ps(_mm_mul_ps(sl, wetGain), _mm_mul_ps(xL, dry)),
                  _mm_add_ps(_mm_mul_ps(sr, wetGain), _mm_mul_ps(xR, dry)));
            phase = _mm_add_epi32(phase, phaseStep4);
            w = (w + 4) & mask;
            at4 = _mm_add_epi32(at4, _mm_set1_epi32(4));
        }
        unit.writeIndex = w;
        unit.phase = uint32_t(_mm_cvtsi128_si32(phase));
    }
    runLines(unit, n, frameCount, dryGain, source, sink);
}

#if ZORVI_HAS_WIDE_LANES
// The same eight frames at a time in eight-lane registers, from frame 0 while
// frames are left for a whole group; returns the frames done. A group reads
// frames up to seven back, so the base delays must be at least 9 (left) and
// 8 (right). Each read pair is one 64-bit load (measured faster here than
// the processor's gather), or two in a group where a pair straddles the wrap.
ZORVI_WIDE_INLINE void modulation8(__m256i p, __m256i depth, __m256i& samples, __m256& weight) {
    const __m256i t = _mm256_xor_si256(_mm256_slli_epi32(p, 1), _mm256_srai_epi32(p, 31));
    const __m256i even = _mm256_mul_epu32(t, depth);                        // lo0 hi0 lo2 hi2 | 4 6
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(t, 32), depth);  // lo1 hi1 lo3 hi3 | 5 7
    const __m256i a = _mm256_unpacklo_epi32(even, odd);                     // lo0 lo1 hi0 hi1 | 4 5
    const __m256i b = _mm256_unpackhi_epi32(even, odd);                     // lo2 lo3 hi2 hi3 | 6 7
    const __m256i lower = _mm256_unpacklo_epi64(a, b);
    samples = _mm256_unpackhi_epi64(a, b);
    const __m256i bits = _mm256_or_si256(_mm256_set1_epi32(0x3F800000), _mm256_srli_epi32(lower, 9));
    weight = _mm256_sub_ps(_mm256_set1_ps(2.0f), _mm256_castsi256_ps(bits));
}

// The samples at at[k] and at[k] + 1 (wrapping) of eight read positions.
ZORVI_WIDE_INLINE void gatherPairs8(const float* memory, int32_t mask, __m256i at, __m256& first,
                                    __m256& second) {
    alignas(32) int32_t i[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(i), at);
    __m256d low;
    __m256d high;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(at, _mm256_set1_epi32(mask))) == 0) {
        // Each pair's two floats as one 64-bit load, whatever their alignment.
        double p[8];
        for (int32_t k = 0; k < 8; ++k) std::memcpy(&p[k], memory + i[k], sizeof p[k]);
        low = _mm256_setr_pd(p[0], p[1], p[2], p[3]);
        high = _mm256_setr_pd(p[4], p[5], p[6], p[7]);
    } else {
        alignas(32) float pairs[16];
        for (int32_t k = 0; k < 8; ++k) {
            pairs[2 * k] = memory[i[k]];
            pairs[2 * k + 1] = memory[(i[k] + 1) & mask];
        }
        low = _mm256_castps_pd(_mm256_load_ps(pairs));
        high = _mm256_castps_pd(_mm256_load_ps(pairs + 8));
    }
    // low: pairs 0..3, high: pairs 4..7.
    const __m256 l = _mm256_castpd_ps(low);
    const __m256 h = _mm256_castpd_ps(high);
    const __m256 f = _mm256_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0));  // 0 1 4 5 | 2 3 6 7
    const __m256 s = _mm256_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1));
    first = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(f), _MM_SHUFFLE(3, 1, 2, 0)));
    second = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(s), _MM_SHUFFLE(3, 1, 2, 0)));
}

ZORVI_WIDE_INLINE void storeLine8(float* memory, int32_t w, int32_t mask, __m256 value) {
    if (w + 7 <= mask) {
        _mm256_storeu_ps(memory + w, value);
        return;
    }
    alignas(32) float v[8];
    _mm256_store_ps(v, value);
    for (int32_t k = 0; k < 8; ++k) memory[(w + k) & mask] = v[k];
}

// source8(n, xL, xR) gives frames n..n+7 of each side; sink8 takes them.
template <typename Source8, typename Sink8>
ZORVI_WIDE_INLINE int32_t runLinesEight(ModDelay& unit, int32_t frameCount, float dryGain, Source8 source8,
                                        Sink8 sink8) {
    int32_t n = 0;
    const int32_t reach = unit.depth;
    if (!(unit.leftDelay >= 9 && unit.rightDelay >= 8 && reach >= 0 && unit.leftDelay + reach <= unit.mask &&
          unit.rightDelay + reach <= unit.mask)) {
        return 0;
    }
    float* const left = unit.left;
    float* const right = unit.right;
    const int32_t mask = unit.mask;
    const __m256i maskV = _mm256_set1_epi32(mask);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i leftDelay = _mm256_set1_epi32(unit.leftDelay);
    const __m256i rightDelay = _mm256_set1_epi32(unit.rightDelay);
    const uint32_t phaseStep = unit.phaseStep;
    const __m256i phaseStep8 = _mm256_set1_epi32(int32_t(8u * phaseStep));
    const __m256i rightPhaseOffset = _mm256_set1_epi32(int32_t(unit.rightPhaseOffset));
    const __m256i depth = _mm256_set1_epi32(unit.depth);
    const __m256 feedbackGain = _mm256_set1_ps(unit.feedbackGain);
    const __m256 wetGain = _mm256_set1_ps(unit.wetGain);
    const __m256 dry = _mm256_set1_ps(dryGain);
    int32_t w = unit.writeIndex;
    __m256i phase = _mm256_add_epi32(
        _mm256_set1_epi32(int32_t(unit.phase)),
        _mm256_mullo_epi32(_mm256_set1_epi32(int32_t(phaseStep)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    __m256i at8 = _mm256_add_epi32(_mm256_set1_epi32(w), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    for (; n + 8 <= frameCount; n += 8) {
        __m256 xL;
        __m256 xR;
        source8(n, xL, xR);
        __m256i samples;
        __m256 weight;
        __m256 a;
        __m256 b;
        modulation8(_mm256_add_epi32(phase, rightPhaseOffset), depth, samples, weight);
        const __m256i br = _mm256_sub_epi32(at8, _mm256_add_epi32(rightDelay, samples));
        gatherPairs8(right, mask, _mm256_and_si256(_mm256_sub_epi32(br, one), maskV), a, b);
        const __m256 sr = _mm256_add_ps(a, _mm256_mul_ps(weight, _mm256_sub_ps(b, a)));

        modulation8(phase, depth, samples, weight);
        const __m256i al = _mm256_sub_epi32(at8, _mm256_add_epi32(leftDelay, samples));
        gatherPairs8(left, mask, _mm256_and_si256(al, maskV), a, b);
        const __m256 sl = _mm256_add_ps(a, _mm256_mul_ps(weight, _mm256_sub_ps(b, a)));

        storeLine8(right, w, mask, _mm256_add_ps(xR, _mm256_mul_ps(sr, feedbackGain)));
        storeLine8(left, w, mask, _mm256_add_ps(xL, _mm256_mul_ps(sl, feedbackGain)));
        sink8(n, _mm256_add_ps(_mm256_mul_ps(sl, wetGain), _mm256_mul_ps(xL, dry)),
              _mm256_add_ps(_mm256_mul_ps(sr, wetGain), _mm256_mul_ps(xR, dry)));
        phase = _mm256_add_epi32(phase, phaseStep8);
        w = (w + 8) & mask;
        at8 = _mm256_add_epi32(at8, _mm256_set1_epi32(8));
    }
    unit.writeIndex = w;
    unit.phase = uint32_t(_mm256_cvtsi256_si32(phase));
    return n;
}

// Eight frames of an interleaved buffer as the two sides and back.
ZORVI_WIDE_INLINE void loadSides8(const float* frames, __m256& xL, __m256& xR) {
    const __m256 a = _mm256_loadu_ps(frames);
    const __m256 b = _mm256_loadu_ps(frames + 8);
    const __m256 l = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));  // 0 1 4 5 | 2 3 6 7
    const __m256 r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    xL = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(l), _MM_SHUFFLE(3, 1, 2, 0)));
    xR = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), _MM_SHUFFLE(3, 1, 2, 0)));
}

ZORVI_WIDE_INLINE void sides8(__m256 outL, __m256 outR, __m256& first, __m256& second) {
    const __m256 lo = _mm256_unpacklo_ps(outL, outR);  // frames 0 1 | 4 5
    const __m256 hi = _mm256_unpackhi_ps(outL, outR);  // frames 2 3 | 6 7
    first = _mm256_permute2f128_ps(lo, hi, 0x20);
    second = _mm256_permute2f128_ps(lo, hi, 0x31);
}

ZORVI_WIDE int32_t runInsertEight(ModDelay& unit, float* buffer, int32_t frameCount) {
    const __m256 offset = _mm256_set1_ps(kAntiDenormal);
    return runLinesEight(
        unit, frameCount, unit.dryGain,
        [buffer, offset](int32_t n, __m256& xL, __m256& xR) ZORVI_WIDE_LAMBDA {
            loadSides8(buffer + 2 * n, xL, xR);
            xL = _mm256_add_ps(xL, offset);
            xR = _mm256_add_ps(xR, offset);
        },
        [buffer](int32_t n, __m256 outL, __m256 outR) ZORVI_WIDE_LAMBDA {
            __m256 first;
            __m256 second;
            sides8(outL, outR, first, second);
            _mm256_storeu_ps(buffer + 2 * n, first);
            _mm256_storeu_ps(buffer + 2 * n + 8, second);
        });
}

ZORVI_WIDE int32_t runSendEight(ModDelay& unit, const float* input, float* output, int32_t frameCount) {
    const __m256 offset = _mm256_set1_ps(kAntiDenormal);
    return runLinesEight(
        unit, frameCount, 0.0f,
        [input, offset](int32_t n, __m256& xL, __m256& xR) ZORVI_WIDE_LAMBDA {
            xL = _mm256_add_ps(_mm256_loadu_ps(input + n), offset);
            xR = xL;
        },
        [output](int32_t n, __m256 outL, __m256 outR) ZORVI_WIDE_LAMBDA {
            __m256 first;
            __m256 second;
            sides8(outL, outR, first, second);
            _mm256_storeu_ps(output + 2 * n, _mm256_add_ps(_mm256_loadu_ps(output + 2 * n), first));
            _mm256_storeu_ps(output + 2 * n + 8, _mm256_add_ps(_mm256_loadu_ps(output + 2 * n + 8), second));
        });
}
#endif

}  // namespace

void setModDelayMemory(ModDelay& unit, float* left, float* right, int32_t length) {
    unit.left = left;
    unit.right = right;
    unit.mask = length - 1;
}

void clearModDelay(ModDelay& unit) {
    unit.writeIndex = 0;
    unit.phase = 0;
    // Off (wet gain 0) until the first setModDelay.
    unit.leftDelay = 0;
    unit.rightDelay = 0;
    unit.phaseStep = 0;
    unit.rightPhaseOffset = 0;
    unit.depth = 0;
    unit.feedbackGain = 0.0f;
    unit.dryGain = 0.0f;
    unit.wetGain = 0.0f;
    for (int32_t i = 0; i <= unit.mask; ++i) {
        unit.left[i] = 0.0f;
        unit.right[i] = 0.0f;
    }
}

void clearModDelayMemory(ModDelay& unit) {
    for (int32_t i = 0; i <= unit.mask; ++i) {
        unit.left[i] = 0.0f;
        unit.right[i] = 0.0f;
    }
}

void setModDelay(ModDelay& unit, const float* params, const RateConstants& rates) {
    unit.wetGain = modDelayGain(params[kDelayMix]);
    unit.dryGain = 1.0f - std::fabs(unit.wetGain);
    unit.feedbackGain = modDelayGain(params[kDelayFeedback]);
    unit.leftDelay = modDelayTime(params[kDelayTimeLeft], unit.mask);
    unit.rightDelay = modDelayTime(params[kDelayTimeRight], unit.mask);
    unit.phaseStep =
        modDelayPhaseStepFromCurve(remember(unit.rateCurve, params[kDelayModRate], modDelayRateCurve), rates);
    unit.depth = modDelayDepth(params[kDelayModDepth]);
    unit.rightPhaseOffset = modDelayPhaseOffset(params[kDelayModPhase]);
}

void runModDelayInsert(ModDelay& unit, float* buffer, int32_t frameCount) {
    if (unit.wetGain == 0.0f) {
        return;
    }
    int32_t first = 0;
#if ZORVI_HAS_WIDE_LANES
    if (wideLanes()) first = runInsertEight(unit, buffer, frameCount);
#endif
    const __m128 offset = _mm_set1_ps(kAntiDenormal);
    runLinesFour(
        unit, first, frameCount, unit.dryGain,
        [buffer, offset](int32_t n, __m128& xL, __m128& xR) {
            const __m128 a = _mm_loadu_ps(buffer + 2 * n);
            const __m128 b = _mm_loadu_ps(buffer + 2 * n + 4);
            xL = _mm_add_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), offset);
            xR = _mm_add_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), offset);
        },
        [buffer](int32_t n, __m128 outL, __m128 outR) {
            _mm_storeu_ps(buffer + 2 * n, _mm_unpacklo_ps(outL, outR));
            _mm_storeu_ps(buffer + 2 * n + 4, _mm_unpackhi_ps(outL, outR));
        },
        [buffer](int32_t n, float& xL, float& xR) {
            xL = buffer[2 * n] + kAntiDenormal;
            xR = buffer[2 * n + 1] + kAntiDenormal;
        },
        [buffer](int32_t n, float outL, float outR) {
            buffer[2 * n] = outL;
            buffer[2 * n + 1] = outR;
        });
}

void runModDelaySend(ModDelay& unit, const float* input, float* output, int32_t frameCount) {
    if (unit.wetGain == 0.0f) {
        return;
    }
    // The send returns only the wet signal: the stored dry gain is ignored.
    int32_t first = 0;
#if ZORVI_HAS_WIDE_LANES
    if (wideLanes()) first = runSendEight(unit, input, output, frameCount);
#endif
    const __m128 offset = _mm_set1_ps(kAntiDenormal);
    runLinesFour(
        unit, first, frameCount, 0.0f,
        [input, offset](int32_t n, __m128& xL, __m128& xR) {
            xL = _mm_add_ps(_mm_loadu_ps(input + n), offset);
            xR = xL;
        },
        [output](int32_t n, __m128 outL, __m128 outR) {
            _mm_storeu_ps(output + 2 * n,
                          _mm_add_ps(_mm_loadu_ps(output + 2 * n), _mm_unpacklo_ps(outL, outR)));
            _mm_storeu_ps(output + 2 * n + 4,
                          _mm_add_ps(_mm_loadu_ps(output + 2 * n + 4), _mm_unpackhi_ps(outL, outR)));
        },
        [input](int32_t n, float& xL, float& xR) {
            xL = input[n] + kAntiDenormal;
            xR = xL;
        },
        [output](int32_t n, float outL, float outR) {
            output[2 * n] += outL;
            output[2 * n + 1] += outR;
        });
}

}  // namespace zorvi
