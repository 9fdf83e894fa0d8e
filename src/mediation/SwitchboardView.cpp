/*
 * Runs one ad slot. A slot built through requestSwitchboardViewWithDelegate first asks the shared
 * configuration store for its configuration. When the configuration arrives, the slot sorts the
 * network entries by priority and picks the first network at random by traffic weight; after each
 * failure it checks reachability and then tries the remaining entries in priority order. Each
 * adapter reports back through the adapter callbacks, which clear its pending mark and show its
 * view with the configured transition. While a modal screen is up, a new ad waits until the screen
 * closes. Impression and click pings go out per network, and a few process-wide statics hold the
 * class-level prefetch state and the random generator.
 */
#include "mediation/SwitchboardView.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <utility>
#include <random>

#include "mediation/SwitchboardAdNetworkAdapter.h"
#include "mediation/SwitchboardAdNetworkConfig.h"
#include "mediation/SwitchboardAdNetworkRegistry.h"
#include "mediation/SwitchboardConfigStore.h"
#include "mediation/SwitchboardDelegate.h"
#include "mediation/SwitchboardEndpoints.h"
#include "mediation/SwitchboardError.h"
#include "mediation/SwitchboardLog.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Services.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Event.h"

namespace mediation {

namespace {

// How each configured transition type is shown.
enum class TransitionStyle { None, ViewTransition, SlideFromLeft, SlideFromRight, Fade };

// Maps one configured banner animation type to how it is shown; viewTransition is only read for
// the ViewTransition style.
struct TransitionRow {
    int type;
    TransitionStyle style;
    platform::ViewAnimationTransition viewTransition;
};

// Types 0 to 7, where 0 swaps the views at once; types 1 to 4 use the platform's view transitions
// and 5 to 7 are animated by moving or fading the incoming view.
constexpr std::array<TransitionRow, 8> kTransitions = {{
    {0, TransitionStyle::None, platform::ViewAnimationTransition::None},
    {1, TransitionStyle::ViewTransition, platform::ViewAnimationTransition::FlipFromLeft},
    {2, TransitionStyle::ViewTransition, platform::ViewAnimationTransition::FlipFromRight},
    {3, TransitionStyle::ViewTransition, platform::ViewAnimationTransition::CurlUp},
    {4, TransitionStyle::ViewTransition, platform::ViewAnimationTransition::CurlDown},
    {5, TransitionStyle::SlideFromLeft, platform::ViewAnimationTransition::None},
    {6, TransitionStyle::SlideFromRight, platform::ViewAnimationTransition::None},
    {7, TransitionStyle::Fade, platform::ViewAnimationTransition::None},
}};

// Linear lookup; an unknown type falls back to row 0, so a configured type of 9 swaps the banner
// without animation.
const TransitionRow& transitionRow(int type) {
    for (const auto& row : kTransitions)
        if (row.type == type)
            return row;
    return kTransitions[0];
}

// Thrown by requestSwitchboardViewWithDelegate when the delegate is null or does not respond to
// that selector, before any slot is made.
constexpr const char* kIncompleteDelegateException = "SwitchboardIncompleteDelegateException";
constexpr const char* kIncompleteDelegateReason =
    "SwitchboardDelegate must implement viewControllerForPresentingModalView";

// Appended to the default endpoint when the delegate supplies no metric URL of its own
// (reportExImpression, reportExClick).
constexpr const char* kImpressionMetricPath = "exmet.php";
constexpr const char* kClickMetricPath = "exclick.php";
// Ping replies are ignored; the cap only bounds what a misbehaving server can send.
constexpr std::int64_t kMaximumPingReplyBytes = 64 * 1024;
// Probed before a rollover when no services host is configured.
constexpr const char* kRollOverFallbackHost = "example.com";
// Divisor that maps the random source (0 to 2^31 - 1) into [0, 1).
constexpr double kRandomRange = 2147483648.0;
// How far below the total weight an oversized test dart is put.
constexpr double kTestDartMargin = 0.001;

// The process's generator for the draws, seeded on first use (platform::drawSeed).
struct ProcessRandom {
    // Set on the first draw that has no injected source, so the generator is seeded only once per
    // process.
    bool randSeeded = false;
    std::mt19937 generator;
};

// A function-local static, so all slots share one generator and its seeding.
ProcessRandom& processRandom() {
    static ProcessRandom r;
    return r;
}

// The running class-level fetch.
struct ClassFetch {
    // True from the start of a class-level fetch until its success or failure callback, or until
    // the store refuses it; while it is set, a second class-level fetch is refused with a warning.
    bool active = false;
    // Weak so that the class state never keeps the host's delegate alive; once the delegate is
    // gone, classSwitchboardDelegateForConfig answers null.
    std::weak_ptr<SwitchboardDelegate> delegate;
};

// The single process-wide fetch record that startClassFetch and the class callbacks share.
ClassFetch& classFetch() {
    static ClassFetch f;
    return f;
}

// The class as the configuration's delegate.
class ClassConfigDelegate final : public SwitchboardConfigDelegate {
  public:
    // Forwards each configuration callback to the static class methods, which read the shared
    // fetch record.
    std::optional<std::string> switchboardConfigURL() override {
        return SwitchboardView::classSwitchboardConfigURL();
    }
    void switchboardConfigDidReceiveConfig(SwitchboardConfig& config) override {
        SwitchboardView::classSwitchboardConfigDidReceiveConfig(config);
    }
    void switchboardConfigDidFail(SwitchboardConfig& config, const platform::Error& error) override {
        SwitchboardView::classSwitchboardConfigDidFail(config, error);
    }
};

// One static instance for the process, so the same delegate object is handed to the store on every
// class-level fetch and stays alive for any callback.
const std::shared_ptr<ClassConfigDelegate>& classConfigDelegate() {
    static const auto d = std::make_shared<ClassConfigDelegate>();
    return d;
}

// Any idiom other than phone counts as a tablet here; actualAdSize uses this only for its fallback
// size.
bool isTabletDevice() {
    return platform::Device::current().userInterfaceIdiom() != platform::UserInterfaceIdiom::Phone;
}

// Uses the host of the services base URL; when that fails to parse or has an empty host, the fixed
// fallback host is probed instead.
std::string rollOverProbeHost() {
    if (auto url = platform::URL::parse(platform::servicesBaseURL()))
        if (auto host = url->host(); host && !host->empty())
            return *host;
    return kRollOverFallbackHost;
}

// Starts a class-level fetch through `ask` unless one runs.
template <typename Ask>
void startClassFetch(const std::shared_ptr<SwitchboardDelegate>& delegate, const char* busyWarning, Ask ask) {
    // A null delegate starts nothing and changes no state.
    if (!delegate)
        return;
    auto& fetch = classFetch();
    if (fetch.active) {
        SBLogWarn(busyWarning);
        return;
    }
    // The mark and the delegate are set before the store is asked, so a callback that arrives
    // during `ask` already finds the delegate and ends the fetch.
    fetch.active = true;
    fetch.delegate = delegate;
    auto config = ask(*SwitchboardConfigStore::sharedStore(), delegate->switchboardApplicationKey());
    // A fetch that the store refused will never call back: it must not hold the class busy.
    if (!config) {
        fetch.active = false;
        fetch.delegate.reset();
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Class operations

std::shared_ptr<SwitchboardView>
SwitchboardView::requestSwitchboardViewWithDelegate(const std::shared_ptr<SwitchboardDelegate>& delegate) {
    // Checked before the slot exists; a delegate without viewControllerForPresentingModalView gets
    // the named exception and no slot is made.
    if (!delegate || !delegate->responds("viewControllerForPresentingModalView"))
        throw platform::NamedException(kIncompleteDelegateException, kIncompleteDelegateReason);
    // The configuration fetch starts at once, so the slot that comes back may still be waiting for
    // its configuration.
    auto view = create(delegate);
    view->startGetConfig();
    return view;
}

void SwitchboardView::startPreFetchingConfigurationDataWithDelegate(
    const std::shared_ptr<SwitchboardDelegate>& delegate) {
    // Both class operations share startClassFetch and differ only in which store call they make.
    startClassFetch(delegate, "Called startPreFetchingConfig when another fetch is in progress",
                    [](SwitchboardConfigStore& store, const std::string& key) {
                        return store.getConfig(key, classConfigDelegate());
                    });
}

void SwitchboardView::updateSwitchboardConfigWithDelegate(
    const std::shared_ptr<SwitchboardDelegate>& delegate) {
    startClassFetch(delegate, "Called updateConfig when another fetch is in progress",
                    [](SwitchboardConfigStore& store, const std::string& key) {
                        return store.fetchConfig(key, classConfigDelegate());
                    });
}

// Answers only while a class fetch is active and its delegate is still alive; otherwise the store
// gets no URL.
std::optional<std::string> SwitchboardView::classSwitchboardConfigURL() {
    auto delegate = classSwitchboardDelegateForConfig();
    if (delegate && delegate->responds("switchboardConfigURL"))
        return delegate->switchboardConfigURL();
    return std::nullopt;
}

// Logs the configuration, tells the delegate (with no slot, since this is the class path), then
// clears the fetch record so another class fetch can start.
void SwitchboardView::classSwitchboardConfigDidReceiveConfig(SwitchboardConfig& config) {
    SBLogDebug("Fetched Ad network config: %@", config.description());
    auto delegate = classSwitchboardDelegateForConfig();
    if (delegate && delegate->responds("switchboardDidReceiveConfig:"))
        delegate->switchboardDidReceiveConfig(nullptr);
    resetClassStateForTesting();
}

// A failed class fetch is only logged and the record cleared; unlike the per-slot path, nothing is
// retried.
void SwitchboardView::classSwitchboardConfigDidFail(SwitchboardConfig& /*config*/,
                                                    const platform::Error& error) {
    SBLogError("Failed pre-fetching Switchboard config: %@", error);
    resetClassStateForTesting();
}

// Null when no class fetch is running or when its delegate has been released.
std::shared_ptr<SwitchboardDelegate> SwitchboardView::classSwitchboardDelegateForConfig() {
    auto& fetch = classFetch();
    return fetch.active ? fetch.delegate.lock() : nullptr;
}

// Both class callbacks use this to end the fetch, so the name does not limit it to tests.
void SwitchboardView::resetClassStateForTesting() {
    auto& fetch = classFetch();
    fetch.active = false;
    fetch.delegate.reset();
}

// ---------------------------------------------------------------------------------------------
// Life cycle

std::shared_ptr<SwitchboardView> SwitchboardView::create(std::weak_ptr<SwitchboardDelegate> delegate) {
    // Construction goes through makeSlot because the constructor needs a ConstructionKey.
    return makeSlot<SwitchboardView>(std::move(delegate));
}

// The slot is kSlotWidth by kSlotHeight and clips to its bounds, so an incoming ad that starts
// outside the bounds for a slide is hidden until it moves in.
SwitchboardView::SwitchboardView(ConstructionKey, std::weak_ptr<SwitchboardDelegate> delegate)
    : platform::View(platform::Rect(0, 0, kSlotWidth, kSlotHeight)), delegate_(std::move(delegate)) {
    setBackgroundColor(platform::Color::clearColor());
    setClipsToBounds(true);
    // Held weakly; configStore() falls back to the shared store if this one is gone.
    configStore_ = SwitchboardConfigStore::sharedStore();
}

// Both observers capture a weak pointer, so a notification that arrives after the slot is
// destroyed does nothing.
void SwitchboardView::initWithDelegate() {
    std::weak_ptr<SwitchboardView> weakSelf = sharedSelf();
    auto& app = platform::Application::shared();
    applicationObservers_.push_back(
        app.addObserver(platform::kApplicationWillResignActiveNotification, [weakSelf](const std::string&) {
            if (auto self = weakSelf.lock())
                self->resignActive();
        }));
    applicationObservers_.push_back(
        app.addObserver(platform::kApplicationDidBecomeActiveNotification, [weakSelf](const std::string&) {
            if (auto self = weakSelf.lock())
                self->becomeActive();
        }));
}

// Unlinks the slot from everything that could call back into it: notifications, the configuration,
// both adapters, the timer and the rollover probe.
SwitchboardView::~SwitchboardView() {
    auto& app = platform::Application::shared();
    for (auto token : applicationObservers_)
        app.removeObserver(token);
    delegate_.reset();
    if (config_)
        config_->removeDelegate(this);
    prioritizedAdNetCfgs_.clear();
    totalPercent_ = 0;
    requesting_ = false;
    // Both adapters are unlinked before they are released, so a late network callback reaches
    // neither this slot nor the host's delegate.
    for (auto* adapter : {&currAdapter_, &lastAdapter_}) {
        if (*adapter) {
            (*adapter)->setSwitchboardDelegate({});
            (*adapter)->setSwitchboardView({});
        }
        adapter->reset();
    }
    pendingAdapters_.clear();
    if (refreshTimer_)
        refreshTimer_->invalidate();
    rollOverReachability_.reset();
}

std::shared_ptr<SwitchboardView> SwitchboardView::sharedSelf() {
    return std::static_pointer_cast<SwitchboardView>(sharedView());
}

// Passes the new delegate on to both live adapters, so their later delegate calls go to the new
// one.
void SwitchboardView::setDelegate(std::weak_ptr<SwitchboardDelegate> delegate) {
    delegate_ = std::move(delegate);
    if (currAdapter_)
        currAdapter_->setSwitchboardDelegate(delegate_);
    if (lastAdapter_)
        lastAdapter_->setSwitchboardDelegate(delegate_);
}

// The stored store when it is still alive, otherwise the shared one.
std::shared_ptr<SwitchboardConfigStore> SwitchboardView::configStore() const {
    if (auto store = configStore_.lock())
        return store;
    return SwitchboardConfigStore::sharedStore();
}

// False when the delegate has been released, so the callers below never call into a null delegate.
bool SwitchboardView::delegateResponds(std::string_view selector) const {
    auto d = delegate();
    return d && d->responds(selector);
}

// Only canRefresh reads this flag: timer refreshes stop while the app is inactive, but a host's
// explicit requestFreshAd does not check it.
void SwitchboardView::becomeActive() {
    SBLogDebug("App become active, SwitchboardView will resume requesting ads");
    appInactive_ = false;
}

void SwitchboardView::resignActive() {
    SBLogDebug("App become inactive, SwitchboardView will stop requesting ads");
    appInactive_ = true;
}

// Leaving the window hierarchy stops the refresh timer and drops its strong hold on the slot;
// nothing here starts it again when the slot is added back.
void SwitchboardView::willMoveToSuperview(platform::View* newSuperview) {
    if (!newSuperview)
        stopRefreshTimer();
    platform::View::willMoveToSuperview(newSuperview);
}

// Can be called when no timer is set.
void SwitchboardView::stopRefreshTimer() {
    if (refreshTimer_)
        refreshTimer_->invalidate();
    refreshTimer_.reset();
}

// ---------------------------------------------------------------------------------------------
// Configuration

void SwitchboardView::startGetConfig() {
    // Resets the failure counter so a new fetch gets all its attempts again.
    stopRefreshTimer();
    configFetchAttempts_ = 0;
    auto d = delegate();
    if (!d)
        return;
    auto self = sharedSelf();
    std::string key = d->switchboardApplicationKey();
    auto store = configStore();
    // Brackets the store call so that a failure callback made during getConfig, before config_ is
    // assigned, is still accepted by switchboardConfigDidFail.
    awaitingStoreAnswer_ = true;
    config_ = store->getConfig(key, self);
    awaitingStoreAnswer_ = false;
    // A null answer means the store refused the fetch.
    if (!config_)
        retryWhenStoreIsFree(*store, &SwitchboardView::startGetConfig);
}

// `step` is the fetch that was refused (startGetConfig or attemptFetchConfig), and it is run again
// once the store reports its running fetch has ended.
void SwitchboardView::retryWhenStoreIsFree(SwitchboardConfigStore& store, void (SwitchboardView::*step)()) {
    // The store refuses a fetch while another one runs, and that refusal is never called
    // back: the slot would stay without a configuration for good. It asks again once the
    // running fetch has ended.
    if (!store.fetchingConfig())
        return;
    std::weak_ptr<SwitchboardView> weakSelf = sharedSelf();
    store.whenFetchEnds([weakSelf, step] {
        if (auto s = weakSelf.lock())
            ((*s).*step)();
    });
}

// Used for the first attempt of an update and for each retry after a failure callback.
void SwitchboardView::attemptFetchConfig() {
    auto d = delegate();
    if (!d)
        return;
    auto self = sharedSelf();
    std::string key = d->switchboardApplicationKey();
    auto store = configStore();
    awaitingStoreAnswer_ = true;
    auto fetched = store->fetchConfig(key, self);
    awaitingStoreAnswer_ = false;
    // On a refusal the previous configuration is kept rather than overwritten with null.
    if (fetched)
        config_ = std::move(fetched);
    else
        retryWhenStoreIsFree(*store, &SwitchboardView::attemptFetchConfig);
}

// Stops the timer until the new configuration arrives; its receipt schedules a new one.
void SwitchboardView::updateSwitchboardConfig() {
    stopRefreshTimer();
    SBLogDebug("======== Updating config ========");
    configFetchAttempts_ = 0;
    attemptFetchConfig();
}

std::optional<std::string> SwitchboardView::switchboardConfigURL() {
    auto d = delegate();
    if (d && d->responds("switchboardConfigURL"))
        return d->switchboardConfigURL();
    return std::nullopt;
}

// Callbacks from any configuration other than the slot's own are dropped.
void SwitchboardView::switchboardConfigDidReceiveConfig(SwitchboardConfig& cfg) {
    if (&cfg != config_.get()) {
        SBLogWarn("SwitchboardView: getting switchboardConfigDidReceiveConfig callback from unknown "
                  "SwitchboardConfig "
                  "object");
        return;
    }
    auto self = sharedSelf();
    SBLogDebug("Fetched Ad network config: %@", cfg.description());
    if (auto d = delegate(); d && d->responds("switchboardDidReceiveConfig:"))
        d->switchboardDidReceiveConfig(this);
    // With ads off, the delegate is told and the slot makes no request and schedules no timer.
    if (cfg.adsAreOff()) {
        if (auto d = delegate(); d && d->responds("switchboardReceivedNotificationAdsAreOff:"))
            d->switchboardReceivedNotificationAdsAreOff(this);
        return;
    }
    std::weak_ptr<SwitchboardView> weakSelf = self;
    // The first request is posted to the next run-loop turn, so the delegate calls above finish
    // first.
    platform::RunLoop::main().perform([weakSelf] {
        if (auto s = weakSelf.lock())
            s->buildPrioritizedAdNetCfgsAndMakeRequest();
    });

    // The delegate's duration takes precedence over the configuration's: a configuration of 30
    // with a delegate answer of 60 gives a 60-second timer. A refresh time not above
    // kMinimumRequestGap schedules no timer, so automatic refresh is off.
    float refresh = static_cast<float>(cfg.refreshInterval());
    if (auto d = delegate(); d && d->responds("adRefreshDuration"))
        if (auto duration = d->adRefreshDuration())
            refresh = static_cast<float>(*duration);
    platform::logLine(
        sbFormat("refresh Time: %f From Web refresh Time: %f ", refresh, cfg.refreshInterval()));
    if (static_cast<double>(refresh) > static_cast<double>(kMinimumRequestGap)) {
        stopRefreshTimer(); // a configuration that arrives again never leaves a second timer
        // The timer holds the slot, as the platform's timers hold their targets.
        refreshTimer_ = platform::Timer::scheduled(refresh, true,
                                                   [self](platform::Timer&) { self->timerRequestFreshAd(); });
    }
}

// The callback is accepted when the slot has no configuration yet, when it comes from the slot's
// own configuration, or when it arrives during a store call.
void SwitchboardView::switchboardConfigDidFail(SwitchboardConfig& cfg, const platform::Error& error) {
    if (config_ && &cfg != config_.get() && !awaitingStoreAnswer_) {
        SBLogWarn("SwitchboardView: getting switchboardConfigDidFail callback from unknown SwitchboardConfig "
                  "object");
        return;
    }
    auto self = sharedSelf();
    // Each failure counts; on the kMaximumConfigFetchAttempts-th failure the delegate gets the
    // error and retrying stops. Before that, the next attempt is posted to a later turn.
    ++configFetchAttempts_;
    if (configFetchAttempts_ >= kMaximumConfigFetchAttempts) {
        SBLogError("Failed fetching Switchboard config: %@", error);
        notifyDelegateOfError(error);
        return;
    }
    std::weak_ptr<SwitchboardView> weakSelf = self;
    platform::RunLoop::main().perform([weakSelf] {
        if (auto s = weakSelf.lock())
            s->attemptFetchConfig();
    });
}

// ---------------------------------------------------------------------------------------------
// Requests

std::optional<double> SwitchboardView::secondsSinceLastRequest() const {
    if (!lastRequestMonotonic_)
        return std::nullopt;
    return platform::Clock::current().monotonic() - *lastRequestMonotonic_;
}

// A call from another thread is re-posted to the main thread. The checks run in a fixed order and
// each reports its own error code, so a slot that is both busy and modal reports in-progress.
void SwitchboardView::requestFreshAd() {
    if (!platform::RunLoop::isMainThread()) {
        std::weak_ptr<SwitchboardView> weakSelf = sharedSelf();
        platform::performOnMain([weakSelf] {
            if (auto s = weakSelf.lock())
                s->requestFreshAd();
        });
        return;
    }
    if (ignoreNewAdRequests_) {
        notifyDelegateOfErrorWithCode(kSBErrorIgnoreNewRequests, "ignoreNewAdRequests flag set");
        return;
    }
    if (requesting_) {
        notifyDelegateOfErrorWithCode(kSBErrorRequestInProgress, "Ad request already in progress");
        return;
    }
    if (showingModalView()) {
        notifyDelegateOfErrorWithCode(kSBErrorModalViewActive, "Modal view active");
        return;
    }
    if (!config_) {
        notifyDelegateOfErrorWithCode(kSBErrorNoConfig, "No ad configuration");
        return;
    }
    // The check is inclusive: an elapsed time exactly equal to kMinimumRequestGap is still too
    // soon.
    if (auto elapsed = secondsSinceLastRequest();
        elapsed && *elapsed <= static_cast<double>(kMinimumRequestGap)) {
        notifyDelegateOfErrorWithCode(
            kSBErrorRequestTooSoon,
            sbFormat("Requesting fresh ad too soon! It has been only %lfs. Minimum %lfs", *elapsed,
                     static_cast<double>(kMinimumRequestGap)));
        return;
    }
    buildPrioritizedAdNetCfgsAndMakeRequest();
}

// The conditions the timer path requires; requestFreshAd checks its own, partly different list.
bool SwitchboardView::canRefresh() const {
    return !ignoreNewAdRequests_ && !ignoreAutoRefreshTimer_ && !appInactive_ && !showingModalView();
}

// Clearing the mark by hand also puts in an ad that was waiting for the screen to close.
void SwitchboardView::setShowingModalView(bool showing) {
    showingModalView_ = showing;
    if (!showing)
        resumeAfterModal();
}

// Holds the adapter strongly, so an adapter that is let go while its screen is up stays alive
// until the dismissal; an adapter is recorded only once.
void SwitchboardView::adapterDidPresentModal(SwitchboardAdNetworkAdapter& adapter) {
    auto held = adapter.weak_from_this().lock();
    if (!held)
        return; // being destroyed: it can show nothing any more
    if (std::find(modalAdapters_.begin(), modalAdapters_.end(), held) == modalAdapters_.end())
        modalAdapters_.push_back(std::move(held));
}

// Looks the adapter up by address, because it may have no owner left in the slot's other members.
void SwitchboardView::adapterDidDismissModal(SwitchboardAdNetworkAdapter& adapter) {
    auto it = std::find_if(modalAdapters_.begin(), modalAdapters_.end(),
                           [&](const auto& held) { return held.get() == &adapter; });
    if (it == modalAdapters_.end()) {
        // A screen the slot did not hear open (or a mark set through setShowingModalView).
        setShowingModalView(false);
        return;
    }
    auto closed = std::move(*it);
    modalAdapters_.erase(it);
    // The empty lambda keeps the last strong reference until the next turn, and releases the
    // adapter there.
    if (closed && closed != currAdapter_ && closed != lastAdapter_) {
        // Let go while its screen was up: it goes now, on a later turn, so that it is whole
        // until the network's callback that told of the close has returned.
        detachAdapter(*closed);
        platform::RunLoop::main().perform([closed] {});
    }
    showingModalView_ = false;
    resumeAfterModal();
}

// Does nothing while still modal or when no ad is waiting. The waiting view moves into the posted
// task and the member is cleared, so it goes in only once.
void SwitchboardView::resumeAfterModal() {
    if (showingModalView() || !viewAfterModal_)
        return;
    std::weak_ptr<SwitchboardView> weakSelf = sharedSelf();
    platform::RunLoop::main().perform([weakSelf, view = std::move(viewAfterModal_)] {
        if (auto s = weakSelf.lock())
            s->transitionToView(view);
    });
    viewAfterModal_.reset();
}

// True only when the slot's tagged ad view is this adapter's network view.
bool SwitchboardView::showsBannerOf(const SwitchboardAdNetworkAdapter& adapter) const {
    auto shown = adView();
    return shown && shown == adapter.adNetworkView();
}

// The pending entry is removed only when it belongs to this adapter, so a newer adapter of the
// same network type keeps its wait.
void SwitchboardView::letGoOfAdapter(const std::shared_ptr<SwitchboardAdNetworkAdapter>& adapter) {
    // Its wait for an answer ends here, or its network would be left out of later requests.
    if (const auto& entry = adapter->networkConfig())
        if (auto it = pendingAdapters_.find(entry->networkType());
            it != pendingAdapters_.end() && it->second == adapter)
            pendingAdapters_.erase(it);
    // One whose screen is up keeps its links until the screen closes.
    if (std::find(modalAdapters_.begin(), modalAdapters_.end(), adapter) == modalAdapters_.end())
        detachAdapter(*adapter);
}

// Both links are cleared, so the adapter's later callbacks reach neither the host's delegate nor
// this slot.
void SwitchboardView::detachAdapter(SwitchboardAdNetworkAdapter& adapter) {
    adapter.setSwitchboardDelegate({});
    adapter.setSwitchboardView({});
}

// Unlike requestFreshAd, the timer path only logs when it skips, and the delegate is not told.
void SwitchboardView::timerRequestFreshAd() {
    if (!canRefresh()) {
        platform::logLine("Not going to refresh due to flags, app not active or modal");
        return;
    }
    if (auto elapsed = secondsSinceLastRequest();
        elapsed && *elapsed <= static_cast<double>(kMinimumRequestGap)) {
        platform::logLine("Ad refresh timer fired too soon after last ad request, ignoring");
        return;
    }
    platform::logLine("======== Refreshing ad due to timer ========");
    buildPrioritizedAdNetCfgsAndMakeRequest();
}

// The total weight is the sum of the entries' traffic percentages, for example 50 + 30 + 20 = 100;
// nextDart scales into it.
void SwitchboardView::setPrioritizedAdNetCfgs(
    std::vector<std::shared_ptr<SwitchboardAdNetworkConfig>> configs) {
    prioritizedAdNetCfgs_ = std::move(configs);
    totalPercent_ = 0;
    for (const auto& c : prioritizedAdNetCfgs_)
        totalPercent_ += c->trafficPercentage();
}

// Networks with an answer still pending are left out. The stable sort puts lower priority values
// first, so entries with priorities 2, 1, 1 in that order become the second, third, first.
void SwitchboardView::buildPrioritizedAdNetCfgsAndMakeRequest() {
    if (!config_)
        return;
    std::vector<std::shared_ptr<SwitchboardAdNetworkConfig>> list;
    for (const auto& entry : config_->adNetworkConfigs()) {
        if (pendingAdapters_.count(entry->networkType())) {
            SBLogDebug("Already has pending ad request for network type %d, not adding ad network config %@",
                       entry->networkType(), entry->description());
            continue;
        }
        list.push_back(entry);
    }
    // Stable: entries of equal priority keep the configuration's order.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a->priority() < b->priority(); });
    setPrioritizedAdNetCfgs(std::move(list));
    makeAdRequest(true);
}

// Each call takes one entry off the list, so a chain of failures walks the list until it is empty.
void SwitchboardView::makeAdRequest(bool isFirst) {
    if (prioritizedAdNetCfgs_.empty()) {
        notifyDelegateOfErrorWithCode(kSBErrorNoMoreNetworks, "No more ad networks to roll over");
        return;
    }
    if (showingModalView()) {
        SBLogDebug("Modal view is active, not going to request another ad");
        return;
    }
    // A new request makes any rollover probe still in flight irrelevant.
    rollOverReachability_.reset();
    if (requesting_)
        SBLogDebug("Already requesting ad, will request a new one.");
    requesting_ = true;

    // Only the first pick of a cycle is weighted, and only when some weight is set; rollovers take
    // the front, the lowest remaining priority value.
    auto entry = (isFirst && totalPercent_ > 0) ? nextNetworkCfgByPercent() : nextNetworkCfgByPriority();
    if (!entry) {
        requesting_ = false;
        notifyDelegateOfErrorWithCode(kSBErrorNoMoreNetworks, "No more ad networks to request");
        return;
    }
    auto self = sharedSelf();
    std::shared_ptr<SwitchboardAdNetworkAdapter> adapter;
    if (const auto& adapterClass = entry->adapterClass(); adapterClass && adapterClass->create) {
        try {
            adapter = adapterClass->create(delegate_, std::weak_ptr<SwitchboardViewInterface>(self), config_,
                                           entry);
        } catch (const std::exception& e) {
            SBLogError("Creating adapter %@ failed: %@", adapterClass->name, e.what());
        }
    }
    // The chosen entry is removed whether or not its adapter could be made, so each entry is tried
    // at most once per cycle.
    prioritizedAdNetCfgs_.erase(std::find(prioritizedAdNetCfgs_.begin(), prioritizedAdNetCfgs_.end(), entry));
    if (!adapter) {
        // An entry whose adapter cannot be made counts as a failed network: try the next one.
        SBLogError("No adapter for network type %d, skipping %@", entry->networkType(), entry->description());
        requesting_ = false;
        // Recursion continues in priority order with the entries that are left.
        makeAdRequest(false);
        return;
    }
    // The adapter whose banner is on screen stays, linked and listening (a page opened on its
    // banner is heard), until the banner is replaced, also when a request of the same network
    // or a rollover follows: a request that failed or was overtaken is let go instead.
    if (lastAdapter_ && lastAdapter_ != currAdapter_ && showsBannerOf(*lastAdapter_) &&
        !(currAdapter_ && showsBannerOf(*currAdapter_))) {
        // When the previous adapter's banner is still the one on screen and the current adapter
        // never showed one, the current adapter is dropped and the previous one stays as
        // lastAdapter_.
        if (auto dropped = std::exchange(currAdapter_, nullptr))
            letGoOfAdapter(dropped);
    } else {
        // Otherwise the current adapter becomes the previous one; it is let go when the next
        // transition animation stops (newAdAnimationDidStop).
        lastAdapter_ = currAdapter_;
    }
    currAdapter_ = adapter;
    // The date is recorded for callers; the request gap uses the monotonic value.
    lastRequestTime_ = platform::Clock::current().date();
    lastRequestMonotonic_ = platform::Clock::current().monotonic();
    // Marks this network type as awaiting an answer, so the next build skips its entries until
    // adRequestReturnsForAdapter or letGoOfAdapter clears the mark.
    pendingAdapters_[entry->networkType()] = adapter;
    // An exception thrown from getAd goes down the failure path, which can roll over to the next
    // network.
    try {
        adapter->getAd();
    } catch (const std::exception& e) {
        SBLogError("Adapter %@ failed in getAd: %@", adapter->className(), e.what());
        adapterDidFailAd(*adapter, std::nullopt);
    }
}

// The front entry, the lowest priority value still in the list.
std::shared_ptr<SwitchboardAdNetworkConfig> SwitchboardView::nextNetworkCfgByPriority() {
    if (prioritizedAdNetCfgs_.empty())
        return nullptr;
    auto entry = prioritizedAdNetCfgs_.front();
    SBLogDebug(">>>> By Priority chosen %@ (%@)", entry->nid(), entry->networkName());
    return entry;
}

// Walks the cumulative weights: with weights 50, 30 and 20 and a dart of 65, the sums are 50 (not
// above 65) and then 80 (above), so the second entry is chosen. A dart at or past every sum takes
// the last entry.
std::shared_ptr<SwitchboardAdNetworkConfig> SwitchboardView::nextNetworkCfgByPercent() {
    if (prioritizedAdNetCfgs_.empty())
        return nullptr;
    double dart = nextDart();
    double sum = 0;
    const std::shared_ptr<SwitchboardAdNetworkConfig>* chosen = &prioritizedAdNetCfgs_.back();
    for (const auto& entry : prioritizedAdNetCfgs_) {
        sum += entry->trafficPercentage();
        if (dart < sum) {
            chosen = &entry;
            break;
        }
    }
    SBLogDebug(">>>> By Percent chosen %@ (%@), dart %lf in %lf", (*chosen)->nid(), (*chosen)->networkName(),
               dart, totalPercent_);
    return *chosen;
}

// Replaces the test sequence and starts it from its first dart.
void SwitchboardView::setTestDarts(std::optional<std::vector<double>> darts) {
    testDarts_ = std::move(darts);
    testDartIndex_ = 0;
}

// An injected source takes precedence; both sources are masked to kRandomMax, so the value fits
// the [0, 2^31) range that nextDart assumes.
std::uint32_t SwitchboardView::randomValue() {
    if (randomSource_)
        return randomSource_() & kRandomMax;
    auto& r = processRandom();
    if (!r.randSeeded) {
        r.generator.seed(platform::drawSeed());
        r.randSeeded = true;
    }
    return static_cast<std::uint32_t>(r.generator()) & kRandomMax;
}

// Test darts cycle through the list. A dart at or above the total is set just below it (120 with a
// total of 100 gives 99.999), and a negative dart becomes 0.
double SwitchboardView::nextDart() {
    if (testDarts_ && !testDarts_->empty()) {
        if (testDartIndex_ >= testDarts_->size())
            testDartIndex_ = 0;
        double dart = (*testDarts_)[testDartIndex_++];
        if (dart >= totalPercent_)
            dart = totalPercent_ - kTestDartMargin;
        return std::max(dart, 0.0);
    }
    // random() / 2^31 lies in [0, 1), so the dart lies in [0, totalPercent).
    return static_cast<double>(randomValue()) / kRandomRange * totalPercent_;
}

// Lists the network types whose answer is still awaited.
std::vector<int> SwitchboardView::pendingAdapterTypes() const {
    std::vector<int> types;
    for (const auto& [type, adapter] : pendingAdapters_)
        types.push_back(type);
    return types;
}

// ---------------------------------------------------------------------------------------------
// Adapter callbacks

void SwitchboardView::adRequestReturnsForAdapter(SwitchboardAdNetworkAdapter& adapter) {
    // An adapter without a network config, or with no pending entry, changes nothing.
    if (!adapter.networkConfig())
        return;
    int type = adapter.networkConfig()->networkType();
    auto it = pendingAdapters_.find(type);
    if (it == pendingAdapters_.end())
        return;
    if (it->second.get() != &adapter) {
        // Another adapter of this type is awaited: a late answer does not cancel its wait.
        SBLogError(
            "Stored pending adapter %@ for network type %@ is different from the one sending the adapter "
            "callback %@",
            it->second->className(), type, adapter.className());
        return;
    }
    // The callers hold the adapter until their callback ends.
    pendingAdapters_.erase(it);
}

// `self` and `keepAdapter` keep both the slot and the adapter alive for the whole callback, since
// clearing the pending entry may drop the last reference to the adapter.
void SwitchboardView::adapterDidReceiveAdView(SwitchboardAdNetworkAdapter& adapter,
                                              std::shared_ptr<platform::View> view) {
    auto self = sharedSelf();
    auto keepAdapter = adapter.weak_from_this().lock();
    adRequestReturnsForAdapter(adapter);
    // A stale adapter's answer still clears its pending mark, but its view is never shown.
    if (&adapter != currAdapter_.get()) {
        platform::logLine(sbFormat("Received didReceiveAdView from a stale adapter %@", adapter.className()));
        return;
    }
    if (!view) {
        // Nothing to show: handled as the network's failure, so the cycle rolls over.
        adapterDidFailAd(adapter, std::nullopt);
        return;
    }
    const auto& entry = adapter.networkConfig();
    platform::logLine(sbFormat("Received ad from Network: %@", entry ? entry->networkName() : std::string()));
    std::weak_ptr<SwitchboardView> weakSelf = self;
    // The transition runs on a later turn; requesting_ is cleared now, before the view is in.
    platform::RunLoop::main().perform([weakSelf, view] {
        if (auto s = weakSelf.lock())
            s->transitionToView(view);
    });
    requesting_ = false;
    if (entry && adapter.shouldSendExMetric())
        reportExImpression(entry->nid(), entry->networkType());
    if (delegateResponds("switchboardDidReceiveAd:"))
        delegate()->switchboardDidReceiveAd(this);
}

// Ends a request that produced no view for the slot to show, but still sends its impression ping
// when the adapter asks for one.
void SwitchboardView::adapterDidFinishAdRequest(SwitchboardAdNetworkAdapter& adapter) {
    auto self = sharedSelf();
    auto keepAdapter = adapter.weak_from_this().lock();
    adRequestReturnsForAdapter(adapter);
    if (&adapter != currAdapter_.get()) {
        platform::logLine("Received adapterDidFinishAdRequest from a stale adapter");
        return;
    }
    requesting_ = false;
    const auto& entry = adapter.networkConfig();
    if (entry && adapter.shouldSendExMetric())
        reportExImpression(entry->nid(), entry->networkType());
}

// For the current adapter, a failure starts a reachability probe when other entries remain; the
// rollover itself happens in reachabilityBecameReachable.
void SwitchboardView::adapterDidFailAd(SwitchboardAdNetworkAdapter& adapter,
                                       const std::optional<platform::Error>& error) {
    auto self = sharedSelf();
    auto keepAdapter = adapter.weak_from_this().lock();
    adRequestReturnsForAdapter(adapter);
    if (&adapter != currAdapter_.get()) {
        platform::logLine(sbFormat("Received didFailAd from Network: %@: %@", adapter.className(), error));
        return;
    }
    const auto& entry = adapter.networkConfig();
    platform::logLine(sbFormat("Failed to receive ad from Network: %@ : %@",
                               entry ? entry->networkName() : std::string(), error));
    requesting_ = false;
    if (prioritizedAdNetCfgs_.empty()) {
        notifyDelegateOfErrorWithCode(kSBErrorNoMoreNetworks, "No more ad networks to roll over");
        return;
    }
    rollOverReachability_ = SBNetworkReachabilityWrapper::reachabilityWithHostname(
        rollOverProbeHost(), std::weak_ptr<SBNetworkReachabilityDelegate>(self));
    // If the probe cannot be made or scheduled, the cycle ends with the reachability error.
    if (!rollOverReachability_ || !rollOverReachability_->scheduleInCurrentRunLoop()) {
        rollOverReachability_.reset();
        notifyDelegateOfErrorWithCode(kSBErrorRollOverReachability, "Failed network reachability test");
    }
}

// Callbacks from any probe but the current one are ignored, since a newer request may have
// replaced it.
void SwitchboardView::reachabilityBecameReachable(SBNetworkReachabilityWrapper& wrapper) {
    if (&wrapper != rollOverReachability_.get()) {
        SBLogWarn("Unrecognized reachability called reachable %s:%d", __FILE__, __LINE__);
        return;
    }
    auto self = sharedSelf();
    // Clears the last error before telling the delegate that a backup network is being tried.
    lastError_.reset();
    if (delegateResponds("switchboardDidFailToReceiveAd:usingBackup:"))
        delegate()->switchboardDidFailToReceiveAd(this, true);
    rollOverReachability_.reset();
    rollOver();
}

// No connection ends the cycle; the remaining entries stay in the list until the next build
// replaces it.
void SwitchboardView::reachabilityNotReachable(SBNetworkReachabilityWrapper& wrapper) {
    if (&wrapper != rollOverReachability_.get()) {
        SBLogWarn("Unrecognized reachability called not reachable %s:%d", __FILE__, __LINE__);
        return;
    }
    auto self = sharedSelf();
    rollOverReachability_.reset();
    notifyDelegateOfErrorWithCode(kSBErrorRollOverReachability, "No network connection for rollover");
}

// Honours ignoreNewAdRequests_ before switching threads, and honours it again when the posted call
// runs.
void SwitchboardView::rollOver() {
    if (ignoreNewAdRequests_)
        return;
    if (!platform::RunLoop::isMainThread()) {
        std::weak_ptr<SwitchboardView> weakSelf = sharedSelf();
        platform::performOnMain([weakSelf] {
            if (auto s = weakSelf.lock())
                s->rollOver();
        });
        return;
    }
    makeAdRequest(false);
}

void SwitchboardView::notifyDelegateOfErrorWithCode(int code, const std::string& description) {
    notifyDelegateOfError(SwitchboardError(code, description));
}

// The error is kept in lastError_ before the delegate hears of it, with usingBackup false.
void SwitchboardView::notifyDelegateOfError(const platform::Error& error) {
    lastError_ = error;
    auto self = sharedSelf(); // the host may let the slot go while it is told
    if (delegateResponds("switchboardDidFailToReceiveAd:usingBackup:"))
        delegate()->switchboardDidFailToReceiveAd(this, false);
}

// ---------------------------------------------------------------------------------------------
// Showing ads

std::shared_ptr<platform::View> SwitchboardView::adView() const {
    // The ad view is the first subview tagged kAdViewTag; transitionToView keeps that tag on only
    // one view at a time.
    for (const auto& v : subviews())
        if (v->tag() == kAdViewTag)
            return v;
    return nullptr;
}

bool SwitchboardView::adExists() const {
    return adView() != nullptr;
}

// Records the host's own view weakly, so showingHostView can tell it from a network's view.
void SwitchboardView::replaceBannerViewWith(const std::shared_ptr<platform::View>& view) {
    hostView_ = view;
    transitionToView(view);
}

bool SwitchboardView::showingHostView() const {
    auto shown = adView();
    return shown && shown == hostView_.lock();
}

// Gives 1 to kAnimatedTransitionCount, so type 0 (no animation) is never drawn.
int SwitchboardView::randomTransitionType() {
    return static_cast<int>(randomValue() % kAnimatedTransitionCount) + 1;
}

// Posted to a later turn, so the delegate hears of the new ad after the current call returns.
void SwitchboardView::queueDidAnimateToNewAdIn() {
    if (!delegateResponds("switchboardDidAnimateToNewAdIn:"))
        return;
    std::weak_ptr<SwitchboardView> weakSelf = sharedSelf();
    platform::RunLoop::main().perform([weakSelf] {
        auto s = weakSelf.lock();
        if (!s)
            return;
        if (auto d = s->delegate())
            d->switchboardDidAnimateToNewAdIn(s.get());
    });
}

// Puts `incoming` in as the tagged ad view, either at once or through the configured animation.
void SwitchboardView::transitionToView(const std::shared_ptr<platform::View>& incoming) {
    if (!incoming)
        return;
    auto current = adView();
    // No new ad replaces the banner while a screen is up; it goes in when the screen closes.
    // An ad that opened its own screen on arrival (a full-screen video) goes in as it is.
    bool ownScreen = std::any_of(modalAdapters_.begin(), modalAdapters_.end(),
                                 [&](const auto& held) { return held->adNetworkView() == incoming; });
    // Only one view waits: a later ad arriving during the same modal screen replaces the one
    // waiting.
    if (current && showingModalView() && !ownScreen) {
        SBLogDebug("Modal view is active, the new ad waits until it closes");
        viewAfterModal_ = incoming;
        return;
    }
    if (current == incoming) {
        SBLogDebug("ignoring ad transition to itself");
        return;
    }
    // The tags move before any view is added, so adView finds the incoming view from here on.
    incoming->setTag(kAdViewTag);
    if (!current) {
        addSubview(incoming);
        queueDidAnimateToNewAdIn();
        return;
    }
    current->setTag(0);

    // The configured type, or a random one for kTransitionRandom; when there is no current adapter
    // or it refuses the type, a random type replaces it.
    int type = config_ ? config_->bannerAnimationType() : kTransitionNone;
    if (type == kTransitionRandom) {
        type = randomTransitionType();
        SBLogDebug("Animation type chosen by random is %d", type);
    }
    if (!currAdapter_ || !currAdapter_->isBannerAnimationOK(type))
        type = randomTransitionType();
    const TransitionRow& row = transitionRow(type);

    // No animation: the old view goes at once and the delegate is told on a later turn.
    if (row.style == TransitionStyle::None) {
        current->removeFromSuperview();
        addSubview(incoming);
        queueDidAnimateToNewAdIn();
        return;
    }

    // Start states are set outside the animation block: a 320-wide view sliding from the left
    // starts at x = -320, one sliding from the right starts at the slot's width, and a fade starts
    // at alpha 0.
    platform::Rect frame = incoming->frame();
    switch (row.style) {
    case TransitionStyle::SlideFromLeft:
        frame.origin.x = -frame.width();
        incoming->setFrame(frame);
        addSubview(incoming);
        break;
    case TransitionStyle::SlideFromRight:
        frame.origin.x = bounds().width();
        incoming->setFrame(frame);
        addSubview(incoming);
        break;
    case TransitionStyle::Fade:
        incoming->setAlpha(0);
        addSubview(incoming);
        break;
    default:
        break;
    }

    SBLogDebug("Beginning SwitchboardAdTransition animation currAdView %p incoming %p", current.get(),
               incoming.get());
    std::weak_ptr<SwitchboardView> weakSelf = sharedSelf();
    // Inside the block only the end states are set, so the platform animates from the start states
    // to them. View transitions swap the subviews inside the block so the swap itself is animated.
    platform::View::beginAnimations(kTransitionAnimationID);
    // The old view is kept until the animation has ended.
    platform::View::setAnimationDidStop([weakSelf, current](const std::string& animationID, bool finished) {
        if (auto s = weakSelf.lock())
            s->newAdAnimationDidStop(animationID, finished, current);
    });
    platform::View::setAnimationBeginsFromCurrentState(true);
    platform::View::setAnimationDuration(kTransitionDuration);
    switch (row.style) {
    case TransitionStyle::ViewTransition:
        addSubview(incoming);
        current->removeFromSuperview();
        platform::View::setAnimationTransition(row.viewTransition, *this, false);
        break;
    case TransitionStyle::SlideFromLeft:
    case TransitionStyle::SlideFromRight:
        frame.origin.x = 0;
        incoming->setFrame(frame);
        break;
    case TransitionStyle::Fade:
        incoming->setAlpha(1);
        break;
    default:
        break;
    }
    platform::View::commitAnimations();
}

// Runs when the animation ends; the delegate is called directly here rather than queued.
void SwitchboardView::newAdAnimationDidStop(const std::string& animationID, bool finished,
                                            const std::shared_ptr<platform::View>& oldView) {
    SBLogDebug("animation %@ finished %@ context %p", animationID, finished ? "YES" : "NO", oldView.get());
    // The old view leaves the slot, unless it has been shown again meanwhile.
    if (oldView && oldView->superview().get() == this && oldView->tag() != kAdViewTag)
        oldView->removeFromSuperview();
    // The adapter of the replaced banner is let go now that its view is off screen.
    if (lastAdapter_) {
        // Let go with its answer still awaited (a request that the refresh overtook), it can no
        // longer give that answer.
        letGoOfAdapter(lastAdapter_);
        lastAdapter_.reset();
    }
    if (auto d = delegate(); d && d->responds("switchboardDidAnimateToNewAdIn:"))
        d->switchboardDidAnimateToNewAdIn(this);
}

// ---------------------------------------------------------------------------------------------
// Host queries

float SwitchboardView::adRefreshTime() const {
    // The delegate's duration first, then the configuration's, and 0 when neither exists.
    if (auto d = delegate(); d && d->responds("adRefreshDuration"))
        if (auto duration = d->adRefreshDuration())
            return static_cast<float>(*duration);
    return config_ ? static_cast<float>(config_->refreshInterval()) : 0.0f;
}

platform::Size SwitchboardView::actualAdSize() const {
    // A house ad put in after a network failed is sized by itself, not by that network's view.
    if (showingHostView())
        return adView()->frame().size;
    // The current adapter's network view decides the size; the fixed sizes are used only when it
    // has none.
    if (currAdapter_ && currAdapter_->adNetworkView())
        return currAdapter_->adNetworkView()->frame().size;
    platform::logLine("adapter nil");
    if (isTabletDevice())
        return {kTabletAdWidth, kTabletAdHeight};
    return {kSlotWidth, kSlotHeight};
}

// Only the current adapter is told about the rotation.
void SwitchboardView::rotateToOrientation(int orientation) {
    if (currAdapter_)
        currAdapter_->rotateToOrientation(orientation);
}

std::optional<std::string> SwitchboardView::mostRecentNetworkName() const {
    if (currAdapter_ && currAdapter_->networkConfig())
        return currAdapter_->networkConfig()->networkName();
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Metrics

bool SwitchboardView::pointInside(platform::Point point, const platform::Event* event) {
    // A click is reported at most once per adapter, since lastNotifyAdapter_ then matches it, and
    // only for touch events on a network's ad whose adapter asks for metrics.
    bool inside = platform::View::pointInside(point, event);
    // A touch on the host's own view (a house ad) is no click on the network's ad.
    if (inside && currAdapter_ && currAdapter_ != lastNotifyAdapter_.lock() && event && !showingHostView() &&
        event->type() == platform::Event::Type::Touches && currAdapter_->shouldSendExMetric()) {
        lastNotifyAdapter_ = currAdapter_;
        if (const auto& entry = currAdapter_->networkConfig())
            reportExClick(entry->nid(), entry->networkType());
    }
    return inside;
}

// The delegate's URL first; otherwise the default endpoint with the impression path.
void SwitchboardView::reportExImpression(const std::string& nid, int netType) {
    std::optional<std::string> base;
    if (auto d = delegate(); d && d->responds("switchboardImpMetricURL"))
        base = d->switchboardImpMetricURL();
    metricPing(base.value_or(switchboardDefaultEndpoint(kImpressionMetricPath)), nid, netType);
}

void SwitchboardView::reportExClick(const std::string& nid, int netType) {
    std::optional<std::string> base;
    if (auto d = delegate(); d && d->responds("switchboardClickMetricURL"))
        base = d->switchboardClickMetricURL();
    metricPing(base.value_or(switchboardDefaultEndpoint(kClickMetricPath)), nid, netType);
}

// The query carries the app key, network id, network type, locale identifier, library version and
// a fixed client=1; the network type and version are numbers, so they are not escaped.
void SwitchboardView::metricPing(const std::string& base, const std::string& nid, int netType) {
    // Each value is escaped on its own: keys and ids come from the remote configuration.
    std::string query =
        "appid=" + switchboardEscapeQueryValue(config_ ? config_->appKey() : std::string()) +
        "&nid=" + switchboardEscapeQueryValue(nid) + "&type=" + std::to_string(netType) +
        "&country_code=" + switchboardEscapeQueryValue(platform::Locale::current().identifier()) +
        "&appver=" + std::to_string(kSwitchboardLibraryVersion) + "&client=1";
    std::string url = switchboardURLWithQuery(base, query);
    SBLogDebug("Sending metric ping to %@", url);
    auto request = platform::URLRequest::withURLString(url);
    // A URL that does not form a request is logged and no ping is sent.
    if (!request) {
        SBLogError("Cannot send metric ping to malformed URL %@", url);
        return;
    }
    // Fire and forget: the connection keeps itself alive until it ends; its reply is ignored.
    auto connection = platform::URLConnection::create(*request, nullptr, false);
    // Caps how much of the ignored reply is read.
    connection->setMaximumBodyLength(kMaximumPingReplyBytes);
    connection->start();
}

} // namespace mediation
