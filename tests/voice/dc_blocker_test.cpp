/*
 * Checks the DC blocker first against its closed form, a step that decays by the pole, and then
 * bit for bit against recorded outputs. A blocker is cleared once and then run over successive
 * blocks, so its history carries from one call to the next. Every run here writes over its own
 * input.
 */
#include "audio/voice/dc_blocker.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace zorvi {
namespace {

TEST(DcBlocker, StepDecaysByThePoleAndRemovesDc) {
    const RateConstants rates = rates44k();
    DcBlocker dc{};
    clearDcBlocker(dc);
    std::vector<float> buf(44100, 1.0f);
    runDcBlocker(dc, buf.data(), buf.data(), int32_t(buf.size()), rates);
    // With a cleared history the first output is 1 - 0 = 1. After that the input difference is 0,
    // so each output is the previous one times the pole, which gives pole^n at index n.
    EXPECT_EQ(buf[0], 1.0f);
    EXPECT_NEAR(buf[1], rates.dcPole, 1e-6f);
    EXPECT_NEAR(buf[100], std::pow(rates.dcPole, 100.0f), 1e-4f);
    // Float32 leaves a residue near -100 dB on a constant full-scale input.
    EXPECT_LT(std::fabs(buf.back()), 1e-4f);

    // Stereo: each side has its own history.
    DcBlocker st{};
    clearDcBlocker(st);
    float frames[6] = {1.0f, -2.0f, 1.0f, -2.0f, 1.0f, -2.0f};
    // The count is in frames, so 3 covers all six floats.
    runDcBlockerStereo(st, frames, frames, 3, rates);
    EXPECT_EQ(frames[0], 1.0f);
    EXPECT_EQ(frames[1], -2.0f);
    EXPECT_NEAR(frames[2], rates.dcPole, 1e-6f);
    EXPECT_NEAR(frames[3], -2.0f * rates.dcPole, 1e-5f);
}

// Recorded outputs on a test signal with an offset, over two ticks, mono and
// on both sides of interleaved stereo.
TEST(DcBlocker, ReproducesItsRecordedOutputs) {
    const RateConstants rates = rates44k();
    std::vector<float> mono = testSignal(256, 40u, 1.0f);
    std::vector<float> stereo = testSignal(512, 41u, 1.0f);
    for (float& x : mono) x += 0.5f;
    for (float& x : stereo) x -= 0.25f;
    DcBlocker a{}, b{};
    clearDcBlocker(a);
    clearDcBlocker(b);
    for (int32_t tick = 0; tick < 2; ++tick) {
        runDcBlocker(a, mono.data() + 128 * tick, mono.data() + 128 * tick, 128, rates);
        // 128 frames are 256 floats here, so the stereo pointer moves twice as far per tick as the
        // mono one.
        runDcBlockerStereo(b, stereo.data() + 256 * tick, stereo.data() + 256 * tick, 128, rates);
    }
    const std::vector<float> gotMono = valuesAt(mono, {0, 1, 128, 255});
    // Index 300 is a left value and 511 a right one, both from the second tick.
    const std::vector<float> gotStereo = valuesAt(stereo, {0, 1, 300, 511});
    EXPECT_TRUE(sameBits(
        gotMono, std::array<float, 4>{0x1.00cdccp+0f, 0x1.3e05c4p-2f, -0x1.5ef29p-4f, -0x1.f82cacp-3f}))
        << "mono: " << hexFloats(gotMono);
    EXPECT_TRUE(sameBits(gotStereo,
                         std::array<float, 4>{0x1.04025cp-2f, -0x1.0547fep-2f, 0x1.282cp-3f, 0x1.1dd104p-1f}))
        << "stereo: " << hexFloats(gotStereo);
}

}  // namespace
}  // namespace zorvi
