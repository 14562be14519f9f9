// A silent ring device: the ring is plain memory nobody listens to, and the
// play cursor is where a sound card playing 44100 frames per second since
// play would be, read from a monotonic clock. The sound output cannot tell
// it from a card, so a dry run streams exactly as a real one.
#include <chrono>

#include "audio/output/ring_device.h"

namespace zorvi {
namespace {

using Clock = std::chrono::steady_clock;

struct NullRing {
    bool playing;
    Clock::time_point started;
    uint8_t bytes[kRingBytes];
};

NullRing gNullRing;  // one per process, as the other back ends

bool openNull(void* self, void* /*window*/) {
    static_cast<NullRing*>(self)->playing = false;
    return true;
}

bool playNull(void* self) {
    NullRing& ring = *static_cast<NullRing*>(self);
    ring.started = Clock::now();
    ring.playing = true;
    return true;
}

RingStatus nullCursor(void* self, uint32_t* cursor) {
    const NullRing& ring = *static_cast<const NullRing*>(self);
    *cursor = 0;
    if (ring.playing) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - ring.started);
        const uint64_t frames = uint64_t(elapsed.count()) / 1000 * kOutputSampleRate / 1000000;
        *cursor = uint32_t((frames * 4) % kRingBytes);
    }
    return RingStatus::ok;
}

RingStatus lockNull(void* self, uint32_t offset, uint32_t bytes, bool entire, RingRegion* first,
                    RingRegion* second) {
    return lockRingMemory(static_cast<NullRing*>(self)->bytes, offset, bytes, entire, first, second);
}

bool unlockNull(void*, RingRegion, RingRegion) { return true; }

bool restoreNull(void*) { return true; }

void releaseNull(void* self) { static_cast<NullRing*>(self)->playing = false; }

const char* nullOpenError(void*) { return nullptr; }

}  // namespace

RingDevice nullRingDevice() {
    return RingDevice{&gNullRing, openNull,    playNull,    nullCursor,   lockNull,
                      unlockNull, restoreNull, releaseNull, nullOpenError};
}

}  // namespace zorvi
