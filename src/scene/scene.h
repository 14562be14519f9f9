// Everything the scene renderer keeps: the sun, the shadow map and its
// matrices, the camera, the shadow program and the scene content.
#pragma once

#include <cstdint>

#include "platform/display_config.h"
#include "scene/camera.h"
#include "scene/credits.h"
#include "scene/gl_api.h"
#include "scene/ground.h"
#include "scene/shader.h"
#include "scene/sun.h"
#include "scene/trees.h"

namespace zorvi {

inline constexpr int kShadowMapSize = 1024;

// Off-screen depth target of the shadow pass, with shadowTexture as its depth
// attachment, so that every row of the map is the light's view whatever the
// window's size. framebuffer 0 means none could be had: the pass then draws
// into the window's back buffer and copies from there.
struct ShadowTarget {
    PFNGLGENFRAMEBUFFERSPROC glGenFramebuffers;
    PFNGLDELETEFRAMEBUFFERSPROC glDeleteFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC glBindFramebuffer;
    PFNGLFRAMEBUFFERTEXTURE2DPROC glFramebufferTexture2D;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC glCheckFramebufferStatus;
    uint32_t framebuffer;
};

struct Scene {
    DisplayConfig display;
    // Light 0's position, the shadow camera's eye, the sun's centre and the
    // credits' anchor; only y changes.
    float sunPosition[4];
    float sunTarget[3];
    uint32_t shadowTexture;
    ShadowTarget shadowTarget;
    // Column-major, as GL returns them.
    float lightView[16];
    float lightProjection[16];
    float inverseView[16];
    SunSphere sun;
    Camera camera;
    ShadowProgram shadow;
    Ground ground;
    // Where immediate-mode vertices would have landed in the driver's buffer.
    VertexBatches batches;
    Trees trees;
    CreditsFont font;
    // The height map's threads, from startSceneContent to buildScene.
    HeightMapJob heightMap;
    bool contentStarted;
    // The font is finished and the credits are drawn: from the second frame.
    bool creditsReady;
};

// Starts the start-up work that needs neither a window nor GL, the height
// map and the glyph outlines, on other threads, so that it runs while the
// window opens. Optional: buildScene starts it itself when it has not been.
void startSceneContent(Scene& scene);

// Waits for that work and drops it, for a start-up that ends before it has
// a GL context.
void abandonSceneContent(Scene& scene);

// Start-up after the GL context is current, in order: fixed GL state,
// camera, shadow program, height map, the font's list names, trees, sun
// sphere. The height map and the glyph outlines are computed on other
// threads meanwhile (see startSceneContent); the glyph lists are compiled by
// the frames that follow, those of the characters in the credits by the first.
void buildScene(Scene& scene, const DisplayConfig& display);

// What the stop releases of the scene: the outlines of any glyph lists not compiled yet (those lists stay
// empty). The other GL objects are left to the end of the process.
void releaseScene(Scene& scene);

}  // namespace zorvi
