/*
 * Fetches one wallpaper promotion, shows its picture full-screen with a close button, and animates
 * any given view in and out. getPromotionDataForAppId starts the request. Its callback passes the
 * reply to jsonDataReturn, which keeps at most one randomly chosen entry whose app is not
 * installed and hands that entry's image link to imageLoad. The image callback builds the picture
 * button and the close button through showPromotionalAd, then gives the entry's appLink to the
 * delegate. showView and hideView pick an entry of kEntryAnimations by the animation number stored
 * in animationID_. SlideView, a bordered black view, sweeps a masked shine band across its upgrade
 * image and runs its callback when touched.
 */
#include "promo/WallpaperPromotion.h"

#include <array>
#include <mutex>
#include <numbers>
#include <random>

#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/runloop/Clock.h"
#include "promo/AsyncAdData.h"
#include "promo/ImageLoader.h"
#include "promo/PromotionService.h"

namespace promo {
namespace {

// The name under which the delayed gotoItune call is scheduled.
constexpr std::string_view kGotoItuneName = "gotoItune";
constexpr std::string_view kPushAnimation = "push";
constexpr double kHideDuration = 1.0;
// The promotion's own frame, and the resting frame that every entry animation ends on.
constexpr platform::Rect kScreenFrame{0, 0, 320, 480};
constexpr platform::Rect kCloseFrame{244, 1.6, 100, 50};
constexpr std::string_view kCloseImage = "Cross.png";
constexpr std::string_view kCloseHighlightedImage = "Cross_1.png";
// These start scales shrink the view to almost nothing, so animating back to identity makes it
// grow out of a point.
constexpr double kTinyScaleX = 0.0001;
constexpr double kTinyScaleY = 0.00001;
constexpr double kLargeScale = 2;

// Members of the reply and of its entries.
constexpr std::string_view kDataTableKey = "dataTable";
// Entry members are read through memberText, so a numeric member such as appId arrives as decimal
// text.
constexpr std::string_view kAppIdentityKey = "appIdentity";
constexpr std::string_view kImageLinkKey = "imageLink";
constexpr std::string_view kAppIdKey = "appId";
constexpr std::string_view kAppLinkKey = "appLink";

// Generations that count as "3G or older".
constexpr std::array<std::string_view, 5> kOldGenerations = {"1G", "2G", "2.5G", "3G", "3CB"};

// How a view is transformed before its entry animation. With Identity only its frame moves.
enum class StartTransform { Identity, TinyQuarterTurn, TinyHalfTurn, LargeQuarterTurn };

// One way in. startFrame is where the view begins, and fadesIn starts it at alpha 0.
struct EntryAnimation {
    platform::Rect startFrame;
    StartTransform transform;
    bool fadesIn;
    double duration;
};

// Indexed by animation number. For example, entry 0 starts at y = 480 and slides up from below the
// screen, entry 3 starts at x = 640, and the last entry takes 0.7 s instead of 1 s.
constexpr std::array<EntryAnimation, WallpaperPromotion::kAnimationCount> kEntryAnimations = {{
    {{0, 480, 320, 480}, StartTransform::Identity, false, 1.0},
    {{0, -480, 320, 480}, StartTransform::Identity, false, 1.0},
    {{-320, 0, 320, 480}, StartTransform::Identity, false, 1.0},
    {{640, 0, 320, 480}, StartTransform::Identity, false, 1.0},
    {{0, 0, 320, 480}, StartTransform::TinyQuarterTurn, false, 1.0},
    {{0, 0, 320, 480}, StartTransform::TinyHalfTurn, false, 1.0},
    {{0, 0, 320, 480}, StartTransform::LargeQuarterTurn, true, 1.0},
    {{0, 0, 320, 480}, StartTransform::Identity, true, 1.0},
    {{-320, -480, 320, 480}, StartTransform::Identity, false, 1.0},
    {{-320, 480, 320, 480}, StartTransform::Identity, false, 1.0},
    {{320, 480, 320, 480}, StartTransform::Identity, false, 1.0},
    {{320, -480, 320, 480}, StartTransform::Identity, false, 0.7},
}};

// Combines a scale with a rotation for the shrunken or enlarged kinds. Identity, and any value not
// listed, yields the identity transform.
platform::AffineTransform makeStartTransform(StartTransform kind) {
    using platform::AffineTransform;
    switch (kind) {
    case StartTransform::TinyQuarterTurn:
        return AffineTransform::concat(AffineTransform::makeScale(kTinyScaleX, kTinyScaleY),
                                       AffineTransform::makeRotation(std::numbers::pi / 2));
    case StartTransform::TinyHalfTurn:
        return AffineTransform::concat(AffineTransform::makeScale(kTinyScaleX, kTinyScaleY),
                                       AffineTransform::makeRotation(std::numbers::pi));
    case StartTransform::LargeQuarterTurn:
        return AffineTransform::concat(AffineTransform::makeScale(kLargeScale, kLargeScale),
                                       AffineTransform::makeRotation(std::numbers::pi / 2));
    case StartTransform::Identity:
        break;
    }
    return AffineTransform::identity();
}

// One engine, seeded once by drawSeed on first use, serves both the promotion pick and the
// SlideView shine delays.
std::mt19937& randomEngine() {
    static std::mt19937 engine{platform::drawSeed()};
    return engine;
}

// Returns the member as text. An integer member that is not a string becomes its decimal digits,
// so 123 gives "123". A missing member gives "". The isString check sends string members down the
// stringOr path unchanged.
std::string memberText(const platform::Value& entry, std::string_view key) {
    const platform::Value* v = entry.find(key);
    if (!v)
        return {};
    if (auto n = v->integer(); n && !v->isString())
        return std::to_string(*n);
    return v->stringOr("");
}

// Guards sharedTextWidth, the upgrade image width last set by a SlideView constructor and read by
// addShine.
std::mutex textWidthMutex;
double sharedTextWidth = 0;

} // namespace

WallpaperPromotion::WallpaperPromotion() : platform::View(kScreenFrame) {}

// Cancelling here matters because the fetch callback captures a raw this; without it a late reply
// would reach a destroyed object.
WallpaperPromotion::~WallpaperPromotion() {
    if (fetcher_)
        fetcher_->cancel();
    platform::logLine("deallocating.... Promotion");
}

// Only valid while the view is owned by a shared_ptr, since sharedView supplies the reference.
std::weak_ptr<WallpaperPromotion> WallpaperPromotion::weakSelf() {
    return std::static_pointer_cast<WallpaperPromotion>(sharedView());
}

// Reads from the single chosen entry. It gives "" before any reply, or when the last reply kept no
// entry.
std::string WallpaperPromotion::entryMember(std::string_view key) const {
    return promotionDataArray_.empty() ? std::string() : memberText(promotionDataArray_[0], key);
}

// Drops the previous choice first, so entryMember answers "" until a new reply arrives.
void WallpaperPromotion::showAdForPremiumApp() {
    promotionDataArray_.clear();
    getPromotionDataForAppId({});
}

// With fewer than two words the device counts as newer than 3G. A name whose second word is "3G"
// or "2.5G" returns false.
bool WallpaperPromotion::appGenerationisNot3G() {
    auto words = platform::split(machineName(), " ");
    if (words.size() < 2)
        return true;
    for (auto old : kOldGenerations)
        if (words[1] == old)
            return false;
    return true;
}

// Cancelling any fetch still running ensures only the newest reply reaches jsonDataReturn. The
// argument is ignored, and is4G is sent as "1" or "0".
void WallpaperPromotion::getPromotionDataForAppId(const std::string&) {
    if (fetcher_)
        fetcher_->cancel();
    fetcher_ = AsyncAdData::initWithUrl(
        promotionURL(endpoints::kWallpaperRequest, {{"is4G", appGenerationisNot3G() ? "1" : "0"}}));
    // Owned here and cancelled by the destructor, so `this` outlives it.
    fetcher_->initWithCallBack([this](const std::optional<platform::Value>& json, PromotionFetcher&) {
        // Holds the view alive while the fetcher is released and the reply is processed.
        auto keep = sharedView();
        // Clearing the member marks that no fetch is running, so the destructor has nothing left
        // to cancel.
        fetcher_.reset();
        jsonDataReturn(json);
    });
}

// A missing, non-dictionary or empty reply leaves the previous choice in place. Past that check
// the choice is cleared even if the reply has no usable dataTable.
void WallpaperPromotion::jsonDataReturn(const std::optional<platform::Value>& json) {
    if (!json || !json->isDictionary() || json->size() == 0)
        return;
    promotionDataArray_.clear();
    const platform::Value* table = json->find(kDataTableKey);
    if (!table || !table->array())
        return;
    platform::Array kept;
    for (const auto& entry : *table->array())
        if (entry.isDictionary() && !isApplicationInstalled(memberText(entry, kAppIdentityKey)))
            kept.push_back(entry);
    if (kept.empty())
        return;
    // The index is the draw modulo the count. With three kept entries, a draw of 7 picks entry 1.
    promotionDataArray_.push_back(kept[randomEngine()() % kept.size()]);
    imageLoad(entryMember(kImageLinkKey));
}

// The link is logged before the check. An empty link starts no download.
void WallpaperPromotion::imageLoad(const std::string& url) {
    platform::logLine("Image Link: " + url);
    if (url.empty())
        return;
    auto weak = weakSelf();
    loadImageInBackground(url, [weak](std::shared_ptr<platform::Image> image, bool) {
        auto self = weak.lock();
        if (!self)
            return;
        // A failed download stores null and clears any earlier picture, which makes getItNow do
        // nothing.
        self->promotionalImage_ = image;
        if (!image)
            return;
        platform::logLine("Promotional Image downloaded");
        // The ad is built before the delegate hears that everything is loaded.
        self->showPromotionalAd();
        if (auto d = self->delegate())
            d->isAllDataLoaded(self->entryMember(kAppLinkKey));
    });
}

// Both buttons reach the promotion through a weak reference, so they never keep it alive. The
// picture acts on touch-down, not on release.
void WallpaperPromotion::showPromotionalAd() {
    auto weak = weakSelf();
    auto picture = std::make_shared<platform::Button>(kScreenFrame, platform::ButtonType::Custom);
    picture->setBackgroundImage(promotionalImage_);
    picture->addAction(
        [weak](platform::Control&) {
            if (auto self = weak.lock())
                self->getItNow();
        },
        platform::ControlEvent::TouchDown, this);
    addSubview(picture);
    addSubview(makeCloseButton(
        kCloseFrame, "Close", kCloseImage, kCloseHighlightedImage,
        [weak] {
            if (auto self = weak.lock())
                self->hideAdImmediately();
        },
        this));
    isAdLoaded_ = true;
}

// The impression report is queued on the main run loop before the argument checks, so it is sent
// even for an invalid animation. animationID_ is stored unchecked, and an out-of-range value makes
// the later hideView do nothing.
void WallpaperPromotion::showView(const std::shared_ptr<platform::View>& view, platform::View& onView, int animation) {
    auto weak = weakSelf();
    platform::RunLoop::main().perform([weak] {
        if (auto self = weak.lock())
            self->impressionUpdate();
    });
    animationID_ = animation;
    if (!view || animation < 0 || animation >= kAnimationCount)
        return;
    const EntryAnimation& a = kEntryAnimations[static_cast<std::size_t>(animation)];
    // Resetting the transform before setFrame places the frame on an untransformed view; the start
    // transform is applied only afterwards.
    view->setAlpha(1);
    view->setTransform(platform::AffineTransform::identity());
    view->setFrame(a.startFrame);
    view->setTransform(makeStartTransform(a.transform));
    if (a.fadesIn)
        view->setAlpha(0);
    onView.addSubview(view);
    // The animation returns the view to identity, the full screen frame and alpha 1 from whatever
    // start the entry set.
    platform::View::animate({std::string(kPushAnimation), a.duration}, [&] {
        view->setTransform(platform::AffineTransform::identity());
        view->setFrame(kScreenFrame);
        view->setAlpha(1);
    });
}

// Plays the stored entry backwards over kHideDuration. Identity entries slide back to their start
// frame, the others return to their start transform, and fading entries fade out. The view is not
// removed here, and the second argument is unused.
void WallpaperPromotion::hideView(platform::View& view, platform::View&) {
    platform::logLine(platform::formatString("anim ID: %d", animationID_));
    if (animationID_ < 0 || animationID_ >= kAnimationCount)
        return;
    const EntryAnimation& a = kEntryAnimations[static_cast<std::size_t>(animationID_)];
    platform::View::animate({std::string(kPushAnimation), kHideDuration}, [&] {
        if (a.transform == StartTransform::Identity)
            view.setFrame(a.startFrame);
        else
            view.setTransform(makeStartTransform(a.transform));
        if (a.fadesIn)
            view.setAlpha(0);
    });
}

void WallpaperPromotion::showAdNow() {
    if (auto d = delegate())
        d->showAd(*this);
}

void WallpaperPromotion::hideAdImmediately() {
    if (auto d = delegate())
        d->hideAd(*this);
}

// Nothing happens until a picture has been stored. The click report carries the entry's appId. The
// store link opens kClickOpenDelay later, scheduled through a weak reference so a destroyed
// promotion opens nothing.
void WallpaperPromotion::getItNow() {
    if (!promotionalImage_)
        return;
    sendPromotionReport(promotionURL(endpoints::kWallpaperClick, {{"appId", entryMember(kAppIdKey)}}));
    platform::RunLoop::main().performAfter(kClickOpenDelay, weakSelf(), &WallpaperPromotion::gotoItune, this,
                                           std::string(kGotoItuneName));
}

// An entry without appLink opens nothing.
void WallpaperPromotion::gotoItune() {
    std::string link = entryMember(kAppLinkKey);
    if (!link.empty())
        platform::Application::shared().openURL(link);
}

void WallpaperPromotion::impressionUpdate() {
    sendPromotionReport(promotionURL(endpoints::kWallpaperImpression, {{"appId", entryMember(kAppIdKey)}}));
}

// ---------------------------------------------------------------- SlideView

namespace {
constexpr std::string_view kUpgradeImage = "upgradeButton.png";
constexpr std::string_view kMaskImage = "Mask.png";
constexpr double kSlideBorderWidth = 2;
constexpr double kShineAlpha = 0.35;
constexpr double kShineInset = 10;
constexpr std::string_view kShineKey = "slideAnim";
} // namespace

// Records the upgrade image width as the shared shine distance, or 0 when the image is missing.
// The first shine begins after kFirstShineDelay plus a random whole number from 0 to
// kShineDelaySpread - 1.
SlideView::SlideView(const platform::Rect& frame, std::function<void()> callback)
    : platform::View(frame), callback_(std::move(callback)) {
    setBackgroundColor(platform::Color::blackColor());
    layer().setBorderColor(platform::Color::grayColor());
    layer().setBorderWidth(kSlideBorderWidth);
    setUserInteractionEnabled(true);
    auto image = platform::Image::named(kUpgradeImage);
    platform::Size size = image ? image->size() : platform::Size{0, 0};
    {
        std::lock_guard lock(textWidthMutex);
        sharedTextWidth = size.width;
    }
    imageLayer_ = std::make_shared<platform::ImageView>(image);
    imageLayer_->setFrame(platform::Rect(0, 0, size.width, size.height));
    imageLayer_->setClipsToBounds(true);
    // The strip is twice the image width and starts kShineInset plus one width to the left, so it
    // begins clear of the image. With a width of 100 it spans x = -110 to 90.
    maskLayer_ = std::make_shared<platform::View>(
        platform::Rect(-kShineInset - size.width, 0, 2 * size.width, size.height));
    maskLayer_->setBackgroundColor(platform::Color{0, 0, 0, kShineAlpha});
    maskLayer_->layer().setContents(platform::Image::named(kMaskImage));
    maskLayer_->layer().setContentsGravity("center");
    std::uniform_int_distribution<int> spread(0, kShineDelaySpread - 1);
    addShine(kFirstShineDelay + spread(randomEngine()));
    // The strip masks the image: where the band passes the image shows brighter.
    imageLayer_->layer().setMask(maskLayer_);
    addSubview(imageLayer_);
}

double SlideView::textWidth() {
    std::lock_guard lock(textWidthMutex);
    return sharedTextWidth;
}

// An additive position.x animation moves the strip by the shared width once, after `delay`, under
// the key kShineKey.
void SlideView::addShine(double delay) {
    auto shine = platform::LayerAnimation::basic("position.x", {}, {});
    shine->by = textWidth();
    shine->additive = true;
    shine->repeatCount = 1;
    shine->beginTime = delay;
    shine->duration = kShineDuration;
    maskLayer_->layer().addAnimation(shine, std::string(kShineKey));
}

// A later pass of the same band, after kLaterShineDelay.
void SlideView::loadShineEffect() {
    addShine(kLaterShineDelay);
}

// Any touch that begins on the view runs the callback, if one was given.
void SlideView::touchesBegan(const platform::TouchSet&, const platform::Event&) {
    if (callback_)
        callback_();
}

} // namespace promo
