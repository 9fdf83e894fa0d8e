/*
 * Sends analytics messages and the library-folder lookup through one process-wide seam of optional
 * hooks. Each call uses the installed hook when it is set, and otherwise writes the message as a
 * log line prefixed with "*MRT* ", or asks the device home for its library folder.
 */
#include "vellum/tracking/AnalyticsSeam.h"

#include <string>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Log.h"

namespace vellum {

namespace {

constexpr std::string_view kLogMarker = "*MRT* ";

void defaultLog(std::string_view message) {
    std::string line(kLogMarker);
    line += message;
    platform::logLine(line);
}

AnalyticsSeam& current() {
    static AnalyticsSeam seam;
    return seam;
}

} // namespace

// Swaps in the whole seam and returns the one it replaces.
AnalyticsSeam setAnalyticsSeam(AnalyticsSeam seam) {
    AnalyticsSeam previous = std::move(current());
    current() = std::move(seam);
    return previous;
}

void analyticsLogInternal(std::string_view message) {
    if (const auto& hook = current().logInternal)
        hook(message);
    else
        defaultLog(message);
}

void analyticsLog(std::string_view message) {
    if (const auto& hook = current().log)
        hook(message);
    else
        defaultLog(message);
}

// The hook's result is returned as it stands, even an empty one.
std::optional<platform::Folder> analyticsLibraryFolder() {
    if (const auto& hook = current().libraryFolder)
        return hook();
    return platform::DeviceHome::libraryFolder();
}

} // namespace vellum
