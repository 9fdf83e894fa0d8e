#include "platform/foundation/FolderDatabase.h"

#include <cstring>
#include <mutex>
#include <string_view>

#include <sqlite3.h>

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

sqlite3_vfs* folderVFS() {
    static sqlite3_vfs vfs;
    static bool registered = false;
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_initialize();
        const sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
        if (!system)
            return;
        vfs = *system;
        vfs.pNext = nullptr;
        vfs.zName = kFolderVFSName;
        vfs.xFullPathname = keepNameAsGiven;
        registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    });
    return registered ? &vfs : nullptr;
}

bool isPlainComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

int openDatabaseInFolder(const Folder& folder, const std::string& name, int flags, sqlite3** database) {
    *database = nullptr;
    sqlite3_vfs* vfs = folderVFS();
    if (!folder.isOpen() || !isPlainComponent(name) || !vfs)
        return SQLITE_CANTOPEN;
    const std::string reached = std::string(kDescriptorPrefix) + std::to_string(folder.descriptor()) + "/" + name;
    return sqlite3_open_v2(reached.c_str(), database, flags | SQLITE_OPEN_NOFOLLOW, kFolderVFSName);
}

} // namespace platform
