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
#else
#include <unistd.h>
#endif

#include "audio/output/sample_convert.h"
#include "audio/song/song_player.h"
#include "audio/song/song_validate.h"
#include "commands.h"
#include "file_io.h"
#include "option_values.h"
#include "song_commands.h"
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
// Half a second: 22050 frames at 44100 Hz.
constexpr uint32_t kQuietFrames = kRenderRate / 2;
constexpr uint32_t kMaxTailFrames = 30 * kRenderRate;
constexpr double kMaxTailSeconds = 3600.0;

}  // namespace

const char kRenderHelp[] =
    "usage: zorvi-song render IMAGE -o OUT.wav [--format s16|f32] [--seed N] [--tail SECONDS]\n"
    "                         [--solo CH,...] [--mute CH,...] [--stems DIR] [--spectrogram PNG]\n"
    "\n"
    "Plays the song image IMAGE as the program does at 44100 Hz and writes the\n"
    "stereo sound to OUT.wav: every frame up to the last event, then the tail.\n"
    "\n"
    "  -o, --output OUT   the WAV file to write, replaced only when the render succeeds;\n"
    "                     \"-\", a FIFO or a device is written as a stream (sizes exact\n"
    "                     with --tail, else 0xFFFFFFFF: up to the end of the stream)\n"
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
    "mix against the length of the sound (the stems are not counted; on stderr when\n"
    "the sound goes to standard output), and a warning when units of the synthesizer\n"
    "diverged and were started again from rest. Every output is opened before the\n"
    "render starts.\n"
    "\n"
    "Exit codes: 0 written, 1 unreadable or invalid image or unwritable output, 2 usage,\n"
    "130 / 143 interrupted (nothing is left behind).\n";

namespace {

// The parsed command line. soloed and muted are collected separately and merged at the end of
// parseOptions; from then on muted alone decides the mix, and soloed serves only the warning about
// empty channels.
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
    return reportFailure(kExitUsage, message + " (see 'zorvi-song help render')");
}

bool parseTail(const char* text, uint64_t& frames) {
    // For an empty string strtod consumes nothing and end points at the terminator, so without
    // this test it would pass as 0 seconds.
    if (!*text) return false;
    errno = 0;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // The whole text must be a number, so "5s" fails on the leftover character. The negated
    // comparison also refuses NaN, for which every ordered comparison is false.
    if (errno != 0 || *end != '\0' || !(seconds >= 0.0) || seconds > kMaxTailSeconds) return false;
    // Rounded to the nearest frame: 0.5 s becomes 22050 frames at 44100 Hz. The upper limit
    // checked above keeps the product far inside the integer's range.
    frames = uint64_t(std::llround(seconds * kRenderRate));
    return true;
}

// Returns -1 when the options are complete, else the exit code to return.
int parseOptions(int argc, char** argv, RenderOptions& options) {
    if (argc < 2) {
        std::fputs(kRenderHelp, stderr);
        return kExitUsage;
    }
    bool haveImage = false;
    bool haveOutput = false;
    ArgumentReader args{argc, argv};
    while (nextArgument(args)) {
        const std::string& arg = args.arg;
        auto takeValue = [&args](std::string& out) { return zorvi::takeValue(args, out); };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kRenderHelp, stdout);
            // Help ends parsing at once, so whatever follows it is not checked. The result 0 still
            // makes runRender return, because only -1 means carry on.
            return kExitOk;
        } else if (arg == "-o" || arg == "--output") {
            if (!takeValue(options.output) || options.output.empty())
                return usageError(arg + " needs a file name (or - for standard output)");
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
            // Parsed into a fresh mask and then OR-ed in, so repeated options add up: --mute 1
            // --mute 3 leaves bits 0 and 2 set, the value 5.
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
            // A lone "-" has length 1 and does not come here; it is taken as the image name.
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
    // Soloing means muting the rest: --solo 1,2 gives soloed 0x0003 and adds 0xFFFC to muted.
    // Doing it after the loop makes the order of the options irrelevant, and a channel that is
    // both soloed and muted stays muted.
    if (options.soloed != 0) options.muted |= ~options.soloed & 0xFFFFu;
#if !ZORVI_RENDER_ANALYSIS
    // Refused while parsing, so no output has been opened yet.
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

struct Progress {
    bool enabled;
    // The frame count at the last line printed, on the same running scale that showProgress
    // receives.
    uint64_t lastShown;
};

void showProgress(Progress& p, uint64_t frames, const char* part) {
    // One update per second of sound, not of waiting time. The subtraction is unsigned, so frames
    // must never be smaller than at the last update; renderFrames passes done + tail in the tail
    // to keep the count rising.
    if (!p.enabled || frames - p.lastShown < kRenderRate) return;
    p.lastShown = frames;
    // The carriage return rewrites the same line, and the trailing spaces cover leftovers of a
    // longer one.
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

// Only renderSong lies between the two readings, so handing chunks to the pipeline is not counted.
// Stems pass no clock, which keeps them out of the reported speed.
void timedRender(SongPlayer& player, float* frames, uint32_t count, RenderClock* clock) {
    const double start = threadSeconds();
    renderSong(player, frames, count);
    if (clock != nullptr) clock->spent += threadSeconds() - start;
}

// One WAV output of the render: the mix or a channel's stem.
struct WavOutput {
    OutputFile file;
    uint32_t muted = 0;       // channels left out
    uint32_t recoveries = 0;  // units that diverged and were recovered (synth.h)
};

// Renders the song and its tail into the pipeline, which writes (and
// measures) beside the synthesizer: the song up to the step that finishes
// it, then the tail (exactly tailFrames with a fixed tail, else until it has
// been quiet for half a second, at most 30 s). Returns false on a failure.
bool renderFrames(SongPlayer& player, const SongValidation& song, bool fixedTail, uint64_t tailFrames,
                  ChunkPipeline& pipeline, RenderClock* clock, bool showing, std::string& error) {
    // Two floats per frame, left and right interleaved; reused for every chunk.
    std::vector<float> frames(2 * size_t(kChunkFrames));
    Progress progress{showing, 0};
    uint64_t done = 0;

    // The song: exactly the frames up to the step that finishes it.
    for (uint64_t left = song.songFrames; left > 0;) {
        // The last chunk is cut to what is left, so rendering halts on the song's final frame and
        // the state check below looks at exactly that point.
        const uint32_t n = left < kChunkFrames ? uint32_t(left) : kChunkFrames;
        timedRender(player, frames.data(), n, clock);
        pushChunk(pipeline, frames.data(), n);
        // A write failure only leaves the loop. renderFile learns of it from finishPipeline and
        // takes the message from the writer.
        if (pipelineFailed(pipeline)) break;
        left -= n;
        done += n;
        showProgress(progress, done, "song");
    }
    if (!pipelineFailed(pipeline) && song.songFrames > 0) {
        const PlayerState state = playerState(player);
        // Still playing is accepted when the next step is due in 0 frames: the end has been
        // reached and just that step is outstanding. In any other state the validated length and
        // the player disagree.
        const bool atEnd = state == PlayerState::finished ||
                           (state == PlayerState::playing && player.sequencer.framesToNextStep == 0);
        if (!atEnd) {
            // Blanks the progress line with 40 spaces, so that the error message starts on a clean
            // line.
            if (progress.enabled) std::fprintf(stderr, "\r%40s\r", "");
            error = "internal error: the song did not end where its events end";
            return false;
        }
    }

    // The tail.
    uint64_t tail = 0;
    // Length of the current run of quiet frames. It lives outside the loop because a run may span
    // several chunks.
    uint32_t quiet = 0;
    bool ended = false;
    while (!pipelineFailed(pipeline) && !ended) {
        uint32_t n = kChunkFrames;
        if (fixedTail) {
            // Also covers a tail of 0 frames, where nothing more is rendered, and keeps the
            // subtraction below from wrapping.
            if (tail >= tailFrames) break;
            if (tailFrames - tail < n) n = uint32_t(tailFrames - tail);
        }
        timedRender(player, frames.data(), n, clock);
        uint32_t keep = n;
        if (!fixedTail) {
            for (uint32_t i = 0; i < n; ++i) {
                // Both sides must be quiet; one loud sample on either side starts the count again.
                const bool silent = belowQuietLevel(frames[2 * i]) && belowQuietLevel(frames[2 * i + 1]);
                quiet = silent ? quiet + 1 : 0;
                // If tail frame 999, counted from 0, is the last loud one, the run reaches 22050
                // at frame 23049 and the tail becomes 23050 frames long. A tail that is quiet from
                // the start therefore still lasts half a second, and one that never gets quiet is
                // cut at the maximum.
                if (quiet == kQuietFrames || tail + i + 1 == kMaxTailFrames) {
                    keep = i + 1;
                    ended = true;
                    break;
                }
            }
        }
        // Frames after the cut have been synthesized but are dropped; nothing is rendered after
        // them, so the player's extra progress does no harm.
        pushChunk(pipeline, frames.data(), keep);
        if (pipelineFailed(pipeline)) break;
        tail += keep;
        showProgress(progress, done + tail, "tail");
    }
    if (progress.enabled) std::fprintf(stderr, "\r%40s\r", "");
    // True after a pipeline failure as well; false is kept for the case where error has been
    // filled in here.
    return true;
}

// Plays the image with out.muted muted into out (opened by openOutputs),
// writing on the pipeline's thread through the output's file: a temporary
// file for a regular one, the stream itself for '-', a FIFO or a device.
// With exactFrames the file holds exactly that many frames (stems are as long
// as the mix); otherwise the song and its tail as the options say.
bool renderFile(const std::vector<uint8_t>& image, const SongValidation& song, const RenderOptions& options,
                WavOutput& out, const uint64_t* exactFrames, const FrameUse& use, RenderClock* clock,
                bool showing, std::string& error) {
    // Each call has a player of its own, which lets renderAll run several stems at once.
    auto player = std::make_unique<SongPlayer>();
    if (!startSongRender(*player, image.data(), image.size(), options.seed, out.muted)) {
        error = "'" + options.image + "' is not a valid song image: the player refuses it";
        return false;
    }
    bool fixedTail = options.fixedTail;
    uint64_t tailFrames = options.tailFrames;
    // Turns a total length into a fixed tail: with a song of 441000 frames and a mix of 463050,
    // the stem gets a tail of 22050. The comparison keeps the subtraction from wrapping.
    if (exactFrames != nullptr && *exactFrames >= song.songFrames) {
        fixedTail = true;
        tailFrames = *exactFrames - song.songFrames;
    }
    WavWriter wav;
    // Without a fixed tail the length is known only once the sound has gone quiet, so the header
    // starts out with an unknown size.
    const uint64_t expected = fixedTail ? song.songFrames + tailFrames : kUnknownFrames;
    if (!beginWav(wav, out.file.file, out.file.seekable, options.format, kRenderRate, expected)) {
        error = "cannot write '" + out.file.path + "': " + wav.error;
        return false;
    }
    ChunkPipeline pipeline;
    // The callback holds references to wav and use, so both must outlive the pipeline. Each chunk
    // is measured before it is written, and the writer's result tells the pipeline whether to go
    // on.
    startPipeline(pipeline, [&](const float* frames, uint32_t count) {
        if (use) use(frames, count);
        return writeWavFrames(wav, frames, count);
    });
    const bool rendered = renderFrames(*player, song, fixedTail, tailFrames, pipeline, clock, showing, error);
    // Called even when rendering failed, so the pipeline is finished before any return below and
    // before wav.error is read here.
    const bool written = finishPipeline(pipeline);
    // Taken from the synthesizer before closeSong ends the player's use.
    out.recoveries = synthRecoveries(player->synth);
    closeSong(*player);
    // renderFrames has already set its own message, which the write error below must not replace.
    if (!rendered) return false;
    // After a failed write finishWav is skipped, and wav.error still describes the first failure.
    if (!written || !finishWav(wav)) {
        error = "cannot write '" + out.file.path + "': " + wav.error;
        return false;
    }
    return true;
}

// Opens every output before anything is rendered, so that an unwritable one
// fails at once.
struct Outputs {
    WavOutput mix;
    std::vector<WavOutput> stems;
    OutputFile spectrogram;
    bool haveSpectrogram = false;
};

bool openOutputs(const RenderOptions& options, const std::vector<uint8_t>& image, Outputs& outputs,
                 std::string& error) {
    if (!openOutput(outputs.mix.file, options.output, error)) return false;
    outputs.mix.muted = options.muted;
    // Pointers into outputs, used for the comparison of targets at the end. They must stay valid
    // while stems are being added.
    std::vector<const OutputFile*> all = {&outputs.mix.file};
    if (!options.stemsDir.empty()) {
        if (!makeOutputFolder(options.stemsDir, error)) return false;
        SongLayout layout{};
        openSongLayout(layout, image.data(), image.size());
        // Room for all 16 channels up front: a reallocation would move the stems and leave the
        // pointers in all dangling.
        outputs.stems.reserve(16);
        for (int c = 0; c < 16; ++c) {
            if (layout.channels[c].streams[kNoteStream].count == 0) continue;
            char name[32];
            std::snprintf(name, sizeof name, "/stem-%02d.wav", c + 1);
            WavOutput stem;
            // Everything but this channel is muted: for c = 2 the mask is 0xFFFB and the file is
            // stem-03.wav. The user's --solo and --mute play no part in stems.
            stem.muted = ~(1u << c) & 0xFFFFu;
            // Added before it is opened, so that abandonOutputs also reaches a stem whose opening
            // fails.
            outputs.stems.push_back(stem);
            if (!openOutput(outputs.stems.back().file, options.stemsDir + name, error)) return false;
            all.push_back(&outputs.stems.back().file);
        }
    }
    if (!options.spectrogram.empty()) {
        if (!openOutput(outputs.spectrogram, options.spectrogram, error)) return false;
        // Set only after a successful open, because abandonOutputs and commitOutputs go by this
        // flag.
        outputs.haveSpectrogram = true;
        all.push_back(&outputs.spectrogram);
    }
    for (size_t i = 0; i < all.size(); ++i) {
        // j < i compares each pair once and never an output with itself.
        for (size_t j = 0; j < i; ++j) {
            const bool sameStream = all[i]->toStdout && all[j]->toStdout;
            // Final paths are compared because that is where files end up after the commit.
            // Streams are left out of this test, so two outputs may name the same device; only
            // standard output is refused twice.
            const bool sameFile = !all[i]->stream && all[i]->finalPath == all[j]->finalPath;
            if (sameStream || sameFile) {
                error = "cannot write '" + all[i]->path + "': another output of this render goes there too";
                return false;
            }
        }
    }
    return true;
}

// Serves both failure paths of runRender: opening that stopped halfway, with later stems not yet
// in the list, and a render or commit that failed.
void abandonOutputs(Outputs& outputs) {
    abandonOutput(outputs.mix.file);
    for (WavOutput& stem : outputs.stems) abandonOutput(stem.file);
    if (outputs.haveSpectrogram) abandonOutput(outputs.spectrogram);
}

bool commitOutputs(Outputs& outputs, std::string& error) {
    // The order is mix, stems, spectrogram, and the first failure ends it with the message in
    // error; outputs after it are not committed.
    if (!commitOutput(outputs.mix.file, error)) return false;
    for (WavOutput& stem : outputs.stems) {
        if (!commitOutput(stem.file, error)) return false;
    }
    return !outputs.haveSpectrogram || commitOutput(outputs.spectrogram, error);
}

bool anyToStdout(const Outputs& outputs) {
    // A single output on standard output is enough to move the report, since text between the
    // bytes would corrupt the data.
    bool any = outputs.mix.file.toStdout || (outputs.haveSpectrogram && outputs.spectrogram.toStdout);
    for (const WavOutput& stem : outputs.stems) any = any || stem.file.toStdout;
    return any;
}

#if ZORVI_RENDER_ANALYSIS
// The spectrogram's title is the image's file name; its time axis shows bars
// when the song keeps one tempo and metre.
SpectrogramLabels spectrogramLabels(const std::vector<uint8_t>& image, const std::string& path) {
    SpectrogramLabels labels;
    labels.title = std::filesystem::path(path).filename().string();
    DecodedSong decoded;
    std::string error;
    // An image that cannot be decoded or has no tempo is no error here: the picture then has a
    // title but no bar length.
    if (!decodeSongImage(image.data(), image.size(), decoded, error) || decoded.song.tempo.empty())
        return labels;
    const TempoRecord& first = decoded.song.tempo.front();
    for (const TempoRecord& t : decoded.song.tempo) {
        // One differing record is enough to give up on bars, because a single bar length could not
        // fit the whole time axis. Repeats of the same values do no harm.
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
            // One warning per empty channel, numbered from 1 as on the command line. These are
            // warnings only, and the render goes ahead.
            reportWarning("--solo " + std::to_string(c + 1) + ": channel " + std::to_string(c + 1) +
                          " has no notes");
        }
    }
    if (!anySounds) reportWarning("no soloed channel has notes: the render is silent");
}

// The mix is rendered first because its length sets the length of the stems. Committing waits
// until everything has been rendered and the spectrogram drawn, so on an earlier failure runRender
// can still abandon all outputs.
int renderAll(const RenderOptions& options, const std::vector<uint8_t>& image, const SongValidation& song,
              Outputs& outputs) {
    std::string error;
    // The mix's measurements are taken as its frames are written; only a
    // spectrogram needs the whole sound kept.
    uint64_t mixFrames = 0;
    std::vector<int16_t> samples;
    // Sized for the largest chunk renderFrames pushes; a shorter one leaves old samples behind it,
    // which is why later steps go by count.
    std::vector<int16_t> chunk(2 * size_t(kChunkFrames));
#if ZORVI_RENDER_ANALYSIS
    LoudnessMeter meter;
    if (!startLoudness(meter, kRenderRate, error)) return reportFailure(kExitBadInput, error);
#else
    uint64_t clipped = 0;
#endif
    const bool keepSamples = outputs.haveSpectrogram;
    // Runs on the pipeline's thread without a lock. That works because renderFile finishes the
    // pipeline before it returns, and the results are read only after that.
    const FrameUse measure = [&](const float* frames, uint32_t count) {
        mixFrames += count;
        // Measurements use the 16-bit conversion even when the file gets floats, so the report is
        // the same for both formats.
        toOutputSamples(frames, count, chunk.data());
#if ZORVI_RENDER_ANALYSIS
        addLoudnessFrames(meter, chunk.data(), count);
#else
        for (uint32_t i = 0; i < 2 * count; ++i) {
            // Counts single samples, not frames: a frame that clips on both sides adds 2.
            clipped += (chunk[i] >= kSampleClip || chunk[i] <= -kSampleClip) ? 1 : 0;
        }
#endif
        if (keepSamples) samples.insert(samples.end(), chunk.begin(), chunk.begin() + 2 * ptrdiff_t(count));
    };
    RenderClock clock;
    if (!renderFile(image, song, options, outputs.mix, nullptr, measure, &clock, stderrIsTerminal(), error)) {
        return reportFailure(kExitBadInput, error);
    }
    if (outputs.mix.recoveries > 0) {
        reportWarning("units of the synthesizer diverged " + std::to_string(outputs.mix.recoveries) +
                      " times and were started again from rest, silent for that tick (the song drives a "
                      "filter or another unit beyond its stable range)");
    }

    // The stems are independent renders, as long as the mix: side by side on
    // the cores, each into the output opened for it.
    std::vector<std::string> stemErrors(outputs.stems.size());
    runInParallel(int32_t(outputs.stems.size()), [&](int32_t k) {
        // The result can be ignored, because each failing path of renderFile leaves a message in
        // the error string. mixFrames is final by now and is only read.
        renderFile(image, song, options, outputs.stems[size_t(k)], &mixFrames, nullptr, nullptr, false,
                   stemErrors[size_t(k)]);
    });
    for (const std::string& e : stemErrors) {
        // When several stems fail, the one with the lowest channel number is reported.
        if (!e.empty()) return reportFailure(kExitBadInput, e);
    }

    // The report goes to stderr when the sound itself goes to stdout.
    std::FILE* report = anyToStdout(outputs) ? stderr : stdout;
#if ZORVI_RENDER_ANALYSIS
    LoudnessReport loudness;
    finishLoudness(meter, loudness);
    if (outputs.haveSpectrogram) {
        std::vector<uint8_t> png;
        std::string warning;
        if (!drawSpectrogram(samples, kRenderRate, spectrogramLabels(image, options.image), png, warning,
                             error)) {
            return reportFailure(kExitBadInput, "cannot draw '" + options.spectrogram + "': " + error);
        }
        if (!warning.empty()) reportWarning(warning);
        // Written to the opened output but not yet committed, so a short write still ends with all
        // outputs abandoned.
        if (std::fwrite(png.data(), 1, png.size(), outputs.spectrogram.file) != png.size()) {
            return reportFailure(kExitBadInput,
                                 "cannot write '" + options.spectrogram + "': " + std::strerror(errno));
        }
    }
    if (!commitOutputs(outputs, error)) return reportFailure(kExitBadInput, error);
    // Printed only after the commit, so figures never appear for a render whose files could not be
    // put in place.
    std::fprintf(report, "%s\n", loudnessLine(loudness).c_str());
    std::fprintf(report, "%s\n", dynamicsLine(loudness).c_str());
#else
    if (!commitOutputs(outputs, error)) return reportFailure(kExitBadInput, error);
    std::fprintf(report, "%llu samples at the clip\n", static_cast<unsigned long long>(clipped));
#endif
    const double seconds = double(mixFrames) / kRenderRate;
    const double spent = clock.spent;
    // A very short render can measure as 0 s, which would divide by zero. Otherwise 60 s of sound
    // in 1.5 s prints as 40.0x.
    if (spent > 0.0) {
        std::fprintf(report, "rendered %.1f s of sound in %.2f s of processor time, %.1fx real time\n",
                     seconds, spent, seconds / spent);
    }
    return kExitOk;
}

}  // namespace

int runRender(int argc, char** argv) {
    RenderOptions options;
    const int parsed = parseOptions(argc, argv, options);
    // Covers help (0) as well as usage errors; only -1 goes on to render.
    if (parsed >= 0) return parsed;

    std::vector<uint8_t> image;
    SongValidation song;
    std::string error;
    // Loaded and validated before any output is opened, so a bad image touches no file.
    if (!loadSongImage(options.image, image, song, error)) return reportFailure(kExitBadInput, error);
    warnEmptySolo(image, options.soloed);

    Outputs outputs;
    if (!openOutputs(options, image, outputs, error)) {
        abandonOutputs(outputs);
        return reportFailure(kExitBadInput, error);
    }
    const int rc = renderAll(options, image, song, outputs);
    // After success commitOutputs has dealt with every output, so there is nothing to abandon.
    if (rc != kExitOk) abandonOutputs(outputs);
    return rc;
}

}  // namespace zorvi
