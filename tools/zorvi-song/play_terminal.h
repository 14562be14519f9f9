// The terminal side of `zorvi-song play`: single keys from standard input,
// Ctrl-C and termination requests turned into a clean stop, and the status
// line. One terminal per process.
//
// Keys are read from standard input whatever it is (a pipe works too); only
// a terminal is switched out of line mode and echo, and only while this
// process is in its foreground. Every way out restores it: closeTerminal,
// and a suspension with Ctrl-Z (restored while stopped, set again on
// continue).
#pragma once

#include <cstdint>
#include <string>

namespace zorvi {

void openTerminal();
void closeTerminal();

// The next key, waiting at most waitMs for one; -1 when none came. A stop
// request ends the wait early.
int nextKey(uint32_t waitMs);

// The signal that asked the process to stop (SIGINT for Ctrl-C, SIGTERM),
// 0 while none did.
int stopRequest();

// Whether standard output is a terminal that can hold a status line, and
// its width in columns.
bool statusOnTerminal();
int terminalColumns();

// The window handle the sound output binds the sound card to (Windows; null
// elsewhere).
void* soundWindow();

}  // namespace zorvi
