// Resolves a path through the links on the disk, to decide on it before something acts on it.
#include <filesystem>

bool plantedWeaklyCanonical(const std::filesystem::path& path, const std::filesystem::path& root) {
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(path, ec);
    return !ec && resolved.native().starts_with(root.native());
}
