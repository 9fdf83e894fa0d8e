// The engine end to end against the embedded ad service over loopback HTTP: the client sync
// installs the scripts, the driver page starts, every slot gets an ad that is stored and
// reported; later launches restore stored ads and take a newer client; failed or partial
// updates leave the installed client alone.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <set>

#include "CobaltTestSupport.h"
#include "cobalt/CBAdManager.h"
#include "cobalt/CBAsyncCommand.h"
#include "cobalt/CBClientManager.h"
#include "cobalt/CBDatabase.h"
#include "cobalt/CBJavascriptBridge.h"
#include "cobalt/CBLibraryHandlers.h"
#include "platform/foundation/Log.h"
#include "services/CobaltEndpoints.h"
#include "support/FolderSnapshot.h"
#include "support/LoopbackServices.h"
#include "support/TemporaryHome.h"

namespace {

using namespace cobalt;
using cobalttest::fs::path;
namespace fs = std::filesystem;

struct Listener : CBAdSlotListener {
    std::vector<std::string> ready;
    void adDownloadedForSlotNamed(const std::string& name) override { ready.push_back(name); }
};

class EngineTest : public cobalttest::CobaltTest {
protected:
    std::string serverURL() const { return services.url(std::string(services::kCobaltServerPath)); }

    std::shared_ptr<Listener> launch(const std::vector<std::pair<int, std::string>>& slots) {
        std::vector<std::shared_ptr<CBAdSlotDescription>> descriptions;
        for (const auto& [size, name] : slots)
            descriptions.push_back(CBAdSlotDescription::descriptionWithSize(size, name));
        CBAdEngine::startupWithAppID(std::string("demoapp"), serverURL(), descriptions);
        auto listener = std::make_shared<Listener>();
        for (const auto& [size, name] : slots)
            CBController::existing()->adManager()->registerListener(listener, name);
        // The store is opened and its ads restored on the DB thread; the start finishes on the
        // main run loop when they come back.
        EXPECT_TRUE(time.runUntil([] { return CBController::existing()->startFinished(); }));
        return listener;
    }
    // Ends a launch: the engine stops and its threads are joined.
    void quit() { CBController::resetForTesting(); }

    bool waitForSync(std::size_t count) {
        return waitFor([&] { return services.requestCount(services::kCobaltSyncPath) >= count && ioIdle(); });
    }
    // True once the IO thread has nothing pending and the main loop has taken its replies.
    static bool ioIdle() {
        auto c = CBController::existing();
        return !c || c->ioRequestManager()->commandQueue()->numPendingCommands() == 0;
    }
    std::vector<std::string> configEntries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(store() / "Config"))
            names.insert(e.path().filename().string());
        return {names.begin(), names.end()};
    }
    static std::int64_t nextAdOfBanner() {
        return CBController::existing()->adManager()->slotForName("banner")->nextAdDlTime();
    }
    platform::Array storedAds() const {
        return CBController::existing()->database()->sqlExecute("SELECT slotName, dlTime FROM ads ORDER BY slotName");
    }

    fwtest::LoopbackServices services;
    services::CobaltService cobaltService{services.host()};
};

TEST_F(EngineTest, FirstLaunchInstallsTheClientAndFetchesAnAdForEverySlot) {
    auto listener = launch({{1, "banner"}, {3, "box"}});
    ASSERT_TRUE(waitFor([&] { return listener->ready.size() == 2; }));
    EXPECT_EQ((std::set<std::string>(listener->ready.begin(), listener->ready.end())),
              (std::set<std::string>{"banner", "box"}));

    // The sync asked as a first install, with the engine's facts in its query.
    const auto syncs = services.requestsTo(services::kCobaltSyncPath);
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].queryValue("appguid"), "demoapp");
    EXPECT_EQ(syncs[0].queryValue("clientversion"), "0.0");
    EXPECT_EQ(syncs[0].queryValue("hostversion"), "3.1.2");
    EXPECT_EQ(syncs[0].queryValue("deviceid"), CBPaths::deviceName());

    auto controller = CBController::existing();
    EXPECT_EQ(controller->installedClientVersion(), "1.0");
    const std::string folder = std::to_string(kSessionStart) + "_1.0";
    EXPECT_EQ(fs::read_symlink(store() / "Config" / "driver.js"), path(folder) / "driver.js");
    EXPECT_EQ(fs::read_symlink(store() / "Config" / "display.js"), path(folder) / "display.js");

    for (const std::string slot : {"banner", "box"}) {
        SCOPED_TRACE(slot);
        EXPECT_TRUE(CBAdEngine::isNextAdDownloadedForSlotNamed(slot));
        const auto dlTime = controller->adManager()->slotForName(slot)->nextAdDlTime();
        EXPECT_NE(read(store() / "Content" / slot / std::to_string(dlTime) / "index.html").find("cobalt-ad"),
                  std::string::npos);
    }
    ASSERT_TRUE(waitFor([&] { return storedAds().size() == 2; }));
    EXPECT_FALSE(fs::exists(documents() / "temp.zip"));
    EXPECT_TRUE(controller->adManager()->fetchQueue().empty());
}

TEST_F(EngineTest, LaterLaunchesRestoreStoredAdsAndTakeANewerClient) {
    auto first = launch({{1, "banner"}});
    ASSERT_TRUE(waitFor([&] { return first->ready.size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return storedAds().size() == 1; }));
    const auto firstAd = CBController::existing()->adManager()->slotForName("banner")->nextAdDlTime();
    quit();

    // Second launch: the stored ad is the slot's next ad at once, no fetch is queued; the
    // server offers 1.1, written for the next launch while 1.0 keeps running.
    cobaltService.setClient("1.1");
    CBPaths::setSessionStartForTesting(kSessionStart + 1000);
    auto second = launch({{1, "banner"}});
    EXPECT_EQ(second->ready, std::vector<std::string>{"banner"});
    EXPECT_EQ(CBController::existing()->adManager()->slotForName("banner")->nextAdDlTime(), firstAd);
    EXPECT_TRUE(CBController::existing()->adManager()->fetchQueue().empty());
    ASSERT_TRUE(waitForSync(2));
    ASSERT_TRUE(waitFor([&] { return fs::exists(store() / "Config" / (std::to_string(kSessionStart + 1000) + "_1.1")); }));
    EXPECT_EQ(CBController::existing()->installedClientVersion(), "1.0");
    quit();

    // Third launch: the newer complete folder becomes current, the older one goes.
    CBPaths::setSessionStartForTesting(kSessionStart + 2000);
    launch({{1, "banner"}});
    EXPECT_EQ(CBController::existing()->installedClientVersion(), "1.1");
    EXPECT_EQ(configEntries(), (std::vector<std::string>{std::to_string(kSessionStart + 1000) + "_1.1", "display.js",
                                                         "driver.js"}));
}

// The start's store work runs on the DB thread, never on the main thread: while a statement
// holds the store (here a thread holding its lock, as a long statement does), the main run loop
// goes on answering, and once the store is free the stored ad is restored and the rows a script
// left for slots the engine does not know are gone.
TEST_F(EngineTest, AStartWithABusyStoreLeavesTheMainRunLoopFreeAndRestoresItsAds) {
    auto first = launch({{1, "banner"}});
    ASSERT_TRUE(waitFor([&] { return first->ready.size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return storedAds().size() == 1; }));
    const auto firstAd = nextAdOfBanner();
    // Many rows of slots the engine does not know, within what it keeps.
    CBController::existing()->database()->sqlExecute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 900) "
        "INSERT INTO ads (slotName, dlTime, expiration) SELECT 'other' || i, i, 0 FROM n");
    ASSERT_EQ(CBController::existing()->database()->sqlExecute("SELECT count(*) FROM ads").at(0).at(0)->intOr(0), 901);
    quit();

    auto controller = CBController::sharedController();
    ASSERT_TRUE(time.runUntil([&] { return controller->storeReady(); }));
    // A thread holds the store until the main run loop has answered a timer (or, when the main
    // thread is stuck behind the store, until a real-time limit ends the wait).
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, answered = false, answeredWhileHeld = false;
    std::thread holder([&] {
        controller->database()->withStoreLockForTesting([&] {
            std::unique_lock lock(mutex);
            held = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return answered; });
            answeredWhileHeld = answered;
        });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    auto second = std::make_shared<Listener>();
    CBAdEngine::startupWithAppID(std::string("demoapp"), serverURL(),
                                 {CBAdSlotDescription::descriptionWithSize(1, "banner")});
    controller->adManager()->registerListener(second, "banner");
    platform::RunLoop::main().performAfter(1.0, [&] {
        std::lock_guard lock(mutex);
        answered = true;
        changed.notify_all();
    });
    time.advance(1.0);
    holder.join();
    EXPECT_TRUE(answeredWhileHeld) << "the main run loop waited for the store at the start";

    ASSERT_TRUE(time.runUntil([&] { return controller->startFinished(); }));
    EXPECT_EQ(nextAdOfBanner(), firstAd);
    EXPECT_EQ(second->ready, std::vector<std::string>{"banner"});
    EXPECT_TRUE(controller->adManager()->fetchQueue().empty());
    EXPECT_EQ(storedAds().size(), 1u) << "the rows of unknown slots stay";
}

TEST_F(EngineTest, FailedOrPartialUpdatesLeaveTheInstalledClient) {
    auto first = launch({{1, "banner"}});
    ASSERT_TRUE(waitFor([&] { return first->ready.size() == 1; }));
    quit();
    const auto installed = configEntries();

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::size_t syncRequests;
    };
    const Case cases[] = {
        {"reply without a driver script", [&] { cobaltService.setIncompleteSource(true); }, 1},
        {"the same version", [&] { cobaltService.setClient("1.0", "function driverInit(){}"); }, 1},
        {"server errors on every attempt",
         [&] { services.setFault(std::string(services::kCobaltSyncPath), services::Fault::errorStatus(500)); }, 3},
        {"a reply cut short",
         [&] {
             services.setFault(std::string(services::kCobaltSyncPath),
                               services::Fault::truncated(R"({"status":"AllOkay","content":{"clientResp)", 20));
         },
         3},
    };
    std::int64_t session = kSessionStart;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cobaltService.setClient("2.0");
        cobaltService.setIncompleteSource(false);
        services.host().clearFaults();
        services.host().clearRequestLog();
        c.arrange();
        CBPaths::setSessionStartForTesting(session += 1000);
        launch({{1, "banner"}});
        ASSERT_TRUE(waitFor([&] { return services.requestCount(services::kCobaltSyncPath) >= c.syncRequests; }));
        // Let the attempts and the IO thread settle.
        waitFor([] { return false; }, 1.0, 0.5);
        EXPECT_EQ(CBController::existing()->installedClientVersion(), "1.0");
        quit();
        EXPECT_EQ(configEntries(), installed);
    }
}

TEST_F(EngineTest, DisabledSwitchFromTheServerTakesEffectAtTheNextLaunch) {
    cobaltService.setDisabled(true);
    auto first = launch({{1, "banner"}});
    ASSERT_TRUE(waitFor([&] { return first->ready.size() == 1; }));
    EXPECT_FALSE(CBController::existing()->disabled());
    ASSERT_TRUE(waitFor([] {
        const auto rows =
            CBController::existing()->database()->sqlExecute("SELECT data FROM settings WHERE id='disabled'");
        return !rows.empty();
    }));
    quit();
    launch({{1, "banner"}});
    EXPECT_TRUE(CBController::existing()->disabled());
}

TEST_F(EngineTest, HostileScriptCommandsAreRefused) {
    auto listener = launch({{1, "banner"}});
    ASSERT_TRUE(waitFor([&] { return listener->ready.size() == 1; }));
    write(documents() / "user.txt", "mine");
    const fs::path attached = home.root() / "tmp" / "attached.db";
    auto driverPage = CBController::existing()->clientManager()->clientDriver()->webView();
    const std::string commands = R"(
        BridgeLib.fileWriteString("../escape.txt", "x");
        BridgeLib.fileWriteString("CB/../user.txt", "overwritten");
        BridgeLib.deleteFile("user.txt");
        BridgeLib.writeFileWithContentsOfURLWithCallback("CB/f.txt", "file:///etc/passwd", "window.download=%d");
        BridgeLib.loadStringFromFileWithCallback("CB/../user.txt", "window.read=%s");
        BridgeLib.sqlExecuteWithCallback("ATTACH DATABASE ')" + attached.string() + R"(' AS x", "window.attach=%s");
        BridgeLib.getControllerPropertyWithCallback("database", "window.property=%s");
        BridgeCocoa.performSelectorOnClassWithCallback("terminate", "UIApplication", "window.cocoa=%s");
        BridgeCocoa.classDoesRespondToSelectorNamedWithCallback("NSString", "stringWithString:", "window.responds=%d");
        BridgeLib.fileWriteString("CB/Content/done.txt", "quote \" and\nline");
        BridgeLib.loadStringFromFileWithCallback("CB/Content/done.txt", "window.done=%s");
    )";
    CBAdEngine::executeCommand(commands);
    ASSERT_TRUE(waitFor([&] { return driverPage->stringByEvaluatingJavaScriptFromString("window.done") != ""; }))
        << driverPage->stringByEvaluatingJavaScriptFromString("g_commandQueue.length + ' ' + window.read + ' ' + window.attach");
    auto page = [&](const char* name) { return driverPage->stringByEvaluatingJavaScriptFromString(name); };
    EXPECT_EQ(page("window.done"), "quote \" and\nline");
    EXPECT_FALSE(fs::exists(documents() / "escape.txt"));
    EXPECT_FALSE(fs::exists(home.root() / "escape.txt"));
    EXPECT_EQ(read(documents() / "user.txt"), "mine");
    EXPECT_EQ(page("window.download"), "0");
    EXPECT_EQ(page("window.read"), "(null)");
    EXPECT_EQ(page("window.attach"), "null") << "a refused statement answers its failure";
    EXPECT_FALSE(fs::exists(attached));
    EXPECT_EQ(page("window.property"), "");
    EXPECT_EQ(page("window.responds"), "1");
    const std::string handle = page("window.cocoa");
    ASSERT_TRUE(CBCocoaCommandHandler::isObjectHandle(handle));
}

} // namespace

namespace {

// Whether the driver page has seen an archive fail to unpack. The driver keeps a failed fetch
// only until the fetch's date arrives, which may come first, so the page's callback is wrapped
// to count the failures from the first look on; the retries that follow a failure are counted
// too.
constexpr const char* kUnpackingFailed = R"js((function () {
    if (typeof adArchiveUnpacked !== "function")
        return "false";
    if (adArchiveUnpacked.failures === undefined) {
        var unpacked = adArchiveUnpacked;
        adArchiveUnpacked = function (name, dlTime, ok) {
            if (!ok)
                adArchiveUnpacked.failures++;
            return unpacked(name, dlTime, ok);
        };
        adArchiveUnpacked.failures = 0;
    }
    return String(adArchiveUnpacked.failures > 0 ||
        Object.keys(g_unpacked).some(function (k) { return g_unpacked[k].failed; }));
})())js";

// Each folder the engine writes or deletes under, with a link to a folder of the person's or a
// file of the person's at its name: nothing of it is written or removed, the person's folder
// stays as it was through a client update and the launches that take it, and the engine runs
// without the folder (no client without the store or client folder, no ad without the
// content or cache folder).
TEST_F(EngineTest, NoFolderOfTheEnginesIsUsedThroughALinkOrAFile) {
    const path person = documents() / "Holiday";
    const path cache = home.root() / "Library" / "Caches" / "CB";
    struct Row {
        const char* what;
        path name;
        bool link; // a link to the person's folder, else a file of the person's
        bool clientRuns;
    };
    const Row rows[] = {
        {"the store folder a link", store(), true, false},
        {"the store folder a file", store(), false, false},
        {"the client folder a link", store() / "Config", true, false},
        {"the client folder a file", store() / "Config", false, false},
        {"the content folder a link", store() / "Content", true, true},
        {"the content folder a file", store() / "Content", false, true},
        {"the cache folder a link", cache, true, true},
        {"the cache folder a file", cache, false, true},
    };
    // What the engine may change in the row: its own folders that are real ones.
    auto ownedBesides = [&](const path& name) {
        std::vector<std::string> owned;
        for (const path& own : {store() / "cobaltdb.sql", store() / "Config", store() / "Content", cache})
            if (own != name && own.lexically_relative(name).string().rfind("..", 0) == 0)
                owned.push_back(own.lexically_relative(home.root()).generic_string());
        for (const char* suffix : {"-journal", "-wal", "-shm"})
            if (name != store())
                owned.push_back("Documents/CB/cobaltdb.sql" + std::string(suffix));
        // The store folder itself is the engine's when the row's name lies elsewhere.
        if (name != store() && name.parent_path() != store())
            owned.push_back("Documents/CB");
        owned.push_back("Library/Preferences");
        owned.push_back("Library/DeviceIdentifier");
        return owned;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(store());
        fs::remove_all(cache);
        fs::remove_all(person);
        // The person's folder holds what the engine would write or delete were it its own.
        write(person / "Config" / "Holiday" / "photo.jpg", "the person's photo");
        write(person / "Content" / "banner" / "notes.txt", "the person's notes");
        write(person / "temp.zip", "the person's archive");
        write(person / "cobaltdb.sql", "the person's database");
        fs::create_directories(row.name.parent_path());
        if (row.link)
            fs::create_directory_symlink(person, row.name);
        else
            write(row.name, "the person's own file");
        const auto before = fwtest::FolderSnapshot::of(home.root());

        cobaltService.setClient("1.0");
        CBPaths::setSessionStartForTesting(kSessionStart);
        auto first = launch({{1, "banner"}});
        ASSERT_TRUE(waitForSync(1 + 3 * (&row - rows)));
        if (row.clientRuns) {
            // The driver runs and fetches an ad, which cannot be unpacked without the folder.
            ASSERT_TRUE(waitFor([] {
                auto page = CBController::existing()->clientManager()->clientDriver()->webView();
                return page->stringByEvaluatingJavaScriptFromString(kUnpackingFailed) == "true";
            }));
            EXPECT_TRUE(first->ready.empty());
            EXPECT_EQ(CBController::existing()->installedClientVersion(), "1.0");
        } else {
            EXPECT_EQ(CBController::existing()->installedClientVersion(), "0.0");
        }
        quit();
        // A client update from the server, then the launch that takes it.
        cobaltService.setClient("1.1");
        CBPaths::setSessionStartForTesting(kSessionStart + 1000);
        launch({{1, "banner"}});
        ASSERT_TRUE(waitForSync(2 + 3 * (&row - rows)));
        if (row.clientRuns) {
            ASSERT_TRUE(waitFor([&] {
                return fs::exists(store() / "Config" / (std::to_string(kSessionStart + 1000) + "_1.1"));
            }));
        }
        quit();
        CBPaths::setSessionStartForTesting(kSessionStart + 2000);
        launch({{1, "banner"}});
        ASSERT_TRUE(waitForSync(3 + 3 * (&row - rows)));
        EXPECT_EQ(CBController::existing()->installedClientVersion(), row.clientRuns ? "1.1" : "0.0");
        quit();

        EXPECT_EQ(fwtest::FolderSnapshot::of(home.root()).changesOutside(before, ownedBesides(row.name)),
                  std::vector<std::string>{});
        EXPECT_EQ(read(person / "Config" / "Holiday" / "photo.jpg"), "the person's photo");
    }
}

// Copies the device home at `from` into `to` as `cp -a` does: every entry made anew (so each
// has another identity), links as links, and every entry with its original's times to the
// nanosecond, as a restored backup has them.
void copyKeepingTimes(const fs::path& from, const fs::path& to) {
    std::vector<fs::path> entries;
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = it->path().lexically_relative(from);
        if (it->is_symlink())
            fs::copy_symlink(it->path(), to / relative);
        else if (it->is_directory())
            fs::create_directories(to / relative);
        else
            fs::copy_file(it->path(), to / relative, fs::copy_options::overwrite_existing);
        entries.push_back(relative);
    }
    // What lies in a folder first, then the folder, whose time the entries made in it changed;
    // the home itself last.
    std::reverse(entries.begin(), entries.end());
    entries.push_back(".");
    for (const auto& relative : entries) {
        struct stat original {};
        ASSERT_EQ(::lstat((from / relative).c_str(), &original), 0) << relative;
        const struct timespec times[2] = {original.st_atim, original.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, (to / relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << relative;
    }
}

// A person who copies the device home, or restores it from a backup, keeps the Cobalt network:
// in the copy every item has another identity, and the engine takes back the copies of the
// items it made (its slot's folder, its client's folder and links), so the stored ad is
// restored, a new ad is written into the slot's folder and a newer client replaces the old
// one. An item a person puts at one of the engine's names in the copy is still not the
// engine's: it stays as it is, and the log says so.
TEST_F(EngineTest, InACopiedHomeTheEngineKeepsItsItemsAndNotAPersonsAtTheirNames) {
    struct Case {
        const char* name;
        // What the person does in the copy before the app starts there (relative to its CB).
        std::function<void(const fs::path& cb)> arrange;
        // The person's files that must stay as they are (relative to its CB), with their text.
        std::vector<std::pair<fs::path, std::string>> persons;
        // A person's folder at one of the engine's names, and all it must hold afterwards.
        fs::path folder = {};
        std::set<std::string> holds = {};
    };
    const Case cases[] = {
        {"the copy as it is", [](const fs::path&) {}, {}},
        {"a person's folder at the slot's folder",
         [](const fs::path& cb) {
             fs::remove_all(cb / "Content" / "banner");
             write(cb / "Content" / "banner" / "photo.jpg", "the person's photo");
         },
         {{"Content/banner/photo.jpg", "the person's photo"}},
         "Content/banner",
         {"photo.jpg"}},
        {"a person's file at a client script's link",
         [](const fs::path& cb) {
             fs::remove(cb / "Config" / "driver.js");
             write(cb / "Config" / "driver.js", "the person's notes");
         },
         {{"Config/driver.js", "the person's notes"}}},
        {"a person's folder at the client's folder",
         [](const fs::path& cb) {
             const fs::path client = cb / "Config" / (std::to_string(kSessionStart) + "_1.0");
             fs::remove_all(client);
             write(client / "driver.js", "the person's driver.js");
             write(client / "display.js", "the person's display.js");
         },
         {{"Config/" + std::to_string(kSessionStart) + "_1.0/driver.js", "the person's driver.js"}},
         "Config/" + std::to_string(kSessionStart) + "_1.0",
         {"display.js", "driver.js"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cobaltService.setClient("1.0");
        fwtest::TemporaryHome original;
        CBPaths::setSessionStartForTesting(kSessionStart);
        auto first = launch({{1, "banner"}});
        ASSERT_TRUE(waitFor([&] { return first->ready.size() == 1; }));
        ASSERT_TRUE(waitFor([&] { return storedAds().size() == 1; }));
        const auto firstAd = CBController::existing()->adManager()->slotForName("banner")->nextAdDlTime();
        quit();

        fwtest::TemporaryHome copied;
        copyKeepingTimes(original.root(), copied.root());
        const fs::path cb = copied.root() / "Documents" / "CB";
        ASSERT_TRUE(fs::is_symlink(cb / "Config" / "driver.js"));
        ASSERT_NE(fs::status(cb / "Content" / "banner").type(), fs::file_type::not_found);
        c.arrange(cb);
        const bool asCopied = c.persons.empty();

        // The launch in the copy: the stored ad comes back, and the engine writes a new one
        // into the slot's folder once that one is gone. The server offers a newer client.
        platform::LogCapture log;
        cobaltService.setClient("1.1");
        CBPaths::setSessionStartForTesting(kSessionStart + 1000);
        const std::size_t syncs = services.requestCount(services::kCobaltSyncPath);
        auto second = launch({{1, "banner"}});
        ASSERT_TRUE(waitForSync(syncs + 1));
        EXPECT_EQ(second->ready, std::vector<std::string>{"banner"});
        EXPECT_EQ(nextAdOfBanner(), firstAd);
        ASSERT_TRUE(CBController::existing()->adManager()->deleteAd(firstAd, "banner"));
        if (asCopied) {
            ASSERT_TRUE(waitFor([&] { return second->ready.size() == 2 && nextAdOfBanner() != 0; }));
            EXPECT_NE(read(cb / "Content" / "banner" / std::to_string(nextAdOfBanner()) / "index.html")
                          .find("cobalt-ad"),
                      std::string::npos);
            EXPECT_FALSE(fs::exists(cb / "Content" / "banner" / std::to_string(firstAd)));
            ASSERT_TRUE(waitFor([&] { return fs::exists(cb / "Config" / (std::to_string(kSessionStart + 1000) + "_1.1")); }));
        } else if (c.folder == "Content/banner") {
            // The replacement is fetched, and is not written into the person's folder.
            const std::size_t fetches = services.requestCount(services::kCobaltAdPath);
            ASSERT_TRUE(waitFor([&] {
                return services.requestCount(services::kCobaltAdPath) > fetches &&
                       CBController::existing()->clientManager()->clientDriver()->state() == 1 && ioIdle();
            }));
        } else {
            waitFor([] { return false; }, 1.0, 0.5);
        }
        quit();
        // The next launch takes the newer client in place of the old one.
        CBPaths::setSessionStartForTesting(kSessionStart + 2000);
        launch({{1, "banner"}});
        if (asCopied) {
            EXPECT_EQ(CBController::existing()->installedClientVersion(), "1.1");
            EXPECT_EQ(fs::read_symlink(cb / "Config" / "driver.js"),
                      fs::path(std::to_string(kSessionStart + 1000) + "_1.1") / "driver.js");
            EXPECT_FALSE(fs::exists(cb / "Config" / (std::to_string(kSessionStart) + "_1.0")));
            EXPECT_TRUE(log.contains("took back Documents/CB/Content/banner"));
            EXPECT_FALSE(log.contains("the engine did not make"));
            EXPECT_FALSE(log.contains("cannot link"));
        } else {
            EXPECT_TRUE(log.contains("the engine did not make")) << "the refusal is in the log";
        }
        quit();
        for (const auto& [file, text] : c.persons)
            EXPECT_EQ(read(cb / file), text) << file;
        if (!c.folder.empty()) {
            std::set<std::string> held;
            for (const auto& entry : fs::directory_iterator(cb / c.folder))
                held.insert(entry.path().filename().string());
            EXPECT_EQ(held, c.holds) << "the engine put nothing into the person's folder";
        }
    }
}

// In the home the engine's record was written in, an item at the name of one of the engine's
// items with another identity is not the engine's, even with the engine's item's kind and times
// (a person's copy of the engine's folder put in its place): it stays, and the log says so.
TEST_F(EngineTest, InTheSameHomeACopyAtAnEnginesNameIsNotTakenBack) {
    auto first = launch({{1, "banner"}});
    ASSERT_TRUE(waitFor([&] { return first->ready.size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return storedAds().size() == 1; }));
    const auto ad = nextAdOfBanner();
    quit();
    const fs::path banner = store() / "Content" / "banner", copy = store() / "Content" / "banner-copy";
    fs::create_directory(copy);
    copyKeepingTimes(banner, copy);
    fs::remove_all(banner);
    fs::rename(copy, banner);
    const std::string page = read(banner / std::to_string(ad) / "index.html");
    ASSERT_FALSE(page.empty());

    platform::LogCapture log;
    CBPaths::setSessionStartForTesting(kSessionStart + 1000);
    launch({{1, "banner"}});
    ASSERT_TRUE(CBController::existing()->adManager()->deleteAd(ad, "banner"));
    quit();
    EXPECT_FALSE(log.contains("took back"));
    EXPECT_TRUE(log.contains("the engine did not make")) << "the refusal is in the log";
    EXPECT_EQ(read(banner / std::to_string(ad) / "index.html"), page);
}

} // namespace
