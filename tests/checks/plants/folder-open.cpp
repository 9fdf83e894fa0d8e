// Opens a folder from its path, as a client that holds no folder would. The folder layer's own
// declaration is written out here: the object only has to call it.
#include <filesystem>

namespace platform {
struct Error;
class Folder {
public:
    static bool open(const std::filesystem::path& folder, Error* error);
};
} // namespace platform

bool plantedFolderOpen(const std::filesystem::path& path) {
    return platform::Folder::open(path, nullptr);
}
