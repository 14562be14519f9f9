// The shadow program through the lit pass's state, with a hand-made shadow
// map and light matrices.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "scene/frame.h"
#include "scene/gl_context.h"
#include "scene/scene.h"
#include "scene/shader.h"

namespace zorvi {
namespace {

constexpr DisplayConfig kSquareDisplay{1024, 1024, 1.0, 512, 512};

class ShadowProgramTest : public test::GlTest {
protected:
    void SetUp() override {
        test::GlTest::SetUp();
        scene = std::make_unique<Scene>();
        initSceneState(*scene, kSquareDisplay);
        loadShaderExtensions(scene->shadow);
        buildShadowProgram(scene->shadow);
        // Every stored depth is 0.5.
        const std::vector<float> half(size_t(kShadowMapSize) * kShadowMapSize, 0.5f);
        glBindTexture(GL_TEXTURE_2D, scene->shadowTexture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kShadowMapSize, kShadowMapSize, GL_DEPTH_COMPONENT, GL_FLOAT,
                        half.data());
        // Identity camera and light, but the light's projection moves x by one:
        // the left half of the window maps into the map's square (x in 0.5..1),
        // the right half beyond it (x in 1..1.5).
        for (int i = 0; i < 16; ++i) {
            const float identity = (i % 5 == 0) ? 1.0f : 0.0f;
            scene->lightView[i] = identity;
            scene->lightProjection[i] = identity;
            scene->inverseView[i] = identity;
        }
        scene->lightProjection[12] = 1.0f;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }

    // A window-filling quad at clip depth z; the map coordinate's depth is
    // 0.5 z + 0.5, against the stored 0.5.
    void drawQuadAt(float z) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        beginLitPass(*scene);
        glColor4f(0.4f, 0.8f, 0.2f, 1.0f);
        glBegin(GL_QUADS);
        glVertex3f(-1, -1, z);
        glVertex3f(1, -1, z);
        glVertex3f(1, 1, z);
        glVertex3f(-1, 1, z);
        glEnd();
        endLitPass(*scene);
    }

    std::vector<int> pixel(int x, int y) {
        unsigned char rgba[4];
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }

    static void expectColour(const std::vector<int>& actual, const std::vector<int>& expected) {
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1) << "channel " << i;
    }

    std::unique_ptr<Scene> scene;
};

const std::vector<int> kFull{102, 204, 51};   // (0.4, 0.8, 0.2)
const std::vector<int> kShaded{92, 184, 46};  // 0.9 of it

TEST_F(ShadowProgramTest, FragmentBehindTheStoredDepthKeepsNineTenths) {
    drawQuadAt(0.6f);  // depth 0.8: behind
    expectColour(pixel(256, 512), kShaded);
    expectColour(pixel(100, 900), kShaded);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ShadowProgramTest, LitFragmentKeepsAllItsColour) {
    drawQuadAt(-0.6f);  // depth 0.2: in front
    expectColour(pixel(256, 512), kFull);
    expectColour(pixel(100, 100), kFull);
}

TEST_F(ShadowProgramTest, FragmentOutsideTheMapsSquareKeepsItsColourWhateverTheDepth) {
    for (float z : {0.6f, -0.6f}) {
        drawQuadAt(z);
        expectColour(pixel(768, 512), kFull);
        expectColour(pixel(1000, 20), kFull);
    }
}

}  // namespace
}  // namespace zorvi
