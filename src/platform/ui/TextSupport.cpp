/*
 * Converts between UTF-8 text and code points so that each code point can take one text cell, and
 * wraps code-point text into lines of a given width. cellLength and textWidth both count through
 * decodeUTF8, so a malformed byte counts as one cell, the same as its U+FFFD.
 */
#include "platform/ui/TextSupport.h"

namespace platform::detail {

std::u32string decodeUTF8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // The lead byte sets how many continuation bytes follow and which low bits it adds. For
        // example, 0xC3 gives 0x03 with one more byte, and 0xA9 then makes (0x03 << 6) | 0x29 =
        // 0xE9.
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        std::size_t extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        // Only the lead byte is consumed on a cut-short or bad sequence. Each stray continuation
        // byte after it then reaches the last else branch and becomes a U+FFFD of its own.
        if (extra > 0 && i + extra >= text.size()) {
            // The sequence is cut short.
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        bool ok = true;
        for (std::size_t k = 1; ok && k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

// Writes each code point in the shortest form for its value and does not check it. Everything from
// 0x10000 up takes four bytes; for example, 0xE9 becomes 0xC3 0xA9.
std::string encodeUTF8(std::u32string_view text) {
    std::string out;
    for (char32_t cp : text) {
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::size_t cellLength(std::string_view text) {
    return decodeUTF8(text).size();
}

double textWidth(std::string_view text) {
    // With kTextAdvance at 8, "abc" is 24 points wide.
    return double(cellLength(text)) * kTextAdvance;
}

// Empty text gives one empty line, and a trailing line break gives an empty last line, because the
// loop runs once more with start equal to the text's size.
std::vector<std::u32string> wrapText(const std::u32string& text, std::size_t width) {
    std::vector<std::u32string> lines;
    if (width == 0)
        return lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t newline = text.find(U'\n', start);
        std::u32string paragraph =
            text.substr(start, newline == std::u32string::npos ? std::u32string::npos : newline - start);
        std::size_t pos = 0;
        do {
            if (paragraph.size() - pos <= width) {
                lines.push_back(paragraph.substr(pos));
                break;
            }
            // The blank searched for may sit at pos + width, just past a full line. For "ab cd ef"
            // at width 5, the cut falls at index 5, giving "ab cd", and then "ef" after the blanks
            // are skipped.
            std::size_t cut = paragraph.rfind(U' ', pos + width);
            // When no blank falls after the line's start, the word is cut hard at the width.
            if (cut == std::u32string::npos || cut <= pos)
                cut = pos + width;
            lines.push_back(paragraph.substr(pos, cut - pos));
            pos = cut;
            while (pos < paragraph.size() && paragraph[pos] == U' ')
                ++pos;
        } while (pos < paragraph.size());
        if (newline == std::u32string::npos)
            break;
        start = newline + 1;
    }
    return lines;
}

} // namespace platform::detail
