#include "scene/scene.h"

#include "scene/frame.h"

namespace zorvi {

void startSceneContent(Scene& scene) {
    startHeightMapAndMesh(scene.ground, scene.heightMap, firstFrameTerrainScale());
    startFont(scene.font);
    scene.contentStarted = true;
}

void abandonSceneContent(Scene& scene) {
    if (!scene.contentStarted) return;
    finishHeightMap(scene.heightMap);
    releaseFont(scene.font);
    scene.contentStarted = false;
}

void buildScene(Scene& scene, const DisplayConfig& display) {
    // The height map and the glyph outlines need no GL: they are computed on
    // other threads while this one sets up GL and builds the shader program.
    if (!scene.contentStarted) startSceneContent(scene);
    initSceneState(scene, display);
    cameraInit(scene.camera);
    loadShaderExtensions(scene.shadow);
    buildShadowProgram(scene.shadow);
    finishHeightMap(scene.heightMap);
    // The font's names first, as always; the font itself is finished by the
    // first frame (see drawFrame).
    reserveFontLists(scene.font);
    scene.creditsReady = false;
    scene.contentStarted = false;
    buildTrees(scene.trees);
    buildSunSphere(scene.sun);
}

void releaseScene(Scene& scene) {
    // Outlines of glyph lists that no frame got to yet.
    releaseFont(scene.font);
}

}  // namespace zorvi
