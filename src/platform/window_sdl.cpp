// SDL2 back end of the window services (every system but Windows).
#include "platform/window.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/threads.h"

// On X11 systems the GL driver can be loaded ahead, through GLX on a
// connection of the helper's own.
#if defined(__linux__) && __has_include(<X11/Xlib.h>) && __has_include(<GL/glx.h>)
#include <GL/glx.h>
#include <X11/Xlib.h>
#define ZORVI_PRELOAD_GLX 1
#endif

namespace zorvi {
namespace {

// The one window of the process, like the device context the Windows back end
// keeps; the program never has a second.
struct SdlWindowState {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    bool pressed[6] = {};
    bool closeRequested = false;
    // SDL's video subsystem is up (openWindowSystem).
    bool systemOpen = false;
    char error[256] = {};
};

SdlWindowState gWindow;

#if ZORVI_PRELOAD_GLX

// The driver preload's helper and its connection, kept open until the
// window's own holds the driver: closing the last connection that uses a
// driver unloads it.
struct DriverPreload {
    Thread thread;
    bool started;
    Display* display;
};

DriverPreload gPreload;

// SDL picks X11 where a display is named and no other driver is asked for;
// anything else would not use what the preload loads.
bool preloadUseful() {
    const char* x11 = std::getenv("DISPLAY");
    if (!x11 || !*x11) return false;
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return !driver || !*driver || std::strcmp(driver, "x11") == 0;
}

void preloadDriver(void*) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    // The first GLX query of a display loads the driver (and, behind it,
    // its shader compiler) and sets up its screen. A server without GLX
    // is left to the window's own attempt to report.
    int opcode = 0;
    int event = 0;
    int error = 0;
    if (XQueryExtension(display, "GLX", &opcode, &event, &error)) {
        glXQueryExtensionsString(display, DefaultScreen(display));
    }
    gPreload.display = display;
}

#endif

constexpr SDL_Scancode kScancodes[6] = {
    SDL_SCANCODE_ESCAPE, SDL_SCANCODE_UP,    SDL_SCANCODE_DOWN,
    SDL_SCANCODE_LEFT,   SDL_SCANCODE_RIGHT, SDL_SCANCODE_PAGEUP,
};

void setError(const char* what) {
    std::snprintf(gWindow.error, sizeof gWindow.error, "%s: %s", what, SDL_GetError());
}

void setGlAttributes(int depthBits) {
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depthBits);
    // No stencil: Mesa's GLX offers no 32-bit depth visual with one.
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

void quitWindowSystem() {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    gWindow.systemOpen = false;
}

// Keeps key latches and the close request current. Key-down events are
// latched so that a press released before the next query still counts.
void pumpEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) {
            gWindow.closeRequested = true;
        } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
            gWindow.closeRequested = true;
        } else if (event.type == SDL_KEYDOWN) {
            for (int k = 0; k < 6; ++k) {
                if (event.key.keysym.scancode == kScancodes[k]) gWindow.pressed[k] = true;
            }
        }
    }
}

}  // namespace

void startDriverPreload() {
#if ZORVI_PRELOAD_GLX
    if (gPreload.started || !preloadUseful()) return;
    // Two threads talk to the X server from here on (SDL enables this too,
    // but only once it connects); it has to come before any other Xlib call.
    if (!XInitThreads()) return;
    gPreload.display = nullptr;
    gPreload.started = startThread(gPreload.thread, preloadDriver, nullptr, false);
#endif
}

void finishDriverPreload() {
#if ZORVI_PRELOAD_GLX
    if (!gPreload.started) return;
    while (!joinThread(gPreload.thread, 1000)) {
    }
    gPreload.started = false;
    if (gPreload.display) XCloseDisplay(gPreload.display);
    gPreload.display = nullptr;
#endif
}

bool openWindowSystem() {
    if (gWindow.systemOpen) return true;
    gWindow.error[0] = '\0';
#if !defined(__APPLE__)
    // Without either variable there is no X or Wayland server to reach, and
    // probing for one only litters stderr.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
        std::snprintf(gWindow.error, sizeof gWindow.error,
                      "no display to open a window on (set DISPLAY, or run under xvfb-run)");
        return false;
    }
#endif
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        setError("cannot open a window");
        return false;
    }
    // SDL falls back to drivers without a screen when there is no display;
    // nobody would see the window there.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0 ||
                   std::strcmp(driver, "evdev") == 0)) {
        std::snprintf(gWindow.error, sizeof gWindow.error,
                      "no display to open a window on (set DISPLAY, or run under xvfb-run)");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    gWindow.systemOpen = true;
    return true;
}

bool openWindow(const WindowRequest& request) {
    if (!openWindowSystem()) return false;
    gWindow.error[0] = '\0';
    const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN;
    for (int depthBits : {32, 24}) {
        setGlAttributes(depthBits);
        gWindow.window = SDL_CreateWindow("", 0, 0, request.width, request.height, flags);
        if (gWindow.window) break;
    }
    if (!gWindow.window) {
        setError("cannot open a window");
        quitWindowSystem();
        return false;
    }
    gWindow.context = SDL_GL_CreateContext(gWindow.window);
    if (!gWindow.context) {
        setError("cannot create a GL context");
        SDL_DestroyWindow(gWindow.window);
        gWindow.window = nullptr;
        quitWindowSystem();
        return false;
    }
    SDL_GL_MakeCurrent(gWindow.window, gWindow.context);
    // Frames are paced by the main loop's clock, not by the display.
    SDL_GL_SetSwapInterval(0);
    SDL_RaiseWindow(gWindow.window);
    for (bool& p : gWindow.pressed) p = false;
    gWindow.closeRequested = false;
    pumpEvents();
    return true;
}

const char* platformError() { return gWindow.error; }

int queryKey(Key key) {
    pumpEvents();
    const int k = static_cast<int>(key);
    if (key == Key::escape && gWindow.closeRequested) return 1;
    const Uint8* state = SDL_GetKeyboardState(nullptr);
    const int result = (state[kScancodes[k]] || gWindow.pressed[k]) ? 1 : 0;
    gWindow.pressed[k] = false;
    return result;
}

uint32_t tickCount() { return SDL_GetTicks(); }

void parkCursor(int x, int y) { SDL_WarpMouseGlobal(x, y); }

void* glEntryPoint(const char* name) { return SDL_GL_GetProcAddress(name); }

void swapWindowBuffers() { SDL_GL_SwapWindow(gWindow.window); }

void releaseContext() { SDL_GL_MakeCurrent(gWindow.window, nullptr); }

void* foregroundWindow() {
    SDL_Window* focus = SDL_GetKeyboardFocus();
    return focus ? focus : gWindow.window;
}

void closeWindow() {
    if (gWindow.context) SDL_GL_DeleteContext(gWindow.context);
    if (gWindow.window) SDL_DestroyWindow(gWindow.window);
    gWindow.context = nullptr;
    gWindow.window = nullptr;
    // The video subsystem stays up for the rest of the process: quitting it
    // unloads the libraries SDL opened for it (D-Bus, X11), and the leak checker
    // of sanitizer builds can then no longer tell their allocations from ours.
    // openWindow may run again.
}

}  // namespace zorvi
