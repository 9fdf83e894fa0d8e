#include "platform/foundation/Folder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <functional>
#include <mutex>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/foundation/Numbers.h"
#include "platform/foundation/ProcessInfo.h"

namespace platform {
namespace {

constexpr const char* kTemporaryInfix = ".tmp-";
constexpr int kTemporaryAttempts = 3;
constexpr std::size_t kWriteChunk = 1 << 20;
// The kernel answers EAGAIN when a rename elsewhere raced the lookup; a few tries settle it.
constexpr int kLookupAttempts = 8;
// Deepest folder tree removed or copied.
constexpr int kDeepest = 256;
// A folder's size grows by about this much per name it holds (a name of some twenty bytes and
// its record, on the common file systems), and the room a listing reserves ahead is capped.
constexpr std::size_t kFolderBytesPerEntry = 32;
constexpr std::size_t kMostEntriesReserved = std::size_t{1} << 20;

bool fail(Error* error, int code, const std::filesystem::path& p, std::string_view what) {
    return fileFailure(error, code, p, what);
}

// `p`'s components with "." and empty ones dropped; ".." kept for the kernel to judge.
std::vector<std::string> componentsOf(const std::filesystem::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p.relative_path()) {
        const auto& s = part.native();
        if (!s.empty() && s != ".")
            parts.push_back(s);
    }
    return parts;
}

std::filesystem::path joined(const std::vector<std::string>& parts) {
    std::filesystem::path p;
    for (const auto& part : parts)
        p /= part;
    return p.empty() ? std::filesystem::path(".") : p;
}

std::uint64_t resolveFor(Folder::Links links) {
    return links == Folder::Links::None ? RESOLVE_NO_SYMLINKS : 0;
}

// The generation of the inode open at `fd` (not an O_PATH descriptor), where the file system
// gives one.
void readGeneration(int fd, FileIdentity& identity) {
    unsigned int generation = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) {
        identity.generation = static_cast<std::uint32_t>(generation);
        identity.hasGeneration = true;
    }
}

// Where the file system reports no birth time, the generation of the regular file or folder
// `name` in the open folder `dir` (with AT_EMPTY_PATH and "", of `dir` itself), read from a
// descriptor of the item itself, opened with no link followed and no wait, and only while it
// is still the item `identity` names. Other kinds are not opened: opening a device may act.
void addGeneration(int dir, const char* name, int flags, FileType type, FileIdentity& identity) {
    if (identity.birth != 0 || (type != FileType::Regular && type != FileType::Directory))
        return;
    const bool itself = (flags & AT_EMPTY_PATH) != 0;
    // The descriptor itself first (an O_PATH one answers no ioctl).
    if (itself) {
        readGeneration(dir, identity);
        if (identity.hasGeneration || type != FileType::Directory)
            return;
    }
    UniqueFd fd{::openat(dir, itself ? "." : name,
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                             (type == FileType::Directory ? O_DIRECTORY : 0))};
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_ino) == identity.inode &&
        static_cast<std::uint64_t>(st.st_dev) == identity.device)
        readGeneration(fd.get(), identity);
}

// The attributes of `name` in the open folder `dir` (with AT_EMPTY_PATH and "", of `dir`
// itself), the item itself and not what a link names, birth time included (and, where there
// is none, the inode's generation): one system call where the file system reports birth times,
// so that a listing costs one call per name, as any listing with attributes must.
std::optional<FileAttributes> attributesAt(int dir, const char* name, int flags = 0) {
    struct statx stx {};
    if (::statx(dir, name, flags | AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
                &stx) != 0)
        return std::nullopt;
    FileAttributes a;
    if (S_ISREG(stx.stx_mode))
        a.type = FileType::Regular;
    else if (S_ISDIR(stx.stx_mode))
        a.type = FileType::Directory;
    else if (S_ISLNK(stx.stx_mode))
        a.type = FileType::SymbolicLink;
    a.size = stx.stx_size;
    a.modificationDate =
        Date{static_cast<double>(stx.stx_mtime.tv_sec) + static_cast<double>(stx.stx_mtime.tv_nsec) / 1e9};
    a.permissions = stx.stx_mode & 07777;
    // The device as stat() gives it, so identities read either way compare equal.
    a.identity = FileIdentity{static_cast<std::uint64_t>(makedev(stx.stx_dev_major, stx.stx_dev_minor)),
                              static_cast<std::uint64_t>(stx.stx_ino)};
    if ((stx.stx_mask & STATX_BTIME) && stx.stx_btime.tv_sec >= 0)
        a.identity.birth =
            static_cast<std::uint64_t>(stx.stx_btime.tv_sec) * 1'000'000'000u + stx.stx_btime.tv_nsec;
    addGeneration(dir, name, flags, a.type, a.identity);
    return a;
}

// The names in the open folder `dir`, "." and ".." left out, in the order the file system gives;
// a failed read of the folder ends the list early and leaves its errno in `readError`.
std::vector<std::string> namesIn(DIR* dir, int* readError = nullptr) {
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (readError)
                *readError = errno;
            return names;
        }
        std::string_view n = entry->d_name;
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
}

// The open folder `fd` (whose descriptor it takes) as a directory stream, or nullptr with
// errno set (the descriptor closed).
DIR* streamOf(UniqueFd fd) {
    if (!fd)
        return nullptr;
    DIR* dir = ::fdopendir(fd.get());
    if (dir)
        fd.release();
    return dir;
}

// The entries of the open folder `fd`, each with the attributes of the item itself read
// relative to that folder, in the order the file system gives; nullopt (and an Error about
// `shown`) when the folder cannot be read to the end.
std::optional<std::vector<DirectoryEntry>> entriesIn(UniqueFd fd, const std::filesystem::path& shown,
                                                     Error* error) {
    const int at = fd.get();
    DIR* dir = streamOf(std::move(fd));
    if (!dir) {
        fail(error, errno, shown, "Cannot list the folder");
        return std::nullopt;
    }
    std::vector<DirectoryEntry> entries;
    // Room for about as many entries as the folder's own size can hold, so that a long
    // listing is not moved each time the vector grows. Room reserved beyond what is filled
    // is never touched, so a folder that once held many more names costs no memory for it.
    if (struct stat folder{}; ::fstat(at, &folder) == 0 && folder.st_size > 0)
        entries.reserve(
            std::min(static_cast<std::size_t>(folder.st_size) / kFolderBytesPerEntry, kMostEntriesReserved));
    int readError = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            readError = errno;
            break;
        }
        std::string_view n = entry->d_name;
        if (n == "." || n == "..")
            continue;
        auto attributes = attributesAt(at, entry->d_name);
        if (!attributes)
            continue; // removed since the folder was read
        entries.push_back(DirectoryEntry{std::string(n), *attributes});
    }
    ::closedir(dir);
    if (readError != 0) {
        fail(error, readError, shown, "Cannot list the folder");
        return std::nullopt;
    }
    return entries;
}

// Removes the folder tree `name` inside the folder `dirfd`, through descriptors only. Answers
// 0, or the reason of the first failure: an item that cannot be removed fails with the reason
// its removal gave (an immutable file: EPERM), not with what trying it as a folder then said.
int removeTreeAt(int dirfd, const std::string& name, int depth = 0) {
    if (::unlinkat(dirfd, name.c_str(), 0) == 0)
        return 0;
    const int unlinking = errno;
    // The kernel refuses to unlink a folder with EISDIR (EPERM, where it follows the older rule).
    if (unlinking != EISDIR && unlinking != EPERM)
        return unlinking;
    if (depth > kDeepest)
        return ELOOP;
    DIR* dir = streamOf(
        UniqueFd{openBeneath(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, RESOLVE_NO_SYMLINKS)});
    if (!dir)
        // Not a folder after all: the unlink's own refusal is the reason.
        return errno == ENOTDIR || errno == ELOOP ? unlinking : errno;
    int first = 0;
    for (const auto& child : namesIn(dir))
        if (int failed = removeTreeAt(::dirfd(dir), child, depth + 1); failed && !first)
            first = failed;
    ::closedir(dir);
    if (first)
        return first;
    return ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Whether the item open at `fd` carries a flag that forbids its removal (or, for a folder, the
// removal of its entries): immutable or append-only. Unknown flags (a file system without
// them) forbid nothing.
bool removalForbiddenByFlags(int fd) {
    int flags = 0;
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// The reason the system would refuse to remove entries of the open folder `dir` (0: none).
int entriesRefusal(int dir) {
    if (::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return errno == EROFS ? EROFS : EACCES;
    if (struct statvfs fs {}; ::fstatvfs(dir, &fs) == 0 && (fs.f_flag & ST_RDONLY))
        return EROFS;
    return removalForbiddenByFlags(dir) ? EPERM : 0;
}

// The first item of the tree `name` in the open folder `dir` that could not be removed, with the
// reason; `refusal` is what `dir` itself says of removing its entries. Names are kept relative.
std::optional<std::pair<std::filesystem::path, int>> unremovableAt(int dir, const std::string& name, int refusal,
                                                                   int depth) {
    if (refusal)
        return std::make_pair(std::filesystem::path(name), refusal);
    if (depth > kDeepest)
        return std::make_pair(std::filesystem::path(name), ELOOP);
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt; // gone: nothing to remove
    if (S_ISLNK(st.st_mode))
        return std::nullopt;
    const bool folder = S_ISDIR(st.st_mode);
    UniqueFd fd{openBeneath(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (folder ? O_DIRECTORY : 0),
                            0, RESOLVE_NO_SYMLINKS)};
    if (!fd)
        return std::nullopt; // its flags cannot be read: nothing known forbids it
    if (removalForbiddenByFlags(fd.get()))
        return std::make_pair(std::filesystem::path(name), EPERM);
    if (!folder)
        return std::nullopt;
    const int inner = entriesRefusal(fd.get());
    const int at = fd.get();
    DIR* listing = streamOf(UniqueFd{::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)});
    if (!listing)
        return std::nullopt;
    std::optional<std::pair<std::filesystem::path, int>> found;
    for (const auto& child : namesIn(listing))
        if ((found = unremovableAt(at, child, inner, depth + 1))) {
            found->first = std::filesystem::path(name) / found->first;
            break;
        }
    ::closedir(listing);
    return found;
}

// Copies the item `srcName` in the folder `srcDir` to the new name `dstName` in `dstDir`: a
// file byte for byte, a folder with everything in it, a link as a link. Nothing is opened
// through a link; an item already at a destination name fails the copy.
bool copyTree(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName, int depth = 0) {
    if (depth > kDeepest)
        return (errno = ELOOP), false;
    struct stat st {};
    if (::fstatat(srcDir, srcName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        ssize_t n = ::readlinkat(srcDir, srcName.c_str(), target.data(), target.size());
        if (n < 0)
            return false;
        target.resize(static_cast<std::size_t>(n));
        return ::symlinkat(target.c_str(), dstDir, dstName.c_str()) == 0;
    }
    if (S_ISREG(st.st_mode)) {
        UniqueFd in{openBeneath(srcDir, srcName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, RESOLVE_NO_SYMLINKS)};
        if (!in)
            return false;
        UniqueFd out{openBeneath(dstDir, dstName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                 st.st_mode & 07777, RESOLVE_NO_SYMLINKS)};
        if (!out)
            return false;
        char buffer[64 * 1024];
        for (;;) {
            ssize_t n = ::read(in.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0)
                    return false;
                done += w;
            }
        }
    }
    if (!S_ISDIR(st.st_mode))
        return (errno = EINVAL), false;
    if (::mkdirat(dstDir, dstName.c_str(), st.st_mode & 07777) != 0)
        return false;
    DIR* dir = streamOf(
        UniqueFd{openBeneath(srcDir, srcName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, RESOLVE_NO_SYMLINKS)});
    if (!dir)
        return false;
    UniqueFd into{openBeneath(dstDir, dstName, O_PATH | O_DIRECTORY | O_NOFOLLOW, 0, RESOLVE_NO_SYMLINKS)};
    bool ok = static_cast<bool>(into);
    for (const auto& child : ok ? namesIn(dir) : std::vector<std::string>{})
        ok = copyTree(::dirfd(dir), child, into.get(), child, depth + 1) && ok;
    ::closedir(dir);
    return ok;
}

// Walks `name` beneath `dirfd` one component at a time, following no link and taking no "..":
// openat2's resolution where the kernel has none.
int walkBeneath(int dirfd, const std::filesystem::path& name, int flags, unsigned mode) {
    const auto parts = componentsOf(name);
    if (parts.empty())
        return ::openat(dirfd, ".", flags | O_CLOEXEC, mode);
    UniqueFd at;
    int from = dirfd;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "..")
            return (errno = EXDEV), -1;
        at = UniqueFd{::openat(from, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (!at)
            return -1;
        from = at.get();
    }
    if (parts.back() == "..")
        return (errno = EXDEV), -1;
    return ::openat(from, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

} // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0)
        ::close(fd_);
}

int openBeneath(int dirfd, const std::filesystem::path& name, int flags, unsigned mode,
                std::uint64_t resolve) {
    if (name.empty() || name.is_absolute() || name.native().find('\0') != std::string::npos) {
        errno = name.is_absolute() ? EXDEV : ENOENT;
        return -1;
    }
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = resolve | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        long fd = ::syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);
        if (fd >= 0)
            return static_cast<int>(fd);
        if (errno == ENOSYS)
            return walkBeneath(dirfd, name, flags, static_cast<unsigned>(how.mode));
        if ((errno != EAGAIN && errno != EINTR) || attempt + 1 >= kLookupAttempts)
            return -1;
    }
}

bool fileFailure(Error* error, int code, const std::filesystem::path& p, std::string_view what) {
    if (error) {
        error->domain = kPOSIXErrorDomain;
        error->code = code;
        error->localizedDescription = std::string(what) + " \"" + p.string() + "\": " + std::strerror(code);
        error->userInfo = Dictionary{{"path", Value(p.string())}};
    }
    errno = code;
    return false;
}

struct Folder::State {
    UniqueFd fd;
    std::filesystem::path path;
};

const Folder::path& Folder::folderPath() const {
    static const path none;
    return state_ ? state_->path : none;
}

int Folder::descriptor() const {
    return state_ ? state_->fd.get() : -1;
}

std::optional<Folder> Folder::openProcess(int pid) {
    if (pid <= 0)
        return std::nullopt;
    return openPath("/proc/" + std::to_string(pid), PathLinks::Refused);
}

std::optional<Folder> Folder::openPath(const path& folder, PathLinks links, Error* error) {
    if (folder.empty() || !folder.is_absolute() || folder.native().find('\0') != std::string::npos) {
        fail(error, EINVAL, folder, "Cannot open the folder");
        return std::nullopt;
    }
    auto state = std::make_shared<State>();
    state->path = folder.lexically_normal();
    if (links == PathLinks::Followed) {
        state->fd = UniqueFd{::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
        if (!state->fd) {
            fail(error, errno, folder, "Cannot open the folder");
            return std::nullopt;
        }
        return Folder(std::move(state));
    }
    // From the root down, one folder at a time, as below any held folder.
    state->path = state->path.root_path();
    state->fd = UniqueFd{::open(state->path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (!state->fd) {
        fail(error, errno, folder, "Cannot open the folder");
        return std::nullopt;
    }
    const auto below = folder.lexically_normal().relative_path();
    if (below.empty())
        return Folder(std::move(state));
    return Folder(std::move(state)).subfolder(below, error);
}

std::optional<Folder::path> Folder::relativeName(const path& p) const {
    if (p.empty() || p.native().find('\0') != std::string::npos)
        return std::nullopt;
    if (!p.is_absolute())
        return joined(componentsOf(p));
    if (!state_)
        return std::nullopt;
    return nameBelow(p, state_->path);
}

UniqueFd Folder::openForReading(const path& name, Error* error, Links links) const {
    if (!state_) {
        fail(error, EACCES, name, "Cannot read");
        return {};
    }
    const int noFollow = links == Links::None ? O_NOFOLLOW : 0;
    UniqueFd fd{openBeneath(state_->fd.get(), name, O_RDONLY | O_NOCTTY | O_NONBLOCK | noFollow, 0,
                            resolveFor(links))};
    if (!fd) {
        fail(error, errno, state_->path / name, "Cannot read");
        return {};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(error, S_ISDIR(st.st_mode) ? EISDIR : EINVAL, state_->path / name, "Cannot read");
        return {};
    }
    // Reads block as files do; the flag only kept the open from waiting on a pipe.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

std::mutex& openedHookMutex() {
    static std::mutex m;
    return m;
}

std::function<void(const std::filesystem::path&)>& openedHook() {
    static std::function<void(const std::filesystem::path&)> hook;
    return hook;
}

std::atomic<bool> openedHookSet{false};

void callOpenedHook(const std::filesystem::path& name) {
    if (!openedHookSet.load(std::memory_order_relaxed))
        return;
    std::function<void(const std::filesystem::path&)> hook;
    {
        std::lock_guard lock(openedHookMutex());
        hook = openedHook();
    }
    if (hook)
        hook(name);
}

// The identity of the file open at `fd`, whose status is `st`.
FileIdentity identityOf(int fd, const struct stat& st) {
    const auto attributes = attributesAt(fd, "", AT_EMPTY_PATH);
    if (!attributes)
        return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return attributes->identity;
}

// Writes all of `bytes` to `fd`; the errno of the failure otherwise.
int writeAll(int fd, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, bytes + done, std::min(kWriteChunk, size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Whether the staging name `name` in the folder `dir` still names the file open at `fd`: the
// descriptor holds the file, so no other file can have its device and inode meanwhile.
bool namesFile(int dir, const std::string& name, int fd) {
    struct stat mine {}, there {};
    return ::fstat(fd, &mine) == 0 && ::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

// Gives the nameless file open at `fd` the name `name` in the folder `dir`; 0, or the errno
// (EEXIST: an item is at the name, and stays). Through the process's own link to its
// descriptor, which needs no privilege; else by the descriptor itself, which the kernel allows
// a privileged process.
int linkNameless(int fd, int dir, const std::string& name) {
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, own.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    const int viaOwnLink = errno;
    if (viaOwnLink == EEXIST)
        return EEXIST;
    if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    return errno == EEXIST ? EEXIST : viaOwnLink;
}

// A file the layer stages in the folder `dir` and then gives the name `last` (replacing the item
// there), so that readers of the name see the old file or the whole new one, never a part.
//
// Where the file system allows, the staged file has no name at all until it is whole
// (O_TMPFILE): it is given the name itself when that is free, and otherwise a fresh name
// "<last>.tmp-<unique id>" made now (an item already there, a person's too, fails the link
// and stays) that is renamed over the name at once. Elsewhere it is made at such a fresh name
// with O_EXCL. Either way the layer only ever removes the staging name it made itself, while it
// still names the file it holds; a writer that dies leaves at most one whole or partial file at
// a staging name, which nothing sweeps: a name of that form proves nothing of who made it, and
// a person's file may bear it.
std::atomic<bool> namelessFilesAllowed{true};

class StagedFile {
public:
    // The staged file in `dir` (open with `flags`, O_WRONLY or O_RDWR, and `mode`); nullopt with
    // errno set. `named` forces the fresh-name route.
    static std::optional<StagedFile> make(int dir, std::string last, int flags, unsigned mode, bool named = false) {
        if (!named && namelessFilesAllowed.load(std::memory_order_relaxed)) {
            UniqueFd fd{openBeneath(dir, ".", O_TMPFILE | flags | O_NOCTTY, mode, RESOLVE_NO_SYMLINKS)};
            if (fd)
                return StagedFile(dir, std::move(last), std::move(fd), std::string());
            // A file system (or kernel) without nameless files takes the fresh-name route.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
                return std::nullopt;
        }
        for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
            std::string name = last + kTemporaryInfix + ProcessInfo::globallyUniqueString();
            UniqueFd fd{openBeneath(dir, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, mode,
                                    RESOLVE_NO_SYMLINKS)};
            if (fd)
                return StagedFile(dir, std::move(last), std::move(fd), std::move(name));
            if (errno != EEXIST)
                return std::nullopt;
        }
        errno = EEXIST;
        return std::nullopt;
    }

    StagedFile(StagedFile&&) = default;
    ~StagedFile() { abandon(); }

    int fd() const { return fd_.get(); }
    bool nameless() const { return staging_.empty() && !placed_; }

    // Gives the whole file the name; 0, or the errno (the file abandoned, its staging name
    // removed). ENOLINK: a nameless file that cannot be linked here; the caller stages again
    // on the fresh-name route.
    int place() {
        if (staging_.empty()) {
            const int direct = linkNameless(fd_.get(), dir_, last_);
            if (direct == 0)
                return (placed_ = true), 0;
            if (direct != EEXIST)
                return ENOLINK;
            int linked = EEXIST;
            for (int attempt = 0; attempt < kTemporaryAttempts && linked == EEXIST; ++attempt) {
                staging_ = last_ + kTemporaryInfix + ProcessInfo::globallyUniqueString();
                linked = linkNameless(fd_.get(), dir_, staging_);
            }
            if (linked != 0) {
                staging_.clear();
                return linked == EEXIST ? EEXIST : ENOLINK;
            }
        }
        // The rename replaces the item at the name itself, never what a link there points to.
        if (::renameat(dir_, staging_.c_str(), dir_, last_.c_str()) != 0) {
            const int failed = errno;
            abandon();
            return failed;
        }
        staging_.clear();
        placed_ = true;
        return 0;
    }

    // Removes the staging name, while it names the staged file.
    void abandon() {
        if (!staging_.empty() && fd_ && namesFile(dir_, staging_, fd_.get()))
            ::unlinkat(dir_, staging_.c_str(), 0);
        staging_.clear();
    }

    UniqueFd release() { return std::move(fd_); }

private:
    StagedFile(int dir, std::string last, UniqueFd fd, std::string staging)
        : dir_(dir), last_(std::move(last)), fd_(std::move(fd)), staging_(std::move(staging)) {}

    int dir_;
    std::string last_;
    UniqueFd fd_;
    std::string staging_; // the staging name the layer made, while it holds the file
    bool placed_ = false;
};

// Stages the file `fill` writes (it answers 0 or an errno) in the folder `dir` and gives it the
// name `last`, flushed to the disk first with `durable`. The placed file's descriptor, or
// nullopt with errno set. `onOpened` is called with each staged file's descriptor as it is made.
std::optional<UniqueFd> stageAndPlace(int dir, const std::string& last, int flags, unsigned mode, bool durable,
                                      const std::function<int(int)>& fill,
                                      const std::function<void()>& onOpened) {
    for (bool named : {false, true}) {
        auto staged = StagedFile::make(dir, last, flags, mode, named);
        if (!staged)
            return std::nullopt;
        onOpened();
        const bool wasNameless = staged->nameless();
        int failed = fill(staged->fd());
        if (!failed && durable && ::fsync(staged->fd()) != 0)
            failed = errno;
        if (!failed)
            failed = staged->place();
        if (!failed)
            return staged->release();
        if (failed == ENOLINK && wasNameless)
            continue; // no link to a nameless file here: staged again at a fresh name
        errno = failed;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

FileIdentity FileIdentity::of(int fd) {
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 ? identityOf(fd, st) : FileIdentity{};
}

void Folder::setNamelessFilesForTesting(bool allowed) {
    namelessFilesAllowed = allowed;
}

void Folder::setOpenedHookForTesting(std::function<void(const path&)> hook) {
    std::lock_guard lock(openedHookMutex());
    openedHookSet = static_cast<bool>(hook);
    openedHook() = std::move(hook);
}

UniqueFd Folder::openForWriting(const path& name, Write how, FileIdentity* own, Error* error, unsigned mode) const {
    auto parent = parentOf(name, error);
    if (!parent)
        return {};
    const auto& [dir, last] = *parent;
    const path shown = folderPath() / name;
    const FileIdentity known = own ? *own : FileIdentity{};
    // Opened without waiting on a pipe; writes block as files do once it is known to be a file.
    const auto ready = [&](UniqueFd fd, const struct stat& st) {
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        if (own)
            *own = identityOf(fd.get(), st);
        return fd;
    };
    const int flags = O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | (how == Write::Append ? O_APPEND : 0);
    for (int attempt = 0; attempt < kLookupAttempts; ++attempt) {
        // A free name takes a fresh file, which no other name shares.
        UniqueFd fd{openBeneath(dir.get(), last, O_WRONLY | O_CREAT | O_EXCL | flags, mode, RESOLVE_NO_SYMLINKS)};
        if (fd) {
            callOpenedHook(name);
            struct stat st {};
            if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
                fail(error, EINVAL, shown, "Cannot write");
                return {};
            }
            return ready(std::move(fd), st);
        }
        if (errno != EEXIST || how == Write::CreateNew) {
            fail(error, errno, shown, "Cannot write");
            return {};
        }
        // Something is at the name. Opened as it is (never emptied by the open) and judged by
        // the descriptor: the file the bytes would reach is the file looked at.
        fd = UniqueFd{openBeneath(dir.get(), last, O_RDWR | flags, 0, RESOLVE_NO_SYMLINKS)};
        if (!fd) {
            if (errno == ENOENT)
                continue; // gone since: the name is free again
            fail(error, errno, shown, "Cannot write");
            return {};
        }
        callOpenedHook(name);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            fail(error, S_ISDIR(st.st_mode) ? EISDIR : EINVAL, shown, "Cannot write");
            return {};
        }
        // A second name for the file (a hard link) means it is someone else's too.
        if (st.st_nlink != 1) {
            fail(error, EMLINK, shown, "Not a file of the app's own (it has another name)");
            return {};
        }
        if (known && identityOf(fd.get(), st) == known) {
            if (how == Write::Truncate && ::ftruncate(fd.get(), 0) != 0) {
                fail(error, errno, shown, "Cannot write");
                return {};
            }
            return ready(std::move(fd), st);
        }
        // Another file than the owner's own (or, emptying, one the owner does not know).
        if (known || how == Write::Truncate) {
            fail(error, EEXIST, shown, "Not a file of the app's own");
            return {};
        }
        // An append to a file the owner does not know: its bytes go forward into a fresh file,
        // which takes the name, and the old file is only read.
        const int old = fd.get();
        auto fresh = stageAndPlace(
            dir.get(), last, O_RDWR, mode, false,
            [old](int into) {
                char buffer[64 * 1024];
                for (off_t at = 0;;) {
                    const ssize_t n = ::pread(old, buffer, sizeof buffer, at);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        return n < 0 ? errno : 0;
                    if (int failed = writeAll(into, buffer, static_cast<std::size_t>(n)))
                        return failed;
                    at += n;
                }
            },
            [] {});
        struct stat made {};
        if (!fresh || ::fstat(fresh->get(), &made) != 0 ||
            ::fcntl(fresh->get(), F_SETFL, ::fcntl(fresh->get(), F_GETFL) | O_APPEND) != 0) {
            fail(error, errno, shown, "Cannot write");
            return {};
        }
        return ready(std::move(*fresh), made);
    }
    fail(error, EAGAIN, shown, "Cannot write");
    return {};
}

std::optional<Folder> Folder::subfolder(const path& name, Error* error) const {
    return walkTo(name, false, error);
}

std::optional<Folder> Folder::makeSubfolder(const path& name, Error* error) const {
    return walkTo(name, true, error);
}

std::optional<Folder> Folder::walkTo(const path& name, bool create, Error* error) const {
    if (!state_) {
        fail(error, EACCES, name, "Cannot open the folder");
        return std::nullopt;
    }
    const auto parts = componentsOf(name);
    UniqueFd at{::fcntl(state_->fd.get(), F_DUPFD_CLOEXEC, 0)};
    path reached = state_->path;
    for (const auto& part : parts) {
        reached /= part;
        if (!isPlainName(part)) {
            fail(error, EXDEV, reached, "Cannot open the folder");
            return std::nullopt;
        }
        if (create && ::mkdirat(at.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
            fail(error, errno, reached, "Cannot create the folder");
            return std::nullopt;
        }
        UniqueFd next{openBeneath(at.get(), part, O_PATH | O_DIRECTORY | O_NOFOLLOW, 0, RESOLVE_NO_SYMLINKS)};
        if (!next) {
            fail(error, errno == ENOTDIR || errno == ELOOP ? ENOTDIR : errno, reached,
                 "Not a folder of the app's own");
            return std::nullopt;
        }
        at = std::move(next);
    }
    auto state = std::make_shared<State>();
    state->fd = std::move(at);
    state->path = reached.lexically_normal();
    return Folder(std::move(state));
}

std::optional<Data> Folder::read(const path& name, std::uint64_t maxBytes, Error* error, Links links) const {
    UniqueFd fd = openForReading(name, error, links);
    if (!fd)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        fail(error, EFBIG, folderPath() / name, "Too large to read");
        return std::nullopt;
    }
    Data data;
    data.reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
    unsigned char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(error, errno, folderPath() / name, "Cannot read");
            return std::nullopt;
        }
        if (n == 0)
            break;
        // The file may grow while it is read; the cap holds all the same.
        if (data.size() + static_cast<std::size_t>(n) > maxBytes) {
            fail(error, EFBIG, folderPath() / name, "Too large to read");
            return std::nullopt;
        }
        data.insert(data.end(), buffer, buffer + n);
    }
    return data;
}

std::optional<std::string> Folder::readString(const path& name, std::uint64_t maxBytes, Error* error,
                                              Links links) const {
    auto data = read(name, maxBytes, error, links);
    if (!data)
        return std::nullopt;
    return std::string(data->begin(), data->end());
}

std::optional<std::pair<UniqueFd, std::string>> Folder::parentOf(const path& name, Error* error,
                                                                 Links links) const {
    if (!state_) {
        fail(error, EACCES, name, "Cannot change");
        return std::nullopt;
    }
    auto parts = componentsOf(name);
    if (parts.empty() || !isPlainName(parts.back())) {
        fail(error, EINVAL, state_->path / name, "Cannot change");
        return std::nullopt;
    }
    std::string last = parts.back();
    parts.pop_back();
    UniqueFd parent{openBeneath(state_->fd.get(), joined(parts),
                                O_PATH | O_DIRECTORY | (links == Links::None ? O_NOFOLLOW : 0), 0,
                                resolveFor(links))};
    if (!parent) {
        fail(error, errno, state_->path / name, "Cannot change");
        return std::nullopt;
    }
    return std::make_pair(std::move(parent), std::move(last));
}

bool Folder::writeAtomically(const path& name, std::string_view bytes, Error* error, bool durable,
                             FileIdentity* placed) const {
    auto parent = parentOf(name, error);
    if (!parent)
        return false;
    const auto& [dir, last] = *parent;
    const path shown = folderPath() / name;
    if (last.size() + std::string_view(kTemporaryInfix).size() + 36 > 255)
        return fail(error, ENAMETOOLONG, shown, "Cannot write");
    auto file = stageAndPlace(
        dir.get(), last, O_WRONLY, 0644, durable, [&](int fd) { return writeAll(fd, bytes.data(), bytes.size()); },
        [&] { callOpenedHook(name); });
    if (!file)
        return fail(error, errno, shown, "Cannot write");
    if (placed)
        *placed = FileIdentity::of(file->get());
    return true;
}

bool Folder::rename(const path& from, const path& to, bool replace, Error* error) const {
    return renameTo(from, *this, to, replace, error);
}

bool Folder::renameTo(const path& from, const Folder& other, const path& to, bool replace,
                      Error* error) const {
    auto source = parentOf(from, error);
    if (!source)
        return false;
    auto target = other.parentOf(to, error);
    if (!target)
        return false;
    const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
    if (::renameat2(source->first.get(), source->second.c_str(), target->first.get(), target->second.c_str(),
                    flags) == 0)
        return true;
    if (replace || errno != EINVAL)
        return fail(error, errno, folderPath() / from, "Cannot move");
    // A file system that cannot refuse a replacement itself: checked first, then renamed.
    struct stat st {};
    if (::fstatat(target->first.get(), target->second.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return fail(error, EEXIST, other.folderPath() / to, "Cannot move onto");
    if (::renameat(source->first.get(), source->second.c_str(), target->first.get(),
                   target->second.c_str()) != 0)
        return fail(error, errno, folderPath() / from, "Cannot move");
    return true;
}

bool Folder::remove(const path& name, Error* error) const {
    auto parent = parentOf(name, error);
    if (!parent)
        return false;
    // Without AT_REMOVEDIR: a folder at a file's name is refused by the kernel and stays.
    if (::unlinkat(parent->first.get(), parent->second.c_str(), 0) == 0)
        return true;
    int reason = errno;
    // A kernel that follows the older rule refuses a folder with EPERM; a file that may not be
    // removed (an immutable one) gets EPERM too, and keeps it as its reason.
    if (struct stat st {}; reason == EPERM &&
                           ::fstatat(parent->first.get(), parent->second.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISDIR(st.st_mode))
        reason = EISDIR;
    return fail(error, reason, folderPath() / name, "Cannot remove");
}

bool Folder::removeTree(const path& name, Error* error) const {
    auto parent = parentOf(name, error);
    if (!parent)
        return false;
    if (int failed = removeTreeAt(parent->first.get(), parent->second))
        return fail(error, failed, folderPath() / name, "Cannot remove");
    return true;
}

bool Folder::removeEmptyFolder(const path& name, Error* error) const {
    auto parent = parentOf(name, error);
    if (!parent)
        return false;
    if (::unlinkat(parent->first.get(), parent->second.c_str(), AT_REMOVEDIR) != 0)
        return fail(error, errno, folderPath() / name, "Cannot remove");
    return true;
}

std::optional<std::vector<DirectoryEntry>> Folder::list(const path& name, Error* error, Links links) const {
    if (!state_) {
        fail(error, EACCES, name, "Cannot list the folder");
        return std::nullopt;
    }
    UniqueFd fd{openBeneath(state_->fd.get(), name, O_RDONLY | O_DIRECTORY, 0, resolveFor(links))};
    if (!fd) {
        fail(error, errno, state_->path / name, "Cannot list the folder");
        return std::nullopt;
    }
    return entriesIn(std::move(fd), state_->path / name, error);
}

std::optional<std::vector<std::string>> Folder::names(const path& name, Error* error, Links links) const {
    if (!state_) {
        fail(error, EACCES, name, "Cannot list the folder");
        return std::nullopt;
    }
    DIR* dir =
        streamOf(UniqueFd{openBeneath(state_->fd.get(), name, O_RDONLY | O_DIRECTORY, 0, resolveFor(links))});
    if (!dir) {
        fail(error, errno, state_->path / name, "Cannot list the folder");
        return std::nullopt;
    }
    int readError = 0;
    auto found = namesIn(dir, &readError);
    ::closedir(dir);
    if (readError != 0) {
        fail(error, readError, state_->path / name, "Cannot list the folder");
        return std::nullopt;
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<FileSystemAttributes> Folder::fileSystemAttributes(Error* error) const {
    struct statvfs fs {};
    if (!state_ || ::fstatvfs(state_->fd.get(), &fs) != 0) {
        fail(error, state_ ? errno : EACCES, folderPath(), "Cannot read the file system of");
        return std::nullopt;
    }
    FileSystemAttributes a;
    a.totalSize = static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize;
    a.freeSize = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return a;
}

bool Folder::makeFolder(const path& name, unsigned mode, Error* error) const {
    auto parent = parentOf(name, error);
    if (!parent)
        return false;
    if (::mkdirat(parent->first.get(), parent->second.c_str(), static_cast<mode_t>(mode)) != 0)
        return fail(error, errno, folderPath() / name, "Cannot create the folder");
    return true;
}

bool Folder::setPermissions(const path& name, unsigned mode, Error* error) const {
    if (!state_)
        return fail(error, EACCES, name, "Cannot set the permissions of");
    // Opened (not followed) and changed through the descriptor it got.
    UniqueFd fd{openBeneath(state_->fd.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0,
                            RESOLVE_NO_SYMLINKS)};
    if (!fd || ::fchmod(fd.get(), static_cast<mode_t>(mode & 07777)) != 0)
        return fail(error, errno, folderPath() / name, "Cannot set the permissions of");
    return true;
}

bool Folder::setModificationDate(const path& name, Date date, Error* error) const {
    double whole = std::floor(date.secondsSince1970);
    struct timespec times[2];
    times[0].tv_sec = saturatingCast<time_t>(whole);
    times[0].tv_nsec = std::isfinite(whole) ? saturatingCast<long>((date.secondsSince1970 - whole) * 1e9) : 0;
    times[1] = times[0];
    if (state_ && componentsOf(name).empty()) {
        if (::futimens(UniqueFd{::openat(state_->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)}.get(),
                       times) != 0)
            return fail(error, errno, folderPath(), "Cannot set the dates of");
        return true;
    }
    auto parent = parentOf(name, error);
    if (!parent)
        return false;
    if (::utimensat(parent->first.get(), parent->second.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(error, errno, folderPath() / name, "Cannot set the dates of");
    return true;
}

std::optional<std::pair<Folder::path, int>> Folder::firstUnremovable(const path& name) const {
    auto parent = parentOf(name, nullptr);
    if (!parent)
        return std::nullopt;
    const auto& [dir, last] = *parent;
    auto found = unremovableAt(dir.get(), last, entriesRefusal(dir.get()), 0);
    if (found)
        found->first = relativeName(name).value_or(path(last)).parent_path() / found->first;
    return found;
}

bool Folder::copyTo(const path& from, const Folder& other, const path& to, Error* error) const {
    auto source = parentOf(from, error);
    if (!source)
        return false;
    auto target = other.parentOf(to, error);
    if (!target)
        return false;
    struct stat st {};
    if (::fstatat(source->first.get(), source->second.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(error, errno, folderPath() / from, "Cannot copy");
    if (::fstatat(target->first.get(), target->second.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return fail(error, EEXIST, other.folderPath() / to, "Cannot copy onto");
    if (!copyTree(source->first.get(), source->second, target->first.get(), target->second))
        return fail(error, errno, folderPath() / from, "Cannot copy");
    return true;
}

bool Folder::makeLink(const path& name, const path& target, Error* error) const {
    auto parent = parentOf(name, error);
    if (!parent)
        return false;
    if (target.empty() || target.native().find('\0') != std::string::npos)
        return fail(error, EINVAL, folderPath() / name, "Cannot make the link");
    if (::symlinkat(target.c_str(), parent->first.get(), parent->second.c_str()) != 0)
        return fail(error, errno, folderPath() / name, "Cannot make the link");
    return true;
}

std::optional<Folder::path> Folder::readLink(const path& name, Error* error) const {
    auto parent = parentOf(name, error);
    if (!parent)
        return std::nullopt;
    char text[PATH_MAX];
    const ssize_t n = ::readlinkat(parent->first.get(), parent->second.c_str(), text, sizeof text);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof text) {
        fail(error, n < 0 ? errno : ENAMETOOLONG, folderPath() / name, "Cannot read the link");
        return std::nullopt;
    }
    return path(std::string(text, static_cast<std::size_t>(n)));
}

bool Folder::exists(const path& name, bool* isDirectory) const {
    struct stat st {};
    UniqueFd fd{state_ ? openBeneath(state_->fd.get(), name, O_PATH, 0, 0) : -1};
    const bool found = fd && ::fstat(fd.get(), &st) == 0;
    if (isDirectory)
        *isDirectory = found && S_ISDIR(st.st_mode);
    return found;
}

bool Folder::isFile(const path& name) const {
    const auto item = attributes(name);
    return item && item->type == FileType::Regular;
}

std::optional<FileAttributes> Folder::attributes(const path& name, Error* error, Links links) const {
    auto parent = parentOf(name, error, links);
    if (!parent) {
        // The folder itself.
        if (state_ && componentsOf(name).empty())
            return attributesAt(state_->fd.get(), "", AT_EMPTY_PATH);
        return std::nullopt;
    }
    auto attributes = attributesAt(parent->first.get(), parent->second.c_str());
    if (!attributes)
        fail(error, errno, folderPath() / name, "Cannot read the attributes of");
    return attributes;
}

std::optional<std::filesystem::path> nameBelow(const std::filesystem::path& p,
                                               const std::filesystem::path& root) {
    if (p.empty() || !p.is_absolute() || root.empty() || !root.is_absolute() ||
        p.native().find('\0') != std::string::npos)
        return std::nullopt;
    const auto mine = componentsOf(root);
    const auto parts = componentsOf(p);
    if (parts.size() < mine.size() || !std::equal(mine.begin(), mine.end(), parts.begin()))
        return std::nullopt;
    return joined(std::vector<std::string>(parts.begin() + static_cast<std::ptrdiff_t>(mine.size()), parts.end()));
}

bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace platform
