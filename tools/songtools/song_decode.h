// Turns a song image back into the writer's records, so that tools can show,
// export or rebuild it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/song/song_writer.h"

namespace zorvi {

// The image must have passed validateSongImage. Fills every stream, the tempo
// table, the GlobalParams bytes, the bank records (in program order) and the
// speech texts (in slot order). speechBlockSize tells how the image stores its
// texts: 0 (none, every slot a space), a real block, or 8192 and more.
struct DecodedSong {
    SongRecord song;
    uint32_t speechSizeField = 0;
    bool speechDefaults = false;  // the size selected the single-space texts
    size_t imageBytes = 0;
    uint32_t globalsBytes = 0;
    uint32_t bankBytes = 0;
    std::vector<uint32_t> bankOffsets;
    // Names for the song file, per program ("" for none). An image holds no
    // names; nameLibraryPresets (preset_library.h) names the instruments
    // whose bytes are a library preset's.
    std::vector<std::string> instrumentNames;
    std::vector<uint8_t> bankBlock;    // as the image holds it
    std::vector<uint8_t> speechBlock;  // as the image holds it (empty with the defaults)
    size_t partsEnd = 0;               // where the last part ends; bytes after it are no part
};

bool decodeSongImage(const uint8_t* image, size_t size, DecodedSong& out, std::string& error);

}  // namespace zorvi
