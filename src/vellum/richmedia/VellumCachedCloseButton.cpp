// Custom close buttons: record, table and bundle loader.
#include "vellum/richmedia/VellumCachedCloseButton.h"

#include <atomic>
#include <filesystem>

#include "platform/foundation/Numbers.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/PropertyList.h"
#include "vellum/tracking/VellumAnalyticsManager.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;


VellumAnalyticsManager& analytics() {
    return *VellumAnalyticsManager::sharedInstance();
}

std::shared_ptr<VellumCachedCloseButtonDatabase>& sharedSlot() {
    static std::shared_ptr<VellumCachedCloseButtonDatabase> db;
    return db;
}

// Table schema. closebuttonName is the primary key, so a second insert with an existing name fails
// inside execute(). The column names here must match kColumns and kColumnFields one for one.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS cachedCloseButtons (closebuttonName CHAR(50) NOT NULL PRIMARY KEY, "
    "horizonalImageName CHAR(50), horizonalHitImageName CHAR(50), horizonalCornerPlacement INT, "
    "horizonalWidth INT, horizonalHeight INT, horizonalCornerOffsetX INT, horizonalCornerOffsetY INT, "
    "horizonalHitX1 INT, horizonalHitY1 INT, horizonalHitX2 INT, horizonalHitY2 INT, verticalImageName CHAR(50), "
    "verticalHitImageName CHAR(50), verticalCornerPlacement INT, verticalWidth INT, verticalHeight INT, "
    "verticalCornerOffsetX INT, verticalCornerOffsetY INT, verticalHitX1 INT, verticalHitY1 INT, "
    "verticalHitX2 INT, verticalHitY2 INT)";

// Shared by the INSERT and both SELECTs. Values are bound and read back by position, so this order
// must match kColumnFields entry by entry.
constexpr const char* kColumns =
    "closebuttonName,horizonalImageName,horizonalHitImageName,horizonalCornerPlacement,horizonalWidth,"
    "horizonalHeight,horizonalCornerOffsetX,horizonalCornerOffsetY,horizonalHitX1,horizonalHitY1,horizonalHitX2,"
    "horizonalHitY2,verticalImageName,verticalHitImageName,verticalCornerPlacement,verticalWidth,verticalHeight,"
    "verticalCornerOffsetX,verticalCornerOffsetY,verticalHitX1,verticalHitY1,verticalHitX2,verticalHitY2";

using Button = VellumCachedCloseButton;
using StringField = std::optional<std::string> Button::*;
using IntField = int Button::*;

// The record's columns in table order: a text field or an integer field each.
struct Column {
    // Set for a text column. In every entry of kColumnFields exactly one of these two members is
    // non-null, and fromRow and insertCachedCloseButton branch on this one.
    StringField text;
    IntField number;
};
// 23 entries, one per name in kColumns and in the same order. Entry i is both the i-th bound
// parameter on insert and the i-th result column read in fromRow. Inserting a column anywhere but
// in all three places shifts every later value.
constexpr Column kColumnFields[] = {
    {&Button::closebuttonName, nullptr},         {&Button::horizonalImageName, nullptr},
    {&Button::horizonalHitImageName, nullptr},   {nullptr, &Button::horizonalCornerPlacement},
    {nullptr, &Button::horizonalWidth},          {nullptr, &Button::horizonalHeight},
    {nullptr, &Button::horizonalCornerOffsetX},  {nullptr, &Button::horizonalCornerOffsetY},
    {nullptr, &Button::horizonalHitX1},          {nullptr, &Button::horizonalHitY1},
    {nullptr, &Button::horizonalHitX2},          {nullptr, &Button::horizonalHitY2},
    {&Button::verticalImageName, nullptr},       {&Button::verticalHitImageName, nullptr},
    {nullptr, &Button::verticalCornerPlacement}, {nullptr, &Button::verticalWidth},
    {nullptr, &Button::verticalHeight},          {nullptr, &Button::verticalCornerOffsetX},
    {nullptr, &Button::verticalCornerOffsetY},   {nullptr, &Button::verticalHitX1},
    {nullptr, &Button::verticalHitY1},           {nullptr, &Button::verticalHitX2},
    {nullptr, &Button::verticalHitY2},
};

// Property-list keys exactly as bundles write them, with the field each fills.
struct PlistNumberKey {
    const char* key;
    IntField field;
};
// Sixteen numeric keys, matched by exact string comparison. Neither corner placement is listed,
// because both come from the single kPlacementKey. A bundle key spelled any other way leaves its
// field untouched.
constexpr PlistNumberKey kPlistNumbers[] = {
    {"horizonalWidth", &Button::horizonalWidth},
    {"horizonalHeight", &Button::horizonalHeight},
    {"horizonalCornerOffsetX", &Button::horizonalCornerOffsetX},
    {"horizonalCornerOffsetY", &Button::horizonalCornerOffsetY},
    {"horizonalHitX1", &Button::horizonalHitX1},
    {"horizonalHitY1", &Button::horizonalHitY1},
    {"horizonalHitX2", &Button::horizonalHitX2},
    {"horizonalHitY2", &Button::horizonalHitY2},
    {"verticalWidth", &Button::verticalWidth},
    {"verticalHeight", &Button::verticalHeight},
    {"verticalCornerOffsetX", &Button::verticalCornerOffsetX},
    {"verticalCornerOffsetY", &Button::verticalCornerOffsetY},
    {"verticallHitX1", &Button::verticalHitX1},
    {"verticallHitY1", &Button::verticalHitY1},
    {"verticallHitX2", &Button::verticalHitX2},
    {"verticallHitY2", &Button::verticalHitY2},
};
struct PlistStringKey {
    const char* key;
    StringField field;
};
// Image file names for each orientation, compared byte for byte with the bundle's keys. A missing
// key leaves its field as default-constructed.
constexpr PlistStringKey kPlistStrings[] = {
    {"horizonalAdAsset", &Button::horizonalImageName},
    {"horizonalHitAsset", &Button::horizonalHitImageName},
    {"verticalAdAsset ", &Button::verticalImageName},
    {"verticalHitAsset", &Button::verticalHitImageName},
};
// One lowercase key feeds both the horizontal and the vertical placement.
constexpr const char* kPlacementKey = "horizonalcornerplacement";

struct PlacementRow {
    const char* name;
    int placement;
};
// Name-to-code table read by closebuttonCornerPlacement. Any name not listed here maps to
// kOtherPlacement.
constexpr PlacementRow kPlacements[] = {
    {MRCloseButtonUpperRight, 0}, {MRCloseButtonLowerRight, 1}, {MRCloseButtonUpperLeft, 2}};
constexpr int kOtherPlacement = 3;

// Normalises a text column read back from the table. Absent, empty, "(null)" and "null" all become
// nullopt, so a name stored as the literal text "null" reads back as no name.
std::optional<std::string> textOrNil(const std::optional<std::string>& text) {
    if (!text || text->empty() || *text == "(null)" || *text == "null")
        return std::nullopt;
    return text;
}

// The download's file name in the device home's tmp folder (`name` is one safe path component).
std::string temporaryBundleName(const std::string& name) {
    // The atomic counter keeps names distinct within the process, even when two loaders fetch the
    // same button. For example, two fetches of "x" give "MRCloseButton-1-x.zip" and
    // "MRCloseButton-2-x.zip".
    static std::atomic<std::uint64_t> counter{0};
    return "MRCloseButton-" + std::to_string(++counter) + "-" + name + ".zip";
}

} // namespace

// Compares the whole name against each row in turn. The MRCloseButtonLowerRight name gives 1,
// while an empty or unlisted name falls through to 3.
int VellumCachedCloseButton::closebuttonCornerPlacement(std::string_view name) {
    for (const auto& row : kPlacements)
        if (name == row.name)
            return row.placement;
    return kOtherPlacement;
}

VellumCachedCloseButton VellumCachedCloseButton::fromPropertyList(const std::string& name,
                                                                  const platform::Dictionary& plist) {
    VellumCachedCloseButton b;
    b.closebuttonName = name;
    // A number may arrive as an integer or as a numeric string. The strtoll fallback is evaluated
    // eagerly as the value_or argument, even when integer() is present. It parses base 10, so
    // "12px" gives 12 and "abc" gives 0, and the 64-bit result is narrowed to int by
    // saturatingCast.
    for (const auto& row : kPlistNumbers)
        if (auto f = plist.find(row.key); f != plist.end())
            b.*row.field = platform::saturatingCast<int>(f->second.integer().value_or(
                std::strtoll(f->second.stringOr("0").c_str(), nullptr, 10)));
    // Only string values are taken. A key holding a number or a dictionary leaves its field
    // unchanged.
    for (const auto& row : kPlistStrings)
        if (auto f = plist.find(row.key); f != plist.end() && f->second.string())
            b.*row.field = *f->second.string();
    // When the key is missing, both placements keep their defaults. When it is present but not a
    // string, stringOr("") yields "", which maps to 3.
    if (auto f = plist.find(kPlacementKey); f != plist.end()) {
        const int placement = closebuttonCornerPlacement(f->second.stringOr(""));
        b.horizonalCornerPlacement = placement;
        b.verticalCornerPlacement = placement;
    }
    return b;
}

// ---- Database ----
VellumCachedCloseButtonDatabase::VellumCachedCloseButtonDatabase() : MRSQLite3DB(kDatabaseName, kSubfolder) {}

// Returns the cached instance when there is one. Otherwise it opens the store; if that fails it
// returns nullptr without caching, so a later call tries again. Tables are created before the
// instance is published in the slot.
std::shared_ptr<VellumCachedCloseButtonDatabase> VellumCachedCloseButtonDatabase::create() {
    auto& shared = sharedSlot();
    if (shared)
        return shared;
    std::shared_ptr<VellumCachedCloseButtonDatabase> db(new VellumCachedCloseButtonDatabase());
    if (!db->dbOK())
        return nullptr;
    db->createTables();
    shared = db;
    return shared;
}
// Never opens anything. It gives null until create() has succeeded, and again after
// resetForTesting().
std::shared_ptr<VellumCachedCloseButtonDatabase> VellumCachedCloseButtonDatabase::existing() {
    return sharedSlot();
}
// Only clears the slot. Callers still holding an earlier shared_ptr keep that instance alive,
// while the next create() opens a new one.
void VellumCachedCloseButtonDatabase::resetForTesting() {
    sharedSlot().reset();
}

// IF NOT EXISTS lets this run on every first create() without disturbing stored rows. On failure
// the SQLite message is logged and false is returned.
bool VellumCachedCloseButtonDatabase::createCloseButtonsTable() {
    if (execute(kCreateTable))
        return true;
    analytics().logInternal("Error creating ad db: failed to prepare statement with message '%s'.",
                            errorMessage().c_str());
    return false;
}

bool VellumCachedCloseButtonDatabase::insertCachedCloseButton(const VellumCachedCloseButton& button) {
    // Builds one bound value per column, in table order. A missing text field binds SQL NULL and
    // integers are widened to 64 bits. marks ends as "?, ?, …" with one placeholder per column, 23
    // in all.
    std::vector<SQLValue> values;
    std::string marks;
    for (const auto& column : kColumnFields) {
        if (column.text) {
            const auto& text = button.*column.text;
            values.emplace_back(text ? SQLValue(*text) : SQLValue(nullptr));
        } else {
            values.emplace_back(static_cast<std::int64_t>(button.*column.number));
        }
        marks += marks.empty() ? "?" : ", ?";
    }
    // A plain INSERT with no replace clause. Storing a button whose name already exists fails on
    // the primary key, and this returns false after logging.
    const std::string sql = std::string("INSERT INTO cachedCloseButtons (") + kColumns + ") VALUES (" + marks + ");";
    if (!execute(sql, values)) {
        analytics().logInternal("insert close button failed: '%s'", errorMessage().c_str());
        return false;
    }
    analytics().logDebug("inserted close button with id: %s", button.closebuttonName.value_or("(null)").c_str());
    return true;
}

namespace {
// Reads result columns by position, so the SELECT must list kColumns unchanged. Text goes through
// textOrNil, and integers are narrowed with saturatingCast.
VellumCachedCloseButton fromRow(const MRSQLite3DB::Row& row) {
    VellumCachedCloseButton b;
    int index = 0;
    for (const auto& column : kColumnFields) {
        if (column.text)
            b.*column.text = textOrNil(row.text(index));
        else
            b.*column.number = platform::saturatingCast<int>(row.integer(index));
        ++index;
    }
    return b;
}
} // namespace

// Yields nullopt when safePathComponent rejects the name, when there is no cache folder, or when
// subfolder() finds none. The name is checked before the cache folder is even looked up.
std::optional<platform::Folder> closeButtonFolder(const std::string& name) {
    auto component = platform::FileManager::safePathComponent(name);
    auto cache = component ? VellumAdServer::cachedCloseButtonsFolder() : std::nullopt;
    return cache ? cache->subfolder(*component) : std::nullopt;
}

std::shared_ptr<platform::Image> closeButtonImage(const platform::Folder& folder,
                                                  const std::optional<std::string>& name) {
    // No name means no image, and so does an absolute path.
    if (!name)
        return nullptr;
    // Read beneath the button's folder, which was opened without following a link; the picture
    // is one of the app's downloads, so no link is followed at its name or on the way, and a
    // name that climbs out is refused by the open.
    if (std::filesystem::path(*name).is_absolute())
        return nullptr;
    // A name that relativeName cannot place beneath the folder, or one that reduces to the folder
    // itself, gives no image.
    auto inside = folder.relativeName(*name);
    if (!inside || *inside == ".")
        return nullptr;
    // Reads at most kMaxEncodedBytes. The file's own name is passed along with the bytes, and a
    // failed read gives nullptr.
    auto bytes = folder.read(*inside, platform::Image::kMaxEncodedBytes);
    return bytes ? platform::Image::fromData(*bytes, inside->filename().string()) : nullptr;
}

// The name is bound as a parameter rather than spliced into the SQL. Because it is the primary
// key, at most one row matches, and found stays nullopt when none does. A query error also gives
// nullopt, so callers can tell an error from absence only through the log.
std::optional<VellumCachedCloseButton> VellumCachedCloseButtonDatabase::closebuttonWithName(const std::string& name) {
    std::optional<VellumCachedCloseButton> found;
    const std::string sql = std::string("SELECT ") + kColumns + " FROM cachedCloseButtons WHERE closebuttonName = ?;";
    if (!query(sql, {SQLValue(name)}, [&](const Row& row) { found = fromRow(row); })) {
        analytics().logInternal("Error checking db for ad existance: '%s'", errorMessage().c_str());
        return std::nullopt;
    }
    return found;
}

// nullopt means the query failed, while an empty vector means the table has no rows.
std::optional<std::vector<VellumCachedCloseButton>> VellumCachedCloseButtonDatabase::retrieveAllCloseButtons() {
    std::vector<VellumCachedCloseButton> all;
    const std::string sql = std::string("SELECT ") + kColumns + " FROM cachedCloseButtons;";
    if (!query(sql, {}, [&](const Row& row) { all.push_back(fromRow(row)); })) {
        analytics().logInternal("retrieve all close buttons failed: '%s'", errorMessage().c_str());
        return std::nullopt;
    }
    return all;
}

// const_cast lets this const check reuse closebuttonWithName. A query error counts as "not
// present".
bool VellumCachedCloseButtonDatabase::hasCloseButtonNamed(std::string_view name) const {
    auto self = const_cast<VellumCachedCloseButtonDatabase*>(this);
    return self->closebuttonWithName(std::string(name)).has_value();
}

// Every call builds its own loader, so concurrent downloads never share one closebuttonName.
void VellumCachedCloseButtonDatabase::downloadCloseButton(const std::string& name, const platform::URL& url) {
    VellumCachedCloseButtonLoader::create()->downloadCloseButton(name, url);
}

// ---- Loader ----
VellumCachedCloseButtonLoader::VellumCachedCloseButtonLoader() : BundleLoader(kFetchFailEvent, kMaxBundleBytes) {}

// The loader is registered with stopWhenTerminating before it is handed out.
std::shared_ptr<VellumCachedCloseButtonLoader> VellumCachedCloseButtonLoader::create() {
    std::shared_ptr<VellumCachedCloseButtonLoader> loader(new VellumCachedCloseButtonLoader());
    stopWhenTerminating(loader);
    return loader;
}

// Returns true on every path; failures surface only as kFetchFailEvent and log lines. The name
// must come back from safePathComponent unchanged and must not be the store's own file name. This
// matters because it later names the unzipped folder and the plist inside it.
bool VellumCachedCloseButtonLoader::downloadCloseButton(const std::string& name, const platform::URL& url) {
    analytics().logInternal("downloading close button %s from closebutton server", name.c_str());
    closebuttonName = name;
    platform::URLRequest request(url);
    auto component = platform::FileManager::safePathComponent(name);
    if (!platform::URLConnection::canHandleRequest(request) || !component || *component != name ||
        VellumCachedCloseButtonDatabase::isStoreFileName(name)) {
        analytics().logInternal("can't create a connection for %s", url.absoluteString().c_str());
        analytics().logDebug("Ad Server connection could not be established");
        analytics().trackEvent(kFetchFailEvent);
        return true;
    }
    const auto tmp = platform::DeviceHome::tmpFolder();
    if (!tmp || !startLoad(request, *tmp, temporaryBundleName(*component))) {
        analytics().trackEvent(kFetchFailEvent);
        return true;
    }
    // Reached only after startLoad succeeded, so file() refers to the download in the tmp folder.
    analytics().logDebug("Dumping file here %s", file().path()->c_str());
    return true;
}

// Only logs the error and the button's name. closebuttonName was set by downloadCloseButton before
// the request started.
void VellumCachedCloseButtonLoader::connectionFailed(const platform::URLConnection&, const platform::Error& error) {
    analytics().logInternal("Ad Server connection failed: %s", error.localizedDescription.c_str());
    analytics().logDebug("could not fetch close button %s from server", closebuttonName.c_str());
}

// The name checks are repeated here because this runs after the download and reads the member
// again. Every failed step returns false before insertCachedCloseButton is reached, so no row is
// added for a bad bundle.
bool VellumCachedCloseButtonLoader::processDownloadedCloseButtonBundle() {
    // Only the folder named as the close button is taken from the bundle.
    const auto component = platform::FileManager::safePathComponent(closebuttonName);
    if (!file().path() || !component || *component != closebuttonName ||
        VellumCachedCloseButtonDatabase::isStoreFileName(closebuttonName))
        return false;
    // Bundles are unpacked only into a real cache folder of the app's, and the button's folder is
    // then opened beneath that very folder with no link followed.
    auto cache = VellumAdServer::cachedCloseButtonsFolder(true);
    if (!cache) {
        analytics().logInternal("bundle unpacking: no cache folder at %s",
                                VellumAdServer::cachedCloseButtonsFolderPath().c_str());
        return false;
    }
    // The component is passed so that only that folder is expanded into the cache folder.
    if (!VellumAdServer::expandZipFileAtPath(file().folder(), file().name().string(), *cache, *component))
        return false;
    auto button = cache->subfolder(*component);
    if (!button) {
        analytics().logDebugOrInternal("folder for downloaded close button not found after unzipping: %s",
                                       (cache->folderPath() / closebuttonName).c_str());
        return false;
    }
    return updateDatabaseWithCloseButtonsPlistFile(*button);
}

bool VellumCachedCloseButtonLoader::updateDatabaseWithCloseButtonsPlistFile(const platform::Folder& button) {
    // Expects "<name>.plist" directly inside the button's folder. A missing or unreadable file, or
    // a root that is not a dictionary, returns false.
    auto value = platform::readPropertyListFile(button, closebuttonName + ".plist");
    if (!value || !value->dictionary())
        return false;
    // Opens or reuses the shared store. If it cannot be opened, or the name is already stored,
    // this returns false.
    auto db = VellumCachedCloseButtonDatabase::create();
    return db && db->insertCachedCloseButton(VellumCachedCloseButton::fromPropertyList(closebuttonName, *value->dictionary()));
}

} // namespace vellum
