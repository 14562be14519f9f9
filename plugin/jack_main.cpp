// zorvi-synth: Zorvi Synth as a JACK program. It looks for a running JACK
// server first and says in one line what is missing; then the framework's
// JACK program (its main, compiled under the name dpfStandaloneMain) runs
// the plugin until Ctrl-C.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "design.h"
#include "file_io.h"
#include "standalone.h"

int dpfStandaloneMain(int argc, char* argv[]);

namespace {

const char kUsage[] =
    "usage: zorvi-synth [SONG.toml]\n"
    "  Plays Zorvi Synth through a running JACK server: MIDI in, stereo out, as the\n"
    "  ports \"Zorvi Synth\"; connect them with any patchbay. Starts with the sound\n"
    "  design of SONG.toml, or the shipped song's. Ctrl-C ends it.\n";

// libjack's own calls, looked up at run time as the framework does.
using JackClient = void;
using OpenClient = JackClient* (*)(const char*, int, int*, ...);
using CloseClient = int (*)(JackClient*);
using SetMessageFunction = void (*)(void (*)(const char*));
constexpr int kJackNoStartServer = 0x01;

void quiet(const char*) {}
void toStderr(const char* message) { std::fprintf(stderr, "JACK: %s\n", message); }

// Null when a server answers, else what is missing.
const char* missingServer() {
    void* jack = dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
    if (jack == nullptr) return "JACK is not installed (libjack.so.0 cannot be loaded)";
    auto open = reinterpret_cast<OpenClient>(dlsym(jack, "jack_client_open"));
    auto close = reinterpret_cast<CloseClient>(dlsym(jack, "jack_client_close"));
    auto setError = reinterpret_cast<SetMessageFunction>(dlsym(jack, "jack_set_error_function"));
    auto setInfo = reinterpret_cast<SetMessageFunction>(dlsym(jack, "jack_set_info_function"));
    if (open == nullptr || close == nullptr) return "the JACK library lacks jack_client_open";
    // libjack reports a missing server at length; one line says it here.
    if (setError != nullptr) setError(quiet);
    if (setInfo != nullptr) setInfo(quiet);
    int status = 0;
    JackClient* client = open("zorvi-synth", kJackNoStartServer, &status);
    if (setError != nullptr) setError(toStderr);
    if (setInfo != nullptr) setInfo(toStderr);
    if (client == nullptr) return "no JACK server is running (start one, e.g. jackd or PipeWire's JACK)";
    close(client);
    return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc > 2) {
        std::fprintf(stderr, "zorvi-synth: one song file at most (zorvi-synth --help shows the usage)\n");
        return 2;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && argv[1][0] == '-') {
        std::fprintf(stderr, "zorvi-synth: unknown option %s (zorvi-synth --help shows the usage)\n",
                     argv[1]);
        return 2;
    }
    if (argc == 2) {
        // A song file that does not read ends the program before it starts.
        std::vector<uint8_t> bytes;
        std::string error;
        zorvi::ParsedDesign parsed;
        if (!zorvi::readWholeFile(argv[1], bytes, error) ||
            !zorvi::parseDesign(std::string(bytes.begin(), bytes.end()), argv[1], parsed, error)) {
            std::fprintf(stderr, "zorvi-synth: %s\n", error.c_str());
            return 1;
        }
    }
    if (const char* missing = missingServer()) {
        std::fprintf(stderr, "zorvi-synth: %s\n", missing);
        return 1;
    }
    if (argc == 2) zorvi::standaloneDesignPath = argv[1];
    char* plain[] = {argv[0], nullptr};
    return dpfStandaloneMain(1, plain);
}
