#pragma once
// A bound on what lies on the disk under some folders, for content that arrives from outside
// (a script's files, its downloads and unpackings, cached videos): every file counts with its
// size rounded up to whole blocks of kBlockBytes, and every file, folder and link with at
// least one block, so many small or empty items count as well as a few large ones.
//
// The count is measured from the disk once, at its first use or at measure() (what an earlier
// run left counts too). An owner that keeps a record of the items it made in the folders names
// them (ownItems): then only those are measured, each with everything below it, and nothing
// else in the folders is listed or counted (a person's files beside the owner's cost the
// measure nothing). From then on the count is kept by those who change what lies there: a writer
// asks for room before it writes (reserve) and counts what the item takes after (settle); a
// remover removes through remove(), which gives back what the item took; an unpacking counts
// its destination before and after. A request that would pass the bound is refused at once,
// taking nothing and walking nothing. A removal nobody told of leaves the count high until the
// next measure(): the bound then holds early, never late. The folders are named below a folder
// the owner holds and opened beneath it with no link followed when they are measured (one not
// there, or reached through a link, counts nothing); items are measured beneath their folders'
// descriptors, no link followed (a link counts as one block).
//
// A measure runs without holding the count: a writer or remover on another thread goes on
// meanwhile, and what it adds while the measure runs counts on top of what the measure finds
// (what it gives back is not taken off until the next measure), so the count errs high, never
// low. Safe from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/foundation/Folder.h"

namespace platform {

struct Error;

class FolderBudget {
public:
    static constexpr std::uint64_t kBlockBytes = 4096;

    // The names, below the held base, of the items an owner made in the folders: what a measure
    // counts instead of everything under the folders. Called by a measure, holding no lock of
    // the budget's.
    using OwnItems = std::function<std::vector<std::filesystem::path>()>;

    // A bound of `limitBytes` on everything under the folders at `names` below the held
    // `base` together (names relative to it, "." for `base` itself); with `ownItems`, a measure
    // counts only the items it names.
    FolderBudget(Folder base, std::vector<std::filesystem::path> names, std::uint64_t limitBytes,
                 OwnItems ownItems = {});

    // What a file of `fileBytes` counts: whole blocks, at least one.
    static std::uint64_t cost(std::uint64_t fileBytes);
    // What the item at `name` below `folder` counts now: a file by its size, a folder with
    // everything below it, anything else one block; a missing item nothing.
    static std::uint64_t costOf(const Folder& folder, const std::filesystem::path& name);

    std::uint64_t limit() const { return limit_; }
    // Whether `item` (absolute) lies below one of the folders, by their paths below the held
    // folder's (read as text; the folders themselves are not counted).
    bool covers(const std::filesystem::path& item) const;
    // What is counted now (measured first when it never was).
    std::uint64_t used();
    // What is left before the bound.
    std::uint64_t available();
    // Measures the folders again from the disk.
    void measure();
    // How many times the folders were measured from the disk, and on which thread the last
    // measure ran (tests: that a request walks nothing, and where the walks are).
    std::uint64_t measurements() const;
    std::thread::id lastMeasuredOn() const;
    // Takes `bytes` of room; false, taking nothing, when they would pass the bound.
    bool reserve(std::uint64_t bytes);
    // Gives back `bytes` (a removal, or room reserved and not used).
    void release(std::uint64_t bytes);
    // After a write for which `reserved` was counted: counts what the item really takes now
    // (`actual`), even past the bound (the bytes are on the disk).
    void settle(std::uint64_t reserved, std::uint64_t actual);
    // Removes the item at `name` below `folder` as Folder::remove does (or, with `tree`, as
    // Folder::removeTree does) and gives back what it took when it lies below the folders.
    bool remove(const Folder& folder, const std::filesystem::path& name, bool tree, Error* error = nullptr);

private:
    std::uint64_t measureFolders() const;
    // Measures when nothing was counted yet.
    void measureOnce();
    // What `bytes` more adds to the count, and to what a measure in progress finds.
    void growLocked(std::uint64_t bytes);

    const Folder base_;
    const std::vector<std::filesystem::path> names_;
    // The folders' paths, for covers().
    const std::vector<std::filesystem::path> folders_;
    const std::uint64_t limit_;
    const OwnItems ownItems_;
    std::mutex measureLock_; // one measure at a time; taken before lock_, never while holding it
    mutable std::mutex lock_;
    std::optional<std::uint64_t> used_; // guarded by lock_
    bool measuring_ = false;            // guarded by lock_
    std::uint64_t grownWhileMeasuring_ = 0; // guarded by lock_
    std::uint64_t measurements_ = 0;    // guarded by lock_
    std::thread::id lastMeasuredOn_;    // guarded by lock_
};

} // namespace platform
