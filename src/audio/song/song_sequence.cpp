/*
 * Turns a song image into timed messages. openSongLayout walks the image once and stores pointers
 * into it; initSequencer then sets a cursor for each stream. Each stepSequencer call jumps to the
 * earliest pending pulse, lets emitEvent decode and write what is due there, and finds the next
 * pulse while visiting the streams. framesToNextStep converts that gap to audio frames and must
 * follow a step that returned true.
 */
#include "audio/song/song_sequence.h"

namespace zorvi {

const StreamKind kStreamKinds[kStreamsPerChannel] = {
    {0x90, 2, 0},  // notes: note, velocity (0 = note off)
    {0xC0, 1, 0},  // program
    {0xE0, 2, 0},  // bend: first, second
    {0xB0, 1, 1}, {0xB0, 1, 2}, {0xB0, 1, 3}, {0xB0, 1, 4}, {0xB0, 1, 5}, {0xB0, 1, 6}, {0xB0, 1, 7},
};

// Notes come last, so a note sharing its pulse with a program change or controller follows it in
// the message stream.
const uint8_t kStepStreamOrder[kStreamsPerChannel] = {
    kProgramStream, 3, 4, 5, 6, 7, 8, 9, kBendStream, kNoteStream,
};

namespace {

const char kSingleSpace[] = " ";

// Reads forward through the image; every read is checked against its end.
struct ImageReader {
    const uint8_t* start;
    size_t size;
    // Stays at or below size, which keeps size - at from wrapping in the checks below.
    size_t at;
};

bool readU32(ImageReader& r, uint32_t& value) {
    if (r.size - r.at < 4) return false;
    value = loadU32(r.start + r.at);
    r.at += 4;
    return true;
}

bool skip(ImageReader& r, uint64_t bytes) {
    // Compared in 64 bits with what is left: 500000000 tempo entries are 5000000000 bytes, which
    // 32 bits would cut to 705032704.
    if (uint64_t(r.size - r.at) < bytes) return false;
    r.at += size_t(bytes);
    return true;
}

// n is the event count, the distance between planes: with n = 100, bytes 0x2C, 0x01 and 0 at q[0],
// q[100] and q[200] make 300 pulses.
uint32_t readDelta(const uint8_t* q, uint32_t n) {
    return uint32_t(q[0]) | uint32_t(q[n]) << 8 | uint32_t(q[2 * n]) << 16;
}

void putByte(MessageWriter& w, uint8_t b) {
    w.bytes[w.written] = b;
    ++w.written;
}

void emitEvent(MessageWriter& w, SequencerState& seq, StreamCursor& cursor, const StreamDescriptor& stream,
               int kind, uint32_t channel) {
    const StreamKind& k = kStreamKinds[kind];
    const uint32_t n = stream.count;
    const uint32_t status = k.status + channel;
    const uint32_t messageBytes = (k.controller ? 1u : 0u) + k.dataPlanes;
    // Messages in a row with the same status share one status byte: three notes on one channel
    // take 1 + 3 * 2 = 7 bytes.
    w.length += messageBytes + (status != w.lastStatus ? 1u : 0u);
    w.lastStatus = status;

    // Measured against the status last put in the buffer, which can lag behind lastStatus after a
    // dropped message; the next message that fits then brings its own status byte.
    const uint32_t need = messageBytes + (status != w.writtenStatus ? 1u : 0u);
    const bool fits = uint64_t(w.written) + need + 1 <= w.capacity;
    if (fits && status != w.writtenStatus) {
        putByte(w, uint8_t(status));
        w.writtenStatus = status;
    }
    if (fits && k.controller) putByte(w, k.controller);
    for (int plane = 0; plane < k.dataPlanes; ++plane) {
        // The running value advances even when the message is dropped, since later bytes are
        // differences to it. From 100, a stored 246 gives 346, cut to 90.
        uint8_t value = uint8_t(cursor.values[plane] + cursor.position[(3 + plane) * n]);
        cursor.values[plane] = value;
        if (fits) putByte(w, value);
    }

    cursor.index += 1;
    cursor.position += 1;
    if (cursor.index < n) cursor.nextPulse = seq.currentPulse + readDelta(cursor.position, n);
}

}  // namespace

bool openSongLayout(SongLayout& song, const uint8_t* image, size_t size) {
    if (!image) return false;
    ImageReader r{image, size, 0};
    uint32_t ppqn, lengthPulses, tempoCount;
    if (!readU32(r, ppqn) || !readU32(r, lengthPulses) || !readU32(r, tempoCount)) return false;
    song.ppqn = ppqn;
    song.ppqnScaled = ppqn * 10000u;
    song.lengthPulses = lengthPulses;
    song.tempoCount = tempoCount;
    song.tempoTable = image + r.at;
    if (!skip(r, uint64_t(kTempoEntryBytes) * tempoCount)) return false;

    for (ChannelDescriptor& channel : song.channels) {
        for (int s = 0; s < kStreamsPerChannel; ++s) {
            StreamDescriptor& stream = channel.streams[s];
            if (!readU32(r, stream.count)) return false;
            stream.start = image + r.at;
            if (!skip(r, uint64_t(streamEventBytes(s)) * stream.count)) return false;
            // A channel without notes ends here in the image, and its other descriptors keep
            // whatever they held; test its note count before using them.
            if (s == kNoteStream && stream.count == 0) break;
        }
    }

    uint32_t globalsSize;
    if (!readU32(r, globalsSize) || globalsSize > kMaxGlobalsSize) return false;
    song.globals = image + r.at;
    if (!skip(r, globalsSize)) return false;

    uint32_t bankSize;
    if (!readU32(r, bankSize) || bankSize > kMaxBankSize) return false;
    song.bank = image + r.at;
    if (!skip(r, bankSize)) return false;

    uint32_t speechSize;
    if (!readU32(r, speechSize)) return false;
    if (speechSize == 0 || speechSize >= kMaxSpeechSize) {
        for (const char*& text : song.speechTexts) text = kSingleSpace;
        return true;
    }
    // A block that cannot hold its own text count or offset table, or whose
    // count would overrun the text table, is refused rather than read.
    const uint8_t* block = image + r.at;
    if (speechSize < 4 || size - r.at < speechSize) return false;
    uint32_t textCount = loadU32(block);
    if (textCount > uint32_t(kSpeechTableSize) || 4 + 4 * uint64_t(textCount) > speechSize) {
        return false;
    }
    song.speechBlock = block;
    for (uint32_t i = 0; i < textCount; ++i) {
        song.speechTexts[i] = reinterpret_cast<const char*>(block + loadU32(block + 4 + 4 * i));
    }
    return true;
}

void initMessages(MessageWriter& writer, uint8_t* bytes, uint32_t capacity) {
    writer.bytes = bytes;
    writer.capacity = bytes ? capacity : 0;
    writer.written = 0;
    writer.length = 0;
    writer.lastStatus = 0;
    writer.writtenStatus = 0;
}

void initSequencer(SequencerState& seq, const SongLayout& song, uint32_t sampleRate) {
    seq.nextPulse = kNoPulse;
    seq.currentPulse = 0;
    seq.tempoPosition = song.tempoTable;
    seq.tempoIndex = 0;
    seq.nextTempoPulse = 0;
    if (song.tempoCount > 0) {
        seq.nextTempoPulse = readDelta(seq.tempoPosition, song.tempoCount);
        if (seq.nextTempoPulse < seq.nextPulse) seq.nextPulse = seq.nextTempoPulse;
    }
    for (int ch = 0; ch < 16; ++ch) {
        const ChannelDescriptor& channel = song.channels[ch];
        const bool silent = channel.streams[kNoteStream].count == 0;
        for (int s = 0; s < kStreamsPerChannel; ++s) {
            StreamCursor& cursor = seq.streams[ch][s];
            cursor.position = silent ? nullptr : channel.streams[s].start;
            cursor.index = 0;
            cursor.nextPulse = kNoPulse;
            cursor.values[0] = 0;
            cursor.values[1] = 0;
            if (silent || channel.streams[s].count == 0) continue;
            cursor.nextPulse = seq.currentPulse + readDelta(cursor.position, channel.streams[s].count);
            if (cursor.nextPulse < seq.nextPulse) seq.nextPulse = cursor.nextPulse;
        }
    }
    // The tempo until a tempo entry applies: 500000 microseconds per quarter, or 120 quarters a
    // minute. At 44100 Hz both 44100 * 5000 and 441 * 500000 are 220500000.
    seq.samplesPerBeatScaled = sampleRate * 5000u;
    seq.metre[0] = 4;
    seq.metre[1] = 4;
    seq.metre[2] = 8;
    seq.remainderAccumulator = 0;
}

bool stepSequencer(SequencerState& seq, const SongLayout& song, uint32_t sampleRate, MessageWriter& writer) {
    seq.currentPulse = seq.nextPulse;
    seq.nextPulse = kNoPulse;

    const uint32_t tempoCount = song.tempoCount;
    // One entry per step: a second entry with delta 0 leaves nextTempoPulse on this pulse, so the
    // next step returns to it with 0 frames between.
    if (seq.tempoIndex < tempoCount && seq.currentPulse == seq.nextTempoPulse) {
        const uint8_t* t = seq.tempoPosition;
        const uint32_t i = seq.tempoIndex;
        // The tempo values lie after the three delta planes as whole 4-byte numbers, not as
        // planes; the metre planes follow from 7 * tempoCount.
        seq.samplesPerBeatScaled = (sampleRate / 100u) * loadU32(t + 3 * tempoCount + 4 * i);
        seq.metre[0] = t[7 * tempoCount + i];
        seq.metre[1] = t[8 * tempoCount + i];
        seq.metre[2] = t[9 * tempoCount + i];
        seq.tempoIndex += 1;
        if (seq.tempoIndex < tempoCount) {
            seq.nextTempoPulse = seq.currentPulse + readDelta(t + seq.tempoIndex, tempoCount);
        }
    }
    if (seq.tempoIndex < tempoCount && seq.nextTempoPulse < seq.nextPulse) {
        seq.nextPulse = seq.nextTempoPulse;
    }

    for (uint32_t ch = 0; ch < 16; ++ch) {
        const ChannelDescriptor& channel = song.channels[ch];
        if (channel.streams[kNoteStream].count == 0) continue;
        for (int s : kStepStreamOrder) {
            const StreamDescriptor& stream = channel.streams[s];
            StreamCursor& cursor = seq.streams[ch][s];
            if (cursor.index < stream.count && cursor.nextPulse == seq.currentPulse) {
                emitEvent(writer, seq, cursor, stream, s, ch);
                if (s == kNoteStream) {
                    // All notes due on this pulse go out in this step. The other streams send one
                    // event, and a further one with delta 0 waits for another step on the same
                    // pulse.
                    while (cursor.index < stream.count && cursor.nextPulse == seq.currentPulse) {
                        emitEvent(writer, seq, cursor, stream, s, ch);
                    }
                }
            }
            if (cursor.index < stream.count && cursor.nextPulse < seq.nextPulse) {
                seq.nextPulse = cursor.nextPulse;
            }
        }
    }

    if (writer.capacity > 0) writer.bytes[writer.written] = kMessageEnd;
    return seq.nextPulse != kNoPulse;
}

uint64_t framesToNextStep(SequencerState& seq, const SongLayout& song) {
    const uint32_t interval = seq.nextPulse - seq.currentPulse;
    const uint64_t product = uint64_t(interval) * seq.samplesPerBeatScaled;
    uint64_t q = product / song.ppqnScaled;
    // At 44100 Hz, 96 ppqn and the starting tempo, one pulse is 220500000 / 960000: 229 frames
    // with 660000 left over. Counting from 0, the accumulator first carries after 6508 such steps.
    const uint32_t r = uint32_t(product % song.ppqnScaled);
    const uint32_t sum = seq.remainderAccumulator + r;
    // The carry out of the 32-bit addition, not a comparison with the
    // divisor: most fractional frames are dropped.
    if (sum < r) q += 1;
    seq.remainderAccumulator = sum;
    return q;
}

}  // namespace zorvi
