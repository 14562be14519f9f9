// zorvi-frames: builds the scene in a window of either display configuration,
// renders frames 1..N back to back without pacing and writes the chosen ones
// as PNG files. Without a display it runs itself under xvfb-run.
//
//   zorvi-frames [--config wide|classic] --frames LIST --out DIR
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "file_io.h"
#include "frame_list.h"
#include "headless.h"
#include "platform/display_config.h"
#include "platform/window.h"
#include "scene/camera.h"
#include "scene/frame.h"
#include "scene/scene.h"

namespace zorvi {
namespace {

constexpr const char* kUsage =
    "usage: zorvi-frames [--config wide|classic] --frames LIST --out DIR\n"
    "\n"
    "Renders frames 1 to the highest frame in LIST back to back (no pacing, no sound)\n"
    "and writes the listed ones as DIR/frame-NNNNN.png.\n"
    "\n"
    "  --config wide|classic  1920 x 1080 (default) or 1024 x 768\n"
    "  --frames LIST          frame numbers from 1 and inclusive ranges, comma-separated,\n"
    "                         in any order, e.g. 1,301,990-1000\n"
    "  --out DIR              output folder, created when missing\n"
    "  --help                 this text\n"
    "  --version              the version\n"
    "\n"
    "Without a display it runs itself under xvfb-run. Each picture is written under a\n"
    "temporary name and renamed when complete.\n"
    "\n"
    "Exit codes: 0 written, 1 no display or an unwritable output, 2 usage,\n"
    "130 / 143 interrupted.\n";

constexpr const char* kXvfbMarker = "ZORVI_FRAMES_UNDER_XVFB";

// parseOptions fills this. Once it returns -1, frames is non-empty, ascending and without
// duplicates, which run relies on when it takes the last element as the end of its loop.
struct Options {
    DisplayConfig display = kWideDisplay;
    std::vector<int> frames;
    std::string outDir;
};

int usageError(const std::string& message) {
    return reportFailure(kExitUsage, message + " (see zorvi-frames --help)");
}

// Returns -1 when the options are complete, otherwise the exit code.
int parseOptions(int argc, char** argv, Options& options) {
    // Tracked apart from options so that a missing --frames gets its own message, whatever the
    // order of the arguments.
    bool haveFrames = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        if (arg == "--version") {
            std::printf("zorvi-frames %s\n", ZORVI_VERSION);
            return kExitOk;
        }
        if (arg != "--config" && arg != "--frames" && arg != "--out") {
            return usageError("unknown argument '" + arg + "'");
        }
        if (i + 1 >= argc) return usageError(arg + " needs a value");
        // The value is taken as it stands, even when it begins with a dash; the index moves past
        // it so that the loop does not read it as an option.
        const std::string value = argv[++i];
        if (arg == "--config") {
            if (value == "wide") {
                options.display = kWideDisplay;
            } else if (value == "classic") {
                options.display = kClassicDisplay;
            } else {
                return usageError("--config is wide or classic, not '" + value + "'");
            }
        } else if (arg == "--frames") {
            std::string error;
            // parseFrameList clears the vector first, so a second --frames replaces the first list
            // instead of adding to it.
            if (!parseFrameList(value, options.frames, error)) return usageError(error);
            haveFrames = true;
        } else {
            if (value.empty()) return usageError("--out needs a folder");
            options.outDir = value;
        }
    }
    if (!haveFrames) return usageError("--frames is required");
    if (options.outDir.empty()) return usageError("--out is required");
    return -1;
}

// Encodes one picture through libpng into an OutputFile, which commitOutput completes or
// abandonOutput drops. The pixels must be tightly packed, 3 bytes each, with the bottom row first.
bool writePng(const std::string& path, int width, int height, const std::vector<unsigned char>& bottomUpRgb,
              std::string& error) {
    OutputFile out;
    if (!openOutput(out, path, error)) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp, so a failure in any png_ call below
    // ends up in this branch, which frees the structs and abandons the output. The null tests come
    // first because png_jmpbuf needs a valid png.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        abandonOutput(out);
        error = "cannot write '" + path + "': the picture cannot be encoded";
        return false;
    }
    png_init_io(png, out.file);
    // Level 1 is zlib's fastest compression; the files grow a little, but PNG stays lossless.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t stride = size_t(width) * 3;
    // PNG stores the top row first and GL delivers the bottom row first, so the rows go out in
    // reverse. At 1920 x 1080 the first one written is row 1079, at byte 1079 * 5760 = 6215040.
    for (int row = height - 1; row >= 0; --row) {
        png_write_row(png, bottomUpRgb.data() + size_t(row) * stride);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return commitOutput(out, error);
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int run(int argc, char** argv) {
    Options options;
    const int parsed = parseOptions(argc, argv, options);
    if (parsed >= 0) return parsed;

    // rerunUnderXvfb coming back means that the second run did not take place, so control reaching
    // the next statement is a failure.
    if (!haveDisplay()) {
        rerunUnderXvfb(kXvfbMarker, argc, argv);
        return reportFailure(kExitBadInput, "no display: xvfb-run could not provide one");
    }
    std::string error;
    if (!makeOutputFolder(options.outDir, error)) return reportFailure(kExitBadInput, error);

    const DisplayConfig& display = options.display;
    if (!openWindow({display.width, display.height})) {
        return reportFailure(kExitBadInput, std::string("no window: ") + platformError());
    }
    auto scene = std::make_unique<Scene>();
    buildScene(*scene, display);

    std::vector<unsigned char> pixels(size_t(display.width) * display.height * 3);
    std::vector<double> renderTimes;
    // The list is sorted, so its last entry is the highest frame and nothing after it needs
    // rendering.
    const int lastFrame = options.frames.back();
    renderTimes.reserve(lastFrame);
    size_t next = 0;
    // Asks GL for rows without padding, the layout that writePng's stride of width * 3 expects.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Frames that are not listed are drawn too, since the camera moves on by one update a frame:
    // frame 301 is the picture after 301 updates.
    for (int frame = 1; frame <= lastFrame; ++frame) {
        auto start = std::chrono::steady_clock::now();
        cameraUpdate(scene->camera);
        drawFrame(*scene);
        // Waits until GL has carried out the drawing, so that the time covers the rendering and
        // not just the queuing of commands.
        glFinish();
        double elapsed = millisecondsSince(start);
        // next points at the lowest listed frame not yet written. It passes the end of the list
        // only at lastFrame, when the loop is over.
        if (options.frames[next] == frame) {
            ++next;
            // Read before the swap, because the back buffer's contents are undefined after it.
            glReadPixels(0, 0, display.width, display.height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
            char name[32];
            std::snprintf(name, sizeof name, "frame-%05d.png", frame);
            if (!writePng((std::filesystem::path(options.outDir) / name).string(), display.width,
                          display.height, pixels, error)) {
                return reportFailure(kExitBadInput, error);
            }
        }
        // The clock starts afresh here to leave the readback and the PNG encoding out of the
        // frame's time.
        start = std::chrono::steady_clock::now();
        swapWindowBuffers();
        glFinish();
        elapsed += millisecondsSince(start);
        renderTimes.push_back(elapsed);
    }

    releaseScene(*scene);

    double total = 0.0;
    for (double t : renderTimes) total += t;
    std::sort(renderTimes.begin(), renderTimes.end());
    const size_t n = renderTimes.size();
    // With an even count the median is the mean of the two middle times: for 4 frames, entries 1
    // and 2 of the sorted list.
    const double median = n % 2 ? renderTimes[n / 2] : 0.5 * (renderTimes[n / 2 - 1] + renderTimes[n / 2]);
    std::printf(
        "zorvi-frames: %d frames at %d x %d, %zu written to %s, median %.2f ms per frame, %.2f s in all\n",
        lastFrame, display.width, display.height, options.frames.size(), options.outDir.c_str(), median,
        total / 1000.0);
    return kExitOk;
}

}  // namespace
}  // namespace zorvi

int main(int argc, char** argv) {
    zorvi::startCommand("zorvi-frames");
    // The exit code also tells finishOutputs whether the run succeeded, so it is called after run
    // has returned.
    const int rc = zorvi::run(argc, argv);
    zorvi::finishOutputs(rc == zorvi::kExitOk);
    return rc;
}
