#include "platform/foundation/DeviceHome.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/Log.h"

namespace platform {
namespace {

std::mutex& homeMutex() {
    static std::mutex m;
    return m;
}

std::filesystem::path& homePath() {
    static std::filesystem::path p;
    return p;
}

// Makes the home (taken as given) and, beneath its descriptor, its standard folders one at a
// time, never through a link. A standard folder that a link or a file stands in the way of is
// left alone (and logged): the clients that write under it run without it. Answers whether the
// home itself is usable. Runs while the home is being chosen, so it reaches nothing that asks
// for the home (the folder handle and the file manager do).
bool createFolders(const std::filesystem::path& root) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    UniqueFd home{::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (!home)
        return false;
    for (const char* sub : {"Documents", "Library/Caches", "Library/Preferences", "tmp"}) {
        UniqueFd at{::fcntl(home.get(), F_DUPFD_CLOEXEC, 0)};
        for (const auto& part : std::filesystem::path(sub)) {
            if (::mkdirat(at.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
                at = UniqueFd{};
                break;
            }
            at = UniqueFd{openBeneath(at.get(), part, O_PATH | O_DIRECTORY | O_NOFOLLOW, 0, RESOLVE_NO_SYMLINKS)};
            if (!at)
                break;
        }
        if (!at)
            logLine("not using " + (root / sub).string() + ": not a folder of the app's own");
    }
    return true;
}

} // namespace

bool DeviceHome::setCurrent(const std::filesystem::path& root) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(root, ec);
    if (ec || !createFolders(absolute))
        return false;
    std::lock_guard lock(homeMutex());
    homePath() = absolute;
    return true;
}

const std::filesystem::path& DeviceHome::root() {
    std::lock_guard lock(homeMutex());
    if (homePath().empty()) {
        std::error_code ec;
        auto fallback = std::filesystem::temp_directory_path(ec) / ("ferrowick-home-" + std::to_string(getpid()));
        createFolders(fallback);
        homePath() = fallback;
    }
    return homePath();
}

bool DeviceHome::makeOwnFolder(const std::filesystem::path& folder) {
    Error error;
    if (FileManager::createRealFolder(folder, root(), &error))
        return true;
    logLine("not using " + folder.string() + ": " + error.localizedDescription);
    return false;
}

bool DeviceHome::isOwnFolder(const std::filesystem::path& folder) { return FileManager::isRealFolder(folder, root()); }

bool DeviceHome::reachesWithoutLinks(const std::filesystem::path& item) {
    return FileManager::isReachedWithoutLinks(item, root());
}

} // namespace platform
