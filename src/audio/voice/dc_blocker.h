// DC blocker: a one-pole, one-zero high-pass with its corner near 20 Hz
// (126 / 2 pi Hz). Every voice runs one at the end of its chain (mono), each
// channel strip two and the master bus one (stereo).
#pragma once

#include <cstdint>

#include "audio/voice/math.h"

namespace zorvi {

// The previous input and output of each side; mono uses the left pair.
struct DcBlocker {
    float xLeft;
    float yLeft;
    float xRight;
    float yRight;
};

// One sample through one side: x in, the output back; xPrev and yPrev are
// the side's state. Adding and removing the offset flushes values far below
// it to zero.
inline float dcBlockerStep(float x, float& xPrev, float& yPrev, float pole) {
    const float y = ((pole * yPrev - xPrev) + x + kAntiDenormal) - kAntiDenormal;
    xPrev = x;
    yPrev = y;
    return y;
}

void clearDcBlocker(DcBlocker& dc);
// Recovery (math.h); clearDcBlocker puts it back to rest.
bool dcBlockerBeyondBound(const DcBlocker& dc);
void runDcBlocker(DcBlocker& dc, const float* in, float* out, int32_t count, const RateConstants& rates);
void runDcBlockerStereo(DcBlocker& dc, const float* in, float* out, int32_t frames,
                        const RateConstants& rates);
// Several mono DC blockers, each in place on its own buffer, side by side;
// each gives exactly what runDcBlocker gives it alone.
void runDcBlockers(DcBlocker* const* blockers, float* const* buffers, int32_t blockerCount, int32_t count,
                   const RateConstants& rates);
// The same for stereo blockers on interleaved buffers (frames pairs each).
void runDcBlockersStereo(DcBlocker* const* blockers, float* const* buffers, int32_t blockerCount,
                         int32_t frames, const RateConstants& rates);

}  // namespace zorvi
