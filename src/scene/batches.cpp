#include "scene/batches.h"

#include "scene/gl_api.h"

namespace zorvi {

namespace {

// Vertices one buffer takes before it is drawn: one is held back, for the
// line loop that needs a vertex more.
int32_t roomFor(const VertexBatches& batches, int32_t vertexBytes) {
    const int32_t n = (kBatchBufferBytes - batches.used) / vertexBytes;
    return n == 0 ? 0 : n - 1;
}

void drawn(VertexBatches& batches, int32_t bytes) {
    batches.used += bytes;
    if (kBatchBufferBytes <= batches.used + kBatchSpareBytes) batches.used = 0;
}

enum class Strip { fan, quads };

// Vertices of an unfinished primitive of `count` carried into the next buffer.
int32_t carried(Strip kind, int32_t count) {
    if (kind == Strip::fan) return count < 2 ? count : 2;
    return count <= 1 ? count : 2 + count % 2;
}

}  // namespace

void initVertexBatches(VertexBatches& batches) { batches.used = 0; }

int32_t takeQuads(VertexBatches& batches, int32_t vertexCount, int32_t vertexBytes,
                  BatchDraw draws[kMaxBatchDraws]) {
    int32_t drawCount = 0;
    int32_t start = 0;  // mesh vertex at the start of the current buffer
    int32_t carry = 0;  // of them, already sent to the previous one
    int32_t next = 0;   // next mesh vertex not sent yet
    const auto add = [&](int32_t vertices) {
        const int32_t whole = vertices / 4 * 4;
        if (whole > 0 && drawCount < kMaxBatchDraws) draws[drawCount++] = {start, whole};
    };
    for (;;) {
        const int32_t room = roomFor(batches, vertexBytes);
        if (carry + (vertexCount - next) >= room) {
            add(room);
            drawn(batches, room * vertexBytes);
            carry = room % 4;
            next = start + room;
            start = next - carry;
            continue;
        }
        const int32_t held = vertexCount - start;
        add(held);
        if (held > 0) drawn(batches, held * vertexBytes);
        return drawCount;
    }
}

void takeStrips(VertexBatches& batches, const BatchPrimitive* primitives, int32_t primitiveCount,
                StripBatches& out) {
    constexpr int32_t kPositionBytes = 12;
    constexpr int32_t kVertexBytes = 24;
    out.vertexCount = 0;
    out.pieceCount = 0;
    // The primitives in the current buffer: their modes and first vertices
    // (relative to regionStart in out.source).
    uint32_t modes[kBatchMaxPrimitives];
    int32_t starts[kBatchMaxPrimitives];
    int32_t open = 0;
    int32_t regionStart = 0;
    const auto held = [&] { return out.vertexCount - regionStart; };
    const auto push = [&](int32_t vertex) {
        if (out.vertexCount < kMaxStripVertices + kMaxBatchCopies) out.source[out.vertexCount++] = vertex;
    };
    // The buffer is drawn: one draw per primitive in it.
    const auto flush = [&] {
        for (int32_t p = 0; p < open; ++p) {
            const int32_t end = p + 1 < open ? starts[p + 1] : held();
            const int32_t count = end - starts[p];
            const int32_t least = modes[p] == GL_TRIANGLE_FAN ? 3 : 4;
            if (count >= least && out.pieceCount < kMaxBatchPrimitives) {
                out.pieces[out.pieceCount++] = {modes[p], regionStart + starts[p], count};
            }
        }
        drawn(batches, held() * kVertexBytes);
    };
    int32_t room = 0;
    for (int32_t p = 0; p < primitiveCount; ++p) {
        const BatchPrimitive& primitive = primitives[p];
        const Strip kind = primitive.mode == GL_TRIANGLE_FAN ? Strip::fan : Strip::quads;
        int32_t v = 0;
        if (p == 0) {
            // The apex alone, position only, is drawn out (as nothing) when
            // the normal widens the vertex, and copied over in the new form.
            drawn(batches, kPositionBytes);
            room = roomFor(batches, kVertexBytes);
            regionStart = out.vertexCount;
            push(primitive.first);
            v = 1;
        }
        modes[open] = primitive.mode;
        starts[open] = p == 0 ? 0 : held();
        ++open;
        for (; v < primitive.count; ++v) {
            push(primitive.first + v);
            if (held() >= room) {
                const int32_t count = held() - starts[open - 1];
                const int32_t copy = carried(kind, count);
                const int32_t lastStart = regionStart + starts[open - 1];
                const int32_t lastEnd = out.vertexCount;
                flush();
                room = roomFor(batches, kVertexBytes);
                regionStart = out.vertexCount;
                if (kind == Strip::fan && copy == 2) {
                    push(out.source[lastStart]);
                    push(out.source[lastEnd - 1]);
                } else {
                    for (int32_t c = copy; c > 0; --c) push(out.source[lastEnd - c]);
                }
                modes[0] = primitive.mode;
                starts[0] = 0;
                open = 1;
            }
        }
        // A glEnd that fills the buffer's list of primitives draws it.
        if (open == kBatchMaxPrimitives) {
            flush();
            room = roomFor(batches, kVertexBytes);
            regionStart = out.vertexCount;
            open = 0;
        }
    }
    if (open > 0) flush();
}

}  // namespace zorvi
