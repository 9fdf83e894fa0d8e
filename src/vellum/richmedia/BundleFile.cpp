#include "vellum/richmedia/BundleFile.h"

#include <unistd.h>

namespace vellum {
namespace {

constexpr int kFirstSuccessStatus = 200;
constexpr int kLastSuccessStatus = 299;
// Stands for a failed write, which no HTTP status can be.
constexpr int kWriteFailed = -1;

} // namespace

bool BundleFile::open(const platform::Folder& folder, const std::filesystem::path& name) {
    discard();
    // The file is made anew beneath the folder (an item already at the name, a link included,
    // fails).
    platform::UniqueFd fd = folder.openForWriting(name, platform::Folder::Write::CreateNew);
    if (!fd)
        return false;
    handle_ = ::fdopen(fd.get(), "wb");
    if (!handle_)
        return false;
    fd.release();
    folder_ = folder;
    name_ = name;
    path_ = (folder.folderPath() / name).string();
    status_.reset();
    return true;
}

void BundleFile::restart(int status) {
    if (!handle_)
        return;
    status_ = status;
    // Emptied through its own descriptor, never opened again by name.
    std::fflush(handle_);
    if (::ftruncate(::fileno(handle_), 0) != 0 || std::fseek(handle_, 0, SEEK_SET) != 0)
        status_ = kWriteFailed;
}

void BundleFile::append(const platform::Data& data) {
    if (handle_ && std::fwrite(data.data(), 1, data.size(), handle_) != data.size())
        status_ = kWriteFailed;
}

void BundleFile::close() {
    if (handle_) {
        std::fclose(handle_);
        handle_ = nullptr;
    }
}

void BundleFile::discard() {
    close();
    if (path_) {
        folder_.remove(name_);
        folder_ = platform::Folder();
        path_.reset();
    }
}

bool BundleFile::succeeded() const {
    return status_ && *status_ >= kFirstSuccessStatus && *status_ <= kLastSuccessStatus;
}

} // namespace vellum
