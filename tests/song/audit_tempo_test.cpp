// Beat length before and after the first tempo entry at a rate that is not a
// multiple of 100, and tempo entries that share a pulse.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "song/song_fixture.h"

namespace zorvi {
namespace {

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
TEST(AuditTempo, DefaultBeatIsRateTimes5000EntryBeatUsesRateDiv100) {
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
TEST(AuditTempo, TwoEntriesOnOnePulseTakeTwoSteps) {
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
