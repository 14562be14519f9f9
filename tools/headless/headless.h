// Running a GL tool on a machine without a display: the tool runs itself
// again, with the same arguments, under a fresh Xvfb started by xvfb-run.
#pragma once

namespace zorvi {

// Whether DISPLAY or WAYLAND_DISPLAY names a server to open a window on.
bool haveDisplay();

// Replaces this process with `xvfb-run -a -s "-screen 0 1920x1080x24"` running
// this same program with argv's arguments, with the environment variable
// `marker` set so that the second run knows not to try again. Returns only
// when that cannot be done (no xvfb-run, or the marker is already set).
void rerunUnderXvfb(const char* marker, int argc, char** argv);

// The same second run, for tools that can stop early, but as a child in a
// session of its own, so that a Ctrl-C on the terminal does not reach the X
// server or xvfb-run: an interrupt, hang-up or terminate signal to this
// process becomes a stop request that the second run polls with
// stopRequestedFromOutside. Waits for it and returns its exit code (128 + the
// signal when one ended it), or -1, with nothing run, when that cannot be done.
int runUnderXvfbAndWait(const char* marker, int argc, char** argv);

// In a run started by runUnderXvfbAndWait: whether the first run has asked it
// to stop, or is gone. Always false in other runs.
bool stopRequestedFromOutside(const char* marker);

}  // namespace zorvi
