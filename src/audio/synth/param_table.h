// Every parameter byte of a song's sound design, described once: the voice
// and channel bytes of an instrument record, its voice limit and routing
// count, the three bytes of each routing, and the GlobalParams bytes. Each
// entry gives the parameter's place, its name (the unit.parameter path that
// song files use), the default a song file gets when it leaves it out, the
// range of values with a meaning of their own, what it does, and how to show
// a value in musical units.
//
// The units name their own fields (kOscShape, kEnvAttack, ...) and the
// voice, the channel strip and the master section compose them into
// VoiceParams, channelParams and globalValues (kVoiceOsc1, kChannelModDelay,
// kGlobalCompressor, ...). This table refers to every such index once; the
// instrument record's layout in bank.h follows from its groups, and the
// checks below fail when a unit gains a field that the table does not
// describe.
//
// To add a parameter: give the unit its field (its index constant and its
// count, and the conversion in its set function), then describe it here in
// the unit's field list. Song files, `zorvi-song export` and `info`, the
// instrument builder and bank.h pick it up from here.
//
// The shown values call the units' own conversions at 44100 Hz (the display
// functions are in param_table.cpp), so what is shown is what is heard.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "audio/effects/channel_strip.h"
#include "audio/effects/compressor.h"
#include "audio/effects/master_tone.h"
#include "audio/effects/mod_delay.h"
#include "audio/effects/reverb.h"
#include "audio/synth/master_section.h"
#include "audio/voice/envelope.h"
#include "audio/voice/filter.h"
#include "audio/voice/lfo.h"
#include "audio/voice/oscillator.h"
#include "audio/voice/routings.h"
#include "audio/voice/shaper.h"
#include "audio/voice/voice.h"

namespace zorvi {

// The blocks of the sound design, in the order of an instrument record, then
// GlobalParams.
enum class ParamGroup : uint8_t {
    voice,       // VoiceParams
    channel,     // channelParams
    instrument,  // the record's voice limit and routing count
    routing,     // the bytes of each routing
    globals,     // globalValues
};

// The voice's transpose that a song file gets when it leaves it out: an
// octave up, so that MIDI notes sound at the pitch a sequencer shows (note 69
// at 440 Hz). The engine's own pitch, with no transpose (kNoTranspose), puts
// note 69 at 220 Hz.
inline constexpr uint8_t kNoTranspose = 64;
inline constexpr uint8_t kSongTranspose = kNoTranspose + 12;

// The record fields after the voice and channel bytes.
inline constexpr int32_t kFieldVoiceLimit = 0;
inline constexpr int32_t kFieldRoutingCount = 1;
inline constexpr int32_t kInstrumentFieldCount = 2;

// How a value is shown.
enum class DisplayUnit : uint8_t {
    plain,              // the value itself
    milliseconds,       // shown in seconds from 1000 ms on
    hertz,              // shown in kHz from 1000 Hz on
    decibels,           // of an amplitude
    decibelsPerSecond,  // a level's drift
    semitones,
    cents,
    percent,
    degrees,      // of a cycle
    mode,         // one of the parameter's mode names
    destination,  // a routing destination: the path of a voice or channel parameter
};

// The named modes of a parameter: names[m] is mode m, and m is also the
// value a song writes to select it. modeOf tells which mode any value
// selects, as the unit decides it (rounding, masking).
struct ParamModes {
    const char* const* names;
    int32_t count;
    int32_t (*modeOf)(float value);
};

// One parameter of a unit, as every instance of the unit has it.
struct ParamField {
    const char* name = nullptr;
    uint8_t defaultValue = 0;
    uint8_t minValue = 0;
    uint8_t maxValue = 127;
    DisplayUnit display = DisplayUnit::plain;
    double (*toDisplay)(float value) = nullptr;  // the value in `display` units
    const ParamModes* modes = nullptr;
    const char* meaning = "";
};

// One byte of the sound design.
struct ParamInfo {
    ParamGroup group = ParamGroup::voice;
    int32_t index = -1;     // within the group: VoiceParams index, byte of a routing, ...
    const char* unit = "";  // the path's first part ("osc1"), or "" for a parameter of its own
    const char* name = nullptr;
    uint8_t defaultValue = 0;
    uint8_t minValue = 0;
    uint8_t maxValue = 127;
    DisplayUnit display = DisplayUnit::plain;
    double (*toDisplay)(float value) = nullptr;
    const ParamModes* modes = nullptr;
    const char* meaning = "";
};

// The conversions behind the shown values and the modes (param_table.cpp).
namespace show {
double pan(float value);
double transpose(float value);
double balance(float value);
double coarse(float value);
double fine(float value);
double shape(float value);
double oscLevel(float value);
double cutoff(float value);
double ratio(float value);  // value / 128, in percent
double drive(float value);
double attackTime(float value);
double fallTime(float value);
double sustainLevel(float value);
double sustainRate(float value);
double envGain(float value);
double lfoFrequency(float value);
double startPhase(float value);
double sendGain(float value);
double returnGain(float value);
double bassBoost(float value);
double delayGain(float value);
double channelDelayTime(float value);
double masterDelayTime(float value);
double delayModRate(float value);
double delayModDepth(float value);
double delayModPhase(float value);
double lookahead(float value);
double threshold(float value);
double attackConstant(float value);
double releaseConstant(float value);
double outputScale(float value);
double reverbTime(float value);
double reverbTone(float value);
double reverbLowCut(float value);
double reverbLevel(float value);
double toneHighPass(float value);
double toneLowPass(float value);
double routingAmount(float value);

int32_t waveformMode(float value);
int32_t oscFlagsMode(float value);
int32_t filterTypeMode(float value);
int32_t filterRoutingMode(float value);
int32_t shaperModeMode(float value);
int32_t lfoShapeMode(float value);
int32_t onOffMode(float value);
int32_t lfoPolarityMode(float value);
int32_t retriggerMode(float value);
int32_t delayFirstMode(float value);
int32_t detectorMode(float value);
int32_t perChannelMode(float value);
int32_t sourceMode(float value);
}  // namespace show

// ---------------------------------------------------------------------------
// Mode names, each at the value that selects it.

namespace modes {

template <size_t N>
using Names = std::array<const char*, N>;

inline constexpr Names<8> kWaveformNames = [] {
    Names<8> n{};
    n[kWaveOff] = "off";
    n[kWaveTriSaw] = "triSaw";
    n[kWavePulse] = "pulse";
    n[kWaveSine] = "sine";
    n[kWaveNoise] = "noise";
    n[kWavePhaseMod] = "phaseMod";
    n[kWaveAux1In] = "aux1In";
    n[kWaveAux2In] = "aux2In";
    return n;
}();

inline constexpr Names<2> kOscFlagsNames = [] {
    Names<2> n{};
    n[0] = "plain";
    n[kOscRingMod] = "ring";
    return n;
}();

inline constexpr Names<8> kFilterTypeNames = [] {
    Names<8> n{};
    n[kFilterOff] = "off";
    n[kFilterSvfLow] = "svfLow";
    n[kFilterSvfBand] = "svfBand";
    n[kFilterSvfHigh] = "svfHigh";
    n[kFilterSvfNotch] = "svfNotch";
    n[kFilterSvfPeak] = "svfPeak";
    n[kFilterLadderLow] = "ladderLow";
    n[kFilterLadderHigh] = "ladderHigh";
    return n;
}();

inline constexpr Names<3> kFilterRoutingNames = [] {
    Names<3> n{};
    n[kFilterRoutingSingle] = "single";
    n[kFilterRoutingSerial] = "serial";
    n[kFilterRoutingParallel] = "parallel";
    return n;
}();

// Modes 5..15 are filter types 1..11 of both of the shaper's filters; types
// 8..11 render as types 0..3 with the ladder's coefficients.
inline constexpr Names<16> kShaperModeNames = [] {
    Names<16> n{};
    n[kShaperOff] = "off";
    n[kShaperSoftClip] = "softClip";
    n[kShaperHardClip] = "hardClip";
    n[kShaperCrush] = "crush";
    n[kShaperHold] = "hold";
    constexpr int32_t kFilterTypeOffset = int32_t(kShaperFilterFirst) - int32_t(kFilterSvfLow);
    for (int32_t type = kFilterSvfLow; type <= kFilterLadderHigh; ++type)
        n[type + kFilterTypeOffset] = kFilterTypeNames[type];
    n[kFilterLadderHigh + kFilterTypeOffset + 1] = "filterType8";
    n[kFilterLadderHigh + kFilterTypeOffset + 2] = "filterType9";
    n[kFilterLadderHigh + kFilterTypeOffset + 3] = "filterType10";
    n[kFilterLadderHigh + kFilterTypeOffset + 4] = "filterType11";
    return n;
}();

inline constexpr Names<5> kLfoShapeNames = [] {
    Names<5> n{};
    n[kLfoSaw] = "saw";
    n[kLfoTriangle] = "triangle";
    n[kLfoSquare] = "square";
    n[kLfoSine] = "sine";
    n[kLfoSampleAndHold] = "sampleAndHold";
    return n;
}();

inline constexpr Names<2> kOnOffNames = {"off", "on"};

inline constexpr Names<3> kLfoPolarityNames = [] {
    Names<3> n{};
    n[kLfoPositive] = "positive";
    n[kLfoNegative] = "negative";
    n[kLfoBipolar] = "bipolar";
    return n;
}();

inline constexpr Names<3> kRetriggerNames = [] {
    Names<3> n{};
    n[kRetriggerNone] = "none";
    n[kRetriggerPhase] = "phase";
    n[kRetriggerFull] = "full";
    return n;
}();

inline constexpr Names<2> kDelayFirstNames = {"shaperFirst", "delayFirst"};

inline constexpr Names<3> kDetectorNames = {"off", "peak", "rms"};

inline constexpr Names<2> kPerChannelNames = {"linked", "perSide"};

inline constexpr Names<kSourceKeyTrack + 1> kSourceNames = [] {
    Names<kSourceKeyTrack + 1> n{};
    n[kSourceVelocity] = "velocity";
    constexpr const char* kControllers[] = {"controller1", "controller2", "controller3", "controller4",
                                            "controller5", "controller6", "controller7"};
    for (int32_t c = kSourceController1; c <= kSourceController7; ++c)
        n[c] = kControllers[c - kSourceController1];
    n[kSourceEnv1] = "env1";
    n[kSourceEnv2] = "env2";
    n[kSourceLfo1] = "lfo1";
    n[kSourceLfo2] = "lfo2";
    n[kSourceKeyTrack] = "keyTrack";
    return n;
}();

template <size_t N>
constexpr ParamModes of(const Names<N>& names, int32_t (*modeOf)(float)) {
    return ParamModes{names.data(), int32_t(N), modeOf};
}

}  // namespace modes

inline constexpr ParamModes kWaveformModes = modes::of(modes::kWaveformNames, show::waveformMode);
inline constexpr ParamModes kOscFlagsModes = modes::of(modes::kOscFlagsNames, show::oscFlagsMode);
inline constexpr ParamModes kFilterTypeModes = modes::of(modes::kFilterTypeNames, show::filterTypeMode);
inline constexpr ParamModes kFilterRoutingModes =
    modes::of(modes::kFilterRoutingNames, show::filterRoutingMode);
inline constexpr ParamModes kShaperModes = modes::of(modes::kShaperModeNames, show::shaperModeMode);
inline constexpr ParamModes kLfoShapeModes = modes::of(modes::kLfoShapeNames, show::lfoShapeMode);
inline constexpr ParamModes kOnOffModes = modes::of(modes::kOnOffNames, show::onOffMode);
inline constexpr ParamModes kLfoPolarityModes = modes::of(modes::kLfoPolarityNames, show::lfoPolarityMode);
inline constexpr ParamModes kRetriggerModes = modes::of(modes::kRetriggerNames, show::retriggerMode);
inline constexpr ParamModes kDelayFirstModes = modes::of(modes::kDelayFirstNames, show::delayFirstMode);
inline constexpr ParamModes kDetectorModes = modes::of(modes::kDetectorNames, show::detectorMode);
inline constexpr ParamModes kPerChannelModes = modes::of(modes::kPerChannelNames, show::perChannelMode);
inline constexpr ParamModes kSourceModes = modes::of(modes::kSourceNames, show::sourceMode);

constexpr ParamField paramField(const char* name, uint8_t defaultValue, uint8_t minValue, uint8_t maxValue,
                                DisplayUnit display, double (*toDisplay)(float), const ParamModes* modes,
                                const char* meaning) {
    return ParamField{name, defaultValue, minValue, maxValue, display, toDisplay, modes, meaning};
}

// ---------------------------------------------------------------------------
// Each unit's fields, at the unit's own indices.

namespace fields {

template <size_t N>
using List = std::array<ParamField, N>;

using enum DisplayUnit;

inline constexpr List<kOscillatorParamCount> kOscillator = [] {
    List<kOscillatorParamCount> f{};
    f[kOscWaveform] = paramField("waveform", 0, 0, 7, mode, nullptr, &kWaveformModes,
                                 "0 off, 1 triSaw, 2 pulse, 3 sine, 4 noise, 5 phaseMod, 6 aux1In, 7 aux2In; "
                                 "only the low three bits count");
    f[kOscFlags] = paramField("oscFlags", 0, 0, 1, mode, nullptr, &kOscFlagsModes,
                              "bit 0: ring modulation (multiply into the buffer)");
    f[kOscCoarse] =
        paramField("coarse", 64, 0, 127, semitones, show::coarse, nullptr, "semitones, 64 = none");
    f[kOscFine] =
        paramField("fine", 64, 0, 127, cents, show::fine, nullptr, "1/128 semitone steps, 64 = none");
    f[kOscShape] =
        paramField("shape", 64, 0, 127, percent, show::shape, nullptr,
                   "triSaw: breakpoint, 0 falling saw .. 64 triangle .. 128 rising saw; pulse: width; "
                   "noise: damping, 128 an undamped resonance");
    f[kOscLevel] =
        paramField("oscLevel", 0, 0, 127, decibels, show::oscLevel, nullptr, "output gain, value / 128");
    return f;
}();

inline constexpr List<kFilterParamCount> kFilter = [] {
    List<kFilterParamCount> f{};
    f[kFilterType] =
        paramField("filterType", 0, 0, 7, mode, nullptr, &kFilterTypeModes,
                   "0 off, 1..5 state-variable low, band, high, notch, peak, 6 and 7 ladder low and high; "
                   "8..13 render as 0..5 with the ladder's coefficients");
    f[kFilterCutoff] = paramField("cutoff", 96, 0, 127, hertz, show::cutoff, nullptr,
                                  "2^(10 (value / 128 - 1)) of the top; shown for the state-variable types, "
                                  "a ladder's corner lies a little lower");
    f[kFilterResonance] = paramField("resonance", 0, 0, 127, percent, show::ratio, nullptr,
                                     "value / 128; 128 does not decay by itself");
    return f;
}();

inline constexpr List<kShaperParamCount> kShaper = [] {
    List<kShaperParamCount> f{};
    f[kShaperMode] =
        paramField("shaperMode", 0, 0, 15, mode, nullptr, &kShaperModes,
                   "0 off, 1 soft clip, 2 hard clip, 3 bit crush, 4 sample and hold, 5..15 filter types "
                   "1..11; only the low four bits count");
    f[kShaperDrive] = paramField("shaperDrive", 32, 0, 127, decibels, show::drive, nullptr,
                                 "input gain 2^((value - 32) / 16)");
    f[kShaperParamA] = paramField("shaperParamA", 64, 0, 127, plain, nullptr, nullptr,
                                  "clips: output level; bit crush: quantisation step; sample and hold: rate; "
                                  "filters: cutoff");
    f[kShaperParamB] = paramField("shaperParamB", 64, 0, 127, plain, nullptr, nullptr,
                                  "clips: bias, 64 none; bit crush: the bits flipped; filters: resonance");
    return f;
}();

inline constexpr List<kEnvelopeParamCount> kEnvelope = [] {
    List<kEnvelopeParamCount> f{};
    f[kEnvAttack] = paramField("envAttack", 0, 0, 127, milliseconds, show::attackTime, nullptr,
                               "time to full level: a step of 2^(7 - 0.09375 value) per tick");
    f[kEnvDecay] =
        paramField("envDecay", 64, 0, 127, milliseconds, show::fallTime, nullptr,
                   "time to fall by 60 dB towards the sustain level: a factor 1 - 2^(-11 value / 128) "
                   "per tick");
    f[kEnvSustain] = paramField("envSustain", 96, 0, 127, decibels, show::sustainLevel, nullptr,
                                "sustain level, 0..128 of full level");
    f[kEnvSustainRate] = paramField("envSustainRate", 64, 0, 127, decibelsPerSecond, show::sustainRate,
                                    nullptr, "drift while sustaining: 64 holds, below decays, above grows");
    f[kEnvRelease] = paramField("envRelease", 64, 0, 127, milliseconds, show::fallTime, nullptr,
                                "time to fall by 60 dB after the note off");
    f[kEnvGain] = paramField("envGain", 0, 0, 127, decibels, show::envGain, nullptr,
                             "output scale, value / 128 (env1: the voice's loudness)");
    return f;
}();

inline constexpr List<kLfoParamCount> kLfo = [] {
    List<kLfoParamCount> f{};
    f[kLfoShape] = paramField("lfoShape", 0, 0, 4, mode, nullptr, &kLfoShapeModes,
                              "0 saw, 1 triangle, 2 square, 3 sine, 4 sample and hold; 5..7 are saws");
    f[kLfoKeySync] = paramField("lfoKeySync", 0, 0, 1, mode, nullptr, &kOnOffModes,
                                "1: restart at the start phase at every note-on");
    f[kLfoOneShot] = paramField("lfoOneShot", 0, 0, 1, mode, nullptr, &kOnOffModes,
                                "1: stop at the end of the first cycle");
    f[kLfoRate] = paramField("lfoRate", 64, 0, 127, hertz, show::lfoFrequency, nullptr,
                             "a phase step of 2^(20 + 10 value / 128) per tick");
    f[kLfoStartPhase] = paramField("lfoStartPhase", 0, 0, 127, degrees, show::startPhase, nullptr,
                                   "phase at key sync, value / 128 of a cycle");
    f[kLfoPolarity] =
        paramField("lfoPolarity", 0, 0, 2, mode, nullptr, &kLfoPolarityModes,
                   "0 positive 0..amount, 1 negative -amount..0, 2 bipolar -amount/2..amount/2");
    f[kLfoAmount] = paramField("lfoAmount", 0, 0, 127, plain, nullptr, nullptr,
                               "output scale, in steps of the parameters it modulates");
    return f;
}();

// The delay's times count in steps of its memory: 8 samples on a channel, 248
// on the master.
constexpr List<kModDelayParamCount> modDelay(double (*time)(float)) {
    List<kModDelayParamCount> f{};
    f[kDelayMix] = paramField("mix", 64, 0, 127, percent, show::delayGain, nullptr,
                              "wet gain (value - 64) / 64: 64 off, 128 fully wet, 0 fully wet and inverted");
    f[kDelayFeedback] = paramField("feedback", 0, 0, 127, percent, show::delayGain, nullptr,
                                   "feedback gain (value - 64) / 64; below 64 inverted");
    f[kDelayTimeLeft] = paramField("timeLeft", 32, 0, 127, milliseconds, time, nullptr,
                                   "left base delay (the left line reads one sample sooner)");
    f[kDelayTimeRight] = paramField("timeRight", 32, 0, 127, milliseconds, time, nullptr, "right base delay");
    f[kDelayModRate] = paramField("modRate", 0, 0, 127, hertz, show::delayModRate, nullptr,
                                  "rate of the triangle sweeping the read positions");
    f[kDelayModDepth] =
        paramField("modDepth", 0, 0, 127, milliseconds, show::delayModDepth, nullptr, "depth of the sweep");
    f[kDelayModPhase] =
        paramField("modPhase", 0, 0, 127, degrees, show::delayModPhase, nullptr,
                   "the right sweep's phase against the left one, (value - 64) / 128 of a cycle");
    return f;
}

inline constexpr List<kModDelayParamCount> kChannelDelay = modDelay(show::channelDelayTime);
inline constexpr List<kModDelayParamCount> kMasterDelay = modDelay(show::masterDelayTime);

inline constexpr List<kCompressorParamCount> kCompressor = [] {
    List<kCompressorParamCount> f{};
    f[kCompDetector] =
        paramField("detector", 0, 0, 2, mode, nullptr, &kDetectorModes, "0 off, 1 peak, 2 RMS");
    f[kCompPerChannel] = paramField("perChannel", 0, 0, 1, mode, nullptr, &kPerChannelModes,
                                    "0 both sides linked, 1 each side on its own");
    f[kCompAutoMakeup] = paramField("autoMakeup", 0, 0, 1, mode, nullptr, &kOnOffModes,
                                    "1: lift the threshold level to full scale");
    f[kCompLookahead] = paramField("lookahead", 0, 0, 127, milliseconds, show::lookahead, nullptr,
                                   "milliseconds at 44100 Hz, whatever the sample rate");
    f[kCompThreshold] = paramField("threshold", 64, 0, 127, decibels, show::threshold, nullptr,
                                   "8 x 2^(10 (value / 128 - 1)); 64 is 0.25");
    f[kCompRatio] = paramField("ratio", 64, 0, 127, percent, show::ratio, nullptr,
                               "value / 128: how far the gain holds a level above the threshold down to it");
    f[kCompAttack] = paramField("attack", 20, 0, 127, milliseconds, show::attackConstant, nullptr,
                                "time constant of the gain's fall, 2^(-12 value / 128) per sample");
    f[kCompRelease] = paramField("release", 64, 0, 127, milliseconds, show::releaseConstant, nullptr,
                                 "time constant of the gain's rise, 2^(-16 value / 128) per sample");
    f[kCompOutputGain] = paramField("outputGain", 64, 0, 127, decibels, show::outputScale, nullptr,
                                    "2^((value - 64) / 16); 64 unity");
    return f;
}();

inline constexpr List<kReverbParamCount> kReverb = [] {
    List<kReverbParamCount> f{};
    f[kReverbTime] = paramField("reverbTime", 64, 0, 127, milliseconds, show::reverbTime, nullptr,
                                "decay: the time the first comb takes to fall by 60 dB");
    f[kReverbTone] = paramField("reverbTone", 96, 0, 127, hertz, show::reverbTone, nullptr,
                                "corner of the damping inside the combs; 128 none");
    f[kReverbLowCut] = paramField("reverbLowCut", 32, 0, 127, hertz, show::reverbLowCut, nullptr,
                                  "corner of the output high-pass, (value / 128)^4; 0 none");
    f[kReverbLevel] = paramField("reverbLevel", 0, 0, 127, decibels, show::reverbLevel, nullptr,
                                 "input level, value / 128; 0 off");
    return f;
}();

inline constexpr List<kMasterToneParamCount> kMasterTone = [] {
    List<kMasterToneParamCount> f{};
    f[kToneHighPass] = paramField("highPass", 0, 0, 127, hertz, show::toneHighPass, nullptr,
                                  "corner of the high-pass, k1 = ((value + 1) / 128)^2");
    f[kToneLowPass] = paramField("lowPass", 127, 0, 127, hertz, show::toneLowPass, nullptr,
                                 "corner of the low-pass, k2 = ((value + 1) / 128)^2; 127 bypasses it");
    return f;
}();

inline constexpr List<kRoutingSize> kRouting = [] {
    List<kRoutingSize> f{};
    f[kRoutingSource] = paramField("source", 0, 0, kSourceKeyTrack, mode, nullptr, &kSourceModes,
                                   "0 velocity, 1..7 controllers 1..7, 8 env1, 9 env2, 10 lfo1, 11 lfo2, "
                                   "12 and above keyTrack ((note - 48) x 2)");
    f[kRoutingAmount] = paramField("amount", 64, 0, 127, percent, show::routingAmount, nullptr,
                                   "the source's scale, (amount - 64) / 64; 64 none");
    f[kRoutingDestination] = paramField("destination", 0, 0, 127, destination, nullptr, nullptr,
                                        "a voice parameter, then a channel parameter; beyond them nothing");
    return f;
}();

}  // namespace fields

// ---------------------------------------------------------------------------
// The tables.

namespace table {

struct Default {
    int32_t field;
    uint8_t value;
};

template <size_t N>
struct Builder {
    ParamGroup group;
    std::array<ParamInfo, N> entries{};

    constexpr void add(int32_t index, const char* unit, const ParamField& f) {
        entries[size_t(index)] =
            ParamInfo{group,      index,     unit,        f.name,  f.defaultValue, f.minValue,
                      f.maxValue, f.display, f.toDisplay, f.modes, f.meaning};
    }

    // The unit's fields from `first` on, with the instance's own defaults.
    template <size_t M>
    constexpr void addUnit(int32_t first, const char* unit, const std::array<ParamField, M>& fields,
                           std::initializer_list<Default> defaults = {}) {
        for (size_t i = 0; i < M; ++i) add(first + int32_t(i), unit, fields[i]);
        for (const Default& d : defaults) entries[size_t(first + d.field)].defaultValue = d.value;
    }
};

// True when every index of the group has its entry.
template <size_t N>
constexpr bool complete(const std::array<ParamInfo, N>& entries, ParamGroup group) {
    for (size_t i = 0; i < N; ++i) {
        const ParamInfo& p = entries[i];
        if (p.group != group || p.index != int32_t(i)) return false;
        if (p.defaultValue < p.minValue || p.defaultValue > p.maxValue) return false;
        if (p.display == DisplayUnit::mode && p.maxValue >= p.modes->count) return false;
    }
    return true;
}

using enum DisplayUnit;

}  // namespace table

inline constexpr std::array<ParamInfo, kVoiceParamCount> kVoiceParamTable = [] {
    using namespace table;
    Builder<kVoiceParamCount> b{ParamGroup::voice};
    b.add(kVoicePan, "",
          paramField("pan", 64, 0, 127, percent, show::pan, nullptr,
                     "0 full left, 64 centre, 127 full right (equal power; a routing can push it to "
                     "128, the right side alone); shown -100% left .. +100% right"));
    b.add(kVoiceTranspose, "",
          paramField("transpose", kSongTranspose, 0, 127, semitones, show::transpose, nullptr,
                     "semitones, 64 = none; the default, +12, sounds MIDI note 69 at 440 Hz (at 64 it "
                     "sounds at 220 Hz, note 60 at 130.81 Hz)"));
    b.addUnit(kVoiceOsc1, "osc1", fields::kOscillator,
              {{kOscWaveform, kWaveTriSaw}, {kOscShape, 0}, {kOscLevel, 64}});
    b.addUnit(kVoiceOsc2, "osc2", fields::kOscillator);
    b.addUnit(kVoiceOsc3, "osc3", fields::kOscillator);
    b.addUnit(kVoiceFilter1, "filter1", fields::kFilter);
    b.addUnit(kVoiceFilter2, "filter2", fields::kFilter);
    b.add(kVoiceFilterRouting, "",
          paramField("filterRouting", 0, 0, 2, mode, nullptr, &kFilterRoutingModes,
                     "0 single (filter1 only), 2 parallel, any other value serial"));
    b.add(kVoiceFilterBalance, "",
          paramField("filterBalance", 64, 0, 127, percent, show::balance, nullptr,
                     "parallel mix, 64 = both full; below fades filter2, above filter1"));
    b.addUnit(kVoiceShaper, "shaper", fields::kShaper);
    b.addUnit(kVoiceEnv1, "env1", fields::kEnvelope, {{kEnvGain, 100}});
    b.addUnit(kVoiceEnv2, "env2", fields::kEnvelope);
    b.addUnit(kVoiceLfo1, "lfo1", fields::kLfo);
    b.addUnit(kVoiceLfo2, "lfo2", fields::kLfo);
    b.add(kVoiceRetrigger, "",
          paramField("retrigger", 0, 0, 2, mode, nullptr, &kRetriggerModes,
                     "0 none, 1 reset the oscillator phases, 2 full reset"));
    return b.entries;
}();

inline constexpr std::array<ParamInfo, kChannelParamCount> kChannelParamTable = [] {
    using namespace table;
    Builder<kChannelParamCount> b{ParamGroup::channel};
    b.add(kChannelDryLevel, "",
          paramField("dryLevel", 100, 0, 127, decibels, show::sendGain, nullptr,
                     "gain into the master bus, value / 128 x 0.6"));
    b.add(kChannelAux1Return, "",
          paramField("aux1Return", 0, 0, 127, decibels, show::returnGain, nullptr,
                     "gain of aux bus 1 added before the chain, value / 128"));
    b.add(kChannelAux2Return, "",
          paramField("aux2Return", 0, 0, 127, decibels, show::returnGain, nullptr,
                     "gain of aux bus 2 added before the chain, value / 128"));
    b.add(kChannelAux1Send, "",
          paramField("aux1Send", 0, 0, 127, decibels, show::sendGain, nullptr,
                     "send to aux bus 1, value / 128 x 0.6"));
    b.add(kChannelAux2Send, "",
          paramField("aux2Send", 0, 0, 127, decibels, show::sendGain, nullptr,
                     "send to aux bus 2, value / 128 x 0.6"));
    b.add(kChannelReverbSend, "",
          paramField("reverbSend", 0, 0, 127, decibels, show::sendGain, nullptr,
                     "send to the reverb, value / 128 x 0.6, then times the dry gain"));
    b.add(kChannelDelaySend, "",
          paramField("delaySend", 0, 0, 127, decibels, show::sendGain, nullptr,
                     "send to the master delay, value / 128 x 0.6, then times the dry gain"));
    b.add(kChannelDelayFirst, "",
          paramField("delayFirst", 0, 0, 1, mode, nullptr, &kDelayFirstModes,
                     "0: shaper before the delay; otherwise the delay first"));
    b.add(kChannelBassBoost, "",
          paramField("bassBoost", 0, 0, 127, decibels, show::bassBoost, nullptr,
                     "gain of the 150 Hz low shelf below its corner, 2^(value / 64); 0 off"));
    b.addUnit(kChannelShaper, "shaper", fields::kShaper);
    b.addUnit(kChannelModDelay, "delay", fields::kChannelDelay);
    b.addUnit(kChannelCompressor, "compressor", fields::kCompressor);
    return b.entries;
}();

inline constexpr std::array<ParamInfo, kInstrumentFieldCount> kInstrumentFieldTable = [] {
    using namespace table;
    Builder<kInstrumentFieldCount> b{ParamGroup::instrument};
    b.add(kFieldVoiceLimit, "",
          paramField("voiceLimit", 4, 0, 64, plain, nullptr, nullptr,
                     "the most voices one channel may hold with this instrument"));
    b.add(
        kFieldRoutingCount, "",
        paramField("routingCount", 0, 0, 255, plain, nullptr, nullptr, "the number of routings that follow"));
    return b.entries;
}();

inline constexpr std::array<ParamInfo, kRoutingSize> kRoutingFieldTable = [] {
    using namespace table;
    Builder<kRoutingSize> b{ParamGroup::routing};
    b.addUnit(0, "", fields::kRouting);
    return b.entries;
}();

inline constexpr std::array<ParamInfo, kGlobalValueCount> kGlobalParamTable = [] {
    using namespace table;
    Builder<kGlobalValueCount> b{ParamGroup::globals};
    b.addUnit(kGlobalReverb, "reverb", fields::kReverb);
    b.addUnit(kGlobalMasterDelay, "delay", fields::kMasterDelay,
              {{kDelayTimeLeft, 64}, {kDelayTimeRight, 64}});
    b.addUnit(kGlobalMasterTone, "masterTone", fields::kMasterTone);
    b.addUnit(kGlobalCompressor, "compressor", fields::kCompressor);
    return b.entries;
}();

static_assert(table::complete(kVoiceParamTable, ParamGroup::voice));
static_assert(table::complete(kChannelParamTable, ParamGroup::channel));
static_assert(table::complete(kInstrumentFieldTable, ParamGroup::instrument));
static_assert(table::complete(kRoutingFieldTable, ParamGroup::routing));
static_assert(table::complete(kGlobalParamTable, ParamGroup::globals));

// ---------------------------------------------------------------------------
// Lookups and display (param_table.cpp).

std::span<const ParamInfo> paramTable(ParamGroup group);

// "voice", "channel", "instrument", "routing", "globals".
const char* paramGroupName(ParamGroup group);

// The entry whose path (unit.name, or name alone) is path, or null.
const ParamInfo* findParam(ParamGroup group, std::string_view path);

// Writes the entry's path into out (size bytes, always terminated); returns
// its length.
size_t paramPath(const ParamInfo& param, char* out, size_t size);

// The voice or channel parameter a routing destination acts on, or null for
// a destination beyond them.
const ParamInfo* routingDestination(uint8_t destination);

// Writes value in the parameter's musical units ("23.2 ms", "-6.0 dB",
// "triSaw", "voice.filter1.cutoff") into out; returns its length.
size_t formatParamValue(const ParamInfo& param, float value, char* out, size_t size);

}  // namespace zorvi
