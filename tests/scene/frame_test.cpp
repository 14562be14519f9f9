// The frame renderer's arithmetic, without GL.
#include "scene/frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace zorvi {
namespace {

// Steps the sun and terrain rules through 1000 frames without drawing, then checks that a rigid
// view matrix times its computed inverse gives the identity.
TEST(SunRise, SunShowsFromFrame301AndTheGroundGrowsThroughFrame400) {
    float sunHeight = -50.0f;
    // On the heap because Ground holds the whole height map and mesh arrays, large for a stack
    // frame.
    auto ground = std::make_unique<Ground>();
    ground->terrainScale = 0.0f;
    int firstSunFrame = 0;
    int lastGrowthFrame = 0;
    for (int frame = 1; frame <= 1000; ++frame) {
        // The step comes before the checks, so frame 1 already sees -49.95.
        sunHeight += kSunStep;
        if (sunLow(sunHeight)) {
            raiseTerrain(*ground);
            lastGrowthFrame = frame;
        }
        if (sunDrawn(sunHeight) && firstSunFrame == 0) firstSunFrame = frame;
        if (firstSunFrame != 0) {
            EXPECT_TRUE(sunDrawn(sunHeight)) << "frame " << frame;
        }
        if (frame == 1) {
            EXPECT_FLOAT_EQ(sunHeight, -49.95f);
            EXPECT_FLOAT_EQ(ground->terrainScale, 0.01f);
        }
        if (frame == 301) {
            EXPECT_NEAR(sunHeight, -34.95f, 1e-3f);
        }
        if (frame == 400) {
            // Exact steps would reach -30 here, where sunLow is false, and growth would end at
            // frame 399. Accumulated float rounding leaves the sum just below, so frame 400 still
            // adds its 0.01, making 4.0 in total.
            EXPECT_NEAR(sunHeight, -30.0003f, 1e-4f);
        }
    }
    EXPECT_EQ(firstSunFrame, 301);
    EXPECT_EQ(lastGrowthFrame, 400);
    EXPECT_NEAR(ground->terrainScale, 4.0f, 1e-3f);
    EXPECT_NEAR(sunHeight, 0.0f, 1e-3f);
    // The boundaries themselves: -35 shows no sun, -30 no longer grows the ground.
    EXPECT_FALSE(sunDrawn(-35.0f));
    EXPECT_FALSE(sunLow(-30.0f));
}

TEST(InverseView, UndoesARotationAndTranslation) {
    // Column-major: rotation by 30 degrees about y, then a translation.
    const float c = std::cos(0.5235988f);
    const float s = std::sin(0.5235988f);
    const float view[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 3, -15, 256, 1};
    float inverse[16];
    invertRigidBody(view, inverse);
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            float sum = 0.0f;
            // Element (row, column) of inverse * view; column-major storage puts it at 4 * column
            // + row.
            for (int k = 0; k < 4; ++k) sum += inverse[4 * k + row] * view[4 * column + k];
            EXPECT_NEAR(sum, row == column ? 1.0f : 0.0f, 1e-4f) << row << "," << column;
        }
    }
    // The bottom row must be exactly 0, 0, 0, 1, with no rounding tolerance.
    EXPECT_EQ(inverse[3], 0.0f);
    EXPECT_EQ(inverse[7], 0.0f);
    EXPECT_EQ(inverse[11], 0.0f);
    EXPECT_EQ(inverse[15], 1.0f);
}

}  // namespace
}  // namespace zorvi
