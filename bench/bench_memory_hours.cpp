// Memory over days of use: `ferrowick` runs on the manual clock with its embedded services, on
// phone and on tablet side by side (one process each, fed hour by hour in turn), driven through
// its script input as a person leaves it running and comes back to it now and then: every 25 s
// one of a tap on the ad followed by the ways back from its page, a trip to the background and
// back, two taps on Storage, or a look at the screen, drawn from a seed. At the end of every
// hour of the clock, at the same point of its cycle (the hour's last round done, then a wait and
// a look at the screen, all settled), the benchmark reads each process's resident size (VmRSS),
// its anonymous part (RssAnon) and its threads. Memory that the application keeps gathering (a
// thread, a heap or a cache left behind by each request or page) shows as resident memory that
// goes on rising from hour to hour; a peak (VmHWM) would hide it under an early one.
//
// The goal is judged on the anonymous part: the memory the process made (its heaps, the threads'
// stacks). The rest of the resident size is pages of the program and its libraries as files,
// which the system drops and reads again as other processes need memory: on a busy machine they
// fall by megabytes over a run (and would hide growth), whatever the application does.
//
// The goal, on each device: anonymous resident memory grows at most kGrowthGoalBytes from hour
// kSettledHour to hour kLastHour, read on the straight line fitted (least squares) to the
// readings of those hours, so that one reading's noise (a page's heap that happens to be alive
// at that moment) neither hides nor fakes growth; and no new threads: the most threads read in
// the last kWindowHours hours at most the most read in the first kWindowHours from
// kSettledHour (workers that a burst of work starts end when idle, so one reading may catch
// one). Beside it the program prints the readings at some hours, the difference of the single
// readings at kSettledHour and kLastHour, and the slope in MB per hour.
//
// The page hosts, the processes the app runs its web views' pages in, are the app's children:
// at each reading the benchmark reads them too (how many there are, and their resident memory
// and its anonymous part, all together) and counts the distinct hosts it has seen, so that it
// shows whether hosts are kept or started anew, and whether their count or their memory grows.
// Their count is judged beside the app's goal: the most hosts read in the last kWindowHours hours
// at most the most read in all the hours from kSettledHour before them. The count moves by one
// from reading to reading as a spare host starts or a kept one is let go, so a window of a few
// hours may miss its top; hosts left behind would take the count past every count before.
// Their memory is printed beside it.
//
// The hours are counted in rounds: each round is a 25 s wait and its step, and with the settles
// of the steps a round takes about 33 s of the clock. In brief mode (Brief.h) each device runs
// kBriefHours of kBriefRoundsPerHour rounds each and no goal is judged.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <thread>
#include <vector>

#include "support/Brief.h"
#include "support/TemporaryFolder.h"
#include "tests/support/MixedUseSteps.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The goal: anonymous resident memory at the last hour at most this far above the settled hour's.
constexpr double kGrowthGoalBytes = 0.5 * 1024 * 1024;
// Rounds that make about an hour on the clock.
constexpr int kRoundsPerHour = 110;
// The hour from which memory must stay flat (the caches and pools have filled by then), and the
// last hour read.
constexpr int kSettledHour = 6;
constexpr int kLastHour = 72;
constexpr int kWindowHours = 6;
// A brief run: one short "hour" of a few rounds on each device, enough to show that the
// application runs the mixed use and that the readings come.
constexpr int kBriefHours = 1;
constexpr int kBriefRoundsPerHour = 8;
// What ends every hour, so each reading is taken at the same point of the cycle.
constexpr const char* kHourEnd[] = {"wait 25", "screen"};
// A command whose answer marks the point the script has reached: the lines before it have run.
constexpr const char* kMarkCommand = "adapters";
constexpr std::string_view kMarkAnswer = "adapters:";
constexpr double kMB = 1024.0 * 1024.0;

struct Device {
    const char* name;
    std::uint32_t seed;
};
constexpr Device kDevices[] = {{"phone", 3}, {"tablet", 5}};

// What a running process holds at one moment: resident bytes, their anonymous part, threads.
// The page hosts beside it: their count, and their resident memory and its anonymous part, summed.
struct Reading {
    double residentBytes = -1;
    double anonymousBytes = -1;
    int threads = -1;
    int hosts = 0;
    double hostResidentBytes = 0;
    double hostAnonymousBytes = 0;
};

Reading statusOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    Reading r;
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            r.residentBytes = std::stod(line.substr(6)) * 1024;
        else if (line.rfind("RssAnon:", 0) == 0)
            r.anonymousBytes = std::stod(line.substr(8)) * 1024;
        else if (line.rfind("Threads:", 0) == 0)
            r.threads = std::stoi(line.substr(8));
    }
    return r;
}

// The children of `pid`, whichever of its threads started them.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child; list >> child;)
            children.push_back(child);
    }
    std::sort(children.begin(), children.end());
    children.erase(std::unique(children.begin(), children.end()), children.end());
    return children;
}

// The process's reading with its page hosts'; the hosts' pids are added to `hostsSeen`.
Reading readingOf(pid_t pid, std::vector<pid_t>& hostsSeen) {
    Reading r = statusOf(pid);
    for (pid_t host : childrenOf(pid)) {
        const Reading h = statusOf(host);
        if (h.residentBytes < 0) // ended between the listing and the reading
            continue;
        ++r.hosts;
        r.hostResidentBytes += h.residentBytes;
        r.hostAnonymousBytes += std::max(0.0, h.anonymousBytes);
        if (std::find(hostsSeen.begin(), hostsSeen.end(), host) == hostsSeen.end())
            hostsSeen.push_back(host);
    }
    return r;
}

// `ferrowick` as a child, reading its commands from a pipe; its answers are read on a thread
// of their own, so it never stops on a full pipe while it is being fed.
class Child {
public:
    Child(const fs::path& home, const char* device) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::string homeArg = "--home=" + home.string(), deviceArg = std::string("--device=") + device;
        std::vector<char*> argv = {const_cast<char*>(FERROWICK_BINARY),
                                   homeArg.data(),
                                   deviceArg.data(),
                                   const_cast<char*>("--manual-clock"),
                                   const_cast<char*>("--script=-"),
                                   nullptr};
        if (posix_spawn(&pid_, FERROWICK_BINARY, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (pid_ > 0)
            reader_ = std::thread([this] { read(); });
    }

    ~Child() {
        if (input_ >= 0)
            ::close(input_);
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable())
            reader_.join();
        if (output_ >= 0)
            ::close(output_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    bool send(const std::string& text) {
        std::string_view left = text;
        while (!left.empty()) {
            ssize_t n = ::write(input_, left.data(), left.size());
            if (n <= 0)
                return false;
            left.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Sends the mark and waits for its answer: every command sent before has run.
    bool reachMark() {
        int wanted;
        {
            std::lock_guard lock(mutex_);
            wanted = marks_ + 1;
        }
        if (!send(std::string(kMarkCommand) + "\n"))
            return false;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return marks_ >= wanted || ended_; });
        return marks_ >= wanted;
    }

    // Ends the script and answers whether the process ended well.
    bool quit() {
        send("quit\n");
        ::close(input_);
        input_ = -1;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_)
            return false;
        waited_ = true;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    void read() {
        std::string pending;
        char buffer[1 << 14];
        for (;;) {
            ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                if (std::string_view(pending).substr(0, end).starts_with(kMarkAnswer)) {
                    std::lock_guard lock(mutex_);
                    ++marks_;
                    changed_.notify_all();
                }
                pending.erase(0, end + 1);
            }
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool waited_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int marks_ = 0;
    bool ended_ = false;
};

// The script's commands for one hour of the seed's draw, ending as every hour ends.
std::string hourOfRounds(std::mt19937& draws) {
    std::ostringstream script;
    for (int round = 0, rounds = fwbench::briefOr(kRoundsPerHour, kBriefRoundsPerHour); round < rounds; ++round) {
        script << fwtest::kRoundWait << "\n";
        for (const char* command : fwtest::kMixedUseSteps[draws() % fwtest::kMixedUseSteps.size()])
            script << command << "\n";
    }
    for (const char* command : kHourEnd)
        script << command << "\n";
    return script.str();
}

// One device's run: its process, its draw and its readings, one per hour (index 0 is hour 1).
struct DeviceRun {
    DeviceRun(const Device& d, const fs::path& home) : device(d), child(home, d.name), draws(d.seed) {}
    const Device& device;
    Child child;
    std::mt19937 draws;
    std::vector<Reading> hours;
    std::vector<pid_t> hostsSeen;
};

// The slope of `bytes` of the readings over the hours from `from` on, in bytes per hour (least
// squares).
double slopeFrom(const std::vector<Reading>& hours, int from, double Reading::*bytes) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int hour = from; hour <= static_cast<int>(hours.size()); ++hour) {
        const double y = hours[hour - 1].*bytes;
        n += 1;
        sx += hour;
        sy += y;
        sxx += double(hour) * hour;
        sxy += hour * y;
    }
    const double d = n * sxx - sx * sx;
    return d > 0 ? (n * sxy - sx * sy) / d : 0;
}

// Each device's readings, hour by hour, filled by the benchmark and judged by main.
std::map<std::string, std::vector<Reading>>& readings() {
    static std::map<std::string, std::vector<Reading>> all;
    return all;
}
// Each device's count of distinct page hosts seen over its run.
std::map<std::string, std::size_t>& hostsSeen() {
    static std::map<std::string, std::size_t> all;
    return all;
}

void BM_ResidentMemoryOverDays(benchmark::State& state) {
    const int lastHour = fwbench::briefOr(kLastHour, kBriefHours);
    std::vector<fs::path> homes;
    std::vector<std::unique_ptr<DeviceRun>> runs;
    std::string failure;
    for (auto _ : state) {
        for (const Device& device : kDevices) {
            homes.push_back(fwbench::makeTemporaryFolder("fw-bench-memory-"));
            fs::create_directories(homes.back() / "Documents");
            std::ofstream(homes.back() / "Documents" / "notes.txt") << "notes";
            runs.push_back(std::make_unique<DeviceRun>(device, homes.back()));
            if (!runs.back()->child.started())
                failure = std::string("ferrowick did not start on the ") + device.name;
        }
        // Hour by hour, both devices at once: each is sent its hour, then each is waited for
        // and read, so the two run side by side on the same machine.
        for (int hour = 1; failure.empty() && hour <= lastHour; ++hour) {
            for (auto& run : runs)
                if (failure.empty() && !run->child.send(hourOfRounds(run->draws)))
                    failure = std::string("ferrowick stopped reading its script on the ") + run->device.name;
            for (auto& run : runs) {
                if (!failure.empty())
                    break;
                if (!run->child.reachMark()) {
                    failure = std::string("ferrowick ended before hour ") + std::to_string(hour) + " on the " +
                              run->device.name;
                    break;
                }
                const Reading reading = readingOf(run->child.pid(), run->hostsSeen);
                if (reading.residentBytes <= 0 || reading.anonymousBytes <= 0 || reading.threads <= 0)
                    failure = std::string("no memory reading on the ") + run->device.name;
                run->hours.push_back(reading);
                // Each reading as it comes, so a run's course shows while it runs.
                std::fprintf(stderr, "%s hour %d: %.2f/%.2f MB (%d threads), hosts %d: %.2f/%.2f MB\n",
                             run->device.name, hour, reading.anonymousBytes / kMB, reading.residentBytes / kMB,
                             reading.threads, reading.hosts, reading.hostAnonymousBytes / kMB,
                             reading.hostResidentBytes / kMB);
            }
        }
        for (auto& run : runs)
            if (!run->child.quit() && failure.empty())
                failure = std::string("ferrowick did not end well on the ") + run->device.name;
    }
    if (failure.empty())
        for (auto& run : runs) {
            readings()[run->device.name] = run->hours;
            hostsSeen()[run->device.name] = run->hostsSeen.size();
            state.counters[std::string(run->device.name) + "_anon_MB"] = run->hours.back().anonymousBytes / kMB;
        }
    runs.clear();
    for (const auto& home : homes) {
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
}

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_ResidentMemoryOverDays", BM_ResidentMemoryOverDays)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
    fwbench::BenchmarkCommandLine line(argc, argv);
    benchmark::Initialize(&line.argc(), line.argv());
    if (benchmark::ReportUnrecognizedArguments(line.argc(), line.argv()))
        return 1;
    const std::size_t ran = benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (ran == 0)
        return 0;
    // Every device read to its last hour; outside brief mode each within the goal.
    int status = readings().size() == std::size(kDevices) ? 0 : 1;
    const int shown[] = {1, kSettledHour, 12, 24, 48, kLastHour};
    // One row a device, one column a shown hour: anonymous / all memory and a count, as `of`
    // reads them from an hour's reading; `end` closes each row.
    const auto table = [&](const char* title, const char* endHeader, auto of, auto end) {
        std::printf("\n%s\n%-8s", title, "device");
        for (int hour : shown)
            std::printf(" %17dh", hour);
        std::printf("%s\n", endHeader);
        for (const auto& [device, hours] : readings()) {
            std::printf("%-8s", device.c_str());
            for (int hour : shown)
                if (hour <= static_cast<int>(hours.size())) {
                    const auto [anonymous, resident, count] = of(hours[hour - 1]);
                    std::printf(" %6.2f/%6.2f (%2d)", anonymous / kMB, resident / kMB, count);
                }
            end(device);
        }
    };
    table("resident memory (MB): anonymous / all, and threads, at the end of hours of the clock", "",
          [](const auto& h) { return std::tuple(double(h.anonymousBytes), double(h.residentBytes), int(h.threads)); },
          [](const std::string&) { std::printf("\n"); });
    table("page hosts: their count, and their resident memory (MB) anonymous / all, summed", "       seen",
          [](const auto& h) {
              return std::tuple(double(h.hostAnonymousBytes), double(h.hostResidentBytes), int(h.hosts));
          },
          [](const std::string& device) { std::printf(" %10zu\n", hostsSeen()[device]); });
    if (fwbench::brief()) {
        std::printf("(brief run: %d round%s, goal not judged)\n", kBriefHours * kBriefRoundsPerHour,
                    kBriefHours * kBriefRoundsPerHour == 1 ? "" : "s");
        return status;
    }
    std::printf("\nanonymous resident memory from hour %d to hour %d (all resident memory on its line beside it)\n",
                kSettledHour, kLastHour);
    std::printf("%-8s %12s %12s %12s %12s %12s %12s %12s %10s\n", "device", "line (MB)", "readings",
                "slope (MB/h)", "all (MB)", "threads", "hosts", "hosts (MB)", "goal (MB)");
    for (const auto& [device, hours] : readings()) {
        const double slope = slopeFrom(hours, kSettledHour, &Reading::anonymousBytes);
        const double growth = slope * (kLastHour - kSettledHour);
        const double allGrowth = slopeFrom(hours, kSettledHour, &Reading::residentBytes) * (kLastHour - kSettledHour);
        const double readingsGrowth = hours[kLastHour - 1].anonymousBytes - hours[kSettledHour - 1].anonymousBytes;
        const double hostGrowth =
            slopeFrom(hours, kSettledHour, &Reading::hostAnonymousBytes) * (kLastHour - kSettledHour);
        int threadsFirst = 0, threadsLast = 0, hostsFirst = 0, hostsLast = 0;
        for (int i = 0; i < kWindowHours; ++i) {
            threadsFirst = std::max(threadsFirst, hours[kSettledHour - 1 + i].threads);
            threadsLast = std::max(threadsLast, hours[kLastHour - 1 - i].threads);
            hostsLast = std::max(hostsLast, hours[kLastHour - 1 - i].hosts);
        }
        for (int hour = kSettledHour; hour <= kLastHour - kWindowHours; ++hour)
            hostsFirst = std::max(hostsFirst, hours[hour - 1].hosts);
        const bool met = growth <= kGrowthGoalBytes && threadsLast <= threadsFirst && hostsLast <= hostsFirst;
        std::printf("%-8s %12.2f %12.2f %12.4f %12.2f %5d -> %-4d %5d -> %-4d %12.2f %10.2f %s\n", device.c_str(),
                    growth / kMB, readingsGrowth / kMB, slope / kMB, allGrowth / kMB, threadsFirst, threadsLast,
                    hostsFirst, hostsLast, hostGrowth / kMB, kGrowthGoalBytes / kMB, met ? "met" : "NOT MET");
        if (!met)
            status = 1;
    }
    return status;
}
