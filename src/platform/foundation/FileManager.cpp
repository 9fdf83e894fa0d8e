#include "platform/foundation/FileManager.h"

#include <cerrno>
#include <string>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Folder.h"

namespace platform {
namespace {

// Longest single file name most file systems accept.
constexpr std::size_t kMaxNameBytes = 255;
constexpr const char* kBundleExtension = ".app";

bool fail(Error* error, int code, const std::filesystem::path& p, std::string_view what) {
    return fileFailure(error, code, p, what);
}

// An item as the folder that holds it and its name there: the one form every operation of the
// façade takes before it calls that folder's method.
struct Located {
    Folder folder;
    std::filesystem::path name;
};

// Below the device home: the home's own folder and the name below it. Elsewhere (a test's
// folder, a bundle's resources): the item's own folder, reached from the root with no link
// followed, and its last name (with `itself`, the folder at `p` and "."). Either way the
// folders on the way are taken with no link, wherever the path lies. A relative path is taken
// from the working folder.
std::optional<Located> locate(const std::filesystem::path& given, Error* error, std::string_view what,
                              bool itself = false) {
    std::error_code ec;
    const std::filesystem::path p = given.is_absolute() ? given : std::filesystem::absolute(given, ec);
    if (ec || given.empty() || p.native().find('\0') != std::string::npos) {
        fail(error, ec ? EINVAL : ENOENT, given, what);
        return std::nullopt;
    }
    if (auto name = nameBelow(p, DeviceHome::root()))
        return Located{DeviceHome::folder(), std::move(*name)};
    std::filesystem::path normal = p.lexically_normal();
    if (!normal.has_filename() && normal != normal.root_path())
        normal = normal.parent_path();
    const bool whole = itself || normal == normal.root_path();
    Error opening;
    auto folder = DeviceHome::folderAt(whole ? normal : normal.parent_path(), false, &opening);
    if (!folder) {
        fail(error, opening.code, given, what);
        return std::nullopt;
    }
    return Located{std::move(*folder), whole ? std::filesystem::path(".") : normal.filename()};
}

} // namespace

std::optional<std::vector<std::string>> FileManager::contentsOfDirectory(const path& p, Error* error) {
    auto at = locate(p, error, "Cannot list the folder", true);
    if (!at)
        return std::nullopt;
    return at->folder.names(at->name, error, Folder::Links::Beneath);
}

std::optional<FileAttributes> FileManager::attributesOfItem(const path& p, Error* error) {
    // The item itself is not followed; the folders on the way only while beneath the home.
    auto at = locate(p, error, "Cannot read the attributes of");
    if (!at)
        return std::nullopt;
    return at->folder.attributes(at->name, error, Folder::Links::Beneath);
}

std::optional<std::vector<DirectoryEntry>> FileManager::contentsOfDirectoryWithAttributes(const path& p,
                                                                                          Error* error) {
    // Each status is read relative to the open folder: no path is built per entry, and every
    // entry is looked up in the folder that was listed.
    auto at = locate(p, error, "Cannot list the folder", true);
    if (!at)
        return std::nullopt;
    return at->folder.list(at->name, error, Folder::Links::Beneath);
}

bool FileManager::setModificationDate(const path& p, Date date, Error* error) {
    auto at = locate(p, error, "Cannot set the dates of");
    return at && at->folder.setModificationDate(at->name, date, error);
}

std::optional<FileSystemAttributes> FileManager::attributesOfFileSystem(const path& p, Error* error) {
    auto at = locate(p, error, "Cannot read the file system of");
    if (!at)
        return std::nullopt;
    return at->folder.fileSystemAttributes(error);
}

bool FileManager::createDirectory(const path& p, bool intermediates, Error* error) {
    if (!intermediates) {
        auto at = locate(p, error, "Cannot create the folder");
        return at && at->folder.makeFolder(at->name, 0755, error);
    }
    // One folder at a time, never through a link.
    if (DeviceHome::folderAt(p, true, error))
        return true;
    // A file (or a link) at the name itself stands where the folder would be.
    if (auto item = attributesOfItem(p); item && item->type != FileType::Directory)
        fail(error, EEXIST, p, "Cannot create the folder");
    return false;
}

bool FileManager::removeItem(const path& p, Error* error) {
    auto at = locate(p, error, "Cannot remove");
    return at && at->folder.removeTree(at->name, error);
}

bool FileManager::moveItem(const path& from, const path& to, Error* error) {
    auto source = locate(from, error, "Cannot move");
    if (!source)
        return false;
    auto target = locate(to, error, "Cannot move onto");
    if (!target)
        return false;
    // The kernel refuses a destination that exists at the moment of the rename.
    Error moving;
    if (source->folder.renameTo(source->name, target->folder, target->name, false, &moving))
        return true;
    if (moving.code == EEXIST)
        return fail(error, EEXIST, to, "Cannot move onto");
    if (moving.code != EXDEV)
        return fail(error, moving.code, from, "Cannot move");
    // Across file systems: copied and removed through the same two folders the rename used.
    return source->folder.copyTo(source->name, target->folder, target->name, error) &&
           source->folder.removeTree(source->name, error);
}

bool FileManager::copyItem(const path& from, const path& to, Error* error) {
    auto source = locate(from, error, "Cannot copy");
    if (!source)
        return false;
    auto target = locate(to, error, "Cannot copy onto");
    if (!target)
        return false;
    return source->folder.copyTo(source->name, target->folder, target->name, error);
}

std::optional<Data> FileManager::contentsAtPath(const path& p, std::uint64_t maxBytes, Error* error) {
    auto at = locate(p, error, "Cannot read");
    if (!at)
        return std::nullopt;
    // The app's own files: no link is followed, at the name or on the way.
    return at->folder.read(at->name, maxBytes, error);
}

std::optional<std::string> FileManager::stringWithContentsOfFile(const path& p, std::uint64_t maxBytes,
                                                                 Error* error) {
    auto data = contentsAtPath(p, maxBytes, error);
    if (!data)
        return std::nullopt;
    return std::string(data->begin(), data->end());
}

bool FileManager::writeAtomically(const path& p, std::string_view bytes, Error* error) {
    auto at = locate(p, error, "Cannot write");
    return at && at->folder.writeAtomically(at->name, bytes, error);
}

bool FileManager::writeAtomically(const path& p, const Data& bytes, Error* error) {
    return writeAtomically(p, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                           error);
}

std::string FileManager::displayName(const path& p) {
    path clean = p;
    if (clean.has_filename() == false && clean.has_parent_path())
        clean = clean.parent_path();
    std::string name = clean.filename().string();
    std::string_view ext(kBundleExtension);
    if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
        name.resize(name.size() - ext.size());
    return name;
}

std::optional<std::string> FileManager::safePathComponent(std::string_view name) {
    // A backslash is refused too: a name from outside may have been meant as a path elsewhere.
    if (!isPlainName(name) || name.size() > kMaxNameBytes || name.find('\\') != std::string_view::npos)
        return std::nullopt;
    return std::string(name);
}

} // namespace platform
