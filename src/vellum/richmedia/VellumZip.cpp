// Unpacking of ad and close-button bundles through the shared zip unpacker: only the bundle's
// own folder is unpacked, staged and moved into place whole; the packing tool's metadata
// folder "__MACOSX" is never unpacked nor left in the cache.
#include <filesystem>
#include <string>

#include "archive/ZipUnpacker.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Folder.h"
#include "vellum/richmedia/VellumAdServer.h"
#include "vellum/tracking/VellumAnalyticsManager.h"

namespace vellum {
namespace {

constexpr std::string_view kMacMetadataFolder = "__MACOSX";

bool isMacMetadata(std::string_view name) {
    return name.substr(0, kMacMetadataFolder.size()) == kMacMetadataFolder &&
           (name.size() == kMacMetadataFolder.size() || name[kMacMetadataFolder.size()] == '/');
}

} // namespace

bool VellumAdServer::expandZipFileAtPath(const platform::Folder& archiveFolder, const std::string& archive,
                                         const platform::Folder& destination, const std::string& folder,
                                         const VellumZipLimits& limits) {
    const auto result = archive::unpackZipFolder(archiveFolder, archive, destination, folder, limits, isMacMetadata);
    if (!result.ok)
        VellumAnalyticsManager::sharedInstance()->logInternal("bundle unpacking: %s", result.error.c_str());
    // A metadata folder an older unpacking left goes, beneath the cache folder's descriptor.
    destination.removeTree(kMacMetadataFolder);
    return result.ok;
}

} // namespace vellum
