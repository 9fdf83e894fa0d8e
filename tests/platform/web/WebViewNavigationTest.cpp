#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WebTestSupport.h"
#include "support/LoopbackServices.h"

namespace {

using platform::URL;
using platform::URLRequest;
using platform::WebViewNavigationType;
using webtest::WebViewTest;

using WebViewNavigation = WebViewTest;

constexpr const char* kBase = "http://ads.example/page/index.html";

// Each navigation is offered with its type, and with whether a person's tap brought it about:
// a click the view makes for a tap (and what the tapped element's handlers ask for then), never
// what the page's scripts do on their own (its clicks, its reloads, a timer a tap set).
TEST_F(WebViewNavigation, EveryKindOfNavigationIsOfferedWithItsType) {
    struct Case {
        const char* name;
        const char* html;
        const char* action; // script evaluated, or "#id" to click that element as a tap does
        std::string offered;
        bool byPersonsTap;
    };
    const Case cases[] = {
        {"link", "<a id=go href=\"next.html\">next</a>", "#go", "should http://ads.example/page/next.html 0", true},
        {"nested link", "<a href=\"/top\"><b id=inner>x</b></a>", "#inner", "should http://ads.example/top 0",
         true},
        {"location.href", "", "location.href = 'lmsg:///click?x=1'", "should lmsg:///click?x=1 5", false},
        {"window.location", "", "window.location = 'other.html'", "should http://ads.example/page/other.html 5",
         false},
        {"document.location", "", "document.location = 'mrbridge://close'", "should mrbridge://close 5", false},
        {"window.open", "", "window.open('https://landing.example/')", "should https://landing.example/ 5", false},
        {"form",
         "<form id=f action=\"/search\"><input name=q value=\"a b&c\"><input type=checkbox name=no>"
         "<input id=send type=submit name=s value=go></form>",
         "#send", "should http://ads.example/search?q=a%20b%26c 1", true},
        {"script click", "<a id=go href=\"/clicked\">x</a>", "document.getElementById('go').click()",
         "should http://ads.example/clicked 0", false},
        {"location.reload", "", "location.reload()", std::string("should ") + kBase + " 3", false},
        {"tapped handler's location", "<b id=go onclick=\"location.href = '/landing'\">x</b>", "#go",
         "should http://ads.example/landing 5", true},
        {"timer a tap set", "<b id=go onclick=\"setTimeout(function () { location.reload(); }, 0)\">x</b>", "#go",
         std::string("should ") + kBase + " 3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loadHTML(c.html, kBase);
        delegate->events.clear();
        delegate->byPersonsTap.clear();
        delegate->decide = [](const URLRequest&, WebViewNavigationType) { return false; };
        if (c.action[0] == '#')
            ASSERT_TRUE(webView->clickLinkWithId(c.action + 1));
        else
            eval(c.action);
        EXPECT_TRUE(delegate->events.empty()) << "offered inside the script or click";
        clock.drain();
        EXPECT_EQ(delegate->events, std::vector<std::string>{c.offered});
        EXPECT_EQ(delegate->byPersonsTap, std::vector<bool>{c.byPersonsTap});
        EXPECT_FALSE(webView->navigationFollowsPersonsTap()) << "outside should-start";
        delegate->decide = nullptr;
    }
}

TEST_F(WebViewNavigation, AScriptLocationChangeIsHandledOnALaterTurnAndLoads) {
    loadHTML("<script>var x = 1; location.href = '/second'; x = 2;</script>", "about:blank");
    // A relative URL against about:blank goes nowhere; the script itself ran to its end.
    EXPECT_EQ(eval("x"), "2");

    fwtest::LoopbackServices services;
    services.handle("GET", "/web/second.html", [](const services::LoggedRequest&) {
        return services::ServiceReply{200, "<title>second</title>", "text/html", {}};
    });
    delegate->events.clear();
    loadHTML(
        "<script>location.href = 'second.html'; var after = document.title;</script><title>first</title>",
        services.url("/web/first.html"));
    EXPECT_EQ(eval("after"), "first");
    ASSERT_TRUE(clock.runUntil([&] { return delegate->count("finish") == 2; }, 10));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{
                                    "should " + services.url("/web/first.html") + " 5", "start", "finish",
                                    "should " + services.url("/web/second.html") + " 5", "start", "finish"}));
    EXPECT_EQ(webView->title(), "second");
    EXPECT_TRUE(webView->canGoBack());
}

// A page that reloads itself gets itself again, as reload() gives it, whether it was shown from
// a string with no base URL (about:blank) or with one: never another page at its URL.
TEST_F(WebViewNavigation, APageThatReloadsItselfShowsTheSamePageAgain) {
    for (const std::string base : {"about:blank", "http://ads.example/page/index.html"}) {
        SCOPED_TRACE(base);
        delegate->events.clear();
        loadHTML("<p id=\"mark\">page</p><script>setTimeout(function () { location.reload(); }, 0);</script>", base);
        ASSERT_TRUE(clock.runUntil([&] { return delegate->count("finish") == 2; }, 10))
            << ::testing::PrintToString(delegate->events);
        ASSERT_NE(webView->elementById("mark"), nullptr);
        EXPECT_EQ(webView->elementById("mark")->textContent(), "page");
        webView->stopLoading();
        clock.advance(1);
    }
}

TEST_F(WebViewNavigation, ARefusedCustomSchemeLeavesThePageAsItIs) {
    std::vector<std::string> messages;
    delegate->decide = [&](const URLRequest& request, WebViewNavigationType) {
        if (request.url().scheme() == "lmsg") {
            messages.push_back(request.url().absoluteString());
            return false;
        }
        return true;
    };
    loadHTML("<a id=msg href=\"lmsg:///log?text=hi\">log</a><p id=p>page</p>", kBase);
    delegate->events.clear();
    ASSERT_TRUE(webView->clickLinkWithId("msg"));
    clock.drain();
    EXPECT_EQ(messages, std::vector<std::string>{"lmsg:///log?text=hi"});
    EXPECT_EQ(delegate->events, std::vector<std::string>{"should lmsg:///log?text=hi 0"});
    EXPECT_FALSE(webView->isLoading());
    EXPECT_EQ(webView->elementById("p")->textContent(), "page");
    EXPECT_EQ(webView->request()->url().absoluteString(), kBase);

    // Allowed, a scheme the view cannot load fails as unsupported.
    delegate->decide = nullptr;
    delegate->events.clear();
    ASSERT_TRUE(webView->clickLinkWithId("msg"));
    ASSERT_TRUE(clock.runUntil([&] { return delegate->ended(); }, 5));
    EXPECT_EQ(delegate->events,
              (std::vector<std::string>{"should lmsg:///log?text=hi 0", "start", "fail -1002"}));
}

TEST_F(WebViewNavigation, ClickHandlersRunFirstAndCanCancelTheLink) {
    struct Case {
        const char* name;
        const char* html;
        bool follows;
    };
    const Case cases[] = {
        {"attribute returns false", "<a id=a href=\"/x\" onclick=\"clicks++; return false\">x</a>", false},
        {"property handler",
         "<a id=a href=\"/x\">x</a><script>document.getElementById('a').onclick = "
         "function () { clicks++; };</script>",
         true},
        {"listener prevents default",
         "<a id=a href=\"/x\">x</a><script>document.getElementById('a')"
         ".addEventListener('click', function (e) { clicks++; e.preventDefault(); });"
         "</script>",
         false},
        {"handler throws", "<a id=a href=\"/x\" onclick=\"clicks++; throw 1\">x</a>", true},
        {"javascript: link", "<a id=a href=\"javascript:clicks%2B%2B\">x</a>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loadHTML(std::string("<script>var clicks = 0;</script>") + c.html, kBase);
        delegate->events.clear();
        delegate->decide = [](const URLRequest&, WebViewNavigationType) { return false; };
        ASSERT_TRUE(webView->clickLinkWithId("a"));
        clock.drain();
        EXPECT_EQ(eval("clicks"), "1");
        EXPECT_EQ(delegate->events.size(), c.follows ? 1u : 0u);
        delegate->decide = nullptr;
    }
    EXPECT_FALSE(webView->clickLinkWithId("nothing-here"));
}

TEST_F(WebViewNavigation, APostedFormIsResubmittedOnReload) {
    fwtest::LoopbackServices services;
    services.handle("POST", "/web/form", [](const services::LoggedRequest& request) {
        return services::ServiceReply{200, "<title>" + request.body + "</title>", "text/html", {}};
    });
    loadHTML("<form id=f method=post action=\"/web/form\"><input name=a value=\"1 2\"><textarea "
             "name=t>x</textarea>"
             "<select name=s><option value=o1>1<option value=o2 selected>2</select></form>"
             "<script>document.getElementById('f').submit()</script>",
             services.url("/web/index.html"));
    ASSERT_TRUE(clock.runUntil([&] { return delegate->count("finish") == 2; }, 10));
    EXPECT_EQ(webView->title(), "a=1%202&t=x&s=o2");
    EXPECT_EQ(delegate->events[3], "should " + services.url("/web/form") + " 1");

    delegate->events.clear();
    webView->reload();
    ASSERT_TRUE(clock.runUntil([&] { return delegate->ended(); }, 10));
    EXPECT_EQ(delegate->events.front(), "should " + services.url("/web/form") + " 4");
    EXPECT_EQ(services.requestCount("/web/form"), 2u);
}

TEST_F(WebViewNavigation, APageReachedByALinkKnowsTheOneItCameFrom) {
    fwtest::LoopbackServices services;
    const std::string first = services.url("/web/first.html");
    services.handle("GET", "/web/first.html", [](const services::LoggedRequest&) {
        return services::ServiceReply{200, "<a id=next href=\"second.html\">next</a>", "text/html", {}};
    });
    services.handle("GET", "/web/second.html", [](const services::LoggedRequest&) {
        return services::ServiceReply{200, "<p>second</p>", "text/html", {}};
    });
    auto loaded = [&](std::size_t finishes) {
        return clock.runUntil([&] { return delegate->count("finish") == finishes && !webView->isLoading(); },
                              10);
    };
    webView->loadRequest(URLRequest(*URL::parse(first)));
    ASSERT_TRUE(loaded(1));
    EXPECT_EQ(eval("document.referrer"), "") << "a page the application loads came from nowhere";

    ASSERT_TRUE(webView->clickLinkWithId("next"));
    ASSERT_TRUE(loaded(2));
    EXPECT_EQ(eval("document.referrer"), first);
    auto seen = services.requestsTo("/web/second.html");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Referer"), first);
    // Back and forward again: each page keeps where it came from.
    webView->goBack();
    ASSERT_TRUE(loaded(3));
    EXPECT_EQ(eval("document.referrer"), "");
    webView->goForward();
    ASSERT_TRUE(loaded(4));
    EXPECT_EQ(eval("document.referrer"), first);
}

TEST_F(WebViewNavigation, ALaterLoadSupersedesQueuedNavigations) {
    loadHTML("<script>setTimeout(function () { location.href = 'lmsg:///late'; }, 0);</script>", kBase);
    clock.advance(0); // the timer queues its navigation
    webView->loadHTMLString("<title>newer</title>", std::nullopt);
    delegate->events.clear();
    ASSERT_TRUE(clock.runUntil([&] { return delegate->ended(); }, 5));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"should about:blank 5", "start", "finish"}));
}

} // namespace

namespace {

// A view that loads page after page (a banner's, for as long as the app runs) keeps a bounded
// history: the newest pages within the count and within the bytes of page text kept, the
// oldest gone, and going back from the newest reaches exactly the oldest page kept. The shown
// page and the one behind it stay whatever their size, so one step back always works.
TEST_F(WebViewNavigation, TheHistoryKeepsItsNewestPagesWithinItsBounds) {
    struct Case {
        const char* name;
        std::size_t pages;
        std::size_t padding; // bytes of text each page carries
        std::size_t kept;
    };
    const std::size_t most = platform::WebView::kMaximumHistoryEntries;
    const std::size_t megabyte = 1024 * 1024;
    const Case cases[] = {
        {"within the count", most - 1, 0, most - 1},
        {"past the count", most + 7, 0, most},
        {"past the bytes of text", 20, 16 * 1024, platform::WebView::kMaximumHistoryTextBytes / (16 * 1024 + 64)},
        {"pages larger than the bytes of text", 6, megabyte, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        webView = std::make_shared<platform::WebView>(platform::Rect{0, 0, 320, 480});
        webView->setDelegate(delegate);
        const std::string padding = "<!--" + std::string(c.padding, 'x') + "-->";
        for (std::size_t i = 0; i < c.pages; ++i)
            loadHTML("<p id=n>" + std::to_string(i) + "</p>" + padding);
        std::size_t back = 0;
        while (webView->canGoBack()) {
            const std::size_t finishes = delegate->count("finish");
            webView->goBack();
            ASSERT_TRUE(clock.runUntil([&] { return delegate->count("finish") > finishes; }, 10));
            ++back;
        }
        EXPECT_EQ(back + 1, c.kept);
        EXPECT_EQ(eval("document.getElementById('n').innerHTML"), std::to_string(c.pages - c.kept))
            << "the oldest page kept";
    }
}

} // namespace

namespace {

// A banner's view loads the same page again and again for as long as the app runs: its
// history holds that page's text once, however many times it came, while pages of other texts
// each keep their own; going back still shows each page.
TEST_F(WebViewNavigation, TheHistoryHoldsTheTextOfPagesLoadedAgainOnce) {
    const std::string padding = "<!--" + std::string(16 * 1024, 'x') + "-->";
    const std::string same = "<p id=n>same</p>" + padding;
    const std::size_t loads = 40;
    for (std::size_t i = 0; i < loads; ++i)
        loadHTML(same);
    EXPECT_EQ(webView->historyTextBytes(), same.size()) << "one copy of the page loaded " << loads << " times";

    const std::string other = "<p id=n>other</p>" + padding;
    loadHTML(other);
    EXPECT_EQ(webView->historyTextBytes(), same.size() + other.size());

    auto move = [&](void (platform::WebView::*step)()) {
        const std::size_t finishes = delegate->count("finish");
        ((*webView).*step)();
        return clock.runUntil([&] { return delegate->count("finish") > finishes; }, 10);
    };
    ASSERT_TRUE(move(&platform::WebView::goBack));
    EXPECT_EQ(eval("document.getElementById('n').innerHTML"), "same");
    ASSERT_TRUE(move(&platform::WebView::goForward));
    EXPECT_EQ(eval("document.getElementById('n').innerHTML"), "other");
}

} // namespace

namespace {

// A banner's view shows an ad page of its own text (about 16 KB, each different) every ten
// minutes for three days of the clock. What its history holds must stay a small part of what
// the app may grow by over days (0.5 MB): it stops growing within the first two hours, at most
// 128 KiB, and going back still shows the pages kept, down to the oldest of them.
TEST_F(WebViewNavigation, TheHistoryOfAViewLoadingPagesForDaysStopsGrowingEarly) {
    constexpr double kEvery = 600;
    constexpr int kPages = static_cast<int>(3 * 24 * 3600 / kEvery);
    constexpr std::size_t kMostHeld = 128 * 1024;
    const std::string padding = "<!--" + std::string(16 * 1024, 'x') + "-->";
    const auto number = [](int i) { // every page the same size
        std::string digits = std::to_string(i);
        return std::string(6 - digits.size(), '0') + digits;
    };
    std::size_t most = 0;
    int lastGrowth = -1;
    for (int i = 0; i < kPages; ++i) {
        clock.advance(kEvery);
        loadHTML("<p id=n>" + number(i) + "</p>" + padding);
        const std::size_t held = webView->historyTextBytes();
        ASSERT_LE(held, kMostHeld) << "after page " << i << " (" << i * kEvery / 3600 << " h)";
        if (held > most) {
            most = held;
            lastGrowth = i;
        }
    }
    EXPECT_LT(lastGrowth * kEvery, 2 * 3600) << "the text held still grew after two hours";
    int back = 0;
    while (webView->canGoBack()) {
        const std::size_t finishes = delegate->count("finish");
        webView->goBack();
        ASSERT_TRUE(clock.runUntil([&] { return delegate->count("finish") > finishes; }, 10));
        ++back;
    }
    EXPECT_GE(back, 4) << "too few pages to go back through";
    EXPECT_EQ(eval("document.getElementById('n').innerHTML"), number(kPages - 1 - back));
}

} // namespace
