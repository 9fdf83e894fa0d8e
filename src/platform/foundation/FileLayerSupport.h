#pragma once
// Helpers shared by the file layer (FileManager, Folder, ReadableFolder) and nothing else: the
// one form of a file error, the attributes read from a status, a path's components, and the
// names a folder lists. Stateless; safe from any thread.
#include <dirent.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"

namespace platform::filelayer {

// Fills `error` (when given) with the POSIX error `code` about `p`, "<what> "<path>": <reason>",
// sets errno to `code`, and answers false.
bool fail(Error* error, int code, const std::filesystem::path& p, std::string_view what);

// The attributes an item's status gives.
FileAttributes attributesOf(const struct stat& st);

// `p`'s components with "." and empty ones dropped; ".." kept for the kernel to judge.
std::vector<std::string> componentsOf(const std::filesystem::path& p);

// The names in the open folder `dir`, "." and ".." left out, in the order the file system gives;
// a failed read of the folder ends the list early and leaves its errno in `readError`.
std::vector<std::string> namesIn(DIR* dir, int* readError = nullptr);

// The entries of the open folder `fd` (whose descriptor it takes and closes), each with the
// attributes of the item itself read relative to that folder, in the order the file system
// gives; nullopt (and an Error about `shown`) when the folder cannot be read to the end.
std::optional<std::vector<DirectoryEntry>> entriesIn(int fd, const std::filesystem::path& shown, Error* error);

} // namespace platform::filelayer
