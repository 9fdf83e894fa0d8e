#pragma once
// An open folder: the one way the app reaches a file. The folder is opened once, and every
// read, write, create, rename, remove and listing below it is resolved by the kernel beneath
// the folder's descriptor (openat2 with RESOLVE_BENEATH): a name that climbs out ("..", an
// absolute link, a link to a place above) is refused at the moment of the open, whatever
// changed on the disk since the folder was opened. Writes, creations, renames and removals
// follow no link at all (RESOLVE_NO_SYMLINKS, O_NOFOLLOW), so a link at the name or at a
// folder on the way is left alone and the write fails. Reads of a file follow no link either
// (the app's own files: a link at their name is no file of the app's, and reads as missing);
// a reader of content inside a grant asks for Links::Beneath, which follows a link only while
// it stays beneath the folder.
//
// A folder is reached in one of two ways. Below a folder already held, subfolder opens one and
// makeSubfolder makes one, never through a link: a link at the folder's name or at any folder
// on the way refuses it, so the app never reaches its own folders through a link someone else
// put there. From a path there is one way in, openPath, for the roots: the device home the
// code that chooses it names, and what a person names on the command line. Whether it follows
// a link on the path is the caller's to say, never read from where the path lies.
//
// A default Folder grants nothing: every operation on it fails with EACCES. A Folder is a
// plain value sharing its descriptor; copies are cheap and safe to use from any thread.
// Names below the folder are given relative to it; an absolute path is taken as relative to
// the folder when, read as text, it starts with the folder's own path (see relativeName).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/FileAttributes.h"
#include "platform/foundation/Value.h"

struct sqlite3;

namespace platform {

// Whether `name` is one plain file-name component: not empty, not "." or "..", with no "/"
// and no NUL. The one test of a name that must stay in the folder it is given to.
bool isPlainName(std::string_view name);

// `p` (absolute) as a name below the folder `root`, read as text: the components of `p` after
// those of `root`, with "." components and repeated separators dropped and ".." kept for the
// kernel to judge when the name is opened beneath the folder. "." for the root itself; nullopt
// when `p` does not start with `root`, is relative, empty or holds a NUL. The one test of
// whether a path lies below a folder, asked before the folder's descriptor does the work.
std::optional<std::filesystem::path> nameBelow(const std::filesystem::path& p,
                                               const std::filesystem::path& root);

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

    // How openForWriting treats the file at the name. Whatever the route, the descriptor it
    // answers is a file the app made: one made now with O_EXCL (a fresh file no other name
    // shares), or the owner's own file, known by the identity the owner kept when it was made
    // and checked on the descriptor (fstat) before the first byte. A name looked at around the
    // open decides nothing: a second name of someone else's file that comes and goes at the
    // name meets the check on what was opened.
    enum class Write {
        // Made anew; an existing item at the name fails (EEXIST).
        CreateNew,
        // The owner's own file emptied; made anew when the name is free. Any other file at the
        // name fails (EEXIST) and is left as it is: its owner removes it first when the name is
        // its own.
        Truncate,
        // The owner's own file written at its end; made anew when the name is free. Another
        // file than the one the owner knows fails (EEXIST). When the owner knows none, a file
        // of one name there (its own, left by an earlier run) is carried
        // forward: a fresh file made with O_EXCL receives its bytes and is renamed over the
        // name, so the bytes written next land in a file the app made and the old one is
        // never written. A file of more names fails (EMLINK), untouched.
        Append,
    };

    // Whether a read follows a link at the name or at a folder on the way.
    enum class Links {
        None,    // no link at all (the app's own files)
        Beneath, // a link that stays beneath the folder (content read inside a grant)
    };

    // Grants nothing.
    Folder() = default;

    // How openPath takes a link on the path it is given: as its caller means the path.
    enum class PathLinks {
        // Every link on the path followed: a path a person named (the home, a snapshot, a
        // script) is theirs, links and all.
        Followed,
        // No link anywhere on the path: each folder from the root down is opened with no link
        // followed, and a link at any of them refuses the path (ENOTDIR).
        Refused,
    };

    // The one way in from a path: the folder at `folder` (absolute), links on the path taken
    // as `links` says. Fails (nullopt, with an Error) when it is missing, not a folder, or
    // reached through a link that `links` refuses. Nothing is made.
    static std::optional<Folder> openPath(const path& folder, PathLinks links, Error* error = nullptr);
    // The kernel's folder of the process `pid` (one this process started: its memory and
    // times are read there), with no link followed; nullopt when it is gone.
    static std::optional<Folder> openProcess(int pid);

    bool isOpen() const { return state_ != nullptr; }
    // The folder's path as it was opened (empty when nothing is granted); for messages and
    // for turning absolute paths into names below it, never for opening.
    const path& folderPath() const;

    // `p` as a name below the folder: a relative path as it is; an absolute one when, read as
    // text (with "." components and repeated separators dropped, ".." kept for the kernel to
    // judge), it starts with folderPath(). nullopt for an absolute path elsewhere, an empty
    // path or one holding a NUL. The folder itself is ".".
    std::optional<path> relativeName(const path& p) const;

    // A read-only descriptor of the regular file at `name`, resolved beneath the folder.
    UniqueFd openForReading(const path& name, Error* error = nullptr, Links links = Links::None) const;
    // A write-only descriptor of a file the app made at `name` (see Write); no link is followed
    // on the way or at the name, and the folders on the way must exist. `own` is the owner's
    // record of its file at the name: read as the identity of the file it made there (empty or
    // null: none known), and set to the identity of the file the descriptor writes, so that the
    // owner opens that one again. The owner's own file is written only while it is a regular
    // file with one name (a second name makes it someone else's too: EMLINK, untouched).
    UniqueFd openForWriting(const path& name, Write how, FileIdentity* own = nullptr, Error* error = nullptr,
                            unsigned mode = 0644) const;
    // The folder at `name` below this one, opened as its own handle (no link followed): a link
    // or a file at any name on the way refuses it (ENOTDIR), and nothing is made.
    std::optional<Folder> subfolder(const path& name, Error* error = nullptr) const;
    // As subfolder, after making the missing folders on the way one at a time (no link
    // followed, a folder already there taken as it is).
    std::optional<Folder> makeSubfolder(const path& name, Error* error = nullptr) const;
    // Makes the one folder at `name` (its parent must exist; an item at the name fails with
    // EEXIST), no link followed on the way.
    bool makeFolder(const path& name, unsigned mode = 0755, Error* error = nullptr) const;
    // Sets the permission bits of the item at `name` (a link there is refused, not followed).
    bool setPermissions(const path& name, unsigned mode, Error* error = nullptr) const;
    // Sets the access and modification times of the item at `name` (not through a link).
    bool setModificationDate(const path& name, Date date, Error* error = nullptr) const;

    // The whole regular file at `name`; fails when it is larger than `maxBytes` (EFBIG).
    std::optional<Data> read(const path& name, std::uint64_t maxBytes = kDefaultMaxReadBytes,
                             Error* error = nullptr, Links links = Links::None) const;
    std::optional<std::string> readString(const path& name, std::uint64_t maxBytes = kDefaultMaxReadBytes,
                                          Error* error = nullptr, Links links = Links::None) const;
    // Writes the bytes into a fresh file staged beside `name`, flushes it to the disk (with
    // `durable`; without, the flush is left to the system) and gives it the name, replacing the
    // item there, so readers see the old content or the new, never a part. Where the file system
    // allows, the staged file has no name until it is whole; elsewhere (or for the moment of
    // the rename) it has a fresh name "<name>.tmp-<unique id>" made with O_EXCL, which an item
    // already there only makes it draw again. Nothing is swept by a pattern of names: the layer
    // removes only a staging name it made, while it still names the file it holds (a writer
    // that dies leaves its staged file, and a person's file of that form is never taken).
    // The identity of the file placed is set in `placed`.
    bool writeAtomically(const path& name, std::string_view bytes, Error* error = nullptr,
                         bool durable = true, FileIdentity* placed = nullptr) const;
    // Renames `from` to `to` (both below this folder), replacing an item at `to` unless
    // `replace` is false (then an item there fails with EEXIST).
    bool rename(const path& from, const path& to, bool replace = true, Error* error = nullptr) const;
    // Renames `from` below this folder to `to` below `other` (same file system).
    bool renameTo(const path& from, const Folder& other, const path& to, bool replace = true,
                  Error* error = nullptr) const;
    // Removes the file or link at `name` by its name (a link is removed, never followed). A
    // folder at the name is not a file: it stays, with everything in it (EISDIR).
    bool remove(const path& name, Error* error = nullptr) const;
    // Removes the folder tree at `name`, with everything in it (or the file or link there), no
    // link followed. Only for a folder the app made itself.
    bool removeTree(const path& name, Error* error = nullptr) const;
    // The first item of the tree at `name` (the item itself, or one inside it) whose removal
    // the system would refuse now, as a name below this folder, with the reason the removal
    // would give (EACCES: a folder on the way may not be changed; EPERM: the item or its folder
    // is immutable or append-only; EROFS); nullopt when every item could go. No link is
    // followed. Asked before a removal that must take the whole tree or nothing; what changes
    // on the disk meanwhile is met by the removal itself.
    std::optional<std::pair<path, int>> firstUnremovable(const path& name) const;
    // Copies the item `from` below this folder to the new name `to` below `other`: a file byte
    // for byte, a folder with everything in it, a link as a link. Nothing is opened through a
    // link; an item already at a destination name fails the copy.
    bool copyTo(const path& from, const Folder& other, const path& to, Error* error = nullptr) const;
    // The entries of the folder at `name` ("." for this one), not sorted.
    std::optional<std::vector<DirectoryEntry>> list(const path& name = ".", Error* error = nullptr,
                                                    Links links = Links::None) const;
    // The names in the folder at `name` ("." and ".." left out), sorted by byte value; links on
    // the way are followed as `links` says.
    std::optional<std::vector<std::string>> names(const path& name = ".", Error* error = nullptr,
                                                  Links links = Links::None) const;
    // The total and free space of the file system the folder lies on.
    std::optional<FileSystemAttributes> fileSystemAttributes(Error* error = nullptr) const;
    // Removes the folder at `name` only when it is empty (ENOTEMPTY otherwise); a link or a
    // file at the name is left alone (ENOTDIR).
    bool removeEmptyFolder(const path& name, Error* error = nullptr) const;
    // Makes a symbolic link at `name` (below this folder) whose text is `target`. Only creates:
    // an item already at the name fails (EEXIST), and no link is followed on the way.
    bool makeLink(const path& name, const path& target, Error* error = nullptr) const;
    // The text of the symbolic link at `name` (EINVAL when the item is not a link).
    std::optional<path> readLink(const path& name, Error* error = nullptr) const;
    // Whether an item is at `name`, a link there followed while it stays beneath the folder
    // (a link leading nowhere or out of the folder answers false); with `isDirectory`, whether
    // that item is a folder.
    bool exists(const path& name, bool* isDirectory = nullptr) const;
    // Whether a regular file of the app's own is at `name`: no link is followed at the name or
    // at a folder on the way, so a link there (wherever it leads) answers false. The question
    // an owner asks of its own file before it uses it; the use opens the file beneath the
    // folder again and is judged anew.
    bool isFile(const path& name) const;
    // Attributes of the item at `name` (a link is not followed).
    std::optional<FileAttributes> attributes(const path& name, Error* error = nullptr,
                                             Links links = Links::None) const;

    // Tests: called with the name each time openForWriting or writeAtomically has opened a file
    // and before it looks at what it opened, so that a test changes the names in the folder at
    // that very moment (a second name that goes again). Empty: nothing is called.
    static void setOpenedHookForTesting(std::function<void(const path&)> hook);
    // Tests: with false, files are staged at a fresh name as on a file system that has no
    // nameless files; true (the default) uses them where the file system allows.
    static void setNamelessFilesForTesting(bool allowed);

private:
    // SQLite opens a database's side files by name again later: it is given the folder's
    // descriptor to name them through.
    friend int openDatabaseInFolder(const Folder& folder, const std::string& name, int flags,
                                    ::sqlite3** database);
    // The descriptor (O_PATH) of the folder, or -1.
    int descriptor() const;

    struct State;
    explicit Folder(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    // The descriptor of the folder holding `name`'s last component, opened beneath this one
    // with no link followed (or, for `Links::Beneath`, links followed while beneath), and that
    // last component.
    // The folder at `name`, reached one component at a time with no link followed; with
    // `create`, each missing one is made on the way.
    std::optional<Folder> walkTo(const path& name, bool create, Error* error) const;
    std::optional<std::pair<UniqueFd, std::string>> parentOf(const path& name, Error* error,
                                                             Links links = Links::None) const;

    std::shared_ptr<const State> state_;
};

// openat2 beneath `dirfd` with `flags` and `resolve` (RESOLVE_* bits; RESOLVE_BENEATH is
// always added); -1 with errno set on failure. Retries the kernel's EAGAIN. Where the kernel
// has no openat2, the name is walked one component at a time with O_NOFOLLOW, so no link and
// no ".." is taken at all (stricter than RESOLVE_BENEATH, never looser).
int openBeneath(int dirfd, const std::filesystem::path& name, int flags, unsigned mode,
                std::uint64_t resolve);

} // namespace platform
