// Voice state that all sound off keeps, and the source voice of a channel's
// routings before that channel has played a note.
#include <gtest/gtest.h>

#include "synth/synth_fixture.h"

namespace zorvi::test {
namespace {

// All sound off re-initialises the units but leaves amp and the envelope
// levels: a reused voice without retrigger starts from where it was.
TEST(AuditCore, AllSoundOffKeepsAmpAndEnvelopeLevels) {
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
TEST(AuditCore, ChannelRoutingsReadLastVoiceEvenOfAnotherChannel) {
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
