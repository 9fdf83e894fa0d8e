// A page opened on an ad at the very moment the slot's refresh gives the slot to another
// network: the real application, the real mediation view, each network's real adapter and
// client, and the embedded services over loopback HTTP. The refresh has already asked the
// other network when the person's tap opens the page on the banner still on screen. The page
// stays until the person closes it, the other network's ad does not replace the banner while
// it is up, and once it is closed the slot takes up its refreshes and ads come again. The same
// holds when the refresh asks the banner's own network again, and when it fails and rolls
// over while the banner stays.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "RunnerTestSupport.h"
#include "app/AppFixture.h"
#include "cobalt/CBFullScreenAdWindow.h"
#include "mediation/SwitchboardAdNetworkAdapter.h"
#include "mediation/SwitchboardAdNetworkConfig.h"
#include "mediation/SwitchboardView.h"
#include "meridian/MRURLDownload.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "promo/AdViewController.h"
#include "runner/Runner.h"
#include "support/LoopbackServices.h"

namespace {

// The slot's refresh interval in the served configuration.
constexpr int kRefreshSeconds = 30;
// A refresh closer than this to the last request is refused; the race waits it out first.
constexpr double kPastRequestGap = 5;
// Darts that draw the first entry (the page's network) and the second.
constexpr double kDrawPageNetwork = 0;
constexpr double kDrawOtherNetwork = 99;
// Steps short beside a page's way in (a banner's fade out takes most of a second).
constexpr double kOpeningStepSeconds = 0.05;
constexpr int kOpeningSteps = 100;

struct Network {
    const char* name;
    int type;
    const char* ration; // without weight and priority
    const char* adPath; // its ad request
};

const Network kLumen{"Lumen", 1, R"("type":1,"nid":"race-lumen","nname":"lumen","key":"fw-lumen")", "/lumen/ad"};
const Network kOrbis{"Orbis", 18, R"("type":18,"nid":"race-orbis","nname":"orbis","key":"fw-orbis")",
                     "/orbis/showad.asm"};
const Network kTangent{"Tangent", 2,
                       R"("type":2,"nid":"race-tangent","nname":"tangent",)"
                       R"("key":{"publisherID":"fw-tangent","siteID":"fw-site","spotID":"fw-spot"})",
                       "/tangent/a/ads"};
const Network kCobalt{"Cobalt", 7, R"("type":7,"nid":"race-cobalt","nname":"cobalt","key":"fw-cobalt")",
                      "/cobalt/AdBridgeServer/v2/ad.zip"};
const Network kCustom{"Custom", 9, R"("type":9,"nid":"race-custom","nname":"custom")", "/switchboard/custom.php"};
// Second entries of the same networks: a refresh that asks the banner's own network again.
const Network kLumenAgain{"Lumen", 1, R"("type":1,"nid":"race-lumen-again","nname":"lumen","key":"fw-lumen")",
                          "/lumen/ad"};
const Network kTangentAgain{"Tangent", 2,
                            R"("type":2,"nid":"race-tangent-again","nname":"tangent",)"
                            R"("key":{"publisherID":"fw-tangent","siteID":"fw-site","spotID":"fw-spot"})",
                            "/tangent/a/ads"};
const Network kCustomAgain{"Custom", 9, R"("type":9,"nid":"race-custom-again","nname":"custom")",
                           "/switchboard/custom.php"};

struct Race {
    Network page;           // its ad's page opens
    const char* openLabel;  // opens the page; none: a tap on the ad itself does
    const char* closeLabel; // the page's way out, on screen while it is up
    Network refreshTo;      // the network the refresh gives the slot to
    // The tap comes first, and the refresh timer fires once the page has begun to open (its
    // banner fading out before the page comes up): from then on the slot is held back.
    bool refreshWhileOpening = false;
    // The page opens only once the network has answered the click (its client tells of the
    // page then, not at the tap): the other network's answer may come before that and replace
    // the banner first, as the client lets it. The page then stays over the ad it finds.
    bool opensOnceTheClickIsAnswered = false;
};

const Race kRaces[] = {
    {kLumen, nullptr, "Done", kOrbis},
    {kOrbis, nullptr, "Done", kTangent, false, true},
    {kTangent, nullptr, "Back", kOrbis},
    // The banner fades out before its page slides up over the screen.
    {kCobalt, nullptr, "Done", kOrbis, true},
    // The custom ad's in-app browser.
    {kCustom, nullptr, "Done", kOrbis},
    // The refresh asks the banner's own network again: the adapter of the banner on screen
    // still hears its page.
    {kLumen, nullptr, "Done", kLumenAgain},
    {kTangent, nullptr, "Back", kTangentAgain},
    {kCustom, nullptr, "Done", kCustomAgain},
};

bool refreshesToItself(const Race& race) { return race.page.type == race.refreshTo.type; }

std::string nameOf(const Race& race) {
    return std::string(race.page.name) + (refreshesToItself(race) ? "RefreshedToItself" : "");
}

std::string rations(const Race& race) {
    return "{" + std::string(race.page.ration) + R"(,"weight":50,"priority":1},{)" + race.refreshTo.ration +
           R"(,"weight":50,"priority":2})";
}

void PrintTo(const Race& race, std::ostream* out) {
    *out << race.page.name << " refreshed to " << race.refreshTo.name;
}

class PageOpenedAtRefresh : public apptest::AppTest, public ::testing::WithParamInterface<Race> {
protected:
    PageOpenedAtRefresh() {
        runnertest::startAsOnAFreshDevice(services_);
        runnertest::serveCustomAd(services_);
        runnertest::serveNetworks(services_, rations(GetParam()));
        runnertest::serveNoNews(services_);
    }
    ~PageOpenedAtRefresh() override { meridian::MRURLDownload::cancelAllForTesting(); }

    static std::shared_ptr<mediation::SwitchboardView> slot() {
        return app::adView ? app::adView->mediationView() : nullptr;
    }
    static std::shared_ptr<platform::View> shownAd() {
        auto s = slot();
        if (!s)
            return nullptr;
        for (const auto& v : s->subviews())
            if (v->tag() == mediation::SwitchboardView::kAdViewTag)
                return v;
        return nullptr;
    }
    static std::string screen() { return platform::TextRenderer::renderScreen(); }
    static int typeOf(const std::shared_ptr<mediation::SwitchboardAdNetworkAdapter>& adapter) {
        return adapter && adapter->networkConfig() ? adapter->networkConfig()->networkType() : -1;
    }
    // Lets the clock run a second at a time until `done`, at most `limit` seconds.
    static bool runUntil(const std::function<bool()>& done, int limit) {
        for (int i = 0; i < limit && !done(); ++i)
            runner::waitFor(1, true);
        return done();
    }
    // Lets the clock run in short steps until the page has begun to open but is not up yet.
    bool runUntilOpening() const {
        auto opening = [&] {
            auto window = cobalt::CBFullScreenAdWindow::existingWindow();
            return window && window->contentController() && !pageIsUp();
        };
        for (int step = 0; step < kOpeningSteps && !opening(); ++step)
            runner::waitFor(kOpeningStepSeconds, true);
        return opening();
    }
    bool pageIsUp() const { return platform::HitTesting::findTappable(GetParam().closeLabel).has_value(); }
    std::size_t adRequests() const {
        if (refreshesToItself(GetParam()))
            return services_.requestCount(GetParam().page.adPath);
        return services_.requestCount(GetParam().page.adPath) + services_.requestCount(GetParam().refreshTo.adPath);
    }

    // The page network's ad is on screen, answered, and the last request far enough back
    // for a refresh to be made.
    bool pageNetworksAdShown() const {
        auto s = slot();
        if (!s || s->isRequesting() || typeOf(s->currAdapter()) != GetParam().page.type || !s->lastRequestTime())
            return false;
        auto view = s->currAdapter()->adNetworkView();
        if (!view || shownAd() != view)
            return false;
        if (GetParam().openLabel && !platform::HitTesting::findTappable(GetParam().openLabel))
            return false;
        return platform::Clock::current().now() - s->lastRequestTime()->secondsSince1970 > kPastRequestGap;
    }

    // Launches until the page network's ad is on the banner, at rest.
    void launchToThePageNetworksAd() {
        launch();
        runner::settle();
        ASSERT_TRUE(runUntil([] { return slot() && slot()->config(); }, 15)) << screen();
        slot()->setTestDarts(std::vector<double>{kDrawPageNetwork});
        ASSERT_TRUE(runUntil([&] { return pageNetworksAdShown(); }, 5 * kRefreshSeconds)) << screen();
    }

    // Two refresh intervals pass, second by second, with the page up over `banner`.
    void pageStaysOverTheBanner(const std::shared_ptr<platform::View>& banner) {
        for (int second = 0; second < 2 * kRefreshSeconds + 2; ++second) {
            runner::waitFor(1, true);
            ASSERT_TRUE(pageIsUp()) << "the page went after " << second + 1 << " s\n" << screen();
            ASSERT_EQ(shownAd(), banner) << "a new ad replaced the banner after " << second + 1 << " s";
        }
    }

    // The person closes the page: the slot is no longer held back, makes new requests (more
    // than `requestsBefore`), and an ad other than `banner` is shown.
    void closeAndSeeANewAd(std::size_t requestsBefore, const std::shared_ptr<platform::View>& banner) {
        ASSERT_TRUE(platform::HitTesting::tap(GetParam().closeLabel)) << screen();
        ASSERT_TRUE(runUntil([&] { return !pageIsUp(); }, 5)) << screen();
        EXPECT_TRUE(runUntil([] { return !slot()->showingModalView(); }, 5)) << "the slot stayed marked modal";
        slot()->setTestDarts(std::nullopt);
        EXPECT_TRUE(runUntil(
            [&] {
                auto shown = shownAd();
                return adRequests() > requestsBefore && shown && shown != banner && !slot()->isRequesting();
            },
            2 * kRefreshSeconds + 5))
            << screen();
    }

    // Taps `banner` (or the row's button on it), as a person would.
    void tapToOpen(const std::shared_ptr<platform::View>& banner) {
        if (GetParam().openLabel) {
            EXPECT_TRUE(platform::HitTesting::tap(GetParam().openLabel)) << screen();
            return;
        }
        runnertest::tapViewOrSlot(banner, slot());
    }

    fwtest::LoopbackServices services_;
};

TEST_P(PageOpenedAtRefresh, PageStaysUntilClosedThenTheSlotRefreshesAgain) {
    const Race& race = GetParam();
    ASSERT_NO_FATAL_FAILURE(launchToThePageNetworksAd());
    // Held weakly: the test must not keep the banner's adapter alive for the slot.
    std::weak_ptr<mediation::SwitchboardAdNetworkAdapter> opener = slot()->currAdapter();
    auto openerView = shownAd();

    // In one turn: the refresh timer fires and gives the slot to the other network, and the
    // person taps the banner still on screen. Or the tap first, and the timer fires while the
    // page is on its way in.
    slot()->setTestDarts(std::vector<double>{kDrawOtherNetwork});
    ASSERT_TRUE(slot()->refreshTimer());
    if (race.refreshWhileOpening) {
        tapToOpen(openerView);
        ASSERT_TRUE(runUntilOpening()) << screen();
        slot()->refreshTimer()->fire();
    } else {
        slot()->refreshTimer()->fire();
        ASSERT_EQ(typeOf(slot()->currAdapter()), race.refreshTo.type) << "the refresh did not happen";
        ASSERT_NE(slot()->currAdapter(), opener.lock()) << "the refresh did not happen";
        tapToOpen(openerView);
    }
    ASSERT_TRUE(runUntil([&] { return pageIsUp(); }, 5)) << screen();
    const auto underThePage = race.opensOnceTheClickIsAnswered ? shownAd() : openerView;

    // The other network answers; two refresh intervals pass with the page up.
    ASSERT_TRUE(runUntil([] { return !slot()->isRequesting(); }, 10)) << screen();
    const std::size_t requestsWhileUp = adRequests();
    ASSERT_NO_FATAL_FAILURE(pageStaysOverTheBanner(underThePage));
    EXPECT_EQ(adRequests(), requestsWhileUp);

    ASSERT_NO_FATAL_FAILURE(closeAndSeeANewAd(requestsWhileUp, underThePage));
    const std::size_t requestsAfterClose = adRequests();
    EXPECT_TRUE(runUntil([&] { return adRequests() > requestsAfterClose; }, kRefreshSeconds + 5))
        << "the refresh did not resume\n"
        << screen();
}

// The refresh fails at the other network and rolls over to the banner's own network, which
// fails too: the banner stays, and a page then opened on it is heard (the slot holds back)
// until it closes.
TEST_P(PageOpenedAtRefresh, PageOnTheBannerLeftByAFailedRefreshIsHeard) {
    const Race& race = GetParam();
    if (refreshesToItself(race) || race.refreshWhileOpening)
        GTEST_SKIP() << "needs two networks and a page opened by a tap on a banner at rest";
    ASSERT_NO_FATAL_FAILURE(launchToThePageNetworksAd());
    // Held weakly: the test must not keep the banner's adapter alive for the slot.
    std::weak_ptr<mediation::SwitchboardAdNetworkAdapter> opener = slot()->currAdapter();
    auto openerView = shownAd();

    const std::size_t pageRequests = services_.requestCount(race.page.adPath);
    const std::size_t otherRequests = services_.requestCount(race.refreshTo.adPath);
    services_.setFault(race.refreshTo.adPath, services::Fault::errorStatus(404).onlyTimes(1));
    services_.setFault(race.page.adPath, services::Fault::errorStatus(404).onlyTimes(1));
    slot()->setTestDarts(std::vector<double>{kDrawOtherNetwork});
    ASSERT_TRUE(slot()->refreshTimer());
    slot()->refreshTimer()->fire();
    ASSERT_TRUE(runUntil(
        [&] {
            return services_.requestCount(race.refreshTo.adPath) > otherRequests &&
                   services_.requestCount(race.page.adPath) > pageRequests && !slot()->isRequesting() &&
                   slot()->currAdapter() != opener.lock();
        },
        10))
        << "the refresh did not roll over\n"
        << screen();
    ASSERT_EQ(shownAd(), openerView);

    tapToOpen(openerView);
    ASSERT_TRUE(runUntil([&] { return pageIsUp(); }, 5)) << screen();
    EXPECT_TRUE(slot()->showingModalView()) << "the page on the banner went unheard";
    const std::size_t requestsWhileUp = adRequests();
    ASSERT_NO_FATAL_FAILURE(pageStaysOverTheBanner(openerView));
    EXPECT_EQ(adRequests(), requestsWhileUp);

    ASSERT_NO_FATAL_FAILURE(closeAndSeeANewAd(requestsWhileUp, openerView));
}

INSTANTIATE_TEST_SUITE_P(EveryNetworksPage, PageOpenedAtRefresh, ::testing::ValuesIn(kRaces),
                         [](const auto& info) { return nameOf(info.param); });

} // namespace
