// The engine's start measures what the engine made in its folders in the person's Documents,
// as its record says, off the main thread: a person's items beside them (however many) are
// neither counted against the engine's bound nor walked by the start. A measure never holds up
// a writer, and what a writer adds while it runs is counted.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CobaltTestSupport.h"
#include "cobalt/CBController.h"
#include "cobalt/CBDatabase.h"
#include "cobalt/CBMadeItems.h"
#include "cobalt/CBPaths.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FolderBudget.h"

namespace {

using namespace cobalt;
namespace fs = std::filesystem;

class EngineFilesMeasureTest : public cobalttest::CobaltTest {
protected:
    fs::path content() const { return store() / "Content"; }
    fs::path config() const { return store() / "Config"; }
};

// The engine made an ad's folder and a file in the content folder and a client folder in Config
// in an earlier run; the person keeps many files and folders beside them, with names like the
// engine's. The start counts the engine's items and nothing of the person's, and measures them
// on another thread than the main one.
TEST_F(EngineFilesMeasureTest, TheStartMeasuresOnlyWhatTheEngineMadeOffTheMainThread) {
    // The store of the earlier run, which the start keeps (a store made afresh takes the
    // engine's items with it).
    CBDatabase::create()->init();
    write(content() / "cbBanner" / "7" / "index.html", std::string(5000, 'a'));
    write(content() / "cbBanner" / "7" / "img" / "a.png", std::string(100, 'p'));
    write(content() / "report.txt", std::string(9000, 'r'));
    write(config() / "1700000000000_1.0" / "driver.js", std::string(3000, 'd'));
    for (const auto& item : {content() / "cbBanner", content() / "report.txt", config() / "1700000000000_1.0"})
        CBMadeItems::recordMade(item);
    const auto documents = platform::DeviceHome::documentsFolder();
    ASSERT_TRUE(documents);
    std::uint64_t engines = 0;
    for (const auto& item : {fs::path("CB/Content/cbBanner"), fs::path("CB/Content/report.txt"),
                             fs::path("CB/Config/1700000000000_1.0")})
        engines += platform::FolderBudget::costOf(*documents, item);
    ASSERT_GT(engines, 0u);

    // The person's: files at the first level and in folders of their own, in both folders.
    for (int i = 0; i < 400; ++i)
        write(content() / ("photo" + std::to_string(i) + ".jpg"), std::string(4097, 'x'));
    for (int i = 0; i < 400; ++i)
        write(content() / "holiday" / ("clip" + std::to_string(i)), "c");
    write(content() / "cbBanner.bak" / "index.html", std::string(50000, 'b'));
    write(config() / "1700000000001_2.0" / "driver.js", std::string(50000, 'm'));
    write(config() / "notes.txt", std::string(20000, 'n'));

    auto budget = CBPaths::engineFilesBudget();
    const auto walks = budget->measurements();
    auto controller = CBController::sharedController();
    ASSERT_TRUE(time.runUntil([&] { return controller->storeReady(); }));
    EXPECT_EQ(budget->measurements(), walks + 1) << "the start measures once";
    EXPECT_NE(budget->lastMeasuredOn(), std::this_thread::get_id()) << "not on the main thread";
    EXPECT_EQ(budget->used(), engines) << "only the engine's items count";
    EXPECT_TRUE(fs::exists(content() / "photo399.jpg"));
    EXPECT_TRUE(fs::exists(config() / "notes.txt"));
}

// A measure holds no lock that a writer needs: a writer on another thread reserves room while
// the measure reads the disk, and what it took counts on top of what the measure found.
TEST_F(EngineFilesMeasureTest, AWriterIsNotHeldUpByAMeasureAndItsRoomCounts) {
    write(content() / "own.txt", std::string(8000, 'o'));
    std::mutex mutex;
    std::condition_variable changed;
    bool listing = false, reserved = false, reservedWhileListing = false;
    int measures = 0;
    const auto documents = platform::DeviceHome::documentsFolder();
    ASSERT_TRUE(documents);
    platform::FolderBudget budget(*documents, {fs::path("CB") / "Content"}, 1024 * 1024, [&] {
        std::unique_lock lock(mutex);
        // The second measure waits, in the middle of its reading, for the writer's reservation
        // (a measure that held the count up would never see it: it gives up after a while, so
        // that the test fails rather than hangs).
        if (++measures == 2) {
            listing = true;
            changed.notify_all();
            reservedWhileListing = changed.wait_for(lock, std::chrono::seconds(30), [&] { return reserved; });
        }
        return std::vector<fs::path>{fs::path("CB") / "Content" / "own.txt"};
    });
    const std::uint64_t own = platform::FolderBudget::cost(8000);
    EXPECT_EQ(budget.used(), own);
    std::thread measuring([&] { budget.measure(); });
    std::thread writer([&] {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return listing; });
        }
        EXPECT_TRUE(budget.reserve(3 * platform::FolderBudget::kBlockBytes));
        std::lock_guard lock(mutex);
        reserved = true;
        changed.notify_all();
    });
    writer.join();
    measuring.join();
    EXPECT_TRUE(reservedWhileListing) << "the writer waited for the measure";
    EXPECT_EQ(budget.measurements(), 2u);
    EXPECT_EQ(budget.used(), own + 3 * platform::FolderBudget::kBlockBytes);
}

} // namespace
