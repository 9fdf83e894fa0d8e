// A Meridian video's landing page through the real application: whatever order of taps,
// background, refresh and foreground the person takes, the drive is never left covered by a
// landing page with no way out.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "RunnerTestSupport.h"
#include "app/AppFixture.h"
#include "mediation/SwitchboardConfigStore.h"
#include "mediation/SwitchboardView.h"
#include "meridian/MRHandshake.h"
#include "meridian/MROverlayView.h"
#include "meridian/MRURLDownload.h"
#include "meridian/MRVideoCache.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/Window.h"
#include "runner/Runner.h"
#include "services/MeridianEndpoints.h"
#include "services/StandardEndpoints.h"
#include "support/LoopbackServices.h"

namespace {

// The services answer with this one entry alone, of type 6 and keyed "fw-meridian", so every pick
// the slot makes falls on Meridian.
constexpr const char* kMeridianOnly =
    R"({"type":6,"nid":"e2e-meridian","nname":"meridian","weight":100,"priority":1,"key":"fw-meridian"})";
constexpr std::string_view kTrackStart = "/meridian/track/start";
// The labels a landing page may offer as its way out, tried in this order; each counts as on
// screen when the text screen holds it in brackets, as "[Done]".
constexpr const char* kWaysOut[] = {"Done", "Back", "Close", "Cancel", "OK"};

class MeridianOverlayWayOut : public apptest::AppTest {
protected:
    MeridianOverlayWayOut() {
        runnertest::startAsOnAFreshDevice(services_);
        runnertest::serveNetworks(services_, kMeridianOnly);
        runnertest::serveNoNews(services_);
    }
    ~MeridianOverlayWayOut() override { meridian::MRURLDownload::cancelAllForTesting(); }

    // Waits one second of the clock at a time until done holds or limit waits have passed, then
    // asks done once more, so a condition met on the last wait still counts; a limit of 0 only
    // checks it.
    bool runUntil(const std::function<bool()>& done, int limit) {
        for (int i = 0; i < limit && !done(); ++i)
            runner::waitFor(1, true);
        return done();
    }
    static bool onScreen(std::string_view text) {
        return platform::TextRenderer::renderScreen().find(text) != std::string::npos;
    }
    // The landing pages on screen: overlays in any window.
    static int overlaysOnScreen() {
        // Each drawn MROverlayView in each window counts, so two landing pages stacked on each
        // other count as 2.
        int found = 0;
        for (const auto& window : platform::Application::shared().windows())
            for (const auto& view : platform::HitTesting::drawnViews(*window))
                if (std::dynamic_pointer_cast<meridian::MROverlayView>(view))
                    ++found;
        return found;
    }
    static bool aWayOutIsOnScreen() {
        for (const char* label : kWaysOut)
            if (onScreen(std::string("[") + label + "]"))
                return true;
        return false;
    }

    fwtest::LoopbackServices services_;
};

} // namespace

TEST_F(MeridianOverlayWayOut, EveryLandingPageOfTheVideoHasAWayOut) {
    launch();
    runner::settle();
    // The first request caches the video; the next pick plays it.
    ASSERT_TRUE(runUntil([] { return std::filesystem::exists(meridian::MRVideoCache::markerPath()); }, 30));
    // A start tracked on the services marks the cached video as playing; the screen is then
    // searched for the prefix "Learn mo" of its button's label.
    ASSERT_TRUE(runUntil([&] { return services_.requestCount(kTrackStart) >= 1; }, 60));
    ASSERT_TRUE(runUntil([] { return onScreen("Learn mo"); }, 15)) << platform::TextRenderer::renderScreen();

    // The interpreter's waits move the clock and run the application, as the fixture's own waits
    // do.
    runner::CommandInterpreter commands([](double seconds) { runner::waitFor(seconds, true); });
    bool sawLandingPage = false;
    for (const char* line : {"tap Learn more", "background", "refresh", "tap Learn more", "foreground", "wait 2"}) {
        SCOPED_TRACE(line);
        runner::runCommand(commands, line);
        sawLandingPage = sawLandingPage || overlaysOnScreen() > 0;
        // Every step is checked right after it runs; a landing page left up by the background step
        // is counted as seen, but no way out is demanded while the application is in the
        // background.
        if (overlaysOnScreen() > 0 && std::string_view(line) != "background") {
            EXPECT_TRUE(aWayOutIsOnScreen()) << platform::TextRenderer::renderScreen();
        }
    }
    ASSERT_TRUE(sawLandingPage);
    // Each landing page closes by its way out, and the drive comes back.
    for (int round = 0; round < 5 && overlaysOnScreen() > 0; ++round) {
        // Each round taps the first label in kWaysOut that hits and waits 2 s; at most five rounds
        // run, one per landing page still up.
        bool tapped = false;
        for (const char* label : kWaysOut)
            if (!tapped && platform::HitTesting::tap(label))
                tapped = true;
        ASSERT_TRUE(tapped) << platform::TextRenderer::renderScreen();
        runner::waitFor(2, true);
    }
    // Pages still up after five rounds fail here.
    EXPECT_EQ(overlaysOnScreen(), 0) << platform::TextRenderer::renderScreen();
}
