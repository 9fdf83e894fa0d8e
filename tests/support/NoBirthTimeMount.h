#pragma once
// A small ext4 file system made with 128-byte inodes, which keep no birth time, mounted through
// a loop device for the length of a test. Such a file system gives a freed inode to the next
// file made at once, so a test can put a new item at the device and inode of one that went.
// Making and mounting it needs the tools and the right to mount: where either is missing,
// mounted() is false and whyNot() says why, for the test to skip with. Unmounted and removed
// when it goes.
#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fwtest {

class NoBirthTimeMount {
  public:
    NoBirthTimeMount() {
        std::string pattern = (std::filesystem::temp_directory_path() / "fw-nobirth-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            whyNot_ = "cannot make a temporary folder";
            return;
        }
        work_ = pattern;
        const auto image = work_ / "disk.img";
        root_ = work_ / "mnt";
        std::filesystem::create_directory(root_);
        const std::string quiet = " >/dev/null 2>&1";
        if (std::system(("truncate -s 16M '" + image.string() + "'" + quiet).c_str()) != 0 ||
            std::system(("mkfs.ext4 -q -F -I 128 '" + image.string() + "'" + quiet).c_str()) != 0) {
            whyNot_ = "mkfs.ext4 -I 128 is not available here";
            return;
        }
        if (std::system(("mount -o loop '" + image.string() + "' '" + root_.string() + "'" + quiet).c_str()) != 0) {
            whyNot_ = "mounting a file system through a loop device is not permitted here";
            return;
        }
        mounted_ = true;
    }
    ~NoBirthTimeMount() {
        std::error_code ec;
        if (mounted_) {
            std::filesystem::remove_all(root_ / "home", ec);
            ::umount2(root_.c_str(), MNT_DETACH);
        }
        if (!work_.empty())
            std::filesystem::remove_all(work_, ec);
    }
    NoBirthTimeMount(const NoBirthTimeMount&) = delete;
    NoBirthTimeMount& operator=(const NoBirthTimeMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    // The mounted file system's root folder.
    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path work_;
    std::filesystem::path root_;
    bool mounted_ = false;
    std::string whyNot_;
};

} // namespace fwtest
