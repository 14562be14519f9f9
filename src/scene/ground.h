// The ground: a 256 x 256 height map of octave lattice noise, drawn as a
// mesh of quads over its even rows and columns, scaled by terrainScale.
#pragma once

#include <cstdint>

#include "scene/batches.h"
#include "scene/parallel.h"

namespace zorvi {

inline constexpr int32_t kHeightMapSize = 256;
inline constexpr int32_t kGroundQuads = 127;  // quads per side
inline constexpr int32_t kGroundSpacing = 2;  // height-map cells per quad side
inline constexpr int32_t kNoiseOctaves = 15;
inline constexpr int32_t kGroundQuadCount = kGroundQuads * kGroundQuads;
inline constexpr int32_t kGroundVertexCount = kGroundQuadCount * 4;

struct Ground {
    // Row-major: row r runs along z, column c along x; element r * 256 + c.
    float heightMap[kHeightMapSize * kHeightMapSize];
    // Multiplies every height when drawn; starts at 0, only ever grows.
    float terrainScale;
    // The mesh as last built, for meshScale, in drawing order: a normal
    // (the quad's), a position and a colour per corner. drawGround builds it
    // again only when terrainScale no longer equals meshScale, so both passes
    // of a frame share one build and frames that leave the scale alone build
    // nothing.
    bool meshBuilt;
    float meshScale;
    float meshNormals[kGroundVertexCount * 3];
    float meshPositions[kGroundVertexCount * 3];
    float meshColors[kGroundVertexCount * 3];
};

// Amount by which one Page Up frame or one low-sun frame raises the relief.
inline constexpr float kTerrainStep = 0.01f;

// Scaled heights below this are water.
inline constexpr float kWaterLevel = 0.2f;

struct GroundRgb {
    float red, green, blue;
};

// Clears the scale, fills every height-map element and drops the mesh.
void buildHeightMap(Ground& ground);

// buildHeightMap in two steps, so that the map is filled on other threads
// while the caller does other work: the ground must not be read in between.
struct HeightMapJob {
    Ground* ground;
    float frequency[kNoiseOctaves];
    float amplitude[kNoiseOctaves];
    BandRun run;
    // The thread of startHeightMapAndMesh, and the scale it builds the mesh for.
    Thread meshThread;
    bool meshStarted;
    float meshScale;
};
void startHeightMap(Ground& ground, HeightMapJob& job);
// startHeightMap, and then the mesh for `meshScale` (the terrainScale the first
// frame is expected to draw with), all from one thread of its own, which
// starts the map's bands itself: starting a thread is not free, and the caller
// starts one. A frame that draws with another scale rebuilds the mesh, as for
// any change of scale.
void startHeightMapAndMesh(Ground& ground, HeightMapJob& job, float meshScale);
// Returns when the map, and the mesh if one was started, are done.
void finishHeightMap(HeightMapJob& job);

// One step of the relief's growth: terrainScale grows by kTerrainStep. The
// frame takes it while the sun is low, the program on every Page Up frame.
void raiseTerrain(Ground& ground);

// Computes the mesh for the current terrainScale.
void buildGroundMesh(Ground& ground);

// Computes the mesh for a given scale, as buildGroundMesh would with that
// terrainScale; terrainScale itself is left as it is.
void buildGroundMeshAt(Ground& ground, float scale);

// Draws the mesh as GL_QUADS from vertex arrays, with one face normal per
// quad and a colour per corner, building it first when terrainScale has
// changed since the last build, in the pieces one glBegin/glEnd block of it
// would have been drawn in (see VertexBatches). Leaves the last quad's normal
// and colour current, as that block would. Drawn under a translation of
// (-128, 0, -256).
void drawGround(Ground& ground, VertexBatches& batches);

// Bytes of one mesh vertex in immediate mode: normal, colour, position.
inline constexpr int32_t kGroundVertexBytes = 36;

// The colour of one mesh vertex, without touching GL.
GroundRgb groundColorOf(const Ground& ground, int32_t row, int32_t column);

// Sets the current GL colour for one mesh vertex.
void groundColor(const Ground& ground, int32_t row, int32_t column);

// Pseudo-random value in (-1, 1] at a whole-number lattice point.
double latticeNoise(double x, double y);

// Blends a to b along a half cosine; t = 0 gives a, t = 1 gives b.
double cosineInterpolate(double a, double b, double t);

// Lattice noise at the nearest lattice point, blended towards its neighbours.
double smoothNoise(double x, double y);

}  // namespace zorvi
