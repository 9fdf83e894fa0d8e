/*
 * Shows a promotion pop-up over the launch image. popUpId dims the screen, starts a spinner and a
 * 15 s progress strip, and asks the promotion service for an ad. jsonDataReturn picks one random
 * entry whose app is not installed and loads its picture; once the picture arrives, showPopUpAd
 * puts it up as a button with one of eight entrance animations and a close button, and reports an
 * impression. Each way out (no ad, time-out, close, or a tap that opens the entry's adFullLink)
 * goes through callBack, which asks the delegate to remove the splash page; popStatus_ keeps a
 * late reply or picture from showing after a time-out.
 */
#include "promo/PopupController.h"

#include <array>
#include <cmath>
#include <numbers>
#include <random>

#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/runloop/Clock.h"
#include "promo/AsyncAdData.h"
#include "promo/ImageLoader.h"
#include "promo/PromotionService.h"

namespace promo {

// Process-wide: set from the adNetStatus member of the last awaited reply that carried a calledApp
// dictionary, false when that member is missing, and passed to the delegate on most ways out;
// replies turned away earlier leave it as it was.
bool isPaid = false;
// Set to 1 by each getPopUpAgain and back to 0 once a picture is shown; progressBar times out only
// while it is still 1.
int imageStatus = 0;

namespace {

// Name of the delayed progress perform, so getPopUpAgain can cancel a running tick chain before it
// starts a new one.
constexpr std::string_view kProgressBarName = "progressBar";
constexpr std::string_view kGotoItuneName = "gotoItune";
constexpr double kOverlayAlpha = 0.8;
constexpr double kOverlayFadeDuration = 0.25;
constexpr double kCloseFadeDuration = 0.6;
// The close button's mark, a cross on a disc: the promotion's picture comes from the server and
// need not show one, so the button draws its own and the way out shows whatever the picture.
constexpr std::string_view kCloseImage = "Cross1.png";
constexpr std::string_view kCloseHighlightedImage = "Cross_11.png";
constexpr double kSlideDuration = 0.5;
constexpr double kSpinDuration = 0.3;
constexpr double kBounceDuration = 0.15;
constexpr double kHopDuration = 0.7;
constexpr double kHopHigh = 40;
constexpr double kHopLow = 20;
// Animation 1 starts from this almost-zero scale, turned a quarter turn, and grows back to
// identity.
constexpr double kTinyScaleX = 0.0001;
constexpr double kTinyScaleY = 0.00001;
// The centre y above the top edge that animation 2 slides the button down from.
constexpr double kOffscreenY = -160;
constexpr double kSmallScale = 0.8;
constexpr double kBounceScale = 0.9;
constexpr double kTransitionDuration = 0.5;
// Must stay a power of two: showPopUpAd picks with the mask draw & (8 - 1), which yields every
// value from 0 to 7.
constexpr int kAnimationCount = 8;
// Only the size counts: getPopUpAgain recentres the strip on the pop-up's x and the layout's
// stripY after adding it.
constexpr platform::Rect kProgressStripFrame{0, 320, 161, 16};
constexpr std::string_view kProgressFirstImage = "ProgressBar1.png";
// The strip's 19 frames "ProgressBar1.png" to "ProgressBar19.png", played once over 15 s.
constexpr int kProgressFrameCount = 19;
constexpr double kProgressStripDuration = 15.0;

// Members of the reply.
constexpr std::string_view kCalledAppKey = "calledApp";
constexpr std::string_view kAdStatusKey = "adStatus";
constexpr std::string_view kAdNetStatusKey = "adNetStatus";
constexpr std::string_view kAdsDataKey = "adsData";
constexpr std::string_view kEmailKey = "email";
constexpr std::string_view kBccEmailDefault = "bccEmail";
constexpr std::string_view kAppIdentityKey = "appIdentity";
constexpr std::string_view kImageLinkKey = "imageLink";
constexpr std::string_view kIdKey = "id";
constexpr std::string_view kAdFullLinkKey = "adFullLink";

// One engine for the process, seeded once from platform::drawSeed(); it picks both the entry and
// the entrance animation.
std::mt19937& randomEngine() {
    static std::mt19937 engine{platform::drawSeed()};
    return engine;
}

// The first element of the array stored at key, or null when the member is missing, is not an
// array, or is empty; the element's own type is left for the caller to check.
const platform::Value* firstObject(const platform::Value& reply, std::string_view key) {
    const platform::Value* list = reply.find(key);
    if (!list || !list->array() || list->array()->empty())
        return nullptr;
    return &list->array()->front();
}

// An integer that is not a string becomes its decimal digits (an id of 42 gives "42"), a string
// comes back as is, and a missing member gives an empty string.
std::string memberText(const platform::Value& entry, std::string_view key) {
    const platform::Value* v = entry.find(key);
    if (!v)
        return {};
    if (auto n = v->integer(); n && !v->isString())
        return std::to_string(*n);
    return v->stringOr("");
}

} // namespace

// Layout by device and orientation; centre x is the pop-up's own.
struct PopupController::Layout {
    double spinnerYOffset; // added to the centre y, when spinnerY is negative
    double spinnerY;       // absolute y, or negative
    double stripY;
    // The promotion button's starting frame; its y is the height of the screen it is laid out for
    // (480 for the phone in portrait), and animation 0 slides it from there to the centre.
    platform::Rect promotionStart;
    // The close button's frame, fixed per device and orientation and not derived from the
    // promotion button.
    platform::Rect closeFrame;
};

// Picks by device and orientation: a tablet adds 2 and landscape adds 1, so a tablet in landscape
// reads entry 3, with the spinner at y 510 and the strip at y 550.
const PopupController::Layout& PopupController::layout() const {
    // phone portrait, phone landscape, tablet portrait, tablet landscape
    static const std::array<Layout, 4> kLayouts = {{
        {100, -1, 378, {5, 480, 310, 260}, {244, 96, 76, 75}},
        {42, -1, 240, {85, 320, 310, 260}, {325, 16, 86, 75}},
        {0, 710, 750, {9, 1024, 750, 600}, {660, 190, 105, 85}},
        {0, 510, 550, {137, 768, 750, 600}, {810, 68, 100, 85}},
    }};
    return kLayouts[(isTabletDevice() ? 2 : 0) + (orientation_ ? 1 : 0)];
}

PopupController::PopupController() : platform::View(platform::Rect{}) {}

PopupController::~PopupController() {
    if (fetcher_)
        fetcher_->cancel();
}

// Weak handle taken through sharedView(), used by delayed performs and callbacks so they do
// nothing once the pop-up is gone.
std::weak_ptr<PopupController> PopupController::weakSelf() {
    return std::static_pointer_cast<PopupController>(sharedView());
}

// Resets to idle and forgets the chosen entry; views added by an earlier popUpId stay where they
// are.
void PopupController::initPopUp() {
    popStatus_ = kIdle;
    dataArray_.clear();
}

// The launch image and a black overlay fill the pop-up's frame, and the overlay fades to 0.8 alpha
// over 0.25 s. Orientation must be stored before layout() is read for the spinner; the request
// then starts.
void PopupController::popUpId(int appId, const std::string& companyName, const std::string& launchImage,
                              bool orientationIsLandscape) {
    auto launch = std::make_shared<platform::ImageView>(platform::Image::named(launchImage));
    launch->setFrame(frame());
    addSubview(launch);

    auto overlay = std::make_shared<platform::View>(frame());
    overlay->setBackgroundColor(platform::Color::blackColor());
    overlay->setAlpha(0);
    addSubview(overlay);
    platform::View::animate({"ALPHA", kOverlayFadeDuration}, [&] { overlay->setAlpha(kOverlayAlpha); });

    appId_ = appId;
    orientation_ = orientationIsLandscape;
    companyName_ = companyName;
    launchImage_ = launchImage;

    auto spinner = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorViewStyle::White);
    spinner->setAccessibilityLabel("Loading");
    const Layout& l = layout();
    // Phones place the spinner relative to the centre (phone portrait: centre y + 100), while
    // tablets use the absolute y, 710 in portrait.
    spinner->setCenter({center().x, l.spinnerY < 0 ? center().y + l.spinnerYOffset : l.spinnerY});
    spinner->setTag(kSpinnerTag);
    spinner->startAnimating();
    addSubview(spinner);

    popStatus_ = kWaitingForReply;
    getPopUpAgain();
}

// Starts or restarts the wait: imageStatus goes to 1, a fresh strip replaces any old one, and any
// earlier request is cancelled before the new one. The tick chain restarts from 0, so only one
// chain counts toward the time-out.
void PopupController::getPopUpAgain() {
    imageStatus = 1;
    if (auto old = viewWithTag(kProgressStripTag))
        old->removeFromSuperview();
    auto strip = std::make_shared<platform::ImageView>(kProgressStripFrame);
    strip->setImage(platform::Image::named(kProgressFirstImage));
    std::vector<std::shared_ptr<platform::Image>> frames;
    // Frames that fail to load are skipped, so the strip plays whichever of the 19 exist.
    for (int n = 1; n <= kProgressFrameCount; ++n)
        if (auto frame = platform::Image::named(platform::formatString("ProgressBar%d.png", n)))
            frames.push_back(std::move(frame));
    strip->setAnimationImages(std::move(frames));
    strip->setAnimationDuration(kProgressStripDuration);
    strip->setAnimationRepeatCount(1);
    strip->setTag(kProgressStripTag);
    strip->startAnimating();
    addSubview(strip);
    strip->setCenter({center().x, layout().stripY});

    if (fetcher_)
        fetcher_->cancel();
    fetcher_ = AsyncAdData::initWithUrl(promotionURL(
        endpoints::kPopUpRequest, {{"adID", std::to_string(appId_)}, {"companyCode", companyName_}}));
    // Owned here and cancelled by the destructor, so `this` outlives it.
    fetcher_->initWithCallBack([this](const std::optional<platform::Value>& json, PromotionFetcher&) {
        // keep holds the pop-up through the handling, in case the delegate drops its last
        // reference during callBack. fetcher_ is cleared first, so the finished request is not
        // cancelled again later.
        auto keep = sharedView();
        fetcher_.reset();
        jsonDataReturn(json);
    });

    popStatus_ = kWaitingForReply;
    progress_ = 0.0f;
    platform::RunLoop::main().cancelPerforms(this, kProgressBarName);
    platform::RunLoop::main().performAfter(kFirstTickDelay, weakSelf(), &PopupController::progressBar, this,
                                           std::string(kProgressBarName));
}

// One tick adds kTickStep and reschedules itself after kTickInterval until progress_ reaches 1. At
// 1 it ends the wait, passing true to the delegate, but only if no picture has been shown
// (imageStatus still 1).
void PopupController::progressBar() {
    progress_ += kTickStep;
    if (progress_ < 1.0f) {
        platform::RunLoop::main().performAfter(kTickInterval, weakSelf(), &PopupController::progressBar, this,
                                               std::string(kProgressBarName));
        return;
    }
    if (imageStatus == 1) {
        popStatus_ = kTimedOut;
        platform::logLine("time out");
        callBack(true);
    }
}

void PopupController::callBack(bool appIsAdEnabled) {
    auto self = sharedView();
    if (auto d = delegate())
        d->removeSplashPage(self, appIsAdEnabled);
}

// A reply that is not awaited (after a time-out or once shown) just ends the pop-up. An awaited
// one needs a calledApp dictionary, whose adStatus gates the ads. adNetStatus sets isPaid before
// the ads are read, so the callBack calls further down pass the new value.
void PopupController::jsonDataReturn(const std::optional<platform::Value>& json) {
    if (popStatus_ != kWaitingForReply) {
        callBack(isPaid);
        return;
    }
    const platform::Value* called = json && json->isDictionary() ? firstObject(*json, kCalledAppKey) : nullptr;
    if (!called || !called->isDictionary()) {
        callBack(isPaid);
        return;
    }
    bool adStatus = called->find(kAdStatusKey) ? called->find(kAdStatusKey)->boolOr(false) : false;
    if (const platform::Value* net = called->find(kAdNetStatusKey))
        isPaid = net->boolOr(false);
    else
        isPaid = false;

    const platform::Value* ads = json->find(kAdsDataKey);
    // Entries whose appIdentity is installed are dropped, and one of the rest is chosen by draw %
    // count (3 entries and a draw of 10 give entry 1) and its picture loaded. When no entry
    // remains, the pop-up ends.
    if (adStatus && ads && ads->array() && !ads->array()->empty()) {
        platform::Array kept;
        for (const auto& entry : *ads->array())
            if (entry.isDictionary() && !isApplicationInstalled(memberText(entry, kAppIdentityKey)))
                kept.push_back(entry);
        dataArray_.clear();
        if (!kept.empty()) {
            dataArray_.push_back(kept[randomEngine()() % kept.size()]);
            imageLoad(memberText(dataArray_[0], kImageLinkKey));
        } else {
            callBack(isPaid);
        }
    } else {
        callBack(isPaid);
    }
    // Runs for every awaited reply that gets this far, whether or not an ad was chosen: the email
    // member of the first email entry, when it is a string, is stored under the bccEmail default.
    if (const platform::Value* email = firstObject(*json, kEmailKey); email && email->isDictionary())
        if (const platform::Value* address = email->find(kEmailKey); address && address->isString())
            platform::UserDefaults::standard().setString(kBccEmailDefault, *address->string());
}

// An empty link starts nothing and leaves imageStatus at 1, so the tick chain ends the wait. The
// result is kept even when null, but shown only if it loaded while the pop-up is still waiting.
void PopupController::imageLoad(const std::string& url) {
    if (url.empty())
        return;
    auto weak = weakSelf();
    loadImageInBackground(url, [weak](std::shared_ptr<platform::Image> image, bool) {
        auto self = weak.lock();
        if (!self)
            return;
        self->popUpImage_ = image;
        if (image && self->popStatus_ == kWaitingForReply) {
            imageStatus = 0;
            platform::logLine("Pop Up  Image downloaded");
            self->showPopUpAd();
        }
    });
}

// A member of the chosen entry as text, or empty before an entry is chosen.
std::string PopupController::entryMember(std::string_view key) const {
    return dataArray_.empty() ? std::string() : memberText(dataArray_[0], key);
}

// Removes any earlier promotion button and the progress strip, then builds the picture button at
// the layout's start frame and a close button that fades in over 0.6 s. The impression report is
// queued for a later run-loop pass and skipped if the pop-up is gone by then.
void PopupController::showPopUpAd() {
    popStatus_ = kPromotionShown;
    for (int tag : {kPromotionButtonTag, kUnusedPromotionTag, kProgressStripTag})
        if (auto v = viewWithTag(tag))
            v->removeFromSuperview();

    const Layout& l = layout();
    auto weak = weakSelf();
    auto button = std::make_shared<platform::Button>(l.promotionStart, platform::ButtonType::Custom);
    button->setTag(kPromotionButtonTag);
    button->setAccessibilityLabel(std::string(kPromotionButtonLabel));
    button->setBackgroundImage(popUpImage_);
    button->addAction(
        [weak](platform::Control&) {
            if (auto self = weak.lock())
                self->getItNow();
        },
        platform::ControlEvent::TouchUpInside, this);
    addSubview(button);

    auto close = makeCloseButton(
        l.closeFrame, "Close", kCloseImage, kCloseHighlightedImage,
        [weak] {
            if (auto self = weak.lock())
                self->hideAdImmediately();
        },
        this);
    close->setAlpha(0);
    close->setShowsTouchWhenHighlighted(true);
    addSubview(close);
    platform::View::animate({"POPUP", kCloseFadeDuration}, [&] { close->setAlpha(1); });

    showView(button, *this, static_cast<int>(randomEngine()() & (kAnimationCount - 1)));
    platform::RunLoop::main().perform([weak] {
        if (auto self = weak.lock())
            self->impressionUpdate();
    });
}

// The spinner is removed first, even when view is null. Animations 0 and 2 slide to onView's
// centre (2 from y -160) and then hop; 1 grows with a quarter turn; 3 grows from 0.8 and bounces
// through 0.9; 4 to 7 place it at once and push it in (6 gives index 2, from the bottom).
void PopupController::showView(const std::shared_ptr<platform::View>& view, platform::View& onView, int animation) {
    if (auto spinner = viewWithTag(kSpinnerTag))
        spinner->removeFromSuperview();
    if (!view)
        return;
    platform::Point middle = onView.center();
    auto weak = weakSelf();
    auto thenSecondAnim = [weak](const std::string&, bool) {
        if (auto self = weak.lock())
            self->secondAnim();
    };
    static constexpr std::array<std::string_view, 4> kPushSubtypes = {"fromLeft", "fromTop", "fromBottom",
                                                                       "fromRight"};
    switch (animation) {
    case 0:
        platform::View::animate(kSlideDuration, [&] { view->setCenter(middle); }, thenSecondAnim);
        break;
    case 1:
        view->setTransform(platform::AffineTransform::concat(
            platform::AffineTransform::makeScale(kTinyScaleX, kTinyScaleY),
            platform::AffineTransform::makeRotation(std::numbers::pi / 2)));
        view->setCenter(middle);
        platform::View::animate({"POPUP", kSpinDuration}, [&] { view->setTransform(platform::AffineTransform::identity()); });
        break;
    case 2:
        view->setCenter({view->center().x, kOffscreenY});
        platform::View::animate(kSlideDuration, [&] { view->setCenter(middle); }, thenSecondAnim);
        break;
    case 3:
        view->setTransform(platform::AffineTransform::makeScale(kSmallScale, kSmallScale));
        view->setCenter(middle);
        platform::View::animate(
            {"POPUP", kBounceDuration}, [&] { view->setTransform(platform::AffineTransform::identity()); },
            [weak](const std::string&, bool) {
                if (auto self = weak.lock())
                    self->bounce1();
            });
        break;
    case 4:
    case 5:
    case 6:
    case 7: {
        view->setCenter(middle);
        auto transition = platform::LayerAnimation::transition(
            "push", std::string(kPushSubtypes[static_cast<std::size_t>(animation - 4)]), kTransitionDuration);
        // Animation 7, the push from the right, keeps the transition's default timing.
        if (animation != 7)
            transition->timing = platform::AnimationCurve::EaseInOut;
        view->layer().addAnimation(transition, "animation");
        break;
    }
    default:
        break;
    }
}

// Runs after a slide ends. The keyframes move only the layer's drawn position and begin and end at
// the button's centre, so the view's own centre is left unchanged.
void PopupController::secondAnim() {
    auto button = viewWithTag(kPromotionButtonTag);
    if (!button)
        return;
    platform::Point p = button->center();
    // A double hop in place: up 40 and back, then up 20 and back.
    auto hop = platform::LayerAnimation::keyframe(
        "position",
        {p, platform::Point{p.x, p.y - kHopHigh}, p, platform::Point{p.x, p.y - kHopLow}, p},
        kHopDuration);
    button->layer().addAnimation(hop, "positionAnimation");
}

// Second step after animation 3: shrinks to 0.9 over 0.15 s, then bounce2 restores full size. Each
// step looks the button up by tag and stops if it has been removed.
void PopupController::bounce1() {
    auto button = viewWithTag(kPromotionButtonTag);
    if (!button)
        return;
    auto weak = weakSelf();
    platform::View::animate(
        {"POPUP", kBounceDuration},
        [&] { button->setTransform(platform::AffineTransform::makeScale(kBounceScale, kBounceScale)); },
        [weak](const std::string&, bool) {
            if (auto self = weak.lock())
                self->bounce2();
        });
}

void PopupController::bounce2() {
    auto button = viewWithTag(kPromotionButtonTag);
    if (!button)
        return;
    platform::View::animate({"POPUP", kBounceDuration},
                            [&] { button->setTransform(platform::AffineTransform::identity()); });
}

// The close button's action: ends the pop-up with isPaid and sends no report.
void PopupController::hideAdImmediately() {
    callBack(isPaid);
}

// Taps before a picture exists do nothing. The click report carries the app id and the entry's id,
// and the link opens after kClickOpenDelay through a weak handle.
void PopupController::getItNow() {
    if (!popUpImage_)
        return;
    sendPromotionReport(promotionURL(endpoints::kPopUpClick,
                                     {{"adID", std::to_string(appId_)}, {"id", entryMember(kIdKey)}}));
    platform::RunLoop::main().performAfter(kClickOpenDelay, weakSelf(), &PopupController::gotoItune, this,
                                           std::string(kGotoItuneName));
}

// Ends the pop-up before opening the entry's adFullLink; an empty link only ends it.
void PopupController::gotoItune() {
    callBack(isPaid);
    std::string link = entryMember(kAdFullLinkKey);
    if (!link.empty())
        platform::Application::shared().openURL(link);
}

// Sent once per showPopUpAd, with the same entry id the click report uses.
void PopupController::impressionUpdate() {
    sendPromotionReport(promotionURL(endpoints::kPopUpImpression,
                                     {{"adID", std::to_string(appId_)}, {"id", entryMember(kIdKey)}}));
}

} // namespace promo
