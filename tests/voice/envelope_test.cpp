/*
 * Drives the voice envelope tick by tick through attack, decay, sustain, release and idle, with
 * the gate passed as 1 or 0 on each call, and checks state, level and output. Parameters on a 0 to
 * 128 scale go in through makeEnvelope. Initialising an envelope does not touch its level, so
 * tests that depend on the starting level set it before the first tick.
 */
#include "audio/voice/envelope.h"

#include <gtest/gtest.h>

namespace zorvi {
namespace {

// The defaults give an instant attack, a sustain that holds still (rate 64 is a factor of 1) and
// unit gain, so a test names just the values it varies.
struct EnvelopeParams {
    float attack = 0.0f;
    float decay = 64.0f;
    float sustain = 64.0f;
    float sustainRate = 64.0f;
    float release = 64.0f;
    float gain = 128.0f;
};

Envelope makeEnvelope(const EnvelopeParams& p) {
    Envelope env{};
    initEnvelope(env);
    // setEnvelope takes the values by position, so this order has to match the one it reads.
    const float q[kEnvelopeParamCount] = {p.attack, p.decay, p.sustain, p.sustainRate, p.release, p.gain};
    setEnvelope(env, q);
    return env;
}

TEST(Envelope, Coefficients) {
    struct Case {
        float q;
        float attackStep;
        float decayFactor;
    };
    // The attack steps fit 2^(7 - 12 q / 128) and the factors 1 - 2^(-11 q / 128). For q = 64 that
    // is a step of 2 and a factor of 1 - 2^-5.5 = 0.977903.
    const Case cases[] = {
        {0.0f, 128.0f, 0.0f},
        {64.0f, 2.0f, 0.977903f},
        {128.0f, 1.0f / 32.0f, 0.9995117f},
    };
    for (const Case c : cases) {
        const Envelope env = makeEnvelope({c.q, c.q, 10.0f, 64.0f, c.q, 32.0f});
        EXPECT_EQ(env.attackStep, c.attackStep) << c.q;
        EXPECT_NEAR(env.decayFactor, c.decayFactor, 1e-6f) << c.q;
        EXPECT_EQ(env.releaseFactor, env.decayFactor) << c.q;
        EXPECT_EQ(env.sustainLevel, 10.0f);
        EXPECT_EQ(env.sustainFactor, 1.0f);
        EXPECT_EQ(env.gain, 0.25f);
    }
    EXPECT_LT(makeEnvelope({.sustainRate = 0.0f}).sustainFactor, 1.0f);
    EXPECT_GT(makeEnvelope({.sustainRate = 128.0f}).sustainFactor, 1.0f);
}

TEST(Envelope, InstantAttackEntersDecayInTheFirstTick) {
    Envelope env = makeEnvelope({.attack = 0.0f, .gain = 64.0f});
    env.level = 0.0f;
    // A step of 128 reaches the ceiling at once and the state moves on in the same tick, but the
    // first decay multiplication waits for the next tick. The output is 128 * 64 / 128 = 64.
    tickEnvelope(env, 1);
    EXPECT_EQ(env.state, kEnvelopeDecay);
    EXPECT_EQ(env.level, 128.0f);
    EXPECT_EQ(env.output, 64.0f);
}

TEST(Envelope, ZeroSustainGoesIdleWithTheKeyHeldAndRestarts) {
    Envelope env = makeEnvelope({.attack = 0.0f, .decay = 20.0f, .sustain = 0.0f});
    env.level = 0.0f;
    int32_t ticks = 0;
    // The envelope is also idle before its first tick, so the condition can be tested only after
    // one has run.
    do {
        tickEnvelope(env, 1);
        ++ticks;
        ASSERT_LT(ticks, 100000);
    } while (env.state != kEnvelopeIdle);
    EXPECT_EQ(env.level, 0.0f);
    EXPECT_EQ(env.output, 0.0f);
    EXPECT_GT(ticks, 2);
    tickEnvelope(env, 1);  // still held: a new attack
    EXPECT_EQ(env.state, kEnvelopeDecay);
    EXPECT_EQ(env.level, 128.0f);
}

TEST(Envelope, ZeroDecayLandsOnTheSustainLevel) {
    Envelope env = makeEnvelope({.attack = 0.0f, .decay = 0.0f, .sustain = 40.0f});
    env.level = 0.0f;
    // The first tick attacks to 128. The second multiplies by a factor of 0 and is caught at the
    // sustain level instead of dropping to 0.
    tickEnvelope(env, 1);
    tickEnvelope(env, 1);
    EXPECT_EQ(env.state, kEnvelopeSustain);
    EXPECT_EQ(env.level, 40.0f);

    // With sustain 0 it sits in sustain at 0 for one tick, then goes idle.
    env = makeEnvelope({.attack = 0.0f, .decay = 0.0f, .sustain = 0.0f});
    env.level = 0.0f;
    tickEnvelope(env, 1);
    tickEnvelope(env, 1);
    EXPECT_EQ(env.state, kEnvelopeSustain);
    EXPECT_EQ(env.level, 0.0f);
    tickEnvelope(env, 1);
    EXPECT_EQ(env.state, kEnvelopeIdle);
}

TEST(Envelope, GrowingSustainStopsAtTheCeiling) {
    Envelope env = makeEnvelope({.attack = 0.0f, .decay = 0.0f, .sustain = 100.0f, .sustainRate = 128.0f});
    env.level = 0.0f;
    float previous = 0.0f;
    for (int32_t i = 0; i < 2000; ++i) {
        tickEnvelope(env, 1);
        // Tick 0 jumps to 128 and tick 1 drops to the sustain level of 100, so the level rises
        // only from tick 2 on.
        if (i >= 2) {
            EXPECT_GE(env.level, previous);
        }
        previous = env.level;
        ASSERT_LE(env.level, 128.0f);
    }
    EXPECT_EQ(env.state, kEnvelopeSustain);
    EXPECT_EQ(env.level, 128.0f);
}

TEST(Envelope, ReleaseAndReattackKeepTheLevel) {
    Envelope env = makeEnvelope({.attack = 64.0f, .release = 64.0f});  // 2 per tick
    env.level = 0.0f;
    for (int32_t i = 0; i < 5; ++i) {
        tickEnvelope(env, 1);
    }
    EXPECT_EQ(env.state, kEnvelopeAttack);
    EXPECT_EQ(env.level, 10.0f);
    tickEnvelope(env, 0);  // releases from the level reached, in the same tick
    EXPECT_EQ(env.state, kEnvelopeRelease);
    // 10 * 0.977903 is about 9.779, and the new attack then takes it to about 11.779 rather than
    // starting over from 0.
    EXPECT_EQ(env.level, 10.0f * env.releaseFactor);
    const float released = env.level;
    tickEnvelope(env, 1);  // the attack resumes from there
    EXPECT_EQ(env.state, kEnvelopeAttack);
    EXPECT_EQ(env.level, released + 2.0f);
}

TEST(Envelope, ReleaseEndsBelowTheFloor) {
    Envelope env = makeEnvelope({.release = 100.0f});
    // Setting state and level by hand skips the attack and decay. The tick limit below turns a
    // release that never ends into a failed check instead of a hang.
    env.state = kEnvelopeSustain;
    env.level = 1.0f;
    int32_t ticks = 0;
    while (env.state != kEnvelopeIdle && ticks < 100000) {
        tickEnvelope(env, 0);
        ++ticks;
        if (env.state != kEnvelopeIdle) {
            EXPECT_GT(env.level, kEnvelopeFloor);
        }
    }
    EXPECT_EQ(env.state, kEnvelopeIdle);
    EXPECT_EQ(env.level, 0.0f);
    tickEnvelope(env, 0);  // idle without a gate stays at 0
    EXPECT_EQ(env.state, kEnvelopeIdle);
}

TEST(Envelope, ZeroGainSilencesButKeepsTheState) {
    Envelope env = makeEnvelope({.gain = 0.0f});
    env.level = 0.0f;
    // Gain scales the output alone. Going idle depends on the level, so a silent voice still runs
    // through its states.
    tickEnvelope(env, 1);
    EXPECT_EQ(env.output, 0.0f);
    EXPECT_NE(env.state, kEnvelopeIdle);
}

TEST(Envelope, InitKeepsTheLevel) {
    Envelope env = makeEnvelope({});
    env.level = 50.0f;
    env.state = kEnvelopeSustain;
    initEnvelope(env);
    EXPECT_EQ(env.state, kEnvelopeIdle);
    EXPECT_EQ(env.level, 50.0f);
}

}  // namespace
}  // namespace zorvi
