#pragma once
// A bound on what lies on the disk under some folders, for content that arrives from outside
// (a script's files, its downloads and unpackings, cached videos): every file counts with its
// size rounded up to whole blocks of kBlockBytes, and every file, folder and link with at
// least one block, so many small or empty items count as well as a few large ones.
//
// The count is measured from the disk at its first use (what an earlier run left counts
// too) and kept up to date by the writers: each asks for room before it writes (reserve),
// and gives back what it removed or did not use (release). A request that would pass the
// bound measures the folders again first, so room freed by a removal nobody told of is found;
// still too much, it is refused and nothing is taken. Items are measured beneath their folders'
// descriptors; no link is followed (a link counts as one block).
//
// Safe from any thread.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

class FolderBudget {
public:
    static constexpr std::uint64_t kBlockBytes = 4096;

    // A bound of `limitBytes` on everything under `folders` together (absolute paths).
    FolderBudget(std::vector<std::filesystem::path> folders, std::uint64_t limitBytes);

    // What a file of `fileBytes` counts: whole blocks, at least one.
    static std::uint64_t cost(std::uint64_t fileBytes);
    // What the item at `item` counts now: a file by its size, a folder with everything below
    // it, anything else one block; a missing item nothing.
    static std::uint64_t costOf(const std::filesystem::path& item);

    std::uint64_t limit() const { return limit_; }
    // Whether `item` lies below one of the folders (read as text; the folders themselves are
    // not counted).
    bool covers(const std::filesystem::path& item) const;
    // What is counted now (measured first when it never was).
    std::uint64_t used();
    // What is left before the bound.
    std::uint64_t available();
    // Measures the folders again from the disk.
    void measure();
    // Takes `bytes` of room; false, taking nothing, when they would pass the bound.
    bool reserve(std::uint64_t bytes);
    // Gives back `bytes` (a removal, or room reserved and not used).
    void release(std::uint64_t bytes);
    // After a write for which `reserved` was counted: counts what the item really takes now
    // (`actual`), even past the bound (the bytes are on the disk).
    void settle(std::uint64_t reserved, std::uint64_t actual);

private:
    std::uint64_t measureFolders() const;
    void measureLocked();

    const std::vector<std::filesystem::path> folders_;
    const std::uint64_t limit_;
    std::mutex lock_;
    std::optional<std::uint64_t> used_; // guarded by lock_
};

} // namespace platform
