#pragma once
// What the file layer reports about an item (its type, size, date and permission bits) and the
// one form of its errors. Shared by Folder, which does every file operation, and FileManager,
// its path façade; plain data, safe from any thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {

inline constexpr const char* kPOSIXErrorDomain = "POSIXErrorDomain";

// Reads larger than this fail unless the caller asks for another cap.
inline constexpr std::uint64_t kDefaultMaxReadBytes = 64ull * 1024 * 1024;

enum class FileType { Regular, Directory, SymbolicLink, Other };

// Which file a descriptor is, as the kernel knows it: the device and inode fstat tells of it,
// and a witness that tells one file from another at the same device and inode. An owner keeps
// the identity of a file the app made (openForWriting and writeAtomically hand it out) and
// opens that file again only while the file at its name is still that one. Empty (device and
// inode zero): no file known.
//
// An inode number is used again once its file is gone, on many file systems at once: a file
// made later (a person's, at the name the app's file had) may have the device and inode the
// app recorded. The witness tells it apart: the file's birth time where the file system reports
// one, and otherwise the inode's generation, a number the file system draws anew each time it
// gives the inode to a new file (read only where no birth time is reported, for regular files
// and folders). Two identities are the same file only when a witness both of them know agrees;
// where none is known to both (a file system that reports neither, an identity recorded
// without them), nothing tells the files apart and they are not taken for one.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The birth time in nanoseconds since 1970; 0: not known.
    std::uint64_t birth = 0;
    // The inode's generation, where no birth time is reported and the file system gives one.
    std::uint32_t generation = 0;
    bool hasGeneration = false;

    // What two identities tell of their files.
    enum class Match {
        Same,      // the same device and inode, and a witness both know agrees
        Different, // another device or inode, or a witness both know disagrees
        Unknown,   // the same device and inode, and no witness known to both
    };
    Match compare(const FileIdentity& other) const;

    explicit operator bool() const { return device != 0 || inode != 0; }
    // The same file, as a witness tells it (Match::Same); an identity that nothing tells apart
    // from another is not the same file.
    bool operator==(const FileIdentity& other) const { return compare(other) == Match::Same; }
    // The identity of the file open at `fd`; empty when it cannot be read.
    static FileIdentity of(int fd);
};

inline FileIdentity::Match FileIdentity::compare(const FileIdentity& other) const {
    if (device != other.device || inode != other.inode)
        return Match::Different;
    bool told = false;
    if (birth != 0 && other.birth != 0) {
        if (birth != other.birth)
            return Match::Different;
        told = true;
    }
    if (hasGeneration && other.hasGeneration) {
        if (generation != other.generation)
            return Match::Different;
        told = true;
    }
    return told ? Match::Same : Match::Unknown;
}

struct FileAttributes {
    FileType type = FileType::Other;
    std::uint64_t size = 0;
    Date modificationDate;
    // Permission bits (the low 12 bits of the mode).
    unsigned permissions = 0;
    // Which item it is (of a link: the link itself).
    FileIdentity identity;
};

// One entry of a folder with its attributes, as contentsOfDirectoryWithAttributes reads them.
struct DirectoryEntry {
    std::string name;
    FileAttributes attributes;
};

struct FileSystemAttributes {
    std::uint64_t totalSize = 0;
    std::uint64_t freeSize = 0; // available to this process
};

// Fills `error` (when given) with the POSIX error `code` about `p`, "<what> "<path>": <reason>",
// sets errno to `code`, and answers false.
bool fileFailure(Error* error, int code, const std::filesystem::path& p, std::string_view what);

} // namespace platform
