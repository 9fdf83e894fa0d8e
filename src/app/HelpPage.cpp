/*
 * Shows the help screen: a paged, vertical scroll view of picture pages, with up and down arrow
 * hints that fade in and out over the pictures. viewDidLoad builds the pages and arrows inside the
 * scroll view that loadHelpPageInterface creates. It also makes this page the scroll delegate and
 * schedules the first down hint. Each hint is a three-step chain of fade in, delayed fade out and
 * removal, and each step is started by the previous animation's completion. When scrolling stops,
 * the content offset decides which hints replay.
 */
#include "app/HelpPage.h"

#include <algorithm>

#include "app/FerrowickAppDelegate.h"
#include "app/MainInterface.h"
#include "app/RootViewController.h"
#include "platform/foundation/Strings.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"

namespace app {
namespace {

constexpr const char* kUpArrowImage = "Button_Up1.png";
constexpr const char* kDownArrowImage = "Button_Down1.png";
constexpr const char* kPageImageFormat = "Help_Page_%d";
const platform::Rect kUpArrowFrame{141, 30, 38, 33};
const platform::Rect kDownArrowFrame{141, 320, 38, 33};

} // namespace

// shared_from_this needs the page to be owned by a shared_ptr already, as help() does with
// make_shared; the blocks below hold this pointer to keep the page alive.
std::shared_ptr<HelpPage> HelpPage::sharedHelp() {
    return std::static_pointer_cast<HelpPage>(shared_from_this());
}

void HelpPage::loadView() {
    loadHelpPageInterface(*this);
}

void HelpPage::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    auto self = sharedHelp();
    contentView->setPagingEnabled(true);
    contentView->setDelegate(self);
    contentView->setShowsVerticalScrollIndicator(false);
    contentView->setShowsHorizontalScrollIndicator(false);

    if (auto nav = navigationController())
        nav->navigationBar().setTintColor(platform::Color::grayColor());
    auto back = platform::BarButtonItem::withTitle("Back", platform::BarButtonItemStyle::Plain);
    back->setTarget(self, &HelpPage::backButtonPressed);
    navigationItem().setLeftBarButtonItem(back);

    // Each page fills the scroll view and shows its picture as large as it fits, centred; the
    // arrows stand where the phone's picture has them, on the picture as it is shown.
    const platform::Rect pages = contentView->frame();
    // scale is the aspect-fit factor of the phone-sized picture: the smaller axis ratio, so the
    // picture fits both ways.
    const double scale = std::min(pages.width() / kPageWidth, pages.height() / kPageHeight);
    const platform::Point picture{pages.x() + (pages.width() - kPageWidth * scale) / 2,
                                  pages.y() + (pages.height() - kPageHeight * scale) / 2};
    // Arrows keep their size and only their centres scale. With scale 2 and the picture at the
    // origin, the up arrow's centre (160, 46.5) becomes (320, 93), giving the frame (301, 76.5,
    // 38, 33).
    auto arrowOnPicture = [&](const platform::Rect& phoneFrame) {
        return platform::Rect(picture.x + phoneFrame.midX() * scale - phoneFrame.width() / 2,
                              picture.y + phoneFrame.midY() * scale - phoneFrame.height() / 2,
                              phoneFrame.width(), phoneFrame.height());
    };
    upImage = std::make_shared<platform::ImageView>(arrowOnPicture(kUpArrowFrame));
    upImage->setImage(platform::Image::named(kUpArrowImage));
    upImage->setFrame(arrowOnPicture(kUpArrowFrame));
    downImage = std::make_shared<platform::ImageView>(arrowOnPicture(kDownArrowFrame));
    downImage->setImage(platform::Image::named(kDownArrowImage));
    downImage->setFrame(arrowOnPicture(kDownArrowFrame));

    // Pages are stacked downwards one frame height apart, so page n starts at (n-1) heights. Each
    // page is tagged n and loads the picture whose name is the format filled with n; imageView
    // ends up holding the last page.
    double y = 0;
    for (int n = 1; n <= kPageCount; ++n) {
        const platform::Rect page(0, y, pages.width(), pages.height());
        imageView = std::make_shared<platform::ImageView>(page);
        imageView->setTag(n);
        imageView->setImage(platform::Image::named(platform::formatString(kPageImageFormat, n)));
        imageView->setFrame(page);
        imageView->setContentMode(platform::ContentMode::ScaleAspectFit);
        contentView->addSubview(imageView);
        y += contentView->frame().height();
    }
    // The content is kPageCount page heights tall, so the last page ends flush with it.
    contentView->setContentSize(platform::Size{contentView->frame().width(), y});

    // The first down hint appears after kFirstHintDelay; the block holds self until it runs.
    platform::RunLoop::main().performAfter(
        kFirstHintDelay, [self] { self->downButtonEffect1(); }, this, "downButtonEffect1");
}

// Portrait orientations only.
bool HelpPage::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation orientation) const {
    return platform::isPortrait(orientation);
}

void HelpPage::scrollViewDidEndScrollingAnimation(platform::ScrollView& scrollView) {
    // The offsets are the phone's, for its 416-point pages; taller pages move them in step, so
    // each page still shows the arrows of its place among the three.
    const double pageScale = scrollView.frame().height() / kPageHeight;
    double y = scrollView.contentOffset().y;
    // The two tests are separate, so both hints, one or neither may replay at a given offset.
    if (y >= kUpArrowFromY * pageScale)
        upButtonEffect1();
    if (y < kDownArrowBeforeY * pageScale)
        downButtonEffect1();
}

// A drag's deceleration ends here and runs the same hint check on contentView; it does nothing if
// contentView is not set.
void HelpPage::scrollViewDidEndDecelerating(platform::ScrollView&) {
    if (contentView)
        scrollViewDidEndScrollingAnimation(*contentView);
}

// Adds the arrow to the root view at alpha 0 and animates it to 1 over kFadeDuration; the
// completion calls next on this page. Because the arrow is added again on each call, a hint
// removed by its third step can replay.
void HelpPage::fadeIn(const std::shared_ptr<platform::ImageView>& arrow, void (HelpPage::*next)()) {
    arrow->setAlpha(0);
    view()->addSubview(arrow);
    auto self = sharedHelp();
    platform::View::animate(
        kFadeDuration, [&arrow] { arrow->setAlpha(1); },
        [self, next](const std::string&, bool) { ((*self).*next)(); });
}

// Waits kFadeOutDelay, then fades to alpha 0; the arrow stays in its superview until next removes
// it.
void HelpPage::fadeOut(const std::shared_ptr<platform::ImageView>& arrow, void (HelpPage::*next)()) {
    platform::AnimationOptions options;
    options.duration = kFadeDuration;
    options.delay = kFadeOutDelay;
    auto self = sharedHelp();
    platform::View::animate(
        options, [&arrow] { arrow->setAlpha(0); },
        [self, next](const std::string&, bool) { ((*self).*next)(); });
}

void HelpPage::downButtonEffect1() {
    fadeIn(downImage, &HelpPage::downButtonEffect2);
}
void HelpPage::downButtonEffect2() {
    fadeOut(downImage, &HelpPage::downButtonEffect3);
}
void HelpPage::downButtonEffect3() {
    downImage->removeFromSuperview();
}
void HelpPage::upButtonEffect1() {
    fadeIn(upImage, &HelpPage::upButtonEffect2);
}
void HelpPage::upButtonEffect2() {
    fadeOut(upImage, &HelpPage::upButtonEffect3);
}
void HelpPage::upButtonEffect3() {
    upImage->removeFromSuperview();
}

// Returns the banner host to its usual place, undoing help()'s move aside, then dismisses through
// the navigation controller when there is one.
void HelpPage::backButtonPressed() {
    moveBannerHost(layout::bannerHostY());
    if (auto nav = navigationController())
        nav->dismissModalViewControllerAnimated(true);
    else
        dismissModalViewControllerAnimated(true);
}

void HelpPage::homeButtonPressed() {
    if (auto nav = navigationController())
        nav->popViewControllerAnimated(true);
}

} // namespace app
