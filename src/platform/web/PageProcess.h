#pragma once
// The process a web view's page runs in: the page host (its script engine, its document, the
// layout of what it made), started from the program the build made beside the app, with one
// socket between the two (PageChannel.h). The app asks it one command at a time and waits for
// its answer while the host spends at most the processor time it gives the command (and a
// generous bound of real time, the hang monitor's), woken by the answer and otherwise looking at
// the host's processor time and resident memory in short slices; a host that overruns one is killed
// (SIGKILL) there and then, and is gone for good. Nothing a page runs, a built-in of the engine
// or a document of any size, holds the app past that deadline or takes more than that memory.
//
// The host reads no file and opens no connection: every file and network load a page wants is
// an effect of its answer, which the app carries out under its own rules (WebPage.h) and
// reports back as another command. It is started with the socket as its only open descriptor
// besides its error output, with an empty environment, and it dies with the app
// (PR_SET_PDEATHSIG). Before it reads its first command it confines itself for good
// (pagehost/Confinement.h): no new privileges, a system-call filter that refuses every file
// open, connection and new process, and resource limits on its memory, files and processes;
// so a page that takes over the engine holds a process that can reach nothing of the person's.
// Every answer is read as hostile input: one outside the channel's limits (PageChannel.h) ends
// the host as broken, before any of it is carried out.
//
// Where the host is: the environment's FW_PAGE_HOST when set (tests), else the path the build
// compiled in. Hosts are started ahead (kSpareHosts of them), since a host's own start-up
// (making its engine and compiling the page prelude) is not a page's to pay for: the first
// command waits for the host's "ready" under kStartSeconds, apart from its own deadline.
//
// Ownership: the web view holds its host, its pages share it; when they let it go, a healthy
// host is kept for another view's page (take()), any other is killed and reaped.
// Main thread only (the host dies with the thread that started it).
#include <sys/types.h>
#include <time.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Folder.h"
#include "platform/foundation/RealTimeDeadline.h"
#include "platform/web/PageChannel.h"

namespace platform {

class PageProcess {
public:
    // The most a host may hold in memory (resident), its document and engine included.
    static constexpr std::size_t kMaximumResidentBytes = pagechannel::kMaximumHostMemoryBytes;
    // The most the app waits for a new host to say it is ready.
    static constexpr double kStartSeconds = 30;
    // How often the app looks at the host's memory while it waits for an answer.
    static constexpr double kPollSliceSeconds = 0.01;

    // Hosts a view lets go in good health are kept for the next pages, at most this many, each
    // while it holds at most this much memory.
    static constexpr std::size_t kMaximumKeptHosts = 2;
    static constexpr std::size_t kMaximumKeptResidentBytes = kMaximumResidentBytes / 4;
    // Hosts started ahead of the pages that will need them.
    static constexpr std::size_t kSpareHosts = 2;

    // A host kept from a view that let it go, else a spare host (and the next spare started,
    // once prepareSpare() has been called), else a new one; null when none could be started (logged). When the
    // last owner lets it go, a host that answered everything it was asked and holds little
    // memory is kept for a later page (whose load replaces the page it held), else killed.
    static std::shared_ptr<PageProcess> take();
    // Starts the spare hosts ahead of the next pages, up to kSpareHosts, and from then on
    // after each host taken.
    static void prepareSpare();
    // Starts one host ahead of the first page, unless a host is kept or started ahead already:
    // that page then finds its host started instead of starting it on its way to the screen.
    // Hosts are not started ahead after each host taken until prepareSpare() is called.
    static void prepareFirst();
    // Ends every host kept or started ahead, so the next page starts a host anew (from
    // FW_PAGE_HOST as it is then); for tests.
    static void dropHostsForTesting();
    ~PageProcess();
    PageProcess(const PageProcess&) = delete;
    PageProcess& operator=(const PageProcess&) = delete;

    enum class Outcome {
        Answered,
        OverTime,   // no answer by the deadline: killed
        OverMemory, // over kMaximumResidentBytes: killed
        Broken,     // gone, or an answer that does not read or is outside the channel's limits: killed
        OverLimits, // the page asked for more than one answer carries: the host stopped it
                    // ("over" in PageChannel.h), and stays; the answer keeps only its log lines
    };
    struct Answer {
        std::vector<PageMessage> effects; // in the order they happened
        PageMessage done;                 // the closing "done" message
        std::string overLimit;            // for OverLimits: what the page asked too much of
    };
    // Sends `command` and waits for its answer while the host spends at most `cpuSeconds` of
    // processor time on it, and at most `hangSeconds` of real time (after the host's start, see
    // the class comment): a page is held to the time it takes of a processor, so a busy machine
    // that gives the host one for only part of the real time does not cut it, and the real-time
    // bound is the hang monitor's, for a host that sleeps or waits on something. The real time
    // the host is ready to run but waits for a processor does not count against it either (the
    // hang bound moves on by it), nor does an answer that came while the app itself waited for
    // one: a busy machine makes a host late, not hung. Past either bound, or over the memory
    // ceiling, the host is killed.
    Outcome exchange(const PageMessage& command, double cpuSeconds, double hangSeconds, Answer& answer);
    // The host's processor time so far, all its threads (0 when it cannot be read).
    double processorSeconds() const;
    bool alive() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The host's resident memory now, in bytes (0 when it cannot be read).
    std::size_t residentBytes() const;

private:
    PageProcess() = default;
    static std::unique_ptr<PageProcess> start();
    static void giveBack(PageProcess* process);
    // Whether the host is still there (it has not ended on its own).
    bool running();
    void kill();
    // Waits for the host's "ready" (once); false when it does not come in time.
    bool waitUntilReady();
    // Reads one frame by `deadline` (steady seconds); the outcome when none came.
    // What an answer is watched for: the host's memory, and the processor time it took since
    // `cpuStart` against `cpuSeconds`.
    struct Watch {
        double cpuStart;
        double cpuSeconds;
    };
    // A real-time bound of `seconds` from now that moves on by the time the host waits for a
    // processor meanwhile.
    RealTimeDeadline deadlineIn(double seconds) const;
    Outcome readFrame(RealTimeDeadline deadline, const Watch* watch, std::string& body);
    // The real time the host has waited for a processor so far; nullopt when it cannot be read.
    std::optional<double> processorWaitSeconds() const;

    pid_t pid_ = -1;
    UniqueFd socket_;
    UniqueFd statm_; // the host's /proc statm, read again in each slice
    UniqueFd schedstat_; // the host's /proc schedstat, read when a deadline passes
    bool ready_ = false;
    clockid_t cpuClock_{};
    bool hasCPUClock_ = false;
};

} // namespace platform
