// Measurements and pictures of a rendered song: integrated loudness, loudness
// range and short-term and momentary maxima (EBU R128), true peak, clip count
// and a spectrogram.
#pragma once

#include <ebur128.h>

#include <cstdint>
#include <string>
#include <vector>

#include "spectrogram.h"

namespace zorvi {

struct LoudnessReport {
    double integratedLufs;    // -HUGE_VAL for silence
    double truePeakDbfs;      // of the louder side
    uint64_t clippedSamples;  // samples at the +-32600 clip
    uint64_t frames;
    // The spread of the 3 s loudness (10th to 95th percentile of the gated
    // short-term values), 0 for silence.
    double loudnessRangeLu;
    // The loudest 3 s and 400 ms windows, read every 100 ms, and the time in
    // seconds at which each window ends; -HUGE_VAL for silence.
    double shortTermMaxLufs;
    double shortTermMaxAt;
    double momentaryMaxLufs;
    double momentaryMaxAt;
};

// The measurement as the frames arrive: memory stays the same however long
// the sound is (the meter keeps one 100 ms step and ten readings a second).
struct LoudnessMeter {
    ebur128_state* state = nullptr;
    uint32_t sampleRate = 0;
    size_t step = 0;               // frames of one 100 ms reading
    std::vector<int16_t> pending;  // frames of the step under way
    std::vector<double> shortTerms;
    LoudnessReport report{};

    LoudnessMeter() = default;
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;
    ~LoudnessMeter() {
        if (state != nullptr) ebur128_destroy(&state);  // a render that ended early
    }
};

bool startLoudness(LoudnessMeter& meter, uint32_t sampleRate, std::string& error);
// 16-bit stereo frames as the sound output writes them.
void addLoudnessFrames(LoudnessMeter& meter, const int16_t* frames, size_t count);
// The report of everything added; releases the meter.
void finishLoudness(LoudnessMeter& meter, LoudnessReport& report);

// All of it at once, for frames in memory.
bool measureLoudness(const std::vector<int16_t>& frames, uint32_t sampleRate, LoudnessReport& report,
                     std::string& error);

// "loudness -14.2 LUFS, true peak -1.3 dBFS, 0 samples at the clip"
std::string loudnessLine(const LoudnessReport& report);

// "loudness range 6.1 LU, short-term max -10.2 LUFS (3 s to 57.3 s),
// momentary max -8.9 LUFS (400 ms to 57.1 s)"
std::string dynamicsLine(const LoudnessReport& report);

}  // namespace zorvi
