// A page host that lies never holds the app: the real `ferrowick` binary, with its page hosts
// replaced by one that passes a real host's answers on, changed (tests/pagehost/LyingHost.cpp:
// the ad's page says which lie), runs `wait 2`, `screen`, `quit` on the manual clock on phone and
// tablet. For each lie (a document too deep or too wide, a flood of image loads, navigations,
// timers or log lines in one answer) the run answers its screen within a bound of processor
// time, the app's memory stays under a bound, the host is ended for its answer and the ad fails
// over; the drive shows.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "services/ServiceHost.h"
#include "services/StandardEndpoints.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr double kSlowerBuild = 3;
#else
constexpr double kSlowerBuild = 1;
#endif
// A run that has not ended by then is killed (a hang detector only).
constexpr double kHangSeconds = 180 * kSlowerBuild;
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

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Outcome {
    bool ended = false;
    int status = -1;
    double processorSeconds = 0;
    double peakBytes = 0;
    std::string screen;
    std::string console;
};

Outcome runFerrowick(const fs::path& home, const std::string& servicesURL, const char* device) {
    Outcome outcome;
    const fs::path scriptFile = home.parent_path() / "script.txt";
    std::ofstream(scriptFile) << "wait 2\nscreen\nquit\n";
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
        ::setenv("FW_PAGE_HOST", FW_LYING_HOST, 1);
        std::vector<std::string> args = {FERROWICK_BINARY, "--home", home.string(), "--device", device,
                                         "--services", servicesURL, "--script", scriptFile.string(),
                                         "--manual-clock"};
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
    char buffer[4096];
    for (;;) {
        const double left =
            kHangSeconds - std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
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
    outcome.status = status;
    // The app's and the hosts' it waited for.
    outcome.processorSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    outcome.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024;
    ::close(out[0]);
    outcome.console = readFile(home / "Library" / "Logs" / "console.log");
    return outcome;
}

class DishonestPageHost : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "fw-lying-host-XXXXXX").string();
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

    // The Lumen ad's page names the lie its host tells.
    void markAdPage(const std::string& lie) {
        const fs::path path = fixtures_ / "lumen" / "ad-banner.html";
        std::string text = readFile(path);
        ASSERT_FALSE(text.empty());
        const std::string mark = "<!-- fw-lie:" + lie + " -->";
        const auto body = text.rfind("</body>");
        if (body == std::string::npos)
            text += mark;
        else
            text.insert(body, mark);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    std::string serve() {
        host_ = std::make_unique<services::ServiceHost>(fixtures_.string());
        services::installStandardEndpoints(*host_);
        const std::string config =
            R"({"extra":{"refresh_interval":30,"transition":0},"rations":[)" + std::string(kLumen) + "]}";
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

TEST_P(DishonestPageHost, WaitThenScreenAnswersAndTheAdFailsOver) {
    const Case& c = GetParam();
    markAdPage(c.lie);
    const std::string url = serve();
    ASSERT_FALSE(url.empty());
    const Outcome run = runFerrowick(home_, url, c.device);
    ASSERT_TRUE(run.ended) << "still running after " << kHangSeconds << " s\n" << run.screen;
    EXPECT_LT(run.processorSeconds, kMostProcessorSeconds);
    EXPECT_LT(run.peakBytes, kPeakBytes);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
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
