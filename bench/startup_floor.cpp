// startup_floor: how long the program takes to show its first frame, against
// a program that only opens its window, measured side by side in one run.
//
//   startup_floor [--rounds N] [--preloading-floor] [PROGRAM...]
//
// Each round starts the window-only floor (this tool itself, opening the same
// 1920 x 1080 window through the same platform layer, clearing it and
// swapping once) and then each PROGRAM (default: zorvi_wide from this build),
// one after another. The time is from just before the program is started to
// the return of its first buffer swap, which first_frame_hook catches in the
// child (loaded with LD_PRELOAD), so the programs run unchanged. Prints the
// median of the rounds for each, and each program's ratio to the floor.
// Without a sound device the children use SDL's dummy audio driver (unless
// SDL_AUDIODRIVER says otherwise), so that probing for sound cards is not
// counted. With --preloading-floor a second floor runs each round, which also
// loads the GL driver ahead of its window the way the program does
// (startDriverPreload), and each program's ratio to it is printed too: what
// the program's start-up costs over a window opened that way. Needs a display
// (run under xvfb-run).
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scene/gl_api.h"
#include "platform/display_config.h"
#include "platform/window.h"

namespace zorvi {
namespace {

constexpr const char* kUsage =
    "usage: startup_floor [--rounds N] [--preloading-floor] [PROGRAM...]\n"
    "\n"
    "Times each PROGRAM (default: zorvi_wide of this build) from its start to its\n"
    "first buffer swap, alternating with a program that only opens its window, and\n"
    "prints the medians of N rounds (default 10) and the ratios to that floor.\n"
    "--preloading-floor adds a second floor that loads the GL driver ahead of its\n"
    "window, as the program does, and the ratios to it.\n";

int64_t nowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::string selfDirectory() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    path[length] = '\0';
    std::string self = path;
    return self.substr(0, self.rfind('/'));
}

// Milliseconds from the start of the child to its first swap; negative when
// it ended without one.
double timeFirstFrame(const std::vector<std::string>& command, const std::string& hook) {
    int fds[2];
    if (pipe(fds) != 0) return -1.0;
    const int64_t start = nowNs();
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        setenv("LD_PRELOAD", hook.c_str(), 1);
        setenv("ZORVI_FIRST_FRAME_FD", std::to_string(fds[1]).c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        std::vector<char*> args;
        for (const std::string& arg : command) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    int64_t end = 0;
    const bool swapped = read(fds[0], &end, sizeof end) == sizeof end;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return swapped ? (end - start) * 1e-6 : -1.0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The floor: the window, one clear, one swap (which the hook ends); with
// preload, the GL driver loads on a helper meanwhile.
int openWindowOnly(bool preload) {
    if (preload) startDriverPreload();
    const bool opened = openWindow({kWideDisplay.width, kWideDisplay.height});
    finishDriverPreload();
    if (!opened) {
        std::fprintf(stderr, "startup_floor: %s\n", platformError());
        return 1;
    }
    glClearColor(0.1f, 0.1f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    swapWindowBuffers();
    return 0;
}

int run(int argc, char** argv) {
    int rounds = 10;
    bool preloadingFloor = false;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--window-only")
            return openWindowOnly(i + 1 < argc && std::string(argv[i + 1]) == "--preload");
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--rounds") {
            rounds = i + 1 < argc ? std::atoi(argv[++i]) : 0;
            if (rounds < 1) {
                std::fprintf(stderr, "startup_floor: --rounds needs a count of at least 1\n");
                return 2;
            }
        } else if (arg == "--preloading-floor") {
            preloadingFloor = true;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "startup_floor: unknown option \"%s\" (see --help)\n", arg.c_str());
            return 2;
        } else {
            programs.push_back(arg);
        }
    }
    const std::string here = selfDirectory();
    if (programs.empty()) programs.push_back(here + "/../src/zorvi_wide");
    for (const std::string& program : programs) {
        if (access(program.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "startup_floor: cannot run %s\n", program.c_str());
            return 2;
        }
    }
    const std::string hook = here + "/libzorvi_first_frame_hook.so";
    if (access(hook.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "startup_floor: %s is missing\n", hook.c_str());
        return 2;
    }
    const std::vector<std::string> floorCommand = {here + "/startup_floor", "--window-only"};
    const std::vector<std::string> preloadingFloorCommand = {here + "/startup_floor", "--window-only",
                                                             "--preload"};

    std::vector<double> floorTimes;
    std::vector<double> preloadingFloorTimes;
    std::vector<std::vector<double>> programTimes(programs.size());
    for (int round = 0; round < rounds; ++round) {
        const double floorMs = timeFirstFrame(floorCommand, hook);
        if (floorMs < 0) {
            std::fprintf(stderr, "startup_floor: the window-only floor showed no frame\n");
            return 1;
        }
        floorTimes.push_back(floorMs);
        if (preloadingFloor) {
            const double ms = timeFirstFrame(preloadingFloorCommand, hook);
            if (ms < 0) {
                std::fprintf(stderr, "startup_floor: the preloading floor showed no frame\n");
                return 1;
            }
            preloadingFloorTimes.push_back(ms);
        }
        for (size_t p = 0; p < programs.size(); ++p) {
            const double ms = timeFirstFrame({programs[p]}, hook);
            if (ms < 0) {
                std::fprintf(stderr, "startup_floor: %s ended without showing a frame\n",
                             programs[p].c_str());
                return 1;
            }
            programTimes[p].push_back(ms);
        }
    }
    const double floorMedian = median(floorTimes);
    std::printf("startup_floor: %d rounds, %ld cores, LP_NUM_THREADS %s\n", rounds,
                sysconf(_SC_NPROCESSORS_ONLN),
                std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "unset (all)");
    std::printf("  window only  median %7.1f ms to the first frame\n", floorMedian);
    const double preloadingMedian = preloadingFloor ? median(preloadingFloorTimes) : 0.0;
    if (preloadingFloor) {
        std::printf("  window only, driver loaded ahead  median %7.1f ms\n", preloadingMedian);
    }
    for (size_t p = 0; p < programs.size(); ++p) {
        const double m = median(programTimes[p]);
        std::printf("  %s  median %7.1f ms, ratio %.2f", programs[p].c_str(), m, m / floorMedian);
        if (preloadingFloor) std::printf(" (%.2f to the preloading floor)", m / preloadingMedian);
        std::printf("\n");
    }
    return 0;
}

}  // namespace
}  // namespace zorvi

int main(int argc, char** argv) { return zorvi::run(argc, argv); }
