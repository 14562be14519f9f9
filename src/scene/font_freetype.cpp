// Glyph outlines from FreeType, the face chosen by fontconfig, extruded into
// GL display lists with the GLU tessellator.

#include "scene/font_freetype.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_FONT_FORMATS_H
#include <fontconfig/fontconfig.h>

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>

#include "scene/font_backend.h"
#include "scene/parallel.h"

namespace zorvi {

namespace {

// Windows-1252 codes 0x80 to 0x9F; the five unassigned ones keep their value.
constexpr uint16_t kAnsiHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr int32_t kMaxCurvePieces = 64;

// Collects the flattened contours of one outline, in font units.
struct Flattener {
    std::vector<std::vector<FlatPoint>> contours;
    FlatPoint current{0.0, 0.0};
    double tolerance = 1.0;  // chord error in font units

    void add(FlatPoint p) {
        std::vector<FlatPoint>& contour = contours.back();
        if (!contour.empty() && contour.back().x == p.x && contour.back().y == p.y) {
            return;
        }
        contour.push_back(p);
    }
};

FlatPoint toPoint(const FT_Vector* v) { return {static_cast<double>(v->x), static_cast<double>(v->y)}; }

// Pieces needed for a curve whose second derivative is at most `bend` long:
// a chord over a parameter step h strays at most bend h^2 / 8.
int32_t curvePieces(double bend, double tolerance) {
    const double pieces = std::ceil(std::sqrt(bend / (8.0 * tolerance)));
    return std::clamp(static_cast<int32_t>(pieces), 1, kMaxCurvePieces);
}

int moveTo(const FT_Vector* to, void* user) {
    Flattener& f = *static_cast<Flattener*>(user);
    f.contours.emplace_back();
    f.current = toPoint(to);
    f.add(f.current);
    return 0;
}

int lineTo(const FT_Vector* to, void* user) {
    Flattener& f = *static_cast<Flattener*>(user);
    f.current = toPoint(to);
    f.add(f.current);
    return 0;
}

int conicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    Flattener& f = *static_cast<Flattener*>(user);
    const FlatPoint p0 = f.current;
    const FlatPoint p1 = toPoint(control);
    const FlatPoint p2 = toPoint(to);
    const double bend = 2.0 * std::hypot(p0.x - 2.0 * p1.x + p2.x, p0.y - 2.0 * p1.y + p2.y);
    const int32_t n = curvePieces(bend, f.tolerance);
    for (int32_t i = 1; i < n; ++i) {
        const double t = static_cast<double>(i) / n;
        const double u = 1.0 - t;
        f.add({u * u * p0.x + 2.0 * u * t * p1.x + t * t * p2.x,
               u * u * p0.y + 2.0 * u * t * p1.y + t * t * p2.y});
    }
    f.add(p2);
    f.current = p2;
    return 0;
}

int cubicTo(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user) {
    Flattener& f = *static_cast<Flattener*>(user);
    const FlatPoint p0 = f.current;
    const FlatPoint p1 = toPoint(control1);
    const FlatPoint p2 = toPoint(control2);
    const FlatPoint p3 = toPoint(to);
    const double bend = 6.0 * std::max(std::hypot(p0.x - 2.0 * p1.x + p2.x, p0.y - 2.0 * p1.y + p2.y),
                                       std::hypot(p1.x - 2.0 * p2.x + p3.x, p1.y - 2.0 * p2.y + p3.y));
    const int32_t n = curvePieces(bend, f.tolerance);
    for (int32_t i = 1; i < n; ++i) {
        const double t = static_cast<double>(i) / n;
        const double u = 1.0 - t;
        const double a = u * u * u, b = 3.0 * u * u * t, c = 3.0 * u * t * t, d = t * t * t;
        f.add({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
    }
    f.add(p3);
    f.current = p3;
    return 0;
}

FT_Face ftFace(const OutlineFace& face) { return static_cast<FT_Face>(face.face); }

// Signed area of all contours: positive when they run counter-clockwise,
// which puts the fill on the left of the direction of travel. TrueType faces
// run their outer contours clockwise, CFF faces counter-clockwise.
double signedArea(const std::vector<std::vector<FlatPoint>>& contours) {
    double area = 0.0;
    for (const std::vector<FlatPoint>& contour : contours) {
        const size_t n = contour.size();
        for (size_t i = 0; i < n; ++i) {
            const FlatPoint& p = contour[i];
            const FlatPoint& q = contour[(i + 1) % n];
            area += p.x * q.y - q.x * p.y;
        }
    }
    return 0.5 * area;
}

// Vertices handed to the tessellator must outlive the polygon, and so must
// the ones it makes where contours cross.
struct TessPolygon {
    std::deque<std::array<GLdouble, 3>> vertices;
    GlyphRecord* record;
};

void add(GlyphRecord& record, GlyphOp op, double x = 0.0, double y = 0.0, double z = 0.0) {
    record.commands.push_back({op, x, y, z});
}

void GLAPIENTRY tessBegin(GLenum type, void* polygon) {
    add(*static_cast<TessPolygon*>(polygon)->record, GlyphOp::begin, static_cast<double>(type));
}
void GLAPIENTRY tessVertex(void* data, void* polygon) {
    const GLdouble* v = static_cast<const GLdouble*>(data);
    add(*static_cast<TessPolygon*>(polygon)->record, GlyphOp::vertex, v[0], v[1], v[2]);
}
void GLAPIENTRY tessEnd(void* polygon) { add(*static_cast<TessPolygon*>(polygon)->record, GlyphOp::end); }
void GLAPIENTRY tessError(GLenum, void*) {}
void GLAPIENTRY tessCombine(GLdouble coords[3], void* /*neighbours*/[4], GLfloat /*weights*/[4], void** out,
                            void* polygon) {
    TessPolygon& store = *static_cast<TessPolygon*>(polygon);
    store.vertices.push_back({coords[0], coords[1], coords[2]});
    *out = store.vertices.back().data();
}

// One face of the extrusion at height z, triangles facing along normalZ.
void recordFace(GLUtesselator* tess, const FlatGlyph& glyph, double z, double normalZ, GlyphRecord& record) {
    TessPolygon polygon;
    polygon.record = &record;
    gluTessNormal(tess, 0.0, 0.0, normalZ);
    add(record, GlyphOp::normal, 0.0, 0.0, normalZ);
    gluTessBeginPolygon(tess, &polygon);
    for (const std::vector<FlatPoint>& contour : glyph.contours) {
        gluTessBeginContour(tess);
        for (const FlatPoint& p : contour) {
            polygon.vertices.push_back({p.x, p.y, z});
            gluTessVertex(tess, polygon.vertices.back().data(), polygon.vertices.back().data());
        }
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
}

// The side walls, each quad wound counter-clockwise seen from outside.
void recordWalls(const FlatGlyph& glyph, double depth, GlyphRecord& record) {
    add(record, GlyphOp::begin, static_cast<double>(GL_QUADS));
    for (const std::vector<FlatPoint>& contour : glyph.contours) {
        const size_t n = contour.size();
        for (size_t i = 0; i < n; ++i) {
            FlatPoint p = contour[i];
            FlatPoint q = contour[(i + 1) % n];
            const FlatPoint normal = wallNormal(p, q, glyph.fillOnLeft);
            if (!glyph.fillOnLeft) {
                std::swap(p, q);
            }
            add(record, GlyphOp::normal, normal.x, normal.y, 0.0);
            add(record, GlyphOp::vertex, p.x, p.y, 0.0);
            add(record, GlyphOp::vertex, p.x, p.y, -depth);
            add(record, GlyphOp::vertex, q.x, q.y, -depth);
            add(record, GlyphOp::vertex, q.x, q.y, 0.0);
        }
    }
    add(record, GlyphOp::end);
}

}  // namespace

GlyphRecord recordGlyph(const FlatGlyph& glyph, float depth) {
    GlyphRecord record;
    if (glyph.hasGlyph && !glyph.contours.empty()) {
        GLUtesselator* tess = gluNewTess();
        gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
        gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(tessBegin));
        gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(tessVertex));
        gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>(tessEnd));
        gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(tessError));
        gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(tessCombine));
        recordFace(tess, glyph, 0.0, 1.0, record);
        recordFace(tess, glyph, -static_cast<double>(depth), -1.0, record);
        gluDeleteTess(tess);
        recordWalls(glyph, depth, record);
    }
    record.advance = glyph.advance;
    return record;
}

void playGlyph(const GlyphRecord& record) {
    for (const GlyphCommand& command : record.commands) {
        switch (command.op) {
        case GlyphOp::begin: glBegin(static_cast<GLenum>(command.x)); break;
        case GlyphOp::vertex: glVertex3dv(&command.x); break;
        case GlyphOp::normal: glNormal3d(command.x, command.y, command.z); break;
        case GlyphOp::end: glEnd(); break;
        }
    }
    glTranslatef(record.advance, 0.0f, 0.0f);
}

void emitGlyph(const FlatGlyph& glyph, float depth) { playGlyph(recordGlyph(glyph, depth)); }

uint32_t ansiToUnicode(uint8_t code) {
    if (code >= 0x80 && code <= 0x9F) {
        return kAnsiHighControls[code - 0x80];
    }
    return code;  // the rest of Windows-1252 is Latin-1
}

bool openOutlineFace(OutlineFace& face, const char* family) {
    face = {nullptr, nullptr, 1.0};
    if (!FcInit()) {
        return false;
    }
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) {
        return false;
    }
    FcChar8* file = nullptr;
    int index = 0;
    bool found = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) {
        index = 0;
    }
    FT_Library library = nullptr;
    FT_Face ft = nullptr;
    if (found && FT_Init_FreeType(&library) == 0) {
        found = FT_New_Face(library, reinterpret_cast<const char*>(file), index, &ft) == 0 &&
                FT_IS_SCALABLE(ft) && ft->units_per_EM > 0;
    } else {
        found = false;
    }
    FcPatternDestroy(match);
    if (!found) {
        if (ft != nullptr) {
            FT_Done_Face(ft);
        }
        if (library != nullptr) {
            FT_Done_FreeType(library);
        }
        return false;
    }
    face.library = library;
    face.face = ft;
    face.unitsPerEm = ft->units_per_EM;
    return true;
}

void closeOutlineFace(OutlineFace& face) {
    if (face.face != nullptr) {
        FT_Done_Face(ftFace(face));
    }
    if (face.library != nullptr) {
        FT_Done_FreeType(static_cast<FT_Library>(face.library));
    }
    face = {nullptr, nullptr, 1.0};
}

const char* outlineFaceFormat(const OutlineFace& face) {
    const char* format = FT_Get_Font_Format(ftFace(face));
    return format != nullptr ? format : "";
}

FlatGlyph flattenGlyph(const OutlineFace& face, uint8_t code) {
    FlatGlyph glyph{};
    FT_Face ft = ftFace(face);
    const FT_UInt index = FT_Get_Char_Index(ft, ansiToUnicode(code));
    glyph.hasGlyph = index != 0;
    // Unscaled and unhinted: the outline in font units, divided by units per em below.
    if (FT_Load_Glyph(ft, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
        glyph.hasGlyph = false;
        return glyph;
    }
    const double scale = 1.0 / face.unitsPerEm;
    const FT_Glyph_Metrics& m = ft->glyph->metrics;
    glyph.advance = static_cast<float>(m.horiAdvance * scale);
    if (!glyph.hasGlyph) {
        return glyph;  // the missing-glyph box advances but draws nothing
    }
    glyph.width = static_cast<float>(m.width * scale);
    glyph.height = static_cast<float>(m.height * scale);
    glyph.bearingX = static_cast<float>(m.horiBearingX * scale);
    glyph.bearingY = static_cast<float>(m.horiBearingY * scale);
    if (ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
        return glyph;
    }

    Flattener flattener;
    flattener.tolerance = kChordError * face.unitsPerEm;
    FT_Outline_Funcs funcs{};
    funcs.move_to = moveTo;
    funcs.line_to = lineTo;
    funcs.conic_to = conicTo;
    funcs.cubic_to = cubicTo;
    FT_Outline_Decompose(&ft->glyph->outline, &funcs, &flattener);

    for (std::vector<FlatPoint>& contour : flattener.contours) {
        // The outline walk returns to its first point; the polygon is closed anyway.
        while (contour.size() > 1 && contour.back().x == contour.front().x &&
               contour.back().y == contour.front().y) {
            contour.pop_back();
        }
        if (contour.size() < 3) {
            continue;
        }
        for (FlatPoint& p : contour) {
            p = {p.x * scale, p.y * scale};
        }
        glyph.contours.push_back(std::move(contour));
    }
    glyph.fillOnLeft = signedArea(glyph.contours) >= 0.0;
    return glyph;
}

FlatPoint wallNormal(FlatPoint p, FlatPoint q, bool fillOnLeft) {
    const double dx = q.x - p.x;
    const double dy = q.y - p.y;
    const double length = std::hypot(dx, dy);
    // The right-hand normal (dy, -dx) points away from a fill on the left.
    const double side = fillOnLeft ? 1.0 : -1.0;
    return {side * dy / length, -side * dx / length};
}

constexpr int32_t kGlyphBands = 8;

struct GlyphOutlineJob {
    int32_t glyphCount;
    float depth;
    std::vector<FlatGlyph> glyphs;
    std::vector<GlyphRecord> records;
    std::vector<char> done;  // outline and record made by a band
    Thread lead;             // sets up fontconfig, then runs the bands
    bool leadStarted;
    bool outlinesReady;
    // Once finishGlyphLists has run: the lists made so far.
    uint32_t listBase;
    std::vector<char> compiled;
    int32_t nextCode;  // where compileGlyphLists goes on looking
};

namespace {

// Codes band, band + 8, ...: FreeType faces and GLU tessellators are not
// shared between threads, so each band opens its own face. A band that finds
// none leaves its codes to finishGlyphLists.
void prepareGlyphBand(void* context, int32_t band) {
    GlyphOutlineJob& job = *static_cast<GlyphOutlineJob*>(context);
    OutlineFace face;
    if (!openOutlineFace(face, "Comic Sans MS")) return;
    for (int32_t code = band; code < job.glyphCount; code += kGlyphBands) {
        job.glyphs[code] = flattenGlyph(face, static_cast<uint8_t>(code));
        job.records[code] = recordGlyph(job.glyphs[code], job.depth);
        job.done[code] = 1;
    }
    closeOutlineFace(face);
}

// fontconfig's set-up (reading its configuration and caches) is done once,
// here, before the bands look for faces, and off the caller's thread.
void runGlyphBands(void* context) {
    FcInit();
    runBands(kGlyphBands, prepareGlyphBand, context);
}

// The lead's own thread gives way to the caller's, as the bands' do.
void runGlyphLead(void* context) {
    lowerThisThreadPriority();
    runGlyphBands(context);
}

void waitForOutlines(GlyphOutlineJob& job) {
    if (job.outlinesReady) return;
    if (job.leadStarted) {
        while (!joinThread(job.lead, 1000)) {
        }
    } else {
        runGlyphBands(&job);
    }
    job.outlinesReady = true;
}

void compileGlyph(GlyphOutlineJob& job, int32_t code) {
    glNewList(job.listBase + static_cast<uint32_t>(code), GL_COMPILE);
    playGlyph(job.records[code]);
    glEndList();
    job.records[code] = GlyphRecord{};
    job.compiled[code] = 1;
}

void releaseJob(GlyphOutlineJob*& job) {
    delete job;
    job = nullptr;
}

}  // namespace

GlyphOutlineJob* startGlyphOutlines(int32_t glyphCount, float depth) {
    GlyphOutlineJob* job = new GlyphOutlineJob;
    job->glyphCount = glyphCount;
    job->depth = depth;
    job->glyphs.resize(glyphCount);
    job->records.resize(glyphCount);
    job->done.assign(glyphCount, 0);
    job->lead = Thread{};
    job->outlinesReady = false;
    job->leadStarted = startThread(job->lead, runGlyphLead, job, false);
    job->listBase = 0;
    job->nextCode = 0;
    return job;
}

bool finishGlyphLists(GlyphOutlineJob*& job, uint32_t listBase, int32_t glyphCount, float depth,
                      GlyphMetrics* metrics, const bool* needed) {
    if (job == nullptr) job = startGlyphOutlines(glyphCount, depth);
    waitForOutlines(*job);
    bool found = true;
    if (std::find(job->done.begin(), job->done.end(), 0) != job->done.end()) {
        // Codes no band made: a band found no face, or could not start.
        OutlineFace face;
        found = openOutlineFace(face, "Comic Sans MS");
        if (found) {
            for (int32_t code = 0; code < glyphCount; ++code) {
                if (job->done[code]) continue;
                job->glyphs[code] = flattenGlyph(face, static_cast<uint8_t>(code));
                job->records[code] = recordGlyph(job->glyphs[code], depth);
                job->done[code] = 1;
            }
            closeOutlineFace(face);
        }
    }
    if (!found) {
        releaseJob(job);
        return false;
    }
    for (int32_t code = 0; code < glyphCount; ++code) {
        const FlatGlyph& glyph = job->glyphs[code];
        metrics[code] = {glyph.width, glyph.height, glyph.bearingX, glyph.bearingY, glyph.advance, 0.0f};
    }
    // Outlines and tessellation came from the bands; only the lists
    // themselves are made here, on the GL thread, from their commands.
    job->listBase = listBase;
    job->compiled.assign(glyphCount, 0);
    for (int32_t code = 0; code < glyphCount; ++code) {
        if (needed == nullptr || needed[code]) compileGlyph(*job, code);
    }
    compileGlyphLists(job, 0);
    return true;
}

void compileGlyphLists(GlyphOutlineJob*& job, int32_t count) {
    if (job == nullptr) return;
    for (; job->nextCode < job->glyphCount; ++job->nextCode) {
        if (job->compiled[job->nextCode]) continue;
        if (count == 0) return;
        compileGlyph(*job, job->nextCode);
        --count;
    }
    releaseJob(job);
}

void releaseGlyphOutlines(GlyphOutlineJob*& job) {
    if (job == nullptr) return;
    waitForOutlines(*job);
    releaseJob(job);
}

bool buildGlyphLists(uint32_t listBase, int32_t glyphCount, float depth, GlyphMetrics* metrics) {
    GlyphOutlineJob* job = startGlyphOutlines(glyphCount, depth);
    return finishGlyphLists(job, listBase, glyphCount, depth, metrics, nullptr);
}

}  // namespace zorvi
