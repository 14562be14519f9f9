// Zorvi Synth in the DISTRHO Plugin Framework: the framework's Plugin class
// around synth_plugin.h, for every format it builds (LV2, VST3, CLAP, the
// JACK program).
//
// States: "design", the sound design in the song tool's TOML form (what a
// host project keeps, restored whole, whatever order the parameters arrive
// in); "program", the program the parameters edit; "songFile" and
// "exportFile", file paths that load a SONG.toml or write the current design
// to one (hosts that show file properties, LV2 among them, offer them).
// There is no custom editor: the host's generic one shows the grouped,
// named and ranged parameters, their values in musical units.
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "DistrhoPlugin.hpp"
#include "params.h"
#include "standalone.h"
#include "synth_plugin.h"

START_NAMESPACE_DISTRHO

namespace {

enum StateIndex : uint32_t { kStateDesign, kStateProgram, kStateSongFile, kStateExportFile, kStateCount };

const char* const kStateKeys[kStateCount] = {"design", "program", "songFile", "exportFile"};

// The most MIDI events taken from one block.
constexpr size_t kMaxBlockEvents = 8192;

class ZorviSynthPlugin : public Plugin {
public:
    ZorviSynthPlugin() : Plugin(zorvi::kPluginParamCount, 0, kStateCount), events(kMaxBlockEvents) {
        zorvi::initSynthPlugin(core);
        if (zorvi::standaloneDesignPath != nullptr) zorvi::loadDesignFile(core, zorvi::standaloneDesignPath);
    }

    ~ZorviSynthPlugin() override { zorvi::closeSynthPlugin(core); }

protected:
    const char* getLabel() const override { return "ZorviSynth"; }
    const char* getDescription() const override {
        return "The synthesizer of the Zorvi demo: 64 voices on 16 MIDI channels, each channel's instrument "
               "from the program it is set to, a channel strip per channel, reverb, delay and compressor. "
               "The parameters edit the chosen program and the master section; the sound design is saved "
               "with the host's project in the form zorvi-song builds songs from. The synth always runs at "
               "44100 Hz and is resampled to other rates. It takes MIDI events at the start of its ticks "
               "(128 frames at 44100 Hz); pitch bend reaches it and is ignored, as in the demo.";
    }
    const char* getMaker() const override { return "Zorvi"; }
    const char* getLicense() const override { return "Zorvi project"; }
    uint32_t getVersion() const override { return d_version(0, 1, 0); }
    int64_t getUniqueId() const override { return d_cconst('Z', 'r', 'v', 'S'); }

    void initAudioPort(bool input, uint32_t index, AudioPort& port) override {
        port.groupId = kPortGroupStereo;
        Plugin::initAudioPort(input, index, port);
    }

    void initParameter(uint32_t index, Parameter& parameter) override {
        const zorvi::PluginParam& p = zorvi::pluginParams()[index];
        parameter.hints = kParameterIsInteger;
        if (p.kind != zorvi::PluginParamKind::editedProgram) parameter.hints |= kParameterIsAutomatable;
        parameter.name = p.name;
        parameter.shortName = p.info != nullptr ? p.info->name : "program";
        parameter.symbol = p.symbol;
        // The default is what the plugin starts with: the shipped design's
        // program 0 and master section.
        const float start = float(zorvi::pluginParamValue(*core.design, 0, int32_t(index)));
        parameter.ranges = ParameterRanges(start, p.minValue, p.maxValue);
        parameter.description =
            p.info != nullptr ? p.info->meaning : "the program (0..127) whose instrument the parameters edit";
        parameter.groupId = p.group >= 0 ? uint32_t(p.group) : kPortGroupNone;
        if (p.info == nullptr) return;
        const uint32_t count = uint32_t(p.maxValue - p.minValue) + 1;
        ParameterEnumerationValue* values = new ParameterEnumerationValue[count];
        for (uint32_t i = 0; i < count; ++i) {
            char label[64];
            zorvi::formatPluginParam(p, uint8_t(p.minValue + i), label, sizeof label);
            values[i].value = float(p.minValue + i);
            values[i].label = label;
        }
        parameter.enumValues.count = uint8_t(count);
        parameter.enumValues.restrictedMode =
            p.info->modes != nullptr || p.info->display == zorvi::DisplayUnit::destination;
        parameter.enumValues.values = values;
    }

    void initPortGroup(uint32_t groupId, PortGroup& group) override {
        if (groupId >= zorvi::pluginParamGroupCount()) return;
        group.symbol = zorvi::pluginParamGroup(groupId).symbol;
        group.name = zorvi::pluginParamGroup(groupId).name;
    }

    void initState(uint32_t index, State& state) override {
        state.key = kStateKeys[index];
        switch (index) {
        case kStateDesign:
            state.hints = kStateIsOnlyForDSP;
            state.label = "Sound design";
            state.description = "The sound design in the song tool's TOML form";
            break;
        case kStateProgram:
            state.hints = kStateIsOnlyForDSP;
            state.defaultValue = "0";
            state.label = "Edited program";
            break;
        case kStateSongFile:
            // Not kept in saved states (the framework saves no UI-only state
            // of a plugin without a custom editor): a path acts when it is set.
            state.hints = kStateIsFilenamePath | kStateIsOnlyForUI;
            state.label = "Load sound design";
            state.description = "Reads a song file (SONG.toml) and plays its sound design";
            break;
        case kStateExportFile:
            state.hints = kStateIsFilenamePath | kStateIsOnlyForUI;
            state.label = "Export sound design";
            state.description = "Writes the current sound design to this song file";
            break;
        }
    }

    float getParameterValue(uint32_t index) const override {
        const int32_t program = core.editedProgram.load(std::memory_order_relaxed);
        return float(zorvi::pluginParamValue(*core.design, program, int32_t(index)));
    }

    void setParameterValue(uint32_t index, float value) override {
        // Values that come with a restored design (LV2 hosts restore their
        // control ports beside the state) could belong to another program
        // than the one the design edits: the design alone decides.
        if (holdParameters.load(std::memory_order_acquire)) return;
        if (index == zorvi::kEditedProgramParam) {
            const float held = std::fmin(std::fmax(value, 0.0f), float(zorvi::kPluginPrograms - 1));
            zorvi::setEditedProgram(core, int32_t(std::nearbyint(held)));
            return;
        }
        const int32_t program = core.editedProgram.load(std::memory_order_relaxed);
        zorvi::setPluginParamValue(*core.design, program, int32_t(index), value);
    }

    String getState(const char* key) const override {
        if (std::strcmp(key, kStateKeys[kStateDesign]) == 0) return String(zorvi::designText(core).c_str());
        if (std::strcmp(key, kStateKeys[kStateProgram]) == 0)
            return String(core.editedProgram.load(std::memory_order_relaxed));
        return String();  // the file paths act when set and are not kept
    }

    void setState(const char* key, const char* value) override {
        if (std::strcmp(key, kStateKeys[kStateDesign]) == 0) {
            if (zorvi::loadDesignText(core, value, "the host's saved state"))
                holdParameters.store(true, std::memory_order_release);
        } else if (std::strcmp(key, kStateKeys[kStateProgram]) == 0) {
            zorvi::setEditedProgramText(core, value);
        } else if (std::strcmp(key, kStateKeys[kStateSongFile]) == 0) {
            if (value[0] != '\0') zorvi::loadDesignFile(core, value);
        } else if (std::strcmp(key, kStateKeys[kStateExportFile]) == 0) {
            if (value[0] != '\0') zorvi::exportDesignFile(core, value);
        }
    }

    void activate() override {
        zorvi::activateSynthPlugin(core, getSampleRate());
        setLatency(zorvi::synthPluginLatency(core));
    }

    void run(const float**, float** outputs, uint32_t frames, const MidiEvent* midiEvents,
             uint32_t midiEventCount) override {
        const uint32_t count = midiEventCount < events.size() ? midiEventCount : uint32_t(events.size());
        for (uint32_t i = 0; i < count; ++i) {
            const MidiEvent& m = midiEvents[i];
            events[i] = {m.frame, m.size, m.size > MidiEvent::kDataSize ? m.dataExt : m.data};
        }
        zorvi::runSynthPlugin(core, events.data(), count, outputs[0], outputs[1], frames);
        holdParameters.store(false, std::memory_order_release);
    }

private:
    mutable zorvi::SynthPlugin core;
    std::vector<zorvi::HostMidiEvent> events;
    // From a restored design to the end of the next block.
    std::atomic<bool> holdParameters{false};

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZorviSynthPlugin)
};

}  // namespace

Plugin* createPlugin() { return new ZorviSynthPlugin(); }

END_NAMESPACE_DISTRHO
