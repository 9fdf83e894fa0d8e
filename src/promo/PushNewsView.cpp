/*
 * Runs the news panel. getNewsData asks the promotion service for the current news item, and
 * jsonDataReturn stores its picture link, store link and index in user defaults; an index not yet
 * in the seen list gives the news button a badge image and a shake. showNews fills the panel with
 * the picture, a tap area and a close button, or else a loading box, in which case the
 * process-wide isPush flag opens the panel when the picture loads. Seen indexes live in a
 * property-list file in Library or Documents chosen by seenListPlace, and closePush hides the
 * panel through the delegate.
 */
#include "promo/PushNewsView.h"

#include <cerrno>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "promo/AsyncAdData.h"
#include "promo/ImageLoader.h"
#include "promo/PromotionService.h"
#include "promo/StorePage.h"

namespace promo {

// True from a showNews that found no picture until closePush. While it is set, a loaded picture
// opens the panel and a new reply's index is written to the seen list at once.
bool isPush = false;

namespace {

constexpr std::string_view kShakeName = "shakeEffect";
constexpr std::string_view kGotoItuneName = "gotoItune";

// User-defaults keys written from the reply.
constexpr std::string_view kImageLinkDefault = "imageLink";
constexpr std::string_view kPromoAppLinkDefault = "promoAppLink";
constexpr std::string_view kSeenLinkDefault = "seenLink";

// Members of the reply.
constexpr std::string_view kPushImageKey = "pushImage";
constexpr std::string_view kPushTableKey = "pushTable";
constexpr std::string_view kImageLinkKey = "imageLink";
constexpr std::string_view kPromoAppLinkKey = "promoAppLink";
constexpr std::string_view kIndexKey = "index";
constexpr std::string_view kActiveKey = "active";

// Image names for the news button; a tablet takes the @2x name.
struct ButtonImages {
    std::string_view phone;
    std::string_view tablet;
};
constexpr ButtonImages kNewsImages{"News1.png", "News1@2x.png"};
constexpr ButtonImages kBadgeImages{"News_badge.png", "News_badge@2x.png"};

constexpr platform::Rect kPanelImageFrame{0, 0, 320, 300};
// The invisible button over the picture that opens the store link; it acts on touch down.
constexpr platform::Rect kTapAreaFrame{80, 250, 180, 44};
constexpr platform::Rect kCloseFrame{0, 0, 40, 40};
// The loading box is this label, drawn with rounded corners and a grey border; the spinner's frame
// is inside the label.
constexpr platform::Rect kLoadingLabelFrame{10, 115, 300, 50};
constexpr platform::Rect kLoadingSpinnerFrame{20, 15, 20, 20};
constexpr double kLoadingCornerRadius = 15;
constexpr double kLoadingBorderWidth = 5;
constexpr platform::Rect kLoadingCloseFrame{245, 120, 40, 40};
constexpr std::string_view kCloseImage = "Cross1.png";
constexpr std::string_view kCloseHighlightedImage = "Cross_11.png";

// A null entry or a missing member gives an empty string. An integer that is not a string gives
// its decimal digits, and a string comes back as is.
std::string memberText(const platform::Value* entry, std::string_view key) {
    if (!entry)
        return {};
    const platform::Value* v = entry->find(key);
    if (!v)
        return {};
    if (auto n = v->integer(); n && !v->isString())
        return std::to_string(*n);
    return v->stringOr("");
}

// Also rejects a first element that is not a dictionary, so callers can read its members without
// checking its type.
const platform::Value* firstObject(const platform::Value& reply, std::string_view key) {
    const platform::Value* list = reply.find(key);
    if (!list || !list->array() || list->array()->empty() || !list->array()->front().isDictionary())
        return nullptr;
    return &list->array()->front();
}

// The seen list in `folder` as the panel writes it: a property-list array of strings.
std::optional<platform::Array> seenListIn(const platform::Folder& folder) {
    // The read is capped at the property-list size limit. A file that fails to read or parse, is
    // not an array, or holds anything but strings gives nullopt.
    auto text = folder.readString(PushNewsView::kSeenListFile, platform::kMaxPropertyListFileBytes);
    auto value = text ? platform::Value::fromPropertyList(*text) : std::nullopt;
    if (!value || !value->array())
        return std::nullopt;
    for (const auto& item : *value->array())
        if (!item.isString())
            return std::nullopt;
    return *value->array();
}

// The name in Documents is free for the panel: nothing is there, or a plain file in the
// panel's own form. Anything else there (the person's text, another property list, a folder,
// a link) is the person's.
bool documentsNameIsThePanels(const platform::Folder& documents) {
    platform::Error error;
    const auto item = documents.attributes(PushNewsView::kSeenListFile, &error);
    // A failed lookup leaves the name free only when the error is ENOENT; any other failure, such
    // as denied access, leaves the name to the person.
    if (!item)
        return error.code == ENOENT;
    return item->type == platform::FileType::Regular && seenListIn(documents).has_value();
}

// The folder that keeps the seen list, opened (Library made when missing, with `make`), and
// whether it is Library. Once the list had to move to Library it stays there, even when the
// person's file in Documents goes later: what it holds is never forgotten. Each question is
// asked of the folder that then reads or writes the list.
struct SeenListPlace {
    platform::Folder folder;
    bool library = false;
};

// Library when it already holds the list, else Documents when its name is free, else Library
// anyway; a person's notes under that name in Documents therefore send the list to Library. With
// make false Library is only opened, so without it the answer is Documents or nothing.
std::optional<SeenListPlace> seenListPlace(bool make) {
    auto library = platform::DeviceHome::libraryFolder(make);
    if (library && library->attributes(PushNewsView::kSeenListFile))
        return SeenListPlace{std::move(*library), true};
    if (auto documents = platform::DeviceHome::documentsFolder();
        documents && documentsNameIsThePanels(*documents))
        return SeenListPlace{std::move(*documents), false};
    if (library)
        return SeenListPlace{std::move(*library), true};
    return std::nullopt;
}

platform::Array readSeenList() {
    // Missing, unreadable, or not in the panel's form: counts as empty.
    auto place = seenListPlace(false);
    return place ? seenListIn(place->folder).value_or(platform::Array{}) : platform::Array{};
}

} // namespace

PushNewsView::PushNewsView() : platform::View(platform::Rect{}) {}

PushNewsView::~PushNewsView() {
    if (fetcher_)
        fetcher_->cancel();
}

std::weak_ptr<PushNewsView> PushNewsView::weakSelf() {
    return std::static_pointer_cast<PushNewsView>(sharedView());
}

std::filesystem::path PushNewsView::documentsFilePath() {
    return platform::DeviceHome::documents() / kSeenListFile;
}

std::filesystem::path PushNewsView::libraryFilePath() {
    return platform::DeviceHome::library() / kSeenListFile;
}

// Tells where the list lives without making Library: the Documents path only when Documents is the
// chosen place, and the Library path otherwise, including when no folder is available.
std::filesystem::path PushNewsView::dataFilePath() {
    auto place = seenListPlace(false);
    return place && !place->library ? documentsFilePath() : libraryFilePath();
}

// Offline, nothing is requested. Any earlier request is cancelled before the new one, which sends
// appStoreIdentifier_ as pushAppLink; the reply goes to jsonDataReturn.
void PushNewsView::getNewsData() {
    if (!connectedToNetwork())
        return;
    if (fetcher_)
        fetcher_->cancel();
    fetcher_ = AsyncAdData::initWithUrl(promotionURL(endpoints::kPushNews, {{"pushAppLink", appStoreIdentifier_}}));
    // Owned here and cancelled by the destructor, so `this` outlives it.
    fetcher_->initWithCallBack([this](const std::optional<platform::Value>& json, PromotionFetcher&) {
        // keep holds the view through the handling; fetcher_ is cleared first, so the finished
        // request is not cancelled again.
        auto keep = sharedView();
        fetcher_.reset();
        jsonDataReturn(json);
    });
}

// Does nothing until newsButtonFrame has made the button.
void PushNewsView::setButtonImage(bool badge) {
    if (!newsButton_)
        return;
    const ButtonImages& images = badge ? kBadgeImages : kNewsImages;
    newsButton_->setImage(platform::Image::named(isTabletDevice() ? images.tablet : images.phone));
}

// Each call makes a new button with the plain image, and a tap opens the panel. A button made
// while offline starts hidden, and nothing here shows it again.
void PushNewsView::newsButtonFrame(const platform::Rect& frame) {
    newsButton_ = std::make_shared<platform::Button>(frame, platform::ButtonType::Custom);
    newsButton_->setAccessibilityLabel("News");
    setButtonImage(false);
    auto weak = weakSelf();
    newsButton_->addAction(
        [weak](platform::Control&) {
            if (auto self = weak.lock())
                self->showNews();
        },
        platform::ControlEvent::TouchUpInside, this);
    if (!connectedToNetwork())
        newsButton_->setHidden(true);
}

void PushNewsView::jsonDataReturn(const std::optional<platform::Value>& json) {
    // An empty or non-dictionary reply changes nothing, and neither does one with no dictionary
    // first entry under pushImage or pushTable.
    if (!json || !json->isDictionary() || json->size() == 0)
        return;
    const platform::Value* image = firstObject(*json, kPushImageKey);
    const platform::Value* table = firstObject(*json, kPushTableKey);
    if (!image && !table)
        return; // nothing of a news item in it
    auto& defaults = platform::UserDefaults::standard();
    // Only what the reply carries is stored: a reply without "pushTable" must not blank the
    // store identifier a push has set, nor the item last seen.
    std::string imageLink = memberText(image, kImageLinkKey);
    if (image)
        defaults.setString(kImageLinkDefault, imageLink);
    if (table) {
        defaults.setString(kPromoAppLinkDefault, memberText(table, kPromoAppLinkKey));
        defaults.setString(kSeenLinkDefault, memberText(table, kIndexKey));
    }
    defaults.synchronize();

    // true means the stored index matches no seen entry: the button gets its badge and shake.
    // While the panel waits on a picture (isPush), the index is marked seen at once.
    if (checkItforPreviousSeen()) {
        if (isPush && appendSeenLink())
            platform::logLine("YES written");
        isBadge_ = true;
        shakeEffect();
        setButtonImage(true);
    }
    // Only an explicit false in active hides the news button; a missing member counts as active.
    if (table) {
        const platform::Value* active = table->find(kActiveKey);
        if (active && !active->boolOr(true))
            if (auto d = delegate())
                d->hideNewsButton();
    }
    // A reply without pushImage gives an empty link, so no picture is loaded.
    imageLoad(imageLink);
}

// Returns true when the stored seenLink default, which may be left by an earlier reply, matches no
// string in the seen list. A missing or unreadable list counts as empty, so the result is then
// true.
bool PushNewsView::checkItforPreviousSeen() const {
    platform::Array seen = readSeenList();
    platform::logLine("array: " + platform::Value(seen).toJSON());
    std::string seenLink = platform::UserDefaults::standard().stringForKey(kSeenLinkDefault).value_or("");
    for (const auto& item : seen)
        if (item.isString() && *item.string() == seenLink)
            return false;
    platform::logLine("YES");
    return true;
}

// Appends the stored index to the list at the place seenListPlace picks, making Library if needed,
// and rewrites the whole file atomically. A Library file not in the panel's form reads as empty
// and is replaced by a one-entry list. It adds duplicates too; callers check
// checkItforPreviousSeen first.
bool PushNewsView::appendSeenLink() const {
    auto place = seenListPlace(true);
    if (!place)
        return false;
    platform::Array seen = seenListIn(place->folder).value_or(platform::Array{});
    seen.emplace_back(platform::UserDefaults::standard().stringForKey(kSeenLinkDefault).value_or(""));
    if (!place->folder.writeAtomically(kSeenListFile, platform::Value(std::move(seen)).toPropertyList()))
        return false;
    // The list is dated by the app's clock, not by the moment the disk took it: the drive shows
    // the date, and on a manual clock a run must show the same date however fast it ran.
    place->folder.setModificationDate(kSeenListFile, platform::Clock::current().date());
    return true;
}

// Keeps the result even when null. The panel opens by itself only while a showNews waits on the
// picture (isPush) and the panel has not been closed since.
void PushNewsView::imageLoad(const std::string& url) {
    if (url.empty())
        return;
    auto weak = weakSelf();
    loadImageInBackground(url, [weak](std::shared_ptr<platform::Image> image, bool) {
        auto self = weak.lock();
        if (!self)
            return;
        self->newsImage_ = image;
        if (image)
            platform::logLine("Image loaded");
        if (isPush && image && !self->isClosed_)
            self->showNews();
    });
}

// Each call shifts the button by +kShakeOffset on an even count and -kShakeOffset on an odd one
// (count 0 gives +, 1 gives -). While the badge is set, it counts on and reschedules itself,
// cancelling any pending call first so that only one chain runs.
void PushNewsView::shakeEffect() {
    if (newsButton_)
        newsButton_->setTransform(
            platform::AffineTransform::makeTranslation(counter_ % 2 ? -kShakeOffset : kShakeOffset, 0));
    if (!isBadge_)
        return;
    ++counter_;
    platform::RunLoop::main().cancelPerforms(this, kShakeName);
    platform::RunLoop::main().performAfter(kShakeInterval, weakSelf(), &PushNewsView::shakeEffect, this,
                                           std::string(kShakeName));
}

// Clears and rebuilds the panel. With a picture, the button loses its badge image, the picture
// fills 320 × 300, the index is marked seen if new, and clearing isBadge_ stops the shake on its
// next tick. Without one, isPush is set and a loading box with its own close button waits for
// imageLoad to call this again.
void PushNewsView::showNews() {
    isClosed_ = false;
    if (auto d = delegate())
        d->showNews(*this);
    // Removes the last subview on each pass until none remain.
    while (!subviews().empty())
        subviews().back()->removeFromSuperview();

    auto weak = weakSelf();
    auto closeButton = [&](const platform::Rect& frame) {
        addSubview(makeCloseButton(
            frame, "Close news", kCloseImage, kCloseHighlightedImage,
            [weak] {
                if (auto self = weak.lock())
                    self->closePush();
            },
            this));
    };

    if (newsImage_) {
        setButtonImage(false);
        auto picture = std::make_shared<platform::ImageView>(newsImage_);
        picture->setFrame(kPanelImageFrame);
        // The news picture is opaque: nothing of the screen behind the panel shows through it.
        picture->setBackgroundColor(platform::Color::blackColor());
        addSubview(picture);
        if (checkItforPreviousSeen() && appendSeenLink())
            platform::logLine("Writte Completed");
        auto tapArea = std::make_shared<platform::Button>(kTapAreaFrame, platform::ButtonType::Custom);
        tapArea->setAccessibilityLabel("Open news");
        tapArea->addAction(
            [weak](platform::Control&) {
                if (auto self = weak.lock())
                    self->getItNow();
            },
            platform::ControlEvent::TouchDown, this);
        addSubview(tapArea);
        closeButton(kCloseFrame);
        isBadge_ = false;
    } else {
        isPush = true;
        auto label = std::make_shared<platform::Label>(kLoadingLabelFrame);
        label->setText(kLoadingText);
        label->setTextColor(platform::Color::whiteColor());
        label->setBackgroundColor(platform::Color::blackColor());
        label->setTextAlignment(platform::TextAlignment::Center);
        label->layer().setCornerRadius(kLoadingCornerRadius);
        label->layer().setBorderWidth(kLoadingBorderWidth);
        label->layer().setBorderColor(platform::Color::grayColor());
        auto spinner = std::make_shared<platform::ActivityIndicatorView>(kLoadingSpinnerFrame);
        spinner->setAccessibilityLabel("Loading");
        spinner->startAnimating();
        label->addSubview(spinner);
        addSubview(label);
        closeButton(kLoadingCloseFrame);
    }
}

// Without a live delegate nothing changes: the panel stays and isPush stays set. Otherwise
// isClosed_ and the cleared isPush keep a picture still loading from reopening the panel.
void PushNewsView::closePush() {
    auto host = delegate();
    if (!host)
        return;
    host->hideNews(*this);
    isClosed_ = true;
    isPush = false;
}

// Taps before a picture exists do nothing. The click report carries no entry id, and the store
// page opens after kClickOpenDelay through a weak handle.
void PushNewsView::getItNow() {
    if (!newsImage_)
        return;
    sendPromotionReport(promotionURL(endpoints::kPushNewsClick));
    platform::RunLoop::main().performAfter(kClickOpenDelay, weakSelf(), &PushNewsView::gotoItune, this,
                                           std::string(kGotoItuneName));
}

// Reads the promoAppLink default, which only a reply with pushTable writes; an empty link opens
// nothing.
void PushNewsView::gotoItune() {
    std::string link = platform::UserDefaults::standard().stringForKey(kPromoAppLinkDefault).value_or("");
    if (!link.empty())
        openStorePage(link);
}

} // namespace promo
