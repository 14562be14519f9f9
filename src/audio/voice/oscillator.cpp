#include "audio/voice/oscillator.h"

#include <emmintrin.h>

namespace zorvi {

namespace {

constexpr float kPi = 3.1415927410125732f;
constexpr float kAuxGain = 0.6000000238418579f;
// The smallest nonzero 23-bit fraction. Stands in for a phase step (or a
// breakpoint) too small to show at 23-bit precision, so the box-filter
// divisions stay finite.
constexpr float kMinFraction = 0x1p-23f;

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

// Average of the triangle-to-saw cycle over each phase step.
template <Combine kMode>
void renderTriSaw(Oscillator& osc, const RenderArgs& args) {
    uint32_t phase = osc.phase;
    const uint32_t increment = static_cast<uint32_t>(osc.increment);
    const uint32_t shapePoint = osc.shapePoint;
    const float g = osc.level;
    const float d = stepFraction(increment);
    const float w = phaseFraction(shapePoint);
    // A breakpoint of 0 never uses the rising slope; one that rounds to 0 at
    // 23 bits gets the steepest finite slope instead of an infinite one.
    const float m1 = g / (w > 0.0f ? w : kMinFraction);
    const float m2 = -g / (1.0f - w);
    const float invD = 1.0f / d;
    float* buffer = args.buffer;
    for (int32_t i = 0; i < args.count; ++i) {
        const float phi = phaseFraction(phase);
        const float dd = phi - w;
        float v;
        switch (situation(phase, increment, shapePoint)) {
        case 0:  // inside the falling part
        case 6:  // cannot occur
            v = g + m2 * (2.0f * dd - d);
            break;
        case 1:  // cannot occur
        case 5:  // inside the rising part
            v = g + m1 * (2.0f * dd - d);
            break;
        case 2: {  // wrapped and crossed the whole rising part
            v = g - (g + m2 * (1.0f - d) * (2.0f * dd + 1.0f - d)) * invD;
            break;
        }
        case 3: {  // wrapped into the rising part
            const float e = 1.0f + dd - d;
            v = g - (g + m2 * (e * e) - m1 * (dd * dd)) * invD;
            break;
        }
        case 4: {  // crossed the breakpoint
            const float e = dd - d;
            v = g + (m2 * (dd * dd) - m1 * (e * e)) * invD;
            break;
        }
        default: {  // 7: crossed the breakpoint, the falling part and the cycle end
            v = g - (g + m1 * (1.0f - d) * (2.0f * dd + 1.0f - d)) * invD;
            break;
        }
        }
        combine<kMode>(buffer[i], v);
        phase += increment;
    }
    osc.phase = phase;
}

// Average of the pulse cycle (+g below the breakpoint, -g above) over each
// phase step.
template <Combine kMode>
void renderPulse(Oscillator& osc, const RenderArgs& args) {
    uint32_t phase = osc.phase;
    const uint32_t increment = static_cast<uint32_t>(osc.increment);
    const uint32_t shapePoint = osc.shapePoint;
    const float g = osc.level;
    const float d = stepFraction(increment);
    const float w = phaseFraction(shapePoint);
    const float k = g / d;
    const float e0 = 2.0f * w * k - g;
    const float e1 = g - 2.0f * (1.0f - w) * k;
    float* buffer = args.buffer;
    for (int32_t i = 0; i < args.count; ++i) {
        float v;
        switch (situation(phase, increment, shapePoint)) {
        case 0:
        case 6: v = -g; break;
        case 1:
        case 5: v = g; break;
        case 2: v = e0; break;
        case 3: v = 2.0f * phaseFraction(phase) * k - g; break;
        case 4: v = g + 2.0f * (w - phaseFraction(phase)) * k; break;
        default: v = e1; break;
        }
        combine<kMode>(buffer[i], v);
        phase += increment;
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

// Four float32 values times, or plus, a double, each result rounded once to
// float32: the lane forms of math.h's steps on double operands.
inline __m128 fromDoubles(__m128d low, __m128d high) {
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}
inline __m128 mulDouble(__m128 v, __m128d c) {
    return fromDoubles(_mm_mul_pd(_mm_cvtps_pd(v), c), _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), c));
}
inline __m128 addDouble(__m128d c, __m128 v) {
    return fromDoubles(_mm_add_pd(c, _mm_cvtps_pd(v)), _mm_add_pd(c, _mm_cvtps_pd(_mm_movehl_ps(v, v))));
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
    // sinePoly, its double coefficients in double lanes as math.h has them
    const __m128d c1 = _mm_set1_pd(kSineC1);
    const __m128d c2 = _mm_set1_pd(kSineC2);
    const __m128d c3 = _mm_set1_pd(kSineC3);
    const __m128 y2 = _mm_mul_ps(y, y);
    const __m128 inner = addDouble(c2, mulDouble(y2, c3));
    const __m128 middle = addDouble(c1, _mm_mul_ps(y2, inner));
    return _mm_mul_ps(y, _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(y2, middle)));
}

// A sine whose phase is pushed by the earlier oscillators' sum. Samples do
// not depend on each other, so four are computed at once.
template <Combine kMode>
void renderPhaseMod(Oscillator& osc, const RenderArgs& args) {
    uint32_t phase = osc.phase;
    const uint32_t increment = static_cast<uint32_t>(osc.increment);
    const float g = osc.level;
    float* buffer = args.buffer;
    int32_t i = 0;
    if (args.count >= 4) {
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

}  // namespace

void initOscillator(Oscillator& osc, int32_t index) {
    constexpr uint32_t kNoiseSeeds[3] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};
    osc.phase = 0;
    osc.noiseLow = 0.0f;
    osc.noiseBand = 0.0f;
    osc.noiseSeed = kNoiseSeeds[index >= 0 && index < 3 ? index : 0];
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

}  // namespace zorvi
