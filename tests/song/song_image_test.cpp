/*
 * Writes song images, valid or damaged on purpose, and gives the bytes to two readers:
 * openSongLayout, which finds the parts of an image, and validateSongImage, which explains a
 * refusal in a message. songWithNotes is the good song that the cases start from; withPpqn,
 * withBank and withSpeech change one part of it, the latter two by patching encoded bytes that the
 * writer then stores as they are. The size and truncation tests hold both readers to the same
 * verdict, while the rejection table looks at the validator alone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "audio/song/song_validate.h"
#include "audio/synth/bank.h"
#include "audio/synth/param_table.h"
#include "song/song_fixture.h"

namespace zorvi {
namespace {

using Bytes = std::vector<uint8_t>;

bool opens(const Bytes& image) {
    auto song = std::make_unique<SongLayout>();
    return openSongLayout(*song, image.data(), image.size());
}

// Later tests rely on its pulses and indexes: channel 3 releases at pulse 192 as its event 1, and
// channel 0 selects program 1, which is why there are two instruments. Moving the events at 0, 64,
// 128 and 192 changes expected messages and the measured frame count.
SongRecord songWithNotes() {
    SongRecord song = plainSong(2);
    song.channels[0].notes = {{0, 60, 100}, {128, 60, 0}};
    song.channels[0].programs = {{0, 1}};
    song.channels[3].notes = {{64, 48, 90}, {192, 48, 0}};
    song.speechTexts = {"!hEH_lOW ", "bAY "};
    return song;
}

TEST(SongOpen, BlockSizeLimits) {
    struct Case {
        uint32_t globals;
        uint32_t bank;  // 0: the plain bank, else padded with zeros to this size
        bool accepted;
    };
    // Both limits are inclusive: 16384 bytes of globals and 1048576 bytes of bank pass, one more
    // fails. The zeros go behind the last record, so the bank stays well formed and its size alone
    // decides.
    const Case cases[] = {
        {16384, 0, true},
        {16385, 0, false},
        {kGlobalValueCount, 1048576, true},
        {kGlobalValueCount, 1048577, false},
    };
    for (const Case& c : cases) {
        SongRecord song = songWithNotes();
        song.globalParams.assign(c.globals, 0);
        Bytes bank = encodeInstrumentBank(song.instruments);
        if (c.bank) bank.resize(c.bank, 0);
        song.bankBlock = bank;
        const Bytes image = writeSongImage(song);
        EXPECT_EQ(opens(image), c.accepted) << c.globals << " " << bank.size();
        EXPECT_EQ(validateSongImage(image.data(), image.size()).ok, c.accepted)
            << c.globals << " " << bank.size();
    }
}

TEST(SongOpen, SpeechSizes) {
    auto song = std::make_unique<SongLayout>();
    // 0 and 8192 and above: every slot a single space, whatever follows.
    for (uint32_t size : {0u, 8192u, 0xFFFFFFFFu}) {
        SongRecord record = songWithNotes();
        // The size field is set apart from the block, which is empty. 8192 and 0xFFFFFFFF thus
        // claim bytes the image does not have, and opening still succeeds because the field is not
        // taken as a length.
        record.speechSizeField = size;
        record.speechBlock = Bytes{};
        const Bytes image = writeSongImage(record);
        ASSERT_TRUE(openSongLayout(*song, image.data(), image.size())) << size;
        for (const char* text : song->speechTexts) ASSERT_STREQ(text, " ");
        EXPECT_TRUE(validateSongImage(image.data(), image.size()).ok) << size;
    }
    // 8191 is a block.
    SongRecord record = songWithNotes();
    Bytes block = encodeSpeechTexts({"a ", "b ", "c "});
    block.resize(8191, 0);
    record.speechBlock = block;
    const Bytes image = writeSongImage(record);
    // A new layout, since the reused one has a space in each slot and slot 3 has to be null from
    // this open.
    auto fresh = std::make_unique<SongLayout>();
    ASSERT_TRUE(openSongLayout(*fresh, image.data(), image.size()));
    EXPECT_STREQ(fresh->speechTexts[0], "a ");
    EXPECT_STREQ(fresh->speechTexts[2], "c ");
    EXPECT_EQ(fresh->speechTexts[3], nullptr);
    // The speech block is the image's last part and is used in place, so its pointer lies exactly
    // 8191 bytes before the end. The image must outlive the layout.
    EXPECT_EQ(fresh->speechBlock, image.data() + image.size() - 8191);
    EXPECT_TRUE(validateSongImage(image.data(), image.size()).ok);
    // The same block one byte short of the image.
    EXPECT_FALSE(opens(Bytes(image.begin(), image.end() - 1)));
}

TEST(SongOpen, AllChannelsEmpty) {
    SongRecord record = plainSong();
    SongImageLayout at;
    const Bytes image = writeSongImage(record, &at);
    // Sixteen zero counts in a row and nothing else.
    EXPECT_EQ(at.globalsSize - at.channels[0], 64u);
    SequenceRun run(image);
    ASSERT_TRUE(run.opened);
    EXPECT_EQ(run.seq->nextPulse, 0u);  // only the tempo entry
    EXPECT_EQ(run.step(), (Bytes{0xFD}));
    EXPECT_FALSE(run.pending);
    EXPECT_TRUE(validateSongImage(image.data(), image.size()).ok);
}

TEST(SongOpen, EveryTruncatedImageIsRejected) {
    const Bytes image = writeSongImage(songWithNotes());
    ASSERT_TRUE(opens(image));
    // Runs from the empty image to one byte short. A cut at any point has to be reported as
    // running past the end rather than as some other damage.
    for (size_t n = 0; n < image.size(); ++n) {
        const Bytes part(image.begin(), image.begin() + n);
        EXPECT_FALSE(opens(part)) << n;
        const SongValidation v = validateSongImage(part.data(), part.size());
        EXPECT_FALSE(v.ok) << n;
        EXPECT_NE(v.message.find("past the end"), std::string::npos) << n << ": " << v.message;
    }
}

TEST(SongValidate, AcceptsAndMeasuresAGoodSong) {
    const Bytes image = writeSongImage(songWithNotes());
    const SongValidation v = validateSongImage(image.data(), image.size());
    EXPECT_TRUE(v.ok) << v.message;
    EXPECT_EQ(v.instrumentCount, 2u);
    // 64 pulses are 8191.99 frames, of which 8191 count. The three remainders of 1272256 stay
    // below 2^32 in the accumulator, so none of the steps gains a frame.
    EXPECT_EQ(v.songFrames, 3u * 8191u);  // three 64-pulse steps
}

struct Failure {
    const char* name;
    std::function<Bytes()> build;
    // Searched for anywhere in the message, so a row can pin just the words that tell its failure
    // from the others.
    const char* says;  // part of the message
};

// The scaled ppqn is ppqn * 10000 and has to fit 32 bits: 429496 gives 4294960000 and passes,
// 429497 gives 4294970000, above 4294967295. It is also the divisor of the frame arithmetic, which
// excludes 0.
Bytes withPpqn(uint32_t ppqn) {
    SongRecord song = songWithNotes();
    song.ppqn = ppqn;
    return writeSongImage(song);
}

// The bank starts with 32-bit record offsets, program 0 at byte 0 and program 1 at byte 4.
// Patching the encoded bytes allows offsets and lengths that no list of InstrumentRecords would
// produce.
Bytes withBank(const std::function<void(Bytes&)>& patch) {
    SongRecord song = songWithNotes();
    Bytes bank = encodeInstrumentBank(song.instruments);
    patch(bank);
    song.bankBlock = bank;
    return writeSongImage(song);
}

// The block starts with the text count at byte 0, then one 32-bit offset per text, text 1's at
// byte 8. A count of size / 4 cannot fit: in a block of 27 bytes it is 6, and 4 + 6 * 4 = 28
// bytes.
Bytes withSpeech(const std::function<void(Bytes&)>& patch) {
    SongRecord song = songWithNotes();
    Bytes block = encodeSpeechTexts(song.speechTexts);
    patch(block);
    song.speechBlock = block;
    return writeSongImage(song);
}

TEST(SongValidate, RejectsWithAMessage) {
    const Failure failures[] = {
        {"ppqn 0", [] { return withPpqn(0); }, "ppqn 0"},
        {"ppqn 429497", [] { return withPpqn(429497); }, "ppqn 429497"},
        {"globals one byte short",
         [] {
             SongRecord s = songWithNotes();
             s.globalParams.resize(kGlobalValueCount - 1);
             return writeSongImage(s);
         },
         "GlobalParams block of 21 bytes is shorter than the 22 the synth reads"},
        {"empty bank", [] { return withBank([](Bytes& b) { b.clear(); }); }, "program 0 must exist"},
        {"first offset 0", [] { return withBank([](Bytes& b) { storeU32(b, 0, 0); }); }, "first offset 0"},
        {"first offset 6", [] { return withBank([](Bytes& b) { storeU32(b, 0, 6); }); }, "first offset 6"},
        {"first offset past the bank",
         [] { return withBank([](Bytes& b) { storeU32(b, 0, uint32_t(b.size() + 4)); }); }, "first offset"},
        {"record past the bank",
         [] {
             // The record's fixed part, kInstrumentRoutings bytes, would end at size + 1, a single
             // byte past the bank.
             return withBank([](Bytes& b) { storeU32(b, 4, uint32_t(b.size() + 1 - kInstrumentRoutings)); });
         },
         "program 1 at offset"},
        {"routings past the bank",  // the last record's routingCount is its last byte
         [] { return withBank([](Bytes& b) { b.back() = 1; }); }, "with 1 routings"},
        {"program without a record",
         [] {
             SongRecord s = songWithNotes();
             s.channels[3].programs = {{100, 2}};
             return writeSongImage(s);
         },
         "channel 3 program stream: event 0 selects program 2"},
        // Parameter bytes hold 0..127, routing amounts too.
        {"voice byte 128",
         [] {
             SongRecord s = songWithNotes();
             s.instruments[1].voiceParams[kVoicePan] = 128;
             return writeSongImage(s);
         },
         "InstrumentBank: program 1 voice byte 0 (pan) is 128, but parameter bytes hold 0..127"},
        {"channel byte 234",
         [] {
             SongRecord s = songWithNotes();
             s.instruments[0].channelParams[kChannelModDelay + kDelayFeedback] = 234;
             return writeSongImage(s);
         },
         "program 0 channel byte 14 (delay.feedback) is 234"},
        {"routing amount 200",
         [] {
             SongRecord s = songWithNotes();
             // Sources and destinations may be 255, so the amount 200 is the one value at fault in
             // this row.
             s.instruments[1].routings = {{0, 64, 0}, {255, 200, 255}};
             return writeSongImage(s);
         },
         "program 1 routing 1 has the amount 200, but routing amounts hold 0..127"},
        {"master tone byte 128",
         [] {
             SongRecord s = songWithNotes();
             s.globalParams[kGlobalMasterTone + kToneLowPass] = 128;
             return writeSongImage(s);
         },
         "GlobalParams: globals byte 12 (masterTone.lowPass) is 128"},
        // A data byte of 128 or more would read as a status byte in the message stream.
        {"velocity 200",
         [] {
             SongRecord s = songWithNotes();
             s.channels[3].notes[1].velocity = 200;
             return writeSongImage(s);
         },
         "channel 3 notes stream: event 1 at pulse 192 has the velocity 200, but message data bytes hold "
         "0..127"},
        {"note 128",
         [] {
             SongRecord s = songWithNotes();
             s.channels[0].notes[0].note = 128;
             return writeSongImage(s);
         },
         "channel 0 notes stream: event 0 at pulse 0 has the note 128"},
        {"program 129",
         [] {
             SongRecord s = songWithNotes();
             // No record exists for 129 either; the expected text shows that the byte range is
             // what gets reported.
             s.channels[3].programs = {{100, 129}};
             return writeSongImage(s);
         },
         "channel 3 program stream: event 0 at pulse 100 has the program 129"},
        {"bend 255",
         [] {
             SongRecord s = songWithNotes();
             s.channels[3].bends = {{10, 0, 64}, {20, 0, 255}};
             return writeSongImage(s);
         },
         "channel 3 bend stream: event 1 at pulse 20 has the second data byte 255"},
        {"controller value 130",
         [] {
             SongRecord s = songWithNotes();
             // Index 3 is controller 4, as the array starts at controller 1. The 127 before it
             // passes, so the message must name event 1.
             s.channels[0].controllers[3] = {{5, 127}, {6, 130}};
             return writeSongImage(s);
         },
         "channel 0 controller 4 stream: event 1 at pulse 6 has the value 130"},
        {"text count 257", [] { return withSpeech([](Bytes& b) { storeU32(b, 0, 257); }); }, "257 texts"},
        {"offsets past the block",
         [] { return withSpeech([](Bytes& b) { storeU32(b, 0, uint32_t(b.size() / 4)); }); }, "offsets of"},
        {"text outside the block",
         [] { return withSpeech([](Bytes& b) { storeU32(b, 8, uint32_t(b.size())); }); }, "text 1 at offset"},
        {"text without its zero", [] { return withSpeech([](Bytes& b) { b.back() = 'x'; }); },
         "no terminating zero"},
        {"speech block of 3 bytes", [] { return withSpeech([](Bytes& b) { b.resize(3); }); },
         "cannot hold its text count"},
        {"messages over 4096 bytes",
         [] {
             SongRecord s = songWithNotes();
             // 2048 notes of 2 bytes under one status byte, plus the terminator: 4096 + 1 + 1 =
             // 4098, over the limit of 4096.
             s.channels[5].notes.assign(2048, NoteRecord{300, 60, 1});
             return writeSongImage(s);
         },
         "pulse 300: the events due need 4098"},
        {"a step beyond 32 bits of frames",
         [] {
             SongRecord s = songWithNotes();
             s.ppqn = 1;
             // 441 * 9739000 = 4294899000 still fits 32 bits, so the beat length is not what
             // fails. At ppqn 1 a pulse is then 429489.9 frames, and 16777215 pulses, the longest
             // three-byte delta, come to about 7.2e12.
             s.tempo = {{0, 9739000}};
             s.channels[6].notes = {{0, 1, 1}, {16777215, 1, 0}};
             return writeSongImage(s);
         },
         "more than 32 bits"},
        {"a pulse beyond 32 bits",
         [] {
             SongRecord s = songWithNotes();
             // A three-byte delta reaches 16777215 at most, so a chain of 257 notes climbs to 256
             // * 16777215 = 4294967040. The final delta of 255 lands on 4294967295, the highest
             // 32-bit value, which is refused.
             for (uint32_t k = 0; k <= 256; ++k) s.channels[7].notes.push_back({k * 16777215u, 1, 1});
             s.channels[7].notes.push_back({0xFFFFFFFFu, 1, 0});
             return writeSongImage(s);
         },
         "event 257 falls on pulse 4294967295"},
    };
    for (const Failure& f : failures) {
        const Bytes image = f.build();
        const SongValidation v = validateSongImage(image.data(), image.size());
        EXPECT_FALSE(v.ok) << f.name;
        EXPECT_NE(v.message.find(f.says), std::string::npos) << f.name << ": " << v.message;
    }
}

TEST(SongValidate, AcceptsTheLimits) {
    const std::function<Bytes()> good[] = {
        [] { return withPpqn(1); },
        [] { return withPpqn(429496); },
        [] {  // 2047 notes under one status and the terminator: exactly 4096 bytes
            SongRecord s = songWithNotes();
            s.channels[5].notes.assign(2047, NoteRecord{300, 60, 1});
            return writeSongImage(s);
        },
        [] { return withSpeech([](Bytes& b) { storeU32(b, 0, 0); }); },  // textCount 0
        [] {  // every parameter byte at 127, routing sources and destinations at 255, and the
              // GlobalParams bytes after those the synth reads at any value
            SongRecord s = songWithNotes();
            for (InstrumentRecord& ins : s.instruments) {
                ins.voiceParams.fill(127);
                ins.channelParams.fill(127);
                ins.routings = {{255, 127, 255}};
            }
            std::fill(s.globalParams.begin(), s.globalParams.end(), 127);
            s.globalParams.push_back(255);
            return writeSongImage(s);
        },
    };
    for (size_t i = 0; i < std::size(good); ++i) {
        const Bytes image = good[i]();
        const SongValidation v = validateSongImage(image.data(), image.size());
        EXPECT_TRUE(v.ok) << i << ": " << v.message;
        // Validator and opener have to agree on these images; the rejection table makes no such
        // check.
        EXPECT_TRUE(opens(image)) << i;
    }
}

}  // namespace
}  // namespace zorvi
