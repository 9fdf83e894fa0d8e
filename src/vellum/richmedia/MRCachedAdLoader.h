#pragma once
// MRCachedAdLoader: fetches one ad bundle offered by the ad service into a temporary file,
// unpacks it into the ad cache folder, records the ad in the ad cache database, posts
// "MRNewAdDidDownloadNotification" with the record, and reports back to the ad server's
// download chain (downloadNextAd).
//
// Ownership: made by the ad server for one offer and released at once; the running URL
// connection keeps it alive until the load ends. The download itself is a BundleLoader's:
// callbacks on the main run loop, a status outside 200-299 a failure, and once stopped (the
// application is terminating) a load that was running counts as failed, once.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Folder.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "vellum/richmedia/BundleLoader.h"
#include "vellum/richmedia/MRCachedAd.h"

namespace vellum {

inline constexpr const char* MRNewAdDidDownloadNotification = "MRNewAdDidDownloadNotification";
inline constexpr const char* kMRADAdFetchFailEvent = "MRADAdFetchFail";

class MRCachedAdLoader : public BundleLoader {
public:
    // Largest bundle accepted.
    static constexpr std::int64_t kMaxBundleBytes = 64 * 1024 * 1024;

    static std::shared_ptr<MRCachedAdLoader> create();

    bool downloadAd(const std::string& adID, int version,
                    const std::optional<platform::Dictionary>& controlPlist, const platform::URL& url);
    bool startAdLoadFromURL(const platform::URL& url);
    static platform::URLRequest requestForURL(const platform::URL& url);
    // Unpacks the downloaded bundle into the ads' cache folder, held for the whole step: the
    // ad's folder is found beneath that folder, with no link followed.
    bool processDownloadedAdBundle();
    // Unpacks the ad's own folder from the bundle into `cache`.
    bool expandDownloadedAdBundle(const platform::Folder& cache);
    std::shared_ptr<MRCachedAd> updateDatabaseWithDownloadedAd();
    void updataDatabaseWithControlPlist();

    std::string adID;
    int adVersion = 0;
    std::optional<platform::Dictionary> adControlPlist;

private:
    MRCachedAdLoader();
    bool processDownloadedBundle() override { return processDownloadedAdBundle(); }
    void replyFailed(const platform::URLConnection& connection) override;
    void connectionFailed(const platform::URLConnection& connection, const platform::Error& error) override;
    void loadEnded(bool ok) override;
};

} // namespace vellum
