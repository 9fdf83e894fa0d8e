// A landing page whose scripts never stop never holds the app, and its way out stays: the real
// application, the real mediation view, each network's real adapter and client, and the
// embedded services over loopback HTTP, with each network's landing page replaced by one whose
// script comes back and never ends, for each way a script comes back. A tap on the banner (or on the control that opens the
// page) opens the page; the clock then runs on, the page is stopped with its line in the log, the page's close control is still on the
// screen, and a tap on it closes the page.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "RunnerTestSupport.h"
#include "SpinningScripts.h"
#include "app/AppFixture.h"
#include "mediation/SwitchboardAdNetworkAdapter.h"
#include "mediation/SwitchboardView.h"
#include "meridian/MRURLDownload.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "promo/AdViewController.h"
#include "runner/Runner.h"
#include "services/CobaltEndpoints.h"
#include "services/LumenEndpoints.h"
#include "services/OrbisEndpoints.h"
#include "services/TangentEndpoints.h"
#include "support/LoopbackServices.h"

namespace {

using runnertest::runUntil;

// The slot's refresh interval in the served configuration.
constexpr int kRefreshSeconds = 30;

// A landing page running `script`.
std::string spinningPage(const char* script) {
    return std::string("<html><head><title>Landing</title></head><body><p>Landing</p><script>") + script +
           "</script></body></html>";
}

struct BrowserCase {
    const char* name;
    const char* ration;      // the configuration's one entry
    const char* landingPath; // the page the banner's tap ends on
    const char* openLabel;   // opens the page; none: a tap on the ad itself does
    const char* closeLabel;  // the page's way out
    // The browser's alert that its page failed to load, over the page until it is closed.
    const char* alertLabel;
    // Where the browser closes itself when its page fails, the way out of what is under it.
    const char* wayOutUnder = nullptr;
};

const BrowserCase kBrowsers[] = {
    {"Lumen", R"({"type":1,"nid":"spin-lumen","nname":"lumen","weight":100,"priority":1,"key":"fw-lumen"})",
     services::kLumenLandingPath.data(), nullptr, "Done", nullptr},
    {"Cobalt", R"({"type":7,"nid":"spin-cobalt","nname":"cobalt","weight":100,"priority":1,"key":"fw-cobalt"})",
     services::kCobaltLandingPath.data(), nullptr, "Done", nullptr},
    {"Orbis", R"({"type":18,"nid":"spin-orbis","nname":"orbis","weight":100,"priority":1,"key":"fw-orbis"})",
     services::kOrbisLandingPath.data(), nullptr, "Done", "OK"},
    {"Tangent",
     R"({"type":2,"nid":"spin-tangent","nname":"tangent","weight":100,"priority":1,)"
     R"("key":{"publisherID":"fw-tangent","siteID":"fw-site","spotID":"fw-spot"}})",
     services::kTangentLandingPath.data(), nullptr, "Back", nullptr},
    // The custom ad's in-app browser.
    {"Custom", R"({"type":9,"nid":"spin-custom","nname":"custom","weight":100,"priority":1})", "/landing/banner.html",
     nullptr, "Done", nullptr},
    // A Meridian video's landing page, opened by the video's own button while the video plays
    // (the first request caches the video; a later one plays it, with its buttons). Its browser
    // closes when its page fails, back to the video and the video's own way out.
    {"Meridian", R"({"type":6,"nid":"spin-meridian","nname":"meridian","weight":100,"priority":1,"key":"fw-meridian"})",
     "/landing/banner.html", "Learn more", "Close", nullptr, "close"},
};

struct Case {
    const BrowserCase* browser;
    const runnertest::SpinningScript* way;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.browser->name << " " << c.way->name; }

class LandingPageScriptBudget : public apptest::AppTest, public ::testing::WithParamInterface<Case> {
protected:
    LandingPageScriptBudget() {
        runnertest::startAsOnAFreshDevice(services_);
        runnertest::serveCustomAd(services_);
        runnertest::serveNetworks(services_, GetParam().browser->ration);
        runnertest::serveNoNews(services_);
        const std::string page = spinningPage(GetParam().way->script);
        services_.handle("GET", GetParam().browser->landingPath, [page](const services::LoggedRequest&) {
            return services::ServiceReply{200, page, "text/html; charset=utf-8", {}};
        });
    }
    ~LandingPageScriptBudget() override { meridian::MRURLDownload::cancelAllForTesting(); }

    std::shared_ptr<mediation::SwitchboardView> slot() {
        return app::adView ? app::adView->mediationView() : nullptr;
    }
    static std::string screen() { return platform::TextRenderer::renderScreen(); }
    bool pageIsUp() const {
        return platform::HitTesting::findTappable(GetParam().browser->closeLabel).has_value();
    }

    platform::LogCapture log_;
    fwtest::LoopbackServices services_;
};

TEST_P(LandingPageScriptBudget, TheSpinningPageIsStoppedAndItsWayOutCloses) {
    const BrowserCase& c = *GetParam().browser;
    launch();
    runner::settle();

    if (c.openLabel) {
        ASSERT_TRUE(runUntil([&] { return platform::HitTesting::findTappable(c.openLabel).has_value(); },
                             4 * kRefreshSeconds))
            << screen();
        ASSERT_TRUE(platform::HitTesting::tap(c.openLabel)) << screen();
    } else {
        // An ad whose request a loaded machine kept past the settle's limit comes with the next
        // refresh.
        ASSERT_TRUE(runnertest::runUntilBroughtAbout(
            [&] { return slot() && slot()->adExists() && slot()->currAdapter(); }, 4 * kRefreshSeconds))
            << screen() << ::testing::PrintToString(log_.lines());
        auto adapter = slot()->currAdapter();
        runnertest::tapViewOrSlot(adapter->adNetworkView(), slot());
    }

    ASSERT_TRUE(runnertest::runUntilBroughtAbout([&] { return services_.requestCount(c.landingPath) > 0; }, 10))
        << screen() << ::testing::PrintToString(log_.lines());
    const std::string stopped = "WebView: stopped the scripts of " + services_.url(c.landingPath);
    // The stop comes after the processor time the page took: a page whose loads a loaded machine
    // kept past the settle's limit is waited for in real time, and the clock's bound only ends a
    // wait that would never end (the budget's own bounds are held in processor time where it is
    // kept).
    ASSERT_TRUE(runnertest::runUntilBroughtAbout([&] { return log_.contains(stopped); }, 60))
        << screen() << ::testing::PrintToString(log_.lines());
    runner::waitFor(2, true);

    // The way out is on the screen (behind the browser's alert, which says so) and closes the page.
    if (c.alertLabel) {
        ASSERT_TRUE(platform::HitTesting::tap(c.alertLabel)) << screen();
    }
    const char* wayOut = c.wayOutUnder ? c.wayOutUnder : c.closeLabel;
    if (c.wayOutUnder) {
        EXPECT_FALSE(pageIsUp()) << screen();
    }
    ASSERT_TRUE(platform::HitTesting::findTappable(wayOut).has_value()) << screen();
    ASSERT_TRUE(platform::HitTesting::tap(wayOut)) << screen();
    EXPECT_TRUE(runUntil([&] { return !platform::HitTesting::findTappable(wayOut).has_value(); }, 5)) << screen();
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const auto& browser : kBrowsers)
        for (const auto& way : runnertest::kSpinningScripts)
            cases.push_back({&browser, &way});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryNetworksBrowser, LandingPageScriptBudget, ::testing::ValuesIn(allCases()),
                         [](const auto& info) {
                             return std::string(info.param.browser->name) + "_" + info.param.way->name;
                         });

} // namespace
