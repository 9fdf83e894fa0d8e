// Running `ferrowick` as a separate program in the runner's tests: a scratch folder holding
// a fresh device home, and the whole standard output of a shell command.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <stdlib.h>

namespace fwtest {

// A fresh folder under the system's temporary folder, with an empty device home
// (`home()`, its Documents made), removed with everything in it when it goes.
class ScratchHome {
public:
    explicit ScratchHome(const char* prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "no scratch folder";
            return;
        }
        folder_ = pattern;
        std::filesystem::create_directories(home() / "Documents");
    }
    ~ScratchHome() {
        std::error_code ec;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ec);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path home() const { return folder_ / "home"; }

private:
    std::filesystem::path folder_;
};

// Runs `command` through the shell and answers all it wrote on standard output; `status`
// gets what the shell's wait answered (-1 when the command could not be started).
inline std::string programOutput(const std::string& command, int& status) {
    std::string output;
    status = -1;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), n);
    status = ::pclose(pipe);
    return output;
}

} // namespace fwtest
