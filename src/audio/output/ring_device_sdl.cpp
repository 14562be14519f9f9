// SDL2 back end of the ring device.
//
// SDL pulls audio through a callback, so the ring is our own: the device
// callback plays it in a loop and advances the play cursor after each copy,
// as a hardware ring's cursor moves. The callback never takes the output's
// lock (that would stall the device for a whole fill); the mixThread only
// writes behind the cursor, so the two never touch the same bytes.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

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
    bool silentFallback;  // play on SDL's dummy driver when no device opens
    std::atomic<uint32_t> cursor;
    char error[160];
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

// While SDL tries its drivers, the libraries under it (ALSA above all) print
// complaints of their own on stderr. They are kept off it: the outcome is
// told once, by the caller or by the fallback below.
struct QuietStderr {
    int saved = -1;
    QuietStderr() {
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) return;
        saved = dup(STDERR_FILENO);
        if (saved >= 0) dup2(null, STDERR_FILENO);
        close(null);
    }
    ~QuietStderr() {
        if (saved < 0) return;
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
};

void tryDevice(SdlRing& ring) {
    QuietStderr quiet;
    ring.subsystem = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (ring.subsystem) ring.device = openDevice(ring);
}

bool openRing(void* self, void* /*window*/) {
    SdlRing& ring = *static_cast<SdlRing*>(self);
    ring.device = 0;
    ring.error[0] = '\0';
    ring.cursor.store(0, std::memory_order_relaxed);
    tryDevice(ring);
    if (ring.device == 0) {
        const char* reason = SDL_GetError();
        std::snprintf(ring.error, sizeof ring.error, "%s",
                      reason != nullptr && reason[0] != '\0' ? reason : "none found");
        if (ring.subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        ring.subsystem = false;
        if (!ring.silentFallback) return false;
        // Override: a normal hint loses against an SDL_AUDIODRIVER setting,
        // and that setting is what failed.
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        tryDevice(ring);
        if (ring.device == 0) return false;
        std::fprintf(stderr, "zorvi: no sound device (%s); playing silently\n", ring.error);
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
    return lockRingMemory(static_cast<SdlRing*>(self)->bytes, offset, bytes, entire, first, second);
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

const char* openError(void* self) { return static_cast<SdlRing*>(self)->error; }

RingDevice sdlRingDevice(bool silentFallback) {
    gRing.silentFallback = silentFallback;
    return RingDevice{&gRing,     openRing,    playRingDevice, readCursor, lockRing,
                      unlockRing, restoreRing, releaseRing,    openError};
}

}  // namespace

RingDevice platformRingDevice() { return sdlRingDevice(true); }

RingDevice soundCardRingDevice() { return sdlRingDevice(false); }

}  // namespace zorvi
