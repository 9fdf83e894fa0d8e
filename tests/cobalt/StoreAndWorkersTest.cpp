// The store (version wipe, statements, records through the DB thread, the authorizer on
// scripts' statements), the codecs, and the worker threads with their commands and wake-ups.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "CobaltTestSupport.h"
#include "cobalt/CBAsyncCommand.h"
#include "cobalt/CBClientManager.h"
#include "cobalt/CBCodecs.h"
#include "cobalt/CBDatabase.h"
#include "cobalt/CBPaths.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/runloop/RunLoop.h"
#include "services/VellumAdEndpoints.h"
#include "support/ManualClockScope.h"
#include "support/ToolMadeArchives.h"

namespace {

using namespace cobalt;
using platform::Value;
namespace fs = std::filesystem;

class StoreTest : public cobalttest::CobaltTest {};

TEST_F(StoreTest, AStoreOfAnotherVersionIsWipedAndTheUserFilesStay) {
    write(store() / "Config" / "1_1.0" / "driver.js", "old");
    write(store() / "Content" / "cbBanner" / "7" / "index.html", "old ad");
    write(store() / "thesis.docx", "the person's");
    write(documents() / "my-notes.txt", "mine");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((store() / "cobaltdb.sql").c_str(), &db), SQLITE_OK);
        sqlite3_exec(db,
                     "CREATE TABLE settings ('id' TEXT PRIMARY KEY, 'data' BLOB);"
                     "INSERT INTO settings VALUES('version', '3.1.1');",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // A stale journal beside the old store would be rolled into the fresh one.
    write(store() / "cobaltdb.sql-journal", "stale");
    write(store() / "cobaltdb.sql-wal", "stale");
    auto database = CBDatabase::create();
    database->init();
    EXPECT_TRUE(database->initialized());
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(store()))
        left.insert(e.path().filename().string());
    // Only the engine's own names go: a file of the person's in the folder stays, and so do
    // items in Config and Content that the engine has no record of making. The fresh store
    // keeps its write-ahead log beside it.
    EXPECT_EQ(left, (std::set<std::string>{"Config", "Content", "cobaltdb.sql", "cobaltdb.sql-shm",
                                           "cobaltdb.sql-wal", "thesis.docx"}));
    EXPECT_EQ(read(store() / "Content" / "cbBanner" / "7" / "index.html"), "old ad");
    EXPECT_EQ(read(store() / "thesis.docx"), "the person's");
    EXPECT_EQ(read(documents() / "my-notes.txt"), "mine");
    EXPECT_EQ(database->sqlExecute("SELECT id, data FROM settings"),
              (platform::Array{Value(platform::Array{Value("version"), Value("3.1.2")})}));

    // The same version is kept as it is.
    ASSERT_TRUE(database->sqlExecuteFromScript("CREATE TABLE kept (slotName TEXT)"));
    database.reset();
    auto again = CBDatabase::create();
    again->init();
    EXPECT_EQ(again->sqlExecute("SELECT count(*) FROM sqlite_master WHERE name='kept'"),
              (platform::Array{Value(platform::Array{Value(1)})}));
}

// A machine too busy to end any statement within its real-time bound still reads and writes the
// store's version: were either cut short, the next opening would take the store for another
// version's and wipe what the engine keeps.
TEST_F(StoreTest, ABusyMachineNeverCutsTheStoresVersionShort) {
    struct BusyMachine {
        BusyMachine() { CBDatabase::setStatementSecondsForTesting(0.0); }
        ~BusyMachine() { CBDatabase::setStatementSecondsForTesting(std::nullopt); }
    } busy;
    auto versionOnDisk = [&] {
        sqlite3* db = nullptr;
        std::string version;
        if (sqlite3_open_v2((store() / "cobaltdb.sql").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT data FROM settings WHERE id='version'", -1, &s, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW)
                version = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return version;
    };
    auto database = CBDatabase::create();
    database->init();
    EXPECT_EQ(versionOnDisk(), "3.1.2");
    write(store() / "Content" / "cbBanner" / "7" / "index.html", "an ad");
    database.reset();
    auto again = CBDatabase::create();
    again->init();
    EXPECT_EQ(read(store() / "Content" / "cbBanner" / "7" / "index.html"), "an ad");
    // Every other statement keeps its bound.
    EXPECT_EQ(
        again->sqlExecute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                          "SELECT count(*) FROM n"),
        platform::Array{});
}

TEST_F(StoreTest, StatementsAnswerTypedRowsAndScriptsCannotReachOtherFiles) {
    auto database = CBDatabase::create();
    database->init();
    EXPECT_EQ(database->sqlExecute("SELECT 1, 2.5, 'x', NULL, x'0102'"),
              (platform::Array{Value(
                  platform::Array{Value(1), Value(2.5), Value("x"), Value(), Value(platform::Data{1, 2})})}));
    EXPECT_TRUE(database->sqlExecute("UPDATE settings SET data='y' WHERE id='none'").empty());
    EXPECT_TRUE(database->sqlExecute("SELEC nonsense").empty());
    // Values are bound: a quote in an id is matched literally.
    database->sqlExecute("INSERT INTO settings (id, data) VALUES(?, ?)", {Value("it's"), Value("q")});
    EXPECT_EQ(database->sqlExecute("SELECT data FROM settings WHERE id=?", {Value("it's")}).size(), 1u);

    const fs::path other = home.root() / "tmp" / "other.db";
    for (const std::string& statement : std::vector<std::string>{
             "ATTACH DATABASE '" + other.string() + "' AS other", "SELECT load_extension('/tmp/none.so')"}) {
        SCOPED_TRACE(statement);
        EXPECT_FALSE(database->sqlExecuteFromScript(statement));
    }
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(database->sqlExecuteFromScript("SELECT count(*) FROM settings")->size(), 1u);
    EXPECT_FALSE(CBDatabase::isPlainIdentifier("settings; DROP TABLE settings"));
}

// A script's statement calls only the store's listed functions. What the driver script's
// statements and work on plain columns need still runs; the rest is refused, and so are
// triggers and views, which the engine's own statements would run outside a script's bounds,
// and ALTER TABLE.
TEST_F(StoreTest, ScriptStatementsKeepToTheListedFunctions) {
    auto database = CBDatabase::create();
    database->init();
    const char* accepted[] = {
        "CREATE TABLE IF NOT EXISTS ads (slotName TEXT, dlTime INTEGER, expiration INTEGER, trackers TEXT, "
        "PRIMARY KEY (slotName, dlTime))",
        "INSERT OR REPLACE INTO ads (slotName, dlTime, expiration, trackers) VALUES ('banner', 1, 2, 'aGk=')",
        "SELECT count(*), max(dlTime), min(expiration), sum(dlTime), total(dlTime), avg(dlTime), "
        "group_concat(slotName) FROM ads",
        "SELECT length(trackers), substr(slotName, 2), substring(slotName, 2), instr(slotName, 'n'), "
        "replace(slotName, 'b', 'B'), upper(slotName), lower(slotName), hex(trackers), quote(slotName), "
        "length(zeroblob(4)), typeof(dlTime), coalesce(NULL, 1), ifnull(NULL, 1), nullif(1, 2), iif(1, 2, "
        "3), "
        "abs(-1), round(1.5), max(1, 2), min(1, 2), printf('%d', dlTime) FROM ads "
        "WHERE slotName LIKE 'ban%' AND slotName GLOB 'b*'",
        "DELETE FROM ads WHERE slotName='banner' AND dlTime=1",
        "CREATE TABLE scratch (x)",
        "CREATE INDEX scratchByX ON scratch (x)",
    };
    for (const char* statement : accepted) {
        SCOPED_TRACE(statement);
        EXPECT_TRUE(database->sqlExecuteFromScript(statement));
    }
    const char* refused[] = {
        "ALTER TABLE scratch ADD COLUMN y INTEGER",
        "ALTER TABLE scratch RENAME COLUMN x TO y",
        "ALTER TABLE scratch DROP COLUMN x",
        "ALTER TABLE scratch RENAME TO scratch2",
        "SELECT json_group_array(slotName) FROM ads",
        "SELECT json_group_object(slotName, dlTime) FROM ads",
        "SELECT json('[1]')",
        "SELECT '[1]' -> '$[0]'",
        "SELECT date('now')",
        "SELECT random()",
        "SELECT randomblob(8)",
        "SELECT trim('  a  ')",
        "SELECT row_number() OVER () FROM ads",
        "SELECT char(65)",
        "SELECT format('%d', 1)",
        "SELECT sqlite_version()",
        "CREATE TRIGGER kept AFTER DELETE ON ads BEGIN SELECT 1; END",
        "CREATE TEMP TRIGGER kept AFTER DELETE ON ads BEGIN SELECT 1; END",
        "CREATE VIEW adsView AS SELECT 1",
        "CREATE TEMP VIEW ads AS SELECT 'banner' AS slotName",
    };
    for (const char* statement : refused) {
        SCOPED_TRACE(statement);
        EXPECT_FALSE(database->sqlExecuteFromScript(statement));
    }
    EXPECT_EQ(database->sqlExecute("SELECT count(*) FROM sqlite_master WHERE type IN ('trigger', 'view')"),
              (platform::Array{Value(platform::Array{Value(0)})}));
    EXPECT_EQ(database->sqlExecute("SELECT count(*) FROM sqlite_temp_master"),
              (platform::Array{Value(platform::Array{Value(0)})}));
}

// The engine's own table keeps its shape, whatever a script sends: the engine's statements on
// it would evaluate a default, check, index or trigger of the script's. And a script holds no
// transaction that would take the engine's own writes into its rollback, or leave them
// uncommitted when the store closes.
TEST_F(StoreTest, ScriptsKeepTheEnginesTableAsItIsAndHoldNoTransaction) {
    auto database = CBDatabase::create();
    database->init();
    const auto shape = [&] {
        return database->sqlExecute("SELECT type, name, sql FROM sqlite_master WHERE tbl_name='settings' "
                                    "UNION ALL SELECT type, name, sql FROM sqlite_temp_master");
    };
    const auto original = shape();
    ASSERT_EQ(original.size(), 2u) << "the table and its primary key's index";
    const char* refused[] = {
        "DROP TABLE settings",
        "DROP TABLE IF EXISTS main.settings",
        "CREATE TABLE IF NOT EXISTS settings (id TEXT PRIMARY KEY, data BLOB DEFAULT (printf('%.*c', 1000, "
        "'x')))",
        "CREATE TEMP TABLE settings (id TEXT, data BLOB)",
        "CREATE TEMP TABLE Settings AS SELECT 'version' AS id, '0' AS data",
        "ALTER TABLE settings ADD COLUMN extra DEFAULT 1",
        "ALTER TABLE settings RENAME TO kept",
        "ALTER TABLE settings RENAME COLUMN data TO value",
        "CREATE INDEX costly ON settings (instr(hex(data), 'x'))",
        "CREATE INDEX partial ON settings (id) WHERE length(data) > 0",
        "CREATE UNIQUE INDEX byData ON settings (data)",
        "DROP INDEX sqlite_autoindex_settings_1",
        "BEGIN",
        "BEGIN IMMEDIATE",
        "SAVEPOINT held",
        "COMMIT",
        "ROLLBACK",
        "RELEASE held",
    };
    for (const char* statement : refused) {
        SCOPED_TRACE(statement);
        EXPECT_FALSE(database->sqlExecuteFromScript(statement));
        EXPECT_EQ(shape(), original);
    }
    // A script makes no temporary table, nor one qualified into the temporary schema, that
    // could stand for the engine's; nor takes the engine table's name by a rename.
    EXPECT_FALSE(database->sqlExecuteFromScript("CREATE TEMP TABLE scratch (id TEXT, data BLOB)"));
    EXPECT_FALSE(database->sqlExecuteFromScript("CREATE TABLE temp.settings (id TEXT, data BLOB)"));
    ASSERT_TRUE(database->sqlExecuteFromScript("CREATE TABLE scratch (id TEXT, data BLOB)"));
    EXPECT_FALSE(database->sqlExecuteFromScript("ALTER TABLE scratch RENAME TO settings"));
    ASSERT_TRUE(database->sqlExecuteFromScript("DROP TABLE scratch"));
    EXPECT_EQ(shape(), original);
    // The rows are the scripts' to write.
    EXPECT_TRUE(
        database->sqlExecuteFromScript("INSERT OR REPLACE INTO settings (id, data) VALUES ('mine', 1)"));

    // The engine's write between a script's BEGIN and ROLLBACK, or SAVEPOINT and ROLLBACK TO,
    // stays, and is in the file once the store has closed.
    database->sqlExecuteFromScript("BEGIN IMMEDIATE");
    database->sqlExecute("INSERT OR REPLACE INTO settings (id, data) VALUES ('first', 1)");
    database->sqlExecuteFromScript("ROLLBACK");
    database->sqlExecuteFromScript("SAVEPOINT held");
    database->sqlExecute("INSERT OR REPLACE INTO settings (id, data) VALUES ('second', 2)");
    database->sqlExecuteFromScript("ROLLBACK TO held");
    database->sqlExecuteFromScript("BEGIN");
    database->sqlExecute("INSERT OR REPLACE INTO settings (id, data) VALUES ('third', 3)");
    database.reset();
    auto again = CBDatabase::create();
    again->init();
    EXPECT_EQ(
        again->sqlExecute(
            "SELECT id FROM settings WHERE id IN ('mine', 'first', 'second', 'third') ORDER BY data"),
        (platform::Array{Value(platform::Array{Value("first")}), Value(platform::Array{Value("mine")}),
                         Value(platform::Array{Value("second")}), Value(platform::Array{Value("third")})}));
}

// Every statement on the store, the engine's own as much as a script's, keeps the same bounds
// of time and memory: the engine's statements evaluate what a table holds (a default, a
// trigger, an index) and sorts of their own. The tables here are made as a store from before
// the authorizer's rules could hold them, directly in the file.
TEST_F(StoreTest, EveryStatementKeepsTheSameBounds) {
    auto database = CBDatabase::create();
    database->init();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((store() / "cobaltdb.sql").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(
                      db,
                      "CREATE TABLE costlyDefault (id TEXT PRIMARY KEY, "
                      "  data BLOB DEFAULT (length(printf('%.*c', 900000000, 'x'))));"
                      "CREATE TABLE slowTrigger (id TEXT PRIMARY KEY);"
                      "CREATE TRIGGER slow AFTER INSERT ON slowTrigger BEGIN "
                      "  SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c "
                      "  WHERE x < 50000000) SELECT x FROM c); END;",
                      nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // Values past the memory bound, in a set or a sort that would otherwise go to disk.
    const std::string large = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 500) "
                              "SELECT replace(hex(zeroblob(15000)), '0', 'a')||x AS v FROM c";
    const auto rowsIn = [&](const char* table) {
        return database->sqlExecute(std::string("SELECT count(*), max(length(data)) FROM ") + table +
                                    " WHERE id='a'");
    };
    // What the statement leaves: its result, and the rows of a table it writes.
    struct Case {
        const char* what;
        std::string statement;
        std::function<void(bool answered)> outcome;
    };
    const Case cases[] = {
        // The text is refused before it is made: no row.
        {"a default that would build a huge text", "INSERT OR REPLACE INTO costlyDefault (id) VALUES ('a')",
         [&](bool answered) {
             EXPECT_FALSE(answered);
             EXPECT_EQ(rowsIn("costlyDefault"), (platform::Array{Value(platform::Array{Value(0), Value()})}));
         }},
        {"a trigger that would run for long", "INSERT INTO slowTrigger (id) VALUES ('a')",
         [&](bool) {
             EXPECT_EQ(database->sqlExecute("SELECT count(*) FROM slowTrigger"),
                       (platform::Array{Value(platform::Array{Value(0)})}));
         }},
        {"a set of distinct values", "SELECT count(DISTINCT v) FROM (" + large + ")",
         [](bool answered) { EXPECT_FALSE(answered); }},
        {"a sort", "SELECT length(v) FROM (" + large + ") ORDER BY v DESC",
         [](bool answered) { EXPECT_FALSE(answered); }},
    };
    for (const auto& c : cases)
        for (const bool fromScript : {false, true}) {
            SCOPED_TRACE(std::string(c.what) +
                         (fromScript ? " (a script's statement)" : " (the engine's statement)"));
            sqlite3_int64 start = 0, highest = 0;
            sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &start, &highest, 1);
            const bool answered = fromScript ? database->sqlExecuteFromScript(c.statement).has_value()
                                             : !database->sqlExecute(c.statement).empty();
            sqlite3_int64 now = 0;
            sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &highest, 0);
            c.outcome(answered);
            EXPECT_LT(highest - start, sqlite3_int64(2 * CBDatabase::kMaxStatementMemoryBytes));
        }
    // The store is whole afterwards.
    EXPECT_EQ(database->sqlExecute("SELECT data FROM settings WHERE id='version'"),
              (platform::Array{Value(platform::Array{Value("3.1.2")})}));
}

// The list of functions holds wherever a statement reaches a function: its own text, and what
// it evaluates from the schema (a default, a check, a generated column, an index expression or
// a partial index's condition, a view, a trigger), for a script's statement and the engine's
// alike. The schema is put in the file beside the engine, as a store from before the rules
// (or a table a script made) holds it. Each statement is refused at the call, so it ends at
// once and writes nothing: a costly trim() would otherwise run for most of a second per call
// and store its row, and printf's precision would loop for half a second before failing.
TEST_F(StoreTest, EveryFunctionAStatementReachesKeepsToTheList) {
    auto database = CBDatabase::create();
    database->init();
    sqlite3* beside = nullptr;
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> closing(nullptr, sqlite3_close);
    ASSERT_EQ(sqlite3_open((store() / "cobaltdb.sql").c_str(), &beside), SQLITE_OK);
    closing.reset(beside);
    // 60000 'a's trimmed of a set of 5001 characters whose only 'a' is last: every character
    // scans the whole set, most of a second for the call.
    const std::string costlyTrim = "trim(replace(hex(zeroblob(30000)), '0', 'a'), "
                                   "replace(hex(zeroblob(2500)), '0', 'b') || 'a')";
    const std::pair<const char*, std::string> expressions[] = {
        {"a costly trim()", costlyTrim},
        {"printf() with a huge precision", "printf('%.*c', 100000000, 'x')"},
        {"char()", "char(120)"},
        {"format()", "format('%d', 1)"},
    };
    struct Route {
        const char* name;
        const char* schema; // "{E}" stands for the expression; a table "log" is there too
        const char* statement;
        long long rowsBefore; // rows of t the schema plants
    };
    const Route routes[] = {
        {"its own text", "CREATE TABLE t (id, v)", "INSERT INTO t (id, v) VALUES (1, {E})", 0},
        {"a default", "CREATE TABLE t (id, v DEFAULT ({E}))", "INSERT INTO t (id) VALUES (1)", 0},
        {"a check", "CREATE TABLE t (id, v, CHECK (({E}) IS NOT 'never'))",
         "INSERT INTO t (id, v) VALUES (1, 1)", 0},
        {"a stored generated column", "CREATE TABLE t (id, v AS ({E}) STORED)",
         "INSERT INTO t (id) VALUES (1)", 0},
        // Added after the row, so the planting does not work the column out.
        {"a virtual generated column",
         "CREATE TABLE t (id); INSERT INTO t (id) VALUES (1); ALTER TABLE t ADD COLUMN v AS ({E}) VIRTUAL",
         "SELECT v FROM t", 1},
        {"an index expression", "CREATE TABLE t (id, v); CREATE INDEX tv ON t (({E}))",
         "INSERT INTO t (id, v) VALUES (1, 1)", 0},
        {"a partial index", "CREATE TABLE t (id, v); CREATE INDEX tp ON t (id) WHERE ({E}) IS NOT 'never'",
         "INSERT INTO t (id, v) VALUES (1, 1)", 0},
        {"a view", "CREATE TABLE t (id, v); CREATE VIEW tv AS SELECT {E} AS v",
         "INSERT INTO t (id, v) SELECT 1, v FROM tv", 0},
        {"a trigger",
         "CREATE TABLE t (id, v); CREATE TRIGGER tt AFTER INSERT ON t BEGIN INSERT INTO log (v) VALUES "
         "({E}); END",
         "INSERT INTO t (id, v) VALUES (1, 1)", 0},
    };
    const auto withExpression = [](std::string text, const std::string& expression) {
        for (auto at = text.find("{E}"); at != std::string::npos;
             at = text.find("{E}", at + expression.size()))
            text.replace(at, 3, expression);
        return text;
    };
    const auto count = [&](const char* table) {
        const auto rows = database->sqlExecute(std::string("SELECT count(*) FROM ") + table);
        return rows.empty() ? -1 : rows[0].at(0)->intOr(-1);
    };
    for (const auto& [what, expression] : expressions)
        for (const auto& route : routes)
            for (const bool fromScript : {true, false}) {
                SCOPED_TRACE(std::string(route.name) + ", " + what +
                             (fromScript ? " (a script's statement)" : " (the engine's statement)"));
                const std::string schema = "DROP VIEW IF EXISTS tv; DROP TABLE IF EXISTS t; DROP TABLE IF "
                                           "EXISTS log; CREATE TABLE log (v); " +
                                           withExpression(route.schema, expression);
                ASSERT_EQ(sqlite3_exec(beside, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
                    << sqlite3_errmsg(beside);
                const std::string statement = withExpression(route.statement, expression);
                const auto started = std::chrono::steady_clock::now();
                std::optional<platform::Array> answer;
                if (fromScript)
                    answer = database->sqlExecuteFromScript(statement);
                else if (auto rows = database->sqlExecute(statement); !rows.empty())
                    answer = rows;
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
                // The statement is refused, or (a default read for a row older than its column,
                // which is worked out before the statement runs) reads no value the function
                // made. The engine's statements answer no rows either way.
                if (fromScript || route.rowsBefore > 0) {
                    EXPECT_TRUE(!answer || *answer == (platform::Array{Value(platform::Array{Value()})}))
                        << Value(*answer).toJSON();
                }
                EXPECT_EQ(count("t"), route.rowsBefore);
                EXPECT_EQ(count("log"), 0);
                // Only a guard against a statement that runs on: the refusal comes at the call.
                EXPECT_LT(took.count(), 3.0);
            }
    // The store is whole afterwards, and the listed functions run as before.
    EXPECT_EQ(database->sqlExecuteFromScript("SELECT printf('%d-%s', 7, 'x'), upper('a')"),
              (platform::Array{Value(platform::Array{Value("7-x"), Value("A")})}));
}

// The engine's own statements never wait long behind a script's: each statement of a script
// ends within its bound, inside every function call too, so the store's lock is held that long
// at most. Eight costly defaults on a script's own table (as in the test above) held it for
// seconds per row.
TEST_F(StoreTest, TheEnginesStatementsNeverWaitLongBehindAScripts) {
    auto database = CBDatabase::create();
    database->init();
    const std::string costlyTrim = "trim(replace(hex(zeroblob(30000)), '0', 'a'), "
                                   "replace(hex(zeroblob(2500)), '0', 'b') || 'a')";
    std::string table = "CREATE TABLE costly (id";
    for (int i = 0; i < 8; ++i)
        table += ", c" + std::to_string(i) + " DEFAULT (" + costlyTrim + ")";
    ASSERT_TRUE(database->sqlExecuteFromScript(table + ")"));
    std::atomic<bool> started{false}, done{false};
    std::thread script([&] {
        started = true;
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(
                database->sqlExecuteFromScript("INSERT INTO costly (id) VALUES (" + std::to_string(i) + ")"));
        done = true;
    });
    while (!started)
        std::this_thread::yield();
    std::chrono::duration<double> longest{0};
    do {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(database->sqlExecute("SELECT data FROM settings WHERE id='version'"),
                  (platform::Array{Value(platform::Array{Value("3.1.2")})}));
        longest = std::max<std::chrono::duration<double>>(longest, std::chrono::steady_clock::now() - asked);
    } while (!done);
    script.join();
    // Only a guard: each of the script's statements is refused at its first call.
    EXPECT_LT(longest.count(), 3.0);
    EXPECT_EQ(database->sqlExecute("SELECT count(*) FROM costly"),
              (platform::Array{Value(platform::Array{Value(0)})}));
}

// printf's widths and precisions are bounded before it formats, together, whether they stand in
// the format or come from the arguments: a precision of 2^31 on %c loops for seconds before the
// length limit fails it, and one of 65536 takes a good part of a second. Each conversion takes its arguments
// in turn, so the one a '*' takes is found past "%%" and "%n", which take none.
TEST_F(StoreTest, PrintfWidthsAndPrecisionsAreBoundedBeforeItFormats) {
    auto database = CBDatabase::create();
    database->init();
    const char* refused[] = {
        "printf('%.*c', 2147483647, 'x')",
        "printf('%.2147483647c', 'x')",
        "printf('%2147483647c', 'x')",
        "printf('%*c', -2147483648, 'x')",
        "printf('%*.*c', 10, 2147483647, 'x')",
        "printf('%!.*c', 2147483647, 'x')",
        "printf('%-0999999999999999999999.3c', 'x')",
        "printf('%d%.*c', 1, 2147483647, 'x')",
        "printf('%n%.*c', 2147483647, 'x')",
        "printf('%%%.*c', 2147483647, 'x')",
        "printf('%.*c', 4294967297, 'x')", // 1 once narrowed to an int
        "printf('%.*c', '2147483647', 'x')",
        "printf('%.40000c%.40000c', 'x', 'y')",
        "printf('%.600c%.500c', 'x', 'y')",
        "printf('%.*c', 65536, 'x')",
    };
    for (const char* call : refused) {
        SCOPED_TRACE(call);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(database->sqlExecuteFromScript(std::string("SELECT ") + call));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took.count(), 3.0) << "only a guard: the call is refused before it formats";
    }
    const std::pair<const char*, Value> formatted[] = {
        {"printf('%.*c|%5d|%-3s|%%|%n%.2f', 3, 'x', 42, 'ab', 3.14159)", Value("xxx|   42|ab |%|3.14")},
        {"printf('%.*c', 8, 'y')", Value("yyyyyyyy")},
        {"length(printf('%.600c%.424c', 'x', 'y'))", Value(1024)},
        {"printf('%.3s%%', 'abcdef')", Value("abc%")},
        {"printf(NULL, 1)", Value()},
        {"printf('%d', 'not a number')", Value("0")},
    };
    for (const auto& [call, expected] : formatted) {
        SCOPED_TRACE(call);
        EXPECT_EQ(database->sqlExecuteFromScript(std::string("SELECT ") + call),
                  (platform::Array{Value(platform::Array{expected})}));
    }
}

// A statement that writes and is then cut short leaves nothing written, even when the cut
// comes at its very end, after it has done all its work: here it is cancelled before it
// starts, and the first progress check comes once its row is in.
TEST_F(StoreTest, AStatementCutShortLeavesNothingWritten) {
    auto database = CBDatabase::create();
    database->init();
    ASSERT_TRUE(database->sqlExecuteFromScript("CREATE TABLE t (a, b, c, d, e, f, g, h)"));
    const std::atomic<bool> cancelled{true};
    const std::string inserts[] = {
        "INSERT INTO t VALUES (1, 2, 3, 4, 5, 6, 7, 8)",
        "INSERT INTO t VALUES (upper('a'), lower('B'), substr('abc', 2), replace('a', 'a', 'b'), hex('c'), "
        "quote('d'), length('e'), abs(-1))",
    };
    for (const auto& insert : inserts) {
        SCOPED_TRACE(insert);
        EXPECT_FALSE(database->sqlExecuteFromScript(insert, &cancelled));
        EXPECT_EQ(database->sqlExecute("SELECT count(*) FROM t"),
                  (platform::Array{Value(platform::Array{Value(0)})}));
    }
    ASSERT_FALSE(database->sqlExecuteFromScript("CREATE TABLE u (x)", &cancelled));
    EXPECT_EQ(database->sqlExecute("SELECT count(*) FROM sqlite_master WHERE name='u'"),
              (platform::Array{Value(platform::Array{Value(0)})}));
    // Not cancelled, the same statement is written, and the store takes the next one.
    EXPECT_TRUE(database->sqlExecuteFromScript(inserts[1]));
    EXPECT_EQ(database->sqlExecute("SELECT count(*) FROM t"),
              (platform::Array{Value(platform::Array{Value(1)})}));
}

// What one store keeps on disk: a write-ahead log beside it, so that a commit does not wait
// for the disk, and the store stays whole after a crash.
TEST_F(StoreTest, TheStoreKeepsAWriteAheadLog) {
    auto database = CBDatabase::create();
    database->init();
    EXPECT_EQ(database->sqlExecute("PRAGMA journal_mode"),
              (platform::Array{Value(platform::Array{Value("wal")})}));
    EXPECT_EQ(database->sqlExecute("PRAGMA synchronous"),
              (platform::Array{Value(platform::Array{Value(1)})}));
    // Temporary files as files, which the folder layer holds in memory: sorts go in short runs.
    EXPECT_EQ(database->sqlExecute("PRAGMA temp_store"), (platform::Array{Value(platform::Array{Value(1)})}));
    // A commit left in the log when the store closes is there at the next opening.
    database->sqlExecute("INSERT INTO settings (id, data) VALUES ('kept', 1)");
    database.reset();
    EXPECT_TRUE(fs::exists(store() / "cobaltdb.sql-wal"));
    auto again = CBDatabase::create();
    again->init();
    EXPECT_EQ(again->sqlExecute("SELECT data FROM settings WHERE id='kept'"),
              (platform::Array{Value(platform::Array{Value(1)})}));
}

TEST_F(StoreTest, RecordsTravelThroughTheDatabaseThread) {
    auto database = CBDatabase::create();
    database->init();
    auto manager =
        std::make_shared<CBAsyncCommandManager>(CBAsyncCommandQueue::create(), "CBDBQueryManager thread");
    database->setQueryManager(manager);
    const platform::Data bytes{0, 1, 2, 250, 255};
    database->setRecordData("blob", "settings", bytes);
    database->setRecordNumber("count", "settings", -42);
    std::optional<Value> data, number, missing;
    bool missingAnswered = false;
    database->fetchDataForRecordID("blob", "settings", [&](std::optional<Value> v) { data = v; });
    database->fetchNumberForRecordID("count", "settings", [&](std::optional<Value> v) { number = v; });
    database->fetchStringForRecordID("none", "settings", [&](std::optional<Value> v) {
        missing = v;
        missingAnswered = true;
    });
    ASSERT_TRUE(waitFor([&] { return data && number && missingAnswered; }));
    EXPECT_EQ(*data, Value(bytes));
    EXPECT_EQ(*number, Value(-42));
    EXPECT_FALSE(missing);
    manager->shutdown();
}

TEST_F(StoreTest, APersonsFileNamedCBIsLeftAloneAndTheEngineRunsWithoutAStore) {
    write(store(), "the person's own file");
    auto database = CBDatabase::create();
    database->init();
    EXPECT_TRUE(database->initialized());
    EXPECT_FALSE(database->isOpen());
    EXPECT_TRUE(database->sqlExecute("SELECT 1").empty());
    EXPECT_FALSE(database->sqlExecuteFromScript("SELECT 1"));
    EXPECT_FALSE(database->recoverIfGone());
    EXPECT_EQ(read(store()), "the person's own file");
    // Once the person's file is gone, the store is made at the next check.
    fs::remove(store());
    EXPECT_TRUE(database->recoverIfGone());
    EXPECT_EQ(database->sqlExecute("SELECT data FROM settings WHERE id='version'"),
              (platform::Array{Value(platform::Array{Value("3.1.2")})}));
}

// The person deletes the store while the engine runs: a write finds it gone (or a check finds
// the file missing), and the store is made again, whole and bounded, with the handler told.
TEST_F(StoreTest, AStoreThatHasGoneIsMadeAgain) {
    struct Case {
        const char* what;
        std::function<void(CBDatabase&)> notice;
    };
    const Case cases[] = {
        {"a write by the engine",
         [](CBDatabase& d) { d.sqlExecute("INSERT INTO settings VALUES('a', 'b')"); }},
        {"a script's write",
         [](CBDatabase& d) { d.sqlExecuteFromScript("CREATE TABLE scriptTable (slotName TEXT)"); }},
        {"a check before a refresh", [](CBDatabase& d) { EXPECT_TRUE(d.recoverIfGone()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(store());
        auto database = CBDatabase::create();
        database->init();
        int resets = 0;
        database->setStoreResetHandler([&resets] { ++resets; });
        EXPECT_FALSE(database->recoverIfGone()) << "a whole store is left as it is";
        database->sqlExecute("CREATE TABLE mine (x)");
        for (const std::string gone : {"the folder", "the file"}) {
            SCOPED_TRACE(gone);
            const int before = resets;
            gone == "the folder" ? (void)fs::remove_all(store()) : (void)fs::remove(store() / "cobaltdb.sql");
            c.notice(*database);
            EXPECT_EQ(resets, before + 1);
            EXPECT_TRUE(fs::is_regular_file(store() / "cobaltdb.sql"));
            EXPECT_EQ(database->sqlExecute("SELECT data FROM settings WHERE id='version'"),
                      (platform::Array{Value(platform::Array{Value("3.1.2")})}));
            // Writes work again, and the store's bound holds for the new connection.
            database->sqlExecute("INSERT INTO settings VALUES('after', 'x')");
            EXPECT_EQ(database->sqlExecute("SELECT count(*) FROM settings WHERE id='after'").size(), 1u);
            EXPECT_EQ(database->sqlExecute("PRAGMA max_page_count"),
                      (platform::Array{Value(platform::Array{Value(CBDatabase::kMaxStoreBytes / 4096)})}));
        }
    }
}

// A folder of the person's at one of the store's file names (the folder is listed among the
// person's files) is no file of the engine's: the wipe removes files by name and leaves it,
// with what is in it, and the engine runs on.
TEST_F(StoreTest, APersonsFolderAtAStoreFilesNameSurvivesTheWipe) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const std::string name = std::string("cobaltdb.sql") + suffix;
        SCOPED_TRACE(name);
        fs::remove_all(store());
        write(store() / name / "photo.jpg", "the person's photo");
        auto database = CBDatabase::create();
        database->init();
        database->sqlExecute("CREATE TABLE mine (x)");
        database.reset();
        EXPECT_EQ(read(store() / name / "photo.jpg"), "the person's photo");
    }
}

// A link someone put at a name the engine removes, renames, links or opens (or at a folder
// above one): the store's wipe, its opening and writes, the client's reconciliation at
// creation and a client's installation. The person's folder keeps every file as it was and
// nothing new appears in it.
TEST_F(StoreTest, NoLinkLeadsTheEnginesFileWorkIntoThePersonsFolder) {
    const fs::path person = documents() / "Holiday";
    const fs::path config = store() / "Config";
    const std::string installed = std::to_string(CBPaths::sessionStart()) + "_2.0";
    auto personsFiles = [&] {
        std::map<std::string, std::string> items;
        for (auto it = fs::recursive_directory_iterator(person); it != fs::recursive_directory_iterator();
             ++it)
            items[it->path().lexically_relative(person).string()] = it->is_symlink()        ? "<link>"
                                                                    : it->is_regular_file() ? read(it->path())
                                                                                            : "<folder>";
        items["notes.txt"] = read(documents() / "notes.txt");
        return items;
    };
    enum class Work { Store, StoreSwappedWhileOpen, Client, ClientInstall };
    struct Row {
        const char* what;
        Work work;
        std::function<void()> arrange;
    };
    // The person's folder linked in at the client folder's name, in a store folder that stands.
    const auto linkAtTheClientFolder = [&] {
        fs::create_directories(store());
        fs::create_directory_symlink(person, config);
    };
    const Row rows[] = {
        {"a link at Library/Cookies", Work::Store,
         [&] {
             fs::remove_all(home.root() / "Library" / "Cookies");
             fs::create_directory_symlink(person, home.root() / "Library" / "Cookies");
         }},
        {"a link at the store's log name", Work::Store,
         [&] {
             fs::create_directories(store());
             fs::create_symlink(person / "Cookies.plist", store() / "cobaltdb.sql-wal");
         }},
        {"a link at the store's name", Work::Store,
         [&] {
             fs::create_directories(store());
             fs::create_symlink(person / "new.sql", store() / "cobaltdb.sql");
         }},
        {"a link at the store folder", Work::Store, [&] { fs::create_directory_symlink(person, store()); }},
        {"a hard link of the person's file at the store's shared memory", Work::Store,
         [&] {
             // A store of this version, which the next start opens as it is.
             CBDatabase::create()->init();
             fs::remove(store() / "cobaltdb.sql-shm");
             fs::create_hard_link(person / "Cookies.plist", store() / "cobaltdb.sql-shm");
         }},
        {"a link at the client folder in the store folder", Work::Store, linkAtTheClientFolder},
        {"the store folder swapped for a link while the store is open", Work::StoreSwappedWhileOpen, [] {}},
        {"a link at the client folder", Work::Client, linkAtTheClientFolder},
        {"a link at a client folder's name", Work::Client,
         [&] {
             fs::create_directories(config);
             fs::create_directory_symlink(person, config / "1000_1.0");
             fs::create_symlink("1000_1.0/display.js", config / "display.js");
             fs::create_symlink("1000_1.0/driver.js", config / "driver.js");
         }},
        {"a link of the person's at a script link's name", Work::Client,
         [&] {
             write(config / "1000_1.0" / "display.js", "// display");
             write(config / "1000_1.0" / "driver.js", "// driver");
             fs::create_symlink(person / "display.js", config / "display.js");
             fs::create_symlink("1000_1.0/driver.js", config / "driver.js");
         }},
        {"a link at the client folder, then an installation", Work::ClientInstall, linkAtTheClientFolder},
        {"a link at the temporary client folder's name", Work::ClientInstall,
         [&] {
             fs::create_directories(config);
             fs::create_directory_symlink(person, config / ("partial-" + installed));
         }},
        {"a link at the new client folder's name", Work::ClientInstall,
         [&] {
             fs::create_directories(config);
             fs::create_directory_symlink(person, config / installed);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(store());
        fs::remove_all(home.root() / "Library" / "Cookies");
        fs::remove_all(person);
        write(person / "Cookies.plist", "the person's cookie notes");
        write(person / "display.js", "the person's script");
        write(person / "driver.js", "the person's other script");
        write(person / "1000_1.0" / "display.js", "the person's folder named like a client");
        write(person / "cobaltdb.sql-wal", "the person's log");
        write(documents() / "notes.txt", "the person's notes");
        row.arrange();
        const auto before = personsFiles();
        switch (row.work) {
        case Work::Store: {
            auto database = CBDatabase::create();
            database->init();
            database->sqlExecute("CREATE TABLE mine (x)");
            database->sqlExecute("INSERT INTO mine VALUES (1)");
            break;
        }
        case Work::StoreSwappedWhileOpen: {
            auto database = CBDatabase::create();
            database->init();
            ASSERT_TRUE(database->isOpen());
            fs::rename(store(), documents() / "CB.away");
            fs::create_directory_symlink(person, store());
            database->sqlExecute("CREATE TABLE mine (x)");
            database->sqlExecute("INSERT INTO mine VALUES (1)");
            database->recoverIfGone();
            fs::remove(store());
            fs::rename(documents() / "CB.away", store());
            break;
        }
        case Work::Client:
            CBClientManager::create();
            break;
        case Work::ClientInstall: {
            auto manager = CBClientManager::create();
            const auto reply = Value::fromJSON(R"({"status":"AllOkay","content":{"clientResponse":{
                "clientVersion":"2.0","source":{"display":"// display 2.0","driver":"// driver 2.0"}}}})");
            ASSERT_TRUE(reply);
            manager->synchronizeWithServerCallback(*reply);
            // A refused installation answers at once; one that goes ahead ends with the new
            // client current. A link the engine did not make at a name the installation needs
            // is not the engine's to remove: it stays, and the installation does not go ahead.
            const bool nameTaken = fs::is_symlink(config / ("partial-" + installed)) || fs::is_symlink(config / installed);
            if (fs::is_directory(fs::symlink_status(config)) && !nameTaken) {
                EXPECT_TRUE(waitFor([&] { return manager->clientVersion() == "2.0"; }));
            }
            if (nameTaken) {
                EXPECT_NE(manager->clientVersion(), "2.0");
                EXPECT_TRUE(fs::is_symlink(config / ("partial-" + installed)) || fs::is_symlink(config / installed));
            }
            break;
        }
        }
        EXPECT_EQ(personsFiles(), before);
    }
}

TEST(Codecs, Base64AndScriptLiterals) {
    struct Case {
        std::string bytes, text;
    };
    for (const auto& c : {Case{"abc", "YWJj"}, Case{"ab", "YWI="}, Case{"a", "YQ=="}, Case{"", ""}}) {
        EXPECT_EQ(CBBase64::base64StringWithString(c.bytes), c.text);
        EXPECT_EQ(CBBase64::stringWithBase64String(c.text), c.bytes);
    }
    EXPECT_EQ(CBBase64::stringWithBase64String("YWI"), "ab") << "exactly the encoded bytes";
    EXPECT_EQ(CBBase64::stringWithBase64String("YW\nJj"), "abc");

    EXPECT_EQ(CBJSON::stringByEscapingCharacters("a\t\"b"), "a\\t\\\"b");
    EXPECT_EQ(CBJSON::stringByEscapingCharacters("plain"), "plain");
    EXPECT_EQ(CBJSON::stringByEscapingCharacters(std::string("\x01", 1)), "\\u0001");
    EXPECT_EQ(CBJSON::stringByUnescapingCharacters("a\\tb\\u0041\\\\"), "a\tbu0041\\");
    platform::Dictionary d;
    d["a"] = Value(platform::Array{Value(1), Value("b")});
    EXPECT_EQ(CBJSON::stringWithObject(Value(d)), "{a:[1,\"b\"]}");
    EXPECT_EQ(CBJSON::objectWithString("7"), Value(7));
    EXPECT_FALSE(CBJSON::objectWithString("{nope"));
    EXPECT_EQ(platform::scriptStringLiteral("</script>\xE2\x80\xA8'"), "\"\\u003c/script>\\u2028\\'\"");
}

constexpr const char* kEndlessStatement =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c";

TEST_F(StoreTest, ScriptStatementsEndWithinTheirBudgetAndFailuresAnswerNull) {
    auto database = CBDatabase::create();
    database->init();
    // A statement that never ends on its own is cut at its budget; a cancelled one at once.
    EXPECT_FALSE(database->sqlExecuteFromScript(kEndlessStatement));
    const std::atomic<bool> cancelled{true};
    EXPECT_FALSE(
        database->sqlExecuteFromScript("SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                                       "SELECT x+1 FROM c WHERE x < 100000) SELECT x FROM c)",
                                       &cancelled));
    // Memory is bounded: one value, and the rows together.
    EXPECT_FALSE(database->sqlExecuteFromScript("SELECT zeroblob(1000000000)"));
    EXPECT_FALSE(database->sqlExecuteFromScript("SELECT length(zeroblob(" +
                                                std::to_string(CBDatabase::kMaxValueBytes + 1) + "))"));
    // A row wider than the bound is refused before it is made.
    std::string columns = "1";
    for (int i = 0; i < CBDatabase::kMaxColumns; ++i)
        columns += ",1";
    EXPECT_FALSE(database->sqlExecuteFromScript("SELECT " + columns));
    EXPECT_TRUE(database->sqlExecute("SELECT " + columns).empty())
        << "the engine's statements keep the bound too";
    const std::string rows = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < %d) "
                             "SELECT zeroblob(4000) FROM c";
    auto rowsOf = [&](int n) { return std::string(rows).replace(rows.find("%d"), 2, std::to_string(n)); };
    {
        const cobalttest::NoStatementTimeBound noTimeBound;
        EXPECT_FALSE(database->sqlExecuteFromScript(rowsOf(3000)));
        const auto thousand = database->sqlExecuteFromScript(rowsOf(1000));
        ASSERT_TRUE(thousand);
        EXPECT_EQ(thousand->size(), 1000u);
    }
    EXPECT_TRUE(database->sqlExecute("SELECT length(zeroblob(5000000))").empty())
        << "the engine's statements keep the bound too";
    // The handle is whole afterwards, and an empty result is not a failure.
    EXPECT_EQ(database->sqlExecuteFromScript("SELECT 1"),
              (platform::Array{Value(platform::Array{Value(1)})}));
    EXPECT_EQ(database->sqlExecuteFromScript("SELECT 1 WHERE 0"), platform::Array{});

    // Through the DB thread: the cut statement answers null, the next one its rows, in order.
    auto manager =
        std::make_shared<CBAsyncCommandManager>(CBAsyncCommandQueue::create(), "CBDBQueryManager thread");
    database->setQueryManager(manager);
    std::vector<Value> answers;
    auto record = [&answers] {
        return CBCallbackContext::contextWithCallbackInvocation(
            [&answers](const Value& v) { answers.push_back(v); }, true);
    };
    database->sendQuery(kEndlessStatement, {}, record(), true);
    database->sendQuery("SELEC nonsense", {}, record(), true);
    database->sendQuery("SELECT 2", {}, record(), true);
    ASSERT_TRUE(waitFor([&] { return answers.size() == 3; }, 0.1, 60.0));
    EXPECT_EQ(answers, (std::vector<Value>{Value(), Value(),
                                           Value(platform::Array{Value(platform::Array{Value(2)})})}));
    manager->shutdown();
}

TEST_F(StoreTest, SendingAQueryNeverWaitsForTheStatementInProgress) {
    auto database = CBDatabase::create();
    database->init();
    auto manager =
        std::make_shared<CBAsyncCommandManager>(CBAsyncCommandQueue::create(), "CBDBQueryManager thread");
    database->setQueryManager(manager);
    // A command on the DB thread holds the store for as long as the test wants, as a long
    // statement does; sending another query from the main thread must not wait for it.
    struct Holding : CBAsyncCommand {
        std::shared_ptr<CBDatabase> database;
        std::atomic<bool> started{false}, release{false};
        int type() const override { return 99; }
        void execute() override {
            database->withStoreLockForTesting([this] {
                started = true;
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        }
    };
    auto holding = std::make_shared<Holding>();
    holding->database = database;
    manager->sendAsyncCommand(holding);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return holding->started.load(); }, 20.0));
    // Without the fix the send waits until the watchdog lets the holder go.
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!holding->release && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        holding->release = true;
    });
    database->sendQuery("SELECT 1", {}, nullptr, true);
    EXPECT_FALSE(holding->release.exchange(true)) << "sendQuery waited for the statement in progress";
    watchdog.join();
    manager->shutdown();
}

class WorkerTest : public cobalttest::CobaltTest {
protected:
    std::shared_ptr<CBCallbackContext> record(std::vector<Value>& results) {
        return CBCallbackContext::contextWithCallbackTarget(
            [&results](const Value& v) { results.push_back(v); }, true);
    }
    CBAsyncCommandManager io{CBAsyncCommandQueue::create(), "CBIORequestManager thread"};
};

TEST_F(WorkerTest, FileCommandsRunInOrderAndAnswerOnTheMainThread) {
    const fs::path file = store() / "a.txt";
    fs::create_directories(store());
    std::vector<Value> results;
    io.sendAsyncCommand(CBIOWriteRequest::requestWithPath(file.string(), {'o', 'n', 'e'}, false));
    io.sendAsyncCommand(CBIOWriteRequest::requestWithPath(file.string(), {'+'}, true));
    io.sendAsyncCommand(CBIOReadRequest::requestWithPathToRead(file.string(), record(results)));
    io.sendAsyncCommand(CBIOWriteRequest::requestWithPath(file.string(), {'t', 'w', 'o'}, false));
    io.sendAsyncCommand(CBIOReadRequest::requestWithPathToRead(file.string(), record(results)));
    io.sendAsyncCommand(
        CBIOReadRequest::requestWithPathToRead((store() / "missing").string(), record(results)));
    write(store() / "empty", "");
    io.sendAsyncCommand(
        CBIOReadRequest::requestWithPathToRead((store() / "empty").string(), record(results)));
    io.sendAsyncCommand(CBJSONCommand::jsonCommandWithType(2, Value("[1]"), record(results)));
    io.sendAsyncCommand(
        CBJSONCommand::jsonCommandWithType(CBJSONCommand::kParse, Value("[1]"), record(results)));
    ASSERT_TRUE(waitFor([&] { return results.size() == 4; }));
    time.advance(1.0);
    EXPECT_EQ(results, (std::vector<Value>{Value(platform::Data{'o', 'n', 'e', '+'}),
                                           Value(platform::Data{'t', 'w', 'o'}), Value(platform::Data{}),
                                           Value(platform::Array{Value(1)})}));
}

TEST_F(WorkerTest, WakeUpsAreThrottledAndABurstRunsTogether) {
    std::vector<Value> results;
    auto queue = io.commandQueue();
    // A first command makes sure the worker runs; then a quiet period.
    io.sendAsyncCommand(
        CBJSONCommand::jsonCommandWithType(CBJSONCommand::kParse, Value("0"), record(results)));
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !results.empty(); }, 10.0));
    time.advance(1.0);
    results.clear();
    io.sendAsyncCommand(
        CBJSONCommand::jsonCommandWithType(CBJSONCommand::kParse, Value("1"), record(results)));
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !results.empty(); }, 10.0));
    const double firstWake = queue->lastFiredTime();
    ASSERT_GT(firstWake, 0);
    time.advance(0.05);
    io.sendAsyncCommand(
        CBJSONCommand::jsonCommandWithType(CBJSONCommand::kParse, Value("2"), record(results)));
    io.sendAsyncCommand(
        CBJSONCommand::jsonCommandWithType(CBJSONCommand::kParse, Value("3"), record(results)));
    // Within the interval the worker is not woken again: the two wait for the delayed fire.
    EXPECT_EQ(queue->lastFiredTime(), firstWake);
    time.advance(0.25);
    EXPECT_GE(queue->lastFiredTime(), firstWake + 0.3);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return results.size() == 3; }, 10.0));
    EXPECT_EQ(results, (std::vector<Value>{Value(1), Value(2), Value(3)}));
}

TEST_F(WorkerTest, UnzipConfinesEntriesAndRemovesTheArchive) {
    const fs::path zip = store() / "t.zip";
    write(zip, services::makeZipArchive({{"img/", ""}, {"img/a.png", "PNG"}, {"blank.txt", ""}}));
    write(store() / "bad.zip", services::makeZipArchive({{"ok.txt", "x"}, {"../../escape.txt", "x"}}));
    std::vector<Value> results;
    io.sendAsyncCommand(CBIOUnzipRequest::requestWithSourceZipFilePath(
        zip.string(), (store() / "out").string(), record(results)));
    io.sendAsyncCommand(CBIOUnzipRequest::requestWithSourceZipFilePath(
        (store() / "bad.zip").string(), (store() / "bad").string(), record(results)));
    ASSERT_TRUE(waitFor([&] { return results.size() == 2; }));
    EXPECT_EQ(results, (std::vector<Value>{Value(true), Value(false)}));
    EXPECT_TRUE(fs::is_directory(store() / "out" / "img"));
    EXPECT_EQ(read(store() / "out" / "img" / "a.png"), "PNG");
    EXPECT_TRUE(fs::is_regular_file(store() / "out" / "blank.txt"));
    EXPECT_FALSE(fs::exists(zip));
    EXPECT_FALSE(fs::exists(documents() / "escape.txt"));
}

// Script archives packed by common zip tools unpack whole; those the reader cannot read fail.
TEST_F(WorkerTest, UnzipReadsArchivesMadeByCommonTools) {
    std::vector<Value> results;
    std::vector<Value> expected;
    for (const auto& made : fwtest::kToolMadeArchives) {
        const fs::path zip = store() / made.file;
        fs::create_directories(store());
        fs::copy_file(fwtest::toolMadeArchivePath(made.file), zip);
        io.sendAsyncCommand(CBIOUnzipRequest::requestWithSourceZipFilePath(
            zip.string(), (store() / "out" / made.file).string(), record(results)));
        expected.push_back(Value(made.refusal == nullptr));
    }
    ASSERT_TRUE(waitFor([&] { return results.size() == expected.size(); }));
    EXPECT_EQ(results, expected);
    for (const auto& made : fwtest::kToolMadeArchives) {
        SCOPED_TRACE(made.file);
        const fs::path out = store() / "out" / made.file;
        if (made.refusal)
            EXPECT_FALSE(fs::exists(out / "ad" / "pad.txt"));
        else
            EXPECT_EQ(read(out / "ad" / "pad.txt"), fwtest::kToolMadePad);
    }
}

// A command the worker runs until the test opens its gate, so what the main loop sees while the
// worker is at work does not depend on how fast the worker runs.
struct GatedCommand : CBAsyncCommand {
    explicit GatedCommand(std::shared_future<void> gate, std::atomic<int>& executed)
        : gate(std::move(gate)), executed(executed) {}
    int type() const override { return 99; }
    void execute() override {
        gate.wait();
        ++executed;
    }
    std::shared_future<void> gate;
    std::atomic<int>& executed;
};

// The worker is a platform thread, which is work in flight from each wake-up until it waits
// again: the queue marks nothing by hand. A command sent while the worker runs waits for its own
// wake-up, however soon the worker looks again, and is counted meanwhile as a message the queue
// holds.
TEST(WorkerThreads, AWorkerIsBusyFromItsWakeUpUntilItWaitsAgain) {
    fwtest::ManualClockScope clock;
    auto& main = platform::RunLoop::main();
    auto queue = CBAsyncCommandQueue::create();
    auto manager = std::make_unique<CBAsyncCommandManager>(queue, "gated worker");
    ASSERT_TRUE(main.runUntilIdle()) << "the worker's start ends once it waits";
    const auto idle = platform::WorkInFlight::busyCount();
    std::atomic<int> executed{0};

    std::promise<void> firstGate;
    manager->sendAsyncCommand(std::make_shared<GatedCommand>(firstGate.get_future().share(), executed));
    EXPECT_EQ(platform::WorkInFlight::busyCount(), idle + 1) << "busy from the wake-up on";
    EXPECT_FALSE(main.isIdle());
    EXPECT_FALSE(queue->awaitsWakeUp());

    // Within the fire interval, the next command waits for the delayed wake-up: a held message.
    clock.advance(CBAsyncCommandQueue::kFireInterval / 3);
    std::promise<void> secondGate;
    manager->sendAsyncCommand(std::make_shared<GatedCommand>(secondGate.get_future().share(), executed));
    EXPECT_TRUE(queue->awaitsWakeUp());
    EXPECT_TRUE(platform::WorkInFlight::anyMessageHeld());

    firstGate.set_value();
    ASSERT_TRUE(main.runUntilIdle());
    EXPECT_EQ(executed.load(), 1) << "the second command waits for its own wake-up";
    EXPECT_EQ(platform::WorkInFlight::busyCount(), idle);
    EXPECT_TRUE(queue->awaitsWakeUp());

    // The delayed wake-up comes: the worker is busy again, and no message is held.
    clock.advance(CBAsyncCommandQueue::kFireInterval);
    EXPECT_EQ(platform::WorkInFlight::busyCount(), idle + 1);
    EXPECT_FALSE(queue->awaitsWakeUp());
    EXPECT_FALSE(platform::WorkInFlight::anyMessageHeld());
    secondGate.set_value();
    ASSERT_TRUE(main.runUntilIdle());
    EXPECT_EQ(executed.load(), 2);
    EXPECT_EQ(platform::WorkInFlight::busyCount(), idle);

    // Nothing is taken from an invalidated queue, and the worker rests.
    std::promise<void> openGate;
    openGate.set_value();
    queue->addCommand(std::make_shared<GatedCommand>(openGate.get_future().share(), executed), false);
    queue->invalidate();
    EXPECT_EQ(queue->nextReleasedCommand(), nullptr);
    ASSERT_TRUE(main.runUntilIdle());
    EXPECT_EQ(executed.load(), 2);

    // A queue that is gone is no longer asked.
    manager.reset();
    const auto places = platform::WorkInFlight::messageHolderCount();
    queue.reset();
    EXPECT_EQ(platform::WorkInFlight::messageHolderCount(), places - 1);
}

TEST(WorkerThreads, ShutdownJoinsTheWorkerAndDropsWhatIsPending) {
    std::atomic<int> executed{0};
    struct Slow : CBAsyncCommand {
        std::atomic<int>* count;
        int type() const override { return 99; }
        void execute() override { ++*count; }
    };
    auto queue = CBAsyncCommandQueue::create();
    {
        CBAsyncCommandManager manager(queue, "test worker");
        for (int i = 0; i < 3; ++i) {
            auto command = std::make_shared<Slow>();
            command->count = &executed;
            queue->addCommand(command, false); // never woken: they wait for the 30-second run
        }
        manager.shutdown();
        EXPECT_EQ(queue->numPendingCommands(), 0u);
    }
    EXPECT_LE(executed.load(), 3);

    // Shutdown cancels the command in progress instead of waiting for it to end by itself.
    struct UntilCancelled : CBAsyncCommand {
        std::atomic<bool> started{false}, cancelled{false};
        int type() const override { return 99; }
        void execute() override {
            started = true;
            while (!cancelled)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        void cancel() override { cancelled = true; }
    };
    auto endless = std::make_shared<UntilCancelled>();
    {
        CBAsyncCommandManager manager(CBAsyncCommandQueue::create(), "test worker");
        manager.sendAsyncCommand(endless);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!endless->started && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(endless->started.load());
        manager.shutdown();
        EXPECT_TRUE(endless->cancelled.load());
    }
    // A queue can be attached to one run loop only.
    auto single = CBAsyncCommandQueue::create();
    platform::RunLoop a, b;
    single->attachToRunLoop(a);
    EXPECT_THROW(single->attachToRunLoop(b), platform::NamedException);
    single->invalidate();
}

} // namespace
