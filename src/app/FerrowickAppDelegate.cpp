/*
 * Runs the drive's launch, from either the launch image of a push launch or the house pop-up to
 * the one banner host, and afterwards the device-token upload, push payloads and leaving the
 * screen. Both launch paths meet in createBannerHost, which only the first caller gets to make,
 * since the global adView marks the host as made. isAlertNo is set as either launch screen ends,
 * before any banner host is made. The token is written as hexadecimal digits and sent as one query
 * of percent-encoded values to the services host, and nothing is sent while no host is set.
 */
#include "app/FerrowickAppDelegate.h"

#include "app/AppConfiguration.h"
#include "app/DriveLayout.h"
#include "app/RootViewController.h"
#include "app/SettingsView.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Services.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/URLConnection.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "promo/PushNewsView.h"

namespace app {

bool isAlertNo = false;
std::shared_ptr<promo::AdViewController> adView;
std::shared_ptr<platform::ImageView> imageV;

// promo::isPush is only ever set to true at launch, so without clearing it here a push launch in
// one test would turn every later launch into a push launch.
void resetLaunchStateForTesting() {
    isAlertNo = false;
    adView.reset();
    imageV.reset();
    promo::isPush = false;
    resetRootScreenStateForTesting();
}

namespace {

constexpr const char* kDisplayNameKey = "CFBundleDisplayName";
constexpr const char* kBundleVersionKey = "CFBundleVersion";
constexpr std::size_t kDescriptionGroupBytes = 4;

// Gives empty text both when the key is missing and when its value yields the fallback of
// stringOr.
std::string infoString(const char* key) {
    auto value = platform::Bundle::main().objectForInfoDictionaryKey(key);
    return value ? value->stringOr("") : std::string();
}

// The token's description without "<", ">" and blanks: its bytes as hexadecimal digits.
std::string bareToken(const platform::Data& token) {
    // Five bytes 0a 1b 2c 3d 4e read as "<0a1b2c3d 4e>" and come out as "0a1b2c3d4e"; an empty
    // token gives an empty string.
    std::string text = FerrowickAppDelegate::dataDescription(token);
    std::string bare;
    for (char c : text)
        if (c != '<' && c != '>' && c != ' ')
            bare += c;
    return bare;
}

} // namespace

std::string FerrowickAppDelegate::dataDescription(const platform::Data& data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "<";
    for (std::size_t i = 0; i < data.size(); ++i) {
        // A space goes before bytes 4, 8, 12 and so on, never before the first; empty data gives
        // "<>".
        if (i > 0 && i % kDescriptionGroupBytes == 0)
            text += ' ';
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0xF];
    }
    return text + ">";
}

std::string FerrowickAppDelegate::deviceDataPathForToken(const platform::Data& token) {
    const platform::Device& device = platform::Device::current();
    // The query keys in their order, each value percent-encoded on its own.
    const std::pair<const char*, std::string> items[] = {
        {"appName", infoString(kDisplayNameKey)},  {"appVersion", infoString(kBundleVersionKey)},
        {"deviceUDID", device.uniqueIdentifier()}, {"deviceToken", bareToken(token)},
        {"deviceModel", device.model()},           {"deviceOS", device.systemVersion()},
    };
    // The first key follows '?' and each later one '&':
    // "/commonPhp/getDevicedata.php?appName=…&appVersion=…&…&deviceOS=…".
    std::string path(kDeviceDataPath);
    char separator = '?';
    for (const auto& [key, value] : items) {
        path += separator;
        path += key;
        path += '=';
        path += platform::percentEncode(value);
        separator = '&';
    }
    return path;
}

bool FerrowickAppDelegate::applicationDidFinishLaunchingWithOptions(
    platform::Application& application, const platform::Dictionary& launchOptions) {
    // The key's presence alone marks a launch by push; its value is not read.
    if (launchOptions.find(platform::kApplicationLaunchOptionsRemoteNotificationKey) != launchOptions.end())
        promo::isPush = true;

    // Loading the navigation view sets up the root screen.
    window_->addSubview(navigationController_->view());
    window_->makeKeyAndVisible();

    // Only a push launch skips the pop-up: its banner host waits for push(), the other waits for
    // removeSplashPage.
    if (promo::isPush) {
        imageV = std::make_shared<platform::ImageView>(platform::Image::named(kLaunchImageName));
        window_->addSubview(imageV);
        window_->bringSubviewToFront(imageV.get());
        // The shared pointer keeps the delegate alive until the delayed call runs.
        auto self = shared_from_this();
        platform::RunLoop::main().performAfter(
            kLaunchImageDelay, [self] { self->push(); }, this, "push");
    } else {
        loadUpgradeSplashPage();
    }

    // Both launch paths clear the badge and register for notifications.
    application.setApplicationIconBadgeNumber(0);
    application.registerForRemoteNotificationTypes(kRemoteNotificationTypes);
    return true;
}

void FerrowickAppDelegate::loadUpgradeSplashPage() {
    // Each call makes a new pop-up, replacing any held in popUpView_.
    popUpView_ = std::make_shared<promo::PopupController>();
    popUpView_->initPopUp();
    popUpView_->setDelegate(weak_from_this());
    popUpView_->setFrame(platform::Screen::main().applicationFrame());
    popUpView_->setCenter(navigationController_->view()->center());
    popUpView_->popUpId(kPopUpApplicationNumber, std::string(kPopUpPublisherCode),
                        std::string(kLaunchImageName), kPopUpOrientationIsLandscape);
    navigationController_->view()->addSubview(popUpView_);
}

void FerrowickAppDelegate::push() {
    // The image only fades to transparent; it stays in the window and in imageV.
    if (imageV) {
        platform::View::beginAnimations();
        platform::View::setAnimationDuration(kLaunchImageFadeDuration);
        imageV->setAlpha(0);
        platform::View::commitAnimations();
    }
    isAlertNo = true;
    createBannerHost();
}

void FerrowickAppDelegate::removeSplashPage(const std::shared_ptr<platform::View>& sender,
                                            bool appIsAdEnabled) {
    // A null sender skips the fade, yet the launch still counts as dismissed.
    if (sender) {
        platform::View::beginAnimations(kPopUpFadeAnimation);
        platform::View::setAnimationDuration(kPopUpFadeDuration);
        sender->setAlpha(0);
        platform::View::commitAnimations();
    }
    isAlertNo = true;
    // With ads disabled no banner host is made in this run unless push() makes one.
    if (appIsAdEnabled)
        createBannerHost();
}

void FerrowickAppDelegate::createBannerHost() {
    // The global adView, not the delegate, holds the host, so the guard holds across both launch
    // paths.
    if (adView)
        return; // one banner host per run
    adView = std::make_shared<promo::AdViewController>(layout::bannerHostFrame());
    adView->setRootViewController(navigationController_);
    adView->setDelegate(weak_from_this());
    adView->setAutoresizingMask(kBannerHostAutoresizing);
    // A news panel opened before the host was made (a launch by push opens it while the root
    // screen loads) keeps covering the banner's place: the host starts hidden under it.
    adView->setAlpha(bannerHostAlpha(1));
    adView->getAdFromNetwork();
    navigationController_->view()->addSubview(adView);
}

void FerrowickAppDelegate::adViewControllerDidReceiveAd(platform::Size size) {
    // An ad reported before any host exists is ignored.
    if (!adView)
        return;
    // Keeps the host's y and centres it across the navigation view: a 728-point ad in a 768-point
    // view gets x 20.
    double width = navigationController_->view()->bounds().width();
    adView->setFrame(
        platform::Rect((width - size.width) * 0.5, adView->frame().y(), size.width, size.height));
}

// Walks the chain of presented controllers; a navigation controller contributes its whole stack,
// any other screen stands for itself.
void FerrowickAppDelegate::settleOpenSettings() {
    if (!navigationController_)
        return;
    // The settings screen is presented modally inside a navigation controller of its own.
    for (auto presented = navigationController_->presentedViewController(); presented;
         presented = presented->presentedViewController()) {
        std::vector<std::shared_ptr<platform::ViewController>> screens{presented};
        if (auto nav = std::dynamic_pointer_cast<platform::NavigationController>(presented))
            screens = nav->viewControllers();
        for (const auto& screen : screens)
            if (auto settings = std::dynamic_pointer_cast<SettingsView>(screen))
                settings->applicationIsLeaving();
    }
}

void FerrowickAppDelegate::applicationDidEnterBackground(platform::Application&) {
    settleOpenSettings();
    // A process in the background may be ended without a further turn: what it stored goes to
    // the disk now.
    platform::UserDefaults::handOverStandardChanges();
}

void FerrowickAppDelegate::applicationWillTerminate(platform::Application&) {
    // The application hands the defaults' changes over once its delegate has answered.
    settleOpenSettings();
}

void FerrowickAppDelegate::applicationDidRegisterForRemoteNotificationsWithDeviceToken(
    platform::Application&, const platform::Data& token) {
    std::string path = deviceDataPathForToken(token);
    std::string host = platform::servicesHost();
    // Without a services host the path is only logged, so a build without a push service still
    // runs.
    if (host.empty()) {
        platform::logLine("Register URL: " + path + " (no push service configured; not sent)");
        return;
    }
    auto url = platform::URL::parse("http://" + host + std::string(kPushServicePrefix) + path);
    if (!url) {
        platform::logLine("Register URL: " + path + " (not a valid URL; not sent)");
        return;
    }
    // Fire and forget: the reply and any failure are ignored.
    platform::URLConnection::create(platform::URLRequest(*url), nullptr);
    platform::logLine("Register URL: " + path);
}

void FerrowickAppDelegate::applicationDidReceiveRemoteNotification(platform::Application&,
                                                                   const platform::Dictionary& payload) {
    platform::logLine("User Info : " + platform::Value(payload).toJSON());
    auto& defaults = platform::UserDefaults::standard();
    // The old link is removed first, so a payload with no usable "applink" clears the one a
    // previous push stored.
    defaults.removeObjectForKey(kPromoAppLinkKey);
    if (auto link = payload.find(kPayloadAppLinkField); link != payload.end()) {
        // Only a store identifier (text, or a number) is taken from the untrusted payload.
        if (link->second.isString() || (link->second.isNumber() && !link->second.isBool()))
            defaults.setObject(kPromoAppLinkKey, link->second);
    }
    // Posted for every payload, whether or not a link was stored.
    platform::NotificationCenter::defaultCenter().post(kBackgroundPushNotification);
}

} // namespace app
