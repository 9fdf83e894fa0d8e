#pragma once
// Unpacks a zip archive into a folder, for every library that downloads bundles of files
// (the rich-media ad and close-button bundles, the Cobalt scripts' content archives).
//
// The archive is checked whole before anything is written: every entry's name (read with its
// real length), links, the entry count, the declared sizes (taken from the zip64 field where
// the archive keeps them there) and the compression method (only stored and deflated entries
// can be read; any other is refused, naming the method). Then each entry is streamed
// through a temporary file beside its target (created exclusively under a fresh name, so it
// never takes the place of another entry) and renamed into place. The bytes actually written
// are counted against the cap too, so an archive that understates its sizes is stopped. An
// entry is read whole only when exactly its declared size came out of it and its CRC matches;
// a short, long or damaged entry fails the unpacking with its reason and leaves neither
// itself nor its temporary file. Every target stays inside the destination folder (no
// absolute names, no "..", no path through a link). An entry whose name ends in "/" is a
// folder; any other entry is a file, an empty one included.
//
// Stateless and safe from any thread; two unpackings into the same folder at once are the
// callers' business.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace platform {
class Folder;
}

namespace archive {

// Caps on what one archive may unpack to.
struct ZipLimits {
    static constexpr std::size_t kDefaultMaxEntries = 2000;
    static constexpr std::uint64_t kDefaultMaxTotalBytes = 64ull * 1024 * 1024;
    std::size_t maxEntries = kDefaultMaxEntries;
    std::uint64_t maxTotalBytes = kDefaultMaxTotalBytes;
    // What the entries may take on the disk, counted as platform::FolderBudget counts it:
    // each file in whole blocks (at least one), each folder one block, the folders that the
    // entries' names imply included. Checked before anything is written.
    std::uint64_t maxDiskBytes = UINT64_MAX;
};

struct ZipResult {
    bool ok = false;
    // Why the unpacking failed, for the caller's log; empty on success.
    std::string error;
    // Files and folders made.
    std::size_t entriesWritten = 0;
};

// Both entries take the archive at `archiveName` in a folder the caller holds open, so the
// archive read is the one in the folder the caller opened (and may go on to remove it from).
//
// Unpacks into the destination `destination` (a name) below the folder `destinationBase` the
// caller holds: every folder on the way is opened or made beneath it, never through a link.
// Entries for which `skip` answers true (by their name in the archive) are checked like the
// others but not unpacked. All or nothing: the entries are unpacked into a fresh staging
// folder beside the destination (in the nearest folder on the way to it that exists), and
// only when every one was read whole does the staging folder become the destination (made
// with the folders on the way) or, when the destination stands already, join it: a folder
// merges with a folder of its name, a file replaces a file. On failure nothing is left: no
// entry, no staging folder, not the destination nor any folder on the way to it.
ZipResult unpackZip(const platform::Folder& archiveFolder, const std::string& archiveName,
                    const platform::Folder& destinationBase, const std::filesystem::path& destination,
                    const ZipLimits& limits = {}, const std::function<bool(std::string_view)>& skip = {});

// Unpacks the folder `folder` of the archive (a single path component) as `folder` in the
// destination folder the caller holds open (it must exist), all or nothing. Every entry that is not skipped must lie inside
// that folder ("<folder>/..."), or the archive is refused before anything is written. The
// entries are unpacked into a fresh staging folder inside `destination` (same file system),
// and only when every one was read whole is the unpacked folder moved into place, replacing
// the folder that stood there. A file or link of that name is never replaced: the archive is
// refused. On any failure, the destination is as it was before.
ZipResult unpackZipFolder(const platform::Folder& archiveFolder, const std::string& archiveName,
                          const platform::Folder& destination, std::string_view folder,
                          const ZipLimits& limits = {}, const std::function<bool(std::string_view)>& skip = {});

} // namespace archive
