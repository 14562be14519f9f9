/*
 * Checks the way from a song image to a TOML and a MIDI file and back, and what building from such
 * a pair gives or refuses. rebuild() makes the round trip in memory, and its result can be
 * compared byte for byte when songFileLimits() names nothing the two files cannot carry. The
 * SongBuild fixture works on disk instead: SetUp() writes song.mid, a test may replace it, and
 * build() then puts SONG.toml beside it and runs the build. The refusal tests look for part of the
 * error text, often with line and column or track, event and byte offset, so a change of wording
 * or of counting breaks them.
 */
#include "song_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "audio/song/song_validate.h"
#include "song_decode.h"
#include "song_info.h"

namespace zorvi {
namespace {

// A song that uses every stream kind, tempo and metre changes, routings with
// named and raw bytes, extra global bytes and speech texts.
SongRecord generatedSong(uint32_t seed) {
    // The standard fixes the numbers mt19937 gives for a seed, so a seed that fails here gives the
    // same song on another machine. Adding or moving a call of rng changes all that is drawn after
    // it.
    std::mt19937 rng(seed);
    // The upper bound is included: byte(127) gives 0..127 and byte(2) gives 0, 1 or 2.
    auto byte = [&](int high) { return static_cast<uint8_t>(rng() % (high + 1)); };
    SongRecord s;
    s.ppqn = 96 + seed % 200;
    // Denominators are powers of two, since a MIDI time signature stores only the exponent. The
    // tempos stay below 16777216, which its three bytes can hold.
    s.tempo = {{0, 371519, 4, 4, 8}, {700, 500000, 3, 8, 8}, {2100, 250000, 7, 16, 12}};
    for (int p = 0; p < 3; ++p) {
        InstrumentRecord inst;
        for (auto& b : inst.voiceParams) b = byte(127);
        for (auto& b : inst.channelParams) b = byte(127);
        // 0 can come up here and is kept on purpose: the build only warns of it, and rebuild()
        // lets that warning pass.
        inst.voiceLimit = byte(16);
        // Instruments 0, 1 and 2 get 4, 5 and 6 routings, so their records differ in length. The
        // values inside the braces are drawn from left to right, as the language demands, so the
        // song does not depend on the compiler.
        for (int r = 0; r < 4 + p; ++r) inst.routings.push_back({byte(255), byte(127), byte(255)});
        s.instruments.push_back(inst);
    }
    // Three values more than the named ones have to travel as the extra list of [globals].
    s.globalParams.resize(kGlobalValueCount + 3);
    for (auto& b : s.globalParams) b = byte(127);
    s.speechTexts = {"!DHAX_ !kwIH_k ", "hEH4lOW"};
    // The first and the last MIDI channel and one between them have events; the silent ones in
    // between must come back empty.
    for (int c : {0, 3, 15}) {
        ChannelRecord& ch = s.channels[c];
        uint32_t pulse = 0;
        for (int i = 0; i < 60; ++i) {
            // About one event in three stays on the pulse of the one before, so the round trip
            // also has to keep the order of notes within a pulse.
            pulse += rng() % 3 == 0 ? 0 : byte(90);
            // Events 3, 7, 11 and so on have velocity 0, the form in which a song holds the end of
            // a note.
            ch.notes.push_back({pulse, byte(127), i % 4 == 3 ? uint8_t(0) : byte(127)});
        }
        // byte(2) stays within the three instruments made above; a change to program 3 would name
        // one that does not exist.
        for (uint32_t p = 0; p < pulse; p += 400) ch.programs.push_back({p, byte(2)});
        for (uint32_t p = 5; p < pulse; p += 333) ch.bends.push_back({p, byte(127), byte(127)});
        // Controller index k starts at pulse k and repeats after 250 + 30 * k pulses: index 0 at
        // 0, 250, 500, index 6 at 6, 436, 866. The different steps mix the controllers with each
        // other and with the notes.
        for (int k = 0; k < kSongControllers; ++k) {
            for (uint32_t p = uint32_t(k); p < pulse; p += 250 + 30 * k)
                ch.controllers[k].push_back({p, byte(127)});
        }
    }
    return s;
}

// Exports an image to TOML text and MIDI bytes, then builds an image from those two alone. The
// checks are EXPECT because an ASSERT cannot stand in a function that returns a value; after a
// failed step the rest still runs, and the caller's comparison fails as well in most cases.
std::vector<uint8_t> rebuild(const std::vector<uint8_t>& image) {
    DecodedSong decoded;
    std::string error;
    EXPECT_TRUE(decodeSongImage(image.data(), image.size(), decoded, error)) << error;
    std::string toml = writeSongToml(decoded, "SONG.mid");
    std::vector<uint8_t> midiBytes = writeMidiFile(songToMidi(decoded.song));

    SongSettings settings;
    BuildReport report;
    EXPECT_TRUE(readSongSettings(toml, "SONG.toml", settings, report, error)) << error;
    MidiFile midi;
    EXPECT_TRUE(readMidiFile(midiBytes, midi, error)) << error;
    // The same song record is filled in two steps: readSongSettings() gives it what the TOML
    // holds, then this call adds the events of the MIDI file. It can be written as an image only
    // after both.
    EXPECT_TRUE(addMidiEvents(midi, settings.song, report, error)) << error;
    // Only the silent and oversized voice limits the random bytes give.
    for (const std::string& w : report.warnings) {
        // byte(16) can give the limit 0, and the byte-for-byte test sets one of 200, which is
        // above 64. A warning of another kind means that the export lost or changed something.
        EXPECT_TRUE(w.find("voiceLimit 0") != std::string::npos ||
                    w.find("more than the 64 voices") != std::string::npos)
            << w;
    }
    return writeSongImage(settings.song);
}

// Gives one line for each thing the TOML and MIDI files cannot carry; an empty list means the
// image can be exported whole. The image must also pass validation, so a limit speaks of the two
// files and not of a broken image.
std::vector<std::string> limitsOf(const std::vector<uint8_t>& image) {
    DecodedSong decoded;
    std::string error;
    EXPECT_TRUE(validateSongImage(image.data(), image.size()).ok);
    EXPECT_TRUE(decodeSongImage(image.data(), image.size(), decoded, error)) << error;
    return songFileLimits(decoded);
}

TEST(SongFiles, ExportThenBuildGivesTheImageBackByteForByte) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SongRecord song = generatedSong(seed);
        song.instruments[1].voiceLimit = 200;  // any byte: a voice limit and the GlobalParams after the 22nd
        // The random values end at 127, so this puts a byte above that range into the last of the
        // three extra values.
        song.globalParams.back() = 255;
        std::vector<uint8_t> image = writeSongImage(song);
        ASSERT_TRUE(validateSongImage(image.data(), image.size()).ok) << seed;
        // Checked before the round trip, because equal bytes are promised only for an image
        // without limits.
        EXPECT_TRUE(limitsOf(image).empty()) << seed;
        EXPECT_EQ(rebuild(image), image) << "seed " << seed;
    }
}

// What the files cannot carry is named, each kind on its own.
TEST(SongFiles, ExportNamesWhatTheFilesCannotCarry) {
    // change works on the record before the image is written, patch on the finished bytes. A case
    // uses one of them and leaves the other without effect.
    struct Case {
        const char* says;
        std::function<void(SongRecord&)> change;
        std::function<void(std::vector<uint8_t>&)> patch;
    };
    // Does nothing, but must be there: calling an empty std::function throws.
    const auto none = [](std::vector<uint8_t>&) {};
    // The numbers lie just past or well past what MIDI can store: 15 bits for the pulses per
    // quarter end at 32767, 24 bits for the tempo end at 16777215, and 12 is no power of two.
    const Case cases[] = {
        {"ppqn 40000 is beyond the 32767", [](SongRecord& s) { s.ppqn = 40000; }, none},
        {"tempo entry 1 holds 16777216 us per quarter", [](SongRecord& s) { s.tempo[1].tempo = 16777216; },
         none},
        {"tempo entries 0 and 1 share pulse 0", [](SongRecord& s) { s.tempo[1].pulse = 0; }, none},
        {"tempo entry 2 has the denominator 12", [](SongRecord& s) { s.tempo[2].denominator = 12; }, none},
        {"the length field says pulse 99999", [](SongRecord& s) { s.lengthPulses = 99999; }, none},
        {"the instrument bank is not laid out",
         [](SongRecord& s) {
             // Starts from the encoder's own bytes, so the added one is the only difference. Built
             // again from its instruments, the bank would come out one byte shorter.
             std::vector<uint8_t> bank = encodeInstrumentBank(s.instruments);
             bank.push_back(0);  // a byte of padding at the end
             s.bankBlock = bank;
         },
         none},
        {"speech text 1 holds bytes above 127", [](SongRecord& s) { s.speechTexts[1] = "h\xC3\xA9"; }, none},
        {"the SpeechTexts size 9000 selects the default texts",
         [](SongRecord& s) {
             // The texts go first, so that the size field alone decides. 9000 is above the 8191
             // bytes that a block of texts may take.
             s.speechTexts.clear();
             s.speechSizeField = 9000;
         },
         none},
        {"the speech block is not laid out",
         [](SongRecord& s) {
             std::vector<uint8_t> block = encodeSpeechTexts(s.speechTexts);
             block.push_back(0);
             s.speechBlock = block;
         },
         none},
        {"3 bytes follow the last part", [](SongRecord&) {},
         [](std::vector<uint8_t>& image) {
             // These bytes come after the last part of the finished image, so they are added here
             // and not in the record.
             image.insert(image.end(), {1, 2, 3});
         }},
    };
    for (const Case& c : cases) {
        // A new song for each case, so that no change adds to the one before. Seed 3 is among
        // those the byte-for-byte test finds free of limits.
        SongRecord song = generatedSong(3);
        c.change(song);
        std::vector<uint8_t> image = writeSongImage(song);
        c.patch(image);
        const std::vector<std::string> limits = limitsOf(image);
        // Exactly one line proves that the change is named and that nothing else is named with it.
        // It is an ASSERT because limits[0] is read next.
        ASSERT_EQ(limits.size(), 1u) << c.says;
        EXPECT_NE(limits[0].find(c.says), std::string::npos) << limits[0];
    }
}

// Both songs are without texts, but one has no speech block and the other a block that counts zero
// texts. The TOML has to tell the two apart, or one of them would come back as the other.
TEST(SongFiles, ExportKeepsTheSpeechDefaultsAndAnEmptyTextBlock) {
    SongRecord s = generatedSong(9);
    s.speechTexts.clear();  // size 0: every slot speaks a space
    std::vector<uint8_t> none = writeSongImage(s);
    EXPECT_EQ(rebuild(none), none);
    s.speechBlock = encodeSpeechTexts({});  // a block with textCount 0
    std::vector<uint8_t> empty = writeSongImage(s);
    EXPECT_EQ(rebuild(empty), empty);
}

// Gives each test a folder with a small song.mid, so a test has to supply only the TOML text. A
// test that needs other music writes over song.mid before it calls build().
class SongBuild : public ::testing::Test {
protected:
    void SetUp() override {
        // The name of the test is part of the path, so tests of this fixture that run side by side
        // do not write into one another's files.
        dir = std::filesystem::temp_directory_path() /
              ("zorvi-song-build-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        // One channel plays program 0 and then program 1.
        MidiFile midi;
        midi.format = 1;
        midi.division = 128;
        MidiTrack tempo;
        // The three bytes are the tempo with the highest byte first: 0x05AB3F is 371519
        // microseconds per quarter, the value the built song is checked for.
        tempo.events.push_back(midiMetaEvent(0, kMetaTempo, {0x05, 0xAB, 0x3F}));
        tempo.events.push_back(midiMetaEvent(0, kMetaTimeSignature, {4, 2, 24, 8}));
        MidiTrack part;
        // Channels count from 0 here and from 1 in the texts for people, so this one is reported
        // as channel 3. No program comes before the note, so it plays program 0.
        part.events.push_back(midiChannelEvent(0, MidiKind::noteOn, 2, 60, 100));
        part.events.push_back(midiChannelEvent(128, MidiKind::noteOn, 2, 60, 0));
        part.events.push_back(midiChannelEvent(128, MidiKind::program, 2, 1, 0));
        part.events.push_back(midiChannelEvent(128, MidiKind::controller, 2, 64, 127));  // sustain: ignored
        // Ends a note 62 that was not started. It still counts as a note event, and as the last
        // one it sets the song's length to 256 pulses.
        part.events.push_back(midiChannelEvent(256, MidiKind::noteOff, 2, 62, 0));
        MidiTrack stray;  // a channel with no notes
        stray.events.push_back(midiChannelEvent(10, MidiKind::program, 9, 0, 0));
        midi.tracks = {tempo, part, stray};
        std::vector<uint8_t> bytes = writeMidiFile(midi);
        // Binary mode keeps Windows from turning a byte 10 into two. The stream is a temporary and
        // closes at the end of the statement, so the file is complete when the build reads it.
        std::ofstream(dir / "song.mid", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    bool build(const std::string& toml, std::vector<uint8_t>& image, BuildReport& report,
               std::string& error) {
        std::ofstream(dir / "SONG.toml") << toml;
        // The TOML names its MIDI file without a folder, and it is found beside SONG.toml, not in
        // the working directory.
        return buildSongImage(dir / "SONG.toml", image, report, error);
    }

    std::filesystem::path dir;
};

// Describes programs 0 and 2 and leaves out 1, which song.mid plays. Dotted keys and inline tables
// are mixed, and sources and destinations come both as names and as a raw number, so one build
// goes through all these spellings.
const char kTwoInstruments[] =
    "midi = \"song.mid\"\n"
    "speech = [\"!DHAX_ \"]\n"
    "[globals]\n"
    "reverb.reverbTime = 42\n"
    "masterTone = { lowPass = 121 }\n"
    "extra = [0]\n"
    "[[instrument]]\n"
    "program = 0\n"
    "voiceLimit = 16\n"
    "[instrument.voice]\n"
    "osc1.waveform = 2\n"
    "env1 = { envAttack = 3, envGain = 90 }\n"
    "[[instrument.routing]]\n"
    "source = \"env2\"\n"
    "amount = -20\n"
    "destination = \"voice.filter1.cutoff\"\n"
    "[[instrument.routing]]\n"
    "source = 200\n"
    "amount = 63\n"
    "destination = \"channel.delay.mix\"\n"
    "[[instrument]]\n"
    "program = 2\n";

TEST_F(SongBuild, BuildsAPlayableImageFromTheTwoFiles) {
    std::vector<uint8_t> image;
    BuildReport report;
    std::string error;
    ASSERT_TRUE(build(kTwoInstruments, image, report, error)) << error;
    SongValidation check = validateSongImage(image.data(), image.size());
    ASSERT_TRUE(check.ok) << check.message;

    DecodedSong d;
    ASSERT_TRUE(decodeSongImage(image.data(), image.size(), d, error)) << error;
    EXPECT_EQ(d.song.ppqn, 128u);
    ASSERT_EQ(d.song.tempo.size(), 1u);
    EXPECT_EQ(d.song.tempo[0].tempo, 371519u);
    EXPECT_EQ(d.song.lengthPulses, 256u);
    // A gap below the highest program described is filled with an instrument and a warning. A
    // program above the highest is refused, as the test of bad song files shows.
    ASSERT_EQ(d.song.instruments.size(), 3u);  // program 1 filled in
    const InstrumentRecord& inst = d.song.instruments[0];
    EXPECT_EQ(inst.voiceLimit, 16);
    EXPECT_EQ(inst.voiceParams[kVoiceOsc1 + kOscWaveform], 2);
    EXPECT_EQ(inst.voiceParams[kVoiceEnv1 + kEnvAttack], 3);
    EXPECT_EQ(inst.voiceParams[kVoiceEnv1 + kEnvGain], 90);
    ASSERT_EQ(inst.routings.size(), 2u);
    EXPECT_EQ(inst.routings[0].source, 9);
    // Amounts are stored with 64 added: -20 becomes 44, and 63 becomes 127 below. That maps
    // -64..63 onto 0..127.
    EXPECT_EQ(inst.routings[0].amount, 44);
    EXPECT_EQ(inst.routings[0].destination, kVoiceFilter1 + kFilterCutoff);
    EXPECT_EQ(inst.routings[1].source, 200);
    EXPECT_EQ(inst.routings[1].amount, 127);
    // Destinations are one row of numbers in which those of the channel start at
    // kFirstChannelDestination; the offset of the parameter is added to that.
    EXPECT_EQ(inst.routings[1].destination, kFirstChannelDestination + kChannelModDelay + kDelayMix);
    // The 22 named values and the single one from extra.
    EXPECT_EQ(d.song.globalParams.size(), 23u);
    EXPECT_EQ(d.song.globalParams[kGlobalReverb + kReverbTime], 42);
    EXPECT_EQ(d.song.globalParams[kGlobalMasterTone + kToneLowPass], 121);
    EXPECT_EQ(d.song.channels[2].notes.size(), 3u);
    EXPECT_EQ(d.song.channels[2].notes[1].velocity, 0);
    EXPECT_TRUE(d.song.channels[9].notes.empty());
    EXPECT_EQ(d.song.speechTexts, std::vector<std::string>{"!DHAX_ "});

    // The gap at program 1, the stray channel, program 2 that nothing plays
    // and the sustain pedal are told.
    EXPECT_EQ(report.warnings.size(), 3u);
    // Only the pedal is counted here; the other three are warnings.
    EXPECT_EQ(report.ignored.size(), 1u);

    std::string info = songInfoText(d, check);
    EXPECT_NE(info.find("ppqn 128"), std::string::npos);
    EXPECT_NE(info.find("channel 3   notes 1 (3 note events) programs 1"), std::string::npos) << info;
    EXPECT_NE(songInfoJson(d, check).find("\"programsUsed\": [0, 1]"), std::string::npos);
}

// A value that differs from run to run, such as a clock reading or memory left unset, could show
// up here as a difference between two builds.
TEST_F(SongBuild, SameInputsGiveTheSameBytes) {
    std::vector<uint8_t> a, b;
    BuildReport report;
    std::string error;
    ASSERT_TRUE(build(kTwoInstruments, a, report, error)) << error;
    ASSERT_TRUE(build(kTwoInstruments, b, report, error)) << error;
    EXPECT_EQ(a, b);
}

TEST_F(SongBuild, RejectsBadSongFilesNamingThePlace) {
    const std::string program0 = "midi = \"song.mid\"\n[[instrument]]\nprogram = 0\n";
    const std::string program01 = program0 + "[[instrument]]\nprogram = 1\n";
    // 257 texts are one more than allowed. The comma left after the last is valid TOML, so the
    // count is what gets refused.
    std::string tooManyTexts = "midi = \"song.mid\"\nspeech = [";
    for (int i = 0; i < 257; ++i) tooManyTexts += "\"a\",";
    tooManyTexts += "]\n[[instrument]]\nprogram = 0\n[[instrument]]\nprogram = 1\n";
    // A single text of 8200 characters passes the limit on the count and fails on the size, which
    // ends at 8191.
    std::string longTexts = "midi = \"song.mid\"\nspeech = [\"" + std::string(8200, 'a') +
                            "\"]\n[[instrument]]\nprogram = 0\n[[instrument]]\nprogram = 1\n";
    struct Case {
        std::string toml;
        const char* expected;
    };
    // substr(18) cuts off the first line of program01, 17 characters and the line break. That case
    // writes its own midi line above [globals]; a second one below it would be read as a global
    // parameter and refused for that.
    const Case cases[] = {
        {"midi = \"song.mid\"\n[[instrument]]\nprogram = 1\n", "no instrument for program 0"},
        {program0, "program 1 at pulse 128"},
        {program01 + "[instrument.voice]\nosc1.wavefrom = 1\n",
         "SONG.toml:7:6: unknown voice parameter 'osc1.wavefrom'"},
        {program01 + "[instrument.channel]\ndryLevel = 128\n",
         "SONG.toml:7:1: value 128 of 'dryLevel' is outside 0..127"},
        {program01 + "[[instrument.routing]]\nsource = \"lfo3\"\namount = 0\ndestination = 0\n",
         "unknown modulation source 'lfo3'"},
        {program01 + "[[instrument.routing]]\nsource = 0\namount = 64\ndestination = 0\n", "outside -64..63"},
        {program01 + "[[instrument.routing]]\nsource = 0\namount = 1\ndestination = \"voice.cutoff\"\n",
         "unknown modulation destination"},
        {"midi = \"song.mid\"\n[globals]\nreverb.time = 3\n" + program01.substr(18),
         "unknown global parameter"},
        {"midi = \"song.mid\"\ntempo = 3\n", "unknown key 'tempo'"},
        {"[[instrument]]\nprogram = 0\n", "must name its MIDI file"},
        {"midi = \"missing.mid\"\n[[instrument]]\nprogram = 0\n", "missing.mid': No such file"},
        {program01 + "[[instrument]]\nprogram = 1\n", "program 1 is defined twice"},
        {tooManyTexts, "more than 256 speech texts"},
        {longTexts, "at most 8191"},
        {"midi = = 3\n", "SONG.toml:1:"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image;
        BuildReport report;
        std::string error;
        EXPECT_FALSE(build(c.toml, image, report, error)) << c.toml;
        EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error;
    }
}

// Characters beyond ASCII are read in comments and refused, with their
// place, anywhere else; none of them reaches the TOML parser's classifier.
TEST(SongText, ReadsCommentsInAnyLanguageAndRefusesOtherTextBeyondAscii) {
    const std::string body = "[[instrument]]\nprogram = 0\n";
    struct Case {
        std::string toml;
        const char* refusal;  // nullptr: read
    };
    // The accepted cases hold the traps for finding comments: a # inside a string, a quote inside
    // a comment, a byte order mark at the very start and a byte that is not UTF-8. The refused
    // ones put a # into a literal string, behind an escaped quote and into a string of several
    // lines, where it starts no comment. Columns count from 1: in midi = "é the quote is column 8
    // and the letter 9.
    const Case cases[] = {
        {"# chanson d'\xC3\xA9t\xC3\xA9, \xE3\x81\x82 \xEF\xAC\x90\nmidi = \"a.mid\"\n" + body, nullptr},
        {"midi = \"a.mid\" # \xC2\xA1\xD2\x99 \xFF\n" + body, nullptr},
        {"\xEF\xBB\xBFmidi = \"a.mid\"\n" + body, nullptr},
        {"midi = \"a#b.mid\" # \"\xC3\xA9\n" + body, nullptr},
        {"midi = \"\xC3\xA9t\xC3\xA9.mid\"\n" + body, "in.toml:1:9: the character U+00E9 outside a comment"},
        {"midi = \"a.mid\"\n\xC2\xA1 = 1\n" + body, "in.toml:2:1: the character U+00A1"},
        {"midi = \"a.mid\"\nspeech = [\"x\", '#\xE3\x81\x82']\n" + body,
         "in.toml:2:18: the character U+3042"},
        {"midi = \"a\\\"#\xC3\xA9\"\n" + body, "in.toml:1:13: the character U+00E9"},
        {"midi = \"\"\"a\n#\xEF\xBB\xBF\"\"\"\n" + body, "in.toml:2:2: the character U+FEFF"},
        {"midi = \"a.mid\"\x80\n" + body, "in.toml:1:15: the byte 0x80 (not UTF-8)"},
    };
    for (const Case& c : cases) {
        SongSettings settings;
        BuildReport report;
        std::string error;
        const bool read = readSongSettings(c.toml, "in.toml", settings, report, error);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(read) << c.toml << "\n" << error;
        } else {
            EXPECT_FALSE(read) << c.toml;
            EXPECT_NE(error.find(c.refusal), std::string::npos) << "got: " << error;
        }
    }
}

// As sequencers export: type 1, a tempo track, one track per part, running
// status, note-on velocity 0 as note off.
std::vector<uint8_t> dawLikeMidi() {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 4, 0, 96};
    // Adds the end-of-track event before measuring, because the length in the track header
    // includes it. The length goes out as four bytes, highest first: the 32 bytes of the tempo
    // track and 4 more give 0, 0, 0, 36.
    auto track = [&](std::vector<uint8_t> body) {
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        uint32_t n = uint32_t(body.size());
        out.insert(out.end(),
                   {'M', 'T', 'r', 'k', uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        out.insert(out.end(), body.begin(), body.end());
    };
    track({0x00, 0xFF, 0x03, 0x05, 'T',  'e',  'm',  'p',  'o',  0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
           0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08, 0x83, 0x00, 0xFF, 0x51, 0x03, 0x06, 0x1A, 0x80});
    track({0x00, 0xC0, 0x01, 0x00, 0x90, 0x24, 0x70, 0x60, 0x24, 0x00, 0x00, 0x26,
           0x70, 0x60, 0x26, 0x00, 0x00, 0xB0, 0x07, 0x64, 0x00, 0x40, 0x7F});
    track({0x00, 0x91, 0x3C, 0x50, 0x00, 0x40, 0x50, 0x00, 0x43, 0x50, 0x81, 0x40,
           0x3C, 0x00, 0x00, 0x40, 0x00, 0x00, 0x43, 0x00, 0x00, 0xE1, 0x00, 0x48});
    track({0x30, 0x99, 0x2A, 0x64, 0x30, 0x2A, 0x00, 0x30, 0x2A, 0x64, 0x30, 0x89, 0x2A, 0x40});
    return out;
}

TEST_F(SongBuild, BuildsADawLikeFileAndExportsItBackExactly) {
    std::vector<uint8_t> midi = dawLikeMidi();
    // Replaces the song.mid of SetUp(), so the TOML of the other tests can be used as it is.
    std::ofstream(dir / "song.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(midi.data()), static_cast<std::streamsize>(midi.size()));
    std::vector<uint8_t> image;
    BuildReport report;
    std::string error;
    ASSERT_TRUE(build(kTwoInstruments, image, report, error)) << error;
    DecodedSong d;
    ASSERT_TRUE(decodeSongImage(image.data(), image.size(), d, error)) << error;
    EXPECT_EQ(d.song.ppqn, 96u);
    ASSERT_EQ(d.song.tempo.size(), 2u);
    EXPECT_EQ(d.song.tempo[0].tempo, 500000u);
    EXPECT_EQ(d.song.tempo[0].numerator, 3);
    EXPECT_EQ(d.song.tempo[0].denominator, 4);
    // MIDI writes times seven bits to a byte: 0x83 0x00 is 3 * 128 + 0 = 384 pulses.
    EXPECT_EQ(d.song.tempo[1].pulse, 384u);
    EXPECT_EQ(d.song.tempo[1].tempo, 400000u);
    EXPECT_EQ(d.song.tempo[1].numerator, 3);  // the metre in force carries on
    EXPECT_EQ(d.song.channels[0].notes.size(), 4u);
    EXPECT_EQ(d.song.channels[0].notes[1].velocity, 0);
    EXPECT_EQ(d.song.channels[0].controllers[6].size(), 1u);  // controller 7
    EXPECT_EQ(report.ignored.size(), 2u);  // the track name and controller 64 (under running status)
    EXPECT_EQ(d.song.channels[1].notes.size(), 6u);
    EXPECT_EQ(d.song.channels[1].bends.size(), 1u);
    EXPECT_EQ(d.song.channels[9].notes.size(), 4u);
    EXPECT_EQ(d.song.channels[9].notes[3].velocity, 0);  // a real note off
    EXPECT_EQ(report.warnings.size(), 2u);               // the gap at program 1, program 2 unplayed
    // The images are compared and not the MIDI files: the track name, controller 64 and the
    // running status did not enter the image, so the exported file may differ from the one read.
    EXPECT_EQ(rebuild(image), image);
}

// Events a song cannot hold, found after the MIDI file was read, are named by
// their place in it.
TEST(SongBuildFromMidi, NamesTheTrackEventAndByteOffsetOfEventsASongCannotHold) {
    std::string error;
    SongSettings settings;
    BuildReport report;
    ASSERT_TRUE(readSongSettings("midi = \"a.mid\"\n[[instrument]]\nprogram = 0\n", "a.toml", settings,
                                 report, error))
        << error;
    const MidiEvent tempo = midiMetaEvent(0, kMetaTempo, {0x07, 0xA1, 0x20});
    struct Case {
        // The file header takes 14 bytes and the track header 8. A channel event at pulse 0 takes
        // 4 bytes, so the next starts at 26; a tempo event takes 7, so a note after it starts at
        // 29 and the third event at 33.
        std::vector<MidiEvent> events;  // one track; the first event starts at byte 22
        const char* expected;
    };
    // A gap of 20000000 pulses fits a MIDI file but not a song. One of 16000000 passes that check
    // and fails on its duration: 16000000 / 96 quarters of 16.777215 s are about 2.8 million
    // seconds, which even at 8000 frames a second is 22 billion frames, against the 4294967295
    // that 32 bits count.
    const Case cases[] = {
        {{midiChannelEvent(0, MidiKind::noteOn, 0, 60, 100),
          midiChannelEvent(20000000, MidiKind::noteOff, 0, 60, 0)},
         "a.mid: MIDI track 0, event 1, byte offset 26: a note of channel 1 comes 20000000 pulses after the "
         "one "
         "before it"},
        {{tempo, midiChannelEvent(0, MidiKind::noteOn, 2, 60, 100),
          midiMetaEvent(20000000, kMetaTempo, {1, 2, 3})},
         "a.mid: MIDI track 0, event 2, byte offset 33: a tempo or time signature comes 20000000 pulses"},
        {{midiChannelEvent(0, MidiKind::noteOn, 3, 60, 100), midiChannelEvent(5, MidiKind::program, 3, 1, 0)},
         "a.mid: MIDI track 0, event 1, byte offset 26: channel 4 changes to program 1 at pulse 5"},
        // At 96 pulses and 16777215 us per quarter, 16000000 pulses are more frames than 32 bits count.
        {{midiMetaEvent(0, kMetaTempo, {0xFF, 0xFF, 0xFF}), midiChannelEvent(0, MidiKind::noteOn, 0, 60, 100),
          midiChannelEvent(16000000, MidiKind::noteOff, 0, 60, 0)},
         "a.mid: MIDI track 0, event 2, byte offset 33: the built song would not play: from pulse 0 to pulse "
         "16000000 is"},
    };
    // 2100 notes on one pulse need more than the 4096 bytes of the message buffer.
    Case crowded{
        {midiChannelEvent(0, MidiKind::noteOn, 1, 1, 1)},
        "a.mid: MIDI track 0, event 1, byte offset 26: the built song would not play: pulse 7: the events "
        "due need"};
    // They all fall on pulse 7 after one note on pulse 0, so the first of them is event 1 at byte
    // 26, and that is the one the error names.
    for (int i = 0; i < 2100; ++i) crowded.events.push_back(midiChannelEvent(7, MidiKind::noteOn, 1, 2, 1));
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back(crowded);
    for (const Case& c : all) {
        MidiFile midi{1, 96, {MidiTrack{c.events}}};
        // The build gets its own copy to work on, so events of one case cannot stay in the
        // settings of the next.
        SongSettings copy = settings;
        std::vector<uint8_t> image;
        EXPECT_FALSE(buildSongImageFromMidi(copy, writeMidiFile(midi), "a.mid", image, report, error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << "got: " << error;
    }
}

TEST_F(SongBuild, RejectsAFileThatIsNotMidi) {
    // The TOML of this test is in order, so the refusal can only come from reading these five
    // bytes.
    std::ofstream(dir / "song.mid") << "hello";
    std::vector<uint8_t> image;
    BuildReport report;
    std::string error;
    EXPECT_FALSE(build("midi = \"song.mid\"\n[[instrument]]\nprogram = 0\n", image, report, error));
    EXPECT_NE(error.find("not a Standard MIDI File"), std::string::npos) << error;
}

}  // namespace
}  // namespace zorvi
