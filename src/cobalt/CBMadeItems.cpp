#include "cobalt/CBMadeItems.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "cobalt/CBPaths.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/Log.h"

namespace cobalt {
namespace {

namespace fs = std::filesystem;
using Area = CBMadeItems::Area;
using Key = std::pair<Area, std::string>;

// A record longer than this is not one the engine wrote (a line per first-level item, and the
// bound on the engine's files allows a few thousand of them): it is read as empty.
constexpr std::uint64_t kMaxRecordBytes = 4ull * 1024 * 1024;
constexpr char kHex[] = "0123456789abcdef";

struct Record {
    fs::path home; // the store folder the record belongs to; another home starts afresh
    bool loaded = false;
    std::map<Key, platform::FileType> items;
    std::size_t lines = 0; // lines in the file, forgotten items' too
};

// A forgotten item is a line of its own (kind 'x'), so forgetting costs one line, not a
// rewrite; the file is rewritten whole once such lines outnumber the items by this much.
constexpr std::size_t kSpareLines = 1000;

std::mutex& recordLock() {
    static std::mutex lock;
    return lock;
}

Record& record() {
    static Record r;
    return r;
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

// A name is written as hexadecimal, so any byte of it (a newline too) reads back as it was.
// Without a type, the line says that the item is forgotten.
std::string line(const Key& key, std::optional<platform::FileType> type) {
    std::string out{areaLetter(key.first), ' ', type ? kindLetter(*type) : 'x', ' '};
    for (unsigned char c : key.second) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    out += '\n';
    return out;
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

// The record of the current device home, read from the disk at its first use.
Record& loadedLocked() {
    auto& r = record();
    if (r.loaded && r.home == CBPaths::cbBaseDir())
        return r;
    r = Record{CBPaths::cbBaseDir(), true, {}};
    auto folder = platform::Folder::open(CBPaths::cbCacheDir());
    auto text = folder ? folder->readString(CBMadeItems::kRecordFileName, kMaxRecordBytes) : std::nullopt;
    if (!text)
        return r;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        ++r.lines;
        if (entry.size() < 5 || entry[1] != ' ' || entry[3] != ' ')
            continue;
        const auto kind = kindOf(entry[2]);
        const auto name = unhex(entry.substr(4));
        if ((!kind && entry[2] != 'x') || !name || !platform::isPlainName(*name) ||
            (entry[0] != 'N' && entry[0] != 'G'))
            continue;
        const Key key{entry[0] == 'N' ? Area::Content : Area::Config, *name};
        if (kind)
            r.items[key] = *kind;
        else
            r.items.erase(key);
    }
    return r;
}

void appendLocked(Record& r, const Key& key, std::optional<platform::FileType> type) {
    ++r.lines;
    auto folder = platform::Folder::create(CBPaths::cbCacheDir());
    platform::UniqueFd fd =
        folder ? folder->openForWriting(CBMadeItems::kRecordFileName, platform::Folder::Write::Append)
               : platform::UniqueFd{};
    const std::string text = line(key, type);
    if (!fd || ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        platform::logLine("CBAdEngine: cannot note the engine's item " + key.second);
}

void rewriteLocked(Record& r) {
    r.lines = r.items.size();
    std::string text;
    for (const auto& [key, type] : r.items)
        text += line(key, type);
    auto folder = platform::Folder::create(CBPaths::cbCacheDir());
    if (!folder || !folder->writeAtomically(CBMadeItems::kRecordFileName, text, nullptr, false))
        platform::logLine("CBAdEngine: cannot rewrite the record of the engine's items");
}

// The area and first-level name that `item` lies in, when it lies below one of the areas.
std::optional<Key> firstLevel(const fs::path& item) {
    const fs::path normal = item.lexically_normal();
    for (Area area : {Area::Content, Area::Config}) {
        const auto relative = normal.lexically_relative(areaPath(area).lexically_normal());
        if (relative.empty() || relative == "." || *relative.begin() == "..")
            continue;
        const std::string name = relative.begin()->string();
        if (!platform::isPlainName(name))
            return std::nullopt;
        return Key{area, name};
    }
    return std::nullopt;
}

// What stands at the first-level name now (no link followed), or nullopt.
std::optional<platform::FileType> standing(const Key& key) {
    auto folder = platform::Folder::open(areaPath(key.first));
    auto attributes = folder ? folder->attributes(key.second) : std::nullopt;
    if (!attributes)
        return std::nullopt;
    return attributes->type;
}

void recordLocked(const Key& key) {
    const auto type = standing(key);
    if (!type)
        return;
    auto& r = loadedLocked();
    auto [at, added] = r.items.try_emplace(key, *type);
    if (!added && at->second == *type)
        return;
    at->second = *type;
    appendLocked(r, key, *type);
}

} // namespace

CBMadeItems::Watch CBMadeItems::watch(const fs::path& item) {
    Watch w;
    if (auto key = firstLevel(item); key && !standing(*key))
        w.missing_ = areaPath(key->first) / key->second;
    return w;
}

void CBMadeItems::Watch::madeNow() const {
    if (missing_)
        recordMade(*missing_);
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
    auto& r = loadedLocked();
    if (r.items.erase(*key) == 0)
        return;
    if (r.lines > 2 * r.items.size() + kSpareLines)
        rewriteLocked(r);
    else
        appendLocked(r, *key, std::nullopt);
}

bool CBMadeItems::isRecorded(Area area, const std::string& name) {
    std::lock_guard lock(recordLock());
    return loadedLocked().items.count({area, name}) > 0;
}

std::vector<std::string> CBMadeItems::removeMadeItems(const platform::Folder& folder, Area area) {
    std::lock_guard lock(recordLock());
    auto& r = loadedLocked();
    std::vector<std::string> left;
    std::map<Key, platform::FileType> kept; // the engine's items that could not be removed
    for (const auto& entry : folder.list().value_or(std::vector<platform::DirectoryEntry>{})) {
        auto it = r.items.find({area, entry.name});
        if (it == r.items.end() || it->second != entry.attributes.type) {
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
