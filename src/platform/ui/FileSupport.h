#pragma once
// Internal to the user-interface library: small file helpers for the state it keeps in the
// device home (device token, device identifier, composed mail).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Folder.h"

namespace platform::detail {

// Writes `bytes` to `name` in `folder` through a temporary file beside it and a rename, so the
// name holds either the old content or the whole new one. Answers false and fills `reason` on
// failure (`folder` nullopt: there is no folder of the app's to write in).
bool writeFileAtomically(const std::optional<Folder>& folder, const std::filesystem::path& name,
                         std::string_view bytes, std::string* reason = nullptr);
// The whole file `name` in `folder`, as the app's own file (no link followed), or nullopt when
// it cannot be read or is larger than `maxBytes`.
std::optional<std::string> readSmallFile(const std::optional<Folder>& folder, const std::filesystem::path& name,
                                         std::size_t maxBytes);
// `count` bytes from the system's random source.
std::string randomBytes(std::size_t count);

} // namespace platform::detail
