/*
 * Keeps one process-wide on/off switch, initially on exactly when the build and CPU both offer
 * AVX2.
 */
#include "audio/voice/wide_lanes.h"

#include <atomic>

namespace zorvi {

namespace {

bool wideLanesAvailable() {
#if ZORVI_HAS_WIDE_LANES
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// Decided once, before the program's threads start.
const bool kWideLanesAvailable = wideLanesAvailable();
std::atomic<bool> wideLanesOn{kWideLanesAvailable};

}  // namespace

// Relaxed order suffices because the flag publishes no other data.
bool wideLanes() { return wideLanesOn.load(std::memory_order_relaxed); }

// Without AVX2, even setWideLanes(true) stores false.
void setWideLanes(bool on) { wideLanesOn.store(on && kWideLanesAvailable, std::memory_order_relaxed); }

}  // namespace zorvi
