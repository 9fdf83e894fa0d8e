#include "platform/foundation/Strings.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace platform {
namespace {

// Only these six bytes count as space; bytes of 0x80 and above never do, so multi-byte UTF-8
// spaces are kept.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// Only A to Z change; every other byte, including each byte of a multi-byte UTF-8 sequence, passes
// through unchanged.
char lowerASCII(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char upperASCII(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Skips leading white space and an optional sign; answers whether the sign was minus.
bool skipSpaceAndSign(std::string_view& text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    // Only one sign is taken: "+-5" leaves "-5", which integerValue then reads as 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    text.remove_prefix(i);
    return negative;
}

} // namespace

std::string formatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf consumes the list it is given, so the sizing pass uses a copy and the
    // writing pass uses args itself.
    va_copy(copy, args);
    // A negative answer (a format error) or zero leaves the result empty.
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (needed > 0) {
        // The extra byte is room for the NUL that vsnprintf writes; it is cut off afterwards. With
        // "%d KB" and 12, needed is 5, the buffer holds 6 bytes, and the result is "12 KB".
        out.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<std::size_t>(needed));
    }
    va_end(args);
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string toLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lowerASCII(c);
    return out;
}

std::string toUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = upperASCII(c);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerASCII(a[i]) != lowerASCII(b[i]))
            return false;
    return true;
}

std::weak_ordering caseInsensitiveCompare(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Comparing as unsigned makes bytes above 0x7F order after all of ASCII.
        auto ca = static_cast<unsigned char>(lowerASCII(a[i]));
        auto cb = static_cast<unsigned char>(lowerASCII(b[i]));
        if (ca != cb)
            return ca < cb ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    if (a.size() == b.size())
        return std::weak_ordering::equivalent;
    // When one name is a prefix of the other, the shorter one orders first: "ab" comes before
    // "ABC".
    return a.size() < b.size() ? std::weak_ordering::less : std::weak_ordering::greater;
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        // A trailing separator gives a trailing empty piece: "a," gives "a" and "".
        start = at + separator.size();
    }
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i)
            out += separator;
        out += pieces[i];
    }
    return out;
}

std::string escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // The apostrophe is written as a numeric reference.
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// The character at `text[at]` that no value may hold raw where it is placed into script text,
// other than those with escapes of their own: the control characters, DEL and the C1 controls
// U+0080 to U+009F (a page's parser replaces them) and the line terminators U+2028 and U+2029.
// Answers its code and its length in UTF-8, or a length of 0.
struct Placed {
    unsigned code = 0;
    std::size_t length = 0;
};
Placed unplaceableAt(std::string_view text, std::size_t at) {
    // The length checks keep a sequence that is cut off at the end of the text from being read: a
    // lone 0xC2 in the last byte is left raw.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (byte(0) < 0x20 || byte(0) == 0x7f)
        return {byte(0), 1};
    if (byte(0) == 0xc2 && at + 1 < text.size() && byte(1) >= 0x80 && byte(1) <= 0x9f)
        return {byte(1), 2};
    // The bytes E2 80 A8 answer 0x2028 with a length of 3.
    if (text.compare(at, 3, "\xE2\x80\xA8") == 0 || text.compare(at, 3, "\xE2\x80\xA9") == 0)
        return {byte(2) == 0xa8 ? 0x2028u : 0x2029u, 3};
    return {};
}

void appendUnicodeEscape(std::string& out, unsigned code) {
    char buffer[8];
    // The codes passed here are at most 0x2029, so four lower-case hex digits plus the NUL always
    // fit in the buffer.
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    out += buffer;
}

} // namespace

std::string escapeScriptString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<': appendUnicodeEscape(out, c); break;
        default:
            if (const auto placed = unplaceableAt(text, i); placed.length) {
                appendUnicodeEscape(out, placed.code);
                i += placed.length - 1;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string scriptStringLiteral(std::string_view text) {
    return "\"" + escapeScriptString(text) + "\"";
}

std::string escapeForScriptElement(std::string_view script) {
    // "a</b" becomes "a<\/b".
    return replaceAll(script, "</", "<\\/");
}

std::string escapeJSONForScript(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '<') {
            appendUnicodeEscape(out, '<');
        } else if (const auto placed = static_cast<unsigned char>(json[i]) < 0x20 ? Placed{} : unplaceableAt(json, i);
                   placed.length) {
            // (A control character stands raw in JSON only as white space between its tokens.)
            appendUnicodeEscape(out, placed.code);
            i += placed.length - 1;
        } else {
            out += json[i];
        }
    }
    return out;
}

// Matches are found left to right without overlap: "aaa" with "aa" replaced by "x" gives "xa". An
// empty `from` returns the text unchanged.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty())
        return std::string(text);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(from, start);
        if (at == std::string_view::npos)
            break;
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::int64_t integerValue(std::string_view text) {
    bool negative = skipSpaceAndSign(text);
    // Accumulate as a negative number so that the 64-bit minimum is reachable.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool saturated = false;
    for (char c : text) {
        if (!isDigit(c))
            break;
        int digit = c - '0';
        // Multiplying by 10 and subtracting the digit would go below kMin exactly when value <
        // (kMin + digit) / 10. Integer division truncates toward zero, which for a negative
        // quotient is the ceiling this test needs. Once saturated, the remaining digits are read
        // but have no effect.
        if (!saturated && (value < (kMin + digit) / 10))
            saturated = true;
        if (!saturated)
            value = value * 10 - digit;
    }
    if (saturated)
        return negative ? kMin : std::numeric_limits<std::int64_t>::max();
    if (negative)
        return value;
    // "9223372036854775808" accumulates to kMin, which has no positive counterpart, so unsigned
    // text gives the 64-bit maximum.
    return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

std::int32_t intValue(std::string_view text) {
    // Reads at 64 bits and then clamps: "3000000000" gives 2147483647.
    std::int64_t v = integerValue(text);
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

double doubleValue(std::string_view text) {
    bool negative = skipSpaceAndSign(text);
    // from_chars reads neither a sign nor a leading dot before digits without help, and is
    // independent of the process locale.
    std::string buffer;
    if (!text.empty() && text.front() == '.') {
        // ".5" becomes "0.5".
        buffer = "0";
        buffer.append(text.substr(0, std::min<std::size_t>(text.size(), 512)));
        text = buffer;
    }
    double value = 0;
    auto [ptr, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The exponent's sign decides the saturated value: "1e-400" gives 0 and "1e400" gives
    // infinity.
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small: saturate to infinity or zero as strtod does.
        std::size_t i = 0;
        while (i < text.size() && (isDigit(text[i]) || text[i] == '.'))
            ++i;
        bool tiny = false;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
            tiny = i + 1 < text.size() && text[i + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
        return 0.0;
    }
    (void)ptr;
    // Text such as "nan" or "inf" is not a number here.
    if (std::isnan(value) || (std::isinf(value) && !isDigit(text.empty() ? 'x' : text.front())))
        return 0.0;
    // The sign is applied last, so " -1e400" gives negative infinity.
    return negative ? -value : value;
}

float floatValue(std::string_view text) {
    return static_cast<float>(doubleValue(text));
}

// "", "0" and "no" give false; "007", "-3" and " yes" give true.
bool boolValue(std::string_view text) {
    skipSpaceAndSign(text);
    // Stripping zeros turns "0" into empty text (false) and lets "05" reach the '5' (true).
    while (!text.empty() && text.front() == '0')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    char c = text.front();
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string formatDouble(double value) {
    if (std::isnan(value))
        return "nan";
    // These spellings do not read back: doubleValue("+infinity") answers 0.
    if (std::isinf(value))
        return value > 0 ? "+infinity" : "-infinity";
    char buffer[64];
    // Writes the shortest round-trip form; 64 bytes is more than any such form needs.
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc())
        return "0";
    return std::string(buffer, ptr);
}

bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t codePoint;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            codePoint = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            codePoint = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            codePoint = c & 0x07;
        } else {
            // A continuation byte (0x80 to 0xBF) or a byte of 0xF8 or above is never the start of
            // a sequence.
            return false;
        }
        // A sequence cut off by the end of the text fails.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        // kMinimum is indexed by sequence length: C0 80 decodes to 0, which is below 0x80 and so
        // overlong; ED A0 80 decodes to the surrogate D800; F4 90 80 80 decodes to 0x110000, which
        // is past the limit.
        if (codePoint < kMinimum[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string hexString(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char b : bytes) {
        auto c = static_cast<unsigned char>(b);
        // The high nibble is written first: the byte 0xA5 gives "a5", and empty input gives "".
        out += kDigits[c >> 4];
        out += kDigits[c & 0xF];
    }
    return out;
}

} // namespace platform
