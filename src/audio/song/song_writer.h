// Builds song images from plain records: the tools, the tests and the song
// generators use it. It allocates and throws, so it is for tools and tests
// only, never for the audio thread.
//
// Everything is given as absolute pulses and actual values; the writer
// turns them into the image's column layout (delta-time planes, delta-coded
// data planes for the channel streams, plain tempo columns).
//
//   SongRecord song;
//   song.instruments.push_back(InstrumentRecord{});          // program 0
//   song.channels[0].notes = {{0, 60, 100}, {128, 60, 0}};   // on, then off
//   std::vector<uint8_t> image = writeSongImage(song);
//
// The writer checks only what the format cannot represent (pulses that go
// backwards, deltas above 24 bits, a channel with events but no notes); it
// writes nonsense such as a program with no record without complaint, so
// tests can build bad images on purpose. validateSongImage judges the result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/synth/bank.h"

namespace zorvi {

inline constexpr int kSongChannels = 16;
inline constexpr int kSongControllers = 7;  // controllers 1..7
inline constexpr uint32_t kMaxDelta = 0xFFFFFF;

// One TempoTable entry. The time signature bytes are kept by the player as
// its metre; only the tempo (microseconds per quarter note) affects playback.
struct TempoRecord {
    uint32_t pulse = 0;
    uint32_t tempo = 500000;
    uint8_t numerator = 4;
    uint8_t denominator = 4;
    uint8_t third = 8;
};

// A velocity of 0 is a note off.
struct NoteRecord {
    uint32_t pulse = 0;
    uint8_t note = 0;
    uint8_t velocity = 0;
};

// A program change or a controller value.
struct ValueRecord {
    uint32_t pulse = 0;
    uint8_t value = 0;
};

// Pitch bend (the synth ignores it, the player sends it).
struct BendRecord {
    uint32_t pulse = 0;
    uint8_t first = 0;
    uint8_t second = 0;
};

// The events of one channel, each stream sorted by pulse (equal pulses keep
// their order). A channel without notes can carry no other stream.
struct ChannelRecord {
    std::vector<NoteRecord> notes;
    std::vector<ValueRecord> programs;
    std::vector<BendRecord> bends;
    std::array<std::vector<ValueRecord>, kSongControllers> controllers;  // [0] is controller 1
};

// One Instrument record of the bank: the voice and the channel parameter
// bytes (VoiceParams and channelParams indices), the voice limit and the
// routings (at most 255). instrument_builder.h makes them by name.
struct InstrumentRecord {
    std::array<uint8_t, kVoiceParamCount> voiceParams{};
    std::array<uint8_t, kChannelParamCount> channelParams{};
    uint8_t voiceLimit = 1;
    std::vector<ModRouting> routings;
};

struct SongRecord {
    uint32_t ppqn = 128;
    // Pulse of the last event; when absent, the latest pulse of any event or
    // tempo entry.
    std::optional<uint32_t> lengthPulses;
    std::vector<TempoRecord> tempo;
    std::array<ChannelRecord, kSongChannels> channels;
    // The GlobalParams block, written as it stands (the synth reads the first
    // kGlobalValueCount bytes).
    std::vector<uint8_t> globalParams;
    // The bank, encoded by encodeInstrumentBank unless bankBlock is given.
    std::vector<InstrumentRecord> instruments;
    std::optional<std::vector<uint8_t>> bankBlock;
    // The speech texts, encoded by encodeSpeechTexts unless speechBlock is
    // given. No texts and no speechBlock: a SpeechTexts size of 0 (every
    // text slot then speaks a single space).
    std::vector<std::string> speechTexts;
    std::optional<std::vector<uint8_t>> speechBlock;
    // Writes this value as the SpeechTexts size instead of the block's real
    // size (the block bytes follow unchanged), to build images whose size
    // selects the defaults (0, 8192 and more) or does not match.
    std::optional<uint32_t> speechSizeField;
};

// Where the parts of a written image begin (byte offsets into the image).
struct SongImageLayout {
    size_t tempoTable = 0;
    std::array<size_t, kSongChannels> channels{};  // each channel's noteCount
    size_t globalsSize = 0;                        // the u32 size of each block
    size_t bankSize = 0;
    size_t speechSize = 0;
    size_t end = 0;
};

// Throws std::invalid_argument with a message naming the channel, stream
// and event when the records cannot be written.
std::vector<uint8_t> writeSongImage(const SongRecord& song, SongImageLayout* layout = nullptr);

// The bytes of one Instrument record.
std::vector<uint8_t> encodeInstrument(const InstrumentRecord& instrument);

// The InstrumentBank block: one u32 offset per instrument, then the records.
std::vector<uint8_t> encodeInstrumentBank(const std::vector<InstrumentRecord>& instruments);

// The SpeechTexts block: textCount, the offsets (relative to the block
// start), then the zero-terminated texts. No texts gives the 4-byte block of
// textCount 0.
std::vector<uint8_t> encodeSpeechTexts(const std::vector<std::string>& texts);

// Little-endian u32 access to a byte vector, for tools and tests that patch
// an image.
void storeU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
uint32_t loadU32(const std::vector<uint8_t>& bytes, size_t at);

}  // namespace zorvi
