// From the synth's 44100 Hz to the host's rate, with libsoxr (high quality,
// linear phase, one thread).
//
// The synth's frames go in whole ticks of 128, so what the resampler does
// depends only on the frames, never on the host's block sizes: the output is
// the one a file of the same frames, fed tick by tick, gives. The output
// comes `latency` frames late (reported to the host), which is how far the
// resampler's filter and its block processing reach ahead; setUp works it
// out by running the same resampler over silence.
//
// setUp and clear run off the audio thread; they create the resampler and
// run it long enough that it has made all the buffers it keeps using, so the
// audio thread's calls allocate nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct soxr;

namespace zorvi {

inline constexpr uint32_t kSynthRate = 44100;
inline constexpr uint32_t kConverterChunk = 128;  // input frames per push, one synth tick

struct RateConverter {
    soxr* resampler = nullptr;
    uint32_t outputRate = kSynthRate;
    uint32_t latency = 0;     // output frames
    uint64_t skip = 0;        // resampler frames still to drop before the first output
    std::vector<float> fifo;  // interleaved stereo frames ready for output
    size_t fifoStart = 0;     // frames
    size_t fifoCount = 0;     // frames
    uint64_t underflows = 0;  // frames output as silence because none was ready (never expected)
};

// Prepares conversion to outputRate (not 44100). Returns false with a message
// when the resampler cannot be made.
bool setUpRateConverter(RateConverter& converter, uint32_t outputRate, std::string& error);
void clearRateConverter(RateConverter& converter);

// One tick of interleaved stereo frames in (at most kConverterChunk).
void pushRateConverter(RateConverter& converter, const float* frames, uint32_t count);

// count frames out, in two planes.
void pullRateConverter(RateConverter& converter, float* left, float* right, uint32_t count);

// Resamples a whole file of interleaved 44100 Hz frames the same way, with
// the same latency (silence first): for checks and tools.
bool convertFrames(const std::vector<float>& input, uint32_t outputRate, std::vector<float>& output,
                   uint64_t outputFrames, std::string& error);

}  // namespace zorvi
