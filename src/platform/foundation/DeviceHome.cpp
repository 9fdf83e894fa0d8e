#include "platform/foundation/DeviceHome.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/foundation/FileAttributes.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/Log.h"

namespace platform {
namespace {

constexpr const char* kPrivateHomePattern = "ferrowick-home-XXXXXX";

std::mutex& homeMutex() {
    static std::mutex m;
    return m;
}

// Never destroyed: code that runs at the exit may still ask for the home.
std::filesystem::path& homePath() {
    static auto* p = new std::filesystem::path;
    return *p;
}

// The open folder of the private home, kept to be the home again when a home that was set is
// forgotten.
Folder& privateHomeFolder() {
    static auto* f = new Folder;
    return *f;
}

// The current home's own folder, opened once when the home is chosen; every folder below the
// home is reached from it. Never destroyed, as the path.
Folder& homeFolder() {
    static auto* f = new Folder;
    return *f;
}

// Makes the home (taken as given) and, beneath its descriptor, its standard folders one at a
// time, never through a link. A standard folder that a link or a file stands in the way of is
// left alone (and logged): the clients that write under it run without it. Answers whether the
// home itself is usable. Runs while the home is being chosen, so it reaches nothing that asks
// for the home (the folder handle and the file manager do).
std::optional<Folder> createFolders(const std::filesystem::path& root) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    // The home is where the app's trust starts: its path is taken as it was named.
    auto home = Folder::openPath(root, Folder::PathLinks::Followed);
    if (!home)
        return std::nullopt;
    for (const char* sub : {"Documents", "Library/Caches", "Library/Preferences", "tmp"})
        if (!home->makeSubfolder(sub))
            logLine("not using " + (root / sub).string() + ": not a folder of the app's own");
    return home;
}

// The private home of a process that set none. It is constant-initialised and registered for
// destruction before main runs, so it is removed after every object made while the program
// ran has been destroyed (the standard user defaults among them, whose last write goes to the
// home). Only the process that made it removes it; its path stays readable to the end.
class PrivateHome {
public:
    constexpr PrivateHome() = default;
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;
    ~PrivateHome() {
        if (!path_ || maker_ != ::getpid())
            return;
        std::error_code ec;
        std::filesystem::remove_all(*path_, ec);
    }

    // The folder, made on first use; the caller holds the home's lock.
    const std::filesystem::path& pathLocked() {
        if (path_)
            return *path_;
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / kPrivateHomePattern).string();
        std::optional<Folder> made;
        if (ec || !::mkdtemp(pattern.data()) || !(made = createFolders(pattern))) {
            std::fprintf(stderr,
                         "ferrowick: no device home was set and no private one can be made as \"%s\"\n",
                         pattern.c_str());
            std::abort();
        }
        maker_ = ::getpid();
        path_ = new std::filesystem::path(made->folderPath());
        privateHomeFolder() = *made;
        // Asked for only while no home is set: the private one is the current home.
        homeFolder() = std::move(*made);
        return *path_;
    }

private:
    std::filesystem::path* path_ = nullptr;
    pid_t maker_ = 0;
};

constinit PrivateHome privateHome;

} // namespace

bool DeviceHome::setCurrent(const std::filesystem::path& root) {
    std::error_code ec;
    // Known by its path as its folder is, so that a path built from root() is read below it.
    auto absolute = std::filesystem::absolute(root, ec).lexically_normal();
    std::optional<Folder> home;
    if (ec || !(home = createFolders(absolute)))
        return false;
    std::lock_guard lock(homeMutex());
    homePath() = absolute;
    homeFolder() = std::move(*home);
    return true;
}

Folder DeviceHome::folder() {
    std::lock_guard lock(homeMutex());
    if (homePath().empty())
        privateHome.pathLocked();
    return homeFolder();
}

std::optional<Folder> DeviceHome::folderAt(const std::filesystem::path& p, bool make, Error* error) {
    std::error_code ec;
    const std::filesystem::path absolute = p.is_absolute() ? p : std::filesystem::absolute(p, ec);
    if (ec || p.empty()) {
        fileFailure(error, EINVAL, p, "Cannot open the folder");
        return std::nullopt;
    }
    // Below the home: from the home's own folder. Elsewhere: from the root. Either way no link
    // is followed on the way, so where the path lies picks the folder the walk starts from,
    // never whether a link is taken.
    const Folder home = folder();
    auto below = nameBelow(absolute, root());
    std::optional<Folder> from = below ? std::optional<Folder>(home) : std::nullopt;
    if (!below) {
        const auto top = absolute.lexically_normal().root_path();
        from = Folder::openPath(top, Folder::PathLinks::Refused, error);
        below = absolute.lexically_normal().relative_path();
        if (below->empty())
            below = ".";
    }
    if (!from)
        return std::nullopt;
    if (*below == ".")
        return from;
    return make ? from->makeSubfolder(*below, error) : from->subfolder(*below, error);
}

std::optional<Folder> DeviceHome::standardFolder(const char* name, bool make) {
    const Folder home = folder();
    return make ? home.makeSubfolder(name) : home.subfolder(name);
}

const std::filesystem::path& DeviceHome::root() {
    std::lock_guard lock(homeMutex());
    if (homePath().empty())
        return privateHome.pathLocked();
    return homePath();
}

std::optional<std::filesystem::path> DeviceHome::current() {
    std::lock_guard lock(homeMutex());
    if (homePath().empty())
        return std::nullopt;
    return homePath();
}

void DeviceHome::resetForTesting() {
    std::lock_guard lock(homeMutex());
    homePath().clear();
    // The private home, when one was made already, is the home again; else none until it is.
    homeFolder() = privateHomeFolder();
}

} // namespace platform
