// zorvi-song's build, export and info subcommands. Each takes the arguments
// after its name (argv[0] is the subcommand's name) and returns the exit
// code: 0 done, 1 bad input, 2 bad usage.
#pragma once

namespace zorvi {

inline constexpr int kSongToolOk = 0;
inline constexpr int kSongToolBadInput = 1;
inline constexpr int kSongToolUsage = 2;

int runBuild(int argc, char** argv);
int runExport(int argc, char** argv);
int runInfo(int argc, char** argv);

}  // namespace zorvi
