#include "platform/runloop/RunLoop.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/WorkerLoops.h"

namespace platform {
namespace {

// The thread that runs static initialisation is the main thread.
const std::thread::id kMainThreadId = std::this_thread::get_id();

// Work in flight hands its answers to the main run loop, and wakes it as it ends, once this loop
// is part of the program.
[[maybe_unused]] const bool kWorkInFlightConnected = [] {
    WorkInFlight::setMainLoop({[](WorkInFlight::Task task) { RunLoop::main().perform(std::move(task)); },
                               [](WorkInFlight::Task task) { RunLoop::main().performWhenIdle(std::move(task)); },
                               [] { RunLoop::main().wakeUp(); }});
    return true;
}();

// The one guard against work that never runs out at one moment (a task that queues itself again
// on every turn, a timer that schedules another due at the moment it fires): the manual clock
// cannot move past it, so drain() gives up on it after this many turns and says so, and the walk
// from moment to moment stops there. Work that comes to an end never meets it.
constexpr int kMaxTurnsPerDrain = 1'000'000;
// How often runUntilIdle looks again at work in flight (it wakes at once for what comes).
constexpr double kIdlePollSeconds = 0.05;

thread_local RunLoop* tlsCurrent = nullptr;

// The timer whose callback runs on this thread now, if any, with where its chain began: what it
// schedules continues its chain, and may re-arm it.
struct Firing {
    const Timer* timer = nullptr;
    std::uint64_t origin = 0;
    const std::type_info* kind = nullptr;
};
thread_local Firing tlsFiring;

std::atomic<std::uint64_t> g_lastScheduleSerial{0};
std::atomic<std::uint64_t> g_writeOffs{0};

// Runs a timer's callback with the timer noted as the one firing on this thread.
void runFiring(Firing firing, const std::function<void()>& call) {
    const Firing previous = tlsFiring;
    tlsFiring = firing;
    callGuarded("run loop: callback", call);
    tlsFiring = previous;
}

// An exception never crosses a run-loop callback: it is logged and dropped here.
template <typename F> void runGuarded(F&& f) { callGuarded("run loop: callback", f); }

double infinity() { return std::numeric_limits<double>::infinity(); }

// The loops of worker threads, each with the work in flight it stands for while it is awake
// (WorkerLoops.h). The table's lock is taken inside a loop's own lock, never around it.
struct Workers {
    std::mutex mutex;
    std::unordered_map<const RunLoop*, WorkInFlight::Token> awake;
};

Workers& workers() {
    static auto* const all = new Workers;
    return *all;
}

// Work reaches `loop` (a task, a signal): a worker's loop is in flight from this moment, begun on
// the thread that hands the work over, however late the worker wakes. Called with the loop's
// own lock held, so that a worker deciding to wait sees either the work or this mark.
void markAwake(const RunLoop* loop) {
    if (loop == &RunLoop::main())
        return;
    auto& w = workers();
    std::lock_guard lock(w.mutex);
    if (auto it = w.awake.find(loop); it != w.awake.end() && !it->second)
        it->second = WorkInFlight::begin(WorkInFlight::Busy);
}

// The work in flight of a worker's loop that is about to wait with nothing to do, to be ended
// outside the loop's lock (its end wakes the main loop). Called with the loop's own lock held.
WorkInFlight::Token takeAwake(const RunLoop* loop) {
    if (loop == &RunLoop::main())
        return {};
    auto& w = workers();
    std::lock_guard lock(w.mutex);
    auto it = w.awake.find(loop);
    return it != w.awake.end() ? std::move(it->second) : WorkInFlight::Token();
}

} // namespace

void WorkerLoops::begin(RunLoop& loop) {
    auto& w = workers();
    std::lock_guard lock(w.mutex);
    w.awake[&loop] = WorkInFlight::begin(WorkInFlight::Busy);
}

void WorkerLoops::end(RunLoop& loop) {
    WorkInFlight::Token ended; // ends outside the lock
    auto& w = workers();
    std::lock_guard lock(w.mutex);
    if (auto it = w.awake.find(&loop); it != w.awake.end()) {
        ended = std::move(it->second);
        w.awake.erase(it);
    }
}

// ---- Timer ----

std::shared_ptr<Timer> Timer::create(double interval, bool repeats, Callback callback) {
    return std::shared_ptr<Timer>(new Timer(interval < 0 ? 0 : interval, repeats, std::move(callback)));
}

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, Callback callback) {
    auto t = create(interval, repeats, std::move(callback));
    RunLoop::current().add(t);
    return t;
}

void Timer::invalidate() {
    if (!valid_)
        return;
    valid_ = false;
    if (loop_)
        loop_->remove(this);
    // Release what the callback captured, as the platform releases an invalidated timer's target.
    Callback dropped = std::move(callback_);
    callback_ = nullptr;
}

void Timer::fire() {
    if (!valid_)
        return;
    auto self = shared_from_this();
    Callback cb = callback_;
    // Fired outside its schedule, it is still the one firing: what it schedules continues its
    // chain (none, for a timer never scheduled).
    const RunLoop::Lineage lineage = loop_ ? loop_->lineageOf(*this) : RunLoop::Lineage{};
    const std::type_info* kind = lineage.kind ? lineage.kind : &callback_.target_type();
    if (!repeats_)
        invalidate();
    if (cb)
        runFiring({self.get(), lineage.origin, kind}, [&] { cb(*self); });
}

// ---- RunLoopSource ----

std::shared_ptr<RunLoopSource> RunLoopSource::create(std::function<void()> perform) {
    return std::shared_ptr<RunLoopSource>(new RunLoopSource(std::move(perform)));
}

void RunLoopSource::signal() {
    if (!valid_.load())
        return;
    signalled_.store(true);
    // The loop's lock is taken to notify, after the mark is set: a loop that checked the
    // marks and is about to sleep holds that lock until it sleeps, so it hears this wake-up.
    std::lock_guard lock(mutex_);
    if (loop_)
        loop_->wakeUp();
}

void RunLoopSource::invalidate() {
    valid_.store(false);
    RunLoop* loop = nullptr;
    {
        std::lock_guard lock(mutex_);
        loop = loop_;
        loop_ = nullptr;
    }
    if (loop)
        loop->detachSource(this);
}

RunLoop* RunLoopSource::runLoop() const {
    std::lock_guard lock(mutex_);
    return loop_;
}

// ---- RunLoop ----

RunLoop::RunLoop() : threadId_(std::this_thread::get_id()) {}

RunLoop::~RunLoop() { reset(); }

RunLoop& RunLoop::main() {
    static RunLoop* loop = [] {
        auto* l = new RunLoop();
        l->threadId_ = kMainThreadId;
        return l;
    }();
    return *loop;
}

RunLoop& RunLoop::current() {
    if (std::this_thread::get_id() == kMainThreadId)
        return main();
    if (!tlsCurrent) {
        thread_local RunLoop own;
        tlsCurrent = &own;
    }
    return *tlsCurrent;
}

bool RunLoop::isMainThread() { return std::this_thread::get_id() == kMainThreadId; }

void RunLoop::resetMainForTesting() { main().reset(); }

void RunLoop::reset() {
    std::deque<Task> tasks, idleTasks;
    std::map<TimerKey, Scheduled> timers;
    std::vector<std::shared_ptr<RunLoopSource>> sources;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
        idleTasks.swap(idleTasks_);
        timers.swap(timers_);
        sources.swap(sources_);
        stopRequested_ = false;
        wakeUpPending_ = false;
    }
    for (auto& source : sources) {
        std::lock_guard lock(source->mutex_);
        if (source->loop_ == this)
            source->loop_ = nullptr;
    }
    for (auto& [key, scheduled] : timers) {
        scheduled.timer->loop_ = nullptr;
        scheduled.timer->invalidate();
    }
}

void RunLoop::add(const std::shared_ptr<Timer>& timer) {
    if (timer && timer->valid_)
        add(timer, timer->callback_.target_type());
}

void RunLoop::add(const std::shared_ptr<Timer>& timer, const std::type_info& kind) {
    if (!timer || !timer->valid_)
        return;
    if (timer->loop_)
        timer->loop_->remove(timer.get());
    timer->loop_ = this;
    Lineage lineage;
    lineage.serial = ++g_lastScheduleSerial;
    lineage.kind = &kind;
    // Scheduled from a one-shot timer's firing: the next link of that timer's chain, and a
    // re-arm when of the firing timer's kind (delayed performs by their target and name, what
    // cancels them; other timers by the type of their callback).
    const Firing& firing = tlsFiring;
    const bool continuesChain = firing.timer && firing.timer != timer.get() && !firing.timer->repeats_;
    if (continuesChain) {
        const Timer& from = *firing.timer;
        lineage.rearms = from.target_ || timer->target_
                             ? from.target_ == timer->target_ && from.name_ == timer->name_
                             : firing.kind && *firing.kind == kind;
    }
    lineage.origin = continuesChain ? firing.origin : lineage.serial;
    reschedule({timer, lineage}, Clock::current().monotonic() + timer->interval_);
}

RunLoop::Lineage RunLoop::lineageOf(const Timer& timer) const {
    std::lock_guard lock(mutex_);
    auto it = timers_.find({timer.fireTime_, timer.sequence_});
    return it != timers_.end() && it->second.timer.get() == &timer ? it->second.lineage : Lineage{};
}

void RunLoop::reschedule(Scheduled scheduled, double fireTime) {
    std::lock_guard lock(mutex_);
    Timer& timer = *scheduled.timer;
    timer.fireTime_ = fireTime;
    timer.sequence_ = nextSequence_++;
    timers_[{fireTime, timer.sequence_}] = std::move(scheduled);
    wake_.notify_all();
}

void RunLoop::remove(Timer* timer) {
    Scheduled keep; // released outside the lock
    std::lock_guard lock(mutex_);
    auto it = timers_.find({timer->fireTime_, timer->sequence_});
    if (it != timers_.end() && it->second.timer.get() == timer) {
        keep = std::move(it->second);
        timers_.erase(it);
    }
    timer->loop_ = nullptr;
}

void RunLoop::addSource(const std::shared_ptr<RunLoopSource>& source) {
    if (!source || !source->isValid())
        return;
    RunLoop* previous = source->runLoop();
    if (previous == this)
        return;
    if (previous)
        previous->detachSource(source.get());
    {
        std::lock_guard sourceLock(source->mutex_);
        source->loop_ = this;
    }
    std::lock_guard lock(mutex_);
    sources_.push_back(source);
    if (source->isSignalled())
        markAwake(this);
    wake_.notify_all();
}

void RunLoop::removeSource(const std::shared_ptr<RunLoopSource>& source) {
    if (!source)
        return;
    {
        std::lock_guard sourceLock(source->mutex_);
        if (source->loop_ != this)
            return;
        source->loop_ = nullptr;
    }
    detachSource(source.get());
}

void RunLoop::detachSource(RunLoopSource* source) {
    std::shared_ptr<RunLoopSource> keep; // released outside the lock
    std::lock_guard lock(mutex_);
    for (auto it = sources_.begin(); it != sources_.end(); ++it)
        if (it->get() == source) {
            keep = std::move(*it);
            sources_.erase(it);
            break;
        }
}

std::size_t RunLoop::sourceCount() const {
    std::lock_guard lock(mutex_);
    return sources_.size();
}

void RunLoop::wakeUp() {
    std::lock_guard lock(mutex_);
    markAwake(this); // a worker's loop is woken for work: a source was signalled
    wakeUpPending_ = true;
    wake_.notify_all();
}

bool RunLoop::performSignalledSources() {
    std::vector<std::shared_ptr<RunLoopSource>> sources;
    {
        std::lock_guard lock(mutex_);
        sources = sources_;
    }
    bool handled = false;
    for (auto& source : sources) {
        if (!source->isValid() || !source->signalled_.exchange(false))
            continue;
        handled = true;
        if (source->perform_)
            runGuarded(source->perform_);
    }
    return handled;
}

void RunLoop::perform(Task task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    markAwake(this);
    wake_.notify_all();
}

void RunLoop::performWhenIdle(Task task) {
    std::lock_guard lock(mutex_);
    idleTasks_.push_back(std::move(task));
    markAwake(this);
    wake_.notify_all();
}

void RunLoop::performAfter(double delay, Task task, const void* target, std::string name) {
    const std::type_info& kind = task.target_type();
    auto timer = Timer::create(delay, false, [task = std::move(task)](Timer&) { task(); });
    timer->target_ = target;
    timer->name_ = std::move(name);
    add(timer, kind);
}

void RunLoop::cancelPerforms(const void* target) {
    std::vector<std::shared_ptr<Timer>> cancelled;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, scheduled] : timers_)
            if (scheduled.timer->target_ && scheduled.timer->target_ == target)
                cancelled.push_back(scheduled.timer);
    }
    for (auto& t : cancelled)
        t->invalidate();
}

void RunLoop::cancelPerforms(const void* target, std::string_view name) {
    std::vector<std::shared_ptr<Timer>> cancelled;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, scheduled] : timers_)
            if (scheduled.timer->target_ && scheduled.timer->target_ == target && scheduled.timer->name_ == name)
                cancelled.push_back(scheduled.timer);
    }
    for (auto& t : cancelled)
        t->invalidate();
}

void RunLoop::performAndWait(Task task) {
    if (std::this_thread::get_id() == threadId_) {
        runGuarded(task);
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    perform([task = std::move(task), done] {
        runGuarded(task);
        done->set_value();
    });
    finished.wait();
}

double RunLoop::nextFireTime() const {
    std::lock_guard lock(mutex_);
    return timers_.empty() ? infinity() : timers_.begin()->first.first;
}

std::uint64_t RunLoop::timerMark() {
    return g_lastScheduleSerial.load();
}

double RunLoop::nextFireTime(bool (*accept)(const Scheduled&, std::uint64_t, std::uint64_t), std::uint64_t from,
                             std::uint64_t to) const {
    std::lock_guard lock(mutex_);
    for (const auto& [key, scheduled] : timers_)
        if (scheduled.timer->valid_ && accept(scheduled, from, to))
            return key.first;
    return infinity();
}

double RunLoop::nextOneShotSetAfter(std::uint64_t mark) const {
    return nextFireTime(
        [](const Scheduled& s, std::uint64_t from, std::uint64_t) {
            return !s.timer->repeats_ && !s.lineage.rearms && s.lineage.serial > from;
        },
        mark, 0);
}

double RunLoop::nextOneShotSetOff(std::uint64_t from, std::uint64_t to) const {
    return nextFireTime(
        [](const Scheduled& s, std::uint64_t after, std::uint64_t upTo) {
            return !s.timer->repeats_ && !s.lineage.rearms && s.lineage.origin > after && s.lineage.origin <= upTo;
        },
        from, to);
}

bool RunLoop::fireDueTimers() {
    double now = Clock::current().monotonic();
    std::vector<Scheduled> due;
    {
        std::lock_guard lock(mutex_);
        while (!timers_.empty() && timers_.begin()->first.first <= now) {
            due.push_back(std::move(timers_.begin()->second));
            timers_.erase(timers_.begin());
        }
    }
    for (auto& scheduled : due) {
        const std::shared_ptr<Timer> t = scheduled.timer;
        const Firing firing{t.get(), scheduled.lineage.origin, scheduled.lineage.kind};
        if (!t->valid_ || t->loop_ != this)
            continue; // invalidated, or moved elsewhere, by an earlier callback of this turn
        if (t->repeats_) {
            // Next firing one interval after this one; a timer that fell behind skips ahead.
            double next = t->fireTime_ + (t->interval_ > 0 ? t->interval_ : 0.0001);
            if (next <= now)
                next = now + (t->interval_ > 0 ? t->interval_ : 0.0001);
            reschedule(std::move(scheduled), next);
        } else {
            t->loop_ = nullptr;
        }
        Timer::Callback cb = t->callback_;
        if (!t->repeats_)
            t->invalidate();
        if (cb)
            runFiring(firing, [&] { cb(*t); });
    }
    return !due.empty();
}

RunLoop::TurnResult RunLoop::turn() {
    RunLoop* previous = tlsCurrent;
    tlsCurrent = this;
    std::deque<Task> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
    }
    TurnResult result;
    result.ran = !batch.empty();
    for (auto& task : batch)
        runGuarded(task);
    batch.clear();
    result.ran = fireDueTimers() || result.ran;
    result.handledSource = performSignalledSources();
    result.ran = result.ran || result.handledSource;
    if (!result.ran) {
        Task idle;
        {
            std::lock_guard lock(mutex_);
            if (!idleTasks_.empty()) {
                idle = std::move(idleTasks_.front());
                idleTasks_.pop_front();
            }
        }
        if (idle) {
            runGuarded(idle);
            result.ran = true;
        }
    }
    tlsCurrent = previous;
    return result;
}

void RunLoop::waitForWork(double maxWaitSeconds) {
    std::unique_lock lock(mutex_);
    auto hasWork = [this] {
        bool signalled = false;
        for (const auto& source : sources_)
            signalled = signalled || source->isSignalled();
        return !tasks_.empty() || !idleTasks_.empty() || signalled;
    };
    // A worker about to wait with nothing to do is no longer in flight; work that comes while
    // its end is told marks it awake again.
    if (!hasWork())
        if (WorkInFlight::Token asleep = takeAwake(this)) {
            lock.unlock();
            asleep.end();
            lock.lock();
        }
    double wait = maxWaitSeconds;
    if (!Clock::current().isManual() && !timers_.empty()) {
        double untilTimer = timers_.begin()->first.first - Clock::current().monotonic();
        if (untilTimer < wait)
            wait = untilTimer < 0 ? 0 : untilTimer;
    }
    if (!hasWork() && !stopRequested_ && !wakeUpPending_ && wait > 0)
        wake_.wait_for(lock, std::chrono::duration<double>(wait));
    wakeUpPending_ = false;
}

bool RunLoop::runOnce(double maxWaitSeconds) {
    const bool ran = turn().ran;
    if (!ran && maxWaitSeconds > 0)
        waitForWork(maxWaitSeconds);
    return ran;
}

RunLoop::RunResult RunLoop::runInMode(double seconds, bool returnAfterSourceHandled) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_) {
                stopRequested_ = false;
                return RunResult::Stopped;
            }
        }
        const TurnResult result = turn();
        if (result.handledSource && returnAfterSourceHandled)
            return RunResult::HandledSource;
        const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return RunResult::TimedOut;
        if (!result.ran)
            waitForWork(left);
    }
}

bool RunLoop::runUntil(const std::function<bool()>& done, double realLimitSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realLimitSeconds);
    while (!done()) {
        auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        runOnce(left < 0.05 ? left : 0.05);
    }
    return true;
}

namespace {

// Runs `loop`'s turns while they find something to run, at most kMaxTurnsPerDrain of them (and
// says so when it gives up there); how many turns ran something.
int drainTurns(RunLoop& loop) {
    for (int i = 0; i < kMaxTurnsPerDrain; ++i)
        if (!loop.runOnce(0))
            return i;
    logLine("run loop: drain stopped after too many turns; some work keeps re-queueing itself");
    return kMaxTurnsPerDrain;
}

} // namespace

bool RunLoop::drain() {
    return drainTurns(*this) < kMaxTurnsPerDrain;
}

void RunLoop::run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_) {
                stopRequested_ = false;
                return;
            }
        }
        runOnce(1.0);
    }
}

void RunLoop::stop() {
    // Notified under the lock: a worker's loop may be destroyed as soon as it sees the request.
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    wake_.notify_all();
}

void RunLoop::advance(double seconds) {
    auto* manual = dynamic_cast<ManualClock*>(&Clock::current());
    if (!manual) {
        logLine("run loop: advance() needs the manual clock");
        return;
    }
    walkTo(manual->monotonic() + std::max(seconds, 0.0), false);
}

void RunLoop::walkTo(double end, bool untilIdle) {
    auto& clock = static_cast<ManualClock&>(Clock::current()); // the callers' check
    // What is ready at the moment the walk starts runs there; what it has in flight is waited for
    // at the first moment the clock moves to.
    bool movable = drain();
    for (double next = nextFireTime(); movable && next <= end; next = nextFireTime()) {
        clock.advance(next - clock.monotonic());
        movable = drain();
        if (untilIdle)
            runUntilIdle();
    }
    clock.advance(end - clock.monotonic());
    drain();
    if (untilIdle)
        runUntilIdle();
}

bool RunLoop::isIdle() const {
    // Work in flight first: work hands its answers to the loop before it ends, so once the
    // registry is found idle, whatever it handed back is in the queue looked at next.
    return WorkInFlight::idle() && queuedTaskCount() == 0;
}

bool RunLoop::runUntilIdle(double realLimitSeconds) {
    using Steady = std::chrono::steady_clock;
    auto after = [](double seconds) {
        return Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
    };
    const bool manual = Clock::current().isManual();
    auto silentUntil = after(kSilenceLimitSeconds);
    const auto trickleLimit = after(kTrickleLimitSeconds);
    const auto deadline = after(std::max(realLimitSeconds, 0.0));
    std::uint64_t progress = WorkInFlight::progress();
    std::uint64_t computed = WorkInFlight::lookAtComputing().usedNanoseconds;
    for (;;) {
        // The loop's own turns are no silence of the work in flight: what ran in them is a sign
        // of life, and a main thread that a busy machine keeps at them for longer than the
        // silence limit (a launch's views, a page's commands) waited for nothing meanwhile. The
        // silence is counted from the end of the last turn that ran something.
        if (drainTurns(*this) > 0) {
            silentUntil = after(kSilenceLimitSeconds);
            progress = WorkInFlight::progress();
            computed = WorkInFlight::lookAtComputing().usedNanoseconds;
        }
        if (isIdle())
            return true;
        const auto now = Steady::now();
        const auto until = manual ? std::min(silentUntil, trickleLimit) : deadline;
        if (now >= until) {
            g_writeOffs.fetch_add(1, std::memory_order_relaxed);
            WorkInFlight::writeOff();
            drain(); // the answers that waited behind the silent work
            return false;
        }
        const double wait = std::chrono::duration<double>(until - now).count();
        const bool ran = runOnce(std::min(wait, kIdlePollSeconds));
        // Anything that came (a task run on the loop, work that answered, began or ended) is a
        // sign of life: the silence starts again. So is marked work that ran on a processor
        // meanwhile, however little a busy machine gave it, or that is ready to run and waits
        // for one (or for the disk): it computes.
        const std::uint64_t mark = WorkInFlight::progress();
        const auto marked = WorkInFlight::lookAtComputing();
        const bool computing = marked.usedNanoseconds != computed || marked.waitsForProcessorOrDisk;
        computed = marked.usedNanoseconds;
        if (ran || mark != progress || computing) {
            progress = mark;
            silentUntil = after(kSilenceLimitSeconds);
        }
    }
}

void RunLoop::passTime(double seconds) {
    auto& clock = Clock::current();
    if (!clock.isManual()) {
        runUntil([] { return false; }, seconds);
        return;
    }
    // Moving past a timer's moment before what it set off is in would let the machine's speed
    // decide the clock time at which a reply is handled.
    walkTo(clock.monotonic() + std::max(seconds, 0.0), true);
}

std::uint64_t RunLoop::writeOffCount() {
    return g_writeOffs.load(std::memory_order_relaxed);
}

std::size_t RunLoop::pendingTimerCount() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

std::size_t RunLoop::queuedTaskCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size() + idleTasks_.size();
}

void performOnMain(RunLoop::Task task, bool waitUntilDone) {
    if (waitUntilDone)
        RunLoop::main().performAndWait(std::move(task));
    else
        RunLoop::main().perform(std::move(task));
}

} // namespace platform
