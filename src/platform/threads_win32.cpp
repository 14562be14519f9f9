// Win32 back end of the thread, event and lock primitives.
#include "platform/threads.h"

namespace zorvi {
namespace {

DWORD WINAPI threadMain(LPVOID argument) {
    // The record itself is passed, not a copy, so it must stay in place at least until entry and
    // argument have been read here.
    Thread* thread = static_cast<Thread*>(argument);
    thread->entry(thread->argument);
    return 0;
}

}  // namespace

bool startThread(Thread& thread, ThreadEntry entry, void* argument, bool highPriority) {
    thread.entry = entry;
    thread.argument = argument;
    thread.running = false;
    // The new thread may run before this call returns, so entry and argument are filled in first.
    thread.handle = CreateThread(nullptr, 0, threadMain, &thread, 0, &thread.id);
    if (thread.handle == nullptr) return false;
    thread.running = true;
    if (highPriority) SetThreadPriority(thread.handle, THREAD_PRIORITY_HIGHEST);
    return true;
}

void lowerThisThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

bool joinThread(Thread& thread, uint32_t timeoutMs) {
    if (!thread.running) return true;
    // A time-out keeps the handle open and running set, so a later call can wait again; a
    // timeoutMs of 0 only polls.
    if (WaitForSingleObject(thread.handle, timeoutMs) != WAIT_OBJECT_0) return false;
    CloseHandle(thread.handle);
    thread.handle = nullptr;
    thread.running = false;
    return true;
}

bool createEvent(Event& event) {
    // The first FALSE selects auto-reset, the second an unsignalled start. Signals do not add up:
    // two before a wait release one wait.
    event.handle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    event.created = event.handle != nullptr;
    return event.created;
}

void signalEvent(Event& event) { SetEvent(event.handle); }

bool waitEvent(Event& event, uint32_t timeoutMs) {
    return WaitForSingleObject(event.handle, timeoutMs) == WAIT_OBJECT_0;
}

void destroyEvent(Event& event) {
    if (!event.created) return;
    CloseHandle(event.handle);
    event.handle = nullptr;
    event.created = false;
}

bool createLock(Lock& lock) {
    InitializeCriticalSection(&lock.section);
    lock.created = true;
    return true;
}

// The owning thread may enter again, once per matching leave; the POSIX back end's default mutex
// does not promise this, so portable callers must not nest.
void enterLock(Lock& lock) { EnterCriticalSection(&lock.section); }
void leaveLock(Lock& lock) { LeaveCriticalSection(&lock.section); }

void destroyLock(Lock& lock) {
    if (!lock.created) return;
    DeleteCriticalSection(&lock.section);
    lock.created = false;
}

void sleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace zorvi
