#include "platform/foundation/SystemFile.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "platform/foundation/FileLayerSupport.h"
#include "platform/foundation/Folder.h"

namespace platform {
namespace {

// The folders whose files are the system's own reports.
constexpr const char* kSystemFolders[] = {"/proc", "/sys"};

// `path` opened with `flags` beneath the system folder it lies in; an invalid descriptor for
// a path elsewhere or one holding "..".
UniqueFd openSystemItem(const std::filesystem::path& path, int flags) {
    for (const char* root : kSystemFolders) {
        const std::filesystem::path folder(root);
        const auto below = path.lexically_relative(folder);
        if (!path.is_absolute() || below.empty() || *below.begin() == ".." || *below.begin() == ".")
            continue;
        for (const auto& part : below)
            if (part == "..")
                return {};
        UniqueFd rootFd{::open(root, O_PATH | O_DIRECTORY | O_CLOEXEC)};
        if (!rootFd)
            return {};
        return UniqueFd{openBeneath(rootFd.get(), below, flags, 0, 0)};
    }
    return {};
}

} // namespace

std::optional<std::vector<std::string>> listSystemFolder(const std::filesystem::path& path) {
    UniqueFd fd = openSystemItem(path, O_RDONLY | O_DIRECTORY);
    DIR* dir = fd ? ::fdopendir(fd.get()) : nullptr;
    if (!dir)
        return std::nullopt;
    fd.release();
    auto names = filelayer::namesIn(dir);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> readSystemFile(const std::filesystem::path& path, std::size_t maxBytes) {
    UniqueFd fd = openSystemItem(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!fd)
        return std::nullopt;
    // The kernel's files report no size in advance: read until the end, within the cap.
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        if (text.size() + static_cast<std::size_t>(n) > maxBytes)
            return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace platform
