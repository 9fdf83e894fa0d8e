#include "platform/foundation/FolderDatabase.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include "platform/foundation/Log.h"

namespace platform {
namespace {

// SQLite's own file system layer, but for names reached through an open folder's descriptor.
// SQLite's usual full-path step reads every link on the way and puts its text in the name,
// which would turn the descriptor back into the folder's old path; here the name is kept as
// given, so every file SQLite opens under it is resolved through the descriptor.
constexpr const char* kFolderVFSName = "folder-descriptor";
constexpr std::string_view kDescriptorPrefix = "/proc/self/fd/";

int keepNameAsGiven(sqlite3_vfs*, const char* name, int size, char* out) {
    const std::size_t length = std::strlen(name);
    // Only names through a descriptor: any other would be resolved by its path.
    if (std::string_view(name).substr(0, kDescriptorPrefix.size()) != kDescriptorPrefix ||
        length + 1 > static_cast<std::size_t>(size))
        return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}

// The companion files SQLite keeps beside a database, by the suffix of their names.
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

// The folder's descriptor and the name below it for a name given to SQLite through the
// folder's descriptor: "/proc/self/fd/<descriptor>/<name>", or "/proc/self/fd/<descriptor>"
// for the folder itself (an empty name; SQLite opens it to flush the folder's entries). nullopt
// for any other.
std::optional<std::pair<int, std::string>> placeOf(const char* given) {
    if (!given)
        return std::nullopt;
    std::string_view name(given);
    if (name.substr(0, kDescriptorPrefix.size()) != kDescriptorPrefix)
        return std::nullopt;
    name.remove_prefix(kDescriptorPrefix.size());
    int fd = -1;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (ec != std::errc() || end == name.data() || fd < 0)
        return std::nullopt;
    if (end == name.data() + name.size())
        return std::make_pair(fd, std::string());
    if (*end != '/')
        return std::nullopt;
    std::string leaf(end + 1, name.data() + name.size());
    if (!isPlainName(leaf))
        return std::nullopt;
    return std::make_pair(fd, std::move(leaf));
}

// Why the item `st` describes is not a file the app may write through, with the errno that
// says so; nullptr when it is one: a regular file with one name. A second name (a hard link)
// makes the file someone else's too.
const char* whyNotOwn(const struct stat& st, int* code) {
    if (S_ISLNK(st.st_mode)) {
        *code = ELOOP;
        return "is a link";
    }
    if (S_ISDIR(st.st_mode)) {
        *code = EISDIR;
        return "is a folder";
    }
    if (!S_ISREG(st.st_mode)) {
        *code = EPERM;
        return "is not a regular file";
    }
    if (st.st_nlink != 1) {
        *code = EMLINK;
        return "is a file with another name (a hard link)";
    }
    return nullptr;
}

void logRefused(std::string_view database, std::string_view name, std::string_view why) {
    logLine("not opening the database " + std::string(database) + ": " + std::string(name) + " " +
            std::string(why) + ", not a file of the app's own; it is left as it is, unwritten");
}

// The database `name` belongs to: the name less a companion's suffix.
std::string_view databaseOf(std::string_view name) {
    for (const char* suffix : kCompanionSuffixes) {
        const std::string_view s(suffix);
        if (name.size() > s.size() && name.substr(name.size() - s.size()) == s)
            return name.substr(0, name.size() - s.size());
    }
    return name;
}

// How often an open tries again when the file at the name changed while it was opened.
constexpr int kOpenAttempts = 8;

// Whether the file open on `fd` is the app's own: a regular file whose one link is the name
// `name` in the folder `dirfd`. Link counts and names can only be looked at one after the other,
// and a second name of someone else's file can be made or removed between any two looks; so the
// file's link changes are watched from before the first look to after the last, and any change
// answers false (the caller opens again). A change to the folder's names shows a moment before
// it is reported (a link appears before its report, a removal takes the link away before the name
// goes), so the name is looked at between two waits for whatever the folder is doing to its names
// to finish: a rename of the name onto itself, which changes nothing, waits for the folder's lock.
// One watcher serves the process, under its lock.
bool isOwnFile(int dirfd, const std::string& name, int fd) {
    static std::mutex lock;
    static const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watcher < 0)
        return false;
    const std::lock_guard<std::mutex> hold(lock);
    alignas(inotify_event) char events[4096];
    while (::read(watcher, events, sizeof events) > 0) {
        // Left by the watches of earlier opens.
    }
    const std::string held = std::string(kDescriptorPrefix) + std::to_string(fd);
    const int watch = ::inotify_add_watch(watcher, held.c_str(), IN_ATTRIB);
    if (watch < 0)
        return false;
    bool own = false;
    struct stat opened {};
    struct stat named {};
    int code = 0;
    auto waitForTheFolder = [&] { ::renameat2(dirfd, name.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE); };
    if (::fstat(fd, &opened) == 0 && !whyNotOwn(opened, &code)) {
        waitForTheFolder();
        own = ::fstatat(dirfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
              named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
        waitForTheFolder();
    }
    for (ssize_t n; own && (n = ::read(watcher, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->wd == watch || (event->mask & IN_Q_OVERFLOW))
                own = false;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::inotify_rm_watch(watcher, watch);
    return own;
}

// The descriptor `fd` (just opened) made ready for SQLite: looked at itself, its non-blocking
// mode cleared, emptied when SQLite asked for it. -1 (the descriptor closed unwritten) when it
// is not a file of the app's own.
int handOver(UniqueFd fd, std::string_view name, bool truncate) {
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0)
        return -1;
    int code = 0;
    if (const char* why = whyNotOwn(held, &code)) {
        fd = UniqueFd();
        logRefused(databaseOf(name), name, why);
        errno = code;
        return -1;
    }
    if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return -1;
    if (truncate && ::ftruncate(fd.get(), 0) != 0)
        return -1;
    return fd.release();
}

// Every open of a database or companion file (journal, log, shared memory) that SQLite makes
// through a folder's descriptor. The file is opened beneath the folder, following no link,
// never truncated by the open (and without blocking, should a pipe stand at the name), and the
// descriptor is known to hold a file of the app's own before SQLite reads or writes a byte
// through it; anything else is closed unwritten and the open fails, with a line in the log.
//
// One link on the descriptor alone would not do: a second name of someone else's file can stand
// at the name while the open runs and be removed before the descriptor is looked at, leaving
// that file with one link, its owner's. So a missing file is made exclusively (the open makes
// the very file it hands over), and an existing file opened for writing is handed over only
// when its one link is seen to be this name (isOwnFile). A file opened only for reading is
// never written through; it must be a regular file with one link.
int openStoreFile(int dirfd, const std::string& name, int flags, unsigned mode) {
    if (name.empty()) {
        // The folder itself, opened only to flush its entries.
        if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT)) {
            errno = EISDIR;
            return -1;
        }
        return openBeneath(dirfd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, RESOLVE_NO_SYMLINKS);
    }
    const bool create = (flags & O_CREAT) != 0;
    const bool exclusive = create && (flags & O_EXCL) != 0;
    const bool truncate = (flags & O_TRUNC) != 0;
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    const int opening = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        UniqueFd fd;
        if (!exclusive)
            fd = UniqueFd(openBeneath(dirfd, name, opening, 0, RESOLVE_NO_SYMLINKS));
        if (!fd && (exclusive || errno == ENOENT) && create) {
            // Missing: made here, and only here, so the file held is the one made.
            UniqueFd made{openBeneath(dirfd, name, opening | O_CREAT | O_EXCL, mode, RESOLVE_NO_SYMLINKS)};
            if (made)
                return handOver(std::move(made), name, truncate);
            if (errno == EEXIST && !exclusive)
                continue;
        }
        if (!fd) {
            const int code = errno;
            if (code == ELOOP)
                logRefused(databaseOf(name), name, "is a link");
            else if (code == EISDIR)
                logRefused(databaseOf(name), name, "is a folder");
            errno = code;
            return -1;
        }
        struct stat held {};
        int code = 0;
        const char* why = ::fstat(fd.get(), &held) != 0 ? "cannot be looked at" : whyNotOwn(held, &code);
        if (why) {
            fd = UniqueFd();
            logRefused(databaseOf(name), name, why);
            errno = code ? code : EACCES;
            return -1;
        }
        if (!writing || isOwnFile(dirfd, name, fd.get()))
            return handOver(std::move(fd), name, truncate);
    }
    logRefused(databaseOf(name), name, "changed again and again while it was opened");
    errno = EAGAIN;
    return -1;
}

// The system's open, which SQLite's unix layer calls for every file it opens; names that are
// not through a folder's descriptor keep it (SQLite's own temporary files, made anew, and its
// source of random bytes).
using OpenCall = int (*)(const char*, int, int);
OpenCall systemOpen = nullptr;

// SQLite's unix layer opens every file (the database, the journal, the log and, inside its own
// code past any open a layer above it sees, the shared memory) through this one system call;
// the ones through a folder's descriptor are opened and checked as above.
int openForSQLite(const char* path, int flags, int mode) {
    if (const auto place = placeOf(path))
        return openStoreFile(place->first, place->second, flags, static_cast<unsigned>(mode));
    if (!systemOpen) {
        errno = EACCES;
        return -1;
    }
    return systemOpen(path, flags, mode);
}

// Whether the item at `name` in the folder `dirfd` is missing or a file of the app's own,
// looked at on a descriptor of it (a link at the name is looked at itself, not followed). A
// companion file left beside a database is read back when the store opens (a log replayed, a
// journal rolled back) and then written: one that is not the app's own refuses the store.
bool isMissingOrOwn(int dirfd, const std::string& database, const std::string& name) {
    UniqueFd fd{openBeneath(dirfd, name, O_PATH | O_NOFOLLOW, 0, RESOLVE_NO_SYMLINKS)};
    if (!fd) {
        if (errno == ENOENT)
            return true;
        logRefused(database, name, std::string("cannot be looked at (") + std::strerror(errno) + ")");
        return false;
    }
    struct stat st {};
    int code = 0;
    const char* why = ::fstat(fd.get(), &st) != 0 ? "cannot be looked at" : whyNotOwn(st, &code);
    if (why) {
        logRefused(database, name, why);
        return false;
    }
    return true;
}

// The bound of the statement that runs on this thread, as TemporaryFileBound sets it.
struct ThreadBound {
    TemporaryFileBound::GoOn goOn = nullptr;
    void* context = nullptr;
    bool allows() const { return !goOn || goOn(context); }
};
thread_local ThreadBound threadBound;

// A nameless temporary file SQLite makes for a database (a sort's sorted runs, a temporary table
// or a statement's journal once they outgrow their memory): held in memory, so that no database
// makes a file outside its folder. Its bytes are kept in blocks taken from SQLite's own
// allocator, so whatever counts or bounds a statement's memory counts and bounds them too; a
// block never written reads as zeros.
//
// A sort's runs and a transient table's pages (the files SQLite opens as a temporary journal or
// a transient database) are written only while the calling thread's TemporaryFileBound lets its
// statement go on: past it a write fails with SQLITE_INTERRUPT, before it changes anything, and
// the statement ends. No file is refused a read, nor the files that undoing a change writes
// (a statement journal, the temporary database), so a statement cut there is still undone
// whole. (The temporary database's own journal is opened as a sort's runs are: a write refused
// there fails the change it would have kept, before the change is made, as a full disk does.)
struct MemoryFile {
    static constexpr sqlite3_int64 kBlockBytes = 64 * 1024;
    sqlite3_file base; // first, as SQLite reaches the methods through it
    unsigned char** blocks;
    sqlite3_int64 blockCount;
    sqlite3_int64 size;
    bool bounded; // its writes are held to the thread's bound

    static MemoryFile& of(sqlite3_file* file) { return *reinterpret_cast<MemoryFile*>(file); }

    void freeFrom(sqlite3_int64 first) {
        for (sqlite3_int64 i = first; i < blockCount; ++i) {
            sqlite3_free(blocks[i]);
            blocks[i] = nullptr;
        }
    }
    // Makes room for blocks up to `count`, each written block taken when it is first written.
    bool reserve(sqlite3_int64 count) {
        if (count <= blockCount)
            return true;
        auto* grown = static_cast<unsigned char**>(
            sqlite3_realloc64(blocks, static_cast<sqlite3_uint64>(count) * sizeof(unsigned char*)));
        if (!grown)
            return false;
        for (sqlite3_int64 i = blockCount; i < count; ++i)
            grown[i] = nullptr;
        blocks = grown;
        blockCount = count;
        return true;
    }

    static int close(sqlite3_file* file) {
        auto& self = of(file);
        self.freeFrom(0);
        sqlite3_free(self.blocks);
        self.blocks = nullptr;
        self.blockCount = 0;
        return SQLITE_OK;
    }
    static int read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
        auto& self = of(file);
        auto* to = static_cast<unsigned char*>(out);
        const sqlite3_int64 present = std::max<sqlite3_int64>(0, std::min<sqlite3_int64>(amount, self.size - offset));
        for (sqlite3_int64 done = 0; done < present;) {
            const sqlite3_int64 at = offset + done;
            const sqlite3_int64 block = at / kBlockBytes, within = at % kBlockBytes;
            const sqlite3_int64 part = std::min(present - done, kBlockBytes - within);
            if (block < self.blockCount && self.blocks[block])
                std::memcpy(to + done, self.blocks[block] + within, static_cast<std::size_t>(part));
            else
                std::memset(to + done, 0, static_cast<std::size_t>(part));
            done += part;
        }
        if (present < amount) {
            std::memset(to + present, 0, static_cast<std::size_t>(amount - present));
            return SQLITE_IOERR_SHORT_READ;
        }
        return SQLITE_OK;
    }
    static int write(sqlite3_file* file, const void* in, int amount, sqlite3_int64 offset) {
        auto& self = of(file);
        const auto* from = static_cast<const unsigned char*>(in);
        if (self.bounded && !threadBound.allows())
            return SQLITE_INTERRUPT;
        if (offset < 0 || !self.reserve((offset + amount + kBlockBytes - 1) / kBlockBytes))
            return SQLITE_IOERR_NOMEM;
        for (sqlite3_int64 done = 0; done < amount;) {
            const sqlite3_int64 at = offset + done;
            const sqlite3_int64 block = at / kBlockBytes, within = at % kBlockBytes;
            const sqlite3_int64 part = std::min<sqlite3_int64>(amount - done, kBlockBytes - within);
            if (!self.blocks[block]) {
                self.blocks[block] = static_cast<unsigned char*>(sqlite3_malloc64(kBlockBytes));
                if (!self.blocks[block])
                    return SQLITE_IOERR_NOMEM;
                std::memset(self.blocks[block], 0, static_cast<std::size_t>(kBlockBytes));
            }
            std::memcpy(self.blocks[block] + within, from + done, static_cast<std::size_t>(part));
            done += part;
        }
        self.size = std::max(self.size, offset + amount);
        return SQLITE_OK;
    }
    static int truncate(sqlite3_file* file, sqlite3_int64 size) {
        auto& self = of(file);
        if (size < 0)
            return SQLITE_IOERR_TRUNCATE;
        if (size < self.size) {
            self.freeFrom((size + kBlockBytes - 1) / kBlockBytes);
            // The rest of the last block kept reads as zeros if the file grows again.
            if (const sqlite3_int64 block = size / kBlockBytes; size % kBlockBytes && self.blocks[block])
                std::memset(self.blocks[block] + size % kBlockBytes, 0,
                            static_cast<std::size_t>(kBlockBytes - size % kBlockBytes));
        }
        self.size = size;
        return SQLITE_OK;
    }
    static int sync(sqlite3_file*, int) { return SQLITE_OK; }
    static int fileSize(sqlite3_file* file, sqlite3_int64* size) {
        *size = of(file).size;
        return SQLITE_OK;
    }
    static int lock(sqlite3_file*, int) { return SQLITE_OK; }
    static int checkReservedLock(sqlite3_file*, int* reserved) {
        *reserved = 0;
        return SQLITE_OK;
    }
    static int fileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
    static int sectorSize(sqlite3_file*) { return 4096; }
    static int deviceCharacteristics(sqlite3_file*) { return 0; }

    static constexpr sqlite3_io_methods kMethods = {
        1,    close, read, write, truncate, sync, fileSize, lock, lock, checkReservedLock, fileControl,
        sectorSize, deviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };

    static int open(sqlite3_file* file, int flags, int* outFlags) {
        auto& self = of(file);
        self.blocks = nullptr;
        self.blockCount = 0;
        self.size = 0;
        // A sort's runs are opened as a temporary journal, as is the temporary database's own
        // journal (see above); a transient table is a database of its own.
        self.bounded = (flags & SQLITE_OPEN_TRANSIENT_DB) != 0 || (flags & SQLITE_OPEN_TEMP_JOURNAL) != 0;
        self.base.pMethods = &kMethods;
        if (outFlags)
            *outFlags = flags;
        return SQLITE_OK;
    }
};

// SQLite's own open, which the folder layer serves for every named file.
using VFSOpen = int (*)(sqlite3_vfs*, sqlite3_filename, sqlite3_file*, int, int*);
VFSOpen systemVFSOpen = nullptr;

int openFolderFile(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    if (!name)
        return MemoryFile::open(file, flags, outFlags);
    return systemVFSOpen(vfs, name, file, flags, outFlags);
}

// Set up once, before the first database opens: the unix layer's open replaced (it serves
// every file of every connection of the process) and the folder layer registered. Either
// failing leaves no folder layer, and no database in a folder opens.
sqlite3_vfs* folderVFS() {
    static sqlite3_vfs vfs;
    static bool registered = false;
    static std::once_flag once;
    std::call_once(once, [] {
        if (sqlite3_initialize() != SQLITE_OK)
            return;
        sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
        if (!system || system->iVersion < 3 || !system->xGetSystemCall || !system->xSetSystemCall)
            return;
        systemOpen = reinterpret_cast<OpenCall>(system->xGetSystemCall(system, "open"));
        if (!systemOpen ||
            system->xSetSystemCall(system, "open", reinterpret_cast<sqlite3_syscall_ptr>(&openForSQLite)) !=
                SQLITE_OK)
            return;
        vfs = *system;
        vfs.pNext = nullptr;
        vfs.zName = kFolderVFSName;
        vfs.xFullPathname = keepNameAsGiven;
        systemVFSOpen = system->xOpen;
        vfs.xOpen = openFolderFile;
        vfs.szOsFile = std::max<int>(system->szOsFile, sizeof(MemoryFile));
        registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    });
    return registered ? &vfs : nullptr;
}

// The open is replaced while the process starts, before any thread can be inside SQLite.
[[maybe_unused]] const bool kSetUpAtStart = folderVFS() != nullptr;

} // namespace

int openDatabaseInFolder(const Folder& folder, const std::string& name, int flags, sqlite3** database) {
    *database = nullptr;
    if (!folder.isOpen() || !isPlainName(name))
        return SQLITE_CANTOPEN;
    if (!folderVFS()) {
        logLine("not opening the database " + name + ": the checked open of its files is not in place");
        return SQLITE_CANTOPEN;
    }
    for (const std::string& item : {name, name + kCompanionSuffixes[0], name + kCompanionSuffixes[1],
                                    name + kCompanionSuffixes[2]}) {
        if (!isMissingOrOwn(folder.descriptor(), name, item))
            return SQLITE_CANTOPEN;
    }
    const std::string reached =
        std::string(kDescriptorPrefix) + std::to_string(folder.descriptor()) + "/" + name;
    return sqlite3_open_v2(reached.c_str(), database, flags | SQLITE_OPEN_NOFOLLOW, kFolderVFSName);
}

TemporaryFileBound::TemporaryFileBound(GoOn goOn, void* context)
    : previousGoOn_(threadBound.goOn), previousContext_(threadBound.context) {
    threadBound = {goOn, context};
}

TemporaryFileBound::~TemporaryFileBound() {
    threadBound = {previousGoOn_, previousContext_};
}

int openDatabaseInMemory(sqlite3** database) {
    return sqlite3_open_v2(":memory:", database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
}

} // namespace platform
