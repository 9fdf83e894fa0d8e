#include "platform/runloop/BackgroundWork.h"

#include <atomic>

#include "platform/runloop/RunLoop.h"

namespace platform {
namespace {
std::atomic<std::size_t> g_pending{0};
} // namespace

void BackgroundWork::begin() { g_pending.fetch_add(1); }

void BackgroundWork::end() {
    std::size_t current = g_pending.load();
    while (current > 0 && !g_pending.compare_exchange_weak(current, current - 1)) {
    }
    // Whoever waits on the main run loop for the work to end hears of it now, even when the
    // work's answers were queued (and run) before this end: otherwise the wait would only see
    // the count at its next time-out.
    RunLoop::main().wakeUp();
}

std::size_t BackgroundWork::pendingCount() { return g_pending.load(); }

} // namespace platform
