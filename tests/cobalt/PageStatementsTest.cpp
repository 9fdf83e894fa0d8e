// A page's statements on the Cobalt store count in its web view's budget, as its scripts' time
// does: a driver page that keeps the store busy (statements that each run to their bound, or rows
// of costly function calls) runs dry and is stopped for good like a page that spins, with the
// log saying why; what it queued after that is never run, so the store and its worker are free
// again at once. A real driver's statements still run, and its page lives on.
#include <chrono>
#include <memory>
#include <optional>

#include "EngineHarness.h"
#include "platform/foundation/Log.h"

namespace {

using namespace cobalt;

constexpr const char* kDriverStopped = "the driver page's scripts were stopped";

class PageStatementsTest : public cobalttest::EngineHarness {
protected:
    static std::size_t linesWith(const platform::LogCapture& log, std::string_view fragment) {
        std::size_t count = 0;
        for (const auto& line : log.lines())
            count += line.find(fragment) != std::string::npos;
        return count;
    }
    // Waits until every statement queued before now has run to its end, the one the worker is
    // running included: the store's one worker takes them in order, so the answer to a fetch
    // queued now comes after all of them.
    bool storeCaughtUp() {
        auto answered = std::make_shared<bool>(false);
        CBController::existing()->database()->fetchStringForRecordID(
            "version", "settings", [answered](const std::optional<platform::Value>&) { *answered = true; });
        return waitFor([&] { return *answered; }, 0.1, 60.0);
    }
    static bool storeIdle() {
        auto c = CBController::existing();
        return !c || c->dbQueryManager()->commandQueue()->numPendingCommands() == 0;
    }

    // Launches the engine, has the driver page run `script`, and expects the page to be stopped
    // for good within a few statements' time, `mostRun` of them at most run: the first on what
    // the budget holds, the next on what it refills, until their cuts stop the page (a statement
    // runs within what the budget holds less what the statements before it took).
    void expectStoppedForGood(const std::string& script, std::size_t mostRun) {
        auto listener = launch();
        ASSERT_TRUE(waitFor([&] { return listener->ready.size() == 1; }));
        platform::LogCapture log;
        const auto started = std::chrono::steady_clock::now();
        evaluate(script);
        // Without the budget, the statements hold the store's worker for minutes.
        const auto lines = [&] {
            std::string all;
            for (const auto& line : log.lines())
                all += line + "\n";
            return all;
        };
        ASSERT_TRUE(waitFor([&] { return log.contains(kDriverStopped); }, 0.1, 60.0)) << lines();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took.count(), 30.0) << "only a guard: a few statements' time";
        EXPECT_EQ(linesWith(log, "WebView: stopped the scripts of "), 1u);
        EXPECT_TRUE(log.contains("its statements on the Cobalt store ran over their time budget")) << lines();
        // The page's statements that ran to their bound: the ones its budget paid for (and the
        // one running when it was stopped), none of the hundreds it queued after.
        ASSERT_TRUE(storeCaughtUp());
        const std::size_t cut = linesWith(log, "CBDatabase: statement cut short");
        EXPECT_GE(cut, 1u);
        EXPECT_LE(cut, mostRun);
        // The page's timer would queue more every 10 s: nothing of it runs again.
        const double until = platform::Clock::current().monotonic() + 30;
        ASSERT_TRUE(waitFor([&] { return platform::Clock::current().monotonic() >= until; }, 0.5));
        EXPECT_EQ(linesWith(log, "CBDatabase: statement cut short"), cut);
        EXPECT_TRUE(storeIdle());
        // The engine's own statements run as before.
        EXPECT_EQ(
            CBController::existing()->database()->sqlExecute("SELECT data FROM settings WHERE id='version'"),
            (platform::Array{platform::Value(platform::Array{platform::Value("3.1.2")})}));
        quit();
    }
};

// A page that queues 300 statements at once and 300 more every 10 s, each running to its 1 s
// bound: without the budget, a 40 s run took 53-74 s of real time.
TEST_F(PageStatementsTest, APageThatQueuesEndlessStatementsIsStopped) {
    expectStoppedForGood(
        "var fwEndless = 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM "
        "c';"
        "function fwQueue() { for (var i = 0; i < 300; i++) BridgeLib.sqlExecute(fwEndless); }"
        "fwQueue(); setInterval(fwQueue, 10000);",
        6);
}

// Rows of about 2,400 calls of instr on two long texts: SQLite looks at the clock only between its
// own steps, so each such statement ran 15-19 s against its 1 s bound.
TEST_F(PageStatementsTest, APageThatQueuesRowsOfCostlySearchesIsStopped) {
    expectStoppedForGood(
        "BridgeLib.sqlExecute('CREATE TABLE t (a, b)');"
        "BridgeLib.sqlExecute(\"INSERT INTO t SELECT replace(hex(zeroblob(16000)), '0', 'a'), "
        "replace(hex(zeroblob(7999)), '0', 'a') || 'ab'\");"
        // 48 columns, each a sum of 50 calls: 26 KB of SQL, made in one step.
        "var fwColumn = new Array(51).join('+instr(a,b)').substring(1);"
        "var fwRow = 'SELECT ' + new Array(49).join(',' + fwColumn).substring(1) + ' FROM t';"
        "function fwQueue() { for (var i = 0; i < 4; i++) BridgeLib.sqlExecute(fwRow); }"
        "fwQueue(); setInterval(fwQueue, 10000);",
        12);
}

// The driver's own statements cost its budget next to nothing: a page that writes and reads
// its rows as a real driver does, a hundred times over, is not stopped, and every answer comes.
TEST_F(PageStatementsTest, ARealDriversStatementsLeaveItsPageRunning) {
    auto listener = launch();
    ASSERT_TRUE(waitFor([&] { return listener->ready.size() == 1; }));
    platform::LogCapture log;
    evaluate("window.fwAnswers = 0; BridgeLib.sqlExecute('CREATE TABLE IF NOT EXISTS mine (id, data)');"
             "for (var i = 0; i < 100; i++) {"
             " BridgeLib.sqlExecute(\"INSERT INTO mine VALUES ('\" + i + \"', 'x')\");"
             " BridgeLib.sqlExecuteWithCallback(\"SELECT count(*) FROM mine\", 'window.fwAnswers++;'); }");
    ASSERT_TRUE(waitFor([] { return evaluate("String(window.fwAnswers)") == "100"; }, 0.1, 60.0));
    EXPECT_FALSE(log.contains("WebView: stopped the scripts of"));
    EXPECT_FALSE(log.contains(kDriverStopped));
    EXPECT_EQ(CBController::existing()->database()->sqlExecute("SELECT count(*) FROM mine"),
              (platform::Array{platform::Value(platform::Array{platform::Value(100)})}));
    quit();
}

} // namespace
