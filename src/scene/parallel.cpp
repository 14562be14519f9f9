#include "scene/parallel.h"

#include <algorithm>

#include "platform/threads.h"

namespace zorvi {
namespace {

struct Band {
    BandWork work;
    void* context;
    int32_t index;
};

void runBand(void* argument) {
    const Band& band = *static_cast<const Band*>(argument);
    band.work(band.context, band.index);
}

}  // namespace

void runBands(int32_t bandCount, BandWork work, void* context) {
    bandCount = std::clamp(bandCount, 1, kMaxBands);
    Band bands[kMaxBands];
    Thread threads[kMaxBands] = {};
    for (int32_t i = 1; i < bandCount; ++i) {
        bands[i] = {work, context, i};
        if (!startThread(threads[i], runBand, &bands[i], false)) work(context, i);
    }
    work(context, 0);
    for (int32_t i = 1; i < bandCount; ++i) {
        while (!joinThread(threads[i], 1000)) {
        }
    }
}

}  // namespace zorvi
