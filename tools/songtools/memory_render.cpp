/*
 * Checks a song image, plays it through one player and gathers the samples in the caller's vector.
 * The song's exact length is rendered first, chunk by chunk, then a tail that stops at a long
 * enough quiet run or at the limit. Both loops share the player and the chunk buffer, so the tail
 * carries on where the song stopped.
 */
#include "memory_render.h"

#include <cmath>
#include <memory>

#include "audio/song/song_validate.h"
#include "song_render.h"

namespace zorvi {
namespace {

// Amplitude from decibels: 10^(-96/20) is about 0.0000158.
constexpr float kQuietLevel = 1.5848931924611134e-05f;  // -96 dBFS
constexpr uint32_t kQuietFrames = kRenderRate / 2;

}  // namespace

bool renderSongToMemory(const std::vector<uint8_t>& image, double maxTailSeconds, std::vector<float>& frames,
                        std::string& error) {
    const SongValidation song = validateSongImage(image.data(), image.size(), kRenderRate);
    if (!song.ok) {
        error = "not a playable song image: " + song.message;
        return false;
    }
    auto player = std::make_unique<SongPlayer>();
    if (!startSongRender(*player, image.data(), image.size(), 0, 0)) {
        error = "the song image was refused";
        return false;
    }
    // Cleared only after both checks, so a refused image leaves the caller's frames untouched.
    frames.clear();
    std::vector<float> chunk(2 * size_t(kRenderChunkFrames));
    for (uint64_t left = song.songFrames; left > 0;) {
        const uint32_t n = left < kRenderChunkFrames ? uint32_t(left) : kRenderChunkFrames;
        renderSong(*player, chunk.data(), n);
        frames.insert(frames.end(), chunk.begin(), chunk.begin() + 2 * n);
        left -= n;
    }
    const uint64_t maxTail = uint64_t(std::llround(maxTailSeconds * kRenderRate));
    uint64_t tail = 0;
    // Counts quiet frames in a row across chunk borders. It starts at 0 here, so silence at the
    // song's own end does not shorten the tail.
    uint32_t quiet = 0;
    while (tail < maxTail && quiet < kQuietFrames) {
        const uint32_t n =
            maxTail - tail < kRenderChunkFrames ? uint32_t(maxTail - tail) : kRenderChunkFrames;
        renderSong(*player, chunk.data(), n);
        uint32_t keep = n;
        for (uint32_t i = 0; i < n; ++i) {
            const bool silent =
                std::fabs(chunk[2 * i]) < kQuietLevel && std::fabs(chunk[2 * i + 1]) < kQuietLevel;
            quiet = silent ? quiet + 1 : 0;
            if (quiet == kQuietFrames) {
                // The frame that completes the run is kept and the rest of the chunk dropped.
                keep = i + 1;
                break;
            }
        }
        frames.insert(frames.end(), chunk.begin(), chunk.begin() + 2 * keep);
        tail += keep;
    }
    closeSong(*player);
    return true;
}

}  // namespace zorvi
