// MRModalAdViewController: loading and showing the expanded page, the expand and collapse
// animations, the close controls and the floating panel that follows its slot.
#include "vellum/richmedia/MRModalAdViewController.h"

#include <filesystem>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/runloop/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Orientation.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "vellum/richmedia/MRCachedAd.h"
#include "vellum/richmedia/MREmbeddedBrowserController.h"
#include "vellum/richmedia/VellumAdView.h"
#include "vellum/richmedia/VellumAdViewController.h"
#include "vellum/richmedia/VellumCachedCloseButton.h"
#include "vellum/richmedia/VellumJSBridge.h"
#include "vellum/tracking/VellumAnalyticsManager.h"
#include "vellum/tracking/VellumEventKeys.h"

namespace vellum {
namespace {

// Shorthand that dereferences the analytics singleton.
VellumAnalyticsManager& analytics() {
    return *VellumAnalyticsManager::sharedInstance();
}

// One movement timer for the whole process, shared by every controller. Starting, stopping and the
// running check all go through this slot.
std::shared_ptr<platform::Timer>& movementTimer() {
    static std::shared_ptr<platform::Timer> timer;
    return timer;
}

// The status-bar orientation as a plain int, compared against 1 to 4 throughout.
int statusBarOrientation() {
    return static_cast<int>(platform::Application::shared().statusBarOrientation());
}

bool isLandscape(int orientation) {
    return orientation == 3 || orientation == 4;
}

} // namespace

// Saves the bridge delegate in place at creation so that dismissAd can put it back. The weak links
// to the ad view controller and the event never keep them alive.
std::shared_ptr<MRModalAdViewController> MRModalAdViewController::create(
    const std::shared_ptr<VellumAdViewController>& adVC, const std::shared_ptr<VellumEvent>& event) {
    std::shared_ptr<MRModalAdViewController> controller(new MRModalAdViewController());
    controller->adVC_ = adVC;
    controller->event_ = event;
    controller->oldBridgeDelegate_ = VellumJSBridge::sharedInstance()->delegate();
    // The ad view controller began ignoring interaction events when it expanded.
    controller->ignoring_ = 1;
    return controller;
}

// Ends every begin of ignoring still outstanding, so interaction is not left blocked if the
// controller goes away mid-expansion. Clearing the web view's delegate stops callbacks into a
// destroyed object.
MRModalAdViewController::~MRModalAdViewController() {
    if (orientationToken_.isValid())
        platform::NotificationCenter::defaultCenter().removeObserver(orientationToken_);
    if (webView_)
        webView_->setDelegate({});
    while (ignoring_ > 0)
        endIgnoring();
}

// Typed shared pointer to this controller, obtained through the base's sharedController. Weak
// captures and delegate registrations are built from it.
std::shared_ptr<MRModalAdViewController> MRModalAdViewController::self() {
    return std::static_pointer_cast<MRModalAdViewController>(sharedController());
}

// Both accessors go through the weak adVC_ and return null once the ad view controller is gone, so
// every caller checks the result.
std::shared_ptr<VellumAdView> MRModalAdViewController::slotView() const {
    auto c = adVC_.lock();
    return c ? c->adView() : nullptr;
}

std::shared_ptr<MRCachedAd> MRModalAdViewController::ad() const {
    auto c = adVC_.lock();
    return c ? c->ad() : nullptr;
}

// ignoring_ counts this controller's own begins, so endIgnoring never ends more than it began.
void MRModalAdViewController::beginIgnoring() {
    ++ignoring_;
    platform::Application::shared().beginIgnoringInteractionEvents();
}

// Does nothing when no begins are outstanding, so extra calls cannot end blocking begun elsewhere.
void MRModalAdViewController::endIgnoring() {
    if (ignoring_ <= 0)
        return;
    --ignoring_;
    platform::Application::shared().endIgnoringInteractionEvents();
}

// ---- Building ----
void MRModalAdViewController::setUpWebView(const MRCachedAd& ad) {
    // Registered weakly, so the web view does not keep the controller alive.
    // updatePositionExpandableType1 calls this again on every reposition.
    webView_->setDelegate(std::weak_ptr<platform::WebViewDelegate>(self()));
    // The ad's pages read only the ad's own folder.
    webView_->setReadableFolder(ad.readableFolder());
    webView_->setOpaque(false);
    // Transparent ads get a clear, non-opaque view; all others get an opaque black one.
    webView_->setBackgroundColor(ad.transparentBackground ? platform::Color::clearColor()
                                                          : platform::Color::blackColor());
    webView_->setOpaque(!ad.transparentBackground);
    webView_->setScalesPageToFit(false);
}

// selfRetain_ keeps the controller alive until finishCollapse, even when nothing else owns it.
// expandableType_ 1 takes the floating layout; any other value, or 0 for a missing ad, anchors the
// page to the bottom of the screen. Example: a 320×250 expansion on a 480-tall screen gets the
// frame (0, 230, 320, 250).
void MRModalAdViewController::loadView() {
    auto ad = this->ad();
    expandableType_ = ad ? ad->expandableType : 0;
    selfRetain_ = self();
    if (expandableType_ == 1) {
        loadView1();
        return;
    }
    const auto screen = platform::Screen::main().bounds();
    auto root = std::make_shared<platform::View>(screen);
    setView(root);
    if (!ad)
        return;
    const double ew = ad->expandedWidth, eh = ad->expandedHeight;
    frame_ = platform::Rect(0, screen.height() - eh, ew, eh);
    webView_ = std::make_shared<platform::WebView>(frame_);
    setUpWebView(*ad);
    root->addSubview(webView_);
    placeCloseControl(*ad);
}

// There is no close control unless the ad asks for one. A library close button wins in both kinds.
// Otherwise only the bottom-anchored kind gets a navigation bar just above the page, with a Done
// button whose block holds the controller weakly.
void MRModalAdViewController::placeCloseControl(const MRCachedAd& ad) {
    auto root = view();
    if (!ad.displaysCloseButton)
        return;
    if (ad.closeButtonLibID) {
        placeCustomCloseButtonInView(*root, *ad.closeButtonLibID, false, root->frame());
        return;
    }
    if (expandableType_ == 1)
        return; // the floating kind has no navigation bar
    auto bar = std::make_shared<platform::NavigationBar>(platform::Rect(
        0, root->bounds().height() - ad.expandedHeight - kNavigationBarHeight, ad.expandedWidth, kNavigationBarHeight));
    auto item = std::make_shared<platform::NavigationItem>(ad.expandedTitle.value_or(kDefaultTitle));
    std::weak_ptr<MRModalAdViewController> weak = self();
    item->setRightBarButtonItem(platform::BarButtonItem::withSystemItem(platform::BarButtonSystemItem::Done, [weak](platform::BarButtonItem&) {
        if (auto c = weak.lock())
            c->doneButtonAction();
    }));
    bar->setTintColor(platform::Color::blackColor());
    bar->pushNavigationItem(item, false);
    root->addSubview(bar);
    navBar_ = bar;
}

// Records the orientation at load time and sizes frame_ to the expansion before placing it.
// updatePositionExpandableType1 redoes the placement whenever the slot moves.
void MRModalAdViewController::loadView1() {
    currentDeviceOrientation_ = statusBarOrientation();
    auto root = std::make_shared<platform::View>(platform::Screen::main().bounds());
    setView(root);
    auto ad = this->ad();
    if (!ad)
        return;
    frame_ = platform::Rect(0, 0, ad->expandedWidth, ad->expandedHeight);
    updatePositionExpandableType1();
}

// Places the floating panel from the slot's rectangle on screen. The four anchors are the slot's
// corners, listed per orientation, and offsetExpandableCorner 1 to 4 picks one; any other value
// anchors at (0,0). The anchor is truncated toward zero and then offset; in orientations 3 and 4
// the offsets and the panel's sides are swapped. Example: orientation 1, slot (10,100,320,50),
// corner 3 and offsets (5,-20) give anchor (330,150) and a panel at (335,130).
platform::Rect MRModalAdViewController::floatingPanelFrame(const MRCachedAd& ad, int orientation,
                                                          const platform::Rect& slot) {
    const double x = slot.x(), y = slot.y(), w = slot.width(), h = slot.height();
    const double ew = ad.expandedWidth, eh = ad.expandedHeight;
    const double ox = ad.offsetExpandableX, oy = ad.offsetExpandableY;
    struct Anchor {
        double x, y;
    };
    Anchor corners[4];
    switch (orientation) {
    case 2:
        corners[0] = {x, y + h - eh}, corners[1] = {x - w, y + h - eh}, corners[2] = {x - w, y - eh},
        corners[3] = {x, y - eh};
        break;
    case 3:
        corners[0] = {x + w - eh, y}, corners[1] = {x + w - eh, y + h}, corners[2] = {x - eh, y + h},
        corners[3] = {x - eh, y};
        break;
    case 4:
        corners[0] = {x, y}, corners[1] = {x, y - h}, corners[2] = {x + w, y - h}, corners[3] = {x + w, y};
        break;
    default:
        corners[0] = {x, y}, corners[1] = {x + w, y}, corners[2] = {x + w, y + h}, corners[3] = {x, y + h};
        break;
    }
    const int corner = ad.offsetExpandableCorner;
    Anchor a{0, 0};
    if (corner >= 1 && corner <= 4)
        a = corners[corner - 1];
    a.x = std::trunc(a.x);
    a.y = std::trunc(a.y);
    switch (orientation) {
    case 2: return platform::Rect(a.x - ox, a.y - oy, ew, eh);
    case 3: return platform::Rect(a.x - oy, a.y + ox, eh, ew);
    case 4: return platform::Rect(a.x + oy, a.y - ox, eh, ew);
    default: return platform::Rect(a.x + ox, a.y + oy, ew, eh);
    }
}

// Clamps only one axis: x in orientations 3 and 4, y otherwise. The range runs from the screen
// edge plus the inset to the far edge minus it, and the low bound is applied first. Example,
// taking an inset of 20: portrait, screen height 480, panel y 450 and height 100 give y 360.
platform::Rect MRModalAdViewController::keptOnScreen(platform::Rect panel, int orientation, bool statusBarVisible,
                                                     const platform::Rect& screen) {
    const double inset = statusBarVisible ? kStatusBarInset : 0;
    double x = panel.x(), y = panel.y();
    if (isLandscape(orientation)) {
        const double low = screen.x() + inset, high = screen.width() - inset;
        if (x < low)
            x = low;
        if (x + panel.width() > high)
            x = high - panel.width();
    } else {
        const double low = screen.y() + inset, high = screen.height() - inset;
        if (y < low)
            y = low;
        if (y + panel.height() > high)
            y = high - panel.height();
    }
    return platform::Rect(x, y, panel.width(), panel.height());
}

// Rebuilds the floating layout from scratch. The old transform view and web view are detached, a
// new transform view the size of frame_ is rotated to the status-bar orientation, and an existing
// web view is reused. The slot is the ad view controller's view converted into the last window's
// coordinates, or an empty rect if that view is not loaded. Unless the ad allows relocation, the
// panel is kept on screen.
void MRModalAdViewController::updatePositionExpandableType1() {
    auto ad = this->ad();
    auto root = isViewLoaded() ? view() : nullptr;
    if (!ad || !root)
        return;
    if (transformView_)
        transformView_->removeFromSuperview();
    if (webView_)
        webView_->removeFromSuperview();
    const int orientation = statusBarOrientation();
    transformView_ = std::make_shared<platform::View>(frame_);
    if (!webView_)
        webView_ = std::make_shared<platform::WebView>(platform::Rect(0, 0, ad->expandedWidth, ad->expandedHeight));
    const auto screen = platform::Screen::main().bounds();
    transformView_->setCenter({screen.width() / 2, screen.height() / 2});
    transformView_->setTransform(platform::AffineTransform::makeRotation(platform::rotationRadians(orientation)));
    // The slot ad's rectangle on the screen.
    platform::Rect slot;
    if (auto c = adVC_.lock(); c && c->isViewLoaded()) {
        auto windows = platform::Application::shared().windows();
        const platform::View* window = windows.empty() ? nullptr : windows.back().get();
        auto v = c->view();
        auto super = v->superview();
        slot = super ? super->convertRectTo(v->frame(), window) : v->frame();
    }
    frame_ = floatingPanelFrame(*ad, orientation, slot);
    if (!ad->expandableRelocation)
        frame_ = keptOnScreen(frame_, orientation, !platform::Application::shared().isStatusBarHidden(), screen);
    root->setFrame(frame_);
    root->setAutoresizesSubviews(false);
    setUpWebView(*ad);
    root->setBackgroundColor(platform::Color::clearColor());
    transformView_->setBackgroundColor(platform::Color::clearColor());
    // After the rotation, the transform view is put back at origin zero inside a root view that
    // now sits at frame_.
    transformView_->setFrame(platform::Rect({0, 0}, transformView_->frame().size));
    transformView_->addSubview(webView_);
    root->addSubview(transformView_);
    // A library close button is placed against the root view's new frame; the floating kind never
    // gets the navigation bar.
    if (ad->displaysCloseButton && ad->closeButtonLibID)
        placeCustomCloseButtonInView(*root, *ad->closeButtonLibID, false, root->frame());
}

// ---- Page ----
void MRModalAdViewController::viewWillAppear(bool) {
    // The view stays hidden until the page finishes loading. Before any load is tried, the bridge
    // delegate and the ad view controller's expanded delegate are pointed at this controller.
    auto root = view();
    root->setHidden(true);
    auto ad = this->ad();
    auto adView = slotView();
    const auto page = ad ? ad->expandedMainFilePath() : std::nullopt;
    std::optional<std::filesystem::path> shown;
    if (page) {
        // The page is rewritten with macros, using the ad folder, the slot view and the "expand:"
        // prefix. A failure leaves shown empty.
        shown = writePageWithMacros(*page, *ad->path(), adView.get(), "expand:");
        // A page that cannot be rewritten is shown as it is, when it opens beneath the folder
        // the expanded view's pages read.
        if (!shown && webView_ && webView_->readableFolder().openForReading(std::filesystem::path(*page)))
            shown = *page;
    }
    VellumJSBridge::sharedInstance()->setDelegate(std::weak_ptr<MR_JSBridgeDelegate>(self()));
    // While expanded, the commands of this ad's pages act on this controller.
    if (auto controller = adVC_.lock())
        controller->setExpandedBridgeDelegate(std::weak_ptr<MR_JSBridgeDelegate>(self()));
    if (!shown || !webView_) {
        analytics().logInternal("modal ad web view failed load with error: %s %s", "the expanded page cannot be read",
                                page ? page->c_str() : "(null)");
        // Nothing to show: the expansion collapses at once.
        std::weak_ptr<MRModalAdViewController> weak = self();
        // A zero-delay perform rather than an inline call, so the dismissal runs after
        // viewWillAppear has returned.
        platform::RunLoop::current().performAfter(0, [weak] {
            if (auto c = weak.lock())
                c->dismissAd();
        }, this);
        return;
    }
    // pagePath_ keeps the file actually loaded, so the navigation filter can recognise this load
    // as the controller's own.
    pagePath_ = shown->string();
    webView_->loadRequest(platform::URLRequest(platform::URL::fileURL(*shown)));
}

// Replaces the page with an empty document as the view goes away.
void MRModalAdViewController::viewWillDisappear(bool) {
    if (webView_)
        webView_->loadHTMLString("<html></html>", std::nullopt);
}

// Apart from the page's own first load, navigation reaches the bridge only while the slot ad view
// has a delegate. The bridge is given the ad's folder path, or an empty string when there is none.
bool MRModalAdViewController::webViewShouldStartLoadWithRequestNavigationType(platform::WebView& webView,
                                                                             const platform::URLRequest& request,
                                                                             platform::WebViewNavigationType type) {
    const std::string text = request.url().absoluteString();
    analytics().logInternal("Ad WebView got URL request: %s for nav type: %d", text.c_str(), static_cast<int>(type));
    // The expanded page itself always loads; it is this controller's own request.
    if (pagePath_ && request.url().absoluteString() == platform::URL::fileURL(*pagePath_).absoluteString() &&
        !displayed_)
        return true;
    auto adView = slotView();
    if (!adView || !adView->delegate()) {
        // Without a slot delegate every navigation of the expanded page is refused, except
        // the page's own "dismissAd": it is the page's one way out, since such a page may have
        // no close control at all.
        if (equalsIgnoringCase(request.url().scheme(), VellumJSBridge::kURLScheme) &&
            equalsIgnoringCase(VellumJSBridge::methodFromBridgeURL(text), "dismissAd"))
            dismissAd();
        return false;
    }
    analytics().logDebug("Ad WebView got URL request and it shouldnt");
    auto ad = this->ad();
    return VellumJSBridge::sharedInstance()->webViewShouldStartLoad(webView, request, type, adView.get(),
                                                                    ad ? ad->path().value_or("") : "", this);
}

// The bridge hears about loads only while the slot has a delegate, matching the navigation filter.
void MRModalAdViewController::webViewDidStartLoad(platform::WebView& webView) {
    if (auto adView = slotView(); adView && adView->delegate())
        VellumJSBridge::sharedInstance()->webViewDidStartLoad(webView);
}

// The first finished load, unless a collapse has begun, reveals the view and runs the expansion.
// endIgnoring releases the count that create set to 1, and the close buttons are lifted into the
// key window. Later loads only reach the bridge.
void MRModalAdViewController::webViewDidFinishLoad(platform::WebView& webView) {
    if (auto adView = slotView(); adView && adView->delegate())
        VellumJSBridge::sharedInstance()->webViewDidFinishLoad(webView, this);
    if (displayed_ || collapsing_)
        return;
    displayed_ = true;
    view()->setHidden(false);
    displayAd();
    endIgnoring();
    raiseCloseButtons();
}

// Logs the failure with the loaded page path, or "(null)" when no page was chosen.
void MRModalAdViewController::webViewDidFailLoadWithError(platform::WebView&, const platform::Error& error) {
    analytics().logInternal("modal ad web view failed load with error: %s %s", error.localizedDescription.c_str(),
                            pagePath_.value_or("(null)").c_str());
    // An expanded page that never showed collapses the expansion.
    if (!displayed_ && !collapsing_ && error.code != -999)
        dismissAd();
}

// Moves both close buttons into the key window and brings them to its front, so they stay above
// the expanded view. The hit button goes last so that it lies over the image.
void MRModalAdViewController::raiseCloseButtons() {
    if (!closeButton_)
        return;
    auto key = platform::Application::shared().keyWindow();
    if (!key)
        return;
    key->addSubview(closeButton_);
    key->bringSubviewToFront(closeButton_.get());
    key->addSubview(hiddenButton_);
    key->bringSubviewToFront(hiddenButton_.get());
}

// ---- Showing and collapsing ----
double MRModalAdViewController::closeOffset(const MRCachedAd& ad) const {
    // Space the close control needs next to the page: none without a control, a navigation bar's
    // height for the default control, and for a library button its vertical offset plus height,
    // but only in corner 0 or 2. An unknown button takes none. Example: offset 5 and height 30 in
    // corner 2 give 35.
    if (!ad.displaysCloseButton)
        return 0;
    if (!ad.closeButtonLibID)
        return kNavigationBarHeight;
    auto db = VellumCachedCloseButtonDatabase::create();
    auto record = db ? db->closebuttonWithName(*ad.closeButtonLibID) : std::nullopt;
    if (!record)
        return 0;
    const int placement = record->verticalCornerPlacement;
    return placement == 0 || placement == 2 ? record->verticalCornerOffsetY + record->verticalHeight : 0;
}

// Announces the expansion to the slot view and records whether the status bar was hidden, so
// dismissAd can restore it. The bar is then hidden when the page plus its close space would not
// fit beside it: widths are compared in landscape, heights otherwise. Example: portrait, a
// 440-tall page with no control, a 480 screen and a 20 bar give 440 > 460, which is false, so the
// bar stays.
void MRModalAdViewController::displayAd() {
    if (expandableType_ == 1) {
        displayAd1();
        return;
    }
    auto ad = this->ad();
    if (auto adView = slotView()) {
        adView->willExpand();
        expandAnnounced_ = true;
    }
    auto& app = platform::Application::shared();
    appStatusBarWasHidden_ = app.isStatusBarHidden();
    if (ad) {
        const double c = closeOffset(*ad);
        const auto screen = platform::Screen::main().bounds();
        const auto bar = app.statusBarFrame();
        const int orientation = statusBarOrientation();
        const bool hide = isLandscape(orientation) ? ad->expandedWidth + c > screen.width() - bar.width()
                                                   : ad->expandedHeight + c > screen.height() - bar.height();
        if (hide)
            app.setStatusBarHidden(true, true);
    }
    // The view starts one full height below its frame and slides up into it. Interaction stays
    // blocked until the stop handler calls endIgnoring.
    auto root = view();
    const auto target = root->frame();
    root->setFrame(platform::Rect(target.x(), target.y() + target.height(), target.width(), target.height()));
    platform::AnimationOptions options(kExpandAnimation, kSlideSeconds);
    options.curve = platform::AnimationCurve::EaseOut;
    std::weak_ptr<MRModalAdViewController> weak = self();
    beginIgnoring();
    platform::View::animate(
        options, [root, target] { root->setFrame(target); },
        [weak](const std::string& name, bool) {
            if (auto c = weak.lock())
                c->animationDidStop(name);
        });
}

// The floating kind has no slide. It uses the same status-bar rule with the navigation bar's
// height, but only in orientation 1, or in 2 to 4 when the ad may relocate, and then finishes at
// once through animationDidStop, which pairs its endIgnoring with this begin.
void MRModalAdViewController::displayAd1() {
    auto ad = this->ad();
    if (auto adView = slotView()) {
        adView->willExpand();
        expandAnnounced_ = true;
    }
    auto& app = platform::Application::shared();
    appStatusBarWasHidden_ = app.isStatusBarHidden();
    if (ad) {
        const double c = ad->displaysCloseButton ? kNavigationBarHeight : 0;
        const auto screen = platform::Screen::main().bounds();
        const auto bar = app.statusBarFrame();
        const int orientation = statusBarOrientation();
        bool hide = false;
        if (orientation == 1 || (orientation == 2 && ad->expandableRelocation))
            hide = ad->expandedHeight + c > screen.height() - bar.height();
        else if (isLandscape(orientation) && ad->expandableRelocation)
            hide = ad->expandedWidth + c > screen.width() - bar.width();
        if (hide)
            app.setStatusBarHidden(true, platform::StatusBarAnimation::Fade);
    }
    beginIgnoring();
    animationDidStop(kExpandAnimation);
}

// Dispatches on the animation name. The expand name sends didExpand and starts orientation
// notifications with a single observer; any other name completes the collapse. keep holds the
// controller to the end, since finishCollapse drops selfRetain_.
void MRModalAdViewController::animationDidStop(const std::string& animationID) {
    auto keep = self();
    if (animationID == kExpandAnimation) {
        if (auto adView = slotView())
            adView->didExpand();
        platform::Device::current().beginGeneratingDeviceOrientationNotifications();
        if (!orientationToken_.isValid())
            orientationToken_ = platform::NotificationCenter::defaultCenter().observe<MRModalAdViewController>(
                keep, platform::kDeviceOrientationDidChangeNotification,
                [](MRModalAdViewController& c, const platform::Notification&) { c.orientationDidChange(); });
    } else {
        finishCollapse();
    }
    endIgnoring();
}

// Detaches the view and drops the web view. didCollapse is sent only if willExpand went out, and
// the modal link is cleared only if it still points here. Orientation notifications are stopped
// once, matching the single begin in animationDidStop.
void MRModalAdViewController::finishCollapse() {
    auto keep = self();
    if (isViewLoaded())
        view()->removeFromSuperview();
    if (webView_) {
        webView_->setDelegate({});
        webView_.reset();
    }
    auto controller = adVC_.lock();
    if (auto adView = slotView(); adView && expandAnnounced_)
        adView->didCollapse();
    expandAnnounced_ = false;
    if (controller) {
        if (controller->modalAdVC().get() == this)
            controller->setModalAdVC(nullptr);
        controller->monitorVisibility();
    }
    if (orientationToken_.isValid()) {
        platform::NotificationCenter::defaultCenter().removeObserver(orientationToken_);
        orientationToken_ = {};
        platform::Device::current().endGeneratingDeviceOrientationNotifications();
    }
    selfRetain_.reset();
}

// Runs once per controller: collapsing_ blocks repeats and also stops later load callbacks from
// showing the page. It restores the status bar only when this expansion hid it, returns the bridge
// to the saved delegate, and stamps the collapse time on the event.
void MRModalAdViewController::dismissAd() {
    if (collapsing_)
        return;
    collapsing_ = true;
    auto keep = self();
    beginIgnoring();
    if (auto adView = slotView(); adView && expandAnnounced_)
        adView->willCollapse();
    auto& app = platform::Application::shared();
    if (!appStatusBarWasHidden_ && app.isStatusBarHidden())
        app.setStatusBarHidden(false, platform::StatusBarAnimation::Fade);
    VellumJSBridge::sharedInstance()->setDelegate(oldBridgeDelegate_);
    if (auto controller = adVC_.lock())
        controller->setExpandedBridgeDelegate({});
    if (auto event = event_.lock())
        event->setNumber(platform::Value(platform::Clock::current().now()), MRAdCollapseKey);
    auto ad = this->ad();
    auto root = isViewLoaded() ? view() : nullptr;
    if (expandableType_ == 1 || !root || !displayed_) {
        // The floating kind, and a page that never showed, end at once.
        stopExpandableMovementTimer();
        finishCollapse();
        endIgnoring();
    } else {
        // Without a corner anchor the page slides down one full height. With one, it animates to
        // its own frame and so stays in place until the stop handler removes it.
        auto target = root->frame();
        if (!ad || ad->offsetExpandableCorner == 0)
            target = platform::Rect(target.x(), target.y() + target.height(), target.width(), target.height());
        platform::AnimationOptions options(kCollapseAnimation, kSlideSeconds);
        options.curve = platform::AnimationCurve::EaseIn;
        std::weak_ptr<MRModalAdViewController> weak = keep;
        // The collapse always ends, whether or not the slot has a delegate.
        platform::View::animate(
            options, [root, target] { root->setFrame(target); },
            [weak](const std::string& name, bool) {
                if (auto c = weak.lock())
                    c->animationDidStop(name);
            });
    }
    // The close buttons live in the key window, not in this view, so they are removed separately.
    if (closeButton_)
        closeButton_->removeFromSuperview();
    if (hiddenButton_)
        hiddenButton_->removeFromSuperview();
    if (auto controller = adVC_.lock(); controller && controller->modalAdVC().get() == this)
        controller->setModalAdVC(nullptr);
}

void MRModalAdViewController::showClickThroughInMiniBrowser(const std::string& url) {
    platform::Application::shared().beginIgnoringInteractionEvents(); // the mini browser ends it
    auto event = event_.lock();
    // Marks the event with the click-through exit code. The browser receives the ad view
    // controller's event when there is one, otherwise this controller's.
    if (event)
        event->setNumber(platform::Value(MRAdExitCode::kClickThrough), MRAdExitKey);
    auto ad = this->ad();
    auto controller = adVC_.lock();
    MREmbeddedBrowserController::sharedInstance()->showURL(url, ad ? ad->adID : std::nullopt, slotView(),
                                                           controller ? controller->event() : event);
}

// View-duration recording pauses while the embedded browser covers the ad and resumes when the
// browser goes away.
void MRModalAdViewController::willDisplayEmbeddedBrowser() {
    if (auto event = event_.lock())
        event->stopRecordingViewDuration();
}

void MRModalAdViewController::willDismissEmbeddedBrowser() {
    if (auto event = event_.lock())
        event->startRecordingViewDuration();
}

// Reports the new orientation to the page in degrees, through the bridge.
void MRModalAdViewController::orientationDidChange() {
    if (webView_)
        VellumJSBridge::sharedInstance()->getOrientation(*webView_, platform::rotationDegrees(statusBarOrientation()));
}

// ---- Movement timer of the floating kind ----
void MRModalAdViewController::startExpandableMovementTimer() {
    // Only one timer runs at a time, and a running timer is kept. It repeats every
    // kMovementInterval, and each tick checks the floating controller that is currently shown.
    auto& timer = movementTimer();
    if (timer && timer->isValid())
        return;
    timer = platform::Timer::create(kMovementInterval, true, [](platform::Timer&) { testExpandableMovement(); });
    platform::RunLoop::current().add(timer);
}

// The slot is cleared after invalidating, so movementTimerRunning reports false from then on.
void MRModalAdViewController::stopExpandableMovementTimer() {
    auto& timer = movementTimer();
    if (timer && timer->isValid())
        timer->invalidate();
    timer.reset();
}

bool MRModalAdViewController::movementTimerRunning() {
    return movementTimer() && movementTimer()->isValid();
}

void MRModalAdViewController::testExpandableMovement() {
    // The ad view controllers with a floating expansion are reached through the bridge's
    // delegate, which the expanded controller is while it shows.
    auto delegate = std::dynamic_pointer_cast<MRModalAdViewController>(VellumJSBridge::sharedInstance()->delegate());
    if (!delegate)
        return;
    auto controller = delegate->adVC_.lock();
    if (!controller || !controller->isViewLoaded())
        return;
    // Acts only when the slot view's parent has moved from the stored base origin. The floating
    // panel is rebuilt and its buttons raised, and for any kind the new base orientation and frame
    // are stored, so the next tick compares against them.
    auto super = controller->view()->superview();
    if (!super || super->frame().origin == controller->baseFrame().origin)
        return;
    if (delegate->expandableType_ == 1) {
        delegate->updatePositionExpandableType1();
        delegate->raiseCloseButtons();
    }
    controller->setBaseOrientation(statusBarOrientation());
    controller->setBaseFrame(super->frame());
}

// ---- Custom close button ----
namespace {

// The record's offsets and sizes, as floats.
struct CloseButtonMetrics {
    // VX through VH copy the record's vertical offsets and size, and HX through HH its horizonal
    // ones.
    double VX, VY, VW, VH, HX, HY, HW, HH;
    explicit CloseButtonMetrics(const VellumCachedCloseButton& b)
        : VX(b.verticalCornerOffsetX), VY(b.verticalCornerOffsetY), VW(b.verticalWidth), VH(b.verticalHeight),
          HX(b.horizonalCornerOffsetX), HY(b.horizonalCornerOffsetY), HW(b.horizonalWidth), HH(b.horizonalHeight) {}
};

} // namespace

// Corners 0 to 3 pick a point on the expanded frame e, and the record's vertical offsets are added
// to it; any other corner gives an empty rect. Example: e (0,230,320,250), corner 0, offsets
// (-40,10) and a 30×30 size give (280,240,30,30).
platform::Rect MRModalAdViewController::verticalPlaceCustomCloseButtonInCorner(const VellumCachedCloseButton& b,
                                                                               int corner, const platform::Rect& e) {
    const CloseButtonMetrics m(b);
    const double x = e.x(), y = e.y(), w = e.width(), h = e.height();
    switch (corner) {
    case 0: return {x + w + m.VX, y + m.VY, m.VW, m.VH};
    case 1: return {x + w + m.VX, y + h + m.VY, m.VW, m.VH};
    case 2: return {x + m.VX, y + m.VY, m.VW, m.VH};
    case 3: return {x + m.VX, y + h + m.VY, m.VW, m.VH};
    default: return {};
    }
}

// Uses the upright corners with their edges swapped: corner 0 starts at the bottom-left here
// instead of the top-right.
platform::Rect MRModalAdViewController::upsideDownPlaceCustomCloseButtonInCorner(const VellumCachedCloseButton& b,
                                                                                 int corner, const platform::Rect& e) {
    const CloseButtonMetrics m(b);
    const double x = e.x(), y = e.y(), w = e.width(), h = e.height();
    switch (corner) {
    case 0: return {x + m.VX, y + h + m.VY, m.VW, m.VH};
    case 1: return {x + m.VX, y + m.VY, m.VW, m.VH};
    case 2: return {x + w + m.VX, y + h + m.VY, m.VW, m.VH};
    case 3: return {x + w + m.VX, y + m.VY, m.VW, m.VH};
    default: return {};
    }
}

// Here corner 2 uses the vertical metrics. The other corners use the horizonal ones, lying the
// button as HH wide and HW tall.
platform::Rect MRModalAdViewController::horizonalLeftPlaceCustomCloseButtonInCorner(const VellumCachedCloseButton& b,
                                                                                    int corner,
                                                                                    const platform::Rect& e) {
    const CloseButtonMetrics m(b);
    const double x = e.x(), y = e.y(), w = e.width(), h = e.height();
    switch (corner) {
    case 0: return {x + w - m.HH - m.HY, y + h - m.HW - m.HX, m.HH, m.HW};
    case 1: return {x + w - m.HH + m.HY, y + m.HX, m.HH, m.HW};
    case 2: return {x + w + m.VX, y + m.VY, m.VW, m.VH};
    case 3: return {x + m.HY, y + m.HX, m.HH, m.HW};
    default: return {};
    }
}

// Here corner 1 uses the vertical metrics. Corner 0 lays the button out as HH by HW, and corners 2
// and 3 as HW by HH.
platform::Rect MRModalAdViewController::horizonalRightPlaceCustomCloseButtonInCorner(const VellumCachedCloseButton& b,
                                                                                     int corner,
                                                                                     const platform::Rect& e) {
    const CloseButtonMetrics m(b);
    const double x = e.x(), y = e.y(), w = e.width(), h = e.height();
    switch (corner) {
    case 0: return {x - m.HH - m.HY, y + m.HX, m.HH, m.HW};
    case 1: return {x + m.VX, y + m.VY, m.VW, m.VH};
    case 2: return {x + m.HX, y + h - m.HH - m.HY, m.HW, m.HH};
    case 3: return {x + w - m.HW - m.HY, y + h - m.HH + m.HY, m.HW, m.HH};
    default: return {};
    }
}

// Orientation 2 and the landscape values 3 and 4 select their own placement with the record's
// vertical or horizonal corner. Every other value uses the upright placement.
platform::Rect MRModalAdViewController::closeButtonFrame(const VellumCachedCloseButton& b, int orientation,
                                                         const platform::Rect& e) {
    switch (orientation) {
    case 2: return upsideDownPlaceCustomCloseButtonInCorner(b, b.verticalCornerPlacement, e);
    case 3: return horizonalLeftPlaceCustomCloseButtonInCorner(b, b.horizonalCornerPlacement, e);
    case 4: return horizonalRightPlaceCustomCloseButtonInCorner(b, b.horizonalCornerPlacement, e);
    default: return verticalPlaceCustomCloseButtonInCorner(b, b.verticalCornerPlacement, e);
    }
}

// Replaces any earlier pair of buttons. The visible button shows the record's image, plus the hit
// image for the selected state when the two differ. The invisible hit button, labelled Close,
// covers the hit corners and dismisses on touch down. Example: hit corners (5,5) and (25,30) give
// a 20×25 rect offset (5,5) into the button. Without a record, both buttons are added without a
// frame being set.
void MRModalAdViewController::placeCustomCloseButtonInView(platform::View& view, const std::string& name, bool,
                                                           const platform::Rect& expandedFrame) {
    auto db = VellumCachedCloseButtonDatabase::create();
    auto record = db ? db->closebuttonWithName(name) : std::nullopt;
    if (closeButton_)
        closeButton_->removeFromSuperview();
    if (hiddenButton_)
        hiddenButton_->removeFromSuperview();
    closeButton_ = platform::Button::buttonWithType(platform::ButtonType::Custom);
    hiddenButton_ = platform::Button::buttonWithType(platform::ButtonType::Custom);
    closeButton_->setAdjustsImageWhenHighlighted(false);
    hiddenButton_->setAccessibilityLabel("Close");
    hiddenButton_->addTarget(self(), &MRModalAdViewController::dismissAdFromButton, platform::ControlEvent::TouchDown);
    if (record) {
        const auto folder = closeButtonFolder(name);
        if (auto image = folder ? closeButtonImage(*folder, record->verticalImageName) : nullptr)
            closeButton_->setImage(image);
        if (record->verticalHitImageName != record->verticalImageName)
            if (auto image = folder ? closeButtonImage(*folder, record->verticalHitImageName) : nullptr)
                closeButton_->setImage(image, platform::ControlState::Selected);
        const auto frame = closeButtonFrame(*record, statusBarOrientation(), expandedFrame);
        closeButton_->setFrame(frame);
        hiddenButton_->setFrame(platform::Rect(frame.x() + record->verticalHitX1, frame.y() + record->verticalHitY1,
                                               record->verticalHitX2 - record->verticalHitX1,
                                               record->verticalHitY2 - record->verticalHitY1));
    }
    view.addSubview(closeButton_);
    view.addSubview(hiddenButton_);
}

} // namespace vellum
