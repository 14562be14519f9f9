// What `zorvi-song info` tells about a song image. Channels are counted from
// 1, as in MIDI (16 is the speech channel); notes are note-ons, and the note
// events (ons and offs) are counted beside them.
#pragma once

#include <string>

#include "audio/song/song_validate.h"
#include "song_decode.h"

namespace zorvi {

std::string songInfoText(const DecodedSong& song, const SongValidation& check);
std::string songInfoJson(const DecodedSong& song, const SongValidation& check);

}  // namespace zorvi
