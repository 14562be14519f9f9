/*
 * Splits a command line into names and values and checks two kinds of value. A command loops on
 * nextArgument and calls takeValue for an option that needs a value; the text then goes to
 * parseSeed or parseChannels.
 */
#include "option_values.h"

#include <cerrno>
#include <cstdlib>

namespace zorvi {

bool nextArgument(ArgumentReader& reader) {
    if (++reader.at >= reader.argc) return false;
    reader.arg = reader.argv[reader.at];
    reader.value.clear();
    reader.inlineValue = false;
    if (reader.arg.rfind("--", 0) == 0) {
        const size_t eq = reader.arg.find('=');
        if (eq != std::string::npos) {
            // Copied before the name is cut, which would drop it; "--from=12.5" becomes "--from"
            // and "12.5".
            reader.value = reader.arg.substr(eq + 1);
            reader.arg.resize(eq);
            reader.inlineValue = true;
        }
    }
    return true;
}

bool takeValue(ArgumentReader& reader, std::string& out) {
    if (reader.inlineValue) {
        out = reader.value;
        return true;
    }
    if (reader.at + 1 >= reader.argc) return false;
    out = reader.argv[++reader.at];
    return true;
}

bool parseSeed(const char* text, uint32_t& seed) {
    // strtoull would accept a sign and wrap a negative number round.
    if (!*text || *text == '-' || *text == '+') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    seed = uint32_t(v);
    return true;
}

bool parseChannels(const std::string& text, uint32_t& mask) {
    mask = 0;
    size_t at = 0;
    // The <= lets "1," yield an empty last part, which is refused.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char* end = nullptr;
        long channel = std::strtol(part.c_str(), &end, 10);
        if (part.empty() || *end != '\0' || channel < 1 || channel > 16) return false;
        // Channel 1 is bit 0: "1,2,16" gives 0x8003.
        mask |= 1u << (channel - 1);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return true;
}

}  // namespace zorvi
