// Command-line arguments and option values that more than one zorvi-song
// command takes.
#pragma once

#include <cstdint>
#include <string>

namespace zorvi {

// Walks a command line's arguments (argv[0], the command's name, is skipped):
// "--name=value" comes apart into the name and its value; otherwise a value
// is the argument after the name.
struct ArgumentReader {
    int argc;
    char** argv;
    int at = 0;           // the argument read last
    std::string arg{};    // its name ("--format", "-o") or the argument itself
    std::string value{};  // the value given after "=", if any
    bool inlineValue = false;
};

// Moves to the next argument; false after the last.
bool nextArgument(ArgumentReader& reader);
// The option's value: the one after "=", else the next argument (which is
// then used up); false when there is none.
bool takeValue(ArgumentReader& reader, std::string& out);

// "--seed N": a whole number from 0 to 4294967295.
bool parseSeed(const char* text, uint32_t& seed);

// "1,2,16": MIDI channel numbers 1 to 16, as a mask of 0-based channels.
bool parseChannels(const std::string& text, uint32_t& mask);

}  // namespace zorvi
