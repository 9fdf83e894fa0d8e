#pragma once
// The process a web view's page runs in: the page host (its script engine, its document, the
// layout of what it made), started from the program the build made beside the app, with one
// socket between the two (PageChannel.h). The app asks it one command at a time and waits for
// its answer at most the seconds it gives the command, polling the socket in short slices and
// reading the host's resident memory meanwhile; a host that overruns either is killed
// (SIGKILL) there and then, and is gone for good. Nothing a page runs, a built-in of the engine
// or a document of any size, holds the app past that deadline or takes more than that memory.
//
// The host reads no file and opens no connection: every file and network load a page wants is
// an effect of its answer, which the app carries out under its own rules (WebPage.h) and
// reports back as another command. It is started with the socket as its only open descriptor
// besides its error output, and it dies with the app (PR_SET_PDEATHSIG).
//
// Where the host is: the environment's FW_PAGE_HOST when set (tests), else the path the build
// compiled in. Hosts are started ahead (one spare at a time), since a host's own start-up
// (making its engine and compiling the page prelude) is not a page's to pay for: the first
// command waits for the host's "ready" under kStartSeconds, apart from its own deadline.
//
// Ownership: the web view's page holds its host; destroying it kills and reaps the host.
// Main thread only (the host dies with the thread that started it).
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Folder.h"
#include "platform/web/PageChannel.h"

namespace platform {

class PageProcess {
public:
    // The most a host may hold in memory (resident), its document and engine included.
    static constexpr std::size_t kMaximumResidentBytes = 384 * 1024 * 1024;
    // The most the app waits for a new host to say it is ready.
    static constexpr double kStartSeconds = 30;
    // How often the app looks at the host's memory while it waits for an answer.
    static constexpr double kPollSliceSeconds = 0.01;

    // The spare host when one is ready (and the next spare started), else a new one; null when
    // none could be started (logged).
    static std::unique_ptr<PageProcess> take();
    // Starts the spare host ahead of the first page, unless one is there.
    static void prepareSpare();
    ~PageProcess();
    PageProcess(const PageProcess&) = delete;
    PageProcess& operator=(const PageProcess&) = delete;

    enum class Outcome {
        Answered,
        OverTime,   // no answer by the deadline: killed
        OverMemory, // over kMaximumResidentBytes: killed
        Broken,     // gone, or an answer that does not read: killed
    };
    struct Answer {
        std::vector<PageMessage> effects; // in the order they happened
        PageMessage done;                 // the closing "done" message
    };
    // Sends `command` and waits for its answer at most `seconds` of real time (after the host's
    // start, see the class comment). Past it, or over the memory ceiling, the host is killed.
    Outcome exchange(const PageMessage& command, double seconds, Answer& answer);
    bool alive() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The host's resident memory now, in bytes (0 when it cannot be read).
    std::size_t residentBytes() const;

private:
    PageProcess() = default;
    static std::unique_ptr<PageProcess> start();
    void kill();
    // Waits for the host's "ready" (once); false when it does not come in time.
    bool waitUntilReady();
    // Reads one frame by `deadline` (steady seconds); the outcome when none came.
    Outcome readFrame(double deadline, bool watchMemory, std::string& body);

    pid_t pid_ = -1;
    UniqueFd socket_;
    UniqueFd statm_; // the host's /proc statm, read again in each slice
    bool ready_ = false;
};

} // namespace platform
