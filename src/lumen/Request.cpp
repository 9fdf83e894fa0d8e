/*
 * Builds the parameters of an ad request and the errors it reports. LMNRequest holds what the host
 * sets (gender, birthday, keywords, location, extras), and parameters() lays them over the device
 * and app values from the shared LMNIdentifierUtilities, then LMNStatistics values and the request
 * counter; a later key overwrites an earlier one. A location is sent encrypted: LMNLocation writes
 * a clear-text record, pads it, AES-128-CBC encrypts it with an IV taken from its timestamp, and
 * emits a prefix plus unpadded web-safe Base64. LMNRequestError turns a code into a prefixed
 * message and an error whose userInfo can carry the request's parameters. LMNIdentifierUtilities
 * is made on first use and caches its identifiers, submodel and app metadata.
 */
#include "lumen/Request.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "lumen/NetworkUtilities.h"
#include "lumen/SignalHooks.h"
#include "lumen/Statistics.h"
#include "lumen/StringEncoding.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AudioSession.h"
#include "platform/runloop/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"

namespace lumen {

namespace {

// The audio output as the ad server counts it, from the name of the audio session's route.
struct AudioRouteRow {
    std::string_view name;
    int code;
};
// Codes for the cases the route table cannot answer: the session could not be set up or read (1),
// it named no route (3), or it named one absent from the table (5).
constexpr int kAudioRouteUnknown = 1;
constexpr int kAudioRouteUnnamed = 3;
constexpr int kAudioRouteOther = 5;
// Names must match the session's route name exactly, so "Headphones" falls through to
// kAudioRouteOther.
constexpr AudioRouteRow kAudioRoutes[] = {{"Headphone", 2}, {"Headset", 2}, {"Speaker", 1}};

int currentAudioRoute() {
    auto& session = platform::AudioSession::shared();
    // An already initialized session counts as success, so repeated calls keep reading the route.
    const auto status = session.initialize();
    if (status != platform::kAudioNoError && status != platform::kAudioSessionAlreadyInitialized)
        return kAudioRouteUnknown;
    std::string route;
    if (session.getProperty(platform::kAudioSessionPropertyAudioRoute, &route) != platform::kAudioNoError)
        return kAudioRouteUnknown;
    if (route.empty())
        return kAudioRouteUnnamed;
    for (const auto& row : kAudioRoutes)
        if (row.name == route)
            return row.code;
    return kAudioRouteOther;
}

// Fed into sdkVersion(), giving "luma-sdk-i-v4.0.2".
constexpr int kSDKMajor = 4, kSDKMinor = 0, kSDKPatch = 2;
// The AES-128 key that oolongRepresentation encrypts with.
constexpr std::array<std::uint8_t, platform::kAES128KeyLength> kEncryptionKey = {
    0x7c, 0x41, 0xe9, 0xa0, 0x5d, 0x3b, 0x82, 0xf6, 0xe1, 0xa4, 0xc0, 0x7b, 0x9d, 0x2f, 0x63, 0x58};
// The app store's metadata of the installed app, in the home folder beside Documents.
constexpr const char* kITunesMetadataFileName = "iTunesMetadata.plist";
// Scales for clearText: seconds to microseconds, degrees to the e7 integer form, accuracy to
// thousandths.
constexpr double kMicroseconds = 1e6;
constexpr double kE7 = 1e7;
constexpr double kMillimetres = 1000.0;
constexpr const char* kOolongPrefix = "e1+";
constexpr const char* kErrorPrefix = "Request Error: ";
// Used only to fill the minimum into the kOSTooOld message.
constexpr int kMinimumOSMajor = 3, kMinimumOSMinor = 0;
constexpr const char* kLocalizedDescriptionKey = "localizedDescription";
constexpr const char* kLocalizedFailureReasonKey = "localizedFailureReason";

struct RequestTypeRow {
    std::string_view name;
    int type;
};
// Looked up by requestTypeFromString; a name absent here maps to 0.
constexpr RequestTypeRow kRequestTypes[] = {{"lumen", 4}, {"xfp", 5}, {"syndication", 1}};

struct ErrorMessageRow {
    int code;
    const char* message;
};
// The first row is also the fallback for a code with no row, and the kOSTooOld text is a format
// expecting five ints.
constexpr ErrorMessageRow kErrorMessages[] = {
    {LMNRequestError::kInvalidRequest,
     "Invalid ad request parameter(s).  Check the Xcode console for details."},
    {LMNRequestError::kNoAd, "No ad to show."},
    {LMNRequestError::kNetworkError, "A network error occurred."},
    {LMNRequestError::kOSTooOld, "This device's OS is %i.%i.%i.  It is below the minimum of %i.%i."},
    {LMNRequestError::kTimeout, "The Lumen Ad request was unable to be fulfilled before a timeout occurred."},
};

// Saturates instead of overflowing, so an out-of-range product is pinned to the nearest int32
// bound rather than wrapping.
std::int32_t clampToInt32(double value) {
    return platform::saturatingCast<std::int32_t>(value);
}

// One process-wide slot; sharedInstance fills it and resetForTesting empties it.
LMNIdentifierUtilities*& sharedIdentifiers() {
    static LMNIdentifierUtilities* shared = nullptr;
    return shared;
}

// Padding is turned off, so 16 bytes give 22 characters rather than 24.
std::string websafeBase64(const platform::Data& data) {
    auto encoding = UTLStringEncoding::rfc4648Base64WebsafeStringEncoding();
    encoding.setDoPad(false);
    return encoding.encode(data);
}

} // namespace

// ---- LMNLocation ----

std::optional<LMNLocation> LMNLocation::initWithLatitude(float latitude, float longitude, float accuracy) {
    LMNLocation l;
    l.latitude_ = latitude;
    l.longitude_ = longitude;
    l.accuracy_ = accuracy;
    l.timestamp_ = platform::Clock::current().now();
    // Coordinates outside the valid ranges or at zero make no location at all rather than an
    // imprecise one.
    if (!l.isPreciseLocation())
        return std::nullopt;
    return l;
}

std::optional<LMNLocation> LMNLocation::initWithDescription(std::string description) {
    // An empty description is refused, as description() uses emptiness to fall back to
    // coordinates.
    if (description.empty())
        return std::nullopt;
    LMNLocation l;
    l.description_ = std::move(description);
    l.timestamp_ = platform::Clock::current().now();
    return l;
}

bool LMNLocation::isPreciseLocation() const {
    // Each coordinate must lie within its range and be farther from zero than kFloatEpsilon, so a
    // point exactly on the equator or prime meridian counts as not precise.
    return std::fabs(latitude_) <= 90 && std::fabs(longitude_) <= 180 &&
           std::fabs(latitude_) > kFloatEpsilon && std::fabs(longitude_) > kFloatEpsilon;
}

std::string LMNLocation::description() const {
    if (!description_.empty())
        return description_;
    if (!isPreciseLocation())
        return {};
    char out[64];
    std::snprintf(out, sizeof out, "%f,%f", static_cast<double>(latitude_), static_cast<double>(longitude_));
    return out;
}

bool LMNLocation::isEqual(const LMNLocation& other) const {
    // Two locations match only if both are precise with equal coordinates and accuracy within
    // kFloatEpsilon, or both imprecise with equal descriptions; the timestamp is ignored.
    if (isPreciseLocation() != other.isPreciseLocation())
        return false;
    if (isPreciseLocation())
        return std::fabs(latitude_ - other.latitude_) < kFloatEpsilon &&
               std::fabs(longitude_ - other.longitude_) < kFloatEpsilon &&
               std::fabs(accuracy_ - other.accuracy_) < kFloatEpsilon;
    return description_ == other.description_;
}

std::string LMNLocation::clearText() const {
    char buffer[512];
    // Whole microseconds, e.g. a timestamp of 12.5 seconds gives 12500000.
    const double t = std::trunc(timestamp_ * kMicroseconds);
    if (isPreciseLocation()) {
        // Coordinates go out as integers of 1e-7 degrees and accuracy in thousandths, e.g.
        // latitude 37.5 gives 375000000 and accuracy 65 gives 65000.
        std::snprintf(
            buffer, sizeof buffer,
            "role: 6 producer: 24 historical_role: 1 historical_producer: 12 timestamp: %.0f latlng "
            "<latitude_e7: %ld longitude_e7: %ld> radius: %ld",
            t, static_cast<long>(clampToInt32(latitude_ * kE7)),
            static_cast<long>(clampToInt32(longitude_ * kE7)),
            static_cast<long>(clampToInt32(accuracy_ * kMillimetres)));
        return buffer;
    }
    std::string quoted = description_;
    // Double quotes become single quotes so the description cannot end the quoted loc field early.
    std::replace(quoted.begin(), quoted.end(), '"', '\'');
    std::snprintf(buffer, sizeof buffer,
                  "role: 4 producer: 24 historical_role: 1 historical_producer: 12 timestamp: %.0f loc: \"",
                  t);
    return buffer + quoted + "\"";
}

std::optional<std::string> LMNLocation::oolongRepresentation() const {
    std::string text = clearText();
    platform::Data plain(text.begin(), text.end());
    // PKCS#7-style padding always adds 1 to 16 bytes: a 40-byte text gets 8 bytes of value 8, a
    // 48-byte text a whole block of 16s.
    const std::size_t pad = platform::kAESBlockLength - plain.size() % platform::kAESBlockLength;
    plain.insert(plain.end(), pad, static_cast<std::uint8_t>(pad));
    // The IV holds four little-endian 32-bit words, the timestamp times 1, 2, 3 and 4, each
    // saturated to int32.
    std::array<std::uint8_t, platform::kAESBlockLength> iv{};
    for (int i = 0; i < 4; ++i) {
        auto v = static_cast<std::uint32_t>(clampToInt32(timestamp_ * (i + 1)));
        for (int b = 0; b < 4; ++b)
            iv[static_cast<std::size_t>(i * 4 + b)] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    // Padding was added by hand above, so the cipher call must not pad again; a failure yields no
    // ulcn parameter.
    auto cipher = platform::aes128CBCEncryptNoPadding(plain, kEncryptionKey, iv);
    if (!cipher)
        return std::nullopt;
    // The IV travels in front of the ciphertext so the receiver can decrypt without knowing it.
    platform::Data all(iv.begin(), iv.end());
    all.insert(all.end(), cipher->begin(), cipher->end());
    return kOolongPrefix + websafeBase64(all);
}

// ---- LMNRequest ----

std::shared_ptr<LMNRequest> LMNRequest::copy() const {
    auto out = std::make_shared<LMNRequest>(*this);
    // A copy starts its own request count at zero.
    out->counter_ = 0;
    return out;
}

const std::string& LMNRequest::sdkVersion() {
    // Formatted once on first call and reused.
    static const std::string version = [] {
        char text[64];
        std::snprintf(text, sizeof text, "luma-sdk-i-v%d.%d.%d", kSDKMajor, kSDKMinor, kSDKPatch);
        return std::string(text);
    }();
    return version;
}

void LMNRequest::setBirthdayWithMonth(int month, int day, int year) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    // Leaving isdst to mktime picks the offset in force on that date; mktime also normalizes
    // out-of-range fields, so month 13 becomes January of the next year.
    tm.tm_isdst = -1;
    // The host's birth date is a day of the local calendar: its local midnight.
    birthday_ = platform::Date{static_cast<double>(std::mktime(&tm))};
}

void LMNRequest::addKeyword(const std::string& keyword) {
    if (keyword.empty())
        return;
    // The list is made on the first nonempty keyword, so an absent list and one that is present
    // are told apart in parameters().
    if (!keywords_)
        keywords_ = std::make_shared<std::vector<std::string>>();
    keywords_->push_back(keyword);
}

void LMNRequest::setLocationWithLatitude(float latitude, float longitude, float accuracy) {
    location_ = LMNLocation::initWithLatitude(latitude, longitude, accuracy);
}

void LMNRequest::setLocationWithDescription(const std::string& description) {
    location_ = LMNLocation::initWithDescription(description);
}

std::optional<std::string> LMNRequest::genderString() const {
    if (gender_ == kGenderMale)
        return "m";
    if (gender_ == kGenderFemale)
        return "f";
    return std::nullopt;
}

std::optional<std::string> LMNRequest::birthdayString() const {
    if (!birthday_)
        return std::nullopt;
    // Read back in local time, mirroring setBirthdayWithMonth, so 7 March 1985 gives "19850307".
    std::time_t t = platform::saturatingCast<std::time_t>(birthday_->secondsSince1970);
    std::tm tm{};
    localtime_r(&t, &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return out;
}

platform::Dictionary LMNRequest::parameters(StatisticsUse use) const {
    // Device and app values come first, so any later key of the same name replaces them.
    platform::Dictionary out = LMNIdentifierUtilities::sharedInstance().parameters();
    out["js"] = sdkVersion();
    if (auto net = LMNNetworkChecker::sharedChecker().networkTypeString())
        out["net"] = *net;
    if (testing_)
        out["testing"] = "1";
    if (additionalParameters_)
        out["extras"] = *additionalParameters_;
    if (auto g = genderString())
        out["cust_gender"] = *g;
    if (auto b = birthdayString())
        out["cust_age"] = *b;
    if (keywords_) {
        platform::Array words(keywords_->begin(), keywords_->end());
        out["kw"] = words;
    }
    if (location_)
        if (auto value = location_->oolongRepresentation())
            out["ulcn"] = *value;
    auto& statistics = LMNStatistics::sharedStatistics();
    // Reporting use takes statistics.parameters(); any other use takes currentParameters().
    for (auto& [key, value] :
         use == kReportStatistics ? statistics.parameters() : statistics.currentParameters())
        out[key] = value;
    // Written last, so the counter cannot be overwritten by a statistics key.
    out["preqs"] = counter_;
    return out;
}

platform::Dictionary LMNRequest::spamSignals() const {
    std::string text;
    // An unfilled text yields no signal.
    if (!lmn_gmrs(text))
        return {};
    // Text with no '=' or nothing after it yields an empty dictionary.
    auto eq = text.find('=');
    if (eq == std::string::npos || eq + 1 >= text.size())
        return {};
    auto rest = text.substr(eq + 1);
    // Key is the text before the first '=', value runs to the next '=': "a=b=c" gives {"a": "b"}.
    return {{text.substr(0, eq), rest.substr(0, rest.find('='))}};
}

int LMNRequest::requestTypeFromString(const std::optional<std::string>& type) {
    if (type)
        for (const auto& row : kRequestTypes)
            if (row.name == *type)
                return row.type;
    return 0;
}

bool LMNRequest::deviceAtLeastMinimumOSMajorVersion(int major, int minor) {
    int m = 0, n = 0;
    LMNIdentifierUtilities::getOSMajor(&m, &n, nullptr);
    // Majors decide unless equal; then the minor must reach the bound: 3.1 passes (3, 0), 2.9
    // fails.
    return m != major ? m > major : n >= minor;
}

std::string LMNRequest::description() const {
    char head[64];
    std::snprintf(head, sizeof head, "LMNRequest<%p>: ", static_cast<const void*>(this));
    std::string out = head;
    if (gender_ == kGenderMale)
        out += "\ngender:Male";
    else if (gender_ == kGenderFemale)
        out += "\ngender:Female";
    if (auto b = birthdayString())
        out += "\nbirthday:" + *b;
    if (location_)
        out += "\nlocation:" + location_->description();
    if (keywords_)
        out +=
            "\nkeywords:" + platform::Value(platform::Array(keywords_->begin(), keywords_->end())).toJSON();
    if (additionalParameters_)
        out += "\nadditionalParameters:" + platform::Value(*additionalParameters_).toJSON();
    return out;
}

// ---- LMNRequestError ----

std::string LMNRequestError::localizedStringForErrorCode(int code) {
    const char* message = kErrorMessages[0].message;
    // No break, so a later row with the same code would win; an unknown code keeps the first row's
    // message.
    for (const auto& row : kErrorMessages)
        if (row.code == code)
            message = row.message;
    if (code == kOSTooOld) {
        int major = 0, minor = 0, bug = 0;
        LMNIdentifierUtilities::getOSMajor(&major, &minor, &bug);
        char text[160];
        // Fills both the device's version and the minimum, e.g. "This device's OS is 2.2.1.  It is
        // below the minimum of 3.0."
        std::snprintf(text, sizeof text, message, major, minor, bug, kMinimumOSMajor, kMinimumOSMinor);
        return kErrorPrefix + std::string(text);
    }
    return kErrorPrefix + std::string(message);
}

platform::Error LMNRequestError::errorWithCode(int code, const LMNRequest* request) {
    platform::Error error{kLMNErrorDomain, code, localizedStringForErrorCode(code), {}};
    // The request's parameters are attached only for codes outside the kNoAd to kTimeout range,
    // and only when a request is given.
    if ((code < kNoAd || code > kTimeout) && request)
        error.userInfo = request->parameters(LMNRequest::kPeekStatistics);
    // Both keys carry the same text, overwriting any such key taken from the parameters.
    error.userInfo[kLocalizedDescriptionKey] = error.localizedDescription;
    error.userInfo[kLocalizedFailureReasonKey] = error.localizedDescription;
    return error;
}

// ---- LMNIdentifierUtilities ----

LMNIdentifierUtilities& LMNIdentifierUtilities::sharedInstance() {
    auto& slot = sharedIdentifiers();
    // Made lazily on first use and kept until resetForTesting.
    if (!slot)
        slot = new LMNIdentifierUtilities();
    return *slot;
}

void LMNIdentifierUtilities::resetForTesting() {
    // Deleting and clearing lets the next sharedInstance call build a fresh object with fresh
    // caches.
    delete sharedIdentifiers();
    sharedIdentifiers() = nullptr;
}

// The interface idiom and home folder are taken once here and not rechecked.
LMNIdentifierUtilities::LMNIdentifierUtilities()
    : isPhoneIdiom_(platform::Device::current().userInterfaceIdiom() == platform::UserInterfaceIdiom::Phone),
      home_(platform::DeviceHome::folder()) {}

const platform::Dictionary& LMNIdentifierUtilities::iTunesMetadata() {
    // The result is cached even when empty, so a missing or unreadable file is not reread.
    if (!iTunesMetadata_)
        iTunesMetadata_ = readITunesMetadata(home_);
    return *iTunesMetadata_;
}

platform::Dictionary LMNIdentifierUtilities::readITunesMetadata(const platform::Folder& home) {
    auto text = home.readString(kITunesMetadataFileName);
    // A missing file, unparseable property list or non-dictionary root all give an empty
    // dictionary.
    if (!text)
        return {};
    auto value = platform::Value::fromPropertyList(*text);
    if (!value || !value->dictionary())
        return {};
    return *value->dictionary();
}

const std::string& LMNIdentifierUtilities::deviceIdentifier() {
    if (!deviceIdentifier_) {
        // MD5 of the device identifier as 32 uppercase hex digits; each byte is two digits, and
        // the three-char buffer leaves room for the terminator.
        auto digest = platform::md5Digest(platform::Device::current().uniqueIdentifier());
        std::string hex;
        char byte[3];
        for (auto b : digest) {
            std::snprintf(byte, sizeof byte, "%02X", b);
            hex += byte;
        }
        deviceIdentifier_ = hex;
    }
    return *deviceIdentifier_;
}

const std::string& LMNIdentifierUtilities::deviceIdentifierBase64() {
    if (!deviceIdentifierBase64_) {
        auto digest = platform::md5Digest(platform::Device::current().uniqueIdentifier());
        // The same digest as deviceIdentifier, encoded as 22 web-safe Base64 characters.
        deviceIdentifierBase64_ = websafeBase64(platform::Data(digest.begin(), digest.end()));
    }
    return *deviceIdentifierBase64_;
}

std::string LMNIdentifierUtilities::deviceModel() const {
    return platform::Device::current().model();
}

const std::string& LMNIdentifierUtilities::deviceSubmodel() {
    if (!deviceSubmodel_) {
        utsname name{};
        // A failing uname leaves an empty string, which is cached like a real answer.
        deviceSubmodel_ = uname(&name) == 0 ? std::string(name.machine) : std::string();
    }
    return *deviceSubmodel_;
}

std::optional<std::string> LMNIdentifierUtilities::locale() const {
    auto languages = platform::UserDefaults::standard().stringArrayForKey("AppleLanguages");
    if (!languages || languages->empty())
        return std::nullopt;
    // Only the first preferred language is used, lowercased, e.g. "en-GB" becomes "en-gb".
    std::string first = languages->front();
    std::transform(first.begin(), first.end(), first.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return first;
}

platform::Dictionary LMNIdentifierUtilities::parameters() {
    platform::Dictionary out;
    // Flags a phone-idiom interface running on a device whose model is "iPad".
    if (deviceModel() == "iPad" && isPhoneIdiom_)
        out["ios_ipadc"] = "1";
    out["ios_metadata"] = iTunesMetadata();
    std::string appName;
    const auto& info = platform::Bundle::main().infoDictionary();
    if (auto it = info.find("CFBundleVersion"); it != info.end() && it->second.string())
        appName = *it->second.string() + ".";
    std::string identifier;
    if (auto it = info.find("CFBundleIdentifier"); it != info.end() && it->second.string())
        identifier = *it->second.string();
    // Gives "<version>.iphone.<bundle id>", e.g. "1.4.iphone.x.y"; without a version string it
    // starts at "iphone.".
    out["app_name"] = appName + "iphone." + identifier;
    out["isu"] = deviceIdentifier();
    out["platform"] = deviceModel();
    out["submodel"] = deviceSubmodel();
    if (auto hl = locale())
        out["hl"] = *hl;
    // Read again on each call, and kept in audioRoute_.
    audioRoute_ = currentAudioRoute();
    out["u_audio"] = std::to_string(audioRoute_);
    auto orientation = platform::Application::shared().statusBarOrientation();
    const bool landscape = orientation == platform::InterfaceOrientation::LandscapeLeft ||
                           orientation == platform::InterfaceOrientation::LandscapeRight;
    out["u_so"] = landscape ? "l" : "p";
    auto& screen = platform::Screen::main();
    out["u_sd"] = LMNNumberUtilities::stringWithFloat(static_cast<float>(screen.scale()));
    auto frame = screen.applicationFrame();
    double height = frame.size.height;
    // The reported height includes the status bar's height whenever the bar is shown.
    if (!platform::Application::shared().isStatusBarHidden())
        height += platform::Application::shared().statusBarFrame().size.height;
    out["u_w"] = LMNNumberUtilities::stringWithFloat(static_cast<float>(frame.size.width));
    out["u_h"] = LMNNumberUtilities::stringWithFloat(static_cast<float>(height));
    return out;
}

void LMNIdentifierUtilities::getOSMajor(int* major, int* minor, int* bugFix) {
    int parts[3] = {0, 0, 0};
    std::string version = platform::Device::current().systemVersion();
    std::size_t at = 0;
    // Splits on dots and reads each part with atoi, so "4.3" gives 4, 3, 0 and a non-numeric part
    // gives 0; at most three parts are read.
    for (int i = 0; i < 3 && at <= version.size(); ++i) {
        auto end = version.find('.', at);
        parts[i] =
            std::atoi(version.substr(at, end == std::string::npos ? std::string::npos : end - at).c_str());
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    // Any null pointer is skipped, so a caller may ask for the parts it needs only.
    if (major)
        *major = parts[0];
    if (minor)
        *minor = parts[1];
    if (bugFix)
        *bugFix = parts[2];
}

bool LMNIdentifierUtilities::isOSAtLeastMajor(int major, int minor, int bug) {
    int m = 0, n = 0, b = 0;
    getOSMajor(&m, &n, &b);
    // Compares major, then minor, then bug fix in turn: 4.2.1 meets (4, 2, 0) but not (4, 3, 0).
    if (m != major)
        return m > major;
    if (n != minor)
        return n > minor;
    return b >= bug;
}

// ---- helpers ----

std::optional<std::string> LMNMacros::jsonify(const std::optional<platform::Value>& object) {
    if (!object)
        return std::nullopt;
    // A missing value gives nullopt, while one whose JSON conversion throws gives an empty string.
    try {
        return object->toJSON();
    } catch (const std::exception&) {
        return std::string();
    }
}

std::string LMNNumberUtilities::stringWithFloat(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    std::string out = text;
    // "%f" always writes six decimals; trailing zeros and a bare dot are then dropped, so 2.0
    // gives "2" and 1.5 gives "1.5", while text without a dot such as "inf" stays as is.
    if (out.find('.') != std::string::npos) {
        while (!out.empty() && out.back() == '0')
            out.pop_back();
        if (!out.empty() && out.back() == '.')
            out.pop_back();
    }
    return out;
}

} // namespace lumen
