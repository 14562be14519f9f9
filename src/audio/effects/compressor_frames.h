// The single compressor's loop over the frames, for the compressor and for
// the loops that run other units in front of it (the master chain).
#pragma once

#include <cmath>
#include <cstdint>

#include "audio/effects/compressor.h"

namespace zorvi::compressor_frames {

// Per-sample decay of the peak envelope and the scale that turns the
// 8192-sample square sum into an RMS value (1 / sqrt(8192)). Both are fixed
// in samples.
inline constexpr float kPeakDecay = 0.9998000264167786f;
inline constexpr float kRmsScale = 0.011048543266952038f;
inline constexpr int32_t kRmsMask = kRmsWindow - 1;

// The running square sums are float32 updated incrementally, so after a loud
// passage rounding can leave one slightly below zero. The detector then reads
// it as silence; the stored sum is left alone so the window stays consistent.
inline float rootOfSum(float sum) { return std::sqrt(sum < 0.0f ? 0.0f : sum); }

inline float peakFollow(float envelope, float magnitude) {
    const float decayed = envelope * kPeakDecay + kAntiDenormal;
    return magnitude > decayed ? magnitude : decayed;
}

// One compressor over a buffer, detector and gain stage in one loop over the
// frames (the detector never reads what the gain stage writes), so their
// recursions overlap. kMode: the mode AND 3 (bit 0 RMS, bit 1 per side).
// The detector gives one envelope per side, in units of the threshold (1.0
// is at the threshold); the gains of the two sides glide independently.
// input(xl, xr) turns each frame read from the buffer into the compressor's
// input first: units that run before it on the same buffer share its loop.
template <int32_t kMode, typename Input>
[[gnu::always_inline]] inline void runCompressorFrames(Compressor& unit, float* buffer, int32_t frameCount,
                                                       Input&& input) {
    constexpr bool kRms = (kMode & kCompressorRms) != 0;
    constexpr bool kPerSide = (kMode & kCompressorPerSide) != 0;
    const float inputGain = unit.inputGain;
    const float outputGain = unit.outputGain;
    const float ratio = unit.ratio;
    const float attack = unit.attack;
    const float release = unit.release;
    const int32_t lookahead = unit.lookahead;
    float* const line = unit.delayLine;
    float* const history = unit.squareHistory;
    int32_t index = unit.delayIndex;
    int32_t rmsIndex = unit.rmsIndex;
    float left = kRms ? unit.leftRmsSum : unit.leftPeak;  // linked: the single detector
    float right = kRms ? unit.rightRmsSum : unit.rightPeak;
    float leftGain = unit.leftGain;
    float rightGain = unit.rightGain;
    for (int32_t n = 0; n < frameCount; ++n) {
        float xl = buffer[2 * n];
        float xr = buffer[2 * n + 1];
        input(xl, xr);
        float envelopeLeft;
        float envelopeRight;
        if constexpr (!kRms && !kPerSide) {
            const float mid = (xl + xr) * 0.5f;
            left = peakFollow(left, std::fabs(mid));
            envelopeLeft = envelopeRight = left * inputGain;
        } else if constexpr (kRms && !kPerSide) {
            const float m = (xl + xr) * 0.5f + kAntiDenormal;
            const float square = m * m;
            left = left - history[rmsIndex] + square;
            history[rmsIndex] = square;
            envelopeLeft = envelopeRight = rootOfSum(left) * kRmsScale * inputGain;
            rmsIndex = (rmsIndex + 1) & kRmsMask;
        } else if constexpr (!kRms) {
            left = peakFollow(left, std::fabs(xl));
            right = peakFollow(right, std::fabs(xr));
            envelopeLeft = left * inputGain;
            envelopeRight = right * inputGain;
        } else {
            // The offset goes into the running sum, not into the stored
            // square, so the sums creep upwards for as long as this mode
            // stays selected.
            left = left - history[2 * rmsIndex] + kAntiDenormal + xl * xl;
            history[2 * rmsIndex] = xl * xl;
            right = right - history[2 * rmsIndex + 1] + kAntiDenormal + xr * xr;
            history[2 * rmsIndex + 1] = xr * xr;
            envelopeLeft = rootOfSum(left) * kRmsScale * inputGain;
            envelopeRight = rootOfSum(right) * kRmsScale * inputGain;
            rmsIndex = (rmsIndex + 1) & kRmsMask;
        }

        // Lookahead line and gain computer.
        const float delayedLeft = line[2 * index];
        const float delayedRight = line[2 * index + 1];
        line[2 * index] = xl * inputGain;
        line[2 * index + 1] = xr * inputGain;
        index = index + 1;
        if (index > lookahead) {
            index = 0;
        }
        const float targetLeft = envelopeLeft < 1.0f ? 1.0f : 1.0f / (1.0f + (envelopeLeft - 1.0f) * ratio);
        const float coefficientLeft = targetLeft < leftGain ? attack : release;
        leftGain = leftGain + (targetLeft - leftGain) * coefficientLeft;
        buffer[2 * n] = delayedLeft * outputGain * leftGain;

        const float targetRight =
            envelopeRight < 1.0f ? 1.0f : 1.0f / (1.0f + (envelopeRight - 1.0f) * ratio);
        const float coefficientRight = targetRight < rightGain ? attack : release;
        rightGain = rightGain + (targetRight - rightGain) * coefficientRight;
        buffer[2 * n + 1] = delayedRight * outputGain * rightGain;
    }
    if constexpr (kRms) {
        unit.leftRmsSum = left;
        if constexpr (kPerSide) unit.rightRmsSum = right;
        unit.rmsIndex = rmsIndex;
    } else {
        unit.leftPeak = left;
        if constexpr (kPerSide) unit.rightPeak = right;
    }
    unit.leftGain = leftGain;
    unit.rightGain = rightGain;
    unit.delayIndex = index;
}

}  // namespace zorvi::compressor_frames
