// Zorvi Synth as an instrument plugin, apart from any plugin format: one
// Synth, exactly the engine the demo plays, always at 44100 Hz, fed with the
// host's MIDI and resampled to the host's rate.
//
// Threads. The host's audio thread calls runSynthPlugin; it allocates
// nothing, takes no lock and opens no file. Parameters may be set from any
// thread: they change the design's bytes (design.h), and the audio thread
// copies changed programs into the synth's bank at its next block, so a
// change is heard from the next tick. A whole new design (a state, a song
// file) is read and checked off the audio thread and handed over without a
// lock; the audio thread then starts the synth afresh with it. activate and
// the design operations run on the host's other threads, which the editor
// lock keeps apart.
//
// Timing. The synth takes messages at the start of its ticks (128 frames at
// 44100 Hz): an event is heard from the first tick that starts at or after
// its time, as in a song. Pitch bend reaches the synth, which ignores it;
// system messages (0xF0..0xFF) are dropped, so the host cannot reset the
// synth.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/synth/synth.h"
#include "platform/threads.h"
#include "design.h"
#include "rate_converter.h"

namespace zorvi {

struct HostMidiEvent {
    uint32_t frame;
    uint32_t size;
    const uint8_t* data;
};

// The longest piece of a host block rendered at once.
inline constexpr uint32_t kMaxPieceFrames = 4096;

struct SynthPlugin {
    // Shared by all threads.
    std::unique_ptr<DesignBytes> design;
    std::atomic<int32_t> editedProgram{0};
    std::atomic<DesignExtras*> pendingExtras{nullptr};  // published, not yet taken by the audio thread
    std::atomic<uint64_t> liveSerial{0};                // serial of the extras the audio thread plays

    // The host's other threads, under editorLock.
    Lock editorLock{};
    std::vector<std::unique_ptr<DesignExtras>> extras;  // published, the last one current
    uint64_t nextSerial = 1;
    void (*log)(const char* message) = nullptr;

    // The audio thread (and activate, while it does not run).
    std::unique_ptr<Synth> synth;
    std::vector<uint8_t> bank;  // kPluginBankBytes: every program's record at a fixed place
    uint8_t globals[kGlobalValueCount] = {};
    const DesignExtras* live = nullptr;
    bool serving = false;  // activated at a rate it can serve
    uint32_t hostRate = kSynthRate;
    bool converting = false;
    RateConverter converter;
    uint64_t hostFrames = 0;   // frames handed to the host since activate
    uint64_t synthFrames = 0;  // frames the synth rendered since activate (whole ticks when converting)
    std::vector<float> scratch;
};

// Loads the shipped song's sound design.
void initSynthPlugin(SynthPlugin& plugin);
void closeSynthPlugin(SynthPlugin& plugin);

// Reads a song file's sound design (the song tool's TOML form) and makes it
// the plugin's. A design that does not read is refused: the message goes to
// the log, the previous design stays, and false is returned.
bool loadDesignText(SynthPlugin& plugin, const std::string& text, const std::string& sourceName);
bool loadDesignFile(SynthPlugin& plugin, const std::string& path);

// The current design in the song tool's TOML form.
std::string designText(SynthPlugin& plugin);
// Writes it to path (through a temporary file); false with a logged message.
bool exportDesignFile(SynthPlugin& plugin, const std::string& path);

// Which program the parameters show: 0..127.
bool setEditedProgram(SynthPlugin& plugin, int32_t program);
// The "program" state's text form; a text that is not 0..127 is refused and logged.
bool setEditedProgramText(SynthPlugin& plugin, const char* text);

// Off the audio thread, before processing at sampleRate. Returns false with a
// logged message when the rate cannot be served; the plugin then outputs
// silence.
bool activateSynthPlugin(SynthPlugin& plugin, double sampleRate);
// Output latency in host frames (0 at 44100 Hz).
uint32_t synthPluginLatency(const SynthPlugin& plugin);

// The host's block: events sorted by frame, frames of audio into two planes.
void runSynthPlugin(SynthPlugin& plugin, const HostMidiEvent* events, uint32_t eventCount, float* left,
                    float* right, uint32_t frames);

// The synth's message for one host MIDI message: status, data bytes and the
// 0xFD end, into out (4 bytes). Returns 0 for a message that is dropped
// (system messages, kinds and controllers the synth does nothing with,
// incomplete messages).
uint32_t synthMessage(const uint8_t* data, uint32_t size, uint8_t* out);

void logMessage(const SynthPlugin& plugin, const std::string& message);

}  // namespace zorvi
