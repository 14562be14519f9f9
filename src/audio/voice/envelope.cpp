/*
 * Turns envelope parameters into per-tick coefficients and advances the level through its states
 * one tick at a time. setEnvelope writes only coefficients, so it can run between ticks without
 * disturbing the state or level; tickEnvelope combines them with the gate and leaves the scaled
 * result in output.
 */
#include "audio/voice/envelope.h"

namespace zorvi {

void initEnvelope(Envelope& env) { env.state = kEnvelopeIdle; }

void setEnvelope(Envelope& env, const float* q) {
    env.attackStep = remember(env.attackCurve, q[kEnvAttack], envelopeAttackStep);
    env.decayFactor = remember(env.decayCurve, q[kEnvDecay], envelopeFallFactor);
    env.sustainLevel = q[kEnvSustain];
    env.sustainFactor = remember(env.sustainCurve, q[kEnvSustainRate], envelopeSustainFactor);
    env.releaseFactor = remember(env.releaseCurve, q[kEnvRelease], envelopeFallFactor);
    env.gain = envelopeGain(q[kEnvGain]);
}

void tickEnvelope(Envelope& env, int32_t gate) {
    int32_t state = env.state;
    float level = env.level;
    // A state that hands over to another one lets that state run in the same
    // tick, so a gate change takes effect without a tick of delay.
    bool again = true;
    // This ends because the gate is fixed during a tick: it can send idle or release to attack, or
    // a held state to release, but not back again.
    while (again) {
        again = false;
        switch (state) {
        case kEnvelopeIdle:
            if (gate != 0) {
                state = kEnvelopeAttack;
                again = true;
            } else {
                level = 0.0f;
            }
            break;
        case kEnvelopeAttack:
            if (gate == 0) {
                state = kEnvelopeRelease;
                again = true;
                break;
            }
            level += env.attackStep;
            // The handover waits for the next tick, so the ceiling itself is output once. A step
            // of 2 takes 64 ticks from 0.
            if (level >= kEnvelopeCeiling) {
                level = kEnvelopeCeiling;
                state = kEnvelopeDecay;
            }
            break;
        case kEnvelopeDecay:
            if (gate == 0) {
                state = kEnvelopeRelease;
                again = true;
                break;
            }
            level *= env.decayFactor;
            // Tested before the floor so that a low sustain level is still honoured. With a
            // sustain level of 128, decay ends on its first tick.
            if (level <= env.sustainLevel) {
                level = env.sustainLevel;
                state = kEnvelopeSustain;
            } else if (level <= kEnvelopeFloor) {
                level = 0.0f;
                state = kEnvelopeIdle;
            }
            break;
        case kEnvelopeSustain:
            if (gate == 0) {
                state = kEnvelopeRelease;
                again = true;
                break;
            }
            level *= env.sustainFactor;
            if (level <= kEnvelopeFloor) {
                level = 0.0f;
                state = kEnvelopeIdle;
            } else if (level >= kEnvelopeCeiling) {
                // A sustain rate above 64 gives a factor over 1, so the level can climb and needs
                // this limit.
                level = kEnvelopeCeiling;
            }
            break;
        case kEnvelopeRelease:
            if (gate != 0) {
                // The attack resumes from the current level.
                state = kEnvelopeAttack;
                again = true;
                break;
            }
            level *= env.releaseFactor;
            // Multiplying only approaches zero, so the floor ends the release: from 128, a factor
            // of 0.5 gets there in 20 ticks.
            if (level <= kEnvelopeFloor) {
                level = 0.0f;
                state = kEnvelopeIdle;
            }
            break;
        default:
            // Not reachable through the voice; treat a stray value as idle.
            state = kEnvelopeIdle;
            again = true;
            break;
        }
    }
    env.state = state;
    env.level = level;
    // Gain scales only the output, so the ceiling, floor and sustain comparisons do not depend on
    // it.
    env.output = level * env.gain;
}

}  // namespace zorvi
