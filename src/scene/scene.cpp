#include "scene/scene.h"

#include "scene/frame.h"

namespace zorvi {

void buildScene(Scene& scene, const DisplayConfig& display) {
    // The height map and the glyph outlines need no GL: they are computed on
    // other threads while this one sets up GL and builds the shader program.
    HeightMapJob heightMap;
    startHeightMap(scene.ground, heightMap);
    startFont(scene.font);
    initSceneState(scene, display);
    cameraInit(scene.camera);
    loadShaderExtensions(scene.shadow);
    buildShadowProgram(scene.shadow);
    finishHeightMap(heightMap);
    finishFont(scene.font);
    buildTrees(scene.trees);
    createSunQuadric(scene);
}

void releaseScene(Scene& scene) { deleteSunQuadric(scene); }

}  // namespace zorvi
