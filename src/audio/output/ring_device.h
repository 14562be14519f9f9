// The looping ring buffer of a sound device, as the sound output sees it.
//
// A back end plays a ring of ringBytes bytes of 16-bit little-endian stereo at
// 44100 Hz in a loop and reports how far it has played (the play cursor). The
// sound output writes only behind that cursor. Back ends: ring_device_sdl.cpp
// (SDL2), ring_device_win32.cpp (DirectSound), ring_device_null.cpp (a
// silent ring paced by the clock); tests script their own.
#pragma once

#include <cstdint>

namespace zorvi {

inline constexpr uint32_t kRingBytes = 65536;
inline constexpr uint32_t kRingFrames = kRingBytes / 4;
inline constexpr uint32_t kOutputSampleRate = 44100;

enum class RingStatus : uint32_t {
    ok = 0,
    lost = 1,  // the device lost the ring: restore, then try again
    failed = 2,
};

// One writable part of a locked stretch of the ring.
struct RingRegion {
    void* bytes;
    uint32_t count;
};

// A table of operations on one device; `self` is handed back to each.
struct RingDevice {
    void* self;
    // Creates the device for the window and the ring of kRingBytes bytes in
    // the output format (the primary format is set too where the device has
    // one; its failure is ignored).
    bool (*open)(void* self, void* window);
    // Starts the ring playing, looping.
    bool (*play)(void* self);
    RingStatus (*playCursor)(void* self, uint32_t* cursor);
    // Locks `bytes` bytes from `offset` (or the whole ring when `entire`);
    // the stretch may come back in two regions when it wraps.
    RingStatus (*lock)(void* self, uint32_t offset, uint32_t bytes, bool entire, RingRegion* first,
                       RingRegion* second);
    bool (*unlock)(void* self, RingRegion first, RingRegion second);
    bool (*restore)(void* self);
    // Releases whatever open created; safe after a partial open.
    void (*release)(void* self);
    // Why the last open failed, in a few words; may be null.
    const char* (*openError)(void* self);
};

// Lock for a ring in plain memory (ringBytes long): the stretch of `bytes`
// from `offset` (or the whole ring when `entire`), in two regions when it
// wraps. For back ends whose ring is memory of their own.
inline RingStatus lockRingMemory(uint8_t* ring, uint32_t offset, uint32_t bytes, bool entire,
                                 RingRegion* first, RingRegion* second) {
    if (entire) {
        offset = 0;
        bytes = kRingBytes;
    }
    if (offset >= kRingBytes || bytes > kRingBytes) return RingStatus::failed;
    const uint32_t run = kRingBytes - offset;
    *first = RingRegion{ring + offset, run >= bytes ? bytes : run};
    *second = run >= bytes ? RingRegion{nullptr, 0} : RingRegion{ring, bytes - run};
    return RingStatus::ok;
}

// The platform's real device. When the system has no usable sound device the
// SDL back end falls back to a silent device paced at real time, so that the
// song still advances, and says so once on stderr.
RingDevice platformRingDevice();

// The sound card alone: open fails when there is none (openError says why).
RingDevice soundCardRingDevice();

// A silent device of our own whose play cursor follows a monotonic clock at
// 44100 frames per second from play on: a dry run at real time, on any
// machine. One per process.
RingDevice nullRingDevice();

}  // namespace zorvi
