/*
 * Shows a web page as an ad overlay, either as a modal panel drawn with a rounded border, a title
 * label and an "X" button, or as a full-screen view with optional title and bottom toolbars.
 * create builds the view and setUp wires notification observers, the web view and the spinner.
 * showWithRequest and showWithHTML load the page and then present it for the overlay's type. The
 * web view callbacks route links (handing leaving ones to the delegate) and start repeating polls
 * that ask the page's script whether to close or to show or enable the bottom bar; the polls post
 * notifications that setUp's observers turn back into bar changes. showing_ is set on presenting
 * and cleared by closeWithAnimation, which stops the polls and removes the view, so repeated shows
 * and closes do nothing.
 */
#include "meridian/MROverlayView.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "meridian/MRBasicAd.h"
#include "meridian/MRCommon.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Strings.h"
#include "platform/net/URLError.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/Orientation.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace meridian {

namespace {

using platform::Autoresizing;
using platform::InterfaceOrientation;
using platform::Rect;

// Script calls the page is asked through pageAnswer; an empty answer means the page lacks the
// function and ends the matching poll.
constexpr std::string_view kShouldCloseOverlay = "shouldCloseOverlay()";
constexpr std::string_view kShouldEnableBottomBar = "shouldEnableBottomBar()";
constexpr std::string_view kShouldShowBottomBar = "shouldShowBottomBar()";
constexpr std::string_view kShouldAccelerate = "shouldAccelerate()";
// Sixty accelerometer updates per second while the page takes acceleration.
constexpr double kAccelerometerInterval = 1.0 / 60;
// Low-pass weight: each reading counts 10% and the smoothed value 90%, so readings of 1.0 from 0
// give 0.1, then 0.19, then 0.271.
constexpr double kAccelerationFilter = 0.1;
// Run after each load of a transparent overlay so the page's own background does not cover the
// clear view.
constexpr std::string_view kTransparentBody = "document.body.style.backgroundColor='transparent'";
// pageAnswer compares exactly, so any answer other than this text, such as "True" or "1", counts
// as false.
constexpr std::string_view kTrue = "true";
// The mrbrowser prefix is stripped to get the URL to open, and for map links the http prefix is
// swapped for the maps one; only plain http is rewritten.
constexpr std::string_view kMRBrowserScheme = "mrbrowser";
constexpr std::string_view kMRBrowserPrefix = "mrbrowser://";
constexpr std::string_view kHTTPPrefix = "http://";
constexpr std::string_view kMapsPrefix = "maps://";
// Schemes whose links leave the application.
constexpr std::array<std::string_view, 4> kLeavingSchemes = {"itms", "sms", "tel", "mrbrowser"};
// Checked with kNoContentErrorCode in webViewDidFailLoadWithError; either code ends the handler
// without closing the overlay.
constexpr std::int64_t kCancelledErrorCode = -999;
// The name of the bars' close item, so a person (and a screen reader) finds the way out by it.
constexpr std::string_view kCloseItemTitle = "Close";

// Animation names passed to beginAnimations for the normal and the video-landscape show paths.
constexpr std::string_view kShowAnimation = "ShowAdOverlayView";
constexpr std::string_view kShowVideoAnimation = "ShowVideoAdOverlayView";
// Height taken off the top of the frame while the status bar is visible.
constexpr double kStatusBarInset = 20;
// Full-screen heights of the wanted orientation: phone, tablet.
constexpr double kLandscapeHeights[] = {320, 768};
// Indexed by isTablet (0 phone, 1 tablet); the status bar inset applies only when the window
// height equals this value, e.g. a phone portrait window 480 high gives a frame at y 20, 460 high.
constexpr double kPortraitHeights[] = {480, 1024};
// The video landscape case: the shift of the rotated overlay on a phone and on a tablet.
constexpr double kVideoShiftPhone = 80;
constexpr double kVideoShiftTablet = 128;

// Modal panel.
constexpr double kModalMargin = 10;
// Insets of the web view inside the modal frame, leaving room for the border drawn by drawRect;
// the width and height insets are subtracted from the frame size.
constexpr double kModalWebInsetX = 11;
constexpr double kModalWebInsetY = 10;
constexpr double kModalWebInsetWidth = 22;
constexpr double kModalWebInsetHeight = 21;
// Title label placement: x position, extra height added to the label's fitted height, and the gap
// kept before the close button.
constexpr double kModalTitleX = 26;
constexpr double kModalTitleExtra = 8;
constexpr double kModalTitleGap = 16;
constexpr double kModalTitleFontSize = 14;
constexpr double kModalCloseFontSize = 12;
constexpr std::string_view kModalCloseTitle = "X";
// The panel starts scaled to almost nothing and bounce grows it through the three stages.
constexpr double kStartScale = 0.001;
// Bounce stages: duration as a factor of transitionDuration (divided for stage 1), scale.
struct BounceStage {
    double durationFactor;
    double scale;
};
constexpr std::array<BounceStage, 3> kBounceStages = {{{1 / 1.5, 1.1}, {0.5, 0.9}, {0.5, 1.0}}};

// Slide transitions: start offset as a multiple of (w, h); the animation moves back.
struct SlideRow {
    std::string_view name;
    double dx, dy;
};
// SlideUp starts one height below its place: a frame at (0, 20, 320, 460) starts at y 480 and the
// animation moves it back to 20.
constexpr std::array<SlideRow, 4> kSlides = {{
    {"SlideUp", 0, 1},
    {"SlideDown", 0, -1},
    {"SlideRight", -1, 0},
    {"SlideLeft", 1, 0},
}};

struct StyleRow {
    std::string_view name;
    platform::ModalTransitionStyle style;
};
// Only transitionStyle reads this table; a missing or unlisted transition name gives
// CoverVertical.
constexpr std::array<StyleRow, 7> kTransitionStyles = {{
    {"Curl", platform::ModalTransitionStyle::PartialCurl},
    {"CurlUp", platform::ModalTransitionStyle::PartialCurl},
    {"CurlDown", platform::ModalTransitionStyle::PartialCurl},
    {"Dissolve", platform::ModalTransitionStyle::CrossDissolve},
    {"Flip", platform::ModalTransitionStyle::FlipHorizontal},
    {"FlipRight", platform::ModalTransitionStyle::FlipHorizontal},
    {"FlipLeft", platform::ModalTransitionStyle::FlipHorizontal},
}};

// The bottom bar's arrows are known by these names (their pictures carry none).
constexpr std::string_view kBackItemLabel = "Back";
constexpr std::string_view kForwardItemLabel = "Forward";
// The bottom bar's arrows: 30 by 30 white arrows on a transparent ground, as PNG.
constexpr std::string_view kBackArrowPNG =
    "iVBORw0KGgoAAAANSUhEUgAAAB4AAAAeCAYAAAA7MK6iAAAASklEQVR42u3Vuw0AIAwD0ey/tKGhpeDjA8lvgZNQSKoi4lXq7MHB"
    "HrSENWEPXglrgz24FNZBf4Sxp8aHC/9O+ALBVyZ+JPCzGBENY6ldv4g04gAAAAAASUVORK5CYII=";
constexpr std::string_view kForwardArrowPNG =
    "iVBORw0KGgoAAAANSUhEUgAAAB4AAAAeCAYAAAA7MK6iAAAAR0lEQVR42u3WsRUAIAhDQfdfOtrY2sAjqP8WSApAxwBQSYsteLMF"
    "lxbQgS04tYACbMGhAkr0T/Bdw2Vbp9YH5P1Hgs8B0NYEQrZdv3nCKWIAAAAASUVORK5CYII=";

// Orientations arrive as int, so each enum value is cast for the comparison.
bool isLandscape(int orientation) {
    return orientation == static_cast<int>(InterfaceOrientation::LandscapeLeft) ||
           orientation == static_cast<int>(InterfaceOrientation::LandscapeRight);
}

bool containsText(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool isTablet() {
    return platform::Device::current().userInterfaceIdiom() == platform::UserInterfaceIdiom::Tablet;
}

// A page answer: nullopt when the page does not define the function.
std::optional<bool> pageAnswer(platform::WebView& webView, std::string_view call) {
    // Evaluating the call returns the script result as text; nothing returned reads as an empty
    // string.
    auto answer = webView.stringByEvaluatingJavaScriptFromString(call);
    if (answer.empty())
        return std::nullopt;
    return answer == kTrue;
}

} // namespace

// setUp runs after construction because it needs self(), a shared pointer to this view, to
// register observers and delegates.
std::shared_ptr<MROverlayView> MROverlayView::create(int type, std::weak_ptr<MROverlayDelegate> delegate) {
    std::shared_ptr<MROverlayView> overlay(new MROverlayView(type, std::move(delegate)));
    overlay->setUp();
    return overlay;
}

// The frame starts empty; the show methods size it.
MROverlayView::MROverlayView(int type, std::weak_ptr<MROverlayDelegate> delegate)
    : View(Rect{}), type_(type), delegate_(std::move(delegate)) {}

void MROverlayView::setUp() {
    auto& device = platform::Device::current();
    // Orientation notifications are begun only when off, and the flag makes the destructor end
    // only what this overlay began.
    if (!device.isGeneratingDeviceOrientationNotifications()) {
        device.beginGeneratingDeviceOrientationNotifications();
        startedOrientationNotifications_ = true;
    }
    auto me = self();
    auto& center = platform::NotificationCenter::defaultCenter();
    // The notification object counts as true only when it holds a Value with a non-zero number; a
    // missing object or non-number counts as false.
    auto boolObject = [](const platform::Notification& n) {
        const auto* value = std::any_cast<platform::Value>(&n.object);
        return value && value->number() && *value->number() != 0;
    };
    center.observe<MROverlayView>(me, kMRBottomBarToBeShownNotification,
                                  [boolObject](MROverlayView& o, const platform::Notification& n) {
                                      o.bottomBarToBeShown(boolObject(n));
                                  });
    center.observe<MROverlayView>(me, kMRBottomBarToBeEnabledNotification,
                                  [boolObject](MROverlayView& o, const platform::Notification& n) {
                                      o.bottomBarToBeEnabled(boolObject(n));
                                  });
    center.observe<MROverlayView>(me, kCloseMROverlayNotification,
                                  [](MROverlayView& o, const platform::Notification&) { o.close(); });
    notifyOpenDelegates_ = true;
    notifyCloseDelegates_ = true;
    // Modal and full-screen overlays have their own show and bounce duration.
    transitionDuration_ = type_ == kModal ? kModalTransitionDuration : kFullScreenTransitionDuration;
    headerTitle_ = std::string(kDefaultHeaderTitle);
    setAutoresizesSubviews(true);
    setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    // Cached here; the sizing methods read the status bar orientation again before using it.
    statusBarOrientation_ = platform::Application::shared().statusBarOrientation();

    webView_ = std::make_shared<platform::WebView>(Rect{});
    // An aliasing pointer: it shares the overlay's ownership but points at its web view delegate
    // base, so no separate delegate object exists.
    webView_->setDelegate(
        std::shared_ptr<platform::WebViewDelegate>(me, static_cast<WebViewDelegate*>(this)));
    webView_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    addSubview(webView_);
    // All four margins are flexible so the spinner keeps its place in the middle when the overlay
    // resizes.
    spinner_ = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorViewStyle::WhiteLarge);
    spinner_->setAutoresizingMask(Autoresizing::FlexibleLeftMargin | Autoresizing::FlexibleRightMargin |
                                  Autoresizing::FlexibleTopMargin | Autoresizing::FlexibleBottomMargin);
    addSubview(spinner_);
}

// Called after the web view's frame is set, so the spinner centres on it; bringing it to front
// keeps it above views added earlier.
void MROverlayView::placeSpinner() {
    spinner_->sizeToFit();
    spinner_->startAnimating();
    spinner_->setCenter(webView_->center());
    bringSubviewToFront(spinner_.get());
}

void MROverlayView::loadingDone() {
    spinner_->stopAnimating();
}

// Observers are removed by this pointer, the polls are invalidated and the web view's delegate is
// cleared so nothing calls back into the destroyed overlay.
MROverlayView::~MROverlayView() {
    platform::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    if (startedOrientationNotifications_)
        platform::Device::current().endGeneratingDeviceOrientationNotifications();
    stop(closePoll_);
    stop(enablePoll_);
    stop(showPoll_);
    if (webView_)
        webView_->setDelegate({});
}

void MROverlayView::setMakeOverlayTransparent(bool transparent) {
    // An opaque overlay gets a black background; its web view's background colour is left as it
    // was.
    makeOverlayTransparent_ = transparent;
    if (transparent) {
        setBackgroundColor(platform::Color::clearColor());
        setOpaque(false);
        webView_->setBackgroundColor(platform::Color::clearColor());
    } else {
        setBackgroundColor(platform::Color::blackColor());
        setOpaque(true);
    }
    webView_->setOpaque(!transparent);
}

// ---- Presenting ----

void MROverlayView::showWithRequest(const platform::URLRequest& request) {
    // The load starts before presenting; the spinner runs until webViewDidFinishLoad or
    // webViewDidFailLoadWithError calls loadingDone.
    webView_->loadRequest(request);
    showOverlayForType(type_);
}

void MROverlayView::showWithHTML(const std::string& html) {
    webView_->loadHTMLString(html, std::nullopt);
    showOverlayForType(type_);
}

void MROverlayView::showOverlayForType(int type) {
    if (type == kModal)
        showModalOverlay();
    else
        showFullScreenOverlay();
}

// The key window is preferred, then the first window; nullptr when the application has none.
std::shared_ptr<platform::Window> MROverlayView::targetWindow() const {
    auto& app = platform::Application::shared();
    if (auto key = app.keyWindow())
        return key;
    auto windows = app.windows();
    return windows.empty() ? nullptr : windows.front();
}

void MROverlayView::showFullScreenOverlay() {
    // An overlay already in a view tree or already showing is not shown twice.
    if (superview() || showing_)
        return;
    auto window = targetWindow();
    auto parent = parentViewController();
    if (!window && !parent) {
        mrLog("no window for the overlay");
        return;
    }
    // keep holds a shared pointer to the overlay while it is added to a window and the delegates
    // run.
    auto keep = self();
    showing_ = true;
    if (auto d = delegate())
        d->overlayWillAppear(*this);
    if (window)
        window->setOpaque(true);
    // With a parent view controller and a window the overlay takes the window's frame; otherwise
    // it sizes itself for the orientation.
    if (parent && window)
        setFrame(window->frame());
    else
        sizeToFitOrientation();

    double w = frame().width(), h = frame().height();
    webView_->setFrame(Rect(0, 0, w, h));
    placeSpinner();
    // The title bar takes the top kBarHeight and the web view starts below it; the bottom bar then
    // takes kBarHeight off the web view's bottom, so with both bars the web view is h minus two
    // bar heights.
    if (showTitlebar_) {
        titleBar_ = createTitlebar(Rect(0, 0, w, kBarHeight));
        addSubview(titleBar_);
        webView_->setFrame(Rect(0, kBarHeight, w, h - kBarHeight));
    }
    if (showBottomBar_) {
        auto wf = webView_->frame();
        webView_->setFrame(Rect(wf.x(), wf.y(), wf.width(), wf.height() - kBarHeight));
        double top = showTitlebar_ ? kBarHeight : 0;
        // The bottom bar gets its own close item only when there is no title bar, whose stop item
        // already closes the overlay.
        bottomBar_ =
            createBottombar(Rect(0, top + webView_->frame().height(), webView_->frame().width(), kBarHeight),
                            !showTitlebar_, enableBottomBar_);
        addSubview(bottomBar_);
    }

    // With a parent view controller this method adds the view to no window; only the delegate
    // callbacks run.
    if (!parent) {
        // The slide row whose name equals the transition header; none when the header is absent or
        // names no slide.
        const SlideRow* slide = nullptr;
        for (const auto& row : kSlides)
            if (transition_ && *transition_ == row.name)
                slide = &row;
        if (slide) {
            // Moves the frame off by one width or height before the animation; the matching move
            // back happens inside the animation block.
            auto f = frame();
            setFrame(
                Rect(f.x() + slide->dx * f.width(), f.y() + slide->dy * f.height(), f.width(), f.height()));
        }
        auto& app = platform::Application::shared();
        // Posts the status bar's hidden state as it was before the video case hides it.
        platform::NotificationCenter::defaultCenter().post(
            platform::Notification{std::string(kMRUpdateStatusBarVisibilityNotification),
                                   platform::Value(app.isStatusBarHidden()),
                                   nullptr,
                                   {}});
        if (isLandscape(overlayOrientation_) && shownFromVideo_) {
            bool left = overlayOrientation_ == static_cast<int>(InterfaceOrientation::LandscapeLeft);
            auto screen = platform::Screen::main().bounds();
            double sw = screen.width(), sh = screen.height();
            // On a portrait phone screen of 320 by 480 this gives a landscape frame (-320, 0, 480,
            // 320), left of the screen, which the animation moves to centre (240, 160).
            setFrame(Rect(-sw, 0, sh, sw));
            double shift = isTablet() ? kVideoShiftTablet : kVideoShiftPhone;
            double sign = left ? -1 : 1;
            // The quarter turn and the shift both take the sign of the landscape side, minus for
            // LandscapeLeft and plus for LandscapeRight.
            setTransform(platform::AffineTransform::makeRotation(sign * M_PI / 2)
                             .translated(sign * shift, sign * shift));
            app.setStatusBarHidden(true);
            View::setAnimationsEnabled(true);
            View::beginAnimations(std::string(kShowVideoAnimation));
            View::setAnimationDuration(transitionDuration_);
            View::setAnimationTransition(platform::ViewAnimationTransition::None, *window, true);
            window->addSubview(keep);
            // Slides in to where the video player stands: the same bounds, centre and turn,
            // so the rotated page (and its bar with the way out) covers the screen exactly.
            // Moving the centre keeps the landscape bounds; a frame would be the turned one.
            setCenter(platform::Point{sh / 2, sw / 2});
            View::commitAnimations();
        } else {
            // The transition header is turned into an int by MRBasicAd and cast to the view
            // animation transition.
            auto viewTransition = static_cast<platform::ViewAnimationTransition>(
                MRBasicAd::transitionFromHeader(transition_.value_or("")));
            View::setAnimationsEnabled(true);
            View::beginAnimations(std::string(kShowAnimation));
            View::setAnimationDuration(transitionDuration_);
            // With several window subviews or none the overlay goes on the window itself, rotated
            // only when there are several; with exactly one it is added to that root view and gets
            // no transform of its own.
            if (window->subviews().size() > 1 || window->subviews().empty()) {
                if (window->subviews().size() > 1)
                    setTransform(transformForOrientation());
                View::setAnimationTransition(viewTransition, *window, true);
                window->addSubview(keep);
            } else {
                auto root = window->subviews().front();
                View::setAnimationTransition(viewTransition, *root, true);
                root->addSubview(keep);
            }
            if (slide) {
                auto f = frame();
                setFrame(Rect(f.x() - slide->dx * f.width(), f.y() - slide->dy * f.height(), f.width(),
                              f.height()));
            }
            View::commitAnimations();
        }
    }
    // overlayDidAppear fires right after the animation is committed, not when it ends.
    if (auto d = delegate())
        d->overlayDidAppear(*this);
}

void MROverlayView::sizeToFitOrientation() {
    // The transform is reset first so the frame is set on unrotated geometry.
    setTransform(platform::AffineTransform::identity());
    auto& app = platform::Application::shared();
    statusBarOrientation_ = app.statusBarOrientation();
    // An overlay size with either side non-zero wins: frame at the origin, no status bar inset.
    bool hasSize = overlaySize_.width != 0 || overlaySize_.height != 0;
    if (hasSize) {
        setFrame(Rect(0, 0, overlaySize_.width, overlaySize_.height));
        return;
    }
    bool statusBarVisible = !app.isStatusBarHidden();
    auto window = targetWindow();
    // Landscape swaps the window's sides: a phone window of 320 by 480 in landscape gives full
    // 320, so no inset and frame (0, 0, 480, 320); in portrait full is 480, so with a status bar
    // the frame is (0, 20, 320, 460).
    if (window && window->subviews().size() > 1) {
        auto wf = window->frame();
        double ww = wf.width(), hw = wf.height();
        int idiom = isTablet() ? 1 : 0;
        double full = isLandscape(overlayOrientation_) ? kLandscapeHeights[idiom] : kPortraitHeights[idiom];
        double s = statusBarVisible && hw == full ? kStatusBarInset : 0;
        if (isLandscape(overlayOrientation_))
            setFrame(Rect(0, s, hw - s, ww));
        else
            setFrame(Rect(0, s, ww, hw - s));
        return;
    }
    // Without such a window the screen bounds are used, with sides swapped for a landscape status
    // bar.
    auto screen = platform::Screen::main().bounds();
    double s = statusBarVisible ? kStatusBarInset : 0;
    if (isLandscape(static_cast<int>(statusBarOrientation_)))
        setFrame(Rect(0, s, screen.height(), screen.width() - s));
    else
        setFrame(Rect(0, s, screen.width(), screen.height() - s));
}

// showModalOverlay passes false and sets its own scaled transform afterwards.
void MROverlayView::modalSizeToFitOrientation(bool applyTransform) {
    if (applyTransform)
        setTransform(platform::AffineTransform::identity());
    auto app = platform::Screen::main().applicationFrame();
    // A location of (0, 0) means no location: the origin becomes the margin and the panel is
    // centred afterwards.
    bool zeroLocation = modalLocation_.x == 0 && modalLocation_.y == 0;
    platform::Point origin = zeroLocation ? platform::Point{kModalMargin, kModalMargin} : modalLocation_;
    statusBarOrientation_ = platform::Application::shared().statusBarOrientation();
    // A modal size needs both sides non-zero; otherwise the application frame less a margin on
    // each side, e.g. 320 by 460 gives 300 by 440.
    platform::Size size =
        modalSize_.width != 0 && modalSize_.height != 0
            ? modalSize_
            : platform::Size{app.width() - 2 * kModalMargin, app.height() - 2 * kModalMargin};
    // In landscape both origin and size swap their components.
    if (isLandscape(static_cast<int>(statusBarOrientation_)))
        setFrame(Rect(origin.y, origin.x, size.height, size.width));
    else
        setFrame(Rect(origin.x, origin.y, size.width, size.height));
    if (applyTransform)
        setTransform(transformForOrientation());
    // Centred in the application frame with halves rounded up: a frame (0, 20, 320, 460) gives
    // centre (160, 250).
    if (zeroLocation)
        setCenter(
            platform::Point{app.x() + std::ceil(app.width() * 0.5), app.y() + std::ceil(app.height() * 0.5)});
}

void MROverlayView::showModalOverlay() {
    if (superview() || showing_)
        return;
    auto window = targetWindow();
    if (!window) {
        mrLog("no window for the overlay");
        return;
    }
    auto keep = self();
    showing_ = true;
    if (auto d = delegate())
        d->overlayWillAppear(*this);
    modalSizeToFitOrientation(false);
    layOutModalContent();
    placeSpinner();
    window->addSubview(keep);
    // Starts almost invisibly small in the orientation's rotation; bounce(0) then scales it
    // through the stages.
    setTransform(transformForOrientation().scaled(kStartScale, kStartScale));
    bounce(0);
    if (auto d = delegate())
        d->overlayDidAppear(*this);
}

// ---- The panel's drawing ----

namespace {

// kBorderGray fills the rounded panel for grey border colours; kBorderBlack strokes the outlines
// around the title and the page.
const platform::Color kBorderGray = platform::Color::rgba(0.3, 0.3, 0.3, 0.8);
const platform::Color kBorderBlack = platform::Color::rgba(0.3, 0.3, 0.3, 1.0);
constexpr double kBorderRadius = 5;
constexpr double kBorderInset = 10;
constexpr double kOutlineWidth = 2;

// A grey colour: black, white and the greys have two components (grey, alpha).
bool isGray(const platform::Color& c) {
    // Only colours with two components count as grey; RGB colours have more.
    return c.numberOfComponents() == 2;
}

} // namespace

void MROverlayView::drawRect(const platform::Rect& rect) {
    // Only the modal panel draws; full-screen overlays rely on their background colour.
    if (type_ != kModal)
        return;
    // The border is shifted half a point up and left.
    platform::Rect border(rect.x() - 0.5, rect.y() - 0.5, rect.width(), rect.height());
    std::optional<platform::Color> fill;
    // A grey border colour is drawn as kBorderGray, another colour with its own red, green and
    // blue and alphaForModalBorder_; with no border colour fill stays empty and no panel is
    // filled.
    if (modalBorderColor_)
        fill = isGray(*modalBorderColor_)
                   ? kBorderGray
                   : platform::Color::rgba(modalBorderColor_->red, modalBorderColor_->green, modalBorderColor_->blue,
                                           alphaForModalBorder_);
    drawRectFillRadius(border, fill, kBorderRadius);
    // The outlines sit 10 points inside, rounded up to whole points.
    double x = std::ceil(rect.x() + kBorderInset);
    double y = std::ceil(rect.y() + kBorderInset);
    double width = rect.width() - 2 * kBorderInset;
    // The title label exists only after layOutModalContent ran with a title bar, so otherwise
    // titleHeight is 0.
    double titleHeight = modalTitleLabel_ ? modalTitleLabel_->frame().height() : 0;
    double webHeight = webView_ ? webView_->frame().height() : 0;
    if (showTitlebar_) {
        platform::Color strip = platform::Color::blackColor();
        // A grey or missing title bar colour gives a black strip.
        if (titlebarColor_ && !isGray(*titlebarColor_))
            strip = platform::Color::rgba(titlebarColor_->red, titlebarColor_->green, titlebarColor_->blue, 1.0);
        platform::Rect title(x, y, width, titleHeight);
        drawRectFillRadius(title, strip, 0);
        strokeLines(title, strip);
        strokeLines(platform::Rect(x, y + titleHeight, width, webHeight + 1), kBorderBlack);
    } else {
        // Without a title bar titleHeight is 0, so the outline starts at y and spans the web
        // view's height plus one.
        strokeLines(platform::Rect(x, y - titleHeight, width, titleHeight + webHeight + 1), kBorderBlack);
    }
}

void MROverlayView::drawRectFillRadius(const platform::Rect& rect, const std::optional<platform::Color>& fill,
                                       double radius) {
    auto* context = platform::GraphicsContext::current();
    // Without a current context or a fill colour nothing is drawn.
    if (!context || !fill)
        return;
    context->saveGState();
    context->setFillColor(*fill);
    if (radius == 0) {
        context->fillRect(rect);
    } else {
        // A radius above 0 fills a rounded path; 0 fills the plain rectangle.
        addRoundedRectToPath(*context, rect, radius);
        context->fillPath();
    }
    context->restoreGState();
}

void MROverlayView::addRoundedRectToPath(platform::GraphicsContext& context, const platform::Rect& rect,
                                         double radius) {
    context.beginPath();
    if (radius == 0) {
        context.addRect(rect);
        return;
    }
    // The path is inset half a point: a rect (0, 0, 100, 50) gives inner (0.5, 0.5, 99, 49), drawn
    // relative to its translated origin.
    platform::Rect inner(rect.x() + 0.5, rect.y() + 0.5, rect.width() - 1, rect.height() - 1);
    context.saveGState();
    context.translateCTM(inner.x(), inner.y());
    double w = inner.width(), h = inner.height();
    // The path starts at the right edge's middle and arcs through each corner to the next edge's
    // middle, then closes.
    context.moveToPoint(w, h / 2);
    context.addArcToPoint(w, h, w / 2, h, radius);
    context.addArcToPoint(0, h, 0, h / 2, radius);
    context.addArcToPoint(0, 0, w / 2, 0, radius);
    context.addArcToPoint(w, 0, w, h / 2, radius);
    context.closePath();
    context.restoreGState();
}

void MROverlayView::strokeLines(const platform::Rect& rect, const platform::Color& stroke) {
    auto* context = platform::GraphicsContext::current();
    if (!context)
        return;
    double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    // Top, bottom, right and left edges, each offset half a point, stroked 2 points wide one path
    // at a time.
    const std::array<std::array<double, 4>, 4> lines = {{
        {x + 0.5, y - 0.5, x + w, y - 0.5},
        {x + 0.5, y + h - 0.5, x + w - 0.5, y + h - 0.5},
        {x + w - 0.5, y, x + w - 0.5, y + h},
        {x + 0.5, y, x + 0.5, y + h},
    }};
    context->saveGState();
    context->setStrokeColor(stroke);
    context->setLineWidth(kOutlineWidth);
    for (const auto& l : lines) {
        context->beginPath();
        context->moveToPoint(l[0], l[1]);
        context->addLineToPoint(l[2], l[3]);
        context->strokePath();
    }
    context->restoreGState();
}

void MROverlayView::layOutModalContent() {
    double w = frame().width(), h = frame().height();
    // Without a title bar only the web view is placed: a 300 by 400 frame gives (11, 10, 278,
    // 379).
    if (!showTitlebar_) {
        webView_->setFrame(
            Rect(kModalWebInsetX, kModalWebInsetY, w - kModalWebInsetWidth, h - kModalWebInsetHeight));
        return;
    }
    // With a title bar an "X" button goes at the top right and closes the overlay on tap; the
    // action holds the overlay weakly.
    modalCloseButton_ = platform::Button::buttonWithType(platform::ButtonType::Custom);
    modalCloseButton_->setTitle(std::string(kModalCloseTitle), platform::ControlState::Normal);
    modalCloseButton_->setTitleColor(platform::Color::whiteColor(), platform::ControlState::Normal);
    modalCloseButton_->setTitleColor(platform::Color::whiteColor(), platform::ControlState::Highlighted);
    modalCloseButton_->titleLabel().setFont(platform::Font::boldSystemFont(kModalCloseFontSize));
    modalCloseButton_->setAutoresizingMask(Autoresizing::FlexibleLeftMargin |
                                           Autoresizing::FlexibleBottomMargin);
    std::weak_ptr<MROverlayView> weak = self();
    modalCloseButton_->addAction(
        [weak](auto&&...) {
            if (auto o = weak.lock())
                o->close();
        },
        platform::ControlEvent::TouchUpInside);
    addSubview(modalCloseButton_);
    modalTitleLabel_ = std::make_shared<platform::Label>(Rect{});
    modalTitleLabel_->setText(headerTitle_);
    modalTitleLabel_->setTextColor(platform::Color::whiteColor());
    modalTitleLabel_->setFont(platform::Font::boldSystemFont(kModalTitleFontSize));
    modalTitleLabel_->setBackgroundColor(platform::Color::clearColor());
    modalTitleLabel_->setAutoresizingMask(Autoresizing::FlexibleRightMargin |
                                          Autoresizing::FlexibleBottomMargin);
    addSubview(modalTitleLabel_);
    modalCloseButton_->sizeToFit();
    modalTitleLabel_->sizeToFit();
    double lh = modalTitleLabel_->frame().height();
    // With a fitted label height of 17 and width 300, t is 25: title (26, 10, 245, 25), close
    // button (265, 10, 25, 25), web view (11, 35, 278, h minus 46).
    modalTitleLabel_->setFrame(Rect(kModalTitleX, kModalMargin,
                                    (w - kModalWebInsetWidth) - (kModalTitleGap + lh),
                                    lh + kModalTitleExtra));
    double t = lh + kModalTitleExtra;
    modalCloseButton_->setFrame(Rect(w - (kModalMargin + t), kModalMargin, t, t));
    webView_->setFrame(
        Rect(kModalWebInsetX, kModalWebInsetY + t, w - kModalWebInsetWidth, h - (t + kModalWebInsetHeight)));
}

void MROverlayView::bounce(int stage) {
    // Stages past the last end the chain.
    if (stage >= static_cast<int>(kBounceStages.size()))
        return;
    const auto& row = kBounceStages[static_cast<std::size_t>(stage)];
    // Each stage's completion starts the next only while the overlay still exists and shows, so
    // closing stops the bounce.
    std::weak_ptr<MROverlayView> weak = self();
    View::animate(
        transitionDuration_ * row.durationFactor,
        [this, &row] { setTransform(transformForOrientation().scaled(row.scale, row.scale)); },
        [weak, stage](const std::string&, bool) {
            if (auto o = weak.lock())
                if (o->showing_)
                    o->bounce(stage + 1);
        });
}

platform::ModalTransitionStyle MROverlayView::transitionStyle() const {
    // The first row with the transition header's name gives the style; no header or an unlisted
    // one gives CoverVertical.
    for (const auto& row : kTransitionStyles)
        if (transition_ && *transition_ == row.name)
            return row.style;
    return platform::ModalTransitionStyle::CoverVertical;
}

platform::AffineTransform MROverlayView::transformForOrientation() const {
    // quarterTurns gives the status bar orientation as quarter turns; zero means no rotation.
    int turns = platform::quarterTurns(platform::Application::shared().statusBarOrientation());
    if (turns == 0)
        return platform::AffineTransform::identity();
    // The overlay reaches landscape left by three quarter turns and upside down by a half turn
    // back, where the others turn one quarter back and a half turn on: the same positions, but
    // the sine and cosine of these angles differ in their last bits, and the transform is what
    // the overlay's show and bounce animations scale, so it keeps these angles.
    if (turns == -1)
        turns = 3;
    else if (turns == 2)
        turns = -2;
    return platform::AffineTransform::makeRotation(turns * (std::numbers::pi / 2));
}

// ---- Closing ----

void MROverlayView::closeWithAnimation(bool animated) {
    // Closing a hidden overlay does nothing; showing_ is cleared first so the bounce and fade
    // completions see the close.
    if (!showing_)
        return;
    showing_ = false;
    auto keep = self();
    if (auto d = delegate())
        d->overlayWillDisappear(*this);
    platform::NotificationCenter::defaultCenter().post(kMROverlayWillCloseNotification);
    // The accelerometer's delegate is cleared only when this overlay had it enabled.
    if (isAccelerometerEnabled_)
        platform::Accelerometer::sharedAccelerometer().setDelegate({});
    stop(closePoll_);
    stop(showPoll_);
    stop(enablePoll_);
    spinner_->stopAnimating();
    // A parent view controller dismisses the overlay; otherwise it fades out, removed at the end
    // unless it was shown again, or is removed at once without animation.
    if (auto parent = parentViewController()) {
        parent->dismissModalViewControllerAnimated(animated);
    } else if (animated) {
        std::weak_ptr<MROverlayView> weak = keep;
        View::animate(
            kFadeOutDuration, [this] { setAlpha(0); },
            [weak](const std::string&, bool) {
                if (auto o = weak.lock())
                    if (!o->showing_)
                        o->removeFromSuperview();
            });
    } else {
        removeFromSuperview();
    }
    // overlayDidDisappear fires before any fade has finished.
    if (auto d = delegate())
        d->overlayDidDisappear(*this);
}

// ---- Navigation ----

void MROverlayView::leave(const platform::URL& url) {
    // The delegate decides how to open a URL that leaves the application.
    if (auto d = delegate())
        d->overlayWantsToTerminateAppToOpenURL(*this, url);
}

bool MROverlayView::webViewShouldStartLoadWithRequestNavigationType(platform::WebView&,
                                                                    const platform::URLRequest& request,
                                                                    platform::WebViewNavigationType) {
    // The spinner starts for each request, including the ones declined below.
    spinner_->startAnimating();
    const auto& url = request.url();
    const auto& s = url.absoluteString();
    // URLs containing kClickPath load in the web view without further checks.
    if (containsText(s, kClickPath))
        return true;
    // Map links become maps URLs handed to the delegate and never load here; if the rewritten text
    // does not parse nothing is opened.
    if (containsText(s, kMapsHost)) {
        if (auto maps = platform::URL::parse(platform::replaceAll(s, kHTTPPrefix, kMapsPrefix)))
            leave(*maps);
        return false;
    }
    auto scheme = url.scheme();
    // A request leaves when its scheme is listed or its text contains any store host.
    bool leaving = std::find(kLeavingSchemes.begin(), kLeavingSchemes.end(), scheme) != kLeavingSchemes.end();
    for (auto host : kStoreHosts)
        leaving = leaving || containsText(s, host);
    if (!leaving)
        return true;
    // An mrbrowser link opens the URL written after the prefix; other leaving links are handed on
    // unchanged, and none of them loads here.
    if (scheme == kMRBrowserScheme) {
        if (auto target = platform::URL::parse(platform::replaceAll(s, kMRBrowserPrefix, "")))
            leave(*target);
    } else {
        leave(url);
    }
    return false;
}

void MROverlayView::webViewDidFinishLoad(platform::WebView&) {
    loadingDone();
    // A page that finishes after the close polls nothing.
    if (!showing_)
        return;
    startCloseOverlayTimer();
    // On the first page, with no history either way, the page decides the bar through its
    // functions and polls; after any navigation the bar is shown, enabled and both bar polls stop.
    if (!webView_->canGoBack() && !webView_->canGoForward()) {
        // An undefined function leaves the flags as they were.
        if (auto enable = pageAnswer(*webView_, kShouldEnableBottomBar))
            enableBottomBar_ = *enable;
        if (auto show = pageAnswer(*webView_, kShouldShowBottomBar); show && *show != showBottomBar_) {
            showBottomBar_ = *show;
            setBottomBarVisible(*show);
        }
        startEnableBottomBarTimer();
        startBottomBarTimer();
    } else {
        stopEnableBottomBarTimer();
        enableBottomBar_ = true;
        stopShowBottomBarTimer();
        // After a navigation the bar is always shown; its flag says so too, so a later
        // "MRBottomBarToBeShown" answer is measured against what is on screen.
        showBottomBar_ = true;
        setBottomBarVisible(true);
    }
    // The arrows follow the web view's history and the enabled flag.
    if (bottomBar_)
        updateBottomBarItems(enableBottomBar_);
    if (makeOverlayTransparent_)
        webView_->stringByEvaluatingJavaScriptFromString(kTransparentBody);
    // The accelerometer delegate is set again on each load, through the same aliasing pointer as
    // the web view delegate.
    if (isAccelerometerEnabled_) {
        auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
        accelerometer.setUpdateInterval(kAccelerometerInterval);
        accelerometer.setDelegate(
            std::shared_ptr<platform::AccelerometerDelegate>(self(), static_cast<platform::AccelerometerDelegate*>(this)));
    }
    // Called for its caching; the result is not used here.
    shouldAccelerate();
}

bool MROverlayView::shouldAccelerate() {
    if (!webView_)
        return false;
    // Once the page answers true it is not asked again; a false answer means it is asked on each
    // call.
    if (!shouldAccelerate_)
        shouldAccelerate_ = platform::boolValue(webView_->stringByEvaluatingJavaScriptFromString(kShouldAccelerate));
    return shouldAccelerate_;
}

void MROverlayView::didAccelerate(double x, double y, double z) {
    if (!webView_ || !shouldAccelerate_ || !isAccelerometerEnabled_)
        return;
    // Each axis is smoothed with kAccelerationFilter before the page's didAccelerate receives the
    // three values.
    accelX_ = kAccelerationFilter * x + (1 - kAccelerationFilter) * accelX_;
    accelY_ = kAccelerationFilter * y + (1 - kAccelerationFilter) * accelY_;
    accelZ_ = kAccelerationFilter * z + (1 - kAccelerationFilter) * accelZ_;
    // Numbers only: nothing from outside reaches the script text.
    webView_->stringByEvaluatingJavaScriptFromString(
        platform::formatString("didAccelerate(%f,%f,%f)", accelX_, accelY_, accelZ_));
}

void MROverlayView::webViewDidFailLoadWithError(platform::WebView&, const platform::Error& error) {
    loadingDone();
    // A load that another one replaced is no failure of the page shown.
    if (error.code == kNoContentErrorCode || error.code == kCancelledErrorCode)
        return;
    // Any other load failure closes the overlay.
    close();
}

// ---- Bars ----

std::shared_ptr<platform::Image> MROverlayView::imageWithBase64EncodedString(std::string_view text) {
    // Returns nullptr when the text is not valid Base64; the image call gets the decoded bytes.
    auto bytes = platform::base64Decode(text);
    return bytes ? platform::Image::fromData(*bytes) : nullptr;
}

std::shared_ptr<platform::Toolbar> MROverlayView::createTitlebar(const Rect& frame) {
    auto bar = std::make_shared<platform::Toolbar>(frame);
    bar->setAutoresizingMask(Autoresizing::FlexibleWidth);
    // A title bar colour tints the bar; without one the bar uses the black style.
    if (titlebarColor_)
        bar->setTintColor(*titlebarColor_);
    else
        bar->setBarStyle(platform::BarStyle::Black);
    auto space = platform::BarButtonItem::flexibleSpace();
    auto title = platform::BarButtonItem::withTitle(headerTitle_, platform::BarButtonItemStyle::Plain);
    auto stopItem = platform::BarButtonItem::withSystemItem(platform::BarButtonSystemItem::Stop);
    stopItem->setTarget(self(), &MROverlayView::closeButtonClicked);
    stopItem->setTitle(std::string(kCloseItemTitle));
    // The title sits centred between two flexible spaces and the stop item at the right closes the
    // overlay.
    bar->setItems({space, title, space, stopItem});
    return bar;
}

std::shared_ptr<platform::Toolbar> MROverlayView::createBottombar(const Rect& frame, bool showCloseButton,
                                                                  bool enableCloseButton) {
    auto bar = std::make_shared<platform::Toolbar>(frame);
    bar->setBarStyle(platform::BarStyle::Default);
    bar->setTintColor(titlebarColor_.value_or(platform::Color::blackColor()));
    bar->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleTopMargin);
    auto me = self();
    auto back = platform::BarButtonItem::withImage(imageWithBase64EncodedString(kBackArrowPNG),
                                                   platform::BarButtonItemStyle::Plain);
    back->setTarget(me, &MROverlayView::back);
    back->setAccessibilityLabel(std::string(kBackItemLabel));
    // The arrows start disabled; updateBottomBarItems enables them from the web view's history.
    back->setEnabled(false);
    auto fwd = platform::BarButtonItem::withImage(imageWithBase64EncodedString(kForwardArrowPNG),
                                                  platform::BarButtonItemStyle::Plain);
    fwd->setTarget(me, &MROverlayView::forward);
    fwd->setAccessibilityLabel(std::string(kForwardItemLabel));
    fwd->setEnabled(false);
    backItem_ = back;
    forwardItem_ = fwd;
    // Cleared first so a bar without a close item leaves no stale item for updateBottomBarItems.
    closeItem_.reset();
    if (showCloseButton) {
        auto closeButton = platform::BarButtonItem::withSystemItem(platform::BarButtonSystemItem::Stop);
        closeButton->setTarget(me, &MROverlayView::closeButtonClicked);
        closeButton->setTitle(std::string(kCloseItemTitle));
        closeButton->setEnabled(enableCloseButton);
        closeItem_ = closeButton;
        bar->setItems({back, fwd, platform::BarButtonItem::flexibleSpace(), closeButton});
    } else {
        bar->setItems({back, platform::BarButtonItem::flexibleSpace(), fwd});
    }
    return bar;
}

void MROverlayView::setBottomBarVisible(bool visible) {
    // The web view gives or takes the bar's height only when the bar really comes or goes.
    if (visible == (bottomBar_ != nullptr))
        return;
    // Removing the bar gives its height back to the web view; showing it takes the height off the
    // web view's bottom and places a new bar right under it.
    auto wf = webView_->frame();
    if (bottomBar_) {
        bottomBar_->removeFromSuperview();
        bottomBar_.reset();
    }
    if (!visible) {
        webView_->setFrame(Rect(wf.x(), wf.y(), wf.width(), wf.height() + kBarHeight));
        return;
    }
    webView_->setFrame(Rect(wf.x(), wf.y(), wf.width(), wf.height() - kBarHeight));
    double top = showTitlebar_ ? kBarHeight : 0;
    bottomBar_ =
        createBottombar(Rect(0, top + webView_->frame().height(), webView_->frame().width(), kBarHeight),
                        !showTitlebar_, enableBottomBar_);
    addSubview(bottomBar_);
}

void MROverlayView::updateBottomBarItems(bool enabled) {
    // Each arrow is enabled only when the bar is enabled and the web view has history in its
    // direction.
    if (auto b = backItem())
        b->setEnabled(enabled && webView_->canGoBack());
    if (auto f = forwardItem())
        f->setEnabled(enabled && webView_->canGoForward());
    if (auto c = closeItem())
        c->setEnabled(enabled);
}

void MROverlayView::back() {
    if (webView_)
        webView_->goBack();
}

void MROverlayView::forward() {
    if (webView_)
        webView_->goForward();
}

void MROverlayView::bottomBarToBeShown(bool show) {
    // Repeating the current state changes nothing, so the show poll's notifications on every tick
    // do not rebuild the bar.
    if (show == showBottomBar_)
        return;
    showBottomBar_ = show;
    setBottomBarVisible(show);
}

void MROverlayView::bottomBarToBeEnabled(bool enable) {
    // Any enable notification ends this overlay's enable poll, whatever it says.
    if (bottomBar_)
        updateBottomBarItems(enable);
    stopEnableBottomBarTimer();
}

// ---- Polls ----

void MROverlayView::stop(std::shared_ptr<platform::Timer>& timer) {
    // A null timer is only reset.
    if (timer)
        timer->invalidate();
    timer.reset();
}

std::shared_ptr<platform::Timer> MROverlayView::startPoll(void (MROverlayView::*tick)()) {
    // The repeating timer holds the overlay weakly and invalidates itself once the overlay is
    // gone; each tick calls the given member function.
    std::weak_ptr<MROverlayView> weak = self();
    return platform::Timer::scheduled(kPollInterval, true, [weak, tick](platform::Timer& timer) {
        auto o = weak.lock();
        if (!o) {
            timer.invalidate();
            return;
        }
        ((*o).*tick)();
    });
}

void MROverlayView::startCloseOverlayTimer() {
    // Restarting replaces a running poll, so each load runs at most one close poll.
    stop(closePoll_);
    closePoll_ = startPoll(&MROverlayView::shouldCloseOverlayTick);
}

void MROverlayView::startEnableBottomBarTimer() {
    stop(enablePoll_);
    enablePoll_ = startPoll(&MROverlayView::shouldEnableBottomBarTick);
}

void MROverlayView::startBottomBarTimer() {
    stop(showPoll_);
    showPoll_ = startPoll(&MROverlayView::shouldShowBottomBarTick);
}

void MROverlayView::shouldCloseOverlayTick() {
    // An undefined function ends the poll, true closes the overlay and false keeps polling.
    auto answer = pageAnswer(*webView_, kShouldCloseOverlay);
    if (!answer)
        stopCloseOverlayTimer();
    else if (*answer)
        close();
}

void MROverlayView::shouldEnableBottomBarTick() {
    // Ticks during a load are skipped.
    if (webView_->isLoading())
        return;
    auto answer = pageAnswer(*webView_, kShouldEnableBottomBar);
    // A true answer posts the enable notification, whose observer updates the items and stops this
    // poll; false keeps polling.
    if (!answer)
        stopEnableBottomBarTimer();
    else if (*answer)
        platform::NotificationCenter::defaultCenter().post(platform::Notification{
            std::string(kMRBottomBarToBeEnabledNotification), platform::Value(true), nullptr, {}});
}

void MROverlayView::shouldShowBottomBarTick() {
    auto answer = pageAnswer(*webView_, kShouldShowBottomBar);
    if (!answer) {
        stopShowBottomBarTimer();
        return;
    }
    // Posts the answer on every tick; bottomBarToBeShown ignores answers that match the current
    // state.
    platform::NotificationCenter::defaultCenter().post(platform::Notification{
        std::string(kMRBottomBarToBeShownNotification), platform::Value(*answer), nullptr, {}});
}

} // namespace meridian
