// zorvi-song build, export and info.
#include "song_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file_io.h"
#include "preset_library.h"
#include "song_decode.h"
#include "song_file.h"
#include "song_info.h"

namespace zorvi {

// Options and exit codes are told here by hand and must be kept in step with the argument loop and
// the returns of runBuild.
const char kBuildHelp[] =
    "usage: zorvi-song build SONG.toml -o IMAGE [--gm] [--verbose]\n"
    "\n"
    "Builds a song image from the sound design in SONG.toml and the MIDI file it\n"
    "names. IMAGE is replaced only when the build succeeds (\"-\" writes the image to\n"
    "standard output).\n"
    "\n"
    "  -o, --output IMAGE  the song image to write\n"
    "  --gm                play the MIDI file as General MIDI (as gm = true in SONG.toml):\n"
    "                      each program takes the library instrument of its GM family\n"
    "                      unless SONG.toml defines it; the drums of channel 10 are split\n"
    "                      onto free channels\n"
    "  -v, --verbose       also list what the MIDI file held that a song cannot carry\n"
    "  -h, --help          this text\n"
    "\n"
    "Exit codes: 0 built, 1 bad or unreadable input or unwritable output, 2 usage.\n";

// The files' names appear here, in runExport's paths and in the name it gives writeSongToml; a
// change has to reach all three.
const char kExportHelp[] =
    "usage: zorvi-song export IMAGE -o DIR [--force] [--lossy]\n"
    "\n"
    "Writes the song image IMAGE as DIR/SONG.toml and DIR/SONG.mid (DIR is made when\n"
    "missing); building them gives the image back byte for byte. Instruments whose\n"
    "bytes are a library preset's are named after it. When the files cannot carry all\n"
    "of an image (a ppqn beyond 32767, a tempo of 2^24 us or more, two tempo entries\n"
    "on one pulse, a bank laid out otherwise than a build lays it out, ...), export\n"
    "says so in one line and writes nothing.\n"
    "\n"
    "  -o, --output DIR  the folder to write into\n"
    "  --force           replace a SONG.toml or SONG.mid that is already in DIR\n"
    "  --lossy           write the files all the same (with a warning)\n"
    "  -h, --help        this text\n"
    "\n"
    "Exit codes: 0 written, 1 bad or unreadable image or unwritable output, 2 usage.\n";

const char kInfoHelp[] =
    "usage: zorvi-song info IMAGE [--json]\n"
    "\n"
    "Shows the header, the tempo entries, the notes and events per channel, the\n"
    "programs in use, every block's size and the duration of the song image IMAGE.\n"
    "\n"
    "  --json      the same as JSON\n"
    "  -h, --help  this text\n"
    "\n"
    "Exit codes: 0 shown, 1 bad or unreadable image, 2 usage.\n";

namespace {

bool isHelp(const char* a) { return std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0; }

// An empty message means the command came without arguments and gets the full help on stderr.
// Otherwise one line points to the help of the subcommand, which is the last word of
// commandName(): "zorvi-song build" gives "build".
int usage(const char* text, const std::string& message) {
    if (message.empty()) {
        std::fputs(text, stderr);
        return kExitUsage;
    }
    return reportFailure(kExitUsage, message + " (see 'zorvi-song help " +
                                         commandName().substr(commandName().rfind(' ') + 1) + "')");
}

// The size test comes first because the subtraction would wrap around for a string shorter than
// the suffix.
bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A song file is text; an image always holds zero bytes (its counts).
bool looksLikeSongFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The extension settles it whatever the content. Without it, the bytes must be free of zeros
    // and hold both "midi" and '='. This only chooses the wording of an error, so a rough guess is
    // enough.
    if (endsWith(path, ".toml")) return true;
    if (bytes.empty() || std::memchr(bytes.data(), 0, bytes.size()) != nullptr) return false;
    const std::string text(bytes.begin(), bytes.end());
    return text.find("midi") != std::string::npos && text.find('=') != std::string::npos;
}

// Reads and fully checks an image, and decodes it.
int loadDecoded(const std::string& path, std::vector<uint8_t>& image, DecodedSong& decoded,
                SongValidation& check) {
    // Validation runs first and gives the friendlier messages; decoding can still refuse the
    // image, and both end as bad input. On success the caller has the raw bytes, the decoded song
    // and the validation result.
    std::string error;
    if (!loadSongImage(path, image, check, error)) return reportFailure(kExitBadInput, error);
    if (!decodeSongImage(image.data(), image.size(), decoded, error)) {
        return reportFailure(kExitBadInput, "'" + path + "' is not a valid song image: " + error);
    }
    return kExitOk;
}

}  // namespace

bool loadSongImage(const std::string& path, std::vector<uint8_t>& image, SongValidation& check,
                   std::string& error) {
    // When reading fails, `check` is left as the caller passed it; it is filled only once there
    // are bytes to validate.
    if (!readWholeFile(path, image, error)) return false;
    check = validateSongImage(image.data(), image.size());
    if (check.ok) return true;
    // Only an image that failed validation gets here. "MThd" opens every standard MIDI file, so a
    // user who passed the wrong one of the two inputs is told what to do instead of what is
    // malformed.
    if (image.size() >= 4 && std::memcmp(image.data(), "MThd", 4) == 0) {
        error = "'" + path + "' is not a song image: this is a MIDI file: build it first, " +
                "with the song file that names it (zorvi-song build SONG.toml -o IMAGE)";
    } else if (looksLikeSongFile(path, image)) {
        error = "'" + path + "' is not a song image: this is a song file: build it first " +
                "(zorvi-song build " + path + " -o IMAGE)";
    } else {
        error = "'" + path + "' is not a valid song image: " + check.message;
    }
    return false;
}

int runBuild(int argc, char** argv) {
    std::string input;
    std::string output;
    bool verbose = false;
    BuildOptions options;
    // Arguments are taken from left to right and the first fault returns at once. A help option
    // therefore wins over whatever follows it, but not over a mistake before it.
    for (int i = 1; i < argc; ++i) {
        if (isHelp(argv[i])) {
            std::fputs(kBuildHelp, stdout);
            return kExitOk;
        }
        if (std::strcmp(argv[i], "--gm") == 0) {
            options.generalMidi = true;
            continue;
        }
        if (std::strcmp(argv[i], "-o") == 0 || std::strcmp(argv[i], "--output") == 0) {
            // The next argument is taken as it is, even when it starts with '-'. That lets "-o -"
            // through, and likewise makes "-o --gm" name a file called "--gm".
            if (++i >= argc) return usage(kBuildHelp, "-o needs a file name");
            output = argv[i];
        } else if (std::strcmp(argv[i], "--verbose") == 0 || std::strcmp(argv[i], "-v") == 0) {
            verbose = true;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return usage(kBuildHelp, std::string("unknown option '") + argv[i] + "'");
        } else if (input.empty()) {
            input = argv[i];
        } else {
            return usage(kBuildHelp, "one song file at a time");
        }
    }
    // No arguments at all gets the full help; a missing input or output gets one line. The order
    // of these tests matters, as the next one would be true as well.
    if (argc < 2) return usage(kBuildHelp, "");
    if (input.empty()) return usage(kBuildHelp, "no song file given");
    if (output.empty()) return usage(kBuildHelp, "no output given (-o IMAGE)");
    std::vector<uint8_t> image;
    BuildReport report;
    std::string error;
    // The result is kept rather than acted on at once, so that notices, warnings and ignored
    // events are shown for a failed build too; they may explain the error that follows.
    const bool ok = buildSongImage(input, image, report, error, options);
    for (const std::string& n : report.notices) {
        std::fprintf(stderr, "%s: notice: %s\n", commandName().c_str(), n.c_str());
    }
    for (const std::string& w : report.warnings) reportWarning(w);
    if (verbose) {
        for (const std::string& w : report.ignored) {
            std::fprintf(stderr, "%s: ignored: %s\n", commandName().c_str(), w.c_str());
        }
    } else if (!report.ignored.empty()) {
        // Without --verbose only the number of ignored events is told, and nothing when there are
        // none.
        std::fprintf(stderr, "%s: %zu MIDI events a song cannot carry were ignored (--verbose lists them)\n",
                     commandName().c_str(), report.ignored.size());
    }
    if (!ok) return reportFailure(kExitBadInput, "cannot build '" + input + "': " + error);
    // Reached only with a complete image in memory, so a failed build leaves an existing output
    // alone.
    if (!writeWholeFile(output, image.data(), image.size(), error)) {
        return reportFailure(kExitBadInput, error);
    }
    return kExitOk;
}

int runExport(int argc, char** argv) {
    std::string input;
    std::string dir;
    bool force = false;
    bool lossy = false;
    for (int i = 1; i < argc; ++i) {
        if (isHelp(argv[i])) {
            std::fputs(kExportHelp, stdout);
            return kExitOk;
        }
        // Ends in `continue` because the tests that follow form a separate chain, in which
        // "--force" would count as an unknown option.
        if (std::strcmp(argv[i], "--force") == 0) {
            force = true;
            continue;
        }
        if (std::strcmp(argv[i], "-o") == 0 || std::strcmp(argv[i], "--output") == 0) {
            if (++i >= argc) return usage(kExportHelp, "-o needs a folder");
            dir = argv[i];
        } else if (std::strcmp(argv[i], "--lossy") == 0) {
            lossy = true;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return usage(kExportHelp, std::string("unknown option '") + argv[i] + "'");
        } else if (input.empty()) {
            input = argv[i];
        } else {
            return usage(kExportHelp, "one image at a time");
        }
    }
    if (argc < 2) return usage(kExportHelp, "");
    if (input.empty()) return usage(kExportHelp, "no song image given");
    if (dir.empty()) return usage(kExportHelp, "no output folder given (-o DIR)");
    std::vector<uint8_t> image;
    DecodedSong decoded;
    SongValidation check;
    if (int rc = loadDecoded(input, image, decoded, check); rc != kExitOk) return rc;

    const std::string tomlPath = (std::filesystem::path(dir) / "SONG.toml").string();
    const std::string midiPath = (std::filesystem::path(dir) / "SONG.mid").string();
    // Both paths are tested before any work is done, so that one existing file stops the export
    // before the other is written. With the error code form, a path that cannot be examined counts
    // as absent and is left to the opening below.
    if (!force) {
        for (const std::string& path : {tomlPath, midiPath}) {
            std::error_code ec;
            if (std::filesystem::exists(path, ec)) {
                return reportFailure(kExitBadInput, "cannot write '" + path +
                                                        "': it is already there; export writes no file over "
                                                        "it (--force replaces it, or give another folder)");
            }
        }
    }
    // Has to come before the song file is written, since the names go into its text.
    nameLibraryPresets(decoded);
    // Both files are made in memory first. The trial build below uses exactly these bytes, and
    // they are what is written in the end.
    const std::string toml = writeSongToml(decoded, "SONG.mid");
    const std::vector<uint8_t> midi = writeMidiFile(songToMidi(decoded.song));
    std::string error;

    // The files must build the image back; what they cannot carry is told in
    // one line, and stops the export unless --lossy.
    std::vector<std::string> limits = songFileLimits(decoded);
    // Known limits are asked for first. Only when there are none does the trial build run, to
    // catch any difference the list does not foresee.
    if (limits.empty()) {
        SongSettings settings;
        BuildReport report;
        std::vector<uint8_t> rebuilt;
        // Takes the path a user's build would take, from text to settings and from settings and
        // MIDI bytes to an image, but without touching the disk. The second step is skipped when
        // the settings do not read.
        const bool builds = readSongSettings(toml, "SONG.toml", settings, report, error) &&
                            buildSongImageFromMidi(settings, midi, "SONG.mid", rebuilt, report, error);
        if (!builds) {
            limits.push_back("the files would not build (" + error + ")");
        } else if (rebuilt != image) {
            // Finds the first differing byte, counted from 0. If one image is the beginning of the
            // other, this is the length of the shorter one: 100 bytes against 120 gives 100.
            size_t at = 0;
            while (at < rebuilt.size() && at < image.size() && rebuilt[at] == image[at]) ++at;
            limits.push_back("the files would build another image (from byte " + std::to_string(at) + " on)");
        }
        // The message of a failed trial is already in `limits`. Left here, it would pass for the
        // cause of a later write error, which is looked up only when `error` is empty.
        error.clear();
    }
    if (!limits.empty()) {
        std::string what;
        // Joins the limits with "; " so that they stay on one line, as the help promises.
        for (const std::string& l : limits) what += (what.empty() ? "" : "; ") + l;
        if (!lossy) {
            return reportFailure(kExitBadInput, "'" + input + "' cannot be written back exactly: " + what +
                                                    " (--lossy writes the files all the same)");
        }
        reportWarning("the files do not give '" + input + "' back exactly: " + what);
    }
    // The first change on disk. Every refusal above leaves even the folder unmade.
    if (!makeOutputFolder(dir, error)) return reportFailure(kExitBadInput, error);
    OutputFile tomlFile;
    OutputFile midiFile;
    // Stops at the first step that fails. Both files are open and fully handed to fwrite before
    // either is committed, and the MIDI file is committed first, so a new SONG.toml is not put in
    // place ahead of the MIDI file it names.
    const bool ok = openOutput(midiFile, midiPath, error) && openOutput(tomlFile, tomlPath, error) &&
                    std::fwrite(midi.data(), 1, midi.size(), midiFile.file) == midi.size() &&
                    std::fwrite(toml.data(), 1, toml.size(), tomlFile.file) == toml.size() &&
                    commitOutput(midiFile, error) && commitOutput(tomlFile, error);
    if (!ok) {
        // A short fwrite sets no message of its own, so errno supplies it. It is read before the
        // calls below, which could change it.
        if (error.empty()) error = "cannot write into '" + dir + "': " + std::strerror(errno);
        // Both are given up whichever step failed, so abandonOutput has to accept a file that was
        // not opened yet or is already committed.
        abandonOutput(midiFile);
        abandonOutput(tomlFile);
        return reportFailure(kExitBadInput, error);
    }
    return kExitOk;
}

int runInfo(int argc, char** argv) {
    std::string input;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        if (isHelp(argv[i])) {
            std::fputs(kInfoHelp, stdout);
            return kExitOk;
        }
        if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return usage(kInfoHelp, std::string("unknown option '") + argv[i] + "'");
        } else if (input.empty()) {
            input = argv[i];
        } else {
            return usage(kInfoHelp, "one image at a time");
        }
    }
    // One test covers both cases: no arguments gives the full help, while "--json" alone gives the
    // one-line message.
    if (input.empty()) return usage(kInfoHelp, argc < 2 ? "" : "no song image given");
    std::vector<uint8_t> image;
    DecodedSong decoded;
    SongValidation check;
    if (int rc = loadDecoded(input, image, decoded, check); rc != kExitOk) return rc;
    // Both forms come from the same decoded song and validation result. The text is complete
    // before printing starts, so a failed load puts nothing on standard output.
    const std::string text = json ? songInfoJson(decoded, check) : songInfoText(decoded, check);
    std::fputs(text.c_str(), stdout);
    return kExitOk;
}

}  // namespace zorvi
