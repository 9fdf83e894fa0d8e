// Downloading 100 MB from the loopback services into memory with URLConnection (the
// asynchronous path every client uses: transport thread, hand-over to the main run loop,
// body gathered in memory), against curl fetching the same URL in a child process and
// throwing the bytes away, in interleaved pairs in the same run against the same server: each
// pair is one download of each (which goes first alternates), both timed on the wall clock, and
// the median of the pairs' ratios is the figure. The goal is at least 0.8x curl's throughput (a
// time ratio of at most 1.25).
#include <cstdlib>
#include <string>

#include "platform/net/URLConnection.h"
#include "platform/runloop/RunLoop.h"
#include "services/ServiceHost.h"
#include "support/PairedSamples.h"

namespace {

constexpr std::int64_t kDownloadBytes = 100 * 1024 * 1024;
constexpr double kDownloadLimitSeconds = 120;
constexpr double kGoal = 1.25;
// Pairs of downloads to the figure.
constexpr int kPairs = 15;

services::ServiceHost& host() {
    static auto* h = [] {
        auto* server = new services::ServiceHost();
        server->start();
        return server;
    }();
    return *h;
}

std::string downloadURL() { return host().url("/bytes?size=" + std::to_string(kDownloadBytes)); }

fwbench::SampleOutcome urlConnectionDownload() {
    auto request = platform::URLRequest::withURLString(downloadURL());
    bool done = false;
    std::size_t received = 0;
    std::string failure;
    const double start = fwbench::wallSeconds();
    auto connection = platform::URLConnection::sendAsynchronousRequest(
        *request,
        [&](const std::optional<platform::URLResponse>& response, const platform::Data& data,
            const std::optional<platform::Error>& error) {
            if (error)
                failure = error->description();
            else if (!response || response->statusCode() != 200)
                failure = "status " + std::to_string(response ? response->statusCode() : 0);
            received = data.size();
            done = true;
        },
        kDownloadBytes);
    platform::RunLoop::main().runUntil([&] { return done; }, kDownloadLimitSeconds);
    const double seconds = fwbench::wallSeconds() - start;
    if (!done)
        return fwbench::SampleOutcome::failed("the download did not end within its time");
    if (!failure.empty())
        return fwbench::SampleOutcome::failed("the download failed: " + failure);
    if (received != static_cast<std::size_t>(kDownloadBytes))
        return fwbench::SampleOutcome::failed("the download brought " + std::to_string(received) + " bytes, not " +
                                              std::to_string(kDownloadBytes));
    return seconds;
}

fwbench::SampleOutcome curlDownload() {
    const std::string command = "curl -s -f -o /dev/null '" + downloadURL() + "'";
    const double start = fwbench::wallSeconds();
    const int status = std::system(command.c_str());
    const double seconds = fwbench::wallSeconds() - start;
    if (status != 0)
        return fwbench::SampleOutcome::failed("curl exited with status " + std::to_string(status));
    return seconds;
}

fwbench::PairedSamples pairs;

void BM_URLConnectionDownloadOverCurl(benchmark::State& state) {
    pairs.run(state, urlConnectionDownload, curlDownload);
    state.SetBytesProcessed(state.iterations() * 2 * kDownloadBytes);
}
BENCHMARK(BM_URLConnectionDownloadOverCurl)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(fwbench::briefOr(kPairs, 1));

} // namespace

int main(int argc, char** argv) {
    fwbench::BenchmarkCommandLine line(argc, argv);
    benchmark::Initialize(&line.argc(), line.argv());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return pairs.report("URLConnection, 100 MB into memory", "curl -o /dev/null (peer)", kGoal);
}
