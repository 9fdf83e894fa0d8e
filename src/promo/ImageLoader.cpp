#include "promo/ImageLoader.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLConnection.h"
#include "platform/runloop/OperationQueue.h"

namespace promo {
namespace {

constexpr int kFirstSuccessStatus = 200;
constexpr int kLastSuccessStatus = 299;

// Downloads that run at once; more wait their turn in the queue.
constexpr int kImageWorkers = 4;

std::atomic<std::size_t> inFlight{0};

// The downloads' few long-lived workers: a thread made for each picture would take a heap arena
// of its own each time, and over hours of use the arenas left behind keep growing. Never
// destroyed, and its threads never joined, so the exit waits for no download. Its operations are
// work in flight until they end, and hand their answers back in the order they were asked for
// (platform::OperationQueue).
platform::OperationQueue& imageWorkers() {
    static platform::OperationQueue* const queue = [] {
        auto* q = new platform::OperationQueue;
        q->setName("promotion images");
        q->setMaxConcurrentOperationCount(kImageWorkers);
        return q;
    }();
    return *queue;
}

class ImageDownload final : public platform::Operation {
public:
    ImageDownload(std::string url, ImageCompletion completion)
        : url_(std::move(url)), completion_(std::move(completion)) {}

    void main() override {
        std::shared_ptr<platform::Image> image;
        bool gotData = false;
        if (auto request = platform::URLRequest::withURLString(platform::percentEscapeURLString(url_))) {
            request->setTimeoutInterval(kImageDownloadTimeout);
            auto reply = platform::URLConnection::sendSynchronousRequest(*request, kMaxImageBytes);
            bool ok = !reply.error && reply.response && reply.response->statusCode() >= kFirstSuccessStatus &&
                      reply.response->statusCode() <= kLastSuccessStatus;
            if (ok && !reply.data.empty()) {
                gotData = true;
                image = platform::Image::fromData(reply.data);
            }
        }
        handBackToMain([image, gotData, completion = std::move(completion_)] {
            if (completion)
                platform::callGuarded("promotion image", [&] { completion(image, gotData); });
        });
        --inFlight;
    }

private:
    std::string url_;
    ImageCompletion completion_;
};

} // namespace

void loadImageInBackground(const std::string& url, ImageCompletion completion) {
    ++inFlight;
    imageWorkers().addOperation(std::make_shared<ImageDownload>(url, std::move(completion)));
}

std::size_t backgroundImageDownloadsInFlight() {
    return inFlight.load();
}

} // namespace promo
