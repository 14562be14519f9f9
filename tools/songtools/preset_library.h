// The instrument library: the preset files of presets/, built into the tools
// (preset_texts.cpp is generated from them), each an instrument in the form
// of instrument_file.h, named by its path without ".toml" ("bass/acid").
// The folder is its family unless the file says otherwise; the family tells
// what a preset must sound like and what phrase previews it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "instrument_file.h"
#include "song_decode.h"

namespace zorvi {

// Generated from presets/.
struct PresetText {
    const char* name;
    const char* text;
};
extern const PresetText kPresetTexts[];
extern const size_t kPresetTextCount;

// Every preset's name, in order.
std::vector<std::string> presetNames();

// A library preset by name, with the presets it builds on. Errors name the
// preset and the place.
bool loadPreset(const std::string& name, InstrumentSource& out, std::vector<std::string>& warnings,
                std::string& error);

// What a song file's `preset` key finds: a library preset, or a file when
// the name ends in ".toml" (relative to `folder`, the song file's).
PresetLookup presetLookup(const std::filesystem::path& folder);

// The name of the library preset with exactly these bytes, or "".
std::string presetMatching(const InstrumentRecord& instrument);

// Names every instrument of the song whose bytes are a library preset's
// after that preset, where it has no name yet.
void nameLibraryPresets(DecodedSong& song);

// The family of a preset: its `family` key, or the first part of its name.
std::string presetFamily(const std::string& name, const InstrumentSource& preset);

}  // namespace zorvi
