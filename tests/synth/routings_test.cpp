// Modulation routings of voices and channels (updateVoiceParams,
// updateChannelParams).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio/synth/modulation.h"
#include "synth/synth_fixture.h"

namespace zorvi::test {
namespace {

// Sets the modulation sources of voice 0 on channel 0 directly, then rebuilds
// its parameters.
struct RoutingCase {
    const char* name;
    uint8_t destinationByte;  // instrument byte at kDestination
    std::vector<ModRouting> routings;
    float expected;  // VoiceParams[kDestination] afterwards
};

constexpr uint8_t kDestination = kVoiceEnv1 + kEnvDecay;  // any voice parameter will do

float rebuild(const RoutingCase& c) {
    InstrumentRecord instrument = plainInstrument(4);
    instrument.voiceParams[kDestination] = c.destinationByte;
    instrument.routings = c.routings;
    SynthFixture f({instrument});
    Synth& s = *f.synth;
    s.voiceChannel[0] = 0;
    Voice& voice = s.voices[0];
    voice.velocity = 127.0f;
    voice.note = 60;
    voice.env1.output = 128.0f;
    voice.env2.output = 128.0f;
    voice.lfo1.output = 32.0f;
    voice.lfo2.output = -16.0f;
    s.channelControls[0][2] = 100;
    updateVoiceParams(s, 0);
    return s.voiceParams[0][kDestination];
}

TEST(Routings, SumsAndLimitsInListOrder) {
    const RoutingCase cases[] = {
        {"no routing", 50, {}, 50.0f},
        {"amount 64 adds nothing", 50, {{kSourceVelocity, 64, kDestination}}, 50.0f},
        // env1 128 * 50/64 = +100, then env2 128 * -25/64 = -50: 150 is limited first.
        {"limited after every routing",
         50,
         {{kSourceEnv1, 114, kDestination}, {kSourceEnv2, 39, kDestination}},
         78.0f},
        {"velocity 127 at amount 127", 0, {{kSourceVelocity, 127, kDestination}}, 125.015625f},
        {"below 0 becomes 0", 10, {{kSourceEnv1, 0, kDestination}}, 0.0f},
        {"controller 2", 0, {{kSourceController1 + 1, 96, kDestination}}, 50.0f},
        {"lfo1", 10, {{kSourceLfo1, 0, kDestination}}, 0.0f},
        {"lfo2 negative output", 10, {{kSourceLfo2, 0, kDestination}}, 26.0f},
        {"key tracking at note 60", 0, {{kSourceKeyTrack, 96, kDestination}}, 12.0f},
        {"any source above 11 is key tracking", 0, {{255, 96, kDestination}}, 12.0f},
        {"an unrouted byte passes unclamped", 200, {{kSourceVelocity, 127, kDestination + 1}}, 200.0f},
        {"channel destinations are skipped",
         50,
         {{kSourceEnv1, 127, kFirstChannelDestination}, {kSourceEnv1, 127, kEndDestinations - 1}},
         50.0f},
        {"destinations past the channel part are ignored", 50, {{kSourceEnv1, 127, kEndDestinations}}, 50.0f},
    };
    for (const RoutingCase& c : cases) EXPECT_EQ(rebuild(c), c.expected) << c.name;
}

TEST(Routings, ClampedResultsArePositiveZero) {
    EXPECT_FALSE(std::signbit(rebuild({"", 10, {{kSourceEnv1, 0, kDestination}}, 0.0f})));
    EXPECT_FALSE(std::signbit(applyModulation(-0.0f, -0.0f, 1.0f)));
    EXPECT_EQ(applyModulation(127.0f, 1.0f, 1.0f), 128.0f);
    EXPECT_EQ(applyModulation(127.0f, 2.0f, 1.0f), 128.0f);
}

TEST(Routings, WithoutRoutingsTheParametersAreTheInstrumentBytes) {
    InstrumentRecord instrument = plainInstrument(4);
    for (int32_t i = 0; i < kVoiceParamCount; ++i) instrument.voiceParams[i] = uint8_t(2 * i + 1);
    SynthFixture f({instrument});
    f.synth->voiceChannel[5] = 0;
    updateVoiceParams(*f.synth, 5);
    for (int32_t i = 0; i < kVoiceParamCount; ++i) {
        EXPECT_EQ(f.synth->voiceParams[5][i], float(2 * i + 1)) << i;
    }
}

TEST(Routings, VoiceWithoutChannelIsLeftAlone) {
    SynthFixture f({plainInstrument(4)});
    f.synth->voiceParams[0][kVoicePan] = -7.0f;
    updateVoiceParams(*f.synth, 0);
    EXPECT_EQ(f.synth->voiceParams[0][kVoicePan], -7.0f);
}

TEST(Routings, KeyTrackingIsTwicePerSemitoneFromNote48) {
    const uint8_t controls[8] = {};
    Voice voice{};
    for (auto [note, value] : {std::pair{48, 0.0f}, {60, 24.0f}, {36, -24.0f}, {127, 158.0f}}) {
        voice.note = note;
        EXPECT_EQ(modSourceValue(voice, controls, kSourceKeyTrack), value) << note;
    }
}

// The routings of a note-on still see the voice's previous note and
// velocity; the next tick start uses the new ones.
TEST(Routings, NoteOnSeesThePreviousNoteUntilTheNextTick) {
    InstrumentRecord instrument = plainInstrument(1);
    instrument.voiceParams[kDestination] = 64;
    instrument.routings = {{kSourceKeyTrack, 0, kDestination}};
    SynthFixture f({instrument});
    f.send({0x90, 40, 100});
    // The voice's note is still 0 from the clear: 64 + 96, limited.
    EXPECT_EQ(f.synth->voiceParams[0][kDestination], 128.0f);
    f.render(1);
    EXPECT_EQ(f.synth->voiceParams[0][kDestination], 80.0f);  // (40 - 48) * 2 = -16, times -1
    f.send({0x90, 52, 100});
    EXPECT_EQ(f.synth->voiceParams[0][kDestination], 80.0f);
    f.render(128);
    EXPECT_EQ(f.synth->voiceParams[0][kDestination], 56.0f);
}

// The channel's parameters take the routings on channel destinations, with
// the channel's last voice as the source of envelopes, LFOs, velocity and note.
TEST(Routings, ChannelParamsTakeRoutingsOnChannelDestinations) {
    constexpr int32_t kChannel = kFirstChannelDestination;
    InstrumentRecord inst = plainInstrument(4);
    for (int32_t i = 0; i < kChannelParamCount; ++i) inst.channelParams[i] = uint8_t(10 + i);
    inst.channelParams[kChannelDryLevel] = 0;
    inst.channelParams[kChannelBassBoost] = 200;  // no routing on it: passed on as it is
    inst.routings = {
        {7, 127, kChannel + kChannelDryLevel},                  // controller 7 (127) onto dryLevel
        {kSourceVelocity, 64, kChannel + kChannelAux1Return},   // amount 64: nothing
        {kSourceKeyTrack, 127, kVoiceOsc1 + kOscShape},         // a voice destination: not here
        {kSourceKeyTrack, 127, kChannel + kChannelAux2Return},  // key track -24 at note 36: 12 - 23.6 -> 0
        {kSourceEnv1, 127, kChannel + kChannelAux1Send},        // env1 128 * 63/64 on 13 -> 128
        {kSourceVelocity, 96, kEndDestinations},                // beyond the channel block
        {kSourceVelocity, 96, kChannel + kChannelAux2Send},     // velocity 100 * 0.5 on 14
        {kSourceLfo1, 32, kChannel + kChannelAux2Send},         // then lfo1 -20 * -0.5 -> 74
    };
    SynthFixture f({inst});
    Synth& s = *f.synth;
    s.lastVoice[0] = 3;
    Voice& source = s.voices[3];
    source.velocity = 100.0f;
    source.note = 36;
    source.env1.output = 128.0f;
    source.lfo1.output = -20.0f;
    updateChannelParams(s, 0);
    const float* params = s.channelParams[0];
    EXPECT_EQ(params[kChannelDryLevel], 125.015625f);
    EXPECT_EQ(params[kChannelAux1Return], 11.0f);
    EXPECT_EQ(params[kChannelAux2Return], 0.0f);
    EXPECT_EQ(params[kChannelAux1Send], 128.0f);
    EXPECT_EQ(params[kChannelAux2Send], 74.0f);
    EXPECT_EQ(params[kChannelBassBoost], 200.0f);
    for (int32_t i = kChannelReverbSend; i < kChannelParamCount; ++i) {
        if (i != kChannelBassBoost) {
            EXPECT_EQ(params[i], float(10 + i)) << i;
        }
    }
}

// updateAllVoiceParams leaves every voice as updateVoiceParams one voice at
// a time does, tick after tick: cutoffs moved by LFOs and envelopes on one
// or both filters, held ones, voices starting and ending, and voice counts
// that leave a group of four cutoffs partly filled.
TEST(Routings, AllVoicesAtOnceAsOneAtATime) {
    std::vector<InstrumentRecord> instruments;
    for (int32_t i = 0; i < 3; ++i) {
        InstrumentRecord inst = plainInstrument(8);
        auto& v = inst.voiceParams;
        setFilterBytes(v, kVoiceFilter1,
                       {.filterType = kFilterSvfLow, .cutoff = uint8_t(50 + 20 * i), .resonance = 40});
        setFilterBytes(v, kVoiceFilter2, {.filterType = uint8_t(i == 2 ? 0 : kFilterSvfLow), .cutoff = 90});
        setLfoBytes(v, kVoiceLfo1, {.rate = uint8_t(70 + 10 * i), .amount = 100});
        setEnvelopeBytes(
            v, kVoiceEnv2,
            {.attack = 40, .decay = 60, .sustain = 50, .sustainRate = 64, .release = 20, .gain = 127});
        inst.routings = {{kSourceLfo1, uint8_t(100 + i), kVoiceFilter1 + kFilterCutoff}};
        if (i != 1) inst.routings.push_back({kSourceEnv2, 90, kVoiceFilter2 + kFilterCutoff});
        instruments.push_back(inst);
    }
    SynthFixture one(instruments), all(instruments);
    for (SynthFixture* f : {&one, &all}) {
        for (int32_t c = 0; c < 3; ++c) f->send({uint8_t(0xC0 | c), uint8_t(c)});
    }
    for (int32_t tick = 0; tick < 400; ++tick) {
        if (tick % 37 == 0 || tick % 53 == 0) {
            const uint8_t channel = uint8_t(tick % 3);
            const uint8_t note = uint8_t(40 + tick % 41);
            for (SynthFixture* f : {&one, &all}) f->send({uint8_t(0x90 | channel), note, 100});
        }
        if (tick % 61 == 0) {
            for (SynthFixture* f : {&one, &all}) f->send({0x80, uint8_t(40 + (tick / 61) % 41), 0});
        }
        for (int32_t v = 0; v < kVoiceCount; ++v) updateVoiceParams(*one.synth, v);
        updateAllVoiceParams(*all.synth);
        for (SynthFixture* f : {&one, &all}) {
            for (int32_t v = 0; v < kVoiceCount; ++v) {
                if (f->synth->voiceChannel[v] != kFreeVoice) tickVoice(f->synth->voices[v], f->synth->rates);
            }
        }
        for (int32_t v = 0; v < kVoiceCount; ++v) {
            ASSERT_EQ(one.synth->voiceChannel[v], all.synth->voiceChannel[v]);
            ASSERT_EQ(0, std::memcmp(one.synth->voiceParams[v], all.synth->voiceParams[v],
                                     sizeof(one.synth->voiceParams[v])));
            ASSERT_EQ(0, std::memcmp(&one.synth->voices[v], &all.synth->voices[v], sizeof(Voice)))
                << "tick " << tick << " voice " << v;
        }
    }
}

// Each tick only the parts of a voice whose values changed are set again;
// the voices must still end as a full setVoice leaves them. Controllers move
// one value of every part now and then (the transpose alone, so the
// oscillators' own values stay), an LFO moves a cutoff every tick, programs
// change under sounding voices, and notes start, end and take over voices
// with every retrigger mode; every kind of routing source.
TEST(Routings, VoicesSetInChangedPartsAsSetInFull) {
    const uint8_t destinations[] = {
        kVoicePan,
        kVoiceTranspose,
        kVoiceFilterRouting,
        kVoiceFilterBalance,
        kVoiceOsc1 + kOscFine,
        kVoiceOsc2 + kOscShape,
        kVoiceOsc3 + kOscLevel,
        kVoiceFilter1 + kFilterResonance,
        kVoiceFilter2 + kFilterCutoff,
        kVoiceShaper + kShaperDrive,
        kVoiceEnv1 + kEnvDecay,
        kVoiceEnv2 + kEnvSustain,
        kVoiceLfo1 + kLfoRate,
        kVoiceLfo2 + kLfoAmount,
        kVoiceRetrigger,
    };
    const uint8_t shaperModes[] = {kShaperSoftClip, kShaperHold, kShaperFilterFirst + 2};
    std::vector<InstrumentRecord> instruments;
    for (int32_t i = 0; i < 3; ++i) {
        InstrumentRecord inst = plainInstrument(4);
        auto& v = inst.voiceParams;
        setOscillatorBytes(v, kVoiceOsc2, {.waveform = kWavePulse, .coarse = 64, .fine = 64, .oscLevel = 90});
        setFilterBytes(v, kVoiceFilter1, {.filterType = uint8_t(1 + i), .cutoff = 70, .resonance = 30});
        setFilterBytes(v, kVoiceFilter2, {.filterType = uint8_t(6 - i), .cutoff = uint8_t(40 + 20 * i)});
        setShaperBytes(v, kVoiceShaper, {.mode = shaperModes[i], .drive = 50, .paramA = 90, .paramB = 40});
        setLfoBytes(v, kVoiceLfo1, {.shape = uint8_t(i), .rate = uint8_t(60 + 20 * i), .amount = 100});
        v[kVoiceRetrigger] = uint8_t(i);
        for (size_t d = 0; d < sizeof destinations; ++d) {
            inst.routings.push_back(
                {uint8_t(kSourceController1 + (d + i) % 3), uint8_t(30 + 7 * d), destinations[d]});
        }
        if (i != 1) inst.routings.push_back({kSourceLfo1, 90, kVoiceFilter1 + kFilterCutoff});
        // Every other kind of source, a second routing onto one value, and
        // routings onto the channel, which the voices skip.
        inst.routings.push_back({kSourceVelocity, 20, kVoiceOsc1 + kOscLevel});
        inst.routings.push_back(channelRouting(kSourceEnv1, 80, kChannelReverbSend));
        inst.routings.push_back({uint8_t(kSourceKeyTrack + 40 * i), 70, kVoiceFilter2 + kFilterResonance});
        inst.routings.push_back({kSourceEnv1, 100, kVoiceShaper + kShaperParamA});
        inst.routings.push_back({kSourceEnv2, 30, kVoiceOsc2 + kOscShape});
        inst.routings.push_back({kSourceLfo2, 90, kVoicePan});
        inst.routings.push_back(channelRouting(kSourceController1 + 1, 50, kChannelDryLevel));
        instruments.push_back(inst);
    }
    SynthFixture one(instruments), parts(instruments);
    const auto send = [&](std::vector<uint8_t> bytes) {
        for (SynthFixture* f : {&one, &parts}) f->send(bytes);
    };
    for (int32_t tick = 0; tick < 600; ++tick) {
        const uint8_t channel = uint8_t(tick % 3);
        if (tick % 7 == 0) send({uint8_t(0xB0 | channel), uint8_t(1 + tick % 3), uint8_t((tick * 29) % 128)});
        if (tick % 41 == 0) send({uint8_t(0xC0 | channel), uint8_t((tick / 41) % 3)});
        if (tick % 11 == 0) send({uint8_t(0x90 | channel), uint8_t(40 + tick % 23), 100});
        if (tick % 17 == 0) send({uint8_t(0x80 | channel), uint8_t(40 + (tick - 34) % 23), 0});
        for (int32_t v = 0; v < kVoiceCount; ++v) updateVoiceParams(*one.synth, v);
        updateAllVoiceParams(*parts.synth);
        for (SynthFixture* f : {&one, &parts}) {
            for (int32_t v = 0; v < kVoiceCount; ++v) {
                if (f->synth->voiceChannel[v] != kFreeVoice) tickVoice(f->synth->voices[v], f->synth->rates);
            }
        }
        for (int32_t v = 0; v < kVoiceCount; ++v) {
            ASSERT_EQ(one.synth->voiceChannel[v], parts.synth->voiceChannel[v]);
            ASSERT_EQ(0, std::memcmp(&one.synth->voices[v], &parts.synth->voices[v], sizeof(Voice)))
                << "tick " << tick << " voice " << v;
        }
    }
}

}  // namespace
}  // namespace zorvi::test
