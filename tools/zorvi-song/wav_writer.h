// A small streaming WAV writer: stereo, 16-bit PCM or 32-bit float. The
// header is written with zero sizes first and completed by finishWav, so a
// render of unknown length streams straight to the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zorvi {

enum class WavFormat { pcm16, float32 };

struct WavWriter {
    std::FILE* file = nullptr;
    WavFormat format = WavFormat::pcm16;
    uint32_t sampleRate = 0;
    uint64_t frames = 0;
    std::string error;  // set by the first failure
};

// Creates (or truncates) path and writes the provisional header.
bool openWav(WavWriter& wav, const std::string& path, WavFormat format, uint32_t sampleRate);

// Appends interleaved stereo float frames: converted to 16 bits exactly as
// the sound output converts (outputScale 32768, nearest with ties to even,
// clipped to +-32600), or stored as they are for float32.
bool writeWavFrames(WavWriter& wav, const float* frames, uint32_t frameCount);

// Completes the header and closes the file. Returns false (with error set)
// if anything failed since openWav; the file is closed in every case.
bool finishWav(WavWriter& wav);

// Closes without completing (the caller removes the file).
void abandonWav(WavWriter& wav);

// Bytes of the header openWav writes.
uint32_t wavHeaderBytes(WavFormat format);

}  // namespace zorvi
