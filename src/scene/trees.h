// The forest: 100 line-drawn binary fractal trees in one display list,
// placed by a fixed linear congruential sequence.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace zorvi {

inline constexpr int32_t kTreeCount = 100;
inline constexpr int32_t kTreeDepth = 6;          // 7 levels, 127 segments
inline constexpr float kTreeBranchAngle = 84.5f;  // radians

struct Trees {
    uint32_t forestList;  // the 100 trees, one after another, in one list
    uint32_t treeSeed;    // generator state, 0 before the forest is built
};

// One generator step; returns bits 16 to 23 of the new state (0 to 255).
inline uint32_t nextTreeValue(uint32_t& seed) {
    seed = seed * 214013u + 2531011u;
    return (seed >> 16) & 0xFFu;
}

// The branch recursion without GL: calls emit(x0, y0, z0, x1, y1, z1) once
// per segment, parents before children, the +angle child first.
template <typename Emit>
void emitBranch(float startX, float startY, float endX, float endY, float startZ, float endZ, float angle,
                int32_t depth, Emit& emit);

// Compiles the forest list; needs a current GL context.
void buildTrees(Trees& trees);

// Emits one branch and its children as two-vertex line strips.
void drawBranch(float startX, float startY, float endX, float endY, float startZ, float endZ, float angle,
                int32_t depth);

// Calls the forest list: the 100 trees in order.
void drawTrees(const Trees& trees);

// The sine and cosine of a branch rotation, rounded to float32.
float branchSin(float angle);
float branchCos(float angle);

template <typename Emit>
void emitBranch(float startX, float startY, float endX, float endY, float startZ, float endZ, float angle,
                int32_t depth, Emit& emit) {
    emit(startX, startY, startZ, endX, endY, endZ);
    if (depth < 1) {
        return;
    }
    // Points from the end back towards the start, 0.9 of the segment long.
    const float dX = (startX + (endX - startX) * 0.1f) - endX;
    const float dY = (startY + (endY - startY) * 0.1f) - endY;
    for (const float a : {angle, -angle}) {
        const float s = branchSin(a);
        const float c = branchCos(a);
        const float childEndX = endX + c * dX + s * dY;
        const float childEndY = endY + c * dY - s * dX;
        emitBranch(endX, endY, childEndX, childEndY, startZ, endZ, angle, depth - 1, emit);
    }
}

}  // namespace zorvi
