/*
 * Tests Reachability through its test hooks and, for loopback, through real name and address
 * lookups. Each test runs under a manual clock, and the fixture resets every override and injected
 * failure before and after the test. Objects are created by name or by address and are then either
 * read at once with getFlags or scheduled on the main run loop through watch. When scheduled, each
 * reported value is appended to a shared vector, and the test compares that vector after draining
 * the loop. Per-host overrides are checked before the all-hosts value.
 */
#include <gtest/gtest.h>

#include "platform/net/Reachability.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/runloop/RunLoop.h"
#include "support/InStartOrder.h"
#include "support/ManualClockScope.h"

using namespace platform;

namespace {

// Limit handed to clock.runUntil when the awaited result comes from real work on a background
// thread, which advancing the manual clock cannot hurry.
constexpr double kRealLimit = 10.0;

class ReachabilityTest : public ::testing::Test {
  protected:
    // The manual clock in effect for every test: drain and runUntil run the main loop under it.
    fwtest::ManualClockScope clock;
    // Resetting on both sides clears overrides and injected failures however the previous test
    // ended, so no hook leaks between tests.
    void SetUp() override { Reachability::resetForTesting(); }
    void TearDown() override { Reachability::resetForTesting(); }

    // Schedules `r` on the main loop and records every flags value it reports.
    static std::shared_ptr<std::vector<ReachabilityFlags>> watch(Reachability& r) {
        // The vector is owned jointly with the callback, so the test can still read it after the
        // Reachability object is destroyed.
        auto seen = std::make_shared<std::vector<ReachabilityFlags>>();
        // EXPECT rather than ASSERT, because gtest allows ASSERT only in functions returning void.
        EXPECT_TRUE(r.setCallback([seen](Reachability&, ReachabilityFlags f) { seen->push_back(f); }));
        EXPECT_TRUE(r.scheduleWithRunLoop(RunLoop::main()));
        return seen;
    }
};

// The flag constants must equal these bit positions. describeFlags joins the names of the set bits
// with '|', and gives "none" for zero.
TEST_F(ReachabilityTest, FlagBitsHaveThePlatformValues) {
    const std::pair<ReachabilityFlags, std::uint32_t> bits[] = {
        {kReachabilityFlagsTransientConnection, 1u << 0},
        {kReachabilityFlagsReachable, 1u << 1},
        {kReachabilityFlagsConnectionRequired, 1u << 2},
        {kReachabilityFlagsConnectionOnTraffic, 1u << 3},
        {kReachabilityFlagsInterventionRequired, 1u << 4},
        {kReachabilityFlagsConnectionOnDemand, 1u << 5},
        {kReachabilityFlagsIsLocalAddress, 1u << 16},
        {kReachabilityFlagsIsDirect, 1u << 17},
        {kReachabilityFlagsIsWWAN, 1u << 18},
    };
    for (auto [flag, value] : bits)
        EXPECT_EQ(flag, value);
    EXPECT_EQ(Reachability::describeFlags(kReachabilityFlagsReachable | kReachabilityFlagsIsWWAN),
              "reachable|is-WWAN");
    EXPECT_EQ(Reachability::describeFlags(0), "none");
}

// A per-host override wins over the all-hosts value, and clearing it falls back to the all-hosts
// value.
TEST_F(ReachabilityTest, OverrideForOneHostWinsOverAllHosts) {
    auto config = Reachability::createWithName("config.example");
    auto other = Reachability::createWithName("other.example");
    auto route = Reachability::createWithAddress("0.0.0.0");
    ASSERT_TRUE(config && other && route);

    Reachability::setTestFlagsForAllHosts(kReachabilityFlagsReachable | kReachabilityFlagsIsWWAN);
    // Set as "CONFIG.example" yet expected on `config`, so host matching ignores case.
    Reachability::setTestFlags("CONFIG.example", kReachabilityFlagsConnectionRequired);
    // An override of zero is still an override: the route object reads 0, not the all-hosts flags.
    Reachability::setTestFlags("0.0.0.0", 0);
    struct Case {
        Reachability* r;
        ReachabilityFlags expected;
    };
    const Case cases[] = {
        {config.get(), kReachabilityFlagsConnectionRequired},
        {other.get(), kReachabilityFlagsReachable | kReachabilityFlagsIsWWAN},
        {route.get(), 0},
    };
    for (const auto& c : cases) {
        // Labels a failing case with the object's target.
        SCOPED_TRACE(c.r->target());
        EXPECT_EQ(c.r->getFlags(), c.expected);
    }
    // Clears only the per-host entry. The all-hosts value set above still applies, so config now
    // reads reachable|is-WWAN.
    Reachability::clearTestFlags("config.example");
    EXPECT_EQ(config->getFlags(), kReachabilityFlagsReachable | kReachabilityFlagsIsWWAN);
}

TEST_F(ReachabilityTest, ScheduledObjectHearsTheStatusThenEachChange) {
    Reachability::setTestFlags("config.example", 0);
    auto r = Reachability::createWithName("config.example");
    auto seen = watch(*r);
    // Scheduling never calls back synchronously: the current status is queued on the loop instead.
    EXPECT_TRUE(seen->empty()); // never inside schedule
    clock.drain();
    // The first callback reports the current status, 0, although nothing changed.
    EXPECT_EQ(*seen, (std::vector<ReachabilityFlags>{0}));

    Reachability::setTestFlags("config.example", 0); // no change, no callback
    // Setting the same value 0 again reports nothing; moving to reachable adds exactly one entry.
    Reachability::setTestFlags("config.example", kReachabilityFlagsReachable);
    clock.drain();
    EXPECT_EQ(*seen, (std::vector<ReachabilityFlags>{0, kReachabilityFlagsReachable}));

    Reachability::setTestFlags("elsewhere.example", 0); // another host: nothing here
    // After unscheduling, the change to 0 below is not reported, so the count stays at 2.
    EXPECT_TRUE(r->unscheduleFromRunLoop(RunLoop::main()));
    Reachability::setTestFlags("config.example", 0);
    clock.drain();
    EXPECT_EQ(seen->size(), 2u);
    // A second unschedule from a loop the object is no longer on returns false.
    EXPECT_FALSE(r->unscheduleFromRunLoop(RunLoop::main()));
}

TEST_F(ReachabilityTest, NoCallbackOnceUnscheduledOrDestroyed) {
    Reachability::setTestFlagsForAllHosts(kReachabilityFlagsReachable);
    auto r = Reachability::createWithName("a.example");
    auto seen = watch(*r);
    // Unscheduling also drops the initial status already queued for the loop, so draining delivers
    // nothing.
    r->unscheduleFromRunLoop(RunLoop::main()); // the first status is already queued
    clock.drain();
    EXPECT_TRUE(seen->empty());

    auto gone = Reachability::createWithName("b.example");
    auto seenGone = watch(*gone);
    // Destroying a scheduled object with its first status still queued delivers nothing. seenGone
    // stays readable because the vector is shared.
    gone.reset();
    clock.drain();
    EXPECT_TRUE(seenGone->empty());
}

TEST_F(ReachabilityTest, TestsCanMakeEachStepFail) {
    // An empty name and an unparsable address fail at creation even with no test failures set.
    EXPECT_EQ(Reachability::createWithName(""), nullptr);
    EXPECT_EQ(Reachability::createWithAddress("not-an-address"), nullptr);

    // A creation failure applies to both creation by name and creation by address.
    Reachability::setTestFailures({.creation = true});
    EXPECT_EQ(Reachability::createWithName("config.example"), nullptr);
    EXPECT_EQ(Reachability::createWithAddress("0.0.0.0"), nullptr);

    // Each field fails one step on its own. creation is left unset, so the object below is still
    // created.
    Reachability::setTestFailures({.setCallback = true, .scheduling = true, .getFlags = true});
    auto r = Reachability::createWithName("config.example");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->setCallback([](Reachability&, ReachabilityFlags) {}));
    EXPECT_FALSE(r->scheduleWithRunLoop(RunLoop::main()));
    // A failed schedule leaves the object unscheduled on that loop.
    EXPECT_FALSE(r->isScheduledOn(RunLoop::main()));
    // A failed read gives nullopt, which differs from a successful read of 0.
    EXPECT_EQ(r->getFlags(), std::nullopt);

    // The reset also lifts the failures for an object created while they were set.
    Reachability::resetForTesting();
    EXPECT_TRUE(r->scheduleWithRunLoop(RunLoop::main()));
    // Scheduling is accepted once per loop; a second request on the same loop returns false.
    EXPECT_FALSE(r->scheduleWithRunLoop(RunLoop::main())); // once per loop
    r->unscheduleFromRunLoop(RunLoop::main());
}

// No overrides here: the flags come from the real lookup.
TEST_F(ReachabilityTest, RealFlagsForLoopbackAreLocalAndDirect) {
    const ReachabilityFlags local =
        kReachabilityFlagsReachable | kReachabilityFlagsIsLocalAddress | kReachabilityFlagsIsDirect;
    for (const char* address : {"127.0.0.1", "::1", "127.1.2.3"}) {
        SCOPED_TRACE(address);
        auto r = Reachability::createWithAddress(address);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->getFlags(), local);
    }
    // A name is resolved first; "localhost" is loopback on any machine.
    auto byName = Reachability::createWithName("localhost");
    EXPECT_EQ(byName->getFlags(), local);
    // A name that cannot resolve is not reachable.
    EXPECT_EQ(Reachability::createWithName("no-such-host.invalid")->getFlags(), 0u);

    // Scheduled, the real status arrives from the background thread on the loop.
    auto seen = watch(*byName);
    // runUntil runs the loop until the predicate holds or kRealLimit passes, and returns false on
    // time-out.
    ASSERT_TRUE(clock.runUntil([&] { return !seen->empty(); }, kRealLimit));
    EXPECT_EQ(seen->front(), local);
    byName->unscheduleFromRunLoop(RunLoop::main());
}

// An address needs no name resolved: its status is known when it is scheduled and arrives on
// the loop's next turns, not behind the answers of work begun before (the launch's first
// downloads, when answers are handed back in start order).
TEST_F(ReachabilityTest, AScheduledAddressHearsItsStatusWithoutWaitingForEarlierWork) {
    // While this is alive, answers are handed back in the order their work began.
    fwtest::InStartOrder order;
    // Work begun in line and not ended until further down: anything waiting in start order would
    // queue behind it.
    const WorkInFlight::Token earlier = WorkInFlight::begin(WorkInFlight::InLine); // a download still going
    const ReachabilityFlags local =
        kReachabilityFlagsReachable | kReachabilityFlagsIsLocalAddress | kReachabilityFlagsIsDirect;
    auto byAddress = Reachability::createWithAddress("127.0.0.1");
    // A numeric name such as "::1" needs no resolving, so it behaves like an address.
    auto numericName = Reachability::createWithName("::1");
    ASSERT_TRUE(byAddress && numericName);
    auto seenByAddress = watch(*byAddress);
    auto seenByName = watch(*numericName);
    // Drains the main loop directly, with the earlier work still open.
    RunLoop::main().drain();
    EXPECT_EQ(*seenByAddress, std::vector<ReachabilityFlags>{local});
    EXPECT_EQ(*seenByName, std::vector<ReachabilityFlags>{local});
    // Ending the earlier work and draining again leaves nothing held before the objects are
    // unscheduled.
    earlier.end();
    RunLoop::main().drain();
    byAddress->unscheduleFromRunLoop(RunLoop::main());
    numericName->unscheduleFromRunLoop(RunLoop::main());
}

} // namespace
