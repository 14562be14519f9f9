#include "render_analysis.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "file_io.h"

namespace zorvi {

namespace {

// The loudness range of short-term readings: the values above -70 LUFS and
// above 20 LU under their power mean, from the 10th to the 95th percentile.
double loudnessRange(const std::vector<double>& shortTerms) {
    std::vector<double> kept;
    double power = 0.0;
    for (double l : shortTerms) {
        if (l > -70.0) {
            kept.push_back(l);
            power += std::pow(10.0, l / 10.0);
        }
    }
    if (kept.empty()) return 0.0;
    const double gate = 10.0 * std::log10(power / double(kept.size())) - 20.0;
    std::vector<double> gated;
    for (double l : kept) {
        if (l > gate) gated.push_back(l);
    }
    if (gated.empty()) return 0.0;
    std::sort(gated.begin(), gated.end());
    auto percentile = [&](double p) { return gated[size_t(std::lround(p * double(gated.size() - 1)))]; };
    return percentile(0.95) - percentile(0.10);
}

}  // namespace

bool measureLoudness(const std::vector<int16_t>& frames, uint32_t sampleRate, LoudnessReport& report,
                     std::string& error) {
    report = LoudnessReport{};
    report.frames = frames.size() / 2;
    report.shortTermMaxLufs = -HUGE_VAL;
    report.momentaryMaxLufs = -HUGE_VAL;
    for (int16_t s : frames) {
        if (s >= 32600 || s <= -32600) ++report.clippedSamples;
    }
    ebur128_state* state =
        ebur128_init(2, sampleRate, EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK);
    if (state == nullptr) {
        error = "cannot set up the loudness meter";
        return false;
    }
    // The meter reads its windows every 100 ms, as loudness meters display
    // them; the loudness range is taken from the same short-term readings.
    std::vector<double> shortTerms;
    const size_t step = sampleRate / 10;
    for (size_t f = 0; f < report.frames; f += step) {
        const size_t n = std::min(step, size_t(report.frames - f));
        ebur128_add_frames_short(state, frames.data() + 2 * f, n);
        if (n < step) break;
        const double at = double(f + n) / sampleRate;
        double shortTerm = -HUGE_VAL;
        double momentary = -HUGE_VAL;
        ebur128_loudness_shortterm(state, &shortTerm);
        ebur128_loudness_momentary(state, &momentary);
        if (f + n >= 3 * size_t(sampleRate)) shortTerms.push_back(shortTerm);
        if (shortTerm > report.shortTermMaxLufs) {
            report.shortTermMaxLufs = shortTerm;
            report.shortTermMaxAt = at;
        }
        if (momentary > report.momentaryMaxLufs) {
            report.momentaryMaxLufs = momentary;
            report.momentaryMaxAt = at;
        }
    }
    double lufs = -HUGE_VAL;
    ebur128_loudness_global(state, &lufs);
    const double range = loudnessRange(shortTerms);
    double peak = 0.0;
    for (unsigned c = 0; c < 2; ++c) {
        double p = 0.0;
        ebur128_true_peak(state, c, &p);
        peak = std::max(peak, p);
    }
    ebur128_destroy(&state);
    report.integratedLufs = lufs;
    report.loudnessRangeLu = range;
    report.truePeakDbfs = peak > 0.0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
    return true;
}

std::string loudnessLine(const LoudnessReport& r) {
    char line[160];
    std::snprintf(line, sizeof line, "loudness %.1f LUFS, true peak %.2f dBFS, %llu samples at the clip",
                  r.integratedLufs, r.truePeakDbfs, static_cast<unsigned long long>(r.clippedSamples));
    return line;
}

std::string dynamicsLine(const LoudnessReport& r) {
    char line[200];
    if (r.shortTermMaxLufs == -HUGE_VAL) {
        std::snprintf(line, sizeof line, "loudness range %.1f LU, short-term max -inf LUFS",
                      r.loudnessRangeLu);
    } else {
        std::snprintf(line, sizeof line,
                      "loudness range %.1f LU, short-term max %.1f LUFS (3 s to %.1f s), "
                      "momentary max %.1f LUFS (400 ms to %.1f s)",
                      r.loudnessRangeLu, r.shortTermMaxLufs, r.shortTermMaxAt, r.momentaryMaxLufs,
                      r.momentaryMaxAt);
    }
    return line;
}

bool writeSpectrogram(const std::vector<int16_t>& frames, uint32_t sampleRate,
                      const SpectrogramLabels& labels, const std::string& path, std::string& warning,
                      std::string& error) {
    std::vector<uint8_t> png;
    if (!drawSpectrogram(frames, sampleRate, labels, png, warning, error)) {
        error = path + ": " + error;
        return false;
    }
    return writeFileAtomically(path, png.data(), png.size(), error);
}

}  // namespace zorvi
