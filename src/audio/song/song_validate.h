// Full check of a song image from outside the program (a file given to a
// tool): the player and the synth trust an image's contents, so anything
// that would make them read outside it, index past a table, divide by zero
// or overflow the message buffer is refused here, with a message saying what
// and where. Every image in the documented format is accepted, with these
// stricter rules:
//   - a GlobalParams block holds at least the kGlobalValueCount bytes the
//     synth reads, and those bytes are at most 127;
//   - every instrument's voice and channel bytes and routing amounts are at
//     most 127 (routing sources and destinations may be any byte): the units
//     are made for values up to 128, and beyond it some leave their stable
//     range and fill the output with non-finite values;
//   - every data byte the event streams send (note, velocity, program, bend
//     and controller values) is below 128: the message stream reads a byte
//     with bit 7 set as a status byte, so such a value would start another
//     message (255 would even reset the synth);
//   - every speech text lies inside the SpeechTexts block.
// The program's own open keeps its three size checks.
//
// Runs on the calling thread and allocates (it is for tools and tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/synth/master_section.h"

namespace zorvi {

inline constexpr uint32_t kMaxPpqn = 429496;                              // ppqn * 10000 must fit 32 bits
inline constexpr uint32_t kMinGlobalsSize = uint32_t(kGlobalValueCount);  // the bytes the synth reads

struct SongValidation {
    bool ok = false;
    std::string message;      // empty when ok
    uint64_t songFrames = 0;  // frames from play to the step that finishes the song
    uint64_t steps = 0;       // steps the song takes
    uint32_t instrumentCount = 0;
    // The pulse a refusal is about (an event's, or where the step frames or
    // the message buffer overflow), 0xFFFFFFFF when it is about no pulse.
    uint32_t problemPulse = 0xFFFFFFFF;
};

// sampleRate: the rate the song will be played at (the step frame counts
// depend on it).
SongValidation validateSongImage(const uint8_t* image, size_t size, uint32_t sampleRate = 44100);

}  // namespace zorvi
