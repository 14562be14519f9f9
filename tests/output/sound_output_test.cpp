/*
 * Drives the sound output against in-memory ring devices and checks how many frames the fill
 * callback is asked for, where the converted samples land and which play position results. Each
 * ring sits behind a table of callbacks that reach it through the self pointer. A test moves the
 * play cursor, then calls runMixPass or lets the mix thread notice the move, and the output asks
 * the callback for the stretch the cursor has passed. Positions count bytes, four to a stereo
 * frame. The ring and the callback's context must stay alive until the output is closed, because
 * the mix thread uses both.
 */
#include "audio/output/sound_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/output/sample_convert.h"

namespace zorvi {
namespace {

// A scripted ring: the test moves the play cursor and can make the device
// report a lost ring or fail.
struct FakeRing {
    uint8_t bytes[kRingBytes];
    // Atomic because the test stores it while the mix thread may be reading it through playCursor.
    std::atomic<uint32_t> cursor{0};
    std::atomic<int> lostCursorReads{0};
    std::atomic<int> lostLocks{0};
    std::atomic<int> restores{0};
    bool failOpen = false;
    bool failPlay = false;
    bool failUnlock = false;
    bool failStreamingLock = false;
    bool released = false;
};

// The lambdas capture nothing and find the ring through self, so the returned table is valid only
// as long as the ring is.
RingDevice fakeDevice(FakeRing& ring) {
    RingDevice d{};
    d.self = &ring;
    d.open = [](void* self, void*) { return !static_cast<FakeRing*>(self)->failOpen; };
    d.play = [](void* self) { return !static_cast<FakeRing*>(self)->failPlay; };
    d.playCursor = [](void* self, uint32_t* cursor) {
        auto& r = *static_cast<FakeRing*>(self);
        // Each lost read uses up one count and leaves the caller's cursor unset, so a count of 1
        // fails one read and lets the next succeed.
        if (r.lostCursorReads > 0) {
            --r.lostCursorReads;
            return RingStatus::lost;
        }
        *cursor = r.cursor.load();
        return RingStatus::ok;
    };
    d.lock = [](void* self, uint32_t offset, uint32_t count, bool entire, RingRegion* a, RingRegion* b) {
        auto& r = *static_cast<FakeRing*>(self);
        // Losses and failures apply only to streaming locks. The whole-ring lock still succeeds,
        // so the output can start with these faults already set.
        if (!entire && r.lostLocks > 0) {
            --r.lostLocks;
            return RingStatus::lost;
        }
        if (!entire && r.failStreamingLock) return RingStatus::failed;
        // A whole-ring lock ignores the offset and count passed in.
        if (entire) {
            offset = 0;
            count = kRingBytes;
        }
        // Bytes left before the ring's end. A lock of 608 bytes at 65024 has a run of 512, so the
        // first region takes 512 bytes and the second the remaining 96 from byte 0. A lock that
        // ends exactly at the ring's end gets an empty second region.
        uint32_t run = kRingBytes - offset;
        if (run >= count) {
            *a = RingRegion{r.bytes + offset, count};
            *b = RingRegion{nullptr, 0};
        } else {
            *a = RingRegion{r.bytes + offset, run};
            *b = RingRegion{r.bytes, count - run};
        }
        return RingStatus::ok;
    };
    // There is no whole-ring flag here, so failUnlock also hits the unlock during start and makes
    // the start fail.
    d.unlock = [](void* self, RingRegion, RingRegion) { return !static_cast<FakeRing*>(self)->failUnlock; };
    d.restore = [](void* self) {
        ++static_cast<FakeRing*>(self)->restores;
        return true;
    };
    d.release = [](void* self) { static_cast<FakeRing*>(self)->released = true; };
    return d;
}

// Writes frame n of the stream as (n, -n) / 32768, so each ring sample tells
// which stream frame it came from.
struct Recorder {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> lastCount{0};
    // Stream frame number of the next fill's first frame; it runs on across calls, so a skipped or
    // repeated stretch would show in the samples.
    uint32_t produced = 0;
    std::atomic<int> blockMs{0};
};

void recordFill(void* context, float* frames, uint32_t count) {
    auto& rec = *static_cast<Recorder*>(context);
    // The delay comes before any frame is written or counted, which holds the callback open for
    // the close test.
    if (rec.blockMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rec.blockMs.load()));
    for (uint32_t i = 0; i < count; ++i) {
        // Wrapping at 30000 keeps values under the converter's clip at 32600. Dividing by 32768 is
        // exact, so at full volume frame 16256 is stored as the sample 16256.
        float v = static_cast<float>((rec.produced + i) % 30000) / 32768.0f;
        frames[2 * i] = v;
        frames[2 * i + 1] = -v;
    }
    rec.produced += count;
    rec.lastCount = count;
    // Raised last: a test that polls calls from its own thread reads lastCount next and must find
    // this call's value there.
    ++rec.calls;
}

// The offset is in bytes: multiples of 4 give the left sample of a frame, and 2 more gives the
// right.
int16_t sampleAt(const FakeRing& ring, uint32_t byteOffset) {
    int16_t v;
    std::memcpy(&v, ring.bytes + byteOffset, 2);
    return v;
}

class SoundOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ring = std::make_unique<FakeRing>();
        // make_unique hands over zeroed bytes, so without this pattern the silence test would pass
        // even if the start wrote nothing.
        std::memset(ring->bytes, 0x55, sizeof ring->bytes);
        output = std::make_unique<SoundOutput>();
        ASSERT_TRUE(startSoundOutputOn(*output, fakeDevice(*ring), recordFill, &rec, nullptr));
    }
    void TearDown() override {
        // The close test closes the output itself and resets the pointer, which keeps it from
        // being closed again here.
        if (output) closeSoundOutput(*output);
    }
    std::unique_ptr<FakeRing> ring;
    std::unique_ptr<SoundOutput> output;
    Recorder rec;
};

// The position starts at -65536 because the first frame produced goes to byte 0, which the cursor
// reaches again only after one whole ring.
TEST_F(SoundOutputTest, StartSilencesTheRingAndReportsOneRingOfLatency) {
    for (uint32_t i = 0; i < kRingBytes; ++i) ASSERT_EQ(ring->bytes[i], 0) << i;
    EXPECT_EQ(output->outputScale, 32768.0f);
    EXPECT_EQ(playPosition(*output), -65536);
}

// The cursor is rounded down to 32-byte granules: 31 gives 0 and no work, while 32 gives 32 / 4 =
// 8 frames.
TEST_F(SoundOutputTest, CursorMovesBelowOneGranuleGiveNoCallback) {
    ring->cursor = 31;
    runMixPass(*output);
    EXPECT_EQ(rec.calls, 0);
    ring->cursor = 32;
    runMixPass(*output);
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.lastCount, 8u);
    EXPECT_EQ(output->writeCursor, 32u);
    EXPECT_EQ(output->bytesConsumed, -65536 + 32);
}

TEST_F(SoundOutputTest, WrappedCursorFillsTwoRegionsInOrderWithOneCallback) {
    ring->cursor = 65024;
    runMixPass(*output);
    ASSERT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.produced, 65024u / 4);

    ring->cursor = 96 + 7;  // wrapped; rounds down to 96
    runMixPass(*output);
    ASSERT_EQ(rec.calls, 2);
    // 512 bytes to the ring's end plus 96 after the wrap make 608 bytes, or 152 frames, in a
    // single call.
    EXPECT_EQ(rec.lastCount, (65536u - 65024u + 96u) / 4);
    EXPECT_EQ(output->writeCursor, 96u);
    // The first region (the ring's end) gets the first frames of the fill.
    uint32_t firstFrame = 65024 / 4;
    EXPECT_EQ(sampleAt(*ring, 65024), convertSample(firstFrame / 32768.0f, 32768.0f));
    EXPECT_EQ(sampleAt(*ring, 65026), convertSample(-(firstFrame / 32768.0f), 32768.0f));
    // The first region took 128 frames, so byte 0 holds frame 16256 + 128 = 16384. Byte 92 starts
    // the last frame of the 96 bytes, 23 frames later.
    uint32_t wrapFrame = firstFrame + (65536 - 65024) / 4;
    EXPECT_EQ(sampleAt(*ring, 0), convertSample(wrapFrame / 32768.0f, 32768.0f));
    EXPECT_EQ(sampleAt(*ring, 92), convertSample((wrapFrame + 23) / 32768.0f, 32768.0f));
}

TEST_F(SoundOutputTest, PlayPositionHoldsWhenTheCursorIsFarAhead) {
    ring->cursor = 4000;
    runMixPass(*output);  // writeCursor 4000, bytesConsumed -61536
    ring->cursor = 4000 + 100;
    // The position adds the unrounded cursor distance to the bytes consumed: -61536 + 100 =
    // -61436. A distance of 16384, a quarter ring, is refused and the last answer repeated; 16383
    // is still accepted.
    EXPECT_EQ(playPosition(*output), -65536 + 4000 + 100);
    ring->cursor = 4000 + 16384;  // too far ahead of the fill to trust
    EXPECT_EQ(playPosition(*output), -65536 + 4000 + 100);
    ring->cursor = 4000 + 16383;
    EXPECT_EQ(playPosition(*output), -65536 + 4000 + 16383);
}

TEST_F(SoundOutputTest, LostRingIsRestoredWithinThePass) {
    ring->cursor = 640;
    ring->lostCursorReads = 1;
    runMixPass(*output);
    // The cursor is read again after the restore, so the same pass still fills the 640 bytes with
    // one callback.
    EXPECT_EQ(ring->restores, 1);
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(output->writeCursor, 640u);

    // Lost while locking: the stretch is skipped, still counted as consumed.
    int32_t consumed = output->bytesConsumed;
    ring->cursor = 1280;
    ring->lostLocks = 1;
    runMixPass(*output);
    EXPECT_EQ(ring->restores, 2);
    // No callback runs for the lost stretch, so the stream's frames do not advance although the
    // position moves on by 640 bytes.
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(output->bytesConsumed, consumed + 640);
    EXPECT_EQ(output->writeCursor, 1280u);
}

// Unlike a lost lock, a failed one still calls the callback, here for 320 / 4 = 80 frames, and the
// result reaches no ring memory.
TEST_F(SoundOutputTest, FailedLockStillAdvancesTheSongAndDiscardsFrames) {
    ring->failStreamingLock = true;
    ring->cursor = 320;
    runMixPass(*output);
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.lastCount, 80u);
    // Byte 4 is checked because frame 1 would be stored there as 1. Frame 0 is silent anyway, so
    // byte 0 would prove nothing.
    EXPECT_EQ(sampleAt(*ring, 4), 0);  // still the start's silence
}

TEST_F(SoundOutputTest, TheMixThreadFillsOnItsOwn) {
    ring->cursor = 4096;
    // The deadline turns a thread that does not fill into a failed expectation instead of an
    // endless loop.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rec.calls == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.lastCount, 1024u);
}

TEST_F(SoundOutputTest, CloseWaitsForTheFillInProgress) {
    // Set before the cursor moves, so that the fill this move triggers is sure to be slowed.
    rec.blockMs = 300;
    ring->cursor = 64;
    wakeSoundOutput(*output);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the thread is in the callback
    auto t0 = std::chrono::steady_clock::now();
    closeSoundOutput(*output);
    auto waited = std::chrono::steady_clock::now() - t0;
    // The callback raises calls as its last step, so a 1 here shows that it ran to its end.
    EXPECT_EQ(rec.calls, 1);  // the pass finished before close returned
    EXPECT_TRUE(ring->released);
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    output.reset();
}

TEST(SoundOutputStart, FailuresCleanUpAndNeverCallBack) {
    // One fault per round: opening, playing, then unlocking. The device must be released in each
    // case, even when it did not open.
    for (int failure = 0; failure < 3; ++failure) {
        FakeRing ring;
        ring.failOpen = failure == 0;
        ring.failPlay = failure == 1;
        ring.failUnlock = failure == 2;
        Recorder rec;
        auto output = std::make_unique<SoundOutput>();
        EXPECT_FALSE(startSoundOutputOn(*output, fakeDevice(ring), recordFill, &rec, nullptr));
        EXPECT_TRUE(ring.released);
        EXPECT_FALSE(output->thread.running);
        EXPECT_EQ(rec.calls, 0);
    }
}

TEST(SampleConversion, ScalesRoundsHalvesToEvenAndClips) {
    struct Case {
        float x;
        int16_t expected;
    };
    // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and 32599.5 gives 32600. Clipping is
    // at 32600 on both sides, short of the 16-bit limits.
    const Case cases[] = {
        {1.0f, 32600},       {-1.0f, -32600}, {0.5f, 16384},    {2.5f / 32768, 2},  {3.5f / 32768, 4},
        {-2.5f / 32768, -2}, {0.0f, 0},       {1.0e10f, 32600}, {-1.0e10f, -32600}, {32599.5f / 32768, 32600},
    };
    for (const Case& c : cases) EXPECT_EQ(convertSample(c.x, 32768.0f), c.expected) << c.x;
}

// The stream position across a whole ring, the largest fill, the volume and
// a failed initial lock, on a scripted ring stepped without the thread.
struct ScriptedRing {
    uint8_t bytes[kRingBytes];
    // A plain integer, unlike the other ring's cursor, so tests change it only while holding the
    // output's lock.
    uint32_t cursor = 0;
    bool failInitialLock = false;
    bool released = false;
};

RingDevice scriptedDevice(ScriptedRing& ring) {
    RingDevice d{};
    d.self = &ring;
    d.open = [](void*, void*) { return true; };
    d.play = [](void*) { return true; };
    d.playCursor = [](void* self, uint32_t* cursor) {
        *cursor = static_cast<ScriptedRing*>(self)->cursor;
        return RingStatus::ok;
    };
    d.lock = [](void* self, uint32_t offset, uint32_t count, bool entire, RingRegion* a, RingRegion* b) {
        auto& r = *static_cast<ScriptedRing*>(self);
        if (entire && r.failInitialLock) return RingStatus::failed;
        return lockRingMemory(r.bytes, offset, count, entire, a, b);
    };
    d.unlock = [](void*, RingRegion, RingRegion) { return true; };
    d.restore = [](void*) { return true; };
    d.release = [](void* self) { static_cast<ScriptedRing*>(self)->released = true; };
    return d;
}

// Every frame of the stream is (0.25, -0.25); counts the calls and frames.
struct Source {
    int calls = 0;
    uint32_t frames = 0;
    uint32_t lastCount = 0;
};

// Constant frames make the stored samples depend on the volume alone, not on how the stream is cut
// into fills.
void fillQuarter(void* context, float* frames, uint32_t count) {
    auto& s = *static_cast<Source*>(context);
    for (uint32_t i = 0; i < count; ++i) {
        frames[2 * i] = 0.25f;
        frames[2 * i + 1] = -0.25f;
    }
    ++s.calls;
    s.frames += count;
    s.lastCount = count;
}

int16_t sampleAt(const ScriptedRing& ring, uint32_t offset) {
    int16_t v;
    std::memcpy(&v, ring.bytes + offset, 2);
    return v;
}

class StreamPosition : public ::testing::Test {
protected:
    void SetUp() override {
        ring = std::make_unique<ScriptedRing>();
        output = std::make_unique<SoundOutput>();
        ASSERT_TRUE(startSoundOutputOn(*output, scriptedDevice(*ring), fillQuarter, &source, nullptr));
        // The mixThread runs too: whichever of it and the test fills for a
        // cursor move, the fill and the position come out the same.
    }
    void TearDown() override { closeSoundOutput(*output); }
    void pass(uint32_t cursor) {
        lockSoundOutput(*output);
        ring->cursor = cursor;
        unlockSoundOutput(*output);
        runMixPass(*output);
    }
    std::unique_ptr<ScriptedRing> ring;
    std::unique_ptr<SoundOutput> output;
    Source source;
};

// The first frame the callback produced was written at byte 0; it is heard
// when the cursor comes round to byte 0 again, where the position passes 0.
TEST_F(StreamPosition, PassesZeroWhenTheFirstProducedFrameReachesTheCursor) {
    // Three quarter-ring steps bring the consumed count to -65536 + 49152 = -16384. The cursor at
    // 65472 is then 16320 bytes further on, which gives -64.
    pass(16384);
    pass(32768);
    pass(49152);
    lockSoundOutput(*output);
    ring->cursor = 65536 - 64;
    unlockSoundOutput(*output);
    EXPECT_EQ(playPosition(*output), -64);
    pass(0);  // wrapped: the last quarter of the ring
    EXPECT_EQ(output->bytesConsumed, 0);
    EXPECT_EQ(playPosition(*output), 0);
    EXPECT_EQ(source.frames, 16384u);
    lockSoundOutput(*output);
    ring->cursor = 400;
    unlockSoundOutput(*output);
    // 400 is no multiple of 32, yet the result is exact: any whole granules filled by then count
    // as consumed and the rest is added as distance.
    EXPECT_EQ(playPosition(*output), 400);
}

// A cursor one granule behind the write position means the ring went round
// almost once: the largest fill, 16376 frames, in one call.
TEST_F(StreamPosition, LargestFillIsOneRingLessOneGranule) {
    // The step from 64 back to 32 is taken as a wrap: 65536 - 32 = 65504 bytes, or 16376 frames.
    // The consumed count ends at 32.
    pass(64);
    pass(32);
    EXPECT_EQ(source.calls, 2);
    EXPECT_EQ(source.lastCount, 16376u);
    EXPECT_EQ(output->writeCursor, 32u);
    EXPECT_EQ(output->bytesConsumed, -65536 + 64 + 65504);
}

TEST_F(StreamPosition, VolumeScalesTheNextFill) {
    pass(32);
    EXPECT_EQ(sampleAt(*ring, 0), 8192);
    EXPECT_EQ(sampleAt(*ring, 2), -8192);
    // The scale is 32768 times the volume, so 0.25 is now stored as 0.25 x 16384 = 4096. Each pass
    // here fills just the next 32 bytes, leaving earlier samples at their old volume.
    setVolume(*output, 0.5f);
    EXPECT_EQ(output->outputScale, 16384.0f);
    pass(64);
    EXPECT_EQ(sampleAt(*ring, 0), 8192);  // written before the change
    EXPECT_EQ(sampleAt(*ring, 32), 4096);
    EXPECT_EQ(sampleAt(*ring, 34), -4096);
    setVolume(*output, 8.0f);  // 0.25 x 262144 clips
    pass(96);
    EXPECT_EQ(sampleAt(*ring, 64), 32600);
    EXPECT_EQ(sampleAt(*ring, 66), -32600);
}

// The whole-ring lock fails during start, so the start must report failure, release the device and
// leave no thread running.
TEST(SoundOutputStart, FailedInitialLockCleansUpAndNeverCallsBack) {
    auto ring = std::make_unique<ScriptedRing>();
    ring->failInitialLock = true;
    Source source;
    auto output = std::make_unique<SoundOutput>();
    EXPECT_FALSE(startSoundOutputOn(*output, scriptedDevice(*ring), fillQuarter, &source, nullptr));
    EXPECT_TRUE(ring->released);
    EXPECT_FALSE(output->thread.running);
    EXPECT_EQ(source.calls, 0);
}

}  // namespace
}  // namespace zorvi
