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
#include <utility>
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

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Where two runs' lines part, with a few lines before it for the place: a long run's whole
// output is too much to read in a failure.
std::string firstDifference(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    std::size_t at = 0;
    while (at < first.size() && at < second.size() && first[at] == second[at])
        ++at;
    std::ostringstream out;
    out << "the runs part at line " << at + 1 << " (of " << first.size() << " and " << second.size() << ")\n";
    for (std::size_t i = at > 5 ? at - 5 : 0; i < at; ++i)
        out << "  both:   " << first[i] << "\n";
    out << "  first:  " << (at < first.size() ? first[at] : "<end>") << "\n";
    out << "  second: " << (at < second.size() ? second[at] : "<end>") << "\n";
    return out.str();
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
    // The Cobalt store's worker logs what it takes back of a copied home as it opens the store,
    // while the main thread goes on with the launch: its lines come in their own order, but not
    // at a fixed place among the main thread's. Each thread's lines are compared in order.
    const auto apart = [](const std::vector<std::string>& console) {
        std::pair<std::vector<std::string>, std::vector<std::string>> lines;
        for (const auto& line : console)
            (line.rfind("CBAdEngine: took back ", 0) == 0 ? lines.second : lines.first).push_back(line);
        return lines;
    };
    EXPECT_EQ(apart(busy.console), apart(idle.console));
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

// A long script on the manual clock from a device home that an earlier run has used repeats,
// whenever it is started and however busy the machine is. The earlier run left dates in the
// home (when a video last played, when the next configuration is due) and its clock's date;
// the two runs of the script start from copies of that home at different real times, the
// second with every core busy. What the script shows depends on those dates (whether a video
// may be asked for again, and so whether a refresh is skipped while it plays) and on the
// clock's date itself (the drive shows the date of the news panel's seen list, written during
// the run), so both runs must see the same dates: the clock goes on from the home's.
TEST_F(BusyMachineScript, ALongScriptFromAUsedHomeRepeatsLaterAndOnABusyMachine) {
    fwtest::LoopbackServices services;
    services::installStandardEndpoints(services.host());
    // Meridian alone, whose banner placement takes the video ad whenever the request allows one.
    const std::string config = R"({"extra":{"refresh_interval":30,"transition":0},"rations":[)"
                               R"({"type":6,"nid":"repeat-meridian","nname":"meridian","weight":100,)"
                               R"("priority":1,"key":"fw-meridian"}]})";
    services.handle("GET", "/switchboard/getInfo.php", [config](const services::LoggedRequest&) {
        return services::ServiceReply{200, config, "application/json", {}};
    });
    const std::string device = "phone";

    // The earlier run: a video plays and ends, and most of the video interval passes.
    const fs::path first = folder_ / "first";
    fs::create_directories(first / "Documents");
    std::string earlier;
    for (int i = 0; i < 15; ++i)
        earlier += "wait 30\n";
    earlier += "quit\n";
    const Run used = run(first, earlier, services.baseURL(), device);
    auto asksForAVideo = [](const std::string& line) { return line.find("&video=true") != std::string::npos; };
    ASSERT_NE(std::find_if(used.console.begin(), used.console.end(), asksForAVideo), used.console.end())
        << "the earlier run asked for a video";
    const fs::path laterHome = folder_ / "later", busyHome = folder_ / "busy";
    copyHome(first, laterHome);
    copyHome(first, busyHome);
    fs::remove(laterHome / "Library" / "Logs" / "console.log");
    fs::remove(busyHome / "Library" / "Logs" / "console.log");

    // The news panel's seen list is written, the drive lists it with its date; then the clock
    // runs on past the end of the video interval, with taps on the ad and the ways back from
    // its page.
    std::string script = "wait 5\ntap News\nwait 3\ntap Close news\nwait 2\nrefresh\nscreen\n";
    for (int i = 0; i < 9; ++i) {
        script += "wait 30\nscreen\n";
        if (i % 3 == 1)
            script += "tap Ad\nwait 3\ntap Done\ntap close\nwait 2\n";
    }
    script += "refresh\nscreen\nquit\n";

    const Run later = run(laterHome, script, services.baseURL(), device);
    Run busy;
    {
        BusyCores cores;
        busy = run(busyHome, script, services.baseURL(), device);
    }
    EXPECT_NE(later.screen.find("savedData.plist"), std::string::npos) << later.screen;
    EXPECT_NE(std::find_if(later.console.begin(), later.console.end(), asksForAVideo), later.console.end())
        << "the script reaches the moment a video may be asked for again";
    EXPECT_TRUE(busy.screen == later.screen)
        << firstDifference(linesOf(later.screen), linesOf(busy.screen));
    EXPECT_TRUE(busy.console == later.console) << firstDifference(later.console, busy.console);
    EXPECT_EQ(later.screen.find("note:"), std::string::npos) << later.screen;
}
