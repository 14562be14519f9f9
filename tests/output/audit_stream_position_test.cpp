// The stream position across a whole ring, the largest fill, the volume and
// a failed initial lock, on a scripted ring stepped without the thread.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "audio/output/sample_convert.h"
#include "audio/output/sound_output.h"

namespace zorvi {
namespace {

struct ScriptedRing {
    uint8_t bytes[kRingBytes];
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
        if (entire) {
            offset = 0;
            count = kRingBytes;
        }
        const uint32_t run = kRingBytes - offset;
        *a = RingRegion{r.bytes + offset, run >= count ? count : run};
        *b = run >= count ? RingRegion{nullptr, 0} : RingRegion{r.bytes, count - run};
        return RingStatus::ok;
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
    EXPECT_EQ(playPosition(*output), 400);
}

// A cursor one granule behind the write position means the ring went round
// almost once: the largest fill, 16376 frames, in one call.
TEST_F(StreamPosition, LargestFillIsOneRingLessOneGranule) {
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

TEST(StreamStart, FailedInitialLockCleansUpAndNeverCallsBack) {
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
