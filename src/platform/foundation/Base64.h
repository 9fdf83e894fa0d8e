#pragma once
// Standard Base64 (the alphabet with "+" and "/", "=" padding), as property lists store
// data and as replies carry binary fields. Pure functions, safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace platform {

std::string base64Encode(std::string_view bytes);
std::string base64Encode(const Data& bytes);
// White space anywhere is skipped (property lists wrap long data). Answers nullopt for any
// other character outside the alphabet, padding in the middle, or a dangling digit.
// Missing final padding is accepted.
std::optional<Data> base64Decode(std::string_view text);

// The pieces every Base64 reader shares, for a reader whose own rules on white space, padding
// and other characters differ from base64Decode's: it decides which characters are digits and
// hands their values on, and the bytes are rebuilt here.
//
// The value of one digit of the alphabet above, or -1 for any other character.
int base64DigitValue(char c);
// Bytes rebuilt from digit values in order: every four digits make three bytes, and at the end
// an unfinished group of two or three digits makes one or two bytes (one digit alone makes
// none; pendingDigits() tells a reader that refuses it).
class Base64Bytes {
public:
    void addDigit(int value);
    int pendingDigits() const { return held_; }
    Data finish();

private:
    Data out_;
    std::uint32_t bits_ = 0;
    int held_ = 0;
};

} // namespace platform
