// The tracked-event store on real SQLite files in a temporary device home.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "TrackingFixture.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "support/FolderSnapshot.h"
#include "vellum/tracking/VellumTrackingState.h"

namespace {

using vellum::VellumTrackedEvent;
using vellum::VellumTrackedEventDatabase;
using vellumtest::TrackingFixture;

// 2023-11-14 10:00:00 UTC.
constexpr double kTenOClock = 1'699'956'000.0;

// Builds an event with only a type, a time, a run ID (100 unless given) and a connection status,
// ready for insertTrackedEventToQueue.
std::shared_ptr<VellumTrackedEvent> makeEvent(std::string type, double time, std::uint32_t runID = 100) {
    auto e = std::make_shared<VellumTrackedEvent>();
    e->eventType = std::move(type);
    e->timestamp = platform::Date{time};
    e->runID = runID;
    e->connStatus = "WiFiConnected";
    return e;
}

// Runs one statement on the store file with a separate connection; answers the first column
// of the first row as an integer (0 when none).
std::int64_t sqlValue(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    // Open errors are not checked here. A failed open or prepare leaves value at 0, and
    // sqlite3_finalize accepts a null statement.
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    std::int64_t value = 0;
    // Only the first column of the first row is read; any further rows are ignored.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        value = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return value;
}

// Runs a script of one or more statements on the file with a separate connection. On an error it
// fails the test with SQLite's message, but ASSERT only leaves this helper.
void runSQL(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The message is copied before sqlite3_free releases it.
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

class TrackedEventDatabaseTest : public TrackingFixture {};

TEST_F(TrackedEventDatabaseTest, EveryValueComesBackAsStoredQuotesIncluded) {
    VellumTrackedEventDatabase db;
    ASSERT_TRUE(db.dbOK());
    // Quotes, a semicolon and a comment marker in the type test that values are bound as data: the
    // type comes back word for word, and the table still holds exactly one row.
    auto e = makeEvent("it's \"quoted\"; DROP TABLE v2TrackedEvents; --", kTenOClock + 0.25);
    e->adID = "ad'1";
    e->adExit = 3;
    e->runDuration = 42;
    e->runNumber = 7;
    e->userCount = 2;
    e->userDuration = 9;
    // The location's coordinate, then three accuracy and altitude values, then its date. Only the
    // latitude, the longitude and the vertical accuracy are compared below.
    e->location = platform::Location({48.5, -2.25}, 12.0, 5.0, 7.0, platform::Date{kTenOClock});
    e->stringValues = platform::Dictionary{{"MRAdSlot", "top slot"}, {"quote", "a \"b\" = c;\nd"}};
    e->numericValues = platform::Dictionary{{"MRAdExit", 3}, {"ratio", 2.5}};
    e->durationValues = platform::Dictionary{{"MRAdViewDuration", 12.75}};
    e->breadcrumbs =
        platform::Array{platform::Dictionary{{"URL", "http://x/?a=1&b='2'"}, {"Timestamp", 10.5}}};
    e->adChildAdID = "child";
    e->adParentAdID = "parent";
    e->adIsAClone = true;
    ASSERT_TRUE(db.insertTrackedEventToQueue(*e));

    // false includes the current run. Run ID 100 is returned either way.
    auto events = db.retrieveQueuedEventsExcludeCurrentRun(false);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    const auto& r = *events->front();
    EXPECT_EQ(r.eventType, e->eventType);
    EXPECT_EQ(r.adID, e->adID);
    EXPECT_EQ(r.timestamp->secondsSince1970, kTenOClock + 0.25);
    EXPECT_EQ(r.eventID, e->eventID);
    EXPECT_EQ(r.runID, 100u);
    EXPECT_EQ(r.runDuration, 42u);
    EXPECT_EQ(r.runNumber, 7);
    EXPECT_EQ(r.adExit, 3);
    EXPECT_EQ(r.userCount, 2);
    EXPECT_EQ(r.userDuration, 9u);
    ASSERT_TRUE(r.location);
    EXPECT_EQ(r.location->coordinate().latitude, 48.5);
    EXPECT_EQ(r.location->coordinate().longitude, -2.25);
    EXPECT_EQ(r.location->verticalAccuracy(), 7.0);
    // Values come back as texts.
    EXPECT_EQ(r.stringValues, e->stringValues);
    // Numbers come back as their texts "3" and "2.5", not as numbers.
    EXPECT_EQ(r.numericValues, (platform::Dictionary{{"MRAdExit", "3"}, {"ratio", "2.5"}}));
    EXPECT_EQ(r.durationValues, (platform::Dictionary{{"MRAdViewDuration", "12.75"}}));
    ASSERT_TRUE(r.breadcrumbs);
    EXPECT_EQ(r.breadcrumbs->at(0),
              (platform::Dictionary{{"URL", "http://x/?a=1&b='2'"}, {"Timestamp", "10.5"}}));
    EXPECT_EQ(r.adChildAdID, "child");
    EXPECT_EQ(r.adParentAdID, "parent");
    EXPECT_TRUE(r.adIsAClone);
    // The app version is stamped at insert time from the fixture's "1.0".
    EXPECT_EQ(r.appVersion, "1.0");
    EXPECT_EQ(sqlValue(storePath(), "SELECT count(*) FROM v2TrackedEvents"), 1);
}

TEST_F(TrackedEventDatabaseTest, TextsThatLookLikeCommentsComeBackInArrayAndDictionaryColumns) {
    VellumTrackedEventDatabase db;
    ASSERT_TRUE(db.dbOK());
    auto e = makeEvent("Tap", kTenOClock);
    // Texts starting with "//" in an array and as a dictionary key and value must not be cut off
    // as comments when those columns are read back.
    e->breadcrumbs = platform::Array{"//cdn.x/y", "b"};
    e->stringValues = platform::Dictionary{{"link", "//cdn.x/y"}, {"//key", "v"}};
    ASSERT_TRUE(db.insertTrackedEventToQueue(*e));
    auto events = db.retrieveQueuedEventsExcludeCurrentRun(false);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->front()->breadcrumbs, e->breadcrumbs);
    EXPECT_EQ(events->front()->stringValues, e->stringValues);
}

TEST_F(TrackedEventDatabaseTest, EventWithoutAdOrLocationComesBackAsRegularWithoutLocation) {
    VellumTrackedEventDatabase db;
    auto plain = makeEvent("Plain", kTenOClock);
    auto ad = makeEvent("MRAdViewed", kTenOClock + 1);
    ad->adID = "ad-1";
    ASSERT_TRUE(db.insertTrackedEventToQueue(*plain));
    ASSERT_TRUE(db.insertTrackedEventToQueue(*ad));
    // An event without an ad ID stores the text '(null)' in the adID column. This is what
    // separates regular events from ad events.
    EXPECT_EQ(sqlValue(storePath(), "SELECT count(*) FROM v2TrackedEvents WHERE adID = '(null)'"), 1);

    // false returns only the regular events and true only the ad events, each with one row here.
    auto regular = db.retrieveQueuedPartialAdEvents(false);
    auto adEvents = db.retrieveQueuedPartialAdEvents(true);
    ASSERT_EQ(regular->size(), 1u);
    ASSERT_EQ(adEvents->size(), 1u);
    EXPECT_FALSE(regular->front()->isAdEvent());
    EXPECT_FALSE(regular->front()->location);
    EXPECT_TRUE(adEvents->front()->isAdEvent());

    // On the wire the event without a location carries no location fields.
    auto wire = regular->front()->thriftRepresentation();
    ASSERT_TRUE(wire.event);
    EXPECT_FALSE(wire.event->latIsSet());
    EXPECT_FALSE(wire.event->lonIsSet());
}

TEST_F(TrackedEventDatabaseTest, ExcludingTheCurrentRunLeavesItsEventsOut) {
    manager(); // made before the run ID is set: making it clears the run ID
    // Run 200 counts as the current run, so true leaves out its event and keeps run 100's.
    vellum::trackingState().runID = 200;
    VellumTrackedEventDatabase db;
    db.insertTrackedEventToQueue(*makeEvent("Old", kTenOClock, 100));
    db.insertTrackedEventToQueue(*makeEvent("Current", kTenOClock + 1, 200));
    auto all = db.retrieveQueuedEventsExcludeCurrentRun(false);
    auto earlier = db.retrieveQueuedEventsExcludeCurrentRun(true);
    ASSERT_EQ(all->size(), 2u);
    ASSERT_EQ(earlier->size(), 1u);
    EXPECT_EQ(earlier->front()->eventType, "Old");
}

TEST_F(TrackedEventDatabaseTest, HourDayAndMonthCountsFollowTheCalendar) {
    vellum::trackingState().firstRun = false;
    VellumTrackedEventDatabase db;
    struct Case {
        double minutesAfterTen;
        int hour, day, month;
        bool firstHour, firstDay;
    };
    // Starting at 10:00: 10:01 is the first of the type, so every count is 1. 10:05 and 10:40
    // raise all three counts. 11:10 starts a new hour, so the hour count is 1 and the day count 4.
    // The next day's 10:05 resets the hour and day counts; the month count reaches 5.
    const Case cases[] = {
        {1, 1, 1, 1, true, true},           // nothing stored for the type yet
        {5, 2, 2, 2, false, false},         // 10:05
        {40, 3, 3, 3, false, false},        // 10:40
        {70, 1, 4, 4, true, false},         // 11:10: first of its hour
        {60 * 24 + 5, 1, 1, 5, true, true}, // next day
    };
    for (const auto& c : cases) {
        auto e = makeEvent("Tap", kTenOClock + c.minutesAfterTen * 60);
        ASSERT_TRUE(db.insertTrackedEventToQueue(*e));
        SCOPED_TRACE(c.minutesAfterTen);
        EXPECT_EQ(e->countForHour, c.hour);
        EXPECT_EQ(e->countForDay, c.day);
        EXPECT_EQ(e->countForMonth, c.month);
        EXPECT_EQ(e->isFirstForHour, c.firstHour);
        EXPECT_EQ(e->isFirstForDay, c.firstDay);
        // isFirstEver stays false because firstRun is off.
        EXPECT_FALSE(e->isFirstEver);
    }
    // The statistics survive a reopening of the store.
    VellumTrackedEventDatabase::resetForTesting();
    VellumTrackedEventDatabase reopened;
    auto later = makeEvent("Tap", kTenOClock + (60 * 24 + 6) * 60);
    ASSERT_TRUE(reopened.insertTrackedEventToQueue(*later));
    EXPECT_EQ(later->countForHour, 2);
    EXPECT_EQ(later->countForMonth, 6);
}

// An insert updates its type's statistics row by its row number. A file written elsewhere may
// hold two rows for a type, and another writer may have moved a row to another number since the
// store read them: every row of the type is still updated, and no other type's row is touched.
TEST_F(TrackedEventDatabaseTest, AnInsertUpdatesEveryStatisticsRowOfItsTypeAndNoOther) {
    vellum::trackingState().firstRun = false;
    // Counts Tap rows carrying the new event's statistics: hour count 2 and its timestamp, one
    // minute after kTenOClock.
    const std::string tapRows = "SELECT count(*) FROM eventMaxTimestamps WHERE eventType = 'Tap' AND "
                                "countForHour = 2 AND maxTimestamp = " +
                                std::to_string(kTenOClock + 60);
    const struct {
        const char* name;
        // Changes the statistics table behind the store's back, once it has read it.
        std::function<void(const std::filesystem::path&)> change;
        std::int64_t tapRowsUpdated;
    } cases[] = {
        {"two rows for the type", {}, 2},
        {"the type's row moved, another type's row at its old number",
         [](const std::filesystem::path& file) {
             // Tap moves to rowid 10 and an Open row takes rowid 1, where the Tap row was. Open's
             // counts of 7 must survive the insert.
             runSQL(file, "UPDATE eventMaxTimestamps SET rowid = 10 WHERE eventType = 'Tap';"
                          "INSERT INTO eventMaxTimestamps (rowid, eventType, maxTimestamp, countForMonth, "
                          "countForDay, countForHour) VALUES (1, 'Open', 5, 7, 7, 7);");
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(storePath().parent_path());
        VellumTrackedEventDatabase::resetForTesting();
        {
            // The scope closes the first store before the file is changed.
            VellumTrackedEventDatabase first;
            ASSERT_TRUE(first.insertTrackedEventToQueue(*makeEvent("Tap", kTenOClock)));
        }
        if (!c.change)
            runSQL(storePath(), "INSERT INTO eventMaxTimestamps SELECT * FROM eventMaxTimestamps;");
        // The reopened store reads the statistics now; the second case changes the file only after
        // that read.
        VellumTrackedEventDatabase::resetForTesting();
        VellumTrackedEventDatabase db;
        if (c.change)
            c.change(storePath());
        auto e = makeEvent("Tap", kTenOClock + 60);
        ASSERT_TRUE(db.insertTrackedEventToQueue(*e));
        // The hour count 2 carries on from the statistics read at the opening.
        EXPECT_EQ(e->countForHour, 2);
        EXPECT_EQ(sqlValue(storePath(), tapRows), c.tapRowsUpdated);
        EXPECT_EQ(sqlValue(storePath(), "SELECT count(*) FROM eventMaxTimestamps WHERE eventType = 'Tap'"),
                  c.tapRowsUpdated);
        EXPECT_EQ(sqlValue(storePath(),
                           "SELECT count(*) FROM eventMaxTimestamps WHERE eventType <> 'Tap' AND "
                           "countForHour <> 7"),
                  0);
    }
}

// Sets the process's time zone (a TZ rule, which needs no zone files) for one test and makes
// it the device's; restores both afterwards.
class SystemTimeZoneScope {
public:
    explicit SystemTimeZoneScope(const char* rule) {
        // The old TZ value is kept so the destructor can restore it.
        if (const char* old = std::getenv("TZ"))
            previous_ = old;
        setenv("TZ", rule, 1);
        // tzset makes the C library read the new TZ before the device zone is taken from the
        // system.
        tzset();
        platform::TimeZone::setCurrent(platform::TimeZone::system());
    }
    ~SystemTimeZoneScope() {
        if (previous_)
            setenv("TZ", previous_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        // The device zone goes back to UTC, not to the zone the test started with.
        platform::TimeZone::setCurrent(platform::TimeZone::utc());
    }

private:
    std::optional<std::string> previous_;
};

// A zone three and a half hours west of Greenwich, two and a half in summer, whose clocks go
// back from 02:00 to 01:00 on 2023-11-05 at 04:30 UTC: in the middle of an hour of UTC. The
// local hour 01:00-02:00 comes twice, and the counts follow the local clock through it.
TEST_F(TrackedEventDatabaseTest, HourCountsFollowTheLocalClockWhereItGoesBackInTheMiddleOfAnHour) {
    SystemTimeZoneScope zone("NST3:30NDT,M3.2.0,M11.1.0");
    vellum::trackingState().firstRun = false;
    VellumTrackedEventDatabase db;
    constexpr double kFourUTC = 1'699'156'800.0; // 2023-11-05 04:00:00 UTC
    struct Case {
        double minutesAfterFourUTC;
        int hour, day;
        bool firstHour;
    };
    // The hour count restarts only when the local hour changes. The second 01:00 hour, after the
    // clocks go back, therefore carries on the first one's count.
    const Case cases[] = {
        {-150, 1, 1, true}, // 01:30 UTC: 23:00 summer time, the evening before
        {10, 1, 1, true},   // 01:40 summer time: the next day
        {40, 2, 2, false},  // 01:10 winter time: the same local hour again
        {65, 3, 3, false},  // 01:35
        {95, 1, 4, true},   // 02:05
    };
    for (const auto& c : cases) {
        auto e = makeEvent("Tap", kFourUTC + c.minutesAfterFourUTC * 60);
        ASSERT_TRUE(db.insertTrackedEventToQueue(*e));
        SCOPED_TRACE(c.minutesAfterFourUTC);
        EXPECT_EQ(e->countForHour, c.hour);
        EXPECT_EQ(e->countForDay, c.day);
        EXPECT_EQ(e->isFirstForHour, c.firstHour);
    }
}

TEST_F(TrackedEventDatabaseTest, FirstRunCountsEveryEventAsFirstOfItsPeriods) {
    // On a first run every event counts as the first of its hour, day and month with a count of 1.
    // Only the very first is also first ever.
    vellum::trackingState().firstRun = true;
    VellumTrackedEventDatabase db;
    auto first = makeEvent("Tap", kTenOClock);
    auto second = makeEvent("Tap", kTenOClock + 60);
    db.insertTrackedEventToQueue(*first);
    db.insertTrackedEventToQueue(*second);
    EXPECT_TRUE(first->isFirstEver);
    EXPECT_FALSE(second->isFirstEver);
    EXPECT_TRUE(second->isFirstForHour);
    EXPECT_EQ(second->countForHour, 1);
}

TEST_F(TrackedEventDatabaseTest, MarkingTakesOnlyDecimalIDsOfTheSentRowsAndDeletingRemovesTheMarked) {
    VellumTrackedEventDatabase db;
    std::vector<std::shared_ptr<VellumTrackedEvent>> events;
    for (int i = 0; i < 3; ++i) {
        events.push_back(makeEvent("E" + std::to_string(i), kTenOClock + i));
        ASSERT_TRUE(db.insertTrackedEventToQueue(*events.back()));
    }
    // The rows the upload sent. Marking looks only at these.
    const auto sent = *db.retrieveQueuedEventsExcludeCurrentRun(false);
    // A later process hands out the first event's ID again; its row was not in the upload.
    auto again = makeEvent("Again", kTenOClock + 10, 200);
    again->eventID = events[0]->eventID;
    ASSERT_TRUE(db.insertTrackedEventToQueue(*again));

    const std::string first = std::to_string(events[0]->eventID);
    const std::string third = std::to_string(events[2]->eventID);
    // Only plain decimal IDs count. The empty, signed, mixed and overflowing entries and the one
    // built to change the query are skipped, so only the first and third events are marked. Again
    // shares the first event's ID but was not sent, so it stays queued.
    EXPECT_TRUE(db.updateEventsAsBroadcast(
        {first, "1) OR (1=1", "", "-5", "12abc", "99999999999999999999999", third}, sent));
    auto queued = db.retrieveQueuedEventsExcludeCurrentRun(false);
    ASSERT_EQ(queued->size(), 2u);
    EXPECT_EQ(queued->at(0)->eventType, "E1");
    EXPECT_EQ(queued->at(1)->eventType, "Again");
    // Marking keeps the rows: 3 events plus Again are still in the table.
    EXPECT_EQ(sqlValue(storePath(), "SELECT count(*) FROM v2TrackedEvents"), 4);

    // Deleting removes only the two marked rows.
    EXPECT_TRUE(db.deleteBroadcastEvents());
    EXPECT_EQ(sqlValue(storePath(), "SELECT count(*) FROM v2TrackedEvents"), 2);
    // An empty ID list is accepted and marks nothing.
    EXPECT_TRUE(db.updateEventsAsBroadcast({}, sent));
    // An acknowledgement without an upload marks nothing, whatever IDs it lists.
    EXPECT_TRUE(db.updateEventsAsBroadcast({first}, {}));
    EXPECT_EQ(db.retrieveQueuedEventsExcludeCurrentRun(false)->size(), 2u);
}

TEST_F(TrackedEventDatabaseTest, AFailedInsertRollsBackTheRowAndTheStatistics) {
    // An insert on its own runs in a transaction of its own; inside a caller's transaction a
    // failed statistics write must take the row back out before the caller goes on.
    for (const bool insideTransaction : {false, true}) {
        SCOPED_TRACE(insideTransaction ? "inside a caller's transaction" : "on its own");
        std::filesystem::remove_all(storePath().parent_path());
        VellumTrackedEventDatabase::resetForTesting();
        VellumTrackedEventDatabase db;
        ASSERT_TRUE(db.insertTrackedEventToQueue(*makeEvent("Before", kTenOClock)));
        // Dropping the statistics table makes the statistics write fail after the event row has
        // gone in.
        runSQL(storePath(), "DROP TABLE eventMaxTimestamps;");
        setLogLevel("VERBOSE");
        // The table as the store creates it, used to put it back after the failure.
        const std::string statsTable =
            "CREATE TABLE eventMaxTimestamps (eventType CHAR(50) NOT NULL, maxTimestamp REAL NOT NULL, "
            "countForMonth INT NOT NULL, countForDay INT NOT NULL, countForHour INT NOT NULL);";
        bool failed = false;
        auto lostThenAfter = [&] {
            // The Lost insert fails at the statistics step.
            failed = !db.insertTrackedEventToQueue(*makeEvent("Lost", kTenOClock + 1));
            if (insideTransaction) {
                // The caller carries on in its transaction after the failure.
                EXPECT_TRUE(db.executeScript(statsTable));
                EXPECT_TRUE(db.insertTrackedEventToQueue(*makeEvent("After", kTenOClock + 2)));
            }
            // Returning true lets runInTransaction commit the caller's work, After included.
            return true;
        };
        if (insideTransaction) {
            ASSERT_TRUE(db.runInTransaction(lostThenAfter));
        } else {
            lostThenAfter();
            // The connection is not left inside a transaction: later statements still commit.
            runSQL(storePath(), statsTable);
            EXPECT_TRUE(db.insertTrackedEventToQueue(*makeEvent("After", kTenOClock + 2)));
        }
        EXPECT_TRUE(failed);
        EXPECT_TRUE(log.contains("insertTrackedEventToQueue insert failed"));
        EXPECT_EQ(sqlValue(storePath(), "SELECT count(*) FROM v2TrackedEvents WHERE eventType = 'Lost'"), 0);
        // Before and After are the only rows left.
        EXPECT_EQ(sqlValue(storePath(), "SELECT count(*) FROM v2TrackedEvents"), 2);
        // The in-memory statistics were not given an entry for Lost either.
        EXPECT_EQ(VellumTrackedEventDatabase::statistics().count("Lost"), 0u);
        EXPECT_EQ(VellumTrackedEventDatabase::statistics().count("After"), 1u);
    }
}

TEST_F(TrackedEventDatabaseTest, AdRequestsAreCountedPerSlotUntilCleared) {
    VellumTrackedEventDatabase db;
    db.incrementRunForecastingForAdSlot("top");
    db.incrementRunForecastingForAdSlot("top");
    // A slot name with a quote is counted like any other.
    db.incrementRunForecastingForAdSlot("it's bottom");
    EXPECT_EQ(db.runForecastingData(), (platform::Dictionary{{"it's bottom", 1}, {"top", 2}}));
    // Clearing leaves an empty dictionary, not a missing one.
    EXPECT_TRUE(db.clearRunForecasting());
    EXPECT_EQ(db.runForecastingData(), platform::Dictionary{});
}

TEST_F(TrackedEventDatabaseTest, OlderFilesGainTheMissingColumnsAndEventIDs) {
    std::filesystem::create_directories(storePath().parent_path());
    // An older table without the newer columns, with one row at dbID 5 whose userDict is in the
    // older text form.
    runSQL(storePath(),
           "CREATE TABLE v2TrackedEvents (dbID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, wasBroadcast "
           "INTEGER NOT "
           "NULL, timestamp REAL NOT NULL, eventType CHAR(50) NOT NULL, adID CHAR(50), connStatus CHAR(20) "
           "NOT NULL, "
           "latitude REAL NOT NULL, longitude REAL NOT NULL, altitude REAL NOT NULL, horizontalAccuracy REAL "
           "NOT "
           "NULL, verticalAccuracy REAL NOT NULL, isFirstEver INT NOT NULL, isFirstForMonth INT NOT NULL, "
           "isFirstForDay INT NOT NULL, isFirstForHour INT NOT NULL, countForMonth INT NOT NULL, countForDay "
           "INT NOT "
           "NULL, countForHour INT NOT NULL, runID INT NOT NULL, runNumber INT NOT NULL, runDuration INT NOT "
           "NULL, "
           "adExit INT NOT NULL, userCount INT, userDuration INT, userDict TEXT);"
           "INSERT INTO v2TrackedEvents VALUES (5, 0, 1699956000, 'Old', '(null)', 'WiFiConnected', 0, 0, 0, "
           "0, 0, "
           "0, 0, 0, 0, 1, 1, 1, 9, 1, 0, 0, 0, 0, '{\n    color = blue;\n    count = 3;\n}');");
    // Opening adds the missing columns and takes dbID 5 as the event ID.
    VellumTrackedEventDatabase db;
    auto events = db.retrieveQueuedEventsExcludeCurrentRun(false);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->front()->eventID, 5u);
    // The older text form is parsed into a dictionary. The number 3 comes back as the text "3".
    EXPECT_EQ(events->front()->userDict, (platform::Dictionary{{"color", "blue"}, {"count", "3"}}));
    EXPECT_FALSE(events->front()->location); // all-zero location columns: no location
    EXPECT_TRUE(db.columnNamed("adIsAClone", "v2TrackedEvents"));
}

class LegacyStoreTest : public TrackingFixture {
protected:
    // Where the old library kept its store, under the person's Documents.
    std::filesystem::path legacyPath() const {
        return home.root() / "Documents" / "Tolvane" / "MRTracking" / "MRTracking.sql";
    }
    void makeLegacyStore() { makeLegacyStoreAt(legacyPath()); }
    // Two Launch rows (the second with an all-zero location) and a Tap with wasBroadcast 1, which
    // is already acknowledged.
    void makeLegacyStoreAt(const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        runSQL(
            path,
            "CREATE TABLE trackedEvents (dbID INTEGER PRIMARY KEY, wasBroadcast INTEGER, timestamp REAL, "
            "eventType CHAR(50), connStatus CHAR(20), latitude REAL, longitude REAL, altitude REAL, userDict "
            "TEXT);"
            "INSERT INTO trackedEvents VALUES (1, 0, 1699956060, 'Launch', 'WiFiConnected', 45.5, 7.25, 3, "
            "'{}');"
            "INSERT INTO trackedEvents VALUES (2, 0, 1699956120, 'Launch', 'CDNConnected', 0, 0, 0, '{}');"
            "INSERT INTO trackedEvents VALUES (3, 1, 1699956180, 'Tap', 'WiFiConnected', 0, 0, 0, "
            "'{\n    button = \"Buy now\";\n}');");
    }
};

TEST_F(LegacyStoreTest, TheLegacyStoreIsMovedAndMigrated) {
    makeLegacyStore();
    VellumTrackedEventDatabase db;
    ASSERT_TRUE(db.dbOK());
    // The old library's folder is gone once nothing of the person's is left in it.
    EXPECT_FALSE(std::filesystem::exists(home.root() / "Documents" / "Tolvane"));
    EXPECT_TRUE(std::filesystem::exists(storePath()));
    // The MRV1Upgrade default records that the move has been done.
    EXPECT_TRUE(defaults().boolForKey("MRV1Upgrade"));

    // The acknowledged legacy row is deleted at the opening; the others are queued with IDs.
    auto events = db.retrieveQueuedEventsExcludeCurrentRun(false);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ(events->at(0)->eventType, "Launch");
    // The legacy dbIDs 1 and 2 become the event IDs.
    EXPECT_EQ(events->at(0)->eventID, 1u);
    EXPECT_EQ(events->at(1)->eventID, 2u);
    ASSERT_TRUE(events->at(0)->location);
    EXPECT_EQ(events->at(0)->location->coordinate().latitude, 45.5);
    EXPECT_FALSE(events->at(1)->location);

    // The statistics come from every legacy row, the acknowledged Tap included. Launch's maximum
    // is the later row, 120 s after kTenOClock.
    const auto& stats = VellumTrackedEventDatabase::statistics();
    ASSERT_EQ(stats.count("Launch"), 1u);
    EXPECT_EQ(stats.at("Launch").maxTimestamp, 1699956120.0);
    EXPECT_EQ(stats.at("Launch").countForHour, 2); // both are later than the start of 10:00
    EXPECT_EQ(stats.at("Launch").countForDay, 2);
    EXPECT_EQ(stats.at("Tap").countForMonth, 1);
}

// The old library folder sits in the person's Documents: after the move only what the old
// library made goes (the store's companion files, then "MRTracking" and "Tolvane" when
// nothing else is left in them); the person's files there stay, byte for byte.
TEST_F(LegacyStoreTest, TheMoveLeavesThePersonsFilesBesideTheOldStore) {
    makeLegacyStore();
    const auto tolvane = home.root() / "Documents" / "Tolvane";
    const std::pair<std::string, std::string> theirs[] = {
        {"notes.txt", "a person's notes"},
        {"Photos/beach.jpg", "not really a picture"},
        {"MRTrackingOld/MRTracking.sql", "a copy the person kept"},
        {"MRTracking/export.csv", "a,b\n1,2\n"},
        // A folder of the person's at a companion file's name is no companion: it stays whole.
        {"MRTracking/MRTracking.sql-wal/photo.jpg", "the person's photo"},
    };
    for (const auto& [name, text] : theirs) {
        std::filesystem::create_directories((tolvane / name).parent_path());
        std::ofstream(tolvane / name, std::ios::binary) << text;
    }
    // An empty journal beside the old store, one of its companion files.
    std::ofstream(legacyPath().parent_path() / "MRTracking.sql-journal") << "";
    {
        VellumTrackedEventDatabase db;
        ASSERT_TRUE(db.dbOK());
        EXPECT_TRUE(std::filesystem::exists(storePath()));
        EXPECT_FALSE(std::filesystem::exists(legacyPath()));
        // The journal goes with the store.
        EXPECT_FALSE(std::filesystem::exists(legacyPath().string() + "-journal"));
        for (const auto& [name, text] : theirs) {
            SCOPED_TRACE(name);
            std::ifstream in(tolvane / name, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
        }
        auto events = db.retrieveQueuedEventsExcludeCurrentRun(false);
        ASSERT_TRUE(events);
        // Only the two unacknowledged legacy rows are queued.
        EXPECT_EQ(events->size(), 2u);
    }
}

TEST_F(LegacyStoreTest, AnExistingStoreFolderLeavesTheLegacyFileAlone) {
    makeLegacyStore();
    std::filesystem::create_directories(storePath().parent_path());
    VellumTrackedEventDatabase db;
    // With the store folder already there, no move takes place: the legacy file stays and the
    // store starts empty.
    EXPECT_TRUE(std::filesystem::exists(legacyPath()));
    auto events = db.retrieveQueuedEventsExcludeCurrentRun(false);
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->empty());
}

// The old library's folders in Documents and the store's folder in Library are used only as
// real folders: with a link to a folder of the person's (or a file of the person's) at any of
// their names, nothing is moved, written or removed behind it, and the tracking runs without
// the legacy move (or without a store).
TEST_F(LegacyStoreTest, NoStoreFolderIsUsedThroughALinkOrAFile) {
    namespace fs = std::filesystem;
    const fs::path documents = home.root() / "Documents";
    const fs::path person = documents / "Holiday";
    const fs::path tolvane = documents / "Tolvane";
    const fs::path storeFolder = storePath().parent_path();
    struct Row {
        const char* what;
        std::function<void()> arrange;
        bool storeOpens;
    };
    // Makes a symbolic link at name pointing at target, creating the parents first.
    auto linkTo = [&](const fs::path& name, const fs::path& target) {
        fs::create_directories(name.parent_path());
        fs::create_symlink(target, name);
    };
    auto fileAt = [&](const fs::path& name) {
        fs::create_directories(name.parent_path());
        std::ofstream(name) << "the person's own file";
    };
    // The first three rows put a link on the legacy side: the store opens without the move. The
    // last four put a link or a file where the store's folders go: no store opens.
    const Row rows[] = {
        {"Tolvane a link to the person's folder", [&] { linkTo(tolvane, person); }, true},
        {"Tolvane/MRTracking a link to the person's folder",
         [&] { linkTo(tolvane / "MRTracking", person / "MRTracking"); }, true},
        {"the old store a link to the person's database",
         [&] { linkTo(legacyPath(), person / "MRTracking" / "MRTracking.sql"); }, true},
        {"the store folder a link to the person's folder", [&] { linkTo(storeFolder, person); }, false},
        {"the store folder a file", [&] { fileAt(storeFolder); }, false},
        {"the library's folder a link to the person's folder",
         [&] { linkTo(storeFolder.parent_path(), person); }, false},
        {"the library's folder a file", [&] { fileAt(storeFolder.parent_path()); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from clean folders and a reset store.
        VellumTrackedEventDatabase::resetForTesting();
        for (const auto& folder : {person, tolvane, storeFolder.parent_path()})
            fs::remove_all(folder);
        // The person's folder looks like what the libraries keep: an old store with its
        // journal, and a file beside them.
        makeLegacyStoreAt(person / "MRTracking" / "MRTracking.sql");
        std::ofstream(person / "MRTracking" / "MRTracking.sql-journal") << "";
        std::ofstream(person / "notes.txt") << "the person's notes";
        row.arrange();
        // Snapshot of the whole home, to compare after the store has come and gone.
        const auto before = fwtest::FolderSnapshot::of(home.root());
        {
            VellumTrackedEventDatabase db;
            EXPECT_EQ(db.dbOK(), row.storeOpens);
            if (row.storeOpens) {
                auto events = db.retrieveQueuedEventsExcludeCurrentRun(false);
                ASSERT_TRUE(events);
                EXPECT_TRUE(events->empty()) << "nothing of the person's was taken as the old store";
            }
        }
        // Only preferences and logs may change, plus the library's folder when the store opens.
        std::vector<std::string> owned = {"Library/Preferences", "Library/Logs"};
        if (row.storeOpens)
            owned.push_back(storeFolder.parent_path().lexically_relative(home.root()).generic_string());
        EXPECT_EQ(fwtest::FolderSnapshot::of(home.root()).changesOutside(before, owned),
                  std::vector<std::string>{});
    }
}

TEST(TrackedEventIDs, AreStrictlyIncreasingWithinTheProcess) {
    fwtest::ManualClockScope clock;
    // The IDs start from the clock in seconds since 2001, cut to 32 bits.
    clock.clock().setNow(1'700'000'000.0);
    VellumTrackedEvent::resetEventIDsForTesting();
    const auto a = VellumTrackedEvent::nextEventID();
    const auto b = VellumTrackedEvent::nextEventID();
    EXPECT_EQ(a, static_cast<std::uint32_t>(1'700'000'000.0 - platform::kTimeIntervalSince1970To2001));
    // Within a second, each call adds one.
    EXPECT_EQ(b, a + 1);
    clock.clock().setNow(1'700'000'100.0);
    // After the clock moves on 100 s, the IDs follow the clock again: a+100, not a+2.
    EXPECT_EQ(VellumTrackedEvent::nextEventID(), a + 100);
}

} // namespace
