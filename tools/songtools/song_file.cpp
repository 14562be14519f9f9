/*
 * Builds a checked song image from a TOML song file and the MIDI file it names, and turns a
 * decoded image back into such a pair. In a build, the song file fills a SongSettings, General
 * MIDI instruments join if asked for, the MIDI events are sorted into the tempo map and channel
 * streams of the same SongRecord, and the image written from it is validated. Each stored event's
 * place in the MIDI file is kept alongside, so that a pulse the validator names leads back to an
 * event. For export, songFileLimits lists what the pair cannot carry.
 */
#include "song_file.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include <toml++/toml.h>

#include "audio/song/instrument_builder.h"
#include "audio/song/song_sequence.h"
#include "audio/song/song_validate.h"
#include "audio/synth/param_table.h"
#include "file_io.h"
#include "general_midi.h"
#include "instrument_file.h"
#include "phoneme_text.h"
#include "preset_library.h"
#include "song_text.h"

namespace zorvi {
namespace {

std::string place(const std::string& file, const toml::source_region& region) {
    return tomlPlace(file, region);
}

// Starts from defaultGlobals, so a parameter the table leaves out keeps its default and a null
// table gives the defaults alone. One walk over the table appends the 'extra' bytes and collects
// the other settings; these are looked up and written afterwards, so a fault in 'extra' is
// reported before an unknown parameter.
bool readGlobals(const toml::table* table, const std::string& file, std::vector<uint8_t>& globals,
                 std::string& error) {
    globals = defaultGlobals();
    if (table == nullptr) return true;
    struct Setting {
        std::string path;
        const toml::node* node;
        toml::source_region region;
    };
    std::vector<Setting> settings;
    // unit.parameter paths from nested and dotted tables.
    auto flatten = [&settings](const toml::table& t, const std::string& prefix, auto& self) -> void {
        for (auto&& [key, value] : t) {
            const std::string path = prefix + "." + std::string(key.str());
            if (const toml::table* inner = value.as_table()) {
                // The lambda gets itself as an argument because its own body has no name to call
                // it by. A key b inside a table a is collected as a.b.
                self(*inner, path, self);
            } else {
                settings.push_back({path, &value, key.source()});
            }
        }
    };
    for (auto&& [key, value] : *table) {
        // Only a top-level 'extra' holds raw bytes. Inside a nested table the same word is looked
        // up like a parameter name.
        if (key.str() == "extra") {
            const toml::array* extra = value.as_array();
            if (extra == nullptr) {
                error = place(file, key.source()) + ": 'extra' must be an array of bytes";
                return false;
            }
            for (const toml::node& b : *extra) {
                const auto* integer = b.as_integer();
                if (integer == nullptr || integer->get() < 0 || integer->get() > 255) {
                    error = place(file, b.source()) + ": the bytes of 'extra' are integers from 0 to 255";
                    return false;
                }
                globals.push_back(static_cast<uint8_t>(integer->get()));
            }
            if (globals.size() > kMaxGlobalsSize) {
                error = place(file, key.source()) + ": the GlobalParams block would exceed 16384 bytes";
                return false;
            }
            continue;
        }
        if (const toml::table* inner = value.as_table()) {
            flatten(*inner, std::string(key.str()), flatten);
        } else {
            settings.push_back({std::string(key.str()), &value, key.source()});
        }
    }
    for (const Setting& s : settings) {
        const ParamInfo* param = findParam(ParamGroup::globals, s.path);
        if (param == nullptr) {
            error = place(file, s.region) + ": unknown global parameter '" + s.path +
                    "' (zorvi-song params globals lists them)";
            return false;
        }
        uint8_t v = 0;
        if (!readParamValue(*param, *s.node, s.path, file, s.region, v, error)) return false;
        // The block only grows after defaultGlobals, so an index that fits the default block fits
        // here too, with or without 'extra'.
        globals[size_t(param->index)] = v;
    }
    return true;
}

// {3} gives "program 3" and {1, 2, 5} gives "programs 1, 2 and 5". The list must not be empty.
std::string programList(const std::vector<int>& programs) {
    std::string list;
    for (size_t i = 0; i < programs.size(); ++i) {
        list += (i == 0 ? "" : (i + 1 == programs.size() ? " and " : ", ")) + std::to_string(programs[i]);
    }
    return (programs.size() == 1 ? "program " : "programs ") + list;
}

std::string midiWhere(size_t track, size_t index, uint32_t offset) {
    return "track " + std::to_string(track) + ", event " + std::to_string(index) + ", byte offset " +
           std::to_string(offset);
}

// Where a song's event came from in the MIDI file.
struct MidiPlace {
    // Track and index both count from 0: the track within the file, the event within that track's
    // list.
    size_t track;
    size_t index;
    uint32_t offset;
};

std::string midiWhere(const MidiPlace& p) { return midiWhere(p.track, p.index, p.offset); }

// The places of one channel's events, stream by stream.
struct ChannelPlaces {
    // Each vector runs parallel to the ChannelRecord vector of the same name: entry i tells where
    // event i came from. Append to both together, or later messages name the wrong event.
    std::vector<MidiPlace> notes;
    std::vector<MidiPlace> programs;
    std::vector<MidiPlace> bends;
    std::array<std::vector<MidiPlace>, kSongControllers> controllers;
};

// Every event's pulse must be one a song can hold: at most 16777215 pulses
// after the one before it in its stream, and not the never-reached last one.
template <typename Event>
bool checkPulses(const std::vector<Event>& events, const std::vector<MidiPlace>& places,
                 const std::string& what, std::string& error) {
    // The first event is measured from pulse 0. The unsigned subtraction below needs the events in
    // pulse order, which the sort in addMidiEventsPlaced gives. Events at 10 and 16777226 lie
    // 16777216 pulses apart, one more than allowed.
    uint32_t previous = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const uint32_t pulse = events[i].pulse;
        if (pulse == kNoPulse) {
            error = "MIDI " + midiWhere(places[i]) + ": " + what +
                    " falls on pulse 4294967295, which no song reaches";
            return false;
        }
        if (pulse - previous > kMaxDelta) {
            error = "MIDI " + midiWhere(places[i]) + ": " + what + " comes " +
                    std::to_string(pulse - previous) +
                    " pulses after the one before it, more than the 16777215 a song can hold";
            return false;
        }
        previous = pulse;
    }
    return true;
}

}  // namespace

// Every byte at the parameter table's default: what a program the song file
// leaves out plays.
InstrumentRecord songFileDefaultInstrument() {
    // Only the transpose byte is set here; the others come from defaultInstrument. A change to the
    // table's transpose default therefore also changes how the filled gaps between a song file's
    // programs sound.
    InstrumentRecord inst = defaultInstrument();
    inst.voiceParams[kVoiceTranspose] = kVoiceParamTable[kVoiceTranspose].defaultValue;
    return inst;
}

bool readSongSettings(const std::string& text, const std::string& file, SongSettings& out,
                      BuildReport& report, std::string& error) {
    return readSongSettings(text, file, SongReadOptions{}, out, report, error);
}

// Fills everything in the settings that comes from the song file; tempo map and channels stay
// empty until the MIDI events are added. The first error ends the reading and leaves out partly
// filled. The report is only appended to, so after a failure it may already hold warnings and
// notices.
bool readSongSettings(const std::string& text, const std::string& file, const SongReadOptions& options,
                      SongSettings& out, BuildReport& report, std::string& error) {
    out = SongSettings{};
    std::string parsed;
    if (!songTextForParser(text, file, parsed, error)) return false;
    toml::table root;
    try {
        root = toml::parse(parsed, file);
    } catch (const toml::parse_error& e) {
        error = place(file, e.source()) + ": " + std::string(e.description());
        return false;
    }
    // Refusing unknown keys turns a misspelled one into an error instead of a setting that
    // silently has no effect.
    for (auto&& [key, value] : root) {
        std::string k(key.str());
        if (k != "midi" && k != "globals" && k != "instrument" && k != "speech" && k != "gm") {
            error = place(file, key.source()) + ": unknown key '" + k + "'";
            return false;
        }
    }
    out.generalMidi = options.generalMidi;
    if (const toml::node* gm = root.get("gm")) {
        const auto* flag = gm->as_boolean();
        if (flag == nullptr) {
            error = place(file, gm->source()) + ": 'gm' must be true or false";
            return false;
        }
        // Either side can switch the mode on, and neither can switch it off: gm = false in the
        // file does not undo the option.
        out.generalMidi = out.generalMidi || flag->get();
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
    // The General MIDI block takes the place of the defaults only when the file has no [globals]
    // at all. A table that is there, even an empty one, keeps the block readGlobals made.
    if (out.generalMidi && globals == nullptr) out.song.globalParams = generalMidiGlobals();

    // Keyed by program, so the loops below go in ascending program order whatever the order in the
    // file, and the last key is the highest program.
    std::map<int, SongInstrument> instruments;
    const PresetLookup lookup = presetLookup(options.folder);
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
            const toml::node* programNode = t->get("program");
            if (programNode == nullptr) {
                error = place(file, t->source()) + ": instrument without 'program'";
                return false;
            }
            const auto* programValue = programNode->as_integer();
            if (programValue == nullptr || programValue->get() < 0 || programValue->get() > 127) {
                error = place(file, programNode->source()) + ": 'program' must be an integer from 0 to 127";
                return false;
            }
            SongInstrument inst;
            inst.program = int(programValue->get());
            inst.place = place(file, t->source());
            if (!readInstrumentTable(*t, file, InstrumentKeys::song,
                                     "program " + std::to_string(inst.program), lookup, inst.source,
                                     report.warnings, error)) {
                return false;
            }
            // The assignment below would otherwise replace the first definition without a word.
            if (instruments.count(inst.program) != 0) {
                error = place(file, t->source()) + ": program " + std::to_string(inst.program) +
                        " is defined twice";
                return false;
            }
            instruments[inst.program] = std::move(inst);
        }
    }
    std::vector<int> newTranspose;
    for (auto& [program, inst] : instruments) {
        if (!inst.source.transposeGiven) newTranspose.push_back(program);
        // Copied, not moved, because the map is read again below to fill the bank.
        out.instruments.push_back(inst);
    }
    if (!newTranspose.empty()) {
        // All the programs share one notice, so the wording has to follow their number: "program 2
        // leaves", but "programs 2 and 5 leave".
        const bool one = newTranspose.size() == 1;
        report.notices.push_back(
            programList(newTranspose) +
            (one ? " leaves transpose out and so takes" : " leave transpose out and so take") +
            " +12 semitones: MIDI notes sound at their pitch (note 69 at 440 Hz), an "
            "octave above what zorvi-song gave before; transpose = 64 keeps the old pitch");
    }
    // The bank is indexed by program number, so it needs a record for every program up to the
    // highest one defined. With programs 0 and 3 defined, 1 and 2 get the default instrument and a
    // warning each, and the bank has four records. In General MIDI mode song.instruments stays
    // empty here, and buildSongImageFromMidi calls applyGeneralMidi later.
    if (!out.generalMidi) {
        if (instruments.count(0) == 0) {
            error = file +
                    ": the song file defines no instrument for program 0, which every channel starts with "
                    "(or set gm = true to take General MIDI instruments from the library)";
            return false;
        }
        // The check above has made sure that program 0 exists, so the map is not empty and rbegin
        // is valid.
        const int last = instruments.rbegin()->first;
        for (int p = 0; p <= last; ++p) {
            auto found = instruments.find(p);
            if (found == instruments.end()) {
                report.warnings.push_back("program " + std::to_string(p) +
                                          " is not defined; it gets the default instrument");
                out.song.instruments.push_back(songFileDefaultInstrument());
                // instrumentNames runs parallel to song.instruments, so a filled gap needs its
                // empty name too.
                out.instrumentNames.emplace_back();
            } else {
                out.song.instruments.push_back(found->second.source.record);
                out.instrumentNames.push_back(found->second.source.name);
            }
        }
    }
    // Encodes the bank only to learn its size. Checking here lets the message name the song file;
    // what writeSongImage throws later is reported under the MIDI file's name.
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
        // Set for an empty array as well, so it tells whether the key was there and not whether
        // there are texts.
        out.hasSpeech = true;
        for (const toml::node& t : *texts) {
            const auto* s = t.as_string();
            if (s == nullptr) {
                error = place(file, t.source()) + ": a speech text must be a string";
                return false;
            }
            for (unsigned char c : s->get()) {
                // A zero byte would end the text early, since the image's texts are read back as
                // zero-terminated strings. TOML strings are UTF-8, so every character outside
                // ASCII has bytes above 127 and is refused here.
                if (c == 0 || c > 127) {
                    error = place(file, t.source()) + ": speech texts are 7-bit characters";
                    return false;
                }
            }
            out.song.speechTexts.push_back(s->get());
            for (const PhonemeProblem& problem : checkPhonemeText(s->get())) {
                // A bad phoneme does not stop the build. The text has just been appended, so
                // size() - 1 is its slot, counted from 0.
                report.warnings.push_back(place(file, t.source()) + ": speech text " +
                                          std::to_string(out.song.speechTexts.size() - 1) + ", character " +
                                          std::to_string(problem.position) + ": " + problem.what +
                                          " (it plays as a pause)");
            }
        }
        std::vector<uint8_t> block = encodeSpeechTexts(out.song.speechTexts);
        // The limit itself is already too much: decodeSongImage takes a size field of
        // kMaxSpeechSize or more as the choice of the default texts.
        if (block.size() >= kMaxSpeechSize) {
            error = place(file, speech->source()) + ": the speech texts take " +
                    std::to_string(block.size()) +
                    " bytes; the format holds at most 8191 (beyond that every text becomes a space)";
            return false;
        }
        // An empty text list alone looks like a song file without 'speech'. Storing the encoded
        // block keeps speech = [] apart from a key that was left out.
        if (out.song.speechTexts.empty()) out.song.speechBlock = block;
    }
    return true;
}

namespace {

// The place of the first event at each pulse that went into the song, in
// pulse order: the validator names a pulse, the messages name the event.
using PulsePlaces = std::vector<std::pair<uint32_t, MidiPlace>>;

// Declared ahead because addMidiEvents, outside the unnamed namespace, calls it before its
// definition. pulsePlaces may be null, and then no list of places is made.
bool addMidiEventsPlaced(const MidiFile& midi, SongRecord& song, BuildReport& report, std::string& error,
                         PulsePlaces* pulsePlaces);

}  // namespace

bool addMidiEvents(const MidiFile& midi, SongRecord& song, BuildReport& report, std::string& error) {
    return addMidiEventsPlaced(midi, song, report, error, nullptr);
}

namespace {

// Puts the events of all tracks into one list in pulse order, splits that by channel and stream,
// checks each stream and moves the result into the song. song.tempo must be empty on entry:
// entries are appended to it, and checkPulses pairs them by index with tempoPlaces, which starts
// empty. On failure the song may be partly filled.
bool addMidiEventsPlaced(const MidiFile& midi, SongRecord& song, BuildReport& report, std::string& error,
                         PulsePlaces* pulsePlaces) {
    song.ppqn = midi.division;
    struct Placed {
        const MidiEvent* event;
        MidiPlace place;
    };
    std::vector<Placed> events;
    for (size_t t = 0; t < midi.tracks.size(); ++t) {
        for (size_t i = 0; i < midi.tracks[t].events.size(); ++i) {
            const MidiEvent& e = midi.tracks[t].events[i];
            events.push_back({&e, {t, i, e.offset}});
        }
    }
    // The sort must be stable: events on the same pulse then keep their track order and, within a
    // track, their file order. A note off written before a note on at the same pulse stays before
    // it.
    std::stable_sort(events.begin(), events.end(),
                     [](const Placed& a, const Placed& b) { return a.event->pulse < b.event->pulse; });

    // The tempo map: every pulse with a tempo or time-signature event gives
    // one entry with what is in force there (120 BPM in 4/4 before).
    TempoRecord current;
    // Microseconds per quarter note: 60000000 / 500000 = 120 beats per minute.
    current.tempo = 500000;
    // An entry waits here until the pulse moves on, so that a tempo and a time signature on one
    // pulse become one entry. With tempo 400000 and 3/4 both at pulse 960, a single entry holds
    // both; a new tempo alone at 1920 then gives an entry that repeats 3/4, since current keeps
    // its other fields.
    bool pending = false;
    uint32_t pendingPulse = 0;
    MidiPlace pendingPlace{};
    std::vector<MidiPlace> tempoPlaces;
    std::array<ChannelRecord, kSongChannels> channels;
    std::array<ChannelPlaces, kSongChannels> places;
    for (const Placed& p : events) {
        const MidiEvent& e = *p.event;
        // Tested for every event, before the event changes current. Done later, the waiting entry
        // would take on values that belong to the next pulse.
        if (pending && e.pulse != pendingPulse) {
            current.pulse = pendingPulse;
            song.tempo.push_back(current);
            tempoPlaces.push_back(pendingPlace);
            pending = false;
        }
        const std::string where = midiWhere(p.place);
        ChannelPlaces& at = places[e.channel];
        switch (e.kind) {
        case MidiKind::meta:
            if (e.data1 == kMetaTempo) {
                if (e.data.size() != 3) {
                    error = "MIDI " + where + ": tempo event of " + std::to_string(e.data.size()) +
                            " bytes (3 expected)";
                    return false;
                }
                // Most significant byte first: 07 A1 20 is 500000.
                current.tempo = uint32_t(e.data[0]) << 16 | uint32_t(e.data[1]) << 8 | e.data[2];
                // The place of the first tempo or signature event on the pulse stands for the
                // whole entry in messages.
                if (!pending) pendingPlace = p.place;
                pending = true;
                pendingPulse = e.pulse;
            } else if (e.data1 == kMetaTimeSignature) {
                // The second byte is a power of two. 7 gives 128, the largest that fits the
                // one-byte denominator; 8 would give 256, which the cast turns into 0.
                if (e.data.size() != 4 || e.data[1] > 7) {
                    error = "MIDI " + where + ": malformed time signature";
                    return false;
                }
                current.numerator = e.data[0];
                current.denominator = static_cast<uint8_t>(1u << e.data[1]);
                // The third data byte, the metronome click, has no field in the record and is
                // dropped. songToMidi writes a fixed 24 in its place.
                current.third = e.data[3];
                if (!pending) pendingPlace = p.place;
                pending = true;
                pendingPulse = e.pulse;
            } else if (e.data1 != kMetaEndOfTrack) {
                char name[8];
                std::snprintf(name, sizeof name, "0x%02X", e.data1);
                report.ignored.push_back("meta event " + std::string(name) + " at " + where);
            }
            break;
        case MidiKind::noteOn:
            channels[e.channel].notes.push_back({e.pulse, e.data1, e.data2});
            at.notes.push_back(p.place);
            break;
        case MidiKind::noteOff:
            // The song has no separate note off: velocity 0 marks the end of a note, just as for a
            // note on with velocity 0. The release velocity is lost.
            channels[e.channel].notes.push_back({e.pulse, e.data1, 0});
            at.notes.push_back(p.place);
            break;
        case MidiKind::program:
            channels[e.channel].programs.push_back({e.pulse, e.data1});
            at.programs.push_back(p.place);
            break;
        case MidiKind::controller:
            // Controllers 1 to 7 go to indexes 0 to 6; any other number is only listed as ignored.
            if (e.data1 >= 1 && e.data1 <= 7) {
                channels[e.channel].controllers[e.data1 - 1].push_back({e.pulse, e.data2});
                at.controllers[e.data1 - 1].push_back(p.place);
            } else {
                report.ignored.push_back("controller " + std::to_string(e.data1) + " at " + where);
            }
            break;
        case MidiKind::pitchBend:
            channels[e.channel].bends.push_back({e.pulse, e.data1, e.data2});
            at.bends.push_back(p.place);
            break;
        case MidiKind::polyPressure:
        case MidiKind::channelPressure: report.ignored.push_back("pressure event at " + where); break;
        case MidiKind::sysex: report.ignored.push_back("system exclusive event at " + where); break;
        }
    }
    // The loop stores an entry only when a later event arrives, so one on the last pulse is still
    // waiting here.
    if (pending) {
        current.pulse = pendingPulse;
        song.tempo.push_back(current);
        tempoPlaces.push_back(pendingPlace);
    }
    if (!checkPulses(song.tempo, tempoPlaces, "a tempo or time signature", error)) return false;
    for (int c = 0; c < kSongChannels; ++c) {
        ChannelRecord& ch = channels[c];
        const ChannelPlaces& at = places[c];
        const std::string channel = "channel " + std::to_string(c + 1);
        if (!ch.notes.empty()) {
            // The chain stops at the first stream that fails, so error keeps the message of that
            // stream and no later check overwrites it.
            bool ok = checkPulses(ch.notes, at.notes, "a note of " + channel, error) &&
                      checkPulses(ch.programs, at.programs, "a program change of " + channel, error) &&
                      checkPulses(ch.bends, at.bends, "a pitch bend of " + channel, error);
            for (int k = 0; ok && k < kSongControllers; ++k) {
                ok = checkPulses(ch.controllers[k], at.controllers[k],
                                 "controller " + std::to_string(k + 1) + " of " + channel, error);
            }
            if (!ok) return false;
            // The programs a channel changes to must have an instrument (when
            // the instruments are known, as in a build).
            for (size_t i = 0; i < ch.programs.size() && !song.instruments.empty(); ++i) {
                // Programs count from 0, so with four instruments the highest allowed is 3 and a
                // change to 4 is refused.
                if (ch.programs[i].value >= song.instruments.size()) {
                    error = "MIDI " + midiWhere(at.programs[i]) + ": " + channel + " changes to program " +
                            std::to_string(ch.programs[i].value) + " at pulse " +
                            std::to_string(ch.programs[i].pulse) +
                            ", which the song file does not define (in General MIDI program " +
                            std::to_string(ch.programs[i].value) + " is " +
                            generalMidiProgramName(ch.programs[i].value & 0x7F) +
                            ": define [[instrument]] program = " + std::to_string(ch.programs[i].value) +
                            ", or build with --gm to take the library's instruments)";
                    return false;
                }
            }
        } else {
            // A channel is stored only if it has notes, and decodeSongImage likewise skips one
            // whose note stream is empty. One warning gives the number of events lost, instead of
            // one for each.
            size_t n = ch.programs.size() + ch.bends.size();
            for (const auto& k : ch.controllers) n += k.size();
            if (n != 0) {
                report.warnings.push_back("channel " + std::to_string(c + 1) + " has no notes: its " +
                                          std::to_string(n) +
                                          " other events cannot be stored and are left out");
            }
            ch = ChannelRecord{};
        }
        // From here on the events are in song.channels and the local records are moved from, so
        // the code below must read the song.
        song.channels[c] = std::move(ch);
    }
    // Made only after the channels without notes were emptied, so that it lists no event the song
    // does not hold.
    if (pulsePlaces != nullptr) {
        pulsePlaces->clear();
        auto add = [&](const auto& events, const std::vector<MidiPlace>& places) {
            for (size_t i = 0; i < events.size(); ++i) pulsePlaces->push_back({events[i].pulse, places[i]});
        };
        add(song.tempo, tempoPlaces);
        for (int c = 0; c < kSongChannels; ++c) {
            const ChannelRecord& ch = song.channels[c];
            if (ch.notes.empty()) continue;
            add(ch.notes, places[c].notes);
            add(ch.programs, places[c].programs);
            add(ch.bends, places[c].bends);
            for (int k = 0; k < kSongControllers; ++k) add(ch.controllers[k], places[c].controllers[k]);
        }
        // On equal pulses the smaller byte offset comes first. The search in
        // buildSongImageFromMidi therefore lands on the event that stands earliest in the file
        // among those at the pulse.
        std::stable_sort(pulsePlaces->begin(), pulsePlaces->end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second.offset < b.second.offset;
        });
    }
    return true;
}

// The programs the channels select: program 0 where a note comes before a
// channel's first program change, and every program change.
std::set<int> programsPlayed(const SongRecord& song) {
    std::set<int> played;
    for (const ChannelRecord& ch : song.channels) {
        if (ch.notes.empty()) continue;
        // Strictly before: a program change on the same pulse as the first note already applies to
        // it. With the first note at 0, a change to 5 at 0 gives {5}, while a change to 5 at 480
        // gives {0, 5}.
        if (ch.programs.empty() || ch.notes.front().pulse < ch.programs.front().pulse) played.insert(0);
        for (const ValueRecord& p : ch.programs) played.insert(p.value);
    }
    return played;
}

// An instrument the song file defines that no channel selects is most
// likely a mistake in the MIDI file or in the program number.
void reportUnplayedInstruments(const SongSettings& settings, BuildReport& report) {
    if (settings.generalMidi) return;  // applyGeneralMidi tells of those
    const std::set<int> played = programsPlayed(settings.song);
    // Goes through the instruments read from the file and not song.instruments, which also holds
    // the defaults put into gaps; those need no second warning.
    for (const SongInstrument& inst : settings.instruments) {
        if (played.count(inst.program) != 0) continue;
        const std::string name = inst.source.name.empty() ? "" : " (\"" + inst.source.name + "\")";
        report.warnings.push_back(inst.place + ": program " + std::to_string(inst.program) + name +
                                  " is defined, but no channel of the MIDI file plays it");
    }
}

}  // namespace

// Reads both files and leaves the rest to buildSongImageFromMidi. The song file's folder serves
// twice: for the preset lookup and for a relative MIDI path.
bool buildSongImage(const std::filesystem::path& tomlPath, std::vector<uint8_t>& image, BuildReport& report,
                    std::string& error, const BuildOptions& options) {
    std::vector<uint8_t> tomlBytes;
    if (!readWholeFile(tomlPath.string(), tomlBytes, error)) return false;
    const std::string text(tomlBytes.begin(), tomlBytes.end());
    SongSettings settings;
    const SongReadOptions readOptions{options.generalMidi, tomlPath.parent_path()};
    if (!readSongSettings(text, tomlPath.string(), readOptions, settings, report, error)) return false;
    std::filesystem::path midiPath = settings.midiPath;
    // A relative path counts from the song file's folder, so the build gives the same result from
    // any working directory.
    if (midiPath.is_relative()) midiPath = tomlPath.parent_path() / midiPath;
    std::vector<uint8_t> midiBytes;
    if (!readWholeFile(midiPath.string(), midiBytes, error)) return false;
    return buildSongImageFromMidi(settings, midiBytes, midiPath.string(), image, report, error);
}

// Adds the MIDI events to settings.song in place, so each call needs freshly read settings: a
// second call on the same ones would append to the tempo map of the first. When validation fails,
// image already holds the refused bytes, so callers must go by the return value.
bool buildSongImageFromMidi(SongSettings& settings, std::span<const uint8_t> midiBytes,
                            const std::string& midiName, std::vector<uint8_t>& image, BuildReport& report,
                            std::string& error) {
    MidiFile midi;
    std::string midiError;
    if (!readMidiFile(midiBytes, midi, midiError)) {
        error = midiName + ": " + midiError;
        return false;
    }
    SongRecord& song = settings.song;
    std::string eventsError;
    // Has to come before the events are added. The program check there goes by song.instruments,
    // which readSongSettings leaves empty in this mode, and an empty list skips the check.
    if (settings.generalMidi && !applyGeneralMidi(midi, settings, report, eventsError)) {
        error = midiName + ": " + eventsError;
        return false;
    }
    PulsePlaces pulsePlaces;
    if (!addMidiEventsPlaced(midi, song, report, eventsError, &pulsePlaces)) {
        error = midiName + ": " + eventsError;
        return false;
    }
    reportUnplayedInstruments(settings, report);
    // writeSongImage reports failure by throwing; here that becomes the false and error text which
    // the other steps use.
    try {
        image = writeSongImage(song);
    } catch (const std::exception& e) {
        error = midiName + ": " + e.what();
        return false;
    }
    SongValidation check = validateSongImage(image.data(), image.size());
    if (!check.ok) {
        error = "the built song would not play: " + check.message;
        // Finds the first listed event at or after the problem pulse. Only an exact match may be
        // named; if no event lies on that pulse, the message set above stays.
        const auto at =
            std::lower_bound(pulsePlaces.begin(), pulsePlaces.end(), check.problemPulse,
                             [](const auto& entry, uint32_t pulse) { return entry.first < pulse; });
        if (at != pulsePlaces.end() && at->first == check.problemPulse) {
            error = midiName + ": MIDI " + midiWhere(at->second) +
                    ": the built song would not play: " + check.message;
        }
        return false;
    }
    return true;
}

// The order of the output matters in TOML: midi and speech are top-level keys and must come before
// [globals], because a key after a table header belongs to that table.
std::string writeSongToml(const DecodedSong& decoded, const std::string& midiName) {
    const SongRecord& song = decoded.song;
    std::ostringstream out;
    out << "# Zorvi song: sound design; the events are in " << midiName << ".\n";
    out << "midi = " << tomlQuoted(midiName) << "\n";
    // With the default texts the key is left out. A real block without texts gives an empty array
    // instead, which readSongSettings keeps apart from a missing key.
    if (!decoded.speechDefaults) {
        out << "speech = [\n";
        for (const std::string& t : song.speechTexts) out << "  " << tomlQuoted(t) << ",\n";
        out << "]\n";
    }
    out << "\n[globals]\n";
    const std::vector<uint8_t>& globals = song.globalParams;
    for (const ParamInfo& p : kGlobalParamTable) {
        // A block shorter than the parameter table writes only the parameters it has bytes for.
        if (size_t(p.index) < globals.size()) {
            char path[96];
            paramPath(p, path, sizeof path);
            out << path << " = " << paramValueText(p, globals[size_t(p.index)]) << "\n";
        }
    }
    // Bytes beyond the table have no names and go out as plain numbers, which readGlobals appends
    // again. If the table had 40 entries, a block of 43 bytes would give three numbers in 'extra'.
    const size_t named = kGlobalParamTable.size();
    if (globals.size() > named) {
        out << "extra = [";
        for (size_t i = named; i < globals.size(); ++i) out << (i > named ? ", " : "") << int(globals[i]);
        out << "]\n";
    }
    for (size_t p = 0; p < song.instruments.size(); ++p) {
        out << "\n[[instrument]]\nprogram = " << p << "\n";
        // decodeSongImage leaves instrumentNames empty, so the list may be shorter than the bank
        // and its size is tested first.
        if (p < decoded.instrumentNames.size() && !decoded.instrumentNames[p].empty())
            out << "name = " << tomlQuoted(decoded.instrumentNames[p]) << "\n";
        out << writeInstrumentTables(song.instruments[p], "instrument.");
    }
    return out.str();
}

// Writes the tempo map as the first track and then one track for each channel that has notes.
// Values out of range are clamped without a message here, so a caller that wants to warn of them
// has to ask songFileLimits.
MidiFile songToMidi(const SongRecord& song) {
    MidiFile midi;
    midi.format = 1;
    // What a MIDI file cannot hold is brought into its range (songFileLimits
    // tells when): a division of at most 32767, tempos of 24 bits.
    midi.division = static_cast<uint16_t>(std::min<uint32_t>(song.ppqn, kMaxMidiDivision));
    MidiTrack tempo;
    for (const TempoRecord& t : song.tempo) {
        const uint32_t us = std::min<uint32_t>(t.tempo, kMaxMidiTempo);
        tempo.events.push_back(
            midiMetaEvent(t.pulse, kMetaTempo, {uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)}));
        // The smallest power of two that reaches the denominator, up to 128: 8 gives 3, 6 is
        // rounded up to 8 and also gives 3, and 0 gives power 0, a denominator of 1.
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
        // The order numbers are 0 for programs, 1 to 7 for the controllers, 8 for bends and 9 for
        // notes. A program change thus precedes a note on the same pulse, as programsPlayed
        // assumes.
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
            // Velocity 0 becomes a real note off. It gets release velocity 64, the usual value
            // where none is known; reading the file back drops it and stores 0 again.
            add(9, midiChannelEvent(n.pulse, n.velocity ? MidiKind::noteOn : MidiKind::noteOff, channel,
                                    n.note, n.velocity ? n.velocity : 64));
        }
        // Being stable, the sort keeps events with the same pulse and order number as the song has
        // them, such as the end of a note and its restart on one pulse.
        std::stable_sort(all.begin(), all.end(), [](const Keyed& a, const Keyed& b) {
            return a.pulse != b.pulse ? a.pulse < b.pulse : a.order < b.order;
        });
        MidiTrack track;
        for (Keyed& k : all) track.events.push_back(std::move(k.event));
        midi.tracks.push_back(std::move(track));
    }
    return midi;
}

// Compares the decoded image with what a build from the exported files would write and returns a
// sentence for each difference found; an empty list means none was found. It changes nothing in
// the song.
std::vector<std::string> songFileLimits(const DecodedSong& decoded) {
    const SongRecord& song = decoded.song;
    std::vector<std::string> limits;
    const auto n = [](uint64_t v) { return std::to_string(v); };
    if (song.ppqn > kMaxMidiDivision) {
        limits.push_back("ppqn " + n(song.ppqn) + " is beyond the 32767 a MIDI file's division holds");
    }
    for (size_t i = 0; i < song.tempo.size(); ++i) {
        const TempoRecord& t = song.tempo[i];
        if (t.tempo > kMaxMidiTempo) {
            limits.push_back("tempo entry " + n(i) + " holds " + n(t.tempo) +
                             " us per quarter, beyond the 24 bits of a MIDI tempo");
        }
        // A power of two has a single bit set, so t & (t - 1) is 0: 8 & 7 is 0, but 6 & 5 is 4.
        // Zero would pass that test too and is ruled out on its own.
        if (t.denominator == 0 || t.denominator > 128 || (t.denominator & (t.denominator - 1)) != 0) {
            limits.push_back("tempo entry " + n(i) + " has the denominator " + n(t.denominator) +
                             ", which a MIDI time signature cannot hold (powers of two up to 128)");
        }
        // Reading the MIDI file back merges events on one pulse into one entry, so the earlier of
        // two such entries would be lost.
        if (i > 0 && t.pulse == song.tempo[i - 1].pulse) {
            limits.push_back("tempo entries " + n(i - 1) + " and " + n(i) + " share pulse " + n(t.pulse) +
                             "; a MIDI file gives one entry per pulse");
        }
    }
    SongRecord plain = song;
    // With the length cleared, the writer works it out from the events; the copy leaves the
    // caller's song as it was. The length is then read from byte 4 of the image.
    plain.lengthPulses.reset();
    const uint32_t last = loadU32(writeSongImage(plain), 4);  // the length a build writes
    if (song.lengthPulses && *song.lengthPulses != last) {
        limits.push_back("the length field says pulse " + n(*song.lengthPulses) +
                         " where the last event is at " + n(last) + ", which a build takes");
    }
    // The decoded records do not show how the bank was laid out, so the original bytes are
    // compared with a fresh encoding. Records stored in another order are found this way.
    if (decoded.bankBlock != encodeInstrumentBank(song.instruments)) {
        limits.push_back(
            "the instrument bank is not laid out as a build lays it out (each program's record "
            "in program order right after the offsets)");
    }
    // A size of 0 also selects the defaults but is what a build writes itself, so it falls through
    // both branches and gives no message.
    if (decoded.speechSizeField >= kMaxSpeechSize) {
        limits.push_back("the SpeechTexts size " + n(decoded.speechSizeField) +
                         " selects the default texts, for which a build writes 0");
    } else if (!decoded.speechDefaults) {
        for (size_t i = 0; i < song.speechTexts.size(); ++i) {
            for (unsigned char c : song.speechTexts[i]) {
                if (c > 127) {
                    limits.push_back("speech text " + n(i) +
                                     " holds bytes above 127, which song files cannot hold");
                    // One message per text is enough, however many such bytes it has.
                    break;
                }
            }
        }
        // Like the bank, the block is compared byte for byte, because the decoded texts no longer
        // tell where in the block they stood.
        if (decoded.speechBlock != encodeSpeechTexts(song.speechTexts)) {
            limits.push_back(
                "the speech block is not laid out as a build lays it out (the texts in slot order "
                "right after their offsets, each once)");
        }
    }
    // partsEnd is where decodeSongImage stopped reading. Bytes after it are in none of the
    // records, so the exported files would lose them.
    if (decoded.imageBytes > decoded.partsEnd) {
        limits.push_back(n(decoded.imageBytes - decoded.partsEnd) +
                         " bytes follow the last part of the image, where a build ends");
    }
    return limits;
}

}  // namespace zorvi
