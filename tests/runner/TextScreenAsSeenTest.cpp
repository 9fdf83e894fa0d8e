// What the text screen shows, read from a person's side on the phone and the tablet: a control
// reads as pressable exactly when `tap` presses it, a row's picture that failed to load reads
// as its words, a text that moves on a narrow terminal stays in its table row, and the text
// shows no words the picture does not draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "RunnerTestSupport.h"
#include "app/RootViewController.h"
#include "platform/runloop/Clock.h"
#include "app/AppFixture.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "runner/CommandInterpreter.h"
#include "runner/Runner.h"
#include "support/LoopbackServices.h"

namespace {

using runnertest::occurrences;
using platform::DeviceProfile;
using platform::HitTesting;
using platform::TextRenderer;

std::string screen() {
    return TextRenderer::renderScreen();
}

class AsSeen : public apptest::AppTest, public ::testing::WithParamInterface<DeviceProfile> {
protected:
    AsSeen() {
        platform::Device::setProfile(GetParam());
        runnertest::startAsOnAFreshDevice(services_);
        runnertest::serveNetworks(
            services_,
            R"({"type":1,"nid":"seen-lumen","nname":"lumen","weight":100,"priority":1,"key":"fw-lumen"})");
        runnertest::serveNoNews(services_);
    }

    // Runs a command as `ferrowick` does; it must not fail.
    void run(const std::string& command) {
        auto result = interpreter_.execute(command);
        EXPECT_EQ(result.output.rfind("error:", 0), std::string::npos) << command << ": " << result.output;
    }

    fwtest::LoopbackServices services_;
    runner::CommandInterpreter interpreter_{[](double seconds) { runner::waitFor(seconds, true); }};
};

// The Upgrade button blinks with the picture laid over it, which takes no touches: whenever a
// touch presses the button, the text shows it as pressable ("[Upgrade]") and not as the bare
// picture lying over it; when it shows no "[Upgrade]", `tap Upgrade` finds nothing.
TEST_P(AsSeen, TheUpgradeButtonReadsPressableExactlyWhenTapPressesIt) {
    launch();
    runner::settle();
    int pressable = 0;
    for (int step = 0; step < 16; ++step) {
        runner::waitFor(0.5, true);
        const std::string text = screen();
        const bool tappable = HitTesting::findTappable("Upgrade").has_value();
        EXPECT_EQ(text.find("[Upgrade]") != std::string::npos, tappable) << "at step " << step << "\n" << text;
        if (tappable) {
            ++pressable;
            EXPECT_EQ(text.find("<upgrade.png>"), std::string::npos) << "at step " << step << "\n" << text;
        }
    }
    EXPECT_GT(pressable, 0) << "the button never showed";
}

// A tap that waits for the blinking Upgrade button ends as soon as the button shows: it costs
// the clock no more than the button's turn away (a blink) and one look, beyond what a tap on the
// shown button costs. What came while it waited (the blinks) is not the tap's to settle.
TEST_P(AsSeen, ATapThatWaitsForItsLabelEndsWhenTheLabelShows) {
    launch();
    runner::settle();
    auto& clock = platform::Clock::current();
    auto clockAfter = [&](const std::string& command) {
        const double before = clock.monotonic();
        const auto result = runner::runCommand(interpreter_, command);
        EXPECT_TRUE(result.ok) << command << ": " << result.output << screen();
        return clock.monotonic() - before;
    };
    constexpr double kLook = 0.25; // how often a waiting tap looks again
    auto stepUntil = [&](bool tappable) {
        for (int step = 0; step < 40; ++step) {
            if (HitTesting::findTappable("Upgrade").has_value() == tappable)
                return true;
            runner::waitFor(kLook, true);
        }
        return false;
    };
    ASSERT_TRUE(stepUntil(true)) << screen();
    const double onTheShownButton = clockAfter("tap Upgrade");
    ASSERT_TRUE(stepUntil(false)) << screen();
    const double waiting = clockAfter("tap Upgrade");
    EXPECT_LE(waiting, onTheShownButton + app::RootViewController::kBlinkInterval + kLook)
        << "a tap on the shown button took " << onTheShownButton << " s of clock";
}

// A row of More apps whose picture cannot be loaded shows what its picture shows, "Unable to
// load" and "tap to try again", and the application's name once: the name `tap` presses it by.
TEST_P(AsSeen, AMoreAppsPictureThatFailsReadsAsItsWords) {
    services_.setFault("/promo/images/more-2.png", services::Fault::errorStatus(404));
    launch();
    runner::settle();
    run("tap More");
    ASSERT_TRUE(runnertest::runUntil(
        [] { return screen().find("Unable to load") != std::string::npos && HitTesting::findTappable("Ferro Docs"); },
        10))
        << screen();
    const std::string text = screen();
    EXPECT_EQ(occurrences(text, "Unable to load"), 1) << text;
    EXPECT_EQ(occurrences(text, "tap to try again"), 1) << text;
    EXPECT_EQ(occurrences(text, "Ferro Photo"), 1) << text;
    EXPECT_NE(text.find("[Ferro Photo]"), std::string::npos) << text;
    EXPECT_TRUE(HitTesting::findTappable("Ferro Photo")) << text;
    run("tap Close");
}

// No caret: the picture draws the field being edited as its text alone.
TEST_P(AsSeen, TheFieldBeingEditedShowsNoCaret) {
    launch();
    runner::settle();
    run("tap Settings");
    run("toggle Enable passkey lock");
    run("tap Pass key");
    run("type 24");
    bool field = false;
    for (const auto& text : TextRenderer::placedTexts())
        if (std::dynamic_pointer_cast<const platform::TextField>(text.view))
            for (const auto& line : text.lines) {
                field = true;
                EXPECT_EQ(line.text.find('_'), std::string::npos) << line.text << "\n" << screen();
            }
    EXPECT_TRUE(field) << screen();
    run("toggle Enable passkey lock");
}

INSTANTIATE_TEST_SUITE_P(Devices, AsSeen, ::testing::Values(DeviceProfile::Phone, DeviceProfile::Tablet),
                         [](const auto& info) { return runnertest::deviceName(info.param); });

// The custom icon ad's picture shows by a name, as every picture does.
class CustomIconAd : public apptest::AppTest, public ::testing::WithParamInterface<DeviceProfile> {
protected:
    CustomIconAd() {
        platform::Device::setProfile(GetParam());
        runnertest::startAsOnAFreshDevice(services_);
        runnertest::serveNetworks(services_,
                                  R"({"type":9,"nid":"seen-custom","nname":"custom","weight":100,"priority":1})");
        runnertest::serveNoNews(services_);
        runnertest::serveCustomIconAd(services_);
    }
    fwtest::LoopbackServices services_;
};

TEST_P(CustomIconAd, TheIconShowsByItsName) {
    launch();
    runner::settle();
    ASSERT_TRUE(runnertest::runUntil([] { return screen().find("Notes that keep") != std::string::npos; }, 30))
        << screen();
    runner::waitFor(2, true);
    EXPECT_NE(screen().find("<ad image>"), std::string::npos) << screen();
}

// The custom banner's landing page: the page's toolbar reads as its picture shows it, [Open]
// and [Done] side by side on one row, a blank between, at the screen's own width and on
// narrower terminals; where the row has no room left for [Done] beside [Open], [Done] goes on
// the next line, never run into [Open] nor further down.
class CustomBannerPage : public apptest::AppTest, public ::testing::WithParamInterface<DeviceProfile> {
protected:
    CustomBannerPage() {
        platform::Device::setProfile(GetParam());
        runnertest::startAsOnAFreshDevice(services_);
        runnertest::serveCustomAd(services_);
        runnertest::serveNetworks(services_,
                                  R"({"type":9,"nid":"seen-custom","nname":"custom","weight":100,"priority":1})");
        runnertest::serveNoNews(services_);
    }
    ~CustomBannerPage() override { TextRenderer::setColumns(0); }
    fwtest::LoopbackServices services_;
    runner::CommandInterpreter interpreter_{[](double seconds) { runner::waitFor(seconds, true); }};
};

TEST_P(CustomBannerPage, TheToolbarsButtonsShareTheirRow) {
    launch();
    runner::settle();
    ASSERT_TRUE(runnertest::runUntil([] { return HitTesting::findTappable("Ad").has_value(); }, 30)) << screen();
    runner::waitFor(1, true);
    interpreter_.execute("tap Ad");
    ASSERT_TRUE(runnertest::runUntil([] { return HitTesting::findTappable("Done").has_value(); }, 10)) << screen();
    runner::waitFor(1, true);
    for (int columns : {0, 120, 80, 64, 40, 30}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        TextRenderer::setColumns(columns);
        const platform::TextCanvas canvas = TextRenderer::renderCanvas();
        int openRow = -1, doneRow = -1;
        for (const auto& text : canvas.placedTexts())
            for (const auto& line : text.lines) {
                if (line.text == "[Open]" && line.shows)
                    openRow = line.row;
                if (line.text == "[Done]" && line.shows)
                    doneRow = line.row;
            }
        ASSERT_GE(openRow, 0) << canvas.toString();
        const std::string openLine = canvas.row(openRow);
        if (doneRow == openRow) {
            // [Open], then one blank or more, then [Done].
            const std::size_t open = openLine.find("[Open]");
            ASSERT_NE(open, std::string::npos) << canvas.toString();
            const std::size_t done = openLine.find_first_not_of(' ', open + std::string("[Open]").size());
            EXPECT_GT(done, open + std::string("[Open]").size()) << canvas.toString();
            EXPECT_EQ(openLine.substr(std::min(done, openLine.size()), 6), "[Done]") << canvas.toString();
        } else {
            EXPECT_EQ(doneRow, openRow + 1) << canvas.toString();
            EXPECT_GT(int(openLine.size() + std::string(" [Done]").size()), canvas.columns())
                << "[Done] left a row with room for it\n"
                << canvas.toString();
        }
    }
    TextRenderer::setColumns(0);
    interpreter_.execute("tap Done");
}

INSTANTIATE_TEST_SUITE_P(Devices, CustomBannerPage, ::testing::Values(DeviceProfile::Phone, DeviceProfile::Tablet),
                         [](const auto& info) { return runnertest::deviceName(info.param); });

INSTANTIATE_TEST_SUITE_P(Devices, CustomIconAd, ::testing::Values(DeviceProfile::Phone, DeviceProfile::Tablet),
                         [](const auto& info) { return runnertest::deviceName(info.param); });

// On a narrow terminal a text that meets another takes a free row: it stays inside the table
// row it belongs to, so a folder's size never reads as the next file's.
struct Narrow {
    DeviceProfile device;
    int columns;
};

class NarrowRows : public apptest::AppTest, public ::testing::WithParamInterface<Narrow> {
protected:
    NarrowRows() {
        platform::Device::setProfile(GetParam().device);
        runnertest::startAsOnAFreshDevice(services_);
        runnertest::serveNetworks(
            services_,
            R"({"type":1,"nid":"narrow-lumen","nname":"lumen","weight":100,"priority":1,"key":"fw-lumen"})");
        runnertest::serveNoNews(services_);
        TextRenderer::setColumns(GetParam().columns);
    }
    ~NarrowRows() override { TextRenderer::setColumns(0); }
    fwtest::LoopbackServices services_;
};

TEST_P(NarrowRows, EveryTextOfARowStaysInItsRows) {
    std::filesystem::create_directory(documents() / "Holiday pictures");
    addFile("Holiday pictures/beach.jpg", 4'000);
    addFile("photo.jpg", 543);
    addFile("notes.txt", 12'345);
    launch();
    runner::settle();
    const double cellWidth = platform::Screen::main().bounds().width() / double(TextRenderer::columns());
    int checked = 0;
    for (const auto& text : TextRenderer::placedTexts()) {
        std::shared_ptr<const platform::View> cell;
        for (auto v = text.view; v && !cell; v = v->superview())
            if (std::dynamic_pointer_cast<const platform::TableViewCell>(v))
                cell = v;
        if (!cell)
            continue;
        const auto rows = platform::TextCanvas::cellsFor(cell->convertRectTo(cell->bounds(), nullptr), cellWidth);
        for (const auto& line : text.lines) {
            if (!line.shows)
                continue;
            ++checked;
            EXPECT_TRUE(line.row >= rows.top && line.row < rows.bottom)
                << "\"" << line.text << "\" on row " << line.row << ", its table row takes rows " << rows.top
                << " to " << rows.bottom - 1 << "\n"
                << screen();
        }
    }
    EXPECT_GT(checked, 0) << screen();
}

INSTANTIATE_TEST_SUITE_P(Widths, NarrowRows,
                         ::testing::Values(Narrow{DeviceProfile::Phone, 30}, Narrow{DeviceProfile::Phone, 40},
                                           Narrow{DeviceProfile::Tablet, 30}),
                         [](const auto& info) {
                             return runnertest::deviceName(info.param.device) + std::to_string(info.param.columns);
                         });

} // namespace
