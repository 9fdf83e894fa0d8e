#pragma once
// Keeps the engine's slots and their downloaded ads: restores the ads stored by earlier
// launches (each slot keeps its newest unexpired one), queues a fetch for every slot without
// an ad, hands the queue to the driver page one slot at a time, records each downloaded ad as
// the slot's next ad, expires unshown ads at their expiry, deletes ads (their row in the
// table "ads" and their folder Documents/CB/Content/<slot>/<download time>) and tells the
// slot's listeners that an ad is ready.
//
// Ownership: the controller owns the manager; listeners are held strongly by their slot's
// set, expiry and re-enqueue timers hold the manager weakly. Main thread only, except the
// reading and settling of the stored ads at the start, which runs on the DB thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cobalt/CBAdEngine.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/Value.h"

namespace cobalt {

class CBAdSlotListener;
class CBDatabase;

class CBAdManager : public std::enable_shared_from_this<CBAdManager> {
public:
    static constexpr double kDefaultFetchReenqueueDelay = 60.0;
    static constexpr const char* kDuplicateSlotException = "Cobalt Initialization Failure";
    // The most rows of stored ads the engine ever keeps: an ad and the next one for each slot,
    // with room to spare for ads that were being replaced. A store holding more was filled by
    // a script, and is made again rather than read.
    static constexpr std::int64_t kMostStoredAds = 1000;

    // Throws platform::NamedException for duplicate slot names, before any stored ad is
    // touched. The manager starts with no ad and an empty fetch queue: restoreStoredAds fills
    // them.
    static std::shared_ptr<CBAdManager> create(const std::vector<std::shared_ptr<CBAdSlotDescription>>& slots);

    // Restores the ads stored by earlier launches: the store is read and settled on the store's
    // worker (the DB thread; at once when the engine has none), never on the main thread, and
    // on the main run loop each slot gets its newest unexpired ad (its listeners registered
    // since create() hear of it), the expiries are scheduled, every slot left without an ad is
    // queued for a fetch, and `then` runs. Once per manager, before anything is fetched.
    void restoreStoredAds(std::function<void()> then);

    static std::string adRootDir();
    static std::string adBaseURL();

    std::shared_ptr<CBAdSlot> slotForName(const std::string& name) const;
    // In the order the slots were described.
    const std::vector<std::shared_ptr<CBAdSlot>>& slots() const { return slotOrder_; }
    bool isAdFetchedForSlotNamed(const std::string& name) const;
    bool registerListener(std::shared_ptr<CBAdSlotListener> listener, const std::string& slotName);

    void queueFetchForSlotNamed(const std::string& name);
    // queueFetchForSlotNamed after `seconds` on the main run loop, while the manager lives.
    void queueFetchForSlotNamedAfter(const std::string& name, double seconds);
    void fetchNextAd();
    void clientDriverDidInitialize() { fetchNextAd(); }
    // The driver page's scripts were stopped: no fetch will be reported in this launch, so the
    // listeners of every slot without a downloaded ad are told (adFetchingStoppedForSlotNamed).
    void clientDriverDidStop();
    const std::vector<std::string>& fetchQueue() const { return fetchQueue_; }

    void adDownloadedForSlotNamed(const std::string& name, std::int64_t dlTime, std::int64_t expiration);
    void adDownloadFailedForSlotNamed(const std::string& name);

    bool deleteAd(std::int64_t dlTime, const std::string& slotName, bool fetchReplacement = true, bool async = true);
    void deleteAdCallback(const std::string& slotName);
    void nukeSlotNamed(const std::string& slotName);

    void scheduleExpirationForSlotNamed(const std::string& name, std::int64_t dlTime, std::int64_t expiration);
    void expireAdForSlotNamed(const std::string& name, std::int64_t dlTime);
    static bool expirationTimeHasPassed(std::int64_t expirationMilliseconds);

    void notifyListenersAdDownloadedForSlotNamed(const std::string& name);
    // Tells every listener of the slot, through `notice`, with the slot's name.
    void tellListenersOfSlotNamed(const std::string& name,
                                  void (CBAdSlotListener::*notice)(const std::string&));

    double fetchReenqueueDelay() const { return fetchReenqueueDelay_; }
    void setFetchReenqueueDelay(double seconds) { fetchReenqueueDelay_ = seconds; }
    // The slots as the scripts see them: name -> {size, dlTime, nextAdDlTime}.
    platform::Value slotDict() const;

    void shutdown() {}

    // The store was made again after it had gone, and the ad files with it: a next ad whose
    // folder is gone can no longer be shown and is forgotten; every slot left without a next
    // ad is queued for a fetch (a fetch the driver had under way is lost with its page), which
    // starts once the driver is ready. Answers whether a next ad was forgotten.
    bool forgetAdsWithoutFiles();
    void storeWasReset();

private:
    CBAdManager() = default;
    // What the store's worker found of the stored ads, for the main thread.
    struct StoredAds {
        struct Ad {
            std::string slotName;
            std::int64_t dlTime = 0;
            std::int64_t expiration = 0;
        };
        // Every stored ad that had not expired, oldest first: its expiry is scheduled (for an
        // ad a newer one replaced, it finds the ad gone and does nothing).
        std::vector<Ad> scheduled;
        // Each slot's newest unexpired ad (0: none).
        std::map<std::string, std::int64_t> kept;
    };
    // On the store's worker: removes the rows (and the folders the engine made) of slots not in
    // `slotNames`, and of every ad that a newer one of its slot replaces or that expired by
    // `now`; answers what is left. Bounded whatever the store holds (see kMostStoredAds).
    static StoredAds settleStoredAds(CBDatabase& db, const std::vector<std::string>& slotNames, double now);
    static void deleteStoredAd(CBDatabase& db, const std::string& slotName, std::int64_t dlTime);
    void applyStoredAds(const StoredAds& found);
    // Where an ad's folder lies: the real folder that holds it, opened, and its name there.
    struct AdFolder {
        platform::Folder parent;
        std::string name;
    };
    // The ad's folder when the name and time make one folder inside the content root and the
    // folder that holds it is a real folder of the engine's.
    static std::optional<AdFolder> adFolder(const std::string& slotName, std::optional<std::int64_t> dlTime);
    static void removeAdFolder(const AdFolder& folder);

    std::map<std::string, std::shared_ptr<CBAdSlot>> slotDict_;
    std::vector<std::shared_ptr<CBAdSlot>> slotOrder_;
    std::map<std::string, std::vector<std::shared_ptr<CBAdSlotListener>>> listenerDict_;
    std::vector<std::string> fetchQueue_;
    // How many listeners each slot had when the manager was made, until its ads are restored.
    std::map<std::string, std::size_t> listenersBeforeRestore_;
    double fetchReenqueueDelay_ = kDefaultFetchReenqueueDelay;
};

} // namespace cobalt
