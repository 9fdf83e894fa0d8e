#include "platform/foundation/SystemFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "platform/foundation/Folder.h"

namespace platform {
namespace {

// The folders whose files are the system's own reports.
constexpr const char* kSystemFolders[] = {"/proc", "/sys"};

} // namespace

std::optional<std::string> readSystemFile(const std::filesystem::path& path, std::size_t maxBytes) {
    for (const char* root : kSystemFolders) {
        const std::filesystem::path folder(root);
        const auto below = path.lexically_relative(folder);
        if (!path.is_absolute() || below.empty() || *below.begin() == ".." || *below.begin() == ".")
            continue;
        for (const auto& part : below)
            if (part == "..")
                return std::nullopt;
        UniqueFd rootFd{::open(root, O_PATH | O_DIRECTORY | O_CLOEXEC)};
        if (!rootFd)
            return std::nullopt;
        UniqueFd fd{openBeneath(rootFd.get(), below, O_RDONLY | O_NOCTTY | O_NONBLOCK, 0, 0)};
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
    return std::nullopt;
}

} // namespace platform
