// Master reverberator: per side four parallel damped feedback combs, two
// series all-passes and a one-pole output high-pass. The sides differ only in
// their delay lengths. Reads the mono reverb bus and adds stereo to the
// master bus.
#pragma once

#include <cstdint>

#include "audio/voice/math.h"

namespace zorvi {

// The values setReverb reads (0..128 each).
inline constexpr int32_t kReverbTime = 0;
inline constexpr int32_t kReverbTone = 1;
inline constexpr int32_t kReverbLowCut = 2;
inline constexpr int32_t kReverbLevel = 3;
inline constexpr int32_t kReverbParamCount = 4;

// Delay memories: left combs 1-4, left all-passes 1-2, then the same on the
// right. Lengths are in samples and do not follow the sample rate.
inline constexpr int32_t kReverbMemoryCount = 12;
inline constexpr int32_t kReverbLengths[kReverbMemoryCount] = {
    1309, 1635, 1811, 1926, 220, 74,  // left
    1327, 1631, 1833, 1901, 205, 77,  // right
};
inline constexpr int32_t kReverbMemoryTotal =
    1309 + 1635 + 1811 + 1926 + 220 + 74 + 1327 + 1631 + 1833 + 1901 + 205 + 77;

struct Reverb {
    float combGain[4];
    float allPassGain[2];
    float inputGain;
    float damping;                         // lowpass inside the combs
    float highPass;                        // output high-pass
    int32_t position[kReverbMemoryCount];  // read/write position of each memory
    float combState[8];                    // left combs 1-4, right combs 1-4
    float highPassState[2];                // left, right
    float memory[kReverbMemoryTotal];      // the twelve memories, back to back
};

// Zeroes the whole record, coefficients included.
void clearReverb(Reverb& unit);

// params: kReverbParamCount values. Memories and states are not touched.
void setReverb(Reverb& unit, const float* params, const RateConstants& rates);

// The conversions of setReverb. Time: the exponent x = (64 / (time + 1))^2
// scaled by the rate, to which each comb's and all-pass's base gain is
// raised. Tone: the damping coefficient of the lowpass inside the combs.
// Low cut: the output high-pass coefficient, (value / 128)^4.
inline float reverbTimeExponent(float time, const RateConstants& rates) {
    const float t = 64.0f / (time + 1.0f);
    return t * t * rates.rateScale;
}
// Feedback gain of comb 0..3 for the exponent x.
float reverbCombGain(int32_t comb, float x);
inline float reverbDamping(float tone, const RateConstants& rates) { return tone / 128.0f * rates.rateScale; }
inline float reverbHighPass(float lowCut, const RateConstants& rates) {
    const float u = lowCut / 128.0f;
    return u * u * u * u * rates.rateScale;
}
inline float reverbInputGain(float level) { return level / 128.0f; }

// Mono input of frameCount samples; the stereo result is added to the
// interleaved output. A run in which any operation underflowed empties the
// unit (resetReverbState), keeping denormals out of the feedback loops.
void runReverb(Reverb& unit, const float* input, float* output, int32_t frameCount);

// Zeroes positions, states and memories; the coefficients stay.
void resetReverbState(Reverb& unit);
// Recovery (math.h): the comb and high-pass states (the memories are judged
// by the output they give); resetReverbState puts it back to rest.
bool reverbBeyondBound(const Reverb& unit);

}  // namespace zorvi
