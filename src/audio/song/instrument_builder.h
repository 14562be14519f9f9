// Instruments and GlobalParams blocks for tests, benchmarks and song
// generators. A record starts from the parameter table's defaults (what a
// song file gets for whatever it leaves out, but for transpose) or from zeros, and is changed by
// name, unit by unit, so that each case says what it sets:
//
//   InstrumentRecord lead = defaultInstrument();
//   setOscillatorBytes(lead.voiceParams, kVoiceOsc2, {.waveform = kWavePulse, .shape = 30, .oscLevel = 40});
//   setFilterBytes(lead.voiceParams, kVoiceFilter1, {.filterType = kFilterSvfLow, .cutoff = 70});
//   lead.voiceParams[kVoiceRetrigger] = kRetriggerFull;
//   lead.routings = {{kSourceLfo1, 90, kVoiceFilter1 + kFilterCutoff}};
//
// Each setter writes the fields it is given, at `first` plus the unit's own
// field index, and leaves the others as they are. For tools and tests only:
// it allocates.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/song/song_writer.h"
#include "audio/synth/param_table.h"

namespace zorvi {

using ParamByte = std::optional<uint8_t>;

struct OscillatorBytes {
    ParamByte waveform{};
    ParamByte oscFlags{};
    ParamByte coarse{};
    ParamByte fine{};
    ParamByte shape{};
    ParamByte oscLevel{};
};
struct FilterBytes {
    ParamByte filterType{};
    ParamByte cutoff{};
    ParamByte resonance{};
};
struct ShaperBytes {
    ParamByte mode{};
    ParamByte drive{};
    ParamByte paramA{};
    ParamByte paramB{};
};
struct EnvelopeBytes {
    ParamByte attack{};
    ParamByte decay{};
    ParamByte sustain{};
    ParamByte sustainRate{};
    ParamByte release{};
    ParamByte gain{};
};
struct LfoBytes {
    ParamByte shape{};
    ParamByte keySync{};
    ParamByte oneShot{};
    ParamByte rate{};
    ParamByte startPhase{};
    ParamByte polarity{};
    ParamByte amount{};
};
struct ModDelayBytes {
    ParamByte mix{};
    ParamByte feedback{};
    ParamByte timeLeft{};
    ParamByte timeRight{};
    ParamByte modRate{};
    ParamByte modDepth{};
    ParamByte modPhase{};
};
struct CompressorBytes {
    ParamByte detector{};
    ParamByte perChannel{};
    ParamByte autoMakeup{};
    ParamByte lookahead{};
    ParamByte threshold{};
    ParamByte ratio{};
    ParamByte attack{};
    ParamByte release{};
    ParamByte outputGain{};
};
struct ReverbBytes {
    ParamByte time{};
    ParamByte tone{};
    ParamByte lowCut{};
    ParamByte level{};
};
struct MasterToneBytes {
    ParamByte highPass{};
    ParamByte lowPass{};
};

// block: an instrument's voiceParams or channelParams, or a GlobalParams
// block; first: where the unit's values begin in it (kVoiceOsc2,
// kChannelShaper, kGlobalCompressor, ...).
void setOscillatorBytes(std::span<uint8_t> block, int32_t first, const OscillatorBytes& bytes);
void setFilterBytes(std::span<uint8_t> block, int32_t first, const FilterBytes& bytes);
void setShaperBytes(std::span<uint8_t> block, int32_t first, const ShaperBytes& bytes);
void setEnvelopeBytes(std::span<uint8_t> block, int32_t first, const EnvelopeBytes& bytes);
void setLfoBytes(std::span<uint8_t> block, int32_t first, const LfoBytes& bytes);
void setModDelayBytes(std::span<uint8_t> block, int32_t first, const ModDelayBytes& bytes);
void setCompressorBytes(std::span<uint8_t> block, int32_t first, const CompressorBytes& bytes);
void setReverbBytes(std::span<uint8_t> block, int32_t first, const ReverbBytes& bytes);
void setMasterToneBytes(std::span<uint8_t> block, int32_t first, const MasterToneBytes& bytes);

// Every byte at the parameter table's default, the voice limit too, except
// transpose, which stays at kNoTranspose: tests, benchmarks and generators
// count their notes at the engine's own pitch (note 60 at 130.81 Hz), while a
// song file that leaves transpose out gets the table's kSongTranspose.
InstrumentRecord defaultInstrument();

// Every parameter byte 0; the given voice limit, no routings.
InstrumentRecord blankInstrument(uint8_t voiceLimit);

// kGlobalValueCount bytes at the parameter table's defaults.
std::vector<uint8_t> defaultGlobals();

// A working GlobalParams block, the first song's: a moderate reverb and
// delay, the tone control nearly open, the master compressor off, and a 23rd
// byte (the synth reads the first kGlobalValueCount).
std::vector<uint8_t> workingGlobals();

// A routing from source onto a channel parameter (kChannelDryLevel, ...).
inline ModRouting channelRouting(uint8_t source, uint8_t amount, int32_t channelParam) {
    return ModRouting{source, amount, uint8_t(kFirstChannelDestination + channelParam)};
}

}  // namespace zorvi
