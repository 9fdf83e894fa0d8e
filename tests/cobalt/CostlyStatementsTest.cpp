// A script's statement over a large table (distinct rows, groups, a sort of the whole table, a
// recursive query) is cut within its allowance, sorting and grouping included, on both clocks:
// its thread's processor time, and the real time it holds the store when it waits for a
// processor; so is one whose one sort of many rows with many sort terms would run long in one
// step. A window function, which the engine's list of functions leaves out, is refused before it
// runs, in every form of its frame.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "CobaltTestSupport.h"
#include "cobalt/CBDatabase.h"
#include "platform/foundation/Log.h"

namespace {

using namespace cobalt;
namespace fs = std::filesystem;

// How far past its allowance a long sort's statement below may end: a run's sort and a little
// more, and well short of the one sort of all its rows that a sort held whole in memory makes
// (0.2-0.35 s late, in an optimised build as under the sanitizers). Copies of this test run side
// by side on a loaded machine ended at most 0.011 s late in an optimised build, and 0.032 s
// under the sanitizers, which slow every step.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kPastAllowance = 0.11;
#else
constexpr double kPastAllowance = 0.05;
#endif

double threadProcessorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Statements that cost far more than any allowance, each cut at one of its bounds: over the
// 1,500,000 rows of "big", and over 3,000,000 rows a recursive query makes as it goes.
constexpr const char* kCostlyStatements[] = {
    "SELECT count(DISTINCT x) FROM big",
    "SELECT count(*) FROM (SELECT DISTINCT x, y FROM big)",
    "SELECT count(*) FROM (SELECT x, count(*) FROM big GROUP BY x)",
    "SELECT sum(x) FROM (SELECT x FROM big ORDER BY y, x DESC)",
    "SELECT x FROM big WHERE x IN (SELECT x + 1 FROM big) LIMIT 1 OFFSET 1499000",
    "SELECT count(*) FROM (SELECT x FROM big UNION SELECT y FROM big)",
    "WITH RECURSIVE c(i) AS (SELECT 1 UNION SELECT i + 1 FROM c WHERE i < 3000000) SELECT count(*) FROM c",
    "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 30000000) SELECT max(i) FROM c",
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 3000000) "
    "SELECT count(DISTINCT x % 1000003) FROM c",
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 3000000) "
    "SELECT x, count(*) FROM c GROUP BY x ORDER BY x DESC LIMIT 1",
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 3000000) "
    "SELECT length(group_concat(x)) FROM c",
};

// The columns of "wide": 97 that hold 0 in every row, and k, which tells the rows apart.
std::string wideColumns() {
    std::string text;
    for (int i = 1; i < 98; ++i)
        text += "c" + std::to_string(i) + ", ";
    return text + "k";
}

// Statements whose work is mostly one sort (or one grouping, or one set of distinct rows) of a
// few megabytes, within the memory bound: rows with 98 sort keys that all tie but the last, so
// that each comparison reads them all. (A sort of texts near the longest a value may be is short:
// the memory bound holds few of them.)
std::vector<std::string> longSortStatements() {
    const std::string keys = wideColumns();
    return {
        "SELECT count(*) FROM (SELECT k FROM wide ORDER BY " + keys + ")",
        "SELECT count(*) FROM (SELECT count(*) FROM wide GROUP BY " + keys + ")",
        "SELECT count(*) FROM (SELECT DISTINCT " + keys + " FROM wide)",
    };
}

class CostlyStatementsTest : public cobalttest::CobaltTest {
protected:
    // A store holding 1,500,000 rows of an earlier run's table, written beside the engine's
    // settings, opened by the engine.
    std::shared_ptr<CBDatabase> storeWithBigTable() {
        fs::create_directories(store());
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open((store() / CBDatabase::kDatabaseFileName).c_str(), &db), SQLITE_OK);
        for (const char* statement :
             {"CREATE TABLE settings ('id' TEXT PRIMARY KEY, 'data' BLOB)",
              "INSERT INTO settings VALUES ('version', '3.1.2')", "CREATE TABLE big (x INTEGER, y INTEGER)",
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 1500000) "
              "INSERT INTO big SELECT i, i % 1000 FROM n"})
            EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << statement;
        sqlite3_close(db);
        auto database = CBDatabase::create();
        database->init();
        EXPECT_TRUE(database->isOpen());
        EXPECT_EQ(database->sqlExecute("SELECT count(*) FROM big").at(0).at(0)->intOr(0), 1500000);
        return database;
    }

    // A store holding the table "wide": `rows` rows of the columns wideColumns() names.
    std::shared_ptr<CBDatabase> storeWithWideTable(int rows) {
        fs::create_directories(store());
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open((store() / CBDatabase::kDatabaseFileName).c_str(), &db), SQLITE_OK);
        std::string zeros;
        for (int i = 1; i < 98; ++i)
            zeros += "0, ";
        const std::string statements[] = {
            "CREATE TABLE settings ('id' TEXT PRIMARY KEY, 'data' BLOB)",
            "INSERT INTO settings VALUES ('version', '3.1.2')",
            "CREATE TABLE wide (" + wideColumns() + ")",
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT " + std::to_string(rows) +
                ") INSERT INTO wide SELECT " + zeros + "i * 7 % 1000003 FROM n"};
        for (const auto& statement : statements)
            EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << statement;
        sqlite3_close(db);
        auto database = CBDatabase::create();
        database->init();
        EXPECT_TRUE(database->isOpen());
        return database;
    }
};

TEST_F(CostlyStatementsTest, EveryCostlyStatementIsCutWithinItsAllowanceOrRefused) {
    auto database = storeWithBigTable();
    ASSERT_TRUE(database->isOpen());

    // Processor time past the allowance that a cut statement may take to unwind.
    constexpr double kUnwindSeconds = 0.5;
    for (const char* statement : kCostlyStatements) {
        SCOPED_TRACE(statement);
        CBDatabase::StatementRun run;
        const double began = threadProcessorSeconds();
        const auto answer = database->sqlExecuteFromScript(statement, nullptr, std::nullopt, &run);
        const double took = threadProcessorSeconds() - began;
        EXPECT_FALSE(answer);
        EXPECT_TRUE(run.cut);
        EXPECT_LT(took, CBDatabase::kStatementSeconds + kUnwindSeconds);
    }
    const char* windows[] = {
        "SELECT sum(m) FROM (SELECT max(y) OVER (ORDER BY x ROWS BETWEEN 30000 PRECEDING AND CURRENT ROW) AS m "
        "FROM big WHERE x < 60000)",
        "SELECT sum(m) FROM (SELECT min(y) OVER (ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING) AS m FROM big "
        "WHERE x < 100)",
        "SELECT count(*) OVER () FROM big LIMIT 1",
        "SELECT sum(x) OVER (PARTITION BY y) FROM big LIMIT 1",
        "SELECT max(x) OVER w FROM big WHERE x < 10 WINDOW w AS (ORDER BY y)",
        "SELECT total(x) OVER (ORDER BY x RANGE BETWEEN 5 PRECEDING AND 5 FOLLOWING) FROM big WHERE x < 10",
        "SELECT avg(x) OVER (ORDER BY x GROUPS BETWEEN 1 PRECEDING AND CURRENT ROW EXCLUDE TIES) FROM big "
        "WHERE x < 10",
        "SELECT x FROM big WHERE x IN (SELECT max(y) OVER () FROM big WHERE x < 10)",
        "CREATE TABLE made AS SELECT group_concat(y) OVER (ORDER BY x) AS g FROM big WHERE x < 10",
    };
    for (const char* statement : windows) {
        SCOPED_TRACE(statement);
        platform::LogCapture log;
        const double began = threadProcessorSeconds();
        EXPECT_FALSE(database->sqlExecuteFromScript(statement));
        EXPECT_LT(threadProcessorSeconds() - began, CBDatabase::kStatementSeconds / 2);
        EXPECT_TRUE(log.contains("CBDatabase: statement refused: a window function"));
    }
    // Nothing was made, and what is not a window still runs.
    EXPECT_TRUE(database->sqlExecute("SELECT 1 FROM sqlite_master WHERE name='made'").empty());
    EXPECT_EQ(database->sqlExecuteFromScript("SELECT y, count(*) FROM big WHERE rowid <= 3000 GROUP BY y LIMIT 1"),
              (platform::Array{platform::Value(platform::Array{platform::Value(0), platform::Value(3)})}));
    EXPECT_EQ(database->sqlExecuteFromScript("SELECT max(x), min(y) FROM big WHERE rowid < 10"),
              (platform::Array{platform::Value(platform::Array{platform::Value(9), platform::Value(1)})}));
}

// One sort of many rows runs as one long step unless it is sorted in short runs merged a row at a
// time: the statement is cut within its allowance wherever the allowance ends, in the sort
// included, and a sort that fits the memory bound still answers in order.
TEST_F(CostlyStatementsTest, ALongSortIsCutWithinItsAllowance) {
    constexpr int kRows = 45000;
    auto database = storeWithWideTable(kRows);
    ASSERT_TRUE(database->isOpen());
    {
        cobalttest::NoStatementTimeBound noTimeBound;
        const auto sorted = database->sqlExecuteFromScript("SELECT k FROM wide ORDER BY " + wideColumns());
        ASSERT_TRUE(sorted);
        ASSERT_EQ(sorted->size(), std::size_t(kRows));
        std::int64_t previous = -1;
        for (const auto& row : *sorted) {
            const auto k = row.at(0)->intOr(-1);
            EXPECT_GT(k, previous);
            previous = k;
        }
    }
    const std::int64_t answers[] = {kRows, kRows, kRows};
    const auto statements = longSortStatements();
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const auto& statement = statements[i];
        SCOPED_TRACE(statement.substr(0, 100));
        // Run to its end first: it fits the memory bound, so what cuts it below is its clock.
        CBDatabase::StatementRun whole;
        {
            cobalttest::NoStatementTimeBound noTimeBound;
            const auto answer = database->sqlExecuteFromScript(statement, nullptr, std::nullopt, &whole);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->at(0).at(0)->intOr(0), answers[i]);
        }
        // Then with allowances ending all along its run, the sort's part included.
        for (const double share : {0.35, 0.5, 0.65, 0.8}) {
            const double allowance = std::min(CBDatabase::kStatementSeconds, share * whole.seconds);
            CBDatabase::StatementRun run;
            const auto answer = database->sqlExecuteFromScript(statement, nullptr, allowance, &run);
            EXPECT_TRUE(answer || run.cut);
            EXPECT_LT(run.seconds, allowance + kPastAllowance) << "whole statement: " << whole.seconds << " s";
        }
    }
}

} // namespace
