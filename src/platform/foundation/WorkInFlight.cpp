#include "platform/foundation/WorkInFlight.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "platform/foundation/Log.h"
#include "platform/foundation/SystemFile.h"

namespace platform {
namespace {

using Task = WorkInFlight::Task;

// ---- Tokens ----

// An open Busy token: how often it has answered, and the answers it had when it was written off.
struct BusyWork {
    std::uint64_t answers = 0;
    std::uint64_t silentAt = 0;
    bool writtenOff = false;
    bool silent() const { return writtenOff && silentAt == answers; }
};

// The registry. A place in the line is open from begin() until the main thread has run everything
// its work handed back: its end is itself queued, after its last answer, and closes the place
// when it runs. Answers of a place run only once every earlier place is closed, and each on a
// turn of the main loop that has nothing else to do, so that the work an answer sets off on the
// main thread is done before the next answer runs, however soon that one came.
struct Registry {
    std::mutex mutex;
    std::atomic<bool> ordered{false};
    std::uint64_t lastId = 0;
    std::map<std::uint64_t, BusyWork> busy;
    std::atomic<std::uint64_t> progress{0};
    std::set<std::uint64_t> open;
    std::set<std::uint64_t> ending; // open places whose end is queued or held
    std::map<std::uint64_t, std::vector<Task>> held;
    std::size_t heldTasks = 0;
    // The main loop's ways in (set once, read without the lock).
    std::atomic<void (*)(Task)> perform{nullptr};
    std::atomic<void (*)(Task)> performWhenIdle{nullptr};
    std::atomic<void (*)()> wakeUp{nullptr};

    std::uint64_t front() const {
        return open.empty() ? std::numeric_limits<std::uint64_t>::max() : *open.begin();
    }

    static void toIdleTurn(Task task) {
        if (auto idleTurn = registry().performWhenIdle.load())
            idleTurn(std::move(task));
    }

    // Hands `task` to the main loop now when its place's turn has come, else holds it. Called
    // with the mutex held.
    void queue(std::uint64_t place, Task task) {
        if (place <= front()) {
            toIdleTurn(std::move(task));
            return;
        }
        held[place].push_back(std::move(task));
        ++heldTasks;
    }

    // Hands over, in order, the held answers whose turn has come. Called with the mutex held,
    // so an answer that comes meanwhile for a released place is queued after these.
    void release() {
        const std::uint64_t first = front();
        auto it = held.begin();
        for (; it != held.end() && it->first <= first; ++it) {
            for (auto& task : it->second)
                toIdleTurn(std::move(task));
            heldTasks -= it->second.size();
        }
        held.erase(held.begin(), it);
    }

    void passOverOpenPlaces() {
        open.clear();
        ending.clear();
        release();
    }

    void close(std::uint64_t place) {
        std::lock_guard lock(mutex);
        ending.erase(place);
        if (open.erase(place) != 0)
            release();
    }

    // Never destroyed: workers may still hand back answers while the process exits.
    static Registry& registry() {
        static Registry* shared = new Registry();
        return *shared;
    }
};

Registry& registry() { return Registry::registry(); }

// ---- Computing ----

// The kernel's report of one thread (its "stat" line) is short.
constexpr std::size_t kMaxThreadReportBytes = 4096;

std::uint64_t nanosecondsOn(clockid_t clock) {
    timespec t{};
    if (::clock_gettime(clock, &t) != 0)
        return 0;
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// Whether the kernel reports the thread `tid` of this process as ready to run (running or
// waiting for a processor) or waiting for the disk. Its report reads "tid (name) state ...",
// where the name may hold anything, parentheses too: the state follows the last ')'.
bool readyOrOnDisk(pid_t tid) {
    const auto report =
        readSystemFile("/proc/self/task/" + std::to_string(tid) + "/stat", kMaxThreadReportBytes);
    if (!report)
        return false;
    const auto close = report->rfind(')');
    if (close == std::string::npos || close + 2 >= report->size())
        return false;
    const char state = (*report)[close + 2];
    return state == 'R' || state == 'D';
}

// A marked thread: its id, its CPU clock, and that clock's reading when its mark began.
struct MarkedThread {
    pid_t tid;
    clockid_t clock;
    std::uint64_t startNanoseconds;
};

// The threads marked now, and the CPU time of the marks that ended. A mark leaves the table,
// under the lock, before its thread can end, so every thread in it is alive.
struct Marks {
    std::mutex mutex;
    std::map<const void*, MarkedThread> open;
    std::uint64_t endedNanoseconds = 0;
    // Counts ended marks: each end is a release that observeEndedComputing() acquires.
    std::atomic<std::uint64_t> ended{0};
};

// Never destroyed: threads may end their marks while the process exits.
Marks& marks() {
    static Marks* const all = new Marks;
    return *all;
}

// How deep the calling thread is in marks; only the outermost one is counted.
thread_local int tDepth = 0;
// The outermost mark's key in the table: an address that is this thread's own.
thread_local char tKey = 0;

// ---- Held messages ----

struct Probes {
    std::mutex mutex;
    std::vector<std::shared_ptr<const WorkInFlight::Probe>> list;
};

Probes& probes() {
    static Probes* p = new Probes();
    return *p;
}

} // namespace

// ---- Tokens ----

WorkInFlight::Token::Token(Token&& other) noexcept
    : id_(std::exchange(other.id_, 0)), busy_(other.busy_), inLine_(other.inLine_) {}

WorkInFlight::Token& WorkInFlight::Token::operator=(Token&& other) noexcept {
    if (this != &other) {
        end();
        id_ = std::exchange(other.id_, 0);
        busy_ = other.busy_;
        inLine_ = other.inLine_;
    }
    return *this;
}

WorkInFlight::Token WorkInFlight::begin(unsigned roles) {
    auto& r = registry();
    const bool busy = (roles & Busy) != 0;
    const bool inLine = (roles & InLine) != 0 && r.ordered.load();
    std::lock_guard lock(r.mutex);
    const std::uint64_t id = ++r.lastId;
    if (busy) {
        r.busy.emplace(id, BusyWork{});
        r.progress.fetch_add(1);
    }
    if (inLine)
        r.open.insert(id);
    return Token(id, busy, inLine);
}

void WorkInFlight::Token::answered() const {
    if (id_ == 0 || !busy_)
        return;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.busy.find(id_); it != r.busy.end()) {
        ++it->second.answers;
        r.progress.fetch_add(1);
    }
}

void WorkInFlight::Token::handBack(Task task) const {
    auto& r = registry();
    if (!inLine_) {
        if (auto perform = r.perform.load())
            perform(std::move(task));
        return;
    }
    std::lock_guard lock(r.mutex);
    // A place passed over (or left open when the order was turned off) is never ahead of the
    // front: its answers are queued as they come, behind those already handed over, its own
    // earlier ones among them.
    r.queue(id_, std::move(task));
}

void WorkInFlight::Token::end() const {
    if (id_ == 0)
        return;
    auto& r = registry();
    bool endedBusy = false;
    {
        std::lock_guard lock(r.mutex);
        if (busy_ && r.busy.erase(id_) != 0) {
            r.progress.fetch_add(1);
            endedBusy = true;
        }
        if (inLine_ && r.open.count(id_) && r.ending.insert(id_).second) {
            const std::uint64_t place = id_;
            r.queue(place, [place] { registry().close(place); });
        }
    }
    // Whoever waits on the main run loop for the work to end hears of it now, even when the
    // work's answers were queued (and run) before this end: otherwise the wait would only see it
    // at its next time-out.
    if (endedBusy)
        if (auto wake = r.wakeUp.load())
            wake();
}

void WorkInFlight::setAnswersInStartOrder(bool inStartOrder) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.ordered = inStartOrder;
    if (!inStartOrder)
        r.passOverOpenPlaces();
}

bool WorkInFlight::answersInStartOrder() {
    return registry().ordered.load();
}

// ---- Computing ----

WorkInFlight::Computing::Computing() {
    if (tDepth++ > 0)
        return;
    clockid_t clock{};
    if (::pthread_getcpuclockid(::pthread_self(), &clock) != 0)
        return;
    const std::uint64_t start = nanosecondsOn(clock);
    Marks& all = marks();
    std::lock_guard lock(all.mutex);
    all.open[&tKey] = {::gettid(), clock, start};
}

WorkInFlight::Computing::~Computing() {
    if (--tDepth > 0)
        return;
    Marks& all = marks();
    all.ended.fetch_add(1, std::memory_order_release);
    std::lock_guard lock(all.mutex);
    auto it = all.open.find(&tKey);
    if (it == all.open.end())
        return;
    const std::uint64_t now = nanosecondsOn(it->second.clock);
    if (now > it->second.startNanoseconds)
        all.endedNanoseconds += now - it->second.startNanoseconds;
    all.open.erase(it);
}

void WorkInFlight::observeEndedComputing() {
    (void)marks().ended.load(std::memory_order_acquire);
}

WorkInFlight::ComputingLook WorkInFlight::lookAtComputing() {
    Marks& all = marks();
    std::lock_guard lock(all.mutex);
    ComputingLook look;
    look.usedNanoseconds = all.endedNanoseconds;
    for (const auto& [key, thread] : all.open) {
        const std::uint64_t now = nanosecondsOn(thread.clock);
        if (now > thread.startNanoseconds)
            look.usedNanoseconds += now - thread.startNanoseconds;
        if (!look.waitsForProcessorOrDisk && readyOrOnDisk(thread.tid))
            look.waitsForProcessorOrDisk = true;
    }
    return look;
}

// ---- Held messages ----

WorkInFlight::MessageHolder::~MessageHolder() {
    std::lock_guard lock(probes().mutex);
    std::erase(probes().list, probe_);
}

std::unique_ptr<WorkInFlight::MessageHolder> WorkInFlight::holdsMessagesWhile(Probe probe) {
    auto shared = std::make_shared<const Probe>(std::move(probe));
    {
        std::lock_guard lock(probes().mutex);
        probes().list.push_back(shared);
    }
    return std::unique_ptr<MessageHolder>(new MessageHolder(std::move(shared)));
}

bool WorkInFlight::anyMessageHeld() {
    std::vector<std::shared_ptr<const Probe>> list;
    {
        std::lock_guard lock(probes().mutex);
        list = probes().list;
    }
    // Asked outside the lock: a probe may run page script, which may make or drop others.
    return std::any_of(list.begin(), list.end(), [](const auto& probe) {
        bool held = false;
        callGuarded("work in flight: message probe", [&] { held = *probe && (*probe)(); });
        return held;
    });
}

std::size_t WorkInFlight::messageHolderCount() {
    std::lock_guard lock(probes().mutex);
    return probes().list.size();
}

// ---- The main loop ----

bool WorkInFlight::performOnMainLater(Task task) {
    auto perform = registry().perform.load();
    if (!perform)
        return false;
    perform(std::move(task));
    return true;
}

void WorkInFlight::setMainLoop(MainLoop loop) {
    auto& r = registry();
    r.wakeUp.store(loop.wakeUp);
    r.performWhenIdle.store(loop.performWhenIdle);
    r.perform.store(loop.perform);
}

bool WorkInFlight::idle() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.heldTasks != 0)
        return false;
    return std::all_of(r.busy.begin(), r.busy.end(), [](const auto& entry) { return entry.second.silent(); });
}

std::size_t WorkInFlight::busyCount() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.busy.size();
}

std::size_t WorkInFlight::heldAnswerCount() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.heldTasks;
}

std::uint64_t WorkInFlight::progress() {
    return registry().progress.load();
}

void WorkInFlight::writeOff() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& [id, work] : r.busy) {
        work.writtenOff = true;
        work.silentAt = work.answers;
    }
    r.passOverOpenPlaces();
}

} // namespace platform
