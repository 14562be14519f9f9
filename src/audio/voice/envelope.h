// Five-state envelope on a 0..128 level scale, advanced once per tick: linear
// attack, exponential decay towards the sustain level, exponential drift while
// sustaining, exponential release.
#pragma once

#include <cstdint>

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

inline constexpr int32_t kEnvelopeParamCount = 6;

struct Envelope {
    float output;         // level * gain
    int32_t state;        // EnvelopeState
    float level;          // 0..128
    float attackStep;     // added per tick in attack
    float decayFactor;    // level multiplier per tick in decay
    float sustainLevel;   // where decay ends, 0..128
    float sustainFactor;  // level multiplier per tick in sustain
    float releaseFactor;  // level multiplier per tick in release
    float gain;           // output scale
};

// Sets the state to idle. Level and output are kept on purpose: a reused
// voice attacks from where its envelope was, and the modulation routings read
// the output before the next tick. The coefficients come from setEnvelope,
// which always runs before tickEnvelope.
void initEnvelope(Envelope& env);

// q: attack, decay, sustain, sustain rate, release, gain (0..128 each).
void setEnvelope(Envelope& env, const float* q);

// One tick of the state machine; gate is nonzero while the key is held.
void tickEnvelope(Envelope& env, int32_t gate);

}  // namespace zorvi
