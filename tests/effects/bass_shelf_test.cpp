/*
 * Checks the bass shelf filter by its coefficients, its bypass, its gain at both ends of the
 * spectrum, its kept history and its recorded output bits. Each test builds a ShelfFixture, which
 * sets up the rate constants first because setBassShelf takes them, then filters interleaved
 * stereo in place. The filter history lives in the fixture's unit and carries over from tick to
 * tick, so a measurement that needs a clean start makes a new fixture.
 */
#include "audio/effects/bass_shelf.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace zorvi {
namespace {

struct ShelfFixture {
    explicit ShelfFixture(float bassBoost) {
        setSampleRate(rates, 44100);
        setBassShelf(unit, bassBoost, rates);
    }
    // Runs a stereo signal through in ticks of 128 frames.
    void run(std::vector<float>& buffer) {
        const int32_t frames = static_cast<int32_t>(buffer.size() / 2);
        for (int32_t start = 0; start < frames; start += 128) {
            // The last tick may be short: 300 frames run as 128, 128 and 44.
            runBassShelf(unit, buffer.data() + 2 * start, std::min(128, frames - start));
        }
    }
    RateConstants rates{};
    BassShelf unit{};
};

TEST(BassShelf, CoefficientsAt64) {
    ShelfFixture f(64);
    EXPECT_EQ(f.unit.enabled, 64);
    EXPECT_NEAR(f.unit.a1, -1.974586f, 1e-6f);
    EXPECT_NEAR(f.unit.a2, 0.974905f, 1e-6f);
    EXPECT_NEAR(f.unit.b0, 1.005277f, 1e-6f);
    EXPECT_NEAR(f.unit.b1, -1.974427f, 1e-6f);
    EXPECT_NEAR(f.unit.b2, 0.969787f, 1e-6f);
}

TEST(BassShelf, OffPassesTheBufferBitIdentical) {
    // On or off is decided by the rounded boost, ties to even, so 0.5 still means off while 0.6,
    // used further down, switches the filter on.
    for (float boost : {0.0f, 0.4f, 0.5f}) {
        ShelfFixture f(boost);
        EXPECT_EQ(f.unit.enabled, 0) << boost;
        std::vector<float> buffer(256);
        for (size_t i = 0; i < buffer.size(); ++i) {
            buffer[i] = std::sin(static_cast<float>(i)) * 0.7f;
        }
        const std::vector<float> before = buffer;
        f.run(buffer);
        EXPECT_EQ(std::memcmp(buffer.data(), before.data(), buffer.size() * sizeof(float)), 0);
    }
}

TEST(BassShelf, GainAtDcAndNyquist) {
    // DC gain 2^(v / 64) from the unrounded value, Nyquist gain 1. With the
    // corner this low, float32 coefficients and arithmetic leave the settled
    // DC gain up to about 6e-4 off (0.6 must still differ from 0 and 1).
    struct Case {
        float boost, dcGain;
    };
    for (const Case& c : {Case{64, 2.0f}, Case{128, 4.0f}, Case{0.6f, 1.0065195f}}) {
        ShelfFixture f(c.boost);
        const BassShelf& u = f.unit;
        // At z = 1 the transfer function is a plain sum of coefficients; at z = -1 the signs of b1
        // and a1 flip. The sums nearly cancel, about 0.000637 / 0.000319 for boost 64, so they are
        // taken in double to add no rounding of their own.
        const double dcGain = (double(u.b0) + u.b1 + u.b2) / (1.0 + u.a1 + u.a2);
        const double nyquistGain = (double(u.b0) - u.b1 + u.b2) / (1.0 - u.a1 + u.a2);
        EXPECT_NEAR(dcGain, c.dcGain, 1e-3 * c.dcGain) << c.boost;
        EXPECT_NEAR(nyquistGain, 1.0, 1e-5) << c.boost;

        std::vector<float> dc(2 * 40000, 1.0f);
        f.run(dc);
        // The offset takes the same path as the signal, so the DC gain raises it too.
        const double dcOut = c.dcGain * (1.0 + kAntiDenormal);
        EXPECT_NEAR(dc[dc.size() - 2], dcOut, 1e-3 * c.dcGain) << c.boost;
        EXPECT_NEAR(dc.back(), dcOut, 1e-3 * c.dcGain) << c.boost;

        // A new unit, since f still holds history settled on the constant input.
        ShelfFixture g(c.boost);
        std::vector<float> alternating(2 * 40000);
        for (size_t i = 0; i < alternating.size(); ++i) {
            // i / 2 is the frame, so both sides flip together once per frame, which is the Nyquist
            // frequency.
            alternating[i] = (i / 2) % 2 ? -1.0f : 1.0f;
        }
        g.run(alternating);
        const double offset = c.dcGain * kAntiDenormal;
        // Frame 39998 is even, so +1 on the left; frame 39999 is odd, so -1 on the right.
        EXPECT_NEAR(alternating[alternating.size() - 4], 1.0 + offset, 1e-4) << c.boost;
        EXPECT_NEAR(alternating[alternating.size() - 1], -1.0 + offset, 1e-4) << c.boost;
    }
}

TEST(BassShelf, HistoryWaitsWhileOff) {
    ShelfFixture f(64);
    std::vector<float> buffer(256, 0.5f);
    f.run(buffer);
    const BassShelf on = f.unit;
    setBassShelf(f.unit, 0.2f, f.rates);
    f.run(buffer);
    // Compares from a1 to the end of the record. This relies on enabled being the first field with
    // a1 right behind it.
    EXPECT_EQ(std::memcmp(&f.unit.a1, &on.a1, sizeof(BassShelf) - sizeof(int32_t)), 0);
}

// Recorded outputs over three ticks, for a boost just switched on, the
// middle one, one between steps and the largest.
TEST(BassShelf, ReproducesItsRecordedOutputs) {
    struct Case {
        float boost;
        std::array<float, 4> figures;  // values 0, 1, 400 and 767
    };
    const Case cases[] = {{0.6f, {-0x1.5417dap-1f, -0x1.2082a6p-3f, 0x1.8eaeacp-1f, 0x1.7350fp-2f}},
                          {64, {-0x1.55dfp-1f, -0x1.2204c4p-3f, 0x1.a0ec9p-1f, 0x1.39660cp-2f}},
                          {100.3f, {-0x1.56e9eep-1f, -0x1.22e736p-3f, 0x1.abd97p-1f, 0x1.209e6p-2f}},
                          {128, {-0x1.57bac6p-1f, -0x1.23986p-3f, 0x1.b391fp-1f, 0x1.165be8p-2f}}};
    for (const Case& c : cases) {
        ShelfFixture f(c.boost);
        // 768 values are 384 frames, or three full ticks; value 400 is the left side of frame 200,
        // in the second tick.
        std::vector<float> buf = testSignal(768, 900u, 0.8f);
        f.run(buf);
        const std::vector<float> got = valuesAt(buf, {0, 1, 400, 767});
        EXPECT_TRUE(sameBits(got, c.figures)) << "boost " << c.boost << ": " << hexFloats(got);
    }
}

}  // namespace
}  // namespace zorvi
