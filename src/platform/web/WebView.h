#pragma once
// A view that shows a web page: it loads HTML (a string with a base URL, a request over the
// network, a file: URL from disk, about:blank), builds the page's document with a real HTML
// parser and runs the page's scripts in a fresh JavaScript context per page. The context has
// the browser objects that ad pages use: window (the global object), document (elements by
// id and tag, attributes, style, innerHTML, createElement, appendChild, removeChild,
// textContent), location (href read and write), navigator (userAgent), Image, timers
// (setTimeout, setInterval and their clear functions, on the run loop) and console.log (to
// the platform log). Inline and src scripts run in document order, then the body's onload.
// The whole page is parsed before its first script runs, so a script also sees the elements
// that follow it. A src script is fetched when its turn comes: from disk for a file: URL, and
// asynchronously over the network otherwise, the page's scripts and its did-finish waiting
// for it while the main run loop goes on. A page fetches at most kMaximumScriptSources
// sources from the network, within kScriptSourcesTimeBudgetSeconds of the run loop's clock in
// all (each also fails after kScriptFetchTimeoutSeconds without a reply); the sources past
// either bound are skipped and logged, and the rest of the page runs.
//
// Local files: the view reads files only inside the one folder its owner granted it with
// setReadableFolder (see ReadableFolder.h), and none at all by default. Every file: load is
// held to it, whatever chose the URL (the app, a page, a reply field, a delegate's answer):
// loadRequest, history moves and reloads, and each page's navigations, scripts and images. A
// file outside it fails with -1102 (kURLErrorNoPermissionsToReadFile) after did-start, so the
// caller's failure path (an alert, a closed browser) runs. Redirects never lead to a file: the
// connection refuses them (URLConnection.h).
// Within that folder, a page loaded from the network (or from a string without a file: base
// URL) never loads a file: URL, and a page loaded from disk (or from a string with a file:
// base URL) loads only files inside the folder of its URL. The rule holds for the page's
// navigations (links, location changes, forms, window.open), its src scripts, its images and
// new Image(): a refused navigation is logged and never offered to the delegate, a refused
// script is skipped, a refused image reports an error. A load the app makes with a URL a page
// chose (a bridge command's, a click-through's) names that page: loadRequest(request,
// forPage) also follows the page's rule, and a file: URL outside that page's folder fails
// with -1102 after did-start.
//
// Navigation: every navigation (an API load, a link click, a script's change of location,
// a form submission, window.open, back, forward, reload), custom schemes such as message
// URLs included, is first offered to the delegate's should-start-load question with its
// navigation type; a refused one leaves the current page as it is. A script's navigation is
// queued and handled on a later run-loop turn, never inside the script's own evaluation.
// An allowed navigation to a scheme the view cannot load fails with -1002.
//
// Threads and callbacks: main thread only. Every delegate callback arrives on the main run
// loop on a turn later than the call that caused it: should-start, then did-start, then one
// of did-finish or did-fail. An HTTP status outside 200-299 fails the load (-1011), a page
// over kMaximumPageBytes fails (-1103), a missing file fails (-1100).
//
// A person's tap and a page's own navigation: while should-start is asked, the delegate can
// tell a navigation that a person's tap on the page brought about (the link or form the tap
// followed, or what the tapped element's handlers asked for in that same turn) from one the
// page made on its own (its timers, loads and reloads, its scripts' own clicks, a javascript:
// URL) with navigationFollowsPersonsTap(); an API load is neither. A delegate that opens a
// browser for a navigation asks it, so a page never opens one (nor, in it, a fresh page with a
// fresh budget) without a person's tap.
//
// A page's own navigations are offered after that page's did-finish; an API call (a load,
// stopLoading, back, forward, reload) drops the page navigations still waiting.
//
// Replacing and stopping: a new load replaces the current one once the delegate has allowed
// it; the replaced load, when it had started, then fails with -999 just before the new one's
// did-start (a load ended by stopLoading fails so on a later turn), and nothing else of it
// (network replies, its page's timers and image loads) reaches the view or the delegate.
// Loading a new page destroys the old page's script context with its timers.
//
// Bounds: a page runs in the view's page host, a process of its own (PageProcess.h): its
// scripts, the engine's built-ins they call, its document and the layout of what it made live
// there, and the app asks it one command at a time (a load, a timer, a load's end, a handler,
// an evaluation, a click, a copy of its document) with a deadline. Every command runs under
// kScriptTimeBudgetSeconds, and all the commands of the pages the view shows share one budget
// over the view's life (ScriptBudget.h; a reload or a page's navigation does not refill it, a
// fresh load by the app does), with all pages of the process held to one more, so a script
// that comes back by a timer or handler, or by reloading its page, spends the same time. A
// script that runs over, such as an endless loop, is stopped and reported in the log, and the
// page goes on; a host that does not answer by the deadline (a built-in running on) or grows
// past its memory ceiling (its document included) is killed there and then. A page whose
// scripts keep running over, or whose host was killed, is stopped for good: none of its
// scripts, timers or handlers runs again, evaluations in it answer "", the log says why, and
// the delegate is told did-fail (kWebViewErrorDomain, kWebViewErrorScriptsStopped) on a later
// turn, after its did-finish when it had loaded, instead of it when it had not. The view keeps
// showing the last copy of the page's document it read. A page's script memory is capped at
// kMaximumScriptHeapBytes.
//
// What a page asks the app to carry out is the page's work too: the app's processor time on its
// commands (sending them, reading the answers, carrying out what they ask), on offering its
// navigations to the delegate and on building and drawing what it made is charged to the same
// budget, on either clock. A javascript: URL runs as a command the page brought about, like a
// timer. Each kind of effect (image loads, navigations and windows, javascript: URLs, script
// sources, timers) has a cap per command and in flight per page (WebPage.h's kPageEffectCaps):
// a page that asks past one is stopped for good as above, so what the view keeps for a page
// stays bounded however much it asks.
//
// What the view shows of a page (its picture, its links for the text screen and `tap`, what
// document() answers) is read from a copy of the page's document that the host makes within
// the bounds of PageChannel.h, asked again only when the page changed it: a page that made
// megabytes of text costs every screen a bounded amount.
//
// Requests: every request the view offers to should-start and then loads, and every script
// and image it fetches for a page, carries the view's one user-agent text (kUserAgent) as
// "User-Agent", unless the request given to loadRequest already names its own.
//
// Page behaviour flags (inline media playback, media playback needing a user action, data
// detectors) are stored and readable; the pages shown here play no media and detect
// nothing, so they change nothing else. The first subview is the view's scroll view, whose
// scrolling, bouncing and scroll-to-top settings callers switch; it covers the view, takes
// no touches of its own (they reach the web view) and draws nothing.
//
// Look: like the platform's web view, a new view is opaque with a white background (a plain
// view's background is clear); see drawPicture.
//
// Ownership: the view owns its page; the delegate is held weakly. Create with make_shared.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/ReadableFolder.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"
#include "platform/web/Dom.h"
#include "platform/web/PageChannel.h"

namespace platform {

class WebView;

// The web view's own failures: a page whose scripts were stopped for good (see the class comment).
inline constexpr const char* kWebViewErrorDomain = "WebViewErrorDomain";
inline constexpr std::int64_t kWebViewErrorScriptsStopped = 1;
// Whether `error` is the failure of a page whose scripts were stopped for good.
inline bool isScriptsStoppedError(const Error& error) {
    return error.domain == kWebViewErrorDomain && error.code == kWebViewErrorScriptsStopped;
}

// How a navigation came about: WebViewNavigationType (PageChannel.h, which the page host reads too).

// The web view's delegate: one method per event, each optional (should-start answers true
// unless overridden). Held weakly by the view; every call arrives on the main run loop on a
// turn later than the call that caused it, and none arrives for a load after it was replaced
// or stopped (beyond its own -999 failure). An exception thrown here is caught and logged
// (from should-start it counts as a refusal).
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    // Asked before every navigation; false refuses it.
    virtual bool webViewShouldStartLoadWithRequestNavigationType(WebView&, const URLRequest&,
                                                                 WebViewNavigationType) {
        return true;
    }
    virtual void webViewDidStartLoad(WebView&) {}
    virtual void webViewDidFinishLoad(WebView&) {}
    virtual void webViewDidFailLoadWithError(WebView&, const Error&) {}
};

// What the view would turn into links (the platform's bits).
enum DataDetectorTypes : unsigned {
    kDataDetectorTypeNone = 0,
    kDataDetectorTypePhoneNumber = 1 << 0,
    kDataDetectorTypeLink = 1 << 1,
    kDataDetectorTypeAddress = 1 << 2,
    kDataDetectorTypeCalendarEvent = 1 << 3,
    kDataDetectorTypeAll = ~0u,
};

class WebView : public View {
public:
    static constexpr std::size_t kMaximumPageBytes = 4 * 1024 * 1024;
    // The history keeps at most this many pages to come back to; the oldest go first. Pages
    // loaded from a string keep their text: the shown page and the one behind it keep theirs
    // whatever its size (one step back always works, as from an ad's page to the page it
    // opened), and older pages stay only while all the text kept is within
    // kMaximumHistoryTextBytes. A view that lives as long as the app and loads page after page
    // of its own text, such as a banner's, so holds a few pages' text, not fifty: an ad's page
    // is about 16 KB, so the bound keeps about eight of them to go back through, more than a
    // person goes back in one ad's view, and what such a view holds stops growing within hours.
    static constexpr std::size_t kMaximumHistoryEntries = 50;
    static constexpr std::size_t kMaximumHistoryTextBytes = 128 * 1024;
    // A page's bounds that its host enforces too (PageChannel.h).
    static constexpr std::size_t kMaximumScriptBytes = pagechannel::kMaximumScriptBytes;
    static constexpr double kScriptTimeBudgetSeconds = pagechannel::kScriptTimeBudgetSeconds;
    static constexpr std::size_t kMaximumScriptHeapBytes = pagechannel::kMaximumScriptHeapBytes;
    static constexpr std::size_t kMaximumScriptSources = 32;
    static constexpr double kScriptSourcesTimeBudgetSeconds = 20.0;
    static constexpr double kScriptFetchTimeoutSeconds = 10.0;
    // Pictures of a page: the size of its text, in points, when the page gives none.
    static constexpr double kPageFontSize = 16;
    static constexpr std::string_view kUserAgent = pagechannel::kUserAgent;

    explicit WebView(const Rect& frame = {});
    ~WebView() override;

    void setDelegate(std::weak_ptr<WebViewDelegate> delegate);
    std::shared_ptr<WebViewDelegate> delegate() const;

    // ---- Local files (see the class comment) ----
    // The folder this view and its pages may read files from; loads already shown keep the
    // folder they were loaded under.
    void setReadableFolder(ReadableFolder folder);
    const ReadableFolder& readableFolder() const;

    // ---- Loading ----
    void loadRequest(const URLRequest& request);
    // Loads `request`, whose URL the page at `forPage` chose, under that page's local-file
    // rule (see the class comment).
    void loadRequest(const URLRequest& request, const URL& forPage);
    // Shows `html`; relative URLs in it resolve against `baseURL` (about:blank when absent).
    void loadHTMLString(std::string html, const std::optional<URL>& baseURL);
    void stopLoading();
    void reload();
    void goBack();
    void goForward();
    bool canGoBack() const;
    bool canGoForward() const;
    // The bytes of page text the history holds to come back to, each shared copy counted once.
    std::size_t historyTextBytes() const;
    bool isLoading() const;
    // The request of the page being loaded or shown (nullopt before the first load).
    std::optional<URLRequest> request() const;
    bool scalesPageToFit() const { return scalesPageToFit_; }
    void setScalesPageToFit(bool scales) { scalesPageToFit_ = scales; }

    // ---- Page behaviour flags (see the class comment) ----
    bool allowsInlineMediaPlayback() const { return allowsInlineMediaPlayback_; }
    void setAllowsInlineMediaPlayback(bool allows) { allowsInlineMediaPlayback_ = allows; }
    bool mediaPlaybackRequiresUserAction() const { return mediaPlaybackRequiresUserAction_; }
    void setMediaPlaybackRequiresUserAction(bool required) { mediaPlaybackRequiresUserAction_ = required; }
    unsigned dataDetectorTypes() const { return dataDetectorTypes_; }
    void setDataDetectorTypes(unsigned types) { dataDetectorTypes_ = types; }
    // The scroll view that is the view's first subview (unless a caller moved it away).
    const std::shared_ptr<ScrollView>& scrollView() const { return scrollView_; }

    // ---- The local-file rule (see the class comment) ----
    // The folder a page at `pageURL` may load files from, as the URL names it (text: what it
    // leads to on the disk is judged when the folder is opened): the URL's own folder when its
    // path ends in "/", else the folder of the file it names; nullopt for a page that is not a
    // file: page, which loads no file at all.
    static std::optional<std::filesystem::path> fileFolderOfPage(const URL& pageURL);
    // Whether the page at `pageURL` may load `url`: any URL but a file: one, which must name
    // a file that opens beneath that page's folder within `granted` (the folder its web view
    // may read; a link followed only while it stays beneath), or a missing one there. A
    // decision before the load; the load itself reads beneath the page's folder again.
    static bool pageMayLoad(const URL& pageURL, const URL& url, const ReadableFolder& granted);

    // ---- Scripts ----
    // Evaluates `script` in the current page and answers its result as text: "" for
    // undefined, null, any error or when there is no page.
    std::string stringByEvaluatingJavaScriptFromString(std::string_view script);
    // Changes each time the current page runs anything (a script evaluated, a timer, a load's
    // end; WebPage::runMark), and when another page takes its place: while it stays, an
    // evaluation the page answered before would answer the same. 0 with no page.
    std::uint64_t pageRunMark() const;

    // ---- Reading and driving the page (tests, text rendering) ----
    // The copy of the page's document (see the class comment): changing it changes nothing in
    // the page.
    std::shared_ptr<DomNode> document() const;
    std::shared_ptr<DomNode> elementById(std::string_view id) const;
    std::string title() const;
    // While should-start is asked: whether the navigation offered came from a person's tap on
    // the page (see the class comment); false at any other time.
    bool navigationFollowsPersonsTap() const;
    // Clicks an element for a person's tap: runs its click handlers, then (unless a handler returned false or
    // prevented the default) follows the href of the link it is in, or submits the form a
    // submit button belongs to. False when there is no such element on the current page.
    bool clickElement(const std::shared_ptr<DomNode>& element);
    bool clickLinkWithId(std::string_view id);
    // A touch on a link's text, where the picture sets it, follows that link; a touch
    // anywhere else on the page follows its first link (an ad page is one link wide).
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    // The links of the page where its picture sets them: each link's text and the box each of
    // its lines takes (in the view's coordinates, within its block), in page order.
    struct ShownLink {
        std::string label;
        Rect area;
        std::shared_ptr<DomNode> element;
    };
    std::vector<ShownLink> shownLinks() const;
    // The page's links, by their text: `tap <text>` touches a link as it touches a button.
    std::vector<LabelledPart> labelledParts() const override;

    // The page as a picture: its canvas (see PageLook.h: the page's background, else white when
    // the view is opaque, else nothing) and its text block by block down the view, each block
    // in the colour its text takes (PageLook.h), set as a browser sets a page (headings larger
    // and bold, paragraphs and headings spaced by their margins, in the sizes the page gives
    // its text in "px"), wrapped to the view's width inside the body's margin and padding.
    void drawPicture(GraphicsContext& context) const override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<ScrollView> scrollView_;
    bool scalesPageToFit_ = false;
    bool allowsInlineMediaPlayback_ = false;
    bool mediaPlaybackRequiresUserAction_ = true;
    unsigned dataDetectorTypes_ = kDataDetectorTypePhoneNumber;
};

// Starts the page hosts ahead of the next pages (PageProcess::prepareSpare), unless they are
// there. The launch calls it a moment after its first screen is drawn, so that the hosts' start
// (each a process that loads its own libraries and makes its engine) takes no processor time
// from that screen; before then only the first page's host is started ahead. Main thread.
void startPageHostsAhead();
// Starts the host of the first page ahead of it (PageProcess::prepareFirst), unless a host is
// there. The launch calls it as it begins, so that the host's start runs while the launch
// waits for its first replies instead of after the reply that brings the first page. Main
// thread.
void startFirstPageHostAhead();

} // namespace platform
