// zorvi-lv2-host: plays a MIDI file through the Zorvi Synth LV2 bundle (with
// lilv) and writes what it outputs; see host_midi.h for the command line.
#include <cstdio>

#include "lv2_host.h"

int main(int argc, char** argv) {
    using namespace zorvi;
    HostOptions options;
    int exitCode = 0;
    if (!parseHostOptions(argc, argv, "BUNDLE.lv2", options, exitCode)) return exitCode;
    std::string error;
    std::vector<TimedMessage> midi;
    std::string design;
    if (!readTimedMessages(options.midi, options.rate, midi, error) ||
        (!options.design.empty() && !readTextFile(options.design, design, error))) {
        std::fprintf(stderr, "zorvi-lv2-host: %s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<Lv2Host> host = openLv2Host(options.plugin, options.rate, options.block, error);
    bool ok = host != nullptr && (design.empty() || restoreLv2Design(*host, design, error));
    std::vector<float> frames;
    if (ok) {
        renderLv2(*host, midi, options.frames, frames);
        ok = writeFloatWav(options.output, frames, options.rate, error);
    }
    if (host != nullptr) closeLv2Host(*host);
    if (!ok) {
        std::fprintf(stderr, "zorvi-lv2-host: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
