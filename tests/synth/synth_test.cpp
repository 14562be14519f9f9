// The render loop in ticks, the master section set-up and the instance as a
// whole.
#include <gtest/gtest.h>

#include <cstring>
#include <xmmintrin.h>

#include "synth/synth_fixture.h"

namespace zorvi::test {
namespace {

bool allZero(const std::vector<float>& frames, size_t firstFrame, size_t frameCount) {
    for (size_t i = 2 * firstFrame; i < 2 * (firstFrame + frameCount); ++i) {
        if (frames[i] != 0.0f) return false;
    }
    return true;
}

TEST(Bank, LookupFollowsTheOffsetTable) {
    InstrumentRecord a = plainInstrument(16);
    InstrumentRecord b = plainInstrument(4);
    b.routings = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}, {16, 17, 18}, {19, 20, 21}};
    InstrumentRecord c = plainInstrument(1);
    std::vector<uint8_t> bank = encodeInstrumentBank({a, a, a, b, c});
    const uint8_t* record = instrumentAt(bank.data(), 3);
    EXPECT_EQ(record - bank.data(), 20 + 3 * 90);
    EXPECT_EQ(instrumentSize(record), 111u);
    EXPECT_EQ(record[kInstrumentVoiceLimit], 4);
    EXPECT_EQ(instrumentRouting(record, 6).destination, 21);  // the record's last byte
    EXPECT_EQ(instrumentSize(instrumentAt(bank.data(), 4)), 90u);
}

TEST(Globals, MasterToneCoefficients) {
    struct Case {
        uint8_t byte;
        float k;
    };
    const Case cases[] = {{0, 1.0f / 16384.0f},
                          {121, (122.0f / 128.0f) * (122.0f / 128.0f)},
                          {126, (127.0f / 128.0f) * (127.0f / 128.0f)},
                          {127, 1.0f}};
    for (const Case& c : cases) {
        std::vector<uint8_t> g = neutralGlobals();
        g[(kGlobalMasterTone + kToneHighPass)] = c.byte;
        g[(kGlobalMasterTone + kToneLowPass)] = c.byte;
        SynthFixture f({plainInstrument(1)}, g);
        EXPECT_EQ(f.synth->masterTone.k1, c.k) << int(c.byte);
        EXPECT_EQ(f.synth->masterTone.k2, c.k) << int(c.byte);
    }
}

TEST(Globals, BytesPastTheGlobalValuesAreIgnored) {
    // The first song's block has 23 bytes.
    const std::vector<uint8_t> shipped = workingGlobals();
    ASSERT_GT(shipped.size(), size_t(kGlobalValueCount));
    std::vector<uint8_t> longer = shipped;
    longer.back() = 99;
    longer.push_back(7);
    SynthFixture a({plainInstrument(1)}, shipped);
    SynthFixture b({plainInstrument(1)}, longer);
    for (int32_t i = 0; i < kGlobalValueCount; ++i) {
        EXPECT_EQ(a.synth->globalValues[i], float(shipped[i])) << i;
    }
    EXPECT_EQ(std::memcmp(a.synth->globalValues, b.synth->globalValues, sizeof a.synth->globalValues), 0);
    EXPECT_EQ(std::memcmp(&a.synth->masterCompressor, &b.synth->masterCompressor, sizeof(Compressor)), 0);
    EXPECT_EQ(a.synth->masterTone.k1, 1.0f / 16384.0f);
    EXPECT_EQ(a.synth->masterTone.k2, (122.0f / 128.0f) * (122.0f / 128.0f));
}

TEST(Render, OneFrameComputesATickTheNext127ComputeNothing) {
    SynthFixture f({plainInstrument(4)});
    f.send({0x90, 60, 100});
    f.render(1);
    EXPECT_EQ(f.synth->framesLeftInTick, 127u);
    // Mark the rest of the tick: single-frame renders must hand it out as is.
    for (int32_t i = 1; i < 128; ++i) {
        f.synth->masterBus[2 * i] = float(i);
        f.synth->masterBus[2 * i + 1] = -float(i);
    }
    for (int32_t i = 1; i < 128; ++i) {
        std::vector<float> frame = f.render(1);
        ASSERT_EQ(frame[0], float(i));
        ASSERT_EQ(frame[1], -float(i));
    }
    EXPECT_EQ(f.synth->framesLeftInTick, 0u);
    std::vector<float> next = f.render(1);
    EXPECT_EQ(f.synth->framesLeftInTick, 127u);
    EXPECT_NE(next[0], 128.0f);
}

TEST(Render, PiecesOfAnyLengthGiveTheSameFrames) {
    SynthFixture whole({plainInstrument(4)});
    SynthFixture pieces({plainInstrument(4)});
    for (SynthFixture* f : {&whole, &pieces}) f->send({0x90, 60, 100, 67, 90});
    std::vector<float> expected = whole.render(1000);
    std::vector<float> got;
    for (uint32_t n : {1u, 127u, 5u, 300u, 128u, 439u}) {
        std::vector<float> part = pieces.render(n);
        got.insert(got.end(), part.begin(), part.end());
    }
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
    EXPECT_FALSE(allZero(expected, 0, 1000));
}

// A note-on applied while 100 frames of the tick are unread starts sounding
// at the next tick start, 100 frames later.
TEST(Render, MessagesTakeEffectAtTheNextTickStart) {
    SynthFixture f({plainInstrument(4)});
    std::vector<float> before = f.render(28);
    f.send({0x90, 60, 100});
    std::vector<float> after = f.render(228);
    EXPECT_TRUE(allZero(before, 0, 28));
    EXPECT_TRUE(allZero(after, 0, 100));
    EXPECT_FALSE(allZero(after, 100, 1));
}

TEST(Render, TwoInstancesRenderIdenticalFrames) {
    InstrumentRecord instrument = plainInstrument(4);
    setLfoBytes(instrument.voiceParams, kVoiceLfo1,
                {.shape = kLfoSampleAndHold, .amount = 100});  // uses the seeds
    instrument.routings = {{kSourceLfo1, 100, kVoicePan}};
    instrument.channelParams[kChannelReverbSend] = 100;
    instrument.channelParams[kChannelDelaySend] = 100;
    const std::vector<uint8_t> globals = workingGlobals();
    SynthFixture a({instrument}, globals);
    SynthFixture b({instrument}, globals);
    std::vector<float> outA, outB;
    for (int32_t step = 0; step < 8; ++step) {
        const std::vector<uint8_t> m = {0x90, uint8_t(50 + step), 100, 0x80, uint8_t(49 + step), 0};
        a.send(m);
        b.send(m);
        std::vector<float> pa = a.render(700);
        std::vector<float> pb = b.render(700);
        outA.insert(outA.end(), pa.begin(), pa.end());
        outB.insert(outB.end(), pb.begin(), pb.end());
    }
    EXPECT_EQ(std::memcmp(outA.data(), outB.data(), outA.size() * sizeof(float)), 0);
    EXPECT_FALSE(allZero(outA, 0, outA.size() / 2));
}

TEST(Render, InitRestartsTheFixedSeeds) {
    SynthFixture f({plainInstrument(4)});
    Voice first = f.synth->voices[63];
    f.send({0x90, 60, 100});
    f.render(500);
    f.send({0xFF});
    EXPECT_EQ(std::memcmp(&first.lfo1, &f.synth->voices[63].lfo1, sizeof(Lfo)), 0);
    EXPECT_EQ(std::memcmp(&first.lfo2, &f.synth->voices[63].lfo2, sizeof(Lfo)), 0);
}

// The voice is freed in the tick in which env1 goes idle, and not before;
// from then on its channel's strip stands still.
TEST(Render, VoiceIsFreedWhenEnv1GoesIdleAndTheStripFreezes) {
    SynthFixture f({plainInstrument(4)});
    f.send({0x90, 60, 100});
    f.render(128 * 10);
    f.send({0x80, 60, 0});
    int32_t ticks = 0;
    while (f.channelOf(0) == 0 && ticks < 10000) {
        EXPECT_NE(f.synth->voices[0].env1.state, kEnvelopeIdle);
        f.render(128);
        ++ticks;
    }
    ASSERT_EQ(f.channelOf(0), kFreeVoice);
    EXPECT_EQ(f.synth->voices[0].env1.state, kEnvelopeIdle);
    EXPECT_GT(ticks, 1);

    ChannelStrip frozen = f.synth->strips[0];
    f.render(128 * 4);
    EXPECT_EQ(std::memcmp(&frozen, &f.synth->strips[0], sizeof(ChannelStrip)), 0);
}

// Freed by a program change or by all sound off, the voices are gone from the
// next tick on: both leave only the master section's tails.
TEST(Render, ProgramChangeSilencesAtTheNextTick) {
    SynthFixture changed({plainInstrument(4), plainInstrument(4)});
    SynthFixture soundOff({plainInstrument(4), plainInstrument(4)});
    SynthFixture playing({plainInstrument(4), plainInstrument(4)});
    for (SynthFixture* f : {&changed, &soundOff, &playing}) {
        f->send({0x90, 60, 100});
        f->render(128 * 3 + 20);
    }
    changed.send({0xC0, 1});
    soundOff.send({0xB0, 120, 0});
    std::vector<float> a = changed.render(300);
    std::vector<float> b = soundOff.render(300);
    std::vector<float> c = playing.render(300);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(a.data(), c.data(), 2 * 108 * sizeof(float)), 0);
    EXPECT_NE(std::memcmp(a.data(), c.data(), a.size() * sizeof(float)), 0);
}

TEST(Render, RestoresTheCallersFloatMode) {
    SynthFixture plain({plainInstrument(4)});
    SynthFixture odd({plainInstrument(4)});
    for (SynthFixture* f : {&plain, &odd}) f->send({0x90, 60, 100});
    std::vector<float> expected = plain.render(512);

    std::vector<float> got(2 * 512);
    const uint32_t saved = _mm_getcsr();
    // Round toward zero, flush-to-zero, denormals-are-zero, divide by zero
    // unmasked: nothing of it may reach the synth or survive it.
    const uint32_t callerMode = 0x1F80u & ~0x0200u;
    _mm_setcsr(callerMode | 0x6000u | 0x8040u);
    renderSynth(*odd.synth, got.data(), 512);
    const uint32_t after = _mm_getcsr();
    _mm_setcsr(saved);

    EXPECT_EQ(after, callerMode | 0x6000u | 0x8040u);
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
}

// All sound off re-initialises the units but leaves amp and the envelope
// levels: a reused voice without retrigger starts from where it was.
TEST(Render, AllSoundOffKeepsAmpAndEnvelopeLevels) {
    SynthFixture f({plainInstrument(4)});
    f.send({0x90, 60, 100});
    f.render(4 * 128);
    const float amp = f.synth->voices[0].amp;
    const float level = f.synth->voices[0].env1.level;
    ASSERT_GT(amp, 0.0f);
    ASSERT_GT(level, 0.0f);

    f.send({0xB0, 120, 0});
    EXPECT_EQ(f.channelOf(0), kFreeVoice);
    EXPECT_EQ(f.synth->voices[0].env1.state, kEnvelopeIdle);
    EXPECT_EQ(f.synth->voices[0].amp, amp);
    EXPECT_EQ(f.synth->voices[0].env1.level, level);
    EXPECT_EQ(f.synth->voices[0].note, 60);

    f.send({0x90, 64, 90});
    EXPECT_EQ(f.channelOf(0), 0);
    EXPECT_EQ(f.synth->voices[0].amp, amp);
    EXPECT_EQ(f.synth->voices[0].env1.level, level);
    EXPECT_EQ(f.synth->voices[0].env1.state, kEnvelopeAttack);
}

// Before a channel's first note-on its routings read voice 0, whichever
// channel owns it; afterwards its last allocated voice, even once that voice
// has been taken by another channel.
TEST(Render, ChannelRoutingsReadLastVoiceEvenOfAnotherChannel) {
    InstrumentRecord routed = plainInstrument(4);
    routed.channelParams[kChannelDryLevel] = 0;
    routed.routings = {channelRouting(kSourceVelocity, 127, kChannelDryLevel)};  // x 63/64
    SynthFixture f({plainInstrument(1), routed});

    f.send({0xC1, 1, 0x90, 60, 100});  // channel 0 takes voice 0 at velocity 100
    f.render(1);
    EXPECT_EQ(f.synth->lastVoice[1], 0u);
    EXPECT_EQ(f.synth->channelParams[1][kChannelDryLevel], 98.4375f);

    f.send({0x91, 62, 64});  // channel 1's first note: voice 1
    f.render(128);
    EXPECT_EQ(f.synth->lastVoice[1], 1u);
    EXPECT_EQ(f.synth->channelParams[1][kChannelDryLevel], 63.0f);

    f.send({0xB1, 120, 0, 0x92, 61, 32});  // voice 1 freed, then taken by channel 2
    f.render(128);
    EXPECT_EQ(f.channelOf(1), 2);
    EXPECT_EQ(f.synth->lastVoice[1], 1u);
    EXPECT_EQ(f.synth->channelParams[1][kChannelDryLevel], 31.5f);
}

}  // namespace
}  // namespace zorvi::test
