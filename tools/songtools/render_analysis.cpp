/*
 * Measures 16-bit stereo sound with libebur128 while it arrives in pieces of any size. The order
 * is startLoudness, any number of addLoudnessFrames, then finishLoudness, which hands out the
 * report and releases the library's state. Frames are gathered into 100 ms steps, and each whole
 * step yields one short-term and one momentary reading; these give the maxima and, at the end, the
 * loudness range. measureLoudness runs the same path for sound already in memory.
 */
#include "render_analysis.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zorvi {

namespace {

// The loudness range of short-term readings: the values above -70 LUFS and
// above 20 LU under their power mean, from the 10th to the 95th percentile.
double loudnessRange(const std::vector<double>& shortTerms) {
    std::vector<double> kept;
    double power = 0.0;
    for (double l : shortTerms) {
        // Readings of silence are -HUGE_VAL and drop out here as well.
        if (l > -70.0) {
            kept.push_back(l);
            power += std::pow(10.0, l / 10.0);
        }
    }
    if (kept.empty()) return 0.0;
    // The mean is taken over power, not decibels. Readings of -10 and -40 average to about -13, so
    // the gate lies at -33 and -40 is dropped.
    const double gate = 10.0 * std::log10(power / double(kept.size())) - 20.0;
    std::vector<double> gated;
    for (double l : kept) {
        if (l > gate) gated.push_back(l);
    }
    if (gated.empty()) return 0.0;
    std::sort(gated.begin(), gated.end());
    // Takes the nearest reading without interpolating: of 21 sorted values, the 10th percentile is
    // index 2 and the 95th is index 19.
    auto percentile = [&](double p) { return gated[size_t(std::lround(p * double(gated.size() - 1)))]; };
    return percentile(0.95) - percentile(0.10);
}

}  // namespace

bool startLoudness(LoudnessMeter& meter, uint32_t sampleRate, std::string& error) {
    meter.report = LoudnessReport{};
    // Below any real reading, so the first one replaces it, and silence leaves it in place.
    meter.report.shortTermMaxLufs = -HUGE_VAL;
    meter.report.momentaryMaxLufs = -HUGE_VAL;
    meter.sampleRate = sampleRate;
    // The meter reads its windows every 100 ms, as loudness meters display
    // them; the loudness range is taken from the same short-term readings.
    meter.step = sampleRate / 10;
    meter.pending.clear();
    // Two samples a frame; the buffer is emptied at one full step and so does not grow past this.
    meter.pending.reserve(2 * meter.step);
    meter.shortTerms.clear();
    // The integrated and short-term modes both include the momentary one, which needs no flag of
    // its own.
    meter.state = ebur128_init(2, sampleRate, EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK);
    if (meter.state == nullptr) {
        error = "cannot set up the loudness meter";
        return false;
    }
    return true;
}

namespace {

// One whole 100 ms step and its readings.
void addLoudnessStep(LoudnessMeter& meter, const int16_t* frames) {
    LoudnessReport& report = meter.report;
    ebur128_add_frames_short(meter.state, frames, meter.step);
    report.frames += meter.step;
    // The step is already counted, so this is the time at which the windows end.
    const double at = double(report.frames) / meter.sampleRate;
    double shortTerm = -HUGE_VAL;
    double momentary = -HUGE_VAL;
    ebur128_loudness_shortterm(meter.state, &shortTerm);
    ebur128_loudness_momentary(meter.state, &momentary);
    // Before 3 s the short-term window is not yet full, and such readings would widen the range.
    // At 44100 Hz the first one kept is the 30th, at 132300 frames.
    if (report.frames >= 3 * size_t(meter.sampleRate)) meter.shortTerms.push_back(shortTerm);
    // Of equally loud windows the earliest keeps its time.
    if (shortTerm > report.shortTermMaxLufs) {
        report.shortTermMaxLufs = shortTerm;
        report.shortTermMaxAt = at;
    }
    if (momentary > report.momentaryMaxLufs) {
        report.momentaryMaxLufs = momentary;
        report.momentaryMaxAt = at;
    }
}

}  // namespace

void addLoudnessFrames(LoudnessMeter& meter, const int16_t* frames, size_t count) {
    // Counts samples, not frames: a frame clipped on both sides adds two.
    for (size_t i = 0; i < 2 * count; ++i) {
        if (frames[i] >= 32600 || frames[i] <= -32600) ++meter.report.clippedSamples;
    }
    while (count > 0) {
        // With nothing pending, whole steps are read straight from the caller's memory. Otherwise
        // the pending step is filled first: at 4410 frames a step, two calls of 3000 make one step
        // and leave 1590 pending.
        if (meter.pending.empty() && count >= meter.step) {
            addLoudnessStep(meter, frames);
            frames += 2 * meter.step;
            count -= meter.step;
            continue;
        }
        const size_t have = meter.pending.size() / 2;
        const size_t take = std::min(count, meter.step - have);
        meter.pending.insert(meter.pending.end(), frames, frames + 2 * take);
        frames += 2 * take;
        count -= take;
        if (meter.pending.size() / 2 == meter.step) {
            addLoudnessStep(meter, meter.pending.data());
            meter.pending.clear();
        }
    }
}

void finishLoudness(LoudnessMeter& meter, LoudnessReport& report) {
    // A last step shorter than 100 ms counts in the integrated loudness and
    // the peak, with no reading of its own.
    const size_t rest = meter.pending.size() / 2;
    if (rest > 0) {
        ebur128_add_frames_short(meter.state, meter.pending.data(), rest);
        meter.report.frames += rest;
        meter.pending.clear();
    }
    double lufs = -HUGE_VAL;
    ebur128_loudness_global(meter.state, &lufs);
    double peak = 0.0;
    for (unsigned c = 0; c < 2; ++c) {
        double p = 0.0;
        ebur128_true_peak(meter.state, c, &p);
        peak = std::max(peak, p);
    }
    // Comes after the last reading from the state. It also sets the pointer to null, so the
    // destructor does not release it again.
    ebur128_destroy(&meter.state);
    meter.report.integratedLufs = lufs;
    meter.report.loudnessRangeLu = loudnessRange(meter.shortTerms);
    // The library gives the peak as a linear value: 1.0 is 0 dBFS and 0.5 about -6 dBFS.
    meter.report.truePeakDbfs = peak > 0.0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
    report = meter.report;
}

bool measureLoudness(const std::vector<int16_t>& frames, uint32_t sampleRate, LoudnessReport& report,
                     std::string& error) {
    LoudnessMeter meter;
    if (!startLoudness(meter, sampleRate, error)) return false;
    addLoudnessFrames(meter, frames.data(), frames.size() / 2);
    finishLoudness(meter, report);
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
    // Holds for silence and also for sound shorter than one 100 ms step, which has no readings;
    // the times would mean nothing then.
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

}  // namespace zorvi
