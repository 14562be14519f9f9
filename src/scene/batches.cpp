#include "scene/batches.h"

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

int32_t takeQuads(VertexBatches& batches, int32_t vertexCount, int32_t vertexBytes, BatchDraw draws[kMaxBatchDraws]) {
    int32_t drawCount = 0;
    int32_t start = 0;   // mesh vertex at the start of the current buffer
    int32_t carry = 0;   // of them, already sent to the previous one
    int32_t next = 0;    // next mesh vertex not sent yet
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

void takeSphere(VertexBatches& batches, int32_t slices, int32_t stacks) {
    constexpr int32_t kPositionBytes = 12;
    constexpr int32_t kVertexBytes = 24;
    // The first apex goes in with a position only; the normal that follows
    // it widens the vertex, and the apex alone is drawn out (as nothing)
    // before it is copied over in the wider form.
    drawn(batches, kPositionBytes);
    int32_t room = roomFor(batches, kVertexBytes);
    int32_t held = 1;
    int32_t primitiveStart = 0;
    int32_t primitives = 1;
    const int32_t fanVertices = slices + 2;
    const int32_t stripVertices = 2 * (slices + 1);
    const int32_t total = 2 + (stacks - 2);
    for (int32_t p = 0; p < total; ++p) {
        const Strip kind = p < 2 ? Strip::fan : Strip::quads;
        int32_t vertices = kind == Strip::fan ? fanVertices : stripVertices;
        if (p == 0) {
            --vertices;  // the apex is in already
        } else {
            ++primitives;
            primitiveStart = held;
        }
        for (int32_t v = 0; v < vertices; ++v) {
            if (++held >= room) {
                const int32_t copy = carried(kind, held - primitiveStart);
                drawn(batches, held * kVertexBytes);
                room = roomFor(batches, kVertexBytes);
                held = copy;
                primitiveStart = 0;
                primitives = 1;
            }
        }
        if (primitives == kBatchMaxPrimitives) {
            drawn(batches, held * kVertexBytes);
            room = roomFor(batches, kVertexBytes);
            held = 0;
            primitives = 0;
        }
    }
    if (held > 0) drawn(batches, held * kVertexBytes);
}

}  // namespace zorvi
