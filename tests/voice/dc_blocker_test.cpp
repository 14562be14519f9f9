#include "audio/voice/dc_blocker.h"
#include "unit_support.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(buf[0], 1.0f);
    EXPECT_NEAR(buf[1], rates.dcPole, 1e-6f);
    EXPECT_NEAR(buf[100], std::pow(rates.dcPole, 100.0f), 1e-4f);
    // Float32 leaves a residue near -100 dB on a constant full-scale input.
    EXPECT_LT(std::fabs(buf.back()), 1e-4f);

    // Stereo: each side has its own history.
    DcBlocker st{};
    clearDcBlocker(st);
    float frames[6] = {1.0f, -2.0f, 1.0f, -2.0f, 1.0f, -2.0f};
    runDcBlockerStereo(st, frames, frames, 3, rates);
    EXPECT_EQ(frames[0], 1.0f);
    EXPECT_EQ(frames[1], -2.0f);
    EXPECT_NEAR(frames[2], rates.dcPole, 1e-6f);
    EXPECT_NEAR(frames[3], -2.0f * rates.dcPole, 1e-5f);
}

}  // namespace
}  // namespace zorvi
