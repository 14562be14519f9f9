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
  for (size_t i = 0; i < frame.size(); i += 4) yellow += frame[i] > 128 && frame[i + 1] > 128 && frame[i + 2] < 64;
  EXPECT_EQ(yellow, 0u);
  deleteSunQuadric(*scene);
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
  deleteSunQuadric(*scene);
}

}  // namespace
}  // namespace zorvi
