// Stereo second-order low shelf with its corner at 150 Hz (cookbook low
// shelf, slope 1): gain 2^(bassBoost / 64) at DC, 1 at Nyquist.
#pragma once

#include <cstdint>

#include "audio/voice/math.h"

namespace zorvi {

// Starts from the zeroed record: coefficients and history 0, filter off.
struct BassShelf {
    int32_t enabled;                         // bassBoost rounded; the filter runs while it is not 0
    float a1, a2, b0, b1, b2;                // already divided by a0
    float leftX1, rightX1, leftX2, rightX2;  // past inputs, offset included
    float leftY1, rightY1, leftY2, rightY2;  // past outputs
    Remembered amplitudeCurve;               // setBassShelf's conversion
};

// bassBoost: one 0..128 value. Rounded to 0 it switches the filter off and
// leaves coefficients and history as they are.
void setBassShelf(BassShelf& unit, float bassBoost, const RateConstants& rates);

// The shelf's A of setBassShelf: 2^(bassBoost / 128), the square root of the
// gain below the corner. It follows the unrounded value, so modulation below
// 1 still counts.
inline float bassShelfAmplitude(float bassBoost) { return exp2(bassBoost / 128.0f); }

// Recovery (math.h): the past inputs and outputs.
bool bassShelfBeyondBound(const BassShelf& unit);
void clearBassShelfState(BassShelf& unit);

// Stereo interleaved buffer of frameCount frames, filtered in place.
void runBassShelf(BassShelf& unit, float* buffer, int32_t frameCount);

// runBassShelf for unitCount shelves, unit k on buffers[k] (no two on one
// buffer); those switched on run side by side, each giving exactly what
// runBassShelf gives it alone.
void runBassShelves(BassShelf* const* units, float* const* buffers, int32_t unitCount, int32_t frameCount);

}  // namespace zorvi
