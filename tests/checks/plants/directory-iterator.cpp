// Lists a folder by its path with the file system library.
#include <filesystem>

int plantedDirectoryIterator(const std::filesystem::path& path) {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path))
        ++n;
    return n;
}
