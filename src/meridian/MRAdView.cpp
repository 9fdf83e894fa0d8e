/*
 * Builds and runs the meridian ad views. The class factories pick a banner or interstitial
 * subclass and frame from the ad type, then setUp creates an HTML child and a hidden JSON child,
 * subscribes to notifications, records the apid, and may start the refresh timer and the first
 * request. A request either plays a cached video named by the cache folder's marker or sends a
 * query built from device facts and host data. The connection callbacks fill connection_, adData_,
 * replyStatus_ and adMimeType_, and on finish the body goes to the JSON or HTML child by MIME
 * type. Taps and link requests open an overlay landing page, which stops refresh until it closes,
 * or leave the application through openURL.
 */
#include "meridian/MRAdView.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "meridian/MRCommon.h"
#include "meridian/MRHandshake.h"
#include "meridian/MRVideoCache.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Services.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/SystemFacts.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runloop/Clock.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

namespace meridian {

namespace {

// setApid writes the current apid under this user-defaults key on every call.
constexpr std::string_view kApidDefaultsKey = "MRApid";
// Info-dictionary key that setApid reads when it is given no apid and holds none.
constexpr std::string_view kApidInfoKey = "APID";
constexpr std::string_view kDisplayNameInfoKey = "CFBundleDisplayName";
// Appended to the application's display name to form the defaults key that records a successful
// conversion report; a display name "Game" gives "Game_MRIRegister", and a missing name gives the
// suffix alone.
constexpr std::string_view kRegisterDefaultsFormat = "_MRIRegister";
// Compared exactly with the lowercased Content-Type, so only a reply typed exactly this goes to
// the JSON child; every other type goes to the HTML child.
constexpr std::string_view kJSONMimeType = "application/json";
// Taken as the reply's type when the reply had no Content-Type header.
constexpr std::string_view kDefaultMimeType = "text/html";
// When a reply has a positive Content-Length, each header with this name (any case) restarts the
// refresh countdown.
constexpr std::string_view kRefreshHeaderKey = "X-MR-Refresh";
// Skipped by the header loop in connectionDidReceiveResponse.
constexpr std::string_view kManualRedirectHeaderKey = "X-MR-ManualRedirect";
// The first of these headers present in a reply stamps the shared handshake's last-video-played
// time.
constexpr std::array<std::string_view, 2> kVideoHeaderKeys = {"X-MR-Video", "X-Mm-Video"};
// Its value, read as a bool, sets openClickInBrowser_, which sends tapped links out of the
// application instead of to an overlay.
constexpr std::string_view kOpenInBrowserHeaderKey = "X-Openinbrowser";
// Systems at or above this version, compared part by part, report cachedvideo=true; "3.10"
// qualifies and "3.1.3" does not.
constexpr std::string_view kCachedVideoSystemVersion = "3.2";
// resizeToHeight turns heights below 54 into the 53 banner height and animates each resize over
// 0.6 s.
constexpr double kResizeSmallest = 54;
constexpr double kResizeBannerHeight = 53;
constexpr double kResizeDuration = 0.6;
// Length of fadeAdView's cross-fade between the two children.
constexpr double kChildFadeDuration = 0.5;
// routeRequest strips kMRBrowserPrefix from links of this scheme and opens the rest; if the rest
// does not parse as a URL, nothing opens, but a tap still stops the timer.
constexpr std::string_view kMRBrowserScheme = "mrbrowser";
constexpr std::string_view kMRBrowserPrefix = "mrbrowser://";
// Link schemes that leave the application instead of opening the landing page.
constexpr std::array<std::string_view, 3> kLeavingSchemes = {"sms", "tel", "mrbrowser"};

// Ad types: number, query name, frame rule.
enum class FrameRule { Caller, Rectangle, Zero };
// One ad type: the host's type number, the value sent as adtype in the query, whether
// interstitialWithType accepts it, and the frame rule adWithFrame applies.
struct AdTypeRow {
    int number;
    std::string_view name;
    bool fullScreen;
    FrameRule frame;
};
// Caller keeps the caller's frame, Rectangle forces 300 by 250 at the caller's origin, and Zero
// gives an empty frame and the interstitial class.
constexpr std::array<AdTypeRow, 5> kAdTypes = {{
    {1, "MRBannerAdTop", false, FrameRule::Caller},
    {2, "MRBannerAdBottom", false, FrameRule::Caller},
    {3, "MRBannerAdRectangle", false, FrameRule::Rectangle},
    {4, "MRFullScreenAdLaunch", true, FrameRule::Zero},
    {5, "MRFullScreenAdTransition", true, FrameRule::Zero},
}};
// Size forced on type 3; kUnknownTypeSize is the banner size used for a type number not in
// kAdTypes.
constexpr platform::Size kRectangleSize{300, 250};
constexpr platform::Size kUnknownTypeSize{320, 53};

// Linear search by number. A null answer makes adWithFrame fall back to a type-1 banner, makes
// interstitialWithType answer null, and makes adTypeName answer the first row's name.
const AdTypeRow* adTypeRow(int type) {
    for (const auto& row : kAdTypes)
        if (row.number == type)
            return &row;
    return nullptr;
}

// Request-data keys whose values must come from a fixed set (compared exactly).
struct MetaDataSet {
    // Each set is padded to nine values with empty entries, which checkMetaData skips.
    std::string_view key;
    std::array<std::string_view, 9> values;
};
// Keys missing from this table are sent without any check.
constexpr std::array<MetaDataSet, 4> kMetaDataSets = {{
    {"gender", {"male", "female", "unknown"}},
    {"marital", {"single", "married", "divorced", "swinger", "relationship", "engaged"}},
    {"ethnicity",
     {"hispanic", "africanamerican", "asian", "indian", "middleeastern", "nativeamerican", "pacificislander",
      "white", "other"}},
    {"orientation", {"straight", "bisexual", "notsure", "gay"}},
}};

// Returns at once for a key not in the table or for an exact, case-sensitive match. Otherwise it
// throws MRException naming the key and the allowed values joined by commas, so gender "Male"
// fails with the list "male,female,unknown". The exception leaves extraParams, adRequestURL and
// connectOrPlayCache unchanged.
void checkMetaData(const std::string& key, const std::string& value) {
    for (const auto& set : kMetaDataSets) {
        if (set.key != key)
            continue;
        // Collected only for the error text; it is complete by the time of the throw, because a
        // match returns before the walk ends.
        std::vector<std::string> allowed;
        for (auto v : set.values)
            if (!v.empty()) {
                if (v == value)
                    return;
                allowed.emplace_back(v);
            }
        throw MRException("Invalid Meta Data", "The key provided " + key +
                                                   " must have one of the following value " +
                                                   platform::join(allowed, ","));
    }
}

// Compares dotted version texts numerically ("3.10" > "3.2").
int compareVersions(std::string_view a, std::string_view b) {
    // Missing parts count as 0, so "3.2" equals "3.2.0". For "3.10" against "3.2", the second
    // parts give 10 against 2, so the answer is 1.
    auto pa = platform::split(a, ".");
    auto pb = platform::split(b, ".");
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        long x = i < pa.size() ? platform::integerValue(pa[i]) : 0;
        long y = i < pb.size() ? platform::integerValue(pb[i]) : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// Strings pass through as they are, null becomes empty, and any other value becomes its JSON text.
std::string valueText(const platform::Value& value) {
    if (const auto* s = value.string())
        return *s;
    return value.isNull() ? std::string() : value.toJSON();
}

} // namespace

// ---- MRAdView ----

template <typename T>
std::shared_ptr<MRAdView>
makeAdView(const platform::Rect& frame, int type, const std::optional<std::string>& apid,
           const std::shared_ptr<MRAdDelegate>& delegate, bool loadAd, bool startTimer) {
    // setUp runs only after the shared pointer owns the view, because it hands self() to the
    // children, the observers and the timer.
    std::shared_ptr<T> view(new T(frame));
    view->setUp(type, apid, delegate, loadAd, startTimer);
    return view;
}

// Throws MRException on a null delegate. The type's row then picks the class and frame, and loadAd
// and startTimer are passed on to setUp unchanged.
std::shared_ptr<MRAdView> MRAdView::adWithFrame(const platform::Rect& frame, int type,
                                                std::optional<std::string> apid,
                                                const std::shared_ptr<MRAdDelegate>& delegate, bool loadAd,
                                                bool startTimer) {
    if (!delegate)
        throw MRException("Invalid delegate", "delegate must not be nil");
    const auto* row = adTypeRow(type);
    // An unknown type becomes a type-1 banner of 320 by 53 at the caller's origin; type 9 at (10,
    // 20) gives the frame (10, 20, 320, 53).
    if (!row)
        return makeAdView<MRBannerAdView>(platform::Rect{frame.origin, kUnknownTypeSize}, 1, apid, delegate,
                                          loadAd, startTimer);
    switch (row->frame) {
    case FrameRule::Zero:
        // Full-screen types ignore the caller's frame and get an empty one, so their request
        // reports hswd=0 and hsht=0.
        return makeAdView<MRIntersticialAdView>(platform::Rect{}, type, apid, delegate, loadAd, startTimer);
    case FrameRule::Rectangle:
        return makeAdView<MRBannerAdView>(platform::Rect{frame.origin, kRectangleSize}, type, apid, delegate,
                                          loadAd, startTimer);
    case FrameRule::Caller:
        break;
    }
    return makeAdView<MRBannerAdView>(frame, type, apid, delegate, loadAd, startTimer);
}

// Answers null for an unknown type and for the banner types 1 to 3; its views never start a
// refresh timer.
std::shared_ptr<MRAdView> MRAdView::interstitialWithType(int type, std::optional<std::string> apid,
                                                         const std::shared_ptr<MRAdDelegate>& delegate,
                                                         bool loadAd) {
    if (!delegate)
        throw MRException("Invalid delegate", "delegate must not be nil");
    const auto* row = adTypeRow(type);
    if (!row || !row->fullScreen)
        return nullptr;
    return makeAdView<MRIntersticialAdView>(platform::Rect{}, type, apid, delegate, loadAd, false);
}

// A version text with exactly one hyphen answers the part before it; a text with no hyphen or
// several answers the whole text.
std::string MRAdView::version() {
    auto parts = platform::split(kMRSDKVersion, "-");
    return parts.size() == 2 ? parts[0] : std::string(kMRSDKVersion);
}

// Sends a blocking GET on the calling thread. firstlaunch stays "1" until a 2xx reply sets the
// defaults flag. The method answers false when the address does not parse, on a transport error,
// and on a non-2xx status.
bool MRAdView::startSynchronousConversionTrackerWithGoalId(const std::optional<std::string>& goalId) {
    if (!goalId)
        throw MRException("Invalid goal id", "goal id must not be nil");
    auto displayName = platform::Bundle::main().objectForInfoDictionaryKey(kDisplayNameInfoKey);
    std::string key =
        (displayName ? displayName->stringOr("") : std::string()) + std::string(kRegisterDefaultsFormat);
    auto& defaults = platform::UserDefaults::standard();
    // The flag is per display name, since the display name is part of the key.
    std::string firstLaunch = defaults.boolForKey(key) ? "0" : "1";
    using platform::percentEncodeQueryValue;
    auto request = platform::URLRequest::withURLString(
        platform::servicesBaseURL() + std::string(kMRConversionPath) +
        "?goalid=" + percentEncodeQueryValue(*goalId) +
        "&auid=" + percentEncodeQueryValue(mrDeviceFacts().uniqueIdentifier) + "&firstlaunch=" + firstLaunch);
    if (!request)
        return false;
    auto reply =
        platform::URLConnection::sendSynchronousRequest(*request, MRGenericAdView::kMaximumReplyBytes);
    // A server error is no report: the flag stays unset so the next report says first launch.
    if (reply.error || !reply.response || reply.response->statusCode() < 200 ||
        reply.response->statusCode() > 299)
        return false;
    // Written and synchronized only after a 2xx reply, so a failed report is counted as a first
    // launch again next time.
    defaults.setBool(key, true);
    defaults.synchronize();
    return true;
}

// ---- MRGenericAdView: creation ----

void MRGenericAdView::setUp(int type, const std::optional<std::string>& apid,
                            const std::shared_ptr<MRAdDelegate>& delegate, bool loadAd, bool startTimerFlag) {
    // A link or a file at the folder's name is left alone: the views run without a cache.
    cacheFolder_ = MRVideoCache::ownCacheFolder(true);
    adData_.clear();
    setAutoresizesSubviews(true);
    setClipsToBounds(true);
    setBackgroundColor(platform::Color::clearColor());
    // The children and observers get aliasing pointers: they share the view's ownership but point
    // at its delegate bases.
    auto me = self();
    // The children fill the view from its origin; setFrame keeps them that way on every resize.
    platform::Rect inner(0, 0, frame().width(), frame().height());
    htmlAdView_ = MRHTMLAdView::create(
        inner, std::shared_ptr<MRHTMLAdViewDelegate>(me, static_cast<MRHTMLAdViewDelegate*>(this)));
    addSubview(htmlAdView_);
    jsonAdView_ = MRJSONAdView::create(
        inner, std::shared_ptr<MRJSONAdViewDelegate>(me, static_cast<MRJSONAdViewDelegate*>(this)));
    // The HTML child is shown first; fadeAdView swaps which child is visible.
    jsonAdView_->setHidden(true);
    addSubview(jsonAdView_);
    // Cleared while videos are being cached and set again afterwards; while it is clear,
    // timerRefreshAd and refreshAd do nothing.
    enableManualAdRefresh_ = true;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.observe<MRGenericAdView>(
        me, kMRCachingBeganNotification,
        [](MRGenericAdView& v, const platform::Notification&) { v.enableManualAdRefresh_ = false; });
    center.observe<MRGenericAdView>(
        me, kMRCachingEndedNotification,
        [](MRGenericAdView& v, const platform::Notification&) { v.enableManualAdRefresh_ = true; });
    // The resize runs on the main thread through a weak pointer, so a view destroyed meanwhile is
    // skipped; an object that is not a numeric Value is ignored.
    center.observe<MRGenericAdView>(me, kMRResizeAdToHeightNotification,
                                    [](MRGenericAdView& v, const platform::Notification& n) {
                                        const auto* height = std::any_cast<platform::Value>(&n.object);
                                        if (!height || !height->number())
                                            return;
                                        std::weak_ptr<MRGenericAdView> weak = v.self();
                                        double h = *height->number();
                                        platform::performOnMain([weak, h] {
                                            if (auto view = weak.lock())
                                                view->resizeToHeight(h);
                                        });
                                    });

    // A snapshot of the status bar's state that the update notification can change; showStatusBar
    // shows the bar again only when this says it was visible.
    isStatusBarHidden_ = platform::Application::shared().isStatusBarHidden();
    center.observe<MRGenericAdView>(me, kMRUpdateStatusBarVisibilityNotification,
                                    [](MRGenericAdView& v, const platform::Notification& n) {
                                        const auto* hidden = std::any_cast<platform::Value>(&n.object);
                                        if (hidden && hidden->number())
                                            v.isStatusBarHidden_ = *hidden->number() != 0;
                                    });
    center.observe<MRGenericAdView>(
        me, kMRShowStatusBarIfNeededNotification,
        [](MRGenericAdView& v, const platform::Notification&) { v.showStatusBar(); });

    // The delegate is set before updateTimerDuration and askRequestData below, both of which ask
    // it.
    delegate_ = delegate;
    adType_ = type;
    setApid(apid);
    // The type is recorded on the shared handshake, which every view uses.
    MRHandshake::sharedHandshake().setAdType(type);

    // initAdWithTimer:getAd:
    enableAdRefresh_ = startTimerFlag;
    updateTimerDuration();
    // Loads the host's data now; extraParams asks again before each request.
    askRequestData();
    setApid(std::nullopt);
    if (startTimerFlag)
        startTimer();
    if (!loadAd)
        return;
    // A throw from the first request, such as MRException from checkMetaData or the runtime_error
    // for an unparsable address, leaves the caller with no view. The timer's closure holds the
    // view strongly, so the timer is stopped before the rethrow.
    try {
        connectOrPlayCache();
    } catch (...) {
        // The caller gets no view: its timer must not keep it alive.
        stopTimer();
        throw;
    }
}

MRGenericAdView::~MRGenericAdView() {
    // Removes every observer registered with this view before the connection and timer go.
    platform::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    if (connection_)
        connection_->cancel();
    if (refreshAdTimer_)
        refreshAdTimer_->invalidate();
    // The landing page does not outlive its ad view; nobody is left to hear its close.
    if (auto overlay = std::move(overlayView_))
        overlay->closeWithAnimation(false);
}

// An unknown type answers the first row's name, "MRBannerAdTop".
std::string MRGenericAdView::adTypeName(int type) {
    const auto* row = adTypeRow(type);
    return std::string(row ? row->name : kAdTypes[0].name);
}

// device_model takes the machine identifier, or the model when the machine identifier is empty.
platform::Dictionary MRGenericAdView::UIDeviceValues() {
    auto& device = platform::Device::current();
    const auto& facts = mrDeviceFacts();
    return platform::Dictionary{
        {"device_id", facts.uniqueIdentifier},
        {"device_name", device.name()},
        {"device_type", device.systemName()},
        {"device_version", facts.systemVersion},
        {"device_localized_model", device.localizedModel()},
        {"device_model", facts.machine.empty() ? facts.model : facts.machine},
        // The hardware model number; "" when the machine does not tell it.
        {"device_model_number", platform::SystemFacts::sysctlString("hw.model").value_or("")},
    };
}

bool MRGenericAdView::isCachedVideoSupported(std::string_view systemVersion) {
    return compareVersions(systemVersion, kCachedVideoSystemVersion) >= 0;
}

std::string MRGenericAdView::urlEncode(std::string_view text) {
    return platform::percentEncodeQueryValue(text);
}

// A given apid always wins, and an absent one keeps the held apid. When none is held, the apid
// comes from the Info dictionary's APID, or kDefaultApid when that is empty. Every call writes the
// result to the defaults and synchronizes.
void MRGenericAdView::setApid(const std::optional<std::string>& apid) {
    if (apid) {
        apid_ = *apid;
    } else if (apid_.empty()) {
        auto info = platform::Bundle::main().objectForInfoDictionaryKey(kApidInfoKey);
        std::string fromInfo = info ? info->stringOr("") : std::string();
        apid_ = fromInfo.empty() ? std::string(kDefaultApid) : fromInfo;
    }
    auto& defaults = platform::UserDefaults::standard();
    defaults.setString(kApidDefaultsKey, apid_);
    defaults.synchronize();
}

// A missing key answers empty text; other values go through valueText.
std::string MRGenericAdView::getValueFromRequestParameters(std::string_view key) const {
    auto it = additionalRequestParameters_.find(key);
    return it == additionalRequestParameters_.end() ? std::string() : valueText(it->second);
}

// The children are resized before the view's own frame changes, so an animated setFrame in
// resizeToHeight resizes them too.
void MRGenericAdView::setFrame(const platform::Rect& frame) {
    platform::Rect inner(0, 0, frame.width(), frame.height());
    if (htmlAdView_)
        htmlAdView_->setFrame(inner);
    if (jsonAdView_)
        jsonAdView_->setFrame(inner);
    View::setFrame(frame);
}

// True when the delegate is gone or gives no answer.
bool MRGenericAdView::isAccelerometerEnabled() const {
    auto delegate = delegate_.lock();
    if (!delegate)
        return true;
    return delegate->accelerometerEnabled().value_or(true);
}

// The whole map is replaced only when the delegate answers; otherwise the previous data stay in
// use.
void MRGenericAdView::askRequestData() {
    if (auto delegate = delegate_.lock())
        if (auto data = delegate->requestData())
            additionalRequestParameters_ = *data;
}

// ---- Request ----

std::string MRGenericAdView::extraParams() {
    // Each pair is checked with checkMetaData before it is encoded, so one disallowed value aborts
    // the whole request with MRException.
    askRequestData();
    std::string extra;
    for (const auto& [key, value] : additionalRequestParameters_) {
        std::string text = valueText(value);
        checkMetaData(key, text);
        extra += "&" + urlEncode(key) + "=" + urlEncode(text);
    }
    extra += MRHandshake::sharedHandshake().isVideoAdRequestAllowed() ? "&video=true" : "&video=false";
    auto locale = platform::Locale::current();
    extra += "&language=" + urlEncode(locale.languageCode()) + "&country=" + urlEncode(locale.countryCode());
    const auto& facts = mrDeviceFacts();
    extra += isCachedVideoSupported(facts.systemVersion) ? "&cachedvideo=true" : "&cachedvideo=false";
    return extra;
}

// Size fields are formatted with %1.0f, so a 320 by 53 frame gives "&hswd=320&hsht=53". The host's
// data and the flags from extraParams follow the fixed fields.
platform::URL MRGenericAdView::adRequestURL() {
    const auto& facts = mrDeviceFacts();
    std::string query = "vellum=false&sdkapid=" + urlEncode(apid_) +
                        "&auid=" + urlEncode(facts.uniqueIdentifier) + "&mrisdk=" + urlEncode(kMRSDKVersion) +
                        "&ua=" + urlEncode(facts.userAgent) + "&dv=" + urlEncode(facts.systemVersion) +
                        "&dm=" + urlEncode(facts.machine) + "&adtype=" + urlEncode(adType()) +
                        platform::formatString("&hswd=%1.0f&hsht=%1.0f", frame().width(), frame().height()) +
                        "&accelerometer=" + (isAccelerometerEnabled() ? "true" : "false") + extraParams();
    auto url = platform::URL::parse(mrAdServerBaseURL() + std::string(kMRGetAdPath) + "?" + query);
    // Thrown when the combined address does not parse; it is not an MRException, so the refresh
    // timer's handler does not catch it.
    if (!url)
        throw std::runtime_error("no ad server address");
    return *url;
}

void MRGenericAdView::connectOrPlayCache() {
    // When the handshake disallows requests, the failure is reported on a later turn of the main
    // loop through a weak pointer, so the caller returns first and a destroyed view hears nothing.
    if (!MRHandshake::sharedHandshake().isAdCallAllowed()) {
        mrLog("Ad requests have been disabled.");
        std::weak_ptr<MRGenericAdView> weak = self();
        platform::RunLoop::main().perform([weak] {
            if (auto view = weak.lock())
                view->reportFailure();
        });
        return;
    }
    // A playable cached video replaces the request entirely.
    if (playCachedVideo())
        return;
    auto url = adRequestURL();
    platform::logLine("AD URL: " + url.absoluteString());
    platform::URLRequest request(url);
    // The same user agent is sent under two header names.
    request.setValue(kMRUserAgent, "User-Agent");
    request.setValue(kMRUserAgent, "User_Agent");
    // The old connection is cancelled and the reply state is reset; since every callback compares
    // its connection with connection_, late callbacks from the old one are dropped.
    if (connection_)
        connection_->cancel();
    connection_.reset();
    adData_.clear();
    replyStatus_ = 0;
    // The connection holds this view weakly, so a request in flight does not keep the view alive.
    connection_ =
        platform::URLConnection::create(request,
                                        std::shared_ptr<platform::URLConnectionDelegate>(
                                            self(), static_cast<platform::URLConnectionDelegate*>(this)),
                                        false, platform::URLConnection::DelegateHold::Weak);
    // Caps the reply body at kMaximumReplyBytes.
    connection_->setMaximumBodyLength(kMaximumReplyBytes);
    connection_->start();
    // The sweep of expired videos reads every cached record from the disk: it runs while the
    // request is on its way rather than before it, and still before any reply is handled (the
    // reply reaches this view on a later turn of this run loop).
    MRVideoCache::removeExpiredCaches();
}

void MRGenericAdView::connectionDidReceiveResponse(platform::URLConnection& c,
                                                   const platform::URLResponse& r) {
    if (&c != connection_.get())
        return;
    replyStatus_ = r.statusCode();
    // Reset for each reply, so an absent X-Openinbrowser header means links open in an overlay.
    openClickInBrowser_ = false;
    if (auto type = r.valueForHTTPHeaderField("Content-Type"))
        adMimeType_ = platform::toLower(*type);
    else
        adMimeType_.clear();
    auto length = r.valueForHTTPHeaderField("Content-Length");
    // The refresh header counts only with a positive Content-Length; each match calls startTimer,
    // which restarts the countdown while refresh is enabled.
    if (length && platform::integerValue(*length) > 0) {
        for (const auto& [name, value] : r.allHeaderFields().fields()) {
            (void)value;
            if (platform::equalsIgnoringCase(name, kManualRedirectHeaderKey))
                continue;
            if (platform::equalsIgnoringCase(name, kRefreshHeaderKey))
                startTimer();
        }
    }
    // Only the first video header present stamps the time.
    for (auto key : kVideoHeaderKeys)
        if (r.valueForHTTPHeaderField(key)) {
            MRHandshake::sharedHandshake().setLastVideoPlayedAt(platform::Clock::current().date());
            break;
        }
    if (auto open = r.valueForHTTPHeaderField(kOpenInBrowserHeaderKey))
        openClickInBrowser_ = platform::boolValue(*open);
}

void MRGenericAdView::connectionDidReceiveData(platform::URLConnection& c, const platform::Data& data) {
    if (&c != connection_.get())
        return;
    adData_.insert(adData_.end(), data.begin(), data.end());
}

void MRGenericAdView::connectionDidFinishLoading(platform::URLConnection& c) {
    if (&c != connection_.get())
        return;
    // Holds the view through the delegate callbacks below, which may drop the host's last
    // reference.
    auto keep = self();
    platform::Data body;
    // Swapping leaves adData_ empty for the next request before the body is handled.
    body.swap(adData_);
    connection_.reset();
    // An empty body or a non-2xx status counts as failure; a status of 0 means no response was
    // received.
    if (body.empty() || replyStatus_ < 200 || replyStatus_ > 299) {
        reportFailure();
        return;
    }
    // A reply without a Content-Type goes to the HTML child.
    if (adMimeType_.empty())
        adMimeType_ = kDefaultMimeType;
    if (adMimeType_ == kJSONMimeType)
        jsonAdView_->loadWithAdContents(body);
    else
        htmlAdView_->loadWithAdContents(body);
}

// Clears the connection and the partial body before reporting, so the next request starts clean.
void MRGenericAdView::connectionDidFailWithError(platform::URLConnection& c, const platform::Error&) {
    if (&c != connection_.get())
        return;
    connection_.reset();
    adData_.clear();
    reportFailure();
}

void MRGenericAdView::reportFailure() {
    if (auto delegate = delegate_.lock())
        delegate->adRequestFailed(*this);
}

void MRGenericAdView::htmlAdViewRequestSucceeded(MRHTMLAdView&) {
    if (auto delegate = delegate_.lock())
        delegate->adRequestSucceeded(*this);
}

bool MRGenericAdView::playCachedVideo() {
    if (!cacheFolder_)
        return false;
    // The marker is a property list whose kMarkerKey value names the archived record. An
    // unreadable marker or a missing record leaves the marker in place and falls through to a
    // network request.
    auto text = cacheFolder_->readString(MRVideoCache::kMarkerFile, platform::kMaxPropertyListFileBytes);
    auto marker = text ? platform::Value::fromPropertyList(*text) : std::nullopt;
    if (!marker)
        return false;
    const auto* due = marker->find(MRVideoCache::kMarkerKey);
    auto record = due && due->string() ? MRVideoCache::loadFromArchive(*cacheFolder_, *due->string()) : nullptr;
    if (!record)
        return false;
    // Removed as soon as a record loads, so each record is tried at most once, whether it plays or
    // not.
    cacheFolder_->remove(MRVideoCache::kMarkerFile);
    // A record without its ad has nothing to play: the view asks the server instead.
    if (!record->ad() || MRHandshake::sharedHandshake().isDeferredTimeoutExpired() || record->isCacheExpired())
        return false;
    jsonAdView_->playVideoAdWithCache(record);
    return true;
}

// The host hears the failure and then the caching notice, with the view kept alive across both
// calls.
void MRGenericAdView::jsonAdViewVideoAdFailed(MRJSONAdView&) {
    auto keep = self();
    if (auto delegate = delegate_.lock()) {
        delegate->adRequestFailed(*this);
        delegate->adRequestIsCaching(*this);
    }
}

void MRGenericAdView::jsonAdViewVideoAdSucceeded(MRJSONAdView&) {
    if (auto delegate = delegate_.lock())
        delegate->adRequestSucceeded(*this);
}

void MRGenericAdView::jsonAdViewVideoAdWillAppear(MRJSONAdView&) {
    if (auto delegate = delegate_.lock())
        delegate->adModalWillAppear();
}

void MRGenericAdView::jsonAdViewVideoAdDidAppear(MRJSONAdView&) {
    if (auto delegate = delegate_.lock())
        delegate->adModalDidAppear();
}

// Also sets notifyCloseDelegates on that page, so adModalWasDismissed reaches the host when the
// page closes, through overlayDidDisappear.
void MRGenericAdView::jsonAdViewVideoAdWillDisappear(MRJSONAdView&) {
    // A landing page the video opened silently is still up: the modal screen the host heard
    // of at the video's start ends with that page, not beneath it.
    if (auto overlay = overlayView_;
        overlay && overlay->isShowing() && overlay->shownFromVideo() && !overlay->notifyCloseDelegates()) {
        overlay->setNotifyCloseDelegates(true);
        return;
    }
    if (auto delegate = delegate_.lock())
        delegate->adModalWasDismissed();
}

// Routed as a JSON link that was not tapped: adWasTapped is not sent, and a leaving link does not
// stop the timer.
void MRGenericAdView::jsonAdViewWantsToOpenURL(MRJSONAdView&, const platform::URL& url) {
    routeRequest(platform::URLRequest(url), true, false);
}

bool MRGenericAdView::jsonAdViewWantToShowOverlayWithHTML(MRJSONAdView&, MRJSONVideoAdView&, const std::string& html,
                                                          int orientation, bool notifyOpenDelegates,
                                                          bool notifyCloseDelegates) {
    return showVideoOverlay(html, orientation, notifyOpenDelegates, notifyCloseDelegates);
}

bool MRGenericAdView::jsonAdViewWantToShowOverlayWithRequest(MRJSONAdView&, MRJSONVideoAdView&,
                                                             const platform::URLRequest& request, int orientation,
                                                             bool notifyOpenDelegates, bool notifyCloseDelegates) {
    return showVideoOverlay(request, orientation, notifyOpenDelegates, notifyCloseDelegates);
}

// Answers true only when a new overlay is showing; in that case the ad's close timer runs and
// refresh stops until overlayWillDisappear.
bool MRGenericAdView::showVideoOverlay(const OverlayContent& content, int orientation, bool notifyOpenDelegates,
                                       bool notifyCloseDelegates) {
    // One landing page at a time: a video's wish while one is open is refused.
    if (overlayView_)
        return false;
    // The JSON child's ad, or an empty MRBasicAd when none is shown, supplies the overlay's
    // settings.
    auto ad = currentAd(true);
    if (!showOverlayWithAd(ad, content, orientation, notifyOpenDelegates, notifyCloseDelegates, true))
        return false;
    ad->startCloseOverlayTimer();
    stopTimer();
    return true;
}

void MRGenericAdView::jsonAdViewRequestSucceeded(MRJSONAdView&) {
    if (auto delegate = delegate_.lock())
        delegate->adRequestSucceeded(*this);
}

// ---- Taps and landing pages ----

void MRGenericAdView::htmlAdViewWasTapped(MRHTMLAdView&, const platform::URLRequest& request) {
    routeRequest(request, false, true);
}

void MRGenericAdView::htmlAdViewWantsToOpenURL(MRHTMLAdView&, const platform::URL& url) {
    routeRequest(platform::URLRequest(url), false, false);
}

void MRGenericAdView::jsonAdViewWasTapped(MRJSONAdView&, const platform::URLRequest& request) {
    routeRequest(request, true, true);
}

std::shared_ptr<MRBasicAd> MRGenericAdView::currentAd(bool json) const {
    std::shared_ptr<MRBasicAd> ad;
    if (json)
        ad = jsonAdView_->getAd();
    else
        ad = htmlAdView_->getAd();
    // Without an ad on screen the overlay takes the answers of an ad without a page.
    return ad ? ad : std::make_shared<MRBasicAd>();
}

// json picks the child whose ad sets up the overlay. tapped sends adWasTapped first and, for links
// that leave the application, stops the timer.
void MRGenericAdView::routeRequest(const platform::URLRequest& request, bool json, bool tapped) {
    auto keep = self();
    if (tapped)
        if (auto delegate = delegate_.lock())
            delegate->adWasTapped(*this);
    const auto& url = request.url();
    auto scheme = url.scheme();
    // A link opens an overlay unless its scheme leaves the application, or it was tapped while
    // openClickInBrowser_ is set; an untapped http link opens an overlay even then.
    bool leaves = std::find(kLeavingSchemes.begin(), kLeavingSchemes.end(), scheme) != kLeavingSchemes.end();
    if (!leaves && !(tapped && openClickInBrowser_)) {
        auto ad = currentAd(json);
        // JSON ads and HTML ads with no stored orientation (0) use the status bar's orientation;
        // otherwise the stored overlay orientation applies.
        int orientation = json || overlayOrientation_ == 0
                              ? static_cast<int>(platform::Application::shared().statusBarOrientation())
                              : overlayOrientation_;
        // When the overlay cannot show, refresh keeps running and no close timer starts.
        if (showOverlayWithAd(ad, request, orientation)) {
            ad->startCloseOverlayTimer();
            stopTimer();
        }
        return;
    }
    if (scheme == kMRBrowserScheme) {
        auto target = platform::URL::parse(platform::replaceAll(url.absoluteString(), kMRBrowserPrefix, ""));
        if (target)
            openURL(*target);
    } else {
        openURL(url);
    }
    if (tapped)
        stopTimer();
}

// Walks nextResponder from the view while the responders are views. It answers the first view
// controller it meets, and null at any other kind of responder or at the chain's end.
std::shared_ptr<platform::ViewController>
MRGenericAdView::traverseResponderChainForUIViewControllerWithView(const platform::View* view) {
    const platform::Responder* responder = view;
    while (responder) {
        auto* next = responder->nextResponder();
        if (auto* controller = dynamic_cast<platform::ViewController*>(next))
            return controller->sharedController();
        if (!dynamic_cast<platform::View*>(next))
            return nullptr;
        responder = next;
    }
    return nullptr;
}

// Replaces any earlier overlay, configures a new one from the ad's settings, and shows the request
// or the HTML. A full-screen overlay is presented through a view controller when one can be found.
// Answers whether the overlay ended up showing.
bool MRGenericAdView::showOverlayWithAd(const std::shared_ptr<MRBasicAd>& ad, const OverlayContent& content,
                                        int orientation, bool notifyOpenDelegates, bool notifyCloseDelegates,
                                        bool shownFromVideo) {
    auto keep = self();
    // Closing the earlier overlay can run overlayDidDisappear, which may already clear
    // overlayView_; the check below handles both outcomes.
    if (auto earlier = overlayView_) {
        // The earlier landing page ends before the new one begins, so the host hears its close.
        if (earlier->isShowing())
            earlier->closeWithAnimation(false);
        earlier->removeFromSuperview();
        if (overlayView_ == earlier)
            overlayView_.reset();
    }
    // The ad's own setting decides between a modal and a full-screen overlay.
    int type = ad->shouldShowModal() ? MROverlayView::kModal : MROverlayView::kFullScreen;
    auto overlay = MROverlayView::create(
        type, std::shared_ptr<MROverlayDelegate>(keep, static_cast<MROverlayDelegate*>(this)));
    overlayView_ = overlay;
    overlay->setNotifyOpenDelegates(notifyOpenDelegates);
    overlay->setNotifyCloseDelegates(notifyCloseDelegates);
    overlay->setShownFromVideo(shownFromVideo);
    overlay->setModalSize(ad->modalSize());
    overlay->setModalLocation(ad->modalLocation());
    overlay->setModalBorderColor(ad->modalBorderColor());
    overlay->setAlphaForModalBorder(ad->alphaForModalBorder());
    // The frame and size come from this view's stored settings, not from the ad.
    overlay->setOverlayFrame(overlayFrame_);
    overlay->setOverlaySize(overlaySize_);
    overlay->setOverlayOrientation(orientation);
    overlay->setMakeOverlayTransparent(ad->shouldMakeOverlayTransparent());
    overlay->setTransition(ad->overlayTransition());
    overlay->setTransitionDuration(ad->transitionDuration());
    overlay->setShowTitlebar(ad->showTitlebar());
    overlay->setShowBottomBar(ad->showBottomBar());
    overlay->setHeaderTitle(ad->overlayTitle());
    overlay->setTitlebarColor(ad->titlebarColor());
    overlay->setEnableBottomBar(ad->isBottomBarEnabled());
    // The host's accelerometer permission reaches the landing page too, so a page that asks
    // for readings gets them.
    overlay->setIsAccelerometerEnabled(isAccelerometerEnabled());

    std::shared_ptr<platform::ViewController> presenter;
    std::shared_ptr<MROverlayViewController> controller;
    // Only full-screen, opaque overlays that did not come from a video go through a presenting
    // controller; the others show themselves.
    if (type == MROverlayView::kFullScreen && !shownFromVideo && !overlay->makeOverlayTransparent()) {
        auto& app = platform::Application::shared();
        auto window = app.keyWindow();
        // The key window, or else the first window; the presenter is searched from that window's
        // first subview.
        if (!window && !app.windows().empty())
            window = app.windows().front();
        if (window && !window->subviews().empty())
            presenter = traverseResponderChainForUIViewControllerWithView(window->subviews().front().get());
        // A controller that already presents a screen cannot present the landing page.
        if (presenter && presenter->presentedViewController())
            presenter.reset();
        if (presenter) {
            controller = std::make_shared<MROverlayViewController>();
            overlay->setParentViewController(presenter);
            controller->setView(overlay);
        }
    }
    // The content is either a URL request or HTML text.
    if (const auto* request = std::get_if<platform::URLRequest>(&content))
        overlay->showWithRequest(*request);
    else
        overlay->showWithHTML(std::get<std::string>(content));
    // Presented only after the overlay has started showing its content.
    if (presenter) {
        controller->setModalTransitionStyle(overlay->transitionStyle());
        presenter->presentModalViewController(controller, true);
    }
    // With nowhere to appear (no window) the overlay never opens and never closes: it is let
    // go at once, so nothing waits for its close (refresh goes on).
    if (!overlay->isShowing()) {
        if (overlayView_ == overlay)
            overlayView_.reset();
        return false;
    }
    return true;
}

// Closes without animation; overlayDidDisappear then releases the overlay.
void MRGenericAdView::closeOverlay() {
    if (auto overlay = overlayView_)
        overlay->closeWithAnimation(false);
}

// Open notices reach the host only when the overlay was told to send them; the video path can turn
// them off.
void MRGenericAdView::overlayWillAppear(MROverlayView& overlay) {
    if (overlay.notifyOpenDelegates())
        if (auto delegate = delegate_.lock())
            delegate->adModalWillAppear();
}

void MRGenericAdView::overlayDidAppear(MROverlayView& overlay) {
    if (overlay.notifyOpenDelegates())
        if (auto delegate = delegate_.lock())
            delegate->adModalDidAppear();
}

// Each overlay close restarts refresh (while it is enabled), pairing with the stopTimer that
// follows each show.
void MRGenericAdView::overlayWillDisappear(MROverlayView&) {
    startTimer();
}

// Close notices and the status-bar notification are sent only when the overlay allows them; video
// overlays post their own notification name.
void MRGenericAdView::overlayDidDisappear(MROverlayView& overlay) {
    auto keep = self();
    if (overlay.notifyCloseDelegates()) {
        if (auto delegate = delegate_.lock())
            delegate->adModalWasDismissed();
        platform::NotificationCenter::defaultCenter().post(
            overlay.shownFromVideo() ? kMRShowStatusBarIfNeededFromVideoOverlayNotification
                                     : kMRShowStatusBarIfNeededNotification);
    }
    // Only the current overlay is released; a replaced one has already been handled by
    // showOverlayWithAd.
    if (overlayView_.get() != &overlay)
        return;
    auto released = std::move(overlayView_);
    overlayView_.reset();
    // A controller-presented overlay is left in place; it is removed only when it was not
    // presented by a controller.
    if (!released->parentViewController())
        released->removeFromSuperview();
}

// Schedules the overlay's close after kCloseBeforeLeavingDelay and the leaving open after
// kLeaveDelay, both on the main loop through weak pointers, so a gone overlay or view is skipped.
void MRGenericAdView::overlayWantsToTerminateAppToOpenURL(MROverlayView& overlay, const platform::URL& url) {
    std::weak_ptr<MROverlayView> weakOverlay = std::static_pointer_cast<MROverlayView>(overlay.sharedView());
    std::weak_ptr<MRGenericAdView> weakSelf = self();
    auto& loop = platform::RunLoop::main();
    loop.performAfter(kCloseBeforeLeavingDelay, [weakOverlay] {
        if (auto o = weakOverlay.lock())
            o->closeWithAnimation(false);
    });
    loop.performAfter(kLeaveDelay, [weakSelf, url] {
        if (auto view = weakSelf.lock())
            view->openURL(url);
    });
}

// The host is told before the link is handed to the application.
void MRGenericAdView::openURL(const platform::URL& url) {
    if (auto delegate = delegate_.lock())
        delegate->applicationWillTerminateFromAd();
    platform::Application::shared().openURL(url.absoluteString());
}

void MRGenericAdView::showStatusBar() {
    if (!isStatusBarHidden_)
        platform::Application::shared().setStatusBarHidden(false, false);
}

// ---- Refresh ----

void MRGenericAdView::updateTimerDuration() {
    // A positive server refresh period wins and is cast with saturation to int.
    auto config = MRHandshake::sharedHandshake().adConfig();
    if (config.refreshPeriod > 0) {
        refreshAdTime_ = platform::saturatingCast<int>(config.refreshPeriod);
        return;
    }
    auto delegate = delegate_.lock();
    // Without a server period, a missing delegate answer gives kDefaultRefresh; otherwise the
    // answer is clamped into [kShortestRefresh, kLongestRefresh].
    auto answer = delegate ? delegate->adRefreshDuration() : std::nullopt;
    if (!answer)
        refreshAdTime_ = kDefaultRefresh;
    else if (*answer < kShortestRefresh)
        refreshAdTime_ = kShortestRefresh;
    else
        refreshAdTime_ = std::min(*answer, kLongestRefresh);
}

// Always cancels the running timer first, so every call restarts the countdown. The closure holds
// the view strongly, so a view with a running timer stays alive until stopTimer runs or refresh is
// disabled.
void MRGenericAdView::startTimer() {
    if (refreshAdTimer_)
        refreshAdTimer_->invalidate();
    refreshAdTimer_.reset();
    if (!enableAdRefresh_)
        return;
    updateTimerDuration();
    auto me = self();
    refreshAdTimer_ = platform::Timer::scheduled(refreshAdTime_, true, [me](platform::Timer&) {
        // An MRException from a tick, such as disallowed request data, is logged and reported as
        // failure; any other exception goes to callGuarded under the label "MRSDK refresh".
        platform::callGuarded("MRSDK refresh", [&] {
            try {
                me->timerRefreshAd();
            } catch (const MRException& e) {
                mrLog(e.what());
                me->reportFailure();
            }
        });
    });
}

void MRGenericAdView::stopTimer() {
    if (refreshAdTimer_)
        refreshAdTimer_->invalidate();
    refreshAdTimer_.reset();
}

// Skipped while videos are being cached; otherwise the host hears adDidRefresh before the request
// goes out.
void MRGenericAdView::timerRefreshAd() {
    if (!enableManualAdRefresh_)
        return;
    if (auto delegate = delegate_.lock())
        delegate->adDidRefresh(*this);
    connectOrPlayCache();
}

void MRGenericAdView::enableAdRefresh() {
    setRefreshTimerEnabled(true);
}

void MRGenericAdView::disableAdRefresh() {
    setRefreshTimerEnabled(false);
}

// Records the choice first, so startTimer honours it, and a later X-MR-Refresh header cannot
// revive a disabled timer.
void MRGenericAdView::setRefreshTimerEnabled(bool enabled) {
    enableAdRefresh_ = enabled;
    if (enabled)
        startTimer();
    else
        stopTimer();
}

void MRGenericAdView::refreshAd() {
    if (!enableManualAdRefresh_)
        return;
    // With a running timer, the manual refresh also restarts the countdown from zero; with no
    // timer, it only requests.
    if (refreshAdTimer_) {
        stopTimer();
        // The timer runs again even when the tick raises (bad request data), so one bad
        // manual refresh does not end automatic refresh for good.
        try {
            timerRefreshAd();
        } catch (...) {
            startTimer();
            throw;
        }
        startTimer();
        return;
    }
    if (auto delegate = delegate_.lock())
        delegate->adDidRefresh(*this);
    connectOrPlayCache();
}

void MRGenericAdView::resizeToHeight(double height) {
    // A height of 40 becomes 53 and restarts refresh; a height of 250 stays 250 and stops refresh,
    // so nothing refreshes beneath an expanded ad.
    if (height < kResizeSmallest) {
        height = kResizeBannerHeight;
        startTimer();
    } else {
        stopTimer();
    }
    // The view turns white and moves to the front of its superview, then animates to the new
    // height over 0.6 s, keeping its origin and width.
    setBackgroundColor(platform::Color::whiteColor());
    if (auto parent = superview())
        parent->bringSubviewToFront(this);
    View::beginAnimations();
    View::setAnimationDelay(0);
    View::setAnimationDuration(kResizeDuration);
    auto f = frame();
    setFrame(platform::Rect(f.x(), f.y(), f.width(), height));
    View::commitAnimations();
}

// Switches only when the given child is the hidden one and the other child is visible.
void MRGenericAdView::fadeAdView(const platform::View& child) {
    bool toHTML = &child == htmlAdView_.get() && htmlAdView_->isHidden() && !jsonAdView_->isHidden();
    bool toJSON = &child == jsonAdView_.get() && !htmlAdView_->isHidden() && jsonAdView_->isHidden();
    // Any other state, including a call for the child already shown, changes nothing and runs no
    // fade.
    if (!toHTML && !toJSON)
        return;
    htmlAdView_->setHidden(!toHTML);
    jsonAdView_->setHidden(!toJSON);
    // The 0.5 s ease-in-out fade is added to this view's layer, covering both children.
    auto fade = platform::LayerAnimation::transition("fade", {}, kChildFadeDuration);
    fade->timing = platform::AnimationCurve::EaseInOut;
    layer().addAnimation(fade, {});
}

} // namespace meridian
