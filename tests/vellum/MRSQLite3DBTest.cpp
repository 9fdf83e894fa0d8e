// The SQLite database base on real SQLite in a temporary Library folder: where files go,
// opening and its failures, column upgrades, bound statements and transactions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

#include <sqlite3.h>

#include "AnalyticsRecorder.h"
#include "vellum/tracking/MRSQLite3DB.h"

using namespace vellum;
namespace fs = std::filesystem;

namespace {

// The store's name; the file is made as this name plus ".sql" inside the subfolder, so the tests
// expect MRTracking.sql.
constexpr const char* kName = "MRTracking";
// Subfolder under the Library folder, relative and with a slash, so opening has to create two
// nested folders.
constexpr const char* kSubfolder = "Vellum/MRTracking";

// Gives each test a fresh temporary folder, and every test in this suite builds its databases
// inside it.
class MRSQLite3DBTest : public ::testing::Test {
  protected:
    // library_ is declared before log_, and members are built in declaration order, so the folder
    // already exists when it is handed to the recorder.
    MRSQLite3DBTest() : library_(makeTemporaryFolder()), log_(library_) {}
    // Removes the whole temporary tree after each test so no store leaks into the next one.
    ~MRSQLite3DBTest() override {
        std::error_code ec;
        // The error_code overload is used so a cleanup failure cannot throw out of a destructor.
        fs::remove_all(library_, ec);
    }

    static fs::path makeTemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "vellum-library-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place and creates the folder, which is why the
        // string's writable buffer is passed; it returns null on failure.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        return pattern;
    }

    // Runs a query and collects column 0 of every row as text, with SQL NULL turned into "NULL". A
    // failed query fails the calling test and shows the error message. The count test relies on
    // the integer coming back as text, for example "1".
    std::vector<std::string> names(MRSQLite3DB& db, const char* sql) {
        std::vector<std::string> out;
        EXPECT_TRUE(db.query(sql, {}, [&](const MRSQLite3DB::Row& row) {
            out.push_back(row.text(0).value_or("NULL"));
        })) << db.errorMessage();
        return out;
    }

    fs::path library_;
    vellumtest::AnalyticsRecorder log_;
};

} // namespace

TEST_F(MRSQLite3DBTest, CreatesTheFileUnderTheLibraryFolderAndReopensIt) {
    // Before anything is opened, the existence check must answer no in a folder that is still
    // empty.
    EXPECT_FALSE(MRSQLite3DB::databaseExistsInDocumentsSubdir(kName, kSubfolder));
    {
        MRSQLite3DB db(kName, kSubfolder);
        ASSERT_TRUE(db.dbOK());
        EXPECT_NE(db.database(), nullptr);
        // The inner block closes the connection at its end, so the file check and the reopen below
        // see a finished file.
        ASSERT_TRUE(db.executeScript("CREATE TABLE t (name TEXT); INSERT INTO t VALUES ('kept');"));
    }
    EXPECT_TRUE(fs::is_regular_file(library_ / "Vellum" / "MRTracking" / "MRTracking.sql"));
    EXPECT_TRUE(MRSQLite3DB::databaseExistsInDocumentsSubdir(kName, kSubfolder));

    // The second connection reads the row the first one wrote. This shows that opening an existing
    // file keeps its data and does not recreate it.
    MRSQLite3DB again(kName, kSubfolder);
    EXPECT_EQ(names(again, "SELECT name FROM t"), std::vector<std::string>{"kept"});
    // A successful open, script and reopen write nothing to either log.
    EXPECT_TRUE(log_.internal.empty());
    EXPECT_TRUE(log_.always.empty());
}

TEST_F(MRSQLite3DBTest, WithoutASubfolderThereIsNoDatabaseAndNoFile) {
    MRSQLite3DB db(kName, "");
    EXPECT_FALSE(db.dbOK());
    EXPECT_EQ(db.database(), nullptr);
    // An empty subfolder is rejected before any folder or file is created.
    EXPECT_TRUE(fs::is_empty(library_));

    // Every statement then fails, each the way its operation reports it.
    EXPECT_FALSE(db.execute("CREATE TABLE t (a)"));
    // Only the column check logs in this state. execute and executeScript just return false, so
    // the internal log holds exactly one entry.
    EXPECT_EQ(db.errorMessage(), "database is not open");
    EXPECT_FALSE(db.executeScript("CREATE TABLE t (a)"));
    EXPECT_FALSE(db.columnNamed("a", "t"));
    EXPECT_EQ(log_.internal,
              std::vector<std::string>{"columnsFromTable select failed: 'database is not open'"});
}

TEST_F(MRSQLite3DBTest, FailuresToOpenAreLoggedAndLeaveNoConnection) {
    // A file where the folder should be: the folder cannot be made, SQLite is never asked.
    std::ofstream(library_ / "Blocked") << "a file";
    // The file named Blocked sits where a folder is needed, so creating Blocked/Sub fails. That
    // failure goes to the always log, not the internal one.
    MRSQLite3DB blocked(kName, "Blocked/Sub");
    EXPECT_FALSE(blocked.dbOK());
    EXPECT_EQ(log_.always, std::vector<std::string>{"Failed to create DB path."});
    EXPECT_TRUE(log_.internal.empty());

    // A folder where the file should be: SQLite cannot open it.
    fs::create_directories(library_ / "Vellum" / "Odd" / "Name.sql");
    MRSQLite3DB odd("Name", "Vellum/Odd");
    EXPECT_FALSE(odd.dbOK());
    // The internal log starts empty here, so this opening failure must be its only entry. The
    // message includes the full path that SQLite was given.
    ASSERT_EQ(log_.internal.size(), 1u);
    EXPECT_EQ(log_.internal[0], "failed to open database '" + (library_ / "Vellum/Odd/Name.sql").string() +
                                    "' with message 'unable to open database file'.");

    // Names that would leave the Library folder are refused before anything is made.
    for (auto [name, subfolder] : {std::pair{"../escape", "Vellum"}, std::pair{"x", "../../outside"},
                                   std::pair{"x", "/absolute"}, std::pair{"", "Vellum"}}) {
        // Each pair is either a relative path that climbs out with "..", an absolute subfolder or
        // an empty name. None of them may open a connection or count as existing.
        MRSQLite3DB refused(name, subfolder);
        EXPECT_FALSE(refused.dbOK()) << name << " in " << subfolder;
        EXPECT_FALSE(MRSQLite3DB::databaseExistsInDocumentsSubdir(name, subfolder));
    }
    // For example, "../escape" under Vellum would resolve to escape.sql in the system temporary
    // folder, and "../../outside" would resolve to a folder beside it. Neither may exist
    // afterwards.
    EXPECT_FALSE(fs::exists(library_.parent_path() / "escape.sql"));
    EXPECT_FALSE(fs::exists(library_.parent_path().parent_path() / "outside"));
}

// A link someone put at the store's name or at its folder, before the opening or after it:
// the store is opened and written only in its own folder, and the person's folder keeps its
// files as they were, with nothing new in it.
TEST_F(MRSQLite3DBTest, NoLinkLeadsTheStoreOutOfItsFolder) {
    // The folder where the store belongs and a neighbouring folder standing for someone else's
    // files.
    const fs::path store = library_ / "Vellum" / "MRTracking";
    const fs::path person = library_ / "Person";
    // One scenario: a description, a setup run before opening, and an action run while the store
    // is open.
    struct Row {
        const char* what;
        std::function<void()> before;     // laid out before the opening
        std::function<void()> afterOpen;  // done while the store is open
    };
    // The first link dangles, so following it would create new.sql in the person's folder. The
    // second would open and change the existing ledger.
    const Row rows[] = {
        {"a link at the store's name to a name of the person's",
         [&] { fs::create_symlink(person / "new.sql", store / "MRTracking.sql"); }, [] {}},
        {"a link at the store's name to the person's own database",
         [&] { fs::create_symlink(person / "ledger.sql", store / "MRTracking.sql"); }, [] {}},
        {"a link at the store's folder",
         [&] {
             fs::remove_all(store);
             fs::create_directory_symlink(person, store);
         },
         [] {}},
        {"the store's folder swapped for a link while it is open", [] {},
         [&] {
             fs::rename(store, library_ / "Vellum" / "MRTracking.away");
             fs::create_directory_symlink(person, store);
         }},
    };
    // Each scenario starts from a rebuilt store folder and a rebuilt person's folder, so links
    // from the previous row are gone.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(library_ / "Vellum");
        fs::remove_all(person);
        fs::create_directories(store);
        fs::create_directories(person);
        {
            sqlite3* db = nullptr;
            // The person's database is written with plain SQLite, outside the class under test, so
            // that any later change to it shows up as a difference in bytes.
            ASSERT_EQ(sqlite3_open((person / "ledger.sql").c_str(), &db), SQLITE_OK);
            sqlite3_exec(db, "CREATE TABLE ledger (entry TEXT); INSERT INTO ledger VALUES ('mine')", nullptr,
                         nullptr, nullptr);
            sqlite3_close(db);
        }
        std::ofstream(person / "notes.txt") << "the person's notes";
        // Maps each file name in the person's folder to its full contents. Comparing two snapshots
        // therefore catches new files, such as a created database or journal, as well as edits.
        auto snapshot = [&] {
            std::map<std::string, std::string> items;
            for (const auto& entry : fs::directory_iterator(person)) {
                std::ifstream in(entry.path(), std::ios::binary);
                items[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
            }
            return items;
        };
        const auto before = snapshot();
        row.before();
        {
            MRSQLite3DB db(kName, kSubfolder);
            row.afterOpen();
            // The results of these writes are not checked, because they may fail. The only claim
            // under test is that the person's folder is unchanged.
            db.executeScript("CREATE TABLE t (name TEXT); INSERT INTO t VALUES ('app');");
            db.runInTransaction([&] { return db.execute("INSERT INTO t VALUES (?1)", {std::string("more")}); });
        }
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(MRSQLite3DBTest, ColumnsAreFoundExactlyAndMissingOnesAdded) {
    MRSQLite3DB db(kName, kSubfolder);
    ASSERT_TRUE(
        db.executeScript("CREATE TABLE v2TrackedEvents (dbID INTEGER PRIMARY KEY, eventType CHAR(50));"));
    // The columns come back in table order, and the result compares equal to a plain vector when
    // the table exists.
    EXPECT_EQ(db.columnsFromTable("v2TrackedEvents"), (std::vector<std::string>{"dbID", "eventType"}));
    EXPECT_TRUE(db.columnNamed("eventType", "v2TrackedEvents"));
    EXPECT_FALSE(db.columnNamed("EventType", "v2TrackedEvents")) << "letter case counts";

    EXPECT_TRUE(db.addColumn("appVersion CHAR(20)", "v2TrackedEvents"));
    EXPECT_TRUE(db.columnNamed("appVersion", "v2TrackedEvents"));
    EXPECT_EQ(log_.internal.back(), "added a column (appVersion CHAR(20)) to the v2TrackedEvents table.");

    // A missing table: the check answers no after logging, and adding then fails, logged.
    EXPECT_FALSE(db.columnNamed("adSlot", "runForecasting"));
    EXPECT_EQ(log_.internal.back(), "columnsFromTable select failed: 'no such table: runForecasting'");
    EXPECT_FALSE(db.addColumn("adSlot CHAR(50)", "runForecasting"));
    EXPECT_EQ(log_.internal.back(), "error adding column (adSlot CHAR(50)): 'no such table: runForecasting'");

    // Definitions that are more than a name and a type are refused, and change nothing.
    for (const char* definition : {"x INTEGER; DROP TABLE v2TrackedEvents", "x TEXT DEFAULT 'a'", "x -- note",
                                   "", "1x INTEGER", "x\"y TEXT"}) {
        EXPECT_FALSE(db.addColumn(definition, "v2TrackedEvents")) << definition;
        EXPECT_EQ(log_.internal.back(),
                  "error adding column (" + std::string(definition) + "): 'invalid column definition'");
    }
    EXPECT_EQ(db.columnsFromTable("v2TrackedEvents"),
              (std::vector<std::string>{"dbID", "eventType", "appVersion"}));

    // Table names are quoted as identifiers, never pasted.
    ASSERT_TRUE(db.executeScript("CREATE TABLE \"odd \"\"name\"\"\" (a);"));
    EXPECT_EQ(db.columnsFromTable("odd \"name\""), std::vector<std::string>{"a"});
    EXPECT_TRUE(db.addColumn("b TEXT", "odd \"name\""));
    // The whole string is looked up as a single table name, so no such table exists and no result
    // is returned. The next line shows that the table survived.
    EXPECT_FALSE(db.columnsFromTable("v2TrackedEvents; DROP TABLE v2TrackedEvents"));
    EXPECT_TRUE(db.columnNamed("dbID", "v2TrackedEvents"));
}

TEST_F(MRSQLite3DBTest, ValuesAreBoundNeverPasted) {
    MRSQLite3DB db(kName, kSubfolder);
    ASSERT_TRUE(db.executeScript("CREATE TABLE t (s TEXT, i INTEGER, r REAL, b BLOB, n TEXT);"));
    // If this text were pasted into the SQL, it would close the string and drop the table. When
    // bound, it is stored as-is.
    const std::string hostile = "O'Brien'); DROP TABLE t; --";
    ASSERT_TRUE(
        db.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
                   {hostile, std::int64_t{-4294967296}, 2.5, std::vector<std::uint8_t>{0, 1, 255}, nullptr}))
        << db.errorMessage();
    int rows = 0;
    ASSERT_TRUE(
        db.query("SELECT s, i, r, b, n FROM t WHERE s = ?", {hostile}, [&](const MRSQLite3DB::Row& row) {
            ++rows;
            EXPECT_EQ(row.columnCount(), 5);
            EXPECT_EQ(row.text(0), hostile);
            EXPECT_EQ(row.integer(1), -4294967296);
            EXPECT_EQ(row.real(2), 2.5);
            EXPECT_EQ(row.blob(3), (std::vector<std::uint8_t>{0, 1, 255}));
            EXPECT_TRUE(row.isNull(4));
            EXPECT_EQ(row.text(4), std::nullopt);
        }));
    EXPECT_EQ(rows, 1);

    // Mistakes are reported, never half-run.
    EXPECT_FALSE(db.execute("INSERT INTO t (s) VALUES (?)", {}));
    EXPECT_EQ(db.errorMessage(), "the number of values does not match the statement's parameters");
    EXPECT_FALSE(db.execute("DELETE FROM t; DROP TABLE t"));
    EXPECT_EQ(db.errorMessage(), "only one statement can run at a time");
    EXPECT_FALSE(db.execute("SELEC 1"));
    EXPECT_NE(db.errorMessage().find("syntax error"), std::string::npos) << db.errorMessage();
    // A count of one shows that none of the three failed statements ran, including the DELETE.
    EXPECT_EQ(names(db, "SELECT count(*) FROM t"), std::vector<std::string>{"1"});
}

TEST_F(MRSQLite3DBTest, ChangesThatBelongTogetherCommitOrRollBackTogether) {
    MRSQLite3DB db(kName, kSubfolder);
    ASSERT_TRUE(db.executeScript(
        "CREATE TABLE events (name TEXT NOT NULL); CREATE TABLE stats (name TEXT NOT NULL);"));
    // Runs both inserts in one group. A NOT NULL violation in the second insert makes the lambda
    // return false.
    auto insertBoth = [&](SQLValue event, SQLValue stat) {
        return db.runInTransaction([&] {
            return db.execute("INSERT INTO events VALUES (?)", {event}) &&
                   db.execute("INSERT INTO stats VALUES (?)", {stat});
        });
    };
    EXPECT_TRUE(insertBoth(std::string("a"), std::string("a")));
    // "b" goes into events first, and then the NULL stat fails.
    EXPECT_FALSE(insertBoth(std::string("b"), nullptr)) << "the second insert fails";
    EXPECT_NE(db.errorMessage().find("NOT NULL"), std::string::npos) << db.errorMessage();
    EXPECT_EQ(names(db, "SELECT name FROM events"), std::vector<std::string>{"a"})
        << "the first was rolled back";

    // The exception escapes runInTransaction, and the check on the next line confirms that the
    // insert of 'c' made before the throw was undone.
    EXPECT_THROW(db.runInTransaction([&]() -> bool {
        db.execute("INSERT INTO events VALUES ('c')");
        throw std::runtime_error("interrupted");
    }),
                 std::runtime_error);
    EXPECT_EQ(names(db, "SELECT name FROM events"), std::vector<std::string>{"a"});

    // A failing inner group rolls back alone; the outer one still commits.
    EXPECT_TRUE(db.runInTransaction([&] {
        db.execute("INSERT INTO events VALUES ('outer')");
        EXPECT_FALSE(insertBoth(std::string("inner"), nullptr));
        return true;
    }));
    EXPECT_EQ(names(db, "SELECT name FROM events ORDER BY rowid"), (std::vector<std::string>{"a", "outer"}));
    EXPECT_TRUE(db.execute("INSERT INTO events VALUES ('after')")) << "no transaction was left open";
    // A non-zero autocommit flag means SQLite has no transaction open on the connection.
    EXPECT_TRUE(sqlite3_get_autocommit(db.database()));
}

TEST_F(MRSQLite3DBTest, AFailedCloseIsLoggedAndTheConnectionStillReleased) {
    // The statement is prepared on the store's connection and still unfinalized when the store is
    // destroyed, so the close in the destructor fails.
    sqlite3_stmt* leaked = nullptr;
    {
        MRSQLite3DB db(kName, kSubfolder);
        ASSERT_EQ(sqlite3_prepare_v2(db.database(), "SELECT 1", -1, &leaked, nullptr), SQLITE_OK);
    }
    // Exactly one internal entry is expected: the failed close, carrying SQLite's own message.
    ASSERT_EQ(log_.internal.size(), 1u);
    EXPECT_EQ(log_.internal[0], "error: failed to close database with message 'unable to close due to "
                                "unfinalized statements or unfinished backups'.");
    sqlite3_finalize(leaked); // the deferred close completes here (no leak under the sanitizer)
}

TEST(MRSQLite3DBText, StringWithUTF8String) {
    // A null pointer gives no string at all, which keeps it distinct from the empty string on the
    // next line. Multibyte UTF-8 text passes through unchanged.
    EXPECT_EQ(MRSQLite3DB::stringWithUTF8String(nullptr), std::nullopt);
    EXPECT_EQ(MRSQLite3DB::stringWithUTF8String(""), "");
    EXPECT_EQ(MRSQLite3DB::stringWithUTF8String("Zürich"), "Zürich");
}
