/*
 * Keeps a byte count of what lies under some folders and checks write requests against a limit.
 * The count starts from a walk of the disk: costBelow over each whole folder, or costOf over each
 * item ownItems_ names. measure runs that walk under measureLock_ with lock_ released; reserve,
 * settle, release and remove then adjust used_ under lock_. growLocked adds each growth both to
 * used_ and to grownWhileMeasuring_, so room taken while a walk runs is added onto what the walk
 * finds.
 */
#include "platform/foundation/FolderBudget.h"

#include "platform/foundation/Folder.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// Everything below `folder` (not the folder itself). The folders still to list are kept as
// names below it, not as open folders, so a deep or wide tree holds no descriptor but one.
std::uint64_t costBelow(const Folder& folder) {
    std::uint64_t total = 0;
    // "." is the folder itself; names are taken from the back, so the walk goes depth first.
    std::vector<fs::path> pending{"."};
    while (!pending.empty()) {
        const fs::path name = std::move(pending.back());
        pending.pop_back();
        auto entries = folder.list(name);
        // A folder that cannot be listed counts nothing, and the walk goes on with the rest.
        if (!entries)
            continue;
        for (const auto& entry : *entries) {
            if (entry.attributes.type == FileType::Regular) {
                total += FolderBudget::cost(entry.attributes.size);
            } else {
                // Folders, links and other items count one block each, and only folders are
                // descended. A folder holding a 5000-byte file and an empty subfolder counts 8192
                // + 4096 = 12288.
                total += FolderBudget::kBlockBytes;
                if (entry.attributes.type == FileType::Directory)
                    pending.push_back(name / entry.name);
            }
        }
    }
    return total;
}

} // namespace

namespace {

std::vector<fs::path> pathsBelow(const Folder& base, const std::vector<fs::path>& names) {
    std::vector<fs::path> paths;
    for (const auto& name : names)
        paths.push_back((base.folderPath() / name).lexically_normal());
    return paths;
}

} // namespace

FolderBudget::FolderBudget(Folder base, std::vector<fs::path> names, std::uint64_t limitBytes, OwnItems ownItems)
    : base_(std::move(base)), names_(std::move(names)),
      folders_(base_.isOpen() ? pathsBelow(base_, names_) : std::vector<fs::path>{}), limit_(limitBytes),
      ownItems_(std::move(ownItems)) {}

std::uint64_t FolderBudget::cost(std::uint64_t fileBytes) {
    // Blocks are rounded up: 4097 bytes is 2 blocks, 8192. An empty file is 0 blocks but still
    // counts 4096.
    const std::uint64_t blocks = fileBytes / kBlockBytes + (fileBytes % kBlockBytes != 0 ? 1 : 0);
    return blocks == 0 ? kBlockBytes : blocks * kBlockBytes;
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
    // The folder itself counts one block on top of what is below it; one that subfolder refuses,
    // such as a link, counts that one block only.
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
    if (ownItems_) {
        // Only the owner's items, each by its name below the base: the folders are not listed.
        if (base_.isOpen())
            for (const auto& item : ownItems_())
                if (covers(base_.folderPath() / item))
                    total += costOf(base_, item);
        return total;
    }
    for (const auto& name : names_)
        if (auto open = base_.subfolder(name))
            total += costBelow(*open);
    return total;
}

void FolderBudget::measureOnce() {
    {
        std::lock_guard lock(lock_);
        // Two threads can both find no count yet and both call measure; measureLock_ makes them
        // run one after the other.
        if (used_)
            return;
    }
    measure();
}

void FolderBudget::growLocked(std::uint64_t bytes) {
    if (used_)
        *used_ += bytes;
    if (measuring_)
        grownWhileMeasuring_ += bytes;
}

std::uint64_t FolderBudget::used() {
    measureOnce();
    std::lock_guard lock(lock_);
    return used_.value_or(0);
}

std::uint64_t FolderBudget::available() {
    const std::uint64_t now = used();
    // A count past the limit, which settle allows, leaves 0 available rather than wrapping.
    return now < limit_ ? limit_ - now : 0;
}

void FolderBudget::measure() {
    std::lock_guard one(measureLock_);
    {
        std::lock_guard lock(lock_);
        measuring_ = true;
        grownWhileMeasuring_ = 0;
    }
    // The disk is read holding no lock of the count's: writers and removers are not held up.
    const std::uint64_t found = measureFolders();
    std::lock_guard lock(lock_);
    // Reservations made during the walk were not seen by it, so they are added back on top.
    used_ = found + grownWhileMeasuring_;
    measuring_ = false;
    ++measurements_;
    lastMeasuredOn_ = std::this_thread::get_id();
}

std::uint64_t FolderBudget::measurements() const {
    std::lock_guard lock(lock_);
    return measurements_;
}

std::thread::id FolderBudget::lastMeasuredOn() const {
    std::lock_guard lock(lock_);
    return lastMeasuredOn_;
}

bool FolderBudget::reserve(std::uint64_t bytes) {
    measureOnce();
    std::lock_guard lock(lock_);
    const std::uint64_t now = used_.value_or(0);
    // Compared as bytes > limit_ - now so that now + bytes cannot overflow; with a limit of 10000
    // and 8192 used, 4096 is refused because only 1808 is left.
    if (now > limit_ || bytes > limit_ - now)
        return false;
    growLocked(bytes);
    return true;
}

void FolderBudget::release(std::uint64_t bytes) {
    std::lock_guard lock(lock_);
    // Clamped at zero; before the first measure there is no count and nothing is taken.
    if (used_)
        *used_ -= std::min(bytes, *used_);
}

void FolderBudget::settle(std::uint64_t reserved, std::uint64_t actual) {
    std::lock_guard lock(lock_);
    if (actual >= reserved)
        growLocked(actual - reserved);
    else if (used_)
        *used_ -= std::min(reserved - actual, *used_);
}

bool FolderBudget::remove(const Folder& folder, const fs::path& name, bool tree, Error* error) {
    const bool counted = covers(folder.folderPath() / name);
    // The cost is taken before the removal, and settle then counts what is still there. A removal
    // that fails outright gives settle equal numbers, so the count is unchanged.
    const std::uint64_t before = counted ? costOf(folder, name) : 0;
    const bool removed = tree ? folder.removeTree(name, error) : folder.remove(name, error);
    // What is still there (a folder that remove() leaves, or part of a tree) still counts.
    if (counted)
        settle(before, costOf(folder, name));
    return removed;
}

} // namespace platform
