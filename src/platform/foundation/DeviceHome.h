#pragma once
// The device home: the application's sandbox folder with Documents, Library, Library/Caches,
// Library/Preferences and tmp. `ferrowick --home DIR` picks it; tests make a temporary one.
// Every folder of the application is opened from here, so nothing writes outside it: the home
// hands its own folder and its standard folders as open Folders, and each client works below
// the one it holds.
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

#include "platform/foundation/Folder.h"

namespace platform {

class DeviceHome {
public:
    // Makes `root` the home and creates its standard folders (never through a link: a link or
    // a file at a standard folder's name, or at Library's, is left alone and that folder is not
    // made). Answers false (and keeps the previous home) when the home cannot be created.
    static bool setCurrent(const std::filesystem::path& root);
    // The current home; before setCurrent, the process's private home (made on first use).
    static const std::filesystem::path& root();
    // The home's own folder, opened once when the home is chosen (links on its path followed:
    // it is where the app's trust starts, named by whoever chose the home); every folder below
    // the home is opened beneath it. A Folder that grants nothing when the home could not be
    // opened.
    static Folder folder();
    // The file layer's path-taking entries (the file manager, a grant or budget named by path,
    // the defaults' file): the folder at `p`, with no link followed on the way, from the home's
    // folder when `p` lies below the home and from the root otherwise; with `make`, the missing
    // folders are made on the way, as Folder::makeSubfolder makes them. Clients
    // outside the file layer hold their folder and work below it instead.
    static std::optional<Folder> folderAt(const std::filesystem::path& p, bool make = false,
                                          Error* error = nullptr);
    // The home set with setCurrent, if any; never makes a private one.
    static std::optional<std::filesystem::path> current();
    // Forgets the home that was set, so that the next use takes the private home: a test that
    // found no home set leaves none set.
    static void resetForTesting();

    // The home's standard folders, each opened beneath the home's descriptor with no link
    // followed, as Folder::subfolder opens a folder below a held one: a link or a file at its
    // name (or at Library's) answers nullopt, and its client runs without it. With `make`, a
    // folder that is missing (removed since the home was chosen) is made again first, as
    // Folder::makeSubfolder makes it. A client takes its folder when it is made and keeps it;
    // the folders of its own are made or opened below that one (Folder::makeSubfolder,
    // Folder::subfolder), never reached again by a path.
    static std::optional<Folder> documentsFolder(bool make = false) { return standardFolder("Documents", make); }
    static std::optional<Folder> libraryFolder(bool make = false) { return standardFolder("Library", make); }
    static std::optional<Folder> cachesFolder(bool make = false) { return standardFolder("Library/Caches", make); }
    static std::optional<Folder> preferencesFolder(bool make = false) {
        return standardFolder("Library/Preferences", make);
    }
    static std::optional<Folder> tmpFolder(bool make = false) { return standardFolder("tmp", make); }

    // The same folders' paths, as text: for messages and for the paths clients show or hand to
    // a reader's grant, never for opening.
    static std::filesystem::path documents() { return root() / "Documents"; }
    static std::filesystem::path library() { return root() / "Library"; }
    static std::filesystem::path caches() { return root() / "Library" / "Caches"; }
    static std::filesystem::path preferences() { return root() / "Library" / "Preferences"; }
    static std::filesystem::path tmp() { return root() / "tmp"; }

private:
    static std::optional<Folder> standardFolder(const char* name, bool make);
};

} // namespace platform
