/*
 * LMNBannerView is a thin front: every property and load goes to its LMNObjectPrivate, which runs
 * each request through a chain of states. It fetches the core script as a cached file whose
 * freshness is kept in a store, then runs the script's build function in a hidden page. That page
 * answers with a notification sent from its web view, and a loadAdURL notice starts the download
 * of the ad HTML as a second cached file. The HTML is loaded into the visible web view, and a
 * finished page reports the ad. Response headers then arm a reload timer, which waits while the
 * app is in the background or a full-screen screen is up.
 */
#include "lumen/BannerView.h"

#include <cstdlib>
#include <filesystem>
#include <set>

#include "lumen/NetworkUtilities.h"
#include "lumen/Screens.h"
#include "lumen/SignalHooks.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/runloop/Clock.h"
#include "platform/ui/Application.h"

namespace lumen {

namespace {

// Given to the banner's web view as its autoresizing mask, so the page follows the banner's
// bounds.
constexpr unsigned kFlexibleWidthAndHeight = 18;
// Store and key that hold the date until which a non-empty cached core script is used without
// fetching it again.
constexpr const char* kScriptStoreIdentifier = "LMNObjectPrivate";
constexpr const char* kExpireDateKey = "expireDate";
constexpr const char* kBuildFunction = "LUMA_buildAdURL";
constexpr const char* kRefreshRateHeader = "X-Luma-Refresh-Rate";
constexpr const char* kTrackingURLsHeader = "X-Luma-Tracking-Urls";
constexpr const char* kOrientationHeader = "X-Luma-Orientation";
// An ad HTML download that fails with this HTTP status is reported as an invalid request and logs
// kRejectedMessage; any other status is a network error.
constexpr int kStatusBadParameters = 400;
constexpr const char* kNoRootMessage =
    "<Lumen> Must set the rootViewController property of LMNBannerView before calling loadRequest:";
constexpr const char* kRejectedMessage =
    "<Lumen> Server rejected ad parameters.  Typically this is because the ad unit ID is incorrect.";
// The builder's messages, the only names the ad object listens to.
constexpr const char* kLoadAdURL = "loadAdURL";
// Both refusals are registered only for the current builder web view as sender; each logs its
// userInfo and reports kInvalidRequest.
constexpr const char* kInvalidRequest = "invalidRequest";
constexpr const char* kUnableToServe = "unableToServe";

// Strips leading and trailing whitespace; for example "  ab \n" gives b = 2 and last = 3, so
// substr(2, 2) is "ab". A text of only whitespace, or an empty one, gives an empty string.
std::string trimmed(const std::string& text) {
    const char* ws = " \t\r\n\v\f";
    auto b = text.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    return text.substr(b, text.find_last_not_of(ws) - b + 1);
}

// Renders a notification's userInfo as JSON, only for log lines.
std::string userInfoText(const platform::Notification& n) {
    return platform::Value(n.userInfo).toJSON();
}

// The folders of ad pages swept in this run: the first page of a run removes the pages earlier
// runs left there, which no ad object of this run holds.
std::set<std::string>& sweptPageFolders() {
    // Process-wide and never shrinks except in resetForTesting; set::insert returning true marks
    // the first page seen in a folder.
    static std::set<std::string> folders;
    return folders;
}

} // namespace

// ---- LMNBannerView ----

std::shared_ptr<LMNBannerView> LMNBannerView::create(const platform::Rect& frame) {
    // The private object is made after the view exists, since initWithView adds its web view to
    // the view and keeps a raw pointer back to it.
    std::shared_ptr<LMNBannerView> view(new LMNBannerView(frame));
    view->setBackgroundColor(platform::Color::clearColor());
    view->private_ = LMNObjectPrivate::initWithView(*view);
    return view;
}

// Cancels run-loop performs keyed on the private object and its reload timer, so no queued action
// starts a load for a view that is going away.
LMNBannerView::~LMNBannerView() {
    if (private_) {
        private_->cancelPendingActions();
        private_->detachView();
    }
}

const std::string& LMNBannerView::adUnitID() const {
    return private_->adUnitID();
}
void LMNBannerView::setAdUnitID(std::string id) {
    private_->setAdUnitID(std::move(id));
}
std::shared_ptr<platform::ViewController> LMNBannerView::rootViewController() const {
    return private_->rootViewController();
}
void LMNBannerView::setRootViewController(std::weak_ptr<platform::ViewController> c) {
    private_->setRootViewController(std::move(c));
}
std::shared_ptr<LMNBannerViewDelegate> LMNBannerView::delegate() const {
    // Null when no publisher container has been added yet, or when its weak delegate has expired.
    auto* c = private_->delegateManager()->publisherDelegateContainer();
    return c ? c->delegate_.lock() : nullptr;
}
void LMNBannerView::setDelegate(std::weak_ptr<LMNBannerViewDelegate> delegate) {
    // Replaces the delegate in the existing container; only the first call adds one. That path
    // uses shared_from_this, so the view must be owned by a shared_ptr, as create makes it.
    auto& manager = *private_->delegateManager();
    if (auto* c = manager.publisherDelegateContainer())
        c->delegate_ = std::move(delegate);
    else
        manager.addDelegate(std::move(delegate), std::static_pointer_cast<LMNBannerView>(shared_from_this()));
}
const std::shared_ptr<platform::WebView>& LMNBannerView::webView() const {
    return private_->webView();
}
bool LMNBannerView::hasAutoRefreshed() const {
    return private_->hasAutoRefreshed();
}

void LMNBannerView::loadRequest(std::shared_ptr<LMNRequest> request) {
    // Without a root view controller the load fails at once with kInvalidRequest; a null request
    // is replaced by a default one so the error still carries a request.
    if (!rootViewController()) {
        platform::logLine(kNoRootMessage);
        auto req = request ? request : LMNRequest::request();
        private_->delegateManager()->didFailToReceiveAdWithError(
            LMNRequestError::errorWithCode(LMNRequestError::kInvalidRequest, req.get()));
        return;
    }
    private_->loadRequest(std::move(request));
}

// ---- LMNObjectPrivate ----

void LMNObjectPrivate::resetForTesting() {
    sweptPageFolders().clear();
}

// The web view starts hidden and only bannerPageDidFinish shows it. The notification observers
// capture a weak pointer, so they never keep the object alive, and the destructor removes them.
std::shared_ptr<LMNObjectPrivate> LMNObjectPrivate::initWithView(LMNBannerView& view) {
    std::shared_ptr<LMNObjectPrivate> self(new LMNObjectPrivate());
    self->delegateManager_ = std::make_shared<LMNDelegateManager>();
    auto bounds = view.bounds();
    self->webView_ = std::make_shared<platform::WebView>(bounds);
    self->webView_->setClipsToBounds(true);
    self->webView_->setAutoresizingMask(kFlexibleWidthAndHeight);
    self->webView_->setOpaque(false);
    self->webView_->setBackgroundColor(platform::Color::clearColor());
    self->webView_->setHidden(true);
    self->webViewDelegate_ = std::make_shared<LMNBannerWebViewDelegate>(self);
    self->webView_->setDelegate(self->webViewDelegate_);
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<LMNObjectPrivate> weak = self;
    // Captures self and center by reference; it is only called within this function.
    auto on = [&](const char* name, void (*action)(LMNObjectPrivate&)) {
        self->observers_.push_back(center.addObserver(name, [weak, action](const platform::Notification&) {
            if (auto strong = weak.lock())
                action(*strong);
        }));
    };
    // The reload waits while the application is in the background and while a full-screen
    // screen is up; each reason is kept on its own, so the end of one (a return to the
    // foreground) does not restart the reload while the other (a landing page) still holds.
    on(platform::kApplicationDidEnterBackgroundNotification, [](LMNObjectPrivate& p) {
        p.inBackground_ = true;
        p.resetReloadTimer();
    });
    on(platform::kApplicationWillEnterForegroundNotification, [](LMNObjectPrivate& p) {
        p.inBackground_ = false;
        // Re-arms with the last interval; scheduleReloadTimer still only stores it while a
        // full-screen screen is up, and does nothing when the interval is 0.
        p.scheduleReloadTimer(p.reloadSeconds_);
    });
    on(LMNViewControllerWillPresentFullScreen, [](LMNObjectPrivate& p) {
        // A count rather than a flag, so nested full-screen screens keep the hold until the last
        // one is gone; the decrement never goes below 0.
        ++p.fullScreensShown_;
        p.resetReloadTimer();
    });
    on(LMNViewControllerDidRelinquishFullScreen, [](LMNObjectPrivate& p) {
        if (p.fullScreensShown_ > 0)
            --p.fullScreensShown_;
        p.scheduleReloadTimer(p.reloadSeconds_);
    });
    // Raw pointer: the view owns this object, and its destructor detaches it.
    self->adView_ = &view;
    view.addSubview(self->webView_);
    return self;
}

LMNObjectPrivate::~LMNObjectPrivate() {
    // Observers are removed and delegates cleared first, so no notice or callback reaches this
    // object while the builder, timer, ad file and trackers are torn down.
    for (auto token : observers_)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    if (webView_)
        webView_->setDelegate({});
    resetBuildAdWebView();
    resetReloadTimer();
    if (buildAdJS_)
        buildAdJS_->setDelegate({});
    setAdHTML(nullptr);
    for (auto& t : trackers_)
        t->reset();
}

bool LMNObjectPrivate::isAppActive() const {
    // didAppFinishLaunching: a load asked for during launch goes ahead.
    auto& app = platform::Application::shared();
    // A load asked for before the app has finished launching is let through even though the app is
    // not yet active.
    return app.applicationState() == platform::ApplicationState::Active || !app.isLaunched();
}

void LMNObjectPrivate::report(int code) {
    // Every failure goes through the delegate manager with the current request_, which may be null
    // only if no load has passed the OS check.
    delegateManager_->didFailToReceiveAdWithError(LMNRequestError::errorWithCode(code, request_.get()));
}

void LMNObjectPrivate::loadRequest(std::shared_ptr<LMNRequest> request) {
    // A load from the publisher clears the flag that reloadCurrentRequest sets.
    hasAutoRefreshed_ = false;
    loadPrivateRequest(request ? std::move(request) : LMNRequest::request());
}

void LMNObjectPrivate::loadInterstitialRequest(std::shared_ptr<LMNRequest> request) {
    // Copies the request so the caller's object is not marked as an interstitial.
    auto marked = request ? request->copy() : LMNRequest::request();
    marked->setInterstitialAd(true);
    loadRequest(std::move(marked));
}

void LMNObjectPrivate::loadPrivateRequest(std::shared_ptr<LMNRequest> request) {
    // While the app is inactive the load is dropped with no report and the state left as it is.
    if (!isAppActive())
        return;
    if (!LMNRequest::deviceAtLeastMinimumOSMajorVersion(3, 0)) {
        report(LMNRequestError::kOSTooOld);
        state_ = kFailed;
        return;
    }
    // The reload path passes request_ itself, so it is reused; any other request is copied, which
    // keeps later changes by the caller out of this load.
    if (request != request_)
        request_ = request ? request->copy() : LMNRequest::request();
    auto& statistics = LMNStatistics::sharedStatistics();
    // ptime is started only when no timing of that name exists; the request counter grows on every
    // load, reloads included.
    if (!statistics.timingNamed("ptime"))
        statistics.startTimingNamed("ptime");
    request_->setCounter(statistics.incrementAdRequestCount());
    state_ = kBuildingURL;
    ensureSupportFiles();
}

void LMNObjectPrivate::ensureSupportFiles() {
    // If the script URL does not parse, buildAdJS_ stays null and the next load tries again.
    if (!buildAdJS_) {
        state_ = kFetchingScript;
        auto url = platform::URL::parse(lumenServiceBaseURL() + kCoreScriptPath);
        if (!url) {
            report(LMNRequestError::kNetworkError);
            return;
        }
        buildAdJS_ = LMNCachedFile::create(weak_from_this(), *url);
    }
    LMNStatisticsCore store(kScriptStoreIdentifier);
    auto expires = store.dateForKey(kExpireDateKey);
    const double now = platform::Clock::current().now();
    auto script = buildAdJS_->content();
    // A cached non-empty script whose expiry has not passed skips the network and calls
    // cachedFileDownloadDidEnd at once, so buildAdUrl runs synchronously inside this load.
    if (expires && script && !script->empty() && expires->secondsSince1970 >= now) {
        cachedFileDownloadDidEnd(*buildAdJS_);
        return;
    }
    // The new expiry is written before the fetch, so it counts as fresh even if this fetch fails
    // and the old content is used.
    store.setDate(kExpireDateKey, platform::Date{now + kScriptFreshSeconds});
    store.synchronize();
    state_ = kFetchingScript;
    buildAdJS_->validate();
}

std::optional<platform::Error> LMNObjectPrivate::cachedFileShouldRedirectToURL(LMNCachedFile& file,
                                                                               const platform::URL&) {
    // Only redirects of the ad HTML are inspected, and the redirect is never refused. URLs gather
    // across redirects of one ad and are cleared by setAdHTML.
    if (&file != adHTML_.get())
        return std::nullopt;
    if (auto header = file.httpHeaders().value(kTrackingURLsHeader)) {
        std::size_t at = 0;
        while (at <= header->size()) {
            auto end = header->find(' ', at);
            auto piece = trimmed(header->substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (auto url = platform::URL::parse(piece); url && url->isAbsolute())
                pendingTrackingURLs_.push_back(*url);
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
    }
    supportedOrientations_ =
        LMNViewController::orientationFromString(file.httpHeaders().value(kOrientationHeader));
    return std::nullopt;
}

void LMNObjectPrivate::cachedFileDownloadDidEnd(LMNCachedFile& file) {
    // Files are told apart by identity; a callback from a file already replaced matches neither
    // and is ignored.
    if (&file == buildAdJS_.get())
        buildAdUrl();
    else if (&file == adHTML_.get())
        showAd();
}

void LMNObjectPrivate::cachedFileDownloadDidFail(LMNCachedFile& file, const std::optional<platform::Error>&) {
    if (&file == buildAdJS_.get())
        failedToDownloadJavaScriptWithError();
    else if (&file == adHTML_.get())
        failedAdRequestWithError(file);
}

void LMNObjectPrivate::failedToDownloadJavaScriptWithError() {
    state_ = kScriptFailed;
    // A failed fetch still builds the ad URL with whatever content an earlier fetch left.
    auto script = buildAdJS_->content();
    if (script && !script->empty())
        buildAdUrl();
    else
        report(LMNRequestError::kNetworkError);
}

void LMNObjectPrivate::buildAdUrl() {
    state_ = kBuildingURL;
    auto parameters = request_->parameters();
    // slotname is only added for a non-empty ad unit ID. An interstitial sends a format instead of
    // the banner's frame.
    if (!adUnitID_.empty())
        parameters["slotname"] = adUnitID_;
    if (request_->isInterstitialAd()) {
        parameters["format"] = "interstitial_mb";
    } else if (adView_) {
        auto frame = adView_->frame();
        parameters["ad_frame"] = platform::Dictionary{
            {"x", frame.origin.x}, {"y", frame.origin.y}, {"w", frame.size.width}, {"h", frame.size.height}};
    }
    // The parameters go in as a JSON literal passed to the build function, escaped so they cannot
    // end the script element.
    std::string json = platform::escapeJSONForScript(platform::Value(parameters).toJSON());
    setupBuildAdWebView();
    // The core script stands in the page's script element, so a closing tag in its text is
    // escaped for that place; the parameters are JSON placed into that script.
    std::string page = "<html><head><script>" + platform::escapeForScriptElement(buildAdJS_->content().value_or("")) +
                       "</script>" +
                       "<script>" + kBuildFunction + "(" + json + ");</script>" +
                       "</head><body></body></html>";
    // Base URL is the service root, so the script runs in that origin.
    buildAdWebView_->loadHTMLString(std::move(page), platform::URL::parse(lumenServiceBaseURL() + "/"));
}

void LMNObjectPrivate::setupBuildAdWebView() {
    // Each build gets a fresh hidden 1x1 builder. Its three observers accept only notifications
    // sent by this web view, so a builder's answer reaches only the request that made it.
    resetBuildAdWebView();
    buildAdWebViewDelegate_ = std::make_shared<LMNWebViewDelegate>();
    buildAdWebView_ = std::make_shared<platform::WebView>(platform::Rect(0, 0, 1, 1));
    buildAdWebView_->setHidden(true);
    buildAdWebView_->setDelegate(buildAdWebViewDelegate_);
    std::weak_ptr<LMNObjectPrivate> weak = weak_from_this();
    auto& center = LMNNotificationCenter::defaultCenter();
    const void* sender = buildAdWebView_.get();
    builderObservers_.push_back(center.addObserver(
        kLoadAdURL,
        [weak](const platform::Notification& n) {
            if (auto self = weak.lock())
                self->loadAdURL(n);
        },
        sender));
    builderObservers_.push_back(center.addObserver(
        kInvalidRequest,
        [weak](const platform::Notification& n) {
            if (auto self = weak.lock())
                self->builderRefused(n, "<Lumen> Invalid Request: ");
        },
        sender));
    builderObservers_.push_back(center.addObserver(
        kUnableToServe,
        [weak](const platform::Notification& n) {
            if (auto self = weak.lock())
                self->builderRefused(n, "<Lumen> Unable to serve: ");
        },
        sender));
}

void LMNObjectPrivate::resetBuildAdWebView() {
    // Observers are removed before the page is stopped, so a builder being torn down cannot
    // deliver a late answer.
    for (auto token : builderObservers_)
        LMNNotificationCenter::defaultCenter().removeObserver(token);
    builderObservers_.clear();
    if (buildAdWebView_) {
        buildAdWebView_->setDelegate({});
        buildAdWebView_->stopLoading();
    }
    buildAdWebView_.reset();
    buildAdWebViewDelegate_.reset();
}

void LMNObjectPrivate::builderRefused(const platform::Notification& n, const char* what) {
    resetBuildAdWebView();
    platform::logLine(what + userInfoText(n));
    report(LMNRequestError::kInvalidRequest);
}

void LMNObjectPrivate::loadAdURL(const platform::Notification& n) {
    // The builder is done once it answers, so it is torn down before the ad is fetched.
    resetBuildAdWebView();
    state_ = kFetchingAd;
    std::optional<platform::URL> url;
    if (auto* u = n.userInfo.count("url") ? n.userInfo.at("url").string() : nullptr)
        url = platform::URL::parse(*u);
    std::optional<std::string> type;
    if (auto it = n.userInfo.find("type"); it != n.userInfo.end() && it->second.string())
        type = *it->second.string();
    lmn_gig(LMNRequest::requestTypeFromString(type), LMNRequest::sdkVersion());
    // Only an absolute http or https URL is fetched; a missing, relative or other-scheme URL fails
    // the request as a network error.
    if (!url || !url->isAbsolute() || !(url->scheme() == "http" || url->scheme() == "https")) {
        // An ad URL that cannot be fetched is the ad server's failure.
        state_ = kFailed;
        report(LMNRequestError::kNetworkError);
        return;
    }
    auto signals = request_->spamSignals();
    // Signals are appended as query parameters; a value that is not a string goes in as "".
    if (!signals.empty()) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (auto& [k, v] : signals)
            pairs.emplace_back(k, v.stringOr(""));
        url = LMNNetworkUtilities::appendQueryParameters(pairs, *url);
    }
    LMNStatistics::sharedStatistics().startTimingNamed("prl");
    setAdHTML(LMNCachedFile::create(weak_from_this(), *url));
}

void LMNObjectPrivate::setAdHTML(std::shared_ptr<LMNCachedFile> file) {
    // The old file loses its delegate and is invalidated, so its late callbacks cannot show an ad
    // that was replaced.
    if (adHTML_ && adHTML_ != file) {
        adHTML_->setDelegate({});
        adHTML_->invalidate();
    }
    adHTML_ = std::move(file);
    // Files beside the page that nothing holds are removed once per folder in a process, on the
    // first page seen there.
    if (adHTML_ && !adHTML_->filePath().empty() &&
        sweptPageFolders().insert(std::filesystem::path(adHTML_->filePath()).parent_path().string()).second)
        adHTML_->removeUnheldFilesBeside();
    if (adHTML_)
        adHTML_->validate();
    pendingTrackingURLs_.clear();
}

void LMNObjectPrivate::showAd() {
    auto text = trimmed(adHTML_->content().value_or(""));
    auto base = adHTML_->httpDestinationURL();
    // Reload headers are read before the empty check, so a response with no ad still schedules the
    // next try.
    addReloadInformationFromHeaders();
    // Whitespace-only HTML counts as no ad and reports kNoAd.
    if (text.empty()) {
        state_ = kFailed;
        report(LMNRequestError::kNoAd);
        return;
    }
    state_ = kLoadingAd;
    webView_->loadHTMLString(std::move(text), base);
}

void LMNObjectPrivate::bannerPageDidFinish() {
    // Only the load started by showAd counts; later finishes of the shown page find kShown and
    // report nothing again.
    if (state_ != kLoadingAd)
        return;
    state_ = kShown;
    webView_->setHidden(false);
    delegateManager_->didReceiveAd();
    auto& statistics = LMNStatistics::sharedStatistics();
    statistics.endTimingNamed("prl");
    statistics.startTimingNamed("ppcl");
}

void LMNObjectPrivate::bannerPageDidFail(bool scriptsStopped) {
    // Before the ad is shown any load failure is reported; after it, only a failure from stopped
    // scripts is, so mediation can move on.
    if (state_ != kShown || scriptsStopped)
        report(LMNRequestError::kNetworkError);
}

void LMNObjectPrivate::failedAdRequestWithError(LMNCachedFile& file) {
    state_ = kFailed;
    if (file.httpStatusCode() == kStatusBadParameters) {
        platform::logLine(kRejectedMessage);
        report(LMNRequestError::kInvalidRequest);
    } else {
        report(LMNRequestError::kNetworkError);
    }
    // The reload is still scheduled from the failed response's headers.
    addReloadInformationFromHeaders();
}

void LMNObjectPrivate::addReloadInformationFromHeaders() {
    // A missing or empty header keeps the previous interval. A header of "30" gives 30 s; "-5",
    // "abc" (strtod gives 0) and "nan" (the comparison is false) all give 0, which arms nothing.
    double seconds = reloadSeconds_;
    if (adHTML_)
        if (auto header = adHTML_->httpHeaders().value(kRefreshRateHeader); header && !header->empty())
            seconds = std::strtod(header->c_str(), nullptr);
    // A negative or unreadable interval schedules nothing.
    if (!(seconds >= 0))
        seconds = 0;
    scheduleReloadTimer(seconds);
}

void LMNObjectPrivate::scheduleReloadTimer(double seconds) {
    // The old timer is always cancelled first, so at most one reload is pending.
    resetReloadTimer();
    if (seconds == 0)
        return;
    if (inBackground_ || fullScreensShown_ > 0) {
        // Held: the interval is kept for the activation that ends the hold.
        reloadSeconds_ = seconds;
        return;
    }
    std::weak_ptr<LMNObjectPrivate> weak = weak_from_this();
    // The timer holds the object weakly; an object gone by the time it fires reloads nothing.
    reloadTimer_ = platform::Timer::scheduled(seconds, false, [weak](platform::Timer&) {
        if (auto self = weak.lock())
            self->reloadCurrentRequest();
    });
    reloadSeconds_ = seconds;
}

void LMNObjectPrivate::resetReloadTimer() {
    if (reloadTimer_)
        reloadTimer_->invalidate();
    reloadTimer_.reset();
}

void LMNObjectPrivate::reloadCurrentRequest() {
    // Reloads the stored request_, which loadPrivateRequest then uses without copying it again.
    hasAutoRefreshed_ = true;
    loadPrivateRequest(request_);
}

void LMNObjectPrivate::cancelPendingActions() {
    // Cancels the performs registered with this object as target, among them the tracker cleanup.
    platform::RunLoop::current().cancelPerforms(this);
    resetReloadTimer();
}

void LMNObjectPrivate::trackURLs(const std::vector<std::string>& urls) {
    for (const auto& text : urls) {
        auto url = platform::URL::parse(text);
        // Text that does not parse as an absolute URL is skipped; each tracker stays in trackers_
        // until a cleanup finds it has tracked.
        if (!url || !url->isAbsolute())
            continue;
        auto tracker = LMNClickTracker::create();
        tracker->setDelegate(weak_from_this());
        trackers_.push_back(tracker);
        tracker->trackURL(*url);
    }
}

void LMNObjectPrivate::scheduleCleanupTrackers() {
    std::weak_ptr<LMNObjectPrivate> weak = weak_from_this();
    // Runs on a later run-loop turn and is keyed to this object, so cancelPendingActions can drop
    // it.
    platform::RunLoop::current().performAfter(
        0,
        [weak] {
            if (auto self = weak.lock())
                std::erase_if(self->trackers_, [](const auto& t) { return t->hasTracked(); });
        },
        this, "cleanupTrackers");
}

// ---- LMNBannerWebViewDelegate ----

bool LMNBannerWebViewDelegate::webViewShouldStartLoadWithRequestNavigationType(
    platform::WebView& webView, const platform::URLRequest& request, platform::WebViewNavigationType type) {
    // Once the owner is gone every navigation is refused. The opener gets the owner's current root
    // view controller and delegate manager on every call.
    auto owner = private_.lock();
    if (!owner)
        return false;
    auto self = shared_from_this();
    viewController_ = owner->rootViewController();
    opener_->delegateManager_ = owner->delegateManager();
    opener_->viewController_ = owner->rootViewController();
    // Before the ad is shown the base class decides, which lets the ad's own HTML load.
    if (owner->state() != LMNObjectPrivate::kShown)
        return LMNWebViewDelegate::webViewShouldStartLoadWithRequestNavigationType(webView, request, type);
    // A shown banner's page stays as it is; a person's tap on it opens the browser (or the
    // composer, or an app). What the page asks on its own (a reload, a change of location, a
    // click of its own) opens nothing: it would show the ad's page again in a fresh view, with
    // a fresh budget, unasked. Its messages to the banner still arrive.
    if (!webView.navigationFollowsPersonsTap() && !LMNNotification::isNotificationURL(request.url())) {
        platform::logLine("Lumen: the banner's page asked to leave without a tap: " +
                          request.url().absoluteString());
        return false;
    }
    // The tapped URL is passed through the statistics for the click URL, and the base class is
    // still asked whether to act. The browser opens only for schemes starting with "http", which
    // covers https.
    auto clickURL = LMNStatistics::sharedStatistics().urlForClick(request.url());
    if (LMNWebViewDelegate::webViewShouldStartLoadWithRequestNavigationType(webView, request, type)) {
        if (auto current = webView.request())
            opener_->referringURL_ = current->url();
        if (clickURL.scheme().starts_with("http"))
            opener_->openBrowserToURL(clickURL, kOrientationAny);
    }
    // Always refused, so the shown banner's page itself never navigates.
    return false;
}

void LMNBannerWebViewDelegate::webViewDidFinishLoad(platform::WebView& webView) {
    // The base class runs first, then the owner's state check decides whether this finish reports
    // the ad.
    LMNWebViewDelegate::webViewDidFinishLoad(webView);
    if (auto owner = private_.lock())
        owner->bannerPageDidFinish();
}

void LMNBannerWebViewDelegate::webViewDidFailLoadWithError(platform::WebView&, const platform::Error& error) {
    // A cancelled load is skipped, as is any failure once the owner is gone.
    if (error.domain == platform::kURLErrorDomain && error.code == platform::kURLErrorCancelled)
        return; // a page replaced by the next ad
    if (auto owner = private_.lock())
        owner->bannerPageDidFail(platform::isScriptsStoppedError(error));
}

} // namespace lumen
