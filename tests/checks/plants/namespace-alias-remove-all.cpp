// Removes a tree by path under a namespace alias of its own.
#include <filesystem>

namespace files = std::filesystem;

std::uintmax_t plantedRemoveAll(const files::path& path) { return files::remove_all(path); }
