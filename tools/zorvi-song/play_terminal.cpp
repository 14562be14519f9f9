/*
 * Two platform versions of one terminal interface: console calls on Windows, termios, poll and
 * signals elsewhere. In both, a handler stores the stop request in one flag, which stopRequest
 * reports and nextKey checks before it looks for input. openTerminal has to run before nextKey,
 * because it decides whether standard input can bring keys; closeTerminal takes the handlers out
 * again. Outside Windows the terminal's saved modes live in a global, since the suspend and
 * continue handlers need them and receive nothing but the signal number.
 */
#include "play_terminal.h"

#include <csignal>
#include <cstdio>

#if defined(_WIN32)
#include <conio.h>
#include <io.h>

#include "platform/windows_api.h"
#else
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zorvi {

namespace {

// Written by a handler while ordinary code polls it, hence volatile sig_atomic_t; 0 means no
// request so far.
volatile std::sig_atomic_t gStopSignal = 0;

}  // namespace

int stopRequest() { return gStopSignal; }

#if defined(_WIN32)

namespace {

bool gConsoleKeys = false;

BOOL WINAPI onConsoleEvent(DWORD type) {
    gStopSignal = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    // For Ctrl-C and Ctrl-Break, TRUE keeps the default handler from ending the process, so the
    // caller can stop in its own time.
    return TRUE;
}

}  // namespace

void openTerminal() {
    gConsoleKeys = _isatty(_fileno(stdin)) != 0;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void closeTerminal() { SetConsoleCtrlHandler(onConsoleEvent, FALSE); }

int nextKey(uint32_t waitMs) {
    // Standard input that is not a console (a pipe, a file) carries no keys
    // here: reading it would block.
    for (uint32_t waited = 0;; waited += 10) {
        if (gStopSignal != 0) return -1;
        if (gConsoleKeys && _kbhit()) {
            const int c = _getch();
            if (c == 0 || c == 0xE0) {
                _getch();  // the second half of a function or arrow key
                continue;
            }
            return c;
        }
        // Time is counted in 10 ms steps: waitMs = 25 looks at 0, 10, 20 and 30 and then gives up,
        // and waitMs = 0 looks once without sleeping.
        if (waited >= waitMs) return -1;
        Sleep(10);
    }
}

bool statusOnTerminal() { return _isatty(_fileno(stdout)) != 0; }

int terminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        return info.srWindow.Right - info.srWindow.Left + 1;
    }
    return 80;
}

void* soundWindow() {
    HWND console = GetConsoleWindow();
    return console != nullptr ? console : GetDesktopWindow();
}

#else

namespace {

struct TerminalState {
    bool open;
    bool raw;   // the terminal's modes are ours
    bool keys;  // standard input may still bring keys
    termios saved;
    termios mine;
    struct sigaction previous[4];
};

TerminalState gTerminal;
// openTerminal and closeTerminal use these positions as plain numbers, and previous[] follows the
// same order, so reordering means changing all three.
const int kSignals[4] = {SIGINT, SIGTERM, SIGTSTP, SIGCONT};

void onStop(int signal) { gStopSignal = signal; }

// Ctrl-Z: give the terminal back while stopped, take it again on continue.
void onSuspend(int) {
    // The handler may run between a failed call and the check of its errno, so the value is put
    // back at the end.
    const int saved = errno;
    if (gTerminal.raw) tcsetattr(STDIN_FILENO, TCSADRAIN, &gTerminal.saved);
    // SIGSTOP cannot be caught, so the process really stops here; the handler returns only after
    // it is continued.
    raise(SIGSTOP);
    errno = saved;
}

void onContinue(int) {
    const int saved = errno;
    // After a continue into the background the terminal belongs to another process group, and
    // tcsetattr would raise SIGTTOU and stop this process again.
    if (gTerminal.raw && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
        tcsetattr(STDIN_FILENO, TCSADRAIN, &gTerminal.mine);
    }
    errno = saved;
}

void handle(int index, void (*handler)(int)) {
    // Zeroed flags leave SA_RESTART off, so a signal also breaks off a blocked read.
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(kSignals[index], &action, &gTerminal.previous[index]);
}

}  // namespace

void openTerminal() {
    if (gTerminal.open) return;
    gTerminal.open = true;
    gTerminal.keys = true;
    gTerminal.raw = false;
    gStopSignal = 0;
    handle(0, onStop);
    handle(1, onStop);
    const bool foreground = isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();
    if (isatty(STDIN_FILENO) && !foreground) gTerminal.keys = false;  // reading would stop us
    if (foreground && tcgetattr(STDIN_FILENO, &gTerminal.saved) == 0) {
        gTerminal.mine = gTerminal.saved;
        // ISIG stays as it was, so Ctrl-C and Ctrl-Z can still arrive as signals rather than as
        // bytes.
        gTerminal.mine.c_lflag &= ~tcflag_t(ICANON | ECHO);
        gTerminal.mine.c_cc[VMIN] = 1;
        gTerminal.mine.c_cc[VTIME] = 0;
        handle(2, onSuspend);
        handle(3, onContinue);
        gTerminal.raw = tcsetattr(STDIN_FILENO, TCSADRAIN, &gTerminal.mine) == 0;
    }
}

void closeTerminal() {
    if (!gTerminal.open) return;
    if (gTerminal.raw) {
        tcsetattr(STDIN_FILENO, TCSADRAIN, &gTerminal.saved);
        gTerminal.raw = false;
        sigaction(SIGTSTP, &gTerminal.previous[2], nullptr);
        sigaction(SIGCONT, &gTerminal.previous[3], nullptr);
    }
    sigaction(SIGINT, &gTerminal.previous[0], nullptr);
    sigaction(SIGTERM, &gTerminal.previous[1], nullptr);
    gTerminal.open = false;
}

int nextKey(uint32_t waitMs) {
    if (gStopSignal != 0) return -1;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    // With a count of 0, poll watches nothing and simply sleeps, so callers keep their pace once
    // input has ended.
    const int ready = poll(&input, gTerminal.keys ? 1 : 0, int(waitMs));  // a signal ends the wait
    if (ready <= 0 || !gTerminal.keys) return -1;
    unsigned char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    // At end of input poll would report ready at once every time; switching keys off prevents a
    // busy loop. EINTR and EAGAIN pass, so they leave keys on.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) gTerminal.keys = false;  // end of input
    return -1;
}

bool statusOnTerminal() { return isatty(STDOUT_FILENO) != 0; }

int terminalColumns() {
    winsize size{};
    // A terminal may answer the call and still report 0 columns, which counts as unknown.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void* soundWindow() { return nullptr; }

#endif

}  // namespace zorvi
