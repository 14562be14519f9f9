// The spectrogram picture of `zorvi-song render --spectrogram`: the mono sum
// of a render, time to the right with a scale in seconds (and in bars when
// the tempo never changes), log frequency (30 Hz .. 20 kHz) upwards with a
// scale in Hz, level in colour with a dB scale beside it, and the file's name
// above. Labels are drawn with FreeType in a font fontconfig picks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvi {

struct SpectrogramLabels {
    std::string title;        // the file's name
    double barSeconds = 0.0;  // the length of a bar, 0 when the tempo changes
};

// Where things are in the picture.
struct SpectrogramLayout {
    int width = 0;  // the whole picture
    int height = 0;
    int plotLeft = 0;  // the spectrum's area
    int plotTop = 0;
    int plotWidth = 0;
    int plotHeight = 0;
    size_t hop = 0;  // frames per column
    uint32_t sampleRate = 0;

    // The row of the plot (picture coordinates) that shows a frequency.
    int rowOf(double hertz) const;
    // The column that shows a time.
    int columnOf(double seconds) const;
};

SpectrogramLayout spectrogramLayout(size_t frameCount, uint32_t sampleRate);

// The picture as the bytes of a PNG file. Without a usable font the picture
// is drawn without its labels and `warning` says so.
bool drawSpectrogram(const std::vector<int16_t>& frames, uint32_t sampleRate, const SpectrogramLabels& labels,
                     std::vector<uint8_t>& png, std::string& warning, std::string& error);

}  // namespace zorvi
