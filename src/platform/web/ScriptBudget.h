#pragma once
// The time a page's scripts may take over the page's whole life, shared by every call into
// them: its own scripts, timers, event handlers, evaluations asked by the app. One call is
// held to WebView::kScriptTimeBudgetSeconds, but a script that comes back by a timer would start
// a fresh second each time; here every call draws on one bucket instead.
//
// The bucket holds at most kCapacitySeconds and starts full. A call may run for what the bucket
// holds (never more than the per-call budget), and what it ran is taken out. It holds two
// per-call budgets, so a page that once runs a script that never ends (cut at its per-call
// budget) still has the time for its ordinary work afterwards. Between calls
// the bucket fills again by kRefillShare of the time that passed, on whichever reading moved
// further: the run loop's clock or the real time. So on the system clock a page's scripts take
// at most a third of the time in the long run (a share generous enough for a page that animates
// on a slow or busy machine), and on a manual clock (which does not
// move while a script runs) a page that spins still runs dry within a second or two of real
// time. Time spent inside a call never refills the bucket.
//
// A call that has to be cut because it ran to the end of what it was given counts against the
// page; at kCutsBeforeStop such cuts the page is stopped for good: it gets no more time at all.
// A page whose scripts finish, as every real page's do, is never cut.
//
// Plain arithmetic on the moments it is given, so tests can drive it through any history.
namespace platform {

class ScriptBudget {
public:
    static constexpr double kCapacitySeconds = 2.0;
    static constexpr double kRefillShare = 0.5;
    static constexpr int kCutsBeforeStop = 3;

    // A reading of both time sources, in seconds.
    struct Moment {
        double clock = 0; // the run loop's clock (monotonic)
        double wall = 0;  // real time (monotonic)
    };

    // `perCallSeconds`: the most one call may run however full the bucket is.
    ScriptBudget(Moment start, double perCallSeconds);

    // The seconds a call starting at `now` may run: what the bucket holds after filling it
    // for the time since the last call, at most the per-call budget; 0 once stopped.
    double allowance(Moment now);
    // Takes `seconds` of running out of the bucket for a call that ended at `now`; `cut` when
    // it was stopped at its allowance. Answers true when this call stopped the page.
    bool spend(Moment now, double seconds, bool cut);

    bool stopped() const { return stopped_; }
    double level() const { return level_; }
    int cuts() const { return cuts_; }

private:
    void refill(Moment now);

    double perCall_;
    double level_ = kCapacitySeconds;
    Moment last_;
    int cuts_ = 0;
    bool stopped_ = false;
};

} // namespace platform
