#include "audio/effects/compressor.h"

#include <cmath>
#include <cstring>

namespace zorvi {

namespace {

// Per-sample decay of the peak envelope and the scale that turns the
// 8192-sample square sum into an RMS value (1 / sqrt(8192)). Both are fixed
// in samples.
constexpr float kPeakDecay = 0.9998000264167786f;
constexpr float kRmsScale = 0.011048543266952038f;
constexpr int32_t kRmsMask = kRmsWindow - 1;

// The running square sums are float32 updated incrementally, so after a loud
// passage rounding can leave one slightly below zero. The detector then reads
// it as silence; the stored sum is left alone so the window stays consistent.
inline float rootOfSum(float sum) { return std::sqrt(sum < 0.0f ? 0.0f : sum); }

inline float peakFollow(float envelope, float magnitude) {
    const float decayed = envelope * kPeakDecay + kAntiDenormal;
    return magnitude > decayed ? magnitude : decayed;
}

// Detectors: write one envelope per side and frame into scratch, in units of
// the threshold (1.0 is at the threshold).
using Detector = void (*)(Compressor& unit, const float* buffer, float* scratch, int32_t frameCount);

void detectPeakLinked(Compressor& unit, const float* buffer, float* scratch, int32_t frameCount) {
    const float inputGain = unit.inputGain;
    float envelope = unit.leftPeak;
    for (int32_t n = 0; n < frameCount; ++n) {
        const float mid = (buffer[2 * n] + buffer[2 * n + 1]) * 0.5f;
        envelope = peakFollow(envelope, std::fabs(mid));
        const float value = envelope * inputGain;
        scratch[2 * n] = value;
        scratch[2 * n + 1] = value;
    }
    unit.leftPeak = envelope;
}

void detectRmsLinked(Compressor& unit, const float* buffer, float* scratch, int32_t frameCount) {
    const float inputGain = unit.inputGain;
    float* const history = unit.squareHistory;
    float sum = unit.leftRmsSum;
    int32_t index = unit.rmsIndex;
    for (int32_t n = 0; n < frameCount; ++n) {
        const float m = (buffer[2 * n] + buffer[2 * n + 1]) * 0.5f + kAntiDenormal;
        const float square = m * m;
        sum = sum - history[index] + square;
        history[index] = square;
        const float value = rootOfSum(sum) * kRmsScale * inputGain;
        scratch[2 * n] = value;
        scratch[2 * n + 1] = value;
        index = (index + 1) & kRmsMask;
    }
    unit.leftRmsSum = sum;
    unit.rmsIndex = index;
}

void detectPeakPerSide(Compressor& unit, const float* buffer, float* scratch, int32_t frameCount) {
    const float inputGain = unit.inputGain;
    float left = unit.leftPeak;
    float right = unit.rightPeak;
    for (int32_t n = 0; n < frameCount; ++n) {
        left = peakFollow(left, std::fabs(buffer[2 * n]));
        right = peakFollow(right, std::fabs(buffer[2 * n + 1]));
        scratch[2 * n] = left * inputGain;
        scratch[2 * n + 1] = right * inputGain;
    }
    unit.leftPeak = left;
    unit.rightPeak = right;
}

void detectRmsPerSide(Compressor& unit, const float* buffer, float* scratch, int32_t frameCount) {
    const float inputGain = unit.inputGain;
    float* const history = unit.squareHistory;
    float left = unit.leftRmsSum;
    float right = unit.rightRmsSum;
    int32_t index = unit.rmsIndex;
    for (int32_t n = 0; n < frameCount; ++n) {
        // The offset goes into the running sum, not into the stored square,
        // so the sums creep upwards for as long as this mode stays selected.
        const float xl = buffer[2 * n];
        const float xr = buffer[2 * n + 1];
        left = left - history[2 * index] + kAntiDenormal + xl * xl;
        history[2 * index] = xl * xl;
        right = right - history[2 * index + 1] + kAntiDenormal + xr * xr;
        history[2 * index + 1] = xr * xr;
        scratch[2 * n] = rootOfSum(left) * kRmsScale * inputGain;
        scratch[2 * n + 1] = rootOfSum(right) * kRmsScale * inputGain;
        index = (index + 1) & kRmsMask;
    }
    unit.leftRmsSum = left;
    unit.rightRmsSum = right;
    unit.rmsIndex = index;
}

// Indexed by mode AND 3.
constexpr Detector kDetectors[4] = {detectPeakLinked, detectRmsLinked, detectPeakPerSide, detectRmsPerSide};

// Gain computer and lookahead line, both sides in one loop: the two gain
// recursions are independent and overlap. Returns the advanced delay index.
int32_t applyGains(Compressor& unit, float* buffer, const float* scratch, int32_t frameCount,
                   float& leftGainState, float& rightGainState) {
    const float inputGain = unit.inputGain;
    const float outputGain = unit.outputGain;
    const float ratio = unit.ratio;
    const float attack = unit.attack;
    const float release = unit.release;
    const int32_t lookahead = unit.lookahead;
    float* const line = unit.delayLine;
    int32_t index = unit.delayIndex;
    float leftGain = leftGainState;
    float rightGain = rightGainState;
    for (int32_t n = 0; n < frameCount; ++n) {
        const float xl = buffer[2 * n];
        const float xr = buffer[2 * n + 1];
        const float delayedLeft = line[2 * index];
        const float delayedRight = line[2 * index + 1];
        line[2 * index] = xl * inputGain;
        line[2 * index + 1] = xr * inputGain;
        index = index + 1;
        if (index > lookahead) {
            index = 0;
        }
        const float envelopeLeft = scratch[2 * n];
        const float targetLeft = envelopeLeft < 1.0f ? 1.0f : 1.0f / (1.0f + (envelopeLeft - 1.0f) * ratio);
        const float coefficientLeft = targetLeft < leftGain ? attack : release;
        leftGain = leftGain + (targetLeft - leftGain) * coefficientLeft;
        buffer[2 * n] = delayedLeft * outputGain * leftGain;

        const float envelopeRight = scratch[2 * n + 1];
        const float targetRight =
            envelopeRight < 1.0f ? 1.0f : 1.0f / (1.0f + (envelopeRight - 1.0f) * ratio);
        const float coefficientRight = targetRight < rightGain ? attack : release;
        rightGain = rightGain + (targetRight - rightGain) * coefficientRight;
        buffer[2 * n + 1] = delayedRight * outputGain * rightGain;
    }
    leftGainState = leftGain;
    rightGainState = rightGain;
    return index;
}

}  // namespace

void initCompressor(Compressor& unit) {
    std::memset(&unit, 0, sizeof unit);
    unit.mode = kCompressorPerSide;
}

void setCompressor(Compressor& unit, const float* params) {
    unit.mode = compressorMode(params[kCompDetector], params[kCompPerChannel]);

    if (unit.mode != unit.previousMode) {
        unit.previousMode = unit.mode;
        unit.leftPeak = 0.0f;
        unit.rightPeak = 0.0f;
        unit.leftRmsSum = 0.0f;
        unit.rightRmsSum = 0.0f;
        for (float& square : unit.squareHistory) {
            square = 0.0f;
        }
        unit.leftGain = 1.0f;
        unit.rightGain = 1.0f;
    }

    // Milliseconds at 44.1 kHz, whatever the sample rate.
    unit.lookahead = compressorLookahead(params[kCompLookahead]);

    const float threshold = remember(unit.thresholdCurve, params[kCompThreshold], compressorThreshold);
    unit.inputGain = 1.0f / threshold;
    // Without auto makeup the output undoes the input gain: unity below the
    // threshold. With it the threshold level comes out at 1.0.
    const float makeup = roundToInt(params[kCompAutoMakeup]) == 0 ? threshold : 1.0f;
    unit.outputGain = makeup * remember(unit.outputCurve, params[kCompOutputGain], compressorOutputScale);
    unit.ratio = params[kCompRatio] / 128.0f;
    unit.attack = remember(unit.attackCurve, params[kCompAttack], compressorAttack);
    unit.release = remember(unit.releaseCurve, params[kCompRelease], compressorRelease);
}

void runCompressor(Compressor& unit, float* buffer, int32_t frameCount, float* scratch) {
    if (unit.mode & kCompressorOff) {
        return;
    }
    kDetectors[unit.mode & 3](unit, buffer, scratch, frameCount);
    float leftGain = unit.leftGain;
    float rightGain = unit.rightGain;
    const int32_t index = applyGains(unit, buffer, scratch, frameCount, leftGain, rightGain);
    unit.leftGain = leftGain;
    unit.rightGain = rightGain;
    unit.delayIndex = index;
}

}  // namespace zorvi
