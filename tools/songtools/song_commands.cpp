// zorvi-song build, export and info.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/song/song_validate.h"
#include "song_commands.h"
#include "file_io.h"
#include "preset_library.h"
#include "song_decode.h"
#include "song_file.h"
#include "song_info.h"

namespace zorvi {
namespace {

bool isHelp(const char* a) { return std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0; }

int usage(const char* text, const std::string& message) {
    if (!message.empty()) std::fprintf(stderr, "zorvi-song: %s\n", message.c_str());
    std::fputs(text, stderr);
    return kSongToolUsage;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "zorvi-song: %s\n", message.c_str());
    return kSongToolBadInput;
}

// Reads and fully checks an image from a file.
int loadImage(const std::string& path, std::vector<uint8_t>& image, DecodedSong& decoded,
              SongValidation& check) {
    std::string error;
    if (!readWholeFile(path, image, error)) return failure(error);
    check = validateSongImage(image.data(), image.size());
    if (!check.ok) return failure(path + ": not a playable song image: " + check.message);
    if (!decodeSongImage(image.data(), image.size(), decoded, error)) return failure(path + ": " + error);
    return kSongToolOk;
}

const char kBuildUsage[] =
    "usage: zorvi-song build SONG.toml -o IMAGE [--gm] [--verbose]\n"
    "  Builds a song image from the sound design in SONG.toml and the MIDI file it names.\n"
    "  --gm       play the MIDI file as General MIDI (as gm = true in SONG.toml): each\n"
    "             program takes the library instrument of its GM family unless SONG.toml\n"
    "             defines it; the drums of channel 10 are split onto free channels\n"
    "  --verbose  also list what the MIDI file held that a song cannot carry\n";

const char kExportUsage[] =
    "usage: zorvi-song export IMAGE -o DIR [--force]\n"
    "  Writes DIR/SONG.toml and DIR/SONG.mid; building them gives the image back.\n"
    "  Instruments whose bytes are a library preset's are named after it.\n"
    "  --force    replace a SONG.toml or SONG.mid that is already in DIR\n";

const char kInfoUsage[] =
    "usage: zorvi-song info IMAGE [--json]\n"
    "  Shows the header, tempo, events per channel, instruments, block sizes and duration.\n";

}  // namespace

int runBuild(int argc, char** argv) {
    std::string input;
    std::string output;
    bool verbose = false;
    BuildOptions options;
    for (int i = 1; i < argc; ++i) {
        if (isHelp(argv[i])) {
            std::fputs(kBuildUsage, stdout);
            return kSongToolOk;
        }
        if (std::strcmp(argv[i], "--gm") == 0) {
            options.generalMidi = true;
            continue;
        }
        if (std::strcmp(argv[i], "-o") == 0 || std::strcmp(argv[i], "--output") == 0) {
            if (++i >= argc) return usage(kBuildUsage, "-o needs a file name");
            output = argv[i];
        } else if (std::strcmp(argv[i], "--verbose") == 0 || std::strcmp(argv[i], "-v") == 0) {
            verbose = true;
        } else if (argv[i][0] == '-') {
            return usage(kBuildUsage, std::string("unknown option ") + argv[i]);
        } else if (input.empty()) {
            input = argv[i];
        } else {
            return usage(kBuildUsage, "one song file at a time");
        }
    }
    if (input.empty() || output.empty()) return usage(kBuildUsage, "");
    std::vector<uint8_t> image;
    BuildReport report;
    std::string error;
    bool ok = buildSongImage(input, image, report, error, options);
    for (const std::string& n : report.notices) std::fprintf(stderr, "zorvi-song: notice: %s\n", n.c_str());
    for (const std::string& w : report.warnings) std::fprintf(stderr, "zorvi-song: warning: %s\n", w.c_str());
    if (verbose) {
        for (const std::string& w : report.ignored)
            std::fprintf(stderr, "zorvi-song: ignored: %s\n", w.c_str());
    } else if (!report.ignored.empty()) {
        std::fprintf(stderr,
                     "zorvi-song: %zu MIDI events a song cannot carry were ignored (--verbose lists them)\n",
                     report.ignored.size());
    }
    if (!ok) return failure(error);
    if (!writeFileAtomically(output, image.data(), image.size(), error)) return failure(error);
    return kSongToolOk;
}

int runExport(int argc, char** argv) {
    std::string input;
    std::string dir;
    bool force = false;
    for (int i = 1; i < argc; ++i) {
        if (isHelp(argv[i])) {
            std::fputs(kExportUsage, stdout);
            return kSongToolOk;
        }
        if (std::strcmp(argv[i], "--force") == 0) {
            force = true;
            continue;
        }
        if (std::strcmp(argv[i], "-o") == 0 || std::strcmp(argv[i], "--output") == 0) {
            if (++i >= argc) return usage(kExportUsage, "-o needs a folder");
            dir = argv[i];
        } else if (argv[i][0] == '-') {
            return usage(kExportUsage, std::string("unknown option ") + argv[i]);
        } else if (input.empty()) {
            input = argv[i];
        } else {
            return usage(kExportUsage, "one image at a time");
        }
    }
    if (input.empty() || dir.empty()) return usage(kExportUsage, "");
    std::vector<uint8_t> image;
    DecodedSong decoded;
    SongValidation check;
    if (int rc = loadImage(input, image, decoded, check); rc != kSongToolOk) return rc;

    const std::string tomlPath = (std::filesystem::path(dir) / "SONG.toml").string();
    const std::string midiPath = (std::filesystem::path(dir) / "SONG.mid").string();
    if (!force) {
        for (const std::string& path : {tomlPath, midiPath}) {
            std::error_code ec;
            if (std::filesystem::exists(path, ec)) {
                return failure(path +
                               " is already there; export writes no file over it (--force replaces "
                               "it, or give another folder)");
            }
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return failure(dir + ": cannot create the folder (" + ec.message() + ")");
    nameLibraryPresets(decoded);
    std::string toml = writeSongToml(decoded, "SONG.mid");
    std::vector<uint8_t> midi = writeMidiFile(songToMidi(decoded.song));
    std::string error;
    if (!writeFileAtomically(midiPath, midi.data(), midi.size(), error)) return failure(error);
    if (!writeFileAtomically(tomlPath, toml.data(), toml.size(), error)) return failure(error);
    return kSongToolOk;
}

int runInfo(int argc, char** argv) {
    std::string input;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        if (isHelp(argv[i])) {
            std::fputs(kInfoUsage, stdout);
            return kSongToolOk;
        }
        if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (argv[i][0] == '-') {
            return usage(kInfoUsage, std::string("unknown option ") + argv[i]);
        } else if (input.empty()) {
            input = argv[i];
        } else {
            return usage(kInfoUsage, "one image at a time");
        }
    }
    if (input.empty()) return usage(kInfoUsage, "");
    std::vector<uint8_t> image;
    DecodedSong decoded;
    SongValidation check;
    if (int rc = loadImage(input, image, decoded, check); rc != kSongToolOk) return rc;
    std::string text = json ? songInfoJson(decoded, check) : songInfoText(decoded, check);
    std::fputs(text.c_str(), stdout);
    return kSongToolOk;
}

}  // namespace zorvi
