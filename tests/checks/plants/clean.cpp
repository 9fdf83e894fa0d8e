// Works on paths as names only and reads through a descriptor it was given: the check lets
// this pass (no file is reached by its path).
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

std::string plantedClean(const std::filesystem::path& path, int fd, char* buffer) {
    if (::read(fd, buffer, 1) < 0)
        return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    return (path.parent_path() / path.filename()).lexically_normal().string() + std::to_string(st.st_size);
}
