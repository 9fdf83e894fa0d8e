// Copies a link by path.
#include <filesystem>

void plantedCopySymlink(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_symlink(from, to);
}
