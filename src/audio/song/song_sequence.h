// The song image as the sequencer sees it, and the sequencer's stepping, kept
// apart from the synth so that the validator (and tools that only measure a
// song) run the very same arithmetic without a Synth.
//
// Song time is counted in pulses: ppqn pulses per quarter note. A stream of n
// events with k bytes per event is stored as k planes of n bytes: byte b of
// event i is at stream start + b * n + i. Planes 0..2 hold the delta time
// (low byte first); the data planes of channel streams are delta-coded
// (value = previous value + stored byte, modulo 256).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvi {

inline constexpr int kStreamsPerChannel = 10;
inline constexpr int kSpeechTableSize = 256;
inline constexpr uint32_t kMessageBufferSize = 4096;
inline constexpr uint8_t kMessageEnd = 0xFD;
inline constexpr uint32_t kNoPulse = 0xFFFFFFFF;  // no event pending
inline constexpr uint32_t kNoStep = 0xFFFFFFFF;   // framesToNextStep: no step pending
inline constexpr uint32_t kMaxGlobalsSize = 0x4000;
inline constexpr uint32_t kMaxBankSize = 0x100000;
inline constexpr uint32_t kMaxSpeechSize = 0x2000;  // this size and above: default texts
inline constexpr uint32_t kTempoEntryBytes = 10;

// Stream numbers inside a channel descriptor, in image order.
inline constexpr int kNoteStream = 0;
inline constexpr int kProgramStream = 1;
inline constexpr int kBendStream = 2;
inline constexpr int kFirstControllerStream = 3;  // controllers 1..7 are streams 3..9

struct StreamKind {
    uint8_t status;      // message kind; the channel is added
    uint8_t dataPlanes;  // data bytes per event after the three delta planes
    uint8_t controller;  // controller number written before the data, 0: none
};
extern const StreamKind kStreamKinds[kStreamsPerChannel];
// The order in which a step visits a channel's streams: program, controllers
// 1..7, bend, notes.
extern const uint8_t kStepStreamOrder[kStreamsPerChannel];

inline uint32_t streamEventBytes(int stream) { return 3u + kStreamKinds[stream].dataPlanes; }

struct StreamDescriptor {
    uint32_t count;
    const uint8_t* start;
};

// For a channel whose noteCount is 0 only streams[0].count is recorded.
struct ChannelDescriptor {
    StreamDescriptor streams[kStreamsPerChannel];
};

// What open records about an image; everything points into the image.
struct SongLayout {
    const uint8_t* bank;
    const uint8_t* globals;
    uint32_t ppqn;
    uint32_t ppqnScaled;  // ppqn * 10000, the divisor of the frame arithmetic
    uint32_t lengthPulses;
    const uint8_t* tempoTable;
    uint32_t tempoCount;
    ChannelDescriptor channels[16];
    const uint8_t* speechBlock;
    const char* speechTexts[kSpeechTableSize];
};

// Walks an image once and records where everything lies. Rejects a
// GlobalParams block above 16384 bytes, a bank above 1048576 bytes, and any
// image whose header, tempo table, streams, GlobalParams, bank or (valid
// size) SpeechTexts block runs past its end. A SpeechTexts size of 0 or 8192
// and above points all 256 texts at a single space. The table entries from
// textCount on are left as they were.
bool openSongLayout(SongLayout& song, const uint8_t* image, size_t size);

struct StreamCursor {
    const uint8_t* position;  // byte b of the current event is at position + b * count
    uint32_t index;
    uint32_t nextPulse;
    uint8_t values[2];  // running data values
};

struct SequencerState {
    uint32_t currentPulse;  // pulse of the events processed last
    uint32_t nextPulse;     // earliest pending event pulse, kNoPulse when none
    const uint8_t* tempoPosition;
    uint32_t nextTempoPulse;
    uint32_t tempoIndex;
    uint32_t samplesPerBeatScaled;  // (sampleRate div 100) * microseconds per quarter
    uint8_t metre[3];               // numerator, denominator, third byte
    StreamCursor streams[16][kStreamsPerChannel];
    uint32_t framesToNextStep;
    uint32_t remainderAccumulator;
};

// Collects the messages of one step. Bytes that would not fit, with the
// terminator, into capacity are not written (whole messages are dropped, so
// the buffer stays parseable); length counts what the step needed all the
// same. A capacity of 0 only counts.
struct MessageWriter {
    uint8_t* bytes;
    uint32_t capacity;
    uint32_t written;     // bytes in the buffer, terminator excluded
    uint32_t length;      // bytes the whole step needs, terminator excluded
    uint32_t lastStatus;  // running status of the complete stream (0: none)
    uint32_t writtenStatus;
};

void initMessages(MessageWriter& writer, uint8_t* bytes, uint32_t capacity);

// Rewinds every stream: the state after reset, before the synth is set up.
// framesToNextStep is left to the caller (play sets it to 0).
void initSequencer(SequencerState& seq, const SongLayout& song, uint32_t sampleRate);

// One step: advances to nextPulse, applies at most one tempo entry, writes
// the events due at that pulse and the terminator. Returns false when no
// event is pending any more (the song is finished).
bool stepSequencer(SequencerState& seq, const SongLayout& song, uint32_t sampleRate, MessageWriter& writer);

// Frames from the step just run to the next one, with the remainder carry;
// updates remainderAccumulator. The full quotient (it can exceed 32 bits for
// songs that break the format's limits) is returned; the player keeps the
// low 32 bits.
uint64_t framesToNextStep(SequencerState& seq, const SongLayout& song);

inline uint32_t loadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace zorvi
