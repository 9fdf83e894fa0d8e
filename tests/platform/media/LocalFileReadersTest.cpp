// Every reader of local files in the platform, from the platform's side: each reads only inside
// the folder its owner granted it, and nothing when none was granted, whatever route brought
// the file: URL to it (handed over directly, taken from a server reply's field, chosen by a
// page, reached by a server's redirect). A redirect from the network never leads to a file.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "MediaTestSupport.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ReadableFolder.h"
#include "platform/foundation/Value.h"
#include "platform/media/AudioFile.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/Demuxer.h"
#include "platform/media/MovieInfo.h"
#include "platform/media/MoviePlayerController.h"
#include "platform/net/NetTestSupport.h"
#include "platform/net/URLConnection.h"
#include "platform/web/WebTestSupport.h"
#include "support/LoopbackServices.h"
#include "support/FoldersByPath.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

constexpr const char* kMark = "MARK-7f3a";
constexpr const char* kRead = "read";
constexpr const char* kRefused = "refused";

// How the file: URL reaches the reader. A climbing redirect names the file by a relative path
// from the ad's folder ("../../../Documents/page.html"): resolved against the page it would
// reach the person's file, resolved against the reply it is one more address on the server.
enum class Route { Direct, ReplyField, Redirect, ClimbingRedirect };
const char* routeName(Route route) {
    switch (route) {
    case Route::Direct:
        return "direct";
    case Route::ReplyField:
        return "reply field";
    case Route::Redirect:
        return "redirect";
    case Route::ClimbingRedirect:
        return "climbing redirect";
    }
    return "?";
}

class LocalFileReaders : public mediatest::MediaTest {
protected:
    void SetUp() override {
        fs::create_directories(adFolder);
        fs::create_directories(documents);
        for (const fs::path& folder : {adFolder, documents}) {
            mediatest::writeFile(folder / "page.html", std::string("<p>") + kMark + "</p>");
            mediatest::writeFile(folder / "script.js", std::string("var ran = '") + kMark + "';");
            mediatest::writeFile(folder / "image.gif", "GIF89a");
            fs::copy_file(mediatest::sampleMedia("sample-movie.mov"), folder / "clip.mov");
            fs::copy_file(mediatest::sampleMedia("sample-tone.wav"), folder / "tone.wav");
            fs::copy_file(mediatest::sampleMedia("sample-silence.mp3"), folder / "silence.mp3");
        }
        for (const char* file :
             {"page.html", "script.js", "image.gif", "clip.mov", "tone.wav", "silence.mp3"})
            fs::create_symlink(documents / file, adFolder / (std::string("link-") + file));
    }

    // The URL the reader is given for `target` along `route`.
    URL routed(const URL& target, Route route) {
        const std::string path = "/route/" + std::to_string(++served_);
        if (route == Route::Direct)
            return target;
        if (route == Route::Redirect || route == Route::ClimbingRedirect) {
            std::string location = target.absoluteString();
            if (route == Route::ClimbingRedirect) {
                location = target.filePath().lexically_normal().lexically_relative(pageFolder_).string();
                climbedTo_ = services.urlFor(path).resolve(location)->path();
            }
            services.handle("GET", path, [location](const services::LoggedRequest&) {
                return services::ServiceReply{302, "", "text/plain", {{"Location", location}}};
            });
            return services.urlFor(path);
        }
        services.handle("GET", path, [target](const services::LoggedRequest&) {
            return services::ServiceReply{
                200, "{\"url\":\"" + target.absoluteString() + "\"}", "application/json", {}};
        });
        std::optional<URL> field;
        bool done = false;
        URLConnection::sendAsynchronousRequest(
            URLRequest(services.urlFor(path)),
            [&](const std::optional<URLResponse>&, const Data& data, const std::optional<Error>&) {
                auto reply = Value::fromJSON(std::string(data.begin(), data.end()));
                const Value* text = reply ? reply->find("url") : nullptr;
                if (text && text->string())
                    field = URL::parse(*text->string());
                done = true;
            });
        EXPECT_TRUE(clock_.runUntil([&] { return done; }));
        EXPECT_TRUE(field);
        return field.value_or(target);
    }

    // ---- Web: the view's own load, a load for a page, and a page's navigations, scripts and images ----
    struct Browser {
        std::shared_ptr<WebView> view = std::make_shared<WebView>(Rect{0, 0, 320, 480});
        std::shared_ptr<webtest::RecordingDelegate> delegate = std::make_shared<webtest::RecordingDelegate>();
        explicit Browser(const ReadableFolder& grant) {
            view->setDelegate(delegate);
            view->setReadableFolder(grant);
        }
        std::string eval(const std::string& script) {
            return view->stringByEvaluatingJavaScriptFromString(script);
        }
    };
    // The page the page readers show (from a string): one in the folder under test.
    URL adPage() const { return URL::fileURL(pageFolder_ / "index.html"); }

    std::string shownOrRefused(Browser& b) {
        if (b.delegate->count("finish") > 0 &&
            b.eval("document.body.textContent").find(kMark) != std::string::npos)
            return kRead;
        if (b.delegate->count("fail -1102") > 0)
            return kRefused;
        std::string events;
        for (const auto& e : b.delegate->events)
            events += e + "; ";
        return events;
    }

public:
    // ---- The readers, each answering kRead, kRefused or what else happened (the table names them) ----
    std::string webViewLoad(const URL& url, const ReadableFolder& grant) {
        return webLoad(url, grant, false);
    }
    std::string webViewLoadForPage(const URL& url, const ReadableFolder& grant) {
        return webLoad(url, grant, true);
    }
    std::string webLoad(const URL& url, const ReadableFolder& grant, bool forPage) {
        Browser b(grant);
        if (forPage)
            b.view->loadRequest(URLRequest(url), adPage());
        else
            b.view->loadRequest(URLRequest(url));
        EXPECT_TRUE(clock_.runUntil([&] { return b.delegate->ended(); }));
        return shownOrRefused(b);
    }
    // Shows a page from the ad's folder with `html`; answers once it has finished.
    void showAdPage(Browser& b, const std::string& html) {
        b.view->loadHTMLString(html, adPage());
        EXPECT_TRUE(clock_.runUntil([&] { return b.delegate->count("finish") > 0; }));
    }
    std::string pageNavigation(const URL& url, const ReadableFolder& grant) {
        Browser b(grant);
        showAdPage(b, "<a id=go href=\"" + url.absoluteString() + "\">go</a>");
        b.delegate->events.clear();
        LogCapture log;
        b.view->clickLinkWithId("go");
        EXPECT_TRUE(
            clock_.runUntil([&] { return log.contains("refused navigation") || b.delegate->ended(); }));
        return log.contains("refused navigation") ? kRefused : shownOrRefused(b);
    }
    std::string pageScript(const URL& url, const ReadableFolder& grant) {
        Browser b(grant);
        showAdPage(b, "<script src=\"" + url.absoluteString() + "\"></script>");
        return b.eval("typeof ran") == "string" && b.eval("ran") == kMark ? kRead : kRefused;
    }
    std::string pageImage(const URL& url, const ReadableFolder& grant) {
        Browser b(grant);
        showAdPage(
            b, "<script>var image = ''; var img = new Image();"
               "img.onload = function () { image = 'load'; }; img.onerror = function () { image = 'error'; };"
               "img.src = '" +
                   url.absoluteString() + "';</script>");
        EXPECT_TRUE(clock_.runUntil([&] { return !b.eval("image").empty(); }));
        return b.eval("image") == "load" ? kRead : kRefused;
    }

    // ---- Media ----
    std::string moviePlayer(const URL& url, const ReadableFolder& grant) {
        auto player = MoviePlayerController::create(url, grant);
        mediatest::MovieLog log(player);
        player->prepareToPlay();
        auto preloaded = [&] {
            for (const auto& e : log.entries)
                if (e.name == MPMoviePlayerContentPreloadDidFinishNotification)
                    return true;
            return false;
        };
        EXPECT_TRUE(clock_.runUntil(preloaded));
        if (auto error = player->loadError())
            return error->code == kURLErrorNoPermissionsToReadFile ? kRefused
                                                                   : "error " + std::to_string(error->code);
        return player->duration() > 0 ? kRead : "no length";
    }
    std::string audioFile(const URL& url, const ReadableFolder& grant) {
        AudioFileID id = nullptr;
        const OSStatus status =
            AudioFileOpenURL(url, kAudioFileReadPermission, kAudioFileWAVEType, &id, grant);
        if (status == kAudioNoError) {
            AudioFileClose(id);
            return kRead;
        }
        return status == kAudioFilePermissionsError ? kRefused : "status " + std::to_string(status);
    }
    std::string audioPlayer(const URL& url, const ReadableFolder& grant) {
        Error error;
        if (AudioPlayer::create(url, grant, &error))
            return kRead;
        return error.code == kAudioFilePermissionsError ? kRefused : error.description();
    }
    std::string movieInfo(const URL& url, const ReadableFolder& grant) {
        Error error;
        if (MovieInfo::read(url.filePath(), grant, &error))
            return kRead;
        return error.code == kURLErrorNoPermissionsToReadFile ? kRefused : error.description();
    }
    // The targets are all media the demuxers read, so nothing read means refused.
    std::string movieDemuxer(const URL& url, const ReadableFolder& grant) {
        std::string why;
        return demuxMovie(url.filePath(), grant, "mov,mp4", why) ? kRead : kRefused;
    }
    std::string soundDemuxer(const URL& url, const ReadableFolder& grant) {
        return demuxCompressedSound(url.filePath(), grant, "mp3") ? kRead : kRefused;
    }

    // ---- The connection: reads no file at all, and never offers a file: target on ----
    std::string connection(const URL& url, const ReadableFolder&) {
        auto delegate = std::make_shared<nettest::RecordingDelegate>();
        URLConnection::create(URLRequest(url), delegate);
        EXPECT_TRUE(clock_.runUntil([&] { return delegate->ended(); }));
        // The caller's own first request is asked about as always; no file: target beyond it.
        for (const auto& offered : delegate->offeredURLs)
            if (auto parsed = URL::parse(offered);
                parsed && parsed->isFileURL() && offered != url.absoluteString())
                return "offered " + offered;
        if (delegate->finished)
            return delegate->body.find(kMark) != std::string::npos ? kRead : "finished";
        return delegate->error->code == kURLErrorNoPermissionsToReadFile
                   ? kRefused
                   : "fail " + std::to_string(delegate->error->code);
    }

    // The synchronous send, made on a thread of its own as its callers do (never the main one):
    // reads no file, and follows no redirect to one.
    std::string synchronousSend(const URL& url, const ReadableFolder&) {
        URLConnection::SynchronousResponse reply;
        std::thread worker([&] { reply = URLConnection::sendSynchronousRequest(URLRequest(url)); });
        worker.join();
        if (reply.error)
            return reply.error->code == kURLErrorNoPermissionsToReadFile
                       ? kRefused
                       : "fail " + std::to_string(reply.error->code);
        return std::string(reply.data.begin(), reply.data.end()).find(kMark) != std::string::npos
                   ? kRead
                   : "finished";
    }

    using Read = std::string (LocalFileReaders::*)(const URL&, const ReadableFolder&);
    struct Reader {
        const char* name;
        const char* file; // the kind of file it reads
        bool network;     // takes http(s) URLs too, so a redirect can reach it
        bool readsFiles;  // false: reads no local file, whatever it is granted
        Read read;
    };
    static const std::vector<Reader>& readers() {
        static const std::vector<Reader> all = {
            {"web view load", "page.html", true, true, &LocalFileReaders::webViewLoad},
            {"web view load for a page", "page.html", true, true, &LocalFileReaders::webViewLoadForPage},
            {"page navigation", "page.html", true, true, &LocalFileReaders::pageNavigation},
            {"page script", "script.js", true, true, &LocalFileReaders::pageScript},
            {"page image", "image.gif", true, true, &LocalFileReaders::pageImage},
            {"movie player", "clip.mov", true, true, &LocalFileReaders::moviePlayer},
            {"audio file reader", "tone.wav", false, true, &LocalFileReaders::audioFile},
            {"sound player", "tone.wav", false, true, &LocalFileReaders::audioPlayer},
            {"movie facts", "clip.mov", false, true, &LocalFileReaders::movieInfo},
            {"movie demuxer", "clip.mov", false, true, &LocalFileReaders::movieDemuxer},
            {"compressed sound demuxer", "silence.mp3", false, true, &LocalFileReaders::soundDemuxer},
            {"URL connection", "page.html", true, false, &LocalFileReaders::connection},
            {"synchronous send", "page.html", true, false, &LocalFileReaders::synchronousSend},
        };
        return all;
    }

    void TearDown() override {
        std::error_code ec;
        fs::remove_all(outsideHome_, ec);
        mediatest::MediaTest::TearDown();
    }

    fwtest::LoopbackServices services;
    const fs::path adFolder = home_ / "Library" / "Caches" / "ad";
    const fs::path documents = home_ / "Documents";
    // A place outside the device home, as a bundle's resources are.
    const fs::path outsideHome_ = uitest::makeTemporaryFolder("fw-outside-home");
    fs::path pageFolder_ = adFolder;
    int served_ = 0;
    std::string climbedTo_; // the server path a climbing redirect resolves to
};

TEST_F(LocalFileReaders, EachReadsOnlyItsGrantedFolderWhateverTheRoute) {
    struct Target {
        const char* name;
        std::function<URL(const std::string& file)> url;
        bool granted; // the reader is granted the ad's folder (else nothing)
        bool inside;
    };
    const std::string ad = adFolder.string();
    const std::string docs = documents.string();
    const Target targets[] = {
        {"the granted folder's own file", [&](const std::string& f) { return URL::fileURL(adFolder / f); },
         true, true},
        {"a reader granted nothing", [&](const std::string& f) { return URL::fileURL(adFolder / f); }, false,
         false},
        {"the person's file in Documents", [&](const std::string& f) { return URL::fileURL(documents / f); },
         true, false},
        {"climbing out of the folder",
         [&](const std::string& f) { return *URL::parse("file://" + ad + "/../../../Documents/" + f); }, true,
         false},
        {"a link inside leading out",
         [&](const std::string& f) { return URL::fileURL(adFolder / ("link-" + f)); }, true, false},
        {"upper-case scheme", [&](const std::string& f) { return *URL::parse("FILE://" + docs + "/" + f); },
         true, false},
    };
    for (const auto& reader : readers()) {
        for (Route route : {Route::Direct, Route::ReplyField, Route::Redirect, Route::ClimbingRedirect}) {
            const bool redirected = route == Route::Redirect || route == Route::ClimbingRedirect;
            if (redirected && !reader.network)
                continue;
            for (const auto& target : targets) {
                SCOPED_TRACE(std::string(reader.name) + ", " + routeName(route) + ", " + target.name);
                const ReadableFolder grant = target.granted ? fwtest::grantAt(adFolder) : ReadableFolder();
                const bool reads = reader.readsFiles && target.inside && !redirected;
                const URL url = routed(target.url(reader.file), route);
                const std::string outcome = (this->*reader.read)(url, grant);
                if (route != Route::ClimbingRedirect) {
                    EXPECT_EQ(outcome, reads ? kRead : kRefused);
                    continue;
                }
                // The relative path is resolved against the redirecting reply: the next hop asks
                // the server, which has nothing there, and no file is read.
                EXPECT_NE(outcome, kRead);
                EXPECT_FALSE(services.requestsTo(climbedTo_).empty()) << climbedTo_;
            }
        }
    }
}

// A folder of the app's granted by its name below a folder its owner holds, and reached through
// a link there (someone put a link at its name, or at a folder's on the way), grants nothing,
// even for what lies behind the link, whether the link was there when the grant was made or
// came before the first read; the same files granted by their own folder read as ever.
TEST_F(LocalFileReaders, AGrantedFolderReachedThroughALinkGrantsNothing) {
    const URL page = URL::fileURL(documents / "page.html");
    EXPECT_TRUE(ReadableFolder(*DeviceHome::documentsFolder()).allows(page));
    const auto library = *DeviceHome::libraryFolder();
    const fs::path linkedAd = home_ / "Library" / "Caches" / "linked-ad";
    const fs::path laterAd = home_ / "Library" / "Caches" / "later-ad";
    const ReadableFolder later(library, "Caches/later-ad");
    fs::create_symlink(documents, linkedAd);
    fs::create_symlink(documents, laterAd);
    EXPECT_FALSE(ReadableFolder(library, "Caches/linked-ad").allows(URL::fileURL(linkedAd / "page.html")));
    EXPECT_FALSE(later.allows(URL::fileURL(laterAd / "page.html")));
    EXPECT_FALSE(later.read(laterAd / "page.html", 4096));
    const fs::path linkedCaches = home_ / "Library" / "linked-caches";
    fs::create_symlink(home_ / "Library" / "Caches", linkedCaches);
    EXPECT_FALSE(ReadableFolder(library, "linked-caches/ad").allows(URL::fileURL(linkedCaches / "ad" / "page.html")));
    EXPECT_FALSE(ReadableFolder(library, "../Documents").allows(page)) << "a name that climbs grants nothing";
    EXPECT_TRUE(ReadableFolder(library, fs::path("Caches") / adFolder.filename())
                    .allows(URL::fileURL(adFolder / "page.html")));
}

// Every reader, every name below its folder that could lead out of it. Each name can reach no
// file but the person's own in Documents, so whatever reads is a read of the person's file:
// a link at the exact name, a link at a folder on the way, a missing folder and ".." before
// a link, and the folder renamed away after the grant with a link to Documents put at its
// name. The folder's own files are read all along, the last case included (the reader keeps
// reading the folder it was given). Folders inside the device home and outside it alike.
TEST_F(LocalFileReaders, NoNameBelowTheGrantedFolderLeadsOutOfIt) {
    struct Way {
        const char* name;
        bool swapAfterGrant; // the folder renamed away and a link to Documents put at its name
        std::string (*below)(const std::string& file);
        bool reads;
    };
    const Way ways[] = {
        {"its own file", false, [](const std::string& f) { return "own-" + f; }, true},
        {"a link at the exact name", false, [](const std::string& f) { return "link-" + f; }, false},
        {"a link at a folder on the way", false, [](const std::string& f) { return "linked/" + f; }, false},
        {"a missing folder and .. before a link", false,
         [](const std::string& f) { return "missing/../link-" + f; }, false},
        {"the same, the dots escaped", false, [](const std::string& f) { return "missing/%2e%2e/link-" + f; },
         false},
        {"swapped after the grant: the person's file", true, [](const std::string& f) { return f; }, false},
        {"swapped after the grant: its own file", true, [](const std::string& f) { return "own-" + f; }, true},
    };
    const fs::path bases[] = {home_ / "Library" / "Caches", outsideHome_};
    const std::vector<std::string> files = {"page.html", "script.js", "image.gif",
                                            "clip.mov",  "tone.wav",  "silence.mp3"};
    int made = 0;
    for (const auto& reader : readers()) {
        if (!reader.readsFiles)
            continue;
        for (const auto& base : bases) {
            for (const auto& way : ways) {
                SCOPED_TRACE(std::string(reader.name) + ", " + way.name + ", in " + base.string());
                const fs::path folder = base / ("granted-" + std::to_string(++made));
                fs::create_directories(folder);
                for (const auto& file : files) {
                    fs::copy_file(adFolder / file, folder / ("own-" + file));
                    fs::create_symlink(documents / file, folder / ("link-" + file));
                }
                fs::create_symlink(documents, folder / "linked");
                pageFolder_ = folder;

                const ReadableFolder grant = fwtest::grantAt(folder);
                if (way.swapAfterGrant) {
                    fs::rename(folder, folder.string() + "-away");
                    fs::create_symlink(documents, folder);
                }
                const auto url = URL::parse("file://" + folder.string() + "/" + way.below(reader.file));
                ASSERT_TRUE(url);
                const std::string outcome = (this->*reader.read)(*url, grant);
                EXPECT_EQ(outcome == kRead, way.reads) << outcome;
            }
        }
    }
}

// A container that names other files (a list of files to play one after the other) opens none
// of them, even when the caller names that container's demuxer itself: the container library
// opens no file by path, whichever way the list names it, and speaks no protocol. The movie
// it names is read when it is handed over itself.
TEST_F(LocalFileReaders, AContainerThatNamesOtherFilesOpensNone) {
    const fs::path movie = documents / "clip.mov";
    std::string why;
    {
        UniqueFd fd{::open(movie.c_str(), O_RDONLY | O_CLOEXEC)};
        ASSERT_TRUE(demuxMovie(fd.get(), "mov,mp4", why)) << why;
    }
    // A plain name is taken from the process's working folder (here, the person's Documents).
    struct WorkingFolder {
        fs::path before = fs::current_path();
        explicit WorkingFolder(const fs::path& folder) { fs::current_path(folder); }
        ~WorkingFolder() { fs::current_path(before); }
    } working(documents);
    const std::string names[] = {"clip.mov",
                                 "./clip.mov",
                                 movie.string(),
                                 "file:" + movie.string(),
                                 "file://" + movie.string(),
                                 "../../../Documents/clip.mov"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const fs::path list = adFolder / "list.txt";
        mediatest::writeFile(list, "ffconcat version 1.0\nfile '" + name + "'\n");
        UniqueFd fd{::open(list.c_str(), O_RDONLY | O_CLOEXEC)};
        ASSERT_TRUE(fd);
        EXPECT_FALSE(demuxMovie(fd.get(), "concat,mov,mp4", why));
        EXPECT_FALSE(demuxCompressedSound(fd.get(), "concat,mp3"));
    }
}

} // namespace
