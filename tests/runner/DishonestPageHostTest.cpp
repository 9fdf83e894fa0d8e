// A page host that lies never holds the app: the real `ferrowick` binary, with its page hosts
// replaced by one that passes a real host's answers on, changed (tests/pagehost/LyingHost.cpp:
// the ad's page says which lie), runs `wait 2`, `screen`, `quit` on the manual clock on phone and
// tablet. For each lie (a document too deep or too wide, a flood of image loads, navigations,
// timers or log lines in one answer) the run answers its screen within a bound of processor
// time, the app's memory stays under a bound, the host is ended for its answer and the ad fails
// over; the drive shows.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "HostileAdPages.h"

namespace {

using runnertest::kHangSeconds;
using runnertest::kSlowerBuild;
using runnertest::Outcome;

// The processor time a whole run may take, the app's and its hosts' (the liar's own making of
// 200,000 messages included): an honest run takes a few seconds; one that believed a lie
// spends minutes carrying out 200,000 loads, or never ends.
constexpr double kMostProcessorSeconds = 40 * kSlowerBuild;
// The run's peak: 200,000 navigations believed took 510 MB in the release build; the checked
// builds' own overhead puts an honest run at about 430 MB.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kPeakBytes = 640.0 * 1024 * 1024;
#else
constexpr double kPeakBytes = 300.0 * 1024 * 1024;
#endif

const char* const kLumen = R"({"type":1,"nid":"p-lumen","nname":"lumen","weight":100,"priority":1,"key":"fw-lumen"})";

struct Case {
    const char* lie;
    const char* device;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const char* device : {"phone", "tablet"})
        for (const char* lie : {"deep", "wide", "images", "navigations", "timers", "logs"})
            all.push_back({lie, device});
    return all;
}

class DishonestPageHost : public runnertest::HostileAdPage<Case> {
protected:
    // The Lumen ad's page names the lie its host tells.
    void markAdPage(const std::string& lie) {
        const runnertest::fs::path path = fixtures_ / "lumen" / "ad-banner.html";
        std::string text = runnertest::readFile(path);
        ASSERT_FALSE(text.empty());
        const std::string mark = "<!-- fw-lie:" + lie + " -->";
        const auto body = text.rfind("</body>");
        if (body == std::string::npos)
            text += mark;
        else
            text.insert(body, mark);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
};

TEST_P(DishonestPageHost, WaitThenScreenAnswersAndTheAdFailsOver) {
    const Case& c = GetParam();
    markAdPage(c.lie);
    const std::string url = serve(kLumen);
    ASSERT_FALSE(url.empty());
    const Outcome run =
        runnertest::runFerrowick(home_, "wait 2\nscreen\nquit\n", url, true, c.device, FW_LYING_HOST);
    ASSERT_TRUE(run.ended) << "still running after " << kHangSeconds << " s\n" << run.screen;
    EXPECT_LT(run.processorSeconds, kMostProcessorSeconds);
    EXPECT_LT(run.peakBytes, kPeakBytes);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << run.standardError;
    EXPECT_NE(run.screen.find("Ferro Wick"), std::string::npos) << run.screen;
    EXPECT_NE(run.console.find("WebView: killed a page host for "), std::string::npos) << run.console;
    EXPECT_NE(run.console.find("Failed to receive ad from Network: lumen"), std::string::npos) << run.console;
}

INSTANTIATE_TEST_SUITE_P(LiesAndDevices, DishonestPageHost, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = std::string(info.param.lie) + "_" + info.param.device;
                             return name;
                         });

} // namespace
