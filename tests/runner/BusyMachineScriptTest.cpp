// A script on the manual clock gives the same screens and the same console lines on an idle and
// on a busy machine: the real `ferrowick` binary runs the same script from the same device home
// twice, once as it is and once while every core is kept busy, and both runs are compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "services/StandardEndpoints.h"
#include "support/LoopbackServices.h"

namespace fs = std::filesystem;

namespace {

class BusyMachineScript : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "fw-busy-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    struct Run {
        std::string screen;
        std::vector<std::string> console; // in the order written
    };

    // Runs ferrowick on `home` with `script`; answers what it showed and its console lines.
    Run run(const fs::path& home, const std::string& script, const std::string& servicesURL,
            const std::string& device) {
        const fs::path scriptFile = folder_ / "script.txt";
        std::ofstream(scriptFile) << script;
        const std::string command = std::string(FERROWICK_BINARY) + " --home '" + home.string() +
                                    "' --device " + device + " --manual-clock --services " + servicesURL +
                                    " --script '" + scriptFile.string() + "' 2>/dev/null";
        Run result;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return result;
        std::array<char, 4096> buffer;
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
            result.screen.append(buffer.data(), n);
        EXPECT_EQ(::pclose(pipe), 0);
        std::ifstream log(home / "Library" / "Logs" / "console.log");
        for (std::string line; std::getline(log, line);)
            result.console.push_back(line);
        return result;
    }

    fs::path folder_;
};

// Copies the home `from` to `to`, each entry with its original's modification time. A copied
// entry's own time would be when it was copied, and the drive shows a folder's time as its
// date: two copies made one after the other on a slow machine would fall in different seconds
// and show different dates.
void copyHome(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive);
    std::vector<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(from))
        entries.push_back(fs::relative(entry.path(), from));
    // Deepest first: setting an entry's time leaves its folder's alone, but a folder's time is
    // set after everything in it is in place.
    std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const auto& relative : entries)
        fs::last_write_time(to / relative, fs::last_write_time(from / relative));
    fs::last_write_time(to, fs::last_write_time(from));
}

// Keeps every core busy while it lives.
class BusyCores {
public:
    BusyCores() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < 2 * cores; ++i)
            spinners_.emplace_back([this] {
                volatile std::uint64_t turns = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    turns = turns + 1;
            });
    }
    ~BusyCores() {
        stop_ = true;
        for (auto& spinner : spinners_)
            spinner.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

} // namespace

// Cobalt's banner is the one whose launch does the most: its driver page carries queued messages
// on, one per poll, for seconds of clock time, and every step runs page script. On a busy machine
// that takes many times longer in real time; the launch pop-up's 15 s time-out must still come
// (or not) exactly as on an idle machine. With the default configuration every network is in the
// draw: the two runs start at different real times, and must still draw the same ads.
struct BusyMachineCase {
    const char* name;
    const char* config;       // the mediation configuration served, or nullptr for the default one
    const char* expectedLine; // the start of a console line the idle run must have
    const char* device;       // phone or tablet
};

class BusyMachineScriptCases : public BusyMachineScript,
                               public ::testing::WithParamInterface<BusyMachineCase> {};

TEST_P(BusyMachineScriptCases, EightWaitsGiveTheSameScreenAndLogAsOnAnIdleMachine) {
    const BusyMachineCase& c = GetParam();
    fwtest::LoopbackServices services;
    services::installStandardEndpoints(services.host());
    if (c.config) {
        const std::string config = c.config;
        services.handle("GET", "/switchboard/getInfo.php", [config](const services::LoggedRequest&) {
            return services::ServiceReply{200, config, "application/json", {}};
        });
    }

    // A first start makes the home's state (the first-start marks, Cobalt's files); both runs
    // start from a copy of it.
    const fs::path first = folder_ / "first";
    fs::create_directories(first / "Documents");
    run(first, "quit\n", services.baseURL(), c.device);
    const fs::path idleHome = folder_ / "idle", busyHome = folder_ / "busy";
    copyHome(first, idleHome);
    copyHome(first, busyHome);
    fs::remove(idleHome / "Library" / "Logs" / "console.log");
    fs::remove(busyHome / "Library" / "Logs" / "console.log");

    std::string script;
    for (int i = 0; i < 8; ++i)
        script += "wait 1\n";
    script += "screen\nquit\n";

    const Run idle = run(idleHome, script, services.baseURL(), c.device);
    Run busy;
    {
        BusyCores cores;
        busy = run(busyHome, script, services.baseURL(), c.device);
    }
    ASSERT_FALSE(idle.console.empty());
    EXPECT_NE(std::find_if(idle.console.begin(), idle.console.end(),
                           [&](const std::string& line) { return line.rfind(c.expectedLine, 0) == 0; }),
              idle.console.end());
    EXPECT_EQ(busy.screen, idle.screen);
    EXPECT_EQ(busy.console, idle.console);
    EXPECT_EQ(idle.screen.find("note:"), std::string::npos) << idle.screen;
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, BusyMachineScriptCases,
    ::testing::Values(
        BusyMachineCase{"CobaltOnly",
                        R"({"extra":{"refresh_interval":30,"transition":0},"rations":[)"
                        R"({"type":7,"nid":"busy-cobalt","nname":"cobalt","weight":100,"priority":1,)"
                        R"("key":"fw-cobalt"}]})",
                        "Received ad from Network: cobalt", "phone"},
        BusyMachineCase{"EveryNetwork", nullptr, "Received ad from Network: ", "phone"},
        BusyMachineCase{"EveryNetworkOnTheTablet", nullptr, "Received ad from Network: ", "tablet"}),
    [](const ::testing::TestParamInfo<BusyMachineCase>& info) { return std::string(info.param.name); });
