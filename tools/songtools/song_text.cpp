/*
 * Turns a song file's text into pure ASCII in one pass, with a small state machine that tells
 * comments from the four kinds of TOML string. Beyond ASCII, decodeAt measures the character; in a
 * comment it is blanked, elsewhere describe words the error and the pass stops. ASCII text is
 * copied unchanged, so lines keep their numbers for the parser that reads the result.
 */
#include "song_text.h"

#include <cstdint>
#include <cstdio>

namespace zorvi {
namespace {

// The code point of the UTF-8 sequence at text[at] and its length in bytes;
// an invalid sequence gives its first byte alone, as 0x110000 + the byte.
uint32_t decodeAt(const std::string& text, size_t at, size_t& length) {
    // Reading past the end gives 0, which is no continuation byte, so a sequence cut off by the
    // end of the text counts as invalid.
    const auto byte = [&](size_t i) { return i < text.size() ? uint8_t(text[i]) : uint8_t(0); };
    const uint8_t b0 = byte(at);
    int extra = 0;
    uint32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        length = 1;
        return 0x110000u + b0;
    }
    for (int i = 1; i <= extra; ++i) {
        const uint8_t b = byte(at + size_t(i));
        if ((b & 0xC0) != 0x80) {
            length = 1;
            return 0x110000u + b0;
        }
        // Each continuation byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
        cp = cp << 6 | (b & 0x3F);
    }
    length = size_t(extra) + 1;
    return cp;
}

std::string describe(uint32_t cp) {
    char name[48];
    if (cp >= 0x110000u) {
        std::snprintf(name, sizeof name, "the byte 0x%02X (not UTF-8)", unsigned(cp - 0x110000u));
    } else {
        std::snprintf(name, sizeof name, "the character U+%04X", unsigned(cp));
    }
    return name;
}

enum class Lexed { plain, comment, basic, literal, multiBasic, multiLiteral };

bool startsWith(const std::string& text, size_t at, const char* what) {
    // A rest shorter than three characters compares unequal; at must not exceed the text's size,
    // or compare throws.
    return text.compare(at, 3, what) == 0;
}

}  // namespace

bool songTextForParser(const std::string& text, const std::string& file, std::string& out,
                       std::string& error) {
    out.clear();
    out.reserve(text.size());
    size_t at = startsWith(text, 0, "\xEF\xBB\xBF") ? 3 : 0;
    Lexed state = Lexed::plain;
    int line = 1;
    int column = 1;
    while (at < text.size()) {
        const char c = text[at];
        if (uint8_t(c) >= 0x80) {
            size_t length = 1;
            const uint32_t cp = decodeAt(text, at, length);
            if (state != Lexed::comment) {
                error = file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                        describe(cp) + " outside a comment (a song file is ASCII apart from its comments)";
                return false;
            }
            // One space for each byte keeps the byte offsets, while the column goes up by one for
            // the whole character.
            out.append(length, ' ');
            at += length;
            ++column;
            continue;
        }
        size_t take = 1;
        switch (state) {
        case Lexed::plain:
            // Three quotes are tested before one, or the opening of a multi-line string would pass
            // for an empty string and the start of another.
            if (c == '#') {
                state = Lexed::comment;
            } else if (startsWith(text, at, "\"\"\"")) {
                state = Lexed::multiBasic;
                take = 3;
            } else if (startsWith(text, at, "'''")) {
                state = Lexed::multiLiteral;
                take = 3;
            } else if (c == '"') {
                state = Lexed::basic;
            } else if (c == '\'') {
                state = Lexed::literal;
            }
            break;
        case Lexed::comment:
            if (c == '\n') state = Lexed::plain;
            break;
        case Lexed::basic:
        case Lexed::multiBasic:
            // Taking both characters keeps an escaped quote from closing the string. A character
            // beyond ASCII after the backslash is left for the next round, which refuses it at its
            // own column.
            if (c == '\\' && at + 1 < text.size() && uint8_t(text[at + 1]) < 0x80) {
                take = 2;  // an escaped character, a quote among them
            } else if (state == Lexed::basic && (c == '"' || c == '\n')) {
                // A line end also closes a one-line string, so a forgotten quote does not make the
                // following lines' comments count as string text.
                state = Lexed::plain;
            } else if (state == Lexed::multiBasic && startsWith(text, at, "\"\"\"")) {
                // A run of up to five quotes ends the string; the last three close it.
                while (at + take < text.size() && text[at + take] == '"') ++take;
                state = Lexed::plain;
            }
            break;
        case Lexed::literal:
            if (c == '\'' || c == '\n') state = Lexed::plain;
            break;
        case Lexed::multiLiteral:
            if (startsWith(text, at, "'''")) {
                while (at + take < text.size() && text[at + take] == '\'') ++take;
                state = Lexed::plain;
            }
            break;
        }
        for (size_t i = 0; i < take; ++i) {
            // Checked for each character taken, because an escape may hold a line end: a backslash
            // at the end of a line in a multi-line string.
            if (text[at + i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        out.append(text, at, take);
        at += take;
    }
    return true;
}

}  // namespace zorvi
