// zorvi-song preview and say: sounds to try, written as WAV files.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "commands.h"
#include "option_values.h"
#include "phoneme_text.h"
#include "preset_library.h"
#include "memory_render.h"
#include "song_render.h"
#include "sound_preview.h"
#include "wav_writer.h"
#if ZORVI_RENDER_ANALYSIS
#include "preset_checks.h"
#endif

namespace zorvi {

namespace {

const char kPreviewHelp[] =
    "usage: zorvi-song preview PRESET -o OUT.wav\n"
    "       zorvi-song preview --list\n"
    "\n"
    "Plays a preset of the instrument library (bass/acid, pad/warm, drums/kick, ...)\n"
    "in a short phrase of its family's register, or a drum at its own pitch, through\n"
    "a moderate room, and writes the sound to OUT.wav (16-bit, 44100 Hz). Then it\n"
    "prints the loudness and what the family is checked for.\n"
    "\n"
    "  -o, --output OUT   the WAV file to write\n"
    "  --list             list the presets with their descriptions\n"
    "  -h, --help         this text\n"
    "\n"
    "Exit codes: 0 written, 1 unknown preset or unwritable output, 2 usage.\n";

const char kSayHelp[] =
    "usage: zorvi-song say \"TEXT\" -o OUT.wav [--voice PRESET] [--note N] [--hold SECONDS]\n"
    "\n"
    "Speaks a phoneme text on the speech channel (16) and writes the sound to\n"
    "OUT.wav, to try texts before they go into a song. A text with \"!\" and \"_\"\n"
    "markers gets a note on at every \"!\" and the note off at every \"_\"; a text\n"
    "without them is held until it has been spoken once.\n"
    "\n"
    "  -o, --output OUT   the WAV file to write\n"
    "  --voice PRESET     the instrument that sounds through the voice\n"
    "                     (default voice/speaker)\n"
    "  --note N           the MIDI note it speaks on (default 48, C3: 131 Hz)\n"
    "  --hold SECONDS     how long a note is held before each \"_\" (default 0.3)\n"
    "  -h, --help         this text\n"
    "\n"
    "The text language: phonemes such as aa ae ah ao aw ax ay b ch d dh eh er ey f\n"
    "g h ih iy j k l m n ng ow oy p r s sh t th uh uw v w y z (case does not matter),\n"
    "a number before a phoneme to lengthen it, a space for a pause, \"!\" to wait\n"
    "for a note on and \"_\" for the note off. See the README for all of them.\n"
    "\n"
    "Exit codes: 0 written, 1 bad text, unknown voice or unwritable output, 2 usage.\n";

constexpr double kPreviewTailSeconds = 4.0;
constexpr double kSayTailSeconds = 2.0;

int usageError(const char* command, const std::string& message) {
    std::fprintf(stderr, "zorvi-song %s: %s (see zorvi-song %s --help)\n", command, message.c_str(), command);
    return kExitUsage;
}

int inputError(const char* command, const std::string& message) {
    std::fprintf(stderr, "zorvi-song %s: %s\n", command, message.c_str());
    return kExitBadInput;
}

// Writes the frames under a temporary name and renames it over `path`.
bool writeWavFile(const std::string& path, const std::vector<float>& frames, std::string& error) {
#ifdef _WIN32
    const long pid = long(_getpid());
#else
    const long pid = long(getpid());
#endif
    const std::string temporary = path + ".partial-" + std::to_string(pid);
    WavWriter wav;
    bool ok = openWav(wav, temporary, WavFormat::pcm16, kRenderRate) &&
              writeWavFrames(wav, frames.data(), uint32_t(frames.size() / 2));
    if (!ok) {
        error = "cannot write '" + path + "': " + wav.error;
        abandonWav(wav);
        std::remove(temporary.c_str());
        return false;
    }
    if (!finishWav(wav)) {
        error = "cannot write '" + path + "': " + wav.error;
        std::remove(temporary.c_str());
        return false;
    }
#ifdef _WIN32
    std::remove(path.c_str());
#endif
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool renderToWav(const SongRecord& song, double tail, const std::string& path, std::vector<float>& frames,
                 std::string& error) {
    std::vector<uint8_t> image;
    try {
        image = writeSongImage(song);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return renderSongToMemory(image, tail, frames, error) && writeWavFile(path, frames, error);
}

void listPresets() {
    for (const std::string& name : presetNames()) {
        InstrumentSource preset;
        std::vector<std::string> warnings;
        std::string error;
        if (!loadPreset(name, preset, warnings, error)) {
            std::printf("%-24s (%s)\n", name.c_str(), error.c_str());
            continue;
        }
        std::printf("%-24s %s\n", name.c_str(), preset.description.c_str());
    }
}

}  // namespace

int runPreview(int argc, char** argv) {
    std::string name;
    std::string output;
    bool list = false;
    ArgumentReader args{argc, argv};
    while (nextArgument(args)) {
        const std::string& arg = args.arg;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kPreviewHelp, stdout);
            return kExitOk;
        }
        if (arg == "--list") {
            list = true;
        } else if (arg == "-o" || arg == "--output") {
            if (!takeValue(args, output) || output.empty())
                return usageError("preview", arg + " needs a file name");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("preview", "unknown option '" + arg + "'");
        } else if (!name.empty()) {
            return usageError("preview", "one preset at a time");
        } else {
            name = arg;
        }
    }
    if (list) {
        if (!name.empty() || !output.empty()) return usageError("preview", "--list takes nothing else");
        listPresets();
        return kExitOk;
    }
    if (name.empty()) return usageError("preview", "no preset given");
    if (output.empty()) return usageError("preview", "no output file given (-o OUT.wav)");
    InstrumentSource preset;
    std::vector<std::string> warnings;
    std::string error;
    if (!loadPreset(name, preset, warnings, error)) return inputError("preview", error);
    for (const std::string& w : warnings)
        std::fprintf(stderr, "zorvi-song preview: warning: %s\n", w.c_str());
    const std::string family = presetFamily(name, preset);
    std::vector<float> frames;
    if (!renderToWav(previewSong(preset, family), kPreviewTailSeconds, output, frames, error))
        return inputError("preview", error);
#if ZORVI_RENDER_ANALYSIS
    PresetMeasures measures;
    if (!measurePreview(frames, previewFirstNoteSeconds(preset, family), measures, error))
        return inputError("preview", error);
    std::printf("%s (%s): %s\n", name.c_str(), family.c_str(),
                presetMeasuresLine(name, family, measures).c_str());
    for (const std::string& problem : presetProblems(name, family, measures))
        std::fprintf(stderr, "zorvi-song preview: warning: %s\n", problem.c_str());
#endif
    return kExitOk;
}

int runSay(int argc, char** argv) {
    std::string text;
    bool haveText = false;
    std::string output;
    std::string voiceName = "voice/speaker";
    int note = 48;
    double hold = 0.3;
    ArgumentReader args{argc, argv};
    while (nextArgument(args)) {
        const std::string& arg = args.arg;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kSayHelp, stdout);
            return kExitOk;
        }
        std::string v;
        if (arg == "-o" || arg == "--output") {
            if (!takeValue(args, output) || output.empty())
                return usageError("say", arg + " needs a file name");
        } else if (arg == "--voice") {
            if (!takeValue(args, voiceName) || voiceName.empty())
                return usageError("say", "--voice needs a preset");
        } else if (arg == "--note") {
            char* end = nullptr;
            if (!takeValue(args, v) || v.empty() ||
                (note = int(std::strtol(v.c_str(), &end, 10)), *end != '\0') || note < 0 || note > 127) {
                return usageError("say", "--note needs a MIDI note from 0 to 127");
            }
        } else if (arg == "--hold") {
            char* end = nullptr;
            if (!takeValue(args, v) || v.empty() || (hold = std::strtod(v.c_str(), &end), *end != '\0') ||
                !(hold > 0.0 && hold <= 10.0)) {
                return usageError("say", "--hold needs a number of seconds above 0, at most 10");
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("say", "unknown option '" + arg + "'");
        } else if (haveText) {
            return usageError("say", "one text at a time (put it in quotes)");
        } else {
            text = args.argv[args.at];  // as given, "=" and all
            haveText = true;
        }
    }
    if (!haveText) return usageError("say", "no text given");
    if (output.empty()) return usageError("say", "no output file given (-o OUT.wav)");
    for (unsigned char c : text) {
        if (c > 127) return inputError("say", "phoneme texts are 7-bit characters");
    }
    for (const PhonemeProblem& problem : checkPhonemeText(text)) {
        std::fprintf(stderr, "zorvi-song say: warning: character %zu: %s (it plays as a pause)\n",
                     problem.position, problem.what.c_str());
    }
    InstrumentSource voice;
    std::vector<std::string> warnings;
    std::string error;
    if (!loadPreset(voiceName, voice, warnings, error)) return inputError("say", error);
    SongRecord song;
    if (!speechSong(text, voice, uint8_t(note), hold, song, error)) return inputError("say", error);
    std::vector<float> frames;
    if (!renderToWav(song, kSayTailSeconds, output, frames, error)) return inputError("say", error);
    std::printf("%.2f s of speech\n", double(frames.size() / 2) / kRenderRate);
    return kExitOk;
}

}  // namespace zorvi
