// A statement on the Cobalt store is bounded from its first byte, its preparation included:
// statements that cost seconds and hundreds of megabytes before their first step are refused
// or cut within the statement's bounds and leave the store working; the engine's tables keep
// the engine's shape, so the engine's own statements never pay for a script's schema; a store
// whose engine tables were remade is wiped when it is opened; and a real script's statements
// still run.
#include <sched.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <set>
#include <thread>

#include "CobaltTestSupport.h"
#include "cobalt/CBDatabase.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"

namespace {

using namespace cobalt;
using platform::Value;
namespace fs = std::filesystem;

// The calls' prices are set for an optimised build; under the sanitizers each byte of a call's
// work takes several times longer (and each fresh allocation a page fault, dear on a busy
// machine), so a bound on the processor time the priced work takes is widened by this much.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kSlowerBuild = 3;
#else
constexpr double kSlowerBuild = 1;
#endif

// Columns c1..cN, each the one before added to itself: reading the last one is 2^N additions,
// each written out in full while the statement is prepared.
std::string generatedChain(int levels) {
    std::string columns = "c0";
    for (int i = 1; i <= levels; ++i) {
        const auto before = "c" + std::to_string(i - 1);
        columns += ", c" + std::to_string(i) + " AS (" + before + "+" + before + ")";
    }
    return columns;
}

// Tables t1..tN named by one WITH clause, each naming the one before three times: the last is
// 3^N copies of the first before the statement runs.
std::string nestedWith(int levels) {
    std::string text = "WITH t0(x) AS (SELECT 1)";
    for (int i = 1; i <= levels; ++i) {
        const auto before = "t" + std::to_string(i - 1);
        text += ", t" + std::to_string(i) + "(x) AS (SELECT a.x FROM " + before + " a, " + before + " b, " +
                before + " c)";
    }
    return text + " SELECT count(*) FROM t" + std::to_string(levels);
}

// The same growth through WITH clauses nested in each other, one table each.
std::string withInWith(int levels) {
    std::string inner = "SELECT 1 AS x";
    for (int i = 0; i < levels; ++i)
        inner = "WITH t(x) AS (" + inner + ") SELECT a.x FROM t a, t b, t c";
    return "SELECT count(*) FROM (" + inner + ")";
}

std::string inList(std::size_t bytes) {
    std::string text = "SELECT 1 WHERE 0 IN (1";
    for (int i = 2; text.size() < bytes; ++i)
        text += "," + std::to_string(i);
    return text + ")";
}

// A check that names its column `names` times: renaming the column matches each name against
// every other.
std::string checkNaming(const std::string& table, int names) {
    std::string text = "CREATE TABLE " + table + " (c, CHECK (c IN (c";
    for (int i = 1; i < names; ++i)
        text += ",c";
    return text + ")))";
}

// Runs `statements` on the store file directly, as an earlier run (before these bounds) or a
// crafted file would have left them.
void writeStoreDirectly(const fs::path& file, const std::vector<std::string>& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    for (const auto& statement : statements) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << statement.substr(0, 80) << ": " << (error ? error : "");
        sqlite3_free(error);
    }
    sqlite3_close(db);
}

const Value kOneRow = Value(platform::Array{Value(platform::Array{Value(1)})});

class StatementBoundsTest : public cobalttest::CobaltTest {
protected:
    // What a statement took: wall time and the store's peak memory beyond where it started.
    struct Cost {
        double seconds = 0;
        sqlite3_int64 peakBytes = 0;
    };
    template <typename F> static Cost measure(F&& run) {
        sqlite3_int64 start = 0, highest = 0;
        sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &start, &highest, 1); // the high water starts here
        // Processor time of this thread: what the statement made it compute, which a loaded
        // machine does not stretch the way it stretches the time spent waiting for a processor.
        const auto cpuSeconds = [] {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
        };
        const double began = cpuSeconds();
        run();
        Cost cost;
        cost.seconds = cpuSeconds() - began;
        sqlite3_int64 now = 0;
        sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &highest, 0);
        cost.peakBytes = highest - start;
        return cost;
    }

    // The store still reads and writes.
    static void expectWorking(CBDatabase& database) {
        EXPECT_TRUE(
            database.sqlExecuteFromScript("INSERT OR REPLACE INTO settings (id, data) VALUES ('probe', 1)"));
        EXPECT_EQ(Value(database.sqlExecute("SELECT count(*) FROM settings WHERE id='probe'")), kOneRow);
    }

    // A statement's bounds with room for a loaded machine: each hostile statement below takes
    // several seconds and hundreds of megabytes without them.
    static constexpr double kSecondsBound = CBDatabase::kStatementSeconds + 2.0;
    static constexpr sqlite3_int64 kMemoryBound = 2 * CBDatabase::kMaxStatementMemoryBytes;
};

// Each statement costs seconds and hundreds of megabytes before its first step without the
// bounds. What no real script sends is refused before it costs anything; what a store left by a
// run before these bounds holds is cut while it is prepared, within the statement's bounds.
TEST_F(StatementBoundsTest, HostileStatementsAreRefusedOrCutWithinTheBounds) {
    enum class Expect { Refused, Cut };
    struct Row {
        const char* what;
        std::vector<std::string> earlierRun; // written into the store file before it opens
        std::string statement;
        Expect expect;
    };
    const Row rows[] = {
        {"a table of 22 generated columns, each doubling the one before",
         {},
         "CREATE TABLE g (" + generatedChain(22) + ")",
         Expect::Refused},
        {"the table ads made as such a chain",
         {},
         "CREATE TABLE ads (slotName, dlTime, expiration, trackers, " + generatedChain(22) + ")",
         Expect::Refused},
        {"tables of one WITH clause, each naming the one before three times",
         {},
         nestedWith(12),
         Expect::Refused},
        {"WITH clauses nested in each other", {}, withInWith(12), Expect::Refused},
        {"a 6.9 MB IN list", {}, inList(6'900'000), Expect::Refused},
        {"a rename of a column that a check names 8,000 times",
         {checkNaming("r", 8'000)},
         "ALTER TABLE r RENAME COLUMN c TO d",
         Expect::Refused},
        {"a chain of generated columns an earlier run left",
         {"CREATE TABLE g (" + generatedChain(22) + ")"},
         "SELECT c22 FROM g",
         Expect::Cut},
        {"a view of nested WITH tables an earlier run left",
         {"CREATE VIEW v AS " + nestedWith(12)},
         "SELECT * FROM v",
         Expect::Cut},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(store());
        if (!row.earlierRun.empty()) {
            fs::create_directories(store());
            std::vector<std::string> statements = {
                "CREATE TABLE settings ('id' TEXT PRIMARY KEY, 'data' BLOB)",
                "INSERT INTO settings VALUES ('version', '3.1.2')"};
            statements.insert(statements.end(), row.earlierRun.begin(), row.earlierRun.end());
            writeStoreDirectly(store() / CBDatabase::kDatabaseFileName, statements);
        }
        auto database = CBDatabase::create();
        database->init();
        ASSERT_TRUE(database->isOpen());
        ASSERT_TRUE(database->sqlExecute("SELECT 1 FROM settings WHERE id='probe'").empty())
            << "the earlier run's store is kept";
        std::optional<platform::Array> answer;
        const auto cost = measure([&] { answer = database->sqlExecuteFromScript(row.statement); });
        EXPECT_FALSE(answer) << "refused or cut";
        if (row.expect == Expect::Refused) {
            // Before it took anything: no time to speak of, and no memory.
            EXPECT_LT(cost.seconds, CBDatabase::kStatementSeconds);
            EXPECT_LT(cost.peakBytes, 1024 * 1024);
        } else {
            EXPECT_LT(cost.seconds, kSecondsBound);
            EXPECT_LT(cost.peakBytes, kMemoryBound);
        }
        // The engine's own statement on its table pays nothing for what the script sent.
        const auto restore = measure(
            [&] { database->sqlExecute("SELECT slotName, dlTime, expiration FROM ads ORDER BY dlTime"); });
        EXPECT_LT(restore.seconds, kSecondsBound);
        EXPECT_LT(restore.peakBytes, kMemoryBound);
        expectWorking(*database);
    }
}

// The engine's tables keep the engine's shape whatever a script sends, so the engine's own
// statements on them evaluate nothing of a script's. The driver makes "ads", in that shape
// only; once made, it can be neither dropped, altered, indexed, nor stood in for.
TEST_F(StatementBoundsTest, TheAdsTableKeepsTheEnginesShape) {
    auto database = CBDatabase::create();
    database->init();
    const auto shape = [&] {
        return database->sqlExecute("SELECT type, name, sql FROM sqlite_master WHERE tbl_name='ads' "
                                    "UNION ALL SELECT type, name, sql FROM sqlite_temp_master");
    };
    const char* refusedBeforeTheDriver[] = {
        "CREATE TABLE ads (slotName TEXT, dlTime INTEGER, expiration INTEGER, trackers TEXT)",
        "CREATE TABLE ads (slotName TEXT, dlTime INTEGER, expiration INTEGER, trackers TEXT DEFAULT "
        "(printf('%.*c', "
        "1000, 'x')), PRIMARY KEY (slotName, dlTime))",
        "CREATE TABLE ads AS SELECT 'banner' AS slotName, 1 AS dlTime, 2 AS expiration, '' AS trackers",
        "CREATE TEMP TABLE ads (slotName TEXT, dlTime INTEGER, expiration INTEGER, trackers TEXT, PRIMARY "
        "KEY "
        "(slotName, dlTime))",
    };
    for (const char* statement : refusedBeforeTheDriver) {
        SCOPED_TRACE(statement);
        EXPECT_FALSE(database->sqlExecuteFromScript(statement));
        EXPECT_TRUE(shape().empty());
    }
    ASSERT_TRUE(database->sqlExecuteFromScript(
        "CREATE TABLE IF NOT EXISTS ads (slotName TEXT, dlTime INTEGER, expiration INTEGER, trackers TEXT, "
        "PRIMARY KEY (slotName, dlTime))"));
    const auto made = shape();
    ASSERT_EQ(made.size(), 2u) << "the table and its primary key's index";
    const char* refused[] = {
        "DROP TABLE ads",
        "DROP TABLE IF EXISTS main.ads",
        "ALTER TABLE ads ADD COLUMN shown INTEGER",
        "ALTER TABLE ads RENAME TO kept",
        "ALTER TABLE ads RENAME COLUMN trackers TO urls",
        "CREATE INDEX costly ON ads (instr(hex(trackers), 'x'))",
        "CREATE INDEX partial ON ads (slotName) WHERE length(trackers) > 0",
        "CREATE TRIGGER kept AFTER DELETE ON ads BEGIN SELECT 1; END",
        "CREATE TEMP TRIGGER kept AFTER DELETE ON ads BEGIN SELECT 1; END",
        "CREATE TEMP TABLE ads (slotName TEXT, dlTime INTEGER, expiration INTEGER, trackers TEXT)",
        "CREATE TEMP VIEW ads AS SELECT 'banner' AS slotName",
        "CREATE TABLE ads (slotName TEXT, dlTime INTEGER, expiration INTEGER, trackers TEXT, PRIMARY KEY "
        "(slotName, dlTime))",
        // Nothing outside the store's main schema, in any spelling: a table there would stand
        // before the engine's in every statement that names it unqualified.
        "CREATE TABLE temp.ads (x)",
        "CREATE TABLE TEMP.ads (slotName TEXT, dlTime INTEGER, expiration INTEGER, trackers TEXT)",
        "CREATE TABLE \"temp\".settings ('id' TEXT, 'data' BLOB)",
        "CREATE TABLE temp.mine (x)",
        "CREATE TEMP TABLE mine (x)",
        "CREATE TEMPORARY TABLE mine AS SELECT 1 AS x",
        "CREATE VIRTUAL TABLE temp.ads USING fts5(slotName)",
    };
    for (const char* statement : refused) {
        SCOPED_TRACE(statement);
        EXPECT_FALSE(database->sqlExecuteFromScript(statement));
        EXPECT_EQ(shape(), made);
    }
    // The driver's statement again changes nothing, and the rows are the scripts' to write.
    EXPECT_TRUE(database->sqlExecuteFromScript(
        "CREATE TABLE IF NOT EXISTS ads (slotName TEXT, dlTime INTEGER, expiration INTEGER, trackers TEXT, "
        "PRIMARY KEY (slotName, dlTime))"));
    EXPECT_TRUE(database->sqlExecuteFromScript("INSERT INTO ads VALUES ('banner', 1, 2, '')"));
    EXPECT_EQ(shape(), made);
    // The engine names its own tables in the main schema: its statements read the rows the
    // driver wrote there.
    EXPECT_EQ(Value(database->sqlExecute("SELECT slotName FROM main.ads")),
              Value(platform::Array{Value(platform::Array{Value("banner")})}));
}

// A store whose engine tables are not in the engine's shape is damaged: opening it wipes it as a
// store of another version is, with a line in the log, and the engine's own statements then run
// on a store of the engine's shape. A store in the engine's shape is kept.
TEST_F(StatementBoundsTest, AStoreWhoseEngineTablesWereRemadeIsWipedWhenItOpens) {
    const std::vector<std::string> settings = {"CREATE TABLE settings ('id' TEXT PRIMARY KEY, 'data' BLOB)",
                                               "INSERT INTO settings VALUES ('version', '3.1.2')",
                                               "INSERT INTO settings VALUES ('kept', 'yes')"};
    const std::string ads =
        "CREATE TABLE ads (slotName TEXT, dlTime INTEGER, expiration INTEGER, trackers TEXT, "
        "PRIMARY KEY (slotName, dlTime))";
    struct Case {
        const char* what;
        std::vector<std::string> statements;
        bool damaged;
    };
    const Case cases[] = {
        {"ads remade as a chain of generated columns",
         {"CREATE TABLE ads (slotName, dlTime AS (c21+c21), expiration, trackers, " + generatedChain(21) +
              ")",
          "INSERT INTO ads (slotName, expiration, c0) VALUES ('banner', 1, 1)"},
         true},
        {"ads with a default of its own",
         {"CREATE TABLE ads (slotName TEXT, dlTime INTEGER, expiration INTEGER, trackers TEXT DEFAULT 'x', "
          "PRIMARY KEY (slotName, dlTime))"},
         true},
        {"an index on ads", {ads, "CREATE INDEX byTrackers ON ads (instr(trackers, 'x'))"}, true},
        {"a trigger on ads", {ads, "CREATE TRIGGER kept AFTER DELETE ON ads BEGIN SELECT 1; END"}, true},
        {"a view named ads",
         {"CREATE VIEW ads AS SELECT 'banner' AS slotName, 1 AS dlTime, 2 AS expiration"},
         true},
        {"settings remade with a check", {}, true},
        {"a definition past the statement length", {ads, checkNaming("r", 31'000)}, true},
        {"ads in the engine's shape, with a table of the script's", {ads, "CREATE TABLE mine (x)"}, false},
        {"no ads table yet", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(store());
        fs::create_directories(store());
        write(store() / "thesis.docx", "the person's");
        std::vector<std::string> statements = settings;
        if (std::string(c.what) == "settings remade with a check")
            statements = {
                "CREATE TABLE settings ('id' TEXT PRIMARY KEY, 'data' BLOB CHECK (length(data) < 100))",
                "INSERT INTO settings VALUES ('version', '3.1.2')"};
        statements.insert(statements.end(), c.statements.begin(), c.statements.end());
        writeStoreDirectly(store() / CBDatabase::kDatabaseFileName, statements);

        platform::LogCapture log;
        auto database = CBDatabase::create();
        const auto opening = measure([&] { database->init(); });
        EXPECT_LT(opening.seconds, kSecondsBound);
        EXPECT_LT(opening.peakBytes, kMemoryBound);
        ASSERT_TRUE(database->isOpen());
        EXPECT_EQ(log.contains("CBDatabase: the store is damaged"), c.damaged);
        EXPECT_EQ(read(store() / "thesis.docx"), "the person's");
        EXPECT_EQ(database->sqlExecute("SELECT data FROM settings WHERE id='kept'").empty(), c.damaged);
        EXPECT_EQ(database->sqlExecute("SELECT data FROM settings WHERE id='version'"),
                  (platform::Array{Value(platform::Array{Value("3.1.2")})}));
        // The engine's restore query pays nothing for what was there.
        const auto restore = measure(
            [&] { database->sqlExecute("SELECT slotName, dlTime, expiration FROM ads ORDER BY dlTime"); });
        EXPECT_LT(restore.seconds, kSecondsBound);
        EXPECT_LT(restore.peakBytes, kMemoryBound);
        EXPECT_EQ(database->sqlExecute(
                      "SELECT count(*) FROM sqlite_master WHERE tbl_name='ads' AND sql IS NOT NULL "
                      "AND sql!=?",
                      {Value(ads)}),
                  (platform::Array{Value(platform::Array{Value(0)})}));
        expectWorking(*database);
    }
}

// The schema a script makes stays small, since every statement on the store (the engine's
// included) pays for loading it again after a change is undone; and the connection's standing
// memory stays under its ceiling: no script keeps a temporary table in it.
TEST_F(StatementBoundsTest, TheSchemaAndTheConnectionsMemoryStayBounded) {
    const cobalttest::NoStatementTimeBound noTimeBound;
    auto database = CBDatabase::create();
    database->init();
    // Tables with long checks, one after another, until the schema's bound refuses one.
    std::string list = "1";
    for (int i = 2; i < 1500; ++i)
        list += "," + std::to_string(i);
    int made = 0;
    while (made < 200 && database->sqlExecuteFromScript("CREATE TABLE t" + std::to_string(made) +
                                                        " (c CHECK (c IN (" + list + ")))"))
        ++made;
    EXPECT_GT(made, 1) << "a few such tables fit";
    EXPECT_LT(made, 200) << "the schema's bound refuses one";
    // Dropping them gives the room back.
    for (int i = 0; i < made; ++i)
        EXPECT_TRUE(database->sqlExecuteFromScript("DROP TABLE t" + std::to_string(i)));
    EXPECT_TRUE(database->sqlExecuteFromScript("CREATE TABLE t0 (c CHECK (c IN (" + list + ")))"));

    // Nothing of a script's is kept in the connection's memory: a temporary table is refused,
    // and a table of the script's lies in the store's file, where its pages are counted.
    EXPECT_FALSE(database->sqlExecuteFromScript("CREATE TEMP TABLE held (v)"));
    ASSERT_TRUE(database->sqlExecuteFromScript("CREATE TABLE held (v)"));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(database->sqlExecuteFromScript(
            "INSERT INTO held SELECT zeroblob(60000) FROM (SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 "
            "UNION ALL SELECT 4)"));
    EXPECT_TRUE(database->sqlExecuteFromScript("DROP TABLE held"));
    EXPECT_TRUE(database->sqlExecuteFromScript("CREATE TABLE again (v)"));
    expectWorking(*database);

    // The store opens again whole: nothing the script was allowed to make damages it.
    database.reset();
    platform::LogCapture log;
    auto again = CBDatabase::create();
    again->init();
    EXPECT_FALSE(log.contains("damaged"));
    EXPECT_EQ(Value(again->sqlExecute("SELECT count(*) FROM sqlite_master WHERE name='t0'")), kOneRow);
}

// What the fixtures' scripts send still runs: the driver's own statements, read from the
// driver script, make and fill "ads" in the engine's shape, with trackers of a size real ads
// never reach, and the store that holds it is kept at the next opening.
TEST_F(StatementBoundsTest, ARealScriptsStatementsStillRun) {
    const char* source = std::getenv("FW_SOURCE_DIR");
    ASSERT_TRUE(source);
    std::ifstream in(fs::path(source) / "services" / "fixtures" / "cobalt" / "driver.js");
    const std::string driver((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch create;
    ASSERT_TRUE(std::regex_search(driver, create, std::regex("sqlExecute\\(\"(CREATE TABLE[^\"]*)\"\\)")));
    std::string trackers;
    for (int i = 0; i < 40; ++i)
        trackers += (i ? "$$CBURL$$" : "") + std::string(160, 'Q') + "==";
    const std::vector<std::string> statements = {
        create[1].str(),
        "INSERT OR REPLACE INTO ads (slotName, dlTime, expiration, trackers) VALUES ('cbBanner', "
        "1700000000001, "
        "1700003600000, '" +
            trackers + "')",
        "INSERT OR REPLACE INTO ads (slotName, dlTime, expiration, trackers) VALUES ('cbFull', "
        "1700000000002, "
        "1700003600000, '')",
        create[1].str(),
    };
    {
        auto database = CBDatabase::create();
        database->init();
        for (const auto& statement : statements) {
            SCOPED_TRACE(statement.substr(0, 60));
            EXPECT_TRUE(database->sqlExecuteFromScript(statement));
        }
    }
    platform::LogCapture log;
    auto again = CBDatabase::create();
    again->init();
    EXPECT_FALSE(log.contains("damaged"));
    EXPECT_EQ(again->sqlExecute("SELECT slotName, dlTime, expiration FROM ads ORDER BY dlTime"),
              (platform::Array{
                  Value(platform::Array{Value("cbBanner"), Value(1700000000001ll), Value(1700003600000ll)}),
                  Value(platform::Array{Value("cbFull"), Value(1700000000002ll), Value(1700003600000ll)})}));
    EXPECT_EQ(again->sqlExecute("SELECT length(trackers) FROM ads WHERE slotName=? AND dlTime=?",
                                {Value("cbBanner"), Value(1700000000001ll)}),
              (platform::Array{Value(platform::Array{Value(static_cast<long long>(trackers.size()))})}));
    again->sqlExecute("DELETE FROM ads WHERE slotName=? AND dlTime=?",
                      {Value("cbBanner"), Value(1700000000001ll)});
    EXPECT_EQ(again->sqlExecute("SELECT count(*) FROM ads"),
              (platform::Array{Value(platform::Array{Value(1)})}));
}

// A one-row table of long texts, made by a script's statements: `a`, 32,000 letters "a"; `b`,
// 15,999 of them and a "b", found nowhere in `a`; `u`, 8,000 two-byte characters (a row holds no
// more than a value may); and short values the calls below take as arguments. Every argument is
// a column: SQLite keeps a copy of a long value for each call that also takes a constant, which
// the statement's memory bound cuts first.
void makeLongTexts(CBDatabase& database) {
    ASSERT_TRUE(database.sqlExecuteFromScript("CREATE TABLE t (a, b, u, n, z, p, q, g, f, w, x, y, e)"));
    ASSERT_TRUE(database.sqlExecuteFromScript(
        "INSERT INTO t SELECT replace(hex(zeroblob(16000)), '0', 'a'), "
        "replace(hex(zeroblob(7999)), '0', 'a') || 'ab', replace(hex(zeroblob(4000)), '0', 'é'), 7999, 32000, "
        "'%a%a%a%a%a%a%a%b', '%_a%_a%_b', '*a*a*a*a*a*a*b', '%s%s', '%.1000c%s', 'x', 'a', ''"));
}

// One row whose result is `call` made again and again, as many times as the statement's length
// allows: sums of calls, column by column, which SQLite works out in one stretch of steps with
// no look at the clock in between (and in a few registers, so the statement's memory does not
// grow with the calls).
std::string rowOfCalls(const std::string& call) {
    constexpr int kTermsPerColumn = 50; // within the expression depth
    std::string text = "SELECT ";
    int columns = 0;
    while (columns < CBDatabase::kMaxColumns) {
        std::string column = (columns > 0 ? "," : "") + call;
        for (int i = 1; i < kTermsPerColumn; ++i)
            column += "+" + call;
        if (text.size() + column.size() + 16 > std::size_t(CBDatabase::kMaxStatementBytes))
            break;
        text += column;
        ++columns;
    }
    return text + " FROM t";
}

// The processor time `run` takes on this thread.
template <typename F> double processorSeconds(F&& run) {
    const auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    const double began = now();
    run();
    return now() - began;
}

// SQLite looks at a statement's clock only between its own steps, never inside a function: one
// row of 2,400 calls of instr on two long texts (29 KB of SQL, within the length limit) ran 15 s
// against the statement's bound of 1 s. Each call is paid for by its arguments before it runs,
// so the statement is cut within its bound.
TEST_F(StatementBoundsTest, ARowOfCostlySearchesIsCutWithinItsBound) {
    auto database = CBDatabase::create();
    database->init();
    makeLongTexts(*database);
    const std::string statement = rowOfCalls("instr(a,b)");
    ASSERT_GT(statement.size(), 26'000u);
    platform::LogCapture log;
    std::optional<platform::Array> answer;
    const double took = processorSeconds([&] { answer = database->sqlExecuteFromScript(statement); });
    EXPECT_FALSE(answer);
    EXPECT_LT(took, kSecondsBound);
    EXPECT_TRUE(log.contains("its function calls cost more than it has time for"));
    // A few such calls still run.
    EXPECT_EQ(database->sqlExecuteFromScript("SELECT instr(a, b), instr(a || b, b), instr(u, 'é') FROM t"),
              (platform::Array{Value(platform::Array{Value(0), Value(32001), Value(1)})}));
    expectWorking(*database);
}

// A busy machine makes a statement late, not longer: the real time its thread waits for a
// processor is not counted against its allowance, so on a machine whose processors are taken a
// statement that ends within its allowance on a processor of its own runs to its end, as on an
// idle machine (a script on the manual clock shows the same either way), and its page is charged
// only the processor time it took. Here the statement's thread shares one processor with eleven
// spinning threads, so it gets a twelfth of it at most; its allowance is three times what it
// takes of a processor alone (taking turns with eleven others costs the same work more processor
// time, its caches emptied at every turn), and below the bound every statement is held to (a
// longer statement under the thread checker met that bound first), so it waits about four times
// its allowance of real time.
TEST_F(StatementBoundsTest, AStatementWaitingForAProcessorRunsToItsEnd) {
    if (!platform::ProcessInfo::threadProcessorWaitSeconds())
        GTEST_SKIP() << "the kernel does not say how long a thread waits for a processor";
    auto database = CBDatabase::create();
    database->init();
    const std::string statement =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 50000) SELECT count(*) FROM c";
    const platform::Array counted{Value(platform::Array{Value(50000)})};
    // What it takes of a processor alone: the least of a few runs, as a busy machine's other
    // work makes a run take more of it, never less (measured without a time bound, which a
    // loaded machine would otherwise meet first).
    double alone = std::numeric_limits<double>::infinity();
    {
        const cobalttest::NoStatementTimeBound noTimeBound;
        for (int i = 0; i < 3; ++i) {
            CBDatabase::StatementRun run;
            ASSERT_EQ(database->sqlExecuteFromScript(statement, nullptr, std::nullopt, &run), counted);
            alone = std::min(alone, run.seconds);
        }
    }
    const double allowance = 3 * alone;
    // Within the bound every statement is held to, which would cut it first.
    ASSERT_LT(allowance, CBDatabase::kStatementSeconds) << "the statement alone took " << alone << " s";

    std::optional<platform::Array> answer;
    CBDatabase::StatementRun run;
    double waited = 0;
    {
        cobalttest::SharedProcessor busy;
        busy.run([&] {
            const auto began = std::chrono::steady_clock::now();
            answer = database->sqlExecuteFromScript(statement, nullptr, allowance, &run);
            waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        });
        ASSERT_TRUE(busy.placed());
    }
    EXPECT_GT(waited, allowance) << "the statement did not wait for the processor";
    EXPECT_EQ(answer, counted) << "cut after " << waited << " s of real time and " << run.seconds
                               << " s of a processor, allowed " << allowance;
    EXPECT_FALSE(run.cut);
    EXPECT_LT(run.seconds, allowance) << "charged for the time it waited";
}

// Every listed function whose work grows with its arguments pays for its calls by what its
// arguments cost, whatever its spelling: a row of as many calls as the statement's length allows
// is cut at the calls' cost, on any machine and however much time the statement was given (a row
// whose calls are not paid for runs whole, for up to many seconds). The time bound is lifted, so
// only the price of the calls can cut them.
TEST_F(StatementBoundsTest, EveryCostlyFunctionPaysForItsCallsByItsArguments) {
    auto database = CBDatabase::create();
    database->init();
    makeLongTexts(*database);
    const cobalttest::NoStatementTimeBound noTimeBound;
    const char* calls[] = {
        "instr(a,b)",
        "replace(a,b,x)",
        "replace(a,y,e)",
        "substr(u,n)",
        "substring(u,n,n)",
        "length(u||a)",
        "upper(a)",
        "lower(u)",
        "length(hex(b))",
        "length(quote(a))",
        "length(hex(zeroblob(z)))",
        "(a LIKE p)",
        "like(q,a)",
        "(a GLOB g)",
        "length(printf(f,a,b))",
        "length(printf(w,n,a))",
    };
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        platform::LogCapture log;
        std::optional<platform::Array> answer;
        const double took =
            processorSeconds([&] { answer = database->sqlExecuteFromScript(rowOfCalls(call)); });
        EXPECT_FALSE(answer) << "the row ran whole";
        EXPECT_TRUE(log.contains("its function calls cost more than it has time for"))
            << (log.lines().empty() ? std::string() : log.lines().back());
        EXPECT_LT(took, (CBDatabase::kStatementWorkSeconds + 1.0) * kSlowerBuild);
    }
    expectWorking(*database);
}

// The store's functions answer as SQLite's own: the same values, NULLs, blobs, errors, escapes
// and characters past ASCII, whether they pay for their calls or are kept as they are.
TEST_F(StatementBoundsTest, PaidFunctionsAnswerAsTheBuiltInOnes) {
    auto database = CBDatabase::create();
    database->init();
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &plain), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> closing(plain, sqlite3_close);
    const auto plainAnswer = [&](const std::string& statement) -> std::optional<platform::Array> {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(plain, statement.c_str(), -1, &s, nullptr) != SQLITE_OK)
            return std::nullopt;
        platform::Array rows;
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(s)) == SQLITE_ROW) {
            platform::Array row;
            for (int c = 0; c < sqlite3_data_count(s); ++c) {
                switch (sqlite3_column_type(s, c)) {
                case SQLITE_INTEGER: row.emplace_back(static_cast<long long>(sqlite3_column_int64(s, c))); break;
                case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(s, c)); break;
                case SQLITE_TEXT:
                    row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, c)),
                                                 static_cast<std::size_t>(sqlite3_column_bytes(s, c))));
                    break;
                case SQLITE_BLOB: {
                    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, c));
                    row.emplace_back(platform::Data(bytes, bytes + sqlite3_column_bytes(s, c)));
                    break;
                }
                default: row.emplace_back(); break;
                }
            }
            rows.emplace_back(std::move(row));
        }
        sqlite3_finalize(s);
        if (step != SQLITE_DONE)
            return std::nullopt;
        return rows;
    };
    const char* expressions[] = {
        "length('héllo'), length(x'0102'), length(NULL), length(12.5)",
        "substr('héllo', 2, 3), substr('héllo', -2), substr(x'010203', 2), substring('abc', 0, 2)",
        "instr('héllo wörld', 'wö'), instr(x'01020304', x'0304'), instr('abc', ''), instr(NULL, 'a'), "
        "instr(12345, 34)",
        "replace('aXbXc', 'X', '--'), replace('abc', '', 'z'), replace(NULL, 'a', 'b'), replace(123, 2, 9)",
        "upper('héllo'), lower('HÉLLO'), hex('é'), hex(x'00ff'), hex(NULL), quote('it''s'), quote(x'0a'), "
        "quote(1.5), quote(NULL)",
        "typeof(zeroblob(3)), length(zeroblob(3)), hex(zeroblob(2))",
        "'ABC' LIKE 'a%', 'abc' LIKE 'A_C', 'a%c' LIKE 'a\\%c' ESCAPE '\\', 'abc' GLOB 'a*', 'abc' GLOB 'A*', "
        "'é' LIKE '_', like('a%', 'abc'), glob('[a-c]*', 'bcd')",
        "printf('%d|%5.2f|%-4s|%q|%Q|%w', 42, 3.14159, 'ab', 'it''s', NULL, 'x\"y'), printf(NULL), "
        "printf('%s')",
        "coalesce(NULL, 'x'), iif(1, 'a', 'b'), nullif('a', 'a'), abs(-3), round(2.567, 2), typeof(1.0), "
        "max('a', 'b', 'c'), min(3, 1, 2)",
    };
    for (const char* expression : expressions) {
        SCOPED_TRACE(expression);
        const std::string statement = std::string("SELECT ") + expression;
        const auto expected = plainAnswer(statement);
        ASSERT_TRUE(expected);
        EXPECT_EQ(database->sqlExecuteFromScript(statement), expected);
    }
    // What fails fails on the store too, as a statement that fails; and past the store's length
    // limit, as everywhere on the store.
    for (const char* failing : {"SELECT substr('a')", "SELECT like('a')", "SELECT instr('a', 'b', 'c')",
                                "SELECT 'a' LIKE 'b' ESCAPE 'xy'", "SELECT hex(randomblob(2))"}) {
        SCOPED_TRACE(failing);
        if (std::string(failing).find("random") == std::string::npos) {
            EXPECT_FALSE(plainAnswer(failing));
        }
        EXPECT_FALSE(database->sqlExecuteFromScript(failing));
    }
    EXPECT_FALSE(database->sqlExecuteFromScript("SELECT length(zeroblob(" +
                                                std::to_string(CBDatabase::kMaxValueBytes + 1) + "))"));
}

// No function SQLite has is an open door, listed or not, with any count of arguments and
// arguments as long as a value may be: a row of as many calls as the statement's length allows
// ends within the statement's bounds, refused, cut at the calls' cost or run whole.
TEST_F(StatementBoundsTest, EveryFunctionOnLongArgumentsEndsWithinTheBound) {
    auto database = CBDatabase::create();
    database->init();
    makeLongTexts(*database);
    std::set<std::string> names;
    {
        sqlite3* lister = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &lister), SQLITE_OK);
        sqlite3_stmt* listing = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(lister, "SELECT DISTINCT name FROM pragma_function_list", -1, &listing, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(listing) == SQLITE_ROW)
            names.insert(reinterpret_cast<const char*>(sqlite3_column_text(listing, 0)));
        sqlite3_finalize(listing);
        sqlite3_close(lister);
    }
    ASSERT_GT(names.size(), 50u);
    const cobalttest::NoStatementTimeBound noTimeBound;
    const char* argumentLists[] = {"a", "a,b", "b,a,u", "u,b,a,a"};
    double longest = 0;
    std::string slowest;
    for (const auto& name : names)
        for (const char* arguments : argumentLists) {
            const std::string call = name + "(" + arguments + ")";
            const double took = processorSeconds([&] { database->sqlExecuteFromScript(rowOfCalls(call)); });
            if (took > longest) {
                longest = took;
                slowest = call;
            }
        }
    EXPECT_LT(longest, (CBDatabase::kStatementWorkSeconds + 1.0) * kSlowerBuild) << slowest;
    expectWorking(*database);
}

} // namespace
