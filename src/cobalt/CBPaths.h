#pragma once
// The engine's class-level values: where its store lives, the session start and the device
// texts it reports. The store folder layout:
//   Documents/CB/cobaltdb.sql                        the store (CBDatabase)
//   Documents/CB/Config                              client scripts (CBClientManager)
//   Documents/CB/Content/<slot name>/<download time> ad files (CBAdManager)
// and, in a folder of the engine's own outside the person's Documents, Library/Caches/CB/temp.zip
// for the time of an unpacking and the record of the items the engine made in Content and
// Config (CBMadeItems). The engine writes and deletes nothing else: a file the person keeps in
// Documents (a "temp.zip" of their own, a file named "CB", a file of theirs in Content or
// Config) is never removed. Safe from any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/ReadableFolder.h"

namespace platform {
class Folder;
class FolderBudget;
struct Error;
}

namespace cobalt {

class CBPaths {
public:
    // Milliseconds since 1970, taken once at the first call in the process.
    static std::int64_t sessionStart();
    static void setSessionStartForTesting(std::int64_t milliseconds);

    static std::string deviceUID();
    // "<model> - <system version>" with every blank removed ("Phone-6.1").
    static std::string deviceName();

    static std::filesystem::path localFileBasePath(); // Documents
    static std::string localFileBaseURL();            // its file URL text
    static std::filesystem::path cbBaseDir();         // Documents/CB
    static std::filesystem::path cbContentDir();      // Documents/CB/Content
    static std::filesystem::path cbConfigDir();       // Documents/CB/Config
    static std::filesystem::path cbCacheDir();        // Library/Caches/CB
    static std::filesystem::path transientZipPath();  // Library/Caches/CB/temp.zip
    // The name the scripts use for the transient zip file, as if it lay in Documents.
    static constexpr const char* kTransientZipName = "temp.zip";

    // The engine's folder at `folder` (one of the paths above, or a folder below Documents or
    // Library/Caches), opened below the Documents or Caches folder the device home gives, as
    // Folder::subfolder opens it (no link followed); with `make`, the missing folders on the way
    // are made first (Folder::makeSubfolder). nullopt (with an Error) when a link or a file
    // stands in the way, when it is missing, or for a path elsewhere.
    static std::optional<platform::Folder> engineFolder(const std::filesystem::path& folder, bool make = false,
                                                        platform::Error* error = nullptr);
    // The grant of the ads' content folder (Documents/CB/Content) for a reader, or of the folder
    // at `below` inside it: held below the Documents folder the device home gives, opened
    // beneath it with no link followed (when first read, if it is not there yet). Nothing is
    // granted without a Documents folder, or for a name that climbs out.
    static platform::ReadableFolder readableContent(const std::filesystem::path& below = {});

    // A path a script names, relative to the Documents folder, when by name (with "." and
    // ".." applied as text) it lies inside Documents/CB/Content, the ads' files: the store
    // file, the client scripts under Config and anything else in Documents/CB (a person may
    // keep files there too) are out of the scripts' reach. Content and CB must be real folders
    // (or not there yet): through a link at either name nothing is reached. What stands at the
    // name is judged when it is acted on: every read, write, removal and unpacking opens the
    // folders on the way without following a link. A name that is "temp.zip" names the
    // engine's own transient zip file and answers transientZipPath(), so no script reaches a
    // person's "temp.zip". nullopt otherwise.
    static std::optional<std::filesystem::path> confinedScriptPath(std::string_view relative);
    // A folder a script names: inside Documents/CB/Content only. The transient zip file is
    // never a folder, so nothing can be made under it.
    static std::optional<std::filesystem::path> confinedScriptFolder(std::string_view relative);

    // The bound on what the scripts, their downloads and unpackings and the client scripts
    // keep on disk: everything under Documents/CB/Content and Documents/CB/Config together.
    // A real ad's files take a few MiB; a script that writes on and on stops here.
    static constexpr std::uint64_t kMaxEngineFilesBytes = 50ull * 1024 * 1024;
    // The count of those files for the current device home, measured at its first use and
    // by measureEngineFiles(); every write below the two folders asks it for room first. A
    // measure counts the items the engine made there (CBMadeItems), never the person's.
    static std::shared_ptr<platform::FolderBudget> engineFilesBudget();
    // Measures the engine's items in the two folders afresh (the engine's start, on the DB
    // thread: what an earlier run left counts).
    static void measureEngineFiles();
};

} // namespace cobalt
