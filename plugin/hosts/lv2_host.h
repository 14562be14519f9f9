// A small LV2 host on lilv: loads a bundle, makes an instance of Zorvi Synth
// with the features it asks for (URID map, options, worker), plays timed
// MIDI messages into it in blocks and collects the stereo output. Its state
// goes through lilv as a real host's does.
#pragma once

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>
#include <lv2/options/options.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_midi.h"

namespace zorvi {

inline constexpr const char* kSynthUri = "urn:zorvi:synth";

struct Lv2Host {
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    uint32_t rate = 44100;
    uint32_t block = 256;
    bool active = false;

    std::vector<std::string> uris;  // URID n is uris[n - 1]
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map{};
    LV2_URID_Unmap unmap{};
    LV2_Worker_Schedule schedule{};
    std::vector<std::vector<uint8_t>> work;  // scheduled in run, done after it
    int32_t blockLength = 0;
    float rateOption = 0.0f;
    LV2_Options_Option options[4]{};
    LV2_Feature features[4]{};
    const LV2_Feature* featureList[5]{};

    uint32_t leftPort = 0, rightPort = 0, eventsInPort = 0, eventsOutPort = 0;
    std::vector<float> controls;  // a value per port (control ports only)
    std::vector<bool> isControlInput;
    std::vector<uint64_t> eventsIn, eventsOut;  // atom sequences, 8-byte aligned
    std::vector<float> left, right;
    std::vector<std::pair<std::string, std::string>> pathProperties;  // sent with the next block
};

// Loads the bundle folder (zorvi-synth.lv2) and makes an instance.
std::unique_ptr<Lv2Host> openLv2Host(const std::string& bundle, uint32_t rate, uint32_t block,
                                     std::string& error);
void closeLv2Host(Lv2Host& host);

LV2_URID mapUri(Lv2Host& host, const char* uri);

// Gives the instance a design (song tool TOML) as its "design" state.
bool restoreLv2Design(Lv2Host& host, const std::string& toml, std::string& error);

// The instance's state (with its control port values) as lilv writes it, and
// back into an instance.
std::string saveLv2State(Lv2Host& host);
bool restoreLv2State(Lv2Host& host, const std::string& state, std::string& error);

// Sets a file property (patch:Set with an atom:Path) with the next block, as
// a host's generic editor does; the plugin acts on it in its worker.
void setLv2PathProperty(Lv2Host& host, const std::string& property, const std::string& path);

// Activates (the first time) and renders frames of output, interleaved.
void renderLv2(Lv2Host& host, const std::vector<TimedMessage>& midi, uint64_t frames,
               std::vector<float>& out);

}  // namespace zorvi
