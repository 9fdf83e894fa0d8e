#include "platform/ui/FileSupport.h"

#include <random>
#include <system_error>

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
