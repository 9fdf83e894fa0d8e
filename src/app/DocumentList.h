#pragma once
// The document list's model: one listing of the Documents folder and the texts of its rows.
//
// A listing reads the folder's names once (not recursive, hidden files included) and keeps one
// DocumentFile per name, with the size, date and kind read for that name in the same pass, so
// a row's name, type label, size and date always describe the same file. The listing is sorted by name with
// `alphabeticSort`: descending while the sort switch is 0 (the default), ascending otherwise.
//
// The text helpers are pure functions; the root screen (RootViewController) fills its row
// columns with them. Nothing here touches the user interface, so the list can be built and
// measured on its own.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Value.h"

namespace platform {
class Folder;
}

namespace app {

// The news panel's seen list, which lies among the user's files and gets its own label.
inline constexpr std::string_view kSavedDataFileName = "savedData.plist";
inline constexpr std::string_view kNoFileLabel = "No File";
// Labels of names that have no extension to show.
inline constexpr std::string_view kPlainFileLabel = "File";
inline constexpr std::string_view kFolderLabel = "Folder";
// Format of a row's modification date, in the device's time zone.
inline constexpr std::string_view kDocumentDatePattern = "yyyy-MM-dd HH:mm:ss ZZZ";

// One entry of the Documents folder, as read by one listing.
struct DocumentFile {
    std::string name;
    bool isDirectory = false;
    std::uint64_t size = 0; // the entry's own size attribute (a link is not followed)
    platform::Date modificationDate;
};

// "No File" for "savedData.plist"; otherwise the text between the first and the second dot in
// upper case followed by " File" ("song.mp3" → "MP3 File", "backup.tar.gz" → "TAR File").
// A name with nothing there ("notes", "notes.") is labelled "File", or "Folder" for a folder.
std::string typeLabel(std::string_view name, bool isDirectory);

// "%lld Bytes", then "%.1f KB", "%.1f MB", "%.1f GB" as the size passes 1023 bytes, 1024 KB and
// 1024 MB; each step starts from the truncated figure of the step before.
std::string sizeText(std::uint64_t bytes);

// The row's name line while extensions are hidden: "No File" for "savedData.plist", otherwise
// the part of the name before its first dot (the whole name when it has none, or when it
// starts with the dot, as hidden files do).
std::string nameWithoutExtension(std::string_view name);

// The comparator of the list: true when `a` is listed before `b`. With `reverseSort` 0 the
// order is descending (b.txt before A.txt), otherwise ascending; letters compare without regard
// to case. Names equal but for case keep a fixed order by their bytes.
bool alphabeticSort(std::string_view a, std::string_view b, int reverseSort);

// Reads `folder` (the Documents folder its caller holds) once, sorted with alphabeticSort. An
// unreadable folder, or one that grants nothing, gives an empty listing; an entry that vanishes
// while it is read is left out.
std::vector<DocumentFile> listDocuments(const platform::Folder& folder, int reverseSort);

// Formats modification dates with kDocumentDatePattern in the zone it was made with.
//
// A long list formats a date per row, and asking the system zone for its offset costs more
// than the rest of a row's texts together. The offset of a zone changes only at its
// transitions, so it is asked once per clock hour: an hour whose first and last seconds have
// the same offset keeps that offset throughout (no zone has two transitions within an hour),
// and an hour with a transition in it is asked for every date. Each offset then writes its
// dates as a fixed zone does, which gives the same text. Not for use by two threads at once.
class DocumentDateFormatter {
public:
    explicit DocumentDateFormatter(platform::TimeZone zone = platform::TimeZone::current());
    std::string operator()(platform::Date date) const;
    // Writes the text over `text`, reusing its memory.
    void write(platform::Date date, std::string& text) const;

private:
    // The offset in force at `date` when its whole hour has one, else nullopt.
    std::optional<int> hourOffset(platform::Date date) const;
    const platform::DateFormatter& formatterFor(int offset) const;

    platform::TimeZone zone_;
    platform::DateFormatter formatter_;
    // Hours already asked, by hour number modulo the size; an hour's offset, or kMixedHour.
    static constexpr std::size_t kRememberedHours = 64;
    static constexpr int kMixedHour = std::numeric_limits<int>::min();
    struct RememberedHour {
        std::int64_t hour = std::numeric_limits<std::int64_t>::min();
        int offset = kMixedHour;
    };
    mutable std::array<RememberedHour, kRememberedHours> hours_;
    // A formatter per offset met, in a fixed zone of that offset.
    mutable std::vector<std::pair<int, platform::DateFormatter>> fixed_;
};

} // namespace app
