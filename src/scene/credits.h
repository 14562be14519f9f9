// The credits: five lines of extruded glyphs hanging below the sun.
#pragma once

#include <cstdint>

namespace zorvi {

inline constexpr int32_t kFontListCount = 256;  // the last name is reserved
inline constexpr int32_t kGlyphCount = 255;     // character codes 0 to 254
inline constexpr float kGlyphExtrusion = 0.3f;
inline constexpr int32_t kCreditLineCount = 5;

// One glyph's metrics in em units, in the order of the platform's float
// glyph-metrics record. Only cellIncX (the advance) is used for layout.
struct GlyphMetrics {
    float blackBoxX, blackBoxY;
    float glyphOriginX, glyphOriginY;
    float cellIncX, cellIncY;
};

struct GlyphOutlineJob;

struct CreditsFont {
    uint32_t listBase;  // the list of code n is listBase + n; 0 before the lists are reserved
    GlyphMetrics glyphMetrics[kFontListCount];
    bool available;  // false when no font could be had: the text is left out
    // From startFont until the last list is compiled.
    GlyphOutlineJob* outlines;
};

extern const char* const kCreditLines[kCreditLineCount];

// Reserves the 256 lists and compiles glyph lists 0 to 254; needs a current
// GL context.
void buildFont(CreditsFont& font);

// buildFont in steps: startFont has the outlines made on other threads
// where the platform allows (it needs neither a window nor GL); finishFont
// reserves the lists, fills the metrics and compiles, on the GL thread, the
// lists of the characters the credit lines use; compileFontLists compiles up
// to `count` of the others (those nothing draws), until none is left.
// releaseFont drops the outlines of a start-up that never gets to
// finishFont.
// reserveFontLists, optional before finishFont, takes the 256 list names
// ahead of it, for a caller that makes other lists in between.
void startFont(CreditsFont& font);
void reserveFontLists(CreditsFont& font);
void finishFont(CreditsFont& font);
void compileFontLists(CreditsFont& font, int32_t count);
void releaseFont(CreditsFont& font);

// Sum of the advances of the string's characters, in em units.
float textWidth(const CreditsFont& font, const char* text);

// Draws the string centred on the local origin, baseline on y = 0.
void drawCenteredText(const CreditsFont& font, const char* text);

// Draws the five lines 50 units below the sun, facing -z, 8 units apart.
void drawCredits(const CreditsFont& font, const float sunPosition[4]);

}  // namespace zorvi
