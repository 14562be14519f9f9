// zorvi-song play: plays a song image, or a song file built on the fly,
// through the sound card with the program's own streaming output, and shows
// where it is: the time, bar and beat, a level meter and the loudness so
// far. With --watch it rebuilds the song whenever its files change and
// carries on at the same song time.
//
// Threads: the sound output's mixThread plays the PlayDeck (play_deck.h);
// everything else, the catch-up renders of a rebuilt song among it, runs on
// the main thread, which reads what is heard from the deck's atomics and the
// output's play position.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#if ZORVI_RENDER_ANALYSIS
#include <ebur128.h>
#endif

#include "audio/output/sample_convert.h"
#include "audio/output/sound_output.h"
#include "commands.h"
#include "file_io.h"
#include "option_values.h"
#include "play_deck.h"
#include "play_terminal.h"
#include "song_file.h"

namespace zorvi {

const char kPlayHelp[] =
    "usage: zorvi-song play IMAGE|SONG.toml [--solo CH,...] [--mute CH,...] [--from SECONDS]\n"
    "                       [--seed N] [--watch] [--device default|dummy]\n"
    "\n"
    "Plays a song image, or the song file SONG.toml built on the fly, through the\n"
    "sound card as the program plays it, and shows the time, the bar and beat, a\n"
#if ZORVI_RENDER_ANALYSIS
    "level meter and the loudness so far.\n"
#else
    "level meter (this build measures no loudness).\n"
#endif
    "\n"
    "  --solo CH,...     hear only these channels (1 to 16; the speech channel is 16)\n"
    "  --mute CH,...     leave these channels out of the mix\n"
    "  --from SECONDS    start at this song time; the song is rendered silently up\n"
    "                    to there, so held notes and tails sound as they would\n"
    "  --seed N          first LFO seed (default 0), as for render\n"
    "  --watch           whenever SONG.toml, its MIDI file or IMAGE changes, build\n"
    "                    it again and carry on at the same song time; a song that\n"
    "                    does not build is reported and the last good one plays on\n"
    "  --device default  the sound card (the default)\n"
    "  --device dummy    no sound card: a silent run at real time\n"
    "  -h, --help        this text\n"
    "\n"
    "Keys: space pauses and resumes, q or Ctrl-C stops. Without --watch the command\n"
    "ends when the song and its tail have played; with --watch it waits at the end,\n"
    "and space plays the song again.\n"
    "\n"
    "Exit codes: 0 done, 1 unreadable or invalid song or no sound device, 2 usage,\n"
    "130 / 143 stopped by SIGINT / SIGTERM.\n";

namespace {

using Clock = std::chrono::steady_clock;

// One day. The bound also keeps the conversion to a frame count far inside 64 bits.
constexpr double kMaxFromSeconds = 24.0 * 3600.0;
constexpr uint32_t kDrawMs = 50;
constexpr uint32_t kWatchMs = 100;
// The main loop spends about this long on a new song before it turns to keys and the status line
// again; kCatchUpFrames sets how much is rendered between two looks at the clock.
constexpr auto kCatchUpSlice = std::chrono::milliseconds(20);
constexpr uint32_t kCatchUpFrames = 8192;
// The tail ends as render's does: 0.5 s below -96 dBFS, at most 30 s.
constexpr float kQuietLevel = 1.5848931924611134e-05f;
constexpr uint64_t kQuietFrames = kPlayRate / 2;
constexpr uint64_t kMaxTailFrames = 30 * kPlayRate;
// Stereo frames measured at a time; updateMonitor keeps a buffer of twice as many floats on the
// stack.
constexpr uint32_t kMeterFrames = 4096;
constexpr int kMeterCells = 12;
// With 12 cells over 48 dB, a cell of the meter stands for 4 dB.
constexpr float kMeterFloorDb = -48.0f;

struct PlayOptions {
    std::string input;
    PlaySettings settings;
    // Kept apart from settings.muted until the whole command line is read; parseOptions then folds
    // it into the mute mask.
    uint32_t soloed = 0;
    uint64_t fromFrame = 0;
    bool watch = false;
    bool dummy = false;
};

// For mistakes in the command line (exit code 2); inputError is for songs and devices that fail
// (exit code 1).
int usageError(const std::string& message) {
    std::fprintf(stderr, "zorvi-song play: %s (see zorvi-song play --help)\n", message.c_str());
    return kExitUsage;
}

int inputError(const std::string& message) {
    std::fprintf(stderr, "zorvi-song play: %s\n", message.c_str());
    return kExitBadInput;
}

bool parseSeconds(const std::string& text, uint64_t& frames) {
    // strtod would read nothing from an empty text and leave end on its terminator, which the next
    // test would take for a valid 0.
    if (text.empty()) return false;
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // Written as !(seconds >= 0.0) so that NaN is refused along with negative numbers; infinity
    // fails the upper bound.
    if (*end != '\0' || !(seconds >= 0.0) || seconds > kMaxFromSeconds) return false;
    frames = uint64_t(std::llround(seconds * kPlayRate));
    return true;
}

// Returns -1 when the options are complete, else the exit code to return.
int parseOptions(int argc, char** argv, PlayOptions& options) {
    bool haveInput = false;
    ArgumentReader args{argc, argv};
    while (nextArgument(args)) {
        // A reference to the reader's own string. takeValue moves the index but leaves this string
        // alone, so the messages below still name the option.
        const std::string& arg = args.arg;
        auto takeValue = [&args](std::string& out) { return zorvi::takeValue(args, out); };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kPlayHelp, stdout);
            return kExitOk;
        } else if (arg == "--solo" || arg == "--mute") {
            // Repeated options add up: --mute 1 --mute 2 is the same as --mute 1,2.
            std::string list;
            uint32_t mask = 0;
            if (!takeValue(list) || !parseChannels(list, mask)) {
                return usageError(arg + " needs channel numbers from 1 to 16, such as 1,2,16");
            }
            (arg == "--solo" ? options.soloed : options.settings.muted) |= mask;
        } else if (arg == "--from") {
            std::string seconds;
            if (!takeValue(seconds) || !parseSeconds(seconds, options.fromFrame)) {
                return usageError("--from needs a song time in seconds, such as 12.5");
            }
        } else if (arg == "--seed") {
            std::string seed;
            if (!takeValue(seed) || !parseSeed(seed.c_str(), options.settings.seed)) {
                return usageError("--seed needs a whole number from 0 to 4294967295");
            }
        } else if (arg == "--watch") {
            if (args.inlineValue) return usageError("--watch takes no value");
            options.watch = true;
        } else if (arg == "--device") {
            std::string device;
            if (!takeValue(device)) return usageError("--device needs default or dummy");
            if (device == "dummy") {
                options.dummy = true;
            } else if (device == "default") {
                options.dummy = false;
            } else {
                return usageError("unknown device '" + device + "' (default or dummy)");
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option '" + arg + "'");
        } else if (haveInput) {
            return usageError("one song at a time");
        } else {
            options.input = arg;
            haveInput = true;
        }
    }
    if (!haveInput) return usageError("no song given (a song image or SONG.toml)");
    // Solo is turned into a mute of the other channels: --solo 1,2 is mask 0x0003 and mutes
    // 0xFFFC. Doing it after the loop makes the order of options irrelevant, and a channel both
    // soloed and muted stays muted.
    if (options.soloed != 0) options.settings.muted |= ~options.soloed & 0xFFFFu;
    return -1;
}

// "1:02.5"
std::string songTime(uint64_t frames) {
    // Rounds down to whole tenths, so the display does not run ahead. 62.57 s is 625 tenths: 625 /
    // 600 is 1 minute, 62 % 60 is 2 seconds, and 5 tenths remain.
    const uint64_t tenths = frames * 10 / kPlayRate;
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu.%llu", static_cast<unsigned long long>(tenths / 600),
                  static_cast<unsigned long long>(tenths / 10 % 60),
                  static_cast<unsigned long long>(tenths % 10));
    return text;
}

// Where the song comes from, and the files --watch follows.
struct SongSource {
    std::filesystem::path path;
    bool songFile = false;       // SONG.toml, built here; else a song image
    std::filesystem::path midi;  // the MIDI file the song file names, as last read
};

bool isSongFile(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // The cast matters because tolower is undefined for negative char values, which bytes beyond
    // ASCII can be.
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".toml";
}

// 'path', for messages.
std::string quoted(const std::filesystem::path& path) {
    std::string text = "'";
    text += path.string();
    text += '\'';
    return text;
}

// Reads the image, or builds it from the song file. The error is one line.
bool readSource(SongSource& source, std::vector<uint8_t>& image, BuildReport& report, std::string& error) {
    if (!source.songFile) {
        if (!readWholeFile(source.path.string(), image, error)) return false;
        // "MThd" opens a standard MIDI file. Catching it here gives a message that names the right
        // file to play; the size test keeps memcmp inside a short file.
        if (image.size() >= 4 && std::memcmp(image.data(), "MThd", 4) == 0) {
            error = quoted(source.path) + " is a MIDI file: play the song file (SONG.toml) that names it";
            return false;
        }
        return true;
    }
    std::vector<uint8_t> text;
    if (!readWholeFile(source.path.string(), text, error)) return false;
    // Follow the MIDI file the song file names now, even when it does not build.
    SongSettings settings;
    // This first reading gets a report and an error of its own that are dropped, so that the
    // caller sees what buildSongImage says and no warning twice.
    BuildReport unused;
    std::string ignored;
    if (readSongSettings(std::string(text.begin(), text.end()), source.path.string(), settings, unused,
                         ignored)) {
        const std::filesystem::path midi = settings.midiPath;
        // A relative MIDI path counts from the song file's folder, not from the current directory.
        // When the settings cannot be read, source.midi keeps the path from the last time they
        // could.
        source.midi = midi.is_relative() ? source.path.parent_path() / midi : midi;
    }
    if (!buildSongImage(source.path, image, report, error)) {
        error = "cannot build " + quoted(source.path) + ": " + error;
        return false;
    }
    return true;
}

// Reads or builds the image and opens it as a LiveSong, for the first start and for rebuilds
// alike. Returns null with the reason in error; the report may hold warnings even then.
// source.midi may change on the way, so callers stamp the MIDI file again afterwards.
std::unique_ptr<LiveSong> loadSong(SongSource& source, const PlaySettings& settings, BuildReport& report,
                                   std::string& error) {
    std::vector<uint8_t> image;
    if (!readSource(source, image, report, error)) return nullptr;
    auto song = std::make_unique<LiveSong>();
    if (!openLiveSong(*song, std::move(image), settings, error)) {
        // openLiveSong's reason continues the sentence "'path' is ...".
        error = quoted(source.path) + " is " + error;
        return nullptr;
    }
    return song;
}

// What a file looked like at the last look.
struct FileStamp {
    bool exists = false;
    std::filesystem::file_time_type time{};
    uintmax_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::filesystem::path& path) {
    FileStamp stamp;
    // No MIDI file is known for a song image, or before the song file has been read. The default
    // stamp then equals itself at each look and reports no change.
    if (path.empty()) return stamp;
    std::error_code ec;
    stamp.time = std::filesystem::last_write_time(path, ec);
    if (ec) return stamp;
    stamp.size = std::filesystem::file_size(path, ec);
    stamp.exists = !ec;
    return stamp;
}

struct SourceStamps {
    FileStamp song;
    FileStamp midi;
    bool operator==(const SourceStamps&) const = default;
};

SourceStamps stampsOf(const SongSource& source) { return {stampOf(source.path), stampOf(source.midi)}; }

// A change is built once the files have held still for one look: editors
// and sequencers may write a file in several steps.
struct Watcher {
    SourceStamps built;
    SourceStamps seen;
    Clock::time_point nextLook;
};

// True once the same changed stamps turn up at two looks, kWatchMs or more apart. After an edit
// the first look differs from built and from seen, stores the stamps and returns false; the next
// finds them unchanged and returns true. The caller must then update built, or the same change is
// reported again.
bool sourceChanged(Watcher& watcher, const SongSource& source, Clock::time_point now) {
    if (now < watcher.nextLook) return false;
    watcher.nextLook = now + std::chrono::milliseconds(kWatchMs);
    const SourceStamps stamps = stampsOf(source);
    if (stamps == watcher.built) return false;
    const bool settled = stamps == watcher.seen;
    watcher.seen = stamps;
    return settled;
}

// What the listener hears now, measured on the main thread from the frames
// the deck handed out and the output's play position.
struct Monitor {
    // Starts level with lastPosition, so that heardBytes is the play position widened to 64 bits.
    // While it is negative, none of the deck's sound has reached the listener.
    int64_t heardBytes = -int64_t(kRingBytes);
    int32_t lastPosition = -int32_t(kRingBytes);
    uint64_t metered = 0;  // stream frames measured so far
    HeardPoint heard{};
    float peak[2] = {0.0f, 0.0f};  // since the last status line
    bool clippedNow[2] = {false, false};
    uint64_t clippedSamples = 0;
    uint64_t quietFrames = 0;  // a run of quiet frames after the song's end
    uint32_t generation = 0;
#if ZORVI_RENDER_ANALYSIS
    ebur128_state* loudness = nullptr;
#endif
};

void resetLoudness(Monitor& monitor) {
#if ZORVI_RENDER_ANALYSIS
    if (monitor.loudness != nullptr) ebur128_destroy(&monitor.loudness);
    // Integrated loudness covers all that a state has been fed, so starting over takes a new
    // state. Histogram mode keeps its memory constant however long the song plays. A failed init
    // leaves null, which the users of loudness test for.
    monitor.loudness = ebur128_init(2, kPlayRate, EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM);
#else
    (void)monitor;
#endif
}

void closeMonitor(Monitor& monitor) {
#if ZORVI_RENDER_ANALYSIS
    if (monitor.loudness != nullptr) ebur128_destroy(&monitor.loudness);
#else
    (void)monitor;
#endif
}

#if ZORVI_RENDER_ANALYSIS
// Integrated loudness of what was heard since the song (or its last build)
// began; -HUGE_VAL while too little was heard.
double loudnessSoFar(const Monitor& monitor) {
    double lufs = -HUGE_VAL;
    if (monitor.loudness != nullptr) ebur128_loudness_global(monitor.loudness, &lufs);
    return lufs;
}
#endif

// Adds a block of interleaved stereo floats to the peaks, the clip count, the quiet run and the
// loudness. Quiet frames count just when afterEnd is set, so a silent passage within the song
// cannot end it.
void measure(Monitor& monitor, const float* frames, uint32_t count, bool afterEnd) {
    for (uint32_t i = 0; i < count; ++i) {
        const float l = std::fabs(frames[2 * i]);
        const float r = std::fabs(frames[2 * i + 1]);
        monitor.peak[0] = std::max(monitor.peak[0], l);
        monitor.peak[1] = std::max(monitor.peak[1], r);
        // The clip level of the integer samples, brought to the scale of the deck's floats.
        const float clip = float(kSampleClip) / kDefaultOutputScale;
        monitor.clippedNow[0] = monitor.clippedNow[0] || l >= clip;
        monitor.clippedNow[1] = monitor.clippedNow[1] || r >= clip;
        // Counts samples, not frames: a frame that clips on both sides adds 2.
        monitor.clippedSamples += (l >= clip) + (r >= clip);
        // One loud sample on either side sets the run back to 0, so the count is of consecutive
        // quiet frames.
        if (afterEnd) monitor.quietFrames = l < kQuietLevel && r < kQuietLevel ? monitor.quietFrames + 1 : 0;
    }
#if ZORVI_RENDER_ANALYSIS
    if (monitor.loudness != nullptr) ebur128_add_frames_float(monitor.loudness, frames, count);
#endif
}

void updateMonitor(Monitor& monitor, SoundOutput& output, const PlayDeck& deck, uint64_t songFrames) {
    // playPosition counts in 32 bits; follow it by differences.
    const int32_t position = playPosition(output);
    // Unsigned subtraction survives the wrap of the 32-bit counter: from 2147483640 to -2147483640
    // gives 16. It holds as long as fewer than 2^31 bytes pass between two calls.
    monitor.heardBytes += int32_t(uint32_t(position) - uint32_t(monitor.lastPosition));
    monitor.lastPosition = position;
    if (monitor.heardBytes < 0) {
        monitor.heard = heardAt(deck, 0);
        return;
    }
    // A frame is 4 bytes, two 16-bit samples. The cap at deckStreamCount keeps the measuring
    // within what the deck has handed out.
    const uint64_t heard = std::min<uint64_t>(uint64_t(monitor.heardBytes) / 4, deckStreamCount(deck));
    // When the main thread was held up, by a long build for instance, measuring resumes half a tap
    // behind the present. The frames passed over are missing from the peaks, the loudness and the
    // clip count.
    if (heard > monitor.metered + kDeckTapFrames / 2) monitor.metered = heard - kDeckTapFrames / 2;
    float frames[2 * kMeterFrames];
    while (monitor.metered < heard) {
        // The block takes the generation and song position of its first frame, so a change of song
        // or the song's end inside a block takes effect with the next one.
        const HeardPoint at = heardAt(deck, monitor.metered);
        if (at.generation != monitor.generation) {
            // A new song (a rebuild, or the song again) reaches the ears.
            monitor.generation = at.generation;
            // Quiet frames and loudness belong to one song and start over; clippedSamples is left
            // to run on.
            monitor.quietFrames = 0;
            resetLoudness(monitor);
        }
        const uint32_t n = uint32_t(std::min<uint64_t>(kMeterFrames, heard - monitor.metered));
        readTap(deck, monitor.metered, n, frames);
        measure(monitor, frames, n, at.songFrame >= songFrames);
        monitor.metered += n;
    }
    monitor.heard = heardAt(deck, heard);
}

bool tailPlayed(const Monitor& monitor, uint64_t songFrames) {
    const uint64_t at = monitor.heard.songFrame;
    // The first comparison also protects the subtraction: both are unsigned, and a position before
    // the end would wrap to a huge tail.
    return at >= songFrames && (monitor.quietFrames >= kQuietFrames || at - songFrames >= kMaxTailFrames);
}

// Draws one channel's bar and keeps the needle in shown between calls, so each channel needs its
// own. A factor of 0.9 is about -0.9 dB a draw, at 20 draws a second.
std::string meter(float& shown, float peak, bool clipped) {
    // The needle falls back slowly, about 20 dB a second at the draw rate.
    shown = std::max(peak, shown * 0.9f);
    // log10 of 0 is minus infinity, which the conversion to int below could not take.
    const float db = shown > 0.0f ? 20.0f * std::log10(shown) : kMeterFloorDb;
    // A level of 0.25 is about -12 dB: 36 of 48 dB makes 9 of the 12 cells. The clamp catches
    // levels below the floor and peaks above full scale.
    int cells = int((db - kMeterFloorDb) / -kMeterFloorDb * kMeterCells + 0.5f);
    cells = std::clamp(cells, 0, kMeterCells);
    std::string bar(size_t(cells), '#');
    bar.resize(kMeterCells, '-');
    // The clip mark replaces the last cell, so the bar keeps its width.
    if (clipped) bar.back() = '!';
    return bar;
}

struct Display {
    bool onTerminal = false;
    size_t shownLength = 0;  // the status line on screen, 0 when none
    Clock::time_point nextDraw;
    float shown[2] = {0.0f, 0.0f};
};

void clearStatus(Display& display) {
    if (display.shownLength == 0) return;
    // Prints as many spaces as the line had characters and returns to the left edge; the width
    // comes from shownLength, which is why each draw must record it.
    std::printf("\r%*s\r", int(display.shownLength), "");
    std::fflush(stdout);
    display.shownLength = 0;
}

// A line above the status line.
void tell(Display& display, std::FILE* to, const std::string& line) {
    clearStatus(display);
    // clearStatus returns without flushing when no line is shown. Flushing here keeps earlier
    // stdout text ahead of a message that goes to stderr.
    std::fflush(stdout);
    std::fprintf(to, "%s\n", line.c_str());
    std::fflush(to);
}

void drawStatus(Display& display, Monitor& monitor, const LiveSong& song, const char* state, bool busy) {
    // Without a terminal nothing is drawn, but the values held since the last draw are still
    // cleared as they are below.
    if (!display.onTerminal) {
        monitor.peak[0] = monitor.peak[1] = 0.0f;
        monitor.clippedNow[0] = monitor.clippedNow[1] = false;
        return;
    }
    const BarBeat at = barBeatAt(song.timeline, monitor.heard.songFrame);
    std::string line = std::string(state) + " " + songTime(monitor.heard.songFrame) + " / " +
                       songTime(song.check.songFrames);
    char text[64];
    std::snprintf(text, sizeof text, "  bar %u.%u  ", at.bar, at.beat);
    line += text;
    line += "L " + meter(display.shown[0], monitor.peak[0], monitor.clippedNow[0]) + " R " +
            meter(display.shown[1], monitor.peak[1], monitor.clippedNow[1]);
#if ZORVI_RENDER_ANALYSIS
    const double lufs = loudnessSoFar(monitor);
    if (std::isfinite(lufs)) {
        std::snprintf(text, sizeof text, "  %.1f LUFS", lufs);
    } else {
        std::snprintf(text, sizeof text, "  -- LUFS");
    }
    line += text;
#endif
    if (busy) line += "  rebuilding";
    monitor.peak[0] = monitor.peak[1] = 0.0f;
    monitor.clippedNow[0] = monitor.clippedNow[1] = false;

    // One column less than the terminal has, because a line that wraps could not be overwritten
    // with "\r". At least 1 is kept for a terminal that reports no width.
    const size_t width = size_t(std::max(terminalColumns() - 1, 1));
    if (line.size() > width) line.resize(width);
    // A shorter line must cover the rest of the longer one before it: after 70 characters, a line
    // of 64 gets 6 spaces.
    const size_t pad = display.shownLength > line.size() ? display.shownLength - line.size() : 0;
    std::printf("\r%s%*s", line.c_str(), int(pad), "");
    std::fflush(stdout);
    display.shownLength = line.size();
}

// Closes the terminal on each of runPlay's returns after it is opened, early ones included.
struct TerminalSession {
    TerminalSession() { openTerminal(); }
    ~TerminalSession() { closeTerminal(); }
};

// The shell's convention for a command ended by a signal: SIGINT is 2 and gives 130, SIGTERM is 15
// and gives 143.
int stoppedBySignal() { return 128 + stopRequest(); }

void printWarnings(const BuildReport& report, bool ignoredToo) {
    for (const std::string& w : report.warnings)
        std::fprintf(stderr, "zorvi-song play: warning: %s\n", w.c_str());
    // runPlay asks for this count at the first load and leaves it out on rebuilds, where it would
    // come again after each edit.
    if (ignoredToo && !report.ignored.empty()) {
        std::fprintf(stderr,
                     "zorvi-song play: warning: %zu MIDI events a song cannot carry were ignored "
                     "('zorvi-song build --verbose' lists them)\n",
                     report.ignored.size());
    }
}

}  // namespace

int runPlay(int argc, char** argv) {
    PlayOptions options;
    if (const int parsed = parseOptions(argc, argv, options); parsed >= 0) return parsed;

    SongSource source;
    source.path = options.input;
    source.songFile = isSongFile(source.path);
    Watcher watcher;
    watcher.built = stampsOf(source);  // before reading: a change meanwhile is built again

    BuildReport report;
    std::string error;
    std::unique_ptr<LiveSong> playing = loadSong(source, options.settings, report, error);
    // Printed before the result is tested, so that warnings appear for a song that fails as well.
    printWarnings(report, true);
    if (!playing) return inputError(error);
    // The path of the MIDI file is known only now that the song file has been read; the stamp
    // taken before loading was of an empty path.
    watcher.built.midi = stampOf(source.midi);
    watcher.seen = watcher.built;
    const uint64_t length = playing->check.songFrames;
    if (options.fromFrame > length) {
        return usageError("--from is past the end of the song (" + songTime(length) + ")");
    }

    TerminalSession terminal;
    Display display;
    display.onTerminal = statusOnTerminal();
    if (options.fromFrame > 0) {
        // Everything before the start is rendered silently.
        if (display.onTerminal) {
            const std::string line = "catching up to " + songTime(options.fromFrame) + " ...";
            std::fputs(line.c_str(), stdout);
            std::fflush(stdout);
            display.shownLength = line.size();
        }
        // Renders up to kPlayRate frames, one second of song, at a time, so that a stop request is
        // noticed during a long catch-up.
        while (playing->frame < options.fromFrame) {
            if (stopRequest() != 0) {
                clearStatus(display);
                return stoppedBySignal();
            }
            advanceLiveSong(*playing, std::min<uint64_t>(options.fromFrame, playing->frame + kPlayRate));
        }
    }

    auto deck = std::make_unique<PlayDeck>();
    // The deck gets a plain pointer; the song stays owned by playing, which must keep it alive
    // while the output runs.
    initPlayDeck(*deck, playing.get());
    auto output = std::make_unique<SoundOutput>();
    const RingDevice device = options.dummy ? nullRingDevice() : soundCardRingDevice();
    if (!startSoundOutputOn(*output, device, playDeckFill, deck.get(), soundWindow())) {
        clearStatus(display);
        const char* why = device.openError != nullptr ? device.openError(device.self) : nullptr;
        return inputError(std::string("no sound device: ") + (why != nullptr ? why : "it did not start") +
                          " (--device dummy plays silently)");
    }

    if (!display.onTerminal) {
        // No status line: one line to say what plays.
        std::printf("playing %s from %s of %s%s\n", source.path.filename().string().c_str(),
                    songTime(options.fromFrame).c_str(), songTime(length).c_str(),
                    options.watch ? ", watching its files" : "");
        std::fflush(stdout);
    }
    Monitor monitor;
    resetLoudness(monitor);
    // change.song is set while a new song is being prepared. Once change.offered is set the deck
    // may take that song at any fill, so the code below replaces change.song only while it is not
    // offered.
    SongSwitch change;
    bool rebuilding = false;  // the switch under way is a rebuild
    int exitCode = kExitOk;
    bool ended = false;
    for (;;) {
        if (stopRequest() != 0) {
            exitCode = stoppedBySignal();
            break;
        }
        const bool busy = change.song != nullptr;
        const int key = nextKey(busy ? 0 : 10);
        if (key == 'q' || key == 'Q') break;
        if (key == ' ') {
            if (ended && !change.offered) {
                // With --watch the end waits: space plays the song again, the
                // latest build of it.
                const LiveSong& latest = change.song ? *change.song : *playing;
                auto again = std::make_unique<LiveSong>();
                if (openLiveSong(*again, latest.image, options.settings, error)) {
                    change.song = std::move(again);
                    // A replay starts where --from put the first start, whereas a rebuild carries
                    // on from the current song time.
                    change.seek = true;
                    change.seekFrame = options.fromFrame;
                    change.lead = kFirstLead;
                    rebuilding = false;
                }
                // The deck may have been paused at the end; without this the replay would stay
                // silent.
                setDeckPaused(*deck, false);
            } else {
                setDeckPaused(*deck, !deckPaused(*deck));
            }
        }

        const Clock::time_point now = Clock::now();
        // sourceChanged comes last because calling it uses up a look: a change found while a song
        // is on offer would have to be noticed again.
        if (options.watch && !change.offered && sourceChanged(watcher, source, now)) {
            // Stamped before reading: an edit made while building is built again.
            SourceStamps before = stampsOf(source);
            const std::filesystem::path midiBefore = source.midi;
            BuildReport rebuildReport;
            std::unique_ptr<LiveSong> rebuilt = loadSong(source, options.settings, rebuildReport, error);
            // The edited song file may name another MIDI file, in which case the stamp in before
            // belongs to the old one.
            if (source.midi != midiBefore) before.midi = stampOf(source.midi);
            // Recorded for a failed build too, so that a broken song is reported once and tried
            // again after the next edit.
            watcher.built = before;
            watcher.seen = before;
            printWarnings(rebuildReport, false);
            if (rebuilt) {
                change.song = std::move(rebuilt);
                change.lead = kFirstLead;
                rebuilding = true;
            } else {
                tell(display, stderr, "zorvi-song play: " + error + " (the last good song plays on)");
            }
        }

        // Catch a new song up, a slice at a time so that keys and the status
        // line stay responsive.
        const Clock::time_point sliceEnd = Clock::now() + kCatchUpSlice;
        // The clock is read between calls of runSwitch, so a slice may run over by the time one
        // call takes.
        while (change.song != nullptr && Clock::now() < sliceEnd) {
            const SwitchProgress progress = runSwitch(*deck, change, playing, kCatchUpFrames);
            if (progress == SwitchProgress::switched) {
                ended = false;
                if (rebuilding) {
                    tell(display, stdout,
                         "rebuilt " + source.path.filename().string() + ", playing from " +
                             songTime(change.takenAt));
                }
                break;
            }
            if (change.offered) break;  // the deck takes it at its next fill
        }

        updateMonitor(monitor, *output, *deck, playing->check.songFrames);
        // The end is not looked for while a new song is on its way, which keeps the command from
        // stopping or showing "end" just before the switch.
        if (!ended && change.song == nullptr && tailPlayed(monitor, playing->check.songFrames)) {
            if (!options.watch) break;
            ended = true;
        }
        if (now >= display.nextDraw) {
            display.nextDraw = now + std::chrono::milliseconds(kDrawMs);
            const char* state = ended ? "end" : monitor.heard.paused ? "||" : ">";
            drawStatus(display, monitor, *playing, state, change.song != nullptr && rebuilding);
        }
    }

    // Must come before the deck and the songs go out of scope, since the mix thread reads them
    // until the output is closed.
    closeSoundOutput(*output);
    clearStatus(display);
    const uint64_t at = monitor.heard.songFrame;
    // The tail plays past songFrames, so the time is capped at the song's length. Stopping with q
    // during the tail still counts as played to the end; a signal does not.
    std::string summary =
        (at >= playing->check.songFrames && exitCode == kExitOk ? "played to the end, " : "stopped at ") +
        songTime(std::min(at, playing->check.songFrames)) + " of " + songTime(playing->check.songFrames);
#if ZORVI_RENDER_ANALYSIS
    const double lufs = loudnessSoFar(monitor);
    char text[96];
    std::snprintf(text, sizeof text, "; loudness %.1f LUFS", lufs);
    if (std::isfinite(lufs)) summary += text;
#endif
    summary += "; " + std::to_string(monitor.clippedSamples) + " samples at the clip";
    std::printf("%s\n", summary.c_str());
    closeMonitor(monitor);
    return exitCode;
}

}  // namespace zorvi
