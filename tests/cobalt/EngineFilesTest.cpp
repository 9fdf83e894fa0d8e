// The engine's files in the person's Documents: what the making of the store removes (only
// what the engine made), the count of the bound on the engine's files (taken from the disk once
// and kept by every change), and the folders a script's write goes through (held, never a link
// or a file someone put at their names).
#include <sqlite3.h>

#include <functional>
#include <map>
#include <sstream>

#include "CobaltTestSupport.h"
#include "cobalt/CBAsyncCommand.h"
#include "cobalt/CBClientManager.h"
#include "cobalt/CBDatabase.h"
#include "cobalt/CBJavascriptBridge.h"
#include "cobalt/CBLibraryHandlers.h"
#include "cobalt/CBMadeItems.h"
#include "cobalt/CBPaths.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FolderBudget.h"
#include "platform/foundation/Log.h"
#include "services/VellumAdEndpoints.h"

namespace {

using namespace cobalt;
using platform::Value;
namespace fs = std::filesystem;

class EngineFilesTest : public cobalttest::CobaltTest {
protected:
    fs::path content() const { return store() / "Content"; }
    fs::path config() const { return store() / "Config"; }

    // Unpacks `entries` into `destination` as a script's unpacking does (from the engine's
    // transient file).
    void unpack(const fs::path& destination, const std::vector<services::ZipEntry>& entries) {
        CBIOWriteRequest::requestWithNewFilePath(CBPaths::transientZipPath().string(),
                                                 bytes(services::makeZipArchive(entries)))
            ->execute();
        CBIOUnzipRequest::requestWithSourceZipFilePath(CBPaths::transientZipPath().string(), destination.string())
            ->execute();
    }
    static platform::Data bytes(const std::string& text) { return platform::Data(text.begin(), text.end()); }
    static void writeFile(const fs::path& file, const std::string& text, bool append = false) {
        CBIOWriteRequest::requestWithPath(file.string(), bytes(text), append)->execute();
    }
    static void remove(const fs::path& item) { CBIODeleteRequest::requestWithPathToDelete(item.string())->execute(); }

    // What the engine made in its two folders, counted afresh from the disk.
    static std::uint64_t freshCount() {
        std::uint64_t total = 0;
        for (const auto& [area, folder] : {std::pair{CBMadeItems::Area::Content, "Content"},
                                           std::pair{CBMadeItems::Area::Config, "Config"}})
            for (const auto& name : CBMadeItems::madeNames(area))
                total += platform::FolderBudget::costOf(*platform::DeviceHome::documentsFolder(),
                                                        fs::path("CB") / folder / name);
        return total;
    }
};

// The person's files in the content and client folders (the drive lists Documents/CB, so a
// person may put files there) survive every way the store is made afresh, beside the engine's
// own items, which go; the log names what was left.
TEST_F(EngineFilesTest, MakingTheStoreRemovesOnlyWhatTheEngineMade) {
    enum class Making { FileGoneBeforeARun, FileGoneWhileRunning, AnotherVersion };
    const std::pair<const char*, Making> cases[] = {
        {"a run after the store file went away", Making::FileGoneBeforeARun},
        {"the store file gone while the engine runs", Making::FileGoneWhileRunning},
        {"a store of another version", Making::AnotherVersion},
    };
    const std::map<fs::path, std::string> persons{
        {content() / "Photos" / "beach.jpg", "the person's photo"},
        {content() / "notes.txt", "the person's notes"},
        {config() / "MyScripts" / "a.js", "the person's script"},
        {config() / "readme.txt", "the person's readme"},
        {store() / "thesis.docx", "the person's thesis"},
    };
    const std::string client = std::to_string(kSessionStart) + "_2.0";
    for (const auto& [what, making] : cases) {
        SCOPED_TRACE(what);
        fs::remove_all(store());
        fs::remove_all(CBPaths::cbCacheDir());
        CBMadeItems::resetForTesting();
        for (const auto& [file, text] : persons)
            write(file, text);

        // The first run makes the store: nothing of the person's goes.
        platform::LogCapture firstLog;
        auto database = CBDatabase::create();
        database->init();
        ASSERT_TRUE(database->isOpen());
        for (const auto& [file, text] : persons)
            EXPECT_EQ(read(file), text) << file;
        EXPECT_TRUE(firstLog.contains("left 2 item(s) in " + content().string() +
                                      ": Photos, notes.txt"));

        // The engine's own work: a script's file and unpacked ad beside the person's, and a client.
        writeFile(content() / "engine.txt", "the engine's");
        unpack(content() / "cbBanner" / "7", {{"index.html", "ad"}});
        auto manager = CBClientManager::create();
        const auto reply = Value::fromJSON(R"({"status":"AllOkay","content":{"clientResponse":{
            "clientVersion":"2.0","source":{"display":"// display","driver":"// driver"}}}})");
        ASSERT_TRUE(reply);
        manager->synchronizeWithServerCallback(*reply);
        ASSERT_TRUE(waitFor([&] { return manager->clientVersion() == "2.0"; }));
        const std::vector<fs::path> engines{content() / "engine.txt", content() / "cbBanner" / "7" / "index.html",
                                            config() / client / "driver.js", config() / "driver.js",
                                            config() / "display.js"};
        for (const auto& item : engines)
            ASSERT_TRUE(fs::exists(fs::symlink_status(item))) << item;

        platform::LogCapture log;
        switch (making) {
        case Making::FileGoneBeforeARun:
            database.reset();
            fs::remove(store() / "cobaltdb.sql");
            database = CBDatabase::create();
            database->init();
            break;
        case Making::FileGoneWhileRunning:
            fs::remove(store() / "cobaltdb.sql");
            ASSERT_TRUE(database->recoverIfGone());
            break;
        case Making::AnotherVersion:
            database->sqlExecute("UPDATE settings SET data='3.1.1' WHERE id='version'");
            database.reset();
            database = CBDatabase::create();
            database->init();
            break;
        }
        ASSERT_TRUE(database->isOpen());
        for (const auto& [file, text] : persons)
            EXPECT_EQ(read(file), text) << file;
        for (const auto& item : engines)
            EXPECT_FALSE(fs::exists(fs::symlink_status(item))) << item;
        EXPECT_FALSE(fs::exists(content() / "cbBanner"));
        EXPECT_FALSE(fs::exists(config() / client));
        EXPECT_TRUE(log.contains("left 2 item(s) in " + content().string() +
                                 ": Photos, notes.txt"));
        EXPECT_TRUE(log.contains("left 2 item(s) in " + config().string() +
                                 ": MyScripts, readme.txt"));
        database.reset();
    }
}

// An item at a name the engine once made that is no longer what the engine made (the person
// replaced the engine's file by a folder of theirs) is the person's and stays.
TEST_F(EngineFilesTest, AnItemThePersonPutAtAnEnginesNameStays) {
    fs::create_directories(content());
    writeFile(content() / "ad", "the engine's file");
    ASSERT_TRUE(CBMadeItems::isRecorded(CBMadeItems::Area::Content, "ad"));
    fs::remove(content() / "ad");
    write(content() / "ad" / "photo.jpg", "the person's photo");
    auto database = CBDatabase::create();
    database->init();
    EXPECT_EQ(read(content() / "ad" / "photo.jpg"), "the person's photo");
}

// The record keeps the birth time of what the engine made, where the file system reports one:
// an item at a recorded name with the recorded device and inode but born at another time (the
// engine's item went and a new one took its inode) is not the engine's and stays when the
// store is made afresh. A record written without birth times (by an earlier engine) is still
// read: its items are judged by device and inode and go.
TEST_F(EngineFilesTest, TheRecordTellsAReusedInodeFromTheEnginesItem) {
    const fs::path record = CBPaths::cbCacheDir() / CBMadeItems::kRecordFileName;
    // Each case rewrites the fields "b<birth>" of the record's lines.
    const std::pair<const char*, std::function<std::string(const std::string&)>> cases[] = {
        {"the record as written", [](const std::string& field) { return field; }},
        {"an earlier engine's record, without birth times", [](const std::string&) { return std::string(); }},
        {"an item born at another time than recorded",
         [](const std::string& field) { return " b" + std::to_string(std::stoull(field.substr(2)) - 1); }},
    };
    for (const auto& [what, rewrite] : cases) {
        SCOPED_TRACE(what);
        fs::remove_all(store());
        fs::remove_all(CBPaths::cbCacheDir());
        CBMadeItems::resetForTesting();
        fs::create_directories(content());
        writeFile(content() / "ad", "the engine's file");
        ASSERT_TRUE(CBMadeItems::isRecorded(CBMadeItems::Area::Content, "ad"));
        const std::string written = read(record);
        if (written.find(" b") == std::string::npos)
            GTEST_SKIP() << "the file system here reports no birth time";
        // The items' lines; the store folder's line ("H ...") keeps its own.
        std::string text;
        std::istringstream lines(written);
        for (std::string line; std::getline(lines, line);) {
            const auto field = line.find(" b");
            if (!line.starts_with("H ") && field != std::string::npos)
                line = line.substr(0, field) + rewrite(line.substr(field));
            text += line + '\n';
        }
        write(record, text);
        CBMadeItems::resetForTesting();
        // The first store made removes what the record says the engine made.
        auto database = CBDatabase::create();
        database->init();
        const bool reused = std::string(what).starts_with("an item born");
        EXPECT_EQ(fs::exists(content() / "ad"), reused);
    }
}

// The count of the engine's files is taken from the disk once; every write, overwrite, removal
// and unpacking keeps it equal to a fresh count, without walking the folders again.
TEST_F(EngineFilesTest, TheCountFollowsEveryChangeWithoutAWalk) {
    fs::create_directories(content());
    write(content() / "earlier.txt", std::string(5000, 'e')); // what an earlier run left counts
    CBMadeItems::recordMade(content() / "earlier.txt");
    auto budget = CBPaths::engineFilesBudget();
    budget->measure();
    const auto walks = budget->measurements();
    const fs::path ad = content() / "ad";
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"an unpacking makes folders and files",
         [&] { unpack(ad / "1", {{"img/", ""}, {"img/a.png", std::string(5000, 'p')}, {"index.html", "x"}}); }},
        {"a new file", [&] { writeFile(ad / "1" / "new.txt", "0123456789"); }},
        {"an overwrite that grows", [&] { writeFile(ad / "1" / "img" / "a.png", std::string(9000, 'q')); }},
        {"an overwrite that shrinks", [&] { writeFile(ad / "1" / "img" / "a.png", "q"); }},
        {"an append", [&] { writeFile(ad / "1" / "new.txt", std::string(8000, 'a'), true); }},
        {"an unpacking over what is there",
         [&] { unpack(ad / "1", {{"index.html", std::string(6000, 'y')}, {"more/b.txt", "b"}}); }},
        {"a folder removed", [&] { remove(ad / "1" / "img"); }},
        {"a file removed", [&] { remove(ad / "1" / "new.txt"); }},
        {"a file written over the earlier run's", [&] { writeFile(content() / "earlier.txt", "e"); }},
        {"another unpacking", [&] { unpack(ad / "2", {{"c.txt", std::string(100, 'c')}}); }},
        {"a tree removed", [&] { remove(ad); }},
    };
    for (const auto& [what, step] : steps) {
        SCOPED_TRACE(what);
        step();
        EXPECT_EQ(budget->used(), freshCount());
        EXPECT_EQ(budget->measurements(), walks);
    }
    // At the bound, a refused write walks nothing, and leaves nothing on the disk.
    const std::uint64_t filler = budget->available() - platform::FolderBudget::kBlockBytes;
    ASSERT_TRUE(budget->reserve(filler));
    for (int i = 0; i < 50; ++i)
        writeFile(content() / ("refused" + std::to_string(i)), std::string(2 * platform::FolderBudget::kBlockBytes, 'r'));
    EXPECT_EQ(budget->measurements(), walks);
    EXPECT_FALSE(fs::exists(content() / "refused0"));
    budget->release(filler);
    EXPECT_EQ(budget->used(), freshCount());
}

// A script's write goes through the folder the engine made or opened for it and holds: a link
// or a file someone put at a folder's name on the way fails the write, is left as it was, and
// takes nothing of the bound.
class ScriptFoldersTest : public EngineFilesTest {
protected:
    void SetUp() override {
        webView = std::make_shared<platform::WebView>();
        bridge = CBJavascriptBridge::bridgeInMode(CBJavascriptBridge::kBG, webView, nullptr);
        bridge->addCommandHandler(std::make_shared<CBStandardCommandHandler>());
        bridge->loadJavascriptString("var loaded = 1;", "", platform::URL::parse("file:///tmp/"));
        ASSERT_TRUE(waitFor([&] { return !bridge->isLoading() && bridge->isCBJSLoaded(); }, 0.01));
    }
    void TearDown() override { bridge->halt(); }
    void run(const std::string& script) {
        webView->stringByEvaluatingJavaScriptFromString(script);
        while (webView->stringByEvaluatingJavaScriptFromString("g_commandQueue.length") != "0")
            bridge->poll();
    }

    std::shared_ptr<platform::WebView> webView;
    std::shared_ptr<CBJavascriptBridge> bridge;
};

TEST_F(ScriptFoldersTest, ALinkOrAFileAtAFoldersNameFailsTheWrite) {
    const fs::path person = documents() / "Holiday";
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* written; // relative to Documents
    };
    const Case cases[] = {
        {"a link at the folder's name", [&] { fs::create_directory_symlink(person, content() / "ad"); },
         "CB/Content/ad/x.txt"},
        {"a file at the folder's name", [&] { write(content() / "ad", "the person's file"); }, "CB/Content/ad/x.txt"},
        {"a file at a folder's name on the way", [&] { write(content() / "ad", "the person's file"); },
         "CB/Content/ad/sub/deeper/x.txt"},
        {"a link at the content folder's name",
         [&] {
             fs::remove(content());
             fs::create_directory_symlink(person, content());
         },
         "CB/Content/x.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(store());
        fs::remove_all(person);
        write(person / "photo.jpg", "the person's photo");
        fs::create_directories(content());
        c.plant();
        auto budget = CBPaths::engineFilesBudget();
        budget->measure();
        platform::LogCapture log;
        run(std::string("BridgeLib.fileWriteString(\"") + c.written + "\", \"the script's\");");
        EXPECT_EQ(read(person / "photo.jpg"), "the person's photo");
        EXPECT_EQ(std::distance(fs::directory_iterator(person), fs::directory_iterator{}), 1);
        if (fs::is_regular_file(fs::symlink_status(content() / "ad"))) {
            EXPECT_EQ(read(content() / "ad"), "the person's file");
        }
        EXPECT_FALSE(fs::exists(documents() / c.written));
        EXPECT_EQ(budget->used(), freshCount());
        EXPECT_FALSE(log.lines().empty()) << "the failure is said";
    }
}

} // namespace
