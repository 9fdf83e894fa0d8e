/*
 * Runs the download that every bundle loader shares. startLoad opens the BundleFile and starts a
 * URLConnection that has this loader as its delegate and a body length cap. Response and data
 * callbacks restart the file and append to it. A finish or a failure goes through endLoad, which
 * removes the file, clears loading and the connection, tracks the fail event on failure and then
 * calls loadEnded. Callbacks from any connection other than connection_ are ignored, and once the
 * loader is stopped the finish and fail callbacks are ignored as well.
 */
#include "vellum/richmedia/BundleLoader.h"

#include "platform/ui/Application.h"
#include "vellum/tracking/VellumAnalyticsManager.h"

namespace vellum {
namespace {

VellumAnalyticsManager& analytics() {
    return *VellumAnalyticsManager::sharedInstance();
}

} // namespace

BundleLoader::BundleLoader(const char* failEvent, std::int64_t maxBundleBytes)
    : failEvent_(failEvent), maxBundleBytes_(maxBundleBytes) {}

BundleLoader::~BundleLoader() {
    // The token is set only by stopWhenTerminating. Removing it stops the notification from
    // reaching a destroyed loader.
    if (terminateToken_)
        platform::NotificationCenter::defaultCenter().removeObserver(*terminateToken_);
}

void BundleLoader::stopWhenTerminating(const std::shared_ptr<BundleLoader>& loader) {
    loader->terminateToken_ = platform::NotificationCenter::defaultCenter().observe<BundleLoader>(
        loader, platform::kApplicationWillTerminateNotification,
        [](BundleLoader& self, const platform::Notification&) { self.setStopped(true); });
}

void BundleLoader::setStopped(bool stopped) {
    // The fail event is tracked only on the change from not stopped to stopped while a load runs.
    // A repeated call, or a call with nothing loading, tracks nothing.
    if (stopped && loading && !stopped_)
        analytics().trackEvent(failEvent_);
    stopped_ = stopped;
}

bool BundleLoader::startLoad(const platform::URLRequest& request, const platform::Folder& folder,
                             const std::filesystem::path& name) {
    // The file is opened before anything else, so a failure leaves loading false and no
    // connection.
    if (!file_.open(folder, name))
        return false;
    loading = true;
    // shared_from_this() needs the loader to be owned by a shared_ptr already, which create()
    // guarantees before it calls startLoad.
    connection_ = platform::URLConnection::create(request, shared_from_this(), false);
    connection_->setMaximumBodyLength(maxBundleBytes_);
    connection_->start();
    return true;
}

void BundleLoader::connectionDidReceiveResponse(platform::URLConnection& connection,
                                                const platform::URLResponse& response) {
    if (&connection == connection_.get())
        file_.restart(response.statusCode());
}

void BundleLoader::connectionDidReceiveData(platform::URLConnection& connection, const platform::Data& data) {
    if (&connection == connection_.get())
        file_.append(data);
}

void BundleLoader::endLoad(bool ok) {
    // The file is removed and the connection dropped before loadEnded runs, so the subclass sees
    // the end state.
    file_.discard();
    loading = false;
    connection_.reset();
    if (!ok)
        analytics().trackEvent(failEvent_);
    loadEnded(ok);
}

void BundleLoader::connectionDidFinishLoading(platform::URLConnection& connection) {
    if (&connection != connection_.get() || stopped_)
        return;
    file_.close();
    // A failed HTTP status is not a bundle.
    const bool success = file_.succeeded();
    if (!success)
        replyFailed(connection);
    // Short-circuit: processDownloadedBundle runs only for a 200-299 reply whose writes all
    // succeeded. The file is closed but not yet removed at that point, so the subclass can read
    // it.
    endLoad(success && processDownloadedBundle());
}

void BundleLoader::connectionDidFailWithError(platform::URLConnection& connection, const platform::Error& error) {
    if (&connection != connection_.get() || stopped_)
        return;
    connectionFailed(connection, error);
    endLoad(false);
}

} // namespace vellum
