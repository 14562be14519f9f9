// Stereo feed-forward compressor/limiter with a lookahead delay.
//
// The detector follows the undelayed input (peak or RMS, linked or per side);
// the gain glides towards the target with attack/release coefficients and is
// applied to the signal as it leaves the lookahead line, so gain changes lead
// the audio.
#pragma once

#include <cstdint>

#include "audio/voice/math.h"

namespace zorvi {

// The values setCompressor reads (0..128 each).
inline constexpr int32_t kCompDetector = 0;  // 0 off, 1 peak, 2 RMS
inline constexpr int32_t kCompPerChannel = 1;
inline constexpr int32_t kCompAutoMakeup = 2;
inline constexpr int32_t kCompLookahead = 3;  // milliseconds at 44100 Hz
inline constexpr int32_t kCompThreshold = 4;
inline constexpr int32_t kCompRatio = 5;
inline constexpr int32_t kCompAttack = 6;
inline constexpr int32_t kCompRelease = 7;
inline constexpr int32_t kCompOutputGain = 8;
inline constexpr int32_t kCompressorParamCount = 9;

inline constexpr int32_t kLookaheadFrames = 5700;  // L up to 5699 (parameters give at most 5645)
inline constexpr int32_t kRmsWindow = 8192;
inline constexpr int32_t kSquareHistoryLength = 2 * kRmsWindow;

// Mode bits.
inline constexpr int32_t kCompressorRms = 1;
inline constexpr int32_t kCompressorPerSide = 2;
inline constexpr int32_t kCompressorOff = 4;

struct Compressor {
    int32_t mode;          // bit 0 RMS, bit 1 per side, bit 2 off
    int32_t previousMode;  // mode of the last detector reset
    float inputGain;       // 1 / threshold
    float ratio;           // 0..1
    float outputGain;
    float attack;
    float release;
    int32_t lookahead;  // L: the delay index runs 0..L
    int32_t delayIndex;
    float leftGain;
    float rightGain;
    float leftPeak;  // the single envelope of the linked peak mode
    float rightPeak;
    int32_t rmsIndex;  // 0..kRmsWindow - 1
    float leftRmsSum;  // the single sum of the linked RMS mode
    float rightRmsSum;
    float delayLine[kLookaheadFrames * 2];      // interleaved left, right
    float squareHistory[kSquareHistoryLength];  // linked: 8192 mono; per side: 8192 pairs
    Remembered thresholdCurve;                  // setCompressor's conversions
    Remembered outputCurve;
    Remembered attackCurve;
    Remembered releaseCurve;
};

// Zeroes the record and sets mode 2 (previous mode and both gains 0), so the
// first setCompressor resets the detectors unless it selects mode 0.
void initCompressor(Compressor& unit);

// Recovery (math.h): the detectors and gains (the lookahead line is judged by
// the output it gives); clearCompressorState resets the detectors and the
// lookahead line as a mode change does, gains at 1.0, settings kept.
bool compressorBeyondBound(const Compressor& unit);
void clearCompressorState(Compressor& unit);

// params: kCompressorParamCount values. Resets the detectors and gains when
// the mode changes, and only then.
void setCompressor(Compressor& unit, const float* params);

// The conversions of setCompressor. Mode: detector 0 lands on bit 2 (off),
// 1 and 2 select peak and RMS; perChannel sets bit 1. Lookahead: the delay
// line's index range L, held inside the line (raw song bytes can exceed
// 128). Threshold: 8 x 2^(10 (value / 128 - 1)), 0.25 at 64. Output scale:
// 2^((value - 64) / 16). Attack and release: the gain's glide per sample.
inline int32_t compressorMode(float detector, float perChannel) {
    const uint32_t detectorBits = static_cast<uint32_t>(roundToInt(detector)) - 1u;
    const uint32_t perSide = static_cast<uint32_t>(roundToInt(perChannel)) * 2u;
    return static_cast<int32_t>((detectorBits & 5u) + perSide);
}
inline int32_t compressorLookahead(float lookahead) {
    const int32_t frames = roundToInt(lookahead * 44.1f);
    return frames < 0 ? 0 : (frames >= kLookaheadFrames ? kLookaheadFrames - 1 : frames);
}
inline float compressorThreshold(float threshold) { return 8.0f * expCurve10(threshold / 128.0f); }
inline float compressorOutputScale(float outputGain) { return exp2((outputGain - 64.0f) / 16.0f); }
inline float compressorAttack(float attack) { return exp2(-12.0f * attack / 128.0f); }
inline float compressorRelease(float release) { return exp2(-16.0f * release / 128.0f); }

// Stereo interleaved buffer of frameCount frames, processed in place.
void runCompressor(Compressor& unit, float* buffer, int32_t frameCount);

// runCompressor for unitCount compressors, unit k on buffers[k] (no two on
// one buffer); those in a peak mode run side by side, each giving exactly what
// runCompressor gives it alone.
void runCompressors(Compressor* const* units, float* const* buffers, int32_t unitCount, int32_t frameCount);

}  // namespace zorvi
