// Low-frequency oscillator: a 32-bit phase advanced once per tick, read
// through one of five shapes, then scaled and offset by amount and polarity.
// A pure modulation source: one value per tick.
#pragma once

#include <cstdint>

#include "audio/voice/math.h"

namespace zorvi {

enum LfoShape : int32_t {
    kLfoSaw = 0,  // also 5, 6, 7
    kLfoTriangle = 1,
    kLfoSquare = 2,
    kLfoSine = 3,
    kLfoSampleAndHold = 4,
};

inline constexpr int32_t kLfoParamCount = 7;

struct Lfo {
    float output;       // wave * scale + offset
    int32_t waveShape;  // low three bits used
    int32_t keySync;    // nonzero: note-on restarts at startPhase
    int32_t oneShot;    // nonzero: the phase stops at the end of the cycle
    uint32_t rate;      // phase advance per tick
    uint32_t phase;     // 2^32 is one cycle
    uint32_t startPhase;
    float scale;
    float offset;
    uint32_t randomState;  // sample-and-hold generator, also the held value
    uint32_t lastPhase;    // phase of the previous tick (sample and hold)
};

// Phase and lastPhase 0; the sample-and-hold generator takes the next seed
// of seeds, so voices (and, with the time-stamp source, runs) differ. Output
// and settings are kept; setLfo runs before every tickLfo.
void initLfo(Lfo& lfo, SeedSource& seeds);

// q: shape, key sync, one-shot, rate, start phase, polarity, amount (0..128).
void setLfo(Lfo& lfo, const float* q);

// Note-on: restarts the phase when key sync is on.
void triggerLfo(Lfo& lfo);

// Once per tick, after the envelopes: output from the current phase, then
// the phase advances.
void tickLfo(Lfo& lfo);

}  // namespace zorvi
