#include "platform/ui/FileSupport.h"

#include <random>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Strings.h"

namespace platform::detail {

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* reason) {
    // Made and written through the file manager, so below the device home no link on the way
    // is followed: a link at the file's name or at a folder above leaves the linked-to place
    // untouched.
    Error error;
    if (!FileManager::createDirectory(path.parent_path(), true, &error) ||
        !FileManager::writeAtomically(path, bytes, &error)) {
        if (reason)
            *reason = error.localizedDescription;
        return false;
    }
    return true;
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t maxBytes) {
    return FileManager::stringWithContentsOfFile(path, maxBytes);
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
