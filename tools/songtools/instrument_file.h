// One instrument as TOML: the keys of a song file's [[instrument]] table and
// of a preset file of the instrument library (presets/), read into an
// InstrumentRecord and written back.
//
//   name = "acid"                  # shown in messages, kept by export
//   preset = "bass/acid"           # start from a library preset (or a file:
//                                  # "sounds/mine.toml", relative to the song)
//   voiceLimit = 1
//   [voice]                        # [instrument.voice] in a song file
//   osc1.waveform = "pulse"        # a mode by name, or its number
//   filter1.cutoff = 70
//   [channel]
//   dryLevel = 100
//   [[routing]]
//   source = "env2"                # a source by name, or a byte 0..255
//   amount = 20                    # -64 .. +63
//   destination = "voice.filter1.cutoff"   # voice.<name>, channel.<name>, or a byte
//
// Values left out come from the preset, or else from the parameter table's
// defaults (audio/synth/param_table.h). A routing with the source and the
// destination of one of the preset's replaces it; the others are added after
// the preset's. Preset files may name a preset themselves, and add:
//
//   description = "..."            # one line for `zorvi-song preview --list`
//   family = "bass"                # what it must sound like; else its folder
//   note = 36                      # the pitch a drum is made for
//   preview = [38, 70, 38, 72]     # the notes its preview plays, one per beat
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "audio/song/song_writer.h"
#include "audio/synth/param_table.h"

namespace zorvi {

// "file:line:column".
std::string tomlPlace(const std::string& file, const toml::source_region& region);

// An instrument as read, with what it says about itself.
struct InstrumentSource {
    InstrumentRecord record;
    std::string name;    // "" when none is given
    std::string preset;  // the preset it starts from, "" when none
    bool transposeGiven = false;
    // Preset files only.
    std::string description;
    std::string family;
    std::optional<uint8_t> note;
    std::vector<uint8_t> previewNotes;
};

enum class InstrumentKeys : uint8_t {
    song,    // an [[instrument]] table: program, and the voice / channel / routing sub-tables
    preset,  // a preset file: description, family and note
};

// Finds the instrument a `preset` key names (the library's, or a file
// relative to the song), or says why it cannot. `from` is the place of the
// key, for messages.
using PresetLookup =
    std::function<bool(const std::string& preset, const std::string& from, InstrumentSource& out,
                       std::vector<std::string>& warnings, std::string& error)>;

// Reads one instrument table. Warnings (a silent voice limit, one beyond
// the 64 voices) name the place. On failure returns false with a message
// naming the place. `what` names the instrument in warnings ("program 3").
bool readInstrumentTable(const toml::table& table, const std::string& file, InstrumentKeys keys,
                         const std::string& what, const PresetLookup& lookup, InstrumentSource& out,
                         std::vector<std::string>& warnings, std::string& error);

// Reads a parameter value: a byte 0..127, or a mode name where the
// parameter has named modes.
bool readParamValue(const ParamInfo& param, const toml::node& node, const std::string& path,
                    const std::string& file, const toml::source_region& region, uint8_t& value,
                    std::string& error);

// The value as a song file writes it: a quoted mode name where the value is
// the one that names it, else the number.
std::string paramValueText(const ParamInfo& param, uint8_t value);

// Writes an instrument's keys and tables (every value), with `prefix` before
// the table names ("instrument." in a song file, "" in a preset file).
std::string writeInstrumentTables(const InstrumentRecord& instrument, const std::string& prefix);

// A TOML basic string.
std::string tomlQuoted(const std::string& text);

}  // namespace zorvi
