// Changes a file's size by its path.
#include <filesystem>

void plantedResizeFile(const std::filesystem::path& path) { std::filesystem::resize_file(path, 0); }
