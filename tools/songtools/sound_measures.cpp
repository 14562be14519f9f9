/*
 * Reduces rendered sound to a few comparable figures. Stereo frames are folded to mono, from which
 * come either the levels over time or an averaged power spectrum; the centre, peak and share
 * measures then read that spectrum. They need the same size the spectrum was made with, since it
 * turns a bin into hertz. Silence gives 0 for the centre and the share, and -400 dB for a level.
 */
#include "sound_measures.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace zorvi {
namespace {

constexpr double kPi = 3.141592653589793;

}  // namespace

void fftInPlace(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Puts the values in bit-reversed order, j counting with its bits mirrored: for n = 8, i = 1
    // meets j = 4 and i = 3 meets j = 6. The test i < j swaps each pair once, not back again.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Each pass joins neighbouring transforms of len / 2 into one of len. The result is not
    // divided by n.
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * kPi / double(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

std::vector<double> monoOf(const std::vector<float>& stereo) {
    std::vector<double> mono(stereo.size() / 2);
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = 0.5 * (double(stereo[2 * i]) + double(stereo[2 * i + 1]));
    return mono;
}

std::vector<double> powerSpectrum(const std::vector<double>& mono, size_t size) {
    std::vector<double> power(size / 2 + 1, 0.0);
    std::vector<double> window(size);
    // Dividing by size, not size - 1, makes half-overlapping windows add up to exactly 1.
    for (size_t i = 0; i < size; ++i) window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(size));
    std::vector<std::complex<double>> buffer(size);
    size_t segments = 0;
    // A sound shorter than size still gets one segment, filled up with zeros. A longer one loses
    // its incomplete tail: 10000 samples at size 4096 give starts 0, 2048 and 4096, leaving out
    // the last 1808.
    for (size_t start = 0; start + size <= std::max(mono.size(), size); start += size / 2) {
        for (size_t i = 0; i < size; ++i)
            buffer[i] = {start + i < mono.size() ? mono[start + i] * window[i] : 0.0, 0.0};
        fftInPlace(buffer);
        for (size_t k = 0; k <= size / 2; ++k) power[k] += std::norm(buffer[k]);
        ++segments;
        if (start + size >= mono.size()) break;
    }
    for (double& p : power) p /= double(segments);
    return power;
}

double binFrequency(size_t bin, size_t size, double rate) { return double(bin) * rate / double(size); }

double spectralCentre(const std::vector<double>& power, size_t size, double rate) {
    double weighted = 0.0;
    double total = 0.0;
    // Bin 0 is skipped, so a constant offset does not pull the centre down.
    for (size_t k = 1; k < power.size(); ++k) {
        weighted += power[k] * binFrequency(k, size, rate);
        total += power[k];
    }
    return total > 0.0 ? weighted / total : 0.0;
}

double peakFrequency(const std::vector<double>& power, size_t size, double rate, double lowest) {
    size_t best = 0;
    for (size_t k = 1; k < power.size(); ++k) {
        if (binFrequency(k, size, rate) < lowest) continue;
        if (best == 0 || power[k] > power[best]) best = k;
    }
    // A parabola through the peak and its neighbours places it between bins.
    if (best > 0 && best + 1 < power.size()) {
        // The tiny addend keeps the logarithm finite for an empty bin.
        const double a = std::log(power[best - 1] + 1e-300);
        const double b = std::log(power[best] + 1e-300);
        const double c = std::log(power[best + 1] + 1e-300);
        const double d = a - 2.0 * b + c;
        // Logs of 1, 3 and 2 give d = -3 and a shift of 1/6 bin towards the stronger neighbour; a
        // flat top stays unshifted.
        const double shift = d < 0.0 ? 0.5 * (a - c) / d : 0.0;
        return (double(best) + shift) * rate / double(size);
    }
    return binFrequency(best, size, rate);
}

double powerAbove(const std::vector<double>& power, size_t size, double rate, double hertz) {
    double above = 0.0;
    double total = 0.0;
    for (size_t k = 1; k < power.size(); ++k) {
        total += power[k];
        if (binFrequency(k, size, rate) >= hertz) above += power[k];
    }
    return total > 0.0 ? above / total : 0.0;
}

std::vector<double> levelOverTime(const std::vector<double>& mono, size_t window) {
    std::vector<double> levels;
    for (size_t start = 0; start + window <= mono.size(); start += window) {
        double sum = 0.0;
        for (size_t i = start; i < start + window; ++i) sum += mono[i] * mono[i];
        const double rms = std::sqrt(sum / double(window));
        // A full-scale square wave gives 0 dB, a full-scale sine about -3.
        levels.push_back(rms > 0.0 ? 20.0 * std::log10(rms) : -400.0);
    }
    return levels;
}

}  // namespace zorvi
