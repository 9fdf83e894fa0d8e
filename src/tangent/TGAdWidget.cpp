/*
 * Runs one ad slot as a two-stage pipeline: a request fills a waiting "future" ad view, and once
 * that view reports itself loaded, renderAd promotes it to the shown "current" view in the widget,
 * or in the key window for an interstitial. Three timers drive the cycle: the refresh timer
 * fetches the next ad, the render timer retries a promotion the adaptor postponed, and the
 * auto-dismiss timer ends an interstitial. Each ad view reports its state changes back through
 * tgAdViewDidTransitionFromViewState, and those reports decide what is dropped, rotated or
 * restarted. The static initializeAdService starts the shared services and, when the app has an
 * id, the rich-media engine.
 */
#include "tangent/TGAdWidget.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tangent/TGActionController.h"
#include "tangent/TGAdWidgetDelegate.h"
#include "tangent/TGAdEventCollection.h"
#include "tangent/TGDelegateAdaptor.h"
#include "tangent/TGEventManager.h"
#include "tangent/TGLanternFileManager.h"
#include "tangent/TGLocation.h"
#include "tangent/TGNetReachability.h"
#include "tangent/TGTimer.h"
#include "vellum/richmedia/VellumAdManager.h"
#include "vellum/tracking/VellumAnalyticsManager.h"
#include "tangent/TGLog.h"

namespace tangent {

namespace {

constexpr unsigned kFlexibleLeftAndRightMargins = 5;
constexpr std::string_view kDeviceOrientationDidChangeNotification = "DeviceOrientationDidChangeNotification";
// A response body that contains this text anywhere counts as "no ad", and requestDidFinishLoading
// sends it down the failure path.
constexpr std::string_view kEmptyAdMarker = "default/empty.gif";

// Callers read the result as a plain number: forceLoadRequest counts 1 and 2 as portrait, and
// didRotate ignores any value outside 1 to 4.
int statusBarOrientation() {
    return static_cast<int>(platform::Application::shared().statusBarOrientation());
}

// Yields nullopt both when the key is absent and when its value is not a string.
std::optional<std::string> infoString(std::string_view key) {
    auto value = platform::Bundle::main().objectForInfoDictionaryKey(key);
    if (value && value->string())
        return *value->string();
    return std::nullopt;
}

// Set once the rich-media engine has been started.
bool gVellumInitialized = false;

// A boolean of the information dictionary (absent: false).
bool infoBool(std::string_view key) {
    auto value = platform::Bundle::main().objectForInfoDictionaryKey(key);
    if (!value)
        return false;
    // A number is true when it is non-zero, and a string goes through platform::boolValue; any
    // other kind of value gives false.
    if (value->isNumber())
        return value->number().value_or(0) != 0;
    if (auto text = value->string())
        return platform::boolValue(*text);
    return false;
}

void logTransition(std::string_view selector, int fromState, int toState) {
    TGLog::log(std::string(selector) + " " + viewStateName(fromState) + " to: " + viewStateName(toState));
}

} // namespace

// The worker is owned by a shared_ptr before setUp runs, because setUp reaches itself through
// self() to hand weak references to its timers and observers.
std::shared_ptr<TGAdWidgetWorker> TGAdWidget::create(const std::shared_ptr<TGAdWidgetDelegate>& delegate,
                                                     bool shouldStartLoading) {
    auto widget = std::shared_ptr<TGAdWidgetWorker>(new TGAdWidgetWorker());
    widget->setUp(delegate, shouldStartLoading);
    return widget;
}

void TGAdWidget::initializeAdService(bool allowLocation) {
    TGAdWidgetWorker::initializeAdService(allowLocation);
}

void TGAdWidget::enableLocationUse() {
    TGAdWidgetWorker::enableLocationUse();
}

// Runs in this order: file manager, event manager, location, then the engine. When TGMAppId is
// missing it returns early, so the shared services are up but gVellumInitialized stays false.
void TGAdWidgetWorker::initializeAdService(bool allowLocation) {
    TGLanternFileManager::instance();
    // The event manager submits the reports stored by earlier runs.
    TGEventManager::instance();
    // With location allowed, the location manager is started now; otherwise only the shared object
    // is created, and enableLocationUse can start it later.
    if (allowLocation)
        TGLocation::instance().initializeLocationManager();
    else
        TGLocation::instance();
    auto appId = infoString("TGMAppId");
    if (!appId) {
        TGLog::info("No TGMAppId found, not initializing Vellum library.");
        return;
    }
    // An absent TGMTest reads as false, so the engine is told to use its normal servers.
    const bool test = infoBool("TGMTest");
    // The short version under its usual key when the shorter one is absent.
    auto version = infoString("CFBundleShortVersion");
    if (!version)
        version = infoString("CFBundleShortVersionString");
    // This value is written into the info dictionary before the engine is started below.
    platform::Bundle::main().setInfoDictionaryValue("VellumUseTestServers", platform::Value(test));
    TGLog::info("Initializing Vellum (ver. " + vellum::VellumAnalyticsManager::version() + ")");
    TGLog::info("   TGMAppId: " + *appId);
    TGLog::info(std::string("   TGMTest : ") + (test ? "Yes" : "No"));
    // The version may be nullopt when neither version key exists.
    vellum::VellumAdManager::sharedInstance()->initializeWithAppID(appId, version, nullptr, allowLocation);
    gVellumInitialized = true;
}

void TGAdWidgetWorker::enableLocationUse() {
    TGLocation::instance().initializeLocationManager();
}

bool TGAdWidgetWorker::vellumInitialized() {
    return gVellumInitialized;
}

// Only the flag is cleared; nothing shuts the engine down.
void TGAdWidgetWorker::resetForTesting() {
    gVellumInitialized = false;
}

// This starting frame is the size that non-interstitial requests report until the host resizes the
// widget.
TGAdWidgetWorker::TGAdWidgetWorker() : TGAdWidget(platform::Rect{0, 0, kInitialWidth, kInitialHeight}) {}

std::shared_ptr<TGAdWidgetWorker> TGAdWidgetWorker::self() {
    return std::static_pointer_cast<TGAdWidgetWorker>(sharedView());
}

// The delegate must be set first, because setDelegate builds delegateAdaptor_, and the render and
// auto-dismiss intervals below are read from it. The refresh interval comes from refreshInterval_,
// so a value set before setUp still applies.
void TGAdWidgetWorker::setUp(const std::shared_ptr<TGAdWidgetDelegate>& delegate, bool shouldStartLoading) {
    setDelegate(delegate);
    setOpaque(false);
    setBackgroundColor(platform::Color::clearColor());
    setAutoresizingMask(kFlexibleLeftAndRightMargins);
    std::weak_ptr<TGAdWidgetWorker> weakSelf = self();
    // Each timer holds only a weak reference, so a running timer does not keep a released widget
    // alive.
    refreshTimer_ = TGTimer::create(weakSelf, &TGAdWidgetWorker::timeCompleteForRefreshTimer);
    renderTimer_ = TGTimer::create(weakSelf, &TGAdWidgetWorker::timeCompleteForRenderTimer);
    autoDismissTimer_ = TGTimer::create(weakSelf, &TGAdWidgetWorker::timeCompleteForAutoDismissTimer);
    refreshTimer_->setInterval(refreshInterval_);
    renderTimer_->setInterval(delegateAdaptor_->renderInterval());
    autoDismissTimer_->setInterval(delegateAdaptor_->interstitialInterval());
    margin_ = 0;
    knownOrientation_ = statusBarOrientation();
    // This is a snapshot; reachabilityChanged keeps it current, and each request copies it.
    networkStatus_ = TGNetReachability::sharedReachability().internetConnectionStatus();
    observe(kNetworkReachabilityChangedNotification, &TGAdWidgetWorker::reachabilityChanged);
    observe(platform::kApplicationWillTerminateNotification, &TGAdWidgetWorker::applicationWillTerminateNotification);
    if (shouldStartLoading)
        loadRequest();
}

// The observer tokens are removed before tearDown so the notification center does not keep
// closures for a widget that is gone.
TGAdWidgetWorker::~TGAdWidgetWorker() {
    TGLog::log("- dealloc: TGAdWidgetWorker");
    removeAllEventObservers();
    tearDown();
}

// Both ad slots are moved into locals and cleared before endDisplay runs. Any state report that
// endDisplay triggers then matches neither slot and is ignored by
// tgAdViewDidTransitionFromViewState.
void TGAdWidgetWorker::tearDown() {
    auto future = std::move(futureAdView_);
    auto current = std::move(currentAdView_);
    futureAdView_.reset();
    currentAdView_.reset();
    if (future)
        future->endDisplay();
    if (current)
        current->endDisplay();
    if (request_)
        request_->stopRequest();
    request_.reset();
    // Each timer that exists is stopped, then released.
    for (auto* timer : {&refreshTimer_, &renderTimer_, &autoDismissTimer_}) {
        if (*timer)
            (*timer)->stopTimer();
        timer->reset();
    }
    delegate_.reset();
    delegateAdaptor_.reset();
}

// The closure captures a weak pointer, so a notification that arrives after the widget is gone
// does nothing. The token is kept in observers_ for removeAllEventObservers.
void TGAdWidgetWorker::observe(std::string_view name, void (TGAdWidgetWorker::*handler)()) {
    std::weak_ptr<TGAdWidgetWorker> weakSelf = self();
    observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, [weakSelf, handler](const platform::Notification&) {
            if (auto widget = weakSelf.lock())
                ((*widget).*handler)();
        }));
}

void TGAdWidgetWorker::removeAllEventObservers() {
    for (const auto& token : observers_)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    observers_.clear();
}

// Builds a fresh adaptor on each call, with a null delegate if the delegate has expired. Because
// forceLoadRequest calls it for every request, an ad view keeps the adaptor it was created with
// while the widget moves on to a new one.
std::shared_ptr<TGDelegateAdaptor> TGAdWidgetWorker::makeAdaptor() {
    auto adaptor = std::make_shared<TGDelegateAdaptorImmutable>();
    adaptor->setAdWidget(self());
    adaptor->setDelegate(delegate_.lock());
    return adaptor;
}

void TGAdWidgetWorker::setDelegate(const std::shared_ptr<TGAdWidgetDelegate>& delegate) {
    delegate_ = delegate;
    delegateAdaptor_ = makeAdaptor();
}

void TGAdWidgetWorker::setTransition(int transition) {
    transition_ = transition > 1 ? transition : kDefaultTransition;
}

// Before setUp has created the timer, the value is only stored, and setUp applies it later.
void TGAdWidgetWorker::setRefreshInterval(int seconds) {
    refreshInterval_ = seconds;
    if (refreshTimer_)
        refreshTimer_->setInterval(seconds);
}

// The observer is added only on a change from off to on, so calling setAutorotate(true) repeatedly
// does not register duplicates.
void TGAdWidgetWorker::setAutorotate(bool autorotate) {
    if (autorotate && !autorotate_)
        observe(kDeviceOrientationDidChangeNotification, &TGAdWidgetWorker::didRotate);
    else if (!autorotate && autorotate_)
        removeAllEventObservers();
    autorotate_ = autorotate;
}

// ---- Requests ----

void TGAdWidgetWorker::refreshAd() {
    // Rotation comes first, so a loaded future ad is promoted and its slot freed; otherwise the
    // load request below would be skipped because a future ad exists.
    requestAdRotation();
    loadRequest();
}

void TGAdWidgetWorker::loadRequest() {
    std::lock_guard guard(lock_);
    forceLoadRequest();
}

void TGAdWidgetWorker::forceLoadRequest() {
    std::lock_guard guard(lock_);
    // Allows at most one request in flight and one waiting ad at a time. For example, a current ad
    // in clickedState blocks the load, while an inactive one does not.
    if (request_ || futureAdView_ || (currentAdView_ && currentAdView_->currentViewState() != inactiveState)) {
        TGLog::log("Skipping load request because we're currently loading or displaying the ad");
        return;
    }
    auto keepAlive = self();
    // Each request gets its own adaptor, whose request-record timer starts here and stops in
    // requestDidFinishLoading or requestDidFailWithError.
    delegateAdaptor_ = makeAdaptor();
    delegateAdaptor_->adEventCollection()->requestRecord().eventStartTimer();
    // The refresh timer stays stopped while a request is in flight; startRefreshTimer also refuses
    // to start while request_ is set.
    stopRefreshTimer();
    auto adaptor = delegateAdaptor_;
    // keepAlive holds the widget for the rest of this call, while the request holds only a weak
    // delegate.
    request_ = TGRequest::create(std::weak_ptr<TGRequestDelegate>(keepAlive));
    request_->setBaseURL(adaptor->baseUrl());
    request_->setProtocolVersion(adaptor->protocolVersion());
    request_->publisher = adaptor->publisher();
    request_->adSpot = adaptor->adSpot();
    request_->site = adaptor->site();
    request_->adultContent = adaptor->adultContent();
    request_->extraParameters = adaptor->extraParameters();
    request_->supportedApplications = adaptor->supportedApplications();
    request_->query = adaptor->query();
    request_->location = adaptor->location();
    request_->networkStatus = networkStatus_;
    request_->bundleId = infoString("CFBundleIdentifier");
    request_->bundleVersion = infoString("CFBundleVersion");
    // An interstitial asks for the whole screen, and an inline ad asks for the widget's frame: a
    // 320 x 50 frame gives adWidth 320 and adHeight 50, truncated to int.
    const platform::Rect size = adaptor->isInterstitial() ? platform::Screen::main().bounds() : frame();
    request_->adWidth = static_cast<int>(size.size.width);
    request_->adHeight = static_cast<int>(size.size.height);
    request_->intersitial = adaptor->isInterstitial();
    const int orientation = statusBarOrientation();
    request_->portrait = orientation == 1 || orientation == 2;
    // The local copy keeps the request alive during fetchAd, even if a callback from it resets
    // request_ before fetchAd returns.
    auto request = request_;
    request->fetchAd();
}

// Lets the adaptor rewrite the ad URL in place before it is sent.
void TGAdWidgetWorker::modifyUrl(std::string& url, TGRequest&) {
    if (delegateAdaptor_)
        delegateAdaptor_->modifyAdUrl(url);
}

void TGAdWidgetWorker::requestDidFinishLoading(TGRequest& request) {
    // A callback from a request that is no longer request_, because it was stopped or replaced, is
    // ignored.
    if (&request != request_.get()) {
        TGLog::log("Unexpected request finished laoding");
        return;
    }
    auto keepAlive = self();
    // held keeps the request, which the `request` parameter refers to, alive after request_ is
    // reset below.
    auto held = request_;
    // The response id from the reply headers is stored on the adaptor first, so the request record
    // updated from that adaptor includes it.
    delegateAdaptor_->setRequestId(request.headers().value(TGRequest::kResponseIdHeader));
    auto& requestRecord = delegateAdaptor_->adEventCollection()->requestRecord();
    requestRecord.updateFromDelegateAdaptor(*delegateAdaptor_);
    requestRecord.eventStopTimer();
    const std::string content = request.content().value_or("");
    // No error is passed for an empty ad. The failure path tells the host, clears request_ and
    // restarts the refresh timer.
    if (content.find(kEmptyAdMarker) != std::string::npos) {
        requestDidFailWithError(request, std::nullopt);
        return;
    }
    const platform::Rect frameForAd = delegateAdaptor_->isInterstitial() ? platform::Screen::main().bounds() : frame();
    // The future view gets the widget as a weak state listener, so its loading progress comes back
    // through tgAdViewDidTransitionFromViewState.
    futureAdView_ = TGAdView::create(platform::Rect{0, 0, frameForAd.size.width, frameForAd.size.height},
                                     delegateAdaptor_, std::weak_ptr<TGStateListener>(keepAlive));
    // request_ is cleared before loading starts, so a failure reported during loadAdContent can
    // restart the refresh timer, which refuses to start while a request is outstanding.
    request_.reset();
    auto future = futureAdView_;
    future->loadAdContent(content);
}

// The host hears of the failure through didFailToRequestAd, and the refresh timer schedules the
// next attempt after its interval.
void TGAdWidgetWorker::requestDidFailWithError(TGRequest& request, const std::optional<platform::Error>& error) {
    if (&request != request_.get())
        return;
    auto keepAlive = self();
    auto held = request_;
    if (auto adaptor = delegateAdaptor_) {
        adaptor->adEventCollection()->requestRecord().eventStopTimer();
        adaptor->didFailToRequestAd(error);
    }
    request_.reset();
    startRefreshTimer();
}

// Works through cases in order. A current ad under interaction means nothing happens and no timer
// starts. With no future ad, the refresh timer starts. A future ad whose adaptor allows rendering,
// or that has no adaptor, is rendered now. Otherwise the render timer retries later.
void TGAdWidgetWorker::requestAdRotation() {
    if (currentAdView_) {
        const int state = currentAdView_->currentViewState();
        if (state == activeState || state == clickingState || state == clickedState) {
            TGLog::log("Requested ad rotation being skipped due to current ad interaction");
            return;
        }
    }
    if (!futureAdView_) {
        startRefreshTimer();
        return;
    }
    auto adaptor = futureAdView_->delegateAdaptor();
    if (!adaptor || adaptor->shouldRenderAd())
        renderAd();
    else
        startRenderTimer();
}

// The render and auto-dismiss timers are stopped on entry. A future ad that is not yet loaded is
// left waiting with no timer; its later loadedState report comes back here through
// requestAdRotation.
void TGAdWidgetWorker::renderAd() {
    std::lock_guard guard(lock_);
    auto keepAlive = self();
    stopRenderTimer();
    stopAutoDismissTimer();
    if (!futureAdView_) {
        startRefreshTimer();
        return;
    }
    if (futureAdView_->actualViewState() != loadedState)
        return;
    // The previous current view is moved out before endDisplay, so its own reports find no
    // matching slot.
    if (auto previous = std::move(currentAdView_)) {
        currentAdView_.reset();
        previous->endDisplay();
    }
    TGLog::log("Making futureAdView the new currentAdView");
    currentAdView_ = std::move(futureAdView_);
    futureAdView_.reset();
    // The widget is the default container; an interstitial goes into the key window instead.
    std::shared_ptr<platform::View> container = keepAlive;
    std::shared_ptr<platform::Window> displayWindow = window();
    if (currentAdView_->isInterstitial()) {
        displayWindow = platform::Application::shared().keyWindow();
        container = displayWindow;
    }
    if (displayWindow)
        displayWindow->makeKeyAndVisible();
    // The local copy keeps the view alive through beginDisplayInView, even if a state report
    // clears currentAdView_ during that call.
    auto current = currentAdView_;
    current->beginDisplayInView(container);
}

// ---- Timers ----

void TGAdWidgetWorker::startRefreshTimer() {
    // The timer does not start when it is missing, already running, a request is in flight, or the
    // interval is zero or negative. It also does not start for an interstitial adaptor, so
    // interstitials never refresh on their own.
    if (!refreshTimer_ || refreshTimer_->isActive() || request_ || refreshTimer_->interval() <= 0 ||
        (delegateAdaptor_ && delegateAdaptor_->isInterstitial()))
        return;
    TGLog::log("Starting refresh timer");
    refreshTimer_->startTimer();
}

void TGAdWidgetWorker::stopRefreshTimer() {
    if (refreshTimer_ && refreshTimer_->isActive()) {
        refreshTimer_->stopTimer();
        TGLog::log("Stopping refresh timer");
    }
}

void TGAdWidgetWorker::startRenderTimer() {
    // Needs a waiting future ad. The interval comes from that ad's adaptor, falling back to the
    // default when the ad has none.
    if (!renderTimer_ || renderTimer_->isActive() || !futureAdView_)
        return;
    auto adaptor = futureAdView_->delegateAdaptor();
    renderTimer_->setInterval(adaptor ? adaptor->renderInterval() : TGDelegateAdaptor::kDefaultRenderInterval);
    TGLog::log("Starting render timer");
    renderTimer_->startTimer();
}

void TGAdWidgetWorker::stopRenderTimer() {
    if (renderTimer_ && renderTimer_->isActive()) {
        renderTimer_->stopTimer();
        TGLog::log("Stopping render timer");
    }
}

void TGAdWidgetWorker::startAutoDismissTimer() {
    // Starts only for a current interstitial that is inactive and has a positive interval; it is
    // restarted after each click ends.
    if (!autoDismissTimer_ || !currentAdView_ || currentAdView_->currentViewState() != inactiveState)
        return;
    auto adaptor = currentAdView_->delegateAdaptor();
    if (!adaptor || !adaptor->isInterstitial() || adaptor->interstitialInterval() <= 0)
        return;
    autoDismissTimer_->setInterval(adaptor->interstitialInterval());
    TGLog::log("- Starting AutoDismiss Timer");
    autoDismissTimer_->startTimer();
}

void TGAdWidgetWorker::stopAutoDismissTimer() {
    if (autoDismissTimer_ && autoDismissTimer_->isActive()) {
        autoDismissTimer_->stopTimer();
        TGLog::log("- Stopping AutoDismiss timer");
    }
}

// A firing refresh timer goes through the same path as a manual refreshAd.
void TGAdWidgetWorker::timeCompleteForRefreshTimer(TGTimer&) {
    refreshAd();
}

void TGAdWidgetWorker::timeCompleteForRenderTimer(TGTimer&) {
    TGLog::log("Time Complete for RenderTimer");
    renderAd();
}

void TGAdWidgetWorker::timeCompleteForAutoDismissTimer(TGTimer&) {
    TGLog::log("- Time Complete for AutoDismiss Timer");
    if (auto current = currentAdView_)
        current->endDisplay();
}

// ---- Ad view states ----

void TGAdWidgetWorker::tgAdViewDidTransitionFromViewState(TGAdView& adView, int fromState, int toState,
                                                          const std::optional<platform::Error>& error) {
    // keepAlive guards against a handler below dropping the last reference to the widget. Reports
    // are routed by the ad view's identity.
    auto keepAlive = self();
    if (&adView == futureAdView_.get()) {
        futureDidTransition(adView, fromState, toState);
    } else if (&adView == currentAdView_.get()) {
        // The shown ad whose page had its scripts stopped fails as an ad that cannot be shown,
        // so the host moves on; other errors of the shown ad only rotate it.
        const bool scriptsStopped = toState == errorState && error && platform::isScriptsStoppedError(*error);
        // The adaptor is taken before currentDidTransition, because the errorState branch there
        // clears currentAdView_ and ends the display; this copy still reaches the host afterwards.
        auto adaptor = scriptsStopped ? adView.delegateAdaptor() : nullptr;
        currentDidTransition(adView, fromState, toState);
        if (adaptor)
            adaptor->didFailToShowAd(std::nullopt);
    }
    // Reports of an ad view that is neither current nor future (already dropped) are ignored.
}

// A future ad that fails or is dismissed is dropped. One that is loaded triggers a rotation
// attempt. The early states uninitialized, pending and loading simply wait.
void TGAdWidgetWorker::futureDidTransition(TGAdView& adView, int fromState, int toState) {
    logTransition("futureDidTransitionFromViewState:to:withError:", fromState, toState);
    switch (toState) {
    case errorState:
    case dismissingState:
    case dismissedState: {
        // The ad is moved out of its slot before endDisplay, so any reports it makes while ending
        // are ignored.
        auto dropped = std::move(futureAdView_);
        futureAdView_.reset();
        auto adaptor = adView.delegateAdaptor();
        dropped->endDisplay();
        // The request succeeded but its ad cannot be shown: the host hears of it.
        if (adaptor)
            adaptor->didFailToShowAd(std::nullopt);
        startRefreshTimer();
        return;
    }
    case loadedState:
        requestAdRotation();
        return;
    case uninitializedState:
    case pendingState:
    case loadingState:
        return;
    default:
        TGLog::log("futureDidTransitionFromViewState:to:withError: - Unexpected Future State " +
                          viewStateName(fromState) + " -> " + viewStateName(toState));
        // The future ad is in a state it cannot reach before it is shown (a page that clicks
        // while loading): drop it and tell the host, as for any future ad that fails.
        auto dropped = std::move(futureAdView_);
        futureAdView_.reset();
        auto adaptor = adView.delegateAdaptor();
        dropped->endDisplay();
        if (adaptor)
            adaptor->didFailToShowAd(std::nullopt);
        startRefreshTimer();
        return;
    }
}

// Shared bookkeeping for all transitions comes first (the working flag, interaction begin and end,
// interstitial timers), then the branch for the target state.
void TGAdWidgetWorker::currentDidTransition(TGAdView& adView, int fromState, int toState) {
    logTransition("currentDidTransitionFromViewState:to:withError:", fromState, toState);
    // held keeps the view alive after currentAdView_ is reset in the error and dismissed branches,
    // so endDisplay runs on a live object.
    auto held = currentAdView_;
    auto adaptor = adView.delegateAdaptor();
    // The working flag set in the clickingState branch is cleared when leaving clickedState, or
    // when leaving clickingState for anything except clickedState.
    if (fromState == clickedState || (fromState == clickingState && toState != clickedState))
        adView.setWorking(false);
    // Example: inactive to clicking calls beginAdInteraction, then clicking to clicked, then
    // clicked to inactive calls endAdInteraction and clears the working flag.
    if (adaptor && fromState == inactiveState && (toState == activeState || toState == clickingState))
        adaptor->beginAdInteraction();
    const bool fromInteraction = fromState == activeState || fromState == clickingState || fromState == clickedState;
    if (adaptor && fromInteraction && toState == inactiveState)
        adaptor->endAdInteraction();
    // For an interstitial, auto-dismiss pauses while the ad is clicked or dismissing, and is
    // offered a restart after leaving clickedState (it starts only if the ad is now inactive).
    // Leaving loadedState marks the start of the interstitial display.
    if (adaptor && adaptor->isInterstitial()) {
        if (toState == clickedState || toState == dismissingState)
            stopAutoDismissTimer();
        else if (fromState == clickedState)
            startAutoDismissTimer();
        if (fromState == loadedState)
            adaptor->beginDisplayingInterstitial();
        else if (toState == dismissingState)
            adaptor->endDisplayingInterstitial();
    }
    switch (toState) {
    // The failed ad is dropped, and rotation shows a waiting future ad or starts the refresh
    // timer.
    case errorState:
        currentAdView_.reset();
        held->endDisplay();
        requestAdRotation();
        return;
    case inactiveState:
        startRefreshTimer();
        return;
    // Refresh stops while the user interacts, so the ad is not replaced under them.
    case activeState:
        stopRefreshTimer();
        return;
    case clickingState:
        adView.setWorking(true);
        stopRefreshTimer();
        return;
    case clickedState:
        return;
    case dismissingState:
        if (fromState == activeState || fromState == clickingState) {
            TGLog::log("Warning: Dismissing an ad that is currently active (or in the process of clicking)");
            // The interaction ends with the ad, so the host's modal mark is cleared.
            if (adaptor)
                adaptor->endAdInteraction();
        } else if (fromState == clickedState) {
            TGLog::log("Warning: Dismissing an ad that has been clicked on.");
            if (adaptor)
                adaptor->endAdInteraction();
        }
        stopAutoDismissTimer();
        return;
    // A dismissed ad is dropped, and its adaptor's event reports are submitted.
    case dismissedState:
        if (fromState != dismissingState)
            TGLog::log("Invalid State Transition: Ad being dismissed is not marked as dismissing");
        currentAdView_.reset();
        held->endDisplay();
        if (auto adaptor = held->delegateAdaptor())
            adaptor->adEventCollection()->submitEventReports();
        return;
    default:
        TGLog::log("currentDidTransitionFromViewState:to:withError: - Unexpected Current State " +
                          viewStateName(fromState) + " -> " + viewStateName(toState));
        return;
    }
}

// Each protectedState report pushes a Protection that holds the widget, the ad view and the
// delegate. Each unprotectedState report pops the newest one. Example: protected, protected,
// unprotected leaves depth 1 with one Protection held.
void TGAdWidgetWorker::tgAdViewDidUpdateSyncState(TGAdView& adView, int syncState) {
    // Any view other than the future one is logged as the current view.
    const char* which = &adView == futureAdView_.get() ? "futureAdView" : "currentAdView";
    if (syncState == protectedState) {
        ++syncStateDepth_;
        protections_.push_back({self(), adView.shared_from_this(), delegate_.lock()});
    } else if (syncState == unprotectedState) {
        --syncStateDepth_;
        if (!protections_.empty()) {
            // Released on a later turn, as an autorelease would, so that the caller finishes
            // with everything still alive.
            auto released = std::make_shared<Protection>(std::move(protections_.back()));
            protections_.pop_back();
            // The empty block only owns `released`, so the Protection is destroyed when the run
            // loop discards the block after running it.
            platform::RunLoop::main().perform([released] {});
        }
    } else {
        TGLog::log("Unknown value for TGAdSyncState");
        return;
    }
    TGLog::log(platform::formatString("%s tgAdView:didUpdateSyncState: %s [%d]", which,
                                             syncStateName(syncState).c_str(), syncStateDepth_));
}

// ---- Notifications and view moves ----

void TGAdWidgetWorker::reachabilityChanged() {
    networkStatus_ = TGNetReachability::sharedReachability().internetConnectionStatus();
}

// Stops all activity, but the request and both ad slots stay assigned; only the destructor's
// tearDown releases them.
void TGAdWidgetWorker::applicationWillTerminateNotification() {
    if (request_)
        request_->stopRequest();
    if (auto future = futureAdView_)
        future->endDisplay();
    if (auto current = currentAdView_)
        current->endDisplay();
    stopRefreshTimer();
    stopRenderTimer();
    stopAutoDismissTimer();
}

// Acts only on an orientation from 1 to 4 that differs from the last one seen. Example: with 1
// known, 3 notifies the adaptor and rotates both views; a second 3 is ignored. The known value is
// updated last.
void TGAdWidgetWorker::didRotate() {
    if (!autorotate_)
        return;
    const int orientation = statusBarOrientation();
    if (orientation < 1 || orientation > 4 || orientation == knownOrientation_)
        return;
    if (currentAdView_ && currentAdView_->delegateAdaptor())
        currentAdView_->delegateAdaptor()->orientationHasChangedTo(orientation);
    if (auto current = currentAdView_)
        current->rotate();
    if (auto future = futureAdView_)
        future->rotate();
    knownOrientation_ = orientation;
}

// On entering a superview, the render timer restarts if an ad is waiting, and the refresh timer
// otherwise. On leaving, the request is cancelled and both timers stop; the current ad and the
// auto-dismiss timer are left as they are.
void TGAdWidgetWorker::willMoveToSuperview(platform::View* newSuperview) {
    const bool hadSuperview = superview() != nullptr;
    if (newSuperview && !hadSuperview) {
        if (futureAdView_)
            startRenderTimer();
        else
            startRefreshTimer();
    } else if (!newSuperview && hadSuperview) {
        if (request_)
            request_->stopRequest();
        request_.reset();
        stopRefreshTimer();
        stopRenderTimer();
    }
}

void TGAdWidgetWorker::willMoveToWindow(platform::Window* newWindow) {
    // A clicked or interstitial current ad is left alone, since an interstitial is shown in the
    // key window rather than in the widget. Leaving a window also stops the current ad's action
    // controller.
    if (currentAdView_ && (currentAdView_->currentViewState() == clickedState || currentAdView_->isInterstitial()))
        return;
    const bool hadWindow = window() != nullptr;
    if (newWindow && !hadWindow) {
        TGLog::log("Ad has been moved into a window, restarting timers");
        if (futureAdView_)
            startRenderTimer();
        else
            startRefreshTimer();
    } else if (!newWindow && hadWindow) {
        TGLog::log("Ad has been moved out of a window, cleaning up timers and actions");
        if (currentAdView_)
            if (auto controller = currentAdView_->actionController())
                controller->stop();
        stopRefreshTimer();
        stopRenderTimer();
    }
}

} // namespace tangent
