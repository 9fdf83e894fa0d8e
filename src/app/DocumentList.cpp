#include "app/DocumentList.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/Strings.h"

namespace app {
namespace {

// The size steps: a figure above `threshold` in the unit before is shown in `unit`.
struct SizeStep {
    std::uint64_t threshold;
    std::string_view unit;
};
constexpr std::array<SizeStep, 3> kSizeSteps{{
    {1023, " KB"},
    {1024, " MB"},
    {1024, " GB"},
}};
constexpr std::string_view kBytesUnit = " Bytes";
constexpr float kPerThousandTwentyFour = 1.0f / 1024.0f;

constexpr char kExtensionSeparator = '.';

// A name's place in the list, mostly decided without reading the name: its first 16 bytes
// with ASCII letters lowered, packed big-endian into two numbers, so that comparing the
// numbers orders names as caseInsensitiveCompare orders those bytes. A name shorter than 16
// bytes is padded with zero bytes, which no name holds, so it sorts before any longer name
// it begins. Names whose keys are equal are compared in full with alphabeticSort.
struct SortKey {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::uint32_t index = 0;
};

// Eight bytes with the ASCII capitals among them lowered, all at once: a byte is a capital
// when its low seven bits lie from 'A' to 'Z' and its high bit is clear; adding to the low
// seven bits never carries into the next byte, and the capital's mark (its byte's high bit)
// moved down two places is the 0x20 that lowers it.
constexpr std::uint64_t lowerLetters(std::uint64_t bytes) {
    constexpr std::uint64_t kEach = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighBits = 0x80 * kEach;
    const std::uint64_t low7 = bytes & ~kHighBits;
    const std::uint64_t fromA = low7 + (0x80 - 'A') * kEach;     // high bit: at least 'A'
    const std::uint64_t pastZ = low7 + (0x80 - 'Z' - 1) * kEach; // high bit: past 'Z'
    const std::uint64_t capitals = fromA & ~pastZ & ~bytes & kHighBits;
    return bytes | (capitals >> 2);
}
static_assert(lowerLetters(0x4041425A5B617A80ULL) == 0x4061627A5B617A80ULL);
static_assert(lowerLetters(0xC1DAFFC0414D0000ULL) == 0xC1DAFFC0616D0000ULL);

SortKey sortKeyOf(std::string_view name, std::uint32_t index) {
    unsigned char bytes[16] = {};
    std::memcpy(bytes, name.data(), std::min<std::size_t>(name.size(), sizeof bytes));
    std::uint64_t high, low;
    std::memcpy(&high, bytes, sizeof high);
    std::memcpy(&low, bytes + sizeof high, sizeof low);
    if constexpr (std::endian::native == std::endian::little) {
        high = __builtin_bswap64(high);
        low = __builtin_bswap64(low);
    }
    SortKey key;
    key.high = lowerLetters(high);
    key.low = lowerLetters(low);
    key.index = index;
    return key;
}

// How far ahead the passes over sorted files ask for the memory they will read.
constexpr std::size_t kLookAhead = 8;
// Ranges of keys this short are sorted by comparison rather than spread over byte buckets.
constexpr std::size_t kComparisonSortKeys = 48;
constexpr unsigned kKeyBytes = 16;
constexpr std::size_t kByteValues = 256;

// The byte of a key at `position` (0 to 15), the most significant first.
unsigned keyByte(const SortKey& key, unsigned position) {
    const std::uint64_t word = position < 8 ? key.high : key.low;
    return static_cast<unsigned>(word >> (8 * (7 - position % 8))) & 0xFFu;
}

// Sorts `count` keys ascending by their bytes from `position` on (the bytes before it are the
// same in all of them), through `scratch`, room for as many keys: the keys are spread over one
// bucket per value of the byte, in order, and each bucket is sorted by the next byte. A byte
// that every key shares costs one look at the keys and no move. Short ranges, and keys equal in
// all their bytes, are sorted with `less`, which compares whole keys and then whole names.
template <typename Less>
void sortKeysFrom(SortKey* keys, SortKey* scratch, std::size_t count, unsigned position, const Less& less) {
    for (; position < kKeyBytes && count > kComparisonSortKeys; ++position) {
        std::size_t counts[kByteValues] = {};
        for (std::size_t i = 0; i < count; ++i)
            ++counts[keyByte(keys[i], position)];
        if (counts[keyByte(keys[0], position)] == count)
            continue;
        std::size_t starts[kByteValues];
        std::size_t next = 0;
        for (std::size_t value = 0; value < kByteValues; ++value) {
            starts[value] = next;
            next += counts[value];
        }
        std::size_t placed[kByteValues];
        std::copy(std::begin(starts), std::end(starts), std::begin(placed));
        for (std::size_t i = 0; i < count; ++i)
            scratch[placed[keyByte(keys[i], position)]++] = keys[i];
        std::copy(scratch, scratch + count, keys);
        for (std::size_t value = 0; value < kByteValues; ++value)
            if (counts[value] > 1)
                sortKeysFrom(keys + starts[value], scratch + starts[value], counts[value], position + 1,
                             less);
        return;
    }
    std::sort(keys, keys + count, less);
}

// The folder's entries as files, in the order of alphabeticSort: their keys sorted first, then
// each entry is moved once into its place. The order is total (no two names of a folder are
// the same), so the descending order is the ascending one read backwards.
std::vector<DocumentFile> sortedFiles(std::vector<platform::DirectoryEntry>& entries, int reverseSort) {
    std::vector<SortKey> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        keys.push_back(sortKeyOf(entries[i].name, static_cast<std::uint32_t>(i)));
    auto less = [&](const SortKey& x, const SortKey& y) {
        if (x.high != y.high)
            return x.high < y.high;
        if (x.low != y.low)
            return x.low < y.low;
        return alphabeticSort(entries[x.index].name, entries[y.index].name, 1);
    };
    if (!keys.empty()) {
        std::vector<SortKey> scratch(keys.size());
        sortKeysFrom(keys.data(), scratch.data(), keys.size(), 0, less);
    }
    if (reverseSort == 0)
        std::reverse(keys.begin(), keys.end());
    std::vector<DocumentFile> files;
    files.reserve(entries.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The entries are read in sorted order, scattered through memory: ask for the ones a
        // few steps ahead early, so their loads overlap instead of each waiting its turn.
        if (i + kLookAhead < keys.size())
            __builtin_prefetch(&entries[keys[i + kLookAhead].index]);
        auto& entry = entries[keys[i].index];
        files.push_back(DocumentFile{std::move(entry.name), entry.attributes.type == platform::FileType::Directory,
                                     entry.attributes.size, entry.attributes.modificationDate});
    }
    return files;
}

} // namespace

std::string typeLabel(std::string_view name, bool isDirectory) {
    if (name == kSavedDataFileName)
        return std::string(kNoFileLabel);
    std::string_view second;
    if (auto first = name.find(kExtensionSeparator); first != std::string_view::npos) {
        second = name.substr(first + 1);
        second = second.substr(0, second.find(kExtensionSeparator));
    }
    if (second.empty())
        return std::string(isDirectory ? kFolderLabel : kPlainFileLabel);
    constexpr std::string_view kFileSuffix = " File";
    std::string label;
    label.reserve(second.size() + kFileSuffix.size());
    label.append(second);
    for (char& c : label)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; // ASCII only, as toUpper
    label.append(kFileSuffix);
    return label;
}

std::string sizeText(std::uint64_t bytes) {
    // The figure is carried through the steps first and written once, in its final unit.
    std::uint64_t whole = bytes;
    float figure = 0;
    const SizeStep* last = nullptr;
    for (const SizeStep& step : kSizeSteps) {
        if (whole <= step.threshold)
            break;
        // Single precision, as the figures have always been computed; each step goes on from
        // the truncated figure of the step before.
        figure = static_cast<float>(whole) * kPerThousandTwentyFour;
        whole = static_cast<std::uint64_t>(figure);
        last = &step;
    }
    // Room for 20 digits and a point: the largest figure in GB is below 2^34.
    char digits[24];
    char* end;
    if (last) {
        // What printf's "%.1f" writes for the figure: the figure times ten is exact in double
        // precision (a float's 24 bits and four more), so rounding it to a whole number, half
        // to even as printf does, gives the tenths printf would show.
        const auto tenths = static_cast<std::uint64_t>(std::nearbyint(static_cast<double>(figure) * 10));
        end = std::to_chars(digits, digits + sizeof digits - 2, tenths / 10).ptr;
        *end++ = '.';
        *end++ = static_cast<char>('0' + tenths % 10);
    } else {
        end = std::to_chars(digits, digits + sizeof digits, bytes).ptr;
    }
    const std::string_view unit = last ? last->unit : kBytesUnit;
    std::string text;
    text.reserve(static_cast<std::size_t>(end - digits) + unit.size());
    text.append(digits, end);
    text.append(unit);
    return text;
}

std::string nameWithoutExtension(std::string_view name) {
    if (name == kSavedDataFileName)
        return std::string(kNoFileLabel);
    std::string_view stem = name.substr(0, name.find(kExtensionSeparator));
    // A leading dot marks a hidden file, not an extension: such a name is shown whole.
    return std::string(stem.empty() ? name : stem);
}

bool alphabeticSort(std::string_view a, std::string_view b, int reverseSort) {
    if (reverseSort == 0)
        std::swap(a, b);
    auto order = platform::caseInsensitiveCompare(a, b);
    if (order != std::weak_ordering::equivalent)
        return order == std::weak_ordering::less;
    return a < b;
}

std::vector<DocumentFile> listDocuments(const platform::Folder& folder, int reverseSort) {
    // One pass over the open folder; an entry removed before its attributes were read is
    // left out. No order is needed from the listing: the sort decides it alone.
    auto entries = folder.list();
    if (!entries)
        return {};
    return sortedFiles(*entries, reverseSort);
}

DocumentDateFormatter::DocumentDateFormatter(platform::TimeZone zone)
    : zone_(zone), formatter_(kDocumentDatePattern, zone) {}

std::string DocumentDateFormatter::operator()(platform::Date date) const {
    std::string text;
    write(date, text);
    return text;
}

void DocumentDateFormatter::write(platform::Date date, std::string& text) const {
    if (auto offset = hourOffset(date))
        formatterFor(*offset).write(date, text);
    else
        formatter_.write(date, text);
}

std::optional<int> DocumentDateFormatter::hourOffset(platform::Date date) const {
    constexpr std::int64_t kSecondsPerHour = 3600;
    // Dates the clock cannot show as a whole number of seconds are left to the zone itself.
    constexpr double kLatestHourStart = 1e15;
    const double seconds = std::floor(date.secondsSince1970);
    if (!zone_.isSystem() || !(std::fabs(seconds) < kLatestHourStart))
        return std::nullopt;
    const auto whole = static_cast<std::int64_t>(seconds);
    const std::int64_t hour = whole / kSecondsPerHour - (whole % kSecondsPerHour < 0 ? 1 : 0);
    RememberedHour& remembered = hours_[static_cast<std::uint64_t>(hour) % kRememberedHours];
    if (remembered.hour != hour) {
        const double start = static_cast<double>(hour * kSecondsPerHour);
        const int first = zone_.secondsFromGMT(platform::Date{start});
        const int last = zone_.secondsFromGMT(platform::Date{start + kSecondsPerHour - 1});
        remembered = {hour, first == last ? first : kMixedHour};
    }
    if (remembered.offset == kMixedHour)
        return std::nullopt;
    return remembered.offset;
}

const platform::DateFormatter& DocumentDateFormatter::formatterFor(int offset) const {
    for (const auto& [known, formatter] : fixed_)
        if (known == offset)
            return formatter;
    return fixed_.emplace_back(offset, platform::DateFormatter(kDocumentDatePattern, platform::TimeZone::fixed(offset)))
        .second;
}

} // namespace app
