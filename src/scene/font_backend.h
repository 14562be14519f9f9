// The platform's outline font service, as the credits need it.
#pragma once

#include <cstdint>

#include "scene/credits.h"

namespace zorvi {

// Compiles the glyph lists listBase + 0 .. listBase + glyphCount - 1 for the
// ANSI character codes 0 .. glyphCount - 1 of a bold "Comic Sans MS" (or the
// closest face the platform has): each list draws the filled glyph at
// em-square scale, face in z = 0, extruded `depth` towards -z, then
// translates by the glyph's advance. Fills metrics[0 .. glyphCount - 1].
// Returns false, compiling nothing, when no font can be had.
bool buildGlyphLists(uint32_t listBase, int32_t glyphCount, float depth, GlyphMetrics* metrics);

// buildGlyphLists in steps, so that a back end that can prepare the outlines
// without GL does so on other threads while the caller goes on, and so that
// lists nobody needs yet can be made later:
// - startGlyphOutlines begins (and may return nullptr, leaving everything to
//   the next step); it needs neither a window nor GL;
// - finishGlyphLists fills every metric and compiles, on the GL thread, the
//   lists of the codes marked in `needed` (every list when it is null). While
//   lists are left it keeps the job in `job`; otherwise it releases it and
//   sets `job` to nullptr;
// - compileGlyphLists compiles up to `count` of the lists left, in code
//   order, and releases the job after the last;
// - releaseGlyphOutlines waits for the outlines and releases the job
//   without touching GL, for a start-up that ends before it has a context.
struct GlyphOutlineJob;
GlyphOutlineJob* startGlyphOutlines(int32_t glyphCount, float depth);
bool finishGlyphLists(GlyphOutlineJob*& job, uint32_t listBase, int32_t glyphCount, float depth,
                      GlyphMetrics* metrics, const bool* needed);
void compileGlyphLists(GlyphOutlineJob*& job, int32_t count);
void releaseGlyphOutlines(GlyphOutlineJob*& job);

}  // namespace zorvi
