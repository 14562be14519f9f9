// Shaper: the insert that voices (mono) and channel strips (stereo) run after
// their filters: soft clip, hard clip, bit crush, sample and hold, or one more
// multimode filter.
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

// The values setShaper reads (0..128 each); the meaning of A and B depends
// on the mode.
inline constexpr int32_t kShaperMode = 0;
inline constexpr int32_t kShaperDrive = 1;
inline constexpr int32_t kShaperParamA = 2;
inline constexpr int32_t kShaperParamB = 3;
inline constexpr int32_t kShaperParamCount = 4;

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
    Filter filterA;         // mono and left
    Filter filterB;         // right
    Remembered driveCurve;  // setShaper's conversions
    Remembered driveAtan;
    Remembered holdCurve;
};

// Clears the hold state and both filters' states; settings are left alone.
void initShaper(Shaper& shaper);

// Recovery (math.h): the held values and both filters.
bool shaperBeyondBound(const Shaper& shaper);
void clearShaperState(Shaper& shaper);
// q: kShaperParamCount values. Once per tick.
void setShaper(Shaper& shaper, const float* q, const RateConstants& rates);

// The input gain of setShaper: 1 at 32, 2^6 at 128.
inline float shaperDrive(float drive) { return exp2((drive - 32.0f) / 16.0f); }
void runShaper(Shaper& shaper, const float* in, float* out, int32_t count);
// Interleaved stereo, frames pairs.
void runShaperStereo(Shaper& shaper, const float* in, float* out, int32_t frames);

// Several mono shapers, each in place on its own buffer, exactly as
// runShaper one after another; the filter modes run side by side.
void runShapers(Shaper* const* shapers, float* const* buffers, int32_t shaperCount, int32_t count);
// The same for stereo shapers on interleaved buffers (frames pairs each), as
// runShaperStereo one after another.
// blockers: stereo DC blockers to run after the shapers on final buffers, in
// the filters' loop where runFiltersBesideSides takes them; returns whether
// it did (else they are left to the caller).
bool runShapersStereo(Shaper* const* shapers, float* const* buffers, int32_t shaperCount, int32_t frames,
                      const StereoDcJob* blockers = nullptr, int32_t blockerCount = 0, float pole = 0.0f);

}  // namespace zorvi
