// The program's life cycle: start-up, the polling loop with its 1/30 s frame
// pacing and key handling, and the stop. Every service it uses comes through
// ShellHooks, so that tests can drive it with a scripted clock and keys.
#pragma once

#include <cstdint>

#include "platform/window.h"

namespace zorvi {

// Frames are drawn only when strictly more than this has passed.
inline constexpr double kFrameInterval = 0.03333333333333333;

struct ShellHooks {
    void* context;

    // Start-up, after the window and its GL context exist. The cursor is
    // parked at the display's centre (it stays visible).
    void (*centerCursor)(void* context);
    void (*buildScene)(void* context);
    // These four run in this order on a thread of their own while
    // buildScene runs; they must not use the window or GL.
    // Sample rate 44100, songLoaded cleared.
    void (*prepareSong)(void* context);
    bool (*openSong)(void* context);
    // Resets the opened song and sets songLoaded.
    void (*resetSong)(void* context);
    void (*startSound)(void* context);
    void (*playSong)(void* context);

    // The loop.
    int (*queryKey)(void* context, Key key);
    uint32_t (*tickCount)(void* context);
    bool (*songLoaded)(void* context);
    bool (*songPlaying)(void* context);
    void (*cameraUpdate)(void* context);
    void (*cameraDolly)(void* context, float step);
    void (*cameraStrafe)(void* context, float step);
    void (*raiseTerrain)(void* context);
    void (*renderFrame)(void* context);

    // The stop.
    void (*releaseScene)(void* context);
    void (*closeSound)(void* context);
    void (*closeSong)(void* context);
    void (*releaseContext)(void* context);
};

// Parks the cursor; builds the scene while, on a thread of its own, the song
// is prepared, opened and (if it opened) reset and the sound output started;
// then plays the song.
void startUp(const ShellHooks& hooks);

// Polls until Escape, a song that is not loaded or a song no longer playing.
// Never sleeps or yields.
void runMainLoop(const ShellHooks& hooks);

// Scene (its unfinished glyph outlines), sound output, song player, GL context, in that
// order.
void stopProgram(const ShellHooks& hooks);

// The whole life cycle; returns the process's exit code, always 0.
int runProgram(const ShellHooks& hooks);

}  // namespace zorvi
