#include "platform/foundation/FolderDatabase.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>

#include <sqlite3.h>

#include "platform/foundation/Log.h"

namespace platform {
namespace {

// SQLite's own file system layer, but for names reached through an open folder's descriptor.
// SQLite's usual full-path step reads every link on the way and puts its text in the name,
// which would turn the descriptor back into the folder's old path; here the name is kept as
// given, so every file SQLite opens under it is resolved through the descriptor.
constexpr const char* kFolderVFSName = "folder-descriptor";
constexpr std::string_view kDescriptorPrefix = "/proc/self/fd/";

int keepNameAsGiven(sqlite3_vfs*, const char* name, int size, char* out) {
    const std::size_t length = std::strlen(name);
    // Only names through a descriptor: any other would be resolved by its path.
    if (std::string_view(name).substr(0, kDescriptorPrefix.size()) != kDescriptorPrefix ||
        length + 1 > static_cast<std::size_t>(size))
        return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}

// The system's own layer, whose opens the folder layer's wraps.
sqlite3_vfs* systemVFS = nullptr;

// The companion files SQLite keeps beside a database, by the suffix of their names.
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

// Whether the item at `name` (one component) in the folder `dirfd` is there and is not the
// app's own file: a link, a folder or other non-file, or a file with a second name (a hard
// link, which makes it someone else's file too). A missing item is not foreign: SQLite makes it.
bool isForeign(int dirfd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno != ENOENT;
    return !S_ISREG(st.st_mode) || st.st_nlink != 1;
}

// The folder's descriptor and the file's name in it for a name given to SQLite through the
// folder's descriptor ("/proc/self/fd/<descriptor>/<name>"), or nullopt for any other.
std::optional<std::pair<int, std::string>> placeOf(const char* given) {
    if (!given)
        return std::nullopt;
    std::string_view name(given);
    if (name.substr(0, kDescriptorPrefix.size()) != kDescriptorPrefix)
        return std::nullopt;
    name.remove_prefix(kDescriptorPrefix.size());
    int fd = -1;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (ec != std::errc() || end == name.data() + name.size() || *end != '/')
        return std::nullopt;
    std::string leaf(end + 1, name.data() + name.size());
    if (leaf.empty() || leaf.find('/') != std::string::npos)
        return std::nullopt;
    return std::make_pair(fd, std::move(leaf));
}

// Whether the database `database` (one component in `dirfd`) or a companion file of it is
// there and not the app's own; logs which.
bool storeIsForeign(int dirfd, const std::string& database) {
    std::string names[] = {database, database + kCompanionSuffixes[0], database + kCompanionSuffixes[1],
                           database + kCompanionSuffixes[2]};
    for (const auto& name : names) {
        if (isForeign(dirfd, name)) {
            logLine("not opening the database " + database + ": " + name +
                    " is not a file of the app's own (a link, a folder or a file with another name); "
                    "it is left as it is");
            return true;
        }
    }
    return false;
}

// SQLite's open of a database or companion file through a folder's descriptor: refused when
// what is at the name (the database's, or the shared memory's beside it, which SQLite opens
// without asking this layer) is not the app's own file, before the open and after it.
int openChecked(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto place = placeOf(name);
    std::string database;
    if (place) {
        database = place->second;
        for (const char* suffix : kCompanionSuffixes) {
            const std::string_view s(suffix);
            if (database.size() > s.size() &&
                database.compare(database.size() - s.size(), s.size(), s) == 0) {
                database.resize(database.size() - s.size());
                break;
            }
        }
        if (storeIsForeign(place->first, database))
            return SQLITE_CANTOPEN;
    }
    const int opened = systemVFS->xOpen(systemVFS, name, file, flags, outFlags);
    if (opened != SQLITE_OK || !place || !storeIsForeign(place->first, database))
        return opened;
    if (file->pMethods)
        file->pMethods->xClose(file);
    file->pMethods = nullptr;
    return SQLITE_CANTOPEN;
}

sqlite3_vfs* folderVFS() {
    static sqlite3_vfs vfs;
    static bool registered = false;
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_initialize();
        const sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
        if (!system)
            return;
        systemVFS = const_cast<sqlite3_vfs*>(system);
        vfs = *system;
        vfs.pNext = nullptr;
        vfs.zName = kFolderVFSName;
        vfs.xFullPathname = keepNameAsGiven;
        vfs.xOpen = openChecked;
        registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    });
    return registered ? &vfs : nullptr;
}

} // namespace

int openDatabaseInFolder(const Folder& folder, const std::string& name, int flags, sqlite3** database) {
    *database = nullptr;
    sqlite3_vfs* vfs = folderVFS();
    if (!folder.isOpen() || !isPlainName(name) || !vfs)
        return SQLITE_CANTOPEN;
    const std::string reached =
        std::string(kDescriptorPrefix) + std::to_string(folder.descriptor()) + "/" + name;
    return sqlite3_open_v2(reached.c_str(), database, flags | SQLITE_OPEN_NOFOLLOW, kFolderVFSName);
}

int openDatabaseInMemory(sqlite3** database) {
    return sqlite3_open_v2(":memory:", database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
}

} // namespace platform
