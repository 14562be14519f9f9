// A small CLAP host: loads a .clap file, makes its first plugin, plays timed
// MIDI messages into it in blocks and collects the stereo output. It builds
// on Linux and, cross-built, on Windows, where it runs under Wine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clap/entry.h"
#include "clap/host.h"
#include "clap/plugin.h"
#include "host_midi.h"

namespace zorvi {

struct ClapHost {
    void* library = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_t* plugin = nullptr;
    clap_host_t host{};
    uint32_t rate = 44100;
    uint32_t block = 256;
    bool active = false;
};

bool openClapHost(ClapHost& host, const std::string& path, uint32_t rate, uint32_t block, std::string& error);
void closeClapHost(ClapHost& host);

// The plugin's state through its state extension.
bool saveClapState(ClapHost& host, std::vector<uint8_t>& state, std::string& error);
bool loadClapState(ClapHost& host, const std::vector<uint8_t>& state, std::string& error);
// A state in the framework's form holding the given state keys and values
// (design, program), as a host's saved project or preset would.
std::vector<uint8_t> clapStateWith(const std::vector<std::pair<std::string, std::string>>& values);

// Activates (the first time) and renders frames of output, interleaved.
bool renderClap(ClapHost& host, const std::vector<TimedMessage>& midi, uint64_t frames,
                std::vector<float>& out, std::string& error);

}  // namespace zorvi
