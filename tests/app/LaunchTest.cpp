// Start-up, the banner host, the device-token upload and push payloads.
#include "AppFixture.h"

#include <ostream>

#include "platform/foundation/Strings.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"
#include "promo/PushNewsView.h"
#include "support/LoopbackServices.h"

namespace apptest {
namespace {

using app::adView;
using app::isAlertNo;

// Every test here starts from the fixture's fresh platform globals, temporary home and manual
// clock, so time moves only when a test advances or drains the clock.
class Launch : public AppTest {};

// A launch by push has no pop-up. The launch image must stay opaque until the clock has gone past
// one second, then fade over one second and leave the banner host behind.
TEST_F(Launch, ByPushShowsTheLaunchImageForOneSecondThenFadesItAndMakesTheBannerHost) {
    platform::Application::shared().setApplicationIconBadgeNumber(5);
    auto delegate = launchByPush();

    EXPECT_TRUE(promo::isPush);
    EXPECT_EQ(delegate->popUpView(), nullptr) << "no launch pop-up on a launch by push";
    ASSERT_NE(app::imageV, nullptr);
    ASSERT_NE(app::imageV->image(), nullptr);
    EXPECT_EQ(app::imageV->image()->name(), "Default.png");
    // The window's last subview is drawn above the others, so this checks that the launch image is
    // on top.
    EXPECT_EQ(delegate->window()->subviews().back(), app::imageV) << "the launch image covers everything";
    EXPECT_EQ(app::imageV->frame(), platform::Rect(0, 0, 320, 480));
    EXPECT_EQ(platform::Application::shared().applicationIconBadgeNumber(), 0);
    EXPECT_EQ(platform::Application::shared().enabledRemoteNotificationTypes(), 7u);

    // 0.99 s stays short of the one-second delay. The next 0.02 s brings the total to 1.01 s, just
    // past it, so both sides of the delay are checked.
    clock_.advance(0.99);
    EXPECT_FALSE(isAlertNo);
    EXPECT_EQ(adView, nullptr);
    EXPECT_DOUBLE_EQ(app::imageV->alpha(), 1.0);

    clock_.advance(0.02);
    EXPECT_TRUE(isAlertNo);
    EXPECT_DOUBLE_EQ(app::imageV->alpha(), 0.0);
    // The fade is recorded under an empty animation name, so that name is what the lookup matches.
    auto fades = animations("", *app::imageV, "alpha");
    ASSERT_EQ(fades.size(), 1u);
    EXPECT_DOUBLE_EQ(fades[0].duration, 1.0);
    EXPECT_EQ(app::imageV->superview(), delegate->window()) << "the faded image stays in the window";

    ASSERT_NE(adView, nullptr);
    EXPECT_EQ(adView->frame(), platform::Rect(0, 383, 320, 53));
    EXPECT_EQ(adView->superview(), navigation()->view());
    EXPECT_EQ(adView->autoresizingMask(), 5u);
    EXPECT_EQ(adView->rootViewController(), navigation());
    EXPECT_EQ(adView->delegate(), delegate);
}

// A normal launch puts the pop-up over the navigation view and clears the badge, but nothing
// reacts until the clock is drained.
TEST_F(Launch, NormalLaunchStartsThePopUpOverTheRootScreen) {
    platform::Application::shared().setApplicationIconBadgeNumber(3);
    auto delegate = launch();

    EXPECT_FALSE(promo::isPush);
    EXPECT_EQ(app::imageV, nullptr);
    auto popUp = delegate->popUpView();
    ASSERT_NE(popUp, nullptr);
    EXPECT_EQ(popUp->superview(), navigation()->view());
    EXPECT_EQ(navigation()->view()->subviews().back(), popUp) << "on top of the root screen";
    EXPECT_EQ(popUp->appId(), 270);
    EXPECT_EQ(popUp->companyName(), "QZ");
    EXPECT_FALSE(popUp->orientation());
    EXPECT_EQ(popUp->frame().size, platform::Screen::main().applicationFrame().size);
    EXPECT_EQ(popUp->center(), navigation()->view()->center());
    EXPECT_EQ(platform::Application::shared().applicationIconBadgeNumber(), 0);
    EXPECT_EQ(platform::Application::shared().enabledRemoteNotificationTypes(), 7u);
    EXPECT_FALSE(isAlertNo);

    // The pop-up (with no promotion service yet) calls back with ads off.
    clock_.drain();
    EXPECT_TRUE(isAlertNo);
    EXPECT_EQ(adView, nullptr);
    EXPECT_DOUBLE_EQ(popUp->alpha(), 0.0);
    auto fades = animations("removeAlertView", *popUp, "alpha");
    ASSERT_EQ(fades.size(), 1u);
    EXPECT_DOUBLE_EQ(fades[0].duration, 0.5);
}

// Each case is a sequence of flags passed to removeSplashPage. A host must exist exactly when some
// flag was true, and later calls must reuse the first host rather than add another.
TEST_F(Launch, PopUpCallBacksMakeAtMostOneBannerHost) {
    struct Case {
        std::vector<bool> flags;
        bool bannerHost;
    };
    const Case cases[] = {
        {{false}, false},
        {{false, true}, true},
        {{true, true}, true},
        {{true, false}, true},
    };
    for (const auto& c : cases) {
        // The globals are reset by hand because one test runs several launches, and each case
        // needs its own delegate, pop-up and banner host.
        resetEverything();
        auto delegate = launch();
        clock_.drain();
        std::shared_ptr<promo::AdViewController> first;
        for (bool flag : c.flags) {
            delegate->removeSplashPage(delegate->popUpView(), flag);
            EXPECT_TRUE(isAlertNo);
            EXPECT_DOUBLE_EQ(delegate->popUpView()->alpha(), 0.0);
            // first is kept null until some call makes a host. For {false, true} it is null after
            // the first call and takes the host from the second call.
            if (!first)
                first = adView;
        }
        EXPECT_EQ(adView != nullptr, c.bannerHost);
        EXPECT_EQ(adView, first) << "a second call with YES makes no second banner host";
        int hosts = 0;
        // Counting the navigation view's subviews that are banner hosts catches a duplicate that
        // adView alone would not show.
        for (const auto& v : navigation()->view()->subviews())
            hosts += std::dynamic_pointer_cast<promo::AdViewController>(v) != nullptr;
        EXPECT_EQ(hosts, c.bannerHost ? 1 : 0);
    }
}

// The host keeps its top edge at 383 and is centred in the 320-wide view: x = (320 - width) / 2.
// For example, 300 gives 10, 320 gives 0, and 468 gives -74, so a wider ad overhangs both sides.
TEST_F(Launch, BannerHostIsCentredAtEachNewAdSize) {
    auto delegate = launch();
    clock_.drain();
    makeBannerHost();
    ASSERT_NE(adView, nullptr);
    ASSERT_DOUBLE_EQ(navigation()->view()->bounds().width(), 320);
    struct Case {
        platform::Size ad;
        platform::Rect frame;
    };
    const Case cases[] = {
        {{300, 250}, {10, 383, 300, 250}},
        {{320, 50}, {0, 383, 320, 50}},
        {{468, 60}, {-74, 383, 468, 60}},
    };
    for (const auto& c : cases) {
        delegate->adViewControllerDidReceiveAd(c.ad);
        EXPECT_EQ(adView->frame(), c.frame) << platform::toString(c.ad);
    }
}

// Loopback services capture the upload. The display name and version contain a space and an
// ampersand so the test can check percent-encoding, e.g. "1.0 beta&2" becomes "1.0%20beta%262".
TEST_F(Launch, DeviceTokenReachesThePushServiceAsBareHexWithEncodedValues) {
    fwtest::LoopbackServices services;
    platform::Bundle::main().setInfoDictionaryValue("CFBundleDisplayName", "Ferro Wick");
    platform::Bundle::main().setInfoDictionaryValue("CFBundleVersion", "1.0 beta&2");
    launch();
    const std::string path = "/pushNotification/commonPhp/getDevicedata.php";
    // runUntil advances the clock until the predicate holds, returning false if it never does.
    // Exactly one request is expected after the launch.
    ASSERT_TRUE(clock_.runUntil([&] { return services.requestCount(path) == 1; }));

    auto request = services.requestsTo(path).front();
    auto token = platform::Application::persistentDeviceToken();
    ASSERT_TRUE(token);
    std::string hex = platform::hexString(std::string(token->begin(), token->end()));
    // 64 hex characters means the persistent token is 32 bytes long.
    ASSERT_EQ(hex.size(), 64u);
    const auto& device = platform::Device::current();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.rawQuery, "appName=Ferro%20Wick&appVersion=1.0%20beta%262&deviceUDID=" +
                                    device.uniqueIdentifier() + "&deviceToken=" + hex +
                                    "&deviceModel=" + device.model() + "&deviceOS=" + device.systemVersion());
    EXPECT_EQ(request.queryValue("appVersion"), "1.0 beta&2");
    EXPECT_EQ(request.queryValue("deviceToken"), hex);

    // One upload per registration.
    platform::Application::shared().registerForRemoteNotificationTypes(7);
    ASSERT_TRUE(clock_.runUntil([&] { return services.requestCount(path) == 2; }));
}

// The description wraps the bytes in angle brackets and puts a space after every four bytes. The
// upload path instead carries the bytes as bare lowercase hex, e.g. de ad be ef 01 becomes
// deadbeef01.
TEST(DeviceToken, DescriptionGroupsFourBytesAndTheUploadStripsIt) {
    struct Case {
        platform::Data bytes;
        const char* description;
    };
    const Case cases[] = {
        {{}, "<>"},
        {{0x0a}, "<0a>"},
        {{0x0a, 0x1b, 0x2c, 0x3d}, "<0a1b2c3d>"},
        {{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0xff}, "<0a1b2c3d 4eff>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::FerrowickAppDelegate::dataDescription(c.bytes), c.description);
    auto path = app::FerrowickAppDelegate::deviceDataPathForToken({0xde, 0xad, 0xbe, 0xef, 0x01});
    EXPECT_NE(path.find("&deviceToken=deadbeef01&"), std::string::npos) << path;
    // rfind with position 0 only matches at the start, so this checks that the path begins with
    // the script name and the first query key.
    EXPECT_EQ(path.rfind("/commonPhp/getDevicedata.php?appName=", 0), 0u) << path;
}

// A push delivered after launch copies its applink into the defaults and posts backgroundPush once
// per delivery.
TEST_F(Launch, PushWhileRunningStoresTheAppLinkAndAnnouncesIt) {
    launch();
    clock_.drain();
    int posted = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "backgroundPush", [&](const platform::Notification&) { ++posted; });

    platform::Dictionary payload;
    payload["applink"] = "588123456";
    payload["aps"] = platform::Dictionary{{"alert", "News!"}};
    platform::Application::shared().deliverRemoteNotification(payload);
    EXPECT_EQ(defaults().stringForKey("promoAppLink"), "588123456");
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(promo::isPush) << "the root screen opened the news panel, which waits for its image";

    // A payload without the field leaves the key removed.
    platform::Application::shared().deliverRemoteNotification(
        platform::Dictionary{{"aps", platform::Dictionary{}}});
    EXPECT_FALSE(defaults().objectForKey("promoAppLink"));
    EXPECT_EQ(posted, 2);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// The banner host stays hidden while the news panel is open, on phone and tablet, however
// the panel was opened and whether the host was made before or after it; it shows again when
// the panel closes.
enum class NewsOpening { LaunchByPush, PushWhileRunning, NewsButton };
struct NewsCase {
    const char* name;
    platform::DeviceProfile device;
    NewsOpening opening;
};

// With PrintTo, gtest prints a parameter by its case name instead of its raw bytes.
void PrintTo(const NewsCase& c, std::ostream* out) { *out << c.name; }

class BannerUnderNews : public AppTest, public ::testing::WithParamInterface<NewsCase> {};

TEST_P(BannerUnderNews, StaysHiddenWhileThePanelIsOpen) {
    platform::Device::setProfile(GetParam().device);
    // The three openings differ in when the host is made. A launch by push makes it once the
    // launch-image delay passes, while the other two make it before the news panel opens.
    switch (GetParam().opening) {
    case NewsOpening::LaunchByPush:
        launchByPush();
        clock_.advance(app::FerrowickAppDelegate::kLaunchImageDelay + 0.01);
        break;
    case NewsOpening::PushWhileRunning:
        launch();
        makeBannerHost();
        platform::Application::shared().deliverRemoteNotification(platform::Dictionary{{"applink", "588123456"}});
        break;
    case NewsOpening::NewsButton:
        launch();
        makeBannerHost();
        root()->pushNews->newsButton()->sendActionsForControlEvents(platform::ControlEvent::TouchUpInside);
        break;
    }
    ASSERT_NE(adView, nullptr);
    ASSERT_TRUE(root()->isShowingNews());
    EXPECT_DOUBLE_EQ(adView->alpha(), 0.0) << "the banner shows across the news panel";

    // A screen that fades the banner back in when it closes leaves it hidden under the panel.
    platform::MailComposeViewController::setCanSendMailForTesting(false);
    root()->email();
    ASSERT_FALSE(alertTitles().empty());
    EXPECT_DOUBLE_EQ(adView->alpha(), 0.0) << "the banner came back across the news panel";

    // Closing the panel is expected to bring the banner back to full alpha.
    root()->pushNews->closePush();
    EXPECT_FALSE(root()->isShowingNews());
    EXPECT_DOUBLE_EQ(adView->alpha(), 1.0) << "the banner stays hidden after the panel closed";
}

// The name generator turns each case's name into the test's suffix, e.g.
// EveryOpening/BannerUnderNews.StaysHiddenWhileThePanelIsOpen/PhoneNewsButton.
INSTANTIATE_TEST_SUITE_P(
    EveryOpening, BannerUnderNews,
    ::testing::Values(NewsCase{"PhoneLaunchByPush", platform::DeviceProfile::Phone, NewsOpening::LaunchByPush},
                      NewsCase{"TabletLaunchByPush", platform::DeviceProfile::Tablet, NewsOpening::LaunchByPush},
                      NewsCase{"PhonePushWhileRunning", platform::DeviceProfile::Phone,
                               NewsOpening::PushWhileRunning},
                      NewsCase{"TabletPushWhileRunning", platform::DeviceProfile::Tablet,
                               NewsOpening::PushWhileRunning},
                      NewsCase{"PhoneNewsButton", platform::DeviceProfile::Phone, NewsOpening::NewsButton},
                      NewsCase{"TabletNewsButton", platform::DeviceProfile::Tablet, NewsOpening::NewsButton}),
    [](const auto& info) { return std::string(info.param.name); });

// At launch, the applink in the push payload is not written to the defaults; only the push flag is
// set.
TEST_F(Launch, PushAtLaunchOnlySetsTheFlag) {
    launchByPush(platform::Dictionary{{"applink", "588123456"}});
    EXPECT_TRUE(promo::isPush);
    EXPECT_FALSE(defaults().objectForKey("promoAppLink"));
}

} // namespace
} // namespace apptest
