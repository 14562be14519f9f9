/*
 * Runs a function once per band on separate threads and waits for them in finishBands. The threads
 * read their Band inside the caller's BandRun, so that object must neither move nor be reused
 * until finishBands returns.
 */
#include "scene/parallel.h"

#include <algorithm>

namespace zorvi {
namespace {

void runBand(void* argument) {
    const Band& band = *static_cast<const Band*>(argument);
    band.work(band.context, band.index);
}

// Start-up work beside the caller's: the band's own thread gives way to it.
void runBandThread(void* argument) {
    lowerThisThreadPriority();
    runBand(argument);
}

}  // namespace

void startBands(BandRun& run, int32_t bandCount, BandWork work, void* context) {
    // A count of 0 still runs band 0, and a count of 20 runs bands 0 to 15.
    run.count = std::clamp(bandCount, 1, kMaxBands);
    for (int32_t i = 0; i < run.count; ++i) {
        run.bands[i] = {work, context, i};
        run.threads[i] = {};
        run.started[i] = startThread(run.threads[i], runBandThread, &run.bands[i], false);
    }
}

void finishBands(BandRun& run) {
    for (int32_t i = 0; i < run.count; ++i) {
        if (!run.started[i]) {
            runBand(&run.bands[i]);
            continue;
        }
        while (!joinThread(run.threads[i], 1000)) {
        }
    }
    run.count = 0;
}

void runBands(int32_t bandCount, BandWork work, void* context) {
    BandRun run;
    startBands(run, bandCount, work, context);
    finishBands(run);
}

}  // namespace zorvi
