// A network's landing page, overlay or full-screen ad stays until the person closes it: the
// real application, the real mediation view, each network's real adapter and client, and the
// embedded services over loopback HTTP. While the page is up the slot's refresh timer fires,
// with or without a trip to the background and back, and neither replaces the banner nor takes
// the page away; once the page is closed the refresh goes on.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "RunnerTestSupport.h"
#include "app/AppFixture.h"
#include "mediation/SwitchboardAdNetworkAdapter.h"
#include "mediation/SwitchboardAdNetworkConfig.h"
#include "mediation/SwitchboardView.h"
#include "meridian/MRURLDownload.h"
#include "meridian/MRVideoCache.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "promo/AdViewController.h"
#include "runner/Runner.h"
#include "support/LoopbackServices.h"

namespace {

using runnertest::runUntil;

// The slot's refresh interval in the served configuration.
constexpr int kRefreshSeconds = 30;

struct PageCase {
    const char* name;
    int type;
    const char* ration;     // the configuration's one entry
    const char* adPath;     // the network's ad request, made again by each refresh
    const char* openLabel;  // opens the page; none: a tap on the ad itself does
    const char* closeLabel; // the page's way out, on screen while it is up
};

const PageCase kPages[] = {
    {"Lumen", 1, R"({"type":1,"nid":"stay-lumen","nname":"lumen","weight":100,"priority":1,"key":"fw-lumen"})",
     "/lumen/ad", nullptr, "Done"},
    // A Meridian video's landing page, opened by the video's own button while the video plays.
    {"Meridian", 6,
     R"({"type":6,"nid":"stay-meridian","nname":"meridian","weight":100,"priority":1,"key":"fw-meridian"})",
     "/meridian/getAd.php5", "Learn more", "Close"},
    {"Cobalt", 7, R"({"type":7,"nid":"stay-cobalt","nname":"cobalt","weight":100,"priority":1,"key":"fw-cobalt"})",
     "/cobalt/AdBridgeServer/v2/ad.zip", nullptr, "Done"},
    {"Orbis", 18, R"({"type":18,"nid":"stay-orbis","nname":"orbis","weight":100,"priority":1,"key":"fw-orbis"})",
     "/orbis/showad.asm", nullptr, "Done"},
    {"Tangent", 2,
     R"({"type":2,"nid":"stay-tangent","nname":"tangent","weight":100,"priority":1,)"
     R"("key":{"publisherID":"fw-tangent","siteID":"fw-site","spotID":"fw-spot"}})",
     "/tangent/a/ads", nullptr, "Back"},
    // The custom ad's in-app browser.
    {"Custom", 9, R"({"type":9,"nid":"stay-custom","nname":"custom","weight":100,"priority":1})",
     "/switchboard/custom.php", nullptr, "Done"},
};

struct Row {
    PageCase page;
    bool tripToBackground;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.page.name << (row.tripToBackground ? " with a trip to the background" : "");
}

class LandingPageStays : public apptest::AppTest, public ::testing::WithParamInterface<Row> {
protected:
    LandingPageStays() {
        runnertest::startAsOnAFreshDevice(services_);
        runnertest::serveCustomAd(services_);
        runnertest::serveNetworks(services_, GetParam().page.ration);
        runnertest::serveNoNews(services_);
    }
    ~LandingPageStays() override { meridian::MRURLDownload::cancelAllForTesting(); }

    std::shared_ptr<mediation::SwitchboardView> slot() {
        return app::adView ? app::adView->mediationView() : nullptr;
    }
    static std::string screen() { return platform::TextRenderer::renderScreen(); }
    bool pageIsUp() const { return platform::HitTesting::findTappable(GetParam().page.closeLabel).has_value(); }

    // Opens the row's page; answers the adapter whose ad opened it.
    std::shared_ptr<mediation::SwitchboardAdNetworkAdapter> openPage() {
        const PageCase& page = GetParam().page;
        if (page.openLabel) {
            // The first request caches the video; a later one plays it, with its buttons.
            EXPECT_TRUE(runUntil([&] { return platform::HitTesting::findTappable(page.openLabel).has_value(); },
                                 4 * kRefreshSeconds))
                << screen();
            auto adapter = slot() ? slot()->currAdapter() : nullptr;
            EXPECT_TRUE(platform::HitTesting::tap(page.openLabel)) << screen();
            return adapter;
        }
        EXPECT_TRUE(runUntil([&] { return slot() && slot()->adExists() && slot()->currAdapter(); }, 15)) << screen();
        auto adapter = slot() ? slot()->currAdapter() : nullptr;
        if (!adapter)
            return nullptr;
        runnertest::tapViewOrSlot(adapter->adNetworkView(), slot());
        return adapter;
    }

    fwtest::LoopbackServices services_;
};

TEST_P(LandingPageStays, NoRefreshReplacesTheBannerUntilThePageCloses) {
    const Row& row = GetParam();
    launch();
    runner::settle();

    auto opener = openPage();
    ASSERT_TRUE(opener);
    ASSERT_EQ(opener->networkConfig()->networkType(), row.page.type);
    ASSERT_TRUE(runUntil([&] { return pageIsUp(); }, 5)) << screen();

    if (row.tripToBackground) {
        platform::Application::shared().enterBackground();
        runner::settle();
        platform::Application::shared().enterForeground();
        runner::settle();
    }

    // Two refresh intervals pass with the page up: the timer fires at least twice.
    const std::size_t adRequests = services_.requestCount(row.page.adPath);
    for (int second = 0; second < 2 * kRefreshSeconds + 2; ++second) {
        runner::waitFor(1, true);
        ASSERT_TRUE(pageIsUp()) << "the page went after " << second + 1 << " s\n" << screen();
        ASSERT_EQ(slot()->currAdapter(), opener) << "a refresh replaced the banner after " << second + 1 << " s";
    }
    EXPECT_EQ(services_.requestCount(row.page.adPath), adRequests);

    // The person closes the page; the next refresh brings a new ad from the network.
    ASSERT_TRUE(platform::HitTesting::tap(row.page.closeLabel)) << screen();
    EXPECT_TRUE(runUntil([&] { return !pageIsUp(); }, 5)) << screen();
    EXPECT_TRUE(runUntil(
        [&] { return slot()->currAdapter() != opener && services_.requestCount(row.page.adPath) > adRequests; },
        2 * kRefreshSeconds + 5))
        << screen();
}

std::vector<Row> rows() {
    std::vector<Row> all;
    for (const auto& page : kPages)
        for (bool trip : {false, true})
            all.push_back({page, trip});
    return all;
}

INSTANTIATE_TEST_SUITE_P(EveryNetworksPage, LandingPageStays, ::testing::ValuesIn(rows()), [](const auto& info) {
    return std::string(info.param.page.name) + (info.param.tripToBackground ? "WithATrip" : "Staying");
});

} // namespace
