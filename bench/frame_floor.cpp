// frame_floor: the scene's frames against a floor that sends the same
// geometry the cheapest way the same GL offers, measured side by side in one
// window and printed as a ratio.
//
//   frame_floor [--config wide|classic] [--frames N]
//
// Frame f of the scene (camera update, both passes, the sun, the swap) is
// timed, then frame f of the floor, and so on from frame 1 to N. The floor
// draws the scene's geometry for that frame (the ground at its terrainScale,
// the 100 trees, the five credit lines, the sun once it shows) from plain
// vertex arrays in one draw each, with fixed-function lighting, in the same
// two passes: from the sun into the 1024 x 1024 depth target with colour
// writes off and polygon offset, then from the camera into the window. It has
// no shadow program and no texture lookups. Each frame ends with the swap and
// glFinish. Prints the median wall-clock time per frame of each, the median
// CPU time of this thread (where llvmpipe bins and shades vertices), and the
// scene-to-floor ratio. llvmpipe's thread count is its own: set
// LP_NUM_THREADS to choose it. Needs a display (run under xvfb-run).
#include <GL/glu.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "scene/camera.h"
#include "scene/credits.h"
#include "scene/float3.h"
#include "scene/font_freetype.h"
#include "scene/frame.h"
#include "scene/ground.h"
#include "scene/scene.h"
#include "scene/trees.h"
#include "platform/display_config.h"
#include "platform/window.h"

namespace zorvi {
namespace {

constexpr const char* kUsage =
    "usage: frame_floor [--config wide|classic] [--frames N]\n"
    "\n"
    "Renders frames 1 to N (default 1200) of the scene and of a floor that draws the\n"
    "same geometry from vertex arrays with fixed-function lighting, alternating, and\n"
    "prints the median time per frame of each and their ratio. LP_NUM_THREADS picks\n"
    "llvmpipe's thread count.\n";

// Interleaved position, normal and colour, as the floor sends them.
struct FloorVertex {
    float x, y, z;
    float nx, ny, nz;
    float r, g, b;
};

struct FloorMesh {
    std::vector<FloorVertex> vertices;
    GLenum mode = GL_TRIANGLES;
};

struct Floor {
    FloorMesh ground;
    float groundScale = -1.0f;
    FloorMesh trees;    // GL_LINES
    FloorMesh credits;  // triangles in the credit block's own units
    FloorMesh sun;      // triangles
};

double cpuMs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n == 0) return 0.0;
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

void buildFloorGround(Floor& floor, const Ground& ground) {
    floor.ground.mode = GL_QUADS;
    std::vector<FloorVertex>& out = floor.ground.vertices;
    out.clear();
    auto h = [&](int r, int c) { return ground.heightMap[r * kHeightMapSize + c] * ground.terrainScale; };
    for (int q = 0; q < kGroundQuads; ++q) {
        for (int p = 0; p < kGroundQuads; ++p) {
            const int x0 = kGroundSpacing * q, x1 = x0 + kGroundSpacing;
            const int z0 = kGroundSpacing * p, z1 = z0 + kGroundSpacing;
            const int cz[4] = {z0, z1, z1, z0};
            const int cx[4] = {x0, x0, x1, x1};
            Float3 c[4];
            for (int i = 0; i < 4; ++i) c[i] = {float(cx[i]), h(cz[i], cx[i]), float(cz[i])};
            const Float3 n = faceNormal(c[0], c[1], c[2]);
            for (int i = 0; i < 4; ++i) {
                const GroundRgb rgb = groundColorOf(ground, cz[i], cx[i]);
                out.push_back({c[i].x, c[i].y, c[i].z, n.x, n.y, n.z, rgb.red, rgb.green, rgb.blue});
            }
        }
    }
    floor.groundScale = ground.terrainScale;
}

void buildFloorTrees(Floor& floor) {
    floor.trees.mode = GL_LINES;
    uint32_t seed = 0;
    auto emit = [&](float x0, float y0, float z0, float x1, float y1, float z1) {
        floor.trees.vertices.push_back({x0, y0, z0, 0, 0, 1, 0, 0.8f, 0});
        floor.trees.vertices.push_back({x1, y1, z1, 0, 0, 1, 0, 0.8f, 0});
    };
    for (int i = 0; i < kTreeCount; ++i) {
        const float x = static_cast<float>(nextTreeValue(seed));
        const float z = static_cast<float>(nextTreeValue(seed));
        emitBranch(x, 0.0f, x, 1.0f, z, z, kTreeBranchAngle, kTreeDepth, emit);
    }
}

// Collects the GLU tessellator's output of one glyph face as triangles.
struct FaceCollector {
    std::vector<FloorVertex>* out;
    std::deque<std::array<GLdouble, 3>> store;
    std::vector<FloorVertex> primitive;
    GLenum mode = GL_TRIANGLES;
    float offsetX = 0.0f, offsetY = 0.0f, normalZ = 1.0f;
};

void GLAPIENTRY collectBegin(GLenum mode, void* data) {
    FaceCollector& c = *static_cast<FaceCollector*>(data);
    c.mode = mode;
    c.primitive.clear();
}

void GLAPIENTRY collectVertex(void* vertex, void* data) {
    FaceCollector& c = *static_cast<FaceCollector*>(data);
    const GLdouble* v = static_cast<const GLdouble*>(vertex);
    c.primitive.push_back(
        {float(v[0]) + c.offsetX, float(v[1]) + c.offsetY, float(v[2]), 0, 0, c.normalZ, 0, 0.8f, 0});
}

void GLAPIENTRY collectEnd(void* data) {
    FaceCollector& c = *static_cast<FaceCollector*>(data);
    const std::vector<FloorVertex>& p = c.primitive;
    for (size_t i = 2; i < p.size(); ++i) {
        if (c.mode == GL_TRIANGLES) {
            if (i % 3 != 2) continue;
            c.out->insert(c.out->end(), {p[i - 2], p[i - 1], p[i]});
        } else if (c.mode == GL_TRIANGLE_FAN) {
            c.out->insert(c.out->end(), {p[0], p[i - 1], p[i]});
        } else if (i % 2 == 0) {
            c.out->insert(c.out->end(), {p[i - 2], p[i - 1], p[i]});
        } else {
            c.out->insert(c.out->end(), {p[i - 1], p[i - 2], p[i]});
        }
    }
}

void GLAPIENTRY collectCombine(GLdouble coords[3], void* [4], GLfloat[4], void** out, void* data) {
    FaceCollector& c = *static_cast<FaceCollector*>(data);
    c.store.push_back({coords[0], coords[1], coords[2]});
    *out = c.store.back().data();
}

void GLAPIENTRY collectError(GLenum, void*) {}

// The five credit lines as one triangle list in the block's units (em
// squares, line k 1 below line k - 1, each centred), faces and walls.
bool buildFloorCredits(Floor& floor) {
    OutlineFace face;
    if (!openOutlineFace(face, "Comic Sans MS")) return false;
    std::vector<FloorVertex>& out = floor.credits.vertices;
    GLUtesselator* tess = gluNewTess();
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(collectBegin));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(collectVertex));
    gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>(collectEnd));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(collectCombine));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(collectError));
    for (int line = 0; line < kCreditLineCount; ++line) {
        const char* text = kCreditLines[line];
        std::vector<FlatGlyph> glyphs;
        float width = 0.0f;
        for (const char* p = text; *p; ++p) {
            glyphs.push_back(flattenGlyph(face, static_cast<uint8_t>(*p)));
            width += glyphs.back().advance;
        }
        float x = -0.5f * width;
        const float y = -static_cast<float>(line);
        for (const FlatGlyph& glyph : glyphs) {
            for (const double z : {0.0, -static_cast<double>(kGlyphExtrusion)}) {
                FaceCollector collector;
                collector.out = &out;
                collector.offsetX = x;
                collector.offsetY = y;
                collector.normalZ = z == 0.0 ? 1.0f : -1.0f;
                gluTessNormal(tess, 0.0, 0.0, collector.normalZ);
                gluTessBeginPolygon(tess, &collector);
                for (const std::vector<FlatPoint>& contour : glyph.contours) {
                    gluTessBeginContour(tess);
                    for (const FlatPoint& p : contour) {
                        collector.store.push_back({p.x, p.y, z});
                        gluTessVertex(tess, collector.store.back().data(), collector.store.back().data());
                    }
                    gluTessEndContour(tess);
                }
                gluTessEndPolygon(tess);
            }
            for (const std::vector<FlatPoint>& contour : glyph.contours) {
                for (size_t i = 0; i < contour.size(); ++i) {
                    const FlatPoint p = contour[i], q = contour[(i + 1) % contour.size()];
                    const FlatPoint n = wallNormal(p, q, glyph.fillOnLeft);
                    const float d = -kGlyphExtrusion;
                    const FloorVertex a{
                        float(p.x) + x, float(p.y) + y, 0, float(n.x), float(n.y), 0, 0, 0.8f, 0};
                    const FloorVertex b{
                        float(p.x) + x, float(p.y) + y, d, float(n.x), float(n.y), 0, 0, 0.8f, 0};
                    const FloorVertex c{
                        float(q.x) + x, float(q.y) + y, d, float(n.x), float(n.y), 0, 0, 0.8f, 0};
                    const FloorVertex e{
                        float(q.x) + x, float(q.y) + y, 0, float(n.x), float(n.y), 0, 0, 0.8f, 0};
                    out.insert(out.end(), {a, b, c, a, c, e});
                }
            }
            x += glyph.advance;
        }
    }
    gluDeleteTess(tess);
    closeOutlineFace(face);
    return true;
}

// The 64 x 64 sphere of radius 25 as triangles, with outward normals.
void buildFloorSun(Floor& floor) {
    std::vector<FloorVertex>& out = floor.sun.vertices;
    const int slices = 64, stacks = 64;
    const float radius = 25.0f;
    auto at = [&](int i, int j) {
        const float theta = 3.14159265f * i / stacks, phi = 6.2831853f * j / slices;
        const float nx = std::sin(theta) * std::cos(phi), ny = std::sin(theta) * std::sin(phi);
        const float nz = std::cos(theta);
        return FloorVertex{radius * nx, radius * ny, radius * nz, nx, ny, nz, 1, 1, 0};
    };
    for (int i = 0; i < stacks; ++i) {
        for (int j = 0; j < slices; ++j) {
            const FloorVertex a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            out.insert(out.end(), {a, b, c, a, c, d});
        }
    }
}

void drawMesh(const FloorMesh& mesh) {
    if (mesh.vertices.empty()) return;
    const FloorVertex* v = mesh.vertices.data();
    glVertexPointer(3, GL_FLOAT, sizeof(FloorVertex), &v->x);
    glNormalPointer(GL_FLOAT, sizeof(FloorVertex), &v->nx);
    glColorPointer(3, GL_FLOAT, sizeof(FloorVertex), &v->r);
    glDrawArrays(mesh.mode, 0, static_cast<GLsizei>(mesh.vertices.size()));
}

void drawFloorScene(const Floor& floor, const Scene& scene) {
    glPushMatrix();
    glTranslatef(-128.0f, 0.0f, -256.0f);
    drawMesh(floor.ground);
    glPopMatrix();
    glPushMatrix();
    glTranslatef(-128.0f, 1.0f, -256.0f);
    drawMesh(floor.trees);
    glPopMatrix();
    const float* sun = scene.sunPosition;
    glPushMatrix();
    glTranslatef(sun[0], sun[1] - 50.0f, sun[2]);
    glRotatef(180.0f, 0.0f, 1.0f, 0.0f);
    glScalef(8.0f, 8.0f, 8.0f);
    drawMesh(floor.credits);
    glPopMatrix();
}

// One floor frame for the scene's current sun, scale and camera. Leaves the
// modelview matrix as it found it, which the scene's next frame relies on.
void drawFloorFrame(Floor& floor, Scene& scene) {
    if (floor.groundScale != scene.ground.terrainScale) buildFloorGround(floor, scene.ground);
    glPushMatrix();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    const ShadowTarget& target = scene.shadowTarget;
    if (target.framebuffer) target.glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glViewport(0, 0, kShadowMapSize, kShadowMapSize);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadMatrixf(scene.lightProjection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(scene.lightView);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glEnable(GL_POLYGON_OFFSET_FILL);
    drawFloorScene(floor, scene);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    if (target.framebuffer) target.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, scene.display.width, scene.display.height);

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    const Camera& camera = scene.camera;
    gluLookAt(camera.eye.x, camera.eye.y, camera.eye.z, camera.center.x, camera.center.y, camera.center.z,
              camera.up.x, camera.up.y, camera.up.z);
    drawFloorScene(floor, scene);
    if (sunDrawn(scene.sunPosition[1])) {
        glTranslatef(scene.sunPosition[0], scene.sunPosition[1], scene.sunPosition[2]);
        drawMesh(floor.sun);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glPopMatrix();
}

struct Timing {
    std::vector<double> wall, cpu;
};

template <typename Draw>
void timeFrame(Timing& timing, Draw draw) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuMs();
    draw();
    swapWindowBuffers();
    glFinish();
    timing.cpu.push_back(cpuMs() - cpuStart);
    timing.wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

int run(int argc, char** argv) {
    DisplayConfig display = kWideDisplay;
    int frames = 1200;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if ((arg == "--config" || arg == "--frames") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--frames") {
                frames = std::atoi(value.c_str());
                if (frames < 1) {
                    std::fprintf(stderr, "frame_floor: --frames needs a count of at least 1\n");
                    return 2;
                }
            } else if (value == "wide" || value == "classic") {
                display = value == "wide" ? kWideDisplay : kClassicDisplay;
            } else {
                std::fprintf(stderr, "frame_floor: --config is wide or classic, not \"%s\"\n", value.c_str());
                return 2;
            }
            continue;
        }
        std::fprintf(stderr, "frame_floor: unknown or incomplete argument \"%s\" (see --help)\n",
                     arg.c_str());
        return 2;
    }
    if (!openWindow({display.width, display.height})) {
        std::fprintf(stderr, "frame_floor: %s\n", platformError());
        return 1;
    }
    auto scene = std::make_unique<Scene>();
    buildScene(*scene, display);
    Floor floor;
    buildFloorTrees(floor);
    // The same face the scene's font opens (its lists are only made by the
    // first frame): without one, neither draws any text.
    buildFloorCredits(floor);
    buildFloorSun(floor);

    Timing sceneTiming, floorTiming;
    for (int frame = 1; frame <= frames; ++frame) {
        timeFrame(sceneTiming, [&] {
            cameraUpdate(scene->camera);
            drawFrame(*scene);
        });
        timeFrame(floorTiming, [&] { drawFloorFrame(floor, *scene); });
    }
    releaseScene(*scene);

    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf("frame_floor: %d frames at %d x %d, %ld cores, LP_NUM_THREADS %s\n", frames, display.width,
                display.height, sysconf(_SC_NPROCESSORS_ONLN), threads ? threads : "unset (all)");
    std::printf("  floor vertices per pass: ground %zu, trees %zu, credits %zu; sun %zu\n",
                floor.ground.vertices.size(), floor.trees.vertices.size(), floor.credits.vertices.size(),
                floor.sun.vertices.size());
    const double sceneMedian = median(sceneTiming.wall), floorMedian = median(floorTiming.wall);
    std::printf("  scene  median %6.2f ms per frame (this thread %6.2f ms CPU)\n", sceneMedian,
                median(sceneTiming.cpu));
    std::printf("  floor  median %6.2f ms per frame (this thread %6.2f ms CPU)\n", floorMedian,
                median(floorTiming.cpu));
    std::printf("  ratio  %.3f\n", sceneMedian / floorMedian);
    return 0;
}

}  // namespace
}  // namespace zorvi

int main(int argc, char** argv) { return zorvi::run(argc, argv); }
