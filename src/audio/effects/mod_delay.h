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

// Number of 0..128 values setModDelay reads: mix, feedback, timeLeft,
// timeRight, modRate, modDepth, modPhase.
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
    float wetGain;  // the unit is off while this is exactly 0
};

// Gives the unit its two memories of `length` floats each (a power of two:
// kChannelDelayLength or kMasterDelayLength). Call before clearModDelay.
void attachModDelay(ModDelay& unit, float* left, float* right, int32_t length);

// Write index and phase to 0, both memories zeroed over their full length;
// the settings are zeroed too, so the unit is off until setModDelay.
void clearModDelay(ModDelay& unit);

// params: kModDelayParamCount values. Touches no memory, write index or phase.
void setModDelay(ModDelay& unit, const float* params, const RateConstants& rates);

// Stereo interleaved buffer of frameCount frames, processed in place.
void runModDelayInsert(ModDelay& unit, float* buffer, int32_t frameCount);

// Mono input of frameCount samples; the wet stereo result is added to the
// interleaved output.
void runModDelaySend(ModDelay& unit, const float* input, float* output, int32_t frameCount);

}  // namespace zorvi
