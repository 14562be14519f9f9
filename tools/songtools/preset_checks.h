// What a preset's preview must sound like, by family: every preview is
// finite, audible, unclipped and near -20 LUFS; a bass centres below 250 Hz,
// a pad takes over 100 ms to rise, a kick peaks below 100 Hz and falls by
// 20 dB within 300 ms, a hat puts most of its energy above 5 kHz.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvi {

struct PresetMeasures {
    bool finite = true;
    double peakDbfs = 0.0;  // sample peak
    double loudnessLufs = 0.0;
    double truePeakDbfs = 0.0;
    uint64_t clippedSamples = 0;
    double centreHz = 0.0;      // power-weighted mean frequency
    double peakHz = 0.0;        // strongest frequency of the first note
    double shareAbove5k = 0.0;  // of the power
    double riseMs = 0.0;        // to within 3 dB of the first note's loudest
    double fall20Ms = 0.0;      // from the first note's loudest to 20 dB below
};

inline constexpr double kPresetLoudness = -20.0;  // LUFS
inline constexpr double kPresetLoudnessRange = 6.0;

// Measures a preview render (interleaved stereo at 44100 Hz, the first note
// at its start and the next no sooner than `firstNoteSeconds` later).
bool measurePreview(const std::vector<float>& frames, double firstNoteSeconds, PresetMeasures& out,
                    std::string& error);

// What the family's rules find wrong; empty when the preset passes. The drum
// piece is the name's last part up to a '-' ("kick" of "drums/kick-808").
std::vector<std::string> presetProblems(const std::string& name, const std::string& family,
                                        const PresetMeasures& measures);

// The figures of the family's rules, for a person: "loudness -19.6 LUFS,
// true peak -8.1 dBFS; kick: peak 54 Hz, 20 dB down in 123 ms".
std::string presetMeasuresLine(const std::string& name, const std::string& family,
                               const PresetMeasures& measures);

}  // namespace zorvi
