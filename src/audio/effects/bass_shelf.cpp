#include "audio/effects/bass_shelf.h"

#include <cmath>

namespace zorvi {

namespace {

struct History {
    float x1, x2, y1, y2;
};

// Direct-form I over both sides of an interleaved buffer. The two sides are
// independent recursions; one loop lets them overlap.
inline void runSides(const BassShelf& unit, float* samples, int32_t frameCount, History& l, History& r) {
    const float a1 = unit.a1;
    const float a2 = unit.a2;
    const float b0 = unit.b0;
    const float b1 = unit.b1;
    const float b2 = unit.b2;
    float lx1 = l.x1, lx2 = l.x2, ly1 = l.y1, ly2 = l.y2;
    float rx1 = r.x1, rx2 = r.x2, ry1 = r.y1, ry2 = r.y2;
    for (int32_t n = 0; n < frameCount; ++n) {
        const float lx = samples[2 * n] + kAntiDenormal;
        const float ly = b0 * lx + (b1 * lx1 - a1 * ly1) + (b2 * lx2 - a2 * ly2);
        lx2 = lx1;
        lx1 = lx;
        ly2 = ly1;
        ly1 = ly;
        samples[2 * n] = ly;
        const float rx = samples[2 * n + 1] + kAntiDenormal;
        const float ry = b0 * rx + (b1 * rx1 - a1 * ry1) + (b2 * rx2 - a2 * ry2);
        rx2 = rx1;
        rx1 = rx;
        ry2 = ry1;
        ry1 = ry;
        samples[2 * n + 1] = ry;
    }
    l = {lx1, lx2, ly1, ly2};
    r = {rx1, rx2, ry1, ry2};
}

}  // namespace

bool bassShelfBeyondBound(const BassShelf& unit) {
    const float states[] = {unit.leftX1, unit.rightX1, unit.leftX2, unit.rightX2,
                            unit.leftY1, unit.rightY1, unit.leftY2, unit.rightY2};
    return anyBeyondStateBound(states, 8);
}

void clearBassShelfState(BassShelf& unit) {
    unit.leftX1 = unit.rightX1 = unit.leftX2 = unit.rightX2 = 0.0f;
    unit.leftY1 = unit.rightY1 = unit.leftY2 = unit.rightY2 = 0.0f;
}

void setBassShelf(BassShelf& unit, float bassBoost, const RateConstants& rates) {
    unit.enabled = roundToInt(bassBoost);
    if (unit.enabled == 0) {
        return;
    }
    const float a = remember(unit.amplitudeCurve, bassBoost, bassShelfAmplitude);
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
    runSides(unit, buffer, frameCount, left, right);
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
