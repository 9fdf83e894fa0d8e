#include "cobalt/CBAdManager.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "cobalt/CBAsyncCommand.h"
#include "cobalt/CBClientManager.h"
#include "cobalt/CBController.h"
#include "cobalt/CBDatabase.h"
#include "cobalt/CBMadeItems.h"
#include "cobalt/CBPaths.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FolderBudget.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"

namespace cobalt {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<CBDatabase> database() {
    auto controller = CBController::existing();
    return controller ? controller->database() : nullptr;
}

} // namespace

std::shared_ptr<CBAdManager> CBAdManager::create(const std::vector<std::shared_ptr<CBAdSlotDescription>>& slots) {
    std::shared_ptr<CBAdManager> manager(new CBAdManager());
    for (const auto& description : slots) {
        if (!description)
            continue;
        if (manager->slotDict_.count(description->name()))
            throw platform::NamedException(kDuplicateSlotException, "All given slot names must be unique.");
        auto slot = CBAdSlot::slotWithDescription(description);
        manager->slotDict_[description->name()] = slot;
        manager->slotOrder_.push_back(slot);
    }
    if (auto controller = CBController::existing()) {
        for (const auto& slot : manager->slotOrder_)
            if (slot->slotDescription()->size() == kCBAdSizeFullScreen) {
                controller->initializeFullScreenAdSupport();
                if (controller->fullScreenSupport())
                    manager->registerListener(controller->fullScreenSupport(), slot->slotDescription()->name());
            }
    }
    // The listeners registered so far came with the slots; those registered from now on would
    // have heard at once of an ad restored before them, and hear of it when it is restored.
    for (const auto& [name, listeners] : manager->listenerDict_)
        manager->listenersBeforeRestore_[name] = listeners.size();
    return manager;
}

void CBAdManager::restoreStoredAds(std::function<void()> then) {
    std::vector<std::string> names;
    for (const auto& slot : slotOrder_)
        names.push_back(slot->slotDescription()->name());
    // What has expired is judged at the time of the start, wherever the work runs.
    const double now = platform::Clock::current().now();
    auto found = std::make_shared<StoredAds>();
    auto work = [db = database(), names = std::move(names), now, found] {
        if (db)
            *found = settleStoredAds(*db, names, now);
    };
    std::weak_ptr<CBAdManager> weak = weak_from_this();
    auto done = [weak, found, then = std::move(then)] {
        auto self = weak.lock();
        if (!self)
            return;
        self->applyStoredAds(*found);
        if (then)
            then();
    };
    auto controller = CBController::existing();
    auto manager = controller ? controller->dbQueryManager() : nullptr;
    if (!manager) {
        work();
        platform::performOnMain(std::move(done));
        return;
    }
    // Off the main thread, on the store's own worker; the answer comes back on the main run loop.
    manager->sendAsyncCommandAtOnce(CBWorkCommand::commandWithWork(
        std::move(work),
        CBCallbackContext::contextWithCallbackInvocation([done = std::move(done)](const platform::Value&) { done(); },
                                                         false)));
}

void CBAdManager::deleteStoredAd(CBDatabase& db, const std::string& slotName, std::int64_t dlTime) {
    db.sqlExecute("DELETE FROM main.ads WHERE slotName=? AND dlTime=?",
                  {slotName, platform::Value(static_cast<long long>(dlTime))});
    if (auto folder = adFolder(slotName, dlTime))
        removeAdFolder(*folder);
}

CBAdManager::StoredAds CBAdManager::settleStoredAds(CBDatabase& db, const std::vector<std::string>& slotNames,
                                                    double now) {
    StoredAds found;
    // The work here is bounded whatever the store holds: a few statements whose cost does not
    // grow with what a script put in "ads" beyond what the engine keeps, and a removal for each
    // slot the engine no longer knows among at most kMostStoredAds rows. A statement that fails
    // or is cut short is a failure (logged), never read as a store without ads.
    const auto tables = db.sqlExecuteChecked(
        "SELECT count(*) FROM main.sqlite_schema WHERE type='table' AND name='ads'");
    if (!tables || tables->empty() || !tables->front().at(0)) {
        platform::logLine("CBAdManager: the stored ads cannot be read; none is restored");
        return found;
    }
    if (tables->front().at(0)->intOr(0) == 0)
        return found; // no driver has made the table yet
    const auto count = db.sqlExecuteChecked("SELECT count(*) FROM main.ads");
    const std::int64_t rows = count && !count->empty() && count->front().at(0) ? count->front().at(0)->intOr(-1) : -1;
    if (rows < 0 || rows > kMostStoredAds) {
        db.remakeDamaged(rows < 0 ? "its stored ads cannot be counted"
                                  : "it holds " + std::to_string(rows) + " stored ads, more than the engine keeps");
        return found;
    }
    // Rows of slots the engine does not know go in one statement; their folders only through
    // the engine's one removal, which leaves what the engine did not make.
    std::string known;
    std::vector<platform::Value> names;
    for (const auto& name : slotNames) {
        known += known.empty() ? "?" : ", ?";
        names.emplace_back(name);
    }
    const std::string others =
        " WHERE slotName IS NULL" + (names.empty() ? std::string(" OR 1") : " OR slotName NOT IN (" + known + ")");
    const auto unknown = db.sqlExecuteChecked("SELECT DISTINCT slotName FROM main.ads" + others, names);
    if (!unknown) {
        platform::logLine("CBAdManager: the stored ads of unknown slots cannot be read; none is restored");
        return found;
    }
    if (!unknown->empty()) {
        if (!db.sqlExecuteChecked("DELETE FROM main.ads" + others, names)) {
            platform::logLine("CBAdManager: the stored ads of unknown slots cannot be removed; none is restored");
            return found;
        }
        for (const auto& row : *unknown)
            if (const auto* name = row.at(0); name && name->string())
                if (auto folder = adFolder(*name->string(), std::nullopt))
                    removeAdFolder(*folder);
    }
    const auto stored = db.sqlExecuteChecked("SELECT slotName, dlTime, expiration FROM main.ads ORDER BY dlTime");
    if (!stored) {
        platform::logLine("CBAdManager: the stored ads cannot be read; none is restored");
        return found;
    }
    // Each slot keeps its newest unexpired ad: an older one is deleted when a newer one comes,
    // an expired one at once.
    for (const auto& row : *stored) {
        const auto* name = row.at(0);
        const auto* time = row.at(1);
        const auto* expiry = row.at(2);
        if (!name || !time || !expiry)
            continue;
        const std::string slotName = name->stringOr("");
        const std::int64_t dlTime = time->intOr(0);
        if (std::find(slotNames.begin(), slotNames.end(), slotName) == slotNames.end())
            continue; // written since the removal above: left for the next start
        if (auto kept = found.kept.find(slotName); kept != found.kept.end()) {
            if (kept->second != 0)
                deleteStoredAd(db, slotName, kept->second);
        }
        found.kept[slotName] = dlTime;
        if (static_cast<double>(expiry->intOr(0)) < now * 1000.0) {
            deleteStoredAd(db, slotName, dlTime);
            found.kept[slotName] = 0;
        } else {
            found.scheduled.push_back({slotName, dlTime, expiry->intOr(0)});
        }
    }
    return found;
}

void CBAdManager::applyStoredAds(const StoredAds& found) {
    for (const auto& ad : found.scheduled)
        scheduleExpirationForSlotNamed(ad.slotName, ad.dlTime, ad.expiration);
    for (const auto& slot : slotOrder_) {
        const std::string& name = slot->slotDescription()->name();
        auto kept = found.kept.find(name);
        // A slot that has an ad since (a download reported meanwhile) keeps it.
        if (kept != found.kept.end() && kept->second != 0 && !slot->isFetched()) {
            slot->setNextAdDlTime(kept->second);
            // The listeners registered while the store was read hear of it now, as they would
            // have when they registered.
            auto listeners = listenerDict_.find(name);
            const std::size_t before = listenersBeforeRestore_.count(name) ? listenersBeforeRestore_[name] : 0;
            if (listeners != listenerDict_.end() && listeners->second.size() > before) {
                const std::vector<std::shared_ptr<CBAdSlotListener>> late(listeners->second.begin() + before,
                                                                          listeners->second.end());
                for (const auto& listener : late)
                    listener->adDownloadedForSlotNamed(name);
            }
        }
        if (!slot->isFetched() && std::find(fetchQueue_.begin(), fetchQueue_.end(), name) == fetchQueue_.end())
            fetchQueue_.push_back(name);
    }
    listenersBeforeRestore_.clear();
}

bool CBAdManager::forgetAdsWithoutFiles() {
    bool forgot = false;
    for (const auto& slot : slotOrder_) {
        const std::int64_t next = slot->nextAdDlTime();
        if (next == 0)
            continue;
        // The ad's files are kept only in a real folder of the engine's: a link at its name is
        // no ad folder.
        auto folder = adFolder(slot->slotDescription()->name(), next);
        if (folder && folder->parent.subfolder(folder->name))
            continue;
        slot->setNextAdDlTime(0);
        forgot = true;
    }
    return forgot;
}

void CBAdManager::storeWasReset() {
    forgetAdsWithoutFiles();
    for (const auto& slot : slotOrder_) {
        const std::string& name = slot->slotDescription()->name();
        if (!slot->isFetched() && std::find(fetchQueue_.begin(), fetchQueue_.end(), name) == fetchQueue_.end())
            fetchQueue_.push_back(name);
    }
    fetchNextAd();
}

std::string CBAdManager::adRootDir() { return CBPaths::cbContentDir().string(); }

std::string CBAdManager::adBaseURL() {
    std::string root = adRootDir();
    std::string path;
    for (char c : root) {
        if (c == '/')
            path += "//";
        else if (c == ' ')
            path += "%20";
        else
            path += c;
    }
    return "file:/" + path + "//";
}

std::shared_ptr<CBAdSlot> CBAdManager::slotForName(const std::string& name) const {
    auto it = slotDict_.find(name);
    return it == slotDict_.end() ? nullptr : it->second;
}

bool CBAdManager::isAdFetchedForSlotNamed(const std::string& name) const {
    auto slot = slotForName(name);
    return slot && slot->isFetched();
}

bool CBAdManager::registerListener(std::shared_ptr<CBAdSlotListener> listener, const std::string& slotName) {
    auto slot = slotForName(slotName);
    if (!slot || !listener)
        return false;
    auto& listeners = listenerDict_[slotName];
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(std::move(listener));
    if (slot->isFetched())
        notifyListenersAdDownloadedForSlotNamed(slotName);
    return true;
}

void CBAdManager::queueFetchForSlotNamed(const std::string& name) {
    fetchQueue_.push_back(name);
    fetchNextAd();
}

void CBAdManager::fetchNextAd() {
    if (fetchQueue_.empty())
        return;
    auto controller = CBController::existing();
    auto driver = controller && controller->clientManager() ? controller->clientManager()->clientDriver() : nullptr;
    if (driver && driver->fetchAdForSlotNamed(fetchQueue_.front()))
        fetchQueue_.erase(fetchQueue_.begin());
}

void CBAdManager::adDownloadedForSlotNamed(const std::string& name, std::int64_t dlTime, std::int64_t expiration) {
    auto slot = slotForName(name);
    if (!slot)
        return;
    slot->setNextAdDlTime(dlTime);
    scheduleExpirationForSlotNamed(name, dlTime, expiration);
    notifyListenersAdDownloadedForSlotNamed(name);
    fetchNextAd();
}

void CBAdManager::clientDriverDidStop() {
    for (const auto& slot : slotOrder_) {
        if (slot->isFetched())
            continue;
        tellListenersOfSlotNamed(slot->slotDescription()->name(), &CBAdSlotListener::adFetchingStoppedForSlotNamed);
    }
}

void CBAdManager::adDownloadFailedForSlotNamed(const std::string& name) {
    fetchNextAd();
    if (fetchReenqueueDelay_ > 0 && slotForName(name))
        queueFetchForSlotNamedAfter(name, fetchReenqueueDelay_);
}

void CBAdManager::queueFetchForSlotNamedAfter(const std::string& name, double seconds) {
    std::weak_ptr<CBAdManager> weak = weak_from_this();
    platform::RunLoop::main().performAfter(seconds, [weak, name] {
        if (auto self = weak.lock())
            self->queueFetchForSlotNamed(name);
    });
}

bool CBAdManager::expirationTimeHasPassed(std::int64_t expirationMilliseconds) {
    return static_cast<double>(expirationMilliseconds) < platform::Clock::current().now() * 1000.0;
}

void CBAdManager::scheduleExpirationForSlotNamed(const std::string& name, std::int64_t dlTime,
                                                 std::int64_t expiration) {
    double delay = static_cast<double>(expiration) / 1000.0 - platform::Clock::current().now();
    if (!std::isfinite(delay) || delay < 0)
        delay = 0;
    std::weak_ptr<CBAdManager> weak = weak_from_this();
    platform::RunLoop::main().performAfter(delay, [weak, name, dlTime] {
        if (auto self = weak.lock())
            self->expireAdForSlotNamed(name, dlTime);
    });
}

void CBAdManager::expireAdForSlotNamed(const std::string& name, std::int64_t dlTime) {
    auto slot = slotForName(name);
    if (slot && slot->nextAdDlTime() == dlTime)
        deleteAd(dlTime, name, true, true);
}

std::optional<CBAdManager::AdFolder> CBAdManager::adFolder(const std::string& slotName, std::optional<std::int64_t> dlTime) {
    auto component = platform::FileManager::safePathComponent(slotName);
    if (!component)
        return std::nullopt;
    // Ad files live only in real folders of the engine's: through a link at the content
    // folder's name (or a parent's), or at the slot's folder's, there are no ad files to find
    // or to delete. What is found or deleted is found or deleted in the folder opened here.
    auto root = CBPaths::engineFolder(adRootDir());
    if (!root)
        return std::nullopt;
    auto slot = root->subfolder(*component);
    if (!slot)
        return std::nullopt;
    // The slot's folder itself is named in the content folder, once it is known to be one.
    if (!dlTime)
        return AdFolder{std::move(*root), *component};
    return AdFolder{std::move(*slot), std::to_string(*dlTime)};
}

void CBAdManager::removeAdFolder(const AdFolder& folder) {
    // Through the engine's one removal: only a folder the engine made goes (no link followed),
    // and what it took is given back to the bound on the engine's files.
    CBMadeItems::remove(folder.parent, folder.name, "CBAdManager");
}

bool CBAdManager::deleteAd(std::int64_t dlTime, const std::string& slotName, bool fetchReplacement, bool async) {
    auto slot = slotForName(slotName);
    if (!slot)
        return false;
    if (slot->dlTime() == dlTime)
        slot->setDlTime(0);
    else if (slot->nextAdDlTime() == dlTime)
        slot->setNextAdDlTime(0);
    const std::string statement = "DELETE FROM main.ads WHERE slotName=? AND dlTime=?";
    std::vector<platform::Value> parameters{slotName, platform::Value(static_cast<long long>(dlTime))};
    if (auto db = database()) {
        if (async) {
            std::shared_ptr<CBCallbackContext> context;
            if (fetchReplacement) {
                std::weak_ptr<CBAdManager> weak = weak_from_this();
                context = CBCallbackContext::contextWithCallbackInvocation(
                    [weak, slotName](const platform::Value&) {
                        if (auto self = weak.lock())
                            self->deleteAdCallback(slotName);
                    },
                    false);
            }
            db->sendQuery(statement, std::move(parameters), std::move(context));
        } else {
            db->sqlExecute(statement, parameters);
            if (fetchReplacement)
                deleteAdCallback(slotName);
        }
    } else if (fetchReplacement) {
        deleteAdCallback(slotName);
    }
    if (auto folder = adFolder(slotName, dlTime))
        removeAdFolder(*folder);
    return true;
}

void CBAdManager::deleteAdCallback(const std::string& slotName) { queueFetchForSlotNamed(slotName); }

void CBAdManager::nukeSlotNamed(const std::string& slotName) {
    if (auto db = database())
        db->sqlExecute("DELETE FROM main.ads WHERE slotName=?", {slotName});
    if (auto folder = adFolder(slotName, std::nullopt))
        removeAdFolder(*folder);
}

void CBAdManager::notifyListenersAdDownloadedForSlotNamed(const std::string& name) {
    tellListenersOfSlotNamed(name, &CBAdSlotListener::adDownloadedForSlotNamed);
}

void CBAdManager::tellListenersOfSlotNamed(const std::string& name,
                                           void (CBAdSlotListener::*notice)(const std::string&)) {
    auto it = listenerDict_.find(name);
    if (it == listenerDict_.end())
        return;
    const auto listeners = it->second; // a listener may register others meanwhile
    for (const auto& listener : listeners)
        ((*listener).*notice)(name);
}

platform::Value CBAdManager::slotDict() const {
    platform::Dictionary slots;
    for (const auto& [name, slot] : slotDict_) {
        platform::Dictionary entry;
        entry["size"] = platform::Value(slot->slotDescription()->size());
        entry["dlTime"] = platform::Value(static_cast<long long>(slot->dlTime()));
        entry["nextAdDlTime"] = platform::Value(static_cast<long long>(slot->nextAdDlTime()));
        slots[name] = platform::Value(std::move(entry));
    }
    return platform::Value(std::move(slots));
}

} // namespace cobalt
