/*
 * Runs the process-wide rich-media ad server. It fetches cache instructions (the slot-zero reply)
 * from the ad service, keeps the parsed reply, then drives chained bundle downloads and
 * close-button downloads into caches under the Library folder. create() checks that the ad and
 * analytics libraries agree and builds the single shared server; start() runs housekeeping and
 * schedules attemptCacheLoad on the run loop, which decides whether to call startCacheLoad. The
 * connection callbacks gather the body, and connectionDidFinishLoading hands a 2xx body to
 * processReceivedData, which records success or failure in user defaults and begins downloads. All
 * download bookkeeping lives in one static ProcessState shared by every instance, and
 * resetForTesting replaces it wholesale.
 */
#include "vellum/richmedia/VellumAdServer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>

#include "platform/foundation/Numbers.h"
#include "platform/foundation/Services.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Screen.h"
#include "vellum/richmedia/MRCachedAdDatabase.h"
#include "vellum/richmedia/MRCachedAdLoader.h"
#include "vellum/richmedia/VellumCachedCloseButton.h"
#include "vellum/tracking/TBinaryProtocol.h"
#include "vellum/tracking/TNSDataTransport.h"
#include "vellum/tracking/VellumAnalyticsManager.h"
#include "vellum/tracking/VellumEvent.h"

namespace vellum {
namespace {

// Where the Vellum ad service lives below the services base URL.
constexpr const char* kAdServiceRoot = "/vellum";
// Appended after the service root when test or staging servers are chosen; see serviceRoot.
constexpr const char* kTestRoot = "/test";
constexpr const char* kAdPath = "/ad";
// Used only when staging servers are selected in configURL.
constexpr const char* kStagingAdPath = "/24ad";
constexpr const char* kLibPath = "/lib";
constexpr const char* kCloseButtonsPath = "/closebuttons/";

// Settings keys.
constexpr const char* kVellumAdServerURLKey = "VellumAdServerURL";
constexpr const char* kMRAdServerURLKey = "MRAdServerURL";
constexpr const char* kMRLibServerURLKey = "MRLibServerURL";
constexpr const char* kMRCacheLoadIntervalKey = "MRCacheLoadInterval";
constexpr const char* kMRCacheLoadRetryDelayKey = "MRCacheLoadRetryDelay";
constexpr const char* kMRCacheLoadDisabledKey = "MRCacheLoadDisabled";
constexpr const char* kMRCacheDebugLevelKey = "MRCacheDebugLevel";

// Seconds before the first cache-load attempt after start(); the media-download offset setting
// overrides it.
constexpr double kDefaultInitialAttemptDelay = 5.0;
// Two hours between cache loads unless the interval setting overrides it; the first request of a
// process uses zero instead.
constexpr double kDefaultCacheLoadInterval = 7200.0;
// Seconds before retrying a cache load when there is no connection.
constexpr double kDefaultRetryDelay = 120.0;
// Number of download chains started side by side for each reply.
constexpr int kDefaultConsecutiveDownloads = 3;
constexpr const char* kAdConfigFetchEvent = "MRADAdConfigFetch";
constexpr const char* kUserCountKey = "MRUserCount";
constexpr const char* kUserDurationKey = "MRUserDuration";
// Tag passed with each scheduled attemptCacheLoad perform.
constexpr const char* kAttemptCacheLoadPerform = "attemptCacheLoad";

// The process-wide state of the server.
struct ProcessState {
    // The one server handed out by create() and existing(); holding it here keeps the server
    // alive.
    std::shared_ptr<VellumAdServer> shared;
    // Set by the first houseKeeping call so later calls do nothing.
    bool houseKept = false;
    double initialAttemptDelay = kDefaultInitialAttemptDelay;
    // True until the first slot-zero request is built; while true, attemptCacheLoad uses a zero
    // interval, so any earlier load date triggers a load.
    bool firstRequest = true;
    // Most recent parsed reply, kept so resumeMediaDownload can restart a pass over it.
    std::optional<MRSlotZeroResponse> lastReply;
    // Offers for the current pass, walked by nextIndex up to listSize.
    std::vector<MRAdDownload> downloadList;
    // Offers not yet confirmed as on the device; each confirmation removes its entry, and the next
    // pass retries what remains.
    std::vector<MRAdDownload> pendingList;
    std::size_t nextIndex = 0;
    std::size_t listSize = 0;
    // Count of confirmations, shown to the delegate as the 1-based number of the ad being
    // downloaded.
    int downloadReports = 0;
    // Loads started by downloadAd that are still in flight; a pass only ends when this is zero.
    int runningDownloads = 0;
    // Extra passes allowed over pendingList after the first; reset to kMaxDownloadPasses for each
    // reply.
    int passesLeft = 0;
    // Cleared by pauseMediaDownload; consulted only in manual download mode.
    bool downloadingAllowed = true;
    // Names of close buttons whose downloads were started, so each is requested once; cleared by
    // houseKeeping.
    std::vector<std::string> runningCloseButtons;
    // Optional injected source that nextRandom uses instead of the built-in generator.
    VellumAdServer::RandomSource random;
};

// A function-local static, so the state is built on first use and shared by all instances.
ProcessState& state() {
    static ProcessState s;
    return s;
}

VellumAnalyticsManager& analytics() {
    return *VellumAnalyticsManager::sharedInstance();
}

platform::UserDefaults& defaults() {
    return platform::UserDefaults::standard();
}

// True only when the key exists and reads as true; a missing key counts as false.
bool settingYes(const char* key) {
    return VellumAnalyticsManager::keyExists(key) && VellumAnalyticsManager::boolForKey(key);
}

// An empty string is treated like a missing setting, so a blank URL setting falls through to the
// next choice.
std::optional<std::string> stringSetting(const char* key) {
    auto s = VellumAnalyticsManager::stringForKey(key);
    if (s && s->empty())
        return std::nullopt;
    return s;
}

// For example, with test set the result is the services base URL followed by /vellum/test.
std::string serviceRoot(bool test) {
    return platform::servicesBaseURL() + kAdServiceRoot + (test ? kTestRoot : "");
}

// Gives the offer's control property list as a dictionary, or nullopt when the list is absent,
// fails to parse or is not a dictionary.
std::optional<platform::Dictionary> parseControl(const MRAdDownload& offer) {
    if (!offer.adControlPlist())
        return std::nullopt;
    auto v = platform::Value::fromPropertyList(*offer.adControlPlist());
    if (!v || !v->dictionary())
        return std::nullopt;
    return *v->dictionary();
}

// Keeps the RFC 3986 unreserved characters and turns every other byte into %XX with uppercase hex;
// for example a space becomes %20 and byte 0xC3 becomes %C3.
std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Reading bytes as unsigned char gives isalnum a non-negative value and keeps both hex indexes
    // in 0–15.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace

// ---- Creation ----

std::shared_ptr<VellumAdServer> VellumAdServer::create() {
    auto& s = state();
    // A shut-down analytics manager blocks creation outright, even when a server already exists.
    if (analytics().isShutdownWithErrorMessage("Cannot start the ad server"))
        return nullptr;
    // Later calls return the existing server, so the checks and setup below run once per process
    // state.
    if (s.shared)
        return s.shared;
    // The ad and analytics libraries must agree on both version string and build number; a
    // mismatch logs to stderr and yields null without storing anything.
    if (VellumAnalyticsManager::versionString() != versionString()) {
        std::fprintf(
            stderr,
            "The Vellum ad library version (%s) must match the analtyics  library version number (%s). "
            "The ad library cannot be loaded.\n",
            versionString().c_str(), VellumAnalyticsManager::versionString().c_str());
        return nullptr;
    }
    if (VellumAnalyticsManager::buildNumber() != buildNumber()) {
        std::fprintf(
            stderr,
            "The Vellum ad library build number (%d) must match the analytics library build number (%d). "
            "The ad library cannot be loaded.\n",
            buildNumber(), VellumAnalyticsManager::buildNumber());
        return nullptr;
    }
    analytics().logInternal("starting ad server (%s build %d %d)", kVersionString, kBuildNumber,
                            kPrivateBuildNumber);
    // Shared ownership is required because later methods call shared_from_this.
    std::shared_ptr<VellumAdServer> server(new VellumAdServer());
    server->adDB_ = MRCachedAdDatabase::create();
    server->closebuttonDB_ = VellumCachedCloseButtonDatabase::create();
    // Either database may fail to be created; every later use checks for null.
    if (server->adDB_) {
        // Impression caps stored from an earlier reply are reloaded so they apply before a new
        // reply arrives.
        if (auto cap = server->adDB_->getAppImpressionCapData()) {
            server->appCapImpressionMax = cap->appCapImpressionMax;
            server->appCapImpressionTime = cap->appCapImpressionTime;
            server->appCapImpressionTimeType = cap->appCapImpressionTimeType;
        }
    }
    server->userAgent = kDefaultUserAgent;
    // Stored before startCacheLoad, so existing() finds the server while its request is in flight.
    s.shared = server;
    // When the analytics manager flags a pending request, the load starts at once rather than
    // waiting for start(), and the flag is cleared so it fires once.
    if (VellumAnalyticsManager::readyForRequest()) {
        server->startCacheLoad();
        VellumAnalyticsManager::resetReadyForRequest();
        if (server->adDB_)
            server->adDB_->clearRunImpressions();
    }
    return server;
}

std::shared_ptr<VellumAdServer> VellumAdServer::existing() {
    return state().shared;
}

void VellumAdServer::resetForTesting() {
    auto& s = state();
    // Cancels the in-flight request and any performs targeted at the server before dropping it, so
    // no callback reaches the fresh state.
    if (s.shared) {
        if (s.shared->slotZeroConnection_)
            s.shared->slotZeroConnection_->cancel();
        platform::RunLoop::current().cancelPerforms(s.shared.get());
    }
    // Replacing the whole struct also restores defaults such as houseKept, firstRequest and the
    // random source.
    s = ProcessState{};
}

VellumAdServer::~VellumAdServer() {
    // Stops any slot-zero request still running when the last owner lets go.
    if (slotZeroConnection_)
        slotZeroConnection_->cancel();
    analytics().logInternal("quitting ad server");
}

// ---- Paths and endpoints ----

namespace {
// The cache folders below the Library folder.
constexpr const char* kCachedAdsFolder = "Vellum/MRAdCache";
constexpr const char* kCachedCloseButtonsFolder = "Vellum/MRCloseButtonCache";

// Returns nullopt when the Library folder is unavailable; make chooses creating the subfolder over
// merely looking it up.
std::optional<platform::Folder> libraryCacheFolder(const char* name, bool make) {
    auto library = VellumAnalyticsManager::libraryFolder();
    if (!library)
        return std::nullopt;
    return make ? library->makeSubfolder(name) : library->subfolder(name);
}
} // namespace

// Joins path strings without touching the file system, unlike cachedAdsFolder.
std::string VellumAdServer::cachedAdsFolderPath() {
    return (std::filesystem::path(VellumAnalyticsManager::libraryDirectory()) / kCachedAdsFolder).string();
}

std::optional<platform::Folder> VellumAdServer::cachedAdsFolder(bool make) {
    return libraryCacheFolder(kCachedAdsFolder, make);
}

std::optional<platform::Folder> VellumAdServer::cachedCloseButtonsFolder(bool make) {
    return libraryCacheFolder(kCachedCloseButtonsFolder, make);
}

std::string VellumAdServer::cachedCloseButtonsFolderPath() {
    return (std::filesystem::path(VellumAnalyticsManager::libraryDirectory()) / kCachedCloseButtonsFolder)
        .string();
}

// Takes the first match in priority order: explicit Vellum URL, staging, Vellum test servers,
// explicit MR URL, MR test servers, then production. For example, with only the Vellum test
// setting on, the result is the base URL plus /vellum/test/ad.
std::string VellumAdServer::configURL() {
    if (auto url = stringSetting(kVellumAdServerURLKey))
        return *url;
    // Staging also uses the test root and differs only in its ad path.
    if (settingYes(VellumUseStagingServersKey))
        return serviceRoot(true) + kStagingAdPath;
    if (settingYes(VellumUseTestServersKey))
        return serviceRoot(true) + kAdPath;
    if (auto url = stringSetting(kMRAdServerURLKey))
        return *url;
    if (settingYes(MRUseTestServersKey))
        return serviceRoot(true) + kAdPath;
    return serviceRoot(false) + kAdPath;
}

// The library URL follows only the MR settings; the Vellum staging and test settings do not change
// it.
std::string VellumAdServer::configLibURL() {
    if (auto url = stringSetting(kMRLibServerURLKey))
        return *url;
    return serviceRoot(settingYes(MRUseTestServersKey)) + kLibPath;
}

// Stored under the key configURL checks first, so it overrides every other choice; an empty string
// is ignored there.
void VellumAdServer::setConfigURL(std::string_view url) {
    VellumAnalyticsManager::setString(url, kVellumAdServerURLKey);
}

// ---- Start-up and cache load ----

void VellumAdServer::start() {
    // Housekeeping runs at most once per process state, before the first load is scheduled.
    houseKeeping();
    auto& s = state();
    if (VellumAnalyticsManager::keyExists(VellumMediaDownloadOffsetTimerKey))
        s.initialAttemptDelay = VellumAnalyticsManager::floatForKey(VellumMediaDownloadOffsetTimerKey);
    // The closure holds a strong reference, so the server lives until the delayed attempt runs or
    // is cancelled.
    auto self = shared_from_this();
    platform::RunLoop::current().performAfter(
        s.initialAttemptDelay, [self] { self->attemptCacheLoad(); }, this, kAttemptCacheLoadPerform);
}

void VellumAdServer::houseKeeping() {
    auto& s = state();
    // Only the first call does the work.
    if (s.houseKept)
        return;
    s.houseKept = true;
    // Clears per-run impression counts and web-view slot records, then removes expired ads and
    // stray cache files.
    if (adDB_) {
        adDB_->clearRunImpressions();
        adDB_->clearWebViewLocating();
        adDB_->deleteExpiredAds();
        adDB_->cleanUpCacheFolder();
        if (auto cap = adDB_->getAppImpressionCapData()) {
            appCapImpressionMax = cap->appCapImpressionMax;
            appCapImpressionTime = cap->appCapImpressionTime;
            appCapImpressionTimeType = cap->appCapImpressionTimeType;
            // Restores the event-upload mode stored with the caps.
            setInternalEventUpload(cap->internalEventUploadInterval);
        }
    }
    // Forgets started close-button downloads so they can be requested again.
    s.runningCloseButtons.clear();
}

void VellumAdServer::attemptCacheLoad() {
    auto& m = analytics();
    // Does nothing while tracking is off, and no retry is scheduled in that case.
    if (!m.isTracking())
        return;
    m.logInternal("checking if a cache load is needed and possible");
    if (settingYes(kMRCacheLoadDisabledKey)) {
        m.logInternal("cache load disabled");
        return;
    }
    // The connection status is refreshed before it is read; code 0 is handled as no connection.
    m.updateConnStatus();
    if (m.internetConnectionStatusCode() == 0) {
        m.logInternal("skipping cache load - no connection to server");
        // Retries after the retry-delay setting, or 120 seconds by default, and also reports the
        // failure to the delegate.
        const double delay = VellumAnalyticsManager::keyExists(kMRCacheLoadRetryDelayKey)
                                 ? VellumAnalyticsManager::floatForKey(kMRCacheLoadRetryDelayKey)
                                 : kDefaultRetryDelay;
        auto self = shared_from_this();
        platform::RunLoop::current().performAfter(
            delay, [self] { self->attemptCacheLoad(); }, this, kAttemptCacheLoadPerform);
        if (auto d = delegate.lock())
            d->adRequestFailed();
        return;
    }
    // The load date is written only by recordCacheLoadSuccess, so a missing or non-date value
    // means no load has succeeded and one starts at once.
    auto last = defaults().objectForKey(kLastCacheLoadDateKey);
    auto lastDate = last ? last->date() : std::nullopt;
    if (!lastDate) {
        m.logDebugOrInternal("never connected - attempting cache load");
        startCacheLoad();
        return;
    }
    const double elapsed = platform::Clock::current().now() - lastDate->secondsSince1970;
    // Example: on a later call with the default 7200-second interval and a last load 3000 seconds
    // ago, 3000 > 7200 fails and the load is skipped unless the debug level matches; on the first
    // request the interval is 0, so any positive elapsed time loads.
    double interval = state().firstRequest ? 0.0 : kDefaultCacheLoadInterval;
    if (VellumAnalyticsManager::keyExists(kMRCacheLoadIntervalKey))
        interval = VellumAnalyticsManager::floatForKey(kMRCacheLoadIntervalKey);
    if (elapsed > interval) {
        m.logDebugOrInternal("max time between cache updates reached - attempting cache load");
        startCacheLoad();
    } else if (VellumAnalyticsManager::stringForKey(kMRCacheDebugLevelKey) ==
               std::string(kVellumAccessCode)) {
        m.logInternal("debugging - attempting cache load");
        startCacheLoad();
    } else {
        m.logInternal("skipping cache load - time since last update is less than %.2f seconds", interval);
    }
}

void VellumAdServer::startCacheLoad() {
    analytics().logInternal("starting cache load");
    // Building the request also clears firstRequest, even when no connection is made.
    auto request = slotZeroURLRequest();
    // Any previous request is cancelled and dropped first, so only one slot-zero connection exists
    // and callbacks from the old one are ignored.
    if (slotZeroConnection_)
        slotZeroConnection_->cancel();
    slotZeroConnection_.reset();
    // On this failure the delegate is not called and the attempt count and load date stay
    // unchanged.
    if (!request || !platform::URLConnection::canHandleRequest(*request)) {
        analytics().logInternal("can't create a connection for %s", configURL().c_str());
        analytics().logDebug("ad server connection could not be established");
        return;
    }
    // Buffer and status are reset before the connection is created, so data from an earlier
    // request cannot mix in.
    receivedData_ = platform::Data{};
    slotZeroStatus_.reset();
    // The connection keeps only a weak hold on the server, so it does not keep the server alive.
    slotZeroConnection_ = platform::URLConnection::create(*request, shared_from_this(), false,
                                                          platform::URLConnection::DelegateHold::Weak);
    slotZeroConnection_->setMaximumBodyLength(kMaxSlotZeroReplyBytes);
    slotZeroConnection_->start();
}

std::optional<platform::URLRequest> VellumAdServer::slotZeroURLRequest() {
    state().firstRequest = false;
    auto& m = analytics();
    const auto& location = m.currentLocation();
    // Without a location fix both coordinates are sent as 0.0, printed by %f as 0.000000.
    const double lat = location ? location->coordinate().latitude : 0.0;
    const double lon = location ? location->coordinate().longitude : 0.0;
    const auto screen = determineAppResolution().size;
    // The same size is sent as both app and screen resolution; for example a 1024x768 screen
    // yields AR=1024x768&SR=1024x768.
    const int w = static_cast<int>(screen.width), h = static_cast<int>(screen.height);
    char coordinates[96];
    std::snprintf(coordinates, sizeof coordinates, "lat=%f&lon=%f", lat, lon);
    char resolution[64];
    std::snprintf(resolution, sizeof resolution, "AR=%dx%d&SR=%dx%d", w, h, w, h);
    // Free-form values are percent-encoded, while the build string and the two formatted parts are
    // appended as they are; a missing app id or version is sent empty.
    const std::string text = configURL() + "?appID=" + percentEncode(m.appIdentifier().value_or("")) +
                             "&appv=" + percentEncode(m.appVersion().value_or("")) +
                             "&p=1&d=" + percentEncode(VellumAnalyticsManager::deviceHardware()) +
                             "&v=" + percentEncode(m.systemVersion()) + "&build=" + kVersionString + "." +
                             std::to_string(kBuildNumber) + "." + std::to_string(kPrivateBuildNumber) +
                             "&udid=" + percentEncode(m.md5DeviceID()) + "&" + coordinates + "&" + resolution;
    m.logDebug("contacting ad server: %s", text.c_str());
    // An unparsable URL yields nullopt, which startCacheLoad logs as a connection that could not
    // be created.
    auto url = platform::URL::parse(text);
    if (!url)
        return std::nullopt;
    platform::URLRequest request(*url);
    // The timeout setting overrides the request's default timeout.
    if (VellumAnalyticsManager::keyExists(VellumAdRequestTimeout))
        request.setTimeoutInterval(VellumAnalyticsManager::floatForKey(VellumAdRequestTimeout));
    return request;
}

void VellumAdServer::connectionDidReceiveResponse(platform::URLConnection& connection,
                                                  const platform::URLResponse& response) {
    // Callbacks from any connection other than the current slot-zero one are ignored.
    if (&connection != slotZeroConnection_.get())
        return;
    // Each response restarts the body buffer, so only the body of the last response is kept.
    receivedData_ = platform::Data{};
    slotZeroStatus_ = response.statusCode();
}

void VellumAdServer::connectionDidReceiveData(platform::URLConnection& connection,
                                              const platform::Data& data) {
    if (&connection != slotZeroConnection_.get())
        return;
    // Data that arrives without a prior response still gets a buffer.
    if (!receivedData_)
        receivedData_ = platform::Data{};
    receivedData_->insert(receivedData_->end(), data.begin(), data.end());
}

void VellumAdServer::connectionDidFinishLoading(platform::URLConnection& connection) {
    if (&connection != slotZeroConnection_.get())
        return;
    // Cleared first, so any later callback from this connection fails the identity check above.
    slotZeroConnection_.reset();
    auto self = shared_from_this();
    // Only 200–299 counts as success; a missing status fails too, so 304, 500 or no response at
    // all each count as a failed attempt.
    if (!slotZeroStatus_ || *slotZeroStatus_ < 200 || *slotZeroStatus_ > 299) {
        // An error status is a failed load, never cache instructions.
        recordCacheLoadFail();
        analytics().logDebugOrInternal("ad server replied with HTTP status %d", slotZeroStatus_.value_or(0));
        receivedData_.reset();
        if (auto d = delegate.lock())
            d->adRequestFailed();
        return;
    }
    // The delegate hears completion after processing, whatever processReceivedData found in the
    // body.
    processReceivedData();
    receivedData_.reset();
    if (auto d = delegate.lock())
        d->adRequestCompleted();
}

void VellumAdServer::connectionDidFailWithError(platform::URLConnection& connection,
                                                const platform::Error& error) {
    if (&connection != slotZeroConnection_.get())
        return;
    // A transport error neither counts as a failed attempt nor touches the load date; only the
    // delegate is told.
    slotZeroConnection_.reset();
    receivedData_.reset();
    analytics().logInternal("ad server connection failed! Error: %s %s", error.localizedDescription.c_str(),
                            connection.originalRequest().url().absoluteString().c_str());
    analytics().logDebug("could not fetch ad cache instructions");
    if (auto d = delegate.lock())
        d->adRequestFailed();
}

void VellumAdServer::processReceivedData() {
    const platform::Data bytes = receivedData_.value_or(platform::Data{});
    // A body starting with '<' is taken as an HTML page rather than a binary reply; it counts as a
    // failed attempt and no downloads start.
    if (!bytes.empty() && bytes.front() == '<') {
        recordCacheLoadFail();
        std::string text(bytes.begin(), bytes.end());
        analytics().logDebugOrInternal("received an unexpected HTML response from the ad server: %s",
                                       text.c_str());
        return;
    }
    // A read that throws leaves the reply partly or wholly default, and processing goes on with
    // whatever fields were read.
    MRSlotZeroResponse reply;
    try {
        auto transport = std::make_shared<TNSDataTransport>(std::span<const std::uint8_t>(bytes));
        TBinaryProtocol protocol(transport);
        reply.read(protocol);
    } catch (const std::exception& e) {
        analytics().logDebugOrInternal("could not read the ad server's reply: %s", e.what());
    }
    // Kept for resumeMediaDownload.
    state().lastReply = reply;
    // In manual mode, success is recorded before the downloads start as well as after.
    if (isManualMediaDownload())
        recordCacheLoadSuccess();
    downloadAdsFromAdServer(reply);
    // Resets the attempt counter and stamps the load date that attemptCacheLoad compares against.
    recordCacheLoadSuccess();
    receivedData_.reset();
    if (adDB_)
        adDB_->fixCloseButtonNameValues();
    downloadAnyNewCloseButtons();
    // Without app settings in the reply, the current interval and caps are written back unchanged.
    int interval = internalEventUploadInterval;
    if (reply.appSettingsIsSet() && reply.appSettings()) {
        auto settings = platform::Value::fromPropertyList(*reply.appSettings());
        const platform::Dictionary empty;
        // Settings that fail to parse or are not a dictionary read as empty, so every value below
        // becomes 0.
        const auto& d = settings && settings->dictionary() ? *settings->dictionary() : empty;
        auto intOf = [&](const char* key) {
            auto it = d.find(key);
            // A missing key gives 0; otherwise the stored integer is narrowed to int with
            // saturatingCast.
            return it == d.end() ? 0 : platform::saturatingCast<int>(it->second.intOr(0));
        };
        appCapImpressionMax = intOf("appCapImpressionMax");
        appCapImpressionTime = intOf("appCapImpressionTime");
        appCapImpressionTimeType = intOf("appCapImpressionTimeType");
        // An absent internalEventUploadInterval therefore becomes 0, which turns off whichever
        // upload mode was active.
        interval = intOf("internalEventUploadInterval");
        setInternalEventUpload(interval);
    }
    // Persisted so create() and houseKeeping can restore these values in a later run.
    if (adDB_)
        adDB_->updateAppImpressionData(appCapImpressionMax, appCapImpressionTime, appCapImpressionTimeType,
                                       internalEventUploadInterval);
}

void VellumAdServer::recordCacheLoadSuccess() {
    auto& d = defaults();
    // A missing count reads as 0.
    const int attempts =
        platform::saturatingCast<int>(d.objectForKey(kAttemptsSinceLastCacheLoadKey).value_or(0).intOr(0));
    auto last = d.objectForKey(kLastCacheLoadDateKey);
    auto lastDate = last ? last->date() : std::nullopt;
    const double now = platform::Clock::current().now();
    // Reports how many failed attempts came before this success and the seconds since the previous
    // successful load, or 0 when there was none; for example 2 failures and a last load 7300
    // seconds ago give count 2 and duration 7300.
    VellumEvent event(kAdConfigFetchEvent);
    event.setNumber(platform::Value(attempts), kUserCountKey);
    event.setDuration(lastDate ? now - lastDate->secondsSince1970 : 0.0, kUserDurationKey);
    analytics().trackEvent(event);
    // The counter reset and the new date are flushed together with synchronize.
    d.setObject(kAttemptsSinceLastCacheLoadKey, platform::Value(0));
    d.setObject(kLastCacheLoadDateKey, platform::Value(platform::Date{now}));
    d.synchronize();
}

void VellumAdServer::recordCacheLoadFail() {
    auto& d = defaults();
    const int attempts =
        platform::saturatingCast<int>(d.objectForKey(kAttemptsSinceLastCacheLoadKey).value_or(0).intOr(0));
    // For example a count of 2 becomes 3; recordCacheLoadSuccess reports it and resets it to 0.
    d.setObject(kAttemptsSinceLastCacheLoadKey, platform::Value(attempts + 1));
    d.synchronize();
}

void VellumAdServer::setInternalEventUpload(int n) {
    // An unchanged value changes nothing, so repeated replies do not restart the timer.
    if (n == internalEventUploadInterval)
        return;
    auto& m = analytics();
    // n ≥ 1 uploads on a timer of n, -1 uploads per impression, anything else turns both off. The
    // old mode is switched off first: going from -1 to 30 turns impression mode off and the timer
    // on at 30, and going from 30 to 0 turns the timer off.
    if (internalEventUploadInterval == -1)
        m.updateInternalImpressionEventUpdate(0);
    else if (internalEventUploadInterval >= 1 && n < 1)
        m.updateInternalTimerEventUpdate(0);
    if (n >= 1)
        m.updateInternalTimerEventUpdate(n);
    else if (n == -1)
        m.updateInternalImpressionEventUpdate(1);
    internalEventUploadInterval = n;
}

// ---- Slots registered by web views ----

std::string VellumAdServer::webViewDescription(const void* webView) {
    char buffer[48];
    // %p identifies the web view by its address.
    std::snprintf(buffer, sizeof buffer, "<WebView: %p>", webView);
    return buffer;
}

void VellumAdServer::prepareWithWebViewWithSize(platform::Size size, const std::string& slotName,
                                                const std::optional<StringList>& keywords,
                                                const std::optional<StringList>& blockKeywords,
                                                const std::string& webView) {
    // Nothing is recorded while analytics is unavailable or the ad database is missing.
    if (analytics().isUnavailableWithErrorMessage("Cannot prepare the ad") || !adDB_)
        return;
    // Records the slot by size with slot type 0; the database call takes block keywords before
    // keywords.
    adDB_->incrementWebViewLocatingForAdSlotID(slotName, "", 0, size, blockKeywords, keywords, webView);
    incrementRunForecastingForAdSlotID(slotName);
    analytics().logDebugOrInternal("adSlot retrieved:%s %d %s", webView.c_str(), 0, slotName.c_str());
}

void VellumAdServer::prepareWithWebView(int slotType, const std::string& slotName,
                                        const std::optional<StringList>& keywords,
                                        const std::optional<StringList>& blockKeywords,
                                        const std::string& webView) {
    if (analytics().isUnavailableWithErrorMessage("Cannot prepare the ad") || !adDB_)
        return;
    // Records the slot by type with a default size, the counterpart of the size-based method
    // above.
    adDB_->incrementWebViewLocatingForAdSlotID(slotName, "", slotType, {}, blockKeywords, keywords, webView);
    incrementRunForecastingForAdSlotID(slotName);
    analytics().logDebugOrInternal("adSlot retrieved:%s %d %s", webView.c_str(), slotType, slotName.c_str());
}

bool VellumAdServer::incrementRunForecastingForAdSlotID(const std::string& slotID) {
    // Always reports true; the analytics manager keeps the count.
    analytics().incrementRunForecastingForAdSlot(slotID);
    return true;
}

bool VellumAdServer::saveImpressionDataForAd(const MRCachedAd& ad) {
    // False when the database is missing, otherwise the database's result.
    return adDB_ && adDB_->saveImpressionDataForAd(ad);
}

bool VellumAdServer::saveCapImpressionDataForAd(const MRCachedAd& ad) {
    return adDB_ && adDB_->saveCapImpressionDataForAd(ad);
}

platform::Rect VellumAdServer::determineAppResolution() {
    // Both AR and SR in the slot-zero query come from this rect.
    return platform::Screen::main().bounds();
}

// ---- Bundle downloads ----

void VellumAdServer::downloadAdsFromAdServer(const MRSlotZeroResponse& reply) {
    auto& s = state();
    // Each reply starts a fresh pass: the whole offer list is both walked and marked pending, so
    // earlier confirmations are forgotten.
    s.nextIndex = 0;
    s.downloadList = reply.adDownloads().value_or(std::vector<MRAdDownload>{});
    s.pendingList = s.downloadList;
    s.listSize = s.downloadList.size();
    s.passesLeft = kMaxDownloadPasses;
    // Starts several independent chains, each of which starts at most one load per downloadNextAd
    // call; with 3 chains and 5 offers, up to offers 0–2 start at once.
    int chains = kDefaultConsecutiveDownloads;
    if (VellumAnalyticsManager::keyExists(VellumConsecutiveMediaDownloadKey))
        chains = VellumAnalyticsManager::intForKey(VellumConsecutiveMediaDownloadKey);
    for (int i = 0; i < chains; ++i)
        downloadNextAd(std::nullopt, false, false);
}

bool VellumAdServer::passedOverInManualMode(const MRAdDownload& offer) const {
    // After a resume, offers already confirmed as downloaded are not fetched again.
    const auto& pending = state().pendingList;
    // Compares by adID only, so a different version of a confirmed ad is also skipped.
    return std::none_of(pending.begin(), pending.end(),
                        [&](const MRAdDownload& p) { return p.adID() == offer.adID(); });
}

void VellumAdServer::downloadNextAd(const std::optional<std::string>& adID, bool onDevice, bool downloaded) {
    auto& s = state();
    // (onDevice, downloaded) = (true, false) is the already-cached report from inside downloadAd;
    // (true, true) is a finished load, which also frees a running slot and continues its chain;
    // onDevice false just advances a chain.
    if (onDevice && !downloaded) {
        // Reported from inside downloadAd: the offer is cached already. The call that started
        // it has advanced the index and goes on with the chain itself.
        if (adID) {
            auto it = std::find_if(s.pendingList.begin(), s.pendingList.end(),
                                   [&](const MRAdDownload& offer) { return offer.adID() == *adID; });
            if (it != s.pendingList.end())
                s.pendingList.erase(it);
        }
        ++s.downloadReports;
        analytics().logDebug("Number of Ads Downloaded %d %s", s.downloadReports,
                             adID ? adID->c_str() : "(null)");
        return;
    }
    if (onDevice) {
        if (adID) {
            auto it = std::find_if(s.pendingList.begin(), s.pendingList.end(),
                                   [&](const MRAdDownload& offer) { return offer.adID() == *adID; });
            if (it != s.pendingList.end())
                s.pendingList.erase(it);
        }
        // The guard keeps the count from going negative when a report arrives for a load that was
        // not counted.
        if (downloaded && s.runningDownloads > 0)
            --s.runningDownloads;
        ++s.downloadReports;
        analytics().logDebug("Number of Ads Downloaded %d %s", s.downloadReports,
                             adID ? adID->c_str() : "(null)");
    }
    // Each call starts at most one download.
    while (s.nextIndex < s.listSize) {
        const MRAdDownload offer = s.downloadList[s.nextIndex];
        // A paused manual download stops before advancing nextIndex, so this offer stays next in
        // line.
        if (isManualMediaDownload() && !s.downloadingAllowed)
            return;
        // Advanced before the attempt, so each offer is tried at most once per pass whatever the
        // outcome.
        ++s.nextIndex;
        if (isManualMediaDownload() && passedOverInManualMode(offer))
            continue;
        // The delegate gets the 1-based number of the next ad and the pass size; after 2
        // confirmations out of 5 offers it sees (3, 5).
        if (auto d = delegate.lock())
            d->downloadingAd(s.downloadReports + 1, static_cast<int>(s.listSize));
        auto control = parseControl(offer);
        // A control entry of 0 blocks the offer; a missing control list or key, or a value read
        // with the default 1, allows it.
        auto limit = [&](const char* key) {
            if (!control)
                return true;
            auto it = control->find(key);
            return it == control->end() || it->second.intOr(1) != 0;
        };
        // An offer that is not downloaded (no impressions allowed, or the load cannot start)
        // stays unconfirmed, and the chain goes on with the next one instead of stalling.
        if (!limit("maxImpressions") || !limit("maxRunImpressions"))
            continue;
        // Returning leaves this chain waiting on the running load; a false result tries the next
        // offer in the same call.
        if (downloadAd(offer))
            return;
    }
    // Reached when this chain found nothing more to start.
    startNextPassIfDone();
}

void VellumAdServer::startNextPassIfDone() {
    auto& s = state();
    // A pass ends only when every offer has been tried and no load is still running, so only the
    // last chain to finish starts the next pass.
    if (s.nextIndex < s.listSize || s.runningDownloads > 0)
        return;
    // Stops when all offers are confirmed, the passes are used up, or manual downloads are paused.
    if (s.pendingList.empty() || s.passesLeft <= 0 || (isManualMediaDownload() && !s.downloadingAllowed))
        return;
    --s.passesLeft;
    // The next pass walks only unconfirmed offers, with a single chain; for example 2 pending out
    // of 5 gives a pass of 2.
    s.downloadList = s.pendingList;
    s.nextIndex = 0;
    s.listSize = s.downloadList.size();
    downloadNextAd(std::nullopt, false, false);
}

bool VellumAdServer::downloadAd(const MRAdDownload& offer) {
    try {
        // Offers without an id or bundle URL are skipped.
        if (!offer.adID() || !offer.bundleURL())
            return false;
        const std::string& text = *offer.bundleURL();
        // Only the first whitespace-delimited token of the bundle URL is used, running to the end
        // when nothing follows it; "  x/a.zip y" becomes "x/a.zip".
        const auto begin = text.find_first_not_of(" \t\r\n");
        const auto token = begin == std::string::npos
                               ? std::string()
                               : text.substr(begin, text.find_first_of(" \t\r\n", begin) - begin);
        auto url = platform::URL::parse(token);
        if (!url) {
            analytics().logInternal("can't create a connection for %s", token.c_str());
            return false;
        }
        auto loader = MRCachedAdLoader::create();
        // Counted before the loader starts and taken back below when the loader is not loading
        // afterwards.
        ++state().runningDownloads;
        const bool started = loader->downloadAd(*offer.adID(), offer.adVersion(), parseControl(offer), *url);
        // Only a running load reports back as downloaded.
        if (!loader->loading)
            --state().runningDownloads;
        // Success needs both a started result and a loader that is still loading.
        return started && loader->loading;
    } catch (const std::exception& e) {
        // Any std::exception is logged and treated as a load that did not start.
        analytics().logDebug("Exception Handled: %s %s", "std::exception", e.what());
        return false;
    }
}

bool VellumAdServer::isManualMediaDownload() {
    // Manual mode requires the key both to exist and to be true.
    return VellumAnalyticsManager::keyExists(MRManualMediaDownloadKey) &&
           VellumAnalyticsManager::boolForKey(MRManualMediaDownloadKey);
}

bool VellumAdServer::isMediaOverrideDisabled() {
    // The Vellum key wins whenever it exists, even when it is false; with neither key present the
    // result is false.
    for (const char* key : {VellumDisableAdDataOverride, MRDisableAdDataOverride})
        if (VellumAnalyticsManager::keyExists(key))
            return VellumAnalyticsManager::boolForKey(key);
    return false;
}

void VellumAdServer::pauseMediaDownload() {
    // Pausing only has effect in manual mode; running loads go on, but no new offer is taken.
    if (!isManualMediaDownload())
        return;
    state().downloadingAllowed = false;
    analytics().logDebug("Manual media downloads paused");
}

void VellumAdServer::resumeMediaDownload() {
    if (!isManualMediaDownload())
        return;
    auto& s = state();
    s.downloadingAllowed = true;
    // A new pass starts only when no load is running; otherwise the running chains continue on
    // their own now that downloading is allowed again.
    if (s.lastReply && s.runningDownloads == 0) {
        // A new pass over the kept reply; what is already confirmed stays confirmed.
        s.downloadList = s.lastReply->adDownloads().value_or(std::vector<MRAdDownload>{});
        s.nextIndex = 0;
        s.listSize = s.downloadList.size();
        s.passesLeft = kMaxDownloadPasses;
        const int chains = VellumAnalyticsManager::keyExists(VellumConsecutiveMediaDownloadKey)
                               ? VellumAnalyticsManager::intForKey(VellumConsecutiveMediaDownloadKey)
                               : kDefaultConsecutiveDownloads;
        for (int i = 0; i < chains; ++i)
            downloadNextAd(std::nullopt, false, false);
    }
    analytics().logDebug("Manual media downloads allowed to resume");
}

// ---- Close buttons ----

void VellumAdServer::verfiyThenDownloadCloseButtonByName(const std::string& name) {
    auto& running = state().runningCloseButtons;
    // Skips names already cached or already started, so each name is requested once per process
    // state.
    if ((closebuttonDB_ && closebuttonDB_->hasCloseButtonNamed(name)) ||
        std::find(running.begin(), running.end(), name) != running.end())
        return;
    // Recorded before the database check, so a missing database also marks the name as started.
    running.push_back(name);
    if (!closebuttonDB_) {
        analytics().logInternal("no close-button loader for %s", name.c_str());
        return;
    }
    // For example, the name x gives configLibURL followed by /closebuttons/x.zip.
    auto url = platform::URL::parse(configLibURL() + kCloseButtonsPath + percentEncode(name) + ".zip");
    if (url)
        closebuttonDB_->downloadCloseButton(name, *url);
}

bool VellumAdServer::blockedByCloseButtonNameAvailability(const std::optional<std::string>& name) const {
    // Blocks unless a name is given, the database exists and it holds that button; a missing name
    // always blocks.
    return !(name && closebuttonDB_ && closebuttonDB_->hasCloseButtonNamed(*name));
}

void VellumAdServer::downloadAnyNewCloseButtons() {
    if (!adDB_)
        return;
    // Scans every cached ad for a close-button id; duplicates and already-cached names are
    // filtered by verfiyThenDownloadCloseButtonByName.
    if (auto ads = adDB_->retrieveAllAds())
        for (const auto& ad : *ads)
            if (ad->closeButtonLibID)
                verfiyThenDownloadCloseButtonByName(*ad->closeButtonLibID);
}

const std::vector<std::string>& VellumAdServer::runningCloseButtonDownloads() const {
    // Refers into the shared state, whose contents change as downloads start and on housekeeping.
    return state().runningCloseButtons;
}

void VellumAdServer::setRandomSource(RandomSource source) {
    // An empty source makes nextRandom fall back to the built-in generator.
    state().random = std::move(source);
}

std::uint32_t VellumAdServer::nextRandom() {
    auto& s = state();
    if (s.random)
        return s.random();
    // The fallback generator is seeded once with drawSeed and guarded by a mutex for concurrent
    // callers; an injected source is called without locking.
    static std::mutex mutex;
    static std::mt19937 generator{platform::drawSeed()};
    std::lock_guard lock(mutex);
    return generator();
}

} // namespace vellum
