#pragma once
// File operations by path, with the platform file manager's behaviour:
// listing a folder, item attributes (size, dates, type), creating folders, removing, moving and
// copying items, reading and atomically writing whole files, and the file system's total and
// free space. Failures answer false or nullopt and fill an Error (domain kPOSIXErrorDomain,
// code errno, a readable description naming the path) when one is asked for.
//
// Also the guard that keeps a name from outside inside its folder: safePathComponent() turns
// an outside name into one path component or refuses it. Whether a longer name stays inside a
// folder is asked of the folder (Folder, ReadableFolder), which opens it beneath itself.
// Whether an item is there is asked the same way, of the folder that will use it (its open, a
// read, Folder::isFile, Folder::subfolder), never of a path looked at before the act.
//
// A thin façade over Folder, which does every operation: each call opens the folder that holds
// the item (below the device home, the home's own folder; elsewhere the item's folder, reached
// from the root with no link followed: DeviceHome::folderAt) and calls that folder's method. Stateless; every function is safe from any
// thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/FileAttributes.h"
#include "platform/foundation/Value.h"

namespace platform {

class FileManager {
public:
    using path = std::filesystem::path;

    // Reads larger than this fail unless the caller asks for another cap.
    static constexpr std::uint64_t kDefaultMaxReadBytes = platform::kDefaultMaxReadBytes;

    // Names in the folder (not recursive, hidden ones included, "." and ".." left out), sorted
    // by byte value so the order does not depend on the file system.
    static std::optional<std::vector<std::string>> contentsOfDirectory(const path& p, Error* error = nullptr);
    // Attributes of the item itself (a symbolic link is not followed).
    static std::optional<FileAttributes> attributesOfItem(const path& p, Error* error = nullptr);
    // The folder's entries, each with the attributes attributesOfItem gives for it, read in
    // one pass over the open folder (in the order the file system gives, not sorted): the
    // names of contentsOfDirectory less those removed before their attributes were read.
    // nullopt when the folder cannot be read to the end.
    static std::optional<std::vector<DirectoryEntry>>
    contentsOfDirectoryWithAttributes(const path& p, Error* error = nullptr);
    // Sets access and modification times (whole seconds are enough for every caller).
    static bool setModificationDate(const path& p, Date date, Error* error = nullptr);
    static std::optional<FileSystemAttributes> attributesOfFileSystem(const path& p, Error* error = nullptr);

    // With `intermediates`, missing parents are made and an existing folder is success;
    // without, the parent must exist and the folder must not.
    static bool createDirectory(const path& p, bool intermediates, Error* error = nullptr);
    // Removes a file, a link or a whole folder tree. A missing item is an error.
    static bool removeItem(const path& p, Error* error = nullptr);
    // Fail when the destination exists, as the platform's do.
    static bool moveItem(const path& from, const path& to, Error* error = nullptr);
    static bool copyItem(const path& from, const path& to, Error* error = nullptr);

    // The whole file; fails when it is larger than `maxBytes`. Reads the app's own files: a link
    // at the name or at a folder on the way is not followed, and the read fails.
    static std::optional<Data> contentsAtPath(const path& p, std::uint64_t maxBytes = kDefaultMaxReadBytes,
                                              Error* error = nullptr);
    static std::optional<std::string> stringWithContentsOfFile(const path& p,
                                                               std::uint64_t maxBytes = kDefaultMaxReadBytes,
                                                               Error* error = nullptr);
    // Writes to a temporary file beside `p`, flushes it to the disk and renames it over `p`,
    // so readers see the old content or the new, never a part. The folder must exist (see
    // Folder::writeAtomically).
    static bool writeAtomically(const path& p, std::string_view bytes, Error* error = nullptr);
    static bool writeAtomically(const path& p, const Data& bytes, Error* error = nullptr);

    // The name to show for an item: its last path component, without the extension for an
    // application bundle folder ("Ferrowick.app" shows as "Ferrowick").
    static std::string displayName(const path& p);

    // `name` as a single path component, or nullopt when it is empty, ".", "..", holds "/" or
    // "\\" or a NUL byte, or is longer than a file name may be.
    static std::optional<std::string> safePathComponent(std::string_view name);
};

} // namespace platform
