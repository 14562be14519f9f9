// The look-at camera: arrow keys move it along its line of sight and sideways
// in the ground plane; it never turns.
#pragma once

#include "scene/float3.h"

namespace zorvi {

struct Camera {
    Float3 eye;
    Float3 center;
    Float3 up;
    // Sideways direction, derived at the start of every rendered frame.
    Float3 right;
};

// Behind the ground, 15 units up, looking at the origin.
void cameraInit(Camera& camera);

void cameraUpdate(Camera& camera);

// Moves eye and centre by step units along the line of sight.
void cameraDolly(Camera& camera, float step);

// Moves eye and centre by step times the sideways direction, in x and z only.
void cameraStrafe(Camera& camera, float step);

}  // namespace zorvi
