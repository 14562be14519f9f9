// The subcommands of zorvi-song that live beside its main: each takes the
// arguments after its name (argv[0] is the subcommand's name) and returns the
// exit code (file_io.h).
#pragma once

#include "file_io.h"

namespace zorvi {

int runRender(int argc, char** argv);
extern const char kRenderHelp[];
int runPlay(int argc, char** argv);
extern const char kPlayHelp[];
int runParams(int argc, char** argv);
extern const char kParamsHelp[];
int runPreview(int argc, char** argv);
extern const char kPreviewHelp[];
int runSay(int argc, char** argv);
extern const char kSayHelp[];

}  // namespace zorvi
