// Opens a folder from its path, links followed, as a client that holds no folder would. The
// folder layer's own declaration is written out here: the object only has to call it.
#include <filesystem>

namespace platform {
struct Error;
class Folder {
public:
    enum class PathLinks { Followed, Refused };
    static bool openPath(const std::filesystem::path& folder, PathLinks links, Error* error);
};
} // namespace platform

bool plantedFolderOpen(const std::filesystem::path& path) {
    return platform::Folder::openPath(path, platform::Folder::PathLinks::Followed, nullptr);
}
