#include "platform/runloop/OperationQueue.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/foundation/Log.h"
#include "platform/runloop/RunLoop.h"

namespace platform {
namespace {

// One lock and one condition for the state of every operation and queue: readiness depends
// on operations of other queues, and a single lock keeps that simple and free of lock-order
// problems. Work itself (main(), completion blocks) always runs outside the lock. Never
// destroyed: a queue that lives as long as the process has workers that still wait on them
// while it exits.
std::mutex& stateMutex() {
    static auto* const mutex = new std::mutex;
    return *mutex;
}
std::condition_variable& stateChanged() {
    static auto* const changed = new std::condition_variable;
    return *changed;
}
OperationQueue* gMainQueue = nullptr;

thread_local OperationQueue* tlsCurrentQueue = nullptr;

// How long the main thread runs its loop per turn while it waits for the main queue.
constexpr double kMainWaitTurnSeconds = 0.01;

} // namespace

// ---- Operation ----

Operation::~Operation() = default;

void Operation::start() {
    {
        std::lock_guard lock(stateMutex());
        if (enqueued_ || executing_ || finished_)
            return;
        executing_ = true;
    }
    run();
}

void Operation::cancel() {
    {
        std::lock_guard lock(stateMutex());
        if (finished_ || cancelled_)
            return;
        cancelled_ = true;
        if (gMainQueue)
            gMainQueue->dispatchLocked();
    }
    stateChanged().notify_all();
}

bool Operation::isCancelled() const {
    std::lock_guard lock(stateMutex());
    return cancelled_;
}
bool Operation::isExecuting() const {
    std::lock_guard lock(stateMutex());
    return executing_;
}
bool Operation::isFinished() const {
    std::lock_guard lock(stateMutex());
    return finished_;
}
bool Operation::isReady() const {
    std::lock_guard lock(stateMutex());
    return readyLocked();
}

bool Operation::readyLocked() const {
    if (executing_ || finished_)
        return false;
    if (cancelled_)
        return true;
    return std::all_of(dependencies_.begin(), dependencies_.end(), [](const auto& d) { return d->finished_; });
}

void Operation::addDependency(const std::shared_ptr<Operation>& operation) {
    if (!operation || operation.get() == this)
        return;
    std::lock_guard lock(stateMutex());
    if (executing_ || finished_)
        return;
    if (std::find(dependencies_.begin(), dependencies_.end(), operation) == dependencies_.end())
        dependencies_.push_back(operation);
}

void Operation::removeDependency(const std::shared_ptr<Operation>& operation) {
    {
        std::lock_guard lock(stateMutex());
        std::erase(dependencies_, operation);
        if (gMainQueue)
            gMainQueue->dispatchLocked();
    }
    stateChanged().notify_all();
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
    std::lock_guard lock(stateMutex());
    return dependencies_;
}

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(stateMutex());
    completionBlock_ = std::move(block);
}

void Operation::waitUntilFinished() {
    std::unique_lock lock(stateMutex());
    stateChanged().wait(lock, [this] { return finished_; });
}

void Operation::handBackToMain(std::function<void()> task) const {
    // work_ is set before the operation runs and ended after it: main() reads it unlocked.
    work_.handBack(std::move(task));
}

void Operation::run() {
    bool cancelled;
    {
        std::lock_guard lock(stateMutex());
        cancelled = cancelled_;
    }
    if (!cancelled)
        callGuarded("Operation", [this] { main(); });
    std::function<void()> completion;
    {
        std::lock_guard lock(stateMutex());
        executing_ = false;
        finished_ = true;
        completion = std::move(completionBlock_);
        completionBlock_ = nullptr;
        dependencies_.clear(); // nothing waits on them any more
        if (gMainQueue)
            gMainQueue->dispatchLocked();
    }
    stateChanged().notify_all();
    if (completion)
        callGuarded("Operation completion", completion);
}

// ---- BlockOperation ----

std::shared_ptr<BlockOperation> BlockOperation::create(std::function<void()> block) {
    return std::shared_ptr<BlockOperation>(new BlockOperation(std::move(block)));
}

void BlockOperation::main() {
    if (block_)
        block_();
}

// ---- OperationQueue ----

OperationQueue::OperationQueue() = default;

OperationQueue::OperationQueue(MainTag) : isMain_(true), name_("main"), maxConcurrent_(1) {}

OperationQueue::~OperationQueue() {
    waitUntilAllOperationsAreFinished();
    {
        std::lock_guard lock(stateMutex());
        stopping_ = true;
    }
    stateChanged().notify_all();
    for (auto& worker : workers_)
        worker.join();
}

OperationQueue& OperationQueue::mainQueue() {
    static OperationQueue* queue = [] {
        auto* q = new OperationQueue(MainTag{});
        std::lock_guard lock(stateMutex());
        gMainQueue = q;
        return q;
    }();
    return *queue;
}

OperationQueue* OperationQueue::currentQueue() { return tlsCurrentQueue; }

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
    if (!operation)
        return;
    {
        std::lock_guard lock(stateMutex());
        if (operation->enqueued_ || operation->executing_ || operation->finished_) {
            logLine("OperationQueue: refused an operation that is already queued, running or finished");
            return;
        }
        operation->enqueued_ = true;
        // Begun as it is added, on the adding thread: in flight from this moment, however late a
        // worker takes it.
        if (!isMain_)
            operation->work_ = WorkInFlight::begin(RunLoop::isMainThread() ? WorkInFlight::Busy | WorkInFlight::InLine
                                                                           : WorkInFlight::Busy);
        operations_.push_back(operation);
        dispatchLocked();
    }
    stateChanged().notify_all();
}

void OperationQueue::addOperationWithBlock(std::function<void()> block) {
    addOperation(BlockOperation::create(std::move(block)));
}

void OperationQueue::addOperations(const std::vector<std::shared_ptr<Operation>>& operations, bool waitUntilFinished) {
    for (const auto& operation : operations)
        addOperation(operation);
    if (waitUntilFinished)
        for (const auto& operation : operations)
            if (operation)
                operation->waitUntilFinished();
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard lock(stateMutex());
    return operations_;
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(stateMutex());
    return operations_.size();
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(stateMutex());
    return maxConcurrent_;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    if (isMain_)
        return; // the main queue runs one operation at a time
    {
        std::lock_guard lock(stateMutex());
        maxConcurrent_ = count > 0 ? count : kDefaultMaxConcurrentOperationCount;
        dispatchLocked();
    }
    stateChanged().notify_all();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lock(stateMutex());
    return suspended_;
}

void OperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard lock(stateMutex());
        suspended_ = suspended;
        dispatchLocked();
    }
    stateChanged().notify_all();
}

void OperationQueue::cancelAllOperations() {
    // cancel() may be overridden and may take its own locks: call it outside ours.
    for (const auto& operation : operations())
        operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    if (isMain_ && RunLoop::isMainThread()) {
        // The main queue's operations run on this very thread: keep its loop turning.
        while (operationCount() > 0)
            RunLoop::main().runOnce(kMainWaitTurnSeconds);
        return;
    }
    std::unique_lock lock(stateMutex());
    stateChanged().wait(lock, [this] { return operations_.empty(); });
}

int OperationQueue::concurrencyLocked() const {
    return maxConcurrent_ > 0 ? maxConcurrent_ : kDefaultWorkerLimit;
}

// Starts what can start now. Worker queues: make sure enough workers exist (they pick the
// operations themselves). The main queue: post its next ready operation to the main loop.
void OperationQueue::dispatchLocked() {
    if (suspended_ || stopping_)
        return;
    if (!isMain_) {
        const auto wanted = static_cast<std::size_t>(
            std::min<std::size_t>(static_cast<std::size_t>(concurrencyLocked()), operations_.size()));
        while (workers_.size() < wanted)
            workers_.emplace_back([this] { workerLoop(); });
        return;
    }
    if (running_ > 0)
        return;
    for (const auto& operation : operations_) {
        if (operation->readyLocked()) {
            operation->executing_ = true;
            ++running_;
            RunLoop::main().perform([operation] { OperationQueue::mainQueue().runOnMain(operation); });
            return;
        }
    }
}

void OperationQueue::runOnMain(const std::shared_ptr<Operation>& operation) {
    tlsCurrentQueue = this;
    operation->run();
    tlsCurrentQueue = nullptr;
    {
        std::lock_guard lock(stateMutex());
        --running_;
        std::erase(operations_, operation);
        dispatchLocked();
    }
    stateChanged().notify_all();
}

void OperationQueue::workerLoop() {
    tlsCurrentQueue = this;
    std::unique_lock lock(stateMutex());
    for (;;) {
        std::shared_ptr<Operation> next;
        stateChanged().wait(lock, [&] {
            if (stopping_)
                return true;
            if (suspended_ || running_ >= concurrencyLocked())
                return false;
            for (const auto& operation : operations_)
                if (operation->readyLocked()) {
                    next = operation;
                    return true;
                }
            return false;
        });
        if (stopping_)
            return;
        next->executing_ = true;
        ++running_;
        lock.unlock();
        {
            WorkInFlight::Computing computing;
            next->run();
        }
        lock.lock();
        --running_;
        std::erase(operations_, next);
        WorkInFlight::Token done = std::move(next->work_);
        lock.unlock();
        stateChanged().notify_all();
        done.end(); // after its completion block, and whatever that handed to the main loop
        next.reset(); // the operation may go away here, outside the lock
        lock.lock();
    }
}

} // namespace platform
