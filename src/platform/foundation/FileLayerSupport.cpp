#include "platform/foundation/FileLayerSupport.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform::filelayer {
namespace {

// A folder's size grows by about this much per name it holds (a name of some twenty bytes and
// its record, on the common file systems), and the room a listing reserves ahead is capped.
constexpr std::size_t kFolderBytesPerEntry = 32;
constexpr std::size_t kMostEntriesReserved = std::size_t{1} << 20;

} // namespace

bool fail(Error* error, int code, const std::filesystem::path& p, std::string_view what) {
    if (error) {
        error->domain = kPOSIXErrorDomain;
        error->code = code;
        error->localizedDescription = std::string(what) + " \"" + p.string() + "\": " + std::strerror(code);
        error->userInfo = Dictionary{{"path", Value(p.string())}};
    }
    errno = code;
    return false;
}

FileAttributes attributesOf(const struct stat& st) {
    FileAttributes a;
    if (S_ISREG(st.st_mode))
        a.type = FileType::Regular;
    else if (S_ISDIR(st.st_mode))
        a.type = FileType::Directory;
    else if (S_ISLNK(st.st_mode))
        a.type = FileType::SymbolicLink;
    a.size = static_cast<std::uint64_t>(st.st_size);
    a.modificationDate =
        Date{static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9};
    a.permissions = st.st_mode & 07777;
    return a;
}

std::vector<std::string> componentsOf(const std::filesystem::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p.relative_path()) {
        const auto& s = part.native();
        if (!s.empty() && s != ".")
            parts.push_back(s);
    }
    return parts;
}

std::vector<std::string> namesIn(DIR* dir, int* readError) {
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (readError)
                *readError = errno;
            return names;
        }
        std::string_view n = entry->d_name;
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
}

std::optional<std::vector<DirectoryEntry>> entriesIn(int fd, const std::filesystem::path& shown, Error* error) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int code = errno;
        ::close(fd);
        fail(error, code, shown, "Cannot list the folder");
        return std::nullopt;
    }
    std::vector<DirectoryEntry> entries;
    // Room for about as many entries as the folder's own size can hold, so that a long
    // listing is not moved each time the vector grows. Room reserved beyond what is filled
    // is never touched, so a folder that once held many more names costs no memory for it.
    if (struct stat folder{}; ::fstat(fd, &folder) == 0 && folder.st_size > 0)
        entries.reserve(
            std::min(static_cast<std::size_t>(folder.st_size) / kFolderBytesPerEntry, kMostEntriesReserved));
    int readError = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            readError = errno;
            break;
        }
        std::string_view n = entry->d_name;
        if (n == "." || n == "..")
            continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // removed since the folder was read
        entries.push_back(DirectoryEntry{std::string(n), attributesOf(st)});
    }
    ::closedir(dir);
    if (readError != 0) {
        fail(error, readError, shown, "Cannot list the folder");
        return std::nullopt;
    }
    return entries;
}

} // namespace platform::filelayer
