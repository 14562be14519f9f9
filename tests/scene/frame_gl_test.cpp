// Frames of the whole scene, drawn and read back, and the GL state the
// renderer sets up and leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/window.h"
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
    // The scale the start-up built the mesh for ahead of this frame.
    EXPECT_EQ(firstFrameTerrainScale(), scene->ground.terrainScale);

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
    // The frame drew no credits but made their glyph lists for the next one:
    // a credit character's list moves by its advance.
    EXPECT_TRUE(scene->creditsReady);
    if (scene->font.available) {
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glCallList(scene->font.listBase + 'Z');
        GLfloat m[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, m);
        glPopMatrix();
        EXPECT_EQ(m[12], scene->font.glyphMetrics['Z'].cellIncX);
    }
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

// The GL state the renderer sets up once and the state one frame leaves
// behind for the next: matrices, stacks, program, texture unit, masks and the
// shadow texture's parameters.
using Matrix = std::vector<double>;  // column-major, element 4 * column + row

Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix c(16, 0.0);
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            for (int k = 0; k < 4; ++k) c[4 * column + row] += a[4 * k + row] * b[4 * column + k];
        }
    }
    return c;
}

Matrix fromFloats(const float* m) { return Matrix(m, m + 16); }

Matrix perspective(double fovDegrees, double aspect, double zNear, double zFar) {
    const double f = 1.0 / std::tan(fovDegrees * 3.14159265358979323846 / 360.0);
    Matrix m(16, 0.0);
    m[0] = f / aspect;
    m[5] = f;
    m[10] = (zFar + zNear) / (zNear - zFar);
    m[11] = -1.0;
    m[14] = 2.0 * zFar * zNear / (zNear - zFar);
    return m;
}

Matrix lookAt(const double eye[3], const double target[3], const double up[3]) {
    double f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (double& v : f) v /= fl;
    double s[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2], f[0] * up[1] - f[1] * up[0]};
    const double sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    for (double& v : s) v /= sl;
    const double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    Matrix m(16, 0.0);
    for (int i = 0; i < 3; ++i) {
        m[4 * i + 0] = s[i];
        m[4 * i + 1] = u[i];
        m[4 * i + 2] = -f[i];
    }
    m[15] = 1.0;
    for (int row = 0; row < 3; ++row)
        m[12 + row] = -(m[row] * eye[0] + m[4 + row] * eye[1] + m[8 + row] * eye[2]);
    return m;
}

Matrix current(GLenum which) {
    float m[16];
    glGetFloatv(which, m);
    return fromFloats(m);
}

void expectMatrixNear(const Matrix& actual, const Matrix& expected, double tolerance, const char* what) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " element " << i;
}

GLint integer(GLenum name) {
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

class ClassicFrameState : public test::GlTest {
protected:
    int width() const override { return kClassicDisplay.width; }
    int height() const override { return kClassicDisplay.height; }
};

TEST_F(ClassicFrameState, StartUpStateAsTheRendererNeedsIt) {
    auto scene = std::make_unique<Scene>();
    initSceneState(*scene, kClassicDisplay);

    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 0);
    EXPECT_EQ(viewport[1], 0);
    EXPECT_EQ(viewport[2], 1024);
    EXPECT_EQ(viewport[3], 768);
    EXPECT_EQ(integer(GL_MATRIX_MODE), GL_MODELVIEW);
    expectMatrixNear(current(GL_PROJECTION_MATRIX), perspective(45.0, 4.0 / 3.0, 1.0, 1000.0), 1e-5,
                     "projection");
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectMatrixNear(current(GL_MODELVIEW_MATRIX), fromFloats(identity), 0.0, "modelview");

    float clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(clear[0], 0.1f);
    EXPECT_FLOAT_EQ(clear[1], 0.1f);
    EXPECT_FLOAT_EQ(clear[2], 0.5f);
    EXPECT_FLOAT_EQ(clear[3], 1.0f);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
    EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));

    // Set under the identity modelview: eye coordinates are the sun's own.
    float light[4];
    glGetLightfv(GL_LIGHT0, GL_POSITION, light);
    EXPECT_EQ(light[0], 5.0f);
    EXPECT_EQ(light[1], -50.0f);
    EXPECT_EQ(light[2], 25.0f);
    EXPECT_EQ(light[3], 1.0f);

    // The shadow texture: bound on unit 0, 1024 x 1024 depth, zeros, linear, clamp.
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(scene->shadowTexture));
    GLint w = 0, h = 0, format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 1024);
    EXPECT_EQ(format, GL_DEPTH_COMPONENT);
    GLint parameter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &parameter);
    EXPECT_EQ(parameter, GL_LINEAR);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &parameter);
    EXPECT_EQ(parameter, GL_LINEAR);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &parameter);
    EXPECT_EQ(parameter, GL_CLAMP);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &parameter);
    EXPECT_EQ(parameter, GL_CLAMP);
    std::vector<float> depth(size_t(1024) * 1024, -1.0f);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    for (size_t i = 0; i < depth.size(); i += 4099) ASSERT_EQ(depth[i], 0.0f) << i;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The light's view and projection come off the modelview stack, which is
// left exactly as found.
TEST_F(ClassicFrameState, LightMatricesLeaveTheModelviewStackAsFound) {
    auto scene = std::make_unique<Scene>();
    initSceneState(*scene, kClassicDisplay);
    scene->sunPosition[1] = -49.95f;
    glLoadIdentity();
    glTranslatef(1.0f, 2.0f, 3.0f);
    glRotatef(30.0f, 0.0f, 1.0f, 0.0f);
    const Matrix before = current(GL_MODELVIEW_MATRIX);
    const GLint depthBefore = integer(GL_MODELVIEW_STACK_DEPTH);

    computeLightMatrices(*scene);

    expectMatrixNear(current(GL_MODELVIEW_MATRIX), before, 0.0, "modelview");
    EXPECT_EQ(integer(GL_MODELVIEW_STACK_DEPTH), depthBefore);
    const double eye[3] = {5.0, static_cast<double>(-49.95f), 25.0};
    const double target[3] = {0.0, 0.0, -128.0};
    const double up[3] = {0.0, 1.0, 0.0};
    expectMatrixNear(fromFloats(scene->lightView), lookAt(eye, target, up), 1e-4, "lightView");
    expectMatrixNear(fromFloats(scene->lightProjection), perspective(120.0, 1.0, 0.5, 1000.0), 1e-5,
                     "lightProjection");
}

// Texture matrix 0 is bias x light projection x light view x inverse view,
// in that order; the uniform points at unit 0; afterwards everything is off.
TEST_F(ClassicFrameState, LitPassTextureMatrixOrderAndWhatItUndoes) {
    auto scene = std::make_unique<Scene>();
    initSceneState(*scene, kClassicDisplay);
    loadShaderExtensions(scene->shadow);
    buildShadowProgram(scene->shadow);
    // Three matrices that do not commute with each other or with the bias.
    const float projection[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, -1, 0.5f, 0, 0, 0};
    const float view[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 4, -2, 7, 1};
    const float inverse[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, -3, 5, 1, 1};
    for (int i = 0; i < 16; ++i) {
        scene->lightProjection[i] = projection[i];
        scene->lightView[i] = view[i];
        scene->inverseView[i] = inverse[i];
    }
    beginLitPass(*scene);
    EXPECT_EQ(integer(GL_MATRIX_MODE), GL_MODELVIEW);
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), static_cast<GLint>(scene->shadow.shadowProgram));
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(scene->shadowTexture));
    GLint mode = 0, function = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, &mode);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC_ARB, &function);
    EXPECT_EQ(mode, GL_COMPARE_R_TO_TEXTURE_ARB);
    EXPECT_EQ(function, GL_LEQUAL);
    auto getUniform = reinterpret_cast<PFNGLGETUNIFORMIVARBPROC>(glEntryPoint("glGetUniformivARB"));
    ASSERT_NE(getUniform, nullptr);
    GLint unit = -1;
    getUniform(scene->shadow.shadowProgram,
               scene->shadow.gl.glGetUniformLocationARB(scene->shadow.shadowProgram, "shadowMap"), &unit);
    EXPECT_EQ(unit, 0);
    const Matrix expected =
        multiply(multiply(multiply(fromFloats(kBiasMatrix), fromFloats(projection)), fromFloats(view)),
                 fromFloats(inverse));
    expectMatrixNear(current(GL_TEXTURE_MATRIX), expected, 1e-5, "texture");

    endLitPass(*scene);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectMatrixNear(current(GL_TEXTURE_MATRIX), fromFloats(identity), 0.0, "texture after");
    EXPECT_EQ(integer(GL_MATRIX_MODE), GL_MODELVIEW);
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// What one frame hands to the next: the modelview matrix (camera view, plus
// the sun's translation once it shows) and the current colour; every other
// switch is back where the frame found it, and the stacks are balanced.
TEST_F(ClassicFrameState, FrameLeavesOnlyTheViewAndTheColourBehind) {
    auto scene = std::make_unique<Scene>();
    buildScene(*scene, kClassicDisplay);
    const Matrix mainProjection = current(GL_PROJECTION_MATRIX);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const double eye[3] = {0.0, 15.0, -256.0};
    const double centre[3] = {0.0, 0.0, 0.0};
    const double up[3] = {0.0, 1.0, 0.0};
    const Matrix view = lookAt(eye, centre, up);

    for (const bool sunShows : {false, true}) {
        if (sunShows) scene->sunPosition[1] = -kSunStep;
        cameraUpdate(scene->camera);
        drawFrame(*scene);
        SCOPED_TRACE(sunShows ? "sun drawn" : "no sun");

        EXPECT_EQ(integer(GL_MATRIX_MODE), GL_MODELVIEW);
        EXPECT_EQ(integer(GL_MODELVIEW_STACK_DEPTH), 1);
        EXPECT_EQ(integer(GL_PROJECTION_STACK_DEPTH), 1);
        EXPECT_EQ(integer(GL_TEXTURE_STACK_DEPTH), 1);
        expectMatrixNear(current(GL_PROJECTION_MATRIX), mainProjection, 0.0, "projection");
        expectMatrixNear(current(GL_TEXTURE_MATRIX), fromFloats(identity), 0.0, "texture");
        Matrix expectedView = view;
        if (sunShows) {
            Matrix sun = fromFloats(identity);
            sun[12] = scene->sunPosition[0];
            sun[13] = scene->sunPosition[1];
            sun[14] = scene->sunPosition[2];
            expectedView = multiply(view, sun);
        }
        expectMatrixNear(current(GL_MODELVIEW_MATRIX), expectedView, 2e-4, "modelview");
        // The inverse view undoes the camera's view alone, never the sun's step.
        expectMatrixNear(multiply(fromFloats(scene->inverseView), view), fromFloats(identity), 2e-4,
                         "inverse");

        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], 1024);
        EXPECT_EQ(viewport[3], 768);
        GLboolean mask[4];
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        for (GLboolean m : mask) EXPECT_TRUE(m);
        EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
        float offset = 0.0f;
        glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &offset);
        EXPECT_EQ(offset, 8.0f);
        glGetFloatv(GL_POLYGON_OFFSET_UNITS, &offset);
        EXPECT_EQ(offset, 4.0f);
        EXPECT_TRUE(glIsEnabled(GL_NORMALIZE));
        EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);
        EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
        EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(scene->shadowTexture));
        EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), 0);  // the window, for the swap

        float colour[4];
        glGetFloatv(GL_CURRENT_COLOR, colour);
        if (sunShows) {
            EXPECT_EQ(colour[0], 1.0f);
            EXPECT_EQ(colour[1], 1.0f);
            EXPECT_EQ(colour[2], 0.0f);
            EXPECT_EQ(colour[3], 1.0f);
        } else {
            // The trees' signed-byte colour, as GL holds it before clamping.
            EXPECT_NEAR(colour[0], -0.81f, 0.01f);
            EXPECT_NEAR(colour[1], 0.80f, 0.01f);
            EXPECT_NEAR(colour[2], 0.0f, 0.01f);
            EXPECT_NEAR(colour[3], -0.01f, 0.01f);
        }
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    releaseScene(*scene);
}

}  // namespace
}  // namespace zorvi
