// The pieces the scene's arrays are drawn in: what GL draws of them must be
// what the glBegin/glEnd blocks they stand for draw, whatever the state of
// the driver's buffer, and the sun's vertices must be gluSphere's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "scene/batches.h"
#include "scene/gl_context.h"
#include "scene/ground.h"
#include "scene/sun.h"

namespace zorvi {
namespace {

// Bytes taken of the buffer before the primitives come: empty, half full,
// and nearly full so that the cut falls at the first vertices.
constexpr int32_t kStartingUse[] = {0, 262144, 500000, 523000, 523200, 523230};

TEST(QuadBatches, EveryQuadOnceInOrderFromAnyStart) {
    for (const int32_t used : kStartingUse) {
        VertexBatches batches{used};
        BatchDraw draws[kMaxBatchDraws];
        const int32_t n = takeQuads(batches, kGroundVertexCount, kGroundVertexBytes, draws);
        int32_t next = 0;
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(draws[i].first, next) << "from " << used;
            EXPECT_EQ(draws[i].count % 4, 0);
            // A buffer holds at most 512 KiB of vertices.
            EXPECT_LE(draws[i].count * kGroundVertexBytes, kBatchBufferBytes);
            next += draws[i].count;
        }
        EXPECT_EQ(next, kGroundVertexCount) << "from " << used;
        EXPECT_GE(batches.used, 0);
        EXPECT_LT(batches.used + kBatchSpareBytes, kBatchBufferBytes);
    }
}

TEST(QuadBatches, CutWhereTheBufferFills) {
    // An empty 512 KiB buffer holds 14563 vertices of 36 bytes; one is kept
    // back, and the quad the 14562nd is part of goes on in the next buffer,
    // which then starts afresh.
    VertexBatches batches{0};
    BatchDraw draws[kMaxBatchDraws];
    const int32_t n = takeQuads(batches, kGroundVertexCount, kGroundVertexBytes, draws);
    ASSERT_EQ(n, 5);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(draws[i].count, 14560);
    EXPECT_EQ(draws[4].count, kGroundVertexCount - 4 * 14560);
    EXPECT_EQ(batches.used, draws[4].count * kGroundVertexBytes);
    // The next pass starts where this one left off.
    const int32_t second = takeQuads(batches, kGroundVertexCount, kGroundVertexBytes, draws);
    EXPECT_EQ(draws[0].count, (kBatchBufferBytes - (kGroundVertexCount - 4 * 14560) * kGroundVertexBytes) /
                                  kGroundVertexBytes / 4 * 4);
    EXPECT_GT(second, 1);
}

using Triangle = std::array<int32_t, 3>;

// The triangles of a fan or a quad strip over vertex names, in GL's order.
void triangulate(uint32_t mode, const int32_t* names, int32_t count, std::vector<Triangle>& out) {
    if (mode == GL_TRIANGLE_FAN) {
        for (int32_t i = 2; i < count; ++i) out.push_back({names[0], names[i - 1], names[i]});
        return;
    }
    for (int32_t i = 3; i < count; i += 2) {
        out.push_back({names[i - 3], names[i - 2], names[i]});
        out.push_back({names[i - 3], names[i], names[i - 1]});
    }
}

TEST(StripBatches, PiecesDrawTheSphereTrianglesInOrderFromAnyStart) {
    auto sun = std::make_unique<SunSphere>();
    buildSunSphere(*sun);
    std::vector<int32_t> identity(kSunVertexCount);
    for (int32_t v = 0; v < kSunVertexCount; ++v) identity[v] = v;
    std::vector<Triangle> expected;
    for (const BatchPrimitive& p : sun->primitives) {
        triangulate(p.mode, identity.data() + p.first, p.count, expected);
    }
    for (const int32_t used : kStartingUse) {
        VertexBatches batches{used};
        auto pieces = std::make_unique<StripBatches>();
        takeStrips(batches, sun->primitives, kSunPrimitiveCount, *pieces);
        std::vector<Triangle> drawn;
        for (int32_t i = 0; i < pieces->pieceCount; ++i) {
            const BatchPrimitive& p = pieces->pieces[i];
            triangulate(p.mode, pieces->source + p.first, p.count, drawn);
        }
        EXPECT_EQ(drawn, expected) << "from " << used;
        EXPECT_LT(batches.used + kBatchSpareBytes, kBatchBufferBytes);
    }
}

TEST(StripBatches, SixtyFourPrimitivesAreDrawnAtTheirLastEnd) {
    // From an empty buffer the sphere fits in one: the position-only apex
    // (12 bytes), then all 8192 vertices of 24 bytes.
    auto sun = std::make_unique<SunSphere>();
    buildSunSphere(*sun);
    VertexBatches batches{0};
    auto pieces = std::make_unique<StripBatches>();
    takeStrips(batches, sun->primitives, kSunPrimitiveCount, *pieces);
    EXPECT_EQ(pieces->pieceCount, kSunPrimitiveCount);
    EXPECT_EQ(pieces->vertexCount, kSunVertexCount);
    EXPECT_EQ(batches.used, 12 + 24 * kSunVertexCount);
}

// GL's feedback of a sphere, lit so that the normals count, with positions
// exact to the bit: scaled by 1/32 (a power of two) into a 2 x 2 viewport at
// (-1, -1), where window x equals normalized x.
std::vector<GLfloat> sphereFeedback(void (*draw)(const SunSphere&), const SunSphere& sun) {
    constexpr float k = 1.0f / 32.0f;
    // Window x is the exact one: each axis takes its turn there.
    const GLfloat axes[3][16] = {{k, 0, 0, 0, 0, k, 0, 0, 0, 0, k, 0, 0, 0, 0, 1},
                                 {0, 0, k, 0, k, 0, 0, 0, 0, k, 0, 0, 0, 0, 0, 1},
                                 {0, k, 0, 0, 0, 0, k, 0, k, 0, 0, 0, 0, 0, 0, 1}};
    std::vector<GLfloat> all;
    for (const GLfloat* matrix : axes) {
        std::vector<GLfloat> buffer(kSunVertexCount * 2 * (2 + 3 * 7) + 64);
        glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR, buffer.data());
        glRenderMode(GL_FEEDBACK);
        glViewport(-1, -1, 2, 2);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(matrix);
        const GLfloat light[4] = {0.3f, 0.5f, 0.8f, 0.0f};
        glLightfv(GL_LIGHT0, GL_POSITION, light);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_NORMALIZE);
        glColor4f(1.0f, 1.0f, 0.0f, 1.0f);
        draw(sun);
        const GLint count = glRenderMode(GL_RENDER);
        glDisable(GL_NORMALIZE);
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
        glLoadIdentity();
        glViewport(0, 0, 1024, 1024);
        all.insert(all.end(), buffer.begin(), buffer.begin() + std::max(count, 0));
    }
    return all;
}

class SunSphereGl : public test::GlTest {};

TEST_F(SunSphereGl, SameVerticesAndNormalsAsGluSphere) {
    auto sun = std::make_unique<SunSphere>();
    buildSunSphere(*sun);
    const auto fromGlu = sphereFeedback(
        [](const SunSphere&) {
            GLUquadric* quadric = gluNewQuadric();
            gluQuadricDrawStyle(quadric, GLU_FILL);
            gluSphere(quadric, kSunRadius, kSunSlices, kSunStacks);
            gluDeleteQuadric(quadric);
        },
        *sun);
    const auto fromArrays = sphereFeedback(
        [](const SunSphere& s) {
            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_NORMAL_ARRAY);
            glVertexPointer(3, GL_FLOAT, 0, s.positions);
            glNormalPointer(GL_FLOAT, 0, s.normals);
            for (const BatchPrimitive& p : s.primitives) glDrawArrays(p.mode, p.first, p.count);
            glDisableClientState(GL_NORMAL_ARRAY);
            glDisableClientState(GL_VERTEX_ARRAY);
        },
        *sun);
    ASSERT_GT(fromGlu.size(), 1000u);
    EXPECT_EQ(fromArrays, fromGlu);
}

}  // namespace
}  // namespace zorvi
