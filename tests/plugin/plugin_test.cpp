// Zorvi Synth in hosts: the LV2 bundle through lilv (ports, parameters,
// state), both formats' state round trip, refused states, other sample
// rates; and the plugin's own rules for MIDI messages and parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clap_host.h"
#include "lv2_host.h"
#include "params.h"
#include "plugin_songs.h"
#include "rate_converter.h"
#include "synth_plugin.h"

namespace zorvi {
namespace {

using namespace plugin_test;

// A design as the text handed to an instance, and the notes played on it. Both come from one
// SongRecord, so the program numbers in the MIDI data fit the instruments in the text.
struct TestSong {
    std::string toml;
    MidiFile midi;
    uint64_t frames44100;
};

// The last notes end at pulse 1410, which is frame 1410 * 128 = 180480, so 220000 frames leave
// room for the sound to die away.
TestSong designTestSong() {
    const SongSettings shipped = shippedDesign();
    const SongRecord song = designSong(shipped);
    return {songToml(song, shipped.hasSpeech, "song.mid"), songToMidi(song), 220000};
}

// The note is held for 700 pulses, 700 * 128 = 89600 frames at 44100 Hz, or about 2.03 seconds.
TestSong pitchTestSong() {
    const SongRecord song = pitchSong();
    return {songToml(song, false, "pitch.mid"), songToMidi(song), 90000};
}

// A failed open is recorded as a test failure with its reason, and the null pointer still goes
// back to the caller. Callers close the host themselves with closeLv2Host or move the pointer into
// one that uses Lv2Closer.
std::unique_ptr<Lv2Host> lv2(uint32_t rate = 44100, uint32_t block = 256) {
    std::string error;
    std::unique_ptr<Lv2Host> host = openLv2Host(ZORVI_LV2_BUNDLE, rate, block, error);
    EXPECT_NE(host, nullptr) << error;
    return host;
}

// The event times are worked out for the host's own rate, and frames counts at that rate too. The
// result is interleaved stereo, two floats a frame.
std::vector<float> playLv2(Lv2Host& host, const TestSong& song, uint64_t frames) {
    std::vector<float> out;
    renderLv2(host, timedMessages(song.midi, host.rate), frames, out);
    return out;
}

// Closes the host before its memory goes, also when an ASSERT leaves the test early. unique_ptr
// does not call a deleter for null, so h can be dereferenced here.
struct Lv2Closer {
    void operator()(Lv2Host* h) const {
        closeLv2Host(*h);
        delete h;
    }
};

// The symbol node is ours to free, while the port belongs to the plugin and must not be freed. An
// unknown symbol gives null.
const LilvPort* portBySymbol(Lv2Host& host, const char* symbol) {
    LilvNode* s = lilv_new_string(host.world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(host.plugin, s);
    lilv_node_free(s);
    return port;
}

// An unknown symbol fails the test but still yields index 0, so an expression that indexes the
// controls with it can finish.
uint32_t portIndex(Lv2Host& host, const char* symbol) {
    const LilvPort* port = portBySymbol(host, symbol);
    EXPECT_NE(port, nullptr) << symbol;
    return port != nullptr ? lilv_port_get_index(host.plugin, port) : 0;
}

TEST(Lv2Bundle, PortsAndParametersComeFromTheParameterTable) {
    auto host = lv2();
    ASSERT_NE(host, nullptr);
    LilvWorld* w = host->world;
    LilvNode* audio = lilv_new_uri(w, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(w, LV2_CORE__ControlPort);
    LilvNode* input = lilv_new_uri(w, LV2_CORE__InputPort);
    LilvNode* output = lilv_new_uri(w, LV2_CORE__OutputPort);
    LilvNode* midiEvent = lilv_new_uri(w, "http://lv2plug.in/ns/ext/midi#MidiEvent");
    LilvNode* supports = lilv_new_uri(w, "http://lv2plug.in/ns/ext/atom#supports");
    LilvNode* group = lilv_new_uri(w, "http://lv2plug.in/ns/ext/port-groups#group");
    uint32_t audioOut = 0, controlsIn = 0, midiIn = 0;
    // A port has several classes at once, so direction and type are tested together. Only control
    // inputs are counted against kPluginParamCount; a control output does not disturb the count.
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(host->plugin); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(host->plugin, i);
        if (lilv_port_is_a(host->plugin, port, audio) && lilv_port_is_a(host->plugin, port, output))
            ++audioOut;
        if (lilv_port_is_a(host->plugin, port, control) && lilv_port_is_a(host->plugin, port, input))
            ++controlsIn;
        if (lilv_port_supports_event(host->plugin, port, midiEvent)) ++midiIn;
        // A synth takes no sound in, so a port that is both audio and input is an error.
        EXPECT_FALSE(lilv_port_is_a(host->plugin, port, audio) && lilv_port_is_a(host->plugin, port, input));
    }
    EXPECT_EQ(audioOut, 2u);
    EXPECT_EQ(midiIn, 1u);
    EXPECT_EQ(controlsIn, uint32_t(kPluginParamCount));

    // Names, ranges, defaults (what the shipped design's program 0 has),
    // groups, and values shown in musical units.
    const SongSettings shipped = shippedDesign();
    const InstrumentRecord& first = shipped.song.instruments[0];
    // Here info is a reference into the parameter tables, so the expected range is the table's and
    // not a copy kept in the test; start is the default the bundle must declare.
    struct Case {
        const char* symbol;
        const char* name;
        const ParamInfo& info;
        float start;
        const char* group;
    };
    const Case cases[] = {
        {"filter1_cutoff", "filter1.cutoff", kVoiceParamTable[kVoiceFilter1 + kFilterCutoff],
         float(first.voiceParams[kVoiceFilter1 + kFilterCutoff]), "filter1"},
        {"osc2_waveform", "osc2.waveform", kVoiceParamTable[kVoiceOsc2 + kOscWaveform],
         float(first.voiceParams[kVoiceOsc2 + kOscWaveform]), "osc2"},
        {"channel_delay_timeLeft", "channel delay.timeLeft",
         kChannelParamTable[kChannelModDelay + kDelayTimeLeft],
         float(first.channelParams[kChannelModDelay + kDelayTimeLeft]), "channel_delay"},
        {"voiceLimit", "voiceLimit", kInstrumentFieldTable[kFieldVoiceLimit], float(first.voiceLimit),
         "voice"},
        {"routing16_amount", "routing 16 amount", kRoutingFieldTable[kRoutingAmount], 64.0f, "routing16"},
        {"master_reverb_reverbTime", "master reverb.reverbTime",
         kGlobalParamTable[kGlobalReverb + kReverbTime],
         float(shipped.song.globalParams[kGlobalReverb + kReverbTime]), "master_reverb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        const LilvPort* port = portBySymbol(*host, c.symbol);
        ASSERT_NE(port, nullptr);
        LilvNode* name = lilv_port_get_name(host->plugin, port);
        EXPECT_STREQ(lilv_node_as_string(name), c.name);
        lilv_node_free(name);
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        // lilv hands out new nodes for the three values, which the loop below frees after the
        // comparisons.
        lilv_port_get_range(host->plugin, port, &def, &min, &max);
        EXPECT_EQ(lilv_node_as_float(min), float(c.info.minValue));
        EXPECT_EQ(lilv_node_as_float(max), float(c.info.maxValue));
        EXPECT_EQ(lilv_node_as_float(def), c.start);
        for (LilvNode* n : {def, min, max}) lilv_node_free(n);
        // The node from lilv_nodes_get_first belongs to the collection, so only the collection is
        // freed.
        LilvNodes* groups = lilv_port_get_value(host->plugin, port, group);
        ASSERT_EQ(lilv_nodes_size(groups), 1u);
        EXPECT_EQ(std::string(lilv_node_as_uri(lilv_nodes_get_first(groups))),
                  std::string(kSynthUri) + "#portGroup_" + c.group);
        lilv_nodes_free(groups);
        LilvScalePoints* points = lilv_port_get_scale_points(host->plugin, port);
        // Each whole value of the range needs its own label: a range of 0 to 127 takes 127 - 0 + 1
        // = 128 points.
        ASSERT_EQ(lilv_scale_points_size(points), unsigned(c.info.maxValue - c.info.minValue + 1));
        LILV_FOREACH(scale_points, i, points) {
            const LilvScalePoint* point = lilv_scale_points_get(points, i);
            char shown[64];
            // The label is formatted from the point's own value, so the points may come in any
            // order, and a bundle whose labels differ from formatParamValue fails.
            formatParamValue(c.info, lilv_node_as_float(lilv_scale_point_get_value(point)), shown,
                             sizeof shown);
            EXPECT_STREQ(lilv_node_as_string(lilv_scale_point_get_label(point)), shown);
        }
        lilv_scale_points_free(points);
    }
    // The edited program is not automatable.
    LilvNode* notAutomatic = lilv_new_uri(w, "http://kxstudio.sf.net/ns/lv2ext/props#NonAutomatable");
    EXPECT_TRUE(lilv_port_has_property(host->plugin, portBySymbol(*host, "editedProgram"), notAutomatic));
    EXPECT_FALSE(lilv_port_has_property(host->plugin, portBySymbol(*host, "filter1_cutoff"), notAutomatic));
    // These nodes were made in the host's world, so they are freed while the host is still open.
    for (LilvNode* n : {audio, control, input, output, midiEvent, supports, group, notAutomatic})
        lilv_node_free(n);
    closeLv2Host(*host);
}

// The running test's name is part of the path, which keeps tests from sharing a file. It works
// only inside a test, because current_test_info is null elsewhere.
std::string tempPath(const std::string& name) {
    return testing::TempDir() + "zorvi-plugin-" +
           testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + name;
}

// A state saved from one instance plays the same bits in a fresh one, in
// both formats; it holds the edits (another program's parameters and a
// routing slot), and the design exported from the host reads back as a song
// file that zorvi-song builds.
TEST(PluginState, RoundTripGivesTheSameBits) {
    const TestSong song = designTestSong();
    // 60000 frames reach pulse 468, past the program change at pulse 400 on the fifth channel. The
    // second channel plays program 1 from pulse 0, so edits to that program are heard.
    const uint64_t frames = 60000;
    std::string error;

    std::unique_ptr<Lv2Host, Lv2Closer> plain(lv2().release());
    ASSERT_TRUE(restoreLv2Design(*plain, song.toml, error)) << error;
    const std::vector<float> unedited = playLv2(*plain, song, frames);

    std::unique_ptr<Lv2Host, Lv2Closer> edited(lv2().release());
    ASSERT_TRUE(restoreLv2Design(*edited, song.toml, error)) << error;
    std::vector<float> ignored;
    renderLv2(*edited, {}, 256, ignored);                       // the block that takes the restored design
    // The program is chosen in a block of its own, before the controls move, so that the edits
    // below go to program 1 and not to program 0.
    edited->controls[portIndex(*edited, "editedProgram")] = 1;  // the bass
    renderLv2(*edited, {}, 256, ignored);
    edited->controls[portIndex(*edited, "filter1_cutoff")] = 20;
    // Empty slots do not enter the record, so a routing put in slot 16 becomes the last one of the
    // bass; the check of routings.back() below counts on that.
    edited->controls[portIndex(*edited, "routing16_destination")] = float(kVoiceOsc1 + kOscLevel);
    edited->controls[portIndex(*edited, "routing16_source")] = float(kSourceLfo1);
    const std::string exported = tempPath("exported.toml");
    // A file left by an earlier run would let the test read an old export, so it goes first.
    std::remove(exported.c_str());
    setLv2PathProperty(*edited, "urn:zorvi:synth#exportFile", exported);
    renderLv2(*edited, {}, 256, ignored);
    const std::string state = saveLv2State(*edited);
    ASSERT_NE(state.find("urn:zorvi:synth#design"), std::string::npos);

    std::unique_ptr<Lv2Host, Lv2Closer> fresh(lv2().release());
    ASSERT_TRUE(restoreLv2State(*fresh, state, error)) << error;
    const std::vector<float> restored = playLv2(*fresh, song, frames);
    // Without this check the comparison with the CLAP output could pass even if the edits had been
    // lost on the way.
    EXPECT_NE(restored, unedited);

    std::string text;
    ASSERT_TRUE(readTextFile(exported, text, error)) << error;
    SongSettings settings;
    BuildReport report;
    ASSERT_TRUE(readSongSettings(text, exported, settings, report, error)) << error;
    EXPECT_EQ(settings.midiPath, "song.mid");
    const InstrumentRecord& bass = settings.song.instruments[1];
    EXPECT_EQ(bass.voiceParams[kVoiceFilter1 + kFilterCutoff], 20);
    ASSERT_FALSE(bass.routings.empty());
    EXPECT_EQ(bass.routings.back().destination, kVoiceOsc1 + kOscLevel);

    // The exported design through the CLAP module's state.
    ClapHost first;
    ASSERT_TRUE(openClapHost(first, ZORVI_CLAP_PLUGIN, 44100, 256, error)) << error;
    std::vector<uint8_t> saved;
    // The first instance gets the exported text, the second only the bytes the first one saved.
    // Equal sound at the end therefore needs the export, the CLAP save and the CLAP load all to
    // keep the edits.
    ASSERT_TRUE(loadClapState(first, clapStateWith({{"design", text}, {"program", "1"}}), error)) << error;
    ASSERT_TRUE(saveClapState(first, saved, error)) << error;
    closeClapHost(first);
    ClapHost second;
    ASSERT_TRUE(openClapHost(second, ZORVI_CLAP_PLUGIN, 44100, 256, error)) << error;
    ASSERT_TRUE(loadClapState(second, saved, error)) << error;
    std::vector<float> clapOut;
    ASSERT_TRUE(renderClap(second, timedMessages(song.midi, 44100), frames, clapOut, error)) << error;
    closeClapHost(second);
    EXPECT_EQ(clapOut, restored);
}

// Changes the first occurrence only. A missing from fails the test, since the caller would
// otherwise go on with an unchanged text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A design that does not read is refused with a message naming the place,
// and the instance keeps playing what it played.
TEST(PluginState, BadDesignsAreRefusedAndTheSoundKept) {
    const TestSong song = designTestSong();
    const uint64_t frames = 20000;
    std::string error;
    std::unique_ptr<Lv2Host, Lv2Closer> good(lv2().release());
    ASSERT_TRUE(restoreLv2Design(*good, song.toml, error)) << error;
    const std::vector<float> expected = playLv2(*good, song, frames);

    struct Case {
        const char* what;
        std::string toml;
        const char* message;
    };
    // The variants fail at different stages: TOML syntax, the range of a byte, an unknown key, and
    // a missing MIDI file name. The syntax case checks that the message says where the text came
    // from.
    const Case cases[] = {
        {"malformed", song.toml + "\n[[instrument]\n", "the host's saved state:"},
        {"out of range", replaced(song.toml, "voiceLimit = 16", "voiceLimit = 300"), "outside 0..255"},
        {"unknown parameter", replaced(song.toml, "[globals]\n", "[globals]\nreverb.size = 3\n"),
         "unknown global parameter 'reverb.size'"},
        {"empty", "", "must name its MIDI file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Lv2Host, Lv2Closer> host(lv2().release());
        ASSERT_TRUE(restoreLv2Design(*host, song.toml, error)) << error;
        // Capturing starts after the good design is in, so the log holds what the bad one caused.
        // The return value below is not looked at; the log and the sound decide.
        testing::internal::CaptureStderr();
        restoreLv2Design(*host, c.toml, error);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("sound design refused"), std::string::npos) << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_EQ(playLv2(*host, song, frames), expected);
    }

    // The same through a whole saved state that lilv reads.
    const std::string state = saveLv2State(*good);
    std::unique_ptr<Lv2Host, Lv2Closer> host(lv2().release());
    ASSERT_TRUE(restoreLv2Design(*host, song.toml, error)) << error;
    testing::internal::CaptureStderr();
    // The restore itself must succeed, because the state is still well formed for lilv; it is the
    // design text inside it, with a limit of -1, that gets refused.
    ASSERT_TRUE(restoreLv2State(*host, replaced(state, "voiceLimit = 16", "voiceLimit = -1"), error))
        << error;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("refused"), std::string::npos);
    EXPECT_EQ(playLv2(*host, song, frames), expected);
}

// At other host rates the synth still runs at 44100 Hz and is resampled:
// note 69 of an instrument transposed an octave up sounds at 440 Hz, and the
// output is the 44100 Hz output resampled the same way, bit for bit.
double measuredFrequency(const std::vector<float>& frames, uint32_t rate, double from, double to) {
    // Positions are in frames, with fractions; -1 means no crossing has been found yet.
    double first = -1.0, last = -1.0;
    int64_t crossings = 0;
    // Reads the left channel, so the next sample lies two floats on. The window is in seconds and
    // must end within the rendered frames.
    for (size_t i = size_t(from * rate); i + 1 < size_t(to * rate); ++i) {
        const float a = frames[2 * i], b = frames[2 * i + 2];
        if (a < 0.0f && b >= 0.0f) {
            // Places the crossing between the two samples by a straight line: a = -0.25 and b =
            // 0.75 give -0.25 / -1.0, a quarter of a frame after i. As a is below zero and b is
            // not, the divisor cannot be zero.
            const double at = double(i) + double(a) / double(a - b);
            if (first < 0.0) first = at;
            last = at;
            ++crossings;
        }
    }
    // The periods are one fewer than the crossings: two crossings 100 frames apart at 48000 Hz
    // give 1 * 48000 / 100 = 480 Hz. With fewer than two the result is 0, whose logarithm is minus
    // infinity, so the cents check fails.
    return crossings > 1 ? double(crossings - 1) * rate / (last - first) : 0.0;
}

TEST(PluginRates, PitchHoldsAndTheOutputIsTheResampled44100Output) {
    const TestSong pitch = pitchTestSong();
    const TestSong song = designTestSong();
    std::unique_ptr<Lv2Host, Lv2Closer> base(lv2(44100).release());
    std::string error;
    ASSERT_TRUE(restoreLv2Design(*base, song.toml, error)) << error;
    // The comparison below needs 1.2 seconds, or 52920 frames at this rate; 60000 leave the
    // resampler input to spare.
    const std::vector<float> at44100 = playLv2(*base, song, 60000);

    for (uint32_t rate : {48000u, 96000u}) {
        SCOPED_TRACE(rate);
        std::unique_ptr<Lv2Host, Lv2Closer> tone(lv2(rate, 512).release());
        ASSERT_TRUE(restoreLv2Design(*tone, pitch.toml, error)) << error;
        const std::vector<float> sine = playLv2(*tone, pitch, uint64_t(1.9 * rate));
        // The window of 0.5 to 1.8 seconds skips the start and lies inside the held note. One cent
        // at 440 Hz is about 0.25 Hz.
        const double cents = 1200.0 * std::log2(measuredFrequency(sine, rate, 0.5, 1.8) / 440.0);
        EXPECT_LT(std::fabs(cents), 1.0) << cents << " cents";
        EXPECT_GT(tone->controls[portIndex(*tone, "lv2_latency")], 0.0f);

        const uint64_t frames = uint64_t(1.2 * rate);
        // Blocks of 300 frames differ from the 256 of the 44100 Hz instance, so the match below
        // also shows that block size does not alter the sound.
        std::unique_ptr<Lv2Host, Lv2Closer> host(lv2(rate, 300).release());
        ASSERT_TRUE(restoreLv2Design(*host, song.toml, error)) << error;
        const std::vector<float> played = playLv2(*host, song, frames);
        std::vector<float> resampled;
        ASSERT_TRUE(convertFrames(at44100, rate, resampled, frames, error)) << error;
        ASSERT_EQ(resampled.size(), played.size());
        EXPECT_TRUE(played == resampled);
    }
}

}  // namespace
}  // namespace zorvi
