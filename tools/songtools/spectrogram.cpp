/*
 * Turns interleaved 16-bit stereo samples into a labelled PNG held in memory. The layout is
 * computed first, and everything drawn afterwards takes its position from it, so the spectrum,
 * ticks and labels agree on where a time or frequency lies. Each column is one windowed Fourier
 * transform of the mono sum, its levels mapped to colours in a shared pixel buffer. Ticks and text
 * are painted over that buffer, and the encoder reads it last. A font that cannot be opened costs
 * only the text, while a failed encoding fails the whole call.
 */
#include "spectrogram.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "sound_measures.h"

namespace zorvi {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kFftSize = 4096;
constexpr int kPlotHeight = 512;
constexpr int kMaxPlotWidth = 2400;
constexpr size_t kMinHop = 256;
constexpr double kLowHz = 30.0;
constexpr double kHighHz = 20000.0;
// Must stay negative: its negated value is the span of the colour range, so 0 dB maps to 1 and
// -110 dB to 0.
constexpr double kFloorDb = -110.0;

constexpr int kMarginLeft = 72;
// Holds the gap (22), the scale (16), a tick (5) and 4 pixels of space, which leaves 57 pixels for
// the dB labels.
constexpr int kMarginRight = 104;
constexpr int kMarginTop = 36;
constexpr int kMarginBottom = 58;
constexpr int kScaleGap = 22;  // from the plot to the colour scale
constexpr int kScaleWidth = 16;
constexpr int kTickLength = 5;
constexpr int kLabelPixels = 12;
constexpr int kTitlePixels = 15;

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kBackground{24, 24, 28};
constexpr Rgb kInk{220, 220, 225};
constexpr Rgb kFaintInk{140, 140, 150};

// Dark blue through red to yellow and white, for 0..1.
Rgb colourOf(double t) {
    t = std::clamp(t, 0.0, 1.0);
    const double stops[5][3] = {
        {0, 0, 0.02}, {0.25, 0.05, 0.45}, {0.85, 0.15, 0.25}, {1.0, 0.75, 0.1}, {1, 1, 0.9}};
    const double x = t * 4.0;
    // The cap at 3 matters for t = 1, where x is 4: the last pair of stops is used with f = 1
    // instead of reading past the table. For t = 0.5, x is 2 and the result is exactly the middle
    // stop, (216, 38, 63).
    const int i = std::min(3, int(x));
    const double f = x - i;
    uint8_t c[3];
    for (int k = 0; k < 3; ++k) c[k] = uint8_t(255.0 * (stops[i][k] + f * (stops[i + 1][k] - stops[i][k])));
    return {c[0], c[1], c[2]};
}

// Rows run from the top down, three bytes a pixel with no padding between rows; the PNG encoder
// relies on that packing.
struct Picture {
    int width;
    int height;
    std::vector<uint8_t> rgb;

    // Points outside the picture are dropped, so callers may draw ticks and text over an edge
    // without clipping them first.
    void set(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    void blend(int x, int y, Rgb c, uint8_t alpha) {
        if (x < 0 || y < 0 || x >= width || y >= height || alpha == 0) return;
        uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        const int a = alpha;
        // Computed in int, since the products exceed a byte. Alpha 255 gives exactly the new
        // colour.
        p[0] = uint8_t((p[0] * (255 - a) + c.r * a) / 255);
        p[1] = uint8_t((p[1] * (255 - a) + c.g * a) / 255);
        p[2] = uint8_t((p[2] * (255 - a) + c.b * a) / 255);
    }
};

// FreeType with the face fontconfig finds for a sans-serif font.
struct Font {
    FT_Library library = nullptr;
    FT_Face face = nullptr;

    bool open() {
        if (FT_Init_FreeType(&library) != 0) return false;
        // A configuration of our own, destroyed again, rather than
        // fontconfig's process-wide one, which is never freed.
        FcConfig* config = FcInitLoadConfigAndFonts();
        if (config == nullptr) return false;
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans:style=Book"));
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        FcPatternDestroy(pattern);
        if (match == nullptr) {
            FcConfigDestroy(config);
            return false;
        }
        FcChar8* file = nullptr;
        int index = 0;
        bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        // The file name belongs to the match pattern, so the face has to be opened before that
        // pattern is destroyed.
        ok = ok && FT_New_Face(library, reinterpret_cast<const char*>(file), index, &face) == 0;
        FcPatternDestroy(match);
        FcConfigDestroy(config);
        return ok;
    }
    ~Font() {
        // The face goes first, because closing the library also destroys the faces it still owns.
        // The null checks cover an open() that stopped halfway.
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }

    int textWidth(const std::string& text, int pixels) {
        if (face == nullptr) return 0;
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels));
        int width = 0;
        for (unsigned char c : text) {
            // Advances are in 1/64 pixel, so 448 means 7 pixels. Each is cut to whole pixels
            // exactly as in draw(), which keeps the measured width equal to the drawn one.
            if (FT_Load_Char(face, c, FT_LOAD_DEFAULT) == 0) width += int(face->glyph->advance.x >> 6);
        }
        return width;
    }

    // align: 0 left, 1 centre, 2 right of x; y is the baseline.
    void draw(Picture& picture, const std::string& text, int x, int y, int pixels, int align, Rgb colour) {
        if (face == nullptr) return;
        // Needed even for left-aligned text: this call also sets the pixel size at which the
        // glyphs below are rendered.
        const int width = textWidth(text, pixels);
        int pen = align == 0 ? x : (align == 1 ? x - width / 2 : x - width);
        for (unsigned char c : text) {
            if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = face->glyph;
            for (unsigned row = 0; row < g->bitmap.rows; ++row) {
                for (unsigned col = 0; col < g->bitmap.width; ++col) {
                    // Rows of the glyph bitmap are pitch bytes apart, which may be more than its
                    // width. Each byte is the coverage of one pixel and serves as alpha.
                    const uint8_t alpha = g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col];
                    // bitmap_top counts upwards from the baseline while picture rows count
                    // downwards, hence the subtraction.
                    picture.blend(pen + g->bitmap_left + int(col), y - g->bitmap_top + int(row), colour,
                                  alpha);
                }
            }
            pen += int(g->advance.x >> 6);
        }
    }
};

std::string hertzLabel(double hertz) {
    char text[32];
    if (hertz >= 1000.0) {
        std::snprintf(text, sizeof text, "%g kHz", hertz / 1000.0);
    } else {
        std::snprintf(text, sizeof text, "%g Hz", hertz);
    }
    return text;
}

std::string timeLabel(double seconds, bool minutes) {
    char text[32];
    if (minutes) {
        const int whole = int(std::lround(seconds));
        std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%g s", seconds);
    }
    return text;
}

}  // namespace

int SpectrogramLayout::rowOf(double hertz) const {
    // The position on the log axis, 0 at kLowHz and 1 at kHighHz. For 1000 Hz it is about 0.539,
    // or 276 rows up, which gives picture row 36 + 511 - 276 = 271.
    const double t = std::log(hertz / kLowHz) / std::log(kHighHz / kLowHz);
    return plotTop + plotHeight - 1 - int(std::floor(t * plotHeight));
}

int SpectrogramLayout::columnOf(double seconds) const {
    // At 48000 Hz and a hop of 256, one second is 187.5 columns, so it lands in column 72 + 187 =
    // 259.
    return plotLeft + int(std::floor(seconds * sampleRate / double(hop)));
}

SpectrogramLayout spectrogramLayout(size_t frameCount, uint32_t sampleRate) {
    SpectrogramLayout l;
    l.sampleRate = sampleRate;
    // The division rounds up so that the plot stays within kMaxPlotWidth: 4,800,000 frames give a
    // hop of 2000 and 2400 columns. Short sounds keep the minimum hop and get a narrower plot.
    l.hop = std::max(kMinHop, (frameCount + kMaxPlotWidth - 1) / kMaxPlotWidth);
    // Frames of a last incomplete hop get no column of their own. Empty input still gets one
    // column, which shows the floor colour.
    l.plotWidth = int(std::max<size_t>(1, frameCount / l.hop));
    l.plotHeight = kPlotHeight;
    l.plotLeft = kMarginLeft;
    l.plotTop = kMarginTop;
    l.width = kMarginLeft + l.plotWidth + kMarginRight;
    l.height = kMarginTop + kPlotHeight + kMarginBottom;
    return l;
}

bool drawSpectrogram(const std::vector<int16_t>& frames, uint32_t sampleRate, const SpectrogramLabels& labels,
                     std::vector<uint8_t>& png, std::string& warning, std::string& error) {
    const size_t count = frames.size() / 2;
    const SpectrogramLayout layout = spectrogramLayout(count, sampleRate);
    Picture picture{layout.width, layout.height,
                    std::vector<uint8_t>(size_t(layout.width) * layout.height * 3)};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) picture.set(x, y, kBackground);
    }

    // The spectrum, one column per hop.
    std::vector<double> window(kFftSize);
    double windowSum = 0.0;
    for (int i = 0; i < kFftSize; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * i / (kFftSize - 1));
        // The sum, about 2047.5 here, later divides out the gain of the window.
        windowSum += window[i];
    }
    std::vector<std::complex<double>> buffer(kFftSize);
    std::vector<double> magnitude(kFftSize / 2);
    for (int x = 0; x < layout.plotWidth; ++x) {
        const size_t centre = size_t(x) * layout.hop + layout.hop / 2;
        for (int i = 0; i < kFftSize; ++i) {
            // Signed, because the window of the first columns begins before the sound; positions
            // outside it count as silence.
            const long at = long(centre) - kFftSize / 2 + i;
            double v = 0.0;
            // Dividing by 65536 averages the two channels and scales to -1..1, so a sound in one
            // channel alone reads 6 dB lower than the same sound in both.
            if (at >= 0 && size_t(at) < count) v = (frames[2 * at] + frames[2 * at + 1]) / 65536.0;
            buffer[i] = {v * window[i], 0.0};
        }
        fftInPlace(buffer);
        // The factor 2 restores the half of a real signal's energy that lies in the mirrored upper
        // bins, which are not read. A full-scale sine centred on a bin thus reads 0 dB.
        for (int k = 0; k < kFftSize / 2; ++k) magnitude[k] = 2.0 * std::abs(buffer[k]) / windowSum;
        for (int y = 0; y < kPlotHeight; ++y) {
            // Each row covers a band of the log frequency axis; take its loudest bin.
            const double f0 = kLowHz * std::pow(kHighHz / kLowHz, double(y) / kPlotHeight);
            const double f1 = kLowHz * std::pow(kHighHz / kLowHz, double(y + 1) / kPlotHeight);
            const int b0 = int(f0 * kFftSize / sampleRate);
            // Low rows are narrower than a bin, so neighbours repeat the same one; at 48000 Hz the
            // top row spans bins 1685 to 1706.
            const int b1 = std::max(b0, int(f1 * kFftSize / sampleRate));
            double m = 0.0;
            for (int b = b0; b <= b1 && b < kFftSize / 2; ++b) m = std::max(m, magnitude[b]);
            // Silence takes the floor directly, as its logarithm would be minus infinity. Levels
            // below the floor are clamped in colourOf.
            const double db = m > 0.0 ? 20.0 * std::log10(m) : kFloorDb;
            picture.set(layout.plotLeft + x, layout.plotTop + kPlotHeight - 1 - y,
                        colourOf((db - kFloorDb) / -kFloorDb));
        }
    }

    // The colour scale.
    const int scaleLeft = layout.plotLeft + layout.plotWidth + kScaleGap;
    for (int y = 0; y < kPlotHeight; ++y) {
        const Rgb c = colourOf(double(kPlotHeight - 1 - y) / (kPlotHeight - 1));
        for (int x = 0; x < kScaleWidth; ++x) picture.set(scaleLeft + x, layout.plotTop + y, c);
    }

    Font font;
    if (!font.open()) {
        warning = "no font found: the spectrogram has no labels";
        // With a null face, draw() returns at once, so the tick marks still appear without text.
        font.face = nullptr;
    }
    const int plotBottom = layout.plotTop + kPlotHeight;
    const int plotRight = layout.plotLeft + layout.plotWidth;

    // Frequency ticks.
    for (double hz : {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
        const int y = layout.rowOf(hz);
        if (y < layout.plotTop) continue;
        for (int t = 1; t <= kTickLength; ++t) picture.set(layout.plotLeft - t, y, kInk);
        font.draw(picture, hertzLabel(hz), layout.plotLeft - kTickLength - 4, y + kLabelPixels / 2 - 1,
                  kLabelPixels, 2, kInk);
    }
    // dB ticks.
    for (int db = 0; db >= -100; db -= 20) {
        // Follows the colour scale, whose first row is 0 dB and last row kFloorDb: -20 dB falls 93
        // rows down.
        const int y = layout.plotTop + int(std::lround((double(db) / kFloorDb) * (kPlotHeight - 1)));
        for (int t = 0; t < kTickLength; ++t) picture.set(scaleLeft + kScaleWidth + t, y, kInk);
        font.draw(picture, std::to_string(db) + " dB", scaleLeft + kScaleWidth + kTickLength + 4,
                  y + kLabelPixels / 2 - 1, kLabelPixels, 0, kInk);
    }

    // Time ticks: a round step at least 70 pixels apart.
    const double seconds = double(count) / sampleRate;
    const double pixelsPerSecond = double(sampleRate) / double(layout.hop);
    double step = 300.0;
    for (double s : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0}) {
        // At 187.5 pixels a second, 0.2 s gives 37.5 pixels and 0.5 s gives 93.75, so the step is
        // 0.5 s.
        if (s * pixelsPerSecond >= 70.0) {
            step = s;
            break;
        }
    }
    // From 60 seconds on, the width limit leaves at most 40 pixels a second, so the step is at
    // least 2 s and whole-second labels lose nothing.
    const bool minutes = seconds >= 60.0;
    for (int i = 0; i * step <= seconds + 1e-9; ++i) {
        const double t = i * step;
        const int x = layout.columnOf(t);
        if (x >= plotRight) break;
        for (int k = 0; k < kTickLength; ++k) picture.set(x, plotBottom + k, kInk);
        font.draw(picture, timeLabel(t, minutes), x, plotBottom + kTickLength + kLabelPixels + 2,
                  kLabelPixels, 1, kInk);
    }
    // Bars, when the tempo is constant.
    if (labels.barSeconds > 0.0) {
        // Doubles until labelled bars are 50 pixels apart: bars of 2 s at 24 pixels a second are
        // 48 apart, so bars 1, 3, 5 and so on are marked.
        int every = 1;
        while (every < 1024 && every * labels.barSeconds * pixelsPerSecond < 50.0) every *= 2;
        const int barRow = plotBottom + kTickLength + 2 * kLabelPixels + 14;
        for (int bar = 1; (bar - 1) * labels.barSeconds <= seconds; bar += every) {
            const int x = layout.columnOf((bar - 1) * labels.barSeconds);
            if (x >= plotRight) break;
            for (int k = 0; k < 3; ++k) picture.set(x, barRow - kLabelPixels - 2 + k, kFaintInk);
            font.draw(picture, bar == 1 ? "bar 1" : std::to_string(bar), x, barRow, kLabelPixels,
                      bar == 1 ? 0 : 1, kFaintInk);
        }
    }
    font.draw(picture, labels.title, layout.plotLeft, layout.plotTop - 12, kTitlePixels, 0, kInk);

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(picture.width);
    image.height = png_uint_32(picture.height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // Without a destination this call only reports the size needed. The zero stride means tightly
    // packed rows.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgb.data(), 0, nullptr)) {
        error = "cannot encode the spectrogram";
        return false;
    }
    png.resize(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, picture.rgb.data(), 0, nullptr)) {
        error = "cannot encode the spectrogram";
        return false;
    }
    // The second call stores the number of bytes actually written in size, so the buffer is cut to
    // that.
    png.resize(size);
    return true;
}

}  // namespace zorvi
