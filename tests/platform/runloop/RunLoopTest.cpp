#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include "platform/foundation/Log.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "support/InStartOrder.h"
#include "support/ManualClockScope.h"

using namespace platform;

TEST(RunLoop, TimersFireInDueOrderOnTheManualClock) {
    fwtest::ManualClockScope time;
    std::vector<std::string> order;
    auto& loop = RunLoop::main();
    loop.performAfter(3.0, [&] { order.push_back("c@3"); });
    loop.performAfter(1.0, [&] { order.push_back("a@1"); });
    loop.performAfter(1.0, [&] { order.push_back("b@1"); }); // same time: scheduling order
    auto repeating = Timer::scheduled(2.0, true, [&](Timer&) { order.push_back("r"); });

    time.advance(0.999);
    EXPECT_TRUE(order.empty());
    time.advance(0.001);
    EXPECT_EQ(order, (std::vector<std::string>{"a@1", "b@1"}));
    time.advance(4.0); // t = 5: r@2, c@3, r@4
    EXPECT_EQ(order, (std::vector<std::string>{"a@1", "b@1", "r", "c@3", "r"}));
    repeating->invalidate();
    time.advance(10.0);
    EXPECT_EQ(order.size(), 5u);
    EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

TEST(RunLoop, CancelByTargetAndName) {
    fwtest::ManualClockScope time;
    int a = 0, b = 0;
    int targetA, targetB;
    auto& loop = RunLoop::main();
    loop.performAfter(1, [&] { ++a; }, &targetA, "refresh");
    loop.performAfter(1, [&] { ++a; }, &targetA, "other");
    loop.performAfter(1, [&] { ++b; }, &targetB, "refresh");
    loop.cancelPerforms(&targetA, "refresh");
    time.advance(2);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);

    loop.performAfter(1, [&] { ++a; }, &targetA, "x");
    loop.performAfter(1, [&] { ++a; }, &targetA, "y");
    loop.cancelPerforms(&targetA);
    time.advance(2);
    EXPECT_EQ(a, 1);
}

// What work set off, told by when its timers were scheduled: a one-shot timer that the work set
// counts, the next link of a chain that re-arms itself does not, and a timer scheduled from a
// one-shot timer's firing descends from the work that set that one.
TEST(RunLoop, ATimerThatSchedulesOneOfItsOwnKindFromItsFiringReArmsItself) {
    fwtest::ManualClockScope time;
    auto& loop = RunLoop::main();
    const double inf = std::numeric_limits<double>::infinity();
    auto now = [] { return Clock::current().monotonic(); };
    int target = 0;
    // A check that looks again every second, started by a first call from outside any timer.
    std::function<void()> check;
    check = [&] {
        loop.performAfter(
            1.0, [&check] { check(); }, &target, "check");
    };
    const std::uint64_t before = RunLoop::timerMark();
    check();
    const std::uint64_t afterCheck = RunLoop::timerMark();
    EXPECT_GT(afterCheck, before);
    EXPECT_EQ(loop.nextOneShotSetAfter(before), now() + 1.0) << "the first link is new work";
    EXPECT_EQ(loop.nextOneShotSetAfter(afterCheck), inf);
    time.advance(1.0);
    EXPECT_EQ(loop.nextFireTime(), now() + 1.0);
    EXPECT_EQ(loop.nextOneShotSetAfter(before), inf) << "the next link re-arms the check";
    EXPECT_EQ(loop.nextOneShotSetOff(before, afterCheck), inf);
    time.advance(1.0);
    EXPECT_EQ(loop.nextFireTime(), now() + 1.0);
    EXPECT_EQ(loop.nextOneShotSetAfter(before), inf) << "and so does every later one";
    loop.cancelPerforms(&target);

    // A timer's firing that schedules another kind (another name, another callback) sets off
    // new work, which descends from the work that set the firing timer.
    auto next = [&](const char* name) {
        loop.performAfter(
            1.0, [] {}, &target, name);
    };
    const std::uint64_t beforeFirst = RunLoop::timerMark();
    loop.performAfter(
        1.0, [&] { next("other"); }, &target, "first");
    const std::uint64_t afterFirst = RunLoop::timerMark();
    time.advance(1.0);
    EXPECT_EQ(loop.nextOneShotSetAfter(afterFirst), now() + 1.0);
    EXPECT_EQ(loop.nextOneShotSetOff(beforeFirst, afterFirst), now() + 1.0) << "set off by the first";
    EXPECT_EQ(loop.nextOneShotSetOff(afterFirst, RunLoop::timerMark()), inf);
    loop.cancelPerforms(&target);

    // A repeating timer begins a chain of its own with whatever it schedules.
    std::function<void(Timer&)> tick;
    tick = [&](Timer&) {
        auto timer = Timer::create(0.5, false, tick);
        loop.add(timer);
    };
    const std::uint64_t beforeRepeating = RunLoop::timerMark();
    auto repeating = Timer::scheduled(1.0, true, tick);
    const std::uint64_t afterRepeating = RunLoop::timerMark();
    time.advance(1.0);
    EXPECT_EQ(loop.nextOneShotSetAfter(afterRepeating), now() + 0.5) << "not a re-arm";
    EXPECT_EQ(loop.nextOneShotSetOff(beforeRepeating, afterRepeating), inf) << "a chain of its own";
    repeating->invalidate();
    // And the one-shot it set re-arms itself when it schedules one of its own kind.
    time.advance(0.5);
    EXPECT_EQ(loop.nextOneShotSetAfter(afterRepeating), inf);
    loop.cancelPerforms(&target);
    RunLoop::resetMainForTesting();
}

TEST(RunLoop, NextTurnPerformsRunAfterTheCurrentTurn) {
    fwtest::ManualClockScope time;
    std::vector<int> order;
    auto& loop = RunLoop::main();
    loop.perform([&] {
        order.push_back(1);
        loop.perform([&] { order.push_back(3); });
        order.push_back(2);
    });
    EXPECT_TRUE(order.empty()); // nothing runs inline
    loop.runOnce(0);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    loop.runOnce(0);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoop, TimerInvalidatedByAnEarlierCallbackOfTheSameTurnDoesNotFire) {
    fwtest::ManualClockScope time;
    int fired = 0;
    std::shared_ptr<Timer> second;
    auto first = Timer::scheduled(1, false, [&](Timer&) { second->invalidate(); });
    second = Timer::scheduled(1, false, [&](Timer&) { ++fired; });
    time.advance(1);
    EXPECT_EQ(fired, 0);
}

TEST(RunLoop, WorkPostedFromAnotherThreadRunsOnTheLoopThread) {
    fwtest::ManualClockScope time;
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    std::thread poster([&] {
        performOnMain([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
    });
    EXPECT_TRUE(time.runUntil([&] { return ran.load(); }, 10));
    poster.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(RunLoop, PerformOnMainAndWaitRunsInlineOnTheMainThread) {
    fwtest::ManualClockScope time;
    bool ran = false;
    performOnMain([&] { ran = true; }, /*waitUntilDone=*/true);
    EXPECT_TRUE(ran);
}

TEST(RunLoop, WorkerThreadHasItsOwnLoopAndHandsResultsBack) {
    fwtest::ManualClockScope time;
    std::atomic<int> result{0};
    auto worker = Thread::start("worker");
    std::thread::id workerId;
    worker->runLoop().perform([&] {
        workerId = std::this_thread::get_id();
        EXPECT_FALSE(RunLoop::isMainThread());
        performOnMain([&] { result = 42; });
    });
    EXPECT_TRUE(time.runUntil([&] { return result.load() == 42; }, 10));
    EXPECT_NE(workerId, std::this_thread::get_id());
    // Waiting on another thread's loop blocks until it ran there.
    int value = 0;
    worker->runLoop().performAndWait([&] { value = 7; });
    EXPECT_EQ(value, 7);
    worker->stop();
}

namespace {

// Whether the kernel reports the thread `tid` of this process as asleep (waiting for something).
bool threadAsleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string report((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = report.rfind(')');
    return close != std::string::npos && close + 2 < report.size() && report[close + 2] == 'S';
}

} // namespace

// A wait for idle counts as silence only the time it spends waiting: a turn of the loop's own
// that runs past the silence limit (a launch that a busy machine makes slow) writes off nothing
// in flight meanwhile, and the wait goes on waiting for the work, which ends once the loop waits
// for it again.
TEST(RunLoop, ALongTurnOfTheLoopsOwnIsNoSilenceOfTheWorkInFlight) {
    fwtest::ManualClockScope time;
    auto& main = RunLoop::main();
    ASSERT_TRUE(main.runUntilIdle());
    const pid_t mainThread = ::gettid();
    const std::uint64_t writeOffs = RunLoop::writeOffCount();
    auto work = std::make_shared<WorkInFlight::Token>(WorkInFlight::begin(WorkInFlight::Busy));
    std::promise<void> turnEnded;
    main.perform([&turnEnded] {
        std::this_thread::sleep_for(std::chrono::duration<double>(RunLoop::kSilenceLimitSeconds + 0.5));
        turnEnded.set_value();
    });
    std::thread worker([work, mainThread, ended = turnEnded.get_future()] {
        ended.wait();
        while (!threadAsleep(mainThread))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        work->end();
    });
    const bool idle = main.runUntilIdle();
    worker.join();
    EXPECT_TRUE(idle) << "the wait ran out";
    EXPECT_EQ(RunLoop::writeOffCount(), writeOffs) << "the work was written off as silent";
    EXPECT_TRUE(main.isIdle());
}

// A worker thread is work in flight from its start, and from each task or signal that reaches
// it, until its loop waits with nothing to do; what it handed back meanwhile has run once the
// main loop is idle. Its users mark nothing by hand.
TEST(RunLoop, AWorkerIsWorkInFlightFromEachWakeUpUntilItWaitsAgain) {
    fwtest::ManualClockScope time;
    auto& main = RunLoop::main();
    auto worker = Thread::start("worker");
    ASSERT_TRUE(main.runUntilIdle()) << "its start ends once it waits";
    const auto idle = WorkInFlight::busyCount();

    struct Case {
        const char* name;
        std::function<void(std::function<void()>)> handOver;
    };
    std::function<void()> sourceWork;
    auto source = RunLoopSource::create([&sourceWork] { sourceWork(); });
    worker->runLoop().addSource(source);
    const Case cases[] = {
        {"a task", [&](std::function<void()> work) { worker->runLoop().perform(std::move(work)); }},
        {"a signal",
         [&](std::function<void()> work) {
             sourceWork = std::move(work);
             source->signal();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> gate;
        std::atomic<bool> answered{false};
        c.handOver([opened = gate.get_future().share(), &answered] {
            opened.wait();
            performOnMain([&answered] { answered = true; });
        });
        EXPECT_EQ(WorkInFlight::busyCount(), idle + 1) << "in flight from the hand-over on";
        EXPECT_FALSE(main.isIdle());
        gate.set_value();
        ASSERT_TRUE(main.runUntilIdle());
        EXPECT_TRUE(answered.load()) << "its answer ran before the loop was idle";
        EXPECT_EQ(WorkInFlight::busyCount(), idle);
    }
    // Stopped at work, it never waits again: its end ends its work in flight.
    std::promise<void> gate;
    worker->runLoop().perform([opened = gate.get_future().share()] { opened.wait(); });
    worker->runLoop().perform([] {});
    worker->runLoop().stop();
    gate.set_value();
    worker->stop();
    EXPECT_EQ(WorkInFlight::busyCount(), idle);
}

TEST(RunLoop, ExceptionInACallbackIsLoggedAndDoesNotEscape) {
    fwtest::ManualClockScope time;
    LogCapture log;
    bool after = false;
    RunLoop::main().perform([] { throw std::runtime_error("boom"); });
    RunLoop::main().perform([&] { after = true; });
    time.drain();
    EXPECT_TRUE(after);
    EXPECT_TRUE(log.contains("boom"));
}

// Background work that ends between the main loop's look at the count and its sleep (its
// answers already queued and run) must still end that sleep: the end's wake-up is kept for the
// next wait. A watchdog posts work to end a wait that did not hear it, and says so.
TEST(RunLoop, TheEndOfBackgroundWorkEndsTheMainLoopsNextWait) {
    fwtest::ManualClockScope time;
    WorkInFlight::begin(WorkInFlight::Busy).end();
    std::atomic<bool> returned{false};
    std::atomic<bool> rescued{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !returned; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!returned) {
            rescued = true;
            performOnMain([] {});
        }
    });
    RunLoop::main().runOnce(3600);
    returned = true;
    watchdog.join();
    EXPECT_FALSE(rescued);
    EXPECT_EQ(WorkInFlight::busyCount(), 0u);
}

// Work that never runs out at one moment (here a task that queues itself again on every turn) holds the manual clock there: drain() gives up on it, and the walk
// then goes no further from moment to moment but straight to its end. Were it to go on, every
// next moment would be that same one, and the walk would drain it again and again without end:
// the chain below stops re-arming once drain() has given up on it three times, so that such a
// walk ends, and the walk must have given up no more than twice (at its start and at its end).
TEST(RunLoop, AWalkStopsWalkingWhereDrainGaveUp) {
    fwtest::ManualClockScope time;
    auto& loop = RunLoop::main();
    int gaveUp = 0;
    const LogSink previous = setLogSink([&](std::string_view line) {
        if (line.find("drain stopped") != std::string_view::npos)
            ++gaveUp;
    });
    std::function<void()> link = [&] {
        if (gaveUp < 3)
            loop.perform(link);
    };
    loop.perform(link);
    bool later = false;
    loop.performAfter(5, [&] { later = true; });
    const double start = time.clock().monotonic();

    time.advance(10);
    const int gaveUpInTheWalk = gaveUp;
    gaveUp = 3; // the chain ends
    time.drain();
    setLogSink(previous);
    EXPECT_EQ(gaveUpInTheWalk, 2);
    EXPECT_EQ(time.clock().monotonic(), start + 10);
    EXPECT_TRUE(later);
}

TEST(RunLoop, RunUntilGivesUpAfterItsRealTimeLimit) {
    fwtest::ManualClockScope time;
    EXPECT_FALSE(time.runUntil([] { return false; }, 0.05));
}

TEST(Clock, AReplacedClockStaysReadableByThreadsThatHoldIt) {
    // A worker that outlives a test holds the clock it was handed while the test installs
    // another and drops its own share of the first: the first must stay readable.
    Clock* held = nullptr;
    {
        auto manual = std::make_shared<ManualClock>();
        manual->advance(5.0);
        Clock::setCurrent(manual);
        held = &Clock::current();
    }
    std::atomic<double> seen = 0.0;
    std::thread reader([&] { seen = held->monotonic(); });
    Clock::setCurrent(nullptr);
    reader.join();
    EXPECT_EQ(seen.load(), 1005.0);
    EXPECT_EQ(held->monotonic(), 1005.0) << "read after the clock was replaced";
    EXPECT_FALSE(Clock::current().isManual());
}

// Answers handed back from another thread in a fixed order: a later place's answer waits for
// every earlier place to close, and each answer runs only once the main thread's own work,
// and what an earlier answer set off there, has run.
TEST(WorkInFlight, AnswersRunInPlaceOrderAfterTheMainThreadsOwnWork) {
    fwtest::ManualClockScope time;
    fwtest::InStartOrder order;
    auto& loop = RunLoop::main();
    std::vector<std::string> ran;
    const WorkInFlight::Token first = WorkInFlight::begin(WorkInFlight::InLine);
    const WorkInFlight::Token second = WorkInFlight::begin(WorkInFlight::InLine);
    ASSERT_TRUE(first.inLine() && second.inLine());
    loop.perform([&] {
        ran.push_back("main 1");
        loop.perform([&] { ran.push_back("main 2"); });
    });
    // The second piece of work finishes first; the first one's answer sets off work of its own.
    std::thread worker([&] {
        second.handBack([&] { ran.push_back("second"); });
        second.end();
        first.handBack([&] {
            ran.push_back("first");
            loop.perform([&] {
                ran.push_back("first's work");
                loop.perform([&] { ran.push_back("first's work, later turn"); });
            });
        });
        first.end();
    });
    worker.join();
    EXPECT_EQ(WorkInFlight::heldAnswerCount(), 2u); // the second's answer and its end
    EXPECT_FALSE(RunLoop::main().isIdle());
    loop.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"main 1", "main 2", "first", "first's work",
                                             "first's work, later turn", "second"}));
    EXPECT_EQ(WorkInFlight::heldAnswerCount(), 0u);
    EXPECT_EQ(loop.queuedTaskCount(), 0u);
    EXPECT_TRUE(RunLoop::main().isIdle());

    // Off, answers are queued as they come.
    WorkInFlight::setAnswersInStartOrder(false);
    ran.clear();
    const WorkInFlight::Token asItCame = WorkInFlight::begin(WorkInFlight::InLine);
    EXPECT_FALSE(asItCame.inLine());
    asItCame.handBack([&] { ran.push_back("as it came"); });
    loop.drain();
    EXPECT_EQ(ran, std::vector<std::string>{"as it came"});
}

// Work written off as silent is passed over: what waited behind it goes on, and a passed-over
// place's later answers still come after its earlier ones, which were handed over first.
TEST(WorkInFlight, APassedOverPlacesAnswersKeepTheirOwnOrder) {
    fwtest::ManualClockScope time;
    fwtest::InStartOrder order;
    auto& loop = RunLoop::main();
    std::vector<std::string> ran;
    const WorkInFlight::Token silent = WorkInFlight::begin(WorkInFlight::InLine);
    const WorkInFlight::Token later = WorkInFlight::begin(WorkInFlight::InLine);
    later.handBack([&] { ran.push_back("response"); });
    EXPECT_EQ(WorkInFlight::heldAnswerCount(), 1u);
    WorkInFlight::writeOff();
    EXPECT_EQ(WorkInFlight::heldAnswerCount(), 0u);
    // The rest of the later work's answers come before the main thread has had an idle turn.
    later.handBack([&] { ran.push_back("data"); });
    later.handBack([&] { ran.push_back("finish"); });
    later.end();
    silent.handBack([&] { ran.push_back("the silent one, at last"); });
    silent.end();
    loop.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"response", "data", "finish", "the silent one, at last"}));
    EXPECT_EQ(loop.queuedTaskCount(), 0u);
}

// Work written off as silent no longer keeps the main loop from being idle, until it answers
// again; work begun after the write-off is waited for, whatever silent work is still open.
TEST(WorkInFlight, WorkWrittenOffAsSilentIsWaitedForAgainOnlyOnceItAnswers) {
    fwtest::ManualClockScope time;
    auto& loop = RunLoop::main();
    const WorkInFlight::Token request = WorkInFlight::begin(WorkInFlight::Busy);
    const WorkInFlight::Token worker = WorkInFlight::begin(WorkInFlight::Busy);
    EXPECT_FALSE(loop.isIdle());
    const std::uint64_t before = WorkInFlight::progress();
    WorkInFlight::writeOff();
    EXPECT_TRUE(loop.isIdle()) << "silent work is not waited for again";
    request.answered();
    EXPECT_NE(WorkInFlight::progress(), before) << "an answer is a sign of life";
    EXPECT_FALSE(loop.isIdle()) << "until it answers";
    request.end();
    EXPECT_TRUE(loop.isIdle());
    const WorkInFlight::Token fresh = WorkInFlight::begin(WorkInFlight::Busy);
    EXPECT_FALSE(loop.isIdle()) << "new work, though the silent worker is still open";
    worker.end();
    EXPECT_FALSE(loop.isIdle());
    fresh.end();
    EXPECT_TRUE(loop.isIdle());
}
