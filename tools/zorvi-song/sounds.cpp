// zorvi-song preview and say: sounds to try, written as WAV files.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The options and exit codes listed here are plain text that nothing ties to runPreview, so a
// change to the parsing there needs the same change here.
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

// The defaults named here (voice/speaker, 48, 0.3) are set separately at the top of runSay, so
// both places must change together.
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

namespace {

// Seconds passed through renderToWav to renderSongToMemory as the tail.
constexpr double kPreviewTailSeconds = 4.0;
constexpr double kSayTailSeconds = 2.0;

// Takes the help topic from the last word of commandName(): "zorvi-song say" gives "say". Without
// a space rfind returns npos, and npos + 1 wraps to 0, so the whole name is used.
int usageError(const std::string& message) {
    return reportFailure(kExitUsage, message + " (see 'zorvi-song help " +
                                         commandName().substr(commandName().rfind(' ') + 1) + "')");
}

// Returns what reportFailure returns, so a command can report a failure and leave with its exit
// code in one statement.
int inputError(const std::string& message) { return reportFailure(kExitBadInput, message); }

// Renders the song and writes it into out, opened (and so checked) before:
// a temporary file renamed over the name, or a stream written in place.
bool renderToWav(const SongRecord& song, double tail, OutputFile& out, std::vector<float>& frames,
                 std::string& error) {
    std::vector<uint8_t> image;
    try {
        // An exception from building the image becomes an error text here, so the callers have a
        // single way to handle failure: a false result, then abandonOutput.
        image = writeSongImage(song);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    if (!renderSongToMemory(image, tail, frames, error)) return false;
    WavWriter wav;
    // The samples are interleaved stereo, two floats to a frame: 88200 floats make 44100 frames.
    const uint32_t count = uint32_t(frames.size() / 2);
    // The exact count is known before the first byte, so the header is right from the start and
    // finishWav has nothing to rewrite. That lets the same call serve a stream that can't be
    // rewound.
    if (!beginWav(wav, out.file, out.seekable, WavFormat::pcm16, kRenderRate, count) ||
        !writeWavFrames(wav, frames.data(), count) || !finishWav(wav)) {
        error = "cannot write '" + out.path + "': " + wav.error;
        return false;
    }
    // Committed only once the whole WAV has been written; on each earlier return the output is
    // still uncommitted and is left to the caller to abandon.
    return commitOutput(out, error);
}

// A preset that fails to load still gets its line, with the error in parentheses, and the listing
// goes on. Load warnings are dropped here, unlike in runPreview.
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

// Reads all arguments before acting on them, then loads the preset, opens the output, renders and
// reports. The preset comes before the output, so a mistyped name ends the command before
// openOutput is reached.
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
            // Only noted here and acted on after the loop, so that a preset or -o beside --list is
            // refused in whichever order they come.
            list = true;
        } else if (arg == "-o" || arg == "--output") {
            // Since an empty file name is refused here, an empty output after the loop can only
            // mean that -o wasn't given.
            if (!takeValue(args, output) || output.empty()) return usageError(arg + " needs a file name");
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is one character long, so it doesn't count as an option and is taken as
            // the preset name.
            return usageError("unknown option '" + arg + "'");
        } else if (!name.empty()) {
            return usageError("one preset at a time");
        } else {
            name = arg;
        }
    }
    if (list) {
        if (!name.empty() || !output.empty()) return usageError("--list takes nothing else");
        listPresets();
        return kExitOk;
    }
    if (name.empty()) return usageError("no preset given");
    if (output.empty()) return usageError("no output file given (-o OUT.wav)");
    InstrumentSource preset;
    std::vector<std::string> warnings;
    std::string error;
    if (!loadPreset(name, preset, warnings, error)) return inputError(error);
    for (const std::string& w : warnings) reportWarning(w);
    OutputFile out;
    if (!openOutput(out, output, error)) return inputError(error);
    // The same family has to go to the song, to the first note's time and to the checks, or the
    // measures would be taken against a different phrase than the one rendered.
    const std::string family = presetFamily(name, preset);
    std::vector<float> frames;
    if (!renderToWav(previewSong(preset, family), kPreviewTailSeconds, out, frames, error)) {
        abandonOutput(out);
        return inputError(error);
    }
    // The report goes to stderr when the sound itself goes to stdout.
    std::FILE* report = out.toStdout ? stderr : stdout;
#if ZORVI_RENDER_ANALYSIS
    PresetMeasures measures;
    if (!measurePreview(frames, previewFirstNoteSeconds(preset, family), measures, error))
        return inputError(error);
    std::fprintf(report, "%s (%s): %s\n", name.c_str(), family.c_str(),
                 presetMeasuresLine(name, family, measures).c_str());
    // By now the WAV is committed, so a problem found in the sound is just a warning and the exit
    // code stays kExitOk.
    for (const std::string& problem : presetProblems(name, family, measures)) reportWarning(problem);
#else
    (void)report;
#endif
    return kExitOk;
}

// Follows the same order as runPreview, with the text checked and turned into a song before the
// output is opened: a text that speechSong refuses never gets as far as openOutput.
int runSay(int argc, char** argv) {
    std::string text;
    // Kept apart from text because an empty argument is still a given text; testing text.empty()
    // would confuse it with none and let a second text through.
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
            if (!takeValue(args, output) || output.empty()) return usageError(arg + " needs a file name");
        } else if (arg == "--voice") {
            if (!takeValue(args, voiceName) || voiceName.empty()) return usageError("--voice needs a preset");
        } else if (arg == "--note") {
            char* end = nullptr;
            // The comma expression stores the number, then tests that parsing reached the end:
            // "60x" stops at the x and is refused, while "200" parses but fails the range. The
            // empty check is needed because strtol turns "" into 0 with end already at the
            // terminator.
            if (!takeValue(args, v) || v.empty() ||
                (note = int(std::strtol(v.c_str(), &end, 10)), *end != '\0') || note < 0 || note > 127) {
                return usageError("--note needs a MIDI note from 0 to 127");
            }
        } else if (arg == "--hold") {
            char* end = nullptr;
            // The range is written as a negated "inside" test so that NaN, which strtod accepts as
            // "nan", is refused too: every comparison with it is false.
            if (!takeValue(args, v) || v.empty() || (hold = std::strtod(v.c_str(), &end), *end != '\0') ||
                !(hold > 0.0 && hold <= 10.0)) {
                return usageError("--hold needs a number of seconds above 0, at most 10");
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option '" + arg + "'");
        } else if (haveText) {
            return usageError("one text at a time (put it in quotes)");
        } else {
            text = args.argv[args.at];  // as given, "=" and all
            haveText = true;
        }
    }
    if (!haveText) return usageError("no text given");
    if (output.empty()) return usageError("no output file given (-o OUT.wav)");
    // The unsigned type matters: where plain char is signed, bytes above 127 would be negative and
    // pass the test. An accented letter in UTF-8 is refused at its first byte.
    for (unsigned char c : text) {
        if (c > 127) return inputError("phoneme texts are 7-bit characters");
    }
    // Problems found here are warnings and don't stop the command.
    for (const PhonemeProblem& problem : checkPhonemeText(text)) {
        reportWarning("character " + std::to_string(problem.position) + ": " + problem.what +
                      " (it plays as a pause)");
    }
    InstrumentSource voice;
    std::vector<std::string> warnings;
    std::string error;
    if (!loadPreset(voiceName, voice, warnings, error)) return inputError(error);
    SongRecord song;
    // The cast loses nothing, since note is either the default 48 or has passed the 0 to 127
    // check.
    if (!speechSong(text, voice, uint8_t(note), hold, song, error)) return inputError(error);
    OutputFile out;
    if (!openOutput(out, output, error)) return inputError(error);
    std::vector<float> frames;
    if (!renderToWav(song, kSayTailSeconds, out, frames, error)) {
        abandonOutput(out);
        return inputError(error);
    }
    // The whole-number division gives frames first: 88200 floats are 44100 frames, which is 1.00 s
    // at 44100 Hz.
    std::fprintf(out.toStdout ? stderr : stdout, "%.2f s of speech\n",
                 double(frames.size() / 2) / kRenderRate);
    return kExitOk;
}

}  // namespace zorvi
