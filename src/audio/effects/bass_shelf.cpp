#include "audio/effects/bass_shelf.h"

#include <cmath>

namespace zorvi {

namespace {

struct History {
    float x1, x2, y1, y2;
};

// Direct-form I over one side of an interleaved buffer.
inline void runSide(const BassShelf& unit, float* samples, int32_t frameCount, History& h) {
    const float a1 = unit.a1;
    const float a2 = unit.a2;
    const float b0 = unit.b0;
    const float b1 = unit.b1;
    const float b2 = unit.b2;
    float x1 = h.x1;
    float x2 = h.x2;
    float y1 = h.y1;
    float y2 = h.y2;
    for (int32_t n = 0; n < frameCount; ++n) {
        const float x = samples[2 * n] + kAntiDenormal;
        const float y = b0 * x + (b1 * x1 - a1 * y1) + (b2 * x2 - a2 * y2);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        samples[2 * n] = y;
    }
    h = {x1, x2, y1, y2};
}

}  // namespace

void setBassShelf(BassShelf& unit, float bassBoost, const RateConstants& rates) {
    unit.enabled = roundToInt(bassBoost);
    if (unit.enabled == 0) {
        return;
    }
    // The boost follows the unrounded value, so modulation below 1 still counts.
    const float a = exp2(bassBoost / 128.0f);
    const float cs = rates.shelfCos;
    const float k = std::sqrt((a * a + 1.0f) - (a - 1.0f) * (a - 1.0f)) * rates.shelfSin;
    const float a0 = (a + 1.0f) + (a - 1.0f) * cs + k;
    unit.a1 = -2.0f * ((a - 1.0f) + (a + 1.0f) * cs) / a0;
    unit.a2 = ((a + 1.0f) + (a - 1.0f) * cs - k) / a0;
    unit.b0 = a * ((a + 1.0f) - (a - 1.0f) * cs + k) / a0;
    unit.b1 = 2.0f * a * ((a - 1.0f) - (a + 1.0f) * cs) / a0;
    unit.b2 = a * ((a + 1.0f) - (a - 1.0f) * cs - k) / a0;
}

void runBassShelf(BassShelf& unit, float* buffer, int32_t frameCount) {
    if (unit.enabled == 0) {
        return;
    }
    History left{unit.leftX1, unit.leftX2, unit.leftY1, unit.leftY2};
    History right{unit.rightX1, unit.rightX2, unit.rightY1, unit.rightY2};
    runSide(unit, buffer, frameCount, left);
    runSide(unit, buffer + 1, frameCount, right);
    unit.leftX1 = left.x1;
    unit.leftX2 = left.x2;
    unit.leftY1 = left.y1;
    unit.leftY2 = left.y2;
    unit.rightX1 = right.x1;
    unit.rightX2 = right.x2;
    unit.rightY1 = right.y1;
    unit.rightY2 = right.y2;
}

}  // namespace zorvi
