// The app's own files and folders, as each owner that asks about one before it uses it asks:
// the video cache (a record, a video file, a partial download), the rich-media ad cache (an
// ad's folder), the tracking store and the page cache. Each owner first takes its real item at
// its name; then the item is moved beside the name or out to the person's drive, and a link to
// it is put at the name. The owner must not take the link for its item, and what the link
// leads to stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "lumen/CachedFile.h"
#include "meridian/MRJSONAd.h"
#include "meridian/MRURLDownload.h"
#include "meridian/MRVideoCache.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/URL.h"
#include "support/TemporaryHome.h"
#include "vellum/richmedia/MRCachedAd.h"
#include "vellum/richmedia/VellumAdServer.h"
#include "vellum/tracking/VellumTrackedEventDatabase.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kVideoId = "spot";
// No server listens here: a download started in a row is cancelled before it connects.
constexpr const char* kVideoURL = "http://127.0.0.1:9/videos/spot.avi";
constexpr const char* kPageURL = "http://pages.example/promo/page.html";

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The video's record, saved in the cache as the app saves it.
std::shared_ptr<meridian::MRVideoCache> savedVideoRecord(bool finished) {
    const std::string reply = std::string(R"({"type":"video","video":{"id":")") + kVideoId +
                              R"(","content-url":")" + kVideoURL +
                              R"(","expiration":"2030-01-01 00:00:00 +0000","duration":30}})";
    auto ad = std::make_shared<meridian::MRJSONAd>(platform::Data(reply.begin(), reply.end()),
                                                   std::weak_ptr<meridian::MRJSONAdView>{});
    auto record = meridian::MRVideoCache::initWithAd(ad);
    if (record) {
        record->setDownloadFinished(finished);
        record->save();
    }
    return record;
}

struct Owner {
    const char* name;
    // The name the owner asks about.
    std::function<fs::path()> at;
    // Makes the owner's real item at `at` (and whatever else the owner needs to ask).
    std::function<void()> make;
    // Whether the owner takes the item at `at` as its own.
    std::function<bool()> takes;
};

TEST(OwnItemsAtLinkedNames, NoOwnerTakesALinkAtItsNameForItsItem) {
    const Owner owners[] = {
        {"video record",
         [] { return meridian::MRVideoCache::cacheFolder() / (std::string(kVideoId) + ".mrarchive"); },
         [] { savedVideoRecord(false); },
         [] { return meridian::MRVideoCache::loadFromArchive(kVideoId) != nullptr; }},
        {"video file", [] { return meridian::MRVideoCache::cacheFolder() / "spot.avi"; },
         [] {
             savedVideoRecord(true);
             writeFile(meridian::MRVideoCache::cacheFolder() / "spot.avi", "the whole video");
         },
         [] {
             auto record = meridian::MRVideoCache::loadFromArchive(kVideoId);
             return record && record->isDownloadComplete();
         }},
        {"partial download", [] { return meridian::MRVideoCache::cacheFolder() / "spot.avi.part"; },
         [] { writeFile(meridian::MRVideoCache::cacheFolder() / "spot.avi.part", "the first half"); },
         [] {
             auto download = meridian::MRURLDownload::create(
                 *platform::URL::parse(kVideoURL),
                 meridian::MRVideoCache::ownCacheFolder().value_or(platform::Folder{}), "spot.avi", {});
             const bool resumes = !download->firstDownload();
             meridian::MRURLDownload::cancelAllForTesting();
             return resumes;
         }},
        {"rich-media ad folder", [] { return fs::path(vellum::VellumAdServer::cachedAdsFolderPath()) / "ad-1"; },
         [] { writeFile(fs::path(vellum::VellumAdServer::cachedAdsFolderPath()) / "ad-1" / "index.html", "ad"); },
         [] {
             vellum::MRCachedAd ad;
             ad.adID = "ad-1";
             return ad.availableInCacheFolder();
         }},
        {"tracking store",
         [] {
             return platform::DeviceHome::library() / vellum::kTrackingDatabaseSubfolder /
                    (std::string(vellum::kTrackingDatabaseName) + ".sql");
         },
         [] {
             writeFile(platform::DeviceHome::library() / vellum::kTrackingDatabaseSubfolder /
                           (std::string(vellum::kTrackingDatabaseName) + ".sql"),
                       "a store");
         },
         [] { return vellum::VellumTrackedEventDatabase::databaseExists(); }},
        {"cached page",
         [] { return fs::path(lumen::LMNCachedFile::create({}, *platform::URL::parse(kPageURL))->filePath()); },
         [] {
             writeFile(lumen::LMNCachedFile::create({}, *platform::URL::parse(kPageURL))->filePath(), "<p>page</p>");
         },
         [] { return lumen::LMNCachedFile::create({}, *platform::URL::parse(kPageURL))->hasContent(); }},
    };
    // Where the item goes: beside the name, in the owner's own folder (a link the kernel would
    // follow beneath the folder), or out of it into the person's drive.
    const char* const places[] = {"beside", "in Documents"};
    for (const auto& owner : owners) {
        for (const char* place : places) {
            SCOPED_TRACE(std::string(owner.name) + ", moved " + place);
            fwtest::TemporaryHome home;
            owner.make();
            const fs::path at = owner.at();
            ASSERT_TRUE(fs::exists(fs::symlink_status(at)));
            EXPECT_TRUE(owner.takes()) << "the owner's own item at its name is its item";

            // The item moves, and a link to it takes its place.
            const fs::path elsewhere = place == places[0] ? at.parent_path() / "elsewhere"
                                                          : home.root() / "Documents" / "elsewhere";
            fs::rename(at, elsewhere);
            fs::create_symlink(place == places[0] ? fs::path("elsewhere") : elsewhere, at);
            const bool folder = fs::is_directory(elsewhere);
            const std::string before = folder ? std::string() : readFile(elsewhere);
            EXPECT_FALSE(owner.takes()) << "a link at the name is not the owner's item";
            EXPECT_TRUE(fs::is_symlink(at));
            ASSERT_TRUE(fs::exists(elsewhere));
            EXPECT_EQ(fs::is_directory(elsewhere), folder);
            if (!folder) {
                EXPECT_EQ(readFile(elsewhere), before);
            }
        }
    }
}

} // namespace
