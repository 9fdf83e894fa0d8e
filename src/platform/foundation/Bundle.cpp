/*
 * Holds the main bundle's resource path, the folder opened from it and the parsed information
 * dictionary under one mutex. The folder and the dictionary are each created lazily on first need.
 * Changing the directory drops both, so the next lookup reopens the folder and rereads Info.plist.
 * Edits to the dictionary change only the copy in memory.
 */
#include "platform/foundation/Bundle.h"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Folder.h"

namespace platform {
namespace {

constexpr const char* kInfoFileName = "Info.plist";
// The bundle's facts fit in a few kilobytes; a larger file is no Info.plist of ours.
constexpr std::uint64_t kMaximumInfoBytes = 1 << 20;

// FW_BUNDLE_DIR wins when set and non-empty. Otherwise the answer is the Resources folder beside
// the executable, or an empty path when the executable's link cannot be read or is not absolute.
std::filesystem::path defaultResourceDirectory() {
    if (const char* env = std::getenv("FW_BUNDLE_DIR"); env && *env)
        return env;
    // The running program's own path, as the kernel gives it.
    // "/proc/self" is the kernel's own link to this process: followed, as it is meant to be.
    auto process = Folder::openPath("/proc/self", Folder::PathLinks::Followed);
    auto exe = process ? process->readLink("exe") : std::nullopt;
    if (exe && exe->is_absolute())
        return exe->parent_path() / "Resources";
    return {};
}

// Refuses empty names, "." and "..", anything with a slash, and embedded NULs, so that a name
// stays one entry of the resources folder.
bool isSingleComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace

Bundle& Bundle::main() {
    // Created on the first call and never destroyed, so it stays usable while the process exits;
    // the static initializer runs once even when threads race on it.
    static Bundle* bundle = [] {
        auto* b = new Bundle();
        b->resources_ = defaultResourceDirectory();
        return b;
    }();
    return *bundle;
}

void Bundle::resetForTesting() {
    Bundle& b = main();
    std::lock_guard lock(b.mutex_);
    b.resources_ = defaultResourceDirectory();
    b.folder_.reset();
    b.info_.reset();
}

void Bundle::setResourceDirectory(std::filesystem::path dir) {
    std::lock_guard lock(mutex_);
    resources_ = std::move(dir);
    folder_.reset();
    info_.reset();
}

std::filesystem::path Bundle::resourceDirectory() const {
    std::lock_guard lock(mutex_);
    return resources_;
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name, std::string_view type) const {
    std::string file(name);
    if (!type.empty())
        file += "." + std::string(type);
    if (!isSingleComponent(file))
        return std::nullopt;
    // Asked of the resources' folder, whose reads follow a link only while it stays inside.
    std::lock_guard lock(mutex_);
    auto folder = resourceFolderLocked();
    bool isFolder = false;
    // An unopenable resources folder, a missing file or a folder under that name all answer
    // nullopt.
    if (!folder || !folder->exists(file, &isFolder) || isFolder)
        return std::nullopt;
    return resources_ / file;
}

std::optional<Folder> Bundle::resourceFolderLocked() const {
    // A folder that failed to open leaves folder_ empty, so opening is tried again on every later
    // call. An empty resource path is never tried.
    if (!folder_ && !resources_.empty())
        folder_ = DeviceHome::folderAt(resources_);
    return folder_;
}

void Bundle::loadInfoLocked() const {
    if (info_)
        return;
    // Set to an empty dictionary before reading, so a missing, oversized or unparsable Info.plist
    // is not read again on each call.
    info_ = Dictionary{};
    auto folder = resourceFolderLocked();
    auto text = folder ? folder->readString(kInfoFileName, kMaximumInfoBytes) : std::nullopt;
    if (!text)
        return;
    // A property list whose top level is not a dictionary leaves the dictionary empty.
    if (auto v = Value::fromPropertyList(*text); v && v->dictionary())
        info_ = *v->dictionary();
}

Dictionary Bundle::infoDictionary() const {
    std::lock_guard lock(mutex_);
    loadInfoLocked();
    return *info_;
}

std::optional<Value> Bundle::objectForInfoDictionaryKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    loadInfoLocked();
    auto it = info_->find(key);
    if (it == info_->end())
        return std::nullopt;
    return it->second;
}

void Bundle::setInfoDictionaryValue(std::string_view key, Value value) {
    std::lock_guard lock(mutex_);
    loadInfoLocked();
    (*info_)[std::string(key)] = std::move(value);
}

// Replaces the dictionary outright; Info.plist is then not read until the directory changes or the
// bundle is reset.
void Bundle::setInfoDictionary(Dictionary info) {
    std::lock_guard lock(mutex_);
    info_ = std::move(info);
}

} // namespace platform
