#include "cobalt/CBCodecs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Strings.h"

namespace cobalt {
namespace {

// The Part's decoding: characters outside the alphabet are skipped and "=" ends the encoded
// bytes, where the platform's reader refuses both; a digit left alone at the end makes no byte.
platform::Data decode(std::string_view text) {
    platform::Base64Bytes bytes;
    for (char c : text) {
        if (c == '=')
            break;
        if (const int value = platform::base64DigitValue(c); value >= 0)
            bytes.addDigit(value);
    }
    return bytes.finish();
}

void appendUnicodeEscape(std::string& out, unsigned code) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    out += buffer;
}

std::string numberText(const platform::Value& number) {
    if (number.isBool())
        return number.boolOr(false) ? "1" : "0";
    if (number.type() == platform::Value::Type::Integer)
        return std::to_string(number.intOr(0));
    const double d = number.doubleOr(0);
    if (!std::isfinite(d))
        return "null";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", d);
    // The shortest text that reads back as the same double.
    for (int precision = 1; precision <= 17; ++precision) {
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", precision, d);
        if (std::strtod(shorter, nullptr) == d)
            return shorter;
    }
    return buffer;
}

bool isPlainKey(std::string_view key) {
    if (key.empty())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        if (!letter && !(i > 0 && c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

} // namespace

std::string CBBase64::base64StringWithData(const platform::Data& data) { return platform::base64Encode(data); }

std::string CBBase64::base64StringWithString(std::string_view text) { return platform::base64Encode(text); }

platform::Data CBBase64::dataWithBase64String(std::string_view text) { return decode(text); }

platform::Data CBBase64::dataWithBase64Data(const platform::Data& data) {
    return decode(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::string CBBase64::stringWithBase64String(std::string_view text) {
    const auto bytes = decode(text);
    return std::string(bytes.begin(), bytes.end());
}

std::string CBBase64::stringWithBase64Data(const platform::Data& data) {
    const auto bytes = dataWithBase64Data(data);
    return std::string(bytes.begin(), bytes.end());
}

std::string CBJSON::stringWithObject(const platform::Value& object) {
    CBJSON writer;
    writer.addObject(object);
    return writer.string();
}

std::optional<platform::Value> CBJSON::objectWithString(std::string_view text) {
    return platform::Value::fromJSON(text);
}

std::string CBJSON::stringByEscapingCharacters(std::string_view text) {
    bool plain = true;
    for (unsigned char c : text)
        if (c < 0x20 || c == '"' || c == '\\')
            plain = false;
    if (plain)
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20)
                appendUnicodeEscape(out, c);
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

std::string CBJSON::stringByUnescapingCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += next; // quote, backslash, and anything else keep the character
        }
    }
    return out;
}

bool CBJSON::addObject(const platform::Value& object) {
    using Type = platform::Value::Type;
    switch (object.type()) {
    case Type::Array: return addArray(*object.array());
    case Type::Dictionary: return addDictionary(*object.dictionary());
    case Type::Bool:
    case Type::Integer:
    case Type::Real: addNumber(object); return true;
    case Type::String: addString(*object.string()); return true;
    case Type::Null: addNull(); return true;
    default: addNull(); return false;
    }
}

bool CBJSON::addArray(const platform::Array& array) {
    bool faithful = true;
    string_ += '[';
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (i)
            string_ += ',';
        faithful = addObject(array[i]) && faithful;
    }
    string_ += ']';
    return faithful;
}

bool CBJSON::addDictionary(const platform::Dictionary& dictionary) {
    bool faithful = true;
    string_ += '{';
    bool first = true;
    for (const auto& [key, value] : dictionary) {
        if (!first)
            string_ += ',';
        first = false;
        // Keys that are not plain identifiers are quoted, so the text stays valid script.
        if (isPlainKey(key))
            string_ += key;
        else
            string_ += platform::scriptStringLiteral(key);
        string_ += ':';
        faithful = addObject(value) && faithful;
    }
    string_ += '}';
    return faithful;
}

void CBJSON::addString(std::string_view text) { string_ += platform::scriptStringLiteral(text); }

void CBJSON::addNumber(const platform::Value& number) { string_ += numberText(number); }

} // namespace cobalt
