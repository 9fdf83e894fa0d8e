/*
 * Downloads one offered ad bundle, unpacks it into the ad cache folder, records it in the ad cache
 * database and reports the outcome to the ad server. downloadAd stores the offer's id, version and
 * control list in public fields before anything else, because startAdLoadFromURL, the bundle
 * callbacks and the control-list merge all read those fields rather than parameters. When the ad
 * is not yet in the database, a BundleLoader download starts into a uniquely named temporary file.
 * The processDownloadedBundle override hands the finished file to processDownloadedAdBundle, which
 * unzips it, writes the record, merges the control list and posts the new-ad notification.
 * loadEnded then passes the result on to the server's download chain.
 */
#include "vellum/richmedia/MRCachedAdLoader.h"

#include <atomic>
#include <filesystem>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/runloop/Clock.h"
#include "vellum/richmedia/MRCachedAdDatabase.h"
#include "vellum/richmedia/VellumAdServer.h"
#include "vellum/tracking/VellumAnalyticsManager.h"

namespace vellum {
namespace {

namespace fs = std::filesystem;

VellumAnalyticsManager& analytics() {
    return *VellumAnalyticsManager::sharedInstance();
}

// A temporary file of its own for every load, so two offers whose bundle URLs end alike
// never write the same file: its name in the device home's tmp folder.
std::string temporaryBundleName(const std::string& adID, const platform::URL& url) {
    // Static and atomic, so loaders running at the same time still get distinct numbers.
    // Pre-increment makes the first name use 1.
    static std::atomic<std::uint64_t> counter{0};
    // When safePathComponent yields nothing, the fallbacks keep the name well formed, and the
    // counter alone keeps it distinct. For example, counter 3, id "42" and a URL ending in
    // "creative.zip" give "MRAd-3-42-creative.zip".
    const auto id = platform::FileManager::safePathComponent(adID).value_or("ad");
    const auto last =
        platform::FileManager::safePathComponent(url.lastPathComponent()).value_or("bundle.zip");
    return "MRAd-" + std::to_string(++counter) + "-" + id + "-" + last;
}

// A nullopt id tells the server that the load failed. With no existing server, nothing is
// reported. Both flags are true here, while downloadAd's on-device path passes false as the third.
void reportToServer(const std::optional<std::string>& adID) {
    if (auto server = VellumAdServer::existing())
        server->downloadNextAd(adID, true, true);
}

} // namespace

// Private: instances come only from create(), which registers them for termination.
MRCachedAdLoader::MRCachedAdLoader() : BundleLoader(kMRADAdFetchFailEvent, kMaxBundleBytes) {}

std::shared_ptr<MRCachedAdLoader> MRCachedAdLoader::create() {
    std::shared_ptr<MRCachedAdLoader> loader(new MRCachedAdLoader());
    // Registers the loader so that application termination stops it. A load still running at that
    // point then ends as failed.
    stopWhenTerminating(loader);
    return loader;
}

// Not on device: returns whatever startAdLoadFromURL returns. On device with overrides enabled:
// merges the control list, asks for the next ad and returns true. On device with overrides
// disabled: skips the merge, still asks for the next ad and returns false.
bool MRCachedAdLoader::downloadAd(const std::string& id, int version,
                                  const std::optional<platform::Dictionary>& controlPlist,
                                  const platform::URL& url) {
    analytics().logInternal("downloading version %d of ad %s from ad server", version, id.c_str());
    analytics().logInternal("ad control for downloaded ad: %s",
                            controlPlist ? platform::Value(*controlPlist).toJSON().c_str() : "(null)");
    auto db = MRCachedAdDatabase::create();
    // A database that cannot be created counts as "not on device", so the bundle is downloaded.
    const bool onDevice = db && db->haveAdWithID(id, version);
    const bool disabled = VellumAdServer::isMediaOverrideDisabled();
    adID = id;
    adVersion = version;
    adControlPlist = controlPlist;
    if (!onDevice)
        return startAdLoadFromURL(url);
    if (!disabled)
        updataDatabaseWithControlPlist();
    if (auto server = VellumAdServer::existing())
        server->downloadNextAd(id, true, false);
    return !disabled;
}

platform::URLRequest MRCachedAdLoader::requestForURL(const platform::URL& url) {
    return platform::URLRequest(url);
}

bool MRCachedAdLoader::startAdLoadFromURL(const platform::URL& url) {
    auto request = requestForURL(url);
    // The id names the ad's folder in the cache, which never takes a name of the store's.
    const auto component = platform::FileManager::safePathComponent(adID);
    // Any of the three checks failing means no connection is started. The fail event is tracked
    // and false is returned.
    if (!platform::URLConnection::canHandleRequest(request) || !component ||
        MRCachedAdDatabase::isStoreFileName(*component)) {
        analytics().logInternal("can't create a connection for %s", url.absoluteString().c_str());
        analytics().logDebug("Ad Server connection could not be established");
        analytics().trackEvent(kMRADAdFetchFailEvent);
        return false;
    }
    const auto tmp = platform::DeviceHome::tmpFolder();
    // A missing tmp folder and a refused startLoad share one failure path, which logs internally
    // and tracks the fail event.
    if (!tmp || !startLoad(request, *tmp, temporaryBundleName(adID, url))) {
        analytics().logInternal("can't create a connection for %s", url.absoluteString().c_str());
        analytics().trackEvent(kMRADAdFetchFailEvent);
        return false;
    }
    return true;
}

void MRCachedAdLoader::replyFailed(const platform::URLConnection& connection) {
    // Status 0 is logged when the file holds no HTTP status.
    analytics().logInternal("Ad Server connection failed: HTTP status %d %s", file().status().value_or(0),
                            connection.originalRequest().url().absoluteString().c_str());
}

void MRCachedAdLoader::connectionFailed(const platform::URLConnection& connection, const platform::Error& error) {
    analytics().logInternal("Ad Server connection failed: %s %s", error.localizedDescription.c_str(),
                            connection.originalRequest().url().absoluteString().c_str());
    analytics().logDebug("could not fetch ad %s from server", adID.c_str());
}

void MRCachedAdLoader::loadEnded(bool ok) {
    // The id is sent only on success. A failure sends nullopt.
    reportToServer(ok ? std::optional(adID) : std::nullopt);
}

bool MRCachedAdLoader::expandDownloadedAdBundle(const platform::Folder& cache) {
    // Only the ad's own folder is taken from the bundle.
    auto component = platform::FileManager::safePathComponent(adID);
    // The path is checked first, so folder() and name() are used only for a file that exists. The
    // component is checked again because this public method can be called directly.
    return file().path() && component && !MRCachedAdDatabase::isStoreFileName(*component) &&
           VellumAdServer::expandZipFileAtPath(file().folder(), file().name().string(), cache, *component);
}

bool MRCachedAdLoader::processDownloadedAdBundle() {
    // Bundles are unpacked only into a real cache folder of the app's.
    auto cache = VellumAdServer::cachedAdsFolder(true);
    if (!cache)
        analytics().logInternal("bundle unpacking: no cache folder at %s",
                                VellumAdServer::cachedAdsFolderPath().c_str());
    auto component = platform::FileManager::safePathComponent(adID);
    // The subfolder check confirms that the unzip actually produced the ad's own folder.
    if (!cache || !expandDownloadedAdBundle(*cache) || !component || !cache->subfolder(*component)) {
        analytics().logDebug("folder for downloaded ad not found after unzipping: %s", adID.c_str());
        return false;
    }
    auto record = updateDatabaseWithDownloadedAd();
    // Without a stored record, no notification is posted.
    if (!record)
        return false;
    // Runs after the record is written, so the control list updates an existing entry. The re-read
    // below lets the notification carry the merged fields.
    updataDatabaseWithControlPlist();
    auto db = MRCachedAdDatabase::existing();
    // The record as stored, with what the control list added.
    if (auto stored = db ? db->adWithID(adID) : nullptr)
        record = stored;
    // When the re-read finds nothing, the record written above is posted instead.
    platform::NotificationCenter::defaultCenter().post(MRNewAdDidDownloadNotification, record);
    return true;
}

// An existing record keeps its fetchDate and gets a new lastModDate. A new record gets a
// fetchDate. Both take adVersion. Returns null when the database cannot be opened or the write
// fails.
std::shared_ptr<MRCachedAd> MRCachedAdLoader::updateDatabaseWithDownloadedAd() {
    auto db = MRCachedAdDatabase::create();
    if (!db)
        return nullptr;
    auto record = db->adWithID(adID);
    if (record) {
        record->lastModDate = platform::Clock::current().date();
        analytics().logDebugOrInternal("downloaded ad update: %s", adID.c_str());
    } else {
        record = std::make_shared<MRCachedAd>();
        record->adID = adID;
        record->fetchDate = platform::Clock::current().date();
        analytics().logDebugOrInternal("downloaded new ad: %s", adID.c_str());
    }
    record->adVersion = adVersion;
    if (!db->updateOrInsertCachedAd(*record))
        return nullptr;
    return record;
}

void MRCachedAdLoader::updataDatabaseWithControlPlist() {
    if (!adControlPlist)
        return;
    auto db = MRCachedAdDatabase::create();
    if (!db)
        return;
    // The record is kept under the offer's id, whatever the control list names.
    platform::Dictionary control = *adControlPlist;
    control["adID"] = adID;
    // A version in the list wins. For example, a list holding adVersion 5 on a loader with version
    // 4 is stored as 5.
    if (!control.count("adVersion"))
        control["adVersion"] = adVersion;
    db->updateOrInsertCachedAdFromDictionary({{"resourceDict", platform::Value(std::move(control))}});
}

} // namespace vellum
