// Measures of rendered sound for the preset checks and the tools: spectra,
// their centre, where the energy lies, and the level over time.
#pragma once

#include <cstddef>
#include <complex>
#include <cstdint>
#include <vector>

namespace zorvi {

// In-place radix-2 FFT; the size is a power of two.
void fftInPlace(std::vector<std::complex<double>>& values);

// The mono sum of interleaved stereo float frames.
std::vector<double> monoOf(const std::vector<float>& stereo);

// Power spectrum of `mono` averaged over half-overlapping Hann windows of
// `size` samples (a power of two), bins 0 .. size / 2.
std::vector<double> powerSpectrum(const std::vector<double>& mono, size_t size);

// Frequency of bin `bin` of a spectrum of `size` at `rate`.
double binFrequency(size_t bin, size_t size, double rate);

// The power-weighted mean frequency of a spectrum.
double spectralCentre(const std::vector<double>& power, size_t size, double rate);

// The frequency of the strongest bin at or above `lowest` Hz.
double peakFrequency(const std::vector<double>& power, size_t size, double rate, double lowest = 20.0);

// The share (0..1) of the power above `hertz`.
double powerAbove(const std::vector<double>& power, size_t size, double rate, double hertz);

// RMS level in dB of full scale over consecutive windows of `window` samples.
std::vector<double> levelOverTime(const std::vector<double>& mono, size_t window);

}  // namespace zorvi
