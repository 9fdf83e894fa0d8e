// Opening the Cobalt store keeps what it holds unless it is truly the engine's to remake: a
// store another program holds is waited for and then left as it is (its ads and settings
// survive), and a store grown past the engine's bound outside the app is made again within
// the bound, start after start, leaving the person's files in the folder.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "CobaltTestSupport.h"
#include "cobalt/CBDatabase.h"
#include "platform/foundation/Log.h"

namespace {

using namespace cobalt;
using platform::Value;
namespace fs = std::filesystem;

class StoreOpeningTest : public cobalttest::CobaltTest {
protected:
    fs::path storeFile() const { return store() / CBDatabase::kDatabaseFileName; }

    // Another program's connection to the store file, which runs `statements` and then holds
    // whatever they leave (a lock, an open transaction) until it is closed.
    struct OtherProgram {
        sqlite3* db = nullptr;
        OtherProgram(const fs::path& file, const std::vector<std::string>& statements) {
            EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
            for (const auto& statement : statements) {
                char* error = nullptr;
                EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK)
                    << statement << ": " << (error ? error : "");
                sqlite3_free(error);
            }
        }
        ~OtherProgram() { close(); }
        void close() {
            sqlite3_close(db);
            db = nullptr;
        }
    };

    // The settings rows another program reads from the store file (the engine's own view of it
    // could be empty for many reasons).
    std::vector<std::string> settingsOnDisk() const {
        OtherProgram reader(storeFile(), {});
        std::vector<std::string> ids;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(reader.db, "SELECT id FROM settings ORDER BY id", -1, &statement, nullptr) ==
            SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return ids;
    }

    // The store's size as SQLite counts it: its pages.
    std::int64_t storeBytes() const {
        OtherProgram reader(storeFile(), {});
        std::int64_t pages = 0, pageSize = 0;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(reader.db, "SELECT page_count, page_size FROM pragma_page_count, pragma_page_size",
                               -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            pages = sqlite3_column_int64(statement, 0);
            pageSize = sqlite3_column_int64(statement, 1);
        }
        sqlite3_finalize(statement);
        return pages * pageSize;
    }
};

// The engine's store, with a stored ad and a setting, held by another program as the engine
// opens it: the engine waits, then runs without it this run, and the log says the store was
// busy. Nothing of the store is lost; the next start, once the other program has let go, uses
// it as it was.
TEST_F(StoreOpeningTest, AStoreAnotherProgramHoldsIsLeftAsItIs) {
    struct Case {
        const char* what;
        std::vector<std::string> held;
    };
    const Case cases[] = {
        {"a connection that keeps the store to itself",
         {"PRAGMA locking_mode=EXCLUSIVE", "BEGIN EXCLUSIVE", "SELECT count(*) FROM settings"}},
        {"a write in progress on the store turned back to a rollback journal",
         {"PRAGMA journal_mode=DELETE", "BEGIN EXCLUSIVE", "INSERT INTO settings VALUES ('other', 'x')"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(store());
        {
            auto database = CBDatabase::create();
            database->init();
            ASSERT_TRUE(database->isOpen());
            database->sqlExecute("INSERT INTO settings (id, data) VALUES ('cbDisabled', '0')");
            ASSERT_TRUE(database->sqlExecuteFromScript(
                "CREATE TABLE ads (slotName TEXT, dlTime INTEGER, expiration INTEGER, trackers TEXT, "
                "PRIMARY KEY (slotName, dlTime))"));
            ASSERT_TRUE(database->sqlExecuteFromScript("INSERT INTO ads VALUES ('cbBanner', 7, 9, '')"));
        }
        write(store() / "thesis.docx", "the person's");
        const std::vector<std::string> settings = {"cbDisabled", "version"};
        ASSERT_EQ(settingsOnDisk(), settings);

        OtherProgram other(storeFile(), c.held);
        platform::LogCapture log;
        auto database = CBDatabase::create();
        database->init();
        EXPECT_TRUE(database->initialized());
        EXPECT_FALSE(database->isOpen()) << "the engine runs without its store this run";
        EXPECT_TRUE(log.contains("CBDatabase: the store is busy"));
        EXPECT_FALSE(log.contains("damaged"));
        EXPECT_FALSE(log.contains("making it again"));
        EXPECT_TRUE(database->sqlExecute("SELECT 1").empty());
        EXPECT_FALSE(database->recoverIfGone()) << "a held store is not taken for one that has gone";
        EXPECT_FALSE(log.contains("making it again"));
        database.reset();

        other.close();
        EXPECT_EQ(settingsOnDisk(), settings) << "the store's settings survive";
        EXPECT_EQ(read(store() / "thesis.docx"), "the person's");
        auto next = CBDatabase::create();
        next->init();
        ASSERT_TRUE(next->isOpen());
        EXPECT_EQ(next->sqlExecute("SELECT slotName, dlTime FROM ads"),
                  (platform::Array{Value(platform::Array{Value("cbBanner"), Value(7)})}));
        EXPECT_EQ(next->sqlExecute("SELECT data FROM settings WHERE id='cbDisabled'"),
                  (platform::Array{Value(platform::Array{Value("0")})}));
    }
}

// A store grown past the engine's bound outside the app (settings rows written by another
// program) is made again at the start, within the bound, and stays within it start after
// start; the person's file beside it stays. A store within the bound keeps its rows.
TEST_F(StoreOpeningTest, AStoreOverItsBoundIsMadeAgainWithinIt) {
    struct Case {
        const char* what;
        std::int64_t rows; // settings rows of 48 KiB each
        bool overBound;
    };
    const Case cases[] = {
        {"a store of 48 MB", 1024, true},
        {"a store of 24 MB", 512, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(store());
        fs::create_directories(store());
        write(store() / "thesis.docx", "the person's");
        {
            OtherProgram maker(storeFile(), {"CREATE TABLE settings ('id' TEXT PRIMARY KEY, 'data' BLOB)",
                                             "INSERT INTO settings VALUES ('version', '3.1.2')",
                                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                             "WHERE i < " +
                                                 std::to_string(c.rows) +
                                                 ") INSERT INTO settings SELECT 'row' || i, zeroblob(49152) "
                                                 "FROM n"});
        }
        ASSERT_EQ(storeBytes() > CBDatabase::kMaxStoreBytes, c.overBound);
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            platform::LogCapture log;
            auto database = CBDatabase::create();
            database->init();
            ASSERT_TRUE(database->isOpen());
            EXPECT_EQ(log.contains("over its bound"), c.overBound && start == 0);
            EXPECT_LE(storeBytes(), CBDatabase::kMaxStoreBytes);
            const auto rows = database->sqlExecute("SELECT count(*) FROM settings");
            EXPECT_EQ(rows, (platform::Array{Value(platform::Array{Value(static_cast<long long>(c.overBound ? 1 : c.rows + 1))})}));
            EXPECT_EQ(database->sqlExecute("SELECT data FROM settings WHERE id='version'"),
                      (platform::Array{Value(platform::Array{Value("3.1.2")})}));
            EXPECT_EQ(read(store() / "thesis.docx"), "the person's");
        }
    }
}

} // namespace
