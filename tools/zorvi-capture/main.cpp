// zorvi-capture: the demo as a video file, frame for frame as the program
// shows it on a machine that is never late, with its music.
//
//   zorvi-capture [--config wide|classic] -o FILE [--lossless] [--frames RANGE] [--crf N]
//
// The GL thread (main) draws each frame and reads it back; one thread turns
// the pixels into encoder pictures, one encodes and writes the file, one
// renders the song. Without a display it runs itself under xvfb-run.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "audio/song/song_player.h"
#include "audio/song/song_validate.h"
#include "channel.h"
#include "file_io.h"
#include "headless.h"
#include "options.h"
#include "platform/window.h"
#include "readback.h"
#include "scene/camera.h"
#include "scene/frame.h"
#include "scene/scene.h"
#include "schedule.h"
#include "song_image.h"
#include "song_render.h"
#include "video_file.h"

#ifndef ZORVI_VERSION
#define ZORVI_VERSION "unknown"
#endif

namespace zorvi {
namespace {

constexpr const char* kUsage =
    "usage: zorvi-capture [--config wide|classic] -o FILE [--lossless] [--frames RANGE] [--crf N]\n"
    "\n"
    "Captures the demo to a video file, frame for frame as the program shows it on a\n"
    "machine that is never late (frame k at (k - 1) x 34 ms, 500/17 frames a second),\n"
    "with the song as `zorvi-song render --tail 0` renders it, starting with frame 1.\n"
    "The whole demo ends with the last frame before the song's end.\n"
    "\n"
    "  --config wide|classic  1920 x 1080 (default) or 1024 x 768\n"
    "  -o, --output FILE      FILE.mp4: H.264 and AAC, for sharing;\n"
    "                         FILE.mkv: H.264 and FLAC in Matroska\n"
    "  --lossless             FFV1 (RGB) and FLAC in Matroska (FILE.mkv), bit for bit\n"
    "                         the pictures and samples\n"
    "  --frames RANGE         only frames A-B (or frame N), with the sound from frame A's\n"
    "                         time to the end of frame B\n"
    "  --crf N                H.264 quality, 0 (best) to 51 (worst); default 18\n"
    "  -h, --help             this text\n"
    "  --version              the version\n"
    "\n"
    "The file is written under a temporary name and renamed when it is complete\n"
    "(through a symbolic link, the file it names; a folder, '-', a FIFO or a device is\n"
    "refused: a video file is completed at its start once its end is known);\n"
    "Ctrl-C stops the capture and leaves nothing behind. Without a display it runs\n"
    "itself under xvfb-run. A progress line shows on a terminal.\n"
    "\n"
    "Exit codes: 0 written, 1 failed (output, display or encoder), 2 usage,\n"
    "130 interrupted.\n";

constexpr const char* kXvfbMarker = "ZORVI_CAPTURE_UNDER_XVFB";
constexpr int kExitFailed = kExitBadInput;
constexpr int kExitInterrupted = 130;
// Converted frames in flight between the threads (read-back ones: kReadSlots).
constexpr int kPictures = 4;
// The conversion and encoding threads, and the encoder's own, yield to the
// drawing, which they could otherwise slow down as much as they gain.
constexpr int kHelperNiceness = 10;

// The file being written, removed as soon as the capture is interrupted (in
// the signal handler: unlink is safe there) and at any exit that is not the
// end of a finished capture.
char gPartialPath[4096];
volatile sig_atomic_t gInterrupted = 0;

void onSignal(int) {
    gInterrupted = 1;
    if (gPartialPath[0]) unlink(gPartialPath);
}

void removePartialFile() {
    if (gPartialPath[0]) unlink(gPartialPath);
}

// Interrupt, hang-up and terminate stop the capture; an interrupt or hang-up
// that the caller had ignored (a job started with &) stays ignored.
void catchSignals() {
    for (int signal : {SIGINT, SIGHUP, SIGTERM}) {
        struct sigaction old {};
        sigaction(signal, nullptr, &old);
        if (signal != SIGTERM && old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "zorvi-capture: %s\n", message.c_str());
    return code;
}

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// "1:05" or, with tenths, "1:05.3".
std::string clockText(double seconds, bool tenths) {
    if (seconds < 0) seconds = 0;
    const long total = tenths ? long(seconds * 10 + 0.5) : long(seconds + 0.5);
    const long whole = tenths ? total / 10 : total;
    char text[32];
    if (tenths) {
        std::snprintf(text, sizeof text, "%ld:%02ld.%ld", whole / 60, whole % 60, total % 10);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    }
    return text;
}

struct Capture {
    int64_t firstFrame = 0;
    int64_t lastFrame = 0;
    SampleSpan span{};
    VideoFile file;

    Channel<int> freeSlots;
    Channel<FinishedFrame> pixels;
    std::vector<AVFrame*> pictureStore;
    Channel<AVFrame*> freePictures;
    Channel<AVFrame*> pictures;

    // The song's samples for the span, filled by the sound thread in order.
    std::vector<int16_t> sound;
    std::mutex soundMutex;
    std::condition_variable soundChanged;
    uint64_t soundReady = 0;  // frames of `sound` rendered

    // The encoder thread opens the file; the GL thread waits for the outcome.
    std::mutex openMutex;
    std::condition_variable opened;
    int openState = 0;  // 0 pending, 1 open, -1 failed

    std::atomic<bool> stopped{false};
    std::mutex errorMutex;
    std::string error;
    std::atomic<int64_t> written{0};
    std::atomic<bool> encoderDone{false};

    // Milliseconds, each total kept by the one thread that adds to it.
    double drawTime = 0;
    double readTime = 0;
    double waitTime = 0;
    double convertTime = 0;
    double encodeTime = 0;
    double soundTime = 0;
};

// Ends the capture early: every thread stops at its next hand-over. The
// first message is the one reported; interruption gives none.
void stopCapture(Capture& c, const std::string& message) {
    {
        std::lock_guard<std::mutex> lock(c.errorMutex);
        if (c.error.empty()) c.error = message;
    }
    c.stopped = true;
    cancel(c.freeSlots);
    cancel(c.pixels);
    cancel(c.freePictures);
    cancel(c.pictures);
    { std::lock_guard<std::mutex> lock(c.soundMutex); }
    c.soundChanged.notify_all();
}

void yieldToDrawing() { setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), kHelperNiceness); }

void renderSound(Capture& c) {
    yieldToDrawing();
    const auto start = Clock::now();
    auto player = std::make_unique<SongPlayer>();
    if (!startSongRender(*player, kSongImage, kSongImageSize, 0, 0)) {
        stopCapture(c, "the song player does not accept the embedded song image");
        return;
    }
    std::vector<float> frames(2 * size_t(kRenderChunkFrames));
    std::vector<int16_t> samples(2 * size_t(kRenderChunkFrames));
    const SampleSpan span = c.span;
    for (uint64_t at = 0; at < span.end && !c.stopped;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(kRenderChunkFrames, span.end - at));
        renderSong(*player, frames.data(), n);
        toOutputSamples(frames.data(), n, samples.data());
        const uint64_t from = std::max(at, span.begin);
        const uint64_t to = at + n;
        if (to > from) {
            std::memcpy(c.sound.data() + 2 * (from - span.begin), samples.data() + 2 * (from - at),
                        4 * size_t(to - from));
        }
        at = to;
        {
            std::lock_guard<std::mutex> lock(c.soundMutex);
            c.soundReady = at > span.begin ? at - span.begin : 0;
        }
        c.soundChanged.notify_all();
    }
    closeSong(*player);
    c.soundTime = millisecondsSince(start);
}

// Hands the encoder the sound up to frame `upTo` of the span.
bool sendSound(Capture& c, uint64_t& sent, uint64_t upTo) {
    while (sent < upTo) {
        uint64_t ready;
        {
            std::unique_lock<std::mutex> lock(c.soundMutex);
            c.soundChanged.wait(lock, [&] { return c.stopped || c.soundReady > sent; });
            if (c.stopped) return false;
            ready = std::min(c.soundReady, upTo);
        }
        const auto start = Clock::now();
        std::string error;
        if (!writeSound(c.file, c.sound.data() + 2 * sent, ready - sent, error)) {
            stopCapture(c, error);
            return false;
        }
        c.encodeTime += millisecondsSince(start);
        sent = ready;
    }
    return true;
}

bool openOutput(Capture& c, const std::string& path, const VideoSettings& settings) {
    std::string error;
    const bool ok = openVideoFile(c.file, path, settings, error);
    if (!ok) {
        std::lock_guard<std::mutex> lock(c.errorMutex);
        c.error = error;
    }
    {
        std::lock_guard<std::mutex> lock(c.openMutex);
        c.openState = ok ? 1 : -1;
    }
    c.opened.notify_all();
    return ok;
}

// Opens the file here, so that the encoder's threads inherit this one's
// priority, then writes everything.
void encodeAll(Capture& c, std::string path, VideoSettings settings) {
    yieldToDrawing();
    if (!openOutput(c, path, settings)) return;
    const int64_t count = c.lastFrame - c.firstFrame + 1;
    const uint64_t total = c.span.end - c.span.begin;
    uint64_t sent = 0;
    bool complete = true;
    for (int64_t index = 0; index < count; ++index) {
        AVFrame* picture = nullptr;
        if (!pop(c.pictures, picture)) {
            complete = false;
            break;
        }
        // The sound that plays until this frame's end goes in first.
        const int64_t frame = c.firstFrame + index;
        const uint64_t soundEnd = samplesOf(c.firstFrame, frame, c.span.end).end - c.span.begin;
        if (!sendSound(c, sent, std::min(soundEnd, total))) {
            complete = false;
            break;
        }
        const auto start = Clock::now();
        std::string error;
        if (!writePicture(c.file, picture, index, error)) {
            stopCapture(c, error);
            complete = false;
            break;
        }
        c.encodeTime += millisecondsSince(start);
        push(c.freePictures, picture);
        c.written = index + 1;
    }
    if (complete && sendSound(c, sent, total)) {
        const auto start = Clock::now();
        std::string error;
        if (!finishVideoFile(c.file, error)) stopCapture(c, error);
        c.encodeTime += millisecondsSince(start);
    }
    c.encoderDone = true;
}

void convertAll(Capture& c, VideoSettings settings, bool rgbOrder) {
    yieldToDrawing();
    PictureConverter converter;
    std::string error;
    if (!initConverter(converter, settings, rgbOrder, error)) {
        stopCapture(c, error);
        return;
    }
    FinishedFrame frame{};
    while (pop(c.pixels, frame)) {
        AVFrame* picture = nullptr;
        if (!pop(c.freePictures, picture)) break;
        // The encoder may still hold a reference to the picture's buffers.
        if (av_frame_make_writable(picture) < 0) {
            stopCapture(c, "out of memory");
            break;
        }
        const auto start = Clock::now();
        convertPicture(converter, frame.pixels, picture);
        c.convertTime += millisecondsSince(start);
        push(c.freeSlots, frame.slot);
        push(c.pictures, picture);
    }
    close(c.pictures);
    freeConverter(converter);
}

struct Progress {
    bool shown;
    Clock::time_point start;
    Clock::time_point last;
};

void showProgress(Progress& p, const Capture& c, bool force) {
    if (!p.shown) return;
    const auto now = Clock::now();
    if (!force && now - p.last < std::chrono::milliseconds(500)) return;
    p.last = now;
    const int64_t count = c.lastFrame - c.firstFrame + 1;
    const int64_t done = c.written;
    const double seconds = std::chrono::duration<double>(now - p.start).count();
    const double rate = seconds > 0 ? done / seconds : 0;
    const std::string left = rate > 0 ? clockText((count - done) / rate, false) : "-:--";
    std::fprintf(stderr, "\rzorvi-capture: %lld of %lld frames, %.1f frames/s, %s left   ",
                 static_cast<long long>(done), static_cast<long long>(count), rate, left.c_str());
    std::fflush(stderr);
}

void clearProgress(const Progress& p) {
    if (p.shown) std::fprintf(stderr, "\r%72s\r", "");
}

// Draws frames 1..lastFrame and hands firstFrame..lastFrame on for conversion.
void drawAll(Capture& c, Scene& scene, FrameReadback& readback, Progress& progress) {
    auto deliver = [&](const FinishedFrame& finished) {
        if (!finished.pixels) {
            stopCapture(c, "the GL driver cannot map a read-back buffer");
            return;
        }
        push(c.pixels, finished);
    };
    for (int64_t frame = 1; frame <= c.lastFrame; ++frame) {
        // Escape or a close request on the window, where one can be seen,
        // counts as an interrupt; the query also keeps its events drained.
        if (queryKey(Key::escape) || stopRequestedFromOutside(kXvfbMarker)) gInterrupted = 1;
        if (gInterrupted || c.stopped) break;
        auto start = Clock::now();
        cameraUpdate(scene.camera);
        drawFrame(scene);
        glFinish();
        c.drawTime += millisecondsSince(start);
        if (frame < c.firstFrame) continue;
        start = Clock::now();
        int slot = 0;
        const bool free = pop(c.freeSlots, slot);
        c.waitTime += millisecondsSince(start);
        if (!free) break;
        start = Clock::now();
        FinishedFrame finished{};
        const bool ready = readFrame(readback, frame, slot, finished);
        c.readTime += millisecondsSince(start);
        if (ready) deliver(finished);
        showProgress(progress, c, false);
    }
    FinishedFrame finished{};
    if (!gInterrupted && !c.stopped && finishReadback(readback, finished)) deliver(finished);
    close(c.pixels);
}

bool stderrIsTerminal() { return isatty(fileno(stderr)) != 0; }

int run(int argc, char** argv) {
    CaptureOptions options;
    std::string error;
    switch (parseCaptureOptions(argc, argv, options, error)) {
    case OptionsResult::help: std::fputs(kUsage, stdout); return kExitOk;
    case OptionsResult::version: std::printf("zorvi-capture %s\n", ZORVI_VERSION); return kExitOk;
    case OptionsResult::usage: return fail(kExitUsage, error + " (see --help)");
    case OptionsResult::run: break;
    }

    const SongValidation song = validateSongImage(kSongImage, kSongImageSize, kRenderRate);
    if (!song.ok) return fail(kExitFailed, "the embedded song image is not valid: " + song.message);
    const int64_t demoFrames = lastFrameOf(song.songFrames);
    const int64_t lastFrame = options.lastFrame ? options.lastFrame : demoFrames;
    if (lastFrame > demoFrames) {
        return fail(kExitUsage, "--frames goes past the demo's end: it has frames 1 to " +
                                    std::to_string(demoFrames) + " (see --help)");
    }

    // The output as the other tools open theirs (file_io.h), except that a
    // video file cannot go to a stream. A name that cannot be written fails
    // before a display is sought.
    std::error_code ec;
    const auto status = std::filesystem::status(options.output, ec);
    if (options.output == "-" || std::filesystem::is_fifo(status) ||
        std::filesystem::is_character_file(status)) {
        return fail(kExitFailed, "cannot write '" + options.output +
                                     "': a video file is completed at its start once its end is known, "
                                     "so it goes to a regular file, not a stream");
    }
    OutputFile output;
    if (!openOutput(output, options.output, error)) return fail(kExitFailed, error);

    if (!haveDisplay()) {
        abandonOutput(output);
        const int code = runUnderXvfbAndWait(kXvfbMarker, argc, argv);
        if (code >= 0) return code;
        return fail(kExitFailed, "no display, and xvfb-run could not provide one (install xvfb and xauth)");
    }

    const std::string partial = output.temporary;
    if (partial.size() >= sizeof gPartialPath) {
        abandonOutput(output);
        return fail(kExitFailed, "cannot write '" + options.output + "': the name is too long");
    }
    catchSignals();
    std::atexit(removePartialFile);
    std::memcpy(gPartialPath, partial.c_str(), partial.size() + 1);

    const DisplayConfig& display = options.display;
    const VideoSettings settings{options.container, options.lossless, display.width, display.height,
                                 options.crf};
    auto c = std::make_unique<Capture>();
    c->firstFrame = options.firstFrame;
    c->lastFrame = lastFrame;
    c->span = samplesOf(options.firstFrame, lastFrame, song.songFrames);
    c->sound.resize(2 * size_t(c->span.end - c->span.begin));

    // The output first, so that a failure comes before anything is drawn.
    std::thread encodeThread(encodeAll, std::ref(*c), partial, settings);
    {
        std::unique_lock<std::mutex> lock(c->openMutex);
        c->opened.wait(lock, [&] { return c->openState != 0; });
    }
    if (c->openState < 0) {
        encodeThread.join();
        abandonVideoFile(c->file);
        abandonOutput(output);
        removePartialFile();
        return fail(kExitFailed, "cannot write '" + options.output + "': " + c->error);
    }
    for (int i = 0; i < kPictures; ++i) {
        AVFrame* picture = newPicture(c->file);
        if (!picture) {
            stopCapture(*c, "out of memory");
            break;
        }
        c->pictureStore.push_back(picture);
        push(c->freePictures, picture);
    }

    if (!openWindow({display.width, display.height})) {
        stopCapture(*c, "");
        encodeThread.join();
        abandonVideoFile(c->file);
        abandonOutput(output);
        removePartialFile();
        for (AVFrame*& picture : c->pictureStore) freePicture(picture);
        return fail(kExitFailed, platformError());
    }
    auto scene = std::make_unique<Scene>();
    buildScene(*scene, display);
    FrameReadback readback;
    initReadback(readback, display.width, display.height);
    for (int i = 0; i < kReadSlots; ++i) push(c->freeSlots, i);

    Progress progress{stderrIsTerminal(), Clock::now(), Clock::now()};
    const auto start = Clock::now();
    std::thread soundThread(renderSound, std::ref(*c));
    std::thread convertThread(convertAll, std::ref(*c), settings, readback.rgbOrder);

    drawAll(*c, *scene, readback, progress);
    while (!c->encoderDone && !c->stopped && !gInterrupted) {
        if (stopRequestedFromOutside(kXvfbMarker)) gInterrupted = 1;
        showProgress(progress, *c, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (gInterrupted) stopCapture(*c, "");
    encodeThread.join();
    convertThread.join();
    soundThread.join();
    const double elapsed = millisecondsSince(start);
    if (!c->stopped) showProgress(progress, *c, true);
    clearProgress(progress);

    const bool buffered = readback.buffered;
    freeReadback(readback);
    releaseScene(*scene);
    closeWindow();
    for (AVFrame*& picture : c->pictureStore) freePicture(picture);

    if (gInterrupted || c->stopped) {
        abandonVideoFile(c->file);
        abandonOutput(output);
        removePartialFile();
        if (gInterrupted) return fail(kExitInterrupted, "interrupted: " + options.output + " not written");
        return fail(kExitFailed, "cannot write '" + options.output + "': " + c->error);
    }
    // The encoder wrote the temporary file by its name; the output's own
    // handle on it flushes it to the disk and renames it over the name.
    if (!commitOutput(output, error)) {
        removePartialFile();
        if (gInterrupted) return fail(kExitInterrupted, "interrupted: " + options.output + " not written");
        return fail(kExitFailed, error);
    }
    gPartialPath[0] = '\0';

    const int64_t count = lastFrame - options.firstFrame + 1;
    std::printf("zorvi-capture: wrote %s: %lld frames at %d x %d, %s with its music, in %s (%.1f frames/s)\n",
                options.output.c_str(), static_cast<long long>(count), display.width, display.height,
                clockText(count * kFrameMilliseconds / 1000.0, true).c_str(),
                clockText(elapsed / 1000.0, true).c_str(), count / (elapsed / 1000.0));
    const double drawn = double(lastFrame);
    std::printf(
        "zorvi-capture: per frame %.2f ms drawing, %.2f ms read-back, %.2f ms waiting on the GL thread; "
        "%.2f ms conversion, %.2f ms encoding on their own threads; %.1f s song rendering; %s\n",
        c->drawTime / drawn, c->readTime / double(count), c->waitTime / double(count),
        c->convertTime / double(count), c->encodeTime / double(count), c->soundTime / 1000.0,
        buffered ? "pixel buffers" : "direct read-back");
    return kExitOk;
}

}  // namespace
}  // namespace zorvi

int main(int argc, char** argv) { return zorvi::run(argc, argv); }
