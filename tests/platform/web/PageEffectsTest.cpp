// What a page asks the app to carry out (a javascript: URL, image loads, navigations, windows,
// script sources, timers) is the page's work: the app's processor time on it is charged to the
// page, and each kind is capped per command and in flight, so a page that floods the app with
// them is stopped as one whose scripts run over, in bounded processor time and memory. And the
// budget's own rules, each held to a bound of processor time tight enough to fail without it:
// a host that runs past its command's allowance is ended at it, a page that reloads itself keeps
// its view's budget, and all pages together take no more than their share.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "WebTestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/Clock.h"
#include "platform/web/PageWork.h"
#include "platform/web/WebPage.h"
#include "support/LoopbackServices.h"

namespace {

using platform::URL;
using webtest::WebViewTest;

double realSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The processor time of each page host of this process still running (the children of this
// process, read from their /proc entry), by process.
std::map<long long, double> runningHostsSeconds() {
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::map<long long, double> hosts;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // A process may end while it is read.
        std::string stat;
        try {
            std::ifstream in(entry.path() / "stat");
            stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue;
        }
        // "pid (comm) state ppid ... utime stime": the fields after the command's closing ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state, skip;
        long long ppid = 0;
        fields >> state >> ppid;
        if (ppid != ::getpid())
            continue;
        for (int i = 0; i < 9; ++i) // pgrp session tty tpgid flags minflt cminflt majflt cmajflt
            fields >> skip;
        long long utime = 0, stime = 0;
        fields >> utime >> stime;
        hosts[std::stoll(name)] = static_cast<double>(utime + stime) / tick;
    }
    return hosts;
}

double reapedHostsSeconds() {
    rusage reaped{};
    ::getrusage(RUSAGE_CHILDREN, &reaped);
    return static_cast<double>(reaped.ru_utime.tv_sec + reaped.ru_stime.tv_sec) +
           static_cast<double>(reaped.ru_utime.tv_usec + reaped.ru_stime.tv_usec) / 1e6;
}

// The processor time the page hosts of this process take from its making on: those running
// then and since, and those ended (and reaped) meanwhile, less what they had taken before.
class HostsProcessorTime {
public:
    HostsProcessorTime() : before_(runningHostsSeconds()), reapedBefore_(reapedHostsSeconds()) {}
    double seconds() const {
        double total = reapedHostsSeconds() - reapedBefore_;
        const auto now = runningHostsSeconds();
        for (const auto& [pid, seconds] : now) {
            const auto was = before_.find(pid);
            total += seconds - (was != before_.end() ? was->second : 0.0);
        }
        for (const auto& [pid, seconds] : before_)
            if (!now.contains(pid))
                total -= seconds; // ended since: counted whole among the reaped
        return total;
    }

private:
    std::map<long long, double> before_;
    double reapedBefore_;
};

// The peak of this process's resident memory since the last resetPeakMemory(), in bytes.
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
double memoryBytes(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::string_view(field).size())) * 1024;
    return 0;
}
double peakMemoryBytes() {
    return memoryBytes("VmHWM:");
}
double residentBytes() {
    return memoryBytes("VmRSS:");
}

// A build under the thread checker runs everything several times slower.
#if defined(__SANITIZE_THREAD__)
constexpr double kSlowerBuild = 3;
#else
constexpr double kSlowerBuild = 1;
#endif

using PageEffects = WebViewTest;

// The most the app's memory may grow at its peak while a page floods it.
constexpr double kGrowthBytes = 64.0 * 1024 * 1024;

struct Flood {
    const char* name;
    const char* script;
    // A part of the log line that says why the page was stopped.
    const char* why;
};

// What the honest host says when a command asks more of a kind than one of its answers carries.
constexpr const char* kOverAnAnswer = "than one answer of its host carries";

// Each kind of effect a page can ask, asked without end or all at once. Every image and page
// load goes to the test's loopback server (the page's base is http). A command that asks more
// than one answer of the host carries is stopped by the host itself; one that asks more than the
// page's cap but within an answer is stopped by the app's cap.
const Flood kFloods[] = {
    {"javascript: URL that sets itself again",
     "window.fwJ = function () { location.href = 'javascript:fwJ()'; }; fwJ();", "time budget"},
    {"a steady flood of image loads",
     "var n = 0; setInterval(function () { for (var i = 0; i < 20000; i++) { new Image().src = '/x?' + (n++); } }, 50);",
     kOverAnAnswer},
    {"100,000 image loads at once", "for (var i = 0; i < 100000; i++) new Image().src = '/x?' + i;", kOverAnAnswer},
    {"500 image loads at once", "for (var i = 0; i < 500; i++) new Image().src = '/x?' + i;",
     "image loads in one command"},
    {"image loads in flight, a few at a time",
     "var n = 0; setInterval(function () { for (var i = 0; i < 40; i++) new Image().src = '/slow?' + (n++); }, 4);",
     "image loads in flight"},
    // (An answer this large may pass the channel's own bounds first: the host is then ended.)
    {"300,000 navigations", "for (var i = 0; i < 300000; i++) location.href = '/nav?' + i;", nullptr},
    {"windows opened without end",
     "setInterval(function () { for (var i = 0; i < 40; i++) window.open('/w?' + i); }, 50);",
     "navigations in one command"},
    {"javascript: URLs at once", "for (var i = 0; i < 40; i++) location.href = 'javascript:void ' + i;",
     "javascript: URLs in one command"},
    {"timers without end", "for (var i = 0; i < 500; i++) setTimeout(function () {}, 100000);",
     "timers in one command"},
    {"100,000 timers at once", "for (var i = 0; i < 100000; i++) setTimeout(function () {}, 100000);",
     kOverAnAnswer},
};

TEST_F(PageEffects, AFloodOfEffectsIsStoppedInBoundedTimeAndMemory) {
    fwtest::LoopbackServices services;
    // Loads that never answer within the test: they stay in flight.
    services.setFault("/slow", services::Fault::delay(60));
    for (const auto& flood : kFloods) {
        SCOPED_TRACE(flood.name);
        platform::resetPagesShareForTesting();
        platform::LogCapture log;
        delegate->events.clear();
        // The navigations go nowhere (as an ad's view, which opens its clicks elsewhere).
        delegate->decide = [](const platform::URLRequest& request, platform::WebViewNavigationType) {
            return request.url().path() == "/page/index.html" || request.url().host() == "ads.example";
        };
        const std::string html = std::string("<html><body><p>ad</p><script>") + flood.script + "</script></body></html>";
        resetPeakMemory();
        const double residentBefore = residentBytes();
        const double appStart = platform::threadProcessorSeconds();
        const HostsProcessorTime hostsTime;
        const double realStart = realSeconds();
        webView->loadHTMLString(html, URL::parse(services.url("/page/index.html")));
        // On until the page is stopped, or far past what the stop would take.
        while (delegate->count("fail 1") == 0 && platform::threadProcessorSeconds() - appStart < 30 &&
               realSeconds() - realStart < 120 * kSlowerBuild)
            clock.advance(0.005);
        const double app = platform::threadProcessorSeconds() - appStart;
        const double hosts = hostsTime.seconds();
        const double grew = peakMemoryBytes() - residentBefore;
        ASSERT_EQ(delegate->count("fail 1"), 1u) << ::testing::PrintToString(log.lines());
        EXPECT_TRUE(log.contains("stopped the scripts of")) << ::testing::PrintToString(log.lines());
        if (flood.why) {
            EXPECT_TRUE(log.contains(flood.why)) << ::testing::PrintToString(log.lines());
        }
        // The page's bucket (2.5 s), three cuts at most and the commands' graces, on each side.
        EXPECT_LT(app, 3.0 * kSlowerBuild);
        EXPECT_LT(hosts, 6.0 * kSlowerBuild);
        // What the app keeps for the page's effects is capped: its peak grows by no more than
        // a page's few megabytes (the checked build's own overhead included).
        EXPECT_LT(grew, kGrowthBytes) << grew / (1024 * 1024) << " MB";
        webView->loadHTMLString("<p>next</p>", URL::parse("http://ads.example/next.html"));
        clock.advance(0.1);
    }
}

// A page that asks a few of every kind, as an ad does, is never near a cap: it runs on.
TEST_F(PageEffects, AnOrdinaryPageAsksWithinEveryCap) {
    fwtest::LoopbackServices services;
    platform::LogCapture log;
    delegate->decide = [](const platform::URLRequest& request, platform::WebViewNavigationType) {
        return request.url().path().find("/nav") == std::string::npos;
    };
    const std::string html =
        "<html><body><p>ad</p><img src=\"/a.png\"><img src=\"/b.png\"><script>"
        "var done = 0; for (var i = 0; i < 20; i++) { var im = new Image(); im.onerror = im.onload = function () { done++; };"
        " im.src = '/pixel?' + i; }"
        "for (var t = 0; t < 20; t++) setTimeout(function () { done++; }, 10 * t);"
        "var ticks = 0; setInterval(function () { ticks++; }, 100);"
        "location.href = 'javascript:window.ran = 1';"
        "setTimeout(function () { location.href = '/nav?1'; window.open('/nav?2'); }, 50);"
        "</script></body></html>";
    loadHTML(html, services.url("/page/index.html"));
    clock.runUntil([&] {
        clock.advance(0.05);
        return eval("done") == "40";
    });
    clock.advance(60);
    EXPECT_EQ(eval("done + ' ' + window.ran + ' ' + (ticks > 500)"), "40 1 true");
    EXPECT_EQ(delegate->failures(), 0u);
    EXPECT_FALSE(log.contains("stopped the scripts")) << ::testing::PrintToString(log.lines());
}

// A host that runs on past its command's allowance in a built-in of the engine (which the host's
// own cut never sees) is ended by the app at that allowance of its processor time, not at the
// hang monitor's bound of real time (several times as long).
TEST_F(PageEffects, AHostPastItsAllowanceIsEndedAtIt) {
    platform::LogCapture log;
    loadHTML("<p>ad</p><script>setTimeout(function () { var n = new Array(2000001).join('a') + 'b';"
             " (new Array(4000001).join('a')).indexOf(n); }, 10);</script>");
    const HostsProcessorTime hostsTime;
    clock.advance(0.01);
    const double hosts = hostsTime.seconds();
    ASSERT_EQ(delegate->count("fail 1"), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains("ran past their allowance")) << ::testing::PrintToString(log.lines());
    // The command's allowance (what the page's bucket held: at most its capacity) and the
    // answer's grace, with room for the watch's slices and the host's end (its memory given back).
    const double allowance = platform::ScriptBudget::kCapacitySeconds + platform::WebPage::kAnswerGraceSeconds;
    EXPECT_LT(hosts, allowance + 0.75) << "the hang bound would be " << platform::WebPage::hangSeconds(allowance)
                                       << " s";
}

// A page that reloads itself after spinning a while spends one budget over all its loads: it is
// stopped once that budget is spent, as one page that spun as long would be.
TEST_F(PageEffects, APageThatReloadsItselfKeepsItsBudget) {
    platform::LogCapture log;
    const HostsProcessorTime hostsTime;
    const double realStart = realSeconds();
    webView->loadHTMLString("<p>ad</p><script>setInterval(function () { var t = Date.now();"
                            " while (Date.now() - t < 300) {} location.reload(); }, 4);</script>",
                            URL::parse("http://ads.example/page/index.html"));
    // Without the one budget the page never stops: on until far past it. The real-time bound
    // only ends a wait that would never end: on a loaded machine the page's spin, which waits
    // for real time, takes a small part of it on a processor.
    while (delegate->count("fail 1") == 0 && hostsTime.seconds() < 12 && realSeconds() - realStart < 120 * kSlowerBuild)
        clock.advance(0.005);
    const double hosts = hostsTime.seconds();
    ASSERT_EQ(delegate->count("fail 1"), 1u) << hosts << " s\n" << ::testing::PrintToString(log.lines()) << ::testing::PrintToString(delegate->events);
    EXPECT_GE(delegate->count("should http://ads.example/page/index.html 3"), 2u);
    // The bucket (2.5 s), the spin cut at its end and the loads' parsing (about 3 s in all); a
    // budget that started anew with each load lets the page run on well past it.
    EXPECT_LT(hosts, platform::ScriptBudget::kCapacitySeconds + 1.5);
}

// Several pages that spin a little at every turn take no more, all together, than the account
// all pages share holds and fills by: over ten seconds of real time their hosts' processor time
// stays within it, while each page's own bucket alone would let them take nearly all of it.
TEST_F(PageEffects, AllPagesTogetherTakeNoMoreThanTheirShare) {
    constexpr int kPages = 6;
    constexpr double kWindowSeconds = 10;
    platform::LogCapture log;
    std::vector<std::shared_ptr<webtest::RecordingDelegate>> delegates;
    std::vector<std::shared_ptr<platform::WebView>> views;
    for (int i = 0; i < kPages; ++i) {
        delegates.push_back(std::make_shared<webtest::RecordingDelegate>());
        views.push_back(std::make_shared<platform::WebView>(platform::Rect{0, 0, 320, 50}));
        views.back()->setDelegate(delegates.back());
    }
    // Every host started and idle before the window opens. (Six hosts of the checked build
    // start in a few seconds on a machine loaded to four times its processors: the bound only
    // ends a wait that would never end.)
    for (int i = 0; i < kPages; ++i)
        views[static_cast<std::size_t>(i)]->loadHTMLString(
            "<p>ad</p>", URL::parse("http://ads.example/quiet/" + std::to_string(i) + ".html"));
    ASSERT_TRUE(clock.runUntil(
        [&] { return std::all_of(delegates.begin(), delegates.end(), [](const auto& d) { return d->ended(); }); },
        60 * kSlowerBuild));
    platform::resetPagesShareForTesting();
    const HostsProcessorTime hostsTime;
    const double realStart = realSeconds();
    const double clockStart = platform::Clock::current().monotonic();
    for (int i = 0; i < kPages; ++i)
        views[static_cast<std::size_t>(i)]->stringByEvaluatingJavaScriptFromString(
            "setInterval(function () { var t = Date.now(); while (Date.now() - t < 40) {} }, 4);");
    // The clock moves in small steps, so the account fills by little more than the clock.
    while (realSeconds() - realStart < kWindowSeconds)
        clock.advance(0.002);
    const double hosts = hostsTime.seconds();
    const double clockPassed = platform::Clock::current().monotonic() - clockStart;
    const double window = realSeconds() - realStart;
    // What the account held and its share of the idle time: the smaller of the clock's move and
    // the real time no host ran, with room for a command's grace. Without the account the pages
    // take nearly all the window, each running its own bucket dry.
    const double idle = std::min(clockPassed, std::max(window - hosts, 0.0));
    const double share =
        platform::ScriptBudget::kAllPagesCapacitySeconds + platform::ScriptBudget::kRefillShare * idle;
    EXPECT_LT(hosts, share + 1.0) << "in " << window << " s of real time and " << clockPassed << " s of clock";
    for (const auto& d : delegates)
        EXPECT_EQ(d->count("fail 1"), 0u) << "a page that keeps within its own budget is held up, not stopped";
}

} // namespace
