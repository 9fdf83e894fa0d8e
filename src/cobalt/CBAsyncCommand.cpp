#include "cobalt/CBAsyncCommand.h"


#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "archive/ZipUnpacker.h"
#include "cobalt/CBCodecs.h"
#include "cobalt/CBDatabase.h"
#include "cobalt/CBMadeItems.h"
#include "cobalt/CBPaths.h"
#include "cobalt/CBStatementAccount.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/FolderBudget.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

namespace cobalt {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kIOChunkBytes = 4096;
// What one script archive may unpack to.
constexpr archive::ZipLimits kScriptArchiveLimits{1000, 64ull * 1024 * 1024};

} // namespace

// ---- Callback contexts ----

std::shared_ptr<CBCallbackContext> CBCallbackContext::contextWithCallbackTarget(Callback callback,
                                                                                bool passResults) {
    return std::shared_ptr<CBCallbackContext>(
        new CBCallbackContext(kTargetSelector, std::move(callback), passResults));
}

std::shared_ptr<CBCallbackContext> CBCallbackContext::contextWithCallbackInvocation(Callback callback,
                                                                                    bool passResults) {
    return std::shared_ptr<CBCallbackContext>(
        new CBCallbackContext(kInvocation, std::move(callback), passResults));
}

void CBCallbackContext::deliver(platform::Value result, const platform::WorkInFlight::Token& work) const {
    if (!callback_ || (callbackType_ != kTargetSelector && callbackType_ != kInvocation))
        return;
    if (!passResults_)
        result = nullptr;
    // The result is owned by the task until the callback has run.
    work.handBack([callback = callback_, result = std::move(result)] {
        platform::callGuarded("CBAsyncCommandManager: callback", [&] { callback(result); });
    });
}

void CBAsyncCommand::deliver(const std::shared_ptr<CBCallbackContext>& context,
                             platform::Value result) const {
    if (context)
        context->deliver(std::move(result), arrivalPlace_);
}

// ---- Commands ----

std::shared_ptr<CBDBQuery> CBDBQuery::queryWithQuery(std::shared_ptr<CBDatabase> database, std::string query,
                                                     std::shared_ptr<CBCallbackContext> context,
                                                     std::vector<platform::Value> parameters,
                                                     bool fromScript,
                                                     std::shared_ptr<CBStatementAccount> account) {
    auto q = std::make_shared<CBDBQuery>();
    q->database_ = std::move(database);
    q->query_ = std::move(query);
    q->callbackContext_ = std::move(context);
    q->parameters_ = std::move(parameters);
    q->fromScript_ = fromScript;
    q->account_ = std::move(account);
    return q;
}

void CBDBQuery::execute() {
    if (fromScript_) {
        std::optional<platform::Array> rows;
        // What the page's budget lets the statement run; none once the page is stopped.
        std::optional<double> allowance;
        bool runs = database_ != nullptr;
        if (account_) {
            allowance = account_->allowance();
            runs = runs && allowance.has_value();
        }
        if (runs && allowance && *allowance < CBStatementAccount::kLeastStatementSeconds) {
            // Nothing left to run it with: it is not run, and counts against the page as a
            // statement cut at its bound.
            runs = false;
            account_->ran(0);
            handBack([account = account_] { account->charge(0, true); });
        }
        if (runs) {
            CBDatabase::StatementRun run;
            rows = database_->sqlExecuteFromScript(query_, &cancelled_, allowance, &run);
            if (account_) {
                account_->ran(run.seconds);
                handBack([account = account_, run] { account->charge(run.seconds, run.cut); });
            }
        }
        deliver(callbackContext_, rows ? platform::Value(std::move(*rows)) : platform::Value());
        return;
    }
    platform::Array rows;
    if (database_)
        rows = database_->sqlExecute(query_, parameters_);
    deliver(callbackContext_, platform::Value(std::move(rows)));
}

std::shared_ptr<CBWorkCommand> CBWorkCommand::commandWithWork(std::function<void()> work,
                                                              std::shared_ptr<CBCallbackContext> context) {
    auto command = std::make_shared<CBWorkCommand>();
    command->work_ = std::move(work);
    command->callbackContext_ = std::move(context);
    return command;
}

void CBWorkCommand::execute() {
    if (work_)
        work_();
    deliver(callbackContext_, platform::Value());
}

std::shared_ptr<CBIOReadRequest>
CBIOReadRequest::requestWithPathToRead(std::string path, std::shared_ptr<CBCallbackContext> context,
                                       bool answerMissing) {
    auto r = std::make_shared<CBIOReadRequest>();
    r->answerMissing_ = answerMissing;
    r->path_ = std::move(path);
    r->callbackContext_ = std::move(context);
    return r;
}

void CBIOReadRequest::execute() {
    if (!callbackContext_)
        return;
    // Read beneath the file's own folder, which is reached without a link: the engine names its
    // client scripts through links of its own in that folder ("driver.js" to
    // "<version>/driver.js"), followed while they stay beneath it; a link that leads out of the
    // folder is refused, and the file is read from the descriptor that was opened.
    platform::Error error;
    const fs::path file(path_);
    auto folder = CBPaths::engineFolder(file.parent_path(), false, &error);
    auto data = folder
                    ? folder->read(file.filename(), kMaxReadBytes, &error, platform::Folder::Links::Beneath)
                    : std::nullopt;
    if (!data) {
        if (error.code == EFBIG)
            platform::logLine("CBIOReadRequest: file too large: " + path_);
        if (answerMissing_)
            deliver(callbackContext_, platform::Value());
        return;
    }
    deliver(callbackContext_, platform::Value(std::move(*data)));
}

std::shared_ptr<CBIOWriteRequest>
CBIOWriteRequest::requestWithPath(std::string path, platform::Data data, bool append,
                                  std::shared_ptr<CBCallbackContext> context) {
    auto w = std::make_shared<CBIOWriteRequest>();
    w->path_ = std::move(path);
    w->data_ = std::move(data);
    w->append_ = append;
    w->callbackContext_ = std::move(context);
    return w;
}

std::shared_ptr<CBIOWriteRequest>
CBIOWriteRequest::requestWithNewFilePath(std::string path, platform::Data data,
                                         std::shared_ptr<CBCallbackContext> context) {
    auto w = requestWithPath(std::move(path), std::move(data), false, std::move(context));
    w->newFile_ = true;
    return w;
}

std::shared_ptr<CBIOWriteRequest>
CBIOWriteRequest::requestInFolder(platform::Folder folder, std::string name, platform::Data data,
                                  std::shared_ptr<CBCallbackContext> context, bool newFile) {
    auto w = requestWithPath((fs::path(folder.folderPath()) / name).string(), std::move(data), false,
                             std::move(context));
    w->folder_ = std::move(folder);
    w->newFile_ = newFile;
    return w;
}

namespace {

// Writes all of `data` to `fd`.
bool writeAll(int fd, const platform::Data& data) {
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t n = std::min(kIOChunkBytes, data.size() - at);
        const ssize_t wrote = ::write(fd, data.data() + at, n);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        at += static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace

void CBIOWriteRequest::execute() {
    // Every file the engine writes lies in a folder of its own: the folder is opened without
    // following a link below the device home, and the file is opened beneath it with no link
    // followed, whoever asked for the write.
    bool ok = false;
    const fs::path file(path_);
    auto folder = folder_ ? folder_ : CBPaths::engineFolder(file.parent_path());
    // Below the engine's content and client folders the bytes must fit the bound on what is
    // kept there: the room is asked for before the file is opened, so a write that does not
    // fit fails and leaves the file as it was.
    auto budget = CBPaths::engineFilesBudget();
    const bool counted = folder && budget->covers(file);
    // There the engine makes new items and changes only the items it made: a person's file or
    // folder at the name (or on the way) stays as it is, and the log says so.
    if (counted && !CBMadeItems::mayChange(file, "CBIOWriteRequest")) {
        deliver(callbackContext_, platform::Value(false));
        return;
    }
    std::uint64_t before = 0, after = 0;
    // A first-level item of the content or client folder that this write makes is the engine's.
    const auto made = counted ? CBMadeItems::watch(file) : CBMadeItems::Watch{};
    if (counted) {
        before = platform::FolderBudget::costOf(*folder, file.filename());
        auto old = append_ ? folder->attributes(file.filename()) : std::nullopt;
        const std::uint64_t kept = old && old->type == platform::FileType::Regular ? old->size : 0;
        after = platform::FolderBudget::cost(kept + data_.size());
    }
    if (!folder) {
        platform::logLine("CBAsyncCommand: refused a write through a link: " + path_);
    } else if (counted && after > before && !budget->reserve(after - before)) {
        platform::logLine("CBIOWriteRequest: no room left for the engine's files: " + path_);
        deliver(callbackContext_, platform::Value(false));
        return;
    } else {
        using Write = platform::Folder::Write;
        if (newFile_ || append_) {
            if (newFile_) {
                // The transient file's name lies in the engine's own cache folder, outside
                // Documents: whatever an earlier run left there (a file, a link or a folder) is
                // the engine's.
                folder->removeTree(file.filename());
            }
            platform::UniqueFd fd = folder->openForWriting(file.filename(), newFile_ ? Write::CreateNew : Write::Append,
                                                           nullptr, nullptr, newFile_ ? 0600 : 0644);
            ok = fd && writeAll(fd.get(), data_) && ::close(fd.release()) == 0;
        } else {
            // A whole file: written fresh and renamed into place, so the bytes land in a file
            // the engine made, never in the file a name there led to.
            ok = folder->writeAtomically(file.filename(),
                                         std::string_view(reinterpret_cast<const char*>(data_.data()), data_.size()),
                                         nullptr, false);
        }
        if (counted)
            budget->settle(std::max(before, after), platform::FolderBudget::costOf(*folder, file.filename()));
        made.madeNow();
        // A first-level file replaced is another file now: the record follows it.
        if (counted && ok)
            CBMadeItems::recordMade(file);
    }
    if (!ok)
        platform::logLine("CBIOWriteRequest: cannot write " + path_);
    deliver(callbackContext_, platform::Value(ok));
}

std::shared_ptr<CBIODeleteRequest>
CBIODeleteRequest::requestWithPathToDelete(std::string path, std::shared_ptr<CBCallbackContext> context) {
    auto d = std::make_shared<CBIODeleteRequest>();
    d->path_ = std::move(path);
    d->callbackContext_ = std::move(context);
    return d;
}

void CBIODeleteRequest::execute() {
    // Removed beneath its folder, which is reached without a link; a link at the name itself
    // is removed, never followed. A script deletes only within the ads' content, whose folders
    // the engine made: a folder there goes with what is in it.
    const fs::path file(path_);
    auto folder = CBPaths::engineFolder(file.parent_path());
    // Through the engine's one removal: only what the engine made goes, and what stays is
    // named in the log.
    const bool removed = folder && CBMadeItems::remove(*folder, file.filename(), "BridgeLib.deleteFile");
    deliver(callbackContext_, platform::Value(removed));
}

std::shared_ptr<CBIOUnzipRequest>
CBIOUnzipRequest::requestWithSourceZipFilePath(std::string source, std::string destination,
                                               std::shared_ptr<CBCallbackContext> context) {
    auto u = std::make_shared<CBIOUnzipRequest>();
    u->source_ = std::move(source);
    u->destination_ = std::move(destination);
    u->callbackContext_ = std::move(context);
    return u;
}

void CBIOUnzipRequest::execute() {
    // The archive's folder is opened once, never through a link: the archive is read from it
    // and removed from it after. The unpacker opens every folder on the way to the destination
    // beneath the home the same way, so a link there fails the unpacking before anything of
    // it is placed.
    const fs::path source(source_);
    auto sourceFolder = source.has_filename() ? CBPaths::engineFolder(source.parent_path()) : std::nullopt;
    if (!sourceFolder) {
        platform::logLine("CBAsyncCommand: refused an unpacking from outside a real folder: " + source_);
        deliver(callbackContext_, platform::Value(false));
        return;
    }
    // Below the engine's folders an archive unpacks only when what it takes fits what is left
    // of the bound (checked before anything is written); the count then changes by what the
    // destination takes after, against before (an entry may replace a file there). Only the
    // destination is measured, never the whole of the engine's folders.
    archive::ZipLimits limits = kScriptArchiveLimits;
    auto budget = CBPaths::engineFilesBudget();
    const fs::path destination(destination_);
    const bool counted = budget->covers(destination);
    const auto made = counted ? CBMadeItems::watch(destination) : CBMadeItems::Watch{};
    // The destination is a name below the Documents folder the device home gives: every folder
    // on the way is opened or made beneath it, and it is measured beneath it.
    auto documents = platform::DeviceHome::documentsFolder();
    const auto below = documents ? documents->relativeName(destination) : std::nullopt;
    // Measured at the first folder on the way that the unpacking makes (the destination itself
    // when the folder it lies in is there), so that the folders it makes on the way count too.
    auto measured = below;
    while (measured && documents && budget->covers(documents->folderPath() / measured->parent_path()) &&
           !documents->attributes(measured->parent_path()))
        measured = measured->parent_path();
    std::uint64_t before = 0;
    if (counted) {
        limits.maxDiskBytes = budget->available();
        before = measured ? platform::FolderBudget::costOf(*documents, *measured) : 0;
    }
    // Unpacked only into a new item or one the engine made: a person's folder takes nothing.
    bool ok = false;
    if (!counted || CBMadeItems::mayChange(destination, "CBZip")) {
        if (below)
            ok = CBZip::unzipPackage(*sourceFolder, source.filename().string(), *documents, *below, limits);
        else
            platform::logLine("CBZip: cannot create " + destination_);
    }
    if (counted) {
        budget->settle(before, measured ? platform::FolderBudget::costOf(*documents, *measured) : 0);
        made.madeNow();
    }
    // The archive goes after: the engine's transient file by its name, one in the ads' content
    // only through the engine's one removal (a person's file there stays).
    if (CBPaths::engineFilesBudget()->covers(source))
        CBMadeItems::remove(*sourceFolder, source.filename(), "CBZip");
    else
        sourceFolder->remove(source.filename());
    deliver(callbackContext_, platform::Value(ok));
}

std::shared_ptr<CBJSONCommand>
CBJSONCommand::jsonCommandWithType(int jsonCommandType, platform::Value input,
                                   std::shared_ptr<CBCallbackContext> context) {
    auto j = std::make_shared<CBJSONCommand>();
    j->jsonCommandType_ = jsonCommandType;
    j->input_ = std::move(input);
    j->callbackContext_ = std::move(context);
    return j;
}

void CBJSONCommand::execute() {
    if (jsonCommandType_ == kParse) {
        std::optional<platform::Value> parsed;
        if (const auto* text = input_.string())
            parsed = CBJSON::objectWithString(*text);
        deliver(callbackContext_, parsed ? std::move(*parsed) : platform::Value());
    } else if (jsonCommandType_ == kWrite) {
        deliver(callbackContext_, platform::Value(CBJSON::stringWithObject(input_)));
    }
}

bool CBZip::unzipPackage(const platform::Folder& zipFolder, const std::string& zipName,
                         const platform::Folder& destinationBase, const fs::path& destination,
                         const archive::ZipLimits& limits) {
    const auto result = archive::unpackZip(zipFolder, zipName, destinationBase, destination, limits);
    if (!result.ok)
        platform::logLine("CBZip: " + result.error);
    return result.ok;
}

// ---- Queue ----

std::shared_ptr<CBAsyncCommandQueue> CBAsyncCommandQueue::create(std::size_t) {
    auto queue = std::shared_ptr<CBAsyncCommandQueue>(new CBAsyncCommandQueue());
    std::weak_ptr<CBAsyncCommandQueue> weak = queue;
    queue->waitingWakeUp_ = platform::WorkInFlight::holdsMessagesWhile([weak] {
        auto alive = weak.lock();
        return alive && alive->awaitsWakeUp();
    });
    return queue;
}

bool CBAsyncCommandQueue::awaitsWakeUp() const {
    std::lock_guard lock(commandQueueLock_);
    return fireScheduled_ && !invalidated_ && !commandQueue_.empty();
}

// The source only wakes the worker's run loop; the worker takes the commands itself.
CBAsyncCommandQueue::CBAsyncCommandQueue() : runLoopSource_(platform::RunLoopSource::create()) {}

void CBAsyncCommandQueue::attachToRunLoop(platform::RunLoop& loop) {
    {
        std::lock_guard lock(commandQueueLock_);
        if (!runLoopSource_)
            throw platform::NamedException(
                "CBAsyncCommandQueue subclass forgot to initialize the runLoopSource instance variable!", "");
        if (runLoop_)
            throw platform::NamedException(
                "Attempt to attach CBAsyncCommandQueue to more than one run loop violates implementation "
                "assumptions "
                "of having  a one-to-one mapping of CBAsyncCommandQueue instances to run loops.",
                "");
        runLoop_ = &loop;
        // Commands sent before the worker had a loop could not wake it: its first pass takes them.
        for (auto& command : commandQueue_)
            command->releaseToWorker(false);
    }
    loop.addSource(runLoopSource_);
}

void CBAsyncCommandQueue::addCommand(std::shared_ptr<CBAsyncCommand> command, bool fire) {
    if (!command)
        return;
    {
        std::lock_guard lock(commandQueueLock_);
        commandQueue_.push_back(std::move(command));
    }
    if (fire)
        this->fire();
}

void CBAsyncCommandQueue::addCommandAtOnce(std::shared_ptr<CBAsyncCommand> command) {
    if (!command)
        return;
    std::lock_guard lock(commandQueueLock_);
    // Released with its place in line now; a worker not yet attached takes it on its first pass.
    command->releaseToWorker(true);
    commandQueue_.push_back(std::move(command));
    if (runLoopSource_ && runLoop_)
        runLoopSource_->signal();
}

std::shared_ptr<CBAsyncCommand> CBAsyncCommandQueue::nextCommand() {
    std::lock_guard lock(commandQueueLock_);
    if (commandQueue_.empty())
        return nullptr;
    auto command = std::move(commandQueue_.front());
    commandQueue_.pop_front();
    return command;
}

std::shared_ptr<CBAsyncCommand> CBAsyncCommandQueue::nextReleasedCommand() {
    std::lock_guard lock(commandQueueLock_);
    executing_.reset();
    if (invalidated_ || commandQueue_.empty() || !commandQueue_.front()->releasedToWorker())
        return nullptr;
    executing_ = std::move(commandQueue_.front());
    commandQueue_.pop_front();
    return executing_;
}

void CBAsyncCommandQueue::cancelExecutingCommand() {
    std::shared_ptr<CBAsyncCommand> executing;
    {
        std::lock_guard lock(commandQueueLock_);
        executing = executing_;
    }
    if (executing)
        executing->cancel();
}

std::size_t CBAsyncCommandQueue::numPendingCommands() const {
    std::lock_guard lock(commandQueueLock_);
    return commandQueue_.size();
}

void CBAsyncCommandQueue::flush() {
    std::deque<std::shared_ptr<CBAsyncCommand>> dropped; // released outside the lock
    std::lock_guard lock(commandQueueLock_);
    dropped.swap(commandQueue_);
}

void CBAsyncCommandQueue::fire() {
    double wait = 0;
    {
        std::lock_guard lock(commandQueueLock_);
        if (!runLoopSource_ || !runLoop_)
            return;
        const double now = platform::Clock::current().monotonic();
        const double since = now - lastFiredTime_;
        if (lastFiredTime_ == 0 || since >= kFireInterval) {
            lastFiredTime_ = now;
            releaseQueuedCommands();
            runLoopSource_->signal();
            return;
        }
        if (fireScheduled_)
            return; // one delayed fire covers every command sent meanwhile
        fireScheduled_ = true;
        wait = kFireInterval - since;
    }
    std::weak_ptr<CBAsyncCommandQueue> weak = weak_from_this();
    platform::RunLoop::current().performAfter(
        wait,
        [weak] {
            // The rest of the interval has passed: wake the worker now.
            if (auto queue = weak.lock()) {
                std::lock_guard lock(queue->commandQueueLock_);
                queue->fireScheduled_ = false;
                if (queue->runLoopSource_ && queue->runLoop_) {
                    queue->lastFiredTime_ = platform::Clock::current().monotonic();
                    queue->releaseQueuedCommands();
                    queue->runLoopSource_->signal();
                }
            }
        },
        this, "fire");
}

void CBAsyncCommandQueue::invalidate() {
    std::shared_ptr<platform::RunLoopSource> source;
    {
        std::lock_guard lock(commandQueueLock_);
        source = runLoopSource_;
        runLoop_ = nullptr;
        invalidated_ = true;
    }
    if (source)
        source->invalidate();
}

void CBAsyncCommandQueue::releaseQueuedCommands() {
    for (auto& command : commandQueue_)
        command->releaseToWorker(true);
}

double CBAsyncCommandQueue::lastFiredTime() const {
    std::lock_guard lock(commandQueueLock_);
    return lastFiredTime_;
}

// ---- Manager ----

CBAsyncCommandManager::CBAsyncCommandManager(std::shared_ptr<CBAsyncCommandQueue> queue,
                                             std::string threadName)
    : commandQueue_(std::move(queue)) {
    auto commands = commandQueue_;
    commandExecThread_ = platform::Thread::startWithMain(std::move(threadName), [commands](
                                                                                    platform::RunLoop& loop) {
        if (!platform::callGuarded("CBAsyncCommandManager: attach", [&] { commands->attachToRunLoop(loop); }))
            return;
        for (;;) {
            // Commands sent before the queue was attached are taken on the first pass.
            while (auto command = commands->nextReleasedCommand()) {
                platform::callGuarded("CBAsyncCommandManager: command", [&] { command->execute(); });
                command->endArrivalPlace();
            }
            if (loop.runInMode(kWorkerRunSeconds, true) == platform::RunLoop::RunResult::Stopped)
                return;
        }
    });
}

CBAsyncCommandManager::~CBAsyncCommandManager() {
    shutdown();
}

void CBAsyncCommandManager::sendAsyncCommand(std::shared_ptr<CBAsyncCommand> command) {
    commandQueue_->addCommand(std::move(command), true);
}

void CBAsyncCommandManager::sendAsyncCommandAtOnce(std::shared_ptr<CBAsyncCommand> command) {
    commandQueue_->addCommandAtOnce(std::move(command));
}

void CBAsyncCommandManager::reset() {
    commandQueue_->flush();
}

void CBAsyncCommandManager::shutdown() {
    commandQueue_->invalidate();
    commandQueue_->flush();
    commandQueue_->cancelExecutingCommand();
    if (commandExecThread_)
        commandExecThread_->stop();
}

} // namespace cobalt
