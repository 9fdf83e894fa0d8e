#include "platform/web/WebPage.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/foundation/ReadableFolder.h"
#include "platform/net/URLConnection.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/web/PageWork.h"
#include "platform/web/WebFiles.h"

#include <time.h>

namespace platform {

namespace {

constexpr std::int64_t kMaximumImageBytes = 2 * 1024 * 1024;

namespace channel = pagechannel;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isSuccessStatus(int status) {
    return status >= 200 && status <= 299;
}

bool isFileURL(const URL& url) {
    return lower(url.scheme()) == "file";
}

// The folder a file: page may reach, as its URL names it: the URL's own folder when it names
// one (ends in "/"), else the folder of the file it names. Text only: whatever it leads to on
// the disk is judged when the folder is opened.
std::optional<std::filesystem::path> pageFolderPath(const URL& url) {
    if (!isFileURL(url))
        return std::nullopt;
    std::filesystem::path path = url.filePath();
    if (path.empty() || !path.is_absolute())
        return std::nullopt;
    if (!url.percentEncodedPath().ends_with('/'))
        path = path.parent_path();
    return path;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The real time every page of the process has spent answering commands, in all (the
// budgets' Moment::pages). Main thread.
double& allPagesSeconds() {
    static double seconds = 0;
    return seconds;
}

// Calls back on the main run loop once some real time has passed, whatever its clock does: a
// manual clock moves only when nothing is in flight, so each wait is work in flight until it
// ends. The waits run on one worker thread, each as a task of its run loop that sleeps until its
// moment and hands its callback back: the worker's loop is what the run loop counts as in flight
// (a Thread registers itself), from the wait's start until it has handed back, so no wait is
// marked by hand. The thread ends with the process: the exit wakes a wait that sleeps and
// joins the thread (the waits still open end unanswered).
class RealTimeWaits {
public:
    static RealTimeWaits& shared() {
        static RealTimeWaits waits;
        return waits;
    }
    void after(double seconds, WorkInFlight::Task task) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(std::clamp(seconds, 0.0, 3600.0)));
        thread_->runLoop().perform([this, until, task = std::move(task)]() mutable {
            std::unique_lock lock(mutex_);
            if (changed_.wait_until(lock, until, [this] { return quit_; }))
                return;
            lock.unlock();
            WorkInFlight::performOnMainLater(std::move(task));
        });
    }
    ~RealTimeWaits() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_->stop();
    }

private:
    RealTimeWaits() : thread_(Thread::start("page waits")) {}
    std::mutex mutex_;
    std::condition_variable changed_;
    bool quit_ = false;
    std::unique_ptr<Thread> thread_;
};

// Whether a command answers the app at once (its result is read as it returns), so it cannot
// wait for the account all pages share: it is refused instead. A javascript: URL is evaluated
// too, but it is the page's own command (`pageCaused`): it waits, and a refusal ends its chain.
bool answersAtOnce(const PageMessage& command, bool pageCaused) {
    const std::string& kind = channel::part(command, 0);
    return !pageCaused && (kind == "evaluate" || kind == "click" || kind == "snapshot");
}

// The kind of effect an answer's message asks for, if it is one the caps count.
std::optional<PageEffect> effectOf(const PageMessage& message) {
    const std::string& kind = channel::part(message, 0);
    if (kind == "image")
        return PageEffect::Image;
    if (kind == "navigate")
        return PageEffect::Navigation;
    if (kind == "later")
        return PageEffect::ScriptURL;
    if (kind == "script")
        return PageEffect::ScriptSource;
    if (kind == "timer")
        return PageEffect::Timer;
    return std::nullopt;
}

// The document a snapshot's "node" messages describe (PageChannel.h), built as they come:
// each node under the last node one level up, appended as a new last child (no walk of the
// tree), so the copy takes time linear in the answer however deep or wide it is. The answer
// was checked against the channel's limits before; messages out of order still end it.
std::shared_ptr<DomNode> buildSnapshot(const std::vector<PageMessage>& effects) {
    std::shared_ptr<DomNode> document = DomNode::createDocument();
    std::vector<std::shared_ptr<DomNode>> open{document};
    bool first = true;
    for (const auto& message : effects) {
        if (channel::part(message, 0) != "node")
            continue;
        const int depth = channel::toInt(message, 1, -1);
        const std::string& type = channel::part(message, 2);
        if (first) {
            first = false;
            if (depth == 0 && type == "document")
                continue;
            break;
        }
        if (depth < 1 || static_cast<std::size_t>(depth) > open.size())
            break;
        std::shared_ptr<DomNode> node;
        if (type == "element") {
            node = DomNode::createElement(channel::part(message, 3));
            for (std::size_t i = 4; i + 1 < message.size(); i += 2)
                node->setAttribute(message[i], message[i + 1]);
        } else if (type == "text") {
            node = DomNode::createText(channel::part(message, 3));
        } else if (type == "comment") {
            node = DomNode::createComment(channel::part(message, 3));
        } else {
            break;
        }
        open.resize(static_cast<std::size_t>(depth));
        if (!open.back()->appendChild(node))
            break;
        open.push_back(node);
    }
    return document;
}

} // namespace

std::optional<std::filesystem::path> WebView::fileFolderOfPage(const URL& pageURL) {
    return pageFolderPath(pageURL);
}

bool WebView::pageMayLoad(const URL& pageURL, const URL& url, const ReadableFolder& granted) {
    if (!isFileURL(url))
        return true;
    // Asked of the page's folder, opened as a page's reads open it: the file must open beneath
    // it (a link followed only while it stays beneath) or be missing.
    return WebPage::readableForPage(pageURL, granted).allows(url);
}

ReadableFolder WebPage::readableForPage(const URL& pageURL, const ReadableFolder& viewFolder) {
    const auto folder = pageFolderPath(pageURL);
    return folder ? viewFolder.within(*folder) : ReadableFolder();
}

double threadProcessorSeconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

PageEffectInFlight::PageEffectInFlight(std::weak_ptr<WebPage> page, PageEffect effect)
    : page_(std::move(page)), effect_(effect) {
    if (auto held = page_.lock())
        ++held->heldInFlight_[static_cast<std::size_t>(effect_)];
}

PageEffectInFlight::~PageEffectInFlight() {
    if (auto held = page_.lock(); held && held->heldInFlight_[static_cast<std::size_t>(effect_)] > 0)
        --held->heldInFlight_[static_cast<std::size_t>(effect_)];
}

void PageEffectInFlight::charge(double seconds) const {
    if (auto held = page_.lock())
        held->chargeWork(seconds, 0, capOf(effect_).what);
}

void startPageHostsAhead() {
    PageProcess::prepareSpare();
}

void startFirstPageHostAhead() {
    PageProcess::prepareFirst();
}

void resetPagesShareForTesting() {
    WebPage::resetAllPagesBudget();
}

std::shared_ptr<WebPage> WebPage::create(URL url, std::string html, NavigationHandler onNavigate,
                                         std::string referrer, ReadableFolder readable,
                                         std::shared_ptr<PageProcess> host, std::shared_ptr<ScriptBudget> budget) {
    std::shared_ptr<WebPage> page(new WebPage(std::move(url), std::move(onNavigate)));
    page->referrer_ = std::move(referrer);
    page->html_ = std::move(html);
    page->readable_ = readableForPage(page->url_, readable);
    page->host_ = std::move(host);
    page->budget_ = budget ? std::move(budget) : newBudget();
    return page;
}

std::shared_ptr<ScriptBudget> WebPage::newBudget() {
    return std::make_shared<ScriptBudget>(budgetMoment(), WebView::kScriptTimeBudgetSeconds);
}

void WebPage::resetAllPagesBudget() {
    allPagesBudget() = ScriptBudget(budgetMoment(), ScriptBudget::kAllPagesCapacitySeconds,
                                    ScriptBudget::kAllPagesCapacitySeconds);
}

ScriptBudget& WebPage::allPagesBudget() {
    static auto* const budget = new ScriptBudget(budgetMoment(), ScriptBudget::kAllPagesCapacitySeconds,
                                                 ScriptBudget::kAllPagesCapacitySeconds);
    return *budget;
}

WebPage::WebPage(URL url, NavigationHandler onNavigate)
    : url_(std::move(url)), onNavigate_(std::move(onNavigate)), document_(DomNode::createDocument()) {}

ScriptBudget::Moment WebPage::budgetMoment() {
    return ScriptBudget::Moment{Clock::current().monotonic(), wallSeconds(), allPagesSeconds()};
}

WebPage::~WebPage() {
    if (scriptFetch_)
        scriptFetch_->cancel();
    if (scriptSourcesDeadline_)
        scriptSourcesDeadline_->invalidate();
    for (auto& [id, timer] : timers_)
        timer->invalidate();
    for (auto& connection : imageLoads_)
        connection->cancel();
    RunLoop::main().cancelPerforms(this);
}

bool WebPage::mayLoad(const URL& url) const {
    return !isFileURL(url) || readable_.allows(url);
}

void WebPage::run(std::function<void()> onLoaded) {
    onLoaded_ = std::move(onLoaded);
    if (!host_ || !host_->alive()) {
        stopScripts("its page host could not be started");
        return;
    }
    std::string html = std::move(html_);
    html_.clear();
    ask({"load", "", url_.absoluteString(), referrer_, std::move(html)}, false);
}

std::optional<PageProcess::Answer> WebPage::ask(PageMessage command, bool pageCaused) {
    auto answer = askOnce(std::move(command), pageCaused);
    handBackSources();
    return answer;
}

void WebPage::handBackSources() {
    // A source the page reached that is handed back at once (a file, read as the page would
    // have read it in its own turn; one skipped) goes back before the command's ask returns;
    // then the next one that answer asks for, likewise.
    while (handBackNow_ && !stopped_) {
        auto [code, origin] = std::move(*handBackNow_);
        handBackNow_.reset();
        const bool has = code.has_value();
        askOnce({"script", "", has ? "1" : "0", has ? std::move(*code) : std::string(), origin}, false);
    }
}

std::optional<PageProcess::Answer> WebPage::askOnce(PageMessage command, bool pageCaused) {
    if (stopped_ || asking_)
        return std::nullopt;
    const bool load = channel::part(command, 0) == "load";
    // Commands wait behind those put off before them.
    if (!putOff_.empty() && !askingPutOff_ && !answersAtOnce(command, pageCaused)) {
        putOff(std::move(command), pageCaused, 0);
        return std::nullopt;
    }
    const ScriptBudget::Moment start = budgetMoment();
    // The command may run what the bucket holds (and the account all pages share), each script
    // in it at most its per-call budget (the host holds each to it).
    const ScriptBudget::Grant grant = ScriptBudget::grant(*budget_, allPagesBudget(), start);
    if (grant.putOff) {
        if (answersAtOnce(command, pageCaused))
            return std::nullopt;
        putOff(std::move(command), pageCaused, grant.retryAfter);
        return std::nullopt;
    }
    const double allowance = grant.seconds;
    // A command the page brought about so soon after its previous one is a loop of its own.
    const bool busyLoop = pageCaused && start.clock - lastPageCommandClock_ < ScriptBudget::kBusyLoopSeconds;
    if (pageCaused)
        lastPageCommandClock_ = start.clock;
    if (allowance < ScriptBudget::kMinimumChargeSeconds) {
        // Nothing left to run it with: the command is not asked, and counts as a cut. A command
        // that carries the page on (its timer, a load's end, a source, its next document) ends
        // whatever chain brought it about, so such a chain would never be cut again: the page
        // spent its whole bucket, and is stopped for it now.
        logLine("WebView: script stopped after running over its time budget (" + channel::part(command, 0) + ", " +
                url_.absoluteString() + ")");
        if (budget_->spend(start, 0, answersAtOnce(command, pageCaused) ? 1 : ScriptBudget::kCutsBeforeStop))
            stopScripts("they ran over their time budget " + std::to_string(budget_->cuts()) + " times");
        return std::nullopt;
    }
    command[1] = channel::number(allowance);
    asking_ = true;
    static std::uint64_t commandsAsked = 0;
    runMark_ = ++commandsAsked;
    PageProcess::Answer answer;
    const double processor = allowance + kAnswerGraceSeconds + (load ? kLoadGraceSeconds : 0.0);
    const double appStart = threadProcessorSeconds();
    const auto outcome = host_->exchange(command, processor, hangSeconds(processor), answer);
    // The app's own processor time on the command (sending it, reading the answer) is the
    // page's as much as the host's is.
    const double appRan = std::max(threadProcessorSeconds() - appStart, 0.0);
    asking_ = false;
    const double waited = std::max(wallSeconds() - start.wall, 0.0);
    allPagesSeconds() += waited;
    const ScriptBudget::Moment end = budgetMoment();
    if (outcome != PageProcess::Outcome::Answered) {
        switch (outcome) {
        case PageProcess::Outcome::OverTime:
            stopScripts("they ran past their allowance of " + channel::number(allowance) + " s");
            break;
        case PageProcess::Outcome::OverMemory:
            stopScripts("the page took over " + std::to_string(PageProcess::kMaximumResidentBytes / (1024 * 1024)) +
                        " MB of memory");
            break;
        case PageProcess::Outcome::OverLimits:
            for (const auto& effect : answer.effects)
                logLine(channel::part(effect, 1));
            stopScripts("the page asked for more (" + answer.overLimit + ") than one answer of its host carries");
            break;
        default:
            stopScripts("its page host failed");
            break;
        }
        return std::nullopt;
    }
    // The host's own processor time on the command (never more than the app waited), as its
    // cut is decided by it: what the bucket counts is the page's own work, so that a busy
    // machine, which gives the host a processor for only part of the real time, neither cuts nor
    // overdraws a page that keeps to its budget.
    const double ran = std::clamp(channel::toDouble(answer.done, 2), 0.0, waited);
    const int cuts = std::clamp(channel::toInt(answer.done, 1), 0, ScriptBudget::kCutsBeforeStop);
    // A script cut at its allowance ran to the end of what it was given: it costs all of it
    // (the per-call budget, within what the command had), whatever the host's clock said.
    const double cutCost = std::min(allowance, cuts * WebView::kScriptTimeBudgetSeconds);
    const double charged = std::max(cutCost, ScriptBudget::charge(ran + appRan, busyLoop));
    allPagesBudget().spend(end, charged, 0);
    const bool stops = budget_->spend(end, charged, cuts);
    if (channel::part(answer.done, 3) == "1")
        documentStale_ = true;
    if (stops) {
        // Only its log lines: nothing else it asked for happens now.
        for (const auto& effect : answer.effects)
            if (channel::part(effect, 0) == "log")
                logLine(channel::part(effect, 1));
        stopScripts("they ran over their time budget " + std::to_string(budget_->cuts()) + " times");
        return std::nullopt;
    }
    if (overCapPerCommand(answer.effects))
        return std::nullopt;
    // Carrying out what the page asked (its loads started, its timers set, its navigations
    // queued) is the page's work too: charged as it ran, on either clock.
    const double applyStart = threadProcessorSeconds();
    apply(answer.effects);
    chargeWork(threadProcessorSeconds() - applyStart, 0, "what they asked for");
    return answer;
}

std::size_t WebPage::inFlight(PageEffect effect) const {
    switch (effect) {
    case PageEffect::Image:
        return imagesInFlight_;
    case PageEffect::ScriptSource:
        return (scriptFetch_ ? 1u : 0u) + (handBackNow_ ? 1u : 0u);
    case PageEffect::Timer:
        return timers_.size();
    default:
        return heldInFlight_[static_cast<std::size_t>(effect)];
    }
}

bool WebPage::overCapPerCommand(const std::vector<PageMessage>& effects) {
    std::size_t counts[std::size(kPageEffectCaps)] = {};
    for (const auto& message : effects)
        if (const auto effect = effectOf(message))
            ++counts[static_cast<std::size_t>(*effect)];
    for (const auto& cap : kPageEffectCaps) {
        const std::size_t count = counts[static_cast<std::size_t>(cap.effect)];
        if (count > cap.perCommand) {
            stopScripts("they asked for " + std::to_string(count) + " " + cap.what + " in one command (at most " +
                        std::to_string(cap.perCommand) + ")");
            return true;
        }
    }
    return false;
}

bool WebPage::overCapInFlight(PageEffect effect) {
    const PageEffectCap& cap = capOf(effect);
    if (inFlight(effect) < cap.inFlight)
        return false;
    stopScripts("they asked for more than " + std::to_string(cap.inFlight) + " " + cap.what + " in flight");
    return true;
}

void WebPage::putOff(PageMessage command, bool pageCaused, double after) {
    // A timer already waiting fires once when it goes (a browser's throttled timers do the same).
    if (channel::part(command, 0) == "timer" &&
        std::any_of(putOff_.begin(), putOff_.end(), [&](const auto& waiting) { return waiting.first == command; }))
        return;
    if (putOff_.size() >= kMaximumPutOff) {
        logLine("WebView: dropped a command of " + url_.absoluteString() + ": " +
                std::to_string(kMaximumPutOff) + " already wait for the time all pages share");
        return;
    }
    if (putOff_.empty() && !askingPutOff_)
        logLine("WebView: " + url_.absoluteString() + " waits: all pages together ran over their share");
    putOff_.emplace_back(std::move(command), pageCaused);
    if (!holdsPutOff_) {
        std::weak_ptr<WebPage> weak = weak_from_this();
        holdsPutOff_ = WorkInFlight::holdsMessagesWhile([weak] {
            auto page = weak.lock();
            return page && !page->stopped_ && !page->putOff_.empty();
        });
    }
    if (after > 0)
        waitForTheShare(after);
}

void WebPage::waitForTheShare(double after) {
    // The shared account fills by the smaller of clock and real time: the wait lets both pass,
    // the real time first (work in flight, so a manual clock stands still meanwhile), then the
    // clock (a perform, which a manual clock moves to as it carries the held commands on).
    if (waitingForTheShare_)
        return;
    waitingForTheShare_ = true;
    std::weak_ptr<WebPage> weak = weak_from_this();
    RealTimeWaits::shared().after(after, [weak, after] {
        auto page = weak.lock();
        if (!page || page->stopped_)
            return;
        RunLoop::main().performAfter(
            after,
            [weak] {
                if (auto page = weak.lock())
                    callGuarded("WebView put-off commands", [&] { page->askPutOff(); });
            },
            page.get(), "put off");
    });
}

void WebPage::askPutOff() {
    waitingForTheShare_ = false;
    while (!putOff_.empty() && !stopped_) {
        const ScriptBudget::Grant grant = ScriptBudget::grant(*budget_, allPagesBudget(), budgetMoment());
        if (grant.putOff) {
            waitForTheShare(grant.retryAfter);
            return;
        }
        auto [command, pageCaused] = std::move(putOff_.front());
        putOff_.erase(putOff_.begin());
        askingPutOff_ = true;
        ask(std::move(command), pageCaused);
        askingPutOff_ = false;
    }
}

void WebPage::apply(std::vector<PageMessage>& effects) {
    bool loadedNow = false;
    for (auto& effect : effects) {
        if (stopped_)
            return;
        const std::string& kind = channel::part(effect, 0);
        if (kind == "log") {
            logLine(channel::part(effect, 1));
        } else if (kind == "timer") {
            const int id = channel::toInt(effect, 1);
            if (!timers_.contains(id) && overCapInFlight(PageEffect::Timer))
                return;
            scheduleTimer(id, channel::toDouble(effect, 2), channel::part(effect, 3) == "1");
        } else if (kind == "cancel") {
            cancelTimer(channel::toInt(effect, 1));
        } else if (kind == "image") {
            if (overCapInFlight(PageEffect::Image))
                return;
            loadImage(channel::toInt(effect, 1), channel::part(effect, 2));
        } else if (kind == "script") {
            if (overCapInFlight(PageEffect::ScriptSource))
                return;
            if (auto url = URL::parse(channel::part(effect, 1)); url && url->isAbsolute())
                fetchScript(*url);
            else
                handBackNow_.emplace(std::nullopt, channel::part(effect, 1));
        } else if (kind == "navigate") {
            if (overCapInFlight(PageEffect::Navigation))
                return;
            auto url = URL::parse(channel::part(effect, 1));
            if (!url || !url->isAbsolute())
                continue;
            URLRequest request(*url);
            const std::string& method = channel::part(effect, 3);
            if (method == "POST") {
                request.setHTTPMethod("POST");
                request.setValue(channel::part(effect, 4), "Content-Type");
                request.setHTTPBody(std::string_view(channel::part(effect, 5)));
            }
            const int type = std::clamp(channel::toInt(effect, 2), 0, static_cast<int>(WebViewNavigationType::Other));
            requestNavigation(std::move(request), static_cast<WebViewNavigationType>(type));
        } else if (kind == "later") {
            // A javascript: URL runs in this page on a later turn, like any navigation, as a
            // command the page brought about: charged as its timers are, so one that sets
            // itself again and again runs dry.
            if (overCapInFlight(PageEffect::ScriptURL))
                return;
            std::weak_ptr<WebPage> weak = weak_from_this();
            auto held = std::make_shared<PageEffectInFlight>(weak, PageEffect::ScriptURL);
            RunLoop::main().perform([weak, held, code = channel::part(effect, 1)] {
                if (auto page = weak.lock())
                    callGuarded("WebView javascript: URL", [&] { page->runScriptURL(code); });
            });
        } else if (kind == "loaded") {
            loadedNow = true;
        }
    }
    if (loadedNow && !stopped_) {
        loaded_ = true;
        if (scriptSourcesDeadline_) {
            scriptSourcesDeadline_->invalidate();
            scriptSourcesDeadline_.reset();
        }
        if (auto done = std::move(onLoaded_)) {
            onLoaded_ = nullptr;
            done();
        }
    }
}

std::optional<double> WebPage::workAllowance() {
    if (stopped_)
        return std::nullopt;
    return budget_->available(budgetMoment());
}

std::optional<double> WebPage::chargeWork(double seconds, int cuts, const std::string& what) {
    if (stopped_)
        return std::nullopt;
    const double spent = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
    // The work ran beside the pages, but it is the page's: no page's idle time.
    allPagesSeconds() += spent;
    const ScriptBudget::Moment now = budgetMoment();
    budget_->available(now);
    allPagesBudget().available(now);
    allPagesBudget().spend(now, spent, 0); // all pages' work together draws on one account
    if (budget_->spend(now, spent, cuts)) {
        stopScripts("they and " + what + " ran over their time budget " + std::to_string(budget_->cuts()) +
                    " times");
        return std::nullopt;
    }
    return budget_->available(now);
}

void WebPage::stopScripts(const std::string& why) {
    if (stopped_)
        return;
    stopped_ = true;
    logLine("WebView: stopped the scripts of " + url_.absoluteString() + " for good: " + why +
            "; the page fails to load");
    budget_->stop();
    for (auto& [id, timer] : timers_)
        timer->invalidate();
    timers_.clear();
    for (auto& connection : imageLoads_)
        connection->cancel();
    imageLoads_.clear();
    imagesInFlight_ = 0;
    if (scriptFetch_) {
        scriptFetch_->cancel();
        scriptFetch_.reset();
    }
    if (scriptSourcesDeadline_) {
        scriptSourcesDeadline_->invalidate();
        scriptSourcesDeadline_.reset();
    }
    handBackNow_.reset();
    putOff_.clear();
    holdsPutOff_.reset();
    RunLoop::main().cancelPerforms(this);
    // The host runs nothing of this page again; its memory goes now.
    host_.reset();
    // A page still loading never loads now.
    const bool loadWasDue = static_cast<bool>(onLoaded_);
    onLoaded_ = nullptr;
    if (auto handler = std::move(onStopped_)) {
        onStopped_ = nullptr;
        handler(loadWasDue);
    }
}

std::optional<std::string> WebPage::evaluate(std::string_view script, std::string_view origin) {
    if (stopped_)
        return std::nullopt;
    if (script.size() > WebView::kMaximumScriptBytes) {
        logLine("WebView: script too long (" + std::string(origin) + ")");
        return std::nullopt;
    }
    auto answer = ask({"evaluate", "", std::string(script), std::string(origin)}, false);
    if (!answer || answer->done.size() < 5)
        return std::nullopt;
    return answer->done[4];
}

void WebPage::runScriptURL(const std::string& code) {
    if (stopped_)
        return;
    if (code.size() > WebView::kMaximumScriptBytes) {
        logLine("WebView: script too long (javascript: URL)");
        return;
    }
    ask({"evaluate", "", code, "javascript: URL"}, true);
}

bool WebPage::click(const std::shared_ptr<DomNode>& element) {
    if (!element || !element->isElement() || stopped_)
        return false;
    // The element's place in the copy of the document is its place in the page's own.
    PageMessage command{"click", ""};
    std::vector<std::string> path;
    const DomNode* node = element.get();
    for (; node->parent(); node = node->parent()) {
        const auto& siblings = node->parent()->children();
        const auto at = std::find_if(siblings.begin(), siblings.end(),
                                     [&](const std::shared_ptr<DomNode>& sibling) { return sibling.get() == node; });
        path.push_back(channel::number(static_cast<long long>(at - siblings.begin())));
    }
    if (node != document_.get())
        return false;
    command.insert(command.end(), path.rbegin(), path.rend());
    clickingForPerson_ = true;
    auto answer = askOnce(std::move(command), false);
    clickingForPerson_ = false;
    // The sources that answer asked for go back now, as ask() does; nothing they ask for is the
    // person's.
    handBackSources();
    return answer && channel::part(answer->done, 4) == "1";
}

const std::shared_ptr<DomNode>& WebPage::document() {
    if (documentStale_ && !stopped_ && host_ && host_->alive() && !asking_) {
        if (auto answer = ask({"snapshot", ""}, false)) {
            // Building what the page drew is the page's work too.
            const double buildStart = threadProcessorSeconds();
            document_ = buildSnapshot(answer->effects);
            documentStale_ = false;
            chargeWork(threadProcessorSeconds() - buildStart, 0, "what they drew");
        }
    }
    return document_;
}

void WebPage::requestNavigation(URLRequest request, WebViewNavigationType type) {
    if (!mayLoad(request.url())) {
        logLine("WebView: refused navigation to " + request.url().absoluteString() + " from " +
                url_.absoluteString());
        return;
    }
    // A link or form names its page (one with a network address) to the page it leads to, as a
    // browser does: the request carries it, and the next page's document.referrer reads it.
    const std::string scheme = url_.scheme();
    if ((type == WebViewNavigationType::LinkClicked || type == WebViewNavigationType::FormSubmitted) &&
        (scheme == "http" || scheme == "https") && !request.valueForHTTPHeaderField(kReferrerHeader))
        request.setValue(url_.withoutFragment().absoluteString(), kReferrerHeader);
    if (onNavigate_)
        onNavigate_(std::move(request), type, clickingForPerson_,
                    std::make_shared<PageEffectInFlight>(weak_from_this(), PageEffect::Navigation));
}

void WebPage::fetchScript(const URL& url) {
    const std::string origin = url.absoluteString();
    if (isFileURL(url)) {
        std::optional<std::string> code;
        auto read = readFileWithLimit(readable_, url, WebView::kMaximumScriptBytes);
        if (read.status == FileRead::Status::Refused)
            logLine("WebView: refused script " + origin + " outside the page's folder (" + url_.absoluteString() +
                    ") or the view's readable folder");
        else if (read.status != FileRead::Status::Ok)
            logLine("WebView: could not read script " + origin);
        else
            code = std::move(read.bytes);
        handBackNow_.emplace(std::move(code), origin);
        return;
    }
    if (scriptSourcesExpired_) {
        logLine("WebView: skipped script " + origin + ": the page's script sources ran over " +
                std::to_string(WebView::kScriptSourcesTimeBudgetSeconds) + " s");
        handBackNow_.emplace(std::nullopt, origin);
        return;
    }
    if (scriptSourcesFetched_ >= WebView::kMaximumScriptSources) {
        logLine("WebView: skipped script " + origin + ": the page already fetched " +
                std::to_string(WebView::kMaximumScriptSources) + " script sources");
        handBackNow_.emplace(std::nullopt, origin);
        return;
    }
    std::weak_ptr<WebPage> weak = weak_from_this();
    ++scriptSourcesFetched_;
    if (!scriptSourcesDeadline_)
        scriptSourcesDeadline_ =
            Timer::scheduled(WebView::kScriptSourcesTimeBudgetSeconds, false, [weak](Timer&) {
                if (auto page = weak.lock())
                    callGuarded("WebView script sources", [&] { page->scriptSourcesExpired(); });
            });
    URLRequest request(url);
    setUserAgent(request);
    request.setTimeoutInterval(WebView::kScriptFetchTimeoutSeconds);
    scriptFetch_ = URLConnection::sendAsynchronousRequest(
        request,
        [weak, origin](const std::optional<URLResponse>& response, const Data& data,
                       const std::optional<Error>& error) {
            auto page = weak.lock();
            if (!page || !page->scriptFetch_)
                return; // cut short by the time budget
            page->scriptFetch_.reset();
            std::optional<std::string> code;
            if (error || !response || !isSuccessStatus(response->statusCode()))
                logLine("WebView: script " + origin + " failed: " +
                        (error ? error->description()
                               : "status " + std::to_string(response ? response->statusCode() : 0)));
            else
                code.emplace(data.begin(), data.end());
            callGuarded("WebView script source", [&] { page->handBackScript(std::move(code), origin); });
        },
        static_cast<std::int64_t>(WebView::kMaximumScriptBytes));
}

void WebPage::handBackScript(std::optional<std::string> code, const std::string& origin) {
    const bool has = code.has_value();
    ask({"script", "", has ? "1" : "0", has ? std::move(*code) : std::string(), origin}, true);
}

void WebPage::scriptSourcesExpired() {
    scriptSourcesExpired_ = true;
    scriptSourcesDeadline_.reset();
    if (!scriptFetch_)
        return;
    logLine("WebView: script sources of " + url_.absoluteString() + " ran over " +
            std::to_string(WebView::kScriptSourcesTimeBudgetSeconds) + " s; the rest are skipped");
    scriptFetch_->cancel();
    scriptFetch_.reset();
    handBackScript(std::nullopt, "script sources");
}

void WebPage::scheduleTimer(int id, double seconds, bool repeats) {
    std::weak_ptr<WebPage> weak = weak_from_this();
    cancelTimer(id);
    timers_[id] = Timer::scheduled(std::max(seconds, 0.0), repeats, [weak, id, repeats](Timer&) {
        auto page = weak.lock();
        if (!page)
            return;
        if (!repeats)
            page->timers_.erase(id);
        callGuarded("WebView timer",
                    [&] { page->ask({"timer", "", channel::number(static_cast<long long>(id))}, true); });
    });
}

void WebPage::cancelTimer(int id) {
    if (auto found = timers_.find(id); found != timers_.end()) {
        found->second->invalidate();
        timers_.erase(found);
    }
}

void WebPage::loadImage(int handle, std::string_view source) {
    std::weak_ptr<WebPage> weak = weak_from_this();
    ++imagesInFlight_;
    auto report = [weak, handle](bool loaded) {
        if (auto page = weak.lock())
            callGuarded("WebView image", [&] {
                if (page->imagesInFlight_ > 0)
                    --page->imagesInFlight_;
                page->ask({"image", "", channel::number(static_cast<long long>(handle)), loaded ? "1" : "0"}, true);
            });
    };
    std::erase_if(imageLoads_, [](const auto& connection) { return !connection->isRunning(); });
    auto url = URL::parse(source, url_);
    const std::string scheme = url ? lower(url->scheme()) : std::string();
    if (scheme == "http" || scheme == "https") {
        URLRequest request(*url);
        setUserAgent(request);
        imageLoads_.push_back(URLConnection::sendAsynchronousRequest(
            request,
            [report](const std::optional<URLResponse>& response, const Data&,
                     const std::optional<Error>& error) {
                report(!error && response && isSuccessStatus(response->statusCode()));
            },
            kMaximumImageBytes));
        return;
    }
    // A file the page may not reach reports an error, as a missing one does, so its
    // existence stays unknown to the page.
    const bool loaded = scheme == "file" && bool(readable_.openForReading(*url));
    RunLoop::main().performAfter(
        0, [report, loaded] { report(loaded); }, this, "image");
}

} // namespace platform
