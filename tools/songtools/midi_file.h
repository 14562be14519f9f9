// A small, strict Standard MIDI File reader and writer for the song tools.
//
// Types 0 and 1 with a pulses-per-quarter division. Events keep their file
// order and carry absolute times in pulses. Malformed or truncated input is
// rejected with a message naming the track, the event index and the byte
// offset.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zorvi {

enum class MidiKind : uint8_t {
    noteOff,
    noteOn,
    polyPressure,
    controller,
    program,
    channelPressure,
    pitchBend,
    meta,
    sysex,
};

struct MidiEvent {
    uint32_t pulse;   // absolute time
    uint32_t offset;  // read from a file: where the event (its delta time) starts
    MidiKind kind;
    uint8_t channel;            // channel messages: 0..15
    uint8_t data1;              // note, controller, program; meta: its type
    uint8_t data2;              // velocity, value
    uint16_t bend;              // pitch bend: 0..16383, centre 8192
    std::vector<uint8_t> data;  // meta and sysex payload
};

struct MidiTrack {
    std::vector<MidiEvent> events;
};

struct MidiFile {
    uint16_t format;    // 0 or 1
    uint16_t division;  // pulses per quarter note, 1..32767
    std::vector<MidiTrack> tracks;
};

inline constexpr uint8_t kMetaTempo = 0x51;
inline constexpr uint8_t kMetaTimeSignature = 0x58;
inline constexpr uint8_t kMetaEndOfTrack = 0x2F;
inline constexpr uint8_t kMetaTrackName = 0x03;

// Parses a whole file. On failure returns false with a one-line reason.
bool readMidiFile(std::span<const uint8_t> bytes, MidiFile& file, std::string& error);

// Serializes with running status off, one end-of-track per track (added when
// a track lacks one). Deterministic: the same file gives the same bytes.
std::vector<uint8_t> writeMidiFile(const MidiFile& file);

MidiEvent midiChannelEvent(uint32_t pulse, MidiKind kind, uint8_t channel, uint8_t data1, uint8_t data2);
MidiEvent midiMetaEvent(uint32_t pulse, uint8_t type, std::vector<uint8_t> data);

}  // namespace zorvi
