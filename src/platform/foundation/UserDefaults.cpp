#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <thread>
#include <utility>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/foundation/Strings.h"

namespace platform {
namespace {

constexpr const char* kFallbackDefaultsName = "ferrowick";
constexpr const char* kBundleIdentifierKey = "CFBundleIdentifier";
constexpr const char* kUnreadableSuffix = ".unreadable";

// An instance writes what it holds unwritten when it is destroyed, at the process's exit for
// the standard one, the retired ones and any other kept in a static. The process-wide objects
// that this last write uses (the date formatter of the property-list writer, the temporary
// names' generator) are made here, on first call. Every holder of instances below, and every
// instance's constructor, calls it before making its own object: objects made first are
// destroyed last, so these outlive every instance however it was made (the standard instance,
// resetForTesting, handOverStandardChanges, or directly).
void prepareLastWrite() {
    static const bool ready = [] {
        Value sample(Dictionary{{"date", Value(Date{})}, {"real", Value(0.5)}, {"data", Value(Data{0})}});
        (void)sample.toPropertyList();
        (void)ProcessInfo::globallyUniqueString();
        return true;
    }();
    (void)ready;
}

std::mutex& standardMutex() {
    prepareLastWrite();
    static std::mutex m;
    return m;
}

// Destroyed at the process's exit, which writes what it holds unwritten.
std::unique_ptr<UserDefaults>& standardInstance() {
    prepareLastWrite();
    static std::unique_ptr<UserDefaults> instance;
    return instance;
}

// The retired standard instances: references handed out earlier must stay valid, so a reset
// keeps the old object alive instead of destroying it under a caller (until the exit).
std::vector<std::unique_ptr<UserDefaults>>& retiredInstances() {
    prepareLastWrite();
    static std::vector<std::unique_ptr<UserDefaults>> retired;
    return retired;
}

// The thread that writes every instance's snapshots, one after another, in the order they were
// handed over. Made on first use and never destroyed: it waits for work until the process ends.
// An instance destroyed at the exit waits for its own write in flight, never for the thread.
class WriterThread {
public:
    static WriterThread& shared() {
        static WriterThread* writer = new WriterThread;
        return *writer;
    }

    void post(std::function<void()> write) {
        {
            std::lock_guard lock(mutex_);
            writes_.push_back(std::move(write));
        }
        posted_.notify_one();
    }

private:
    WriterThread() {
        std::thread([this] { run(); }).detach();
    }

    [[noreturn]] void run() {
        for (;;) {
            std::function<void()> write;
            {
                std::unique_lock lock(mutex_);
                posted_.wait(lock, [this] { return !writes_.empty(); });
                write = std::move(writes_.front());
                writes_.pop_front();
            }
            write();
        }
    }

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> writes_;
};

// Where the file is written: its name beneath the folder held when the instance was made (the
// device home's own, for the standard defaults), so a write made after the home was changed or
// removed (the last write, at the exit) goes there or nowhere, never to a folder made anew at
// the old path.
struct DefaultsPlace {
    Folder base;
    std::filesystem::path below;
};

// The folder that holds the file `below` names, below `base` ("." for `base` itself).
std::filesystem::path folderOf(const std::filesystem::path& below) {
    return below.has_parent_path() ? below.parent_path() : std::filesystem::path(".");
}

// Writes `text` as the file, on the calling thread; a failure is logged.
bool writeDefaultsFile(const DefaultsPlace& place, const std::string& text) {
    Error error;
    auto folder = place.base.makeSubfolder(folderOf(place.below), &error);
    if (folder && folder->writeAtomically(place.below.filename(), text, &error))
        return true;
    logLine("UserDefaults: cannot save: " + error.localizedDescription);
    return false;
}

// The standard defaults' file, below the device home's own folder.
std::filesystem::path standardName() {
    std::string name = kFallbackDefaultsName;
    if (auto id = Bundle::main().objectForInfoDictionaryKey(kBundleIdentifierKey); id && id->string())
        if (auto safe = FileManager::safePathComponent(*id->string()))
            name = *safe;
    return std::filesystem::path("Library") / "Preferences" / (name + ".plist");
}

} // namespace

UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(standardMutex());
    auto& instance = standardInstance();
    if (!instance)
        instance = std::make_unique<UserDefaults>(DeviceHome::folder(), standardName());
    return *instance;
}

void UserDefaults::handOverStandardChanges() {
    std::lock_guard lock(standardMutex());
    if (standardInstance())
        standardInstance()->handOverScheduledChanges(true);
}

void UserDefaults::resetForTesting() {
    std::lock_guard lock(standardMutex());
    if (standardInstance()) {
        // What the next instance reads back from the file is everything set so far.
        standardInstance()->writeUnwritten();
        retiredInstances().push_back(std::move(standardInstance()));
    }
}

// The values as they were at the end of a turn, and how many of the instance's changes they hold.
// Their property-list text is made by whoever writes them (the writer thread, as a rule), not by
// the thread that hands them over.
struct UserDefaults::Snapshot {
    Value values;
    std::uint64_t changes = 0;
};

// The file's side of an instance, shared with the writer thread so that a write in flight
// outlives the instance safely. It holds at most one snapshot waiting for the writer (a newer one
// replaces it) and knows whether one is being written. Of the instance's locks the writer takes
// only this one, never the instance's own: the instance may wait here for the writer while holding
// its own.
//
// The writer's work is its own: nothing waits for it, so a wait for the program to come to rest
// never waits for the disk. Only once the application has asked for the file as it leaves
// (counted) does the work waiting or in flight count as background work, until the writer is
// idle (or its work is taken back).
struct UserDefaults::Persistence : std::enable_shared_from_this<Persistence> {
    explicit Persistence(DefaultsPlace p) : place(std::move(p)) {}

    // At the end of a turn, or as the application leaves (`counted`).
    void handOver(Snapshot snapshot, bool counted) {
        bool post = false;
        {
            std::lock_guard lock(mutex);
            // One still waiting is overtaken: already posted, it is simply never written.
            post = !waiting;
            waiting = std::move(snapshot);
            if (counted)
                countLocked();
        }
        if (post)
            WriterThread::shared().post([self = shared_from_this()] { self->writeWaiting(); });
    }

    // As the application leaves with nothing new to hand over: the work still waiting or in
    // flight counts as background work until it is done.
    void countPendingWork() {
        std::lock_guard lock(mutex);
        countLocked();
    }

    // Writer thread: writes the snapshot waiting, if it was not taken back meanwhile.
    void writeWaiting() {
        Snapshot snapshot;
        {
            std::lock_guard lock(mutex);
            if (!waiting)
                return;
            snapshot = std::move(*waiting);
            waiting.reset();
            writing = true;
        }
        bool ok = false;
        {
            // The write computes (the list written out, the file put in place): whoever waits
            // for it sees it run.
            WorkInFlight::Computing computing;
            ok = writeDefaultsFile(place, snapshot.values.toPropertyList());
        }
        WorkInFlight::Token ended;
        {
            std::lock_guard lock(mutex);
            recordLocked(ok, snapshot.changes);
            writing = false;
            // A newer snapshot waiting is written next, still counted.
            if (!waiting)
                ended = uncountLocked();
        }
        writeEnded.notify_all();
        ended.end();
    }

    // Before a write on the calling thread: drops the snapshot still waiting (what is written
    // there is newer) and waits for the write in flight, so writes stay in order.
    void takeBackAndAwaitWriter() {
        WorkInFlight::Token ended;
        {
            std::unique_lock lock(mutex);
            if (waiting) {
                waiting.reset();
                writeEnded.notify_all();
            }
            writeEnded.wait(lock, [this] { return !writing; });
            ended = uncountLocked();
        }
        ended.end();
    }

    // Any thread: waits until the writer has nothing of this instance waiting or in flight.
    bool awaitWriter() {
        std::unique_lock lock(mutex);
        writeEnded.wait(lock, [this] { return !waiting && !writing; });
        return !failed;
    }

    // Writes on the calling thread; the writer is idle (takeBackAndAwaitWriter) and nothing is
    // handed over meanwhile (the instance's lock is held).
    bool writeHere(const Snapshot& snapshot) {
        const bool ok = writeDefaultsFile(place, snapshot.values.toPropertyList());
        std::lock_guard lock(mutex);
        recordLocked(ok, snapshot.changes);
        return ok;
    }

    std::uint64_t writtenChanges() {
        std::lock_guard lock(mutex);
        return written;
    }

    bool lastWriteFailed() {
        std::lock_guard lock(mutex);
        return failed;
    }

    const DefaultsPlace place;
    std::mutex mutex;
    std::condition_variable writeEnded;
    std::optional<Snapshot> waiting;
    bool writing = false;
    // The work waiting or in flight, while it counts as work in flight (one piece for all of it).
    WorkInFlight::Token counted;
    // How many of the instance's changes the file holds, and whether the latest write failed.
    std::uint64_t written = 0;
    bool failed = false;

private:
    void recordLocked(bool ok, std::uint64_t changes) {
        failed = !ok;
        if (ok)
            written = std::max(written, changes);
    }

    // Counted before the writer can see it, so its end never comes first.
    void countLocked() {
        if (counted || (!waiting && !writing))
            return;
        counted = WorkInFlight::begin(WorkInFlight::Busy);
    }

    // The count that was open, if any; it is ended outside the lock.
    WorkInFlight::Token uncountLocked() { return std::exchange(counted, WorkInFlight::Token()); }
};

// The instance a scheduled hand-over reaches, null once it is destroyed.
struct UserDefaults::WriteLink {
    explicit WriteLink(UserDefaults* o) : owner(o) {}
    std::mutex mutex;
    UserDefaults* owner;
};

// One hand-over scheduled for the end of a turn. The run loop holds it until the turn runs it
// (or the loop drops it unrun); the instance only watches it.
struct UserDefaults::ScheduledWrite {
    std::shared_ptr<WriteLink> link;

    void operator()() const {
        std::lock_guard lock(link->mutex);
        if (link->owner)
            link->owner->handOverScheduledChanges(false);
    }
};

UserDefaults::UserDefaults(Folder base, std::filesystem::path name)
    : base_(std::move(base)), name_(std::move(name)), file_(base_.folderPath() / name_),
      persistence_(std::make_shared<Persistence>(DefaultsPlace{base_, name_})),
      link_(std::make_shared<WriteLink>(this)) {
    prepareLastWrite();
    load();
}

UserDefaults::~UserDefaults() {
    {
        std::lock_guard lock(link_->mutex);
        link_->owner = nullptr;
    }
    writeUnwritten();
}

void UserDefaults::load() {
    // The file's folder, opened once: the file is read, and moved aside, beneath it (without
    // following a link on the way). No folder, no file.
    auto folder = base_.subfolder(folderOf(name_));
    if (!folder)
        return;
    // Reading first sweeps the temporaries that writes cut short by a crash left beside it.
    Error error;
    auto value = readPropertyListFile(*folder, file_.filename(), &error);
    if (value && value->dictionary()) {
        values_ = std::move(*value->dictionary());
        return;
    }
    if (!value && error.domain == kPOSIXErrorDomain && error.code == ENOENT)
        return; // nothing saved yet
    if (!value && error.domain == kPOSIXErrorDomain && error.code != EFBIG) {
        // The file could not be opened or read at all: leave it where it is.
        logLine("UserDefaults: " + error.localizedDescription);
        return;
    }
    // Keep what cannot be read for whoever wants to recover it, rather than overwrite it with
    // the next change.
    // Renamed beneath the folder's descriptor, with no link followed on the way.
    std::filesystem::path aside = file_;
    aside += kUnreadableSuffix;
    const bool movedAside = folder->rename(file_.filename(), aside.filename());
    logLine("UserDefaults: " +
            (value ? "\"" + file_.string() + "\" holds no dictionary" : error.localizedDescription) +
            (movedAside ? "; moved aside to \"" + aside.string() + "\"" : "; it could not be moved aside"));
}

std::optional<Value> UserDefaults::lookupLocked(std::string_view key) const {
    if (auto it = values_.find(key); it != values_.end())
        return it->second;
    if (auto it = registered_.find(key); it != registered_.end())
        return it->second;
    return std::nullopt;
}

std::optional<Value> UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return lookupLocked(key);
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v)
        return std::nullopt;
    if (auto s = v->string())
        return *s;
    switch (v->type()) {
    case Value::Type::Bool:
        return std::string(v->boolOr(false) ? "1" : "0");
    case Value::Type::Integer:
        return std::to_string(*v->integer());
    case Value::Type::Real:
        return formatDouble(*v->number());
    default:
        return std::nullopt;
    }
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v || !v->array())
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *v->array()) {
        if (!e.string())
            return std::nullopt;
        out.push_back(*e.string());
    }
    return out;
}

std::optional<Array> UserDefaults::arrayForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v || !v->array())
        return std::nullopt;
    return *v->array();
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v || !v->dictionary())
        return std::nullopt;
    return *v->dictionary();
}

std::optional<Data> UserDefaults::dataForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v || !v->data())
        return std::nullopt;
    return *v->data();
}

bool UserDefaults::boolForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v)
        return false;
    if (auto s = v->string())
        return boolValue(*s);
    return v->boolOr(false);
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v)
        return 0;
    if (auto s = v->string())
        return integerValue(*s);
    return v->intOr(0);
}

double UserDefaults::doubleForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v)
        return 0;
    if (auto s = v->string())
        return doubleValue(*s);
    return v->doubleOr(0);
}

bool UserDefaults::setObject(std::string_view key, Value value) {
    if (value.isNull()) {
        removeObjectForKey(key);
        return true;
    }
    if (!isPropertyListValue(value)) {
        logLine("UserDefaults: refused the value for \"" + std::string(key) + "\": it holds a null");
        return false;
    }
    std::lock_guard lock(mutex_);
    // A value the key already holds (of the same kind: an integer is not a real) changes
    // nothing and costs no write: a launch sets again much of what earlier launches stored.
    // What is still unwritten goes to the file as it would have (at the turn's end, by
    // synchronize() or at the exit).
    if (auto it = values_.find(key); it != values_.end() && it->second == value)
        return true;
    values_.insert_or_assign(std::string(key), std::move(value));
    ++changes_;
    return changedLocked();
}

void UserDefaults::removeObjectForKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end())
        return;
    values_.erase(it);
    ++changes_;
    changedLocked();
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : defaults)
        if (!v.isNull())
            registered_.insert_or_assign(k, v);
}

Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    Dictionary out = registered_;
    for (const auto& [k, v] : values_)
        out.insert_or_assign(k, v);
    return out;
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    if (persistence_->writtenChanges() == changes_)
        return true;
    // After a failed write, try again now and tell whether it worked; otherwise the changes go
    // with this turn's write, or are with the writer already.
    if (persistence_->lastWriteFailed())
        return writeNowLocked();
    if (handedOver_ == changes_)
        return true;
    return changedLocked();
}

bool UserDefaults::writeUnwritten() {
    std::lock_guard lock(mutex_);
    return writeNowLocked();
}

bool UserDefaults::changedLocked() {
    if (!scheduled_.expired())
        return true; // the hand-over already scheduled takes this change too
    auto write = std::make_shared<ScheduledWrite>(ScheduledWrite{link_});
    if (!WorkInFlight::performOnMainLater([write] { (*write)(); }))
        return writeNowLocked();
    scheduled_ = write;
    return true;
}

void UserDefaults::handOverScheduledChanges(bool leaving) {
    std::lock_guard lock(mutex_);
    // Changes from here on schedule a hand-over of their own.
    scheduled_.reset();
    if (handedOver_ == changes_) {
        // What was handed over before may still be on its way to the disk.
        if (leaving)
            persistence_->countPendingWork();
        return;
    }
    handedOver_ = changes_;
    persistence_->handOver(Snapshot{Value(values_), changes_}, leaving);
}

bool UserDefaults::awaitWrites() const {
    return persistence_->awaitWriter();
}

bool UserDefaults::writeNowLocked() {
    // Waiting under the instance's lock is safe: the writer never takes it. Holding it keeps
    // other threads from handing over a snapshot that could land before this write.
    persistence_->takeBackAndAwaitWriter();
    if (persistence_->writtenChanges() == changes_)
        return true;
    handedOver_ = changes_;
    return persistence_->writeHere(Snapshot{Value(values_), changes_});
}

} // namespace platform
