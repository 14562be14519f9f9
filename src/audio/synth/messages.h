// Message dispatch: applies MIDI-style messages to the synth, with voice
// allocation and stealing under each instrument's voice limit.
#pragma once

#include <cstdint>

namespace zorvi {

struct Synth;

// Applies a MIDI-style message stream with running status, ended by 0xFD.
void processMessages(Synth& synth, const uint8_t* messages);

}  // namespace zorvi
