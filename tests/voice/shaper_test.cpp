/*
 * Checks the shaper mode by mode: the value one sample takes under soft clip, hard clip and bit
 * crush, the frames that sample and hold picks up, and the agreement of the filter modes with a
 * Filter set up by hand. The tests build their shapers through makeShaper, then render with
 * shapeOne for single samples or with runShaper and runShaperStereo for blocks. Held samples and
 * filter state live in the Shaper, so a test that compares state-dependent output starts from a
 * fresh one.
 */
#include "audio/voice/shaper.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace zorvi {
namespace {

// The settings go in as mode, drive, paramA, paramB. initShaper has to come first, because
// setShaper can leave fields as they were: a high filter mode, for example, keeps the earlier
// state-variable coefficients.
Shaper makeShaper(float mode, float drive, float a, float b) {
    Shaper shaper{};
    initShaper(shaper);
    const float q[4] = {mode, drive, a, b};
    setShaper(shaper, q, rates44k());
    return shaper;
}

float shapeOne(Shaper& shaper, float x) {
    float y = 0.0f;
    runShaper(shaper, &x, &y, 1);
    return y;
}

TEST(Shaper, SoftClipNormalisesByTheExactArctangent) {
    // Drive 1 (q1 32): a full-scale input comes out at paramA.
    Shaper gentle = makeShaper(1, 32, 96, 64);
    EXPECT_NEAR(shapeOne(gentle, 1.0f), 0.75f, 0.001f);
    // Drive 18: the curve is past its peak, so the output is about 0.263 of it.
    const float q1 = 32.0f + 16.0f * static_cast<float>(std::log2(18.0));
    // q1 inverts drive = 2^((q1 - 32) / 16): log2(18) is about 4.17, so q1 is about 98.7. With
    // paramA at 128 the level is 1 and the output is the bare curve.
    Shaper hot = makeShaper(1, q1, 128, 64);
    EXPECT_NEAR(hot.drive, 18.0f, 1e-3f);
    EXPECT_NEAR(shapeOne(hot, 1.0f), 0.263f, 0.002f);
    // Past the peak the curve falls, so a larger input has to give a smaller output; a clipper
    // that merely saturates would fail here.
    EXPECT_LT(shapeOne(hot, 3.0f), shapeOne(hot, 1.0f));
}

// The figures follow level * clamp(drive * x + bias, -1, 1). Input 0.25 gives 2 * 0.25 + 0.5 = 1,
// just at the threshold, and input 0 leaves the bias alone, 0.5 * 0.75 = 0.375.
TEST(Shaper, HardClipBeyondTheThresholdGivesExactlyOutLevel) {
    Shaper shaper = makeShaper(2, 48, 96, 80);  // drive 2, bias 0.5, level 0.75
    EXPECT_EQ(shaper.drive, 2.0f);
    EXPECT_EQ(shaper.bias, 0.5f);
    EXPECT_EQ(shapeOne(shaper, 0.25f), 0.75f);  // (1 - bias) / drive
    EXPECT_EQ(shapeOne(shaper, 5.0f), 0.75f);
    EXPECT_EQ(shapeOne(shaper, -5.0f), -0.75f);
    EXPECT_EQ(shapeOne(shaper, 0.0f), 0.375f);
}

TEST(Shaper, BitCrushQuantisesAndFlipsBits) {
    Shaper plain = makeShaper(3, 32, 0, 0);
    EXPECT_EQ(plain.crushStep, 1);
    // 0.1 * 32768 is 3276.8, which rounds to 3277 instead of being cut to 3276. Inputs beyond full
    // scale stop at 32767 on both sides, so -32768 is not reached.
    EXPECT_EQ(shapeOne(plain, 0.1f), 3277.0f / 32768.0f);
    EXPECT_EQ(shapeOne(plain, 2.0f), 32767.0f / 32768.0f);
    EXPECT_EQ(shapeOne(plain, -2.0f), -32767.0f / 32768.0f);

    Shaper flip = makeShaper(3, 32, 0, 1);
    EXPECT_EQ(flip.crushMask, 512);
    // The mask is applied to the quantised integer, so even silence changes: 0 ^ 512 is 512, and
    // 512 / 32768 is 0.015625.
    EXPECT_EQ(shapeOne(flip, 0.0f), 0.015625f);

    Shaper coarse = makeShaper(3, 32, 1, 0);  // step 257
    EXPECT_EQ(coarse.crushStep, 257);
    // 0.25 is 8192, and 8192 / 257 is about 31.9, which rounds to 32 steps. Clipping comes after
    // the rounding: full scale rounds up to 128 steps, or 32896, and only then is limited to
    // 32767.
    EXPECT_EQ(shapeOne(coarse, 0.25f), 32.0f * 257.0f / 32768.0f);
    EXPECT_EQ(shapeOne(coarse, 1.0f), 32767.0f / 32768.0f);  // 128 * 257 clipped
}

TEST(Shaper, SampleAndHoldRates) {
    Shaper frozen = makeShaper(4, 32, 128, 0);
    // A rate of 0 means no new sample is ever taken, so the output stays at the initial held value
    // of 0. The input starts at 1, so a zero cannot have come from it.
    EXPECT_EQ(frozen.holdRate, 0u);
    std::vector<float> buf(1000);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = float(i + 1);
    runShaper(frozen, buf.data(), buf.data(), 1000);
    for (float v : buf) ASSERT_EQ(v, 0.0f);

    Shaper fast = makeShaper(4, 32, 127, 0);
    const int n = 100000;
    std::vector<float> ramp(n);
    for (int i = 0; i < n; ++i) ramp[i] = float(i + 1);
    runShaper(fast, ramp.data(), ramp.data(), n);
    int taken = 0;
    // The ramp has no repeated values, so a sample that still equals its own input was taken on
    // that frame and not held from an earlier one. The buffer was rendered in place, hence the
    // comparison with i + 1.
    for (int i = 0; i < n; ++i) taken += ramp[i] == float(i + 1);
    EXPECT_NEAR(taken / double(n), 0.947, 0.005);
}

TEST(Shaper, StereoSampleAndHoldTakesBothSidesOnTheSameFrames) {
    Shaper shaper = makeShaper(4, 32, 100, 0);
    const int frames = 500;
    std::vector<float> buf(2 * frames);
    for (int i = 0; i < frames; ++i) {
        // The right side mirrors the left with the opposite sign, so any frame on which only one
        // side took a new sample would break the equality checked below.
        buf[2 * i] = float(i + 1);
        buf[2 * i + 1] = -float(i + 1);
    }
    runShaperStereo(shaper, buf.data(), buf.data(), frames);
    int changes = 0;
    for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(buf[2 * i + 1], -buf[2 * i]);
        changes += i > 0 && buf[2 * i] != buf[2 * i - 2];
    }
    // The two bounds rule out a hold that never moves and one that passes every frame through,
    // since either would satisfy the mirror check as well.
    EXPECT_GT(changes, 5);
    EXPECT_LT(changes, frames - 5);
}

TEST(Shaper, StereoFilterModesPerSideAndInterleaved) {
    const int frames = 64;
    std::vector<float> stereo(2 * frames), left(frames), right(frames);
    for (int i = 0; i < frames; ++i) {
        stereo[2 * i] = left[i] = 0.5f * float((i * 7) % 11) - 2.0f;
        stereo[2 * i + 1] = right[i] = 0.3f * float((i * 5) % 13) - 1.5f;
    }
    const RateConstants rates = rates44k();

    // Mode 5 (svf low-pass): each side through its own filter.
    Shaper perSide = makeShaper(5, 32, 70, 40);
    std::vector<float> a = stereo;
    runShaperStereo(perSide, a.data(), a.data(), frames);
    Filter mono{};
    initFilter(mono);
    const float fq[3] = {1, 70, 40};
    setFilter(mono, fq, rates);
    // Copied after setFilter and before any rendering, so both sides start with the same
    // coefficients and the same initial state, yet run independently.
    Filter monoRight = mono;
    runFilter(mono, left.data(), left.data(), frames);
    runFilter(monoRight, right.data(), right.data(), frames);
    for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(a[2 * i], left[i]);
        ASSERT_EQ(a[2 * i + 1], right[i]);
    }

    // Mode 10 (ladder low-pass): one filter over the interleaved stream.
    Shaper interleaved = makeShaper(10, 32, 70, 40);
    std::vector<float> b = stereo;
    runShaperStereo(interleaved, b.data(), b.data(), frames);
    Filter one{};
    initFilter(one);
    const float lq[3] = {6, 70, 40};
    setFilter(one, lq, rates);
    std::vector<float> c = stereo;
    // The count is 2 * frames because the filter sees one stream of samples. Its state passes from
    // left to right and on to the next frame, so separate filters for the sides would not
    // reproduce this output.
    runFilter(one, c.data(), c.data(), 2 * frames);
    EXPECT_EQ(b, c);
}

// Recorded outputs of the clippers and the bit crusher over a test signal
// beyond full scale.
TEST(Shaper, ReproducesItsRecordedOutputs) {
    struct Case {
        float q[4];
        std::array<float, 4> figures;  // outputs 0, 1, 100 and 255
    };
    // Results of the crusher can exceed full scale, because the bits are flipped after clipping.
    // In the last case the mask is 127 * 512 = 65024, and 32767 ^ 65024 = 33279, which is
    // 0x1.03fep+0 times 32768.
    const Case cases[] = {
        {{1, 20, 100, 64}, {0x1.0879f6p-1f, 0x1.b27e94p-3f, -0x1.4b8182p-2f, 0x1.c2f8cap-2f}},
        {{1, 60, 128, 80}, {0x1.d04772p-1f, 0x1.9c01cp-1f, -0x1.499708p-2f, 0x1.ccb84p-1f}},
        {{1, 128, 90, 10}, {-0x1.cbee5p-3f, -0x1.640b9ap-4f, -0x1.5d4f8ep-5f, -0x1.471522p-3f}},
        {{2, 50, 110, 30}, {0x1.5f98d8p-3f, -0x1.1106f4p-1f, -0x1.b8p-1f, -0x1.950c3p-7f}},
        {{2, 90, 128, 100}, {0x1p+0f, 0x1p+0f, 0x1p+0f, 0x1p+0f}},
        {{3, 32, 0, 0}, {0x1.3ee4p-1f, 0x1.f95p-3f, -0x1.854p-2f, 0x1.0cap-1f}},
        {{3, 40, 1.5f, 3}, {0x1.db2cp-1f, 0x1.58fp-2f, -0x1.0cb8p-1f, 0x1.62fcp-1f}},
        {{3, 100, 12, 127}, {0x1.03fep+0f, 0x1.03fep+0f, -0x1.03fep+0f, 0x1.03fep+0f}},
    };
    const std::vector<float> in = testSignal(256, 9u, 1.3f);
    for (const Case& c : cases) {
        Shaper shaper = makeShaper(c.q[0], c.q[1], c.q[2], c.q[3]);
        std::vector<float> out(in.size());
        runShaper(shaper, in.data(), out.data(), int32_t(in.size()));
        const std::vector<float> got = valuesAt(out, {0, 1, 100, 255});
        EXPECT_TRUE(sameBits(got, c.figures)) << "mode " << c.q[0] << " drive " << c.q[1] << " paramA "
                                              << c.q[2] << " paramB " << c.q[3] << ": " << hexFloats(got);
    }
}

// The filter modes set their filters with type = shaperMode - 4. From mode
// 21 on (low bits 5..) that type is 17 or more: its low byte is 6 or more, so
// the ladder coefficients are computed, while the rendering uses type & 7, a
// state-variable type with the coefficients it had before.
TEST(Shaper, HighFilterModesTakeLadderCoefficientsButRenderTheStateVariableFilter) {
    const RateConstants rates = rates44k();
    Shaper shaper = makeShaper(5, 32, 40, 30);  // mode 5: state-variable low-pass
    // Taken before the second setShaper, this copy holds both the mode-5 coefficients and a filter
    // state that nothing has rendered through yet.
    const Filter before = shaper.filterA;
    // 21 - 4 gives type 17, and 17 & 7 is 1, the same state-variable low-pass that mode 5 selects.
    const float second[4] = {21.0f, 32.0f, 100.0f, 90.0f};
    setShaper(shaper, second, rates);
    EXPECT_EQ(shaper.filterA.filterType, 17);
    EXPECT_EQ(bitsOf(shaper.filterA.svfFreq), bitsOf(before.svfFreq));
    EXPECT_EQ(bitsOf(shaper.filterA.svfDamping), bitsOf(before.svfDamping));
    Filter ladder{};
    initFilter(ladder);
    const float ladderSettings[3] = {6.0f, 100.0f, 90.0f};
    setFilter(ladder, ladderSettings, rates);
    EXPECT_EQ(bitsOf(shaper.filterA.ladderGain), bitsOf(ladder.ladderGain));
    EXPECT_EQ(bitsOf(shaper.filterB.ladderFeedback), bitsOf(ladder.ladderFeedback));

    // It renders what the mode-5 low-pass renders.
    std::vector<float> buf = testSignal(128, 5u, 0.8f);
    std::vector<float> expected = buf;
    Filter low = before;
    runFilter(low, expected.data(), expected.data(), 128);
    runShaper(shaper, buf.data(), buf.data(), 128);
    EXPECT_TRUE(sameBits(buf, expected));
}

TEST(Shaper, OnlyTheLowFourModeBitsCount) {
    // 16 & 15 is 0, which passes samples through unchanged: neither the drive of 100 nor the
    // values beyond full scale have an effect.
    Shaper shaper = makeShaper(16, 100, 10, 10);
    float in[4] = {3.0f, -2.0f, 0.5f, 9.0f};
    float out[4] = {};
    runShaper(shaper, in, out, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], in[i]);
    Shaper hard = makeShaper(18, 32, 128, 64);  // 18 & 15 = 2: hard clip
    EXPECT_EQ(shapeOne(hard, 3.0f), 1.0f);
}

}  // namespace
}  // namespace zorvi
