// zorvi-song: the song tool. One subcommand per task, dispatched by table.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "file_io.h"
#include "song_commands.h"

#ifndef ZORVI_VERSION
// Used when the build passes no version, so that --version still compiles and prints something.
#define ZORVI_VERSION "unknown"
#endif

namespace {

// One row of the command table. run gets the arguments shifted so that argv[0] is the subcommand's
// name; help is the full text that 'help COMMAND' prints.
struct Subcommand {
    const char* name;
    const char* summary;
    int (*run)(int argc, char** argv);
    const char* help;
};

// Both the dispatch in main and the list in printUsage read this table, so a new subcommand needs
// a row here and its declarations in a header. The rows are listed in this order.
const Subcommand kSubcommands[] = {
    {"build", "build a song image from SONG.toml and the MIDI file it names", zorvi::runBuild,
     zorvi::kBuildHelp},
    {"export", "write a song image back as SONG.toml and SONG.mid", zorvi::runExport, zorvi::kExportHelp},
    {"info", "show what a song image holds", zorvi::runInfo, zorvi::kInfoHelp},
    {"render", "play a song image offline and write the sound as a WAV file", zorvi::runRender,
     zorvi::kRenderHelp},
    {"play", "play a song image or song file through the sound card, live", zorvi::runPlay, zorvi::kPlayHelp},
    {"params", "show the sound parameters in musical units", zorvi::runParams, zorvi::kParamsHelp},
    {"preview", "play a preset of the instrument library into a WAV file", zorvi::runPreview,
     zorvi::kPreviewHelp},
    {"say", "speak a phoneme text on the speech channel into a WAV file", zorvi::runSay, zorvi::kSayHelp},
};

// Goes to stdout when help was asked for and to stderr when the command line was incomplete, which
// keeps piped output free of usage text.
void printUsage(std::FILE* to) {
    std::fprintf(to,
                 "usage: zorvi-song COMMAND [ARGS]\n"
                 "\n"
                 "Commands:\n");
    for (const Subcommand& c : kSubcommands) std::fprintf(to, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(to,
                 "\n"
                 "'zorvi-song help COMMAND' or 'zorvi-song COMMAND --help' describes a command;\n"
                 "'zorvi-song --version' prints the version.\n"
                 "\n"
                 "Exit codes: 0 done, 1 bad input or a failed read or write, 2 usage,\n"
                 "130 / 143 interrupted.\n");
}

// Matches the whole name, with case; abbreviations are not accepted. The pointer is into the
// static table, so nobody frees it.
const Subcommand* findSubcommand(const char* name) {
    for (const Subcommand& c : kSubcommands) {
        if (std::strcmp(name, c.name) == 0) return &c;
    }
    return nullptr;
}

int help(int argc, char** argv) {
    // argv[1] is "help" itself, so argc 2 means no command was named and the general usage is
    // shown.
    if (argc < 3) {
        printUsage(stdout);
        return zorvi::kExitOk;
    }
    const Subcommand* c = findSubcommand(argv[2]);
    // Too many names is reported ahead of an unknown one, so 'help foo bar' says "one command at a
    // time".
    if (c == nullptr || argc > 3) {
        zorvi::startCommand("zorvi-song help");
        return zorvi::reportFailure(zorvi::kExitUsage, argc > 3 ? std::string("one command at a time")
                                                                : "unknown command '" + std::string(argv[2]) +
                                                                      "' (see 'zorvi-song --help')");
    }
    std::fputs(c->help, stdout);
    return zorvi::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    zorvi::startCommand("zorvi-song");
    if (argc < 2) {
        printUsage(stderr);
        return zorvi::kExitUsage;
    }
    // The general options are tested before the table and just in this first position; 'zorvi-song
    // play --help' reaches play, which prints its own help.
    const char* first = argv[1];
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
        printUsage(stdout);
        return zorvi::kExitOk;
    }
    if (std::strcmp(first, "help") == 0) return help(argc, argv);
    if (std::strcmp(first, "--version") == 0) {
        std::printf("zorvi-song %s\n", ZORVI_VERSION);
        return zorvi::kExitOk;
    }
    const Subcommand* c = findSubcommand(first);
    if (c == nullptr) {
        return zorvi::reportFailure(zorvi::kExitUsage,
                                    "unknown command '" + std::string(first) + "' (see 'zorvi-song --help')");
    }
    zorvi::startCommand(std::string("zorvi-song ") + c->name);
    // For 'zorvi-song play a.img' argc goes from 3 to 2 and argv[0] becomes "play".
    const int rc = c->run(argc - 1, argv + 1);
    zorvi::finishOutputs(rc == zorvi::kExitOk);
    std::fflush(stdout);
    return rc;
}
