#pragma once
// One loaded page of a WebView, as the app sees it: the page itself (its document and the
// JavaScript context its scripts run in) lives in the web view's page host (PageProcess.h);
// this object asks it, carries out what the page asked for (timers on the main run loop,
// images, script sources, navigations, log lines) and keeps the last copy of its document the
// host sent (PageChannel.h's snapshot), which drawing, the text screen and tests read.
// Internal to the web view; nothing outside platform/web includes it.
//
// Ownership: the web view owns its current page and drops it when another page replaces it;
// dropping it invalidates its timers and cancels its loads, so nothing of an old page runs
// after it is gone (their callbacks hold the page weakly). Main thread only; timers and load
// completions arrive on the main run loop.
//
// Every command to the host is held to the allowance the view's budget gives it (ScriptBudget.h:
// shared by every page the view shows until the app loads a fresh one), at most
// WebView::kScriptTimeBudgetSeconds of the host's processor time: a script that runs over is
// stopped by the host and reported in the log, and the page goes on; a host that spends more
// without answering (a built-in of the engine that runs on), does not answer within the hang
// bound of real time (hangSeconds) or grows past its memory ceiling (a document that grows) is
// killed. A page whose scripts keep running over, or whose host was killed, is
// stopped for good (see stopScripts).
//
// Local files: a page whose URL is a file: URL (a file read from disk, or a string shown with
// a file: base URL) may load files inside the folder of that URL, and nothing else on disk;
// any other page (from the network, about:blank) loads no file: URL at all. On top of that,
// every file it loads lies inside the folder its web view may read (see ReadableFolder.h),
// none when the view was granted none. This holds for its navigations, form submissions,
// script sources and images alike. The host itself reads no file: this object reads them.
//
// Script sources from the network are fetched asynchronously: the page goes on when one
// arrives (or fails), so the main thread never waits on it. A page fetches at most
// WebView::kMaximumScriptSources of them, all within WebView::kScriptSourcesTimeBudgetSeconds
// of the run loop's clock; past either bound the remaining sources are skipped (and logged) and
// the rest of the page still runs.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/ReadableFolder.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/web/Dom.h"
#include "platform/web/PageChannel.h"
#include "platform/web/PageProcess.h"
#include "platform/web/ScriptBudget.h"
#include "platform/web/WebView.h"

namespace platform {

class Timer;
class URLConnection;

class WebPage;

// What a page asked the app to carry out (its effects, PageChannel.h), by kind, each capped per
// command and in flight (asked and not yet carried out to its end) per page: a page that asks
// past either cap is stopped for good, as one whose scripts ran over (WebPage::stopScripts). No
// ordinary page comes near them: an ad asks a few images, one navigation, a handful of timers.
enum class PageEffect { Image, Navigation, ScriptURL, ScriptSource, Timer };
struct PageEffectCap {
    PageEffect effect;
    const char* what; // for the log: "image loads"
    std::size_t perCommand;
    std::size_t inFlight;
};
inline constexpr PageEffectCap kPageEffectCaps[] = {
    // Images the page loads (new Image(), <img>), each a load and the command its end brings.
    {PageEffect::Image, "image loads", 100, 100},
    // Navigations (a location change, a link, a form, window.open, a reload), each offered to the
    // view's delegate and perhaps loaded: in flight until its page is shown or it is dropped.
    {PageEffect::Navigation, "navigations", 16, 16},
    // javascript: URLs, each run in the page on a later turn as a command of the page's own.
    {PageEffect::ScriptURL, "javascript: URLs", 16, 16},
    // src scripts: the host asks for one at a time and waits for it.
    {PageEffect::ScriptSource, "script sources", 1, 1},
    // Timers set (each on the run loop until it fires or is cancelled).
    {PageEffect::Timer, "timers", 256, 256},
};
constexpr const PageEffectCap& capOf(PageEffect effect) {
    return kPageEffectCaps[static_cast<std::size_t>(effect)];
}

// An effect of a page that the app carries out on a later turn (a navigation, a javascript:
// URL): while it is held it counts among its page's effects in flight, and the app's processor
// time on it is charged to that page (its view's budget and the account all pages share).
class PageEffectInFlight {
public:
    PageEffectInFlight(std::weak_ptr<WebPage> page, PageEffect effect);
    ~PageEffectInFlight();
    PageEffectInFlight(const PageEffectInFlight&) = delete;
    PageEffectInFlight& operator=(const PageEffectInFlight&) = delete;
    // Charges `seconds` of the app's processor time on it to its page, when that page is still
    // there and running.
    void charge(double seconds) const;

private:
    std::weak_ptr<WebPage> page_;
    PageEffect effect_;
};

class WebPage : public std::enable_shared_from_this<WebPage> {
public:
    // Called (on the page's own turn, synchronously) when the page asks to navigate; the web
    // view queues the navigation for a later turn, holding `inFlight` until its page is shown or
    // it is dropped (and charging its time on it there). `byPersonsTap`: the navigation came
    // about from a click the app made for a person's tap (click()), in that same command: the
    // link or form it followed, or what the clicked element's handlers asked for then. Every
    // other navigation (the page's timers, loads, reloads, its scripts' own clicks) is the page's own.
    using NavigationHandler = std::function<void(URLRequest, WebViewNavigationType, bool byPersonsTap,
                                                 std::shared_ptr<PageEffectInFlight> inFlight)>;
    // Called once, synchronously, when the page's scripts are stopped for good (see
    // stopScripts), with whether the page was still loading (its `onLoaded` will now never be
    // called). The caller may be inside a call into the page, so the handler only notes it and
    // acts on a later turn.
    using StopHandler = std::function<void(bool loadWasDue)>;
    // The request header that names the page a link or form was followed from.
    static constexpr std::string_view kReferrerHeader = "Referer";
    // What a host may take beyond a command's allowance to answer it (the channel, the
    // scheduling of two processes), and beyond that for a new page's parsing (bounded by the
    // page's size) before it counts as hung.
    static constexpr double kAnswerGraceSeconds = 0.25;
    static constexpr double kLoadGraceSeconds = 2.0;
    // The real time the app waits at most for a command that may take `processorSeconds` of
    // its host's processor (the hang monitor's bound): generous, since a busy machine gives the
    // host a processor for only part of the real time, and still bounded, for a host that gets
    // none or waits on something.
    static constexpr double kHangFactor = 8;
    static constexpr double hangSeconds(double processorSeconds) { return kHangFactor * processorSeconds + 1.0; }

    // `referrer`: the page whose link or form led here (document.referrer), empty for none.
    // `readable`: the folder the web view may read files from (none: no file at all).
    // `host`: the web view's page host (null when none could be started: the page is stopped);
    // `budget`: the web view's budget.
    static std::shared_ptr<WebPage> create(URL url, std::string html, NavigationHandler onNavigate,
                                           std::string referrer, ReadableFolder readable,
                                           std::shared_ptr<PageProcess> host, std::shared_ptr<ScriptBudget> budget);
    ~WebPage();
    WebPage(const WebPage&) = delete;
    WebPage& operator=(const WebPage&) = delete;

    // A full budget for a web view's pages, starting now.
    static std::shared_ptr<ScriptBudget> newBudget();
    // The account every page of the process draws on besides its view's budget (ScriptBudget.h).
    static ScriptBudget& allPagesBudget();
    static void resetAllPagesBudget();

    // Sends the page to the host, which runs its scripts in document order, then the load
    // event; `onLoaded` is called (perhaps before run() returns) when the page has loaded, and
    // never when the page is dropped or stopped first.
    void run(std::function<void()> onLoaded);
    bool loaded() const { return loaded_; }
    // Whether this page may load `url`: any URL but file: ones, which must name something
    // inside the page's own folder and inside its view's readable folder (see the class comment).
    bool mayLoad(const URL& url) const;
    // What a page at `pageURL` may read of `viewFolder`: the folder of its URL (see the class
    // comment) opened beneath `viewFolder`; nothing for a page that is not a file: page.
    static ReadableFolder readableForPage(const URL& pageURL, const ReadableFolder& viewFolder);
    // The result of `script` as text; nullopt when it throws, fails to compile or runs over
    // its budget. Undefined and null answer "".
    std::optional<std::string> evaluate(std::string_view script, std::string_view origin = "evaluate");
    // Clicks `element` (an element of document()) for a person's tap; false when it is not in
    // this page.
    bool click(const std::shared_ptr<DomNode>& element);
    void setStopHandler(StopHandler handler) { onStopped_ = std::move(handler); }
    // True once the page's scripts have been stopped for good: nothing of them runs again.
    bool scriptsStopped() const { return stopped_; }
    // Work the page had the app do for it outside the host (PageWork.h).
    std::optional<double> workAllowance();
    std::optional<double> chargeWork(double seconds, int cuts, const std::string& what);
    // The page's effects of `effect`'s kind asked and not yet carried out to their end.
    std::size_t inFlight(PageEffect effect) const;

    // Changes each time the page's host is asked a command, and only then: a page runs nothing
    // unless asked (its timers, loads and sources come to it as commands), so while it stays,
    // whatever the page last answered still holds. Unique across pages.
    std::uint64_t runMark() const { return runMark_; }

    // The page's document as the host last sent it (asked again when the page changed it):
    // at most PageChannel.h's snapshot bounds. Never null.
    const std::shared_ptr<DomNode>& document();
    const URL& url() const { return url_; }

private:
    WebPage(URL url, NavigationHandler onNavigate);
    // Asks the host `command` (its allowance filled in) and carries out what it answered;
    // then the file scripts the page asked for, each read and handed back at once. `pageCaused`:
    // a command the page itself brought about (a timer, a load's end), charged at least the
    // budget's minimum. The answer; nullopt when the command was not answered (the page cut
    // or stopped).
    std::optional<PageProcess::Answer> ask(PageMessage command, bool pageCaused);
    std::optional<PageProcess::Answer> askOnce(PageMessage command, bool pageCaused);
    void handBackSources();
    // Holds `command` until the shared account refills (`after` seconds of clock), then asks it.
    void putOff(PageMessage command, bool pageCaused, double after);
    void waitForTheShare(double after);
    void askPutOff();
    void apply(std::vector<PageMessage>& effects);
    // Stops the page when `effects` ask more of a kind than one command may (kPageEffectCaps);
    // true when it did.
    bool overCapPerCommand(const std::vector<PageMessage>& effects);
    // Stops the page when one more effect of `effect`'s kind would be past its cap in flight;
    // true when it did.
    bool overCapInFlight(PageEffect effect);
    // Runs a javascript: URL the page asked for: a command of the page's own.
    void runScriptURL(const std::string& code);
    // Ends everything that would call into the page's scripts again (timers, image loads, the
    // script source on its way, queued performs), kills its host, logs why and tells the stop
    // handler. Called once.
    void stopScripts(const std::string& why);
    static ScriptBudget::Moment budgetMoment();
    void requestNavigation(URLRequest request, WebViewNavigationType type);
    void fetchScript(const URL& url);
    void scriptSourcesExpired();
    void handBackScript(std::optional<std::string> code, const std::string& origin);
    void scheduleTimer(int id, double seconds, bool repeats);
    void cancelTimer(int id);
    void loadImage(int handle, std::string_view source);

    URL url_;
    std::string referrer_;
    std::string html_;
    // The files this page may read: its own folder, opened beneath the folder its web view may
    // read (nothing for a page that is not a file: page).
    ReadableFolder readable_;
    NavigationHandler onNavigate_;
    StopHandler onStopped_;
    std::function<void()> onLoaded_;
    std::shared_ptr<PageProcess> host_;
    std::shared_ptr<ScriptBudget> budget_;
    std::uint64_t runMark_ = 0;
    bool stopped_ = false;
    bool loaded_ = false;
    bool asking_ = false;
    // True while the app's click for a person's tap is asked (see NavigationHandler).
    bool clickingForPerson_ = false;
    // Commands put off until the account all pages share holds enough again, oldest first;
    // they go to the host in that order before any later one.
    std::vector<std::pair<PageMessage, bool>> putOff_;
    std::unique_ptr<WorkInFlight::MessageHolder> holdsPutOff_;
    bool askingPutOff_ = false;
    bool waitingForTheShare_ = false;
    static constexpr std::size_t kMaximumPutOff = 1024;
    // The clock when the page last brought a command about (a timer, a load's end).
    double lastPageCommandClock_ = -1e300;

    std::shared_ptr<DomNode> document_;
    bool documentStale_ = true;
    // The source the last answer asked for when it goes back at once (a file, one skipped):
    // its code (none) and origin, handed back before ask() returns.
    std::optional<std::pair<std::optional<std::string>, std::string>> handBackNow_;

    friend class PageEffectInFlight;
    // Effects held by PageEffectInFlight (navigations, javascript: URLs), by kind.
    std::size_t heldInFlight_[std::size(kPageEffectCaps)] = {};
    // Image loads started whose end has not been reported to the page yet.
    std::size_t imagesInFlight_ = 0;

    std::map<int, std::shared_ptr<Timer>> timers_;
    std::vector<std::shared_ptr<URLConnection>> imageLoads_;
    std::shared_ptr<URLConnection> scriptFetch_;
    std::shared_ptr<Timer> scriptSourcesDeadline_;
    std::size_t scriptSourcesFetched_ = 0;
    bool scriptSourcesExpired_ = false;
};

} // namespace platform
