/*
 * Computes a sphere's vertices on the CPU and draws them from client arrays. The build stores
 * normals and positions as two pole fans followed by quad strips, with a table giving the mode and
 * vertex range of each primitive. Drawing has takeStrips cut those primitives into pieces, copies
 * the vertices it names into separate draw arrays and issues one glDrawArrays per piece.
 * buildSunSphere must therefore run before drawSunSphere.
 */
#include "scene/sun.h"

#include <cmath>

#include "scene/gl_api.h"

namespace zorvi {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Appends vertices at count without a bounds check. The build writes 2 * (kS + 2) + (kT - 2) * 2 *
// (kS + 1) of them, which the arrays in SunSphere must hold.
struct SphereWriter {
    SunSphere& sun;
    int32_t count;
    void vertex(float nx, float ny, float nz, float x, float y, float z) {
        float* n = sun.normals + 3 * count;
        float* p = sun.positions + 3 * count;
        n[0] = nx;
        n[1] = ny;
        n[2] = nz;
        p[0] = x;
        p[1] = y;
        p[2] = z;
        ++count;
    }
};

float sinOf(float angle) { return static_cast<float>(std::sin(static_cast<double>(angle))); }
float cosOf(float angle) { return static_cast<float>(std::cos(static_cast<double>(angle))); }

}  // namespace

void buildSunSphere(SunSphere& sun) {
    constexpr int32_t kS = kSunSlices;
    constexpr int32_t kT = kSunStacks;
    // Around the axis (a) and along it (b); 1 for positions, 2 for normals.
    float sin1a[kS + 1], cos1a[kS + 1], sin2a[kS + 1], cos2a[kS + 1];
    float sin1b[kT + 1], cos1b[kT + 1], sin2b[kT + 1], cos2b[kT + 1];
    for (int32_t i = 0; i < kS; ++i) {
        const float angle = static_cast<float>(2 * kPi * i / kS);
        sin1a[i] = sinOf(angle);
        cos1a[i] = cosOf(angle);
        sin2a[i] = sin1a[i];
        cos2a[i] = cos1a[i];
    }
    for (int32_t j = 0; j <= kT; ++j) {
        const float angle = static_cast<float>(kPi * j / kT);
        sin2b[j] = sinOf(angle);
        cos2b[j] = cosOf(angle);
        // Multiplied in double and rounded once; scaling the float in sin2b would round twice and
        // could differ in the last bit.
        sin1b[j] = static_cast<float>(kSunRadius * std::sin(static_cast<double>(angle)));
        cos1b[j] = static_cast<float>(kSunRadius * std::cos(static_cast<double>(angle)));
    }
    // The poles come to a point.
    sin1b[0] = 0.0f;
    sin1b[kT] = 0.0f;
    // The seam entry is copied, not computed, because the sine of a rounded full turn is not
    // exactly 0. The last slice then meets the first without a gap.
    sin1a[kS] = sin1a[0];
    cos1a[kS] = cos1a[0];
    sin2a[kS] = sin2a[0];
    cos2a[kS] = cos2a[0];

    SphereWriter out{sun, 0};
    const float radius = static_cast<float>(kSunRadius);
    int32_t primitive = 0;
    // A primitive's count is known only at its end, so begin stores the first vertex and end fills
    // in the rest. The first fan has first 0 and count kS + 2, and the second starts at kS + 2.
    const auto begin = [&](uint32_t mode) { sun.primitives[primitive] = {mode, out.count, 0}; };
    const auto end = [&] {
        sun.primitives[primitive].count = out.count - sun.primitives[primitive].first;
        ++primitive;
    };

    // The +z pole's fan, rim in descending slices; the apex takes the normal
    // set before it.
    begin(GL_TRIANGLE_FAN);
    {
        const float ring = sin1b[1], z = cos1b[1], nRing = sin2b[1], nz = cos2b[1];
        out.vertex(sin2a[0] * sin2b[0], cos2a[0] * sin2b[0], cos2b[0], 0.0f, 0.0f, radius);
        // Slice angles run from +y towards +x, which is clockwise seen from +z. Descending here
        // and ascending in the other fan makes both counter-clockwise from outside.
        for (int32_t i = kS; i >= 0; --i) {
            out.vertex(sin2a[i] * nRing, cos2a[i] * nRing, nz, ring * sin1a[i], ring * cos1a[i], z);
        }
    }
    end();
    // The -z pole's fan, rim in ascending slices. Its apex normal indexes the
    // slice table by the stack count, as GLU's does.
    begin(GL_TRIANGLE_FAN);
    {
        const float ring = sin1b[kT - 1], z = cos1b[kT - 1], nRing = sin2b[kT - 1], nz = cos2b[kT - 1];
        // Keeps the stack count a valid index into the slice tables, which have kS + 1 entries.
        static_assert(kT <= kS);
        out.vertex(sin2a[kT] * sin2b[kT], cos2a[kT] * sin2b[kT], cos2b[kT], 0.0f, 0.0f, -radius);
        for (int32_t i = 0; i <= kS; ++i) {
            out.vertex(sin2a[i] * nRing, cos2a[i] * nRing, nz, ring * sin1a[i], ring * cos1a[i], z);
        }
    }
    end();
    for (int32_t j = 1; j < kT - 1; ++j) {
        // Low and High refer to the stack index, which grows from +z to -z, so zHigh is the
        // smaller z.
        const float zLow = cos1b[j], zHigh = cos1b[j + 1];
        const float ringLow = sin1b[j], ringHigh = sin1b[j + 1];
        const float nHigh = sin2b[j + 1], nzHigh = cos2b[j + 1];
        const float nLow = sin2b[j], nzLow = cos2b[j];
        begin(GL_QUAD_STRIP);
        for (int32_t i = 0; i <= kS; ++i) {
            out.vertex(sin2a[i] * nHigh, cos2a[i] * nHigh, nzHigh, ringHigh * sin1a[i], ringHigh * cos1a[i],
                       zHigh);
            out.vertex(sin2a[i] * nLow, cos2a[i] * nLow, nzLow, ringLow * sin1a[i], ringLow * cos1a[i], zLow);
        }
        end();
    }
}

void drawSunSphere(SunSphere& sun, VertexBatches& batches) {
    StripBatches& pieces = sun.pieces;
    takeStrips(batches, sun.primitives, kSunPrimitiveCount, pieces);
    for (int32_t v = 0; v < pieces.vertexCount; ++v) {
        // source[v] names the built vertex that goes into draw slot v, and the pieces' ranges
        // count draw slots, not built vertices.
        const float* n = sun.normals + 3 * pieces.source[v];
        const float* p = sun.positions + 3 * pieces.source[v];
        for (int32_t k = 0; k < 3; ++k) {
            sun.drawNormals[3 * v + k] = n[k];
            sun.drawPositions[3 * v + k] = p[k];
        }
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, sun.drawPositions);
    glNormalPointer(GL_FLOAT, 0, sun.drawNormals);
    for (int32_t i = 0; i < pieces.pieceCount; ++i) {
        const BatchPrimitive& piece = pieces.pieces[i];
        glDrawArrays(piece.mode, piece.first, piece.count);
    }
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    // The current normal is undefined after drawing with the normal array enabled, so it is set to
    // that of the last vertex in build order.
    glNormal3fv(sun.normals + 3 * (kSunVertexCount - 1));
}

}  // namespace zorvi
