// Thread, event and lock primitives of the platform, used by the sound output.
// Plain records; the POSIX back end is threads_posix.cpp, the Win32 one
// threads_win32.cpp.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include "platform/windows_api.h"
#else
#include <pthread.h>
#endif

namespace zorvi {

using ThreadEntry = void (*)(void* argument);

struct Thread {
#if defined(_WIN32)
    HANDLE handle;
    DWORD id;
#else
    pthread_t handle;
#endif
    bool running;  // created and not yet joined
    ThreadEntry entry;
    void* argument;
};

// Auto-reset event: a wait consumes the signal.
struct Event {
#if defined(_WIN32)
    HANDLE handle;
#else
    pthread_mutex_t mutex;
    pthread_cond_t signal;
    bool signalled;
#endif
    bool created;
};

struct Lock {
#if defined(_WIN32)
    CRITICAL_SECTION section;
#else
    pthread_mutex_t mutex;
#endif
    bool created;
};

// Starts entry(argument) on a new thread. With highPriority the thread asks
// for the highest priority the system grants this process; refusal is not an
// error.
bool startThread(Thread& thread, ThreadEntry entry, void* argument, bool highPriority);
// Lowers the calling thread's priority below that of the process's other
// threads, for helpers whose work is wanted soon but not before theirs (the
// start-up's, while the window opens on the main thread). Threads it starts
// afterwards inherit the lower priority where the system passes it on.
// Refusal is not an error.
void lowerThisThreadPriority();
// Waits at most timeoutMs for the thread to end. True when it ended (it is
// then joined); false on time-out, leaving it running detached from us.
bool joinThread(Thread& thread, uint32_t timeoutMs);

bool createEvent(Event& event);
void signalEvent(Event& event);
// True when signalled, false on time-out.
bool waitEvent(Event& event, uint32_t timeoutMs);
void destroyEvent(Event& event);

bool createLock(Lock& lock);
void enterLock(Lock& lock);
void leaveLock(Lock& lock);
void destroyLock(Lock& lock);

void sleepMs(uint32_t ms);

}  // namespace zorvi
