// Resumed video downloads against the loopback services: 206, 200, 416, a cut connection, a
// range that does not match, and one writer per file.
#include "MeridianTestSupport.h"
#include "MeridianVideoSupport.h"

#include <fstream>
#include <functional>
#include <map>

#include "meridian/MRURLDownload.h"
#include "meridian/MRVideoCache.h"
#include "platform/foundation/DeviceHome.h"

using namespace meridiantest;
using meridian::MRURLDownload;

namespace {

constexpr std::string_view kVideoPath = "/meridian/videos/test.avi";


// Same setup as the cache fixture, but the target is named by its full path under library()/mrsdk.
class MeridianVideoDownload : public MeridianFixture {
protected:
    MeridianVideoDownload() {
        video = body(5000);
        services.handle("GET", std::string(kVideoPath), [this](const services::LoggedRequest& r) {
            return services::byteRangeReply(r, video, "video/avi");
        });
        recorder = std::make_shared<RecordingDownloadDelegate>(events, "view");
    }
    ~MeridianVideoDownload() override {
        MRURLDownload::cancelAllForTesting();
        MRURLDownload::setMaximumFileBytesForTesting(std::nullopt);
    }

    std::filesystem::path target() { return platform::DeviceHome::library() / "mrsdk" / "clip.avi"; }
    // The video cache folder, as a download is handed it.
    static platform::Folder cache() { return meridian::MRVideoCache::ownCacheFolder(true).value_or(platform::Folder{}); }
    std::filesystem::path partial() {
        auto p = target();
        p += ".part";
        return p;
    }
    bool ended() {
        return waitFor([] { return MRURLDownload::runningCount() == 0; });
    }

    std::string video;
    std::shared_ptr<RecordingDownloadDelegate> recorder;
};

} // namespace

// Each case seeds a partial file, may install its own handler through serve, and then checks three
// things: the Range header sent, whether the download finished, and whether the partial survives.
// Only a 206 that follows the sent range, or a 200 carrying the whole file, completes. A
// mismatched Content-Range, a 206 without one, an answer to a range past the end, or a 503 fails.
TEST_F(MeridianVideoDownload, DownloadsResumeOnlyFromTheirOwnContinuation) {
    struct Case {
        std::string name;
        std::size_t partialBytes; // 0: no partial file
        std::function<void()> serve;
        std::optional<std::string> range; // the Range header sent
        bool finished;
        bool partialKept;
    };
    // Builds a serve step that installs a fixed status, body and headers, ignoring the request's
    // Range.
    auto reply = [&](int status, std::string text, std::vector<services::NameValue> headers) {
        return [this, status, text, headers] {
            services.handle("GET", std::string(kVideoPath), [status, text, headers](const services::LoggedRequest&) {
                return services::ServiceReply{status, text, "video/avi", headers};
            });
        };
    };
    const Case cases[] = {
        {"first download", 0, [] {}, std::nullopt, true, false},
        {"resumed with 206", 1000, [] {}, "bytes=1000-", true, false},
        {"whole file instead", 1000, reply(200, body(5000), {}), "bytes=1000-", true, false},
        {"range past the end", 6000, [] {}, "bytes=6000-", false, false},
        {"another range", 1000, reply(206, body(5000).substr(0, 10), {{"Content-Range", "bytes 0-9/5000"}}),
         "bytes=1000-", false, false},
        {"partial without its range", 1000, reply(206, body(5000).substr(1000), {}), "bytes=1000-", false,
         false},
        {"error page", 1000, reply(503, "busy", {}), "bytes=1000-", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events->clear();
        services.host().clearRequestLog();
        // The range-aware handler is put back on every pass, so a case with an empty serve gets
        // byteRangeReply.
        services.handle("GET", std::string(kVideoPath), [this](const services::LoggedRequest& r) {
            return services::byteRangeReply(r, video, "video/avi");
        });
        c.serve();
        std::filesystem::remove(target());
        std::filesystem::remove(partial());
        if (c.partialBytes)
            writeFile(partial(), video.size() >= c.partialBytes ? video.substr(0, c.partialBytes)
                                                                : body(c.partialBytes));
        auto owner = std::make_shared<RecordingDownloadDelegate>(events, "owner");
        MRURLDownload::create(services.urlFor(kVideoPath), cache(), "clip.avi", recorder, owner);
        owner.reset(); // the download keeps its owner until it ends
        ASSERT_TRUE(ended());
        auto sent = services.requestsTo(kVideoPath).at(0).header("Range");
        EXPECT_EQ(sent, c.range);
        if (c.finished) {
            // The owner is told before the view.
            EXPECT_EQ(*events, (std::vector<std::string>{"owner:finished", "view:finished"}));
            EXPECT_EQ(readFile(target()), video);
        } else {
            ASSERT_EQ(events->size(), 2u);
            EXPECT_EQ(events->at(0).rfind("owner:failed", 0), 0u);
            EXPECT_EQ(events->at(1).rfind("view:failed", 0), 0u);
            EXPECT_FALSE(std::filesystem::exists(target()));
        }
        // No case keeps the partial: a finish turns it into the target, and a failed resume
        // discards it.
        EXPECT_EQ(std::filesystem::exists(partial()), c.partialKept);
    }
}

// The first reply is cut after 2000 bytes, once. The partial keeps those bytes, and a new download
// starts at offset 2000, sends "bytes=2000-" and completes the file.
TEST_F(MeridianVideoDownload, ACutConnectionKeepsWhatArrivedAndTheNextDownloadResumes) {
    services.setFault(std::string(kVideoPath), services::Fault::truncated(video, 2000).onlyTimes(1));
    MRURLDownload::create(services.urlFor(kVideoPath), cache(), "clip.avi", recorder);
    ASSERT_TRUE(ended());
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->at(0).rfind("view:failed", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(target()));
    EXPECT_EQ(readFile(partial()), video.substr(0, 2000));

    events->clear();
    auto download = MRURLDownload::create(services.urlFor(kVideoPath), cache(), "clip.avi", recorder);
    EXPECT_FALSE(download->firstDownload());
    EXPECT_EQ(download->offset(), 2000);
    ASSERT_TRUE(ended());
    EXPECT_EQ(*events, std::vector<std::string>{"view:finished"});
    EXPECT_EQ(services.requestsTo(kVideoPath).back().header("Range"), "bytes=2000-");
    EXPECT_EQ(readFile(target()), video);
    EXPECT_FALSE(std::filesystem::exists(partial()));
}

// The first request is held for 0.3 seconds. The second create for clip.avi replaces it, so only
// one download runs. The first reports failed with -999, and the second writes the file.
TEST_F(MeridianVideoDownload, ANewDownloadOfTheSameFileReplacesTheRunningOne) {
    services.setFault(std::string(kVideoPath), services::Fault::delay(0.3).onlyTimes(1));
    auto first = std::make_shared<RecordingDownloadDelegate>(events, "first");
    MRURLDownload::create(services.urlFor(kVideoPath), cache(), "clip.avi", first);
    MRURLDownload::create(services.urlFor(kVideoPath), cache(), "clip.avi", recorder);
    EXPECT_EQ(MRURLDownload::runningCount(), 1u);
    ASSERT_TRUE(ended());
    // Runs the test clock's pending work, so the replaced download's event is in events before
    // they are compared.
    clock.drain();
    EXPECT_EQ(*events, (std::vector<std::string>{"first:failed:-999", "view:finished"}));
    EXPECT_EQ(readFile(target()), video);
}


// Sets a 64 KiB cap. A 100 KiB body fails whether it is streamed in chunks or sent whole. A 40 KiB
// partial plus a 60 KiB rest is 100 KiB and fails. A 200 to that resume carries 50 KiB, is
// measured alone and fits.
TEST_F(MeridianVideoDownload, AFileOverTheCapLeavesNothingAndAWholeReplyIsMeasuredAlone) {
    constexpr std::int64_t kCap = 64 * 1024;
    MRURLDownload::setMaximumFileBytesForTesting(kCap);
    struct Case {
        std::string name;
        std::size_t partialBytes;
        std::optional<services::Fault> fault; // else a handler's reply
        services::ServiceReply reply;
        bool finished;
    };
    std::string whole = body(100 * 1024);
    std::string fits = body(50 * 1024);
    const Case cases[] = {
        // Streamed without Content-Length, past the cap.
        {"streamed", 0, services::Fault::chunked(whole, 8 * 1024), {}, false},
        {"announced", 0, std::nullopt, {200, whole, "video/avi", {}}, false},
        // The rest of a resumed file would pass the cap with what the partial file holds.
        {"resumed past the cap", 40 * 1024, std::nullopt,
         {206, whole.substr(40 * 1024),
          "video/avi",
          {{"Content-Range", "bytes 40960-" + std::to_string(whole.size() - 1) + "/" + std::to_string(whole.size())}}},
         false},
        // A 200 to a resume carries the whole file: only its own size counts.
        {"whole file to a resume", 40 * 1024, std::nullopt, {200, fits, "video/avi", {}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events->clear();
        std::filesystem::remove(target());
        std::filesystem::remove(partial());
        if (c.fault)
            services.setFault(std::string(kVideoPath), *c.fault);
        else
            services.handle("GET", std::string(kVideoPath), [reply = c.reply](const services::LoggedRequest&) {
                return reply;
            });
        if (c.partialBytes)
            writeFile(partial(), body(c.partialBytes));
        MRURLDownload::create(services.urlFor(kVideoPath), cache(), "clip.avi", recorder);
        ASSERT_TRUE(ended());
        if (c.finished) {
            EXPECT_EQ(*events, std::vector<std::string>{"view:finished"});
            EXPECT_EQ(readFile(target()), fits);
        } else {
            // All three cases over the cap fail with the same code, -1103.
            EXPECT_EQ(*events, std::vector<std::string>{"view:failed:-1103"});
            EXPECT_FALSE(std::filesystem::exists(target()));
        }
        // Neither outcome leaves a partial file.
        EXPECT_FALSE(std::filesystem::exists(partial()));
        // Cleared so the next case's handler or setFault applies alone.
        services.host().clearFault(std::string(kVideoPath));
    }
    MRURLDownload::setMaximumFileBytesForTesting(std::nullopt);
}

// The video cache has a bound on its bytes and on its items, counting what an earlier run
// left: a download that would pass either fails before its bytes are written, leaves no file
// and no partial file, and what the folder held stays; a video that fits still arrives.
TEST_F(MeridianVideoDownload, TheCacheStaysWithinItsBoundOfBytesAndItems) {
    namespace fs = std::filesystem;
    // The cache folder, library()/mrsdk.
    const fs::path folder = target().parent_path();
    // What the folder holds, in whole blocks of 4 KiB per file (at least one).
    auto held = [&] {
        std::uint64_t total = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::uint64_t size = entry.is_regular_file() ? entry.file_size() : 0;
            total += std::max<std::uint64_t>(1, (size + 4095) / 4096) * 4096;
        }
        return total;
    };
    const std::uint64_t bound = meridian::MRVideoCache::kMaximumCacheBytes;
    const std::size_t most = meridian::MRVideoCache::kMaximumCacheEntries;
    struct Case {
        std::string name;
        std::function<void()> arrange; // the earlier run's files
        std::size_t videoBytes;
        std::string outcome;
    };
    const fs::path earlier = folder / "earlier.avi";
    // An earlier video that leaves 64 KiB of the bound (sparse: its size counts).
    auto nearlyFull = [&] {
        writeFile(earlier, "");
        fs::resize_file(earlier, bound - 64 * 1024);
    };
    // Writes n one-byte videos. With n = most no room is left for clip.avi, and with most - 1
    // there is room for exactly one.
    auto items = [&](std::size_t n) {
        return [&, n] {
            for (std::size_t i = 0; i < n; ++i)
                writeFile(folder / ("earlier-" + std::to_string(i) + ".avi"), "v");
        };
    };
    const Case cases[] = {
        {"past the bytes", nearlyFull, 100 * 1024, "view:failed:-3003"},
        {"within the bytes", nearlyFull, 48 * 1024, "view:finished"},
        {"past the items", items(most), 1000, "view:failed:-3000"},
        {"within the items", items(most - 1), 1000, "view:finished"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.arrange();
        // Records each earlier file's size, so the check after the download shows none was shrunk
        // or removed.
        std::map<std::string, std::uintmax_t> before;
        for (const auto& entry : fs::directory_iterator(folder))
            before[entry.path().filename().string()] = entry.file_size();
        const std::string clip = body(c.videoBytes);
        services.handle("GET", std::string(kVideoPath), [clip](const services::LoggedRequest&) {
            return services::ServiceReply{200, clip, "video/avi", {}};
        });
        events->clear();
        MRURLDownload::create(services.urlFor(kVideoPath), cache(), "clip.avi", recorder);
        ASSERT_TRUE(ended());
        EXPECT_EQ(*events, std::vector<std::string>{c.outcome});
        EXPECT_FALSE(fs::exists(partial()));
        if (c.outcome == "view:finished")
            EXPECT_EQ(readFile(target()), clip);
        else
            EXPECT_FALSE(fs::exists(target()));
        for (const auto& [name, size] : before)
            EXPECT_EQ(fs::file_size(folder / name), size) << name;
        // The folder must stay within the bound, counted in blocks, and within most entries,
        // whichever way the case ended.
        EXPECT_LE(held(), bound);
        EXPECT_LE(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
                  static_cast<std::ptrdiff_t>(most));
    }
}

// Sends raw Range headers to the services. Reversed, foreign-unit or unparsable ranges get the
// whole 5000 bytes with 200. Valid ranges get their slice with 206, and a start past the end gets
// 416 with an empty body.
TEST_F(MeridianVideoDownload, TheServicesLeaveRangesTheyCannotParseToTheVideoHandler) {
    struct Case {
        std::string range;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"bytes=5-2", 200, video},
        {"items=0-", 200, video},
        {"bytes=x-", 200, video},
        {"bytes=10-19", 206, video.substr(10, 10)},
        {"bytes=4000-", 206, video.substr(4000)},
        {"bytes=9000-", 416, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        services.host().clearRequestLog();
        platform::URLRequest request(services.urlFor(kVideoPath));
        request.setValue(c.range, "Range");
        auto reply = platform::URLConnection::sendSynchronousRequest(request, 1024 * 1024);
        ASSERT_FALSE(reply.error);
        ASSERT_TRUE(reply.response);
        EXPECT_EQ(reply.response->statusCode(), c.status);
        EXPECT_EQ(std::string(reply.data.begin(), reply.data.end()), c.body);
        // The request log keeps the header as it was sent.
        EXPECT_EQ(services.requestsTo(kVideoPath).at(0).header("Range"), c.range);
    }
}
