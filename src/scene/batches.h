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
int32_t takeQuads(VertexBatches& batches, int32_t vertexCount, int32_t vertexBytes, BatchDraw draws[kMaxBatchDraws]);

// What gluSphere with GLU_FILL, smooth normals and no texture coordinates
// sends: a fan round each pole (its apex first, with a normal set before the
// glBegin), then stacks - 2 quad strips, each vertex with a normal.
void takeSphere(VertexBatches& batches, int32_t slices, int32_t stacks);

}  // namespace zorvi
