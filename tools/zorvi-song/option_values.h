// Option values that more than one zorvi-song command takes.
#pragma once

#include <cstdint>
#include <string>

namespace zorvi {

// "--seed N": a whole number from 0 to 4294967295.
bool parseSeed(const char* text, uint32_t& seed);

// "1,2,16": MIDI channel numbers 1 to 16, as a mask of 0-based channels.
bool parseChannels(const std::string& text, uint32_t& mask);

}  // namespace zorvi
