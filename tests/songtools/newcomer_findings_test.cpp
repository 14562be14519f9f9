// What a newcomer met making songs from the README, each as the case that
// showed it: the pitch of the default instrument, parameters documented in
// ticks and formulas, channels counted from 0 and note events counted as
// notes, silent mistakes that now warn, and names that export dropped. (The
// General MIDI findings are in general_midi_test.cpp, the spectrogram's in
// spectrogram_test.cpp, the command line's in cli_case.cmake.)
#include <gtest/gtest.h>

#include <cmath>

#include "audio/song/song_validate.h"
#include "param_reference.h"
#include "preset_library.h"
#include "song_decode.h"
#include "song_info.h"
#include "songtools/song_build_support.h"
#include "sound_measures.h"

namespace zorvi {
namespace {

using test::addNote;
using test::contains;

constexpr double kRate = 44100.0;

// Builds a one-instrument song (`voice` and `channel` are the lines of its
// tables) playing `note` for `quarters` quarter notes at 120 BPM and renders it.
std::vector<float> play(const std::string& voice, const std::string& channel, uint8_t note, uint32_t quarters,
                        BuildReport* report = nullptr) {
    test::SongFolder folder;
    MidiTrack part;
    addNote(part, 0, 0, 96 * quarters, note);
    folder.writeMidi("song.mid", test::midiWith({part}));
    const std::string toml = "midi = \"song.mid\"\n[[instrument]]\nprogram = 0\n[instrument.voice]\n" +
                             voice + "[instrument.channel]\n" + channel;
    std::vector<uint8_t> image;
    BuildReport own;
    std::string error;
    EXPECT_TRUE(folder.build(toml, image, report ? *report : own, error)) << error;
    std::vector<float> frames;
    EXPECT_TRUE(renderSongToMemory(image, 0.0, frames, error)) << error;
    return frames;
}

std::vector<double> part(const std::vector<double>& mono, double from, double to) {
    const size_t a = std::min(mono.size(), size_t(from * kRate));
    const size_t b = std::min(mono.size(), size_t(to * kRate));
    return std::vector<double>(mono.begin() + std::ptrdiff_t(a), mono.begin() + std::ptrdiff_t(b));
}

double shown(const ParamInfo& p, float value) { return p.toDisplay(value); }

TEST(NewcomerFindings, TheDefaultInstrumentSoundsMidiNotesAtTheirPitch) {
    struct Case {
        std::string voice;
        double hertz;  // of MIDI note 69
        bool notice;   // that transpose was left out
    };
    const Case cases[] = {
        {"", 440.0, true},
        {"transpose = 64\n", 220.0, false},
        {"transpose = 88\n", 880.0, false},
    };
    for (const Case& c : cases) {
        BuildReport report;
        const std::vector<double> mono = monoOf(play(c.voice, "", 69, 4, &report));
        const std::vector<double> power = powerSpectrum(part(mono, 0.2, 1.8), 16384);
        EXPECT_NEAR(peakFrequency(power, 16384, kRate), c.hertz, c.hertz * 0.005) << c.voice;
        EXPECT_EQ(contains(report.notices, "program 0 leaves transpose out"), c.notice) << c.voice;
    }
}

// The reference names every mode, says what a value does in musical units,
// and says what the engine does.
TEST(NewcomerFindings, TheReferenceSpeaksInMusicalUnits) {
    struct Case {
        const char* name;
        std::vector<const char*> parts;
    };
    const Case cases[] = {
        {"filter1.filterType",
         {"0 \"off\"", "1 \"svfLow\"", "2 \"svfBand\"", "3 \"svfHigh\"", "4 \"svfNotch\"", "5 \"svfPeak\"",
          "6 \"ladderLow\"", "7 \"ladderHigh\""}},
        {"lfo2.lfoShape", {"0 \"saw\"", "1 \"triangle\"", "3 \"sine\"", "4 \"sampleAndHold\""}},
        {"pan", {"0..127", "127 full right"}},
        {"transpose", {"default 76 (+12 st)", "MIDI note 69 at 440 Hz"}},
        {"env1.envAttack", {"32: 23.2 ms", "96: 1.49 s"}},
        {"env2.envRelease", {"time to fall by 60 dB", "64: 897.3 ms"}},
        {"filter2.cutoff", {"64: 438.7 Hz", "127: 13.85 kHz"}},
        {"osc3.oscLevel", {"64: -6.0 dB"}},
        {"osc1.fine", {"96: +25.0 cents"}},
        {"channel.delay.timeLeft", {"32: 5.80 ms"}},
        {"globals.delay.timeLeft", {"64: 359.9 ms"}},
        {"compressor.detector", {"1 \"peak\"", "2 \"rms\""}},
        {"lfo1.lfoRate", {"64: 2.692 Hz"}},
    };
    for (const Case& c : cases) {
        const std::string text = paramReferenceText(selectParams(c.name), false);
        for (const char* p : c.parts)
            EXPECT_NE(text.find(p), std::string::npos) << c.name << ": " << p << "\n" << text;
    }
}

// A cutoff shown in Hz is where a resonant band-pass rings: white noise
// through it peaks there.
TEST(NewcomerFindings, ACutoffShownInHzSoundsThere) {
    const ParamInfo& cutoff = kVoiceParamTable[kVoiceFilter1 + kFilterCutoff];
    for (int value : {56, 72, 88, 104}) {
        const std::vector<double> mono = monoOf(play(
            "osc1 = { waveform = \"noise\", shape = 0, oscLevel = 100 }\n"
            "filter1 = { filterType = \"svfBand\", cutoff = " +
                std::to_string(value) + ", resonance = 122 }\nenv1 = { envSustain = 127, envGain = 100 }\n",
            "", 60, 8));
        const std::vector<double> power = powerSpectrum(part(mono, 0.1, 3.9), 8192);
        const double expected = shown(cutoff, float(value));
        EXPECT_NEAR(peakFrequency(power, 8192, kRate), expected, expected * 0.03) << "cutoff " << value;
    }
}

// An attack shown in ms is when the note reaches its loudest.
TEST(NewcomerFindings, AnAttackShownInMsPeaksThen) {
    const ParamInfo& attack = kVoiceParamTable[kVoiceEnv1 + kEnvAttack];
    const double tick = 128.0 / kRate * 1000.0;
    for (int value : {32, 48, 64, 72}) {
        const std::vector<double> mono =
            monoOf(play("osc1 = { waveform = \"sine\", oscLevel = 100 }\nenv1 = { envAttack = " +
                            std::to_string(value) + ", envSustain = 127, envGain = 100 }\n",
                        "", 81, 4));
        size_t loudest = 0;
        for (size_t i = 0; i < mono.size(); ++i) {
            if (std::fabs(mono[i]) > std::fabs(mono[loudest])) loudest = i;
        }
        // Within a tick of the envelope's steps and a period of the 880 Hz sine.
        EXPECT_NEAR(double(loudest) / kRate * 1000.0, shown(attack, float(value)), tick + 1000.0 / 880.0)
            << "attack " << value;
    }
}

TEST(NewcomerFindings, InfoCountsChannelsFromOneAndNotesAsNotes) {
    SongRecord s;
    s.instruments = {InstrumentRecord{}};
    s.globalParams.assign(kGlobalValueCount, 0);
    s.channels[0].notes = {{0, 60, 100}, {10, 60, 0}, {20, 62, 90}, {30, 62, 0}};
    s.channels[15].notes = {{0, 50, 100}, {40, 50, 0}};
    const std::vector<uint8_t> image = writeSongImage(s);
    DecodedSong d;
    std::string error;
    ASSERT_TRUE(decodeSongImage(image.data(), image.size(), d, error)) << error;
    const SongValidation check = validateSongImage(image.data(), image.size());
    const std::string text = songInfoText(d, check);
    EXPECT_NE(text.find("channel 1   notes 2 (4 note events)"), std::string::npos) << text;
    EXPECT_NE(text.find("channel 16  notes 1 (2 note events)"), std::string::npos) << text;
    const std::string json = songInfoJson(d, check);
    EXPECT_NE(json.find("{\"channel\": 1, \"notes\": 2, \"noteEvents\": 4,"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"channel\": 16, \"notes\": 1, \"noteEvents\": 2,"), std::string::npos) << json;
}

// Mistakes that used to build in silence.
TEST(NewcomerFindings, SilentMistakesWarn) {
    struct Case {
        std::string toml;  // after midi = ... and an instrument for program 0
        const char* warning;
    };
    const Case cases[] = {
        {"voiceLimit = 0\n", "SONG.toml:5:14: program 0: voiceLimit 0 gives the instrument no voice"},
        {"voiceLimit = 65\n", "program 0: voiceLimit 65 is more than the 64 voices there are; it acts as 64"},
        {"[[instrument]]\nprogram = 1\nname = \"lead\"\n",
         "SONG.toml:5:1: program 1 (\"lead\") is defined, but no channel of the MIDI file plays it"},
        {"", "SONG.toml:2:11: speech text 0, character 7: 'x' begins no phoneme name"},
        {"", "speech text 1, character 3: '!' after a number is no wait marker"},
    };
    test::SongFolder folder;
    MidiTrack part;
    addNote(part, 0, 0, 96, 60);
    folder.writeMidi("song.mid", test::midiWith({part}));
    for (const Case& c : cases) {
        const std::string toml =
            "midi = \"song.mid\"\nspeech = [\"!hEHl xOW_ \", \"!4!lAA_\"]\n"
            "[[instrument]]\nprogram = 0\n" +
            c.toml;
        std::vector<uint8_t> image;
        BuildReport report;
        std::string error;
        ASSERT_TRUE(folder.build(toml, image, report, error)) << error;
        EXPECT_TRUE(contains(report.warnings, c.warning))
            << c.warning << "\nwarnings: " << (report.warnings.empty() ? "" : report.warnings[0]);
    }
}

// `name` is documented and survives a round trip through the song file
// writer; an image's instruments that are library presets get their names.
TEST(NewcomerFindings, NamesAreKept) {
    const std::string toml =
        "midi = \"song.mid\"\n[[instrument]]\nprogram = 0\nname = \"warm pad\"\n"
        "[[instrument]]\nprogram = 1\npreset = \"drums/kick\"\n";
    SongSettings settings;
    BuildReport report;
    std::string error;
    ASSERT_TRUE(readSongSettings(toml, "SONG.toml", settings, report, error)) << error;
    EXPECT_EQ(settings.instrumentNames, (std::vector<std::string>{"warm pad", "drums/kick"}));

    settings.song.channels[0].notes = {{0, 60, 100}, {96, 60, 0}};
    const std::vector<uint8_t> image = writeSongImage(settings.song);
    DecodedSong d;
    ASSERT_TRUE(decodeSongImage(image.data(), image.size(), d, error)) << error;
    d.instrumentNames = {"warm pad"};
    nameLibraryPresets(d);
    const std::string exported = writeSongToml(d, "SONG.mid");
    EXPECT_NE(exported.find("program = 0\nname = \"warm pad\"\n"), std::string::npos) << exported;
    EXPECT_NE(exported.find("program = 1\nname = \"drums/kick\"\n"), std::string::npos) << exported;
    EXPECT_NE(exported.find("osc1.waveform = \"sine\""), std::string::npos) << "modes go by name";
    SongSettings again;
    ASSERT_TRUE(readSongSettings(exported, "SONG.toml", again, report, error)) << error;
    EXPECT_EQ(again.instrumentNames, d.instrumentNames);
}

}  // namespace
}  // namespace zorvi
