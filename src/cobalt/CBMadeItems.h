#pragma once
// The record of what the engine made directly inside its two folders in the person's
// Documents: the ads' content (Documents/CB/Content) and the client scripts
// (Documents/CB/Config). The drive lists Documents/CB among the person's files, so a person
// may keep files of their own in those folders too; when the engine makes its store afresh it
// removes what this record names and leaves everything else (see CBDatabase).
//
// An item is recorded by its name, its kind (file, folder or link) and its identity (device
// and inode, with the birth time or the inode's generation that tells a later item given the
// same inode from it; see platform::FileIdentity) when the engine's own work makes it: a
// script's write, unpacking or folder, a download, a client installed. Whatever the engine
// writes deeper down lies inside an item it made, so only the first level is recorded. An item
// at a recorded name that is no longer the recorded one (another kind, or another item of the
// same kind put there) is not the engine's and stays; where nothing tells the two apart (no
// witness known to both: an earlier engine's line, a file system that keeps neither), it is
// not the engine's unless its modification time, kept finer than a second, is the one the
// engine's work last left. A line of an earlier engine that holds no identity takes the
// identity of the item of its kind standing at the name when the record is first read.
//
// A home that was copied or restored from a backup holds the same items under new identities.
// So the record also keeps each item's modification time as the engine's own work last left it
// (recorded again after each piece of work below the item), and the identity of the store
// folder (Documents/CB) it was written beside. When the record is first read beside another
// store folder, the home was copied or restored: an item standing at a recorded name with the
// recorded kind and time is the copy of the engine's item (a copy that keeps times, as `cp -a`
// and a restored backup do, keeps it; an item a person puts at the name, made there or moved
// or copied there from elsewhere, carries another), and is taken back: the record follows its
// new identity, and the log says so. In the home the record was written in, nothing is taken
// back.
//
// The engine removes and changes only what this record says it made: remove() is the engine's
// one removal in the two folders (an ad's or a slot's folder, a client, a script's deleteFile,
// an unpacked archive's source), and mayChange() the question every write asks before it
// replaces or writes into an item there. A script may make new items (recorded as made) and
// replace or delete only items the engine made; what is refused or left is named in the log.
//
// The record is a file of the engine's own outside Documents (Library/Caches/CB/made-items),
// a line appended for each item made and each item forgotten, so that neither costs more than
// a line; it is rewritten whole (temporary file, then rename) at a wipe, or once forgotten
// lines pile up. Losing it makes the engine leave its own items in place, never remove a
// person's. One record per device home; safe from any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Folder;
}

namespace cobalt {

class CBMadeItems {
public:
    static constexpr const char* kRecordFileName = "made-items";

    enum class Area { Content, Config };

    // Taken before the engine's work on `item` (an absolute path at or below a first-level
    // item of one of the two folders): remembers whether that first-level item was missing.
    // After the work, madeNow() records it when the work made it, or records its new
    // modification time when it is an item the engine made.
    class Watch {
    public:
        void madeNow() const;

    private:
        friend class CBMadeItems;
        std::optional<std::filesystem::path> missing_; // the first-level item, when it was missing
        std::optional<std::filesystem::path> item_;    // the first-level item, when it stood
        bool made_ = false;                            // and it was the engine's
    };
    static Watch watch(const std::filesystem::path& item);

    // Records the first-level item that `item` lies in (or is) as the engine's, as it stands now.
    static void recordMade(const std::filesystem::path& item);
    // The engine removed `item` (a first-level item): it is no longer recorded.
    static void forget(const std::filesystem::path& item);
    // Whether the record names `name` in `area` (tests and the wipe).
    static bool isRecorded(Area area, const std::string& name);
    // The names in `area` at which the item the record names still stands: what the engine
    // made there, and nothing else in the folder (which is not listed).
    static std::vector<std::string> madeNames(Area area);

    // The engine's one removal: removes the item at `name` below `folder` when it lies in one of
    // the two folders and is, or lies inside, a first-level item the record says the engine made
    // and that still stands at its name. A folder goes with what is in it (unless `folders` is
    // false: then it stays), a file or link by its name; what it took is given back to the
    // bound on the engine's files, and a first-level item removed is forgotten. Anything else
    // stays, and the log names it with `who`. Answers whether the item is gone.
    static bool remove(const platform::Folder& folder, const std::filesystem::path& name, const std::string& who,
                       bool folders = true);
    // Whether the engine may make, replace or write into `item` (absolute): true outside the two
    // folders, for a first-level item that is missing (made now, recorded once made) and for one
    // the engine made (and what lies in it); anything else is refused, and the log names it
    // with `who`.
    static bool mayChange(const std::filesystem::path& item, const std::string& who);

    // The wipe of one area, through its open folder: removes every recorded item still of its
    // recorded kind (a folder with what is in it, a file or link by its name), forgets every
    // recorded name of the area, and answers the names of the items it left.
    static std::vector<std::string> removeMadeItems(const platform::Folder& folder, Area area);

    // Forgets the record held in memory, so that the next use reads it from the disk.
    static void resetForTesting();
};

} // namespace cobalt
