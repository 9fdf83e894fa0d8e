#pragma once
// A fresh folder of the benchmark's own under the system's temporary directory: made with a
// name nobody can guess or claim first (mkdtemp), for the benchmark to remove when it is done.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace fwbench {

inline std::filesystem::path makeTemporaryFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder for " + prefix);
    return pattern;
}

} // namespace fwbench
