// zorvi-song's build, export and info subcommands. Each takes the arguments
// after its name (argv[0] is the subcommand's name) and returns the exit
// code (file_io.h): 0 done, 1 bad input, 2 bad usage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/song/song_validate.h"

namespace zorvi {

int runBuild(int argc, char** argv);
int runExport(int argc, char** argv);
int runInfo(int argc, char** argv);

extern const char kBuildHelp[];
extern const char kExportHelp[];
extern const char kInfoHelp[];

// Reads a song image and checks it fully. The error says what is wrong; for a
// song file or a MIDI file given in its place, that it must be built first.
bool loadSongImage(const std::string& path, std::vector<uint8_t>& image, SongValidation& check,
                   std::string& error);

}  // namespace zorvi
