// Float frames to the 16-bit samples the sound output writes into its ring.
// Shared with the offline renderer so that a WAV file holds exactly the
// samples the program would have played.
#pragma once

#include <cstdint>

#include "audio/voice/math.h"

namespace zorvi {

inline constexpr float kDefaultOutputScale = 32768.0f;
inline constexpr int32_t kSampleClip = 32600;

// x * outputScale, nearest integer with ties to even, clipped to +-32600.
// The clip is applied before the integer conversion as well, so that a value
// beyond the int32 range (a runaway voice) still clips to the right side
// instead of wrapping to the most negative integer; NaN plays as silence.
inline int16_t convertSample(float x, float outputScale) {
    float v = x * outputScale;
    if (v >= static_cast<float>(kSampleClip)) return kSampleClip;
    if (v <= -static_cast<float>(kSampleClip)) return -kSampleClip;
    if (v != v) return 0;
    return static_cast<int16_t>(roundToInt(v));
}

}  // namespace zorvi
