// Every file SQLite opens for a store in a folder (the database, its journal, its log and the
// log's shared memory) against an item of someone else's at its name: standing there before the
// store opens, appearing only while SQLite's own open of the file runs, or coming and going all
// the time from another thread. Whatever the store answers, the person's files keep their bytes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/FolderDatabase.h"
#include "platform/foundation/Log.h"
#include "support/TemporaryHome.h"
#include "support/TestFiles.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

using fwtest::put;

// How each of the app's stores sets its connection up after the open.
struct Store {
    const char* name;
    const char* folder; // below the device home
    const char* fileName;
    const char* settings;
    bool keepLogOnClose; // the log is left for the next open instead of checkpointed at the close
};

const Store kStores[] = {
    {"the Cobalt store", "Documents/CB", "cobaltdb.sql",
     "PRAGMA temp_store=FILE; PRAGMA cache_size=-256; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
     "PRAGMA journal_size_limit=4194304;",
     true},
    // The tracked events, the rich-media ad cache and the close-button cache: SQLite's own
    // rollback journal.
    {"the Vellum stores", "Library/Vellum/MRTracking", "MRTracking.sql", "", false},
};

const char* const kCompanions[] = {"-journal", "-wal", "-shm"};

std::string bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A device home with the person's pictures in Documents and the store's folder made.
struct Disk {
    fwtest::TemporaryHome home;
    fs::path photo = home.root() / "Documents" / "photo.jpg";
    fs::path beach = home.root() / "Documents" / "Holiday" / "beach.jpg";
    fs::path storeFolder;
    Folder folder;

    const std::string photoBytes = std::string("\xff\xd8\xff\xe0 the person's photo ") + std::string(5000, 'p');
    const std::string beachBytes = std::string("\xff\xd8\xff\xe0 the beach ") + std::string(70000, 'b');

    explicit Disk(const Store& store) : storeFolder(home.root() / store.folder) {
        put(photo, photoBytes);
        put(beach, beachBytes);
        auto opened = DeviceHome::folderAt(storeFolder, true);
        if (opened)
            folder = *opened;
    }

    // The person's pictures: whether each still holds its bytes, or what it begins with now.
    std::map<std::string, std::string> pictures() const {
        auto state = [](const fs::path& p, const std::string& bytes) {
            const std::string now = bytesOf(p);
            return now == bytes ? std::string("unchanged") : "changed: " + now.substr(0, 16);
        };
        return {{"photo.jpg", state(photo, photoBytes)}, {"Holiday/beach.jpg", state(beach, beachBytes)}};
    }
};

const std::map<std::string, std::string> kUnchanged = {{"photo.jpg", "unchanged"},
                                                       {"Holiday/beach.jpg", "unchanged"}};

bool exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The store's database opened in its folder and set up, with a table t of `rows` rows: x counts
// them, y is 100 random characters (declared as `y`). Null when any of it failed.
sqlite3* openWithRandomRows(const Disk& disk, const Store& store, int rows, const std::string& y = "y TEXT") {
    sqlite3* db = nullptr;
    if (openDatabaseInFolder(disk.folder, store.fileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db) !=
            SQLITE_OK ||
        !exec(db, store.settings) ||
        !exec(db, "CREATE TABLE t (x INTEGER, " + y + "); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                  "FROM n LIMIT " + std::to_string(rows) + ") INSERT INTO t SELECT i, hex(randomblob(50)) FROM n")) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// One use of the store as the app makes it: opened, set up, a row written, closed. Answers
// whether every step worked.
bool useStore(const Folder& folder, const Store& store, int row) {
    sqlite3* db = nullptr;
    bool ok = openDatabaseInFolder(folder, store.fileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db) ==
              SQLITE_OK;
    if (ok && store.keepLogOnClose)
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    ok = ok && exec(db, store.settings) &&
         exec(db, "CREATE TABLE IF NOT EXISTS t (x); INSERT INTO t VALUES (" + std::to_string(row) + ");");
    sqlite3_close(db);
    return ok;
}

// The store made afresh (a first launch, or one after the store was wiped by its names), then
// opened and written again, as the next launch does: each companion file is made, read back
// and written on the way.
void firstAndNextLaunch(const Disk& disk, const Store& store, int round) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::error_code ec;
        fs::remove(disk.storeFolder / (std::string(store.fileName) + suffix), ec);
    }
    useStore(disk.folder, store, 2 * round);
    useStore(disk.folder, store, 2 * round + 1);
}

long inodeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_ino) : -1;
}

// A store's own files are opened and read back as they are: the log that a close left beside
// the store holds rows that the next open finds.
TEST(FolderDatabase, AStoreOpensItsOwnFilesAgain) {
    for (const auto& store : kStores) {
        SCOPED_TRACE(store.name);
        Disk disk(store);
        ASSERT_TRUE(disk.folder.isOpen());
        ASSERT_TRUE(useStore(disk.folder, store, 1));
        ASSERT_TRUE(useStore(disk.folder, store, 2));
        if (store.keepLogOnClose) {
            EXPECT_TRUE(fs::is_regular_file(disk.storeFolder / (std::string(store.fileName) + "-wal")));
            EXPECT_TRUE(fs::is_regular_file(disk.storeFolder / (std::string(store.fileName) + "-shm")));
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(openDatabaseInFolder(disk.folder, store.fileName, SQLITE_OPEN_READONLY, &db), SQLITE_OK);
        sqlite3_stmt* count = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT group_concat(x) FROM t", -1, &count, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(count, 0)), "1,2");
        sqlite3_finalize(count);
        sqlite3_close(db);
    }
}

// An item at the database's name or a companion's that is not a file of the app's own (a
// second name of the person's photo, a link to it, a folder) refuses the store at its open,
// with a line in the log, and stays as it was.
TEST(FolderDatabase, AnItemNotTheAppsOwnAtAStoresNameRefusesTheStore) {
    struct Item {
        const char* name;
        std::function<void(const Disk&, const fs::path&)> plant;
    };
    const Item items[] = {
        {"a second name of the person's photo",
         [](const Disk& d, const fs::path& at) { fs::create_hard_link(d.photo, at); }},
        {"a link to the person's photo", [](const Disk& d, const fs::path& at) { fs::create_symlink(d.photo, at); }},
        {"a folder", [](const Disk&, const fs::path& at) { fs::create_directory(at); }},
    };
    for (const auto& store : kStores) {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            for (const auto& item : items) {
                const std::string name = std::string(store.fileName) + suffix;
                SCOPED_TRACE(std::string(store.name) + ", " + item.name + " at " + name);
                Disk disk(store);
                ASSERT_TRUE(disk.folder.isOpen());
                // The store of an earlier launch is there, unless the item stands at its name.
                if (*suffix) {
                    ASSERT_TRUE(useStore(disk.folder, store, 1));
                }
                const fs::path at = disk.storeFolder / name;
                fs::remove(at);
                item.plant(disk, at);
                const long planted = inodeOf(at);

                LogCapture log;
                sqlite3* db = nullptr;
                EXPECT_NE(openDatabaseInFolder(disk.folder, store.fileName,
                                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db),
                          SQLITE_OK);
                EXPECT_EQ(db, nullptr);
                sqlite3_close(db);
                EXPECT_TRUE(log.contains("not opening the database " + std::string(store.fileName) + ": " + name +
                                         " "));
                EXPECT_FALSE(useStore(disk.folder, store, 2));
                EXPECT_EQ(disk.pictures(), kUnchanged);
                EXPECT_EQ(inodeOf(at), planted);
            }
        }
    }
}

// SQLite's unix layer opens every file through one system call, which a test may stand in
// front of: while SQLite's own open of the store file whose name ends in `suffix` runs, a
// second name of the person's photo stands at that name, and it is gone again before the
// open returns. Any look at the name before or after the open sees nothing there; only the
// descriptor shows whose file was opened.
class SecondNameDuringTheOpen {
public:
    using OpenCall = int (*)(const char*, int, int);

    SecondNameDuringTheOpen(const fs::path& personsFile, const fs::path& at) {
        personsFile_ = personsFile;
        at_ = at;
        planted_ = 0;
        vfs_ = sqlite3_vfs_find(nullptr);
        inner_ = reinterpret_cast<OpenCall>(vfs_->xGetSystemCall(vfs_, "open"));
        vfs_->xSetSystemCall(vfs_, "open", reinterpret_cast<sqlite3_syscall_ptr>(&open));
    }
    ~SecondNameDuringTheOpen() { vfs_->xSetSystemCall(vfs_, "open", reinterpret_cast<sqlite3_syscall_ptr>(inner_)); }
    SecondNameDuringTheOpen(const SecondNameDuringTheOpen&) = delete;
    SecondNameDuringTheOpen& operator=(const SecondNameDuringTheOpen&) = delete;

    // How many opens the second name stood through.
    static int planted() { return planted_; }

private:
    static int open(const char* path, int flags, int mode) {
        const std::string leaf = "/" + at_.filename().string();
        const bool ours = std::string_view(path).ends_with(leaf) &&
                          ::link(personsFile_.c_str(), at_.c_str()) == 0;
        const int fd = inner_(path, flags, mode);
        if (ours) {
            ++planted_;
            if (inodeOf(at_) == inodeOf(personsFile_))
                ::unlink(at_.c_str());
        }
        return fd;
    }

    static inline sqlite3_vfs* vfs_ = nullptr;
    static inline OpenCall inner_ = nullptr;
    static inline fs::path personsFile_;
    static inline fs::path at_;
    static inline int planted_ = 0;
};

TEST(FolderDatabase, ASecondNameThatStandsOnlyDuringTheOpenIsNeverWrittenThrough) {
    for (const auto& store : kStores) {
        for (const char* suffix : kCompanions) {
            const std::string name = std::string(store.fileName) + suffix;
            SCOPED_TRACE(std::string(store.name) + ", " + name);
            Disk disk(store);
            ASSERT_TRUE(disk.folder.isOpen());
            LogCapture log;
            {
                SecondNameDuringTheOpen hostile(disk.photo, disk.storeFolder / name);
                for (int round = 0; round < 3; ++round)
                    firstAndNextLaunch(disk, store, round);
                // Whenever SQLite opened the file, the person's photo stood at its name, and the
                // open was refused as it was made.
                if (SecondNameDuringTheOpen::planted() > 0) {
                    EXPECT_TRUE(log.contains(name + " is a file with another name"));
                }
            }
            EXPECT_EQ(disk.pictures(), kUnchanged);
        }
    }
}

// A second name of a person's file that another thread makes and removes again and again at a
// companion's name, while the store is made, opened and written over and over.
TEST(FolderDatabase, AFlickeringSecondNameNeverChangesThePersonsFile) {
    for (const auto& store : kStores) {
        for (const char* suffix : kCompanions) {
            const std::string name = std::string(store.fileName) + suffix;
            SCOPED_TRACE(std::string(store.name) + ", " + name);
            Disk disk(store);
            ASSERT_TRUE(disk.folder.isOpen());
            const fs::path at = disk.storeFolder / name;
            std::atomic<bool> done{false};
            std::thread flicker([&] {
                int turn = 0;
                while (!done.load()) {
                    const fs::path& picture = (++turn % 2) ? disk.photo : disk.beach;
                    if (::link(picture.c_str(), at.c_str()) == 0 && inodeOf(at) == inodeOf(picture))
                        ::unlink(at.c_str());
                }
            });
            {
                LogCapture quiet;
                for (int round = 0; round < 40; ++round)
                    firstAndNextLaunch(disk, store, round);
            }
            done = true;
            flicker.join();
            EXPECT_EQ(disk.pictures(), kUnchanged);
        }
    }
}

// SQLite's nameless temporary files (a sort's runs, a temporary table past its cache) are held in
// memory: nothing is made in SQLite's temporary folder, and what they held reads back whole.
TEST(FolderDatabase, TemporaryFilesStayInMemory) {
    for (const auto& store : kStores) {
        SCOPED_TRACE(store.name);
        Disk disk(store);
        ASSERT_TRUE(disk.folder.isOpen());
        const fs::path temporary = disk.home.root() / "SQLiteTemporary";
        fs::create_directories(temporary);
        char* const previous = sqlite3_temp_directory;
        sqlite3_temp_directory = sqlite3_mprintf("%s", temporary.c_str());
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, temporary.c_str(), IN_CREATE), 0);

        // Rows of 100 random characters, several megabytes of them: a sort of many runs.
        sqlite3* db = openWithRandomRows(disk, store, 60000);
        ASSERT_TRUE(db);
        sqlite3_stmt* sorted = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT y FROM t ORDER BY y", -1, &sorted, nullptr), SQLITE_OK);
        std::vector<std::string> texts;
        while (sqlite3_step(sorted) == SQLITE_ROW)
            texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(sorted, 0)));
        EXPECT_EQ(sqlite3_finalize(sorted), SQLITE_OK);
        EXPECT_EQ(texts.size(), 60000u);
        EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
        // A temporary table far larger than its cache.
        ASSERT_TRUE(exec(db, "PRAGMA temp.cache_size=10; CREATE TEMP TABLE u AS SELECT * FROM t"));
        sqlite3_stmt* sums = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), sum(x), sum(length(y)) FROM u", -1, &sums, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(sums), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int64(sums, 0), 60000);
        EXPECT_EQ(sqlite3_column_int64(sums, 1), 60000ll * 60001 / 2);
        EXPECT_EQ(sqlite3_column_int64(sums, 2), 60000ll * 100);
        sqlite3_finalize(sums);
        sqlite3_close(db);

        char events[4096];
        EXPECT_LT(::read(watch, events, sizeof events), 0) << "a file was made in SQLite's temporary folder";
        ::close(watch);
        sqlite3_free(sqlite3_temp_directory);
        sqlite3_temp_directory = previous;
    }
}

// A bound that lets the statement write `allowed` times more, and counts what it was asked.
struct CountedBound {
    long allowed = 0;
    long asked = 0;
    static bool goOn(void* context) {
        auto& self = *static_cast<CountedBound*>(context);
        ++self.asked;
        return self.allowed-- > 0;
    }
};

int stepToEnd(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        return sqlite3_errcode(db);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    sqlite3_finalize(statement);
    return step;
}

std::int64_t single(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

// A sort's runs and a transient table's pages are written only while the thread's bound lets
// the statement go on: past it, the statement ends as interrupted at its next write, whatever
// sorts or stores rows. What undoing a change needs is never refused: a statement journal, the
// temporary database, and a statement ended in the middle of its writes is undone whole; the
// database reads back as it was, and a later statement without the bound runs as before.
TEST(FolderDatabase, TemporaryFileWritesStopAtTheThreadsBound) {
    const Store& store = kStores[0];
    Disk disk(store);
    ASSERT_TRUE(disk.folder.isOpen());
    sqlite3* db = openWithRandomRows(disk, store, 30000, "y TEXT CHECK (y <> '')");
    ASSERT_TRUE(db);
    const std::int64_t sum = 30000ll * 30001 / 2;

    // Each of these writes a sort's runs or a transient table's pages as it goes.
    const char* const kWriting[] = {
        "SELECT y FROM t ORDER BY y",
        "SELECT count(*) FROM (SELECT y, count(*) FROM t GROUP BY y)",
        "SELECT count(*) FROM (SELECT DISTINCT y FROM t)",
        "SELECT count(*) FROM t WHERE y IN (SELECT y || '' FROM t)",
    };
    for (const char* sql : kWriting) {
        SCOPED_TRACE(sql);
        {
            CountedBound bound{1'000'000'000};
            TemporaryFileBound limit(CountedBound::goOn, &bound);
            EXPECT_EQ(stepToEnd(db, sql), SQLITE_DONE);
            EXPECT_GT(bound.asked, 0) << "the statement wrote no temporary file";
        }
        for (const long allowed : {0L, 3L}) {
            CountedBound bound{allowed};
            TemporaryFileBound limit(CountedBound::goOn, &bound);
            EXPECT_EQ(stepToEnd(db, sql), SQLITE_INTERRUPT);
            EXPECT_EQ(bound.asked, allowed + 1) << "a refused write was followed by another";
        }
        EXPECT_EQ(stepToEnd(db, sql), SQLITE_DONE);
    }

    // Within a transaction, where a statement's changes are kept in a statement journal: a
    // statement that changes every row keeps its journal far past the memory it starts in, in a
    // file that is never refused. One cut at a transient table after 9,999 rows written ends as
    // every interrupted change does, its whole transaction undone. The temporary database's
    // pages are written whatever the bound.
    ASSERT_TRUE(exec(db, "CREATE TABLE copied (x INTEGER, y TEXT CHECK (y <> '')); BEGIN"));
    {
        CountedBound bound{0};
        TemporaryFileBound limit(CountedBound::goOn, &bound);
        EXPECT_EQ(stepToEnd(db, "UPDATE t SET y = lower(y)"), SQLITE_DONE);
        EXPECT_EQ(single(db, "SELECT count(*) FROM t WHERE y <> lower(y)"), 0);
        EXPECT_EQ(stepToEnd(db, "INSERT INTO copied SELECT x, CASE WHEN x < 10000 THEN y ELSE "
                                "(SELECT count(DISTINCT y || 'a') FROM t) END FROM t"),
                  SQLITE_INTERRUPT);
        EXPECT_EQ(bound.asked, 1);
        EXPECT_TRUE(sqlite3_get_autocommit(db));
        EXPECT_EQ(single(db, "SELECT count(*) FROM copied"), 0);
        EXPECT_EQ(single(db, "SELECT count(*) FROM t WHERE y <> upper(y)"), 0);
        EXPECT_TRUE(exec(db, "PRAGMA temp.cache_size=10; CREATE TEMP TABLE u AS SELECT * FROM t"));
        EXPECT_EQ(single(db, "SELECT sum(x) FROM u"), sum);
        EXPECT_EQ(bound.asked, 1);
    }
    EXPECT_EQ(single(db, "SELECT sum(x) FROM t"), sum);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
}

} // namespace
