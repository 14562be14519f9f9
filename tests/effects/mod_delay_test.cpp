#include "audio/effects/mod_delay.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zorvi {
namespace {

// A unit with its own memories, as the Synth gives them.
struct DelayFixture {
    explicit DelayFixture(int32_t length) : left(length), right(length) {
        setSampleRate(rates, 44100);
        setModDelayMemory(unit, left.data(), right.data(), length);
        clearModDelay(unit);
    }
    void set(float mix, float feedback, float timeLeft, float timeRight, float modRate, float modDepth,
             float modPhase) {
        const float params[kModDelayParamCount] = {mix,     feedback, timeLeft, timeRight,
                                                   modRate, modDepth, modPhase};
        setModDelay(unit, params, rates);
    }
    // Runs `input` (stereo) through the insert in ticks of 128 frames.
    std::vector<float> insert(std::vector<float> buffer) {
        const int32_t frames = static_cast<int32_t>(buffer.size() / 2);
        for (int32_t start = 0; start < frames; start += 128) {
            runModDelayInsert(unit, buffer.data() + 2 * start, std::min(128, frames - start));
        }
        return buffer;
    }
    RateConstants rates{};
    std::vector<float> left;
    std::vector<float> right;
    ModDelay unit{};
};

std::vector<float> stereoImpulse(int32_t frames) {
    std::vector<float> buffer(2 * frames, 0.0f);
    buffer[0] = 1.0f;
    buffer[1] = 1.0f;
    return buffer;
}

int32_t peakFrame(const std::vector<float>& buffer, int32_t side) {
    int32_t best = 0;
    for (size_t n = 0; n < buffer.size() / 2; ++n) {
        if (std::abs(buffer[2 * n + side]) > std::abs(buffer[2 * best + side])) {
            best = static_cast<int32_t>(n);
        }
    }
    return best;
}

TEST(ModDelay, MixSetsWetAndDryGains) {
    struct Case {
        float mix, wet, dry;
    };
    for (const Case& c :
         {Case{64, 0.0f, 1.0f}, Case{128, 1.0f, 0.0f}, Case{0, -1.0f, 0.0f}, Case{96, 0.5f, 0.5f}}) {
        DelayFixture f(kChannelDelayLength);
        f.set(c.mix, 64, 32, 32, 64, 0, 64);
        EXPECT_EQ(f.unit.wetGain, c.wet) << c.mix;
        EXPECT_EQ(f.unit.dryGain, c.dry) << c.mix;
    }
}

TEST(ModDelay, SettingsFromParameters) {
    DelayFixture channel(kChannelDelayLength);
    channel.set(128, 64, 128, 32, 64, 128, 96);
    EXPECT_EQ(channel.unit.leftDelay, 1024);
    EXPECT_EQ(channel.unit.rightDelay, 256);
    EXPECT_EQ(channel.unit.depth, 1023);
    EXPECT_EQ(channel.unit.phaseStep, 61685u);              // 0.633 Hz
    EXPECT_EQ(channel.unit.rightPhaseOffset, 0x40000000u);  // a quarter cycle ahead

    channel.set(128, 0, 0, 0, 128, 64, 0);
    EXPECT_EQ(channel.unit.feedbackGain, -1.0f);
    EXPECT_EQ(channel.unit.depth, 512);                     // 511.5 to even
    EXPECT_EQ(channel.unit.phaseStep, 1973916u);            // 1973915.5 to even
    EXPECT_EQ(channel.unit.rightPhaseOffset, 0x80000000u);  // half a cycle

    DelayFixture master(kMasterDelayLength);
    master.set(128, 64, 62, 66, 0, 0, 64);
    EXPECT_EQ(master.unit.leftDelay, 15376);
    EXPECT_EQ(master.unit.rightDelay, 16368);
    EXPECT_EQ(master.unit.phaseStep, 1928u);
    EXPECT_EQ(master.unit.rightPhaseOffset, 0u);
}

TEST(ModDelay, OffAtMix64LeavesEverythingUntouched) {
    DelayFixture f(kChannelDelayLength);
    f.set(64, 100, 32, 32, 64, 64, 64);
    std::vector<float> buffer(256);
    for (size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<float>(i) * 0.001f - 0.1f;
    }
    const std::vector<float> before = buffer;
    runModDelayInsert(f.unit, buffer.data(), 128);
    EXPECT_EQ(std::memcmp(buffer.data(), before.data(), buffer.size() * sizeof(float)), 0);

    std::vector<float> out(256, 0.25f);
    runModDelaySend(f.unit, before.data(), out.data(), 128);
    for (float v : out) {
        ASSERT_EQ(v, 0.25f);
    }
    EXPECT_EQ(f.unit.writeIndex, 0);
    EXPECT_EQ(f.unit.phase, 0u);
}

TEST(ModDelay, WholeSampleDelaysWithoutModulation) {
    // The left line reads one sample nearer than the right one.
    DelayFixture f(kChannelDelayLength);
    f.set(128, 64, 32, 32, 64, 0, 64);
    const std::vector<float> out = f.insert(stereoImpulse(640));
    EXPECT_EQ(peakFrame(out, 0), 255);
    EXPECT_EQ(peakFrame(out, 1), 256);
    EXPECT_EQ(out[2 * 255], 1.0f + kAntiDenormal);
    EXPECT_EQ(out[2 * 256 + 1], 1.0f + kAntiDenormal);
    EXPECT_EQ(out[2 * 254], 0.0f);  // the memory starts empty
}

TEST(ModDelay, FeedbackZeroRepeatsWithAlternatingSign) {
    DelayFixture f(kChannelDelayLength);
    f.set(128, 0, 32, 32, 64, 0, 64);
    const std::vector<float> out = f.insert(stereoImpulse(1024));
    EXPECT_NEAR(out[2 * 256 + 1], 1.0f, 1e-4f);
    EXPECT_NEAR(out[2 * 512 + 1], -1.0f, 1e-4f);
    EXPECT_NEAR(out[2 * 768 + 1], 1.0f, 1e-4f);
    EXPECT_NEAR(out[2 * 255], 1.0f, 1e-4f);
    EXPECT_NEAR(out[2 * 510], -1.0f, 1e-4f);
    EXPECT_NEAR(out[2 * 765], 1.0f, 1e-4f);
}

TEST(ModDelay, LfoGivesFractionalReadPositions) {
    // Phase held at 0; the right LFO a quarter cycle ahead sits at the top of
    // its triangle: 1023 * 0.5 = 511.5 extra samples, split over two taps.
    DelayFixture f(kChannelDelayLength);
    f.set(128, 64, 8, 8, 64, 128, 96);
    f.unit.phaseStep = 0;
    const std::vector<float> out = f.insert(stereoImpulse(768));
    EXPECT_EQ(peakFrame(out, 0), 63);
    EXPECT_NEAR(out[2 * 63], 1.0f, 1e-5f);
    EXPECT_NEAR(out[2 * 575 + 1], 0.5f, 1e-5f);
    EXPECT_NEAR(out[2 * 576 + 1], 0.5f, 1e-5f);
    EXPECT_NEAR(out[2 * 574 + 1], 0.0f, 1e-5f);
    EXPECT_NEAR(out[2 * 577 + 1], 0.0f, 1e-5f);
}

TEST(ModDelay, SendAddsOnlyTheWetSignal) {
    DelayFixture f(kMasterDelayLength);
    f.set(96, 64, 1, 1, 64, 0, 64);  // 248 samples; dry 0.5 must not appear
    std::vector<float> input(256, 0.0f);
    input[0] = 1.0f;
    std::vector<float> out(512, 0.125f);
    runModDelaySend(f.unit, input.data(), out.data(), 128);
    runModDelaySend(f.unit, input.data() + 128, out.data() + 256, 128);
    EXPECT_EQ(out[0], 0.125f);
    EXPECT_NEAR(out[2 * 247], 0.125f + 0.5f, 1e-5f);
    EXPECT_NEAR(out[2 * 248 + 1], 0.125f + 0.5f, 1e-5f);
    EXPECT_EQ(f.unit.writeIndex, 256);
}

TEST(ModDelay, LongestSettingsStayInsideTheMemory) {
    // Masked reads: the deepest setting wraps into the memory, never beyond.
    for (int32_t length : {kChannelDelayLength, kMasterDelayLength}) {
        DelayFixture f(length);
        f.set(128, 120, 128, 128, 128, 128, 0);
        std::vector<float> buffer(2 * 4096, 0.5f);
        const std::vector<float> out = f.insert(buffer);
        EXPECT_EQ(f.unit.writeIndex, 4096 & (length - 1));
        EXPECT_TRUE(std::isfinite(out.back()));
    }
}

// With no base delay and no modulation a read lands on the slot about to be
// written, which holds the sample of mask + 1 frames ago: the right line
// (which reads slot w - D) then delays by the whole memory, the left line
// (slot w - D + 1) by one sample less.
TEST(ModDelay, ZeroDelayReadsTheWholeMemoryBack) {
    DelayFixture f(kChannelDelayLength);
    f.set(128, 64, 0, 0, 0, 0, 64);  // fully wet, no feedback, no delay, no depth
    ASSERT_EQ(f.unit.leftDelay, 0);
    ASSERT_EQ(f.unit.depth, 0);
    const std::vector<float> out = f.insert(stereoImpulse(2 * kChannelDelayLength + 8));
    EXPECT_EQ(peakFrame(out, 1), kChannelDelayLength);
    EXPECT_EQ(peakFrame(out, 0), kChannelDelayLength - 1);
}

// Recorded outputs of the insert and the send, on channel and master
// memories: deep fast modulation with feedback, and an inverted wet signal
// with inverted feedback.
TEST(ModDelay, ReproducesItsRecordedOutputs) {
    struct Case {
        int32_t length;
        bool send;
        float params[kModDelayParamCount];
        std::array<float, 6> figures;  // frames 300, 2000 and 5119, left and right
    };
    const Case cases[] = {
        {kChannelDelayLength,
         false,
         {100, 90, 20, 30, 100, 127, 96},
         {-0x1.2ec654p-2f, -0x1.0f9d72p-3f, 0x1.352bp-3f, 0x1.43a536p-3f, -0x1.b3f2cp-7f, -0x1.6887b4p-1f}},
        {kChannelDelayLength,
         true,
         {100, 90, 20, 30, 100, 127, 96},
         {0x1.82df2p-4f, 0x0p+0f, 0x1.6ed29p-2f, -0x1.a1bf08p-2f, -0x1.58387ap-3f, -0x1.1f4c7ap-2f}},
        {kChannelDelayLength,
         false,
         {10, 20, 5, 3, 128, 64, 0},
         {0x1.7f8aa6p-2f, -0x1.84058p-5f, -0x1.a447ep-3f, 0x1.71a94cp-2f, -0x1.2023fp-4f, 0x1.2ae9dp-4f}},
        {kMasterDelayLength,
         false,
         {100, 90, 20, 30, 100, 127, 96},
         {-0x1.8cb066p-5f, -0x1.0f9d72p-3f, 0x1.f96dcp-4f, 0x1.b4b3a4p-10f, 0x1.d8ba56p-3f, -0x1.da0ef8p-3f}},
        {kMasterDelayLength,
         true,
         {10, 20, 5, 3, 128, 64, 0},
         {0x0p+0f, 0x0p+0f, -0x1.0e3894p-3f, -0x1.21353ap-1f, 0x1.37dd6cp-1f, -0x1.a58ac6p-3f}},
    };
    constexpr int32_t kFrames = 40 * 128;
    for (const Case& c : cases) {
        DelayFixture f(c.length);
        const float* p = c.params;
        f.set(p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
        std::vector<float> out;
        if (c.send) {
            const std::vector<float> in = testSignal(kFrames, 31u, 0.9f);
            out.assign(2 * kFrames, 0.0f);
            for (int32_t start = 0; start < kFrames; start += 128) {
                runModDelaySend(f.unit, in.data() + start, out.data() + 2 * start, 128);
            }
        } else {
            out = f.insert(testSignal(2 * kFrames, 30u, 0.9f));
        }
        const std::vector<float> got = valuesAt(out, {600, 601, 4000, 4001, 10238, 10239});
        EXPECT_TRUE(sameBits(got, c.figures)) << "memory " << c.length << (c.send ? " send" : " insert")
                                              << " mix " << p[0] << ": " << hexFloats(got);
    }
}

}  // namespace
}  // namespace zorvi
