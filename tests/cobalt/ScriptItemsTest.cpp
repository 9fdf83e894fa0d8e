// What a script may do to the items in the ads' content, by every route a script writes or
// removes by: it makes new items, and replaces or deletes only items the engine made. A
// person's file or folder there (the drive lists Documents/CB among the person's files) is
// left as it is, and the log names what was refused.
#include <functional>
#include <map>

#include "CobaltTestSupport.h"
#include "cobalt/CBCodecs.h"
#include "cobalt/CBJavascriptBridge.h"
#include "cobalt/CBLibraryHandlers.h"
#include "cobalt/CBMadeItems.h"
#include "platform/foundation/Log.h"
#include "services/VellumAdEndpoints.h"
#include "support/LoopbackServices.h"

namespace {

using namespace cobalt;
namespace fs = std::filesystem;

class ScriptItemsTest : public cobalttest::CobaltTest {
protected:
    void SetUp() override {
        services.handle("GET", "/items/text", [](const services::LoggedRequest&) {
            return services::ServiceReply{200, "the download's", "text/plain", {}};
        });
        services.handle("GET", "/items/ad.zip", [](const services::LoggedRequest&) {
            return services::ServiceReply{200, services::makeZipArchive({{"index.html", "the archive's"}}),
                                          "application/zip", {}};
        });
        webView = std::make_shared<platform::WebView>();
        bridge = CBJavascriptBridge::bridgeInMode(CBJavascriptBridge::kBG, webView, nullptr);
        bridge->addCommandHandler(std::make_shared<CBStandardCommandHandler>());
        bridge->loadJavascriptString("var loaded = 1;", "", platform::URL::parse("file:///tmp/"));
        ASSERT_TRUE(waitFor([&] { return !bridge->isLoading() && bridge->isCBJSLoaded(); }, 0.01));
    }
    void TearDown() override { bridge->halt(); }

    // Runs `script`, whose last command sets window.r (at once, or from its callback), and
    // waits until it is set.
    void run(const std::string& script) {
        webView->stringByEvaluatingJavaScriptFromString("window.r = undefined; " + script);
        ASSERT_TRUE(waitFor([&] {
            bridge->poll();
            return webView->stringByEvaluatingJavaScriptFromString("g_commandQueue.length") == "0" &&
                   webView->stringByEvaluatingJavaScriptFromString("typeof window.r") != "undefined";
        }, 0.01));
    }

    fs::path content() const { return store() / "Content"; }

    fwtest::LoopbackServices services;
    std::shared_ptr<platform::WebView> webView;
    std::shared_ptr<CBJavascriptBridge> bridge;
};

// Every route × what stands at the name it acts on: a person's file, a person's folder (the
// route acting inside it or on it), an item the engine made, and a free name.
TEST_F(ScriptItemsTest, AScriptChangesOnlyWhatTheEngineMade) {
    struct Route {
        const char* name;
        // The script acting on `target` (relative to Documents); window.r is set once it is done.
        std::function<std::string(const std::string& target)> script;
        bool removes;        // deletes what is at the target, rather than writing it
        bool folderTarget;   // the target names a folder (an unpacking's destination)
    };
    const std::string done = "BridgeLib.callback('window.r=1');";
    const Route routes[] = {
        {"fileWriteString",
         [&](const std::string& t) { return "BridgeLib.fileWriteString('" + t + "', 'the script\\'s');" + done; }, false,
         false},
        {"fileWriteBase64String",
         [&](const std::string& t) { return "BridgeLib.fileWriteBase64String('" + t + "', 'eA==');" + done; }, false,
         false},
        {"writeFileWithContentsOfURLWithCallback",
         [&](const std::string& t) {
             return "BridgeLib.writeFileWithContentsOfURLWithCallback('" + t + "', '" + services.url("/items/text") +
                    "', 'window.r=%d');";
         },
         false, false},
        {"unzipContentsOfURLToFolderWithCallback",
         [&](const std::string& t) {
             return "BridgeLib.unzipContentsOfURLToFolderWithCallback('" + services.url("/items/ad.zip") + "', '" + t +
                    "', 'window.r=%d');";
         },
         false, true},
        {"unzipFileToFolderWithCallback (the archive afterwards removed)",
         [&](const std::string& t) {
             return "BridgeLib.unzipFileToFolderWithCallback('" + t + "', 'CB/Content/unpacked', 'window.r=%d');";
         },
         true, false},
        {"deleteFile", [&](const std::string& t) { return "BridgeLib.deleteFile('" + t + "');" + done; }, true,
         false},
    };
    enum class Standing { PersonsFile, InsidePersonsFolder, PersonsFolder, EnginesItem, Free };
    const std::pair<const char*, Standing> standings[] = {
        {"a person's file", Standing::PersonsFile},
        {"inside a person's folder", Standing::InsidePersonsFolder},
        {"a person's folder", Standing::PersonsFolder},
        {"an item the engine made", Standing::EnginesItem},
        {"a free name", Standing::Free},
    };
    const std::string archive = services::makeZipArchive({{"index.html", "the person's archive"}});
    for (const auto& route : routes)
        for (const auto& [standingName, standing] : standings) {
            SCOPED_TRACE(std::string(route.name) + " on " + standingName);
            fs::remove_all(store());
            CBMadeItems::resetForTesting();
            fs::create_directories(content());
            // The person's items, which no route may change.
            const std::map<fs::path, std::string> persons{
                {content() / "notes.txt", route.folderTarget ? "the person's notes" : archive},
                {content() / "Trip" / "photo.jpg", "the person's photo"},
            };
            for (const auto& [file, text] : persons)
                write(file, text);
            // What the route is pointed at.
            std::string target;
            switch (standing) {
            case Standing::PersonsFile: target = "CB/Content/notes.txt"; break;
            case Standing::InsidePersonsFolder: target = "CB/Content/Trip/x"; break;
            case Standing::PersonsFolder: target = "CB/Content/Trip"; break;
            case Standing::EnginesItem:
                target = "CB/Content/mine";
                if (route.folderTarget)
                    run("BridgeLib.fileWriteString('CB/Content/mine/earlier.txt', 'x');" + done);
                else
                    run("BridgeLib.fileWriteBase64String('CB/Content/mine', '" +
                        CBBase64::base64StringWithData(platform::Data(archive.begin(), archive.end())) + "');" + done);
                ASSERT_TRUE(CBMadeItems::isRecorded(CBMadeItems::Area::Content, "mine"));
                break;
            case Standing::Free: target = "CB/Content/new"; break;
            }
            const bool onPersons = standing == Standing::PersonsFile || standing == Standing::InsidePersonsFolder ||
                                   standing == Standing::PersonsFolder;
            const fs::path at = documents() / target;
            const bool wasThere = fs::exists(fs::symlink_status(at));
            platform::LogCapture log;
            run(route.script(target));

            for (const auto& [file, text] : persons)
                EXPECT_EQ(read(file), text) << file;
            // A folder gone fails the row (it lists as empty), not the rows after it.
            std::error_code gone;
            EXPECT_EQ(std::distance(fs::directory_iterator(content() / "Trip", gone), fs::directory_iterator{}), 1)
                << "nothing is added to the person's folder, nor is it removed";
            if (onPersons) {
                // Refused (or, acting on something missing, nothing to do): said in the log
                // whenever a person's item was in the way.
                if (wasThere) {
                    EXPECT_TRUE(log.contains("the engine did not make")) << "the refusal is not in the log";
                }
                continue;
            }
            if (route.removes) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(at))) << "the engine's own item is removed";
                EXPECT_FALSE(CBMadeItems::isRecorded(CBMadeItems::Area::Content, fs::path(target).filename()));
            } else {
                EXPECT_TRUE(fs::exists(at)) << "the engine writes and makes its own items";
                EXPECT_TRUE(CBMadeItems::isRecorded(CBMadeItems::Area::Content, fs::path(target).filename()));
            }
        }
}

} // namespace
