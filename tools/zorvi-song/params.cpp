// zorvi-song params: the parameter reference in musical units.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "param_reference.h"

namespace zorvi {

const char kParamsHelp[] =
    "usage: zorvi-song params [NAME|GROUP] [--markdown]\n"
    "\n"
    "Shows the sound parameters a song file sets: each one's range, default and\n"
    "meaning, and its values in musical units (ms, Hz, dB, semitones, cents, mode\n"
    "names) as the engine makes them at 44100 Hz.\n"
    "\n"
    "  NAME        one parameter with all of its values (env1.envAttack), every\n"
    "              parameter of a unit (osc1, compressor) or every one of that name\n"
    "              (cutoff); 'globals.delay.timeLeft' picks the group\n"
    "  GROUP       voice, channel, instrument, routing or globals\n"
    "  --markdown  the whole reference as Markdown (docs/parameters.md)\n"
    "  -h, --help  this text\n"
    "\n"
    "Exit codes: 0 shown, 2 usage or an unknown name.\n";

namespace {

// reportFailure prints the message and its result is handed on, so runParams can report and return
// in one statement.
int usageError(const std::string& message) {
    return reportFailure(kExitUsage, message + " (see 'zorvi-song help params')");
}

}  // namespace

// Reads the whole command line first and then prints one of two things: the full Markdown
// reference, or the parameters that selectParams finds for the name. Help is the exception and
// returns at once.
int runParams(int argc, char** argv) {
    std::string name;
    bool markdown = false;
    bool haveName = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kParamsHelp, stdout);
            return kExitOk;
        }
        if (arg == "--markdown") {
            markdown = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option '" + arg + "'");
        } else if (haveName) {
            return usageError("one name at a time");
        } else {
            // A lone "-" also arrives here, because the option test above asks for more than one
            // character.
            name = arg;
            haveName = true;
        }
    }
    if (markdown) {
        // Checked after the loop so that the name is refused on either side of --markdown.
        if (haveName) return usageError("--markdown writes the whole reference; give no name with it");
        std::fputs(paramReferenceMarkdown().c_str(), stdout);
        return kExitOk;
    }
    // Without a name this passes the empty string.
    const std::vector<const ParamInfo*> params = selectParams(name);
    if (params.empty()) {
        // Near names are offered in the message when there are some; either way the exit code is
        // the usage one.
        const std::string near = nearParamNames(name);
        return usageError("no parameter, unit or group '" + name + "'" +
                          (near.empty() ? std::string() : " (perhaps " + near + ")"));
    }
    // Up to two matches are shown with all of their values; a longer selection leaves them out.
    const bool allValues = params.size() <= 2;
    std::fputs(paramReferenceText(params, allValues).c_str(), stdout);
    return kExitOk;
}

}  // namespace zorvi
