#include "cobalt/CBClientManager.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "cobalt/CBAdManager.h"
#include "cobalt/CBAsyncCommand.h"
#include "cobalt/CBCodecs.h"
#include "cobalt/CBController.h"
#include "cobalt/CBDatabase.h"
#include "cobalt/CBJavascriptBridge.h"
#include "cobalt/CBLibraryHandlers.h"
#include "cobalt/CBMadeItems.h"
#include "cobalt/CBPaths.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/FolderBudget.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/net/URLConnection.h"

namespace cobalt {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSyncPath = "/v2/req_js.json";
constexpr const char* kStatusOkay = "AllOkay";
constexpr const char* kPartialPrefix = "partial-";
constexpr double kPingTimeout = 30.0;
constexpr std::int64_t kPingMaximumBodyBytes = 64 * 1024;

std::shared_ptr<CBAsyncCommandManager> ioManager() {
    auto controller = CBController::existing();
    return controller ? controller->ioRequestManager() : nullptr;
}

// Runs a file command on the IO thread, or at once when there is no engine (tests of parts).
void sendIO(std::shared_ptr<CBAsyncCommand> command) {
    if (auto manager = ioManager())
        manager->sendAsyncCommand(std::move(command));
    else
        command->execute();
}

// The leading signed integer of a text, as the scripts' numbers are read; 0 when none.
std::int64_t longLongValue(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

bool isWebURL(const platform::URL& url) {
    const auto scheme = url.scheme();
    return scheme == "http" || scheme == "https";
}

// Removes an item the engine made in the client folder: what it took is given back to the bound
// on the engine's files, and it is no longer recorded as the engine's.
void removeOwn(const platform::Folder& root, const fs::path& name, bool tree = true) {
    CBMadeItems::remove(root, name, "CBClientManager", tree);
}

// Puts the engine's link `name` to `target` in the client folder, in place of the file or link
// there (a folder at the name stays, and the link is not made).
void linkOwn(const platform::Folder& root, const fs::path& name, const fs::path& target) {
    removeOwn(root, name, false);
    if (!root.makeLink(name, target)) {
        platform::logLine("CBAdEngine: cannot link the client script " + name.string());
        return;
    }
    CBPaths::engineFilesBudget()->settle(0, platform::FolderBudget::kBlockBytes);
    CBMadeItems::recordMade(root.folderPath() / name);
}

// The folder the driver page reads: the ads' content, where the scripts put every file their
// pages show. The client scripts reach the page as text, read by the engine.
fs::path driverPageFolder() {
    return CBPaths::cbContentDir();
}

// Whether the driver page may take `folder` as the base it reads from: the folder the page
// reads, or a folder below it by name (no ".." climbing out) that opens beneath it with no link
// followed, or that is not there yet (the page then finds nothing in it). Asked of the folder
// the page reads, not of the path: a link or a file on the way refuses it.
bool mayBeDriverPageBase(const fs::path& folder) {
    const auto name = platform::nameBelow(folder, driverPageFolder());
    if (!name || std::find(name->begin(), name->end(), fs::path("..")) != name->end())
        return false;
    platform::Error error;
    auto granted = CBPaths::engineFolder(driverPageFolder(), false, &error);
    if (granted && granted->subfolder(*name, &error))
        return true;
    return error.code == ENOENT;
}

std::optional<platform::URL> driverBaseURL() {
    if (auto parsed = platform::URL::parse(CBAdManager::adBaseURL()))
        return parsed;
    return platform::URL::fileURL(CBAdManager::adRootDir() + "/");
}

} // namespace

// ---- Driver ----

std::shared_ptr<CBClientDriver> CBClientDriver::create() {
    std::shared_ptr<CBClientDriver> driver(new CBClientDriver());
    driver->webView_ = std::make_shared<platform::WebView>();
    // The driver page reads the ads' content only: not the store, nor a file a person keeps
    // in the store folder.
    driver->webView_->setReadableFolder(platform::ReadableFolder(driverPageFolder()));
    driver->webView_->setDelegate(driver);
    driver->standardHandler_ = std::make_shared<CBStandardCommandHandler>();
    driver->cocoaHandler_ = std::make_shared<CBCocoaCommandHandler>();
    driver->applicationHandler_ = std::make_shared<CBApplicationCommandHandler>();
    driver->driverHandler_ = std::make_shared<CBDriverCommandHandler>(driver);
    driver->bridge_ = CBJavascriptBridge::bridgeInMode(CBJavascriptBridge::kBG, driver->webView_, nullptr);
    driver->bridge_->addCommandHandler(driver->standardHandler_);
    driver->bridge_->addCommandHandler(driver->cocoaHandler_);
    driver->bridge_->addCommandHandler(driver->applicationHandler_);
    driver->bridge_->addCommandHandler(driver->driverHandler_);
    return driver;
}

CBClientDriver::~CBClientDriver() {
    if (bridge_)
        bridge_->halt();
}

std::string CBClientDriver::slotListText() {
    std::string text = "[";
    auto controller = CBController::existing();
    const auto* manager = controller ? controller->adManager().get() : nullptr;
    if (manager) {
        const auto& slots = manager->slots();
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const auto& description = *slots[i]->slotDescription();
            text += "{name:\"" + CBJSON::stringByEscapingCharacters(description.name()) +
                    "\",size:" + std::to_string(description.size()) + "}" + (i + 1 < slots.size() ? "," : "");
        }
    }
    return text + "]";
}

void CBClientDriver::startup() {
    auto controller = CBController::existing();
    if (!controller || !controller->clientManager() || !controller->clientManager()->hasClient())
        return;
    // A new page replaces one that may have a fetch under way (a client installed afresh after
    // the store was made again): that fetch is never reported, so its slot is queued again and
    // fetched once the new page is ready.
    const std::string lost =
        state_ == kFetching ? std::exchange(fetchingSlot_, std::string()) : std::string();
    state_ = kNotInitialized;
    scriptsStopped_ = false;
    if (!lost.empty() && controller->adManager())
        controller->adManager()->queueFetchForSlotNamed(lost);
    const std::string onload = "try {driverInit(" + platform::scriptStringLiteral(slotListText()) +
                               ");} catch(e){BridgeLib.log('failed: ' + e);}";
    readDriverAndLoad(onload, driverBaseURL());
}

void CBClientDriver::readDriverAndLoad(const std::string& onload,
                                       const std::optional<platform::URL>& baseURL) {
    auto controller = CBController::existing();
    if (!controller || !controller->clientManager())
        return;
    auto path = controller->clientManager()->pathForComponent(kCBClientDriverComponent);
    if (!path)
        return;
    std::weak_ptr<CBClientDriver> weak = weak_from_this();
    auto context = CBCallbackContext::contextWithCallbackInvocation(
        [weak, onload, baseURL](const platform::Value& result) {
            auto self = weak.lock();
            if (self && result.data())
                self->executeScript(onload, baseURL, *result.data());
        },
        true);
    sendIO(CBIOReadRequest::requestWithPathToRead(*path, std::move(context)));
}

void CBClientDriver::executeScript(const std::string& onload, const std::optional<platform::URL>& baseURL,
                                   const platform::Data& data) {
    std::string text(data.begin(), data.end());
    if (auto zero = text.find('\0'); zero != std::string::npos)
        text.resize(zero);
    // The onload text is script text (a driver script's own, for a reload): it becomes the
    // value of the body's onload attribute, escaped for that place, so no text closes the
    // attribute or adds elements to the page.
    bridge_->loadJavascriptString(text, platform::escapeHTML(onload), baseURL);
}

void CBClientDriver::shutdown() {
    bridge_->sendJavascriptCommand("shutdown();");
    // A page that keeps queueing commands cannot hold the shutdown forever.
    constexpr int kMaximumDrainPolls = 1000;
    for (int i = 0; i < kMaximumDrainPolls && bridge_->poll() > 0; ++i) {
    }
    bridge_->halt();
}

bool CBClientDriver::fetchAdForSlotNamed(const std::string& name) {
    if (state_ != kReady || !bridge_->isCBJSLoaded())
        return false;
    state_ = kFetching;
    fetchingSlot_ = name;
    bridge_->sendJavascriptCommand("try {fetchAdForSlotNamed(" + platform::scriptStringLiteral(name) +
                                   ");} catch(e){BridgeLib.log('failed: ' + e);}");
    return true;
}

void CBClientDriver::executeCommand(const std::string& script) {
    bridge_->sendJavascriptCommand(script);
}

void CBClientDriver::setBridgePollingIntervalOverride(double seconds) {
    bridge_->setPollingIntervalOverride(seconds);
}

void CBClientDriver::reloadAndExecute(const std::string& onload,
                                      const std::optional<platform::URL>& baseURL) {
    if (!bridge_->isCBJSLoaded())
        return;
    readDriverAndLoad(onload, baseURL ? baseURL : driverBaseURL());
}

void CBClientDriver::pingURL(const platform::URL& url) {
    if (!isWebURL(url))
        return;
    platform::URLRequest request(url);
    request.setTimeoutInterval(kPingTimeout);
    auto connection = platform::URLConnection::create(std::move(request), nullptr, false);
    connection->setMaximumBodyLength(kPingMaximumBodyBytes);
    connection->start();
}

void CBClientDriver::initSucceeded() {
    if (auto controller = CBController::existing())
        if (controller->adManager())
            controller->adManager()->clientDriverDidInitialize();
}

void CBClientDriver::adFetchSucceededForSlotNamed(const std::string& name, std::int64_t dlTime,
                                                  std::int64_t expiration) {
    if (auto controller = CBController::existing())
        if (controller->adManager())
            controller->adManager()->adDownloadedForSlotNamed(name, dlTime, expiration);
}

void CBClientDriver::adFetchFailedForSlotNamed(const std::string& name) {
    if (auto controller = CBController::existing())
        if (controller->adManager())
            controller->adManager()->adDownloadFailedForSlotNamed(name);
}

bool CBClientDriver::webViewShouldStartLoadWithRequestNavigationType(platform::WebView&,
                                                                     const platform::URLRequest& request,
                                                                     platform::WebViewNavigationType) {
    const auto scheme = request.url().scheme();
    if (scheme == "file")
        return true;
    if (scheme == "about")
        return false;
    if (!bridge_->isCBJSLoaded())
        return true;
    const std::string answer = webView_->stringByEvaluatingJavaScriptFromString(
        "shouldStartLoadWithRequest(" + platform::scriptStringLiteral(request.url().absoluteString()) + ");");
    return answer == "true";
}

void CBClientDriver::webViewDidFailLoadWithError(platform::WebView&, const platform::Error& error) {
    // Any other failure changes nothing: the page reports its own state.
    if (!platform::isScriptsStoppedError(error) || scriptsStopped_)
        return;
    scriptsStopped_ = true;
    state_ = kNotInitialized;
    fetchingSlot_.clear();
    platform::logLine("CBAdEngine: the driver page's scripts were stopped; no more ads are fetched in this launch");
    if (auto controller = CBController::existing())
        if (controller->adManager())
            controller->adManager()->clientDriverDidStop();
}

// ---- Driver handler ----

CBDriverCommandHandler::CBDriverCommandHandler(std::weak_ptr<CBClientDriver> driver)
    : CBCommandHandler(kName), driver_(std::move(driver)) {
    auto withDriver = [this](auto&& f) {
        if (auto driver = driver_.lock())
            f(*driver);
    };
    addMethod("bridge_notifyInitSucceeded",
              [withDriver](const Arguments&) { withDriver([](CBClientDriver& d) { d.initSucceeded(); }); });
    addMethod("bridge_notifyInitFailed",
              [withDriver](const Arguments&) { withDriver([](CBClientDriver& d) { d.initFailed(); }); });
    addMethod("bridge_notifyAdFetchSucceededForSlotNamed:dlTime:expiration:", [withDriver](
                                                                                  const Arguments& a) {
        withDriver([&](CBClientDriver& d) {
            d.adFetchSucceededForSlotNamed(text(a[0]), longLongValue(text(a[1])), longLongValue(text(a[2])));
        });
    });
    addMethod("bridge_notifyAdFetchFailedForSlotNamed:", [withDriver](const Arguments& a) {
        withDriver([&](CBClientDriver& d) { d.adFetchFailedForSlotNamed(text(a[0])); });
    });
    addMethod("bridge_pingURL:", [](const Arguments& a) {
        if (auto url = platform::URL::parse(text(a[0])))
            CBClientDriver::pingURL(*url);
    });
    addMethod("bridge_reloadAndExecute:", [withDriver](const Arguments& a) {
        withDriver([&](CBClientDriver& d) { d.reloadAndExecute(text(a[0]), std::nullopt); });
    });
    addMethod("bridge_reloadAndExecute:baseURL:", [withDriver](const Arguments& a) {
        // A base URL on disk gives the page the folder it names (the URL itself when it ends
        // in "/", else its parent): that folder must be the folder the page reads or a folder
        // that opens beneath it, no link followed (the page reads nothing through one).
        // Other schemes than http and https are refused.
        auto base = platform::URL::parse(text(a[1]));
        if (!base)
            return;
        if (base->isFileURL()) {
            const auto folder = platform::WebView::fileFolderOfPage(*base);
            if (!folder || !mayBeDriverPageBase(*folder)) {
                platform::logLine("BridgeDriver: refused page base " + base->absoluteString());
                return;
            }
        } else if (!isWebURL(*base)) {
            return;
        }
        withDriver([&](CBClientDriver& d) { d.reloadAndExecute(text(a[0]), base); });
    });
    addMethod("bridge_setState:", [withDriver](const Arguments& a) {
        const auto state = longLongValue(text(a[0]));
        if (state == CBClientDriver::kReady || state == CBClientDriver::kFetching)
            withDriver([&](CBClientDriver& d) { d.setState(static_cast<int>(state)); });
    });
    addMethod("bridge_getAdManagerProperty:callback:", [this](const Arguments& a) {
        auto controller = CBController::existing();
        auto manager = controller ? controller->adManager() : nullptr;
        if (!manager)
            return;
        const std::string key = text(a[0]);
        std::string value;
        if (key == "fetchReenqueueDelay")
            value = text(platform::Value(manager->fetchReenqueueDelay()));
        else if (key == "slotDict")
            value = CBJSON::stringWithObject(manager->slotDict());
        else {
            platform::logLine("BridgeDriver: refused property " + key);
            return;
        }
        answerText(text(a[1]), value);
    });
    addMethod("bridge_setAdManagerProperty:value:", [](const Arguments& a) {
        auto controller = CBController::existing();
        auto manager = controller ? controller->adManager() : nullptr;
        if (!manager)
            return;
        if (text(a[0]) != "fetchReenqueueDelay") {
            platform::logLine("BridgeDriver: refused property " + text(a[0]));
            return;
        }
        const auto* s = a[1].string();
        const double value = s ? std::strtod(s->c_str(), nullptr) : a[1].doubleOr(0);
        if (std::isfinite(value))
            manager->setFetchReenqueueDelay(value);
    });
}

// ---- Manager ----

std::shared_ptr<CBClientManager> CBClientManager::create(bool synchronize) {
    std::shared_ptr<CBClientManager> manager(new CBClientManager());
    manager->clientDriver_ = CBClientDriver::create();
    if (synchronize)
        manager->synchronizeWithFileSystem();
    return manager;
}

std::string CBClientManager::clientRootDir() {
    return (CBPaths::cbBaseDir() / "Config").string();
}

std::optional<std::string> CBClientManager::pathForComponent(const std::string& name) const {
    for (const auto& component : clientComponents_)
        if (component == name)
            return (fs::path(clientRootDir()) / (name + ".js")).string();
    return std::nullopt;
}

std::int64_t CBClientManager::timestampFromClientDirName(const std::string& name) {
    const auto underscore = name.find('_');
    if (underscore == std::string::npos || name.find('_', underscore + 1) != std::string::npos)
        return -1;
    const std::int64_t stamp = longLongValue(name.substr(0, underscore));
    return stamp > 0 ? stamp : -1;
}

std::optional<std::string> CBClientManager::clientVersionFromClientDirName(const std::string& name) {
    const auto underscore = name.find('_');
    if (underscore == std::string::npos)
        return std::nullopt;
    return name.substr(underscore + 1);
}

void CBClientManager::synchronizeWithFileSystem() {
    // The client folder is the engine's only when it and the store folder are real folders: a
    // link or a file at either name is left alone, and the engine runs with no client. Every
    // change below goes through the folder's descriptor and follows no link.
    auto root = CBPaths::engineFolder(clientRootDir());
    if (!root) {
        clientVersion_ = kNoClientVersion;
        return;
    }
    const auto entries = root->list().value_or(std::vector<platform::DirectoryEntry>{});
    auto isFolder = [](const platform::DirectoryEntry& entry) {
        return entry.attributes.type == platform::FileType::Directory;
    };
    // Only folders named as the engine names its clients are the engine's to remove: a
    // person's folder in Config stays.
    auto isClientFolder = [](const platform::DirectoryEntry& entry) {
        return entry.attributes.type == platform::FileType::Directory &&
               timestampFromClientDirName(entry.name.rfind(kPartialPrefix, 0) == 0
                                              ? entry.name.substr(std::string_view(kPartialPrefix).size())
                                              : entry.name) != -1;
    };
    // A client whose writing was cut short (the process ended mid-update) is never taken.
    for (const auto& entry : entries)
        if (isClientFolder(entry) && entry.name.rfind(kPartialPrefix, 0) == 0)
            removeOwn(*root, entry.name);
    auto linkText = [&](const std::string& component) -> std::optional<fs::path> {
        const auto attributes = root->attributes(component + ".js");
        if (!attributes || attributes->type != platform::FileType::SymbolicLink)
            return std::nullopt;
        return root->readLink(component + ".js");
    };
    std::optional<std::string> current;
    std::int64_t currentStamp = 0;
    bool anyLink = false;
    for (const auto& component : clientComponents_) {
        const auto destination = linkText(component);
        if (!destination)
            continue;
        anyLink = true;
        const std::string folder = destination->parent_path().filename().string();
        const std::int64_t stamp = timestampFromClientDirName(folder);
        if (stamp != -1 && (currentStamp <= 0 || stamp == currentStamp) && !current) {
            current = folder;
            currentStamp = stamp;
        }
    }
    if (!anyLink) {
        clientVersion_ = kNoClientVersion;
        return;
    }
    // Only folders holding every component count, and none written during this launch.
    auto complete = [&](const std::string& folder) {
        for (const auto& component : clientComponents_) {
            const auto attributes = root->attributes(fs::path(folder) / (component + ".js"));
            if (!attributes || attributes->type != platform::FileType::Regular)
                return false;
        }
        return true;
    };
    auto linked = [&](const std::string& folder) {
        for (const auto& component : clientComponents_)
            if (linkText(component) != fs::path(folder) / (component + ".js"))
                return false;
        return true;
    };
    auto relink = [&](const std::optional<std::string>& folder) {
        for (const auto& component : clientComponents_) {
            if (folder)
                linkOwn(*root, component + ".js", fs::path(*folder) / (component + ".js"));
            else
                removeOwn(*root, component + ".js", false);
        }
    };
    // A current folder that lost a script cannot run; a newer or older whole one may stand in.
    if (current && !complete(*current)) {
        current.reset();
        currentStamp = 0;
    }
    std::optional<std::string> newest = current;
    std::int64_t newestStamp = current ? currentStamp : 0;
    for (const auto& entry : entries) {
        if (!isFolder(entry))
            continue;
        const std::int64_t stamp = timestampFromClientDirName(entry.name);
        if (stamp > newestStamp && stamp < CBPaths::sessionStart() && complete(entry.name)) {
            newest = entry.name;
            newestStamp = stamp;
        }
    }
    if (!newest) {
        // Nothing whole is installed: the next sync installs a client afresh.
        relink(std::nullopt);
        clientVersion_ = kNoClientVersion;
        return;
    }
    if (newest != current) {
        relink(newest);
        for (const auto& entry : root->list().value_or(std::vector<platform::DirectoryEntry>{}))
            if (isClientFolder(entry) && entry.name != *newest)
                removeOwn(*root, entry.name);
    } else if (!linked(*newest)) {
        // A first install cut short between its links: the missing ones are made again.
        relink(newest);
    }
    clientVersion_ = clientVersionFromClientDirName(*newest).value_or(kNoClientVersion);
}

void CBClientManager::startup() {
    clientDriver_->startup();
    synchronizeWithServer();
}

void CBClientManager::shutdown() {
    clientDriver_->shutdown();
}

void CBClientManager::synchronizeWithServer() {
    auto controller = CBController::existing();
    if (!controller)
        return;
    auto enc = [](std::string_view v) { return platform::percentEncodeQueryValue(v); };
    const std::string text =
        controller->serverURL() + kSyncPath + "?appguid=" + enc(controller->applicationID()) +
        "&deviceid=" + enc(CBPaths::deviceName()) + "&userid=" + enc(CBPaths::deviceUID()) +
        "&hostversion=" + enc(kCBSDKVersion) + "&clientversion=" + enc(clientVersion_);
    auto url = platform::URL::parse(text);
    if (!url || !isWebURL(*url)) {
        platform::logLine("CBAdEngine: cannot sync with the server at " + controller->serverURL());
        return;
    }
    platform::URLRequest request(*url);
    // The platform's loading undoes the compression before the body reaches the download.
    request.setValue("gzip", "Accept-Encoding");
    syncConnection_ = CBDownloadConnection::timedConnectionWithURLRequest(
        std::move(request), weak_from_this(), platform::Value(),
        hasClient() ? kUpdateTimeout : kFirstInstallTimeout, kSyncAttempts);
}

void CBClientManager::downloadFailed(CBDownloadConnection&) {
    syncConnection_.reset();
}

void CBClientManager::downloadTimedOut(CBDownloadConnection&) {
    syncConnection_.reset();
}

void CBClientManager::downloadSucceeded(CBDownloadConnection& download) {
    const auto& bytes = download.receivedData();
    std::string text(bytes.begin(), bytes.end());
    std::weak_ptr<CBClientManager> weak = weak_from_this();
    auto context = CBCallbackContext::contextWithCallbackTarget(
        [weak](const platform::Value& reply) {
            if (auto self = weak.lock())
                self->synchronizeWithServerCallback(reply);
        },
        true);
    sendIO(CBJSONCommand::jsonCommandWithType(CBJSONCommand::kParse, platform::Value(std::move(text)),
                                              std::move(context)));
    syncConnection_.reset();
}

void CBClientManager::synchronizeWithServerCallback(const platform::Value& reply) {
    const auto* status = reply.find("status");
    if (!status || !status->string() || *status->string() != kStatusOkay)
        return;
    const auto* content = reply.find("content");
    const auto* clientResponse = content ? content->find("clientResponse") : nullptr;
    if (!clientResponse || !clientResponse->dictionary())
        return;
    auto controller = CBController::existing();
    if (const auto* isDisabled = clientResponse->find("isDisabled"); isDisabled && controller) {
        const bool disabled = isDisabled->boolOr(false);
        if (disabled != controller->disabled() && controller->database())
            controller->database()->sendQuery("INSERT OR REPLACE INTO main.settings (id, data) VALUES(?, ?)",
                                              {kSettingDisabled, platform::Value(disabled ? 1 : 0)}, nullptr);
    }
    const auto* source = clientResponse->find("source");
    const auto* version = clientResponse->find("clientVersion");
    if (!source || !source->dictionary() || source->dictionary()->empty() || !version || !version->string())
        return;
    if (*version->string() == clientVersion_ || updateInProgress_)
        return;
    for (const auto& component : clientComponents_) {
        const auto* script = source->find(component);
        if (!script || !script->string())
            return;
    }
    flushUpdateUsingResponse(*clientResponse->dictionary());
}

void CBClientManager::flushUpdateUsingResponse(const platform::Dictionary& clientResponse) {
    const std::string version = *clientResponse.at("clientVersion").string();
    const std::string name = std::to_string(CBPaths::sessionStart()) + "_" + version;
    if (!platform::FileManager::safePathComponent(name) || name.find('/') != std::string::npos) {
        platform::logLine("CBAdEngine: refused client version " + version);
        return;
    }
    const fs::path folder = fs::path(clientRootDir()) / name;
    const fs::path temporary = fs::path(clientRootDir()) / (kPartialPrefix + name);
    auto root = CBPaths::engineFolder(clientRootDir(), true);
    if (!root) {
        platform::logLine("CBAdEngine: no client folder of the engine's own; the client is not installed");
        return;
    }
    removeOwn(*root, temporary.filename());
    const auto made = CBMadeItems::watch(temporary);
    if (!root->makeSubfolder(temporary.filename())) {
        platform::logLine("CBAdEngine: cannot create " + temporary.string());
        return;
    }
    made.madeNow();
    CBPaths::engineFilesBudget()->settle(0, platform::FolderBudget::kBlockBytes);
    updateInProgress_ = true;
    flushUpdateUsingResponseCallback(std::make_shared<const platform::Dictionary>(clientResponse),
                                     temporary.string(), folder.string(), 0, true);
}

void CBClientManager::flushUpdateUsingResponseCallback(
    std::shared_ptr<const platform::Dictionary> clientResponse, std::string temporaryDir,
    std::string newClientDir, std::size_t componentIndex, bool written) {
    // The client folder, reached afresh without a link; the temporary and the new client
    // folder are names in it.
    auto root = CBPaths::engineFolder(clientRootDir());
    const fs::path temporaryName = fs::path(temporaryDir).filename();
    const fs::path clientName = fs::path(newClientDir).filename();
    if (!written) {
        // A client that could not be written whole is never installed.
        if (root)
            removeOwn(*root, temporaryName);
        updateInProgress_ = false;
        return;
    }
    if (componentIndex == clientComponents_.size()) {
        const auto made = root ? root->attributes(temporaryName) : std::nullopt;
        if (!made || made->type != platform::FileType::Directory) {
            updateInProgress_ = false; // the folder became a link meanwhile: nothing is touched
            return;
        }
        removeOwn(*root, clientName);
        if (!root->rename(temporaryName, clientName)) {
            removeOwn(*root, temporaryName);
            updateInProgress_ = false;
            return;
        }
        CBMadeItems::forget(root->folderPath() / temporaryName);
        CBMadeItems::recordMade(root->folderPath() / clientName);
        didUpdateUsingResponse(*clientResponse, newClientDir);
        return;
    }
    const std::string& component = clientComponents_[componentIndex];
    const std::string& script = *clientResponse->at("source").find(component)->string();
    std::weak_ptr<CBClientManager> weak = weak_from_this();
    auto context = CBCallbackContext::contextWithCallbackInvocation(
        [weak, clientResponse, temporaryDir, newClientDir, componentIndex](const platform::Value& result) {
            if (auto self = weak.lock())
                self->flushUpdateUsingResponseCallback(clientResponse, temporaryDir, newClientDir,
                                                       componentIndex + 1, result.boolOr(false));
        },
        true);
    sendIO(CBIOWriteRequest::requestWithPath((fs::path(temporaryDir) / (component + ".js")).string(),
                                             platform::Data(script.begin(), script.end()), false,
                                             std::move(context)));
}

void CBClientManager::didUpdateUsingResponse(const platform::Dictionary& clientResponse,
                                             const std::string& newClientDir) {
    updateInProgress_ = false;
    if (hasClient())
        return; // taken at the next launch's reconciliation
    auto root = CBPaths::engineFolder(clientRootDir());
    if (!root)
        return;
    const std::string folder = fs::path(newClientDir).filename().string();
    for (const auto& component : clientComponents_)
        linkOwn(*root, component + ".js", fs::path(folder) / (component + ".js"));
    setClientVersion(*clientResponse.at("clientVersion").string());
    clientDriver_->startup();
}

} // namespace cobalt
