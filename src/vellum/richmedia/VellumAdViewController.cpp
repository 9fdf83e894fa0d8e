// VellumAdViewController: ad load and unload with the ad's event, visibility, first display
// with impressions and tracking pixels, click-through, dismissal, the touch registry and the
// process-wide event hook.
#include "vellum/richmedia/VellumAdViewController.h"

#include <algorithm>
#include <numbers>
#include <cstdio>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassTable.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/URLConnection.h"
#include "platform/runloop/Clock.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/ReadableFolder.h"
#include "platform/media/Module.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Window.h"
#include "vellum/richmedia/MREmbeddedBrowserController.h"
#include "vellum/richmedia/MRModalAdViewController.h"
#include "vellum/richmedia/VellumAdView.h"
#include "vellum/richmedia/VellumJSBridge.h"
#include "vellum/tracking/VellumAnalyticsManager.h"
#include "vellum/tracking/VellumEventKeys.h"

namespace vellum {
namespace {

constexpr double kReferenceDateOffset = 978307200.0; // 2001-01-01 in seconds since 1970
// registerClasses and unregisterClasses walk this same list, and each name gets a factory that
// builds a VellumAdViewController, so every listed name yields the same class.
constexpr const char* kControllerClassNames[] = {
    "VellumAdViewController", "MRHTMLAdViewController", "MRImageAdViewController",
    "MRAnimatedAdViewController", "MRMovieAdViewController",
};

// Returns the clock reading shifted by kReferenceDateOffset; for example, a clock reading of
// 978307260 gives 60. loadAdViewController stores this value as the event's start time, and
// firstTimeDisplayed stores it again.
double nowSinceReferenceDate() {
    return platform::Clock::current().now() - kReferenceDateOffset;
}

// Dereferences sharedInstance without checking it, so the shared manager must exist whenever the
// controller logs.
VellumAnalyticsManager& analytics() {
    return *VellumAnalyticsManager::sharedInstance();
}

// The identity under which every controller posts its ad event, registered once per
// analytics manager, so that a controller that is gone leaves no registration behind.
const char kAdViewedSender = 0;
// The manager is held weakly so this record does not keep it alive; once that manager is
// destroyed, lock() returns null and the next registerWithAnalytics registers again.
std::weak_ptr<VellumAnalyticsManager>& registeredManager() {
    static std::weak_ptr<VellumAnalyticsManager> manager;
    return manager;
}
// Registers at most once per manager instance. If sharedInstance returns the manager already
// recorded, nothing happens. A different instance, including one seen after resetForTesting clears
// the record, is registered for prodNotifications with kAdViewedSender as the sender.
void registerWithAnalytics() {
    auto manager = VellumAnalyticsManager::sharedInstance();
    if (registeredManager().lock() == manager)
        return;
    manager->observeNotifications(VellumAdViewController::prodNotifications(), &kAdViewedSender);
    registeredManager() = manager;
}

// Shared by all controllers. The set holds strong references, so a monitored controller stays
// alive until stopMonitoringAdVisibility or resetForTesting removes it. A single timer drives
// testAdVisibility for every member.
struct VisibilityState {
    std::set<std::shared_ptr<VellumAdViewController>> monitored;
    std::shared_ptr<platform::Timer> timer;
};
VisibilityState& visibility() {
    static VisibilityState state;
    return state;
}

// ---- Event hook ----
std::shared_ptr<platform::Event>& storedEventSlot() {
    static std::shared_ptr<platform::Event> event;
    return event;
}
// Makes install idempotent, so the application's dispatch is wrapped only once however often
// install runs.
bool& hookInstalled() {
    static bool installed = false;
    return installed;
}

// Keyed by view address, and each entry pairs an observer with the rect it watches. A view's
// entries build up in the order they were added, and identical entries are allowed.
std::map<const platform::View*, std::vector<TouchTracking::Entry>>& touchRegistry() {
    static std::map<const platform::View*, std::vector<TouchTracking::Entry>> registry;
    return registry;
}

// Installed before main.
const bool kEventHookInstalled = [] {
    // Runs during static initialisation of this file, so the dispatch is wrapped before events
    // flow; isInstalled also requires this flag.
    VellumEventHook::install();
    return true;
}();

// Any program that links the engine can show its ads: the controller classes are registered
// as the program loads.
[[maybe_unused]] const bool kControllerClassesRegistered = [] {
    VellumAdViewController::registerClasses();
    return true;
}();

} // namespace

// Wraps the application's event dispatch. The new dispatch copies each touch event into the stored
// slot and then forwards every event to the dispatch it replaced, or to defaultSendEvent when
// there was none.
void VellumEventHook::install() {
    if (hookInstalled())
        return;
    hookInstalled() = true;
    // The replaced dispatch is only returned after the new lambda is built, so the lambda captures
    // a shared holder and reads it at call time, by which point the holder has been filled.
    auto previous = std::make_shared<platform::Application::EventDispatch>();
    *previous = platform::Application::replaceEventDispatch(
        [previous](platform::Application& application, const platform::Event& event) {
            // Only touch events overwrite the slot; other events leave the stored touch as it was.
            if (event.type() == platform::Event::Type::Touches)
                storedEventSlot() = std::make_shared<platform::Event>(event);
            if (*previous)
                (*previous)(application, event);
            else
                application.defaultSendEvent(event);
        });
}
bool VellumEventHook::isInstalled() {
    // True only once install has run and this file's static initialiser has completed.
    return hookInstalled() && kEventHookInstalled;
}
std::shared_ptr<platform::Event> VellumEventHook::storedEvent() {
    return storedEventSlot();
}
void VellumEventHook::resetStoredEventForTesting() {
    storedEventSlot().reset();
}

// ---- Touch registry ----
void TouchTracking::tellObjectAboutTouchInRect(std::shared_ptr<void> observer, const platform::Rect& rect,
                                               const platform::View* view) {
    // Appends even when the same observer and rect are already present; ignoreTouchesInRect later
    // removes all such copies together. operator[] creates the view's list on first use.
    touchRegistry()[view].push_back({std::move(observer), rect});
}
// Finds the first entry whose rect equals rect, then removes every entry with both that entry's
// observer and rect. Entries for the same rect held by other observers stay. Nothing happens if
// the view has no list or no rect matches, and a list emptied this way stays in the map.
void TouchTracking::ignoreTouchesInRect(const platform::Rect& rect, const platform::View* view) {
    auto found = touchRegistry().find(view);
    if (found == touchRegistry().end())
        return;
    auto& entries = found->second;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->rect == rect) {
            // The entry is copied before erase_if because erasing invalidates the iterator it came
            // from.
            const Entry first = *it;
            std::erase_if(entries, [&](const Entry& e) { return e.object == first.object && e.rect == first.rect; });
            return;
        }
    }
}
void TouchTracking::ignoreTouchesInView(const platform::View* view) {
    // Drops all entries for the view in one step, whichever observers they belong to.
    touchRegistry().erase(view);
}
std::vector<TouchTracking::Entry> TouchTracking::entriesForView(const platform::View* view) {
    auto found = touchRegistry().find(view);
    // Returns a copy, so callers can iterate while the registry changes.
    return found == touchRegistry().end() ? std::vector<Entry>{} : found->second;
}
void TouchTracking::resetForTesting() {
    touchRegistry().clear();
}

// ---- Controller ----
VellumAdViewController::VellumAdViewController() = default;

// Tears down what the controller may still hold: the expanded ad is dismissed, both observers are
// removed, and the web view's delegate is cleared so the view cannot call back into this object.
VellumAdViewController::~VellumAdViewController() {
    if (modalAdVC_)
        modalAdVC_->dismissAd();
    if (movieFinishToken_.isValid())
        platform::NotificationCenter::defaultCenter().removeObserver(movieFinishToken_);
    if (terminateToken_)
        platform::Application::shared().removeObserver(terminateToken_);
    if (webView_)
        webView_->setDelegate({});
}

// Every name maps to a factory that makes a VellumAdViewController, registered under the
// VellumAdViewControllerBase type.
void VellumAdViewController::registerClasses() {
    for (const char* name : kControllerClassNames)
        platform::ClassTable::registerClass<VellumAdViewControllerBase>(
            name, [] { return std::make_shared<VellumAdViewController>(); });
}

void VellumAdViewController::unregisterClasses() {
    for (const char* name : kControllerClassNames)
        platform::ClassTable::unregisterClass(name);
}

// static_pointer_cast does no checking, so sharedController must return this object, which is a
// VellumAdViewController.
std::shared_ptr<VellumAdViewController> VellumAdViewController::self() {
    return std::static_pointer_cast<VellumAdViewController>(sharedController());
}

// n.object is the event only when withEvent is set and an event exists; otherwise it is the
// controller itself, as happens for posts made before loadAdViewController creates the event.
void VellumAdViewController::post(const char* name, bool withEvent) {
    platform::Notification n;
    n.name = name;
    // The ad's event travels as the notification's object; the controller is its sender.
    if (withEvent && event_)
        n.object = event_;
    else
        n.object = self();
    n.sender = this;
    platform::NotificationCenter::defaultCenter().post(n);
}

// Does nothing until loadAdViewController has created event_, so exit codes set before loading are
// not recorded anywhere.
void VellumAdViewController::setExit(int code) {
    if (event_)
        event_->setNumber(platform::Value(code), MRAdExitKey);
}

// Setting the same view does nothing. When an ad is present and the view is loaded, the root view
// is detached from its old host, and only loadAdViewController adds it back. monitorVisibility
// then makes sure this controller is in the visibility set.
void VellumAdViewController::setAdView(const std::shared_ptr<VellumAdView>& view) {
    if (view == adView_.lock())
        return;
    if (ad_ && isViewLoaded())
        this->view()->removeFromSuperview();
    adView_ = view;
    monitorVisibility();
}

void VellumAdViewController::loadView() {
    auto adView = adView_.lock();
    // The root view takes the slot view's size at the origin, or an empty rect when there is no
    // slot view.
    platform::Rect frame = adView ? platform::Rect({0, 0}, adView->bounds().size) : platform::Rect{};
    auto root = std::make_shared<platform::View>(frame);
    setView(root);
    // Without an ad or a main file, the root view stays empty and webView_ stays null.
    if (!ad_ || !ad_->mainFile)
        return;
    // Only a page inside the ad's own folder is shown: the folder the ad's pages read is asked
    // whether the page opens beneath it (or is not there yet).
    auto page = ad_->mainFilePath();
    const auto adFolder = ad_->path();
    const auto readable = ad_->readableFolder();
    // A missing page path, or one the readable folder refuses, is logged and leaves webView_ null.
    if (!page || !readable.allows(platform::URL::fileURL(*page))) {
        analytics().logDebug("ad %s names a main file outside its folder: %s", ad_->adID.value_or("").c_str(),
                             ad_->mainFile->c_str());
        return;
    }
    webView_ = std::make_shared<platform::WebView>(platform::Rect({0, 0}, frame.size));
    // The delegate is held weakly, so the web view does not keep the controller alive; the
    // destructor also clears it.
    webView_->setDelegate(std::weak_ptr<platform::WebViewDelegate>(self()));
    // The ad's pages read only the ad's own folder.
    if (adFolder)
        webView_->setReadableFolder(readable);
    root->addSubview(webView_);
    // The page may ask for a sound at any time ("playsound"), whose player opens the file on this
    // thread: the media modules start loading now, off the main thread, so that the sound finds
    // them loaded rather than waiting for them.
    platform::preloadMediaModules();
    // The checked page loads as a file URL, and the delegate methods at the end of this file route
    // its progress to the JS bridge.
    webView_->loadRequest(platform::URLRequest(platform::URL::fileURL(*page)));
}

// Joins visibility checks and registers for touches as soon as the root view exists.
void VellumAdViewController::viewDidLoad() {
    monitorVisibility();
    enableTouchCapture();
}

// With no ad, the slot view is asked to fetch one and nothing else happens. With an ad, this
// builds the viewed event (ID, loaded exit code, start time), places the root view in the slot
// view or the key window, makes this controller the JS bridge delegate, marks it loaded, posts
// AdVCDidLoad and watches for termination.
void VellumAdViewController::loadAdViewController() {
    auto adView = adView_.lock();
    if (!ad_) {
        if (adView)
            adView->loadAd();
        else
            analytics().logDebug("-loadAdViewController called with no ad and no adView.");
        return;
    }
    registerWithAnalytics();
    appCapturesSwipe_ = true;
    clickThroughURLString_ = ad_->clickThroughURLString;
    // Replaces any earlier event. firstTimeDisplayed later overwrites the start time set below
    // when the ad is first seen.
    event_ = std::make_shared<VellumEvent>(MRAdViewedKey);
    event_->setString(ad_->adID.value_or(""), MRAdIDKey);
    setExit(MRAdExitCode::kLoaded);
    event_->setNumber(platform::Value(nowSinceReferenceDate()), MRAdStartTimeKey);
    // Already seen on screen (the slot view was tested when linked): the clock runs from now.
    if (visible_)
        event_->startRecordingViewDuration();
    if (adView) {
        adView->addSubview(view());
        // An explicit slot key wins; otherwise the name for the slot type is used.
        std::string slot = adView->adSlotKey().value_or(VellumAdServer::nameForSlotType(adView->adSlotType()));
        event_->setString(slot, MRAdSlotKey);
        event_->setString(std::to_string(ad_->adVersion), MRAdVersionKey);
    } else if (auto key = platform::Application::shared().keyWindow()) {
        key->addSubview(view());
    }
    VellumJSBridge::sharedInstance()->setDelegate(self());
    loaded_ = true;
    post(AdVCDidLoad, true);
    // The observer holds the controller weakly so the application's list does not keep it alive;
    // the token is removed on unload or destruction.
    std::weak_ptr<VellumAdViewController> weak = self();
    terminateToken_ = platform::Application::shared().addObserver(
        platform::kApplicationWillTerminateNotification, [weak](const std::string&) {
            if (auto strong = weak.lock())
                strong->appWillTerminate();
        });
}

// Runs at most once per load, because loaded_ is cleared first. It reports the event, stops touch
// capture and visibility checks, detaches the view, stops the expanded page, drops the termination
// observer, posts AdVCDidUnload, and forgets the ad and the click-through URL. event_ is kept.
void VellumAdViewController::unloadAdViewController() {
    if (!loaded_)
        return;
    // Holds a strong reference for the whole method, since stopMonitoringVisibility drops the
    // visibility set's reference, which may be the last one.
    auto keep = self();
    loaded_ = false;
    // Must come before ad_ is reset, because trackAdEvent returns early when there is no ad.
    trackAdEvent();
    disableTouchCapture();
    stopMonitoringVisibility();
    if (isViewLoaded())
        view()->removeFromSuperview();
    if (modalAdVC_)
        if (auto page = modalAdVC_->webView())
            page->stopLoading();
    if (terminateToken_) {
        platform::Application::shared().removeObserver(terminateToken_);
        terminateToken_ = 0;
    }
    post(AdVCDidUnload, true);
    clickThroughURLString_.reset();
    ad_.reset();
}

// Posts the viewed event only when an ad and an event exist and a positive start time is recorded.
// An exit code that is unset or still kLoaded becomes kReportedWhileShown, so codes set by
// dismissal, click-through or termination are kept. The sender is kAdViewedSender, the identity
// registered with analytics.
void VellumAdViewController::trackAdEvent() {
    if (!ad_ || !event_)
        return;
    const auto start = event_->numbers().find(MRAdStartTimeKey);
    // A missing key or a non-number value counts as 0, which stops the report.
    const double startTime = start == event_->numbers().end() ? 0 : start->second.number().value_or(0);
    if (startTime <= 0)
        return;
    const auto exit = event_->numbers().find(MRAdExitKey);
    const auto code = exit == event_->numbers().end() ? 0 : exit->second.integer().value_or(0);
    if (code == 0 || code == MRAdExitCode::kLoaded)
        setExit(MRAdExitCode::kReportedWhileShown);
    platform::Notification n;
    n.name = AdVCAdViewedNotification;
    n.object = event_;
    n.sender = &kAdViewedSender;
    platform::NotificationCenter::defaultCenter().post(n);
}

// The exit code is set before unloading so that trackAdEvent reports termination rather than
// kReportedWhileShown.
void VellumAdViewController::appWillTerminate() {
    setExit(MRAdExitCode::kApplicationTerminated);
    unloadAdViewController();
}

// Stops the duration clock and clears visible_; testAdVisibility has already cleared visible_
// before calling this.
void VellumAdViewController::viewDidDisappear(bool) {
    if (event_)
        event_->stopRecordingViewDuration();
    visible_ = false;
}

// Restarts the duration clock on every appearance; firstTimeDisplayed only acts on the first one.
void VellumAdViewController::viewDidAppearInternal() {
    if (event_)
        event_->startRecordingViewDuration();
    firstTimeDisplayed();
}

// Asks the slot view's delegate, and only an explicit false stops the hide; having no slot view or
// no delegate means hide. The exit code becomes kDismissed even when the delegate refuses.
void VellumAdViewController::dismissAd() {
    auto adView = adView_.lock();
    std::optional<bool> answer;
    if (adView)
        if (auto delegate = adView->delegate())
            answer = delegate->adViewShouldHide(*adView);
    setExit(MRAdExitCode::kDismissed);
    if (answer == false)
        return;
    hideAd();
}

// Fades the slot view to transparent and unloads in the completion handler; without a slot view it
// unloads at once. The weak capture means a controller destroyed during the animation is simply
// not unloaded.
void VellumAdViewController::hideAd() {
    auto adView = adView_.lock();
    if (!adView) {
        unloadAdViewController();
        return;
    }
    std::weak_ptr<VellumAdViewController> weak = self();
    platform::View::animate(
        platform::kDefaultAnimationDuration, [adView] { adView->setAlpha(0); },
        [weak](const std::string&, bool) {
            if (auto strong = weak.lock())
                strong->unloadAdViewController();
        });
}

// ---- Visibility ----
void VellumAdViewController::monitorVisibility() {
    if (isViewLoaded())
        view()->setUserInteractionEnabled(true);
    // The set keeps one entry per controller, so repeated calls from setAdView and viewDidLoad add
    // no duplicates, but each call still starts the timer and runs a check.
    monitorAdVisibility(self());
}

void VellumAdViewController::stopMonitoringVisibility() {
    stopMonitoringAdVisibility(*this);
}

void VellumAdViewController::monitorAdVisibility(const std::shared_ptr<VellumAdViewController>& controller) {
    if (controller)
        visibility().monitored.insert(controller);
    startVisibilityTimer();
}

// Matches by address because only a reference is given. The timer stops when the last controller
// leaves.
void VellumAdViewController::stopMonitoringAdVisibility(const VellumAdViewController& controller) {
    auto& state = visibility();
    for (auto it = state.monitored.begin(); it != state.monitored.end(); ++it)
        if (it->get() == &controller) {
            state.monitored.erase(it);
            break;
        }
    if (state.monitored.empty())
        stopVisibilityTimer();
}

// Returns a copy in the set's pointer order.
std::vector<std::shared_ptr<VellumAdViewController>> VellumAdViewController::monitoredAds() {
    const auto& monitored = visibility().monitored;
    return {monitored.begin(), monitored.end()};
}

// The timer is created once and reused. Each call adds it to the current run loop again and then
// tests at once, so a newly monitored ad is checked without waiting an interval.
void VellumAdViewController::startVisibilityTimer() {
    auto& state = visibility();
    if (!state.timer)
        state.timer = platform::Timer::create(kVisibilityInterval, true, [](platform::Timer&) { testAdVisibility(); });
    platform::RunLoop::current().add(state.timer);
    testAdVisibility();
}

// The timer is invalidated and dropped, so the next startVisibilityTimer builds a fresh one.
void VellumAdViewController::stopVisibilityTimer() {
    auto& state = visibility();
    if (state.timer && state.timer->isValid())
        state.timer->invalidate();
    state.timer.reset();
}

// A value in user defaults takes precedence when that key is set there. Otherwise the main
// bundle's info dictionary decides, where a non-zero number means disabled. A missing or
// non-numeric entry means checks run.
bool VellumAdViewController::adVisibilityCheckDisabled() {
    auto& defaults = platform::UserDefaults::standard();
    if (defaults.objectForKey(kAdVisibilityCheckDisabledKey))
        return defaults.boolForKey(kAdVisibilityCheckDisabledKey);
    const auto& info = platform::Bundle::main().infoDictionary();
    auto found = info.find(kAdVisibilityCheckDisabledKey);
    if (found == info.end())
        return false;
    if (auto b = found->second.number())
        return *b != 0;
    return false;
}

// Gives the probe point in the coordinates of the last window in the application's list. A loaded
// controller probes its root view's centre, otherwise the slot view's centre is used, and with
// neither it returns the origin.
platform::Point VellumAdViewController::visibilityTestPoint() const {
    auto windows = platform::Application::shared().windows();
    const platform::View* target = windows.empty() ? nullptr : windows.back().get();
    auto adView = adView_.lock();
    if (loaded_) {
        auto v = const_cast<VellumAdViewController*>(this)->view();
        platform::Point c = v->center();
        // For a root view taller than kTallViewHeight, the probe moves up by
        // kTallViewTestPointRaise instead of sitting at the exact centre.
        if (v->frame().height() > kTallViewHeight)
            c.y -= kTallViewTestPointRaise;
        // The centre is in the superview's coordinates.
        auto super = v->superview();
        return super ? super->convertPoint(c, target) : c;
    }
    if (!adView)
        return {0, 0};
    auto super = adView->superview();
    return super ? super->convertPoint(adView->center(), target) : adView->center();
}

// Iterates over a copy because the notifications posted below may add or remove controllers, and
// the count check skips any removed during the loop. When checks are disabled, every monitored ad
// counts as displayed, with no appear notification.
void VellumAdViewController::testAdVisibility() {
    const auto monitored = visibility().monitored;
    if (adVisibilityCheckDisabled()) {
        for (const auto& c : monitored)
            c->firstTimeDisplayed();
        return;
    }
    for (const auto& c : monitored) {
        if (!visibility().monitored.count(c))
            continue;
        auto adView = c->adView_.lock();
        // A hidden slot view is skipped without changing visible_, so its last state holds.
        if (adView && adView->isHidden())
            continue;
        // A loaded controller is judged by its root view; otherwise the slot view is used.
        std::shared_ptr<platform::View> target = c->loaded_ ? c->view() : adView;
        if (!target)
            continue;
        auto window = target->window();
        // A target outside any window counts as not visible, which can trigger a disappearance.
        bool isVisible = false;
        if (window) {
            auto event = VellumEventHook::storedEvent();
            auto point = c->visibilityTestPoint();
            // Visible means the hit test at the probe point lands on the target or one of its
            // descendants. The stored touch may be null when no touch has been seen.
            auto hit = window->hitTest(window->convertPoint(point, nullptr), event.get());
            isVisible = hit && hit->isDescendantOf(target.get());
        }
        // Notifications fire only on transitions, so a steady state posts nothing on later ticks.
        if (isVisible && !c->visible_) {
            c->visible_ = true;
            c->viewDidAppearInternal();
            c->post(AdVCDidAppear, true);
        } else if (!isVisible && c->visible_) {
            c->visible_ = false;
            c->viewDidDisappear(false);
            c->post(AdVCDidDisappear, true);
        }
    }
}

std::size_t VellumAdViewController::monitoredAdCount() {
    return visibility().monitored.size();
}
bool VellumAdViewController::visibilityTimerRunning() {
    return visibility().timer && visibility().timer->isValid();
}
void VellumAdViewController::resetForTesting() {
    stopVisibilityTimer();
    visibility().monitored.clear();
    registeredManager().reset();
    TouchTracking::resetForTesting();
    VellumEventHook::resetStoredEventForTesting();
}

// firstView_ makes every later call return at once. The first call records both impressions,
// resets the start time to now so the reported duration counts from first display, and fires each
// tracking pixel in order.
void VellumAdViewController::firstTimeDisplayed() {
    if (firstView_ || !ad_)
        return;
    firstView_ = true;
    ad_->recordImpression();
    ad_->recordImpressionForCap();
    if (event_)
        event_->setNumber(platform::Value(nowSinceReferenceDate()), MRAdStartTimeKey);
    if (ad_->trackingPixels)
        for (const auto& pixel : *ad_->trackingPixels)
            sendTrackingPixel(pixel);
}

namespace {
// Replaces each occurrence from left to right, resuming after the inserted text so the replacement
// is never rescanned; for example, "a%Xb%X" with "%X" replaced by "1" gives "a1b1". An empty
// pattern does nothing.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty())
        return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}
} // namespace

// Substitutes the percent-encoded device ID and the ad's random value into the template, then
// creates a connection with a null delegate argument. ad_ must be set, and firstTimeDisplayed only
// calls this with one. The User-Agent is the ad's own, else the existing server's, else empty.
void VellumAdViewController::sendTrackingPixel(const std::string& text) {
    std::string url = text;
    replaceAll(url, kDeviceIDPixelMacro, platform::percentEncodeQueryValue(VellumAnalyticsManager::deviceID()));
    replaceAll(url, kRandomPixelMacro, std::to_string(ad_->randomValue));
    analytics().logInternal("Tracking Pixel request being sent: %s", url.c_str());
    auto request = platform::URLRequest::withURLString(url);
    if (!request) {
        analytics().logInternal("can't create a connection for %s", url.c_str());
        analytics().logDebug("Tracking Pixel connection could not be established");
        return;
    }
    std::string agent = ad_->userAgent.value_or("");
    if (agent.empty())
        if (auto server = VellumAdServer::existing())
            agent = server->userAgent;
    request->setValue(agent, "User-Agent");
    platform::URLConnection::create(*request, nullptr);
}

// ---- Click-through ----
void VellumAdViewController::performClickThrough() {
    if (!clickThroughURLString_ || clickThroughURLString_->empty())
        return;
    disableTouchCapture();
    performClickThrough(*clickThroughURLString_);
    std::weak_ptr<VellumAdViewController> weak = self();
    platform::RunLoop::current().performAfter(kTouchCaptureResumeDelay, [weak] {
        if (auto strong = weak.lock())
            if (strong->loaded_)
                strong->enableTouchCapture();
    });
}

// The slot view decides. true opens the mini browser and posts nothing; false, or no slot view,
// records the URL on the event and posts AdVCAdClickedNotification.
void VellumAdViewController::performClickThrough(const std::string& url) {
    auto adView = adView_.lock();
    const bool answer = adView ? adView->adVCClickedThroughTo(url) : false;
    if (answer) {
        showClickThroughInMiniBrowser(url);
        return;
    }
    if (event_)
        event_->setString(url, MRAdUrlStringKey);
    post(AdVCAdClickedNotification, true);
}

void VellumAdViewController::showClickThroughInMiniBrowser(const std::string& url) {
    // The exit code is recorded before the browser opens, so the later report carries it.
    setExit(MRAdExitCode::kClickThrough);
    // The mini browser ends this when its page shows or when it closes.
    platform::Application::shared().beginIgnoringInteractionEvents();
    MREmbeddedBrowserController::sharedInstance()->showURL(url, ad_ ? ad_->adID : std::nullopt, adView_.lock(),
                                                           event_);
}

void VellumAdViewController::dismissEmbeddedBrowser() {
    MREmbeddedBrowserController::sharedInstance()->dismiss();
}

std::shared_ptr<VellumAdViewController> VellumAdViewController::adVC() const {
    return std::static_pointer_cast<VellumAdViewController>(
        const_cast<VellumAdViewController*>(this)->sharedController());
}

// Answers only for the exact, case-sensitive names in this list.
bool VellumAdViewController::responds(std::string_view selector) const {
    static constexpr std::string_view kImplemented[] = {"dismissAd",          "dismissEmbeddedBrowser",
                                                        "audioPlayBackDidStart", "audioPlayBackDidFinish",
                                                        "expandAd",           "expandAdExternal"};
    return std::find(std::begin(kImplemented), std::end(kImplemented), selector) != std::end(kImplemented);
}

// Forwarded to the expanded controller while one exists; otherwise kept in strRequest_ on this
// controller.
void VellumAdViewController::setTHEStrRequest(const std::string& request) {
    if (modalAdVC_)
        modalAdVC_->setStrRequest(request);
    else
        strRequest_ = request;
}

// ---- Expansion ----
bool VellumAdViewController::expandGateOpen() const {
    // Expansion needs no open expanded controller, plus an ad with an expanded main file and a
    // non-zero expanded width and height, so a second expansion while one is open is refused.
    return !modalAdVC_ && ad_ && ad_->expandedMainFile && ad_->expandedWidth != 0 && ad_->expandedHeight != 0;
}

void VellumAdViewController::expandAd() {
    // The slot's frame is recorded even when the gate turns out to be closed.
    if (auto adView = adView_.lock())
        originalAdFrame_ = adView->frame();
    if (!expandGateOpen())
        return;
    // Visibility checks stop before expanding and start again only through monitorVisibility.
    stopMonitoringVisibility();
    expandModalAd();
    // Stores the raw clock time, unlike the reference-date start time.
    if (event_)
        event_->setNumber(platform::Value(platform::Clock::current().now()), MRAdExpandKey);
}

// Same as expandAd except that the slot's frame is not recorded and the time goes under
// MRAdAppForceExpandKey.
void VellumAdViewController::expandAdExternal() {
    if (!expandGateOpen())
        return;
    stopMonitoringVisibility();
    expandModalAd();
    if (event_)
        event_->setNumber(platform::Value(platform::Clock::current().now()), MRAdAppForceExpandKey);
}

// Creates the expanded controller sharing this event and records the host view's frame and the
// starting orientation. It starts the movement timer when expandableType equals 1 and puts the
// expanded view on the key window.
void VellumAdViewController::expandModalAd() {
    auto& app = platform::Application::shared();
    // The expanded controller ends this when its page has shown, or when it collapses.
    app.beginIgnoringInteractionEvents();
    modalAdVC_ = MRModalAdViewController::create(self(), event_);
    if (isViewLoaded())
        if (auto super = view()->superview())
            baseFrame_ = super->frame();
    baseOrientation_ = static_cast<int>(app.statusBarOrientation());
    if (ad_ && ad_->expandableType == 1)
        MRModalAdViewController::startExpandableMovementTimer();
    auto expanded = modalAdVC_->view();
    // With no key window the expanded view is not added, but viewWillAppear below still runs.
    if (auto key = app.keyWindow())
        key->addSubview(expanded);
    // A view added straight to a window gets no appearance calls of its own.
    modalAdVC_->viewWillAppear(false);
}

// ---- Movie ----
namespace {

constexpr platform::Rect kMovieFrame{0, 0, 480, 320};
constexpr platform::Rect kMovieBackground{0, 0, 320, 480};
constexpr platform::Rect kMovieBar{0, 0, 480, 44};
constexpr double kSpinnerSize = 40;

// `path` (absolute, or relative to the ad's folder; "." and ".." applied as text) when it
// names a file below the folder that `granted` opens beneath it (a link followed only while it
// stays beneath), or one not there: asked of the folder the player then reads through.
std::optional<std::filesystem::path> insideFolder(const platform::ReadableFolder& granted,
                                                  const std::filesystem::path& path) {
    // Needs both a folder and a non-empty path.
    const auto& folder = granted.folder();
    if (!folder || path.empty())
        return std::nullopt;
    // Relative paths are joined to the folder, and lexically_normal resolves "." and ".." as text;
    // for example, "media/../clip.mp4" under /ad becomes /ad/clip.mp4.
    const auto file = (path.is_absolute() ? path : *folder / path).lexically_normal();
    const auto below = platform::nameBelow(file, *folder);
    // The folder itself (".") is rejected, as is anything the readable folder refuses.
    if (!below || *below == "." || !granted.allows(platform::URL::fileURL(file)))
        return std::nullopt;
    return file;
}

} // namespace

// Picks the source by whether the first four characters equal "http" or "file", ignoring case. Web
// URLs play as given; file URLs and bare paths play only if they lie inside the ad's folder. Any
// earlier movie is ended first, then the backdrop, spinner, Done bar and player are built and
// attached.
void VellumAdViewController::createAndPlayVideo(const std::string& url) {
    const std::string prefix = url.substr(0, std::min<std::size_t>(4, url.size()));
    std::optional<platform::URL> source;
    const auto folder = ad_ ? ad_->path() : std::nullopt;
    // The player reads the ad's own folder only; whether a local movie is one of the ad's
    // files is asked of the same folder.
    const auto readable = ad_ ? ad_->readableFolder() : platform::ReadableFolder();
    if (url.size() >= 4 && containsIgnoringCase(prefix, "http")) {
        source = platform::URL::parse(url);
    } else if (url.size() >= 4 && containsIgnoringCase(prefix, "file")) {
        // A local movie must be one of the ad's own files.
        auto parsed = platform::URL::parse(url);
        if (parsed && folder)
            if (auto inside = insideFolder(readable, parsed->path()))
                source = platform::URL::fileURL(*inside);
    } else if (folder) {
        // A bare path must also be relative; an absolute one is refused even when it lies inside
        // the folder.
        if (auto inside = insideFolder(readable, url); inside && !std::filesystem::path(url).is_absolute()) {
            analytics().logDebug("Movie Path %s", inside->c_str());
            source = platform::URL::fileURL(*inside);
            analytics().logDebug("Movie Path %s", source->absoluteString().c_str());
        }
    }
    if (!source) {
        analytics().logDebug("movie %s is neither on the web nor in the ad's folder", url.c_str());
        return;
    }
    // Only one embedded movie at a time: the old player and its chrome are removed before the new
    // one is made.
    if (embeddedMoviePlayer_)
        moviePlayBackDidFinish();
    auto player = platform::MoviePlayerController::create(*source, readable);
    embeddedMoviePlayer_ = player;
    player->setControlStyle(platform::MovieControlStyle::None);
    player->setUseApplicationAudioSession(false);
    auto playerView = player->view();
    playerView->setFrame(kMovieFrame);
    player->play();
    std::weak_ptr<VellumAdViewController> weak = self();
    // Passing the player as the object limits the observer to this player's finish; the token is
    // removed in moviePlayBackDidFinish or the destructor.
    movieFinishToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::MPMoviePlayerPlaybackDidFinishNotification,
        [weak](const platform::Notification&) {
            if (auto c = weak.lock())
                c->moviePlayBackDidFinish();
        },
        player.get());

    auto item = std::make_shared<platform::NavigationItem>("Advertisement");
    item->setRightBarButtonItem(platform::BarButtonItem::withSystemItem(
        platform::BarButtonSystemItem::Done, [weak](platform::BarButtonItem&) {
            if (auto c = weak.lock())
                c->doneButtonAction();
        }));
    backGround_ = std::make_shared<platform::View>(kMovieBackground);
    backGround_->setBackgroundColor(platform::Color::blackColor());
    activityInd_ = std::make_shared<platform::ActivityIndicatorView>(platform::Rect(0, 0, kSpinnerSize, kSpinnerSize));
    activityInd_->setActivityIndicatorViewStyle(platform::ActivityIndicatorViewStyle::WhiteLarge);
    activityInd_->setAutoresizingMask(platform::Autoresizing::FlexibleLeftMargin |
                                      platform::Autoresizing::FlexibleRightMargin |
                                      platform::Autoresizing::FlexibleTopMargin |
                                      platform::Autoresizing::FlexibleBottomMargin);
    activityInd_->setCenter(backGround_->center());
    activityInd_->setHidesWhenStopped(true);
    backGround_->addSubview(activityInd_);
    activityInd_->startAnimating();
    auto bar = std::make_shared<platform::NavigationBar>(kMovieBar);
    bar->setTintColor(platform::Color::blackColor());
    bar->pushNavigationItem(item, true);
    // The movie plays in landscape over a portrait screen.
    const auto turned = platform::AffineTransform::makeRotation(std::numbers::pi / 2).translated(218, -60);
    bar->setTransform(turned);
    playerView->setTransform(turned.translated(-138, 140));
    navBar_ = bar;
    // The key window hosts the movie while expanded, otherwise the root view does; with no host,
    // the player keeps playing but none of the views are added.
    std::shared_ptr<platform::View> host = modalAdVC_ ? platform::Application::shared().keyWindow() : view();
    if (!host)
        return;
    host->addSubview(backGround_);
    host->addSubview(playerView);
    host->addSubview(navBar_);
}

void VellumAdViewController::playMovie() {
    if (ad_ && ad_->mainFile)
        createAndPlayVideo(*ad_->mainFile);
}

void VellumAdViewController::moviePlayBackDidFinish() {
    // The observer is removed first so that stopping the player below cannot reach this method
    // again through the notification.
    if (movieFinishToken_.isValid()) {
        platform::NotificationCenter::defaultCenter().removeObserver(movieFinishToken_);
        movieFinishToken_ = {};
    }
    if (activityInd_)
        activityInd_->stopAnimating();
    // Moved out so embeddedMoviePlayer_ is already null while the player stops; each step checks
    // its object, so a repeated call does nothing more.
    auto player = std::move(embeddedMoviePlayer_);
    if (player) {
        player->stop();
        player->view()->removeFromSuperview();
    }
    if (navBar_)
        navBar_->removeFromSuperview();
    if (backGround_)
        backGround_->removeFromSuperview();
    navBar_.reset();
    backGround_.reset();
    activityInd_.reset();
}

void VellumAdViewController::doneButtonAction() {
    // Stopping ends the movie; its finish notice takes the player and its chrome away, and
    // they go here too in case the movie had not started.
    if (auto player = embeddedMoviePlayer_)
        player->stop();
    moviePlayBackDidFinish();
}

// Returns false when the URL cannot be opened; the second argument is not used.
bool VellumAdViewController::launchAnotherApp(const std::string& url, const std::optional<std::string>&) {
    auto& app = platform::Application::shared();
    return app.canOpenURL(url) && app.openURL(url);
}

// Returns false without a slot view. When the current ad has an ID, that ID becomes the parent and
// the child ID is recorded on the event, and the given parentID is ignored.
bool VellumAdViewController::downloadNewAdIntoBrowser(const std::string& adID,
                                                      const std::optional<std::string>& parentID) {
    auto adView = adView_.lock();
    if (!adView)
        return false;
    if (ad_ && ad_->adID) {
        if (event_)
            event_->setString(adID, MRAdChildAdID);
        return adView->loadAdWithID(adID, *ad_->adID);
    }
    return adView->loadAdWithID(adID, parentID);
}

void VellumAdViewController::audioPlayBackDidStart() {
    if (auto adView = adView_.lock())
        adView->didStartAudioInAd();
}
void VellumAdViewController::audioPlayBackDidFinish() {
    if (auto adView = adView_.lock())
        adView->didFinishAudioInAd();
}

// ---- Touch capture ----
void VellumAdViewController::enableTouchCapture() {
    // Watches the root view's whole bounds as they are at this call;
    // touchCaptureTrackingRectChangedFrom keeps the rect up to date.
    if (isViewLoaded())
        TouchTracking::tellObjectAboutTouchInRect(self(), view()->bounds(), view().get());
}
void VellumAdViewController::disableTouchCapture() {
    if (isViewLoaded())
        TouchTracking::ignoreTouchesInView(view().get());
}
// Unchanged bounds do nothing. Otherwise the old rect's entries are removed and the new bounds are
// registered for this controller.
void VellumAdViewController::touchCaptureTrackingRectChangedFrom(const platform::Rect& oldBounds) {
    if (!isViewLoaded() || view()->bounds() == oldBounds)
        return;
    TouchTracking::ignoreTouchesInRect(oldBounds, view().get());
    TouchTracking::tellObjectAboutTouchInRect(self(), view()->bounds(), view().get());
}
void VellumAdViewController::viewGotTouch() {
    post(AdVCWasTouched, true);
    performTouchAction();
}

// While the expanded page's delegate is alive it takes the bridge calls; otherwise this controller
// does.
std::shared_ptr<MR_JSBridgeDelegate> VellumAdViewController::bridgeDelegate() {
    if (auto expanded = expandedBridgeDelegate_.lock())
        return expanded;
    return self();
}

// ---- Web view ----
bool VellumAdViewController::webViewShouldStartLoadWithRequestNavigationType(platform::WebView& webView,
                                                                            const platform::URLRequest& request,
                                                                            platform::WebViewNavigationType type) {
    // The JS bridge decides, given the slot view, the ad's folder path (empty without an ad) and
    // this controller.
    return VellumJSBridge::sharedInstance()->webViewShouldStartLoad(
        webView, request, type, adView_.lock().get(), ad_ ? ad_->path().value_or("") : "", this);
}
void VellumAdViewController::webViewDidStartLoad(platform::WebView& webView) {
    VellumJSBridge::sharedInstance()->webViewDidStartLoad(webView);
}
// After the bridge has handled the finished load, the slot view's delegate is told that the ad
// finished rendering.
void VellumAdViewController::webViewDidFinishLoad(platform::WebView& webView) {
    VellumJSBridge::sharedInstance()->webViewDidFinishLoad(webView, this);
    if (auto adView = adView_.lock())
        if (auto d = adView->delegate())
            d->adViewDidFinishRendering(*adView);
}
void VellumAdViewController::webViewDidFailLoadWithError(platform::WebView& webView, const platform::Error&) {
    VellumJSBridge::sharedInstance()->webViewDidFailLoadWithError(webView);
}

} // namespace vellum
