#include "vellum/richmedia/VellumResourceExpander.h"

#include <cctype>

#include "platform/foundation/Base64.h"
#include "vellum/richmedia/VellumResourceStrings.h"

namespace vellum {

VellumResourceExpander::VellumResourceExpander() {
    for (std::size_t i = 0; i < kVellumResourceStringCount; ++i)
        resourceStrings_.emplace(kVellumResourceStrings[i].name, kVellumResourceStrings[i].base64);
}

std::optional<platform::Data> VellumResourceExpander::dataForKey(std::string_view name) {
    if (auto cached = resourceData_.find(name); cached != resourceData_.end())
        return cached->second;
    auto text = resourceStrings_.find(name);
    if (text == resourceStrings_.end())
        return std::nullopt;
    auto data = dataWithBase64EncodedString(text->second);
    if (data)
        resourceData_.emplace(std::string(name), *data);
    return data;
}

std::shared_ptr<platform::Image> VellumResourceExpander::imageForKey(std::string_view name) {
    auto data = dataForKey(name);
    return data ? platform::Image::fromData(*data, std::string(name)) : nullptr;
}

std::optional<platform::Data> VellumResourceExpander::dataWithBase64EncodedString(std::string_view text) {
    // The Part's decoding: white space and "=" are skipped anywhere (where the platform's reader
    // holds padding to the end), and a text that is not ASCII is refused as a whole.
    platform::Base64Bytes bytes;
    for (unsigned char c : text) {
        if (c >= 0x80)
            return std::nullopt;
        if (std::isspace(c) || c == '=')
            continue;
        const int value = platform::base64DigitValue(static_cast<char>(c));
        if (value < 0)
            return std::nullopt;
        bytes.addDigit(value);
    }
    if (bytes.pendingDigits() == 1)
        return std::nullopt; // six bits make no byte
    return bytes.finish();
}

std::string VellumResourceExpander::base64Encoding(const platform::Data& data) {
    return platform::base64Encode(data);
}

} // namespace vellum
