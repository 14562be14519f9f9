#include "audio/voice/oscillator.h"

#include <emmintrin.h>

#include <atomic>

#include "audio/voice/lanes.h"
#include "audio/voice/wide_lanes.h"

// Where the eight-lane forms run (wide_lanes.h), triSaw groups of five to
// eight oscillators run in the eight lanes of an AVX2 register (the same IEEE
// float32 operations, so the same bits); elsewhere groups hold four.

namespace zorvi {

namespace {

constexpr float kPi = 3.1415927410125732f;
constexpr float kAuxGain = 0.6000000238418579f;
// The smallest nonzero 23-bit fraction. Stands in for a phase step (or a
// breakpoint) too small to show at 23-bit precision, so the box-filter
// divisions stay finite.
constexpr float kMinFraction = 0x1p-23f;

#if ZORVI_HAS_WIDE_LANES
// The sines' eight-lane forms are compiled once more for AVX-512, where a
// double step of eight values fits one register.
#define ZORVI_WIDE_DOUBLES [[gnu::target("avx2,avx512f")]]

bool wideDoublesAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}

// Decided once, before the program's threads start.
const bool kWideDoublesAvailable = wideDoublesAvailable();

typedef double WideDoubles __attribute__((vector_size(64)));

// Eight floats as eight doubles in one 512-bit conversion. Written with the
// builtin, which unlike its intrinsic carries no target of its own, so that
// the polynomial below can be written once without one; it runs only inside
// ZORVI_WIDE_DOUBLES functions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
[[gnu::always_inline]] inline void widenDoubles(const __m256& v, WideDoubles& out) {
    out = __builtin_ia32_cvtps2pd512_mask(v, WideDoubles{}, 0xff, _MM_FROUND_CUR_DIRECTION);
}
#pragma GCC diagnostic pop
#else
const bool kWideDoublesAvailable = false;
#endif
std::atomic<bool> wideDoublesOn{kWideDoublesAvailable};

bool wideDoubleSteps() { return wideLanes() && wideDoublesOn.load(std::memory_order_relaxed); }

// How a waveform's sample meets the buffer.
enum class Combine { add, replace, ring };

template <Combine kMode>
inline void combine(float& out, float v) {
    if constexpr (kMode == Combine::add) {
        out = out + v;
    } else if constexpr (kMode == Combine::replace) {
        out = v;
    } else {
        out = v * out;
    }
}

struct RenderArgs {
    float* buffer;
    const float* auxBus1;
    const float* auxBus2;
    int32_t count;
};

// Situation bits of a box-filtered step: P previous phase below the
// breakpoint, W the step wrapped past the cycle end, C current phase below
// the breakpoint.
inline uint32_t situation(uint32_t phase, uint32_t increment, uint32_t shapePoint) {
    const uint32_t p = (phase - increment) < shapePoint ? 4u : 0u;
    const uint32_t w = phase < increment ? 2u : 0u;
    const uint32_t c = phase < shapePoint ? 1u : 0u;
    return p | w | c;
}

inline float stepFraction(uint32_t increment) {
    const float d = phaseFraction(increment);
    return d > 0.0f ? d : kMinFraction;
}

// Coefficients of the box-filtered waves for one render call.
struct BoxWave {
    uint32_t increment;
    uint32_t shapePoint;
    float g;     // level
    float d;     // phase step as a fraction
    float w;     // breakpoint as a fraction
    float m1;    // triSaw: rising slope
    float m2;    // triSaw: falling slope
    float invD;  // triSaw: 1 / d
    float k;     // pulse: g / d
    float e0;    // pulse: the wrapped step that crossed the whole high part
    float e1;    // pulse: the step that crossed the breakpoint and the cycle end
};

// What both box-averaged waves take from the oscillator.
BoxWave boxWave(const Oscillator& osc) {
    BoxWave b{};
    b.increment = static_cast<uint32_t>(osc.increment);
    b.shapePoint = osc.shapePoint;
    b.g = osc.level;
    b.d = stepFraction(b.increment);
    b.w = phaseFraction(b.shapePoint);
    return b;
}

BoxWave triSawWave(const Oscillator& osc) {
    BoxWave b = boxWave(osc);
    // A breakpoint of 0 never uses the rising slope; one that rounds to 0 at
    // 23 bits gets the steepest finite slope instead of an infinite one.
    b.m1 = b.g / (b.w > 0.0f ? b.w : kMinFraction);
    b.m2 = -b.g / (1.0f - b.w);
    b.invD = 1.0f / b.d;
    return b;
}

// triSaw value for the situation bits, at phase fraction phi (dd = phi - w).
inline float triSawSample(const BoxWave& b, uint32_t situation, float dd) {
    const float g = b.g;
    const float d = b.d;
    const float m1 = b.m1;
    const float m2 = b.m2;
    switch (situation) {
    case 0:  // inside the falling part
    case 6:  // cannot occur
        return g + m2 * (2.0f * dd - d);
    case 1:  // cannot occur
    case 5:  // inside the rising part
        return g + m1 * (2.0f * dd - d);
    case 2:  // wrapped and crossed the whole rising part
        return g - (g + m2 * (1.0f - d) * (2.0f * dd + 1.0f - d)) * b.invD;
    case 3: {  // wrapped into the rising part
        const float e = 1.0f + dd - d;
        return g - (g + m2 * (e * e) - m1 * (dd * dd)) * b.invD;
    }
    case 4: {  // crossed the breakpoint
        const float e = dd - d;
        return g + (m2 * (dd * dd) - m1 * (e * e)) * b.invD;
    }
    default:  // 7: crossed the breakpoint, the falling part and the cycle end
        return g - (g + m1 * (1.0f - d) * (2.0f * dd + 1.0f - d)) * b.invD;
    }
}

// Average of the triangle-to-saw cycle over each phase step.
template <Combine kMode>
void renderTriSaw(Oscillator& osc, const RenderArgs& args) {
    const BoxWave b = triSawWave(osc);
    uint32_t phase = osc.phase;
    float* buffer = args.buffer;
    for (int32_t i = 0; i < args.count; ++i) {
        const float dd = phaseFraction(phase) - b.w;
        combine<kMode>(buffer[i], triSawSample(b, situation(phase, b.increment, b.shapePoint), dd));
        phase += b.increment;
    }
    osc.phase = phase;
}

BoxWave pulseWave(const Oscillator& osc) {
    BoxWave b = boxWave(osc);
    b.k = b.g / b.d;
    b.e0 = 2.0f * b.w * b.k - b.g;
    b.e1 = b.g - 2.0f * (1.0f - b.w) * b.k;
    return b;
}

// Pulse value for the situation bits at phase fraction phi.
inline float pulseSample(const BoxWave& b, uint32_t situation, float phi) {
    switch (situation) {
    case 0:
    case 6: return -b.g;
    case 1:
    case 5: return b.g;
    case 2: return b.e0;
    case 3: return 2.0f * phi * b.k - b.g;
    case 4: return b.g + 2.0f * (b.w - phi) * b.k;
    default: return b.e1;
    }
}

// Average of the pulse cycle (+g below the breakpoint, -g above) over each
// phase step.
template <Combine kMode>
void renderPulse(Oscillator& osc, const RenderArgs& args) {
    const BoxWave b = pulseWave(osc);
    uint32_t phase = osc.phase;
    float* buffer = args.buffer;
    for (int32_t i = 0; i < args.count; ++i) {
        combine<kMode>(buffer[i],
                       pulseSample(b, situation(phase, b.increment, b.shapePoint), phaseFraction(phase)));
        phase += b.increment;
    }
    osc.phase = phase;
}

template <Combine kMode>
void renderSine(Oscillator& osc, const RenderArgs& args) {
    uint32_t phase = osc.phase;
    const uint32_t increment = static_cast<uint32_t>(osc.increment);
    const float g = osc.level;
    float* buffer = args.buffer;
    for (int32_t i = 0; i < args.count; ++i) {
        // Fold the cycle into a triangle so the polynomial only sees
        // -pi/2..pi/2.
        uint32_t u = phase + 0x40000000u;
        if (u >= 0x80000000u) {
            u = ~u;
        }
        const float f = static_cast<float>(static_cast<int32_t>(u >> 8)) * 0x1p-23f;
        const float y = kPi * (1.0f + f) - kThreeHalfPi;
        combine<kMode>(buffer[i], g * sinePoly(y));
        phase += increment;
    }
    osc.phase = phase;
}

// White noise through one state-variable filter pass per sample.
template <Combine kMode>
void renderNoise(Oscillator& osc, const RenderArgs& args) {
    uint32_t seed = osc.noiseSeed;
    float low = osc.noiseLow;
    float band = osc.noiseBand;
    const float f = osc.noiseFreq;
    const float r = osc.noiseDamping;
    const float g = osc.level;
    float* buffer = args.buffer;
    for (int32_t i = 0; i < args.count; ++i) {
        seed = seed * 196314165u + 907633515u;
        const float white = 2.0f * (1.0f + phaseFraction(seed)) - 3.0f;
        low = low + f * band;
        const float high = white - r * band - low;
        band = band + f * high;
        combine<kMode>(buffer[i], g * (r * (high + low) + band));
    }
    osc.noiseSeed = seed;
    osc.noiseLow = low;
    osc.noiseBand = band;
}

// sine() of math.h on four values at once: the same operations in the same
// order in every lane, the folds as masked selects.
inline __m128 sine4(__m128 x) {
    const __m128 twoPi = _mm_set1_ps(kTwoPi);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    // trunc(x / 2 pi): below 2^23 the integer part with the sign kept
    // (-0.5 gives -0); from 2^23 on (and for NaN) the value itself.
    const __m128 q = _mm_div_ps(x, twoPi);
    const __m128 small = _mm_cmplt_ps(_mm_and_ps(q, absMask), _mm_set1_ps(8388608.0f));
    const __m128 whole = _mm_or_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(q)), _mm_andnot_ps(absMask, q));
    const __m128 t = _mm_or_ps(_mm_and_ps(small, whole), _mm_andnot_ps(small, q));
    __m128 r = _mm_sub_ps(x, _mm_mul_ps(twoPi, t));
    const __m128 negative = _mm_cmplt_ps(r, _mm_setzero_ps());
    r = _mm_or_ps(_mm_and_ps(negative, _mm_add_ps(r, twoPi)), _mm_andnot_ps(negative, r));
    const __m128 mirrored = _mm_sub_ps(_mm_set1_ps(static_cast<float>(3.14159265358979323846)), r);
    const __m128 shifted = _mm_sub_ps(r, twoPi);
    const __m128 lowerHalf = _mm_cmple_ps(r, _mm_set1_ps(kThreeHalfPi));
    const __m128 upper = _mm_or_ps(_mm_and_ps(lowerHalf, mirrored), _mm_andnot_ps(lowerHalf, shifted));
    const __m128 firstQuarter = _mm_cmple_ps(r, _mm_set1_ps(kHalfPi));
    const __m128 y = _mm_or_ps(_mm_and_ps(firstQuarter, r), _mm_andnot_ps(firstQuarter, upper));
    return sinePolyLanes(y);
}

#if ZORVI_HAS_WIDE_LANES
// a where mask (a comparison's all-ones or all-zeros lanes) is set, else b:
// one blend.
ZORVI_WIDE_INLINE __m256 wideSelectMask(__m256 mask, __m256 a, __m256 b) {
    return _mm256_blendv_ps(b, a, mask);
}

// sinePolyLanes of lanes.h in eight lanes: the double steps in two registers
// of four doubles.
ZORVI_WIDE_INLINE __m256 wideFromDoubles(__m256d low, __m256d high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
}
ZORVI_WIDE_INLINE __m256 wideMulDouble(__m256 v, __m256d c) {
    return wideFromDoubles(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), c),
                           _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), c));
}
ZORVI_WIDE_INLINE __m256 wideAddDouble(__m256d c, __m256 v) {
    return wideFromDoubles(_mm256_add_pd(c, _mm256_cvtps_pd(_mm256_castps256_ps128(v))),
                           _mm256_add_pd(c, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1))));
}

ZORVI_WIDE_INLINE __m256 wideSinePoly(__m256 y) {
    const __m256 y2 = _mm256_mul_ps(y, y);
    const __m256 inner = wideAddDouble(_mm256_set1_pd(kSineC2), wideMulDouble(y2, _mm256_set1_pd(kSineC3)));
    const __m256 middle = wideAddDouble(_mm256_set1_pd(kSineC1), _mm256_mul_ps(y2, inner));
    return _mm256_mul_ps(y, _mm256_add_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(y2, middle)));
}

// wideSinePoly with each double step in one 512-bit register of eight
// doubles (a third of the conversions and steps), for ZORVI_WIDE_DOUBLES
// functions only. Written with vector operators and given no target of its
// own, it compiles to the instructions of the function it is inlined into.
[[gnu::always_inline]] inline void wideSinePolyDoubles(const __m256& y, __m256& out) {
    const __m256 y2 = y * y;
    WideDoubles a, b, c;
    widenDoubles(y2, a);
    const __m256 product = __builtin_convertvector(a * kSineC3, __m256);
    widenDoubles(product, b);
    const __m256 inner = __builtin_convertvector(kSineC2 + b, __m256);
    widenDoubles(y2 * inner, c);
    const __m256 middle = __builtin_convertvector(kSineC1 + c, __m256);
    out = y * (1.0f + y2 * middle);
}

// The polynomial of the eight-lane sines, kDoubles: the 512-bit form.
template <bool kDoubles>
ZORVI_WIDE_INLINE __m256 wideSine(__m256 y) {
    if constexpr (kDoubles) {
        __m256 s;
        wideSinePolyDoubles(y, s);
        return s;
    } else {
        return wideSinePoly(y);
    }
}

// sine4 in eight lanes.
template <bool kDoubles>
ZORVI_WIDE_INLINE __m256 sine8(__m256 x) {
    const __m256 twoPi = _mm256_set1_ps(kTwoPi);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 q = _mm256_div_ps(x, twoPi);
    const __m256 small = _mm256_cmp_ps(_mm256_and_ps(q, absMask), _mm256_set1_ps(8388608.0f), _CMP_LT_OS);
    const __m256 whole =
        _mm256_or_ps(_mm256_cvtepi32_ps(_mm256_cvttps_epi32(q)), _mm256_andnot_ps(absMask, q));
    const __m256 t = wideSelectMask(small, whole, q);
    __m256 r = _mm256_sub_ps(x, _mm256_mul_ps(twoPi, t));
    const __m256 negative = _mm256_cmp_ps(r, _mm256_setzero_ps(), _CMP_LT_OS);
    r = wideSelectMask(negative, _mm256_add_ps(r, twoPi), r);
    const __m256 mirrored = _mm256_sub_ps(_mm256_set1_ps(static_cast<float>(3.14159265358979323846)), r);
    const __m256 shifted = _mm256_sub_ps(r, twoPi);
    const __m256 lowerHalf = _mm256_cmp_ps(r, _mm256_set1_ps(kThreeHalfPi), _CMP_LE_OS);
    const __m256 upper = wideSelectMask(lowerHalf, mirrored, shifted);
    const __m256 firstQuarter = _mm256_cmp_ps(r, _mm256_set1_ps(kHalfPi), _CMP_LE_OS);
    return wideSine<kDoubles>(wideSelectMask(firstQuarter, r, upper));
}

// renderPhaseMod's samples eight at a time, as many as whole groups of
// eight allow; returns how many, phase advanced past them.
template <Combine kMode, bool kDoubles>
ZORVI_WIDE_INLINE int32_t widePhaseMod(float* buffer, int32_t count, uint32_t& phase, uint32_t increment,
                                       float g) {
    const __m256 vg = _mm256_set1_ps(g);
    const __m256 two = _mm256_set1_ps(2.0f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 twoPi = _mm256_set1_ps(kTwoPi);
    const __m256 fractionUnit = _mm256_set1_ps(0x1p-23f);
    alignas(32) uint32_t first[kWideLaneWidth];
    for (int32_t k = 0; k < kWideLaneWidth; ++k) first[k] = phase + uint32_t(k) * increment;
    __m256i phases = _mm256_load_si256(reinterpret_cast<const __m256i*>(first));
    const __m256i step = _mm256_set1_epi32(static_cast<int32_t>(8u * increment));
    int32_t i = 0;
    for (; i + kWideLaneWidth <= count; i += kWideLaneWidth) {
        const __m256 b = _mm256_loadu_ps(buffer + i);
        const __m256 fraction = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(phases, 9)), fractionUnit);
        const __m256 angle =
            _mm256_mul_ps(twoPi, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(two, b), one), fraction));
        const __m256 v = _mm256_mul_ps(vg, sine8<kDoubles>(angle));
        __m256 result;
        if constexpr (kMode == Combine::add) {
            result = _mm256_add_ps(b, v);
        } else if constexpr (kMode == Combine::replace) {
            result = v;
        } else {
            result = _mm256_mul_ps(v, b);
        }
        _mm256_storeu_ps(buffer + i, result);
        phases = _mm256_add_epi32(phases, step);
    }
    // The phase word wraps, so the steps add up as one product.
    phase += static_cast<uint32_t>(i / kWideLaneWidth) * (8u * increment);
    return i;
}

template <Combine kMode>
ZORVI_WIDE int32_t renderWidePhaseMod(float* buffer, int32_t count, uint32_t& phase, uint32_t increment,
                                      float g) {
    return widePhaseMod<kMode, false>(buffer, count, phase, increment, g);
}

template <Combine kMode>
ZORVI_WIDE_DOUBLES int32_t renderWidePhaseModDoubles(float* buffer, int32_t count, uint32_t& phase,
                                                     uint32_t increment, float g) {
    return widePhaseMod<kMode, true>(buffer, count, phase, increment, g);
}
#endif

// A sine whose phase is pushed by the earlier oscillators' sum. Samples do
// not depend on each other, so four are computed at once (eight where the
// processor has AVX2).
template <Combine kMode>
void renderPhaseMod(Oscillator& osc, const RenderArgs& args) {
    uint32_t phase = osc.phase;
    const uint32_t increment = static_cast<uint32_t>(osc.increment);
    const float g = osc.level;
    float* buffer = args.buffer;
    int32_t i = 0;
#if ZORVI_HAS_WIDE_LANES
    if (args.count >= kWideLaneWidth && wideLanes())
        i = wideDoubleSteps() ? renderWidePhaseModDoubles<kMode>(buffer, args.count, phase, increment, g)
                              : renderWidePhaseMod<kMode>(buffer, args.count, phase, increment, g);
#endif
    if (args.count - i >= 4) {
        const __m128 vg = _mm_set1_ps(g);
        const __m128 two = _mm_set1_ps(2.0f);
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 twoPi = _mm_set1_ps(kTwoPi);
        const __m128 fractionUnit = _mm_set1_ps(0x1p-23f);
        __m128i phases = _mm_set_epi32(static_cast<int32_t>(phase + 3u * increment),
                                       static_cast<int32_t>(phase + 2u * increment),
                                       static_cast<int32_t>(phase + increment), static_cast<int32_t>(phase));
        const __m128i step = _mm_set1_epi32(static_cast<int32_t>(4u * increment));
        for (; i + 4 <= args.count; i += 4) {
            const __m128 b = _mm_loadu_ps(buffer + i);
            const __m128 fraction = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(phases, 9)), fractionUnit);
            const __m128 angle = _mm_mul_ps(twoPi, _mm_add_ps(_mm_add_ps(_mm_mul_ps(two, b), one), fraction));
            const __m128 v = _mm_mul_ps(vg, sine4(angle));
            __m128 result;
            if constexpr (kMode == Combine::add) {
                result = _mm_add_ps(b, v);
            } else if constexpr (kMode == Combine::replace) {
                result = v;
            } else {
                result = _mm_mul_ps(v, b);
            }
            _mm_storeu_ps(buffer + i, result);
            phases = _mm_add_epi32(phases, step);
            phase += 4u * increment;
        }
    }
    for (; i < args.count; ++i) {
        const float b = buffer[i];
        const float v = g * sine(kTwoPi * (2.0f * b + 1.0f + phaseFraction(phase)));
        combine<kMode>(buffer[i], v);
        phase += increment;
    }
    osc.phase = phase;
}

template <Combine kMode>
void renderAux(const Oscillator& osc, const float* bus, const RenderArgs& args) {
    const float g = osc.level;
    float* buffer = args.buffer;
    for (int32_t i = 0; i < args.count; ++i) {
        const float v = (bus[2 * i] + bus[2 * i + 1]) * g * kAuxGain;
        combine<kMode>(buffer[i], v);
    }
}

template <Combine kMode>
void renderAux1(Oscillator& osc, const RenderArgs& args) {
    renderAux<kMode>(osc, args.auxBus1, args);
}

template <Combine kMode>
void renderAux2(Oscillator& osc, const RenderArgs& args) {
    renderAux<kMode>(osc, args.auxBus2, args);
}

void renderOff(Oscillator&, const RenderArgs&) {}

using RenderFunction = void (*)(Oscillator&, const RenderArgs&);

// Indexed by waveform number; the second row multiplies into the buffer.
constexpr RenderFunction kRenderers[2][8] = {
    {
        renderOff,
        renderTriSaw<Combine::add>,
        renderPulse<Combine::add>,
        renderSine<Combine::add>,
        renderNoise<Combine::add>,
        renderPhaseMod<Combine::replace>,
        renderAux1<Combine::replace>,
        renderAux2<Combine::replace>,
    },
    {
        renderOff,
        renderTriSaw<Combine::ring>,
        renderPulse<Combine::ring>,
        renderSine<Combine::ring>,
        renderNoise<Combine::ring>,
        renderPhaseMod<Combine::ring>,
        renderAux1<Combine::ring>,
        renderAux2<Combine::ring>,
    },
};

// ---- several oscillators side by side ----
//
// Oscillators of one waveform in different voices share nothing, so up to
// four run in the lanes of a register; each lane does its oscillator's scalar
// operations in their order. The waveform values of four samples are made as
// one register per sample, turned into four samples per oscillator by a
// transpose, and combined with each oscillator's own buffer.

constexpr int32_t kMaxOscLanes = 8;

struct OscLanes {
    Oscillator* osc[kMaxOscLanes];
    float* buffer[kMaxOscLanes];
    int32_t used;
};

// Lane values of one oscillator field.
template <typename Get>
inline __m128 laneFloats(const OscLanes& lanes, Get get) {
    alignas(16) float v[kLaneWidth] = {};
    for (int32_t l = 0; l < lanes.used; ++l) v[l] = get(*lanes.osc[l]);
    return _mm_load_ps(v);
}

template <typename Get>
inline __m128i laneWords(const OscLanes& lanes, Get get) {
    alignas(16) uint32_t v[kLaneWidth] = {};
    for (int32_t l = 0; l < lanes.used; ++l) v[l] = get(*lanes.osc[l]);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(v));
}

inline void storeWords(const OscLanes& lanes, __m128i words, uint32_t Oscillator::*field) {
    alignas(16) uint32_t v[kLaneWidth];
    _mm_store_si128(reinterpret_cast<__m128i*>(v), words);
    for (int32_t l = 0; l < lanes.used; ++l) lanes.osc[l]->*field = v[l];
}

inline void storeFloats(const OscLanes& lanes, __m128 values, float Oscillator::*field) {
    alignas(16) float v[kLaneWidth];
    _mm_store_ps(v, values);
    for (int32_t l = 0; l < lanes.used; ++l) lanes.osc[l]->*field = v[l];
}

// Drives a wave's next() over count samples and combines each lane's values
// with its buffer: added, or multiplied in for ring modulation.
template <typename Wave>
void runOscLanes(const OscLanes& lanes, Wave& wave, int32_t count) {
    bool ring[kLaneWidth];
    for (int32_t l = 0; l < lanes.used; ++l) ring[l] = (lanes.osc[l]->oscFlags & kOscRingMod) != 0;
    int32_t i = 0;
    for (; i + kLaneWidth <= count; i += kLaneWidth) {
        __m128 v[kLaneWidth];
        for (int32_t j = 0; j < kLaneWidth; ++j) v[j] = wave.next();
        transposeTile(v);
        for (int32_t l = 0; l < lanes.used; ++l) {
            float* out = lanes.buffer[l] + i;
            const __m128 b = _mm_loadu_ps(out);
            _mm_storeu_ps(out, ring[l] ? _mm_mul_ps(v[l], b) : _mm_add_ps(b, v[l]));
        }
    }
    for (; i < count; ++i) {
        alignas(16) float v[kLaneWidth];
        _mm_store_ps(v, wave.next());
        for (int32_t l = 0; l < lanes.used; ++l) {
            float& out = lanes.buffer[l][i];
            out = ring[l] ? v[l] * out : out + v[l];
        }
    }
}

// triSaw and pulse: the steps inside one slope (or level) are one formula in
// every lane; on a step where a lane crossed the breakpoint or the cycle end
// (a few samples per period) every lane also works out the crossing
// formulas, the scalar ones' operations in their order, and each lane takes
// the one for its situation.
template <bool kPulse>
struct BoxLanes {
    BoxWave wave[kLaneWidth];
    // Phases, steps and breakpoints with their top bit flipped, so that
    // signed comparisons order them as unsigned values.
    __m128i phase, increment, biasedIncrement, shapePoint;
    __m128i below;  // C of the previous sample: P of this one
    __m128 g, m1, m2, slopes;
    __m128 d, w, invD;  // triSaw: the crossing formulas' coefficients
    __m128 k, e0, e1;   // pulse: the crossing formulas' coefficients
    // triSaw inside one slope: 2 D - d is, in units of 2^-23, the whole
    // number 2 (phase >> 9) - 2 (shapePoint >> 9) - (increment >> 9): the
    // fractions are multiples of 2^-23, so the float steps lose nothing
    // until the last one, which rounds as the conversion of that number does.
    __m128i offset;
    const OscLanes* lanes;

    void start(const OscLanes& l) {
        lanes = &l;
        for (int32_t k = 0; k < l.used; ++k) wave[k] = kPulse ? pulseWave(*l.osc[k]) : triSawWave(*l.osc[k]);
        const __m128i top = _mm_set1_epi32(INT32_MIN);
        const __m128i plain = laneWords(l, [](const Oscillator& o) { return o.phase; });
        increment = laneWords(l, [](const Oscillator& o) { return static_cast<uint32_t>(o.increment); });
        const __m128i breakpoint = laneWords(l, [](const Oscillator& o) { return o.shapePoint; });
        below = lessUnsigned(_mm_sub_epi32(plain, increment), breakpoint);
        phase = _mm_xor_si128(plain, top);
        biasedIncrement = _mm_xor_si128(increment, top);
        shapePoint = _mm_xor_si128(breakpoint, top);
        g = loadWave(&BoxWave::g);
        m1 = loadWave(&BoxWave::m1);
        m2 = loadWave(&BoxWave::m2);
        slopes = _mm_xor_ps(m1, m2);
        d = loadWave(&BoxWave::d);
        w = loadWave(&BoxWave::w);
        invD = loadWave(&BoxWave::invD);
        k = loadWave(&BoxWave::k);
        e0 = loadWave(&BoxWave::e0);
        e1 = loadWave(&BoxWave::e1);
        // The biased phase shifted arithmetically is (phase >> 9) - 2^22.
        alignas(16) int32_t o[kLaneWidth] = {};
        for (int32_t k = 0; k < l.used; ++k) {
            const int32_t stepUnits = static_cast<int32_t>(wave[k].d * 8388608.0f);
            o[k] = 2 * static_cast<int32_t>(wave[k].shapePoint >> 9) + stepUnits - 8388608;
        }
        offset = _mm_load_si128(reinterpret_cast<const __m128i*>(o));
    }

    __m128 loadWave(float BoxWave::*field) const {
        alignas(16) float v[kLaneWidth] = {};
        for (int32_t k = 0; k < lanes->used; ++k) v[k] = wave[k].*field;
        return _mm_load_ps(v);
    }

    ZORVI_LANE_INLINE __m128 next() {
        const __m128i p = below;
        const __m128i wrapped = _mm_cmplt_epi32(phase, biasedIncrement);
        const __m128i c = _mm_cmplt_epi32(phase, shapePoint);
        below = c;
        __m128 v;
        if constexpr (kPulse) {
            v = _mm_xor_ps(g,
                           _mm_andnot_ps(_mm_castsi128_ps(c), _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN))));
        } else {
            const __m128i units = _mm_srai_epi32(phase, 9);
            const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(_mm_add_epi32(units, units), offset)),
                                        _mm_set1_ps(0x1p-23f));
            const __m128 m = _mm_xor_ps(m2, _mm_and_ps(_mm_castsi128_ps(c), slopes));
            v = _mm_add_ps(g, _mm_mul_ps(m, t));
        }
        // Situations 2, 3, 4 and 7: W set, unless P is set and C clear; or
        // P set and C clear without W.
        const __m128i crossing = _mm_xor_si128(wrapped, _mm_andnot_si128(c, p));
        const int32_t crossed = _mm_movemask_ps(_mm_castsi128_ps(crossing)) & ((1 << lanes->used) - 1);
        if (crossed != 0) {
            if constexpr (kPulse) {
                v = crossPulse(v, p, wrapped, c);
            } else {
                v = crossTriSaw(v, p, wrapped, c);
            }
        }
        phase = _mm_add_epi32(phase, increment);
        return v;
    }

    // triSaw steps that crossed the breakpoint or the cycle end: the
    // formulas of situations 2, 3, 4 and 7 in every lane, each the scalar
    // formula's operations in their order, and each lane takes its own.
    ZORVI_LANE_INLINE __m128 crossTriSaw(__m128 v, __m128i p, __m128i wrapped, __m128i c) const {
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 dd = _mm_sub_ps(phaseFractionLanes(_mm_xor_si128(phase, _mm_set1_epi32(INT32_MIN))), w);
        const __m128 dd2 = _mm_mul_ps(dd, dd);
        // 3: wrapped into the rising part.
        const __m128 e3 = _mm_sub_ps(_mm_add_ps(one, dd), d);
        const __m128 v3 = _mm_sub_ps(
            g, _mm_mul_ps(_mm_sub_ps(_mm_add_ps(g, _mm_mul_ps(m2, _mm_mul_ps(e3, e3))), _mm_mul_ps(m1, dd2)),
                          invD));
        // 4: crossed the breakpoint.
        const __m128 e4 = _mm_sub_ps(dd, d);
        const __m128 v4 = _mm_add_ps(
            g, _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(m2, dd2), _mm_mul_ps(m1, _mm_mul_ps(e4, e4))), invD));
        // 2 and 7: wrapped across the whole rising (C clear: slope m2) or
        // falling part (C set: slope m1).
        const __m128 cf = _mm_castsi128_ps(c);
        const __m128 whole = selectLanes(cf, m1, m2);
        const __m128 v27 = _mm_sub_ps(
            g, _mm_mul_ps(_mm_add_ps(g, _mm_mul_ps(_mm_mul_ps(whole, _mm_sub_ps(one, d)),
                                                   _mm_sub_ps(_mm_add_ps(_mm_add_ps(dd, dd), one), d))),
                          invD));
        // A crossing lane without W is situation 4; with W, C set and P
        // clear it is 3, otherwise 2 or 7.
        const __m128 wf = _mm_castsi128_ps(wrapped);
        const __m128 crossing = _mm_castsi128_ps(_mm_xor_si128(wrapped, _mm_andnot_si128(c, p)));
        const __m128 rising = _mm_castsi128_ps(_mm_andnot_si128(p, c));
        const __m128 across = selectLanes(wf, selectLanes(rising, v3, v27), v4);
        return selectLanes(crossing, across, v);
    }

    // Pulse steps that crossed the breakpoint or the cycle end: the
    // formulas of situations 2, 3, 4 and 7 in every lane, as crossTriSaw.
    ZORVI_LANE_INLINE __m128 crossPulse(__m128 v, __m128i p, __m128i wrapped, __m128i c) const {
        const __m128 two = _mm_set1_ps(2.0f);
        const __m128 phi = phaseFractionLanes(_mm_xor_si128(phase, _mm_set1_epi32(INT32_MIN)));
        const __m128 v3 = _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(two, phi), k), g);
        const __m128 v4 = _mm_add_ps(g, _mm_mul_ps(_mm_mul_ps(two, _mm_sub_ps(w, phi)), k));
        // With W: 3 (C set, P clear), 7 (C and P set) or 2 (neither);
        // without W it is 4.
        const __m128 wrap = selectLanes(_mm_castsi128_ps(c), selectLanes(_mm_castsi128_ps(p), e1, v3), e0);
        const __m128 across = selectLanes(_mm_castsi128_ps(wrapped), wrap, v4);
        const __m128 crossing = _mm_castsi128_ps(_mm_xor_si128(wrapped, _mm_andnot_si128(c, p)));
        return selectLanes(crossing, across, v);
    }

    void finish() { storeWords(*lanes, _mm_xor_si128(phase, _mm_set1_epi32(INT32_MIN)), &Oscillator::phase); }
};

struct SineLanes {
    __m128i phase, increment;
    __m128 g;
    const OscLanes* lanes;

    void start(const OscLanes& l) {
        lanes = &l;
        phase = laneWords(l, [](const Oscillator& o) { return o.phase; });
        increment = laneWords(l, [](const Oscillator& o) { return static_cast<uint32_t>(o.increment); });
        g = laneFloats(l, [](const Oscillator& o) { return o.level; });
    }

    ZORVI_LANE_INLINE __m128 next() {
        __m128i u = _mm_add_epi32(phase, _mm_set1_epi32(0x40000000));
        u = _mm_xor_si128(u, _mm_srai_epi32(u, 31));  // u >= 2^31: its complement
        const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(u, 8)), _mm_set1_ps(0x1p-23f));
        const __m128 y = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(kPi), _mm_add_ps(_mm_set1_ps(1.0f), f)),
                                    _mm_set1_ps(kThreeHalfPi));
        phase = _mm_add_epi32(phase, increment);
        return _mm_mul_ps(g, sinePolyLanes(y));
    }

    void finish() { storeWords(*lanes, phase, &Oscillator::phase); }
};

struct NoiseLanes {
    __m128i seed;
    __m128 low, band, f, r, g;
    const OscLanes* lanes;

    void start(const OscLanes& l) {
        lanes = &l;
        seed = laneWords(l, [](const Oscillator& o) { return o.noiseSeed; });
        low = laneFloats(l, [](const Oscillator& o) { return o.noiseLow; });
        band = laneFloats(l, [](const Oscillator& o) { return o.noiseBand; });
        f = laneFloats(l, [](const Oscillator& o) { return o.noiseFreq; });
        r = laneFloats(l, [](const Oscillator& o) { return o.noiseDamping; });
        g = laneFloats(l, [](const Oscillator& o) { return o.level; });
    }

    ZORVI_LANE_INLINE __m128 next() {
        seed = _mm_add_epi32(multiplyLow(seed, _mm_set1_epi32(196314165)), _mm_set1_epi32(907633515));
        const __m128 white =
            _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), _mm_add_ps(_mm_set1_ps(1.0f), phaseFractionLanes(seed))),
                       _mm_set1_ps(3.0f));
        low = _mm_add_ps(low, _mm_mul_ps(f, band));
        const __m128 high = _mm_sub_ps(_mm_sub_ps(white, _mm_mul_ps(r, band)), low);
        band = _mm_add_ps(band, _mm_mul_ps(f, high));
        return _mm_mul_ps(g, _mm_add_ps(_mm_mul_ps(r, _mm_add_ps(high, low)), band));
    }

    void finish() {
        storeWords(*lanes, seed, &Oscillator::noiseSeed);
        storeFloats(*lanes, low, &Oscillator::noiseLow);
        storeFloats(*lanes, band, &Oscillator::noiseBand);
    }
};

template <typename Wave>
void runWaveLanes(const OscLanes& lanes, int32_t count) {
    Wave wave;
    wave.start(lanes);
    runOscLanes(lanes, wave, count);
    wave.finish();
}

using OscLanesRun = void (*)(const OscLanes&, int32_t);

// The waveforms with a lane form, by waveform number.
constexpr OscLanesRun kLaneRuns[8] = {
    nullptr,
    runWaveLanes<BoxLanes<false>>,
    runWaveLanes<BoxLanes<true>>,
    runWaveLanes<SineLanes>,
    runWaveLanes<NoiseLanes>,
    nullptr,
    nullptr,
    nullptr,
};

#if ZORVI_HAS_WIDE_LANES
// ---- triSaw in eight lanes (AVX2) ----
//
// BoxLanes<false> with eight oscillators: the same operations, lane for lane,
// on 256-bit registers; the four samples made at a time become two 4 x 4
// tiles, lanes 0..3 and 4..7.

struct WideTriSaw {
    BoxWave wave[kMaxOscLanes];
    __m256i phase, increment, biasedIncrement, shapePoint, below, offset;
    __m256 g, m1, m2, slopes, d, w, invD;
    int32_t usedMask;
};

ZORVI_WIDE inline __m256 wideSelect(__m256 mask, __m256 a, __m256 b) { return _mm256_blendv_ps(b, a, mask); }

ZORVI_WIDE inline __m256 wideFraction(__m256i u) {
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(u, 9)), _mm256_set1_ps(0x1p-23f));
}

// The crossing formulas of crossTriSaw in eight lanes.
ZORVI_WIDE inline __m256 wideCrossing(const WideTriSaw& t, __m256 v, __m256i p, __m256i wrapped, __m256i c) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 dd =
        _mm256_sub_ps(wideFraction(_mm256_xor_si256(t.phase, _mm256_set1_epi32(INT32_MIN))), t.w);
    const __m256 dd2 = _mm256_mul_ps(dd, dd);
    const __m256 e3 = _mm256_sub_ps(_mm256_add_ps(one, dd), t.d);
    const __m256 v3 = _mm256_sub_ps(
        t.g, _mm256_mul_ps(_mm256_sub_ps(_mm256_add_ps(t.g, _mm256_mul_ps(t.m2, _mm256_mul_ps(e3, e3))),
                                         _mm256_mul_ps(t.m1, dd2)),
                           t.invD));
    const __m256 e4 = _mm256_sub_ps(dd, t.d);
    const __m256 v4 = _mm256_add_ps(
        t.g,
        _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(t.m2, dd2), _mm256_mul_ps(t.m1, _mm256_mul_ps(e4, e4))),
                      t.invD));
    const __m256 whole = wideSelect(_mm256_castsi256_ps(c), t.m1, t.m2);
    const __m256 v27 = _mm256_sub_ps(
        t.g,
        _mm256_mul_ps(
            _mm256_add_ps(t.g, _mm256_mul_ps(_mm256_mul_ps(whole, _mm256_sub_ps(one, t.d)),
                                             _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(dd, dd), one), t.d))),
            t.invD));
    const __m256 crossing = _mm256_castsi256_ps(_mm256_xor_si256(wrapped, _mm256_andnot_si256(c, p)));
    const __m256 rising = _mm256_castsi256_ps(_mm256_andnot_si256(p, c));
    const __m256 across = wideSelect(_mm256_castsi256_ps(wrapped), wideSelect(rising, v3, v27), v4);
    return wideSelect(crossing, across, v);
}

ZORVI_WIDE inline __m256 wideNext(WideTriSaw& t) {
    const __m256i p = t.below;
    const __m256i wrapped = _mm256_cmpgt_epi32(t.biasedIncrement, t.phase);
    const __m256i c = _mm256_cmpgt_epi32(t.shapePoint, t.phase);
    t.below = c;
    const __m256i units = _mm256_srai_epi32(t.phase, 9);
    const __m256 x =
        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_add_epi32(units, units), t.offset)),
                      _mm256_set1_ps(0x1p-23f));
    const __m256 m = _mm256_xor_ps(t.m2, _mm256_and_ps(_mm256_castsi256_ps(c), t.slopes));
    __m256 v = _mm256_add_ps(t.g, _mm256_mul_ps(m, x));
    const __m256i crossing = _mm256_xor_si256(wrapped, _mm256_andnot_si256(c, p));
    if ((_mm256_movemask_ps(_mm256_castsi256_ps(crossing)) & t.usedMask) != 0)
        v = wideCrossing(t, v, p, wrapped, c);
    t.phase = _mm256_add_epi32(t.phase, t.increment);
    return v;
}

// runOscLanes for a wide wave: eight samples at a time as one 8 x 8 tile,
// then four as two 4 x 4 tiles.
// v[j]: the lanes' values of sample i + j; combined with the buffers from
// sample i on, eight samples each.
ZORVI_WIDE_INLINE void combineWideTile(const OscLanes& lanes, const bool* ring, __m256 v[kWideLaneWidth],
                                       int32_t i) {
    transposeWideTile(v);
    for (int32_t l = 0; l < lanes.used; ++l) {
        float* out = lanes.buffer[l] + i;
        const __m256 b = _mm256_loadu_ps(out);
        _mm256_storeu_ps(out, ring[l] ? _mm256_mul_ps(v[l], b) : _mm256_add_ps(b, v[l]));
    }
}

template <typename Wave>
ZORVI_WIDE_INLINE void runWideOscLanes(const OscLanes& lanes, Wave& wave, int32_t count, int32_t start = 0) {
    bool ring[kMaxOscLanes];
    for (int32_t l = 0; l < lanes.used; ++l) ring[l] = (lanes.osc[l]->oscFlags & kOscRingMod) != 0;
    int32_t i = start;
    for (; i + kWideLaneWidth <= count; i += kWideLaneWidth) {
        __m256 v[kWideLaneWidth];
        for (int32_t j = 0; j < kWideLaneWidth; ++j) v[j] = wave.next();
        combineWideTile(lanes, ring, v, i);
    }
    for (; i + kLaneWidth <= count; i += kLaneWidth) {
        __m128 low[kLaneWidth], high[kLaneWidth];
        for (int32_t j = 0; j < kLaneWidth; ++j) {
            const __m256 v = wave.next();
            low[j] = _mm256_castps256_ps128(v);
            high[j] = _mm256_extractf128_ps(v, 1);
        }
        _MM_TRANSPOSE4_PS(low[0], low[1], low[2], low[3]);
        _MM_TRANSPOSE4_PS(high[0], high[1], high[2], high[3]);
        for (int32_t l = 0; l < lanes.used; ++l) {
            float* out = lanes.buffer[l] + i;
            const __m128 v = l < kLaneWidth ? low[l] : high[l - kLaneWidth];
            const __m128 b = _mm_loadu_ps(out);
            _mm_storeu_ps(out, ring[l] ? _mm_mul_ps(v, b) : _mm_add_ps(b, v));
        }
    }
    for (; i < count; ++i) {
        alignas(32) float v[kMaxOscLanes];
        _mm256_store_ps(v, wave.next());
        for (int32_t l = 0; l < lanes.used; ++l) {
            float& out = lanes.buffer[l][i];
            out = ring[l] ? v[l] * out : out + v[l];
        }
    }
}

// The phase words of a wide triSaw or pulse from the oscillators' values:
// phases, steps and breakpoints with their top bit flipped (signed
// comparisons then order them as unsigned values), and the C bit of the step
// before the first.
template <typename Wide>
ZORVI_WIDE_INLINE void startWidePhases(Wide& t, const uint32_t* phase, const uint32_t* increment,
                                       const uint32_t* breakpoint) {
    const __m256i top = _mm256_set1_epi32(INT32_MIN);
    const __m256i plain = _mm256_load_si256(reinterpret_cast<const __m256i*>(phase));
    t.increment = _mm256_load_si256(reinterpret_cast<const __m256i*>(increment));
    const __m256i shape = _mm256_load_si256(reinterpret_cast<const __m256i*>(breakpoint));
    // below: (phase - increment) < shapePoint, unsigned.
    t.below = _mm256_cmpgt_epi32(_mm256_xor_si256(shape, top),
                                 _mm256_xor_si256(_mm256_sub_epi32(plain, t.increment), top));
    t.phase = _mm256_xor_si256(plain, top);
    t.biasedIncrement = _mm256_xor_si256(t.increment, top);
    t.shapePoint = _mm256_xor_si256(shape, top);
}

ZORVI_WIDE void runWideTriSaw(const OscLanes& lanes, int32_t count) {
    WideTriSaw t;
    alignas(32) uint32_t phase[kMaxOscLanes] = {}, increment[kMaxOscLanes] = {},
                         breakpoint[kMaxOscLanes] = {};
    alignas(32) int32_t offset[kMaxOscLanes] = {};
    alignas(32) float g[kMaxOscLanes] = {}, m1[kMaxOscLanes] = {}, m2[kMaxOscLanes] = {},
                      d[kMaxOscLanes] = {}, w[kMaxOscLanes] = {}, invD[kMaxOscLanes] = {};
    for (int32_t k = 0; k < lanes.used; ++k) {
        const Oscillator& osc = *lanes.osc[k];
        const BoxWave b = triSawWave(osc);
        phase[k] = osc.phase;
        increment[k] = b.increment;
        breakpoint[k] = b.shapePoint;
        g[k] = b.g;
        m1[k] = b.m1;
        m2[k] = b.m2;
        d[k] = b.d;
        w[k] = b.w;
        invD[k] = b.invD;
        const int32_t stepUnits = static_cast<int32_t>(b.d * 8388608.0f);
        offset[k] = 2 * static_cast<int32_t>(b.shapePoint >> 9) + stepUnits - 8388608;
    }
    startWidePhases(t, phase, increment, breakpoint);
    const __m256i top = _mm256_set1_epi32(INT32_MIN);
    t.offset = _mm256_load_si256(reinterpret_cast<const __m256i*>(offset));
    t.g = _mm256_load_ps(g);
    t.m1 = _mm256_load_ps(m1);
    t.m2 = _mm256_load_ps(m2);
    t.slopes = _mm256_xor_ps(t.m1, t.m2);
    t.d = _mm256_load_ps(d);
    t.w = _mm256_load_ps(w);
    t.invD = _mm256_load_ps(invD);
    t.usedMask = (1 << lanes.used) - 1;

    struct {
        WideTriSaw& t;
        ZORVI_WIDE_INLINE __m256 next() { return wideNext(t); }
    } wave{t};
    runWideOscLanes(lanes, wave, count);
    _mm256_store_si256(reinterpret_cast<__m256i*>(phase), _mm256_xor_si256(t.phase, top));
    for (int32_t k = 0; k < lanes.used; ++k) lanes.osc[k]->phase = phase[k];
}

// BoxLanes<true> (pulse) with eight oscillators: the same operations, lane
// for lane, on 256-bit registers.
struct WidePulse {
    __m256i phase, increment, biasedIncrement, shapePoint, below;
    __m256 g, w, k, e0, e1;
    int32_t usedMask;

    ZORVI_WIDE_INLINE __m256 next() {
        const __m256i p = below;
        const __m256i wrapped = _mm256_cmpgt_epi32(biasedIncrement, phase);
        const __m256i c = _mm256_cmpgt_epi32(shapePoint, phase);
        below = c;
        __m256 v = _mm256_xor_ps(
            g, _mm256_andnot_ps(_mm256_castsi256_ps(c), _mm256_castsi256_ps(_mm256_set1_epi32(INT32_MIN))));
        const __m256i crossing = _mm256_xor_si256(wrapped, _mm256_andnot_si256(c, p));
        const int32_t crossed = _mm256_movemask_ps(_mm256_castsi256_ps(crossing)) & usedMask;
        if (crossed != 0) v = crossings(v, p, wrapped, c);
        phase = _mm256_add_epi32(phase, increment);
        return v;
    }

    // BoxLanes<true>::crossPulse in eight lanes.
    ZORVI_WIDE_INLINE __m256 crossings(__m256 v, __m256i p, __m256i wrapped, __m256i c) const {
        const __m256 two = _mm256_set1_ps(2.0f);
        const __m256 phi = wideFraction(_mm256_xor_si256(phase, _mm256_set1_epi32(INT32_MIN)));
        const __m256 v3 = _mm256_sub_ps(_mm256_mul_ps(_mm256_mul_ps(two, phi), k), g);
        const __m256 v4 = _mm256_add_ps(g, _mm256_mul_ps(_mm256_mul_ps(two, _mm256_sub_ps(w, phi)), k));
        const __m256 wrap =
            wideSelect(_mm256_castsi256_ps(c), wideSelect(_mm256_castsi256_ps(p), e1, v3), e0);
        const __m256 across = wideSelect(_mm256_castsi256_ps(wrapped), wrap, v4);
        const __m256 crossing = _mm256_castsi256_ps(_mm256_xor_si256(wrapped, _mm256_andnot_si256(c, p)));
        return wideSelect(crossing, across, v);
    }
};

ZORVI_WIDE void runWidePulse(const OscLanes& lanes, int32_t count) {
    WidePulse t;
    alignas(32) uint32_t phase[kMaxOscLanes] = {}, increment[kMaxOscLanes] = {},
                         breakpoint[kMaxOscLanes] = {};
    alignas(32) float g[kMaxOscLanes] = {}, w[kMaxOscLanes] = {}, slope[kMaxOscLanes] = {},
                      e0[kMaxOscLanes] = {}, e1[kMaxOscLanes] = {};
    for (int32_t k = 0; k < lanes.used; ++k) {
        const Oscillator& osc = *lanes.osc[k];
        const BoxWave b = pulseWave(osc);
        phase[k] = osc.phase;
        increment[k] = b.increment;
        breakpoint[k] = b.shapePoint;
        g[k] = b.g;
        w[k] = b.w;
        slope[k] = b.k;
        e0[k] = b.e0;
        e1[k] = b.e1;
    }
    startWidePhases(t, phase, increment, breakpoint);
    const __m256i top = _mm256_set1_epi32(INT32_MIN);
    t.g = _mm256_load_ps(g);
    t.w = _mm256_load_ps(w);
    t.k = _mm256_load_ps(slope);
    t.e0 = _mm256_load_ps(e0);
    t.e1 = _mm256_load_ps(e1);
    t.usedMask = (1 << lanes.used) - 1;
    runWideOscLanes(lanes, t, count);
    _mm256_store_si256(reinterpret_cast<__m256i*>(phase), _mm256_xor_si256(t.phase, top));
    for (int32_t k = 0; k < lanes.used; ++k) lanes.osc[k]->phase = phase[k];
}

// SineLanes and NoiseLanes with five to eight oscillators: the same
// operations, lane for lane, on 256-bit registers.
template <bool kDoubles>
struct WideSine {
    __m256i phase, increment;
    __m256 g;

    ZORVI_WIDE_INLINE __m256 next() {
        __m256i u = _mm256_add_epi32(phase, _mm256_set1_epi32(0x40000000));
        u = _mm256_xor_si256(u, _mm256_srai_epi32(u, 31));  // u >= 2^31: its complement
        const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(u, 8)), _mm256_set1_ps(0x1p-23f));
        const __m256 y =
            _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(kPi), _mm256_add_ps(_mm256_set1_ps(1.0f), f)),
                          _mm256_set1_ps(kThreeHalfPi));
        phase = _mm256_add_epi32(phase, increment);
        return _mm256_mul_ps(g, wideSine<kDoubles>(y));
    }
};

struct WideNoise {
    __m256i seed;
    __m256 low, band, f, r, g;

    ZORVI_WIDE_INLINE __m256 next() {
        seed = _mm256_add_epi32(_mm256_mullo_epi32(seed, _mm256_set1_epi32(196314165)),
                                _mm256_set1_epi32(907633515));
        const __m256 white = _mm256_sub_ps(
            _mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(_mm256_set1_ps(1.0f), wideFraction(seed))),
            _mm256_set1_ps(3.0f));
        low = _mm256_add_ps(low, _mm256_mul_ps(f, band));
        const __m256 high = _mm256_sub_ps(_mm256_sub_ps(white, _mm256_mul_ps(r, band)), low);
        band = _mm256_add_ps(band, _mm256_mul_ps(f, high));
        return _mm256_mul_ps(g, _mm256_add_ps(_mm256_mul_ps(r, _mm256_add_ps(high, low)), band));
    }
};

template <bool kDoubles>
ZORVI_WIDE_INLINE void runWideSineLanes(const OscLanes& lanes, int32_t count) {
    alignas(32) uint32_t phase[kMaxOscLanes] = {}, increment[kMaxOscLanes] = {};
    alignas(32) float g[kMaxOscLanes] = {};
    for (int32_t k = 0; k < lanes.used; ++k) {
        phase[k] = lanes.osc[k]->phase;
        increment[k] = static_cast<uint32_t>(lanes.osc[k]->increment);
        g[k] = lanes.osc[k]->level;
    }
    WideSine<kDoubles> wave;
    wave.phase = _mm256_load_si256(reinterpret_cast<const __m256i*>(phase));
    wave.increment = _mm256_load_si256(reinterpret_cast<const __m256i*>(increment));
    wave.g = _mm256_load_ps(g);
    runWideOscLanes(lanes, wave, count);
    _mm256_store_si256(reinterpret_cast<__m256i*>(phase), wave.phase);
    for (int32_t k = 0; k < lanes.used; ++k) lanes.osc[k]->phase = phase[k];
}

ZORVI_WIDE void runWideSine(const OscLanes& lanes, int32_t count) { runWideSineLanes<false>(lanes, count); }
ZORVI_WIDE_DOUBLES void runWideSineDoubles(const OscLanes& lanes, int32_t count) {
    runWideSineLanes<true>(lanes, count);
}

ZORVI_WIDE_INLINE void startWideNoise(const OscLanes& lanes, WideNoise& wave) {
    alignas(32) uint32_t seed[kMaxOscLanes] = {};
    alignas(32) float low[kMaxOscLanes] = {}, band[kMaxOscLanes] = {}, f[kMaxOscLanes] = {},
                      r[kMaxOscLanes] = {}, g[kMaxOscLanes] = {};
    for (int32_t k = 0; k < lanes.used; ++k) {
        const Oscillator& osc = *lanes.osc[k];
        seed[k] = osc.noiseSeed;
        low[k] = osc.noiseLow;
        band[k] = osc.noiseBand;
        f[k] = osc.noiseFreq;
        r[k] = osc.noiseDamping;
        g[k] = osc.level;
    }
    wave.seed = _mm256_load_si256(reinterpret_cast<const __m256i*>(seed));
    wave.low = _mm256_load_ps(low);
    wave.band = _mm256_load_ps(band);
    wave.f = _mm256_load_ps(f);
    wave.r = _mm256_load_ps(r);
    wave.g = _mm256_load_ps(g);
}

ZORVI_WIDE_INLINE void finishWideNoise(const OscLanes& lanes, const WideNoise& wave) {
    alignas(32) uint32_t seed[kMaxOscLanes];
    alignas(32) float low[kMaxOscLanes], band[kMaxOscLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(seed), wave.seed);
    _mm256_store_ps(low, wave.low);
    _mm256_store_ps(band, wave.band);
    for (int32_t k = 0; k < lanes.used; ++k) {
        Oscillator& osc = *lanes.osc[k];
        osc.noiseSeed = seed[k];
        osc.noiseLow = low[k];
        osc.noiseBand = band[k];
    }
}

ZORVI_WIDE void runWideNoise(const OscLanes& lanes, int32_t count) {
    WideNoise wave;
    startWideNoise(lanes, wave);
    runWideOscLanes(lanes, wave, count);
    finishWideNoise(lanes, wave);
}

// Two groups of noise in one loop: each sample's filter step waits on the
// one before, so one group alone leaves the processor idle most of the
// time; the second group's steps fill it.
ZORVI_WIDE void runWideNoisePair(const OscLanes& first, const OscLanes& second, int32_t count) {
    WideNoise a, b;
    startWideNoise(first, a);
    startWideNoise(second, b);
    bool ringA[kMaxOscLanes], ringB[kMaxOscLanes];
    for (int32_t l = 0; l < first.used; ++l) ringA[l] = (first.osc[l]->oscFlags & kOscRingMod) != 0;
    for (int32_t l = 0; l < second.used; ++l) ringB[l] = (second.osc[l]->oscFlags & kOscRingMod) != 0;
    int32_t i = 0;
    for (; i + kWideLaneWidth <= count; i += kWideLaneWidth) {
        __m256 va[kWideLaneWidth], vb[kWideLaneWidth];
        for (int32_t j = 0; j < kWideLaneWidth; ++j) {
            va[j] = a.next();
            vb[j] = b.next();
        }
        combineWideTile(first, ringA, va, i);
        combineWideTile(second, ringB, vb, i);
    }
    runWideOscLanes(first, a, count, i);
    runWideOscLanes(second, b, count, i);
    finishWideNoise(first, a);
    finishWideNoise(second, b);
}

#else
void runWideTriSaw(const OscLanes&, int32_t) {}
void runWidePulse(const OscLanes&, int32_t) {}
void runWideSine(const OscLanes&, int32_t) {}
void runWideSineDoubles(const OscLanes&, int32_t) {}
void runWideNoise(const OscLanes&, int32_t) {}
void runWideNoisePair(const OscLanes&, const OscLanes&, int32_t) {}
#endif

}  // namespace

void setWideDoubleSteps(bool on) {
    wideDoublesOn.store(on && kWideDoublesAvailable, std::memory_order_relaxed);
}

void initOscillator(Oscillator& osc, int32_t index) {
    constexpr uint32_t kNoiseSeeds[3] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};
    osc.phase = 0;
    osc.noiseLow = 0.0f;
    osc.noiseBand = 0.0f;
    osc.noiseSeed = kNoiseSeeds[index >= 0 && index < 3 ? index : 0];
}

bool oscillatorBeyondBound(const Oscillator& osc) {
    return beyondStateBound(osc.noiseLow) || beyondStateBound(osc.noiseBand);
}

void clearOscillatorState(Oscillator& osc) {
    osc.noiseLow = 0.0f;
    osc.noiseBand = 0.0f;
}

void setOscillator(Oscillator& osc, const float* q, const RateConstants& rates) {
    osc.waveform = roundToInt(q[kOscWaveform]);
    osc.oscFlags = roundToInt(q[kOscFlags]);
    osc.detune = oscillatorDetune(q[kOscCoarse], q[kOscFine]);
    osc.shapePoint = oscillatorShapePoint(q[kOscShape]);
    osc.noiseDamping = 1.0f - exactSqrt(q[kOscShape] / 128.0f);
    osc.level = oscillatorLevel(q[kOscLevel]);
    updatePitch(osc, rates);
}

void updatePitch(Oscillator& osc, const RateConstants& rates) {
    osc.noiseFreq = remember(osc.noiseCurve, (osc.detune + 64.0f) / 128.0f, expCurve10) * rates.rateScale;
    const float step = remember(osc.pitchCurve, (osc.note + osc.detune - 60.0f) * (1.0f / 12.0f), exp2) *
                       rates.baseIncrement;
    // Two samples per period is the fastest the phase can meaningfully run.
    osc.increment = step >= 2147483648.0f ? static_cast<int32_t>(0x80000000u) : roundToInt(step);
}

void renderOscillator(Oscillator& osc, float* buffer, const float* auxBus1, const float* auxBus2,
                      int32_t count) {
    const RenderArgs args{buffer, auxBus1, auxBus2, count};
    kRenderers[osc.oscFlags & kOscRingMod][osc.waveform & 7](osc, args);
}

void renderOscillators(Oscillator* const* oscs, float* const* buffers, int32_t oscCount, const float* auxBus1,
                       const float* auxBus2, int32_t count) {
    OscLanes groups[8] = {};
    // With the eight-lane forms every group of two or more takes them, up
    // to eight to a group: for a few oscillators they cost less than the
    // four-lane forms, except the sines' where the double steps take two
    // registers (no AVX-512), which stay in four lanes up to four.
    const bool wide = wideLanes();
    const bool wideSines = wideDoubleSteps();
    OscLanes heldNoise{};
    const auto flush = [&](OscLanes& group, int32_t waveform) {
        if (waveform == kWaveNoise && wide && group.used > 0) {
            // A full group of noise waits for the next one (of any size),
            // and the two run side by side.
            if (heldNoise.used > 0) {
                runWideNoisePair(heldNoise, group, count);
                heldNoise.used = 0;
                group.used = 0;
                return;
            }
            if (group.used == kMaxOscLanes) {
                heldNoise = group;
                group.used = 0;
                return;
            }
        }
        if (group.used == 1) {
            renderOscillator(*group.osc[0], group.buffer[0], auxBus1, auxBus2, count);
        } else if (group.used > kLaneWidth ||
                   (group.used > 1 && wide && (waveform != kWaveSine || wideSines))) {
            if (waveform == kWaveTriSaw) {
                runWideTriSaw(group, count);
            } else if (waveform == kWavePulse) {
                runWidePulse(group, count);
            } else if (waveform == kWaveSine) {
                if (wideSines) {
                    runWideSineDoubles(group, count);
                } else {
                    runWideSine(group, count);
                }
            } else {
                runWideNoise(group, count);
            }
        } else if (group.used > 1) {
            kLaneRuns[waveform](group, count);
        }
        group.used = 0;
    };
    const int32_t full = wide ? kMaxOscLanes : kLaneWidth;
    for (int32_t k = 0; k < oscCount; ++k) {
        const int32_t waveform = oscs[k]->waveform & 7;
        if (kLaneRuns[waveform] == nullptr) {
            renderOscillator(*oscs[k], buffers[k], auxBus1, auxBus2, count);
            continue;
        }
        OscLanes& group = groups[waveform];
        group.osc[group.used] = oscs[k];
        group.buffer[group.used] = buffers[k];
        if (++group.used == full) flush(group, waveform);
    }
    for (int32_t w = 0; w < 8; ++w) flush(groups[w], w);
    if (heldNoise.used > 0) runWideNoise(heldNoise, count);
}

}  // namespace zorvi
