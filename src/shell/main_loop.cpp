#include "shell/main_loop.h"

namespace zorvi {

void startUp(const ShellHooks& hooks) {
    void* context = hooks.context;
    hooks.centerCursor(context);
    hooks.buildScene(context);
    hooks.prepareSong(context);
    if (hooks.openSong(context)) hooks.resetSong(context);
    // Started even without a song: it then plays silence until the stop.
    hooks.startSound(context);
    hooks.playSong(context);
}

void runMainLoop(const ShellHooks& hooks) {
    void* context = hooks.context;
    // Seconds since system start as a float32: its resolution coarsens with
    // the machine's uptime.
    float lastFrameTime = 0.0f;
    for (;;) {
        if (hooks.queryKey(context, Key::escape)) break;
        if (!hooks.songLoaded(context)) break;
        if (!hooks.songPlaying(context)) break;
        const double t = static_cast<double>(hooks.tickCount(context)) * 0.001;
        if (!(t - lastFrameTime > kFrameInterval)) continue;
        lastFrameTime = static_cast<float>(t);
        hooks.cameraUpdate(context);
        if (hooks.queryKey(context, Key::up)) hooks.cameraDolly(context, 1.0f);
        if (hooks.queryKey(context, Key::down)) hooks.cameraDolly(context, -1.0f);
        if (hooks.queryKey(context, Key::left)) hooks.cameraStrafe(context, -1.0f);
        if (hooks.queryKey(context, Key::right)) hooks.cameraStrafe(context, 1.0f);
        if (hooks.queryKey(context, Key::pageUp)) hooks.raiseTerrain(context);
        hooks.renderFrame(context);
    }
}

void stopProgram(const ShellHooks& hooks) {
    void* context = hooks.context;
    hooks.releaseScene(context);
    // Ends the mixing thread before the player is touched.
    hooks.closeSound(context);
    hooks.closeSong(context);
    hooks.releaseContext(context);
}

int runProgram(const ShellHooks& hooks) {
    startUp(hooks);
    runMainLoop(hooks);
    stopProgram(hooks);
    return 0;
}

}  // namespace zorvi
