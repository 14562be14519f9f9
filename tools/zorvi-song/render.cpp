// zorvi-song render: plays a song image the way the program does, at 44100
// Hz, and writes what the sound output would have played as a WAV file.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include "audio/output/sample_convert.h"
#include "audio/song/song_player.h"
#include "audio/song/song_validate.h"
#include "commands.h"
#include "file_io.h"
#include "option_values.h"
#include "song_decode.h"
#include "song_render.h"
#include "wav_writer.h"
#if ZORVI_RENDER_ANALYSIS
#include "render_analysis.h"
#endif

namespace zorvi {

namespace {

constexpr uint32_t kChunkFrames = kRenderChunkFrames;
// -96 dBFS: 10^(-96/20).
constexpr float kQuietLevel = 1.5848931924611134e-05f;
constexpr uint32_t kQuietFrames = kRenderRate / 2;
constexpr uint32_t kMaxTailFrames = 30 * kRenderRate;
constexpr double kMaxTailSeconds = 3600.0;

const char kRenderHelp[] =
    "usage: zorvi-song render IMAGE -o OUT.wav [--format s16|f32] [--seed N] [--tail SECONDS]\n"
    "\n"
    "Plays the song image IMAGE as the program does at 44100 Hz and writes the\n"
    "stereo sound to OUT.wav: every frame up to the last event, then the tail.\n"
    "\n"
    "  -o, --output OUT   the WAV file to write (replaced only when the render succeeds)\n"
    "  --format s16       16-bit samples, converted exactly as the sound output\n"
    "                     converts them (the default)\n"
    "  --format f32       the synthesizer's float samples\n"
    "  --seed N           first LFO seed (default 0); equal seeds give identical files\n"
    "  --tail SECONDS     exact length of the tail after the last event; by default\n"
    "                     the tail ends after 0.5 s below -96 dBFS, at most 30 s\n"
    "  --solo CH,...      hear only these channels (1 to 16; the speech channel is 16)\n"
    "  --mute CH,...      leave these channels out of the mix; a muted channel still\n"
    "                     plays and still feeds the aux buses of later channels\n"
    "  --stems DIR        also write DIR/stem-CC.wav for every channel with notes: that\n"
    "                     channel alone through the master chain, as long as the mix\n"
    "  --spectrogram PNG  also write a spectrogram picture of the render\n"
    "  -h, --help         this text\n"
    "\n"
    "At the end it prints the integrated loudness, the loudness range and the\n"
    "loudest 3 s and 400 ms (EBU R128), the true peak, the number of samples that\n"
    "reached the +-32600 clip, and the processor time the synthesizer took for the\n"
    "mix against the length of the sound (the stems are not counted).\n"
    "\n"
    "Exit codes: 0 written, 1 unreadable or invalid image or unwritable output, 2 usage.\n";

struct RenderOptions {
    std::string image;
    std::string output;
    WavFormat format = WavFormat::pcm16;
    uint32_t seed = 0;
    bool fixedTail = false;
    uint64_t tailFrames = 0;
    uint32_t muted = 0;  // bit c: channel c (0-based) left out of the mix
    uint32_t soloed = 0;
    std::string stemsDir;
    std::string spectrogram;
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "zorvi-song render: %s (see zorvi-song render --help)\n", message.c_str());
    return kExitUsage;
}

int inputError(const std::string& message) {
    std::fprintf(stderr, "zorvi-song render: %s\n", message.c_str());
    return kExitBadInput;
}

bool parseTail(const char* text, uint64_t& frames) {
    if (!*text) return false;
    errno = 0;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (errno != 0 || *end != '\0' || !(seconds >= 0.0) || seconds > kMaxTailSeconds) return false;
    frames = uint64_t(std::llround(seconds * kRenderRate));
    return true;
}

// Returns -1 when the options are complete, else the exit code to return.
int parseOptions(int argc, char** argv, RenderOptions& options) {
    bool haveImage = false;
    bool haveOutput = false;
    ArgumentReader args{argc, argv};
    while (nextArgument(args)) {
        const std::string& arg = args.arg;
        auto takeValue = [&args](std::string& out) { return zorvi::takeValue(args, out); };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kRenderHelp, stdout);
            return kExitOk;
        } else if (arg == "-o" || arg == "--output") {
            if (!takeValue(options.output) || options.output.empty())
                return usageError(arg + " needs a file name");
            haveOutput = true;
        } else if (arg == "--format") {
            std::string format;
            if (!takeValue(format)) return usageError("--format needs s16 or f32");
            if (format == "s16") {
                options.format = WavFormat::pcm16;
            } else if (format == "f32") {
                options.format = WavFormat::float32;
            } else {
                return usageError("unknown format '" + format + "' (s16 or f32)");
            }
        } else if (arg == "--seed") {
            std::string seed;
            if (!takeValue(seed) || !parseSeed(seed.c_str(), options.seed)) {
                return usageError("--seed needs a whole number from 0 to 4294967295");
            }
        } else if (arg == "--tail") {
            std::string tail;
            if (!takeValue(tail) || !parseTail(tail.c_str(), options.tailFrames)) {
                return usageError("--tail needs a number of seconds from 0 to 3600");
            }
            options.fixedTail = true;
        } else if (arg == "--solo" || arg == "--mute") {
            std::string list;
            uint32_t mask = 0;
            if (!takeValue(list) || !parseChannels(list, mask)) {
                return usageError(arg + " needs channel numbers from 1 to 16, such as 1,2,16");
            }
            (arg == "--solo" ? options.soloed : options.muted) |= mask;
        } else if (arg == "--stems") {
            if (!takeValue(options.stemsDir) || options.stemsDir.empty())
                return usageError("--stems needs a folder");
        } else if (arg == "--spectrogram") {
            if (!takeValue(options.spectrogram) || options.spectrogram.empty()) {
                return usageError("--spectrogram needs a file name");
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option '" + arg + "'");
        } else if (haveImage) {
            return usageError("more than one song image given");
        } else {
            options.image = arg;
            haveImage = true;
        }
    }
    if (!haveImage) return usageError("no song image given");
    if (!haveOutput) return usageError("no output file given (-o OUT.wav)");
    if (options.soloed != 0) options.muted |= ~options.soloed & 0xFFFFu;
#if !ZORVI_RENDER_ANALYSIS
    if (!options.spectrogram.empty()) return usageError("this build of zorvi-song draws no spectrograms");
#endif
    return -1;
}

bool stderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

std::string temporaryName(const std::string& output) {
#ifdef _WIN32
    const long pid = long(_getpid());
#else
    const long pid = long(getpid());
#endif
    return output + ".partial-" + std::to_string(pid);
}

bool replaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
    std::remove(to.c_str());  // rename does not replace on Windows
#endif
    return std::rename(from.c_str(), to.c_str()) == 0;
}

struct Progress {
    bool enabled;
    uint64_t lastShown;
};

void showProgress(Progress& p, uint64_t frames, const char* part) {
    if (!p.enabled || frames - p.lastShown < kRenderRate) return;
    p.lastShown = frames;
    std::fprintf(stderr, "\rrendering %s: %.0f s   ", part, double(frames) / kRenderRate);
    std::fflush(stderr);
}

bool belowQuietLevel(float x) { return std::fabs(x) < kQuietLevel; }

// What else is done with a render's frames besides writing them (the mix's
// measurements); runs on the pipeline's thread.
using FrameUse = std::function<void(const float*, uint32_t)>;

// Processor time spent in the synthesizer.
struct RenderClock {
    double spent = 0.0;
};

void timedRender(SongPlayer& player, float* frames, uint32_t count, RenderClock* clock) {
    const double start = threadSeconds();
    renderSong(player, frames, count);
    if (clock != nullptr) clock->spent += threadSeconds() - start;
}

// Renders the song and its tail into the pipeline, which writes (and
// measures) beside the synthesizer. Returns false on a failure.
bool renderInto(SongPlayer& player, const SongValidation& song, const RenderOptions& options,
                ChunkPipeline& pipeline, WavWriter& wav, RenderClock* clock, std::string& error) {
    std::vector<float> frames(2 * size_t(kChunkFrames));
    Progress progress{stderrIsTerminal(), 0};
    uint64_t done = 0;

    // The song: exactly the frames up to the step that finishes it.
    for (uint64_t left = song.songFrames; left > 0;) {
        const uint32_t n = left < kChunkFrames ? uint32_t(left) : kChunkFrames;
        timedRender(player, frames.data(), n, clock);
        pushChunk(pipeline, frames.data(), n);
        if (pipelineFailed(pipeline)) break;
        left -= n;
        done += n;
        showProgress(progress, done, "song");
    }
    if (!pipelineFailed(pipeline) && song.songFrames > 0) {
        const PlayerState state = playerState(player);
        const bool atEnd = state == PlayerState::finished ||
                           (state == PlayerState::playing && player.sequencer.framesToNextStep == 0);
        if (!atEnd) {
            error = "internal error: the song did not end where its events end";
            return false;
        }
    }

    // The tail.
    uint64_t tail = 0;
    uint32_t quiet = 0;
    bool ended = false;
    while (!pipelineFailed(pipeline) && !ended) {
        uint32_t n = kChunkFrames;
        if (options.fixedTail) {
            if (tail >= options.tailFrames) break;
            if (options.tailFrames - tail < n) n = uint32_t(options.tailFrames - tail);
        }
        timedRender(player, frames.data(), n, clock);
        uint32_t keep = n;
        if (!options.fixedTail) {
            for (uint32_t i = 0; i < n; ++i) {
                const bool silent = belowQuietLevel(frames[2 * i]) && belowQuietLevel(frames[2 * i + 1]);
                quiet = silent ? quiet + 1 : 0;
                if (quiet == kQuietFrames || tail + i + 1 == kMaxTailFrames) {
                    keep = i + 1;
                    ended = true;
                    break;
                }
            }
        }
        pushChunk(pipeline, frames.data(), keep);
        if (pipelineFailed(pipeline)) break;
        tail += keep;
        showProgress(progress, done + tail, "tail");
    }
    finishPipeline(pipeline);
    if (progress.enabled) std::fprintf(stderr, "\r%40s\r", "");
    if (!wav.error.empty()) {
        error = "cannot write '" + options.output + "': " + wav.error;
        return false;
    }
    return true;
}

// Plays the image into a WAV file, with the given channels muted. With
// exactFrames the file holds exactly that many frames (stems are as long as
// the mix); otherwise the song and its tail as the options say.
int renderFile(const std::vector<uint8_t>& image, const SongValidation& song, RenderOptions options,
               uint32_t muted, const std::string& output, const uint64_t* exactFrames, const FrameUse& use,
               RenderClock* clock) {
    auto player = std::make_unique<SongPlayer>();
    if (!startSongRender(*player, image.data(), image.size(), options.seed, muted)) {
        return inputError("'" + options.image + "' is not a valid song image");
    }

    options.output = output;
    if (exactFrames != nullptr && *exactFrames >= song.songFrames) {
        options.fixedTail = true;
        options.tailFrames = *exactFrames - song.songFrames;
    }
    const std::string temporary = temporaryName(output);
    WavWriter wav;
    if (!openWav(wav, temporary, options.format, kRenderRate)) {
        abandonWav(wav);
        std::remove(temporary.c_str());
        return inputError("cannot write '" + output + "': " + wav.error);
    }
    std::string error;
    ChunkPipeline pipeline;
    startPipeline(pipeline, [&](const float* frames, uint32_t count) {
        if (use) use(frames, count);
        return writeWavFrames(wav, frames, count);
    });
    const bool rendered = renderInto(*player, song, options, pipeline, wav, clock, error);
    finishPipeline(pipeline);
    closeSong(*player);
    if (!rendered) {
        abandonWav(wav);
        std::remove(temporary.c_str());
        return inputError(error);
    }
    if (!finishWav(wav) || !replaceFile(temporary, output)) {
        const std::string why = wav.error.empty() ? std::strerror(errno) : wav.error;
        std::remove(temporary.c_str());
        return inputError("cannot write '" + output + "': " + why);
    }
    return kExitOk;
}

#if ZORVI_RENDER_ANALYSIS
// The spectrogram's title is the image's file name; its time axis shows bars
// when the song keeps one tempo and metre.
SpectrogramLabels spectrogramLabels(const std::vector<uint8_t>& image, const std::string& path) {
    SpectrogramLabels labels;
    labels.title = std::filesystem::path(path).filename().string();
    DecodedSong decoded;
    std::string error;
    if (!decodeSongImage(image.data(), image.size(), decoded, error) || decoded.song.tempo.empty())
        return labels;
    const TempoRecord& first = decoded.song.tempo.front();
    for (const TempoRecord& t : decoded.song.tempo) {
        if (t.tempo != first.tempo || t.numerator != first.numerator || t.denominator != first.denominator)
            return labels;
    }
    if (first.denominator != 0)
        labels.barSeconds = double(first.tempo) / 1e6 * first.numerator * 4.0 / first.denominator;
    return labels;
}
#endif

// Soloing a channel that plays nothing is most likely a wrong number.
void warnEmptySolo(const std::vector<uint8_t>& image, uint32_t soloed) {
    if (soloed == 0) return;
    SongLayout layout{};
    openSongLayout(layout, image.data(), image.size());
    bool anySounds = false;
    for (int c = 0; c < 16; ++c) {
        if ((soloed & (1u << c)) == 0) continue;
        if (layout.channels[c].streams[kNoteStream].count != 0) {
            anySounds = true;
        } else {
            std::fprintf(stderr, "zorvi-song render: warning: --solo %d: channel %d has no notes\n", c + 1,
                         c + 1);
        }
    }
    if (!anySounds)
        std::fprintf(stderr,
                     "zorvi-song render: warning: no soloed channel has notes: the render is silent\n");
}

}  // namespace

int runRender(int argc, char** argv) {
    RenderOptions options;
    const int parsed = parseOptions(argc, argv, options);
    if (parsed >= 0) return parsed;

    std::vector<uint8_t> image;
    std::string error;
    if (!readWholeFile(options.image, image, error)) return inputError(error);
    const SongValidation song = validateSongImage(image.data(), image.size(), kRenderRate);
    if (!song.ok) return inputError("'" + options.image + "' is not a valid song image: " + song.message);

    warnEmptySolo(image, options.soloed);

    // The mix's measurements are taken as its frames are written; only a
    // spectrogram needs the whole sound kept.
    uint64_t mixFrames = 0;
    std::vector<int16_t> samples;
    std::vector<int16_t> chunk(2 * size_t(kChunkFrames));
#if ZORVI_RENDER_ANALYSIS
    LoudnessMeter meter;
    if (!startLoudness(meter, kRenderRate, error)) return inputError(error);
#else
    uint64_t clipped = 0;
#endif
    const bool keepSamples = !options.spectrogram.empty();
    const FrameUse measure = [&](const float* frames, uint32_t count) {
        mixFrames += count;
        toOutputSamples(frames, count, chunk.data());
#if ZORVI_RENDER_ANALYSIS
        addLoudnessFrames(meter, chunk.data(), count);
#else
        for (uint32_t i = 0; i < 2 * count; ++i) {
            clipped += (chunk[i] >= kSampleClip || chunk[i] <= -kSampleClip) ? 1 : 0;
        }
#endif
        if (keepSamples) samples.insert(samples.end(), chunk.begin(), chunk.begin() + 2 * ptrdiff_t(count));
    };
    RenderClock clock;
    if (int rc = renderFile(image, song, options, options.muted, options.output, nullptr, measure, &clock);
        rc != kExitOk) {
        return rc;
    }

    if (!options.stemsDir.empty()) {
        SongLayout layout{};
        openSongLayout(layout, image.data(), image.size());
        std::error_code ec;
        std::filesystem::create_directories(options.stemsDir, ec);
        if (ec) return inputError("cannot create '" + options.stemsDir + "': " + ec.message());
        std::vector<int> channels;
        for (int c = 0; c < 16; ++c) {
            if (layout.channels[c].streams[kNoteStream].count != 0) channels.push_back(c);
        }
        // The stems are independent renders: side by side on the cores.
        std::vector<int> results(channels.size(), kExitOk);
        runInParallel(int32_t(channels.size()), [&](int32_t k) {
            const int c = channels[size_t(k)];
            char name[32];
            std::snprintf(name, sizeof name, "/stem-%02d.wav", c + 1);
            const uint32_t alone = ~(1u << c) & 0xFFFFu;
            results[size_t(k)] = renderFile(image, song, options, alone, options.stemsDir + name, &mixFrames,
                                            nullptr, nullptr);
        });
        for (int rc : results) {
            if (rc != kExitOk) return rc;
        }
    }

#if ZORVI_RENDER_ANALYSIS
    LoudnessReport loudness;
    finishLoudness(meter, loudness);
    std::printf("%s\n", loudnessLine(loudness).c_str());
    std::printf("%s\n", dynamicsLine(loudness).c_str());
    if (!options.spectrogram.empty()) {
        std::string warning;
        if (!writeSpectrogram(samples, kRenderRate, spectrogramLabels(image, options.image),
                              options.spectrogram, warning, error)) {
            return inputError(error);
        }
        if (!warning.empty()) std::fprintf(stderr, "zorvi-song render: warning: %s\n", warning.c_str());
    }
#else
    std::printf("%llu samples at the clip\n", static_cast<unsigned long long>(clipped));
#endif
    const double seconds = double(mixFrames) / kRenderRate;
    const double spent = clock.spent;
    if (spent > 0.0) {
        std::printf("rendered %.1f s of sound in %.2f s of processor time, %.1fx real time\n", seconds, spent,
                    seconds / spent);
    }
    return kExitOk;
}

}  // namespace zorvi
