// Shaper: the insert that voices (mono) and channel strips (stereo) run after
// their filters: soft clip, hard clip, bit crush, sample and hold, or one more
// multimode filter. DcBlocker: one-pole, one-zero high-pass near 20 Hz.
#pragma once

#include <cstdint>

#include "audio/voice/filter.h"
#include "audio/voice/math.h"

namespace zorvi {

// Low four bits of shaperMode; 5..15 are filter types 1..11.
enum ShaperMode : int32_t {
    kShaperOff = 0,
    kShaperSoftClip = 1,
    kShaperHardClip = 2,
    kShaperCrush = 3,
    kShaperHold = 4,
    kShaperFilterFirst = 5,
};

struct Shaper {
    int32_t shaperMode;
    float drive;
    float outLevel;
    float bias;
    float crushScale;
    int32_t crushStep;
    int32_t crushMask;
    uint32_t holdCounter;
    uint32_t holdRate;
    float heldLeft;  // mono uses the left value
    float heldRight;
    Filter filterA;  // mono and left
    Filter filterB;  // right
};

struct DcBlocker {
    float xLeft;
    float yLeft;
    float xRight;
    float yRight;
};

// Clears the hold state and both filters' states; settings are left alone.
void initShaper(Shaper& shaper);
// q: mode, drive, paramA, paramB on the 0..128 scale. Once per tick.
void setShaper(Shaper& shaper, const float* q, const RateConstants& rates);
void runShaper(Shaper& shaper, const float* in, float* out, int32_t count);
// Interleaved stereo, frames pairs.
void runShaperStereo(Shaper& shaper, const float* in, float* out, int32_t frames);

// Several mono shapers, each in place on its own buffer, exactly as
// runShaper one after another; the filter modes run side by side.
void runShapers(Shaper* const* shapers, float* const* buffers, int32_t shaperCount, int32_t count);

void clearDcBlocker(DcBlocker& dc);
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
