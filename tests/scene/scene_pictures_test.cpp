// Whole frames of the scene as the start camera sees them, read back and
// judged by colour: the ground at the end of its growth, the credits below
// the sun, and that the text reads upright and left to right. The credits
// are judged at frame 2600, when the last line still stands partly behind
// the far hills and trees, and at 2800, when it is clear of them.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "scene/frame.h"
#include "scene/gl_context.h"
#include "scene/scene.h"

namespace zorvi {
namespace {

constexpr int kWidth = kWideDisplay.width;
constexpr int kHeight = kWideDisplay.height;

struct Picture {
    std::vector<uint8_t> rgba;  // bottom row first, as GL reads it
    const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * kWidth + x) * 4]; }
};

Picture readPicture() {
    Picture picture;
    picture.rgba.resize(static_cast<size_t>(kWidth) * kHeight * 4);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, picture.rgba.data());
    return picture;
}

bool isWater(const uint8_t* p) { return p[2] > p[0] + 40 && p[2] > p[1] + 40; }
bool isGreen(const uint8_t* p) { return p[1] > p[0] + 40 && p[1] > p[2] + 40; }
// Trees and text: the clamped (0, 0.8, 0), perhaps darkened to 0.9 by shadow.
bool isTextColour(const uint8_t* p) { return p[0] < 16 && p[2] < 16 && p[1] > 150; }
bool isSun(const uint8_t* p) { return p[0] > 150 && p[1] > 150 && p[2] < 60; }

class ScenePictures : public test::GlTest {
protected:
    int width() const override { return kWidth; }
    int height() const override { return kHeight; }

    void SetUp() override {
        test::GlTest::SetUp();
        scene = std::make_unique<Scene>();
        buildScene(*scene, kWideDisplay);
    }
    void TearDown() override { releaseScene(*scene); }

    // The state of frame n - 2 by the renderer's own float32 steps, then
    // frames n - 1 and n drawn (the light needs the previous frame's matrix).
    void drawUpToFrame(int frame) {
        for (int f = 1; f <= frame - 2; ++f) {
            scene->sunPosition[1] += kSunStep;
            if (sunLow(scene->sunPosition[1])) raiseTerrain(scene->ground);
        }
        for (int f = std::max(1, frame - 1); f <= frame; ++f) {
            cameraUpdate(scene->camera);
            drawFrame(*scene);
        }
    }

    // Frame n drawn again without the credits (their lists moved to names
    // that hold nothing): the pixels that change and carry the text colour
    // are the text.
    std::vector<uint8_t> textMask(const Picture& withText) {
        const float sunY = scene->sunPosition[1] - kSunStep;
        const float scale = scene->ground.terrainScale;
        const uint32_t listBase = scene->font.listBase;
        scene->sunPosition[1] = sunY;
        scene->font.listBase = 1u << 24;
        drawFrame(*scene);
        scene->font.listBase = listBase;
        scene->ground.terrainScale = scale;
        const Picture without = readPicture();
        std::vector<uint8_t> mask(static_cast<size_t>(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* a = withText.at(x, y);
                const uint8_t* b = without.at(x, y);
                mask[static_cast<size_t>(y) * kWidth + x] =
                    isTextColour(a) && (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]);
            }
        }
        return mask;
    }

    std::unique_ptr<Scene> scene;
};

struct Band {
    int top, bottom;       // rows, bottom < top (GL rows count upwards)
    int left, right;       // columns
    std::vector<int> ink;  // per column from left to right
};

// Runs of rows holding text, top to bottom, with their column extent.
std::vector<Band> textBands(const std::vector<uint8_t>& mask) {
    std::vector<Band> bands;
    bool inBand = false;
    for (int y = kHeight - 1; y >= 0; --y) {
        int count = 0;
        for (int x = 0; x < kWidth; ++x) count += mask[static_cast<size_t>(y) * kWidth + x];
        if (count > 0 && !inBand) bands.push_back({y, y, kWidth, -1, std::vector<int>(kWidth, 0)});
        inBand = count > 0;
        if (!inBand) continue;
        Band& band = bands.back();
        band.bottom = y;
        for (int x = 0; x < kWidth; ++x) {
            if (mask[static_cast<size_t>(y) * kWidth + x]) {
                band.left = std::min(band.left, x);
                band.right = std::max(band.right, x);
                ++band.ink[x];
            }
        }
    }
    for (Band& band : bands) {
        band.ink = std::vector<int>(band.ink.begin() + band.left, band.ink.begin() + band.right + 1);
    }
    // Dots and accents make slivers of a few rows; a text line is taller.
    std::erase_if(bands, [](const Band& b) { return b.top - b.bottom < 4; });
    return bands;
}

TEST_F(ScenePictures, Frame400GroundShowsWaterAndGreen) {
    drawUpToFrame(400);
    EXPECT_NEAR(scene->ground.terrainScale, 4.0f, 0.01f);
    const Picture picture = readPicture();
    // The lower third is all ground at the start camera.
    size_t water = 0, green = 0, total = 0;
    for (int y = 0; y < kHeight / 3; ++y) {
        for (int x = 0; x < kWidth; ++x, ++total) {
            water += isWater(picture.at(x, y));
            green += isGreen(picture.at(x, y));
        }
    }
    EXPECT_GT(water, total / 20) << "water " << water << " of " << total;
    EXPECT_GT(green, total / 20) << "green " << green << " of " << total;
}

class CreditPictures : public ScenePictures, public ::testing::WithParamInterface<int> {};

TEST_P(CreditPictures, FiveLinesCentredBelowTheSunUprightNotMirrored) {
    drawUpToFrame(GetParam());
    const Picture picture = readPicture();

    // The sun: its centre column and lowest row.
    double sunX = 0.0;
    size_t sunPixels = 0;
    int sunBottom = kHeight;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (isSun(picture.at(x, y))) {
                sunX += x;
                ++sunPixels;
                sunBottom = std::min(sunBottom, y);
            }
        }
    }
    ASSERT_GT(sunPixels, 1000u);
    sunX /= static_cast<double>(sunPixels);

    const std::vector<Band> bands = textBands(textMask(picture));
    ASSERT_EQ(bands.size(), static_cast<size_t>(kCreditLineCount));
    for (size_t i = 0; i < bands.size(); ++i) {
        const Band& band = bands[i];
        EXPECT_LT(band.top, sunBottom) << "line " << i << " below the sun";
        EXPECT_NEAR(0.5 * (band.left + band.right), sunX, 4.0) << "line " << i;
    }

    // Upright: the bands come in the lines' order, which their widths show.
    for (size_t i = 0; i + 1 < bands.size(); ++i) {
        const float a = textWidth(scene->font, kCreditLines[i]);
        const float b = textWidth(scene->font, kCreditLines[i + 1]);
        const int wa = bands[i].right - bands[i].left, wb = bands[i + 1].right - bands[i + 1].left;
        if (std::fabs(a - b) > 1.0f) {
            EXPECT_EQ(a > b, wa > wb) << "lines " << i << " and " << i + 1;
        }
    }

    // Not mirrored: line 1's ink profile across its columns matches the same
    // string drawn left to right far better than its mirror image does.
    const Band& line = bands[1];
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, kWidth, 0.0, kHeight, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glColor3f(1.0f, 1.0f, 1.0f);
    glTranslatef(kWidth / 2.0f, kHeight / 2.0f, 0.0f);
    glScalef(100.0f, 100.0f, 1.0f);
    drawCenteredText(scene->font, kCreditLines[1]);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    const Picture reference = readPicture();
    std::vector<int> referenceInk(kWidth, 0);
    int left = kWidth, right = -1;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (reference.at(x, y)[0] > 127) {
                ++referenceInk[x];
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    ASSERT_LT(left, right);
    auto sample = [&](double t, bool mirrored) {
        const double u = mirrored ? 1.0 - t : t;
        return static_cast<double>(referenceInk[left + static_cast<int>(std::lround(u * (right - left)))]);
    };
    auto correlation = [&](bool mirrored) {
        const int n = static_cast<int>(line.ink.size());
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        for (int i = 0; i < n; ++i) {
            const double a = line.ink[i];
            const double b = sample(static_cast<double>(i) / (n - 1), mirrored);
            sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
        }
        const double cov = sab - sa * sb / n;
        return cov / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
    };
    const double straight = correlation(false);
    const double mirrored = correlation(true);
    EXPECT_GT(straight, 0.6);
    EXPECT_GT(straight, mirrored + 0.3) << "straight " << straight << ", mirrored " << mirrored;
}

INSTANTIATE_TEST_SUITE_P(Frames, CreditPictures, ::testing::Values(2600, 2800));

}  // namespace
}  // namespace zorvi
