// Ad pages that flood the app with what they ask it to carry out (image loads, navigations,
// windows, timers, javascript: URLs) never hold or swell it: the real `ferrowick` binary runs
// `wait 2`, `screen`, `quit` with each kind of page the slot shows made to ask each of them
// without end or all at once, on the manual clock and on the real one, on the phone and the
// tablet. Every run answers its screen within the bound, its memory at its peak stays within a
// bound that the floods would pass without their caps, the page is stopped with its line in the
// log and the network's ad fails over.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "HostileAdPages.h"

namespace {

using runnertest::kKinds;
using runnertest::Outcome;
using runnertest::PageKind;

// The peak of a run's memory, the app and its page hosts (each held to its own ceiling) counted
// together: a run whose ad page keeps to itself peaks well below it under the checked build; the
// floods took several hundred megabytes more before their caps.
constexpr double kPeakBytes = 900.0 * 1024 * 1024;

struct Effect {
    const char* name;
    const char* script;
};

// What a page asks in floods. (The javascript: URL that sets itself again and the steady flood of
// image loads are among the ways a script comes back, run on every kind of page and landing page
// on the manual clock by the tests of spinning pages; here on the real clock too.)
const Effect kEffects[] = {
    {"ScriptURLSelfCall", "window.fwJ = function () { location.href = 'javascript:fwJ()'; }; fwJ();"},
    {"ImageFlood",
     "var fwN = 0; setInterval(function () {"
     " for (var i = 0; i < 20000; i++) { new Image().src = '/x?' + (fwN++); } }, 50);"},
    {"ImagesAtOnce", "for (var i = 0; i < 100000; i++) new Image().src = '/x?' + i;"},
    // Absolute URLs, as some pages are shown from a string with no base to resolve against (a
    // loopback port where nothing listens, should one be loaded).
    {"NavigationsAtOnce", "for (var i = 0; i < 300000; i++) location.href = 'http://127.0.0.1:9/fw-nav?' + i;"},
    {"WindowFlood",
     "setInterval(function () { for (var i = 0; i < 1000; i++) window.open('http://127.0.0.1:9/fw-w?' + i); }, 50);"},
    {"TimerFlood", "for (var i = 0; i < 100000; i++) setTimeout(function () {}, 100000);"},
};

struct Case {
    const PageKind* kind;
    const Effect* effect;
    const char* device;
    bool manualClock;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.kind->name << " " << c.effect->name << " " << c.device << (c.manualClock ? " manual" : " real");
}

// On the phone, every effect on every kind of page: the two that come back without end on the
// real clock (on the manual one they are among the spinning pages' ways), the rest on the manual
// clock. On the tablet, every effect and every kind once (the kinds in turn along the effects).
constexpr std::size_t kComingBack = 2; // the first kComingBack effects

std::vector<Case> table() {
    std::vector<Case> cases;
    for (const auto& kind : kKinds)
        for (std::size_t e = 0; e < std::size(kEffects); ++e)
            cases.push_back({&kind, &kEffects[e], "phone", e >= kComingBack});
    const std::size_t kinds = std::size(kKinds), effects = std::size(kEffects);
    for (std::size_t i = 0; i < std::max(kinds, effects); ++i)
        cases.push_back({&kKinds[i % kinds], &kEffects[i % effects], "tablet", true});
    return cases;
}

class PageEffectsRun : public runnertest::HostileAdPage<Case> {};

TEST_P(PageEffectsRun, WaitThenScreenAnswersAndThePageIsStopped) {
    const Case& c = GetParam();
    inject(c.kind->file, c.kind->script, c.effect->script);
    const std::string url = serve(c.kind->ration);
    ASSERT_FALSE(url.empty());

    // On the real clock the ad's page may come up a while after the start, and its stop comes
    // after the processor time it took, which a loaded machine spreads over more real time: the
    // screen is asked again once the log shows the stop.
    const Outcome run =
        c.manualClock
            ? runnertest::runFerrowick(home_, "wait 2\nscreen\nquit\n", url, true, c.device)
            : runnertest::runFerrowick(home_, "wait 2\nscreen\n", url, false, c.device, nullptr,
                                       runnertest::ThenFeed{"WebView: stopped the scripts of ", "screen\nquit\n"});
    ASSERT_TRUE(run.ended) << "still running after " << runnertest::kHangSeconds << " s\n" << run.screen;
    EXPECT_LT(run.seconds, runnertest::kAnswerSeconds);
    EXPECT_LT(run.peakBytes, kPeakBytes) << run.peakBytes / (1024 * 1024) << " MB";
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << run.standardError;
    EXPECT_NE(run.screen.find("Ferro Wick"), std::string::npos) << run.screen;
    EXPECT_NE(run.console.find("WebView: stopped the scripts of "), std::string::npos) << run.console;
    EXPECT_TRUE(runnertest::adSettledAfterTheStop(*c.kind, run.console)) << run.console;
}

INSTANTIATE_TEST_SUITE_P(PageKindsAndEffects, PageEffectsRun, ::testing::ValuesIn(table()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             const Case& c = info.param;
                             return std::string(c.kind->name) + "_" + c.effect->name + "_" + c.device +
                                    (c.manualClock ? "_manual" : "_real");
                         });

} // namespace
