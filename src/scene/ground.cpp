/*
 * Fills a square map of heights from summed lattice noise and turns it into a coloured quad mesh
 * for OpenGL. The map's rows are computed in bands on other threads, started either by the caller
 * or by one extra thread that goes on to build the mesh, and finishHeightMap has to return before
 * the map is read. Drawing compares the scale the mesh was built for with terrainScale and
 * rebuilds on a difference. A change to heightMap alone triggers no rebuild, so meshBuilt must be
 * cleared with it.
 */
#include "scene/ground.h"

#include <cmath>
#include <cstring>

#include "scene/gl_api.h"

#include "scene/float3.h"

namespace zorvi {

namespace {

// x rounded to the nearest integer, exact halves to the even one (the
// floating-point unit's default mode; neither floor nor truncation).
int32_t nearestEven(double x) { return static_cast<int32_t>(std::nearbyint(x)); }

// Row is the z coordinate and column the x coordinate. Neither is range-checked, so both must lie
// in 0..255.
float heightAt(const Ground& ground, int32_t row, int32_t column, float scale) {
    return ground.heightMap[row * kHeightMapSize + column] * scale;
}

GroundRgb colorAt(const Ground& ground, int32_t row, int32_t column, float scale) {
    const float h = heightAt(ground, row, column, scale);
    // Tested after scaling, so the shoreline moves with the scale: raw heights stay within about
    // 1.01 of zero, and the whole ground is water until the scale nears 0.2. A scaled height of
    // 0.5 gives (0.1, 0.5, 0.1).
    if (h < kWaterLevel) {
        return {0.1f, 0.1f, 0.5f};  // the clear colour: water reads as sky
    }
    return {0.2f * h, h, 0.2f * h};
}

}  // namespace

double latticeNoise(double x, double y) {
    // The hash wraps modulo 2^32, so it is done on unsigned words.
    uint32_t n = static_cast<uint32_t>(nearestEven(y)) * 57u + static_cast<uint32_t>(nearestEven(x));
    n ^= n << 13;
    // The mask keeps 31 bits and the factor below is 2^-30, so the product lies in [0, 2) and the
    // result in (-1, 1]. At (0, 0) n is 0, v is 1376312589 and the value is about -0.2818.
    const uint32_t v = (n * (n * n * 60493u + 19990303u) - 771171059u) & 0x7FFFFFFFu;
    return 1.0 - static_cast<double>(v) * 9.313225746154785e-10;
}

double cosineInterpolate(double a, double b, double t) {
    // Cosine is even, so a negative t weighs b as its positive twin does: 0.25 and -0.25 both give
    // about 0.146. Angle and cosine are rounded to float, and widening them would slightly change
    // the heights.
    const float u = static_cast<float>(t * 3.1415927);
    const float c = static_cast<float>(std::cos(static_cast<double>(u)));
    const double f = (1.0 - static_cast<double>(c)) * 0.5;
    return a * (1.0 - f) + b * f;
}

double smoothNoise(double x, double y) {
    const double ix = nearestEven(x);
    const double iy = nearestEven(y);
    // ix is the nearest integer, so fx runs from -0.5 to 0.5 and the blend goes towards ix + 1 on
    // both sides. x = 2.6 gives ix = 3 and fx = -0.4, which mixes points 3 and 4 with a weight of
    // about 0.345 on 4.
    const double fx = x - ix;
    const double fy = y - iy;
    const double i1 = cosineInterpolate(latticeNoise(ix, iy), latticeNoise(ix + 1.0, iy), fx);
    const double i2 = cosineInterpolate(latticeNoise(ix, iy + 1.0), latticeNoise(ix + 1.0, iy + 1.0), fx);
    return cosineInterpolate(i1, i2, fy);
}

namespace {

constexpr int32_t kHeightMapBands = 16;

// Rows band, band + 16, band + 32, ...: every element depends only on its
// own row and column, so the bands may run in any order, side by side.
void fillHeightRows(void* context, int32_t band) {
    const HeightMapJob& work = *static_cast<const HeightMapJob*>(context);
    constexpr double kStep = 0.1111111111111111;
    for (int32_t r = band; r < kHeightMapSize; r += kHeightMapBands) {
        for (int32_t c = 0; c < kHeightMapSize; ++c) {
            double sum = 0.0;
            for (int32_t k = 0; k < kNoiseOctaves; ++k) {
                // Octave k samples the noise at 2^k times the base frequency with weight 0.01^k,
                // so octave 0 shapes the relief and octave 1 adds at most a hundredth.
                const double f = work.frequency[k];
                sum =
                    smoothNoise(c * kStep * f, r * kStep * f) * static_cast<double>(work.amplitude[k]) + sum;
            }
            work.ground->heightMap[r * kHeightMapSize + c] = static_cast<float>(sum);
        }
    }
}

}  // namespace

namespace {

void prepareHeightMap(Ground& ground, HeightMapJob& job) {
    ground.terrainScale = 0.0f;
    ground.meshBuilt = false;
    job.ground = &ground;
    // With no bands recorded, finishBands does nothing. That is the case when the mesh thread runs
    // the map, since runBands uses a BandRun of its own.
    job.run.count = 0;
    job.meshThread = {};
    job.meshStarted = false;
    for (int32_t k = 0; k < kNoiseOctaves; ++k) {
        job.frequency[k] = std::pow(2.0f, static_cast<float>(k));
        job.amplitude[k] = std::pow(0.01f, static_cast<float>(k));
    }
}

void buildMapAndMesh(void* argument) {
    HeightMapJob& job = *static_cast<HeightMapJob*>(argument);
    lowerThisThreadPriority();
    // Returns after the last band, which the mesh needs because it reads heights from all of them.
    runBands(kHeightMapBands, fillHeightRows, &job);
    buildGroundMeshAt(*job.ground, job.meshScale);
}

}  // namespace

// The threads keep pointers to job, and through it to ground, so both must stay in place until
// finishHeightMap returns.
void startHeightMap(Ground& ground, HeightMapJob& job) {
    prepareHeightMap(ground, job);
    startBands(job.run, kHeightMapBands, fillHeightRows, &job);
}

void startHeightMapAndMesh(Ground& ground, HeightMapJob& job, float meshScale) {
    prepareHeightMap(ground, job);
    // Set before the thread starts, because that thread reads it.
    job.meshScale = meshScale;
    job.meshStarted = startThread(job.meshThread, buildMapAndMesh, &job, false);
    // Without that thread the bands start from here, and the mesh is left
    // to the frame.
    if (!job.meshStarted) startBands(job.run, kHeightMapBands, fillHeightRows, &job);
}

// Leaves meshStarted false and the band count 0, so a second call returns at once.
void finishHeightMap(HeightMapJob& job) {
    if (job.meshStarted) {
        while (!joinThread(job.meshThread, 1000)) {
        }
        job.meshStarted = false;
    }
    finishBands(job.run);
}

void buildHeightMap(Ground& ground) {
    // The job can live on the stack because finishHeightMap waits for its threads. No mesh is
    // built here; the next drawGround does that.
    HeightMapJob job;
    startHeightMap(ground, job);
    finishHeightMap(job);
}

void raiseTerrain(Ground& ground) { ground.terrainScale += kTerrainStep; }

GroundRgb groundColorOf(const Ground& ground, int32_t row, int32_t column) {
    return colorAt(ground, row, column, ground.terrainScale);
}

void groundColor(const Ground& ground, int32_t row, int32_t column) {
    const GroundRgb rgb = groundColorOf(ground, row, column);
    glColor3f(rgb.red, rgb.green, rgb.blue);
}

void buildGroundMesh(Ground& ground) { buildGroundMeshAt(ground, ground.terrainScale); }

void buildGroundMeshAt(Ground& ground, float scale) {
    float* normal = ground.meshNormals;
    float* position = ground.meshPositions;
    float* color = ground.meshColors;
    for (int32_t q = 0; q < kGroundQuads; ++q) {
        const int32_t x0 = kGroundSpacing * q;
        const int32_t x1 = x0 + kGroundSpacing;
        for (int32_t p = 0; p < kGroundQuads; ++p) {
            const int32_t z0 = kGroundSpacing * p;
            const int32_t z1 = z0 + kGroundSpacing;
            // The corners go round the quad's edge, as GL_QUADS requires. The last quad spans 252
            // to 254, inside the map. Corners shared by neighbours are stored again for each quad,
            // which carries its own normal: 16129 quads make 64516 vertices.
            const int32_t cornerZ[4] = {z0, z1, z1, z0};
            const int32_t cornerX[4] = {x0, x0, x1, x1};
            Float3 corner[4];
            for (int32_t i = 0; i < 4; ++i) {
                corner[i] = {static_cast<float>(cornerX[i]), heightAt(ground, cornerZ[i], cornerX[i], scale),
                             static_cast<float>(cornerZ[i])};
            }
            // Three corners fix the normal; the fourth may lie off their plane.
            const Float3 n = faceNormal(corner[0], corner[1], corner[2]);
            for (int32_t i = 0; i < 4; ++i) {
                *normal++ = n.x;
                *normal++ = n.y;
                *normal++ = n.z;
                const GroundRgb rgb = colorAt(ground, cornerZ[i], cornerX[i], scale);
                *position++ = corner[i].x;
                *position++ = corner[i].y;
                *position++ = corner[i].z;
                *color++ = rgb.red;
                *color++ = rgb.green;
                *color++ = rgb.blue;
            }
        }
    }
    ground.meshScale = scale;
    ground.meshBuilt = true;
}

void drawGround(Ground& ground, VertexBatches& batches) {
    // Compared as bits: the mesh is rebuilt for any change, however small.
    if (!ground.meshBuilt || std::memcmp(&ground.meshScale, &ground.terrainScale, sizeof(float)) != 0) {
        buildGroundMesh(ground);
    }
    BatchDraw draws[kMaxBatchDraws];
    const int32_t drawCount = takeQuads(batches, kGroundVertexCount, kGroundVertexBytes, draws);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, ground.meshPositions);
    glNormalPointer(GL_FLOAT, 0, ground.meshNormals);
    glColorPointer(3, GL_FLOAT, 0, ground.meshColors);
    for (int32_t i = 0; i < drawCount; ++i) glDrawArrays(GL_QUADS, draws[i].first, draws[i].count);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    // GL leaves the current normal and colour undefined after drawing from enabled arrays, so they
    // are set by hand. The offset is that of the last vertex's first float, 64515 * 3 = 193545.
    constexpr int32_t kLast = (kGroundVertexCount - 1) * 3;
    glNormal3fv(ground.meshNormals + kLast);
    glColor3fv(ground.meshColors + kLast);
}

}  // namespace zorvi
