// Each network's banner and landing page read on the text screen where the picture shows them,
// on the phone and on the tablet: every text on the row of its middle, broken into lines as the
// picture sets it, the page's links that `tap` presses in brackets, and exactly what `tap`
// presses bracketed. And the text screen at the width of a narrow terminal: the tablet's
// screens at 80 and 120 columns keep every label, in order, in no line longer than the width.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RunnerTestSupport.h"
#include "TextScreenLabels.h"
#include "app/AppFixture.h"
#include "mediation/SwitchboardView.h"
#include "platform/ui/Application.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "promo/AdViewController.h"
#include "runner/CommandInterpreter.h"
#include "runner/Runner.h"
#include "support/LoopbackServices.h"

namespace {

struct NetworkCase {
    const char* name;
    const char* ration;     // the configuration's one entry
    const char* closeLabel; // the landing page's way out
};

const NetworkCase kNetworks[] = {
    {"Lumen", R"({"type":1,"nid":"rows-lumen","nname":"lumen","weight":100,"priority":1,"key":"fw-lumen"})",
     "Done"},
    {"Cobalt",
     R"({"type":7,"nid":"rows-cobalt","nname":"cobalt","weight":100,"priority":1,"key":"fw-cobalt"})",
     "Done"},
    {"Orbis", R"({"type":18,"nid":"rows-orbis","nname":"orbis","weight":100,"priority":1,"key":"fw-orbis"})",
     "Done"},
    {"Tangent",
     R"({"type":2,"nid":"rows-tangent","nname":"tangent","weight":100,"priority":1,)"
     R"("key":{"publisherID":"fw-tangent","siteID":"fw-site","spotID":"fw-spot"}})",
     "Back"},
    {"Custom", R"({"type":9,"nid":"rows-custom","nname":"custom","weight":100,"priority":1})", "Done"},
};

struct Row {
    NetworkCase network;
    platform::DeviceProfile device;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.network.name << " on the " << runnertest::deviceName(row.device);
}

std::string screen() {
    return platform::TextRenderer::renderScreen();
}

// Lets the clock run a second at a time until `done`, at most `limit` seconds.
bool runUntil(const std::function<bool()>& done, int limit) {
    for (int i = 0; i < limit && !done(); ++i)
        runner::waitFor(1, true);
    return done();
}

class NetworkTextRows : public apptest::AppTest, public ::testing::WithParamInterface<Row> {
protected:
    NetworkTextRows() {
        platform::Device::setProfile(GetParam().device);
        runnertest::startAsOnAFreshDevice(services_);
        runnertest::serveCustomAd(services_);
        runnertest::serveNetworks(services_, GetParam().network.ration);
        runnertest::serveNoNews(services_);
    }

    std::shared_ptr<mediation::SwitchboardView> slot() {
        return app::adView ? app::adView->mediationView() : nullptr;
    }

    fwtest::LoopbackServices services_;
};

TEST_P(NetworkTextRows, TheBannerAndItsPageReadWhereThePictureShowsThem) {
    launch();
    runner::settle();
    ASSERT_TRUE(runUntil([&] { return slot() && slot()->adExists() && slot()->currAdapter(); }, 20))
        << screen();
    runner::waitFor(1, true);
    EXPECT_TRUE(runnertest::everyTextOnItsRow()) << "the banner";
    EXPECT_TRUE(runnertest::tapsMatchTheTextScreen()) << "the banner";

    auto adapter = slot()->currAdapter();
    runnertest::tapViewOrSlot(adapter->adNetworkView(), slot());
    const char* close = GetParam().network.closeLabel;
    ASSERT_TRUE(runUntil([&] { return platform::HitTesting::findTappable(close).has_value(); }, 10))
        << screen();
    runner::waitFor(1, true);
    EXPECT_TRUE(runnertest::everyTextOnItsRow()) << "the landing page";
    EXPECT_TRUE(runnertest::tapsMatchTheTextScreen()) << "the landing page";
    EXPECT_TRUE(runnertest::everyShownLabelOnTheTextScreen()) << "the landing page";
}

std::vector<Row> rows() {
    std::vector<Row> all;
    for (const auto& network : kNetworks)
        for (auto device : {platform::DeviceProfile::Phone, platform::DeviceProfile::Tablet})
            all.push_back({network, device});
    return all;
}

INSTANTIATE_TEST_SUITE_P(EveryNetwork, NetworkTextRows, ::testing::ValuesIn(rows()), [](const auto& info) {
    return std::string(info.param.network.name) + runnertest::deviceName(info.param.device);
});

// The tablet's screens at the widths of narrow terminals.
class NarrowTerminal : public apptest::AppTest, public ::testing::WithParamInterface<int> {
protected:
    NarrowTerminal() {
        platform::Device::setProfile(platform::DeviceProfile::Tablet);
        runnertest::startAsOnAFreshDevice(services_);
        runnertest::serveNetworks(
            services_,
            R"({"type":1,"nid":"narrow-lumen","nname":"lumen","weight":100,"priority":1,"key":"fw-lumen"})");
        runnertest::serveNoNews(services_);
        platform::TextRenderer::setColumns(GetParam());
    }
    ~NarrowTerminal() override { platform::TextRenderer::setColumns(0); }

    void expectFits(const std::string& where) {
        EXPECT_EQ(platform::TextRenderer::columns(), GetParam());
        EXPECT_TRUE(runnertest::noLineWiderThan(GetParam())) << where;
        EXPECT_TRUE(runnertest::everyTextOnItsRow(false)) << where;
        EXPECT_TRUE(runnertest::everyShownLabelOnTheTextScreen()) << where;
        EXPECT_TRUE(platform::TextRenderer::overlaps().empty()) << where << "\n" << screen();
        EXPECT_TRUE(runnertest::tapsMatchTheTextScreen()) << where;
    }

    fwtest::LoopbackServices services_;
};

TEST_P(NarrowTerminal, EveryLabelShowsInTheWidth) {
    addFile("holiday-photos.zip", 123'456'789);
    addFile("Quarterly-report-2023-final-version-for-the-board.pdf", 9'999);
    runner::CommandInterpreter interpreter([](double seconds) { runner::waitFor(seconds, true); });
    launch();
    runner::settle();
    auto step = [&](const std::string& command) {
        auto result = interpreter.execute(command);
        EXPECT_EQ(result.output.rfind("error:", 0), std::string::npos) << command << ": " << result.output;
        interpreter.execute("wait 1");
    };
    step("wait 16");
    expectFits("the drive");
    step("tap Settings");
    expectFits("the settings");
    step("toggle Enable passkey lock");
    expectFits("the settings with the pass-key fields");
    step("toggle Enable passkey lock");
    step("tap Back");
    step("tap More");
    expectFits("the more-apps page");
    step("tap Close");
    // The banner's landing page, opened by tapping the banner as a person does.
    step("tap Ad");
    ASSERT_TRUE(runUntil([] { return platform::HitTesting::findTappable("Done").has_value(); }, 10))
        << screen();
    expectFits("the landing page");
}

INSTANTIATE_TEST_SUITE_P(Columns, NarrowTerminal, ::testing::Values(80, 120),
                         [](const auto& info) { return std::to_string(info.param) + "Columns"; });

} // namespace
