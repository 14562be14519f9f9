// SDL2 back end of the ring device.
//
// SDL pulls audio through a callback, so the ring is our own: the device
// callback plays it in a loop and advances the play cursor after each copy,
// as a hardware ring's cursor moves. The callback never takes the output's
// lock (that would stall the device for a whole fill); the mixThread only
// writes behind the cursor, so the two never touch the same bytes.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "audio/output/ring_device.h"

namespace zorvi {
namespace {

// A 1024-frame device buffer keeps SDL's dummy driver close to real time;
// other sizes drift by up to 14%.
constexpr Uint16 kDeviceFrames = 1024;

struct SdlRing {
    SDL_AudioDeviceID device;
    bool subsystem;
    std::atomic<uint32_t> cursor;
    uint8_t bytes[kRingBytes];
};

SdlRing gRing;  // the process has one sound device

void SDLCALL playRing(void* user, Uint8* stream, int length) {
    SdlRing& ring = *static_cast<SdlRing*>(user);
    uint32_t cursor = ring.cursor.load(std::memory_order_relaxed);
    uint32_t left = static_cast<uint32_t>(length);
    while (left > 0) {
        uint32_t run = kRingBytes - cursor;
        if (run > left) run = left;
        std::memcpy(stream, ring.bytes + cursor, run);
        stream += run;
        left -= run;
        cursor = (cursor + run) % kRingBytes;
    }
    ring.cursor.store(cursor, std::memory_order_release);
}

SDL_AudioDeviceID openDevice(SdlRing& ring) {
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(kOutputSampleRate);
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = kDeviceFrames;
    want.callback = playRing;
    want.userdata = &ring;
    SDL_AudioSpec have{};
    return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

bool openRing(void* self, void* /*window*/) {
    SdlRing& ring = *static_cast<SdlRing*>(self);
    ring.device = 0;
    ring.cursor.store(0, std::memory_order_relaxed);
    ring.subsystem = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (ring.subsystem) ring.device = openDevice(ring);
    if (ring.device == 0) {
        const char* reason = SDL_GetError();
        if (ring.subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        // Override: a normal hint loses against an SDL_AUDIODRIVER setting,
        // and that setting is what failed.
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        ring.subsystem = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (ring.subsystem) ring.device = openDevice(ring);
        if (ring.device == 0) return false;
        std::fprintf(stderr, "zorvi: no sound device (%s); playing silently\n",
                     reason != nullptr && reason[0] != '\0' ? reason : "none found");
    }
    return true;
}

bool playRingDevice(void* self) {
    SdlRing& ring = *static_cast<SdlRing*>(self);
    SDL_PauseAudioDevice(ring.device, 0);
    return true;
}

RingStatus readCursor(void* self, uint32_t* cursor) {
    SdlRing& ring = *static_cast<SdlRing*>(self);
    *cursor = ring.cursor.load(std::memory_order_acquire);
    return RingStatus::ok;
}

RingStatus lockRing(void* self, uint32_t offset, uint32_t bytes, bool entire, RingRegion* first,
                    RingRegion* second) {
    SdlRing& ring = *static_cast<SdlRing*>(self);
    if (entire) {
        offset = 0;
        bytes = kRingBytes;
    }
    if (offset >= kRingBytes || bytes > kRingBytes) return RingStatus::failed;
    uint32_t run = kRingBytes - offset;
    if (run >= bytes) {
        *first = RingRegion{ring.bytes + offset, bytes};
        *second = RingRegion{nullptr, 0};
    } else {
        *first = RingRegion{ring.bytes + offset, run};
        *second = RingRegion{ring.bytes, bytes - run};
    }
    return RingStatus::ok;
}

bool unlockRing(void*, RingRegion, RingRegion) { return true; }

bool restoreRing(void*) { return true; }

void releaseRing(void* self) {
    SdlRing& ring = *static_cast<SdlRing*>(self);
    if (ring.device != 0) SDL_CloseAudioDevice(ring.device);
    ring.device = 0;
    if (ring.subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    ring.subsystem = false;
}

}  // namespace

RingDevice platformRingDevice() {
    return RingDevice{&gRing,   openRing,   playRingDevice, readCursor,
                      lockRing, unlockRing, restoreRing,    releaseRing};
}

}  // namespace zorvi
