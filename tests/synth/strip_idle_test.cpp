// Channel strips inside the render loop: channels without voices stand
// still, and the group buses carry signal upwards in channel order only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "synth/synth_fixture.h"

namespace zorvi::test {
namespace {

// Strip parameters with every effect off: delay mix 64, compressor detector 0.
InstrumentRecord stripInstrument() {
    InstrumentRecord s = plainInstrument(4);
    s.voiceParams[kVoiceEnv1 + kEnvRelease] = 0;  // the voice ends in one tick
    s.channelParams[kChannelModDelay + kDelayMix] = 64;
    s.channelParams[kChannelDryLevel] = 0;
    return s;
}

// Sends to aux bus 1 and nothing else.
InstrumentRecord sender() {
    InstrumentRecord s = stripInstrument();
    s.channelParams[kChannelAux1Send] = 127;
    return s;
}

// Takes both group buses in and sends to every bus but aux 1, with running
// units.
InstrumentRecord receiver(uint8_t returnLevel, bool silentVoice) {
    InstrumentRecord s = stripInstrument();
    if (silentVoice) s.voiceParams[kVoiceOsc1 + kOscWaveform] = kWaveOff;
    auto& c = s.channelParams;
    c[kChannelDryLevel] = 127;
    c[kChannelAux1Return] = returnLevel;
    c[kChannelAux2Return] = returnLevel;
    c[kChannelReverbSend] = 100;
    c[kChannelDelaySend] = 100;
    c[kChannelAux2Send] = 90;
    c[kChannelBassBoost] = 64;
    // A half wet chorus and a linked RMS compressor.
    setModDelayBytes(
        c, kChannelModDelay,
        {.mix = 96, .feedback = 80, .timeLeft = 20, .timeRight = 30, .modRate = 64, .modDepth = 40});
    setCompressorBytes(c, kChannelCompressor,
                       {.detector = 2, .lookahead = 5, .threshold = 40, .ratio = 64, .outputGain = 64});
    return s;
}

bool allZero(const float* values, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (values[i] != 0.0f) return false;
    return true;
}

TEST(StripIdle, ChannelWithoutVoicesTouchesNoBusAndFreezes) {
    SynthFixture f({sender(), receiver(127, false)});
    f.send({0xC1, 1});
    // Let channel 1 run its units for a while, then let its voice end.
    f.send({0x91, 60, 100});
    f.render(128 * 20);
    f.send({0x81, 60, 0});
    f.render(128 * 3);
    ASSERT_EQ(f.channelOf(0), kFreeVoice);
    ASSERT_NE(f.synth->strips[1].modDelay.writeIndex, 0);

    // Channel 0 now feeds the group buses that channel 1 would return.
    f.send({0x90, 48, 100});
    const ChannelStrip frozen = f.synth->strips[1];
    const int32_t n = f.synth->rates.tickLength;
    for (int t = 0; t < 8; ++t) {
        f.render(uint32_t(n));
        ASSERT_FALSE(allZero(f.synth->auxBus1, 2 * n));
        EXPECT_TRUE(allZero(f.synth->reverbBus, n)) << t;
        EXPECT_TRUE(allZero(f.synth->delayBus, n)) << t;
        EXPECT_TRUE(allZero(f.synth->auxBus2, 2 * n)) << t;
    }
    // Parameters are rebuilt every tick, but from the same bytes, so the whole
    // record, unit states included, is as it was.
    EXPECT_EQ(std::memcmp(&frozen, &f.synth->strips[1], sizeof(ChannelStrip)), 0);
}

// A channel that plays only a silent voice takes in, through its returns,
// what lower channels sent in this tick, never what higher channels send.
TEST(StripIdle, AuxReturnSeesOnlyLowerChannels) {
    auto render = [](int32_t receiverChannel, uint8_t returnLevel) {
        SynthFixture f({sender(), receiver(returnLevel, true)});
        const uint8_t c = uint8_t(receiverChannel);
        f.send({uint8_t(0xC0 | c), 1, uint8_t(0x90 | c), 60, 100, 0x92, 55, 100});
        return f.render(128 * 12);
    };
    // Above the sender on channel 2: the return carries the sender's sound.
    const std::vector<float> above = render(3, 127);
    EXPECT_NE(above, render(3, 0));
    bool sounds = false;
    for (float v : above) sounds = sounds || std::abs(v) > 0.01f;
    EXPECT_TRUE(sounds);
    // Below it: the buses are still empty when the receiver reads them.
    EXPECT_EQ(render(1, 127), render(1, 0));
}

}  // namespace
}  // namespace zorvi::test
