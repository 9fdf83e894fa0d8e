// The Meridian mediation adapter driven through a recording slot, with its banner talking
// real HTTP to the loopback Meridian service: the request data from the host's answers, one
// outcome per request, detaching, the modal helpers and the registration.
#include "MeridianTestSupport.h"

#include <filesystem>
#include <functional>
#include <set>

#include "mediation/MediationTestSupport.h"
#include "mediation/SwitchboardAdNetworkConfig.h"
#include "mediation/SwitchboardAdNetworkRegistry.h"
#include "meridian/MRURLDownload.h"
#include "meridian/MRVideoCache.h"
#include "meridian/SwitchboardAdapterMeridian.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

using meridian::SwitchboardAdapterMeridian;
using meridiantest::countOf;

namespace {

// Host whose answers are switched on per case: a selector counts as answered only when its name is
// in implemented or the base host already reports it. A listed selector whose field is left empty
// stands for a host that answers with nothing.
class MeridianHost : public mediationtest::MinimalHost {
public:
    // Consults the case's implemented set first and falls back to the base answer, so a case can
    // turn selectors on one at a time without touching the others.
    bool responds(std::string_view selector) const override {
        return implemented.count(std::string(selector)) > 0 || SwitchboardDelegate::responds(selector);
    }
    std::optional<std::string> meridianApIDString() override { return apid; }
    std::optional<std::uint64_t> meridianAdType() override { return adType; }
    std::optional<std::string> postalCode() override { return postal; }
    std::optional<std::string> gender() override { return genderAnswer; }
    std::optional<std::uint64_t> meridianAge() override { return age; }
    std::optional<platform::Date> dateOfBirth() override { return birth; }
    std::optional<platform::Location> locationInfo() override { return location; }

    // Holds selector names in their string form. The cases below list "dateOfBirth",
    // "locationInfo" and "postalCode" with their fields left empty to test a host that answers
    // with nothing.
    std::set<std::string> implemented;
    std::optional<std::string> apid, postal, genderAnswer;
    std::optional<std::uint64_t> adType, age;
    std::optional<platform::Date> birth;
    std::optional<platform::Location> location;
};

class MeridianAdapter : public meridiantest::MeridianFixture {
protected:
    // Fills the fixture's own registry at construction, before any makeAdapter call, because each
    // network entry is created against that registry.
    MeridianAdapter() { mediationtest::registerProgramTypes(registry); }

    std::shared_ptr<SwitchboardAdapterMeridian> makeAdapter() {
        // Ration of a type-6 network entry. Its key holds a space and an ampersand, and the tests
        // expect it back unchanged as sdkapid, so the query encoding is checked as well.
        platform::Dictionary ration{{"type", 6},   {"nid", "n6"},   {"nname", "meridian"},
                                    {"weight", 1}, {"priority", 1}, {"key", "pub id&x=1"}};
        auto entry =
            mediation::SwitchboardAdNetworkConfig::create(platform::Value(ration), &registry, nullptr);
        // Every call makes a fresh adapter on the same shared host and slot, so events from
        // earlier adapters in a test stay in the one log unless it is cleared.
        return mediation::SwitchboardAdNetworkAdapter::create<SwitchboardAdapterMeridian>(host, slot, nullptr,
                                                                                          entry);
    }
    std::size_t outcomes() const {
        // Counts successes and failures together, so a value above one means a single request
        // reported twice.
        return countOf(*events, "slot:didReceiveAdView") + countOf(*events, "slot:didFailAd");
    }
    services::LoggedRequest onlyAdRequest() {
        // Waits for at least one ad request and returns the earliest. Callers clear the request
        // log first, so this is the request of the adapter just made.
        EXPECT_TRUE(waitForRequests(services::kMeridianAdPath, 1));
        return services.requestsTo(services::kMeridianAdPath).front();
    }

    mediation::SwitchboardAdNetworkRegistry registry;
    std::shared_ptr<MeridianHost> host = std::make_shared<MeridianHost>();
    // The slot records into the fixture's shared events log, which every check of outcomes and
    // modal marks reads.
    std::shared_ptr<mediationtest::RecordingSlot> slot =
        std::make_shared<mediationtest::RecordingSlot>(events);
};

} // namespace

TEST_F(MeridianAdapter, HostWithoutAnswersGetsTheDefaults) {
    struct Case {
        platform::DeviceProfile profile;
        platform::Rect frame;
    };
    // The expected banner size follows the device profile: 320×53 on a phone and 728×90 on a
    // tablet.
    const Case cases[] = {{platform::DeviceProfile::Phone, {0, 0, 320, 53}},
                          {platform::DeviceProfile::Tablet, {0, 0, 728, 90}}};
    for (const auto& c : cases) {
        // The profile is set before the adapter is made so the banner is built under it.
        platform::Device::setProfile(c.profile);
        // Clearing the log keeps the previous profile's request out of onlyAdRequest.
        services.host().clearRequestLog();
        auto adapter = makeAdapter();
        adapter->getAd();
        auto* banner = dynamic_cast<meridian::MRGenericAdView*>(adapter->adNetworkView().get());
        ASSERT_NE(banner, nullptr);
        EXPECT_EQ(banner->frame(), c.frame);
        // Both the flag and the running state are checked: a disabled timer must also not be
        // ticking already.
        EXPECT_FALSE(banner->refreshTimerEnabled());
        EXPECT_FALSE(banner->isRefreshTimerRunning());
        auto request = onlyAdRequest();
        EXPECT_EQ(request.queryValue("sdkapid"), "pub id&x=1");
        // With no meridianAdType answer the ad type falls back to the top banner.
        EXPECT_EQ(request.queryValue("adtype"), "MRBannerAdTop");
        EXPECT_EQ(request.queryValue("vendor"), "switchboard");
        // When the host answers nothing, no demographic key appears, not even with an empty value.
        for (auto key : {"zip", "age", "sex", "lat", "long"})
            EXPECT_EQ(request.queryValue(key), std::nullopt) << key;
        // Detaching before the next iteration keeps a late reply for this adapter from reaching
        // the shared slot.
        adapter->stopBeingDelegate();
    }
}

TEST_F(MeridianAdapter, HostAnswersBecomeRequestData) {
    struct Case {
        std::string name;
        std::set<std::string> implemented;
        std::function<void(MeridianHost&)> answer;
        std::vector<std::pair<std::string, std::optional<std::string>>> expected;
    };
    // Each case lists the selectors it answers, sets the matching fields, and names the query
    // values it expects; a nullopt value means the key must be absent.
    const Case cases[] = {
        {"all",
         {"meridianApIDString", "meridianAdType", "postalCode", "gender", "meridianAge", "locationInfo"},
         [](MeridianHost& h) {
             h.apid = "host apid";
             // Ad type 2 is expected to travel as MRBannerAdBottom.
             h.adType = 2;
             h.postal = "12 345";
             // A one-letter "f" goes out upper-cased as "F". A whole word such as "female" goes
             // out as an empty sex value, present but blank.
             h.genderAnswer = "f";
             h.age = 33;
             // Coordinate 12.5 / -7.25 is expected as "12.500000" / "-7.250000", six decimals
             // each. An empty location that is still listed gives "0.000000" for both.
             h.location = platform::Location({12.5, -7.25}, 0, 5, 5, {});
         },
         {{"sdkapid", "host apid"},
          {"adtype", "MRBannerAdBottom"},
          {"zip", "12 345"},
          {"sex", "F"},
          {"age", "33"},
          {"lat", "12.500000"},
          {"long", "-7.250000"}}},
        {"male", {"gender"}, [](MeridianHost& h) { h.genderAnswer = "m"; }, {{"sex", "M"}}},
        {"whole word", {"gender"}, [](MeridianHost& h) { h.genderAnswer = "female"; }, {{"sex", ""}}},
        {"nil birth date", {"dateOfBirth"}, [](MeridianHost&) {}, {{"age", std::nullopt}}},
        {"nil location", {"locationInfo"}, [](MeridianHost&) {}, {{"lat", "0.000000"}, {"long", "0.000000"}}},
        {"nil postal code", {"postalCode"}, [](MeridianHost&) {}, {{"zip", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.host().clearRequestLog();
        *host = MeridianHost();
        host->implemented = c.implemented;
        c.answer(*host);
        auto adapter = makeAdapter();
        adapter->getAd();
        auto request = onlyAdRequest();
        EXPECT_EQ(request.queryValue("vendor"), "switchboard");
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(request.queryValue(key), value) << key;
        adapter->stopBeingDelegate();
    }
}

TEST_F(MeridianAdapter, RequestDataIsTheSameDictionaryEveryTime) {
    host->implemented = {"postalCode"};
    host->postal = "999";
    auto adapter = makeAdapter();
    adapter->getAd();
    // Two reads of requestData must compare equal. With only postalCode answered, the dictionary
    // holds just vendor and zip.
    auto first = adapter->requestData();
    EXPECT_EQ(adapter->requestData(), first);
    EXPECT_EQ(first, (platform::Dictionary{{"vendor", "switchboard"}, {"zip", "999"}}));
    EXPECT_EQ(adapter->adRefreshDuration(), 60);
}

TEST_F(MeridianAdapter, OneOutcomePerRequest) {
    struct Case {
        std::string name;
        services::ServiceReply reply;
        std::string outcome;
    };
    // Only a 200 HTML reply with a body counts as received. An empty body, an error status, or a
    // JSON content type each count as a failure.
    const Case cases[] = {
        {"html", {200, "<p>ad</p>", "text/html", {}}, "slot:didReceiveAdView"},
        {"empty", {200, "", "text/html", {}}, "slot:didFailAd"},
        {"error", {404, "<p>missing</p>", "text/html", {}}, "slot:didFailAd"},
        {"json", {200, "{}", "application/json", {}}, "slot:didFailAd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events->clear();
        // The reply is captured by value because the handler is stored by the services and runs
        // after this loop body.
        services.handle("GET", std::string(services::kMeridianAdPath),
                        [c](const services::LoggedRequest&) { return c.reply; });
        auto adapter = makeAdapter();
        adapter->getAd();
        // Waits for the first outcome before sending the extra notices, so they arrive after the
        // one real outcome.
        ASSERT_TRUE(waitFor([&] { return outcomes() > 0; }));
        auto* banner = dynamic_cast<meridian::MRAdView*>(adapter->adNetworkView().get());
        // A later notice of the same banner is not a second outcome.
        adapter->adRequestFailed(*banner);
        adapter->adRequestSucceeded(*banner);
        // Advancing five seconds lets any timer-driven notice fire before the log is compared.
        clock.advance(5);
        // The log must hold exactly the one expected entry, so neither notice may add an outcome.
        EXPECT_EQ(*events, std::vector<std::string>{c.outcome});
        adapter->stopBeingDelegate();
    }
}

TEST_F(MeridianAdapter, DetachedBannerReachesNobody) {
    // Delaying the reply by 0.3 s keeps the request in flight while the adapter detaches.
    services.setFault(std::string(services::kMeridianAdPath), services::Fault::delay(0.3));
    auto adapter = makeAdapter();
    adapter->getAd();
    auto banner = std::dynamic_pointer_cast<meridian::MRAdView>(adapter->adNetworkView());
    adapter->stopBeingDelegate();
    // A second detach must be harmless.
    adapter->stopBeingDelegate();
    EXPECT_EQ(banner->delegate(), nullptr);
    // Waits until the request has arrived and its connection has ended, so any reply has been
    // delivered before the clock is drained.
    ASSERT_TRUE(waitForRequests(services::kMeridianAdPath, 1));
    ASSERT_TRUE(waitFor([] { return platform::URLConnection::runningCount() == 0; }));
    clock.drain();
    // Draining and then advancing runs every queued and timed task; none of them may report to the
    // slot.
    clock.advance(5);
    EXPECT_EQ(outcomes(), 0u);
}

TEST_F(MeridianAdapter, ModalNoticesBecomeTheSlotsModalMark) {
    auto adapter = makeAdapter();
    adapter->adModalWillAppear();
    adapter->adModalWasDismissed();
    // The will-appear and was-dismissed notices become the slot's modal mark in the order they are
    // sent.
    EXPECT_EQ(*events, (std::vector<std::string>{"slot:modal=YES", "slot:modal=NO"}));
}

// A plain test without the fixture, so the type-6 entry must come from the shared registry as the
// program loads, not from registerProgramTypes.
TEST(MeridianAdapterRegistration, RegisteredForType6WhenTheProgramLoads) {
    auto wrapper = mediation::SwitchboardAdNetworkRegistry::sharedRegistry().adapterClassFor(6);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->theClass()->name, "meridian::SwitchboardAdapterMeridian");
    EXPECT_EQ(SwitchboardAdapterMeridian::networkType(), 6);
}

TEST_F(MeridianAdapter, OutcomesReachedWhileTheBannerIsMadeReachTheSlot) {
    // A first request of the video placement caches the video and leaves the marker.
    host->implemented = {"meridianApIDString"};
    host->apid = "fw-meridian";
    auto caching = makeAdapter();
    caching->getAd();
    ASSERT_TRUE(waitFor([&] { return outcomes() == 1; }));
    EXPECT_EQ(*events, std::vector<std::string>{"slot:didFailAd"});
    // The test waits for both the marker file and the end of every download, so the cached record
    // is complete before it is read.
    ASSERT_TRUE(waitFor([] { return std::filesystem::exists(meridian::MRVideoCache::markerPath()); }));
    ASSERT_TRUE(waitFor([] { return meridian::MRURLDownload::runningCount() == 0; }));
    caching->stopBeingDelegate();
    // The cached record is named "fw-spot-1"; later cases damage it or its file in place.
    auto record = meridian::MRVideoCache::loadFromArchive("fw-spot-1");
    ASSERT_NE(record, nullptr);

    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::vector<std::string> expected;
        // The flag is compared with whether the ad path's request count grew during the case.
        bool requests; // the banner asks the server instead of replaying
    };
    auto markVideo = [] {
        // The marker plist names the cached spot under needToPlayVideo, which the cases below
        // expect the next banner to act on.
        platform::writePropertyListFile(meridian::MRVideoCache::markerPath(),
                                        platform::Value(platform::Dictionary{{"needToPlayVideo", "fw-spot-1"}}));
    };
    const Case cases[] = {
        {"replayed", markVideo, {"slot:modal=YES", "slot:didReceiveAdView"}, false},
        {"file gone",
         [&] {
             // The local video file is deleted while the record and the marker stay, so replaying
             // fails with no server request.
             std::filesystem::remove(record->localPath());
             markVideo();
         },
         {"slot:didFailAd"},
         false},
        {"record without its ad",
         [&] {
             auto bare = meridian::MRVideoCache::loadFromArchive("fw-spot-1");
             // The record is saved without its ad, and the expected outcome is a request to the
             // server instead of a replay.
             bare->setAd(nullptr);
             bare->save();
             markVideo();
         },
         {}, // whatever the server answers, exactly one outcome
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts only after every download has finished, so the case before it cannot
        // still be writing the cache.
        ASSERT_TRUE(waitFor([] { return meridian::MRURLDownload::runningCount() == 0; }));
        c.prepare();
        events->clear();
        // Request count before the adapter, compared at the end to tell whether the banner asked
        // the server.
        auto requests = services.requestCount(services::kMeridianAdPath);
        auto adapter = makeAdapter();
        adapter->getAd();
        ASSERT_TRUE(waitFor([&] { return outcomes() == 1; }));
        // Only the first expected.size() events are compared, so an empty expectation checks
        // nothing here and leaves the one-outcome wait as the check.
        EXPECT_EQ(std::vector<std::string>(events->begin(), events->begin() + c.expected.size()), c.expected);
        EXPECT_EQ(services.requestCount(services::kMeridianAdPath) > requests, c.requests);
        adapter->stopBeingDelegate();
        // Draining after detaching runs this case's pending tasks before the next case prepares
        // the cache.
        clock.drain();
    }
}
