// Runs and sessions across launches, foreground and background on the manual clock; event
// recording, pending events and location; the upload schedule, the version alert and
// shut-down, with real uploads to the loopback tracking service.
#include <gtest/gtest.h>

#include <algorithm>

#include "TrackingFixture.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/AlertView.h"
#include "services/TrackingEndpoints.h"
#include "support/LoopbackServices.h"
#include "support/ReplyGate.h"
#include "vellum/tracking/ECActionResponse.h"
#include "vellum/tracking/TBinaryProtocol.h"
#include "vellum/tracking/VellumEvent.h"
#include "vellum/tracking/VellumEventKeys.h"
#include "vellum/tracking/VellumTrackingState.h"

namespace {

using vellum::VellumAnalyticsManager;
using vellum::VellumEvent;
using vellum::VellumTrackedEventDatabase;

// Fixture for whole sessions: each test drives the tracking manager on the manual clock, and real
// uploads go to a tracking service on the loopback host. The helpers start the manager, read back
// the queued event types, and wait out uploads.
class SessionTest : public vellumtest::TrackingFixture {
public:
    // The service is built from services.host(), so services has to be declared before service, as
    // it is: members are initialized in declaration order. Logging runs at VERBOSE, the level at
    // which the tests below match the manager's log lines.
    SessionTest() : service(services.host()) { setLogLevel("VERBOSE"); }

    // Each start uses the app ID "app-1" and version "1.0". A location manager passed here makes
    // the manager wait for a location fix before it stores events.
    void start(std::shared_ptr<platform::LocationManager> locationManager = nullptr) {
        manager()->initializeWithAppID("app-1", "1.0", std::move(locationManager), false);
    }
    // Passing false includes the current run, so this lists every queued event in the order the
    // store returns it. An event without a type shows as an empty string.
    std::vector<std::string> queuedTypes() {
        std::vector<std::string> types;
        const auto events = manager()->trackedEventDB()->retrieveQueuedEventsExcludeCurrentRun(false).value();
        for (const auto& e : events)
            types.push_back(e->eventType.value_or(""));
        return types;
    }
    // Counting uploads alone is not enough, because the reply may still be on its way. The
    // condition also waits for the shared broadcaster to be available again, so the reply has been
    // applied before the test reads the store. It returns false when runUntil gives up.
    bool waitForUploads(std::size_t count) {
        return clock.runUntil([&] {
            return service.uploads().size() >= count && vellum::MRBroadcaster::sharedInstance()->available();
        });
    }
    // Posts through the shared Application, the same path the platform uses for life-cycle
    // notifications.
    void post(const char* name) { platform::Application::shared().postNotification(name); }

    fwtest::LoopbackServices services;
    services::TrackingService service;
};

TEST_F(SessionTest, FirstRunStartsARunAndRecordsItsStart) {
    EXPECT_FALSE(VellumTrackedEventDatabase::databaseExists());
    start();
    EXPECT_TRUE(manager()->isTracking());
    EXPECT_TRUE(manager()->isFirstRun());
    EXPECT_EQ(manager()->runCount(), 1);
    // The run ID is the start time in seconds since 2001, cut to 32 bits: kStartTime minus the
    // 1970-to-2001 offset.
    EXPECT_EQ(VellumAnalyticsManager::runID(),
              static_cast<std::uint32_t>(kStartTime - platform::kTimeIntervalSince1970To2001));
    EXPECT_TRUE(defaults().objectForKey("MRFirstLaunchDate"));
    // A first run queues only its own run start event.
    EXPECT_EQ(queuedTypes(), std::vector<std::string>{"MRRunStartEvent"});
    EXPECT_TRUE(log.contains("first run of application on device"));
    EXPECT_TRUE(
        log.contains("(run ID " + platform::formatString("%X", VellumAnalyticsManager::runID()) + ")"));

    // The upload 10 s later leaves the current run out, so there is nothing to send.
    clock.advance(10);
    // The only queued event belongs to the current run, which uploads leave out, so the upload
    // counts 0 events and sends no request.
    EXPECT_TRUE(log.contains("skipping broadcast of 0 events - no events to send"));
    EXPECT_EQ(service.uploads().size(), 0u);
}

TEST_F(SessionTest, NoApplicationIDOrAShutDownRefusesTheStart) {
    // An ID made only of blanks and a newline counts as no ID, so tracking stays off. The
    // following trackEvent is logged and the event is dropped.
    manager()->initializeWithAppID("  \n", std::nullopt, nullptr, false);
    EXPECT_FALSE(manager()->isTracking());
    manager()->trackEvent("Dropped");
    EXPECT_TRUE(log.contains("Error: trackEvent called with tracking off. Event discarded."));

    // A stored MRShutdown flag refuses the start even when the app ID is valid.
    defaults().setBool("MRShutdown", true);
    manager()->initializeWithAppID("app-1", std::nullopt, nullptr, false);
    EXPECT_FALSE(manager()->isTracking());
    EXPECT_TRUE(log.contains("Cannot start the tracking library because the Vellum Tracking Library has been "
                             "shut down on this device."));
}

TEST_F(SessionTest, ALaterLaunchUploadsTheEarlierRunsAfterTenSeconds) {
    start();
    manager()->trackEvent("Tap");
    // relaunch stands for a new process. The hour on the clock gives the second run a different
    // run ID.
    relaunch();
    clock.advance(3600);
    start();
    EXPECT_FALSE(manager()->isFirstRun());
    EXPECT_EQ(manager()->runCount(), 2);

    // The upload is due 10 s after the start.
    clock.advance(10);
    ASSERT_TRUE(waitForUploads(1));
    const auto upload = service.uploads()[0];
    ASSERT_EQ(upload.runIDs.size(), 1u); // the earlier run only
    EXPECT_EQ(upload.eventIDs.size(), 1u);
    // The log counts 2 events, the earlier run's start and its tap. The upload lists the run start
    // under runIDs and only the tap under eventIDs.
    EXPECT_TRUE(log.contains("never connected - attempting broadcast of 2 events"));
    // Acknowledged events are deleted at the next start.
    relaunch();
    start();
    // The tap, acknowledged by the service, is gone by the third start. The run start events of
    // all three runs are still queued.
    EXPECT_EQ(queuedTypes(),
              (std::vector<std::string>{"MRRunStartEvent", "MRRunStartEvent", "MRRunStartEvent"}));
}

// A burst of events runs the event IDs ahead of the clock, so a launch two seconds later
// hands out the same IDs again. The reply to the upload of the first run, held until the
// second has recorded events with those IDs, marks the first run's events only.
TEST_F(SessionTest, AnEarlierRunsAcknowledgementLeavesTheLaterRunsEventsQueued) {
    start();
    for (int i = 0; i < 15; ++i)
        manager()->trackEvent("First");
    relaunch();
    // Event IDs follow the clock but rise by one for each event within a process. The first run
    // takes IDs t through t+15 (its run start and 15 taps). A run starting at t+2 then starts at
    // t+2 again, so the two runs overlap.
    clock.advance(2);
    start();
    for (int i = 0; i < 5; ++i)
        manager()->trackEvent("Second");

    // The first run's upload, answered with its own event IDs once the gate opens.
    const auto firstRun = *manager()->trackedEventDB()->retrieveQueuedEventsExcludeCurrentRun(true);
    std::vector<std::string> firstIDs;
    for (const auto& e : firstRun)
        if (!e->isRunEvent())
            firstIDs.push_back(std::to_string(e->eventID));
    ASSERT_EQ(firstIDs.size(), 15u);
    // The reply names the received IDs and points the broadcast URL back at the loopback tracking
    // path. It is encoded in the wire format the manager reads.
    vellum::ECActionResponse acknowledgement;
    acknowledgement.setReceivedEvents(firstIDs);
    acknowledgement.setBroadcastURL(services.url(services::kTrackingPath));
    const auto bytes = vellum::encodeWireStruct(acknowledgement);
    // The gate keeps the 200 reply back until open(). The second run can therefore record events
    // with clashing IDs while the upload is still in flight.
    auto gate = std::make_shared<fwtest::ReplyGate>();
    services.handle(
        "POST", std::string(services::kTrackingPath),
        gate->holding({200, std::string(bytes.begin(), bytes.end()), "application/octet-stream", {}}));
    clock.advance(10);
    // Waits only for the request to arrive. The reply stays held.
    ASSERT_TRUE(clock.runUntil([&] { return services.requestCount(services::kTrackingPath) == 1; }));
    // Ten more bring the second run to 15 tracked events, plus its run start.
    for (int i = 0; i < 10; ++i)
        manager()->trackEvent("Second");
    const auto secondRunID = VellumAnalyticsManager::runID();
    auto queuedOfSecondRun = [&] {
        std::vector<std::string> ids;
        const auto queued = manager()->trackedEventDB()->retrieveQueuedEventsExcludeCurrentRun(false).value();
        for (const auto& e : queued)
            if (e->runID == secondRunID)
                ids.push_back(std::to_string(e->eventID));
        return ids;
    };
    const auto secondIDs = queuedOfSecondRun();
    ASSERT_EQ(secondIDs.size(), 16u); // its run start and fifteen events
    // The runs did hand out the same IDs.
    ASSERT_TRUE(std::any_of(secondIDs.begin(), secondIDs.end(), [&](const std::string& id) {
        return std::count(firstIDs.begin(), firstIDs.end(), id) > 0;
    }));
    gate->open();
    ASSERT_TRUE(clock.runUntil([] { return vellum::MRBroadcaster::sharedInstance()->available(); }));
    // The acknowledgement marks only rows that were in the upload, so none of the second run's
    // rows is marked, though some share the listed IDs.
    EXPECT_EQ(queuedOfSecondRun(), secondIDs);
    const auto afterReply = queuedTypes();
    // The first run's events are marked as broadcast and are no longer returned as queued.
    EXPECT_EQ(std::count(afterReply.begin(), afterReply.end(), "First"), 0);

    // The next start deletes the acknowledged events only; the second run's go out with its
    // upload, answered by the tracking service with the IDs it received.
    services::TrackingService echoing(services.host());
    relaunch();
    clock.advance(3600);
    start();
    const auto types = queuedTypes();
    // The acknowledged First rows are deleted at this start. The 15 Second events stay queued for
    // this run's upload.
    EXPECT_EQ(std::count(types.begin(), types.end(), "First"), 0);
    EXPECT_EQ(std::count(types.begin(), types.end(), "Second"), 15);
    clock.advance(10);
    ASSERT_TRUE(clock.runUntil([&] {
        return echoing.uploads().size() == 1 && vellum::MRBroadcaster::sharedInstance()->available();
    }));
    // 15 events: the second run's start goes as a run, not as an event.
    EXPECT_EQ(echoing.uploads()[0].eventIDs.size(), 15u);
    relaunch();
    start();
    const auto after = queuedTypes();
    // The echoed IDs mark the Second rows, and the next start deletes them.
    EXPECT_EQ(std::count(after.begin(), after.end(), "Second"), 0);
}

TEST_F(SessionTest, TheAgeGateSkipsUploadsTooSoonAfterTheLastOne) {
    start();
    manager()->trackEvent("Tap");
    relaunch();
    // Interval 60 s, last upload at kStartTime+80. The upload fires at kStartTime+110, 30 s after
    // the last one, which is below the interval, so it is skipped.
    defaults().setInteger("MRBroadcastInterval", 60);
    defaults().setObject("MRLastBroadcastDate", platform::Value(platform::Date{kStartTime + 80}));
    clock.advance(100); // 20 s after the last upload
    start();
    clock.advance(10);
    // The 2 events are the first run's start and its tap.
    EXPECT_TRUE(log.contains("skipping broadcast of 2 events - max queued event age < 60.00 seconds"));
    EXPECT_EQ(service.uploads().size(), 0u);

    // With the access code the gate is off.
    relaunch();
    // With this bundle value set, the same age check lets the upload go ahead.
    platform::Bundle::main().setInfoDictionaryValue("MRBroadcastDebugLevel", "7QV2KXPD");
    start();
    clock.advance(10);
    ASSERT_TRUE(waitForUploads(1));
    // 3 events: the first run's two, plus the second run's start.
    EXPECT_TRUE(log.contains("debugging - attempting broadcast of 3 events"));
    EXPECT_EQ(service.uploads()[0].part("v"), "2.4D");
}

TEST_F(SessionTest, OnlyABackgroundStayLongerThanTheIntervalStartsANewSession) {
    struct Case {
        double stay;
        std::optional<double> configuredInterval;
        bool newSession;
    };
    // A 20 s stay keeps the session and a 40 s stay starts a new one, so the default interval lies
    // between 20 and 40 s. A configured 60 s keeps the 40 s stay in the same session.
    const Case cases[] = {{20, std::nullopt, false}, {40, std::nullopt, true}, {40, 60.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stay);
        relaunch();
        if (c.configuredInterval)
            platform::Bundle::main().setInfoDictionaryValue("VellumBackGroundSessionInterval",
                                                            *c.configuredInterval);
        else
            platform::Bundle::main().setInfoDictionary(
                {{"CFBundleShortVersionString", "1.0"}, {"VellumLogLevel", "VERBOSE"}});
        start();
        const int runCount = manager()->runCount();
        const auto runID = VellumAnalyticsManager::runID();
        post(platform::kApplicationDidEnterBackgroundNotification);
        // While the app is in the background, readyForRequest is false.
        EXPECT_FALSE(VellumAnalyticsManager::readyForRequest());
        // The start's own upload fires during the stay. Waiting it out keeps it apart from a new
        // session's upload, and the rest of the stay brings the total to c.stay.
        clock.advance(10); // the start's own upload
        ASSERT_TRUE(clock.runUntil([] { return vellum::MRBroadcaster::sharedInstance()->available(); }));
        clock.advance(c.stay - 10);
        const auto uploadsBefore = service.uploads().size();
        post(platform::kApplicationWillEnterForegroundNotification);
        // A new session raises the run count and stores it in MRCurrentRunCount. The run ID stays
        // the same.
        EXPECT_EQ(manager()->runCount(), runCount + (c.newSession ? 1 : 0));
        EXPECT_EQ(VellumAnalyticsManager::readyForRequest(), c.newSession);
        EXPECT_EQ(VellumAnalyticsManager::runID(), runID);
        EXPECT_EQ(defaults().integerForKey("MRCurrentRunCount"), manager()->runCount());
        if (c.newSession) {
            // The new session uploads every queued event, the current run included.
            ASSERT_TRUE(waitForUploads(uploadsBefore + 1));
            EXPECT_FALSE(service.uploads().back().eventIDs.empty());
        }
    }
}

TEST_F(SessionTest, TerminationRecordsUploadsAndRemembersTheDate) {
    start();
    // An ad-viewed event, carried as the object of a notification from this sender. The manager
    // records it once it observes that notification name for the sender.
    auto ad = std::make_shared<VellumEvent>(vellum::MRAdViewedKey);
    ad->setString("ad-9", vellum::MRAdIDKey);
    ad->setString("banner", vellum::MRAdSlotKey);
    manager()->observeNotifications(std::vector<std::string>{vellum::kMRADAdViewedNotification}, this);
    platform::NotificationCenter::defaultCenter().post(
        platform::Notification{vellum::kMRADAdViewedNotification, ad, this, {}});
    // The impression is kept as the slot, then "Ad:", then the ad ID.
    EXPECT_EQ(manager()->sessionImpressions(), std::vector<std::string>{"banner Ad:ad-9"});

    // Termination uploads at once, with no 10 s delay.
    post(platform::kApplicationWillTerminateNotification);
    ASSERT_TRUE(waitForUploads(1));
    const auto upload = service.uploads()[0];
    EXPECT_EQ(upload.adEventIDs.size(), 1u);
    EXPECT_EQ(upload.eventIDs.size(), 1u); // the termination event; the run start is left out
    // The termination date is stored in MRLastTermDate.
    EXPECT_TRUE(defaults().objectForKey("MRLastTermDate"));
    EXPECT_TRUE(log.contains("Impression: Slot:banner Ad:ad-9"));
}

TEST_F(SessionTest, AdImpressionsBecomeAdEventsDatedFromTheirFirstDisplay) {
    start();
    VellumEvent ad(vellum::MRAdViewedKey);
    ad.setString("ad-3", vellum::MRAdIDKey);
    ad.setString("7", vellum::MRAdVersionKey);
    ad.setString("parent", vellum::MRAdParentAdID);
    // The clone flag is set by the presence of this key. Its value "x" is not an ad ID.
    ad.setString("x", "MRAdCloneAdID");
    ad.setNumber(platform::Value(1), vellum::MRAdExitKey);
    // The first display is 30 s before kStartTime, given in seconds since 2001. The stored
    // timestamp is the 1970-based kStartTime-30, so the event is dated from the display, not from
    // the moment it was tracked.
    ad.setNumber(platform::Value(kStartTime - platform::kTimeIntervalSince1970To2001 - 30),
                 vellum::MRAdStartTimeKey);
    // A duration far larger than the wire field can hold.
    ad.setDuration(100000, vellum::MRAdViewDurationKey);
    manager()->trackEvent(ad);
    auto events = *manager()->trackedEventDB()->retrieveQueuedPartialAdEvents(true);
    ASSERT_EQ(events.size(), 1u);
    const auto& e = *events[0];
    EXPECT_EQ(e.adID, "ad-3");
    EXPECT_EQ(e.adExit, 1);
    EXPECT_EQ(e.timestamp->secondsSince1970, kStartTime - 30);
    EXPECT_EQ(e.adParentAdID, "parent");
    EXPECT_TRUE(e.adIsAClone);
    auto wire = e.thriftRepresentation();
    ASSERT_TRUE(wire.adEvent);
    EXPECT_EQ(wire.adEvent->uDur(), 32767); // clamped to the field
    EXPECT_EQ(wire.adEvent->adVersion(), "7");
}

TEST_F(SessionTest, EventsOfUnexpectedKindsAreLoggedOrSkipped) {
    start();
    // An object of an unexpected kind is logged, and no event is stored for it.
    manager()->trackUnexpectedEventObject("NSNumber");
    EXPECT_TRUE(log.contains("an unexpected event object type was passed to -trackEvent: NSNumber"));
    // Texts go to stringValues and numbers to numericValues, the number as the text "3.5". The
    // array is skipped and logged.
    manager()->trackEventWithUserDict(
        "Buy", platform::Dictionary{{"item", "hat"}, {"price", 3.5}, {"tags", platform::Array{"a"}}});
    EXPECT_TRUE(log.contains("skipping object in dictionary that is not an NSString or an NSNumber: tags"));
    auto events = *manager()->trackedEventDB()->retrieveQueuedEventsExcludeCurrentRun(false);
    ASSERT_EQ(events.size(), 2u);
    // events[0] is the run start; the Buy event comes second.
    EXPECT_EQ(events[1]->stringValues, (platform::Dictionary{{"item", "hat"}}));
    EXPECT_EQ(events[1]->numericValues, (platform::Dictionary{{"price", "3.5"}}));
}

TEST_F(SessionTest, ObservingEveryNotificationOfASenderRecordsEachByName) {
    start();
    int sender = 0;
    // An empty list of names observes every notification from this sender.
    manager()->observeNotifications(std::vector<std::string>{}, &sender);
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(platform::Notification{"SomethingHappened", {}, &sender, {{"k", "v"}}});
    // A notification from another sender (here none) is not recorded.
    center.post(platform::Notification{"FromElsewhere", {}, nullptr, {}});
    const auto types = queuedTypes();
    EXPECT_EQ(types, (std::vector<std::string>{"MRRunStartEvent", "SomethingHappened"}));
}

// Application delegate for the location test. It counts the updates the manager passes on and
// answers the stop question.
class RecordingLocationDelegate : public platform::LocationManagerDelegate,
                                  public vellum::VellumLocationUpdateQuery {
public:
    void locationManagerDidUpdateToLocation(platform::LocationManager&, const platform::Location&,
                                            const std::optional<platform::Location>&) override {
        ++updates;
    }
    // Answers false only when keepUpdating is set; otherwise it gives no answer.
    std::optional<bool> locationManagerShouldStopUpdatingLocation(platform::LocationManager&) override {
        return keepUpdating ? std::optional<bool>(false) : std::nullopt;
    }
    int updates = 0;
    bool keepUpdating = false;
};

TEST_F(SessionTest, PendingEventsAreStoredWithTheFirstFix) {
    auto locationManager = platform::LocationManager::create();
    auto appDelegate = std::make_shared<RecordingLocationDelegate>();
    locationManager->setDelegate(appDelegate);
    start(locationManager);
    // Passing a location manager starts location updates at the start.
    EXPECT_TRUE(locationManager->isUpdatingLocation());
    manager()->trackEvent("Tap");
    // The events wait in memory, so the store stays empty until a fix comes.
    EXPECT_EQ(manager()->pendingEventCount(), 2u); // the run start and the tap wait for a fix
    EXPECT_TRUE(queuedTypes().empty());

    const platform::Location fix({52.5, 13.4}, 30, 10, 15, platform::Date{kStartTime});
    // The fix stores both pending events, each with the location attached.
    locationManager->simulateUpdate(fix);
    EXPECT_EQ(manager()->pendingEventCount(), 0u);
    auto events = *manager()->trackedEventDB()->retrieveQueuedEventsExcludeCurrentRun(false);
    ASSERT_EQ(events.size(), 2u);
    // events[1] is the tap; events[0] is the run start.
    ASSERT_TRUE(events[1]->location);
    EXPECT_EQ(events[1]->location->coordinate().latitude, 52.5);
    // One fix is enough, so updating stops after it.
    EXPECT_FALSE(locationManager->isUpdatingLocation());
    EXPECT_EQ(appDelegate->updates, 1); // passed on to the application's delegate
    EXPECT_TRUE(log.contains("got new location: "));
}

TEST_F(SessionTest, PendingEventsAreStoredWithoutLocationWhenNoFixCanCome) {
    struct Case {
        const char* name;
        std::function<void(platform::LocationManager&, SessionTest&)> end;
        bool trackingStays;
    };
    // Every case ends the wait without a fix. The pending events are then stored without a
    // location. Denial and an explicit stop switch location tracking off; an unknown location and
    // the background keep it on.
    const Case cases[] = {
        {"access denied",
         [](platform::LocationManager& m, SessionTest&) {
             m.simulateFailure(platform::Error{
                 platform::kLocationErrorDomain, platform::kLocationErrorDenied, "denied", {}});
         },
         false},
        {"location unknown",
         [](platform::LocationManager& m, SessionTest&) {
             m.simulateFailure(platform::Error{
                 platform::kLocationErrorDomain, platform::kLocationErrorLocationUnknown, "unknown", {}});
         },
         true},
        {"entering the background",
         [](platform::LocationManager&, SessionTest& t) {
             t.post(platform::kApplicationDidEnterBackgroundNotification);
         },
         true},
        {"stopping", [](platform::LocationManager&, SessionTest& t) { t.manager()->stopLocationTracking(); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relaunch();
        // A fresh location manager for each case, without an application delegate.
        auto locationManager = platform::LocationManager::create();
        start(locationManager);
        manager()->trackEvent("Tap");
        ASSERT_GT(manager()->pendingEventCount(), 0u);
        c.end(*locationManager, *this);
        EXPECT_EQ(manager()->pendingEventCount(), 0u);
        auto events = *manager()->trackedEventDB()->retrieveQueuedEventsExcludeCurrentRun(false);
        bool tapStored = false;
        for (const auto& e : events)
            if (e->eventType == "Tap" && e->runID == VellumAnalyticsManager::runID()) {
                tapStored = true;
                EXPECT_FALSE(e->location);
            }
        EXPECT_TRUE(tapStored);
        EXPECT_EQ(manager()->locationTrackingEnabled(), c.trackingStays);
    }
}

TEST_F(SessionTest, PartialUploadsRunOnTheirTimerAndAfterImpressions) {
    start();
    // The interval is also stored in MRBroadcastInterval.
    manager()->updateInternalTimerEventUpdate(60);
    EXPECT_EQ(defaults().integerForKey("MRBroadcastInterval"), 60);
    VellumEvent ad(vellum::MRAdViewedKey);
    ad.setString("ad-1", vellum::MRAdIDKey);
    manager()->trackEvent(ad);
    // The ad event alone does not upload until the timer fires.
    EXPECT_EQ(service.uploads().size(), 0u);
    clock.advance(60);
    ASSERT_TRUE(waitForUploads(1));
    // An upload triggered by the timer is sent as a partial upload.
    EXPECT_TRUE(service.uploads()[0].partial);

    // Setting 0 stops the timer, so no upload follows in 120 s. The reported interval stays 60.
    manager()->updateInternalTimerEventUpdate(0);
    clock.advance(120);
    clock.drain();
    EXPECT_EQ(service.uploads().size(), 1u);
    EXPECT_EQ(manager()->broadcastInterval(), 60); // the gate keeps the longer interval

    // With an impression threshold of 1, each ad impression triggers an upload. Other events do
    // not.
    manager()->updateInternalImpressionEventUpdate(1);
    manager()->trackEvent("NotAnImpression");
    clock.drain();
    EXPECT_EQ(service.uploads().size(), 1u);
    VellumEvent second(vellum::MRAdViewedKey);
    second.setString("ad-2", vellum::MRAdIDKey);
    manager()->trackEvent(second);
    ASSERT_TRUE(waitForUploads(2));
    EXPECT_EQ(service.uploads()[1].adEventIDs.size(), 1u);
}

TEST_F(SessionTest, SlotRequestsTravelAsAnInventoryEvent) {
    start();
    // Requests are counted per slot for the run. The termination upload sends them as an inventory
    // event and then clears the count.
    manager()->incrementRunForecastingForAdSlot("top");
    manager()->incrementRunForecastingForAdSlot("top");
    post(platform::kApplicationWillTerminateNotification);
    ASSERT_TRUE(waitForUploads(1));
    EXPECT_NE(service.uploads()[0].description.find("key:\"MRInventoryTrackingForSession\""),
              std::string::npos);
    EXPECT_EQ(manager()->trackedEventDB()->runForecastingData(), platform::Dictionary{});
}

TEST_F(SessionTest, TheVersionAlertOffersTheNewVersion) {
    // The message is stored before the start, and the alert appears 1 s after it.
    manager()->recordVersionMessage("2.0", "http://store/app");
    start();
    clock.advance(1);
    auto alerts = platform::Application::shared().visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "Drive Version Alert");
    EXPECT_EQ(
        alerts[0]->message(),
        "Version 2.0 of this application is now available from the App Store. Would you like to update now?");
    // OK opens the stored URL and removes both stored values, so the alert does not come back.
    EXPECT_TRUE(alerts[0]->pressButtonWithTitle("OK"));
    EXPECT_EQ(platform::Application::shared().openedURLs(), std::vector<std::string>{"http://store/app"});
    EXPECT_FALSE(defaults().objectForKey("MRVersionMsg"));
    EXPECT_FALSE(defaults().objectForKey("MRVersionMsgURL"));
}

TEST_F(SessionTest, TheVersionAlertStaysAwayForTheCurrentVersion) {
    // A message for the running version "1.0" shows no alert.
    manager()->recordVersionMessage("1.0", std::nullopt);
    start();
    clock.advance(1);
    EXPECT_TRUE(platform::Application::shared().visibleAlerts().empty());

    // Without a URL there is nothing to open, so the alert has only a Dismiss button.
    manager()->recordVersionMessage("3.0", std::nullopt);
    relaunch();
    start();
    clock.advance(1);
    auto alerts = platform::Application::shared().visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "Dismiss");
    EXPECT_EQ(alerts[0]->numberOfButtons(), 1);
}

TEST_F(SessionTest, ShutDownStopsTimersObservationsAndEvents) {
    start();
    manager()->updateInternalTimerEventUpdate(30);
    // Shutting down stops both timers and turns tracking off.
    manager()->setShutdown(true);
    EXPECT_FALSE(manager()->isTracking());
    EXPECT_FALSE(manager()->broadcastTimer()->isValid());
    EXPECT_FALSE(manager()->connStatusTimer()->isValid());
    const auto before = queuedTypes();
    // Neither a tracked event nor the termination notification reaches the store.
    manager()->trackEvent("Dropped");
    post(platform::kApplicationWillTerminateNotification);
    EXPECT_EQ(queuedTypes(), before);
    clock.advance(60);
    // No request is made within the timer's 30 s interval, nor beyond it.
    EXPECT_EQ(services.requests().size(), 0u);
    EXPECT_TRUE(manager()->isUnavailableWithErrorMessage("Cannot show ads"));
    // The shutdown flag can be cleared again.
    manager()->setShutdown(false);
    EXPECT_FALSE(manager()->isShutdown());
}

TEST_F(SessionTest, TheAdServersSettingsRestartNoUploadAfterShutDown) {
    start();
    VellumEvent ad(vellum::MRAdViewedKey);
    ad.setString("ad-1", vellum::MRAdIDKey);
    manager()->trackEvent(ad);
    manager()->setShutdown(true);
    // Settings the ad server sends later, in the order its reply applies them.
    manager()->updateInternalTimerEventUpdate(0);
    manager()->updateInternalTimerEventUpdate(30);
    manager()->updateInternalImpressionEventUpdate(1);
    manager()->attemptInternalAdEventBroadcast();
    clock.advance(90);
    auto broadcaster = vellum::MRBroadcaster::sharedInstance();
    // The broadcaster is available right away, so no upload started in the 90 s.
    EXPECT_TRUE(broadcaster->available()) << "no upload under way";
    ASSERT_TRUE(clock.runUntil([&] { return broadcaster->available(); }));
    EXPECT_EQ(service.uploads().size(), 0u);
}

TEST_F(SessionTest, WithoutANetworkTheUploadWaits) {
    start();
    manager()->trackEvent("Tap");
    // Flags of 0 for every host mean no route to any server.
    platform::Reachability::setTestFlagsForAllHosts(0);
    post(platform::kApplicationWillTerminateNotification);
    EXPECT_TRUE(log.contains("skipping broadcast - no connection to server"));
    // The connection status is reported as NotConnected.
    EXPECT_EQ(manager()->internetConnectionStatus(), "NotConnected");
    // Draining the clock shows that no upload was put off for later either.
    clock.drain();
    EXPECT_EQ(services.requests().size(), 0u);
}

} // namespace
