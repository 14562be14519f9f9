// Loaded into a program by startup_floor (LD_PRELOAD): takes the place of
// SDL_GL_SwapWindow, lets the first swap happen, writes the monotonic clock
// at that moment to the file descriptor named by ZORVI_FIRST_FRAME_FD and
// ends the process at once.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

extern "C" void SDL_GL_SwapWindow(void* window) {
    using Swap = void (*)(void*);
    Swap real = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "SDL_GL_SwapWindow"));
    if (real) real(window);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ns = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    if (const char* fd = std::getenv("ZORVI_FIRST_FRAME_FD")) {
        if (write(std::atoi(fd), &ns, sizeof ns) != sizeof ns) _exit(3);
    }
    _exit(0);
}
