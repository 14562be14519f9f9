// The subcommands of zorvi-song. Each takes the arguments after its name
// (argv[0] is the subcommand's name) and returns the exit code:
// 0 done, 1 bad input (unreadable or invalid files, unwritable output),
// 2 bad usage.
#pragma once

namespace zorvi {

inline constexpr int kExitOk = 0;
inline constexpr int kExitBadInput = 1;
inline constexpr int kExitUsage = 2;

int runRender(int argc, char** argv);
int runPlay(int argc, char** argv);
extern const char kPlayHelp[];
int runParams(int argc, char** argv);
int runPreview(int argc, char** argv);
int runSay(int argc, char** argv);

}  // namespace zorvi
