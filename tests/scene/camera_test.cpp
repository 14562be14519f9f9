/*
 * Checks the vector helpers and the free functions that move a camera, comparing positions with
 * values worked out by hand. The camera tests call cameraInit first, then cameraUpdate, which
 * fills in the sideways direction, and only then strafe or dolly. Eye and centre are checked as a
 * pair, since a move must shift both alike to keep the view direction.
 */
#include "scene/camera.h"

#include <gtest/gtest.h>

#include <cmath>

#include "scene/float3.h"

namespace zorvi {
namespace {

// A tolerance of 0 demands exact equality, apart from the sign of zero.
void expectNear(Float3 actual, Float3 expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(Float3, CrossNormalizeAndFaceNormal) {
    expectNear(cross({1, 0, 0}, {0, 1, 0}), {0, 0, 1}, 0.0f);
    expectNear(cross({2, 3, 4}, {5, 6, 7}), {-3, 6, -3}, 0.0f);
    expectNear(normalize({3, 0, 4}), {0.6f, 0.0f, 0.8f}, 1e-7f);
    // normalize(cross(p0 - p1, p1 - p2)): the winding decides the side.
    expectNear(faceNormal({0, 0, 0}, {0, 0, 2}, {2, 0, 2}), {0, 1, 0}, 0.0f);
    // p0 - p1 = (-2, 0, 0) and p1 - p2 = (0, 0, -2), whose cross product (0, -4, 0) normalizes to
    // -y.
    expectNear(faceNormal({0, 0, 0}, {2, 0, 0}, {2, 0, 2}), {0, -1, 0}, 0.0f);
}

Camera startedCamera() {
    Camera camera;
    cameraInit(camera);
    cameraUpdate(camera);
    return camera;
}

TEST(Camera, StartsBehindTheGroundLookingAtTheOrigin) {
    Camera camera;
    cameraInit(camera);
    expectNear(camera.eye, {0, 15, -256}, 0.0f);
    expectNear(camera.center, {0, 0, 0}, 0.0f);
    expectNear(camera.up, {0, 1, 0}, 0.0f);
    expectNear(camera.right, {0, 0, 0}, 0.0f);
    cameraUpdate(camera);
    // Line of sight (0, -15, 256) cross up (0, 1, 0) is (-256, 0, 0), hence -x after normalizing.
    expectNear(camera.right, {-1, 0, 0}, 0.0f);
}

TEST(Camera, StrafeMovesSidewaysAndBack) {
    Camera camera = startedCamera();
    cameraStrafe(camera, 1.0f);  // Right arrow
    expectNear(camera.eye, {-1, 15, -256}, 0.0f);
    expectNear(camera.center, {-1, 0, 0}, 0.0f);
    cameraUpdate(camera);
    cameraStrafe(camera, -1.0f);  // Left arrow
    expectNear(camera.eye, {0, 15, -256}, 0.0f);
    expectNear(camera.center, {0, 0, 0}, 0.0f);
}

TEST(Camera, StrafeKeepsTheHeightWhateverTheSidewaysDirection) {
    Camera camera = startedCamera();
    // A tilted unit vector set by hand: its 0.8 in y must reach neither eye nor centre.
    camera.right = {0.6f, 0.8f, 0.0f};
    cameraStrafe(camera, 1.0f);
    EXPECT_EQ(camera.eye.y, 15.0f);
    EXPECT_EQ(camera.center.y, 0.0f);
}

TEST(Camera, DollyMovesOneUnitAlongTheLineOfSight) {
    Camera camera = startedCamera();
    cameraDolly(camera, 1.0f);  // Up arrow
    // 15² + 256² = 65761, the squared distance from eye to centre.
    const float length = std::sqrt(65761.0f);
    const Float3 step{0.0f, -15.0f / length, 256.0f / length};
    EXPECT_NEAR(step.y, -0.05849f, 1e-5f);
    EXPECT_NEAR(step.z, 0.99829f, 1e-5f);
    expectNear(camera.eye, {0.0f, 15.0f + step.y, -256.0f + step.z});
    expectNear(camera.center, step);
    cameraDolly(camera, -1.0f);  // Down arrow in the same frame
    expectNear(camera.eye, {0, 15, -256}, 1e-4f);
    expectNear(camera.center, {0, 0, 0}, 1e-4f);
    cameraUpdate(camera);
    expectNear(camera.right, {-1, 0, 0});
}

TEST(Camera, NothingStopsTheEyeGoingThroughTheGround) {
    Camera camera = startedCamera();
    // Each step lowers the eye by about 0.0585, so 300 steps take it from 15 to about -2.5.
    for (int frame = 0; frame < 300; ++frame) cameraDolly(camera, 1.0f);
    EXPECT_LT(camera.eye.y, 0.0f);
    // The centre sinks along with the eye, so their offset stays as at the start, within
    // accumulated rounding.
    EXPECT_NEAR(camera.center.y - camera.eye.y, -15.0f, 1e-3f);
    EXPECT_NEAR(camera.center.z - camera.eye.z, 256.0f, 1e-3f);
}

}  // namespace
}  // namespace zorvi
