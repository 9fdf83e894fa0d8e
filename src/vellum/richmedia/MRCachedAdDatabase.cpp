/*
 * Keeps the rich-media ad cache in a SQLite store. The store has six tables: cached ads, per-run
 * impression counts, run forecasting, web-view slot registrations, per-impression cap rows and the
 * single application cap row, all created and migrated once when the shared instance is made. Ads
 * go in through updateOrInsertCachedAd, either from a control dictionary or from server ad
 * instructions, as one full row built by adValues in kAdColumns order. They come back through
 * selectAds, which reads that same order in adFromQueryStatement, so kAdColumns, adValues,
 * adFromQueryStatement and the CREATE statement must change together. Impression, selection and
 * cap writes touch only their own columns or tables. Clean-up removes expired ads' folders and
 * rows and any cache-folder item with no ad row, and failures are logged through the analytics
 * manager and reported as false, nullopt or an empty result.
 */
#include "vellum/richmedia/MRCachedAdDatabase.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/foundation/Numbers.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/runloop/Clock.h"
#include "platform/ui/Screen.h"
#include "vellum/richmedia/VellumAdServer.h"
#include "vellum/tracking/MRReachability.h"
#include "vellum/tracking/VellumAnalyticsManager.h"

namespace vellum {
namespace {

// The one shared database: empty until create() succeeds, and empty again after resetForTesting().
std::shared_ptr<MRCachedAdDatabase>& sharedSlot() {
    static std::shared_ptr<MRCachedAdDatabase> shared;
    return shared;
}

VellumAnalyticsManager& analytics() {
    return *VellumAnalyticsManager::sharedInstance();
}

// The current time in the same seconds unit that Date::secondsSince1970 gives, since both fill the
// same timestamp columns and are compared against each other.
double nowSeconds() {
    return platform::Clock::current().now();
}

// Timestamps at or below this magnitude read back as "no date".
constexpr double kNoDateThreshold = 0.1;

// The tables, created in this order.
constexpr const char* kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS cachedAds (adID CHAR(50) NOT NULL PRIMARY KEY, fetchTimestamp REAL NOT NULL, "
    "lastModTimestamp REAL, lastDisplayTimestamp REAL, adType INTEGER NOT NULL, adSlotType INTEGER NOT NULL, "
    "adClipType INTEGER NOT NULL, width INT NOT NULL, height INT NOT NULL, expandedWidth INT, expandedHeight "
    "INT, "
    "image BLOB, imageName TEXT, clickThroughURLString TEXT, htmlResources TEXT, otherResources TEXT, "
    "impressions INT NOT NULL, maxImpressions INT NOT NULL, maxRunImpressions INT NOT NULL, startTimestamp "
    "REAL, "
    "endTimestamp REAL, displayTimeSlices TEXT, blockList TEXT, slotTargetKey TEXT, slotTargetNames TEXT, "
    "slotTargetKeywords TEXT, avcClassName TEXT, mainFile TEXT, expandedMainFile TEXT, expandedTitle TEXT, "
    "isTest INT NOT NULL, adVersion INT, minimumNetwork TEXT, displaysCloseButton INT, closeButtonLibID "
    "TEXT, "
    "closeButtonOrientation INT, adWeight FLOAT, trackingPixels TEXT, notForAdRotation INT, "
    "transparentBackground INT, userAgent TEXT, expandableType INT, offsetExpandableCorner INT, "
    "offsetExpandableX INT, offsetExpandableY INT, expandableRelocation INT, capImpressionMax INT, "
    "capImpressionTime INT, capImpressionTimeType INT);"
    "CREATE INDEX IF NOT EXISTS adIDIndx ON cachedAds(adID);"
    "CREATE INDEX IF NOT EXISTS adSlotTypeIndx ON cachedAds(adSlotType);"
    "CREATE INDEX IF NOT EXISTS lastDisplayIndx ON cachedAds(lastDisplayTimestamp);",
    "CREATE TABLE IF NOT EXISTS runImpressions (adID CHAR(50) NOT NULL PRIMARY KEY, impressions INT NOT "
    "NULL);",
    "CREATE TABLE IF NOT EXISTS runForecasting (adSlotID CHAR(50) NOT NULL PRIMARY KEY, requests INT NOT "
    "NULL, "
    "currentadID TEXT, adSlotType INTEGER NOT NULL, blockList TEXT, slotTargetKeywords TEXT, adSlotWidth "
    "INTEGER "
    "NOT NULL, adSlotHeight INTEGER NOT NULL);",
    "CREATE TABLE IF NOT EXISTS webViewLocating (currentWebView CHAR(50) NOT NULL PRIMARY KEY, requests INT "
    "NOT "
    "NULL, currentadID TEXT, adSlotType INTEGER NOT NULL, blockList TEXT, slotTargetKeywords TEXT, adSlotID "
    "CHAR(50), adSlotWidth INTEGER NOT NULL, adSlotHeight INTEGER NOT NULL);",
    "CREATE TABLE IF NOT EXISTS adImpressionCap (adIDUnique CHAR(50) NOT NULL PRIMARY KEY, adID CHAR(50) NOT "
    "NULL, timestamp REAL, adSlotWidth INT, adSlotHeight INT);",
    "CREATE TABLE IF NOT EXISTS appImpressionCap (blank INT PRIMARY KEY, appCapImpressionMax INT, "
    "appCapImpressionTime INT, appCapImpressionTimeType INT, internalEventUploadInterval INT);",
};

// Columns added to stores written by older versions, each when missing. A row with a
// `group` column adds its definitions only when that column is missing.
struct Migration {
    // The table that should own the column.
    const char* table;
    // A column definition of the form "name TYPE"; migrate() takes the text before the first space
    // as the column name to look for.
    const char* definition;
};
// Checked in order on every create(), and a column already present is skipped, so running the list
// again on a migrated store adds nothing.
constexpr Migration kMigrations[] = {
    {"cachedAds", "adVersion INT"},
    {"cachedAds", "minimumNetwork TEXT"},
    {"cachedAds", "expandedMainFile TEXT"},
    {"cachedAds", "expandedWidth INT"},
    {"cachedAds", "expandedHeight INT"},
    {"cachedAds", "displaysCloseButton INT"},
    {"cachedAds", "expandedTitle TEXT"},
    {"cachedAds", "slotTargetNames TEXT"},
    {"cachedAds", "closeButtonLibID TEXT"},
    {"cachedAds", "closeButtonOrientation INT"},
    {"cachedAds", "adWeight FLOAT"},
    {"cachedAds", "trackingPixels TEXT"},
    {"cachedAds", "notForAdRotation INT"},
    {"cachedAds", "transparentBackground INT"},
    {"cachedAds", "userAgent TEXT"},
    {"cachedAds", "offsetExpandableCorner INT"},
    {"cachedAds", "expandableType INT"},
    {"cachedAds", "offsetExpandableX INT"},
    {"cachedAds", "offsetExpandableY INT"},
    {"cachedAds", "expandableRelocation INT"},
    {"cachedAds", "capImpressionMax INT"},
    {"cachedAds", "capImpressionTime INT"},
    {"cachedAds", "capImpressionTimeType INT"},
    {"webViewLocating", "adSlotWidth INT"},
    {"webViewLocating", "adSlotHeight INT"},
    {"runForecasting", "adSlotWidth INT"},
    {"runForecasting", "adSlotHeight INT"},
    {"adImpressionCap", "adIDUnique TEXT"},
    {"adImpressionCap", "adID TEXT"},
    {"adImpressionCap", "timestamp REAL"},
    {"adImpressionCap", "adSlotWidth INT"},
    {"adImpressionCap", "adSlotHeight INT"},
    {"appImpressionCap", "blank INT"},
    {"appImpressionCap", "appCapImpressionMax INT"},
    {"appImpressionCap", "appCapImpressionTime INT"},
    {"appImpressionCap", "appCapImpressionTimeType INT"},
    {"appImpressionCap", "internalEventUploadInterval INT"},
};

// The columns of cachedAds in table order; the standard select reads them in this order.
constexpr const char* kAdColumns[] = {"adID",
                                      "fetchTimestamp",
                                      "lastModTimestamp",
                                      "lastDisplayTimestamp",
                                      "adType",
                                      "adSlotType",
                                      "adClipType",
                                      "width",
                                      "height",
                                      "expandedWidth",
                                      "expandedHeight",
                                      "image",
                                      "imageName",
                                      "clickThroughURLString",
                                      "htmlResources",
                                      "otherResources",
                                      "impressions",
                                      "maxImpressions",
                                      "maxRunImpressions",
                                      "startTimestamp",
                                      "endTimestamp",
                                      "displayTimeSlices",
                                      "blockList",
                                      "slotTargetKey",
                                      "slotTargetNames",
                                      "slotTargetKeywords",
                                      "avcClassName",
                                      "mainFile",
                                      "expandedMainFile",
                                      "expandedTitle",
                                      "isTest",
                                      "adVersion",
                                      "minimumNetwork",
                                      "displaysCloseButton",
                                      "closeButtonLibID",
                                      "closeButtonOrientation",
                                      "adWeight",
                                      "trackingPixels",
                                      "notForAdRotation",
                                      "transparentBackground",
                                      "userAgent",
                                      "expandableType",
                                      "offsetExpandableCorner",
                                      "offsetExpandableX",
                                      "offsetExpandableY",
                                      "expandableRelocation",
                                      "capImpressionMax",
                                      "capImpressionTime",
                                      "capImpressionTimeType"};
// The count of selected columns; adFromQueryStatement reads exactly this many values per row.
constexpr std::size_t kAdColumnCount = std::size(kAdColumns);
// Pins the column list at 49. adValues and adFromQueryStatement each list 49 values by hand, so
// adding a column means updating this count, both of them and the CREATE statement together.
static_assert(kAdColumnCount == 49);
// Columns an update leaves alone: the key, the counted impressions and the last display.
constexpr std::size_t kAdIDColumn = 0;
// Indices into kAdColumns: 0 is adID, 3 is lastDisplayTimestamp and 16 is impressions. They must
// move if columns are inserted before them.
constexpr std::size_t kLastDisplayColumn = 3;
constexpr std::size_t kImpressionsColumn = 16;

// Builds "SELECT adID, fetchTimestamp, … FROM cachedAds " with a trailing space, so callers can
// append a WHERE clause directly. An empty suffix selects every row.
std::string standardSelect() {
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < kAdColumnCount; ++i)
        sql += std::string(i ? ", " : "") + kAdColumns[i];
    return sql + " FROM cachedAds ";
}

// An absent string binds as SQL NULL, which textColumn reads back as nullopt.
SQLValue text(const std::optional<std::string>& s) {
    if (!s)
        return nullptr;
    return *s;
}
SQLValue integer(std::int64_t v) {
    return v;
}
// An absent date is stored as 0.0, which dateColumn reads back as no date because it lies within
// kNoDateThreshold.
SQLValue seconds(const std::optional<platform::Date>& d) {
    return d ? d->secondsSince1970 : 0.0;
}

// A string list is stored as property-list text of an array of strings. nullopt becomes NULL, and
// listColumn reverses the conversion.
SQLValue listText(const std::optional<StringList>& list) {
    if (!list)
        return nullptr;
    platform::Array array(list->begin(), list->end());
    return platform::Value(std::move(array)).toPropertyList();
}
// The time-slice array is stored as property-list text as it stands; arrayColumn reads it back.
SQLValue arrayText(const std::optional<platform::Array>& array) {
    if (!array)
        return nullptr;
    return platform::Value(*array).toPropertyList();
}
// Resource dictionaries are stored as property-list text; dictionaryColumn reads them back and
// logs parse failures.
SQLValue dictionaryText(const std::optional<platform::Dictionary>& d) {
    if (!d)
        return nullptr;
    return platform::Value(*d).toPropertyList();
}

// The values of every column of cachedAds for `ad`, in table order.
std::vector<SQLValue> adValues(const MRCachedAd& ad, const std::string& serverUserAgent) {
    // A missing fetch date is stamped with the current time, so the NOT NULL fetchTimestamp column
    // is always filled.
    const double fetch = ad.fetchDate ? ad.fetchDate->secondsSince1970 : nowSeconds();
    // One value per kAdColumns entry, in that order. An empty image is stored as NULL, the network
    // requirement as its reachability text, the weight as a double, and a missing user agent as
    // the server's.
    return {text(ad.adID),
            fetch,
            seconds(ad.lastModDate),
            seconds(ad.lastDisplayDate),
            integer(ad.adType),
            integer(ad.adSlotType),
            integer(ad.clipType),
            integer(ad.width),
            integer(ad.height),
            integer(ad.expandedWidth),
            integer(ad.expandedHeight),
            ad.image && !ad.image->empty() ? SQLValue(*ad.image) : SQLValue(nullptr),
            text(ad.imageName),
            text(ad.clickThroughURLString),
            dictionaryText(ad.htmlResources),
            dictionaryText(ad.otherResources),
            integer(ad.impressions),
            integer(ad.maxImpressions),
            integer(ad.maxRunImpressions),
            seconds(ad.startDate),
            seconds(ad.endDate),
            arrayText(ad.displayTimeSlices),
            listText(ad.blockList),
            text(ad.slotTargetKey),
            listText(ad.slotTargetNames),
            listText(ad.slotTargetKeywords),
            text(ad.avcClassName),
            text(ad.mainFile),
            text(ad.expandedMainFile),
            text(ad.expandedTitle),
            integer(ad.isTest),
            integer(ad.adVersion),
            MRReachability::stringFromNetworkStatus(ad.minimumNetwork),
            integer(ad.displaysCloseButton),
            text(ad.closeButtonLibID),
            integer(ad.closeButtonOrientation),
            static_cast<double>(ad.adWeight),
            listText(ad.trackingPixels),
            integer(ad.notForAdRotation),
            integer(ad.transparentBackground),
            ad.userAgent ? SQLValue(*ad.userAgent) : SQLValue(serverUserAgent),
            integer(ad.expandableType),
            integer(ad.offsetExpandableCorner),
            integer(ad.offsetExpandableX),
            integer(ad.offsetExpandableY),
            integer(ad.expandableRelocation),
            integer(ad.capImpressionMax),
            integer(ad.capImpressionTime),
            integer(ad.capImpressionTimeType)};
}

// NULL, empty text and the literal strings "(null)" and "null" all read back as nullopt, so such
// stored placeholders never appear as real values.
std::optional<std::string> textColumn(const MRSQLite3DB::Row& row, int c) {
    auto s = row.text(c);
    if (!s || s->empty() || *s == "(null)" || *s == "null")
        return std::nullopt;
    return s;
}

// Example: 0.0 (an absent date from seconds()) and 0.05 both give nullopt, while 1.7e9 gives that
// date. The threshold applies to the magnitude, so -5.0 is kept as a date.
std::optional<platform::Date> dateColumn(const MRSQLite3DB::Row& row, int c) {
    const double v = row.real(c);
    if (std::fabs(v) > kNoDateThreshold)
        return platform::Date{v};
    return std::nullopt;
}

// Missing text, unparsable text, a non-array value and an empty array all give nullopt. A stored
// empty list therefore reads back as absent, not as an empty list.
std::optional<platform::Array> arrayColumn(const MRSQLite3DB::Row& row, int c) {
    auto s = row.text(c);
    if (!s || s->empty())
        return std::nullopt;
    auto v = platform::Value::fromPropertyList(*s);
    if (!v || !v->array() || v->array()->empty())
        return std::nullopt;
    return *v->array();
}

// Non-string elements are dropped, so an array holding only numbers yields an empty list rather
// than nullopt.
std::optional<StringList> listColumn(const MRSQLite3DB::Row& row, int c) {
    auto array = arrayColumn(row, c);
    if (!array)
        return std::nullopt;
    StringList out;
    for (const auto& v : *array)
        if (v.string())
            out.push_back(*v.string());
    return out;
}

// Unlike the array readers, this one logs why non-empty text was rejected, including the parser's
// error when it gave one. An empty dictionary is logged and dropped as well.
std::optional<platform::Dictionary> dictionaryColumn(const MRSQLite3DB::Row& row, int c) {
    auto s = row.text(c);
    if (!s || s->empty())
        return std::nullopt;
    std::string error;
    auto v = platform::Value::fromPropertyList(*s, &error);
    if (!v || !v->dictionary() || v->dictionary()->empty()) {
        if (!error.empty())
            analytics().logInternal("could not extract dictionary from string: %s (%s)", s->c_str(),
                                    error.c_str());
        else
            analytics().logInternal("could not extract dictionary from string: %s:", s->c_str());
        return std::nullopt;
    }
    return *v->dictionary();
}

// Builds an ad from one standardSelect row. The counter c must advance exactly once per column in
// kAdColumns order; skipping or reordering one read shifts every later field.
std::shared_ptr<MRCachedAd> adFromQueryStatement(const MRSQLite3DB::Row& row) {
    auto ad = std::make_shared<MRCachedAd>();
    int c = 0;
    ad->adID = textColumn(row, c++);
    // fetchTimestamp is NOT NULL, so it is taken as a date directly, without the no-date threshold
    // the other date columns use.
    ad->fetchDate = platform::Date{row.real(c++)};
    ad->lastModDate = dateColumn(row, c++);
    ad->lastDisplayDate = dateColumn(row, c++);
    // Integer columns are narrowed through saturatingCast into each field's type.
    ad->adType = platform::saturatingCast<unsigned>(row.integer(c++));
    ad->adSlotType = platform::saturatingCast<int>(row.integer(c++));
    ad->clipType = platform::saturatingCast<int>(row.integer(c++));
    ad->width = platform::saturatingCast<int>(row.integer(c++));
    ad->height = platform::saturatingCast<int>(row.integer(c++));
    ad->expandedWidth = platform::saturatingCast<int>(row.integer(c++));
    ad->expandedHeight = platform::saturatingCast<int>(row.integer(c++));
    // A NULL or empty blob leaves image unset. This matches adValues, which stores an empty image
    // as NULL.
    if (auto blob = row.blob(c++); !blob.empty())
        ad->image = std::move(blob);
    ad->imageName = textColumn(row, c++);
    ad->clickThroughURLString = textColumn(row, c++);
    ad->htmlResources = dictionaryColumn(row, c++);
    ad->otherResources = dictionaryColumn(row, c++);
    ad->impressions = platform::saturatingCast<int>(row.integer(c++));
    ad->maxImpressions = platform::saturatingCast<int>(row.integer(c++));
    ad->maxRunImpressions = platform::saturatingCast<int>(row.integer(c++));
    ad->startDate = dateColumn(row, c++);
    ad->endDate = dateColumn(row, c++);
    ad->displayTimeSlices = arrayColumn(row, c++);
    ad->blockList = listColumn(row, c++);
    ad->slotTargetKey = textColumn(row, c++);
    ad->slotTargetNames = listColumn(row, c++);
    ad->slotTargetKeywords = listColumn(row, c++);
    ad->avcClassName = textColumn(row, c++);
    ad->mainFile = textColumn(row, c++);
    ad->expandedMainFile = textColumn(row, c++);
    ad->expandedTitle = textColumn(row, c++);
    ad->isTest = row.integer(c++) != 0;
    ad->adVersion = platform::saturatingCast<int>(row.integer(c++));
    // A NULL network column is handed to the reachability parser as an empty string.
    ad->minimumNetwork = MRReachability::networkStatusFromString(row.text(c++).value_or(""));
    ad->displaysCloseButton = row.integer(c++) != 0;
    ad->closeButtonLibID = textColumn(row, c++);
    ad->closeButtonOrientation = platform::saturatingCast<int>(row.integer(c++));
    // The weight was stored as a double and is narrowed back to float.
    ad->adWeight = static_cast<float>(row.real(c++));
    ad->trackingPixels = listColumn(row, c++);
    ad->notForAdRotation = row.integer(c++) != 0;
    ad->transparentBackground = row.integer(c++) != 0;
    // adValues writes the server's user agent for ads without one, so stored rows normally read
    // back with a value here.
    ad->userAgent = textColumn(row, c++);
    ad->expandableType = platform::saturatingCast<int>(row.integer(c++));
    ad->offsetExpandableCorner = platform::saturatingCast<int>(row.integer(c++));
    ad->offsetExpandableX = platform::saturatingCast<int>(row.integer(c++));
    ad->offsetExpandableY = platform::saturatingCast<int>(row.integer(c++));
    ad->expandableRelocation = platform::saturatingCast<int>(row.integer(c++));
    ad->capImpressionMax = platform::saturatingCast<int>(row.integer(c++));
    ad->capImpressionTime = platform::saturatingCast<int>(row.integer(c++));
    ad->capImpressionTimeType = platform::saturatingCast<int>(row.integer(c++));
    return ad;
}

// The running server's user agent, or the server default when no server exists; used for ads
// stored without their own.
std::string serverUserAgent() {
    if (auto server = VellumAdServer::existing())
        return server->userAgent;
    return VellumAdServer::kDefaultUserAgent;
}

// Narrows the double sizes of screens and slots to int through saturatingCast, so they can be
// compared with or bound as stored integer sizes.
int toInt(double v) {
    return platform::saturatingCast<int>(v);
}

} // namespace

// Opens the store named kDatabaseName under kSubfolder through the SQLite base class; callers
// check dbOK() afterwards.
MRCachedAdDatabase::MRCachedAdDatabase() : MRSQLite3DB(kDatabaseName, kSubfolder) {}

// Returns the shared instance, making it on the first call. A store that fails to open yields
// nullptr and nothing is cached, so the next call tries again. Tables are created and missing
// columns added before the instance is shared, and a failing createTables is logged but does not
// stop sharing.
std::shared_ptr<MRCachedAdDatabase> MRCachedAdDatabase::create() {
    auto& shared = sharedSlot();
    if (shared)
        return shared;
    std::shared_ptr<MRCachedAdDatabase> db(new MRCachedAdDatabase());
    if (!db->dbOK())
        return nullptr;
    db->createTables();
    db->migrate();
    shared = db;
    return shared;
}

// Never creates a database; returns nullptr until create() has succeeded.
std::shared_ptr<MRCachedAdDatabase> MRCachedAdDatabase::existing() {
    return sharedSlot();
}

// Clears only the shared slot. Holders of the old pointer keep it, and the next create() opens a
// new instance.
void MRCachedAdDatabase::resetForTesting() {
    sharedSlot().reset();
}

// Hands the tracking upload a factory that calls create(), so it obtains the shared database, as
// its ad-instructions receiver, only when it calls the factory.
void MRCachedAdDatabase::registerWithTrackingUpload() {
    registerMRCachedAdDatabaseClass(
        []() -> std::shared_ptr<MRAdInstructionsReceiver> { return MRCachedAdDatabase::create(); });
}

// Runs each script in kCreateStatements order and stops at the first failure. IF NOT EXISTS means
// a run against an existing store leaves its tables and indexes unchanged.
bool MRCachedAdDatabase::createTables() {
    for (const char* statement : kCreateStatements)
        if (!executeScript(statement)) {
            analytics().logInternal(
                "Error creating ad db: failed to create cachedAds table with message '%s'.",
                errorMessage().c_str());
            return false;
        }
    return true;
}

// Example: "adWeight FLOAT" checks the table for a column named adWeight and adds "adWeight FLOAT"
// only when it is absent.
void MRCachedAdDatabase::migrate() {
    for (const auto& m : kMigrations) {
        const std::string_view def(m.definition);
        const std::string column(def.substr(0, def.find(' ')));
        if (!columnNamed(column, m.table))
            addColumn(m.definition, m.table);
    }
}

// ---- Ads ----

void MRCachedAdDatabase::applyCloseButtonRule(MRCachedAd& ad) {
    // Touches only ads that show a close button. A missing library id becomes the default close
    // button name, and the running server, if any, is asked to verify and download that button.
    if (!ad.displaysCloseButton)
        return;
    if (!ad.closeButtonLibID)
        ad.closeButtonLibID = VellumAdServer::kDefaultCloseButtonName;
    if (auto server = VellumAdServer::existing())
        server->verfiyThenDownloadCloseButtonByName(*ad.closeButtonLibID);
}

// Inserts a full row, after the close-button rule, so the stored row carries any filled-in library
// id. Placeholders are numbered ?1 to ?49 in kAdColumns order to match adValues. A duplicate adID
// fails on the primary key and is logged, so callers that may meet an existing ad use
// updateOrInsertCachedAd.
bool MRCachedAdDatabase::insertCachedAd(MRCachedAd& ad) {
    if (!ad.adID || ad.adID->empty()) {
        analytics().logInternal("attempted to add an ad without a valid ID: %s", "(null)");
        return false;
    }
    applyCloseButtonRule(ad);
    std::string sql = "INSERT INTO cachedAds (";
    std::string marks;
    for (std::size_t i = 0; i < kAdColumnCount; ++i) {
        sql += std::string(i ? ", " : "") + kAdColumns[i];
        marks += std::string(i ? ", " : "") + "?" + std::to_string(i + 1);
    }
    sql += ") VALUES (" + marks + ");";
    if (!execute(sql, adValues(ad, serverUserAgent()))) {
        analytics().logInternal("insert ad failed: '%s'", errorMessage().c_str());
        return false;
    }
    analytics().logInternal("inserted ad with id: %s", ad.adID->c_str());
    return true;
}

// Rewrites every column except adID, impressions and lastDisplayTimestamp, so counted impressions
// and the last selection time survive new control data. With 49 columns this gives 46 SET clauses,
// plus the adID bound last for the WHERE.
bool MRCachedAdDatabase::updateCachedAd(MRCachedAd& ad) {
    if (!ad.adID || ad.adID->empty()) {
        analytics().logInternal("attempted to add an ad without a valid ID: %s", ad.adID ? "" : "(null)");
        return false;
    }
    applyCloseButtonRule(ad);
    auto all = adValues(ad, serverUserAgent());
    std::vector<SQLValue> values;
    std::string sql = "UPDATE cachedAds SET ";
    for (std::size_t i = 0; i < kAdColumnCount; ++i) {
        if (i == kAdIDColumn || i == kImpressionsColumn || i == kLastDisplayColumn)
            continue;
        // values.empty() marks the first SET clause. Column 0 is always skipped, so checking i
        // alone would not tell whether a comma is needed.
        sql += std::string(values.empty() ? "" : ", ") + kAdColumns[i] + " = ?";
        values.push_back(all[i]);
    }
    sql += " WHERE adID = ?;";
    values.push_back(*ad.adID);
    if (!execute(sql, values)) {
        analytics().logInternal("update ad failed: '%s'", errorMessage().c_str());
        return false;
    }
    analytics().logInternal("updated ad with id: %s", ad.adID->c_str());
    return true;
}

// An ad with no id goes to insertCachedAd, which rejects it and logs the attempt.
bool MRCachedAdDatabase::updateOrInsertCachedAd(MRCachedAd& ad) {
    if (ad.adID && haveAdWithID(*ad.adID))
        return updateCachedAd(ad);
    return insertCachedAd(ad);
}

// Expects the ad's control dictionary under "resourceDict" and an optional "className" string that
// overrides avcClassName. Without a resourceDict dictionary nothing is stored and false is
// returned.
bool MRCachedAdDatabase::updateOrInsertCachedAdFromDictionary(const platform::Dictionary& d) {
    auto it = d.find("resourceDict");
    if (it == d.end() || !it->second.dictionary())
        return false;
    auto ad = MRCachedAd::initWithDictionary(*it->second.dictionary());
    if (auto cls = d.find("className"); cls != d.end() && cls->second.string())
        ad.avcClassName = *cls->second.string();
    return updateOrInsertCachedAd(ad);
}

// Counts rows with this id whatever their impressions. A query failure is logged and reported as
// not present, so updateOrInsertCachedAd then takes the insert path.
bool MRCachedAdDatabase::haveAdWithID(const std::string& adID) {
    std::int64_t count = 0;
    if (!query("select count(*) from cachedAds where adID = ?", {adID},
               [&](const Row& row) { count = row.integer(0); })) {
        analytics().logInternal("Error checking db for ad existance: '%s'", errorMessage().c_str());
        return false;
    }
    return count > 0;
}

// True when a stored copy has adVersion at least version. Example: with stored version 3, asking
// for 2 or 3 gives true and asking for 4 gives false.
bool MRCachedAdDatabase::haveAdWithID(const std::string& adID, int version) {
    std::int64_t count = 0;
    if (!query("select count(*) from cachedAds where adID = ? and adVersion >= ?",
               {adID, std::int64_t{version}}, [&](const Row& row) { count = row.integer(0); })) {
        analytics().logInternal("Error checking db for ad existance: '%s'", errorMessage().c_str());
        return false;
    }
    return count > 0;
}

// Appends where to the standard select, binds values in order and builds one MRCachedAd per row.
// failureLine is a format with one %s for the SQLite message. nullopt means the query failed,
// while an empty vector means no rows matched.
std::optional<std::vector<std::shared_ptr<MRCachedAd>>>
MRCachedAdDatabase::selectAds(const std::string& where, const std::vector<SQLValue>& values,
                              const char* failureLine) {
    std::vector<std::shared_ptr<MRCachedAd>> ads;
    if (!query(standardSelect() + where, values,
               [&](const Row& row) { ads.push_back(adFromQueryStatement(row)); })) {
        analytics().logInternal(failureLine, errorMessage().c_str());
        return std::nullopt;
    }
    return ads;
}

// Only ads still under maxImpressions are found, so an exhausted ad reads as missing here even
// though its row exists, while haveAdWithID would still count it.
std::shared_ptr<MRCachedAd> MRCachedAdDatabase::adWithID(const std::string& adID) {
    auto ads = selectAds("WHERE impressions < maxImpressions and adID = ?;", {adID},
                         "Error checking db for ad existance: '%s'");
    if (!ads || ads->empty())
        return nullptr;
    return ads->back();
}

std::optional<std::vector<std::shared_ptr<MRCachedAd>>>
MRCachedAdDatabase::retrieveAdsForSlotType(int slotType, bool recursive) {
    // Ordered by ascending lastDisplayTimestamp, so the least recently shown ads come first; ads
    // with no display time were stored as 0 and lead the list.
    auto ads =
        selectAds("WHERE impressions < maxImpressions and adSlotType = ? ORDER BY lastDisplayTimestamp ASC;",
                  {std::int64_t{slotType}}, "ads for slot type select failed: '%s'");
    constexpr int kPortraitInterstitial = 5, kLandscapeInterstitial = 6, kLandscapeMovie = 7;
    // For a portrait or landscape interstitial, a top-level call also appends the other
    // orientation's ads and then landscape movies. Each group is fetched non-recursively, so the
    // chain stops after one level. Example: type 5 gives the type-5 ads, then type 6, then type 7,
    // each group in its own display order. A failed sub-query adds nothing, and a failed first
    // query returns nullopt without the extra groups.
    if (ads && recursive && (slotType == kPortraitInterstitial || slotType == kLandscapeInterstitial)) {
        const int other = slotType == kPortraitInterstitial ? kLandscapeInterstitial : kPortraitInterstitial;
        for (int type : {other, kLandscapeMovie})
            if (auto more = retrieveAdsForSlotType(type, false))
                ads->insert(ads->end(), more->begin(), more->end());
    }
    return ads;
}

std::optional<std::vector<std::shared_ptr<MRCachedAd>>>
MRCachedAdDatabase::retrieveAdsForSlotSize(platform::Size size) {
    // Sizes are rounded to whole units before exact matching of width and height. Example: 320.4 x
    // 49.6 matches ads stored as 320 x 50.
    return selectAds(
        "WHERE impressions < maxImpressions and width = ? and height = ? ORDER BY lastDisplayTimestamp ASC;",
        {std::int64_t{toInt(std::round(size.width))}, std::int64_t{toInt(std::round(size.height))}},
        "ads for slot size select failed: '%s'");
}

std::optional<std::vector<std::shared_ptr<MRCachedAd>>> MRCachedAdDatabase::retrieveAllAds() {
    // No WHERE clause, so exhausted ads are included too.
    return selectAds("", {}, "retrieve all ads failed: '%s'");
}

// Each instruction is property-list text for one dictionary keyed by adID. Unparsable,
// non-dictionary or id-less entries are skipped, and so are ads that adWithID cannot find, so
// instructions for exhausted or unknown ads change nothing. updateWithDictionary keeps adID, so
// the save takes the update path and leaves impressions untouched.
void MRCachedAdDatabase::updateAdInfo(const std::vector<std::string>& adInstructions) {
    for (const auto& instruction : adInstructions) {
        auto value = platform::Value::fromPropertyList(instruction);
        analytics().logInternal("ad control update from EC: %s", value ? value->toJSON().c_str() : "(null)");
        if (!value || !value->dictionary())
            continue;
        auto id = value->dictionary()->find("adID");
        if (id == value->dictionary()->end() || !id->second.string())
            continue;
        auto ad = adWithID(*id->second.string());
        if (!ad)
            continue;
        ad->updateWithDictionary(*value->dictionary());
        if (updateOrInsertCachedAd(*ad))
            analytics().logDebugOrInternal("updated ad info: %s", ad->adID->c_str());
    }
}

// Backfills the default close button for stored ads that show a close button without a library id
// and fill the main screen in either orientation. Example: on a 320 x 480 screen, ads of 320 x 480
// and 480 x 320 qualify, but 300 x 250 does not. updateCachedAd also asks the server to fetch the
// button.
void MRCachedAdDatabase::fixCloseButtonNameValues() {
    const auto screen = platform::Screen::main().bounds().size;
    auto ads = retrieveAllAds();
    if (!ads)
        return;
    for (auto& ad : *ads) {
        if (!ad->displaysCloseButton || ad->closeButtonLibID)
            continue;
        const bool fullScreen = (ad->width == toInt(screen.width) && ad->height == toInt(screen.height)) ||
                                (ad->width == toInt(screen.height) && ad->height == toInt(screen.width));
        if (!fullScreen)
            continue;
        ad->closeButtonLibID = VellumAdServer::kDefaultCloseButtonName;
        updateCachedAd(*ad);
    }
}

// ---- Impressions and selection ----

bool MRCachedAdDatabase::saveImpressionDataForAd(const MRCachedAd& ad) {
    // Writes the in-memory impression count and bumps the run counter in one transaction, so
    // neither is left half-done. An ad without an id writes nothing.
    if (!ad.adID)
        return false;
    const bool saved = runInTransaction([&] {
        return execute("UPDATE cachedAds set impressions = ? where adID = ?;",
                       {std::int64_t{ad.impressions}, *ad.adID}) &&
               incrementRunImpressionsForAdWithID(*ad.adID);
    });
    if (!saved) {
        analytics().logInternal("error updating ad impressions: '%s'", errorMessage().c_str());
        return false;
    }
    analytics().logInternal("updated ad impressions for: %s", ad.adID->c_str());
    return true;
}

// An upsert: the first impression of a run creates the row at 1, and each later one adds one. This
// relies on SQLite's ON CONFLICT upsert clause.
bool MRCachedAdDatabase::incrementRunImpressionsForAdWithID(const std::string& adID) {
    if (!execute("insert into runImpressions (adID, impressions) values (?, 1) "
                 "on conflict(adID) do update set impressions = impressions + 1;",
                 {adID})) {
        analytics().logInternal("Error updating impression record for ad: '%s'.", errorMessage().c_str());
        return false;
    }
    return true;
}

// Returns 0 both for an ad with no row and when the query fails; only the failure is logged.
int MRCachedAdDatabase::runImpressionsForAdID(const std::string& adID) {
    int count = 0;
    if (!query("select impressions from runImpressions where adID = ?", {adID},
               [&](const Row& row) { count = platform::saturatingCast<int>(row.integer(0)); }))
        analytics().logInternal("run impressions select failed: '%s'", errorMessage().c_str());
    return count;
}

// Zeroes every run count but keeps the rows, so the next increment takes the conflict branch.
bool MRCachedAdDatabase::clearRunImpressions() {
    if (!execute("update runImpressions set impressions = 0")) {
        analytics().logInternal("Error clearing run impressions: '%s'.", errorMessage().c_str());
        return false;
    }
    return true;
}

// Adds one row per impression, holding the current time and the ad's size, for cap counting.
bool MRCachedAdDatabase::saveCapImpressionDataForAd(const MRCachedAd& ad) {
    if (!ad.adID)
        return false;
    const double t = nowSeconds();
    // The key is the adID followed by the time with seven decimals. When rows with the same ad and
    // time already exist, "#" and their count are appended. Example: for ad "A" at t = 12.5 the
    // key is "A12.5000000", and a second impression at the same instant gets "A12.5000000#1".
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.7f", t);
    // Two impressions within one timestamp's precision still count twice.
    if (!execute("INSERT INTO adImpressionCap(adIDUnique,adID,timeStamp,adSlotWidth,adSlotHeight) "
                 "VALUES(?1 || ?2 || (SELECT CASE WHEN count(*) = 0 THEN '' ELSE '#' || count(*) END "
                 "FROM adImpressionCap WHERE adID = ?1 AND timestamp = ?3),?1,?3,?4,?5);",
                 {*ad.adID, std::string(stamp), t, std::int64_t{ad.width}, std::int64_t{ad.height}})) {
        analytics().logInternal("error updating ad impressions: '%s'", errorMessage().c_str());
        return false;
    }
    analytics().logInternal("updated ad impressions for: %s", ad.adID->c_str());
    return true;
}

// Reads every cap row of every ad; NULL text becomes empty strings. Any per-ad or time-window
// filtering is left to the caller.
std::optional<std::vector<MRAdImpressionCap>> MRCachedAdDatabase::retreiveAdCapImpressions() {
    std::vector<MRAdImpressionCap> rows;
    if (!query("SELECT adIDUnique,adID,timestamp,adSlotWidth,adSlotHeight FROM adImpressionCap", {},
               [&](const Row& row) {
                   rows.push_back({row.text(0).value_or(""), row.text(1).value_or(""), row.real(2),
                                   platform::saturatingCast<int>(row.integer(3)), platform::saturatingCast<int>(row.integer(4))});
               })) {
        analytics().logInternal("retrieve all ads failed: '%s'", errorMessage().c_str());
        return std::nullopt;
    }
    return rows;
}

// Stores the ad's lastDisplayDate, or the current time when it has none, as its last display time.
// That value orders retrieveAdsForSlotType and retrieveAdsForSlotSize.
bool MRCachedAdDatabase::saveSelectionDateForAd(const MRCachedAd& ad) {
    if (!ad.adID)
        return false;
    const double t = ad.lastDisplayDate ? ad.lastDisplayDate->secondsSince1970 : nowSeconds();
    if (!execute("UPDATE cachedAds set lastDisplayTimestamp = ? where adID = ?;", {t, *ad.adID})) {
        analytics().logInternal("error updating ad display timestamp: '%s'", errorMessage().c_str());
        return false;
    }
    analytics().logInternal("updated ad display timestamp for: %s", ad.adID->c_str());
    return true;
}

// ---- Application cap ----

bool MRCachedAdDatabase::updateAppImpressionData(int capImpressionMax, int capImpressionTime,
                                                 int capImpressionTimeType, int internalEventUploadInterval) {
    // The table holds at most one row, keyed by blank = 1, and the upsert replaces all four of its
    // values on each call.
    constexpr std::int64_t kBlank = 1;
    if (!execute("INSERT INTO appImpressionCap(blank,appCapImpressionMax,appCapImpressionTime,"
                 "appCapImpressionTimeType,internalEventUploadInterval) VALUES(?,?,?,?,?) "
                 "ON CONFLICT(blank) DO UPDATE SET appCapImpressionMax = excluded.appCapImpressionMax, "
                 "appCapImpressionTime = excluded.appCapImpressionTime, "
                 "appCapImpressionTimeType = excluded.appCapImpressionTimeType, "
                 "internalEventUploadInterval = excluded.internalEventUploadInterval;",
                 {kBlank, std::int64_t{capImpressionMax}, std::int64_t{capImpressionTime},
                  std::int64_t{capImpressionTimeType}, std::int64_t{internalEventUploadInterval}})) {
        analytics().logInternal("error updating ad display timestamp: '%s'", errorMessage().c_str());
        return false;
    }
    analytics().logInternal("updated App Impression Data");
    return true;
}

// nullopt when no row has been stored yet. A failed query is not logged and also gives nullopt.
std::optional<MRAppImpressionCap> MRCachedAdDatabase::getAppImpressionCapData() {
    std::optional<MRAppImpressionCap> cap;
    query("SELECT blank,appCapImpressionMax,appCapImpressionTime,appCapImpressionTimeType,"
          "internalEventUploadInterval FROM appImpressionCap WHERE blank = 1;",
          {}, [&](const Row& row) {
              cap = MRAppImpressionCap{platform::saturatingCast<int>(row.integer(0)), platform::saturatingCast<int>(row.integer(1)),
                                       platform::saturatingCast<int>(row.integer(2)), platform::saturatingCast<int>(row.integer(3)),
                                       platform::saturatingCast<int>(row.integer(4))};
          });
    return cap;
}

// ---- Web-view slots ----

bool MRCachedAdDatabase::incrementWebViewLocatingForAdSlotID(
    const std::string& slotID, const std::string& currentAdID, int adSlotType, platform::Size adSlotSize,
    const std::optional<StringList>& blockList, const std::optional<StringList>& slotTargetKeywords,
    const std::string& currentWebView) {
    // A web view that is already registered has its request count bumped and its current ad, block
    // list, keywords, slot id and size replaced inside a transaction, while its slot type stays
    // from the first registration. A new web view gets a row with requests set to 1.
    std::int64_t count = 0;
    if (!query("select count(*) from webViewLocating where currentWebView = ?", {currentWebView},
               [&](const Row& row) { count = row.integer(0); })) {
        analytics().logInternal("Error checking run webViewLocating for currentWebView existance: '%s'",
                                errorMessage().c_str());
        return false;
    }
    const std::int64_t w = toInt(adSlotSize.width), h = toInt(adSlotSize.height);
    if (count > 0) {
        const bool updated = runInTransaction([&] {
            return execute(
                "update webViewLocating set requests = requests+1, currentadID = ?, blockList = ?, "
                "slotTargetKeywords = ?, adSlotID = ?, adSlotWidth = ?, adSlotHeight = ? "
                "where currentWebView = ?;",
                {currentAdID, listText(blockList), listText(slotTargetKeywords), slotID, w, h,
                 currentWebView});
        });
        if (!updated)
            analytics().logInternal("Error updating webViewLocating record for currentWebView: '%s'.",
                                    errorMessage().c_str());
        return updated;
    }
    if (!execute(
            "insert into webViewLocating (currentWebView, requests, currentadID, adSlotType, blockList, "
            "slotTargetKeywords, adSlotID, adSlotWidth, adSlotHeight) values (?, 1, ?, ?, ?, ?, ?, ?, ?);",
            {currentWebView, currentAdID, std::int64_t{adSlotType}, listText(blockList),
             listText(slotTargetKeywords), slotID, w, h}))
        analytics().logInternal("Error creating webViewLocating record for adSlot: '%s'.",
                                errorMessage().c_str());
    return false;
}

// nullopt when the web view has no row or the query fails. Text columns read as empty strings,
// except adSlotID, which can be nullopt through textColumn.
std::optional<MRSlotData> MRCachedAdDatabase::slotWithWebView(const std::string& currentWebView) {
    std::optional<MRSlotData> slot;
    if (!query("SELECT currentWebView,requests,currentadID,adSlotType,blockList,slotTargetKeywords,adSlotID,"
               "adSlotWidth,adSlotHeight FROM webViewLocating WHERE currentWebView = ?;",
               {currentWebView}, [&](const Row& row) {
                   slot = MRSlotData{row.text(0).value_or(""),
                                     platform::saturatingCast<int>(row.integer(1)),
                                     row.text(2).value_or(""),
                                     platform::saturatingCast<int>(row.integer(3)),
                                     listColumn(row, 4),
                                     listColumn(row, 5),
                                     textColumn(row, 6),
                                     platform::saturatingCast<int>(row.integer(7)),
                                     platform::saturatingCast<int>(row.integer(8))};
               }))
        analytics().logInternal("Error checking db for ad existance: '%s'", errorMessage().c_str());
    return slot;
}

bool MRCachedAdDatabase::clearWebViewLocating() {
    // Web views of an earlier run are gone: their rows are forgotten.
    if (!execute("delete from webViewLocating")) {
        analytics().logInternal("Error clearing webViewLocating: '%s'.", errorMessage().c_str());
        return false;
    }
    return true;
}

// ---- Clean-up ----

void MRCachedAdDatabase::deleteExpiredAds() {
    // Collects the expired ids first and deletes afterwards, so no row is removed while the select
    // is still stepping through the table.
    std::vector<std::string> ids;
    if (!query("SELECT adID FROM cachedAds WHERE endTimestamp <= ?", {nowSeconds()}, [&](const Row& row) {
            if (auto id = row.text(0))
                ids.push_back(*id);
        })) {
        analytics().logInternal("expired ads select failed: '%s'", errorMessage().c_str());
        return;
    }
    // The folder is removed first and the rows afterwards; a failed folder removal does not stop
    // the row deletion.
    for (const auto& id : ids) {
        deleteCachedAdWithID(id);
        deleteCapImpressionsforAdWithID(id);
    }
}

// Only a name that is a single path component is used as a folder name, and names of the store's
// own files are refused, so this call does not remove the database files.
bool MRCachedAdDatabase::deleteCachedAdWithID(const std::string& adID) {
    // An id named like the store names the store's own files, never an ad's folder.
    auto component = platform::FileManager::safePathComponent(adID);
    if (!component || isStoreFileName(*component))
        return false;
    // A link or a file at the cache's name is not the app's to delete under: the ad's folder is
    // removed from the cache folder opened here.
    auto cache = VellumAdServer::cachedAdsFolder();
    // Without a cache folder nothing can be removed, and the call reports failure.
    if (!cache)
        return false;
    // An ad whose folder is already gone is deleted all the same.
    platform::Error error;
    // ENOENT is treated as success because there is nothing left to remove.
    if (!cache->removeTree(*component, &error)) {
        if (error.code == ENOENT)
            return true;
        analytics().logInternal("error deleting cached ad folder (%s): %s", adID.c_str(),
                                error.localizedDescription.c_str());
        return false;
    }
    analytics().logInternal("deleted folder for expired ad: %s", adID.c_str());
    return true;
}

// Removes the ad's cap rows, its run count and its cached row in one transaction, stopping at the
// first failing statement. The ad's folder is removed separately by deleteCachedAdWithID.
bool MRCachedAdDatabase::deleteCapImpressionsforAdWithID(const std::string& adID) {
    const bool deleted = runInTransaction([&] {
        return execute("DELETE FROM adImpressionCap WHERE adID = ?", {adID}) &&
               execute("DELETE FROM runImpressions WHERE adID = ?", {adID}) &&
               execute("DELETE FROM cachedAds WHERE adID = ?", {adID});
    });
    if (!deleted)
        analytics().logInternal("expired ads select failed: '%s'", errorMessage().c_str());
    return deleted;
}

// Removes every item in the cache folder that is neither a store file nor named after a stored ad
// id. haveAdWithID counts exhausted ads too, so their folders stay. Removal errors are ignored,
// and one count query runs per entry.
void MRCachedAdDatabase::cleanUpCacheFolder() {
    auto folder = VellumAdServer::cachedAdsFolder();
    // A missing cache folder or a listing that cannot be read ends the clean-up without removing
    // anything.
    auto entries = folder ? folder->names() : std::nullopt;
    if (!entries)
        return;
    for (const auto& name : *entries) {
        // The store itself and its companions (journal, write-ahead log) stay.
        if (isStoreFileName(name) || haveAdWithID(name))
            continue;
        analytics().logDebugOrInternal("deleting orphaned item from cache folder: %s", name.c_str());
        folder->removeTree(name);
    }
}

} // namespace vellum
