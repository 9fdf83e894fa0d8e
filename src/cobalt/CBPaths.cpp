#include "cobalt/CBPaths.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>

#include "cobalt/CBMadeItems.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/FolderBudget.h"
#include "platform/foundation/URL.h"
#include "platform/runloop/Clock.h"
#include "platform/ui/Device.h"

namespace cobalt {
namespace {

namespace fs = std::filesystem;

std::atomic<std::int64_t>& sessionStartValue() {
    static std::atomic<std::int64_t> value{
        static_cast<std::int64_t>(std::floor(platform::Clock::current().now() * 1000.0))};
    return value;
}

} // namespace

std::int64_t CBPaths::sessionStart() { return sessionStartValue().load(); }

void CBPaths::setSessionStartForTesting(std::int64_t milliseconds) { sessionStartValue().store(milliseconds); }

std::string CBPaths::deviceUID() { return platform::Device::current().uniqueIdentifier(); }

std::string CBPaths::deviceName() {
    auto& device = platform::Device::current();
    std::string name = device.model() + " - " + device.systemVersion();
    std::string out;
    for (char c : name)
        if (c != ' ')
            out += c;
    return out;
}

fs::path CBPaths::localFileBasePath() { return platform::DeviceHome::documents(); }

std::string CBPaths::localFileBaseURL() { return platform::URL::fileURL(localFileBasePath()).absoluteString(); }

fs::path CBPaths::cbBaseDir() { return localFileBasePath() / "CB"; }

fs::path CBPaths::cbContentDir() { return cbBaseDir() / "Content"; }

fs::path CBPaths::cbConfigDir() { return cbBaseDir() / "Config"; }

fs::path CBPaths::cbCacheDir() { return platform::DeviceHome::caches() / "CB"; }

fs::path CBPaths::transientZipPath() { return cbCacheDir() / kTransientZipName; }

std::optional<platform::Folder> CBPaths::engineFolder(const fs::path& folder, bool make, platform::Error* error) {
    for (auto base : {platform::DeviceHome::documentsFolder(), platform::DeviceHome::cachesFolder()}) {
        const auto name = base ? base->relativeName(folder) : std::nullopt;
        if (!name || !folder.is_absolute())
            continue;
        return make ? base->makeSubfolder(*name, error) : base->subfolder(*name, error);
    }
    platform::fileFailure(error, EXDEV, folder, "Not a folder of the engine's");
    return std::nullopt;
}

platform::ReadableFolder CBPaths::readableContent(const fs::path& below) {
    auto documents = platform::DeviceHome::documentsFolder();
    if (!documents)
        return {};
    return platform::ReadableFolder(std::move(*documents), fs::path("CB") / "Content" / below);
}

namespace {

// The folder the scripts write under, with every folder on the way from the device home: real
// folders, or not there yet (they are made as folders). Asked of the file layer, which opens it
// without following a link: a link, or a file at its name or at a folder's on the way, is not
// used.
bool usableFolder(const fs::path& folder) {
    platform::Error error;
    return CBPaths::engineFolder(folder, false, &error) || error.code == ENOENT;
}

std::optional<fs::path> confinedPath(std::string_view relative, bool allowTransientZip) {
    if (relative.empty() || relative.find('\0') != std::string_view::npos)
        return std::nullopt;
    const fs::path given(relative);
    // "." and ".." are applied to the name as text; a name that climbs out of Documents so is
    // refused, as is an absolute one.
    const fs::path normal = given.lexically_normal();
    if (given.is_absolute() || given.has_root_name() || normal.empty() || normal == "." ||
        *normal.begin() == "..")
        return std::nullopt;
    // The scripts' "temp.zip" is the engine's own file, whatever stands at that name in
    // Documents: decided on the name alone, before any link there is followed.
    if (normal == CBPaths::kTransientZipName)
        return allowTransientZip ? std::optional<fs::path>(CBPaths::transientZipPath()) : std::nullopt;
    // Below the content folder by name. What is at the name is not looked at here: every act
    // on it (a read, a write, a removal, an unpacking) opens the folders on the way beneath the
    // device home with no link followed, so a link inside the content folder leads nowhere.
    const fs::path path = CBPaths::localFileBasePath() / normal;
    const auto below = platform::nameBelow(path, CBPaths::cbContentDir());
    if (!below || *below == ".")
        return std::nullopt;
    if (!usableFolder(CBPaths::cbContentDir()))
        return std::nullopt;
    return path;
}

} // namespace

std::optional<fs::path> CBPaths::confinedScriptPath(std::string_view relative) {
    return confinedPath(relative, true);
}

std::optional<fs::path> CBPaths::confinedScriptFolder(std::string_view relative) {
    return confinedPath(relative, false);
}

std::shared_ptr<platform::FolderBudget> CBPaths::engineFilesBudget() {
    static std::mutex lock;
    static std::shared_ptr<platform::FolderBudget> budget;
    static fs::path base;
    std::lock_guard guard(lock);
    // One count per device home: another home (a test's) starts a count of its own.
    if (!budget || base != cbBaseDir()) {
        base = cbBaseDir();
        // Named below the Documents folder the device home gives (without one, nothing is
        // counted and the folders are not used either).
        // What is measured is what the engine made, as its record says: a person's items in
        // the two folders are neither listed nor counted, however many there are.
        budget = std::make_shared<platform::FolderBudget>(
            platform::DeviceHome::documentsFolder().value_or(platform::Folder()),
            std::vector<fs::path>{fs::path("CB") / "Content", fs::path("CB") / "Config"}, kMaxEngineFilesBytes,
            [] {
                std::vector<fs::path> items;
                for (const auto& [area, folder] : {std::pair{CBMadeItems::Area::Content, "Content"},
                                                   std::pair{CBMadeItems::Area::Config, "Config"}})
                    for (const auto& name : CBMadeItems::madeNames(area))
                        items.push_back(fs::path("CB") / folder / name);
                return items;
            });
    }
    return budget;
}

void CBPaths::measureEngineFiles() {
    engineFilesBudget()->measure();
}

} // namespace cobalt
