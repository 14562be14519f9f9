// zorvi-song: the song tool. One subcommand per task, dispatched by table.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "song_commands.h"

namespace {

struct Subcommand {
    const char* name;
    const char* summary;
    int (*run)(int argc, char** argv);
};

const Subcommand kSubcommands[] = {
    {"build", "build a song image from SONG.toml and the MIDI file it names", zorvi::runBuild},
    {"export", "write a song image back as SONG.toml and SONG.mid", zorvi::runExport},
    {"info", "show what a song image holds", zorvi::runInfo},
    {"render", "play a song image offline and write the sound as a WAV file", zorvi::runRender},
    {"play", "play a song image or song file through the sound card, live", zorvi::runPlay},
    {"params", "show the sound parameters in musical units", zorvi::runParams},
    {"preview", "play a preset of the instrument library into a WAV file", zorvi::runPreview},
    {"say", "speak a phoneme text on the speech channel into a WAV file", zorvi::runSay},
};

void printUsage(std::FILE* to) {
    std::fprintf(to,
                 "usage: zorvi-song COMMAND [ARGS]\n"
                 "\n"
                 "Commands:\n");
    for (const Subcommand& c : kSubcommands) std::fprintf(to, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(to, "\n'zorvi-song COMMAND --help' describes a command.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        printUsage(stderr);
        return zorvi::kExitUsage;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        printUsage(stdout);
        return zorvi::kExitOk;
    }
    for (const Subcommand& c : kSubcommands) {
        if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "zorvi-song: unknown command '%s' (see zorvi-song --help)\n", argv[1]);
    return zorvi::kExitUsage;
}
