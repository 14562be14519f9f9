// Offline playback of a song image, as the program plays it: the player set up
// the way the program's start-up sets it up, rendered in chunks like the sound
// output's fills, and the float frames converted to the output's 16-bit
// samples. Shared by `zorvi-song render` and the capture tool, so that both
// give the same samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/song/song_player.h"

namespace zorvi {

inline constexpr uint32_t kRenderRate = 44100;
inline constexpr uint32_t kRenderChunkFrames = 4096;

// Sample rate 44100, the LFO seeds from `seed` on, the muted channels (bit c:
// 0-based channel c), then open, reset and play. The image must have passed
// validateSongImage and must outlive the player's use of it. Returns false
// when the player does not accept it.
bool startSongRender(SongPlayer& player, const uint8_t* image, size_t size, uint32_t seed,
                     uint32_t mutedChannels);

// count interleaved stereo frames as the sound output converts them.
void toOutputSamples(const float* frames, uint32_t count, int16_t* samples);

}  // namespace zorvi
