/*
 * Keeps the installed begin and end callbacks in atomics so that any thread can count background
 * work; with no callback installed, counting does nothing.
 */
#include "platform/foundation/BackgroundWorkCounter.h"

#include <atomic>

namespace platform {
namespace {

using Count = void (*)();
std::atomic<Count> gBegin{nullptr};
std::atomic<Count> gEnd{nullptr};

} // namespace

void setBackgroundWorkCounter(BackgroundWorkCounter counter) {
    // End is stored before begin, so a thread that finds begin installed also finds end, and each
    // counted begin can be matched.
    gEnd.store(counter.end);
    gBegin.store(counter.begin);
}

void countBackgroundWorkBegun() {
    if (Count begin = gBegin.load())
        begin();
}

void countBackgroundWorkEnded() {
    if (Count end = gEnd.load())
        end();
}

} // namespace platform
