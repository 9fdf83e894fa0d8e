#pragma once
// Everything the embedded services answer when `ferrowick` starts them: the fixture files of
// the host's fixtures folder (each endpoint reads its own fixtures there too),
// plus the handlers of every service that needs more than a file (mediation configuration
// and pings, the push service's device-token registration, the tracking upload).
#include <array>
#include <string_view>

#include "services/ServiceHost.h"

namespace services {

// The folders, below the fixtures folder, that the standard endpoints read their files from:
// the fixtures' own layout. A folder without them is not a fixtures folder (the one above it,
// say): served, it would answer 404 to nearly every request.
inline constexpr std::array<std::string_view, 11> kFixtureFolders = {
    "switchboard/config", "switchboard/custom", "promo",  "cobalt",  "landing", "lumen",
    "meridian",           "nimbus/feed",        "orbis",  "tangent", "vellum/rich-ad",
};

// Path on which the push service takes device-token registrations.
inline constexpr std::string_view kPushRegistrationPath = "/pushNotification/commonPhp/getDevicedata.php";

void installStandardEndpoints(ServiceHost& host);

} // namespace services
