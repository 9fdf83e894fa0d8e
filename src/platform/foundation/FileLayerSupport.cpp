#include "platform/foundation/FileLayerSupport.h"

#include <cerrno>
#include <cstring>

namespace platform::filelayer {

bool fail(Error* error, int code, const std::filesystem::path& p, std::string_view what) {
    if (error) {
        error->domain = kPOSIXErrorDomain;
        error->code = code;
        error->localizedDescription = std::string(what) + " \"" + p.string() + "\": " + std::strerror(code);
        error->userInfo = Dictionary{{"path", Value(p.string())}};
    }
    errno = code;
    return false;
}

FileAttributes attributesOf(const struct stat& st) {
    FileAttributes a;
    if (S_ISREG(st.st_mode))
        a.type = FileType::Regular;
    else if (S_ISDIR(st.st_mode))
        a.type = FileType::Directory;
    else if (S_ISLNK(st.st_mode))
        a.type = FileType::SymbolicLink;
    a.size = static_cast<std::uint64_t>(st.st_size);
    a.modificationDate =
        Date{static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9};
    a.permissions = st.st_mode & 07777;
    return a;
}

std::vector<std::string> componentsOf(const std::filesystem::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p.relative_path()) {
        const auto& s = part.native();
        if (!s.empty() && s != ".")
            parts.push_back(s);
    }
    return parts;
}

std::vector<std::string> namesIn(DIR* dir, int* readError) {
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

} // namespace platform::filelayer
