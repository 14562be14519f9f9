#include "option_values.h"

#include <cerrno>
#include <cstdlib>

namespace zorvi {

bool parseSeed(const char* text, uint32_t& seed) {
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
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char* end = nullptr;
        long channel = std::strtol(part.c_str(), &end, 10);
        if (part.empty() || *end != '\0' || channel < 1 || channel > 16) return false;
        mask |= 1u << (channel - 1);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return true;
}

}  // namespace zorvi
