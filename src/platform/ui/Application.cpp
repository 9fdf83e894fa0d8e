/*
 * Implements the process-wide application object: lifecycle transitions, URL checks against
 * installed schemes, the remote-notification device token, status-bar settings, touch dispatch,
 * window and alert tracking, and named notifications. Every lifecycle step calls the delegate
 * inside guarded(), then posts a notification through postNotification, which reaches local
 * observers and then the default NotificationCenter. Touch events enter through sendEvent, which
 * calls the process-wide dispatch hook or defaultSendEvent; modal alerts and the ignore counter
 * decide where touches go. Windows and alerts report themselves back through windowBecameVisible,
 * windowBecameHidden, setKeyWindow, alertShown and alertDismissed, so the lists only know what
 * those calls told them.
 */
#include "platform/ui/Application.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/FileSupport.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

// Copied into installedSchemes_ by the constructor; setInstalledSchemes replaces the whole set, so
// these are only defaults.
const char* const kDefaultInstalledSchemes[] = {"http", "https", "mailto", "tel", "sms"};
// Domain and code of the Error returned when the device token cannot be written.
constexpr const char* kRemoteNotificationErrorDomain = "RemoteNotificationErrorDomain";
constexpr std::int64_t kRemoteNotificationTokenUnavailable = 1;

Application*& instanceSlot() {
    // Never destroyed at exit: views and callbacks may still reach it during shutdown.
    static Application* instance = nullptr;
    return instance;
}

// Allocated once and never freed, so the hook outlives any Application; resetForTesting leaves it
// as installed.
Application::EventDispatch& dispatchSlot() {
    static auto* slot = new Application::EventDispatch();
    return *slot;
}

// Calls into the delegate or an observer: an exception is logged and goes no further.
template <typename F> void guarded(const char* what, F&& f) { callGuarded(std::string("Application: ") + what, f); }

// The scheme of a URL in lower case ("" when the text does not start with a valid one).
std::string schemeOf(std::string_view url) {
    // The scheme ends at the first colon. For "Mailto:a@b" the colon is at index 6, giving
    // "Mailto", which returns as "mailto".
    auto colon = url.find(':');
    // A missing colon or an empty scheme, as in ":foo", gives "".
    if (colon == std::string_view::npos || colon == 0)
        return {};
    std::string_view scheme = url.substr(0, colon);
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // The first character must be a letter, so "1http:x" gives "" while "h1+x.y-z:" is accepted.
    if (!isAlpha(scheme[0]))
        return {};
    for (char c : scheme)
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return {};
    return toLower(scheme);
}

} // namespace

namespace {
// Views reach the application through ViewHost, which lies below them.
const bool viewHostProvided = [] {
    // Runs during static initialisation of this file, so the provider is set before main. The
    // callable calls shared() each time, so after resetForTesting views reach the new instance.
    ViewHost::setProvider([]() -> ViewHost& { return Application::shared(); });
    return true;
}();
} // namespace

// Creates the instance lazily on first call; later calls return the same object until
// resetForTesting swaps it.
Application& Application::shared() {
    Application*& slot = instanceSlot();
    if (!slot)
        slot = new Application();
    return *slot;
}

void Application::resetForTesting() {
    Application*& slot = instanceSlot();
    Application* old = slot;
    // The new instance is in the slot before the old one is deleted, so anything shared() reaches
    // during that destructor finds a live object. The destructor clears alive_, which stops
    // run-loop work queued by the old instance.
    slot = new Application();
    delete old;
    Responder::resetFirstResponderForTesting();
    AnimationLog::resetForTesting();
    MailComposeViewController::setCanSendMailForTesting(true);
}

Application::Application() {
    for (const char* s : kDefaultInstalledSchemes)
        installedSchemes_.insert(s);
}

Application::~Application() {
    *alive_ = false;
}

// ---- Life cycle ----

void Application::launch(std::shared_ptr<ApplicationDelegate> delegate, Dictionary launchOptions) {
    // Only the first launch counts; a second one keeps the first delegate and options.
    if (launched_) {
        logLine("Application: launch called twice; ignored");
        return;
    }
    launched_ = true;
    delegate_ = std::move(delegate);
    // Inactive is forced before the delegate runs, so the becomeActive at the end moves to Active.
    // If the delegate terminates during launch, becomeActive sees terminated_ and the state stays
    // Inactive.
    state_ = ApplicationState::Inactive;
    if (delegate_) {
        bool ok = true;
        guarded("did-finish-launching",
                [&] { ok = delegate_->applicationDidFinishLaunchingWithOptions(*this, launchOptions); });
        // A false answer is only logged; the notification and activation still follow.
        if (!ok)
            logLine("Application: the delegate answered NO to did-finish-launching");
    }
    postNotification(kApplicationDidFinishLaunchingNotification);
    becomeActive();
}

void Application::resignActive() {
    if (state_ != ApplicationState::Active)
        return;
    if (delegate_)
        guarded("will-resign-active", [&] { delegate_->applicationWillResignActive(*this); });
    postNotification(kApplicationWillResignActiveNotification);
    // The state changes only after the delegate and observers were told, so during
    // will-resign-active they still see Active.
    state_ = ApplicationState::Inactive;
}

void Application::becomeActive() {
    if (state_ != ApplicationState::Inactive || terminated_)
        return;
    // Set before the callbacks, so did-become-active observers already read Active; a terminated
    // application never becomes active again.
    state_ = ApplicationState::Active;
    if (delegate_)
        guarded("did-become-active", [&] { delegate_->applicationDidBecomeActive(*this); });
    postNotification(kApplicationDidBecomeActiveNotification);
}

void Application::enterBackground() {
    // From Active this first passes through Inactive. From Background it is a no-op, so the check
    // below returns without a second did-enter-background.
    resignActive();
    if (state_ != ApplicationState::Inactive)
        return;
    state_ = ApplicationState::Background;
    if (delegate_)
        guarded("did-enter-background", [&] { delegate_->applicationDidEnterBackground(*this); });
    postNotification(kApplicationDidEnterBackgroundNotification);
}

void Application::enterForeground() {
    if (state_ != ApplicationState::Background)
        return;
    if (delegate_)
        guarded("will-enter-foreground", [&] { delegate_->applicationWillEnterForeground(*this); });
    postNotification(kApplicationWillEnterForegroundNotification);
    // The notification goes out while still in Background; only afterwards does Inactive let
    // becomeActive proceed.
    state_ = ApplicationState::Inactive;
    becomeActive();
}

void Application::terminate() {
    if (terminated_)
        return;
    // Set before the delegate runs, so a terminate() made from will-terminate returns at once.
    terminated_ = true;
    if (delegate_)
        guarded("will-terminate", [&] { delegate_->applicationWillTerminate(*this); });
    postNotification(kApplicationWillTerminateNotification);
    // What the application saved as it terminates goes to the disk while the process winds
    // down; the exit only waits for what is left of that write.
    UserDefaults::handOverStandardChanges();
    // Stopping the run loop makes run() return 0.
    RunLoop::main().stop();
}

void Application::receiveMemoryWarning() {
    if (delegate_)
        guarded("memory-warning", [&] { delegate_->applicationDidReceiveMemoryWarning(*this); });
    postNotification(kApplicationDidReceiveMemoryWarningNotification);
}

int Application::run() {
    // Once terminated, run() returns 0 without entering the loop.
    if (!terminated_)
        RunLoop::main().run();
    return 0;
}

// ---- URLs ----

namespace {

// The URLs opened and asked about are recorded, the newest kKeptURLs of each. An ad network
// asks about its schemes on every request, for as long as the application runs: kept whole,
// the records grew by kilobytes an hour.
constexpr std::size_t kKeptURLs = 256;

// Adds `url` to a record of URLs, dropping the oldest beyond kKeptURLs.
void keepURL(std::vector<std::string>& record, std::string_view url) {
    // At 256 entries the oldest is erased before the append, so the size stays at 256.
    if (record.size() >= kKeptURLs)
        record.erase(record.begin());
    record.emplace_back(url);
}

} // namespace

bool Application::openURL(std::string_view url) {
    // Recorded before the scheme check, so URLs with no scheme or no handler are kept too.
    keepURL(openedURLs_, url);
    std::string scheme = schemeOf(url);
    bool handled = !scheme.empty() && installedSchemes_.count(scheme) > 0;
    logLine("Application: open URL " + std::string(url) + (handled ? "" : " (no application handles it)"));
    return handled;
}

bool Application::canOpenURL(std::string_view url) {
    keepURL(canOpenQueries_, url);
    std::string scheme = schemeOf(url);
    return !scheme.empty() && installedSchemes_.count(scheme) > 0;
}

// ---- Remote notifications ----

std::optional<Data> Application::persistentDeviceToken(Error* error) {
    // Function-static, so concurrent first calls cannot each write a different token.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const auto library = DeviceHome::libraryFolder(true);
    // A stored file counts only when it is exactly 32 bytes. A shorter or longer file is replaced
    // by a fresh token.
    if (auto stored = detail::readSmallFile(library, kDeviceTokenFileName, kDeviceTokenLength);
        stored && stored->size() == kDeviceTokenLength)
        return Data(stored->begin(), stored->end());
    // Missing (or not a token): make one and keep it.
    std::string token = detail::randomBytes(kDeviceTokenLength);
    std::string reason;
    // The new token is returned only when it was written; if the write fails the caller gets
    // nullopt, never a token that would change on the next call.
    if (!detail::writeFileAtomically(library, kDeviceTokenFileName, token, &reason)) {
        if (error)
            *error = Error{kRemoteNotificationErrorDomain,
                           kRemoteNotificationTokenUnavailable,
                           "the device token cannot be stored: " + reason,
                           {}};
        return std::nullopt;
    }
    return Data(token.begin(), token.end());
}

void Application::registerForRemoteNotificationTypes(unsigned types) {
    // Stored even for None, so a later enabledRemoteNotificationTypes() reads the new mask; None
    // queues no callback.
    enabledTypes_ = types;
    if (types == RemoteNotificationType::None)
        return;
    std::weak_ptr<bool> alive = alive_;
    RunLoop::main().perform([this, alive] {
        auto flag = alive.lock();
        // The block can run after resetForTesting has deleted this instance. The weak flag is then
        // expired or false, so this is never touched. With no delegate nothing is sent and no
        // token is made.
        if (!flag || !*flag || !delegate_)
            return;
        // forcedFailure_ is read when the block runs, not when registration was asked for.
        if (forcedFailure_) {
            Error e = *forcedFailure_;
            guarded("did-fail-to-register", [&] {
                delegate_->applicationDidFailToRegisterForRemoteNotificationsWithError(*this, e);
            });
            return;
        }
        Error error;
        auto token = persistentDeviceToken(&error);
        if (token)
            guarded("did-register", [&] {
                delegate_->applicationDidRegisterForRemoteNotificationsWithDeviceToken(*this, *token);
            });
        else
            guarded("did-fail-to-register", [&] {
                delegate_->applicationDidFailToRegisterForRemoteNotificationsWithError(*this, error);
            });
    });
}

void Application::deliverRemoteNotification(const Dictionary& payload) {
    // Background delivery is allowed; only before launch or after terminate is the payload
    // dropped.
    if (!launched_ || terminated_) {
        logLine("Application: remote notification dropped: the application is not running");
        return;
    }
    if (delegate_)
        guarded("did-receive-remote-notification",
                [&] { delegate_->applicationDidReceiveRemoteNotification(*this, payload); });
}

// ---- Status bar ----

void Application::setStatusBarHidden(bool hidden, StatusBarAnimation animation) {
    statusBarHidden_ = hidden;
    // Only recorded for lastStatusBarAnimation(); nothing is animated.
    lastStatusBarAnimation_ = animation;
}

void Application::setStatusBarStyle(StatusBarStyle style, bool animated) {
    (void)animated;
    statusBarStyle_ = style;
}

void Application::setStatusBarOrientation(InterfaceOrientation orientation, bool animated) {
    (void)animated;
    statusBarOrientation_ = orientation;
}

Rect Application::statusBarFrame() const {
    if (statusBarHidden_)
        return Rect();
    // The width is read from the main screen on each call, so it follows later screen changes.
    return Rect(0, 0, Screen::main().bounds().width(), kStatusBarHeight);
}

// ---- Key-value coding ----

std::shared_ptr<Window> Application::statusBarWindow() {
    if (!statusBarWindow_) {
        // Sized from the screen at first use and not resized afterwards.
        statusBarWindow_ = std::make_shared<Window>(Rect(0, 0, Screen::main().bounds().width(), kStatusBarHeight));
        statusBarWindow_->setWindowLevel(kWindowLevelStatusBar);
        statusBarWindow_->setBackgroundColor(Color::blackColor());
    }
    return statusBarWindow_;
}

std::any Application::valueForKey(std::string_view key) {
    // keyWindow() may return a null shared_ptr; the std::any still holds that shared_ptr type.
    if (key == "keyWindow")
        return keyWindow();
    if (key == "statusBarWindow")
        return statusBarWindow();
    if (key == "applicationIconBadgeNumber")
        return Value(std::int64_t(badge_));
    if (key == "statusBarHidden")
        return Value(statusBarHidden_);
    if (key == "networkActivityIndicatorVisible")
        return Value(networkActivityIndicatorVisible_);
    throw NamedException("NSUnknownKeyException",
                         "this class is not key value coding-compliant for the key " + std::string(key) + ".");
}

// ---- Interaction ----

void Application::beginIgnoringInteractionEvents() {
    // Each begin needs its own end: two begins and one end still drop touches.
    ++ignoringCount_;
}

void Application::endIgnoringInteractionEvents() {
    if (ignoringCount_ == 0) {
        logLine("Application: endIgnoringInteractionEvents without a matching begin; ignored");
        return;
    }
    --ignoringCount_;
}

// ---- Events ----

Application::EventDispatch Application::replaceEventDispatch(EventDispatch dispatch) {
    EventDispatch& slot = dispatchSlot();
    EventDispatch previous = slot;
    // With nothing installed the previous dispatch is a wrapper around defaultSendEvent, so a
    // replacement can always call what it gets back.
    if (!previous)
        previous = [](Application& app, const Event& event) { app.defaultSendEvent(event); };
    slot = std::move(dispatch);
    return previous;
}

void Application::sendEvent(const Event& event) {
    // Copied so that a dispatch which replaces the hook while running is not destroyed mid-call.
    EventDispatch dispatch = dispatchSlot();
    if (dispatch)
        guarded("event dispatch", [&] { dispatch(*this, event); });
    else
        defaultSendEvent(event);
}

void Application::defaultSendEvent(const Event& event) {
    // Only touch events are handled; all others are dropped here.
    if (event.type() != Event::Type::Touches)
        return;
    if (isIgnoringInteractionEvents())
        return;
    if (!alerts_.empty()) {
        // An alert is modal: touches that begin go to the top alert, or nowhere.
        auto alert = alerts_.back();
        // Laid out first so hit-testing inside the alert uses current frames.
        alert->layoutIfNeeded();
        Window::deliverTouches(*alert, event);
        return;
    }
    std::shared_ptr<Window> window;
    // The first touch that names a window decides the target for the whole event; the key window
    // is the fallback.
    for (const auto& touch : event.allTouches())
        if ((window = touch->window()))
            break;
    if (!window)
        window = keyWindow();
    if (window)
        window->sendEvent(event);
}

std::shared_ptr<View> Application::simulateTap(Point point, std::shared_ptr<Window> window) {
    return simulateDrag(point, point, std::move(window));
}

std::shared_ptr<View> Application::simulateDrag(Point from, Point to, std::shared_ptr<Window> window) {
    if (!window)
        window = keyWindow();
    if (window)
        window->layoutIfNeeded();
    // Every phase of the simulated gesture carries the same timestamp.
    double now = Clock::current().monotonic();
    auto touch = std::make_shared<Touch>(window, from, now);
    sendEvent(Event(Event::Type::Touches, now, {touch}));
    // A tap (from equal to to) sends two events, began and ended; a drag sends three.
    if (!(from == to)) {
        touch->update(TouchPhase::Moved, to, now);
        sendEvent(Event(Event::Type::Touches, now, {touch}));
    }
    touch->update(TouchPhase::Ended, to, now);
    sendEvent(Event(Event::Type::Touches, now, {touch}));
    // The view recorded on the touch during delivery; null if nothing was hit or no window exists.
    return touch->view();
}

// ---- Windows and alerts ----

std::vector<std::shared_ptr<View>> Application::windowViews() const {
    auto shown = windows();
    return {shown.begin(), shown.end()};
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
    std::vector<std::shared_ptr<Window>> out;
    for (const auto& w : windows_)
        if (auto window = w.lock(); window && !window->isHidden())
            out.push_back(window);
    // Stable, so windows of equal level keep the order in which they became visible.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a->windowLevel() < b->windowLevel(); });
    return out;
}

void Application::windowBecameVisible(const std::shared_ptr<Window>& window) {
    // Dead entries are pruned here and on hide, so windows_ does not grow with destroyed windows.
    std::erase_if(windows_, [](const auto& w) { return w.expired(); });
    for (const auto& w : windows_)
        if (w.lock() == window)
            return;
    windows_.push_back(window);
}

void Application::windowBecameHidden(const Window* window) {
    std::erase_if(windows_, [&](const auto& w) {
        auto locked = w.lock();
        // Matched by address, so a window that is being destroyed can still be removed.
        return !locked || locked.get() == window;
    });
    // Losing key status on hide posts the notification but does not call resignKeyWindow on the
    // window.
    if (keyWindow_.lock().get() == window) {
        keyWindow_.reset();
        postNotification(kWindowDidResignKeyNotification);
    }
}

void Application::setKeyWindow(const std::shared_ptr<Window>& window) {
    auto old = keyWindow_.lock();
    if (old == window)
        return;
    // Assigned before the callbacks, so keyWindow() already answers the new window during
    // resignKeyWindow.
    keyWindow_ = window;
    if (old) {
        old->resignKeyWindow();
        postNotification(kWindowDidResignKeyNotification);
    }
    if (window) {
        window->becomeKeyWindow();
        postNotification(kWindowDidBecomeKeyNotification);
    }
}

void Application::alertShown(const std::shared_ptr<AlertView>& alert) {
    // Dedupe keeps an alert from being listed twice; a repeat show leaves its place in the stack
    // unchanged.
    if (std::find(alerts_.begin(), alerts_.end(), alert) == alerts_.end())
        alerts_.push_back(alert);
}

void Application::alertDismissed(const AlertView* alert) {
    std::erase_if(alerts_, [&](const auto& a) { return a.get() == alert; });
}

// ---- Observers ----

Application::ObserverToken Application::addObserver(std::string name, Observer observer) {
    // Tokens start at 1 and only increase, so each is unique within one application.
    ObserverToken token = nextToken_++;
    observers_.emplace(std::move(name), std::make_pair(token, std::move(observer)));
    return token;
}

void Application::removeObserver(ObserverToken token) {
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
        if (it->second.first == token) {
            // Tokens are unique, so the first match is the only one; an unknown token does
            // nothing.
            observers_.erase(it);
            return;
        }
    }
}

void Application::postNotification(const std::string& name) {
    // Observers may add or remove observers while being told: call a snapshot, skipping
    // any removed on the way.
    std::vector<std::pair<ObserverToken, Observer>> snapshot;
    auto range = observers_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
        snapshot.push_back(it->second);
    for (auto& [token, observer] : snapshot) {
        // An observer removed by an earlier one in the snapshot is skipped. An observer added
        // during the post is not in the snapshot and is not called this time.
        bool stillThere = false;
        auto now = observers_.equal_range(name);
        for (auto it = now.first; it != now.second; ++it)
            stillThere = stillThere || it->second.first == token;
        if (stillThere)
            guarded(name.c_str(), [&] { observer(name); });
    }
    // The same name goes out on the process-wide notification centre, for observers there.
    guarded(name.c_str(), [&] { NotificationCenter::defaultCenter().post(name); });
}

} // namespace platform
