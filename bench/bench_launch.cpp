// Start-up time of `ferrowick`: from the process start to the drive's first settled screen,
// printed by a script's "screen", then "quit"; against the floor, what a launch cannot avoid:
// the bare runner, which does everything the runner does around the application and nothing of
// the application (the same executable's libraries and static set-up, since this program links
// what `ferrowick` links, the heap's set-up, the device home, the console log, the manual clock,
// an empty window, the runner's settle and the same script's commands), plus the requests the
// launch made, sent back to back by a plain HTTP client over kept-alive connections, plus the
// page host every web ad runs in (the same host program, started by the same call a web view
// starts it with) answering one blank page.
//
// The two run as child processes, in pairs, one right after the other (which goes first
// alternates), so both halves of a pair meet the same load; each is timed on the wall clock from
// its start to its end, and its CPU time (all its threads) is read when it ends. The figure is
// the median of the pairs' ratios, held to kLaunchGoal; beside it the program prints the
// application's own wall and CPU milliseconds (the medians of the pairs' differences), so growth
// of the application's own work shows whatever the floor's time does.
//
// The services both sides talk to run in this process, a fresh host for each run, so that the
// requests a launch made are known: the floor replays those of the launch that ran last (the
// launch of its own pair, or of the pair before when the floor goes first). Each side keeps one
// device home for the whole run, as a device does: the launches measured are the launches of an
// application that has run before (the very first one, which sets the home up, runs before the
// pairs and is not measured). This program is its own bare runner when started with --bare-runner.
//
// Then a launch whose cache holds a video due to play against an ordinary launch, to the first
// screen, on the manual clock (held to kCachedVideoManualClockGoal) and on the real clock (held to
// kCachedVideoRealClockGoal): see CachedVideoAgainstOrdinary.
//
// --brief runs a few pairs of each, for the test suite: it checks that every comparison runs to
// its figure and prints it, without holding the figures to their goals. --ferrowick=PATH
// launches another build of the application (one from before a change, to compare the two in
// runs taken turn about on the same machine).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/LaunchMarks.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Services.h"
#include "platform/runloop/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/web/PageChannel.h"
#include "platform/web/PageProcess.h"
#include "runner/CommandInterpreter.h"
#include "runner/ConsoleLog.h"
#include "runner/Runner.h"
#include "services/MediationEndpoints.h"
#include "services/MeridianEndpoints.h"
#include "services/ServiceHost.h"
#include "services/StandardEndpoints.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The goal: the launch to a settled drive takes at most this many times its floor.
constexpr double kLaunchGoal = 1.25;
// Pairs of a full run, and of a brief one. The application's launch costs what the ad network it
// draws costs, and the draw is seeded by the clock's second: many pairs, so that the median
// stands for many draws.
constexpr int kPairs = 61;
constexpr int kBriefPairs = 3;
// Pairs of each comparison of a cached-video launch with an ordinary one.
constexpr int kVideoPairs = 21;

// The application's executable that the launches run (--ferrowick sets another).
std::string ferrowickBinary = FERROWICK_BINARY;

// The processor time the floor's page host is given for its blank page (a web view gives a page
// about as much; a blank one takes a fraction of it).
constexpr double kBlankPageSeconds = 1.0;

// The file in the floor's home that holds the requests it replays.
constexpr const char* kRequestsFile = "requests.txt";

// The descriptor a launch writes its marks to (platform/foundation/LaunchMarks.h).
constexpr int kMarkDescriptor = 3;

// A mark the launch wrote: its line, and when it came, in seconds from the launch's start.
struct Mark {
    std::string line;
    double seconds = 0;
};

struct Measured {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double firstOutputSeconds = 0;
    std::vector<Mark> marks;
    // When the first mark `name` came; nothing when none did.
    std::optional<double> markAt(std::string_view name) const {
        for (const auto& m : marks)
            if (m.line == name || m.line.starts_with(std::string(name) + " "))
                return m.seconds;
        return std::nullopt;
    }
};

double steadySeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// Runs `args` as a child process, its standard output read here and its standard error thrown
// away: its wall time from its start to its end and to its first output (the first screen the
// script asks for), its CPU time, its output and, with `marks`, the marks it wrote (each timed as
// it came); nothing when it did not end with status 0.
std::optional<Measured> runChild(const std::vector<std::string>& args, std::string* output = nullptr,
                                 bool marks = false) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    if (marks)
        environment.push_back("FW_MARK_FD=" + std::to_string(kMarkDescriptor));
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    int marked[2] = {-1, -1};
    if (marks && ::pipe2(marked, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (marks)
        posix_spawn_file_actions_adddup2(&actions, marked[1], kMarkDescriptor);
    const double start = steadySeconds();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (marks)
        ::close(marked[1]);
    if (spawned != 0) {
        ::close(out[0]);
        if (marks)
            ::close(marked[0]);
        return std::nullopt;
    }
    Measured m;
    std::string text, markText;
    char buffer[4096];
    // Both pipes are read as they are written, until the output ends; then what marks are left.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {marks ? marked[0] : -1, POLLIN, 0}};
    while (fds[1].fd >= 0) {
        if (::poll(fds, 2, fds[0].fd >= 0 ? -1 : 0) <= 0) {
            if (fds[0].fd < 0)
                break;
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                continue;
            }
            const double now = steadySeconds() - start;
            if (i == 0) {
                if (text.empty())
                    m.firstOutputSeconds = now;
                text.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            markText.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = markText.find('\n')) != std::string::npos; markText.erase(0, end + 1))
                m.marks.push_back({markText.substr(0, end), now});
        }
    }
    if (fds[1].fd >= 0)
        ::close(fds[1].fd);
    // Without marks, the output alone.
    while (fds[0].fd >= 0) {
        const ssize_t n = ::read(fds[0].fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fds[0].fd);
            fds[0].fd = -1;
            break;
        }
        if (text.empty())
            m.firstOutputSeconds = steadySeconds() - start;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return std::nullopt;
    m.wallSeconds = steadySeconds() - start;
    m.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    if (output)
        *output = std::move(text);
    return m;
}

// A device home made once and kept for the whole run, removed at exit.
class KeptHome {
public:
    KeptHome() {
        std::string pattern = (fs::temp_directory_path() / "fw-bench-launch-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        path_ = pattern;
        fs::create_directories(path_ / "Documents");
        std::ofstream(path_ / "Documents" / "notes.txt") << "notes";
        std::ofstream(path_ / "script.txt") << "screen\nquit\n";
    }
    ~KeptHome() {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    KeptHome(const KeptHome&) = delete;
    KeptHome& operator=(const KeptHome&) = delete;
    const fs::path& path() const { return path_; }
    fs::path script() const { return path_ / "script.txt"; }

private:
    fs::path path_;
};

// The services of one run: a fresh host in this process, as the embedded services are fresh in
// each launch, keeping the log of what it was asked.
class RunServices {
public:
    RunServices() {
        services::installStandardEndpoints(host_);
        url_ = host_.start();
    }
    ~RunServices() { host_.stop(); }
    const std::string& url() const { return url_; }
    // Stops the host (its threads have answered everything) and answers what it was asked.
    std::vector<services::LoggedRequest> stopAndTakeRequests() {
        host_.stop();
        return host_.requests();
    }

private:
    services::ServiceHost host_;
    std::string url_;
};

// Requests as the floor replays them: per request a line "METHOD TARGET BODY-BYTES CONTENT-TYPE",
// then the body's bytes and a line end.
void writeRequests(const fs::path& file, const std::vector<services::LoggedRequest>& requests) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const auto& r : requests) {
        out << r.method << ' ' << r.target << ' ' << r.body.size() << ' '
            << r.header("Content-Type").value_or("-") << '\n';
        out.write(r.body.data(), static_cast<std::streamsize>(r.body.size()));
        out << '\n';
    }
}

// Sends the requests of `file` to `servicesURL`, one after another, each reply read whole, over
// a connection kept alive between them (the server closes it after a request with a body; the
// client then opens another). Answers false when one could not be sent.
bool replayRequests(const fs::path& file, const std::string& servicesURL) {
    std::ifstream in(file, std::ios::binary);
    httplib::Client client(servicesURL);
    client.set_keep_alive(true);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream head(line);
        httplib::Request request;
        std::size_t bodyBytes = 0;
        std::string contentType;
        if (!(head >> request.method >> request.path >> bodyBytes >> contentType))
            return false;
        request.body.resize(bodyBytes);
        in.read(request.body.data(), static_cast<std::streamsize>(bodyBytes));
        in.ignore(1);
        if (contentType != "-")
            request.headers.emplace("Content-Type", contentType);
        if (!client.send(request))
            return false;
    }
    return true;
}

// The runner's start and its script around an empty window where the application would be, and
// the launch's requests: the floor's side.
int bareRunner(int argc, char** argv, const char* home, const char* scriptPath, const char* servicesURL) {
    runner::setUpProcessHeap();
    platform::ProcessInfo::setArguments(argc, argv);
    if (!platform::DeviceHome::setCurrent(home))
        return 1;
    // The runner's console log, made as the runner makes it: its folder held, the file opened in it.
    const auto library = platform::DeviceHome::libraryFolder(true);
    const auto logFolder = library ? library->makeSubfolder("Logs") : std::nullopt;
    if (!logFolder)
        return 1;
    runner::ConsoleLog* log = runner::ConsoleLog::open(*logFolder, "console.log").release();
    if (!log)
        return 1;
    platform::setLogSink([log](std::string_view line) { log->write(line); });
    platform::Device::setProfile(platform::DeviceProfile::Phone);
    platform::Clock::setCurrent(std::make_shared<platform::ManualClock>(platform::SystemClock().now()));
    platform::setServicesBaseURL(servicesURL);

    auto window = std::make_shared<platform::Window>(platform::Screen::main().bounds());
    window->makeKeyAndVisible();
    if (!replayRequests(fs::path(home) / kRequestsFile, servicesURL))
        return 1;
    // The page host every web ad runs in, started as a web view starts it, answering a blank page.
    auto host = platform::PageProcess::take();
    if (!host)
        return 1;
    platform::PageProcess::Answer answer;
    if (host->exchange({"load", platform::pagechannel::number(kBlankPageSeconds), "about:blank", "", ""},
                       kBlankPageSeconds, platform::PageProcess::kStartSeconds,
                       answer) != platform::PageProcess::Outcome::Answered)
        return 1;
    runner::settle();
    runner::CommandInterpreter interpreter([](double seconds) { runner::waitFor(seconds, true); });
    std::ifstream script(scriptPath);
    std::string line;
    while (std::getline(script, line)) {
        runner::CommandResult result = runner::runCommand(interpreter, line);
        std::cout << result.output << std::flush;
        if (result.quit)
            break;
    }
    return 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Both sides of the comparison, each with its kept home.
class LaunchAgainstFloor {
public:
    explicit LaunchAgainstFloor(std::string self) : self_(std::move(self)) {
        writeRequests(floorHome_.path() / kRequestsFile, {});
    }

    // A launch, whose requests the next floor replays.
    std::optional<Measured> launch() {
        RunServices services;
        if (services.url().empty())
            return std::nullopt;
        auto measured = runChild({ferrowickBinary, "--home", launchHome_.path().string(), "--manual-clock",
                                  "--services", services.url(), "--script", launchHome_.script().string()});
        writeRequests(floorHome_.path() / kRequestsFile, services.stopAndTakeRequests());
        return measured;
    }

    std::optional<Measured> floor() {
        RunServices services;
        if (services.url().empty())
            return std::nullopt;
        return runChild({self_, "--bare-runner", floorHome_.path().string(), floorHome_.script().string(),
                         services.url()});
    }

private:
    std::string self_;
    KeptHome launchHome_;
    KeptHome floorHome_;
};

// ---- A launch with a cached video against an ordinary one ----
//
// Both launch with services whose configuration names Meridian alone, and no news panel, each
// from a fresh copy of one home in which an earlier run cached the Meridian video and left it
// due to play. The cached-video launch plays it at its first ad request: its first screen is the
// video. The ordinary launch's copy has no video due (the marker is removed) and its services
// answer Meridian's ad request with a banner: its first screen is the drive with that banner.
//
// On the manual clock each is timed to its first screen (the settled one, which the clock does
// not wait for), with the media libraries' load taken out: the launch marks each media module's
// load with the seconds it took (LaunchMarks.h), and the loads that ended before the first screen
// are taken off that screen's time, on both sides. The whole ratio and the load are printed
// beside the figure. On the real clock the settled screen waits for the screens' animations, so
// each is timed to the first screen that shows its ad: the cached video's movie ready to show its
// first picture, the banner's page loaded and shown (each a mark the launch writes as it happens).

constexpr double kCachedVideoManualClockGoal = 1.3;
constexpr double kCachedVideoRealClockGoal = 1.3;
constexpr const char* kMeridianOnlyConfiguration =
    R"({"extra":{"refresh_interval":30,"transition":0},"rations":[)"
    R"({"type":6,"nid":"bench-meridian","nname":"meridian","weight":100,"priority":1,"key":"fw-meridian"}]})";
constexpr const char* kMeridianFolder = "Library/mrsdk";
constexpr const char* kMeridianMarker = "cachedVideo.plist";
// The video's close button, which the text screen shows while the video plays.
constexpr std::string_view kVideoOnScreen = "[close]";

// Services whose configuration is Meridian alone, without news; with `bannerOnly` Meridian's ad
// request is answered with its banner whatever it asks for.
class MeridianServices {
public:
    explicit MeridianServices(bool bannerOnly) {
        services::installStandardEndpoints(host_);
        host_.handle("GET", std::string(services::kMediationConfigPath), [](const services::LoggedRequest&) {
            return services::ServiceReply{200, kMeridianOnlyConfiguration, "application/json", {}};
        });
        for (const char* path :
             {"/applications/newNews/newNewsPhone.php", "/applications/newNews/newNewsPad.php"})
            host_.setFault(path, services::Fault::errorStatus(404));
        if (bannerOnly) {
            const std::string banner = readFile(fs::path(host_.fixturesDir()) / "meridian" / "ad.html");
            host_.handle("GET", std::string(services::kMeridianAdPath), [banner](const services::LoggedRequest&) {
                return services::ServiceReply{200, banner, "text/html", {{"X-MR-Refresh", "30"}}};
            });
        }
        url_ = host_.start();
    }
    ~MeridianServices() { host_.stop(); }
    const std::string& url() const { return url_; }

private:
    static std::string readFile(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    services::ServiceHost host_;
    std::string url_;
};

class CachedVideoAgainstOrdinary {
public:
    // Runs the application once on the template home, until its video is cached and due.
    bool prepare() {
        std::ofstream(template_.path() / "cache-script.txt") << "wait 2\nquit\n";
        for (int attempt = 0; attempt < 3 && !fs::exists(template_.path() / kMeridianFolder / kMeridianMarker);
             ++attempt) {
            MeridianServices services(false);
            if (!runChild({ferrowickBinary, "--home", template_.path().string(), "--manual-clock", "--services",
                           services.url(), "--script", (template_.path() / "cache-script.txt").string()}))
                return false;
        }
        return fs::exists(template_.path() / kMeridianFolder / kMeridianMarker);
    }

    // What one launch measured: the seconds that stand for it (see the section's comment), its
    // first screen's whole seconds, and the media libraries' load taken out of them.
    struct Timed {
        double seconds = 0;
        double wholeSeconds = 0;
        double mediaLoadSeconds = 0;
    };

    // A launch from a fresh copy of the template; `cachedVideo`: with the video due, which its
    // first screen must show. Nothing when it failed or did not show what it should.
    std::optional<Timed> launch(bool cachedVideo, bool manualClock) {
        const fs::path home = run_.path() / "home";
        std::error_code ec;
        fs::remove_all(home, ec);
        fs::copy(template_.path(), home, fs::copy_options::recursive, ec);
        if (ec)
            return std::nullopt;
        if (!cachedVideo)
            fs::remove(home / kMeridianFolder / kMeridianMarker, ec);
        MeridianServices services(!cachedVideo);
        std::vector<std::string> args = {ferrowickBinary, "--home", home.string(), "--services", services.url(),
                                         "--script", template_.script().string()};
        if (manualClock)
            args.push_back("--manual-clock");
        std::string output;
        auto measured = runChild(args, &output, true);
        if (!measured)
            return std::nullopt;
        Timed timed;
        if (manualClock) {
            // The first screen is settled: the cached-video launch's shows the video, the
            // ordinary one's does not.
            if ((output.find(kVideoOnScreen) != std::string::npos) != cachedVideo)
                return std::nullopt;
            timed.wholeSeconds = measured->firstOutputSeconds;
            const std::string loaded(platform::kMarkMediaModuleLoaded);
            for (const auto& mark : measured->marks)
                if (mark.line.starts_with(loaded + " ") && mark.seconds <= measured->firstOutputSeconds)
                    timed.mediaLoadSeconds += std::strtod(mark.line.c_str() + loaded.size() + 1, nullptr);
            // The video's first screen cannot come before its media module has loaded: a
            // cached-video launch without that mark is not measured as it should be.
            if (cachedVideo && !measured->markAt(loaded))
                return std::nullopt;
            timed.seconds = timed.wholeSeconds - timed.mediaLoadSeconds;
            return timed.seconds > 0 ? std::optional(timed) : std::nullopt;
        }
        const auto shown = measured->markAt(cachedVideo ? platform::kMarkMoviePrepared : platform::kMarkAdPageShown);
        if (!shown)
            return std::nullopt;
        timed.seconds = timed.wholeSeconds = *shown;
        return timed;
    }

private:
    KeptHome template_;
    KeptHome run_;
};

struct RatioFigures {
    std::vector<double> ratios, ours, reference, wholeRatios, mediaLoad;
    std::string failure;
};

// One pair per iteration, the cached-video launch against the ordinary one, on one clock.
void runCachedVideoPairs(benchmark::State& state, CachedVideoAgainstOrdinary& sides, bool prepared,
                         bool manualClock, RatioFigures& figures) {
    if (!prepared) {
        figures.failure = "the video could not be cached";
        state.SkipWithError(figures.failure.c_str());
        for (auto _ : state) {
        }
        return;
    }
    bool cachedFirst = true;
    for (auto _ : state) {
        std::optional<CachedVideoAgainstOrdinary::Timed> cached, ordinary;
        if (cachedFirst) {
            cached = sides.launch(true, manualClock);
            ordinary = sides.launch(false, manualClock);
        } else {
            ordinary = sides.launch(false, manualClock);
            cached = sides.launch(true, manualClock);
        }
        cachedFirst = !cachedFirst;
        if (!cached || !ordinary) {
            figures.failure = cached ? manualClock ? "an ordinary launch failed or showed the video"
                                                   : "an ordinary launch failed or showed no banner"
                                     : "a cached-video launch failed, showed no video or marked no media load";
            state.SkipWithError(figures.failure.c_str());
            return;
        }
        figures.ratios.push_back(cached->seconds / ordinary->seconds);
        figures.wholeRatios.push_back(cached->wholeSeconds / ordinary->wholeSeconds);
        figures.mediaLoad.push_back(cached->mediaLoadSeconds * 1e3);
        figures.ours.push_back(cached->seconds * 1e3);
        figures.reference.push_back(ordinary->seconds * 1e3);
        state.SetIterationTime(cached->wholeSeconds + ordinary->wholeSeconds);
    }
    state.counters["ratio"] = median(figures.ratios);
}

// The value of "--name=VALUE" among the arguments, taken out of them; nothing when it is not there.
std::optional<std::string> takeValue(int& argc, char** argv, std::string_view name) {
    const std::string prefix = std::string(name) + "=";
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with(prefix)) {
            std::string value = argv[i] + prefix.size();
            std::copy(argv + i + 1, argv + argc + 1, argv + i);
            --argc;
            return value;
        }
    return std::nullopt;
}

bool takeFlag(int& argc, char** argv, std::string_view flag) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] == flag) {
            std::copy(argv + i + 1, argv + argc + 1, argv + i);
            --argc;
            return true;
        }
    return false;
}

// The pairs' figures, kept for the summary the program prints at its end.
struct PairFigures {
    std::vector<double> ratios, ownWall, ownCPU, launchWall, floorWall;
    std::string failure;
};

// One pair per iteration; the iteration's time is the pair's wall time.
void runPairs(benchmark::State& state, LaunchAgainstFloor& sides, PairFigures& figures) {
    bool launchFirst = true;
    for (auto _ : state) {
        std::optional<Measured> launch, floor;
        if (launchFirst) {
            launch = sides.launch();
            floor = sides.floor();
        } else {
            floor = sides.floor();
            launch = sides.launch();
        }
        launchFirst = !launchFirst;
        if (!launch || !floor) {
            figures.failure = launch ? "a floor run failed" : "a launch failed";
            state.SkipWithError(figures.failure.c_str());
            return;
        }
        figures.ratios.push_back(launch->wallSeconds / floor->wallSeconds);
        figures.ownWall.push_back((launch->wallSeconds - floor->wallSeconds) * 1e3);
        figures.ownCPU.push_back((launch->cpuSeconds - floor->cpuSeconds) * 1e3);
        figures.launchWall.push_back(launch->wallSeconds * 1e3);
        figures.floorWall.push_back(floor->wallSeconds * 1e3);
        state.SetIterationTime(launch->wallSeconds + floor->wallSeconds);
    }
    state.counters["ratio"] = median(figures.ratios);
    state.counters["own_wall_ms"] = median(figures.ownWall);
    state.counters["own_cpu_ms"] = median(figures.ownCPU);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--bare-runner")
        return bareRunner(argc, argv, argv[2], argv[3], argv[4]);
    const bool brief = takeFlag(argc, argv, "--brief");
    if (auto binary = takeValue(argc, argv, "--ferrowick"))
        ferrowickBinary = *binary;

    LaunchAgainstFloor sides(fs::canonical("/proc/self/exe").string());
    PairFigures figures;
    benchmark::RegisterBenchmark("BM_LaunchAgainstBareRunnerAndRequests",
                                 [&](benchmark::State& state) {
                                     // The first launch sets the home up, and the first floor
                                     // run the floor's; neither is measured.
                                     if (!sides.launch() || !sides.floor()) {
                                         figures.failure = "the first runs failed";
                                         state.SkipWithError(figures.failure.c_str());
                                         for (auto _ : state) {
                                         }
                                         return;
                                     }
                                     runPairs(state, sides, figures);
                                 })
        ->Iterations(brief ? kBriefPairs : kPairs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

    CachedVideoAgainstOrdinary videoSides;
    std::optional<bool> prepared;
    auto prepareOnce = [&] {
        if (!prepared)
            prepared = videoSides.prepare();
        return *prepared;
    };
    RatioFigures manualClock, realClock;
    benchmark::RegisterBenchmark("BM_CachedVideoLaunchAgainstOrdinary/manual_clock",
                                 [&](benchmark::State& state) {
                                     runCachedVideoPairs(state, videoSides, prepareOnce(), true, manualClock);
                                 })
        ->Iterations(brief ? kBriefPairs : kVideoPairs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CachedVideoLaunchAgainstOrdinary/real_clock",
                                 [&](benchmark::State& state) {
                                     runCachedVideoPairs(state, videoSides, prepareOnce(), false, realClock);
                                 })
        ->Iterations(brief ? kBriefPairs : kVideoPairs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    double load[1] = {0};
    getloadavg(load, 1);
    const char* judged = brief ? "brief run, goal not judged" : nullptr;
    int status = 0;
    auto verdict = [&](double ratio, double goal) {
        if (!(ratio <= goal) && !brief)
            status = 1;
        return judged ? judged : ratio <= goal ? "met" : "NOT MET";
    };
    std::printf("\n%-50s %9s %9s %7s %6s %12s %11s\n", "first settled screen (median of pairs)", "ours ms",
                "floor ms", "ratio", "goal", "own wall ms", "own CPU ms");
    constexpr const char* kLaunchRow = "launch / bare runner + its requests + a page";
    if (!figures.failure.empty()) {
        std::printf("%-50s FAILED: %s\n", kLaunchRow, figures.failure.c_str());
        status = 1;
    } else if (!figures.ratios.empty()) {
        const double ratio = median(figures.ratios);
        std::printf("%-50s %9.1f %9.1f %7.2f %6.2f %12.1f %11.1f  %s\n", kLaunchRow,
                    median(figures.launchWall), median(figures.floorWall), ratio, kLaunchGoal,
                    median(figures.ownWall), median(figures.ownCPU), verdict(ratio, kLaunchGoal));
    }
    std::printf("\n%-50s %9s %9s %7s %6s %12s %11s\n", "cached video / ordinary (median of pairs)", "ours ms",
                "ordinary", "ratio", "goal", "whole ratio", "media ms");
    const std::pair<const char*, std::pair<RatioFigures*, double>> videoRows[] = {
        {"manual clock, first screen, media load taken out", {&manualClock, kCachedVideoManualClockGoal}},
        {"real clock, first screen that shows the ad", {&realClock, kCachedVideoRealClockGoal}},
    };
    for (const auto& [name, row] : videoRows) {
        const auto& [rowFigures, goal] = row;
        if (!rowFigures->failure.empty()) {
            std::printf("%-50s FAILED: %s\n", name, rowFigures->failure.c_str());
            status = 1;
        } else if (!rowFigures->ratios.empty()) {
            const double ratio = median(rowFigures->ratios);
            std::printf("%-50s %9.1f %9.1f %7.2f %6.2f %12.2f %11.1f  %s\n", name, median(rowFigures->ours),
                        median(rowFigures->reference), ratio, goal, median(rowFigures->wholeRatios),
                        median(rowFigures->mediaLoad), verdict(ratio, goal));
        }
    }
    std::printf("(load average %.1f at the end)\n", load[0]);
    return status;
}
