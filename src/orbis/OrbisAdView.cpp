/*
 * Shows Orbis banner ads: OrbisAdManager is the banner view, and OrbisAdView is a container that
 * creates a manager from a nib, keeps it in a process-wide slot and forwards calls to it. Each
 * ad's markup loads into the web view that is not on screen. When that load finishes,
 * updateAdViewForAdUnit swaps the two web views with an animation and lays the hideWebView_ cover
 * over them. isAdRequestDone_ is false from loadNewAd until the request's single outcome: a
 * received notice, or a failed notice caused by a bad reply, a load error or the watchdog timer. A
 * tap, on the cover or on a link, sets touchedDownOnAd_ and sends a ClickRequest. Its answer
 * either presents a landing page, whose dismissal sends its own notice, or opens the URL outside
 * the app.
 */
#include "orbis/OrbisAdView.h"

#include <array>
#include <functional>

#include "orbis/APIRequest.h"
#include "orbis/ClickRequest.h"
#include "orbis/TextValues.h"
#include "orbis/UserInfo.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace orbis {

namespace {

constexpr std::string_view kBusyMessage = "Orbis:An ad request is already in progress.Try after some time.";
constexpr std::string_view kTouchedMessage =
    "Orbis:Ad was touched, cannot request a fresh ad till ad modal screen is dismissed..";
constexpr std::string_view kNotRefreshingMessage = "Orbis:Some error occured,not refreshing ad.";
constexpr std::string_view kNoConnectionMessage =
    "Orbis:Connection to the server could not be made.Please try after some time.";
constexpr std::string_view kNullDelegateFactoryMessage =
    "Orbis:Error!Delegate must be not-null. Could not create an instance of OrbisAdView";
constexpr std::string_view kContainerRefusedMessage =
    "Could not load new Orbis ad,check adunit slot and or delegate values provided..";
constexpr std::string_view kAdSizeRefusedMessage = "Orbis:The ad's size does not fit the screen.";
// The method used for both the ad request and the click request.
constexpr std::string_view kPostMethod = "POST";
// The longest extra request parameter value; a longer one keeps its first kCutParameterLength.
constexpr std::size_t kMaximumParameterLength = 50;
// For example, a 60-character value is cut to 49 characters and a 50-character value is kept
// whole.
constexpr std::size_t kCutParameterLength = 49;

// Serializes the two static factories on OrbisAdView.
std::recursive_mutex& factoriesLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Holds the manager that a nib-loaded OrbisAdView created; adViewManager and OrbisAdView's
// forwarding methods read it, and each awakeFromNib replaces it.
std::shared_ptr<OrbisAdManager>& containerSlot() {
    static std::shared_ptr<OrbisAdManager> slot;
    return slot;
}

// Pairs a predicate with the message that is logged when the predicate fails.
struct DelegateCheck {
    std::string_view message;
    std::function<bool(int adUnit, OrbisAdDelegate& delegate)> passes;
};

bool isBlank(const std::string& text) {
    // True for an empty string and for whitespace only, so a site-id of "  " counts as blank.
    return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

// The ad's size becomes the banner's frame: a negative size, or one larger than the screen,
// is refused.
bool fitsTheScreen(const AdUnit& ad) {
    const auto screen = platform::Screen::main().bounds().size;
    // For example, on a 375-wide screen a 320x50 ad fits, while a 728x90 ad is refused for its
    // width.
    return ad.width >= 0 && ad.height >= 0 && ad.width <= screen.width && ad.height <= screen.height;
}

// The status bar's network activity indicator runs while a click is under way.
void setNetworkActivity(bool on) {
    platform::Application::shared().setNetworkActivityIndicatorVisible(on);
}

bool opensLandingPage(int actionType) {
    // Action types 2 and 3 present the landing page inside the app; any other type is opened
    // through doWebBGCall.
    return actionType == 2 || actionType == 3;
}

} // namespace

// ---------------------------------------------------------------- OrbisAdView

OrbisAdView::~OrbisAdView() {
    // Only a view that filled the slot in awakeFromNib clears it.
    if (owningContainer_)
        containerSlot().reset();
}

std::shared_ptr<OrbisAdManager>
OrbisAdView::startOrbisAdEngineAttachedDelegate(std::shared_ptr<OrbisAdDelegate> delegate) {
    std::lock_guard guard(factoriesLock());
    // Unlike requestAdUnit, a null delegate here returns nullptr without logging.
    if (!delegate)
        return nullptr;
    return OrbisAdManager::startOrbisAdManagerAttachedDelegate(std::move(delegate));
}

std::shared_ptr<OrbisAdManager> OrbisAdView::requestAdUnit(int adUnit,
                                                           std::shared_ptr<OrbisAdDelegate> delegate) {
    std::lock_guard guard(factoriesLock());
    if (!delegate) {
        platform::logLine(kNullDelegateFactoryMessage);
        return nullptr;
    }
    return OrbisAdManager::requestAdUnit(adUnit, std::move(delegate));
}

std::string OrbisAdView::orbisSDKVersion() {
    return std::string(kOrbisSDKVersion);
}

std::shared_ptr<OrbisAdManager> OrbisAdView::adViewManager() {
    return containerSlot();
}

void OrbisAdView::awakeFromNib() {
    // The manager takes the container's size and sits at its origin.
    auto manager = OrbisAdManager::create(platform::Rect(0, 0, bounds().size.width, bounds().size.height));
    containerSlot() = manager;
    owningContainer_ = true;
    addSubview(manager);
    setUserInteractionEnabled(true);
}

void OrbisAdView::loadNewAd() {
    auto manager = containerSlot();
    // setAdUnit stores the ad unit as decimal text, so it is turned back into an int for
    // areFieldsValid; with no manager, or failed checks, nothing loads.
    if (manager && OrbisAdManager::areFieldsValid(leadingInteger<int>(manager->userInfo()->adUnitSlot),
                                                  manager->getDelegate()))
        manager->loadNewAd();
    else
        platform::logLine(kContainerRefusedMessage);
}

void OrbisAdView::setDelegate(std::shared_ptr<OrbisAdDelegate> delegate) {
    if (auto manager = containerSlot())
        manager->setDelegate(std::move(delegate));
}

void OrbisAdView::setAdUnit(int adUnit) {
    if (auto manager = containerSlot())
        manager->setAdUnit(adUnit);
}

// A container takes no request parameters.
void OrbisAdView::setRequestParameter(std::optional<std::string>, std::optional<std::string>) {}
void OrbisAdView::setRequestParams(std::vector<std::pair<std::string, std::string>>) {}

// ---------------------------------------------------------------- OrbisAdManager: creation

std::shared_ptr<OrbisAdManager> OrbisAdManager::create(const platform::Rect& frame) {
    // setUp runs only once the manager is owned by a shared_ptr, because it hands self() to the
    // web views and to UserInfo.
    std::shared_ptr<OrbisAdManager> manager(new OrbisAdManager());
    manager->setUp(frame);
    return manager;
}

void OrbisAdManager::setUp(const platform::Rect& frame) {
    setFrame(frame);
    setUserInteractionEnabled(true);
    platform::Rect inner(0, 0, frame.size.width, frame.size.height);
    // Two web views of the same size take turns: one shows the current ad while the other loads
    // the next.
    webView1_ = std::make_shared<platform::WebView>(inner);
    webView2_ = std::make_shared<platform::WebView>(inner);
    webView1_->setDelegate(asWebViewDelegate());
    webView2_->setDelegate(asWebViewDelegate());
    // The clear cover sits above the ad to take touches; touchesBegan tints it while the ad is
    // pressed.
    hideWebView_ = std::make_shared<platform::View>(webView1_->frame());
    hideWebView_->setBackgroundColor(platform::Color::clearColor());
    hideWebView_->setUserInteractionEnabled(true);
    // The first markup goes into webView1_.
    shouldLoadWebView1_ = true;
    userInfo_ = std::make_shared<UserInfo>();
    userInfo_->adManager = self();
    // Starts idle, so the first loadNewAd is accepted.
    isAdRequestDone_ = true;
}

OrbisAdManager::~OrbisAdManager() {
    if (adUnitFailLoadTimer_)
        adUnitFailLoadTimer_->invalidate();
    // The location refresh ends with its banner.
    if (gpsRefreshTimer_)
        gpsRefreshTimer_->invalidate();
    // The web views and requests are detached before they are stopped, so none of them calls back
    // into a manager that is being destroyed.
    for (auto* webView : {webView1_.get(), webView2_.get()})
        if (webView) {
            webView->setDelegate({});
            webView->stopLoading();
        }
    // The static_cast to the base type lets both requests be handled in one loop.
    for (APIRequest* request : {adRequest_.get(), static_cast<APIRequest*>(clickReqeust_.get())})
        if (request) {
            request->delegate.reset();
            request->cancel();
        }
    if (ewvController_)
        ewvController_->setCallerDelegate({});
}

std::shared_ptr<OrbisAdManager> OrbisAdManager::self() {
    return std::static_pointer_cast<OrbisAdManager>(sharedView());
}

std::shared_ptr<platform::WebViewDelegate> OrbisAdManager::asWebViewDelegate() {
    return self();
}

std::shared_ptr<OrbisAdManager>
OrbisAdManager::startOrbisAdManagerAttachedDelegate(std::shared_ptr<OrbisAdDelegate> delegate) {
    return requestAdUnit(kDefaultAdUnit, std::move(delegate));
}

std::shared_ptr<OrbisAdManager> OrbisAdManager::requestAdUnit(int adUnit,
                                                              std::shared_ptr<OrbisAdDelegate> delegate) {
    std::shared_ptr<OrbisAdManager> manager;
    // The candidate is created before validation and is dropped if the checks fail, so failed
    // checks and an exception caught by callGuarded both return nullptr.
    bool made = platform::callGuarded("Orbis: create banner", [&] {
        auto candidate = create(platform::Rect());
        if (!areFieldsValid(adUnit, delegate))
            return;
        candidate->setAutoresizesSubviews(true);
        candidate->setAdUnit(adUnit);
        // This also starts the first loadNewAd.
        candidate->finishAdViewInitializationDelegate(delegate);
        manager = candidate;
    });
    return made ? manager : nullptr;
}

// The first check to fail logs its message and ends validation, so each failure logs exactly one
// line.
bool OrbisAdManager::areFieldsValid(int adUnit, const std::shared_ptr<OrbisAdDelegate>& delegate) {
    if (!delegate) {
        platform::logLine("Orbis:Error!Delegate must be not-null. Cannot serve Orbis Ads.");
        return false;
    }
    // The responds checks come before siteId and rootViewControllerForAd are called, so a delegate
    // is never asked for something it does not provide.
    static const std::array<DelegateCheck, 6> kChecks = {{
        {"Orbis:Error! adunit must be valid. Cannot serve Orbis Ads.",
         [](int unit, OrbisAdDelegate&) { return unit != 0; }},
        {"Orbis:Error! site-id method must be implemented. Cannot serve Orbis Ads.",
         [](int, OrbisAdDelegate& d) { return d.responds("siteId"); }},
        {"Orbis:Error! rootViewControllerForAd method must be implemented. Cannot serve Orbis Ads.",
         [](int, OrbisAdDelegate& d) { return d.responds("rootViewControllerForAd"); }},
        {"Orbis:Error! site-id must be not-null. Cannot serve Orbis Ads.",
         [](int, OrbisAdDelegate& d) { return d.siteId().has_value(); }},
        {"Orbis:Error! site-id is invalid. Cannot serve Orbis Ads.",
         [](int, OrbisAdDelegate& d) { return !isBlank(d.siteId().value_or("")); }},
        {"Orbis:Error! rootViewControllerForAd must be not-null. Cannot serve Orbis Ads.",
         [](int, OrbisAdDelegate& d) { return d.rootViewControllerForAd() != nullptr; }},
    }};
    for (const auto& check : kChecks)
        if (!check.passes(adUnit, *delegate)) {
            platform::logLine(check.message);
            return false;
        }
    return true;
}

void OrbisAdManager::finishAdViewInitializationDelegate(std::shared_ptr<OrbisAdDelegate> delegate) {
    // sdkDelegate_ is weak (it is read through lock), so the manager does not keep its delegate
    // alive.
    sdkDelegate_ = delegate;
    isAdRequestDone_ = true;
    loadNewAd();
}

void OrbisAdManager::setAdUnit(int adUnit) {
    // For example, 42 is stored as "42"; without userInfo_ the call does nothing.
    if (userInfo_)
        userInfo_->adUnitSlot = std::to_string(adUnit);
}

void OrbisAdManager::setRequestParameter(std::optional<std::string> value, std::optional<std::string> key) {
    // A value is shortened only when both the value and the key are given; a null value or key is
    // stored as it is.
    if (value && key && value->size() > kMaximumParameterLength)
        value->resize(kCutParameterLength);
    userInfo_->hRefTag = std::move(value);
    userInfo_->hRefKey = std::move(key);
}

void OrbisAdManager::setRequestParams(std::vector<std::pair<std::string, std::string>> params) {
    userInfo_->paramsDictionary = std::move(params);
}

void OrbisAdManager::setAdFrame(const platform::Rect& frame) {
    // The web views and the cover sit at the manager's own origin, while the manager itself takes
    // the given frame.
    platform::Rect inner(0, 0, frame.size.width, frame.size.height);
    webView1_->setFrame(inner);
    webView2_->setFrame(inner);
    hideWebView_->setFrame(inner);
    setFrame(frame);
}

// ---------------------------------------------------------------- Detaching

void OrbisAdManager::setDelegate(std::shared_ptr<OrbisAdDelegate> delegate) {
    // A null delegate detaches everything that could still call back, cancels the location
    // refresh, stops the watchdog and hides the activity indicator.
    if (!delegate) {
        sdkDelegate_.reset();
        webView1_->setDelegate({});
        webView2_->setDelegate({});
        stopLoadWatchdog();
        if (gpsRefreshTimer_) {
            gpsRefreshTimer_->invalidate();
            gpsRefreshTimer_.reset();
        }
        if (adRequest_)
            adRequest_->delegate.reset();
        if (clickReqeust_)
            clickReqeust_->delegate.reset();
        if (ewvController_)
            ewvController_->setCallerDelegate({});
        setNetworkActivity(false);
        return;
    }
    sdkDelegate_ = delegate;
    webView1_->setDelegate(asWebViewDelegate());
    webView2_->setDelegate(asWebViewDelegate());
    // Reattaching covers the web views and the ad request; an existing click request keeps its
    // cleared delegate.
    if (adRequest_)
        adRequest_->delegate = self();
}

// ---------------------------------------------------------------- Notifications

void OrbisAdManager::performAdSuccessNotification() {
    // A released delegate, or one that does not respond, gets no notice.
    auto delegate = sdkDelegate_.lock();
    if (delegate && delegate->responds("adReceivedNotification:"))
        platform::callGuarded("Orbis: received notification",
                              [&] { delegate->adReceivedNotification(*this); });
}

void OrbisAdManager::performAdFailedNotification() {
    auto delegate = sdkDelegate_.lock();
    if (delegate && delegate->responds("adFailedNotification:"))
        platform::callGuarded("Orbis: failed notification", [&] { delegate->adFailedNotification(*this); });
}

void OrbisAdManager::sendAdClickedNotification(bool landingPage) {
    auto delegate = sdkDelegate_.lock();
    if (!delegate)
        return;
    platform::callGuarded("Orbis: click notice", [&] {
        // true sends the modal display notice, false sends the leave-application notice.
        if (landingPage && delegate->responds("adModalScreenDisplayNotification:"))
            delegate->adModalScreenDisplayNotification(*this);
        else if (!landingPage && delegate->responds("applicationWillTerminateFromAd:"))
            delegate->applicationWillTerminateFromAd(*this);
    });
}

// ---------------------------------------------------------------- The request cycle

void OrbisAdManager::loadNewAd() {
    try {
        // A busy request or a click under way fails right away with a notice, and isAdRequestDone_
        // is left as it was.
        if (!isAdRequestDone_ || touchedDownOnAd_) {
            performAdFailedNotification();
            platform::logLine(!isAdRequestDone_ ? kBusyMessage : kTouchedMessage);
        } else {
            // Marked busy before the delay, so a second loadNewAd made during the delay is
            // refused.
            isAdRequestDone_ = false;
            auto keep = self();
            // keep holds the manager until getAd has run.
            platform::RunLoop::main().performAfter(
                kRequestDelaySeconds, [keep] { keep->getAd(); }, this, "getAd");
        }
        // Runs in both branches, so any press tint is cleared.
        hideWebView_->setBackgroundColor(platform::Color::clearColor());
    } catch (...) {
        performAdFailedNotification();
        platform::logLine(kNotRefreshingMessage);
    }
}

void OrbisAdManager::getAd() {
    try {
        if (!userInfo_) {
            userInfo_ = std::make_shared<UserInfo>();
            userInfo_->adManager = self();
        }
        userInfo_->updateInfo(sdkDelegate_);
        // The location timer is started only once, repeats, and holds the UserInfo rather than the
        // manager.
        if (!userInfo_->locationDeniedByUser && userInfo_->locationInquiryAllowed && !gpsRefreshTimer_) {
            auto info = userInfo_;
            gpsRefreshTimer_ = platform::Timer::scheduled(
                kLocationRefreshSeconds, true, [info](platform::Timer&) { info->switchOnLocUpdate(); });
        }
    } catch (...) {
        // A throw returns the manager to idle so that a later loadNewAd is accepted.
        isAdRequestDone_ = true;
        performAdFailedNotification();
    }
}

void OrbisAdManager::setupAdRequest() {
    // The request and its callbacks are created once and then reused; the weak captures keep the
    // request from holding the manager alive.
    if (!adRequest_) {
        adRequest_ = std::make_shared<APIRequest>(APIRequest::AdRequest);
        adRequest_->delegate = self();
        std::weak_ptr<OrbisAdManager> weak = self();
        adRequest_->callBack = [weak](const platform::Data& data) {
            if (auto manager = weak.lock())
                manager->adRequestDataFinishedLoading(data);
        };
        adRequest_->errorCallBack = [weak](const std::optional<platform::Error>&) {
            if (auto manager = weak.lock())
                manager->adRequestDataFailedToLoad();
        };
    }
    bool testMode = userInfo_ && userInfo_->testMode;
    if (userInfo_)
        adRequest_->setupRequest(APIRequest::adServerURL(testMode), *userInfo_, kPostMethod);
    // Without userInfo_ the request is sent with whatever setup it already had.
    adRequest_->sendRequest();
}

void OrbisAdManager::startDeviceInfoUploadOnUrl(const std::string& url) {
    platform::callGuarded("Orbis: device information upload", [&] {
        if (!userInfo_)
            return;
        APIRequest upload(APIRequest::DeviceInfoUpload);
        // The upload is sent only if its body could be built.
        if (upload.deviceInfoUploadPostBodyUsing(*userInfo_, url))
            upload.uploadDeviceInfo();
    });
}

void OrbisAdManager::adRequestDataFinishedLoading(const platform::Data& data) {
    auto ad = XMLParser::buildAdUnitFromResponseData(data);
    if (ad && !fitsTheScreen(*ad)) {
        platform::logLine(kAdSizeRefusedMessage);
        ad.reset();
    }
    // A reply that does not parse and one that does not fit the screen end the same way: a failed
    // notice, and idle again.
    if (!ad) {
        performAdFailedNotification();
        isAdRequestDone_ = true;
        platform::logLine(kNoConnectionMessage);
        return;
    }
    currentAd_ = std::move(ad);
    // A missing CDATA block loads an empty page.
    loadingWebView()->loadHTMLString(currentAd_->CDATABlock.value_or(""), std::nullopt);
    // The manager keeps its origin and takes the ad's size, for example 320x50.
    setAdFrame(platform::Rect(frame().origin.x, frame().origin.y, currentAd_->width, currentAd_->height));
    // With kNoCoverActionType no cover is laid over the ad; otherwise the cover is added on top.
    if (currentAd_->adActionType == kNoCoverActionType)
        hideWebView_->removeFromSuperview();
    else
        addSubview(hideWebView_);
    // The previous watchdog is stopped first, so only one is ever pending.
    stopLoadWatchdog();
    auto keep = self();
    // This one-shot timer fails the request unless the markup finishes or fails to load first.
    adUnitFailLoadTimer_ = platform::Timer::scheduled(
        kLoadWatchdogSeconds, false, [keep](platform::Timer&) { keep->checkAdUnitLoadComplete(); });
}

void OrbisAdManager::adRequestDataFailedToLoad() {
    performAdFailedNotification();
    platform::logLine(kNoConnectionMessage);
    isAdRequestDone_ = true;
}

void OrbisAdManager::stopLoadWatchdog() {
    if (adUnitFailLoadTimer_) {
        adUnitFailLoadTimer_->invalidate();
        adUnitFailLoadTimer_.reset();
    }
}

void OrbisAdManager::webViewDidFinishLoad(platform::WebView& webView) {
    // Only the load of the markup of the request in flight counts; a page that the shown ad
    // loads by itself later reports nothing.
    if (isAdRequestDone_ || &webView != loadingWebView().get())
        return;
    // The watchdog is stopped before the swap, so it cannot fail a request that is being shown.
    stopLoadWatchdog();
    updateAdViewForAdUnit();
    isAdRequestDone_ = true;
}

void OrbisAdManager::webViewDidFailLoadWithError(platform::WebView& webView, const platform::Error& error) {
    // The shown ad (the web view the next markup does not go to) whose page had its scripts
    // stopped fails as an ad that did not load.
    const auto& shown = shouldLoadWebView1_ ? webView2_ : webView1_;
    // shownAdStopped_ is true only while that failed notice is being delivered.
    if (isAdRequestDone_ && &webView == shown.get() && platform::isScriptsStoppedError(error)) {
        shownAdStopped_ = true;
        performAdFailedNotification();
        shownAdStopped_ = false;
        return;
    }
    // Any other error is ignored when idle or when it comes from the web view on screen.
    if (isAdRequestDone_ || &webView != loadingWebView().get())
        return;
    stopLoadWatchdog();
    isAdRequestDone_ = true;
    performAdFailedNotification();
}

void OrbisAdManager::checkAdUnitLoadComplete() {
    // If the load has already ended there is nothing to fail and the stopped timer is all that
    // happens.
    stopLoadWatchdog();
    if (isAdRequestDone_)
        return;
    isAdRequestDone_ = true;
    // Stopping the load first prevents a finish after the failed notice.
    if (loadingWebView()->isLoading())
        loadingWebView()->stopLoading();
    // A request ends with one outcome, whatever state the markup's load is in.
    performAdFailedNotification();
    platform::logLine(kNoConnectionMessage);
}

void OrbisAdManager::updateAdViewForAdUnit() {
    platform::callGuarded("Orbis: show ad", [&] {
        platform::View::beginAnimations();
        platform::View::setAnimationDuration(kSwapAnimationSeconds);
        platform::View::setAnimationCurve(platform::AnimationCurve::EaseInOut);
        // The curl runs only when an ad is already on screen, so the first ad appears without it.
        if (webView1_->superviewPointer() == this || webView2_->superviewPointer() == this)
            platform::View::setAnimationTransition(platform::ViewAnimationTransition::CurlUp, *this, false);
        // Trace: with shouldLoadWebView1_ true, webView1_ is shown, webView2_ is removed and the
        // flag becomes false, so the next markup loads into the other view.
        bool intoWebView1 = shouldLoadWebView1_;
        const auto& shown = intoWebView1 ? webView1_ : webView2_;
        const auto& spare = intoWebView1 ? webView2_ : webView1_;
        spare->removeFromSuperview();
        hideWebView_->removeFromSuperview();
        addSubview(shown);
        // The cover is added after the shown web view, which keeps it on top.
        if (!currentAd_ || currentAd_->adActionType != kNoCoverActionType)
            addSubview(hideWebView_);
        shouldLoadWebView1_ = !intoWebView1;
        platform::View::commitAnimations();
    });
    // Called outside the guard, so the received notice is sent even if the swap throws.
    performAdSuccessNotification();
}

// ---------------------------------------------------------------- Clicks

bool OrbisAdManager::touchInside(const platform::TouchSet& touches) const {
    auto area = bounds();
    for (const auto& touch : touches) {
        auto p = touch->locationInView(this);
        // The bounds are half-open: a touch at x equal to the width is outside.
        if (p.x >= area.origin.x && p.y >= area.origin.y && p.x < area.origin.x + area.size.width &&
            p.y < area.origin.y + area.size.height)
            return true;
    }
    return false;
}

void OrbisAdManager::touchesBegan(const platform::TouchSet& touches, const platform::Event&) {
    platform::callGuarded("Orbis: touch", [&] {
        // The press tint appears only when idle, with an ad present and no click under way.
        if (!touchedDownOnAd_ && currentAd_ && isAdRequestDone_ && touchInside(touches))
            hideWebView_->setBackgroundColor(platform::Color{0, 0, 0, kPressHighlightAlpha});
    });
}

void OrbisAdManager::touchesEnded(const platform::TouchSet& touches, const platform::Event&) {
    platform::callGuarded("Orbis: touch", [&] {
        if (touchedDownOnAd_ || !currentAd_ || !isAdRequestDone_)
            return;
        hideWebView_->setBackgroundColor(platform::Color::clearColor());
        // A touch that ends outside clears the tint without clicking.
        if (touchInside(touches)) {
            touchedDownOnAd_ = true;
            setNetworkActivity(true);
            adClicked();
        }
    });
}

void OrbisAdManager::touchesCancelled(const platform::TouchSet&, const platform::Event&) {
    // A cancelled touch also clears touchedDownOnAd_.
    hideWebView_->setBackgroundColor(platform::Color::clearColor());
    touchedDownOnAd_ = false;
}

bool OrbisAdManager::webViewShouldStartLoadWithRequestNavigationType(platform::WebView&,
                                                                     const platform::URLRequest& request,
                                                                     platform::WebViewNavigationType type) {
    using Nav = platform::WebViewNavigationType;
    // Loads the ad starts by itself, such as by script or reload, go ahead.
    if (type != Nav::LinkClicked && type != Nav::FormSubmitted && type != Nav::FormResubmitted)
        return true;
    // A tapped link is a click; while one is under way further taps start nothing, nor while
    // a new ad is on its way (its reply may already have replaced the current ad).
    if (touchedDownOnAd_ || !currentAd_ || !isAdRequestDone_)
        return false;
    const std::string& link = request.url().absoluteString();
    // The query is the text between the first and second '?': "page?x=1?z" gives "x=1". Without a
    // '?' the targetUrl is left unchanged.
    if (auto mark = link.find('?'); mark != std::string::npos) {
        auto end = link.find('?', mark + 1);
        std::string query =
            link.substr(mark + 1, end == std::string::npos ? std::string::npos : end - mark - 1);
        currentAd_->targetUrl = currentAd_->defaultServerUrl.value_or("") + "?" + query;
    }
    touchedDownOnAd_ = true;
    setNetworkActivity(true);
    loadingWebView()->setUserInteractionEnabled(false);
    adClicked();
    // Returning false keeps the web view from following the link itself.
    return false;
}

void OrbisAdManager::adClicked() {
    platform::callGuarded("Orbis: click", [&] {
        if (!touchedDownOnAd_ || !currentAd_)
            return;
        // The click request is created once per click and reset when its answer or failure
        // arrives.
        if (!clickReqeust_) {
            clickReqeust_ = std::make_shared<ClickRequest>();
            clickReqeust_->delegate = self();
            std::weak_ptr<OrbisAdManager> weak = self();
            clickReqeust_->clickCallBack = [weak](const std::optional<std::string>& url,
                                                  const std::optional<std::string>& actionType) {
                if (auto manager = weak.lock())
                    manager->adClickedDataFinishedLoadingWithRedirectUrl(url, actionType);
            };
            clickReqeust_->errorCallBack = [weak](const std::optional<platform::Error>&) {
                if (auto manager = weak.lock())
                    manager->adClickedDataFailedToLoad();
            };
        }
        // The local copy keeps the request alive during sendRequest even if its callback resets
        // clickReqeust_.
        auto click = clickReqeust_;
        click->setupRequest(currentAd_->targetUrl.value_or(""), *userInfo_, kPostMethod);
        click->sendRequest();
    });
}

void OrbisAdManager::adClickedDataFinishedLoadingWithRedirectUrl(
    const std::optional<std::string>& url, const std::optional<std::string>& actionType) {
    // keep holds the manager through the callback and the reset that follows it.
    auto keep = self();
    platform::callGuarded("Orbis: click answer", [&] {
        if (!sdkDelegate_.lock()) {
            setNetworkActivity(false);
            return;
        }
        // An answer without a URL ends the click with nothing opened.
        if (!url) {
            restoreNormalAdState();
        } else {
            if (actionType && currentAd_)
                currentAd_->adActionType = leadingInteger<int>(*actionType);
            if (currentAd_ && opensLandingPage(currentAd_->adActionType))
                showWebViewWithUrl(*url);
            else
                doWebBGCall(*url);
        }
    });
    clickReqeust_.reset();
}

void OrbisAdManager::adClickedDataFailedToLoad() {
    // A failed click sends no notice; it only makes the ad clickable again.
    touchedDownOnAd_ = false;
    setNetworkActivity(false);
    setWebViewUserInteraction(true);
    clickReqeust_.reset();
}

void OrbisAdManager::clickAbandonedForNewServer() {
    clickReqeust_.reset();
    restoreNormalAdState();
    // The fresh ad is a request like any other: it ends in a received or failed notice, and
    // until then the ad on screen takes no clicks (its reply replaces the current ad).
    isAdRequestDone_ = false;
    // The new request reuses the ad request's stored setup and callbacks.
    setupAdRequest();
}

void OrbisAdManager::restoreNormalAdState() {
    setNetworkActivity(false);
    touchedDownOnAd_ = false;
    setWebViewUserInteraction(true);
}

void OrbisAdManager::setWebViewUserInteraction(bool enabled) {
    loadingWebView()->setUserInteractionEnabled(enabled);
}

void OrbisAdManager::showWebViewWithUrl(const std::string& url) {
    if (!sdkDelegate_.lock())
        return;
    platform::callGuarded("Orbis: landing page", [&] {
        // Keeps new requests and further clicks blocked until showEmbedWebController has run.
        touchedDownOnAd_ = true;
        sendAdClickedNotification(true);
        // The ad's non-empty title is used, otherwise kOrbisDefaultTitle.
        std::string title = currentAd_ && currentAd_->titleText && !currentAd_->titleText->empty()
                                ? *currentAd_->titleText
                                : std::string(kOrbisDefaultTitle);
        std::shared_ptr<AdScreenDismissDelegate> caller = self();
        ewvController_ = std::make_shared<EmbededWebViewController>(url, caller, title);
        auto navigation = platform::NavigationController::create(ewvController_);
        auto keep = self();
        platform::RunLoop::main().performAfter(
            kLandingPageDelaySeconds, [keep, navigation] { keep->showEmbedWebController(navigation); }, this,
            "showEmbedWebController");
    });
}

void OrbisAdManager::showEmbedWebController(
    const std::shared_ptr<platform::NavigationController>& navigation) {
    auto delegate = sdkDelegate_.lock();
    if (!delegate)
        return;
    platform::callGuarded("Orbis: present landing page", [&] {
        std::shared_ptr<platform::ViewController> root;
        if (delegate->responds("rootViewControllerForAd"))
            root = delegate->rootViewControllerForAd();
        // Without a root controller from the delegate, a bare full-screen controller with a tinted
        // background presents the page.
        if (!root) {
            pushController_ = std::make_shared<platform::ViewController>();
            auto view = pushController_->view();
            view->setFrame(platform::Screen::main().bounds());
            view->setBackgroundColor(platform::Color{0, 0, 0, kPresenterAlpha});
            // The bare presenter needs a window to present from: the key window's, on top.
            if (auto window = platform::Application::shared().keyWindow())
                window->addSubview(view);
            root = pushController_;
        }
        root->presentModalViewController(navigation, true);
    });
    // A presentation that was refused still ends its display notice.
    if (!navigation->presentingViewController() && ewvController_) {
        platform::logLine("Orbis: the landing page could not be presented");
        ewvController_->setCallerDelegate({});
        adDisplayScreenDismissed();
    }
    // Runs after the attempt whether presentation succeeded or not, so the ad takes taps again.
    restoreNormalAdState();
}

void OrbisAdManager::doWebBGCall(const std::string& url) {
    platform::callGuarded("Orbis: open outside", [&] {
        sendAdClickedNotification(false);
        auto& application = platform::Application::shared();
        // The leave-application notice is sent even when the URL does not parse or cannot be
        // opened.
        if (platform::URL::parse(url) && application.canOpenURL(url))
            application.openURL(url);
    });
    restoreNormalAdState();
}

void OrbisAdManager::adDisplayScreenDismissed() {
    ewvController_.reset();
    auto keep = self();
    // The delayed finish removes the bare presenter and sends the dismiss notice.
    platform::RunLoop::main().performAfter(
        kDismissNoticeDelaySeconds, [keep] { keep->finishWebViewDismiss(); }, this, "finishWebViewDismiss");
}

void OrbisAdManager::finishWebViewDismiss() {
    platform::callGuarded("Orbis: landing page gone", [&] {
        if (pushController_) {
            // Only a view that has been loaded is removed; the presenter is dropped either way.
            if (pushController_->isViewLoaded())
                pushController_->view()->removeFromSuperview();
            pushController_.reset();
        }
        touchedDownOnAd_ = false;
        auto delegate = sdkDelegate_.lock();
        if (delegate && delegate->responds("adModalScreenDismissNotification:"))
            delegate->adModalScreenDismissNotification(*this);
    });
}

} // namespace orbis
