#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "scene/ground.h"
#include "scene/gl_context.h"

namespace zorvi {
namespace {

TEST(LatticeNoise, KnownLatticeValues) {
    // v = 1376312589 at the origin: 1 - v / 2^30.
    EXPECT_DOUBLE_EQ(latticeNoise(0.0, 0.0), 1.0 - 1376312589.0 * 9.313225746154785e-10);
    EXPECT_NEAR(latticeNoise(0.0, 0.0), -0.281791, 1e-6);
    EXPECT_NEAR(latticeNoise(1.0, 0.0), -0.636448, 1e-6);
    EXPECT_NEAR(latticeNoise(0.0, 1.0), -0.584386, 1e-6);
    // One row is 57 columns along: the hash only sees y * 57 + x.
    EXPECT_EQ(latticeNoise(57.0, 0.0), latticeNoise(0.0, 1.0));
}

TEST(LatticeNoise, WrapsInsteadOfOverflowingForLargePoints) {
    // Far lattice points overflow 32 bits in the hash; they must wrap, and
    // stay in (-1, 1].
    for (double x : {46341.0, 100000.0, 464213.0, -300000.0}) {
        const double v = latticeNoise(x, x);
        EXPECT_GT(v, -1.0);
        EXPECT_LE(v, 1.0);
    }
}

TEST(CosineInterpolate, EndsMiddleAndEvenBlend) {
    EXPECT_EQ(cosineInterpolate(2.0, 5.0, 0.0), 2.0);
    // t = 1: cos of the float32 pi is -1 in float32, so the blend is all b.
    EXPECT_EQ(cosineInterpolate(2.0, 5.0, 1.0), 5.0);
    EXPECT_NEAR(cosineInterpolate(2.0, 5.0, 0.5), 3.5, 1e-7);
    // The blend is even in t, which smoothNoise relies on for negative fractions.
    EXPECT_EQ(cosineInterpolate(-0.3, 0.7, -0.25), cosineInterpolate(-0.3, 0.7, 0.25));
}

TEST(CosineInterpolate, RoundsAngleAndCosineToFloat32) {
    const double t = 0.3;
    const float u = static_cast<float>(t * 3.1415927);
    const float c = static_cast<float>(std::cos(static_cast<double>(u)));
    const double f = (1.0 - c) * 0.5;
    EXPECT_EQ(cosineInterpolate(1.0, 3.0, t), 1.0 * (1.0 - f) + 3.0 * f);
}

TEST(SmoothNoise, RoundsHalvesToEvenNotDown) {
    // 0.5 rounds to 0 (fraction +0.5, blending lattice 0 and 1 halfway);
    // 1.5 rounds to 2 (fraction -0.5, blending 2 and 3 halfway). Floor would
    // pick 1 and blend 1 and 2.
    const double l0 = latticeNoise(0.0, 0.0), l1 = latticeNoise(1.0, 0.0);
    const double l2 = latticeNoise(2.0, 0.0), l3 = latticeNoise(3.0, 0.0);
    const double m0 = latticeNoise(0.0, 1.0), m1 = latticeNoise(1.0, 1.0);
    const double m2 = latticeNoise(2.0, 1.0), m3 = latticeNoise(3.0, 1.0);
    EXPECT_EQ(smoothNoise(0.5, 0.0),
              cosineInterpolate(cosineInterpolate(l0, l1, 0.5), cosineInterpolate(m0, m1, 0.5), 0.0));
    EXPECT_EQ(smoothNoise(1.5, 0.0),
              cosineInterpolate(cosineInterpolate(l2, l3, -0.5), cosineInterpolate(m2, m3, -0.5), 0.0));
    // A lattice point itself gives its own value.
    EXPECT_EQ(smoothNoise(3.0, 0.0), l3);
}

class HeightMap : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ground = new Ground;
        buildHeightMap(*ground);
    }
    static void TearDownTestSuite() {
        delete ground;
        ground = nullptr;
    }
    static float at(int r, int c) { return ground->heightMap[r * kHeightMapSize + c]; }
    static Ground* ground;
};
Ground* HeightMap::ground = nullptr;

TEST_F(HeightMap, KnownHeights) {
    EXPECT_NEAR(at(0, 0), -0.28464, 5e-6);
    EXPECT_NEAR(at(0, 2), -0.32762, 5e-6);
    EXPECT_NEAR(at(2, 0), -0.32131, 5e-6);
    EXPECT_NEAR(at(10, 20), 0.64833, 5e-6);
    // The origin is the lattice value times the octave amplitudes' sum.
    double amplitudes = 0.0;
    for (int k = 0; k < kNoiseOctaves; ++k) {
        amplitudes = std::pow(0.01f, static_cast<float>(k)) + amplitudes;
    }
    EXPECT_EQ(at(0, 0), static_cast<float>(latticeNoise(0.0, 0.0) * amplitudes));
    EXPECT_EQ(ground->terrainScale, 0.0f);
}

// The map is filled in bands of rows side by side: every row, and every
// element in it, must be the plain sum of its octaves.
TEST_F(HeightMap, EveryRowIsTheSumOfItsOctaves) {
    for (int r = 0; r < kHeightMapSize; ++r) {
        for (int c : {0, 77, 255}) {
            double sum = 0.0;
            for (int k = 0; k < kNoiseOctaves; ++k) {
                const double f = std::pow(2.0f, static_cast<float>(k));
                sum = smoothNoise(c * 0.1111111111111111 * f, r * 0.1111111111111111 * f) *
                          static_cast<double>(std::pow(0.01f, static_cast<float>(k))) +
                      sum;
            }
            ASSERT_EQ(at(r, c), static_cast<float>(sum)) << r << ", " << c;
        }
    }
}

TEST_F(HeightMap, AllHeightsWithinAboutOne) {
    float low = 0.0f, high = 0.0f;
    for (float h : ground->heightMap) {
        low = std::min(low, h);
        high = std::max(high, h);
    }
    EXPECT_GT(low, -1.02f);
    EXPECT_LT(high, 1.02f);
    EXPECT_LT(low, -0.5f);  // real relief both ways, not a constant
    EXPECT_GT(high, 0.5f);
}

TEST(GroundColor, WaterBelowThresholdGreenAbove) {
    auto ground = std::make_unique<Ground>();
    ground->terrainScale = 1.0f;
    ground->heightMap[0] = 0.2f;      // exactly the threshold: green
    ground->heightMap[1] = -0.7f;     // below the plane: water
    ground->heightMap[2] = 0.19999f;  // just under: water
    ground->heightMap[3] = 3.0f;      // above 1: left to GL's clamp
    const GroundRgb green = groundColorOf(*ground, 0, 0);
    EXPECT_FLOAT_EQ(green.red, 0.04f);
    EXPECT_FLOAT_EQ(green.green, 0.2f);
    EXPECT_FLOAT_EQ(green.blue, 0.04f);
    for (int column : {1, 2}) {
        const GroundRgb water = groundColorOf(*ground, 0, column);
        EXPECT_EQ(water.red, 0.1f);
        EXPECT_EQ(water.green, 0.1f);
        EXPECT_EQ(water.blue, 0.5f);
    }
    EXPECT_EQ(groundColorOf(*ground, 0, 3).green, 3.0f);
    // A negative height stays blue however the relief is raised.
    ground->terrainScale = 250.0f;
    EXPECT_EQ(groundColorOf(*ground, 0, 1).blue, 0.5f);
    // Row and column pick element row * 256 + column.
    ground->terrainScale = 1.0f;
    ground->heightMap[5 * kHeightMapSize + 7] = 0.5f;
    EXPECT_EQ(groundColorOf(*ground, 5, 7).green, 0.5f);
    EXPECT_EQ(groundColorOf(*ground, 7, 5).blue, 0.5f);
}

// Draws the ground into a feedback buffer, seen from above with its x and z
// spread over the window (window x = 4 x, window y = 4 z in a 1024 window)
// and its height turned into depth, so no quad is edge-on. Returns the
// polygons GL made of it; each vertex is (x, y, depth, r, g, b, a). GL may
// split each quad into two triangles.
using FeedbackVertex = std::array<float, 7>;
std::vector<std::vector<FeedbackVertex>> groundFeedback(Ground& ground, float heightScale) {
    std::vector<GLfloat> buffer(kGroundQuads * kGroundQuads * 2 * (2 + 4 * 7) + 16);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR, buffer.data());
    glRenderMode(GL_FEEDBACK);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    const GLfloat fromAbove[16] = {1.0f / 128.0f, 0.0f,          0.0f, 0.0f, 0.0f,  0.0f,  heightScale, 0.0f,
                                   0.0f,          1.0f / 128.0f, 0.0f, 0.0f, -1.0f, -1.0f, 0.0f,        1.0f};
    glLoadMatrixf(fromAbove);
    VertexBatches batches;
    initVertexBatches(batches);
    drawGround(ground, batches);
    const GLint count = glRenderMode(GL_RENDER);
    glLoadIdentity();
    std::vector<std::vector<FeedbackVertex>> polygons;
    for (GLint i = 0; i < count;) {
        EXPECT_EQ(buffer[i], static_cast<GLfloat>(GL_POLYGON_TOKEN));
        const int n = static_cast<int>(buffer[i + 1]);
        i += 2;
        polygons.emplace_back();
        for (int v = 0; v < n; ++v, i += 7) {
            FeedbackVertex vertex;
            std::copy(&buffer[i], &buffer[i + 7], vertex.begin());
            polygons.back().push_back(vertex);
        }
    }
    return polygons;
}

class GroundMesh : public test::GlTest {};

TEST_F(GroundMesh, ZeroScaleIsFlatAndAllWater) {
    auto ground = std::make_unique<Ground>();
    buildHeightMap(*ground);
    ASSERT_EQ(ground->terrainScale, 0.0f);
    const auto polygons = groundFeedback(*ground, 1.0f / 4.0f);
    const size_t quads = kGroundQuads * kGroundQuads;
    ASSERT_TRUE(polygons.size() == quads || polygons.size() == 2 * quads) << polygons.size();
    for (const auto& polygon : polygons) {
        for (const FeedbackVertex& v : polygon) {
            ASSERT_EQ(v[2], 0.5f);  // height 0 is the middle of the depth range
            ASSERT_NEAR(v[3], 0.1f, 1e-6f);
            ASSERT_NEAR(v[4], 0.1f, 1e-6f);
            ASSERT_NEAR(v[5], 0.5f, 1e-6f);
        }
    }
}

TEST_F(GroundMesh, EvenRowsAndColumnsQuadColumnsOutermost) {
    auto ground = std::make_unique<Ground>();
    buildHeightMap(*ground);
    ground->terrainScale = 1.0f;
    for (float& h : ground->heightMap) h = 0.0f;
    ground->heightMap[2 * kHeightMapSize + 0] = 1.0f;  // row 2 (z = 2), column 0 (x = 0)
    ground->heightMap[1 * kHeightMapSize + 1] = 1.0f;  // odd row and column: never drawn
    const auto polygons = groundFeedback(*ground, 1.0f / 4.0f);
    const size_t perQuad = polygons.size() / (kGroundQuads * kGroundQuads);
    ASSERT_TRUE(perQuad == 1 || perQuad == 2);
    const float cell = 4.0f * kGroundSpacing;  // window pixels per quad side
    int raised = 0;
    for (size_t i = 0; i < polygons.size(); ++i) {
        const size_t quad = i / perQuad;
        // Quad rows (along z) run fastest: quad k is column k / 127, row k % 127.
        const float x0 = cell * static_cast<float>(quad / kGroundQuads);
        const float z0 = cell * static_cast<float>(quad % kGroundQuads);
        for (const FeedbackVertex& v : polygons[i]) {
            ASSERT_TRUE(v[0] == x0 || v[0] == x0 + cell) << quad;
            ASSERT_TRUE(v[1] == z0 || v[1] == z0 + cell) << quad;
            if (v[2] != 0.5f) {
                ++raised;
                EXPECT_EQ(v[0], 0.0f);
                EXPECT_EQ(v[1], cell);
                EXPECT_NEAR(v[3], 0.2f, 1e-6f);  // height 1: green (0.2, 1, 0.2)
                EXPECT_NEAR(v[4], 1.0f, 1e-6f);
                EXPECT_NEAR(v[5], 0.2f, 1e-6f);
            } else {
                EXPECT_NEAR(v[5], 0.5f, 1e-6f);
            }
        }
    }
    EXPECT_GE(raised, 2);  // the two quads that share the corner
}

// The mesh is kept between draws and built again only when terrainScale has
// changed, by however little: a height edited behind its back shows only
// once the scale moves.
TEST_F(GroundMesh, RebuiltOnlyWhenTheScaleChanges) {
    auto ground = std::make_unique<Ground>();
    buildHeightMap(*ground);
    for (float& h : ground->heightMap) h = 0.0f;
    ground->terrainScale = 1.0f;
    auto raisedCorners = [&] {
        int raised = 0;
        for (const auto& polygon : groundFeedback(*ground, 1.0f / 4.0f)) {
            for (const FeedbackVertex& v : polygon) raised += v[2] != 0.5f;
        }
        return raised;
    };
    EXPECT_EQ(raisedCorners(), 0);
    ground->heightMap[2 * kHeightMapSize + 2] = 1.0f;
    EXPECT_EQ(raisedCorners(), 0);  // same scale: the mesh as built before
    ground->terrainScale = std::nextafter(1.0f, 2.0f);
    EXPECT_GE(raisedCorners(), 4);  // the corner shared by four quads
    // A new map drops the old mesh, even at the scale it was built for.
    buildHeightMap(*ground);
    for (float& h : ground->heightMap) h = 0.0f;
    ground->terrainScale = std::nextafter(1.0f, 2.0f);
    EXPECT_EQ(raisedCorners(), 0);
}

// The start-up builds the first frame's mesh on its own thread, right after
// the map: it must be the mesh the frame would build for that scale, and one
// for another scale must not be taken for it.
TEST(GroundMeshAhead, IsTheMeshBuiltInPlaceForTheSameScale) {
    auto ahead = std::make_unique<Ground>();
    HeightMapJob job;
    startHeightMapAndMesh(*ahead, job, kTerrainStep);
    finishHeightMap(job);
    ASSERT_TRUE(ahead->meshBuilt);
    EXPECT_EQ(ahead->terrainScale, 0.0f);
    EXPECT_EQ(ahead->meshScale, kTerrainStep);

    auto inPlace = std::make_unique<Ground>();
    buildHeightMap(*inPlace);
    EXPECT_EQ(std::memcmp(ahead->heightMap, inPlace->heightMap, sizeof inPlace->heightMap), 0);
    inPlace->terrainScale = kTerrainStep;
    buildGroundMesh(*inPlace);
    EXPECT_EQ(std::memcmp(ahead->meshNormals, inPlace->meshNormals, sizeof inPlace->meshNormals), 0);
    EXPECT_EQ(std::memcmp(ahead->meshPositions, inPlace->meshPositions, sizeof inPlace->meshPositions), 0);
    EXPECT_EQ(std::memcmp(ahead->meshColors, inPlace->meshColors, sizeof inPlace->meshColors), 0);
}

TEST_F(GroundMesh, FaceNormalPointsUp) {
    auto ground = std::make_unique<Ground>();
    buildHeightMap(*ground);
    ground->terrainScale = 4.0f;
    // Current normal after the last quad: the one of quad (126, 126).
    VertexBatches batches;
    initVertexBatches(batches);
    drawGround(*ground, batches);
    GLfloat normal[4] = {};
    glGetFloatv(GL_CURRENT_NORMAL, normal);
    EXPECT_GT(normal[1], 0.0f);
    EXPECT_NEAR(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2], 1.0f, 1e-5f);
}

}  // namespace
}  // namespace zorvi
