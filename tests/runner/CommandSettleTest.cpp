// Each command of `ferrowick` settles before the next is read: what it started runs out (its
// animations, and on the manual clock the timers it set for the next moments), while an
// animation that repeats for long, a chain of timers that re-arms itself or a timer far off
// cannot hold it. On the system clock the timers fire while the next line is awaited instead.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <ext/stdio_filebuf.h>
#include <unistd.h>

#include "platform/foundation/WorkInFlight.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "platform/ui/TextRenderer.h"
#include "runner/CommandInterpreter.h"
#include "runner/Runner.h"
#include "support/LoopbackServices.h"
#include "support/ManualClockScope.h"
#include "support/TemporaryHome.h"

namespace {

class CommandSettle : public ::testing::Test {
protected:
    CommandSettle() {
        platform::Application::resetForTesting();
        platform::Device::resetForTesting();
        platform::AnimationLog::resetForTesting();
        window_ = std::make_shared<platform::Window>();
        window_->makeKeyAndVisible();
    }
    ~CommandSettle() override {
        platform::AnimationLog::resetForTesting();
        platform::Application::resetForTesting();
    }

    // A button that runs `action` when tapped.
    void addButton(const std::string& title, platform::Rect frame, std::function<void()> action) {
        auto button = std::make_shared<platform::Button>(frame);
        button->setTitle(title);
        button->addAction([action](platform::Control&) { action(); }, platform::ControlEvent::TouchUpInside);
        window_->addSubview(button);
    }

    double now() const { return platform::Clock::current().monotonic(); }

    fwtest::TemporaryHome home_;
    fwtest::ManualClockScope clock_;
    std::shared_ptr<platform::Window> window_;
    runner::CommandInterpreter interpreter_{[](double seconds) { runner::waitFor(seconds, true); }};
};

TEST_F(CommandSettle, ACommandsAnimationsEndBeforeTheNextCommandButALongRepeatDoesNotHoldIt) {
    auto panel = std::make_shared<platform::View>(platform::Rect(0, 0, 100, 100));
    window_->addSubview(panel);
    bool slid = false;
    addButton("Slide", {0, 200, 120, 40}, [&] {
        platform::View::animate(
            0.7,
            [&] {
                panel->setFrame({0, 300, 100, 100});
            },
            [&](const std::string&, bool finished) { slid = finished; });
    });
    addButton("Blink", {0, 400, 120, 40}, [&] {
        platform::AnimationOptions forever("blink", 1.0);
        forever.repeatCount = 1e6;
        platform::View::animate(forever, [&] { panel->setAlpha(0.1); });
    });

    double before = now();
    EXPECT_TRUE(runner::runCommand(interpreter_, "tap Slide").ok);
    EXPECT_TRUE(slid) << "the command's own animation ran out before the command ended";
    EXPECT_LT(now() - before, 1.0);

    before = now();
    EXPECT_TRUE(runner::runCommand(interpreter_, "tap Blink").ok);
    EXPECT_LE(now() - before, runner::kAnimationSettleLimitSeconds + 0.5);
}

TEST_F(CommandSettle, ACommandsTimersForTheNextMomentsRunBeforeTheNextCommand) {
    int target = 0;
    bool soon = false, late = false, before = false;
    int checks = 0;
    // A check that looks again every tenth of a second for good, as a progress bar does.
    std::function<void()> check = [&] {
        ++checks;
        platform::RunLoop::main().performAfter(
            0.1, [&check] { check(); }, &target, "check");
    };
    addButton("Soon", {0, 200, 120, 40},
              [&] { platform::RunLoop::main().performAfter(1.5, [&] { soon = true; }); });
    addButton("Late", {0, 250, 120, 40}, [&] {
        platform::RunLoop::main().performAfter(runner::kTimerSettleLimitSeconds + 1, [&] { late = true; });
    });
    addButton("Check", {0, 300, 120, 40}, [&] {
        platform::RunLoop::main().performAfter(
            0.1, [&check] { check(); }, &target, "check");
    });

    double start = now();
    EXPECT_TRUE(runner::runCommand(interpreter_, "tap Soon").ok);
    EXPECT_TRUE(soon) << "a delayed call the command set has run";
    EXPECT_NEAR(now() - start, 1.5, 1e-6) << "and the clock went no further";

    start = now();
    EXPECT_TRUE(runner::runCommand(interpreter_, "tap Late").ok);
    EXPECT_FALSE(late) << "one past the limit is not waited for";
    EXPECT_NEAR(now() - start, 0.0, 1e-6);

    // A timer set before the command is not the command's.
    platform::RunLoop::main().performAfter(1.0, [&] { before = true; });
    start = now();
    EXPECT_TRUE(runner::runCommand(interpreter_, "screen").ok);
    EXPECT_FALSE(before);
    EXPECT_NEAR(now() - start, 0.0, 1e-6);

    // A chain that re-arms itself counts once: the command waits for its first link only.
    start = now();
    EXPECT_TRUE(runner::runCommand(interpreter_, "tap Check").ok);
    EXPECT_EQ(checks, 1);
    EXPECT_LT(now() - start, 0.2);
    start = now();
    EXPECT_TRUE(runner::runCommand(interpreter_, "screen").ok);
    EXPECT_NEAR(now() - start, 0.0, 1e-6) << "the chain's later links hold no command";
    platform::RunLoop::main().cancelPerforms(&target);
}

// What a command sets in motion through one-shot timers is followed to its end, however far it
// goes on within the limit: a chain of delayed calls and timers, each setting the next (each of
// its own kind) farther on than the first horizon reaches, and a timer that a task of the
// command's sets (as a reply's handler does). A repeating timer the command starts never runs
// out, so it is not waited for, by this command or the next.
TEST_F(CommandSettle, WhatACommandSetsThroughOneShotTimersRunsOutButARepeatingTimerHoldsNothing) {
    auto& loop = platform::RunLoop::main();
    std::vector<double> fired;
    auto record = [&] { fired.push_back(now()); };
    constexpr double kLink = runner::kTimerSettleLimitSeconds - 1.0;
    addButton("Chain", {0, 200, 120, 40}, [&] {
        loop.performAfter(kLink, [&] {
            record();
            loop.performAfter(kLink, [&] {
                record();
                platform::Timer::scheduled(kLink, false, [&](platform::Timer&) {
                    record();
                    loop.performAfter(kLink, [&] { record(); });
                });
            });
        });
    });
    addButton("Later", {0, 250, 120, 40}, [&] { loop.perform([&] { loop.performAfter(1.0, [&] { record(); }); }); });
    int ticks = 0;
    std::shared_ptr<platform::Timer> repeating;
    addButton("Repeat", {0, 300, 120, 40},
              [&] { repeating = platform::Timer::scheduled(1.0, true, [&](platform::Timer&) { ++ticks; }); });

    struct Case {
        const char* command;
        int firings;       // how many of its timers have fired when it ends
        double clockMoves; // how far the clock went meanwhile
    };
    const Case cases[] = {
        {"tap Chain", 4, 4 * kLink},
        {"tap Later", 1, 1.0},
        {"tap Repeat", 0, 0.0},
        {"screen", 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        fired.clear();
        const double start = now();
        auto result = runner::runCommand(interpreter_, c.command);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.output.find("note:"), std::string::npos) << result.output;
        ASSERT_EQ(fired.size(), static_cast<std::size_t>(c.firings));
        for (int i = 0; i < c.firings; ++i)
            EXPECT_NEAR(fired[i] - start, c.firings == 1 ? c.clockMoves : (i + 1) * kLink, 1e-6);
        EXPECT_NEAR(now() - start, c.clockMoves, 1e-6);
    }
    EXPECT_EQ(ticks, 0) << "the clock never moved for the repeating timer";
    ASSERT_TRUE(repeating);
    repeating->invalidate();
}

// As a banner does when its landing page closes: 3 s later it is shown again, fading out
// while its page queues messages that a poll every half second carries on one at a time; the
// last fades it back in. The command that closed the page ends with the banner back, and the
// next command finds nothing left to move the clock for.
TEST_F(CommandSettle, WhatACommandsTimersSetOffRunsOutBeforeTheNextCommand) {
    auto banner = std::make_shared<platform::View>(platform::Rect(0, 400, 320, 50));
    window_->addSubview(banner);
    std::deque<std::function<void()>> pageQueue;
    auto poll = platform::Timer::scheduled(0.5, true, [&](platform::Timer&) {
        if (pageQueue.empty())
            return;
        auto message = std::move(pageQueue.front());
        pageQueue.pop_front();
        message();
    });
    auto holds = platform::WorkInFlight::holdsMessagesWhile([&] { return !pageQueue.empty(); });
    int carried = 0;
    addButton("Close", {0, 200, 120, 40}, [&] {
        platform::RunLoop::main().performAfter(3.0, [&] {
            platform::View::animate(0.5, [&] { banner->setAlpha(0); });
            for (int i = 0; i < 3; ++i)
                pageQueue.push_back([&] { ++carried; });
            pageQueue.push_back([&] {
                ++carried;
                platform::View::animate(0.5, [&] { banner->setAlpha(1); });
            });
        });
    });

    const double start = now();
    auto closed = runner::runCommand(interpreter_, "tap Close");
    EXPECT_TRUE(closed.ok);
    EXPECT_EQ(closed.output, "") << "the command ran out";
    EXPECT_EQ(carried, 4);
    EXPECT_EQ(banner->alpha(), 1.0) << "the banner is back";
    EXPECT_LT(now() - start, runner::kSettleChainLimitSeconds);

    const double before = now();
    EXPECT_EQ(runner::runCommand(interpreter_, "screen").output.find("note:"), std::string::npos);
    EXPECT_NEAR(now() - before, 0.0, 1e-6) << "nothing was left to move the clock for";
    poll->invalidate();
}

// Work that keeps setting itself off (two kinds of delayed call, each setting the other a
// second later) cannot hold a command for good: it stops at the limit and says so.
TEST_F(CommandSettle, ACommandStoppedAtTheLimitSaysSo) {
    int target = 0;
    std::function<void()> tick, tock;
    tick = [&] {
        platform::RunLoop::main().performAfter(
            1.0, [&] { tock(); }, &target, "tock");
    };
    tock = [&] {
        platform::RunLoop::main().performAfter(
            1.0, [&] { tick(); }, &target, "tick");
    };
    addButton("Start", {0, 200, 120, 40}, [&] { tick(); });
    // The note is set as wide as the text screen, broken between words like the screen's lines.
    constexpr int kNarrowScreen = 32;
    platform::TextRenderer::setColumns(kNarrowScreen);

    const double start = now();
    auto started = runner::runCommand(interpreter_, "tap Start");
    // Back to the default (each device's own width), not to the width it read: the phone's own
    // width set as a number would narrow the tablet's screen for every later test.
    platform::TextRenderer::setColumns(0);
    EXPECT_TRUE(started.ok);
    std::string words = started.output;
    std::size_t lineStart = 0;
    for (std::size_t end = words.find('\n'); end != std::string::npos; end = words.find('\n', lineStart)) {
        EXPECT_LE(end - lineStart, std::size_t(kNarrowScreen)) << started.output;
        words[end] = ' ';
        lineStart = end + 1;
    }
    EXPECT_EQ(lineStart, words.size()) << "the note ends its last line";
    EXPECT_EQ(words.find("note: stopped settling"), 0u) << started.output;
    EXPECT_NE(words.find("the screen may still change"), std::string::npos) << started.output;
    EXPECT_LE(now() - start, runner::kSettleChainLimitSeconds + 1e-6);
    EXPECT_GE(now() - start, runner::kSettleChainLimitSeconds - 1.0 - 1e-6);
    platform::RunLoop::main().cancelPerforms(&target);
}

// On a busy machine everything a command set off takes longer in real time: here each step of
// its work holds the main thread for a while (as a page's script does when the cores are
// taken) and then waits for something that is late but comes: a reply, or a worker's result.
// Together that takes longer than a silent service is waited for, yet nothing is ever silent
// that long, so the manual clock follows every step, as on an idle machine, and says nothing.
TEST_F(CommandSettle, WorkThatIsSlowButNeverSilentIsFollowedToItsEnd) {
    fwtest::LoopbackServices services;
    services.handle("GET", "/late", [](const services::LoggedRequest&) {
        return services::ServiceReply{200, "late", "text/plain", {}};
    });
    services.setFault("/late", services::Fault::delay(0.2));
    constexpr int kSteps = 5;
    constexpr double kStepSeconds = 0.5;
    // The main thread's share of one step, in real time: the steps together outlast the wait
    // for a silent service.
    const auto busyFor = std::chrono::duration<double>((runner::kSettleLimitSeconds + 1) / kSteps);
    struct Answered : platform::URLConnectionDelegate {
        std::function<void()> then;
        void connectionDidFinishLoading(platform::URLConnection&) override { then(); }
    };
    enum class Late { Reply, WorkersResult };
    for (Late late : {Late::Reply, Late::WorkersResult}) {
        SCOPED_TRACE(late == Late::Reply ? "a late reply" : "a worker's late result");
        int done = 0;
        std::function<void()> step = [&] {
            std::this_thread::sleep_for(busyFor);
            auto next = [&] {
                if (++done < kSteps)
                    platform::RunLoop::main().performAfter(kStepSeconds, [&] { step(); });
            };
            if (late == Late::Reply) {
                auto delegate = std::make_shared<Answered>();
                delegate->then = next;
                platform::URLConnection::create(platform::URLRequest(services.urlFor("/late")), delegate);
            } else {
                auto work = std::make_shared<platform::WorkInFlight::Token>(
                    platform::WorkInFlight::begin(platform::WorkInFlight::Busy));
                std::thread([next, work] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    platform::performOnMain(next);
                    work->end();
                }).detach();
            }
        };
        const std::string title = late == Late::Reply ? "Ask" : "Work";
        addButton(title, {0, late == Late::Reply ? 200.0 : 260.0, 120, 40},
                  [&] { platform::RunLoop::main().performAfter(kStepSeconds, [&] { step(); }); });

        const double start = now();
        auto result = runner::runCommand(interpreter_, "tap " + title);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.output, "") << "nothing was left under way";
        EXPECT_EQ(done, kSteps);
        EXPECT_NEAR(now() - start, kSteps * kStepSeconds, 1e-6);
    }
}

// A `wait` on the manual clock moves to each moment a timer falls due and settles there: what a
// timer sets off (a refresh's request and its reply) is handled at the moment the timer fired,
// whether the server answers at once or a moment later in real time. Were the clock moved on
// before the reply was in, the machine's speed would decide when the reply is handled, and a
// script would not repeat.
TEST_F(CommandSettle, AWaitHandlesWhatATimerAskedForAtTheMomentItFired) {
    fwtest::LoopbackServices services;
    services.handle("GET", "/refresh", [](const services::LoggedRequest&) {
        return services::ServiceReply{200, "ad", "text/plain", {}};
    });
    struct Answered : platform::URLConnectionDelegate {
        std::function<void()> then;
        void connectionDidFinishLoading(platform::URLConnection&) override { then(); }
    };
    // Moments that fall between any round steps a wait might take.
    const double fireAfter[] = {1.25, 2.3};
    for (double replyDelay : {0.0, 0.2}) {
        SCOPED_TRACE("a reply that takes " + std::to_string(replyDelay) + " s");
        if (replyDelay > 0)
            services.setFault("/refresh", services::Fault::delay(replyDelay));
        const double start = now();
        std::vector<double> handledAfter;
        std::vector<std::shared_ptr<Answered>> delegates;
        for (double after : fireAfter)
            platform::RunLoop::main().performAfter(after, [&] {
                auto delegate = std::make_shared<Answered>();
                delegate->then = [&] { handledAfter.push_back(now() - start); };
                delegates.push_back(delegate);
                platform::URLConnection::create(platform::URLRequest(services.urlFor("/refresh")), delegate);
            });

        EXPECT_TRUE(runner::runCommand(interpreter_, "wait 3").ok);
        ASSERT_EQ(handledAfter.size(), std::size(fireAfter));
        for (std::size_t i = 0; i < handledAfter.size(); ++i)
            EXPECT_NEAR(handledAfter[i], fireAfter[i], 1e-9) << "reply " << i;
        EXPECT_NEAR(now() - start, 3.0, 1e-9) << "the wait moved the clock by what it said";
    }
}

// A worker whose job runs longer than a silent service is waited for gives no sign until it
// ends. When the job computes all the while (as a library loads or a picture decodes on a
// machine whose cores are taken) and is marked as computing work, the manual clock waits for its
// result and then follows what the result sets off, as it would when the job took a moment. A
// job that waits instead (for a server that never answers), marked or not, is written off after
// one silence limit, however busy the process's other threads are meanwhile.
TEST_F(CommandSettle, OnlyAJobThatComputesIsWaitedForPastTheSilenceLimit) {
    static constexpr double kJobSeconds = runner::kSettleLimitSeconds + 1;
    static constexpr double kAfterResultSeconds = 0.5;
    struct Case {
        const char* what;
        bool marked;     // the job runs in a platform::WorkInFlight::Computing scope
        bool computes;   // it spins on a processor; otherwise it waits to be let go
        int busyThreads; // unmarked threads that spin meanwhile
        bool waitedFor;
    };
    const Case cases[] = {
        {"a marked job that computes", true, true, 0, true},
        {"a marked job that waits", true, false, 0, false},
        {"a job that waits while other threads compute", false, false, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex mutex;
        std::condition_variable letGo;
        bool released = false;
        bool followed = false;
        std::thread job;
        platform::WorkInFlight::Token work;
        const std::string title = std::string("Job ") + (c.marked ? "M" : "U") + (c.computes ? "C" : "W");
        addButton(title, {0, 320, 120, 40}, [&] {
            work = platform::WorkInFlight::begin(platform::WorkInFlight::Busy);
            job = std::thread([&] {
                {
                    std::optional<platform::WorkInFlight::Computing> computing;
                    if (c.marked)
                        computing.emplace();
                    if (c.computes) {
                        const auto until =
                            std::chrono::steady_clock::now() + std::chrono::duration<double>(kJobSeconds);
                        volatile std::uint64_t turns = 0;
                        while (std::chrono::steady_clock::now() < until)
                            turns = turns + 1;
                    } else {
                        std::unique_lock lock(mutex);
                        letGo.wait(lock, [&] { return released; });
                    }
                }
                platform::performOnMain([&followed] {
                    platform::RunLoop::main().performAfter(kAfterResultSeconds, [&followed] { followed = true; });
                });
                work.end();
            });
        });
        std::atomic<bool> stopSpinning{false};
        std::vector<std::thread> spinners;
        for (int i = 0; i < c.busyThreads; ++i)
            spinners.emplace_back([&stopSpinning] {
                volatile std::uint64_t turns = 0;
                while (!stopSpinning.load(std::memory_order_relaxed))
                    turns = turns + 1;
            });

        const double start = now();
        const auto realStart = std::chrono::steady_clock::now();
        auto result = runner::runCommand(interpreter_, "tap " + title);
        const double realSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();
        stopSpinning = true;
        for (auto& spinner : spinners)
            spinner.join();
        EXPECT_TRUE(result.ok);
        if (c.waitedFor) {
            EXPECT_EQ(result.output, "") << "nothing was written off";
            EXPECT_TRUE(followed) << "the clock followed what the job's result set off";
            EXPECT_NEAR(now() - start, kAfterResultSeconds, 1e-6);
        } else {
            EXPECT_NE(result.output.find("background work still under way"), std::string::npos) << result.output;
            EXPECT_FALSE(followed);
            EXPECT_NEAR(now() - start, 0.0, 1e-6) << "the clock did not move for it";
            EXPECT_LT(realSeconds, runner::kSettleLimitSeconds * 1.5) << "one silence limit, no more";
        }
        // The job ends, and its result comes, before the next case.
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        letGo.notify_all();
        job.join();
        EXPECT_TRUE(runner::runCommand(interpreter_, "wait 1").ok);
        EXPECT_TRUE(followed);
        window_->subviews().back()->removeFromSuperview();
    }
}

TEST_F(CommandSettle, TapWaitsAMomentForItsLabelThenGivesUp) {
    // A button that shows up 2 s after a tap, as a page's Done button does.
    addButton("Ad", {0, 200, 120, 40}, [&] {
        platform::RunLoop::main().performAfter(2.0, [&] { addButton("Done", {150, 200, 120, 40}, [] {}); });
    });
    EXPECT_TRUE(runner::runCommand(interpreter_, "tap Ad").ok);
    auto done = runner::runCommand(interpreter_, "tap Done");
    EXPECT_TRUE(done.ok) << done.output;

    double before = now();
    auto missing = runner::runCommand(interpreter_, "tap Nowhere");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.output, "error: nothing labelled \"Nowhere\" on screen\n");
    EXPECT_GE(now() - before, 5.0);
    EXPECT_LT(now() - before, 6.0);
}

// On the system clock a command keeps the person waiting only for what it set off at once:
// its replies and its animations. A timer it set for later fires while the next line is awaited,
// and the next `screen` shows what it did. The commands come through a pipe, as from a terminal.
// A script read whole runs from the main run loop: each command after the one before has
// settled, its output written in order, and the script's end (or `quit`) ends the run; what a
// command set off to run on a later turn has run before the next command.
TEST_F(CommandSettle, AScriptReadWholeRunsItsCommandsInTurnAndEndsTheRun) {
    struct Case {
        const char* script;
        std::vector<std::string> screens; // in the order the output shows them
        std::string finally;
    } cases[] = {
        {"tap Add\nscreen\ntap Add\nscreen\n", {"Taps: x\n", "Taps: x x\n"}, "Taps: x x"},
        {"tap Add\nquit\ntap Add\nscreen\n", {}, "Taps: x"},
        {"screen", {"Taps:\n"}, "Taps:"},
    };
    for (const auto& c : cases) {
        // The run ends in the application's termination: each script runs in an application of its own.
        platform::Application::resetForTesting();
        window_ = std::make_shared<platform::Window>();
        window_->makeKeyAndVisible();
        auto label = std::make_shared<platform::Label>(platform::Rect(0, 100, 300, 20));
        label->setText("Taps:");
        window_->addSubview(label);
        addButton("Add", {0, 200, 120, 40}, [label] {
            platform::RunLoop::main().perform([label] { label->setText(label->text() + " x"); });
        });
        std::istringstream script(c.script);
        std::ostringstream output;
        EXPECT_EQ(runner::runScript(script, output, interpreter_), 0) << c.script;
        const std::string shown = output.str();
        std::size_t from = 0;
        for (const auto& screen : c.screens) {
            const std::size_t at = shown.find(screen, from);
            ASSERT_NE(at, std::string::npos) << c.script << ": " << screen << " after " << from << " in\n"
                                             << shown;
            from = at + screen.size();
        }
        EXPECT_EQ(c.screens.empty(), shown.find("Taps:") == std::string::npos) << c.script << "\n" << shown;
        EXPECT_EQ(label->text(), c.finally) << c.script;
    }
}

class RealClockCommands : public ::testing::Test {
protected:
    RealClockCommands() {
        platform::RunLoop::resetMainForTesting();
        platform::Clock::setCurrent(nullptr);
        platform::Application::resetForTesting();
        platform::Device::resetForTesting();
        platform::AnimationLog::resetForTesting();
        window_ = std::make_shared<platform::Window>();
        window_->makeKeyAndVisible();
    }
    ~RealClockCommands() override {
        platform::AnimationLog::resetForTesting();
        platform::Application::resetForTesting();
        platform::RunLoop::resetMainForTesting();
    }

    // Shows `text` on the screen, as what a command set off does.
    void show(const std::string& text, double y) {
        auto label = std::make_shared<platform::Label>(platform::Rect(0, y, 300, 20));
        label->setText(text);
        window_->addSubview(label);
    }

    // The runner's output, one piece per flush (it flushes once after each command), for a
    // thread that waits for the pieces.
    class FlushedPieces : public std::streambuf {
    public:
        // Waits (a minute at most, so a fault cannot hang the test) for piece `n` (from 0).
        std::string piece(std::size_t n) {
            std::unique_lock lock(mutex_);
            flushed_.wait_for(lock, std::chrono::minutes(1), [&] { return pieces_.size() > n; });
            return pieces_.size() > n ? pieces_[n] : "(no output)";
        }

    protected:
        int_type overflow(int_type c) override {
            if (c != traits_type::eof()) {
                std::lock_guard lock(mutex_);
                current_ += traits_type::to_char_type(c);
            }
            return traits_type::not_eof(c);
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            std::lock_guard lock(mutex_);
            current_.append(s, static_cast<std::size_t>(n));
            return n;
        }
        int sync() override {
            {
                std::lock_guard lock(mutex_);
                pieces_.push_back(std::move(current_));
                current_.clear();
            }
            flushed_.notify_all();
            return 0;
        }

    private:
        std::mutex mutex_;
        std::condition_variable flushed_;
        std::vector<std::string> pieces_;
        std::string current_;
    };

    fwtest::TemporaryHome home_;
    fwtest::LoopbackServices services_;
    std::shared_ptr<platform::Window> window_;
};

TEST_F(RealClockCommands, ACommandEndsWithItsRepliesAndAnimationsWhileItsLaterTimersFireAtThePrompt) {
    // The reply comes a moment late, so a command that did not wait for it would miss it.
    services_.handle("GET", "/answer", [](const services::LoggedRequest&) {
        return services::ServiceReply{200, "yes", "text/plain", {}};
    });
    services_.setFault("/answer", services::Fault::delay(0.3));
    struct ShowWhenAnswered : platform::URLConnectionDelegate {
        std::function<void()> answered;
        void connectionDidFinishLoading(platform::URLConnection&) override { answered(); }
    };
    auto delegate = std::make_shared<ShowWhenAnswered>();
    delegate->answered = [this] { show("Answered", 100); };

    // Well inside the span the manual clock follows a command's timers for.
    constexpr double kLater = runner::kTimerSettleLimitSeconds - 0.5;
    std::mutex mutex;
    std::condition_variable arrivedChanged;
    bool arrived = false;
    auto panel = std::make_shared<platform::View>(platform::Rect(0, 300, 100, 40));
    window_->addSubview(panel);
    auto start = std::make_shared<platform::Button>(platform::Rect(0, 400, 120, 40));
    start->setTitle("Start");
    start->addAction(
        [&](platform::Control&) {
            platform::View::animate(
                0.3,
                [&] {
                    panel->setFrame({100, 300, 100, 40});
                },
                [&](const std::string&, bool) { show("Slid", 140); });
            platform::URLConnection::create(platform::URLRequest(services_.urlFor("/answer")), delegate);
            platform::RunLoop::main().performAfter(kLater, [&] {
                show("Arrived", 180);
                {
                    std::lock_guard lock(mutex);
                    arrived = true;
                }
                arrivedChanged.notify_all();
            });
        },
        platform::ControlEvent::TouchUpInside);
    window_->addSubview(start);

    int lines[2];
    ASSERT_EQ(::pipe(lines), 0);
    __gnu_cxx::stdio_filebuf<char> readEnd(lines[0], std::ios::in);
    std::istream input(&readEnd);
    FlushedPieces pieces;
    std::ostream output(&pieces);
    auto send = [&](const std::string& line) {
        ASSERT_EQ(::write(lines[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };

    std::string afterTheCommand, afterTheTimer;
    bool arrivedWhileAwaited = false;
    std::thread person([&] {
        send("tap Start\nscreen\n");
        afterTheCommand = pieces.piece(1);
        {
            std::unique_lock lock(mutex);
            arrivedWhileAwaited =
                arrivedChanged.wait_for(lock, std::chrono::minutes(1), [&] { return arrived; });
        }
        send("screen\n");
        afterTheTimer = pieces.piece(2);
        send("quit\n");
        ::close(lines[1]);
    });
    runner::CommandInterpreter interpreter([](double seconds) { runner::waitFor(seconds, false); });
    EXPECT_EQ(runner::runCommands(input, output, interpreter, false), 0);
    person.join();

    for (const char* done : {"Slid", "Answered"})
        EXPECT_NE(afterTheCommand.find(done), std::string::npos)
            << done << " is done when the command ends:\n"
            << afterTheCommand;
    EXPECT_EQ(afterTheCommand.find("Arrived"), std::string::npos)
        << "the command did not wait for its timer set for later:\n"
        << afterTheCommand;
    EXPECT_TRUE(arrivedWhileAwaited) << "the timer fired while the next line was awaited";
    EXPECT_NE(afterTheTimer.find("Arrived"), std::string::npos) << afterTheTimer;
}

} // namespace
