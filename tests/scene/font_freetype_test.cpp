// The FreeType and fontconfig back end of the credits font: the ANSI code
// mapping, flattened outlines of both outline formats, the winding of the
// extruded faces and walls, and the program without any font.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "scene/credits.h"
#include "scene/font_freetype.h"
#include "scene/gl_context.h"

namespace zorvi {
namespace {

TEST(AnsiCodes, Windows1252ToUnicode) {
    EXPECT_EQ(ansiToUnicode('A'), 0x41u);
    EXPECT_EQ(ansiToUnicode(0x80), 0x20ACu);  // euro sign
    EXPECT_EQ(ansiToUnicode(0x92), 0x2019u);  // right single quote
    EXPECT_EQ(ansiToUnicode(0x9F), 0x0178u);
    EXPECT_EQ(ansiToUnicode(0x81), 0x81u);  // unassigned: no glyph
    EXPECT_EQ(ansiToUnicode(0xE9), 0xE9u);  // Latin-1 above 0x9F
}

// Winding number of the glyph's polygons around a point.
int windingAt(const FlatGlyph& glyph, FlatPoint p) {
    int winding = 0;
    for (const auto& contour : glyph.contours) {
        for (size_t i = 0; i < contour.size(); ++i) {
            const FlatPoint a = contour[i];
            const FlatPoint b = contour[(i + 1) % contour.size()];
            const double side = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
            if (a.y <= p.y && b.y > p.y && side > 0) ++winding;
            if (a.y > p.y && b.y <= p.y && side < 0) --winding;
        }
    }
    return winding;
}

// Every side wall's normal must leave the glyph: a step along it ends outside
// the fill, a step against it inside. Checked at walls long enough to step.
void expectWallsFaceOutwards(const OutlineFace& face, const char* text) {
    for (const char* c = text; *c != 0; ++c) {
        const FlatGlyph glyph = flattenGlyph(face, static_cast<uint8_t>(*c));
        ASSERT_TRUE(glyph.hasGlyph) << *c;
        ASSERT_FALSE(glyph.contours.empty()) << *c;
        int checked = 0, wrong = 0;
        for (const auto& contour : glyph.contours) {
            for (size_t i = 0; i < contour.size(); ++i) {
                const FlatPoint p = contour[i];
                const FlatPoint q = contour[(i + 1) % contour.size()];
                if (std::hypot(q.x - p.x, q.y - p.y) < 0.02) continue;
                const FlatPoint n = wallNormal(p, q, glyph.fillOnLeft);
                const FlatPoint mid{(p.x + q.x) / 2, (p.y + q.y) / 2};
                const double e = 0.002;
                ++checked;
                if (windingAt(glyph, {mid.x + e * n.x, mid.y + e * n.y}) != 0 ||
                    windingAt(glyph, {mid.x - e * n.x, mid.y - e * n.y}) == 0) {
                    ++wrong;
                }
            }
        }
        EXPECT_GT(checked, 3) << *c;
        EXPECT_EQ(wrong, 0) << *c << " in " << outlineFaceFormat(face);
    }
}

// Builds and draws the credits in a process whose fontconfig knows no fonts;
// exits 0 when the text was left out cleanly.
[[noreturn]] void creditsWithoutFonts() {
    char config[] = "/tmp/zorvi-no-fonts-XXXXXX";
    const int fd = mkstemp(config);
    if (fd < 0) std::_Exit(4);
    const char text[] = "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
    if (write(fd, text, sizeof text - 1) != static_cast<ssize_t>(sizeof text - 1)) std::_Exit(4);
    close(fd);
    setenv("FONTCONFIG_FILE", config, 1);
    if (!test::openTestGlContext(64, 64)) std::_Exit(3);
    auto font = std::make_unique<CreditsFont>();
    buildFont(*font);
    const float sun[4] = {5.0f, -50.0f, 25.0f, 1.0f};
    drawCredits(*font, sun);
    unlink(config);
    const bool ok =
        !font->available && textWidth(*font, kCreditLines[1]) == 0.0f && glGetError() == GL_NO_ERROR;
    std::_Exit(ok ? 0 : 1);  // skips the leak check of the half-torn-down GL driver
}

// Without any font the text is left out, the program goes on, and one line
// on stderr says so. A fresh process, since fontconfig keeps its first setup.
TEST(CreditsWithoutFont, LeftOutWithOneLineOnStderr) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(creditsWithoutFonts(), ::testing::ExitedWithCode(0),
                "^zorvi: no outline font found, the credits text is left out\n$");
}

struct FaceCase {
    const char* family;
    const char* format;
};

void PrintTo(const FaceCase& face, std::ostream* out) { *out << face.family << " (" << face.format << ")"; }

class OutlineFaces : public ::testing::TestWithParam<FaceCase> {};

// CFF and TrueType outlines run in opposite directions.
TEST_P(OutlineFaces, FlattenedGlyphsWallsFaceOutwards) {
    OutlineFace face;
    ASSERT_TRUE(openOutlineFace(face, GetParam().family));
    if (std::string(outlineFaceFormat(face)) != GetParam().format) {
        const std::string format = outlineFaceFormat(face);
        closeOutlineFace(face);
        GTEST_SKIP() << "no " << GetParam().format << " face for " << GetParam().family << " (got " << format
                     << ")";
    }
    expectWallsFaceOutwards(face, "Qo8B@e");

    const FlatGlyph o = flattenGlyph(face, 'o');
    EXPECT_EQ(o.contours.size(), 2u);  // outer ring and counter
    for (const auto& contour : o.contours) {
        // No closing duplicate and no repeated neighbours.
        EXPECT_FALSE(contour.front().x == contour.back().x && contour.front().y == contour.back().y);
        for (size_t i = 1; i < contour.size(); ++i) {
            EXPECT_FALSE(contour[i].x == contour[i - 1].x && contour[i].y == contour[i - 1].y);
        }
    }
    EXPECT_GT(o.advance, 0.3f);
    EXPECT_LT(o.advance, 1.0f);  // em units, not font units

    // A code without a glyph: nothing to draw, the missing-glyph advance.
    const FlatGlyph none = flattenGlyph(face, 0x81);
    EXPECT_FALSE(none.hasGlyph);
    EXPECT_TRUE(none.contours.empty());
    closeOutlineFace(face);
}

INSTANTIATE_TEST_SUITE_P(Formats, OutlineFaces,
                         ::testing::Values(FaceCase{"Comic Sans MS", "CFF"},
                                           FaceCase{"DejaVu Sans", "TrueType"}),
                         [](const ::testing::TestParamInfo<FaceCase>& info) {
                             return std::string(info.param.format);
                         });

// Polygons of a feedback pass, split into those wholly on the front face
// (depth of z = 0) and wholly on the back face (z = -0.3) under
// glOrtho(-1, 1, -1, 1, -1, 1), whose depth is (1 - z) / 2.
struct FaceCounts {
    int front = 0;
    int back = 0;
    int other = 0;
};

template <typename Draw>
FaceCounts feedbackFaces(Draw draw) {
    std::vector<GLfloat> buffer(1 << 20);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint count = glRenderMode(GL_RENDER);
    EXPECT_GE(count, 0) << "feedback buffer too small";
    FaceCounts counts;
    for (GLint i = 0; i < count;) {
        if (buffer[i] != GL_POLYGON_TOKEN) {
            ADD_FAILURE() << "unexpected token " << buffer[i];
            break;
        }
        const int n = static_cast<int>(buffer[i + 1]);
        bool front = true, back = true;
        for (int v = 0; v < n; ++v) {
            const float depth = buffer[i + 2 + 3 * v + 2];
            front = front && std::fabs(depth - 0.5f) < 1e-4f;
            back = back && std::fabs(depth - 0.65f) < 1e-4f;
        }
        // The tessellator leaves a few zero-area slivers, which face neither way.
        double area = 0.0;
        for (int v = 0; v < n; ++v) {
            const int w = (v + 1) % n;
            area +=
                buffer[i + 2 + 3 * v] * buffer[i + 3 + 3 * w] - buffer[i + 2 + 3 * w] * buffer[i + 3 + 3 * v];
        }
        if (std::fabs(area) > 1e-3) {
            counts.front += front;
            counts.back += back;
            counts.other += !front && !back;
        }
        i += 2 + 3 * n;
    }
    return counts;
}

class GlyphFaces : public test::OrthoGlTest {};

// The glyph is drawn straight rather than from its list: Mesa's software
// feedback path crashes replaying these lists, and the commands are the same.
TEST_F(GlyphFaces, FrontFacesTowardsPlusZBackFacesTowardsMinusZInBothFormats) {
    for (const char* family : {"Comic Sans MS", "DejaVu Sans"}) {
        OutlineFace face;
        ASSERT_TRUE(openOutlineFace(face, family));
        const std::string format = outlineFaceFormat(face);
        const FlatGlyph glyph = flattenGlyph(face, 'R');
        closeOutlineFace(face);
        // With back faces culled, a view from +z sees only the front face's
        // triangles; culling front faces leaves only the back face's.
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        auto draw = [&] {
            glPushMatrix();  // the glyph ends with its advance
            emitGlyph(glyph, kGlyphExtrusion);
            glPopMatrix();
        };
        const FaceCounts seenFront = feedbackFaces(draw);
        glCullFace(GL_FRONT);
        const FaceCounts seenBack = feedbackFaces(draw);
        glDisable(GL_CULL_FACE);
        const FaceCounts all = feedbackFaces(draw);
        EXPECT_GT(seenFront.front, 0) << format;
        EXPECT_EQ(seenFront.back, 0) << format;
        EXPECT_GT(seenBack.back, 0) << format;
        EXPECT_EQ(seenBack.front, 0) << format;
        EXPECT_EQ(all.front, all.back) << format;  // the same tessellation on both faces
    }
}

// A glyph's commands are recorded off the GL thread and played into its
// list later: the tessellated faces, then the walls as one quad list, then
// the advance.
TEST(GlyphRecords, FacesThenTheWallsThenTheAdvance) {
    OutlineFace face;
    ASSERT_TRUE(openOutlineFace(face, "Comic Sans MS"));
    for (const uint8_t code : {uint8_t{'R'}, uint8_t{'o'}, uint8_t{'%'}}) {
        const FlatGlyph glyph = flattenGlyph(face, code);
        const GlyphRecord record = recordGlyph(glyph, kGlyphExtrusion);
        std::vector<double> modes;
        int vertices = 0, begun = 0;
        for (const GlyphCommand& command : record.commands) {
            if (command.op == GlyphOp::begin) modes.push_back(command.x), ++begun;
            if (command.op == GlyphOp::end) --begun;
            if (command.op == GlyphOp::vertex) ++vertices;
            ASSERT_GE(begun, 0) << code;
            ASSERT_LE(begun, 1) << code;
        }
        EXPECT_EQ(begun, 0) << code;
        ASSERT_GE(modes.size(), 3u) << code;  // at least one primitive per face, then the walls
        EXPECT_EQ(modes.back(), GL_QUADS) << code;
        for (size_t i = 0; i + 1 < modes.size(); ++i) {
            EXPECT_TRUE(modes[i] == GL_TRIANGLES || modes[i] == GL_TRIANGLE_FAN ||
                        modes[i] == GL_TRIANGLE_STRIP)
                << code;
        }
        size_t outline = 0;
        for (const auto& contour : glyph.contours) outline += contour.size();
        EXPECT_GT(vertices, static_cast<int>(4 * outline)) << code;  // the walls and both faces
        EXPECT_EQ(record.advance, glyph.advance) << code;
    }
    // A glyph without an outline records nothing but its advance.
    const FlatGlyph space = flattenGlyph(face, ' ');
    const GlyphRecord blank = recordGlyph(space, kGlyphExtrusion);
    EXPECT_TRUE(blank.commands.empty());
    EXPECT_GT(blank.advance, 0.0f);
    closeOutlineFace(face);
}

}  // namespace
}  // namespace zorvi
