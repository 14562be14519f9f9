/*
 * Turns a rendered preview into figures and holds them against the rules of its family.
 * measurePreview takes level, loudness and tone from the whole render, but pitch, rise and fall
 * from the first note alone, so that later notes do not blur them. presetProblems and
 * presetMeasuresLine only read the finished PresetMeasures, and both choose the drum rules by the
 * piece cut from the preset's name.
 */
#include "preset_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/output/sample_convert.h"
#include "render_analysis.h"
#include "sound_measures.h"

namespace zorvi {
namespace {

constexpr double kRate = 44100.0;
// A transform of this length has bins 44100 / 8192, about 5.4 Hz, apart, fine enough to judge a
// kick against 100 Hz.
constexpr size_t kSpectrumSize = 8192;
// Goes with kWindowMs: 441 / 44100 is 10 ms. Rise and fall are counted in windows and multiplied
// by kWindowMs, so both change together.
constexpr size_t kLevelWindow = 441;  // 10 ms
constexpr double kWindowMs = 10.0;

// "drums/hat-open" gives "hat". Without a '/' the search starts at 0, and without a '-' the whole
// last part is kept.
std::string piece(const std::string& name) {
    std::string last = name.substr(name.rfind('/') + 1);
    return last.substr(0, last.find('-'));
}

// The format must take exactly one double; text beyond 63 characters is cut.
std::string figure(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

bool measurePreview(const std::vector<float>& frames, double firstNoteSeconds, PresetMeasures& out,
                    std::string& error) {
    out = PresetMeasures{};
    float peak = 0.0f;
    std::vector<int16_t> samples(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!std::isfinite(frames[i])) out.finite = false;
        // A NaN compares false here and leaves the peak as it was, so the finite flag is what
        // tells of it.
        peak = std::max(peak, std::fabs(frames[i]));
        samples[i] = convertSample(frames[i], kDefaultOutputScale);
    }
    // Silence gets a finite floor instead of the logarithm of 0, low enough for the -60 dBFS rule
    // to catch.
    out.peakDbfs = peak > 0.0f ? 20.0 * std::log10(double(peak)) : -400.0;
    LoudnessReport loudness;
    if (!measureLoudness(samples, uint32_t(kRate), loudness, error)) return false;
    out.loudnessLufs = loudness.integratedLufs;
    out.truePeakDbfs = loudness.truePeakDbfs;
    out.clippedSamples = loudness.clippedSamples;

    const std::vector<double> mono = monoOf(frames);
    const std::vector<double> power = powerSpectrum(mono, kSpectrumSize);
    out.centreHz = spectralCentre(power, kSpectrumSize, kRate);
    out.shareAbove5k = powerAbove(power, kSpectrumSize, kRate, 5000.0);

    const size_t firstEnd = std::min(mono.size(), size_t(firstNoteSeconds * kRate));
    const std::vector<double> first(mono.begin(), mono.begin() + std::ptrdiff_t(firstEnd));
    out.peakHz = peakFrequency(powerSpectrum(first, kSpectrumSize), kSpectrumSize, kRate);
    const std::vector<double> levels = levelOverTime(first, kLevelWindow);
    if (!levels.empty()) {
        const size_t loudest = size_t(std::max_element(levels.begin(), levels.end()) - levels.begin());
        // Counts the windows before the first one within 3 dB of the loudest. Levels of -30, -12,
        // -6 and -4 put the mark at -7, so two windows pass and the rise is 20 ms.
        size_t rise = 0;
        while (rise < loudest && levels[rise] < levels[loudest] - 3.0) ++rise;
        out.riseMs = double(rise) * kWindowMs;
        // Counts on from the loudest window. A note still less than 20 dB down at its end gives
        // infinity, which fails the kick rule.
        size_t fall = loudest;
        while (fall < levels.size() && levels[fall] > levels[loudest] - 20.0) ++fall;
        out.fall20Ms = fall < levels.size() ? double(fall - loudest) * kWindowMs : INFINITY;
    }
    return true;
}

std::vector<std::string> presetProblems(const std::string& name, const std::string& family,
                                        const PresetMeasures& m) {
    std::vector<std::string> problems;
    if (!m.finite) problems.push_back("its sound holds values that are not numbers");
    if (m.peakDbfs < -60.0) problems.push_back("it is silent" + figure(" (peak %.1f dBFS)", m.peakDbfs));
    if (m.clippedSamples != 0)
        problems.push_back(std::to_string(m.clippedSamples) + " samples reach the clip");
    // Both ends pass, -26 and -14 LUFS; the range is written out in the message and must follow
    // the constants.
    if (std::fabs(m.loudnessLufs - kPresetLoudness) > kPresetLoudnessRange)
        problems.push_back("its preview is at" + figure(" %.1f LUFS", m.loudnessLufs) + ", not -20 +-6");
    const std::string drum = piece(name);
    if (family == "bass" && m.centreHz >= 250.0)
        problems.push_back("a bass centres at" + figure(" %.0f Hz", m.centreHz) + ", not below 250 Hz");
    if (family == "pad" && m.riseMs <= 100.0)
        problems.push_back("a pad rises in" + figure(" %.0f ms", m.riseMs) + ", not over 100 ms");
    if (family == "drums" && drum == "kick") {
        if (m.peakHz >= 100.0)
            problems.push_back("a kick peaks at" + figure(" %.0f Hz", m.peakHz) + ", not below 100 Hz");
        if (!(m.fall20Ms <= 300.0))
            problems.push_back("a kick falls by 20 dB in" + figure(" %.0f ms", m.fall20Ms) +
                               ", not within 300 ms");
    }
    if (family == "drums" && drum == "hat" && m.shareAbove5k <= 0.5)
        problems.push_back("a hat has" + figure(" %.0f%%", 100.0 * m.shareAbove5k) +
                           " of its energy above 5 kHz, not most");
    return problems;
}

std::string presetMeasuresLine(const std::string& name, const std::string& family, const PresetMeasures& m) {
    std::string line = figure("loudness %.1f LUFS", m.loudnessLufs) +
                       figure(", true peak %.1f dBFS", m.truePeakDbfs) +
                       figure(", centre %.0f Hz", m.centreHz);
    const std::string drum = piece(name);
    if (family == "pad") line += figure("; rises in %.0f ms", m.riseMs);
    if (family == "drums" && drum == "kick")
        line += figure("; peak %.0f Hz", m.peakHz) + figure(", 20 dB down in %.0f ms", m.fall20Ms);
    if (family == "drums" && drum == "hat")
        line += figure("; %.0f%% of the energy above 5 kHz", 100.0 * m.shareAbove5k);
    return line;
}

}  // namespace zorvi
