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
    uint32_t listBase;  // the list of code n is listBase + n
    GlyphMetrics glyphMetrics[kFontListCount];
    bool available;             // false when no font could be had: the text is left out
    GlyphOutlineJob* outlines;  // between startFont and finishFont
};

extern const char* const kCreditLines[kCreditLineCount];

// Reserves the 256 lists and compiles glyph lists 0 to 254; needs a current
// GL context.
void buildFont(CreditsFont& font);

// buildFont in two steps: startFont has the outlines made on other threads
// where the platform allows (it needs no GL); finishFont does the rest on the
// GL thread.
void startFont(CreditsFont& font);
void finishFont(CreditsFont& font);

// Sum of the advances of the string's characters, in em units.
float textWidth(const CreditsFont& font, const char* text);

// Draws the string centred on the local origin, baseline on y = 0.
void drawCenteredText(const CreditsFont& font, const char* text);

// Draws the five lines 50 units below the sun, facing -z, 8 units apart.
void drawCredits(const CreditsFont& font, const float sunPosition[4]);

}  // namespace zorvi
