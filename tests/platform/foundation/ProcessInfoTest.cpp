#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/RealTimeDeadline.h"

using namespace platform;

TEST(ProcessInfo, EnvironmentOverridesSetAndHideVariables) {
    // PATH is set in every test environment.
    ASSERT_TRUE(ProcessInfo::environmentValue("PATH"));
    EXPECT_FALSE(ProcessInfo::environmentValue("FW_SURELY_UNSET_VARIABLE"));

    ProcessInfo::setEnvironmentValueForTesting("TGLogEnabled", "YES");
    ProcessInfo::setEnvironmentValueForTesting("PATH", std::nullopt);
    EXPECT_EQ(ProcessInfo::environmentValue("TGLogEnabled"), "YES");
    EXPECT_FALSE(ProcessInfo::environmentValue("PATH"));
    auto all = ProcessInfo::environment();
    EXPECT_EQ(all.at("TGLogEnabled"), "YES");
    EXPECT_EQ(all.count("PATH"), 0u);

    ProcessInfo::resetForTesting();
    EXPECT_FALSE(ProcessInfo::environmentValue("TGLogEnabled"));
    EXPECT_TRUE(ProcessInfo::environmentValue("PATH"));
}

TEST(ProcessInfo, IdentityAndUniqueStrings) {
    EXPECT_EQ(ProcessInfo::processIdentifier(), getpid());
    EXPECT_FALSE(ProcessInfo::processName().empty());
    EXPECT_FALSE(ProcessInfo::hostName().empty());

    const char* argv[] = {"ferrowick", "--home", "/tmp/h"};
    ProcessInfo::setArguments(3, argv);
    EXPECT_EQ(ProcessInfo::arguments(), (std::vector<std::string>{"ferrowick", "--home", "/tmp/h"}));
    ProcessInfo::resetForTesting();

    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string id = ProcessInfo::globallyUniqueString();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[8], '-');
        EXPECT_EQ(id[14], '4'); // version 4
        EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos);
        EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
        // The sweep of stale temporaries recognises every identifier the writer draws.
        EXPECT_TRUE(ProcessInfo::isGloballyUniqueString(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

// The time a thread waits for a processor is what a busy machine adds to its real time: a
// thread that shares one processor with three spinning threads waits most of the time it does
// not run, one that sleeps waits for none of it.
TEST(ProcessInfo, AThreadsWaitForAProcessorIsCountedApartFromItsSleep) {
    if (!ProcessInfo::threadProcessorWaitSeconds())
        GTEST_SKIP() << "the kernel does not say how long a thread waits for a processor";
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    std::atomic<bool> spinning{true};
    std::atomic<int> placed{0};
    std::vector<std::thread> spinners;
    for (int i = 0; i < 3; ++i)
        spinners.emplace_back([&] {
            placed += sched_setaffinity(0, sizeof one, &one) == 0;
            while (spinning.load(std::memory_order_relaxed)) {
            }
        });
    while (placed < 3)
        std::this_thread::yield();

    double slept = -1, shared = -1, ran = -1;
    std::thread worker([&] {
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        const double beforeSleep = *ProcessInfo::threadProcessorWaitSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double afterSleep = *ProcessInfo::threadProcessorWaitSeconds();
        slept = afterSleep - beforeSleep;
        const double cpuBefore = ProcessInfo::threadProcessorSeconds();
        const auto began = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - began < std::chrono::milliseconds(400)) {
        }
        shared = *ProcessInfo::threadProcessorWaitSeconds() - afterSleep;
        ran = ProcessInfo::threadProcessorSeconds() - cpuBefore;
    });
    worker.join();
    spinning = false;
    for (auto& spinner : spinners)
        spinner.join();
    // With three others on its processor it runs about a quarter of the 0.4 s, and waits the rest.
    EXPECT_LT(ran, 0.25);
    EXPECT_GT(shared, 0.2) << "ran " << ran << " s";
    EXPECT_LT(shared, 0.45);
    // Asleep it waits for nothing but its turns to wake (each a few milliseconds at most).
    EXPECT_LT(slept, 0.1);
}

// A real-time deadline moves on by exactly the wait read since it was set, and only once it looks
// passed; without a reading it stands as set, and an unset one never passes. The wait is a
// number given here, so the table is read at chosen points of real time, not at the test's pace.
TEST(RealTimeDeadline, MovesOnByTheWaitReadSinceItWasSet) {
    using Clock = RealTimeDeadline::Clock;
    const auto seconds = [](double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    struct Case {
        const char* what;
        std::optional<double> waitAtStart, waitLater;
        double lookAfter; // seconds past the set point
        bool passed;
    };
    const Case cases[] = {
        {"no wait: passed once its time is up", 4.0, 4.0, 0.5, true},
        {"waited 3 s: not passed 2 s past its time", 4.0, 7.0, 2.0, false},
        {"waited 3 s: passed 3.5 s past its time", 4.0, 7.0, 3.5, true},
        {"no reading: stands as set", std::nullopt, std::nullopt, 0.5, true},
        {"a reading lost later: stands as set", 4.0, std::nullopt, 0.5, true},
        {"a reading that goes back: stands as set", 4.0, 1.0, 0.5, true},
    };
    for (const auto& c : cases) {
        std::optional<double> wait = c.waitAtStart;
        const auto before = Clock::now();
        RealTimeDeadline deadline(10, [&] { return wait; });
        const auto set = deadline.at();
        EXPECT_GE(set, before + seconds(10)) << c.what;
        wait = c.waitLater;
        EXPECT_FALSE(deadline.within(set - seconds(1))) << c.what;
        EXPECT_EQ(deadline.within(set + seconds(c.lookAfter)), c.passed) << c.what;
    }
    RealTimeDeadline never;
    EXPECT_FALSE(never.within(Clock::time_point::max() - seconds(1)));
    EXPECT_FALSE(never.passed());
}
