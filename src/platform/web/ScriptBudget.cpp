#include "platform/web/ScriptBudget.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// A reading that is not a number or went backwards moves nothing.
double elapsed(double from, double to) {
    const double d = to - from;
    return std::isfinite(d) && d > 0 ? d : 0.0;
}

} // namespace

ScriptBudget::ScriptBudget(Moment start, double perCallSeconds, double capacitySeconds)
    : perCall_(std::isfinite(perCallSeconds) && perCallSeconds > 0 ? perCallSeconds : 0.0),
      capacity_(std::isfinite(capacitySeconds) && capacitySeconds > 0 ? capacitySeconds : 0.0), level_(capacity_),
      last_(start) {}

void ScriptBudget::refill(Moment now) {
    if (std::isfinite(now.clock) && now.clock < last_.clock) {
        // The run loop's clock never goes back: another clock was installed (a test's). What
        // was spent was spent on the old one's time, which is gone; the bucket starts over full
        // on the new one, rather than waiting for it to pass the old one's reading.
        last_ = now;
        level_ = stopped_ ? 0.0 : capacity_;
        return;
    }
    const double wall = std::max(elapsed(last_.wall, now.wall) - elapsed(last_.pages, now.pages), 0.0);
    const double idle = std::min(elapsed(last_.clock, now.clock), wall);
    level_ = std::min(capacity_, level_ + kRefillShare * idle);
    // A reading that went backwards is kept where it was, so it cannot count twice later.
    last_.clock = std::max(last_.clock, now.clock);
    last_.wall = std::max(last_.wall, now.wall);
    last_.pages = std::max(last_.pages, now.pages);
}

double ScriptBudget::allowance(Moment now) {
    if (stopped_)
        return 0.0;
    refill(now);
    return std::min(level_, perCall_);
}

double ScriptBudget::available(Moment now) {
    if (stopped_)
        return 0.0;
    refill(now);
    return level_;
}

bool ScriptBudget::spend(Moment now, double seconds, int cuts) {
    if (stopped_)
        return false;
    level_ = std::max(0.0, level_ - (std::isfinite(seconds) && seconds > 0 ? seconds : 0.0));
    last_.clock = std::max(last_.clock, now.clock);
    last_.wall = std::max(last_.wall, now.wall);
    last_.pages = std::max(last_.pages, now.pages);
    cuts_ += std::clamp(cuts, 0, kCutsBeforeStop);
    if (cuts > 0 && cuts_ >= kCutsBeforeStop) {
        stop();
        return true;
    }
    return false;
}

ScriptBudget::Grant ScriptBudget::grant(ScriptBudget& own, ScriptBudget& all, Moment now) {
    const double mine = own.available(now);
    if (mine < kMinimumChargeSeconds)
        return {};
    const double shared = all.available(now);
    if (shared < kPutOffBelowSeconds)
        return {0, true, std::max((kPutOffBelowSeconds - shared) / kRefillShare, kBusyLoopSeconds)};
    return {std::min(mine, shared), false, 0};
}

double ScriptBudget::charge(double seconds, bool busyLoop) {
    const double ran = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
    return busyLoop ? std::max(ran, kMinimumChargeSeconds) : std::max(ran - kFreeSeconds, 0.0);
}

void ScriptBudget::stop() {
    stopped_ = true;
    level_ = 0.0;
}

} // namespace platform
