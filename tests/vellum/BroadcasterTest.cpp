// The tracking upload as the loopback tracking service receives it, and the handling of each
// kind of reply.
#include <gtest/gtest.h>

#include <algorithm>

#include "TrackingFixture.h"
#include "platform/foundation/Base64.h"
#include "services/TrackingEndpoints.h"
#include "support/LoopbackServices.h"
#include "vellum/tracking/ECActionResponse.h"
#include "vellum/tracking/OldStylePropertyList.h"
#include "vellum/tracking/TBinaryProtocol.h"
#include "vellum/tracking/VellumTrackingState.h"

namespace {

using vellum::MRBroadcaster;
using vellum::TrackedEvents;
using vellum::VellumTrackedEvent;

// Every part separator in the upload body and the boundary parameter of its Content-Type header
// are checked against this string.
constexpr const char* kBoundary = "0xKhTmLbOuNdArY";

// Serializes a reply struct with the tracking wire encoding and copies the bytes into a string,
// which the loopback service can send as a reply body.
std::string encodeReply(const vellum::ECActionResponse& reply) {
    auto bytes = vellum::encodeWireStruct(reply);
    return std::string(bytes.begin(), bytes.end());
}

// Members are initialized in declaration order, so `services` has to stay declared before
// `service`, whose constructor takes `services.host()`.
class BroadcasterTest : public vellumtest::TrackingFixture {
public:
    BroadcasterTest() : service(services.host()) {
        // The manager is initialized before the shared broadcaster is taken, so every upload in
        // these tests carries "app-1" as its app part, and a run-start event is already queued.
        manager()->initializeWithAppID("app-1", "1.0", nullptr, false);
        broadcaster = MRBroadcaster::sharedInstance();
    }

    // Records an event of the current run and answers it as stored.
    std::shared_ptr<VellumTrackedEvent> record(const std::string& type, const std::string& adID = {}) {
        // The event gets the current run ID. Called with false, `queued()` still returns the
        // current run's events, so events recorded here are the ones the uploads carry.
        auto e = std::make_shared<VellumTrackedEvent>();
        e->eventType = type;
        e->runID = vellum::trackingState().runID;
        e->timestamp = clock.clock().date();
        e->connStatus = "WiFiConnected";
        if (!adID.empty())
            e->adID = adID;
        // EXPECT rather than ASSERT, because the helper returns a value. A failed insert is
        // reported, but the event is still handed back.
        EXPECT_TRUE(manager()->trackedEventDB()->insertTrackedEventToQueue(*e));
        return e;
    }
    TrackedEvents queued() {
        return *manager()->trackedEventDB()->retrieveQueuedEventsExcludeCurrentRun(false);
    }
    std::size_t queuedCount() { return queued().size(); }

    // Waits until the service has `count` uploads and the broadcaster has processed the reply.
    bool waitForUploads(std::size_t count) {
        // Both conditions are needed. The service sees the upload before the broadcaster has
        // processed the reply, so waiting on the count alone could read the queue before any row
        // is marked.
        return clock.runUntil([&] { return service.uploads().size() >= count && broadcaster->available(); });
    }

    fwtest::LoopbackServices services;
    services::TrackingService service;
    std::shared_ptr<MRBroadcaster> broadcaster;
};

TEST_F(BroadcasterTest, DefaultFormSendsBase64ThriftAndAppliesTheAcknowledgedEvents) {
    auto tap = record("Tap");
    auto ad = record("MRAdViewed", "ad-7");
    broadcaster->sendEvents(queued());
    // While an upload is in flight the broadcaster reports itself unavailable; it is available
    // again only after the reply has been handled.
    EXPECT_FALSE(broadcaster->available());
    ASSERT_TRUE(waitForUploads(1));

    const auto requests = services.requestsTo(services::kTrackingPath);
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), std::string("multipart/form-data; boundary=") + kBoundary);
    // `rfind` from position 0 returns 0 only if the body begins with the "v" part, so this checks
    // that the version is the first part sent.
    EXPECT_EQ(request.body.rfind(std::string("--") + kBoundary +
                                     "\r\nContent-Disposition: form-data; name=\"v\"\r\n\r\n2.4M\r\n",
                                 0),
              0u);
    // The body must end with the closing boundary, which is the boundary followed by two dashes.
    EXPECT_TRUE(request.body.ends_with(std::string("--") + kBoundary + "--\r\n"));

    const auto upload = service.uploads()[0];
    std::vector<std::string> names;
    for (const auto& [name, value] : upload.textParts)
        names.push_back(name);
    // No tokens yet: appTok and devTok are left out.
    EXPECT_EQ(names, (std::vector<std::string>{"v", "b", "tok", "sys", "sysv", "dev", "model", "app", "appv",
                                               "data"}));
    // "tok" is compared with the token expected before any reply has issued one.
    EXPECT_EQ(upload.part("b"), "6");
    EXPECT_EQ(upload.part("tok"), "D7E2A94C");
    EXPECT_EQ(upload.part("app"), "app-1");
    EXPECT_EQ(upload.part("dev"), manager()->md5DeviceID());
    EXPECT_EQ(upload.dataEncoding, "base64");
    EXPECT_FALSE(upload.partial);
    // Only one run is listed, because every queued event belongs to the current run.
    EXPECT_EQ(upload.runIDs, std::vector<std::string>{std::to_string(vellum::trackingState().runID)});
    // The event recorded with an ad ID goes into the ad event list, and the one recorded without
    // an ad ID goes into the regular list.
    EXPECT_EQ(upload.eventIDs, std::vector<std::string>{std::to_string(tap->eventID)});
    EXPECT_EQ(upload.adEventIDs, std::vector<std::string>{std::to_string(ad->eventID)});

    // The default reply acknowledges both: only the run-start event stays queued.
    auto left = queued();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0]->isRunEvent());
    // A stored broadcast date and tracking URL are the marks of a successful upload, and later
    // tests check for their absence.
    EXPECT_TRUE(defaults().objectForKey("MRLastBroadcastDate"));
    EXPECT_EQ(defaults().stringForKey("MRTrackingServerURL"), services.url(services::kTrackingPath));
}

TEST_F(BroadcasterTest, V2ZSendsTheCompressedBytesRaw) {
    // With "v2z" the data part is sent as raw bytes instead of base64 text, and the version part
    // changes to "2.4Z".
    platform::Bundle::main().setInfoDictionaryValue("MRBroadcastType", "v2z");
    record("Tap");
    broadcaster->sendEvents(queued());
    ASSERT_TRUE(waitForUploads(1));
    const auto upload = service.uploads()[0];
    EXPECT_EQ(upload.part("v"), "2.4Z");
    EXPECT_EQ(upload.dataEncoding, "binary");
    EXPECT_NE(services.requests()[0].body.find("Content-Type: application/octet-stream\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(upload.eventIDs.size(), 1u);
}

TEST_F(BroadcasterTest, PartialUploadSendsAnMRClientRequest) {
    auto ad = record("MRAdViewed", "ad-1");
    auto tap = record("Tap");
    auto db = manager()->trackedEventDB();
    // The true call retrieves the queued ad events and the false call the other events. The
    // run-start event is in neither list, since only the ad and tap IDs are uploaded.
    broadcaster->sendPartialAdEvents(*db->retrieveQueuedPartialAdEvents(true),
                                     *db->retrieveQueuedPartialAdEvents(false));
    ASSERT_TRUE(waitForUploads(1));
    const auto upload = service.uploads()[0];
    EXPECT_TRUE(upload.partial);
    EXPECT_EQ(upload.part("pae"), "true");
    EXPECT_EQ(upload.adEventIDs, std::vector<std::string>{std::to_string(ad->eventID)});
    EXPECT_EQ(upload.eventIDs, std::vector<std::string>{std::to_string(tap->eventID)});
    // The partial flag appears twice: once as the "pae" part and once inside the token entry of
    // the upload's text description.
    EXPECT_NE(upload.description.find("tok:\"pae=true\""), std::string::npos);
    // In the description the version entry must come before the device entry.
    EXPECT_LT(upload.description.find("v:\"2.4M\""), upload.description.find("dev:\""));
}

// A partial upload carries, of the events it is given as ad events, the ad events, and of the
// others the regular events; never a run event. Its reply marks only what it carried, even
// when the reply lists the ID of every event it was given.
TEST_F(BroadcasterTest, APartialUploadCarriesOnlyItsOwnKindOfEventsAndItsReplyMarksOnlyThose) {
    auto ad = record("MRAdViewed", "ad-1");
    auto tap = record("Tap");
    // Three rows are queued: the run-start event from initialization, the ad event and the tap.
    const TrackedEvents all = queued();
    std::shared_ptr<VellumTrackedEvent> run;
    std::vector<std::string> allIDs;
    for (const auto& e : all) {
        allIDs.push_back(std::to_string(e->eventID));
        if (e->isRunEvent())
            run = e;
    }
    ASSERT_TRUE(run);
    ASSERT_EQ(all.size(), 3u);
    vellum::ECActionResponse r;
    // The reply acknowledges every queued ID in both lists, including the run event's, so any row
    // the upload did not carry would be marked if the reply were applied without checking.
    r.setReceivedEvents(allIDs);
    r.setReceivedAdEvents(allIDs);
    r.setBroadcastURL(services.url("/event"));
    // This one reply answers the uploads of both cases below.
    service.replyWithBytes(encodeReply(r));
    // The remaining IDs are sorted so they can be compared with each case's expected list
    // regardless of the queue's order.
    const auto left = [&] {
        std::vector<std::int64_t> ids;
        for (const auto& e : queued())
            ids.push_back(e->eventID);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    const auto only = [](std::initializer_list<std::shared_ptr<VellumTrackedEvent>> events) {
        std::vector<std::string> ids;
        for (const auto& e : events)
            ids.push_back(std::to_string(e->eventID));
        return ids;
    };
    struct Case {
        const char* name;
        TrackedEvents adEvents, regularEvents;
        std::vector<std::string> carriedAdEvents, carriedEvents;
        std::vector<std::int64_t> leftAfter;
    };
    std::vector<std::int64_t> everything{run->eventID, ad->eventID, tap->eventID};
    std::sort(everything.begin(), everything.end());
    const Case cases[] = {
        {"each list holds only the other kind and the run", {tap, run}, {ad, run}, {}, {}, everything},
        {"each list holds every event", all, all, only({ad}), only({tap}), {run->eventID}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = service.uploads().size();
        broadcaster->sendPartialAdEvents(c.adEvents, c.regularEvents);
        ASSERT_TRUE(waitForUploads(before + 1));
        const auto upload = service.uploads().back();
        EXPECT_TRUE(upload.partial);
        EXPECT_EQ(upload.adEventIDs, c.carriedAdEvents);
        EXPECT_EQ(upload.eventIDs, c.carriedEvents);
        EXPECT_EQ(left(), c.leftAfter);
    }
}

TEST_F(BroadcasterTest, PartialUploadOfAnotherFormSendsNothingAndStaysAvailable) {
    // In the "v1" form a partial upload does nothing: no request is made and the broadcaster never
    // becomes unavailable.
    platform::Bundle::main().setInfoDictionaryValue("MRBroadcastType", "v1");
    record("MRAdViewed", "ad-1");
    auto db = manager()->trackedEventDB();
    broadcaster->sendPartialAdEvents(*db->retrieveQueuedPartialAdEvents(true), {});
    EXPECT_TRUE(broadcaster->available());
    // Draining the clock runs every pending task, so a late request would show up in the count
    // below.
    clock.drain();
    EXPECT_EQ(services.requests().size(), 0u);
}

TEST_F(BroadcasterTest, V1FormSendsTheEventsAsPropertyListText) {
    platform::Bundle::main().setInfoDictionaryValue("MRBroadcastType", "v1");
    record("Tap");
    broadcaster->sendEvents(queued());
    ASSERT_TRUE(waitForUploads(1));
    const auto upload = service.uploads()[0];
    EXPECT_EQ(upload.part("vers"), "1.0");
    EXPECT_EQ(upload.part("clientToken"), "D7E2A94C");
    EXPECT_EQ(upload.part("runCount"), "1");
    // In this form the events travel as old-style property-list text in "eventsData"; they are not
    // encoded data, which is why `dataEncoding` is empty.
    auto events = vellum::parseOldStylePropertyList(*upload.part("eventsData"));
    ASSERT_TRUE(events && events->isArray());
    ASSERT_EQ(events->size(), 2u); // the run start and the tap
    EXPECT_EQ(events->at(1)->find("eventKey")->stringOr(""), "Tap");
    EXPECT_TRUE(upload.dataEncoding.empty());
}

TEST_F(BroadcasterTest, EachKindOfReplyIsAppliedAsItSays) {
    // `marked` means the event left the queue, `success` means a broadcast date was stored, and
    // `shutdown` means the manager reports itself shut down after the reply.
    struct Case {
        const char* name;
        std::function<void(BroadcasterTest&, const std::string& eventID)> reply;
        bool marked;
        bool success;
        bool shutdown;
    };
    const Case cases[] = {
        {"acknowledgement text",
         [](BroadcasterTest& t, const std::string&) { t.service.replyWithAcknowledgementText(); }, false,
         false, false},
        {"HTML page",
         [](BroadcasterTest& t, const std::string&) { t.service.replyWithHTML("<html>down</html>"); }, false,
         false, false},
        {"reply without broadcastURL",
         [](BroadcasterTest& t, const std::string& id) {
             vellum::ECActionResponse r;
             r.setReceivedEvents(std::vector<std::string>{id});
             r.setBroadcastURL(std::string());
             t.service.replyWithBytes(encodeReply(r));
         },
         false, false, false},
        {"shut-down reply",
         [](BroadcasterTest& t, const std::string& id) {
             vellum::ECActionResponse r;
             r.setReceivedEvents(std::vector<std::string>{id});
             r.setBroadcastURL(std::string("http://elsewhere/event"));
             r.setShutdown(true);
             t.service.replyWithBytes(encodeReply(r));
         },
         false, false, true},
        {"full reply",
         [](BroadcasterTest& t, const std::string& id) {
             vellum::ECActionResponse r;
             r.setReceivedEvents(std::vector<std::string>{id});
             r.setBroadcastURL(t.services.url("/event"));
             r.setShutdown(false);
             r.setClientToken(std::string("C0FFEE00"));
             r.setAppTok(std::string("app-token"));
             r.setDevTok(std::string("dev-token"));
             r.setDebugMessage(std::string("hello"));
             r.setUserMessage(std::string("2.0"));
             r.setUserMessageURL(std::string("http://store/app"));
             t.service.replyWithBytes(encodeReply(r));
         },
         true, true, false},
    };
    // The log level is raised before the loop, so the log lines checked after it are recorded.
    setLogLevel("DEBUG");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both keys are removed so that each case's checks see only what its own reply did.
        defaults().removeObjectForKey("MRLastBroadcastDate");
        defaults().removeObjectForKey("MRShutdown");
        auto e = record("Tap");
        // The reply has to be installed before sending, because it echoes the new event's ID.
        c.reply(*this, std::to_string(e->eventID));
        const auto before = service.uploads().size();
        broadcaster->sendEvents(queued());
        ASSERT_TRUE(waitForUploads(before + 1));
        bool stillQueued = false;
        for (const auto& q : queued())
            stillQueued = stillQueued || q->eventID == e->eventID;
        EXPECT_EQ(stillQueued, !c.marked);
        EXPECT_EQ(defaults().objectForKey("MRLastBroadcastDate").has_value(), c.success);
        EXPECT_EQ(manager()->isShutdown(), c.shutdown);
        // The broadcaster must be available again after every kind of reply, including replies
        // that are not applied.
        EXPECT_TRUE(broadcaster->available()); // every attempt ends with the broadcaster available
    }
    EXPECT_TRUE(
        log.contains("received an unexpected HTML response from the tracking server: <html>down</html>"));
    EXPECT_TRUE(log.contains("did not receive an ECActionResponse object from the server"));
    EXPECT_TRUE(log.contains("tracking server response: hello"));
    // These values come from the full reply: the issued client token, both tokens, and the version
    // string and URL from the user message fields.
    EXPECT_EQ(MRBroadcaster::broadcastClientToken(), "C0FFEE00");
    EXPECT_EQ(manager()->appToken(), "app-token");
    EXPECT_EQ(manager()->deviceToken(), "dev-token");
    EXPECT_EQ(manager()->updateVersionString(), "2.0");
    EXPECT_EQ(manager()->updateVersionURL(), "http://store/app");

    // The next upload carries the issued tokens.
    record("Later");
    broadcaster->sendEvents(queued());
    // Each case made one upload, so this final one is number five plus one.
    ASSERT_TRUE(waitForUploads(std::size(cases) + 1));
    const auto last = service.uploads().back();
    EXPECT_EQ(last.part("tok"), "C0FFEE00");
    EXPECT_EQ(last.part("appTok"), "app-token");
    EXPECT_EQ(last.part("devTok"), "dev-token");
}

// Event IDs repeat across processes: a queued row that shares its event ID with a sent one,
// but was not in the upload, stays queued whichever entry point sent the upload.
TEST_F(BroadcasterTest, AReplyMarksOnlyTheEventsOfTheUploadItAnswers) {
    using Send = std::function<void(BroadcasterTest&, const TrackedEvents&)>;
    struct Case {
        const char* name;
        // An empty string marks a regular event. `*adID` tests whether the string is non-empty.
        const char* adID; // empty: a regular event
        Send send;
    };
    const Case cases[] = {
        {"asynchronous full upload", "",
         [](BroadcasterTest& t, const TrackedEvents& u) { t.broadcaster->sendEvents(u); }},
        {"synchronous full upload", "",
         [](BroadcasterTest& t, const TrackedEvents& u) {
             EXPECT_TRUE(t.broadcaster->sendEventsSynchronously(u));
         }},
        {"partial upload, ad events", "ad-1",
         [](BroadcasterTest& t, const TrackedEvents& u) { t.broadcaster->sendPartialAdEvents(u, {}); }},
        {"partial upload, other events", "",
         [](BroadcasterTest& t, const TrackedEvents& u) { t.broadcaster->sendPartialAdEvents({}, u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sent = record("Sent", c.adID);
        // The upload holds only the row just recorded, so the reply can acknowledge exactly one
        // ID.
        TrackedEvents upload;
        for (const auto& e : queued())
            if (e->eventID == sent->eventID)
                upload.push_back(e);
        ASSERT_EQ(upload.size(), 1u);
        // Another process's row with the same event ID, queued before the reply arrives.
        auto other = std::make_shared<VellumTrackedEvent>();
        other->eventType = "Other";
        // A different run ID keeps this row out of the upload while its event ID equals the sent
        // row's.
        other->runID = vellum::trackingState().runID + 1;
        other->timestamp = clock.clock().date();
        other->connStatus = "WiFiConnected";
        if (*c.adID)
            other->adID = c.adID;
        other->eventID = sent->eventID;
        ASSERT_TRUE(manager()->trackedEventDB()->insertTrackedEventToQueue(*other));

        const auto before = service.uploads().size();
        c.send(*this, upload);
        ASSERT_TRUE(waitForUploads(before + 1));
        const auto received = service.uploads().back();
        // The ID has to appear in the list that matches the event's kind: the ad list for an ad
        // event, the regular list otherwise.
        const auto& ids = *c.adID ? received.adEventIDs : received.eventIDs;
        EXPECT_EQ(ids, std::vector<std::string>{std::to_string(sent->eventID)});
        std::vector<std::string> left;
        for (const auto& e : queued())
            if (e->eventID == sent->eventID)
                left.push_back(e->eventType.value_or(""));
        // Only "Other" is left with this ID. The reply marked the row it answered, not every row
        // that shares the event ID.
        EXPECT_EQ(left, std::vector<std::string>{"Other"});
    }
}

// A reply whose HTTP status is not a success is a failed upload on every entry point, even
// when its body is a whole reply acknowledging the upload's events: no row is marked, no
// broadcast is recorded, nothing of the reply is taken over, and the synchronous send answers
// false. A 302 without a Location arrives as the final reply.
TEST_F(BroadcasterTest, AReplyWithAnErrorStatusIsAFailedUpload) {
    using Send = std::function<void(BroadcasterTest&, const TrackedEvents&)>;
    struct Path {
        const char* name;
        const char* adID; // empty: a regular event
        Send send;
    };
    const Path paths[] = {
        {"asynchronous full upload", "",
         [](BroadcasterTest& t, const TrackedEvents& u) { t.broadcaster->sendEvents(u); }},
        {"synchronous full upload", "",
         [](BroadcasterTest& t, const TrackedEvents& u) {
             EXPECT_FALSE(t.broadcaster->sendEventsSynchronously(u));
         }},
        {"partial upload, ad events", "ad-1",
         [](BroadcasterTest& t, const TrackedEvents& u) { t.broadcaster->sendPartialAdEvents(u, {}); }},
        {"partial upload, other events", "",
         [](BroadcasterTest& t, const TrackedEvents& u) { t.broadcaster->sendPartialAdEvents({}, u); }},
    };
    // The three statuses times four paths make twelve failed uploads, and each one records a new
    // "Sent" row.
    for (const int status : {500, 404, 302})
        for (const auto& path : paths) {
            SCOPED_TRACE(std::string(path.name) + ", HTTP " + std::to_string(status));
            const auto sent = record("Sent", path.adID);
            TrackedEvents upload;
            for (const auto& e : queued())
                if (e->eventID == sent->eventID)
                    upload.push_back(e);
            ASSERT_EQ(upload.size(), 1u);
            vellum::ECActionResponse r;
            // The body acknowledges the event in the list that matches its kind, so only the error
            // status can keep it from being applied.
            if (*path.adID)
                r.setReceivedAdEvents(std::vector<std::string>{std::to_string(sent->eventID)});
            else
                r.setReceivedEvents(std::vector<std::string>{std::to_string(sent->eventID)});
            r.setBroadcastURL(std::string("http://elsewhere/event"));
            r.setClientToken(std::string("C0FFEE00"));
            // Every request to the tracking path now gets this status with the encoded reply as
            // its body.
            services.setFault(std::string(services::kTrackingPath),
                              services::Fault::reply(status, encodeReply(r), "application/octet-stream"));
            const auto queuedBefore = queuedCount();
            const auto before = services.requestCount(services::kTrackingPath);
            path.send(*this, upload);
            // The wait counts raw requests to the path and then waits for the broadcaster to
            // become available again, which means the failed reply has been handled.
            ASSERT_TRUE(clock.runUntil([&] {
                return services.requestCount(services::kTrackingPath) > before && broadcaster->available();
            }));
            EXPECT_EQ(queuedCount(), queuedBefore);
            EXPECT_FALSE(defaults().objectForKey("MRLastBroadcastDate"));
            EXPECT_FALSE(defaults().objectForKey("MRTrackingServerURL"));
            // No token from the failed reply was taken over: the broadcaster still reports the
            // default client token.
            EXPECT_EQ(MRBroadcaster::broadcastClientToken(), vellum::kMRDefaultClientToken);
        }
    // The same reply with a success status is applied: the rows are marked and the broadcast
    // recorded.
    services.host().clearFaults();
    record("Tap");
    EXPECT_TRUE(broadcaster->sendEventsSynchronously(queued()));
    // The synchronous send carries the twelve "Sent" rows left by the failures together with the
    // tap, and the default reply acknowledges them all. Only the run-start row remains.
    EXPECT_EQ(queuedCount(), 1u); // only the run-start event is left
    EXPECT_TRUE(defaults().objectForKey("MRLastBroadcastDate"));
}

class RecordingAdCache : public vellum::MRAdInstructionsReceiver {
public:
    // Each call appends one list of instructions, so the test can count the deliveries and compare
    // their contents.
    void updateAdInfo(const std::vector<std::string>& instructions) override {
        received.push_back(instructions);
    }
    std::vector<std::vector<std::string>> received;
};

TEST_F(BroadcasterTest, AdInstructionsReachTheRegisteredAdCacheOnly) {
    vellum::ECActionResponse r;
    // The reply acknowledges nothing, so the tap stays queued and is carried again by the second
    // send.
    r.setBroadcastURL(services.url("/event"));
    r.setAdInstructions(std::vector<std::string>{"<dict><key>adID</key><string>a1</string></dict>"});
    service.replyWithBytes(encodeReply(r));

    record("Tap");
    broadcaster->sendEvents(queued());
    ASSERT_TRUE(waitForUploads(1));
    EXPECT_TRUE(defaults().objectForKey("MRLastBroadcastDate")); // applied without an ad cache

    auto cache = std::make_shared<RecordingAdCache>();
    // The factory hands back the same recorder each time, so the delivery made during the second
    // reply is visible in `cache`.
    vellum::registerMRCachedAdDatabaseClass([cache] { return cache; });
    broadcaster->sendEvents(queued());
    ASSERT_TRUE(waitForUploads(2));
    ASSERT_EQ(cache->received.size(), 1u);
    EXPECT_EQ(cache->received[0], *r.adInstructions());
}

TEST_F(BroadcasterTest, AFailedConnectionEndsTheAttemptWithoutRetryingIt) {
    // Pointing the tracking URL at a closed port makes the connection fail before any request
    // reaches the loopback service.
    platform::ProcessInfo::setEnvironmentValueForTesting(
        "VellumTrackingServerURL", fwtest::LoopbackServices::closedPortURL() + "/event");
    record("Tap");
    const auto before = queuedCount();
    broadcaster->sendEvents(queued());
    ASSERT_TRUE(clock.runUntil([&] { return broadcaster->available(); }));
    EXPECT_EQ(queuedCount(), before);
    // No request reached the loopback service, so the failed attempt was not retried against
    // another URL.
    EXPECT_EQ(services.requests().size(), 0u);

    // Clearing the variable sends uploads back to the loopback service, and the reply there marks
    // the tap.
    platform::ProcessInfo::setEnvironmentValueForTesting("VellumTrackingServerURL", std::nullopt);
    broadcaster->sendEvents(queued());
    ASSERT_TRUE(waitForUploads(1));
    EXPECT_EQ(queuedCount(), 1u); // only the run-start event is left
}

TEST_F(BroadcasterTest, SynchronousUploadProcessesTheReplyBeforeReturning) {
    record("Tap");
    // The synchronous send has already handled the reply by the time it returns: no clock run is
    // needed before checking the queue and availability.
    EXPECT_TRUE(broadcaster->sendEventsSynchronously(queued()));
    EXPECT_EQ(service.uploads().size(), 1u);
    EXPECT_EQ(queuedCount(), 1u);
    EXPECT_TRUE(broadcaster->available());

    platform::ProcessInfo::setEnvironmentValueForTesting(
        "VellumTrackingServerURL", fwtest::LoopbackServices::closedPortURL() + "/event");
    // A failed connection makes the synchronous send return false, and the broadcaster is still
    // available afterwards.
    EXPECT_FALSE(broadcaster->sendEventsSynchronously(queued()));
    EXPECT_TRUE(broadcaster->available());
}

TEST_F(BroadcasterTest, AnEmptyUploadStillSendsABroadcastDataWithoutRuns) {
    // An empty list still produces an upload; its description shows an empty runs list.
    broadcaster->sendEvents({});
    ASSERT_TRUE(waitForUploads(1));
    const auto upload = service.uploads()[0];
    EXPECT_TRUE(upload.runIDs.empty());
    EXPECT_NE(upload.description.find("runs:()"), std::string::npos);
}

TEST_F(BroadcasterTest, TheTrackingURLFollowsTheSettingsInOrder) {
    const std::string base = services.baseURL();
    struct Case {
        std::vector<std::pair<std::string, platform::Value>> info;
        std::string expected;
    };
    // The first setting present wins. An explicit Vellum URL beats everything. Staging servers
    // come next, then Vellum test servers. The issued URL is used only when MR test servers are
    // also set and no Vellum test-server key exists. A text "YES" counts as false.
    const std::vector<Case> cases = {
        {{}, base + "/event"},
        {{{"VellumTrackingServerURL", "http://own/t"}, {"VellumUseStagingServers", true}}, "http://own/t"},
        {{{"VellumUseStagingServers", true}}, base + "/test/24event"},
        {{{"VellumUseStagingServers", false}, {"VellumUseTestServers", true}}, base + "/test/event"},
        {{{"VellumUseTestServers", false}, {"MRTrackingServerURL", "http://issued/e"}}, base + "/event"},
        {{{"MRTrackingServerURL", "http://issued/e"}, {"MRUseTestServers", true}}, "http://issued/e"},
        {{{"MRUseTestServers", true}}, base + "/test/event"},
        // A text value reads as NO, but the key exists.
        {{{"MRUseTestServers", "YES"}}, base + "/event"},
    };
    for (const auto& c : cases) {
        // The info dictionary is reset for each case so that no key from an earlier case affects
        // the URL.
        platform::Bundle::main().setInfoDictionary({});
        for (const auto& [key, value] : c.info)
            platform::Bundle::main().setInfoDictionaryValue(key, value);
        EXPECT_EQ(MRBroadcaster::broadcastURL(), c.expected);
    }
}

TEST_F(BroadcasterTest, TheEnvironmentTokenWinsOverTheIssuedOne) {
    // The issued token is set first, to show that the environment value below replaces it.
    MRBroadcaster::setBroadcastClientToken("ISSUED01");
    EXPECT_EQ(MRBroadcaster::broadcastClientToken(), "ISSUED01");
    platform::ProcessInfo::setEnvironmentValueForTesting("MRBroadcastClientToken", "ENV00001");
    EXPECT_EQ(MRBroadcaster::broadcastClientToken(), "ENV00001");
}

// ---- Runs ----

std::shared_ptr<VellumTrackedEvent> runEvent(std::uint32_t runID, const std::string& type, double time,
                                             std::uint32_t runDuration = 0) {
    // Builds an event that is never queued, with an explicit run ID, time and run duration, for
    // feeding the run-grouping methods directly.
    auto e = std::make_shared<VellumTrackedEvent>();
    e->runID = runID;
    e->eventType = type;
    e->timestamp = platform::Date{time};
    e->runDuration = runDuration;
    return e;
}

TEST_F(BroadcasterTest, EventsGroupIntoRunsByConsecutiveRunIDs) {
    const double t = kStartTime;
    auto runs = broadcaster->runDataForEvents(
        {runEvent(5, "A", t), runEvent(5, "B", t + 1), runEvent(6, "C", t + 2), runEvent(5, "D", t + 3)});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].id(), "5");
    EXPECT_EQ(runs[1].id(), "6");
    EXPECT_EQ(runs[2].id(), "5");
    EXPECT_EQ(runs[0].events()->size(), 2u);
}

TEST_F(BroadcasterTest, RunDurationAndEndFollowTheGroup) {
    const double t = kStartTime;
    const std::string term = platform::kApplicationWillTerminateNotification;
    struct Case {
        const char* name;
        TrackedEvents group;
        std::optional<std::int16_t> dur;
        bool abEnd;
    };
    const std::vector<Case> cases = {
        {"single event without duration", {runEvent(9, "A", t)}, std::nullopt, true},
        {"two events 90 s apart", {runEvent(9, "A", t), runEvent(9, "B", t + 90)}, 90, true},
        {"last event's run duration", {runEvent(9, "A", t), runEvent(9, term, t + 5, 40)}, 40, false},
        {"duration beyond the field", {runEvent(9, "A", t, 100000)}, 32767, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = broadcaster->runObjectForEvents(c.group);
        EXPECT_EQ(run.durIsSet(), c.dur.has_value());
        if (c.dur) {
            EXPECT_EQ(run.dur(), *c.dur);
        }
        EXPECT_EQ(run.abEndIsSet(), c.abEnd);
        if (c.abEnd) {
            EXPECT_TRUE(run.abEnd());
        }
    }
}

TEST_F(BroadcasterTest, RunIntervalCountsFromTheLastRunsLastEvent) {
    // The last event of the previous run was 100.5 seconds before this run starts. The interval is
    // reported as 100, with the fraction dropped.
    defaults().setObject("MRLastRunLastEventTime", platform::Value(platform::Date{kStartTime - 100.5}));
    auto run = broadcaster->runObjectForEvents({runEvent(3, "A", kStartTime)});
    ASSERT_TRUE(run.intervalIsSet());
    EXPECT_EQ(run.interval(), 100);
    // The run start is this run's first event time, written in the ISO 8601 form that
    // `iso8601stringFromDate` produces.
    EXPECT_EQ(run.start(), "2023-11-14T22:13:20+0000");
}

TEST_F(BroadcasterTest, LegacyEventsSplitIntoRunsAtLaunchesAndReturns) {
    const double t = kStartTime;
    const std::string launch = platform::kApplicationDidFinishLaunchingNotification;
    const std::string foreground = platform::kApplicationWillEnterForegroundNotification;
    const std::string term = platform::kApplicationWillTerminateNotification;
    // All events have run ID 0, so grouping falls back to the launch, foreground and termination
    // notifications.
    auto runs = broadcaster->runDataForEvents({runEvent(0, launch, t), runEvent(0, "A", t + 1),
                                               runEvent(0, foreground, t + 2), runEvent(0, "B", t + 3),
                                               runEvent(0, term, t + 4), runEvent(0, "C", t + 5)});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].events()->size(), 2u); // the launch (joining an empty group) and A
    EXPECT_EQ(runs[1].events()->size(), 2u); // B and the termination
    EXPECT_FALSE(runs[1].abEndIsSet());
    // The counts 2, 2 and 1 cover five of the six events. The foreground notification is in none
    // of the runs, and C, which comes after the termination, starts a run of its own.
    EXPECT_EQ(runs[2].events()->size(), 1u);
}

TEST(BroadcasterFormat, Base64AndISODates) {
    EXPECT_EQ(MRBroadcaster::base64Encoding2({}), "");
    // Four bytes encode to eight characters, the last two of them padding.
    EXPECT_EQ(MRBroadcaster::base64Encoding2({'a', 'b', 'c', 'd'}), "YWJjZA==");
    platform::TimeZone::setCurrent(platform::TimeZone::fixed(-5 * 3600));
    // With a fixed offset of minus five hours, the instant is shown five hours earlier with a
    // "-0500" suffix.
    EXPECT_EQ(MRBroadcaster::iso8601stringFromDate(platform::Date{1'356'998'400.0}),
              "2012-12-31T19:00:00-0500");
    // The last days of December belong to the calendar year, whatever week they fall in.
    platform::TimeZone::setCurrent(platform::TimeZone::utc());
    EXPECT_EQ(MRBroadcaster::iso8601stringFromDate(platform::Date{1'356'912'000.0}),
              "2012-12-31T00:00:00+0000");
    // The current time zone is restored to the default, so later tests do not inherit the fixed
    // zones set here.
    platform::TimeZone::setCurrent(std::nullopt);
}

} // namespace
