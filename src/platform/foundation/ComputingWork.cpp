#include "platform/foundation/ComputingWork.h"

#include <map>
#include <mutex>
#include <string>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "platform/foundation/SystemFile.h"

namespace platform {
namespace {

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

} // namespace

ComputingWork::Scope::Scope() {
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

ComputingWork::Scope::~Scope() {
    if (--tDepth > 0)
        return;
    Marks& all = marks();
    std::lock_guard lock(all.mutex);
    auto it = all.open.find(&tKey);
    if (it == all.open.end())
        return;
    const std::uint64_t now = nanosecondsOn(it->second.clock);
    if (now > it->second.startNanoseconds)
        all.endedNanoseconds += now - it->second.startNanoseconds;
    all.open.erase(it);
}

ComputingWork::Look ComputingWork::look() {
    Marks& all = marks();
    std::lock_guard lock(all.mutex);
    Look look;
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

} // namespace platform
