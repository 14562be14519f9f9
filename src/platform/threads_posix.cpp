// POSIX threads back end of the thread, event and lock primitives.
#include "platform/threads.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace zorvi {
namespace {

// Ten steps below normal: such a thread gets about a tenth of a core that a
// normal one also wants.
constexpr int kHelperNice = 10;

void* threadMain(void* argument) {
    Thread* thread = static_cast<Thread*>(argument);
    thread->entry(thread->argument);
    return nullptr;
}

timespec deadlineAfter(clockid_t clock, uint32_t ms) {
    timespec t{};
    clock_gettime(clock, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

}  // namespace

bool startThread(Thread& thread, ThreadEntry entry, void* argument, bool highPriority) {
    thread.entry = entry;
    thread.argument = argument;
    thread.running = false;
    if (pthread_create(&thread.handle, nullptr, threadMain, &thread) != 0) return false;
    thread.running = true;
    if (highPriority) {
        // Real-time scheduling needs a privilege most users lack; the nice
        // value of a normal thread cannot be raised either. Ask, and carry on
        // at normal priority when refused.
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        pthread_setschedparam(thread.handle, SCHED_RR, &param);
    }
    return true;
}

void lowerThisThreadPriority() {
#if defined(__linux__)
    // Linux keeps a nice value per thread, and new threads take their
    // creator's.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kHelperNice);
#endif
}

bool joinThread(Thread& thread, uint32_t timeoutMs) {
    if (!thread.running) return true;
    timespec deadline = deadlineAfter(CLOCK_REALTIME, timeoutMs);
    if (pthread_timedjoin_np(thread.handle, nullptr, &deadline) != 0) return false;
    thread.running = false;
    return true;
}

bool createEvent(Event& event) {
    event.signalled = false;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    bool ok = pthread_mutex_init(&event.mutex, nullptr) == 0;
    if (ok && pthread_cond_init(&event.signal, &attr) != 0) {
        pthread_mutex_destroy(&event.mutex);
        ok = false;
    }
    pthread_condattr_destroy(&attr);
    event.created = ok;
    return ok;
}

void signalEvent(Event& event) {
    pthread_mutex_lock(&event.mutex);
    event.signalled = true;
    pthread_cond_signal(&event.signal);
    pthread_mutex_unlock(&event.mutex);
}

bool waitEvent(Event& event, uint32_t timeoutMs) {
    timespec deadline = deadlineAfter(CLOCK_MONOTONIC, timeoutMs);
    pthread_mutex_lock(&event.mutex);
    int rc = 0;
    while (!event.signalled && rc != ETIMEDOUT) {
        rc = pthread_cond_timedwait(&event.signal, &event.mutex, &deadline);
    }
    bool signalled = event.signalled;
    event.signalled = false;
    pthread_mutex_unlock(&event.mutex);
    return signalled;
}

void destroyEvent(Event& event) {
    if (!event.created) return;
    pthread_cond_destroy(&event.signal);
    pthread_mutex_destroy(&event.mutex);
    event.created = false;
}

bool createLock(Lock& lock) {
    lock.created = pthread_mutex_init(&lock.mutex, nullptr) == 0;
    return lock.created;
}

void enterLock(Lock& lock) { pthread_mutex_lock(&lock.mutex); }
void leaveLock(Lock& lock) { pthread_mutex_unlock(&lock.mutex); }

void destroyLock(Lock& lock) {
    if (!lock.created) return;
    pthread_mutex_destroy(&lock.mutex);
    lock.created = false;
}

void sleepMs(uint32_t ms) {
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

}  // namespace zorvi
