#include "promo/ImageLoader.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/net/URLConnection.h"
#include "platform/runloop/RunLoop.h"

namespace promo {
namespace {

constexpr int kFirstSuccessStatus = 200;
constexpr int kLastSuccessStatus = 299;

// Downloads that run at once; more wait their turn in the queue.
constexpr int kImageWorkers = 4;

std::atomic<std::size_t> inFlight{0};

// The downloads' few long-lived workers, started as they are needed: a thread made for each
// picture would take a heap arena of its own each time, and over hours of use the arenas left
// behind keep growing. Never destroyed, and its threads never joined, so the exit waits for no
// download.
class ImageWorkers {
public:
    static ImageWorkers& shared() {
        static ImageWorkers* const workers = new ImageWorkers;
        return *workers;
    }

    void post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (jobs_.size() <= idle_)
            wake_.notify_one();
        else if (threads_ < kImageWorkers) {
            ++threads_;
            std::thread([this] { run(); }).detach();
        }
        // Otherwise the job waits for the first worker that finishes.
    }

private:
    [[noreturn]] void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (jobs_.empty()) {
                ++idle_;
                wake_.wait(lock);
                --idle_;
            }
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
    int threads_ = 0;
};

} // namespace

void loadImageInBackground(const std::string& url, ImageCompletion completion) {
    ++inFlight;
    // In flight until its answer is queued on the main run loop, so those who wait for the
    // program to come to rest wait for the picture too.
    auto work = std::make_shared<const platform::WorkInFlight::Token>(
        platform::WorkInFlight::begin(platform::WorkInFlight::Busy | platform::WorkInFlight::InLine));
    ImageWorkers::shared().post([url, work, completion = std::move(completion)]() mutable {
        std::shared_ptr<platform::Image> image;
        bool gotData = false;
        if (auto request = platform::URLRequest::withURLString(platform::percentEscapeURLString(url))) {
            request->setTimeoutInterval(kImageDownloadTimeout);
            auto reply = platform::URLConnection::sendSynchronousRequest(*request, kMaxImageBytes);
            bool ok = !reply.error && reply.response && reply.response->statusCode() >= kFirstSuccessStatus &&
                      reply.response->statusCode() <= kLastSuccessStatus;
            if (ok && !reply.data.empty()) {
                gotData = true;
                // The decoding computes, where the download waited for its server.
                platform::WorkInFlight::Computing computing;
                image = platform::Image::fromData(reply.data);
            }
        }
        work->handBack([image, gotData, completion = std::move(completion)] {
            if (completion)
                platform::callGuarded("promotion image", [&] { completion(image, gotData); });
        });
        work->end();
        --inFlight;
    });
}

std::size_t backgroundImageDownloadsInFlight() {
    return inFlight.load();
}

} // namespace promo
