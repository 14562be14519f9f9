/*
 * Runs the synth for a plugin host: it keeps the sound design, turns the host's MIDI and blocks
 * into synth rendering, and resamples when the host's rate is not 44100 Hz. The editor side parses
 * a design under editorLock, stores its bytes and passes its extras over through the atomic
 * pendingExtras; the audio side takes them without the lock at the start of a block, along with
 * the marks of changed programs. hostFrames and synthFrames count the two clocks from activation
 * on and decide which ticks are due. initSynthPlugin comes first, then activateSynthPlugin, then
 * runSynthPlugin, and activation must not overlap a run.
 */
#include "synth_plugin.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/synth/master_section.h"
#include "audio/synth/messages.h"
#include "default_design.h"
#include "file_io.h"

namespace zorvi {

namespace {

// The seed zorvi-song render uses, so the plugin plays a design bit for bit
// as a rendered song does.
constexpr uint32_t kLfoSeed = 0;

// loadParsed and publishExtras take no lock themselves; their callers hold this one.
struct EditorLock {
    SynthPlugin& plugin;
    explicit EditorLock(SynthPlugin& p) : plugin(p) { enterLock(plugin.editorLock); }
    ~EditorLock() { leaveLock(plugin.editorLock); }
};

void publishExtras(SynthPlugin& plugin, std::unique_ptr<DesignExtras> extras) {
    // Extras older than the ones the audio thread plays are no longer used.
    const uint64_t live = plugin.liveSerial.load(std::memory_order_acquire);
    // While serial 5 plays, serial 4 goes but 5 stays, as it is still in use.
    std::erase_if(plugin.extras, [live](const std::unique_ptr<DesignExtras>& e) { return e->serial < live; });
    // The serial and the owning entry have to be in place before the exchange, since the audio
    // side may take the pointer and read the serial right after it.
    extras->serial = plugin.nextSerial++;
    DesignExtras* next = extras.get();
    plugin.extras.push_back(std::move(extras));
    // A null result means no earlier set was waiting; any other was never seen by the audio side,
    // so it can be freed at once.
    DesignExtras* dropped = plugin.pendingExtras.exchange(next, std::memory_order_acq_rel);
    if (dropped != nullptr) {
        // Replaced before the audio thread took it.
        std::erase_if(plugin.extras,
                      [dropped](const std::unique_ptr<DesignExtras>& e) { return e.get() == dropped; });
    }
}

bool loadParsed(SynthPlugin& plugin, const std::string& text, const std::string& sourceName) {
    ParsedDesign parsed;
    std::string error;
    if (!parseDesign(text, sourceName, parsed, error)) {
        logMessage(plugin, "sound design refused, the previous one stays: " + error);
        return false;
    }
    // Text that fails to parse has touched only the local copy. The bytes go in before the extras
    // are published, because taking the extras makes the audio side rebuild everything from those
    // bytes.
    storeDesign(*plugin.design, parsed);
    publishExtras(plugin, std::move(parsed.extras));
    return true;
}

void rebuildProgram(SynthPlugin& plugin, int32_t program) {
    // Each record has a fixed place after the 4-byte entries of all programs: program 3 starts at
    // 4 * kPluginPrograms + 3 * kRecordCapacity, so rewriting it moves no other.
    writeInstrumentRecord(*plugin.design, program,
                          plugin.bank.data() + 4 * kPluginPrograms + size_t(program) * kRecordCapacity);
}

void copyGlobals(SynthPlugin& plugin) {
    for (int32_t i = 0; i < kGlobalValueCount; ++i) plugin.globals[i] = loadByte(plugin.design->globals[i]);
}

// Starts the synth afresh with the live design.
void restartSynth(SynthPlugin& plugin) {
    DesignBytes& design = *plugin.design;
    // Marks are cleared before the bytes are read, so a change that comes during the rebuild sets
    // its mark again and is taken by a later block.
    for (std::atomic<uint32_t>& word : design.dirtyPrograms) word.exchange(0, std::memory_order_acquire);
    design.dirtyGlobals.exchange(0, std::memory_order_acquire);
    for (int32_t p = 0; p < kPluginPrograms; ++p) rebuildProgram(plugin, p);
    copyGlobals(plugin);
    Synth& synth = *plugin.synth;
    initSynth(synth, plugin.bank.data(), kSynthRate);
    setGlobals(synth, plugin.globals);
    setSynthSpeechTexts(synth, plugin.live->speechLayout.speechTexts);
}

// At the start of a block: a new design, or the programs changed since.
void takeDesignChanges(SynthPlugin& plugin) {
    if (DesignExtras* next = plugin.pendingExtras.exchange(nullptr, std::memory_order_acq_rel)) {
        plugin.live = next;
        restartSynth(plugin);
        // Stored only after the restart, since from here on the editor side may free the sets with
        // smaller serials.
        plugin.liveSerial.store(next->serial, std::memory_order_release);
        return;
    }
    DesignBytes& design = *plugin.design;
    for (int32_t w = 0; w < kPluginPrograms / 32; ++w) {
        uint32_t bits = design.dirtyPrograms[w].exchange(0, std::memory_order_acquire);
        while (bits != 0) {
            // With bits 0101 in word 1 this takes bit 0, then bit 2, and rebuilds programs 32 and
            // 34. The loop's test keeps zero away from __builtin_ctz, which is undefined for it.
            const int32_t b = __builtin_ctz(bits);
            bits &= bits - 1;
            rebuildProgram(plugin, 32 * w + b);
        }
    }
    if (design.dirtyGlobals.exchange(0, std::memory_order_acquire) != 0) {
        copyGlobals(plugin);
        setGlobals(*plugin.synth, plugin.globals);
    }
}

void sendMessage(SynthPlugin& plugin, const HostMidiEvent& event) {
    uint8_t message[4];
    if (synthMessage(event.data, event.size, message) != 0) processMessages(*plugin.synth, message);
}

// Renders n frames of the synth straight into the host's planes.
void renderPlanes(SynthPlugin& plugin, float* left, float* right, uint32_t n) {
    const uint32_t room = uint32_t(plugin.scratch.size() / 2);
    while (n > 0) {
        const uint32_t m = n < room ? n : room;
        renderSynth(*plugin.synth, plugin.scratch.data(), m);
        const float* f = plugin.scratch.data();
        for (uint32_t i = 0; i < m; ++i) {
            left[i] = f[2 * i];
            right[i] = f[2 * i + 1];
        }
        left += m;
        right += m;
        n -= m;
        plugin.synthFrames += m;
    }
}

// Renders the ticks that start before synth frame `before`, into the resampler.
void renderTicksBefore(SynthPlugin& plugin, uint64_t before) {
    // Only whole ticks are rendered: with before at 300 and nothing rendered yet, three ticks run
    // and synthFrames ends at 384. The next call counts on from that surplus.
    while (plugin.synthFrames < before) {
        renderSynth(*plugin.synth, plugin.scratch.data(), kConverterChunk);
        pushRateConverter(plugin.converter, plugin.scratch.data(), kConverterChunk);
        plugin.synthFrames += kConverterChunk;
    }
}

// One piece of a block, from frame offset of the block on.
void runPiece(SynthPlugin& plugin, const HostMidiEvent* events, uint32_t count, uint32_t offset, float* left,
              float* right, uint32_t frames) {
    auto frameOf = [&](const HostMidiEvent& event) {
        // An event's frame counts from the block's start: with offset 1000, frame 1010 becomes 10.
        // Earlier events move to 0 and later ones to the piece's end.
        const uint32_t at = event.frame > offset ? event.frame - offset : 0;
        return at < frames ? at : frames;
    };
    if (!plugin.converting) {
        uint32_t done = 0;
        for (uint32_t e = 0; e < count; ++e) {
            const uint32_t at = frameOf(events[e]);
            if (at > done) {
                renderPlanes(plugin, left + done, right + done, at - done);
                done = at;
            }
            sendMessage(plugin, events[e]);
        }
        renderPlanes(plugin, left + done, right + done, frames - done);
        plugin.hostFrames += frames;
        return;
    }
    const uint64_t start = plugin.hostFrames;
    const uint64_t rate = plugin.hostRate;
    for (uint32_t e = 0; e < count; ++e) {
        // At 48000 Hz, host frame 480 is synth frame 441, so the ticks at 0, 128, 256 and 384 run
        // first and the message acts from frame 512 on. Working from the running total keeps
        // rounding from adding up over blocks.
        renderTicksBefore(plugin, (start + frameOf(events[e])) * kSynthRate / rate);
        sendMessage(plugin, events[e]);
    }
    renderTicksBefore(plugin, (start + frames) * kSynthRate / rate);
    pullRateConverter(plugin.converter, left, right, frames);
    plugin.hostFrames += frames;
}

}  // namespace

void logMessage(const SynthPlugin& plugin, const std::string& message) {
    if (plugin.log != nullptr) {
        plugin.log(message.c_str());
    } else {
        std::fprintf(stderr, "Zorvi Synth: %s\n", message.c_str());
    }
}

void initSynthPlugin(SynthPlugin& plugin) {
    createLock(plugin.editorLock);
    plugin.design = std::make_unique<DesignBytes>();
    plugin.synth = std::make_unique<Synth>();
    setSynthSeed(*plugin.synth, true, kLfoSeed);
    plugin.bank.assign(kPluginBankBytes, 0);
    writeBankOffsets(plugin.bank.data());
    plugin.scratch.assign(2 * 1024, 0.0f);
    const std::string text(reinterpret_cast<const char*>(kDefaultDesign), kDefaultDesignSize);
    EditorLock lock(plugin);
    // The design waits in pendingExtras until activation or a block takes it. From here on
    // plugin.extras is not empty, and its last entry belongs to the stored bytes; designText
    // relies on both.
    if (!loadParsed(plugin, text, "SONG.toml")) std::abort();  // the build checked it
}

void closeSynthPlugin(SynthPlugin& plugin) {
    clearRateConverter(plugin.converter);
    destroyLock(plugin.editorLock);
}

bool loadDesignText(SynthPlugin& plugin, const std::string& text, const std::string& sourceName) {
    EditorLock lock(plugin);
    return loadParsed(plugin, text, sourceName);
}

bool loadDesignFile(SynthPlugin& plugin, const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readWholeFile(path, bytes, error)) {
        logMessage(plugin, "sound design refused, the previous one stays: " + error);
        return false;
    }
    return loadDesignText(plugin, std::string(bytes.begin(), bytes.end()), path);
}

std::string designText(SynthPlugin& plugin) {
    EditorLock lock(plugin);
    return designToml(*plugin.design, *plugin.extras.back());
}

bool exportDesignFile(SynthPlugin& plugin, const std::string& path) {
    const std::string text = designText(plugin);
    std::string error;
    if (!writeWholeFile(path, text.data(), text.size(), error)) {
        logMessage(plugin, "cannot export the sound design: " + error);
        return false;
    }
    return true;
}

bool setEditedProgram(SynthPlugin& plugin, int32_t program) {
    if (program < 0 || program >= kPluginPrograms) return false;
    plugin.editedProgram.store(program, std::memory_order_relaxed);
    return true;
}

bool setEditedProgramText(SynthPlugin& plugin, const char* text) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // Text without digits leaves end at the start, and "12x" leaves it at the x. The range is
    // checked on the long, before the cast could cut it.
    if (end == text || *end != '\0' || v < 0 || v >= kPluginPrograms) {
        logMessage(plugin, std::string("edited program refused (0 to 127): '") + text + "'");
        return false;
    }
    return setEditedProgram(plugin, int32_t(v));
}

bool activateSynthPlugin(SynthPlugin& plugin, double sampleRate) {
    const double rounded = std::nearbyint(sampleRate);
    // Whole rates from 8000 to 705600 Hz pass; 44100.5 and NaN do not.
    bool ok = rounded >= 8000.0 && rounded <= 16.0 * kSynthRate && rounded == sampleRate;
    std::string error = "the host's sample rate " + std::to_string(sampleRate) + " Hz is not served";
    plugin.hostRate = ok ? uint32_t(rounded) : kSynthRate;
    plugin.converting = ok && plugin.hostRate != kSynthRate;
    clearRateConverter(plugin.converter);
    if (plugin.converting && !setUpRateConverter(plugin.converter, plugin.hostRate, error)) ok = false;
    if (!ok) {
        logMessage(plugin, error + "; the plugin stays silent");
        plugin.converting = false;
    }
    plugin.serving = ok;
    // Both clocks restart together, as renderTicksBefore compares one with a position worked out
    // from the other.
    plugin.hostFrames = 0;
    plugin.synthFrames = 0;
    // The first activation sets plugin.live here, which restartSynth reads; a later one without a
    // new design keeps the set it has.
    if (DesignExtras* next = plugin.pendingExtras.exchange(nullptr, std::memory_order_acq_rel)) {
        plugin.live = next;
        plugin.liveSerial.store(next->serial, std::memory_order_release);
    }
    restartSynth(plugin);
    return ok;
}

uint32_t synthPluginLatency(const SynthPlugin& plugin) {
    return plugin.converting ? plugin.converter.latency : 0;
}

void runSynthPlugin(SynthPlugin& plugin, const HostMidiEvent* events, uint32_t eventCount, float* left,
                    float* right, uint32_t frames) {
    if (!plugin.serving) {
        std::memset(left, 0, sizeof(float) * frames);
        std::memset(right, 0, sizeof(float) * frames);
        return;
    }
    const uint32_t callerMode = enterSynthFloatMode();
    takeDesignChanges(plugin);
    uint32_t e = 0;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t piece = frames - done < kMaxPieceFrames ? frames - done : kMaxPieceFrames;
        // The last piece also takes events stamped at or past the block's end. Events must come
        // sorted by frame, as the scan stops at the first one beyond the piece.
        const bool last = done + piece == frames;
        const uint32_t first = e;
        while (e < eventCount && (last || events[e].frame < done + piece)) ++e;
        runPiece(plugin, events + first, e - first, done, left + done, right + done, piece);
        done += piece;
    }
    leaveSynthFloatMode(callerMode);
}

// The bytes 90 3C 64 give 90 3C 64 FD and the result 4; C0 05 gives C0 05 FD and 3. So out needs
// room for 4 bytes. A result of 0 means the message is not for the synth, and out is untouched.
uint32_t synthMessage(const uint8_t* data, uint32_t size, uint8_t* out) {
    if (data == nullptr || size == 0) return 0;
    const uint8_t status = data[0];
    const uint8_t kind = status & 0xF0;
    uint32_t dataBytes = 0;
    switch (kind) {
    case 0x80:
    case 0x90:
    case 0xB0:
    case 0xE0: dataBytes = 2; break;
    case 0xC0: dataBytes = 1; break;
    default: return 0;  // key and channel pressure, system messages, stray data bytes
    }
    if (size < 1 + dataBytes) return 0;
    // Data bytes with the top bit set are refused, so no FD can come before the one added at the
    // end.
    for (uint32_t i = 1; i <= dataBytes; ++i) {
        if (data[i] & 0x80) return 0;
    }
    if (kind == 0xB0) {
        const uint8_t controller = data[1];
        // The check above holds controller to 127, so 123 to 127 pass; 64, for example, is
        // dropped.
        const bool used = (controller >= 1 && controller <= 7) || controller == 120 || controller >= 123;
        if (!used) return 0;
    }
    out[0] = status;
    for (uint32_t i = 1; i <= dataBytes; ++i) out[i] = data[i];
    out[1 + dataBytes] = 0xFD;
    return 2 + dataBytes;
}

}  // namespace zorvi
