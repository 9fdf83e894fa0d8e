// The service half of the analytics manager: settings, logging, facts, identity values,
// network status and availability. The session half is in VellumTrackingSession.cpp.
#include "vellum/tracking/VellumAnalyticsManager.h"

#include <md5.h>
#include <sys/utsname.h>

#include <array>
#include <cstdio>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Device.h"
#include "vellum/tracking/MRReachability.h"
#include "vellum/tracking/VellumTrackingState.h"

namespace vellum {

namespace {

constexpr const char* kVersionString = "2.4";
constexpr int kBuildNumber = 6;
constexpr int kVersionPatch = 0;
// Each logged line is wrapped in this prefix, with the run ID in upper-case hex: the message
// "sent" with run ID 255 becomes "*MRT* sent  (run ID FF)".
constexpr const char* kLogLineFormat = "*MRT* %s  (run ID %X)";
constexpr const char* kLevelVerbose = "VERBOSE";
constexpr const char* kLevelDebug = "DEBUG";
// Filled by isUnavailableWithErrorMessage with the caller's text and one of the two reasons below,
// e.g. "Cannot log event because the Vellum Tracking Library has not been started.".
constexpr const char* kUnavailableFormat = "%s because the Vellum Tracking Library %s.";
constexpr const char* kShutDownReason = "has been shut down on this device";
constexpr const char* kNotStartedReason = "has not been started";
constexpr const char* kShutdownKey = "MRShutdown";

// Identity lookups: where each getter looks, in order.
enum class Source { Defaults, Info };
struct Lookup {
    Source source;
    const char* key;
};
// Defaults entries come first, so a stored ID overrides the bundle's. setAppID writes MRAppID,
// which is read only when no string VellumAppID is stored in the defaults.
constexpr std::array<Lookup, 4> kAppIDLookup{{
    {Source::Defaults, "VellumAppID"},
    {Source::Defaults, "MRAppID"},
    {Source::Info, "VellumAppID"},
    {Source::Info, "MRAppID"},
}};
// The bundle's short-version keys come first here, so a version stored by setAppVersion is read
// only when neither of those keys holds a string.
constexpr std::array<Lookup, 5> kAppVersionLookup{{
    {Source::Info, "CFBundleShortVersionString"},
    {Source::Info, "CFBundleShortVersion"},
    {Source::Defaults, "VellumAppVersion"},
    {Source::Defaults, "MRAppVersion"},
    {Source::Info, "CFBundleVersion"},
}};
constexpr std::array<Lookup, 2> kAppTokenLookup{
    {{Source::Defaults, "MRAppToken"}, {Source::Info, "MRAppToken"}}};
constexpr std::array<Lookup, 2> kDeviceTokenLookup{
    {{Source::Defaults, "MRDeviceToken"}, {Source::Info, "MRDeviceToken"}}};
// The keys the setters write to or remove from the user defaults.
constexpr const char* kAppIDKey = "MRAppID";
constexpr const char* kAppVersionKey = "MRAppVersion";
constexpr const char* kAppTokenKey = "MRAppToken";
constexpr const char* kDeviceTokenKey = "MRDeviceToken";

template <std::size_t N> std::optional<std::string> lookupString(const std::array<Lookup, N>& table) {
    for (const auto& row : table) {
        std::optional<platform::Value> v = row.source == Source::Defaults
                                               ? platform::UserDefaults::standard().objectForKey(row.key)
                                               : platform::Bundle::main().objectForInfoDictionaryKey(row.key);
        // A value under the key that is not a string (a number, say) is skipped, and the search
        // moves on to the next row.
        if (v && v->string())
            return *v->string();
    }
    return std::nullopt;
}

void storeOrRemove(const char* key, const std::optional<std::string>& value) {
    auto& defaults = platform::UserDefaults::standard();
    // A nullopt removes the stored key, so the getter falls back to the later rows of its lookup
    // table, such as the bundle's value; synchronize() flushes the change at once.
    if (value)
        defaults.setString(key, *value);
    else
        defaults.removeObjectForKey(key);
    defaults.synchronize();
}

std::optional<std::string> levelText() {
    // The Vellum key is read first; the MR key is consulted only when that one is missing or not
    // text.
    if (auto level = VellumAnalyticsManager::stringForKey(VellumLogLevelKey))
        return level;
    return VellumAnalyticsManager::stringForKey(MRLogLevelKey);
}

} // namespace

// ---- Settings store ----

std::optional<platform::Value> VellumAnalyticsManager::objectForKey(std::string_view key) {
    // Precedence is the process environment, then the user defaults, then the main bundle's info
    // dictionary. The first source that has the key wins, even if its value has a type that the
    // typed getters below reject.
    if (auto env = platform::ProcessInfo::environmentValue(key))
        return platform::Value(*env);
    if (auto v = platform::UserDefaults::standard().objectForKey(key))
        return v;
    return platform::Bundle::main().objectForInfoDictionaryKey(key);
}

std::optional<std::string> VellumAnalyticsManager::stringForKey(std::string_view key) {
    auto v = objectForKey(key);
    if (v && v->string())
        return *v->string();
    return std::nullopt;
}

bool VellumAnalyticsManager::boolForKey(std::string_view key) {
    auto v = objectForKey(key);
    // Only number values count: 0 is false and any other number, such as 0.5, is true. A missing
    // key or a text value such as "YES" gives false.
    return v && v->isNumber() && v->doubleOr(0) != 0;
}

float VellumAnalyticsManager::floatForKey(std::string_view key) {
    auto v = objectForKey(key);
    // A missing or non-number value gives 0, the same as a stored zero; keyExists() tells them
    // apart.
    return v && v->isNumber() ? static_cast<float>(v->doubleOr(0)) : 0.0f;
}

int VellumAnalyticsManager::intForKey(std::string_view key) {
    auto v = objectForKey(key);
    return v && v->isNumber() ? static_cast<int>(v->intOr(0)) : 0;
}

bool VellumAnalyticsManager::keyExists(std::string_view key) {
    return objectForKey(key).has_value();
}

void VellumAnalyticsManager::setObject(const platform::Value& value, std::string_view key) {
    auto& defaults = platform::UserDefaults::standard();
    // Writes only to the user defaults. objectForKey still checks the environment first, so an
    // environment variable with the same key hides the stored value.
    defaults.setObject(key, value);
    defaults.synchronize();
}

void VellumAnalyticsManager::setString(std::string_view value, std::string_view key) {
    setObject(platform::Value(value), key);
}
void VellumAnalyticsManager::setBool(bool value, std::string_view key) {
    setObject(platform::Value(value), key);
}
void VellumAnalyticsManager::setFloat(float value, std::string_view key) {
    setObject(platform::Value(static_cast<double>(value)), key);
}
void VellumAnalyticsManager::setInt(int value, std::string_view key) {
    setObject(platform::Value(value), key);
}

// ---- Logging ----

bool VellumAnalyticsManager::logInternalEnabled() const {
    // Internal logging is on at level VERBOSE or at the access code, compared without letter case.
    // DEBUG turns on debug logging only, so logInternal stays silent at that level.
    auto level = levelText();
    return level && (platform::equalsIgnoringCase(*level, kLevelVerbose) ||
                     platform::equalsIgnoringCase(*level, kVellumAccessCode));
}

bool VellumAnalyticsManager::logDebugEnabled() const {
    auto level = levelText();
    return level && platform::equalsIgnoringCase(*level, kLevelDebug);
}

void VellumAnalyticsManager::vlog(bool enabled, const char* format, va_list args) {
    // The argument list is read only when the level allows it, so a disabled call formats nothing.
    if (enabled)
        logWithArgs(format, args);
}

void VellumAnalyticsManager::logWithArgs(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // A first pass with a null buffer measures the text. It runs on a copy because vsnprintf
    // consumes the list, which leaves args intact for the second pass.
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    if (needed > 0) {
        // Adds one byte for the NUL that vsnprintf writes, then trims it off; a failed or empty
        // format (needed <= 0) logs an empty message inside the prefix.
        message.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(message.data(), message.size(), format, args);
        message.resize(static_cast<std::size_t>(needed));
    }
    platform::logLine(platform::formatString(kLogLineFormat, message.c_str(), trackingState().runID));
}

void VellumAnalyticsManager::logInternal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(logInternalEnabled(), format, args);
    va_end(args);
}

void VellumAnalyticsManager::logDebug(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(logDebugEnabled(), format, args);
    va_end(args);
}

void VellumAnalyticsManager::logDebugOrInternal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(logDebugEnabled() || logInternalEnabled(), format, args);
    va_end(args);
}

// Logs whatever the level setting is; the availability checks below use this.
void VellumAnalyticsManager::log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logWithArgs(format, args);
    va_end(args);
}

// ---- Facts ----

std::string VellumAnalyticsManager::versionString() {
    return kVersionString;
}
int VellumAnalyticsManager::buildNumber() {
    return kBuildNumber;
}
std::string VellumAnalyticsManager::version() {
    return platform::formatString("%s.%d.%d", kVersionString, kBuildNumber, kVersionPatch);
}

std::string VellumAnalyticsManager::deviceHardware() {
    struct utsname names {};
    // The machine field of uname() holds the hardware identifier; a failed call gives an empty
    // string.
    if (::uname(&names) != 0)
        return {};
    return names.machine;
}

std::string VellumAnalyticsManager::deviceModel() {
    return platform::Device::current().model();
}
std::string VellumAnalyticsManager::deviceSystemName() {
    return platform::Device::current().systemName();
}
std::string VellumAnalyticsManager::deviceID() {
    return platform::Device::current().uniqueIdentifier();
}

// Hashes the device identifier's bytes with MD5 and writes the 16-byte digest as 32 lower-case hex
// digits, two per byte (0x0a becomes "0a").
std::string VellumAnalyticsManager::md5DeviceID() const {
    const std::string id = deviceID();
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<const std::uint8_t*>(id.data()), id.size());
    std::uint8_t digest[MD5_DIGEST_LENGTH];
    MD5Final(digest, &context);
    std::string out;
    for (std::uint8_t byte : digest)
        out += platform::formatString("%02x", byte);
    return out;
}

std::string VellumAnalyticsManager::systemVersion() {
    // Read from the device once and cached in sysVersion_; every later call returns the cached
    // text.
    if (!sysVersion_)
        sysVersion_ = platform::Device::current().systemVersion();
    return *sysVersion_;
}

float VellumAnalyticsManager::systemVersionFloat() {
    return platform::floatValue(systemVersion());
}

std::string VellumAnalyticsManager::libraryDirectory() {
    return platform::DeviceHome::library().string();
}
std::string VellumAnalyticsManager::documentsDirectory() {
    return platform::DeviceHome::documents().string();
}
std::optional<platform::Folder> VellumAnalyticsManager::libraryFolder() {
    return platform::DeviceHome::libraryFolder();
}
std::optional<platform::Folder> VellumAnalyticsManager::documentsFolder() {
    return platform::DeviceHome::documentsFolder();
}

// ---- Identity values ----

std::optional<std::string> VellumAnalyticsManager::appID() const {
    return lookupString(kAppIDLookup);
}
void VellumAnalyticsManager::setAppID(const std::optional<std::string>& appID) {
    storeOrRemove(kAppIDKey, appID);
}
std::optional<std::string> VellumAnalyticsManager::appVersion() const {
    return lookupString(kAppVersionLookup);
}
void VellumAnalyticsManager::setAppVersion(const std::optional<std::string>& appVersion) {
    storeOrRemove(kAppVersionKey, appVersion);
}
std::optional<std::string> VellumAnalyticsManager::appToken() const {
    return lookupString(kAppTokenLookup);
}
void VellumAnalyticsManager::setAppToken(const std::optional<std::string>& appToken) {
    storeOrRemove(kAppTokenKey, appToken);
}
std::optional<std::string> VellumAnalyticsManager::deviceToken() const {
    return lookupString(kDeviceTokenLookup);
}
void VellumAnalyticsManager::setDeviceToken(const std::optional<std::string>& deviceToken) {
    storeOrRemove(kDeviceTokenKey, deviceToken);
}

std::optional<std::string> VellumAnalyticsManager::appIdentifier() const {
    // A non-empty app token is preferred; an empty or missing one falls back to appID(), which may
    // itself be nullopt.
    auto token = appToken();
    if (token && !token->empty())
        return token;
    return appID();
}

// ---- Network status ----

void VellumAnalyticsManager::updateConnStatus() {
    // Stores the reachability answer in the shared tracking state. The two getters below read that
    // stored value, so they report the status as of the latest update, not the network as it is
    // now.
    trackingState().networkStatus = MRReachability::sharedReachability().internetConnectionStatus();
}

int VellumAnalyticsManager::internetConnectionStatusCode() const {
    return trackingState().networkStatus;
}

std::string VellumAnalyticsManager::internetConnectionStatus() const {
    return MRReachability::stringFromNetworkStatus(trackingState().networkStatus);
}

// ---- Availability ----

bool VellumAnalyticsManager::isShutdown() const {
    auto& defaults = platform::UserDefaults::standard();
    // Shut down only when the MRShutdown key is present in the user defaults and reads as true; a
    // missing key means not shut down.
    return defaults.objectForKey(kShutdownKey).has_value() && defaults.boolForKey(kShutdownKey);
}

bool VellumAnalyticsManager::isTracking() const {
    // Needs both conditions: started (tracking_) and not shut down.
    return tracking_ && !isShutdown();
}

bool VellumAnalyticsManager::isUnavailableWithErrorMessage(std::string_view message) {
    const std::string text(message);
    // Shutdown is checked before tracking_, so a shut-down library reports the shutdown reason
    // even while started. Each unavailable answer logs one line, whatever the log level.
    if (isShutdown()) {
        log(kUnavailableFormat, text.c_str(), kShutDownReason);
        return true;
    }
    if (tracking_)
        return false;
    log(kUnavailableFormat, text.c_str(), kNotStartedReason);
    return true;
}

bool VellumAnalyticsManager::isShutdownWithErrorMessage(std::string_view message) {
    // Forces tracking_ on for the check, so only the shutdown case answers true and logs; the
    // saved value is restored afterwards, leaving tracking_ unchanged. If the library was never
    // started and is not shut down, the answer is false and nothing is logged.
    const bool saved = tracking_;
    tracking_ = true;
    const bool unavailable = isUnavailableWithErrorMessage(message);
    tracking_ = saved;
    return unavailable;
}

} // namespace vellum
