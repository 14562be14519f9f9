/*
 * Writes a stereo WAV file in three steps that share one WavWriter. beginWav resets its state and
 * writes the header, writeWavFrames converts and appends blocks while counting frames, and
 * finishWav compares that count with what the header says and rewrites the header where needed and
 * possible. The first failure stays in the error field and makes the later steps return false
 * until beginWav clears it.
 */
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

// Two channels of 2 bytes for pcm16, or of 4 bytes for float32.
uint32_t bytesPerFrame(WavFormat format) { return format == WavFormat::pcm16 ? 4 : 8; }

// Low byte first, as WAV requires, whatever the byte order of the host: 0x1234 becomes 34 12. Bits
// above the lower 16 are dropped.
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
// kUnknownFrames gives 0xFFFFFFFF sizes.
std::vector<uint8_t> header(WavFormat format, uint32_t sampleRate, uint64_t frames) {
    const bool pcm = format == WavFormat::pcm16;
    const bool known = frames != kUnknownFrames;
    const uint32_t frameBytes = bytesPerFrame(format);
    // The product fits in 32 bits because beginWav and writeWavFrames keep known counts within
    // maxWavFrames.
    const uint32_t dataBytes = known ? uint32_t(frames * frameBytes) : 0xFFFFFFFFu;
    std::vector<uint8_t> out;
    out.reserve(wavHeaderBytes(format));
    putTag(out, "RIFF");
    // The RIFF size leaves out its own tag and size field, 8 bytes: 44100 pcm16 frames give 44 - 8
    // + 176400 = 176436.
    put32(out, known ? wavHeaderBytes(format) - 8 + dataBytes : 0xFFFFFFFFu);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, pcm ? 16 : 18);
    put16(out, pcm ? kFormatPcm : kFormatFloat);
    put16(out, kChannels);
    put32(out, sampleRate);
    put32(out, sampleRate * frameBytes);
    put16(out, frameBytes);
    put16(out, pcm ? 16 : 32);
    // These 2 + 12 bytes are the difference between the 44 and 58 of wavHeaderBytes, which must
    // change along with this layout.
    if (!pcm) {
        put16(out, 0);
        putTag(out, "fact");
        put32(out, 4);
        put32(out, known ? uint32_t(frames) : 0xFFFFFFFFu);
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

// For pcm16 this is (4294967294 - 44) / 4, rounded down to 1073741812 frames.
uint64_t maxWavFrames(WavFormat format) {
    // 0xFFFFFFFF stays free: it means "unknown" in a stream's header.
    return (0xFFFFFFFEull - wavHeaderBytes(format)) / bytesPerFrame(format);
}

bool beginWav(WavWriter& wav, std::FILE* file, bool seekable, WavFormat format, uint32_t sampleRate,
              uint64_t expectedFrames) {
    wav.file = file;
    wav.seekable = seekable;
    wav.format = format;
    wav.sampleRate = sampleRate;
    wav.frames = 0;
    wav.error.clear();
    // Checked before anything is written, so a length that is too long leaves the file untouched.
    if (expectedFrames != kUnknownFrames && expectedFrames > maxWavFrames(format)) {
        return fail(wav, "the render is too long for a WAV file");
    }
    // A file the writer can go back in starts at 0 frames and is completed.
    wav.headerFrames = expectedFrames == kUnknownFrames && seekable ? 0 : expectedFrames;
    return writeBytes(wav, header(format, sampleRate, wav.headerFrames));
}

bool writeWavFrames(WavWriter& wav, const float* frames, uint32_t frameCount) {
    if (!wav.file || !wav.error.empty()) return false;
    if (wav.frames + frameCount > maxWavFrames(wav.format)) {
        return fail(wav, "the render is too long for a WAV file");
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(frameCount) * bytesPerFrame(wav.format));
    // Counts samples, not frames. The limit above keeps frameCount low enough that doubling it
    // can't overflow 32 bits.
    for (uint32_t i = 0; i < 2 * frameCount; ++i) {
        if (wav.format == WavFormat::pcm16) {
            put16(bytes, uint16_t(convertSample(frames[i], kDefaultOutputScale)));
        } else {
            uint32_t bits;
            // Copies the bit pattern without breaking the aliasing rules: 1.0f is stored as 00 00
            // 80 3F.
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
    // Nothing to rewrite when the counts agree, or when a stream was begun with unknown length and
    // keeps its 0xFFFFFFFF sizes.
    if (!wav.error.empty() || wav.frames == wav.headerFrames || wav.headerFrames == kUnknownFrames) {
        return wav.error.empty();
    }
    if (!wav.seekable) {
        return fail(wav, "wrote " + std::to_string(wav.frames) + " frames where the header promised " +
                             std::to_string(wav.headerFrames));
    }
    if (std::fseek(wav.file, 0, SEEK_SET) != 0) return fail(wav, std::strerror(errno));
    // The new header has the same length as the old one, so it covers exactly those bytes and no
    // samples. The file position is then just after the header, so no frames may be appended
    // afterwards.
    if (!writeBytes(wav, header(wav.format, wav.sampleRate, wav.frames))) return false;
    wav.headerFrames = wav.frames;
    return true;
}

}  // namespace zorvi
