// The sound design the plugin plays and the host edits: a song's sound
// design (instruments, master section, speech texts) in the song tool's TOML
// form, held as bytes that any thread can read and write without a lock.
//
// Every program 0..127 has a record: what the design defines, the default
// instrument elsewhere, so no program number reads outside the bank. A
// program's routings are slots; a slot whose destination acts on nothing
// (kEndDestinations and above, shown as "none") is empty and left out of the
// Instrument record, the others follow in slot order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/song/song_sequence.h"
#include "audio/song/song_writer.h"
#include "audio/synth/bank.h"

namespace zorvi {

inline constexpr int32_t kPluginPrograms = 128;
// The bytes of a record before its routing count: voice and channel
// parameters and the voice limit.
inline constexpr int32_t kProgramFixedBytes = kInstrumentRoutingCount;
inline constexpr int32_t kMaxRoutings = 255;
// What an empty slot holds as its destination: the last value the
// destination's range allows, beyond every parameter.
inline constexpr uint8_t kEmptyDestination = 127;
static_assert(kEmptyDestination >= kEndDestinations);

// Each record has the room of the longest one, so a record changes in place.
inline constexpr uint32_t kRecordCapacity =
    uint32_t(kInstrumentRoutings) + uint32_t(kRoutingSize) * kMaxRoutings;
inline constexpr uint32_t kPluginBankBytes = 4 * kPluginPrograms + kPluginPrograms * kRecordCapacity;

// Relaxed atomics: each byte is read and written whole; nothing else is
// ordered by them (the dirty marks below are).
struct DesignBytes {
    std::atomic<uint8_t> fixed[kPluginPrograms][kProgramFixedBytes];
    std::atomic<uint8_t> routings[kPluginPrograms][kMaxRoutings][kRoutingSize];
    std::atomic<uint8_t> globals[kGlobalValueCount];
    // Programs changed since the audio thread last read them (bit p % 32 of
    // word p / 32), and the master section.
    std::atomic<uint32_t> dirtyPrograms[kPluginPrograms / 32];
    std::atomic<uint32_t> dirtyGlobals;
    // How many programs a written song file lists (0..count-1).
    std::atomic<uint32_t> programCount;
};

inline uint8_t loadByte(const std::atomic<uint8_t>& b) { return b.load(std::memory_order_relaxed); }
inline void storeByte(std::atomic<uint8_t>& b, uint8_t v) { b.store(v, std::memory_order_relaxed); }

// What a song file holds beside the bytes above, and the speech texts in the
// form the synth takes them. Never changed once made; handed to the audio
// thread whole.
struct DesignExtras {
    std::string midiPath = "SONG.mid";
    std::vector<uint8_t> extraGlobals;  // GlobalParams bytes after the named ones
    bool hasSpeech = false;
    std::vector<std::string> speechTexts;
    std::vector<uint8_t> speechImage;  // a song image without events, holding the texts
    SongLayout speechLayout{};         // its 256 text pointers, as the player reads them
    uint64_t serial = 0;               // order of publication
};

// A parsed song file: its bytes for DesignBytes and its extras.
struct ParsedDesign {
    std::vector<InstrumentRecord> instruments;  // kPluginPrograms records
    uint32_t programCount = 0;                  // the ones the file lists
    std::vector<uint8_t> globals;               // kGlobalValueCount bytes
    std::unique_ptr<DesignExtras> extras;
};

// Reads the song tool's TOML form. On failure returns false with the reader's
// message (file:line:column).
bool parseDesign(const std::string& text, const std::string& sourceName, ParsedDesign& out,
                 std::string& error);

// Writes a parsed design into the bytes and marks everything dirty.
void storeDesign(DesignBytes& bytes, const ParsedDesign& design);

// The design as the song tool's TOML form, ready for `zorvi-song build`.
std::string designToml(const DesignBytes& bytes, const DesignExtras& extras);

// Instrument record of program p into out (kRecordCapacity bytes); returns its
// length.
uint32_t writeInstrumentRecord(const DesignBytes& bytes, int32_t program, uint8_t* out);

// The offset table of the fixed-capacity bank.
void writeBankOffsets(uint8_t* bank);

// Marks program p (or the master section) for the audio thread.
void markProgramDirty(DesignBytes& bytes, int32_t program);
void markGlobalsDirty(DesignBytes& bytes);

}  // namespace zorvi
