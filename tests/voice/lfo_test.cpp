/*
 * Checks the voice LFO, a 32-bit phase that advances by the rate on each tick and wraps at a full
 * cycle, with the output shaped from the phase, then given a polarity and scaled by an amount. An
 * LFO takes its random seed from a seed source when initialised, then gets its parameters, and may
 * be triggered by a note-on before ticking. Tests set the phase directly to reach a known point in
 * the cycle.
 */
#include "audio/voice/lfo.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zorvi {
namespace {

struct LfoParams {
    float shape = 0.0f;
    float keySync = 0.0f;
    float oneShot = 0.0f;
    float rate = 64.0f;
    float startPhase = 0.0f;
    float polarity = 0.0f;
    float amount = 128.0f;
};

void setParams(Lfo& lfo, const LfoParams& p) {
    // setLfo takes the values by position, so this order has to match the one it reads.
    const float q[kLfoParamCount] = {p.shape,      p.keySync,  p.oneShot, p.rate,
                                     p.startPhase, p.polarity, p.amount};
    setLfo(lfo, q);
}

// Initialising comes first because it draws the seed. The fixed default seed makes the random
// shape repeat from run to run.
Lfo makeLfo(const LfoParams& p, uint32_t seed = 1234) {
    SeedSource seeds{};
    initSeedSource(seeds, true, seed);
    Lfo lfo{};
    initLfo(lfo, seeds);
    setParams(lfo, p);
    return lfo;
}

// One step of 2^-23 below 1, where the ramps and the pulse are expected to peak. The tolerances
// used with it are wider than that step.
constexpr float kAlmostOne = 1.0f - 0x1p-23f;

TEST(Lfo, RateAndStartPhase) {
    // The rate is 2^(20 + 10 q / 128) phase units per tick, so the range spans a factor of 1024.
    EXPECT_EQ(makeLfo({.rate = 0.0f}).rate, 1u << 20);
    EXPECT_EQ(makeLfo({.rate = 64.0f}).rate, 1u << 25);
    EXPECT_EQ(makeLfo({.rate = 128.0f}).rate, 1u << 30);
    // Cycles per second at 344.53 ticks per second.
    const double ticksPerSecond = 44100.0 / 128.0;
    EXPECT_NEAR(makeLfo({.rate = 0.0f}).rate * ticksPerSecond / 4294967296.0, 0.0841, 1e-4);
    EXPECT_NEAR(makeLfo({.rate = 64.0f}).rate * ticksPerSecond / 4294967296.0, 2.69, 1e-2);
    EXPECT_NEAR(makeLfo({.rate = 128.0f}).rate * ticksPerSecond / 4294967296.0, 86.1, 1e-1);
    // The start phase is q * 2^25 modulo 2^32. A value of 128 is a full cycle and wraps to 0, the
    // same point as a value of 0.
    EXPECT_EQ(makeLfo({.startPhase = 128.0f}).startPhase, 0u);
    EXPECT_EQ(makeLfo({.startPhase = 64.0f}).startPhase, 0x80000000u);
    EXPECT_EQ(makeLfo({.startPhase = 32.0f}).startPhase, 0x40000000u);
}

TEST(Lfo, SeedsComeFromTheSource) {
    SeedSource seeds{};
    initSeedSource(seeds, true, 77);
    Lfo a{}, b{};
    initLfo(a, seeds);
    initLfo(b, seeds);
    EXPECT_EQ(a.randomState, 77u);
    // The source counts up, so LFOs set up one after the other do not share a random sequence.
    EXPECT_EQ(b.randomState, 78u);
    EXPECT_EQ(a.phase, 0u);
    EXPECT_EQ(a.lastPhase, 0u);
}

TEST(Lfo, ShapesAtKnownPhases) {
    struct Case {
        float shape;
        uint32_t phase;
        float expected;
    };
    const Case cases[] = {
        {0.0f, 0x40000000u, 0.25f}, {5.0f, 0x40000000u, 0.25f},      {7.0f, 0xC0000000u, 0.75f},
        {8.0f, 0x40000000u, 0.25f},  // low three bits
        {1.0f, 0x40000000u, 0.5f},  {1.0f, 0x80000000u, kAlmostOne}, {1.0f, 0xC0000000u, 0.5f - 0x1p-23f},
        {2.0f, 0x7fffffffu, 0.0f},  {2.0f, 0x80000000u, kAlmostOne}, {3.0f, 0x00000000u, 0.5f},
        {3.0f, 0x40000000u, 1.0f},  {3.0f, 0xC0000000u, 0.0f},
    };
    for (const Case c : cases) {
        Lfo lfo = makeLfo({.shape = c.shape, .amount = 1.0f});
        // A tick computes its output from the current phase and advances afterwards, so the phase
        // set here is the one being shaped.
        lfo.phase = c.phase;
        tickLfo(lfo);
        EXPECT_NEAR(lfo.output, c.expected, 2e-4f) << c.shape << " " << c.phase;
    }
}

TEST(Lfo, PolarityAndAmount) {
    // Output of a rising saw at its start and at its end.
    struct Case {
        float polarity;
        float atStart;
        float atEnd;
    };
    // With amount 10, polarity 0 spans 0 to 10, polarity 1 spans 0 to -10, and polarity 2 is
    // centred, 10 * (0 - 0.5) = -5 at the start. Polarity 3 behaves like 0.
    for (const Case c : {Case{0.0f, 0.0f, 10.0f}, Case{1.0f, 0.0f, -10.0f}, Case{2.0f, -5.0f, 5.0f},
                         Case{3.0f, 0.0f, 10.0f}}) {
        Lfo lfo = makeLfo({.shape = 0.0f, .polarity = c.polarity, .amount = 10.0f});
        lfo.phase = 0;
        tickLfo(lfo);
        EXPECT_EQ(lfo.output, c.atStart) << c.polarity;
        lfo.phase = 0xffffffffu;
        tickLfo(lfo);
        EXPECT_NEAR(lfo.output, c.atEnd, 1e-5f) << c.polarity;
    }
    // Amount 0 must silence each shape, the random one included. At rate 100 a cycle takes about
    // 18 ticks, so 50 ticks cover more than two. A negative zero also passes this comparison.
    for (float shape = 0.0f; shape < 8.0f; shape += 1.0f) {
        for (float polarity = 0.0f; polarity < 3.0f; polarity += 1.0f) {
            Lfo lfo = makeLfo({.shape = shape, .rate = 100.0f, .polarity = polarity, .amount = 0.0f});
            for (int32_t i = 0; i < 50; ++i) {
                tickLfo(lfo);
                EXPECT_EQ(lfo.output, 0.0f);
            }
        }
    }
}

TEST(Lfo, KeySyncStartsAtTheStartPhase) {
    Lfo lfo = makeLfo({.shape = 0.0f, .keySync = 1.0f, .startPhase = 32.0f, .amount = 1.0f});
    lfo.phase = 0x12345678u;
    triggerLfo(lfo);
    tickLfo(lfo);
    EXPECT_EQ(lfo.output, 0.25f);
    // The trigger moved the phase to 2^30, the tick gave 0.25 from it, and only then was the rate
    // added. Without key sync, below, the trigger leaves the phase running.
    EXPECT_EQ(lfo.phase, 0x40000000u + lfo.rate);

    Lfo free = makeLfo({.shape = 0.0f, .keySync = 0.0f, .startPhase = 32.0f});
    free.phase = 0x12345678u;
    triggerLfo(free);
    EXPECT_EQ(free.phase, 0x12345678u);
}

TEST(Lfo, SampleAndHoldChangesOnWrapsAndKeySync) {
    Lfo lfo = makeLfo({.shape = 4.0f, .rate = 128.0f, .amount = 1.0f});  // a quarter cycle a tick
    int32_t changes = 0;
    tickLfo(lfo);
    float held = lfo.output;
    for (int32_t i = 0; i < 40; ++i) {
        // Read before the tick, because the tick advances it.
        const uint32_t phase = lfo.phase;
        tickLfo(lfo);
        if (lfo.output != held) {
            ++changes;
            EXPECT_EQ(phase, 0u) << i;  // the first phase after a wrap
        }
        held = lfo.output;
    }
    // The loop starts at a quarter cycle, so wraps fall at i = 3, 7 and so on up to 39, ten in
    // all.
    EXPECT_EQ(changes, 10);

    // A key-synced note-on draws a new value in the first tick.
    Lfo synced = makeLfo({.shape = 4.0f, .keySync = 1.0f, .rate = 0.0f, .startPhase = 64.0f, .amount = 1.0f});
    tickLfo(synced);
    const float first = synced.output;
    tickLfo(synced);
    EXPECT_EQ(synced.output, first);  // no wrap, no new value
    // The start phase of 2^31 lies above the phase seen last, so comparing phases would find no
    // wrap. The new value has to come from the trigger itself.
    triggerLfo(synced);
    tickLfo(synced);
    EXPECT_NE(synced.output, first);
}

TEST(Lfo, OneShotHoldsAtTheEnd) {
    struct Case {
        float shape;
        float expected;
    };
    const Case cases[] = {
        {0.0f, kAlmostOne},
        {1.0f, 0.0f},
        {2.0f, kAlmostOne},
        {3.0f, 0.5f},
    };
    for (const Case c : cases) {
        Lfo lfo = makeLfo({.shape = c.shape, .oneShot = 1.0f, .rate = 128.0f, .amount = 1.0f});
        // A cycle is four ticks at this rate, so 20 ticks go well past the end. The phase must
        // stop at its highest value instead of wrapping, and each shape holds its value there.
        for (int32_t i = 0; i < 20; ++i) {
            tickLfo(lfo);
        }
        EXPECT_EQ(lfo.phase, 0xffffffffu);
        EXPECT_NEAR(lfo.output, c.expected, 1e-4f) << c.shape;
    }
    Lfo hold = makeLfo({.shape = 4.0f, .oneShot = 1.0f, .rate = 128.0f, .amount = 1.0f});
    // Six ticks take the phase to its end. From then on it never falls, so no wrap is seen and no
    // new value is drawn.
    for (int32_t i = 0; i < 6; ++i) {
        tickLfo(hold);
    }
    const float last = hold.output;
    for (int32_t i = 0; i < 20; ++i) {
        tickLfo(hold);
        EXPECT_EQ(hold.output, last);
    }
}

// The sample-and-hold shape looks at the phase only in ticks in which it is
// selected: a wrap that happens while another shape plays is not seen.
TEST(Lfo, SampleAndHoldSeesThePhaseOnlyWhileSelected) {
    SeedSource seeds;
    initSeedSource(seeds, true, 12345u);
    Lfo lfo{};
    initLfo(lfo, seeds);
    const uint32_t first = 12345u;
    // The next random value is computed here independently of the LFO. Unsigned 32-bit overflow is
    // part of the formula, as it reduces the result modulo 2^32.
    const uint32_t second = first * 196314165u + 907633515u;
    const uint32_t third = second * 196314165u + 907633515u;
    auto set = [&lfo](float shape) {
        const float q[7] = {shape, 0, 0, 128, 0, 0, 128};  // rate 2^30: four ticks per cycle
        setLfo(lfo, q);
    };
    // Sets the parameters again before each tick, so the shape can change from tick to tick while
    // the phase runs on undisturbed.
    auto tick = [&lfo](float shape) {
        const float q[7] = {shape, 0, 0, 128, 0, 0, 128};
        setLfo(lfo, q);
        tickLfo(lfo);
    };
    set(0);
    ASSERT_EQ(lfo.rate, 1u << 30);
    tick(0);
    tick(0);
    tick(0);  // saw at phases 0, 2^30, 2^31; lastPhase stays 0
    EXPECT_EQ(lfo.lastPhase, 0u);
    tick(4);  // phase 3 * 2^30 is not below 0: no new value
    EXPECT_EQ(lfo.randomState, first);
    EXPECT_EQ(lfo.lastPhase, 3u << 30);
    tick(4);  // phase 0 after the wrap: a new value
    EXPECT_EQ(lfo.randomState, second);
    tick(4);  // 2^30
    tick(0);  // saw at 2^31
    tick(0);  // saw at 3 * 2^30
    tick(0);  // saw at 0: the wrap passes unseen
    tick(4);  // 2^30 is not below the last seen 2^30
    EXPECT_EQ(lfo.randomState, second);
    // These two ticks see 2^31 and 3 * 2^30, both rising, so neither draws a value.
    tick(4);
    tick(4);
    tick(4);  // phase 0: the next wrap is seen
    EXPECT_EQ(lfo.randomState, third);
    // The held value is the fraction of the random state times the amount of 128, compared by its
    // bits.
    EXPECT_EQ(bitsOf(lfo.output), bitsOf(phaseFraction(third) * 128.0f));
}

}  // namespace
}  // namespace zorvi
