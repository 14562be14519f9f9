/*
 * Checks the reverb unit from outside, through setReverb and runReverb, and from inside, by
 * reading its gains, positions and delay memory. The fixture holds one unit and its rate
 * constants: set turns four parameters into coefficients, and run pushes mono input through in
 * ticks and collects stereo output. State carries over from one run to the next, which the tail,
 * level and underflow tests depend on.
 */
#include "audio/effects/reverb.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace zorvi {
namespace {

constexpr int32_t kTick = 128;

struct ReverbFixture {
    ReverbFixture() : unit(std::make_unique<Reverb>()) {
        setSampleRate(rates, 44100);
        clearReverb(*unit);
    }
    void set(float time, float tone, float lowCut, float level) {
        const float params[kReverbParamCount] = {time, tone, lowCut, level};
        setReverb(*unit, params, rates);
    }
    // Mono input in, stereo output (starting from silence) out, in ticks.
    std::vector<float> run(const std::vector<float>& input) {
        const int32_t frames = static_cast<int32_t>(input.size());
        std::vector<float> output(2 * frames, 0.0f);
        // The last tick is shorter when the input is no multiple of kTick: 6000 frames give 46
        // full ticks and one of 112. Output offsets are doubled for the left and right samples.
        for (int32_t start = 0; start < frames; start += kTick) {
            runReverb(*unit, input.data() + start, output.data() + 2 * start,
                      std::min(kTick, frames - start));
        }
        return output;
    }
    RateConstants rates{};
    std::unique_ptr<Reverb> unit;
};

std::vector<float> noise(int32_t frames, float amplitude) {
    std::vector<float> buffer(frames);
    // The seed is fixed, so each call repeats the same sequence. The top 24 bits fit a float
    // exactly, which puts v from -amplitude to just below +amplitude.
    uint32_t seed = 5;
    for (float& v : buffer) {
        seed = seed * 1664525u + 1013904223u;
        v = (static_cast<float>(seed >> 8) / 16777216.0f * 2.0f - 1.0f) * amplitude;
    }
    return buffer;
}

bool allZero(const std::vector<float>& buffer) {
    for (float v : buffer) {
        if (v != 0.0f) {
            return false;
        }
    }
    return true;
}

// Positions count too: a unit whose memory is silent but whose positions have moved on is not
// empty. Coefficients are left out, since a reset keeps them.
bool stateIsEmpty(const Reverb& unit) {
    for (int32_t p : unit.position) {
        if (p != 0) return false;
    }
    for (float s : unit.combState) {
        if (s != 0.0f) return false;
    }
    for (float m : unit.memory) {
        if (m != 0.0f) return false;
    }
    return unit.highPassState[0] == 0.0f && unit.highPassState[1] == 0.0f;
}

TEST(Reverb, GainsFollowReverbTime) {
    struct Case {
        float time;
        float comb[4];
        float allPass[2];
    };
    const Case cases[] = {
        {0, {0, 0, 0, 0}, {0, 0.00033f}},
        {42, {0.927051f, 0.909719f, 0.900485f, 0.894534f}, {0.987329f, 0.995674f}},
        {63,
         {0.9663845896720886f, 0.9581863880157471f, 0.9537839293479919f, 0.9509331583976746f},
         {0.9942600727081299f, 0.9980447292327881f}},
        {127, {0.991488f, 0.989379f, 0.98824f, 0.987501f}, {0.998562f, 0.999511f}},
    };
    for (const Case& c : cases) {
        ReverbFixture f;
        f.set(c.time, 64, 32, 100);
        for (int32_t k = 0; k < 4; ++k) {
            EXPECT_NEAR(f.unit->combGain[k], c.comb[k], 1.5e-6f) << c.time << " comb " << k;
        }
        for (int32_t j = 0; j < 2; ++j) {
            EXPECT_NEAR(f.unit->allPassGain[j], c.allPass[j], 1.5e-6f) << c.time << " all-pass " << j;
        }
    }
    ReverbFixture f;
    f.set(63, 64, 64, 32);
    // These settings give powers of two and so compare exactly: 32/128 is 0.25, and 0.0625 is
    // 64/128 to the fourth power.
    EXPECT_EQ(f.unit->damping, 0.5f);
    EXPECT_EQ(f.unit->highPass, 0.0625f);
    EXPECT_EQ(f.unit->inputGain, 0.25f);
}

TEST(Reverb, SilentSettingsOnAFreshUnit) {
    struct Case {
        const char* name;
        float time, tone, lowCut, level;
    };
    // Time 0 makes all four comb gains 0. The tone 0 case has time 63 and so nonzero comb gains:
    // there the silence has to come from the tone setting.
    for (const Case& c : {Case{"tone 0", 63, 0, 10, 128}, Case{"time 0", 0, 128, 0, 128},
                          Case{"time 0 damped", 0, 40, 20, 128}}) {
        ReverbFixture f;
        f.set(c.time, c.tone, c.lowCut, c.level);
        EXPECT_TRUE(allZero(f.run(noise(6000, 0.9f)))) << c.name;
    }
}

TEST(Reverb, FullLowCutLeavesOnlyRoundingResidue) {
    // With coefficient 1 the high-pass state takes the value of s each sample,
    // up to the rounding of hp + (s - hp): the residue is far below the tail.
    ReverbFixture f;
    f.set(100, 90, 128, 128);
    EXPECT_EQ(f.unit->highPass, 1.0f);
    // The same settings with the low cut open are the yardstick: requiring a loud peak from them
    // keeps the test from passing on a unit that is silent anyway.
    ReverbFixture open;
    open.set(100, 90, 0, 128);
    const std::vector<float> input = noise(6000, 0.9f);
    const std::vector<float> cut = f.run(input);
    const std::vector<float> full = open.run(input);
    float cutPeak = 0.0f;
    float fullPeak = 0.0f;
    for (size_t i = 0; i < cut.size(); ++i) {
        cutPeak = std::max(cutPeak, std::abs(cut[i]));
        fullPeak = std::max(fullPeak, std::abs(full[i]));
    }
    EXPECT_GT(fullPeak, 0.05f);
    EXPECT_LT(cutPeak, 1e-6f);
}

TEST(Reverb, LevelZeroStillPlaysTheTail) {
    ReverbFixture f;
    f.set(100, 100, 8, 128);
    f.run(noise(4096, 0.5f));
    f.set(100, 100, 8, 0);
    // Copied after the level change and before more input, so both units hold the same tail. One
    // then gets noise and the other silence; equal bits show that level 0 lets no input in.
    auto copy = std::make_unique<Reverb>(*f.unit);
    const std::vector<float> loud = f.run(noise(1024, 0.9f));
    for (int32_t n = 0; n < 1024; n += kTick) {
        std::vector<float> out(2 * kTick, 0.0f);
        const std::vector<float> silence(kTick, 0.0f);
        runReverb(*copy, silence.data(), out.data(), kTick);
        ASSERT_EQ(std::memcmp(out.data(), loud.data() + 2 * n, out.size() * sizeof(float)), 0);
    }
    EXPECT_FALSE(allZero(loud));
}

TEST(Reverb, ImpulseArrivesAfterTheShortestComb) {
    ReverbFixture f;
    f.set(63, 128, 0, 128);
    std::vector<float> input(2048, 0.0f);
    input[0] = 1.0f;
    const std::vector<float> out = f.run(input);
    // Left samples sit at even indices, right ones at odd. A left comb one frame short fails here
    // at n = 1308; one frame long fails the nonzero check at 1309.
    for (int32_t n = 0; n < 1309; ++n) {
        ASSERT_EQ(out[2 * n], 0.0f) << n;
    }
    for (int32_t n = 0; n < 1327; ++n) {
        ASSERT_EQ(out[2 * n + 1], 0.0f) << n;
    }
    EXPECT_NE(out[2 * 1309], 0.0f);
    EXPECT_NE(out[2 * 1327 + 1], 0.0f);
}

TEST(Reverb, UnderflowEmptiesTheUnitAndKeepsTheCoefficients) {
    ReverbFixture f;
    f.set(80, 64, 10, 64);
    f.run(noise(4096, 0.5f));
    const Reverb before = *f.unit;

    // A normal tick keeps the tail, even with the flag raised beforehand.
    std::feraiseexcept(FE_UNDERFLOW);
    f.run(std::vector<float>(kTick, 0.0f));
    ASSERT_FALSE(stateIsEmpty(*f.unit));

    // A subnormal in the next slot of left comb 1: its product underflows.
    f.unit->memory[f.unit->position[0]] = 1e-39f;
    // 1e-39 lies below the smallest normal float, about 1.18e-38. The reset must come after this
    // tick's output is written.
    const std::vector<float> out = f.run(std::vector<float>(kTick, 0.0f));
    EXPECT_FALSE(allZero(out));  // the tick itself is still delivered
    EXPECT_TRUE(stateIsEmpty(*f.unit));
    EXPECT_EQ(std::memcmp(f.unit->combGain, before.combGain, sizeof before.combGain), 0);
    EXPECT_EQ(std::memcmp(f.unit->allPassGain, before.allPassGain, sizeof before.allPassGain), 0);
    EXPECT_EQ(f.unit->inputGain, before.inputGain);
    EXPECT_EQ(f.unit->damping, before.damping);
    EXPECT_EQ(f.unit->highPass, before.highPass);

    // And it starts again from empty.
    std::vector<float> input(kTick, 0.0f);
    input[0] = 1.0f;
    // 128 frames are too few for the impulse to leave the shortest comb, so the unit's state shows
    // that it was taken in.
    const std::vector<float> again = f.run(input);
    EXPECT_FALSE(stateIsEmpty(*f.unit));
    EXPECT_TRUE(std::isfinite(again.back()));
}

TEST(Reverb, LongTailNeverTripsTheUnderflowReset) {
    // kAntiDenormal keeps the loops out of the subnormal range: 20 s of
    // silence after a burst never empties the unit.
    ReverbFixture f;
    f.set(127, 20, 1, 128);
    f.run(noise(4096, 1.0f));
    const std::vector<float> silence(kTick, 0.0f);
    std::vector<float> out(2 * kTick);
    for (int32_t tick = 0; tick < 20 * 44100 / kTick; ++tick) {
        runReverb(*f.unit, silence.data(), out.data(), kTick);
        ASSERT_FALSE(stateIsEmpty(*f.unit)) << tick;
    }
}

// Recorded outputs of the whole network (combs, all-passes, damping and
// high-pass) for a burst of input and its tail.
TEST(Reverb, ReproducesItsRecordedOutputs) {
    ReverbFixture f;
    f.set(100, 90, 20, 100);
    std::vector<float> input = testSignal(40 * kTick, 500u, 0.5f);
    std::fill(input.begin() + 20 * kTick, input.end(), 0.0f);
    const std::vector<float> out = f.run(input);
    // Indices are twice the frame: 1400 is just past both first arrivals (1309 and 1327), and 2600
    // comes 40 frames after the input stops at 2560.
    const std::vector<float> got = valuesAt(out, {2800, 2801, 5200, 5201, 10238, 10239});
    // Frames 1400, 2600 and 5119, left and right.
    const std::array<float, 6> figures = {-0x1.151d16p-4f, 0x1.15554ap-3f, -0x1.f0b39ap-4f,
                                          -0x1.cb939cp-6f, 0x1.368716p-2f, -0x1.d021b6p-3f};
    EXPECT_TRUE(sameBits(got, figures)) << "reverb: " << hexFloats(got);
}

}  // namespace
}  // namespace zorvi
