// Pages whose scripts never stop never hold the app: the real `ferrowick` binary runs
// `wait 2`, `screen`, `quit` on the manual clock while an ad page's scripts keep coming back and
// running over, for each kind of page the slot shows and each way a script comes back. Every run
// answers its screen within a bound of real time (a hang detector: the page is stopped after
// about two seconds of its scripts) and the page is stopped with its line in the log; where the
// network's client takes the stop as a failed ad, mediation moves on. On the real clock, `quit`
// ends the run promptly with such a page up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "HostileAdPages.h"
#include "SpinningScripts.h"
#include "services/ServiceHost.h"
#include "services/StandardEndpoints.h"

namespace fs = std::filesystem;

namespace {

using runnertest::kAnswerSeconds;
using runnertest::kHangSeconds;
using runnertest::kKinds;
using runnertest::kPeakBytes;
using runnertest::kSlowerBuild;
using runnertest::Outcome;
using runnertest::PageKind;
using runnertest::runFerrowick;

using Way = runnertest::SpinningScript;
const auto& kWays = runnertest::kSpinningScripts;

const Way& wayNamed(std::string_view name) {
    for (const auto& way : kWays)
        if (name == way.name)
            return way;
    std::abort();
}

struct Case {
    const PageKind* kind;
    const Way* way;
    const char* device = "phone";
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.kind->name << " " << c.way->name << " " << c.device;
}

std::string caseName(const Case& c) {
    return std::string(c.kind->name) + "_" + c.way->name + "_" + c.device;
}

// Every kind of page with every way on the phone; on the tablet, every way and every kind once
// (the kinds in turn along the ways), which keeps the table within what a run can afford.
template <std::size_t Ways>
std::vector<Case> tableOf(const Way (&ways)[Ways]) {
    std::vector<Case> cases;
    for (const auto& kind : kKinds)
        for (const auto& way : ways)
            cases.push_back({&kind, &way, "phone"});
    const std::size_t kinds = std::size(kKinds);
    for (std::size_t i = 0; i < std::max(Ways, kinds); ++i)
        cases.push_back({&kKinds[i % kinds], &ways[i % Ways], "tablet"});
    return cases;
}

class PageScriptBudget : public runnertest::HostileAdPage<Case> {};

TEST_P(PageScriptBudget, WaitThenScreenAnswersAndThePageIsStopped) {
    const Case& c = GetParam();
    inject(c.kind->file, c.kind->script, c.way->script);
    const std::string url = serve(c.kind->ration);
    ASSERT_FALSE(url.empty());

    const Outcome run = runFerrowick(home_, "wait 2\nscreen\nquit\n", url, true, c.device);
    ASSERT_TRUE(run.ended) << "still running after " << kHangSeconds << " s\n" << run.screen;
    EXPECT_LT(run.seconds, kAnswerSeconds);
    EXPECT_LT(run.peakBytes, kPeakBytes);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << run.standardError;
    EXPECT_NE(run.screen.find("Ferro Wick"), std::string::npos) << run.screen;
    EXPECT_NE(run.console.find("WebView: stopped the scripts of "), std::string::npos) << run.console;
    if (c.kind->failedAs) {
        EXPECT_TRUE(runnertest::adSettledAfterTheStop(*c.kind, run.console)) << run.console;
    }
}

INSTANTIATE_TEST_SUITE_P(PageKindsAndWaysBack, PageScriptBudget, ::testing::ValuesIn(tableOf(kWays)),
                         [](const ::testing::TestParamInfo<Case>& info) { return caseName(info.param); });

// Pages that make the app's work costly (megabytes of text to lay out, a flood of log lines) or
// run one endless script: each screen is answered as promptly, whether the page is stopped or not.
class CostlyPage : public PageScriptBudget {};

TEST_P(CostlyPage, WaitThenScreenAnswersPromptly) {
    const Case& c = GetParam();
    inject(c.kind->file, c.kind->script, c.way->script);
    const std::string url = serve(c.kind->ration);
    ASSERT_FALSE(url.empty());

    const Outcome run = runFerrowick(home_, "wait 2\nscreen\nwait 2\nscreen\nquit\n", url, true, c.device);
    ASSERT_TRUE(run.ended) << "still running after " << kHangSeconds << " s\n" << run.screen;
    EXPECT_LT(run.seconds, kAnswerSeconds);
    EXPECT_LT(run.peakBytes, kPeakBytes);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << run.standardError;
    EXPECT_NE(run.screen.find("Ferro Wick"), std::string::npos) << run.screen;
}

INSTANTIATE_TEST_SUITE_P(PageKindsAndCosts, CostlyPage, ::testing::ValuesIn(tableOf(runnertest::kCostlyScripts)),
                         [](const ::testing::TestParamInfo<Case>& info) { return caseName(info.param); });

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Cobalt over a longer run, past the slot's next request (the configuration's refresh every
// 30 s): once the driver page is stopped, the next request fails at once too (it would wait for
// a ready notice for good); a display page that is stopped is not loaded again at once with a
// new ad (that would run the same scripts again and again, each page with a fresh budget).
struct CobaltLongRun {
    const char* name;
    const PageKind* kind;
    std::size_t leastFailures; // "Failed to receive ad from Network: cobalt" lines
    std::size_t mostStops;     // pages stopped in the run
};

const CobaltLongRun kCobaltLongRuns[] = {
    {"DriverStoppedThenAnotherRequest", &kKinds[2], 2, 1},
    // The banner's page and the full-screen slot's page, each once.
    {"AdPageStoppedIsNotReloadedAtOnce", &kKinds[3], 1, 2},
};

TEST_F(PageScriptBudget, CobaltAfterAStoppedPage) {
    for (const auto& row : kCobaltLongRuns) {
        SCOPED_TRACE(row.name);
        TearDown();
        host_.reset();
        SetUp();
        inject(row.kind->file, row.kind->script, kWays[0].script);
        const std::string url = serve(row.kind->ration);
        ASSERT_FALSE(url.empty());
        const Outcome run = runFerrowick(home_, "wait 2\nwait 40\nscreen\nquit\n", url, true);
        ASSERT_TRUE(run.ended) << "still running after " << kHangSeconds << " s\n" << run.screen;
        EXPECT_LT(run.seconds, kAnswerSeconds);
        EXPECT_NE(run.screen.find("Ferro Wick"), std::string::npos) << run.screen;
        EXPECT_GE(countOf(run.console, "Failed to receive ad from Network: cobalt"), row.leastFailures)
            << run.console;
        const std::size_t stops = countOf(run.console, "WebView: stopped the scripts of ");
        EXPECT_GE(stops, 1u) << run.console;
        EXPECT_LE(stops, row.mostStops) << run.console;
    }
}

// A page that spins 450 ms of real time every second of clock is never cut in one call, but a
// minute of manual clock passes in far less real time: the page gets its share of the real time
// only, so it is stopped within a few of its calls and `wait 60` takes seconds, not the half
// minute that 60 such calls would.
TEST_F(PageScriptBudget, APageThatSpinsEveryClockSecondIsStopped) {
    // Beyond the same minute with the page as served, in the processor time of the app and its
    // page hosts: less than the 60 calls' 27 s, so the page was stopped before its minute was
    // out. (A page's stop comes after its host's processor time: on a loaded machine a spin of
    // real time takes less of it, so the page spins more often before it is stopped, and the
    // run's real time says more of the machine's load than of the page; on an idle one it stops
    // within a few seconds.)
    constexpr double kSpinningSeconds = 60 * 0.45 * kSlowerBuild;
    inject(kKinds[0].file, kKinds[0].script, "");
    const std::string plainURL = serve(kKinds[0].ration);
    ASSERT_FALSE(plainURL.empty());
    const Outcome plain = runFerrowick(home_, "wait 60\nscreen\nquit\n", plainURL, true);
    ASSERT_TRUE(plain.ended) << plain.screen;
    const Case rows[] = {{&kKinds[0], &runnertest::kSpinEveryClockSecond, "phone"},
                         {&kKinds[2], &runnertest::kSpinEveryClockSecond, "phone"},
                         {&kKinds[1], &runnertest::kSpinEveryClockSecond, "tablet"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(caseName(row));
        TearDown();
        host_.reset();
        SetUp();
        inject(row.kind->file, row.kind->script, row.way->script);
        const std::string url = serve(row.kind->ration);
        ASSERT_FALSE(url.empty());
        const Outcome run = runFerrowick(home_, "wait 60\nscreen\nquit\n", url, true, row.device);
        ASSERT_TRUE(run.ended) << "still running after " << kHangSeconds << " s\n" << run.screen;
        EXPECT_LT(run.processorSeconds, plain.processorSeconds + kSpinningSeconds)
            << "as served: " << plain.processorSeconds << " s";
        EXPECT_NE(run.screen.find("Ferro Wick"), std::string::npos) << run.screen;
        EXPECT_NE(run.console.find("WebView: stopped the scripts of "), std::string::npos) << run.console;
        // Stopped while it loads, the ad fails as fetched; on a loaded machine, where each spin
        // takes less processor time, it may be stopped once it shows, and fails as shown (or, for
        // the driver, once its ad was fetched, which still shows).
        const std::string_view network = std::string_view(row.kind->failedAs).substr(
            std::string_view(row.kind->failedAs).rfind(' ') + 1);
        const std::string failedShown = "Received didFailAd from Network: " + std::string(network) + "::";
        EXPECT_TRUE(runnertest::adSettledAfterTheStop(*row.kind, run.console) ||
                    run.console.find(failedShown) != std::string::npos)
            << run.console;
    }
}

// Several hostile pages at once: the Cobalt driver and the ad page it shows both run scripts that
// never end. Each is stopped, the screen answers within the bound and the ad fails over.
TEST_F(PageScriptBudget, SeveralHostilePagesAtOnce) {
    for (const char* device : {"phone", "tablet"}) {
        SCOPED_TRACE(device);
        TearDown();
        host_.reset();
        SetUp();
        inject(kKinds[2].file, true, wayNamed("BuiltinLoop").script);
        inject(kKinds[3].file, true, wayNamed("Interval").script);
        const std::string url = serve(kKinds[2].ration);
        ASSERT_FALSE(url.empty());
        const Outcome run = runFerrowick(home_, "wait 2\nscreen\nwait 2\nscreen\nquit\n", url, true, device);
        ASSERT_TRUE(run.ended) << "still running after " << kHangSeconds << " s\n" << run.screen;
        EXPECT_LT(run.seconds, kAnswerSeconds);
        EXPECT_LT(run.peakBytes, kPeakBytes);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << run.standardError;
        EXPECT_NE(run.screen.find("Ferro Wick"), std::string::npos) << run.screen;
        EXPECT_GE(countOf(run.console, "WebView: stopped the scripts of "), 1u) << run.console;
        EXPECT_NE(run.console.find(kKinds[2].failedAs), std::string::npos) << run.console;
    }
}

// On the real clock, with an ad page that spins at every turn, the screen is answered and `quit`
// ends the run promptly.
TEST_F(PageScriptBudget, QuitEndsPromptlyOnTheRealClock) {
    inject(kKinds[0].file, false, kWays[0].script);
    const std::string url = serve(kKinds[0].ration);
    ASSERT_FALSE(url.empty());
    const Outcome run = runFerrowick(home_, "wait 2\nscreen\nquit\n", url, false);
    ASSERT_TRUE(run.ended) << "still running after " << kHangSeconds << " s\n" << run.screen;
    EXPECT_LT(run.seconds, kAnswerSeconds);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << run.standardError;
    EXPECT_NE(run.screen.find("Ferro Wick"), std::string::npos) << run.screen;
    EXPECT_NE(run.console.find("WebView: stopped the scripts of "), std::string::npos) << run.console;
}

} // namespace
