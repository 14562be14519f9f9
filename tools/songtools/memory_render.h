// Plays a song image into memory, as `zorvi-song render` does, for the
// commands that make sounds of their own (preview, say) and for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvi {

// The song's frames up to its last event, then a tail that ends after 0.5 s
// below -96 dBFS or after maxTailSeconds. Interleaved stereo float frames at
// 44100 Hz, LFO seeds from 0.
bool renderSongToMemory(const std::vector<uint8_t>& image, double maxTailSeconds, std::vector<float>& frames,
                        std::string& error);

}  // namespace zorvi
