// The shipped song's sound design (data/song/SONG.toml), embedded at build
// time: what the plugin starts with.
#pragma once

#include <cstdint>

namespace zorvi {

extern const uint8_t kDefaultDesign[];
extern const uint32_t kDefaultDesignSize;

}  // namespace zorvi
