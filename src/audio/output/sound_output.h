// Streaming sound output: an endless 16-bit stereo stream at 44100 Hz.
//
// A looping ring of 65536 bytes (16384 frames, about 372 ms) is kept filled
// behind the device's play cursor by the mixThread, which wakes at least every
// 21 ms, asks the FillCallback for exactly the frames the cursor has freed,
// converts them (x outputScale, nearest-even, clipped to +-32600) and writes
// them into the ring. Every frame is heard one ring length after it is
// written. The callback runs on the mixThread with the output's lock held.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/output/ring_device.h"
#include "platform/threads.h"

namespace zorvi {

// Must write exactly frameCount interleaved float32 stereo frames (full scale
// +-1.0). frameCount is a multiple of 8 and at most 16376.
using FillCallback = void (*)(void* context, float* frames, uint32_t frameCount);

struct OutputFormat {
    uint16_t formatTag;       // 1: PCM
    uint16_t channels;        // 2
    uint32_t sampleRate;      // 44100
    uint32_t bytesPerSecond;  // 176400
    uint16_t blockAlign;      // 4
    uint16_t bitsPerSample;   // 16
    uint16_t extraSize;       // 0
};

inline constexpr OutputFormat kOutputFormat{1, 2, kOutputSampleRate, kOutputSampleRate * 4, 4, 16, 0};

struct SoundOutput {
    RingDevice device;
    bool deviceOpen;
    FillCallback callback;
    void* context;
    float outputScale;           // 32768 x volume
    std::atomic<uint32_t> quit;  // set by close, polled by the mixThread
    Thread thread;
    RingRegion regions[2];  // the current lock's regions
    uint32_t playCursor;    // as last read by the mixThread
    uint32_t writeCursor;   // refilled up to here; a multiple of 32
    Event wake;
    Lock lock;
    uint32_t positionCursor;  // as last read by playPosition
    int32_t bytesConsumed;    // bytes of the stream written into the ring, minus one ring
    int32_t lastPosition;     // last result of playPosition
    OutputFormat format;
    float renderBuffer[kRingFrames * 2];
};

// Starts on the platform's device. Returns whether the output is running.
bool startSoundOutput(SoundOutput& output, FillCallback callback, void* context, void* window);
// Starts on the given device (tests script one).
bool startSoundOutputOn(SoundOutput& output, const RingDevice& device, FillCallback callback, void* context,
                        void* window);
// Stops the mixThread (waiting at most 1000 ms) and releases everything.
void closeSoundOutput(SoundOutput& output);

// Playback position of the stream in bytes of the 16-bit stream (4 per frame);
// negative during the first ring length after start. A 32-bit count: it wraps
// after 2^31 bytes (about 3.4 hours), so long runs take differences.
int32_t playPosition(SoundOutput& output);
void setVolume(SoundOutput& output, float volume);
// Makes the mixThread fill at once.
void wakeSoundOutput(SoundOutput& output);
void lockSoundOutput(SoundOutput& output);
void unlockSoundOutput(SoundOutput& output);

// One pass of the mixThread after its wait: measure the distance the play
// cursor moved, render that many frames and write them behind it. Exposed so
// that tests can step the output without a thread.
void runMixPass(SoundOutput& output);

}  // namespace zorvi
