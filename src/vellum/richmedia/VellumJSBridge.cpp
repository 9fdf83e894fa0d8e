// VellumJSBridge: the navigation router, the command table a page may reach, the data
// replies, page start-up, expansion notices, the accelerometer feed and the page's sound.
#include "vellum/richmedia/VellumJSBridge.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/foundation/Numbers.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/ReadableFolder.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AudioSession.h"
#include "platform/media/SystemSound.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "vellum/richmedia/MRCachedAd.h"
#include "vellum/richmedia/VellumAdView.h"
#include "vellum/richmedia/VellumAdViewController.h"
#include "vellum/richmedia/VellumResourceStrings.h"
#include "vellum/tracking/VellumAnalyticsManager.h"

namespace vellum {
namespace {

// Dereferences the analytics manager's shared instance on each call; every log line and data reply
// in this file goes through it.
VellumAnalyticsManager& analytics() {
    return *VellumAnalyticsManager::sharedInstance();
}

// The process-wide slot behind sharedInstance and resetForTesting. It is a function-local static,
// so it is built on first use.
std::shared_ptr<VellumJSBridge>& sharedSlot() {
    static std::shared_ptr<VellumJSBridge> bridge;
    return bridge;
}

// Strips leading and trailing whitespace. Each byte is cast to unsigned char before isspace, so
// bytes of UTF-8 text above 127 are never passed as negative values. Example: "  a=b \t" gives
// "a=b". Argument keys and values go through it before percent decoding.
std::string trimmed(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    return std::string(text.substr(b, e - b));
}

// `fmt` with its one "%s" replaced by `a`.
std::string format(const char* fmt, const std::string& a) {
    // Only the first "%s" is replaced, and a format without one comes back unchanged. Example:
    // "set('%s');" with "x" gives "set('x');". `a` is inserted verbatim, so every caller escapes
    // it for a single-quoted script string first.
    const std::string f = fmt;
    const auto at = f.find("%s");
    return at == std::string::npos ? f : f.substr(0, at) + a + f.substr(at + 2);
}

// The first `n` characters of `text` (all of it when shorter).
std::string_view prefix(std::string_view text, std::size_t n) {
    return text.substr(0, std::min(n, text.size()));
}

// The delegate of `host`'s ad when it answers `selector`: a page's commands act on its own ad.
std::shared_ptr<MR_JSBridgeDelegate> delegateOf(MRPageHost* host, std::string_view selector) {
    // A null host, a host without a delegate, or a delegate that does not answer `selector` all
    // give null, so callers can wrap the delegate call in a plain `if`.
    auto d = host ? host->bridgeDelegate() : nullptr;
    return d && d->responds(selector) ? d : nullptr;
}

// Everything a command needs.
struct Call {
    // The members are references: processMRBridgeMethod builds a Call as a temporary for one
    // command run, so a Call must never be kept beyond that run.
    VellumJSBridge& bridge;
    platform::WebView& webView;
    const platform::Dictionary& args;
    const std::string& basePath;
    MRPageHost* host;
    // The batch nesting level passed to processMRBridgeMethod. cmdBatched raises it by one for
    // each command it forwards and refuses to go deeper than kMaxBatchDepth.
    int depth;

    // Null when the key is absent; otherwise the value's string() pointer. Callers treat a null
    // pointer as a missing argument.
    const std::string* arg(std::string_view key) const {
        auto found = args.find(key);
        return found == args.end() ? nullptr : found->second.string();
    }
    // An argument that is present and not the page's "undefined".
    const std::string* definedArg(std::string_view key) const {
        // Example: url=undefined reads as absent, so launchYoutube opens nothing.
        auto value = arg(key);
        return value && *value != "undefined" ? value : nullptr;
    }
    // The host's tracking event. With no host it is null, and every tracking command then does
    // nothing but still answers true.
    std::shared_ptr<VellumEvent> event() const { return host ? host->event() : nullptr; }
    // The delegate of the calling page's ad, when it answers `selector`.
    std::shared_ptr<MR_JSBridgeDelegate> delegateFor(std::string_view selector) const {
        return delegateOf(host, selector);
    }
    // Unlike delegateFor, this checks no selector. It is used by commands that only need some
    // delegate to exist before acting through the host.
    std::shared_ptr<MR_JSBridgeDelegate> delegate() const { return host ? host->bridgeDelegate() : nullptr; }
    // The host for the operations only an expanded-ad controller or an ad view controller
    // performs.
    MRPageHost* modalOrAdVC(std::shared_ptr<VellumAdViewController>& keep) const;
};

// One command a page may send; answers the command's result.
struct Command {
    const char* name;
    // The command's result is what processMRBridgeMethod hands back. Among the commands in this
    // file, only launchApp's web-link branch answers false.
    bool (*run)(const Call&);
};

// The same as send, plus a first log line that names the reply. All the data replies below go
// through it.
void reply(platform::WebView& webView, const char* logLine, const std::string& script) {
    analytics().logInternal("%s", logLine);
    webView.stringByEvaluatingJavaScriptFromString(script);
    analytics().logInternal("VellumJSBridge sent : %s", script.c_str());
}

bool cmdGetLoc(const Call& c) {
    c.bridge.getLocationForWebView(c.webView);
    return true;
}
bool cmdBatteryLevel(const Call& c) {
    c.bridge.getBatteryLevel(c.webView);
    return true;
}
// A number argument as the page sent it (text read as a float); `fallback` when absent, and
// when the text reads as no finite number, so a page cannot feed the filter a NaN.
float floatArg(const Call& c, std::string_view key, float fallback) {
    // strtof reads only a leading number, so "2.5hz" gives 2.5. Text with no number at all, such
    // as "abc", gives 0, which is finite and is returned, not `fallback`. "inf" and "nan" parse to
    // non-finite values and fall back.
    auto text = c.arg(key);
    if (!text)
        return fallback;
    const float value = std::strtof(text->c_str(), nullptr);
    return std::isfinite(value) ? value : fallback;
}
bool cmdAccelerometer(const Call& c) {
    // Only the exact text "false" stops observing; an absent start or any other text starts it. A
    // freq of 0, including the default here, makes observeAccelerationForWebView use its default
    // interval.
    auto start = c.arg("start");
    c.bridge.observeAccelerationForWebView(c.webView, !start || *start != "false", floatArg(c, "freq", 0),
                                           floatArg(c, "shakeThreshold", VellumJSBridge::kDefaultShakeThreshold),
                                           floatArg(c, "filteringFactor", VellumJSBridge::kDefaultFilteringFactor));
    return true;
}
bool cmdDeviceID(const Call& c) {
    c.bridge.getDeviceID(c.webView);
    return true;
}
bool cmdSDKVersion(const Call& c) {
    c.bridge.getSDKVersion(c.webView);
    return true;
}
bool cmdAdID(const Call& c) {
    c.bridge.getadID(c.webView, c.host);
    return true;
}
bool cmdAdRequest(const Call& c) {
    c.bridge.getAdRequest(c.webView, c.host);
    return true;
}
bool cmdGoBack(const Call& c) {
    c.webView.goBack();
    return true;
}
bool cmdGoForward(const Call& c) {
    c.webView.goForward();
    return true;
}
bool cmdLaunchYoutube(const Call& c) {
    // With no usable url nothing happens. Otherwise the URL opens outside the app, and then the
    // embedded browser and the ad are dismissed, each only if the delegate answers that selector.
    auto url = c.definedArg("url");
    if (!url)
        return true;
    platform::Application::shared().openURL(*url);
    if (auto d = c.delegateFor("dismissEmbeddedBrowser"))
        d->dismissEmbeddedBrowser();
    if (auto d = c.delegateFor("dismissAd"))
        d->dismissAd();
    return true;
}
bool cmdVibrate(const Call& c) {
    c.bridge.vibrate();
    return true;
}
bool cmdPlaySound(const Call& c) {
    if (auto file = c.definedArg("file")) {
        // The page's base is its ad's folder: that ad's grant, held below the ad server's cache
        // folder. A page with another base (or none) plays nothing.
        auto ad = c.host ? c.host->ad() : nullptr;
        // Compared as exact strings: a grant folder "/a/ad" does not match a basePath "/a/ad/". On
        // a mismatch the grant is emptied, so playSound finds no folder. It still stops any
        // current sound.
        auto granted = ad ? ad->readableFolder() : platform::ReadableFolder();
        if (!granted.folder() || granted.folder()->string() != c.basePath)
            granted = {};
        c.bridge.playSound(*file, granted);
    } else {
        // A playsound with no file, or with the text "undefined", stops the current sound.
        c.bridge.playSound(std::nullopt, {});
    }
    return true;
}
bool cmdTrackEvent(const Call& c) {
    // The whole argument dictionary, eventKey included, goes along as the event's user dictionary.
    // Without eventKey nothing is tracked.
    if (auto key = c.arg("eventKey"))
        analytics().trackEventWithUserDict(*key, c.args);
    return true;
}
bool cmdClickThrough(const Call& c) {
    // With a url argument the host clicks through to it; without one, the host uses its own
    // click-through.
    if (!c.host)
        return true;
    if (auto url = c.arg("url"))
        c.host->performClickThrough(*url);
    else
        c.host->performClickThrough();
    return true;
}
bool cmdSendData(const Call& c) {
    if (auto d = c.delegateFor("saveContentEventWithDictionary:"))
        d->saveContentEventWithDictionary(c.args);
    return true;
}
bool cmdBatched(const Call& c) {
    // Nested batches are refused here, and the command still answers true.
    if (c.depth >= VellumJSBridge::kMaxBatchDepth)
        return true; // a batch inside a batch is refused
    // Every key is a full command with its own query, and the values are ignored. Example: the key
    // "log?message=hi" runs "log" with {message: "hi"}. The results of the inner commands are
    // dropped, and the batch answers true.
    for (const auto& [key, value] : c.args) {
        (void)value;
        // A key without '?' is the whole command name. argumentsFromBridgeString then answers
        // nullopt, which processMRBridgeMethod turns into empty arguments.
        const std::string command = key.substr(0, key.find('?'));
        c.bridge.processMRBridgeMethod(command, c.webView, VellumJSBridge::argumentsFromBridgeString(key), c.basePath,
                                       c.host, c.depth + 1);
    }
    return true;
}
bool cmdSetString(const Call& c) {
    auto key = c.arg("key"), val = c.arg("val");
    if (auto event = c.event(); key && val && event) {
        analytics().logInternal("VellumJSBridge setTrackingEventString: %s : %s", key->c_str(), val->c_str());
        // The event's setter takes the value first and the key second.
        event->setString(*val, *key);
    }
    return true;
}
bool cmdSetNumber(const Call& c) {
    auto key = c.arg("key"), val = c.arg("val");
    if (auto event = c.event(); key && val && event) {
        analytics().logInternal("VellumJSBridge setTrackingEventNumber: %s : %s", key->c_str(), val->c_str());
        // Parsed as a float and then widened, so the stored number has float precision. Text that
        // is no number stores 0.
        event->setNumber(platform::Value(static_cast<double>(std::strtof(val->c_str(), nullptr))), *key);
    }
    return true;
}
bool cmdStartTimer(const Call& c) {
    auto key = c.arg("key");
    if (auto event = c.event(); key && event) {
        analytics().logInternal("VellumJSBridge startTimerForKey: %s", key->c_str());
        event->startTimerForKey(*key);
    }
    return true;
}
bool cmdEndTimer(const Call& c) {
    auto key = c.arg("key");
    if (auto event = c.event(); key && event) {
        analytics().logInternal("VellumJSBridge endTimerForKey: %s", key->c_str());
        event->endTimerForKey(*key);
    }
    return true;
}
bool cmdSetDuration(const Call& c) {
    auto key = c.arg("key"), val = c.arg("val");
    if (auto event = c.event(); key && val && event) {
        analytics().logInternal("VellumJSBridge setDurationForKey: %s:%s", key->c_str(), val->c_str());
        // Parsed with strtod, so the duration keeps double precision, unlike
        // setTrackingEventNumber.
        event->setDuration(std::strtod(val->c_str(), nullptr), *key);
    }
    return true;
}
bool cmdIncrement(const Call& c) {
    auto key = c.arg("key");
    if (auto event = c.event(); key && event)
        event->incrementNumberForKey(*key);
    return true;
}
bool cmdLog(const Call& c) {
    // Arguments arrive percent-decoded already, so this handles text that was escaped twice.
    // Example: message=hello%2520world decodes to "hello%20world" and is logged as "hello world".
    // Only "%20" is replaced. The text is passed through "%s", so its own '%' signs are not read
    // as format directives.
    if (auto message = c.arg("message")) {
        std::string text = *message;
        for (auto at = text.find("%20"); at != std::string::npos; at = text.find("%20", at + 1))
            text.replace(at, 3, " ");
        analytics().logInternal("%s", text.c_str());
    }
    return true;
}
bool cmdDismissAd(const Call& c) {
    if (auto d = c.delegateFor("dismissAd"))
        d->dismissAd();
    return true;
}
bool cmdAudioStart(const Call& c) {
    if (auto d = c.delegateFor("audioPlayBackDidStart"))
        d->audioPlayBackDidStart();
    return true;
}
bool cmdAudioFinish(const Call& c) {
    if (auto d = c.delegateFor("audioPlayBackDidFinish"))
        d->audioPlayBackDidFinish();
    return true;
}
bool cmdDismissBrowser(const Call& c) {
    if (auto d = c.delegateFor("dismissEmbeddedBrowser"))
        d->dismissEmbeddedBrowser();
    return true;
}

// A host that is itself a modal ad controller acts directly. Otherwise its ad view controller
// acts, held in `keep` so it stays alive while the caller uses the raw pointer. The result is null
// with no host or no controller.
MRPageHost* Call::modalOrAdVC(std::shared_ptr<VellumAdViewController>& keep) const {
    if (!host)
        return nullptr;
    if (host->isModalAdVC())
        return host;
    keep = host->adVC();
    return keep.get();
}

bool cmdScreenCapture(const Call& c) {
    // The command acts only when the delegate answers dismissEmbeddedBrowser. A missing filename
    // is passed as an empty string.
    if (!c.delegateFor("dismissEmbeddedBrowser"))
        return true;
    std::shared_ptr<VellumAdViewController> keep;
    if (auto target = c.modalOrAdVC(keep))
        target->screenCapture(c.arg("filename") ? *c.arg("filename") : std::string());
    return true;
}
bool cmdInitOrientation(const Call& c) {
    // The argument is evaluated before getOrientation runs, so flip_ is already reset or set when
    // getOrientation adds it.
    c.bridge.getOrientation(c.webView, c.bridge.initOrientation());
    return true;
}
bool cmdLaunchApp(const Call& c) {
    if (!c.delegate() || !c.host)
        return true;
    auto appURL = c.arg("appURL");
    auto alternate = c.arg("alternateID");
    // alternateID is kept on the bridge as the fallback URL for this launch.
    c.bridge.setAlternateURL(alternate ? std::optional<std::string>(*alternate) : std::nullopt);
    const std::string url = appURL ? *appURL : std::string();
    if (containsIgnoringCase(prefix(url, 3), "htt")) {
        // The mini browser reads the fallback later, so it stays set.
        c.host->showClickThroughInMiniBrowser(url);
        return false;
    }
    // A missing appURL is tried as an empty string. If no app opens and a fallback was given, the
    // fallback shows in the mini browser. The fallback is cleared afterwards.
    if (!c.host->launchAnotherApp(url, std::nullopt) && c.bridge.alternateURL())
        c.host->showClickThroughInMiniBrowser(*c.bridge.alternateURL());
    c.bridge.setAlternateURL(std::nullopt);
    return true;
}
bool cmdPlayVideo(const Call& c) {
    if (!c.delegate() || !c.host)
        return true;
    auto url = c.arg("videoURL");
    if (!url)
        return true;
    auto key = c.arg("videoKey");
    if (auto event = c.event())
        event->incrementNumberForKey("MRPlayVideo_" + (key ? *key : *url));
    std::shared_ptr<VellumAdViewController> keep;
    if (auto target = c.modalOrAdVC(keep))
        target->createAndPlayVideo(*url);
    return true;
}
bool cmdPassThru(const Call& c) {
    if (c.delegate()) {
        auto x = c.arg("x"), y = c.arg("y");
        // A missing coordinate logs as 0. The text is read as a base-10 integer and converted with
        // the platform's saturatingCast. The event is only logged.
        const auto coordinate = [](const std::string* text) {
            return text ? platform::saturatingCast<int>(std::strtoll(text->c_str(), nullptr, 10)) : 0;
        };
        analytics().logDebug("Passed Thru Click Event: x:%d y:%d", coordinate(x), coordinate(y));
    }
    return true;
}
bool cmdExpand(const Call& c) {
    if (auto d = c.delegateFor("expandAd"))
        d->expandAd();
    return true;
}
bool cmdForceExpand(const Call& c) {
    if (auto d = c.delegateFor("expandAdExternal"))
        d->expandAdExternal();
    return true;
}
bool cmdDeactivateSwipe(const Call& c) {
    // The delegate only gates the call; the host performs the change. The same holds for
    // activateAppLevelSwipe below.
    if (c.delegateFor("deactivateAppLevelSwipe") && c.host)
        c.host->deactivateAppLevelSwipe();
    return true;
}
bool cmdActivateSwipe(const Call& c) {
    if (c.delegateFor("activateAppLevelSwipe") && c.host)
        c.host->activateAppLevelSwipe();
    return true;
}

// The commands a page may send, compared ignoring case, first match wins.
constexpr Command kCommands[] = {
    {"getloc", cmdGetLoc},
    {"getBatteryLevel", cmdBatteryLevel},
    {"getDeviceID", cmdDeviceID},
    {"getSDKVersion", cmdSDKVersion},
    {"getAdID", cmdAdID},
    {"getAdRequest", cmdAdRequest},
    {"getaccel", cmdAccelerometer},
    {"getlocaccel", cmdAccelerometer},
    {"goback", cmdGoBack},
    {"goforward", cmdGoForward},
    {"vibrate", cmdVibrate},
    {"launchYoutube", cmdLaunchYoutube},
    {"playsound", cmdPlaySound},
    {"trackevent", cmdTrackEvent},
    {"clickthrough", cmdClickThrough},
    {"sendData", cmdSendData},
    {"batchedEvents", cmdBatched},
    {"setTrackingEventString", cmdSetString},
    {"setTrackingEventNumber", cmdSetNumber},
    {"startTimerForKey", cmdStartTimer},
    {"endTimerForKey", cmdEndTimer},
    {"setDurationForKey", cmdSetDuration},
    {"incrementKey", cmdIncrement},
    {"log", cmdLog},
    {"dismissAd", cmdDismissAd},
    {"audioPlayBackDidStart", cmdAudioStart},
    {"audioPlayBackDidFinish", cmdAudioFinish},
    {"dismissBrowser", cmdDismissBrowser},
    {"screenCapture", cmdScreenCapture},
    {"initOrientation", cmdInitOrientation},
    {"launchApp", cmdLaunchApp},
    {"playVideo", cmdPlayVideo},
    {"passThruClickEvent", cmdPassThru},
    {"expandAd", cmdExpand},
    {"forceExpand", cmdForceExpand},
    {"deactivateAppLevelSwipe", cmdDeactivateSwipe},
    {"activateAppLevelSwipe", cmdActivateSwipe},
};

} // namespace

// Byte-wise comparison with tolower in the current C locale; lengths must match. Example: "getLoc"
// equals "getloc", but "getloc " does not.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Example: ("HTTPS", "htt") is true. An empty `part` matches any non-empty text but not empty
// text, because search then returns text.begin(), which equals end only for empty text.
bool containsIgnoringCase(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           }) != text.end();
}

// Entries are checked in table order and the first match wins. An entry with matchesHost looks in
// the URL's host, so a URL without a host never matches it; other entries look in the scheme. Both
// tests are substring tests that ignore case.
const MROutsideDestination* outsideDestinationFor(const platform::URL& url) {
    const auto host = url.host();
    const auto scheme = url.scheme();
    for (const auto& destination : kOutsideDestinations) {
        if (destination.matchesHost ? host && containsIgnoringCase(*host, destination.text)
                                    : containsIgnoringCase(scheme, destination.text))
            return &destination;
    }
    return nullptr;
}

// ---- Page host defaults: the ad view controller behind the page ----
namespace {
// The ad view controller behind `host` when it is another object than the host itself.
std::shared_ptr<VellumAdViewController> behind(const MRPageHost& host) {
    // A host that is its own ad view controller gets null here, so the defaults below do not
    // forward to themselves. They then answer null, empty or false, or do nothing.
    auto c = host.adVC();
    return c && static_cast<const MRPageHost*>(c.get()) != &host ? c : nullptr;
}
} // namespace

// Asks the host's ad view controller through adVC() directly; null when there is none.
std::shared_ptr<MR_JSBridgeDelegate> MRPageHost::bridgeDelegate() {
    auto c = adVC();
    return c ? c->bridgeDelegate() : nullptr;
}
std::shared_ptr<MRCachedAd> MRPageHost::ad() const {
    auto c = behind(*this);
    return c ? c->ad() : nullptr;
}
std::string MRPageHost::strRequest() const {
    auto c = behind(*this);
    return c ? c->strRequest() : std::string();
}
void MRPageHost::setTHEStrRequest(const std::string& request) {
    if (auto c = behind(*this))
        c->setTHEStrRequest(request);
}
void MRPageHost::showClickThroughInMiniBrowser(const std::string& url) {
    if (auto c = behind(*this))
        c->showClickThroughInMiniBrowser(url);
}
void MRPageHost::performClickThrough(const std::string& url) {
    if (auto c = behind(*this))
        c->performClickThrough(url);
}
void MRPageHost::performClickThrough() {
    if (auto c = behind(*this))
        c->performClickThrough();
}
// False when no other controller is behind the host. launchApp then falls back to the alternate
// URL.
bool MRPageHost::launchAnotherApp(const std::string& url, const std::optional<std::string>& parentID) {
    auto c = behind(*this);
    return c && c->launchAnotherApp(url, parentID);
}
bool MRPageHost::downloadNewAdIntoBrowser(const std::string& adID, const std::optional<std::string>& parentID) {
    auto c = behind(*this);
    return c && c->downloadNewAdIntoBrowser(adID, parentID);
}
void MRPageHost::createAndPlayVideo(const std::string& url) {
    if (auto c = behind(*this))
        c->createAndPlayVideo(url);
}
void MRPageHost::screenCapture(const std::string& fileName) {
    if (auto c = behind(*this))
        c->screenCapture(fileName);
}

// ---- Bridge ----
VellumJSBridge::VellumJSBridge() : initJS_(buildInitJS()) {}

// Created on first call and kept in the slot until resetForTesting. It is held by shared_ptr
// because the bridge hands out shared_from_this to itself, to the accelerometer and to the audio
// player.
std::shared_ptr<VellumJSBridge> VellumJSBridge::sharedInstance() {
    if (!sharedSlot())
        sharedSlot() = std::shared_ptr<VellumJSBridge>(new VellumJSBridge());
    return sharedSlot();
}
void VellumJSBridge::resetForTesting() {
    // The current bridge first stops its sound and releases the accelerometer, so neither keeps
    // reporting to it. The slot is emptied after that, and the next sharedInstance builds a fresh
    // bridge.
    if (auto& bridge = sharedSlot()) {
        bridge->playSound(std::nullopt, {});
        bridge->adDismissed(nullptr);
    }
    sharedSlot().reset();
}

std::string VellumJSBridge::coreJS() {
    // A script stored in user defaults under kCoreJSDefaultsKey wins over the built-in one.
    if (auto stored = platform::UserDefaults::standard().stringForKey(kCoreJSDefaultsKey))
        return *stored;
    return builtInCoreJS();
}

void VellumJSBridge::setCoreJS(const std::string& text) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject(kCoreJSDefaultsKey, platform::Value(text));
    // Synchronized at once, so the next coreJS already returns the new text.
    defaults.synchronize();
}

const std::string& VellumJSBridge::builtInCoreJS() {
    // Copied from mrbridge_js once, on first call, and kept for the life of the process.
    static const std::string script = mrbridge_js;
    return script;
}

std::string VellumJSBridge::buildInitJS() const {
    auto& device = platform::Device::current();
    // The model, system version and hashed device ID are escaped for the single-quoted arguments;
    // kBridgeVersion is inserted as it is. The constructor builds this once as initJS_, and
    // webViewDidFinishLoad builds it afresh.
    return std::string("Device.init('") + kBridgeVersion + "', '" + platform::escapeScriptString(device.model()) + "', '" +
           platform::escapeScriptString(device.systemVersion()) + "', '" + platform::escapeScriptString(analytics().md5DeviceID()) + "');";
}

std::string VellumJSBridge::methodFromBridgeURL(std::string_view url) {
    // Drops the scheme and the character after it, then stops at the first '?'. Example:
    // "<scheme>:log?message=hi" gives "log". Text no longer than that prefix gives an empty name.
    const std::size_t skip = std::string_view(kURLScheme).size() + 1;
    if (url.size() <= skip)
        return {};
    auto rest = url.substr(skip);
    return std::string(rest.substr(0, rest.find('?')));
}

std::optional<platform::Dictionary> VellumJSBridge::argumentsFromBridgeString(std::string_view text) {
    const auto q = text.find('?');
    if (q == std::string_view::npos)
        return std::nullopt;
    // Only the text between the first '?' and the next one is read. Example: "c?a=1?b=2" yields
    // {a: "1"}.
    auto query = text.substr(q + 1);
    if (auto next = query.find('?'); next != std::string_view::npos)
        query = query.substr(0, next);
    analytics().logInternal("VellumJSBridge extracting args: %s", std::string(query).c_str());
    platform::Dictionary out;
    std::size_t start = 0;
    // Pairs are split on '&', and empty pieces are skipped. Each key is split off at its first
    // '=', and a piece without '=' gets an empty value. A repeated key keeps its last value.
    // Example: "a=1&b&a=x=y" gives {a: "x=y", b: ""}. The `<=` lets the piece after the last '&'
    // be read.
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        auto piece = query.substr(start, end - start);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            auto rawKey = trimmed(piece.substr(0, eq));
            auto rawValue = eq == std::string_view::npos ? std::string() : trimmed(piece.substr(eq + 1));
            // A pair whose escapes are not UTF-8 is skipped.
            auto key = platform::percentDecode(rawKey);
            auto value = platform::percentDecode(rawValue);
            if (key && value) {
                analytics().logInternal("VellumJSBridge found arg key: %s and value: %s", key->c_str(),
                                        value->c_str());
                out[*key] = *value;
            }
        }
        start = end + 1;
    }
    return out;
}

bool VellumJSBridge::processMRBridgeMethod(std::string_view name, platform::WebView& webView,
                                           const std::optional<platform::Dictionary>& args,
                                           const std::string& basePath, MRPageHost* host, int batchDepth) {
    analytics().logInternal("VellumJSBridge evaluating: %s", std::string(name).c_str());
    // Shared empty arguments for a command whose URL had no query.
    static const platform::Dictionary kNoArgs;
    // Keeps the bridge alive while a command runs, even if that command leads to the shared slot
    // being emptied.
    auto keep = shared_from_this();
    // Names are matched ignoring case, and the first match in kCommands runs. An unknown name does
    // nothing and answers true.
    for (const auto& command : kCommands)
        if (equalsIgnoringCase(name, command.name))
            return command.run(Call{*this, webView, args ? *args : kNoArgs, basePath, host, batchDepth});
    return true;
}

bool VellumJSBridge::routeLaunchAd(platform::WebView& webView, const std::string& text, MRPageHost* host) {
    const std::size_t skip = std::string_view(kURLScheme).size() + 1;
    const std::string command = methodFromBridgeURL(text);
    analytics().logDebug("method: %s", command.c_str());
    // Only "launchAd" or ":launchAd" is handled; any other name answers false, so
    // webViewShouldStartLoad goes on to its later steps.
    if (command != ":launchAd" && command != "launchAd")
        return false;
    auto args = argumentsFromBridgeString(text.size() > skip ? text.substr(skip) : std::string());
    auto argument = [&](const char* key) -> std::optional<std::string> {
        if (!args)
            return std::nullopt;
        auto found = args->find(key);
        return found != args->end() && found->second.string() ? std::optional(*found->second.string())
                                                                 : std::nullopt;
    };
    auto ad = host ? host->ad() : nullptr;
    const auto adID = argument("adID");
    // The new ad is loaded into the browser with the current ad's adID as its parent. Success ends
    // here.
    if (host && adID && host->downloadNewAdIntoBrowser(*adID, ad ? ad->adID : std::nullopt))
        return true;
    // The arguments are unescaped already; the page's fallback markup shows without a base.
    webView.loadHTMLString(argument("alternate").value_or(""), std::nullopt);
    if (auto d = delegateOf(host, "dismissAd"))
        d->dismissAd();
    return true;
}

void VellumJSBridge::goOutside(platform::WebView&, const std::string& text, const char* counter, VellumAdView* adView,
                               MRPageHost* host) {
    // In order: the URL is recorded as the host's request, the destination's counter is
    // incremented, the URL opens outside the app, and the embedded browser and the ad are
    // dismissed.
    if (host)
        host->setTHEStrRequest(text);
    if (auto event = host ? host->event() : nullptr)
        event->incrementNumberForKey(counter);
    platform::Application::shared().openURL(text);
    if (adView)
        adView->adViewDismissEmbeddedBrowser();
    if (auto d = delegateOf(host, "dismissAd"))
        d->dismissAd();
}

bool VellumJSBridge::rewriteLocalPage(platform::WebView& webView, const std::string& text, VellumAdView* adView,
                                      const std::string& basePath) {
    auto decoded = platform::percentDecode(text.substr(std::min<std::size_t>(7, text.size())));
    if (!decoded)
        return false;
    auto rewritten = writePageWithMacros(*decoded, basePath, adView);
    if (!rewritten)
        return false;
    // The page with its macros filled in loads in place of the tapped one.
    webView.loadRequest(platform::URLRequest(platform::URL::fileURL(*rewritten)));
    return true;
}

bool VellumJSBridge::webViewShouldStartLoad(platform::WebView& webView, const platform::URLRequest& request,
                                            platform::WebViewNavigationType type, VellumAdView* adView,
                                            const std::string& basePath, MRPageHost* host) {
    // The steps below run in order, and the first that claims the URL decides. Answering false
    // means the web view does not load it.
    auto keep = shared_from_this();
    const auto& url = request.url();
    const std::string text = url.absoluteString();
    const std::string scheme = url.scheme();
    const auto host_ = url.host();
    // The first three characters of the scheme, only when the scheme is longer than three.
    // Example: "https" gives "htt", while "ftp" gives "".
    const std::string s3 = scheme.size() > 3 ? scheme.substr(0, 3) : std::string();
    const auto current = webView.request();
    // Empty while the web view has no current request. That gates step 6, so the first load of a
    // page is not sent to the mini browser.
    const std::string pageURL = current ? current->url().absoluteString() : std::string();

    // 1. Another ad launched from the page.
    if (auto colon = text.find(':'); colon != std::string::npos && text.substr(0, colon) == kLaunchScheme &&
                                     routeLaunchAd(webView, text, host))
        return false;
    // 2. A bridge command.
    if (equalsIgnoringCase(scheme, kURLScheme)) {
        analytics().logInternal("got VellumJSBridge call: %s", text.c_str());
        processMRBridgeMethod(methodFromBridgeURL(text), webView,
                              argumentsFromBridgeString(text.substr(scheme.size() + 1)), basePath, host);
        return false;
    }
    // 3. Stores, video site, maps, mail, messages and telephone open outside.
    if (auto destination = outsideDestinationFor(url)) {
        goOutside(webView, text, destination->counter, adView, host);
        return false;
    }
    // 4. A video link plays in the movie player.
    if (containsIgnoringCase(scheme, "video")) {
        // The first six characters ("video:" for that scheme) are dropped; what remains is both
        // the counter suffix and the URL that is played.
        const std::string video = text.size() > 6 ? text.substr(6) : std::string();
        if (auto event = host ? host->event() : nullptr)
            event->incrementNumberForKey("MRPlayVideo_" + video);
        if (host)
            host->createAndPlayVideo(video);
        return false;
    }
    // 5 and 6. A tapped web link, or a script-driven one from a page that has loaded, opens in
    // the mini browser.
    const bool other = type == platform::WebViewNavigationType::Other;
    // Example: a tapped https link goes to the mini browser. A script-driven load of a URL with a
    // host does too, once a page has loaded. The first script-driven load of a page, with no
    // current request, falls through to later steps. A host that is null blocks the load without
    // opening anything.
    if ((containsIgnoringCase(s3, "htt") && !other) || (host_ && !host_->empty() && !pageURL.empty() && other)) {
        if (host) {
            host->setTHEStrRequest(text);
            if (auto event = host->event())
                event->incrementNumberForKey(MRAdClickThru_Browser);
            host->showClickThroughInMiniBrowser(text);
        }
        return false;
    }
    // 7. The application may claim the navigation.
    if (adView && !adView->willStartLoadWithRequest(webView, request, type, basePath)) {
        if (host)
            host->setTHEStrRequest(text);
        adView->adViewDismissEmbeddedBrowser();
        if (auto event = host ? host->event() : nullptr)
            event->incrementNumberForKey(MRAdClickThru_CustomApp);
        return false;
    }
    // 8. Other web loads stay in the page.
    if (containsIgnoringCase(s3, "htt"))
        return true;
    // 9. A tapped link to a local page gets the ad's macros filled in.
    if (containsIgnoringCase(s3, "fil")) {
        // Only a URL whose last four characters are "html", ignoring case, is rewritten, so ".htm"
        // pages load as they are. Local pages reached by script also load unchanged.
        const bool html = text.size() >= 4 && equalsIgnoringCase(std::string_view(text).substr(text.size() - 4), "html");
        if (html && type == platform::WebViewNavigationType::LinkClicked) {
            if (host)
                host->setTHEStrRequest(text);
            // A page that cannot be rewritten loads as it is.
            return !rewriteLocalPage(webView, text, adView, basePath);
        }
        return true;
    }
    // 10. Another application's scheme.
    auto& application = platform::Application::shared();
    // If openURL fails, the web view is left to load the URL itself. On success the request is
    // recorded, the external-app counter rises, and the browser and the ad are dismissed.
    if (!scheme.empty() && application.canOpenURL(text)) {
        if (!application.openURL(text))
            return true;
        if (host) {
            host->setTHEStrRequest(text);
            if (auto event = host->event())
                event->incrementNumberForKey(MRAdClickThru_ExternalApp);
        }
        if (adView)
            adView->adViewDismissEmbeddedBrowser();
        if (auto d = delegateOf(host, "dismissAd"))
            d->dismissAd();
        return false;
    }
    return true;
}

void VellumJSBridge::send(platform::WebView& webView, const std::string& script) {
    webView.stringByEvaluatingJavaScriptFromString(script);
    analytics().logInternal("VellumJSBridge sent : %s", script.c_str());
}

// Uses initJS_, built when the bridge was constructed.
void VellumJSBridge::webViewDidStartLoad(platform::WebView& webView) {
    send(webView, initJS_);
}

void VellumJSBridge::webViewDidFinishLoad(platform::WebView& webView, MRPageHost* host) {
    // The init script is rebuilt, so the page gets the current device values. Accelerometer
    // observers are dropped, so a page must ask again after each load. The current ad request is
    // then pushed to the page.
    send(webView, buildInitJS());
    accelerationObservers_.clear();
    getAdRequest(webView, host);
}

// ---- Expansion notices ----
void VellumJSBridge::setOnExpandStart(platform::WebView& webView) {
    analytics().logInternal("VellumJSBridge onExpandStart callback");
    // The expand notices check that the setter exists before calling it; the collapse notices
    // below call it without checking.
    send(webView, "if (Device.AdData.onExpandStart.set) Device.AdData.onExpandStart.set();");
}
void VellumJSBridge::setOnExpandComplete(platform::WebView& webView) {
    analytics().logInternal("VellumJSBridge onExpandComplete callback");
    send(webView, "if (Device.AdData.onExpandComplete.set) Device.AdData.onExpandComplete.set();");
}
void VellumJSBridge::setOnCollapseStart(platform::WebView& webView) {
    analytics().logInternal("VellumJSBridge onCollapseStart callback");
    send(webView, "Device.AdData.onCollapseStart.set();");
}
void VellumJSBridge::setOnCollapseComplete(platform::WebView& webView) {
    analytics().logInternal("VellumJSBridge onCollapseComplete callback");
    send(webView, "Device.AdData.onCollapseComplete.set();");
}

void VellumJSBridge::adDismissed(platform::WebView*) {
    // Stops the sound, forgets every page that observes acceleration, and gives up the
    // accelerometer if this bridge holds it. The web view argument is not used.
    playSound(std::nullopt, {});
    accelerationObservers_.clear();
    releaseAccelerometer();
}

// ---- Data replies ----
void VellumJSBridge::getLocationForWebView(platform::WebView& webView) {
    const auto& location = analytics().currentLocation();
    char buffer[160];
    // The third value is 1 when a location is known. Without one, the page gets
    // "set('0.000000','0.000000','0')".
    std::snprintf(buffer, sizeof buffer, "if(Device.Location.set) Device.Location.set('%f','%f','%d');",
                  location ? location->coordinate().latitude : 0.0,
                  location ? location->coordinate().longitude : 0.0, location ? 1 : 0);
    reply(webView, "VellumJSBridge getting location", buffer);
}

void VellumJSBridge::getDeviceID(platform::WebView& webView) {
    reply(webView, "VellumJSBridge Device ID request",
          format("if (Device.DeviceID.set) Device.DeviceID.set('%s');", platform::escapeScriptString(analytics().md5DeviceID())));
}

void VellumJSBridge::getSDKVersion(platform::WebView& webView) {
    // "<version>.<build>". Example: version "4.2" with build 17 gives "4.2.17".
    const std::string version =
        VellumAnalyticsManager::versionString() + "." + std::to_string(VellumAnalyticsManager::buildNumber());
    reply(webView, "VellumJSBridge SDK Version request",
          format("if (Device.SDKVersion.set) Device.SDKVersion.set('%s');", platform::escapeScriptString(version)));
}

void VellumJSBridge::getadID(platform::WebView& webView, MRPageHost* host) {
    auto ad = host ? host->ad() : nullptr;
    reply(webView, "VellumJSBridge adID request",
          format("if (Device.AdData.adID.set) Device.AdData.adID.set('%s');",
                 platform::escapeScriptString(ad ? ad->adID.value_or("") : "")));
}

void VellumJSBridge::getAdRequest(platform::WebView& webView, MRPageHost* host) {
    reply(webView, "VellumJSBridge AdRequest update",
          format("if (Device.AdRequest.set) Device.AdRequest.set('%s');",
                 platform::escapeScriptString(host ? host->strRequest() : "")));
}

void VellumJSBridge::getBatteryLevel(platform::WebView& webView) {
    // The level as the device reports it: monitoring stays as the application left it.
    char buffer[96];
    // Printed with six decimals: a level of 0.5 is sent as "0.500000".
    std::snprintf(buffer, sizeof buffer, "if (Device.BatteryLevel.set) Device.BatteryLevel.set('%f');",
                  static_cast<double>(platform::Device::current().batteryLevel()));
    reply(webView, "VellumJSBridge battery level check", buffer);
}

// ---- Accelerometer ----
void VellumJSBridge::observeAccelerationForWebView(platform::WebView& webView, bool start, float frequency,
                                                   float shakeThreshold, float filteringFactor) {
    auto observing = std::find_if(accelerationObservers_.begin(), accelerationObservers_.end(),
                                  [&](const auto& o) { return o.lock().get() == &webView; });
    auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
    // Stopping removes this page and gives up the accelerometer delegate when the bridge holds it.
    if (!start) {
        if (observing != accelerationObservers_.end())
            accelerationObservers_.erase(observing);
        releaseAccelerometer();
        return;
    }
    // Pages are held weakly and added at most once. Threshold, filter factor and rolling averages
    // are shared by all pages, so each start resets them for every observer.
    if (observing == accelerationObservers_.end())
        accelerationObservers_.push_back(std::static_pointer_cast<platform::WebView>(webView.sharedView()));
    rollingX_ = rollingY_ = rollingZ_ = 0;
    kShakeAccelerationThreshold_ = shakeThreshold;
    kFilteringFactor_ = filteringFactor;
    // A frequency of zero or below uses kDefaultAccelerationInterval.
    accelerometer.setUpdateInterval(frequency > 0 ? frequency : kDefaultAccelerationInterval);
    // Passed as a weak reference, so the accelerometer does not keep the bridge alive.
    accelerometer.setDelegate(std::weak_ptr<platform::AccelerometerDelegate>(shared_from_this()));
}

bool VellumJSBridge::isObservingAcceleration(const platform::WebView& webView) const {
    return std::any_of(accelerationObservers_.begin(), accelerationObservers_.end(),
                       [&](const auto& o) { return o.lock().get() == &webView; });
}

void VellumJSBridge::releaseAccelerometer() {
    auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
    // Only a delegate that is this bridge is cleared; a delegate set elsewhere is left in place.
    if (accelerometer.delegate().get() == static_cast<platform::AccelerometerDelegate*>(this))
        accelerometer.setDelegate({});
}

void VellumJSBridge::accelerometerDidAccelerate(platform::Accelerometer&, const platform::Acceleration& a) {
    // Pages that are gone stop observing.
    std::erase_if(accelerationObservers_, [](const auto& o) { return o.expired(); });
    if (accelerationObservers_.empty())
        return;
    const double f = kFilteringFactor_;
    // A low-pass filter: rolling = a·f + rolling·(1−f). Example: f 0.1, rolling 0, a.x 1 gives
    // rolling 0.1.
    rollingX_ = static_cast<float>(a.x * f + rollingX_ * (1.0 - f));
    rollingY_ = static_cast<float>(a.y * f + rollingY_ * (1.0 - f));
    rollingZ_ = static_cast<float>(a.z * f + rollingZ_ * (1.0 - f));
    const double hx = a.x - rollingX_, hy = a.y - rollingY_, hz = a.z - rollingZ_;
    // The high-pass remainder's length is tested against the threshold. Continuing the example
    // with y and z at 0: hx is 0.9, so a shake is reported when the threshold is below 0.9.
    const bool shake = std::sqrt(hx * hx + hy * hy + hz * hz) > kShakeAccelerationThreshold_;
    char buffer[512];
    std::snprintf(buffer, sizeof buffer,
                  "if (Device.Acceleration._callback) Device.Acceleration._callback('%f','%f','%f','%f','%f','%f');%s",
                  a.x, a.y, a.z, static_cast<double>(rollingX_), static_cast<double>(rollingY_),
                  static_cast<double>(rollingZ_),
                  shake ? "if (Device.Acceleration.shakeCallback) Device.Acceleration.shakeCallback();" : "");
    // A page's script may stop observing while it runs: send to a copy of the list.
    const auto observers = accelerationObservers_;
    for (const auto& observer : observers)
        if (auto webView = observer.lock())
            send(*webView, buffer);
}

// ---- Orientation ----
int VellumJSBridge::initOrientation() {
    // flip_ is reset on each call and set only for upside-down portrait. Face up, face down and
    // unknown orientations answer 0.
    flip_ = 0;
    switch (platform::Device::current().orientation()) {
    case platform::DeviceOrientation::LandscapeLeft: return 90;
    case platform::DeviceOrientation::LandscapeRight: return -90;
    case platform::DeviceOrientation::PortraitUpsideDown: flip_ = 180; return 180;
    default: return 0;
    }
}

void VellumJSBridge::getOrientation(platform::WebView& webView, int angle) {
    int sent = angle + flip_;
    // Example: an angle of 90 with flip_ 180 gives 270, sent as -90. With flip_ 0 the angle is
    // sent unchanged.
    if (sent == 270)
        sent = -90;
    reply(webView, "VellumJSBridge Orientation update",
          "if (Device.Orientation.set) Device.Orientation.set('" + std::to_string(sent) + "');");
}



// ---- Sound ----
void VellumJSBridge::playSound(const std::optional<std::string>& file, const platform::ReadableFolder& readable) {
    std::optional<std::string> path;
    // Only a file inside the ad's own folder is played: the name (relative to it, "." and ".."
    // applied as text) must open beneath the folder the player reads, or not be there.
    const auto& basePath = readable.folder();
    // An absolute name is refused. A relative one is joined to the folder and normalised. Example:
    // "snd/a.caf" under "/c/ad" gives "/c/ad/snd/a.caf", while "../x.caf" gives "/c/x.caf", which
    // is not beneath it and is dropped. The folder itself (".") is refused, and the grant must
    // allow the file.
    if (file && basePath && !file->empty() && !std::filesystem::path(*file).is_absolute()) {
        const auto named = (std::filesystem::path(*basePath) / *file).lexically_normal();
        const auto below = platform::nameBelow(named, *basePath);
        if (below && *below != "." && readable.allows(platform::URL::fileURL(named)))
            path = named.string();
    }
    analytics().logInternal("VellumJSBridge playing sound file: %s", path ? path->c_str() : "(null)");
    // The current player is stopped on every call, even when no file is accepted, so a refused
    // name also silences the ad.
    if (auto previous = std::move(audioPlayer_)) {
        previous->setAudioPlayerShouldStopImmediately(true);
        previous->stop();
    }
    if (!path)
        return;
    auto& session = platform::AudioSession::shared();
    // The shared audio session is initialised once, and set to media playback before each play.
    if (!session.isInitialized())
        session.initialize();
    session.setProperty(platform::kAudioSessionPropertyAudioCategory, platform::kAudioSessionCategoryMediaPlayback);
    auto player = MRAudioPlayer::initWithURL(platform::URL::fileURL(*path), readable);
    // A player that cannot be made leaves nothing playing and no player kept.
    if (!player)
        return;
    audioPlayer_ = player;
    // The player reports state changes to the bridge through a weak reference.
    player->setNotificationDelegate(std::weak_ptr<MRAudioQueueObjectDelegate>(shared_from_this()));
    session.setActive(true);
    player->play();
}

void VellumJSBridge::audioQueueStateChangeCallback(MRAudioPlayer& player) {
    // Notices from a player other than the current one, or from a player still running, are
    // ignored.
    if (audioPlayer_.get() != &player || player.isRunning())
        return;
    // The player is released on a later turn, not inside its own queue's notice.
    platform::RunLoop::current().performAfter(0, [finished = std::move(audioPlayer_)] {});
}

void VellumJSBridge::vibrate() {
    // Asks the system sound service for a vibration; there is no other feedback.
    platform::AudioServicesPlaySystemSound(platform::kSystemSoundIDVibrate);
}

} // namespace vellum
