// The loudness meter fed as a render feeds it, in chunks of any size, gives
// the report of the whole sound measured at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#if ZORVI_RENDER_ANALYSIS
#include "render_analysis.h"

namespace zorvi {
namespace {

// 7.3 s of a tone that swells and fades and reaches the clip here and there.
std::vector<int16_t> testSound() {
    const uint32_t rate = 44100;
    std::vector<int16_t> frames;
    for (uint32_t i = 0; i < rate * 73 / 10; ++i) {
        const double t = double(i) / rate;
        const double level = 0.5 + 0.45 * std::sin(t * 1.3);
        int v = int(std::lround(32767.0 * level * std::sin(2.0 * M_PI * 220.0 * t)));
        if (i % 50000 == 7) v = 32700;
        frames.push_back(int16_t(v));
        frames.push_back(int16_t(-v / 2));
    }
    return frames;
}

TEST(LoudnessMeter, ChunksOfAnySizeGiveTheWholeSoundsReport) {
    const std::vector<int16_t> sound = testSound();
    LoudnessReport whole;
    std::string error;
    ASSERT_TRUE(measureLoudness(sound, 44100, whole, error)) << error;
    for (const size_t chunk : {size_t(1), size_t(777), size_t(4096), size_t(4410), size_t(100000)}) {
        LoudnessMeter meter;
        ASSERT_TRUE(startLoudness(meter, 44100, error));
        for (size_t at = 0; at < sound.size() / 2; at += chunk) {
            addLoudnessFrames(meter, sound.data() + 2 * at, std::min(chunk, sound.size() / 2 - at));
        }
        LoudnessReport streamed;
        finishLoudness(meter, streamed);
        EXPECT_EQ(streamed.frames, whole.frames) << chunk;
        EXPECT_EQ(streamed.clippedSamples, whole.clippedSamples) << chunk;
        EXPECT_EQ(loudnessLine(streamed), loudnessLine(whole)) << chunk;
        EXPECT_EQ(dynamicsLine(streamed), dynamicsLine(whole)) << chunk;
        EXPECT_EQ(streamed.integratedLufs, whole.integratedLufs) << chunk;
        EXPECT_EQ(streamed.loudnessRangeLu, whole.loudnessRangeLu) << chunk;
    }
    EXPECT_GE(whole.clippedSamples, 3u);
}

}  // namespace
}  // namespace zorvi
#endif
