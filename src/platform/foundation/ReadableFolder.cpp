#include "platform/foundation/ReadableFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/URL.h"

namespace platform {
namespace {

bool fail(Error* error, int code, const std::filesystem::path& p, std::string_view what) {
    return fileFailure(error, code, p, what);
}

// `p`'s components with "." and empty ones dropped.
std::vector<std::string> componentsOf(const std::filesystem::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p.relative_path())
        if (!part.empty() && part != ".")
            parts.push_back(part.native());
    return parts;
}

} // namespace

struct ReadableFolder::State {
    std::optional<std::filesystem::path> path;
    mutable std::mutex mutex;
    // Once opened, kept: every later read goes through this descriptor.
    mutable std::optional<Folder> folder;
    // A folder granted within another grant (within()): opened beneath that grant's folder,
    // at `below`, when it is first read.
    std::shared_ptr<State> parent;
    std::filesystem::path below;
};

ReadableFolder::ReadableFolder(std::filesystem::path folder) {
    if (folder.empty() || !folder.is_absolute() || folder.native().find('\0') != std::string::npos)
        return;
    state_ = std::make_shared<State>();
    state_->path = std::move(folder);
    state_->folder = DeviceHome::folderAt(*state_->path);
}

const std::optional<std::filesystem::path>& ReadableFolder::folder() const {
    static const std::optional<std::filesystem::path> none;
    return state_ ? state_->path : none;
}

std::optional<Folder> ReadableFolder::opened(Error* error) const {
    if (!state_) {
        fail(error, EACCES, {}, "No folder is granted to read");
        return std::nullopt;
    }
    std::optional<Folder> parent;
    if (state_->parent) {
        parent = ReadableFolder(state_->parent).opened(error);
        if (!parent)
            return std::nullopt;
    }
    std::lock_guard lock(state_->mutex);
    if (!state_->folder) {
        Error opening;
        state_->folder = parent ? parent->subfolder(state_->below, &opening)
                                : DeviceHome::folderAt(*state_->path, false, &opening);
        // A folder not there yet holds no file; anything else at its name (a link, a file) is
        // no folder of the grant's, and what is read through it is refused.
        if (!state_->folder)
            fail(error, opening.code == ENOENT ? ENOENT : EACCES, *state_->path,
                 "Cannot open the granted folder");
    }
    return state_->folder;
}

UniqueFd ReadableFolder::openForReading(const std::filesystem::path& path, Error* error) const {
    auto folder = opened(error);
    if (!folder)
        return {};
    auto name = folder->relativeName(path);
    if (!name) {
        fail(error, EXDEV, path, "Outside the folder this reader may read");
        return {};
    }
    return folder->openForReading(*name, error, Folder::Links::Beneath);
}

UniqueFd ReadableFolder::openForReading(const URL& url, Error* error) const {
    if (!url.isFileURL()) {
        fail(error, EACCES, url.absoluteString(), "Not a file");
        return {};
    }
    return openForReading(url.filePath(), error);
}

std::optional<Data> ReadableFolder::read(const std::filesystem::path& path, std::uint64_t maxBytes,
                                         Error* error) const {
    auto folder = opened(error);
    if (!folder)
        return std::nullopt;
    auto name = folder->relativeName(path);
    if (!name) {
        fail(error, EXDEV, path, "Outside the folder this reader may read");
        return std::nullopt;
    }
    return folder->read(*name, maxBytes, error, Folder::Links::Beneath);
}

std::optional<Data> ReadableFolder::read(const URL& url, std::uint64_t maxBytes, Error* error) const {
    if (!url.isFileURL()) {
        fail(error, EACCES, url.absoluteString(), "Not a file");
        return std::nullopt;
    }
    return read(url.filePath(), maxBytes, error);
}

bool ReadableFolder::allows(const URL& url) const {
    if (!opened(nullptr))
        return false;
    Error error;
    if (openForReading(url, &error))
        return true;
    return error.code == ENOENT || error.code == ENOTDIR;
}

ReadableFolder ReadableFolder::within(const std::filesystem::path& inner) const {
    if (!state_ || inner.empty() || !inner.is_absolute())
        return {};
    const auto outer = componentsOf(inner);
    const auto mine = componentsOf(*state_->path);
    if (std::find(outer.begin(), outer.end(), "..") != outer.end())
        return {};
    // `inner` holds this folder: the grant is the narrower of the two.
    if (outer.size() <= mine.size() && std::equal(outer.begin(), outer.end(), mine.begin()))
        return *this;
    if (!std::equal(mine.begin(), mine.end(), outer.begin()))
        return {};
    // `inner` lies below this folder: it is opened beneath it (no link followed) when it is
    // first read, so a folder made after the grant is found then.
    auto state = std::make_shared<State>();
    state->path = inner.lexically_normal();
    state->parent = state_;
    for (auto part = outer.begin() + static_cast<std::ptrdiff_t>(mine.size()); part != outer.end(); ++part)
        state->below /= *part;
    return ReadableFolder(std::move(state));
}

bool ReadableFolder::isMissing(const Error& error) {
    return error.domain == kPOSIXErrorDomain &&
           (error.code == ENOENT || error.code == ENOTDIR || error.code == EISDIR || error.code == EINVAL);
}

} // namespace platform
