#include "platform/foundation/FolderBudget.h"

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Folder.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// Everything below `folder` (not the folder itself). The folders still to list are kept as
// names below it, not as open folders, so a deep or wide tree holds no descriptor but one.
std::uint64_t costBelow(const Folder& folder) {
    std::uint64_t total = 0;
    std::vector<fs::path> pending{"."};
    while (!pending.empty()) {
        const fs::path name = std::move(pending.back());
        pending.pop_back();
        auto entries = folder.list(name);
        if (!entries)
            continue;
        for (const auto& entry : *entries) {
            if (entry.attributes.type == FileType::Regular) {
                total += FolderBudget::cost(entry.attributes.size);
            } else {
                total += FolderBudget::kBlockBytes;
                if (entry.attributes.type == FileType::Directory)
                    pending.push_back(name / entry.name);
            }
        }
    }
    return total;
}

} // namespace

FolderBudget::FolderBudget(std::vector<fs::path> folders, std::uint64_t limitBytes)
    : folders_(std::move(folders)), limit_(limitBytes) {}

std::uint64_t FolderBudget::cost(std::uint64_t fileBytes) {
    const std::uint64_t blocks = fileBytes / kBlockBytes + (fileBytes % kBlockBytes != 0 ? 1 : 0);
    return blocks == 0 ? kBlockBytes : blocks * kBlockBytes;
}

std::uint64_t FolderBudget::costOf(const fs::path& item) {
    auto parent = item.has_parent_path() ? DeviceHome::folderAt(item.parent_path()) : std::nullopt;
    return parent ? costOf(*parent, item.filename()) : 0;
}

std::uint64_t FolderBudget::costOf(const Folder& parent, const fs::path& name) {
    auto attributes = parent.attributes(name);
    if (!attributes)
        return 0;
    if (attributes->type == FileType::Regular)
        return cost(attributes->size);
    if (attributes->type != FileType::Directory)
        return kBlockBytes;
    auto folder = parent.subfolder(name);
    return kBlockBytes + (folder ? costBelow(*folder) : 0);
}

bool FolderBudget::covers(const fs::path& item) const {
    // Read as text, ".." applied first: a name that climbs back out is not below.
    const fs::path normal = item.lexically_normal();
    for (const auto& folder : folders_)
        if (const auto name = nameBelow(normal, folder); name && *name != "." && *name->begin() != "..")
            return true;
    return false;
}

std::uint64_t FolderBudget::measureFolders() const {
    std::uint64_t total = 0;
    for (const auto& folder : folders_)
        if (auto open = DeviceHome::folderAt(folder))
            total += costBelow(*open);
    return total;
}

void FolderBudget::measureLocked() {
    used_ = measureFolders();
    ++measurements_;
}

std::uint64_t FolderBudget::used() {
    std::lock_guard lock(lock_);
    if (!used_)
        measureLocked();
    return *used_;
}

std::uint64_t FolderBudget::available() {
    const std::uint64_t now = used();
    return now < limit_ ? limit_ - now : 0;
}

void FolderBudget::measure() {
    std::lock_guard lock(lock_);
    measureLocked();
}

std::uint64_t FolderBudget::measurements() const {
    std::lock_guard lock(lock_);
    return measurements_;
}

bool FolderBudget::reserve(std::uint64_t bytes) {
    std::lock_guard lock(lock_);
    if (!used_)
        measureLocked();
    if (*used_ > limit_ || bytes > limit_ - *used_)
        return false;
    *used_ += bytes;
    return true;
}

void FolderBudget::release(std::uint64_t bytes) {
    std::lock_guard lock(lock_);
    if (used_)
        *used_ -= std::min(bytes, *used_);
}

void FolderBudget::settle(std::uint64_t reserved, std::uint64_t actual) {
    std::lock_guard lock(lock_);
    if (!used_)
        return;
    if (actual >= reserved)
        *used_ += actual - reserved;
    else
        *used_ -= std::min(reserved - actual, *used_);
}

bool FolderBudget::remove(const Folder& folder, const fs::path& name, bool tree, Error* error) {
    const bool counted = covers(folder.folderPath() / name);
    const std::uint64_t before = counted ? costOf(folder, name) : 0;
    const bool removed = tree ? folder.removeTree(name, error) : folder.remove(name, error);
    // What is still there (a folder that remove() leaves, or part of a tree) still counts.
    if (counted)
        settle(before, costOf(folder, name));
    return removed;
}

} // namespace platform
