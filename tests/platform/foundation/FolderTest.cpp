#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Folder.h"
#include "support/TemporaryHome.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class FolderTest : public ::testing::Test {
protected:
    fwtest::TemporaryHome home;
    fs::path docs = home.root() / "Documents";
    fs::path caches = home.root() / "Library" / "Caches";

    static void put(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

} // namespace

TEST_F(FolderTest, DefaultGrantsNothing) {
    Folder none;
    Error error;
    EXPECT_FALSE(none.read("anything", 100, &error));
    EXPECT_EQ(error.code, EACCES);
    EXPECT_FALSE(none.writeAtomically("x", "y"));
    EXPECT_FALSE(none.list());
}

// Every way out of a folder is refused by the read, the write and the atomic write alike;
// the person's file keeps its bytes.
TEST_F(FolderTest, NoRouteLeavesTheFolder) {
    put(docs / "X", "person's");
    const fs::path ad = caches / "ad";
    fs::create_directories(ad / "sub");
    fs::create_symlink(docs / "X", ad / "link-abs");
    fs::create_symlink("../../../Documents/X", ad / "link-rel");
    fs::create_symlink(docs, ad / "link-folder");
    auto folder = DeviceHome::folderAt(ad);
    ASSERT_TRUE(folder);
    struct Row {
        const char* name;
    };
    const Row rows[] = {
        {"link-abs"},
        {"link-rel"},
        {"missing/../link-abs"},
        {"link-folder/X"},
        {"../../../Documents/X"},
        {"sub/../../ad/../../Documents/X"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(folder->read(row.name));
        EXPECT_FALSE(folder->openForWriting(row.name, Folder::Write::Truncate));
        EXPECT_FALSE(folder->openForWriting(row.name, Folder::Write::Append));
    }
    // An atomic write replaces a link at its own name; it never writes through one.
    for (const char* through : {"link-folder/X", "missing/../link-abs", "../../../Documents/X"})
        EXPECT_FALSE(folder->writeAtomically(through, "overwritten")) << through;
    // An absolute path is taken below the folder only by its text; the kernel judges the rest.
    for (const char* spelled : {"/missing/../link-abs", "//link-abs", "/./link-rel"}) {
        auto name = folder->relativeName(ad.string() + spelled);
        ASSERT_TRUE(name) << spelled;
        EXPECT_FALSE(folder->read(*name)) << spelled;
    }
    EXPECT_FALSE(folder->relativeName(docs / "X"));
    EXPECT_TRUE(folder->writeAtomically("link-abs", "own"));
    EXPECT_EQ(folder->readString("link-abs"), "own");
    EXPECT_EQ(contents(docs / "X"), "person's");
}

// The owner's question about its own file: only a regular file reached with no link, at the
// name or on the way, is one; a link is none wherever it leads, inside the folder too.
TEST_F(FolderTest, IsFileTakesOnlyARegularFileReachedWithoutALink) {
    const fs::path ad = caches / "ad";
    put(ad / "plain", "own");
    put(ad / "sub" / "f", "own");
    fs::create_symlink("plain", ad / "link-inside");
    fs::create_symlink(ad / "plain", ad / "link-abs");
    fs::create_symlink("sub", ad / "link-sub");
    fs::create_symlink("nowhere", ad / "dangling");
    auto folder = DeviceHome::folderAt(ad);
    ASSERT_TRUE(folder);
    struct Row {
        const char* name;
        bool file;
    };
    const Row rows[] = {
        {"plain", true},         {"sub/f", true},       {"sub", false},      {"link-inside", false},
        {"link-abs", false},     {"link-sub/f", false}, {"dangling", false}, {"missing", false},
        {"../ad/plain", false},  {".", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(folder->isFile(row.name), row.file) << row.name;
    EXPECT_FALSE(Folder().isFile("plain"));
}

// Every way to a folder, from the layer's side: a link planted at the folder's name, or at a
// folder on the way, is followed only by the one way in from a path, and only when its caller
// says so; below a held folder (subfolder, makeSubfolder, the home's standard folders) and
// through the file layer's path entries it refuses the folder, inside the home and outside it
// alike. Nothing is made behind a link, and a file at the name is no folder for any way.
TEST_F(FolderTest, EachWayToAFolderFollowsALinkOnlyWhereItsCallerSaidSo) {
    std::string pattern = (fs::temp_directory_path() / "fw-outside-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    const fs::path outside = pattern;
    struct Way {
        const char* what;
        // Opens (or makes) the folder `name` below `base`, both as this way takes them.
        std::function<std::optional<Folder>(const fs::path& base, const fs::path& name)> open;
        bool followsLinks;
    };
    const auto held = [](const fs::path& base) { return Folder::openPath(base, Folder::PathLinks::Followed); };
    const Way ways[] = {
        {"openPath, links followed",
         [](const fs::path& base, const fs::path& name) {
             return Folder::openPath(base / name, Folder::PathLinks::Followed);
         }, true},
        {"openPath, links refused",
         [](const fs::path& base, const fs::path& name) {
             return Folder::openPath(base / name, Folder::PathLinks::Refused);
         }, false},
        {"subfolder of a held folder",
         [&](const fs::path& base, const fs::path& name) { return held(base)->subfolder(name); }, false},
        {"makeSubfolder of a held folder",
         [&](const fs::path& base, const fs::path& name) { return held(base)->makeSubfolder(name); }, false},
        {"the file layer's path entry",
         [](const fs::path& base, const fs::path& name) { return DeviceHome::folderAt(base / name); }, false},
        {"the file layer's path entry, making",
         [](const fs::path& base, const fs::path& name) { return DeviceHome::folderAt(base / name, true); }, false},
    };
    struct Plant {
        const char* what;
        // Plants below `base` and answers the folder's name there.
        std::function<fs::path(const fs::path& base)> plant;
        // Whether a way that follows links reaches a folder.
        bool aFolderBehind;
    };
    const Plant plants[] = {
        {"a real folder", [](const fs::path& base) {
             fs::create_directories(base / "Shelf" / "Logs");
             return fs::path("Shelf") / "Logs";
         }, true},
        {"a link at the folder's name", [&](const fs::path& base) {
             fs::create_directories(base / "Shelf");
             fs::create_directory_symlink(docs / "Holiday", base / "Shelf" / "Logs");
             return fs::path("Shelf") / "Logs";
         }, true},
        {"a link at a folder on the way", [&](const fs::path& base) {
             fs::create_directory_symlink(docs, base / "Shelf");
             return fs::path("Shelf") / "Holiday";
         }, true},
        {"a dangling link at the folder's name", [&](const fs::path& base) {
             fs::create_directories(base / "Shelf");
             fs::create_directory_symlink(docs / "gone", base / "Shelf" / "Logs");
             return fs::path("Shelf") / "Logs";
         }, false},
        {"a file at the folder's name", [&](const fs::path& base) {
             put(base / "Shelf" / "Logs", "the person's");
             return fs::path("Shelf") / "Logs";
         }, false},
    };
    const std::pair<const char*, fs::path> places[] = {{"inside the home", home.root() / "Library"},
                                                       {"outside the home", outside}};
    for (const auto& [where, base] : places)
        for (const auto& plant : plants)
            for (const auto& way : ways) {
                SCOPED_TRACE(std::string(where) + ", " + plant.what + ", " + way.what);
                fs::remove_all(base / "Shelf");
                fs::remove_all(docs / "Holiday");
                put(docs / "Holiday" / "photo.jpg", "the person's photo");
                const fs::path name = plant.plant(base);
                const bool real = std::string_view(plant.what) == "a real folder";
                auto folder = way.open(base, name);
                EXPECT_EQ(folder.has_value(), real || (way.followsLinks && plant.aFolderBehind));
                // Nothing was made behind a link: the person's folder holds only their photo.
                EXPECT_EQ(fs::directory_iterator(docs / "Holiday")->path().filename(), "photo.jpg");
                EXPECT_EQ(std::distance(fs::directory_iterator(docs / "Holiday"), fs::directory_iterator()), 1);
                EXPECT_FALSE(fs::exists(docs / "gone"));
            }
    // The home's standard folders are taken the same way: a link at Library's name refuses them.
    fs::rename(home.root() / "Library", home.root() / "Library-real");
    fs::create_directory_symlink(home.root() / "Library-real", home.root() / "Library");
    EXPECT_FALSE(DeviceHome::libraryFolder());
    EXPECT_FALSE(DeviceHome::cachesFolder(true));
    EXPECT_FALSE(DeviceHome::folderAt(home.root() / "Library" / "Caches"));
    EXPECT_TRUE(Folder::openPath(home.root() / "Library" / "Caches", Folder::PathLinks::Followed));
    fs::remove(home.root() / "Library");
    fs::rename(home.root() / "Library-real", home.root() / "Library");
    fs::remove_all(outside);
}

// The home's folder is the one chosen last; a home named with "." or ".." is the same folder,
// and the paths built from it are read below it all the same.
TEST_F(FolderTest, TheHomesFolderIsTheOneChosenLast) {
    put(docs / "Holiday" / "a.txt", "a");
    const fs::path logs = fs::path("Library") / "Logs";
    fs::create_symlink(docs / "Holiday", home.root() / logs);
    EXPECT_EQ(DeviceHome::folder().folderPath(), home.root());
    {
        fwtest::TemporaryHome other;
        EXPECT_EQ(DeviceHome::folder().folderPath(), other.root());
        EXPECT_EQ(DeviceHome::libraryFolder()->folderPath(), other.root() / "Library");
    }
    EXPECT_EQ(DeviceHome::folder().folderPath(), home.root());
    EXPECT_FALSE(DeviceHome::libraryFolder()->subfolder("Logs"));

    ASSERT_TRUE(DeviceHome::setCurrent(home.root() / "Documents" / ".." / "." / ""));
    EXPECT_EQ(nameBelow(DeviceHome::folder().folderPath(), home.root()), fs::path("."));
    EXPECT_FALSE(DeviceHome::folderAt(DeviceHome::library() / "Logs"));
    EXPECT_FALSE(DeviceHome::folderAt(DeviceHome::root() / "Documents" / ".." / logs));
    EXPECT_TRUE(DeviceHome::folderAt(DeviceHome::documents() / "Holiday"));
    ASSERT_TRUE(DeviceHome::setCurrent(home.root()));
}

// The handle stays on the folder it opened: a link swapped in at its name afterwards changes
// nothing for it, and a new open of the name is refused.
TEST_F(FolderTest, ALinkSwappedInAfterTheOpenIsNotFollowed) {
    const fs::path logs = home.root() / "Library" / "Logs";
    fs::create_directories(logs);
    auto folder = DeviceHome::folderAt(logs);
    ASSERT_TRUE(folder);
    fs::rename(logs, home.root() / "Library" / "Logs-old");
    fs::create_symlink(docs, logs);
    ASSERT_TRUE(folder->writeAtomically("console.log", "lines"));
    EXPECT_FALSE(fs::exists(docs / "console.log"));
    EXPECT_EQ(contents(home.root() / "Library" / "Logs-old" / "console.log"), "lines");
    EXPECT_FALSE(DeviceHome::folderAt(logs));
}

// Opening a folder below a handle makes nothing; making one makes each missing folder on the
// way and opens the same folder an open then finds.
TEST_F(FolderTest, SubfolderOpensAndMakeSubfolderMakes) {
    auto caches = DeviceHome::folderAt(this->caches);
    ASSERT_TRUE(caches);
    Error error;
    EXPECT_FALSE(caches->subfolder("new/inner", &error));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_FALSE(fs::exists(this->caches / "new"));
    auto made = caches->makeSubfolder("new/inner");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->folderPath(), this->caches / "new" / "inner");
    ASSERT_TRUE(made->writeAtomically("f", "x"));
    auto opened = caches->subfolder("new/inner");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->readString("f"), "x");
    // Made again: the folders there are taken as they are, their content kept.
    ASSERT_TRUE(caches->makeSubfolder("new/inner"));
    EXPECT_EQ(contents(this->caches / "new" / "inner" / "f"), "x");
    // A file on the way is no folder, for either.
    put(this->caches / "file", "not a folder");
    EXPECT_FALSE(caches->subfolder("file"));
    EXPECT_FALSE(caches->makeSubfolder("file/inner"));
    EXPECT_EQ(contents(this->caches / "file"), "not a folder");
}

TEST_F(FolderTest, WritesRenamesListsAndRemoves) {
    auto folder = DeviceHome::folderAt(caches / "mine" / "deeper", true);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(folder->writeAtomically("a.txt", "one"));
    ASSERT_TRUE(folder->writeAtomically("a.txt", "two"));
    EXPECT_EQ(folder->readString("a.txt"), "two");
    EXPECT_FALSE(folder->read("a.txt", 2)); // over the cap
    {
        auto out = folder->openForWriting("log", Folder::Write::Append);
        ASSERT_TRUE(out);
        ASSERT_EQ(::write(out.get(), "ab", 2), 2);
    }
    EXPECT_FALSE(folder->openForWriting("log", Folder::Write::CreateNew));
    EXPECT_TRUE(folder->rename("log", "log.1"));
    EXPECT_FALSE(folder->rename("a.txt", "log.1", false));
    auto sub = folder->makeSubfolder("s/t");
    ASSERT_TRUE(sub);
    ASSERT_TRUE(sub->writeAtomically("f", "x"));
    // A link inside the tree is removed, not followed.
    put(docs / "keep.txt", "keep");
    fs::create_symlink(docs, sub->folderPath() / "to-docs");
    auto entries = folder->list();
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 3u); // a.txt, log.1, s
    // A file's removal leaves a folder at the name; the tree goes only when asked for.
    Error error;
    EXPECT_FALSE(folder->remove("s", &error));
    EXPECT_EQ(error.code, EISDIR);
    EXPECT_TRUE(fs::is_regular_file(folder->folderPath() / "s" / "t" / "f"));
    EXPECT_TRUE(folder->removeTree("s"));
    EXPECT_FALSE(fs::exists(folder->folderPath() / "s"));
    EXPECT_EQ(contents(docs / "keep.txt"), "keep");
    EXPECT_EQ(folder->attributes("a.txt")->size, 3u);
}

// A removal by name as a file: a file or a link goes (the link's target stays), a folder at
// the name stays with everything in it.
TEST_F(FolderTest, RemoveLeavesAFolderAtTheNameAndFollowsNoLink) {
    auto folder = DeviceHome::folderAt(caches / "files", true);
    ASSERT_TRUE(folder);
    put(folder->folderPath() / "plain", "x");
    put(folder->folderPath() / "tree" / "inside", "kept");
    put(docs / "target", "kept");
    fs::create_symlink(docs / "target", folder->folderPath() / "link");

    EXPECT_TRUE(folder->remove("plain"));
    EXPECT_FALSE(fs::exists(folder->folderPath() / "plain"));
    EXPECT_TRUE(folder->remove("link"));
    EXPECT_FALSE(fs::is_symlink(folder->folderPath() / "link"));
    EXPECT_EQ(contents(docs / "target"), "kept");
    Error error;
    EXPECT_FALSE(folder->remove("tree", &error));
    EXPECT_EQ(error.code, EISDIR);
    EXPECT_EQ(contents(folder->folderPath() / "tree" / "inside"), "kept");
    EXPECT_FALSE(folder->remove("missing"));
}

namespace {

// Files that this user cannot remove, undone when the guard goes: immutable where the file
// system lets this user set the flag (a privileged user removes anything else), otherwise
// files in folders this user may not write.
class Unremovable {
public:
    Unremovable(std::vector<fs::path> files) : files_(std::move(files)) {
        for (const auto& file : files_)
            if (!setImmutable(file, true))
                immutable_ = false;
        if (immutable_)
            return;
        for (const auto& file : files_)
            setImmutable(file, false);
        for (const auto& file : files_)
            fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        readOnly_ = ::access(files_.front().parent_path().c_str(), W_OK) != 0;
    }
    ~Unremovable() {
        for (const auto& file : files_) {
            if (immutable_)
                setImmutable(file, false);
            fs::permissions(file.parent_path(), fs::perms::owner_all);
        }
    }
    Unremovable(const Unremovable&) = delete;
    Unremovable& operator=(const Unremovable&) = delete;
    // The reason a removal gives, or 0 when this user can remove the files all the same.
    int reason() const { return immutable_ ? EPERM : readOnly_ ? EACCES : 0; }

private:
    static bool setImmutable(const fs::path& file, bool on) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0)
            ::close(fd);
        return done;
    }

    std::vector<fs::path> files_;
    bool immutable_ = true;
    bool readOnly_ = false;
};

} // namespace

// A removal that fails says why: the reason the file's own removal gave, not what trying the
// file as a folder afterwards said ("Not a directory", "Is a directory"). The file stays.
TEST_F(FolderTest, ARemovalThatFailsGivesTheFilesOwnReason) {
    const fs::path held = docs / "Held";
    put(held / "top.txt", "top");
    put(held / "Box" / "inner" / "letter.txt", "dear");
    put(held / "Box" / "loose.txt", "loose");
    Unremovable guard({held / "top.txt", held / "Box" / "inner" / "letter.txt"});
    if (guard.reason() == 0)
        GTEST_SKIP() << "this file system lets this user remove any file";
    auto folder = DeviceHome::folderAt(held);
    ASSERT_TRUE(folder);
    struct Row {
        const char* what;
        bool (Folder::*remove)(const Folder::path&, Error*) const;
        const char* name;
    } rows[] = {
        {"a file removed as a file", &Folder::remove, "top.txt"},
        {"a file removed as a tree", &Folder::removeTree, "top.txt"},
        {"a tree holding it", &Folder::removeTree, "Box"},
        {"the folder holding it", &Folder::removeTree, "Box/inner"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Error error;
        EXPECT_FALSE((*folder.*row.remove)(row.name, &error));
        EXPECT_EQ(error.code, guard.reason()) << error.localizedDescription;
        EXPECT_NE(error.localizedDescription.find(std::strerror(guard.reason())), std::string::npos)
            << error.localizedDescription;
    }
    EXPECT_EQ(contents(held / "top.txt"), "top");
    EXPECT_EQ(contents(held / "Box" / "inner" / "letter.txt"), "dear");
}
