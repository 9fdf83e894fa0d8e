/*
 * Stores the single provider function the application registers, and answers the host through it,
 * logging and aborting when none was set.
 */
#include "platform/ui/ViewHost.h"

#include <cstdlib>

#include "platform/foundation/Log.h"

namespace platform {
namespace {
ViewHost::Provider provider = nullptr;
} // namespace

void ViewHost::setProvider(Provider p) {
    provider = p;
}

ViewHost& ViewHost::current() {
    if (!provider) {
        logLine("ViewHost: a view asked for its application before one was linked in");
        std::abort();
    }
    return provider();
}

} // namespace platform
