// The sun: a sphere of radius 25 in 64 slices and 64 stacks, the vertices
// GLU's gluSphere makes for GLU_FILL with smooth normals, computed the same
// way in float, kept once and drawn from vertex arrays.
#pragma once

#include <cstdint>

#include "scene/batches.h"

namespace zorvi {

inline constexpr int32_t kSunSlices = 64;
inline constexpr int32_t kSunStacks = 64;
inline constexpr double kSunRadius = 25.0;
// A fan round each pole (apex and slices + 1 rim vertices), then stacks - 2
// quad strips of 2 (slices + 1) vertices.
inline constexpr int32_t kSunPrimitiveCount = kSunStacks;
inline constexpr int32_t kSunVertexCount = 2 * (kSunSlices + 2) + (kSunStacks - 2) * 2 * (kSunSlices + 1);
static_assert(kSunVertexCount <= kMaxStripVertices);

struct SunSphere {
    // In the order gluSphere sends them: its fans, then its strips.
    float normals[kSunVertexCount * 3];
    float positions[kSunVertexCount * 3];
    BatchPrimitive primitives[kSunPrimitiveCount];
    // This frame's pieces, and the vertices they draw from.
    StripBatches pieces;
    float drawNormals[(kMaxStripVertices + kMaxBatchCopies) * 3];
    float drawPositions[(kMaxStripVertices + kMaxBatchCopies) * 3];
};

void buildSunSphere(SunSphere& sun);

// Draws the sphere at the origin in the current colour, in the pieces its
// glBegin/glEnd blocks would have been drawn in, and leaves the last
// vertex's normal current as they would.
void drawSunSphere(SunSphere& sun, VertexBatches& batches);

}  // namespace zorvi
