// Downloading a 50 MB video into the Meridian video cache from the loopback services, against
// `curl -s -o FILE` on the same address, in interleaved pairs in the same run: each pair is one
// download of each (which goes first alternates), both timed on the wall clock (curl runs as a
// child process), and the median of the pairs' ratios is the figure. Goal: at least 0.8 of
// curl's throughput, so our time over curl's stays at or below 1.25.
//
// Each download starts from a cache without the video: the one before is removed through the
// cache's own count (MRVideoCache::cacheBudget), as the cache's sweep removes a video, so the
// cache's bound sees the room come back. The cache starts nearly full (an earlier video takes
// all but one and a half videos' room), so every download after the first fits only when the
// one before gave its room back: the brief run's two pairs go through that too, and a removal
// that passes the cache's count by fails it. A download that fails, or leaves a file of another
// size, stops the benchmark with its reason.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "meridian/MRURLDownload.h"
#include "meridian/MRVideoCache.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FolderBudget.h"
#include "platform/runloop/RunLoop.h"
#include "services/ServiceHost.h"
#include "support/PairedSamples.h"
#include "support/TemporaryFolder.h"

namespace {

constexpr std::size_t kVideoBytes = 50 * 1024 * 1024;
constexpr std::string_view kVideoPath = "/meridian/videos/bench.avi";
constexpr std::string_view kVideoFile = "bench.avi";
// The video an earlier run left in the cache, sized to leave the room of one and a half of ours.
constexpr std::string_view kEarlierVideoFile = "earlier.avi";
constexpr double kDownloadLimitSeconds = 120;
constexpr double kGoal = 1.25;
// Pairs of downloads to the figure, and in a brief run (the fewest whose second download needs
// the room of the first back).
constexpr int kPairs = 15;
constexpr int kBriefPairs = 2;

struct Setup {
    Setup() {
        home = fwbench::makeTemporaryFolder("fw-bench-video-");
        std::filesystem::create_directories(home / "Library" / "mrsdk");
        platform::DeviceHome::setCurrent(home);
        // The cache counts a file by its size: a sparse one takes the room and no disk.
        const std::uint64_t videoCost = platform::FolderBudget::cost(kVideoBytes);
        const auto earlier = home / "Library" / "mrsdk" / std::string(kEarlierVideoFile);
        std::ofstream(earlier).close();
        std::filesystem::resize_file(earlier, meridian::MRVideoCache::kMaximumCacheBytes - videoCost - videoCost / 2);
        video.assign(kVideoBytes, 'v');
        for (std::size_t i = 0; i < video.size(); i += 4096)
            video[i] = static_cast<char>(i / 4096);
        host.handle("GET", std::string(kVideoPath), [this](const services::LoggedRequest& r) {
            return services::byteRangeReply(r, video, "video/avi");
        });
        base = host.start();
    }
    ~Setup() {
        host.stop();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    std::filesystem::path home;
    std::string video;
    services::ServiceHost host;
    std::string base;
};

Setup& setup() {
    static Setup s;
    return s;
}

// Hears how a download ended.
struct Outcome : meridian::MRURLDownloadDelegate {
    void downloadDidFinish(meridian::MRURLDownload&) override { finished = true; }
    void downloadDidFail(meridian::MRURLDownload&, const platform::Error& e) override { error = e; }
    bool finished = false;
    std::optional<platform::Error> error;
};

fwbench::SampleOutcome downloadIntoCache() {
    auto& s = setup();
    auto cache = meridian::MRVideoCache::ownCacheFolder(true);
    if (!cache)
        return fwbench::SampleOutcome::failed("the video cache folder is not there");
    // The last pair's video goes as the cache removes one, giving its room back to the count.
    platform::Error removal;
    if (cache->attributes(kVideoFile) && !meridian::MRVideoCache::cacheBudget()->remove(*cache, kVideoFile, false, &removal))
        return fwbench::SampleOutcome::failed("the last video could not be removed: " + removal.description());
    const auto url = platform::URL::parse(s.base + std::string(kVideoPath));
    auto outcome = std::make_shared<Outcome>();
    const double start = fwbench::wallSeconds();
    meridian::MRURLDownload::create(*url, *cache, std::string(kVideoFile), outcome);
    platform::RunLoop::main().runUntil([&] { return outcome->finished || outcome->error; }, kDownloadLimitSeconds);
    const double seconds = fwbench::wallSeconds() - start;
    if (outcome->error)
        return fwbench::SampleOutcome::failed("the download failed: " + outcome->error->description());
    if (!outcome->finished)
        return fwbench::SampleOutcome::failed("the download did not end within its time");
    const auto attributes = cache->attributes(kVideoFile);
    if (!attributes || attributes->size != kVideoBytes)
        return fwbench::SampleOutcome::failed("the video file holds " +
                                              (attributes ? std::to_string(attributes->size) : std::string("nothing")) +
                                              " bytes, not " + std::to_string(kVideoBytes));
    return seconds;
}

fwbench::SampleOutcome curlDownload() {
    auto& s = setup();
    const auto target = s.home / "curl.avi";
    const std::string command = "curl -s -o '" + target.string() + "' '" + s.base + std::string(kVideoPath) + "'";
    const double start = fwbench::wallSeconds();
    const int status = std::system(command.c_str());
    const double seconds = fwbench::wallSeconds() - start;
    if (status != 0)
        return fwbench::SampleOutcome::failed("curl exited with status " + std::to_string(status));
    std::error_code ec;
    if (std::filesystem::file_size(target, ec) != kVideoBytes || ec)
        return fwbench::SampleOutcome::failed("curl's file is not the whole video");
    return seconds;
}

fwbench::PairedSamples pairs;

void BM_DownloadIntoVideoCacheOverCurl(benchmark::State& state) {
    pairs.run(state, downloadIntoCache, curlDownload);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kVideoBytes));
}
BENCHMARK(BM_DownloadIntoVideoCacheOverCurl)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(fwbench::briefOr(kPairs, kBriefPairs));

} // namespace

int main(int argc, char** argv) {
    fwbench::BenchmarkCommandLine line(argc, argv);
    benchmark::Initialize(&line.argc(), line.argv());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return pairs.report("MRURLDownload into the video cache", "curl -s -o FILE (peer)", kGoal);
}
