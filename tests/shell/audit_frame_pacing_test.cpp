// Frame pacing against a clock far from zero, where the 32-bit float that
// holds the last frame's time can no longer keep milliseconds.
#include "shell/main_loop.h"

#include <gtest/gtest.h>

#include <vector>

namespace zorvi {
namespace {

struct Clock {
    std::vector<uint32_t> ticks;
    size_t next = 0;
    std::vector<bool> drew;  // per tick read
};

Clock& clockOf(void* context) { return *static_cast<Clock*>(context); }

ShellHooks clockHooks(Clock& clock) {
    ShellHooks h{};
    h.context = &clock;
    h.queryKey = [](void* c, Key key) -> int {
        // Escape once the script has run out of ticks; no other key is held.
        return key == Key::escape && clockOf(c).next >= clockOf(c).ticks.size();
    };
    h.tickCount = [](void* c) {
        Clock& clock = clockOf(c);
        clock.drew.push_back(false);
        return clock.ticks[clock.next++];
    };
    h.songLoaded = [](void*) { return true; };
    h.songPlaying = [](void*) { return true; };
    h.cameraUpdate = [](void*) {};
    h.cameraDolly = [](void*, float) {};
    h.cameraStrafe = [](void*, float) {};
    h.raiseTerrain = [](void*) {};
    h.renderFrame = [](void* c) { clockOf(c).drew.back() = true; };
    return h;
}

TEST(FramePacing, LastFrameTimeKeepsOnlyFloat32Seconds) {
    struct Case {
        std::vector<uint32_t> ticks;
        std::vector<bool> draws;
    };
    const Case cases[] = {
        // 1000000.034 s is held as 1000000.0625 (float32 steps of 1/16 s
        // there): 34 ms later is only 5.5 ms past it, 62 ms later is enough.
        // Kept in float64 the pattern would be draw, draw, no draw.
        {{1000000034u, 1000000068u, 1000000096u}, {true, false, true}},
        // 1000000.030 s is held as 1000000.0: the next frame comes after
        // 4 ms of real time (34 ms past the stored value).
        {{1000000030u, 1000000034u}, {true, true}},
    };
    for (const Case& c : cases) {
        Clock clock;
        clock.ticks = c.ticks;
        runMainLoop(clockHooks(clock));
        EXPECT_EQ(clock.drew, c.draws) << "first tick " << c.ticks[0];
    }
}

}  // namespace
}  // namespace zorvi
