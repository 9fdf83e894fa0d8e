#pragma once
// Reading what the kernel reports about the machine and the process: the small text files
// under /proc and /sys (a battery's level, a processor's frequency, the process's name) and
// the names in their folders (the power supplies). The one way code outside the file layer
// reads such a file or lists such a folder; it reaches nothing else (a path elsewhere, or one
// holding "..", is refused), and each file or folder is opened beneath the descriptor of /proc
// or /sys. Any thread.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Folder.h"

namespace platform {

// The whole of the system file at `path` (under /proc or /sys), or nullopt when it cannot be
// read, lies elsewhere or holds more than `maxBytes`.
std::optional<std::string> readSystemFile(const std::filesystem::path& path, std::size_t maxBytes);
// The system file at `path` (under /proc or /sys) opened for reading, for a caller that reads it
// again and again (with pread); an empty descriptor when it cannot be opened or lies elsewhere.
UniqueFd openSystemFile(const std::filesystem::path& path);
// The names in the system folder at `path` (under /proc or /sys; "." and ".." left out),
// sorted, or nullopt when it cannot be listed or lies elsewhere.
std::optional<std::vector<std::string>> listSystemFolder(const std::filesystem::path& path);

} // namespace platform
