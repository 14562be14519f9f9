// What the fuzz targets share: a failed property stops the run with one line
// saying what failed (libFuzzer keeps the input, the replay driver names
// it), a bounded render of an accepted image, and the small MIDI file the
// song-file target builds against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvi {

// Prints "fuzz property failed: what" and aborts when ok is false.
void fuzzCheck(bool ok, const std::string& what);

// Opens an image that validateSongImage accepted the way the program does,
// resets and plays it with LFO seed 0, and renders up to maxFrames frames in
// pieces whose lengths follow from pieceSeed. Every sample must be finite,
// and the song must finish exactly after songFrames frames (the validator's
// count) when that is within maxFrames.
void renderAcceptedImage(const uint8_t* image, size_t size, uint64_t songFrames, uint64_t maxFrames,
                         uint32_t pieceSeed);

// FNV-1a of the input: a per-input seed that replays identically.
uint32_t inputHash(const uint8_t* data, size_t size);

// A small valid Standard MIDI File: a tempo track and three channels (1 on
// program 0, 2 changing to program 1, 16 the speech channel), half a second
// at 120 BPM.
const std::vector<uint8_t>& smallMidiFile();

}  // namespace zorvi
