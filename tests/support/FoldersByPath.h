#pragma once
// Tests and fuzz targets name their folders by path (a temporary home, a scratch folder); the
// app's code holds its folders and works below them. These helpers turn a test's path into the
// held folder the code under test takes, through the file layer's path entry
// (DeviceHome::folderAt: from the home or the root, no link followed on the way), and then
// call the folder-taking entry. Header only: the fuzz targets link no test library.
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "archive/ZipUnpacker.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/ReadableFolder.h"

namespace fwtest {

// The grant of the folder at `folder` (absolute): its parent opened through the path entry, the
// folder itself below it (opened when the grant is made, or at the first read when it is not
// there yet). A link at the folder or on the way grants nothing a read can reach.
// The held folder and the name below it that stand for the file at `file` (absolute): the
// device home's own folder and the name below it for a file in the home (the folders on the way
// made when it is written), else the file's folder as the path entry opens it.
inline platform::Folder heldFolderOf(const std::filesystem::path& file) {
    if (platform::nameBelow(file, platform::DeviceHome::root()))
        return platform::DeviceHome::folder();
    auto folder = platform::DeviceHome::folderAt(file.parent_path());
    return folder ? std::move(*folder) : platform::Folder();
}
inline std::filesystem::path nameInHeldFolder(const std::filesystem::path& file) {
    if (auto below = platform::nameBelow(file, platform::DeviceHome::root()))
        return *below;
    return file.filename();
}

inline platform::ReadableFolder grantAt(const std::filesystem::path& folder) {
    const auto normal = folder.lexically_normal();
    if (!normal.is_absolute())
        return {};
    if (!normal.has_relative_path()) {
        auto root = platform::DeviceHome::folderAt(normal);
        return root ? platform::ReadableFolder(std::move(*root)) : platform::ReadableFolder();
    }
    const auto last = normal.has_filename() ? normal : normal.parent_path();
    auto parent = platform::DeviceHome::folderAt(last.parent_path());
    return parent ? platform::ReadableFolder(std::move(*parent), last.filename()) : platform::ReadableFolder();
}

namespace detail {

// The archive's folder (a Folder that grants nothing when it cannot be opened: the unpacking
// then fails as an archive that does not open).
inline platform::Folder archiveFolderOf(const std::filesystem::path& archive) {
    auto folder = archive.is_absolute() && archive.has_filename()
                      ? platform::DeviceHome::folderAt(archive.parent_path())
                      : std::nullopt;
    return folder ? std::move(*folder) : platform::Folder();
}

} // namespace detail

// archive::unpackZip for an archive and a destination named by path: the destination as a name
// below the nearest folder on its way that exists.
inline archive::ZipResult unpackZip(const std::string& archivePath, const std::string& destination,
                                    const archive::ZipLimits& limits = {},
                                    const std::function<bool(std::string_view)>& skip = {}) {
    const std::filesystem::path archive(archivePath);
    const std::filesystem::path root = std::filesystem::path(destination).lexically_normal();
    std::optional<platform::Folder> base;
    for (auto above = root.parent_path(); !above.empty(); above = above.parent_path()) {
        platform::Error error;
        base = platform::DeviceHome::folderAt(above, false, &error);
        if (base || error.code != ENOENT || above == above.parent_path())
            break;
    }
    const auto name = base ? platform::nameBelow(root, base->folderPath()) : std::nullopt;
    if (!name || *name == ".")
        return {false, "cannot create " + destination, 0};
    return archive::unpackZip(detail::archiveFolderOf(archive), archive.filename().string(), *base, *name, limits,
                              skip);
}

// archive::unpackZipFolder into the destination named by path, made first (with the folders on
// the way) when missing.
inline archive::ZipResult unpackZipFolder(const std::string& archivePath, const std::string& destination,
                                          std::string_view folder, const archive::ZipLimits& limits = {},
                                          const std::function<bool(std::string_view)>& skip = {}) {
    const std::filesystem::path archive(archivePath);
    // A name that is no folder of the archive's top level is refused before anything is made.
    if (const auto component = platform::FileManager::safePathComponent(folder); !component || *component != folder)
        return {false, "not a folder name: " + std::string(folder), 0};
    auto into = platform::DeviceHome::folderAt(destination, true);
    if (!into)
        return {false, "cannot create " + destination, 0};
    return archive::unpackZipFolder(detail::archiveFolderOf(archive), archive.filename().string(), *into, folder,
                                    limits, skip);
}

} // namespace fwtest
