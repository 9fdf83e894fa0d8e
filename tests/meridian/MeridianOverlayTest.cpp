// The landing-page overlay on its own: navigation routing, full-screen and modal presentation
// with their notifications, the bars and their notifications, the page polls and closing,
// with landing pages served by the loopback services.
#include "MeridianTestSupport.h"

#include <cmath>

#include "meridian/MROverlayView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Screen.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

using namespace meridiantest;
using meridian::MROverlayView;

namespace {

// The one landing address for this file: serveLanding registers its handler here and landing()
// builds the request for it. FailedLoadClosesTheOverlay puts its own failing handler on the same
// path.
constexpr std::string_view kLandingPath = "/meridian/landing";

// Turns each delegate callback into a string on the events list the fixture's observers also write
// to, so one vector shows the order of callbacks and posted notifications together.
class RecordingOverlayDelegate : public meridian::MROverlayDelegate {
public:
    explicit RecordingOverlayDelegate(Events events) : events_(std::move(events)) {}
    void overlayWillAppear(MROverlayView&) override { events_->push_back("willAppear"); }
    void overlayDidAppear(MROverlayView&) override { events_->push_back("didAppear"); }
    void overlayWillDisappear(MROverlayView&) override { events_->push_back("willDisappear"); }
    void overlayDidDisappear(MROverlayView&) override { events_->push_back("didDisappear"); }
    // Handed-over URLs are recorded as "leave:" plus the absolute string, which is the form
    // NavigationRouting compares against.
    void overlayWantsToTerminateAppToOpenURL(MROverlayView&, const platform::URL& url) override {
        events_->push_back("leave:" + url.absoluteString());
    }

private:
    Events events_;
};

// Builds a key window whose only subview is root. A full-screen overlay is expected to go into
// root when the window holds one view, and into the window itself once another view is added (see
// WindowWithSeveralViewsTakesTheOverlayAndCurlTransition).
class MeridianOverlay : public MeridianFixture {
protected:
    MeridianOverlay() {
        // Clears recorded animations so recordsFor in a test sees only the animations that test
        // started.
        platform::AnimationLog::resetForTesting();
        window = std::make_shared<platform::Window>(platform::Screen::main().bounds());
        root = std::make_shared<platform::View>(platform::Screen::main().bounds());
        window->addSubview(root);
        window->makeKeyAndVisible();
        recorder = std::make_shared<RecordingOverlayDelegate>(events);
        // Records the two notifications the overlay posts on the same events list, so a test can
        // check where they fall among the delegate callbacks, for example
        // "posted:MRUpdateStatusBarVisibility=false" between willAppear and didAppear.
        for (auto name : {"MROverlayWillClose", "MRUpdateStatusBarVisibility"})
            platform::NotificationCenter::defaultCenter().addObserver(
                name, [this, name](const platform::Notification& n) {
                    std::string text = std::string("posted:") + name;
                    // The pointer form of any_cast gives null when the object is not a
                    // platform::Value, so a notification with no payload is recorded as just
                    // "posted:" plus its name.
                    if (const auto* v = std::any_cast<platform::Value>(&n.object))
                        text += "=" + v->toJSON();
                    events->push_back(text);
                });
    }

    // Every overlay made here gets the recording delegate; full-screen is the default type.
    std::shared_ptr<MROverlayView> overlay(int type = MROverlayView::kFullScreen) {
        return MROverlayView::create(type, recorder);
    }
    // The body is captured by value, so the handler still has it when the request arrives after
    // this call returns.
    void serveLanding(std::string body) {
        services.handle("GET", std::string(kLandingPath), [body](const services::LoggedRequest&) {
            return services::ServiceReply{200, body, "text/html", {}};
        });
    }
    platform::URLRequest landing() { return platform::URLRequest(services.urlFor(kLandingPath)); }
    // Returns waitFor's result. Both conditions are needed: the web view has stopped loading and
    // the overlay has stopped its spinner.
    bool waitForLoad(MROverlayView& o) {
        return waitFor([&] { return !o.webView()->isLoading() && !o.isSpinnerAnimating(); });
    }

    std::shared_ptr<platform::Window> window;
    std::shared_ptr<platform::View> root;
    std::shared_ptr<RecordingOverlayDelegate> recorder;
};

} // namespace

// Each case offers a URL as a clicked link and checks three things: whether the overlay lets it
// load, that the spinner runs afterwards, and which URL, if any, goes to the delegate.
TEST_F(MeridianOverlay, NavigationRouting) {
    struct Case {
        std::string url;
        bool loads;
        std::string handedOver; // empty: nothing goes to the delegate
    };
    const Case cases[] = {
        {"http://ads.test/meridian/handleClick.php5?id=1", true, ""},
        // The click path wins over a leaving scheme and a store host.
        {"itms://store.example.com/meridian/handleClick.php5", true, ""},
        {"http://maps.example.com/?q=a&next=http://b.test/", false,
         "maps://maps.example.com/?q=a&next=maps://b.test/"},
        {"itms://app/12", false, "itms://app/12"},
        {"sms:5551234", false, "sms:5551234"},
        {"tel:5551234", false, "tel:5551234"},
        {"mrbrowser://http://site.test/page?a=mrbrowser://x", false, "http://site.test/page?a=x"},
        {"http://store.example.com/app/1", false, "http://store.example.com/app/1"},
        {"https://apps.example.com/x", false, "https://apps.example.com/x"},
        {"http://landing.test/page", true, ""},
        // Scheme tests are case-sensitive.
        {"MRBROWSER://site.test", true, ""},
        {"TEL:555", true, ""},
    };
    // One overlay serves every case, and events are cleared before each one, so a handed-over URL
    // from one case cannot show up in the next.
    auto o = overlay();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        events->clear();
        // Each decision starts after loadingDone. The spinner is expected to be animating after
        // every decision, including refused and handed-over ones.
        o->loadingDone();
        auto request = platform::URLRequest::withURLString(c.url);
        // Every case string must parse into a request; a null here stops the test rather than
        // dereferencing it.
        ASSERT_TRUE(request);
        EXPECT_EQ(o->webViewShouldStartLoadWithRequestNavigationType(
                      *o->webView(), *request, platform::WebViewNavigationType::LinkClicked),
                  c.loads);
        EXPECT_TRUE(o->isSpinnerAnimating());
        if (c.handedOver.empty())
            EXPECT_TRUE(events->empty());
        else
            EXPECT_EQ(*events, std::vector<std::string>{"leave:" + c.handedOver});
    }
    // Without a delegate a leaving link is still refused.
    auto orphan = MROverlayView::create(MROverlayView::kFullScreen, {});
    // The overlay is created with an empty delegate and offered tel: with navigation type Other.
    // Refusal therefore does not depend on a delegate being present or on the link being clicked.
    EXPECT_FALSE(orphan->webViewShouldStartLoadWithRequestNavigationType(
        *orphan->webView(), *platform::URLRequest::withURLString("tel:1"),
        platform::WebViewNavigationType::Other));
}

// The defaults: the title "Advertisement", both notification flags on, and a presentation time of
// 0.5 s for full-screen and 0.3 s for modal.
TEST_F(MeridianOverlay, DefaultsAndTransitionStyles) {
    auto full = overlay();
    EXPECT_EQ(full->headerTitle(), "Advertisement");
    EXPECT_DOUBLE_EQ(full->transitionDuration(), 0.5);
    EXPECT_TRUE(full->notifyOpenDelegates());
    EXPECT_TRUE(full->notifyCloseDelegates());
    EXPECT_DOUBLE_EQ(overlay(MROverlayView::kModal)->transitionDuration(), 0.3);

    using Style = platform::ModalTransitionStyle;
    // Names are matched exactly: "curl" in lower case falls to CoverVertical, as do "SlideUp",
    // which is not a modal style, and no name at all. All three curl names give PartialCurl and
    // all three flip names give FlipHorizontal.
    const std::pair<std::optional<std::string>, Style> cases[] = {
        {"Curl", Style::PartialCurl},        {"CurlUp", Style::PartialCurl},
        {"CurlDown", Style::PartialCurl},    {"Dissolve", Style::CrossDissolve},
        {"Flip", Style::FlipHorizontal},     {"FlipRight", Style::FlipHorizontal},
        {"FlipLeft", Style::FlipHorizontal}, {"SlideUp", Style::CoverVertical},
        {"curl", Style::CoverVertical},      {std::nullopt, Style::CoverVertical},
    };
    for (const auto& [name, style] : cases) {
        full->setTransition(name);
        EXPECT_EQ(full->transitionStyle(), style) << name.value_or("(none)");
    }

    // The transparency setting is applied to the web view as well as to the overlay, and turning
    // it off makes both opaque again.
    full->setMakeOverlayTransparent(true);
    EXPECT_FALSE(full->isOpaque());
    EXPECT_FALSE(full->webView()->isOpaque());
    full->setMakeOverlayTransparent(false);
    EXPECT_TRUE(full->isOpaque());
    EXPECT_TRUE(full->webView()->isOpaque());
}

TEST_F(MeridianOverlay, FullScreenOpensAndClosesOnceWithItsNotifications) {
    serveLanding("<p>landing</p>");
    auto o = overlay();
    o->setShowTitlebar(true);
    o->setShowBottomBar(true);
    o->setEnableBottomBar(true);
    // Presenting happens at once: the appear callbacks and the status-bar notification are
    // recorded before the page has loaded.
    o->showWithRequest(landing());
    EXPECT_EQ(*events, (std::vector<std::string>{"willAppear", "posted:MRUpdateStatusBarVisibility=false",
                                                 "didAppear"}));
    // The window holds one view: the overlay goes into it, below the 20-point status bar.
    EXPECT_EQ(o->superview(), root);
    // Worked example for a 320×480 screen: the overlay is (0,20,320,460), the title bar is
    // (0,0,320,44), the web view is (0,44,320,372) because h-88 leaves room for both bars, and the
    // bottom bar is (0,416,320,44).
    auto screen = platform::Screen::main().bounds();
    double w = screen.width(), h = screen.height() - 20;
    EXPECT_EQ(o->frame(), platform::Rect(0, 20, w, h));
    ASSERT_NE(o->titleBar(), nullptr);
    EXPECT_EQ(o->titleBar()->frame(), platform::Rect(0, 0, w, 44));
    EXPECT_EQ(o->webView()->frame(), platform::Rect(0, 44, w, h - 88));
    ASSERT_NE(o->bottomBar(), nullptr);
    EXPECT_EQ(o->bottomBar()->frame(), platform::Rect(0, h - 44, w, 44));
    // With a title bar, the bottom bar carries no close item.
    EXPECT_EQ(o->closeItem(), nullptr);

    // A second presentation does nothing.
    events->clear();
    // The overlay is already showing, so presenting it again records nothing.
    o->showFullScreenOverlay();
    EXPECT_TRUE(events->empty());

    // Closing records willDisappear, the MROverlayWillClose post and didDisappear in that order,
    // and stops the close poll. Removal from the view tree waits for the fade.
    ASSERT_TRUE(waitForLoad(*o));
    o->close();
    EXPECT_EQ(*events,
              (std::vector<std::string>{"willDisappear", "posted:MROverlayWillClose", "didDisappear"}));
    EXPECT_FALSE(o->isClosePollRunning());
    // The fade takes 0.3 s, then the overlay leaves the screen.
    EXPECT_EQ(o->superview(), root);
    // The clock is advanced by the 0.3 s fade and pending work is drained; only then is the
    // overlay removed from root.
    clock.advance(0.3);
    clock.drain();
    EXPECT_EQ(o->superview(), nullptr);

    // Every later close request finds nothing open.
    events->clear();
    // Neither a direct close nor the CloseMROverlay notification records anything once the overlay
    // has closed.
    o->close();
    platform::NotificationCenter::defaultCenter().post("CloseMROverlay");
    EXPECT_TRUE(events->empty());
}

// Each slide name starts the frame animation one overlay size away from its end frame, on the side
// given by dx and dy. For example, SlideUp with an end frame of (0,20,320,460) starts at
// (0,480,320,460).
TEST_F(MeridianOverlay, SlideTransitionsStartOffScreenAndMoveIn) {
    struct Case {
        std::string transition;
        double dx, dy; // start offset in overlay widths and heights
    };
    const Case cases[] = {
        {"SlideUp", 0, 1}, {"SlideDown", 0, -1}, {"SlideRight", -1, 0}, {"SlideLeft", 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transition);
        platform::AnimationLog::shared().clear();
        auto o = overlay();
        o->setTransition(c.transition);
        o->showWithHTML("<p>x</p>");
        // A single frame animation is recorded on the overlay. Its duration is the full-screen 0.5
        // s and its name is "ShowAdOverlayView".
        auto frames = platform::AnimationLog::shared().recordsFor(*o, "frame");
        ASSERT_EQ(frames.size(), 1u);
        auto end = std::get<platform::Rect>(frames[0].to);
        auto start = std::get<platform::Rect>(frames[0].from);
        EXPECT_EQ(start, platform::Rect(end.x() + c.dx * end.width(), end.y() + c.dy * end.height(),
                                        end.width(), end.height()));
        EXPECT_DOUBLE_EQ(frames[0].duration, 0.5);
        EXPECT_EQ(frames[0].name, "ShowAdOverlayView");
        // Closing without animation removes the overlay at once, without advancing the clock, so
        // no overlay from one case remains when the next case runs.
        o->closeWithAnimation(false);
        EXPECT_EQ(o->superview(), nullptr);
    }
}

// The window now has two subviews, so the overlay goes into the window. The curl is recorded on
// the window as a "curlUp" transition, not as a frame animation on the overlay.
TEST_F(MeridianOverlay, WindowWithSeveralViewsTakesTheOverlayAndCurlTransition) {
    auto extra = std::make_shared<platform::View>(platform::Rect(0, 0, 10, 10));
    window->addSubview(extra);
    auto o = overlay();
    o->setTransition(std::string("CurlUp"));
    o->showWithHTML("<p>x</p>");
    EXPECT_EQ(o->superview(), window);
    auto transitions = platform::AnimationLog::shared().recordsFor(*window, "transition");
    ASSERT_EQ(transitions.size(), 1u);
    EXPECT_EQ(transitions[0].transitionType, "curlUp");
    o->closeWithAnimation(false);
}

// The modal panel's frame depends on the application frame. By default it is inset 10 points on
// every side. A size with a zero dimension is treated as no size. A full size is centred, using
// ceil of the half-dimensions. A location is used as an absolute origin.
TEST_F(MeridianOverlay, ModalPanelSizesItselfAndBouncesIn) {
    auto app = platform::Screen::main().applicationFrame();
    struct Case {
        std::string name;
        platform::Size size;
        platform::Point location;
        platform::Rect expected;
    };
    const double dw = app.width() - 20, dh = app.height() - 20;
    // Worked example for an application frame of (0,20,320,460): "sized" gives (60,200,200,100),
    // because 160-100=60 and 20+230-50=200; "placed" gives (5,7,200,100) with no offset from the
    // application frame.
    const Case cases[] = {
        {"defaults", {}, {}, {app.x() + 10, app.y() + 10, dw, dh}},
        // One zero dimension drops the whole size.
        {"half-size", {200, 0}, {}, {app.x() + 10, app.y() + 10, dw, dh}},
        {"sized",
         {200, 100},
         {},
         {app.x() + std::ceil(app.width() / 2) - 100, app.y() + std::ceil(app.height() / 2) - 50, 200, 100}},
        {"placed", {200, 100}, {5, 7}, {5, 7, 200, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events->clear();
        auto o = overlay(MROverlayView::kModal);
        o->setModalSize(c.size);
        o->setModalLocation(c.location);
        o->showWithHTML("<p>panel</p>");
        // Unlike full-screen, a modal presentation posts no status-bar notification between the
        // appear callbacks.
        EXPECT_EQ(*events, (std::vector<std::string>{"willAppear", "didAppear"}));
        EXPECT_EQ(o->superview(), window);
        // The bounce leaves a scale transform in place until the clock runs. Resetting it to
        // identity makes frame report the panel's laid-out geometry.
        o->setTransform(platform::AffineTransform::identity());
        EXPECT_EQ(o->frame(), c.expected);
        // The web view sits 11 points from the left and 10 from the top, and is 22 narrower and 21
        // shorter than the panel; for a 200×100 panel that is (11,10,178,79).
        EXPECT_EQ(o->webView()->frame(),
                  platform::Rect(11, 10, c.expected.width() - 22, c.expected.height() - 21));
        o->closeWithAnimation(false);
    }

    // With a title: the "X" button closes the panel; the bounce ends at full size.
    events->clear();
    // The bounce runs in three recorded stages of 0.2 s (0.3/1.5), 0.15 s and 0.15 s, scaling
    // 0.001→1.1→0.9→1.0. The clock is advanced stage by stage so each later stage gets started.
    auto o = overlay(MROverlayView::kModal);
    o->setShowTitlebar(true);
    o->showWithHTML("<p>panel</p>");
    clock.advance(0.3 / 1.5);
    clock.advance(0.15);
    clock.advance(0.15);
    clock.drain();
    auto stages = platform::AnimationLog::shared().recordsFor(*o, "transform");
    ASSERT_EQ(stages.size(), 3u);
    // Scales and durations are compared with a 1e-9 tolerance because a value such as 0.3/1.5 is
    // not exact in floating point.
    const double scales[][2] = {{0.001, 1.1}, {1.1, 0.9}, {0.9, 1.0}};
    const double durations[] = {0.2, 0.15, 0.15};
    for (std::size_t i = 0; i < stages.size(); ++i) {
        EXPECT_NEAR(std::get<platform::AffineTransform>(stages[i].from).a, scales[i][0], 1e-9) << i;
        EXPECT_NEAR(std::get<platform::AffineTransform>(stages[i].to).a, scales[i][1], 1e-9) << i;
        EXPECT_NEAR(stages[i].duration, durations[i], 1e-9) << i;
    }
    // After the last stage the panel is left at identity, not near it.
    EXPECT_TRUE(o->transform().isIdentity());
    ASSERT_NE(o->modalCloseButton(), nullptr);
    EXPECT_EQ(o->modalCloseButton()->currentTitle(), "X");
    // A simulated tap on the "X" button goes through the full close path, including the
    // MROverlayWillClose post. The panel leaves the window after the 0.3 s fade.
    o->modalCloseButton()->sendActionsForControlEvents(platform::ControlEvent::TouchUpInside);
    EXPECT_EQ(*events, (std::vector<std::string>{"willAppear", "didAppear", "willDisappear",
                                                 "posted:MROverlayWillClose", "didDisappear"}));
    clock.advance(0.3);
    clock.drain();
    EXPECT_EQ(o->superview(), nullptr);
}

// Bar and close notifications go to every overlay that is showing, not just the latest one. Hiding
// the bar gives its 44 points back to each web view. Showing and enabling it again rebuilds the
// bar with an enabled close item, disabled arrows and a 30×30 back image.
TEST_F(MeridianOverlay, EveryOverlayHearsTheCloseAndBarNotifications) {
    auto first = overlay();
    auto second = overlay();
    for (const auto& o : {first, second}) {
        o->setShowBottomBar(true);
        o->showWithHTML("<p>x</p>");
    }
    // The height is taken while the bar is shown, so hiding the bar should give exactly height+44.
    double height = first->webView()->frame().height();
    platform::NotificationCenter::defaultCenter().post(
        platform::Notification{"MRBottomBarToBeShown", platform::Value(false), nullptr, {}});
    for (const auto& o : {first, second}) {
        EXPECT_EQ(o->bottomBar(), nullptr);
        EXPECT_DOUBLE_EQ(o->webView()->frame().height(), height + 44);
        EXPECT_FALSE(o->showBottomBar());
    }
    platform::NotificationCenter::defaultCenter().post(
        platform::Notification{"MRBottomBarToBeShown", platform::Value(true), nullptr, {}});
    platform::NotificationCenter::defaultCenter().post(
        platform::Notification{"MRBottomBarToBeEnabled", platform::Value(true), nullptr, {}});
    for (const auto& o : {first, second}) {
        ASSERT_NE(o->bottomBar(), nullptr);
        ASSERT_NE(o->closeItem(), nullptr);
        EXPECT_TRUE(o->closeItem()->isEnabled());
        // Nothing to go back or forward to yet.
        EXPECT_FALSE(o->backItem()->isEnabled());
        EXPECT_FALSE(o->forwardItem()->isEnabled());
        ASSERT_NE(o->backItem()->image(), nullptr);
        EXPECT_EQ(o->backItem()->image()->size(), (platform::Size{30, 30}));
    }
    // One CloseMROverlay post closes both overlays, so didDisappear is recorded twice.
    platform::NotificationCenter::defaultCenter().post("CloseMROverlay");
    EXPECT_EQ(countOf(*events, "didDisappear"), 2u);
    EXPECT_FALSE(first->isShowing());
    EXPECT_FALSE(second->isShowing());
}

// The bar starts hidden and is expected to appear once the web view can go back. A later show
// request for a bar that is already shown must not take another 44 points from the page.
TEST_F(MeridianOverlay, BarShownAfterANavigationIsShownOnce) {
    services.handle("GET", "/meridian/second", [](const services::LoggedRequest&) {
        return services::ServiceReply{200, "<p>second</p>", "text/html", {}};
    });
    serveLanding("<a id=\"next\" href=\"/meridian/second\">next</a>");
    auto o = overlay();
    o->setShowBottomBar(false);
    o->showWithRequest(landing());
    ASSERT_TRUE(waitForLoad(*o));
    ASSERT_EQ(o->bottomBar(), nullptr);
    // The page height with no bar, used as the reference for the -44 checks below.
    double full = o->webView()->frame().height();

    ASSERT_TRUE(o->webView()->clickLinkWithId("next"));
    ASSERT_TRUE(waitFor([&] { return o->webView()->canGoBack() && !o->webView()->isLoading(); }));
    ASSERT_NE(o->bottomBar(), nullptr);
    EXPECT_TRUE(o->showBottomBar());
    // Showing the bar shrinks the page by exactly the bar's 44 points.
    EXPECT_DOUBLE_EQ(o->webView()->frame().height(), full - 44);
    // A later wish to show the bar finds it shown: the page keeps its height.
    platform::NotificationCenter::defaultCenter().post(
        platform::Notification{"MRBottomBarToBeShown", platform::Value(true), nullptr, {}});
    EXPECT_DOUBLE_EQ(o->webView()->frame().height(), full - 44);
    platform::NotificationCenter::defaultCenter().post(
        platform::Notification{"MRBottomBarToBeShown", platform::Value(false), nullptr, {}});
    EXPECT_EQ(o->bottomBar(), nullptr);
    EXPECT_DOUBLE_EQ(o->webView()->frame().height(), full);
    o->closeWithAnimation(false);
}

// The arrows are found in the rendered text by their names and tapped through hit testing. A tap
// on a disabled arrow reports false.
TEST_F(MeridianOverlay, TheBarsArrowsAreTappedByTheirNames) {
    services.handle("GET", "/meridian/second", [](const services::LoggedRequest&) {
        return services::ServiceReply{200, "<p>second page</p>", "text/html", {}};
    });
    serveLanding("<p>first page</p><a id=\"next\" href=\"/meridian/second\">next</a>");
    auto o = overlay();
    o->setShowBottomBar(true);
    o->setEnableBottomBar(true);
    o->showWithRequest(landing());
    ASSERT_TRUE(waitForLoad(*o));
    ASSERT_NE(o->bottomBar(), nullptr);
    // The screen is rendered again on every call, so failure messages show the screen as it is at
    // that moment.
    auto screen = [] { return platform::TextRenderer::renderScreen(); };
    // Nothing to go back or forward to yet: the arrows show by their names, disabled.
    EXPECT_NE(screen().find("Back"), std::string::npos) << screen();
    EXPECT_NE(screen().find("Forward"), std::string::npos) << screen();
    EXPECT_FALSE(platform::HitTesting::tap("Back"));

    ASSERT_TRUE(o->webView()->clickLinkWithId("next"));
    ASSERT_TRUE(waitFor([&] { return o->webView()->canGoBack() && !o->webView()->isLoading(); }));
    ASSERT_NE(screen().find("second page"), std::string::npos) << screen();
    // Back is enabled only after the link has added a history entry. Tapping it returns to the
    // first page and makes Forward available.
    ASSERT_TRUE(platform::HitTesting::tap("Back")) << screen();
    ASSERT_TRUE(waitFor([&] { return o->webView()->canGoForward() && !o->webView()->isLoading(); }));
    EXPECT_NE(screen().find("first page"), std::string::npos) << screen();
    ASSERT_TRUE(platform::HitTesting::tap("Forward")) << screen();
    ASSERT_TRUE(waitFor([&] { return o->webView()->canGoBack() && !o->webView()->isLoading(); }));
    EXPECT_NE(screen().find("second page"), std::string::npos) << screen();
    o->closeWithAnimation(false);
}

// The page defines the three functions the overlay polls. Within each one-second advance, a poll
// that gets 'true' acts and stops. A page answering 'false' to shouldShowBottomBar hides the bar
// once it has loaded.
TEST_F(MeridianOverlay, PagePollsDriveTheBarAndTheClose) {
    serveLanding("<script>var closeNow = false; var enable = false;"
                 "function shouldCloseOverlay() { return closeNow ? 'true' : 'false'; }"
                 "function shouldEnableBottomBar() { return enable ? 'true' : 'false'; }"
                 "function shouldShowBottomBar() { return 'false'; }</script><p>landing</p>");
    // The counter is held in a shared_ptr, so the observer's copy of the lambda and the test count
    // the same value.
    auto enabledPosts = std::make_shared<int>(0);
    platform::NotificationCenter::defaultCenter().addObserver(
        "MRBottomBarToBeEnabled", [enabledPosts](const platform::Notification&) { ++*enabledPosts; });
    auto o = overlay();
    o->setShowBottomBar(true);
    o->setEnableBottomBar(true);
    o->showWithRequest(landing());
    // Measured right after presenting, before the page has loaded, while the bar the test asked
    // for is still shown.
    double shown = o->webView()->frame().height();
    ASSERT_TRUE(waitForLoad(*o));
    // The first page hides the bar and disables it.
    EXPECT_EQ(o->bottomBar(), nullptr);
    EXPECT_DOUBLE_EQ(o->webView()->frame().height(), shown + 44);
    // The page's 'false' from shouldEnableBottomBar turns the enable flag off.
    EXPECT_FALSE(o->enableBottomBar());
    EXPECT_TRUE(o->isClosePollRunning());
    EXPECT_TRUE(o->isEnablePollRunning());
    EXPECT_TRUE(o->isShowPollRunning());

    // A one-second poll with both page flags false neither closes the overlay nor posts an enable
    // notification.
    clock.advance(1);
    EXPECT_TRUE(o->isShowing());
    EXPECT_EQ(*enabledPosts, 0);
    // Once the page variable flips, the next enable poll posts MRBottomBarToBeEnabled once and its
    // timer stops.
    o->webView()->stringByEvaluatingJavaScriptFromString("enable = true");
    clock.advance(1);
    EXPECT_EQ(*enabledPosts, 1);
    EXPECT_FALSE(o->isEnablePollRunning());

    // Once closeNow is set, the next close poll closes the overlay, and closing also stops the
    // show poll.
    o->webView()->stringByEvaluatingJavaScriptFromString("closeNow = true");
    clock.advance(1);
    EXPECT_FALSE(o->isShowing());
    EXPECT_EQ(countOf(*events, "didDisappear"), 1u);
    EXPECT_FALSE(o->isClosePollRunning());
    EXPECT_FALSE(o->isShowPollRunning());
}

// When the page lacks the polled functions, all three polls stop after the first second, but the
// overlay stays open.
TEST_F(MeridianOverlay, PageWithoutFunctionsStopsThePolls) {
    serveLanding("<p>plain</p>");
    auto o = overlay();
    o->showWithRequest(landing());
    ASSERT_TRUE(waitForLoad(*o));
    clock.advance(1);
    EXPECT_FALSE(o->isClosePollRunning());
    EXPECT_FALSE(o->isEnablePollRunning());
    EXPECT_FALSE(o->isShowPollRunning());
    EXPECT_TRUE(o->isShowing());
    o->closeWithAnimation(false);
}

// A 500 reply counts as a failed load: the overlay closes itself with one didDisappear and its
// spinner stops.
TEST_F(MeridianOverlay, FailedLoadClosesTheOverlay) {
    services.handle("GET", std::string(kLandingPath), [](const services::LoggedRequest&) {
        return services::ServiceReply{500, "broken", "text/html", {}};
    });
    auto o = overlay();
    o->showWithRequest(landing());
    ASSERT_TRUE(waitFor([&] { return !o->isShowing(); }));
    EXPECT_EQ(countOf(*events, "didDisappear"), 1u);
    EXPECT_FALSE(o->isSpinnerAnimating());
}

// After loading, the page body's background is set to transparent, overriding the red inline style
// the page itself set.
TEST_F(MeridianOverlay, TransparentOverlayMakesThePageTransparent) {
    serveLanding("<body style='background-color: red'><p>x</p></body>");
    auto o = overlay();
    o->setMakeOverlayTransparent(true);
    o->showWithRequest(landing());
    ASSERT_TRUE(waitForLoad(*o));
    EXPECT_EQ(o->webView()->stringByEvaluatingJavaScriptFromString("document.body.style.backgroundColor"),
              "transparent");
    o->closeWithAnimation(false);
}

// After closing, the test drops the last shared_ptr it holds to the overlay. The weak pointer
// expiring shows nothing else keeps the overlay alive. The later close post and 2 s of polling add
// no didDisappear beyond the one from closeWithAnimation.
TEST_F(MeridianOverlay, DestroyedOverlayLeavesNoObserverOrPoll) {
    serveLanding("<script>function shouldCloseOverlay() { return 'false'; }</script>");
    auto o = overlay();
    o->showWithRequest(landing());
    ASSERT_TRUE(waitForLoad(*o));
    o->closeWithAnimation(false);
    std::weak_ptr<MROverlayView> weak = o;
    o.reset();
    EXPECT_TRUE(weak.expired());
    platform::NotificationCenter::defaultCenter().post("CloseMROverlay");
    clock.advance(2);
    EXPECT_EQ(countOf(*events, "didDisappear"), 1u);
}

// Failures with codes -1011 and -1003 close the overlay; 204 and -999 leave it showing. In every
// case the spinner stops.
TEST_F(MeridianOverlay, LoadFailuresCloseUnlessNoContentOrReplaced) {
    const std::pair<std::int64_t, bool> cases[] = {{-1011, true}, {-1003, true}, {204, false}, {-999, false}};
    for (const auto& [code, closes] : cases) {
        SCOPED_TRACE(code);
        auto o = overlay();
        o->showWithHTML("<p>x</p>");
        o->webViewDidFailLoadWithError(*o->webView(),
                                       platform::Error{"NSURLErrorDomain", code, "failed", {}});
        EXPECT_FALSE(o->isSpinnerAnimating());
        EXPECT_EQ(o->isShowing(), !closes);
        o->closeWithAnimation(false);
    }
}

// The page's shouldAccelerate answers 'true' whether or not the overlay is enabled. The overlay
// becomes the shared accelerometer's delegate only when enabled, and the page's didAccelerate
// receives a reading only then. An injected y of 2 arrives as "0.20" within 0.1 s.
TEST_F(MeridianOverlay, ALandingPageGetsReadingsOnlyWithPermissionAndUntilItCloses) {
    const std::string page = "<script>var got = []; function shouldAccelerate() { return 'true'; }"
                             "function didAccelerate(x, y, z) { got.push(y.toFixed(2)); }</script>";
    auto& accelerometer = platform::Accelerometer::sharedAccelerometer();
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        auto o = overlay();
        o->setIsAccelerometerEnabled(enabled);
        o->showWithHTML(page);
        ASSERT_TRUE(waitForLoad(*o));
        EXPECT_TRUE(o->shouldAccelerate());
        EXPECT_EQ(accelerometer.hasDelegate(), enabled);
        accelerometer.injectAcceleration(0, 2, 0);
        clock.advance(0.1);
        EXPECT_EQ(o->webView()->stringByEvaluatingJavaScriptFromString("got.join(' ')"), enabled ? "0.20" : "");
        o->closeWithAnimation(false);
        // Closing the overlay gives up the accelerometer in both cases, so the next case starts
        // with no delegate.
        EXPECT_FALSE(accelerometer.hasDelegate());
    }
}

// Black and white borders are drawn in grayBorder whatever alpha is asked for; any other colour is
// used with the given alpha, so red at 0.5 fills with rgba(1,0,0,0.5). The panel's outline is
// drawn with 2-point strokes in an opaque grey.
TEST_F(MeridianOverlay, TheModalPanelDrawsItsBorderTitleStripAndOutline) {
    using Kind = platform::DrawOp::Kind;
    const platform::Color grayBorder = platform::Color::rgba(0.3, 0.3, 0.3, 0.8);
    const platform::Color outline = platform::Color::rgba(0.3, 0.3, 0.3, 1.0);
    struct Case {
        std::string name;
        platform::Color border;
        double alpha;
        bool title;
        platform::Color fill;
    };
    const Case cases[] = {
        {"black border", platform::Color::blackColor(), 0.5, false, grayBorder},
        {"white border", platform::Color::whiteColor(), 0.0, false, grayBorder},
        {"red border", platform::Color::rgba(1, 0, 0, 1), 0.5, false, platform::Color::rgba(1, 0, 0, 0.5)},
        {"with title", platform::Color::rgba(0, 0, 1, 1), 1.0, true, platform::Color::rgba(0, 0, 1, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = overlay(MROverlayView::kModal);
        o->setModalBorderColor(c.border);
        o->setAlphaForModalBorder(c.alpha);
        o->setShowTitlebar(c.title);
        o->setTitlebarColor(platform::Color::rgba(0, 0.5, 0, 1));
        o->showWithHTML("<p>panel</p>");
        o->display();
        auto ops = o->lastDrawing().paintOps();
        ASSERT_FALSE(ops.empty());
        // The rounded border, moved by half a point up and left.
        EXPECT_EQ(ops[0].kind, Kind::FillPath);
        EXPECT_EQ(ops[0].color, c.fill);
        auto bounds = o->bounds();
        // x and y are the inner corner after the 10-point inset, rounded up; w is the inner width.
        // For bounds (0,0,200,100) this gives x=10, y=10, w=180.
        double x = std::ceil(bounds.x() + 10), y = std::ceil(bounds.y() + 10), w = bounds.width() - 20;
        double web = o->webView()->frame().height();
        std::size_t strokes = 0;
        for (const auto& op : ops)
            if (op.kind == Kind::StrokePath) {
                ++strokes;
                EXPECT_DOUBLE_EQ(op.lineWidth, 2);
            }
        // Without a title there are 5 operations: one border fill and four outline strokes. With
        // the numbers above, the top stroke runs from (10.5,9.5) to (190,9.5).
        if (!c.title) {
            ASSERT_EQ(ops.size(), 5u);
            EXPECT_EQ(strokes, 4u);
            EXPECT_EQ(ops[1].color, outline);
            // The top line of the outline round the page.
            EXPECT_EQ(ops[1].path.points(), (std::vector<platform::Point>{{x + 0.5, y - 0.5}, {x + w, y - 0.5}}));
            // The bottom stroke lies one point below the web view's height, offset half a point
            // up, and stops half a point short on the right.
            EXPECT_EQ(ops[2].path.points(),
                      (std::vector<platform::Point>{{x + 0.5, y + web + 1 - 0.5}, {x + w - 0.5, y + web + 1 - 0.5}}));
        } else {
            // With a title, the outline's top edge sits on the strip's bottom edge rather than on
            // the inset corner.
            double strip = o->modalTitleLabel()->frame().height();
            // The strip filled and outlined in the title colour, then the page outlined.
            ASSERT_EQ(ops.size(), 10u);
            EXPECT_EQ(ops[1].kind, Kind::FillPath);
            EXPECT_EQ(ops[1].color, platform::Color::rgba(0, 0.5, 0, 1));
            EXPECT_EQ(ops[2].color, platform::Color::rgba(0, 0.5, 0, 1));
            EXPECT_EQ(ops[6].color, outline);
            EXPECT_EQ(ops[6].path.points(),
                      (std::vector<platform::Point>{{x + 0.5, y + strip - 0.5}, {x + w, y + strip - 0.5}}));
        }
        o->closeWithAnimation(false);
    }
    // A full-screen overlay draws nothing of its own.
    auto full = overlay();
    // With no modal border to draw, a full-screen overlay's own drawing has no paint operations.
    full->display();
    EXPECT_TRUE(full->lastDrawing().paintOps().empty());
}

// For both overlay types the spinner is a 37×37 WhiteLarge subview of the overlay, stacked above
// the web view. It is centred on the page area: the web view's frame for modal, and the overlay's
// own bounds rectangle for full-screen. For example, a 320×460 full-screen overlay puts the centre
// at (160,230).
TEST_F(MeridianOverlay, TheSpinnerTurnsCentredOnThePageUntilItHasLoaded) {
    serveLanding("<p>landing</p>");
    for (int type : {MROverlayView::kFullScreen, MROverlayView::kModal}) {
        SCOPED_TRACE(type);
        auto o = overlay(type);
        o->setShowTitlebar(true);
        o->showWithRequest(landing());
        auto spinner = o->spinner();
        ASSERT_NE(spinner, nullptr);
        EXPECT_EQ(spinner->superview(), o);
        EXPECT_EQ(spinner->activityIndicatorViewStyle(), platform::ActivityIndicatorViewStyle::WhiteLarge);
        EXPECT_TRUE(spinner->isAnimating());
        EXPECT_FALSE(spinner->isHidden());
        EXPECT_EQ(spinner->frame().size, platform::Size(37, 37));
        // Centred on the page as it was laid out when the overlay appeared, above it.
        auto page = o->webView()->frame();
        if (type == MROverlayView::kFullScreen)
            page = platform::Rect(0, 0, o->frame().width(), o->frame().height());
        EXPECT_EQ(spinner->center(), platform::Point(page.midX(), page.midY()));
        auto& subviews = o->subviews();
        // Returns an iterator to the subview's position; comparing two of them gives the stacking
        // order, where a later position draws above.
        auto at = [&](const platform::View* v) {
            return std::find_if(subviews.begin(), subviews.end(), [v](const auto& s) { return s.get() == v; });
        };
        EXPECT_GT(at(spinner.get()), at(o->webView().get()));
        ASSERT_TRUE(waitForLoad(*o));
        // After the load ends the spinner is hidden, not removed.
        EXPECT_TRUE(spinner->isHidden());
        o->closeWithAnimation(false);
        // Pending timers from this overlay are drained so none of them fires during the next
        // type's case.
        clock.drain();
    }
}
