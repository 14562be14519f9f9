// The plugin's own rules: which host MIDI messages reach the synth, how the
// parameters map onto the design's bytes, and what a design keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "params.h"
#include "plugin_songs.h"
#include "song_file.h"
#include "synth_plugin.h"

namespace zorvi {
namespace {

TEST(HostMidi, OnlyWhatTheSongPlayerSendsReachesTheSynth) {
    struct Case {
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;  // empty: dropped
    };
    const Case cases[] = {
        {{0x93, 60, 100}, {0x93, 60, 100, 0xFD}},
        {{0x83, 60, 64}, {0x83, 60, 64, 0xFD}},
        {{0xC2, 5, 0}, {0xC2, 5, 0xFD}},  // a host's third byte is not read
        {{0xE1, 0, 64}, {0xE1, 0, 64, 0xFD}},
        {{0xB0, 1, 9}, {0xB0, 1, 9, 0xFD}},
        {{0xB0, 7, 100}, {0xB0, 7, 100, 0xFD}},
        {{0xB0, 120, 0}, {0xB0, 120, 0, 0xFD}},
        {{0xB0, 123, 0}, {0xB0, 123, 0, 0xFD}},
        {{0xBF, 127, 0}, {0xBF, 127, 0, 0xFD}},
        {{0xB0, 0, 1}, {}},
        {{0xB0, 64, 127}, {}},
        {{0xB0, 121, 0}, {}},
        {{0xA0, 60, 10}, {}},
        {{0xD0, 10}, {}},
        {{0xFF}, {}},  // a system reset would re-initialize the synth
        {{0xF8}, {}},
        {{0xF0, 0x7E, 0x7F, 0xF7}, {}},
        {{0x90, 60}, {}},        // incomplete
        {{0x90, 60, 0xFD}, {}},  // a status byte where data belongs
        {{60, 100}, {}},         // running status from a host
    };
    for (const Case& c : cases) {
        uint8_t out[4] = {};
        const uint32_t n = synthMessage(c.in.data(), uint32_t(c.in.size()), out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.out) << "first byte " << int(c.in[0]);
    }
}

TEST(PluginParams, EveryByteOfAProgramAndTheMasterSectionOnceFromTheTable) {
    const auto& params = pluginParams();
    std::set<std::string> symbols;
    std::set<const ParamInfo*> entries;
    int32_t routingBytes = 0;
    for (const PluginParam& p : params) {
        EXPECT_TRUE(symbols.insert(p.symbol).second) << p.symbol;
        if (p.kind == PluginParamKind::editedProgram) continue;
        ASSERT_NE(p.info, nullptr) << p.symbol;
        EXPECT_EQ(p.minValue, p.info->minValue) << p.symbol;
        EXPECT_EQ(p.maxValue, p.info->maxValue) << p.symbol;
        EXPECT_GE(p.group, 0) << p.symbol;
        if (p.kind == PluginParamKind::routingByte) {
            ++routingBytes;
        } else {
            EXPECT_TRUE(entries.insert(p.info).second) << p.symbol;
        }
    }
    EXPECT_EQ(entries.size(),
              kVoiceParamTable.size() + kChannelParamTable.size() + 1 + kGlobalParamTable.size());
    EXPECT_EQ(routingBytes, kShownRoutingSlots * kRoutingSize);
}

struct PluginDesign : testing::Test {
    std::unique_ptr<SynthPlugin> plugin = std::make_unique<SynthPlugin>();
    void SetUp() override { initSynthPlugin(*plugin); }
    void TearDown() override { closeSynthPlugin(*plugin); }

    int32_t param(const char* symbol) {
        for (int32_t i = 0; i < kPluginParamCount; ++i) {
            if (std::strcmp(pluginParams()[size_t(i)].symbol, symbol) == 0) return i;
        }
        ADD_FAILURE() << symbol;
        return 0;
    }

    std::vector<uint8_t> record(int32_t program) {
        std::vector<uint8_t> bytes(kRecordCapacity);
        bytes.resize(writeInstrumentRecord(*plugin->design, program, bytes.data()));
        return bytes;
    }

    // A design whose program 1 has 18 routings and a waveform byte of 12
    // (beyond the parameter's 0..7; only the low three bits count).
    std::string design() {
        SongRecord song;
        song.globalParams = defaultGlobals();
        InstrumentRecord busy = defaultInstrument();
        busy.voiceParams[kVoiceOsc2 + kOscWaveform] = 12;
        for (uint8_t r = 0; r < 18; ++r) busy.routings.push_back({kSourceVelocity, uint8_t(60 + r), r});
        song.instruments = {defaultInstrument(), busy};
        return plugin_test::songToml(song, false, "SONG.mid");
    }
};

TEST_F(PluginDesign, RoutingSlotsBeyondTheShownOnesStayAndEmptySlotsLeaveTheRecord) {
    ASSERT_TRUE(loadDesignText(*plugin, design(), "test"));
    const std::vector<uint8_t> before = record(1);
    ASSERT_EQ(before[kInstrumentRoutingCount], 18);

    // Emptying the fourth slot takes its routing out; the others keep their order.
    DesignBytes& d = *plugin->design;
    EXPECT_TRUE(setPluginParamValue(d, 1, param("routing4_destination"), float(kEmptyDestination)));
    const std::vector<uint8_t> after = record(1);
    ASSERT_EQ(after[kInstrumentRoutingCount], 17);
    EXPECT_EQ(instrumentRouting(after.data(), 2).destination, 2);
    EXPECT_EQ(instrumentRouting(after.data(), 3).destination, 4);
    EXPECT_EQ(instrumentRouting(after.data(), 16).destination, 17);  // beyond the 16 shown slots

    // Program 0 was not touched; the edit reaches the audio thread marked.
    EXPECT_EQ(record(0)[kInstrumentRoutingCount], 0);
    EXPECT_EQ(d.dirtyPrograms[0].load() & 2u, 2u);

    // The exported song file has the same record.
    ASSERT_TRUE(loadDesignText(*plugin, designText(*plugin), "exported"));
    EXPECT_EQ(record(1), after);
}

TEST_F(PluginDesign, AProgramTheDesignLeavesOutPlaysWhatTheSongToolGivesIt) {
    ASSERT_TRUE(loadDesignText(*plugin, design(), "test"));
    // Program 5 is not in the file: it sounds as a built song file's unset
    // program, MIDI notes at their own pitch.
    const std::vector<uint8_t> unset = record(5);
    const InstrumentRecord expected = songFileDefaultInstrument();
    EXPECT_EQ(unset[kInstrumentVoiceParams + kVoiceTranspose], expected.voiceParams[kVoiceTranspose]);
    EXPECT_EQ(unset[kInstrumentVoiceParams + kVoiceTranspose],
              kVoiceParamTable[kVoiceTranspose].defaultValue);
    EXPECT_TRUE(std::equal(expected.voiceParams.begin(), expected.voiceParams.end(),
                           unset.begin() + kInstrumentVoiceParams));
}

TEST_F(PluginDesign, ABytePastTheRangeStaysUntilTheHostSetsAnotherValue) {
    ASSERT_TRUE(loadDesignText(*plugin, design(), "test"));
    DesignBytes& d = *plugin->design;
    const int32_t waveform = param("osc2_waveform");
    EXPECT_EQ(pluginParamValue(d, 1, waveform), kWaveNoise);  // 12 & 7, as the oscillator reads it
    EXPECT_FALSE(setPluginParamValue(d, 1, waveform, float(kWaveNoise)));  // what the host read back
    EXPECT_EQ(record(1)[kInstrumentVoiceParams + kVoiceOsc2 + kOscWaveform], 12);
    EXPECT_TRUE(setPluginParamValue(d, 1, waveform, 200.0f));  // held to the range
    EXPECT_EQ(record(1)[kInstrumentVoiceParams + kVoiceOsc2 + kOscWaveform], 7);
    EXPECT_FALSE(setPluginParamValue(d, 1, waveform, std::nanf("")));
}

TEST_F(PluginDesign, TheEditedProgramIsStateAndRefusesWhatIsNotAProgram) {
    for (const char* bad : {"128", "-1", "x", "", "3 "}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(setEditedProgramText(*plugin, bad)) << bad;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("edited program refused"), std::string::npos);
    }
    EXPECT_TRUE(setEditedProgramText(*plugin, "127"));
    EXPECT_EQ(plugin->editedProgram.load(), 127);
}

}  // namespace
}  // namespace zorvi
