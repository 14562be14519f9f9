// Numeric primitives of the synthesizer and its sample-rate constants.
//
// Glossary used throughout audio/:
//   sample  one float32 value of one channel
//   frame   one sample per output channel (stereo: left, right)
//   tick    the synth's control period: tickLength frames (128 at 44100 Hz);
//           unit settings, envelopes, LFOs and modulation advance once per tick
//   pulse   the song's time unit (ppqn pulses per quarter note)
//
// Everything here is float32 arithmetic. The transcendental functions are our
// own so that renders give the same bits with every compiler and C library.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#endif

namespace zorvi {

// 2^-18: added to the inputs of recursive units so their states never decay
// into denormal values.
inline constexpr float kAntiDenormal = 3.814697265625e-06f;

inline constexpr float kTwoPi = 6.2831854820251465f;
inline constexpr float kHalfPi = 1.5707963705062866f;
inline constexpr float kThreeHalfPi = 4.71238899230957f;

// Values that depend only on the sample rate. Each Synth owns one table and
// passes it to the units that need it.
struct RateConstants {
    float baseIncrement;  // phase increment of note 60 (261.62558 * 2^31 / SR)
    float rateScale;      // 44100 / SR
    float shelfSin;       // sin(2 pi 150 / SR)
    float shelfCos;       // cos(2 pi 150 / SR)
    float dcPole;         // 1 - 126 / SR
    int32_t tickLength;   // frames per tick, at most kMaxTickLength
    float invTickLength;  // 1 / tickLength
};

inline constexpr int32_t kMaxTickLength = 280;

// Recovery of diverging units. Some in-range settings drive a recursive unit
// out of its stable range (a ladder filter pushed beyond the reach of its
// cubic clip, a resonance without damping): its state then grows without
// bound and turns into infinities and NaNs that would stay in the unit and
// in every bus after it. So each owner tests its units once per tick, after
// they ran: a unit whose state has grown beyond 2^20 in magnitude or is not
// finite starts again from rest, and the tick's output it made is replaced
// by silence. Below the bound nothing at all changes.
inline constexpr float kStateBound = 1048576.0f;

// True when x is beyond kStateBound or not a number.
inline bool beyondStateBound(float x) { return !(std::fabs(x) <= kStateBound); }

// Whether any of count values is. (The owners scan every tick's output, so
// the scan runs eight values at a time where SSE2 is there: a lane is beyond
// when not |x| <= kStateBound, which holds for a NaN as well.)
inline bool anyBeyondStateBound(const float* values, int32_t count) {
    int32_t i = 0;
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 bound = _mm_set1_ps(kStateBound);
    __m128 beyond0 = _mm_setzero_ps();
    __m128 beyond1 = _mm_setzero_ps();
    for (; i + 8 <= count; i += 8) {
        const __m128 a = _mm_and_ps(_mm_loadu_ps(values + i), magnitude);
        const __m128 b = _mm_and_ps(_mm_loadu_ps(values + i + 4), magnitude);
        beyond0 = _mm_or_ps(beyond0, _mm_cmpnle_ps(a, bound));
        beyond1 = _mm_or_ps(beyond1, _mm_cmpnle_ps(b, bound));
    }
    if (_mm_movemask_ps(_mm_or_ps(beyond0, beyond1)) != 0) return true;
#endif
    bool beyond = false;
    for (; i < count; ++i) beyond = beyond || beyondStateBound(values[i]);
    return beyond;
}

void setSampleRate(RateConstants& rates, int32_t sampleRate);

// Nearest integer, exact halves to the even one.
inline int32_t roundToInt(float x);
int32_t roundToIntPortable(float x);  // the same without SSE

// The same for a value in [0, 2^32), as uint32 (phases and phase steps).
uint32_t roundToUint(float x);

// 23-bit fraction of a phase-like uint32: (u >> 9) / 2^23, in [0, 1).
inline float phaseFraction(uint32_t u) { return static_cast<float>(static_cast<int32_t>(u >> 9)) * 0x1p-23f; }

float exp2(float x);        // 2^x for any finite x
float expCurve10(float x);  // exp2(10 (x - 1))
float expCurve11(float x);  // exp2(11 (x - 1))
// out[i] = expCurve10(in[i]) for count values, four at a time side by side
// (four take about the time of one).
void expCurve10Each(const float* in, float* out, int32_t count);
float power(float base, float e);  // base^e = exp2(e log2 base), base > 0

// The last input and result of one costly per-tick conversion (an exp2 curve,
// an arctangent). Parameters mostly stay put from tick to tick, so a unit
// keeps one of these per conversion and computes again only when the input's
// bits change. A zeroed record remembers nothing.
struct Remembered {
    uint32_t input;
    float output;
    uint32_t valid;
};

// Whether memo holds the result for x (the bits of its last input).
inline bool remembers(const Remembered& memo, float x) {
    return memo.valid != 0 && memo.input == std::bit_cast<uint32_t>(x);
}

// Keeps y as the result for x.
inline void keepResult(Remembered& memo, float x, float y) {
    memo.output = y;
    memo.input = std::bit_cast<uint32_t>(x);
    memo.valid = 1;
}

// f(x), from memory while x has the bits of the last call.
template <typename F>
inline float remember(Remembered& memo, float x, F f) {
    if (!remembers(memo, x)) keepResult(memo, x, f(x));
    return memo.output;
}

inline float sinePoly(float y);   // sine polynomial for -pi/2 <= y <= pi/2
inline float sine(float x);       // polynomial sine for any finite x
inline float cycleSine(float x);  // sine(x) for 0 <= x < 2 pi, without the reduction
inline float arctan(float x);     // arctangent-shaped rational curve

// The C library's functions, our own so that every platform gives the same
// bits: correctly rounded or within one ulp of the true value. Named exact*
// so that they are not mistaken for the engine's defined curves above.
float exactLog2(float x);             // log2 x, x > 0
float exactExp(float x);              // e^x
float exactSin(float x);              // sin x
float exactCos(float x);              // cos x
float exactTan(float x);              // tan x
float exactAtan(float x);             // arctangent
float exactPow(float base, float e);  // base^e, base > 0
// IEEE square root: the one correctly rounded instruction, inline, so the
// per-tick settings pay no call (and no library wrapper for errno).
inline float exactSqrt(float x) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x))); }

// Source of the LFO sample-and-hold seeds. The program reads the processor's
// time-stamp counter; a fixed source returns N, N + 1, N + 2, ... so renders
// are reproducible while voices still differ. Owned by the Synth instance.
struct SeedSource {
    uint32_t next;
    bool fixed;
};

void initSeedSource(SeedSource& source, bool fixed, uint32_t first);
uint32_t nextSeed(SeedSource& source);

// The per-sample curves are defined here so the oscillator and shaper loops
// can inline them.

// The sine coefficients are float64 values used as they stand in operations
// whose results are rounded to float32 (as a single-precision unit rounds an
// operation on a double operand): each such step is done in double and
// rounded once.
inline constexpr double kSineC1 = -0.16666;
inline constexpr double kSineC2 = 0.0083143;
inline constexpr double kSineC3 = -0.00018542;

inline float sinePoly(float y) {
    const float y2 = y * y;
    const float inner = static_cast<float>(
        kSineC2 + static_cast<double>(static_cast<float>(static_cast<double>(y2) * kSineC3)));
    const float middle = static_cast<float>(kSineC1 + static_cast<double>(y2 * inner));
    return y * (1.0f + y2 * middle);
}

// a where c holds, else b, through bit masks: the per-sample curves must not
// jump on their data (a mispredicted jump costs more than the curve).
inline float selectFloat(bool c, float a, float b) {
    const uint32_t m = 0u - static_cast<uint32_t>(c);
    return std::bit_cast<float>((std::bit_cast<uint32_t>(a) & m) | (std::bit_cast<uint32_t>(b) & ~m));
}

inline float sine(float x) {
    float r = x - kTwoPi * std::trunc(x / kTwoPi);
    r = selectFloat(r < 0.0f, r + kTwoPi, r);
    const float mirrored = static_cast<float>(3.14159265358979323846) - r;
    const float shifted = r - kTwoPi;
    const float upper = selectFloat(r <= kThreeHalfPi, mirrored, shifted);
    return sinePoly(selectFloat(r <= kHalfPi, r, upper));
}

// Below 2 pi the quotient x / 2 pi rounds below 1 (the float before 2 pi
// divided by 2 pi is nearer 1 - 2^-24 than 1), so sine() truncates it to 0
// and keeps x as it is: the same value without the division.
inline float cycleSine(float x) {
    const float mirrored = static_cast<float>(3.14159265358979323846) - x;
    const float shifted = x - kTwoPi;
    const float upper = selectFloat(x <= kThreeHalfPi, mirrored, shifted);
    return sinePoly(selectFloat(x <= kHalfPi, x, upper));
}

inline float arctan(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const float s = (bits & 0x80000000u) ? -1.0f : 1.0f;
    const float a = std::bit_cast<float>(bits & 0x7fffffffu);
    const bool nearOne = ((bits >> 23) & 0xffu) == 127u;
    const float a2 = a * a;
    // Both branches divide a * numerator by a denominator; selecting the two
    // rather than jumping keeps the per-sample loops free of mispredictions
    // (the operations of the chosen branch are the same).
    const float numerator = selectFloat(nearOne, -0.431597974f - a2, 1.0f + 0.43157974f * a2);
    const float denominator = selectFloat(nearOne, 0.05831938f + a2 * (0.76443945f + a2),
                                          1.0f + a2 * (0.76443945f + 0.05831938f * a2));
    const float q = a * numerator / denominator;
    // pi/2 is the float64 1.5707963267948966 as it stands; the sum with a
    // float32 is exact in double, so it is rounded once.
    const float nearOneResult = static_cast<float>(1.5707963267948966 + static_cast<double>(q));
    const float result = selectFloat(nearOne, nearOneResult, q);
    return s * result;
}

inline int32_t roundToInt(float x) {
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
    // cvtss2si rounds by MXCSR, which stays at round-to-nearest-even.
    return _mm_cvtss_si32(_mm_set_ss(x));
#else
    return roundToIntPortable(x);
#endif
}

}  // namespace zorvi
