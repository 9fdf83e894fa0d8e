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

// Which file a descriptor is, as the kernel knows it: the device and inode fstat tells of it.
// An owner keeps the identity of a file the app made (openForWriting and writeAtomically hand
// it out) and opens that file again only while the file at its name is still that one. Empty
// (all zero): no file known.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    explicit operator bool() const { return device != 0 || inode != 0; }
    bool operator==(const FileIdentity&) const = default;
    // The identity of the file open at `fd`; empty when it cannot be read.
    static FileIdentity of(int fd);
};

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
