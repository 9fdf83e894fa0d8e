#pragma once
// Plain reads and writes of a test's own files, by path, for setting up and reading back what
// the code under test sees (the code under test goes through its folders).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fwtest {

// Writes `text` to `path`, making its folders.
inline void put(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The bytes of the file at `path` ("" when there is none).
inline std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace fwtest
