// The window-system services the program and its tools use: one borderless
// window with a double-buffered GL context, polled keys, a millisecond clock,
// the cursor and GL entry points. Everything platform-specific stays behind
// these functions so that the GL code above them is portable. The SDL2 back
// end is window_sdl.cpp, the Win32 one window_win32.cpp.
#pragma once

#include <cstdint>

namespace zorvi {

enum class Key : int { escape, up, down, left, right, pageUp };

struct WindowRequest {
    int width;
    int height;
};

// Starts loading the GL driver on a helper thread, for an openWindow that
// follows: the driver's libraries are large, and the helper loads them beside
// the connection to the window system instead of the window's creation
// waiting for them. A head start only: openWindow works the same without it,
// and where there is nothing to load ahead (Windows, no X display) it does
// nothing. Call it first, before openWindowSystem; finishDriverPreload once
// the window is open.
void startDriverPreload();

// Waits for that helper and lets go of what it kept open (the window holds
// the driver by then). Harmless without a preload, and more than once.
void finishDriverPreload();

// Connects to the window system without opening a window yet, for a caller
// that has work to start between the two; openWindow connects by itself when
// this has not been called. Returns false, with the reason in platformError(),
// as openWindow does. The SDL back end may start a helper process here (the
// D-Bus session bus's launcher).
bool openWindowSystem();

// Creates the borderless window at (0, 0) with exactly the requested size and
// makes a GL context (32-bit colour, 32-bit depth or 24-bit where 32 is not
// offered, double-buffered, compatibility profile) current on this thread.
// Returns false, with a one-line reason in platformError(), when no window can
// be opened (for example without a display).
bool openWindow(const WindowRequest& request);

// The reason the last openWindow failed.
const char* platformError();

// Non-zero when the key is down or was pressed since the previous query of the
// same key. A close request from the window system counts as Escape. Keeps the
// window system's event queue drained, so the program itself handles none.
int queryKey(Key key);

// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t tickCount();

// Moves the mouse cursor to a screen position; the cursor stays visible.
void parkCursor(int x, int y);

// The GL function of that name, as the driver reports it (not checked).
void* glEntryPoint(const char* name);

void swapWindowBuffers();

// Makes no GL context current on this thread.
void releaseContext();

// The window the system reports as the foreground one at this moment (our
// window, normally), as the opaque handle the sound output binds to.
void* foregroundWindow();

// Destroys the context and the window. The program never calls it (the end of
// the process takes them); tests and tools that reopen windows do.
void closeWindow();

#if defined(_WIN32)
// The window's device context (an HDC), for the font back end: WGL draws the
// glyph outlines through it.
void* windowDeviceContext();
#endif

}  // namespace zorvi
