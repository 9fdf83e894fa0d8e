// Reaches a folder through the file layer's path entry, as a client that holds no folder would
// (no link is followed there, but the client should work below the folder it was given). The
// layer's own declaration is written out here: the object only has to call it.
#include <filesystem>

namespace platform {
struct Error;
class DeviceHome {
public:
    static bool folderAt(const std::filesystem::path& p, bool make, Error* error);
};
} // namespace platform

bool plantedFolderAt(const std::filesystem::path& path) {
    return platform::DeviceHome::folderAt(path, true, nullptr);
}
