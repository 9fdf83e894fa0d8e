/*
 * Builds an ad page from support files, loads it into a web view, and acts as that web view's
 * delegate. The page sends commands as navigations to a bridge scheme. bridgeUrl checks each
 * command against the parameter table and handles load status, interaction timing, resizing,
 * opening URIs, logging and location itself; everything else goes to the component held in
 * adWrapper_. That component is built on the page's first bridge command, or replaced when a
 * rich-media URL arrives. Three kinds of state are tracked: view states, an action state for
 * clicks and a counted sync protection. View changes made during a click are queued and reported
 * once the click ends. Instances must come from create, since setUp needs weak_from_this.
 */
#include "tangent/TGAdView.h"

#include <array>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/URL.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/web/WebView.h"
#include "tangent/TGActionController.h"
#include "tangent/TGAdEventCollection.h"
#include "tangent/TGCategories.h"
#include "tangent/TGDelegateAdaptor.h"
#include "tangent/TGLanternFileManager.h"
#include "tangent/TGLog.h"
#include "tangent/TGMRComponent.h"
#include "tangent/TGOverlayComponent.h"
#include "tangent/TGWebComponent.h"

namespace tangent {

namespace {

// A bridge URL with this host is logged in full before it is handled.
constexpr std::string_view kDebugHost = "tangent-debug";
// The room a banner's text keeps from the banner's top and left edges, in points. The
// widget's style gives the page's body the widget's margin, 0, which would set the text's first
// letter on the banner's top-left corner. The right and bottom keep none: a side padding would
// narrow the line and wrap a banner's one-line text onto two.
constexpr int kBannerTextInsetTop = 4;
constexpr int kBannerTextInsetLeft = 4;
// Filled with the top inset, then the left inset, so 4 and 4 give "padding: 4px 0 0 4px". Only
// banners receive it, appended after the filled stylesheet.
constexpr const char* kBannerInsetRule = "\n.tgadwidget { padding: %dpx 0 0 %dpx; }\n";
constexpr std::string_view kSelectorPrefix = "lantern:";
// lanternResize replaces the %@ with the escaped callback argument, producing the script that the
// component receives in place of the bare callback name.
constexpr std::string_view kExecuteCallback = "Lantern.executeCallback('%@');";

// Parameter counts of the commands the page may send (the web view is not counted).
struct CommandArity {
    std::string_view selector;
    std::size_t parameters;
};
// bridgeUrl rejects any selector not listed here. For each accepted command it trims or pads the
// query arguments to exactly the listed count.
constexpr std::array<CommandArity, 12> kCommandArities = {{
    {"documentLoadStatus:", 1},
    {"beginAdInteraction:", 1},
    {"endAdInteraction:", 1},
    {"width:height:transition:callback:options:", 5},
    {"autoWidth:height:transition:callback:options:", 5},
    {"restoreTransition:callback:options:", 3},
    {"openUri:contentType:options:", 3},
    {"receiveLocationUpdates:", 1},
    {"logMessage:", 1},
    {"dismiss:", 1},
    {"statusBarVisible:", 1},
    {"launchVellumAd:adSlotType:", 2},
}};

// Linear search over the table. Returns nullopt for an unknown selector.
std::optional<std::size_t> arityOf(std::string_view selector) {
    for (const auto& row : kCommandArities)
        if (row.selector == selector)
            return row.parameters;
    return std::nullopt;
}

const char* yesNo(bool value) {
    return value ? "Yes" : "No";
}

// The orientation value the page sees for each status-bar orientation (1 to 4).
constexpr std::array<std::string_view, 4> kOrientationScripts = {
    "window.__defineGetter__('orientation',function(){return 0;});window.onorientationchange();",
    "window.__defineGetter__('orientation',function(){return 180;});window.onorientationchange();",
    "window.__defineGetter__('orientation',function(){return 90;});window.onorientationchange();",
    "window.__defineGetter__('orientation',function(){return -90;});window.onorientationchange();",
};

// The 1 to 4 range is what setUp and fireChangeOrientationToJS rely on; setUp treats 3 and 4 as
// landscape.
int statusBarOrientation() {
    return static_cast<int>(platform::Application::shared().statusBarOrientation());
}

// Whether the page's library has a command queued that its timer will send.
constexpr std::string_view kLanternHoldsCommand =
    "typeof Lantern == 'object' && Lantern !== null && Lantern.displayed === true && !Lantern.waiting && "
    "Array.isArray(Lantern.queue) && Lantern.queue.length > 0";

} // namespace

// setUp calls weak_from_this, which stays empty until a shared_ptr owns the object. So ownership
// is taken here before setUp runs.
std::shared_ptr<TGAdView> TGAdView::create(const platform::Rect& frame,
                                           std::shared_ptr<TGDelegateAdaptor> adaptor,
                                           std::weak_ptr<TGStateListener> listener) {
    auto view = std::shared_ptr<TGAdView>(new TGAdView(std::move(adaptor), std::move(listener)));
    view->setUp(frame);
    return view;
}

// Only the adaptor and the listener are stored here; all other setup waits for setUp.
TGAdView::TGAdView(std::shared_ptr<TGDelegateAdaptor> adaptor, std::weak_ptr<TGStateListener> listener)
    : delegateAdaptor_(std::move(adaptor)), stateListener_(std::move(listener)) {}

// An interstitial fills the screen, with width and height swapped in orientations 3 and 4. A
// 320x480 screen in orientation 3 gives a 480x320 container. A banner takes the frame's size at
// origin 0,0. Without an adaptor the view is a banner.
void TGAdView::setUp(const platform::Rect& frame) {
    interstitial_ = delegateAdaptor_ && delegateAdaptor_->isInterstitial();
    const int orientation = statusBarOrientation();
    if (interstitial_) {
        auto screen = platform::Screen::main().bounds();
        const bool landscape = orientation == 3 || orientation == 4;
        adContainerRect_ = landscape ? platform::Rect{0, 0, screen.size.height, screen.size.width}
                                     : platform::Rect{0, 0, screen.size.width, screen.size.height};
    } else {
        adContainerRect_ = platform::Rect{0, 0, frame.size.width, frame.size.height};
    }
    TGLog::log(std::string("Is Interstitial? ") + yesNo(interstitial_));
    TGLog::log(platform::formatString("AdContainerRect: %f\t\t%f\t\t%f\t\t%f", adContainerRect_.origin.x,
                                      adContainerRect_.origin.y, adContainerRect_.size.width,
                                      adContainerRect_.size.height));
    // The web view is transparent, and shows the adaptor's background colour only when one is
    // given.
    adWebView_ = std::make_shared<platform::WebView>(adContainerRect_);
    adWebView_->setOpaque(false);
    if (delegateAdaptor_)
        if (auto colour = delegateAdaptor_->adBackgroundColor())
            adWebView_->setBackgroundColor(*colour);
    adWebView_->setScalesPageToFit(false);
    adWebView_->setDelegate(weak_from_this());
    actionController_ = TGActionController::create(weak_from_this(), delegateAdaptor_);
    // Navigations in this state are still allowed through as page loading, not clicks.
    currentViewState_ = pendingState;
    // The page's library sends its queued commands one at a time on a 10 ms timer, once the ad
    // is displayed and the previous command has been answered: until it has, a command waits.
    std::weak_ptr<TGAdView> weak = weak_from_this();
    // The predicate captures only a weak pointer, so it never keeps the view alive. Once the view
    // or its web view is gone, evalJS returns an empty string and the predicate is false.
    waitingCommands_ = platform::WorkInFlight::holdsMessagesWhile([weak] {
        auto view = weak.lock();
        return view && view->evalJS(kLanternHoldsCommand) == "true";
    });
}

// The listener is dropped first, so the protections endDisplay gives back are not reported while
// the object is being destroyed.
TGAdView::~TGAdView() {
    TGLog::log("- dealloc: TGAdView");
    stateListener_.reset();
    endDisplay();
}

// Fills the script with the escaped device id and request id; a missing request id becomes an
// empty string. Returns nullopt when the file cannot be filled, and the adaptor may edit the text
// before it is returned.
std::optional<std::string> TGAdView::js() {
    auto& files = TGLanternFileManager::instance();
    auto text = files.fillFile(
        "tgadlantern.js",
        {escapeJS(files.deviceId()),
         escapeJS(delegateAdaptor_ ? delegateAdaptor_->requestId().value_or("") : std::string())});
    if (text && delegateAdaptor_)
        delegateAdaptor_->modifyAdJs(*text);
    return text;
}

// A failed fill of any of the files used returns nullopt, and loadAdContent then fails. The
// interstitial file takes width and height twice, truncated to integers: a 480x320 container gives
// "480","320","480","320".
std::optional<std::string> TGAdView::css() {
    auto& files = TGLanternFileManager::instance();
    const int margin = delegateAdaptor_ ? delegateAdaptor_->margin() : 0;
    auto text = files.fillFile("tgadlantern.css", {std::to_string(margin)});
    if (!text)
        return std::nullopt;
    if (interstitial_) {
        auto width = std::to_string(static_cast<int>(adContainerRect_.size.width));
        auto height = std::to_string(static_cast<int>(adContainerRect_.size.height));
        auto extra = files.fillFile("tgadlantern-interstitial.css", {width, height, width, height});
        if (!extra)
            return std::nullopt;
        *text += *extra;
    } else {
        *text += platform::formatString(kBannerInsetRule, kBannerTextInsetTop, kBannerTextInsetLeft);
        // The banner colour file is added only when the adaptor gives a foreground colour.
        if (auto colour = delegateAdaptor_ ? delegateAdaptor_->adForegroundColor() : std::nullopt) {
            auto extra = files.fillFile("tgadlantern-banner.css", {htmlHexColorString(*colour)});
            if (!extra)
                return std::nullopt;
            *text += *extra;
        }
    }
    if (delegateAdaptor_)
        delegateAdaptor_->modifyAdCss(*text);
    return text;
}

// Both js and css run before either result is checked. A missing piece or a missing web view moves
// the view to errorState through errorOccured and returns false.
bool TGAdView::loadAdContent(const std::string& markup) {
    auto script = js();
    auto style = css();
    auto& files = TGLanternFileManager::instance();
    std::optional<std::string> page;
    if (script && style)
        page = files.fillFile(interstitial_ ? "wlantern-interstitial.html" : "wlantern-banner.html",
                              {platform::escapeForScriptElement(*script), *style, markup});
    if (!page || !adWebView_) {
        TGLog::log("the ad page could not be assembled from the support files");
        errorOccured(platform::Error{"TGAdView", 1, "The ad page could not be assembled", {}});
        return false;
    }
    if (delegateAdaptor_)
        delegateAdaptor_->modifyAdContent(*page);
    // The ad page reads the support files of its base folder only.
    const auto base = files.uiWebViewBaseUrl();
    // Without a base URL, a default-constructed readable folder is set in place of the Lantern
    // folder.
    adWebView_->setReadableFolder(base ? files.readableFolder() : platform::ReadableFolder());
    adWebView_->loadHTMLString(*page, base);
    return true;
}

// Returns null without an adaptor, so every event record below is optional.
std::shared_ptr<TGAdEventCollection> TGAdView::adEventCollection() const {
    return delegateAdaptor_ ? delegateAdaptor_->adEventCollection() : nullptr;
}

// The impression timer starts even when no component exists yet to display the ad.
void TGAdView::beginDisplayInView(const std::shared_ptr<platform::View>& container) {
    if (auto events = adEventCollection())
        events->impressionRecord().eventStartTimer();
    if (adWrapper_)
        adWrapper_->beginDisplayInView(container);
}

// ended_ makes this run once. keepAlive holds the view while the calls below may release its
// owners; during destruction the lock gives null.
void TGAdView::endDisplay() {
    if (ended_)
        return;
    ended_ = true;
    auto keepAlive = weak_from_this().lock();
    TGLocation::instance().stopListeningToLocationUpdates(this);
    if (adWebView_) {
        adWebView_->stopLoading();
        // Clearing the delegate stops further load callbacks into this view.
        adWebView_->setDelegate({});
    }
    if (auto controller = actionController_)
        controller->stop();
    if (adWrapper_)
        adWrapper_->endDisplay();
    adWebView_.reset();
    // An ad ended while protected gives its protection back, so its owners are let go.
    while (syncDepth_ > 0)
        setCurrentSyncState(unprotectedState);
}

// Starts or stops the click timer. Stopping also stops the action controller; the component is
// told in both cases.
void TGAdView::setWorking(bool working) {
    if (auto events = adEventCollection()) {
        if (working)
            events->clickRecord().eventStartTimer();
        else
            events->clickRecord().eventStopTimer();
    }
    if (!working)
        if (auto controller = actionController_)
            controller->stop();
    if (adWrapper_)
        adWrapper_->setWorking(working);
}

// The component rotates first, then the action controller, and only then does the page get its
// orientation script.
void TGAdView::rotate() {
    if (adWrapper_)
        adWrapper_->rotate();
    if (actionController_)
        actionController_->rotate();
    fireChangeOrientationToJS(statusBarOrientation());
}

// Orientation 2 runs the second script, which makes window.orientation return 180. Values outside
// 1 to 4 send nothing.
void TGAdView::fireChangeOrientationToJS(int orientation) {
    if (orientation >= 1 && orientation <= 4)
        evalJS(kOrientationScripts[static_cast<std::size_t>(orientation - 1)]);
}

// Returns an empty string for an empty script or after the web view is gone.
std::string TGAdView::evalJS(std::string_view script) {
    if (script.empty() || !adWebView_)
        return {};
    return adWebView_->stringByEvaluatingJavaScriptFromString(script);
}

// ---- States ----

void TGAdView::reportTransition(int fromState, int toState, const std::optional<platform::Error>& error) {
    // keepAlive stops a listener that releases its owners from destroying the view during the
    // callback.
    if (auto listener = stateListener_.lock()) {
        auto keepAlive = weak_from_this().lock();
        listener->tgAdViewDidTransitionFromViewState(*this, fromState, toState, error);
    }
}

// reportedViewState_ is the last state the listener was told, and it is the "from" state of most
// later reports.
void TGAdView::transitionViewFromStateToState(int fromState, int toState) {
    if (fromState == toState)
        return;
    reportedViewState_ = toState;
    reportTransition(fromState, toState, std::nullopt);
}

// dismissedState is final: no later change is taken. Entering activeState adds one protection, and
// going from active to inactive gives one back. While a click is in progress the change is queued,
// not reported; for example, a dismissing state set during a click is reported when
// setCurrentActionState(inactiveState) replays the queue.
void TGAdView::setCurrentViewState(int state) {
    if (state == currentViewState_ || currentViewState_ == dismissedState)
        return;
    const int previous = currentViewState_;
    currentViewState_ = state;
    if (state == activeState)
        setCurrentSyncState(protectedState);
    else if (previous == activeState && state == inactiveState)
        setCurrentSyncState(unprotectedState);
    if (currentActionState_ != inactiveState) {
        pendingViewStates_.push_back(state);
        return;
    }
    transitionViewFromStateToState(reportedViewState_, state);
}

// Reported at once, even during a click, from the current view state. Nothing happens once the
// view is in error or dismissed.
void TGAdView::errorOccured(const platform::Error& error) {
    if (currentViewState_ == errorState || currentViewState_ == dismissedState)
        return;
    const int previous = currentViewState_;
    currentViewState_ = errorState;
    reportTransition(previous, errorState, error);
}

// Protection is counted: each protectedState adds one, and any other value takes one away. With
// the count at zero nothing is taken or reported. Active plus a click gives depth 2, and both must
// be given back before the depth reaches 0.
void TGAdView::setCurrentSyncState(int state) {
    if (state == protectedState) {
        ++syncDepth_;
    } else {
        if (syncDepth_ == 0)
            return; // nothing left to give back
        --syncDepth_;
    }
    if (auto listener = stateListener_.lock()) {
        auto keepAlive = weak_from_this().lock();
        listener->tgAdViewDidUpdateSyncState(*this,
                                             state == protectedState ? protectedState : unprotectedState);
    }
}

// Clicking protects the view, starts the working state and queues the current view state, so the
// replay ends on it. Clicked is reported from clicking. Inactive replays the queue in order, each
// report starting from the last reported state. It then reports the held state if the queue ended
// elsewhere, and finally stops working and unprotects. Other values are logged and ignored.
void TGAdView::setCurrentActionState(int state) {
    if (state == currentActionState_)
        return;
    auto keepAlive = weak_from_this().lock();
    switch (state) {
    case clickingState:
        setCurrentSyncState(protectedState);
        setWorking(true);
        pendingViewStates_.push_back(currentViewState_);
        currentActionState_ = clickingState;
        transitionViewFromStateToState(reportedViewState_, clickingState);
        return;
    case clickedState:
        currentActionState_ = clickedState;
        transitionViewFromStateToState(clickingState, clickedState);
        return;
    case inactiveState: {
        const int heldState = currentViewState_;
        currentActionState_ = inactiveState;
        // The queue is moved out before replay, so states queued by listener callbacks during the
        // replay are not mixed in.
        auto replay = std::move(pendingViewStates_);
        pendingViewStates_.clear();
        for (int pending : replay)
            transitionViewFromStateToState(reportedViewState_, pending);
        if (!replay.empty() && replay.back() != heldState) {
            TGLog::log("Post click state does not match the 'current click state'");
            transitionViewFromStateToState(reportedViewState_, heldState);
        }
        setWorking(false);
        setCurrentSyncState(unprotectedState);
        return;
    }
    default:
        TGLog::log("Invalid action state " + std::to_string(state));
        return;
    }
}

// ---- Page navigation and the bridge ----

void TGAdView::setGenericComponentProperties(TGComponent& component) {
    if (!delegateAdaptor_)
        return;
    component.transition = delegateAdaptor_->transition();
    component.autorotate = delegateAdaptor_->autorotate();
    component.setAdForegroundColor(delegateAdaptor_->adForegroundColor());
    component.setAdBackgroundColor(delegateAdaptor_->adBackgroundColor());
}

void TGAdView::constructTangentComponent() {
    if (interstitial_)
        constructTangentInterstitialComponent();
    else
        constructTangentWebComponent();
}

void TGAdView::constructTangentWebComponent() {
    auto component = TGWebComponent::create(adWebView_, weak_from_this(), delegateAdaptor_);
    setGenericComponentProperties(*component);
    adWrapper_ = std::move(component);
}

// Unlike a banner, the overlay's web view is made opaque and detects phone numbers.
void TGAdView::constructTangentInterstitialComponent() {
    auto component = TGOverlayComponent::create(adWebView_, weak_from_this(), delegateAdaptor_);
    setGenericComponentProperties(*component);
    if (adWebView_) {
        adWebView_->setOpaque(true);
        compatibleDetectPhoneNumbers(*adWebView_, true);
    }
    adWrapper_ = std::move(component);
}

// Missing parts read "(null)": publisher "p", no site and spot "s" give "p-(null)-s". Without an
// adaptor the name is empty.
std::shared_ptr<TGMRComponent> TGAdView::constructVellumComponent() {
    std::string slotName;
    if (delegateAdaptor_)
        slotName = delegateAdaptor_->publisher().value_or("(null)") + "-" +
                   delegateAdaptor_->site().value_or("(null)") + "-" +
                   delegateAdaptor_->adSpot().value_or("(null)");
    return TGMRComponent::create(adWebView_, weak_from_this(), adContainerRect_, interstitial_,
                                 std::move(slotName));
}

// Only this view's own web view may navigate. File and about URLs load normally. Rich-media and
// bridge URLs are handled here and never load. Any other URL loads only while the page is still
// loading or pending.
bool TGAdView::webViewShouldStartLoadWithRequestNavigationType(platform::WebView& webView,
                                                               const platform::URLRequest& request,
                                                               platform::WebViewNavigationType) {
    if (&webView != adWebView_.get())
        return false;
    // Handlers below may release the view's last outside owner, so it is held for the whole call.
    auto keepAlive = shared_from_this();
    const auto& url = request.url();
    const std::string scheme = platform::toLower(url.scheme());
    if (scheme == "file" || scheme == "about")
        return true;
    if (scheme == TGMRComponent::kScheme) {
        // A rich-media hand-off: the rich-media component takes over the ad. The component it
        // replaces goes off screen first; a banner already shown stays where it was.
        std::shared_ptr<platform::View> container;
        // adWrapper_ is emptied before the old component stops. The view that stopForHandOff
        // returns, if any, gets the web view back, but only for a banner.
        if (auto previous = std::exchange(adWrapper_, nullptr))
            container = previous->stopForHandOff();
        auto component = constructVellumComponent();
        adWrapper_ = component;
        if (container && adWebView_ && !interstitial_)
            container->addSubview(adWebView_);
        // The new component handles the request itself; the navigation is cancelled.
        component->webViewShouldStartLoadWithRequest(webView, request);
        return false;
    }
    if (scheme == kBridgeScheme) {
        if (!adWrapper_) {
            TGLog::log("Tangent Ad Detected");
            // The component type follows interstitial_ and is built only once, on the first bridge
            // command.
            constructTangentComponent();
        }
        bridgeUrl(url);
        // Runs after every bridge command, including one that bridgeUrl rejected.
        evalJS(kContinueActionQueue);
        return false;
    }
    if (reportedViewState_ == loadingState || currentViewState_ == loadingState ||
        currentViewState_ == pendingState)
        return true;
    // Any other navigation once the page has loaded is a click.
    lanternOpenUri({url.absoluteString(), std::nullopt, std::nullopt});
    return false;
}

void TGAdView::webViewDidStartLoad(platform::WebView&) {
    // Loads started after a component exists do not move the view back to loading.
    if (!adWrapper_)
        setCurrentViewState(loadingState);
}

void TGAdView::webViewDidFinishLoad(platform::WebView& webView) {
    // A status-bar tap must not scroll the ad's page.
    ensureScrollsToTop(webView, false);
}

void TGAdView::webViewDidFailLoadWithError(platform::WebView&, const platform::Error& error) {
    // A page stopped for its scripts is an error also once the ad has taken over its page.
    const bool scriptsStopped = platform::isScriptsStoppedError(error);
    // Before a component exists, any load failure is an error.
    if (!adWrapper_ || scriptsStopped)
        errorOccured(error);
}

// The selector is the URL path without its leading slash, and must appear in the arity table. Four
// selectors have no handler here and are accepted only when the component responds to them.
// Returns false for a rejected command and true otherwise.
bool TGAdView::bridgeUrl(const platform::URL& url) {
    if (url.host() == kDebugHost)
        TGLog::log("WebView requested URL: " + url.absoluteString());
    std::string selector = url.path();
    if (!selector.empty() && selector.front() == '/')
        selector.erase(0, 1);
    auto arity = arityOf(selector);
    const bool componentTakes = adWrapper_ && adWrapper_->respondsToLantern(selector);
    const bool ownHandler = selector != "dismiss:" && selector != "statusBarVisible:" &&
                            selector != "launchVellumAd:adSlotType:" &&
                            selector != "autoWidth:height:transition:callback:options:";
    if (!arity || (!ownHandler && !componentTakes)) {
        TGLog::log("-------------------------------------------------");
        TGLog::log("          OH NOES! Lanterns ate my toes?          ");
        TGLog::log("-------------------------------------------------");
        return false;
    }
    TGLanternArguments arguments;
    // Each '&' piece is percent-decoded; a piece that fails to decode becomes an empty string.
    for (const auto& piece : platform::split(url.query().value_or(""), "&"))
        arguments.push_back(platform::percentDecode(piece).value_or(std::string()));
    if (arguments.size() > *arity) {
        TGLog::log(platform::formatString("%zu extra argument(s) of %s ignored", arguments.size() - *arity,
                                          selector.c_str()));
        arguments.resize(*arity);
    }
    // Padding leaves missing trailing arguments absent. For example, openUri:contentType:options:
    // with a single URI piece gets two absent arguments.
    arguments.resize(*arity);

    if (selector == "documentLoadStatus:")
        lanternDocumentLoadStatus(arguments);
    else if (selector == "beginAdInteraction:")
        lanternBeginAdInteraction(arguments);
    else if (selector == "endAdInteraction:")
        lanternEndAdInteraction(arguments);
    else if (selector == "width:height:transition:callback:options:")
        lanternResize(arguments, selector, 3);
    else if (selector == "restoreTransition:callback:options:")
        lanternResize(arguments, selector, 1);
    else if (selector == "openUri:contentType:options:")
        lanternOpenUri(arguments);
    else if (selector == "logMessage:")
        lanternLogMessage(arguments);
    else if (selector == "receiveLocationUpdates:") {
        // Only the exact argument "true" starts updates. Anything else, absent included, stops
        // them.
        if (arguments[0] == std::optional<std::string>("true"))
            TGLocation::instance().startListeningToLocationUpdates(shared_from_this());
        else
            TGLocation::instance().stopListeningToLocationUpdates(this);
    } else
        forwardToComponent(selector, arguments);
    return true;
}

// A command with no component, or one the component does not take, is dropped without a log.
void TGAdView::forwardToComponent(std::string_view selector, const TGLanternArguments& arguments) {
    if (auto component = adWrapper_; component && component->respondsToLantern(selector))
        component->lanternCommand(selector, arguments);
}

// Two steps, so the listener sees dismissing before dismissed.
void TGAdView::endFromPage() {
    setCurrentViewState(dismissingState);
    setCurrentViewState(dismissedState);
}

// Once shown, only "onunload" acts, and it ends the ad through dismissing. Before that, "preload"
// means loading, "onload" means loaded and sends the location, and "onunload" goes straight to
// dismissed. The status is always passed on to the component.
void TGAdView::lanternDocumentLoadStatus(const TGLanternArguments& arguments) {
    const std::string status = arguments.empty() ? std::string() : arguments[0].value_or("");
    TGLog::log("== Lantern Load State: " + status);
    // Relies on every state numbered at or above inactiveState counting as shown.
    const bool shown = currentViewState_ >= inactiveState;
    if (shown) {
        // A page that reloads itself on screen cannot restart the ad; its unload ends it.
        if (status == "onunload")
            endFromPage();
    } else if (status == "preload") {
        setCurrentViewState(loadingState);
    } else if (status == "onload") {
        setCurrentViewState(loadedState);
        sendLocationToPage();
    } else if (status == "onunload") {
        setCurrentViewState(dismissedState);
    }
    forwardToComponent("documentLoadStatus:", arguments);
}

// With location enabled but no fix yet, the page is sent nothing.
void TGAdView::sendLocationToPage() {
    if (TGLocation::enabled()) {
        if (auto fix = TGLocation::location())
            locationUpdated(*fix);
    } else {
        locationDisabled();
    }
}

// The page's timestamp is in milliseconds: a fix 1.5 seconds after the epoch gives new Date(1500).
void TGAdView::locationUpdated(const platform::Location& location) {
    evalJS(platform::formatString("Lantern.locationUpdated({coords:{latitude:%f, longitude:%f, altitude:%f, "
                                  "accuracy:%f, altitudeAccuracy:%f, "
                                  "heading:%f, speed:%f},timestamp:new Date(%f)});",
                                  location.coordinate().latitude, location.coordinate().longitude,
                                  location.altitude(), location.horizontalAccuracy(),
                                  location.verticalAccuracy(), location.course(), location.speed(),
                                  location.timestamp().secondsSince1970 * 1000.0));
}

// Error 1 tells the page location is disabled.
void TGAdView::locationDisabled() {
    evalJS("Lantern.locationError(1);");
}

// Error 2 marks a failed update, and stops listening as well.
void TGAdView::locationUpdateEncounteredAnError() {
    evalJS("Lantern.locationError(2);");
    TGLocation::instance().stopListeningToLocationUpdates(this);
}

// Each begin adds one to the interaction count and restarts the interaction timer.
void TGAdView::lanternBeginAdInteraction(const TGLanternArguments& arguments) {
    if (auto events = adEventCollection()) {
        auto& interact = events->interactRecord();
        interact.setCount(interact.count() + 1);
        interact.eventStartTimer();
    }
    forwardToComponent("beginAdInteraction:", arguments);
}

void TGAdView::lanternEndAdInteraction(const TGLanternArguments& arguments) {
    if (auto events = adEventCollection())
        events->interactRecord().eventStopTimer();
    forwardToComponent("endAdInteraction:", arguments);
}

// callbackIndex is 3 for width:height:… and 1 for restoreTransition:…. An absent callback stays
// absent, and the other arguments pass unchanged.
void TGAdView::lanternResize(const TGLanternArguments& arguments, std::string_view selector,
                             std::size_t callbackIndex) {
    TGLanternArguments forwarded = arguments;
    if (callbackIndex < forwarded.size() && forwarded[callbackIndex])
        forwarded[callbackIndex] =
            platform::replaceAll(kExecuteCallback, "%@", escapeJS(*forwarded[callbackIndex]));
    forwardToComponent(selector, forwarded);
}

// alt-uri wins over alt-url. The click type comes from argument 1, or from the "type" option when
// that argument is absent or empty. Fullscreen needs exactly "true", "yes" or "1".
void TGAdView::lanternOpenUri(const TGLanternArguments& arguments) {
    const std::string uri = arguments.size() > 0 ? arguments[0].value_or("") : std::string();
    auto options = parseOptions(arguments.size() > 2 ? arguments[2].value_or("") : std::string());
    std::optional<std::string> altUri;
    if (auto it = options.find("alt-uri"); it != options.end())
        altUri = it->second;
    else if (auto alt = options.find("alt-url"); alt != options.end())
        altUri = alt->second;
    std::optional<std::string> clickType = arguments.size() > 1 ? arguments[1] : std::nullopt;
    if (!clickType || clickType->empty()) {
        clickType.reset();
        if (auto it = options.find("type"); it != options.end())
            clickType = it->second;
    }
    const auto fullscreen = options.find("fullscreen");
    const bool isFullScreen =
        fullscreen != options.end() &&
        (fullscreen->second == "true" || fullscreen->second == "yes" || fullscreen->second == "1");
    TGLog::log("Lantern OpenUri");
    TGLog::log("    URI: " + uri);
    TGLog::log("    altUri: " + altUri.value_or("(null)"));
    TGLog::log("    ClickType: " + clickType.value_or("(null)"));
    TGLog::log("    Options: " +
               (arguments.size() > 2 ? arguments[2].value_or("(null)") : std::string("(null)")));
    // The click is recorded before the checks below, so a URI that is then refused is still
    // recorded.
    if (auto events = adEventCollection())
        events->clickRecord().addMessage(uri, "url");
    auto url = platform::URL::parse(uri);
    // A relative or unparsable URI does nothing further.
    if (!url || !url->isAbsolute()) {
        TGLog::log("the clicked URI is not a URL: " + uri);
        return;
    }
    // The page chose this URL, so whatever the click does with it (play, browse) follows the
    // page's own local-file rule: no file outside the Lantern folder. (The alternate URL is
    // only ever handed to the system, which opens no file: URL.)
    const auto& files = TGLanternFileManager::instance();
    const auto page = files.uiWebViewBaseUrl();
    if (url->isFileURL() && !(page && platform::WebView::pageMayLoad(*page, *url, files.readableFolder()))) {
        TGLog::log("the clicked URI is a file outside the ad's folder: " + uri);
        return;
    }
    // An alternate that is not an absolute URL is dropped; the main URL still goes to the
    // controller.
    std::optional<platform::URL> alternate;
    if (altUri)
        if (auto parsed = platform::URL::parse(*altUri); parsed && parsed->isAbsolute())
            alternate = std::move(parsed);
    if (auto controller = actionController_)
        controller->handleURL(*url, alternate, clickType, isFullScreen);
}

// Logged at info level, unlike the rest of this file's logging; an absent message is logged as
// empty.
void TGAdView::lanternLogMessage(const TGLanternArguments& arguments) {
    TGLog::info("LanternLog: " + (arguments.empty() ? std::string() : arguments[0].value_or("")));
}

} // namespace tangent
