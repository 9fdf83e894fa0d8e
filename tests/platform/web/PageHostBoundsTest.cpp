// A page's host is code a page may have taken over: what it answers is checked against the
// channel's limits before the app acts on any of it, and the kernel holds what it can do.
// - A host that lies (tests/pagehost/LyingHost.cpp, a real host behind it) with a document too
//   deep or too wide, too many effects of any kind, or parts too long, is ended as broken: the
//   page fails (scripts stopped) promptly, and the app takes no more memory for it.
// - The real host runs confined (no new privileges, a system-call filter, an empty environment,
//   few descriptors), and a process confined as it is cannot open a file, connect or start a
//   process (tests/pagehost/ConfinedProbe.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "WebTestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/pagehost/Confinement.h"
#include "platform/web/PageProcess.h"

namespace {

// What a lying answer may cost the app's main thread at most, in processor time, from the load
// to the page's failure (the liar's own work of making 200,000 messages is its own; checked
// builds run slower). Believing the answer takes minutes (200,000 loads) or never ends.
#if defined(__SANITIZE_THREAD__)
// The thread checker slows reading a frame of 200,000 messages to about 1.4 s on a quiet machine.
constexpr double kMostProcessorSeconds = 6.0;
#elif defined(__SANITIZE_ADDRESS__)
// About 2 s on a loaded machine (four times as much work as it has cores).
constexpr double kMostProcessorSeconds = 4.0;
#else
constexpr double kMostProcessorSeconds = 0.3;
#endif
// And in real time, whatever the machine's load (a hang detector only: under the thread checker
// on a loaded machine, the page failed after more than 10 s).
constexpr double kHangSeconds = 60;
// What the app's peak may grow by for one lie (200,000 navigations believed took 510 MB).
constexpr long kMostGrowthKilobytes = 160 * 1024;

double threadProcessorSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long peakKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct LieRow {
    const char* name;
    bool aboutDocument;  // told in the page's snapshot (after its load), else in its load's answer
    bool outOfLimits;    // refused for the channel's limits (else a frame that does not read)
};

const LieRow kLies[] = {
    {"deep", true, true},          {"wide", true, true},          {"long-text", true, true},
    {"many-attributes", true, true}, {"out-of-order", true, true}, {"images", false, true},
    {"navigations", false, true},  {"timers", false, true},       {"cancels", false, true},
    {"scripts", false, true},      {"laters", false, true},       {"logs", false, true},
    {"loads", false, true},        {"long-url", false, true},     {"long-log", false, true},
    {"long-body", false, true},    {"long-result", false, true},  {"unknown-kind", false, true},
    {"no-end", false, true},       {"garbage", false, false},     {"oversize", false, false},
};

class DishonestHost : public webtest::WebViewTest, public ::testing::WithParamInterface<LieRow> {
protected:
    void SetUp() override {
        ::setenv("FW_PAGE_HOST", FW_LYING_HOST, 1);
        platform::PageProcess::dropHostsForTesting();
        webtest::WebViewTest::SetUp();
    }
    void TearDown() override {
        webView.reset();
        platform::PageProcess::dropHostsForTesting();
        ::unsetenv("FW_PAGE_HOST");
    }
};

TEST_P(DishonestHost, AnAnswerOutsideTheLimitsEndsTheHostAndFailsThePagePromptly) {
    const LieRow& row = GetParam();
    platform::LogCapture log;
    const long peakBefore = peakKilobytes();
    const double start = steadySeconds();
    const double startProcessor = threadProcessorSeconds();
    webView->loadHTMLString(std::string("<html><head><title>Hi</title></head><body><p>fw-lie:") + row.name +
                                "</p></body></html>",
                            platform::URL::parse("http://ads.example/page/index.html"));
    if (row.aboutDocument) {
        ASSERT_TRUE(clock.runUntil([&] { return delegate->ended(); }, kHangSeconds)) << row.name;
        ASSERT_EQ(delegate->count("finish"), 1u) << row.name;
        // Drawing or reading the page asks its host for its document.
        webView->title();
    }
    ASSERT_TRUE(clock.runUntil([&] { return delegate->count("fail 1") == 1; }, kHangSeconds))
        << row.name << ": the page did not fail";
    EXPECT_LT(threadProcessorSeconds() - startProcessor, kMostProcessorSeconds) << row.name;
    EXPECT_LT(steadySeconds() - start, kHangSeconds) << row.name;
    EXPECT_LT(peakKilobytes() - peakBefore, kMostGrowthKilobytes) << row.name;
    EXPECT_TRUE(log.contains("WebView: stopped the scripts of http://ads.example/page/index.html for good: its "
                             "page host failed"))
        << row.name;
    if (row.outOfLimits) {
        EXPECT_TRUE(log.contains("WebView: killed a page host for ")) << row.name;
    }
    // Nothing of the lie was carried out: no navigation offered, no image or script fetched.
    for (const auto& event : delegate->events)
        EXPECT_EQ(event.rfind("should http://a/", 0), std::string::npos) << row.name << ": " << event;
    // The next page gets a new host, which answers.
    ::setenv("FW_PAGE_HOST", FW_LYING_HOST, 1);
    loadHTML("<html><head><title>Next</title></head><body></body></html>");
    EXPECT_EQ(webView->title(), "Next");
}

INSTANTIATE_TEST_SUITE_P(Lies, DishonestHost, ::testing::ValuesIn(kLies),
                         [](const ::testing::TestParamInfo<LieRow>& info) {
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

// ---- The honest host keeps within the limits ----

// A page that asks in one command for more than an answer carries is stopped there by its host,
// and the app stops it for good, as for its budget; a page within the limits, or one that only
// logs too much (the rest of its lines are left out), runs on.
struct AskRow {
    const char* name;
    const char* script;
    bool stopped;
    const char* logged; // a line the log shows
};

const AskRow kAsks[] = {
    {"Images", "for (var i = 0; i < 2000; i++) new Image().src = '/x?' + i;", true, "(image)"},
    {"Navigations", "for (var i = 0; i < 100; i++) location.href = 'http://ads.example/n' + i;", true,
     "(navigate)"},
    {"Timers", "for (var i = 0; i < 2000; i++) setTimeout(function () {}, 1000);", true, "(timer)"},
    {"JavascriptURLs", "for (var i = 0; i < 100; i++) location.href = 'javascript:void 0';", true, "(later)"},
    // Within the answer's limit and the page's own cap on images in one command.
    {"ImagesWithinTheLimit", "for (var i = 0; i < 50; i++) new Image().src = 'data:,' + i;", false, ""},
    {"Logs", "for (var i = 0; i < 10000; i++) console.log('line ' + i);", false, "more lines of"},
};

class HonestHost : public webtest::WebViewTest, public ::testing::WithParamInterface<AskRow> {
protected:
    void SetUp() override {
        ::unsetenv("FW_PAGE_HOST");
        platform::PageProcess::dropHostsForTesting();
        webtest::WebViewTest::SetUp();
    }
};

TEST_P(HonestHost, APageAskingMoreThanAnAnswerCarriesIsStoppedAsForItsBudget) {
    const AskRow& row = GetParam();
    platform::LogCapture log;
    delegate->decide = [](const platform::URLRequest& request, platform::WebViewNavigationType) {
        return request.url().host() != "ads.example" || request.url().path() == "/page/index.html";
    };
    loadHTML(std::string("<html><body><p>asks</p><script>") + row.script + "</script></body></html>");
    clock.runUntil([&] { return delegate->count("fail 1") > 0; }, row.stopped ? kHangSeconds : 2);
    EXPECT_EQ(delegate->count("fail 1"), row.stopped ? 1u : 0u);
    EXPECT_EQ(log.contains("than one answer of its host carries"), row.stopped);
    EXPECT_FALSE(log.contains("WebView: killed a page host for ")) << "the honest host kept within the limits";
    if (*row.logged) {
        EXPECT_TRUE(log.contains(row.logged)) << row.logged;
    }
    if (!row.stopped) {
        EXPECT_EQ(delegate->count("finish"), 1u);
        EXPECT_EQ(eval("document.getElementsByTagName('p')[0].textContent"), "asks");
    }
}

INSTANTIATE_TEST_SUITE_P(Asks, HonestHost, ::testing::ValuesIn(kAsks),
                         [](const ::testing::TestParamInfo<AskRow>& info) { return std::string(info.param.name); });

// ---- Confinement ----

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A busy machine makes a host late, not hung: the real time a host waits for a processor does
// not count against the hang bound. The host here (started from this thread, whose one processor
// it keeps) shares its processor with eleven spinning threads, so a script of a tenth of a second
// of its processor takes over a second of real time, several times the bound it is given.
TEST(PageHostHang, AHostWaitingForAProcessorIsNotHung) {
    if (!platform::ProcessInfo::threadProcessorWaitSeconds())
        GTEST_SKIP() << "the kernel does not say how long a thread waits for a processor";
    ::unsetenv("FW_PAGE_HOST");
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    constexpr int kSpinners = 11;
    std::atomic<bool> spinning{true};
    std::atomic<int> placed{0};
    std::vector<std::thread> spinners;
    for (int i = 0; i < kSpinners; ++i)
        spinners.emplace_back([&] {
            placed += sched_setaffinity(0, sizeof one, &one) == 0;
            while (spinning.load(std::memory_order_relaxed)) {
            }
        });
    while (placed < kSpinners)
        std::this_thread::yield();
    platform::PageProcess::dropHostsForTesting();
    auto host = platform::PageProcess::take();
    ASSERT_TRUE(host);
    platform::PageProcess::Answer answer;
    const auto loaded = host->exchange({"load", "5", "http://ads.example/page.html", "", "<p>ad</p>"}, 5, 60, answer);
    constexpr double kHangSeconds = 0.3;
    const double processorBefore = host->processorSeconds();
    const auto began = std::chrono::steady_clock::now();
    const auto outcome = host->exchange(
        {"evaluate", "5", "var x = 0; for (var i = 0; i < 200000; i++) x = (x * 31 + i) | 0; 'done'", "test"}, 5,
        kHangSeconds, answer);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double ran = host->processorSeconds() - processorBefore;
    spinning = false;
    for (auto& spinner : spinners)
        spinner.join();
    sched_setaffinity(0, sizeof before, &before);
    host.reset();
    platform::PageProcess::dropHostsForTesting();

    ASSERT_EQ(loaded, platform::PageProcess::Outcome::Answered);
    EXPECT_GT(waited, 2 * kHangSeconds) << "the host did not wait for its processor (ran " << ran << " s)";
    EXPECT_EQ(outcome, platform::PageProcess::Outcome::Answered) << "after " << waited << " s, ran " << ran << " s";
}

TEST(PageHostConfinement, TheRealHostRunsConfined) {
    ::unsetenv("FW_PAGE_HOST");
    // Something of the app's environment the host must not see.
    ::setenv("FW_PERSONS_SECRET", "kept from pages", 1);
    platform::PageProcess::dropHostsForTesting();
    auto host = platform::PageProcess::take();
    ASSERT_TRUE(host);
    platform::PageProcess::Answer answer;
    // Any command waits for the host's "ready", which it says once confined.
    ASSERT_EQ(host->exchange({"snapshot", "1"}, 1, 30, answer), platform::PageProcess::Outcome::Answered);
    const std::filesystem::path proc = "/proc/" + std::to_string(host->pid());
    const std::string status = readWhole(proc / "status");
    EXPECT_NE(status.find("NoNewPrivs:\t1\n"), std::string::npos) << status;
    EXPECT_NE(status.find("Seccomp:\t2\n"), std::string::npos) << status;
    EXPECT_EQ(readWhole(proc / "environ"), "");
    const std::string limits = readWhole(proc / "limits");
    EXPECT_NE(limits.find("Max open files            4                    4"), std::string::npos) << limits;
    EXPECT_NE(limits.find("Max processes             0                    0"), std::string::npos) << limits;
#if !defined(__SANITIZE_ADDRESS__)
    // Outside the address checker's build (whose runtime keeps terabytes of address space).
    const std::string data = std::to_string(platform::pagehost::kMaximumDataBytes);
    EXPECT_NE(limits.find("Max data size             " + data), std::string::npos) << limits;
#endif
    ::unsetenv("FW_PERSONS_SECRET");
    host.reset();
    platform::PageProcess::dropHostsForTesting();
}

struct ProbeRun {
    std::string output;
    int status = 0;
};

ProbeRun probe(const std::vector<std::string>& arguments) {
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> argv;
        std::string program = FW_CONFINED_PROBE;
        argv.push_back(program.data());
        std::vector<std::string> copies = arguments;
        for (auto& argument : copies)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ProbeRun run;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(child, &run.status, 0);
    return run;
}

TEST(PageHostConfinement, AConfinedHostCannotOpenAFileConnectOrStartAProcess) {
    fwtest::TemporaryHome home;
    const auto secret = home.root() / "Documents" / "secret.txt";
    std::filesystem::create_directories(secret.parent_path());
    std::ofstream(secret) << "the person's";
    const auto made = home.root() / "Documents" / "made-by-page.txt";
    // Something to connect to on the loopback.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    struct Try {
        const char* what;
        std::string argument;
    };
    const Try tries[] = {
        {"read", secret.string()}, {"create", made.string()}, {"connect", port},
        {"start", "/bin/true"},    {"fork", ""},
    };
    for (const auto& attempt : tries) {
        SCOPED_TRACE(attempt.what);
        // Unconfined, the same probe does it: what the confinement refuses is there to do.
        const ProbeRun free = probe({"free", attempt.what, attempt.argument});
        EXPECT_TRUE(WIFEXITED(free.status) && WEXITSTATUS(free.status) == 0) << free.status;
        EXPECT_EQ(free.output, "done\n");
        std::filesystem::remove(made);

        const ProbeRun confined = probe({"confined", attempt.what, attempt.argument});
        const bool ended = WIFSIGNALED(confined.status) && WTERMSIG(confined.status) == SIGSYS;
        const bool refused = WIFEXITED(confined.status) && confined.output.rfind("refused ", 0) == 0;
        EXPECT_TRUE(ended || refused) << confined.output << " status " << confined.status;
        EXPECT_FALSE(std::filesystem::exists(made));
    }
    ::close(listener);
}

} // namespace
