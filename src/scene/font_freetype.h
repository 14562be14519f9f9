// The FreeType and fontconfig font back end's own pieces, open to tests:
// finding a face, flattening a glyph outline into polygons, and the side
// wall normals of the extrusion.
#pragma once

#include <cstdint>
#include <vector>

namespace zorvi {

struct FlatPoint {
    double x, y;
};

// One glyph as closed polygons in em units (no closing duplicate point).
struct FlatGlyph {
    std::vector<std::vector<FlatPoint>> contours;
    bool hasGlyph;                            // false: the face has no glyph for the code
    bool fillOnLeft;                          // the filled side of every contour, walking along it
    float advance;                            // em units
    float width, height, bearingX, bearingY;  // black box, em units
};

struct OutlineFace {
    void* library;  // FT_Library
    void* face;     // FT_Face
    double unitsPerEm;
};

// Largest distance, in em units, between a curve and the chords that replace it.
inline constexpr double kChordError = 0.002;

// Asks fontconfig for the bold face of the family (or its substitute) and
// opens it. Returns false when no scalable face can be had.
bool openOutlineFace(OutlineFace& face, const char* family);
void closeOutlineFace(OutlineFace& face);

// "TrueType", "CFF", ... as FreeType names the face's format.
const char* outlineFaceFormat(const OutlineFace& face);

// The Unicode code point of a Windows-1252 character code.
uint32_t ansiToUnicode(uint8_t code);

// The glyph of an ANSI character code, flattened.
FlatGlyph flattenGlyph(const OutlineFace& face, uint8_t code);

// The GL commands of one glyph's list, recorded without GL (so on any
// thread) and played into the list on the GL thread.
enum class GlyphOp : uint8_t { begin, vertex, normal, end };
struct GlyphCommand {
    GlyphOp op;
    double x, y, z;  // begin: x is the primitive mode
};
struct GlyphRecord {
    std::vector<GlyphCommand> commands;
    float advance;  // em units, the translation that ends the list
};

// The extruded glyph (faces, walls) and its advance.
GlyphRecord recordGlyph(const FlatGlyph& glyph, float depth);

// Issues the recorded commands, then the advance translation.
void playGlyph(const GlyphRecord& record);

// Emits the extruded glyph (faces, walls) and the advance translation into
// the display list being compiled.
void emitGlyph(const FlatGlyph& glyph, float depth);

// Unit normal of the side wall along the edge p -> q, pointing away from the fill.
FlatPoint wallNormal(FlatPoint p, FlatPoint q, bool fillOnLeft);

}  // namespace zorvi
