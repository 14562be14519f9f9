/*
 * Pins the numeric helpers of the voice code, some to exact bits and some to a tolerance. The
 * exact checks compare a fast variant with its plain counterpart, or a result with a value that a
 * float holds exactly; the rest compare with the standard library, evaluated in double and rounded
 * once to float where the limit is one unit in the last place. For those, sweep supplies the
 * inputs, UnaryCase pairs each function with its reference, and ulpDistance measures the gap.
 * Tests share no state: each fills its own RateConstants through setSampleRate, or its SeedSource
 * through initSeedSource, before reading from it.
 */
#include "audio/voice/math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace zorvi {
namespace {

// Distance in units in the last place between two floats of the same sign.
int64_t ulpDistance(float a, float b) {
    if (a == b) {
        return 0;
    }
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    // Negative floats grow in magnitude as their bits grow, so they are mirrored to make integer
    // order follow numeric order: -0 becomes 0 and the smallest negative denormal, 0x80000001,
    // becomes -1. The subtraction is unsigned because it wraps there, which would be overflow in
    // signed arithmetic.
    if (ia < 0) ia = static_cast<int32_t>(0x80000000u - static_cast<uint32_t>(ia));
    if (ib < 0) ib = static_cast<int32_t>(0x80000000u - static_cast<uint32_t>(ib));
    // Widening comes before the subtraction because values of opposite sign can lie further apart
    // than an int32_t holds. Infinity counts as one step beyond the largest finite float.
    return std::llabs(static_cast<int64_t>(ia) - static_cast<int64_t>(ib));
}

TEST(RateConstants, At44100) {
    RateConstants rates{};
    setSampleRate(rates, 44100);
    EXPECT_EQ(rates.tickLength, 128);  // 128.5 goes to the even 128
    // The reciprocal belongs to the rounded length, 1/128, not to 1/128.5.
    EXPECT_EQ(rates.invTickLength, 0.0078125f);
    EXPECT_EQ(rates.rateScale, 1.0f);
    EXPECT_NEAR(rates.dcPole, 0.997143f, 1e-6f);
    // This is 2^32 * 130.81 / 44100, the step that makes a 32-bit phase wrap about 130.81 times a
    // second.
    EXPECT_NEAR(rates.baseIncrement, 12740060.0f, 2.0f);
    EXPECT_NEAR(rates.shelfSin, std::sin(2.0 * M_PI * 150.0 / 44100.0), 1e-7);
    EXPECT_NEAR(rates.shelfCos, std::cos(2.0 * M_PI * 150.0 / 44100.0), 1e-7);
}

TEST(RateConstants, TickLengthFollowsTheRate) {
    struct Case {
        int32_t rate;
        int32_t tick;
    };
    // The expected ticks agree with 128 * rate / 44100 + 0.5 rounded to nearest even: 22050 gives
    // 64.5 and so 64, 96000 gives 279.14 and so 279. Scaling 128.5 by the rate instead would give
    // 279.7 and miss the last case.
    for (const Case c : {Case{48000, 140}, Case{22050, 64}, Case{96000, 279}}) {
        RateConstants rates{};
        setSampleRate(rates, c.rate);
        EXPECT_EQ(rates.tickLength, c.tick) << c.rate;
        EXPECT_EQ(rates.invTickLength, 1.0f / static_cast<float>(c.tick));
    }
}

TEST(RoundToInt, NearestWithTiesToEven) {
    struct Case {
        float x;
        int32_t expected;
    };
    // Two entries rule out adding 0.5 and taking the floor. In float, 0.49999997 + 0.5 rounds up
    // to 1, and 8388609 + 0.5 rounds to 8388610, because floats from 2^23 up are a whole unit
    // apart.
    const Case cases[] = {
        {0.5f, 0},        {1.5f, 2},   {2.5f, 2},          {-0.5f, 0},
        {-1.5f, -2},      {-2.5f, -2}, {128.5f, 128},      {129.5f, 130},
        {0.49999997f, 0}, {-7.7f, -8}, {1e9f, 1000000000}, {8388609.0f, 8388609},
    };
    for (const Case c : cases) {
        EXPECT_EQ(roundToInt(c.x), c.expected) << c.x;
    }
}

TEST(Sine, FoldsNegativeAnglesAndQuadrants) {
    EXPECT_NEAR(sine(-4.0f), 0.757f, 1e-3f);
    EXPECT_NEAR(sine(-6.0f), 0.279f, 1e-3f);
    EXPECT_NEAR(sine(-4.0f), -sine(4.0f), 1e-5f);
    EXPECT_NEAR(sine(-6.0f), -sine(6.0f), 1e-5f);
    EXPECT_EQ(sine(kHalfPi), sinePoly(kHalfPi));  // first fold branch
    EXPECT_NEAR(sine(kHalfPi), 1.0f, 1e-4f);
    // Just above 3 pi/2 the angle folds to y = r - 2 pi, close to -pi/2.
    const float above = std::nextafter(kThreeHalfPi, 10.0f);
    EXPECT_EQ(sine(above), sinePoly(above - kTwoPi));
    EXPECT_NEAR(sine(above), -1.0f, 1e-4f);
    // Rounding error builds up in x, but harmlessly, since both sides are evaluated at the same x.
    for (float x = -20.0f; x < 20.0f; x += 0.01f) {
        EXPECT_NEAR(sine(x), std::sin(x), 2e-4) << x;
    }
}

// cycleSine must give sine()'s bits wherever it is used: every angle of a
// phase (2 pi times each 23-bit fraction), the floats around the folds and
// below 2 pi, and a stride through all floats from 0 up to 2 pi.
TEST(Sine, CycleSineGivesTheSineBitsBelowTwoPi) {
    // Comparing bits also tells -0 from +0, which a float comparison would treat as equal.
    const auto same = [](float x) {
        return std::bit_cast<uint32_t>(cycleSine(x)) == std::bit_cast<uint32_t>(sine(x));
    };
    // ASSERT ends the test at the first mismatch, so a broken fold does not print millions of
    // failures.
    for (uint32_t k = 0; k < (1u << 23); ++k) {
        const float x = kTwoPi * (static_cast<float>(k) * 0x1p-23f);
        ASSERT_TRUE(same(x)) << k;
    }
    for (const float edge : {0.0f, kHalfPi, kThreeHalfPi, kTwoPi}) {
        float x = edge;
        // Backing up 64 floats and then walking 128 forward centres the window on the edge. At 0
        // the walk back stays put, so the window covers the smallest denormals; at 2 pi the loop
        // condition stops it below the limit.
        for (int32_t n = 0; n < 64; ++n) x = std::nextafter(x, 0.0f);
        for (int32_t n = 0; n < 128 && x < kTwoPi; ++n, x = std::nextafter(x, 10.0f))
            ASSERT_TRUE(same(x)) << x;
    }
    // Bit patterns of positive floats rise with their value, so this stride visits every exponent,
    // denormals included, in about 1.77 million checks.
    for (uint32_t bits = 0; bits < std::bit_cast<uint32_t>(kTwoPi); bits += 613) {
        ASSERT_TRUE(same(std::bit_cast<float>(bits))) << bits;
    }
}

TEST(Arctan, FormsAndFigures) {
    struct Case {
        float x;
        float expected;
        float tolerance;
    };
    // From 2 upwards the expected figures are not the true arctangent: 10 gives 0.6684 where the
    // library gives 1.4711, and the value drops from 1.1069 at 1.999 to 1.0925 at 2. Replacing
    // arctan with a library call would therefore fail here.
    const Case cases[] = {
        {1.0f, 0.7854f, 2e-4f},   {0.999f, 0.7849f, 2e-4f},  {1.999f, 1.1069f, 1e-4f},
        {2.0f, 1.0925f, 1e-4f},   {3.0f, 1.1626f, 1e-4f},    {10.0f, 0.6684f, 1e-4f},
        {100.0f, 0.0739f, 1e-4f}, {-10.0f, -0.6684f, 1e-4f}, {18.0f, 0.398f, 1e-3f},
    };
    for (const Case c : cases) {
        EXPECT_NEAR(arctan(c.x), c.expected, c.tolerance) << c.x;
    }
    // -0 takes the sign bit: the result is -0.
    EXPECT_TRUE(std::signbit(arctan(-0.0f)));
}

TEST(ExpCurves, EndPoints) {
    // The curve is 2^(10 (x - 1)), so 0 gives 2^-10 and 1 gives 2^0. Both are powers of two, which
    // is why exact equality can be demanded.
    EXPECT_EQ(expCurve10(0.0f), 1.0f / 1024.0f);
    EXPECT_EQ(expCurve10(1.0f), 1.0f);
    EXPECT_EQ(expCurve11(0.0f), 1.0f / 2048.0f);
    EXPECT_EQ(expCurve11(1.0f), 1.0f);
    EXPECT_EQ(exp2(-0.5f), static_cast<float>(std::sqrt(0.5)));
}

// Side by side, each value gets expCurve10's bits: every cutoff setting a
// filter can see in steps of 1/64, random floats of any size, and NaN, the
// infinities and the values around exp2's overflow and underflow ends at
// every place of a group of four, in runs of 1 to 9 values.
TEST(ExpCurves, EachGivesEveryValueTheSameBits) {
    // An ASSERT inside a lambda returns from the lambda only, so after a mismatch the caller's
    // loops carry on with the next input.
    const auto check = [](const std::vector<float>& in) {
        std::vector<float> out(in.size());
        expCurve10Each(in.data(), out.data(), static_cast<int32_t>(in.size()));
        for (size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(expCurve10(in[i])))
                << in[i] << " at " << i << " of " << in.size();
        }
    };
    std::vector<float> cutoffs;
    for (int32_t i = 0; i <= 128 * 64; ++i) cutoffs.push_back(static_cast<float>(i) / 8192.0f);
    check(cutoffs);
    // The fixed start value makes the random inputs identical on every run, so a failure can be
    // reproduced.
    uint32_t state = 3;
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (int32_t run = 0; run < 4000; ++run) {
        std::vector<float> in(1 + next() % 40);
        // The plain values span about -39.5 to 39.5, well past both ends of exp2's range, while
        // roughly one in sixteen is an arbitrary bit pattern and may be NaN, infinite or denormal.
        for (float& x : in) {
            // Mostly plain values, so that groups of sixteen go the side-by-side way.
            x = (next() % 16 == 0) ? std::bit_cast<float>(next()) : float(int32_t(next())) * 4.6e-10f * 40.0f;
        }
        check(in);
    }
    const float inf = std::numeric_limits<float>::infinity();
    // 10 (x - 1) reaches 129 just above 13.9 and -151 just below -14.1.
    for (const float edge : {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 13.9f, -14.1f}) {
        float x = edge;
        for (int32_t n = 0; n < 8; ++n) x = std::nextafter(x, -inf);
        for (int32_t n = 0; n < 16; ++n, x = std::nextafter(x, inf)) {
            // The 21 values make one group of sixteen and five left over, so the edge value visits
            // both parts.
            for (size_t at = 0; at < 21; ++at) {
                std::vector<float> in = {0.5f,  0.25f, 0.75f, 1.0f,  0.125f, 0.5f,  0.3f,
                                         0.6f,  0.9f,  0.1f,  0.2f,  0.4f,   0.7f,  0.8f,
                                         0.05f, 0.95f, 0.33f, 0.66f, 0.01f,  0.99f, 0.45f};
                in[at] = x;
                check(in);
            }
        }
    }
}

TEST(Exp2, ExtremesStayFinite) {
    EXPECT_EQ(exp2(-149.0f), std::ldexp(1.0f, -149));
    EXPECT_EQ(exp2(-150.0f), 0.0f);  // half the smallest denormal ties to zero
    EXPECT_EQ(exp2(-1000.0f), 0.0f);
    EXPECT_EQ(exp2(127.0f), std::ldexp(1.0f, 127));
    EXPECT_EQ(exp2(128.0f), std::numeric_limits<float>::infinity());
    // An input this large does not fit an int32_t, so the result must not depend on converting it
    // to an integer exponent.
    EXPECT_EQ(exp2(1e30f), std::numeric_limits<float>::infinity());
    EXPECT_EQ(exp2(-1e30f), 0.0f);
}

TEST(Power, MatchesLibrary) {
    EXPECT_EQ(power(2.0f, 3.0f), 8.0f);
    EXPECT_NEAR(power(0.7f, 2.5f), std::pow(0.7f, 2.5f), 1e-6f);
}

// A sweep of floats: uniform steps plus every power of two in the range and
// its neighbours, where range reductions usually break.
std::vector<float> sweep(float lo, float hi, int32_t steps) {
    std::vector<float> xs;
    // The span is computed in double because hi - lo can overflow a float: from -3e38 to 3e38 it
    // is 6e38. Both ends are included, giving steps + 1 uniform points.
    for (int32_t i = 0; i <= steps; ++i) {
        xs.push_back(static_cast<float>(lo + (static_cast<double>(hi) - lo) * i / steps));
    }
    for (int32_t e = -149; e < 128; ++e) {
        const float p = std::ldexp(1.0f, e);
        for (const float s : {p, std::nextafter(p, 0.0f), std::nextafter(p, 1e38f)}) {
            // The range test keeps inputs inside the function's domain. Stepping down from 2^-149
            // yields 0, which the exactLog2 row excludes by starting at the smallest denormal.
            if (s >= lo && s <= hi) xs.push_back(s);
            if (-s >= lo && -s <= hi) xs.push_back(-s);
        }
    }
    return xs;
}

// One row of the accuracy table: a float function, its double reference and the closed input range
// to sweep. The references are lambdas without captures, which convert to plain function pointers.
struct UnaryCase {
    const char* name;
    float (*own)(float);
    double (*reference)(double);
    float lo;
    float hi;
};

TEST(OwnFunctions, WithinOneUlpOfLibrary) {
    // The rows marked small are needed because 200000 steps across -3e38 to 3e38 lie about 3e33
    // apart and hardly touch ordinary angles; from -100 to 100 they are 0.001 apart.
    const UnaryCase cases[] = {
        {"exp2", exp2, [](double x) { return std::exp2(x); }, -160.0f, 130.0f},
        {"exactLog2", exactLog2, [](double x) { return std::log2(x); }, 1e-45f, 3e38f},
        {"exactExp", exactExp, [](double x) { return std::exp(x); }, -110.0f, 90.0f},
        {"exactSin", exactSin, [](double x) { return std::sin(x); }, -3e38f, 3e38f},
        {"exactSin small", exactSin, [](double x) { return std::sin(x); }, -100.0f, 100.0f},
        {"exactCos", exactCos, [](double x) { return std::cos(x); }, -3e38f, 3e38f},
        {"exactCos small", exactCos, [](double x) { return std::cos(x); }, -100.0f, 100.0f},
        {"exactTan", exactTan, [](double x) { return std::tan(x); }, -100.0f, 100.0f},
        {"exactAtan", exactAtan, [](double x) { return std::atan(x); }, -1e6f, 1e6f},
        {"exactAtan small", exactAtan, [](double x) { return std::atan(x); }, -4.0f, 4.0f},
        {"exactSqrt", exactSqrt, [](double x) { return std::sqrt(x); }, 0.0f, 3e38f},
    };
    for (const UnaryCase& c : cases) {
        int64_t worst = 0;
        float worstX = 0.0f;
        for (const float x : sweep(c.lo, c.hi, 200000)) {
            // The double library result rounded once is the float reference.
            const float expected = static_cast<float>(c.reference(x));
            const int64_t d = ulpDistance(c.own(x), expected);
            if (d > worst) {
                worst = d;
                worstX = x;
            }
        }
        EXPECT_LE(worst, 1) << c.name << " at " << worstX;
    }
}

TEST(OwnFunctions, SinCosNearMultiplesOfHalfPi) {
    // Floats closest to multiples of pi/2 need the full-precision reduction.
    for (int32_t k = 1; k < 100000; k += 7) {
        const float x = static_cast<float>(k * M_PI_2);
        // The reference takes the rounded float x, not k pi/2 itself. The result near a zero is
        // mostly that rounding difference, so a small reduction error becomes many units in the
        // last place.
        EXPECT_LE(ulpDistance(exactSin(x), static_cast<float>(std::sin(static_cast<double>(x)))), 1) << x;
        EXPECT_LE(ulpDistance(exactCos(x), static_cast<float>(std::cos(static_cast<double>(x)))), 1) << x;
    }
}

TEST(OwnFunctions, ExactPowMatchesLibrary) {
    int64_t worst = 0;
    // Bases grow by a constant factor to cover the range evenly in logarithm. The extremes, 0.001
    // and 1000 to the power of about 12 either way, stay near 1e-36 and 1e36, within normal
    // floats.
    for (float b = 0.001f; b < 1000.0f; b *= 1.37f) {
        for (float e = -12.0f; e < 12.0f; e += 0.173f) {
            const float expected =
                static_cast<float>(std::pow(static_cast<double>(b), static_cast<double>(e)));
            worst = std::max(worst, ulpDistance(exactPow(b, e), expected));
        }
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(exactPow(2.0f, 10.0f), 1024.0f);
    EXPECT_EQ(exactPow(0.0f, 2.0f), 0.0f);
    EXPECT_EQ(exactPow(5.0f, 0.0f), 1.0f);
}

TEST(OwnFunctions, SpecialValues) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(exactLog2(0.0f), -inf);
    EXPECT_EQ(exactLog2(inf), inf);
    EXPECT_TRUE(std::isnan(exactLog2(-1.0f)));
    EXPECT_EQ(exactLog2(1.0f), 0.0f);
    EXPECT_EQ(exactExp(0.0f), 1.0f);
    EXPECT_EQ(exactExp(100.0f), inf);
    EXPECT_EQ(exactExp(-200.0f), 0.0f);
    EXPECT_TRUE(std::isnan(exactSin(inf)));
    // The sign bit is checked directly because -0 compares equal to 0.
    EXPECT_TRUE(std::signbit(exactSin(-0.0f)));
    EXPECT_EQ(exactAtan(inf), static_cast<float>(M_PI_2));
}

TEST(SeedSource, FixedCountsUp) {
    SeedSource seeds{};
    initSeedSource(seeds, true, 1000);
    EXPECT_EQ(nextSeed(seeds), 1000u);
    EXPECT_EQ(nextSeed(seeds), 1001u);
    EXPECT_EQ(nextSeed(seeds), 1002u);
    // Without the fixed mode the test pins no start value, only that two consecutive reads differ.
    initSeedSource(seeds, false, 0);
    const uint32_t a = nextSeed(seeds);
    const uint32_t b = nextSeed(seeds);
    EXPECT_NE(a, b);  // the counter moves between reads
}

}  // namespace
}  // namespace zorvi
