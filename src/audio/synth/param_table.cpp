/*
 * Turns parameter values into readable text and looks up entries in the constexpr parameter
 * tables. formatParamValue passes a value through the entry's toDisplay pointer, one of the show
 * functions, then prints the result according to the entry's display unit; for modes and
 * destinations it works on the raw value instead. Most show functions undo a per-sample or
 * per-tick coefficient with the small helpers at the top, which use infinity for "never" or "out
 * of range". The one piece of shared state is a set of rate constants built on first use. Lookups
 * return spans and pointers into the static tables, so callers own nothing and the results stay
 * valid.
 */
#include "audio/synth/param_table.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "audio/synth/bank.h"

namespace zorvi {

namespace {

constexpr double kShownRate = 44100.0;
constexpr double kPhaseCycle = 4294967296.0;  // 2^32, one cycle of a 32-bit phase
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The rate constants the shown values are computed at.
const RateConstants& shownRates() {
    // A function-local static: the lambda runs once, at the first call, and the language makes
    // that initialisation thread-safe. Later calls return the same object.
    static const RateConstants rates = [] {
        RateConstants r{};
        setSampleRate(r, int32_t(kShownRate));
        return r;
    }();
    return rates;
}

double ticksPerSecond() { return kShownRate / double(shownRates().tickLength); }

// Zero or negative gain becomes minus infinity rather than reaching log10, and formatParamValue
// prints that as "-inf dB". A gain of 0.5 gives -6.02.
double decibels(double gain) { return gain > 0.0 ? 20.0 * std::log10(gain) : -kInfinity; }

double samplesToMs(double samples) { return samples * 1000.0 / kShownRate; }

// The -3 dB corners, in Hz, of a one-pole low-pass y += k (x - y) and of the
// high-pass x - y beside it; infinite when the response stays within 3 dB of
// its pass band up to half the rate (for the high-pass: falls below it).
double onePoleCorner(double k, bool highPass) {
    if (k <= 0.0) return 0.0;
    if (k >= 1.0) return kInfinity;
    const double p = 1.0 - k;
    // c is the cosine of the corner's angular frequency, from setting the squared response to one
    // half. Low-pass with k = 0.5: p = 0.5, c = 0.75, acos gives 0.723 radians per sample, about
    // 5.07 kHz.
    const double c = highPass ? (1.0 - 3.0 * p * p) / (2.0 * p * (1.0 - 2.0 * p))
                              : (1.0 + p * p - 2.0 * k * k) / (2.0 * p);
    // This test must come before the range tests on c. For p below 0.5 the high-pass formula
    // leaves its valid branch: p = 0.4 gives c = 3.25, which would be returned as 0 Hz, and p =
    // 0.5 divides by zero.
    if (highPass && p <= 0.5) return kInfinity;
    if (c < -1.0) return kInfinity;
    if (c > 1.0) return 0.0;
    return std::acos(c) * kShownRate / (2.0 * 3.141592653589793);
}

// Time in ms for a level multiplied by `factor` per step of `stepSeconds` to
// fall by 60 dB.
double fallTimeMs(double factor, double stepSeconds) {
    if (factor <= 0.0) return 0.0;
    if (factor >= 1.0) return kInfinity;
    // The number of steps n solves factor^n = 0.001. A factor of 0.5 needs about 9.97 steps, so
    // steps of 10 ms give 99.7 ms.
    return std::log(0.001) / std::log(factor) * stepSeconds * 1000.0;
}

// Time constant in ms of a glide by `coefficient` of the way per sample.
double glideTimeMs(double coefficient) {
    if (coefficient >= 1.0) return 0.0;
    if (coefficient <= 0.0) return kInfinity;
    // After this many samples the remaining distance has shrunk to 1/e. A coefficient of 0.01
    // gives 99.5 samples, about 2.26 ms.
    return samplesToMs(-1.0 / std::log(1.0 - coefficient));
}

uint8_t byteOf(float value) {
    const int32_t v = roundToInt(value);
    // Clamps before narrowing, because the cast alone would wrap: 256 would become 0 instead of
    // 255.
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

namespace show {

double pan(float value) { return (2.0 * double(voicePan(value)) - 1.0) * 100.0; }
double transpose(float value) { return voiceTranspose(value); }
double balance(float value) { return double(voiceBalance(value)) * 100.0; }
// coarse and fine share oscillatorDetune; each holds the other's input at 64, which adds no
// detune, so that just its own part is shown.
double coarse(float value) { return oscillatorDetune(value, 64.0f); }
double fine(float value) { return double(oscillatorDetune(64.0f, value)) * 100.0; }
double shape(float value) { return double(oscillatorShapePoint(value)) / kPhaseCycle * 100.0; }
double oscLevel(float value) { return decibels(oscillatorLevel(value)); }

// The state-variable filter runs twice per sample: f = 2 sin(pi fc / (2 rate)).
double cutoff(float value) {
    const double f = filterCutoff(value, shownRates());
    // Solves the formula above for fc. f = 1 gives asin(0.5) and so 14700 Hz. The limit at f = 2
    // keeps asin inside its domain, where it would otherwise return NaN.
    return 2.0 * kShownRate / 3.141592653589793 * std::asin(f < 2.0 ? f / 2.0 : 1.0);
}

double ratio(float value) { return double(value) / 128.0 * 100.0; }
double drive(float value) { return decibels(shaperDrive(value)); }

double attackTime(float value) {
    // Full level is 128, and a partly used last tick still counts as a whole one: a step of 16
    // takes 8 ticks, a step of 50 takes 3 (2.56 rounded up).
    const double ticks = std::ceil(128.0 / double(envelopeAttackStep(value)));
    return ticks / ticksPerSecond() * 1000.0;
}

double fallTime(float value) { return fallTimeMs(envelopeFallFactor(value), 1.0 / ticksPerSecond()); }
double sustainLevel(float value) { return decibels(double(value) / 128.0); }
// The factor applies once per tick, so its decibels add up over the ticks of a second; a factor of
// 1 gives 0 dB/s.
double sustainRate(float value) { return decibels(envelopeSustainFactor(value)) * ticksPerSecond(); }
double envGain(float value) { return decibels(envelopeGain(value)); }
double lfoFrequency(float value) { return double(zorvi::lfoRate(value)) / kPhaseCycle * ticksPerSecond(); }
double startPhase(float value) { return double(zorvi::lfoStartPhase(value)) / kPhaseCycle * 360.0; }
double sendGain(float value) { return decibels(channelSendGain(value)); }
double returnGain(float value) { return decibels(channelReturnGain(value)); }

// The shelf's gain below its corner is A^2; a value rounding to 0 is off.
double bassBoost(float value) {
    if (roundToInt(value) == 0) return 0.0;
    // Doubling the decibels squares the amplitude: A = 1.414 is 3.01 dB, so the shelf shows 6.02
    // dB.
    return 2.0 * decibels(bassShelfAmplitude(value));
}

double delayGain(float value) { return double(modDelayGain(value)) * 100.0; }
double channelDelayTime(float value) { return samplesToMs(modDelayTime(value, kChannelDelayLength - 1)); }
double masterDelayTime(float value) { return samplesToMs(modDelayTime(value, kMasterDelayLength - 1)); }
double delayModRate(float value) {
    return double(modDelayPhaseStep(value, shownRates())) / kPhaseCycle * kShownRate;
}
double delayModDepth(float value) { return samplesToMs(modDelayDepth(value)); }
double delayModPhase(float value) {
    // The signed cast shows the upper half of the cycle as a negative angle: an offset of
    // 0xC0000000 reads as -90 degrees, not 270.
    return double(int32_t(modDelayPhaseOffset(value))) / kPhaseCycle * 360.0;
}
double lookahead(float value) { return samplesToMs(compressorLookahead(value)); }
double threshold(float value) { return decibels(compressorThreshold(value)); }
double attackConstant(float value) { return glideTimeMs(compressorAttack(value)); }
double releaseConstant(float value) { return glideTimeMs(compressorRelease(value)); }
double outputScale(float value) { return decibels(compressorOutputScale(value)); }

// The first comb recirculates every kReverbLengths[0] samples with its gain.
double reverbTime(float value) {
    const double gain = reverbCombGain(0, reverbTimeExponent(value, shownRates()));
    return fallTimeMs(gain, double(kReverbLengths[0]) / kShownRate);
}

double reverbTone(float value) { return onePoleCorner(reverbDamping(value, shownRates()), false); }
double reverbLowCut(float value) { return onePoleCorner(reverbHighPass(value, shownRates()), true); }
double reverbLevel(float value) { return decibels(reverbInputGain(value)); }
double toneHighPass(float value) { return onePoleCorner(toneCoefficient(value), true); }
double toneLowPass(float value) { return onePoleCorner(toneCoefficient(value), false); }
double routingAmount(float value) { return double(modAmount(byteOf(value))) * 100.0; }

int32_t waveformMode(float value) { return roundToInt(value) & 7; }
// The result indexes a two-entry name array, so the flag has to stay at bit 0.
int32_t oscFlagsMode(float value) { return roundToInt(value) & kOscRingMod; }
int32_t filterTypeMode(float value) { return roundToInt(value) & 7; }

int32_t filterRoutingMode(float value) {
    const int32_t routing = roundToInt(value);
    if (routing == kFilterRoutingSingle || routing == kFilterRoutingParallel) return routing;
    return kFilterRoutingSerial;
}

int32_t shaperModeMode(float value) { return roundToInt(value) & 15; }

int32_t lfoShapeMode(float value) {
    const int32_t shape = roundToInt(value) & 7;
    // The mask leaves 0..7, and values past the last shape fall back to saw: 13 masks to 5, which
    // is a saw.
    return shape > kLfoSampleAndHold ? kLfoSaw : shape;
}

int32_t onOffMode(float value) { return roundToInt(value) != 0 ? 1 : 0; }

int32_t lfoPolarityMode(float value) {
    const int32_t polarity = roundToInt(value);
    return polarity == kLfoNegative || polarity == kLfoBipolar ? polarity : kLfoPositive;
}

int32_t retriggerMode(float value) {
    const int32_t mode = roundToInt(value);
    // "None" is tested on the whole value, before the mask. 256 is therefore not "none": its low
    // byte is 0, which is not "full" either, so it selects "phase", while 258 selects "full".
    if (mode == kRetriggerNone) return kRetriggerNone;
    return (mode & 0xFF) == kRetriggerFull ? kRetriggerFull : kRetriggerPhase;
}

int32_t delayFirstMode(float value) { return roundToInt(value) != 0 ? 1 : 0; }

// Off, peak or RMS as the compressor's mode bits have it on linked sides.
int32_t detectorMode(float value) {
    const int32_t mode = compressorMode(value, 0.0f);
    // Off is tested first and so wins whatever the RMS bit says.
    if (mode & kCompressorOff) return 0;
    return (mode & kCompressorRms) ? 2 : 1;
}

int32_t perChannelMode(float value) { return (compressorMode(1.0f, value) & kCompressorPerSide) ? 1 : 0; }

int32_t sourceMode(float value) {
    const int32_t source = byteOf(value);
    // The limit also keeps the result inside kSourceNames, whose last entry is kSourceKeyTrack.
    return source > kSourceKeyTrack ? kSourceKeyTrack : source;
}

}  // namespace show

std::span<const ParamInfo> paramTable(ParamGroup group) {
    switch (group) {
    case ParamGroup::voice: return kVoiceParamTable;
    case ParamGroup::channel: return kChannelParamTable;
    case ParamGroup::instrument: return kInstrumentFieldTable;
    case ParamGroup::routing: return kRoutingFieldTable;
    case ParamGroup::globals: return kGlobalParamTable;
    }
    // Reached just for a value outside the enum; findParam then has nothing to search and returns
    // null.
    return {};
}

const char* paramGroupName(ParamGroup group) {
    switch (group) {
    case ParamGroup::voice: return "voice";
    case ParamGroup::channel: return "channel";
    case ParamGroup::instrument: return "instrument";
    case ParamGroup::routing: return "routing";
    case ParamGroup::globals: return "globals";
    }
    return "";
}

const ParamInfo* findParam(ParamGroup group, std::string_view path) {
    for (const ParamInfo& p : paramTable(group)) {
        const std::string_view unit = p.unit;
        const std::string_view name = p.name;
        if (unit.empty()) {
            // A parameter without a unit matches on its bare name. One with a unit needs the full
            // path: "osc1.coarse" is found, "coarse" is not.
            if (path == name) return &p;
        } else if (path.size() == unit.size() + 1 + name.size() && path.substr(0, unit.size()) == unit &&
                   path[unit.size()] == '.' && path.substr(unit.size() + 1) == name) {
            return &p;
        }
    }
    return nullptr;
}

// Returns the length snprintf wanted to write, so a result of size or more means the text was cut
// short.
size_t paramPath(const ParamInfo& param, char* out, size_t size) {
    const int n = param.unit[0] != '\0' ? std::snprintf(out, size, "%s.%s", param.unit, param.name)
                                        : std::snprintf(out, size, "%s", param.name);
    return n < 0 ? 0 : size_t(n);
}

const ParamInfo* routingDestination(uint8_t destination) {
    // Destinations number the voice parameters first and the channel parameters straight after, so
    // the channel index is the destination less kFirstChannelDestination.
    if (destination < kFirstChannelDestination) return &kVoiceParamTable[destination];
    if (destination < kEndDestinations) return &kChannelParamTable[destination - kFirstChannelDestination];
    return nullptr;
}

size_t formatParamValue(const ParamInfo& param, float value, char* out, size_t size) {
    // Also protects the size - 1 in the destination case, which would wrap around for a size of 0.
    if (size == 0) return 0;
    const double v = param.toDisplay != nullptr ? param.toDisplay(value) : double(value);
    int n = 0;
    // Infinities are worded here, before the numeric formats. For hertz, plus infinity means that
    // the corner lies beyond half the rate, hence "above 22.05 kHz".
    if (param.display != DisplayUnit::plain && std::isinf(v)) {
        const char* sign = v < 0.0 ? "-" : "";
        switch (param.display) {
        case DisplayUnit::decibels: n = std::snprintf(out, size, "%sinf dB", sign); break;
        case DisplayUnit::decibelsPerSecond: n = std::snprintf(out, size, "%sinf dB/s", sign); break;
        case DisplayUnit::hertz:
            n = v < 0.0 ? std::snprintf(out, size, "-inf Hz")
                        : std::snprintf(out, size, "above %.2f kHz", kShownRate / 2000.0);
            break;
        default: n = std::snprintf(out, size, "%sinf", sign); break;
        }
        return n < 0 ? 0 : size_t(n);
    }
    switch (param.display) {
    case DisplayUnit::plain: n = std::snprintf(out, size, "%g", v); break;
    case DisplayUnit::milliseconds:
        if (std::fabs(v) >= 1000.0) {
            n = std::snprintf(out, size, "%.2f s", v / 1000.0);
        } else if (std::fabs(v) >= 10.0) {
            n = std::snprintf(out, size, "%.1f ms", v);
        } else {
            n = std::snprintf(out, size, "%.2f ms", v);
        }
        break;
    case DisplayUnit::hertz:
        if (std::fabs(v) >= 1000.0) {
            n = std::snprintf(out, size, "%.2f kHz", v / 1000.0);
        } else if (std::fabs(v) >= 10.0) {
            n = std::snprintf(out, size, "%.1f Hz", v);
        } else {
            n = std::snprintf(out, size, "%.3f Hz", v);
        }
        break;
    case DisplayUnit::decibels: n = std::snprintf(out, size, "%+.1f dB", v); break;
    case DisplayUnit::decibelsPerSecond: n = std::snprintf(out, size, "%+.1f dB/s", v); break;
    case DisplayUnit::semitones: n = std::snprintf(out, size, "%+g st", v); break;
    case DisplayUnit::cents: n = std::snprintf(out, size, "%+.1f cents", v); break;
    case DisplayUnit::percent: n = std::snprintf(out, size, "%.1f%%", v); break;
    case DisplayUnit::degrees: n = std::snprintf(out, size, "%.1f deg", v); break;
    case DisplayUnit::mode:
        // modeOf gets the raw value and its result is used unchecked as an index, so a new mode
        // function must return 0..count - 1 for every input.
        n = std::snprintf(out, size, "%s", param.modes->names[param.modes->modeOf(value)]);
        break;
    case DisplayUnit::destination: {
        const ParamInfo* target = routingDestination(byteOf(value));
        if (target == nullptr) {
            n = std::snprintf(out, size, "none");
            break;
        }
        n = std::snprintf(out, size, "%s.", paramGroupName(target->group));
        if (n < 0) return 0;
        // If the prefix was cut, n exceeds what is in the buffer. With size 4, "voice." gives n =
        // 6 but used = 3, leaving paramPath one byte for the terminator. Uncut,
        // "voice.filter1.cutoff" returns 6 + 14 = 20.
        const size_t used = size_t(n) < size ? size_t(n) : size - 1;
        return used + paramPath(*target, out + used, size - used);
    }
    }
    return n < 0 ? 0 : size_t(n);
}

}  // namespace zorvi
