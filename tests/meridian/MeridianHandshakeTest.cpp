// The Meridian handshake (request, reply, archive, schedule, video allowances) and the
// tracking pixels.
#include "MeridianTestSupport.h"

#include "meridian/MRLog.h"
#include "platform/net/URLConnection.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runloop/Clock.h"

using namespace meridiantest;
using meridian::MRHandshake;
using meridian::MRLog;

namespace {

// Fixture for the handshake: the tests reach the shared handshake through sharedHandshake and
// reset it between simulated runs with resetForTesting.
class MeridianHandshake : public MeridianFixture {
protected:
    void replyWith(std::string json) {
        // The body is captured by value because the services keep the handler and call it on later
        // handshake requests.
        services.handle("GET", std::string(services::kMeridianHandshakePath),
                        [json](const services::LoggedRequest&) {
                            return services::ServiceReply{200, json, "application/json", {}};
                        });
    }
    // Reads the test clock, so the video dates set from it follow clock.advance rather than wall
    // time.
    double now() { return platform::Clock::current().now(); }
};

} // namespace

TEST_F(MeridianHandshake, RequestCarriesThePlacementIdAndDeviceFacts) {
    // The placement id is read from the MRApid user default; its ampersand must stay inside the
    // apid value.
    platform::UserDefaults::standard().setString("MRApid", "app id&x=1");
    waitForHandshake();
    auto request = services.requestsTo(services::kMeridianHandshakePath).front();
    EXPECT_EQ(request.queryValue("apid"), "app id&x=1");
    // No stray "x" key shows that "&x=1" was encoded and not split off as its own parameter.
    EXPECT_EQ(request.queryValue("x"), std::nullopt);
    EXPECT_EQ(request.queryValue("mrisdk"), "4.2.5-11.5.16.i");
    EXPECT_EQ(request.queryValue("auid"), meridian::mrDeviceFacts().uniqueIdentifier);
    EXPECT_EQ(request.queryValue("dv"), meridian::mrDeviceFacts().systemVersion);
    // Model, language and country are only checked for presence, because their values depend on
    // the device.
    EXPECT_TRUE(request.queryValue("dm").has_value());
    EXPECT_TRUE(request.queryValue("language").has_value());
    EXPECT_TRUE(request.queryValue("country").has_value());
}

TEST_F(MeridianHandshake, ReplyIsStoredAndReusedAfterARestart) {
    // Kill true blocks ad calls. handshakecallback 3600 sets the next handshake one hour out. The
    // top banner's refresh is 30.7.
    replyWith(R"({"mrishake":{"kill":true,"deferredviewtimeout":1800,"handshakecallback":3600,
                 "adtypes":{"MRBannerAdTop":{"adrefresh":30.7,"videointerval":600}}}})");
    waitForHandshake();
    auto& first = MRHandshake::sharedHandshake();
    EXPECT_FALSE(first.isAdCallAllowed());
    EXPECT_EQ(first.deferredviewtimeout(), 1800);
    // The state file must hold the reply and both handshake times as soon as the reply is applied.
    auto state = platform::readPropertyListFile(MRHandshake::statePath());
    ASSERT_TRUE(state && state->isDictionary());
    EXPECT_NE(state->find("handshakeResponse"), nullptr);
    ASSERT_NE(state->find("nextHandshakeToOccurAt"), nullptr);
    EXPECT_NE(state->find("lastHandshakeMadeAt"), nullptr);
    EXPECT_EQ(services.requestCount(services::kMeridianHandshakePath), 1u);

    // A restart reads the archive: no new request until the stored time, settings in force.
    MRHandshake::resetForTesting();
    auto& second = MRHandshake::sharedHandshake();
    // Ad type 1 selects MRBannerAdTop (see the name table in PerTypeSettings) before the per-type
    // settings are read.
    second.setAdType(1);
    EXPECT_FALSE(second.isAdCallAllowed());
    // Compared as a float because the stored refresh is read back as a float: 30.7 goes in, 30.7f
    // comes out.
    EXPECT_EQ(second.adConfig().refreshPeriod, 30.7f);
    // One second before the stored hour, nothing is asked; the final second brings the second
    // request.
    clock.advance(3599);
    clock.drain();
    EXPECT_EQ(services.requestCount(services::kMeridianHandshakePath), 1u);
    clock.advance(1);
    EXPECT_TRUE(waitForRequests(services::kMeridianHandshakePath, 2));
}

// The state is the SDK's own file: a link at its name, even to the earlier run's very state,
// is no state, so a restart asks again at once and the file the link leads to stays as it was.
TEST_F(MeridianHandshake, AStateFileThatIsALinkIsNotRead) {
    replyWith(R"({"mrishake":{"kill":true,"handshakecallback":3600}})");
    waitForHandshake();
    ASSERT_EQ(services.requestCount(services::kMeridianHandshakePath), 1u);
    // The real state is moved under Documents and a symlink takes its place, so the link leads to
    // exactly the state of the earlier run.
    const auto elsewhere = home.root() / "Documents" / "state.plist";
    std::filesystem::rename(MRHandshake::statePath(), elsewhere);
    std::filesystem::create_symlink(elsewhere, MRHandshake::statePath());
    // Content of the link's target before the restart, compared at the end to show nothing was
    // written through the link.
    const auto before = platform::FileManager::stringWithContentsOfFile(elsewhere);
    ASSERT_TRUE(before);

    MRHandshake::resetForTesting();
    // Calls are allowed again, so the kill from the linked state is not in force after the
    // restart.
    EXPECT_TRUE(MRHandshake::sharedHandshake().isAdCallAllowed()) << "the linked state's kill is not in force";
    EXPECT_TRUE(waitForRequests(services::kMeridianHandshakePath, 2));
    EXPECT_EQ(platform::FileManager::stringWithContentsOfFile(elsewhere), before);
}

TEST_F(MeridianHandshake, RepliesThatChangeNothing) {
    struct Case {
        std::string name;
        std::string reply;
        std::string logged;
    };
    // Each unusable reply writes its own log line: unparsable JSON, a missing mrishake root, or a
    // reply carrying errors.
    const Case cases[] = {
        {"not json", "{nope", "MRSDK: Invalid Response - No handshake"},
        {"no mrishake", R"({"other":{}})", "MRSDK: Invalid Response - No mrishake"},
        {"errors", R"({"mrishake":{"kill":true,"errors":[{"message":"bad apid","type":"log"}]}})",
         "MRSDK: bad apid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MRHandshake::resetForTesting();
        // Each case starts as a first run, with no shared instance and no state file.
        platform::FileManager::removeItem(MRHandshake::statePath());
        replyWith(c.reply);
        // The capture is made before the handshake starts so that its log line is caught.
        platform::LogCapture log;
        auto before = services.requestCount(services::kMeridianHandshakePath);
        // The first access to the shared handshake starts a request, and the wait that follows
        // depends on that.
        MRHandshake::sharedHandshake();
        ASSERT_TRUE(waitFor([&] { return log.contains(c.logged); }));
        EXPECT_TRUE(MRHandshake::sharedHandshake().isAdCallAllowed());
        // The reply writes no state file and leaves ad calls allowed, even in the errors case,
        // whose reply says kill.
        EXPECT_FALSE(std::filesystem::exists(MRHandshake::statePath()));
        // Nothing is scheduled after such a reply.
        clock.advance(100000);
        clock.drain();
        EXPECT_EQ(services.requestCount(services::kMeridianHandshakePath), before + 1);
    }
}

TEST_F(MeridianHandshake, AnUnreadableLaterReplyKeepsTheStoredSettings) {
    replyWith(R"({"mrishake":{"kill":true,"handshakecallback":3600,
                 "adtypes":{"MRBannerAdTop":{"adrefresh":30.7}}}})");
    waitForHandshake();
    ASSERT_FALSE(MRHandshake::sharedHandshake().isAdCallAllowed());
    replyWith("{nope");
    platform::LogCapture log;
    // The hour-long callback runs out, so the unreadable reply arrives as the scheduled second
    // handshake.
    clock.advance(3600);
    ASSERT_TRUE(waitFor([&] { return log.contains("MRSDK: Invalid Response - No handshake"); }));
    EXPECT_EQ(services.requestCount(services::kMeridianHandshakePath), 2u);
    // A later save, then a restart: the kill switch and the settings are still in force.
    MRHandshake::sharedHandshake().setLastVideoPlayedAt(platform::Date{now()});
    MRHandshake::resetForTesting();
    auto& restarted = MRHandshake::sharedHandshake();
    restarted.setAdType(1);
    EXPECT_FALSE(restarted.isAdCallAllowed());
    EXPECT_EQ(restarted.adConfig().refreshPeriod, 30.7f);
}

// The state file cannot hold a JSON null: a reply holding nulls is saved all the same, null
// members left out and a null inside an array kept as an element that reads as none.
TEST_F(MeridianHandshake, RepliesHoldingNullsAreSavedAndReadBackAfterARestart) {
    replyWith(R"({"mrishake":{"kill":true,"deferredviewtimeout":1800,"handshakecallback":3600,"note":null,
                 "errors":[],"adtypes":{"MRBannerAdTop":{"adrefresh":30.7,"videointerval":null},
                 "MRBannerAdBottom":null,"MRBannerAdRectangle":{"adrefresh":[null,5],"videointerval":600}}}})");
    platform::LogCapture log;
    waitForHandshake();
    EXPECT_FALSE(log.contains("could not save the handshake state"));
    MRHandshake::resetForTesting();
    auto& restarted = MRHandshake::sharedHandshake();
    EXPECT_FALSE(restarted.isAdCallAllowed());
    EXPECT_EQ(restarted.deferredviewtimeout(), 1800);
    EXPECT_EQ(restarted.handshakeCallbackDuration(), 3600);
    struct Row {
        int type;
        float refresh;
        float video;
    };
    // Per type after a restart: type 1 keeps refresh 30.7 but its null video interval reads -1.
    // Type 2's entry was null, so both values read -1. Type 3's array refresh reads -1 and its
    // video interval stays 600.
    for (const Row& row : {Row{1, 30.7f, -1}, Row{2, -1, -1}, Row{3, -1, 600}}) {
        SCOPED_TRACE(row.type);
        restarted.setAdType(row.type);
        EXPECT_EQ(restarted.adConfig().refreshPeriod, row.refresh);
        EXPECT_EQ(restarted.adConfig().videoInterval, row.video);
    }
    // Nothing new is asked before the stored time.
    EXPECT_EQ(services.requestCount(services::kMeridianHandshakePath), 1u);

    // A later reply whose "errors" holds only a null is an errored reply: it changes nothing
    // now and replaces nothing, so saved with the next video date and read at the next start,
    // the reply in force is still the first one (its own "kill" false is not applied).
    replyWith(R"({"mrishake":{"errors":[null],"kill":false,"adtypes":{"MRBannerAdTop":{"adrefresh":99}}}})");
    clock.advance(3600);
    ASSERT_TRUE(waitForRequests(services::kMeridianHandshakePath, 2));
    // Once the connection has ended, the errored reply has been handled, so the checks below see
    // its effect or its absence.
    ASSERT_TRUE(waitFor([] { return platform::URLConnection::runningCount() == 0; }));
    // Size of the errors member of the reply in force, 0 when mrishake or errors is missing. The
    // first reply's errors was an empty array and the rejected one held one element, so 0 marks
    // the first reply as still in force.
    auto errorCount = [](const MRHandshake& handshake) {
        const auto* root = handshake.handshakeResponse().find("mrishake");
        const auto* errors = root ? root->find("errors") : nullptr;
        return errors ? errors->size() : 0;
    };
    EXPECT_EQ(errorCount(MRHandshake::sharedHandshake()), 0u);
    EXPECT_FALSE(MRHandshake::sharedHandshake().isAdCallAllowed());
    const platform::Date played{now()};
    MRHandshake::sharedHandshake().setLastVideoPlayedAt(played);
    EXPECT_FALSE(log.contains("could not save the handshake state"));
    MRHandshake::resetForTesting();
    auto& again = MRHandshake::sharedHandshake();
    EXPECT_EQ(again.lastVideoPlayedAt(), played);
    ASSERT_NE(again.handshakeResponse().find("mrishake"), nullptr);
    EXPECT_EQ(errorCount(again), 0u);
    again.setAdType(1);
    EXPECT_EQ(again.adConfig().refreshPeriod, 30.7f);
    EXPECT_FALSE(again.isAdCallAllowed());
}

// However a reply's errors are written, the reply applies nothing and never replaces the one in
// force: after the next video date saves the state and the application starts again, the kill
// switch and the refresh period of the last good reply hold. The kill switch lasts until a
// reply with "kill" false is applied.
TEST_F(MeridianHandshake, AnErroredReplyKeepsTheKillSwitchThroughARestart) {
    struct Case {
        const char* name;
        std::string errors;
    };
    // Errors written as a list of log or prompt entries, a null element, a dictionary of entries,
    // text, a number, or a boolean all count as errored, even empty text, zero and false.
    const Case cases[] = {
        {"logged", R"([{"message":"bad apid","type":"log"}])"},
        {"prompted", R"([{"message":"update the application","type":"prompt"}])"},
        {"null", "[null]"},
        {"by name", R"({"first":{"message":"bad apid","type":"log"}})"},
        {"text", R"("bad apid")"},
        {"empty text", R"("")"},
        {"number", "3"},
        {"zero", "0"},
        {"true", "true"},
        {"false", "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MRHandshake::resetForTesting();
        platform::FileManager::removeItem(MRHandshake::statePath());
        // Each case makes two requests, the good reply and then the errored one, so the count is
        // taken first and waited on plus two.
        const auto asked = services.requestCount(services::kMeridianHandshakePath);
        // The good reply sets kill and refresh 45 for type 1. The errored one that follows tries
        // kill false and refresh 99.
        replyWith(R"({"mrishake":{"kill":true,"handshakecallback":3600,
                     "adtypes":{"MRBannerAdTop":{"adrefresh":45}}}})");
        waitForHandshake();
        ASSERT_FALSE(MRHandshake::sharedHandshake().isAdCallAllowed());

        replyWith(R"({"mrishake":{"errors":)" + c.errors +
                  R"(,"kill":false,"adtypes":{"MRBannerAdTop":{"adrefresh":99}}}})");
        // The one-hour callback brings the errored reply as the second handshake.
        clock.advance(3600);
        ASSERT_TRUE(waitForRequests(services::kMeridianHandshakePath, asked + 2));
        ASSERT_TRUE(waitFor([] { return platform::URLConnection::runningCount() == 0; }));
        auto& handshake = MRHandshake::sharedHandshake();
        handshake.setAdType(1);
        EXPECT_FALSE(handshake.isAdCallAllowed());
        EXPECT_EQ(handshake.adConfig().refreshPeriod, 45);
        // Setting a video date saves the state while the errored reply is the latest one received.
        handshake.setLastVideoPlayedAt(platform::Date{now()});

        // The next start: the stored time of the next handshake has passed, so it asks again
        // at once; until that reply is applied, the stored one holds.
        replyWith(R"({"mrishake":{"kill":false,"handshakecallback":3600}})");
        MRHandshake::resetForTesting();
        auto& restarted = MRHandshake::sharedHandshake();
        restarted.setAdType(1);
        EXPECT_FALSE(restarted.isAdCallAllowed());
        EXPECT_EQ(restarted.adConfig().refreshPeriod, 45);
        const auto* stored = restarted.handshakeResponse().find("mrishake");
        ASSERT_NE(stored, nullptr);
        // The stored reply has no errors member, so what was kept is the first good reply, not the
        // errored one.
        EXPECT_EQ(stored->find("errors"), nullptr);
        EXPECT_TRUE(waitFor([] { return MRHandshake::sharedHandshake().isAdCallAllowed(); }));
        // Once the clean reply applies, refresh is -1 because it carries no adtypes, so an applied
        // reply replaces the per-type settings in full.
        EXPECT_EQ(restarted.adConfig().refreshPeriod, -1);
    }
}

// Only an "errors" that holds nothing lets a reply apply: absent, null, or an empty array or
// dictionary. Such a reply sets the kill switch and is stored.
TEST_F(MeridianHandshake, RepliesWhoseErrorsHoldNothingApply) {
    struct Case {
        const char* name;
        std::string errors; // the member as written, "" for none
    };
    // A dictionary whose only member is null also counts as holding nothing.
    const Case cases[] = {
        {"absent", ""},
        {"null", R"("errors":null,)"},
        {"empty array", R"("errors":[],)"},
        {"empty dictionary", R"("errors":{},)"},
        {"dictionary of nulls", R"("errors":{"first":null},)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MRHandshake::resetForTesting();
        platform::FileManager::removeItem(MRHandshake::statePath());
        // The errors member, if any, is spliced in ahead of kill so that every case shares the
        // same remaining body.
        replyWith(R"({"mrishake":{)" + c.errors + R"("kill":true,"handshakecallback":3600}})");
        MRHandshake::sharedHandshake();
        ASSERT_TRUE(waitFor([] { return !MRHandshake::sharedHandshake().isAdCallAllowed(); }));
        // An applied reply is stored, and the restart below reads its kill back from the file.
        EXPECT_TRUE(std::filesystem::exists(MRHandshake::statePath()));
        MRHandshake::resetForTesting();
        EXPECT_FALSE(MRHandshake::sharedHandshake().isAdCallAllowed());
    }
}

TEST_F(MeridianHandshake, FailureRetriesAfterAPause) {
    // Only the first handshake gets the 503; later ones reach the normal handler.
    services.setFault(std::string(services::kMeridianHandshakePath),
                      services::Fault::errorStatus(503).onlyTimes(1));
    MRHandshake::sharedHandshake();
    ASSERT_TRUE(waitForRequests(services::kMeridianHandshakePath, 1));
    // The failed reply has been handled (and its retry scheduled) once the connection has ended.
    ASSERT_TRUE(waitFor([] { return platform::URLConnection::runningCount() == 0; }));
    clock.drain();
    // After the failed reply is handled, draining the queue alone does not retry; the retry waits
    // on the clock.
    EXPECT_EQ(services.requestCount(services::kMeridianHandshakePath), 1u);
    // Advancing exactly the retry delay brings the second request, which now succeeds.
    clock.advance(MRHandshake::kHandshakeRetryDelay);
    waitForHandshake();
    EXPECT_EQ(services.requestCount(services::kMeridianHandshakePath), 2u);
}

TEST_F(MeridianHandshake, PerTypeSettings) {
    struct Case {
        std::string entry;
        float refresh;
        float video;
    };
    // A non-number refresh, a zero or negative value, or an absent key each read as -1. Only a
    // positive number such as 45 or 600 is kept.
    const Case cases[] = {
        {R"({"adrefresh":"sdk","videointerval":600})", -1, 600},
        {R"({"adrefresh":0,"videointerval":0})", -1, -1},
        {R"({"adrefresh":-5,"videointerval":-1})", -1, -1},
        {R"({"adrefresh":45})", 45, -1},
        {R"({})", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        auto entry = platform::Value::fromJSON(c.entry);
        ASSERT_TRUE(entry);
        // The second argument is the ad type, passed alongside the entry's dictionary.
        auto config = MRHandshake::configurationFromDictionary(&*entry, 2);
        EXPECT_EQ(config.refreshPeriod, c.refresh);
        EXPECT_EQ(config.videoInterval, c.video);
    }
    // Types 1 to 5 have names of their own. Out-of-range numbers such as 0 and 9 fall back to
    // MRBannerAdTop.
    const std::pair<int, std::string> names[] = {
        {1, "MRBannerAdTop"},        {2, "MRBannerAdBottom"},         {3, "MRBannerAdRectangle"},
        {4, "MRFullScreenAdLaunch"}, {5, "MRFullScreenAdTransition"}, {0, "MRBannerAdTop"},
        {9, "MRBannerAdTop"}};
    for (const auto& [number, name] : names)
        EXPECT_EQ(MRHandshake::adTypeName(number), name);
    // Without any handshake both values are -1.
    auto& handshake = MRHandshake::sharedHandshake();
    // Read before any setAdType and before any handshake, the per-type values are both -1.
    EXPECT_EQ(handshake.adConfig().refreshPeriod, -1);
    handshake.setAdType(1);
    EXPECT_EQ(handshake.adConfig().videoInterval, -1);
}

TEST_F(MeridianHandshake, VideoAllowancesFollowTheIntervals) {
    waitForHandshake(); // the top banner's video interval is 600 s, the deferred time-out 1800 s
    auto& handshake = MRHandshake::sharedHandshake();
    handshake.setAdType(1);
    // With no video dates recorded yet, a video request is allowed and the deferred time-out has
    // not expired.
    EXPECT_TRUE(handshake.isVideoAdRequestAllowed());
    EXPECT_FALSE(handshake.isDeferredTimeoutExpired());
    struct Case {
        double secondsAgo;
        bool videoAllowed;
        bool deferredExpired;
    };
    // With a 600 s interval, 300 and 599 s ago are too soon and 660 s is allowed. The deferred
    // time-out counts 1800 s ago as already expired, so that boundary is inclusive.
    const Case cases[] = {{300, false, false}, {599, false, false}, {660, true, false}, {1800, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondsAgo);
        handshake.setLastVideoPlayedAt(platform::Date{now() - c.secondsAgo});
        // Both dates are set in every case, and each check reads the one it depends on.
        handshake.setLastVideoRequestMadeAt(platform::Date{now() - c.secondsAgo});
        EXPECT_EQ(handshake.isVideoAdRequestAllowed(), c.videoAllowed);
        EXPECT_EQ(handshake.isDeferredTimeoutExpired(), c.deferredExpired);
    }
    // The video dates are in the archive at once.
    auto state = platform::readPropertyListFile(MRHandshake::statePath());
    ASSERT_TRUE(state);
    EXPECT_NE(state->find("lastVideoPlayedAt"), nullptr);
    EXPECT_NE(state->find("lastVideoRequestMadeAt"), nullptr);
}

TEST_F(MeridianHandshake, VideoHeaderMarksAVideoPlayedAndTheNextRequestSaysSo) {
    waitForHandshake();
    services.handle("GET", std::string(services::kMeridianAdPath), [](const services::LoggedRequest&) {
        // An X-MR-Video header of "1" on the ad reply is what records a played video.
        return services::ServiceReply{200, "<p>v</p>", "text/html", {{"X-MR-Video", "1"}}};
    });
    // banner is a fixture helper, called here with ad type 1; the test waits for its "succeeded"
    // event.
    auto view = banner(1);
    ASSERT_TRUE(waitForEvent("succeeded"));
    EXPECT_TRUE(MRHandshake::sharedHandshake().lastVideoPlayedAt().has_value());
    view->refreshAd();
    ASSERT_TRUE(waitForRequests(services::kMeridianAdPath, 2));
    // The second request, the refresh after the video, must say video=false.
    EXPECT_EQ(services.requestsTo(services::kMeridianAdPath)[1].queryValue("video"), "false");
}

TEST_F(MeridianHandshake, TrackingPixels) {
    struct Case {
        platform::Dictionary parameters;
        int activity;
        std::string acid;
        std::string path;
        std::string expectedActivity;
        std::string expectedAcid;
    };
    // Activity 3 is ON_LOAD. Numbers 0, 10 and -1 fall back to INTERACTION. An empty acid goes out
    // as "99". A "version" of "live" sends the pixel to the live path instead of the demo path.
    const Case cases[] = {
        {{}, 3, "ad-1", std::string(services::kMeridianDemoPixelPath), "ON_LOAD", "ad-1"},
        {{}, 0, "", std::string(services::kMeridianDemoPixelPath), "INTERACTION", "99"},
        {{}, 10, "a b&c", std::string(services::kMeridianDemoPixelPath), "INTERACTION", "a b&c"},
        {{{"version", "live"}, {"apid", "x&y"}, {"empty", ""}},
         9,
         "z",
         std::string(services::kMeridianLivePixelPath),
         "INAPPLOAD",
         "z"},
    };
    // Pixels go to two different paths, so the wait counts both together against the number sent
    // so far.
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectedActivity + c.acid);
        MRLog::logActivity(c.parameters, c.activity, c.acid);
        ++sent;
        ASSERT_TRUE(waitFor([&] {
            return services.requestCount(services::kMeridianDemoPixelPath) +
                       services.requestCount(services::kMeridianLivePixelPath) >=
                   sent;
        }));
        // The latest request on the case's own path is the pixel just logged.
        auto request = services.requestsTo(c.path).back();
        EXPECT_EQ(request.queryValue("activity"), c.expectedActivity);
        EXPECT_EQ(request.queryValue("acid"), c.expectedAcid);
        // Each extra parameter travels whole, "x&y" included, and one with an empty value is left
        // out of the query.
        for (const auto& [key, value] : c.parameters)
            EXPECT_EQ(request.queryValue(key), value.stringOr("").empty()
                                                   ? std::nullopt
                                                   : std::optional<std::string>(value.stringOr("")));
    }
    const std::pair<int, std::string> names[] = {
        {1, "EXPAND"},        {2, "COLLAPSE"},       {4, "VIEW_VIDEO"}, {5, "INTERACTION"},
        {6, "CAROUSEL_LEFT"}, {7, "CAROUSEL_RIGHT"}, {8, "CALL"},       {-1, "INTERACTION"}};
    for (const auto& [number, name] : names)
        EXPECT_EQ(MRLog::stringFromLogType(number), name);
}

TEST_F(MeridianHandshake, AMissingIntervalWaitsTheShortestIntervalNotZero) {
    // The reply has no handshakecallback, so the next handshake must wait the shortest allowed
    // interval instead of running at once.
    replyWith(R"({"mrishake":{"kill":false}})");
    waitForHandshake();
    clock.advance(MRHandshake::kMinimumHandshakeInterval - 1);
    clock.drain();
    EXPECT_EQ(services.requestCount(services::kMeridianHandshakePath), 1u);
    clock.advance(1);
    EXPECT_TRUE(waitForRequests(services::kMeridianHandshakePath, 2));
    // An absent deferredviewtimeout reads as 0.
    EXPECT_EQ(MRHandshake::sharedHandshake().deferredviewtimeout(), 0);
}
