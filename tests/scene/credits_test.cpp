#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "scene/credits.h"
#include "scene/gl_context.h"

namespace zorvi {
namespace {

TEST(CreditLines, TheFiveLinesAsShown) {
    const char* expected[kCreditLineCount] = {"Quillomarsk 2010", "proudly presenets", "Zorvi",
                                              "code: Brakso", "music: Pellix"};
    for (int i = 0; i < kCreditLineCount; ++i) {
        EXPECT_STREQ(kCreditLines[i], expected[i]);
    }
}

TEST(TextWidth, SumOfAdvancesEmptyIsZero) {
    auto font = std::make_unique<CreditsFont>();
    std::memset(font.get(), 0, sizeof(CreditsFont));
    font->glyphMetrics['a'].cellIncX = 0.5f;
    font->glyphMetrics['b'].cellIncX = 0.25f;
    font->glyphMetrics[0xE9].cellIncX = 2.0f;  // codes are unsigned bytes
    EXPECT_EQ(textWidth(*font, ""), 0.0f);
    EXPECT_EQ(textWidth(*font, "abba"), 1.5f);
    EXPECT_EQ(textWidth(*font,
                        "\xE9"
                        "a"),
              2.5f);
}

struct InkBox {
    int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1, count = 0;
};

// Clears to black, draws, and returns the box of the lit pixels.
template <typename Draw>
InkBox drawAndMeasure(Draw draw) {
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw();
    std::vector<unsigned char> pixels(static_cast<size_t>(viewport[2]) * viewport[3] * 4);
    glReadPixels(0, 0, viewport[2], viewport[3], GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    InkBox box;
    for (int y = 0; y < viewport[3]; ++y) {
        for (int x = 0; x < viewport[2]; ++x) {
            if (pixels[(static_cast<size_t>(y) * viewport[2] + x) * 4] > 127) {
                box.minX = std::min(box.minX, x);
                box.maxX = std::max(box.maxX, x);
                box.minY = std::min(box.minY, y);
                box.maxY = std::max(box.maxY, y);
                ++box.count;
            }
        }
    }
    return box;
}

class CreditsGl : public test::OrthoGlTest {
protected:
    static void SetUpTestSuite() {
        font = new CreditsFont;
        ASSERT_TRUE(test::openTestGlContext());
        buildFont(*font);
    }
    static void TearDownTestSuite() {
        delete font;
        font = nullptr;
    }
    static CreditsFont* font;
};
CreditsFont* CreditsGl::font = nullptr;

TEST_F(CreditsGl, FontBuiltWithListsAndAdvances) {
    ASSERT_TRUE(font->available) << "no outline font on this machine";
    for (int code : {0, int{'A'}, int{'z'}, 254}) {
        EXPECT_TRUE(glIsList(font->listBase + code)) << code;
    }
    const GlyphMetrics& m = font->glyphMetrics['M'];
    EXPECT_GT(m.cellIncX, 0.4f);
    EXPECT_LT(m.cellIncX, 1.2f);
    EXPECT_GT(m.blackBoxY, 0.5f);  // a capital is most of an em high
    EXPECT_EQ(m.cellIncY, 0.0f);
    EXPECT_GT(font->glyphMetrics[' '].cellIncX, 0.0f);
    float sum = 0.0f;
    for (const char* c = kCreditLines[0]; *c != 0; ++c)
        sum += font->glyphMetrics[static_cast<uint8_t>(*c)].cellIncX;
    EXPECT_EQ(textWidth(*font, kCreditLines[0]), sum);
}

TEST_F(CreditsGl, GlyphListAdvancesTheModelview) {
    glCallList(font->listBase + 'W');
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    EXPECT_FLOAT_EQ(m[12], font->glyphMetrics['W'].cellIncX);
    EXPECT_EQ(m[13], 0.0f);
    EXPECT_EQ(m[14], 0.0f);
}

// The outlines are made on several threads, each taking every eighth code:
// each list and each metric must still belong to its own code.
TEST_F(CreditsGl, EveryListAdvancesByItsOwnCodesMetric) {
    ASSERT_TRUE(font->available) << "no outline font on this machine";
    int distinct = 0;
    for (int code = 0; code < kGlyphCount; ++code) {
        glLoadIdentity();
        glCallList(font->listBase + code);
        GLfloat m[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, m);
        ASSERT_EQ(m[12], font->glyphMetrics[code].cellIncX) << code;
        if (code > 0 && font->glyphMetrics[code].cellIncX != font->glyphMetrics[code - 1].cellIncX)
            ++distinct;
    }
    glLoadIdentity();
    EXPECT_GT(distinct, 50);  // a proportional face: advances really differ from code to code
    EXPECT_LT(font->glyphMetrics['i'].cellIncX, font->glyphMetrics['W'].cellIncX);
}

TEST_F(CreditsGl, EmptyStringDrawsAndMovesNothing) {
    glColor3f(1.0f, 1.0f, 1.0f);
    EXPECT_EQ(drawAndMeasure([&] { drawCenteredText(*font, ""); }).count, 0);
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    EXPECT_EQ(m[12], 0.0f);
}

TEST_F(CreditsGl, SingleGlyphShiftedLeftByHalfItsAdvance) {
    // 256 pixels per em: the ink of a centred "I" starts at its left bearing,
    // half an advance left of the origin.
    glScalef(0.5f, 0.5f, 0.5f);
    glColor3f(1.0f, 1.0f, 1.0f);
    const InkBox ink = drawAndMeasure([&] { drawCenteredText(*font, "I"); });
    ASSERT_GT(ink.count, 0);
    const GlyphMetrics& m = font->glyphMetrics['I'];
    auto toEm = [](int pixel) { return (pixel + 0.5f - 512.0f) / 256.0f; };
    EXPECT_NEAR(toEm(ink.minX), -0.5f * m.cellIncX + m.glyphOriginX, 0.01f);
    EXPECT_NEAR(toEm(ink.maxX), -0.5f * m.cellIncX + m.glyphOriginX + m.blackBoxX, 0.01f);
    EXPECT_NEAR(toEm(ink.maxY), m.glyphOriginY, 0.01f);
}

TEST_F(CreditsGl, DrawCreditsLeavesStackAndListBaseAsFound) {
    glListBase(77);
    glPushMatrix();
    glTranslatef(1.0f, 2.0f, 3.0f);
    GLint depthBefore = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore);
    GLfloat before[16], after[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, before);
    const float sun[4] = {5.0f, -50.0f, 25.0f, 1.0f};
    drawCredits(*font, sun);
    GLint depthAfter = 0, listBase = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthAfter);
    glGetIntegerv(GL_LIST_BASE, &listBase);
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    glPopMatrix();
    glListBase(0);
    EXPECT_EQ(depthAfter, depthBefore);
    EXPECT_EQ(listBase, 77);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(after[i], before[i]) << i;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(CreditsGl, LinesCentredBelowTheSunFacingMinusZ) {
    // Seen from -z, as the start camera sees them, through an ortho box of
    // 160 x 160 world units around the text: all five lines, centred on the
    // sun's x, line 0's baseline 50 below the sun and line 4's 32 lower.
    const float sun[4] = {5.0f, -50.0f, 25.0f, 1.0f};
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-80.0, 80.0, -80.0, 80.0, -100.0, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(5.0, -120.0, -50.0, 5.0, -120.0, 25.0, 0.0, 1.0, 0.0);
    glColor3f(1.0f, 1.0f, 1.0f);
    const InkBox ink = drawAndMeasure([&] { drawCredits(*font, sun); });
    ASSERT_GT(ink.count, 0);
    auto world = [](int pixel) { return (pixel + 0.5f - 512.0f) * 160.0f / 1024.0f; };
    // Centred: the widest line's ink spreads evenly, within a glyph's bearing.
    EXPECT_NEAR(world(ink.minX) + world(ink.maxX), 0.0f, 1.5f);
    EXPECT_GT(world(ink.maxX) - world(ink.minX), 60.0f);  // "proudly presenets" at 8 per em
    // Line 0's capitals stand on -100 (20 in this view); line 4, which has no
    // descenders, sits on -132 (-12 in this view).
    EXPECT_GT(world(ink.maxY), 20.0f + 4.0f);
    EXPECT_LT(world(ink.maxY), 20.0f + 8.0f);
    EXPECT_NEAR(world(ink.minY), -12.0f, 0.5f);
}

// Start-up compiles the lists of the credits' characters at once and leaves
// the others to later calls: each list, made early or late, still draws its
// own code, and the outlines are let go once the last one is made.
TEST(CreditsFontInSteps, CreditCharactersFirstThenTheRest) {
    ASSERT_TRUE(test::openTestGlContext());
    auto font = std::make_unique<CreditsFont>();
    startFont(*font);
    finishFont(*font);
    ASSERT_TRUE(font->available) << "no outline font on this machine";
    auto advance = [&](int code) {
        glLoadIdentity();
        glCallList(font->listBase + code);
        GLfloat m[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, m);
        glLoadIdentity();
        return m[12];
    };
    for (const char* line : kCreditLines) {
        for (const char* c = line; *c != 0; ++c) {
            const int code = static_cast<uint8_t>(*c);
            EXPECT_EQ(advance(code), font->glyphMetrics[code].cellIncX) << code;
        }
    }
    EXPECT_EQ(advance('#'), 0.0f) << "made before any later call";
    EXPECT_NE(font->outlines, nullptr);
    compileFontLists(*font, 1);
    EXPECT_NE(font->outlines, nullptr);
    compileFontLists(*font, kGlyphCount);
    EXPECT_EQ(font->outlines, nullptr);
    for (int code = 0; code < kGlyphCount; ++code) {
        ASSERT_EQ(advance(code), font->glyphMetrics[code].cellIncX) << code;
    }
    compileFontLists(*font, kGlyphCount);  // nothing left: no effect
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteLists(font->listBase, kFontListCount);
}

}  // namespace
}  // namespace zorvi
