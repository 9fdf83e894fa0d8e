#pragma once
// The time a web view's pages may take over the view's whole life, shared by every command to
// them: their own scripts, timers, event handlers, the loads they started, evaluations and
// snapshots asked by the app. One command is held to WebView::kScriptTimeBudgetSeconds, but a
// script that comes back by a timer would start a fresh second each time, and a page that
// reloads itself would start a fresh page; here every command of every page the view shows
// draws on one bucket instead (a fresh load by the app, a new ad, starts a new one). The real
// time any page of the process runs is no other page's idle time either: one page's run is
// never another page's rest.
//
// The bucket holds at most kCapacitySeconds and starts full. A command may run for what the
// bucket holds (never more than the per-call budget), and what it ran is taken out; a command
// the page caused (a timer, a load's end) costs at least kMinimumChargeSeconds however little
// it ran, so a page that keeps itself busy with tiny handlers runs dry too. A call cut at its
// allowance costs all of it. The bucket holds more than two per-call budgets, so a page that
// once or twice runs a script that never ends (cut at its per-call budget) still has the time
// for its ordinary work afterwards. Between calls the bucket fills
// again by kRefillShare of the time that passed on whichever reading moved less: the run loop's
// clock or the real time that no page ran in. So neither clock lets a page take more than that share: on the system
// clock a page's scripts take at most half the time in the long run, and on a manual clock
// (which jumps from timer to timer while little real time passes) a page that spins runs dry
// within a second or two of real time. Time spent inside a call never refills the bucket.
//
// All pages together get no more than that share either: besides its view's bucket, every
// command draws on one more account that every page of the process shares (the web pages keep
// it), filled the same way by the time no page ran, holding kAllPagesCapacitySeconds. One page alone never
// empties it before its own bucket (it is stopped first); several pages that each keep within
// their own bucket do, and then their commands wait (grant's putOff) until the account holds
// kPutOffBelowSeconds again, however many pages there are. A command that waits for the shared
// account is no cut of its page: a quiet page beside hostile ones is held up, never stopped.
//
// A call that has to be cut because it ran to the end of what it was given counts against the
// page; at kCutsBeforeStop such cuts the page is stopped for good: it gets no more time at all.
// A page whose scripts finish, as every real page's do, is never cut.
//
// Plain arithmetic on the moments it is given, so tests can drive it through any history.
namespace platform {

class ScriptBudget {
public:
    static constexpr double kCapacitySeconds = 2.5;
    static constexpr double kRefillShare = 0.5;
    static constexpr int kCutsBeforeStop = 3;
    // A command the page brought about within kBusyLoopSeconds of clock after its previous one
    // (a load's end that starts the next load, a chain of 0 ms timeouts) costs at least
    // kMinimumChargeSeconds; any other command costs the time it ran beyond kFreeSeconds, so
    // that the app's own polls of a page and a page's occasional timer cost nothing.
    static constexpr double kMinimumChargeSeconds = 0.002;
    static constexpr double kBusyLoopSeconds = 0.004;
    static constexpr double kFreeSeconds = 0.001;
    // What a command that ran `seconds` costs; `busyLoop` as above.
    static double charge(double seconds, bool busyLoop);

    // A reading of the time sources, in seconds.
    struct Moment {
        double clock = 0; // the run loop's clock (monotonic)
        double wall = 0;  // real time (monotonic)
        // The real time every page of the process has run in all (monotonic): real time that
        // went to other pages is no page's idle time.
        double pages = 0;
    };

    // The account all pages share (see above).
    static constexpr double kAllPagesCapacitySeconds = 2 * kCapacitySeconds;
    static constexpr double kPutOffBelowSeconds = 0.05;

    // What one command may run, drawn on its view's bucket `own` and on the account `all`
    // pages share, at `now`: `seconds` (0 when its own bucket is dry: a refusal that counts as a
    // cut), or `putOff` with the clock seconds after which the shared account holds
    // kPutOffBelowSeconds again (own not touched, no cut).
    struct Grant {
        double seconds = 0;
        bool putOff = false;
        double retryAfter = 0;
    };
    static Grant grant(ScriptBudget& own, ScriptBudget& all, Moment now);

    // `perCallSeconds`: the most one call may run however full the bucket is.
    ScriptBudget(Moment start, double perCallSeconds, double capacitySeconds = kCapacitySeconds);

    // The seconds a call starting at `now` may run: what the bucket holds after filling it
    // for the time since the last call, at most the per-call budget; 0 once stopped.
    double allowance(Moment now);
    // What the bucket holds at `now` after filling it for the time since the last call: the most
    // one command may run in all (each script in it held to the per-call budget); 0 once stopped.
    double available(Moment now);
    // Takes `seconds` of running out of the bucket for a call that ended at `now`; `cuts`: the
    // scripts in it stopped at (or refused for) its allowance. Answers true when this call
    // stopped the page.
    bool spend(Moment now, double seconds, int cuts);
    // Stops the page for good at once (its host overran its deadline or memory).
    void stop();

    bool stopped() const { return stopped_; }
    double level() const { return level_; }
    int cuts() const { return cuts_; }

private:
    void refill(Moment now);

    double perCall_;
    double capacity_;
    double level_;
    Moment last_;
    int cuts_ = 0;
    bool stopped_ = false;
};

// Fills the account every page of the process shares again (the web pages keep it), so one
// test's hostile pages leave nothing behind for the next. Main thread.
void resetPagesShareForTesting();

} // namespace platform
