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

// buildGlyphLists in two steps, so that a back end that can prepare the
// outlines without GL does so on other threads while the caller goes on:
// startGlyphOutlines begins (and may return nullptr, leaving everything to
// the second step); finishGlyphLists compiles the lists on the GL thread and
// releases the job.
struct GlyphOutlineJob;
GlyphOutlineJob* startGlyphOutlines(int32_t glyphCount, float depth);
bool finishGlyphLists(GlyphOutlineJob* job, uint32_t listBase, int32_t glyphCount, float depth,
                      GlyphMetrics* metrics);

}  // namespace zorvi
