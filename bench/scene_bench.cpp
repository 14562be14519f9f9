// Start-up cost of the scene content: the height map, the glyph outlines and
// the font's display lists; and the per-pass cost of sending the ground.
// The GL cases need a display (run under xvfb-run).
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/window.h"
#include "scene/credits.h"
#include "scene/font_freetype.h"
#include "scene/ground.h"
#include "scene/trees.h"

namespace zorvi {
namespace {

bool haveGl() {
    static const bool opened = openWindow({256, 256});
    return opened;
}

void buildHeightMapBench(benchmark::State& state) {
    auto ground = std::make_unique<Ground>();
    for (auto _ : state) {
        buildHeightMap(*ground);
        benchmark::DoNotOptimize(ground->heightMap[12345]);
    }
}
BENCHMARK(buildHeightMapBench)->Unit(benchmark::kMillisecond);

void flattenFontBench(benchmark::State& state) {
    OutlineFace face;
    if (!openOutlineFace(face, "Comic Sans MS")) {
        state.SkipWithError("no outline font");
        return;
    }
    for (auto _ : state) {
        size_t points = 0;
        for (int code = 0; code < kGlyphCount; ++code) {
            const FlatGlyph glyph = flattenGlyph(face, static_cast<uint8_t>(code));
            for (const auto& contour : glyph.contours) points += contour.size();
        }
        benchmark::DoNotOptimize(points);
    }
    closeOutlineFace(face);
}
BENCHMARK(flattenFontBench)->Unit(benchmark::kMillisecond);

void buildFontBench(benchmark::State& state) {
    if (!haveGl()) {
        state.SkipWithError("no GL window");
        return;
    }
    auto font = std::make_unique<CreditsFont>();
    for (auto _ : state) {
        buildFont(*font);
        glFinish();
        state.PauseTiming();
        glDeleteLists(font->listBase, kFontListCount);
        state.ResumeTiming();
    }
}
BENCHMARK(buildFontBench)->Unit(benchmark::kMillisecond);

void buildTreesBench(benchmark::State& state) {
    if (!haveGl()) {
        state.SkipWithError("no GL window");
        return;
    }
    Trees trees{};
    for (auto _ : state) {
        buildTrees(trees);
        glFinish();
        state.PauseTiming();
        glDeleteLists(trees.forestList, 1);
        state.ResumeTiming();
    }
}
BENCHMARK(buildTreesBench)->Unit(benchmark::kMillisecond);

// One pass's ground, into a tiny viewport so that the cost is
// sending the 64,516 vertices rather than filling pixels.
void drawGroundBench(benchmark::State& state) {
    if (!haveGl()) {
        state.SkipWithError("no GL window");
        return;
    }
    auto ground = std::make_unique<Ground>();
    buildHeightMap(*ground);
    ground->terrainScale = 4.0f;
    glViewport(0, 0, 1, 1);
    VertexBatches batches;
    initVertexBatches(batches);
    for (auto _ : state) {
        drawGround(*ground, batches);
        glFinish();
    }
    glViewport(0, 0, 256, 256);
}
BENCHMARK(drawGroundBench)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorvi

BENCHMARK_MAIN();
