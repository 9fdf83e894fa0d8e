#include "platform/web/PageProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"

#ifndef FW_PAGE_HOST
#define FW_PAGE_HOST "ferrowick-page"
#endif

namespace platform {

namespace {

// The descriptor the host finds its socket at.
constexpr int kHostSocket = 3;
constexpr const char* kHostEnvironmentKey = "FW_PAGE_HOST";

std::string hostPath() {
    if (const char* given = std::getenv(kHostEnvironmentKey); given && *given)
        return given;
    return FW_PAGE_HOST;
}

// Hosts started ahead, oldest first (the one most likely ready).
std::vector<std::unique_ptr<PageProcess>>& spares() {
    static auto* const kept = new std::vector<std::unique_ptr<PageProcess>>;
    return *kept;
}

// Whether hosts are started ahead: from the first prepareSpare() on.
bool& sparesWanted() {
    static bool wanted = false;
    return wanted;
}

// Hosts whose view let them go in good health, kept to serve the next pages (most recent last):
// a host's start (the program's own, its engine's, its prelude's) costs more than most pages.
std::vector<std::unique_ptr<PageProcess>>& keptHosts() {
    static auto* const kept = new std::vector<std::unique_ptr<PageProcess>>;
    return *kept;
}

} // namespace

std::unique_ptr<PageProcess> PageProcess::start() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        logLine(std::string("WebView: cannot make a page host's socket: ") + std::strerror(errno));
        return nullptr;
    }
    UniqueFd mine(pair[0]), theirs(pair[1]);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // The host keeps its socket and its error output, and nothing else of the app's: no input,
    // no screen output, no file or folder the app has open.
    ::posix_spawn_file_actions_adddup2(&actions, theirs.get(), kHostSocket);
    ::posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
    ::posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, kHostSocket + 1);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string path = hostPath();
    std::string parent = std::to_string(::getpid());
    char* argv[] = {path.data(), parent.data(), nullptr};
    // Nothing of the app's environment: the host needs none.
    char* environment[] = {nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environment);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        logLine("WebView: cannot start the page host " + path + ": " + std::strerror(failed));
        return nullptr;
    }
    std::unique_ptr<PageProcess> process(new PageProcess);
    process->pid_ = pid;
    process->socket_ = std::move(mine);
    ::fcntl(process->socket_.get(), F_SETFL, ::fcntl(process->socket_.get(), F_GETFL) | O_NONBLOCK);
    if (auto folder = Folder::openProcess(pid)) {
        process->statm_ = folder->openForReading("statm");
        process->schedstat_ = folder->openForReading("schedstat");
    }
    process->hasCPUClock_ = ::clock_getcpuclockid(pid, &process->cpuClock_) == 0;
    return process;
}

std::shared_ptr<PageProcess> PageProcess::take() {
    std::unique_ptr<PageProcess> taken;
    auto& kept = keptHosts();
    while (!taken && !kept.empty()) {
        taken = std::move(kept.back());
        kept.pop_back();
        if (!taken->running())
            taken.reset();
    }
    auto& ahead = spares();
    while (!taken && !ahead.empty()) {
        taken = std::move(ahead.front());
        ahead.erase(ahead.begin());
        if (!taken->alive())
            taken.reset();
    }
    if (!taken)
        taken = start();
    // Views that open several pages at once (an ad's page beside its network's driver) find
    // one ready, once hosts are started ahead at all: before then (a launch's first screen)
    // only the first page's host is started ahead (prepareFirst), and each further page
    // starts its own.
    if (kept.empty() && sparesWanted())
        prepareSpare();
    if (!taken)
        return nullptr;
    return std::shared_ptr<PageProcess>(taken.release(), [](PageProcess* process) { giveBack(process); });
}

void PageProcess::giveBack(PageProcess* process) {
    std::unique_ptr<PageProcess> owned(process);
    // Kept only when it answered every command it was asked (a host killed for its time or
    // memory is gone) and holds little memory: its next page is loaded in place of its last.
    if (!owned->running() || !owned->ready_ || owned->residentBytes() > kMaximumKeptResidentBytes ||
        keptHosts().size() >= kMaximumKeptHosts)
        return;
    keptHosts().push_back(std::move(owned));
}

bool PageProcess::running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    pid_t waited = 0;
    while ((waited = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (waited == 0)
        return true;
    // Gone on its own (reaped now, or not ours to wait for).
    pid_ = -1;
    socket_ = UniqueFd();
    statm_ = UniqueFd();
    schedstat_ = UniqueFd();
    return false;
}

void PageProcess::prepareSpare() {
    sparesWanted() = true;
    auto& ahead = spares();
    while (ahead.size() < kSpareHosts) {
        auto started = start();
        if (!started)
            return;
        ahead.push_back(std::move(started));
    }
}

void PageProcess::prepareFirst() {
    if (!keptHosts().empty() || !spares().empty())
        return;
    if (auto started = start())
        spares().push_back(std::move(started));
}

void PageProcess::dropHostsForTesting() {
    keptHosts().clear();
    spares().clear();
}

PageProcess::~PageProcess() {
    kill();
}

void PageProcess::kill() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    socket_ = UniqueFd();
    statm_ = UniqueFd();
    schedstat_ = UniqueFd();
}

std::size_t PageProcess::residentBytes() const {
    if (!statm_)
        return 0;
    char buffer[256];
    const ssize_t n = ::pread(statm_.get(), buffer, sizeof buffer - 1, 0);
    if (n <= 0)
        return 0;
    buffer[n] = '\0';
    // "size resident shared ...", in pages.
    unsigned long long size = 0, resident = 0;
    if (std::sscanf(buffer, "%llu %llu", &size, &resident) != 2)
        return 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(page > 0 ? page : 4096);
}

double PageProcess::processorSeconds() const {
    timespec now{};
    if (!hasCPUClock_ || ::clock_gettime(cpuClock_, &now) != 0)
        return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::optional<double> PageProcess::processorWaitSeconds() const {
    return schedstat_ ? ProcessInfo::processorWaitSeconds(schedstat_.get()) : std::nullopt;
}

RealTimeDeadline PageProcess::deadlineIn(double seconds) const {
    return RealTimeDeadline(seconds, [this] { return processorWaitSeconds(); });
}

PageProcess::Outcome PageProcess::readFrame(RealTimeDeadline deadline, const Watch* watch, std::string& body) {
    std::string header;
    std::optional<std::size_t> length;
    char buffer[65536];
    for (;;) {
        if (watch && residentBytes() > kMaximumResidentBytes) {
            kill();
            return Outcome::OverMemory;
        }
        // Past its processor time.
        if (watch && processorSeconds() - watch->cpuStart > watch->cpuSeconds) {
            kill();
            return Outcome::OverTime;
        }
        pollfd p{socket_.get(), POLLIN, 0};
        // Woken by the answer at once; else in slices, to look at the host's memory and time.
        const int slice = std::min(deadline.millisecondsLeft(), static_cast<int>(kPollSliceSeconds * 1000) + 1);
        const int ready = ::poll(&p, 1, slice);
        if (ready < 0 && errno != EINTR) {
            kill();
            return Outcome::Broken;
        }
        // Past the real time the app waits at most, with no whole answer in: the host sleeps,
        // waits on something or trickles its answer, and is hung. What came meanwhile is read
        // first, so an answer the host gave while the app itself waited for a processor counts.
        if (ready <= 0) {
            if (deadline.passed()) {
                kill();
                return Outcome::OverTime;
            }
            continue;
        }
        for (;;) {
            const std::size_t want = length ? std::min(sizeof buffer, *length - body.size()) : 4 - header.size();
            const ssize_t n = ::recv(socket_.get(), buffer, want, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (deadline.passed()) {
                    kill();
                    return Outcome::OverTime;
                }
                break;
            }
            if (n <= 0) {
                kill();
                return Outcome::Broken;
            }
            if (!length) {
                header.append(buffer, static_cast<std::size_t>(n));
                if (header.size() == 4) {
                    std::uint32_t value = 0;
                    for (int i = 0; i < 4; ++i)
                        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
                    if (value > pagechannel::kMaximumFrameBytes) {
                        kill();
                        return Outcome::Broken;
                    }
                    length = value;
                    body.reserve(value);
                }
            } else {
                body.append(buffer, static_cast<std::size_t>(n));
            }
            if (length && body.size() == *length)
                return Outcome::Answered;
        }
    }
}

bool PageProcess::waitUntilReady() {
    if (ready_)
        return true;
    std::string body;
    if (readFrame(deadlineIn(kStartSeconds), nullptr, body) != Outcome::Answered) {
        logLine("WebView: the page host did not start");
        kill();
        return false;
    }
    auto messages = pagechannel::decode(body);
    if (!messages || messages->size() != 1 || pagechannel::part(messages->front(), 0) != "ready") {
        logLine("WebView: the page host did not start");
        kill();
        return false;
    }
    ready_ = true;
    return true;
}

PageProcess::Outcome PageProcess::exchange(const PageMessage& command, double cpuSeconds, double hangSeconds,
                                           Answer& answer) {
    answer = Answer{};
    if (!alive() || !waitUntilReady())
        return Outcome::Broken;
    const Watch watch{processorSeconds(), std::max(cpuSeconds, 0.0)};
    RealTimeDeadline deadline = deadlineIn(std::max(hangSeconds, watch.cpuSeconds));
    const std::string frame = pagechannel::encode({command});
    std::string_view rest = frame;
    // The command goes out under the same deadline: a host that no longer reads is hung.
    while (!rest.empty()) {
        const ssize_t n = ::send(socket_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (deadline.passed()) {
                kill();
                return Outcome::OverTime;
            }
            pollfd p{socket_.get(), POLLOUT, 0};
            ::poll(&p, 1, std::min(deadline.millisecondsLeft(), static_cast<int>(kPollSliceSeconds * 1000) + 1));
            continue;
        }
        kill();
        return Outcome::Broken;
    }
    std::string body;
    if (const Outcome read = readFrame(deadline, &watch, body); read != Outcome::Answered)
        return read;
    // Read as hostile: an answer outside the channel's limits (PageChannel.h) ends its host as
    // one that is gone does, before anything of it is carried out.
    auto messages = pagechannel::decode(body);
    const std::optional<std::string> fault =
        messages ? pagechannel::checkAnswer(*messages) : std::optional<std::string>("an answer that does not read");
    if (fault) {
        logLine("WebView: killed a page host for " + *fault);
        kill();
        return Outcome::Broken;
    }
    // What the host grew to while answering counts too.
    if (residentBytes() > kMaximumResidentBytes) {
        kill();
        return Outcome::OverMemory;
    }
    answer.done = std::move(messages->back());
    messages->pop_back();
    answer.effects = std::move(*messages);
    // The host stopped a page that asked for more than one answer carries: only its log lines
    // are carried out.
    const auto over = std::find_if(answer.effects.begin(), answer.effects.end(),
                                   [](const PageMessage& effect) { return pagechannel::part(effect, 0) == "over"; });
    if (over != answer.effects.end()) {
        answer.overLimit = pagechannel::part(*over, 1);
        std::erase_if(answer.effects, [](const PageMessage& effect) { return pagechannel::part(effect, 0) != "log"; });
        return Outcome::OverLimits;
    }
    return Outcome::Answered;
}

} // namespace platform
