/*
 * Implements the helpers declared in TGCategories.h by scanning text with find and appending
 * pieces, so every result is built in one left-to-right pass over the input.
 */
#include "tangent/TGCategories.h"

#include <algorithm>
#include <cstdio>

#include "platform/foundation/Strings.h"
#include "platform/foundation/URL.h"
#include "platform/ui/Application.h"
#include "platform/web/WebView.h"
#include "tangent/TGDeviceInfo.h"

namespace tangent {

namespace {
constexpr std::string_view kPlaceholder = "%@";
}

// Every pair ends in '&', so after ("a","1") and ("b","2") the URL gains "a=1&b=2&", with a
// trailing '&'.
void appendValueForUrlParameter(std::string& url, std::string_view key, std::string_view value) {
    if (key.empty() || value.empty())
        return;
    url += platform::percentEncodeQueryValue(key);
    url += '=';
    url += platform::percentEncodeQueryValue(value);
    url += '&';
}

// Example: "{a:1,b:x%41}" gives a = "1" and b = "xA". A repeated name keeps its last value, and a
// value that fails to decode is stored as "".
std::map<std::string, std::string> parseOptions(std::string_view text) {
    std::map<std::string, std::string> options;
    std::size_t at = 0;
    // Braces, colons and commas are all skipped as separators, so none of them can start a name or
    // a value.
    auto skipSeparators = [&] {
        while (at < text.size() && (text[at] == '{' || text[at] == '}' || text[at] == ':' || text[at] == ','))
            ++at;
    };
    while (true) {
        skipSeparators();
        if (at >= text.size())
            break;
        const std::size_t nameEnd = std::min(text.find(':', at), text.size());
        std::string name(text.substr(at, nameEnd - at));
        at = nameEnd;
        skipSeparators();
        std::size_t valueEnd = text.find_first_of(",}", at);
        if (valueEnd == std::string_view::npos)
            valueEnd = text.size();
        options[name] = platform::percentDecode(text.substr(at, valueEnd - at)).value_or(std::string());
        at = valueEnd;
    }
    return options;
}

std::string escapeJS(std::string_view text) {
    // The category's own rules on top of the script-string rule: every line break ("\r\n",
    // "\n" or "\r") becomes one "\n", and every slash is escaped, not only one after "<". The
    // text between those characters is escaped by the rule itself.
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    // The loop runs up to i == size so the text after the last break or slash is flushed too.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\r' && text[i] != '\n' && text[i] != '/')
            continue;
        out += platform::escapeScriptString(text.substr(start, i - start));
        if (i == text.size())
            break;
        if (text[i] == '/') {
            out += "\\/";
        } else {
            out += "\\n";
            // "\r\n" is consumed as one break, so "a\r\nb" yields "a\nb" escaped, not two breaks.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        }
        start = i + 1;
    }
    return out;
}

std::string hexStringForColorComponent(double component) {
    // The component is clamped, then truncated: 0.5 gives 127, which is "7F"; 0.05 gives 12, which
    // is "0C"; 1.0 gives "FF".
    const int value = static_cast<int>(std::clamp(component, 0.0, 1.0) * 255.0);
    char text[8];
    std::snprintf(text, sizeof text, value <= 15 ? "0%X" : "%X", value);
    return text;
}

std::string htmlHexColorString(const platform::Color& colour) {
    return "#" + hexStringForColorComponent(colour.red) + hexStringForColorComponent(colour.green) +
           hexStringForColorComponent(colour.blue);
}

std::optional<std::string> fillPlaceholders(std::string_view text, const std::vector<std::string>& values) {
    std::string out;
    std::size_t used = 0;
    std::size_t at = 0;
    while (true) {
        const std::size_t next = text.find(kPlaceholder, at);
        if (next == std::string_view::npos)
            break;
        // A placeholder with no value left makes the whole fill fail; for example, "%@ of %@" with
        // only {"1"} returns nullopt.
        if (used == values.size())
            return std::nullopt;
        out.append(text.substr(at, next - at));
        out += values[used++];
        at = next + kPlaceholder.size();
    }
    // Values left unused also fail, so "%@ of %@" needs exactly two values, giving "1 of 3" for
    // {"1","3"}.
    if (used != values.size())
        return std::nullopt;
    out.append(text.substr(at));
    return out;
}

void ensureScrollsToTop(platform::WebView& webView, bool scrollsToTop) {
    if (const auto& scroller = webView.scrollView())
        scroller->setScrollsToTop(scrollsToTop);
}

void compatibleDetectPhoneNumbers(platform::WebView& webView, bool detect) {
    webView.setDataDetectorTypes(detect ? platform::kDataDetectorTypePhoneNumber : platform::kDataDetectorTypeNone);
}

void compatibleStatusBarHidden(bool hidden, bool animated) {
    // A tgSystemVersion of 0 leaves the status bar unchanged.
    if (TGDeviceInfo::instance().tgSystemVersion != 0)
        platform::Application::shared().setStatusBarHidden(hidden, animated);
}

} // namespace tangent
