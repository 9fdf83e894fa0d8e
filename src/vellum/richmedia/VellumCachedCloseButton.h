#pragma once
// Custom close buttons: the button record (VellumCachedCloseButton), the SQLite table that
// lists the installed buttons (VellumCachedCloseButtonDatabase, which is also the ad
// server's close-button catalog), and the loader that downloads one bundle, unpacks it into
// the close-button cache and enters the button from its property list
// (VellumCachedCloseButtonLoader). The slot view looks a button up by name when it places it.
//
// Ownership: one shared database per process (create(); resetForTesting() drops it); a loader
// is kept alive by its connection until the download ends. Main thread only.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Folder.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Image.h"
#include "vellum/richmedia/BundleLoader.h"
#include "vellum/richmedia/VellumAdServer.h"
#include "vellum/tracking/MRSQLite3DB.h"

namespace vellum {

// Corner placements of a close button.
inline constexpr const char* MRCloseButtonUpperRight = "MRCloseButtonUpperRight";
inline constexpr const char* MRCloseButtonLowerRight = "MRCloseButtonLowerRight";
inline constexpr const char* MRCloseButtonUpperLeft = "MRCloseButtonUpperLeft";

// One custom close button: the horizontal values serve landscape interstitials, the vertical
// ones portrait ones.
struct VellumCachedCloseButton {
    std::optional<std::string> closebuttonName;
    std::optional<std::string> horizonalImageName;
    std::optional<std::string> horizonalHitImageName;
    int horizonalCornerPlacement = 0;
    int horizonalWidth = 0;
    int horizonalHeight = 0;
    int horizonalCornerOffsetX = 0;
    int horizonalCornerOffsetY = 0;
    int horizonalHitX1 = 0;
    int horizonalHitY1 = 0;
    int horizonalHitX2 = 0;
    int horizonalHitY2 = 0;
    std::optional<std::string> verticalImageName;
    std::optional<std::string> verticalHitImageName;
    int verticalCornerPlacement = 0;
    int verticalWidth = 0;
    int verticalHeight = 0;
    int verticalCornerOffsetX = 0;
    int verticalCornerOffsetY = 0;
    int verticalHitX1 = 0;
    int verticalHitY1 = 0;
    int verticalHitX2 = 0;
    int verticalHitY2 = 0;

    // Placement number of a placement name; any other text is 3.
    static int closebuttonCornerPlacement(std::string_view name);
    // A record named `name` from a bundle's property list.
    static VellumCachedCloseButton fromPropertyList(const std::string& name, const platform::Dictionary& plist);
};

// The folder of the unpacked close-button bundle `name`, opened below the close-button cache
// folder (no link followed); nullopt when the name is not one safe path component or there is
// no such folder.
std::optional<platform::Folder> closeButtonFolder(const std::string& name);
// The image file `name` of a close-button folder; null when missing, undecodable or when the
// name leaves the folder.
std::shared_ptr<platform::Image> closeButtonImage(const platform::Folder& folder,
                                                  const std::optional<std::string>& name);

class VellumCachedCloseButtonDatabase : public MRSQLite3DB, public VellumCloseButtonCatalog {
public:
    static constexpr const char* kDatabaseName = "MRCloseButtonCache";
    static constexpr const char* kSubfolder = "Vellum/MRCloseButtonCache";
    static constexpr const char* kDatabaseFileName = "MRCloseButtonCache.sql";

    // True for a name that begins with the store's file name: the store and its companions
    // take such names in the close-button folder, so no button's folder may.
    static bool isStoreFileName(std::string_view name) {
        return name.substr(0, std::string_view(kDatabaseFileName).size()) == kDatabaseFileName;
    }

    static std::shared_ptr<VellumCachedCloseButtonDatabase> create();
    static std::shared_ptr<VellumCachedCloseButtonDatabase> existing();
    static void resetForTesting();

    bool createTables() { return createCloseButtonsTable(); }
    bool createCloseButtonsTable();
    // A name already in the table fails: the stored row stays.
    bool insertCachedCloseButton(const VellumCachedCloseButton& button);
    std::optional<VellumCachedCloseButton> closebuttonWithName(const std::string& name);
    std::optional<std::vector<VellumCachedCloseButton>> retrieveAllCloseButtons();

    // The ad server's catalog.
    bool hasCloseButtonNamed(std::string_view name) const override;
    void downloadCloseButton(const std::string& name, const platform::URL& url) override;

private:
    VellumCachedCloseButtonDatabase();
};

// The download itself is a BundleLoader's (see there).
class VellumCachedCloseButtonLoader : public BundleLoader {
public:
    static constexpr std::int64_t kMaxBundleBytes = 8 * 1024 * 1024;
    static constexpr const char* kFetchFailEvent = "MRADCloseButtonFetchFail";

    static std::shared_ptr<VellumCachedCloseButtonLoader> create();

    bool downloadCloseButton(const std::string& name, const platform::URL& url);
    // Unpacks the downloaded bundle into the close buttons' cache folder, held for the whole
    // step: the button's folder is found, and its property list read, beneath that folder.
    bool processDownloadedCloseButtonBundle();
    // Records the button from "<name>.plist" in its unpacked folder `button`.
    bool updateDatabaseWithCloseButtonsPlistFile(const platform::Folder& button);

    std::string closebuttonName;

private:
    VellumCachedCloseButtonLoader();
    bool processDownloadedBundle() override { return processDownloadedCloseButtonBundle(); }
    void connectionFailed(const platform::URLConnection& connection, const platform::Error& error) override;
};

} // namespace vellum
