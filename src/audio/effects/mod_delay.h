// Modulated stereo delay: two delay lines whose read positions are swept by
// a triangle LFO, read with linear interpolation.
//
// One record serves as the chorus/flanger of a channel strip (2048-sample
// memories, run in place with a dry/wet mix) and as the master echo
// (32768-sample memories, fed from a mono bus, adding only the wet signal).
#pragma once

#include <cstdint>

#include "audio/voice/math.h"

namespace zorvi {

inline constexpr int32_t kChannelDelayLength = 2048;
inline constexpr int32_t kMasterDelayLength = 32768;

// The values setModDelay reads (0..128 each).
inline constexpr int32_t kDelayMix = 0;  // wet gain (mix - 64) / 64; 64 is off
inline constexpr int32_t kDelayFeedback = 1;
inline constexpr int32_t kDelayTimeLeft = 2;
inline constexpr int32_t kDelayTimeRight = 3;
inline constexpr int32_t kDelayModRate = 4;
inline constexpr int32_t kDelayModDepth = 5;
inline constexpr int32_t kDelayModPhase = 6;
inline constexpr int32_t kModDelayParamCount = 7;

struct ModDelay {
    float* left;         // mask + 1 samples, owned by the Synth record
    float* right;        // same length
    int32_t mask;        // length - 1; the length is a power of two
    int32_t writeIndex;  // 0..mask
    int32_t leftDelay;   // base delay in samples
    int32_t rightDelay;
    uint32_t phase;             // LFO phase; one cycle spans 2^32
    uint32_t phaseStep;         // per sample
    uint32_t rightPhaseOffset;  // added (wrapping) to the phase on the right
    int32_t depth;              // modulation depth in samples
    float feedbackGain;
    float dryGain;
    float wetGain;         // the unit is off while this is exactly 0
    Remembered rateCurve;  // setModDelay's conversion
};

// Gives the unit its two memories of `length` floats each (a power of two:
// kChannelDelayLength or kMasterDelayLength). Call before clearModDelay.
void setModDelayMemory(ModDelay& unit, float* left, float* right, int32_t length);

// Write index and phase to 0, both memories zeroed over their full length;
// the settings are zeroed too, so the unit is off until setModDelay.
void clearModDelay(ModDelay& unit);
// Recovery (math.h): silences the memories only; settings, positions and the
// modulation phase carry on.
void clearModDelayMemory(ModDelay& unit);

// params: kModDelayParamCount values. Touches no memory, write index or phase.
void setModDelay(ModDelay& unit, const float* params, const RateConstants& rates);

// The conversions of setModDelay. Mix and feedback: (value - 64) / 64.
// Times: samples, 8 per step for a channel memory (mask 2047), 248 for the
// master one (mask 32767), so the longest base delay plus the deepest
// modulation stays inside the memory. Rate: LFO phase step per sample, one
// cycle being the full 2^32 (20.27 Hz at 128 and 44.1 kHz). Depth: samples.
// Phase: the right line's offset, (value - 64) / 128 of a cycle.
inline float modDelayGain(float value) { return (value - 64.0f) / 64.0f; }
inline int32_t modDelayTime(float time, int32_t mask) {
    const float timeScale = static_cast<float>(mask - 1023) / 128.0f;
    return roundToInt(time * timeScale);
}
inline float modDelayRateCurve(float rate) { return expCurve10(rate / 128.0f); }
inline uint32_t modDelayPhaseStepFromCurve(float curve, const RateConstants& rates) {
    return static_cast<uint32_t>(roundToInt(curve * 1973915.5f * rates.rateScale));
}
inline uint32_t modDelayPhaseStep(float rate, const RateConstants& rates) {
    return modDelayPhaseStepFromCurve(modDelayRateCurve(rate), rates);
}
inline int32_t modDelayDepth(float depth) { return roundToInt(depth / 128.0f * 1023.0f); }
inline uint32_t modDelayPhaseOffset(float phase) {
    return static_cast<uint32_t>(roundToInt((phase - 64.0f) / 128.0f * 2147483648.0f)) * 2u;
}

// Stereo interleaved buffer of frameCount frames, processed in place.
void runModDelayInsert(ModDelay& unit, float* buffer, int32_t frameCount);

// Mono input of frameCount samples; the wet stereo result is added to the
// interleaved output.
void runModDelaySend(ModDelay& unit, const float* input, float* output, int32_t frameCount);

}  // namespace zorvi
