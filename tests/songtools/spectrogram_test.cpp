// The spectrogram's axes say where its content is: a 1 kHz tone from 1 s to
// 2 s lights the row of the 1 kHz tick between the 1 s and 2 s ticks, and
// the scales, the bars and the title are written beside the plot.
#include "spectrogram.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>

namespace zorvi {
namespace {

constexpr uint32_t kRate = 44100;

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    int brightness(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        return p[0] + p[1] + p[2];
    }
    // Pixels in a box brighter than the background, as text and ticks are.
    int ink(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(height, y1); ++y) {
            for (int x = std::max(0, x0); x < std::min(width, x1); ++x) n += brightness(x, y) > 300 ? 1 : 0;
        }
        return n;
    }
};

Decoded decode(const std::vector<uint8_t>& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    image.format = PNG_FORMAT_RGB;
    Decoded d;
    d.width = int(image.width);
    d.height = int(image.height);
    d.rgb.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr));
    return d;
}

TEST(Spectrogram, ItsAxesSayWhereTheSoundIs) {
    std::vector<int16_t> frames(size_t(3 * kRate) * 2, 0);
    for (size_t i = kRate; i < 2 * kRate; ++i) {
        const int16_t v =
            int16_t(std::lround(12000.0 * std::sin(2.0 * 3.141592653589793 * 1000.0 * double(i) / kRate)));
        frames[2 * i] = frames[2 * i + 1] = v;
    }
    std::vector<uint8_t> png;
    std::string warning;
    std::string error;
    ASSERT_TRUE(drawSpectrogram(frames, kRate, {"tone.zsong", 0.5}, png, warning, error)) << error;
    EXPECT_TRUE(warning.empty()) << warning;
    const Decoded d = decode(png);
    const SpectrogramLayout l = spectrogramLayout(frames.size() / 2, kRate);
    ASSERT_EQ(d.width, l.width);
    ASSERT_EQ(d.height, l.height);
    EXPECT_GT(l.plotLeft, 0);
    EXPECT_LT(l.plotLeft + l.plotWidth, l.width);

    // The brightest row of the tone's column is the 1 kHz tick's.
    const int toneColumn = l.columnOf(1.5);
    int brightest = l.plotTop;
    for (int y = l.plotTop; y < l.plotTop + l.plotHeight; ++y) {
        if (d.brightness(toneColumn, y) > d.brightness(toneColumn, brightest)) brightest = y;
    }
    EXPECT_NEAR(brightest, l.rowOf(1000.0), 3);
    // It starts after the 1 s tick and ends before the 2 s tick.
    const int row = l.rowOf(1000.0);
    const int bright = d.brightness(toneColumn, row);
    EXPECT_LT(d.brightness(l.columnOf(0.8), row), bright / 3);
    EXPECT_LT(d.brightness(l.columnOf(2.2), row), bright / 3);
    EXPECT_GT(d.brightness(l.columnOf(1.1), row), bright / 2);

    // Labels: the 1 kHz tick's, the 1 s tick's, a bar number, the dB scale
    // and the title.
    const int plotBottom = l.plotTop + l.plotHeight;
    const int plotRight = l.plotLeft + l.plotWidth;
    EXPECT_GT(d.ink(0, row - 6, l.plotLeft - 6, row + 6), 10) << "1 kHz";
    EXPECT_GT(d.ink(l.columnOf(1.0) - 10, plotBottom + 6, l.columnOf(1.0) + 10, plotBottom + 24), 10)
        << "1 s";
    EXPECT_GT(d.ink(l.columnOf(1.0) - 6, plotBottom + 30, l.columnOf(1.0) + 6, plotBottom + 50), 4)
        << "bar 3";
    EXPECT_GT(d.ink(plotRight + 40, l.plotTop - 6, l.width, l.plotTop + 10), 10) << "0 dB";
    EXPECT_GT(d.ink(l.plotLeft, 0, l.plotLeft + 80, l.plotTop - 4), 20) << "title";
}

}  // namespace
}  // namespace zorvi
