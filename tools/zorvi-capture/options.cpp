/*
 * Walks argv once from left to right, then checks the rules that span several options. A long
 * option is split at its "=", the name is matched, the value comes from the same or the next
 * argument, and the branch for that name parses it into options. The first bad argument ends the
 * walk with a message in error, so options may then be partly filled in. The checks on
 * combinations wait until the walk is over, which lets the options come in any order.
 */
#include "options.h"

#include <cctype>
#include <charconv>

#include "frame_list.h"

namespace zorvi {
namespace {

// "12-40" gives 12 and 40; "12" is parsed twice and gives the one-frame range 12 to 12. first and
// last are written even when parsing fails, so the result must be tested before they are used.
bool parseRange(const std::string& text, int64_t& first, int64_t& last) {
    const size_t dash = text.find('-');
    int a = 0;
    int b = 0;
    const bool ok = dash == std::string::npos ? parseFrameNumber(text, a) && parseFrameNumber(text, b)
                                              : parseFrameNumber(text.substr(0, dash), a) &&
                                                    parseFrameNumber(text.substr(dash + 1), b);
    first = a;
    last = b;
    return ok;
}

// Only the text is lowered, so the suffix must be given in lower case: "A.MP4" ends with ".mp4". A
// text no longer than the suffix fails, which refuses a bare ".mp4" as a file name.
bool endsWith(const std::string& text, const char* suffix) {
    const std::string s = suffix;
    if (text.size() <= s.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = text[text.size() - s.size() + i];
        // tolower is undefined for negative values, which a plain char can hold for bytes outside
        // ASCII.
        if (std::tolower(static_cast<unsigned char>(c)) != s[i]) return false;
    }
    return true;
}

OptionsResult usage(std::string& error, const std::string& message) {
    error = message;
    return OptionsResult::usage;
}

}  // namespace

OptionsResult parseCaptureOptions(int argc, char** argv, CaptureOptions& options, std::string& error) {
    bool haveCrf = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        // The split is at the first "=", so "--output=a=b.mp4" names the file a=b.mp4. Short
        // options are not split: "-o=a.mp4" stays whole and is refused as unknown.
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inlineValue = true;
            }
        }
        if (arg == "-h" || arg == "--help") return OptionsResult::help;
        if (arg == "--version") return OptionsResult::version;
        if (arg == "--lossless") {
            if (inlineValue) return usage(error, "--lossless takes no value");
            options.lossless = true;
            continue;
        }
        // Unknown names are refused before a value is taken, so the last else of the chain below
        // can only be --crf.
        if (arg != "--config" && arg != "-o" && arg != "--output" && arg != "--frames" && arg != "--crf") {
            if (arg.size() > 1 && arg[0] == '-') return usage(error, "unknown option \"" + arg + "\"");
            return usage(error, "unexpected argument \"" + arg + "\"");
        }
        if (!inlineValue) {
            if (i + 1 >= argc) return usage(error, arg + " needs a value");
            // The next argument is taken whatever it looks like, and i moves past it so that it is
            // not read as an option too.
            value = argv[++i];
        }
        if (arg == "--config") {
            if (value == "wide") {
                options.display = kWideDisplay;
            } else if (value == "classic") {
                options.display = kClassicDisplay;
            } else {
                return usage(error, "--config is wide or classic, not \"" + value + "\"");
            }
        } else if (arg == "-o" || arg == "--output") {
            if (endsWith(value, ".mp4")) {
                options.container = Container::mp4;
            } else if (endsWith(value, ".mkv")) {
                options.container = Container::matroska;
            } else {
                return usage(error, "the output is an .mp4 or .mkv file, not \"" + value + "\"");
            }
            options.output = value;
        } else if (arg == "--frames") {
            int64_t first = 0;
            int64_t last = 0;
            if (!parseRange(value, first, last)) {
                return usage(error, "--frames takes A-B or N (frame numbers from 1), not \"" + value + "\"");
            }
            if (first < 1) return usage(error, "frame numbers start at 1: \"" + value + "\"");
            if (first > last) return usage(error, "frame range \"" + value + "\" runs backwards");
            // first is at least 1 and last no smaller, so an explicit range can never store the 0
            // that means the demo's end.
            options.firstFrame = first;
            options.lastFrame = last;
        } else {
            int crf = -1;
            const char* end = value.data() + value.size();
            const auto parsed = std::from_chars(value.data(), end, crf);
            // The test on ptr refuses trailing text such as "20x", which from_chars alone would
            // accept as 20.
            if (parsed.ec != std::errc() || parsed.ptr != end || crf < 0 || crf > 51) {
                return usage(error, "--crf takes a whole number from 0 to 51, not \"" + value + "\"");
            }
            options.crf = crf;
            haveCrf = true;
        }
    }
    if (options.output.empty()) return usage(error, "no output file given (-o FILE.mp4 or FILE.mkv)");
    if (options.lossless && options.container != Container::matroska) {
        return usage(error, "--lossless writes Matroska: name the output .mkv");
    }
    // options.crf holds a default, so haveCrf is what tells a given value from none.
    if (options.lossless && haveCrf)
        return usage(error, "--crf sets the H.264 quality, which --lossless does not use");
    return OptionsResult::run;
}

}  // namespace zorvi
