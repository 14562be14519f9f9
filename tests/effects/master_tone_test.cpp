#include "audio/effects/master_tone.h"

#include <gtest/gtest.h>

namespace zorvi {
namespace {

TEST(MasterTone, HighPassThenLowPassOrBypass) {
    // Step input 1, 1 on both sides: h0 = 1, lp1 = k1; h1 = 1 - k1.
    const float k1 = 0.25f;
    const float k2 = 0.5f;
    MasterTone tone{k1, 0.0f, 0.0f, k2, 0.0f, 0.0f};
    float buffer[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    runMasterTone(tone, buffer, 2);
    EXPECT_EQ(buffer[0], 0.5f);    // lp2 = 0 + 0.5 (1 - 0)
    EXPECT_EQ(buffer[2], 0.625f);  // h = 0.75; lp2 = 0.5 + 0.5 (0.75 - 0.5)
    EXPECT_EQ(buffer[3], buffer[2]);
    EXPECT_EQ(tone.lp1Left, 0.4375f);  // 0.25 + 0.25 * 0.75
    EXPECT_EQ(tone.lp2Right, 0.625f);

    MasterTone bypass{k1, 0.0f, 0.0f, 1.0f, 3.0f, 3.0f};
    float step[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    runMasterTone(bypass, step, 2);
    EXPECT_EQ(step[0], 1.0f);
    EXPECT_EQ(step[2], 0.75f);
    EXPECT_EQ(bypass.lp2Left, 3.0f);  // untouched while bypassed
}

}  // namespace
}  // namespace zorvi
