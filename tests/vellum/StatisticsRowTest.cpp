// The tracked-event store's statistics table has no index: an insert of a type whose row the
// store knows reaches that row by its row number, never by reading the table through. Watched
// on the store's own connection, which every new connection's profile hook reports.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "TrackingFixture.h"
#include "vellum/tracking/VellumTrackingState.h"

namespace {

using vellum::VellumTrackedEvent;
using vellum::VellumTrackedEventDatabase;

// 2023-11-14 10:00:00 UTC.
constexpr double kTenOClock = 1'699'956'000.0;

std::shared_ptr<VellumTrackedEvent> makeEvent(std::string type, double time) {
    auto e = std::make_shared<VellumTrackedEvent>();
    e->eventType = std::move(type);
    e->timestamp = platform::Date{time};
    e->runID = 100;
    e->connStatus = "WiFiConnected";
    return e;
}

// Every statement run on a connection opened while the log is alive: its text and the rows it
// stepped through in searches of whole tables.
struct StatementRun {
    std::string sql;
    int fullScanSteps;
};

class StatementLog {
public:
    StatementLog() {
        current() = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&installOn));
    }
    ~StatementLog() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&installOn));
        current() = nullptr;
    }

    // The runs of updates of the statistics table.
    std::vector<StatementRun> statisticsUpdates() const {
        std::lock_guard lock(mutex_);
        std::vector<StatementRun> found;
        for (const auto& run : runs_)
            if (run.sql.rfind("UPDATE", 0) == 0 && run.sql.find("eventMaxTimestamps") != std::string::npos)
                found.push_back(run);
        return found;
    }

private:
    static StatementLog*& current() {
        static StatementLog* log = nullptr;
        return log;
    }
    static int installOn(sqlite3* db, char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &ended, nullptr);
        return SQLITE_OK;
    }
    // A statement ran to its end: its steps through whole tables are read and reset, so a
    // statement kept and run again reports each run on its own.
    static int ended(unsigned, void*, void* statement, void*) {
        auto* st = static_cast<sqlite3_stmt*>(statement);
        if (StatementLog* log = current()) {
            std::lock_guard lock(log->mutex_);
            log->runs_.push_back({sqlite3_sql(st) ? sqlite3_sql(st) : "",
                                  sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1)});
        }
        return 0;
    }

    mutable std::mutex mutex_;
    std::vector<StatementRun> runs_;
};

class StatisticsRowTest : public vellumtest::TrackingFixture {};

TEST_F(StatisticsRowTest, AnInsertOfAKnownTypeUpdatesItsRowWithoutASearchOfTheTable) {
    vellum::trackingState().firstRun = false;
    const char* const types[] = {"Open", "Tap", "Close", "Share"};
    const struct {
        const char* name;
        bool laterRun; // the statistics are read back from the file by a new store
    } cases[] = {{"known from this run's own inserts", false}, {"read back from the file", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(storePath().parent_path());
        VellumTrackedEventDatabase::resetForTesting();
        StatementLog log; // before the store opens its connection
        auto db = std::make_unique<VellumTrackedEventDatabase>();
        for (const char* type : types)
            ASSERT_TRUE(db->insertTrackedEventToQueue(*makeEvent(type, kTenOClock)));
        ASSERT_TRUE(log.statisticsUpdates().empty()) << "a type's first event adds its row";
        if (c.laterRun) {
            db.reset();
            VellumTrackedEventDatabase::resetForTesting();
            db = std::make_unique<VellumTrackedEventDatabase>();
        }
        for (const char* type : {"Tap", "Share", "Tap"}) {
            auto e = makeEvent(type, kTenOClock + 60);
            ASSERT_TRUE(db->insertTrackedEventToQueue(*e));
            EXPECT_GE(e->countForHour, 2) << type << ": the statistics carried on from its row";
        }
        const auto updates = log.statisticsUpdates();
        ASSERT_EQ(updates.size(), 3u) << "one update of the statistics per insert of a known type";
        for (const auto& run : updates)
            EXPECT_EQ(run.fullScanSteps, 0) << run.sql;
    }
}

} // namespace
