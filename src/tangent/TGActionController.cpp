/*
 * Carries out a click on an ad. An action is picked for the clicked URL from its scheme, host and
 * path, else from the click's type word, else from the URL's "t" query parameter. The action then
 * opens the in-app browser, hands the URL to the system, plays a movie or builds a video page. A
 * URL that matches no rule is first followed by a TGRedirectFollower, whose answers come back
 * through shouldFollowRedirect, connectionSucceededWithStatusCode and connectionFailedWithError.
 * The view state runs from pending through loading and active to inactive, reported to the weakly
 * held TGStateModifier, and stop() returns it to pending for the next click. Observers, delayed
 * native retries, the movie player and the modal browser are torn down by stop(), the destructor
 * and the callbacks.
 */
#include "tangent/TGActionController.h"

#include <algorithm>
#include <array>

#include "platform/foundation/Strings.h"
#include "platform/media/MoviePlayerController.h"
#include "platform/media/MoviePlayerNotifications.h"
#include "platform/media/MoviePlayerViewController.h"
#include "platform/net/URLError.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Pasteboard.h"
#include "tangent/TGAdEventCollection.h"
#include "tangent/TGAdView.h"
#include "tangent/TGCategories.h"
#include "tangent/TGDelegateAdaptor.h"
#include "tangent/TGLanternFileManager.h"
#include "tangent/TGLog.h"
#include "tangent/TGViewCategories.h"

namespace tangent {

namespace {

// Link hosts of the outside services the URL table recognises.
constexpr std::array<std::string_view, 2> kiTunesHosts = {"itunes.apple.com", "phobos.apple.com"};
constexpr std::string_view kMapsHost = "maps.google.com";
constexpr std::string_view kYoutubeHost = "www.youtube.com";
constexpr std::string_view kYoutubePath = "/watch";
// Extensions are matched against the end of the path, case-sensitively, so "/clip.MP4" is not a
// video.
constexpr std::array<std::string_view, 9> kVideoExtensions = {".mov", ".avi", ".mpg",  ".mpeg", ".wmv",
                                                              ".wma", ".mp4", ".m4v", ".3gp"};

// Scheme rows are checked before any host or path rule, so an "about:" URL is a URI action
// whatever its host or path.
struct SchemeRow {
    std::string_view scheme;
    int action;
};
// The sms scheme shares the telephone action, and the calendar and mail schemes go to the system
// as native actions. The first row whose scheme equals the URL's scheme wins.
constexpr std::array<SchemeRow, 6> kSchemeActions = {{
    {"about", TGActionController::kActionUri},
    {"tel", TGActionController::kActionTel},
    {"sms", TGActionController::kActionTel},
    {"webcal", TGActionController::kActionNative},
    {"ical", TGActionController::kActionNative},
    {"mailto", TGActionController::kActionNative},
}};

struct TypeRow {
    std::string_view word;
    int action;
};
// These are the words a click's type may carry, with several synonyms per action. The match is
// exact and case-sensitive, so "Video" finds no row.
constexpr std::array<TypeRow, 16> kTypeActions = {{
    {"youtube", TGActionController::kActionYoutube},
    {"video", TGActionController::kActionVideo},
    {"movie", TGActionController::kActionVideo},
    {"uri", TGActionController::kActionUri},
    {"url", TGActionController::kActionUri},
    {"native", TGActionController::kActionNative},
    {"browser", TGActionController::kActionNative},
    {"safari", TGActionController::kActionNative},
    {"tel", TGActionController::kActionTel},
    {"call", TGActionController::kActionTel},
    {"itunes", TGActionController::kActioniTunes},
    {"store", TGActionController::kActioniTunes},
    {"gmap", TGActionController::kActionGMap},
    {"map", TGActionController::kActionGMap},
    {"application", TGActionController::kActionApplication},
    {"app", TGActionController::kActionApplication},
}};

// This file's string values are compared with "scheme:" in clickActionForURL. A URL whose scheme
// starts any of them is treated as an application link.
constexpr std::string_view kApplicationSupportFile = "applicationsupport.xml";
constexpr std::string_view kYoutubeFile = "youtube.html";
constexpr std::string_view kDefaultPlayVideoPrompt = "Click to play video";
constexpr std::string_view kCannotOpenTitle = "Cannot Open Page";
constexpr std::string_view kCannotOpenMessage = "The page you are trying to visit cannot be opened.";
constexpr std::string_view kNoTelephoneTitle = "Device Does Not Support Telephone/SMS";
constexpr std::string_view kNumberCopied = "The number you attempted to contact (%s) has been copied to your clipboard.";
constexpr std::string_view kNumberUnreachable = "The number you attempted to contact (%s) can not be reached on this device.";
constexpr std::string_view kPlaybackErrorTitle = "Playback Error";
constexpr std::string_view kPlaybackErrorMessage = "The media file requested could not be played.";
// The name tags the delayed native retries, so cancelPerforms can remove just those and leave
// other performs for this object in place.
constexpr std::string_view kDoHandleNativeAction = "doHandleNativeAction:";
// Only this finish reason brings up the playback-error alert; any other reason ends playback
// silently.
constexpr int kPlaybackErrorReason = 1;

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A video id of the video service: letters, digits, "-" and "_" only.
bool isVideoId(std::string_view id) {
    // The character ranges are checked by hand rather than with isalnum, so no locale can admit
    // other letters into the page the id is written into.
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

} // namespace

// setCurrentViewState is called only after a shared_ptr owns the controller, since that method and
// the click paths use weak_from_this and shared_from_this. Every controller leaves create pending.
std::shared_ptr<TGActionController> TGActionController::create(std::weak_ptr<TGStateModifier> stateModifier,
                                                               std::weak_ptr<TGDelegateAdaptor> delegateAdaptor) {
    auto controller =
        std::shared_ptr<TGActionController>(new TGActionController(std::move(stateModifier), std::move(delegateAdaptor)));
    controller->setCurrentViewState(pendingState);
    return controller;
}

// The modifier and adaptor are let go before the teardown. cancelPerforms without a name drops
// every delayed perform for this object, native retries included. The web content's delegate is
// cleared before the content is detached from the browser view.
TGActionController::~TGActionController() {
    TGLog::log("- dealloc: TGActionController");
    stateModifier_.reset();
    delegateAdaptor_.reset();
    removeAllEventObservers();
    platform::RunLoop::main().cancelPerforms(this);
    if (redirectFollower_)
        redirectFollower_->stop();
    if (browserView_) {
        browserView_->setHidden(true);
        if (auto web = browserView_->webContent())
            web->setDelegate({});
        browserView_->setWebContent(nullptr);
    }
    stopMoviePlayback();
}

// ---- Tables ----

int TGActionController::clickActionForURL(const platform::URL& url) {
    const std::string scheme = url.scheme();
    const std::string host = url.host().value_or("");
    const std::string path = url.path();
    TGLog::log(platform::formatString("clickActionForURL:\n\t Scheme:%s \n\t Host:%s \n\t Path:%s ", scheme.c_str(),
                                      host.c_str(), path.c_str()));
    // Order decides which rule wins: scheme rows, then store hosts, then video extensions, the
    // maps host, the video service's watch page, and last the application-support file. So a path
    // ending in ".mp4" on the maps host is a video action, not a map.
    for (const auto& row : kSchemeActions)
        if (scheme == row.scheme)
            return row.action;
    for (auto store : kiTunesHosts)
        if (host == store)
            return kActioniTunes;
    for (auto extension : kVideoExtensions)
        if (endsWith(path, extension))
            return kActionVideo;
    if (host == kMapsHost)
        return kActionGMap;
    // Host and path must both match exactly, so "/watch/" or another host with "/watch" does not
    // count.
    if (host == kYoutubeHost && path == kYoutubePath)
        return kActionYoutube;
    // The file is read on every call. When it answers no dictionary this step is skipped, and any
    // value that is not a string is ignored.
    if (auto probes = TGLanternFileManager::instance().fileContentsAsDictionary(kApplicationSupportFile)) {
        const std::string prefix = scheme + ":";
        for (const auto& [name, probe] : *probes)
            if (probe.string() && probe.string()->starts_with(prefix))
                return kActionApplication;
    }
    // kActionNone means no URL rule fits. doAction then follows the URL's redirects on a first
    // try, and the default branch opens the browser otherwise.
    return kActionNone;
}

int TGActionController::clickActionForType(const std::optional<std::string>& type) {
    if (type)
        for (const auto& row : kTypeActions)
            if (*type == row.word)
                return row.action;
    return kActionNone;
}

int TGActionController::clickActionForURLTypeString(const platform::URL& url, const std::optional<std::string>& type) {
    int action = clickActionForURL(url);
    if (action == kActionNone)
        action = clickActionForType(type);
    if (action == kActionNone)
        action = clickActionForType(extractParamFromUrl("t", url));
    return action;
}

// This walks the query without percent-decoding and answers the first key that matches. For
// example, "a=1&&v=xy=z": after key "a" and value "1", the run "&&" is skipped, the key "v" is
// read, and the value runs to the end, giving "xy=z". No query, or no matching key, answers
// nullopt.
std::optional<std::string> TGActionController::extractParamFromUrl(std::string_view name, const platform::URL& url) {
    const std::string query = url.query().value_or("");
    std::size_t at = 0;
    while (at < query.size()) {
        while (at < query.size() && (query[at] == '=' || query[at] == '&'))
            ++at;
        const auto nameEnd = std::min(query.find('=', at), query.size());
        const std::string key = query.substr(at, nameEnd - at);
        at = nameEnd;
        while (at < query.size() && query[at] == '=')
            ++at;
        const auto valueEnd = std::min(query.find('&', at), query.size());
        const std::string value = query.substr(at, valueEnd - at);
        at = valueEnd;
        if (key == name)
            return value;
    }
    return std::nullopt;
}

// ---- States ----

void TGActionController::setCurrentViewState(int state) {
    // weak_from_this().lock() answers null instead of throwing when no shared_ptr owns the object.
    // When one does, it holds the controller through the stop() the inactive branch may call.
    auto keepAlive = weak_from_this().lock();
    // Going back to pending from a loading, active or other non-inactive state passes through
    // inactive first. Tracing from active: the nested call stores inactive, reports it and calls
    // stop(). stop() then finds the state not pending and sets pending, which skips this step
    // because the state is now inactive. The outer call then stores pending again.
    if (state == pendingState && currentViewState_ != inactiveState && currentViewState_ != pendingState)
        setCurrentViewState(inactiveState);
    currentViewState_ = state;
    auto modifier = stateModifier_.lock();
    // Only loading, active, inactive and error reach the modifier, as clicking, clicked and
    // inactive action states. Pending and any other state are only stored.
    switch (state) {
    case loadingState:
        if (modifier)
            modifier->setCurrentActionState(clickingState);
        return;
    case activeState:
        if (modifier)
            modifier->setCurrentActionState(clickedState);
        return;
    case inactiveState:
    case errorState:
        // While the in-app browser is up the ad stays clicked; closing it ends the click.
        if (!browserView_) {
            if (modifier)
                modifier->setCurrentActionState(inactiveState);
            // stop() puts the controller back to pending, so an ended click leaves it ready for
            // the next one.
            stop();
        }
        return;
    default:
        return;
    }
}

void TGActionController::setCurrentSyncState(int state) {
    currentSyncState_ = state;
    if (auto modifier = stateModifier_.lock())
        modifier->setCurrentSyncState(state);
}

// This answers null once the modifier is gone, which recordFailedClick checks for.
std::shared_ptr<TGAdEventCollection> TGActionController::adEventCollection() const {
    auto modifier = stateModifier_.lock();
    return modifier ? modifier->adEventCollection() : nullptr;
}

// A missing modifier counts as leaving, so a click after the ad has gone is recorded as failed
// rather than performed.
bool TGActionController::adIsLeaving() const {
    auto modifier = stateModifier_.lock();
    if (!modifier)
        return true;
    const int state = modifier->actualViewState();
    return state == dismissingState || state == dismissedState;
}

// Each (key, message) pair is added to the collection's failed-click record, with nullopt messages
// passed as they are. The record is then set to null. Nothing happens when there is no modifier or
// no collection.
void TGActionController::recordFailedClick(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& messages) {
    auto events = adEventCollection();
    if (!events)
        return;
    auto& record = events->failedClickRecord();
    for (const auto& [key, message] : messages)
        record.addMessage(message, key);
    events->setFailedClickRecord(nullptr);
}

// Going inactive ends the click unless the in-app browser is up. In that case the click ends when
// the browser's modal view disappears.
void TGActionController::cannotOpenPage() {
    showAlert(std::string(kCannotOpenTitle), std::string(kCannotOpenMessage));
    setCurrentViewState(inactiveState);
}

// The system's answer is dropped here; only doHandleNativeAction acts on a refusal.
void TGActionController::openURL(const platform::URL& url) {
    platform::Application::shared().openURL(url.absoluteString());
}

// ---- A click ----

void TGActionController::handleURL(const platform::URL& url, const std::optional<platform::URL>& alternateURL,
                                   const std::optional<std::string>& clickType, bool isFullScreen) {
    auto keepAlive = shared_from_this();
    // Only a pending controller takes a click. A click while one is under way only updates the
    // full-screen flag, which a browser created later will use.
    if (currentViewState_ != pendingState) {
        isFullScr_ = isFullScreen;
        TGLog::log("Click recieved by an already active action controller");
        return;
    }
    // The state goes to loading before the URL is classified, so the modifier shows clicking while
    // redirects are followed.
    setCurrentViewState(loadingState);
    alternateUrl_ = alternateURL;
    clickType_ = clickType;
    isFullScr_ = isFullScreen;
    clickAction_ = clickActionForURLTypeString(url, clickType);
    // The action chosen from a type word is kept in clickAction_. Redirects are still followed
    // when no URL rule matches, and connectionSucceededWithStatusCode falls back to clickAction_
    // if the final URL matches no rule either.
    doAction(clickAction_, url, true);
}

void TGActionController::stop() {
    auto keepAlive = weak_from_this().lock();
    // Observers and retries are removed before the state goes back to pending. From a loading or
    // active state, that reset runs through inactive first, as setCurrentViewState shows.
    removeAllEventObservers();
    platform::RunLoop::main().cancelPerforms(this, kDoHandleNativeAction);
    if (currentViewState_ != pendingState)
        setCurrentViewState(pendingState);
    // The member is emptied before the follower's stop() runs, so anything reached from that call
    // already finds no follower.
    if (auto follower = std::move(redirectFollower_))
        follower->stop();
    redirectFollower_.reset();
    clickType_.reset();
    stopMoviePlayback();
    currentUrl_.reset();
}

void TGActionController::doAction(int action, const platform::URL& url, bool followRedirects) {
    auto keepAlive = shared_from_this();
    // A click that reaches this point while the ad is dismissing or dismissed is recorded with
    // reason "dismissed" and ends without opening anything.
    if (adIsLeaving()) {
        recordFailedClick({{"type", url.scheme()}, {"url", url.absoluteString()}, {"reason", "dismissed"}});
        setCurrentViewState(inactiveState);
        return;
    }
    // currentUrl_ is kept for the failed-video record in recievedInactiveNotification.
    currentUrl_ = url;
    // followRedirects is true only for a click's first try and for links routed from the browser.
    // The follower's answers come back with false, so a URL that is still vague gets the stored
    // action instead of another round.
    if (followRedirects && clickActionForURL(url) == kActionNone) {
        TGLog::log("Following redirects for insufficiently specific URL: " + url.absoluteString());
        if (browserView_ && browserView_->activityIndicator())
            browserView_->activityIndicator()->startAnimating();
        if (redirectFollower_)
            redirectFollower_->stop();
        redirectFollower_.reset();
        // Any earlier follower is stopped before the new one is made, so only one follows at a
        // time. The new follower holds the controller weakly.
        redirectFollower_ = TGRedirectFollower::create(url, weak_from_this());
        return;
    }
    TGLog::log(platform::formatString("Performing action: %d for URL: %s", action, url.absoluteString().c_str()));
    // The state goes active before the handler runs. A handler that fails then sets inactive, so a
    // failure always ends inactive.
    setCurrentViewState(activeState);
    clickAction_ = action;
    switch (action) {
    case kActionYoutube:
        handleYoutubeAction(url);
        return;
    case kActionVideo:
        handleVideoAction(url);
        return;
    case kActionNative:
        handleNativeAction(url);
        return;
    case kActionTel:
        handleTelAction(url);
        return;
    case kActioniTunes:
        handleiTunesAction(url);
        return;
    case kActionGMap:
        handleGMapAction(url);
        return;
    case kActionApplication:
        handleApplicationAction(url);
        return;
    // Any action not listed above, including kActionUri and kActionNone, opens the URL in the
    // in-app browser.
    default:
        handleUriAction(url);
        return;
    }
}

// ---- Redirects ----

bool TGActionController::shouldFollowRedirect(const platform::URL& url) {
    // This answers whether to keep following. A URL with its own rule ends the follow and is acted
    // on at once; a vague one lets the follow go on.
    const int action = clickActionForURL(url);
    if (action == kActionNone)
        return true;
    TGLog::log("Click action found for URL: " + url.absoluteString());
    doAction(action, url, false);
    return false;
}

void TGActionController::connectionSucceededWithStatusCode(const platform::URL& url, int statusCode) {
    auto keepAlive = shared_from_this();
    TGLog::log(platform::formatString("Finished following redirects with StatusCode: %d URL: %s", statusCode,
                                      url.absoluteString().c_str()));
    // The follower is moved out before cancelRequest, so the controller no longer holds it when
    // doAction runs below.
    if (auto follower = std::move(redirectFollower_))
        follower->cancelRequest();
    // The final URL's own rule wins. Otherwise the click's earlier choice is used, and kActionNone
    // there ends up in the browser.
    int action = clickActionForURL(url);
    if (action == kActionNone)
        action = clickAction_;
    // Any 4xx or 5xx status, 404 for example, is recorded under "statusCode" and then handled as a
    // failed connection with no error. That path records reason "failedconnection" and shows the
    // cannot-open alert.
    if (statusCode >= 400 && statusCode <= 599) {
        if (auto events = adEventCollection())
            events->failedClickRecord().addMessage(std::to_string(statusCode), "statusCode");
        connectionFailedWithError(url, std::nullopt);
        return;
    }
    doAction(action, url, false);
}

void TGActionController::connectionFailedWithError(const std::optional<platform::URL>& url,
                                                   const std::optional<platform::Error>& error) {
    auto keepAlive = shared_from_this();
    if (auto follower = std::move(redirectFollower_))
        follower->cancelRequest();
    // Only an unsupported-URL error for a URL the device reports it can open is handed to
    // handleApplicationAction. Every other failure, and a missing error, is recorded and shown as
    // a page that cannot be opened.
    if (error && error->domain == platform::kURLErrorDomain && error->code == platform::kURLErrorUnsupportedURL &&
        url && isSupportedByDevice(url->absoluteString())) {
        TGLog::log("Attempting to open [" + url->absoluteString() + "] after recieving error code UnsupportedURL");
        handleApplicationAction(*url);
        return;
    }
    TGLog::log("Connection Failed.");
    recordFailedClick({{"type", clickType_},
                       {"url", url ? std::optional(url->absoluteString()) : std::nullopt},
                       {"reason", "failedconnection"}});
    cannotOpenPage();
}

// ---- Handlers ----

void TGActionController::handleUriAction(const platform::URL& url) {
    TGLog::log("URI Action: " + url.absoluteString());
    initializeBrowser(true);
    // The browser view may still be missing after initializeBrowser; then nothing loads and the
    // state stays active.
    if (!browserView_)
        return;
    if (auto web = browserView_->webContent())
        web->loadRequest(platform::URLRequest(url, platform::URLRequestCachePolicy::UseProtocolCachePolicy,
                                              kTimeoutInterval));
    browserView_->setSafariUrl(url);
}

// The native action tries at once and again after kNativeRetryDelay. The retry is scheduled before
// the first try, so a refusal's cancelPerforms in doHandleNativeAction removes it. A resign-active
// notification also cancels it, and becoming active again ends the click.
void TGActionController::handleNativeAction(const platform::URL& url) {
    TGLog::log("Native Action: " + url.absoluteString());
    listenForApplicationCallbacks();
    std::weak_ptr<TGActionController> weak = weak_from_this();
    platform::RunLoop::main().performAfter(
        kNativeRetryDelay,
        [weak, url] {
            if (auto self = weak.lock())
                self->doHandleNativeAction(url);
        },
        this, std::string(kDoHandleNativeAction));
    doHandleNativeAction(url);
}

void TGActionController::doHandleNativeAction(const platform::URL& url) {
    TGLog::log("Handling URL: " + url.absoluteString());
    if (!platform::Application::shared().openURL(url.absoluteString())) {
        // A refused URL is not tried again.
        platform::RunLoop::main().cancelPerforms(this, kDoHandleNativeAction);
        cannotOpenPage();
    }
}

void TGActionController::handleTelAction(const platform::URL& original) {
    TGLog::log("Call Action: " + original.absoluteString());
    const std::string cleaned = platform::replaceAll(original.absoluteString(), "localhost/", "");
    auto url = platform::URL::parse(cleaned).value_or(original);
    if (isSupportedByDevice(url.absoluteString())) {
        listenForApplicationCallbacks();
        openURL(url);
        return;
    }
    // When the device can't open the URL, the part after the scheme is what gets copied to the
    // pasteboard and shown in the alert's %s.
    const std::string number = url.resourceSpecifier();
    TGLog::info("Device cannot make telephone/sms connection to:[" + number + "]");
    recordFailedClick({{"type", url.scheme()}, {"url", cleaned}, {"reason", "unsupported"}});
    platform::Pasteboard::generalPasteboard().setString(number);
    showAlert(std::string(kNoTelephoneTitle), platform::formatString(std::string(kNumberCopied).c_str(), number.c_str()));
    setCurrentViewState(inactiveState);
}

void TGActionController::handleiTunesAction(const platform::URL& url) {
    TGLog::log("iTunes Action: " + url.absoluteString());
    // The URL is handed straight to the system. The observed callbacks end the click when the
    // application becomes active again.
    listenForApplicationCallbacks();
    openURL(url);
}

void TGActionController::handleGMapAction(const platform::URL& url) {
    TGLog::log("Map Action: " + url.absoluteString());
    listenForApplicationCallbacks();
    openURL(url);
}

// This tries the URL, then the alternate URL given with the click. With neither openable, it
// records reason "unsupported" with both URLs and shows the cannot-open alert.
void TGActionController::handleApplicationAction(const platform::URL& url) {
    TGLog::log("Application Action: " + url.absoluteString());
    if (isSupportedByDevice(url.absoluteString())) {
        listenForApplicationCallbacks();
        openURL(url);
        return;
    }
    if (alternateUrl_ && isSupportedByDevice(alternateUrl_->absoluteString())) {
        TGLog::info("Device cannot open URI:[" + url.absoluteString() + "] defaulting to alternate URI:[" +
                    alternateUrl_->absoluteString() + "]");
        listenForApplicationCallbacks();
        openURL(*alternateUrl_);
        return;
    }
    recordFailedClick({{"type", "app"},
                       {"url", url.absoluteString()},
                       {"alt-url", alternateUrl_ ? std::optional(alternateUrl_->absoluteString()) : std::nullopt},
                       {"reason", "unsupported"}});
    cannotOpenPage();
}

void TGActionController::handleVideoAction(const platform::URL& url) {
    TGLog::log("Video Action: " + url.absoluteString());
    // Any earlier player is torn down first. The new one is not presented until it reports
    // prepared, when notificationCallback calls startMoviePlayback.
    stopMoviePlayback();
    mpvc_ = platform::MoviePlayerViewController::create(url);
    mpc_ = mpvc_->moviePlayer();
    // The player's address is both the filter for these three observations and the sender
    // stopMoviePlayback removes them by.
    const void* sender = mpc_.get();
    observe(platform::MPMoviePlayerPlaybackStateDidChangeNotification, sender);
    observe(platform::MPMediaPlaybackIsPreparedToPlayDidChangeNotification, sender);
    observe(platform::MPMoviePlayerPlaybackDidFinishNotification, sender);
}

void TGActionController::handleYoutubeAction(const platform::URL& url) {
    TGLog::log("Youtube Action: " + url.absoluteString());
    auto videoId = extractParamFromUrl("v", url);
    // Only a real video id goes into the page; anything else is shown as the page it is.
    if (!videoId || !isVideoId(*videoId)) {
        TGLog::log("Not a video id; showing the page instead: " + url.absoluteString());
        handleUriAction(url);
        return;
    }
    // The browser is built without showing it, so the failure paths below never show an empty
    // browser; showBrowser runs only after the page is set.
    initializeBrowser(false);
    auto adaptor = delegateAdaptor_.lock();
    if (!browserView_ || !browserView_->webContent())
        return;
    // The prompt is the adaptor's when it gives one, else the default. It is HTML-escaped because
    // it is written into the page.
    const std::string prompt = (adaptor ? adaptor->getPlayVideoPrompt() : std::nullopt)
                                   .value_or(std::string(kDefaultPlayVideoPrompt));
    const int orientation = static_cast<int>(platform::Application::shared().statusBarOrientation());
    const std::string word = orientation == 1 || orientation == 2 ? "portrait" : "landscape";
    const auto size = browserView_->bounds().size;
    // The player's width is the browser's shorter side, and its height is three quarters of that
    // with integer division. A 320 by 480 browser gives 320 by 240, and a width of 321 gives a
    // height of 240.
    const int width = static_cast<int>(std::min(size.width, size.height));
    const int height = width * 3 / 4;
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    auto& files = TGLanternFileManager::instance();
    // The values fill the page file's slots in this order: width, orientation word, width, height,
    // video id, width, height, prompt. No page answers the cannot-open alert.
    auto page = files.fillFile(kYoutubeFile, {w, word, w, h, *videoId, w, h, platform::escapeHTML(prompt)});
    if (!page) {
        cannotOpenPage();
        return;
    }
    // The video page reads the support files of its base folder only.
    const auto base = files.uiWebViewBaseUrl();
    browserView_->webContent()->setReadableFolder(base ? files.readableFolder() : platform::ReadableFolder());
    browserView_->webContent()->loadHTMLString(*page, base);
    browserView_->setSafariUrl(url);
    showBrowser();
}

// ---- Notifications ----

void TGActionController::observe(std::string_view name, const void* sender) {
    // Each registration's token goes into observers_, so removeAllEventObservers can undo it. The
    // callback holds the controller weakly, so a notification after it is gone does nothing.
    std::weak_ptr<TGActionController> weak = weak_from_this();
    observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name,
        [weak](const platform::Notification& notification) {
            if (auto self = weak.lock())
                self->notificationCallback(notification);
        },
        sender, this));
}

void TGActionController::listenForApplicationCallbacks() {
    // These are registered anew on each native, store, map, telephone or application action, and
    // stop() removes them along with every other token.
    observe(platform::kApplicationDidBecomeActiveNotification);
    observe(platform::kApplicationWillResignActiveNotification);
}

void TGActionController::removeAllEventObservers() {
    for (auto token : observers_)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    observers_.clear();
}

void TGActionController::notificationCallback(const platform::Notification& notification) {
    auto keepAlive = shared_from_this();
    TGLog::log("=> Notification: " + notification.name);
    const std::string& name = notification.name;
    if (name == platform::kApplicationDidBecomeActiveNotification) {
        // Becoming active again ends the click as inactive.
        recievedInactiveNotification(notification.userInfo);
    } else if (name == platform::kApplicationWillResignActiveNotification) {
        // Resigning active only cancels the pending native retry; the click stays under way.
        platform::RunLoop::main().cancelPerforms(this, kDoHandleNativeAction);
    } else if (name == platform::MPMediaPlaybackIsPreparedToPlayDidChangeNotification) {
        if (mpc_ && mpc_->isPreparedToPlay())
            startMoviePlayback();
    } else if (name == platform::MPMoviePlayerPlaybackDidFinishNotification) {
        auto reason = notification.userInfo.find(platform::MPMoviePlayerPlaybackDidFinishReasonUserInfoKey);
        // A finish with the error reason shows the alert first. Every finish then tears down the
        // player and ends the click.
        if (reason != notification.userInfo.end() && reason->second.integer() == kPlaybackErrorReason)
            showAlert(std::string(kPlaybackErrorTitle), std::string(kPlaybackErrorMessage));
        moviePlaybackDidStop(notification.userInfo);
    } else if (name == platform::MPMoviePlayerPlaybackStateDidChangeNotification) {
        // Stopped goes straight to the inactive state, whose stop() also ends the player when no
        // browser is up. Interrupted tears down the player first. Other states are only logged.
        const int state = mpc_ ? static_cast<int>(mpc_->playbackState()) : 0;
        TGLog::log(platform::formatString("=>   Playback State: %d", state));
        if (state == static_cast<int>(platform::MoviePlaybackState::Stopped))
            recievedInactiveNotification(notification.userInfo);
        else if (state == static_cast<int>(platform::MoviePlaybackState::Interrupted))
            moviePlaybackDidStop(notification.userInfo);
    }
}

void TGActionController::startMoviePlayback() {
    // If the ad is leaving, the player is torn down and the click ends instead of playing.
    if (adIsLeaving()) {
        moviePlaybackDidStop({});
        return;
    }
    if (!mpvc_ || !mpc_)
        return;
    // The player view is presented from the modal browser's controller when one exists, else from
    // the adaptor's responding controller. It is presented only once, tracked by mpvcPresenter_,
    // and play() is called even when there is no presenter.
    std::shared_ptr<platform::ViewController> presenter = modalViewController_;
    if (!presenter)
        if (auto adaptor = delegateAdaptor_.lock())
            presenter = adaptor->respondingViewController();
    if (presenter && !mpvcPresenter_) {
        mpvcPresenter_ = presenter;
        platform::presentMoviePlayerViewControllerAnimated(*presenter, mpvc_);
    }
    mpc_->play();
}

void TGActionController::moviePlaybackDidStop(const platform::Dictionary& userInfo) {
    stopMoviePlayback();
    recievedInactiveNotification(userInfo);
}

void TGActionController::stopMoviePlayback() {
    // This does nothing for members already empty, which lets the destructor, stop() and
    // handleVideoAction call it at any time. The observers are removed by name and by the player
    // as sender.
    if (mpc_)
        for (auto name : {platform::MPMoviePlayerPlaybackStateDidChangeNotification,
                          platform::MPMediaPlaybackIsPreparedToPlayDidChangeNotification,
                          platform::MPMoviePlayerPlaybackDidFinishNotification})
            platform::NotificationCenter::defaultCenter().removeObserver(this, name, mpc_.get());
    if (auto presenter = std::move(mpvcPresenter_))
        platform::dismissMoviePlayerViewControllerAnimated(*presenter);
    mpvcPresenter_.reset();
    mpvc_.reset();
    if (auto player = std::move(mpc_)) {
        player->stop();
        player->setInitialPlaybackTime(-1.0);
    }
    mpc_.reset();
}

void TGActionController::recievedInactiveNotification(const platform::Dictionary& userInfo) {
    // A userInfo that carries the player's error key also records a failed video click with the
    // current URL. Either way the state goes to inactive.
    if (userInfo.count(platform::kMoviePlayerErrorUserInfoKey))
        recordFailedClick({{"type", "video"},
                           {"url", currentUrl_ ? std::optional(currentUrl_->absoluteString()) : std::nullopt}});
    setCurrentViewState(inactiveState);
}

// ---- The in-app browser ----

void TGActionController::initializeBrowser(bool show) {
    auto adaptor = delegateAdaptor_.lock();
    // The modal controller and browser view are made once and reused. The view's frame comes from
    // the modal view's bounds at creation.
    if (!modalViewController_) {
        modalViewController_ = TGModalViewController::create(adaptor ? adaptor->respondingViewController() : nullptr,
                                                             nullptr, weak_from_this());
        if (adaptor)
            modalViewController_->setTransition(adaptor->transition());
    }
    if (!browserView_)
        browserView_ = TGBrowserView::create(adaptor, weak_from_this(), modalViewController_->view()->bounds(),
                                             isFullScr_);
    // The browser is re-added and re-made the web delegate on every call, whether it was just
    // created or reused.
    modalViewController_->view()->addSubview(browserView_);
    if (auto web = browserView_->webContent())
        web->setDelegate(weak_from_this());
    // The layout runs now, so that sizes read right after, such as the bounds handleYoutubeAction
    // reads, are laid out.
    browserView_->setNeedsLayout();
    browserView_->layoutIfNeeded();
    if (show)
        showBrowser();
}

void TGActionController::showBrowser() {
    if (browserView_)
        browserView_->showBrowser();
    if (modalViewController_)
        modalViewController_->showModalView(true);
}

void TGActionController::hideBrowser() {
    auto keepAlive = shared_from_this();
    if (browserView_)
        browserView_->hideBrowser();
    if (modalViewController_)
        modalViewController_->hideModalView(true);
}

bool TGActionController::webViewShouldStartLoadWithRequestNavigationType(platform::WebView&,
                                                                         const platform::URLRequest& request,
                                                                         platform::WebViewNavigationType type) {
    auto keepAlive = shared_from_this();
    const auto& url = request.url();
    TGLog::log(platform::formatString("Webview Requesting NavigationType: %d for URL: %s", static_cast<int>(type),
                                      url.absoluteString().c_str()));
    const std::string scheme = url.scheme();
    // On the bridge scheme, only a path whose text after its first character is "dismiss:" closes
    // the browser and stops that load. Any other bridge URL loads.
    if (scheme == TGAdView::kBridgeScheme) {
        const std::string path = url.path();
        if (path.size() > 1 && path.substr(1) == "dismiss:") {
            hideBrowser();
            return false;
        }
        return true;
    }
    // A non-file URL updates the browser's kept URL. A link click or other navigation whose URL
    // has its own non-URI action leaves the page and goes through doAction, which performs it at
    // once since a rule matched. File URLs always load.
    if (scheme != "file") {
        if (browserView_)
            browserView_->setSafariUrl(url);
        if (type == platform::WebViewNavigationType::LinkClicked || type == platform::WebViewNavigationType::Other) {
            const int action = clickActionForURL(url);
            if (action != kActionNone && action != kActionUri) {
                TGLog::log("Routing UIWebView call through action resolver");
                doAction(action, url, true);
                return false;
            }
        }
    }
    return true;
}

void TGActionController::webViewDidStartLoad(platform::WebView&) {
    if (browserView_ && browserView_->activityIndicator())
        browserView_->activityIndicator()->startAnimating();
}

void TGActionController::webViewDidFinishLoad(platform::WebView&) {
    if (browserView_ && browserView_->activityIndicator())
        browserView_->activityIndicator()->stopAnimating();
}

// A failed load only stops the indicator; no alert is shown and the state does not change.
void TGActionController::webViewDidFailLoadWithError(platform::WebView&, const platform::Error&) {
    if (browserView_ && browserView_->activityIndicator())
        browserView_->activityIndicator()->stopAnimating();
}

void TGActionController::modalViewWillAppear(bool) {
    // The sync state is protected while the modal view animates in or out and unprotected once it
    // has appeared or disappeared. Appearing also marks the click active.
    setCurrentSyncState(protectedState);
    setCurrentViewState(activeState);
}

void TGActionController::modalViewDidAppear(bool) {
    setCurrentSyncState(unprotectedState);
}

void TGActionController::modalViewWillDisappear(bool) {
    setCurrentSyncState(protectedState);
}

void TGActionController::modalViewDidDisappear(bool) {
    auto keepAlive = shared_from_this();
    // The browser is taken out of its superview and released before the state changes.
    if (auto browser = std::move(browserView_))
        browser->removeFromSuperview();
    browserView_.reset();
    // The modal view controller is still inside this callback: it is let go on the next turn.
    if (auto modal = std::move(modalViewController_))
        platform::RunLoop::main().perform([modal] {});
    modalViewController_.reset();
    // With browserView_ now empty, inactive reaches the modifier, and stop() readies the
    // controller for the next click.
    setCurrentViewState(inactiveState);
    setCurrentSyncState(unprotectedState);
}

void TGActionController::modalViewBeganAnimation() {
    // Animation start and end bracket a protected sync state, as appearing and disappearing do.
    setCurrentSyncState(protectedState);
}

void TGActionController::modalViewFinishedAnimation() {
    setCurrentSyncState(unprotectedState);
}

} // namespace tangent
