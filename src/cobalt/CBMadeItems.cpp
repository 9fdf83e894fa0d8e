#include "cobalt/CBMadeItems.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "cobalt/CBPaths.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/FolderBudget.h"
#include "platform/foundation/Log.h"

namespace cobalt {
namespace {

// An item as the log names it: below the device home, so the same run from another home (a
// copy of it, a restored one) writes the same lines.
std::string shownName(const std::filesystem::path& item) {
    const auto normal = item.lexically_normal();
    const auto below = platform::nameBelow(normal, platform::DeviceHome::root());
    return below ? below->string() : normal.string();
}

namespace fs = std::filesystem;
using Area = CBMadeItems::Area;
using Key = std::pair<Area, std::string>;

// A record longer than this is not one the engine wrote (a line per first-level item, and the
// bound on the engine's files allows a few thousand of them): it is read as empty.
constexpr std::uint64_t kMaxRecordBytes = 4ull * 1024 * 1024;
constexpr char kHex[] = "0123456789abcdef";

// A recorded item: its kind, which item it is, and its modification time as the engine's own
// work last left it (nanoseconds since 1970; nullopt when not known).
struct Item {
    platform::FileType type = platform::FileType::Other;
    platform::FileIdentity identity;
    std::optional<std::int64_t> modified;
    bool operator==(const Item&) const = default;
};

// The modification time as it is recorded: nanoseconds, read from the time the file layer
// reports (within a microsecond of the file system's).
std::int64_t modifiedOf(const platform::FileAttributes& attributes) {
    return std::llround(attributes.modificationDate.secondsSince1970 * 1e9);
}

Item itemOf(const platform::FileAttributes& attributes) {
    return Item{attributes.type, attributes.identity, modifiedOf(attributes)};
}

// Whether `now` is the recorded item: its kind, and its identity as a witness tells it (a birth
// time or an inode generation both know; see FileIdentity). Where no witness is known to both
// (a file system that reports neither, or a line an earlier engine wrote without them), the
// device and inode prove nothing, since the file system gives a freed inode to the next item at
// once: then only the modification time the engine's work last left tells, and only when it
// was kept finer than a second (whole seconds are a time a new item made in the same second
// shares). Anything else is not the engine's.
bool sameItem(const Item& recorded, const platform::FileAttributes& now) {
    if (recorded.type != now.type)
        return false;
    switch (recorded.identity.compare(now.identity)) {
    case platform::FileIdentity::Match::Same: return true;
    case platform::FileIdentity::Match::Different: return false;
    case platform::FileIdentity::Match::Unknown: break;
    }
    constexpr std::int64_t kSecond = 1'000'000'000;
    return recorded.modified && *recorded.modified % kSecond != 0 && *recorded.modified == modifiedOf(now);
}

// Whether `now`, in a home that was copied or restored (every item there has another identity),
// is the copy of the recorded item. A copy that keeps times (`cp -a`, a restored backup) keeps
// each item's kind and modification time, and the engine records that time each time its work
// changes one of its items; an item a person puts at the name (made there, or moved or copied
// there from elsewhere) has another time. The engine never writes into a file it takes back,
// only replaces it by a fresh one or removes its name, so a second name of the file elsewhere
// keeps what it holds.
bool copiedItem(const Item& recorded, const platform::FileAttributes& now) {
    return recorded.type == now.type && recorded.modified && *recorded.modified == modifiedOf(now);
}

struct Record {
    fs::path home; // the store folder the record belongs to; another home starts afresh
    bool loaded = false;
    // The store folder (Documents/CB) the record was written beside, as an item: another one
    // there means the home was copied or restored.
    std::optional<platform::FileIdentity> storeFolder;
    std::map<Key, Item> items;
    std::size_t lines = 0;          // lines in the file, forgotten items' too
    platform::FileIdentity file;    // the record's own file, as this run made or carried it
};

// A forgotten item is a line of its own (kind 'x'), so forgetting costs one line, not a
// rewrite; the file is rewritten whole once such lines outnumber the items by this much.
constexpr std::size_t kSpareLines = 1000;

// Never destroyed, as the device home: the engine's workers are not waited for at the exit, and
// one may still ask the record while the process's statics go.
std::mutex& recordLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

Record& record() {
    static auto* r = new Record;
    return *r;
}

fs::path areaPath(Area area) { return area == Area::Content ? CBPaths::cbContentDir() : CBPaths::cbConfigDir(); }

char areaLetter(Area area) { return area == Area::Content ? 'N' : 'G'; }

char kindLetter(platform::FileType type) {
    switch (type) {
    case platform::FileType::Regular: return 'f';
    case platform::FileType::Directory: return 'd';
    case platform::FileType::SymbolicLink: return 'l';
    default: return 'o';
    }
}

std::optional<platform::FileType> kindOf(char letter) {
    switch (letter) {
    case 'f': return platform::FileType::Regular;
    case 'd': return platform::FileType::Directory;
    case 'l': return platform::FileType::SymbolicLink;
    case 'o': return platform::FileType::Other;
    case 'x': return std::nullopt; // forgotten
    default: return std::nullopt;
    }
}

// An identity's witnesses, as the last fields: "b<nanoseconds>" for its birth time and
// "g<generation>" for its inode's generation, each when it has one (a line without them is read
// as an identity of device and inode alone, which no witness tells).
std::string birthField(const platform::FileIdentity& identity) {
    std::string out = identity.birth ? " b" + std::to_string(identity.birth) : std::string();
    if (identity.hasGeneration)
        out += " g" + std::to_string(identity.generation);
    return out;
}

// "<device> <inode>", then "b<birth>" when the identity has one.
std::string storeFolderLine(const platform::FileIdentity& identity) {
    return "H " + std::to_string(identity.device) + ' ' + std::to_string(identity.inode) + birthField(identity) + '\n';
}

// A name is written as hexadecimal, so any byte of it (a newline too) reads back as it was,
// then the item's device and inode in decimal. Without an item, the line says that the item is
// forgotten.
std::string line(const Key& key, const std::optional<Item>& item) {
    std::string out{areaLetter(key.first), ' ', item ? kindLetter(item->type) : 'x', ' '};
    for (unsigned char c : key.second) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    if (item) {
        out += ' ' + std::to_string(item->identity.device) + ' ' + std::to_string(item->identity.inode);
        if (item->modified && *item->modified >= 0)
            out += ' ' + std::to_string(*item->modified);
        out += birthField(item->identity);
    }
    out += '\n';
    return out;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t next = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (next / 10 != value)
            return std::nullopt;
        value = next;
    }
    return value;
}

// "<device> <inode>[ <other field>][ b<birth>][ g<generation>]", as the record writes an
// identity (earlier engines wrote no generation, and before them no birth time): the identity
// and the other field ("" without one); nullopt when the fields are not of that form.
std::optional<std::pair<platform::FileIdentity, std::string_view>> identityFields(std::string_view text) {
    constexpr std::size_t kMostFields = 5;
    std::vector<std::string_view> fields;
    while (!text.empty() && fields.size() <= kMostFields) {
        const auto blank = text.find(' ');
        fields.push_back(text.substr(0, blank));
        text = blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
    }
    if (fields.size() < 2 || fields.size() > kMostFields)
        return std::nullopt;
    const auto device = decimal(fields[0]);
    const auto inode = decimal(fields[1]);
    if (!device || !inode)
        return std::nullopt;
    platform::FileIdentity identity{*device, *inode};
    std::string_view other;
    // Each field in its place: the other field first, then the birth time, then the generation.
    int place = 0;
    for (std::size_t i = 2; i < fields.size(); ++i) {
        if (fields[i].starts_with('g') && place < 3) {
            const auto generation = decimal(fields[i].substr(1));
            if (!generation || *generation > std::numeric_limits<std::uint32_t>::max())
                return std::nullopt;
            identity.generation = static_cast<std::uint32_t>(*generation);
            identity.hasGeneration = true;
            place = 3;
        } else if (fields[i].starts_with('b') && place < 2) {
            const auto birth = decimal(fields[i].substr(1));
            if (!birth || *birth == 0)
                return std::nullopt;
            identity.birth = *birth;
            place = 2;
        } else if (place == 0) {
            other = fields[i];
            place = 1;
        } else {
            return std::nullopt;
        }
    }
    return std::make_pair(identity, other);
}

// What stands at the first-level name now (no link followed), or nullopt.
std::optional<platform::FileAttributes> standing(const Key& key) {
    auto folder = CBPaths::engineFolder(areaPath(key.first));
    return folder ? folder->attributes(key.second) : std::nullopt;
}

std::optional<std::string> unhex(std::string_view text) {
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto* hi = std::find(kHex, kHex + 16, text[i]);
        const auto* lo = std::find(kHex, kHex + 16, text[i + 1]);
        if (hi == kHex + 16 || lo == kHex + 16)
            return std::nullopt;
        out += static_cast<char>(((hi - kHex) << 4) | (lo - kHex));
    }
    return out;
}

void rewriteLocked(Record& r);

// The store folder as it stands now, as an item.
std::optional<platform::FileIdentity> storeFolderNow() {
    auto documents = platform::DeviceHome::documentsFolder();
    auto attributes = documents ? documents->attributes(CBPaths::cbBaseDir().filename()) : std::nullopt;
    if (!attributes || attributes->type != platform::FileType::Directory)
        return std::nullopt;
    return attributes->identity;
}

// Once, as the record is read: when it was written beside another store folder than the one
// there now, the home was copied or restored, and every item has another identity. The copies
// of the engine's items are taken back (the record follows their new identities, and the log
// names each); whatever else stands at a recorded name is not the engine's. In the home the
// record was written in, nothing is taken back: an item with another identity there is another
// item.
void takeBackCopiesLocked(Record& r) {
    const auto now = storeFolderNow();
    if (!now || r.storeFolder == now)
        return;
    const bool copied = r.storeFolder.has_value();
    r.storeFolder = now;
    if (copied) {
        for (auto& [key, item] : r.items) {
            const auto standingNow = standing(key);
            if (!standingNow || sameItem(item, *standingNow) || !copiedItem(item, *standingNow))
                continue;
            item = itemOf(*standingNow);
            platform::logLine("CBAdEngine: took back " + shownName(areaPath(key.first) / key.second) +
                              ": the copy of the engine's item in a copied or restored home");
        }
    }
    rewriteLocked(r);
}

// The record of the current device home, read from the disk at its first use.
Record& loadedLocked() {
    auto& r = record();
    if (r.loaded && r.home == CBPaths::cbBaseDir())
        return r;
    r = Record{CBPaths::cbBaseDir(), true, std::nullopt, {}, 0, {}};
    auto folder = CBPaths::engineFolder(CBPaths::cbCacheDir());
    auto text = folder ? folder->readString(CBMadeItems::kRecordFileName, kMaxRecordBytes) : std::nullopt;
    if (!text)
        return r;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        ++r.lines;
        if (entry.starts_with("H ")) {
            // "H <device> <inode>" (and "b<birth>" when known): the store folder the lines after
            // it were written beside.
            if (auto identity = identityFields(entry.substr(2)); identity && identity->second.empty())
                r.storeFolder = identity->first;
            continue;
        }
        if (entry.size() < 5 || entry[1] != ' ' || entry[3] != ' ')
            continue;
        const auto kind = kindOf(entry[2]);
        // "<hex name>" (an earlier engine's line), "<hex name> <device> <inode>", or that and
        // the modification time.
        std::string_view fields = entry.substr(4);
        const auto blank = fields.find(' ');
        const auto name = unhex(fields.substr(0, blank));
        std::optional<platform::FileIdentity> identity;
        std::optional<std::int64_t> modified;
        if (blank != std::string_view::npos) {
            const auto read = identityFields(fields.substr(blank + 1));
            if (!read)
                continue;
            identity = read->first;
            if (!read->second.empty()) {
                const auto time = decimal(read->second);
                if (!time || *time > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                    continue;
                modified = static_cast<std::int64_t>(*time);
            }
        }
        if ((!kind && entry[2] != 'x') || !name || !platform::isPlainName(*name) ||
            (entry[0] != 'N' && entry[0] != 'G'))
            continue;
        const Key key{entry[0] == 'N' ? Area::Content : Area::Config, *name};
        if (!kind) {
            r.items.erase(key);
            continue;
        }
        if (!identity) {
            // An earlier engine recorded the kind alone: the item of that kind at the name is
            // taken as the one it made, as that engine took it.
            const auto now = standing(key);
            if (!now || now->type != *kind)
                continue;
            r.items[key] = itemOf(*now);
            continue;
        }
        r.items[key] = Item{*kind, *identity, modified};
    }
    takeBackCopiesLocked(r);
    return r;
}

void appendLocked(Record& r, const Key& key, const std::optional<Item>& item) {
    ++r.lines;
    auto folder = CBPaths::engineFolder(CBPaths::cbCacheDir(), true);
    // Appended only to the record's own file (carried forward into a fresh one at the first
    // append of a run): a second name of someone else's file at the record's name is never
    // written through.
    platform::UniqueFd fd =
        folder ? folder->openForWriting(CBMadeItems::kRecordFileName, platform::Folder::Write::Append, &r.file)
               : platform::UniqueFd{};
    std::string text = line(key, item);
    // Before its items, the record says beside which store folder it is written.
    if (!r.storeFolder)
        if ((r.storeFolder = storeFolderNow())) {
            text = storeFolderLine(*r.storeFolder) + text;
            ++r.lines;
        }
    if (!fd || ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        platform::logLine("CBAdEngine: cannot note the engine's item " + key.second);
}

void rewriteLocked(Record& r) {
    r.lines = r.items.size() + (r.storeFolder ? 1 : 0);
    std::string text;
    if (r.storeFolder)
        text += storeFolderLine(*r.storeFolder);
    for (const auto& [key, item] : r.items)
        text += line(key, item);
    auto folder = CBPaths::engineFolder(CBPaths::cbCacheDir(), true);
    if (!folder || !folder->writeAtomically(CBMadeItems::kRecordFileName, text, nullptr, false, &r.file))
        platform::logLine("CBAdEngine: cannot rewrite the record of the engine's items");
}

// The area and first-level name that `item` lies in, when it lies below one of the areas.
std::optional<Key> firstLevel(const fs::path& item) {
    const fs::path normal = item.lexically_normal();
    for (Area area : {Area::Content, Area::Config}) {
        const auto relative = platform::nameBelow(normal, areaPath(area));
        if (!relative || *relative == "." || *relative->begin() == "..")
            continue;
        const std::string name = relative->begin()->string();
        if (!platform::isPlainName(name))
            return std::nullopt;
        return Key{area, name};
    }
    return std::nullopt;
}

void recordLocked(const Key& key) {
    const auto now = standing(key);
    if (!now)
        return;
    auto& r = loadedLocked();
    auto [at, added] = r.items.try_emplace(key, itemOf(*now));
    if (!added && at->second == itemOf(*now))
        return;
    at->second = itemOf(*now);
    appendLocked(r, key, at->second);
}

// The engine's work changed what lies in the first-level item at `key` (or the item itself):
// when it is still the recorded item, its new modification time is recorded. `madeBefore`: the
// item was the engine's when the work began, so that where no witness tells (see sameItem) the
// time the work changed still follows the item of the recorded device and inode.
void changedLocked(Record& r, const Key& key, bool madeBefore) {
    auto it = r.items.find(key);
    const auto now = it == r.items.end() ? std::nullopt : standing(key);
    if (!now)
        return;
    const bool same = madeBefore ? it->second.type == now->type &&
                                       it->second.identity.compare(now->identity) !=
                                           platform::FileIdentity::Match::Different
                                 : sameItem(it->second, *now);
    if (!same || it->second.modified == modifiedOf(*now))
        return;
    it->second.modified = modifiedOf(*now);
    appendLocked(r, key, it->second);
}

// Whether the item standing at the first-level name is the one the record names.
bool madeLocked(Record& r, const Key& key, const platform::FileAttributes& now) {
    auto it = r.items.find(key);
    return it != r.items.end() && sameItem(it->second, now);
}

void forgetLocked(Record& r, const Key& key) {
    if (r.items.erase(key) == 0)
        return;
    if (r.lines > 2 * r.items.size() + kSpareLines)
        rewriteLocked(r);
    else
        appendLocked(r, key, std::nullopt);
}

} // namespace

CBMadeItems::Watch CBMadeItems::watch(const fs::path& item) {
    Watch w;
    if (auto key = firstLevel(item)) {
        if (const auto now = standing(*key)) {
            w.item_ = areaPath(key->first) / key->second;
            std::lock_guard lock(recordLock());
            w.made_ = madeLocked(loadedLocked(), *key, *now);
        } else {
            w.missing_ = areaPath(key->first) / key->second;
        }
    }
    return w;
}

void CBMadeItems::Watch::madeNow() const {
    if (missing_) {
        recordMade(*missing_);
        return;
    }
    if (!item_)
        return;
    const auto key = firstLevel(*item_);
    if (!key)
        return;
    std::lock_guard lock(recordLock());
    changedLocked(loadedLocked(), *key, made_);
}

void CBMadeItems::recordMade(const fs::path& item) {
    auto key = firstLevel(item);
    if (!key)
        return;
    std::lock_guard lock(recordLock());
    recordLocked(*key);
}

void CBMadeItems::forget(const fs::path& item) {
    const fs::path normal = item.lexically_normal();
    auto key = firstLevel(normal);
    // Only the first-level item itself: a removal deeper down leaves the item it lies in.
    if (!key || normal != (areaPath(key->first) / key->second).lexically_normal())
        return;
    std::lock_guard lock(recordLock());
    forgetLocked(loadedLocked(), *key);
}

bool CBMadeItems::remove(const platform::Folder& folder, const fs::path& name, const std::string& who,
                         bool folders) {
    const fs::path item = (folder.folderPath() / name).lexically_normal();
    const auto key = firstLevel(item);
    if (!key) {
        platform::logLine(who + ": left " + shownName(item) + ": not in the engine's folders");
        return false;
    }
    const bool first = item == (areaPath(key->first) / key->second).lexically_normal();
    std::lock_guard lock(recordLock());
    auto& r = loadedLocked();
    const auto now = standing(*key);
    if (!now) {
        if (first)
            forgetLocked(r, *key); // gone already
        return false;
    }
    if (!madeLocked(r, *key, *now)) {
        platform::logLine(who + ": left " + shownName(item) + ": the engine did not make it");
        return false;
    }
    const auto inside = first ? std::nullopt : folder.attributes(name);
    if (!first && !inside)
        return false;
    const bool tree = (first ? now->type : inside->type) == platform::FileType::Directory;
    if (tree && !folders) {
        platform::logLine(who + ": left the folder " + shownName(item));
        return false;
    }
    platform::Error error;
    if (!CBPaths::engineFilesBudget()->remove(folder, name, tree, &error)) {
        platform::logLine(who + ": could not remove " + shownName(item) + " (" + std::strerror(int(error.code)) +
                          ")" + (tree ? "; what could not go is left" : ""));
        return false;
    }
    if (first)
        forgetLocked(r, *key);
    else
        changedLocked(r, *key, true);
    return true;
}

bool CBMadeItems::mayChange(const fs::path& item, const std::string& who) {
    const auto key = firstLevel(item);
    if (!key)
        return true;
    const auto now = standing(*key);
    if (!now)
        return true;
    std::lock_guard lock(recordLock());
    if (madeLocked(loadedLocked(), *key, *now))
        return true;
    platform::logLine(who + ": refused to change " + shownName(item) +
                      ": the engine did not make " + key->second);
    return false;
}

bool CBMadeItems::isRecorded(Area area, const std::string& name) {
    std::lock_guard lock(recordLock());
    return loadedLocked().items.count({area, name}) > 0;
}

std::vector<std::string> CBMadeItems::madeNames(Area area) {
    std::lock_guard lock(recordLock());
    auto& r = loadedLocked();
    std::vector<std::string> names;
    for (const auto& [key, item] : r.items) {
        if (key.first != area)
            continue;
        if (const auto now = standing(key); now && madeLocked(r, key, *now))
            names.push_back(key.second);
    }
    return names;
}

std::vector<std::string> CBMadeItems::removeMadeItems(const platform::Folder& folder, Area area) {
    std::lock_guard lock(recordLock());
    auto& r = loadedLocked();
    std::vector<std::string> left;
    std::map<Key, Item> kept; // the engine's items that could not be removed
    for (const auto& entry : folder.list().value_or(std::vector<platform::DirectoryEntry>{})) {
        auto it = r.items.find({area, entry.name});
        if (it == r.items.end() || !sameItem(it->second, entry.attributes)) {
            left.push_back(entry.name);
            continue;
        }
        // A folder the engine made goes with what is in it; a file or a link by its name.
        const bool removed = entry.attributes.type == platform::FileType::Directory
                                 ? folder.removeTree(entry.name)
                                 : folder.remove(entry.name);
        if (!removed) {
            left.push_back(entry.name);
            kept.insert(*it);
        }
    }
    std::erase_if(r.items, [area](const auto& item) { return item.first.first == area; });
    r.items.merge(kept);
    rewriteLocked(r);
    std::sort(left.begin(), left.end());
    return left;
}

void CBMadeItems::resetForTesting() {
    std::lock_guard lock(recordLock());
    record() = Record{};
}

} // namespace cobalt
