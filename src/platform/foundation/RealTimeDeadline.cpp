/*
 * Keeps a steady-clock deadline that moves later by the scheduler wait read since it was set, and
 * reports the time left in whole milliseconds, with one hour standing for a deadline that never
 * passes.
 */
#include "platform/foundation/RealTimeDeadline.h"

#include <algorithm>

namespace platform {

namespace {

// Converts seconds to clock ticks, truncating any fraction smaller than one tick.
RealTimeDeadline::Clock::duration lengthOf(double seconds) {
    return std::chrono::duration_cast<RealTimeDeadline::Clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

RealTimeDeadline::RealTimeDeadline(double seconds, WaitReading readWait)
    : at_(Clock::now() + lengthOf(seconds)), set_(at_), readWait_(std::move(readWait)),
      waitAtStart_(readWait_ ? readWait_() : std::nullopt) {}

bool RealTimeDeadline::within(Clock::time_point now, double seconds) {
    if (at_ == Clock::time_point::max())
        return false;
    if (at_ - now > std::chrono::duration<double>(seconds))
        return false;
    // The wait is read only once the deadline is near, and the new point is always taken from
    // set_, so the same wait is never added twice: set for 10 s, with the wait grown by 0.3 s, at_
    // becomes 10.3 s.
    if (waitAtStart_)
        if (const auto waited = readWait_(); waited && *waited > *waitAtStart_)
            at_ = set_ + lengthOf(*waited - *waitAtStart_);
    return at_ - now <= std::chrono::duration<double>(seconds);
}

int RealTimeDeadline::millisecondsLeft() const {
    if (at_ == Clock::time_point::max())
        return 3600 * 1000;
    const double left = std::chrono::duration<double>(at_ - Clock::now()).count();
    if (left <= 0)
        return 0;
    // Adding 1 after truncation keeps the answer at or above the time left: 2.5 ms left gives 3.
    return static_cast<int>(std::min(left, 3600.0) * 1000) + 1;
}

} // namespace platform
