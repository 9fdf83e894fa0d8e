// Start-up time of `ferrowick`: from the process start to the drive's first settled screen,
// printed by a script's "screen", then "quit"; against the floor, what a launch cannot avoid:
// the bare runner, which does everything the runner does around the application and nothing of
// the application (the same executable's libraries and static set-up, since this program links
// what `ferrowick` links, the heap's set-up, the device home, the console log, the manual clock,
// an empty window, the runner's settle and the same script's commands), plus the requests the
// launch made, sent back to back by a plain HTTP client over kept-alive connections.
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
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Services.h"
#include "platform/runloop/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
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

// The file in the floor's home that holds the requests it replays.
constexpr const char* kRequestsFile = "requests.txt";

struct Measured {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double firstOutputSeconds = 0;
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
// script asks for), its CPU time and its output; nothing when it did not end with status 0.
std::optional<Measured> runChild(const std::vector<std::string>& args, std::string* output = nullptr) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const double start = steadySeconds();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    Measured m;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (text.empty())
            m.firstOutputSeconds = steadySeconds() - start;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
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
// Each pair is timed to the first screen, on the manual clock and on the real clock.

constexpr double kCachedVideoManualClockGoal = 1.3;
constexpr double kCachedVideoRealClockGoal = 1.05;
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

    // A launch from a fresh copy of the template, timed to its first screen; `cachedVideo`: with
    // the video due, which that screen must show.
    std::optional<double> launch(bool cachedVideo, bool manualClock) {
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
        auto measured = runChild(args, &output);
        // On the manual clock the first screen is settled: the cached-video launch's shows the
        // video, the ordinary one's does not. On the real clock it is what shows when it comes.
        if (!measured || (manualClock && (output.find(kVideoOnScreen) != std::string::npos) != cachedVideo))
            return std::nullopt;
        return measured->firstOutputSeconds;
    }

private:
    KeptHome template_;
    KeptHome run_;
};

struct RatioFigures {
    std::vector<double> ratios, ours, reference;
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
        std::optional<double> cached, ordinary;
        if (cachedFirst) {
            cached = sides.launch(true, manualClock);
            ordinary = sides.launch(false, manualClock);
        } else {
            ordinary = sides.launch(false, manualClock);
            cached = sides.launch(true, manualClock);
        }
        cachedFirst = !cachedFirst;
        if (!cached || !ordinary) {
            figures.failure = cached ? "an ordinary launch failed" : manualClock ? "a cached-video launch failed or showed no video" : "a cached-video launch failed";
            state.SkipWithError(figures.failure.c_str());
            return;
        }
        figures.ratios.push_back(*cached / *ordinary);
        figures.ours.push_back(*cached * 1e3);
        figures.reference.push_back(*ordinary * 1e3);
        state.SetIterationTime(*cached + *ordinary);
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
    std::printf("\n%-44s %9s %9s %7s %6s %12s %11s\n", "first settled screen (median of pairs)", "ours ms",
                "floor ms", "ratio", "goal", "own wall ms", "own CPU ms");
    if (!figures.failure.empty()) {
        std::printf("%-44s FAILED: %s\n", "launch / bare runner + its requests", figures.failure.c_str());
        status = 1;
    } else if (!figures.ratios.empty()) {
        const double ratio = median(figures.ratios);
        std::printf("%-44s %9.1f %9.1f %7.2f %6.2f %12.1f %11.1f  %s\n", "launch / bare runner + its requests",
                    median(figures.launchWall), median(figures.floorWall), ratio, kLaunchGoal,
                    median(figures.ownWall), median(figures.ownCPU), verdict(ratio, kLaunchGoal));
    }
    const std::pair<const char*, std::pair<RatioFigures*, double>> videoRows[] = {
        {"cached video / ordinary, manual clock", {&manualClock, kCachedVideoManualClockGoal}},
        {"cached video / ordinary, real clock", {&realClock, kCachedVideoRealClockGoal}},
    };
    for (const auto& [name, row] : videoRows) {
        const auto& [rowFigures, goal] = row;
        if (!rowFigures->failure.empty()) {
            std::printf("%-44s FAILED: %s\n", name, rowFigures->failure.c_str());
            status = 1;
        } else if (!rowFigures->ratios.empty()) {
            const double ratio = median(rowFigures->ratios);
            std::printf("%-44s %9.1f %9.1f %7.2f %6.2f %12s %11s  %s\n", name, median(rowFigures->ours),
                        median(rowFigures->reference), ratio, goal, "", "", verdict(ratio, goal));
        }
    }
    std::printf("(load average %.1f at the end)\n", load[0]);
    return status;
}
