// The parameter table: the record layout it gives, its names, and values
// shown in musical units from the units' own conversions.
#include "audio/synth/param_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "audio/synth/bank.h"

namespace zorvi {
namespace {

// Checks the parameter table from the outside: a path leads through findParam to an entry, and the
// entry turns a raw value into text or a musical figure. The helpers below wrap the lookup and the
// two formatters, which write into caller buffers, so each test is a list of cases and expected
// results. kGroups drives only the uniqueness test, so a new ParamGroup has to be added here or
// its paths go unchecked.
const ParamGroup kGroups[] = {ParamGroup::voice, ParamGroup::channel, ParamGroup::instrument,
                              ParamGroup::routing, ParamGroup::globals};

std::string pathOf(const ParamInfo& p) {
    char path[96];
    paramPath(p, path, sizeof path);
    return path;
}

// Takes the raw parameter value, not the displayed one: 64 for an attack gives "185.8 ms". The
// returned string is a copy, so it outlives the local buffer.
std::string shown(const ParamInfo& p, float value) {
    char text[64];
    formatParamValue(p, value, text, sizeof text);
    return text;
}

// EXPECT_NE records a missing path but doesn't stop the test, so a miss still needs something to
// refer to. The empty entry is static because the reference outlives the call.
const ParamInfo& param(ParamGroup group, const char* path) {
    const ParamInfo* p = findParam(group, path);
    EXPECT_NE(p, nullptr) << path;
    static const ParamInfo kMissing{};
    return p != nullptr ? *p : kMissing;
}

// Songs are bytes: the record and GlobalParams layouts are the song format's,
// whatever the units' fields are called.
TEST(ParamTable, GivesTheSongFormatsLayout) {
    // The literals are deliberate: writing them in terms of other constants would let the layout
    // shift unnoticed. Routings start at byte 90 and take 3 bytes each, so the second one starts
    // at 93.
    EXPECT_EQ(kInstrumentChannelParams, 59);
    EXPECT_EQ(kInstrumentVoiceLimit, 88);
    EXPECT_EQ(kInstrumentRoutingCount, 89);
    EXPECT_EQ(kInstrumentRoutings, 90);
    EXPECT_EQ(kRoutingSize, 3);
    EXPECT_EQ(kGlobalValueCount, 22);
    EXPECT_EQ(kGlobalCompressor, 13);
}

TEST(ParamTable, EveryPathIsUniqueAndFindsItsEntry) {
    for (ParamGroup group : kGroups) {
        // A fresh set for each group: paths need to be unique only within one, and delay.timeLeft
        // exists for both channel and globals.
        std::set<std::string> paths;
        for (const ParamInfo& p : paramTable(group)) {
            const std::string path = pathOf(p);
            EXPECT_TRUE(paths.insert(path).second) << paramGroupName(group) << " " << path;
            // Compares addresses, so the lookup must return the table's own entry; an equal copy
            // would fail.
            EXPECT_EQ(findParam(group, path), &p) << path;
        }
    }
    // Near misses: a block without a field, a field of another kind of block, a field without its
    // block, and a valid voice path asked of the channel group.
    EXPECT_EQ(findParam(ParamGroup::voice, "osc1"), nullptr);
    EXPECT_EQ(findParam(ParamGroup::voice, "osc1.cutoff"), nullptr);
    EXPECT_EQ(findParam(ParamGroup::voice, "waveform"), nullptr);
    EXPECT_EQ(findParam(ParamGroup::channel, "osc1.waveform"), nullptr);
}

TEST(ParamTable, RoutingDestinationsNameVoiceThenChannelParameters) {
    struct Case {
        int32_t destination;
        const char* shown;
    };
    // Destinations are one running number, voice parameters first and channel parameters from
    // kFirstChannelDestination. The cases sit on both sides of that border and of
    // kEndDestinations, which is one past the last valid destination; 255 is the largest value a
    // byte can hold.
    const Case cases[] = {
        {kVoicePan, "voice.pan"},
        {kVoiceFilter1 + kFilterCutoff, "voice.filter1.cutoff"},
        {kFirstChannelDestination - 1, "voice.retrigger"},
        {kFirstChannelDestination, "channel.dryLevel"},
        {kEndDestinations - 1, "channel.compressor.outputGain"},
        {kEndDestinations, "none"},
        {255, "none"},
    };
    const ParamInfo& destination = kRoutingFieldTable[kRoutingDestination];
    for (const Case& c : cases) EXPECT_EQ(shown(destination, float(c.destination)), c.shown) << c.destination;
}

// Modes are named as the unit decides them: rounding, masking, and the
// values that repeat or fall back to another mode.
TEST(ParamTable, ModesFollowTheUnits) {
    struct Case {
        ParamGroup group;
        const char* path;
        float value;
        const char* mode;
    };
    // Worked values: waveform 9 is binary 1001, whose low three bits give 1. For delayFirst, 0.5
    // rounds to 0 and 1.5 to 2, the even neighbours, so the two ties end in different modes.
    const Case cases[] = {
        {ParamGroup::voice, "osc1.waveform", 9, "triSaw"},  // the low three bits
        {ParamGroup::voice, "osc2.waveform", 6.5f, "aux1In"},
        {ParamGroup::voice, "osc1.oscFlags", 3, "ring"},
        {ParamGroup::voice, "filter2.filterType", 13, "svfPeak"},
        {ParamGroup::voice, "filterRouting", 3, "serial"},
        {ParamGroup::voice, "filterRouting", 2, "parallel"},
        {ParamGroup::voice, "shaper.shaperMode", 16, "off"},
        {ParamGroup::voice, "shaper.shaperMode", 11, "ladderHigh"},
        {ParamGroup::voice, "shaper.shaperMode", 12, "filterType8"},
        {ParamGroup::voice, "lfo2.lfoShape", 6, "saw"},
        {ParamGroup::voice, "lfo1.lfoShape", 4, "sampleAndHold"},
        {ParamGroup::voice, "lfo1.lfoPolarity", 3, "positive"},
        {ParamGroup::voice, "retrigger", 1, "phase"},
        {ParamGroup::voice, "retrigger", 2, "full"},
        {ParamGroup::channel, "delayFirst", 0.5f, "shaperFirst"},  // ties to even
        {ParamGroup::channel, "delayFirst", 1.5f, "delayFirst"},
        {ParamGroup::channel, "compressor.detector", 3, "peak"},
        {ParamGroup::channel, "compressor.detector", 4, "rms"},
        {ParamGroup::globals, "compressor.detector", 5, "off"},
        {ParamGroup::routing, "source", 7, "controller7"},
        {ParamGroup::routing, "source", 200, "keyTrack"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(param(c.group, c.path), c.value), c.mode) << c.path << " " << c.value;
}

// Figures the units give at 44100 Hz.
TEST(ParamTable, ShowsWhatTheUnitsMake) {
    struct Case {
        ParamGroup group;
        const char* path;
        float value;
        double expected;
        // Largest allowed distance from expected, in the displayed unit; 0.0 asks for an exact
        // match.
        double tolerance;
    };
    // A tick is 128 samples, about 2.9 ms. An attack of 64 climbs to 128 in steps of 2, which
    // takes 64 ticks or 185.8 ms.
    const double tick = 128.0 / 44.1;  // ms
    // Many values are centred on 64: coarse 76 is 76 - 64 = 12 semitones, and amount 96 is 32/64 =
    // 50 percent. Times come out in whole samples: a lookahead of 127 ms is 5600.7 samples,
    // rounded to 5601. The reverb time is the fall by 60 dB, three powers of ten: each pass of
    // 1309 samples scales the sound by 0.966, which gives about 6 s.
    const Case cases[] = {
        {ParamGroup::voice, "osc1.coarse", 76, 12.0, 0.0},
        {ParamGroup::voice, "osc3.fine", 96, 25.0, 0.0},
        {ParamGroup::voice, "osc2.oscLevel", 64, -6.0206, 1e-4},
        {ParamGroup::voice, "osc1.shape", 64, 50.0, 0.0},
        {ParamGroup::voice, "filter1.cutoff", 128, 14700.0, 1e-6},  // 2 x 44100 / pi x asin(1/2)
        {ParamGroup::voice, "filter1.cutoff", 64, 438.7, 0.1},
        {ParamGroup::voice, "shaper.shaperDrive", 48, 6.0206, 1e-4},
        {ParamGroup::voice, "env1.envAttack", 0, tick, 1e-9},        // one tick
        {ParamGroup::voice, "env2.envAttack", 64, 64 * tick, 1e-9},  // 2 per tick
        {ParamGroup::voice, "env1.envSustain", 64, -6.0206, 1e-4},
        {ParamGroup::voice, "env1.envSustainRate", 64, 0.0, 0.0},
        {ParamGroup::voice, "lfo1.lfoRate", 0, 0.0841, 1e-4},
        {ParamGroup::voice, "lfo2.lfoRate", 64, 2.69, 0.005},
        {ParamGroup::voice, "lfo1.lfoRate", 128, 86.1, 0.05},
        {ParamGroup::voice, "lfo1.lfoStartPhase", 32, 90.0, 0.0},
        {ParamGroup::channel, "dryLevel", 128, 20.0 * std::log10(0.6), 1e-6},
        {ParamGroup::channel, "bassBoost", 64, 6.0206, 1e-4},  // 2^(64 / 64) below the corner
        {ParamGroup::channel, "bassBoost", 128, 12.0412, 1e-4},
        {ParamGroup::channel, "bassBoost", 0.4f, 0.0, 0.0},  // rounds to 0: off
        {ParamGroup::channel, "delay.timeLeft", 32, 256 / 44.1, 1e-9},
        {ParamGroup::globals, "delay.timeLeft", 62, 15376 / 44.1, 1e-9},
        {ParamGroup::globals, "delay.timeRight", 66, 16368 / 44.1, 1e-9},
        {ParamGroup::globals, "delay.modRate", 64, 0.633, 0.001},
        {ParamGroup::channel, "delay.modRate", 128, 20.27, 0.01},
        {ParamGroup::channel, "delay.modPhase", 96, 90.0, 0.0},
        {ParamGroup::channel, "delay.mix", 96, 50.0, 0.0},
        {ParamGroup::channel, "compressor.lookahead", 127, 5601 / 44.1, 1e-9},
        {ParamGroup::globals, "compressor.lookahead", 128, 5645 / 44.1, 1e-9},
        {ParamGroup::globals, "compressor.threshold", 64, -12.0412, 1e-4},  // 0.25
        {ParamGroup::globals, "compressor.threshold", 0, -42.1442, 1e-4},   // 1/128
        {ParamGroup::channel, "compressor.outputGain", 80, 6.0206, 1e-4},
        {ParamGroup::channel, "compressor.attack", 0, 0.0, 0.0},  // instant
        {ParamGroup::globals, "reverb.reverbTime", 0, 0.0, 0.0},  // no recirculation
        {ParamGroup::globals, "reverb.reverbTime", 63,
         3000.0 * 1309 / 44100.0 / -std::log10(0.9663845896720886), 0.5},
        {ParamGroup::globals, "reverb.reverbLevel", 64, -6.0206, 1e-4},
        {ParamGroup::globals, "masterTone.lowPass", 127, INFINITY, 0.0},  // bypassed
        {ParamGroup::routing, "amount", 0, -100.0, 0.0},
        {ParamGroup::routing, "amount", 96, 50.0, 0.0},
    };
    for (const Case& c : cases) {
        const ParamInfo& p = param(c.group, c.path);
        // ASSERT rather than EXPECT, since the next line calls through the pointer. A failure ends
        // the whole test, so later cases don't run.
        ASSERT_NE(p.toDisplay, nullptr) << c.path;
        const double v = p.toDisplay(c.value);
        // Infinity minus infinity is NaN, which can't be held against a tolerance, so a bypassed
        // filter is compared directly.
        if (std::isinf(c.expected)) {
            EXPECT_EQ(v, c.expected) << c.path << " " << c.value;
        } else {
            EXPECT_NEAR(v, c.expected, c.tolerance) << c.path << " " << c.value;
        }
    }
}

TEST(ParamTable, FormatsInItsUnits) {
    // Times and frequencies show four significant digits and change unit from 1000 up: 14700 Hz
    // becomes "14.70 kHz", keeping its trailing zero.
    EXPECT_EQ(shown(param(ParamGroup::voice, "env1.envAttack"), 64), "185.8 ms");
    EXPECT_EQ(shown(param(ParamGroup::voice, "env1.envRelease"), 127), "38.68 s");
    EXPECT_EQ(shown(param(ParamGroup::voice, "filter1.cutoff"), 64), "438.7 Hz");
    EXPECT_EQ(shown(param(ParamGroup::voice, "filter1.cutoff"), 128), "14.70 kHz");
    EXPECT_EQ(shown(param(ParamGroup::voice, "osc1.oscLevel"), 0), "-inf dB");
    EXPECT_EQ(shown(param(ParamGroup::voice, "osc1.coarse"), 52), "-12 st");
    // The converter gives infinity here; the text names half the 44100 Hz sample rate instead.
    EXPECT_EQ(shown(param(ParamGroup::globals, "masterTone.lowPass"), 127), "above 22.05 kHz");
    EXPECT_EQ(shown(kInstrumentFieldTable[kFieldVoiceLimit], 16), "16");
}

}  // namespace
}  // namespace zorvi
