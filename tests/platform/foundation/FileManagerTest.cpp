#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/ProcessInfo.h"
#include "support/TemporaryHome.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class FileManagerTest : public ::testing::Test {
  protected:
    fwtest::TemporaryHome home;
    fs::path docs = home.root() / "Documents";

    void write(const fs::path& p, std::string_view text) {
        ASSERT_TRUE(FileManager::writeAtomically(p, text));
    }
};

} // namespace

TEST_F(FileManagerTest, ListsAttributesAndDates) {
    write(docs / "b.txt", "hello");
    write(docs / ".hidden", "");
    ASSERT_TRUE(FileManager::createDirectory(docs / "CB", false));
    EXPECT_EQ(FileManager::contentsOfDirectory(docs), (std::vector<std::string>{".hidden", "CB", "b.txt"}));

    auto file = FileManager::attributesOfItem(docs / "b.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->type, FileType::Regular);
    EXPECT_EQ(file->size, 5u);
    EXPECT_EQ(FileManager::attributesOfItem(docs / "CB")->type, FileType::Directory);

    ASSERT_TRUE(FileManager::setModificationDate(docs / "b.txt", Date{784111777}));
    EXPECT_EQ(FileManager::attributesOfItem(docs / "b.txt")->modificationDate, Date{784111777});

    auto space = FileManager::attributesOfFileSystem(docs);
    ASSERT_TRUE(space);
    EXPECT_GT(space->totalSize, 0u);
    EXPECT_LE(space->freeSize, space->totalSize);
}

TEST_F(FileManagerTest, FailuresCarryAnErrorNamingThePath) {
    struct Case {
        const char* what;
        std::function<bool(Error*)> call;
        int code;
    };
    write(docs / "exists.txt", "x");
    const Case cases[] = {
        {"list a missing folder",
         [&](Error* e) { return FileManager::contentsOfDirectory(docs / "none", e).has_value(); }, ENOENT},
        {"attributes of nothing",
         [&](Error* e) { return FileManager::attributesOfItem(docs / "none", e).has_value(); }, ENOENT},
        {"remove nothing", [&](Error* e) { return FileManager::removeItem(docs / "none", e); }, ENOENT},
        {"mkdir without parent",
         [&](Error* e) { return FileManager::createDirectory(docs / "a" / "b", false, e); }, ENOENT},
        {"mkdir over a file",
         [&](Error* e) { return FileManager::createDirectory(docs / "exists.txt", true, e); }, EEXIST},
        {"move onto a file",
         [&](Error* e) { return FileManager::moveItem(docs / "exists.txt", docs / "exists.txt", e); },
         EEXIST},
        {"copy nothing", [&](Error* e) { return FileManager::copyItem(docs / "none", docs / "x", e); },
         ENOENT},
        {"read a folder", [&](Error* e) { return FileManager::contentsAtPath(docs, 100, e).has_value(); },
         EISDIR},
        {"read past the cap",
         [&](Error* e) { return FileManager::contentsAtPath(docs / "exists.txt", 0, e).has_value(); }, EFBIG},
        {"write into a missing folder",
         [&](Error* e) { return FileManager::writeAtomically(docs / "no" / "f", std::string_view("x"), e); },
         ENOENT},
    };
    for (const auto& c : cases) {
        Error error;
        EXPECT_FALSE(c.call(&error)) << c.what;
        EXPECT_EQ(error.domain, kPOSIXErrorDomain) << c.what;
        EXPECT_EQ(error.code, c.code) << c.what;
        EXPECT_NE(error.localizedDescription.find(docs.string()), std::string::npos) << c.what;
        EXPECT_TRUE(c.call(nullptr) == false) << c.what; // no error object needed
    }
}

TEST_F(FileManagerTest, MoveCopyRemoveTrees) {
    ASSERT_TRUE(FileManager::createDirectory(docs / "CB" / "scripts", true));
    ASSERT_TRUE(FileManager::createDirectory(docs / "CB" / "scripts", true)); // existing: fine
    write(docs / "CB" / "scripts" / "a.js", "code");
    ASSERT_TRUE(FileManager::copyItem(docs / "CB", docs / "CB2"));
    EXPECT_EQ(FileManager::stringWithContentsOfFile(docs / "CB2" / "scripts" / "a.js"), "code");
    ASSERT_TRUE(FileManager::moveItem(docs / "CB2", docs / "CB3"));
    EXPECT_FALSE(std::filesystem::exists(docs / "CB2"));
    EXPECT_FALSE(FileManager::moveItem(docs / "CB", docs / "CB3")); // destination exists
    ASSERT_TRUE(FileManager::removeItem(docs / "CB3"));
    EXPECT_FALSE(std::filesystem::exists(docs / "CB3"));
    EXPECT_TRUE(std::filesystem::exists(docs / "CB" / "scripts" / "a.js"));
}

TEST_F(FileManagerTest, AtomicWritesReplaceWholeFiles) {
    write(docs / "f", "first version, longer");
    write(docs / "f", "second");
    EXPECT_EQ(FileManager::stringWithContentsOfFile(docs / "f"), "second");
    std::string big(3 * 1024 * 1024 + 7, 'z');
    write(docs / "big", big);
    EXPECT_EQ(FileManager::contentsAtPath(docs / "big")->size(), big.size());
    EXPECT_EQ(FileManager::contentsOfDirectory(docs)->size(), 2u); // no temporary files left
    write(docs / "empty", "");
    EXPECT_EQ(FileManager::contentsAtPath(docs / "empty")->size(), 0u);
}

// A whole write stages its file where no name of another's is taken: the person's files beside
// the name stay, byte for byte, those of exactly the form a staged file's name has too (a name
// of that form proves nothing of who made the file), and the write leaves nothing beside them.
TEST_F(FileManagerTest, WritesLeaveEveryFileBesideTheName) {
    const fs::path file = docs / "savedData.plist";
    // An identifier of the form staged files are named with, and the same in lower case.
    const std::string id = "68753A44-4D6F-4226-9C60-0050E4C00067";
    const std::string lower = "68753a44-4d6f-4226-9c60-0050e4c00067";
    const std::string names[] = {
        "savedData.plist.tmp-" + id,
        "savedData.plist.tmp-" + ProcessInfo::globallyUniqueString(),
        "savedData.plist.tmp-notes.txt",
        "savedData.plist.tmp-2024 report.doc",
        "savedData.plist.tmp-" + id + ".doc",
        "savedData.plist.tmp-" + lower,
        "savedData.plist.tmp-",
    };
    for (const auto& name : names)
        write(docs / name, "a person's " + name);
    write(file, "<plist/>");
    write(file, "<plist><array/></plist>");
    EXPECT_EQ(FileManager::stringWithContentsOfFile(file), "<plist><array/></plist>");
    for (const auto& name : names)
        EXPECT_EQ(FileManager::stringWithContentsOfFile(docs / name), "a person's " + name) << name;
    EXPECT_EQ(FileManager::contentsOfDirectory(docs)->size(), std::size(names) + 1);
}

TEST_F(FileManagerTest, OutsideNamesAreOneComponent) {
    for (const char* bad : {"", ".", "..", "a/b", "../x", "a\\b", "/etc"})
        EXPECT_FALSE(FileManager::safePathComponent(bad)) << bad;
    EXPECT_FALSE(FileManager::safePathComponent(std::string(256, 'a')));
    EXPECT_FALSE(FileManager::safePathComponent(std::string_view("a\0b", 3)));
    EXPECT_EQ(FileManager::safePathComponent("ad-12.zip"), "ad-12.zip");
    EXPECT_EQ(FileManager::safePathComponent("..hidden"), "..hidden");

}

TEST(FileManager, DisplayNames) {
    EXPECT_EQ(FileManager::displayName("/apps/Ferrowick.app"), "Ferrowick");
    EXPECT_EQ(FileManager::displayName("/apps/Ferrowick.app/"), "Ferrowick");
    EXPECT_EQ(FileManager::displayName("/docs/report.pdf"), "report.pdf");
}

// A folder the app writes under is its own only when every name from the home down to it is a
// real folder: a link or a file at the folder's name or at a parent's stops it, and nothing is
// made behind the link.
// The folder at `p` below Documents, opened (or, with `make`, made) as a client holding the
// Documents folder the device home gives opens it.
static std::optional<Folder> belowDocuments(const fs::path& p, bool make) {
    auto documents = DeviceHome::documentsFolder();
    auto name = documents ? documents->relativeName(p) : std::nullopt;
    if (!name)
        return std::nullopt;
    return make ? documents->makeSubfolder(*name) : documents->subfolder(*name);
}

TEST_F(FileManagerTest, OwnFoldersAreRealFoldersCheckedWithoutFollowingLinks) {
    const fs::path person = docs / "Holiday";
    const fs::path folder = docs / "CB" / "Config";
    struct Row {
        const char* what;
        std::function<void()> arrange;
        bool usable;
    };
    const Row rows[] = {
        {"nothing there yet", [] {}, true},
        {"a real folder", [&] { fs::create_directories(folder); }, true},
        {"a link at the folder's name", [&] {
             fs::create_directories(docs / "CB");
             fs::create_directory_symlink(person, folder);
         }, false},
        {"a link at a parent's name", [&] { fs::create_directory_symlink(person, docs / "CB"); }, false},
        {"a file at the folder's name", [&] {
             fs::create_directories(docs / "CB");
             write(folder, "the person's");
         }, false},
        {"a file at a parent's name", [&] { write(docs / "CB", "the person's"); }, false},
        {"a dangling link at the folder's name", [&] {
             fs::create_directories(docs / "CB");
             fs::create_directory_symlink(docs / "gone", folder);
         }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(docs / "CB");
        fs::remove_all(person);
        fs::create_directories(person);
        write(person / "photo.jpg", "the person's photo");
        row.arrange();
        Error error;
        auto root = Folder::openPath(home.root(), Folder::PathLinks::Followed);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->makeSubfolder(folder.lexically_relative(home.root()), &error).has_value(), row.usable);
        EXPECT_EQ(belowDocuments(folder, false).has_value(), row.usable);
        EXPECT_EQ(belowDocuments(folder, true).has_value(), row.usable);
        if (!row.usable) {
            EXPECT_EQ(error.code, ENOTDIR) << error.localizedDescription;
        }
        // A folder below it is made, and opened, only through real folders.
        EXPECT_EQ(belowDocuments(folder / "x", true).has_value(), row.usable);
        EXPECT_EQ(belowDocuments(folder / "x", false).has_value(), row.usable);
        // Nothing was made behind a link: the person's folder holds only their photo.
        EXPECT_EQ(FileManager::contentsOfDirectory(person), std::vector<std::string>{"photo.jpg"});
        EXPECT_FALSE(fs::exists(docs / "gone"));
    }
    // A link at the folder's own name leaves its parent usable, and the folder not: an item in
    // it is never reached through the link.
    fs::remove_all(docs / "CB");
    fs::create_directories(docs / "CB");
    fs::create_directory_symlink(person, folder);
    EXPECT_TRUE(belowDocuments(folder.parent_path(), false));
    EXPECT_FALSE(belowDocuments(folder, false));
    EXPECT_FALSE(belowDocuments(folder, true));
    // Nothing outside the held folder is reached from it: not its parent, not a name that
    // climbs out.
    EXPECT_FALSE(belowDocuments(home.root(), false));
    EXPECT_FALSE(belowDocuments(home.root().parent_path(), true));
    EXPECT_FALSE(belowDocuments(docs / ".." / ".." / "elsewhere", true));
    EXPECT_FALSE(DeviceHome::documentsFolder()->makeSubfolder("../../elsewhere"));
    EXPECT_FALSE(Folder::openPath(home.root(), Folder::PathLinks::Followed)->makeSubfolder("Documents/../../elsewhere"));
    EXPECT_FALSE(fs::exists(home.root().parent_path() / "elsewhere"));
}
