#include "scene/scene.h"

#include "scene/frame.h"

namespace zorvi {

void buildScene(Scene& scene, const DisplayConfig& display) {
    initSceneState(scene, display);
    cameraInit(scene.camera);
    loadShaderExtensions(scene.shadow);
    buildShadowProgram(scene.shadow);
    buildHeightMap(scene.ground);
    buildFont(scene.font);
    buildTrees(scene.trees);
    createSunQuadric(scene);
}

void releaseScene(Scene& scene) { deleteSunQuadric(scene); }

}  // namespace zorvi
