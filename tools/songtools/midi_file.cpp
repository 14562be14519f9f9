/*
 * Turns Standard MIDI File bytes into tracks of events with absolute times, and back again.
 * Reading checks the header, walks the chunks and hands each track chunk to a decoder confined to
 * that chunk's bytes, which adds up delta times and resolves running status. Writing reverses
 * this: times become deltas again, every channel event gets its own status byte, and each track
 * body is built before its length is known. Read errors end the parse at once with a message that
 * gives the place.
 */
#include "midi_file.h"

#include <cstdio>

namespace zorvi {
namespace {

// A view with a cursor; it does not own the bytes. pos and end are offsets from the start of the
// file even when the view covers one chunk, so error messages can print them unchanged.
struct Reader {
    std::span<const uint8_t> bytes;
    size_t pos;
    size_t end;
};

std::string at(size_t offset) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "byte offset %zu", offset);
    return buffer;
}

std::string where(int track, size_t eventIndex, size_t offset) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "track %d, event %zu, byte offset %zu", track, eventIndex, offset);
    return buffer;
}

// Reads big-endian at an explicit position without moving the cursor. Returns false and leaves v
// alone when four bytes do not fit before end.
bool readU32(const Reader& r, size_t pos, uint32_t& v) {
    if (pos + 4 > r.end) return false;
    v = (uint32_t{r.bytes[pos]} << 24) | (uint32_t{r.bytes[pos + 1]} << 16) |
        (uint32_t{r.bytes[pos + 2]} << 8) | r.bytes[pos + 3];
    return true;
}

// Has no bounds check: the caller must know that pos + 1 is inside b. The 14-byte minimum in
// readMidiFile covers its uses.
uint16_t readU16(std::span<const uint8_t> b, size_t pos) {
    return static_cast<uint16_t>((b[pos] << 8) | b[pos + 1]);
}

// Variable-length quantity: at most four bytes, 28 bits.
bool readVarLen(Reader& r, uint32_t& v) {
    // Each byte adds seven bits, high group first, and a clear top bit ends the number: 0x81 0x48
    // gives (1 << 7) | 0x48 = 200. A fourth byte with its top bit still set is refused, as is
    // running out of bytes.
    v = 0;
    for (int i = 0; i < 4; ++i) {
        if (r.pos >= r.end) return false;
        uint8_t b = r.bytes[r.pos++];
        v = (v << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

// Collects seven-bit groups from the low end, then emits them in reverse with the top bit on all
// but the last. 200 splits into 0x48 and 0x01 and is written as 0x81 0x48. The do loop makes 0
// come out as one zero byte; five groups hold any 32-bit value.
void writeVarLen(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0 && n < 5);
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(groups[i] | (i > 0 ? 0x80 : 0)));
}

void writeU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// Program change and channel pressure carry one data byte, the other channel messages two. Only
// meaningful for statuses 0x80 to 0xEF.
int dataBytesOf(uint8_t status) {
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 1;
    default: return 2;
    }
}

// The default stands for 0xE0, so callers must have ruled out data bytes and system messages
// first.
MidiKind kindOf(uint8_t status) {
    switch (status & 0xF0) {
    case 0x80: return MidiKind::noteOff;
    case 0x90: return MidiKind::noteOn;
    case 0xA0: return MidiKind::polyPressure;
    case 0xB0: return MidiKind::controller;
    case 0xC0: return MidiKind::program;
    case 0xD0: return MidiKind::channelPressure;
    default: return MidiKind::pitchBend;
    }
}

// The inverse of kindOf for channel messages. Meta and sysex return early because their status
// byte has no channel bits.
uint8_t statusOf(const MidiEvent& e) {
    uint8_t high = 0;
    switch (e.kind) {
    case MidiKind::noteOff: high = 0x80; break;
    case MidiKind::noteOn: high = 0x90; break;
    case MidiKind::polyPressure: high = 0xA0; break;
    case MidiKind::controller: high = 0xB0; break;
    case MidiKind::program: high = 0xC0; break;
    case MidiKind::channelPressure: high = 0xD0; break;
    case MidiKind::pitchBend: high = 0xE0; break;
    case MidiKind::meta: return 0xFF;
    case MidiKind::sysex: return 0xF0;
    }
    // The mask keeps an out-of-range channel from changing the message kind.
    return static_cast<uint8_t>(high | (e.channel & 0x0F));
}

// Decodes events until the cursor reaches the chunk's end. On failure, out still holds the events
// decoded so far; readMidiFile then returns without adding that track.
bool readTrack(Reader& r, int track, MidiTrack& out, std::string& error) {
    uint32_t pulse = 0;
    // 0 means no running status. It cannot clash with a real one, since status bytes have the top
    // bit set.
    uint8_t running = 0;
    size_t index = 0;
    bool ended = false;
    while (r.pos < r.end) {
        size_t eventStart = r.pos;
        uint32_t delta = 0;
        if (!readVarLen(r, delta)) {
            error = "truncated or overlong delta time at " + where(track, index, eventStart);
            return false;
        }
        // Tested after the delta is read, so bytes following the end-of-track event are an error
        // rather than ignored padding.
        if (ended) {
            error = "event after end of track at " + where(track, index, eventStart);
            return false;
        }
        // Compares by subtraction because pulse + delta could wrap before it was tested.
        if (pulse > UINT32_MAX - delta) {
            error = "time overflows 32 bits at " + where(track, index, eventStart);
            return false;
        }
        pulse += delta;
        if (r.pos >= r.end) {
            error = "truncated event at " + where(track, index, r.pos);
            return false;
        }
        MidiEvent e{};
        e.pulse = pulse;
        e.offset = uint32_t(eventStart);
        // Only peeked at: under running status this byte is already the first data byte and must
        // stay unread.
        uint8_t b = r.bytes[r.pos];
        if (b == 0xFF) {
            ++r.pos;
            if (r.pos >= r.end) {
                error = "truncated meta event at " + where(track, index, eventStart);
                return false;
            }
            e.kind = MidiKind::meta;
            e.data1 = r.bytes[r.pos++];
            uint32_t length = 0;
            // r.pos never exceeds r.end, so the subtraction gives the bytes left in this track.
            // Testing the length against it comes before the copy, which would otherwise read past
            // the chunk.
            if (!readVarLen(r, length) || length > r.end - r.pos) {
                error = "meta event runs past its track at " + where(track, index, eventStart);
                return false;
            }
            e.data.assign(r.bytes.begin() + static_cast<long>(r.pos),
                          r.bytes.begin() + static_cast<long>(r.pos + length));
            r.pos += length;
            if (e.data1 == kMetaEndOfTrack) ended = true;
            running = 0;  // meta events cancel running status
        } else if (b == 0xF0 || b == 0xF7) {
            ++r.pos;
            e.kind = MidiKind::sysex;
            // Remembers which of the two start bytes was used, so that writeMidiFile can write the
            // same one.
            e.data1 = b;
            uint32_t length = 0;
            if (!readVarLen(r, length) || length > r.end - r.pos) {
                error = "system exclusive event runs past its track at " + where(track, index, eventStart);
                return false;
            }
            e.data.assign(r.bytes.begin() + static_cast<long>(r.pos),
                          r.bytes.begin() + static_cast<long>(r.pos + length));
            r.pos += length;
            running = 0;
        } else {
            uint8_t status = running;
            // A set top bit starts a new status, which is consumed. Otherwise the previous status
            // applies: 0x90 60 100 followed, after a delta, by 62 100 is two note-ons.
            if (b & 0x80) {
                if (b >= 0xF0) {
                    error = "system message in a track at " + where(track, index, eventStart);
                    return false;
                }
                status = b;
                ++r.pos;
            } else if (status == 0) {
                error = "data byte without a status at " + where(track, index, eventStart);
                return false;
            }
            running = status;
            int n = dataBytesOf(status);
            if (r.end - r.pos < static_cast<size_t>(n)) {
                error = "truncated channel message at " + where(track, index, eventStart);
                return false;
            }
            uint8_t d1 = r.bytes[r.pos];
            // The 0 for one-byte messages also passes the range test below.
            uint8_t d2 = n == 2 ? r.bytes[r.pos + 1] : 0;
            if ((d1 & 0x80) || (d2 & 0x80)) {
                error = "data byte above 127 at " + where(track, index, r.pos);
                return false;
            }
            r.pos += static_cast<size_t>(n);
            e.kind = kindOf(status);
            e.channel = status & 0x0F;
            e.data1 = d1;
            e.data2 = d2;
            // Low seven bits come first: data bytes 0x00 0x40 give 0x40 << 7 = 8192, the centre.
            if (e.kind == MidiKind::pitchBend) e.bend = static_cast<uint16_t>(d1 | (d2 << 7));
        }
        out.events.push_back(std::move(e));
        ++index;
    }
    if (!ended) {
        error = "track " + std::to_string(track) + " has no end-of-track event";
        return false;
    }
    return true;
}

}  // namespace

// The result is reset first and filled as parsing goes on, so after a failure it may hold the
// header fields and the tracks before the bad one. Use it only when this returns true.
bool readMidiFile(std::span<const uint8_t> bytes, MidiFile& file, std::string& error) {
    file = MidiFile{};
    // 14 bytes are the 8-byte chunk head plus three 16-bit fields, which makes the fixed-position
    // reads below stay in bounds.
    if (bytes.size() < 14 || bytes[0] != 'M' || bytes[1] != 'T' || bytes[2] != 'h' || bytes[3] != 'd') {
        error = "not a Standard MIDI File (no MThd header)";
        return false;
    }
    // Spans the whole file, so the chunk loop can use it for length fields too.
    Reader header{bytes, 0, bytes.size()};
    uint32_t headerLength = 0;
    readU32(header, 4, headerLength);
    // A header longer than 6 is accepted; its extra bytes are skipped when pos is set from
    // headerLength.
    if (headerLength < 6 || headerLength > bytes.size() - 8) {
        error = "bad MThd length " + std::to_string(headerLength) + " at " + at(4);
        return false;
    }
    file.format = readU16(bytes, 8);
    uint16_t trackCount = readU16(bytes, 10);
    uint16_t division = readU16(bytes, 12);
    if (file.format > 1) {
        error = "MIDI format " + std::to_string(file.format) + " is not supported (only 0 and 1) at " + at(8);
        return false;
    }
    // The top bit marks SMPTE timing. With that and 0 refused, division is 1 to 32767.
    if (division & 0x8000) {
        error = "SMPTE time division is not supported (pulses per quarter only) at " + at(12);
        return false;
    }
    if (division == 0) {
        error = "time division 0 at " + at(12);
        return false;
    }
    if (file.format == 0 && trackCount != 1) {
        error = "format 0 file with " + std::to_string(trackCount) + " tracks at " + at(10);
        return false;
    }
    file.division = division;

    size_t pos = 8 + headerLength;
    for (int t = 0; t < trackCount; ++t) {
        // Skip chunks of unknown types, as the format asks.
        for (;;) {
            // pos stays at or below the file size, since each chunk length is checked before pos
            // moves, so this subtraction cannot wrap.
            if (bytes.size() - pos < 8) {
                error = "truncated file: track " + std::to_string(t) + " missing at " + at(pos);
                return false;
            }
            uint32_t length = 0;
            readU32(header, pos + 4, length);
            if (length > bytes.size() - pos - 8) {
                error = "chunk runs past the end of the file at " + at(pos);
                return false;
            }
            bool isTrack =
                bytes[pos] == 'M' && bytes[pos + 1] == 'T' && bytes[pos + 2] == 'r' && bytes[pos + 3] == 'k';
            if (isTrack) {
                // The end is the chunk's, not the file's, so a damaged event cannot read into the
                // next track.
                Reader r{bytes, pos + 8, pos + 8 + length};
                MidiTrack track;
                if (!readTrack(r, t, track, error)) return false;
                file.tracks.push_back(std::move(track));
                pos += 8 + length;
                break;
            }
            pos += 8 + length;
        }
    }
    return true;
}

// Each track is serialized into body first, because its byte length goes in front of it.
std::vector<uint8_t> writeMidiFile(const MidiFile& file) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    out.push_back(static_cast<uint8_t>(file.format >> 8));
    out.push_back(static_cast<uint8_t>(file.format));
    out.push_back(static_cast<uint8_t>(file.tracks.size() >> 8));
    out.push_back(static_cast<uint8_t>(file.tracks.size()));
    out.push_back(static_cast<uint8_t>(file.division >> 8));
    out.push_back(static_cast<uint8_t>(file.division));
    for (const MidiTrack& track : file.tracks) {
        std::vector<uint8_t> body;
        uint32_t last = 0;
        bool ended = false;
        for (const MidiEvent& e : track.events) {
            // Events stored after an end-of-track are dropped, which keeps the output readable by
            // readTrack.
            if (ended) break;
            // Events must be in non-decreasing pulse order, as the delta is an unsigned
            // difference. Pulses 0, 96, 96 give deltas 0, 96, 0.
            writeVarLen(body, e.pulse - last);
            last = e.pulse;
            uint8_t status = statusOf(e);
            if (e.kind == MidiKind::meta) {
                body.push_back(0xFF);
                body.push_back(e.data1);
                writeVarLen(body, static_cast<uint32_t>(e.data.size()));
                body.insert(body.end(), e.data.begin(), e.data.end());
                ended = e.data1 == kMetaEndOfTrack;
            } else if (e.kind == MidiKind::sysex) {
                // Any data1 other than 0xF7 is written as 0xF0.
                body.push_back(e.data1 == 0xF7 ? 0xF7 : 0xF0);
                writeVarLen(body, static_cast<uint32_t>(e.data.size()));
                body.insert(body.end(), e.data.begin(), e.data.end());
            } else {
                body.push_back(status);
                // Pitch bend is taken from bend, not from data1 and data2, so changing only those
                // two has no effect on the output. The masks keep data bytes below 128, where they
                // cannot be taken for a status.
                if (e.kind == MidiKind::pitchBend) {
                    body.push_back(static_cast<uint8_t>(e.bend & 0x7F));
                    body.push_back(static_cast<uint8_t>((e.bend >> 7) & 0x7F));
                } else {
                    body.push_back(e.data1 & 0x7F);
                    if (dataBytesOf(status) == 2) body.push_back(e.data2 & 0x7F);
                }
            }
        }
        // The added end-of-track has delta 0, so it falls at the last event's time, or at 0 in an
        // empty track.
        if (!ended) {
            body.push_back(0);
            body.push_back(0xFF);
            body.push_back(kMetaEndOfTrack);
            body.push_back(0);
        }
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        writeU32(out, static_cast<uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

// Fills bend from both data bytes for pitch bend, low seven bits in data1, because the writer
// reads only bend for that kind. Nothing is range-checked here, and offset stays 0.
MidiEvent midiChannelEvent(uint32_t pulse, MidiKind kind, uint8_t channel, uint8_t data1, uint8_t data2) {
    MidiEvent e{};
    e.pulse = pulse;
    e.kind = kind;
    e.channel = channel;
    e.data1 = data1;
    e.data2 = data2;
    if (kind == MidiKind::pitchBend) e.bend = static_cast<uint16_t>(data1 | (data2 << 7));
    return e;
}

MidiEvent midiMetaEvent(uint32_t pulse, uint8_t type, std::vector<uint8_t> data) {
    MidiEvent e{};
    e.pulse = pulse;
    e.kind = MidiKind::meta;
    e.data1 = type;
    e.data = std::move(data);
    return e;
}

}  // namespace zorvi
