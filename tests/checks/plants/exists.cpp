// Asks whether a file is there by its path, through the file system library.
#include <filesystem>

bool plantedExists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}
