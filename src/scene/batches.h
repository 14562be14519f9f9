// Where llvmpipe's immediate-mode path cuts a stream of glBegin/glEnd
// vertices into draws, worked out without sending them that way.
//
// Mesa collects immediate-mode vertices in a 512 KiB buffer and draws what it
// holds whenever it fills up, carrying the unfinished primitive's vertices
// into the next one; what is left in the buffer carries over from one
// glBegin to the next, across frames. llvmpipe then cuts each draw into runs
// of 4096 vertices from its start, and a run with any vertex outside the clip
// volume is drawn through its clipping stages, which split a quad along its
// other diagonal. So the picture depends on where the draws start, and a mesh
// sent from arrays keeps its pixels only when it is drawn in the same pieces.
// VertexBatches follows that buffer for everything the scene would have sent
// in immediate mode, so that the arrays can be drawn piece for piece.
#pragma once

#include <cstdint>

namespace zorvi {

inline constexpr int32_t kBatchBufferBytes = 512 * 1024;
// Mesa starts a fresh buffer after a draw that leaves less than this.
inline constexpr int32_t kBatchSpareBytes = 1024;
// Primitives one buffer draws at most before it is drawn at a glEnd.
inline constexpr int32_t kBatchMaxPrimitives = 64;
// The most draws a mesh of kGroundVertexCount vertices can take.
inline constexpr int32_t kMaxBatchDraws = 16;

struct VertexBatches {
    // Bytes of the current buffer taken; 0 before the first vertex.
    int32_t used;
};

struct BatchDraw {
    int32_t first;
    int32_t count;
};

void initVertexBatches(VertexBatches& batches);

// One glBegin(GL_QUADS) ... glEnd of vertexCount vertices of vertexBytes each
// (every vertex with the same attributes, the first set before the first
// vertex), drawn before the next glBegin. Fills `draws` with the pieces as
// ranges of whole quads of the mesh, in order, and returns how many.
int32_t takeQuads(VertexBatches& batches, int32_t vertexCount, int32_t vertexBytes,
                  BatchDraw draws[kMaxBatchDraws]);

// One glBegin/glEnd of a strip or fan primitive, or one draw of it.
struct BatchPrimitive {
    uint32_t mode;  // GL_TRIANGLE_FAN or GL_QUAD_STRIP
    int32_t first;
    int32_t count;
};

inline constexpr int32_t kMaxStripVertices = 8192;
inline constexpr int32_t kMaxBatchCopies = 64;
inline constexpr int32_t kMaxBatchPrimitives = 96;

// Strips and fans as the driver's buffer would hold them: `source` names,
// for each vertex of the buffers in order, the vertex of the primitives it
// repeats (a primitive cut by a full buffer goes on in the next one with a
// few of its vertices again), and `pieces` are the draws over that list.
struct StripBatches {
    int32_t vertexCount;
    int32_t pieceCount;
    BatchPrimitive pieces[kMaxBatchPrimitives];
    int32_t source[kMaxStripVertices + kMaxBatchCopies];
};

// Primitives sent one after another as gluSphere sends them with GLU_FILL,
// smooth normals and no texture coordinates: every vertex a normal and a
// position (24 bytes), the primitives' vertices back to back from 0, and
// only the very first vertex (a fan's apex, whose normal is set before the
// glBegin) sent before any normal, so with a position alone.
void takeStrips(VertexBatches& batches, const BatchPrimitive* primitives, int32_t primitiveCount,
                StripBatches& out);

}  // namespace zorvi
