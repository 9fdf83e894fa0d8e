#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/runloop/RunLoop.h"
#include "support/ChildProgram.h"
#include "support/TemporaryHome.h"
#include "support/FoldersByPath.h"

using namespace platform;

namespace {

// Only a guard against a hang: the waits below end on their event.
constexpr double kGuardSeconds = 30;

// Runs the main loop's ready turns, then waits until the writes they handed to the writer
// thread have ended; answers whether the latest one worked.
bool finishTurnsAndWrites(const UserDefaults& defaults) {
    RunLoop::main().drain();
    return defaults.awaitWrites();
}

// The log, with each line noted by the thread that wrote it. The first line another thread
// writes is held (that thread stays inside its log call) until release(): a writer that reports
// a failed write is held there, in the middle of its write.
class HoldingLog {
public:
    HoldingLog() : testThread_(std::this_thread::get_id()) {
        previous_ = setLogSink([this](std::string_view line) { note(line); });
    }
    ~HoldingLog() {
        release();
        setLogSink(std::move(previous_));
    }
    HoldingLog(const HoldingLog&) = delete;
    HoldingLog& operator=(const HoldingLog&) = delete;

    // Waits until another thread's line is held.
    bool awaitHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(kGuardSeconds),
                                 [this] { return held_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    std::vector<std::string> otherThreadsLines() const {
        std::lock_guard lock(mutex_);
        return otherThreadsLines_;
    }
    std::vector<std::string> testThreadLines() const {
        std::lock_guard lock(mutex_);
        return testThreadLines_;
    }

private:
    void note(std::string_view line) {
        std::unique_lock lock(mutex_);
        if (std::this_thread::get_id() == testThread_) {
            testThreadLines_.emplace_back(line);
            return;
        }
        otherThreadsLines_.emplace_back(line);
        if (held_)
            return;
        held_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::duration<double>(kGuardSeconds), [this] { return released_; });
    }

    const std::thread::id testThread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    std::vector<std::string> otherThreadsLines_;
    std::vector<std::string> testThreadLines_;
    LogSink previous_;
};

// Counts the whole writes of a file from now on: each atomic write renames its temporary to the
// file's name in the file's folder.
class WritesOfFile {
public:
    explicit WritesOfFile(const std::filesystem::path& file)
        : name_(file.filename().string()), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // A write that finds the name free gives its file the name (created there); one that
        // replaces the file renames onto it. Watching the staged files' side of the renames too
        // keeps two renames to the file apart: the kernel merges an event into an identical one
        // just before it, still unread.
        watching_ = fd_ >= 0 && ::inotify_add_watch(fd_, file.parent_path().c_str(),
                                                    IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE) >= 0;
    }
    ~WritesOfFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WritesOfFile(const WritesOfFile&) = delete;
    WritesOfFile& operator=(const WritesOfFile&) = delete;

    bool watching() const { return watching_; }
    // The writes so far (each is reported as it happens, so a finished write is counted).
    int count() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & (IN_MOVED_TO | IN_CREATE)) && event->len && name_ == event->name)
                    ++count_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return count_;
    }

private:
    std::string name_;
    int fd_;
    bool watching_ = false;
    int count_ = 0;
};

} // namespace

TEST(UserDefaults, ValuesSurviveARestartWithoutSynchronize) {
    fwtest::TemporaryHome home;
    Bundle::main().setInfoDictionary({}); // no bundle identifier: the default file name
    {
        auto& defaults = UserDefaults::standard();
        defaults.setString("firstTime", "noFirst");
        defaults.setBool("extension", true);
        defaults.setInteger("Orbis_cached_timestamp", 1299334029);
        defaults.setDouble("ratio", 0.25);
        defaults.setObject("TGEventRecordStore", Value(Array{Value("http://r/1"), Value("http://r/2")}));
        defaults.setObject("MRLastCacheLoadDate", Value(Date{1299334029}));
        defaults.setObject("lumen_stats_x", Value(Dictionary{{"clicks", Value(3)}}));
    }
    // A new process: nothing in memory, everything from the file.
    UserDefaults::resetForTesting();
    auto& again = UserDefaults::standard();
    EXPECT_EQ(again.filePath(), home.root() / "Library" / "Preferences" / "ferrowick.plist");
    EXPECT_EQ(again.stringForKey("firstTime"), "noFirst");
    EXPECT_TRUE(again.boolForKey("extension"));
    EXPECT_EQ(again.integerForKey("Orbis_cached_timestamp"), 1299334029);
    EXPECT_DOUBLE_EQ(again.doubleForKey("ratio"), 0.25);
    EXPECT_EQ(again.stringArrayForKey("TGEventRecordStore"),
              (std::vector<std::string>{"http://r/1", "http://r/2"}));
    EXPECT_EQ(again.objectForKey("MRLastCacheLoadDate")->date(), Date{1299334029});
    EXPECT_EQ(again.dictionaryForKey("lumen_stats_x")->at("clicks").intOr(0), 3);
    EXPECT_TRUE(again.synchronize());
}

TEST(UserDefaults, TypedReadersFollowThePlatformRules) {
    fwtest::TemporaryHome home;
    auto& d = UserDefaults::standard();
    d.setString("yes", "YES");
    d.setString("twelve", "12abc");
    d.setString("text", "hello");
    d.setInteger("number", 7);
    d.setDouble("real", 2.5);
    d.setObject("mixed", Value(Array{Value("a"), Value(1)}));
    d.setObject("blob", Value(Data{1, 2}));

    struct Case {
        const char* key;
        bool boolean;
        std::int64_t integer;
        std::optional<std::string> string;
    };
    const Case cases[] = {
        {"yes", true, 0, "YES"},
        {"twelve", true, 12, "12abc"},
        {"text", false, 0, "hello"},
        {"number", true, 7, "7"},
        {"real", true, 2, "2.5"},
        {"mixed", false, 0, std::nullopt},
        {"missing", false, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(d.boolForKey(c.key), c.boolean);
        EXPECT_EQ(d.integerForKey(c.key), c.integer);
        EXPECT_EQ(d.stringForKey(c.key), c.string);
    }
    EXPECT_FALSE(d.stringArrayForKey("mixed")); // not all strings
    EXPECT_EQ(d.arrayForKey("mixed")->size(), 2u);
    EXPECT_FALSE(d.arrayForKey("text"));
    EXPECT_FALSE(d.dictionaryForKey("text"));
    EXPECT_EQ(d.dataForKey("blob"), (Data{1, 2}));
    EXPECT_FLOAT_EQ(d.floatForKey("real"), 2.5f);
}

TEST(UserDefaults, RemovalNullAndRegisteredDefaults) {
    fwtest::TemporaryHome home;
    auto& d = UserDefaults::standard();
    d.registerDefaults({{"size", Value(true)}, {"device", Value(true)}});
    EXPECT_TRUE(d.boolForKey("size"));
    d.setBool("size", false);
    EXPECT_FALSE(d.boolForKey("size"));
    d.removeObjectForKey("size");
    EXPECT_TRUE(d.boolForKey("size")); // the registered value shows again
    EXPECT_EQ(d.dictionaryRepresentation().size(), 2u);

    d.setString("passKey", "1234");
    EXPECT_TRUE(d.setObject("passKey", Value())); // null removes, as setting nil does
    EXPECT_FALSE(d.objectForKey("passKey"));

    // A null inside a value cannot be stored: refused, logged, nothing changes.
    d.setString("keep", "old");
    LogCapture log;
    EXPECT_FALSE(d.setObject("keep", Value(Array{Value()})));
    EXPECT_TRUE(log.contains("keep"));
    EXPECT_EQ(d.stringForKey("keep"), "old");

    // Registered values are not stored in the file.
    UserDefaults::resetForTesting();
    EXPECT_FALSE(UserDefaults::standard().objectForKey("device"));
    EXPECT_EQ(UserDefaults::standard().stringForKey("keep"), "old");
}

TEST(UserDefaults, AnUnreadableFileIsMovedAsideNotOverwritten) {
    fwtest::TemporaryHome home;
    Bundle::main().setInfoDictionary({}); // no bundle identifier: the default file name
    auto file = home.root() / "Library" / "Preferences" / "ferrowick.plist";
    const std::string garbage = "<plist><dict><key>half";
    ASSERT_TRUE(FileManager::writeAtomically(file, std::string_view(garbage)));
    LogCapture log;
    auto& d = UserDefaults::standard();
    EXPECT_FALSE(d.objectForKey("anything"));
    EXPECT_TRUE(log.contains("moved aside"));
    auto aside = file;
    aside += ".unreadable";
    EXPECT_EQ(FileManager::stringWithContentsOfFile(aside), garbage);
    d.setString("promoAppLink", "12345");
    EXPECT_TRUE(finishTurnsAndWrites(d));
    EXPECT_EQ(readPropertyListFile(file)->find("promoAppLink")->stringOr(""), "12345");
    EXPECT_EQ(FileManager::stringWithContentsOfFile(aside), garbage);
}

TEST(UserDefaults, AFailedWriteIsRetriedBySynchronize) {
    fwtest::TemporaryHome home;
    auto folder = home.root() / "prefs";
    UserDefaults d(fwtest::heldFolderOf(folder / "x.plist"), fwtest::nameInHeldFolder(folder / "x.plist"));
    // A plain file where the folder should be makes every write fail.
    ASSERT_TRUE(FileManager::writeAtomically(folder, std::string_view("in the way")));
    LogCapture log;
    d.setString("k", "v");
    EXPECT_FALSE(finishTurnsAndWrites(d));
    EXPECT_TRUE(log.contains("cannot save"));
    EXPECT_FALSE(d.synchronize());
    EXPECT_EQ(d.stringForKey("k"), "v"); // memory still holds it
    ASSERT_TRUE(FileManager::removeItem(folder));
    EXPECT_TRUE(d.synchronize());
    UserDefaults reread(fwtest::heldFolderOf(folder / "x.plist"), fwtest::nameInHeldFolder(folder / "x.plist"));
    EXPECT_EQ(reread.stringForKey("k"), "v");
}

TEST(UserDefaults, FileIsNamedAfterTheBundleIdentifier) {
    fwtest::TemporaryHome home;
    Bundle::main().setInfoDictionaryValue("CFBundleIdentifier", Value("com.example.drive"));
    UserDefaults::resetForTesting();
    EXPECT_EQ(UserDefaults::standard().filePath().filename(), "com.example.drive.plist");
    // An identifier that is no single file name is not used as one.
    Bundle::main().setInfoDictionaryValue("CFBundleIdentifier", Value("../../evil"));
    UserDefaults::resetForTesting();
    EXPECT_EQ(UserDefaults::standard().filePath().filename(), "ferrowick.plist");
    Bundle::resetForTesting();
}

TEST(UserDefaults, ConcurrentWritersLoseNothing) {
    fwtest::TemporaryHome home;
    auto& d = UserDefaults::standard();
    constexpr int kThreads = 4, kKeys = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k)
                d.setInteger("t" + std::to_string(t) + "k" + std::to_string(k), k);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_TRUE(finishTurnsAndWrites(d));
    UserDefaults reread(fwtest::heldFolderOf(d.filePath()), fwtest::nameInHeldFolder(d.filePath()));
    EXPECT_EQ(reread.dictionaryRepresentation().size(), static_cast<std::size_t>(kThreads * kKeys));
}

namespace {

std::vector<std::string> temporariesBeside(const std::filesystem::path& file) {
    std::vector<std::string> found;
    std::string prefix = file.filename().string() + ".tmp-";
    for (const auto& name : FileManager::contentsOfDirectory(file.parent_path()).value_or(std::vector<std::string>{}))
        if (name.rfind(prefix, 0) == 0)
            found.push_back(name);
    return found;
}

} // namespace

// Files beside the list whose names have a staged file's form ("<file>.tmp-<id>": a person's, or
// one a writer killed mid-write left) stay when the list is opened and written: a name of that
// form proves nothing of who made the file, so nothing is swept by it.
TEST(UserDefaults, FilesNamedAsStagedFilesStayWhenTheListIsOpenedAndWritten) {
    fwtest::TemporaryHome home;
    Bundle::main().setInfoDictionary({});
    auto file = home.root() / "Library" / "Preferences" / "ferrowick.plist";
    UserDefaults::standard().setString("promoAppLink", "12345");
    UserDefaults::resetForTesting();

    auto folder = file.parent_path();
    std::vector<std::string> beside;
    for (const char* name : {"ferrowick.plist", "ferrowick.plist", "notes.plist"}) {
        beside.push_back(std::string(name) + ".tmp-" + ProcessInfo::globallyUniqueString());
        ASSERT_TRUE(FileManager::writeAtomically(folder / beside.back(), std::string_view("<plist><dict><key>half")));
    }
    std::sort(beside.begin(), beside.end());
    const auto besideNow = [&] {
        auto names = temporariesBeside(file);
        for (const auto& name : FileManager::contentsOfDirectory(folder).value_or(std::vector<std::string>{}))
            if (name.rfind("notes.plist.tmp-", 0) == 0)
                names.push_back(name);
        std::sort(names.begin(), names.end());
        return names;
    };

    auto& reopened = UserDefaults::standard();
    EXPECT_EQ(reopened.stringForKey("promoAppLink"), "12345");
    EXPECT_EQ(besideNow(), beside);
    reopened.setString("seenLink", "4");
    EXPECT_TRUE(finishTurnsAndWrites(reopened));
    EXPECT_EQ(besideNow(), beside);
    EXPECT_EQ(readPropertyListFile(file)->find("seenLink")->stringOr(""), "4");
}

// Processes killed at any moment of their writes leave a readable file, and nothing beside it
// but, where a kill came between a staged file's link and its rename, that whole file: a staged
// file has no name until it is whole.
TEST(UserDefaults, KilledWritersLeaveNothingBehindOnceReopened) {
    fwtest::TemporaryHome home;
    auto file = home.root() / "Library" / "Preferences" / "killed.plist";
    ASSERT_TRUE(FileManager::createDirectory(file.parent_path(), true));
    const std::string payload = Value(Dictionary{{"k", Value(std::string(64 * 1024, 'x'))}}).toPropertyList();
    ASSERT_TRUE(FileManager::writeAtomically(file, std::string_view(payload)));
    for (int kill = 0; kill < 12; ++kill) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                FileManager::writeAtomically(file, std::string_view(payload));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + kill % 5));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    UserDefaults reopened(fwtest::heldFolderOf(file), fwtest::nameInHeldFolder(file));
    EXPECT_EQ(reopened.stringForKey("k")->size(), 64u * 1024);
    for (const auto& name : temporariesBeside(file))
        EXPECT_EQ(FileManager::stringWithContentsOfFile(file.parent_path() / name), payload) << name;
}

// The changes of one turn reach the file together, in one write after the turn, whichever thread
// made them, and each write is whole; the next turn's changes make a write of their own.
TEST(UserDefaults, ChangesOfATurnAreWrittenTogetherWhenItEnds) {
    fwtest::TemporaryHome home;
    RunLoop::resetMainForTesting();
    auto& d = UserDefaults::standard();
    const auto file = d.filePath();
    auto stored = [&file](const char* key) -> std::optional<std::string> {
        auto list = readPropertyListFile(file);
        const Value* found = list ? list->find(key) : nullptr;
        if (!found || !found->string())
            return std::nullopt;
        return *found->string();
    };
    RunLoop::main().perform([&] {
        d.setString("firstTime", "noFirst");
        std::thread([&] { d.setString("promoAppLink", "12345"); }).join();
        d.setString("seenLink", "4");
        d.removeObjectForKey("seenLink");
        EXPECT_TRUE(d.synchronize());
        // Within the turn, memory answers; the file waits for the turn's end.
        EXPECT_EQ(d.stringForKey("promoAppLink"), "12345");
        EXPECT_FALSE(std::filesystem::exists(file));
    });
    EXPECT_TRUE(finishTurnsAndWrites(d));
    EXPECT_EQ(stored("firstTime"), "noFirst");
    EXPECT_EQ(stored("promoAppLink"), "12345");
    EXPECT_EQ(stored("seenLink"), std::nullopt);

    RunLoop::main().perform([&] { d.setString("firstTime", "again"); });
    EXPECT_TRUE(finishTurnsAndWrites(d));
    EXPECT_EQ(stored("firstTime"), "again");
    EXPECT_TRUE(d.synchronize());
}

// A value set again as the key already holds it is no change: no turn writes the file for it,
// in the instance that stored it or in a later one that read it back (a launch sets again much
// of what earlier launches stored). A value of another kind or content is a change, and a
// change still unwritten is written as before.
TEST(UserDefaults, SettingTheValueAKeyHoldsWritesNothing) {
    fwtest::TemporaryHome home;
    RunLoop::resetMainForTesting();
    const auto file = home.root() / "prefs" / "x.plist";
    const std::pair<const char*, Value> stored[] = {
        {"text", Value("noFirst")},
        {"flag", Value(true)},
        {"count", Value(1299334029)},
        {"ratio", Value(0.25)},
        {"list", Value(Array{Value("http://r/1"), Value(2)})},
        {"table", Value(Dictionary{{"clicks", Value(3)}, {"when", Value(Date{1299334029})}})},
        {"bytes", Value(Data{1, 2, 3})},
        {"date", Value(Date{1299334029})},
    };
    {
        UserDefaults d(fwtest::heldFolderOf(file), fwtest::nameInHeldFolder(file));
        for (const auto& [key, value] : stored)
            d.setObject(key, value);
        ASSERT_TRUE(finishTurnsAndWrites(d));
    }
    WritesOfFile writes(file);
    ASSERT_TRUE(writes.watching());
    UserDefaults d(fwtest::heldFolderOf(file), fwtest::nameInHeldFolder(file));
    for (const auto& [key, value] : stored) {
        RunLoop::main().perform([&d, key = key, value = value] {
            d.setObject(key, value);
            EXPECT_TRUE(d.synchronize());
        });
        EXPECT_TRUE(finishTurnsAndWrites(d));
        EXPECT_EQ(writes.count(), 0) << key;
    }

    // The same number as another kind, or as another value, is a change.
    const std::pair<const char*, Value> changed[] = {
        {"count", Value(1299334029.0)},
        {"flag", Value(1)},
        {"text", Value("noFirst ")},
    };
    int expected = 0;
    for (const auto& [key, value] : changed) {
        RunLoop::main().perform([&d, key = key, value = value] { d.setObject(key, value); });
        EXPECT_TRUE(finishTurnsAndWrites(d));
        EXPECT_EQ(writes.count(), ++expected) << key;
        EXPECT_EQ(*readPropertyListFile(file)->find(key), value) << key;
    }

    // A change whose turn has not ended is written although the value is then set again as it is.
    RunLoop::main().perform([&d] {
        d.setString("text", "changed");
        d.setString("text", "changed");
    });
    EXPECT_TRUE(finishTurnsAndWrites(d));
    EXPECT_EQ(writes.count(), ++expected);
    EXPECT_EQ(readPropertyListFile(file)->find("text")->stringOr(""), "changed");
}

// A turn the loop drops unrun (a reset) loses nothing: the next change, or synchronize(),
// schedules a write again.
TEST(UserDefaults, ADroppedTurnLosesNothing) {
    fwtest::TemporaryHome home;
    auto& d = UserDefaults::standard();
    const auto file = d.filePath();
    d.setString("firstTime", "noFirst");
    RunLoop::resetMainForTesting();
    d.setString("promoAppLink", "12345");
    EXPECT_TRUE(finishTurnsAndWrites(d));
    EXPECT_EQ(readPropertyListFile(file)->find("firstTime")->stringOr(""), "noFirst");
    EXPECT_EQ(readPropertyListFile(file)->find("promoAppLink")->stringOr(""), "12345");

    d.setString("seenLink", "4");
    RunLoop::resetMainForTesting();
    EXPECT_TRUE(d.synchronize());
    EXPECT_TRUE(finishTurnsAndWrites(d));
    EXPECT_EQ(readPropertyListFile(file)->find("seenLink")->stringOr(""), "4");
}

// A process that exits before its last turn has ended still leaves every value it set on
// disk; so does an instance that is destroyed.
TEST(UserDefaults, UnwrittenChangesAreWrittenAtExit) {
    fwtest::TemporaryHome home;
    Bundle::main().setInfoDictionary({});
    const auto file = home.root() / "Library" / "Preferences" / "ferrowick.plist";
    RunLoop::resetMainForTesting();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UserDefaults::standard().setString("firstTime", "noFirst");
        UserDefaults::standard().setInteger("Orbis_cached_timestamp", 1299334029);
        std::exit(0); // no turn of the run loop comes
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    auto list = readPropertyListFile(file);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->find("firstTime")->stringOr(""), "noFirst");
    EXPECT_EQ(list->find("Orbis_cached_timestamp")->intOr(0), 1299334029);

    const auto own = home.root() / "own.plist";
    {
        UserDefaults d(fwtest::heldFolderOf(own), fwtest::nameInHeldFolder(own));
        d.setString("k", "v");
    }
    RunLoop::main().drain(); // the destroyed instance's scheduled hand-over finds nothing to reach
    EXPECT_EQ(readPropertyListFile(own)->find("k")->stringOr(""), "v");
}

// A turn only hands its snapshot over: the main loop's turns go on while the writer thread is
// held in the middle of a write, and of the snapshots that wait for it meanwhile only the newest
// is written.
TEST(UserDefaults, TurnsGoOnWhileTheWriterWritesAndOnlyTheNewestWaitingSnapshotIsWritten) {
    fwtest::TemporaryHome home;
    RunLoop::resetMainForTesting();
    const auto folder = home.root() / "prefs";
    const auto file = folder / "x.plist";
    UserDefaults d(fwtest::heldFolderOf(file), fwtest::nameInHeldFolder(file));
    // A plain file where the folder should be makes the first write fail; its report in the log
    // holds the writer.
    ASSERT_TRUE(FileManager::writeAtomically(folder, std::string_view("in the way")));
    HoldingLog log;
    d.setString("turn", "1");
    RunLoop::main().drain();
    ASSERT_TRUE(log.awaitHeld());

    ASSERT_TRUE(FileManager::removeItem(folder));
    ASSERT_TRUE(FileManager::createDirectory(folder, true));
    WritesOfFile writes(file);
    ASSERT_TRUE(writes.watching());
    for (const char* turn : {"2", "3"}) {
        d.setString("turn", turn);
        RunLoop::main().drain();
    }
    EXPECT_FALSE(std::filesystem::exists(file)); // the turns ended without writing

    log.release();
    EXPECT_TRUE(finishTurnsAndWrites(d));
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(readPropertyListFile(file)->find("turn")->stringOr(""), "3");
    ASSERT_EQ(log.otherThreadsLines().size(), 1u);
    EXPECT_NE(log.otherThreadsLines()[0].find("cannot save"), std::string::npos);
    EXPECT_EQ(log.testThreadLines(), std::vector<std::string>{});
}

// A turn's write is the writer's own: nothing counts it, so a wait for the program to come to
// rest (a launch's settle) never waits for the disk. What the application hands over as it
// leaves counts as background work, with whatever of the instance's work waits or is in flight,
// until it is on disk or a write on the spot takes it back.
TEST(UserDefaults, OnlyTheWritesAskedForAsTheApplicationLeavesCountAsBackgroundWork) {
    fwtest::TemporaryHome home;
    Bundle::main().setInfoDictionary({});
    RunLoop::resetMainForTesting();
    auto& d = UserDefaults::standard();
    const auto file = d.filePath();
    auto stored = [&file] {
        auto list = readPropertyListFile(file);
        const Value* turn = list ? list->find("turn") : nullptr;
        return turn ? turn->stringOr("") : std::string();
    };
    // Another instance's write fails; its report in the log holds the writer thread, so what the
    // standard instance hands over meanwhile waits.
    const auto blocked = home.root() / "prefs";
    ASSERT_TRUE(FileManager::writeAtomically(blocked, std::string_view("in the way")));
    UserDefaults blocker(fwtest::heldFolderOf(blocked / "x.plist"), fwtest::nameInHeldFolder(blocked / "x.plist"));
    // Each hold sets a value the key does not hold yet: setting the one it holds writes nothing.
    int holds = 0;
    auto holdWriter = [&blocker, &holds](HoldingLog& log) {
        blocker.setInteger("k", ++holds);
        RunLoop::main().drain();
        return log.awaitHeld();
    };
    const std::size_t idle = WorkInFlight::busyCount();
    {
        HoldingLog log;
        ASSERT_TRUE(holdWriter(log));
        d.setString("turn", "1");
        RunLoop::main().drain();
        EXPECT_EQ(WorkInFlight::busyCount(), idle) << "a turn's write waits uncounted";
        UserDefaults::handOverStandardChanges(); // nothing new: what waits counts from now on
        EXPECT_EQ(WorkInFlight::busyCount(), idle + 1);
        d.setString("turn", "2");
        RunLoop::main().drain();
        EXPECT_EQ(WorkInFlight::busyCount(), idle + 1) << "one count for all that waits";
        log.release();
    }
    ASSERT_TRUE(
        RunLoop::main().runUntil([idle] { return WorkInFlight::busyCount() == idle; }, kGuardSeconds));
    EXPECT_EQ(stored(), "2");
    {
        HoldingLog log;
        ASSERT_TRUE(holdWriter(log));
        d.setString("turn", "3");
        UserDefaults::handOverStandardChanges();
        EXPECT_EQ(WorkInFlight::busyCount(), idle + 1);
        UserDefaults::resetForTesting(); // written on the spot: what waits is taken back
        EXPECT_EQ(WorkInFlight::busyCount(), idle);
        EXPECT_EQ(stored(), "3");
        log.release();
    }
}

// A fresh process that leaves a date unwritten and exits, its instance made first in the way
// FW_DEFAULTS_WAY names. The write at the exit formats the date with the property-list writer's
// formatter, which has to outlive the instance however it was made.
constexpr double kDateLeftAtExit = 1299334029;

FW_CHILD_PROGRAM(DefaultsLeftUnwrittenAtExit) {
    const std::string way = std::getenv("FW_DEFAULTS_WAY");
    DeviceHome::setCurrent(std::getenv("FW_DEFAULTS_HOME"));
    const Value date(Date{kDateLeftAtExit});
    UserDefaults* defaults = nullptr;
    if (way == "standard") {
        defaults = &UserDefaults::standard();
    } else if (way == "reset first") {
        UserDefaults::resetForTesting();
        defaults = &UserDefaults::standard();
    } else if (way == "hand-over first") {
        UserDefaults::handOverStandardChanges();
        defaults = &UserDefaults::standard();
    } else if (way == "own, in a static") {
        static UserDefaults own(fwtest::heldFolderOf(DeviceHome::preferences() / "own.plist"), fwtest::nameInHeldFolder(DeviceHome::preferences() / "own.plist"));
        // A first turn's write formats a date: the formatter is made after the instance.
        own.setObject("first", date);
        RunLoop::main().drain();
        defaults = &own;
    } else {
        return 2;
    }
    // The run loop's turn never comes: the change waits for the exit.
    defaults->setObject("date", date);
    std::printf("file: %s\n", defaults->filePath().c_str());
    return 0;
}

TEST(UserDefaults, WhatIsUnwrittenAtExitIsWrittenWhicheverWayTheInstanceWasMade) {
    auto check = [](const std::string& way) {
        fwtest::TemporaryHome home;
        auto run =
            fwtest::runChildProgram("DefaultsLeftUnwrittenAtExit",
                                    {"FW_DEFAULTS_WAY=" + way, "FW_DEFAULTS_HOME=" + home.root().string()});
        ASSERT_TRUE(run.exited) << run.output;
        EXPECT_EQ(run.code, 0) << run.output;
        const auto at = run.output.find("file: ");
        ASSERT_NE(at, std::string::npos) << run.output;
        const std::filesystem::path file = run.output.substr(at + 6, run.output.find('\n', at) - at - 6);
        EXPECT_EQ(file.parent_path(), home.root() / "Library" / "Preferences");
        auto list = readPropertyListFile(file);
        ASSERT_TRUE(list) << run.output;
        const Value* date = list->find("date");
        ASSERT_NE(date, nullptr) << run.output;
        EXPECT_EQ(date->date(), Date{kDateLeftAtExit});
    };
    for (const std::string way : {"standard", "reset first", "hand-over first", "own, in a static"}) {
        SCOPED_TRACE(way);
        check(way);
    }
}

// An instance destroyed while its write is in flight waits for it, drops the snapshot still
// waiting and writes everything it holds itself; nothing stays counted as background work.
TEST(UserDefaults, DestructionAwaitsTheWriteInFlightAndWritesTheRest) {
    fwtest::TemporaryHome home;
    RunLoop::resetMainForTesting();
    const auto folder = home.root() / "prefs";
    const auto file = folder / "x.plist";
    auto d = std::make_unique<UserDefaults>(fwtest::heldFolderOf(file), fwtest::nameInHeldFolder(file));
    ASSERT_TRUE(FileManager::writeAtomically(folder, std::string_view("in the way")));
    HoldingLog log;
    d->setString("firstTime", "noFirst");
    RunLoop::main().drain();
    ASSERT_TRUE(log.awaitHeld());

    ASSERT_TRUE(FileManager::removeItem(folder));
    d->setString("promoAppLink", "12345");
    RunLoop::main().drain();       // its snapshot waits for the writer
    d->setString("seenLink", "4"); // not handed over yet
    std::thread destroy([&d] { d.reset(); });
    log.release();
    destroy.join();

    auto list = readPropertyListFile(file);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->find("firstTime")->stringOr(""), "noFirst");
    EXPECT_EQ(list->find("promoAppLink")->stringOr(""), "12345");
    EXPECT_EQ(list->find("seenLink")->stringOr(""), "4");
    EXPECT_EQ(WorkInFlight::busyCount(), 0u);
}
