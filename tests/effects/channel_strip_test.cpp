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
    p[kChannelModDelayFirst + 0] = 64.0f;   // mix 64: delay off
    p[kChannelCompressorFirst + 0] = 0.0f;  // detector 0: compressor off
    return p;
}

struct StripRig {
    RateConstants rates{};
    std::unique_ptr<ChannelStrip> strip = std::make_unique<ChannelStrip>();
    std::vector<float> delayMemory = std::vector<float>(2 * kChannelDelayLength, 0.0f);
    std::vector<float> scratch = std::vector<float>(2 * kMaxTickLength, 0.0f);
    std::vector<float> channel, master, reverb, delay, aux1, aux2;
    int32_t n = 0;

    StripRig() {
        setSampleRate(rates, 44100);
        n = rates.tickLength;
        attachModDelay(strip->modDelay, delayMemory.data(), delayMemory.data() + kChannelDelayLength,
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
        renderChannelStrip(*strip, channel.data(), buses, scratch.data(), n, rates);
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
        p[kChannelShaperFirst + 0] = kShaperHardClip;
        p[kChannelShaperFirst + 1] = 48.0f;  // drive 2
        p[kChannelShaperFirst + 2] = 128.0f;
        p[kChannelShaperFirst + 3] = 64.0f;
        p[kChannelModDelayFirst + 0] = 96.0f;  // half wet
        p[kChannelModDelayFirst + 1] = 80.0f;
        p[kChannelModDelayFirst + 2] = 1.0f;
        p[kChannelModDelayFirst + 3] = 1.0f;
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

// An instrument record with channel bytes and routings, for the parameter
// build from instrument, controllers and the channel's last voice.
struct InstrumentBytes {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kInstrumentRoutings, 0);
    void channelByte(int32_t i, uint8_t value) { bytes[kInstrumentChannelParams + i] = value; }
    void route(uint8_t source, uint8_t amount, uint8_t destination) {
        bytes.push_back(source);
        bytes.push_back(amount);
        bytes.push_back(destination);
        bytes[kInstrumentRoutingCount] += 1;
    }
};

TEST(ChannelStrip, ChannelParamsTakeRoutingsOnChannelDestinations) {
    InstrumentBytes inst;
    for (int32_t i = 0; i < kChannelParamCount; ++i) inst.channelByte(i, uint8_t(10 + i));
    inst.channelByte(kChannelDryLevel, 0);
    inst.channelByte(kChannelBassBoost, 200);  // no routing on it: passed on as it is
    inst.route(7, 127, 59);                    // controller 7 onto dryLevel
    inst.route(0, 64, 60);                     // amount 64: nothing
    inst.route(12, 127, 5);                    // a voice destination: not here
    inst.route(12, 127, 61);                   // key track -24 at note 36: 12 - 23.6 -> 0
    inst.route(8, 127, 62);                    // env1 128 * 63/64 on 13 -> 128
    inst.route(0, 96, 88);                     // beyond the channel block
    inst.route(0, 96, 63);                     // velocity 100 * 0.5 on 14
    inst.route(10, 32, 63);                    // then lfo1 -20 * -0.5 -> 74

    Voice source{};
    source.velocity = 100.0f;
    source.note = 36;
    source.env1.output = 128.0f;
    source.lfo1.output = -20.0f;
    uint8_t controls[8] = {0, 0, 0, 0, 0, 0, 0, 127};

    float params[kChannelParamCount];
    buildChannelParams(params, inst.bytes.data(), controls, source);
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

}  // namespace
}  // namespace zorvi
