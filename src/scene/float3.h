/*
 * Small by-value vector helpers; faceNormal chains the others to get a triangle's unit normal.
 */
#pragma once

#include <cmath>

namespace zorvi {

struct Float3 {
    float x;
    float y;
    float z;
};

inline Float3 operator-(Float3 a, Float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

inline Float3 cross(Float3 a, Float3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// No guard against a zero vector: no caller passes one.
inline Float3 normalize(Float3 v) {
    float sum = v.x * v.x + v.y * v.y + v.z * v.z;
    float length = std::sqrt(sum);
    float scale = 1.0f / length;
    return {v.x * scale, v.y * scale, v.z * scale};
}

// Point order sets the sign: (0,0,0), (1,0,0), (0,1,0) gives +z. The points must not be collinear.
inline Float3 faceNormal(Float3 p0, Float3 p1, Float3 p2) { return normalize(cross(p0 - p1, p1 - p2)); }

}  // namespace zorvi
