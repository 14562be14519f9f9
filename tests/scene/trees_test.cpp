/*
 * Pins down how the forest is generated: the seeded positions, the shape of one branching tree,
 * and the display list that holds all the trees. The shape tests need no GL, since a recorder
 * collects the segments that emitBranch hands out. The list test reads the drawn lines back
 * through GL feedback and undoes the projection, so that trunks can be compared with the positions
 * from the seed sequence. Shape and list checks both rely on depth-first order, in which a trunk
 * comes before its branches.
 */
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scene/gl_context.h"
#include "scene/trees.h"

namespace zorvi {
namespace {

struct Segment {
    float x0, y0, z0, x1, y1, z1;
};

struct SegmentRecorder {
    std::vector<Segment> segments;
    void operator()(float x0, float y0, float z0, float x1, float y1, float z1) {
        segments.push_back({x0, y0, z0, x1, y1, z1});
    }
};

std::vector<Segment> branchSegments(int32_t depth) {
    SegmentRecorder recorder;
    // The x and y of both ends come first and the two z values last, unlike the recorder's order:
    // the trunk runs from (38, 0) to (38, 1) at z 39.
    emitBranch(38.0f, 0.0f, 38.0f, 1.0f, 39.0f, 39.0f, kTreeBranchAngle, depth, recorder);
    return recorder.segments;
}

TEST(TreeSeed, FirstValuesAndTreePositions) {
    uint32_t seed = 0;
    const uint32_t expected[6] = {38, 39, 246, 133, 151, 21};
    for (uint32_t value : expected) {
        EXPECT_EQ(nextTreeValue(seed), value);
    }
    // Tree i stands at the (2i)th and (2i + 1)th values.
    seed = 0;
    // Declared outside the loop so that the last tree's pair, draws 199 and 200, can be checked
    // after it.
    uint32_t x = 0, z = 0;
    for (int i = 0; i < kTreeCount; ++i) {
        x = nextTreeValue(seed);
        z = nextTreeValue(seed);
        ASSERT_LE(x, 255u);
        ASSERT_LE(z, 255u);
    }
    EXPECT_EQ(x, 41u);
    EXPECT_EQ(z, 177u);
}

TEST(TreeBranch, SegmentCountsByDepth) {
    // Depth d gives 2^(d + 1) - 1 segments, so 127 means a depth of 6; zero or less leaves the
    // trunk alone.
    EXPECT_EQ(branchSegments(0).size(), 1u);
    EXPECT_EQ(branchSegments(-3).size(), 1u);
    EXPECT_EQ(branchSegments(1).size(), 3u);
    EXPECT_EQ(branchSegments(kTreeDepth).size(), 127u);
}

TEST(TreeBranch, ChildrenShareTheParentsBackVectorPlusAngleFirst) {
    const auto segments = branchSegments(1);
    ASSERT_EQ(segments.size(), 3u);
    const Segment& trunk = segments[0];
    EXPECT_EQ(trunk.x0, 38.0f);
    EXPECT_EQ(trunk.y1, 1.0f);
    // Nine tenths of the trunk, pointing back from its end: here (0, -0.9). The float steps are
    // spelled out because the checks below compare exactly.
    const float dX = (38.0f + (38.0f - 38.0f) * 0.1f) - 38.0f;
    const float dY = (0.0f + (1.0f - 0.0f) * 0.1f) - 1.0f;
    // The angle is in radians: less 13 full turns, 84.5 is about 2.82, or 161.5 degrees.
    const float s = static_cast<float>(std::sin(84.5));
    const float c = static_cast<float>(std::cos(84.5));
    const Segment& first = segments[1];
    const Segment& second = segments[2];
    // Both start where the trunk ends, keep its z, and use the same back vector.
    for (const Segment& child : {first, second}) {
        EXPECT_EQ(child.x0, 38.0f);
        EXPECT_EQ(child.y0, 1.0f);
        EXPECT_EQ(child.z0, 39.0f);
        EXPECT_EQ(child.z1, 39.0f);
    }
    EXPECT_EQ(first.x1, 38.0f + c * dX + s * dY);
    EXPECT_EQ(first.y1, 1.0f + c * dY - s * dX);
    EXPECT_EQ(second.x1, 38.0f + c * dX + (-s) * dY);
    EXPECT_EQ(second.y1, 1.0f + c * dY - (-s) * dX);
    // sin(84.5) > 0, so the +angle child leans to -x, 18.5 degrees off vertical.
    EXPECT_LT(first.x1, 38.0f);
    EXPECT_GT(second.x1, 38.0f);
    const double lean = std::atan2(first.x1 - 38.0, first.y1 - 1.0) * 180.0 / M_PI;
    EXPECT_NEAR(lean, -18.51, 0.01);
    EXPECT_NEAR(std::hypot(first.x1 - 38.0, first.y1 - 1.0), 0.9, 1e-6);
}

TEST(TreeBranch, LevelsShrinkByNineTenthsDepthFirst) {
    const auto segments = branchSegments(kTreeDepth);
    // Depth first: segment k + 1 is the +angle child of segment k down the
    // left-most path, so lengths go 1, 0.9, ..., 0.9^6.
    double expected = 1.0;
    for (int k = 0; k <= kTreeDepth; ++k) {
        const Segment& s = segments[k];
        EXPECT_NEAR(std::hypot(s.x1 - s.x0, s.y1 - s.y0), expected, 1e-5) << k;
        if (k > 0) {
            EXPECT_EQ(s.x0, segments[k - 1].x1);
            EXPECT_EQ(s.y0, segments[k - 1].y1);
        }
        expected *= 0.9;
    }
}

class TreeLists : public test::GlTest {};

TEST_F(TreeLists, HundredTreesOf127SegmentsAtTheGeneratorsPositions) {
    Trees trees{};
    buildTrees(trees);
    ASSERT_NE(trees.forestList, 0u);
    EXPECT_TRUE(glIsList(trees.forestList));
    // Each tree draws twice, so the stored seed must match one advanced 200 times from zero.
    EXPECT_EQ(trees.treeSeed, [] {
        uint32_t seed = 0;
        for (int i = 0; i < 2 * kTreeCount; ++i) nextTreeValue(seed);
        return seed;
    }());

    // Feedback of the whole forest under an orthographic box holding it.
    std::vector<GLfloat> buffer(kTreeCount * 127 * (1 + 2 * 3) + 16);
    // GL wants the buffer set before feedback mode is entered. A line takes seven floats, a token
    // and two x, y, z ends.
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Near and far are chosen so that depth grows with z: z 39 lands at (39 + 10) / 276, about
    // 0.178.
    glOrtho(-10.0, 266.0, -20.0, 20.0, 10.0, -266.0);  // z = -near .. -far: 0..255 inside
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    drawTrees(trees);
    // Returns the number of floats written, or a negative value on overflow, which would skip the
    // loop and fail the line count.
    const GLint count = glRenderMode(GL_RENDER);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);

    int lines = 0;
    std::vector<std::array<float, 6>> trunks;
    for (GLint i = 0; i < count; i += 7) {
        ASSERT_TRUE(buffer[i] == GL_LINE_RESET_TOKEN || buffer[i] == GL_LINE_TOKEN);
        // Every 127th line is a trunk only while no line is clipped away.
        if (lines % 127 == 0) {
            trunks.push_back(
                {buffer[i + 1], buffer[i + 2], buffer[i + 3], buffer[i + 4], buffer[i + 5], buffer[i + 6]});
        }
        ++lines;
    }
    EXPECT_EQ(lines, kTreeCount * 127);
    ASSERT_EQ(trunks.size(), static_cast<size_t>(kTreeCount));
    // Back from window coordinates: x = (wx / w * 2 - 1) mapped by the ortho box.
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    auto worldX = [&](float wx) { return -10.0 + (wx - viewport[0]) / viewport[2] * 276.0; };
    auto worldZ = [&](float wz) { return -(10.0 + wz * -276.0); };  // depth 0..1 <- -z from -10 to 266
    const double expected[4][2] = {{38, 39}, {246, 133}, {151, 21}, {41, 177}};
    const int index[4] = {0, 1, 2, 99};
    for (int k = 0; k < 4; ++k) {
        const auto& t = trunks[index[k]];
        EXPECT_NEAR(worldX(t[0]), expected[k][0], 1e-3) << index[k];
        EXPECT_NEAR(worldX(t[3]), expected[k][0], 1e-3) << index[k];
        EXPECT_NEAR(worldZ(t[2]), expected[k][1], 1e-2) << index[k];
        EXPECT_NEAR(worldZ(t[5]), expected[k][1], 1e-2) << index[k];
    }
}

}  // namespace
}  // namespace zorvi
