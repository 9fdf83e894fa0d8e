#pragma once
// One run loop per thread: it runs timers, delayed performs, next-turn performs and work
// posted from other threads, all on its own thread. The main run loop belongs to the
// process's main thread (the thread that ran static initialisation) and carries almost
// everything: connection callbacks, timers, animations.
//
// Time comes from Clock::current(). On the system clock the loop sleeps until the next timer;
// on a ManualClock timers fire only when a test calls advance(), which moves the clock forward
// timer by timer, so timed behaviour is tested without waiting.
//
// Idle: the main run loop is idle when nothing is queued on it and nothing in flight will come
// back to it (platform::WorkInFlight: requests, woken workers, downloads and decodings, answers
// held for their turn). runUntilIdle() runs it there; passTime() moves the manual clock to each
// timer's moment in turn and runs it to idle at each, so what a timer set off (a request, its
// reply, what the reply shows) is handled at the moment the timer fired, however soon or late
// the reply comes in real time.
//
// Ownership: a scheduled Timer and a delayed perform hold their callback (and what it
// captures) strongly until they fire or are cancelled, as the platform does.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

namespace platform {

class RunLoop;

// A one-shot or repeating timer. Created unscheduled; RunLoop::add (or Timer::scheduled)
// puts it on a loop, which holds it until it fires (one-shot) or is invalidated. Fires on
// the loop's thread; after invalidate() it never fires again.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Callback = std::function<void(Timer&)>;

    static std::shared_ptr<Timer> create(double interval, bool repeats, Callback callback);
    // Creates a timer and schedules it on the current thread's run loop.
    static std::shared_ptr<Timer> scheduled(double interval, bool repeats, Callback callback);

    void invalidate();
    bool isValid() const { return valid_; }
    double interval() const { return interval_; }
    bool repeats() const { return repeats_; }
    // Monotonic time of the next firing.
    double fireTime() const { return fireTime_; }
    // Fires now, outside the schedule; a one-shot timer is then invalid.
    void fire();

private:
    friend class RunLoop;
    Timer(double interval, bool repeats, Callback callback)
        : interval_(interval), repeats_(repeats), callback_(std::move(callback)) {}

    double interval_;
    bool repeats_;
    Callback callback_;
    bool valid_ = true;
    double fireTime_ = 0;
    std::uint64_t sequence_ = 0;
    RunLoop* loop_ = nullptr;
    // Identity and name of a delayed perform, for cancelling by target and name.
    const void* target_ = nullptr;
    std::string name_;
};

// A source of work that any thread can signal to have `perform` run on the thread of the run
// loop it is attached to. A signal marks the source and wakes that loop: a loop asleep runs
// the source at once; a loop busy with other work runs it on its very next turn, so no signal
// is lost between two turns. Several signals before the loop gets to the source run it once.
//
// Ownership: the creator holds the source; the loop it is attached to holds it too, until
// RunLoop::removeSource, invalidate() or the loop's end. signal() and invalidate() are safe
// from any thread; `perform` runs on the loop's thread only, and never after invalidate().
class RunLoopSource : public std::enable_shared_from_this<RunLoopSource> {
public:
    static std::shared_ptr<RunLoopSource> create(std::function<void()> perform = {});

    void signal();
    // Detaches the source from its loop; it is never performed again.
    void invalidate();
    bool isValid() const { return valid_.load(); }
    bool isSignalled() const { return signalled_.load(); }
    // The loop the source is attached to, or null.
    RunLoop* runLoop() const;

private:
    friend class RunLoop;
    explicit RunLoopSource(std::function<void()> perform) : perform_(std::move(perform)) {}

    std::function<void()> perform_;
    std::atomic<bool> signalled_{false};
    std::atomic<bool> valid_{true};
    mutable std::mutex mutex_; // guards loop_; taken before the loop's own lock, never after
    RunLoop* loop_ = nullptr;
};

class RunLoop {
public:
    using Task = std::function<void()>;

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    static RunLoop& main();
    static RunLoop& current();
    static bool isMainThread();
    // Drops every timer and pending task of the main run loop, so each test starts clean.
    static void resetMainForTesting();

    void add(const std::shared_ptr<Timer>& timer);

    // Attaches a source (a source sits on one loop at a time; adding it here takes it off
    // another). A source already signalled runs on the next turn.
    void addSource(const std::shared_ptr<RunLoopSource>& source);
    void removeSource(const std::shared_ptr<RunLoopSource>& source);
    std::size_t sourceCount() const;
    // Wakes the loop if it sleeps, from any thread. A wake-up that comes while the loop is awake
    // is kept for its next wait, which then returns at once: a caller that changed something
    // the loop's owner is waiting for (runUntil's condition) is heard even when the change
    // comes between the owner's look at it and its sleep.
    void wakeUp();

    // Runs `task` on a later turn of this loop. Thread-safe: other threads use it to hand
    // work back to this loop.
    void perform(Task task);
    // Runs `task` on a turn that finds nothing else to do: after the tasks this loop queued for
    // itself, and what they queued in turn, have all run. Thread-safe. For answers handed back
    // in a fixed order (WorkInFlight's line), so that where an answer falls among the loop's own
    // work does not depend on when it came.
    void performWhenIdle(Task task);
    // Runs `task` after `delay` seconds. `target` and `name` only identify the perform for
    // cancelPerforms; the task owns whatever it captures until it runs or is cancelled.
    void performAfter(double delay, Task task, const void* target = nullptr, std::string name = {});
    // Calls `method` on `object` after `delay` seconds, unless the object is gone by then: it is
    // held weakly, so a delayed call never keeps its object alive nor reaches a destroyed one.
    template <typename T>
    void performAfter(double delay, std::weak_ptr<T> object, void (T::*method)(), const void* target,
                      std::string name = {}) {
        performAfter(
            delay,
            [object = std::move(object), method] {
                if (auto alive = object.lock())
                    ((*alive).*method)();
            },
            target, std::move(name));
    }
    void cancelPerforms(const void* target);
    void cancelPerforms(const void* target, std::string_view name);

    // Runs `task` on this loop and waits for it; runs it inline when called on the loop's
    // own thread.
    void performAndWait(Task task);

    // One turn: runs the tasks queued so far and the timers due now. When nothing was ready,
    // waits up to `maxWaitSeconds` of real time for work (or the next timer on the system
    // clock). Answers whether anything ran.
    bool runOnce(double maxWaitSeconds);
    // Runs turns until `done` answers true (true) or `realLimitSeconds` of real time pass (false).
    bool runUntil(const std::function<bool()>& done, double realLimitSeconds);
    // Runs everything that is ready now, turn after turn, without waiting. Answers false when it
    // gave up on work that never runs out at this moment (see kMaxTurnsPerDrain).
    bool drain();
    // Runs until stop() is called (from any thread).
    void run();
    void stop();

    // How runInMode ended: stop() was called (the request is consumed), the time ran out,
    // or a signalled source was performed.
    enum class RunResult { Stopped, TimedOut, HandledSource };
    // Runs turns for up to `seconds` of real time: tasks, due timers and signalled sources.
    // With `returnAfterSourceHandled`, returns once a turn has performed a source. This is
    // the loop of a worker thread that sleeps until another thread signals it.
    RunResult runInMode(double seconds, bool returnAfterSourceHandled);

    // Manual clock only: moves the clock forward by `seconds`, firing every timer that falls
    // due on the way at its own time, in order, with queued tasks run between firings.
    void advance(double seconds);

    // When the earliest scheduled timer falls due (monotonic clock time); infinity when none.
    double nextFireTime() const;

    // What work set off, told by when its timers were scheduled. The loop records of each timer
    // it schedules where the timer's chain began: a timer scheduled from inside a one-shot
    // timer's firing continues that timer's chain, any other (scheduled outside a firing, or by
    // a repeating timer) begins one of its own; and whether it is the next link of a chain that
    // re-arms itself (a check that looks again every second until something is done): scheduled
    // from the firing of a one-shot timer of its own kind (delayed performs with one target and
    // name, other timers whose callbacks have one type).
    //
    // The mark of the timers scheduled so far, on any loop: those scheduled later are what work
    // after it set.
    static std::uint64_t timerMark();
    // When the earliest one-shot timer scheduled after `mark` falls due, the next links of
    // chains that re-arm themselves left out; infinity when none.
    double nextOneShotSetAfter(std::uint64_t mark) const;
    // The same among the one-shot timers whose chain began with a timer scheduled after `from`
    // and no later than `to`: what the work between the two marks set off, however far on.
    double nextOneShotSetOff(std::uint64_t from, std::uint64_t to) const;

    // ---- Idle (the main run loop) ----

    // How long runUntilIdle waits on the manual clock for work in flight that shows no sign of
    // life, and for work that keeps showing signs of life without end.
    static constexpr double kSilenceLimitSeconds = 5.0;
    static constexpr double kTrickleLimitSeconds = 60.0;
    // Nothing queued on the loop, nothing in flight that keeps it busy (WorkInFlight::idle).
    bool isIdle() const;
    // Runs turns until the loop is idle (true). What is in flight is waited for in real time:
    // on the system clock for `realLimitSeconds`; on the manual clock until
    // kSilenceLimitSeconds pass in which nothing comes of it (no answer, no work ending, no task
    // run on the loop, no marked computing work running or waiting for a processor or the
    // disk), so a busy machine, which makes work late but not silent, is waited for as an idle
    // one, while a silent server costs one such wait; work that goes on answering without end
    // is cut off after kTrickleLimitSeconds. When the wait runs out, what is in flight is
    // written off (WorkInFlight::writeOff: not waited for again until it answers) and the answers
    // that waited behind it run (false).
    bool runUntilIdle(double realLimitSeconds = kSilenceLimitSeconds);
    // Lets `seconds` pass on the clock: on the manual clock from one moment a timer falls due to
    // the next, running until idle after each, and the clock ends exactly `seconds` on; on the
    // system clock the loop runs for that much real time.
    void passTime(double seconds);
    // How many times a wait for idle has run out and written off what was in flight, since the
    // process started.
    static std::uint64_t writeOffCount();

    // Number of scheduled timers and queued tasks (those waiting for an idle turn too).
    std::size_t pendingTimerCount() const;
    std::size_t queuedTaskCount() const;

    std::thread::id threadId() const { return threadId_; }

private:
    friend class Timer;
    friend class Thread;
    friend class RunLoopSource;
    struct TurnResult {
        bool ran = false;
        bool handledSource = false;
    };
    TurnResult turn();
    bool performSignalledSources();
    // Sleeps up to `maxWaitSeconds` unless work is already waiting.
    void waitForWork(double maxWaitSeconds);
    void detachSource(RunLoopSource* source);
    void remove(Timer* timer);
    // Where a timer's chain began (see timerMark), recorded as it is scheduled.
    struct Lineage {
        std::uint64_t serial = 0; // the order in which it was scheduled (0: never)
        std::uint64_t origin = 0; // the serial of the timer that began its chain
        bool rearms = false;      // the next link of a chain that re-arms itself
        const std::type_info* kind = nullptr; // its callback's type (the task's, for a perform)
    };
    struct Scheduled {
        std::shared_ptr<Timer> timer;
        Lineage lineage;
    };
    void add(const std::shared_ptr<Timer>& timer, const std::type_info& kind);
    Lineage lineageOf(const Timer& timer) const;
    void reschedule(Scheduled scheduled, double fireTime);
    double nextFireTime(bool (*accept)(const Scheduled&, std::uint64_t, std::uint64_t), std::uint64_t from,
                        std::uint64_t to) const;
    // Moves the manual clock to each timer's moment up to `end` in turn and then to `end`,
    // running what falls due at each, and, with `untilIdle`, running until idle there too.
    void walkTo(double end, bool untilIdle);
    bool fireDueTimers();
    void reset();

    using TimerKey = std::pair<double, std::uint64_t>;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::deque<Task> idleTasks_; // performWhenIdle: one per turn that ran nothing else
    std::map<TimerKey, Scheduled> timers_;
    std::vector<std::shared_ptr<RunLoopSource>> sources_;
    std::uint64_t nextSequence_ = 0;
    bool stopRequested_ = false;
    bool wakeUpPending_ = false; // a wakeUp() not yet met by a wait
    std::thread::id threadId_;
};

// Runs `task` on the main run loop; with `waitUntilDone` the caller blocks until it has run
// (inline when already on the main thread).
void performOnMain(RunLoop::Task task, bool waitUntilDone = false);

} // namespace platform
