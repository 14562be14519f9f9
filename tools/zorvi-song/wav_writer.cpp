#include "wav_writer.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "audio/output/sample_convert.h"

namespace zorvi {

namespace {

constexpr uint16_t kChannels = 2;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;

uint32_t bytesPerFrame(WavFormat format) { return format == WavFormat::pcm16 ? 4 : 8; }

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void putTag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(tag[i]));
}

// RIFF header, fmt chunk (18 bytes with an empty extension for float, as the
// format asks for non-PCM data, plus a fact chunk), data chunk header.
std::vector<uint8_t> header(WavFormat format, uint32_t sampleRate, uint64_t frames) {
    const bool pcm = format == WavFormat::pcm16;
    const uint32_t dataBytes = uint32_t(frames * bytesPerFrame(format));
    const uint32_t frameBytes = bytesPerFrame(format);
    std::vector<uint8_t> out;
    out.reserve(wavHeaderBytes(format));
    putTag(out, "RIFF");
    put32(out, wavHeaderBytes(format) - 8 + dataBytes);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, pcm ? 16 : 18);
    put16(out, pcm ? kFormatPcm : kFormatFloat);
    put16(out, kChannels);
    put32(out, sampleRate);
    put32(out, sampleRate * frameBytes);
    put16(out, frameBytes);
    put16(out, pcm ? 16 : 32);
    if (!pcm) {
        put16(out, 0);
        putTag(out, "fact");
        put32(out, 4);
        put32(out, uint32_t(frames));
    }
    putTag(out, "data");
    put32(out, dataBytes);
    return out;
}

bool fail(WavWriter& wav, const std::string& what) {
    if (wav.error.empty()) wav.error = what;
    return false;
}

bool writeBytes(WavWriter& wav, const std::vector<uint8_t>& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), wav.file) != bytes.size()) {
        return fail(wav, std::strerror(errno));
    }
    return true;
}

}  // namespace

uint32_t wavHeaderBytes(WavFormat format) { return format == WavFormat::pcm16 ? 44 : 58; }

bool openWav(WavWriter& wav, const std::string& path, WavFormat format, uint32_t sampleRate) {
    wav.format = format;
    wav.sampleRate = sampleRate;
    wav.frames = 0;
    wav.error.clear();
    wav.file = std::fopen(path.c_str(), "wb");
    if (!wav.file) return fail(wav, std::strerror(errno));
    return writeBytes(wav, header(format, sampleRate, 0));
}

bool writeWavFrames(WavWriter& wav, const float* frames, uint32_t frameCount) {
    if (!wav.file || !wav.error.empty()) return false;
    const uint64_t limit = (0xFFFFFFFFull - wavHeaderBytes(wav.format)) / bytesPerFrame(wav.format);
    if (wav.frames + frameCount > limit) return fail(wav, "the render is too long for a WAV file");
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(frameCount) * bytesPerFrame(wav.format));
    for (uint32_t i = 0; i < 2 * frameCount; ++i) {
        if (wav.format == WavFormat::pcm16) {
            put16(bytes, uint16_t(convertSample(frames[i], kDefaultOutputScale)));
        } else {
            uint32_t bits;
            std::memcpy(&bits, &frames[i], 4);
            put32(bytes, bits);
        }
    }
    if (!writeBytes(wav, bytes)) return false;
    wav.frames += frameCount;
    return true;
}

bool finishWav(WavWriter& wav) {
    if (!wav.file) return fail(wav, "no file");
    if (wav.error.empty()) {
        if (std::fseek(wav.file, 0, SEEK_SET) != 0) {
            fail(wav, std::strerror(errno));
        } else {
            writeBytes(wav, header(wav.format, wav.sampleRate, wav.frames));
        }
    }
    if (std::fclose(wav.file) != 0) fail(wav, std::strerror(errno));
    wav.file = nullptr;
    return wav.error.empty();
}

void abandonWav(WavWriter& wav) {
    if (wav.file) std::fclose(wav.file);
    wav.file = nullptr;
}

}  // namespace zorvi
