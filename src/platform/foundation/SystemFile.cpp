#include "platform/foundation/SystemFile.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <vector>

#include "platform/foundation/Folder.h"

namespace platform {
namespace {

// The folders whose files are the system's own reports.
constexpr const char* kSystemFolders[] = {"/proc", "/sys"};

// The system folder `path` lies in, opened, and `path`'s name below it; nullopt for a path
// elsewhere or one holding "..".
std::optional<std::pair<Folder, std::filesystem::path>> locateSystemItem(const std::filesystem::path& path) {
    for (const char* root : kSystemFolders) {
        const std::filesystem::path folder(root);
        const auto below = nameBelow(path, folder);
        if (!below || *below == ".")
            continue;
        for (const auto& part : *below)
            if (part == "..")
                return std::nullopt;
        // The kernel's own folders, at paths of their own with no link on the way.
        auto opened = Folder::openPath(folder, Folder::PathLinks::Refused);
        if (!opened)
            return std::nullopt;
        return std::make_pair(std::move(*opened), *below);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::vector<std::string>> listSystemFolder(const std::filesystem::path& path) {
    // The kernel's folders hold links of its own (a power supply's entry), beneath its folder.
    auto at = locateSystemItem(path);
    if (!at)
        return std::nullopt;
    return at->first.names(at->second, nullptr, Folder::Links::Beneath);
}

UniqueFd openSystemFile(const std::filesystem::path& path) {
    auto at = locateSystemItem(path);
    return at ? at->first.openForReading(at->second, nullptr, Folder::Links::Beneath) : UniqueFd{};
}

std::optional<std::string> readSystemFile(const std::filesystem::path& path, std::size_t maxBytes) {
    UniqueFd fd = openSystemFile(path);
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
