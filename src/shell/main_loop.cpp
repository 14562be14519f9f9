#include "shell/main_loop.h"

#include "platform/threads.h"

namespace zorvi {
namespace {

void startSongAndSound(void* argument) {
    const ShellHooks& hooks = *static_cast<const ShellHooks*>(argument);
    void* context = hooks.context;
    hooks.prepareSong(context);
    if (hooks.openSong(context)) hooks.resetSong(context);
    // Started even without a song: it then plays silence until the stop.
    hooks.startSound(context);
}

}  // namespace

void startUp(const ShellHooks& hooks) {
    void* context = hooks.context;
    hooks.centerCursor(context);
    // The song and the sound output need nothing of the scene, and finding
    // a sound device can take a tenth of a second (SDL waits on its ALSA
    // probe when there is no card): they start on a thread of their own
    // while this one builds the scene. Nothing else runs on the main
    // thread's side until the join. Without the thread they start after the
    // scene, in the same order.
    Thread sound{};
    const bool threaded = startThread(sound, startSongAndSound, const_cast<ShellHooks*>(&hooks), false);
    hooks.buildScene(context);
    if (threaded) {
        while (!joinThread(sound, 1000)) {
        }
    } else {
        startSongAndSound(const_cast<ShellHooks*>(&hooks));
    }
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
