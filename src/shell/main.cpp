// The entry point of zorvi_wide and zorvi_classic: the same source, built with
// ZORVI_DISPLAY_WIDE=1 or ZORVI_DISPLAY_CLASSIC=1.
#include <cstdio>
#include <cstdlib>

#include "audio/output/sound_output.h"
#include "audio/song/song_player.h"
#include "platform/display_config.h"
#include "platform/threads.h"
#include "platform/warm_memory.h"
#include "platform/window.h"
#include "scene/camera.h"
#include "scene/frame.h"
#include "scene/ground.h"
#include "scene/scene.h"
#include "shell/main_loop.h"
#include "song_image.h"

namespace zorvi {
namespace {

// The program's one scene, player and sound output, for its whole run. The
// player embeds the synthesizer, so none of them fits on a stack.
Scene gScene;
SongPlayer gPlayer;
SoundOutput gOutput;

// About what the GL thread allocates from the heap up to its first frame (the
// driver's buffers, the ground mesh), with some to spare.
constexpr size_t kWarmHeapBytes = size_t(48) << 20;
WarmHeap gWarmHeap;

// Set before gConnected is signalled: whether the window system connected.
bool gWarmingWanted = false;
Event gConnected;

// Connecting may fork a helper, which would make warmed pages copy-on-write
// again: the warming waits for the connection, and then runs while the
// window and its GL context are made.
void warmProgramHeap(void*) {
    lowerThisThreadPriority();
    while (!waitEvent(gConnected, 1000)) {
    }
    if (gWarmingWanted) warmHeap(gWarmHeap);
}

void warmWindowSegments(void*) {
    WarmSegments segments;
    findSharedSegments(segments);
    warmSharedSegments(segments);
}

void centerProgramCursor(void*) { parkCursor(kDisplay.cursorX, kDisplay.cursorY); }
void buildProgramScene(void*) { buildScene(gScene, kDisplay); }

void prepareProgramSong(void*) {
    gPlayer.sampleRate = 44100;
    gPlayer.songLoaded.store(0, std::memory_order_release);
}

bool openProgramSong(void*) { return openSong(gPlayer, kSongImage, kSongImageSize); }

void resetProgramSong(void*) {
    resetSong(gPlayer);
    gPlayer.songLoaded.store(1, std::memory_order_release);
}

// Whether the output runs makes no difference to the program: without sound
// the picture still plays to the song's end.
void startProgramSound(void*) { startSoundOutput(gOutput, songPlayerFill, &gPlayer, foregroundWindow()); }

void playProgramSong(void*) { playSong(gPlayer); }

int queryProgramKey(void*, Key key) { return queryKey(key); }
uint32_t programTickCount(void*) { return tickCount(); }
bool programSongLoaded(void*) { return songIsLoaded(gPlayer); }
bool programSongPlaying(void*) { return playerState(gPlayer) == PlayerState::playing; }
void updateProgramCamera(void*) { cameraUpdate(gScene.camera); }
void dollyProgramCamera(void*, float step) { cameraDolly(gScene.camera, step); }
void strafeProgramCamera(void*, float step) { cameraStrafe(gScene.camera, step); }
void raiseProgramTerrain(void*) { raiseTerrain(gScene.ground); }
void renderProgramFrame(void*) { renderFrame(gScene); }

void releaseProgramScene(void*) { releaseScene(gScene); }
void closeProgramSound(void*) { closeSoundOutput(gOutput); }
void closeProgramSong(void*) { closeSong(gPlayer); }
void releaseProgramContext(void*) { releaseContext(); }

constexpr ShellHooks kProgramHooks{
    nullptr,
    centerProgramCursor,
    buildProgramScene,
    prepareProgramSong,
    openProgramSong,
    resetProgramSong,
    startProgramSound,
    playProgramSong,
    queryProgramKey,
    programTickCount,
    programSongLoaded,
    programSongPlaying,
    updateProgramCamera,
    dollyProgramCamera,
    strafeProgramCamera,
    raiseProgramTerrain,
    renderProgramFrame,
    releaseProgramScene,
    closeProgramSound,
    closeProgramSong,
    releaseProgramContext,
};

}  // namespace
}  // namespace zorvi

int main() {
    using namespace zorvi;
    reserveWarmHeap(gWarmHeap, kWarmHeapBytes);
    // The height map and the glyph outlines need no window: they are made
    // while it opens.
    startSceneContent(gScene);
    Thread warmingThread{};
    const bool warming =
        createEvent(gConnected) && startThread(warmingThread, warmProgramHeap, nullptr, false);
    // The GL driver loads on a helper while the rest of the start-up runs.
    // Started after this thread's own helpers: while a library loads, new
    // threads wait for it (their thread-local storage is set up under the
    // loader's lock).
    startDriverPreload();
    const bool connected = openWindowSystem();
    gWarmingWanted = connected;
    if (warming) signalEvent(gConnected);
    const bool opened = connected && openWindow({kDisplay.width, kDisplay.height});
    if (warming) {
        while (!joinThread(warmingThread, 1000)) {
        }
    }
    if (!warming || !connected) releaseWarmHeap(gWarmHeap);
    if (!opened) {
        finishDriverPreload();
        std::fprintf(stderr, "zorvi: %s\n", platformError());
        abandonSceneContent(gScene);
        return 1;
    }
    // The window's back buffer exists now that the context is current; it is
    // found and warmed while the scene is built, before the first frame fills it.
    Thread segmentWarming{};
    const bool segmentsWarmed = startThread(segmentWarming, warmWindowSegments, nullptr, false);
    const int status = runProgram(kProgramHooks);
    if (segmentsWarmed) {
        while (!joinThread(segmentWarming, 1000)) {
        }
    }
    // The preload's own connection, no longer needed since the window's
    // holds the driver, but not worth closing while the first frame waits.
    finishDriverPreload();
    // Everything else (window, GL objects, font) is left to the end of the process.
    std::exit(status);
}
