#include "render_analysis.h"

#include <ebur128.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <complex>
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

namespace {

constexpr int kFftSize = 4096;
constexpr int kHeight = 512;
constexpr int kMaxWidth = 2400;
constexpr double kLowHz = 30.0;
constexpr double kHighHz = 20000.0;
constexpr double kFloorDb = -110.0;

void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        double angle = -2.0 * M_PI / double(len);
        std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k) {
                std::complex<double> u = a[i + k];
                std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Dark blue through red to yellow and white.
void colourOf(double t, uint8_t* rgb) {
    t = std::clamp(t, 0.0, 1.0);
    const double stops[5][3] = {
        {0, 0, 0.02}, {0.25, 0.05, 0.45}, {0.85, 0.15, 0.25}, {1.0, 0.75, 0.1}, {1, 1, 0.9}};
    double x = t * 4.0;
    int i = std::min(3, int(x));
    double f = x - i;
    for (int c = 0; c < 3; ++c) rgb[c] = uint8_t(255.0 * (stops[i][c] + f * (stops[i + 1][c] - stops[i][c])));
}

}  // namespace

bool writeSpectrogram(const std::vector<int16_t>& frames, uint32_t sampleRate, const std::string& path,
                      std::string& error) {
    const size_t count = frames.size() / 2;
    size_t hop = std::max<size_t>(256, (count + kMaxWidth - 1) / kMaxWidth);
    const int width = int(std::max<size_t>(1, count / hop));
    std::vector<double> window(kFftSize);
    for (int i = 0; i < kFftSize; ++i) window[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (kFftSize - 1));
    double windowSum = 0.0;
    for (double w : window) windowSum += w;

    std::vector<uint8_t> pixels(size_t(width) * kHeight * 3);
    std::vector<std::complex<double>> buffer(kFftSize);
    std::vector<double> magnitude(kFftSize / 2);
    for (int x = 0; x < width; ++x) {
        size_t centre = size_t(x) * hop + hop / 2;
        for (int i = 0; i < kFftSize; ++i) {
            long at = long(centre) - kFftSize / 2 + i;
            double v = 0.0;
            if (at >= 0 && size_t(at) < count) v = (frames[2 * at] + frames[2 * at + 1]) / 65536.0;
            buffer[i] = {v * window[i], 0.0};
        }
        fft(buffer);
        for (int k = 0; k < kFftSize / 2; ++k) magnitude[k] = 2.0 * std::abs(buffer[k]) / windowSum;
        for (int y = 0; y < kHeight; ++y) {
            // Each row covers a band of the log frequency axis; take its loudest bin.
            double f0 = kLowHz * std::pow(kHighHz / kLowHz, double(y) / kHeight);
            double f1 = kLowHz * std::pow(kHighHz / kLowHz, double(y + 1) / kHeight);
            int b0 = int(f0 * kFftSize / sampleRate);
            int b1 = std::max(b0, int(f1 * kFftSize / sampleRate));
            double m = 0.0;
            for (int b = b0; b <= b1 && b < kFftSize / 2; ++b) m = std::max(m, magnitude[b]);
            double db = m > 0.0 ? 20.0 * std::log10(m) : kFloorDb;
            colourOf((db - kFloorDb) / -kFloorDb, &pixels[(size_t(kHeight - 1 - y) * width + x) * 3]);
        }
    }

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
        error = path + ": cannot encode the picture";
        return false;
    }
    std::vector<uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr)) {
        error = path + ": cannot encode the picture";
        return false;
    }
    return writeFileAtomically(path, png.data(), size, error);
}

}  // namespace zorvi
