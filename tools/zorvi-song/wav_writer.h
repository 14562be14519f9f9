// A small streaming WAV writer: stereo, 16-bit PCM or 32-bit float, into an
// open file. The header goes first: with the exact sizes when the number of
// frames is known beforehand; otherwise it is completed at the end on a file
// the writer can go back in, and on a stream holds 0xFFFFFFFF as the RIFF
// and data sizes, which readers take as "up to the end of the stream".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zorvi {

enum class WavFormat { pcm16, float32 };

inline constexpr uint64_t kUnknownFrames = ~uint64_t(0);

struct WavWriter {
    std::FILE* file = nullptr;
    bool seekable = false;
    WavFormat format = WavFormat::pcm16;
    uint32_t sampleRate = 0;
    uint64_t frames = 0;        // written so far
    uint64_t headerFrames = 0;  // what the header says, kUnknownFrames for 0xFFFFFFFF
    std::string error;          // set by the first failure
};

// Writes the header. expectedFrames is the length when known beforehand,
// else kUnknownFrames.
bool beginWav(WavWriter& wav, std::FILE* file, bool seekable, WavFormat format, uint32_t sampleRate,
              uint64_t expectedFrames);

// Appends interleaved stereo float frames: converted to 16 bits exactly as
// the sound output converts (outputScale 32768, nearest with ties to even,
// clipped to +-32600), or stored as they are for float32.
bool writeWavFrames(WavWriter& wav, const float* frames, uint32_t frameCount);

// Completes the header where it can go back; a stream given an exact length
// must have received exactly that many frames. Does not close the file.
bool finishWav(WavWriter& wav);

// Bytes of the header beginWav writes.
uint32_t wavHeaderBytes(WavFormat format);

// The most frames a WAV file can hold.
uint64_t maxWavFrames(WavFormat format);

}  // namespace zorvi
