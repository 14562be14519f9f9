/*
 * Finds instrument presets by name and reads them together with the presets they build on. lookUp
 * fetches the text, from the built-in table or a file, and readPresetText parses it, handing the
 * instrument reader a lookup that leads back into lookUp. The chain of names they share holds the
 * presets being read at that moment, which stops loops and endless nesting. In the other
 * direction, encoded bytes are compared with the library's to give a decoded instrument its preset
 * name.
 */
#include "preset_library.h"

#include <algorithm>

#include "file_io.h"
#include "song_text.h"

namespace zorvi {
namespace {

// A chain of presets deeper than this is a mistake (or a loop).
constexpr size_t kMaxPresetDepth = 8;

const PresetText* findText(const std::string& name) {
    for (size_t i = 0; i < kPresetTextCount; ++i) {
        if (name == kPresetTexts[i].name) return &kPresetTexts[i];
    }
    return nullptr;
}

// A name without '/' counts as both family and last part: "bass" brings up the whole bass family,
// and "acid" finds "bass/acid".
std::string closestNames(const std::string& name) {
    // Presets of the same family, or with the same last part.
    const std::string family = name.substr(0, name.find('/'));
    const std::string last = name.substr(name.rfind('/') + 1);
    std::string found;
    for (size_t i = 0; i < kPresetTextCount; ++i) {
        const std::string candidate = kPresetTexts[i].name;
        const std::string cFamily = candidate.substr(0, candidate.find('/'));
        const std::string cLast = candidate.substr(candidate.rfind('/') + 1);
        if (cFamily == family || cLast == last) found += (found.empty() ? "" : ", ") + candidate;
    }
    return found;
}

// Declared ahead because lookUp and readPresetText call each other.
bool readPresetText(const std::string& text, const std::string& source, std::vector<std::string>& chain,
                    const std::filesystem::path& folder, InstrumentSource& out,
                    std::vector<std::string>& warnings, std::string& error);

bool lookUp(const std::string& name, const std::string& from, std::vector<std::string>& chain,
            const std::filesystem::path& folder, InstrumentSource& out, std::vector<std::string>& warnings,
            std::string& error) {
    // Names are compared as written. A loop through files that spell one path in different ways is
    // ended by the depth limit below.
    if (std::find(chain.begin(), chain.end(), name) != chain.end()) {
        error = from + ": preset '" + name + "' builds on itself";
        return false;
    }
    // The chain holds the presets already open, so a ninth one inside the other eight is refused.
    if (chain.size() >= kMaxPresetDepth) {
        error = from + ": presets build on each other more than " + std::to_string(kMaxPresetDepth) + " deep";
        return false;
    }
    // The size test keeps a bare ".toml" from counting as a file name.
    const bool isFile = name.size() > 5 && name.compare(name.size() - 5, 5, ".toml") == 0;
    std::string text;
    std::string source;
    std::filesystem::path nextFolder = folder;
    if (isFile) {
        // Tested before the path is looked at, so without a folder even an absolute file name is
        // refused. loadPreset passes no folder and therefore reads library presets only.
        if (folder.empty()) {
            error = from + ": preset files are read relative to a song file; '" + name + "' has none";
            return false;
        }
        const std::filesystem::path path =
            std::filesystem::path(name).is_absolute() ? std::filesystem::path(name) : folder / name;
        std::vector<uint8_t> bytes;
        std::string readError;
        if (!readWholeFile(path.string(), bytes, readError)) {
            error = from + ": " + readError;
            return false;
        }
        text.assign(bytes.begin(), bytes.end());
        source = path.string();
        // Names inside a file are relative to that file. From "songs", "inst/lead.toml" reads
        // songs/inst/lead.toml, and a "base.toml" named there is songs/inst/base.toml. A library
        // preset leaves the folder as it was.
        nextFolder = path.parent_path();
    } else {
        const PresetText* found = findText(name);
        if (found == nullptr) {
            const std::string near = closestNames(name);
            error = from + ": no preset '" + name + "' in the library" +
                    (near.empty() ? "" : " (perhaps " + near + ")") +
                    "; zorvi-song preview --list lists them";
            return false;
        }
        text = found->text;
        source = "presets/" + name + ".toml";
    }
    // The name stays on the chain just while its text is read, and comes off on failure too. One
    // preset may thus be used twice side by side, but not inside itself.
    chain.push_back(name);
    const bool ok = readPresetText(text, source, chain, nextFolder, out, warnings, error);
    chain.pop_back();
    return ok;
}

bool readPresetText(const std::string& text, const std::string& source, std::vector<std::string>& chain,
                    const std::filesystem::path& folder, InstrumentSource& out,
                    std::vector<std::string>& warnings, std::string& error) {
    // Instrument files go through the song files' guard for the parser
    // (song_text.h): nothing beyond ASCII outside comments.
    std::string parsed;
    if (!songTextForParser(text, source, parsed, error)) return false;
    toml::table root;
    try {
        root = toml::parse(parsed, source);
    } catch (const toml::parse_error& e) {
        error = tomlPlace(source, e.source()) + ": " + std::string(e.description());
        return false;
    }
    // Holds the chain by reference, so it must be called only while this read is under way; the
    // folder is a copy.
    PresetLookup inner = [&chain, folder](const std::string& name, const std::string& from,
                                          InstrumentSource& base, std::vector<std::string>& w,
                                          std::string& e) {
        return lookUp(name, from, chain, folder, base, w, e);
    };
    // A copy, since nested lookups push onto the chain and may move its strings.
    const std::string self = chain.back();
    if (!readInstrumentTable(root, source, InstrumentKeys::preset, "preset " + self, inner, out, warnings,
                             error)) {
        return false;
    }
    // A preset is named by its path, and its family and note are its own
    // unless it says nothing of them.
    out.name = self;
    return true;
}

}  // namespace

std::vector<std::string> presetNames() {
    std::vector<std::string> names;
    for (size_t i = 0; i < kPresetTextCount; ++i) names.emplace_back(kPresetTexts[i].name);
    return names;
}

bool loadPreset(const std::string& name, InstrumentSource& out, std::vector<std::string>& warnings,
                std::string& error) {
    std::vector<std::string> chain;
    return lookUp(name, "preset", chain, {}, out, warnings, error);
}

// The folder is copied into the returned function, which may outlive the argument. Each call
// starts an empty chain, so separate lookups do not count towards each other's depth.
PresetLookup presetLookup(const std::filesystem::path& folder) {
    return [folder](const std::string& name, const std::string& from, InstrumentSource& out,
                    std::vector<std::string>& warnings, std::string& error) {
        std::vector<std::string> chain;
        return lookUp(name, from, chain, folder, out, warnings, error);
    };
}

// The first match in table order wins, and a preset that does not load is passed over. Every call
// reads presets afresh; for a whole song nameLibraryPresets encodes the library once.
std::string presetMatching(const InstrumentRecord& instrument) {
    const std::vector<uint8_t> bytes = encodeInstrument(instrument);
    for (size_t i = 0; i < kPresetTextCount; ++i) {
        InstrumentSource preset;
        std::vector<std::string> warnings;
        std::string error;
        if (loadPreset(kPresetTexts[i].name, preset, warnings, error) &&
            encodeInstrument(preset.record) == bytes) {
            return kPresetTexts[i].name;
        }
    }
    return "";
}

void nameLibraryPresets(DecodedSong& song) {
    std::vector<std::vector<uint8_t>> library;
    for (size_t i = 0; i < kPresetTextCount; ++i) {
        InstrumentSource preset;
        std::vector<std::string> warnings;
        std::string error;
        // A preset that fails to load still takes a place, as an empty entry, because the index
        // here must stay that of kPresetTexts.
        library.push_back(loadPreset(kPresetTexts[i].name, preset, warnings, error)
                              ? encodeInstrument(preset.record)
                              : std::vector<uint8_t>{});
    }
    // Gives each instrument a slot, so that names and instruments share one index; names already
    // there are kept.
    song.instrumentNames.resize(song.song.instruments.size());
    for (size_t p = 0; p < song.song.instruments.size(); ++p) {
        if (!song.instrumentNames[p].empty()) continue;
        const std::vector<uint8_t> bytes = encodeInstrument(song.song.instruments[p]);
        for (size_t i = 0; i < library.size(); ++i) {
            if (library[i] == bytes) {
                song.instrumentNames[p] = kPresetTexts[i].name;
                break;
            }
        }
    }
}

// A name without '/' is its own family when the preset gives none.
std::string presetFamily(const std::string& name, const InstrumentSource& preset) {
    if (!preset.family.empty()) return preset.family;
    return name.substr(0, name.find('/'));
}

}  // namespace zorvi
