// What `zorvi-song info` tells about a song image.
#pragma once

#include <string>

#include "audio/song/song_validate.h"
#include "song_decode.h"

namespace zorvi {

std::string songInfoText(const DecodedSong& song, const SongValidation& check);
std::string songInfoJson(const DecodedSong& song, const SongValidation& check);

}  // namespace zorvi
