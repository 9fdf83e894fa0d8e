// The banner shows every ad that arrives after a Cobalt landing page closes: the real
// `ferrowick` binary on the default services, as a person runs it. Cobalt's ad is on the
// banner; the person opens its page and closes it a few seconds before the slot's refresh, and
// closing it has Cobalt's banner fade out for its next ad. On the tablet Cobalt's view, its
// wrappers, the slot and the banner host are all of one size: a fade that climbed past Cobalt's
// own view left the host every network shows in at alpha 0, and the ads that came after it
// (Lumen's, Orbis's, Meridian's) were never seen. Each screen after the page closes must show
// the banner, and the ads that arrive must show on it.
#include <gtest/gtest.h>

#include "ProgramOutput.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The headlines of Cobalt's demo ads: the banner at the start shows one of them.
constexpr const char* kCobaltHeadlines[] = {"Ferro Wick Pro", "Cloud Locker", "Photo Press"};
// The texts of the ads the refreshes after the page bring on the default services.
constexpr const char* kLaterAdTexts[] = {"Lumen test ad", "Try the Orbis sample ad"};
// What a Meridian video ad shows while it plays over the drive, banner included.
constexpr const char* kVideoPlaying = "seconds remaining";

// The script: Cobalt's ad is on the banner at 50 s, the slot refreshes at 60 s.
constexpr const char* kScript = "wait 50\nscreen\n"
                                "tap Ad\nwait 2\nscreen\n"
                                "tap Done\nwait 1\nscreen\n"
                                "wait 30\nscreen\n"
                                "wait 30\nscreen\n"
                                "wait 30\nscreen\n"
                                "quit\n";

struct Device {
    const char* name;
    int rows; // the text screen's rows
};

class BannerAfterCobaltPage : public ::testing::TestWithParam<Device> {
protected:
    // Runs the script on `device`; answers the screens it wrote, in order.
    std::vector<std::string> run(const Device& device) {
        const fs::path scriptFile = scratch_.folder() / "script.txt";
        std::ofstream(scriptFile) << kScript;
        const std::string command = std::string(FERROWICK_BINARY) + " --home '" + scratch_.home().string() +
                                    "' --device " + device.name + " --manual-clock --script '" +
                                    scriptFile.string() + "' 2>/dev/null";
        int status = 0;
        std::string output = fwtest::programOutput(command, status);
        EXPECT_EQ(status, 0);
        std::vector<std::string> lines;
        for (std::size_t end; (end = output.find('\n')) != std::string::npos; output.erase(0, end + 1))
            lines.push_back(output.substr(0, end));
        // Every screen has the same number of rows.
        std::vector<std::string> screens;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i % static_cast<std::size_t>(device.rows) == 0)
                screens.emplace_back();
            screens.back() += lines[i] + "\n";
        }
        return screens;
    }

    fwtest::ScratchHome scratch_{"fw-fade-"};
};

bool showsAny(const std::string& screen, const auto& texts) {
    return std::any_of(std::begin(texts), std::end(texts),
                       [&](const char* text) { return screen.find(text) != std::string::npos; });
}

TEST_P(BannerAfterCobaltPage, EveryAdThatArrivesShows) {
    const auto screens = run(GetParam());
    ASSERT_EQ(screens.size(), 6u);
    // Cobalt's ad is on the banner, and its page opens on a tap.
    ASSERT_TRUE(showsAny(screens[0], kCobaltHeadlines)) << "no Cobalt ad on the banner at the start\n"
                                                        << screens[0];
    ASSERT_NE(screens[1].find("[Done]"), std::string::npos) << "Cobalt's page did not open\n" << screens[1];

    // From the close on, the drive shows its banner (but while a video ad plays over it, and
    // on the screen after one: the slot a video played from stays empty until its next ad).
    std::string after;
    for (std::size_t i = 2; i < screens.size(); ++i) {
        const auto showsVideo = [&](std::size_t at) { return screens[at].find(kVideoPlaying) != std::string::npos; };
        if (!showsVideo(i) && !showsVideo(i - 1)) {
            EXPECT_NE(screens[i].find("[Ad]"), std::string::npos)
                << "no banner on screen " << i + 1 << " after the page closed\n"
                << screens[i];
        }
        after += screens[i];
    }
    for (const char* text : kLaterAdTexts)
        EXPECT_NE(after.find(text), std::string::npos) << "\"" << text << "\" never showed after the page closed";
}

INSTANTIATE_TEST_SUITE_P(Devices, BannerAfterCobaltPage,
                         ::testing::Values(Device{"phone", 30}, Device{"tablet", 64}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
