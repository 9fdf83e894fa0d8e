// Every screen a person walks through, on the phone and on the tablet, read on terminals of 30,
// 40, 64 and 80 columns: every label, control and picture name the picture shows is on the text
// screen, in the picture's order, apart from its neighbours, and the picture itself is the same
// at every width. The walk passes the drive with the Upgrade button blinking (its picture and
// the button take turns), each screen the drive opens, and a banner's landing page with its
// toolbar of five buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunnerTestSupport.h"
#include "TextScreenLabels.h"
#include "app/AppFixture.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/ScreenPicture.h"
#include "platform/ui/TextRenderer.h"
#include "runner/CommandInterpreter.h"
#include "runner/Runner.h"
#include "support/LoopbackServices.h"

namespace {

using platform::DeviceProfile;
using platform::TextRenderer;

constexpr int kWidths[] = {30, 40, 64, 80};

struct WalkStep {
    const char* command; // then a second passes
    const char* screen;  // what the screen is, for the failure message
};

constexpr WalkStep kWalk[] = {
    {"screen", "the launch"},
    {"wait 16", "the drive with its banner"},
    {"wait 1", "the drive a second on (the Upgrade button's other turn)"},
    {"tap Storage", "the storage panel"},
    {"tap Storage", "the drive again"},
    {"tap Edit", "the list in editing"},
    {"tap Edit", "the list"},
    {"tap Sort", "the sorted list"},
    {"tap Help", "the help pages"},
    {"tap Back", "the drive after help"},
    {"tap More", "the more-apps page"},
    {"tap Close", "the drive after more apps"},
    {"tap Invite", "the invitation e-mail"},
    {"tap Cancel", "the drive after the e-mail"},
    {"tap Settings", "the settings"},
    {"toggle Enable passkey lock", "the settings with the pass-key fields"},
    {"toggle Enable passkey lock", "the settings without them"},
    {"tap Back", "the drive after the settings"},
    {"tap Ad", "the banner's landing page"},
    {"tap Done", "the drive after the landing page"},
    {"push {\"applink\":\"123456\"}", "the push-news panel"},
    {"tap Close news", "the drive after the news"},
};

// The picture of the screen as its display list records it: texts and where they landed.
std::vector<std::string> pictureTexts() {
    std::vector<std::string> texts;
    for (const auto& op : platform::ScreenPicture::composeScreen().ops())
        if (op.kind == platform::DrawOp::Kind::Text)
            texts.push_back(op.text + "@" + std::to_string(op.frame.x()) + "," + std::to_string(op.frame.y()));
    return texts;
}

class TextScreenWidths : public apptest::AppTest, public ::testing::WithParamInterface<DeviceProfile> {
protected:
    TextScreenWidths() {
        platform::Device::setProfile(GetParam());
        runnertest::startAsOnAFreshDevice(services_);
        runnertest::serveCustomAd(services_);
        runnertest::serveNetworks(services_,
                                  R"({"type":9,"nid":"widths-custom","nname":"custom","weight":100,"priority":1})");
    }
    ~TextScreenWidths() override { TextRenderer::setColumns(0); }

    fwtest::LoopbackServices services_;
};

TEST_P(TextScreenWidths, EveryTextShowsInThePicturesOrderAtEveryWidth) {
    addFile("holiday-photos.zip", 123'456'789);
    addFile("Quarterly-report-2023-final-version-for-the-board.pdf", 9'999);
    addFile("photo.jpg", 543);
    runner::CommandInterpreter interpreter([](double seconds) { runner::waitFor(seconds, true); });
    launch();
    runner::settle();
    int upgradeShown = 0;
    for (const auto& step : kWalk) {
        SCOPED_TRACE(step.screen);
        const auto result = runner::runCommand(interpreter, step.command);
        ASSERT_TRUE(result.ok) << step.command << ": " << result.output << TextRenderer::renderScreen();
        if (std::string(step.command) == "tap Ad") {
            ASSERT_TRUE(runnertest::runUntil([] { return platform::HitTesting::findTappable("Done").has_value(); },
                                             10))
                << TextRenderer::renderScreen();
        }
        runner::waitFor(1, true);
        TextRenderer::setColumns(0);
        const std::vector<std::string> picture = pictureTexts();
        const std::string full = TextRenderer::renderScreen();
        upgradeShown += full.find("[Upgrade]") != std::string::npos;
        upgradeShown += full.find("<upgrade.png>") != std::string::npos;
        for (int columns : kWidths) {
            TextRenderer::setColumns(columns);
            EXPECT_EQ(TextRenderer::columns(), columns);
            EXPECT_TRUE(runnertest::noLineWiderThan(columns));
            EXPECT_TRUE(runnertest::everyTextShowsInThePicturesOrder());
            EXPECT_TRUE(runnertest::tapsMatchTheTextScreen()) << columns << " columns";
            EXPECT_EQ(pictureTexts(), picture) << "the picture changed at " << columns << " columns";
        }
        TextRenderer::setColumns(0);
    }
    EXPECT_GT(upgradeShown, 0) << "the walk never saw the Upgrade button or its picture";
}

INSTANTIATE_TEST_SUITE_P(Devices, TextScreenWidths, ::testing::Values(DeviceProfile::Phone, DeviceProfile::Tablet),
                         [](const auto& info) { return runnertest::deviceName(info.param); });

} // namespace
