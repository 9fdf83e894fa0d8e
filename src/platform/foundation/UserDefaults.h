#pragma once
// The application's persistent settings: a dictionary of property-list values by key, kept in
// an XML property list under the device home's Library/Preferences, named after the main
// bundle's identifier ("<identifier>.plist", "ferrowick.plist" when the bundle has none).
//
// Changes are written after the run-loop turn that made them. At the end of that turn the main
// thread takes a snapshot of the values (their property-list text) and hands it to the writer
// thread (one for every instance in the process), which writes it in one atomic write (temporary
// file, flush, rename): a burst of changes (and of synchronize() calls) costs one write, and the
// main thread never waits for the disk. Snapshots are written in the order they were taken; one
// that a newer snapshot overtakes while it waits for the writer is dropped, never written after
// the newer. Nothing waits for these writes: a wait for the program to come to rest (a launch's
// settle) does not wait for the disk. Once the application asks for the file as it leaves
// (handOverStandardChanges, on going to the background and on terminating), the write waiting
// or in flight counts as the run loop's background work until it is on disk, so a wait for rest
// then lasts until it is; awaitWrites() waits for the writer on the calling thread. What is
// still unwritten when the instance is destroyed (the standard instance at the process's exit)
// is written then: the write in flight is awaited and the rest written on the spot, so nothing
// set is lost when the process ends without a synchronize(). A write that failed is logged and
// the values count as unwritten again: the next turn that changes something tries again, or
// synchronize() at once (once the writer is idle, on the calling thread), which then reports
// whether it worked. A process cut short (killed, crashed) loses the changes of the turn it was
// in and of a turn whose write had not yet reached the disk, and leaves the old file or the new
// one, never part of one. In a program without a run loop every change is written at once, on
// the thread that made it.
//
// A file that cannot be read as a property list is not overwritten: it is moved aside to
// "<name>.unreadable" and logged, and the defaults start empty.
//
// Registered defaults (registerDefaults) answer for keys that were never set; they are not
// stored. Typed readers follow the platform: boolForKey, integerForKey and doubleForKey read
// numbers and, leniently, text ("YES", "12"); stringForKey answers text, and numbers as text.
//
// `standard()` is the process-wide instance, made on first use from the current device home;
// resetForTesting() writes what it holds unwritten, as its destruction would, and forgets it so
// the next use reloads from the home of the running test.
// Thread-safe.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Folder.h"
#include "platform/foundation/Value.h"

namespace platform {

class UserDefaults {
  public:
    static UserDefaults& standard();
    static void resetForTesting();
    // Hands what the standard instance holds unwritten to the writer thread now, instead of at
    // the end of the turn (when there is a standard instance; none is made for this), and counts
    // the writer's work for it as background work until it is done. The application calls it as
    // it leaves: going to the background (the process may be ended without a further turn) and
    // terminating (its turn is the last, and the write then goes on while the process winds
    // down, rather than at the exit).
    static void handOverStandardChanges();

    // Defaults stored in the file at `name` below the held folder `base` (loaded now when it
    // exists): read, moved aside and written beneath `base`, no link followed, the folders on
    // the way made when it is written. A write made after `base` was removed makes nothing.
    UserDefaults(Folder base, std::filesystem::path name);
    // Writes what is still unwritten, after the write in flight (the standard instance is
    // destroyed at the process's exit).
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    std::optional<Value> objectForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    // Only arrays whose elements are all strings.
    std::optional<std::vector<std::string>> stringArrayForKey(std::string_view key) const;
    std::optional<Array> arrayForKey(std::string_view key) const;
    std::optional<Dictionary> dictionaryForKey(std::string_view key) const;
    std::optional<Data> dataForKey(std::string_view key) const;
    // false, 0 and 0.0 when absent or of another kind.
    bool boolForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    float floatForKey(std::string_view key) const { return static_cast<float>(doubleForKey(key)); }

    // Stores a property-list value; a null value removes the key. A value that holds a null
    // inside is refused (answers false, logged) and nothing changes. A value equal to the one
    // the key holds (the same kind and content) is no change: nothing is written for it. In a
    // program without a run loop, false also when the value could not be written.
    bool setObject(std::string_view key, Value value);
    void setBool(std::string_view key, bool value) { setObject(key, Value(value)); }
    void setInteger(std::string_view key, std::int64_t value) {
        setObject(key, Value(static_cast<long long>(value)));
    }
    void setDouble(std::string_view key, double value) { setObject(key, Value(value)); }
    void setFloat(std::string_view key, float value) { setObject(key, Value(static_cast<double>(value))); }
    void setString(std::string_view key, std::string_view value) { setObject(key, Value(value)); }
    void removeObjectForKey(std::string_view key);

    void registerDefaults(const Dictionary& defaults);
    // The stored values over the registered ones.
    Dictionary dictionaryRepresentation() const;

    // The changes so far go with this turn's write; after a failed write, writes at once (once
    // the writer is idle). False when the file does not hold what memory holds and cannot be
    // written now.
    bool synchronize();
    // Waits on the calling thread until the writer thread has written (or failed to write) every
    // snapshot handed to it so far; changes of a turn that has not ended are not handed over yet.
    // False when the latest write failed.
    bool awaitWrites() const;

    const std::filesystem::path& filePath() const { return file_; }

  private:
    struct Snapshot;
    struct Persistence;
    struct WriteLink;
    struct ScheduledWrite;

    std::optional<Value> lookupLocked(std::string_view key) const;
    // After a change: schedules the snapshot for the end of the turn, or writes at once without
    // a run loop.
    bool changedLocked();
    // The end of a turn that changed something: hands the snapshot to the writer thread. As the
    // application leaves, the writer's work is counted as background work.
    void handOverScheduledChanges(bool leaving);
    // Writes the changes not yet written, now, on the calling thread.
    bool writeUnwritten();
    bool writeNowLocked();
    void load();

    const Folder base_;
    const std::filesystem::path name_;
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    Dictionary values_;
    Dictionary registered_;
    // Changes made so far, and how many of them the last snapshot handed over (to the writer or
    // written here) holds.
    std::uint64_t changes_ = 0;
    std::uint64_t handedOver_ = 0;
    // The file's side, shared with the writer thread: what waits, what is in flight, what the
    // file holds.
    std::shared_ptr<Persistence> persistence_;
    // How a scheduled hand-over finds this instance, as long as it lives.
    std::shared_ptr<WriteLink> link_;
    // The hand-over scheduled for the end of the turn; expired when it has run or was dropped
    // unrun.
    std::weak_ptr<ScheduledWrite> scheduled_;
};

} // namespace platform
