/*
 * Starts the program a second time under xvfb-run, either in place of this process or as a child
 * it waits for. The child form joins the two runs with a stop pipe: a signal handler in the first
 * writes a byte, and the second polls the read end, whose descriptor number travels in the marker
 * variable. Another pipe, closed on exec, tells the first run whether the child's exec worked. The
 * marker also keeps the second run from starting a third.
 */
#include "headless.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace zorvi {
namespace {

std::string selfPath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "/proc/self/exe";
    path[length] = '\0';
    return path;
}

// xvfb-run and its arguments, then this program's.
std::vector<char*> xvfbCommand(std::string& self, int argc, char** argv) {
    static char xvfbRun[] = "xvfb-run";
    static char autoServer[] = "-a";
    static char serverArgsFlag[] = "-s";
    static char serverArgs[] = "-screen 0 1920x1080x24";
    // The array points into self, so the caller's string must outlive the exec.
    self = selfPath();
    std::vector<char*> args = {xvfbRun, autoServer, serverArgsFlag, serverArgs, self.data()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    return args;
}

// The write end of the stop pipe, for the signal handler.
volatile sig_atomic_t gStopPipe = -1;

void requestStop(int) {
    if (gStopPipe >= 0) {
        const char byte = 1;
        const ssize_t ignored = write(gStopPipe, &byte, 1);
        (void)ignored;
    }
}

}  // namespace

bool haveDisplay() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland);
}

void rerunUnderXvfb(const char* marker, int argc, char** argv) {
    if (std::getenv(marker)) return;
    setenv(marker, "1", 1);
    std::string self;
    std::vector<char*> args = xvfbCommand(self, argc, argv);
    execvp(args[0], args.data());
}

int runUnderXvfbAndWait(const char* marker, int argc, char** argv) {
    if (std::getenv(marker)) return -1;
    // stop: the second run's stop requests. failed: closed by a successful
    // exec, or carries the errno of a failed one.
    int stop[2];
    int failed[2];
    if (pipe(stop) != 0) return -1;
    if (pipe2(failed, O_CLOEXEC) != 0) {
        close(stop[0]);
        close(stop[1]);
        return -1;
    }
    // Without this the second run would inherit a write end of its own and would not see the
    // hang-up when the first run dies.
    fcntl(stop[1], F_SETFD, FD_CLOEXEC);
    std::string self;
    std::vector<char*> args = xvfbCommand(self, argc, argv);
    const std::string stopFd = std::to_string(stop[0]);

    const pid_t child = fork();
    if (child == 0) {
        close(failed[0]);
        setsid();
        setenv(marker, stopFd.c_str(), 1);
        execvp(args[0], args.data());
        const int why = errno;
        const ssize_t ignored = write(failed[1], &why, sizeof why);
        (void)ignored;
        _exit(127);
    }
    close(stop[0]);
    close(failed[1]);
    int why = 0;
    ssize_t got;
    // A successful exec closes the write end and read returns 0; a failed one delivers its errno,
    // so got > 0.
    do {
        got = read(failed[0], &why, sizeof why);
    } while (got < 0 && errno == EINTR);
    close(failed[0]);
    if (child < 0 || got > 0) {
        if (child > 0) waitpid(child, nullptr, 0);
        close(stop[1]);
        return -1;
    }

    gStopPipe = stop[1];
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGHUP, SIGTERM}) {
        // An interrupt or hang-up the caller had ignored stays ignored.
        struct sigaction old {};
        sigaction(signal, nullptr, &old);
        if (signal != SIGTERM && old.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    int status = 0;
    // requestStop is installed without SA_RESTART, so a stop signal can break this wait with
    // EINTR; the loop then goes on waiting.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    gStopPipe = -1;
    close(stop[1]);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

bool stopRequestedFromOutside(const char* marker) {
    static int fd = -2;
    if (fd == -2) {
        const char* value = std::getenv(marker);
        char* end = nullptr;
        const long n = value ? std::strtol(value, &end, 10) : -1;
        // The "1" that rerunUnderXvfb sets fails n > 2, so such a run has no stop pipe.
        fd = (value && *value && *end == '\0' && n > 2 && fcntl(int(n), F_GETFD) != -1) ? int(n) : -1;
    }
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    // The byte is never read out, so once a stop is seen later calls report it too.
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace zorvi
