#include "platform/foundation/StartupWork.h"

#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

struct StartupThreads {
    std::mutex mutex;
    std::vector<std::thread> threads;
    bool joinAtExit = false;
};

// Never destroyed: the exit joins its threads, then leaves it be.
StartupThreads& startupThreads() {
    static StartupThreads* const threads = new StartupThreads;
    return *threads;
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
    all.threads.emplace_back(std::move(work));
}

} // namespace platform
