// A script's statement over a large table (distinct rows, groups, a sort of the whole table, a
// recursive query) is cut within its allowance of processor time, sorting and grouping
// included, and a window function, which the engine's list of functions leaves out, is refused
// before it runs, in every form of its frame.
#include <sqlite3.h>

#include <ctime>
#include <string>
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

class CostlyStatementsTest : public cobalttest::CobaltTest {};

TEST_F(CostlyStatementsTest, EveryCostlyStatementIsCutWithinItsAllowanceOrRefused) {
    // 600,000 rows of an earlier run's table, written beside the engine's settings.
    fs::create_directories(store());
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((store() / CBDatabase::kDatabaseFileName).c_str(), &db), SQLITE_OK);
        for (const char* statement :
             {"CREATE TABLE settings ('id' TEXT PRIMARY KEY, 'data' BLOB)",
              "INSERT INTO settings VALUES ('version', '3.1.2')", "CREATE TABLE big (x INTEGER, y INTEGER)",
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 600000) "
              "INSERT INTO big SELECT i, i % 1000 FROM n"})
            EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << statement;
        sqlite3_close(db);
    }
    auto database = CBDatabase::create();
    database->init();
    ASSERT_TRUE(database->isOpen());
    ASSERT_EQ(database->sqlExecute("SELECT count(*) FROM big").at(0).at(0)->intOr(0), 600000);

    enum class Expect { Cut, Refused };
    struct Row {
        const char* statement;
        Expect expect;
    };
    const Row rows[] = {
        {"SELECT count(DISTINCT x) FROM big", Expect::Cut},
        {"SELECT count(*) FROM (SELECT DISTINCT x, y FROM big)", Expect::Cut},
        {"SELECT count(*) FROM (SELECT x, count(*) FROM big GROUP BY x)", Expect::Cut},
        {"SELECT sum(x) FROM (SELECT x FROM big ORDER BY y, x DESC)", Expect::Cut},
        {"SELECT x FROM big WHERE x IN (SELECT x + 1 FROM big) LIMIT 1 OFFSET 599000", Expect::Cut},
        {"WITH RECURSIVE c(i) AS (SELECT 1 UNION SELECT i + 1 FROM c WHERE i < 3000000) SELECT count(*) FROM c",
         Expect::Cut},
        {"WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 30000000) SELECT max(i) FROM c",
         Expect::Cut},
        {"SELECT sum(m) FROM (SELECT max(y) OVER (ORDER BY x ROWS BETWEEN 30000 PRECEDING AND CURRENT ROW) AS m "
         "FROM big WHERE x < 60000)",
         Expect::Refused},
        {"SELECT sum(m) FROM (SELECT min(y) OVER (ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING) AS m FROM big "
         "WHERE x < 100)",
         Expect::Refused},
        {"SELECT count(*) OVER () FROM big LIMIT 1", Expect::Refused},
        {"SELECT sum(x) OVER (PARTITION BY y) FROM big LIMIT 1", Expect::Refused},
        {"SELECT max(x) OVER w FROM big WHERE x < 10 WINDOW w AS (ORDER BY y)", Expect::Refused},
        {"SELECT total(x) OVER (ORDER BY x RANGE BETWEEN 5 PRECEDING AND 5 FOLLOWING) FROM big WHERE x < 10",
         Expect::Refused},
        {"SELECT avg(x) OVER (ORDER BY x GROUPS BETWEEN 1 PRECEDING AND CURRENT ROW EXCLUDE TIES) FROM big "
         "WHERE x < 10",
         Expect::Refused},
        {"SELECT x FROM big WHERE x IN (SELECT max(y) OVER () FROM big WHERE x < 10)", Expect::Refused},
        {"CREATE TABLE made AS SELECT group_concat(y) OVER (ORDER BY x) AS g FROM big WHERE x < 10",
         Expect::Refused},
    };
    // Processor time past the allowance that a cut statement may take to unwind.
    constexpr double kUnwindSeconds = 0.5;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.statement);
        platform::LogCapture log;
        CBDatabase::StatementRun run;
        const double began = threadProcessorSeconds();
        const auto answer = database->sqlExecuteFromScript(row.statement, nullptr, std::nullopt, &run);
        const double took = threadProcessorSeconds() - began;
        EXPECT_FALSE(answer);
        if (row.expect == Expect::Cut) {
            EXPECT_TRUE(run.cut);
            EXPECT_LT(took, CBDatabase::kStatementSeconds + kUnwindSeconds);
        } else {
            EXPECT_TRUE(log.contains("CBDatabase: statement refused: a window function"));
            EXPECT_LT(took, CBDatabase::kStatementSeconds / 2);
        }
    }
    // Nothing was made, and what is not a window still runs.
    EXPECT_TRUE(database->sqlExecute("SELECT 1 FROM sqlite_master WHERE name='made'").empty());
    EXPECT_EQ(database->sqlExecuteFromScript("SELECT y, count(*) FROM big WHERE x <= 3000 GROUP BY y LIMIT 1"),
              (platform::Array{platform::Value(platform::Array{platform::Value(0), platform::Value(3)})}));
    EXPECT_EQ(database->sqlExecuteFromScript("SELECT max(x), min(y) FROM big WHERE x < 10"),
              (platform::Array{platform::Value(platform::Array{platform::Value(9), platform::Value(1)})}));
}

} // namespace
