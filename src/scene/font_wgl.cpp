// Windows back end of the outline font service: a GDI TrueType font selected
// into the window's device context, turned into glyph lists by WGL.
#include "platform/windows_api.h"

#include "platform/window.h"
#include "scene/font_backend.h"

namespace zorvi {

bool buildGlyphLists(uint32_t listBase, int32_t glyphCount, float depth, GlyphMetrics* metrics) {
    static_assert(sizeof(GlyphMetrics) == sizeof(GLYPHMETRICSFLOAT));
    HDC dc = static_cast<HDC>(windowDeviceContext());
    HFONT font =
        CreateFontA(-12, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_TT_PRECIS,
                    CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, FF_DONTCARE | DEFAULT_PITCH, "Comic Sans MS");
    SelectObject(dc, font);  // kept selected for the whole run
    wglUseFontOutlinesA(dc, 0, static_cast<DWORD>(glyphCount), listBase, 0.0f, depth, WGL_FONT_POLYGONS,
                        reinterpret_cast<LPGLYPHMETRICSFLOAT>(metrics));
    return true;
}

// WGL makes the outlines and the lists in one call on the GL thread.
GlyphOutlineJob* startGlyphOutlines(int32_t, float) { return nullptr; }

bool finishGlyphLists(GlyphOutlineJob*& job, uint32_t listBase, int32_t glyphCount, float depth,
                      GlyphMetrics* metrics, const bool*) {
    job = nullptr;
    return buildGlyphLists(listBase, glyphCount, depth, metrics);
}

void compileGlyphLists(GlyphOutlineJob*&, int32_t) {}

void releaseGlyphOutlines(GlyphOutlineJob*& job) { job = nullptr; }

}  // namespace zorvi
