// VellumAdView: populating and loading a slot, the banner and interstitial pages, the
// full-screen count with its delegate relay, the URL macros and the built-in close button.
#include "vellum/richmedia/VellumAdView.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>

#include "platform/foundation/Numbers.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/runloop/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"
#include "vellum/richmedia/MRCachedAdDatabase.h"
#include "vellum/richmedia/VellumClipShapes.h"
#include "vellum/richmedia/VellumResourceExpander.h"
#include "vellum/richmedia/VellumCachedCloseButton.h"
#include "vellum/richmedia/VellumAdViewController.h"
#include "vellum/richmedia/VellumJSBridge.h"
#include "vellum/tracking/VellumAnalyticsManager.h"
#include "vellum/tracking/VellumEventKeys.h"

namespace vellum {
namespace {

// Every use in this file goes through the shared analytics manager, dereferenced with no null
// check, so the manager must exist before any of these methods run.
VellumAnalyticsManager& analytics() {
    return *VellumAnalyticsManager::sharedInstance();
}

// Process-wide slot for the one interstitial page on screen. displayInterstitial fills it and
// refuses a second page while it is set. The dismissal paths and resetForTesting empty it.
std::shared_ptr<platform::View>& interstitialPage() {
    static std::shared_ptr<platform::View> page;
    return page;
}

// Replaces every occurrence of `from`. The search resumes after the inserted text, so a
// replacement that contains `from` cannot loop; for example, "$$_A_$$x$$_A_$$" with "1" becomes
// "1x1". An empty `from` would match at every position, so the text is left unchanged.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty())
        return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Macro keys are written as prefix, name, suffix; for example, the slot name is "$$_SLOTNAME_$$".
constexpr const char* kMacroPrefix = "$$_";
constexpr const char* kMacroSuffix = "_$$";
// A tablet full-screen ad is 1024 by 768 in either orientation.
constexpr int kTabletLongSide = 1024;
constexpr int kTabletShortSide = 768;
// Raw status-bar orientation values compared with statusBarOrientation();
// contentViewSizeForCurrentOrientation treats 1 and 2 as portrait and every other value as
// landscape.
constexpr int kLandscapeRight = 4;
constexpr int kUpsideDown = 2;

bool isTabletFullScreenAd(const MRCachedAd& ad) {
    return (ad.width == kTabletLongSide && ad.height == kTabletShortSide) ||
           (ad.width == kTabletShortSide && ad.height == kTabletLongSide);
}

// The orientation as a plain integer, so it can be compared with the constants above and with 3 in
// dismissInterstitialAnimated.
int statusBarOrientation() {
    return static_cast<int>(platform::Application::shared().statusBarOrientation());
}

// One row of the container transforms: rotation in quarter turns, then the translation.
struct ContainerTransform {
    // Multiplied by pi/2 to get the rotation angle in radians.
    double quarterTurns;
    // Applied through translated() on the rotation built from quarterTurns.
    double tx, ty;
};
// The kLandscape rows serve landscape interstitial slots and the kTablet rows serve 1024x768
// interstitial ads. "Equal" means the view's width matches the content width for the current
// orientation, and "Right" means the status bar is landscape right.
constexpr ContainerTransform kLandscapeNotEqual{1, -80, 80};
constexpr ContainerTransform kLandscapeEqual{1, 80, 80};
constexpr ContainerTransform kLandscapeEqualRight{3, -80, -80};
constexpr ContainerTransform kTabletWideEqualRight{3, -128, -128};
constexpr ContainerTransform kTabletWide{1, 128, 128};
constexpr ContainerTransform kTabletTallUpsideDown{2, 0, 0};
constexpr ContainerTransform kTabletTall{0, 0, 0};

// Formats one number into a 64-byte buffer; snprintf truncates anything longer.
std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

} // namespace

// The slot view is transparent and takes touches, so only the ad's own drawing shows.
VellumAdView::VellumAdView(const platform::Rect& frame) : platform::View(frame) {
    setAutoresizesSubviews(true);
    setUserInteractionEnabled(true);
    setBackgroundColor(platform::Color::clearColor());
    setOpaque(false);
}

// Drops the new-ad observation and unloads the controller, so neither outlives the view.
VellumAdView::~VellumAdView() {
    if (watchToken_.isValid())
        platform::NotificationCenter::defaultCenter().removeObserver(watchToken_);
    if (adVC_)
        adVC_->unloadAdViewController();
}

// An unchecked downcast, so the shared view must really be a VellumAdView.
std::shared_ptr<VellumAdView> VellumAdView::self() {
    return std::static_pointer_cast<VellumAdView>(sharedView());
}

std::shared_ptr<platform::View> VellumAdView::interstitialPageView() {
    return interstitialPage();
}

// Moving the page out empties the process-wide slot before the page is detached.
void VellumAdView::resetForTesting() {
    if (auto page = std::move(interstitialPage()))
        page->removeFromSuperview();
}

// The slot type is set once. Zero is ignored, and so is any later type. The frame is resized only
// when the type gives a non-zero size that differs from the current one.
void VellumAdView::setAdSlotType(int type) {
    if (adSlotType_ != 0 || type == 0)
        return;
    adSlotType_ = type;
    const auto size = VellumAdServer::frameSizeForSlotType(type);
    // Through the slot view's own frame handling, so the controller's view and its touch
    // rectangle follow.
    if ((size.width != 0 || size.height != 0) && size != frame().size)
        setFrame(platform::Rect(frame().origin, size));
}

// Setting the same controller again does nothing. The old controller is detached from this view,
// unloaded and stops monitoring visibility before the new one is attached. The new one is loaded
// only when it already has an ad.
void VellumAdView::setAdVC(std::shared_ptr<VellumAdViewController> controller) {
    if (controller == adVC_)
        return;
    if (auto old = std::move(adVC_)) {
        old->setAdView(nullptr);
        old->unloadAdViewController();
        old->stopMonitoringVisibility();
    }
    adVC_ = std::move(controller);
    if (adVC_) {
        adVC_->setAdView(self());
        if (adVC_->ad())
            adVC_->loadAdViewController();
    }
}

// The old bounds are read before the frame changes, because the controller needs them to move its
// touch-capture rectangle. The controller's view is resized only when it is already loaded, so a
// resize never forces it to load.
void VellumAdView::setFrame(const platform::Rect& frame) {
    const auto old = bounds();
    platform::View::setFrame(frame);
    if (adVC_ && adVC_->isViewLoaded()) {
        adVC_->view()->setFrame(platform::Rect({0, 0}, frame.size));
        adVC_->touchCaptureTrackingRectChangedFrom(old);
    }
}

// The clip for the ad's clip type is applied before the controller's view draws. When analytics is
// unavailable, or there is no controller or ad, only the base view draws.
void VellumAdView::drawRect(const platform::Rect& rect) {
    if (!analytics().isUnavailableWithErrorMessage(kDrawMessage) && adVC_) {
        if (auto ad = adVC_->ad()) {
            clipContextForClipType(*this, ad->clipType);
            if (adVC_->isViewLoaded())
                adVC_->view()->drawRect(rect);
        }
    }
    platform::View::drawRect(rect);
}

// ---- Populating and loading ----
bool VellumAdView::populateWithadID(platform::View& webView, const std::string& adID) {
    // Passes no key-value pairs, so no caller macros are set.
    return populateWithadID1(webView, adID, std::nullopt);
}

// Fails when analytics is unavailable, there is no server or database, the web view is not
// recorded as a slot, the ad id is unknown, or the size does not match. On success the slot's key
// and keywords are copied onto this view before adFitsSlot runs. If adFitsSlot then rejects the
// ad, those fields stay set.
bool VellumAdView::populateWithadID1(platform::View& webView, const std::string& adID,
                                     const std::optional<platform::Dictionary>& pairs) {
    if (analytics().isUnavailableWithErrorMessage(kPrepareMessage))
        return false;
    auto server = VellumAdServer::create();
    if (!server || !server->adDB())
        return false;
    auto slot = server->adDB()->slotWithWebView(VellumAdServer::webViewDescription(&webView));
    auto ad = server->adDB()->adWithID(adID);
    // The ad must fit the host web view as it is now.
    const auto hostSize = webView.frame().size;
    // The sizes are compared at float precision; for example, a 320x50 ad matches a host of 320.0
    // by 50.0.
    if (!slot || !ad || static_cast<float>(ad->width) != static_cast<float>(hostSize.width) ||
        static_cast<float>(ad->height) != static_cast<float>(hostSize.height))
        return false;
    adSlotKey_ = slot->adSlotID;
    adSlotKeywords_ = slot->slotTargetKeywords;
    adBlockKeywords_ = slot->blockList;
    // This only takes effect if the view has no slot type yet.
    setAdSlotType(slot->adSlotType);
    adKeyValuePairs_ = prepareKeyValuePairs(pairs);
    analytics().logDebugOrInternal("adSlot retrieved:%s %d %s", slot->currentWebView.c_str(), slot->adSlotType,
                                   slot->adSlotID.value_or("(null)").c_str());
    analytics().logDebugOrInternal("adSlot retrieved:%s", adSlotKey_.value_or("(null)").c_str());
    if (!server->adFitsSlot(*slot, adID))
        return false;
    const bool result = prepareWithadIDInternal(adID);
    // The ad is put into the host web view only after a controller was installed.
    if (result)
        displayWebViewAd(webView);
    return result;
}

// Acts only when an ad is marked loaded and a controller exists. The controller is told it
// disappeared before it is unloaded.
void VellumAdView::unloadPresentController() {
    if (!adIsCurrentlyLoaded_ || !adVC_)
        return;
    analytics().logDebug("loading a new ad for a slot with an existing ad");
    adVC_->viewDidDisappear(false);
    adVC_->unloadAdViewController();
}

// Any current controller is unloaded before the new one is made from the class table. The result
// must be a VellumAdViewController; otherwise this answers false and adVC_ stays as it was,
// already unloaded. `started` is the caller's clock reading, so the logged time covers selection
// as well as installation.
bool VellumAdView::installAd(const std::shared_ptr<MRCachedAd>& ad, double started) {
    auto server = VellumAdServer::create();
    if (!ad || !server)
        return false;
    if (adVC_)
        adVC_->unloadAdViewController();
    auto base = server->adViewControllerForAd(*ad);
    auto controller = std::dynamic_pointer_cast<VellumAdViewController>(base);
    if (!controller)
        return false;
    controller->setAd(ad);
    setAdVC(controller);
    // The selection is recorded only after the controller holds the ad and is attached.
    ad->recordSelection();
    adIsCurrentlyLoaded_ = true;
    analytics().logDebug("Ad %s took this much time to load %f", ad->adID.value_or("").c_str(),
                         platform::Clock::current().now() - started);
    return true;
}

// The ad is chosen by id without consulting a slot. adSlotType_ is then assigned directly from the
// ad, or 0 when there is none. This bypasses setAdSlotType's set-once rule and its frame resize.
// When nothing is installed, the view waits for a new download.
bool VellumAdView::prepareWithadIDInternal(const std::string& adID) {
    const double started = platform::Clock::current().now();
    auto server = VellumAdServer::create();
    if (!server)
        return false;
    unloadPresentController();
    analytics().logDebugOrInternal("adSlot retrieved:%s", adSlotKey_.value_or("(null)").c_str());
    auto ad = server->nextAdForAdViewWithIDWithoutSlot(*this, adID);
    adSlotType_ = ad ? ad->adSlotType : 0;
    if (installAd(ad, started))
        return true;
    watchForAd();
    return false;
}

// With an id, the ad is looked up directly, and only this branch checks analytics. Without an id,
// the present controller is unloaded and selection picks an ad for this slot. The parent id is
// written to the event of whatever controller is attached after installAd.
bool VellumAdView::loadAdWithID(const std::optional<std::string>& adID, const std::optional<std::string>& parentID) {
    const double started = platform::Clock::current().now();
    auto server = VellumAdServer::create();
    if (!server)
        return false;
    std::shared_ptr<MRCachedAd> ad;
    if (adID) {
        if (analytics().isUnavailableWithErrorMessage(kPrepareMessage))
            return false;
        ad = server->adDB() ? server->adDB()->adWithID(*adID) : nullptr;
    } else {
        unloadPresentController();
        ad = server->nextAdForAdView(*this);
    }
    const bool ok = installAd(ad, started);
    if (parentID && adVC_ && adVC_->event())
        adVC_->event()->setString(*parentID, MRAdParentAdID);
    if (!ok)
        watchForAd();
    return ok;
}

// Answers true without loading when the controller already has an ad; otherwise it defers to
// loadAd.
bool VellumAdView::loadAdIfNeeded() {
    if (adVC_ && adVC_->ad())
        return true;
    const bool result = loadAd();
    return result;
}

// Any earlier observation is dropped first, so each view holds at most one.
void VellumAdView::watchForAd() {
    auto& center = platform::NotificationCenter::defaultCenter();
    if (watchToken_.isValid())
        center.removeObserver(watchToken_);
    // Only a view without a controller is woken: the notification's sender is the new ad.
    const void* filter = adVC_ ? static_cast<const void*>(adVC_.get()) : nullptr;
    // The filter is the current controller's address, or null when there is none.
    watchToken_ = center.observe<VellumAdView>(
        self(), kNewAdDidDownloadNotification, [](VellumAdView& view, const platform::Notification&) {
            view.newAdDidDownload();
        },
        filter);
}

// The view keeps observing until selection finds a qualified ad. It then stops observing. A
// delegate can take the ad by answering true; otherwise the view loads it itself.
void VellumAdView::newAdDidDownload() {
    if (!nextQualifiedAd())
        return;
    platform::NotificationCenter::defaultCenter().removeObserver(watchToken_);
    watchToken_ = {};
    auto delegate = delegate_.lock();
    if (!delegate || !delegate->adViewDidBecomeAvailable(*this))
        loadAdIfNeeded();
}

// An ad qualifies only if a controller can be made for it; that controller is thrown away here.
std::shared_ptr<MRCachedAd> VellumAdView::nextQualifiedAd() {
    auto server = VellumAdServer::create();
    if (!server)
        return nullptr;
    auto ad = server->nextAdForAdView(*this);
    return ad && server->adViewControllerForAd(*ad) ? ad : nullptr;
}

// ---- Display ----
int VellumAdView::shownSlotType() const {
    // An explicit slot type wins, then the type of the installed ad, and 0 when there is neither.
    if (adSlotType_ != 0)
        return adSlotType_;
    auto ad = adVC_ ? adVC_->ad() : nullptr;
    return ad ? ad->adSlotType : 0;
}

// With no ad, the current frame size is used. An ad with slot type 0 uses its own width and
// height, and any other slot type uses that type's frame size.
platform::Size VellumAdView::adDisplaySize() const {
    auto ad = adVC_ ? adVC_->ad() : nullptr;
    if (!ad)
        return frame().size;
    if (ad->adSlotType == 0)
        return {static_cast<double>(ad->width), static_cast<double>(ad->height)};
    return VellumAdServer::frameSizeForSlotType(ad->adSlotType);
}

// Orientation 1 or 2 gives short side by long side, anything else long by short; for example, a
// 320x480 screen in orientation 4 gives 480x320.
platform::Size VellumAdView::contentViewSizeForCurrentOrientation() {
    const auto screen = platform::Screen::main().bounds().size;
    const double small = std::min(screen.width, screen.height), large = std::max(screen.width, screen.height);
    const int orientation = statusBarOrientation();
    return orientation == 1 || orientation == 2 ? platform::Size{small, large} : platform::Size{large, small};
}

// For example, in a landscape interstitial slot whose frame width of 480 equals the landscape
// content width, with the status bar landscape right, the container gets three quarter turns and
// is translated by -80, -80. The tablet-tall row with no turn still replaces the transform. When
// no row applies, the transform is left untouched.
void VellumAdView::applyContainerTransform(platform::View& container, const MRCachedAd& ad, bool interstitial) {
    const bool equal = frame().width() == contentViewSizeForCurrentOrientation().width;
    const bool right = statusBarOrientation() == kLandscapeRight;
    const ContainerTransform* row = nullptr;
    if (shownSlotType() == kLandscapeInterstitial)
        row = !equal ? &kLandscapeNotEqual : right ? &kLandscapeEqualRight : &kLandscapeEqual;
    else if (interstitial && ad.width == kTabletLongSide && isTabletFullScreenAd(ad))
        row = equal && right ? &kTabletWideEqualRight : &kTabletWide;
    else if (interstitial && isTabletFullScreenAd(ad))
        row = statusBarOrientation() == kUpsideDown ? &kTabletTallUpsideDown : &kTabletTall;
    if (!row)
        return;
    container.setTransform(platform::AffineTransform::makeRotation(row->quarterTurns * std::numbers::pi / 2)
                               .translated(row->tx, row->ty));
}

void VellumAdView::displayWebViewAd(platform::View& host) {
    if (analytics().isUnavailableWithErrorMessage(kDisplayMessage))
        return;
    // Keeps this view alive across removeFromSuperview and re-adding it to the container.
    auto keep = self();
    const auto size = adDisplaySize();
    setFrame(platform::Rect({0, 0}, size));
    // Loads after the frame is set, so a newly loaded controller starts at the display size. The
    // ad is read after the load.
    loadAdIfNeeded();
    removeFromSuperview();
    auto ad = adVC_ ? adVC_->ad() : nullptr;
    auto page = std::make_shared<platform::View>(host.frame());
    page->setBackgroundColor(ad && ad->transparentBackground ? platform::Color::clearColor()
                                                              : platform::Color::blackColor());
    page->setOpaque(false);
    auto container = std::make_shared<platform::View>(platform::Rect({0, 0}, size));
    container->setBackgroundColor(platform::Color::clearColor());
    container->setOpaque(false);
    page->addSubview(container);
    container->addSubview(keep);
    // Only one page per view: the previous page is taken out of its host.
    if (auto old = webPageView_.lock())
        old->removeFromSuperview();
    webPageView_ = page;
    // On web-view pages only landscape interstitial slots are turned, and the tablet rows are not
    // used (interstitial is false).
    if (ad && shownSlotType() == kLandscapeInterstitial)
        applyContainerTransform(*container, *ad, false);
    host.addSubview(page);
    // The page was built with the host's frame, origin included; this moves it to the host's
    // origin and keeps its size.
    page->setFrame(platform::Rect({0, 0}, page->frame().size));
    page->setAlpha(1);
    if (ad && ad->displaysCloseButton)
        placeCloseButtons(*page, *ad, false);
}

// Tablet ads always get the built-in button. The custom button is rotated when the status bar is
// landscape right.
void VellumAdView::placeCloseButtons(platform::View& page, const MRCachedAd& ad, bool tablet) {
    const bool rotated = statusBarOrientation() == kLandscapeRight;
    // A custom button that is not cached leaves the built-in one, so the ad can be closed.
    if (tablet || !ad.closeButtonLibID || !placeCustomCloseButtonInView(page, *ad.closeButtonLibID, rotated))
        placeCloseButtonInView(page);
}

// A landscape movie slot shows no page: the status bar is hidden, the movie plays, and the
// full-screen count is raised around it. Any other slot must be a portrait or landscape
// interstitial or hold a tablet full-screen ad.
void VellumAdView::displayInterstitial() {
    if (analytics().isUnavailableWithErrorMessage(kDisplayMessage))
        return;
    auto keep = self();
    loadAdIfNeeded();
    auto& app = platform::Application::shared();
    if (adSlotType_ == kLandscapeMovie) {
        willDisplayInterstitialAd();
        appStatusBarHidden_ = app.isStatusBarHidden();
        if (!appStatusBarHidden_)
            app.setStatusBarHidden(true, platform::StatusBarAnimation::None);
        if (adVC_)
            adVC_->playMovie();
        didDisplayInterstitialAd();
        return;
    }
    auto ad = adVC_ ? adVC_->ad() : nullptr;
    // When an ad exists, an explicit slot type still wins through shownSlotType.
    const int type = ad ? shownSlotType() : adSlotType_;
    const bool tablet = ad && isTabletFullScreenAd(*ad);
    if ((type != kPortraitInterstitial && type != kLandscapeInterstitial && !tablet) || !ad) {
        analytics().logDebugOrInternal("error: -displayInterstitial called on a non-interstitial ad");
        return;
    }
    // A second interstitial is refused silently while one is shown.
    if (interstitialPage())
        return; // the process shows one interstitial at a time
    const auto size = adDisplaySize();
    setFrame(platform::Rect({0, 0}, size));
    loadAdIfNeeded();
    removeFromSuperview();
    // The app's status-bar state is saved so dismissal restores it only if it was visible.
    appStatusBarHidden_ = app.isStatusBarHidden();
    if (!appStatusBarHidden_)
        app.setStatusBarHidden(true, platform::StatusBarAnimation::Fade);
    auto page = std::make_shared<platform::View>(platform::Screen::main().bounds());
    page->setBackgroundColor(ad->transparentBackground ? platform::Color::clearColor()
                                                       : platform::Color{0, 0, 0, kInterstitialBackdropAlpha});
    page->setOpaque(false);
    // A tablet container keeps this view's bounds; any other container takes the full content size
    // for the current orientation.
    auto container = std::make_shared<platform::View>(
        platform::Rect({0, 0}, tablet ? bounds().size : contentViewSizeForCurrentOrientation()));
    container->setBackgroundColor(platform::Color::clearColor());
    container->setOpaque(false);
    page->addSubview(container);
    container->addSubview(keep);
    // The slot is filled before the transform and animation, so a nested call already sees an
    // interstitial on screen.
    interstitialPage() = page;
    if (type == kLandscapeInterstitial || tablet)
        applyContainerTransform(*container, *ad, true);
    // The page starts invisible and fades in. didDisplay is relayed from the completion, and only
    // if the view still exists.
    page->setAlpha(0);
    if (auto window = app.keyWindow())
        window->addSubview(page);
    willDisplayInterstitialAd();
    std::weak_ptr<VellumAdView> weak = keep;
    platform::AnimationOptions options("displayInterstitial", kInterstitialAnimationSeconds);
    options.curve = platform::AnimationCurve::EaseOut;
    platform::View::animate(
        options,
        [page] {
            page->setFrame(platform::Rect({0, 0}, page->frame().size));
            page->setAlpha(1);
        },
        [weak](const std::string&, bool) {
            if (auto strong = weak.lock())
                strong->didDisplayInterstitialAd();
        });
    if (ad->displaysCloseButton)
        placeCloseButtons(*page, *ad, tablet);
}

// The slider is made once, at the frame of the first call; later frames are ignored. It reports to
// this view through a weak delegate.
MRAdNetworkPromoSlider& VellumAdView::slider(const platform::Rect& frame) {
    if (!promoSlider_) {
        promoSlider_ = MRAdNetworkPromoSlider::create(frame);
        promoSlider_->setDelegate(std::weak_ptr<MRAdNetworkPromoSliderDelegate>(self()));
    }
    return *promoSlider_;
}

// This does not dismiss directly. It shows the promo with no user info, and promoDidDisplay then
// ends the interstitial and opens no click-through. The JS bridge is told the ad was dismissed,
// and its delegate is cleared.
void VellumAdView::dismissInterstitial() {
    auto keep = self();
    auto& promo = slider(bounds());
    auto ad = adVC_ ? adVC_->ad() : nullptr;
    if (auto page = interstitialPage())
        promo.addToView(*page, ad ? ad->clipType : 0);
    promo.setUserInfo(std::nullopt);
    promo.displayPromoAnimated(true);
    auto bridge = VellumJSBridge::sharedInstance();
    bridge->adDismissed(adVC_ ? adVC_->webView().get() : nullptr);
    bridge->setDelegate({});
}

// Only a string stored under the click-through key opens the mini browser.
void VellumAdView::promoDidDisplay(MRAdNetworkPromoSlider& promo) {
    auto keep = self();
    // The controller that asked for the click-through, held across the dismissal.
    auto controller = adVC_;
    if (interstitialPage())
        dismissInterstitialAnimated(true);
    const auto& info = promo.userInfo();
    if (!info || !controller)
        return;
    auto url = info->find(kClickThroughURLStringKey);
    if (url != info->end() && url->second.string())
        controller->showClickThroughInMiniBrowser(*url->second.string());
}

// Does nothing when no interstitial is shown. The status bar comes back only if the app had it
// visible before the display. Without animation the page goes at once and the controller stays
// attached. With animation, endInterstitial drops the controller after the slide.
void VellumAdView::dismissInterstitialAnimated(bool animated) {
    auto page = interstitialPage();
    if (!page)
        return;
    auto keep = self();
    willDismissInterstitialAd();
    if (!appStatusBarHidden_)
        platform::Application::shared().setStatusBarHidden(false, platform::StatusBarAnimation::None);
    if (!animated) {
        page->removeFromSuperview();
        removeFromSuperview();
        interstitialPage().reset();
        didDismissInterstitialAd();
        return;
    }
    std::weak_ptr<VellumAdView> weak = keep;
    const auto f = page->frame();
    platform::Rect to;
    // Slide direction: orientation 4 moves the page up by its height, 3 moves it down, and any
    // other value moves it right by its width; for example, a page at (0,0,320,480) in orientation
    // 1 goes to (320,0,320,480).
    switch (statusBarOrientation()) {
    case kLandscapeRight: to = platform::Rect(f.x(), f.y() - f.height(), f.width(), f.height()); break;
    case 3: to = platform::Rect(f.x(), f.y() + f.height(), f.width(), f.height()); break;
    default: to = platform::Rect(f.x() + f.width(), f.y(), f.width(), f.height()); break;
    }
    platform::AnimationOptions options("dismissInterstitial", kInterstitialAnimationSeconds);
    options.curve = platform::AnimationCurve::EaseOut;
    platform::View::animate(
        options,
        [page, to] {
            page->setFrame(to);
            page->setAlpha(0);
        },
        [weak, page](const std::string&, bool) {
            page->removeFromSuperview();
            // The slot is cleared only if it still holds this page.
            if (interstitialPage() == page)
                interstitialPage().reset();
            if (auto strong = weak.lock())
                strong->endInterstitial();
        });
}

// The controller is dropped before didDismiss is relayed, so the delegate sees an empty view.
void VellumAdView::endInterstitial() {
    auto keep = self();
    removeFromSuperview();
    setAdVC(nullptr);
    didDismissInterstitialAd();
}

// View-duration recording stops before the controller goes. No delegate relay and no count change
// happen here.
void VellumAdView::dismissWebViewAd() {
    auto keep = self();
    if (adVC_ && adVC_->event())
        adVC_->event()->stopRecordingViewDuration();
    if (auto page = webPageView_.lock())
        page->removeFromSuperview();
    webPageView_.reset();
    removeFromSuperview();
    setAdVC(nullptr);
}

// A missing image gives a 0x0 button. In a landscape interstitial slot the button sits bottom-left
// and turns a quarter turn; otherwise it sits bottom-right. For example, on a 320x480 page with a
// 30x30 image, the frame is (290,450,30,30).
void VellumAdView::placeCloseButtonInView(platform::View& view) {
    auto button = platform::Button::buttonWithType(platform::ButtonType::Custom);
    auto image = VellumResourceExpander().imageForKey(kCloseButtonImageName);
    const double w = image ? image->size().width : 0;
    const double h = image ? image->size().height : 0;
    if (image)
        button->setImage(image);
    const auto frame = view.frame();
    if (shownSlotType() == kLandscapeInterstitial) {
        button->setFrame(platform::Rect(0, frame.height() - h, w, h));
        button->setTransform(platform::AffineTransform::makeRotation(std::numbers::pi / 2));
    } else {
        button->setFrame(platform::Rect(frame.width() - w, frame.height() - h, w, h));
    }
    button->setAccessibilityLabel("Close");
    button->addTarget(self(), &VellumAdView::dismissInterstitial, platform::ControlEvent::TouchUpInside);
    button->setAdjustsImageWhenHighlighted(true);
    view.addSubview(button);
    view.bringSubviewToFront(button.get());
}

namespace {

// Corner rectangles of a custom button: screen size (W, H), button size (w, h), corner offsets
// (ox, oy).
struct Corner {
    // Each table below is indexed by corner placement 0 to 3 and returns x, y, width and height.
    // The width and height add the corner offset to the button's size.
    double W, H, w, h, ox, oy;
};
using CornerRect = platform::Rect (*)(const Corner&);
// For vertical placements; for example, placement 2 with offsets 5, 5 and a 40x40 button gives
// (5,5,45,45).
constexpr CornerRect kVerticalCorners[] = {
    [](const Corner& c) { return platform::Rect(c.W + c.ox, c.oy, c.ox + c.w, c.oy + c.h); },
    [](const Corner& c) { return platform::Rect(c.W - c.w + c.ox, c.H - c.h + c.oy, c.ox + c.w, c.oy + c.h); },
    [](const Corner& c) { return platform::Rect(c.ox, c.oy, c.ox + c.w, c.oy + c.h); },
    [](const Corner& c) { return platform::Rect(c.ox, c.H + c.oy, c.ox + c.w, c.oy + c.h); },
};
// Used for landscape slots when the status bar is not landscape right. Some entries swap w and h,
// and ox and oy, for the turned button.
constexpr CornerRect kHorizontalRightCorners[] = {
    [](const Corner& c) { return platform::Rect(c.W - c.w + c.ox, c.H - c.h + c.oy, c.ox + c.w, c.oy + c.h); },
    [](const Corner& c) { return platform::Rect(c.ox, c.H - c.h + c.oy, c.ox + c.w, c.oy + c.h); },
    [](const Corner& c) { return platform::Rect(c.W - c.h + c.oy, c.ox, c.oy + c.h, c.ox + c.w); },
    [](const Corner& c) { return platform::Rect(c.ox, c.oy, c.ox + c.w, c.oy + c.h); },
};
// Used for landscape slots when the status bar is landscape right.
constexpr CornerRect kHorizontalLeftCorners[] = {
    [](const Corner& c) { return platform::Rect(c.oy, c.ox, c.oy + c.h, c.ox + c.w); },
    [](const Corner& c) { return platform::Rect(c.W - c.h + c.oy, c.ox, c.oy + c.h, c.ox + c.w); },
    [](const Corner& c) { return platform::Rect(c.oy, c.H - c.w + c.ox, c.oy + c.h, c.ox + c.w); },
    [](const Corner& c) { return platform::Rect(c.W - c.h + c.oy, c.H - c.w + c.ox, c.oy + c.h, c.ox + c.w); },
};
// Rotation of both landscape buttons by placement, in degrees.
constexpr double kHorizontalAngles[] = {0, 90, 90, 180};
// Each angle is half a turn from the same placement in kHorizontalAngles.
constexpr double kHorizontalRotatedAngles[] = {180, 270, 270, 0};
// Placements are checked against this count before any table is indexed.
constexpr int kPlacementCount = 4;


} // namespace

// Answers false, so the caller places the built-in button, when there is no database, no record,
// no safe path component for the name, no interstitial slot type or no valid placement. Two
// buttons are added: one shows the image, and the one on top takes the touch.
bool VellumAdView::placeCustomCloseButtonInView(platform::View& view, const std::string& name, bool rotated) {
    auto db = VellumCachedCloseButtonDatabase::create();
    auto record = db ? db->closebuttonWithName(name) : std::nullopt;
    auto component = platform::FileManager::safePathComponent(name);
    const int slotType = shownSlotType();
    if (!record || !component || (slotType != kPortraitInterstitial && slotType != kLandscapeInterstitial))
        return false;
    const auto& b = *record;
    const bool vertical = slotType == kPortraitInterstitial;
    const int placement = vertical ? b.verticalCornerPlacement : b.horizonalCornerPlacement;
    if (placement < 0 || placement >= kPlacementCount)
        return false;
    // Falls back to a default Folder when the button's folder cannot be opened.
    const auto folder = closeButtonFolder(name).value_or(platform::Folder{});
    const auto screen = platform::Screen::main().bounds().size;
    auto image = platform::Button::buttonWithType(platform::ButtonType::Custom);
    auto hit = platform::Button::buttonWithType(platform::ButtonType::Custom);
    const auto& imageName = vertical ? b.verticalImageName : b.horizonalImageName;
    const auto& hitName = vertical ? b.verticalHitImageName : b.horizonalHitImageName;
    if (auto normal = closeButtonImage(folder, imageName))
        image->setImage(normal);
    // The selected-state image is set only when the hit image differs from the normal one.
    if (hitName && hitName != imageName)
        if (auto selected = closeButtonImage(folder, hitName))
            image->setImage(selected, platform::ControlState::Selected);
    platform::Rect frame, hitFrame;
    if (vertical) {
        const Corner c{screen.width, screen.height, double(b.verticalWidth), double(b.verticalHeight),
                       double(b.verticalCornerOffsetX), double(b.verticalCornerOffsetY)};
        frame = kVerticalCorners[placement](c);
        // The hit rectangle sits inside the button: it is offset by X1 and Y1 and sized X2 minus
        // X1 by Y2 minus Y1. For example, a frame at 5, 5 with hit 0, 0, 40, 40 gives (5,5,40,40).
        hitFrame = platform::Rect(frame.x() + b.verticalHitX1, frame.y() + b.verticalHitY1,
                                  b.verticalHitX2 - b.verticalHitX1, b.verticalHitY2 - b.verticalHitY1);
    } else {
        const Corner c{screen.width, screen.height, double(b.horizonalWidth), double(b.horizonalHeight),
                       double(b.horizonalCornerOffsetX), double(b.horizonalCornerOffsetY)};
        frame = rotated ? kHorizontalLeftCorners[placement](c) : kHorizontalRightCorners[placement](c);
        // The hit rectangle is given in the unrotated button; it turns with the button.
        hitFrame = platform::Rect(frame.x() + b.horizonalHitY1, frame.y() + b.horizonalHitX1,
                                  b.horizonalHitY2 - b.horizonalHitY1, b.horizonalHitX2 - b.horizonalHitX1);
        // Both buttons get the same rotation, so the hit area stays over the image.
        const double degrees = rotated ? kHorizontalRotatedAngles[placement] : kHorizontalAngles[placement];
        const auto turn = platform::AffineTransform::makeRotation(degrees * std::numbers::pi / 180);
        image->setTransform(turn);
        hit->setTransform(turn);
    }
    image->setFrame(frame);
    hit->setFrame(hitFrame);
    // Dismissal starts on TouchDown, the first contact, and only the hit button has a target.
    hit->addTarget(self(), &VellumAdView::dismissInterstitial, platform::ControlEvent::TouchDown);
    image->setAdjustsImageWhenHighlighted(false);
    view.addSubview(image);
    view.bringSubviewToFront(image.get());
    view.addSubview(hit);
    view.bringSubviewToFront(hit.get());
    return true;
}

// ---- Full-screen count and relay ----
void VellumAdView::willAddBlocker() {
    // Counts full-screen elements. The delegate hears of the start only on the step from 0 to 1;
    // for example, an expand followed by a browser raises the count to 2 with one notice.
    if (++blockers_ == 1)
        if (auto d = delegate())
            d->adViewWillStartFullScreen(*this);
}
// Relays only while the first element is the only one.
void VellumAdView::didAddBlocker() {
    if (blockers_ == 1)
        if (auto d = delegate())
            d->adViewDidStartFullScreen(*this);
}
// The count is not changed here; the delegate hears only when the last element is about to go.
void VellumAdView::willRemoveBlocker() {
    if (blockers_ == 1)
        if (auto d = delegate())
            d->adViewWillEndFullScreen(*this);
}
// The guard keeps the count from going below zero. The delegate is told of the end on the step
// from 1 to 0.
void VellumAdView::didRemoveBlocker() {
    if (blockers_ == 0)
        return; // every raise has had its fall
    if (--blockers_ == 0)
        if (auto d = delegate())
            d->adViewDidEndFullScreen(*this);
}

// The delegate hears each event before the count moves. The strong reference keeps the view alive
// during the delegate call.
#define VELLUM_RELAY(method, delegateMethod, step)                                                                  \
    void VellumAdView::method() {                                                                                  \
        auto keep = self();                                                                                        \
        if (auto d = delegate())                                                                                   \
            d->delegateMethod(*this);                                                                              \
        step();                                                                                                    \
    }
VELLUM_RELAY(willExpand, adViewWillExpand, willAddBlocker)
VELLUM_RELAY(didExpand, adViewDidExpand, didAddBlocker)
VELLUM_RELAY(willCollapse, adViewWillCollapse, willRemoveBlocker)
VELLUM_RELAY(didCollapse, adViewDidCollapse, didRemoveBlocker)
VELLUM_RELAY(willDisplayEmbeddedBrowser, adViewWillDisplayEmbeddedBrowser, willAddBlocker)
VELLUM_RELAY(didDisplayEmbeddedBrowser, adViewDidDisplayEmbeddedBrowser, didAddBlocker)
VELLUM_RELAY(willDismissEmbeddedBrowser, adViewWillDismissEmbeddedBrowser, willRemoveBlocker)
VELLUM_RELAY(didDismissEmbeddedBrowser, adViewDidDismissEmbeddedBrowser, didRemoveBlocker)
VELLUM_RELAY(willDisplayInterstitialAd, adViewWillDisplayInterstitial, willAddBlocker)
VELLUM_RELAY(didDisplayInterstitialAd, adViewDidDisplayInterstitial, didAddBlocker)
VELLUM_RELAY(willDismissInterstitialAd, adViewWillDismissInterstitial, willRemoveBlocker)
VELLUM_RELAY(didDismissInterstitialAd, adViewDidDismissInterstitial, didRemoveBlocker)
#undef VELLUM_RELAY

// Sound is not a full-screen element: it is relayed without moving the count.
void VellumAdView::didStartAudioInAd() {
    if (auto d = delegate())
        d->adViewDidStartPlayingAudio(*this);
}
void VellumAdView::didFinishAudioInAd() {
    if (auto d = delegate())
        d->adViewDidFinishPlayingAudio(*this);
}

// Shows the promo over the controller's view with the URL as user info, and always answers false.
// The slider's frame only matters when the slider is first created.
bool VellumAdView::adVCClickedThroughTo(const std::string& url) {
    auto keep = self();
    auto& promo = slider(platform::Rect(0, 0, frame().width(), frame().height()));
    auto ad = adVC_ ? adVC_->ad() : nullptr;
    if (adVC_)
        promo.addToView(*adVC_->view(), ad ? ad->clipType : 0);
    promo.setUserInfo(platform::Dictionary{{kClickThroughURLStringKey, url}});
    // The slider's promoDidDisplay ends any interstitial first, then opens the mini browser.
    promo.displayPromoAnimated(true);
    return false;
}

// The load is allowed when there is no delegate or the delegate gives no answer. A URL without a
// host is passed as an empty string.
bool VellumAdView::willStartLoadWithRequest(platform::WebView&, const platform::URLRequest& request,
                                            platform::WebViewNavigationType type, const std::string& basePath) {
    auto d = delegate();
    if (!d)
        return true;
    auto answer = d->adViewCustomInteractionInterrogator(*this, request, request.url().host().value_or(""),
                                                        request.url().scheme(), static_cast<unsigned>(type),
                                                        basePath);
    return answer.value_or(true);
}

void VellumAdView::adViewDismissEmbeddedBrowser() {
    if (adVC_)
        adVC_->dismissEmbeddedBrowser();
}

// Wraps each key in the macro prefix and suffix unless it already has them; for example, "CITY"
// and "$$_CITY" both become "$$_CITY_$$". Keys that wrap to the same macro collide, and the later
// one in iteration order wins. No pairs in gives no pairs out.
std::optional<platform::Dictionary> VellumAdView::prepareKeyValuePairs(const std::optional<platform::Dictionary>& pairs) {
    if (!pairs)
        return std::nullopt;
    platform::Dictionary out;
    const std::string prefix = kMacroPrefix, suffix = kMacroSuffix;
    for (const auto& [key, value] : *pairs) {
        const bool starts = key.starts_with(prefix), ends = key.ends_with(suffix);
        std::string macro = key;
        if (!starts)
            macro = prefix + macro;
        if (!ends)
            macro += suffix;
        out[macro] = value;
    }
    return out;
}

// Caller pairs are replaced first, so a pair named like a built-in macro replaces it before the
// built-in does. Values that are neither strings nor numbers are skipped. For example, 42.0 prints
// as "42" and 2.5 as "2.5".
std::string VellumAdView::updateURLWithKeyValuePairs(const std::string& text) const {
    std::string out = text;
    if (adKeyValuePairs_)
        for (const auto& [key, value] : *adKeyValuePairs_) {
            if (auto s = value.string())
                replaceAll(out, key, *s);
            else if (auto n = value.number()) {
                char buffer[64];
                // Whole numbers within range print as integers; anything else (huge, NaN) as %g.
                const auto whole = platform::saturatingCast<long long>(*n);
                if (*n == static_cast<double>(whole) && std::abs(*n) < 9.0e18)
                    std::snprintf(buffer, sizeof buffer, "%lld", whole);
                else
                    std::snprintf(buffer, sizeof buffer, "%g", *n);
                replaceAll(out, key, buffer);
            }
        }
    const auto slot = adSlotKey_.value_or("");
    // An empty or overlong slot name leaves the SLOTNAME macro in the text.
    if (!slot.empty() && slot.size() <= kMaxSlotNameLength) {
        analytics().logDebug("Ad SlotName - %s ", slot.c_str());
        replaceAll(out, "$$_SLOTNAME_$$", slot);
    } else {
        analytics().logDebug("Invalid Ad SlotName");
    }
    auto ad = adVC_ ? adVC_->ad() : nullptr;
    // Without an ad, the ADID, ADHEIGHT, ADWIDTH and RANDOM macros stay in the text.
    if (ad)
        replaceAll(out, "$$_ADID_$$", ad->adID.value_or(""));
    replaceAll(out, "$$_DEVICEID_$$", analytics().md5DeviceID());
    replaceAll(out, "$$_SDKVER_$$", VellumAnalyticsManager::version());
    if (ad) {
        replaceAll(out, "$$_ADHEIGHT_$$", std::to_string(ad->height));
        replaceAll(out, "$$_ADWIDTH_$$", std::to_string(ad->width));
        replaceAll(out, "$$_RANDOM_$$", std::to_string(ad->randomValue));
    }
    // Uses the ad's own user agent, then the server's, and only a server that already exists;
    // otherwise the agent is empty.
    std::string agent = ad ? ad->userAgent.value_or("") : "";
    if (agent.empty())
        if (auto server = VellumAdServer::existing())
            agent = server->userAgent;
    replaceAll(out, "$$_USERAGENT_$$", agent);
    const auto& location = analytics().currentLocation();
    // Without a location, the latitude and longitude print as 0.000000.
    replaceAll(out, "$$_LAT_$$", formatted("%f", location ? location->coordinate().latitude : 0.0));
    replaceAll(out, "$$_LON_$$", formatted("%f", location ? location->coordinate().longitude : 0.0));
    replaceAll(out, "$$_OSVER_$$", platform::Device::current().systemVersion());
    const auto screen = platform::Screen::main().bounds().size;
    // The screen size is truncated to integers, for example "320x480", and serves both the
    // SCREENRES and APPRES macros.
    const std::string resolution =
        std::to_string(static_cast<int>(screen.width)) + "x" + std::to_string(static_cast<int>(screen.height));
    replaceAll(out, "$$_SCREENRES_$$", resolution);
    replaceAll(out, "$$_APPRES_$$", resolution);
    replaceAll(out, "$$_APPVER_$$", analytics().appVersion().value_or(""));
    replaceAll(out, "$$_APPID_$$", analytics().appIdentifier().value_or(""));
    return out;
}

// Reads a page under an ad's folder, fills its macros when an ad view is given, and writes the
// result beside it. Answers the rewritten file's full path, or nullopt at any failed step.
std::optional<std::filesystem::path> writePageWithMacros(const std::filesystem::path& page, const std::string& folder,
                                                         const VellumAdView* adView, const char* logPrefix) {
    if (folder.empty())
        return std::nullopt;
    // The page is read, and its rewritten copy written, beneath the ad's folder, opened below
    // the ad cache folder (no link followed): a link or a climb out of it is refused at the open.
    auto cache = VellumAdServer::cachedAdsFolder();
    const auto adName = cache ? cache->relativeName(folder) : std::nullopt;
    auto adFolder = adName && *adName != "." ? cache->subfolder(*adName) : std::nullopt;
    const auto relative = adFolder ? adFolder->relativeName(page) : std::nullopt;
    // A relative name of "." would name the ad folder itself, not a page.
    if (!relative || *relative == ".")
        return std::nullopt;
    auto text = adFolder->readString(*relative);
    if (!text)
        return std::nullopt;
    if (adView)
        text = adView->updateURLWithKeyValuePairs(*text);
    if (logPrefix)
        analytics().logDebug("%s%s", logPrefix, text->c_str());
    auto rewritten = *relative;
    // For example, "index.html" becomes "index.temp.html".
    rewritten.replace_extension("temp.html");
    if (!adFolder->writeAtomically(rewritten, *text))
        return std::nullopt;
    return adFolder->folderPath() / rewritten;
}

} // namespace vellum
