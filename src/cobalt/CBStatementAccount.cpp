/*
 * Keeps, under one lock, the view's budget as the main thread last read it and the seconds
 * statements have run since. allowance() answers their difference (level 0.5 with 0.2 run leaves
 * 0.3), and charge() moves run time into the view's budget before reading it afresh.
 */
#include "cobalt/CBStatementAccount.h"

#include <algorithm>
#include <cmath>

#include "platform/web/PageWork.h"
#include "platform/web/WebView.h"

namespace cobalt {
namespace {

// What the view's page is told about, with the time, when its statements stop it.
constexpr const char* kWhatIsCharged = "its statements on the Cobalt store";

// Negative, zero, infinite or NaN seconds count as none.
double seconds(double value) {
    return std::isfinite(value) && value > 0 ? value : 0.0;
}

} // namespace

std::shared_ptr<CBStatementAccount> CBStatementAccount::create(std::weak_ptr<platform::WebView> view) {
    return std::shared_ptr<CBStatementAccount>(new CBStatementAccount(std::move(view)));
}

void CBStatementAccount::refresh() {
    auto view = view_.lock();
    publish(view ? platform::pageWorkAllowance(*view) : std::nullopt);
}

void CBStatementAccount::charge(double spent, bool cut) {
    spent = seconds(spent);
    {
        std::lock_guard lock(lock_);
        // Floored at zero, so charging more than ran() recorded leaves no credit.
        uncharged_ = std::max(0.0, uncharged_ - spent);
    }
    auto view = view_.lock();
    publish(view ? platform::chargePageWork(*view, spent, cut ? 1 : 0, kWhatIsCharged) : std::nullopt);
}

void CBStatementAccount::publish(std::optional<double> level) {
    std::lock_guard lock(lock_);
    // No level means the page was stopped or the view is gone; stopped_ is never cleared again.
    if (!level)
        stopped_ = true;
    else
        level_ = seconds(*level);
}

std::optional<double> CBStatementAccount::allowance() const {
    std::lock_guard lock(lock_);
    if (stopped_)
        return std::nullopt;
    return std::max(0.0, level_ - uncharged_);
}

void CBStatementAccount::ran(double spent) {
    std::lock_guard lock(lock_);
    uncharged_ += seconds(spent);
}

bool CBStatementAccount::stopped() const {
    std::lock_guard lock(lock_);
    return stopped_;
}

bool CBStatementAccount::isFor(const std::shared_ptr<platform::WebView>& view) const {
    return view_.lock() == view;
}

} // namespace cobalt
