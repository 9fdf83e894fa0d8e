/*
 * Tests how the web view loads pages: HTML strings, file: and about:blank pages, HTTP pages served
 * by loopback services, loads that are replaced or stopped, the page size cap, history, and the
 * drawn text. Each test starts a load, then drives the fixture's manual clock until the recording
 * delegate shows that the load ended. It then compares the ordered callback lines, where the
 * navigation type in a "should" line is the raw integer of the enum and a failure shows as "fail
 * CODE". runUntil must return true, or the load never ended within its bound.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WebTestSupport.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/TextRenderer.h"
#include "support/LoopbackServices.h"

namespace {

using platform::URL;
using platform::URLRequest;
using webtest::WebViewTest;

using WebViewLoading = WebViewTest;

TEST_F(WebViewLoading, HTMLStringLoadsOnLaterTurnsWithItsBaseURL) {
    webView->loadHTMLString("<title>Hi</title><p id=p>text</p>", URL::parse("http://ads.example/a/b.html"));
    EXPECT_TRUE(delegate->events.empty()); // nothing inside the call
    EXPECT_TRUE(webView->isLoading());
    // Callbacks come only on later run-loop turns, so the clock must be driven here; ended()
    // becomes true on the first finish or failure.
    ASSERT_TRUE(clock.runUntil([&] { return delegate->ended(); }, 5));
    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"should http://ads.example/a/b.html 5", "start", "finish"}));
    EXPECT_FALSE(webView->isLoading());
    EXPECT_EQ(webView->title(), "Hi");
    EXPECT_EQ(webView->elementById("p")->textContent(), "text");
    // The request reported afterwards carries the base URL given with the string, not an empty or
    // blank URL.
    EXPECT_EQ(webView->request()->url().absoluteString(), "http://ads.example/a/b.html");
    EXPECT_EQ(eval("location.href"), "http://ads.example/a/b.html");
    EXPECT_EQ(eval("location.hostname + '|' + location.pathname"), "ads.example|/a/b.html");
}

TEST_F(WebViewLoading, FileAndBlankPagesLoadAndAMissingFileFails) {
    auto url =
        writeFile("page.html", "<body><script>document.body.setAttribute('data-ran', 'yes')</script>on disk");
    // The page's inline script runs during the load, so once "finish" arrives its attribute is
    // already on the body.
    webView->loadRequest(URLRequest(url));
    ASSERT_TRUE(clock.runUntil([&] { return delegate->ended(); }, 5));
    EXPECT_EQ(delegate->events.back(), "finish");
    EXPECT_EQ(webView->document()->body()->attribute("data-ran"), "yes");

    delegate->events.clear();
    // about:blank is offered to the delegate like any other load and leaves an empty body.
    webView->loadRequest(URLRequest(*URL::parse("about:blank")));
    ASSERT_TRUE(clock.runUntil([&] { return delegate->ended(); }, 5));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"should about:blank 5", "start", "finish"}));
    EXPECT_EQ(webView->document()->body()->textContent(), "");

    delegate->events.clear();
    // No file exists at this path, so the load fails with -1100 and the view stops loading.
    webView->loadRequest(URLRequest(URL::fileURL(home.root() / "tmp" / "missing.html")));
    ASSERT_TRUE(clock.runUntil([&] { return delegate->ended(); }, 5));
    EXPECT_EQ(delegate->events.back(), "fail -1100");
    EXPECT_FALSE(webView->isLoading());
}

TEST_F(WebViewLoading, HTTPPagesLoadAndErrorStatusesFail) {
    fwtest::LoopbackServices services;
    services.handle("GET", "/web/page.html", [](const services::LoggedRequest&) {
        return services::ServiceReply{200, "<p id=p>from the server</p>", "text/html", {}};
    });
    // The 404 reply carries a body, but the view fails the load with -1011 rather than showing
    // that body.
    services.setFault("/web/gone.html", services::Fault::errorStatus(404, "<p>not here</p>"));

    struct Case {
        const char* path;
        const char* lastEvent;
    };
    const Case cases[] = {
        {"/web/page.html", "finish"},
        {"/web/gone.html", "fail -1011"},
    };
    // Every case must produce exactly three events: should, start, then either finish or the
    // failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        delegate->events.clear();
        webView->loadRequest(URLRequest(services.urlFor(c.path)));
        ASSERT_TRUE(clock.runUntil([&] { return delegate->ended(); }, 10));
        EXPECT_EQ(delegate->events.front(), "should " + services.url(c.path) + " 5");
        EXPECT_EQ(delegate->events.back(), c.lastEvent);
        EXPECT_EQ(delegate->events.size(), 3u);
    }
    // The failed page did not replace the shown one.
    EXPECT_EQ(webView->elementById("p")->textContent(), "from the server");
    // The failed load added no history entry, so there is nothing to go back to.
    EXPECT_FALSE(webView->canGoBack());
}

TEST_F(WebViewLoading, AReplacedLoadFailsWithCancelledAndNothingOfItArrives) {
    fwtest::LoopbackServices services;
    services.handle("GET", "/web/slow.html", [](const services::LoggedRequest&) {
        return services::ServiceReply{200, "<title>slow</title>", "text/html", {}};
    });
    // The delay keeps the reply pending, so the second load arrives while the first is still in
    // flight.
    services.setFault("/web/slow.html", services::Fault::delay(0.5));

    webView->loadRequest(URLRequest(services.urlFor("/web/slow.html")));
    ASSERT_TRUE(clock.runUntil([&] { return delegate->count("start") == 1; }, 5));
    // A string page without a base URL is offered as about:blank. The pending load fails with -999
    // before the new one starts.
    webView->loadHTMLString("<title>fast</title>", std::nullopt);
    ASSERT_TRUE(clock.runUntil([&] { return delegate->count("finish") == 1; }, 5));
    // Give the slow reply time to arrive: it must be dropped.
    clock.runUntil([] { return false; }, 1.0);

    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"should " + services.url("/web/slow.html") + " 5", "start",
                                        "should about:blank 5", "fail -999", "start", "finish"}));
    EXPECT_EQ(webView->title(), "fast");
    // The dropped reply left no connection running.
    EXPECT_EQ(platform::URLConnection::runningCount(), 0u);
}

TEST_F(WebViewLoading, StopLoadingFailsTheLoadInFlight) {
    fwtest::LoopbackServices services;
    // Only a delay fault is set for this path, so the load stays in flight long enough for
    // stopLoading to cancel it with -999.
    services.setFault("/web/slow.html", services::Fault::delay(0.5));
    webView->loadRequest(URLRequest(services.urlFor("/web/slow.html")));
    ASSERT_TRUE(clock.runUntil([&] { return delegate->count("start") == 1; }, 5));
    webView->stopLoading();
    EXPECT_TRUE(clock.runUntil([&] { return delegate->ended(); }, 5));
    EXPECT_EQ(delegate->events.back(), "fail -999");
    EXPECT_FALSE(webView->isLoading());
}

TEST_F(WebViewLoading, APageOverTheSizeCapFails) {
    // A page exactly one byte over kMaximumPageBytes is enough to fail the load with -1103.
    auto url = writeFile("huge.html", std::string(platform::WebView::kMaximumPageBytes + 1, 'x'));
    webView->loadRequest(URLRequest(url));
    ASSERT_TRUE(clock.runUntil([&] { return delegate->ended(); }, 5));
    EXPECT_EQ(delegate->events.back(), "fail -1103");
}

TEST_F(WebViewLoading, HistoryGoesBackAndForwardWithItsNavigationType) {
    // loadHTML waits for each load to end, so the second page is pushed onto history after the
    // first.
    loadHTML("<title>one</title>", "http://ads.example/one");
    loadHTML("<title>two</title>", "http://ads.example/two");
    EXPECT_TRUE(webView->canGoBack());
    EXPECT_FALSE(webView->canGoForward());

    delegate->events.clear();
    webView->goBack();
    ASSERT_TRUE(clock.runUntil([&] { return delegate->ended(); }, 5));
    EXPECT_EQ(delegate->events.front(), "should http://ads.example/one 2");
    EXPECT_EQ(webView->title(), "one");
    EXPECT_FALSE(webView->canGoBack());
    EXPECT_TRUE(webView->canGoForward());

    delegate->events.clear();
    webView->goForward();
    ASSERT_TRUE(clock.runUntil([&] { return delegate->ended(); }, 5));
    EXPECT_EQ(delegate->events.front(), "should http://ads.example/two 2");
    EXPECT_EQ(webView->title(), "two");

    delegate->events.clear();
    // A reload goes through the delegate with its own navigation type and leaves both history
    // directions as they were.
    webView->reload();
    ASSERT_TRUE(clock.runUntil([&] { return delegate->ended(); }, 5));
    EXPECT_EQ(delegate->events.front(), "should http://ads.example/two 3");
    EXPECT_TRUE(webView->canGoBack());
    EXPECT_FALSE(webView->canGoForward());
}

TEST_F(WebViewLoading, TheVisibleTextIsDrawnWhereThePictureSetsIt) {
    // The extra spaces in the first paragraph collapse to one, and the title, style and script
    // contents must not be drawn.
    loadHTML("<head><title>t</title><style>p{}</style></head><body><p>Buy   now</p><script>var x;</script>"
             "<p>today</p></body>");
    const platform::TextCanvas canvas = platform::TextRenderer::renderView(*webView, {320, 480});
    // Each paragraph on the row of its middle in the picture, not run together.
    std::vector<std::string> shown;
    for (const auto& text : canvas.placedTexts())
        for (const auto& line : text.lines) {
            ASSERT_TRUE(line.shows) << line.text;
            // The expected row is the line's middle divided by the cell height, with the fraction
            // truncated by the int conversion.
            EXPECT_EQ(line.row, int(line.middle / platform::kCellHeight)) << line.text;
            // Finding the text at its own column in its row shows that the two paragraphs were not
            // run together.
            EXPECT_EQ(canvas.row(line.row).find(line.text), std::size_t(line.column)) << canvas.toString();
            shown.push_back(line.text);
        }
    EXPECT_EQ(shown, (std::vector<std::string>{"Buy now", "today"})) << canvas.toString();
}

} // namespace
