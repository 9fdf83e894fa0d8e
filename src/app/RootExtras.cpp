// The root screen's extras: storage panel, upgrade button, invitation e-mail, news panel
// host, more-apps page, help, and the banner host's moves around them.
#include <sys/sysinfo.h>
#include <unistd.h>

#include "app/AppConfiguration.h"
#include "app/FerrowickAppDelegate.h"
#include "app/FerrowickMain.h"
#include "app/HelpPage.h"
#include "app/RootViewController.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"
#include "promo/MoreApps.h"
#include "promo/StorePage.h"

namespace app {

// Blink counter for blinkUpgrade, cycling from 0 up to kBlinkCycle.
int b = 0;
// Last alpha given to the upgrade button; each blink sets alpha2, the overlay's, to 1 - alpha.
float alpha = 0;
float alpha2 = 0;

// Returns reverseSort and the blink state to zero.
void resetRootScreenStateForTesting() {
    reverseSort = 0;
    b = 0;
    alpha = 0;
    alpha2 = 0;
}

namespace {

constexpr const char* kBannerAnimation = "halo";
constexpr const char* kMemoryAnimation = "view";
constexpr const char* kBlinkAnimation = "Blink";
constexpr const char* kNewsAnimation = "push";
constexpr int kBlinkCycle = 5; // the blink counter returns to 0 past this

constexpr const char* kArrowDown = "Arrow_2.png";
constexpr const char* kArrowDownHighlighted = "Arrow_21.png";
constexpr const char* kArrowUp = "Arrow_1.png";
constexpr const char* kArrowUpHighlighted = "Arrow_11.png";
constexpr const char* kUpgradeImage = "upgrade.png";
constexpr const char* kUpgradeImageDim = "upgrade1.png";

const platform::Rect kMemoryButtonFrame{100, 2, 30, 40};
const platform::Rect kUpgradeOverlayFrame{100, 1, 140, 40};
const platform::Rect kUpgradeButtonFrame{70, 2, 140, 40};

// Conversion goes through whole megabytes: bytes are divided by this first, then scaled by 1/1024.
constexpr std::int64_t kBytesPerMegabyte = 1048576;
constexpr float kMegabytesToGigabytes = 1.0f / 1024.0f;

// Kernel facts by the hardware query numbers: 5 physical memory, 6 user memory.
constexpr int kHardwarePhysicalMemory = 5;
constexpr int kHardwareUserMemory = 6;

std::int64_t physicalMemoryBytes() {
    // sysconf gives -1 for an unavailable value, so a non-positive result from either call yields
    // 0 rather than a negative product.
    long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<std::int64_t>(pages) * pageSize : 0;
}

// Memory left to processes once the kernel has taken its own.
std::int64_t userMemoryBytes() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return 0;
    // totalram counts units of mem_unit bytes, so the product is in bytes; a failed sysinfo gives
    // 0.
    return static_cast<std::int64_t>(info.totalram) * info.mem_unit;
}

// Pairs a hardware query number with the function that reads it.
struct SysInfoEntry {
    int typeSpecifier;
    std::int64_t (*read)();
};
constexpr SysInfoEntry kSysInfo[] = {
    {kHardwarePhysicalMemory, physicalMemoryBytes},
    {kHardwareUserMemory, userMemoryBytes},
};

constexpr const char* kInvitationBodyStart =
    "<p>Hello,</p><p>I have found Ferro Wick at App Store which is helping me to transfer movies, music even "
    "games to my friend's iPhone. It works like a USB flash drive.</p> <p>Check out this cool app on "
    "Appstore. "
    "-<a href = ";
constexpr const char* kInvitationBodyEnd = " >%s</a></p><p>\n\nThanks.</p>";
constexpr const char* kAttachmentMimeType = "image/png";

void setImages(platform::Button& button, const char* normal, const char* highlighted) {
    button.setImage(platform::Image::named(normal), platform::ControlState::Normal);
    button.setImage(platform::Image::named(highlighted), platform::ControlState::Highlighted);
}

void showOKAlert(const std::string& title, const std::string& message) {
    // The alert has a single OK button.
    platform::AlertView::create(title, message, {}, std::string("OK"))->show();
}

} // namespace

// Integer division drops everything below a megabyte first: 1,572,864 bytes become 1 MB, then
// 1/1024 GB, about 0.00098.
float gigabytesFromBytes(std::int64_t bytes) {
    return static_cast<float>(bytes / kBytesPerMegabyte) * kMegabytesToGigabytes;
}

// Animates the banner host to the frame layout gives for y over kBannerMoveDuration; does nothing
// while there is no banner host.
void moveBannerHost(double y) {
    if (!adView)
        return;
    platform::View::beginAnimations(kBannerAnimation);
    platform::View::setAnimationDuration(RootViewController::kBannerMoveDuration);
    adView->setFrame(layout::bannerHostFrameAt(y));
    platform::View::commitAnimations();
}

// While news is showing, the banner host stays hidden whatever value is asked for; with no root
// controller, the wanted value passes through.
double bannerHostAlpha(double wanted) {
    auto root = currentRootViewController();
    return root && root->isShowingNews() ? 0 : wanted;
}

void fadeBannerHost(double value) {
    if (!adView)
        return;
    platform::View::beginAnimations(kBannerAnimation);
    platform::View::setAnimationDuration(RootViewController::kBannerMoveDuration);
    adView->setAlpha(bannerHostAlpha(value));
    platform::View::commitAnimations();
}

// Styles the bars and the storage panel grey, then builds the storage arrow button, the upgrade
// overlay and the upgrade button; of these, only the overlay is added to the view in this method.
void RootViewController::setUpExtras() {
    auto self = sharedRoot();
    const platform::Color grey = platform::Color::grayColor();
    if (auto nav = navigationController())
        nav->navigationBar().setTintColor(grey);
    toolBar->setTintColor(grey);
    memoryView->setBackgroundColor(grey);

    memoryButton = std::make_shared<platform::Button>(kMemoryButtonFrame, platform::ButtonType::Custom);
    memoryButton->addTarget(self, &RootViewController::showMemory, platform::ControlEvent::TouchUpInside);
    setImages(*memoryButton, kArrowDown, kArrowDownHighlighted);
    memoryButton->setAccessibilityLabel("Storage");

    imageV = std::make_shared<platform::ImageView>(kUpgradeOverlayFrame);
    imageV->setImage(platform::Image::named(kUpgradeImage));
    imageV->setFrame(kUpgradeOverlayFrame); // a wide bar moves it with its button
    imageV->setUserInteractionEnabled(false);
    view()->addSubview(imageV);

    upgradeButon = std::make_shared<platform::Button>(kUpgradeButtonFrame, platform::ButtonType::Custom);
    // Fires on touch-down, so the store page opens as soon as the button is pressed.
    upgradeButon->addTarget(self, &RootViewController::upgradeNowMethod, platform::ControlEvent::TouchDown);
    upgradeButon->setAccessibilityLabel("Upgrade");
    // The button's normal picture is the dim one and its highlighted picture the bright one; the
    // overlay shows the bright one, so the blink cross-fades between the two.
    setImages(*upgradeButon, kUpgradeImageDim, kUpgradeImage);

    // Runs for the whole run; the run loop holds it.
    platform::Timer::scheduled(kBlinkInterval, true, [self](platform::Timer&) { self->blinkUpgrade(); });
}

void RootViewController::placeUpgradeOverlay() {
    if (!imageV || !upgradeButon)
        return;
    if (!layout::toolbarSpreadsItems()) {
        imageV->setFrame(kUpgradeOverlayFrame);
        return;
    }
    // The bar spreads its buttons: the overlay goes where the upgrade button went, so the two
    // pictures still cross-fade in one place.
    const platform::Rect button = upgradeButon->convertRectTo(upgradeButon->bounds(), view().get());
    // Centres the 140 by 40 overlay on the button's centre: a button at (70, 2, 140, 40) in the
    // root view has centre (140, 22), which puts the overlay at (70, 2).
    imageV->setFrame(platform::Rect(button.midX() - kUpgradeOverlayFrame.width() / 2,
                                    button.midY() - kUpgradeOverlayFrame.height() / 2,
                                    kUpgradeOverlayFrame.width(), kUpgradeOverlayFrame.height()));
}

// Used space is total minus free, each already cut to whole megabytes; if the disk figures cannot
// be read, both are 0 and every label reads 0.00 GB.
void RootViewController::computeStorageFigures() {
    float freeGB = gigabytesFromBytes(freeDiskSpace());
    float totalGB = gigabytesFromBytes(totalDiskSpace());
    float usedGB = totalGB - freeGB;
    freeMemory->setText(platform::formatString("Free Memory: %.2f GB", static_cast<double>(freeGB)));
    totalMemoryLabel->setText(platform::formatString("Total Memory: %.2f GB", static_cast<double>(totalGB)));
    usedMemory->setText(platform::formatString("Used Memory: %.2f GB", static_cast<double>(usedGB)));
}

// Looks the number up in kSysInfo; any number not in the table gives 0.
std::int64_t RootViewController::getSysInfo(int typeSpecifier) {
    for (const auto& entry : kSysInfo)
        if (entry.typeSpecifier == typeSpecifier)
            return entry.read();
    return 0;
}

std::int64_t RootViewController::totalMemory() {
    return getSysInfo(kHardwarePhysicalMemory);
}
std::int64_t RootViewController::userMemory() {
    return getSysInfo(kHardwareUserMemory);
}

// Gives 0 when the home folder's file-system attributes cannot be read; totalDiskSpace does the
// same.
std::int64_t RootViewController::freeDiskSpace() {
    auto fs = platform::DeviceHome::folder().fileSystemAttributes();
    return fs ? static_cast<std::int64_t>(fs->freeSize) : 0;
}

std::int64_t RootViewController::totalDiskSpace() {
    auto fs = platform::DeviceHome::folder().fileSystemAttributes();
    return fs ? static_cast<std::int64_t>(fs->totalSize) : 0;
}

// The flag flips on every call, so shows and hides alternate. Each one moves the panel by
// kMemorySlide from where it is, one way to show and back to hide, and the arrow changes to the up
// pictures while the panel is out.
void RootViewController::showMemory() {
    showMemoryPanel = !showMemoryPanel;
    platform::View::beginAnimations(kMemoryAnimation);
    platform::View::setAnimationDuration(kMemorySlideDuration);
    memoryView->setFrame(memoryView->frame().offsetBy(0, showMemoryPanel ? kMemorySlide : -kMemorySlide));
    platform::View::commitAnimations();
    if (showMemoryPanel)
        setImages(*memoryButton, kArrowUp, kArrowUpHighlighted);
    else
        setImages(*memoryButton, kArrowDown, kArrowDownHighlighted);
}

// Each tick gives the button alpha 1 on an odd count and 0 on an even one, with the overlay
// opposite, then advances the count, wrapping from 5 to 0. Counts run 0, 1, 2, 3, 4, 5, 0, so the
// even-length cycle keeps strict alternation across the wrap.
void RootViewController::blinkUpgrade() {
    int v = b;
    alpha = (v % 2 != 0) ? 1.0f : 0.0f;
    alpha2 = 1.0f - alpha;
    b = v + 1;
    if (b > kBlinkCycle)
        b = 0;
    platform::View::beginAnimations(kBlinkAnimation);
    // The cross-fade lasts one blink interval, so each fade ends as the next tick starts.
    platform::View::setAnimationDuration(kBlinkInterval);
    upgradeButon->setAlpha(alpha);
    imageV->setAlpha(alpha2);
    platform::View::commitAnimations();
}

void RootViewController::upgradeNowMethod() {
    promo::openStorePage(kPaidEditionStoreIdentifier);
}

void RootViewController::email() {
    // The banner host is hidden while the composer is up. It returns in mailComposeController, or
    // at once if the device cannot send mail.
    fadeBannerHost(0);
    if (!platform::MailComposeViewController::canSendMail()) {
        showOKAlert("Email", "This device cannot send e-mail.\nPlease set up a mail account first.");
        fadeBannerHost(1);
        return;
    }
    // The HTML body is the fixed opening, the free edition's store link, and the closing with the
    // application name in its %s.
    std::string body = kInvitationBodyStart + promo::storePageURL(kFreeEditionStoreIdentifier) +
                       platform::formatString(kInvitationBodyEnd, std::string(kApplicationName).c_str());

    auto composer = platform::MailComposeViewController::create();
    composer->setMailComposeDelegate(sharedRoot());
    composer->navigationBar().setTintColor(platform::Color::grayColor());
    composer->setSubject(std::string(kApplicationName));
    composer->setBccRecipients({std::string(kPublisherBlindCopyAddress)});
    // The launch image is attached as PNG only when it loads.
    if (auto image = platform::Image::named(kLaunchImageName))
        composer->addAttachmentData(image->pngRepresentation(), kAttachmentMimeType,
                                    std::string(kLaunchImageName));
    composer->setMessageBody(body, true);
    presentModalViewController(composer, true);
}

// Restores the banner host and dismisses the composer; only sent and failed results raise an
// alert, and any other result closes silently.
void RootViewController::mailComposeController(platform::MailComposeViewController&,
                                               platform::MailComposeResult result,
                                               const std::optional<platform::Error>&) {
    becomeFirstResponder();
    fadeBannerHost(1);
    dismissModalViewControllerAnimated(true);
    if (result == platform::MailComposeResult::Sent)
        showOKAlert("Email", "Email sent successfully!");
    else if (result == platform::MailComposeResult::Failed)
        showOKAlert("Email", "There is an error.\nPlease try again later.");
}

void RootViewController::moreApps() {
    presentModalViewController(std::make_shared<promo::MoreApps>(), true);
}

void RootViewController::help() {
    // Moves the banner host aside before showing help in its own navigation controller; HelpPage's
    // Back button moves it back.
    moveBannerHost(layout::bannerHostAsideY());
    presentModalViewController(platform::NavigationController::create(std::make_shared<HelpPage>()), true);
}

// Disables the panel's news button while the panel is out. The panel is added to the view only
// once, starting at the hidden frame, then slides to the shown frame while the banner host fades
// to 0 in the same animation.
void RootViewController::showNews(promo::PushNewsView& panel) {
    if (auto button = panel.newsButton())
        button->setEnabled(false);
    if (!panel.isViewAdded()) {
        panel.setFrame(layout::newsPanelHiddenFrame());
        view()->addSubview(panel.sharedView());
        panel.setIsViewAdded(true);
    }
    newsShown_ = true;
    platform::View::beginAnimations(kNewsAnimation);
    platform::View::setAnimationDuration(kNewsSlideDuration);
    panel.setFrame(layout::newsPanelShownFrame());
    if (adView)
        adView->setAlpha(0);
    platform::View::commitAnimations();
}

// Reverses showNews; here the banner host's alpha is set to 1 directly, not through
// bannerHostAlpha.
void RootViewController::hideNews(promo::PushNewsView& panel) {
    if (auto button = panel.newsButton())
        button->setEnabled(true);
    newsShown_ = false;
    platform::View::beginAnimations(kNewsAnimation);
    platform::View::setAnimationDuration(kNewsSlideDuration);
    panel.setFrame(layout::newsPanelHiddenFrame());
    if (adView)
        adView->setAlpha(1);
    platform::View::commitAnimations();
}

// Does nothing without a news panel or its button.
void RootViewController::hideNewsButton() {
    if (pushNews && pushNews->newsButton())
        pushNews->newsButton()->removeFromSuperview();
}

void RootViewController::isBackgroundPush() {
    if (pushNews)
        pushNews->showNews();
}

} // namespace app
