// Start-up work split into bands that run side by side: every band on its own
// thread but the first, which runs on the caller's.
#pragma once

#include <cstdint>

namespace zorvi {

inline constexpr int32_t kMaxBands = 16;

using BandWork = void (*)(void* context, int32_t band);

// Runs work(context, band) for band = 0 .. bandCount - 1 (at most kMaxBands)
// and returns when all have finished. A band whose thread cannot be started
// runs on the caller's thread instead, so the result never depends on how
// many threads the system grants.
void runBands(int32_t bandCount, BandWork work, void* context);

}  // namespace zorvi
