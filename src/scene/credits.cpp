/*
 * Turns the credit lines into one display list per character and draws them as text below the sun.
 * finishFont picks up the outlines startFont began, then fills the advances and the lists that
 * drawing relies on. compileFontLists can run later, since it only makes lists no credit line
 * uses.
 */
#include "scene/credits.h"

#include <cstdio>
#include <cstring>

#include "scene/gl_api.h"

#include "scene/font_backend.h"

namespace zorvi {

const char* const kCreditLines[kCreditLineCount] = {
    "Quillomarsk 2010", "proudly presenets", "Zorvi", "code: Brakso", "music: Pellix",
};

void startFont(CreditsFont& font) { font.outlines = startGlyphOutlines(kGlyphCount, kGlyphExtrusion); }

void reserveFontLists(CreditsFont& font) { font.listBase = glGenLists(kFontListCount); }

void finishFont(CreditsFont& font) {
    // Zero means no names are reserved yet, so listBase must be zeroed before the first call; a
    // base from reserveFontLists is kept.
    if (font.listBase == 0) reserveFontLists(font);
    std::memset(font.glyphMetrics, 0, sizeof font.glyphMetrics);
    bool needed[kFontListCount] = {};
    for (const char* line : kCreditLines) {
        // Read as unsigned so codes above 127 index the upper half of the table, not negative
        // slots.
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(line); *p != 0; ++p) {
            needed[*p] = true;
        }
    }
    font.available = finishGlyphLists(font.outlines, font.listBase, kGlyphCount, kGlyphExtrusion,
                                      font.glyphMetrics, needed);
    if (!font.available) {
        // Everything else still runs; only the credits are missing.
        std::fprintf(stderr, "zorvi: no outline font found, the credits text is left out\n");
    }
}

void compileFontLists(CreditsFont& font, int32_t count) { compileGlyphLists(font.outlines, count); }

void releaseFont(CreditsFont& font) { releaseGlyphOutlines(font.outlines); }

void buildFont(CreditsFont& font) {
    startFont(font);
    finishFont(font);
    compileFontLists(font, kGlyphCount);
}

float textWidth(const CreditsFont& font, const char* text) {
    float width = 0.0f;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        width += font.glyphMetrics[*p].cellIncX;
    }
    return width;
}

void drawCenteredText(const CreditsFont& font, const char* text) {
    const float width = textWidth(font, text);
    glPushMatrix();
    // Each glyph list ends by moving on by its advance, so a text 6 wide starts at -3 and ends at
    // 3.
    glTranslatef(-0.5f * width, 0.0f, 0.0f);
    // Saves the caller's list base, which glListBase replaces.
    glPushAttrib(GL_LIST_BIT);
    glListBase(font.listBase);
    glCallLists(static_cast<GLsizei>(std::strlen(text)), GL_UNSIGNED_BYTE, text);
    glPopAttrib();
    glPopMatrix();
}

void drawCredits(const CreditsFont& font, const float sunPosition[4]) {
    glPushMatrix();
    glTranslatef(sunPosition[0], sunPosition[1] - 50.0f, sunPosition[2]);
    // Faces -z, towards the camera's start, reading left to right from there.
    glRotatef(180.0f, 0.0f, 1.0f, 0.0f);
    glScalef(8.0f, 8.0f, 8.0f);
    drawCenteredText(font, kCreditLines[0]);
    for (int32_t line = 1; line < kCreditLineCount; ++line) {
        // These steps add up, as drawCenteredText restores the matrix; under the scale of 8, the
        // fifth baseline lies 50 + 4 * 8 = 82 units below the sun.
        glTranslatef(0.0f, -1.0f, 0.0f);
        drawCenteredText(font, kCreditLines[line]);
    }
    glPopMatrix();
}

}  // namespace zorvi
