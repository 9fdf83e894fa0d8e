/*
 * Fronts the ad engine by handing its calls to the shared CBController. The startup calls check
 * the arguments and refuse a second startup. Each later call goes through startedController, so it
 * throws until startup has happened. CBAdSlotDescription checks its name and size when it is
 * built.
 */
#include "cobalt/CBAdEngine.h"

#include "cobalt/CBClientManager.h"
#include "cobalt/CBController.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/Device.h"

namespace cobalt {
namespace {

// Where an appID is tried: a request to this address with the appID as its query must be one
// the URL loading can handle.
constexpr const char* kAppIDCheckAddress = "http://www.cobalt.invalid/test.htm?";

// Every CBAdEngine call except startup and version uses this, so a call made before startup throws
// instead of reaching a controller that is absent or not started.
std::shared_ptr<CBController> startedController() {
    auto controller = CBController::existing();
    if (!controller || !controller->hasStartedUp())
        throw platform::NamedException(kNSInternalInconsistencyException,
                                       "CBAdEngine must be started up before invoking any nontrivial methods.");
    return controller;
}

// Only ASCII letters and digits pass, so accented letters, spaces and '_' are refused.
bool isAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

} // namespace

std::shared_ptr<CBAdSlotDescription> CBAdSlotDescription::descriptionWithSize(CBAdSize size, std::string name) {
    return std::make_shared<CBAdSlotDescription>(size, std::move(name));
}

CBAdSlotDescription::CBAdSlotDescription(CBAdSize size, std::string name) : size_(size), name_(std::move(name)) {
    // An empty name has no characters to refuse, so it is accepted.
    for (char c : name_)
        if (!isAlphanumeric(c))
            throw platform::NamedException(
                kNSInvalidArgumentException,
                "Unable to create CBAdSlotDescription because name contains at least one non-alphanumeric character");
    // The full-screen size is refused only on a tablet, and any other size passes this check.
    if (size_ == kCBAdSizeFullScreen &&
        platform::Device::current().userInterfaceIdiom() == platform::UserInterfaceIdiom::Tablet)
        throw platform::NamedException(kNSInvalidArgumentException,
                                       "Unable to create iPhone Full Screen CBAdSlotDescription on an iPad");
}

std::uint32_t CBAdSlotDescription::hash() const {
    // The name's hash as the platform's strings give it for short texts: a multiplicative
    // hash over the bytes.
    std::uint32_t nameHash = 0;
    // The unsigned arithmetic wraps modulo 2^32. For the name "ab", the loop gives 97*257+98 =
    // 25027, so hash() returns (25027+527)*31 + size = 792174 + size.
    for (unsigned char c : name_)
        nameHash = nameHash * 257u + c;
    // An empty name gives 527*31 = 16337 + size.
    return (nameHash + 527u) * 31u + static_cast<std::uint32_t>(size_);
}

std::shared_ptr<CBAdSlot> CBAdSlot::slotWithDescription(std::shared_ptr<const CBAdSlotDescription> description) {
    return std::make_shared<CBAdSlot>(std::move(description));
}

void CBAdEngine::startupWithAppID(const std::optional<std::string>& appID,
                                  const std::vector<std::shared_ptr<CBAdSlotDescription>>& slots) {
    // This overload alone refuses an empty slot list. It then starts with no server URL.
    if (slots.empty())
        throw platform::NamedException(kNSInvalidArgumentException,
                                       "CBAdEngine must be started with a positive number of slots.");
    startupWithAppID(appID, std::nullopt, slots);
}

void CBAdEngine::startupWithAppID(const std::optional<std::string>& appID, const std::optional<std::string>& serverURL,
                                  const std::vector<std::shared_ptr<CBAdSlotDescription>>& slots) {
    // The already-started check runs before the appID check, so a second startup throws the
    // inconsistency exception even when the appID is bad.
    auto controller = CBController::sharedController();
    if (controller->hasStartedUp())
        throw platform::NamedException(kNSInternalInconsistencyException,
                                       "Attempt to start up CBAdEngine after it has already been started.");
    bool valid = false;
    // A missing appID leaves valid false, and startup throws. An appID that cannot form a URL, or
    // that forms one the URL loading cannot handle, is refused the same way.
    if (appID) {
        const auto request = platform::URLRequest::withURLString(kAppIDCheckAddress + *appID);
        valid = request && platform::URLConnection::canHandleRequest(*request);
    }
    if (!valid)
        throw platform::NamedException(kNSInvalidArgumentException,
                                       "Invalid appID provided to [CBAdEngine startupWithAppID:]");
    // Reaching this line means appID holds a value, because valid is true only when it does.
    controller->startupWithAppID(*appID, serverURL, slots);
}

bool CBAdEngine::isNextAdDownloadedForSlotNamed(const std::string& name) {
    return startedController()->isNextAdDownloadedForSlotNamed(name);
}

bool CBAdEngine::isAdReadyForSlotNamed(const std::string& name) { return startedController()->isAdReadyForSlotNamed(name); }

void CBAdEngine::setFullScreenDelegate(std::weak_ptr<CobaltDelegate> delegate, const std::string& name) {
    startedController()->setFullScreenDelegate(std::move(delegate), name);
}

bool CBAdEngine::displayFullScreenAdForSlotNamed(const std::string& name) {
    return startedController()->displayFullScreenAdForSlotNamed(name);
}

void CBAdEngine::setDownloadDelayInterval(double seconds) {
    startedController()->setDriverPollingIntervalOverride(seconds);
}

void CBAdEngine::executeCommand(const std::string& command) {
    auto controller = startedController();
    // startFinished is separate from hasStartedUp. A command that arrives after startup but before
    // the start finishes is held for the controller instead of being dropped.
    if (!controller->startFinished()) {
        controller->holdCommandUntilStarted(command);
        return;
    }
    // While the controller is disabled, commands are dropped without a log line.
    if (controller->disabled())
        return;
    // Exceptions from the driver are only logged here and do not reach the caller. The not-started
    // exception from startedController happens outside this block, so it still propagates.
    try {
        if (controller->clientManager() && controller->clientManager()->clientDriver())
            controller->clientManager()->clientDriver()->executeCommand(command);
    } catch (const platform::NamedException& e) {
        platform::logLine("CBAdEngine: CBExecute failed with exception " + e.name() + " - " + e.reason());
    } catch (const std::exception& e) {
        platform::logLine(std::string("CBAdEngine: CBExecute failed with exception std::exception - ") + e.what());
    }
}

std::string CBAdEngine::version() { return std::string("CBSDK ") + kCBSDKVersion + " universal build"; }

} // namespace cobalt
