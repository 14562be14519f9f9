// The instrument library: every preset sounds like its family, the library
// covers the families a musician and a General MIDI file ask for, and song
// files start instruments from presets and change them.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "audio/song/song_writer.h"
#include "general_midi.h"
#include "preset_checks.h"
#include "preset_library.h"
#include "songtools/song_build_support.h"
#include "sound_preview.h"

namespace zorvi {
namespace {

constexpr double kPreviewTail = 4.0;  // as zorvi-song preview renders

InstrumentSource load(const std::string& name) {
    InstrumentSource preset;
    std::vector<std::string> warnings;
    std::string error;
    EXPECT_TRUE(loadPreset(name, preset, warnings, error)) << error;
    EXPECT_TRUE(warnings.empty()) << name << ": " << (warnings.empty() ? "" : warnings.front());
    return preset;
}

class EveryPreset : public ::testing::TestWithParam<std::string> {};

// Renders the preview as zorvi-song preview does and holds it to the
// family's rules (preset_checks.h): no NaN, no clip, not silent, -20 +-6
// LUFS, and what the family must sound like.
TEST_P(EveryPreset, SoundsLikeItsFamily) {
    const std::string& name = GetParam();
    const InstrumentSource preset = load(name);
    EXPECT_FALSE(preset.description.empty()) << name;
    const std::string family = presetFamily(name, preset);
    std::vector<float> frames;
    std::string error;
    ASSERT_TRUE(renderSongToMemory(writeSongImage(previewSong(preset, family)), kPreviewTail, frames, error))
        << error;
    PresetMeasures measures;
    ASSERT_TRUE(measurePreview(frames, previewFirstNoteSeconds(preset, family), measures, error)) << error;
    const std::vector<std::string> problems = presetProblems(name, family, measures);
    EXPECT_TRUE(problems.empty()) << name << " (" << presetMeasuresLine(name, family, measures)
                                  << "): " << (problems.empty() ? "" : problems.front());
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name;
    for (char c : info.param) name += (c == '/' || c == '-') ? '_' : c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Library, EveryPreset, ::testing::ValuesIn(presetNames()), testName);

TEST(PresetLibrary, CoversTheFamiliesAndNoTwoPresetsShareTheirBytes) {
    const std::vector<std::string> names = presetNames();
    EXPECT_GE(names.size(), 40u);
    std::map<std::string, std::string> bytes;  // the record's bytes as a string
    std::map<std::string, int> families;
    for (const std::string& name : names) {
        const InstrumentSource preset = load(name);
        const std::vector<uint8_t> record = encodeInstrument(preset.record);
        const auto [at, fresh] = bytes.emplace(std::string(record.begin(), record.end()), name);
        EXPECT_TRUE(fresh) << name << " has the bytes of " << at->second;
        ++families[presetFamily(name, preset)];
    }
    for (const char* family : {"bass", "lead", "pad", "pluck", "keys", "bell", "drums", "riser", "voice"})
        EXPECT_GE(families[family], 2) << family;
    // The shipped song's twelve, the pieces of the kit, what General MIDI
    // programs play.
    int song = 0;
    for (const std::string& name : names) song += name.rfind("zorvi/", 0) == 0 ? 1 : 0;
    EXPECT_EQ(song, 12);
    for (const KitPiece& piece : kKitPiece) {
        EXPECT_NE(std::find(names.begin(), names.end(), piece.preset), names.end()) << piece.preset;
        EXPECT_TRUE(load(piece.preset).note.has_value()) << piece.preset << " has no fixed pitch";
    }
    for (const GeneralMidiFamily& family : kGeneralMidiFamily)
        EXPECT_NE(std::find(names.begin(), names.end(), family.preset), names.end()) << family.preset;
    EXPECT_NE(std::find(names.begin(), names.end(), "voice/speaker"), names.end());  // zorvi-song say's
}

// A song file's instrument starts from the preset and changes what it says.
TEST(PresetLibrary, SongFilesStartFromAPresetAndChangeIt) {
    test::SongFolder folder;
    MidiTrack part;
    test::addNote(part, 0, 0, 96, 45);
    folder.writeMidi("song.mid", test::midiWith({part}));
    const InstrumentSource acid = load("bass/acid");
    ASSERT_EQ(acid.record.routings.size(), 2u);
    const std::string toml =
        "midi = \"song.mid\"\n"
        "[[instrument]]\nprogram = 0\npreset = \"bass/acid\"\nvoiceLimit = 2\n"
        "[instrument.voice]\nfilter1.cutoff = 20\nosc1.waveform = \"pulse\"\n"
        "[[instrument.routing]]\nsource = \"env2\"\namount = 5\ndestination = \"voice.filter1.cutoff\"\n"
        "[[instrument.routing]]\nsource = \"lfo1\"\namount = 3\ndestination = \"voice.transpose\"\n";
    std::vector<uint8_t> image;
    BuildReport report;
    std::string error;
    ASSERT_TRUE(folder.build(toml, image, report, error)) << error;
    EXPECT_TRUE(report.notices.empty()) << "the preset gives transpose";

    SongSettings settings;
    ASSERT_TRUE(readSongSettings(toml, "SONG.toml", settings, report, error)) << error;
    InstrumentRecord expected = acid.record;
    expected.voiceLimit = 2;
    expected.voiceParams[kVoiceFilter1 + kFilterCutoff] = 20;
    expected.voiceParams[kVoiceOsc1 + kOscWaveform] = kWavePulse;
    expected.routings[0].amount = 64 + 5;  // the preset's env2 routing, changed
    expected.routings.push_back({kSourceLfo1, 64 + 3, kVoiceTranspose});  // a new one after it
    EXPECT_EQ(encodeInstrument(settings.song.instruments[0]), encodeInstrument(expected));
    EXPECT_EQ(settings.instrumentNames[0], "bass/acid");
}

TEST(PresetLibrary, PresetFilesBesideTheSongAndTheirMistakes) {
    test::SongFolder folder;
    MidiTrack part;
    test::addNote(part, 0, 0, 96, 45);
    folder.writeMidi("song.mid", test::midiWith({part}));
    folder.write("sounds/mine.toml", "preset = \"pad/warm\"\n[voice]\nfilter1.cutoff = 90\n");
    folder.write("sounds/loop.toml", "preset = \"loop.toml\"\n");
    folder.write("sounds/accent.toml", "# caf\xC3\xA9 in a comment is read\ndescription = \"caf\xC3\xA9\"\n");
    auto song = [](const std::string& preset) {
        return "midi = \"song.mid\"\n[[instrument]]\nprogram = 0\npreset = \"" + preset + "\"\n";
    };
    std::vector<uint8_t> image;
    BuildReport report;
    std::string error;
    ASSERT_TRUE(folder.build(song("sounds/mine.toml"), image, report, error)) << error;

    struct Case {
        std::string preset;
        const char* place;  // of the key that names what fails
        const char* expected;
    };
    const Case cases[] = {
        {"bass/acidd", "SONG.toml:4:", "no preset 'bass/acidd' in the library (perhaps bass/acid,"},
        {"sounds/missing.toml", "SONG.toml:4:", "sounds/missing.toml': No such file or directory"},
        {"sounds/loop.toml", "loop.toml:1:", "preset 'loop.toml' builds on itself"},
        // The TOML parser sees nothing beyond ASCII in instrument files either.
        {"sounds/accent.toml", "accent.toml:2:", "the character U+00E9 outside a comment"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(folder.build(song(c.preset), image, report, error)) << c.preset;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_NE(error.find(c.place), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace zorvi
