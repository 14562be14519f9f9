// The golden songs: many tiny songs, each putting one unit or one piece of
// the wiring to work (a waveform, a filter type, a routing source, a shaper
// mode, an LFO option, an envelope shape, a piece of the channel strip, a
// master unit, the speech voice, the voice allocation), whose renders are
// kept in tests/golden/expected/ and compared sample by sample
// (golden_test.cpp).
//
// Every song starts from the same plain patch (one saw through no filter,
// no effect, a neutral master section) with every parameter byte written
// out, so that no song leans on the parameter table's defaults; its case in
// golden_songs.cpp then changes what its unit needs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "audio/song/song_writer.h"

namespace zorvi::golden {

struct GoldenSong {
    const char* name;  // also the file name of its render: expected/NAME.f32
    const char* what;  // the unit or the wiring it shows
    void (*shape)(SongRecord& song);
};

// The table of songs, in the order of the units.
std::span<const GoldenSong> goldenSongs();

// The song's image: the plain song changed by the case.
std::vector<uint8_t> goldenSongImage(const GoldenSong& song);

// Plays an image as `zorvi-song render --seed 0 --tail 0` does (44100 Hz,
// fixed LFO seeds from 0), to its last event: interleaved float32 stereo
// frames. Empty when the image is not valid; message then says why.
std::vector<float> renderGoldenSong(const std::vector<uint8_t>& image, std::string& message);

}  // namespace zorvi::golden
