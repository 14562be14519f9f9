/*
 * Turns a parsed TOML table into an InstrumentSource and an InstrumentRecord back into TOML text.
 * Reading works in layers: the parameter defaults, then the preset found through the caller's
 * lookup, then the table's own keys, each layer overriding the one before. Parameter tables are
 * flattened to dotted paths and matched against the synth's parameter tables, while routings are
 * merged with the inherited ones. The readers stop at the first problem, returning false with the
 * place in the error text, and keep no state between calls. The writers use the same mode names,
 * paths and amount offset of 64 as the readers.
 */
#include "instrument_file.h"

#include <cstdio>
#include <sstream>

#include "audio/synth/bank.h"

namespace zorvi {

std::string tomlPlace(const std::string& file, const toml::source_region& region) {
    return file + ":" + std::to_string(region.begin.line) + ":" + std::to_string(region.begin.column);
}

namespace {

// Every parameter byte of a song file holds 0..127.
constexpr int kMaxParamByte = 127;
// There are this many voices; a voice limit above it acts as this.
constexpr int kVoiceCount = 64;

// One leaf value of a parameter table. The node pointer refers into the parsed table, so a Setting
// must not outlive it; region is the place of the key, which messages about the value use.
struct Setting {
    std::string path;
    const toml::node* node;
    toml::source_region region;
};

// Flattens nested and dotted tables into unit.parameter paths.
void flatten(const toml::table& table, const std::string& prefix, std::vector<Setting>& out) {
    // A dotted key and a nested table give the same path: osc1.waveform = "pulse" under [voice]
    // and waveform = "pulse" under [voice.osc1] both become "osc1.waveform". An empty table adds
    // nothing, and an array counts as a leaf, so it is refused later, when the setting is read.
    for (auto&& [key, value] : table) {
        std::string path = prefix.empty() ? std::string(key.str()) : prefix + "." + std::string(key.str());
        if (const toml::table* inner = value.as_table()) {
            flatten(*inner, path, out);
        } else {
            out.push_back({path, &value, key.source()});
        }
    }
}

// Accepts TOML integers only, so 3.0 is refused like a string. The range includes both ends, value
// is left alone on failure, and region is passed apart from the node so that a caller can point at
// the key instead of the value.
bool intValue(const toml::node& node, const std::string& what, const std::string& file,
              const toml::source_region& region, int low, int high, int& value, std::string& error) {
    const auto* integer = node.as_integer();
    if (integer == nullptr) {
        error = tomlPlace(file, region) + ": '" + what + "' must be an integer";
        return false;
    }
    // The range is checked in 64 bits, before the cast: 4294967301 would otherwise narrow to 5 and
    // pass.
    const int64_t v = integer->get();
    if (v < low || v > high) {
        error = tomlPlace(file, region) + ": value " + std::to_string(v) + " of '" + what + "' is outside " +
                std::to_string(low) + ".." + std::to_string(high);
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

// The mode names in byte order, separated by commas, for messages that list the choices.
std::string modeList(const ParamModes& modes) {
    std::string list;
    for (int32_t m = 0; m < modes.count; ++m) list += (m ? ", " : "") + std::string(modes.names[m]);
    return list;
}

std::string pathOf(const ParamInfo& param) {
    char path[96];
    paramPath(param, path, sizeof path);
    return path;
}

// The source byte a name selects, or -1.
int findSource(std::string_view name) {
    // The position in the name table is the byte itself; sourceName relies on the same rule in the
    // other direction.
    for (int32_t m = 0; m < kSourceModes.count; ++m) {
        if (name == kSourceModes.names[m]) return m;
    }
    return -1;
}

// Reads one end of a routing, the source or the destination, as a byte. Both may be given as a raw
// number; names go through the source modes or the parameter tables depending on the destination
// flag.
bool routingByte(const toml::table& routing, const char* key, const std::string& file, bool destination,
                 uint8_t& out, std::string& error) {
    const toml::node* node = routing.get(key);
    if (node == nullptr) {
        error = tomlPlace(file, routing.source()) + ": routing without '" + key + "'";
        return false;
    }
    // A raw byte is taken as it is, without asking whether it has a name. That lets the numbers
    // written by sourceName and destinationName for nameless bytes be read again.
    if (const auto* integer = node->as_integer()) {
        int64_t v = integer->get();
        if (v < 0 || v > 255) {
            error = tomlPlace(file, node->source()) + ": routing " + key + " " + std::to_string(v) +
                    " is outside 0..255";
            return false;
        }
        out = static_cast<uint8_t>(v);
        return true;
    }
    const auto* text = node->as_string();
    if (text == nullptr) {
        error = tomlPlace(file, node->source()) + ": routing " + key + " must be a name or a byte";
        return false;
    }
    const std::string& name = text->get();
    if (!destination) {
        int source = findSource(name);
        if (source < 0) {
            error = tomlPlace(file, node->source()) + ": unknown modulation source '" + name + "' (" +
                    modeList(kSourceModes) + ", or 0..255)";
            return false;
        }
        out = static_cast<uint8_t>(source);
        return true;
    }
    // voice.<name> or channel.<name>.
    int index = -1;
    // The two groups share one byte range: a voice parameter is its own index, a channel parameter
    // its index plus kFirstChannelDestination. routingDestination is used for the way back when
    // writing.
    for (ParamGroup group : {ParamGroup::voice, ParamGroup::channel}) {
        const std::string prefix = std::string(paramGroupName(group)) + ".";
        // Comparing at position 0 makes this a test for the prefix, dot included; a name that
        // merely contains "voice." further on does not match.
        if (name.rfind(prefix, 0) != 0) continue;
        const ParamInfo* param = findParam(group, std::string_view(name).substr(prefix.size()));
        if (param != nullptr) {
            index = param->index + (group == ParamGroup::channel ? kFirstChannelDestination : 0);
        }
    }
    // Still -1 when the name has neither prefix, or has one but no such parameter follows it.
    if (index < 0) {
        error = tomlPlace(file, node->source()) + ": unknown modulation destination '" + name +
                "' (voice.<name> or channel.<name>)";
        return false;
    }
    out = static_cast<uint8_t>(index);
    return true;
}

// The group's bytes as the table's settings change them.
bool readParams(const toml::table* table, const std::string& file, ParamGroup group, std::span<uint8_t> bytes,
                bool& transposeGiven, std::string& error) {
    // No table means nothing to change, so the bytes keep the values of the preset or the
    // defaults.
    if (table == nullptr) return true;
    std::vector<Setting> settings;
    flatten(*table, "", settings);
    for (const Setting& s : settings) {
        const ParamInfo* param = findParam(group, s.path);
        if (param == nullptr) {
            error = tomlPlace(file, s.region) + ": unknown " + paramGroupName(group) + " parameter '" +
                    s.path + "' (zorvi-song params " + paramGroupName(group) + " lists them)";
            return false;
        }
        uint8_t v = 0;
        if (!readParamValue(*param, *s.node, s.path, file, s.region, v, error)) return false;
        // Only the parameters named in the table are written; the caller must have filled all the
        // others beforehand.
        bytes[size_t(param->index)] = v;
        // Records that the transpose was written out, even if its value equals the default. The
        // flag is never cleared here, so one inherited from a preset stays set.
        if (group == ParamGroup::voice && param->index == kVoiceTranspose) transposeGiven = true;
    }
    return true;
}

// The first `inherited` routings are the preset's.
bool readRoutings(const toml::node& node, const std::string& file, size_t inherited,
                  std::vector<ModRouting>& routings, std::string& error) {
    const toml::array* list = node.as_array();
    if (list == nullptr) {
        error = tomlPlace(file, node.source()) + ": 'routing' must be an array of tables ([[routing]])";
        return false;
    }
    // Routings are applied as they are read, so after a failure the list may already hold some of
    // the changes.
    for (const toml::node& r : *list) {
        const toml::table* rt = r.as_table();
        if (rt == nullptr) {
            error = tomlPlace(file, r.source()) + ": a routing must be a table";
            return false;
        }
        // Unknown keys are looked for first, so a misspelt "amuont" is reported by name and not as
        // a missing 'amount'.
        for (auto&& [key, value] : *rt) {
            std::string k(key.str());
            if (k != "source" && k != "amount" && k != "destination") {
                error = tomlPlace(file, key.source()) + ": unknown routing key '" + k + "'";
                return false;
            }
        }
        ModRouting record;
        if (!routingByte(*rt, "source", file, false, record.source, error)) return false;
        if (!routingByte(*rt, "destination", file, true, record.destination, error)) return false;
        const toml::node* amount = rt->get("amount");
        if (amount == nullptr) {
            error = tomlPlace(file, rt->source()) + ": routing without 'amount'";
            return false;
        }
        int a = 0;
        if (!intValue(*amount, "amount", file, amount->source(), -64, 63, a, error)) return false;
        // The amount is stored with an offset of 64, so that a signed value fits a byte: -64
        // becomes 0, 20 becomes 84 and 63 becomes 127.
        record.amount = static_cast<uint8_t>(a + 64);
        // One of the preset's with this source and destination takes the
        // new amount; anything else is added.
        bool replaced = false;
        // Only the inherited entries are searched. Two routings in this list with the same source
        // and destination are therefore both added if the preset has no such pair; if it has one,
        // the later amount wins.
        for (size_t i = 0; i < inherited; ++i) {
            if (routings[i].source == record.source && routings[i].destination == record.destination) {
                routings[i].amount = record.amount;
                replaced = true;
                break;
            }
        }
        if (!replaced) routings.push_back(record);
    }
    // The limit covers inherited and added routings together: a preset with 250 and six new ones
    // make 256, which is refused. Replaced ones do not add to the count.
    if (routings.size() > 255) {
        error = tomlPlace(file, node.source()) + ": more than 255 routings";
        return false;
    }
    return true;
}

bool stringValue(const toml::node& node, const std::string& key, const std::string& file, std::string& out,
                 std::string& error) {
    const auto* text = node.as_string();
    if (text == nullptr) {
        error = tomlPlace(file, node.source()) + ": '" + key + "' must be a string";
        return false;
    }
    out = text->get();
    return true;
}

}  // namespace

bool readParamValue(const ParamInfo& param, const toml::node& node, const std::string& path,
                    const std::string& file, const toml::source_region& region, uint8_t& value,
                    std::string& error) {
    if (const auto* text = node.as_string()) {
        if (param.modes == nullptr) {
            error = tomlPlace(file, region) + ": '" + path + "' takes a number from " +
                    std::to_string(param.minValue) + " to " + std::to_string(param.maxValue) + ", not a name";
            return false;
        }
        // The position of the name in the mode list is the value stored. Names must match exactly,
        // upper and lower case included.
        for (int32_t m = 0; m < param.modes->count; ++m) {
            if (text->get() == param.modes->names[m]) {
                value = uint8_t(m);
                return true;
            }
        }
        error = tomlPlace(file, region) + ": '" + path + "' has no mode '" + text->get() + "' (" +
                modeList(*param.modes) + ")";
        return false;
    }
    int v = 0;
    // Numbers are checked against the whole byte range 0..127, also for a parameter with modes, so
    // a value beyond its last named mode is accepted. paramValueText writes such a value as a
    // number.
    if (!intValue(node, path, file, region, 0, kMaxParamByte, v, error)) {
        // For a parameter with modes, a value of the wrong type, such as a boolean, gets a message
        // listing the names in place of intValue's. An integer out of range keeps intValue's
        // message.
        if (node.as_integer() == nullptr && param.modes != nullptr) {
            error = tomlPlace(file, region) + ": '" + path + "' must be a mode name (" +
                    modeList(*param.modes) + ") or a number";
        }
        return false;
    }
    value = uint8_t(v);
    return true;
}

std::string paramValueText(const ParamInfo& param, uint8_t value) {
    if (param.modes != nullptr && value < param.modes->count) return tomlQuoted(param.modes->names[value]);
    return std::to_string(value);
}

// The order of the steps matters: the preset replaces the whole record, so it has to come before
// any key that changes part of it. After a failure out may be half filled and should not be used.
bool readInstrumentTable(const toml::table& table, const std::string& file, InstrumentKeys keys,
                         const std::string& what, const PresetLookup& lookup, InstrumentSource& out,
                         std::vector<std::string>& warnings, std::string& error) {
    const bool song = keys == InstrumentKeys::song;
    for (auto&& [key, value] : table) {
        const std::string k(key.str());
        const bool common = k == "name" || k == "preset" || k == "voiceLimit" || k == "voice" ||
                            k == "channel" || k == "routing";
        // Which extra keys are allowed depends on the kind of table: 'program' in a preset file
        // and 'note' in a song are both errors. 'program' is only let through here; its value is
        // not read, and InstrumentSource has no field for it.
        const bool own =
            song ? k == "program" : (k == "description" || k == "family" || k == "note" || k == "preview");
        if (!common && !own) {
            error = tomlPlace(file, key.source()) + ": unknown " + (song ? "instrument" : "preset") +
                    " key '" + k + "'";
            return false;
        }
    }
    out = InstrumentSource{};
    // The bytes are placed by each parameter's index, not by its position in the table. These
    // defaults last only where no preset is named.
    for (const ParamInfo& p : kVoiceParamTable) out.record.voiceParams[size_t(p.index)] = p.defaultValue;
    for (const ParamInfo& p : kChannelParamTable) out.record.channelParams[size_t(p.index)] = p.defaultValue;
    out.record.voiceLimit = kInstrumentFieldTable[kFieldVoiceLimit].defaultValue;

    if (const toml::node* preset = table.get("preset")) {
        std::string name;
        if (!stringValue(*preset, "preset", file, name, error)) return false;
        // Calling an empty std::function throws, so a caller that passes no lookup gets an
        // ordinary error for the key.
        if (!lookup) {
            error = tomlPlace(file, preset->source()) + ": no presets here";
            return false;
        }
        InstrumentSource base;
        if (!lookup(name, tomlPlace(file, preset->source()), base, warnings, error)) return false;
        // Takes everything at once: parameters, voice limit and routings. The description is not
        // carried over, so a preset built on another has only the one it states itself.
        out.record = base.record;
        out.transposeGiven = base.transposeGiven;
        // An unnamed preset lends its key as the name: preset = "bass/acid" gives "bass/acid"
        // unless the table has a 'name', which is read next and wins.
        out.name = base.name.empty() ? name : base.name;
        out.family = base.family;
        out.note = base.note;
        out.previewNotes = base.previewNotes;
        // The key as this table writes it, not the preset that the base itself may have started
        // from.
        out.preset = name;
    }
    if (const toml::node* name = table.get("name")) {
        if (!stringValue(*name, "name", file, out.name, error)) return false;
    }
    if (!song) {
        if (const toml::node* n = table.get("description")) {
            if (!stringValue(*n, "description", file, out.description, error)) return false;
        }
        if (const toml::node* n = table.get("family")) {
            if (!stringValue(*n, "family", file, out.family, error)) return false;
        }
        if (const toml::node* n = table.get("note")) {
            int note = 0;
            if (!intValue(*n, "note", file, n->source(), 0, 127, note, error)) return false;
            out.note = uint8_t(note);
        }
        if (const toml::node* n = table.get("preview")) {
            const toml::array* notes = n->as_array();
            if (notes == nullptr || notes->empty()) {
                error = tomlPlace(file, n->source()) + ": 'preview' must be a list of notes";
                return false;
            }
            // A list given here replaces the inherited one; without the clear, its notes would be
            // added after the preset's.
            out.previewNotes.clear();
            for (const toml::node& element : *notes) {
                int note = 0;
                if (!intValue(element, "preview", file, element.source(), 0, 127, note, error)) return false;
                out.previewNotes.push_back(uint8_t(note));
            }
        }
    }
    if (const toml::node* limitNode = table.get("voiceLimit")) {
        int limit = 0;
        // Any byte, as images hold it (so that an export builds back the same).
        if (!intValue(*limitNode, "voiceLimit", file, limitNode->source(), 0, 255, limit, error))
            return false;
        out.record.voiceLimit = static_cast<uint8_t>(limit);
        // Both odd limits only warn, and the byte stays as written: 200 is stored as 200, though
        // the warning says it acts as 64.
        if (limit == 0) {
            warnings.push_back(tomlPlace(file, limitNode->source()) + ": " + what +
                               ": voiceLimit 0 gives the instrument no voice: it stays silent");
        } else if (limit > kVoiceCount) {
            warnings.push_back(tomlPlace(file, limitNode->source()) + ": " + what + ": voiceLimit " +
                               std::to_string(limit) + " is more than the " + std::to_string(kVoiceCount) +
                               " voices there are; it acts as " + std::to_string(kVoiceCount));
        }
    }
    const toml::node* voice = table.get("voice");
    const toml::node* channel = table.get("channel");
    // Checked here because as_table() gives null for any other type, which readParams would take
    // as a table left out and silently ignore.
    if ((voice && !voice->is_table()) || (channel && !channel->is_table())) {
        error = tomlPlace(file, table.source()) + ": 'voice' and 'channel' must be tables";
        return false;
    }
    // Takes the place of transposeGiven for the channel group, where readParams never sets it.
    bool unused = false;
    if (!readParams(voice ? voice->as_table() : nullptr, file, ParamGroup::voice, out.record.voiceParams,
                    out.transposeGiven, error) ||
        !readParams(channel ? channel->as_table() : nullptr, file, ParamGroup::channel,
                    out.record.channelParams, unused, error)) {
        return false;
    }
    if (const toml::node* routings = table.get("routing")) {
        // Counted before reading, since readRoutings adds to this same list and must still tell
        // the preset's entries from the new ones.
        const size_t inherited = out.record.routings.size();
        if (!readRoutings(*routings, file, inherited, out.record.routings, error)) return false;
    }
    return true;
}

std::string tomlQuoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04X", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

namespace {

// Writes every parameter of the group, including those at their default, so the text does not
// depend on later changes to the defaults.
void writeParams(std::ostringstream& out, ParamGroup group, std::span<const uint8_t> bytes) {
    for (const ParamInfo& p : paramTable(group))
        out << pathOf(p) << " = " << paramValueText(p, bytes[size_t(p.index)]) << "\n";
}

std::string sourceName(uint8_t source) {
    if (source < kSourceModes.count) return tomlQuoted(kSourceModes.names[source]);
    return std::to_string(source);  // other keyTrack bytes keep their value
}

// The reverse of the destination half of routingByte: a full name such as "voice.filter1.cutoff"
// where the byte stands for a parameter, otherwise the bare number.
std::string destinationName(uint8_t d) {
    const ParamInfo* param = routingDestination(d);
    if (param == nullptr) return std::to_string(d);
    return tomlQuoted(std::string(paramGroupName(param->group)) + "." + pathOf(*param));
}

}  // namespace

std::string writeInstrumentTables(const InstrumentRecord& inst, const std::string& prefix) {
    std::ostringstream out;
    // voiceLimit has to come before the first table header, because TOML counts a key after a
    // header as part of that table. For the same reason, a caller's own keys, such as the name,
    // belong before this text.
    out << "voiceLimit = " << int(inst.voiceLimit) << "\n";
    out << "\n[" << prefix << "voice]\n";
    writeParams(out, ParamGroup::voice, inst.voiceParams);
    out << "\n[" << prefix << "channel]\n";
    writeParams(out, ParamGroup::channel, inst.channelParams);
    for (const ModRouting& r : inst.routings) {
        // Removes the offset that readRoutings adds: a stored 84 is written as 20, and 64 as 0.
        out << "\n[[" << prefix << "routing]]\nsource = " << sourceName(r.source)
            << "\namount = " << (int(r.amount) - 64) << "\ndestination = " << destinationName(r.destination)
            << "\n";
    }
    return out.str();
}

}  // namespace zorvi
