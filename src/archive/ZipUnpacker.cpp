#include "archive/ZipUnpacker.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/FolderBudget.h"
#include "platform/foundation/ProcessInfo.h"

namespace archive {
namespace {

namespace fs = std::filesystem;

// Longest entry name accepted; names are read with their real length up to this.
constexpr std::size_t kMaxEntryNameBytes = 4096;
constexpr std::size_t kReadChunk = 64 * 1024;
// The archive's small reads (its directory, the entries' headers) are served from a buffer of
// this size; the unzip library reads an entry's data in blocks of this size or less.
constexpr std::size_t kStreamBufferBytes = 16 * 1024;
constexpr unsigned kHostUnix = 3;

// A 32-bit size of this value means "see the zip64 extended-information field".
constexpr std::uint64_t kZip64Sentinel = 0xFFFFFFFFu;
constexpr std::uint16_t kZip64ExtraFieldId = 0x0001;
// The central directory's extra data is at most this long (its length is a 16-bit field).
constexpr std::size_t kMaxExtraFieldBytes = 0xFFFF;

// The compression methods the reader decodes; any other is refused by name when known.
constexpr unsigned long kMethodStored = 0;
constexpr unsigned long kMethodDeflated = 8;
struct MethodName {
    unsigned long method;
    const char* name;
};
constexpr std::array kUndecodedMethods{
    MethodName{9, "deflate64"},  MethodName{12, "bzip2"}, MethodName{14, "LZMA"},
    MethodName{93, "Zstandard"}, MethodName{95, "XZ"},
};

struct Entry {
    std::string name;
    std::string relative; // the name without a folder's trailing "/"
    bool isDirectory = false;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

// The archive, read through one descriptor opened beneath its folder's (a link at a folder
// on the way refuses it); the unzip library reads through the hooks
// below, never by the path.
class ZipFile {
public:
    explicit ZipFile(const std::string& path) {
        const fs::path archive(path);
        auto folder = archive.is_absolute() && archive.has_filename()
                          ? platform::DeviceHome::folderAt(archive.parent_path())
                          : std::nullopt;
        if (folder)
            attach(*folder, archive.filename());
    }
    // The archive at `name` in a folder the caller holds open.
    ZipFile(const platform::Folder& folder, const fs::path& name) { attach(folder, name); }
    ~ZipFile() {
        if (file_)
            unzClose(file_);
    }
    ZipFile(const ZipFile&) = delete;
    ZipFile& operator=(const ZipFile&) = delete;
    unzFile get() const { return file_; }

private:
    void attach(const platform::Folder& folder, const fs::path& name) {
        stream_.fd = folder.openForReading(name);
        if (!stream_.fd)
            return;
        zlib_filefunc64_def hooks{};
        hooks.zopen64_file = &ZipFile::open;
        hooks.zread_file = &ZipFile::read;
        hooks.zwrite_file = &ZipFile::write;
        hooks.ztell64_file = &ZipFile::tell;
        hooks.zseek64_file = &ZipFile::seek;
        hooks.zclose_file = &ZipFile::close;
        hooks.zerror_file = &ZipFile::error;
        hooks.opaque = &stream_;
        file_ = unzOpen2_64(name.c_str(), &hooks);
    }

    // The unzip library reads the directory and every entry's header a few bytes at a time;
    // those small reads are served from a buffer filled a block at a time, rather than one
    // system call each. Reads of a block or more (an entry's data) go straight to the caller.
    // Every read is taken at the library's own position (pread), which only seek() moves.
    struct Stream {
        platform::UniqueFd fd;
        int error = 0;
        std::uint64_t position = 0;
        // The file's bytes from `bufferAt` on, `buffered` of them.
        std::vector<char> buffer = std::vector<char>(kStreamBufferBytes);
        std::uint64_t bufferAt = 0;
        std::size_t buffered = 0;
    };
    static Stream& of(voidpf stream) { return *static_cast<Stream*>(stream); }

    // The "open" hands out the descriptor opened above; the name is not used.
    static voidpf ZCALLBACK open(voidpf opaque, const void*, int mode) {
        return (mode & ZLIB_FILEFUNC_MODE_READ) ? opaque : nullptr;
    }
    // Reads at the position into `into`; answers the count, 0 at the end, -1 on an error.
    static ssize_t readAt(Stream& s, char* into, std::size_t size) {
        for (;;) {
            const ssize_t n = ::pread(s.fd.get(), into, size, static_cast<off_t>(s.position));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                s.error = errno;
            return n;
        }
    }
    static uLong ZCALLBACK read(voidpf, voidpf stream, void* buffer, uLong size) {
        auto& s = of(stream);
        auto* into = static_cast<char*>(buffer);
        uLong done = 0;
        while (done < size) {
            const std::size_t wanted = size - done;
            if (s.position >= s.bufferAt && s.position - s.bufferAt < s.buffered) {
                const auto offset = static_cast<std::size_t>(s.position - s.bufferAt);
                const std::size_t count = std::min(wanted, s.buffered - offset);
                std::memcpy(into + done, s.buffer.data() + offset, count);
                done += count;
                s.position += count;
                continue;
            }
            if (wanted >= s.buffer.size()) {
                const ssize_t n = readAt(s, into + done, wanted);
                if (n <= 0)
                    break;
                done += static_cast<uLong>(n);
                s.position += static_cast<std::uint64_t>(n);
                continue;
            }
            const ssize_t n = readAt(s, s.buffer.data(), s.buffer.size());
            if (n <= 0)
                break;
            s.bufferAt = s.position;
            s.buffered = static_cast<std::size_t>(n);
        }
        return done;
    }
    static uLong ZCALLBACK write(voidpf, voidpf, const void*, uLong) { return 0; }
    static ZPOS64_T ZCALLBACK tell(voidpf, voidpf stream) { return of(stream).position; }
    static long ZCALLBACK seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
        auto& s = of(stream);
        off_t base = 0;
        if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
            base = static_cast<off_t>(s.position);
        } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
            struct stat st {};
            if (::fstat(s.fd.get(), &st) != 0) {
                s.error = errno;
                return -1;
            }
            base = st.st_size;
        }
        // The library moves back by an unsigned offset that wraps (as its own seek, with the
        // offset taken as signed, reads it): the same conversion here. A position before the
        // start is refused, as the system's seek refuses it.
        off_t target = 0;
        if (__builtin_add_overflow(base, static_cast<off_t>(offset), &target) || target < 0)
            return -1;
        s.position = static_cast<std::uint64_t>(target);
        return 0;
    }
    // The descriptor closes with the ZipFile.
    static int ZCALLBACK close(voidpf, voidpf) { return 0; }
    static int ZCALLBACK error(voidpf, voidpf stream) { return of(stream).error; }

    Stream stream_;
    unzFile file_ = nullptr;
};

bool isSymbolicLink(const unz_file_info64& info) {
    if ((info.version >> 8) != kHostUnix)
        return false;
    const auto mode = static_cast<mode_t>(info.external_fa >> 16);
    return S_ISLNK(mode);
}

std::uint64_t readLittleEndian64(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// The entry's true uncompressed size. The reader hands back the zip64 sentinel itself as the
// size of an entry that records its sizes in the zip64 extended-information field (it never
// reads that field on this system), so the size is read here from the central directory's
// extra data: when the 32-bit size is the sentinel, that field's first 8-byte value is the
// size. Without such a field the sentinel is the size; a field too short for it is damaged.
std::optional<std::uint64_t> uncompressedSize(const unz_file_info64& info,
                                              const std::vector<unsigned char>& extra) {
    if (info.uncompressed_size != kZip64Sentinel)
        return info.uncompressed_size;
    const std::size_t length = std::min<std::size_t>(extra.size(), info.size_file_extra);
    for (std::size_t at = 0; at + 4 <= length;) {
        const auto id = static_cast<std::uint16_t>(extra[at] | (extra[at + 1] << 8));
        const std::size_t size = extra[at + 2] | (std::size_t(extra[at + 3]) << 8);
        at += 4;
        if (size > length - at)
            break;
        if (id == kZip64ExtraFieldId) {
            if (size < 8)
                return std::nullopt;
            return readLittleEndian64(&extra[at]);
        }
        at += size;
    }
    return info.uncompressed_size;
}

// Why an entry's compression method cannot be read, or nothing when it can.
std::optional<std::string> undecodedMethod(const unz_file_info64& info) {
    if (info.compression_method == kMethodStored || info.compression_method == kMethodDeflated)
        return std::nullopt;
    for (const auto& known : kUndecodedMethods)
        if (known.method == info.compression_method)
            return std::string(known.name);
    return "method " + std::to_string(info.compression_method);
}

ZipResult failure(std::string why) {
    ZipResult result;
    result.error = std::move(why);
    return result;
}

// Every entry of the archive, or the reason one of them may not be unpacked.
std::optional<std::vector<Entry>> listEntries(unzFile zip,
                                              const ZipLimits& limits, std::string& why) {
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    std::vector<unsigned char> extra(kMaxExtraFieldBytes);
    int status = unzGoToFirstFile(zip);
    for (; status == UNZ_OK; status = unzGoToNextFile(zip)) {
        if (entries.size() + 1 > limits.maxEntries) {
            why = "too many entries";
            return std::nullopt;
        }
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            why = "unreadable entry";
            return std::nullopt;
        }
        if (info.size_filename == 0 || info.size_filename > kMaxEntryNameBytes) {
            why = "entry name empty or too long";
            return std::nullopt;
        }
        Entry entry;
        entry.name.assign(info.size_filename, '\0');
        if (unzGetCurrentFileInfo64(zip, &info, entry.name.data(), static_cast<uLong>(entry.name.size()),
                                    extra.data(), static_cast<uLong>(extra.size()), nullptr, 0) != UNZ_OK) {
            why = "unreadable entry";
            return std::nullopt;
        }
        if (entry.name.find('\0') != std::string::npos || entry.name.find('\\') != std::string::npos) {
            why = "entry with a forbidden name";
            return std::nullopt;
        }
        if (isSymbolicLink(info)) {
            why = "entry is a link: " + entry.name;
            return std::nullopt;
        }
        entry.isDirectory = entry.name.back() == '/';
        entry.relative = entry.isDirectory ? entry.name.substr(0, entry.name.size() - 1) : entry.name;
        // A name that stays below the destination as text; each entry is then written beneath
        // the staging folder's descriptor, where the kernel refuses a link or a climb out.
        const fs::path normal = fs::path(entry.relative).lexically_normal();
        bool inside = !entry.relative.empty() && entry.relative.front() != '/' && !normal.empty() &&
                      normal != ".";
        for (const auto& part : fs::path(entry.relative))
            if (part == "..")
                inside = false;
        if (!inside) {
            why = "entry outside the destination: " + entry.name;
            return std::nullopt;
        }
        if (auto method = undecodedMethod(info)) {
            why = "entry compressed with " + *method + ", which the unpacker cannot decode: " + entry.name;
            return std::nullopt;
        }
        const auto size = uncompressedSize(info, extra);
        if (!size) {
            why = "entry with a damaged zip64 size field: " + entry.name;
            return std::nullopt;
        }
        entry.size = *size;
        entry.crc = static_cast<std::uint32_t>(info.crc);
        if (entry.size > limits.maxTotalBytes - total) {
            why = "archive too large";
            return std::nullopt;
        }
        total += entry.size;
        // The zip library reads an entry's data up to its compressed size, and it takes the
        // sentinel itself for that size: it would read past the entry, and it fails where less
        // than its buffer follows. Only data of 4 GiB or more needs the zip64 field (far over
        // any cap), so here it comes from a writer that forces it; such an entry is refused.
        if (info.compressed_size == kZip64Sentinel) {
            why = "entry keeps its compressed size in the zip64 field, which the zip reader cannot follow: " +
                  entry.name;
            return std::nullopt;
        }
        entries.push_back(std::move(entry));
    }
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        why = "damaged archive directory";
        return std::nullopt;
    }
    // What the entries take on the disk: every file by its blocks, every folder (named or
    // implied by a name below it) once.
    std::uint64_t disk = 0;
    std::set<std::string> folders;
    for (const auto& entry : entries) {
        fs::path above;
        const fs::path relative(entry.relative);
        for (auto part = relative.begin(); part != relative.end(); ++part) {
            above /= *part;
            if ((std::next(part) != relative.end() || entry.isDirectory) &&
                folders.insert(above.string()).second)
                disk += platform::FolderBudget::kBlockBytes;
        }
        if (!entry.isDirectory)
            disk += platform::FolderBudget::cost(entry.size);
        if (disk > limits.maxDiskBytes) {
            why = "archive takes more room on the disk than is left";
            return std::nullopt;
        }
    }
    return entries;
}

// A file created exclusively in the target's folder (beneath its descriptor, no link followed)
// under a fresh name that no existing file has, so an entry that happens to be named like a
// temporary file is never overwritten; in the target's folder it lies on the same file
// system, so the rename into place is atomic.
class TemporaryFile {
public:
    explicit TemporaryFile(const platform::Folder& folder) : folder_(folder) {
        name_ = ".unpacking-" + platform::ProcessInfo::globallyUniqueString();
        fd_ = folder_.openForWriting(name_, platform::Folder::Write::CreateNew, nullptr, nullptr, 0600);
        if (!fd_)
            name_.clear();
    }
    ~TemporaryFile() {
        closeFile();
        if (!name_.empty())
            folder_.remove(name_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool valid() const { return static_cast<bool>(fd_); }
    bool write(const char* bytes, std::size_t count) {
        while (count > 0) {
            const ssize_t written = ::write(fd_.get(), bytes, count);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            bytes += written;
            count -= static_cast<std::size_t>(written);
        }
        return true;
    }
    bool closeFile() {
        if (!fd_)
            return true;
        return ::close(fd_.release()) == 0;
    }
    // Renames the finished file to `name` in its folder; afterwards the object owns nothing.
    bool moveTo(const std::string& name) {
        if (!closeFile())
            return false;
        if (!folder_.rename(name_, name))
            return false;
        name_.clear();
        return true;
    }

private:
    platform::Folder folder_;
    std::string name_;
    platform::UniqueFd fd_;
};

// Streams the current entry to `target` through a temporary file; `budget` is what may
// still be written. At most the entry's declared size is read, and the entry counts as read
// whole only when exactly that many bytes came out of it and their CRC matches the recorded
// one. The CRC is computed here: the zip library compares it only when its own idea of the
// size is right, which it is not for sizes kept in the zip64 field. Anything else fails, and
// neither the target nor the temporary file is left.
bool extractCurrent(unzFile zip, const Entry& entry, const platform::Folder& folder, const fs::path& target,
                    std::uint64_t& budget, std::string& why) {
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        why = "entry cannot be opened: " + entry.name;
        return false;
    }
    TemporaryFile temporary(folder);
    bool ok = temporary.valid();
    if (!ok)
        why = "cannot write " + target.string();
    std::uint64_t total = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<char> buffer(kReadChunk);
    while (ok && total < entry.size) {
        const auto want = static_cast<unsigned>(std::min<std::uint64_t>(buffer.size(), entry.size - total));
        const int read = unzReadCurrentFile(zip, buffer.data(), want);
        if (read < 0) {
            why = "damaged entry data: " + entry.name;
            ok = false;
            break;
        }
        if (read == 0)
            break;
        const auto count = static_cast<std::uint64_t>(read);
        if (count > budget) {
            why = "archive too large";
            ok = false;
            break;
        }
        budget -= count;
        total += count;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(read));
        if (!temporary.write(buffer.data(), count)) {
            why = "cannot write " + target.string();
            ok = false;
        }
    }
    if (ok && total != entry.size) {
        why = "entry truncated (" + std::to_string(total) + " of " + std::to_string(entry.size) +
              " bytes): " + entry.name;
        ok = false;
    }
    // Closing the entry also compares the CRC where the zip library knows the size.
    const bool closed = unzCloseCurrentFile(zip) == UNZ_OK;
    if (ok && (!closed || static_cast<std::uint32_t>(crc) != entry.crc)) {
        why = "entry fails its CRC check: " + entry.name;
        ok = false;
    }
    if (ok && !temporary.moveTo(target.filename().string())) {
        why = "cannot place " + target.string();
        ok = false;
    }
    return ok;
}

// The entries of `entries` that are unpacked, in archive order, into `root`. Every folder on
// the way is made and opened beneath the root's descriptor without following a link, so an
// entry never lands outside the root, whatever earlier entries or anyone else put there.
bool extractAll(unzFile zip, const std::vector<Entry>& entries, const platform::Folder& root,
                const ZipLimits& limits, const std::function<bool(std::string_view)>& skip,
                ZipResult& result) {
    std::uint64_t budget = limits.maxTotalBytes;
    std::size_t index = 0;
    for (int status = unzGoToFirstFile(zip); index < entries.size(); status = unzGoToNextFile(zip), ++index) {
        if (status != UNZ_OK) {
            result.error = "damaged archive directory";
            return false;
        }
        const Entry& entry = entries[index];
        if (skip && skip(entry.name))
            continue;
        const fs::path relative(entry.relative);
        const fs::path target = root.folderPath() / relative;
        if (entry.isDirectory) {
            if (!root.makeSubfolder(relative)) {
                result.error = "cannot create " + target.string();
                return false;
            }
            ++result.entriesWritten;
            continue;
        }
        auto folder =
            relative.has_parent_path() ? root.makeSubfolder(relative.parent_path()) : std::optional(root);
        if (!folder) {
            result.error = "cannot create " + target.parent_path().string();
            return false;
        }
        if (!extractCurrent(zip, entry, *folder, target, budget, result.error))
            return false;
        ++result.entriesWritten;
    }
    return true;
}

// Gives the folder `name` inside `parent` the permissions of an ordinary folder (a staging
// folder is made private); a link at the name is refused, not followed.
bool makeOrdinary(const platform::Folder& parent, const std::string& name) {
    constexpr unsigned kFolderPermissions = 0755;
    return parent.setPermissions(name, kFolderPermissions);
}

// A fresh folder inside `parent` (made beneath its descriptor), removed with everything in it
// unless released.
class StagingFolder {
public:
    explicit StagingFolder(const platform::Folder& parent) : parent_(parent) {
        name_ = ".staging-" + platform::ProcessInfo::globallyUniqueString();
        if (parent_.makeFolder(name_, 0700))
            folder_ = parent_.subfolder(name_);
        if (!folder_)
            name_.clear();
    }
    ~StagingFolder() {
        if (!name_.empty())
            parent_.removeTree(name_);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    // The staging folder's name in its parent; empty when it could not be made.
    const std::string& name() const { return name_; }
    const platform::Folder& folder() const { return *folder_; }
    // Renames the staging folder to `name` in `target` (where nothing may stand at that name);
    // afterwards the object owns nothing.
    bool moveTo(const platform::Folder& target, const std::string& name) {
        // The folder becomes an ordinary one, not the private one it was made as.
        if (!makeOrdinary(parent_, name_) || !parent_.renameTo(name_, target, name, false))
            return false;
        name_.clear();
        return true;
    }

private:
    platform::Folder parent_;
    std::string name_;
    std::optional<platform::Folder> folder_;
};

// Makes the destination folder (and its parents) when missing, never through a link, and checks that the archive opened; the folder, or the failure.
std::optional<platform::Folder> prepare(const std::string& destination, const std::string& archivePath,
                                        const ZipFile& zip, ZipResult& failed) {
    auto folder = platform::DeviceHome::folderAt(destination, true);
    if (!folder) {
        failed = failure("cannot create " + destination);
        return std::nullopt;
    }
    if (!zip.get()) {
        failed = failure("cannot open " + archivePath);
        return std::nullopt;
    }
    return folder;
}

bool isUnderPrefix(const Entry& entry, std::string_view prefix) {
    const std::string_view name = entry.name;
    return name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix &&
           name[prefix.size()] == '/';
}

// The folder nearest to `folder` (itself or above it) that exists, opened; nothing when none
// does (or one on the way is something else, or a link). Each is asked
// by opening it: the folder answered is the one the work is done in.
std::optional<platform::Folder> nearestExistingFolder(fs::path folder) {
    for (; !folder.empty(); folder = folder.parent_path()) {
        platform::Error error;
        if (auto open = platform::DeviceHome::folderAt(folder, false, &error))
            return open;
        if (error.code != ENOENT || folder == folder.parent_path())
            return std::nullopt;
    }
    return std::nullopt;
}

// The folder nearest to `name` below `base` (itself or above it, up to `base`) that exists,
// opened beneath `base` with no link followed; nothing when none does (or one on the way is
// something else, or a link).
std::optional<platform::Folder> nearestExistingBelow(const platform::Folder& base, fs::path name) {
    for (;;) {
        platform::Error error;
        if (auto open = base.subfolder(name.empty() ? fs::path(".") : name, &error))
            return open;
        if (error.code != ENOENT || name.empty())
            return std::nullopt;
        name = name.parent_path();
    }
}

// Moves everything in `from` into the folder `into`: a folder onto a folder is merged, any
// other entry takes the place of a file of its name. A folder never replaces a file or the
// other way round. Every step is made beneath the two folders' descriptors, no link followed.
bool mergeInto(const platform::Folder& from, const platform::Folder& into, std::string& why) {
    auto entries = from.list();
    if (!entries) {
        why = "cannot list " + from.folderPath().string();
        return false;
    }
    for (const auto& entry : *entries) {
        const fs::path target = into.folderPath() / entry.name;
        platform::Error error;
        const auto standing = into.attributes(entry.name, &error);
        if (!standing && error.code != ENOENT) {
            why = "cannot place " + target.string();
            return false;
        }
        const bool isFolder = entry.attributes.type == platform::FileType::Directory;
        const bool standingFolder = standing && standing->type == platform::FileType::Directory;
        if (isFolder && standingFolder) {
            auto inner = from.subfolder(entry.name);
            auto outer = into.subfolder(entry.name);
            if (!inner || !outer) {
                why = "cannot place " + target.string();
                return false;
            }
            if (!mergeInto(*inner, *outer, why))
                return false;
            continue;
        }
        if (standing && (isFolder || standingFolder)) {
            why = "not replaced: " + target.string();
            return false;
        }
        if ((isFolder && !makeOrdinary(from, entry.name)) || !from.renameTo(entry.name, into, entry.name)) {
            why = "cannot place " + target.string();
            return false;
        }
    }
    return true;
}

// Unpacks into the destination `name` below the folder `base` its caller holds; every folder on
// the way is opened or made beneath `base`, never through a link.
ZipResult unpackOpened(const ZipFile& zip, const std::string& archivePath, const platform::Folder& base,
                       const fs::path& name, const ZipLimits& limits,
                       const std::function<bool(std::string_view)>& skip) {
    const fs::path root = name.lexically_normal();
    const std::string destination = (base.folderPath() / name).string();
    if (!zip.get())
        return failure("cannot open " + archivePath);
    // The staging folder lies in the nearest folder that already exists on the way to the
    // destination (the destination's parent when it is there), on the same file system.
    auto aboveFolder = nearestExistingBelow(base, root.parent_path());
    if (!aboveFolder)
        return failure("cannot create " + destination);
    StagingFolder staging(*aboveFolder);
    if (staging.name().empty())
        return failure("cannot create a staging folder in " + aboveFolder->folderPath().string());
    std::string why;
    auto entries = listEntries(zip.get(), limits, why);
    if (!entries)
        return failure(why);

    ZipResult result;
    if (!extractAll(zip.get(), *entries, staging.folder(), limits, skip, result)) {
        result.entriesWritten = 0;
        return result;
    }
    // Every entry was read whole: the folders on the way are made (never through a link below
    // the device home), and the staging folder becomes the destination, or its content joins
    // the destination that stands there.
    auto parent = base.makeSubfolder(root.parent_path().empty() ? fs::path(".") : root.parent_path());
    if (!parent || !root.has_filename())
        return failure("cannot create " + destination);
    const std::string last = root.filename().string();
    platform::Error error;
    const auto standing = parent->attributes(last, &error);
    if (!standing && error.code == ENOENT && staging.moveTo(*parent, last)) {
        result.ok = true;
        return result;
    }
    auto into = parent->subfolder(last);
    if (!into)
        return failure("cannot create " + destination);
    if (!mergeInto(staging.folder(), *into, why))
        return failure(why);
    result.ok = true;
    return result;
}

// unpackZipFolder's work once the archive and the destination folder are open.
ZipResult unpackFolderInto(const ZipFile& zip, const platform::Folder& destination, const std::string& component,
                           const ZipLimits& limits, const std::function<bool(std::string_view)>& skip) {
    const std::string_view folder = component;
    const fs::path root = destination.folderPath();
    const platform::Folder* rootFolder = &destination;
    StagingFolder staging(*rootFolder);
    if (staging.name().empty())
        return failure("cannot create a staging folder in " + root.string());
    std::string why;
    auto entries = listEntries(zip.get(), limits, why);
    if (!entries)
        return failure(why);
    for (const auto& entry : *entries)
        if (!(skip && skip(entry.name)) && !isUnderPrefix(entry, folder))
            return failure("entry outside the folder " + std::string(folder) + ": " + entry.name);

    ZipResult result;
    if (!extractAll(zip.get(), *entries, staging.folder(), limits, skip, result)) {
        result.entriesWritten = 0;
        return result;
    }
    const fs::path unpacked = fs::path(staging.name()) / component;
    auto made = rootFolder->attributes(unpacked);
    if (!made || made->type != platform::FileType::Directory)
        return failure("archive holds no folder " + component);

    // Move the whole folder into place; what stood there before is set aside inside the
    // staging folder (where no entry can be) and removed with it. Only a folder is replaced:
    // a file or a link of that name belongs to someone else (a store, a journal) and stays.
    // Every rename is made beneath the destination's descriptor, no link followed.
    const fs::path target = root / component;
    const fs::path previous = fs::path(staging.name()) / (component + ".previous");
    platform::Error error;
    auto standing = rootFolder->attributes(component, &error);
    if (!standing && error.code != ENOENT)
        return failure("cannot replace " + target.string());
    if (standing && standing->type != platform::FileType::Directory)
        return failure("not a folder, left in place: " + target.string());
    const bool hadPrevious = standing.has_value();
    if (hadPrevious && !rootFolder->rename(component, previous))
        return failure("cannot replace " + target.string());
    if (!rootFolder->rename(unpacked, component, false)) {
        if (hadPrevious)
            rootFolder->rename(previous, component, false);
        return failure("cannot place " + target.string());
    }
    result.ok = true;
    return result;
}

// Whether `folder` names one folder of the archive's top level as it is: a single safe path
// component, unchanged by making it one.
bool isFolderName(std::string_view folder) {
    const auto component = platform::FileManager::safePathComponent(folder);
    return component && *component == folder;
}

} // namespace

ZipResult unpackZip(const std::string& archivePath, const std::string& destination, const ZipLimits& limits,
                    const std::function<bool(std::string_view)>& skip) {
    ZipFile zip(archivePath);
    // The destination as a name below the nearest folder on its way that exists (its parent
    // when that is there), opened once; everything else is done beneath that folder.
    const fs::path root = fs::path(destination).lexically_normal();
    auto base = nearestExistingFolder(root.parent_path());
    const auto name = base ? platform::nameBelow(root, base->folderPath()) : std::nullopt;
    if (!zip.get())
        return failure("cannot open " + archivePath);
    if (!name || *name == ".")
        return failure("cannot create " + destination);
    return unpackOpened(zip, archivePath, *base, *name, limits, skip);
}

ZipResult unpackZip(const platform::Folder& archiveFolder, const std::string& archiveName,
                    const platform::Folder& destinationBase, const fs::path& destination, const ZipLimits& limits,
                    const std::function<bool(std::string_view)>& skip) {
    ZipFile zip(archiveFolder, archiveName);
    return unpackOpened(zip, (archiveFolder.folderPath() / archiveName).string(), destinationBase, destination,
                        limits, skip);
}

ZipResult unpackZipFolder(const std::string& archivePath, const std::string& destination,
                          std::string_view folder, const ZipLimits& limits,
                          const std::function<bool(std::string_view)>& skip) {
    if (!isFolderName(folder))
        return failure("not a folder name: " + std::string(folder));
    ZipFile zip(archivePath);
    ZipResult failed;
    auto rootFolder = prepare(destination, archivePath, zip, failed);
    if (!rootFolder)
        return failed;
    return unpackFolderInto(zip, *rootFolder, std::string(folder), limits, skip);
}

ZipResult unpackZipFolder(const std::string& archivePath, const platform::Folder& destination,
                          std::string_view folder, const ZipLimits& limits,
                          const std::function<bool(std::string_view)>& skip) {
    if (!isFolderName(folder))
        return failure("not a folder name: " + std::string(folder));
    ZipFile zip(archivePath);
    if (!zip.get())
        return failure("cannot open " + archivePath);
    return unpackFolderInto(zip, destination, std::string(folder), limits, skip);
}

ZipResult unpackZipFolder(const platform::Folder& archiveFolder, const std::string& archiveName,
                          const platform::Folder& destination, std::string_view folder, const ZipLimits& limits,
                          const std::function<bool(std::string_view)>& skip) {
    if (!isFolderName(folder))
        return failure("not a folder name: " + std::string(folder));
    ZipFile zip(archiveFolder, archiveName);
    if (!zip.get())
        return failure("cannot open " + (archiveFolder.folderPath() / archiveName).string());
    return unpackFolderInto(zip, destination, std::string(folder), limits, skip);
}

} // namespace archive
