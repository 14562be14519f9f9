// General MIDI files as songs: programs by GM family from the library, the
// drums of channel 10 split into kit pieces at fixed pitches, channel 16
// cleared for speech, and what is left out when channels run out.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "general_midi.h"
#include "preset_library.h"
#include "song_decode.h"
#include "songtools/song_build_support.h"

namespace zorvi {
namespace {

using test::addNote;
using test::contains;

InstrumentRecord preset(const std::string& name) {
    InstrumentSource source;
    std::vector<std::string> warnings;
    std::string error;
    EXPECT_TRUE(loadPreset(name, source, warnings, error)) << error;
    return source.record;
}

// The instrument a channel plays at its first note.
const InstrumentRecord& instrumentOf(const DecodedSong& d, int channel) {
    const ChannelRecord& ch = d.song.channels[channel];
    const size_t program = ch.programs.empty() || ch.programs.front().pulse > ch.notes.front().pulse
                               ? 0
                               : ch.programs.front().value;
    return d.song.instruments.at(program);
}

struct GmSong {
    std::vector<uint8_t> image;
    BuildReport report;
    DecodedSong decoded;
};

GmSong buildGm(const test::SongFolder& folder, const std::string& toml) {
    GmSong s;
    std::string error;
    EXPECT_TRUE(folder.build(toml, s.image, s.report, error)) << error;
    EXPECT_TRUE(decodeSongImage(s.image.data(), s.image.size(), s.decoded, error)) << error;
    return s;
}

// A sequencer's file: a piano part with no program change, a bass (GM 33),
// drums on 10 (kick, snare, closed hat, a tom, and a ride the kit lacks)
// and a lead (GM 81) on 16.
MidiFile sequencerFile() {
    MidiTrack piano, bass, drums, lead;
    addNote(piano, 0, 0, 96, 60);
    bass.events.push_back(midiChannelEvent(0, MidiKind::program, 1, 33, 0));
    addNote(bass, 1, 0, 48, 33);
    addNote(drums, 9, 0, 24, 36);
    addNote(drums, 9, 48, 24, 38);
    addNote(drums, 9, 24, 12, 42);
    addNote(drums, 9, 72, 12, 50);
    addNote(drums, 9, 72, 12, 51);
    lead.events.push_back(midiChannelEvent(0, MidiKind::program, 15, 81, 0));
    addNote(lead, 15, 0, 96, 72);
    return test::midiWith({piano, bass, drums, lead});
}

TEST(GeneralMidi, ProgramsPlayTheirFamilysPresetAndTheDrumsSplitIntoKitPieces) {
    test::SongFolder folder;
    folder.writeMidi("song.mid", sequencerFile());
    const GmSong s = buildGm(folder, "midi = \"song.mid\"\ngm = true\n");
    const DecodedSong& d = s.decoded;

    // Piano (program 0 before any change) and bass by family.
    EXPECT_EQ(encodeInstrument(instrumentOf(d, 0)), encodeInstrument(preset("keys/piano")));
    EXPECT_EQ(encodeInstrument(instrumentOf(d, 1)), encodeInstrument(preset("bass/finger")));
    // The drums: the kick stays on 10; the snare, the hat and the tom take the
    // free channels 4, 5 and 6 (the lead from 16 took the first, 3).
    struct Piece {
        int channel;
        const char* preset;
        int pitch;
    };
    const Piece pieces[] = {
        {9, "drums/kick", 33},
        {3, "drums/snare", 54},
        {4, "drums/hat-closed", 72},
        {5, "drums/tom", 45 + 2 * (50 - 48)},
    };
    for (const Piece& p : pieces) {
        const ChannelRecord& ch = d.song.channels[p.channel];
        ASSERT_EQ(ch.notes.size(), 2u) << p.preset;
        EXPECT_EQ(ch.notes[0].note, p.pitch) << p.preset;
        EXPECT_EQ(encodeInstrument(instrumentOf(d, p.channel)), encodeInstrument(preset(p.preset)))
            << p.preset;
    }
    // Channel 16 is the speech channel: the lead moves to the first free one.
    EXPECT_TRUE(d.song.channels[15].notes.empty());
    EXPECT_EQ(d.song.channels[2].notes.size(), 2u);
    EXPECT_EQ(encodeInstrument(instrumentOf(d, 2)), encodeInstrument(preset("lead/saw")));
    EXPECT_TRUE(contains(s.report.notices, "channel 16's part moves to channel 3"));
    EXPECT_TRUE(contains(s.report.notices, "kick (drums/kick) on channel 10"));
    EXPECT_TRUE(contains(s.report.warnings, "drum note 51 (Ride Cymbal 1, 1 note) is left out"));
    // No [globals]: the room and the master limiter.
    EXPECT_EQ(d.song.globalParams, generalMidiGlobals());
}

TEST(GeneralMidi, TheSongFilesProgramsComeFirstAndSingingKeepsChannel16) {
    test::SongFolder folder;
    folder.writeMidi("song.mid", sequencerFile());
    const GmSong s = buildGm(folder,
                             "midi = \"song.mid\"\ngm = true\nspeech = [\"!lAA_ \"]\n"
                             "[[instrument]]\nprogram = 33\npreset = \"bass/acid\"\n"
                             "[[instrument]]\nprogram = 90\npreset = \"pad/warm\"\n");
    EXPECT_EQ(encodeInstrument(instrumentOf(s.decoded, 1)), encodeInstrument(preset("bass/acid")));
    EXPECT_EQ(s.decoded.song.channels[15].notes.size(), 2u);  // it sings: the part stays
    EXPECT_TRUE(contains(s.report.warnings, "program 90 (Pad 3 (polysynth)) is defined, but no channel"));
}

TEST(GeneralMidi, WhenChannelsRunOutTheBuildNamesWhatItLeftOut) {
    test::SongFolder folder;
    std::vector<MidiTrack> parts(15);
    for (uint8_t c = 0; c < 15; ++c) {
        if (c != 9) addNote(parts[c], c, 0, 96, uint8_t(48 + c));
    }
    addNote(parts[9], 9, 0, 24, 36);
    addNote(parts[9], 9, 24, 24, 38);
    addNote(parts[9], 9, 48, 24, 49);
    addNote(parts[9], 9, 60, 24, 49);
    folder.writeMidi("song.mid", test::midiWith(parts));
    const GmSong s = buildGm(folder, "midi = \"song.mid\"\ngm = true\n");
    EXPECT_EQ(s.decoded.song.channels[9].notes.front().note, 33);  // the kick keeps channel 10
    EXPECT_TRUE(contains(s.report.warnings, "the snare (drum notes 38 40, 1 note) is left out"));
    EXPECT_TRUE(contains(s.report.warnings, "the crash (drum notes 49 57, 2 notes) is left out"));
}

// Without General MIDI a program the song file leaves out is an error that
// names it and the way out; with --gm the same files build.
TEST(GeneralMidi, WithoutItAnUndefinedProgramIsNamed) {
    test::SongFolder folder;
    MidiTrack part;
    part.events.push_back(midiChannelEvent(0, MidiKind::program, 0, 40, 0));
    addNote(part, 0, 0, 96, 69);
    folder.writeMidi("song.mid", test::midiWith({part}));
    const std::string toml = "midi = \"song.mid\"\n[[instrument]]\nprogram = 0\n";
    std::vector<uint8_t> image;
    BuildReport report;
    std::string error;
    EXPECT_FALSE(folder.build(toml, image, report, error));
    EXPECT_NE(error.find("program 40 at pulse 0, which the song file does not define (in General MIDI "
                         "program 40 is Violin"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("--gm"), std::string::npos) << error;
    EXPECT_TRUE(folder.build(toml, image, report, error, BuildOptions{.generalMidi = true})) << error;
}

// The README's table is the one the build uses.
TEST(GeneralMidi, TheReadmeTableIsTheBuilds) {
    std::ifstream file("README.md");
    ASSERT_TRUE(file) << "the tests run in the project folder";
    const std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (int k = 0; k < kGeneralMidiFamilies; ++k) {
        const std::string row = "| " + std::to_string(8 * k) + "-" + std::to_string(8 * k + 7) + " | " +
                                kGeneralMidiFamily[k].name + " | `" + kGeneralMidiFamily[k].preset + "` |";
        EXPECT_NE(readme.find(row), std::string::npos) << row;
    }
    for (const KitPiece& piece : kKitPiece)
        EXPECT_NE(readme.find(std::string("`") + piece.preset + "`"), std::string::npos);
}

}  // namespace
}  // namespace zorvi
