// Tangent event reports and the client's log: records with their timers, counts and query;
// the per-ad collection with one report per completed click; the event manager sending
// reports to the loopback service and keeping them across termination; and the log switches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/URLConnection.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "services/TangentEndpoints.h"
#include "support/ChildProgram.h"
#include "support/LoopbackServices.h"
#include "support/ManualClockScope.h"
#include "support/ReplyGate.h"
#include "support/TemporaryHome.h"
#include "tangent/TGAdEventCollection.h"
#include "tangent/TGDelegateAdaptor.h"
#include "tangent/TGDeviceInfo.h"
#include "tangent/TGEventManager.h"
#include "tangent/TGEventRecord.h"
#include "tangent/TGLog.h"

using namespace tangent;

namespace {

// Only a guard against a hang: the child's waits and the test's wait for it end on their event.
constexpr double kChildGuardSeconds = 60;

// The query of a report parsed back into its pairs, in order, values decoded.
std::vector<std::pair<std::string, std::string>> pairsOf(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& piece : platform::split(query, "&")) {
        if (piece.empty())
            continue;
        auto eq = piece.find('=');
        pairs.emplace_back(piece.substr(0, eq), platform::percentDecode(piece.substr(eq + 1)).value_or("?"));
    }
    return pairs;
}

std::optional<std::string> valueOf(std::string_view query, std::string_view key) {
    for (auto& [name, value] : pairsOf(query))
        if (name == key)
            return value;
    return std::nullopt;
}

struct ZoneScope {
    explicit ZoneScope(platform::TimeZone zone) { platform::TimeZone::setCurrent(zone); }
    ~ZoneScope() { platform::TimeZone::setCurrent(std::nullopt); }
};

// An adaptor with fixed answers, as a host would give them.
class AnsweringAdaptor : public TGDelegateAdaptor {
public:
    std::optional<std::string> publisher() override { return "pub-7"; }
    std::optional<std::string> site() override { return "site 1"; }
    std::optional<std::string> adSpot() override { return std::nullopt; }
    std::optional<std::string> baseUrl() override { return base; }
    std::optional<std::string> base;
};

struct ReportFixture {
    ReportFixture() {
        TGEventManager::resetForTesting();
        services::installTangentEndpoints(services.host());
    }
    ~ReportFixture() { TGEventManager::resetForTesting(); }
    std::vector<services::LoggedRequest> reportsSent() {
        TGEventManager::instance().operationQueue().waitUntilAllOperationsAreFinished();
        return services.requestsTo(services::kTangentReportPath);
    }
    std::vector<std::string> stored() {
        return platform::UserDefaults::standard()
            .stringArrayForKey(TGEventManager::kEventRecordStoreKey)
            .value_or(std::vector<std::string>{});
    }
    fwtest::TemporaryHome home;
    fwtest::ManualClockScope clock;
    fwtest::LoopbackServices services;
};

} // namespace

TEST(TangentEventRecord, TimesCountsAndWritesItsQuery) {
    fwtest::TemporaryHome home;
    fwtest::ManualClockScope clock;
    ZoneScope zone(platform::TimeZone::utc());
    // 2024-12-30 is in the first week of the week-based year 2025: the date keeps 2024.
    clock.clock().setNow(1735560000.0 + 3 * 3600 + 4 * 60 + 5); // 2024-12-30 12:00:00 + 3:04:05
    TGEventRecord record(TGEventTypeImpression);
    EXPECT_EQ(record.detail("date"), "20241230150405");
    EXPECT_EQ(record.detail("event"), "impression");
    EXPECT_EQ(record.detail("hid"), TGDeviceInfo::instance().deviceId);

    // No duration and no count: neither pair is written.
    EXPECT_FALSE(record.durationValue());
    EXPECT_FALSE(record.countValue());
    auto query = record.eventRecord();
    EXPECT_FALSE(valueOf(query, "duration"));
    EXPECT_FALSE(valueOf(query, "units"));

    // A second start keeps the first; durations add up over start/stop pairs; a running timer
    // is stopped by reading the duration.
    record.eventStartTimer();
    clock.advance(1.5);
    record.eventStartTimer();
    clock.advance(0.25);
    record.eventStopTimer();
    clock.advance(5);
    record.eventStartTimer();
    clock.advance(0.5);
    EXPECT_EQ(record.durationValue(), "2250");
    EXPECT_FALSE(record.timerRunning());
    clock.advance(1);
    EXPECT_EQ(record.durationValue(), "2250");

    record.setCount(2);
    record.addMessage("http://a.example/x?y=1&z", "url");
    record.addMessage(std::nullopt, "ignored");
    query = record.eventRecord();
    EXPECT_EQ(valueOf(query, "units"), "2");
    EXPECT_EQ(valueOf(query, "duration"), "2250");
    // The message detail holds its own escaped pairs and is escaped once more as a value.
    EXPECT_EQ(valueOf(query, "message"), "url=http%3A%2F%2Fa.example%2Fx%3Fy%3D1%26z&");
    EXPECT_EQ(query.back(), '&');
    // Details come first, in the order they were set, then duration and units.
    auto pairs = pairsOf(query);
    ASSERT_GE(pairs.size(), 3u);
    EXPECT_EQ(pairs.front().first, "event");
    EXPECT_EQ(pairs[pairs.size() - 2].first, "duration");
    EXPECT_EQ(pairs.back().first, "units");
}

TEST(TangentEventRecord, TakesItsEndpointAndIdentityFromTheAdaptor) {
    fwtest::TemporaryHome home;
    fwtest::LoopbackServices services;
    AnsweringAdaptor adaptor;
    adaptor.setRequestId("resp-9");

    TGEventRecord plain(TGEventTypeRequest);
    EXPECT_EQ(plain.reportingUrl(), services.baseURL() + "/tangent/a/conversion");

    TGEventRecord fromAdaptor(TGEventTypeRequest, &adaptor);
    EXPECT_EQ(fromAdaptor.reportingUrl(), services.baseURL() + "/tangent/a/conversion");
    EXPECT_EQ(fromAdaptor.detail("tgreqid"), "resp-9");
    EXPECT_EQ(fromAdaptor.detail("pub"), "pub-7");
    EXPECT_EQ(fromAdaptor.detail("site"), "site 1");
    EXPECT_FALSE(fromAdaptor.detail("spot"));

    adaptor.base = "http://reports.example/b";
    fromAdaptor.updateFromDelegateAdaptor(adaptor);
    EXPECT_EQ(fromAdaptor.reportingUrl(), "http://reports.example/b/conversion");
    fromAdaptor.setReportingUrl(std::nullopt);
    EXPECT_EQ(fromAdaptor.reportingUrl(), services.baseURL() + "/tangent/a/conversion");
}

TEST(TangentEventCollection, EachCompletedClickIsItsOwnReport) {
    ReportFixture f;
    {
        AnsweringAdaptor adaptor;
        adaptor.setRequestId("resp-1");
        auto& events = *adaptor.adEventCollection();
        // Records that go on the list when first read.
        events.requestRecord();
        events.impressionRecord().eventStartTimer();
        EXPECT_EQ(events.eventCollection().size(), 2u);
        // A click record joins the list only once it has run.
        auto* first = &events.clickRecord();
        EXPECT_EQ(&events.clickRecord(), first);
        first->eventStartTimer();
        f.clock.advance(0.4);
        first->eventStopTimer();
        auto* second = &events.clickRecord();
        EXPECT_NE(second, first);
        EXPECT_EQ(events.eventCollection().size(), 3u);
        // The second click is still running when the ad goes: it is stopped and reported.
        second->eventStartTimer();
        f.clock.advance(0.1);
        // A click record that never ran is not reported.
        events.subClickRecord();
        // A failed click closed and a new one started: two reports.
        events.failedClickRecord().addMessage("dismissed", "reason");
        events.setFailedClickRecord(nullptr);
        events.failedClickRecord().addMessage("unsupported", "reason");
        f.clock.advance(1);
    } // the adaptor goes: its records are submitted

    auto sent = f.reportsSent();
    std::multiset<std::string> kinds;
    for (const auto& report : sent) {
        kinds.insert(report.queryValue("event").value_or("?"));
        EXPECT_EQ(report.queryValue("tgreqid"), "resp-1");
        EXPECT_EQ(report.queryValue("pub"), "pub-7");
        EXPECT_EQ(report.header("User-Agent"), TGDeviceInfo::instance().userAgent);
    }
    EXPECT_EQ(kinds, (std::multiset<std::string>{"request", "impression", "click", "click", "failedclick",
                                                 "failedclick"}));
    std::multiset<std::string> clickDurations;
    for (const auto& report : sent)
        if (report.queryValue("event") == "click")
            clickDurations.insert(report.queryValue("duration").value_or("none"));
    EXPECT_EQ(clickDurations, (std::multiset<std::string>{"400", "1100"}));
    // The impression ran to the moment of its report.
    for (const auto& report : sent) {
        if (report.queryValue("event") == "impression") {
            EXPECT_EQ(report.queryValue("duration"), "1500");
        }
    }
}

TEST(TangentEventManager, ReportsOfATerminatingApplicationAreStoredAndSentAtTheNextStart) {
    ReportFixture f;
    auto& manager = TGEventManager::instance();
    // One report at a time, and the first one's reply held until termination has cancelled the
    // second, so the second is still queued when the application terminates.
    manager.operationQueue().setMaxConcurrentOperationCount(1);
    auto held = std::make_shared<std::atomic<bool>>(true);
    // The held reply looks at the first manager's queue until it lets go: the manager goes only
    // after that.
    auto letGo = std::make_shared<std::atomic<bool>>(false);
    f.services.handle("GET", std::string(services::kTangentReportPath),
                      [queue = &manager.operationQueue(), held, letGo](const services::LoggedRequest&) {
                          const auto waiting = [queue] {
                              for (const auto& operation : queue->operations())
                                  if (!operation->isExecuting() && !operation->isCancelled() &&
                                      !operation->isFinished())
                                      return true;
                              return false;
                          };
                          const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                          if (held->exchange(false)) {
                              while (waiting() && std::chrono::steady_clock::now() < limit)
                                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                              *letGo = true;
                          }
                          return services::ServiceReply{200, "ok", "text/plain", {}};
                      });
    const std::string base = TGEventRecord(TGEventTypeRequest).reportingUrl();
    manager.submitEventReportString(base + "?event=sent&");
    manager.submitEventReportString(base + "?event=queued&");
    ASSERT_TRUE(f.clock.runUntil([&] { return f.services.requestCount(services::kTangentReportPath) == 1; }));

    platform::NotificationCenter::defaultCenter().post(platform::kApplicationWillTerminateNotification);
    EXPECT_TRUE(manager.applicationExiting());
    // Termination waited for the running report; the queued one went to the store.
    EXPECT_EQ(manager.operationQueue().operationCount(), 0u);
    manager.submitEventReportString(base + "?event=late1&");
    manager.submitEventReportString(base + "?event=late2&");
    EXPECT_EQ(f.stored(), (std::vector<std::string>{base + "?event=queued&", base + "?event=late1&",
                                                    base + "?event=late2&"}));
    // Written through to disk at once.
    platform::UserDefaults::resetForTesting();
    EXPECT_EQ(f.stored().size(), 3u);

    // The next run's manager sends the stored reports (concurrently), each leaving the store
    // once its request has ended.
    ASSERT_TRUE(f.clock.runUntil([&] { return letGo->load(); }));
    TGEventManager::resetForTesting();
    TGEventManager::instance();
    auto sent = f.reportsSent();
    EXPECT_TRUE(f.stored().empty());
    std::multiset<std::string> events;
    for (const auto& report : sent)
        events.insert(report.queryValue("event").value_or("?"));
    EXPECT_EQ(events, (std::multiset<std::string>{"sent", "queued", "late1", "late2"}));
}

// A new report's operation stores its URL when cancelled before it ran. A kept report's
// operation (one taken from the store at start) leaves its entry in the store when cancelled,
// and takes that one entry out once its request has ended; a report stored while it is in
// flight stays.
TEST(TangentEventManager, AnOperationSendsOrKeepsItsReportExactlyOnce) {
    ReportFixture f;
    TGEventManager::instance();
    const std::string url = f.services.url("/tangent/a/conversion?event=once&");
    const std::string other = f.services.url("/tangent/a/conversion?event=other&");
    const std::string late = f.services.url("/tangent/a/conversion?event=late&");
    struct Case {
        const char* name;
        bool kept;
        bool cancelFirst;
        std::vector<std::string> storeBefore;
        std::vector<std::string> storeAfter;
        std::size_t sent;
    };
    const Case cases[] = {
        {"new report, cancelled", false, true, {other}, {other, url}, 0},
        {"new report, sent", false, false, {other}, {other, late}, 1},
        {"kept report, cancelled", true, true, {url, other}, {url, other}, 0},
        {"kept report, sent", true, false, {url, other}, {other, late}, 1},
        {"kept report twice, one sent", true, false, {url, other, url}, {other, url, late}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Array before;
        for (const auto& u : c.storeBefore)
            before.emplace_back(platform::Value(u));
        platform::UserDefaults::standard().setObject(TGEventManager::kEventRecordStoreKey,
                                                     platform::Value(std::move(before)));
        const auto requestsBefore = f.services.requestCount(services::kTangentReportPath);
        auto operation = c.kept ? TGRecordEventsOperation::operationWithKeptReportUrl(url)
                                : TGRecordEventsOperation::operationWithReportUrl(url);
        if (c.cancelFirst) {
            operation->cancel();
            operation->cancel();
            operation->start();
        } else {
            auto gate = std::make_shared<fwtest::ReplyGate>();
            f.services.handle("GET", std::string(services::kTangentReportPath),
                              gate->holding({200, "ok", "text/plain", {}}));
            std::thread running([operation] { operation->start(); });
            ASSERT_TRUE(f.clock.runUntil(
                [&] { return f.services.requestCount(services::kTangentReportPath) > requestsBefore; }));
            if (c.kept) { // in flight, still kept
                EXPECT_EQ(f.stored(), c.storeBefore);
            }
            TGEventManager::instance().storeEventReport(late);
            gate->open();
            running.join();
            operation->cancel();
        }
        EXPECT_FALSE(operation->reportingUrl());
        EXPECT_EQ(f.stored(), c.storeAfter);
        EXPECT_EQ(f.services.requestCount(services::kTangentReportPath) - requestsBefore, c.sent);
    }
}

// The child program of the test below: a later start whose kept reports go out, killed by the
// test while the first is held open. Its main loop runs as an application's would, until the
// user defaults have nothing left to write and a report is under way; then it tells the test.
// The reports' operations are the only work in flight left then (each is until it finishes).
FW_CHILD_PROGRAM(SendsKeptReportsUntilKilled) {
    platform::DeviceHome::setCurrent(std::getenv("FW_TANGENT_HOME"));
    const auto settledURL = platform::URL::parse(std::getenv("FW_TANGENT_SETTLED_URL"));
    if (!settledURL)
        return 2;
    std::printf("defaults: %s\n", platform::UserDefaults::standard().filePath().c_str());
    std::fflush(stdout);
    auto& manager = TGEventManager::instance();
    auto& loop = platform::RunLoop::main();
    loop.drain();
    const bool settled = loop.runUntil(
        [&] {
            bool sending = false;
            for (const auto& operation : manager.operationQueue().operations())
                sending = sending || operation->isExecuting();
            return sending && platform::WorkInFlight::busyCount() == manager.operationQueue().operationCount();
        },
        kChildGuardSeconds);
    if (!settled)
        return 3;
    (void)platform::URLConnection::sendSynchronousRequest(platform::URLRequest(*settledURL));
    loop.runUntil([] { return false; }, kChildGuardSeconds);
    return 4; // never killed
}

TEST(TangentEventManager, KeptReportsSurviveACrashWhileTheyAreSent) {
    ReportFixture f;
    // Reports are held open; the test hears when the first has come and when the child says
    // its defaults are settled.
    struct Signals {
        std::mutex mutex;
        std::condition_variable changed;
        bool reportArrived = false;
        bool childSettled = false;
        void note(bool Signals::*flag) {
            {
                std::lock_guard lock(mutex);
                this->*flag = true;
            }
            changed.notify_all();
        }
    };
    auto signals = std::make_shared<Signals>();
    auto gate = std::make_shared<fwtest::ReplyGate>();
    f.services.handle("GET", std::string(services::kTangentReportPath),
                      [signals, held = gate->holding({200, "ok", "text/plain", {}})](
                          const services::LoggedRequest& request) {
                          signals->note(&Signals::reportArrived);
                          return held(request);
                      });
    f.services.handle("GET", "/child/settled", [signals](const services::LoggedRequest&) {
        signals->note(&Signals::childSettled);
        return services::ServiceReply{200, "", "text/plain", {}};
    });

    const std::string base = TGEventRecord(TGEventTypeRequest).reportingUrl();
    const std::vector<std::string> kept{base + "?event=first&", base + "?event=second&",
                                        base + "?event=third&"};
    platform::Array array;
    for (const auto& url : kept)
        array.emplace_back(platform::Value(url));
    platform::UserDefaults::standard().setObject(TGEventManager::kEventRecordStoreKey,
                                                 platform::Value(std::move(array)));
    platform::UserDefaults::resetForTesting(); // on disk for the child

    auto child = fwtest::startChildProgram("SendsKeptReportsUntilKilled",
                                           {"FW_TANGENT_HOME=" + f.home.root().string(),
                                            "FW_TANGENT_SETTLED_URL=" + f.services.url("/child/settled")});
    ASSERT_GT(child.pid, 0);
    bool ready = false;
    {
        std::unique_lock lock(signals->mutex);
        ready = signals->changed.wait_for(lock, std::chrono::seconds(static_cast<int>(kChildGuardSeconds)),
                                          [&] { return signals->reportArrived && signals->childSettled; });
    }
    ::kill(child.pid, SIGKILL);
    const auto run = fwtest::waitForChildProgram(child);
    ASSERT_TRUE(ready) << run.output;
    ASSERT_EQ(run.signal, SIGKILL) << run.output;
    EXPECT_NE(run.output.find("defaults: " + platform::UserDefaults::standard().filePath().string()),
              std::string::npos)
        << run.output;

    // The crash left every kept report in the file.
    platform::UserDefaults::resetForTesting();
    EXPECT_EQ(f.stored(), kept);

    // The next start sends each of them; the store empties as their requests end. (A request
    // the child had under way may still reach the log now, so only presence is checked here.)
    gate->open();
    const auto before = f.services.requestCount(services::kTangentReportPath);
    const auto sent = f.reportsSent();
    std::set<std::string> events;
    for (std::size_t i = before; i < sent.size(); ++i)
        events.insert(sent[i].queryValue("event").value_or("?"));
    for (const char* event : {"first", "second", "third"})
        EXPECT_TRUE(events.count(event)) << event;
    EXPECT_TRUE(f.stored().empty());
    platform::UserDefaults::resetForTesting();
    EXPECT_TRUE(f.stored().empty());
}

TEST(TangentLog, EnvironmentSwitchesLoggingAndLevel) {
    struct Row {
        std::optional<std::string> enabled;
        std::optional<std::string> level;
        bool expectEnabled;
        int expectLevel;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt, false, 1}, {"YES", std::nullopt, true, 1}, {"TRUE", "2", true, 2},
        {"1", "3", true, 3},                    {"yes", "3", false, 3},         {"true", std::nullopt, false, 1},
        {"YES", "0", true, 1},                  {"YES", "-4", true, 1},         {"YES", "2x", true, 1},
    };
    for (const auto& row : rows) {
        platform::ProcessInfo::setEnvironmentValueForTesting("TGLogEnabled", row.enabled);
        platform::ProcessInfo::setEnvironmentValueForTesting("TGLogLevel", row.level);
        TGLog::resetForTesting();
        SCOPED_TRACE(row.enabled.value_or("-") + "/" + row.level.value_or("-"));
        EXPECT_EQ(TGLog::enabled(), row.expectEnabled);
        EXPECT_EQ(TGLog::activeLevel(), row.expectLevel);
    }
    // Enabled at level 2: info lines carry the prefix, traces stay out.
    platform::ProcessInfo::setEnvironmentValueForTesting("TGLogEnabled", "YES");
    platform::ProcessInfo::setEnvironmentValueForTesting("TGLogLevel", "2");
    TGLog::resetForTesting();
    {
        platform::LogCapture log;
        TGLog::info("for the developer");
        TGLog::log("client line");
        TGLog::trace("trace line");
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"Tangent: for the developer", "client line"}));
    }
    platform::ProcessInfo::setEnvironmentValueForTesting("TGLogEnabled", std::nullopt);
    platform::ProcessInfo::setEnvironmentValueForTesting("TGLogLevel", std::nullopt);
    TGLog::resetForTesting();
}
