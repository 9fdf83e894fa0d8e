#include "platform/ui/FileSupport.h"

#include <random>
#include <system_error>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/Strings.h"

namespace platform::detail {

bool writeFileAtomically(const std::optional<Folder>& folder, const std::filesystem::path& name,
                         std::string_view bytes, std::string* reason) {
    // Written beneath the folder's descriptor with no link followed: a link at the file's name
    // leaves the linked-to place untouched.
    Error error;
    if (!folder) {
        if (reason)
            *reason = "\"" + name.string() + "\" has no folder of the app's own";
        return false;
    }
    if (!folder->writeAtomically(name, bytes, &error)) {
        if (reason)
            *reason = error.localizedDescription;
        return false;
    }
    return true;
}

std::optional<std::string> readSmallFile(const std::optional<Folder>& folder, const std::filesystem::path& name,
                                         std::size_t maxBytes) {
    return folder ? folder->readString(name, maxBytes) : std::nullopt;
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t maxBytes) {
    // The file's own folder is opened (below the home, never through a link) and the file is
    // read through one descriptor opened beneath it.
    std::error_code ec;
    const auto file = std::filesystem::absolute(path, ec);
    if (ec || !file.has_filename())
        return std::nullopt;
    auto folder = DeviceHome::folderAt(file.parent_path());
    if (!folder)
        return std::nullopt;
    return folder->readString(file.filename(), maxBytes);
}

std::string randomBytes(std::size_t count) {
    static thread_local std::random_device device;
    std::string out;
    out.reserve(count);
    while (out.size() < count) {
        unsigned v = device();
        for (int i = 0; i < 4 && out.size() < count; ++i)
            out.push_back(char((v >> (8 * i)) & 0xFF));
    }
    return out;
}

} // namespace platform::detail
