// zorvi-clap-host: plays a MIDI file through a CLAP plugin (Zorvi Synth) and
// writes what it outputs; see host_midi.h for the command line.
#include <cstdio>

#include "clap_host.h"

int main(int argc, char** argv) {
    using namespace zorvi;
    HostOptions options;
    int exitCode = 0;
    if (!parseHostOptions(argc, argv, "PLUGIN.clap", options, exitCode)) return exitCode;
    std::string error;
    std::vector<TimedMessage> midi;
    std::string design;
    if (!readTimedMessages(options.midi, options.rate, midi, error) ||
        (!options.design.empty() && !readTextFile(options.design, design, error))) {
        std::fprintf(stderr, "zorvi-clap-host: %s\n", error.c_str());
        return 1;
    }
    ClapHost host;
    std::vector<float> frames;
    bool ok = openClapHost(host, options.plugin, options.rate, options.block, error) &&
              (design.empty() || loadClapState(host, clapStateWith({{"design", design}}), error)) &&
              renderClap(host, midi, options.frames, frames, error) &&
              writeFloatWav(options.output, frames, options.rate, error);
    closeClapHost(host);
    if (!ok) {
        std::fprintf(stderr, "zorvi-clap-host: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
