// Win32 back end of the window services: a popup window of the predefined
// "EDIT" class (no window class or window procedure of our own), a GDI pixel
// format and a WGL context.
#include "platform/window.h"

#include "platform/windows_api.h"

namespace zorvi {
namespace {

// size 40, version 1, draw to window | support OpenGL | double buffer,
// RGBA, 32 colour bits, 32 depth bits, everything else 0.
const PIXELFORMATDESCRIPTOR kPixelFormat = {sizeof(PIXELFORMATDESCRIPTOR),
                                            1,
                                            PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER,
                                            PFD_TYPE_RGBA,
                                            32,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            32,
                                            0,
                                            0,
                                            PFD_MAIN_PLANE,
                                            0,
                                            0,
                                            0,
                                            0};
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40);

struct Win32Window {
    HWND window;
    HDC deviceContext;
    HGLRC context;
};

Win32Window gWindow;  // the process has one window
const char* gError = "";

int virtualKey(Key key) {
    switch (key) {
    case Key::escape: return VK_ESCAPE;
    case Key::up: return VK_UP;
    case Key::down: return VK_DOWN;
    case Key::left: return VK_LEFT;
    case Key::right: return VK_RIGHT;
    case Key::pageUp: return VK_PRIOR;
    }
    return 0;
}

}  // namespace

// The driver (opengl32's ICD) loads with the first context; nothing to start ahead.
void startDriverPreload() {}

void finishDriverPreload() {}

// Nothing to connect to before the window.
bool openWindowSystem() { return true; }

bool openWindow(const WindowRequest& request) {
    gWindow.window = CreateWindowExA(0, "EDIT", nullptr, WS_POPUP | WS_VISIBLE, 0, 0, request.width,
                                     request.height, nullptr, nullptr, nullptr, nullptr);
    if (gWindow.window == nullptr) {
        gError = "cannot create the window";
        return false;
    }
    gWindow.deviceContext = GetDC(gWindow.window);
    SetPixelFormat(gWindow.deviceContext, ChoosePixelFormat(gWindow.deviceContext, &kPixelFormat),
                   &kPixelFormat);
    gWindow.context = wglCreateContext(gWindow.deviceContext);
    wglMakeCurrent(gWindow.deviceContext, gWindow.context);
    return true;
}

const char* platformError() { return gError; }

int queryKey(Key key) { return GetAsyncKeyState(virtualKey(key)) != 0 ? 1 : 0; }

uint32_t tickCount() { return GetTickCount(); }

void parkCursor(int x, int y) { SetCursorPos(x, y); }

void* glEntryPoint(const char* name) { return reinterpret_cast<void*>(wglGetProcAddress(name)); }

void swapWindowBuffers() { SwapBuffers(gWindow.deviceContext); }

void releaseContext() { wglMakeCurrent(nullptr, nullptr); }

void* foregroundWindow() { return GetForegroundWindow(); }

void closeWindow() {
    wglMakeCurrent(nullptr, nullptr);
    if (gWindow.context != nullptr) wglDeleteContext(gWindow.context);
    if (gWindow.window != nullptr) {
        ReleaseDC(gWindow.window, gWindow.deviceContext);
        DestroyWindow(gWindow.window);
    }
    gWindow = Win32Window{};
}

void* windowDeviceContext() { return gWindow.deviceContext; }

}  // namespace zorvi
