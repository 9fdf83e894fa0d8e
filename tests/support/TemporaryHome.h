#pragma once
// A fresh device home in a temporary folder for the length of a test: the standard folders
// exist, the standard user defaults start empty and read from it, and everything is removed
// afterwards. The home set before is restored; when none was set, none is set afterwards (the
// process's private home is never made for this).
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/UserDefaults.h"

namespace fwtest {

class TemporaryHome {
  public:
    TemporaryHome() : previous_(platform::DeviceHome::current()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "fw-home-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary device home");
        root_ = pattern;
        platform::DeviceHome::setCurrent(root_);
        platform::UserDefaults::resetForTesting();
    }
    ~TemporaryHome() {
        platform::UserDefaults::resetForTesting();
        if (previous_)
            platform::DeviceHome::setCurrent(*previous_);
        else
            platform::DeviceHome::resetForTesting();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::filesystem::path& root() const { return root_; }

  private:
    std::optional<std::filesystem::path> previous_;
    std::filesystem::path root_;
};

} // namespace fwtest
