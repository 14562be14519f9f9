// Five-state envelope on a 0..128 level scale, advanced once per tick: linear
// attack, exponential decay towards the sustain level, exponential drift while
// sustaining, exponential release.
#pragma once

#include <cstdint>

#include "audio/voice/math.h"

namespace zorvi {

enum EnvelopeState : int32_t {
    kEnvelopeIdle = 0,
    kEnvelopeAttack = 1,
    kEnvelopeDecay = 2,
    kEnvelopeSustain = 3,
    kEnvelopeRelease = 4,
};

// The level never exceeds the ceiling; at or below the floor (outside attack)
// it is cut to 0 and the envelope goes idle.
inline constexpr float kEnvelopeCeiling = 128.0f;
inline constexpr float kEnvelopeFloor = 0.0001220703125f;  // 2^-13

// The values setEnvelope reads (0..128 each).
inline constexpr int32_t kEnvAttack = 0;
inline constexpr int32_t kEnvDecay = 1;
inline constexpr int32_t kEnvSustain = 2;  // on the level scale
inline constexpr int32_t kEnvSustainRate = 3;
inline constexpr int32_t kEnvRelease = 4;
inline constexpr int32_t kEnvGain = 5;
inline constexpr int32_t kEnvelopeParamCount = 6;

struct Envelope {
    float output;            // level * gain
    int32_t state;           // EnvelopeState
    float level;             // 0..128
    float attackStep;        // added per tick in attack
    float decayFactor;       // level multiplier per tick in decay
    float sustainLevel;      // where decay ends, 0..128
    float sustainFactor;     // level multiplier per tick in sustain
    float releaseFactor;     // level multiplier per tick in release
    float gain;              // output scale
    Remembered attackCurve;  // setEnvelope's conversions
    Remembered decayCurve;
    Remembered sustainCurve;
    Remembered releaseCurve;
};

// Sets the state to idle. Level and output are kept on purpose: a reused
// voice attacks from where its envelope was, and the modulation routings read
// the output before the next tick. The coefficients come from setEnvelope,
// which always runs before tickEnvelope.
void initEnvelope(Envelope& env);

// q: kEnvelopeParamCount values.
void setEnvelope(Envelope& env, const float* q);

// The conversions of setEnvelope. Attack: added to the level per tick, 128 at
// 0 (one tick), 2 at 64, 1/32 at 128. Decay and release: level multiplier per
// tick, 0 (immediate) at 0. Sustain rate: level multiplier per tick, 1 at 64.
inline float envelopeAttackStep(float attack) { return exp2(7.0f - 0.09375f * attack); }
inline float envelopeFallFactor(float decay) { return 1.0f - expCurve11(1.0f - decay / 128.0f); }
inline float envelopeSustainFactor(float rate) { return exp2((rate - 64.0f) * 0.0019374999683350325f); }
inline float envelopeGain(float gain) { return gain / 128.0f; }

// One tick of the state machine; gate is nonzero while the key is held.
void tickEnvelope(Envelope& env, int32_t gate);

}  // namespace zorvi
