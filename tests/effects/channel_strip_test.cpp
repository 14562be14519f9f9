#include "audio/effects/channel_strip.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "audio/voice/voice.h"

namespace zorvi {
namespace {

using ChannelParams = std::array<float, kChannelParamCount>;

// Every unit of the chain off except the two DC blockers, which always run
// and pass the first sample after a clear unchanged.
ChannelParams neutralParams() {
    ChannelParams p{};
    p[kChannelModDelay + kDelayMix] = 64.0f;       // 64: delay off
    p[kChannelCompressor + kCompDetector] = 0.0f;  // compressor off
    return p;
}

struct StripRig {
    RateConstants rates{};
    std::unique_ptr<ChannelStrip> strip = std::make_unique<ChannelStrip>();
    std::vector<float> delayMemory = std::vector<float>(2 * kChannelDelayLength, 0.0f);
    std::vector<float> channel, master, reverb, delay, aux1, aux2;
    int32_t n = 0;

    StripRig() {
        setSampleRate(rates, 44100);
        n = rates.tickLength;
        setModDelayMemory(strip->modDelay, delayMemory.data(), delayMemory.data() + kChannelDelayLength,
                          kChannelDelayLength);
        initChannelStrip(*strip);
        channel.assign(2 * n, 0.0f);
        master.assign(2 * n, 0.0f);
        reverb.assign(n, 0.0f);
        delay.assign(n, 0.0f);
        aux1.assign(2 * n, 0.0f);
        aux2.assign(2 * n, 0.0f);
    }

    void set(const ChannelParams& p) { setChannelStrip(*strip, p.data(), rates); }

    void render() {
        const MixBuses buses{master.data(), reverb.data(), delay.data(), aux1.data(), aux2.data()};
        renderChannelStrip(*strip, channel.data(), buses, n, rates);
    }
};

bool allZero(const std::vector<float>& v) {
    for (float x : v)
        if (x != 0.0f) return false;
    return true;
}

TEST(ChannelStrip, ReverbAndDelaySendsArePostLevel) {
    StripRig rig;
    ChannelParams p = neutralParams();
    p[kChannelDryLevel] = 0.0f;
    p[kChannelReverbSend] = 127.0f;
    p[kChannelDelaySend] = 127.0f;
    p[kChannelAux1Send] = 128.0f;
    rig.set(p);
    EXPECT_EQ(rig.strip->reverbSendGain, 0.0f);
    for (int32_t i = 0; i < 2 * rig.n; ++i) rig.channel[i] = 0.5f;
    rig.render();
    EXPECT_TRUE(allZero(rig.reverb));
    EXPECT_TRUE(allZero(rig.delay));
    EXPECT_TRUE(allZero(rig.master));
    // The aux sends do not depend on the dry level.
    EXPECT_FLOAT_EQ(rig.aux1[0], 0.5f * 0.6f);
    EXPECT_FLOAT_EQ(rig.aux1[1], 0.5f * 0.6f);
}

TEST(ChannelStrip, MonoSendsTakeTheSumOfBothSides) {
    StripRig rig;
    ChannelParams p = neutralParams();
    p[kChannelDryLevel] = 128.0f;
    p[kChannelReverbSend] = 128.0f;
    p[kChannelDelaySend] = 64.0f;
    rig.set(p);
    rig.channel[0] = 1.0f;  // frame 0: left = right = 1 after the chain
    rig.channel[1] = 1.0f;
    rig.render();
    EXPECT_FLOAT_EQ(rig.reverb[0], 0.72f);
    EXPECT_FLOAT_EQ(rig.delay[0], 0.36f);
    EXPECT_FLOAT_EQ(rig.master[0], 0.6f);
    EXPECT_FLOAT_EQ(rig.master[1], 0.6f);
}

// Returns are read before this channel's own sends, so a channel that both
// returns and sends on a group bus hears only what lower channels put there.
TEST(ChannelStrip, AuxReturnReadsTheBusBeforeItsOwnSend) {
    StripRig rig;
    ChannelParams p = neutralParams();
    p[kChannelAux1Return] = 128.0f;
    p[kChannelAux1Send] = 128.0f;
    p[kChannelAux2Return] = 64.0f;
    p[kChannelDryLevel] = 128.0f;
    rig.set(p);
    rig.aux1[0] = 0.25f;  // what a lower channel sent
    rig.aux1[1] = -0.5f;
    rig.aux2[0] = 0.5f;
    rig.channel[0] = 0.5f;
    rig.channel[1] = 0.5f;
    rig.render();
    const float left = 0.5f + 0.25f + 0.5f * 0.5f;
    const float right = 0.5f - 0.5f;
    EXPECT_FLOAT_EQ(rig.channel[0], left);
    EXPECT_FLOAT_EQ(rig.channel[1], right);
    EXPECT_FLOAT_EQ(rig.aux1[0], 0.25f + left * 0.6f);
    EXPECT_FLOAT_EQ(rig.aux1[1], -0.5f + right * 0.6f);
    EXPECT_EQ(rig.aux2[0], 0.5f);  // no aux 2 send
}

TEST(ChannelStrip, GainsFollowTheParameterTable) {
    StripRig rig;
    ChannelParams p = neutralParams();
    p[kChannelDryLevel] = 64.0f;
    p[kChannelAux1Return] = 32.0f;
    p[kChannelAux2Return] = 96.0f;
    p[kChannelAux1Send] = 16.0f;
    p[kChannelAux2Send] = 128.0f;
    p[kChannelReverbSend] = 64.0f;
    p[kChannelDelaySend] = 32.0f;
    rig.set(p);
    const ChannelStrip& s = *rig.strip;
    EXPECT_FLOAT_EQ(s.dryGain, 0.3f);
    EXPECT_FLOAT_EQ(s.aux1ReturnGain, 0.25f);
    EXPECT_FLOAT_EQ(s.aux2ReturnGain, 0.75f);
    EXPECT_FLOAT_EQ(s.aux1SendGain, 0.075f);
    EXPECT_FLOAT_EQ(s.aux2SendGain, 0.6f);
    EXPECT_FLOAT_EQ(s.reverbSendGain, 0.3f * 0.3f);
    EXPECT_FLOAT_EQ(s.delaySendGain, 0.15f * 0.3f);
}

// Shaper and delay do not commute (a clipper before or after a mix of dry
// and echo), so the two orders sound different; the order value is rounded
// to nearest with ties to even.
TEST(ChannelStrip, DelayFirstSelectsTheChainOrder) {
    auto render = [](float delayFirst) {
        StripRig rig;
        ChannelParams p = neutralParams();
        p[kChannelDelayFirst] = delayFirst;
        p[kChannelShaper + kShaperMode] = kShaperHardClip;
        p[kChannelShaper + kShaperDrive] = 48.0f;  // drive 2
        p[kChannelShaper + kShaperParamA] = 128.0f;
        p[kChannelShaper + kShaperParamB] = 64.0f;
        p[kChannelModDelay + kDelayMix] = 96.0f;  // half wet
        p[kChannelModDelay + kDelayFeedback] = 80.0f;
        p[kChannelModDelay + kDelayTimeLeft] = 1.0f;
        p[kChannelModDelay + kDelayTimeRight] = 1.0f;
        p[kChannelDryLevel] = 128.0f;
        rig.set(p);
        for (int32_t i = 0; i < rig.n; ++i) {
            rig.channel[2 * i] = (i % 16 < 8) ? 0.8f : -0.8f;
            rig.channel[2 * i + 1] = (i % 10 < 5) ? 0.4f : -0.4f;
        }
        rig.render();
        return rig.master;
    };
    const std::vector<float> shaperFirst = render(0.0f);
    const std::vector<float> delayFirst = render(1.0f);
    EXPECT_NE(shaperFirst, delayFirst);
    EXPECT_EQ(render(0.5f), shaperFirst);
    EXPECT_EQ(render(-0.4f), shaperFirst);
    EXPECT_EQ(render(1.5f), delayFirst);
    EXPECT_EQ(render(2.0f), delayFirst);
}

}  // namespace
}  // namespace zorvi
