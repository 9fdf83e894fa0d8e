#pragma once
// Hands the answers of work begun on the main thread back to it in the order the work was begun.
//
// Downloads and background jobs answer on the main run loop from other threads, in whatever
// order they happen to finish: on a busy machine a picture may come before an ad's reply that
// came first on an idle one. On the manual clock what the app does must depend only on the
// script and the replies' contents, so there each piece of work takes a place in line as it
// begins (on the main thread), and its answers run only once every piece of work begun before it
// has ended and its answers have run. Each answer runs on a turn of the main loop that has
// nothing else to do, so what an answer sets off there is done before the next answer runs.
// The work itself still runs side by side; only the hand-back is ordered, so the main thread
// sees the same sequence however fast each piece ran.
//
// Off (the default, and on the system clock) every answer is queued as it comes. Work that is
// written off as silent (a server that never answers) is passed over, so what came after it
// goes on.
#include <cstdint>

#include "platform/runloop/RunLoop.h"

namespace platform {

class ArrivalOrder {
public:
    using Place = std::uint64_t; // 0: not in line; answers are queued as they come

    // Main thread, before the work it orders begins.
    static void setInStartOrder(bool inStartOrder);
    static bool inStartOrder();

    // Main thread: a place in line for work about to begin (0 when the order is off).
    static Place begin();
    // Any thread: queues `task` on the main run loop in its place's turn.
    static void perform(Place place, RunLoop::Task task);
    // Any thread: the work at `place` hands back nothing more; the place closes once the main
    // thread has run what it handed back. Ending a place twice is harmless.
    static void end(Place place);
    // Main thread: every place still open is passed over; answers held behind them run.
    static void passOverOpenPlaces();
    // Answers waiting for work begun before theirs.
    static std::size_t heldCount();
};

} // namespace platform
