// Resolves a path through the links on the disk, through a namespace alias.
#include <filesystem>

namespace fsys = std::filesystem;

fsys::path plantedCanonical(const fsys::path& path) {
    return fsys::canonical(path);
}
