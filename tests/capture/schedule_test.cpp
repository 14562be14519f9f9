#include "schedule.h"

#include <gtest/gtest.h>

namespace zorvi {
namespace {

TEST(CaptureSchedule, TheLastFrameIsTheLastBeforeTheSongsEnd) {
    struct Case {
        uint64_t songFrames;
        int64_t lastFrame;
    };
    // Frame k plays at (k - 1) x 34 ms = (k - 1) x 1499.4 samples.
    const Case cases[] = {
        {0, 0},      {1, 1},
        {1499, 1},                         // 33.99 ms: frame 2 (34 ms) comes too late
        {1500, 2},                         // 34.01 ms
        {14994, 10},                       // exactly 340 ms, frame 11's time: it is not before the end
        {14995, 11}, {44100 * 120, 3530},  // two minutes: frame 3530 at 119.986 s
    };
    for (const Case& c : cases) EXPECT_EQ(lastFrameOf(c.songFrames), c.lastFrame) << c.songFrames;
}

TEST(CaptureSchedule, FramesCarryTheSamplesOfTheirTime) {
    // Frame 3 starts at 68 ms (2998.8 samples), frame 10 ends at 340 ms.
    const SampleSpan middle = samplesOf(3, 10, 1000000);
    EXPECT_EQ(middle.begin, 2999u);
    EXPECT_EQ(middle.end, 14994u);
    // The sound stops with the song, even when the last frame runs on.
    const SampleSpan whole = samplesOf(1, lastFrameOf(14995), 14995);
    EXPECT_EQ(whole.begin, 0u);
    EXPECT_EQ(whole.end, 14995u);
}

}  // namespace
}  // namespace zorvi
