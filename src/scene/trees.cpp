#include "scene/trees.h"

#include <cmath>

#include "scene/gl_api.h"

namespace zorvi {

float branchSin(float angle) { return static_cast<float>(std::sin(static_cast<double>(angle))); }

float branchCos(float angle) { return static_cast<float>(std::cos(static_cast<double>(angle))); }

namespace {

struct LineStripEmitter {
    void operator()(float x0, float y0, float z0, float x1, float y1, float z1) const {
        glBegin(GL_LINE_STRIP);
        glVertex3f(x0, y0, z0);
        glVertex3f(x1, y1, z1);
        glEnd();
    }
};

}  // namespace

void drawBranch(float startX, float startY, float endX, float endY, float startZ, float endZ, float angle,
                int32_t depth) {
    LineStripEmitter emit;
    emitBranch(startX, startY, endX, endY, startZ, endZ, angle, depth, emit);
}

// The same segments in the same order, as the pairs of one line list: each
// two-vertex strip draws the same line as a pair of GL_LINES, and one
// primitive for the forest costs llvmpipe far less than one per segment or
// per tree.
struct LineListEmitter {
    void operator()(float x0, float y0, float z0, float x1, float y1, float z1) const {
        glVertex3f(x0, y0, z0);
        glVertex3f(x1, y1, z1);
    }
};

void buildTrees(Trees& trees) {
    trees.forestList = glGenLists(1);
    trees.treeSeed = 0;
    glNewList(trees.forestList, GL_COMPILE);
    glBegin(GL_LINES);
    for (int32_t i = 0; i < kTreeCount; ++i) {
        const float x = static_cast<float>(nextTreeValue(trees.treeSeed));
        const float z = static_cast<float>(nextTreeValue(trees.treeSeed));
        LineListEmitter emit;
        emitBranch(x, 0.0f, x, 1.0f, z, z, kTreeBranchAngle, kTreeDepth, emit);
    }
    glEnd();
    glEndList();
}

void drawTrees(const Trees& trees) { glCallList(trees.forestList); }

}  // namespace zorvi
