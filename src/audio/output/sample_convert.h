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
inline int16_t convertSample(float x, float outputScale) {
    int32_t v = roundToInt(x * outputScale);
    if (v > kSampleClip) v = kSampleClip;
    if (v < -kSampleClip) v = -kSampleClip;
    return static_cast<int16_t>(v);
}

}  // namespace zorvi
