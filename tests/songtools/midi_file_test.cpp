/*
 * Assembles Standard MIDI Files byte by byte and checks what readMidiFile makes of them, whether
 * writeMidiFile keeps the events, and which error text a malformed file gets. Small helpers build
 * chunks and join them, so a test spells out only the bytes it is about. One well-formed two-track
 * file serves both the reading test and the round trip; changing its events means changing the
 * counts and indexes the reading test expects. The malformed files sit in a table that pairs each
 * with a piece of its error message.
 */
#include "midi_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvi {
namespace {

using Bytes = std::vector<uint8_t>;

// The length field is taken from the body, so it always matches; a case that needs a wrong length
// has to spell its chunk out by hand. `type` must hold at least four characters.
Bytes chunk(const char* type, const Bytes& body) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    Bytes out;
    out.reserve(8 + body.size());
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(type[i]));
    // Big-endian, high byte first: a body of 300 bytes gives 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(n >> shift));
    for (uint8_t b : body) out.push_back(b);
    return out;
}

// The track count is only what the header claims, so a test can promise more tracks than follow.
// With its 6-byte body the whole chunk takes 14 bytes.
Bytes header(uint16_t format, uint16_t tracks, uint16_t division) {
    return chunk("MThd", {uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8), uint8_t(tracks),
                          uint8_t(division >> 8), uint8_t(division)});
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Delta time 0, then the end-of-track meta event with length 0.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

// Laid out the way sequencers export: a tempo track, then one track per
// part with running status and note-on velocity 0 as note off.
Bytes dawLikeFile() {
    Bytes tempo = concat({{0x00, 0xFF, 0x51, 0x03, 0x05, 0xAB, 0x3F},  // 371519 us
                          {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08},
                          {0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g'},
                          kEnd});
    // Status 0x92 stays in force for the three notes after the first, which start straight with
    // their key number. The program change before it carries a single data byte.
    Bytes part = concat({{0x00, 0xC2, 0x05},
                         {0x00, 0x92, 0x3C, 0x64},
                         {0x00, 0x40, 0x50},        // running status: second note
                         {0x81, 0x00, 0x3C, 0x00},  // 128 pulses later, velocity 0
                         {0x00, 0x40, 0x00},
                         {0x10, 0xE2, 0x00, 0x50},        // pitch bend
                         {0x00, 0xF0, 0x02, 0x7E, 0xF7},  // sysex, ignored by the tools
                         kEnd});
    return concat({header(1, 2, 128), chunk("MTrk", tempo), chunk("MTrk", part)});
}

TEST(MidiFile, ReadsATypeOneFileWithRunningStatus) {
    MidiFile file;
    std::string error;
    ASSERT_TRUE(readMidiFile(dawLikeFile(), file, error)) << error;
    EXPECT_EQ(file.format, 1);
    EXPECT_EQ(file.division, 128);
    ASSERT_EQ(file.tracks.size(), 2u);
    const auto& t0 = file.tracks[0].events;
    // The end-of-track event is kept and counted, here and in the second track.
    ASSERT_EQ(t0.size(), 4u);
    EXPECT_EQ(t0[0].kind, MidiKind::meta);
    EXPECT_EQ(t0[0].data1, kMetaTempo);
    EXPECT_EQ(t0[0].data, (Bytes{0x05, 0xAB, 0x3F}));

    const auto& t1 = file.tracks[1].events;
    ASSERT_EQ(t1.size(), 8u);
    EXPECT_EQ(t1[0].kind, MidiKind::program);
    EXPECT_EQ(t1[0].channel, 2);
    EXPECT_EQ(t1[0].data1, 5);
    EXPECT_EQ(t1[2].kind, MidiKind::noteOn);
    EXPECT_EQ(t1[2].data1, 0x40);
    EXPECT_EQ(t1[2].data2, 0x50);
    // Delta 81 00 holds seven bits per byte: (1 << 7) + 0 = 128.
    EXPECT_EQ(t1[3].pulse, 128u);
    EXPECT_EQ(t1[3].kind, MidiKind::noteOn);
    // The reader leaves velocity 0 as a note-on; it does not turn it into a note-off.
    EXPECT_EQ(t1[3].data2, 0);
    EXPECT_EQ(t1[5].kind, MidiKind::pitchBend);
    EXPECT_EQ(t1[5].pulse, 144u);
    // The low seven bits come first (0x00), then the high ones (0x50), giving 10240 with the
    // centre of 8192 not subtracted.
    EXPECT_EQ(t1[5].bend, 0x50 << 7);
    EXPECT_EQ(t1[6].kind, MidiKind::sysex);
}

// The written bytes are compared with a second write, not with the input, so the writer may encode
// the same events differently, for instance without running status.
TEST(MidiFile, WritesWhatItReads) {
    MidiFile file;
    std::string error;
    ASSERT_TRUE(readMidiFile(dawLikeFile(), file, error)) << error;
    Bytes written = writeMidiFile(file);
    MidiFile again;
    ASSERT_TRUE(readMidiFile(written, again, error)) << error;
    EXPECT_EQ(writeMidiFile(again), written);
    ASSERT_EQ(again.tracks.size(), file.tracks.size());
    for (size_t t = 0; t < file.tracks.size(); ++t) {
        ASSERT_EQ(again.tracks[t].events.size(), file.tracks[t].events.size());
        for (size_t i = 0; i < file.tracks[t].events.size(); ++i) {
            const MidiEvent& a = file.tracks[t].events[i];
            const MidiEvent& b = again.tracks[t].events[i];
            EXPECT_EQ(a.pulse, b.pulse);
            EXPECT_EQ(a.kind, b.kind);
            EXPECT_EQ(a.channel, b.channel);
            EXPECT_EQ(a.data1, b.data1);
            EXPECT_EQ(a.data2, b.data2);
            EXPECT_EQ(a.data, b.data);
        }
    }
}

TEST(MidiFile, RejectsMalformedFilesSayingWhere) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* expected;
    };
    // Offset 22 in the "no status" case is the 14-byte header chunk plus the track chunk's 8-byte
    // head: the place where the event's delta time starts, not the stray 0x3C after it. The
    // "smpte" division 0xE728 has its top bit set, which marks frame-based time. "chunk past end"
    // declares 9 bytes and holds 1.
    const Case cases[] = {
        {"not midi", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "not a Standard MIDI File"},
        {"short", Bytes{'M', 'T', 'h', 'd'}, "not a Standard MIDI File"},
        {"format 2", concat({header(2, 1, 96), chunk("MTrk", kEnd)}), "format 2"},
        {"smpte", concat({header(1, 1, 0xE728), chunk("MTrk", kEnd)}), "SMPTE"},
        {"division 0", concat({header(1, 1, 0), chunk("MTrk", kEnd)}), "division 0"},
        {"missing track", concat({header(1, 2, 96), chunk("MTrk", kEnd)}), "track 1 missing"},
        {"chunk past end", concat({header(0, 1, 96), Bytes{'M', 'T', 'r', 'k', 0, 0, 0, 9, 0}}),
         "past the end"},
        {"no status", concat({header(0, 1, 96), chunk("MTrk", concat({{0x00, 0x3C, 0x40}, kEnd}))}),
         "track 0, event 0, byte offset 22"},
        {"truncated note", concat({header(0, 1, 96), chunk("MTrk", {0x00, 0x90, 0x3C})}),
         "truncated channel message"},
        {"no end", concat({header(0, 1, 96), chunk("MTrk", {0x00, 0x90, 0x3C, 0x40})}), "no end-of-track"},
        {"meta too long", concat({header(0, 1, 96), chunk("MTrk", {0x00, 0xFF, 0x03, 0x10, 'a'})}),
         "meta event runs past"},
        {"overlong delta", concat({header(0, 1, 96), chunk("MTrk", {0xFF, 0xFF, 0xFF, 0xFF, 0x7F})}),
         "delta time"},
        {"data above 127",
         concat({header(0, 1, 96), chunk("MTrk", concat({{0x00, 0x90, 0x3C, 0x90}, kEnd}))}),
         "data byte above 127"},
        {"after end", concat({header(0, 1, 96), chunk("MTrk", concat({kEnd, {0x00, 0x90, 0x3C, 0x40}}))}),
         "after end of track"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so a message left by an earlier one cannot satisfy the search.
        MidiFile file;
        std::string error;
        EXPECT_FALSE(readMidiFile(c.bytes, file, error)) << c.name;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    }
}

// The header's count of 1 covers only MTrk chunks. The unknown body is 3 bytes long, which also
// shows that no padding follows an odd length.
TEST(MidiFile, SkipsUnknownChunks) {
    Bytes bytes = concat({header(0, 1, 96), chunk("XFIH", {1, 2, 3}), chunk("MTrk", kEnd)});
    MidiFile file;
    std::string error;
    ASSERT_TRUE(readMidiFile(bytes, file, error)) << error;
    EXPECT_EQ(file.tracks.size(), 1u);
}

}  // namespace
}  // namespace zorvi
