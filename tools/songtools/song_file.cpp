#include "song_file.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>

#include <toml++/toml.h>

#include "audio/song/instrument_builder.h"
#include "audio/song/song_sequence.h"
#include "audio/song/song_validate.h"
#include "audio/synth/param_table.h"
#include "file_io.h"

namespace zorvi {
namespace {

std::string place(const std::string& file, const toml::source_region& region) {
    return file + ":" + std::to_string(region.begin.line) + ":" + std::to_string(region.begin.column);
}

struct Setting {
    std::string path;
    const toml::node* node;
    toml::source_region region;
};

// Flattens nested and dotted tables into unit.parameter paths.
void flatten(const toml::table& table, const std::string& prefix, std::vector<Setting>& out) {
    for (auto&& [key, value] : table) {
        std::string path = prefix.empty() ? std::string(key.str()) : prefix + "." + std::string(key.str());
        if (const toml::table* inner = value.as_table()) {
            flatten(*inner, path, out);
        } else {
            out.push_back({path, &value, key.source()});
        }
    }
}

bool byteValue(const Setting& s, const std::string& file, int low, int high, int& value, std::string& error) {
    const auto* integer = s.node->as_integer();
    if (integer == nullptr) {
        error = place(file, s.region) + ": '" + s.path + "' must be an integer";
        return false;
    }
    int64_t v = integer->get();
    if (v < low || v > high) {
        error = place(file, s.region) + ": value " + std::to_string(v) + " of '" + s.path + "' is outside " +
                std::to_string(low) + ".." + std::to_string(high);
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

// Every parameter byte of a song file holds 0..127.
constexpr int kMaxParamByte = 127;

// The group's bytes from the table's defaults and the file's settings.
bool readParams(const toml::table* table, const std::string& file, ParamGroup group, std::span<uint8_t> bytes,
                std::string& error) {
    for (const ParamInfo& p : paramTable(group)) bytes[size_t(p.index)] = p.defaultValue;
    if (table == nullptr) return true;
    std::vector<Setting> settings;
    flatten(*table, "", settings);
    for (const Setting& s : settings) {
        const ParamInfo* param = findParam(group, s.path);
        if (param == nullptr) {
            error =
                place(file, s.region) + ": unknown " + paramGroupName(group) + " parameter '" + s.path + "'";
            return false;
        }
        int v = 0;
        if (!byteValue(s, file, 0, kMaxParamByte, v, error)) return false;
        bytes[size_t(param->index)] = static_cast<uint8_t>(v);
    }
    return true;
}

// The source byte a name selects, or -1.
int findSource(std::string_view name) {
    for (int32_t m = 0; m < kSourceModes.count; ++m) {
        if (name == kSourceModes.names[m]) return m;
    }
    return -1;
}

bool routingByte(const toml::table& routing, const char* key, const std::string& file, bool destination,
                 uint8_t& out, std::string& error) {
    const toml::node* node = routing.get(key);
    if (node == nullptr) {
        error = place(file, routing.source()) + ": routing without '" + key + "'";
        return false;
    }
    if (const auto* integer = node->as_integer()) {
        int64_t v = integer->get();
        if (v < 0 || v > 255) {
            error = place(file, node->source()) + ": routing " + key + " " + std::to_string(v) +
                    " is outside 0..255";
            return false;
        }
        out = static_cast<uint8_t>(v);
        return true;
    }
    const auto* text = node->as_string();
    if (text == nullptr) {
        error = place(file, node->source()) + ": routing " + key + " must be a name or a byte";
        return false;
    }
    const std::string& name = text->get();
    if (!destination) {
        int source = findSource(name);
        if (source < 0) {
            error = place(file, node->source()) + ": unknown modulation source '" + name + "'";
            return false;
        }
        out = static_cast<uint8_t>(source);
        return true;
    }
    // voice.<name> or channel.<name>.
    int index = -1;
    for (ParamGroup group : {ParamGroup::voice, ParamGroup::channel}) {
        const std::string prefix = std::string(paramGroupName(group)) + ".";
        if (name.rfind(prefix, 0) != 0) continue;
        const ParamInfo* param = findParam(group, std::string_view(name).substr(prefix.size()));
        if (param != nullptr) {
            index = param->index + (group == ParamGroup::channel ? kFirstChannelDestination : 0);
        }
    }
    if (index < 0) {
        error = place(file, node->source()) + ": unknown modulation destination '" + name +
                "' (voice.<name> or channel.<name>)";
        return false;
    }
    out = static_cast<uint8_t>(index);
    return true;
}

bool readInstrument(const toml::table& table, const std::string& file, int& program, InstrumentRecord& inst,
                    std::string& error) {
    for (auto&& [key, value] : table) {
        std::string k(key.str());
        if (k != "program" && k != "voiceLimit" && k != "name" && k != "voice" && k != "channel" &&
            k != "routing") {
            error = place(file, key.source()) + ": unknown instrument key '" + k + "'";
            return false;
        }
    }
    const toml::node* programNode = table.get("program");
    if (programNode == nullptr) {
        error = place(file, table.source()) + ": instrument without 'program'";
        return false;
    }
    if (!byteValue({"program", programNode, programNode->source()}, file, 0, 127, program, error))
        return false;
    int limit = kInstrumentFieldTable[kFieldVoiceLimit].defaultValue;
    if (const toml::node* limitNode = table.get("voiceLimit")) {
        if (!byteValue({"voiceLimit", limitNode, limitNode->source()}, file, 0, kMaxParamByte, limit, error))
            return false;
    }
    inst.voiceLimit = static_cast<uint8_t>(limit);
    const toml::node* voice = table.get("voice");
    const toml::node* channel = table.get("channel");
    if ((voice && !voice->is_table()) || (channel && !channel->is_table())) {
        error = place(file, table.source()) + ": 'voice' and 'channel' must be tables";
        return false;
    }
    if (!readParams(voice ? voice->as_table() : nullptr, file, ParamGroup::voice, inst.voiceParams, error) ||
        !readParams(channel ? channel->as_table() : nullptr, file, ParamGroup::channel, inst.channelParams,
                    error)) {
        return false;
    }
    inst.routings.clear();
    if (const toml::node* routings = table.get("routing")) {
        const toml::array* list = routings->as_array();
        if (list == nullptr) {
            error = place(file, routings->source()) +
                    ": 'routing' must be an array of tables ([[instrument.routing]])";
            return false;
        }
        if (list->size() > 255) {
            error = place(file, routings->source()) + ": more than 255 routings";
            return false;
        }
        for (const toml::node& r : *list) {
            const toml::table* rt = r.as_table();
            if (rt == nullptr) {
                error = place(file, r.source()) + ": a routing must be a table";
                return false;
            }
            for (auto&& [key, value] : *rt) {
                std::string k(key.str());
                if (k != "source" && k != "amount" && k != "destination") {
                    error = place(file, key.source()) + ": unknown routing key '" + k + "'";
                    return false;
                }
            }
            ModRouting record;
            if (!routingByte(*rt, "source", file, false, record.source, error)) return false;
            if (!routingByte(*rt, "destination", file, true, record.destination, error)) return false;
            const toml::node* amount = rt->get("amount");
            if (amount == nullptr) {
                error = place(file, rt->source()) + ": routing without 'amount'";
                return false;
            }
            int a = 0;
            if (!byteValue({"amount", amount, amount->source()}, file, -64, 63, a, error)) return false;
            record.amount = static_cast<uint8_t>(a + 64);
            inst.routings.push_back(record);
        }
    }
    return true;
}

bool readGlobals(const toml::table* table, const std::string& file, std::vector<uint8_t>& globals,
                 std::string& error) {
    globals = defaultGlobals();
    if (table == nullptr) return true;
    std::vector<Setting> settings;
    for (auto&& [key, value] : *table) {
        if (key.str() == "extra") {
            const toml::array* extra = value.as_array();
            if (extra == nullptr) {
                error = place(file, key.source()) + ": 'extra' must be an array of bytes";
                return false;
            }
            for (const toml::node& b : *extra) {
                int v = 0;
                if (!byteValue({"extra", &b, b.source()}, file, 0, kMaxParamByte, v, error)) return false;
                globals.push_back(static_cast<uint8_t>(v));
            }
            if (globals.size() > kMaxGlobalsSize) {
                error = place(file, key.source()) + ": the GlobalParams block would exceed 16384 bytes";
                return false;
            }
            continue;
        }
        if (const toml::table* inner = value.as_table()) {
            flatten(*inner, std::string(key.str()), settings);
        } else {
            settings.push_back({std::string(key.str()), &value, key.source()});
        }
    }
    for (const Setting& s : settings) {
        const ParamInfo* param = findParam(ParamGroup::globals, s.path);
        if (param == nullptr) {
            error = place(file, s.region) + ": unknown global parameter '" + s.path + "'";
            return false;
        }
        int v = 0;
        if (!byteValue(s, file, 0, kMaxParamByte, v, error)) return false;
        globals[size_t(param->index)] = static_cast<uint8_t>(v);
    }
    return true;
}

std::string midiWhere(size_t track, size_t index) {
    return "track " + std::to_string(track) + ", event " + std::to_string(index);
}

}  // namespace

bool readSongSettings(const std::string& text, const std::string& file, SongSettings& out,
                      BuildReport& report, std::string& error) {
    out = SongSettings{};
    toml::table root;
    try {
        root = toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        error = place(file, e.source()) + ": " + std::string(e.description());
        return false;
    }
    for (auto&& [key, value] : root) {
        std::string k(key.str());
        if (k != "midi" && k != "globals" && k != "instrument" && k != "speech") {
            error = place(file, key.source()) + ": unknown key '" + k + "'";
            return false;
        }
    }
    const toml::node* midi = root.get("midi");
    if (midi == nullptr || !midi->is_string()) {
        error = file + ": the song file must name its MIDI file (midi = \"SONG.mid\")";
        return false;
    }
    out.midiPath = midi->as_string()->get();

    const toml::node* globals = root.get("globals");
    if (globals && !globals->is_table()) {
        error = place(file, globals->source()) + ": 'globals' must be a table";
        return false;
    }
    if (!readGlobals(globals ? globals->as_table() : nullptr, file, out.song.globalParams, error))
        return false;

    std::map<int, InstrumentRecord> instruments;
    if (const toml::node* list = root.get("instrument")) {
        const toml::array* array = list->as_array();
        if (array == nullptr) {
            error = place(file, list->source()) + ": instruments are [[instrument]] tables";
            return false;
        }
        for (const toml::node& n : *array) {
            const toml::table* t = n.as_table();
            if (t == nullptr) {
                error = place(file, n.source()) + ": an instrument must be a table";
                return false;
            }
            int program = 0;
            InstrumentRecord inst;
            if (!readInstrument(*t, file, program, inst, error)) return false;
            if (instruments.count(program) != 0) {
                error =
                    place(file, t->source()) + ": program " + std::to_string(program) + " is defined twice";
                return false;
            }
            instruments[program] = std::move(inst);
        }
    }
    if (instruments.count(0) == 0) {
        error = file + ": the song file defines no instrument for program 0, which every channel starts with";
        return false;
    }
    int last = instruments.rbegin()->first;
    for (int p = 0; p <= last; ++p) {
        auto found = instruments.find(p);
        if (found == instruments.end()) {
            report.warnings.push_back("program " + std::to_string(p) +
                                      " is not defined; it gets the default instrument");
            out.song.instruments.push_back(defaultInstrument());
        } else {
            out.song.instruments.push_back(found->second);
        }
    }
    if (encodeInstrumentBank(out.song.instruments).size() > kMaxBankSize) {
        error = file + ": the instrument bank would exceed 1048576 bytes";
        return false;
    }

    if (const toml::node* speech = root.get("speech")) {
        const toml::array* texts = speech->as_array();
        if (texts == nullptr) {
            error = place(file, speech->source()) + ": 'speech' must be an array of strings";
            return false;
        }
        if (texts->size() > kSpeechTableSize) {
            error = place(file, speech->source()) + ": more than 256 speech texts";
            return false;
        }
        out.hasSpeech = true;
        for (const toml::node& t : *texts) {
            const auto* s = t.as_string();
            if (s == nullptr) {
                error = place(file, t.source()) + ": a speech text must be a string";
                return false;
            }
            for (unsigned char c : s->get()) {
                if (c == 0 || c > 127) {
                    error = place(file, t.source()) + ": speech texts are 7-bit characters";
                    return false;
                }
            }
            out.song.speechTexts.push_back(s->get());
        }
        std::vector<uint8_t> block = encodeSpeechTexts(out.song.speechTexts);
        if (block.size() >= kMaxSpeechSize) {
            error = place(file, speech->source()) + ": the speech texts take " +
                    std::to_string(block.size()) +
                    " bytes; the format holds at most 8191 (beyond that every text becomes a space)";
            return false;
        }
        if (out.song.speechTexts.empty()) out.song.speechBlock = block;
    }
    return true;
}

bool addMidiEvents(const MidiFile& midi, SongRecord& song, BuildReport& report, std::string& error) {
    song.ppqn = midi.division;
    struct Placed {
        const MidiEvent* event;
        size_t track;
        size_t index;
    };
    std::vector<Placed> events;
    for (size_t t = 0; t < midi.tracks.size(); ++t) {
        for (size_t i = 0; i < midi.tracks[t].events.size(); ++i)
            events.push_back({&midi.tracks[t].events[i], t, i});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Placed& a, const Placed& b) { return a.event->pulse < b.event->pulse; });

    // The tempo map: every pulse with a tempo or time-signature event gives
    // one entry with what is in force there (120 BPM in 4/4 before).
    TempoRecord current;
    current.tempo = 500000;
    bool pending = false;
    uint32_t pendingPulse = 0;
    std::array<ChannelRecord, kSongChannels> channels;
    std::array<size_t, kSongChannels> dropped{};
    for (const Placed& p : events) {
        const MidiEvent& e = *p.event;
        if (pending && e.pulse != pendingPulse) {
            current.pulse = pendingPulse;
            song.tempo.push_back(current);
            pending = false;
        }
        switch (e.kind) {
        case MidiKind::meta:
            if (e.data1 == kMetaTempo) {
                if (e.data.size() != 3) {
                    error = "MIDI " + midiWhere(p.track, p.index) + ": tempo event of " +
                            std::to_string(e.data.size()) + " bytes (3 expected)";
                    return false;
                }
                current.tempo = uint32_t(e.data[0]) << 16 | uint32_t(e.data[1]) << 8 | e.data[2];
                pending = true;
                pendingPulse = e.pulse;
            } else if (e.data1 == kMetaTimeSignature) {
                if (e.data.size() != 4 || e.data[1] > 7) {
                    error = "MIDI " + midiWhere(p.track, p.index) + ": malformed time signature";
                    return false;
                }
                current.numerator = e.data[0];
                current.denominator = static_cast<uint8_t>(1u << e.data[1]);
                current.third = e.data[3];
                pending = true;
                pendingPulse = e.pulse;
            } else if (e.data1 != kMetaEndOfTrack) {
                char name[8];
                std::snprintf(name, sizeof name, "0x%02X", e.data1);
                report.ignored.push_back("meta event " + std::string(name) + " at " +
                                         midiWhere(p.track, p.index));
            }
            break;
        case MidiKind::noteOn: channels[e.channel].notes.push_back({e.pulse, e.data1, e.data2}); break;
        case MidiKind::noteOff: channels[e.channel].notes.push_back({e.pulse, e.data1, 0}); break;
        case MidiKind::program: channels[e.channel].programs.push_back({e.pulse, e.data1}); break;
        case MidiKind::controller:
            if (e.data1 >= 1 && e.data1 <= 7) {
                channels[e.channel].controllers[e.data1 - 1].push_back({e.pulse, e.data2});
            } else {
                report.ignored.push_back("controller " + std::to_string(e.data1) + " at " +
                                         midiWhere(p.track, p.index));
            }
            break;
        case MidiKind::pitchBend: channels[e.channel].bends.push_back({e.pulse, e.data1, e.data2}); break;
        case MidiKind::polyPressure:
        case MidiKind::channelPressure:
            report.ignored.push_back("pressure event at " + midiWhere(p.track, p.index));
            break;
        case MidiKind::sysex:
            report.ignored.push_back("system exclusive event at " + midiWhere(p.track, p.index));
            break;
        }
    }
    if (pending) {
        current.pulse = pendingPulse;
        song.tempo.push_back(current);
    }
    for (int c = 0; c < kSongChannels; ++c) {
        ChannelRecord& ch = channels[c];
        if (ch.notes.empty()) {
            size_t n = ch.programs.size() + ch.bends.size();
            for (const auto& k : ch.controllers) n += k.size();
            dropped[c] = n;
            if (n != 0) {
                report.warnings.push_back("channel " + std::to_string(c + 1) + " has no notes: its " +
                                          std::to_string(n) +
                                          " other events cannot be stored and are left out");
            }
            ch = ChannelRecord{};
        }
        song.channels[c] = std::move(ch);
    }
    return true;
}

namespace {

// Programs a channel plays: its program events, and program 0 when a note
// comes before the first of them.
bool checkPrograms(const SongRecord& song, std::string& error) {
    for (int c = 0; c < kSongChannels; ++c) {
        const ChannelRecord& ch = song.channels[c];
        if (ch.notes.empty()) continue;
        for (const ValueRecord& p : ch.programs) {
            if (p.value >= song.instruments.size()) {
                error = "channel " + std::to_string(c + 1) + " changes to program " +
                        std::to_string(p.value) + " at pulse " + std::to_string(p.pulse) +
                        ", which the song file does not define";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool buildSongImage(const std::filesystem::path& tomlPath, std::vector<uint8_t>& image, BuildReport& report,
                    std::string& error) {
    std::vector<uint8_t> tomlBytes;
    if (!readWholeFile(tomlPath.string(), tomlBytes, error)) return false;
    const std::string text(tomlBytes.begin(), tomlBytes.end());
    SongSettings settings;
    if (!readSongSettings(text, tomlPath.string(), settings, report, error)) return false;
    std::filesystem::path midiPath = settings.midiPath;
    if (midiPath.is_relative()) midiPath = tomlPath.parent_path() / midiPath;
    std::vector<uint8_t> midiBytes;
    if (!readWholeFile(midiPath.string(), midiBytes, error)) return false;
    MidiFile midi;
    std::string midiError;
    if (!readMidiFile(midiBytes, midi, midiError)) {
        error = midiPath.string() + ": " + midiError;
        return false;
    }
    SongRecord& song = settings.song;
    std::string eventsError;
    if (!addMidiEvents(midi, song, report, eventsError)) {
        error = midiPath.string() + ": " + eventsError;
        return false;
    }
    if (!checkPrograms(song, error)) {
        error = midiPath.string() + ": " + error;
        return false;
    }
    try {
        image = writeSongImage(song);
    } catch (const std::exception& e) {
        error = midiPath.string() + ": " + e.what();
        return false;
    }
    SongValidation check = validateSongImage(image.data(), image.size());
    if (!check.ok) {
        error = "the built song would not play: " + check.message;
        return false;
    }
    return true;
}

namespace {

std::string quoted(const std::string& s) {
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

std::string pathOf(const ParamInfo& param) {
    char path[96];
    paramPath(param, path, sizeof path);
    return path;
}

void writeParams(std::ostringstream& out, ParamGroup group, std::span<const uint8_t> bytes) {
    for (const ParamInfo& p : paramTable(group))
        out << pathOf(p) << " = " << int(bytes[size_t(p.index)]) << "\n";
}

std::string sourceName(uint8_t source) {
    if (source < kSourceModes.count) return quoted(kSourceModes.names[source]);
    return std::to_string(source);  // other keyTrack bytes keep their value
}

std::string destinationName(uint8_t d) {
    const ParamInfo* param = routingDestination(d);
    if (param == nullptr) return std::to_string(d);
    return quoted(std::string(paramGroupName(param->group)) + "." + pathOf(*param));
}

}  // namespace

std::string writeSongToml(const DecodedSong& decoded, const std::string& midiName) {
    const SongRecord& song = decoded.song;
    std::ostringstream out;
    out << "# Zorvi song: sound design; the events are in " << midiName << ".\n";
    out << "midi = " << quoted(midiName) << "\n";
    if (!decoded.speechDefaults) {
        out << "speech = [\n";
        for (const std::string& t : song.speechTexts) out << "  " << quoted(t) << ",\n";
        out << "]\n";
    }
    out << "\n[globals]\n";
    const std::vector<uint8_t>& globals = song.globalParams;
    for (const ParamInfo& p : kGlobalParamTable) {
        if (size_t(p.index) < globals.size())
            out << pathOf(p) << " = " << int(globals[size_t(p.index)]) << "\n";
    }
    const size_t named = kGlobalParamTable.size();
    if (globals.size() > named) {
        out << "extra = [";
        for (size_t i = named; i < globals.size(); ++i) out << (i > named ? ", " : "") << int(globals[i]);
        out << "]\n";
    }
    for (size_t p = 0; p < song.instruments.size(); ++p) {
        const InstrumentRecord& inst = song.instruments[p];
        out << "\n[[instrument]]\nprogram = " << p << "\nvoiceLimit = " << int(inst.voiceLimit) << "\n";
        out << "\n[instrument.voice]\n";
        writeParams(out, ParamGroup::voice, inst.voiceParams);
        out << "\n[instrument.channel]\n";
        writeParams(out, ParamGroup::channel, inst.channelParams);
        for (const ModRouting& r : inst.routings) {
            out << "\n[[instrument.routing]]\nsource = " << sourceName(r.source)
                << "\namount = " << (int(r.amount) - 64)
                << "\ndestination = " << destinationName(r.destination) << "\n";
        }
    }
    return out.str();
}

MidiFile songToMidi(const SongRecord& song) {
    MidiFile midi;
    midi.format = 1;
    midi.division = static_cast<uint16_t>(song.ppqn);
    MidiTrack tempo;
    for (const TempoRecord& t : song.tempo) {
        tempo.events.push_back(midiMetaEvent(
            t.pulse, kMetaTempo, {uint8_t(t.tempo >> 16), uint8_t(t.tempo >> 8), uint8_t(t.tempo)}));
        uint8_t power = 0;
        while (power < 7 && (1u << power) < t.denominator) ++power;
        tempo.events.push_back(midiMetaEvent(t.pulse, kMetaTimeSignature, {t.numerator, power, 24, t.third}));
    }
    midi.tracks.push_back(std::move(tempo));
    for (int c = 0; c < kSongChannels; ++c) {
        const ChannelRecord& ch = song.channels[c];
        if (ch.notes.empty()) continue;
        // Within a pulse: programs, controllers, bends, then notes, the order
        // in which the player sends them.
        struct Keyed {
            uint32_t pulse;
            int order;
            size_t index;
            MidiEvent event;
        };
        std::vector<Keyed> all;
        auto add = [&](int order, MidiEvent e) { all.push_back({e.pulse, order, all.size(), std::move(e)}); };
        const uint8_t channel = static_cast<uint8_t>(c);
        for (const ValueRecord& p : ch.programs)
            add(0, midiChannelEvent(p.pulse, MidiKind::program, channel, p.value, 0));
        for (int k = 0; k < kSongControllers; ++k) {
            for (const ValueRecord& v : ch.controllers[k]) {
                add(1 + k, midiChannelEvent(v.pulse, MidiKind::controller, channel, uint8_t(k + 1), v.value));
            }
        }
        for (const BendRecord& b : ch.bends)
            add(8, midiChannelEvent(b.pulse, MidiKind::pitchBend, channel, b.first, b.second));
        for (const NoteRecord& n : ch.notes) {
            add(9, midiChannelEvent(n.pulse, n.velocity ? MidiKind::noteOn : MidiKind::noteOff, channel,
                                    n.note, n.velocity ? n.velocity : 64));
        }
        std::stable_sort(all.begin(), all.end(), [](const Keyed& a, const Keyed& b) {
            return a.pulse != b.pulse ? a.pulse < b.pulse : a.order < b.order;
        });
        MidiTrack track;
        for (Keyed& k : all) track.events.push_back(std::move(k.event));
        midi.tracks.push_back(std::move(track));
    }
    return midi;
}

}  // namespace zorvi
