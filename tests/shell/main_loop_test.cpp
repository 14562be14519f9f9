#include "shell/main_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zorvi {
namespace {

// A scripted platform and song: the clock returns `ticks` in turn (Escape
// counts as pressed once they run out), keys are held per frame number, and
// every call that matters is logged. The song and sound calls come from a
// thread of their own: `log` has every call in the order they happened,
// `soundLog` those made off the main thread.
struct Script {
    std::vector<uint32_t> ticks;
    size_t nextTick = 0;
    std::map<int, std::set<Key>> keysInFrame;  // frame number (from 1) -> keys held
    bool escapeAtStart = false;
    bool songOpens = true;
    int songEndsAfterFrames = 1 << 30;

    bool loaded = false;
    bool playing = false;
    int frames = 0;
    std::vector<bool> drewAfterTick;  // per tick read: was a frame drawn?
    std::vector<std::string> log;
    std::vector<std::string> soundLog;
    std::thread::id mainThread = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable logged;

    void record(const std::string& call) {
        const std::lock_guard<std::mutex> lock(mutex);
        log.push_back(call);
        if (std::this_thread::get_id() != mainThread) soundLog.push_back(call);
        logged.notify_all();
    }
};

Script& script(void* context) { return *static_cast<Script*>(context); }

ShellHooks scriptedHooks(Script& s) {
    ShellHooks h{};
    h.context = &s;
    h.centerCursor = [](void* c) { script(c).record("cursor"); };
    h.buildScene = [](void* c) { script(c).record("build"); };
    h.prepareSong = [](void* c) {
        script(c).loaded = false;
        script(c).record("prepare");
    };
    h.openSong = [](void* c) {
        script(c).record("open");
        return script(c).songOpens;
    };
    h.resetSong = [](void* c) {
        script(c).loaded = true;
        script(c).record("reset");
    };
    h.startSound = [](void* c) { script(c).record("startSound"); };
    h.playSong = [](void* c) {
        script(c).playing = script(c).loaded;
        script(c).record("play");
    };
    h.queryKey = [](void* c, Key key) -> int {
        Script& s = script(c);
        if (key == Key::escape) return s.escapeAtStart || s.nextTick >= s.ticks.size();
        const auto held = s.keysInFrame.find(s.frames + 1);
        return held != s.keysInFrame.end() && held->second.count(key) ? 1 : 0;
    };
    h.tickCount = [](void* c) {
        Script& s = script(c);
        s.drewAfterTick.push_back(false);
        return s.ticks[s.nextTick++];
    };
    h.songLoaded = [](void* c) { return script(c).loaded; };
    h.songPlaying = [](void* c) {
        return script(c).playing && script(c).frames < script(c).songEndsAfterFrames;
    };
    h.cameraUpdate = [](void* c) { script(c).record("update"); };
    h.cameraDolly = [](void* c, float step) { script(c).record("dolly " + std::to_string(int(step))); };
    h.cameraStrafe = [](void* c, float step) { script(c).record("strafe " + std::to_string(int(step))); };
    h.raiseTerrain = [](void* c) { script(c).record("terrain"); };
    h.renderFrame = [](void* c) {
        Script& s = script(c);
        ++s.frames;
        s.drewAfterTick.back() = true;
        s.record("render");
    };
    h.releaseScene = [](void* c) { script(c).record("releaseScene"); };
    h.closeSound = [](void* c) { script(c).record("closeSound"); };
    h.closeSong = [](void* c) { script(c).record("closeSong"); };
    h.releaseContext = [](void* c) { script(c).record("releaseContext"); };
    return h;
}

using Log = std::vector<std::string>;
const Log kStartUp{"cursor", "build", "prepare", "open", "reset", "startSound", "play"};
const Log kStop{"releaseScene", "closeSound", "closeSong", "releaseContext"};

Log concat(std::initializer_list<Log> parts) {
    Log all;
    for (const Log& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The log with "build" moved to just after "cursor": the scene is built
// while the song and the sound start, so where it lands among their calls
// varies. It must come after the cursor and before play all the same.
Log withBuildAfterCursor(Log log) {
    const auto cursor = std::find(log.begin(), log.end(), "cursor");
    const auto build = std::find(log.begin(), log.end(), "build");
    const auto play = std::find(log.begin(), log.end(), "play");
    EXPECT_TRUE(cursor < build && build < play);
    if (build == log.end() || cursor == log.end()) return log;
    log.erase(build);
    log.insert(std::find(log.begin(), log.end(), "cursor") + 1, "build");
    return log;
}

TEST(MainLoop, DrawsOnlyWhenMoreThanAThirtiethOfASecondHasPassed) {
    struct Case {
        std::vector<uint32_t> ticks;
        std::vector<bool> draws;
    };
    const Case cases[] = {
        // From a clock at 0: 33 ms is not enough, 34 ms is.
        {{0, 33, 34}, {false, false, true}},
        // 33 ms after the last frame draws nothing, 34 ms draws, again and again.
        {{1000, 1033, 1034, 1067, 1068, 1101, 1102}, {true, false, true, false, true, false, true}},
        // A late clock draws one frame, not several to catch up.
        {{5000, 5500, 5501, 5533, 5534}, {true, true, false, false, true}},
    };
    for (const Case& c : cases) {
        Script s;
        s.ticks = c.ticks;
        const ShellHooks hooks = scriptedHooks(s);
        startUp(hooks);
        runMainLoop(hooks);
        EXPECT_EQ(s.drewAfterTick, c.draws) << "first tick " << c.ticks[0];
    }
}

TEST(MainLoop, KeysActInFixedOrderAndSeveralInOneFrame) {
    Script s;
    s.ticks = {100, 200, 300};
    s.keysInFrame[1] = {Key::pageUp, Key::right, Key::left, Key::down, Key::up};
    s.keysInFrame[2] = {Key::right, Key::up};
    const ShellHooks hooks = scriptedHooks(s);
    startUp(hooks);
    s.log.clear();
    runMainLoop(hooks);
    const Log expected{
        "update", "dolly 1", "dolly -1", "strafe -1", "strafe 1", "terrain", "render",  // frame 1
        "update", "dolly 1", "strafe 1", "render",                                      // frame 2
        "update", "render",                                                             // frame 3
    };
    EXPECT_EQ(s.log, expected);
}

TEST(MainLoop, EscapeAtStartBuildsEverythingAndStopsOnTheFirstPass) {
    Script s;
    s.ticks = {1000};
    s.escapeAtStart = true;
    EXPECT_EQ(runProgram(scriptedHooks(s)), 0);
    EXPECT_EQ(withBuildAfterCursor(s.log), concat({kStartUp, kStop}));
    EXPECT_EQ(s.nextTick, 0u);
}

TEST(MainLoop, SongThatDidNotOpenStillStartsTheSoundAndStopsOnTheFirstPass) {
    Script s;
    s.ticks = {1000};
    s.songOpens = false;
    EXPECT_EQ(runProgram(scriptedHooks(s)), 0);
    EXPECT_EQ(withBuildAfterCursor(s.log),
              concat({{"cursor", "build", "prepare", "open", "startSound", "play"}, kStop}));
    EXPECT_EQ(s.frames, 0);
}

// The song is opened and reset and the sound output started on a thread of
// their own, in that order, while the scene is built: here the scene waits
// for the sound output, which it could not if they ran one after the other.
// Play comes after both.
TEST(StartUp, SongAndSoundStartBesideTheScene) {
    Script s;
    s.ticks = {1000};
    ShellHooks hooks = scriptedHooks(s);
    hooks.buildScene = [](void* c) {
        Script& s = script(c);
        std::unique_lock<std::mutex> lock(s.mutex);
        // Bounded, so that start-up done one after the other fails here
        // instead of hanging.
        s.logged.wait_for(lock, std::chrono::seconds(60),
                          [&] { return std::find(s.log.begin(), s.log.end(), "startSound") != s.log.end(); });
        s.log.push_back("build");
    };
    startUp(hooks);
    EXPECT_EQ(s.soundLog, (Log{"prepare", "open", "reset", "startSound"}));
    EXPECT_EQ(s.log, (Log{"cursor", "prepare", "open", "reset", "startSound", "build", "play"}));
}

TEST(MainLoop, SongEndStopsWithoutAnotherFrame) {
    Script s;
    s.ticks = {1000, 2000, 3000, 4000};
    s.songEndsAfterFrames = 2;
    EXPECT_EQ(runProgram(scriptedHooks(s)), 0);
    EXPECT_EQ(s.frames, 2);
    EXPECT_EQ(s.nextTick, 2u);
    EXPECT_EQ(withBuildAfterCursor(s.log),
              concat({kStartUp, {"update", "render", "update", "render"}, kStop}));
}

TEST(MainLoop, EscapeDuringPlayEndsWithTheStopInOrder) {
    Script s;
    s.ticks = {1000, 1010, 1050};  // runs out: Escape
    EXPECT_EQ(runProgram(scriptedHooks(s)), 0);
    EXPECT_EQ(s.frames, 2);
    EXPECT_EQ(withBuildAfterCursor(s.log),
              concat({kStartUp, {"update", "render", "update", "render"}, kStop}));
}

// Frame pacing against a clock far from zero, where the 32-bit float that
// holds the last frame's time can no longer keep milliseconds.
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
