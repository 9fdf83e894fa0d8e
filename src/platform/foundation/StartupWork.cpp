#include "platform/foundation/StartupWork.h"

#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/WorkInFlight.h"

namespace platform {
namespace {

// The set-ups waiting, and the threads that ran them. One thread at a time takes the set-ups in
// the order they came and ends when none is left; a set-up that comes after it ended starts
// another. Set-ups started one after another thus share one thread: every thread made at the
// start costs the starting thread its making, and each one more at work at once competes with
// the start itself for the processors and the process's memory map.
struct StartupThreads {
    std::mutex mutex;
    std::deque<std::function<void()>> waiting;
    std::vector<std::thread> threads;
    bool running = false;
    bool joinAtExit = false;
};

// Never destroyed: the exit joins its threads, then leaves it be.
StartupThreads& startupThreads() {
    static StartupThreads* const threads = new StartupThreads;
    return *threads;
}

void runWaiting(StartupThreads& all) {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(all.mutex);
            if (all.waiting.empty()) {
                all.running = false;
                return;
            }
            work = std::move(all.waiting.front());
            all.waiting.pop_front();
        }
        // A set-up computes (a library's state, a module's load): whoever waits for it sees it
        // run, however slowly a busy machine runs it.
        WorkInFlight::Computing computing;
        work();
    }
}

void joinStartupThreads() {
    std::vector<std::thread> threads;
    {
        StartupThreads& all = startupThreads();
        std::lock_guard lock(all.mutex);
        threads.swap(all.threads);
    }
    for (auto& thread : threads)
        thread.join();
}

} // namespace

void startStartupWork(std::function<void()> work) {
    StartupThreads& all = startupThreads();
    std::lock_guard lock(all.mutex);
    if (!all.joinAtExit) {
        all.joinAtExit = true;
        std::atexit(joinStartupThreads);
    }
    all.waiting.push_back(std::move(work));
    if (all.running)
        return;
    all.running = true;
    all.threads.emplace_back([&all] { runWaiting(all); });
}

} // namespace platform
