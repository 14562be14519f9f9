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

// The values setLfo reads (0..128 each).
inline constexpr int32_t kLfoShape = 0;
inline constexpr int32_t kLfoKeySync = 1;
inline constexpr int32_t kLfoOneShot = 2;
inline constexpr int32_t kLfoRate = 3;
inline constexpr int32_t kLfoStartPhase = 4;
inline constexpr int32_t kLfoPolarity = 5;
inline constexpr int32_t kLfoAmount = 6;
inline constexpr int32_t kLfoParamCount = 7;

// Polarity (nearest integer of lfoPolarity); any other value is positive.
inline constexpr int32_t kLfoPositive = 0;  // output in [0, amount]
inline constexpr int32_t kLfoNegative = 1;  // [-amount, 0]
inline constexpr int32_t kLfoBipolar = 2;   // [-amount / 2, amount / 2]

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
    Remembered rateCurve;  // setLfo's conversion
};

// Phase and lastPhase 0; the sample-and-hold generator takes the next seed
// of seeds, so voices (and, with the time-stamp source, runs) differ. Output
// and settings are kept; setLfo runs before every tickLfo.
void initLfo(Lfo& lfo, SeedSource& seeds);

// q: kLfoParamCount values.
void setLfo(Lfo& lfo, const float* q);

// The conversions of setLfo: the phase step per tick, 2^(20 + 10 rate / 128),
// and the start phase, rate / 128 of a cycle (128 wraps to 0).
inline uint32_t lfoRateFromCurve(float curve) { return roundToUint(curve * 2147483648.0f * 0.5f); }
inline float lfoRateCurve(float rate) { return expCurve10(rate / 128.0f); }
inline uint32_t lfoRate(float rate) { return lfoRateFromCurve(lfoRateCurve(rate)); }
inline uint32_t lfoStartPhase(float phase) { return 2u * roundToUint(phase / 128.0f * 2147483648.0f); }

// Note-on: restarts the phase when key sync is on.
void triggerLfo(Lfo& lfo);

// Once per tick, after the envelopes: output from the current phase, then
// the phase advances.
void tickLfo(Lfo& lfo);

// tickLfo for count distinct LFOs, the sine shapes four side by side.
void tickLfos(Lfo* const* lfos, int32_t count);

}  // namespace zorvi
