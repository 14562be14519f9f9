/*
 * Walks a speech text once from left to right and collects what the phoneme table cannot account
 * for. At each position it takes a wait marker, or a run of digits followed by a phoneme name, and
 * tries the names in table order through matchLength. A character that fits nothing is noted and
 * stepped over, so one pass finds the later problems too.
 */
#include "phoneme_text.h"

#include "audio/speech/speech_tables.h"

namespace zorvi {
namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// As the sequencer matches: letters without regard to case.
size_t matchLength(const std::string& text, size_t at, const char* name) {
    // A name fills up to four characters and needs no closing zero when it fills all four. Setting
    // bit 0x20 makes 'A' (0x41) equal to 'a' (0x61).
    size_t n = 0;
    for (; n < 4 && name[n] != 0; ++n) {
        if (at + n >= text.size()) return 0;
        if ((static_cast<unsigned char>(text[at + n]) | 0x20) != (static_cast<unsigned char>(name[n]) | 0x20))
            return 0;
    }
    return n;
}

}  // namespace

std::vector<PhonemeProblem> checkPhonemeText(const std::string& text) {
    std::vector<PhonemeProblem> problems;
    size_t p = 0;
    while (p < text.size()) {
        const char c = text[p];
        if (c == '!' || c == '_') {
            ++p;
            continue;
        }
        const size_t numberStart = p;
        while (p < text.size() && isDigit(static_cast<unsigned char>(text[p]))) ++p;
        if (p == text.size()) {
            problems.push_back({numberStart + 1, "the number at the end has no phoneme after it"});
            break;
        }
        size_t length = 0;
        // The first match ends the search, so table order decides between names that begin alike.
        for (int32_t e = 0; e < kPausePhoneme && length == 0; ++e)
            length = matchLength(text, p, kPhonemeTable[e].name);
        if (length > 0) {
            p += length;
            continue;
        }
        const char bad = text[p];
        if (bad != ' ') {
            std::string what = "'";
            what += bad;
            what += '\'';
            // The loop's start has already taken any marker without digits before it.
            if ((bad == '!' || bad == '_') && p > numberStart) {
                what += " after a number is no wait marker";
            } else {
                what += " begins no phoneme name";
            }
            problems.push_back({p + 1, what});
        }
        ++p;
    }
    return problems;
}

std::vector<std::string> phonemeNames() {
    std::vector<std::string> names;
    for (int32_t e = 0; e < kPausePhoneme; ++e) names.emplace_back(kPhonemeTable[e].name);
    return names;
}

}  // namespace zorvi
