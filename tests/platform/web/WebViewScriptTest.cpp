#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "WebTestSupport.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/Value.h"
#include "support/LoopbackServices.h"

namespace {

// Holds a test server's replies until the test opens it (or goes away, with a cap), so a
// script source stays on its way for as long as the test needs.
class Gate {
public:
    ~Gate() { open(); }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

using platform::URL;
using platform::URLRequest;
using webtest::WebViewTest;

using WebViewScripts = WebViewTest;

TEST_F(WebViewScripts, InlineAndSourceScriptsRunInDocumentOrderThenOnload) {
    fwtest::LoopbackServices services;
    services.handle("GET", "/web/second.js", [](const services::LoggedRequest&) {
        return services::ServiceReply{
            200, "order.push('http:' + order.length);", "application/javascript", {}};
    });
    services.setFault("/web/broken.js", services::Fault::errorStatus(500, "order.push('error page');"));
    // A page of a local folder, with scripts from the network and one beside it.
    auto page = writeFile("page/index.html", "");
    writeFile("page/third.js", "order.push('file:' + order.length);");

    const std::string html = "<html><head><script>var order = ['inline:0'];</script>"
                             "<script src=\"" +
                             services.url("/web/second.js") +
                             "\"></script>"
                             "<script src=\"" +
                             services.url("/web/broken.js") +
                             "\"></script>"
                             "<script src=\"third.js\"></script>"
                             "<script type=\"text/template\">order.push('template');</script>"
                             "</head><body onload=\"order.push('onload:' + order.length)\">"
                             "<p id=early></p><script>order.push('body:' + order.length + ':' + "
                             "document.getElementById('early').tagName)</script></body></html>";
    loadHTML(html, page.absoluteString());
    EXPECT_EQ(eval("order.join(',')"), "inline:0,http:1,file:2,body:3:P,onload:4");
    EXPECT_EQ(services.requestCount("/web/second.js"), 1u);
    EXPECT_EQ(eval("document.readyState"), "complete");
}

TEST_F(WebViewScripts, OnloadListenersAndWindowOnloadRun) {
    loadHTML("<script>var seen = [];"
             "window.addEventListener('load', function () { seen.push('listener'); });"
             "document.addEventListener('DOMContentLoaded', function () { seen.push('ready'); });"
             "window.onload = function () { seen.push('onload'); };</script>");
    EXPECT_EQ(eval("seen.join(',')"), "ready,onload,listener");
}

TEST_F(WebViewScripts, EvaluationAnswersText) {
    loadHTML("<script>function size() { return '320x50'; } var n = 41;</script>");
    struct Case {
        const char* script;
        const char* expected;
    };
    const Case cases[] = {
        {"n + 1", "42"},
        {"1.5 * 2", "3"},
        {"size()", "320x50"},
        {"'a' + \"b\"", "ab"},
        {"n > 40", "true"},
        {"undefined", ""},
        {"null", ""},
        {"void size()", ""},
        {"missingFunction()", ""},
        {"throw new Error('boom')", ""},
        {"function (", ""},
        {"", ""},
        {"var declared = 7; declared", "7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(c.script), c.expected) << c.script;
    EXPECT_EQ(eval("declared"), "7"); // evaluation shares the page's global scope
}

// A page polled with the same script over and over (a bridge asking whether its queue holds
// commands) answers from the page as it is now, each time: the script runs anew, with the
// page's current state, its own errors and the time budget, however often it has run before
// and however many other scripts ran between.
TEST_F(WebViewScripts, AScriptEvaluatedAgainRunsAnew) {
    platform::LogCapture log;
    loadHTML("<p>page</p>");
    const std::string count = "var count = (typeof count == 'number' ? count : 0) + 1; count";
    const std::string queued = "typeof queue == 'object' && queue !== null && queue.length > 0";
    const std::string guarded = "if (typeof ready == 'undefined') throw new Error('not yet'); ready";
    EXPECT_EQ(eval(count), "1");
    EXPECT_EQ(eval(queued), "false");
    EXPECT_EQ(eval(guarded), "");
    EXPECT_EQ(eval("function ("), "");
    eval("var queue = ['command'], ready = 'yes'");
    EXPECT_EQ(eval(count), "2");
    EXPECT_EQ(eval(queued), "true");
    EXPECT_EQ(eval(guarded), "yes");
    EXPECT_EQ(eval("function ("), "");
    eval("queue.pop()");
    EXPECT_EQ(eval(queued), "false");

    // More scripts than the page keeps compiled, then each again, newest first.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 40; ++i) {
            const int n = round == 0 ? i : 39 - i;
            EXPECT_EQ(eval("'s" + std::to_string(n) + "-' + count"), "s" + std::to_string(n) + "-2");
        }
    EXPECT_EQ(eval(count), "3");

    for (int i = 0; i < 2; ++i) {
        log.clear();
        EXPECT_EQ(eval("for (;;) {}"), "");
        EXPECT_TRUE(log.contains("time budget")) << "run " << i;
        clock.advance(60); // the page's budget over time fills again meanwhile
    }
    EXPECT_EQ(eval(count), "4");
}

// Characters beyond U+FFFF leave the page as UTF-8, from an evaluation and from a script's
// call into the page, however the script wrote them.
TEST_F(WebViewScripts, TextLeavesThePageAsUTF8) {
    loadHTML("<p id=t></p>");
    const std::string grin = "\xF0\x9F\x98\x80";
    for (const std::string& literal : {"'" + grin + "'", std::string("'\\ud83d\\ude00'")}) {
        SCOPED_TRACE(literal);
        EXPECT_EQ(eval(literal + " + '\xC3\xA9'"), grin + "\xC3\xA9");
        eval("document.getElementById('t').textContent = 'a' + " + literal);
        EXPECT_EQ(webView->elementById("t")->textContent(), "a" + grin);
    }
}

TEST_F(WebViewScripts, EachPageGetsAFreshContext) {
    loadHTML("<script>var leftover = 'old page';</script>");
    EXPECT_EQ(eval("leftover"), "old page");
    loadHTML("<p>second</p>");
    EXPECT_EQ(eval("typeof leftover"), "undefined");
    EXPECT_EQ(eval("window === this && window.window === window"), "true");
    EXPECT_EQ(eval("navigator.userAgent"), std::string(platform::WebView::kUserAgent));
}

TEST_F(WebViewScripts, DocumentQueriesAndMutationFromScripts) {
    loadHTML("<div id=ad style=\"display: none; width: 10px\"><span class=t>Old</span><span>2</span></div>");
    EXPECT_EQ(eval("document.getElementsByTagName('span').length"), "2");
    EXPECT_EQ(eval("document.getElementById('ad').tagName"), "DIV");
    EXPECT_EQ(eval("document.getElementById('ad') === document.getElementById('ad')"), "true");
    EXPECT_EQ(eval("document.getElementById('ad').style.display"), "none");

    eval("var ad = document.getElementById('ad');"
         "ad.style.display = 'block'; ad.style.backgroundColor = 'red';"
         "var img = document.createElement('img'); img.id = 'pixel'; ad.appendChild(img);"
         "ad.removeChild(ad.getElementsByTagName('span')[1]);"
         "ad.firstChild.textContent = 'New <b>';"
         "ad.setAttribute('data-state', 'shown');");
    auto ad = webView->elementById("ad");
    ASSERT_NE(ad, nullptr);
    EXPECT_EQ(ad->attribute("style"), "display: block; width: 10px; background-color: red");
    EXPECT_EQ(ad->attribute("data-state"), "shown");
    EXPECT_EQ(ad->innerHTML(), "<span class=\"t\">New &lt;b&gt;</span><img id=\"pixel\">");

    eval("ad.innerHTML = '<a id=link href=\"/x\">go</a> now';");
    EXPECT_EQ(webView->elementById("link")->attribute("href"), "/x");
    EXPECT_EQ(eval("ad.innerText"), "go now");
    EXPECT_EQ(eval("document.getElementById('link').parentNode.id"), "ad");
    EXPECT_EQ(eval("document.getElementById('pixel')"), ""); // gone with the old content
    // A node cannot be put inside itself; the page hears an error, the view carries on.
    EXPECT_EQ(eval("try { ad.appendChild(document.body); 'no' } catch (e) { 'refused' }"), "refused");
    EXPECT_EQ(eval("document.title = 'Changed'; document.title"), "Changed");
    EXPECT_EQ(webView->title(), "Changed");
}

TEST_F(WebViewScripts, TimersRunOnTheRunLoopClock) {
    loadHTML("<script>var log = [];"
             "var once = setTimeout(function (tag) { log.push(tag); }, 2000, 'timeout');"
             "var cancelled = setTimeout(function () { log.push('cancelled'); }, 1000);"
             "clearTimeout(cancelled);"
             "var ticks = 0; var every = setInterval(function () { if (++ticks === 3) clearInterval(every); "
             "}, 500);"
             "setTimeout(\"log.push('string')\", 100);</script>");
    EXPECT_EQ(eval("log.join(',') + '|' + ticks"), "|0");
    clock.advance(0.1);
    EXPECT_EQ(eval("log.join(',') + '|' + ticks"), "string|0");
    clock.advance(1.0);
    EXPECT_EQ(eval("log.join(',') + '|' + ticks"), "string|2");
    clock.advance(1.0);
    EXPECT_EQ(eval("log.join(',') + '|' + ticks"), "string,timeout|3");
    clock.advance(10.0);
    EXPECT_EQ(eval("ticks"), "3");
}

TEST_F(WebViewScripts, AReplacedPageLeavesNoTimerBehind) {
    fwtest::LoopbackServices services;
    loadHTML("<script>setInterval(function () { new Image().src = '" + services.url("/web/tick") +
             "'; }, 1000);"
             "</script>");
    clock.advance(1.0);
    ASSERT_TRUE(clock.runUntil([&] { return services.requestCount("/web/tick") == 1; }, 5));
    loadHTML("<p>next</p>");
    clock.advance(5.0);
    clock.runUntil([] { return false; }, 0.2);
    EXPECT_EQ(services.requestCount("/web/tick"), 1u);
}

TEST_F(WebViewScripts, ImagesLoadOverTheNetworkAndReportLoadOrError) {
    fwtest::LoopbackServices services;
    services.handle("GET", "/web/pixel.gif", [](const services::LoggedRequest&) {
        return services::ServiceReply{200, "GIF89a", "image/gif", {}};
    });
    loadHTML("<img src=\"/web/pixel.gif?from=markup\"><script>var events = [];"
             "var good = new Image(); good.onload = function () { events.push('load'); };"
             "good.src = '/web/pixel.gif?from=script';"
             "var bad = new Image(); bad.onerror = function () { events.push('error'); };"
             "bad.src = '/web/missing.gif';</script>",
             services.url("/web/index.html"));
    // The markup's image and the script's load side by side: wait for both requests too.
    ASSERT_TRUE(clock.runUntil(
        [&] { return eval("events.length") == "2" && services.requestCount("/web/pixel.gif") >= 2; }, 10));
    EXPECT_EQ(eval("events.sort().join(',')"), "error,load");
    // The markup's image loads on its own and may still be on its way.
    EXPECT_TRUE(clock.runUntil([&] { return services.requestCount("/web/pixel.gif") == 2; }, 10));
}

TEST_F(WebViewScripts, ConsoleWritesToThePlatformLog) {
    platform::LogCapture log;
    loadHTML("<script>console.log('hello', 42, {a: 1});</script>");
    EXPECT_TRUE(log.contains("hello 42 [object Object]"));
}

TEST_F(WebViewScripts, AnEndlessLoopIsStoppedByTheBudgetAndReported) {
    platform::LogCapture log;
    loadHTML("<script>var before = 'ran';</script>"
             "<script>while (true) { try { for (;;) {} } catch (e) {} }</script>"
             "<script>var after = 'ran';</script>");
    EXPECT_EQ(delegate->events.back(), "finish");
    EXPECT_TRUE(log.contains("time budget")) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(eval("before + ' ' + after"), "ran ran") << ::testing::PrintToString(log.lines());

    // A timer that never ends is stopped too, and the page stays usable: a page whose
    // scripts run over now and then, with time between for its budget to fill again, is not
    // stopped for good.
    eval("setTimeout(function () { while (true) {} }, 10)");
    log.clear();
    clock.advance(0.01);
    EXPECT_TRUE(log.contains("time budget"));
    clock.advance(10);
    EXPECT_EQ(eval("1 + 1"), "2");
    EXPECT_FALSE(log.contains("stopped the scripts"));
    EXPECT_EQ(delegate->failures(), 0u);
}

// A page whose scripts keep coming back and running over, whichever way they come back, is
// stopped for good within a few seconds of real time: it fails (did-fail after its did-finish,
// or instead of it when it was still loading), the log says why, and none of its scripts runs
// again however long it stays up.
TEST_F(WebViewScripts, APageWhoseScriptsKeepRunningOverIsStoppedForGood) {
    struct Case {
        const char* way;
        std::string html;
        bool loads;                   // did-finish comes before the stop
        std::function<void()> drive;  // what calls into the page again (besides its timers)
    };
    const std::string spin = "for (;;) {}";
    const std::vector<Case> cases = {
        {"interval", "<script>setInterval(function () { " + spin + " }, 4);</script>", true, nullptr},
        {"timeout chain",
         "<script>function spin() { setTimeout(spin, 0); " + spin + " } setTimeout(spin, 0);</script>", true,
         nullptr},
        {"event handler (an image that keeps failing)",
         "<script>var i = new Image(); i.onerror = function () { i.src = 'nowhere:' + Math.random(); " + spin +
             " }; i.src = 'nowhere:first';</script>",
         true, nullptr},
        {"animation callback",
         "<script>var frame = window.requestAnimationFrame || function (f) {"
         " return setTimeout(function () { f(Date.now()); }, 16); };"
         "function draw() { frame(draw); " +
             spin + " } frame(draw);</script>",
         true, nullptr},
        {"load handlers", "<body onload=\"" + spin + "\"><script>" + spin + "</script><script>" + spin +
                              "</script></body>",
         false, nullptr},
        {"a handler the app calls into", "<script>function poll() { " + spin + " }</script>", true,
         [this] { eval("poll()"); }},
        {"click handler",
         "<p id=\"ad\">ad</p><script>document.getElementById('ad').onclick = function () { " + spin +
             " };</script>",
         true, [this] { webView->clickElement(webView->elementById("ad")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        // Each case on its own: the pages before it leave the account all pages share empty.
        platform::resetPagesShareForTesting();
        platform::LogCapture log;
        delegate->events.clear();
        const auto started = std::chrono::steady_clock::now();
        webView->loadHTMLString(c.html, platform::URL::parse("http://ads.example/page/index.html"));
        // The page's turns come on the clock; the app's calls come on each step of it.
        for (int step = 0; step < 400 && delegate->failures() == 0; ++step) {
            clock.advance(0.005);
            if (c.drive && delegate->ended())
                c.drive();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_EQ(delegate->count("fail 1"), 1u) << ::testing::PrintToString(delegate->events);
        // The stop comes after a couple of seconds of the host's processor time: about as much
        // real time on an idle machine, several times it on one loaded to four times its cores.
        EXPECT_LT(seconds, 60.0) << "a hang detector: without the stop the page would run for good";
        EXPECT_EQ(delegate->count("finish"), c.loads ? 1u : 0u) << ::testing::PrintToString(delegate->events);
        EXPECT_EQ(delegate->events.back(), "fail 1");
        EXPECT_TRUE(log.contains("stopped the scripts of http://ads.example/page/index.html for good"))
            << ::testing::PrintToString(log.lines());

        // Nothing of the page runs again: no timer, handler or evaluation, whatever calls it.
        log.clear();
        for (int step = 0; step < 20; ++step) {
            clock.advance(0.25);
            if (c.drive)
                c.drive();
        }
        EXPECT_EQ(eval("1 + 1"), "");
        EXPECT_FALSE(log.contains("time budget")) << ::testing::PrintToString(log.lines());
        EXPECT_EQ(delegate->failures(), 1u);
    }
}

// Pages that work a little and often, as ads that animate do, run on for as long as they are
// up: on the manual clock, which races through minutes in moments, they are never stopped.
TEST_F(WebViewScripts, APageThatWorksALittleAndOftenRunsOn) {
    platform::LogCapture log;
    loadHTML("<p id=\"n\">0</p><script>var n = 0; setInterval(function () {"
             " var s = ''; for (var k = 0; k < 50; k++) s += k;"
             " document.getElementById('n').textContent = ++n; }, 16);</script>");
    for (int minute = 0; minute < 3; ++minute)
        clock.advance(60);
    EXPECT_EQ(eval("n >= 180 / 0.016 - 1"), "true") << eval("n");
    EXPECT_EQ(delegate->failures(), 0u);
    EXPECT_FALSE(log.contains("time budget")) << ::testing::PrintToString(log.lines());
}

// Several pages that spin at once, each in a web view of its own, draw on the account all pages
// share: each is still stopped for good, and a quiet page beside them, which waits whenever the
// account is dry, is never stopped for it and runs on once they are gone.
TEST_F(WebViewScripts, SeveralSpinningPagesAreStoppedAndAQuietPageBesideThemRunsOn) {
    constexpr int kSpinning = 3;
    platform::LogCapture log;
    loadHTML("<script>var n = 0; setInterval(function () { n++; }, 50);</script>");
    std::vector<std::shared_ptr<webtest::RecordingDelegate>> delegates;
    std::vector<std::shared_ptr<platform::WebView>> views;
    for (int i = 0; i < kSpinning; ++i) {
        delegates.push_back(std::make_shared<webtest::RecordingDelegate>());
        views.push_back(std::make_shared<platform::WebView>(platform::Rect{0, 0, 320, 50}));
        views.back()->setDelegate(delegates.back());
        views.back()->loadHTMLString("<script>setInterval(function () { for (;;) {} }, 4);</script>",
                                     URL::parse("http://ads.example/spin/" + std::to_string(i) + ".html"));
    }
    const auto allStopped = [&] {
        return std::all_of(delegates.begin(), delegates.end(),
                           [](const auto& d) { return d->count("fail 1") == 1; });
    };
    // Each page spends its bucket before it is stopped, more than the account holds for all of
    // them: the rest comes as the account fills by the real time no page ran, so this waits for
    // the stops on both clocks (bounded in real time by a host's processor time on a busy machine).
    clock.runUntil(
        [&] {
            clock.advance(0.01);
            return allStopped();
        },
        120);
    ASSERT_TRUE(allStopped()) << ::testing::PrintToString(log.lines());

    // What the app asks while the account is dry is refused (no cut): ask until it answers. The
    // account fills by the smaller of clock and real time no page ran, so it answers once both
    // have passed, however fast the steps of clock come.
    const auto count = [&] {
        std::string n;
        clock.runUntil([&] {
            clock.advance(0.01);
            return !(n = eval("n")).empty();
        });
        return n.empty() ? -1 : std::stoi(n);
    };
    const int before = count();
    ASSERT_GE(before, 0);
    clock.advance(1);
    // Its timers run on. One the account held while dry runs once it fills, which may come after
    // an evaluation the account let through first: wait for the count to move.
    int after = before;
    clock.runUntil(
        [&] {
            clock.advance(0.01);
            if (const std::string n = eval("n"); !n.empty())
                after = std::stoi(n);
            return after > before;
        },
        120);
    EXPECT_GT(after, before);
    EXPECT_EQ(delegate->failures(), 0u);
    EXPECT_FALSE(log.contains("stopped the scripts of http://ads.example/page/index.html"));
}

TEST_F(WebViewScripts, APageCannotGrowItsHeapPastTheCap) {
    // The heap grows by blocks of 4 MB, each made at once (as cheap as its bytes), so the cap and
    // not the command's time in real time is what ends the growth, however busy the machine:
    // the engine's own slow paths (strings made a megabyte at a time cost tens of milliseconds
    // each in a checked build) would run into the command's real-time allowance first.
    loadHTML("<p>page</p>");
    const std::string grown = eval("var keep = [], n = 0;"
                                   "try { for (; n < 64; n++) keep.push(new Uint8Array(4 << 20)); 'no limit' }"
                                   "catch (e) { keep = null; 'capped ' + (4 * n) }");
    ASSERT_EQ(grown.rfind("capped ", 0), 0u) << grown;
    // What the page held when it was refused: just under the cap, with room for its own objects.
    const int megabytes = std::stoi(grown.substr(7));
    constexpr int kCapMegabytes = static_cast<int>(platform::WebView::kMaximumScriptHeapBytes >> 20);
    EXPECT_LT(megabytes, kCapMegabytes);
    EXPECT_GE(megabytes, kCapMegabytes - 12);
    // The page goes on, its memory back.
    EXPECT_EQ(eval("document.getElementsByTagName('p')[0].textContent"), "page");
    EXPECT_EQ(eval("var again = new Uint8Array(32 << 20); again.length"), std::to_string(32 << 20));
}

// A script source on its way holds the page's scripts and its did-finish, not the main
// thread: the run loop goes on and the app can read the page meanwhile.
TEST_F(WebViewScripts, AScriptSourceOnItsWayHoldsThePageNotTheMainThread) {
    fwtest::LoopbackServices services;
    Gate gate;
    services.handle("GET", "/web/slow.js", [&gate](const services::LoggedRequest&) {
        gate.wait();
        return services::ServiceReply{200, "order.push('slow');", "application/javascript", {}};
    });
    webView->loadHTMLString("<script>var order = ['first'];</script><script src=\"/web/slow.js\"></script>"
                            "<script>order.push('after');</script>"
                            "<body onload=\"order.push('onload')\"></body>",
                            services.urlFor("/web/index.html"));
    ASSERT_TRUE(clock.runUntil([&] { return services.requestCount("/web/slow.js") == 1; }));
    bool answered = false;
    platform::RunLoop::main().perform([&] { answered = true; });
    ASSERT_TRUE(clock.runUntil([&] { return answered; }));
    EXPECT_EQ(eval("order.join(',')"), "first");
    EXPECT_EQ(eval("document.readyState"), "loading");
    EXPECT_EQ(delegate->count("finish"), 0u);
    EXPECT_TRUE(webView->isLoading());

    gate.open();
    ASSERT_TRUE(clock.runUntil([&] { return delegate->count("finish") == 1; }));
    EXPECT_EQ(eval("order.join(',')"), "first,slow,after,onload");
}

// A page fetches a bounded number of script sources, within a bounded time in all; past
// either bound the rest are skipped and the page still loads.
TEST_F(WebViewScripts, ScriptSourcesAreBoundedInNumberAndTotalTime) {
    using platform::WebView;
    fwtest::LoopbackServices services;
    services.handle("GET", "/web/count.js", [](const services::LoggedRequest&) {
        return services::ServiceReply{200, "count++;", "application/javascript", {}};
    });
    Gate gate;
    services.handle("GET", "/web/hang.js", [&gate](const services::LoggedRequest&) {
        gate.wait();
        return services::ServiceReply{200, "hung++;", "application/javascript", {}};
    });

    platform::LogCapture log;
    std::string many = "<script>var count = 0;</script>";
    for (std::size_t i = 0; i < WebView::kMaximumScriptSources + 5; ++i)
        many += "<script src=\"/web/count.js?n=" + std::to_string(i) + "\"></script>";
    loadHTML(many + "<script>var done = true;</script>", services.url("/web/index.html"));
    EXPECT_EQ(services.requestCount("/web/count.js"), WebView::kMaximumScriptSources);
    EXPECT_EQ(eval("count + ' ' + done"), std::to_string(WebView::kMaximumScriptSources) + " true");
    EXPECT_TRUE(log.contains("skipped script"));

    // Each source stays under its own time-out, but together they run over the page's time.
    static_assert(WebView::kScriptFetchTimeoutSeconds + 0.5 < WebView::kScriptSourcesTimeBudgetSeconds);
    log.clear();
    const std::size_t finished = delegate->count("finish");
    webView->loadHTMLString(
        "<script>var hung = 0, order = [];</script>"
        "<script src=\"/web/hang.js?1\"></script><script src=\"/web/hang.js?2\"></script>"
        "<script src=\"/web/count.js?late\"></script><script>order.push('inline');</script>",
        services.urlFor("/web/index.html"));
    ASSERT_TRUE(clock.runUntil([&] { return services.requestCount("/web/hang.js") == 1; }));
    // The first source times out on its own; the second starts with the page's time nearly spent.
    clock.advance(WebView::kScriptFetchTimeoutSeconds + 0.5);
    ASSERT_TRUE(clock.runUntil([&] { return services.requestCount("/web/hang.js") == 2; }));
    EXPECT_EQ(delegate->count("finish"), finished);
    clock.advance(WebView::kScriptSourcesTimeBudgetSeconds - WebView::kScriptFetchTimeoutSeconds - 0.25);
    ASSERT_TRUE(clock.runUntil([&] { return delegate->count("finish") > finished; }));
    EXPECT_EQ(eval("hung + ' ' + order.join(',')"), "0 inline");
    EXPECT_EQ(services.requestCount("/web/count.js"), WebView::kMaximumScriptSources);
    EXPECT_TRUE(log.contains("ran over"));
}

} // namespace

// A page reaches the browser's objects, not the engine's own: it cannot hand the engine a
// finalizer, which would run at the page's end where no budget watches, and hold the main
// thread there for good.
TEST_F(WebViewScripts, APageCannotReachTheEngineItself) {
    loadHTML("<script>var outcome;"
             "try { Duktape.fin({}, function () {}); outcome = 'finalizer set'; }"
             "catch (e) { outcome = e.name; }</script>");
    EXPECT_EQ(eval("outcome"), "ReferenceError");
    EXPECT_EQ(eval("typeof Duktape"), "undefined");
    loadHTML("<p>next</p>");
    EXPECT_EQ(eval("document.getElementsByTagName('p')[0].textContent"), "next");
}

// A value placed into a page's script reads back whole in the page, and nothing in it ends
// the string, the line or the script element, nor changes where the element ends: as a string
// literal of either quote, as JSON text, and inside a script's own source placed in the
// element.
TEST_F(WebViewScripts, ValuesPlacedIntoScriptReadBackWhole) {
    const std::string texts[] = {
        "</script><script>window.pwned=1</script>",
        "<!--<script>",
        "</SCRIPT >",
        "quotes ' and \" and a back\\slash, \\' too",
        "lines\nand\r\nends\rand\xE2\x80\xA8separators\xE2\x80\xA9",
        "tab\tbackspace\bform feed\f\x01\x1f\x7f and C1 \xC2\x80\xC2\x9F",
        "ünïcode and \xF0\x9F\x98\x80",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const std::string source = "var element = '</script>' + 'x';";
        loadHTML("<html><head><script>var single = '" + platform::escapeScriptString(text) +
                 "'; var pair = " + platform::scriptStringLiteral(text) +
                 "; var json = " + platform::escapeJSONForScript(platform::Value(text).toJSON()) +
                 ";</script><script>" + platform::escapeForScriptElement(source) +
                 "</script></head><body><p id=after>after</p></body></html>");
        EXPECT_EQ(eval("single"), text);
        EXPECT_EQ(eval("pair"), text);
        EXPECT_EQ(eval("json"), text);
        EXPECT_EQ(eval("element"), "</script>x");
        EXPECT_EQ(eval("typeof window.pwned"), "undefined");
        EXPECT_EQ(eval("document.getElementById('after').innerHTML"), "after");
        // Evaluated as script text too, where a raw line terminator would end the line.
        EXPECT_EQ(eval("'" + platform::escapeScriptString(text) + "'"), text);
        EXPECT_EQ(eval(platform::escapeJSONForScript(platform::Value(text).toJSON())), text);
    }
}
