// The song image the programs play, embedded at build time (see
// data/CMakeLists.txt). Read in place; never written.
#pragma once

#include <cstdint>

namespace zorvi {

extern const uint8_t kSongImage[];
extern const uint32_t kSongImageSize;

}  // namespace zorvi
