#pragma once
// A deadline of real time that leaves out the time some work spent ready to run but waiting for
// a processor: a busy machine makes work late, and must not make it cut where an idle machine
// would not. The work's wait is read through `readWait` (a thread's or a process's scheduler
// report, see ProcessInfo), once the deadline looks passed; the deadline then moves on by the
// wait since it was set. Where the wait cannot be read, the deadline stands as set.
//
// The deadline is looked at by one thread, the one its work's bound is checked on.
#include <chrono>
#include <functional>
#include <optional>

namespace platform {

class RealTimeDeadline {
  public:
    using Clock = std::chrono::steady_clock;
    using WaitReading = std::function<std::optional<double>()>;

    // A deadline that never passes.
    RealTimeDeadline() = default;
    // `seconds` of real time from now, less the wait `readWait` reads from now on.
    RealTimeDeadline(double seconds, WaitReading readWait);

    // Whether less than `seconds` of real time are left at `now` (none: whether it has passed),
    // the wait read so far left out.
    bool within(Clock::time_point now, double seconds = 0);
    bool passed() { return within(Clock::now()); }
    // The point it stands at, as moved so far (time_point::max() for one that never passes).
    Clock::time_point at() const { return at_; }
    // Milliseconds until it as it stands, rounded up (0 once past).
    int millisecondsLeft() const;

  private:
    Clock::time_point at_ = Clock::time_point::max();
    Clock::time_point set_ = Clock::time_point::max();
    WaitReading readWait_;
    std::optional<double> waitAtStart_;
};

} // namespace platform
