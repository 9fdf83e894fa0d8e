#pragma once
// What the Cobalt tests share: a fresh device home on the manual clock, reachable network
// flags, a clean engine (and sound engine) before and after, and a wait that pumps the main run loop while
// moving the manual clock, so poll timers, throttled wake-ups and worker replies all happen.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cobalt/CBAudioEngine.h"
#include "cobalt/CBController.h"
#include "cobalt/CBDatabase.h"
#include "cobalt/CBPaths.h"
#include "cobalt/CBReachability.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/AudioSession.h"
#include "platform/net/Reachability.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/Device.h"
#include "support/ManualClockScope.h"
#include "support/TemporaryHome.h"

namespace cobalttest {

namespace fs = std::filesystem;

// While it lives, script statements have no time bound to speak of: for tests of the memory
// bounds, which a loaded machine must not cut short for time.
struct NoStatementTimeBound {
    NoStatementTimeBound() { cobalt::CBDatabase::setStatementSecondsForTesting(600.0); }
    ~NoStatementTimeBound() { cobalt::CBDatabase::setStatementSecondsForTesting(std::nullopt); }
    NoStatementTimeBound(const NoStatementTimeBound&) = delete;
    NoStatementTimeBound& operator=(const NoStatementTimeBound&) = delete;
};

// A busy machine, as the statement's thread sees it: while it lives, kSpinners threads spin on
// one processor (the one the calling thread runs on now, so that tests run side by side take
// different ones), and run() runs its work on a thread of its own on that same processor, which
// then gets a share of it no larger than any spinner's. placed() says whether every thread could
// be held to that processor.
class SharedProcessor {
public:
    static constexpr int kSpinners = 11;
    SharedProcessor() {
        cpu_set_t all;
        CPU_ZERO(&all);
        CPU_ZERO(&one_);
        if (sched_getaffinity(0, sizeof(all), &all) != 0)
            return;
        int processor = sched_getcpu();
        if (processor < 0 || !CPU_ISSET(processor, &all))
            for (processor = 0; processor < CPU_SETSIZE && !CPU_ISSET(processor, &all);)
                ++processor;
        if (processor >= CPU_SETSIZE)
            return;
        CPU_SET(processor, &one_);
        for (int i = 0; i < kSpinners; ++i)
            spinners_.emplace_back([this] {
                placed_ += sched_setaffinity(0, sizeof(one_), &one_) == 0;
                ++started_;
                while (spinning_.load(std::memory_order_relaxed)) {
                }
            });
        while (started_ < kSpinners)
            std::this_thread::yield();
    }
    ~SharedProcessor() {
        spinning_ = false;
        for (auto& spinner : spinners_)
            spinner.join();
    }
    SharedProcessor(const SharedProcessor&) = delete;
    SharedProcessor& operator=(const SharedProcessor&) = delete;

    template <typename F> void run(F&& work) {
        std::thread worker([&] {
            placed_ += sched_setaffinity(0, sizeof(one_), &one_) == 0;
            work();
        });
        worker.join();
        ++runs_;
    }
    bool placed() const { return placed_ == kSpinners + runs_; }

private:
    cpu_set_t one_{};
    std::atomic<bool> spinning_{true};
    std::atomic<int> placed_{0}, started_{0};
    int runs_ = 0;
    std::vector<std::thread> spinners_;
};

class CobaltTest : public ::testing::Test {
protected:
    CobaltTest() {
        platform::Device::resetForTesting();
        platform::Reachability::resetForTesting();
        platform::Reachability::setTestFlagsForAllHosts(platform::kReachabilityFlagsReachable);
        cobalt::CBReachability::resetForTesting();
        cobalt::CBPaths::setSessionStartForTesting(kSessionStart);
    }
    ~CobaltTest() override {
        cobalt::CBAudioEngine::teardown();
        platform::AudioSession::resetForTesting();
        cobalt::CBController::resetForTesting();
        cobalt::CBReachability::resetForTesting();
        platform::URLConnection::cancelAllForTesting();
        platform::Reachability::resetForTesting();
        platform::Device::resetForTesting();
    }

    // Pumps the main run loop, moving the manual clock by `step` each turn, until `done`
    // holds or `realLimit` seconds of real time have passed.
    template <typename F> bool waitFor(F done, double step = 0.1, double realLimit = 20.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realLimit);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            platform::RunLoop::main().runOnce(0.005);
            time.advance(step);
        }
        return true;
    }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    fs::path documents() const { return home.root() / "Documents"; }
    fs::path store() const { return documents() / "CB"; }

    static constexpr std::int64_t kSessionStart = 1'700'000'000'000;

    fwtest::TemporaryHome home;
    fwtest::ManualClockScope time;
};

} // namespace cobalttest
