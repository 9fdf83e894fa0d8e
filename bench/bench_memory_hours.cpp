// Memory over hours of use: `ferrowick` runs on the manual clock with its embedded services, on
// phone and on tablet, driven through its script input as a person leaves it running and comes
// back to it now and then: every 25 s one of a tap on the ad followed by the ways back from its
// page, a trip to the background and back, two taps on Storage, or a look at the screen, drawn
// from a seed. Its peak resident size (VmHWM) is read once the first hour has passed and again
// after six: memory that the application keeps gathering (a thread, a heap or a cache left
// behind by each request or page) shows as a peak that goes on rising after the first hour. The
// goal: the peak at six hours at most kGrowthGoalBytes above the peak at one hour.
//
// The run is one process per device, from the launch to the sixth hour, measured once: the
// figure is a difference of peaks within one run, not a timing. The hours are counted in
// rounds: each round is a 25 s wait and its step, and with the settles of the steps a round
// takes about 33 s of the clock.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/TemporaryFolder.h"
#include "tests/support/MixedUseSteps.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The goal: the peak resident size at six hours at most this far above the peak at one hour.
constexpr double kGrowthGoalBytes = 2.0 * 1024 * 1024;
// Rounds that make about an hour on the clock, and about six.
constexpr int kRoundsFirstHour = 110;
constexpr int kRoundsSixHours = 6 * kRoundsFirstHour;
// A command whose answer marks the point the script has reached: the lines before it have run.
constexpr const char* kMarkCommand = "adapters";
constexpr std::string_view kMarkAnswer = "adapters:";

struct Device {
    const char* name;
    std::uint32_t seed;
};
constexpr Device kDevices[] = {{"phone", 3}, {"tablet", 5}};

// The peak resident size of a running process, in bytes (VmHWM), or -1.
double peakResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) * 1024;
    return -1;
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

// The script's commands for the rounds [from, to) of the seed's draw.
std::string rounds(std::mt19937& draws, int from, int to) {
    std::ostringstream script;
    for (int round = from; round < to; ++round) {
        script << fwtest::kRoundWait << "\n";
        for (const char* command : fwtest::kMixedUseSteps[draws() % fwtest::kMixedUseSteps.size()])
            script << command << "\n";
    }
    return script.str();
}

// Growth of each device's peak (bytes), filled by the benchmarks and checked by main.
std::map<std::string, double>& growths() {
    static std::map<std::string, double> all;
    return all;
}

void BM_PeakMemoryOverSixHours(benchmark::State& state, const Device& device) {
    const fs::path home = fwbench::makeTemporaryFolder("fw-bench-memory-");
    fs::create_directories(home / "Documents");
    std::ofstream(home / "Documents" / "notes.txt") << "notes";
    double atOneHour = -1, atSixHours = -1;
    bool ok = false;
    for (auto _ : state) {
        Child child(home, device.name);
        std::mt19937 draws(device.seed);
        ok = child.started() && child.send(rounds(draws, 0, kRoundsFirstHour)) && child.reachMark();
        if (ok)
            atOneHour = peakResidentBytes(child.pid());
        ok = ok && child.send(rounds(draws, kRoundsFirstHour, kRoundsSixHours)) && child.reachMark();
        if (ok)
            atSixHours = peakResidentBytes(child.pid());
        ok = ok && child.quit() && atOneHour > 0 && atSixHours > 0;
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    if (!ok) {
        state.SkipWithError("ferrowick did not run the six hours to the end");
        return;
    }
    constexpr double kMB = 1024.0 * 1024.0;
    state.counters["peak_1h_MB"] = atOneHour / kMB;
    state.counters["peak_6h_MB"] = atSixHours / kMB;
    state.counters["growth_MB"] = (atSixHours - atOneHour) / kMB;
    growths()[device.name] = atSixHours - atOneHour;
}

} // namespace

int main(int argc, char** argv) {
    for (const Device& device : kDevices)
        benchmark::RegisterBenchmark((std::string("BM_PeakMemoryOverSixHours/") + device.name).c_str(),
                                     BM_PeakMemoryOverSixHours, device)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::size_t ran = benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Every device measured, each within the goal; a filter that leaves one out checks the rest.
    int status = growths().size() == ran ? 0 : 1;
    std::printf("\n%-10s %12s %10s\n", "device", "growth (MB)", "goal (MB)");
    for (const auto& [device, growth] : growths()) {
        const bool met = growth <= kGrowthGoalBytes;
        std::printf("%-10s %12.2f %10.2f %s\n", device.c_str(), growth / (1024.0 * 1024.0),
                    kGrowthGoalBytes / (1024.0 * 1024.0), met ? "met" : "NOT MET");
        if (!met)
            status = 1;
    }
    return status;
}
