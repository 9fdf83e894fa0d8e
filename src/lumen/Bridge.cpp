/*
 * Turns the navigations of the client's pages into native work. LMNNotification parses the two
 * message URL forms into a name and string parameters. LMNWebViewDelegate decides each navigation:
 * known message names run an action from its table, and other names are posted on the separate
 * LMNNotificationCenter after a zero delay. LMNOpener is given the delegate's view controller
 * before each decision and opens the browser, web app screens, the mail composer or other
 * applications. Clicks are tracked through a click tracker made on first use, and opening another
 * application waits briefly while click trackings are still active.
 */
#include "lumen/Bridge.h"

#include <algorithm>
#include <cstdio>

#include "lumen/NetworkUtilities.h"
#include "lumen/Request.h"
#include "lumen/Screens.h"
#include "lumen/SignalHooks.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/media/SystemSound.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Orientation.h"

namespace lumen {

namespace {

// The global page function that postJSNotification's script calls with a quoted name and an
// optional JSON argument.
constexpr const char* kReceiveMessageFunction = "LUMA_ReceiveMessage";
// Non-message navigations with a path shorter than this are not reported when the navigation type
// is Other, so a page's own load of a bare host or of "/" (path length 0 or 1) sends no web
// action.
constexpr std::size_t kMinimumReportedPath = 2;

// Lowercases byte by byte; casting each char to unsigned char keeps std::tolower defined for bytes
// above 127.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Copies the string parameters into a platform dictionary, used as notification user info and for
// the JSON of description.
platform::Dictionary toDictionary(const std::map<std::string, std::string>& parameters) {
    platform::Dictionary out;
    for (auto& [k, v] : parameters)
        out[k] = v;
    return out;
}

// An absent key gives nullopt, while a key present with an empty value gives an empty string.
std::optional<std::string> param(const LMNNotification& n, const std::string& key) {
    auto it = n.parameters.find(key);
    if (it == n.parameters.end())
        return std::nullopt;
    return it->second;
}

} // namespace

// ---- LMNNotification ----

std::optional<LMNNotification> LMNNotification::notificationFromURL(const platform::URL& url) {
    LMNNotification n;
    if (isLMSGNotificationURL(url)) {
        auto path = url.path();
        // A path of "" or "/" names nothing and is refused.
        if (path.size() < 2 || path[0] != '/')
            return std::nullopt;
        n.name = path.substr(1);
        n.parameters = LMNNetworkUtilities::dictionaryFromQueryString(url.query());
        return n;
    }
    if (!isLumenNotificationURL(url))
        return std::nullopt;
    // lumen form: the host picks the message and only three hosts are known; any other host is not
    // a message.
    auto host = url.host().value_or("");
    auto query = LMNNetworkUtilities::dictionaryFromQueryString(url.query());
    // launch becomes an "open" in the browser, with the query's "url" moved to "u"; without "url"
    // there is no "u", and openNotification later drops the message.
    if (host == "launch") {
        n.name = "open";
        n.parameters["a"] = "browser";
        if (auto it = query.find("url"); it != query.end())
            n.parameters["u"] = it->second;
    } else if (host == "closecanvas") {
        n.name = "close";
    } else if (host == "log") {
        n.name = "log";
        n.parameters = query;
    } else {
        return std::nullopt;
    }
    return n;
}

// Prints this object's address, the name and the parameters as JSON; the 64-byte head holds the
// fixed text plus any pointer.
std::string LMNNotification::description() const {
    char head[64];
    std::snprintf(head, sizeof head, "LMNNotification<%p>: name:", static_cast<const void*>(this));
    return head + name + " parameters:" + platform::Value(toDictionary(parameters)).toJSON();
}

// ---- LMNNotificationCenter ----

platform::NotificationCenter& LMNNotificationCenter::defaultCenter() {
    // A function-local static made on first use and distinct from the platform's default centre,
    // so observers of page messages only hear messages posted here.
    static platform::NotificationCenter center;
    return center;
}

void LMNNotificationCenter::postNotificationFromURL(const platform::URL& url,
                                                    std::shared_ptr<platform::WebView> object, double delay) {
    std::weak_ptr<platform::WebView> weak = object;
    // Remembers whether a view was given at all: a null object still posts after the delay, while
    // a view destroyed during the delay cancels the posting.
    const bool hadObject = object != nullptr;
    // The view is held weakly, so the pending posting does not extend its life.
    platform::RunLoop::current().performAfter(delay, [url, weak, hadObject] {
        auto strong = weak.lock();
        if (hadObject && !strong)
            return; // the page's view is gone: nobody is left to hear it
        postNotificationFromURL(url, strong);
    });
}

void LMNNotificationCenter::postNotificationFromURL(const platform::URL& url,
                                                    const std::shared_ptr<platform::WebView>& object) {
    // Non-message URLs and unknown lumen hosts post nothing.
    auto n = LMNNotification::notificationFromURL(url);
    if (!n)
        return;
    platform::Notification note{n->name, object, object.get(), toDictionary(n->parameters)};
    defaultCenter().post(note);
}

void LMNNotificationCenter::postJSNotification(const std::string& name,
                                               const std::optional<platform::Dictionary>& userInfo,
                                               platform::WebView& webView) {
    // Example: name "ready" with no information builds "LUMA_ReceiveMessage('ready');"; with
    // information, the JSON follows after a comma. Both parts are escaped before they go into the
    // script.
    std::string script = std::string(kReceiveMessageFunction) + "('" + platform::escapeScriptString(name) + "'";
    if (userInfo)
        script += ", " + platform::escapeJSONForScript(platform::Value(*userInfo).toJSON());
    script += ");";
    webView.stringByEvaluatingJavaScriptFromString(script);
}

// ---- LMNOpener ----

int& LMNOpener::openAppRetryCount() {
    // One counter for the whole process, shared by every opener: retries by one opener count
    // against any other's until an application is opened and the counter is reset.
    static int count = 0;
    return count;
}

void LMNOpener::openNotification(const LMNNotification& notification) {
    // "a" picks the action, "u" the destination and "o" the orientation; all three are read as raw
    // strings.
    auto a = param(notification, "a").value_or("");
    std::optional<platform::URL> url;
    if (auto u = param(notification, "u"))
        url = platform::URL::parse(*u);
    auto html = param(notification, "html");
    // Without a URL that parses, only a web app given inline "html" can still open; anything else
    // is dropped.
    if (!url && !(html && a == "webapp"))
        return;
    auto o = param(notification, "o").value_or("");
    // Any "o" other than "p" or "l", or none at all, allows every orientation.
    int orientation = o == "p" ? kOrientationPortrait : o == "l" ? kOrientationLandscape : kOrientationAny;
    std::optional<platform::URL> clickURL;
    // The destination goes through the shared statistics to get the URL that is actually opened
    // for the click.
    if (url)
        clickURL = LMNStatistics::sharedStatistics().urlForClick(*url);
    // The actions "browser" and "video" both open the in-app browser.
    if (a == "browser" || a == "video") {
        if (clickURL)
            openBrowserToURL(*clickURL, orientation);
    } else if (a == "webapp") {
        if (clickURL)
            openWebApp(*clickURL, orientation);
        else
            openWebAppWithHTML(*html, orientation);
    } else {
        // Any other action, an empty one included, leaves for another application; openApp ignores
        // a missing URL.
        openApp(clickURL);
    }
}

void LMNOpener::openBrowserToURL(const platform::URL& url, int supportedOrientations) {
    auto browser = std::make_shared<LMNBrowserController>();
    browser->setSupportedOrientations(supportedOrientations);
    browser->load(url, referringURL_);
    browser->setDelegateManager(delegateManager_);
    browser->presentFromViewController(viewController_.lock());
}

void LMNOpener::openWebApp(const platform::URL& url, int supportedOrientations) {
    auto screen = std::make_shared<LMNWebAppViewController>();
    screen->setSupportedOrientations(supportedOrientations);
    screen->setDelegateManager(delegateManager_);
    screen->load(url);
    screen->presentFromViewController(viewController_.lock());
}

void LMNOpener::openWebAppWithHTML(const std::string& html, int supportedOrientations) {
    auto screen = std::make_shared<LMNWebAppViewController>();
    screen->setSupportedOrientations(supportedOrientations);
    screen->setDelegateManager(delegateManager_);
    screen->loadHTML(html, std::nullopt);
    screen->presentFromViewController(viewController_.lock());
}

void LMNOpener::openApp(const std::optional<platform::URL>& url) {
    if (!url)
        return;
    // While click trackings are still active, opening is put off by 0.3 s up to three times (about
    // 0.9 s in all), after which it goes ahead anyway; the strong capture of self keeps the opener
    // alive until the retry.
    if (LMNClickTracker::activeTrackings() && openAppRetryCount() < kOpenAppMaximumRetries) {
        ++openAppRetryCount();
        auto self = shared_from_this();
        platform::RunLoop::current().performAfter(kOpenAppRetrySeconds, [self, url] { self->openApp(url); });
        return;
    }
    // The counter is reset before opening, so the next openApp of any opener starts with the full
    // retry budget.
    openAppRetryCount() = 0;
    // The publisher hears willLeaveApplication before the system open, which runs on a later
    // run-loop pass.
    if (delegateManager_)
        delegateManager_->willLeaveApplication();
    auto text = url->absoluteString();
    platform::RunLoop::current().perform([text] { platform::Application::shared().openURL(text); });
}

void LMNOpener::openEmailComposer(const platform::URL& url) {
    auto parent = viewController_.lock();
    if (!parent)
        return;
    std::string rest = url.absoluteString().substr(std::string_view("mailto:").size());
    auto q = rest.find('?');
    // A recipient that fails to decode becomes an empty string.
    std::string recipient = platform::percentDecode(rest.substr(0, q)).value_or("");
    auto fields = LMNNetworkUtilities::dictionaryFromQueryString(
        q == std::string::npos ? std::nullopt : std::optional<std::string>(rest.substr(q + 1)));
    // Splits on commas and drops empty pieces, so "a@x,,b@y," gives two addresses.
    auto split = [](const std::string& text) {
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at <= text.size()) {
            auto end = text.find(',', at);
            auto piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!piece.empty())
                out.push_back(piece);
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        return out;
    };
    auto composer = platform::MailComposeViewController::create();
    // The opener is the composer's delegate through a weak reference; mailComposeController is how
    // the composer gets closed.
    composer->setMailComposeDelegate(weak_from_this());
    composer->setToRecipients({recipient});
    if (fields.count("cc"))
        composer->setCcRecipients(split(fields["cc"]));
    if (fields.count("bcc"))
        composer->setBccRecipients(split(fields["bcc"]));
    if (fields.count("subject"))
        composer->setSubject(fields["subject"]);
    if (fields.count("body"))
        composer->setMessageBody(fields["body"], false);
    composer->setModalTransitionStyle(platform::ModalTransitionStyle::CoverVertical);
    parent->presentModalViewController(composer, true);
}

void LMNOpener::mailComposeController(platform::MailComposeViewController& controller,
                                      platform::MailComposeResult, const std::optional<platform::Error>&) {
    // Whatever the result or error, the composer is dismissed through the controller that
    // presented it.
    if (auto presenter = controller.presentingViewController())
        presenter->dismissModalViewControllerAnimated(true);
}

// ---- LMNWebViewDelegate ----

const std::map<std::string,
               std::function<void(LMNWebViewDelegate&, platform::WebView&, const LMNNotification&)>>&
LMNWebViewDelegate::messageActions() {
    using Action = std::function<void(LMNWebViewDelegate&, platform::WebView&, const LMNNotification&)>;
    // Built once on first use; each action receives the delegate, the view and the parsed message.
    // "click" tracks with spam signals added and "httpTrack" without them; "close" relinquishes
    // the screen only when the delegate's view controller is an LMNViewController.
    static const std::map<std::string, Action> actions = {
        {"click", [](LMNWebViewDelegate& d, platform::WebView&,
                     const LMNNotification& n) { d.trackURLString(param(n, "u").value_or(""), true); }},
        {"close",
         [](LMNWebViewDelegate& d, platform::WebView&, const LMNNotification&) {
             if (auto screen = std::dynamic_pointer_cast<LMNViewController>(d.viewController()))
                 screen->relinquishScreen();
         }},
        {"httpTrack", [](LMNWebViewDelegate& d, platform::WebView&,
                         const LMNNotification& n) { d.trackURLString(param(n, "u").value_or(""), false); }},
        {"log", [](LMNWebViewDelegate&, platform::WebView&,
                   const LMNNotification& n) { platform::logLine(param(n, "string").value_or("")); }},
        {"open", [](LMNWebViewDelegate& d, platform::WebView&,
                    const LMNNotification& n) { d.opener_->openNotification(n); }},
        {"touch", [](LMNWebViewDelegate& d, platform::WebView&,
                     const LMNNotification& n) { d.processTouchSignals(n.parameters); }},
        {"vibrate",
         [](LMNWebViewDelegate&, platform::WebView&, const LMNNotification&) {
             platform::AudioServicesPlaySystemSound(platform::kSystemSoundIDVibrate);
         }},
    };
    return actions;
}

bool LMNWebViewDelegate::webViewShouldStartLoadWithRequestNavigationType(
    platform::WebView& webView, const platform::URLRequest& request, platform::WebViewNavigationType type) {
    // Keeps this delegate alive through the actions below, which may present or relinquish screens
    // that own it.
    auto self = shared_from_this();
    // Any request that carries a User-Agent sets the client-wide agent string, which later
    // requests, such as cached file fetches, send.
    if (auto agent = request.valueForHTTPHeaderField("User-Agent"))
        LMNNetworkUtilities::setUserAgentString(*agent);
    // The opener presents from whatever controller is current at the moment of this navigation.
    opener_->viewController_ = viewController_;
    const auto& url = request.url();
    const auto scheme = lower(url.scheme());
    // Local files never load in these views; about: pages always do.
    if (scheme == "file")
        return false;
    if (scheme == "about")
        return true;
    // Message navigations are always refused as loads: a malformed one does nothing, and a valid
    // one is reported on the platform's default centre with its URL and name before it runs.
    if (LMNNotification::isNotificationURL(url)) {
        auto n = LMNNotification::notificationFromURL(url);
        if (!n)
            return false;
        platform::NotificationCenter::defaultCenter().post(
            platform::Notification{LMNWebViewDelegateDidReceiveWebAction,
                                   {},
                                   &webView,
                                   {{"u", url.absoluteString()}, {"a", n->name}}});
        const auto& actions = messageActions();
        if (auto it = actions.find(n->name); it != actions.end()) {
            it->second(*this, webView, *n);
        } else {
            auto shared = std::dynamic_pointer_cast<platform::WebView>(webView.shared_from_this());
            // Unknown names go to LMNNotificationCenter on the next run-loop pass and are dropped
            // if the view is gone by then.
            LMNNotificationCenter::postNotificationFromURL(url, shared, 0);
        }
        return false;
    }
    if (!(type == platform::WebViewNavigationType::Other && url.path().size() < kMinimumReportedPath))
        platform::NotificationCenter::defaultCenter().post(platform::Notification{
            LMNWebViewDelegateDidReceiveWebAction, {}, &webView, {{"u", url.absoluteString()}}});
    if (scheme == "mailto") {
        opener_->openEmailComposer(url);
        return false;
    }
    if (scheme == "http" || scheme == "https")
        return true;
    // Any other scheme is handed to the system as an application URL, after openApp's wait for
    // trackings.
    opener_->openApp(url);
    return false;
}

void LMNWebViewDelegate::webViewDidFinishLoad(platform::WebView& webView) {
    // Each finished load tells the page the current status bar orientation, so the page starts
    // with window.orientation set.
    notifyWebViewOfOrientationChange(webView, platform::Application::shared().statusBarOrientation());
}

void LMNWebViewDelegate::trackURLString(const std::string& text, bool appendSpamSignals) {
    // Relative or unparsable URLs are ignored.
    auto url = platform::URL::parse(text);
    if (!url || !url->isAbsolute())
        return;
    if (appendSpamSignals)
        if (auto ai = LMNNetworkUtilities::parameterValueForKey("ai", *url)) {
            std::string signal;
            if (lmn_gmcs(*ai, signal))
                url = LMNNetworkUtilities::appendQueryKey(signal, std::nullopt, *url);
        }
    // One tracker per delegate, made for the first tracked URL and reused afterwards.
    if (!tracker_)
        tracker_ = LMNClickTracker::create();
    tracker_->trackURL(*url);
}

int LMNWebViewDelegate::intForKey(const std::string& key,
                                  const std::map<std::string, std::string>& parameters) {
    // Missing keys give -1; present values go through atoi, so "12px" gives 12 and "abc" gives 0.
    auto it = parameters.find(key);
    if (it == parameters.end())
        return -1;
    return std::atoi(it->second.c_str());
}

void LMNWebViewDelegate::processTouchSignals(const std::map<std::string, std::string>& parameters) {
    // A missing coordinate or duration reaches lmn_htg as -1.
    lmn_htg(intForKey("tx", parameters), intForKey("ty", parameters), intForKey("td", parameters));
}

void LMNWebViewDelegate::notifyWebViewOfOrientationChange(platform::WebView& webView,
                                                          platform::InterfaceOrientation orientation) {
    // An orientation outside the platform's four has no angle: the page hears nothing.
    const int number = static_cast<int>(orientation);
    // The check relies on Portrait and LandscapeLeft being the lowest and highest of the four in
    // the enum's numbering.
    if (number < static_cast<int>(platform::InterfaceOrientation::Portrait) ||
        number > static_cast<int>(platform::InterfaceOrientation::LandscapeLeft))
        return;
    char script[160];
    // Overrides window.orientation with a getter that returns the angle in degrees, then calls the
    // page's onorientationchange handler; the 160-byte buffer holds the fixed text and any
    // integer.
    std::snprintf(script, sizeof script,
                  "window.__defineGetter__('orientation',function(){return %i;});window.onorientationchange();",
                  platform::rotationDegrees(orientation));
    webView.stringByEvaluatingJavaScriptFromString(script);
}

} // namespace lumen
