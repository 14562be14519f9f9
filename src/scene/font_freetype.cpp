#include "scene/font_backend.h"

namespace zorvi {

bool buildGlyphLists(uint32_t, int32_t, float, GlyphMetrics*) { return false; }

}  // namespace zorvi
