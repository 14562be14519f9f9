#include "audio/voice/math.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define ZORVI_X86 1
#include <x86intrin.h>
#endif

// The float32 library functions below are evaluated in double precision with
// our own range reduction and polynomials, then rounded to float32 once. Only
// IEEE-exact operations are used (arithmetic, sqrt, conversions, bit moves),
// so SSE2 builds on every compiler produce the same bits. The double results
// carry about 50 good bits, so the float32 results are correctly rounded
// except in rare cases that lie almost exactly halfway between two floats.

namespace zorvi {

namespace {

constexpr double kLn2 = 0.69314718055994530942;
constexpr double kInvLn2 = 1.44269504088896340736;
constexpr double kPiD = 3.14159265358979323846;
constexpr double kHalfPiD = 1.57079632679489661923;
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

uint32_t floatBits(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

uint64_t doubleBits(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

double doubleFromBits(uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// 2^k for -1022 <= k <= 1023, built from its bits.
double powerOfTwo(int32_t k) { return doubleFromBits(static_cast<uint64_t>(k + 1023) << 52); }

// Through signed 32-bit conversions only: on 32-bit x86 an unsigned or 64-bit
// conversion would go through the x87 unit.
double u32ToDouble(uint32_t u) {
    return static_cast<double>(static_cast<int32_t>(u >> 16)) * 65536.0 +
           static_cast<double>(static_cast<int32_t>(u & 0xffffu));
}

// Series coefficients, folded at compile time (correctly rounded constants).
struct SeriesTables {
    double invFactorial[22];  // 1 / n!
    double invOdd[32];        // 1 / (2k + 1)
};

constexpr SeriesTables makeSeriesTables() {
    SeriesTables t{};
    double factorial = 1.0;
    for (int32_t n = 0; n < 22; ++n) {
        if (n > 0) {
            factorial *= static_cast<double>(n);  // exact up to 22!
        }
        t.invFactorial[n] = 1.0 / factorial;
    }
    for (int32_t k = 0; k < 32; ++k) {
        t.invOdd[k] = 1.0 / static_cast<double>(2 * k + 1);
    }
    return t;
}

constexpr SeriesTables kSeries = makeSeriesTables();

// e^r for |r| <= ln(2) / 2, Taylor series to degree 14 (truncation error
// below 1e-17).
double expCore(double r) {
    double sum = kSeries.invFactorial[14];
    for (int32_t n = 13; n >= 0; --n) {
        sum = sum * r + kSeries.invFactorial[n];
    }
    return sum;
}

// 2^t in double for -160 < t < 140: 2^k times 2^f with k the nearest integer
// and |f| <= 1/2.
double exp2Double(double t) {
    const int32_t k = t >= 0.0 ? static_cast<int32_t>(t + 0.5) : -static_cast<int32_t>(0.5 - t);
    const double f = t - static_cast<double>(k);
    return expCore(f * kLn2) * powerOfTwo(k);
}

// log2 of a finite positive double: exponent plus ln(m) / ln 2 with
// sqrt(1/2) < m <= sqrt 2.
double log2Double(double x) {
    const uint64_t bits = doubleBits(x);
    int32_t e = static_cast<int32_t>((bits >> 52) & 0x7ff) - 1023;
    double m = doubleFromBits((bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
    if (m > 1.4142135623730951) {
        m *= 0.5;
        ++e;
    }
    // ln m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| <= 0.1716.
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double series = 0.0;
    for (int32_t k = 12; k >= 1; --k) {
        series = (series + kSeries.invOdd[k]) * s2;
    }
    const double lnM = 2.0 * s * (1.0 + series);
    return static_cast<double>(e) + lnM * kInvLn2;
}

// sin r and cos r for |r| <= pi/4 (Taylor to degree 19 and 20).
double sinCore(double r) {
    const double r2 = r * r;
    double sum = kSeries.invFactorial[19];
    for (int32_t n = 17; n >= 1; n -= 2) {
        sum = kSeries.invFactorial[n] - sum * r2;
    }
    return r * sum;
}

double cosCore(double r) {
    const double r2 = r * r;
    double sum = kSeries.invFactorial[20];
    for (int32_t n = 18; n >= 0; n -= 2) {
        sum = kSeries.invFactorial[n] - sum * r2;
    }
    return sum;
}

// Bits of 2/pi, most significant first (enough for every float32 exponent).
constexpr uint32_t kTwoOverPi[] = {
    0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0, 0xDB629599,
    0x3C439041, 0xFE5163AB, 0xDEBBC561, 0xB7246E3A, 0x424DD2E0,
};
constexpr int32_t kTwoOverPiWords = sizeof kTwoOverPi / sizeof kTwoOverPi[0];

uint32_t twoOverPiWord(int32_t index) {
    return index >= 0 && index < kTwoOverPiWords ? kTwoOverPi[index] : 0u;
}

// 32 bits of 2/pi starting at fraction bit `first` (bit 1 has weight 1/2);
// bits before the binary point are zero.
uint32_t twoOverPiBits(int32_t first) {
    const int32_t offset = first - 1;
    const int32_t index = offset >= 0 ? offset / 32 : -((31 - offset) / 32);
    const int32_t shift = offset - 32 * index;
    const uint32_t high = twoOverPiWord(index);
    if (shift == 0) {
        return high;
    }
    return (high << shift) | (twoOverPiWord(index + 1) >> (32 - shift));
}

// Reduces a finite a >= pi/4 to a * 2/pi = quadrant + r / (pi/2) with
// |r| <= pi/4. The product with 96 bits of 2/pi leaves 70 exact fraction
// bits for every float32, so even the angles closest to a multiple of pi/2
// keep their full precision.
double reduceQuadrant(float a, int32_t& quadrant) {
    const uint32_t bits = floatBits(a);
    const int32_t biased = static_cast<int32_t>(bits >> 23);
    const uint32_t mantissa = (bits & 0x7fffffu) | 0x800000u;  // a >= pi/4 is normal
    const int32_t e = biased - 150;                            // a = mantissa * 2^e
    // Bits of 2/pi of weight 2^-j with j <= e - 2 only add multiples of 4
    // quadrants.
    const int32_t first = e - 1;
    const uint64_t w2 = twoOverPiBits(first);
    const uint64_t w1 = twoOverPiBits(first + 32);
    const uint64_t w0 = twoOverPiBits(first + 64);
    // a * 2/pi = mantissa * (w2 w1 w0) / 2^94, kept modulo 4.
    const uint64_t p0 = mantissa * w0;
    const uint64_t p1 = mantissa * w1 + (p0 >> 32);
    const uint64_t p2 = mantissa * w2 + (p1 >> 32);
    quadrant = static_cast<int32_t>((p2 >> 30) & 3u);
    uint32_t fracHigh = static_cast<uint32_t>(p2 << 2) | (static_cast<uint32_t>(p1) >> 30);
    uint32_t fracMid = static_cast<uint32_t>(p1 << 2) | (static_cast<uint32_t>(p0) >> 30);
    uint32_t fracLow = static_cast<uint32_t>(p0 << 2);
    double sign = 1.0;
    if (fracHigh & 0x80000000u) {
        // Fraction >= 1/2: take the next quadrant and a negative remainder.
        quadrant = (quadrant + 1) & 3;
        sign = -1.0;
        // Two's complement of the 96-bit fraction.
        fracLow = ~fracLow;
        fracMid = ~fracMid;
        fracHigh = ~fracHigh;
        if (++fracLow == 0 && ++fracMid == 0) {
            ++fracHigh;
        }
    }
    const double fraction =
        u32ToDouble(fracHigh) * 0x1p-32 + u32ToDouble(fracMid) * 0x1p-64 + u32ToDouble(fracLow) * 0x1p-96;
    return sign * fraction * kHalfPiD;
}

// atan t for |t| <= 2 - sqrt 3 (Taylor to degree 31).
double atanCore(double t) {
    const double t2 = t * t;
    double sum = 0.0;
    for (int32_t k = 15; k >= 1; --k) {
        sum = (k % 2 == 1 ? -kSeries.invOdd[k] : kSeries.invOdd[k]) + sum * t2;
    }
    return t + t * t2 * sum;
}

}  // namespace

void setSampleRate(RateConstants& rates, int32_t sampleRate) {
    const float sr = static_cast<float>(sampleRate);
    const float inv = 1.0f / sr;
    rates.baseIncrement = 261.6255798339844f * 2147483648.0f * inv;
    rates.rateScale = 44100.0f * inv;
    const float w = kTwoPi * 150.0f * inv;
    rates.shelfCos = exactCos(w);
    rates.shelfSin = exactSin(w);
    rates.dcPole = 1.0f - 126.0f * inv;
    rates.tickLength = roundToInt(sr * 128.0f / 44100.0f + 0.5f);
    rates.invTickLength = 1.0f / static_cast<float>(rates.tickLength);
}

int32_t roundToIntPortable(float x) {
    if (!(std::fabs(x) < 2147483648.0f)) {
        return std::numeric_limits<int32_t>::min();
    }
    if (std::fabs(x) < 8388608.0f) {
        // Adding and removing 2^23 leaves x rounded to an integer, ties to even.
        const float magnitude = (std::fabs(x) + 8388608.0f) - 8388608.0f;
        return static_cast<int32_t>(x < 0.0f ? -magnitude : magnitude);
    }
    return static_cast<int32_t>(x);  // already an integer
}

uint32_t roundToUint(float x) {
    if (x >= 2147483648.0f) {
        // Exact: x and 2^31 are within a factor of two.
        return static_cast<uint32_t>(roundToInt(x - 2147483648.0f)) + 0x80000000u;
    }
    return static_cast<uint32_t>(roundToInt(x));
}

float exp2(float x) {
    if (x != x) {
        return x;
    }
    if (x >= 129.0f) {
        return kInfinity;
    }
    if (x <= -151.0f) {
        return 0.0f;
    }
    return static_cast<float>(exp2Double(x));
}

float expCurve10(float x) { return exp2(10.0f * (x - 1.0f)); }

namespace {

// expCurve10 of kN values whose exponents lie inside exp2's range:
// exp2Double for each, step by step, so the series' dependent chains run
// side by side.
template <int32_t kN>
void plainExpCurve10s(const float* x, float* out) {
    int32_t k[kN];
    double r[kN], sum[kN];
    for (int32_t i = 0; i < kN; ++i) {
        const double t = static_cast<double>(x[i]);
        k[i] = t >= 0.0 ? static_cast<int32_t>(t + 0.5) : -static_cast<int32_t>(0.5 - t);
        r[i] = (t - static_cast<double>(k[i])) * kLn2;
        sum[i] = kSeries.invFactorial[14];
    }
    for (int32_t n = 13; n >= 0; --n) {
        for (int32_t i = 0; i < kN; ++i) sum[i] = sum[i] * r[i] + kSeries.invFactorial[n];
    }
    for (int32_t i = 0; i < kN; ++i) out[i] = static_cast<float>(sum[i] * powerOfTwo(k[i]));
}

// The exponents of expCurve10 for n values into x; whether all of them lie
// inside exp2's own range (NaN, overflow and underflow go the one-value way).
bool curveExponents(const float* in, float* x, int32_t n) {
    bool plain = true;
    for (int32_t j = 0; j < n; ++j) {
        x[j] = 10.0f * (in[j] - 1.0f);
        plain = plain && x[j] < 129.0f && x[j] > -151.0f;
    }
    return plain;
}

// expCurve10Each in groups of at most four.
void expCurve10Fours(const float* in, float* out, int32_t count) {
    for (int32_t i = 0; i < count;) {
        const int32_t left = count - i;
        const int32_t n = left >= 3 ? (left >= 4 ? 4 : 3) : left;
        if (n == 1) {
            out[i] = expCurve10(in[i]);
            ++i;
            continue;
        }
        float x[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        if (!curveExponents(in + i, x, n)) {
            for (int32_t j = 0; j < n; ++j) out[i + j] = exp2(x[j]);
        } else if (n == 2) {
            plainExpCurve10s<2>(x, out + i);
        } else {
            float y[4];
            plainExpCurve10s<4>(x, y);
            for (int32_t j = 0; j < n; ++j) out[i + j] = y[j];
        }
        i += n;
    }
}

}  // namespace

void expCurve10Each(const float* in, float* out, int32_t count) {
    // Four series side by side still wait on their chains' latency; sixteen
    // keep the floating-point units busy. A group with a value outside exp2's
    // plain range goes four at a time.
    constexpr int32_t kGroup = 16;
    int32_t i = 0;
    while (count - i > 4) {
        const int32_t n = count - i < kGroup ? count - i : kGroup;
        float x[kGroup] = {};
        if (curveExponents(in + i, x, n)) {
            float y[kGroup];
            plainExpCurve10s<kGroup>(x, y);
            for (int32_t j = 0; j < n; ++j) out[i + j] = y[j];
        } else {
            expCurve10Fours(in + i, out + i, n);
        }
        i += n;
    }
    expCurve10Fours(in + i, out + i, count - i);
}

float expCurve11(float x) { return exp2(11.0f * (x - 1.0f)); }

float power(float base, float e) { return exp2(e * exactLog2(base)); }

float exactLog2(float x) {
    if (x != x || x < 0.0f) {
        return kNaN;
    }
    if (x == 0.0f) {
        return -kInfinity;
    }
    if (x == kInfinity) {
        return kInfinity;
    }
    return static_cast<float>(log2Double(x));
}

float exactExp(float x) {
    if (x != x) {
        return x;
    }
    if (x >= 90.0f) {
        return kInfinity;
    }
    if (x <= -105.0f) {
        return 0.0f;
    }
    return static_cast<float>(exp2Double(static_cast<double>(x) * kInvLn2));
}

namespace {

// Shared by exactSin, exactCos and exactTan: |x| = quadrant * pi/2 + r.
double reduceAngle(float x, int32_t& quadrant) {
    const float a = std::fabs(x);
    if (static_cast<double>(a) <= 0.5 * kHalfPiD) {
        quadrant = 0;
        return a;
    }
    return reduceQuadrant(a, quadrant);
}

bool isFinite(float x) { return (floatBits(x) & 0x7f800000u) != 0x7f800000u; }

}  // namespace

float exactSin(float x) {
    if (!isFinite(x)) {
        return kNaN;
    }
    int32_t quadrant;
    const double r = reduceAngle(x, quadrant);
    double v;
    switch (quadrant) {
    case 0: v = sinCore(r); break;
    case 1: v = cosCore(r); break;
    case 2: v = -sinCore(r); break;
    default: v = -cosCore(r); break;
    }
    return static_cast<float>((floatBits(x) >> 31) ? -v : v);
}

float exactCos(float x) {
    if (!isFinite(x)) {
        return kNaN;
    }
    int32_t quadrant;
    const double r = reduceAngle(x, quadrant);
    double v;
    switch (quadrant) {
    case 0: v = cosCore(r); break;
    case 1: v = -sinCore(r); break;
    case 2: v = -cosCore(r); break;
    default: v = sinCore(r); break;
    }
    return static_cast<float>(v);
}

float exactTan(float x) {
    if (!isFinite(x)) {
        return kNaN;
    }
    int32_t quadrant;
    const double r = reduceAngle(x, quadrant);
    const double v = (quadrant & 1) ? -cosCore(r) / sinCore(r) : sinCore(r) / cosCore(r);
    return static_cast<float>((floatBits(x) >> 31) ? -v : v);
}

float exactAtan(float x) {
    if (x != x) {
        return x;
    }
    double t = std::fabs(static_cast<double>(x));
    const bool inverted = t > 1.0;
    if (inverted) {
        t = 1.0 / t;
    }
    double v;
    if (t > 0.26794919243112270) {
        // atan t = pi/6 + atan((sqrt3 t - 1) / (sqrt3 + t)), argument within +-(2 - sqrt 3).
        constexpr double kSqrt3 = 1.73205080756887729353;
        v = kPiD / 6.0 + atanCore((kSqrt3 * t - 1.0) / (kSqrt3 + t));
    } else {
        v = atanCore(t);
    }
    if (inverted) {
        v = kHalfPiD - v;
    }
    return static_cast<float>((floatBits(x) >> 31) ? -v : v);
}

float exactPow(float base, float e) {
    if (base != base || e != e) {
        return kNaN;
    }
    if (e == 0.0f || base == 1.0f) {
        return 1.0f;
    }
    if (base < 0.0f) {
        return kNaN;
    }
    if (base == 0.0f) {
        return e > 0.0f ? 0.0f : kInfinity;
    }
    if (base == kInfinity) {
        return e > 0.0f ? kInfinity : 0.0f;
    }
    const double t = log2Double(base) * static_cast<double>(e);
    if (t >= 129.0) {
        return kInfinity;
    }
    if (t <= -151.0) {
        return 0.0f;
    }
    return static_cast<float>(exp2Double(t));
}

void initSeedSource(SeedSource& source, bool fixed, uint32_t first) {
    source.next = first;
    source.fixed = fixed;
}

uint32_t nextSeed(SeedSource& source) {
    if (source.fixed) {
        return source.next++;
    }
#if defined(ZORVI_X86)
    return static_cast<uint32_t>(__rdtsc());
#else
    return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

}  // namespace zorvi
