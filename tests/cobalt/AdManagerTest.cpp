// The ad manager driven directly: stored ads restored or expired at start-up, the fetch queue
// against a busy driver, downloads and failures reported by the driver, expiry on the manual
// clock, and the listeners.
#include <functional>
#include <map>

#include "CobaltTestSupport.h"
#include "cobalt/CBAdManager.h"
#include "cobalt/CBClientManager.h"
#include "cobalt/CBDatabase.h"
#include "cobalt/CBMadeItems.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/Clock.h"

namespace {

using namespace cobalt;
using platform::Value;
namespace fs = std::filesystem;

struct Listener : CBAdSlotListener {
    std::vector<std::string> ready;
    void adDownloadedForSlotNamed(const std::string& name) override { ready.push_back(name); }
};

class AdManagerTest : public cobalttest::CobaltTest {
protected:
    AdManagerTest() : controller(CBController::sharedController()) {
        // The controller opens its store on the DB thread.
        EXPECT_TRUE(time.runUntil([&] { return controller->storeReady(); }));
        controller->database()->sqlExecute(
            "CREATE TABLE ads (slotName TEXT, dlTime INTEGER, expiration INTEGER, trackers TEXT)");
    }
    std::int64_t nowMs(double offsetSeconds = 0) const {
        return static_cast<std::int64_t>((platform::Clock::current().now() + offsetSeconds) * 1000.0);
    }
    void storeAd(const std::string& slot, std::int64_t dlTime, std::int64_t expiration) {
        controller->database()->sqlExecute("INSERT INTO ads VALUES(?, ?, ?, '')",
                                           {Value(slot), Value(static_cast<long long>(dlTime)),
                                            Value(static_cast<long long>(expiration))});
        write(adFolder(slot, dlTime) / "index.html", "ad");
        // The slot's folder is the engine's, as a download the driver reported makes it.
        CBMadeItems::recordMade(adFolder(slot, dlTime));
    }
    fs::path adFolder(const std::string& slot, std::int64_t dlTime) const {
        return store() / "Content" / slot / std::to_string(dlTime);
    }
    std::shared_ptr<CBAdManager> makeManager(const std::vector<std::string>& names) {
        std::vector<std::shared_ptr<CBAdSlotDescription>> slots;
        for (const auto& n : names)
            slots.push_back(CBAdSlotDescription::descriptionWithSize(1, n));
        auto manager = CBAdManager::create(slots);
        // The stored ads are read and settled on the DB thread; the answer comes on a later turn.
        bool restored = false;
        manager->restoreStoredAds([&] { restored = true; });
        EXPECT_TRUE(time.runUntil([&] { return restored; }));
        return manager;
    }
    std::size_t rowsFor(const std::string& slot) const {
        return controller->database()->sqlExecute("SELECT dlTime FROM ads WHERE slotName=?", {Value(slot)}).size();
    }

    std::shared_ptr<CBController> controller;
};

TEST_F(AdManagerTest, StartUpKeepsTheNewestUnexpiredAdOfEachSlot) {
    storeAd("a", 100, nowMs(3600));
    storeAd("a", 200, nowMs(3600)); // newer: kept, 100 deleted
    storeAd("b", 300, nowMs(3600));
    storeAd("b", 400, nowMs(-1)); // newer but expired: b ends with none
    storeAd("gone", 500, nowMs(3600)); // slot no longer configured
    auto manager = makeManager({"a", "b"});
    EXPECT_EQ(manager->slotForName("a")->nextAdDlTime(), 200);
    EXPECT_EQ(manager->slotForName("b")->nextAdDlTime(), 0);
    EXPECT_EQ(manager->fetchQueue(), std::vector<std::string>{"b"});
    EXPECT_FALSE(fs::exists(adFolder("a", 100)));
    EXPECT_TRUE(fs::exists(adFolder("a", 200)));
    EXPECT_FALSE(fs::exists(adFolder("b", 300)));
    EXPECT_FALSE(fs::exists(store() / "Content" / "gone"));
    EXPECT_EQ(rowsFor("a"), 1u);
    EXPECT_EQ(rowsFor("b"), 0u);
    EXPECT_EQ(rowsFor("gone"), 0u);
    EXPECT_THROW(makeManager({"x", "x"}), platform::NamedException);
}

TEST_F(AdManagerTest, FetchQueueWaitsForAReadyDriverAndFailuresComeBackAfterTheDelay) {
    auto manager = makeManager({"a", "b"});
    EXPECT_EQ(manager->fetchQueue(), (std::vector<std::string>{"a", "b"}));
    manager->fetchNextAd(); // no driver page loaded: the queue stays as it is
    EXPECT_EQ(manager->fetchQueue().size(), 2u);

    auto listener = std::make_shared<Listener>();
    EXPECT_TRUE(manager->registerListener(listener, "a"));
    EXPECT_FALSE(manager->registerListener(listener, "nope"));
    manager->adDownloadedForSlotNamed("a", 700, nowMs(3600));
    EXPECT_EQ(listener->ready, std::vector<std::string>{"a"});
    EXPECT_TRUE(manager->isAdFetchedForSlotNamed("a"));
    manager->adDownloadedForSlotNamed("unknown", 1, nowMs(60)); // ignored

    // A second listener of a slot that has an ad hears at once, with every other listener.
    auto late = std::make_shared<Listener>();
    manager->registerListener(late, "a");
    EXPECT_EQ(late->ready, std::vector<std::string>{"a"});
    EXPECT_EQ(listener->ready.size(), 2u);

    manager->setFetchReenqueueDelay(10);
    manager->adDownloadFailedForSlotNamed("b");
    const auto before = manager->fetchQueue().size();
    time.advance(9.9);
    EXPECT_EQ(manager->fetchQueue().size(), before);
    time.advance(0.2);
    EXPECT_EQ(manager->fetchQueue().size(), before + 1);
    manager->setFetchReenqueueDelay(0);
    manager->adDownloadFailedForSlotNamed("b");
    time.advance(120);
    EXPECT_EQ(manager->fetchQueue().size(), before + 1) << "a delay of 0 queues nothing again";
}

TEST_F(AdManagerTest, UnshownAdsExpireAndShownOnesDoNot) {
    auto manager = makeManager({"a", "b"});
    storeAd("a", 10, nowMs(30));
    storeAd("b", 20, nowMs(30));
    manager->adDownloadedForSlotNamed("a", 10, nowMs(30));
    manager->adDownloadedForSlotNamed("b", 20, nowMs(30));
    // b's ad is shown before it expires.
    manager->slotForName("b")->setDlTime(20);
    manager->slotForName("b")->setNextAdDlTime(0);
    const auto queued = manager->fetchQueue().size();
    ASSERT_TRUE(waitFor([&] { return manager->fetchQueue().size() > queued; }, 1.0));
    EXPECT_EQ(manager->slotForName("a")->nextAdDlTime(), 0);
    EXPECT_FALSE(fs::exists(adFolder("a", 10)));
    EXPECT_EQ(rowsFor("a"), 0u);
    EXPECT_EQ(manager->slotForName("b")->dlTime(), 20);
    EXPECT_TRUE(fs::exists(adFolder("b", 20)));
    EXPECT_EQ(manager->fetchQueue().back(), "a");
}

TEST_F(AdManagerTest, NamesThatWouldLeaveTheContentFolderRemoveNothing) {
    write(store() / "keep.txt", "x");
    controller->database()->sqlExecute("INSERT INTO ads VALUES('..', 1, 0, '')");
    controller->database()->sqlExecute("INSERT INTO ads VALUES('x'' OR ''1''=''1', 1, 0, '')");
    storeAd("a", 5, nowMs(3600));
    auto manager = makeManager({"a"});
    EXPECT_TRUE(fs::exists(store() / "keep.txt"));
    EXPECT_TRUE(fs::exists(store() / "Content"));
    EXPECT_EQ(rowsFor("a"), 1u) << "a stored name is bound, so it cannot widen the deletion";
}

// Rows of slots the engine no longer has go at the start in one statement, whatever they
// name; of their folders only those the engine made go: a person's folder named like a slot
// stays, and the log says so.
TEST_F(AdManagerTest, RowsOfUnknownSlotsGoAtOnceAndOnlyTheEnginesFoldersWithThem) {
    storeAd("a", 5, nowMs(3600));
    storeAd("gone", 6, nowMs(3600)); // a slot of an earlier configuration
    write(store() / "Content" / "Trip" / "photo.jpg", "the person's photo");
    for (const char* row : {"INSERT INTO ads VALUES('Trip', 1, 0, '')", "INSERT INTO ads VALUES(NULL, 2, 0, '')",
                            "INSERT INTO ads VALUES(7, 3, 0, '')", "INSERT INTO ads VALUES(x'54726970', 4, 0, '')"})
        controller->database()->sqlExecute(row);
    platform::LogCapture log;
    auto manager = makeManager({"a"});
    EXPECT_EQ(manager->slotForName("a")->nextAdDlTime(), 5);
    EXPECT_EQ(Value(controller->database()->sqlExecute("SELECT slotName, dlTime FROM ads")),
              Value(platform::Array{Value(platform::Array{Value("a"), Value(5)})}));
    EXPECT_TRUE(fs::exists(adFolder("a", 5)));
    EXPECT_FALSE(fs::exists(store() / "Content" / "gone"));
    EXPECT_EQ(read(store() / "Content" / "Trip" / "photo.jpg"), "the person's photo");
    EXPECT_TRUE(log.contains("the engine did not make it")) << "what was left is not said";
}

// A store holding more stored ads than the engine ever keeps was filled by a script: the start
// reads none of them, one by one or at all, and makes the store again (the engine's own ad
// folders with it); a person's file in the content folder stays.
TEST_F(AdManagerTest, AStoreHoldingMoreAdsThanTheEngineKeepsIsMadeAgain) {
    storeAd("a", 5, nowMs(3600));
    write(store() / "Content" / "notes.txt", "the person's notes");
    controller->database()->sqlExecute(
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n < ?) "
        "INSERT INTO ads SELECT 'spam', n, 0, '' FROM c",
        {Value(static_cast<long long>(CBAdManager::kMostStoredAds))});
    platform::LogCapture log;
    auto manager = makeManager({"a"});
    EXPECT_TRUE(log.contains("more than the engine keeps")) << "the damage is not said";
    EXPECT_EQ(manager->slotForName("a")->nextAdDlTime(), 0);
    EXPECT_EQ(manager->fetchQueue(), std::vector<std::string>{"a"});
    EXPECT_TRUE(controller->database()->sqlExecute("SELECT name FROM sqlite_master WHERE name='ads'").empty());
    EXPECT_FALSE(fs::exists(store() / "Content" / "a"));
    EXPECT_EQ(read(store() / "Content" / "notes.txt"), "the person's notes");
}

// An engine statement at the start that is cut short is a failure, said in the log: it is never
// read as a store without stored ads, so nothing stored is dropped or forgotten for it.
TEST_F(AdManagerTest, AStatementCutShortAtTheStartIsAFailureNotAnEmptyStore) {
    storeAd("a", 5, nowMs(3600));
    platform::LogCapture log;
    CBDatabase::setStatementSecondsForTesting(0.0);
    auto manager = makeManager({"a"});
    CBDatabase::setStatementSecondsForTesting(std::nullopt);
    EXPECT_TRUE(log.contains("none is restored")) << "the failure is not said";
    EXPECT_EQ(rowsFor("a"), 1u);
    EXPECT_TRUE(fs::exists(adFolder("a", 5)));
}

// Every route by which the engine removes or replaces an item of its own, with a person's item
// standing at the name where the engine's item was (the person moved the engine's away and put
// theirs there): the start's removal of a slot no longer configured, of a superseded and of an
// expired ad, an ad's deletion and its expiry, and the client folder's removal of an older or
// cut-short client and its replacement of a client script's link. The person's item stays as
// it is, whatever the route, and the log names what was left.
TEST_F(AdManagerTest, NoRouteOfTheEngineRemovesAPersonsItemAtANameItMade) {
    const fs::path content = store() / "Content", config = store() / "Config";
    std::shared_ptr<CBAdManager> manager;
    // A client folder of the engine's: both scripts, recorded as made.
    const auto client = [&](const std::string& name) {
        write(config / name / "driver.js", "// driver");
        write(config / name / "display.js", "// display");
        CBMadeItems::recordMade(config / name);
    };
    const auto links = [&](const std::string& folder) {
        for (const std::string component : {"driver", "display"}) {
            fs::create_symlink(fs::path(folder) / (component + ".js"), config / (component + ".js"));
            CBMadeItems::recordMade(config / (component + ".js"));
        }
    };
    struct Route {
        const char* name;
        std::function<void()> arrange; // the engine's items, before the person's replaces one
        fs::path item;                  // where the person's item stands
        // The person's item: files relative to it (an empty name: the item is that file).
        std::map<fs::path, std::string> persons;
        std::function<void()> run;
    };
    const Route routes[] = {
        {"the start's removal of a slot no longer configured", [&] { storeAd("gone", 10, nowMs(3600)); },
         content / "gone", {{"10/photo.jpg", "the person's photo"}}, [&] { manager = makeManager({"a"}); }},
        {"the start's removal of a superseded ad",
         [&] {
             storeAd("a", 20, nowMs(3600));
             storeAd("a", 21, nowMs(3600));
         },
         content / "a", {{"20/photo.jpg", "the person's photo"}}, [&] { manager = makeManager({"a"}); }},
        {"the start's removal of an expired ad", [&] { storeAd("a", 30, nowMs(-1)); }, content / "a",
         {{"30/photo.jpg", "the person's photo"}}, [&] { manager = makeManager({"a"}); }},
        {"an ad's deletion",
         [&] {
             storeAd("a", 40, nowMs(3600));
             manager = makeManager({"a"});
         },
         content / "a", {{"40/photo.jpg", "the person's photo"}},
         [&] { EXPECT_TRUE(manager->deleteAd(40, "a", false, false)); }},
        {"an ad's expiry",
         [&] {
             storeAd("a", 50, nowMs(30));
             manager = makeManager({"a"});
         },
         content / "a", {{"50/photo.jpg", "the person's photo"}},
         [&] { EXPECT_TRUE(waitFor([&] { return rowsFor("a") == 0; }, 1.0)); }},
        {"the removal of an older client",
         [&] {
             client("1000_1.0");
             client("2000_1.1");
             links("1000_1.0");
         },
         config / "1000_1.0", {{"driver.js", "the person's driver.js"}, {"display.js", "the person's display.js"}},
         [&] { CBClientManager::create(); }},
        {"the removal of a client cut short",
         [&] {
             client("1000_1.0");
             links("1000_1.0");
             client("partial-3000_1.2");
         },
         config / "partial-3000_1.2", {{"driver.js", "the person's driver.js"}}, [&] { CBClientManager::create(); }},
        {"the replacement of a client script's link",
         [&] {
             client("1000_1.0");
             client("2000_1.1");
             links("1000_1.0");
         },
         config / "driver.js", {{"", "the person's notes"}}, [&] { CBClientManager::create(); }},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        manager.reset();
        fs::remove_all(content);
        fs::remove_all(config);
        fs::create_directories(config);
        fs::remove(CBPaths::cbCacheDir() / CBMadeItems::kRecordFileName);
        CBMadeItems::resetForTesting();
        controller->database()->sqlExecute("DELETE FROM ads");
        route.arrange();
        ASSERT_TRUE(fs::exists(fs::symlink_status(route.item)));
        // The person moves the engine's item away (so no new item can have its identity) and
        // puts theirs at its name.
        const fs::path away = home.root() / "tmp" / ("moved away " + std::to_string(&route - routes));
        fs::rename(route.item, away);
        for (const auto& [name, text] : route.persons)
            write(name.empty() ? route.item : route.item / name, text);
        platform::LogCapture log;
        route.run();
        for (const auto& [name, text] : route.persons)
            EXPECT_EQ(read(name.empty() ? route.item : route.item / name), text) << name;
        EXPECT_TRUE(log.contains("the engine did not make")) << "what was left is not said";
    }
}

} // namespace
