/*
 * Provides Lumen's full-screen ad screens. LMNViewController presents itself modally from a parent
 * and keeps itself alive through selfRetain_ while it is shown. For the first screen of a stack it
 * tells the delegate manager about presentation and dismissal and hides or restores the status
 * bar. LMNBrowserController adds an in-app browser with a toolbar, and LMNWebAppViewController
 * shows an ad page with a close button, a loading spinner and onshow/onhide JavaScript
 * notifications. Both subclasses build their web view on the first viewWillAppear and load
 * whatever URL or HTML was queued before then, and both route the web view's events through one
 * shared delegate that feeds the shared statistics.
 */
#include "lumen/Screens.h"

#include "lumen/IntrinsicImages.h"
#include "lumen/Request.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

namespace lumen {

namespace {

// Autoresizing masks passed straight to the platform views; the browser picks between the plain
// and bottom-margin masks by device idiom.
constexpr unsigned kFlexibleWidthAndHeight = 18;
constexpr unsigned kFlexibleWidthHeightAndBottomMargin = 50;
constexpr unsigned kToolbarTabletMask = 42;
constexpr unsigned kToolbarPhoneMask = 58;
constexpr unsigned kCentredMask = 5;
constexpr double kCloseButtonInset = 4;
// Logged by presentFromViewController when it gets a null parent, after which nothing is
// presented.
constexpr const char* kNoParentMessage = "<Lumen> No UIViewController supplied to the ad.  Cannot continue.";

struct OrientationName {
    std::string_view name;
    int code;
};
// The table searched by orientationFromString; matching is exact, so "Portrait" or any name not
// listed gives kOrientationNone.
constexpr OrientationName kOrientationNames[] = {
    {"any", kOrientationAny}, {"portrait", kOrientationPortrait}, {"landscape", kOrientationLandscape}};

// The screens' web view delegate: feeds the landing-page figures, then does the bridge's work.
class LMNScreenWebViewDelegate final : public LMNWebViewDelegate {
public:
    // onChange runs after every load start, failure and finish, while onFinish runs only after a
    // finish; either may be empty. The browser passes only onChange, to refresh its toolbar, and
    // the web app passes only onFinish.
    LMNScreenWebViewDelegate(std::function<void()> onFinish, std::function<void()> onChange)
        : onFinish_(std::move(onFinish)), onChange_(std::move(onChange)) {}
    bool webViewShouldStartLoadWithRequestNavigationType(platform::WebView& webView,
                                                         const platform::URLRequest& request,
                                                         platform::WebViewNavigationType type) override {
        // Only user-driven navigations are counted, split by scheme; other schemes and navigation
        // types count nothing, and the base delegate still decides whether the load goes ahead.
        if (type == platform::WebViewNavigationType::LinkClicked ||
            type == platform::WebViewNavigationType::FormSubmitted) {
            auto scheme = request.url().scheme();
            if (scheme == "http")
                LMNStatistics::sharedStatistics().incrementPageNavigationCount();
            else if (scheme == "https")
                LMNStatistics::sharedStatistics().incrementSSLPageNavigationCount();
        }
        return LMNWebViewDelegate::webViewShouldStartLoadWithRequestNavigationType(webView, request, type);
    }
    void webViewDidStartLoad(platform::WebView&) override {
        auto& statistics = LMNStatistics::sharedStatistics();
        // The plpl timing starts only if it does not already exist, so later loads (redirects,
        // frames, follow-up pages) do not restart it.
        if (!statistics.timingNamed("plpl"))
            statistics.startTimingNamed("plpl");
        if (onChange_)
            onChange_();
    }
    void webViewDidFailLoadWithError(platform::WebView&, const platform::Error&) override {
        if (onChange_)
            onChange_();
    }
    void webViewDidFinishLoad(platform::WebView& webView) override {
        auto& statistics = LMNStatistics::sharedStatistics();
        // The first finished load ends plpl and starts plpd; after that plpd exists, so later
        // finishes leave both timings alone until viewDidDisappear ends plpd.
        if (!statistics.timingNamed("plpd")) {
            statistics.endTimingNamed("plpl");
            statistics.startTimingNamed("plpd");
        }
        // The base delegate's work runs before the callbacks, so pageDidFinish and refreshToolbar
        // see the page after that work.
        LMNWebViewDelegate::webViewDidFinishLoad(webView);
        if (onFinish_)
            onFinish_();
        if (onChange_)
            onChange_();
    }

private:
    std::function<void()> onFinish_;
    std::function<void()> onChange_;
};

// Makes a web view that resizes with its parent and scales the page to fit; callers may replace
// the mask afterwards, as the browser does.
std::shared_ptr<platform::WebView> makeWebView(const platform::Rect& bounds) {
    auto webView = std::make_shared<platform::WebView>(bounds);
    webView->setAutoresizingMask(kFlexibleWidthAndHeight);
    webView->setScalesPageToFit(true);
    return webView;
}

} // namespace

LMNViewController::LMNViewController() {
    setModalTransitionStyle(platform::ModalTransitionStyle::CoverVertical);
}

LMNViewController::~LMNViewController() {
    // Removes the observer added by observeSettingsFrom.
    LMNNotificationCenter::defaultCenter().removeObserver(settingsToken_);
}

// Example: "landscape" gives kOrientationLandscape, while nullopt or an unknown name gives
// kOrientationNone, which shouldAutorotateToInterfaceOrientation treats like "any".
int LMNViewController::orientationFromString(const std::optional<std::string>& text) {
    if (text)
        for (const auto& row : kOrientationNames)
            if (row.name == *text)
                return row.code;
    return kOrientationNone;
}

// Made lazily on first use and then kept, so every later call returns the same manager;
// openInSafari hands it to the opener.
std::shared_ptr<LMNDelegateManager> LMNViewController::delegateManager() {
    if (!delegateManager_)
        delegateManager_ = std::make_shared<LMNDelegateManager>();
    return delegateManager_;
}

// The block captures only a weak pointer, so the notification center's observer never keeps the
// controller alive. Each subclass calls this once, since the call sits behind the webView_ check
// in viewWillAppear.
void LMNViewController::observeSettingsFrom(const std::shared_ptr<platform::WebView>& webView) {
    std::weak_ptr<LMNViewController> weak = std::static_pointer_cast<LMNViewController>(shared_from_this());
    settingsToken_ = LMNNotificationCenter::defaultCenter().addObserver(
        "settings",
        [weak](const platform::Notification& n) {
            auto self = weak.lock();
            if (!self)
                return;
            // A missing key or a non-string value leaves value empty, which resets the supported
            // orientations to kOrientationNone, meaning every orientation is allowed.
            auto it = n.userInfo.find(kLMNSupportedOrientationsKey);
            std::optional<std::string> value;
            if (it != n.userInfo.end() && it->second.string())
                value = *it->second.string();
            self->setSupportedOrientations(orientationFromString(value));
        },
        webView.get());
}

void LMNViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    auto root = view();
    root->setAutoresizingMask(kFlexibleWidthAndHeight);
    root->setOpaque(true);
    root->setBackgroundColor(platform::Color::blackColor());
    root->setClipsToBounds(true);
}

// The status bar is hidden when the OS is older than 3.2.0, or when the screen is presented full
// screen.
bool LMNViewController::hidesStatusBar() const {
    return !LMNIdentifierUtilities::isOSAtLeastMajor(3, 2, 0) ||
           modalPresentationStyle() == platform::ModalPresentationStyle::FullScreen;
}

// True when no LMNViewController presented this one, including when nothing presented it at all.
bool LMNViewController::isFirstLMNViewController() const {
    return !std::dynamic_pointer_cast<LMNViewController>(presentingViewController());
}

// Interaction stays off until viewDidAppear switches it on, which also marks that the appearance
// has happened. selfRetain_ keeps the controller alive while it is shown, even if the caller drops
// its pointer.
void LMNViewController::presentFromViewController(const std::shared_ptr<platform::ViewController>& parent) {
    if (!parent) {
        platform::logLine(kNoParentMessage);
        return;
    }
    view()->setUserInteractionEnabled(false);
    selfRetain_ = std::static_pointer_cast<LMNViewController>(shared_from_this());
    platform::NotificationCenter::defaultCenter().post(LMNViewControllerWillPresentFullScreen, selfRetain_);
    presenting_ = true;
    // A screen stacked over another Lumen screen is presented by that parent directly, with no
    // delegate call and no status-bar change. Setting interactingWithParent_ to false keeps
    // viewDidDisappear from reporting its dismissal.
    if (std::dynamic_pointer_cast<LMNViewController>(parent)) {
        interactingWithParent_ = false;
        parent->presentModalViewController(selfRetain_, true);
        return;
    }
    interactingWithParent_ = true;
    delegateManager()->willPresentScreen();
    auto& app = platform::Application::shared();
    // The earlier status-bar state is recorded, so relinquishScreen shows the bar again only if it
    // was visible before and this screen hid it.
    statusBarWasHidden_ = app.isStatusBarHidden();
    if (!statusBarWasHidden_ && hidesStatusBar())
        app.setStatusBarHidden(true, false);
    presentSelfFrom(parent);
}

// Presents from the key window's root controller when there is one, otherwise from the parent,
// then climbs the presented chain. Example: if the root already presents X, and X presents Y, this
// screen is presented from Y.
void LMNViewController::presentSelfFrom(const std::shared_ptr<platform::ViewController>& parent) {
    auto window = platform::Application::shared().keyWindow();
    const bool fromRoot = window && window->rootViewController();
    auto presenter = fromRoot ? window->rootViewController() : parent;
    // A controller that already presents one hands the screen to the top of its stack.
    while (presenter->presentedViewController())
        presenter = presenter->presentedViewController();
    presenter->presentModalViewController(selfRetain_, true);
    // Only when there is no root controller, a delayed call stands in for viewDidAppear after
    // kAppearanceFallbackSeconds. It does nothing if the controller is gone or has already
    // appeared.
    if (fromRoot)
        return;
    std::weak_ptr<LMNViewController> weak = std::static_pointer_cast<LMNViewController>(shared_from_this());
    platform::RunLoop::main().performAfter(
        kAppearanceFallbackSeconds,
        [weak] {
            // Stands in only for an appearance that was never reported.
            if (auto self = weak.lock(); self && !self->view()->isUserInteractionEnabled())
                self->viewDidAppear(true);
        },
        this, "viewDidAppear:");
}

void LMNViewController::viewDidAppear(bool animated) {
    // Acts on the appearance that follows a presentation (interaction is off until then).
    if (view()->isUserInteractionEnabled())
        return;
    platform::ViewController::viewDidAppear(animated);
    view()->setUserInteractionEnabled(true);
    // After the first screen appears, interactingWithParent_ is false, so a dismissal that
    // bypasses relinquishScreen reports nothing. If it disappears before appearing, the flag is
    // still true and the dismissal is reported.
    if (isFirstLMNViewController())
        interactingWithParent_ = false;
}

void LMNViewController::relinquishScreen() {
    // Returning here makes a second call harmless, because the first call has already emptied
    // selfRetain_.
    if (!selfRetain_)
        return; // not presented, or already on its way out
    view()->setUserInteractionEnabled(false);
    // Moving the self-reference into a local keeps the controller alive through the dismissal and
    // the notification; it is released only when this method returns.
    auto keep = std::move(selfRetain_);
    // Only the first screen reports willDismissScreen and restores the status bar, mirroring what
    // presentFromViewController did. Setting interactingWithParent_ lets viewDidDisappear report
    // didDismissScreen or willLeaveApplication.
    if (isFirstLMNViewController()) {
        interactingWithParent_ = true;
        delegateManager()->willDismissScreen();
        if (!statusBarWasHidden_ && hidesStatusBar())
            platform::Application::shared().setStatusBarHidden(false, false);
    } else {
        interactingWithParent_ = false;
    }
    if (auto presenter = presentingViewController())
        presenter->dismissModalViewControllerAnimated(true);
    platform::NotificationCenter::defaultCenter().post(LMNViewControllerDidRelinquishFullScreen, keep);
}

void LMNViewController::viewDidDisappear(bool animated) {
    platform::ViewController::viewDidDisappear(animated);
    auto& statistics = LMNStatistics::sharedStatistics();
    // Ends the page timings whenever any of these screens disappears, whether or not it is being
    // dismissed.
    statistics.endTimingNamed("plpd");
    statistics.endTimingNamed("pcl");
    // Both flags are cleared before the call, so the delegate manager is told exactly once per
    // presentation, even if the screen disappears again.
    if (interactingWithParent_ && presenting_) {
        interactingWithParent_ = false;
        presenting_ = false;
        if (appClosing_)
            delegateManager()->willLeaveApplication();
        else
            delegateManager()->didDismissScreen();
    }
    // Dismissed by its presenter rather than through relinquishScreen (the app taking every
    // screen down): it is gone and no longer keeps itself. A screen it presents over itself
    // leaves it kept.
    if (selfRetain_ && !presentedViewController())
        selfRetain_.reset(); // last: it may be all that kept it
}

// kOrientationPortrait allows only the two portrait orientations, kOrientationLandscape allows
// every other value, and any other setting (any or none) allows all.
bool LMNViewController::shouldAutorotateToInterfaceOrientation(
    platform::InterfaceOrientation orientation) const {
    const bool portrait = orientation == platform::InterfaceOrientation::Portrait ||
                          orientation == platform::InterfaceOrientation::PortraitUpsideDown;
    if (supportedOrientations_ == kOrientationPortrait)
        return portrait;
    if (supportedOrientations_ == kOrientationLandscape)
        return !portrait;
    return true;
}

// ---- LMNBrowserController ----

void LMNBrowserController::load(const platform::URL& url, const std::optional<platform::URL>& referringURL) {
    // Until the web view exists, only the latest URL and referrer are kept; viewWillAppear loads
    // them. After that, the referrer is sent as the Referer header.
    if (!webView_) {
        urlToLoad_ = url;
        referringURLToLoad_ = referringURL;
        return;
    }
    platform::URLRequest request(url);
    if (referringURL)
        request.setValue(referringURL->absoluteString(), "Referer");
    webView_->loadRequest(request);
}

void LMNBrowserController::viewWillAppear(bool animated) {
    platform::ViewController::viewWillAppear(animated);
    // Views are built on the first appearance only; later appearances keep the existing web view
    // and toolbar.
    if (webView_)
        return;
    const bool tablet =
        platform::Device::current().userInterfaceIdiom() == platform::UserInterfaceIdiom::Tablet;
    auto orientation = platform::Application::shared().statusBarOrientation();
    const bool landscape = orientation == platform::InterfaceOrientation::LandscapeLeft ||
                           orientation == platform::InterfaceOrientation::LandscapeRight;
    // Only a phone in landscape uses the landscape toolbar height. With view bounds W×H and
    // toolbar height t, the web view gets (0,0,W,H−t) and the toolbar (0,H−t,W,t).
    const double toolbarHeight = !tablet && landscape ? kLandscapePhoneToolbarHeight : kToolbarHeight;
    auto bounds = view()->bounds();
    webView_ = makeWebView(platform::Rect(0, 0, bounds.size.width, bounds.size.height - toolbarHeight));
    webView_->setAutoresizingMask(tablet ? kFlexibleWidthAndHeight : kFlexibleWidthHeightAndBottomMargin);
    std::weak_ptr<LMNBrowserController> weak =
        std::static_pointer_cast<LMNBrowserController>(shared_from_this());
    // The controller owns this delegate, so the callback captures a weak pointer and the delegate
    // cannot keep the controller alive.
    webViewDelegate_ = std::make_shared<LMNScreenWebViewDelegate>(nullptr, [weak] {
        if (auto self = weak.lock())
            self->refreshToolbar();
    });
    webViewDelegate_->setViewController(
        std::static_pointer_cast<platform::ViewController>(shared_from_this()));
    webView_->setDelegate(webViewDelegate_);
    view()->addSubview(webView_);
    toolbar_ = std::make_shared<platform::Toolbar>(
        platform::Rect(0, bounds.size.height - toolbarHeight, bounds.size.width, toolbarHeight));
    toolbar_->setAutoresizingMask(tablet ? kToolbarTabletMask : kToolbarPhoneMask);
    toolbar_->setTintColor(platform::Color::blackColor());
    view()->addSubview(toolbar_);
    // The buttons must exist before refreshToolbar runs, because it only checks toolbar_ and
    // webView_ before using them.
    createToolbarButtons();
    refreshToolbar();
    observeSettingsFrom(webView_);
    if (urlToLoad_) {
        auto url = *urlToLoad_;
        auto referrer = referringURLToLoad_;
        // The queue is cleared before load() is called, and webView_ is now set, so load() goes
        // straight to the web view instead of queueing again.
        urlToLoad_.reset();
        referringURLToLoad_.reset();
        load(url, referrer);
    }
}

std::shared_ptr<platform::BarButtonItem>
LMNBrowserController::buttonWithImage(std::shared_ptr<platform::Image> image, const std::string& name,
                                      double width, bool enabled, void (LMNBrowserController::*action)()) {
    auto item = platform::BarButtonItem::withImage(std::move(image), platform::BarButtonItemStyle::Plain);
    // shared_from_this requires the controller to be owned by a shared_ptr before the toolbar is
    // built.
    item->setTarget(std::static_pointer_cast<LMNBrowserController>(shared_from_this()), action);
    item->setWidth(width);
    item->setEnabled(enabled);
    item->setTitle(name);
    return item;
}

// Back, forward and the open-in-browser button start disabled; refreshToolbar enables them from
// the web view's state. Done leads to relinquishScreen.
void LMNBrowserController::createToolbarButtons() {
    auto self = std::static_pointer_cast<LMNBrowserController>(shared_from_this());
    flexibleSpaceButton_ = platform::BarButtonItem::flexibleSpace();
    backButton_ = buttonWithImage(LMNIntrinsicImages::browserBackButton(), "Back", kButtonWidth, false,
                                  &LMNBrowserController::back);
    forwardButton_ = buttonWithImage(LMNIntrinsicImages::browserForwardButton(), "Forward", kButtonWidth,
                                     false, &LMNBrowserController::forward);
    spinner_ =
        std::make_shared<platform::ActivityIndicatorView>(platform::Rect(0, 0, kSpinnerSize, kSpinnerSize));
    spinner_->setAutoresizingMask(kCentredMask);
    spinner_->setAccessibilityLabel("Spinner");
    spinnerContainingButton_ = platform::BarButtonItem::withCustomView(spinner_);
    spinnerContainingButton_->setWidth(kSpinnerSize);
    reloadButton_ = platform::BarButtonItem::withSystemItem(platform::BarButtonSystemItem::Refresh);
    reloadButton_->setTarget(self, &LMNBrowserController::reload);
    reloadButton_->setWidth(kButtonWidth);
    safariButton_ = platform::BarButtonItem::withSystemItem(platform::BarButtonSystemItem::Action);
    safariButton_->setTarget(self, &LMNBrowserController::openInSafari);
    safariButton_->setWidth(kButtonWidth);
    safariButton_->setEnabled(false);
    doneButton_ = platform::BarButtonItem::withSystemItem(platform::BarButtonSystemItem::Done);
    doneButton_->setStyle(platform::BarButtonItemStyle::Done);
    doneButton_->setTarget(self, &LMNBrowserController::relinquishScreen);
}

void LMNBrowserController::refreshToolbar() {
    // Does nothing before viewWillAppear has built the views.
    if (!toolbar_ || !webView_)
        return;
    backButton_->setEnabled(webView_->canGoBack());
    forwardButton_->setEnabled(webView_->canGoForward());
    const bool loading = webView_->isLoading();
    safariButton_->setEnabled(!loading);
    if (loading)
        spinner_->startAnimating();
    else
        spinner_->stopAnimating();
    // The items are rebuilt on every change, so the spinner takes the reload button's place while
    // a page loads. The one flexible-space item separates every pair of buttons.
    toolbar_->setItems({backButton_, flexibleSpaceButton_, forwardButton_, flexibleSpaceButton_,
                        loading ? spinnerContainingButton_ : reloadButton_, flexibleSpaceButton_,
                        safariButton_, flexibleSpaceButton_, doneButton_});
}

void LMNBrowserController::didRotateFromInterfaceOrientation(platform::InterfaceOrientation from) {
    LMNViewController::didRotateFromInterfaceOrientation(from);
    // Passes the orientation the screen now has to the page.
    if (webView_)
        LMNWebViewDelegate::notifyWebViewOfOrientationChange(*webView_, interfaceOrientation());
}

void LMNBrowserController::back() {
    if (webView_ && webView_->canGoBack())
        webView_->goBack();
}

void LMNBrowserController::forward() {
    if (webView_ && webView_->canGoForward())
        webView_->goForward();
}

void LMNBrowserController::reload() {
    if (webView_)
        webView_->reload();
}

void LMNBrowserController::stop() {
    if (webView_)
        webView_->stopLoading();
}

void LMNBrowserController::openInSafari() {
    // Does nothing while the web view has no request. Otherwise the current URL goes to a new
    // opener that shares this screen's delegate manager, and the break-out is recorded.
    if (!webView_ || !webView_->request())
        return;
    auto opener = std::make_shared<LMNOpener>();
    opener->delegateManager_ = delegateManager();
    opener->openApp(webView_->request()->url());
    LMNStatistics::sharedStatistics().setBreakOutToSafari();
}

// ---- LMNWebAppViewController ----

LMNWebAppViewController::LMNWebAppViewController()
    : loadingSpinner_(
          std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorViewStyle::White)) {}

// Like the browser, a call made before the web view exists only keeps the latest URL; a queued URL
// and queued HTML are stored separately.
void LMNWebAppViewController::load(const platform::URL& url) {
    if (webView_)
        webView_->loadRequest(platform::URLRequest(url));
    else
        urlToLoad_ = url;
}

void LMNWebAppViewController::loadHTML(const std::string& html, const std::optional<platform::URL>& baseURL) {
    if (webView_) {
        webView_->loadHTMLString(html, baseURL);
        return;
    }
    htmlToLoad_ = html;
    htmlBaseURLToLoad_ = baseURL;
}

void LMNWebAppViewController::viewWillAppear(bool animated) {
    platform::ViewController::viewWillAppear(animated);
    if (webView_)
        return;
    // The web view fills the view, and is transparent so the view's black background shows until
    // the page draws.
    webView_ = makeWebView(view()->bounds());
    webView_->setOpaque(false);
    webView_->setBackgroundColor(platform::Color::clearColor());
    std::weak_ptr<LMNWebAppViewController> weak =
        std::static_pointer_cast<LMNWebAppViewController>(shared_from_this());
    webViewDelegate_ = std::make_shared<LMNScreenWebViewDelegate>(
        [weak] {
            if (auto self = weak.lock())
                self->pageDidFinish();
        },
        nullptr);
    webViewDelegate_->setViewController(
        std::static_pointer_cast<platform::ViewController>(shared_from_this()));
    webView_->setDelegate(webViewDelegate_);
    view()->addSubview(webView_);
    // The close button appears only when its image is available. It sits kCloseButtonInset from
    // the top-left corner and is sized to the image.
    if (auto image = LMNIntrinsicImages::closeButton()) {
        closeButton_ = std::make_shared<platform::Button>(
            platform::Rect(kCloseButtonInset, kCloseButtonInset, image->size().width, image->size().height));
        closeButton_->setImage(image);
        closeButton_->setAccessibilityLabel("Close");
        closeButton_->addTarget(std::static_pointer_cast<LMNWebAppViewController>(shared_from_this()),
                                &LMNWebAppViewController::relinquishScreen,
                                platform::ControlEvent::TouchUpInside);
        view()->addSubview(closeButton_);
    }
    if (loadingSpinner_) {
        const auto bounds = view()->bounds();
        const double size = platform::ActivityIndicatorView::kSmallSize;
        // Centres the spinner. Example: with 320×480 bounds and a size of 20, the frame is
        // (150,230,20,20). It is placed on the web view and removed by pageDidFinish.
        loadingSpinner_->setFrame(
            platform::Rect((bounds.size.width - size) / 2, (bounds.size.height - size) / 2, size, size));
        loadingSpinner_->setAutoresizingMask(kCentredMask);
        loadingSpinner_->startAnimating();
        webView_->addSubview(loadingSpinner_);
    }
    observeSettingsFrom(webView_);
    // When both a URL and HTML were queued, only the URL is loaded, and the queued HTML is then
    // dropped.
    if (urlToLoad_) {
        auto url = *urlToLoad_;
        urlToLoad_.reset();
        load(url);
    } else if (htmlToLoad_) {
        auto html = *htmlToLoad_;
        auto base = htmlBaseURLToLoad_;
        htmlToLoad_.reset();
        htmlBaseURLToLoad_.reset();
        loadHTML(html, base);
    }
}

void LMNWebAppViewController::viewDidAppear(bool animated) {
    LMNViewController::viewDidAppear(animated);
    // Requests an onshow at each appearance. It is posted at once if the page has loaded and is
    // idle; otherwise pageDidFinish posts it when a load finishes.
    setPendingOnShow(true);
}

void LMNWebAppViewController::setPendingOnShow(bool pending) {
    pendingOnShow_ = pending;
    if (webView_ && !webView_->isLoading() && loaded_)
        postOnShowEvent();
}

void LMNWebAppViewController::postOnShowEvent() {
    if (!pendingOnShow_ || !webView_)
        return;
    // The flag is cleared before posting, so each appearance produces at most one onshow.
    pendingOnShow_ = false;
    LMNNotificationCenter::postJSNotification(
        "onshow", platform::Dictionary{{"version", LMNRequest::sdkVersion()}}, *webView_);
}

void LMNWebAppViewController::pageDidFinish() {
    // Only the first finished load marks the page as loaded and removes the spinner; resetting the
    // pointer keeps it from being removed twice.
    if (!loaded_) {
        loaded_ = true;
        if (loadingSpinner_) {
            loadingSpinner_->removeFromSuperview();
            loadingSpinner_.reset();
        }
    }
    postOnShowEvent();
}

void LMNWebAppViewController::didRotateFromInterfaceOrientation(platform::InterfaceOrientation from) {
    LMNViewController::didRotateFromInterfaceOrientation(from);
    if (webView_)
        LMNWebViewDelegate::notifyWebViewOfOrientationChange(*webView_, interfaceOrientation());
}

void LMNWebAppViewController::viewDidDisappear(bool animated) {
    LMNViewController::viewDidDisappear(animated);
    // Runs after the base class's dismissal handling and tells the page it is hidden, with no
    // data.
    if (webView_)
        LMNNotificationCenter::postJSNotification("onhide", std::nullopt, *webView_);
}

} // namespace lumen
