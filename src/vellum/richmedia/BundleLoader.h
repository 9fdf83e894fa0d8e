#pragma once
// BundleLoader: the download of one bundle into a temporary file, the state machine both
// bundle loaders share (an ad's, MRCachedAdLoader, and a close button's,
// VellumCachedCloseButtonLoader). startLoad opens the bundle's file and starts the connection;
// each response starts the file afresh and the data is appended as it arrives; when the load
// finishes with a whole reply of status 200-299 the loader's own unpacking step runs; then the
// file is removed, a failure is tracked as the loader's fail event and the loader hears how
// the load ended, whatever the outcome. Once stopped (the application is terminating) a load
// that was running counts as failed, once, and later connection callbacks are ignored, as are
// those of a connection that is not the loader's current one.
//
// Ownership: the running URL connection keeps the loader alive until the load ends.
// Callbacks arrive on the main run loop.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/net/URLConnection.h"
#include "vellum/richmedia/BundleFile.h"

namespace vellum {

class BundleLoader : public platform::URLConnectionDelegate, public std::enable_shared_from_this<BundleLoader> {
public:
    ~BundleLoader() override;

    void setStopped(bool stopped);
    bool stopped() const { return stopped_; }
    bool loading = false;
    // The downloaded bundle's temporary file, while the load runs.
    const std::optional<std::string>& filePath() const { return file_.path(); }

    void connectionDidReceiveResponse(platform::URLConnection&, const platform::URLResponse&) override;
    void connectionDidReceiveData(platform::URLConnection&, const platform::Data&) override;
    void connectionDidFinishLoading(platform::URLConnection&) override;
    void connectionDidFailWithError(platform::URLConnection&, const platform::Error&) override;

protected:
    // `failEvent` is tracked for every load that fails; replies longer than `maxBundleBytes` fail.
    BundleLoader(const char* failEvent, std::int64_t maxBundleBytes);
    // Called by the loader's create() once it is held: the loader is stopped when the
    // application terminates.
    static void stopWhenTerminating(const std::shared_ptr<BundleLoader>& loader);
    // Makes the bundle's file `name` in `folder` and starts loading `request` into it; false (and
    // nothing started) when the file cannot be made.
    bool startLoad(const platform::URLRequest& request, const platform::Folder& folder,
                   const std::filesystem::path& name);
    const BundleFile& file() const { return file_; }

    // The loader's own steps. Unpacks the whole bundle in file(); answers whether it succeeded.
    virtual bool processDownloadedBundle() = 0;
    // The reply finished but is no bundle (its status, or a write that failed).
    virtual void replyFailed(const platform::URLConnection&) {}
    // The connection failed.
    virtual void connectionFailed(const platform::URLConnection&, const platform::Error&) {}
    // The load ended: the file is gone and a failure tracked.
    virtual void loadEnded(bool) {}

private:
    void endLoad(bool ok);

    const char* failEvent_;
    std::int64_t maxBundleBytes_;
    bool stopped_ = false;
    BundleFile file_;
    std::shared_ptr<platform::URLConnection> connection_;
    std::optional<platform::NotificationCenter::ObserverToken> terminateToken_;
};

} // namespace vellum
