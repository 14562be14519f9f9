// masterTone: the two-stage tone control of the master bus, a one-pole
// high-pass (the input minus a low-pass with k1) followed by a one-pole
// low-pass with k2, bypassed when k2 is exactly 1.
#pragma once

#include <cstdint>

namespace zorvi {

// The values setMasterTone reads.
inline constexpr int32_t kToneHighPass = 0;
inline constexpr int32_t kToneLowPass = 1;
inline constexpr int32_t kMasterToneParamCount = 2;

struct MasterTone {
    float k1;
    float lp1Left;
    float lp1Right;
    float k2;
    float lp2Left;
    float lp2Right;
};

// Coefficient of one parameter value: ((value + 1) / 128)^2, so 127 gives
// exactly 1.0 and 0 gives 1/16384.
inline float toneCoefficient(float value) {
    float k = (value + 1.0f) * 0.0078125f;
    return k * k;
}

// params: kMasterToneParamCount values. The states are left as they are.
void setMasterTone(MasterTone& tone, const float* params);
// Recovery (math.h): the four low-pass states.
bool masterToneBeyondBound(const MasterTone& tone);
void clearMasterToneState(MasterTone& tone);

// One sample through one side: x in, the output back; lp1 and lp2 are the
// side's low-pass states. kLowPass false: k2 is 1, the second stage is
// skipped and its state kept.
template <bool kLowPass>
inline float masterToneStep(float x, float k1, float k2, float& lp1, float& lp2) {
    const float h = x - lp1;
    lp1 = lp1 + k1 * h;
    if constexpr (!kLowPass) {
        return h;
    } else {
        lp2 = lp2 + k2 * (h - lp2);
        return lp2;
    }
}

// One tick on an interleaved stereo buffer, in place.
void runMasterTone(MasterTone& tone, float* buffer, int32_t frameCount);

}  // namespace zorvi
