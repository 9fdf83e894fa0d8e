#pragma once
// The device home: the application's sandbox folder with Documents, Library, Library/Caches,
// Library/Preferences and tmp. `ferrowick --home DIR` picks it; tests make a temporary one.
// Every path of the application is derived from here, so nothing writes outside it.
//
// A process that uses the home before any was set gets a private one: a fresh folder under the
// system's temporary directory, made with a name nobody can guess or claim first (mkdtemp,
// readable by its owner only), and removed with everything in it when the process exits, after
// every other exit-time write. Only the process that made it removes it (a forked child leaves
// its parent's alone). A process that cannot make one stops with a message rather than write
// anywhere else.
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

class Folder;

class DeviceHome {
public:
    // Makes `root` the home and creates its standard folders (never through a link: a link or
    // a file at a standard folder's name, or at Library's, is left alone and that folder is not
    // made). Answers false (and keeps the previous home) when the home cannot be created.
    static bool setCurrent(const std::filesystem::path& root);
    // The current home; before setCurrent, the process's private home (made on first use).
    static const std::filesystem::path& root();
    // The home's own folder, opened once when the home is chosen (as given: it is where the
    // app's trust starts); every folder below the home is opened beneath it (Folder::open). A
    // Folder that grants nothing when the home could not be opened.
    static Folder folder();
    // The home set with setCurrent, if any; never makes a private one.
    static std::optional<std::filesystem::path> current();
    // Forgets the home that was set, so that the next use takes the private home: a test that
    // found no home set leaves none set.
    static void resetForTesting();

    static std::filesystem::path documents() { return root() / "Documents"; }
    static std::filesystem::path library() { return root() / "Library"; }
    static std::filesystem::path caches() { return root() / "Library" / "Caches"; }
    static std::filesystem::path preferences() { return root() / "Library" / "Preferences"; }
    static std::filesystem::path tmp() { return root() / "tmp"; }

    // The guard of every folder the app writes or deletes under (see FileManager::isRealFolder),
    // with the home as the root: a link or a file at the folder's name or at any parent's name
    // below the home makes it unusable, and its owner runs without it.
    //   makeOwnFolder: creates what is missing (never through a link) and answers whether the
    //                  folder is usable;
    //   isOwnFolder:   the same check without creating anything;
    //   reachesWithoutLinks: whether a write or deletion of `item` passes through real folders only.
    static bool makeOwnFolder(const std::filesystem::path& folder);
    static bool isOwnFolder(const std::filesystem::path& folder);
    static bool reachesWithoutLinks(const std::filesystem::path& item);
};

} // namespace platform
