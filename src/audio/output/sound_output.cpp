/*
 * Keeps the ring filled with freshly rendered sound just behind the device's play cursor. Starting
 * silences the ring, begins playback and then launches the mixThread, which waits for the wake
 * event or a timeout and calls runMixPass. A pass measures how far the cursor is past writeCursor,
 * has the callback render that many frames into renderBuffer and converts them into the locked
 * regions. runMixPass and playPosition share the cursors and byte counts under one lock, and
 * closing must end the thread before that lock, the event and the device go.
 */
#include "audio/output/sound_output.h"

#include <cstring>

#include "audio/output/sample_convert.h"

namespace zorvi {
namespace {

constexpr uint32_t kWakeIntervalMs = 21;
constexpr uint32_t kCloseWaitMs = 1000;
constexpr uint32_t kWriteGranule = 32;                // 8 frames
constexpr uint32_t kPositionWindow = kRingBytes / 4;  // playPosition trusts cursors this close

// quit is tested only between passes, so a close that wakes the thread still lets one more pass
// run.
void mixThreadMain(void* argument) {
    SoundOutput& output = *static_cast<SoundOutput*>(argument);
    while (output.quit.load(std::memory_order_acquire) == 0) {
        waitEvent(output.wake, kWakeIntervalMs);
        runMixPass(output);
    }
}

// Consumes region.count / 2 samples from source even when there is no memory to write to, so the
// second region continues where the first ended.
void convertInto(const RingRegion& region, const float*& source, float scale) {
    if (region.bytes == nullptr) {
        source += region.count / 2;
        return;
    }
    auto* out = static_cast<uint8_t*>(region.bytes);
    uint32_t samples = region.count / 2;
    for (uint32_t i = 0; i < samples; ++i) {
        // Going through uint16_t gives the two's complement bits, stored low byte first on any
        // host: -2 becomes 0xFFFE, written as FE FF.
        uint16_t v = static_cast<uint16_t>(convertSample(source[i], scale));
        out[2 * i] = static_cast<uint8_t>(v & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    source += samples;
}

// The stream position counts bytes in 32 bits: after about 3.4 hours it
// wraps around, as a counter should, instead of overflowing.
int32_t addWrapping(int32_t a, int32_t b) {
    // Unsigned addition wraps by definition, where signed overflow is undefined: 2147483616 + 32
    // gives -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Overwrites the handles without releasing them, so a running output must be closed before it is
// started again. renderBuffer is left alone, as the callback fills it before it is read.
void resetRecord(SoundOutput& output) {
    output.device = RingDevice{};
    output.deviceOpen = false;
    output.callback = nullptr;
    output.context = nullptr;
    output.outputScale = 0.0f;
    output.quit.store(0, std::memory_order_relaxed);
    output.thread = Thread{};
    output.regions[0] = RingRegion{nullptr, 0};
    output.regions[1] = RingRegion{nullptr, 0};
    output.playCursor = 0;
    output.writeCursor = 0;
    output.wake = Event{};
    output.lock = Lock{};
    output.positionCursor = 0;
    output.bytesConsumed = 0;
    output.lastPosition = 0;
    output.format = OutputFormat{};
}

}  // namespace

bool startSoundOutput(SoundOutput& output, FillCallback callback, void* context, void* window) {
    return startSoundOutputOn(output, platformRingDevice(), callback, context, window);
}

bool startSoundOutputOn(SoundOutput& output, const RingDevice& device, FillCallback callback, void* context,
                        void* window) {
    resetRecord(output);
    output.device = device;
    output.callback = callback;
    output.context = context;

    output.deviceOpen = true;  // release undoes a partial open as well
    if (!device.open(device.self, window)) {
        closeSoundOutput(output);
        return false;
    }
    output.format = kOutputFormat;

    RingRegion first{nullptr, 0};
    RingRegion second{nullptr, 0};
    if (device.lock(device.self, 0, kRingBytes, true, &first, &second) != RingStatus::ok) {
        closeSoundOutput(output);
        return false;
    }
    // The ring plays for one whole length before the first written frames come round, so it must
    // hold silence until then.
    if (first.bytes != nullptr) std::memset(first.bytes, 0, first.count);
    if (second.bytes != nullptr) std::memset(second.bytes, 0, second.count);
    if (!device.unlock(device.self, first, second)) {
        closeSoundOutput(output);
        return false;
    }

    // The first frame written goes to offset 0 and is heard one ring later, so the position starts
    // at -65536 and reaches 0 at that moment.
    output.bytesConsumed = -static_cast<int32_t>(kRingBytes);
    output.lastPosition = -static_cast<int32_t>(kRingBytes);

    if (!createEvent(output.wake) || !createLock(output.lock)) {
        closeSoundOutput(output);
        return false;
    }
    if (!device.play(device.self)) {
        closeSoundOutput(output);
        return false;
    }
    output.outputScale = kDefaultOutputScale;
    // The thread comes last, since its first pass already uses the lock, the event, the device and
    // outputScale.
    if (!startThread(output.thread, mixThreadMain, &output, true)) {
        closeSoundOutput(output);
        return false;
    }
    return true;
}

void runMixPass(SoundOutput& output) {
    const RingDevice& device = output.device;
    enterLock(output.lock);
    // Cleared under the lock: a pass that tests run beside the mixThread's
    // must not null the regions of the pass in progress.
    output.regions[0] = RingRegion{nullptr, 0};
    output.regions[1] = RingRegion{nullptr, 0};
    for (;;) {
        uint32_t cursor = 0;
        RingStatus status = device.playCursor(device.self, &cursor);
        if (status == RingStatus::lost) {
            device.restore(device.self);
            status = device.playCursor(device.self, &cursor);
        }
        if (status != RingStatus::ok) break;  // no cursor, nothing to measure
        output.playCursor = cursor;

        // Rounding down to 32 bytes keeps the distance a multiple of 8 frames and the new write
        // cursor at or behind the play cursor. With writeCursor 65504 and cursor 100, c is 96 and
        // d is -65408, which wraps to 128 bytes or 32 frames.
        uint32_t c = (cursor % kRingBytes) & ~(kWriteGranule - 1);
        int32_t d = static_cast<int32_t>(c) - static_cast<int32_t>(output.writeCursor);
        if (d == 0) break;
        if (d < 0) d += static_cast<int32_t>(kRingBytes);
        output.bytesConsumed = addWrapping(output.bytesConsumed, d);

        status = device.lock(device.self, output.writeCursor, static_cast<uint32_t>(d), false,
                             &output.regions[0], &output.regions[1]);
        // Moved even if the lock failed, or the next pass would count the same stretch again.
        output.writeCursor = c;
        if (status == RingStatus::lost) {
            // The skipped stretch stays counted in bytesConsumed but is not
            // rendered: measure again from the new write cursor.
            device.restore(device.self);
            output.regions[0] = RingRegion{nullptr, 0};
            output.regions[1] = RingRegion{nullptr, 0};
            continue;
        }
        if (status != RingStatus::ok) {
            // The song still advances; its frames are discarded.
            output.regions[0].bytes = nullptr;
            output.regions[1].bytes = nullptr;
        }

        output.callback(output.context, output.renderBuffer, static_cast<uint32_t>(d) / 4);

        const float* source = output.renderBuffer;
        convertInto(output.regions[0], source, output.outputScale);
        convertInto(output.regions[1], source, output.outputScale);
        if (status == RingStatus::ok) device.unlock(device.self, output.regions[0], output.regions[1]);
        break;
    }
    leaveLock(output.lock);
}

void closeSoundOutput(SoundOutput& output) {
    output.quit.store(1, std::memory_order_release);
    bool threadEnded = true;
    if (output.thread.running) {
        signalEvent(output.wake);
        threadEnded = joinThread(output.thread, kCloseWaitMs);
    }
    if (!threadEnded) {
        // The thread is still inside a fill: tearing its lock, event and
        // device down under it would crash. The process is ending anyway.
        return;
    }
    destroyEvent(output.wake);
    destroyLock(output.lock);
    if (output.deviceOpen && output.device.release != nullptr) {
        output.device.release(output.device.self);
    }
    output.deviceOpen = false;
}

// Adds the cursor's lead over writeCursor to the byte count: -61440 consumed, writeCursor 4096 and
// cursor 4200 give -61336. A failed read, or a lead of 16384 bytes or more, such as a cursor just
// behind writeCursor, returns the last good position.
int32_t playPosition(SoundOutput& output) {
    enterLock(output.lock);
    uint32_t p = 0;
    if (output.device.playCursor(output.device.self, &p) == RingStatus::ok) {
        output.positionCursor = p;
        int32_t d = static_cast<int32_t>(p % kRingBytes) - static_cast<int32_t>(output.writeCursor);
        if (d < 0) d += static_cast<int32_t>(kRingBytes);
        if (static_cast<uint32_t>(d) < kPositionWindow)
            output.lastPosition = addWrapping(output.bytesConsumed, d);
    }
    int32_t result = output.lastPosition;
    leaveLock(output.lock);
    return result;
}

void setVolume(SoundOutput& output, float volume) { output.outputScale = volume * kDefaultOutputScale; }

void wakeSoundOutput(SoundOutput& output) { signalEvent(output.wake); }

// Holds off mix passes and playPosition until unlockSoundOutput, so a long hold delays the
// refilling of the ring.
void lockSoundOutput(SoundOutput& output) { enterLock(output.lock); }

void unlockSoundOutput(SoundOutput& output) { leaveLock(output.lock); }

}  // namespace zorvi
