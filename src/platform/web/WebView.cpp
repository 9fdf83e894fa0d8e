#include "platform/web/WebView.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/TextRenderer.h"
#include "platform/web/PageLook.h"
#include "platform/web/PageWork.h"
#include "platform/web/WebFiles.h"
#include "platform/web/WebPage.h"

namespace platform {

namespace {

constexpr std::string_view kBlankPage = "about:blank";

// How a browser sets a block of a page when the page says nothing of it: the size of its text
// (a share of the page's), its weight and the space above and below it (in its text's size).
struct BlockStyle {
    std::string_view tag;
    double fontScale;
    bool bold;
    double marginEm;
};
constexpr BlockStyle kBlockStyles[] = {
    {"h1", 2.0, true, 0.67}, {"h2", 1.5, true, 0.83},  {"h3", 1.17, true, 1.0},
    {"h4", 1.0, true, 1.33}, {"h5", 0.83, true, 1.67}, {"h6", 0.67, true, 2.33},
    {"p", 1.0, false, 1.0},  {"ul", 1.0, false, 1.0},  {"ol", 1.0, false, 1.0},
    {"dl", 1.0, false, 1.0}, {"pre", 1.0, false, 1.0}, {"blockquote", 1.0, false, 1.0},
};
constexpr BlockStyle kPlainBlock = {"", 1.0, false, 0.0};

const BlockStyle& blockStyle(std::string_view tag) {
    for (const auto& style : kBlockStyles)
        if (style.tag == tag)
            return style;
    return kPlainBlock;
}

// One block of a page as its picture sets it: in its font, wrapped in its box (in the view's
// coordinates).
struct SetBlock {
    PageBlock block;
    Font font;
    Rect box;

    DrawOp textOp() const {
        DrawOp op;
        op.kind = DrawOp::Kind::Text;
        op.text = block.text;
        op.rect = box;
        op.font = font;
        op.color = block.color;
        op.alignment = int(TextAlignment::Left);
        op.lines = 0;
        if (!block.links.empty()) {
            auto links = std::make_shared<std::vector<std::pair<std::size_t, std::size_t>>>();
            for (const auto& link : block.links)
                links->push_back({link.start, link.start + link.length});
            op.links = std::move(links);
        }
        return op;
    }
};

// The page's blocks down `bounds`, as a browser sets a page: each block in its size (the page's
// own, else the text's size scaled for its kind, headings larger) and weight, the space
// between two being the larger of their margins, wrapped inside the body's margin and padding.
// The body's top margin merges with the first block's, unless the body's top padding stands
// between them. What falls below the view is left out.
std::vector<SetBlock> setBlocks(DomNode& document, const PageLook& look, const Rect& bounds) {
    std::vector<SetBlock> out;
    const double left = look.margin.left + look.padding.left;
    const double width = std::max(bounds.width() - left - look.margin.right - look.padding.right, 0.0);
    double y = 0, margin = look.margin.top;
    if (look.padding.top > 0) {
        y = look.margin.top + look.padding.top;
        margin = 0;
    }
    for (auto& block : visiblePageBlocks(document)) {
        const BlockStyle& style = blockStyle(block.tag);
        const double size = block.ownFontSize
                                ? *block.ownFontSize
                                : block.outerFontSize.value_or(WebView::kPageFontSize) * style.fontScale;
        const Font font = style.bold ? Font::boldSystemFont(size) : Font::systemFont(size);
        const double blockMargin = style.marginEm * size;
        y += std::max(margin, blockMargin);
        if (y >= bounds.height())
            break;
        const double height =
            std::min(TextLayout::textHeight(block.text, font, width), bounds.height() - y);
        out.push_back({std::move(block), font, Rect(bounds.minX() + left, bounds.minY() + y, width, height)});
        y += height;
        margin = blockMargin;
    }
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A URL error with the code's usual description, or `description` when one is given.
Error urlError(std::int64_t code, const URL& url, std::string description = {}) {
    Error error = makeURLError(code, url.absoluteString());
    if (!description.empty())
        error.localizedDescription = std::move(description);
    return error;
}

URL blankURL() {
    return *URL::parse(kBlankPage);
}

// Where a load leaves the history when it shows its page.
enum class HistoryStep { Push, MoveTo, Stay };

struct HistoryEntry {
    URLRequest request;
    // Pages loaded from a string keep it, to come back to; entries of the same text share one
    // copy (a banner's view loads the same page again and again).
    std::shared_ptr<const std::string> html;
    std::optional<URL> forPage; // the page whose chosen URL it was, loaded again under its rule

    std::optional<std::string> text() const { return html ? std::optional<std::string>(*html) : std::nullopt; }
};

struct PendingLoad {
    URLRequest request;
    std::optional<std::string> html;
    WebViewNavigationType type = WebViewNavigationType::Other;
    HistoryStep step = HistoryStep::Push;
    int historyTarget = -1;
    // The page whose chosen URL this load is; its local-file rule then holds for the load.
    std::optional<URL> forPage;
    // A load the app asked for on its own (not a page's navigation, a page's chosen URL, a
    // reload or a move in the history): its pages start with a fresh budget.
    bool fresh = false;
    // A page's navigation that a person's tap brought about (WebPage.h's NavigationHandler).
    bool byPersonsTap = false;
    // A page's navigation: counted in that page's navigations in flight until it is shown or
    // dropped, and the app's time offering it charged to that page.
    std::shared_ptr<PageEffectInFlight> inFlight = nullptr;
};

} // namespace

struct WebView::Impl : std::enable_shared_from_this<Impl> {
    WebView* view = nullptr; // cleared when the view goes
    std::weak_ptr<WebViewDelegate> delegate;

    // API calls (loads, stop, back, forward, reload) supersede every navigation queued
    // before them; a queued navigation carries the sequence number it was queued under.
    std::uint64_t apiSequence = 0;
    std::size_t queuedNavigations = 0;
    // Whether the navigation should-start is asked about now came from a person's tap.
    bool offeringByPersonsTap = false;

    // The load in flight: between did-start and its page (or its failure).
    struct Active {
        std::uint64_t generation = 0;
        PendingLoad load;
        std::shared_ptr<URLConnection> connection;
    };
    std::optional<Active> active;
    std::uint64_t generation = 0;
    // Pages shown whose did-finish has not been told yet, and the page navigations waiting for
    // it (re-posted once none is due).
    std::size_t finishesDue = 0;
    std::vector<std::function<void()>> waitingForFinish;

    void finishTold() {
        if (finishesDue > 0)
            --finishesDue;
        if (finishesDue > 0)
            return;
        auto waiting = std::move(waitingForFinish);
        waitingForFinish.clear();
        for (auto& repost : waiting)
            repost();
    }

    // The one folder this view and its pages may read files from (none by default).
    ReadableFolder readable;
    std::shared_ptr<WebPage> page;
    // The time the pages this view shows share (ScriptBudget.h), until the app loads a fresh
    // page, and the host they run in (PageProcess.h), until one of them is stopped.
    std::shared_ptr<ScriptBudget> budget;
    std::shared_ptr<PageProcess> host;
    std::optional<URLRequest> shownRequest;
    std::vector<HistoryEntry> history;
    int historyIndex = -1;

    // ---- Delegate calls: on the view's own terms (guarded, the view kept alive) ----
    template <typename F> void tell(const char* what, F&& call) {
        auto target = delegate.lock();
        if (!target || !view)
            return;
        auto holdView = view->sharedView();
        auto holdSelf = shared_from_this();
        callGuarded(what, [&] { call(*target, static_cast<WebView&>(*view)); });
    }

    bool shouldStart(const URLRequest& request, WebViewNavigationType type) {
        auto target = delegate.lock();
        if (!target || !view)
            return static_cast<bool>(view);
        auto holdView = view->sharedView();
        auto holdSelf = shared_from_this();
        bool allowed = false; // a delegate that throws refuses
        callGuarded("WebView should-start", [&] {
            allowed = target->webViewShouldStartLoadWithRequestNavigationType(static_cast<WebView&>(*view),
                                                                              request, type);
        });
        return allowed;
    }

    // ---- Navigation ----
    void queue(PendingLoad load, bool fromAPI) {
        setUserAgent(load.request);
        if (fromAPI)
            ++apiSequence;
        ++queuedNavigations;
        post(std::move(load), apiSequence, fromAPI);
    }

    void post(PendingLoad load, std::uint64_t sequence, bool fromAPI) {
        std::weak_ptr<Impl> weak = weak_from_this();
        RunLoop::main().perform([weak, sequence, fromAPI, load = std::move(load)]() mutable {
            auto self = weak.lock();
            if (!self)
                return;
            if (!fromAPI && self->finishesDue > 0) {
                // A page's own navigation waits until that page's did-finish has been told.
                self->waitingForFinish.push_back([weak, sequence, load = std::move(load)]() mutable {
                    if (auto again = weak.lock())
                        again->post(std::move(load), sequence, false);
                });
                return;
            }
            --self->queuedNavigations;
            if (sequence != self->apiSequence)
                return; // superseded
            callGuarded("WebView navigation", [&] { self->offer(std::move(load), sequence); });
        });
    }

    void offer(PendingLoad load, std::uint64_t sequence) {
        if (!view)
            return;
        offeringByPersonsTap = load.byPersonsTap;
        const double offerStart = threadProcessorSeconds();
        const bool allowed = shouldStart(load.request, load.type);
        offeringByPersonsTap = false;
        // What the delegate does with a page's navigation is that page's work.
        if (load.inFlight)
            load.inFlight->charge(threadProcessorSeconds() - offerStart);
        if (!allowed)
            return;
        if (sequence != apiSequence || !view)
            return; // the delegate started something else meanwhile
        start(std::move(load));
    }

    // Ends the load in flight, which fails with -999: at once when a newer load replaces it
    // (already a later turn), on a later turn when an API call (stopLoading) ends it.
    void replaceActive(bool deferred) {
        if (!active)
            return;
        if (active->connection)
            active->connection->cancel();
        const URL url = active->load.request.url();
        active.reset();
        auto report = [url](Impl& self) {
            self.tell("WebView did-fail", [&](WebViewDelegate& d, WebView& v) {
                d.webViewDidFailLoadWithError(v, urlError(kURLErrorCancelled, url));
            });
        };
        if (!deferred) {
            report(*this);
            return;
        }
        std::weak_ptr<Impl> weak = weak_from_this();
        RunLoop::main().perform([weak, report] {
            if (auto self = weak.lock())
                report(*self);
        });
    }

    bool isActive(std::uint64_t g) const { return active && active->generation == g; }

    void start(PendingLoad load) {
        replaceActive(false);
        if (!view)
            return; // the delegate let the view go
        const std::uint64_t g = ++generation;
        active = Active{g, std::move(load), nullptr};
        tell("WebView did-start", [](WebViewDelegate& d, WebView& v) { d.webViewDidStartLoad(v); });
        if (!isActive(g))
            return; // stopped or replaced from inside did-start
        const PendingLoad& current = active->load;
        const URL url = current.request.url(); // a copy: commit() consumes the load
        const std::string scheme = lower(url.scheme());
        if (current.html) {
            std::string html = *current.html;
            commit(html, url);
        } else if (scheme == "about") {
            commit("", url);
        } else if (scheme == "file") {
            // Every file the view reads lies inside the folder its owner granted it, whoever
            // chose the URL; one a page chose lies inside that page's folder too. It is read
            // through a descriptor opened beneath that folder, never by the path it was given.
            const ReadableFolder folder =
                current.forPage ? WebPage::readableForPage(*current.forPage, readable) : readable;
            auto read = readFileWithLimit(folder, url, kMaximumPageBytes);
            if (read.status == FileRead::Status::Ok) {
                commit(read.bytes, url);
            } else if (read.status == FileRead::Status::Refused) {
                if (current.forPage)
                    logLine("WebView: a page at " + current.forPage->absoluteString() + " may not load " +
                            url.absoluteString());
                else
                    logLine("WebView: " + url.absoluteString() + " lies outside the folder this view may read");
                fail(g, urlError(kURLErrorNoPermissionsToReadFile, url));
            } else if (read.status == FileRead::Status::TooLarge) {
                fail(g, urlError(kURLErrorDataLengthExceedsMaximum, url));
            } else {
                fail(g, urlError(kURLErrorFileDoesNotExist, url));
            }
        } else if (scheme == "http" || scheme == "https") {
            std::weak_ptr<Impl> weak = weak_from_this();
            active->connection = URLConnection::sendAsynchronousRequest(
                current.request,
                [weak, g](const std::optional<URLResponse>& response, const Data& data,
                          const std::optional<Error>& error) {
                    auto self = weak.lock();
                    if (!self || !self->isActive(g))
                        return;
                    callGuarded("WebView page reply", [&] { self->received(g, response, data, error); });
                },
                static_cast<std::int64_t>(kMaximumPageBytes));
        } else {
            fail(g, urlError(kURLErrorUnsupportedURL, url));
        }
    }

    void received(std::uint64_t g, const std::optional<URLResponse>& response, const Data& data,
                  const std::optional<Error>& error) {
        const URL url = active->load.request.url();
        if (error) {
            fail(g, *error);
        } else if (!response || response->statusCode() < 200 || response->statusCode() > 299) {
            const int status = response ? response->statusCode() : 0;
            fail(g, urlError(kURLErrorBadServerResponse, url, "HTTP status " + std::to_string(status)));
        } else {
            commit(std::string(data.begin(), data.end()), response->url());
        }
    }

    void fail(std::uint64_t g, const Error& error) {
        if (!isActive(g))
            return;
        active.reset();
        tell("WebView did-fail",
             [&](WebViewDelegate& d, WebView& v) { d.webViewDidFailLoadWithError(v, error); });
    }

    // Drops the oldest entries past the history's bounds (WebView::kMaximumHistoryEntries and
    // kMaximumHistoryTextBytes), keeping the newest, which is the page being shown, and the one
    // behind it whatever the size of their text. An entry that adds no text (a page loaded from
    // the network, or one sharing a newer entry's text) is not dropped for the text's bound.
    void trimHistory() {
        constexpr std::size_t kAlwaysKept = 2;
        std::size_t textBytes = 0, kept = 0;
        for (auto it = history.rbegin(); it != history.rend(); ++it, ++kept) {
            const bool counted = it->html && std::any_of(history.rbegin(), it, [&](const HistoryEntry& newer) {
                                     return newer.html == it->html;
                                 });
            const std::size_t bytes = it->html && !counted ? it->html->size() : 0;
            if (kept == WebView::kMaximumHistoryEntries ||
                (kept >= kAlwaysKept && bytes > 0 && textBytes + bytes > WebView::kMaximumHistoryTextBytes))
                break;
            textBytes += bytes;
        }
        history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(kept));
    }

    // The text of a page loaded from a string as the history keeps it: the copy an entry of the
    // same text already holds, else a copy of its own.
    std::shared_ptr<const std::string> historyText(const std::optional<std::string>& html) const {
        if (!html)
            return nullptr;
        for (const auto& entry : history)
            if (entry.html && *entry.html == *html)
                return entry.html;
        return std::make_shared<const std::string>(*html);
    }

    // Shows the loaded page: history, a fresh page with its scripts, then did-finish on a
    // later turn (unless another page has replaced this one by then).
    void commit(std::string_view html, const URL& url) {
        PendingLoad load = std::move(active->load);
        active.reset();
        switch (load.step) {
        case HistoryStep::Push:
            history.resize(static_cast<std::size_t>(historyIndex + 1), HistoryEntry{load.request, nullptr, std::nullopt});
            history.push_back(HistoryEntry{load.request, historyText(load.html), load.forPage});
            trimHistory();
            historyIndex = static_cast<int>(history.size()) - 1;
            break;
        case HistoryStep::MoveTo:
            if (load.historyTarget >= 0 && load.historyTarget < static_cast<int>(history.size()))
                historyIndex = load.historyTarget;
            break;
        case HistoryStep::Stay:
            break;
        }
        shownRequest = load.request;
        dropPage(); // the old page's timers and loads end here
        std::weak_ptr<Impl> weak = weak_from_this();
        if (load.fresh || !budget)
            budget = WebPage::newBudget();
        if (!host || !host->alive())
            host = PageProcess::take();
        auto shown = WebPage::create(
            url, std::string(html),
            [weak, url](URLRequest request, WebViewNavigationType type, bool byPersonsTap,
                        std::shared_ptr<PageEffectInFlight> inFlight) {
                if (auto self = weak.lock())
                    self->pageNavigation(std::move(request), type, url, byPersonsTap, std::move(inFlight));
            },
            load.request.valueForHTTPHeaderField(WebPage::kReferrerHeader).value_or(""), readable, host, budget);
        page = shown;
        ++finishesDue;
        std::weak_ptr<WebPage> weakPage = shown;
        shown->setStopHandler([weak, weakPage, url](bool loadWasDue) {
            if (auto self = weak.lock())
                self->pageStopped(weakPage, url, loadWasDue);
        });
        // The page may wait for its script sources; did-finish follows on a later turn once it
        // has loaded.
        shown->run([weak, weakPage] {
            RunLoop::main().perform([weak, weakPage] {
                auto self = weak.lock();
                if (!self)
                    return;
                self->finishTold();
                auto finished = weakPage.lock();
                if (!finished || finished != self->page)
                    return;
                self->tell("WebView did-finish",
                           [](WebViewDelegate& d, WebView& v) { d.webViewDidFinishLoad(v); });
            });
        });
    }

    // The shown page's scripts were stopped for good (called inside a call into the page): the
    // page fails as a load that could not be shown fails, on a later turn, unless another page
    // has replaced it by then. One that was still loading will never finish.
    void pageStopped(const std::weak_ptr<WebPage>& weakPage, const URL& url, bool loadWasDue) {
        if (loadWasDue)
            finishTold();
        std::weak_ptr<Impl> weak = weak_from_this();
        RunLoop::main().perform([weak, weakPage, url] {
            auto self = weak.lock();
            auto stopped = weakPage.lock();
            if (!self || !stopped || stopped != self->page)
                return;
            Error error{kWebViewErrorDomain, kWebViewErrorScriptsStopped,
                        "The page's scripts were stopped: they ran over their time or memory",
                        {{kURLErrorFailingURLStringKey, Value(url.absoluteString())}}};
            self->tell("WebView did-fail",
                       [&](WebViewDelegate& d, WebView& v) { d.webViewDidFailLoadWithError(v, error); });
        });
    }

    // Drops the shown page; one still loading will never finish, so its did-finish is no
    // longer due (unless stopping its scripts already said so).
    void dropPage() {
        if (!page)
            return;
        const bool unfinished = !page->loaded() && !page->scriptsStopped();
        page.reset();
        if (unfinished)
            finishTold();
    }

    void pageNavigation(URLRequest request, WebViewNavigationType type, const URL& pageURL, bool byPersonsTap,
                        std::shared_ptr<PageEffectInFlight> inFlight) {
        // A file a page leads to is read under that page's rule, as a load for the page.
        std::optional<URL> forPage;
        if (request.url().isFileURL())
            forPage = pageURL;
        PendingLoad load{std::move(request), std::nullopt, type, HistoryStep::Push, -1, std::move(forPage)};
        load.byPersonsTap = byPersonsTap;
        load.inFlight = std::move(inFlight);
        if (type == WebViewNavigationType::Reload) {
            load.step = HistoryStep::Stay;
            // A page that reloads itself gets itself again, as reload() gives it: a page shown
            // from a string is shown from the same string (its URL alone, about:blank or a
            // base URL, would load another page).
            if (historyIndex >= 0 && historyIndex < static_cast<int>(history.size())) {
                const HistoryEntry& entry = history[static_cast<std::size_t>(historyIndex)];
                if (entry.request.url().absoluteString() == load.request.url().absoluteString()) {
                    load.html = entry.text();
                    load.forPage = entry.forPage;
                }
            }
        }
        queue(std::move(load), false);
    }

    void goTo(int index) {
        if (index < 0 || index >= static_cast<int>(history.size()))
            return;
        const HistoryEntry& entry = history[static_cast<std::size_t>(index)];
        queue(PendingLoad{entry.request, entry.text(), WebViewNavigationType::BackForward, HistoryStep::MoveTo,
                          index, entry.forPage},
              true);
    }

    void stop() {
        ++apiSequence; // drops queued navigations
        replaceActive(true);
    }
};

namespace {

// The live views, with their state, for the hook of PageWork.h (which WebView.h does not name).
// Main thread.
std::map<const WebView*, WebView::Impl*>& liveViews() {
    // Never destroyed: a view that a static owner keeps (a client manager) goes during the exit's
    // destruction of statics, after this table would have.
    static auto* const views = new std::map<const WebView*, WebView::Impl*>;
    return *views;
}

} // namespace

WebView::WebView(const Rect& frame)
    : View(frame), impl_(std::make_shared<Impl>()), scrollView_(std::make_shared<ScrollView>(bounds())) {
    impl_->view = this;
    liveViews()[this] = impl_.get();
    // A web view's own default: an opaque white canvas (a plain view's is clear).
    setBackgroundColor(Color::whiteColor());
    scrollView_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    scrollView_->setUserInteractionEnabled(false);
    addSubview(scrollView_);
}

WebView::~WebView() {
    liveViews().erase(this);
    impl_->view = nullptr;
    if (impl_->active && impl_->active->connection)
        impl_->active->connection->cancel();
    impl_->active.reset();
    impl_->page.reset();
    impl_->host.reset();
}

void WebView::setDelegate(std::weak_ptr<WebViewDelegate> delegate) {
    impl_->delegate = std::move(delegate);
}
std::shared_ptr<WebViewDelegate> WebView::delegate() const {
    return impl_->delegate.lock();
}

void WebView::setReadableFolder(ReadableFolder folder) {
    impl_->readable = std::move(folder);
}
const ReadableFolder& WebView::readableFolder() const {
    return impl_->readable;
}

void WebView::loadRequest(const URLRequest& request) {
    impl_->queue(
        PendingLoad{request, std::nullopt, WebViewNavigationType::Other, HistoryStep::Push, -1, std::nullopt, true},
        true);
}

void WebView::loadRequest(const URLRequest& request, const URL& forPage) {
    impl_->queue(
        PendingLoad{request, std::nullopt, WebViewNavigationType::Other, HistoryStep::Push, -1, forPage},
        true);
}

void WebView::loadHTMLString(std::string html, const std::optional<URL>& baseURL) {
    impl_->queue(PendingLoad{URLRequest(baseURL.value_or(blankURL())), std::move(html),
                             WebViewNavigationType::Other, HistoryStep::Push, -1, std::nullopt, true},
                 true);
}

void WebView::stopLoading() {
    impl_->stop();
}

void WebView::reload() {
    if (impl_->historyIndex < 0 || impl_->historyIndex >= static_cast<int>(impl_->history.size()))
        return;
    const HistoryEntry& entry = impl_->history[static_cast<std::size_t>(impl_->historyIndex)];
    const bool resubmits = entry.request.httpMethod() == "POST";
    impl_->queue(
        PendingLoad{entry.request, entry.text(),
                    resubmits ? WebViewNavigationType::FormResubmitted : WebViewNavigationType::Reload,
                    HistoryStep::Stay, -1, entry.forPage},
        true);
}

void WebView::goBack() {
    if (canGoBack())
        impl_->goTo(impl_->historyIndex - 1);
}

void WebView::goForward() {
    if (canGoForward())
        impl_->goTo(impl_->historyIndex + 1);
}

std::size_t WebView::historyTextBytes() const {
    std::vector<const std::string*> counted;
    std::size_t bytes = 0;
    for (const auto& entry : impl_->history)
        if (entry.html && std::find(counted.begin(), counted.end(), entry.html.get()) == counted.end()) {
            counted.push_back(entry.html.get());
            bytes += entry.html->size();
        }
    return bytes;
}

bool WebView::canGoBack() const {
    return impl_->historyIndex > 0;
}
bool WebView::canGoForward() const {
    return impl_->historyIndex + 1 < static_cast<int>(impl_->history.size());
}

bool WebView::isLoading() const {
    return impl_->queuedNavigations > 0 || impl_->active.has_value() || impl_->finishesDue > 0;
}

std::optional<URLRequest> WebView::request() const {
    if (impl_->active)
        return impl_->active->load.request;
    return impl_->shownRequest;
}

namespace {

// The page `view` shows, if any (PageWork.h). Main thread.
std::shared_ptr<WebPage> shownPage(const WebView& view) {
    const auto found = liveViews().find(&view);
    return found != liveViews().end() ? found->second->page : nullptr;
}

} // namespace

std::optional<double> pageWorkAllowance(const WebView& view) {
    auto page = shownPage(view);
    return page ? page->workAllowance() : std::nullopt;
}

std::optional<double> chargePageWork(const WebView& view, double seconds, int cuts, const std::string& what) {
    auto page = shownPage(view); // kept while it may stop
    return page ? page->chargeWork(seconds, cuts, what) : std::nullopt;
}

std::string WebView::stringByEvaluatingJavaScriptFromString(std::string_view script) {
    auto page = impl_->page;
    if (!page)
        return {};
    std::string result;
    callGuarded("WebView evaluate", [&] { result = page->evaluate(script).value_or(""); });
    return result;
}

std::uint64_t WebView::pageRunMark() const {
    return impl_->page ? impl_->page->runMark() : 0;
}

std::shared_ptr<DomNode> WebView::document() const {
    auto page = impl_->page;
    if (!page)
        return nullptr;
    std::shared_ptr<DomNode> doc;
    callGuarded("WebView document", [&] { doc = page->document(); });
    return doc;
}

std::shared_ptr<DomNode> WebView::elementById(std::string_view id) const {
    auto doc = document();
    return doc ? doc->elementById(id) : nullptr;
}

std::string WebView::title() const {
    auto doc = document();
    return doc ? doc->title() : std::string();
}

bool WebView::navigationFollowsPersonsTap() const {
    return impl_->offeringByPersonsTap;
}

bool WebView::clickElement(const std::shared_ptr<DomNode>& element) {
    auto page = impl_->page;
    bool clicked = false;
    if (page)
        callGuarded("WebView click", [&] { clicked = page->click(element); });
    return clicked;
}

bool WebView::clickLinkWithId(std::string_view id) {
    return clickElement(elementById(id));
}

void WebView::touchesEnded(const TouchSet& touches, const Event& event) {
    View::touchesEnded(touches, event);
    auto doc = document();
    if (!doc)
        return;
    if (!touches.empty()) {
        const Point at = touches.front()->locationInView(this);
        for (const auto& link : shownLinks())
            if (link.area.contains(at)) {
                clickElement(link.element);
                return;
            }
    }
    for (const auto& link : doc->elementsByTagName("a"))
        if (link->attribute("href")) {
            clickElement(link);
            return;
        }
}

namespace {

// Charges the app's processor time from its making on laying out or drawing `page`'s document to
// it, beyond the share every command gets free (ScriptBudget::charge): what a page made costs it
// each time the app sets it. Bounded anyway by the snapshot's bounds (PageChannel.h).
class ChargesDrawing {
public:
    explicit ChargesDrawing(std::shared_ptr<WebPage> page) : page_(std::move(page)), start_(threadProcessorSeconds()) {}
    ~ChargesDrawing() {
        if (page_)
            page_->chargeWork(ScriptBudget::charge(threadProcessorSeconds() - start_, false), 0, "what they drew");
    }
    ChargesDrawing(const ChargesDrawing&) = delete;
    ChargesDrawing& operator=(const ChargesDrawing&) = delete;

private:
    std::shared_ptr<WebPage> page_;
    double start_;
};

} // namespace

std::vector<WebView::ShownLink> WebView::shownLinks() const {
    std::vector<ShownLink> links;
    auto doc = document();
    if (!doc)
        return links;
    const ChargesDrawing charges(impl_->page);
    for (const auto& set : setBlocks(*doc, pageLook(*doc), bounds())) {
        const DrawOp text = set.textOp();
        for (const auto& link : set.block.links) {
            const std::string label = set.block.text.substr(link.start, link.length);
            for (const Rect& area : TextLayout::textRangeRects(text, link.start, link.start + link.length))
                links.push_back({label, area.intersection(set.box), link.element});
        }
    }
    return links;
}

std::vector<View::LabelledPart> WebView::labelledParts() const {
    std::vector<LabelledPart> parts;
    for (auto& link : shownLinks())
        if (!link.area.isEmpty())
            parts.push_back({std::move(link.label), link.area});
    return parts;
}

void WebView::drawPicture(GraphicsContext& context) const {
    auto doc = document();
    if (!doc)
        return;
    const ChargesDrawing charges(impl_->page);
    PageLook look = pageLook(*doc);
    Rect b = bounds();
    context.saveGState();
    // The page's canvas: its own background, else white on an opaque view; a view that is not
    // opaque shows what lies behind it where the page gives no background.
    if (look.background || isOpaque()) {
        context.setFillColor(look.background.value_or(Color::whiteColor()));
        context.fillRect(b);
    }
    for (const auto& set : setBlocks(*doc, look, b))
        context.record(set.textOp());
    context.restoreGState();
}

} // namespace platform
