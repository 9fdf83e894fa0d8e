/*
 * Writes the support texts built into the client into a Lantern folder under the device home's
 * library, and reads them back for the ad pages. instance() keeps one manager in a function-static
 * slot and rebuilds it whenever the device home root differs from the one the manager was made
 * for. The constructor makes the Library "Tangent" and "Lantern" subfolders, records the path and
 * writes each dictionary entry without replacing a file that is already there. Every later read
 * and write goes through the held Folder and takes only plain names. When a folder cannot be made
 * the manager has no folder, so writes return false and reads return nullopt.
 */
#include "tangent/TGLanternFileManager.h"

#include <memory>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Log.h"
#include "tangent/TGCategories.h"
#include "tangent/TGDeviceInfo.h"
#include "tangent/TGLanternTexts.h"
#include "tangent/TGLog.h"

namespace tangent {

namespace {

// Size limit handed to readString for each support file read, 1024 * 1024 = 1048576 bytes.
constexpr std::uint64_t kMaximumSupportFileBytes = 1024 * 1024;

// Function-local static, so it is made on first call; instance() and resetForTesting() share this
// one slot.
std::unique_ptr<TGLanternFileManager>& sharedSlot() {
    static std::unique_ptr<TGLanternFileManager> shared;
    return shared;
}

} // namespace

const std::map<std::string, std::string>& getLanternDictionary() {
    // Built on the first call and kept for the process. A std::map iterates in key order, so the
    // constructor writes the files in sorted name order.
    static const std::map<std::string, std::string> files = {
        {"tgadlantern.js", std::string(kLanternScript)},
        {"tgadlantern.css", std::string(kLanternStyle)},
        {"tgadlantern-banner.css", std::string(kLanternBannerStyle)},
        {"tgadlantern-interstitial.css", std::string(kLanternInterstitialStyle)},
        {"wlantern-banner.html", std::string(kBannerPage)},
        {"wlantern-interstitial.html", std::string(kInterstitialPage)},
        {"applicationsupport.xml", std::string(kApplicationSupport)},
        {"youtube.html", std::string(kYoutubePage)},
    };
    return files;
}

TGLanternFileManager& TGLanternFileManager::instance() {
    // When the root changes, for example from home A to home B, the reset destroys the manager
    // made for A. A reference that instance() returned before the change then no longer refers to
    // a live object.
    auto& shared = sharedSlot();
    // A new device home (tests, `--home`) gets its own folder.
    if (!shared || shared->home_ != platform::DeviceHome::root())
        shared.reset(new TGLanternFileManager());
    return *shared;
}

void TGLanternFileManager::resetForTesting() {
    sharedSlot().reset();
}

// home_ is set in the initializer, before any early return, so instance() can compare it even when
// the folders could not be made.
TGLanternFileManager::TGLanternFileManager() : home_(platform::DeviceHome::root()) {
    // Both folders are the app's own only as real folders: a link or a file at either name is
    // left alone, and the library runs without its script files.
    auto library = platform::DeviceHome::libraryFolder(true);
    auto tangent = library ? library->makeSubfolder("Tangent") : std::nullopt;
    if (!tangent) {
        TGLog::log("Failed to create TangentDir: not a folder of the app's own");
        return;
    }
    // When this fails, lanternLibDirectory_ stays empty too, so uiWebViewBaseUrl() gives nullopt.
    lanternFolder_ = tangent->makeSubfolder("Lantern");
    if (!lanternFolder_) {
        TGLog::log("Failed to create LanternLibDirectory: not a folder of the app's own");
        return;
    }
    const auto lanternDir = lanternFolder_->folderPath();
    lanternLibDirectory_ = lanternDir;
    TGLog::log("LanternLibDirectory: " + lanternDir.string());
    // replaceExisting is false here, so a file left by an earlier run keeps its text and counts as
    // written.
    for (const auto& [name, text] : getLanternDictionary())
        writeStringToFile(text, name, false);
}

std::optional<platform::URL> TGLanternFileManager::uiWebViewBaseUrl() const {
    if (!lanternLibDirectory_)
        return std::nullopt;
    // Appending an empty path adds a trailing separator, so the URL names the folder itself and
    // relative names in the pages resolve inside it.
    return platform::URL::fileURL(*lanternLibDirectory_ / "");
}

platform::ReadableFolder TGLanternFileManager::readableFolder() const {
    return lanternFolder_ ? platform::ReadableFolder(*lanternFolder_) : platform::ReadableFolder();
}

std::string TGLanternFileManager::deviceId() const {
    return TGDeviceInfo::instance().deviceId;
}

bool TGLanternFileManager::writeStringToFile(std::string_view text, std::string_view fileName,
                                             bool replaceExisting) const {
    // Only names that isPlainName accepts reach the folder; any other name returns false.
    if (!lanternFolder_ || !platform::isPlainName(fileName))
        return false;
    const std::string name(fileName);
    // attributes() serves as the existence test. An existing file returns true without a write,
    // which is what keeps files from earlier runs.
    if (!replaceExisting && lanternFolder_->attributes(name)) {
        TGLog::log("Lantern file[" + name + "] already exists");
        return true;
    }
    // Written whole beside the name and renamed over what stood there.
    platform::Error error;
    if (!lanternFolder_->writeAtomically(name, text, &error)) {
        TGLog::log("Lantern file[" + name + "] write failed with error:\n" + error.localizedDescription);
        return false;
    }
    TGLog::log("Lantern file[" + name + "] written");
    return true;
}

std::optional<std::string> TGLanternFileManager::fileContentsAsString(std::string_view fileName) const {
    if (!lanternFolder_ || !platform::isPlainName(fileName))
        return std::nullopt;
    // nullopt when there is no folder or the name is not plain; otherwise whatever readString
    // returns under the size limit.
    return lanternFolder_->readString(std::string(fileName), kMaximumSupportFileBytes);
}

std::optional<platform::Dictionary> TGLanternFileManager::fileContentsAsDictionary(std::string_view fileName) const {
    auto text = fileContentsAsString(fileName);
    if (!text)
        return std::nullopt;
    auto value = platform::Value::fromPropertyList(*text);
    // Text that does not parse, or parses to a value that is not a dictionary, both give nullopt.
    if (!value || !value->dictionary())
        return std::nullopt;
    return *value->dictionary();
}

std::optional<std::string> TGLanternFileManager::fillFile(std::string_view fileName,
                                                          const std::vector<std::string>& values) const {
    auto text = fileContentsAsString(fileName);
    if (!text)
        return std::nullopt;
    // For example, a file with two "%@" marks filled with {"a", "b"} puts "a" at the first mark
    // and "b" at the second. A count mismatch only adds this log line; the nullopt is still
    // returned.
    auto filled = fillPlaceholders(*text, values);
    if (!filled)
        TGLog::log("Lantern file[" + std::string(fileName) + "] does not have the expected placeholders");
    return filled;
}

} // namespace tangent
