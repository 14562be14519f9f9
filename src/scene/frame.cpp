#include "scene/frame.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/window.h"

namespace zorvi {
namespace {

// Only the sun sphere shows it: everything else is drawn through the shadow
// program or with colour writes off. The light sits at or beyond the
// sphere's centre, so the side the camera sees gets little diffuse light;
// this with GL's global 0.2 keeps it full yellow.
constexpr float kLightAmbient[4] = {0.8f, 0.8f, 0.8f, 1.0f};

bool hasExtension(const char* name) {
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!list) return false;
    const size_t length = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
        const bool startsWord = p == list || p[-1] == ' ';
        const bool endsWord = p[length] == ' ' || p[length] == '\0';
        if (startsWord && endsWord) return true;
    }
    return false;
}

template <typename Function>
void fetch(Function& function, const std::string& name) {
    function = reinterpret_cast<Function>(glEntryPoint(name.c_str()));
}

// A framebuffer with shadowTexture as its depth attachment, so the light's
// view lands in the map without a copy. Uses the framebuffer-object
// functions under their core names or, on older drivers, their EXT names
// (same signatures and enum values).
void createShadowTarget(ShadowTarget& target, GLuint shadowTexture) {
    target = {};
    std::string suffix;
    if (hasExtension("GL_ARB_framebuffer_object")) {
        suffix = "";
    } else if (hasExtension("GL_EXT_framebuffer_object")) {
        suffix = "EXT";
    } else {
        return;
    }
    fetch(target.glGenFramebuffers, "glGenFramebuffers" + suffix);
    fetch(target.glDeleteFramebuffers, "glDeleteFramebuffers" + suffix);
    fetch(target.glBindFramebuffer, "glBindFramebuffer" + suffix);
    fetch(target.glFramebufferTexture2D, "glFramebufferTexture2D" + suffix);
    fetch(target.glCheckFramebufferStatus, "glCheckFramebufferStatus" + suffix);

    GLuint framebuffer = 0;
    target.glGenFramebuffers(1, &framebuffer);
    target.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    target.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowTexture, 0);
    // Depth only: the pass writes no colour.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    const GLenum status = target.glCheckFramebufferStatus(GL_FRAMEBUFFER);
    target.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        target.glDeleteFramebuffers(1, &framebuffer);
        return;
    }
    target.framebuffer = framebuffer;
}

// The shadow map starts as zeros. With a depth target they are a depth
// clear to 0, which llvmpipe's threads carry out; uploading a megatexel of
// zeros would have the GL thread convert each one. Without, the texture is
// defined again from zeros.
void fillShadowMapWithZeros(const ShadowTarget& target) {
    if (target.framebuffer) {
        target.glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        glClearDepth(0.0);
        glClear(GL_DEPTH_BUFFER_BIT);
        glClearDepth(1.0);
        target.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return;
    }
    const std::vector<GLuint> zeros(static_cast<size_t>(kShadowMapSize) * kShadowMapSize, 0u);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, kShadowMapSize, kShadowMapSize, 0, GL_DEPTH_COMPONENT,
                 GL_UNSIGNED_INT, zeros.data());
}

void bindShadowTarget(const ShadowTarget& target) {
    if (target.framebuffer) target.glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
}

void bindWindowTarget(const ShadowTarget& target) {
    if (target.framebuffer) target.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

void initSceneState(Scene& scene, const DisplayConfig& display) {
    scene.display = display;
    scene.sunPosition[0] = 5.0f;
    scene.sunPosition[1] = kSunStartHeight;
    scene.sunPosition[2] = 25.0f;
    scene.sunPosition[3] = 1.0f;
    scene.sunTarget[0] = 0.0f;
    scene.sunTarget[1] = 0.0f;
    scene.sunTarget[2] = -128.0f;
    for (int i = 0; i < 16; ++i) {
        const float identity = (i % 5 == 0) ? 1.0f : 0.0f;
        scene.lightView[i] = identity;
        scene.lightProjection[i] = identity;
        scene.inverseView[i] = identity;
    }
    initVertexBatches(scene.batches);

    glViewport(0, 0, display.width, display.height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, display.aspect, 1.0, 1000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0.1f, 0.1f, 0.5f, 1.0f);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    glLightfv(GL_LIGHT0, GL_POSITION, scene.sunPosition);
    glLightfv(GL_LIGHT0, GL_AMBIENT, kLightAmbient);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);

    GLuint texture = 0;
    glGenTextures(1, &texture);
    scene.shadowTexture = texture;
    glBindTexture(GL_TEXTURE_2D, texture);
    // Storage only, for the depth target; the zeros follow below.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, kShadowMapSize, kShadowMapSize, 0, GL_DEPTH_COMPONENT,
                 GL_UNSIGNED_INT, nullptr);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, 9729.0f);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, 9729.0f);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, 10496.0f);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, 10496.0f);

    createShadowTarget(scene.shadowTarget, texture);
    fillShadowMapWithZeros(scene.shadowTarget);
}

void drawFrame(Scene& scene) {
    float* sun = scene.sunPosition;
    sun[1] += kSunStep;
    // Transformed by whatever modelview matrix the previous frame left.
    glLightfv(GL_LIGHT0, GL_POSITION, sun);
    if (sunLow(sun[1])) raiseTerrain(scene.ground);
    computeLightMatrices(scene);

    // Shadow pass: the light's view, depth only.
    bindShadowTarget(scene.shadowTarget);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glViewport(0, 0, kShadowMapSize, kShadowMapSize);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadMatrixf(scene.lightProjection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(scene.lightView);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glPolygonOffset(8.0f, 4.0f);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Only depth is written here: lighting would colour vertices for nothing.
    glDisable(GL_LIGHTING);
    drawScene(scene);
    glEnable(GL_LIGHTING);
    glBindTexture(GL_TEXTURE_2D, scene.shadowTexture);
    // Drawn into the map directly; without a depth target, copied from the
    // back buffer.
    if (!scene.shadowTarget.framebuffer) {
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, kShadowMapSize, kShadowMapSize);
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glViewport(0, 0, scene.display.width, scene.display.height);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);

    // Camera pass.
    bindWindowTarget(scene.shadowTarget);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    const Camera& camera = scene.camera;
    gluLookAt(camera.eye.x, camera.eye.y, camera.eye.z, camera.center.x, camera.center.y, camera.center.z,
              camera.up.x, camera.up.y, camera.up.z);
    computeInverseView(scene);
    drawLitScene(scene);

    if (sunDrawn(sun[1])) {
        glColor4f(1.0f, 1.0f, 0.0f, 1.0f);
        // Not pushed: the translation stays on the matrix, and next frame's light
        // position goes through it.
        glTranslatef(sun[0], sun[1], sun[2]);
        drawSunSphere(scene.sun, scene.batches);
    }
    // The frame is on its way: glyph lists are made while it is filled in,
    // up to the swap, which would otherwise only wait. The first frame makes
    // those of the credits, the later ones the rest.
    if (!scene.creditsReady) {
        finishFont(scene.font);
        scene.creditsReady = true;
    } else {
        compileFontLists(scene.font, kGlyphListsPerFrame);
    }
}

void renderFrame(Scene& scene) {
    drawFrame(scene);
    swapWindowBuffers();
}

void drawScene(Scene& scene) {
    glPushMatrix();
    glEnable(GL_NORMALIZE);
    glTranslatef(-128.0f, 0.0f, -256.0f);
    drawGround(scene.ground, scene.batches);
    glPopMatrix();
    // Hands the ground, most of either pass's pixels, to llvmpipe's
    // rasterizer threads now, so that they fill it while this thread sends
    // the trees and the text. The picture is the same either way.
    glFlush();
    // Clamped to a green of about 0.8 (red, blue and alpha 0) for trees and text.
    glColor4b(-104, 102, 0, -1);
    glPushMatrix();
    glTranslatef(-128.0f, 1.0f, -256.0f);
    drawTrees(scene.trees);
    glPopMatrix();
    // The credits start 50 units below the sun, under the ground and beyond
    // its far edge as the camera first looks, and outside the light's view:
    // in the first frame they would add no pixel to either pass, so that
    // frame leaves them out and makes their glyph lists instead.
    if (scene.creditsReady) drawCredits(scene.font, scene.sunPosition);
}

void computeLightMatrices(Scene& scene) {
    const float* sun = scene.sunPosition;
    const float* target = scene.sunTarget;
    glPushMatrix();
    glPushMatrix();
    glLoadIdentity();
    gluLookAt(sun[0], sun[1], sun[2], target[0], target[1], target[2], 0.0, 1.0, 0.0);
    glGetFloatv(GL_MODELVIEW_MATRIX, scene.lightView);
    glPopMatrix();
    glLoadIdentity();
    gluPerspective(120.0, 1.0, 0.5, 1000.0);
    glGetFloatv(GL_MODELVIEW_MATRIX, scene.lightProjection);
    glPopMatrix();
}

void invertRigidBody(const float m[16], float inverse[16]) {
    inverse[0] = m[0];
    inverse[1] = m[4];
    inverse[2] = m[8];
    inverse[4] = m[1];
    inverse[5] = m[5];
    inverse[6] = m[9];
    inverse[8] = m[2];
    inverse[9] = m[6];
    inverse[10] = m[10];
    inverse[12] = -(m[0] * m[12] + m[1] * m[13] + m[2] * m[14]);
    inverse[13] = -(m[4] * m[12] + m[5] * m[13] + m[6] * m[14]);
    inverse[14] = -(m[8] * m[12] + m[9] * m[13] + m[10] * m[14]);
    inverse[3] = 0.0f;
    inverse[7] = 0.0f;
    inverse[11] = 0.0f;
    inverse[15] = 1.0f;
}

void computeInverseView(Scene& scene) {
    float view[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, view);
    invertRigidBody(view, scene.inverseView);
}

void beginLitPass(Scene& scene) {
    const ShaderEntryPoints& gl = scene.shadow.gl;
    gl.glUseProgramObjectARB(scene.shadow.shadowProgram);
    gl.glActiveTextureARB(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, scene.shadowTexture);
    const GLint shadowMap = gl.glGetUniformLocationARB(scene.shadow.shadowProgram, "shadowMap");
    gl.glUniform1iARB(shadowMap, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, GL_COMPARE_R_TO_TEXTURE_ARB);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC_ARB, GL_LEQUAL);
    glMatrixMode(GL_TEXTURE);
    glLoadMatrixf(kBiasMatrix);
    glMultMatrixf(scene.lightProjection);
    glMultMatrixf(scene.lightView);
    glMultMatrixf(scene.inverseView);
    glMatrixMode(GL_MODELVIEW);
}

void endLitPass(Scene& scene) {
    const ShaderEntryPoints& gl = scene.shadow.gl;
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    gl.glActiveTextureARB(GL_TEXTURE0);
    glDisable(GL_TEXTURE_2D);
    gl.glUseProgramObjectARB(0);
}

void drawLitScene(Scene& scene) {
    beginLitPass(scene);
    drawScene(scene);
    endLitPass(scene);
}

}  // namespace zorvi
