// Start-up work split into bands that run side by side, each on its own
// thread, while the caller goes on with other work until it needs the result.
#pragma once

#include <cstdint>

#include "platform/threads.h"

namespace zorvi {

inline constexpr int32_t kMaxBands = 16;

using BandWork = void (*)(void* context, int32_t band);

struct Band {
    BandWork work;
    void* context;
    int32_t index;
};

struct BandRun {
    int32_t count;
    Band bands[kMaxBands];
    Thread threads[kMaxBands];
    bool started[kMaxBands];
};

// Starts work(context, band) for band = 0 .. bandCount - 1 (at most
// kMaxBands), each on a thread of its own. context must stay valid until
// finishBands.
void startBands(BandRun& run, int32_t bandCount, BandWork work, void* context);

// Returns when every band has finished. A band whose thread could not be
// started runs here, on the caller's thread, so the result never depends on
// how many threads the system grants.
void finishBands(BandRun& run);

// startBands, then finishBands.
void runBands(int32_t bandCount, BandWork work, void* context);

}  // namespace zorvi
