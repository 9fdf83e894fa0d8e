/*
 * Answers device queries for the process through one never-destroyed Device. Model and idiom come
 * from an atomic process-wide profile, while name and system strings are fixed. Battery values are
 * read only while monitoring is on, from a reading set by setBatteryReading when there is one,
 * else from the kernel's power-supply files. The unique identifier is read from or written to the
 * library folder of the device home, then cached for each home root. Orientation changes post a
 * notification only while notifications are being generated, and resetForTesting puts profile,
 * override and the singleton's fields back to their starting values.
 */
#include "platform/ui/Device.h"

#include <atomic>
#include <charconv>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/SystemFile.h"
#include "platform/ui/ViewHost.h"
#include "platform/ui/FileSupport.h"

namespace platform {
namespace {

constexpr const char* kPhoneModel = "Phone";
constexpr const char* kTabletModel = "Tablet";
constexpr const char* kDeviceName = "Ferro Wick Device";
constexpr const char* kSystemName = "MobileOS";
constexpr const char* kSystemVersion = "6.1";
// isIdentifier and the read limit in uniqueIdentifier both derive from this count: 20 bytes give
// 40 digits.
constexpr std::size_t kIdentifierBytes = 20; // 40 hexadecimal digits

// Atomic, so setProfile and profile never race when called from different threads.
std::atomic<DeviceProfile> gProfile{DeviceProfile::Phone};

constexpr const char* kPowerSupplyFolder = "/sys/class/power_supply";
constexpr double kPercent = 100.0;

// Guards gBatteryReading, the reading set through setBatteryReading; while it holds a value it
// wins over the machine's battery.
std::mutex gBatteryMutex;
std::optional<BatteryReading> gBatteryReading;

// The machine's first battery, as its kernel reports it; nullopt when it has none.
std::optional<BatteryReading> machineBattery() {
    const std::filesystem::path folder(kPowerSupplyFolder);
    // A folder that cannot be listed counts as empty, which yields nullopt; "first" means first in
    // listing order.
    for (const auto& name : listSystemFolder(folder).value_or(std::vector<std::string>{})) {
        const auto supply = folder / name;
        auto type = readSystemFile(supply / "type", 64);
        // Supplies of any other type, or whose type file cannot be read, are passed over.
        if (!type || trim(*type) != "Battery")
            continue;
        BatteryReading reading;
        if (auto capacity = readSystemFile(supply / "capacity", 16)) {
            int percent = -1;
            std::string text(trim(*capacity));
            // The whole trimmed text must parse and lie in 0 to 100: "57" gives 0.57, while "57%"
            // or "120" leave the level at BatteryReading's default.
            auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), percent);
            if (err == std::errc() && end == text.data() + text.size() && percent >= 0 && percent <= 100)
                reading.level = static_cast<float>(percent / kPercent);
        }
        // A status outside these four, or an unreadable file, leaves the state at its default.
        if (auto status = readSystemFile(supply / "status", 64)) {
            const std::string_view s = trim(*status);
            if (s == "Charging")
                reading.state = DeviceBatteryState::Charging;
            else if (s == "Full")
                reading.state = DeviceBatteryState::Full;
            else if (s == "Discharging" || s == "Not charging")
                reading.state = DeviceBatteryState::Unplugged;
        }
        // The first battery found is answered even when its capacity and status files could not be
        // read.
        return reading;
    }
    return std::nullopt;
}

BatteryReading currentBattery() {
    {
        // The lock covers only the override check, so the files are read unlocked; with neither an
        // override nor a battery, a default reading is answered.
        std::lock_guard lock(gBatteryMutex);
        if (gBatteryReading)
            return *gBatteryReading;
    }
    return machineBattery().value_or(BatteryReading{});
}

// Exactly 40 lowercase hexadecimal digits; uppercase digits fail, so such a stored value gets
// replaced by a new one.
bool isIdentifier(const std::string& text) {
    if (text.size() != 2 * kIdentifierBytes)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

// Any orientation not named below, Portrait included, maps to Portrait.
InterfaceOrientation interfaceOrientationFor(DeviceOrientation o) {
    switch (o) {
    case DeviceOrientation::PortraitUpsideDown:
        return InterfaceOrientation::PortraitUpsideDown;
    // The interface turns against the device.
    case DeviceOrientation::LandscapeLeft:
        return InterfaceOrientation::LandscapeRight;
    case DeviceOrientation::LandscapeRight:
        return InterfaceOrientation::LandscapeLeft;
    default:
        return InterfaceOrientation::Portrait;
    }
}

Device& Device::current() {
    // Never deleted, so the reference stays valid for the life of the process.
    static auto* device = new Device();
    return *device;
}

void Device::setProfile(DeviceProfile profile) {
    gProfile = profile;
}
DeviceProfile Device::profile() {
    return gProfile;
}

void Device::resetForTesting() {
    gProfile = DeviceProfile::Phone;
    setBatteryReading(std::nullopt);
    current().batteryMonitoring_ = false;
    current().orientation_ = DeviceOrientation::Portrait;
    current().generatingNotifications_ = 0;
}

std::string Device::model() const {
    return gProfile == DeviceProfile::Tablet ? kTabletModel : kPhoneModel;
}
std::string Device::name() const {
    return kDeviceName;
}
std::string Device::systemName() const {
    return kSystemName;
}
std::string Device::systemVersion() const {
    return kSystemVersion;
}

// -1 means unknown while monitoring is off, whatever the battery holds.
float Device::batteryLevel() const {
    if (!batteryMonitoring_)
        return -1.0f;
    return currentBattery().level;
}

DeviceBatteryState Device::batteryState() const {
    if (!batteryMonitoring_)
        return DeviceBatteryState::Unknown;
    return currentBattery().state;
}

// NaN fails both comparisons as well, so 1.5 and NaN alike are stored as -1.
void Device::setBatteryReading(std::optional<BatteryReading> reading) {
    // A level outside 0 to 1 is not a level: it reads as unknown.
    if (reading && !(reading->level >= 0.0f && reading->level <= 1.0f))
        reading->level = -1.0f;
    std::lock_guard lock(gBatteryMutex);
    gBatteryReading = reading;
}

UserInterfaceIdiom Device::userInterfaceIdiom() const {
    return gProfile == DeviceProfile::Tablet ? UserInterfaceIdiom::Tablet : UserInterfaceIdiom::Phone;
}

// Each home root keeps one identifier for the process. The first call reads the stored file, whose
// limit leaves room for 40 digits plus two more bytes before trimming. When no valid value is
// stored, it makes one from fresh random bytes and writes it atomically.
std::string Device::uniqueIdentifier() const {
    static std::mutex mutex;
    static std::map<std::string, std::string> byHome;
    std::lock_guard lock(mutex);
    std::string home = DeviceHome::root().string();
    if (auto it = byHome.find(home); it != byHome.end())
        return it->second;
    const auto library = DeviceHome::libraryFolder(true);
    std::string id;
    if (auto stored = detail::readSmallFile(library, kDeviceIdentifierFileName, 2 * kIdentifierBytes + 2)) {
        std::string text(trim(*stored));
        if (isIdentifier(text))
            id = text;
    }
    if (id.empty()) {
        id = hexString(detail::randomBytes(kIdentifierBytes));
        std::string reason;
        if (!detail::writeFileAtomically(library, kDeviceIdentifierFileName, id, &reason))
            logLine("Device: the unique identifier cannot be kept: " + reason);
    }
    // Cached even when the write failed, so the identifier stays the same for this process but not
    // across launches.
    byHome[home] = id;
    return id;
}

void Device::setOrientation(DeviceOrientation orientation) {
    // Setting the same orientation again posts nothing.
    if (orientation == orientation_)
        return;
    orientation_ = orientation;
    if (isGeneratingDeviceOrientationNotifications())
        ViewHost::current().postNotification(kDeviceOrientationDidChangeNotification);
}

} // namespace platform
