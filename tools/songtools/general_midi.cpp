/*
 * Fits a General MIDI file to the song's channels and its bank of instruments. applyGeneralMidi
 * first surveys notes and program changes per channel, then finds channels for the part on the
 * speech channel and for the pieces of the drum kit, then builds the bank from the song file's own
 * programs and library presets, and last rewrites the events to match. The target, pieceChannel
 * and bankIndex tables made by the early steps drive the last one, so the steps cannot change
 * places. The constant tables supply names for messages and the preset for a program family or kit
 * piece.
 */
#include "general_midi.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <sstream>

#include "audio/song/instrument_builder.h"
#include "preset_library.h"

namespace zorvi {

// Indexed by program / 8, so the order is fixed: programs 32 to 39 give 4, "bass/finger".
const GeneralMidiFamily kGeneralMidiFamily[kGeneralMidiFamilies] = {
    {"Piano", "keys/piano"},
    {"Chromatic Percussion", "bell/celesta"},
    {"Organ", "keys/organ"},
    {"Guitar", "pluck/guitar"},
    {"Bass", "bass/finger"},
    {"Strings", "pad/strings"},
    {"Ensemble", "pad/ensemble"},
    {"Brass", "lead/brass"},
    {"Reed", "lead/reed"},
    {"Pipe", "lead/flute"},
    {"Synth Lead", "lead/saw"},
    {"Synth Pad", "pad/warm"},
    {"Synth Effects", "pad/atmosphere"},
    {"Ethnic", "pluck/koto"},
    {"Percussive", "bell/steel-drum"},
    {"Sound Effects", "riser/noise"},
};

// In the order they get a channel when channels are few.
const KitPiece kKitPiece[kKitPieces] = {
    {"kick", "drums/kick", "35 36"},
    {"snare", "drums/snare", "38 40"},
    {"closed hat", "drums/hat-closed", "42 44"},
    {"clap", "drums/clap", "39"},
    {"open hat", "drums/hat-open", "46"},
    {"toms", "drums/tom", "41 43 45 47 48 50"},
    {"crash", "drums/crash", "49 57"},
};

namespace {

// Indexed by the program number counted from 0, as it stands in the MIDI event.
const char* const kProgramNames[128] = {
    "Acoustic Grand Piano",
    "Bright Acoustic Piano",
    "Electric Grand Piano",
    "Honky-tonk Piano",
    "Electric Piano 1",
    "Electric Piano 2",
    "Harpsichord",
    "Clavinet",
    "Celesta",
    "Glockenspiel",
    "Music Box",
    "Vibraphone",
    "Marimba",
    "Xylophone",
    "Tubular Bells",
    "Dulcimer",
    "Drawbar Organ",
    "Percussive Organ",
    "Rock Organ",
    "Church Organ",
    "Reed Organ",
    "Accordion",
    "Harmonica",
    "Tango Accordion",
    "Acoustic Guitar (nylon)",
    "Acoustic Guitar (steel)",
    "Electric Guitar (jazz)",
    "Electric Guitar (clean)",
    "Electric Guitar (muted)",
    "Overdriven Guitar",
    "Distortion Guitar",
    "Guitar Harmonics",
    "Acoustic Bass",
    "Electric Bass (finger)",
    "Electric Bass (pick)",
    "Fretless Bass",
    "Slap Bass 1",
    "Slap Bass 2",
    "Synth Bass 1",
    "Synth Bass 2",
    "Violin",
    "Viola",
    "Cello",
    "Contrabass",
    "Tremolo Strings",
    "Pizzicato Strings",
    "Orchestral Harp",
    "Timpani",
    "String Ensemble 1",
    "String Ensemble 2",
    "Synth Strings 1",
    "Synth Strings 2",
    "Choir Aahs",
    "Voice Oohs",
    "Synth Voice",
    "Orchestra Hit",
    "Trumpet",
    "Trombone",
    "Tuba",
    "Muted Trumpet",
    "French Horn",
    "Brass Section",
    "Synth Brass 1",
    "Synth Brass 2",
    "Soprano Sax",
    "Alto Sax",
    "Tenor Sax",
    "Baritone Sax",
    "Oboe",
    "English Horn",
    "Bassoon",
    "Clarinet",
    "Piccolo",
    "Flute",
    "Recorder",
    "Pan Flute",
    "Blown Bottle",
    "Shakuhachi",
    "Whistle",
    "Ocarina",
    "Lead 1 (square)",
    "Lead 2 (sawtooth)",
    "Lead 3 (calliope)",
    "Lead 4 (chiff)",
    "Lead 5 (charang)",
    "Lead 6 (voice)",
    "Lead 7 (fifths)",
    "Lead 8 (bass + lead)",
    "Pad 1 (new age)",
    "Pad 2 (warm)",
    "Pad 3 (polysynth)",
    "Pad 4 (choir)",
    "Pad 5 (bowed)",
    "Pad 6 (metallic)",
    "Pad 7 (halo)",
    "Pad 8 (sweep)",
    "FX 1 (rain)",
    "FX 2 (soundtrack)",
    "FX 3 (crystal)",
    "FX 4 (atmosphere)",
    "FX 5 (brightness)",
    "FX 6 (goblins)",
    "FX 7 (echoes)",
    "FX 8 (sci-fi)",
    "Sitar",
    "Banjo",
    "Shamisen",
    "Koto",
    "Kalimba",
    "Bagpipe",
    "Fiddle",
    "Shanai",
    "Tinkle Bell",
    "Agogo",
    "Steel Drums",
    "Woodblock",
    "Taiko Drum",
    "Melodic Tom",
    "Synth Drum",
    "Reverse Cymbal",
    "Guitar Fret Noise",
    "Breath Noise",
    "Seashore",
    "Bird Tweet",
    "Telephone Ring",
    "Helicopter",
    "Applause",
    "Gunshot",
};

// GM drum notes 35 .. 81.
const char* const kDrumNames[47] = {
    "Acoustic Bass Drum",
    "Bass Drum 1",
    "Side Stick",
    "Acoustic Snare",
    "Hand Clap",
    "Electric Snare",
    "Low Floor Tom",
    "Closed Hi-Hat",
    "High Floor Tom",
    "Pedal Hi-Hat",
    "Low Tom",
    "Open Hi-Hat",
    "Low-Mid Tom",
    "Hi-Mid Tom",
    "Crash Cymbal 1",
    "High Tom",
    "Ride Cymbal 1",
    "Chinese Cymbal",
    "Ride Bell",
    "Tambourine",
    "Splash Cymbal",
    "Cowbell",
    "Crash Cymbal 2",
    "Vibraslap",
    "Ride Cymbal 2",
    "Hi Bongo",
    "Low Bongo",
    "Mute Hi Conga",
    "Open Hi Conga",
    "Low Conga",
    "High Timbale",
    "Low Timbale",
    "High Agogo",
    "Low Agogo",
    "Cabasa",
    "Maracas",
    "Short Whistle",
    "Long Whistle",
    "Short Guiro",
    "Long Guiro",
    "Claves",
    "Hi Wood Block",
    "Low Wood Block",
    "Mute Cuica",
    "Open Cuica",
    "Mute Triangle",
    "Open Triangle",
};

constexpr int kFirstDrumName = 35;

// Covers notes 35 to 81; note 51 is entry 16, "Ride Cymbal 1", and note 82 has no entry.
std::string drumName(int note) {
    if (note >= kFirstDrumName && note < kFirstDrumName + 47) return kDrumNames[note - kFirstDrumName];
    return "no GM drum";
}

// Toms spread over an octave and a half around the tom preset's own pitch.
constexpr int kTomSpread = 2;   // semitones per GM tom note
// Note 41 plays 2 * (41 - 48) = 14 semitones below the preset's pitch and note 50 plays 4 above
// it.
constexpr int kTomCentre = 48;  // the tom note that plays at the preset's pitch

// Reads the numbers out of each piece's notes text, so that text is both the mapping and what the
// warnings print. Note 44 gives 2, the closed hat; note 51 is in no list and gives -1.
int pieceOf(int note) {
    for (int i = 0; i < kKitPieces; ++i) {
        std::istringstream notes(kKitPiece[i].notes);
        int n = 0;
        while (notes >> n) {
            if (n == note) return i;
        }
    }
    return -1;
}

// Channels count from 0 in the code and from 1 in messages: 9 becomes "channel 10".
std::string channelName(int channel) { return "channel " + std::to_string(channel + 1); }

std::string noteCount(size_t n) { return std::to_string(n) + (n == 1 ? " note" : " notes"); }

struct ChannelUse {
    // Set by note-ons and note-offs alike, so it can be true while noteCount is 0.
    bool notes = false;
    // Means something only when notes is true.
    uint32_t firstNote = 0;
    // In pulse order, because the survey walks the sorted events; startsUnset relies on the first
    // entry being the earliest.
    std::vector<std::pair<uint32_t, int>> programs;  // pulse, GM program
    size_t noteCount = 0;                            // note-ons
};

bool isNote(const MidiEvent& e) { return e.kind == MidiKind::noteOn || e.kind == MidiKind::noteOff; }

bool isChannelEvent(const MidiEvent& e) { return e.kind != MidiKind::meta && e.kind != MidiKind::sysex; }

}  // namespace

std::vector<uint8_t> generalMidiGlobals() {
    // The other settings stay as workingGlobals gives them; only the compressor's bytes are
    // replaced.
    std::vector<uint8_t> g = workingGlobals();
    setCompressorBytes(g, kGlobalCompressor,
                       {.detector = 1,
                        .perChannel = 1,
                        .autoMakeup = 0,
                        .lookahead = 2,
                        .threshold = 86,
                        .ratio = 127,
                        .attack = 0,
                        .release = 40,
                        .outputGain = 64});
    return g;
}

const char* generalMidiProgramName(int program) {
    // A number outside 0 to 127 gives an empty name rather than a null pointer.
    return program >= 0 && program < 128 ? kProgramNames[program] : "";
}

// Plans everything before it touches an event. When a preset cannot be loaded it returns false
// with midi unchanged, but by then the song's instruments and their names have been cleared and
// perhaps partly refilled, and the report has gained lines.
bool applyGeneralMidi(MidiFile& midi, SongSettings& settings, BuildReport& report, std::string& error) {
    // What each channel holds, in pulse order.
    std::array<ChannelUse, kSongChannels> use;
    // Points into the tracks, so it is used for the survey only, before events are moved or tracks
    // added.
    std::vector<const MidiEvent*> ordered;
    for (const MidiTrack& t : midi.tracks) {
        for (const MidiEvent& e : t.events) ordered.push_back(&e);
    }
    // Stable, so events on the same pulse keep their track and file order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const MidiEvent* a, const MidiEvent* b) { return a->pulse < b->pulse; });
    std::map<int, size_t> drumNotes;  // drum note -> note-ons
    for (const MidiEvent* e : ordered) {
        if (!isChannelEvent(*e)) continue;
        // The channel indexes arrays of kSongChannels entries, so it must be below that.
        ChannelUse& u = use[e->channel];
        if (isNote(*e)) {
            if (!u.notes) u.firstNote = e->pulse;
            u.notes = true;
            // A note-on with velocity 0 is MIDI's other form of note-off and is not counted.
            if (e->kind == MidiKind::noteOn && e->data2 > 0) {
                ++u.noteCount;
                if (e->channel == kGeneralMidiDrumChannel) ++drumNotes[e->data1];
            }
        } else if (e->kind == MidiKind::program) {
            u.programs.push_back({e->pulse, e->data1});
        }
    }

    // The channels nothing plays on, for the parts that move.
    std::vector<int> free;
    // Lowest channel first. The drum channel is left out because takeFree hands it out separately.
    for (int c = 0; c < kSpeechChannel; ++c) {
        if (c != kGeneralMidiDrumChannel && !use[c].notes) free.push_back(c);
    }
    // Gives a channel or -1. Kit pieces ask with drumsFirst and so get the drum channel before the
    // others; another part gets it only when the free list is empty. The lambda does not record
    // that the drum channel is gone, so the caller must clear drumChannelFree when it receives it.
    auto takeFree = [&free](bool drumsFirst, bool drumChannelFree) {
        if (drumsFirst && drumChannelFree) return kGeneralMidiDrumChannel;
        if (!free.empty()) {
            const int c = free.front();
            free.erase(free.begin());
            return c;
        }
        return drumChannelFree ? kGeneralMidiDrumChannel : -1;
    };
    bool drumChannelFree = true;  // its own notes move to the pieces' channels

    // Channel 16 is the speech channel unless the song sings.
    std::array<int, kSongChannels> target{};
    // Parts stay where they are unless a step below moves them; -1 will mean left out.
    for (int c = 0; c < kSongChannels; ++c) target[c] = c;
    // When the song has speech texts, a part on the speech channel stays there.
    const bool sings = !settings.song.speechTexts.empty();
    if (use[kSpeechChannel].notes && !sings) {
        // Runs before the kit is placed, so this part has first choice of the free channels. It
        // may take the drum channel only when that has no notes, as the kit will want it
        // otherwise.
        int to = takeFree(false, drumChannelFree && !use[kGeneralMidiDrumChannel].notes);
        if (to == kGeneralMidiDrumChannel) drumChannelFree = false;
        target[kSpeechChannel] = to;
        if (to < 0) {
            report.warnings.push_back("General MIDI: " + channelName(kSpeechChannel) + "'s part (" +
                                      noteCount(use[kSpeechChannel].noteCount) +
                                      ") is left out: channel 16 is the speech channel, and no channel "
                                      "is free for it");
        } else {
            report.notices.push_back("General MIDI: " + channelName(kSpeechChannel) + "'s part moves to " +
                                     channelName(to) + " (channel 16 is the speech channel)");
        }
    }

    // The drum channel, split into its kit pieces.
    std::array<int, kKitPieces> pieceChannel;
    // Marks pieces without a channel; the 0 of a plain initialisation would mean channel 1.
    pieceChannel.fill(-1);
    std::array<size_t, kKitPieces> pieceNotes{};
    for (const auto& [note, count] : drumNotes) {
        const int piece = pieceOf(note);
        // Adds up the notes that share a piece: 10 of note 35 and 5 of note 36 make 15 for the
        // kick.
        if (piece >= 0) pieceNotes[piece] += count;
    }
    std::string drumsLine;
    for (int i = 0; i < kKitPieces; ++i) {
        // A piece with no notes takes no channel, which leaves more for those that follow.
        if (pieceNotes[i] == 0) continue;
        // With all seven pieces in use and three free channels, the kick gets the drum channel,
        // the snare, closed hat and clap get the free ones, and the last three pieces are left out
        // with a warning.
        const int to = takeFree(true, drumChannelFree);
        if (to == kGeneralMidiDrumChannel) drumChannelFree = false;
        pieceChannel[i] = to;
        if (to < 0) {
            report.warnings.push_back("General MIDI: the " + std::string(kKitPiece[i].name) +
                                      " (drum notes " + kKitPiece[i].notes + ", " + noteCount(pieceNotes[i]) +
                                      ") is left out: no channel is free for it");
        } else {
            drumsLine += (drumsLine.empty() ? "" : ", ") + std::string(kKitPiece[i].name) + " (" +
                         kKitPiece[i].preset + ") on " + channelName(to);
        }
    }
    if (!drumsLine.empty()) {
        report.notices.push_back("General MIDI: the drums of " + channelName(kGeneralMidiDrumChannel) + ": " +
                                 drumsLine);
    }
    for (const auto& [note, count] : drumNotes) {
        if (pieceOf(note) >= 0) continue;
        report.warnings.push_back("General MIDI: drum note " + std::to_string(note) + " (" + drumName(note) +
                                  ", " + noteCount(count) + ") is left out: the kit has no piece for it");
    }

    // The instruments: one per song-file program or preset, the one of GM
    // program 0 first when a channel plays before its first program change.
    std::map<int, const SongInstrument*> defined;
    // Of two instruments with the same program the later one counts. The pointers go into
    // settings.instruments, which is not the list that is cleared and refilled below.
    for (const SongInstrument& inst : settings.instruments) defined[inst.program] = &inst;
    std::vector<std::string> keys;
    std::map<std::string, int> bankIndex;
    // The song file's own instrument comes first, the family's preset otherwise. Program 33 gives
    // "program 33" when defined and "bass/finger" when not, so undefined programs of one family
    // share a single instrument.
    auto keyOf = [&defined](int gmProgram) {
        if (defined.count(gmProgram) != 0) return "program " + std::to_string(gmProgram);
        return std::string(kGeneralMidiFamily[gmProgram / 8].preset);
    };
    // Numbers keys in the order they are first asked for. That number is the instrument's place in
    // the finished bank, so the order of these calls fixes the programs the events will carry.
    auto indexOf = [&](const std::string& key) {
        auto found = bankIndex.find(key);
        if (found != bankIndex.end()) return found->second;
        const int index = int(keys.size());
        keys.push_back(key);
        bankIndex[key] = index;
        return index;
    };
    // A program change on the same pulse as the first note counts as being in time, hence the
    // strict comparison.
    auto startsUnset = [](const ChannelUse& u) {
        return u.notes && (u.programs.empty() || u.firstNote < u.programs.front().first);
    };
    std::set<int> gmPlayed;
    bool anyStartsUnset = false;
    for (int c = 0; c < kSongChannels; ++c) {
        // Drums are handled by piece, and a part that was left out or has no notes must not add
        // instruments.
        if (c == kGeneralMidiDrumChannel || target[c] < 0 || !use[c].notes) continue;
        if (startsUnset(use[c])) {
            anyStartsUnset = true;
            gmPlayed.insert(0);
        }
        for (const auto& [pulse, program] : use[c].programs) gmPlayed.insert(program);
    }
    // This is the first call to indexOf, so the instrument gets index 0 and such a channel starts
    // on it without a program change.
    if (anyStartsUnset) indexOf(keyOf(0));
    for (int c = 0; c < kSongChannels; ++c) {
        if (c == kGeneralMidiDrumChannel || target[c] < 0 || !use[c].notes) continue;
        std::string line;
        std::set<int> shown;
        // Not only text: the indexOf call at its end enters the program's instrument in the bank.
        // A program that returns later in the part is described once.
        auto describe = [&](int program) {
            if (!shown.insert(program).second) return;
            const std::string key = keyOf(program);
            std::string as = key;
            if (defined.count(program) != 0) {
                const std::string& name = defined.at(program)->source.name;
                as = "the song file's program " + std::to_string(program) +
                     (name.empty() ? "" : " (" + name + ")");
            }
            line += (line.empty() ? "" : ", ") + std::to_string(program) + " " + kProgramNames[program] +
                    " as " + as;
            indexOf(key);
        };
        if (startsUnset(use[c])) describe(0);
        for (const auto& [pulse, program] : use[c].programs) describe(program);
        report.notices.push_back("General MIDI: " + channelName(target[c]) + " plays " + line);
    }
    std::array<int, kKitPieces> pieceProgram{};
    for (int i = 0; i < kKitPieces; ++i) {
        // The kit comes after the melodic parts, so its presets take the indices that follow
        // theirs.
        if (pieceChannel[i] >= 0) pieceProgram[i] = indexOf(kKitPiece[i].preset);
    }
    // Programs defined but not played are reported and do not reach the bank either, since no key
    // was made for them.
    for (const auto& [program, inst] : defined) {
        if (gmPlayed.count(program) == 0) {
            report.warnings.push_back(inst->place + ": program " + std::to_string(program) + " (" +
                                      kProgramNames[program] +
                                      ") is defined, but no channel of the MIDI file plays it");
        }
    }

    std::map<std::string, int> pieceNote;
    settings.song.instruments.clear();
    settings.instrumentNames.clear();
    // Walks the keys in index order, which keeps bankIndex true for the list being built.
    for (const std::string& key : keys) {
        // Keys of this form come from keyOf; the prefix is 8 characters long, so "program 33"
        // gives 33. The rest are preset names for loadPreset.
        if (key.rfind("program ", 0) == 0) {
            const SongInstrument& inst = *defined.at(std::stoi(key.substr(8)));
            settings.song.instruments.push_back(inst.source.record);
            settings.instrumentNames.push_back(inst.source.name);
            continue;
        }
        InstrumentSource preset;
        if (!loadPreset(key, preset, report.warnings, error)) return false;
        settings.song.instruments.push_back(preset.record);
        settings.instrumentNames.push_back(key);
        // The pitch the preset is meant to sound at, or 60 when it names none. The kit's events
        // are set to it below.
        pieceNote[key] = preset.note.value_or(60);
    }
    // Leaves the bank with at least one instrument, even for a file without notes.
    if (settings.song.instruments.empty()) settings.song.instruments.push_back(InstrumentRecord{});

    // The events on their new channels and programs.
    MidiTrack added;
    size_t droppedDrumEvents = 0;
    for (MidiTrack& t : midi.tracks) {
        std::vector<MidiEvent> kept;
        kept.reserve(t.events.size());
        for (MidiEvent& e : t.events) {
            if (!isChannelEvent(e)) {
                // Meta and sysex events belong to no channel and pass through unchanged.
                kept.push_back(std::move(e));
                continue;
            }
            if (e.channel == kGeneralMidiDrumChannel) {
                // Events other than notes get -1 and are dropped: the one drum channel has been
                // split, so a controller or bend has no single piece to go to.
                const int piece = isNote(e) ? pieceOf(e.data1) : -1;
                if (piece < 0 || pieceChannel[piece] < 0) {
                    // Notes are not counted here, as the warnings above already deal with them by
                    // piece or by number.
                    if (!isNote(e)) ++droppedDrumEvents;
                    continue;
                }
                // The GM note chose the piece, and the pitch now comes from the preset, so 35 and
                // 36 sound the same kick. Toms differ by note: with a preset at 60, note 41 gives
                // 46 and note 50 gives 64. Note-offs go through the same sum and so still match
                // their note-ons.
                int pitch = pieceNote[kKitPiece[piece].preset];
                if (std::string(kKitPiece[piece].name) == "toms")
                    pitch += kTomSpread * (e.data1 - kTomCentre);
                e.channel = uint8_t(pieceChannel[piece]);
                // Keeps the pitch a valid MIDI note when a tom preset lies near either end of the
                // range.
                e.data1 = uint8_t(std::clamp(pitch, 0, 127));
                kept.push_back(std::move(e));
                continue;
            }
            const int to = target[e.channel];
            // A part that found no channel loses its controllers and program changes along with
            // its notes.
            if (to < 0) continue;
            if (e.kind == MidiKind::program) e.data1 = uint8_t(bankIndex.at(keyOf(e.data1)));
            e.channel = uint8_t(to);
            kept.push_back(std::move(e));
        }
        // Replaces the track's events only after the loop, which has been moving out of them.
        t.events = std::move(kept);
    }
    for (int c = 0; c < kSongChannels; ++c) {
        if (c == kGeneralMidiDrumChannel || target[c] < 0 || !startsUnset(use[c])) continue;
        const int program = bankIndex.at(keyOf(0));
        if (program != 0)
            added.events.push_back(
                midiChannelEvent(0, MidiKind::program, uint8_t(target[c]), uint8_t(program), 0));
    }
    for (int i = 0; i < kKitPieces; ++i) {
        // A piece at index 0 needs no program change. This happens when no melodic part plays, so
        // that the first piece with a channel opens the bank.
        if (pieceChannel[i] >= 0 && pieceProgram[i] != 0) {
            added.events.push_back(midiChannelEvent(0, MidiKind::program, uint8_t(pieceChannel[i]),
                                                    uint8_t(pieceProgram[i]), 0));
        }
    }
    // The program changes sit at pulse 0 in a track of their own, at the end of the list.
    if (!added.events.empty()) midi.tracks.push_back(std::move(added));
    if (droppedDrumEvents != 0) {
        report.ignored.push_back(std::to_string(droppedDrumEvents) +
                                 " program, controller and bend events of " +
                                 channelName(kGeneralMidiDrumChannel) + " (the kit pieces play as they are)");
    }
    return true;
}

}  // namespace zorvi
