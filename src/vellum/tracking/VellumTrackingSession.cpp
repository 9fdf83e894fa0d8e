// The tracking half of the analytics manager: start-up, runs and foreground sessions, event
// recording, pending events and location, upload decisions, the version alert and shut-down.
#include <cmath>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "vellum/tracking/AnalyticsSeam.h"
#include "vellum/tracking/MRBroadcaster.h"
#include "vellum/tracking/VellumAnalyticsManager.h"
#include "vellum/tracking/VellumEvent.h"
#include "vellum/tracking/VellumEventKeys.h"
#include "vellum/tracking/VellumTrackedEvent.h"
#include "vellum/tracking/VellumTrackedEventDatabase.h"
#include "vellum/tracking/VellumTrackingState.h"

namespace vellum {

namespace {

// Persisted keys of the session.
constexpr const char* kFirstLaunchDateKey = "MRFirstLaunchDate";
// Written with the current date on termination and when a foreground return starts a new session;
// read at start-up into the tracking state's last termination date.
constexpr const char* kLastTermDateKey = "MRLastTermDate";
// Holds the run count that incrementRunCount reads back, so the count keeps growing across
// processes.
constexpr const char* kCurrentRunCountKey = "MRCurrentRunCount";
// Read at start-up as the upload interval; setBroadcastInterval writes it back truncated to whole
// seconds.
constexpr const char* kBroadcastIntervalKey = "MRBroadcastInterval";
constexpr const char* kLastBroadcastDateKey = "MRLastBroadcastDate";
constexpr const char* kVersionMsgKey = "MRVersionMsg";
constexpr const char* kVersionMsgURLKey = "MRVersionMsgURL";
// Written by setShutdown in both directions.
constexpr const char* kShutdownKey = "MRShutdown";
// When this stored string equals kVellumAccessCode, uploads ignore the minimum interval between
// broadcasts.
constexpr const char* kBroadcastDebugLevelKey = "MRBroadcastDebugLevel";
// Looked up in the main bundle's info dictionary, not in user defaults, and may hold a number or a
// string.
constexpr const char* kBackGroundSessionIntervalKey = "VellumBackGroundSessionInterval";
constexpr const char* kBundleNameKey = "CFBundleName";

// Event value keys read from a VellumEvent besides the exported ones.
constexpr const char* kUserCountKey = "MRUserCount";
constexpr const char* kUserDurationKey = "MRUserDuration";
constexpr const char* kAdCloneAdIDKey = "MRAdCloneAdID";

// Passed to isShutdownWithErrorMessage when a start is refused because the library is shut down.
constexpr const char* kCannotStartMessage = "Cannot start the tracking library";
// Seconds between uploads when no numeric interval has been stored.
constexpr double kDefaultBroadcastInterval = 10.0;
// Period in seconds of the repeating timer that refreshes the connection status.
constexpr double kConnStatusRefreshInterval = 30.0;
// Delay in seconds before the first upload of a run; that upload leaves out the current run's
// events.
constexpr double kStartUploadDelay = 10.0;
// Delay in seconds after start-up before the stored version message is checked and possibly shown.
constexpr double kVersionAlertDelay = 1.0;
// Background and foreground notifications are both observed and handled only when
// systemVersionFloat() is at least this value.
constexpr float kBackgroundSessionsSystemVersion = 4.0f;

// Filled with the bundle name read from the info dictionary.
constexpr const char* kVersionAlertTitle = "%s Version Alert";
constexpr const char* kVersionAlertMessage =
    "Version %s of this application is now available from the App Store. Would you like to update now?";
constexpr const char* kCancelTitle = "Cancel";
constexpr const char* kOKTitle = "OK";
constexpr const char* kDismissTitle = "Dismiss";

// A function-local static, so the seam lambdas and resetForTesting all reach one pointer, which is
// created on first use.
std::shared_ptr<VellumAnalyticsManager>& sharedSlot() {
    static std::shared_ptr<VellumAnalyticsManager> instance;
    return instance;
}

// Seconds since 1970 from the platform clock.
double nowSince1970() {
    return platform::Clock::current().now();
}
// Shifts the clock to seconds since the reference date; run IDs and run durations are counted on
// this basis.
double nowSinceReference() {
    return nowSince1970() - platform::kTimeIntervalSince1970To2001;
}

// Every persisted value in this file goes through the standard user defaults.
platform::UserDefaults& defaults() {
    return platform::UserDefaults::standard();
}

// Empty when the key is absent; otherwise whatever date() makes of the stored value.
std::optional<platform::Date> storedDate(const char* key) {
    auto v = defaults().objectForKey(key);
    return v ? v->date() : std::nullopt;
}

// Synchronizes at once, so the date is persisted even if the process ends right after, as it may
// on termination.
void storeNow(const char* key) {
    defaults().setObject(key, platform::Value(platform::Clock::current().date()));
    defaults().synchronize();
}

// Run count := the stored count when present (else the one in memory), plus 1, stored.
void incrementRunCount() {
    auto& state = trackingState();
    // A stored number wins over the count in memory. For example, stored 4 and memory 7 give 5; a
    // missing or non-numeric entry leaves 7, giving 8.
    if (auto stored = defaults().objectForKey(kCurrentRunCountKey); stored && stored->isNumber())
        state.runCount = static_cast<int>(stored->intOr(0));
    state.runCount += 1;
    VellumAnalyticsManager::setInt(state.runCount, kCurrentRunCountKey);
}

// The returned pointer points into d and stays valid only while d lives unchanged; it is null when
// the key is absent.
const platform::Value* entry(const platform::Dictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

// Empty both when the key is absent and when its value is not a string.
std::optional<std::string> stringEntry(const platform::Dictionary& d, const char* key) {
    const platform::Value* v = entry(d, key);
    if (v && v->string())
        return *v->string();
    return std::nullopt;
}

} // namespace

// ---- Process-wide values ----

VellumTrackingState& trackingState() {
    // One state per process, shared by whichever manager instance is current and by the static
    // accessors below.
    static VellumTrackingState state;
    return state;
}

void resetTrackingState() {
    // Replaces every field with its default-constructed value; resetForTesting calls this after
    // dropping the instance.
    trackingState() = VellumTrackingState{};
}

// ---- Shared instance ----

VellumAnalyticsManager::VellumAnalyticsManager() {
    // A run ID of 0 marks tracking as off: trackEventWithEvent discards events until
    // _initializeTracking sets a real ID.
    trackingState().runID = 0;
}

// Timers and observations hold the manager weakly, so they need no cleanup here; the
// destructor may run at process exit, after the run loop and the application are gone.
VellumAnalyticsManager::~VellumAnalyticsManager() {
    // Stops updates and hands the application's own delegate back to the location manager it was
    // taken from.
    if (internalLocationManager_) {
        internalLocationManager_->stopUpdatingLocation();
        internalLocationManager_->setDelegate(locationManagerDelegate_);
    }
}

// Creates the instance lazily and installs the seam only at creation, so later calls return the
// same pointer without touching the seam.
std::shared_ptr<VellumAnalyticsManager> VellumAnalyticsManager::sharedInstance() {
    auto& slot = sharedSlot();
    if (!slot) {
        slot.reset(new VellumAnalyticsManager());
        // The ad event model and the SQLite base log and find their folder through us.
        AnalyticsSeam seam;
        // The lambdas capture nothing and look up the shared slot at each call, so they hold no
        // owning reference to the manager; once the slot is empty they log nothing.
        seam.logInternal = [](std::string_view message) {
            if (auto m = sharedSlot(); m && m->logInternalEnabled())
                m->log("%.*s", static_cast<int>(message.size()), message.data());
        };
        seam.log = [](std::string_view message) {
            if (auto m = sharedSlot())
                m->log("%.*s", static_cast<int>(message.size()), message.data());
        };
        // Other code locates its storage folder through this seam entry.
        seam.libraryFolder = [] { return libraryFolder(); };
        setAnalyticsSeam(std::move(seam));
    }
    return slot;
}

// Timers and observations are torn down before the slot is released, so no callback reaches a
// half-reset manager. A visible version alert is dismissed with button 0 and no animation.
void VellumAnalyticsManager::resetForTesting() {
    auto& slot = sharedSlot();
    if (slot) {
        slot->stopAllTimers();
        slot->removeAllObservations();
        if (slot->versionAlert_ && slot->versionAlert_->isVisible())
            slot->versionAlert_->dismissWithClickedButtonIndex(0, false);
    }
    slot.reset();
    setAnalyticsSeam({});
    resetTrackingState();
}

// Clearing broadcastTimerScheduled_ lets startBroadcastTimer add a timer again later.
// cancelPerforms drops delayed work targeted at this manager, such as the version alert check.
void VellumAnalyticsManager::stopAllTimers() {
    for (auto* timer : {&broadcastTimer_, &connStatusTimer_, &startUploadTimer_})
        if (*timer)
            (*timer)->invalidate();
    broadcastTimerScheduled_ = false;
    platform::RunLoop::main().cancelPerforms(this);
}

// Removes both the notification-center observers added by observeNotifications and the application
// observers added by observeAppNotifications.
void VellumAnalyticsManager::removeAllObservations() {
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const auto& token : notificationTokens_)
        center.removeObserver(token);
    notificationTokens_.clear();
    auto& application = platform::Application::shared();
    for (auto token : appObserverTokens_)
        application.removeObserver(token);
    appObserverTokens_.clear();
}

// ---- Start-up ----

void VellumAnalyticsManager::initializeWithAppID(const std::optional<std::string>& appID,
                                                 const std::optional<std::string>& appVersion,
                                                 std::shared_ptr<platform::LocationManager> locationManager,
                                                 bool locationTracking) {
    // An absent app ID or version leaves the value already set in place.
    if (appID)
        setAppID(appID);
    if (appVersion)
        setAppVersion(appVersion);
    // A supplied location manager implies location tracking, whatever locationTracking says.
    if (locationManager)
        _startTrackingWithLocationManager(std::move(locationManager));
    else
        _startTracking(locationTracking);
}

void VellumAnalyticsManager::initialize(bool locationTracking) {
    _startTracking(locationTracking);
}

void VellumAnalyticsManager::_startTracking(bool locationTracking) {
    // With location tracking off no manager is created, and the null pointer turns location
    // tracking off in the state.
    _startTrackingWithLocationManager(locationTracking ? platform::LocationManager::create() : nullptr);
}

void VellumAnalyticsManager::_startTrackingWithLocationManager(
    std::shared_ptr<platform::LocationManager> locationManager) {
    // Start-up is refused while the library is shut down.
    if (isShutdownWithErrorMessage(kCannotStartMessage))
        return;
    auto id = appID();
    // A missing, empty or whitespace-only app ID ends start-up silently, and tracking_ stays
    // false.
    if (!id || platform::trim(*id).empty())
        return;
    auto& state = trackingState();
    state.locationTracking = locationManager != nullptr;
    const char* with = state.locationTracking ? "with" : "without";
    logDebugOrInternal("starting tracking (%s build %d) %s location", versionString().c_str(), buildNumber(),
                       with);
    // Must come before the first trackEvent: until it runs the run ID is 0 and every event would
    // be discarded.
    _initializeTracking(locationManager);
    if (state.firstRun)
        logDebugOrInternal("first run of application on device");
    trackEvent(kMRRunStartEvent);
    observeAppNotifications();
    // _initializeTracking only creates the status timer; this adds it to the run loop.
    startConnStatusTimer();
    if (state.locationTracking)
        refreshLocation();
    // Timer and delayed-perform closures hold the manager weakly, so they never keep it alive and
    // do nothing once it is gone.
    std::weak_ptr<VellumAnalyticsManager> weak = weak_from_this();
    // A repeated start replaces the pending one-shot upload instead of adding a second one.
    if (startUploadTimer_)
        startUploadTimer_->invalidate();
    // A one-shot timer; attemptBroadcast leaves out the run that has just begun.
    startUploadTimer_ = platform::Timer::scheduled(kStartUploadDelay, false, [weak](platform::Timer&) {
        if (auto self = weak.lock())
            self->attemptBroadcast();
    });
    logDebugOrInternal("finished tracking %s location start-up", with);
    // Cancelling first means repeated starts leave a single pending version check.
    platform::RunLoop::main().cancelPerforms(this, "displayVersionMessageIfAppropriate");
    platform::RunLoop::main().performAfter(
        kVersionAlertDelay,
        [weak] {
            if (auto self = weak.lock())
                self->displayVersionMessageIfAppropriate();
        },
        this, "displayVersionMessageIfAppropriate");
    // Set only when every early return above has been passed.
    tracking_ = true;
}

void VellumAnalyticsManager::_initializeTracking(
    const std::shared_ptr<platform::LocationManager>& locationManager) {
    auto& state = trackingState();
    // Whole seconds since the reference date, clamped at 0. For example, 1000.7 s gives run ID
    // 1000; run durations are later measured from this value.
    state.runID = static_cast<std::uint32_t>(std::floor(std::max(0.0, nowSinceReference())));
    // First run means the event database does not exist yet; the check comes before the database
    // object is constructed below.
    state.firstRun = !VellumTrackedEventDatabase::databaseExists();
    // Written on a first run or when the date is missing, and otherwise kept from the earliest
    // launch.
    if (state.firstRun || !defaults().objectForKey(kFirstLaunchDateKey))
        storeNow(kFirstLaunchDateKey);
    // Read here, before a later termination or foreground return overwrites it.
    state.lastTermDate = storedDate(kLastTermDateKey);
    state.firstLaunchDate = storedDate(kFirstLaunchDateKey);
    incrementRunCount();
    auto interval = defaults().objectForKey(kBroadcastIntervalKey);
    // A stored non-number falls back to the default, and so does a stored number that doubleOr
    // cannot read.
    broadcastInterval_ = interval && interval->isNumber() ? interval->doubleOr(kDefaultBroadcastInterval)
                                                          : kDefaultBroadcastInterval;
    // Without the bundle key, the background session interval keeps the value already in the
    // state.
    if (auto bg = platform::Bundle::main().objectForInfoDictionaryKey(kBackGroundSessionIntervalKey)) {
        if (auto n = bg->number())
            state.backgroundSessionInterval = *n;
        else if (auto s = bg->string())
            state.backgroundSessionInterval = platform::doubleValue(*s);
    }
    connStatusRefreshInterval_ = kConnStatusRefreshInterval;
    updateConnStatus(); // so the run's first events record the real network status
    trackedEventDB_ = std::make_shared<VellumTrackedEventDatabase>();
    // Ad-slot forecasting counts start afresh with each run.
    trackedEventDB_->clearRunForecasting();
    if (connStatusTimer_)
        connStatusTimer_->invalidate();
    std::weak_ptr<VellumAnalyticsManager> weak = weak_from_this();
    // Created repeating but not scheduled; startConnStatusTimer adds it to the run loop
    // afterwards.
    connStatusTimer_ = platform::Timer::create(connStatusRefreshInterval_, true, [weak](platform::Timer&) {
        if (auto self = weak.lock())
            self->updateConnStatus();
    });
    if (locationManager) {
        // When the manager changes, the old manager gets the application's delegate back before it
        // is released.
        if (internalLocationManager_ && internalLocationManager_ != locationManager)
            internalLocationManager_->setDelegate(locationManagerDelegate_);
        internalLocationManager_ = locationManager;
        auto previous = locationManager->delegate();
        // On a repeated start with the same manager its delegate is already this object; storing
        // it would make the manager forward callbacks to itself.
        if (previous.get() != static_cast<platform::LocationManagerDelegate*>(this))
            locationManagerDelegate_ = previous;
        // Registered weakly; callbacks arrive at locationManagerDidUpdateToLocation and
        // locationManagerDidFailWithError, which forward them to the saved delegate.
        locationManager->setDelegate(std::weak_ptr<platform::LocationManagerDelegate>(shared_from_this()));
        locationManager->setDesiredAccuracy(platform::kLocationAccuracyBest);
    }
}

void VellumAnalyticsManager::startConnStatusTimer() {
    // Only a valid timer is added, to the run loop of the calling thread.
    if (connStatusTimer_ && connStatusTimer_->isValid())
        platform::RunLoop::current().add(connStatusTimer_);
}

// Once invalidated, the timer is not valid, so startConnStatusTimer will not add it again;
// _initializeTracking creates the next one.
void VellumAnalyticsManager::stopConnStatusTimer() {
    if (connStatusTimer_)
        connStatusTimer_->invalidate();
}

// ---- Application notifications ----

void VellumAnalyticsManager::observeAppNotifications() {
    auto& application = platform::Application::shared();
    for (auto token : appObserverTokens_)
        application.removeObserver(token); // a repeated start observes once, not twice
    appObserverTokens_.clear();
    std::vector<const char*> names{platform::kApplicationDidFinishLaunchingNotification,
                                   platform::kApplicationWillTerminateNotification};
    // Background sessions exist only at or above this system version, so older systems observe
    // just launch and termination.
    if (systemVersionFloat() >= kBackgroundSessionsSystemVersion) {
        names.push_back(platform::kApplicationDidEnterBackgroundNotification);
        names.push_back(platform::kApplicationWillEnterForegroundNotification);
    }
    std::weak_ptr<VellumAnalyticsManager> weak = weak_from_this();
    for (const char* name : names)
        appObserverTokens_.push_back(application.addObserver(name, [weak](const std::string& posted) {
            if (auto self = weak.lock())
                self->receivedAppNotification(posted, nullptr);
        }));
}

void VellumAnalyticsManager::receivedAppNotification(const std::string& name,
                                                     const platform::Dictionary* userInfo) {
    // Keeps the manager alive for the whole handler, even if the shared slot is reset from inside
    // it.
    auto self = shared_from_this();
    auto& state = trackingState();
    logDebugOrInternal("start handling app notification: %s", name.c_str());
    // Dictionary precedence: explicit user info first, then the entry stored for the name, used
    // only if it holds a dictionary.
    std::optional<platform::Dictionary> dict;
    if (userInfo)
        dict = *userInfo;
    else if (auto d = eventKeyUserDict_.find(name); d != eventKeyUserDict_.end() && d->second.dictionary())
        dict = *d->second.dictionary();
    // Every observed application notification is also recorded as an event named after it.
    trackEventWithUserDict(name, dict);

    // On termination, pending events are flushed with whatever location exists, the whole queue
    // including the current run is offered for upload, the termination date is stored and the
    // impressions are listed.
    if (name == platform::kApplicationWillTerminateNotification) {
        updateEventsPendingLocation();
        attemptBroadcastExcludingCurrentRun(false, false);
        storeNow(kLastTermDateKey);
        shutDownImpressionDisplay();
    }
    if (systemVersionFloat() >= kBackgroundSessionsSystemVersion) {
        // Background stays are measured on the monotonic clock.
        const double now = platform::Clock::current().monotonic();
        // Going to the background clears readyForRequest and records when the stay began.
        if (name == platform::kApplicationDidEnterBackgroundNotification) {
            state.backgroundingTime = now;
            state.readyForRequest = false;
            updateEventsPendingLocation(); // the process may end in the background
        } else if (name == platform::kApplicationWillEnterForegroundNotification &&
                   now - state.backgroundSessionInterval > state.backgroundingTime) {
            // The session bumps the run count only; the run ID and first-run flag stay as they
            // were.
            incrementRunCount();
            if (trackedEventDB_)
                trackedEventDB_->deleteBroadcastEvents();
            updateEventsPendingLocation();
            attemptBroadcastExcludingCurrentRun(false, false);
            // readyForRequest is set to true only here.
            state.readyForRequest = true;
            storeNow(kLastTermDateKey);
        }
    }
    logInternal("finish handling app notification: %s", name.c_str());
}

// ---- Events ----

void VellumAnalyticsManager::trackEvent(std::string_view name) {
    // Events tracked directly count as mid-run, so an ad impression joins the session list rather
    // than being logged at once.
    trackEventWithEvent(VellumEvent(name), false);
}

void VellumAnalyticsManager::trackEvent(const VellumEvent& event) {
    trackEventWithEvent(event, false);
}

void VellumAnalyticsManager::trackUnexpectedEventObject(std::string_view typeName) {
    logDebugOrInternal("an unexpected event object type was passed to -trackEvent: %.*s",
                       static_cast<int>(typeName.size()), typeName.data());
}

void VellumAnalyticsManager::trackEventWithUserDict(std::string_view name,
                                                    const std::optional<platform::Dictionary>& userDict) {
    trackEventWithUserCount(name, 0, 0, userDict);
}

// A count or duration of 0 means absent and adds no value to the event.
void VellumAnalyticsManager::trackEventWithUserCount(std::string_view name, int count, unsigned long duration,
                                                     const std::optional<platform::Dictionary>& userDict) {
    VellumEvent event(name);
    if (count != 0)
        event.setNumber(platform::Value(count), kUserCountKey);
    if (duration != 0)
        event.setDuration(static_cast<double>(duration), kUserDurationKey);
    // Strings are checked before numbers; values of any other type are logged and left out.
    if (userDict) {
        for (const auto& [key, value] : *userDict) {
            if (auto s = value.string())
                event.setString(*s, key);
            else if (value.isNumber())
                event.setNumber(value, key);
            else
                logDebugOrInternal("skipping object in dictionary that is not an NSString or an NSNumber: %s",
                                   key.c_str());
        }
    }
    trackEventWithEvent(event, false);
}

// An absent or empty list observes every notification name, filtered by sender.
void VellumAnalyticsManager::observeNotifications(const std::optional<std::vector<std::string>>& names,
                                                  const void* sender) {
    auto& center = platform::NotificationCenter::defaultCenter();
    auto handler = [](VellumAnalyticsManager& self, const platform::Notification& n) {
        self.receivedNotification(n);
    };
    if (!names || names->empty()) {
        notificationTokens_.push_back(
            center.observe<VellumAnalyticsManager>(shared_from_this(), "", handler, sender));
        return;
    }
    // Each call adds tokens, so observing a name twice records each notification twice.
    for (const auto& name : *names)
        notificationTokens_.push_back(
            center.observe<VellumAnalyticsManager>(shared_from_this(), name, handler, sender));
}

// A VellumEvent posted as the notification object is tracked as end-of-run; any other notification
// becomes an event named after it.
void VellumAnalyticsManager::receivedNotification(const platform::Notification& notification) {
    logInternal("received notification: %s", notification.name.c_str());
    if (auto event = notification.objectAs<VellumEvent>()) {
        trackEventWithEvent(*event, true);
        return;
    }
    std::optional<platform::Dictionary> dict;
    if (!notification.userInfo.empty())
        dict = notification.userInfo;
    else if (auto d = eventKeyUserDict_.find(notification.name);
             d != eventKeyUserDict_.end() && d->second.dictionary())
        dict = *d->second.dictionary();
    trackEventWithUserDict(notification.name, dict);
}

void VellumAnalyticsManager::trackEventWithEvent(const VellumEvent& event, bool endOfRun) {
    auto& state = trackingState();
    if (isShutdown())
        return;
    // Events are discarded while the run ID is 0, that is, before the first start or after a state
    // reset.
    if (state.runID == 0) {
        logDebugOrInternal("Error: trackEvent called with tracking off. Event discarded.");
        return;
    }
    auto tracked = std::make_shared<VellumTrackedEvent>();
    // The time is read once and used for both the timestamp and the run duration, so the two
    // agree.
    const double now = nowSinceReference();
    tracked->eventType = event.eventKey();
    tracked->runID = state.runID;
    tracked->timestamp = platform::Date{now + platform::kTimeIntervalSince1970To2001};
    tracked->connStatus = internetConnectionStatus();
    // Seconds since the run began, floored and clamped at 0. With run ID 1000 and now 1065.4, this
    // gives 65.
    tracked->runDuration = static_cast<std::uint32_t>(std::max(0.0, std::floor(now - state.runID)));

    const auto& numbers = event.numbers();
    const auto& durations = event.durations();
    const auto& strings = event.strings();
    // The saturating casts clamp oversized values to the field's range instead of wrapping.
    if (const auto* count = entry(numbers, kUserCountKey))
        tracked->userCount = platform::saturatingCast<int>(count->intOr(0));
    if (const auto* duration = entry(durations, kUserDurationKey))
        tracked->userDuration = platform::saturatingCast<std::uint32_t>(duration->intOr(0));

    const bool adViewed = event.eventKey() && *event.eventKey() == MRAdViewedKey;
    if (adViewed) {
        tracked->adID = stringEntry(strings, MRAdIDKey);
        const auto* exit = entry(numbers, MRAdExitKey);
        // For ad views, a missing exit value gives 0, and the ad view duration replaces any user
        // duration, with 0 when absent.
        tracked->adExit = exit ? platform::saturatingCast<int>(exit->intOr(0)) : 0;
        const auto* viewed = entry(durations, MRAdViewDurationKey);
        tracked->userDuration = viewed ? platform::saturatingCast<std::uint32_t>(viewed->intOr(0)) : 0;
        // The impression dates from the ad's first display; without a start time it keeps now.
        if (const auto* start = entry(numbers, MRAdStartTimeKey); start && start->number())
            tracked->timestamp = platform::Date{*start->number() + platform::kTimeIntervalSince1970To2001};
        tracked->adVersion = stringEntry(strings, MRAdVersionKey);
        if (auto parent = stringEntry(strings, MRAdParentAdID))
            tracked->adParentAdID = parent;
        if (auto child = stringEntry(strings, MRAdChildAdID))
            tracked->adChildAdID = child;
        // Only the key's presence matters here, not its value.
        tracked->adIsAClone = entry(strings, kAdCloneAdIDKey) != nullptr;
        const std::string slot = stringEntry(strings, MRAdSlotKey).value_or(kNullText);
        const std::string ad = tracked->adID.value_or(kNullText);
        // Once shutDownImpressionDisplay has run, end-of-run impressions are logged at once; all
        // others are kept for that listing.
        if (endOfRun && state.impressionDisplayed)
            logDebug("Impression: Slot:%s Ad:%s", slot.c_str(), ad.c_str());
        else
            state.sessionImpressions.push_back(platform::formatString("%s Ad:%s", slot.c_str(), ad.c_str()));
    }
    // Value maps are copied only when they hold something.
    if (!strings.empty())
        tracked->stringValues = strings;
    if (!numbers.empty())
        tracked->numericValues = numbers;
    if (!durations.empty())
        tracked->durationValues = durations;
    if (!event.breadcrumbs().empty())
        tracked->breadcrumbs = event.breadcrumbs();

    // While location tracking waits for its first fix, events are held in memory; otherwise they
    // are stored at once with the current location, which may be empty.
    if (state.locationTracking && !currentLocation_) {
        state.pendingEvents.push_back(tracked);
    } else {
        tracked->location = currentLocation_;
        insertTrackedEvent(tracked);
    }
    // Ad views upload right away only when the impression update setting is nonzero.
    if (impresssionEventUpdate_ != 0 && adViewed)
        attemptInternalAdEventBroadcast();
}

void VellumAnalyticsManager::insertTrackedEvent(const std::shared_ptr<VellumTrackedEvent>& event) {
    // Without a database, or when the insert fails, the event is dropped with no log.
    if (!trackedEventDB_ || !trackedEventDB_->insertTrackedEventToQueue(*event))
        return;
    if (logInternalEnabled())
        logInternal("tracked event %s", event->loggingDescription().c_str());
}

// Held events get the current location, which may be empty, and a fresh connection status in place
// of the one captured when they were tracked.
void VellumAnalyticsManager::updateEventsPendingLocation() {
    auto& state = trackingState();
    if (state.pendingEvents.empty())
        return;
    updateConnStatus();
    const std::string status = internetConnectionStatus();
    // The list is moved out before inserting, and clear() makes sure the state's vector is empty
    // and not merely moved-from.
    auto pending = std::move(state.pendingEvents);
    state.pendingEvents.clear();
    for (auto& event : pending) {
        event->location = currentLocation_;
        event->connStatus = status;
        insertTrackedEvent(event);
    }
}

std::size_t VellumAnalyticsManager::pendingEventCount() const {
    return trackingState().pendingEvents.size();
}

const std::vector<std::string>& VellumAnalyticsManager::sessionImpressions() const {
    return trackingState().sessionImpressions;
}

// Sets impressionDisplayed, so from then on end-of-run impressions are logged one by one instead
// of being stored.
void VellumAnalyticsManager::shutDownImpressionDisplay() {
    auto& state = trackingState();
    logDebugOrInternal("Session Impressions ==========================================================");
    for (const auto& line : state.sessionImpressions)
        logDebugOrInternal("Impression: Slot:%s", line.c_str());
    state.impressionDisplayed = true;
}

void VellumAnalyticsManager::incrementRunForecastingForAdSlot(std::string_view slot) {
    if (trackedEventDB_)
        trackedEventDB_->incrementRunForecastingForAdSlot(slot);
}

// ---- Uploads ----

void VellumAnalyticsManager::attemptBroadcast() {
    // Used by the start-up timer: the upload leaves out the current run and does not block.
    attemptBroadcastExcludingCurrentRun(true, false);
}

bool VellumAnalyticsManager::broadcastDebugEnabled() const {
    auto level = stringForKey(kBroadcastDebugLevelKey);
    // Compared on every upload check, so changing the stored level takes effect without a restart.
    return level && *level == kVellumAccessCode;
}

std::optional<platform::Date> VellumAnalyticsManager::lastBroadcastDate() const {
    return storedDate(kLastBroadcastDateKey);
}

bool VellumAnalyticsManager::isFirstRun() const {
    return trackingState().firstRun;
}
std::uint32_t VellumAnalyticsManager::runID() {
    return trackingState().runID;
}
int VellumAnalyticsManager::runCount() const {
    return trackingState().runCount;
}

// Turns the run's forecasting counts into one inventory event, then clears them so the same counts
// are not recorded twice.
void VellumAnalyticsManager::recordInventoryIfAny() {
    if (!trackedEventDB_)
        return;
    auto counts = trackedEventDB_->runForecastingData();
    if (!counts || counts->empty())
        return;
    trackEventWithUserDict(kMRInventoryTrackingForSession, *counts);
    trackedEventDB_->clearRunForecasting();
}

void VellumAnalyticsManager::attemptBroadcastExcludingCurrentRun(bool excludeCurrentRun, bool synchronously) {
    // Keeps the manager alive while the upload decision runs.
    auto self = shared_from_this();
    if (isShutdown())
        return;
    logInternal("checking if a broadcast is possible / needed");
    updateConnStatus();
    // A status code of 0 means no connection, and nothing is sent.
    if (internetConnectionStatusCode() == 0) {
        logDebugOrInternal("skipping broadcast - no connection to server");
        return;
    }
    const auto last = lastBroadcastDate();
    // Seconds since the last successful broadcast, or 0 when there has never been one.
    const double age = last ? nowSince1970() - last->secondsSince1970 : 0.0;
    if (!trackedEventDB_)
        return;
    auto events = trackedEventDB_->retrieveQueuedEventsExcludeCurrentRun(excludeCurrentRun);
    if (!events || events->empty()) {
        logDebugOrInternal("skipping broadcast of %d events - no events to send", 0);
        return;
    }
    const int count = static_cast<int>(events->size());
    // Sending is skipped only if this is not the first run, a broadcast has happened, the interval
    // has not yet passed and debug is off. With interval 10, a last upload 6 s ago skips; one 12 s
    // ago sends.
    if (!isFirstRun() && last && age <= broadcastInterval_ && !broadcastDebugEnabled()) {
        logDebugOrInternal("skipping broadcast of %d events - max queued event age < %.2f seconds", count,
                           broadcastInterval_);
        return;
    }
    if (isFirstRun())
        logDebugOrInternal("attempting first run broadcast of %d events", count);
    else if (last)
        logInternal("debugging - attempting broadcast of %d events", count);
    else
        logDebugOrInternal("never connected - attempting broadcast of %d events", count);
    // When forecasting counts exist, they are recorded first and the queue is read again, so the
    // batch reflects the database after that insert.
    if (auto counts = trackedEventDB_->runForecastingData(); counts && !counts->empty()) {
        recordInventoryIfAny();
        events = trackedEventDB_->retrieveQueuedEventsExcludeCurrentRun(excludeCurrentRun);
        if (!events)
            return;
    }
    // Every call shown here passes false, so uploads go through the asynchronous path.
    if (synchronously)
        MRBroadcaster::sharedInstance()->sendEventsSynchronously(*events);
    else
        MRBroadcaster::sharedInstance()->sendEvents(*events);
}

// Called right after an ad view when the impression setting is on, and by the broadcast timer
// callback; queued ad events are sent together with the regular partial events, which are empty
// when that query fails.
void VellumAnalyticsManager::attemptInternalAdEventBroadcast() {
    auto self = shared_from_this();
    if (isShutdown())
        return;
    logInternal("checking if a broadcast is possible / needed");
    updateConnStatus();
    if (internetConnectionStatusCode() == 0) {
        logDebugOrInternal("skipping broadcast - no connection to server");
        return;
    }
    if (!trackedEventDB_)
        return;
    auto adEvents = trackedEventDB_->retrieveQueuedPartialAdEvents(true);
    if (!adEvents || adEvents->empty()) {
        logDebugOrInternal("skipping broadcast of %d events - no events to send", 0);
        return;
    }
    if (auto counts = trackedEventDB_->runForecastingData(); counts && !counts->empty()) {
        recordInventoryIfAny();
        adEvents = trackedEventDB_->retrieveQueuedPartialAdEvents(true);
        if (!adEvents)
            return;
    }
    auto regular = trackedEventDB_->retrieveQueuedPartialAdEvents(false);
    MRBroadcaster::sharedInstance()->sendPartialAdEvents(*adEvents, regular.value_or(TrackedEvents{}));
}

void VellumAnalyticsManager::setBroadcastInterval(double seconds) {
    // Memory keeps the exact value, but the stored copy is truncated: 2.7 is stored as 2 and read
    // back as 2 on the next start.
    broadcastInterval_ = seconds;
    setInt(static_cast<int>(seconds), kBroadcastIntervalKey);
    std::weak_ptr<VellumAnalyticsManager> weak = weak_from_this();
    // The new timer is created unscheduled; it runs only after startBroadcastTimer adds it.
    auto timer = platform::Timer::create(seconds, true, [weak](platform::Timer&) {
        if (auto self = weak.lock())
            self->attemptInternalAdEventBroadcastTimer();
    });
    // Read before invalidation, so a timer that was already running is replaced by a running one,
    // while an idle one stays idle.
    const bool replaceRunning = broadcastTimer_ && broadcastTimer_->isValid();
    if (broadcastTimer_)
        broadcastTimer_->invalidate();
    broadcastTimer_ = timer;
    broadcastTimerScheduled_ = false;
    if (replaceRunning)
        startBroadcastTimer();
}

void VellumAnalyticsManager::startBroadcastTimer() {
    // After shut-down nothing uploads, whatever the ad server's settings say.
    if (isShutdown() || !broadcastTimer_ || !broadcastTimer_->isValid() || broadcastTimerScheduled_)
        return;
    // The flag keeps the same timer from being added to the run loop twice.
    platform::RunLoop::current().add(broadcastTimer_);
    broadcastTimerScheduled_ = true;
}

void VellumAnalyticsManager::updateInternalTimerEventUpdate(int seconds) {
    // A positive value resets the interval and starts the timer; 0 or a negative value only stops
    // it and keeps the interval.
    if (seconds > 0) {
        setBroadcastInterval(seconds);
        startBroadcastTimer();
    } else if (broadcastTimer_) {
        broadcastTimer_->invalidate();
        broadcastTimerScheduled_ = false;
    }
}

void VellumAnalyticsManager::updateInternalImpressionEventUpdate(int value) {
    // Any nonzero value turns on immediate partial uploads after each ad view.
    impresssionEventUpdate_ = value;
}

void VellumAnalyticsManager::markEventsAsBroadcast(const std::vector<std::string>& eventIDs,
                                                   const TrackedEvents& sentEvents) {
    // An empty ID list, or a missing database, leaves every event unchanged.
    if (!eventIDs.empty() && trackedEventDB_)
        trackedEventDB_->updateEventsAsBroadcast(eventIDs, sentEvents);
}

void VellumAnalyticsManager::recordBroadcastSuccess() {
    // This date is what the interval check in attemptBroadcastExcludingCurrentRun measures from.
    storeNow(kLastBroadcastDateKey);
}

void VellumAnalyticsManager::setShutdown(bool shutdown) {
    // Clearing the flag restarts nothing: timers, observations and location stay stopped until the
    // next start.
    setBool(shutdown, kShutdownKey);
    if (!shutdown)
        return;
    // Location is stopped first, which flushes held events into the database before the timers and
    // observers go.
    stopLocationTracking();
    stopAllTimers();
    removeAllObservations();
}

bool VellumAnalyticsManager::readyForRequest() {
    // True only after a foreground return that started a new session, until it is reset or the app
    // goes to the background.
    return trackingState().readyForRequest;
}
void VellumAnalyticsManager::resetReadyForRequest() {
    trackingState().readyForRequest = false;
}

// ---- Location ----

bool VellumAnalyticsManager::locationServicesEnabled() const {
    return platform::LocationManager::locationServicesEnabled();
}

bool VellumAnalyticsManager::locationTrackingEnabled() const {
    return trackingState().locationTracking;
}

void VellumAnalyticsManager::refreshLocation() {
    // Updates start only when location tracking is on, a manager is held and the system's location
    // services are enabled.
    if (trackingState().locationTracking && internalLocationManager_ && locationServicesEnabled())
        internalLocationManager_->startUpdatingLocation();
}

void VellumAnalyticsManager::locationManagerDidUpdateToLocation(
    platform::LocationManager& manager, const platform::Location& newLocation,
    const std::optional<platform::Location>& oldLocation) {
    auto self = shared_from_this();
    // The change check only decides whether to log; the new fix is stored in every case.
    const bool changed = !oldLocation || oldLocation->coordinate() != newLocation.coordinate() ||
                         oldLocation->altitude() != newLocation.altitude() ||
                         oldLocation->horizontalAccuracy() != newLocation.horizontalAccuracy();
    if (changed)
        logDebugOrInternal("got new location: %s", newLocation.description().c_str());
    currentLocation_ = newLocation;
    auto appDelegate = locationManagerDelegate_.lock();
    bool stop = true;
    // Updates stop after the first fix unless the application's delegate supports the query and
    // answers an explicit false.
    if (auto query = std::dynamic_pointer_cast<VellumLocationUpdateQuery>(appDelegate))
        if (auto answer = query->locationManagerShouldStopUpdatingLocation(manager); answer && !*answer)
            stop = false;
    if (stop)
        manager.stopUpdatingLocation();
    updateEventsPendingLocation(); // the events that waited for this fix
    // The application's delegate still sees every fix, after the held events have been stored.
    if (appDelegate)
        appDelegate->locationManagerDidUpdateToLocation(manager, newLocation, oldLocation);
}

void VellumAnalyticsManager::locationManagerDidFailWithError(platform::LocationManager& manager,
                                                             const platform::Error& error) {
    auto self = shared_from_this();
    // Holds the manager alive, because stopLocationTracking releases internalLocationManager_,
    // which may be this very manager.
    auto keepManager = manager.shared_from_this();
    logDebugOrInternal("LocationManager did fail with error: %s", error.description().c_str());
    auto appDelegate = locationManagerDelegate_.lock();
    // A denial ends location tracking for the run; any other error just flushes the held events
    // without a location.
    if (error.code == platform::kLocationErrorDenied)
        stopLocationTracking();
    else
        updateEventsPendingLocation(); // no fix is coming for them now
    if (appDelegate)
        appDelegate->locationManagerDidFailWithError(manager, error);
}

void VellumAnalyticsManager::stopLocationTracking() {
    // Clearing the flag and the location first means the flush below stores held events without a
    // location, and later events skip the pending list.
    trackingState().locationTracking = false;
    currentLocation_.reset();
    if (internalLocationManager_) {
        internalLocationManager_->stopUpdatingLocation();
        // The application's own delegate is restored before the manager is released.
        internalLocationManager_->setDelegate(locationManagerDelegate_);
        internalLocationManager_.reset();
    }
    logDebugOrInternal("location tracking disabled");
    updateEventsPendingLocation();
}

// ---- Version alert ----

void VellumAnalyticsManager::recordVersionMessage(const std::optional<std::string>& message,
                                                  const std::optional<std::string>& url) {
    // An absent message removes the stored one, but an absent URL leaves any earlier URL in place.
    if (message)
        defaults().setString(kVersionMsgKey, *message);
    else
        defaults().removeObjectForKey(kVersionMsgKey);
    if (url)
        defaults().setString(kVersionMsgURLKey, *url);
    defaults().synchronize();
}

std::optional<std::string> VellumAnalyticsManager::updateVersionString() const {
    return defaults().stringForKey(kVersionMsgKey);
}

std::optional<std::string> VellumAnalyticsManager::updateVersionURL() const {
    return defaults().stringForKey(kVersionMsgURLKey);
}

std::string VellumAnalyticsManager::updateVersionMessage() const {
    // A missing version is inserted as an empty string.
    return platform::formatString(kVersionAlertMessage, updateVersionString().value_or("").c_str());
}

bool VellumAnalyticsManager::haveUpdateVersion() const {
    auto version = updateVersionString();
    // An update is offered only when a stored version exists and differs from the running app's
    // version.
    return version && version != appVersion();
}

void VellumAnalyticsManager::displayVersionMessageIfAppropriate() {
    if (haveUpdateVersion())
        showUpdateVersionAlert();
}

void VellumAnalyticsManager::showUpdateVersionAlert() {
    auto name = platform::Bundle::main().objectForInfoDictionaryKey(kBundleNameKey);
    const std::string title =
        platform::formatString(kVersionAlertTitle, name ? name->stringOr("").c_str() : "");
    // With a URL the alert offers Cancel and OK and reports clicks here; without one it has only
    // Dismiss and no delegate, so nothing clears the stored message.
    if (updateVersionURL())
        versionAlert_ = platform::AlertView::create(
            title, updateVersionMessage(), std::weak_ptr<platform::AlertViewDelegate>(shared_from_this()),
            std::string(kCancelTitle), {kOKTitle});
    else
        versionAlert_ =
            platform::AlertView::create(title, updateVersionMessage(), {}, std::string(kDismissTitle));
    versionAlert_->show();
}

void VellumAnalyticsManager::alertViewClickedButtonAtIndex(platform::AlertView&, int buttonIndex) {
    // Any button clears the message; only an index above 0, the OK button, also clears the URL and
    // opens it.
    defaults().removeObjectForKey(kVersionMsgKey);
    if (buttonIndex > 0) {
        auto url = updateVersionURL();
        defaults().removeObjectForKey(kVersionMsgURLKey);
        if (url)
            platform::Application::shared().openURL(*url);
    }
    defaults().synchronize();
}

} // namespace vellum
