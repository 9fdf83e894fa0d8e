/*
 * Shows ads in a web view and runs each ad's display, click-through and landing-page cycle.
 * CBAdView is a fixed-size view that takes its size from the slot's size code and hands every call
 * to the CBAdViewInternal it holds. CBAdViewInternal owns a web view, a JavaScript bridge with
 * five command handlers, and a navigation bar used in browser mode. A downloaded ad goes through
 * requestDisplay and display to a displayAd command, the page reports back through
 * CBDisplayCommandHandler, and the next draw of CBAdView marks the ad as shown and rotates the
 * slot's download times. The display state (m_displayingDlTime, m_hasDisplayedCurrentAd,
 * m_isRefreshing, m_fadedContainer) is shared by these steps, and so is the full-screen window's
 * displaying flag, which keeps one ad full screen at a time.
 */
#include "cobalt/CBAdView.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "cobalt/CBAdManager.h"
#include "cobalt/CBPaths.h"
#include "cobalt/CBAsyncCommand.h"
#include "cobalt/CBAudioCommandHandler.h"
#include "cobalt/CBClientManager.h"
#include "cobalt/CBCodecs.h"
#include "cobalt/CBFullScreenAdWindow.h"
#include "cobalt/CBJavascriptBridge.h"
#include "cobalt/CBLibraryHandlers.h"
#include "cobalt/CBResources.h"
#include "cobalt/CBUtil.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Strings.h"
#include "platform/net/URLRequest.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Toolbar.h"

namespace cobalt {
namespace {

// Tags for run-loop performs, so cancelPerforms drops only this object's pending refresh retry
// (requestDisplay) or its delayed redisplay (display) and leaves other performs in place.
constexpr const char* kRequestDisplayName = "requestDisplay:";
constexpr const char* kDisplayName = "display";

// Gives the time in the unit that m_lastDisplayTime and the refresh intervals use; requestDisplay
// subtracts one from the other.
double now() { return platform::Clock::current().now(); }

// Length of a floating-point conversion ("%f", "%.2f", "%10.3g", "%e", "%lf") at `at`; 0
// when the text there is none.
std::size_t floatConversionLength(std::string_view text, std::size_t at) {
    // Example: for "w=%.2f" with at=2, i starts at 3, no flags or width follow, the '.' and the
    // '2' are skipped, 'f' matches, and the result is 6-2=4 ("%.2f"). "%d" and "%%" both give 0.
    std::size_t i = at + 1;
    // Flags come first, so a zero-pad flag as in "%08.3f" is consumed here and not read as a width
    // digit.
    while (i < text.size() && std::string_view("-+ #0").find(text[i]) != std::string_view::npos)
        ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
    }
    // A single 'l' is accepted (as in "%lf"); 'L' and "ll" are not, so those conversions give 0
    // and stay as plain text.
    if (i < text.size() && text[i] == 'l')
        ++i;
    if (i < text.size() && std::string_view("fFgGeE").find(text[i]) != std::string_view::npos)
        return i + 1 - at;
    // Any other conversion letter, or text that ends too early, is not a float conversion.
    return 0;
}

// Returns null when no controller exists yet; adManager() passes that null on instead of failing.
std::shared_ptr<CBController> engine() { return CBController::existing(); }

std::shared_ptr<CBAdManager> adManager() {
    auto c = engine();
    return c ? c->adManager() : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CBAdView

platform::Size CBAdView::sizeForCBAdSize(int size) {
    // Maps the slot size codes to point sizes. Code 2 takes the whole main screen, and an unknown
    // code throws instead of giving a zero size.
    switch (size) {
    case 1: return {320, 48};
    case 2: return platform::Screen::main().bounds().size;
    case 3: return {300, 250};
    case 4: return {728, 90};
    case 5: return {160, 600};
    default: throw platform::NamedException(kNSInvalidArgumentException, "Attempt to use unrecognized CBAdSize");
    }
}

// One CBAdView per slot name: a view already registered under the name is reused and takes the new
// delegate and refresh interval. A name the ad manager does not know throws, so callers never get
// a view with no slot.
std::shared_ptr<CBAdView> CBAdView::adViewForSlotNamed(const std::string& name, std::weak_ptr<CobaltDelegate> delegate,
                                                       double refreshInterval) {
    auto manager = adManager();
    auto slot = manager ? manager->slotForName(name) : nullptr;
    if (!slot)
        throw platform::NamedException(kCBAdViewRetrievalFailure,
                                       "Attempt to retrieve a CBAdView instance using a slot name which has not been "
                                       "registered with the CBAdEngine.");
    // Reaching here means adManager() found a slot, so it found a controller to ask as well.
    auto c = engine();
    // A registered view that is not a CBAdView fails the cast, and a new view is then created and
    // registered under the name.
    if (auto existing = std::dynamic_pointer_cast<CBAdView>(c->viewForSlotNamed(name))) {
        existing->setDelegate(std::move(delegate));
        existing->setRefreshInterval(refreshInterval);
        return existing;
    }
    auto view = create(slot, std::move(delegate), refreshInterval);
    c->registerView(view, name);
    return view;
}

std::shared_ptr<CBAdView> CBAdView::create(std::shared_ptr<CBAdSlot> slot, std::weak_ptr<CobaltDelegate> delegate,
                                           double refreshInterval) {
    // The outer view's frame is fixed by the slot's size code. An unrecognized code throws here,
    // before any view exists.
    const platform::Size size = sizeForCBAdSize(slot->slotDescription()->size());
    auto view = std::make_shared<CBAdView>(platform::Rect{{0, 0}, size});
    // No autoresizing, so the view keeps the ad's size whatever its superview does.
    view->setAutoresizingMask(0);
    // The internal controller's own view becomes the only subview, so CBAdView is the superview
    // that adViewNeedsDisplay and containerView reach.
    view->m_adViewInternal = CBAdViewInternal::create(std::move(slot), std::move(delegate), refreshInterval);
    view->addSubview(view->m_adViewInternal->view());
    return view;
}

void CBAdView::setDelegate(std::weak_ptr<CobaltDelegate> delegate) { m_adViewInternal->setDelegate(std::move(delegate)); }
void CBAdView::setRefreshInterval(double seconds) { m_adViewInternal->setRefreshInterval(seconds); }
bool CBAdView::refresh() { return m_adViewInternal->refresh(); }
// Every draw is reported as a display, and adDisplayed decides whether it counts: only the first
// draw of a new ad does.
void CBAdView::drawRect(const platform::Rect&) { m_adViewInternal->adDisplayed(); }

void CBAdView::didMoveToWindow() {
    // The base class runs first so the view's window is up to date before it is checked.
    View::didMoveToWindow();
    // A display still owed when the view enters a window is requested again, so drawRect runs
    // there and the ad can count as shown.
    if (window() && needsDisplay())
        setNeedsDisplay();
}
bool CBAdView::isAdReady() const { return m_adViewInternal->isAdReady(); }
bool CBAdView::controlsFullScreenSlot() const { return m_adViewInternal->controlsFullScreenSlot(); }
void CBAdView::fullScreenAdWindowDidClose() { m_adViewInternal->fullScreenAdWindowDidClose(); }
void CBAdView::applicationWillEnterForeground() { m_adViewInternal->applicationWillEnterForeground(); }

// ---------------------------------------------------------------------------------------------
// CBAdViewInternal: creation

std::shared_ptr<CBAdViewInternal> CBAdViewInternal::create(std::shared_ptr<CBAdSlot> slot,
                                                           std::weak_ptr<CobaltDelegate> delegate,
                                                           double refreshInterval) {
    // Built through a shared_ptr before initWithSlot runs, because initialization uses
    // weak_from_this and shared_from_this, and both need an owning pointer to exist already.
    std::shared_ptr<CBAdViewInternal> controller(new CBAdViewInternal());
    controller->initWithSlot(std::move(slot), std::move(delegate), refreshInterval);
    return controller;
}

void CBAdViewInternal::initWithSlot(std::shared_ptr<CBAdSlot> slot, std::weak_ptr<CobaltDelegate> delegate,
                                    double refreshInterval) {
    m_slot = std::move(slot);
    // Starts in mode 0; display and expand switch to mode 1 for full screen, and dismissAnimated
    // switches back to 0.
    m_execMode = 0;
    platform::Rect frame = platform::Screen::main().bounds();
    // A banner sizes itself from its slot and takes the delegate and refresh interval. The
    // full-screen controller keeps the screen bounds, and its delegate is not set here.
    if (!controlsFullScreenSlot()) {
        frame = {{0, 0}, CBAdView::sizeForCBAdSize(m_slot->slotDescription()->size())};
        setDelegate(std::move(delegate));
        setRefreshInterval(refreshInterval);
    }
    // No display is under way yet, so display() is not blocked.
    m_isRefreshing = false;

    m_view = std::make_shared<platform::View>(frame);
    m_view->setOpaque(true);
    m_view->setBackgroundColor(platform::Color::blackColor());
    m_view->setAutoresizesSubviews(false);
    // Clipping keeps a wider page or a sliding navigation bar inside the ad's frame.
    m_view->setClipsToBounds(true);
    // A banner becomes touchable when its first content has loaded.
    m_view->setUserInteractionEnabled(controlsFullScreenSlot());

    // The web view starts filling the container; layout and the navigation bar methods move it
    // later.
    m_webView = std::make_shared<platform::WebView>(m_view->bounds());
    // The ad's pages read the engine's content folder only.
    m_webView->setReadableFolder(CBPaths::readableContent());
    m_webView->setAutoresizingMask(0);
    // The web view's delegate is a weak reference, so the web view does not keep this controller
    // alive; the destructor also clears it.
    m_webView->setDelegate(weak_from_this());
    m_webView->setClipsToBounds(true);
    m_webView->setAllowsInlineMediaPlayback(true);

    // The display handler gets a weak back reference, so the bridge's handlers never keep the
    // controller alive.
    m_handlers = {std::make_shared<CBStandardCommandHandler>(), std::make_shared<CBApplicationCommandHandler>(),
                  std::make_shared<CBAudioCommandHandler>(), std::make_shared<CBCocoaCommandHandler>(),
                  std::make_shared<CBDisplayCommandHandler>(weak_from_this())};
    // The bridge starts in mode 0, the value just stored in m_execMode; later changes go through
    // setExecMode.
    m_bridge = CBJavascriptBridge::bridgeInMode(m_execMode, m_webView, nullptr);
    for (const auto& handler : m_handlers)
        m_bridge->addCommandHandler(handler);

    // The bar spans the container's width and stays hidden until browser mode shows it.
    m_navigationBar = std::make_shared<platform::NavigationBar>(platform::Rect{0, 0, frame.size.width, kBrowserBarHeight});
    m_navigationBar->setAutoresizingMask(0);
    m_navigationBar->setBarStyle(platform::BarStyle::Black);
    m_navigationBar->setHidden(true);
    m_view->addSubview(m_navigationBar);
    m_navigationLoadingIndicator = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorViewStyle::White);
    m_navigationItem = std::make_shared<platform::NavigationItem>();
    m_navigationBar->pushNavigationItem(m_navigationItem, false);
    m_navigationItem->setTitleView(m_navigationLoadingIndicator);
    // Segment 0 is back and segment 1 is forward. Both start with disabled images until
    // enableNavigationControls runs after a page loads.
    m_navigationControls = std::make_shared<platform::SegmentedControl>(std::vector<platform::SegmentedControl::Item>{
        CBResources::backButtonDisabled(), CBResources::forwardButtonDisabled()});
    std::weak_ptr<CBAdViewInternal> weak = weak_from_this();
    // Segment 0 goes back and segment 1 goes forward. The weak capture keeps the control from
    // holding the controller alive, and a dead controller or a non-segmented sender is ignored.
    m_navigationControls->addAction(
        [weak](platform::Control& sender) {
            auto self = weak.lock();
            auto* control = dynamic_cast<platform::SegmentedControl*>(&sender);
            if (!self || !control)
                return;
            if (control->selectedSegmentIndex() == 0)
                self->m_webView->goBack();
            else if (control->selectedSegmentIndex() == 1)
                self->m_webView->goForward();
        },
        platform::ControlEvent::ValueChanged, this);
    m_navigationControls->setSegmentedControlStyle(platform::SegmentedControlStyle::Bar);
    // Momentary segments do not stay selected, so each tap on the same segment fires ValueChanged
    // again.
    m_navigationControls->setMomentary(true);
    m_navigationControls->setWidth(kNavigationSegmentWidth, 0);
    m_navigationControls->setWidth(kNavigationSegmentWidth, 1);
    m_navigationControls->setAccessibilityLabel(std::string(kBackSegmentLabel), 0);
    m_navigationControls->setAccessibilityLabel(std::string(kForwardSegmentLabel), 1);
    m_navigationControls->setTintColor(platform::Color::grayColor());
    m_navigationItem->setRightBarButtonItem(platform::BarButtonItem::withCustomView(m_navigationControls));

    m_view->addSubview(m_webView);
    // Added after the bar but moved to the back, so the navigation bar is drawn over the web view.
    m_view->sendSubviewToBack(m_webView.get());

    if (controlsFullScreenSlot())
        return; // the full-screen controller has no slot of its own
    auto manager = adManager();
    // Only a banner listens to its slot. An unregistered slot name throws, and the partly built
    // controller is released with the exception.
    if (!manager || !manager->registerListener(shared_from_this(), m_slot->slotDescription()->name()))
        throw platform::NamedException(kCBAdViewInternalInitializationError,
                                       "No slot with the given name has been registered with the CBAdEngine.");
}

CBAdViewInternal::~CBAdViewInternal() {
    // Drops pending refresh retries and redisplays, the external-app observer, the exit-item timer
    // and unfinished pings. None of their callbacks can then reach a destroyed controller.
    platform::RunLoop::main().cancelPerforms(this);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_exitItemTimer)
        m_exitItemTimer->invalidate();
    for (const auto& fetch : m_fetches)
        fetch->cancel();
    if (m_bridge)
        m_bridge->halt();
    if (m_webView)
        m_webView->setDelegate({});
}

// ---------------------------------------------------------------------------------------------
// Delegate and refresh settings

bool CBAdViewInternal::isAdReady() { return m_bridge->isCBJSLoaded(); }

void CBAdViewInternal::setDelegate(std::weak_ptr<CobaltDelegate> delegate) {
    // The raw identity is kept apart from the weak pointer, so releaseDelegate can match a
    // delegate even after the weak reference has expired. A delegate that has already expired
    // gives a null identity.
    m_delegateIdentity = delegate.lock().get();
    m_delegate = std::move(delegate);
}

void CBAdViewInternal::releaseDelegate(const CobaltDelegate* delegate) {
    // Null, or a delegate other than the current one, leaves the current delegate in place.
    if (delegate && delegate == m_delegateIdentity) {
        m_delegate.reset();
        m_delegateIdentity = nullptr;
    }
}

void CBAdViewInternal::setRefreshInterval(double seconds) {
    // The full-screen controller never refreshes itself, so a call there only logs.
    if (controlsFullScreenSlot()) {
        platform::logLine("CBAdEngine ignoring attempt to set refresh interval on a full-screen CBAdView.");
        return;
    }
    // Any positive value under the minimum throws. Zero and negative values are allowed and turn
    // automatic refresh off, for example -5 is stored as 0.
    if (seconds > 0 && seconds < kCBMinimumRefreshInterval)
        throw platform::NamedException(
            kNSInvalidArgumentException,
            platform::formatString("Attempt to set refresh interval for slot named %s less than the minimum value of %d seconds",
                   m_slot->slotDescription()->name().c_str(), static_cast<int>(kCBMinimumRefreshInterval)));
    m_refreshInterval = seconds > 0 ? seconds : 0;
}

bool CBAdViewInternal::refresh() {
    if (auto c = engine())
        c->checkStore();
    // After the current ad has been drawn, a manual refresh is held only by the minimum interval,
    // not by the slot's own refresh interval.
    if (m_hasDisplayedCurrentAd)
        return requestDisplay(false);
    // An ad that was loaded but never drawn is shown as it is instead of being displayed again.
    if (showUndrawnAd())
        return true;
    platform::logLine("CBAdEngine: Ignoring refresh attempt for slot named " + m_slot->slotDescription()->name() +
                      " because the ad currently ready to be displayed for that slot has not yet been displayed.");
    return false;
}

bool CBAdViewInternal::showUndrawnAd() {
    // Only a banner's ad whose content is in the page and that is still the slot's next ad:
    // one still loading is on its way, and an expanded banner shows its page.
    if (controlsFullScreenSlot() || !m_slot || m_isExpanded || !m_bridge->isCBJSLoaded() ||
        m_displayingDlTime == 0 || m_contentLoadedDlTime != m_displayingDlTime ||
        m_slot->nextAdDlTime() != m_displayingDlTime)
        return false;
    // Its display may have ended while it was out of sight, or a return to the foreground
    // may have faded it out since: it shows as it is now, touchable.
    if (auto container = fadedContainerView()) {
        // Clearing the record means later fades look up the container afresh.
        m_fadedContainer.reset();
        container->setAlpha(1.0);
    }
    m_view->setAlpha(1.0);
    m_view->setUserInteractionEnabled(true);
    m_isRefreshing = false;
    // Asks CBAdView to redraw, so its drawRect reports the ad to adDisplayed.
    adViewNeedsDisplay();
    return true;
}

// ---------------------------------------------------------------------------------------------
// The display cycle

void CBAdViewInternal::adDownloadedForSlotNamed(const std::string& slotName) {
    auto c = engine();
    // Nothing is shown while the controller is missing or reports reachability 0.
    if (!c || c->serverReachability() == 0)
        return;
    if (controlsFullScreenSlot()) {
        auto manager = adManager();
        auto slot = manager ? manager->slotForName(slotName) : nullptr;
        // For full screen the delegate hears at once if the display script is loaded or the slot
        // is already shown. Otherwise the script is loaded first, and its notifyAdReadyDelayed
        // call comes back through bridge_notifyAdReadyDelayed.
        if (m_bridge->isCBJSLoaded() || (slot && slot->isDisplayed()))
            notifyDelegateAdReadyForSlotNamed(slotName);
        else
            loadScriptAndExecute("BridgeDisplay.notifyAdReadyDelayed('" + slotName + "');");
        return;
    }
    // A banner shows its first ad at once; after that it replaces ads only when automatic refresh
    // is on.
    if (m_lastDisplayTime == 0 || m_refreshInterval > 0)
        requestDisplay(true);
}

bool CBAdViewInternal::requestDisplay(bool applyRefreshInterval) {
    // With no display yet m_lastDisplayTime is 0, so elapsed is the whole clock value and passes
    // every limit.
    const double elapsed = now() - m_lastDisplayTime;
    // With automatic refresh off, only the minimum interval holds a display back, and no retry is
    // scheduled.
    if (m_refreshInterval == 0)
        return elapsed >= kCBMinimumRefreshInterval && display();
    // Example: interval 60, last display 45 ago, applyRefreshInterval true: 45 < 60, so a retry is
    // scheduled in 15 and false is returned. With false, the minimum interval is the limit and the
    // refused call only logs.
    const double limit = applyRefreshInterval ? m_refreshInterval : kCBMinimumRefreshInterval;
    if (elapsed >= limit)
        return display();
    if (applyRefreshInterval) {
        auto& loop = platform::RunLoop::main();
        // Only one retry is pending at a time: a new request replaces the earlier one.
        loop.cancelPerforms(this, kRequestDisplayName);
        std::weak_ptr<CBAdViewInternal> weak = weak_from_this();
        loop.performAfter(
            m_refreshInterval - elapsed,
            [weak] {
                if (auto self = weak.lock())
                    self->requestDisplay(true);
            },
            this, kRequestDisplayName);
        return false;
    }
    platform::logLine(platform::formatString("CBAdEngine: Ignoring refresh attempt because the interval of %d seconds has not yet "
                             "passed before the previous display.",
                             static_cast<int>(kCBMinimumRefreshInterval)));
    return false;
}

bool CBAdViewInternal::display() {
    // No new ad is shown while expanded, while a display is still fading in, or without a slot.
    if (m_isExpanded || m_isRefreshing || !m_slot)
        return false;
    if (!controlsFullScreenSlot()) {
        auto window = CBFullScreenAdWindow::existingWindow();
        // A banner waits while any ad is on the full-screen window.
        if (window && window->isDisplaying())
            return false;
    }
    // A download time of 0 means the slot has no ad waiting.
    if (m_slot->nextAdDlTime() == 0)
        return false;
    // A delayed redisplay from dismissAnimated is no longer needed once a display starts here.
    platform::RunLoop::main().cancelPerforms(this, kDisplayName);
    m_slot->setIsDisplayed(true);
    m_shouldWipeContentOnDismiss = false;
    m_hasDisplayedCurrentAd = false;
    // Records which download is being shown, so adContentDidLoad, showUndrawnAd and the failure
    // paths can match their callbacks to it.
    m_displayingDlTime = m_slot->nextAdDlTime();

    const int size = m_slot->slotDescription()->size();
    const platform::Size adSize = CBAdView::sizeForCBAdSize(size);
    auto c = engine();
    // Example: slot "top", next download time 1234, size code 1, banner:
    // "displayAd('top',1234,320,48,0,R);" with R the reachability, or 0 without a controller.
    // Sizes are floored to whole points.
    const std::string command =
        platform::formatString("displayAd('%s',%lld,%d,%d,%d,%d);", m_slot->slotDescription()->name().c_str(),
               static_cast<long long>(m_slot->nextAdDlTime()), static_cast<int>(std::floor(adSize.width)),
               static_cast<int>(std::floor(adSize.height)), controlsFullScreenSlot() ? 1 : 0,
               c ? c->serverReachability() : 0);
    // Full screen switches the bridge to mode 1; a banner has its frame set back to the slot size.
    if (controlsFullScreenSlot())
        setExecMode(1);
    else
        m_view->setFrame({{0, 0}, adSize});
    // A display always leaves browser mode: scaling off and the navigation bar hidden.
    prepareAdViewBrowserMode(false);

    // On the first display the script is loaded and runs the command itself. Nothing was shown
    // before, so nothing is faded.
    if (!m_bridge->isCBJSLoaded()) {
        loadScriptAndExecute(command);
        return true;
    }
    m_bridge->sendJavascriptCommand(command);
    // A banner fades its container out and ignores touches until adContentDidLoad fades it back
    // in. m_isRefreshing blocks a second display meanwhile.
    if (!controlsFullScreenSlot()) {
        m_view->setUserInteractionEnabled(false);
        m_isRefreshing = true;
        if (auto container = containerView()) {
            // The faded view is remembered, so the fade-in finds it even if the view hierarchy has
            // changed since.
            m_fadedContainer = container;
            platform::AnimationOptions fade("", kFadeDuration);
            platform::View::animate(fade, [&] { container->setAlpha(0); });
        }
    }
    return true;
}

void CBAdViewInternal::loadScriptAndExecute(const std::string& command) {
    auto c = engine();
    // Without a controller, client manager or display component path, the command is dropped
    // without notice.
    if (!c || !c->clientManager())
        return;
    auto path = c->clientManager()->pathForComponent(kCBClientDisplayComponent);
    if (!path)
        return;
    std::weak_ptr<CBAdViewInternal> weak = weak_from_this();
    auto context = CBCallbackContext::contextWithCallbackInvocation(
        [weak, command](const platform::Value& result) {
            auto self = weak.lock();
            if (!self)
                return;
            if (!result.data()) {
                // Without its display script (the person deleted the store) the ad cannot be
                // shown: the display ends as failed, so the next refresh is not refused forever.
                if (self->m_displayingDlTime != 0 && !self->m_hasDisplayedCurrentAd && self->m_slot)
                    self->adDisplayFailedForSlotNamed(self->m_slot->slotDescription()->name());
                return;
            }
            // The script is text up to its first NUL byte.
            const auto& data = *result.data();
            std::string text(data.begin(), data.end());
            if (auto zero = text.find('\0'); zero != std::string::npos)
                text.resize(zero);
            // The command travels HTML-escaped alongside the script, and the page is loaded
            // against the ad root's base URL so its relative paths resolve there.
            self->m_bridge->loadJavascriptString(text, platform::escapeHTML(command), platform::URL::parse(baseURL()));
        },
        true);
    auto read = CBIOReadRequest::requestWithPathToRead(*path, std::move(context), true);
    // Without an IO queue the read runs at once on this thread.
    if (c->ioRequestManager())
        c->ioRequestManager()->sendAsyncCommand(std::move(read));
    else
        read->execute();
}

std::string CBAdViewInternal::baseURL() {
    static const std::string kBaseURL = [] {
        std::string root;
        for (char ch : CBAdManager::adRootDir()) {
            if (ch == '/')
                root += "//";
            else if (ch == ' ')
                root += "%20";
            else
                root += ch;
        }
        return "file:/" + root + "//";
    }();
    return kBaseURL;
}

void CBAdViewInternal::adContentDidLoad() {
    // Marks the download now in the page, which is what showUndrawnAd checks against.
    m_contentLoadedDlTime = m_displayingDlTime;
    auto container = fadedContainerView();
    m_fadedContainer.reset();
    std::weak_ptr<CBAdViewInternal> weak = weak_from_this();
    // The controller may be gone by the time the animation ends, so the weak pointer is checked.
    auto finished = [weak] {
        if (auto self = weak.lock()) {
            self->m_view->setUserInteractionEnabled(true);
            self->m_isRefreshing = false;
        }
    };
    // Only a container faded to 0 by display() fades back in. A first load was never faded, so
    // touches are turned back on at once.
    if (container && container->alpha() == 0) {
        m_view->setAlpha(1.0);
        platform::AnimationOptions fade("", kFadeDuration);
        platform::View::animate(fade, [&] { container->setAlpha(1.0); },
                                [finished](const std::string&, bool) { finished(); });
    } else {
        finished();
    }
    // The delegate hears that the ad is ready only once its content is in the page.
    if (m_slot)
        notifyDelegateAdReadyForSlotNamed(m_slot->slotDescription()->name());
}

void CBAdViewInternal::adDisplayed() {
    if (!m_slot || !m_bridge->isCBJSLoaded())
        return;
    // Only a drawing of a new ad that has not been drawn yet counts: a mere redraw must not
    // rotate the download times (that would delete the ad on screen).
    if (m_hasDisplayedCurrentAd || m_slot->nextAdDlTime() == 0)
        return;
    // The display time starts the refresh interval that requestDisplay measures.
    m_lastDisplayTime = now();
    m_hasDisplayedCurrentAd = true;
    const std::int64_t previous = m_slot->dlTime();
    // The next ad becomes the current one and the slot has no ad waiting, so display() refuses
    // until another download arrives.
    m_slot->setDlTime(m_slot->nextAdDlTime());
    m_slot->setNextAdDlTime(0);
    m_bridge->sendJavascriptCommand("adViewDisplayed();");
    auto manager = adManager();
    if (!manager)
        return;
    const std::string& name = m_slot->slotDescription()->name();
    // The ad replaced by this one is deleted, with the third argument true only for banners. With
    // no previous ad, a banner queues its next fetch directly.
    if (previous != 0)
        manager->deleteAd(previous, name, !controlsFullScreenSlot());
    else if (!controlsFullScreenSlot())
        manager->queueFetchForSlotNamed(name);
}

// A failure reported by the page ends the display with no refetch delay.
void CBAdViewInternal::adDisplayFailedForSlotNamed(const std::string&) { endFailedDisplay(0); }

void CBAdViewInternal::endFailedDisplay(double refetchDelay) {
    // Only a banner whose display page was already loaded faded its content out; that page
    // still holds the ad shown before.
    const bool pageHoldsPreviousAd = m_isRefreshing && m_slot && m_slot->dlTime() != 0;
    // Marking the ad as displayed lets the next refresh go through requestDisplay instead of being
    // refused as undrawn.
    m_hasDisplayedCurrentAd = true;
    m_isRefreshing = false;
    m_view->setUserInteractionEnabled(true);
    // The ad that cannot be shown would stay the slot's next ad until it expires and be
    // offered again at every refresh: it is dropped and another one fetched.
    const std::int64_t broken = std::exchange(m_displayingDlTime, 0);
    auto manager = adManager();
    if (broken != 0 && manager && m_slot) {
        const std::string& name = m_slot->slotDescription()->name();
        // With no delay the third argument is true and no fetch is queued here. With a delay, for
        // example kStoppedPageRefetchDelay after the page stopped, it is false and a fetch is
        // queued for after the delay.
        manager->deleteAd(broken, name, refetchDelay <= 0);
        if (refetchDelay > 0)
            manager->queueFetchForSlotNamedAfter(name, refetchDelay);
    }
    // The previous ad shows again; without one the banner stays as it is until its next ad.
    if (!pageHoldsPreviousAd)
        return;
    if (auto container = fadedContainerView()) {
        m_fadedContainer.reset();
        platform::AnimationOptions fade("", kFadeDuration);
        platform::View::animate(fade, [&] { container->setAlpha(1.0); });
    }
}

void CBAdViewInternal::adFetchingStoppedForSlotNamed(const std::string& slotName) {
    // An ad on screen, or one whose display is under way, is not failing.
    if (controlsFullScreenSlot() || !m_slot || m_slot->dlTime() != 0 || m_slot->isFetched())
        return;
    notifyDelegateAdFailedForSlotNamed(slotName);
}

void CBAdViewInternal::adReadyDelayed(const std::string& slotName) { notifyDelegateAdReadyForSlotNamed(slotName); }

void CBAdViewInternal::adViewNeedsDisplay() {
    // The superview is the CBAdView for a banner, so its drawRect reports the display.
    if (auto superview = m_view->superview())
        superview->setNeedsDisplay();
}

std::shared_ptr<platform::View> CBAdViewInternal::containerView() const {
    // The walk ends at the banner's CBAdView at the latest: the views around it belong to
    // whoever placed it (a mediation adapter's wrappers, the slot, the banner host that every
    // network's ad shows in), and a fade left on one of them would hide whatever it shows next.
    std::shared_ptr<platform::View> view = m_view;
    // Example: m_view at 320x48 inside a 320x48 CBAdView: the walk climbs to the CBAdView and
    // stops there. A superview of another size stops the walk at the last view of the same size.
    while (view && !dynamic_cast<const CBAdView*>(view.get())) {
        auto superview = view->superview();
        if (!superview || superview->frame().size.width != view->frame().size.width ||
            superview->frame().size.height != view->frame().size.height)
            break;
        view = superview;
    }
    return view;
}

std::shared_ptr<platform::View> CBAdViewInternal::fadedContainerView() const {
    // The view that was actually faded wins over a new walk, which could end elsewhere if the
    // hierarchy changed.
    if (auto faded = m_fadedContainer.lock())
        return faded;
    return containerView();
}

void CBAdViewInternal::layout() {
    const platform::Rect bounds = m_view->bounds();
    platform::Rect webFrame = bounds;
    // The web view sits below a visible bar and loses its height.
    if (!m_navigationBar->isHidden()) {
        webFrame.origin.y += kBrowserBarHeight;
        webFrame.size.height -= kBrowserBarHeight;
    }
    m_webView->setFrame(webFrame);
    m_navigationBar->setFrame({0, 0, bounds.size.width, kBrowserBarHeight});
    // Outside browser mode the page re-centres the ad in the web view's new size.
    if (!m_isBrowserMode && m_bridge->isCBJSLoaded()) {
        const platform::Rect web = m_webView->bounds();
        m_bridge->sendJavascriptCommand(platform::formatString("centerAd(%f,%f,false);", web.size.width, web.size.height));
    }
}

void CBAdViewInternal::applicationWillEnterForeground() {
    // An ad already shown with automatic refresh is simply refreshed.
    if (m_lastDisplayTime != 0 && m_refreshInterval > 0) {
        refresh();
        return;
    }
    // An ad already shown with refresh off stays as it is.
    if (m_lastDisplayTime != 0)
        return;
    // With nothing shown yet, the container is hidden at once and touches are off. showUndrawnAd
    // or adContentDidLoad turns them back on.
    if (auto container = containerView()) {
        m_fadedContainer = container;
        container->setAlpha(0);
    }
    m_view->setUserInteractionEnabled(false);
    refresh();
}

void CBAdViewInternal::fullScreenAdWindowDidClose() {
    // Once the full-screen window closes, a banner with automatic refresh asks for a display, held
    // only by the minimum interval.
    if (m_refreshInterval > 0)
        requestDisplay(false);
}

void CBAdViewInternal::setExecMode(int mode) {
    // The bridge hears only about real changes.
    if (mode == m_execMode)
        return;
    m_execMode = mode;
    m_bridge->handleExecModeUpdate(mode);
}

void CBAdViewInternal::sendCommand(const std::string& script) { m_bridge->sendJavascriptCommand(script); }

void CBAdViewInternal::adViewWillExpand() { sendCommand("RichAd.adViewWillExpand();"); }
void CBAdViewInternal::adViewDidCollapse() { sendCommand("RichAd.adViewDidCollapse();"); }

void CBAdViewInternal::accelerometerDidAccelerate(platform::Accelerometer&, const platform::Acceleration& a) {
    // Passes each accelerometer sample to the page as three numbers.
    sendCommand(platform::formatString("accelerometerDidAccelerate(%f, %f, %f)", a.x, a.y, a.z));
}

// ---------------------------------------------------------------------------------------------
// Impression trackers and pings

void CBAdViewInternal::trackImpression() {
    auto c = engine();
    // Impressions need a controller, a slot and the database queue; without them nothing is sent.
    if (!c || !m_slot || !c->dbQueryManager())
        return;
    std::weak_ptr<CBAdViewInternal> weak = weak_from_this();
    auto context = CBCallbackContext::contextWithCallbackInvocation(
        [weak](const platform::Value& result) {
            if (auto self = weak.lock())
                self->fetchUrlsStashedInDB(result);
        },
        true);
    // Looks up the trackers stored for the ad now current (the slot's dlTime); the rows reach
    // fetchUrlsStashedInDB through the callback.
    c->dbQueryManager()->sendAsyncCommand(CBDBQuery::queryWithQuery(
        c->database(), "SELECT trackers FROM main.ads WHERE slotName=? AND dlTime=?", std::move(context),
        {platform::Value(m_slot->slotDescription()->name()), platform::Value(m_slot->dlTime())}));
}

void CBAdViewInternal::fetchUrlsStashedInDB(const platform::Value& results) {
    // A result that is not an array, such as a failed query, pings nothing.
    const auto* rows = results.array();
    if (!rows)
        return;
    const std::string_view separator = kTrackerSeparator;
    for (const auto& row : *rows) {
        // A row is one non-empty text column; anything else is skipped.
        const auto* columns = row.array();
        if (!columns || columns->size() != 1 || !columns->at(0).string() || columns->at(0).string()->empty())
            continue;
        const std::string_view text = *columns->at(0).string();
        std::size_t start = 0;
        // Example with separator "|": "A|B" pings A (0 to 1), then B (2 to the end), then start is
        // 4 and the loop ends. Empty pieces from "A||B" or a trailing "|" are skipped by end >
        // start.
        while (start <= text.size()) {
            std::size_t end = text.find(separator, start);
            if (end == std::string_view::npos)
                end = text.size();
            if (end > start)
                fetchUrl(CBBase64::stringWithBase64String(text.substr(start, end - start)));
            start = end + separator.size();
        }
    }
}

void CBAdViewInternal::fetchUrl(const std::string& url, double timeout, std::optional<std::string> callback) {
    auto parsed = platform::URL::parse(url);
    const std::string scheme = parsed ? parsed->scheme() : "";
    // The callback name travels with the download as user data, so finishDownload can answer the
    // page.
    platform::Value userData;
    if (callback) {
        platform::Dictionary data;
        data["callback"] = *callback;
        userData = platform::Value(std::move(data));
    }
    // Pings go to web addresses only.
    if (!parsed || (scheme != "http" && scheme != "https")) {
        platform::logLine("CBAdEngine: refused to fetch " + url);
        // A refused ping still answers the page's callback with 0.
        if (callback)
            sendCommand(CBCommandHandler::fillIntegerCallback(*callback, 0));
        return;
    }
    platform::URLRequest request(*parsed);
    // A positive timeout gives a timed connection; zero or less gives an untimed one.
    auto connection = timeout > 0
                          ? CBDownloadConnection::timedConnectionWithURLRequest(request, weak_from_this(), userData, timeout)
                          : CBDownloadConnection::connectionWithURLRequest(request, weak_from_this(), userData);
    // The download starts as it is made.
    m_fetches.insert(connection);
}

void CBAdViewInternal::finishDownload(CBDownloadConnection& download, bool succeeded) {
    // Holds the download alive while it is removed from the set that owned it.
    auto keep = download.shared_from_this();
    // Each download reports once: a second report, or one from a download not started here, is
    // ignored.
    if (!m_fetches.erase(keep))
        return; // not ours, or already reported
    if (const auto* data = download.userData().dictionary())
        if (auto it = data->find("callback"); it != data->end() && it->second.string())
            sendCommand(CBCommandHandler::fillIntegerCallback(*it->second.string(), succeeded ? 1 : 0));
}

void CBAdViewInternal::downloadSucceeded(CBDownloadConnection& download) { finishDownload(download, true); }
void CBAdViewInternal::downloadFailed(CBDownloadConnection& download) { finishDownload(download, false); }
void CBAdViewInternal::downloadTimedOut(CBDownloadConnection& download) { finishDownload(download, false); }

std::string CBAdViewInternal::fillBoundsCallback(std::string_view callback, double width, double height) {
    std::string out;
    const double values[] = {width, height};
    std::size_t used = 0;
    for (std::size_t i = 0; i < callback.size(); ++i) {
        // Only the first two float conversions are filled, with width and then height. Any others,
        // and %d or %%, stay as text.
        if (callback[i] == '%' && used < 2) {
            if (const std::size_t length = floatConversionLength(callback, i)) {
                const std::string conversion(callback.substr(i, length));
                char number[128];
                // Example: "setSize(%f,%.1f)" with 320 and 48 gives "setSize(320.000000,48.0)".
                // snprintf truncates anything longer than the 127-character buffer.
                std::snprintf(number, sizeof number, conversion.c_str(), values[used++]);
                out += number;
                i += length - 1;
                continue;
            }
        }
        out += callback[i];
    }
    return out;
}

void CBAdViewInternal::getViewBoundsWithCallback(const std::string& callback) {
    // Reports the web view's size, which is less than the container's while the navigation bar
    // shows.
    const platform::Rect bounds = m_webView->bounds();
    sendCommand(fillBoundsCallback(callback, bounds.size.width, bounds.size.height));
}

// ---------------------------------------------------------------------------------------------
// Taps, click-throughs and landing pages

bool CBAdViewInternal::webViewShouldStartLoadWithRequestNavigationType(platform::WebView& webView,
                                                                       const platform::URLRequest& request,
                                                                       platform::WebViewNavigationType type) {
    const platform::URL& url = request.url();
    const std::string scheme = url.scheme();
    if (scheme == "file")
        return true;
    if (scheme == "about")
        return false;
    if (scheme == "http" || scheme == "https") {
        if (CBUtil::URLWillLoadExternalApp(url)) {
            handleClickthroughToExternalAppURL(url);
            return false;
        }
        if (type == platform::WebViewNavigationType::Other || m_isBrowserMode)
            return true;
        requestPage(url);
        return false;
    }
    if (scheme == "cobalt") {
        if (url.host() == std::optional<std::string>("ct"))
            webView.stringByEvaluatingJavaScriptFromString("handleClickthrough(" +
                                                           platform::scriptStringLiteral(url.absoluteString()) + ");");
        return false;
    }
    platform::Application::shared().openURL(url.absoluteString());
    return false;
}

void CBAdViewInternal::requestClickthroughWithCallback(const std::string& script) {
    auto window = CBFullScreenAdWindow::shared();
    // The script runs only if the shared window agrees to mark itself displaying; whether a
    // display is under way is passed in.
    if (window->markDisplayingIfIdle(!m_isRefreshing))
        sendCommand(script);
}

void CBAdViewInternal::requestPage(const platform::URL& url) {
    // The page that chose the URL (the one shown now): its local-file rule holds for the load.
    const auto shown = m_webView->request();
    const platform::URL chosenBy = shown ? shown->url() : *platform::URL::parse("about:blank");
    // Set first, so dismissAnimated halts the bridge after a landing page. Both early exits below
    // undo it or leave it to the external-app path.
    m_shouldWipeContentOnDismiss = true;
    if (CBUtil::URLWillLoadExternalApp(url)) {
        handleClickthroughToExternalAppURL(url);
        return;
    }
    // An unexpanded banner enters browser mode and expands into the full-screen window. Full
    // screen, or an already expanded banner, hides the app window and switches to browser mode in
    // place.
    if (!controlsFullScreenSlot() && !m_isExpanded) {
        m_isBrowserMode = true;
        scheduleExitItem();
        disableNavigationControls();
        expand();
        if (!m_isExpanded) {
            // The window is taken by another ad: the banner keeps its ad.
            m_isBrowserMode = false;
            m_shouldWipeContentOnDismiss = false;
            return;
        }
    } else {
        if (auto host = CBFullScreenAdWindow::shared()->appWindow())
            host->setHidden(true);
        prepareAdViewBrowserMode(true);
    }
    // The page that used the accelerometer is being replaced, so it is released.
    if (auto c = engine())
        c->releaseAccelerometer();
    markAsLoading(true);
    const bool onTheWeb = url.scheme() == "http" || url.scheme() == "https";
    // Links to the video host get a generated page sized to the screen, with the URL as its base,
    // instead of the page itself.
    if (onTheWeb && url.host() == std::optional<std::string>(kVideoWebHost)) {
        const platform::Rect screen = platform::Screen::main().bounds();
        m_webView->loadHTMLString(CBResources::youtubePage(static_cast<int>(screen.size.width), url.absoluteString(),
                                                           screen.size.width, screen.size.height),
                                  url);
        return;
    }
    m_webView->loadRequest(platform::URLRequest(url), chosenBy);
    // For tel: the Done item appears at once, not after the exit timer or a finished load.
    if (url.scheme() == "tel")
        showNavigationExitItem();
}

void CBAdViewInternal::handleClickthroughToExternalAppURL(const platform::URL& url) {
    auto& center = platform::NotificationCenter::defaultCenter();
    // One observer at a time: repeated click-throughs do not stack them.
    if (!m_observingExternalApp) {
        m_observingExternalApp = true;
        std::weak_ptr<CBAdViewInternal> weak = weak_from_this();
        center.addObserver(
            platform::kApplicationDidEnterBackgroundNotification,
            [weak](const platform::Notification&) {
                if (auto self = weak.lock())
                    self->applicationDidLoadExternalAppURL();
            },
            nullptr, this);
    }
    // If the URL opens, the move to the background later calls applicationDidLoadExternalAppURL,
    // which ends the click-through.
    if (platform::Application::shared().openURL(url.absoluteString()))
        return;
    // Nothing opened it: the application stays in front, so the click-through ends here.
    m_observingExternalApp = false;
    center.removeObserver(this, platform::kApplicationDidEnterBackgroundNotification);
    if (!controlsFullScreenSlot() && !m_isExpanded)
        CBFullScreenAdWindow::shared()->setIsDisplaying(false);
}

void CBAdViewInternal::applicationDidLoadExternalAppURL() {
    m_observingExternalApp = false;
    platform::NotificationCenter::defaultCenter().removeObserver(this, platform::kApplicationDidEnterBackgroundNotification);
    // Clearing the display time means the next requestDisplay after returning is not held by the
    // interval.
    m_lastDisplayTime = 0;
    // An unexpanded banner only gives the window back; full screen or an expanded banner is closed
    // without animation.
    if (!controlsFullScreenSlot() && !m_isExpanded)
        CBFullScreenAdWindow::shared()->setIsDisplaying(false);
    else
        dismissAnimated(false);
}

void CBAdViewInternal::expand() {
    if (controlsFullScreenSlot() || m_isExpanded)
        return;
    auto window = CBFullScreenAdWindow::shared();
    // The window shows one ad at a time: another ad's content keeps it.
    if (auto content = window->contentController(); content && content.get() != this) {
        platform::logLine("CBAdEngine: Ignoring expansion of slot " + m_slot->slotDescription()->name() +
                          " while another ad is displayed full screen.");
        return;
    }
    // However the expansion came about (a click-through, a plain link or the script), the
    // window is displaying from now on, so no other ad is shown over it and the banners wait
    // until it closes.
    if (!window->isDisplaying())
        window->setIsDisplaying(true);
    m_isExpanded = true;
    // Clearing the display time means the redisplay after the expansion ends is not held by the
    // interval.
    m_lastDisplayTime = 0;
    setExecMode(1);
    // Mode 1 is set before the window takes this controller's view.
    window->displayController(shared_from_this());
}

void CBAdViewInternal::dismissAnimated(bool animated) {
    // A landing page still loading is stopped, and the bridge hears of it as a load failure with
    // an empty error.
    if (m_isLoading) {
        m_webView->stopLoading();
        m_bridge->webViewDidFailLoadWithError(*m_webView, platform::Error{});
        m_navigationLoadingIndicator->stopAnimating();
        m_isLoading = false;
    }
    if (auto c = engine())
        c->releaseAccelerometer();
    m_webView->setScalesPageToFit(false);
    m_isBrowserMode = false;
    // The shared window closes before the bridge returns to mode 0.
    CBFullScreenAdWindow::shared()->dismissAnimated(animated);
    setExecMode(0);
    // A landing page stays in the web view until the next display loads the display page:
    // there is nothing to poll meanwhile.
    if (m_shouldWipeContentOnDismiss && !m_bridge->isCBJSLoaded())
        m_bridge->halt();
    hideNavigationExitItem();
    // Full screen marks its slot no longer displayed and queues its next fetch; its expansion
    // state is not touched.
    if (controlsFullScreenSlot()) {
        hideAdLoadingIndicator();
        if (m_slot) {
            m_slot->setIsDisplayed(false);
            if (auto manager = adManager())
                manager->queueFetchForSlotNamed(m_slot->slotDescription()->name());
        }
        return;
    }
    m_isExpanded = false;
    // Only an animated dismiss with another ad downloaded schedules a redisplay. It is tagged so
    // that display() or the destructor can cancel it.
    if (animated && m_slot && m_slot->hasNextAdDownloaded()) {
        std::weak_ptr<CBAdViewInternal> weak = weak_from_this();
        platform::RunLoop::main().performAfter(
            kRedisplayDelay,
            [weak] {
                if (auto self = weak.lock())
                    self->display();
            },
            this, kDisplayName);
    }
}

// ---------------------------------------------------------------------------------------------
// Browser mode

void CBAdViewInternal::scheduleExitItem() {
    auto c = engine();
    // A delay of 0 turns the Done item's timer off.
    const double delay = c ? c->exitItemDisplayTime() : CBController::kDefaultExitItemDisplayTime;
    if (delay == 0)
        return;
    // Any Done item and earlier timer are removed first, so each browsing session waits the full
    // delay again.
    hideNavigationExitItem();
    if (m_exitItemTimer)
        m_exitItemTimer->invalidate();
    std::weak_ptr<CBAdViewInternal> weak = weak_from_this();
    // One-shot timer; the weak capture keeps it from holding the controller alive.
    m_exitItemTimer = platform::Timer::scheduled(delay, false, [weak](platform::Timer&) {
        if (auto self = weak.lock())
            self->showNavigationExitItem();
    });
}

void CBAdViewInternal::prepareAdViewBrowserMode(bool on) {
    m_webView->setScalesPageToFit(on);
    // Only entering browser mode restarts the exit timer and resets the controls; staying in it
    // leaves them alone.
    if (on && !m_isBrowserMode) {
        scheduleExitItem();
        disableNavigationControls();
    }
    m_isBrowserMode = on;
    platform::AnimationOptions bar("", kFadeDuration);
    // The bar is shown or hidden inside a fade animation of kFadeDuration.
    platform::View::animate(bar, [&] { on ? showNavigationBar() : hideNavigationBar(); });
}

void CBAdViewInternal::showNavigationBar() {
    // Does nothing if the bar is already visible, so the web view is never shrunk twice.
    if (!m_navigationBar->isHidden())
        return;
    m_navigationBar->setHidden(false);
    m_navigationBar->setAlpha(1.0);
    platform::Rect frame = m_webView->frame();
    // A web view at origin 0 with height H moves to kBrowserBarHeight with height H minus
    // kBrowserBarHeight.
    frame.origin.y += kBrowserBarHeight;
    frame.size.height -= kBrowserBarHeight;
    m_webView->setFrame(frame);
}

void CBAdViewInternal::hideNavigationBar() {
    if (m_navigationBar->isHidden())
        return;
    m_navigationBar->setHidden(true);
    m_navigationBar->setAlpha(0);
    // Hiding gives the web view the container's whole bounds back, not just the bar's height.
    m_webView->setFrame(m_view->bounds());
}

void CBAdViewInternal::markAsLoading(bool loading) {
    if (loading) {
        m_navigationLoadingIndicator->startAnimating();
        m_isLoading = true;
        return;
    }
    m_navigationLoadingIndicator->stopAnimating();
    m_isLoading = false;
    // A finished load in browser mode shows the Done item without waiting for the timer.
    if (m_isBrowserMode)
        showNavigationExitItem();
}

void CBAdViewInternal::showNavigationExitItem() {
    // An existing item is kept, so the timer and load ends never stack items.
    if (m_navigationItem->leftBarButtonItem())
        return;
    std::weak_ptr<CBAdViewInternal> weak = weak_from_this();
    m_navigationItem->setLeftBarButtonItem(
        platform::BarButtonItem::withSystemItem(platform::BarButtonSystemItem::Done,
                                                [weak](platform::BarButtonItem&) {
                                                    if (auto self = weak.lock())
                                                        self->dismiss();
                                                }),
        true);
}

void CBAdViewInternal::hideNavigationExitItem() { m_navigationItem->setLeftBarButtonItem(nullptr, false); }

void CBAdViewInternal::enableNavigationControls() {
    // Back needs both history and a non-empty document.referrer read from the page.
    const bool back =
        m_webView->canGoBack() && !m_webView->stringByEvaluatingJavaScriptFromString("document.referrer").empty();
    m_navigationControls->setEnabled(back, 0);
    m_navigationControls->setImage(back ? CBResources::backButton() : CBResources::backButtonDisabled(), 0);
    const bool forward = m_webView->canGoForward();
    m_navigationControls->setEnabled(forward, 1);
    m_navigationControls->setImage(forward ? CBResources::forwardButton() : CBResources::forwardButtonDisabled(), 1);
}

void CBAdViewInternal::disableNavigationControls() {
    m_navigationControls->setImage(CBResources::backButtonDisabled(), 0);
    m_navigationControls->setImage(CBResources::forwardButtonDisabled(), 1);
    m_navigationControls->setEnabled(false, 0);
    m_navigationControls->setEnabled(false, 1);
}

void CBAdViewInternal::webViewDidStartLoad(platform::WebView&) {
    if (m_isBrowserMode)
        markAsLoading(true);
}

void CBAdViewInternal::webViewDidFinishLoad(platform::WebView&) {
    if (!m_isBrowserMode)
        return;
    // A landing page has no commands for the bridge: polling resumes with the display page.
    m_bridge->halt();
    markAsLoading(false);
    enableNavigationControls();
}

void CBAdViewInternal::webViewDidFailLoadWithError(platform::WebView&, const platform::Error& error) {
    markAsLoading(false);
    // The loading state always ends. Only a scripts-stopped error outside browser mode, with a
    // slot, goes on to the failure handling.
    if (!platform::isScriptsStoppedError(error) || m_isBrowserMode || !m_slot)
        return;
    // Holds a strong reference so the controller survives the delegate's callback below.
    auto keepAlive = shared_from_this();
    const std::string name = m_slot->slotDescription()->name();
    // A display still under way and not yet drawn is ended: full screen as an ordinary failure, a
    // banner with a delayed refetch.
    if (m_displayingDlTime != 0 && !m_hasDisplayedCurrentAd) {
        if (controlsFullScreenSlot())
            adDisplayFailedForSlotNamed(name);
        else
            endFailedDisplay(kStoppedPageRefetchDelay);
    }
    // Full screen never reaches its delegate here, since notifyDelegateAdFailedForSlotNamed
    // returns false for it.
    notifyDelegateAdFailedForSlotNamed(name);
}

// ---------------------------------------------------------------------------------------------
// Accelerometer, driver and delegate notices

void CBAdViewInternal::captureAccelerometer(double updateInterval) {
    auto c = engine();
    if (!c)
        return;
    // The interval is set before the controller starts sending samples to this controller.
    c->setSdkAccelerometerUpdateInterval(updateInterval);
    c->captureAccelerometer(weak_from_this());
}

void CBAdViewInternal::sendDriverCommand(const std::string& command) {
    auto c = engine();
    if (c && c->clientManager() && c->clientManager()->clientDriver())
        c->clientManager()->clientDriver()->executeCommand(command);
}

bool CBAdViewInternal::notifyDelegateAdReadyForSlotNamed(const std::string& slotName) {
    // Each notice returns whether a delegate heard it.
    auto d = delegate();
    if (!d)
        return false;
    d->cobaltAdReadyForSlotNamed(slotName);
    return true;
}

bool CBAdViewInternal::notifyDelegateAdFailedForSlotNamed(const std::string& slotName) {
    // The full-screen controller never reports failures to a delegate.
    auto d = controlsFullScreenSlot() ? nullptr : delegate();
    if (!d)
        return false;
    d->cobaltAdFailedForSlotNamed(slotName);
    return true;
}

bool CBAdViewInternal::notifyDelegateFullScreenAdDisplayWillOpen() {
    auto d = delegate();
    // Remembers which delegate heard the open, or that none did, for the matching close.
    m_fullScreenOpenDelegate = d;
    m_fullScreenOpenAnnounced = d != nullptr;
    if (!d)
        return false;
    d->cobaltFullScreenDisplayWillOpen();
    return true;
}

bool CBAdViewInternal::notifyDelegateFullScreenAdDisplayWillClose() {
    if (auto c = engine())
        c->fullScreenAdDisplayWillClose();
    // The close goes to the delegate that heard the open, even when another has taken the
    // view since: the open's listener is the one waiting for its end.
    auto d = m_fullScreenOpenAnnounced ? m_fullScreenOpenDelegate.lock() : delegate();
    // Cleared, so a later close with no open goes to the current delegate.
    m_fullScreenOpenAnnounced = false;
    m_fullScreenOpenDelegate.reset();
    if (!d)
        return false;
    d->cobaltFullScreenDisplayWillClose();
    return true;
}

bool CBAdViewInternal::notifyDelegateDidReceiveMemoryWarning() {
    auto d = delegate();
    if (!d)
        return false;
    d->cobaltDidReceiveMemoryWarning();
    return true;
}

// ---------------------------------------------------------------------------------------------
// CBDisplayCommandHandler

CBDisplayCommandHandler::CBDisplayCommandHandler(std::weak_ptr<CBAdViewInternal> adController)
    : CBCommandHandler(kName), m_adController(std::move(adController)) {
    // Every method reaches the controller only while it lives.
    auto on = [this](auto action) {
        // The wrapper captures the handler itself; each action runs only while controller() still
        // gives a live controller.
        return [this, action](const Arguments& args) {
            if (auto c = controller())
                action(*c, args);
        };
    };
    // Page method names; those ending in ':' read their arguments by position.
    addMethod("bridge_notifyAdContentWillLoad", on([](CBAdViewInternal& c, const Arguments&) { c.adContentWillLoad(); }));
    addMethod("bridge_notifyAdContentDidLoad", on([](CBAdViewInternal& c, const Arguments&) { c.adContentDidLoad(); }));
    addMethod("bridge_notifyAdViewNeedsDisplay",
              on([](CBAdViewInternal& c, const Arguments&) { c.adViewNeedsDisplay(); }));
    addMethod("bridge_notifyAdDisplayFailedForSlotNamed:",
              on([](CBAdViewInternal& c, const Arguments& a) { c.adDisplayFailedForSlotNamed(text(a.at(0))); }));
    addMethod("bridge_notifyAdReadyDelayed:",
              on([](CBAdViewInternal& c, const Arguments& a) { c.adReadyDelayed(text(a.at(0))); }));
    addMethod("bridge_trackImpression", on([](CBAdViewInternal& c, const Arguments&) { c.trackImpression(); }));
    addMethod("bridge_pingURL:", on([](CBAdViewInternal& c, const Arguments& a) { c.fetchUrl(text(a.at(0))); }));
    addMethod("bridge_pingURL:timeout:callback:", on([](CBAdViewInternal& c, const Arguments& a) {
                  // strtod gives 0 for text it cannot read, and a non-finite result also becomes
                  // 0, which means an untimed ping.
                  const double timeout = std::strtod(text(a.at(1)).c_str(), nullptr);
                  c.fetchUrl(text(a.at(0)), std::isfinite(timeout) ? timeout : 0, text(a.at(2)));
              }));
    addMethod("bridge_requestURL:", on([](CBAdViewInternal& c, const Arguments& a) {
                  // Only absolute URLs are requested; anything else is logged and ends the
                  // click-through.
                  if (auto url = platform::URL::parse(text(a.at(0))); url && url->isAbsolute()) {
                      c.requestPage(*url);
                      return;
                  }
                  platform::logLine("CBAdEngine: refused to request the page " + text(a.at(0)));
                  // The click-through that asked for it ends here.
                  if (!c.controlsFullScreenSlot() && !c.isExpanded())
                      CBFullScreenAdWindow::shared()->setIsDisplaying(false);
              }));
    addMethod("bridge_requestClickthroughWithCallback:", on([](CBAdViewInternal& c, const Arguments& a) {
                  c.requestClickthroughWithCallback(text(a.at(0)));
              }));
    addMethod("bridge_getViewBoundsWithCallback:",
              on([](CBAdViewInternal& c, const Arguments& a) { c.getViewBoundsWithCallback(text(a.at(0))); }));
    addMethod("bridge_expand", on([](CBAdViewInternal& c, const Arguments&) { c.expand(); }));
    addMethod("bridge_dismiss", on([](CBAdViewInternal& c, const Arguments&) { c.dismiss(); }));
    addMethod("bridge_captureAccelerometer:", on([](CBAdViewInternal& c, const Arguments& a) {
                  // A non-finite interval leaves the accelerometer as it is.
                  const double interval = std::strtod(text(a.at(0)).c_str(), nullptr);
                  if (std::isfinite(interval))
                      c.captureAccelerometer(interval);
              }));
    addMethod("bridge_sendDriverCommand:",
              on([](CBAdViewInternal& c, const Arguments& a) { c.sendDriverCommand(text(a.at(0))); }));
    addMethod("bridge_prepareActionSheet", on([](CBAdViewInternal& c, const Arguments&) { c.prepareActionSheet(); }));
    addMethod("bridge_addButtonToActionSheet:callback:", on([](CBAdViewInternal& c, const Arguments& a) {
                  c.addButtonToActionSheet(text(a.at(0)), text(a.at(1)));
              }));
    addMethod("bridge_displayActionSheet", on([](CBAdViewInternal& c, const Arguments&) { c.displayActionSheet(); }));
}

} // namespace cobalt
