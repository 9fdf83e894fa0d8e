// The one budget a page's scripts share over its life, driven through histories of calls on
// given readings of the clock and of real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/web/ScriptBudget.h"

namespace {

using platform::ScriptBudget;
using Moment = ScriptBudget::Moment;

constexpr double kPerCall = 1.0;

// Runs calls one after the other, starting at `start`: each asks for its allowance at its
// start, runs `wants` seconds of real time (or its whole allowance when that is less, and is
// then cut), and the next starts after `gap` of idle time on each reading.
struct Call {
    double wants;     // real seconds the script would run
    double clockGap;  // the clock's move before the call
    double wallGap;   // real time before the call
};

struct History {
    ScriptBudget budget{Moment{100, 5000}, kPerCall};
    Moment now{100, 5000};
    std::vector<double> allowances;
    int stoppedAt = -1; // index of the call that stopped the page

    void run(const std::vector<Call>& calls) {
        for (const Call& call : calls) {
            now.clock += call.clockGap;
            now.wall += call.wallGap;
            const double allowance = budget.allowance(now);
            allowances.push_back(allowance);
            const bool cut = call.wants >= allowance;
            const double ran = cut ? allowance : call.wants;
            now.wall += ran; // the clock a manual test runs on does not move while a script runs
            if (budget.spend(now, ran, cut) && stoppedAt < 0)
                stoppedAt = static_cast<int>(allowances.size()) - 1;
        }
    }
};

std::vector<Call> repeated(int times, Call call) {
    return std::vector<Call>(static_cast<std::size_t>(times), call);
}

} // namespace

// Scripts that come back again and again, on the manual clock (the clock moves only between
// calls, a little) and on the system clock (both readings move together), run dry and stop
// within a couple of seconds of real time however they come back; pages whose scripts finish
// at a small share of the time never do.
TEST(ScriptBudget, ScriptsThatKeepComingBackStopAndOrdinaryPagesNever) {
    constexpr double kEndless = 1e9;
    // The whole bucket, then a little: what a page gets before it is stopped.
    constexpr double kFull = ScriptBudget::kCapacitySeconds;
    struct Case {
        const char* what;
        std::vector<Call> calls;
        bool stops;
        double maxRealSeconds; // the real time the scripts may take in all before the stop
    };
    const std::vector<Case> cases = {
        {"an endless interval of 4 ms on the manual clock", repeated(50, {kEndless, 0.004, 0.0001}), true, kFull + 0.1},
        {"an endless timeout chain of 0 ms on the manual clock", repeated(50, {kEndless, 0, 0.0001}), true, kFull + 0.1},
        {"an endless interval of 4 ms on the system clock", repeated(50, {kEndless, 0.004, 0.004}), true, kFull + 0.1},
        {"an endless handler fired every 2 s", repeated(50, {kEndless, 2, 2}), true, kFull + 1.1},
        // Never cut on its own: each call stops short of the per-call budget, but together
        // they run far over the share.
        {"0.9 s of work every 4 ms", repeated(50, {0.9, 0.004, 0.004}), true, kFull + 0.1},
        {"0.6 s of work every second of clock, none of real time",
         repeated(200, {0.6, 1, 0.0001}), true, 14},
        {"2 ms of work every 16 ms for a long while", repeated(20000, {0.002, 0.016, 0.016}), false, 0},
        // On a manual clock that races ahead of the real time a page gets a share of the real
        // time only: work that takes nearly all of it runs dry, however much clock passes.
        {"2 ms of work every 16 ms of clock on a manual clock that races",
         repeated(20000, {0.002, 0.016, 0.00001}), true, kFull + 0.1},
        {"0.45 s of work every second of clock, none of real time", repeated(50, {0.45, 1, 0.0001}), true, kFull + 0.1},
        {"2 ms of work every 16 ms of clock with 8 ms of real time between",
         repeated(20000, {0.002, 0.016, 0.008}), false, 0},
        {"a 0.15 s burst every second", repeated(500, {0.15, 1, 1}), false, 0},
        {"one endless script, then ordinary work", [] {
             std::vector<Call> calls{{kEndless, 0, 0}};
             auto rest = repeated(1000, {0.001, 0.05, 0.05});
             calls.insert(calls.end(), rest.begin(), rest.end());
             return calls;
         }(), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        History history;
        history.run(c.calls);
        EXPECT_EQ(history.budget.stopped(), c.stops);
        if (!c.stops)
            continue;
        ASSERT_GE(history.stoppedAt, 0);
        double total = 0;
        for (int i = 0; i <= history.stoppedAt; ++i)
            total += std::min(history.allowances[static_cast<std::size_t>(i)], c.calls[static_cast<std::size_t>(i)].wants);
        EXPECT_LE(total, c.maxRealSeconds);
        // Once stopped, no call gets any time, however long the page waits.
        for (std::size_t i = static_cast<std::size_t>(history.stoppedAt) + 1; i < history.allowances.size(); ++i)
            EXPECT_EQ(history.allowances[i], 0.0) << "call " << i;
        EXPECT_EQ(history.budget.allowance(Moment{history.now.clock + 1e6, history.now.wall + 1e6}), 0.0);
    }
}

// The bucket: full at the start, never more than the per-call budget for one call nor more than
// it holds, filled by a share of whichever reading moved less (so neither a manual clock's jumps
// nor a slow real clock fill it faster), and never by the time a script itself ran; readings
// that go backwards or are not numbers move nothing.
TEST(ScriptBudget, TheBucketFillsByTheShareOfTheSmallerIdleTime) {
    constexpr double kFull = ScriptBudget::kCapacitySeconds;
    static_assert(kFull > kPerCall + 0.5, "one cut call leaves room for ordinary work");
    static_assert(kFull - 0.9 + ScriptBudget::kRefillShare * 1.0 < kFull, "the steps below stay under the cap");
    ScriptBudget budget(Moment{0, 0}, kPerCall);
    EXPECT_DOUBLE_EQ(budget.allowance(Moment{0, 0}), kPerCall);
    EXPECT_DOUBLE_EQ(budget.level(), kFull);
    EXPECT_FALSE(budget.spend(Moment{0, 0.9}, 0.9, false));
    EXPECT_NEAR(budget.level(), kFull - 0.9, 1e-9);
    // The 0.9 s the script ran is not idle time.
    budget.allowance(Moment{0, 0.9});
    EXPECT_NEAR(budget.level(), kFull - 0.9, 1e-9);
    // Idle: 0.5 s of clock and 0.05 s of real time (a manual clock), then the other way round.
    budget.allowance(Moment{0.5, 0.95});
    EXPECT_NEAR(budget.level(), kFull - 0.9 + ScriptBudget::kRefillShare * 0.05, 1e-9);
    budget.allowance(Moment{0.55, 1.45});
    EXPECT_NEAR(budget.level(), kFull - 0.9 + ScriptBudget::kRefillShare * 0.1, 1e-9);
    // A minute of manual clock over a tenth of a second of real time fills a twentieth of a second.
    budget.allowance(Moment{60.55, 1.55});
    EXPECT_NEAR(budget.level(), kFull - 0.9 + ScriptBudget::kRefillShare * 0.2, 1e-9);
    // Never past the capacity, however long the wait.
    budget.allowance(Moment{1e6, 1e6});
    EXPECT_DOUBLE_EQ(budget.level(), kFull);
    // A call never gets more than the bucket holds.
    budget.spend(Moment{1e6, 1e6}, kFull - 0.5, false);
    EXPECT_NEAR(budget.allowance(Moment{1e6, 1e6}), 0.5, 1e-9);
    // A real time that went backwards and broken readings add nothing.
    EXPECT_NEAR(budget.allowance(Moment{1e6, 0}), 0.5, 1e-9);
    EXPECT_NEAR(budget.allowance(Moment{std::nan(""), -1}), 0.5, 1e-9);
    EXPECT_NEAR(budget.allowance(Moment{1e6 + 1, 1e6}), 0.5, 1e-9) << "the real time did not move";
    EXPECT_NEAR(budget.allowance(Moment{1e6 + 2, 1e6 + 1}), 0.5 + ScriptBudget::kRefillShare, 1e-9);
    // A clock that went back is another clock (one a test installed): the bucket starts over full
    // on it rather than waiting for it to pass the old one's reading, and fills as it moves.
    budget.spend(Moment{1e6 + 2, 1e6 + 1}, kFull, false);
    EXPECT_DOUBLE_EQ(budget.allowance(Moment{1000, 1e6 + 1}), kPerCall);
    EXPECT_DOUBLE_EQ(budget.level(), kFull);
    budget.spend(Moment{1000, 1e6 + 1}, 1.0, false);
    EXPECT_NEAR(budget.allowance(Moment{1001, 1e6 + 2}), std::min(kPerCall, kFull - 1.0 + ScriptBudget::kRefillShare), 1e-9);

    // A per-call budget smaller than the bucket holds each call to it.
    ScriptBudget narrow(Moment{0, 0}, 0.25);
    EXPECT_DOUBLE_EQ(narrow.allowance(Moment{0, 0}), 0.25);
}

// Only cuts count toward the stop, and the stop is for good.
TEST(ScriptBudget, ThePageStopsAtItsThirdCut) {
    ScriptBudget budget(Moment{0, 0}, kPerCall);
    double wall = 0;
    for (int cut = 1; cut <= ScriptBudget::kCutsBeforeStop; ++cut) {
        wall += 100; // a long rest between: the bucket is full again each time
        EXPECT_DOUBLE_EQ(budget.allowance(Moment{wall, wall}), kPerCall);
        wall += 1;
        EXPECT_EQ(budget.spend(Moment{wall, wall}, 1, true), cut == ScriptBudget::kCutsBeforeStop) << cut;
        EXPECT_EQ(budget.cuts(), cut);
    }
    EXPECT_TRUE(budget.stopped());
    EXPECT_EQ(budget.allowance(Moment{wall + 1000, wall + 1000}), 0.0);
    EXPECT_FALSE(budget.spend(Moment{wall + 1000, wall + 1000}, 1, true)) << "a stopped page stops once";
}

// Several pages at once: each draws on its own view's bucket and on the account all pages share.
// However many pages keep spending (each within what its own bucket would allow alone, as a page
// that spins 450 ms every second of clock does), all of them together take no more than the
// share of the time none of them ran, on the system clock and on a manual clock that races; a
// quiet page beside them waits when the shared account is dry but is never cut for it.
TEST(ScriptBudget, AllPagesTogetherGetNoMoreThanTheShare) {
    struct Clocks {
        const char* what;
        double clockPerRound;
        double wallPerRound;
    };
    const Clocks kClocks[] = {{"system clock", 1, 1}, {"manual clock", 1, 0.001}};
    constexpr double kHostileWants = 0.45;
    constexpr double kQuietWants = 0.002;
    for (const auto& clocks : kClocks) {
        for (int hostile = 1; hostile <= 4; ++hostile) {
            SCOPED_TRACE(std::string(clocks.what) + ", hostile pages: " + std::to_string(hostile));
            Moment now{100, 5000, 0};
            ScriptBudget all(now, ScriptBudget::kAllPagesCapacitySeconds, ScriptBudget::kAllPagesCapacitySeconds);
            std::vector<ScriptBudget> own(static_cast<std::size_t>(hostile) + 1, ScriptBudget(now, kPerCall));
            const double wallStart = now.wall;
            double ran = 0;
            int quietRuns = 0;
            for (int round = 0; round < 600; ++round) {
                now.clock += clocks.clockPerRound;
                now.wall += clocks.wallPerRound;
                for (std::size_t page = 0; page < own.size(); ++page) {
                    const bool quiet = page == own.size() - 1;
                    const double wants = quiet ? kQuietWants : kHostileWants;
                    const auto grant = ScriptBudget::grant(own[page], all, now);
                    if (grant.putOff || grant.seconds <= 0)
                        continue; // waits (or is refused) this round
                    const bool cut = wants >= grant.seconds;
                    const double spent = cut ? grant.seconds : wants;
                    now.wall += spent;
                    now.pages += spent;
                    ran += spent;
                    quietRuns += quiet ? 1 : 0;
                    all.spend(now, spent, 0);
                    own[page].spend(now, spent, cut ? 1 : 0);
                }
            }
            const double wall = now.wall - wallStart;
            EXPECT_LE(ran, ScriptBudget::kRefillShare * (wall - ran) + ScriptBudget::kAllPagesCapacitySeconds + 1e-9)
                << "pages ran " << ran << " s of " << wall << " s";
            EXPECT_FALSE(own.back().stopped()) << "the quiet page";
            EXPECT_GT(quietRuns, 0);
        }
    }
}
