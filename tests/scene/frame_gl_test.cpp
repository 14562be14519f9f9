// Frames of the whole scene, drawn and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "scene/frame.h"
#include "scene/gl_context.h"
#include "scene/scene.h"

namespace zorvi {
namespace {

class WideFrame : public test::GlTest {
protected:
    int width() const override { return kWideDisplay.width; }
    int height() const override { return kWideDisplay.height; }
};

class ClassicFrame : public test::GlTest {
protected:
    int width() const override { return kClassicDisplay.width; }
    int height() const override { return kClassicDisplay.height; }
};

TEST_F(WideFrame, FirstFrameShowsTheClearColourInTheSkyAndNoSun) {
    auto scene = std::make_unique<Scene>();
    buildScene(*scene, kWideDisplay);
    cameraUpdate(scene->camera);
    drawFrame(*scene);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_FLOAT_EQ(scene->sunPosition[1], -49.95f);
    EXPECT_FLOAT_EQ(scene->ground.terrainScale, 0.01f);

    // The top rows see only sky.
    std::vector<unsigned char> row(kWideDisplay.width * 4);
    glReadPixels(0, kWideDisplay.height - 1, kWideDisplay.width, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
    for (int x = 0; x < kWideDisplay.width; x += 97) {
        EXPECT_NEAR(row[4 * x + 0], 26, 1) << x;
        EXPECT_NEAR(row[4 * x + 1], 26, 1) << x;
        EXPECT_NEAR(row[4 * x + 2], 128, 1) << x;
    }
    // The sun is not drawn yet: nothing yellow anywhere.
    std::vector<unsigned char> frame(size_t(kWideDisplay.width) * kWideDisplay.height * 4);
    glReadPixels(0, 0, kWideDisplay.width, kWideDisplay.height, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    size_t yellow = 0;
    for (size_t i = 0; i < frame.size(); i += 4)
        yellow += frame[i] > 128 && frame[i + 1] > 128 && frame[i + 2] < 64;
    EXPECT_EQ(yellow, 0u);
    releaseScene(*scene);
}

// The classic window is shorter than the shadow map: the map must still be
// the light's view in every row, not what the texture held before.
TEST_F(ClassicFrame, ShadowMapIsDefinedBeyondTheWindowsHeight) {
    auto scene = std::make_unique<Scene>();
    buildScene(*scene, kClassicDisplay);
    cameraUpdate(scene->camera);
    drawFrame(*scene);
    std::vector<float> depth(size_t(kShadowMapSize) * kShadowMapSize);
    glBindTexture(GL_TEXTURE_2D, scene->shadowTexture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // Created as zeros; the shadow pass leaves the far value or a scene depth.
    EXPECT_GT(*std::min_element(depth.begin(), depth.end()), 0.0f);
    const auto upper = depth.begin() + size_t(kClassicDisplay.height) * kShadowMapSize;
    EXPECT_GT(*std::min_element(upper, depth.end()), 0.0f);
    // Something of the scene lies in the light's view.
    EXPECT_LT(*std::min_element(depth.begin(), depth.end()), 1.0f);
    releaseScene(*scene);
}

void transform(const float m[16], const float v[4], float out[4]) {
    for (int row = 0; row < 4; ++row) {
        out[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
    }
}

size_t countYellow(int width, int height) {
    std::vector<unsigned char> frame(size_t(width) * height * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    size_t yellow = 0;
    for (size_t i = 0; i < frame.size(); i += 4)
        yellow += frame[i] > 200 && frame[i + 1] > 200 && frame[i + 2] < 64;
    return yellow;
}

// The light's position goes through whatever modelview matrix the previous
// frame left: none on the first frame, then the camera's view, and once the
// sun shows, the view followed by the sun's translation.
TEST_F(ClassicFrame, LightPositionGoesThroughThePreviousFramesMatrix) {
    auto scene = std::make_unique<Scene>();
    buildScene(*scene, kClassicDisplay);
    float light[4];
    float view[16];
    float expected[4];

    cameraUpdate(scene->camera);
    drawFrame(*scene);
    glGetLightfv(GL_LIGHT0, GL_POSITION, light);
    EXPECT_FLOAT_EQ(light[0], 5.0f);
    EXPECT_FLOAT_EQ(light[1], -49.95f);
    EXPECT_FLOAT_EQ(light[2], 25.0f);
    EXPECT_FLOAT_EQ(light[3], 1.0f);
    EXPECT_EQ(countYellow(kClassicDisplay.width, kClassicDisplay.height), 0u);

    glGetFloatv(GL_MODELVIEW_MATRIX, view);
    cameraUpdate(scene->camera);
    drawFrame(*scene);
    glGetLightfv(GL_LIGHT0, GL_POSITION, light);
    transform(view, scene->sunPosition, expected);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(light[i], expected[i], 1e-3f) << i;

    // Lift the sun to the horizon: it shows, and its translation stays on the
    // matrix for the next frame's light.
    scene->sunPosition[1] = -kSunStep;
    cameraUpdate(scene->camera);
    drawFrame(*scene);
    EXPECT_GT(countYellow(kClassicDisplay.width, kClassicDisplay.height), 1000u);
    float left[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, left);
    const float sunCentre[4] = {scene->sunPosition[0], scene->sunPosition[1], scene->sunPosition[2], 1.0f};
    transform(view, sunCentre, expected);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(left[12 + i], expected[i], 1e-3f) << i;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    releaseScene(*scene);
}

}  // namespace
}  // namespace zorvi
