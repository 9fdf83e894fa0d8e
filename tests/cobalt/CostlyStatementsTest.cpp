// A script's statement over a large table (distinct rows, groups, a sort of the whole table, a
// recursive query) is cut within its allowance, sorting and grouping included, on both clocks:
// its thread's processor time, and the real time it holds the store when it waits for a
// processor. A window function, which the engine's list of functions leaves out, is refused
// before it runs, in every form of its frame.
#include <sqlite3.h>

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

} // namespace
