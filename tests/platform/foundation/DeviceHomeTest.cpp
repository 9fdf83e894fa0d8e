// The device home of a process that set none, and of a test: each is its own, and nothing of
// it stays behind once the process has ended.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/UserDefaults.h"
#include "support/ChildProgram.h"
#include "support/TemporaryHome.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Leaves something of the app's own in the home, as a run does: a default whose write waits
// for the exit (no turn of the run loop comes) and a file in Documents.
void useTheHome() {
    UserDefaults::standard().setString("firstTime", "noFirst");
    std::ofstream(DeviceHome::documents() / "note.txt") << "written by the run";
}

// A process that never sets a home: it reports the one it was given, and that the folder is
// private; a child it forks and that exits leaves the folder to its maker.
FW_CHILD_PROGRAM(RunsWithoutAHome) {
    const fs::path home = DeviceHome::root();
    struct stat info {};
    if (::lstat(home.c_str(), &info) != 0)
        return 3;
    std::printf("home: %s\nmode: %o\n", home.c_str(), static_cast<unsigned>(info.st_mode & 07777));
    useTheHome();
    const pid_t forked = ::fork();
    if (forked == 0)
        std::exit(0);
    int status = 0;
    ::waitpid(forked, &status, 0);
    std::printf("after a forked child's exit: %s\n", fs::is_directory(home / "Documents") ? "kept" : "gone");
    return 0;
}

// A process whose tests make their own homes: none is left set after them, and nothing of
// theirs stays.
FW_CHILD_PROGRAM(RunsATestWithItsOwnHome) {
    {
        fwtest::TemporaryHome home;
        useTheHome();
    }
    std::printf("home set afterwards: %s\n", DeviceHome::current() ? "yes" : "no");
    return 0;
}

std::string valueAfter(const std::string& output, const std::string& label) {
    const auto at = output.find(label + ": ");
    if (at == std::string::npos)
        return {};
    const auto start = at + label.size() + 2;
    return output.substr(start, output.find('\n', start) - start);
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

TEST(DeviceHome, AProcessWithoutAHomeSetMakesAPrivateOneAndLeavesNothingBehind) {
    // The child's temporary directory is a folder of this test's own, holding a bystander that
    // must stay.
    fwtest::TemporaryHome scratch;
    const fs::path temporary = scratch.root() / "tmpdir";
    fs::create_directory(temporary);
    std::ofstream(temporary / "bystander") << "not the run's";

    auto run = fwtest::runChildProgram("RunsWithoutAHome", {"TMPDIR=" + temporary.string()});
    ASSERT_TRUE(run.exited) << run.output;
    ASSERT_EQ(run.code, 0) << run.output;
    const fs::path home = valueAfter(run.output, "home");
    EXPECT_EQ(home.parent_path(), temporary) << run.output;
    // Not a name anyone could work out beforehand (and claim first) from the process id.
    EXPECT_NE(home.filename().string(), "ferrowick-home-" + std::to_string(run.pid));
    EXPECT_EQ(home.filename().string().find(std::to_string(run.pid)), std::string::npos);
    EXPECT_EQ(valueAfter(run.output, "mode"), "700");
    EXPECT_EQ(valueAfter(run.output, "after a forked child's exit"), "kept");
    EXPECT_EQ(namesIn(temporary), std::vector<std::string>{"bystander"});

    // Two runs never share one.
    auto again = fwtest::runChildProgram("RunsWithoutAHome", {"TMPDIR=" + temporary.string()});
    ASSERT_EQ(again.code, 0) << again.output;
    EXPECT_NE(valueAfter(again.output, "home"), home.string());
    EXPECT_EQ(namesIn(temporary), std::vector<std::string>{"bystander"});
}

TEST(DeviceHome, ATestsOwnHomeLeavesNothingBehindAndNoHomeSet) {
    fwtest::TemporaryHome scratch;
    const fs::path temporary = scratch.root() / "tmpdir";
    fs::create_directory(temporary);

    auto run = fwtest::runChildProgram("RunsATestWithItsOwnHome", {"TMPDIR=" + temporary.string()});
    ASSERT_TRUE(run.exited) << run.output;
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(valueAfter(run.output, "home set afterwards"), "no");
    EXPECT_TRUE(namesIn(temporary).empty()) << run.output;
}

// A home chosen by a name with "." or ".." in it is the same home as its plain name: the paths
// it hands out are the plain ones, and its guard takes a folder below it however the folder's
// path is spelled (the plain spelling, or one built from the paths it hands out).
TEST(DeviceHome, AHomeNamedWithDotsIsKnownByItsPlainName) {
    fwtest::TemporaryHome home;
    const fs::path spellings[] = {home.root() / "Documents" / "..", home.root() / "Library" / "." / ".." / "",
                                  home.root() / "tmp" / ".." / "Documents" / ".." / "."};
    int made = 0;
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.string());
        ASSERT_TRUE(DeviceHome::setCurrent(spelling));
        EXPECT_EQ(DeviceHome::documents(), home.root() / "Documents");
        EXPECT_EQ(DeviceHome::caches(), home.root() / "Library" / "Caches");
        const std::string plain = "plain-" + std::to_string(made);
        const std::string built = "built-" + std::to_string(made++);
        auto caches = DeviceHome::cachesFolder(true);
        ASSERT_TRUE(caches);
        EXPECT_EQ(caches->folderPath(), home.root() / "Library" / "Caches");
        auto first = caches->makeSubfolder(plain);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->folderPath(), home.root() / "Library" / "Caches" / plain);
        EXPECT_TRUE(caches->makeSubfolder(built));
        EXPECT_TRUE(platform::DeviceHome::folderAt(home.root() / "Library" / "Caches" / built));
        EXPECT_TRUE(platform::DeviceHome::folderAt(DeviceHome::caches() / plain));
    }
}

// The home hands its standard folders open, each reached from the home's own folder with no
// link followed: a link at a folder's name hands nothing, even when the folder is asked to be
// made, and the place it leads to stays as it was; a folder removed since the home was chosen
// is handed again only when it is asked to be made.
TEST(DeviceHome, HandsItsStandardFoldersOpenAndNeverThroughALink) {
    using platform::DeviceHome;
    using platform::Folder;
    struct Row {
        const char* name;
        std::optional<Folder> (*folder)(bool make);
    };
    const Row rows[] = {
        {"Documents", &DeviceHome::documentsFolder},
        {"Library", &DeviceHome::libraryFolder},
        {"Library/Caches", &DeviceHome::cachesFolder},
        {"Library/Preferences", &DeviceHome::preferencesFolder},
        {"tmp", &DeviceHome::tmpFolder},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fwtest::TemporaryHome home;
        const fs::path at = home.root() / row.name;
        auto held = row.folder(false);
        ASSERT_TRUE(held);
        EXPECT_EQ(held->folderPath(), at);

        fs::remove_all(at);
        EXPECT_FALSE(row.folder(false));
        ASSERT_TRUE(row.folder(true));
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(at)));

        const fs::path person = home.root() / "Person";
        fs::create_directory(person);
        fs::remove_all(at);
        fs::create_directory_symlink(person, at);
        EXPECT_FALSE(row.folder(false));
        EXPECT_FALSE(row.folder(true));
        EXPECT_TRUE(fs::is_empty(person));
    }
}
