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

#include "SpinningScripts.h"
#include "services/ServiceHost.h"
#include "services/StandardEndpoints.h"

namespace fs = std::filesystem;

namespace {

// A build under the thread checker runs everything several times slower.
#if defined(__SANITIZE_THREAD__)
constexpr double kSlowerBuild = 3;
#else
constexpr double kSlowerBuild = 1;
#endif
// The most a run may take in real time before it counts as hung (it is killed then).
constexpr double kHangSeconds = 180 * kSlowerBuild;
// A run ends within this; without the budget over time it never would. A run takes 5–10 s on an
// idle machine; a page is stopped for the processor time its host spent, and on a machine loaded
// to four or five times its cores the app and the host each get a fifth of a processor or less,
// so launch, the ad's load, the page's allowance, the screen and the exit all take several times
// as long (up to 80 s seen): the bound leaves room for that, and a page never stopped is still
// killed at kHangSeconds with no stop in its log.
constexpr double kAnswerSeconds = 120 * kSlowerBuild;
// The most memory a run takes at its peak (the checked build's own overhead included): a page's
// host is killed at its ceiling, so a page that grows its document never takes the app with it.
constexpr double kPeakBytes = 1.5 * 1024 * 1024 * 1024;

using Way = runnertest::SpinningScript;
const auto& kWays = runnertest::kSpinningScripts;

struct PageKind {
    const char* name;
    const char* ration;   // the configuration's one network
    const char* file;     // the fixture the hostile script goes into
    bool script;          // the fixture is a script (else a page: the script goes in before </body>)
    // The mediation's line when the network's ad failed: a stopped page fails its ad, shown or
    // not, so mediation moves on; none where only the page is stopped so far.
    const char* failedAs;
};

const PageKind kKinds[] = {
    {"Lumen", R"({"type":1,"nid":"p-lumen","nname":"lumen","weight":100,"priority":1,"key":"fw-lumen"})",
     "lumen/ad-banner.html", false, "Failed to receive ad from Network: lumen"},
    {"Meridian", R"({"type":6,"nid":"p-meridian","nname":"meridian","weight":100,"priority":1,"key":"fw-e2e"})",
     "meridian/ad.html", false, "Failed to receive ad from Network: meridian"},
    {"CobaltDriver", R"({"type":7,"nid":"p-cobalt","nname":"cobalt","weight":100,"priority":1,"key":"fw-cobalt"})",
     "cobalt/driver.js", true, "Failed to receive ad from Network: cobalt"},
    {"CobaltAdPage", R"({"type":7,"nid":"p-cobalt","nname":"cobalt","weight":100,"priority":1,"key":"fw-cobalt"})",
     "cobalt/display.js", true, "Failed to receive ad from Network: cobalt"},
    {"Orbis", R"({"type":18,"nid":"p-orbis","nname":"orbis","weight":100,"priority":1,"key":"fw-orbis"})",
     "orbis/ad-live.xml", false, "Failed to receive ad from Network: orbis"},
    {"Tangent",
     R"({"type":2,"nid":"p-tangent","nname":"tangent","weight":100,"priority":1,)"
     R"("key":{"publisherID":"fw-tangent","siteID":"fw-site","spotID":"fw-spot"}})",
     "tangent/banner.html", false, "Failed to receive ad from Network: tangent"},
};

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

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Outcome {
    bool ended = false; // within kHangSeconds
    int status = -1;
    double seconds = 0;
    std::string screen;
    std::string console;
    double peakBytes = 0;
};

// Runs `ferrowick` on `home` with `script` against `servicesURL`; kills it past kHangSeconds.
Outcome runFerrowick(const fs::path& home, const std::string& script, const std::string& servicesURL,
                     bool manualClock, const char* device = "phone") {
    Outcome outcome;
    const fs::path scriptFile = home.parent_path() / "script.txt";
    std::ofstream(scriptFile) << script;
    int out[2];
    if (::pipe(out) != 0)
        return outcome;
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<std::string> args = {FERROWICK_BINARY, "--home", home.string(), "--device", device,
                                         "--services", servicesURL, "--script", scriptFile.string()};
        if (manualClock)
            args.push_back("--manual-clock");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(FERROWICK_BINARY, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (child < 0) {
        ::close(out[0]);
        return outcome;
    }
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    char buffer[4096];
    for (;;) {
        const double left = kHangSeconds - elapsed();
        if (left <= 0)
            break;
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0)
            continue;
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            outcome.ended = true;
            break;
        }
        outcome.screen.append(buffer, static_cast<std::size_t>(n));
    }
    if (!outcome.ended)
        ::kill(child, SIGKILL);
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    // The run's peak, the page hosts it started and waited for included.
    outcome.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024;
    outcome.seconds = elapsed();
    outcome.status = status;
    ::close(out[0]);
    outcome.console = readFile(home / "Library" / "Logs" / "console.log");
    return outcome;
}

class PageScriptBudget : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "fw-page-budget-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        fixtures_ = folder_ / "fixtures";
        fs::copy(FERROWICK_FIXTURES, fixtures_, fs::copy_options::recursive);
        home_ = folder_ / "home";
        fs::create_directories(home_ / "Documents");
    }
    void TearDown() override {
        if (host_)
            host_->stop();
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // Puts `script` into the fixture `file`: at the end of a script, else as a script of its own
    // at the end of the page's body.
    void inject(const std::string& file, bool isScript, const std::string& script) {
        const fs::path path = fixtures_ / file;
        std::string text = readFile(path);
        ASSERT_FALSE(text.empty()) << file;
        if (isScript) {
            text += "\n" + script + "\n";
        } else {
            const std::string tag = "<script>" + script + "</script>";
            const auto body = text.rfind("</body>");
            if (body == std::string::npos)
                text += tag;
            else
                text.insert(body, tag);
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    // The services on the altered fixtures, with one network in the configuration and no news.
    std::string serve(const std::string& ration) {
        host_ = std::make_unique<services::ServiceHost>(fixtures_.string());
        services::installStandardEndpoints(*host_);
        const std::string config =
            R"({"extra":{"refresh_interval":30,"transition":0},"rations":[)" + ration + "]}";
        host_->handle("GET", "/switchboard/getInfo.php", [config](const services::LoggedRequest&) {
            return services::ServiceReply{200, config, "application/json", {}};
        });
        for (const char* path :
             {"/applications/newNews/newNewsPhone.php", "/applications/newNews/newNewsPad.php"})
            host_->setFault(path, services::Fault::errorStatus(404));
        return host_->start();
    }

    fs::path folder_, fixtures_, home_;
    std::unique_ptr<services::ServiceHost> host_;
};

TEST_P(PageScriptBudget, WaitThenScreenAnswersAndThePageIsStopped) {
    const Case& c = GetParam();
    inject(c.kind->file, c.kind->script, c.way->script);
    const std::string url = serve(c.kind->ration);
    ASSERT_FALSE(url.empty());

    const Outcome run = runFerrowick(home_, "wait 2\nscreen\nquit\n", url, true, c.device);
    ASSERT_TRUE(run.ended) << "still running after " << kHangSeconds << " s\n" << run.screen;
    EXPECT_LT(run.seconds, kAnswerSeconds);
    EXPECT_LT(run.peakBytes, kPeakBytes);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_NE(run.screen.find("Ferro Wick"), std::string::npos) << run.screen;
    EXPECT_NE(run.console.find("WebView: stopped the scripts of "), std::string::npos) << run.console;
    if (c.kind->failedAs) {
        EXPECT_NE(run.console.find(c.kind->failedAs), std::string::npos) << run.console;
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
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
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
    // Beyond the same minute with the page as served: less than the 60 calls' 27 s, so the
    // page was stopped before its minute was out. (A page's stop comes after its host's
    // processor time: on a loaded machine a spin of real time takes less of it, so the page
    // spins more often before it is stopped; on an idle one it stops within a few seconds.)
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
        EXPECT_LT(run.seconds, plain.seconds + kSpinningSeconds) << "as served: " << plain.seconds << " s";
        EXPECT_NE(run.screen.find("Ferro Wick"), std::string::npos) << run.screen;
        EXPECT_NE(run.console.find("WebView: stopped the scripts of "), std::string::npos) << run.console;
        EXPECT_NE(run.console.find(row.kind->failedAs), std::string::npos) << run.console;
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
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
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
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_NE(run.screen.find("Ferro Wick"), std::string::npos) << run.screen;
    EXPECT_NE(run.console.find("WebView: stopped the scripts of "), std::string::npos) << run.console;
}

} // namespace
