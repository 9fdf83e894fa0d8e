/*
 * Holds one cached ad's control values and decides whether the ad may be shown. initWithDictionary
 * builds an ad from its control list and updateWithDictionary overlays the tracking server's
 * instructions. Both go through readSharedKeys' member-pointer tables and then read their own
 * extra keys. The blockedBy and matches checks consult the clock, reachability, the shared ad
 * database and the ad server, while the record methods count impressions and save through the
 * server or the database. Paths are placed beneath the cached-ads folder by a safe path component
 * of adID, and static helpers parse dates, wildcard patterns and cap windows.
 */
#include "vellum/richmedia/MRCachedAd.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/Numbers.h"
#include "platform/runloop/Clock.h"
#include "vellum/richmedia/MRCachedAdDatabase.h"
#include "vellum/richmedia/VellumAdServer.h"
#include "vellum/tracking/MRReachability.h"
#include "vellum/tracking/VellumAnalyticsManager.h"

namespace vellum {
namespace {

constexpr int kSecondsPerDay = 86400;
constexpr int kSecondsPerHour = 3600;

// Full-screen slot sizes counted by the application cap: (height, width).
struct ScreenSize {
    int height;
    int width;
};
// A cap row counts when its slot height and width both equal one pair. For example, a 480-high,
// 320-wide slot matches {480, 320} but not {320, 480}.
constexpr ScreenSize kAppCapSizes[] = {{320, 480}, {480, 320}, {1024, 768}, {768, 1024}};

platform::Date now() {
    return platform::Clock::current().date();
}

// One generator serves every ad. It is seeded once by drawSeed, and the mutex serializes draws
// when ads are constructed on several threads.
std::uint32_t drawRandomValue() {
    static std::mutex mutex;
    static std::mt19937 generator{platform::drawSeed()};
    std::lock_guard lock(mutex);
    return generator();
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

const platform::Value* find(const platform::Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    // nullptr marks an absent key; the helpers below tell that case apart from a present value of
    // the wrong type.
    return it == d.end() ? nullptr : &it->second;
}

std::optional<std::string> stringOf(const platform::Dictionary& d, std::string_view key) {
    // A key that is present but not a string gives nullopt, the same as a missing key.
    if (auto v = find(d, key); v && v->string())
        return *v->string();
    return std::nullopt;
}

// intValue: numbers, and texts that start with a number; anything else 0.
int intOf(const platform::Value* v, int fallback = 0) {
    // Only an absent value gets the fallback. A value that is present but neither a number nor a
    // string gives 0. Text is read by strtoll, so "12abc" gives 12 and "abc" gives 0.
    if (!v)
        return fallback;
    if (auto n = v->number())
        return platform::saturatingCast<int>(*n);
    if (auto s = v->string())
        return platform::saturatingCast<int>(std::strtoll(s->c_str(), nullptr, 10));
    return 0;
}

bool boolOf(const platform::Value* v) {
    // A number is true when it is nonzero. Text is true when its first character is y, Y, t, T or
    // a digit 1-9: "Yes" and "10" are true, while "01", "no" and "" are false.
    if (!v)
        return false;
    if (auto n = v->number())
        return *n != 0;
    if (auto s = v->string())
        return !s->empty() && (std::tolower(static_cast<unsigned char>((*s)[0])) == 'y' ||
                               std::tolower(static_cast<unsigned char>((*s)[0])) == 't' ||
                               ((*s)[0] >= '1' && (*s)[0] <= '9'));
    return false;
}

float floatOf(const platform::Value* v, float fallback) {
    // As with intOf, the fallback applies only when the value is absent; text is read by atof, so
    // "abc" gives 0.
    if (!v)
        return fallback;
    if (auto n = v->number())
        return static_cast<float>(*n);
    if (auto s = v->string())
        return static_cast<float>(std::atof(s->c_str()));
    return 0.0f;
}

std::optional<platform::Array> arrayOf(const platform::Dictionary& d, std::string_view key) {
    if (auto v = find(d, key); v && v->array())
        return *v->array();
    return std::nullopt;
}

std::optional<StringList> stringsOf(const std::optional<platform::Array>& list) {
    // Entries that are not strings are dropped. A present but empty array gives an empty list, not
    // nullopt.
    if (!list)
        return std::nullopt;
    StringList out;
    for (const auto& v : *list)
        if (v.string())
            out.push_back(*v.string());
    return out;
}

std::optional<platform::Dictionary> dictionaryOf(const platform::Dictionary& d, std::string_view key) {
    if (auto v = find(d, key); v && v->dictionary())
        return *v->dictionary();
    return std::nullopt;
}

// The "yyyy-MM-dd HH:mm:ss" text in the current time zone.
std::optional<platform::Date> parseDateText(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    // Exactly six conversions are required. The trailing %c matches any character after the
    // seconds, which makes the count seven and rejects the text.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
        return std::nullopt;
    // Each field is checked on its own range only; seconds may be 60.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || h < 0 || mi < 0 || s < 0)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC. Subtracting the zone's offset turns the wall-clock reading
    // into a UTC instant: with an offset of +3600, a reading of 12:00 becomes 11:00 UTC.
    const double utc = static_cast<double>(timegm(&tm));
    const int offset = platform::TimeZone::current().secondsFromGMT(platform::Date{utc});
    return platform::Date{utc - offset};
}

std::string dateText(const std::optional<platform::Date>& date) {
    if (!date)
        return "(null)";
    char buffer[32];
    // Whole seconds since 1970, used only in description().
    std::snprintf(buffer, sizeof buffer, "%.0f", date->secondsSince1970);
    return buffer;
}

std::string listText(const std::optional<StringList>& list) {
    if (!list)
        return "(null)";
    // Formats as "(a, b)"; an empty list gives "()".
    std::string out = "(";
    for (std::size_t i = 0; i < list->size(); ++i)
        out += (i ? ", " : "") + (*list)[i];
    return out + ")";
}

const char* orNull(const std::optional<std::string>& s) {
    return s ? s->c_str() : "(null)";
}

// The keys both readings of a control dictionary take the same way, each when present: the
// ad's own control list when the ad is made (initWithDictionary) and the tracking server's ad
// instructions when it changes (updateWithDictionary).
struct IntKey {
    const char* key;
    int MRCachedAd::*field;
    bool updateOnly;
};
// "impressions" is the only update-only key, so a control list's impressions value is never read
// into a newly made ad.
constexpr IntKey kIntKeys[] = {
    {"adVersion", &MRCachedAd::adVersion, false},
    {"adSlotType", &MRCachedAd::adSlotType, false},
    {"clipType", &MRCachedAd::clipType, false},
    {"width", &MRCachedAd::width, false},
    {"height", &MRCachedAd::height, false},
    {"expandedWidth", &MRCachedAd::expandedWidth, false},
    {"expandedHeight", &MRCachedAd::expandedHeight, false},
    {"impressions", &MRCachedAd::impressions, true},
    {"maxImpressions", &MRCachedAd::maxImpressions, false},
    {"maxRunImpressions", &MRCachedAd::maxRunImpressions, false},
    {"expandableType", &MRCachedAd::expandableType, false},
    {"offsetExpandableCorner", &MRCachedAd::offsetExpandableCorner, false},
    {"offsetExpandableX", &MRCachedAd::offsetExpandableX, false},
    {"offsetExpandableY", &MRCachedAd::offsetExpandableY, false},
    {"expandableRelocation", &MRCachedAd::expandableRelocation, false},
    {"capImpressionMax", &MRCachedAd::capImpressionMax, false},
    {"capImpressionTime", &MRCachedAd::capImpressionTime, false},
    {"capImpressionTimeType", &MRCachedAd::capImpressionTimeType, false},
};
struct StringKey {
    const char* key;
    std::optional<std::string> MRCachedAd::*field;
};
constexpr StringKey kStringKeys[] = {
    {"mainFile", &MRCachedAd::mainFile},
    {"expandedMainFile", &MRCachedAd::expandedMainFile},
    {"expandedTitle", &MRCachedAd::expandedTitle},
    {"clickThroughURLString", &MRCachedAd::clickThroughURLString},
    {"slotTargetKey", &MRCachedAd::slotTargetKey},
    {"userAgent", &MRCachedAd::userAgent},
};
struct BoolKey {
    const char* key;
    bool MRCachedAd::*field;
};
constexpr BoolKey kBoolKeys[] = {
    {"isTest", &MRCachedAd::isTest},
    {"displaysCloseButton", &MRCachedAd::displaysCloseButton},
    {"notForAdRotation", &MRCachedAd::notForAdRotation},
    {"transparentView", &MRCachedAd::transparentBackground},
};

enum class ControlReading { Init, Update };

// Each key is read only when present, so absent keys leave the field as it was. A string key that
// is present but not a string clears its field to nullopt.
void readSharedKeys(MRCachedAd& ad, const platform::Dictionary& d, ControlReading reading) {
    for (const auto& k : kIntKeys)
        if (auto v = find(d, k.key); v && !(k.updateOnly && reading == ControlReading::Init))
            ad.*k.field = intOf(v);
    if (auto v = find(d, "adType"))
        ad.adType = static_cast<unsigned>(intOf(v));
    for (const auto& k : kStringKeys)
        if (auto v = find(d, k.key))
            ad.*k.field = v->string() ? std::optional(*v->string()) : std::nullopt;
    for (const auto& k : kBoolKeys)
        if (auto v = find(d, k.key))
            ad.*k.field = boolOf(v);
    // The two sources write the orientation differently: the ad's control list names it
    // ("Vertical", "Horizonal"), the tracking server's instructions give its number.
    if (auto v = find(d, "closeButtonOrientation"))
        ad.closeButtonOrientation = reading == ControlReading::Init
                                        ? MRCachedAd::closebuttonOrientationStringtoInt(v->stringOr(""))
                                        : intOf(v);
    // The 1.0 fallback cannot apply here, because the value is known to be present. A present
    // non-number, non-string value gives 0.
    if (auto v = find(d, "adWeight"))
        ad.adWeight = floatOf(v, 1.0f);
    // A present key whose value is not an array sets trackingPixels to nullopt.
    if (find(d, "trackingPixels"))
        ad.trackingPixels = stringsOf(arrayOf(d, "trackingPixels"));
}

std::shared_ptr<MRCachedAdDatabase> sharedAdDB() {
    // With no ad server there is no database, so both cap counts below come out 0.
    if (auto server = VellumAdServer::existing())
        return server->adDB();
    return nullptr;
}

// Number of cap rows later than the window start, for rows that `counts`.
template <typename Pred> int countCapRows(double windowStart, Pred counts) {
    // Only rows strictly later than windowStart are counted. A missing database or no rows gives
    // 0.
    auto db = sharedAdDB();
    if (!db)
        return 0;
    int count = 0;
    if (auto rows = db->retreiveAdCapImpressions())
        for (const auto& row : *rows)
            if (row.timestamp > windowStart && counts(row))
                ++count;
    return count;
}

} // namespace

MRCachedAd::MRCachedAd()
    : fetchDate(platform::Date{kDistantPast}), lastModDate(platform::Date{kDistantPast}),
      lastDisplayDate(platform::Date{kDistantPast}), startDate(platform::Date{kDistantPast}),
      endDate(platform::Date{kDistantFuture}), randomValue(drawRandomValue()) {}

MRCachedAd MRCachedAd::initWithDictionary(const platform::Dictionary& d) {
    MRCachedAd ad;
    ad.adID = stringOf(d, "adID");
    // A missing fetchDate becomes now; a missing lastModDate becomes nullopt.
    ad.fetchDate = dateFromObject(find(d, "fetchDate"), now());
    ad.lastModDate = dateFromObject(find(d, "lastModDate"), std::nullopt);
    // The slot type's frame size, which "width" and "height" then replace.
    const auto size = VellumAdServer::frameSizeForSlotType(intOf(find(d, "adSlotType")));
    ad.width = static_cast<int>(size.width);
    ad.height = static_cast<int>(size.height);
    // This runs after the frame size is set, so explicit "width" and "height" keys win over the
    // slot type's size.
    readSharedKeys(ad, d, ControlReading::Init);
    // "image" takes precedence; "imageData" is read only when "image" gave no data.
    if (auto v = find(d, "image"); v && v->data())
        ad.image = *v->data();
    if (!ad.image)
        if (auto v = find(d, "imageData"); v && v->data())
            ad.image = *v->data();
    ad.imageName = stringOf(d, "imageName");
    ad.htmlResources = dictionaryOf(d, "htmlResources");
    ad.otherResources = dictionaryOf(d, "otherResources");
    ad.startDate = dateFromObject(find(d, "startDate"), std::nullopt);
    ad.endDate = dateFromObject(find(d, "endDate"), std::nullopt);
    ad.displayTimeSlices = arrayOf(d, "displayTimeSlices");
    // lowercaseArray returns an empty list for a missing key, so these three lists are never
    // nullopt after init.
    ad.blockList = lowercaseArray(arrayOf(d, "blockList"));
    ad.slotTargetNames = lowercaseArray(arrayOf(d, "slotTargetNames"));
    ad.slotTargetKeywords = lowercaseArray(arrayOf(d, "slotTargetKeywords"));
    ad.avcClassName = stringOf(d, "avcClassName");
    if (!ad.avcClassName)
        ad.avcClassName = VellumAdServer::defaultAvcClassNameForMainFile(ad.mainFile);
    if (auto v = find(d, "closeButtonLibID"))
        ad.closeButtonLibID = v->string()
                                  ? std::optional(*v->string())
                                  : (v->number() ? std::optional(std::to_string(intOf(v))) : std::nullopt);
    // A missing minNetwork is passed on as "".
    ad.minimumNetwork = MRReachability::networkStatusFromString(stringOf(d, "minNetwork").value_or(""));
    return ad;
}

MRCachedAd& MRCachedAd::updateWithDictionary(const platform::Dictionary& d) {
    readSharedKeys(*this, d, ControlReading::Update);
    // dateFromObject returns the fallback only for a value of an unrecognized type. A date string
    // that does not parse gives nullopt, even where the old startDate or endDate is passed as the
    // fallback.
    if (find(d, "fetchDate"))
        fetchDate = dateFromObject(find(d, "fetchDate"), now());
    if (find(d, "lastModDate"))
        lastModDate = dateFromObject(find(d, "lastModDate"), std::nullopt);
    if (find(d, "startDate"))
        startDate = dateFromObject(find(d, "startDate"), startDate);
    if (find(d, "endDate"))
        endDate = dateFromObject(find(d, "endDate"), endDate);
    if (find(d, "htmlResources"))
        htmlResources = dictionaryOf(d, "htmlResources");
    if (find(d, "otherResources"))
        otherResources = dictionaryOf(d, "otherResources");
    // The server's instructions name this list "displayTimes", not "displayTimeSlices".
    if (find(d, "displayTimes"))
        displayTimeSlices = arrayOf(d, "displayTimes");
    // Update reads blockList and slotTargetKeywords as given, without lowercasing; only
    // slotTargetNames is lowercased here.
    if (find(d, "blockList"))
        blockList = stringsOf(arrayOf(d, "blockList"));
    if (find(d, "slotTargetKeywords"))
        slotTargetKeywords = stringsOf(arrayOf(d, "slotTargetKeywords"));
    if (find(d, "slotTargetNames"))
        slotTargetNames = lowercaseArray(arrayOf(d, "slotTargetNames"));
    // This is always replaced, even when the key is absent: the ad then takes the default for its
    // mainFile.
    avcClassName = stringOf(d, "avcClassName");
    if (!avcClassName)
        avcClassName = VellumAdServer::defaultAvcClassNameForMainFile(mainFile);
    if (auto v = find(d, "minNetwork"))
        minimumNetwork = MRReachability::networkStatusFromString(v->stringOr(""));
    if (auto v = find(d, "closeButtonLibID")) {
        // Unlike init, a value that is neither a number nor a string leaves closeButtonLibID
        // unchanged.
        if (v->number())
            closeButtonLibID = std::to_string(intOf(v));
        else if (v->string())
            closeButtonLibID = *v->string();
    }
    return *this;
}

// ---- Eligibility ----

bool MRCachedAd::blockedByRunImpressions() const {
    // A maxRunImpressions below 1 means no run limit.
    if (maxRunImpressions < 1)
        return false;
    auto db = MRCachedAdDatabase::existing();
    // With no database or no adID the count is 0, which never reaches a limit of 1 or more.
    const int run = (db && adID) ? db->runImpressionsForAdID(*adID) : 0;
    return run >= maxRunImpressions;
}

bool MRCachedAd::blockedByStartEndDates() const {
    const double t = now().secondsSince1970;
    // A missing startDate sets no lower bound.
    if (startDate && t < startDate->secondsSince1970)
        return true;
    // A missing end date counts as a moment long past.
    const double end = endDate ? endDate->secondsSince1970 : 0.0;
    // With no endDate, end is 0, so any current time blocks the ad.
    return t > end;
}

bool MRCachedAd::blockedByNetworkRequirements() const {
    // The statuses compare by order: the ad is blocked while the current status is below its
    // minimum.
    return MRReachability::sharedReachability().internetConnectionStatus() < minimumNetwork;
}

bool MRCachedAd::blockedByTimeSlices() const {
    // No list, or an empty one, means no time restriction.
    if (!displayTimeSlices || displayTimeSlices->empty())
        return false;
    const int t = secondsSinceStartOfDay(now());
    for (const auto& slice : *displayTimeSlices) {
        const auto* d = slice.dictionary();
        if (!d)
            continue;
        const int start = intOf(find(*d, "startTime"), MRDisplayTimeSlice::kDefaultStart);
        const int end = intOf(find(*d, "endTime"), MRDisplayTimeSlice::kDefaultEnd);
        // Both bounds are inclusive. For example, a slice from 3600 to 7200 admits 01:30 local
        // time (5400). A list whose entries are all non-dictionaries matches nothing, so the ad is
        // blocked.
        if (start <= t && t <= end)
            return false;
    }
    return true;
}

bool MRCachedAd::blockedbyAdCap() const {
    auto start = capWindowStart(capImpressionTimeType, capImpressionTime, now());
    // An unknown time type yields no window, so the ad is not capped.
    if (!start || !adID)
        return false;
    const int count = countCapRows(*start, [&](const MRAdImpressionCap& row) { return row.adID == *adID; });
    // With a known time type, a capImpressionMax of 0 blocks the ad whatever the count (0 >= 0).
    return count >= capImpressionMax;
}

bool MRCachedAd::blockedbyAppCap() const {
    auto server = VellumAdServer::existing();
    if (!server)
        return false;
    auto start = capWindowStart(server->appCapImpressionTimeType, server->appCapImpressionTime, now());
    if (!start)
        return false;
    // The app cap counts full-screen rows of any ad, not just rows of this one.
    const int count = countCapRows(*start, [](const MRAdImpressionCap& row) {
        return std::any_of(std::begin(kAppCapSizes), std::end(kAppCapSizes), [&](const ScreenSize& s) {
            return row.adSlotHeight == s.height && row.adSlotWidth == s.width;
        });
    });
    return count >= server->appCapImpressionMax;
}

bool MRCachedAd::matchesSlotName(const std::optional<std::string>& name) const {
    // An absent or empty name on either side matches, so an untargeted ad fits any slot.
    if (!name || name->empty() || !slotTargetNames || slotTargetNames->empty())
        return true;
    // slotTargetNames is lowercased whenever it is read, so only the incoming name needs lowering.
    const auto wanted = lower(*name);
    return std::find(slotTargetNames->begin(), slotTargetNames->end(), wanted) != slotTargetNames->end();
}

bool MRCachedAd::matchesSlotTargetKey(const std::optional<std::string>& key) const {
    // Unlike slot names, a missing key on either side does not match. When both are present the
    // comparison ignores case.
    if (!key || key->empty() || !slotTargetKey || slotTargetKey->empty())
        return false;
    return lower(*key) == lower(*slotTargetKey);
}

bool MRCachedAd::hasSlotTargetKeywords() const {
    return slotTargetKeywords && !slotTargetKeywords->empty();
}

namespace {
bool anyMatch(const std::optional<StringList>& strings, const std::optional<StringList>& patterns) {
    // An empty or missing list on either side never matches.
    if (!strings || strings->empty() || !patterns || patterns->empty())
        return false;
    for (const auto& s : *strings)
        for (const auto& p : *patterns)
            if (MRCachedAd::stringMatchesWithPattern(s, p))
                return true;
    return false;
}
} // namespace

bool MRCachedAd::matchesSlotTargetKeywords(const std::optional<StringList>& keywords) const {
    return anyMatch(keywords, slotTargetKeywords);
}

bool MRCachedAd::blockedByBlockKeywords(const std::optional<StringList>& blockKeywords,
                                        const std::optional<StringList>& keyWords) const {
    // The check runs both ways: the page's block keywords against the ad's keywords, and the
    // page's keywords against the ad's blockList.
    return anyMatch(blockKeywords, slotTargetKeywords) || anyMatch(keyWords, blockList);
}

bool MRCachedAd::availableInCacheFolder() const {
    // The ad's folder as its pages will read it: a real folder beneath the cache folder of the
    // app's, with no link at its name or on the way.
    auto component = adID ? platform::FileManager::safePathComponent(*adID) : std::nullopt;
    auto cache = component ? VellumAdServer::cachedAdsFolder() : std::nullopt;
    return cache && cache->subfolder(*component).has_value();
}

// ---- Recording ----

void MRCachedAd::recordImpression() {
    // The count goes up before the log and the save, so both include this impression.
    ++impressions;
    VellumAnalyticsManager::sharedInstance()->logDebug("Impression Update for Ad:%s Count:%d", orNull(adID),
                                                       impressions);
    if (auto server = VellumAdServer::existing())
        server->saveImpressionDataForAd(*this);
}

void MRCachedAd::recordImpressionForCap() const {
    // const: only the cap record is saved; the in-memory impression count is not touched.
    if (auto server = VellumAdServer::existing())
        server->saveCapImpressionDataForAd(*this);
}

void MRCachedAd::recordSelection() {
    // The date is set before the save so the database stores this selection's time.
    lastDisplayDate = now();
    if (auto db = MRCachedAdDatabase::existing())
        db->saveSelectionDateForAd(*this);
}

std::optional<std::string> MRCachedAd::path() const {
    if (!adID)
        return std::nullopt;
    auto component = platform::FileManager::safePathComponent(*adID);
    if (!component)
        return std::nullopt;
    // This builds text only, from the cached-ads folder path; nothing on disk is checked.
    return (std::filesystem::path(VellumAdServer::cachedAdsFolderPath()) / *component).string();
}

platform::ReadableFolder MRCachedAd::readableFolder() const {
    auto component = adID ? platform::FileManager::safePathComponent(*adID) : std::nullopt;
    auto cache = component ? VellumAdServer::cachedAdsFolder() : std::nullopt;
    // An empty ReadableFolder is returned when adID is missing, refused, or the cache folder
    // cannot be had.
    return cache ? platform::ReadableFolder(std::move(*cache), *component) : platform::ReadableFolder();
}

namespace {
// `name` (relative, "." and ".." applied as text) below the ad's folder `base`, as a path. Text
// only: the readers it is handed to (the ad's web view, the page rewriter) open it beneath the
// ad's folder, where a link or a climb out is refused at the open.
std::optional<std::string> fileInside(const std::optional<std::string>& base,
                                      const std::optional<std::string>& name) {
    // A missing, empty or absolute name gives nullopt.
    if (!base || !name || name->empty() || std::filesystem::path(*name).is_absolute())
        return std::nullopt;
    // lexically_normal applies "." and ".." as text: base "/c/ad" with name "img/../index.html"
    // becomes "/c/ad/index.html".
    const auto file = (std::filesystem::path(*base) / *name).lexically_normal();
    const auto below = platform::nameBelow(file, *base);
    // A name that resolves to the folder itself, such as ".", is refused, as is one that gives no
    // name below base.
    if (!below || *below == ".")
        return std::nullopt;
    return file.string();
}
} // namespace

std::optional<std::string> MRCachedAd::expandedMainFilePath() const {
    return fileInside(path(), expandedMainFile);
}

std::optional<std::string> MRCachedAd::mainFilePath() const {
    return fileInside(path(), mainFile);
}

std::string MRCachedAd::description() const {
    // snprintf writes at most 4095 characters plus the terminator, so a longer description is cut
    // short.
    char buffer[4096];
    std::snprintf(
        buffer, sizeof buffer,
        "Ad (%s) - adID: %s, fetchDate: %s, lastModDate: %s, lastDisplayDate: %s, adType: %d, adSlotType: "
        "%d, "
        "clipType: %d, height: %d, width: %d, image: %s, clickThroughURLString: %s, otherResources: %s, "
        "impressions: %d, maxImpressions: %d, maxRunImpressions: %d, startDate: %s, endDate: %s, "
        "displayTimeSlices: %s, blockList: %s, slotTargetKey: %s, slotTargetKeywords: %s, avcClassName: %s, "
        "closeButtonLibID %s, closeButtonOrientation %d, adWeight %f, trackingPixels %s,notForAdRotation %d, "
        "transparentBackground %d, userAgent %s, expandableType %d, offsetExpandableCorner %d, "
        "offsetExpandableX "
        "%d, offsetExpandableY %d, expandableRelocation %d, capImpressionMax %d,capImpressionTime "
        "%d,capImpressionTimeType %d",
        isTest ? "Test" : "Live", orNull(adID), dateText(fetchDate).c_str(), dateText(lastModDate).c_str(),
        dateText(lastDisplayDate).c_str(), static_cast<int>(adType), adSlotType, clipType, height, width,
        image ? "(image)" : "(null)", orNull(clickThroughURLString),
        otherResources ? "(dictionary)" : "(null)", impressions, maxImpressions, maxRunImpressions,
        dateText(startDate).c_str(), dateText(endDate).c_str(),
        displayTimeSlices ? platform::Value(*displayTimeSlices).toJSON().c_str() : "(null)",
        listText(blockList).c_str(), orNull(slotTargetKey), listText(slotTargetKeywords).c_str(),
        orNull(avcClassName), orNull(closeButtonLibID), closeButtonOrientation, static_cast<double>(adWeight),
        listText(trackingPixels).c_str(), notForAdRotation, transparentBackground, orNull(userAgent),
        expandableType, offsetExpandableCorner, offsetExpandableX, offsetExpandableY, expandableRelocation,
        capImpressionMax, capImpressionTime, capImpressionTimeType);
    return buffer;
}

// ---- Conversions ----

StringList MRCachedAd::lowercaseArray(const std::optional<platform::Array>& list) {
    // Entries that are not strings are dropped, and a missing list gives an empty one.
    StringList out;
    if (list)
        for (const auto& v : *list)
            if (v.string())
                out.push_back(lower(*v.string()));
    return out;
}

std::optional<platform::Date> MRCachedAd::dateFromObject(const platform::Value* object,
                                                         std::optional<platform::Date> defaultDate) {
    if (!object)
        return defaultDate;
    // A number is read as seconds since 1970.
    if (object->type() == platform::Value::Type::Integer || object->type() == platform::Value::Type::Real)
        return platform::Date{static_cast<double>(static_cast<float>(*object->number()))};
    // Text that does not parse gives nullopt, not defaultDate.
    if (object->string())
        return parseDateText(*object->string());
    if (auto date = object->date())
        return date;
    return defaultDate;
}

int MRCachedAd::closebuttonOrientationStringtoInt(std::string_view text) {
    struct Row {
        const char* text;
        int value;
    };
    // The match is exact and case-sensitive; any other text gives 2.
    static constexpr Row kRows[] = {{"Vertical", 0}, {"Horizonal", 1}};
    for (const auto& row : kRows)
        if (text == row.text)
            return row.value;
    return 2;
}

int MRCachedAd::secondsSinceStartOfDay(platform::Date date) {
    // The zone's offset is added to get local time. For example, local 90061 gives 90061 mod 86400
    // = 3661, which is 01:01:01. A negative remainder, for a time before 1970, is moved into
    // 0-86399.
    const double local = date.secondsSince1970 + platform::TimeZone::current().secondsFromGMT(date);
    const double s = std::fmod(std::floor(local), static_cast<double>(kSecondsPerDay));
    return static_cast<int>(s < 0 ? s + kSecondsPerDay : s);
}

std::optional<double> MRCachedAd::capWindowStart(int timeType, int time, platform::Date at) {
    // Hours: the window covers the last `time` hours; for example, 6 gives now minus 21600
    // seconds.
    if (timeType == kCapTimeTypeHours)
        return at.secondsSince1970 - static_cast<double>(time) * kSecondsPerHour;
    if (timeType == kCapTimeTypeDays) {
        // Days: the window starts at local midnight today and reaches back `time` - 1 whole days.
        // So 1 means today only and 3 means today plus the two days before; 0 or less acts as 1.
        const double midnight = std::floor(at.secondsSince1970) - secondsSinceStartOfDay(at);
        return midnight - static_cast<double>(std::max(time - 1, 0)) * kSecondsPerDay;
    }
    return std::nullopt;
}

// Wildcard match over the whole string, ignoring case: '?' takes any one character and '*' any
// run, including an empty one. For example, "?at" matches "Cat" and "sports*" matches
// "sportsnews".
bool MRCachedAd::stringMatchesWithPattern(std::string_view string, std::string_view pattern) {
    const std::string s = lower(string), p = lower(pattern);
    std::size_t si = 0, pi = 0, star = std::string::npos, mark = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
            ++si, ++pi;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = si;
        } else if (star != std::string::npos) {
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty remainder, so "abc*" matches "abc". An empty string matches
    // only an empty or all-star pattern.
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

} // namespace vellum
