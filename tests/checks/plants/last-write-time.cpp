// Sets a file's modification time by its path.
#include <filesystem>

void plantedLastWriteTime(const std::filesystem::path& path, std::filesystem::file_time_type time) {
    std::filesystem::last_write_time(path, time);
}
