/*
 * Moves a look-at camera by adding one offset to both eye and center, so the view direction stays
 * fixed. cameraStrafe uses the right vector that cameraUpdate derives; before the first update it
 * is zero and strafing moves nothing.
 */
#include "scene/camera.h"

namespace zorvi {

void cameraInit(Camera& camera) {
    camera.eye = {0.0f, 15.0f, -256.0f};
    camera.center = {0.0f, 0.0f, 0.0f};
    camera.up = {0.0f, 1.0f, 0.0f};
    camera.right = {0.0f, 0.0f, 0.0f};
}

// From the starting pose, (0, -15, 256) crossed with +y gives (-256, 0, 0), so right is (-1, 0,
// 0).
void cameraUpdate(Camera& camera) { camera.right = normalize(cross(camera.center - camera.eye, camera.up)); }

void cameraDolly(Camera& camera, float step) {
    const Float3 d = normalize(camera.center - camera.eye);
    camera.eye = {camera.eye.x + step * d.x, camera.eye.y + step * d.y, camera.eye.z + step * d.z};
    camera.center = {camera.center.x + step * d.x, camera.center.y + step * d.y,
                     camera.center.z + step * d.z};
}

// The height stays, whatever the sideways direction's y: moves keep to the
// ground plane.
void cameraStrafe(Camera& camera, float step) {
    camera.eye.x += step * camera.right.x;
    camera.center.x += step * camera.right.x;
    camera.eye.z += step * camera.right.z;
    camera.center.z += step * camera.right.z;
}

}  // namespace zorvi
