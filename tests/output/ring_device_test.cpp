#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "audio/output/sound_output.h"

namespace zorvi {
namespace {

std::atomic<uint32_t> gFramesAsked{0};

void silentFill(void*, float* frames, uint32_t count) {
    for (uint32_t i = 0; i < 2 * count; ++i) frames[i] = 0.0f;
    gFramesAsked += count;
}

// When the sound device cannot be opened (here: a driver that does not
// exist, named the way users pick one) the platform device still plays the
// stream, silently, so the song advances.
TEST(PlatformRingDevice, FallsBackToASilentDeviceThatKeepsPlaying) {
    setenv("SDL_AUDIODRIVER", "nosuchdriver", 1);
    auto output = std::make_unique<SoundOutput>();
    ASSERT_TRUE(startSoundOutput(*output, silentFill, nullptr, nullptr));
    // No deadline of its own: a loaded machine only makes this slower (the
    // test's time-out catches a device that never plays).
    while (gFramesAsked < 4096) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(playPosition(*output), -65536);
    closeSoundOutput(*output);
    EXPECT_FALSE(output->thread.running);
}

}  // namespace
}  // namespace zorvi
