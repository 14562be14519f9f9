#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "song/song_fixture.h"

namespace zorvi {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Sequencer, TwoNotesOnOnePulseShareOneStatusByte) {
    SongRecord song = plainSong();
    song.tempo.clear();
    song.channels[0].notes = {{0, 43, 127}, {100, 43, 0}, {100, 43, 127}};
    SequenceRun run(writeSongImage(song));
    ASSERT_TRUE(run.opened);
    EXPECT_EQ(run.step(), (Bytes{0x90, 0x2B, 0x7F, 0xFD}));
    EXPECT_EQ(run.step(), (Bytes{0x90, 0x2B, 0x00, 0x2B, 0x7F, 0xFD}));
    EXPECT_EQ(run.seq->currentPulse, 100u);
    EXPECT_FALSE(run.pending);
}

// Channel 1 releases a note while channels 3, 4 and 5 each change program
// and start one: programs come before notes within a channel, channels in
// order, and every channel change writes its status.
TEST(Sequencer, MultiChannelPulseInChannelAndStreamOrder) {
    SongRecord song = plainSong(12);
    song.channels[1].notes = {{7000, 48, 127}, {7349, 48, 0}};
    song.channels[3].notes = {{7000, 40, 0}, {7349, 48, 127}};
    song.channels[3].programs = {{0, 2}, {7349, 7}};
    song.channels[4].notes = {{7349, 48, 127}};
    song.channels[4].programs = {{7349, 10}};
    song.channels[5].notes = {{7349, 36, 127}, {7500, 36, 0}};
    song.channels[5].programs = {{7349, 11}};
    SequenceRun run(writeSongImage(song));
    ASSERT_TRUE(run.opened);
    EXPECT_EQ(run.step(), (Bytes{0xC3, 0x02, 0xFD}));                          // pulse 0: tempo and a program
    EXPECT_EQ(run.step(), (Bytes{0x91, 0x30, 0x7F, 0x93, 0x28, 0x00, 0xFD}));  // 7000
    EXPECT_EQ(run.step(), (Bytes{0x91, 0x30, 0x00, 0xC3, 0x07, 0x93, 0x30, 0x7F, 0xC4, 0x0A, 0x94, 0x30, 0x7F,
                                 0xC5, 0x0B, 0x95, 0x24, 0x7F, 0xFD}));
    EXPECT_EQ(run.seq->currentPulse, 7349u);
    EXPECT_EQ(run.seq->nextPulse, 7500u);
}

TEST(Sequencer, ControllersThenBendThenNotesWithRunningValues) {
    SongRecord song = plainSong();
    song.tempo.clear();
    song.channels[2].notes = {{5, 60, 100}};
    song.channels[2].bends = {{5, 0, 64}};
    song.channels[2].controllers[6] = {{5, 90}};  // controller 7
    song.channels[2].controllers[0] = {{5, 3}, {5, 4}};
    SequenceRun run(writeSongImage(song));
    ASSERT_TRUE(run.opened);
    // One event per non-note stream and step: controller 1's second value
    // waits for a second step on the same pulse.
    EXPECT_EQ(run.step(), (Bytes{0xB2, 0x01, 0x03, 0x07, 0x5A, 0xE2, 0x00, 0x40, 0x92, 0x3C, 0x64, 0xFD}));
    EXPECT_EQ(run.step(), (Bytes{0xB2, 0x01, 0x04, 0xFD}));
    EXPECT_EQ(run.seq->currentPulse, 5u);
    EXPECT_FALSE(run.pending);
}

TEST(Sequencer, DeltasOf0And256And65536) {
    SongRecord song = plainSong();
    song.tempo.clear();
    song.channels[0].notes = {{0, 1, 1}, {256, 2, 2}, {65792, 3, 3}};
    SongImageLayout at;
    SequenceRun run(writeSongImage(song, &at));
    ASSERT_TRUE(run.opened);
    // The stored planes: deltas low, middle and high bytes.
    const Bytes planes(run.image.begin() + at.channels[0] + 4, run.image.begin() + at.channels[0] + 13);
    EXPECT_EQ(planes, (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 1}));
    for (uint32_t pulse : {0u, 256u, 65792u}) {
        run.step();
        EXPECT_EQ(run.seq->currentPulse, pulse);
    }
    EXPECT_FALSE(run.pending);
}

TEST(Sequencer, TempoEntriesSetTheBeatLengthAndMetre) {
    SongRecord song = plainSong();
    song.tempo = {{0, 371519, 4, 4, 8}, {128, 500000, 3, 8, 24}};
    song.channels[0].notes = {{0, 60, 100}, {256, 60, 0}};
    SequenceRun run(writeSongImage(song));
    ASSERT_TRUE(run.opened);
    EXPECT_EQ(run.seq->samplesPerBeatScaled, 44100u * 5000u);
    run.step();
    EXPECT_EQ(run.seq->samplesPerBeatScaled, 163839879u);
    EXPECT_EQ(framesToNextStep(*run.seq, *run.song), 16383u);
    run.step();
    EXPECT_EQ(run.seq->currentPulse, 128u);
    EXPECT_EQ(run.seq->samplesPerBeatScaled, 441u * 500000u);
    EXPECT_EQ((Bytes{run.seq->metre[0], run.seq->metre[1], run.seq->metre[2]}), (Bytes{3, 8, 24}));
    EXPECT_EQ(framesToNextStep(*run.seq, *run.song), 22050u);
}

// 371519 us per quarter at 44100 Hz and ppqn 128: 163839879 / 1280000.
TEST(FrameArithmetic, IntervalsAndTheCarryOutOfTheAccumulator) {
    SongLayout song{};
    song.ppqnScaled = 1280000;
    struct Case {
        uint32_t interval;
        uint32_t accumulator;
        uint64_t frames;
        uint32_t accumulatorAfter;
    };
    const Case cases[] = {
        {1, 0, 127, 1279879},
        {2, 0, 255, 1279758},
        {128, 0, 16383, 1264512},
        {0, 5, 0, 5},
        {1, 0xFFFFFFFFu - 1279878, 128, 0},            // the sum reaches 2^32: carry
        {1, 0xFFFFFFFFu - 1279879, 127, 0xFFFFFFFFu},  // one short: no carry
    };
    for (const Case& c : cases) {
        SequencerState seq{};
        seq.samplesPerBeatScaled = 163839879;
        seq.currentPulse = 1000;
        seq.nextPulse = 1000 + c.interval;
        seq.remainderAccumulator = c.accumulator;
        EXPECT_EQ(framesToNextStep(seq, song), c.frames) << "interval " << c.interval;
        EXPECT_EQ(seq.remainderAccumulator, c.accumulatorAfter) << "interval " << c.interval;
    }
}

TEST(FrameArithmetic, OnePulseIntervalsWrapOnceIn3356) {
    SongLayout song{};
    song.ppqnScaled = 1280000;
    SequencerState seq{};
    seq.samplesPerBeatScaled = 163839879;
    for (uint32_t k = 1; k <= 3356; ++k) {
        seq.currentPulse = k - 1;
        seq.nextPulse = k;
        EXPECT_EQ(framesToNextStep(seq, song), k == 3356 ? 128u : 127u) << "interval " << k;
    }
}

// A sequencer run on its own, at a given sample rate, one step at a time.
struct RunAt {
    RunAt(const std::vector<uint8_t>& bytes, uint32_t rate) : image(bytes), sampleRate(rate) {
        opened = openSongLayout(*song, image.data(), image.size());
        if (opened) {
            initSequencer(*seq, *song, sampleRate);
            seq->framesToNextStep = 0;
        }
    }
    bool step() {
        MessageWriter writer;
        initMessages(writer, buffer, kMessageBufferSize);
        return stepSequencer(*seq, *song, sampleRate, writer);
    }
    std::vector<uint8_t> image;
    uint32_t sampleRate;
    std::unique_ptr<SongLayout> song = std::make_unique<SongLayout>();
    std::unique_ptr<SequencerState> seq = std::make_unique<SequencerState>();
    uint8_t buffer[kMessageBufferSize] = {};
    bool opened = false;
};

// Before any tempo entry the beat is sampleRate * 5000; an entry gives
// (sampleRate div 100) * tempo. At 22050 Hz the two differ for 500000 us.
TEST(Tempo, DefaultBeatIsRateTimes5000EntryBeatUsesRateDiv100) {
    SongRecord song = plainSong();
    song.tempo = {{128, 500000, 4, 4, 8}};
    song.channels[0].notes = {{0, 60, 100}, {256, 60, 0}};
    RunAt run(writeSongImage(song), 22050);
    ASSERT_TRUE(run.opened);
    EXPECT_EQ(run.seq->samplesPerBeatScaled, 22050u * 5000u);

    ASSERT_TRUE(run.step());  // pulse 0: the note on, default beat
    EXPECT_EQ(run.seq->currentPulse, 0u);
    EXPECT_EQ(framesToNextStep(*run.seq, *run.song), 11025u);

    ASSERT_TRUE(run.step());  // pulse 128: the tempo entry
    EXPECT_EQ(run.seq->currentPulse, 128u);
    EXPECT_EQ(run.seq->samplesPerBeatScaled, 220u * 500000u);
    EXPECT_EQ(framesToNextStep(*run.seq, *run.song), 11000u);
}

// At most one tempo entry per step: a second entry on the same pulse takes a
// second step at that pulse, 0 frames after the first, which emits nothing.
TEST(Tempo, TwoEntriesOnOnePulseTakeTwoSteps) {
    SongRecord song = plainSong();
    song.tempo = {{0, 371519, 4, 4, 8}, {0, 500000, 3, 4, 8}};
    song.channels[0].notes = {{0, 60, 100}, {128, 60, 0}};
    RunAt run(writeSongImage(song), 44100);
    ASSERT_TRUE(run.opened);

    ASSERT_TRUE(run.step());
    EXPECT_EQ(run.seq->samplesPerBeatScaled, 441u * 371519u);
    EXPECT_EQ(run.seq->tempoIndex, 1u);
    EXPECT_EQ(run.seq->nextPulse, 0u);
    EXPECT_EQ(framesToNextStep(*run.seq, *run.song), 0u);
    EXPECT_EQ(run.buffer[0], 0x90);

    ASSERT_TRUE(run.step());
    EXPECT_EQ(run.seq->currentPulse, 0u);
    EXPECT_EQ(run.seq->samplesPerBeatScaled, 441u * 500000u);
    EXPECT_EQ(run.seq->metre[0], 3);
    EXPECT_EQ(run.buffer[0], kMessageEnd);
    EXPECT_EQ(framesToNextStep(*run.seq, *run.song), 22050u);
}

}  // namespace
}  // namespace zorvi
