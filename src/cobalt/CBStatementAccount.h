#pragma once
// The time a page's statements on the store take, kept with the budget of the web view whose
// page sent them (platform/web/PageWork.h): a page's statements count in its budget as its own
// scripts' time does, so a page that keeps the store busy runs dry and is stopped for good, as
// one that spins is.
//
// The page's BridgeLib handler holds one account for its web view and sends it with each
// statement (CBDatabase::sendQuery). On the DB thread, each statement asks allowance() how long
// it may run (what the budget held when the main thread last read it, less what statements have
// taken since), runs at most that long and tells ran() what it took; in the statement's turn on
// the main thread, charge() takes that time out of the view's budget (a statement cut at its
// bound, or not run because nothing was left, counts as a cut, as a script cut at its allowance
// does) and reads what the budget holds now. Once the view's page is stopped (or the view has
// gone) the account is stopped for good: the statements still queued under it are not run and
// answer null, and the handler opens another account for the view's next page.
//
// Ownership: shared by the handler and the statements in flight; the view is held weakly. Any
// thread; charge() and refresh() on the main thread only.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class WebView;
}

namespace cobalt {

class CBStatementAccount : public std::enable_shared_from_this<CBStatementAccount> {
public:
    // Less than this left, a statement is not run (and counts as a cut): the least a command of
    // a page's is charged.
    static constexpr double kLeastStatementSeconds = 0.002;

    static std::shared_ptr<CBStatementAccount> create(std::weak_ptr<platform::WebView> view);

    // Main thread: reads what the view's budget holds now; stops the account when the view's page
    // has been stopped or the view has gone.
    void refresh();
    // Main thread: takes a statement's `seconds` out of the view's budget (`cut`: it was cut at
    // its bound or not run), then as refresh().
    void charge(double seconds, bool cut);

    // DB thread: the seconds the next statement may run, at most CBDatabase::kStatementSeconds as
    // the database holds it; nullopt once the account is stopped.
    std::optional<double> allowance() const;
    // DB thread: the statement ran `seconds` (not yet charged).
    void ran(double seconds);

    bool stopped() const;
    bool isFor(const std::shared_ptr<platform::WebView>& view) const;

private:
    explicit CBStatementAccount(std::weak_ptr<platform::WebView> view) : view_(std::move(view)) {}
    void publish(std::optional<double> level);

    std::weak_ptr<platform::WebView> view_;
    mutable std::mutex lock_;
    double level_ = 0;     // what the view's budget held at the last reading; guarded by lock_
    double uncharged_ = 0; // what statements took since, not yet charged; guarded by lock_
    bool stopped_ = false; // guarded by lock_
};

} // namespace cobalt
