/*
 * Encodes bytes as standard Base64 three at a time, and decodes text through Base64Bytes, which
 * shifts six-bit digit values into a 24-bit accumulator and emits three bytes for every four
 * digits. base64Decode decides which characters count and checks the padding against the leftover
 * digits. Only then does finish() turn a last group of two or three digits into one or two bytes.
 */
#include "platform/foundation/Base64.h"

#include <array>
#include <cstdint>
#include <utility>

namespace platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

// Maps each of the 256 byte values to its digit value, with -1 for every character outside the
// alphabet; built at compile time.
constexpr std::array<std::int8_t, 256> makeReverse() {
    std::array<std::int8_t, 256> table{};
    for (auto& e : table)
        e = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto kReverse = makeReverse();

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Four characters for each started group of three bytes: 4 input bytes reserve (4 + 2) / 3 * 4
    // = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Bytes are widened through unsigned char so that values above 127 do not sign-extend into the
    // shifted word.
    auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two leftover bytes are zero-filled to a group and padded: the single byte 77 gives
    // digits 19 and 16, written "TQ==".
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t v = at(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kPad;
        out += kPad;
    } else if (rest == 2) {
        std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kPad;
    }
    return out;
}

std::string base64Encode(const Data& bytes) {
    return base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

int base64DigitValue(char c) {
    return kReverse[static_cast<unsigned char>(c)];
}

void Base64Bytes::addDigit(int value) {
    // Each digit shifts six bits in. After four digits, bits_ holds exactly 24 bits, which are
    // read out high byte first, and the state is reset for the next group.
    bits_ = (bits_ << 6) | static_cast<std::uint32_t>(value & 63);
    if (++held_ == 4) {
        out_.push_back(static_cast<std::uint8_t>(bits_ >> 16));
        out_.push_back(static_cast<std::uint8_t>(bits_ >> 8));
        out_.push_back(static_cast<std::uint8_t>(bits_));
        bits_ = 0;
        held_ = 0;
    }
}

Data Base64Bytes::finish() {
    // Two leftover digits carry 12 bits, whose top 8 make one byte (shift by 4). Three carry 18
    // bits, giving two bytes once the 2 low bits are dropped. A single digit yields nothing.
    if (held_ == 2) {
        out_.push_back(static_cast<std::uint8_t>(bits_ >> 4));
    } else if (held_ == 3) {
        out_.push_back(static_cast<std::uint8_t>(bits_ >> 10));
        out_.push_back(static_cast<std::uint8_t>(bits_ >> 2));
    }
    bits_ = 0;
    held_ = 0;
    return std::move(out_);
}

std::optional<Data> base64Decode(std::string_view text) {
    Base64Bytes bytes;
    int padding = 0; // padding characters seen
    for (char c : text) {
        if (isSpace(c))
            continue;
        if (c == kPad) {
            ++padding;
            if (padding > 2)
                return std::nullopt;
            continue;
        }
        if (padding)
            return std::nullopt; // a digit after padding
        const int v = base64DigitValue(c);
        if (v < 0)
            return std::nullopt;
        bytes.addDigit(v);
    }
    // Padding must fit the leftover digits: none after a full group, two '=' after two digits, one
    // after three. Leaving the padding off is accepted in every case.
    switch (bytes.pendingDigits()) {
    case 0:
        if (padding)
            return std::nullopt;
        break;
    case 1:
        return std::nullopt; // six bits make no byte
    case 2:
        if (padding && padding != 2)
            return std::nullopt;
        break;
    case 3:
        if (padding && padding != 1)
            return std::nullopt;
        break;
    }
    return bytes.finish();
}

} // namespace platform
