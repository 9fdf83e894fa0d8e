// Every reader of the app's own files against a link of the person's at one of the app's names
// or at a folder on the way there, relative so that it stays inside the home: the link is not
// followed, and what the person keeps in Documents is never read as the app's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/ReadableFolder.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TemporaryHome.h"
#include "support/TestFiles.h"
#include "support/FoldersByPath.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

using fwtest::put;

constexpr const char* kPersonsKey = "persons-key";
const std::string kPersonsList =
    std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>") +
    kPersonsKey + "</key><string>the person's value</string></dict></plist>\n";

struct Disk {
    fwtest::TemporaryHome home;
    fs::path docs = home.root() / "Documents";
    fs::path library = home.root() / "Library";
    // The settings file's name, below the home.
    fs::path name = fs::path("Library") / "Preferences" / "ferrowick.plist";
    fs::path file = home.root() / name;

    Disk() {
        put(docs / "my-settings.plist", kPersonsList);
        put(docs / "Holiday" / "Preferences" / "ferrowick.plist", kPersonsList);
    }
};

// Each route puts a relative link of the person's on the way to the settings file.
const struct {
    const char* name;
    std::function<void(Disk&)> prepare;
} kRoutes[] = {
    {"a relative link at the file's name",
     [](Disk& d) { fs::create_symlink("../../Documents/my-settings.plist", d.file); }},
    {"a relative link at the file's folder",
     [](Disk& d) {
         fs::remove_all(d.library / "Preferences");
         fs::create_symlink("../Documents/Holiday/Preferences", d.library / "Preferences");
     }},
    {"a relative link at Library",
     [](Disk& d) {
         fs::remove_all(d.library);
         fs::create_symlink("Documents/Holiday", d.library);
     }},
};

// What a reader read, as text (empty when it read nothing).
using Reader = std::function<std::string(Disk&)>;

std::string text(const std::optional<Data>& data) {
    return data ? std::string(data->begin(), data->end()) : "";
}

} // namespace

TEST(FileReaders, NoReaderOfTheAppsFilesFollowsALinkOfThePersons) {
    const struct {
        const char* name;
        Reader read;
    } readers[] = {
        {"Folder::read from the home", [](Disk& d) { return text(DeviceHome::folder().read(d.name)); }},
        {"Folder::read from the file's folder",
         [](Disk& d) {
             auto folder = DeviceHome::folderAt(d.file.parent_path());
             return folder ? text(folder->read(d.file.filename())) : "";
         }},
        {"Folder::readString", [](Disk& d) { return DeviceHome::folder().readString(d.name).value_or(""); }},
        {"Folder::openForReading",
         [](Disk& d) {
             UniqueFd fd = DeviceHome::folder().openForReading(d.name);
             if (!fd)
                 return std::string();
             char buffer[4096];
             const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
             return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
         }},
        {"FileManager::contentsAtPath", [](Disk& d) { return text(FileManager::contentsAtPath(d.file)); }},
        {"FileManager::stringWithContentsOfFile",
         [](Disk& d) { return FileManager::stringWithContentsOfFile(d.file).value_or(""); }},
        {"the property list reader",
         [](Disk& d) {
             auto value = readPropertyListFile(d.file);
             return value && value->dictionary() && value->dictionary()->count(kPersonsKey)
                        ? std::string(kPersonsKey)
                        : std::string();
         }},
        {"the user defaults",
         [](Disk& d) {
             UserDefaults defaults(fwtest::heldFolderOf(d.file), fwtest::nameInHeldFolder(d.file));
             return defaults.stringForKey(kPersonsKey) ? std::string(kPersonsKey) : std::string();
         }},
    };
    for (const auto& reader : readers) {
        for (const auto& route : kRoutes) {
            SCOPED_TRACE(std::string(reader.name) + " through " + route.name);
            Disk disk;
            route.prepare(disk);
            EXPECT_EQ(reader.read(disk).find(kPersonsKey), std::string::npos);
        }
    }
}

// The app's own file, with no link on the way, is read by every reader; a reader of content in
// a grant still follows a link that stays inside the grant.
TEST(FileReaders, TheAppsOwnFileIsReadAndAGrantKeepsItsLinks) {
    Disk disk;
    put(disk.file, kPersonsList);
    EXPECT_NE(text(DeviceHome::folder().read(disk.name)).find(kPersonsKey), std::string::npos);
    EXPECT_NE(text(FileManager::contentsAtPath(disk.file)).find(kPersonsKey), std::string::npos);
    EXPECT_EQ(UserDefaults(fwtest::heldFolderOf(disk.file), fwtest::nameInHeldFolder(disk.file)).stringForKey(kPersonsKey), "the person's value");

    fs::create_symlink("my-settings.plist", disk.docs / "linked.plist");
    ReadableFolder grant(*DeviceHome::documentsFolder());
    EXPECT_NE(text(grant.read(disk.docs / "linked.plist", 4096)).find(kPersonsKey), std::string::npos);
}
