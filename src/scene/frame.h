// The fixed GL state and the two-pass frame: the shadow map drawn from the
// sun, then the camera pass through the shadow program, then the sun.
#pragma once

#include "scene/scene.h"

namespace zorvi {

inline constexpr float kSunStep = 0.05f;
// The sun's height before the first frame's step.
inline constexpr float kSunStartHeight = -50.0f;
// Scale by one half, then move by one half, in x, y and z.
inline constexpr float kBiasMatrix[16] = {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f,
                                          0.0f, 0.0f, 0.5f, 0.0f, 0.5f, 0.5f, 0.5f, 1.0f};

// The sun sphere shows once its centre is above this height.
inline bool sunDrawn(float sunHeight) { return sunHeight > -35.0f; }
// The ground keeps rising while the sun is below this height.
inline bool sunLow(float sunHeight) { return sunHeight < -30.0f; }

// The terrainScale the first frame draws with: it takes one step of growth
// when the sun starts low, as it does.
inline float firstFrameTerrainScale() {
    float scale = 0.0f;
    if (sunLow(kSunStartHeight + kSunStep)) scale += kTerrainStep;
    return scale;
}

// Viewport, projection, clear colour, light 0, colour material, the empty
// shadow texture and the shadow pass's depth target.
void initSceneState(Scene& scene, const DisplayConfig& display);

// Glyph lists that nothing draws yet, compiled by each frame after its
// drawing, while llvmpipe's threads still fill the frame.
inline constexpr int32_t kGlyphListsPerFrame = 16;

// One frame's drawing into the back buffer, without the swap (the frame tool
// reads the finished frame first); then, in the first frame after buildScene,
// the font (the credits' glyph lists), which that frame does not draw, and in
// the later ones up to kGlyphListsPerFrame of the other glyph lists.
void drawFrame(Scene& scene);

// drawFrame, then the buffer swap.
void renderFrame(Scene& scene);

// The scene content, drawn by both passes.
void drawScene(Scene& scene);

// The sun's view and a 120-degree projection, built on the modelview stack,
// which is left as it was.
void computeLightMatrices(Scene& scene);

// inverseView from the current modelview matrix (the camera's look-at).
void computeInverseView(Scene& scene);

// The rigid-body inverse of a column-major rotation-and-translation matrix.
void invertRigidBody(const float m[16], float inverse[16]);

// The camera pass: drawScene between beginLitPass and endLitPass.
void drawLitScene(Scene& scene);

// Program, shadow texture on unit 0 with comparison, texture matrix from the
// light matrices and inverseView.
void beginLitPass(Scene& scene);
// Texture matrix identity, texturing off, no program.
void endLitPass(Scene& scene);

}  // namespace zorvi
