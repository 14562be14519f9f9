// Stereo feed-forward compressor/limiter with a lookahead delay.
//
// The detector follows the undelayed input (peak or RMS, linked or per side);
// the gain glides towards the target with attack/release coefficients and is
// applied to the signal as it leaves the lookahead line, so gain changes lead
// the audio.
#pragma once

#include <cstdint>

namespace zorvi {

// Number of 0..128 values setCompressor reads: detector, perChannel,
// autoMakeup, lookahead, threshold, ratio, attack, release, outputGain.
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
};

// Zeroes the record and sets mode 2 (previous mode and both gains 0), so the
// first setCompressor resets the detectors unless it selects mode 0.
void initCompressor(Compressor& unit);

// params: kCompressorParamCount values. Resets the detectors and gains when
// the mode changes, and only then.
void setCompressor(Compressor& unit, const float* params);

// Stereo interleaved buffer of frameCount frames, processed in place.
// scratch: 2 * frameCount floats the caller lends for the detector output
// (the Synth passes its voice work buffers); nothing else may use it during
// the call.
void runCompressor(Compressor& unit, float* buffer, int32_t frameCount, float* scratch);

}  // namespace zorvi
