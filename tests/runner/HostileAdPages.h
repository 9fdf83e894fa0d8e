#pragma once
// Runs of the real `ferrowick` binary with an ad page made hostile: each kind of page the slot
// shows (PageKind), with a script put into its fixture, served by the embedded services with
// that network alone in the configuration. A run reports whether it ended within kHangSeconds,
// its screen, its log and the peak of its memory (its page hosts included).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "services/ServiceHost.h"
#include "services/StandardEndpoints.h"

namespace runnertest {

namespace fs = std::filesystem;

// A build under the thread checker runs everything several times slower.
#if defined(__SANITIZE_THREAD__)
inline constexpr double kSlowerBuild = 3;
#else
inline constexpr double kSlowerBuild = 1;
#endif
// The most a run may take in real time before it counts as hung (it is killed then).
inline constexpr double kHangSeconds = 180 * kSlowerBuild;
// A run ends within this; without the budget over time it never would. A run takes 5–10 s on an
// idle machine; a page is stopped for the processor time its host spent, and on a machine loaded
// to four or five times its cores the app and the host each get a fifth of a processor or less,
// so launch, the ad's load, the page's allowance, the screen and the exit all take several times
// as long (up to 80 s seen): the bound leaves room for that, and a page never stopped is still
// killed at kHangSeconds with no stop in its log.
inline constexpr double kAnswerSeconds = 120 * kSlowerBuild;
// The most memory a run takes at its peak (the checked build's own overhead included): a page's
// host is killed at its ceiling, so a page that grows its document never takes the app with it.
inline constexpr double kPeakBytes = 1.5 * 1024 * 1024 * 1024;

struct PageKind {
    const char* name;
    const char* ration;   // the configuration's one network
    const char* file;     // the fixture the hostile script goes into
    bool script;          // the fixture is a script (else a page: the script goes in before </body>)
    // The mediation's line when the network's ad failed: a stopped page fails its ad, shown or
    // not, so mediation moves on; none where only the page is stopped so far.
    const char* failedAs;
    // For a page that only fetches the network's ads (the Cobalt driver): the mediation's line
    // when an ad it had fetched before its stop was received, which still shows (the stop ends
    // the fetching of more). On a loaded machine the fetch may end before the page's stop.
    const char* orReceivedAs = nullptr;
};

// Whether the console shows that mediation moved on from `kind`'s stopped page: its ad failed,
// or an ad its driver had fetched before the stop was received.
inline bool adSettledAfterTheStop(const PageKind& kind, const std::string& console) {
    return console.find(kind.failedAs) != std::string::npos ||
           (kind.orReceivedAs && console.find(kind.orReceivedAs) != std::string::npos);
}

inline const PageKind kKinds[] = {
    {"Lumen", R"({"type":1,"nid":"p-lumen","nname":"lumen","weight":100,"priority":1,"key":"fw-lumen"})",
     "lumen/ad-banner.html", false, "Failed to receive ad from Network: lumen"},
    {"Meridian", R"({"type":6,"nid":"p-meridian","nname":"meridian","weight":100,"priority":1,"key":"fw-e2e"})",
     "meridian/ad.html", false, "Failed to receive ad from Network: meridian"},
    {"CobaltDriver", R"({"type":7,"nid":"p-cobalt","nname":"cobalt","weight":100,"priority":1,"key":"fw-cobalt"})",
     "cobalt/driver.js", true, "Failed to receive ad from Network: cobalt", "Received ad from Network: cobalt"},
    {"CobaltAdPage", R"({"type":7,"nid":"p-cobalt","nname":"cobalt","weight":100,"priority":1,"key":"fw-cobalt"})",
     "cobalt/display.js", true, "Failed to receive ad from Network: cobalt"},
    {"Orbis", R"({"type":18,"nid":"p-orbis","nname":"orbis","weight":100,"priority":1,"key":"fw-orbis"})",
     "orbis/ad-live.xml", false, "Failed to receive ad from Network: orbis"},
    {"Tangent",
     R"({"type":2,"nid":"p-tangent","nname":"tangent","weight":100,"priority":1,)"
     R"("key":{"publisherID":"fw-tangent","siteID":"fw-site","spotID":"fw-spot"}})",
     "tangent/banner.html", false, "Failed to receive ad from Network: tangent"},
};

inline std::string readFile(const fs::path& path) {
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
    // The end of what the app wrote to its standard error (a checker's report, when it failed).
    std::string standardError;
    double peakBytes = 0;
    double processorSeconds = 0; // the app's and the page hosts' it waited for
};

// What a run fed on its standard input sends once its log shows a line: on the real clock, a
// page's stop comes after the processor time its host and the app spent on it, which a loaded
// machine spreads over several times the real time; the run waits for the line instead of a
// fixed number of real seconds (bounded by kHangSeconds).
struct ThenFeed {
    const char* logLine;  // a part of the line the run waits for
    std::string commands; // what it sends then, its last command (the input ends after it)
};

// Runs `ferrowick` on `home` with `script` against `servicesURL`; kills it past kHangSeconds.
// `pageHost`, when given, is the program the app starts its page hosts from. With `then`, the
// script is fed on the app's standard input, followed by `then`'s commands once its log shows
// `then`'s line.
inline Outcome runFerrowick(const fs::path& home, const std::string& script, const std::string& servicesURL,
                     bool manualClock, const char* device = "phone", const char* pageHost = nullptr,
                     const std::optional<ThenFeed>& then = std::nullopt) {
    Outcome outcome;
    const fs::path scriptFile = home.parent_path() / "script.txt";
    std::ofstream(scriptFile) << script;
    int out[2];
    if (::pipe(out) != 0)
        return outcome;
    int in[2] = {-1, -1};
    // A socket rather than a pipe, so a write to a run that ended early fails rather than signal.
    if (then && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return outcome;
    }
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int errors = ::open((home.parent_path() / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(errors, STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        if (then) {
            ::dup2(in[0], STDIN_FILENO);
            ::close(in[0]);
            ::close(in[1]);
        }
        if (pageHost)
            ::setenv("FW_PAGE_HOST", pageHost, 1);
        std::vector<std::string> args = {FERROWICK_BINARY, "--home", home.string(), "--device", device,
                                         "--services", servicesURL};
        if (!then) {
            args.push_back("--script");
            args.push_back(scriptFile.string());
        }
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
    if (then)
        ::close(in[0]);
    // Sends `text` on the run's input, and with `last` ends it.
    const auto feed = [&](const std::string& text, bool last) {
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = ::send(in[1], text.data() + at, text.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            at += static_cast<std::size_t>(n);
        }
        if (last) {
            ::close(in[1]);
            in[1] = -1;
        }
    };
    if (child < 0) {
        ::close(out[0]);
        if (then)
            ::close(in[1]);
        return outcome;
    }
    if (then)
        feed(script, false);
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    const fs::path consoleFile = home / "Library" / "Logs" / "console.log";
    char buffer[4096];
    for (;;) {
        const double left = kHangSeconds - elapsed();
        if (left <= 0)
            break;
        if (then && in[1] >= 0 && readFile(consoleFile).find(then->logLine) != std::string::npos)
            feed(then->commands, true);
        pollfd p{out[0], POLLIN, 0};
        // Fed on its input, the run's log is looked at every tenth of a second.
        const int most = static_cast<int>(left * 1000) + 1;
        if (::poll(&p, 1, then && in[1] >= 0 ? std::min(most, 100) : most) <= 0)
            continue;
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            outcome.ended = true;
            break;
        }
        outcome.screen.append(buffer, static_cast<std::size_t>(n));
    }
    if (then && in[1] >= 0)
        ::close(in[1]);
    if (!outcome.ended)
        ::kill(child, SIGKILL);
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    // The run's peak, the page hosts it started and waited for included.
    outcome.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024;
    outcome.processorSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    outcome.seconds = elapsed();
    outcome.status = status;
    ::close(out[0]);
    outcome.console = readFile(home / "Library" / "Logs" / "console.log");
    constexpr std::size_t kShownErrorBytes = 16 * 1024;
    outcome.standardError = readFile(home.parent_path() / "stderr.txt");
    if (outcome.standardError.size() > kShownErrorBytes)
        outcome.standardError.erase(0, outcome.standardError.size() - kShownErrorBytes);
    return outcome;
}

// A fixture for such runs: a folder with a copy of the services' fixtures to alter and a home.
template <typename Param> class HostileAdPage : public ::testing::TestWithParam<Param> {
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

} // namespace runnertest
