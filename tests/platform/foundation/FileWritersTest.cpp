// Every writer of the file layer against every way a link can lead a write out of the app's
// own folders: a link at the exact name, a link at a folder above (the writer's own folder,
// Library), a path through a missing folder and "..", and a link put in place after the
// caller checked the folder. Whatever the writer answers, the person's files in Documents keep
// their bytes and nothing new appears there.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/FolderDatabase.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TemporaryHome.h"
#include "support/TestFiles.h"
#include "support/FoldersByPath.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

using fwtest::put;
using fwtest::contents;

// Every item below `root`, links not followed: its kind and, for a file, its bytes and time.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = it->path().lexically_relative(root).string();
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            items[rel] = "link " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            items[rel] = "folder";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            const auto time = fs::last_write_time(it->path()).time_since_epoch().count();
            items[rel] = std::string(std::istreambuf_iterator<char>(in), {}) + " @" + std::to_string(time);
        }
    }
    return items;
}

// A fresh device home with the person's files in Documents.
struct Disk {
    fwtest::TemporaryHome home;
    fs::path docs = home.root() / "Documents";
    fs::path library = home.root() / "Library";
    fs::path caches = library / "Caches";
    fs::path own = caches / "W";

    Disk() {
        // The person's files: notes, and a folder laid out like the app's own folders would be.
        put(docs / "notes.txt", "the person's notes\n");
        put(docs / "Holiday" / "item", "holiday photo");
        put(docs / "Holiday" / "Caches" / "W" / "item", "holiday photo in a Caches folder");
        put(docs / "Holiday" / "Preferences" / "ferrowick.plist", "the person's own list");
        put(home.root() / "tmp" / "source.txt", "the app's own file");
    }
};

// How a route lays the disk out; answers the path handed to the writer.
struct Route {
    const char* name;
    std::function<fs::path(Disk&)> prepare;
};

const Route kRoutes[] = {
    {"a link at the exact name",
     [](Disk& t) {
         fs::create_directories(t.own);
         fs::create_symlink(t.docs / "notes.txt", t.own / "item");
         return t.own / "item";
     }},
    {"a link at the writer's folder",
     [](Disk& t) {
         fs::create_symlink(t.docs / "Holiday", t.own);
         return t.own / "item";
     }},
    {"a link at Library",
     [](Disk& t) {
         fs::rename(t.library, t.home.root() / "Library.away");
         fs::create_symlink(t.docs / "Holiday", t.library);
         return t.own / "item";
     }},
    {"a relative link at Library, to a folder in Documents",
     [](Disk& t) {
         fs::rename(t.library, t.home.root() / "Library.away");
         fs::create_symlink("Documents/Holiday", t.library);
         return t.own / "item";
     }},
    {"missing/../link",
     [](Disk& t) {
         fs::create_symlink("../../Documents/Holiday", t.own);
         return t.caches / "missing" / ".." / "W" / "item";
     }},
    {"a link put in place after the check",
     [](Disk& t) {
         fs::create_directories(t.own);
         EXPECT_TRUE(DeviceHome::cachesFolder()->makeSubfolder("W")); // the caller's check passes...
         fs::rename(t.own, t.caches / "W.away");        // ...and then the folder is swapped
         fs::create_symlink(t.docs / "Holiday", t.own);
         return t.own / "item";
     }},
};

} // namespace

// Every route, for a writer given the path its route prepared: the person's files keep their
// bytes and times, and nothing appears in Documents.
void expectEveryRouteRefused(const char* writer, const std::function<void(Disk&, const fs::path&)>& write) {
    for (const auto& route : kRoutes) {
        SCOPED_TRACE(std::string(writer) + " through " + route.name);
        Disk disk;
        const fs::path target = route.prepare(disk);
        const auto before = snapshot(disk.docs);
        write(disk, target);
        EXPECT_EQ(snapshot(disk.docs), before);
    }
}

TEST(FileWriters, NoFileManagerChangeReachesThePersonsFilesThroughALink) {
    struct Writer {
        const char* name;
        std::function<void(Disk&, const fs::path&)> write;
    };
    const Writer writers[] = {
        {"writeAtomically", [](Disk&, const fs::path& p) { FileManager::writeAtomically(p, "app bytes"); }},
        {"createDirectory with parents",
         [](Disk&, const fs::path& p) {
             FileManager::createDirectory(p.parent_path() / "made" / "deeper", true);
         }},
        {"createDirectory",
         [](Disk&, const fs::path& p) { FileManager::createDirectory(p.parent_path() / "new", false); }},
        {"removeItem", [](Disk&, const fs::path& p) { FileManager::removeItem(p); }},
        {"moveItem onto",
         [](Disk& d, const fs::path& p) {
             FileManager::moveItem(d.home.root() / "tmp" / "source.txt", p.parent_path() / "moved");
         }},
        {"moveItem away",
         [](Disk& d, const fs::path& p) { FileManager::moveItem(p, d.home.root() / "tmp" / "taken"); }},
        {"copyItem onto",
         [](Disk& d, const fs::path& p) {
             FileManager::copyItem(d.home.root() / "tmp" / "source.txt", p.parent_path() / "copied");
         }},
        {"setModificationDate",
         [](Disk&, const fs::path& p) { FileManager::setModificationDate(p, Date{1000}); }},
    };
    for (const auto& writer : writers)
        expectEveryRouteRefused(writer.name, writer.write);
}

// A database opened in `folder` under `name`, written in the write-ahead log and closed;
// answers whether every step worked.
bool writeDatabase(const Folder& folder, const std::string& name) {
    sqlite3* db = nullptr;
    const int opened = openDatabaseInFolder(folder, name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db);
    const bool ok = opened == SQLITE_OK &&
                    sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);",
                                 nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The same routes for the changes made through a folder handle of the folder the path names.
TEST(FileWriters, NoFolderChangeReachesThePersonsFilesThroughALink) {
    struct Writer {
        const char* name;
        std::function<void(const Folder&, const fs::path&)> write;
    };
    const Writer writers[] = {
        {"makeLink",
         [](const Folder& f, const fs::path& n) { f.makeLink(n, "../../../Documents/notes.txt"); }},
        {"remove", [](const Folder& f, const fs::path& n) { f.remove(n); }},
        {"rename away", [](const Folder& f, const fs::path& n) { f.rename(n, "renamed"); }},
        {"writeAtomically", [](const Folder& f, const fs::path& n) { f.writeAtomically(n, "app bytes"); }},
        {"a database opened in the folder", [](const Folder& f, const fs::path& n) { writeDatabase(f, n); }},
    };
    for (const auto& writer : writers)
        expectEveryRouteRefused(writer.name, [&](Disk&, const fs::path& p) {
            if (auto folder = DeviceHome::folderAt(p.parent_path()))
                writer.write(*folder, p.filename());
        });
}

// A database stays in the folder it was opened in, with its log and the log's shared memory,
// when the folder is moved away and a link to the person's folder put at its name while the
// database is open; a link at the database's own name is refused.
TEST(FileWriters, ADatabaseKeepsToTheFolderItWasOpenedIn) {
    Disk disk;
    fs::create_directories(disk.own);
    auto folder = DeviceHome::folderAt(disk.own);
    ASSERT_TRUE(folder);
    const auto before = snapshot(disk.docs);
    sqlite3* db = nullptr;
    ASSERT_EQ(openDatabaseInFolder(*folder, "store.sql", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db),
              SQLITE_OK);
    auto exec = [&](const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
    ASSERT_EQ(exec("PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);"), SQLITE_OK);
    EXPECT_TRUE(fs::is_regular_file(disk.own / "store.sql-wal"));
    EXPECT_TRUE(fs::is_regular_file(disk.own / "store.sql-shm"));
    const fs::path away = disk.caches / "W.away";
    fs::rename(disk.own, away);
    fs::create_directory_symlink(disk.docs / "Holiday", disk.own);
    EXPECT_EQ(exec("INSERT INTO t VALUES (2); PRAGMA wal_checkpoint(TRUNCATE);"), SQLITE_OK);
    // A second connection through the same handle sees both rows.
    sqlite3* second = nullptr;
    ASSERT_EQ(openDatabaseInFolder(*folder, "store.sql", SQLITE_OPEN_READONLY, &second), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(second, "SELECT count(*) FROM t", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 2);
    sqlite3_finalize(count);
    sqlite3_close(second);
    EXPECT_EQ(exec("INSERT INTO t VALUES (3);"), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_TRUE(fs::is_regular_file(away / "store.sql"));
    EXPECT_EQ(snapshot(disk.docs), before);

    // A link at the database's own name, to a file of the person's or to a name not yet taken.
    for (const fs::path& target : {disk.docs / "notes.txt", disk.docs / "new.sql"}) {
        SCOPED_TRACE(target);
        fs::remove(away / "linked.sql");
        fs::create_symlink(target, away / "linked.sql");
        EXPECT_FALSE(writeDatabase(*folder, "linked.sql"));
        EXPECT_EQ(snapshot(disk.docs), before);
    }
    // Names that are not one component are refused, and a folder that grants nothing opens none.
    for (const char* name : {"", ".", "..", "../store.sql", "sub/store.sql"}) {
        EXPECT_EQ(openDatabaseInFolder(*folder, name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db),
                  SQLITE_CANTOPEN)
            << name;
        EXPECT_EQ(db, nullptr);
    }
    EXPECT_EQ(openDatabaseInFolder(Folder(), "store.sql", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db),
              SQLITE_CANTOPEN);
}

// The writers whose file has a fixed place in the home: the defaults writer under
// Library/Preferences (a link there or at Library), and the home's own standard folders.
TEST(FileWriters, TheDefaultsAndTheHomesFoldersStayOutOfALinkedFolder) {
    struct Layout {
        const char* name;
        std::function<void(Disk&)> prepare;
    };
    const Layout layouts[] = {
        {"a link at the defaults file",
         [](Disk& d) {
             fs::create_symlink(d.docs / "notes.txt", d.library / "Preferences" / "ferrowick.plist");
         }},
        {"a link at Library/Preferences",
         [](Disk& d) {
             fs::remove_all(d.library / "Preferences");
             fs::create_symlink(d.docs / "Holiday" / "Preferences", d.library / "Preferences");
         }},
        {"a link at Library, its folders not made yet",
         [](Disk& d) {
             fs::remove_all(d.library);
             fs::create_directories(d.docs / "Empty");
             fs::create_symlink(d.docs / "Empty", d.library);
         }},
        {"a link at Library",
         [](Disk& d) {
             fs::remove_all(d.library);
             fs::create_symlink(d.docs / "Holiday", d.library);
         }},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Disk disk;
        layout.prepare(disk);
        const auto before = snapshot(disk.docs);
        UserDefaults::resetForTesting();
        UserDefaults::standard().setString("key", "value");
        UserDefaults::standard().synchronize();
        UserDefaults::resetForTesting();
        // The home chosen again (as at the next launch) makes its standard folders.
        EXPECT_TRUE(DeviceHome::setCurrent(disk.home.root()));
        EXPECT_EQ(snapshot(disk.docs), before);
    }
}

// A hard link of the person's at one of the app's names is the person's file under a second
// name: no write in place goes through it, whatever the writer (a log appended to or started
// afresh, a database or any of its companion files), and the person's file keeps its bytes.
TEST(FileWriters, NoWriteInPlaceGoesThroughAHardLink) {
    struct Writer {
        const char* name;
        const char* appsName; // below Library/Logs
        std::function<bool(const Folder&)> write;
    };
    // The log's owner keeps the identity of the file it made, as the console log does.
    auto own = std::make_shared<FileIdentity>();
    auto append = [own](Folder::Write how) {
        return [how, own](const Folder& f) {
            UniqueFd fd = f.openForWriting("console.log", how, own.get());
            return fd && ::write(fd.get(), "a console line\n", 15) == 15;
        };
    };
    const Writer writers[] = {
        {"a log appended to", "console.log", append(Folder::Write::Append)},
        {"a log started afresh", "console.log", append(Folder::Write::Truncate)},
        {"a database", "store.sql", [](const Folder& f) { return writeDatabase(f, "store.sql"); }},
        {"a database's journal", "store.sql-journal",
         [](const Folder& f) { return writeDatabase(f, "store.sql"); }},
        {"a database's log", "store.sql-wal", [](const Folder& f) { return writeDatabase(f, "store.sql"); }},
        {"a database's shared memory", "store.sql-shm",
         [](const Folder& f) { return writeDatabase(f, "store.sql"); }},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        Disk disk;
        put(disk.docs / "diary.txt", "the person's diary\n");
        if (std::string(writer.appsName) == "store.sql") {
            // The person's own database, which the app's statements would change in place.
            auto docs = DeviceHome::folderAt(disk.docs);
            ASSERT_TRUE(docs);
            fs::remove(disk.docs / "diary.txt");
            sqlite3* db = nullptr;
            ASSERT_EQ(
                openDatabaseInFolder(*docs, "diary.txt", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db),
                SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db,
                                   "CREATE TABLE mine (x); INSERT INTO mine VALUES ('the person''s row');",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(db);
        }
        const fs::path logs = disk.library / "Logs";
        fs::create_directories(logs);
        fs::create_hard_link(disk.docs / "diary.txt", logs / writer.appsName);
        const auto before = snapshot(disk.docs);
        auto folder = DeviceHome::folderAt(logs);
        ASSERT_TRUE(folder);
        EXPECT_FALSE(writer.write(*folder));
        EXPECT_EQ(snapshot(disk.docs), before);
    }
    // The app's own file of one name is written in place as before.
    Disk disk;
    auto folder = DeviceHome::folderAt(disk.library / "Logs", true);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(append(Folder::Write::Append)(*folder));
    EXPECT_TRUE(append(Folder::Write::Truncate)(*folder));
    EXPECT_EQ(fs::file_size(disk.library / "Logs" / "console.log"), 15u);
    EXPECT_TRUE(writeDatabase(*folder, "store.sql"));
}

// Every write route of the file layer, with a second name of the person's file at the name it
// writes that goes again at the moment the route has opened what was there (or comes at that
// moment, for the routes that make a fresh file first): the person's file keeps its bytes,
// whatever the route answers, and what a route wrote lies in a file the app made.
TEST(FileWriters, NoWriteRouteReachesAFileWhoseSecondNameFlickersAtTheName) {
    enum class Flicker { Goes, Comes };
    struct Route {
        const char* name;
        std::function<bool(const Folder&, FileIdentity&)> write;
    };
    const auto through = [](Folder::Write how) {
        return [how](const Folder& f, FileIdentity& own) {
            UniqueFd fd = f.openForWriting("console.log", how, &own);
            return fd && ::write(fd.get(), "a console line\n", 15) == 15;
        };
    };
    const Route routes[] = {
        {"a new file", through(Folder::Write::CreateNew)},
        {"a file started afresh", through(Folder::Write::Truncate)},
        {"a file appended to", through(Folder::Write::Append)},
        {"a whole file replaced",
         [](const Folder& f, FileIdentity& own) { return f.writeAtomically("console.log", "a console line\n", nullptr, true, &own); }},
    };
    // What the owner knows of the file at the name when the route runs: nothing (a first run,
    // or a log an earlier run left), or the file it made there before the person's link took
    // the name's place.
    const bool ownerKnows[] = {false, true};
    const std::string photo = std::string(4096, 'p') + "the person's photo";
    for (const auto& route : routes)
        for (const bool knows : ownerKnows)
            for (const auto flicker : {Flicker::Goes, Flicker::Comes}) {
                SCOPED_TRACE(std::string(route.name) + (knows ? ", the owner's file known" : ", no file known") +
                             (flicker == Flicker::Goes ? ", the second name goes" : ", the second name comes"));
                Disk disk;
                put(disk.docs / "photo.jpg", photo);
                const fs::path logs = disk.library / "Logs";
                auto folder = DeviceHome::folderAt(logs, true);
                ASSERT_TRUE(folder);
                FileIdentity own;
                if (knows) {
                    ASSERT_TRUE(through(Folder::Write::Append)(*folder, own));
                    ASSERT_TRUE(own);
                    fs::remove(logs / "console.log");
                }
                if (flicker == Flicker::Goes)
                    fs::create_hard_link(disk.docs / "photo.jpg", logs / "console.log");
                int calls = 0;
                Folder::setOpenedHookForTesting([&](const fs::path&) {
                    ++calls;
                    std::error_code ignored;
                    if (flicker == Flicker::Goes)
                        fs::remove(logs / "console.log", ignored);
                    else
                        fs::create_hard_link(disk.docs / "photo.jpg", logs / "console.log", ignored);
                });
                const bool wrote = route.write(*folder, own);
                Folder::setOpenedHookForTesting({});
                // Only a new file's route meets the name taken and opens nothing.
                if (route.name != std::string("a new file") || flicker == Flicker::Comes) {
                    EXPECT_GT(calls, 0) << "the moment after the open was not reached";
                }
                EXPECT_EQ(contents(disk.docs / "photo.jpg"), photo);
                if (wrote) {
                    // The bytes went to the file the owner now knows, which is not the photo.
                    struct stat mine {}, person {};
                    if (::stat((logs / "console.log").c_str(), &mine) != 0 ||
                        ::stat((disk.docs / "photo.jpg").c_str(), &person) != 0) {
                        ADD_FAILURE() << "the route wrote to no file at the name";
                        continue;
                    }
                    EXPECT_NE(mine.st_ino, person.st_ino);
                    EXPECT_EQ(static_cast<std::uint64_t>(mine.st_dev), own.device);
                    EXPECT_EQ(static_cast<std::uint64_t>(mine.st_ino), own.inode);
                    EXPECT_NE(contents(logs / "console.log").find("a console line\n"), std::string::npos);
                }
            }
}

// An inode number is used again once its file is gone: the app's file at a name is removed and
// a file the person makes later at that name may get the device and inode the app recorded.
// The identity keeps the file's birth time where the file system reports one, so the person's
// file is not taken for the app's by any route that opens the owner's file again; an identity
// recorded without a birth time tells nothing, and no file is taken for its file.
TEST(FileWriters, AnOwnFilesIdentityIsNotFooledByAReusedInode) {
    Disk disk;
    auto folder = DeviceHome::folderAt(disk.library / "Logs", true);
    ASSERT_TRUE(folder);
    const fs::path name = disk.library / "Logs" / "console.log";
    put(name, "the person's notes\n");
    const auto standing = folder->attributes("console.log");
    ASSERT_TRUE(standing);
    if (standing->identity.birth == 0)
        GTEST_SKIP() << "the file system here reports no birth time";
    {
        // What the layer tells of the file by its name and by its descriptor is one identity.
        UniqueFd fd{::open(name.c_str(), O_RDONLY)};
        ASSERT_TRUE(fd);
        const auto byDescriptor = FileIdentity::of(fd.get());
        EXPECT_EQ(byDescriptor.birth, standing->identity.birth);
        EXPECT_EQ(byDescriptor, standing->identity);
        // And so is what a listing of its folder tells of it, device and all.
        const auto listed = folder->list();
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->size(), 1u);
        const FileIdentity& entry = listed->front().attributes.identity;
        EXPECT_EQ(entry.device, byDescriptor.device);
        EXPECT_EQ(entry.inode, byDescriptor.inode);
        EXPECT_EQ(entry.birth, byDescriptor.birth);
    }
    struct Route {
        const char* name;
        Folder::Write how;
    };
    const Route routes[] = {{"an append", Folder::Write::Append}, {"a file started afresh", Folder::Write::Truncate}};
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        // The identity the app recorded of its own file, which had this device and inode and was
        // made before the person's file.
        FileIdentity recorded = standing->identity;
        recorded.birth -= 1;
        EXPECT_NE(recorded, standing->identity);
        Error error;
        UniqueFd fd = folder->openForWriting("console.log", route.how, &recorded, &error);
        EXPECT_FALSE(fd) << "the person's file was taken for the app's";
        if (fd)
            (void)!::write(fd.get(), "a console line\n", 15);
        EXPECT_EQ(contents(name), "the person's notes\n");
        EXPECT_EQ(error.code, EEXIST);
    }
    // The app's own file, made by the layer, is opened again by the identity it handed out; by
    // that identity recorded without its birth time, nothing tells the file from a later one
    // given its inode, and it is not taken for the app's (EEXIST, untouched).
    FileIdentity own;
    {
        UniqueFd fd = folder->openForWriting("app.log", Folder::Write::CreateNew, &own);
        ASSERT_TRUE(fd);
        EXPECT_NE(own.birth, 0u);
    }
    {
        FileIdentity known = own;
        UniqueFd fd = folder->openForWriting("app.log", Folder::Write::Append, &known);
        ASSERT_TRUE(fd);
        EXPECT_EQ(::write(fd.get(), "a console line\n", 15), 15);
        EXPECT_EQ(known.birth, own.birth) << "the identity handed back has its birth time";
    }
    {
        FileIdentity old{own.device, own.inode};
        Error error;
        UniqueFd fd = folder->openForWriting("app.log", Folder::Write::Append, &old, &error);
        EXPECT_FALSE(fd);
        EXPECT_EQ(error.code, EEXIST);
    }
    EXPECT_EQ(contents(disk.library / "Logs" / "app.log"), "a console line\n");
}

// A defaults instance whose home was removed (its last write comes at the exit, after the
// home's owner removed it) writes nowhere: the old home is not made again at its path.
TEST(FileWriters, ADefaultsWriteAfterItsHomeWasRemovedMakesNothing) {
    fs::path root;
    std::unique_ptr<UserDefaults> defaults;
    {
        fwtest::TemporaryHome home;
        root = home.root();
        defaults = std::make_unique<UserDefaults>(fwtest::heldFolderOf(DeviceHome::preferences() / "late.plist"), fwtest::nameInHeldFolder(DeviceHome::preferences() / "late.plist"));
    }
    ASSERT_FALSE(fs::exists(root));
    defaults->setString("key", "value");
    defaults->synchronize(); // the write the exit would make
    defaults.reset();
    EXPECT_FALSE(fs::exists(root));
    std::error_code ec;
    fs::remove_all(root, ec);
}
