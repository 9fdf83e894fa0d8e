// The engine's record of what it made, against a person's items that look like the engine's: a
// file named as a staged write's file beside the name a script writes, an item that took the
// inode of one the engine removed (on a file system without birth times), and a record whose
// lines keep no witness of which item they meant.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>

#include "CobaltTestSupport.h"
#include "cobalt/CBAsyncCommand.h"
#include "cobalt/CBMadeItems.h"
#include "cobalt/CBPaths.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProcessInfo.h"
#include "services/VellumAdEndpoints.h"
#include "support/NoBirthTimeMount.h"

namespace {

using namespace cobalt;
namespace fs = std::filesystem;

class MadeItemsTest : public cobalttest::CobaltTest {
protected:
    MadeItemsTest() { CBMadeItems::resetForTesting(); }
    ~MadeItemsTest() override { CBMadeItems::resetForTesting(); }

    static fs::path content() { return CBPaths::cbContentDir(); }
    static platform::Data bytes(const std::string& text) { return platform::Data(text.begin(), text.end()); }
    static void writeFile(const fs::path& file, const std::string& text) {
        CBIOWriteRequest::requestWithPath(file.string(), bytes(text), false)->execute();
    }
    // Unpacks `entries` into `destination` as a script's unpacking does (from the engine's
    // transient file): the engine makes the folder.
    static void unpack(const fs::path& destination, const std::vector<services::ZipEntry>& entries) {
        CBIOWriteRequest::requestWithNewFilePath(CBPaths::transientZipPath().string(),
                                                 bytes(services::makeZipArchive(entries)))
            ->execute();
        CBIOUnzipRequest::requestWithSourceZipFilePath(CBPaths::transientZipPath().string(), destination.string())
            ->execute();
    }
    static void remove(const fs::path& item) { CBIODeleteRequest::requestWithPathToDelete(item.string())->execute(); }
    static ino_t inodeOf(const fs::path& item) {
        struct stat st {};
        return ::lstat(item.c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

// A script writes a new file beside a person's files whose names have the form of a staged
// write's file for that name: they keep their bytes, on the tests' file system and on one
// without birth times.
TEST_F(MadeItemsTest, AScriptsWriteLeavesAPersonsFileNamedAsAStagedFile) {
    fwtest::NoBirthTimeMount mount;
    std::vector<std::pair<const char*, fs::path>> places{{"the tests' file system", fs::path()}};
    if (mount.mounted())
        places.emplace_back("a file system without birth times", mount.root());
    else
        std::cerr << "[ note ] only the tests' file system: " << mount.whyNot() << "\n";
    for (const auto& [what, root] : places) {
        SCOPED_TRACE(what);
        std::optional<fwtest::TemporaryHome> there;
        if (!root.empty()) {
            const char* before = std::getenv("TMPDIR");
            const std::string previous = before ? before : "";
            ::setenv("TMPDIR", root.c_str(), 1);
            there.emplace();
            before ? ::setenv("TMPDIR", previous.c_str(), 1) : ::unsetenv("TMPDIR");
            CBMadeItems::resetForTesting();
        }
        fs::create_directories(content());
        const fs::path persons = content() / ("report.pdf.tmp-" + platform::ProcessInfo::globallyUniqueString());
        write(persons, "the person's draft");
        writeFile(content() / "report.pdf", "the script's report");
        EXPECT_EQ(read(content() / "report.pdf"), "the script's report");
        EXPECT_EQ(read(persons), "the person's draft");
        // Written again over its own file.
        writeFile(content() / "report.pdf", "the script's second report");
        EXPECT_EQ(read(content() / "report.pdf"), "the script's second report");
        EXPECT_EQ(read(persons), "the person's draft");
        there.reset();
        CBMadeItems::resetForTesting();
    }
}

// On a file system without birth times, the engine's file and folder go (the person deletes
// them, so the engine's record still names them, with their device and inode), and a person's
// file and folder, made next, take their very inodes and are moved to their names: a script's
// delete leaves both, and the log says why.
TEST_F(MadeItemsTest, AnItemGivenTheEnginesFreedInodeIsNotTheEngines) {
    fwtest::NoBirthTimeMount mount;
    if (!mount.mounted())
        GTEST_SKIP() << mount.whyNot();
    const char* before = std::getenv("TMPDIR");
    const std::string previous = before ? before : "";
    ::setenv("TMPDIR", mount.root().c_str(), 1);
    std::optional<fwtest::TemporaryHome> there;
    there.emplace();
    before ? ::setenv("TMPDIR", previous.c_str(), 1) : ::unsetenv("TMPDIR");
    CBMadeItems::resetForTesting();

    fs::create_directories(content());
    writeFile(content() / "own.txt", "the engine's file");
    unpack(content() / "ownd", {{"inside.txt", "the engine's folder"}});
    ASSERT_TRUE(CBMadeItems::isRecorded(CBMadeItems::Area::Content, "own.txt"));
    ASSERT_TRUE(CBMadeItems::isRecorded(CBMadeItems::Area::Content, "ownd"));
    const ino_t file = inodeOf(content() / "own.txt");
    const ino_t folder = inodeOf(content() / "ownd");
    fs::remove(content() / "own.txt");
    fs::remove_all(content() / "ownd");
    ASSERT_FALSE(fs::exists(content() / "own.txt"));
    ASSERT_FALSE(fs::exists(content() / "ownd"));

    // The person makes folders and files beside them until one of each has the inode the
    // engine's had (the file system gives freed inodes out again at once), and names them so.
    ::sync(); // the removals committed, so that their inodes are free to be given out
    bool fileTaken = false, folderTaken = false;
    for (int i = 0; i < 200 && !(fileTaken && folderTaken); ++i) {
        const fs::path made = content() / ("item" + std::to_string(i));
        write(made, "the person's file");
        const ino_t got = inodeOf(made);
        if (got == file && !fileTaken) {
            fs::rename(made, content() / "own.txt");
            fileTaken = true;
        } else if (got == folder && !folderTaken) {
            // A folder wanted at this inode: the file goes, and the folder made next takes it.
            fs::remove(made);
            const fs::path madeFolder = content() / ("folder" + std::to_string(i));
            fs::create_directory(madeFolder);
            if (inodeOf(madeFolder) == folder) {
                write(madeFolder / "letter.txt", "the person's letter");
                fs::rename(madeFolder, content() / "ownd");
                folderTaken = true;
            }
        }
    }
    ASSERT_TRUE(fileTaken && folderTaken) << "the file system gave the engine's inodes to no new item";
    ASSERT_EQ(inodeOf(content() / "own.txt"), file);
    ASSERT_EQ(inodeOf(content() / "ownd"), folder);

    platform::LogCapture log;
    remove(content() / "own.txt");
    remove(content() / "ownd");
    EXPECT_EQ(read(content() / "own.txt"), "the person's file");
    EXPECT_EQ(read(content() / "ownd" / "letter.txt"), "the person's letter");
    EXPECT_TRUE(log.contains("the engine did not make it"));
    // Nor may a script write into them.
    writeFile(content() / "own.txt", "the script's text");
    writeFile(content() / "ownd" / "more.txt", "the script's text");
    EXPECT_EQ(read(content() / "own.txt"), "the person's file");
    EXPECT_FALSE(fs::exists(content() / "ownd" / "more.txt"));
    there.reset();
}

// A record whose lines keep no witness (an earlier engine's, or one written where the file
// system keeps none) is still read: an item of the recorded device and inode is the engine's
// only while its modification time, kept finer than a second, is the one the engine's work
// left; an item with another time (a new one given the inode, made in another moment) is not.
TEST_F(MadeItemsTest, ARecordWithoutWitnessesIsJudgedByWhatItKeeps) {
    fs::create_directories(content());
    writeFile(content() / "kept.txt", "the engine's file");
    writeFile(content() / "touched.txt", "the engine's file");
    const fs::path record = CBPaths::cbCacheDir() / CBMadeItems::kRecordFileName;
    std::string text;
    std::istringstream lines(read(record));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string kept;
        for (std::string field; fields >> field;)
            if (line.starts_with("H ") || (!field.starts_with('b') && !field.starts_with('g')))
                kept += (kept.empty() ? "" : " ") + field;
        text += kept + '\n';
    }
    write(record, text);
    // The item at the recorded device and inode, but of another moment.
    struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (content() / "touched.txt").c_str(), times, 0), 0);
    CBMadeItems::resetForTesting();

    remove(content() / "kept.txt");
    remove(content() / "touched.txt");
    EXPECT_FALSE(fs::exists(content() / "kept.txt")) << "the engine's own file, told by its time, stays";
    EXPECT_EQ(read(content() / "touched.txt"), "the engine's file");
}

// An engine worker may still ask the record while the app exits, since the exit waits on no
// query: the record outlives the process's statics. This handler is registered before anything
// asks the record, so it runs after whatever statics the record made were destroyed; a child that
// exits asks the record through it.
std::atomic<bool> askAtExit{false};
void askTheRecordAtExit() {
    if (askAtExit)
        std::_Exit(CBMadeItems::isRecorded(CBMadeItems::Area::Content, "own.txt") ? 0 : 3);
}
[[maybe_unused]] const int askAtExitRegistered = std::atexit(askTheRecordAtExit);

TEST_F(MadeItemsTest, TheRecordOutlivesTheStaticsAtTheExit) {
    fs::create_directories(content());
    writeFile(content() / "own.txt", "the engine's file");
    ASSERT_TRUE(CBMadeItems::isRecorded(CBMadeItems::Area::Content, "own.txt"));
    // The child is this program started afresh up to here, not a fork: a forked copy of a
    // process with threads has only one, and other statics that wait on the rest at the exit
    // would fail in it before the record is asked.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            askAtExit = true;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
