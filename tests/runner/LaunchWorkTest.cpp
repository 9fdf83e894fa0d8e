// What a launch and its quit do that a person waits for, beyond the screens they see: the
// application is run in a process of its own, as a person starts it.
#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ProgramOutput.h"
#include "RunnerTestSupport.h"
#include "runner/Runner.h"
#include "support/ChildProgram.h"
#include "support/LoopbackServices.h"

namespace {

// The file in Library that keeps the clock's date between runs.
constexpr const char* kClockDateFile = "ferrowick-clock";

// Refuses, for the rest of this process and what it starts, every call that flushes a file to
// the disk: each answers EIO, as a disk that cannot take the flush does. Answers false when the
// filter could not be set.
bool refuseFlushesToTheDisk() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fsync, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fdatasync, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sync_file_range, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
    };
    sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The page hosts this process started that are running: its children that run the host program.
int runningPageHosts() {
    int hosts = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses; it ends at the last ')'.
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        int parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != ::getpid())
            continue;
        if (stat.substr(open + 1, close - open - 1) == "ferrowick-page" && state != 'Z')
            ++hosts;
    }
    return hosts;
}

// A launch: the home, the services and the script come in the environment; with
// FW_LAUNCH_REFUSE_FLUSHES set, every flush to the disk it asks for fails. At its end it says
// how many page hosts it left running.
FW_CHILD_PROGRAM(Launch) {
    if (std::getenv("FW_LAUNCH_REFUSE_FLUSHES") && !refuseFlushesToTheDisk()) {
        std::puts("the flushes could not be refused");
        return 3;
    }
    std::vector<std::string> args = {"ferrowick",      "--home",   std::getenv("FW_LAUNCH_HOME"),
                                     "--services",     std::getenv("FW_LAUNCH_SERVICES"),
                                     "--manual-clock", "--script", std::getenv("FW_LAUNCH_SCRIPT")};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int status = runner::runFerrowick(int(args.size()), argv.data());
    std::printf("page hosts: %d\n", runningPageHosts());
    return status;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The quit keeps the clock's date for the next run without waiting for the disk to take it: a
// launch on a disk that refuses every flush still leaves the date its clock reached, as a run
// whose flushes succeed does.
TEST(LaunchWork, TheQuitKeepsTheClocksDateWithoutWaitingForTheDisk) {
    fwtest::ScratchHome scratch("fw-launch-work-");
    fwtest::LoopbackServices services;
    runnertest::startAsOnAFreshDevice(services);
    const std::filesystem::path clockFile = scratch.home() / "Library" / kClockDateFile;
    const std::filesystem::path script = scratch.folder() / "script.txt";
    const std::vector<std::string> environment = {"FW_LAUNCH_HOME=" + scratch.home().string(),
                                                  "FW_LAUNCH_SERVICES=" + services.baseURL(),
                                                  "FW_LAUNCH_SCRIPT=" + script.string()};

    // A first run sets the home up and leaves a date; the run measured moves the clock on.
    std::ofstream(script) << "quit\n";
    const fwtest::ChildRun first = fwtest::runChildProgram("Launch", environment);
    ASSERT_TRUE(first.exited && first.code == 0) << first.output;
    const std::string before = readFile(clockFile);
    ASSERT_FALSE(before.empty());
    std::ofstream(script, std::ios::trunc) << "wait 5\nquit\n";
    std::vector<std::string> refusing = environment;
    refusing.push_back("FW_LAUNCH_REFUSE_FLUSHES=1");
    const fwtest::ChildRun run = fwtest::runChildProgram("Launch", refusing);
    ASSERT_TRUE(run.exited && run.code == 0) << run.output;

    const double start = std::strtod(before.c_str(), nullptr);
    const double kept = std::strtod(readFile(clockFile).c_str(), nullptr);
    EXPECT_GE(kept - start, 5.0) << "kept " << readFile(clockFile) << " after " << before;
    EXPECT_LT(kept - start, 5.0 + 60) << "kept " << readFile(clockFile) << " after " << before;
}

// The first screen's page finds its host started: the launch starts one page host as it begins,
// before any reply has brought a page, so that the host's own start runs while the launch waits
// for its replies. A launch whose first screen shows no page shows it: the host is there, and
// only the one (the others start a moment after the first screen).
TEST(LaunchWork, TheLaunchStartsTheFirstPagesHostBeforeAnyPageAsksForIt) {
    fwtest::ScratchHome scratch("fw-launch-work-");
    fwtest::LoopbackServices services;
    runnertest::startAsOnAFreshDevice(services);
    runnertest::serveNetworks(services, "");
    runnertest::serveNoNews(services);
    const std::filesystem::path script = scratch.folder() / "script.txt";
    std::ofstream(script) << "screen\nquit\n";

    const fwtest::ChildRun run = fwtest::runChildProgram(
        "Launch", {"FW_LAUNCH_HOME=" + scratch.home().string(), "FW_LAUNCH_SERVICES=" + services.baseURL(),
                   "FW_LAUNCH_SCRIPT=" + script.string()});
    ASSERT_TRUE(run.exited && run.code == 0) << run.output;
    EXPECT_EQ(run.output.find("[Ad]"), std::string::npos) << "the first screen shows an ad\n" << run.output;
    EXPECT_NE(run.output.find("page hosts: 1\n"), std::string::npos) << run.output;
}

} // namespace
