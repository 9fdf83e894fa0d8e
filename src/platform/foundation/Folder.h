#pragma once
// An open folder: the one way the app reaches a file. The folder is opened once, and every
// read, write, create, rename, remove and listing below it is resolved by the kernel beneath
// the folder's descriptor (openat2 with RESOLVE_BENEATH): a name that climbs out ("..", an
// absolute link, a link to a place above) is refused at the moment of the open, whatever
// changed on the disk since the folder was opened. Writes, creations, renames and removals
// follow no link at all (RESOLVE_NO_SYMLINKS, O_NOFOLLOW), so a link at the name or at a
// folder on the way is left alone and the write fails. Reads follow a link only while it
// stays beneath the folder.
//
// A folder that lies below the device home is opened from the home's own descriptor without
// following any link, so a link at the folder's name or at any folder between it and the home
// refuses it: the app never reaches its own folders through a link someone else put there. A
// folder elsewhere (a bundle's resources, a test's folder) is opened as given.
//
// A default Folder grants nothing: every operation on it fails with EACCES. A Folder is a
// plain value sharing its descriptor; copies are cheap and safe to use from any thread.
// Names below the folder are given relative to it; an absolute path is taken as relative to
// the folder when, read as text, it starts with the folder's own path (see relativeName).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Value.h"

namespace platform {

// Owns a file descriptor; closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

class Folder {
public:
    using path = std::filesystem::path;

    // How openForWriting treats the file at the name.
    enum class Write {
        CreateNew,      // made anew; an existing item at the name fails (EEXIST)
        Truncate,       // made when missing, emptied when there
        Append,         // made when missing, written at its end
    };

    // Grants nothing.
    Folder() = default;

    // Opens `folder` (absolute). Fails (nullopt, with an Error) when it is missing, not a
    // folder, or reached through a link below the device home.
    static std::optional<Folder> open(const path& folder, Error* error = nullptr);
    // Makes the missing folders between the device home (or, outside the home, the nearest
    // existing parent) and `folder`, one at a time and never through a link, then opens it.
    static std::optional<Folder> create(const path& folder, Error* error = nullptr);

    bool isOpen() const { return state_ != nullptr; }
    // The folder's path as it was opened (empty when nothing is granted); for messages and
    // for turning absolute paths into names below it, never for opening.
    const path& folderPath() const;
    // The descriptor (O_PATH) of the folder, or -1.
    int descriptor() const;

    // `p` as a name below the folder: a relative path as it is; an absolute one when, read as
    // text (with "." components and repeated separators dropped, ".." kept for the kernel to
    // judge), it starts with folderPath(). nullopt for an absolute path elsewhere, an empty
    // path or one holding a NUL. The folder itself is ".".
    std::optional<path> relativeName(const path& p) const;

    // A read-only descriptor of the regular file at `name`, resolved beneath the folder.
    UniqueFd openForReading(const path& name, Error* error = nullptr) const;
    // A write-only descriptor of the file at `name`; no link is followed on the way or at the
    // name, and the folders on the way must exist.
    UniqueFd openForWriting(const path& name, Write how, Error* error = nullptr, unsigned mode = 0644) const;
    // The folder at `name` below this one, opened as its own handle (no link followed). With
    // `create`, the missing folders on the way are made first.
    std::optional<Folder> subfolder(const path& name, bool create, Error* error = nullptr) const;

    // The whole regular file at `name`; fails when it is larger than `maxBytes` (EFBIG).
    std::optional<Data> read(const path& name, std::uint64_t maxBytes = FileManager::kDefaultMaxReadBytes,
                             Error* error = nullptr) const;
    std::optional<std::string> readString(const path& name,
                                          std::uint64_t maxBytes = FileManager::kDefaultMaxReadBytes,
                                          Error* error = nullptr) const;
    // Writes a temporary "<name>.tmp-<unique id>" beside `name`, flushes it to the disk and
    // renames it over `name` (with `durable`; without, the flush is left to the system), so
    // readers see the old content or the new, never a part. The temporary is locked by its
    // writer until the rename; stale ones of dead writers are swept first.
    bool writeAtomically(const path& name, std::string_view bytes, Error* error = nullptr,
                         bool durable = true) const;
    // Renames `from` to `to` (both below this folder), replacing an item at `to` unless
    // `replace` is false (then an item there fails with EEXIST).
    bool rename(const path& from, const path& to, bool replace = true, Error* error = nullptr) const;
    // Renames `from` below this folder to `to` below `other` (same file system).
    bool renameTo(const path& from, const Folder& other, const path& to, bool replace = true,
                  Error* error = nullptr) const;
    // Removes the file, link or whole folder tree at `name` (a link is removed, never followed).
    bool remove(const path& name, Error* error = nullptr) const;
    // Removes the file or link at `name` by its name only: a folder at the name is left alone
    // (EISDIR), never removed as a tree.
    bool removeFile(const path& name, Error* error = nullptr) const;
    // The entries of the folder at `name` ("." for this one), not sorted.
    std::optional<std::vector<DirectoryEntry>> list(const path& name = ".", Error* error = nullptr) const;
    // Removes the folder at `name` only when it is empty (ENOTEMPTY otherwise); a link or a
    // file at the name is left alone (ENOTDIR).
    bool removeEmptyFolder(const path& name, Error* error = nullptr) const;
    // Makes a symbolic link at `name` (below this folder) whose text is `target`. Only creates:
    // an item already at the name fails (EEXIST), and no link is followed on the way.
    bool makeLink(const path& name, const path& target, Error* error = nullptr) const;
    // The text of the symbolic link at `name` (EINVAL when the item is not a link).
    std::optional<path> readLink(const path& name, Error* error = nullptr) const;
    // Attributes of the item at `name` (a link is not followed).
    std::optional<FileAttributes> attributes(const path& name, Error* error = nullptr) const;
    // Sweeps the temporaries that writeAtomically of `name` left when its writer died.
    std::size_t removeStaleTemporaries(const path& name) const;

private:
    struct State;
    explicit Folder(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    // The descriptor of the folder holding `name`'s last component, opened beneath this one
    // with no link followed, and that last component.
    std::optional<std::pair<UniqueFd, std::string>> parentOf(const path& name, Error* error) const;

    std::shared_ptr<const State> state_;
};

// openat2 beneath `dirfd` with `flags` and `resolve` (RESOLVE_* bits; RESOLVE_BENEATH is
// always added); -1 with errno set on failure. Retries the kernel's EAGAIN.
int openBeneath(int dirfd, const std::filesystem::path& name, int flags, unsigned mode, std::uint64_t resolve);

} // namespace platform
