// The Tangent display components against the loopback Tangent service: the shade's target
// frames, a banner that grows over the application and shrinks back, the resize rules, the
// modal presentation styles, and an interstitial's view states through the widget.
#include <gtest/gtest.h>

#include "TangentWidgetFixture.h"
#include "platform/foundation/Log.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "tangent/TangentTestSupport.h"
#include "tangent/TGDelegateAdaptor.h"
#include "tangent/TGEventRecord.h"
#include "tangent/TGModalViewController.h"
#include "tangent/TGOverlayComponent.h"
#include "tangent/TGShadeView.h"
#include "tangent/TGTimer.h"
#include "tangent/TGWebComponent.h"

using namespace tangent;

namespace {

// A host that starts with the expanding publisher, logs each orientation change into the shared
// `events` list, and gives 6 as the interstitial interval. It also names the interstitialInterval:
// selector from quietSelectorNames.
class DisplayHost : public tangenttest::RecordingWidgetHost {
public:
    // The interstitial tests overwrite this with "pub-1" before they show their widget. The banner
    // tests keep it.
    DisplayHost() { publisher = std::string(services::kTangentExpandingPublisher); }
    void adWidgetOrientationHasChangedTo(TGAdWidgetWorker&, int orientation) override {
        // Each entry reads "orientation N". The rotation tests below expect "orientation 3" after
        // a LandscapeRight turn, "orientation 2" after PortraitUpsideDown, and "orientation 4"
        // when the status bar goes LandscapeLeft.
        events.push_back("orientation " + std::to_string(orientation));
    }
    std::vector<std::string> quietSelectorNames() const override { return {"interstitialInterval:"}; }
    // The auto-dismiss test checks that the widget's timer interval is this 6, and advances the
    // clock by the same 6 seconds.
    int interstitialInterval(TGAdWidgetWorker&) override { return 6; }
};

// Records the view states an ad view reports, through the widget it watches.
struct DisplayFixture : tangenttest::WidgetFixture<DisplayHost> {
    // Runs `script` in the ad's page and returns its result as a string. For example, "typeof
    // window.first" comes back as "number" once the callback that sets it has run.
    std::string eval(TGAdView& view, std::string_view script) { return view.evalJS(script); }
    // The "units" of every dismiss report the services got, in order.
    std::vector<std::string> dismissReports() {
        // Report requests are sent from the event manager's queue. Draining that queue first means
        // a dismiss report made just before this call is among the recorded requests.
        TGEventManager::instance().operationQueue().waitUntilAllOperationsAreFinished();
        std::vector<std::string> units;
        // Keeps only requests to the report path whose event is a dismiss. A report with no
        // "units" value is listed as "-", so it still counts and shows apart from a "1".
        for (const auto& report : services.requestsTo(services::kTangentReportPath))
            if (report.queryValue("event") == TGEventTypeDismiss)
                units.push_back(report.queryValue("units").value_or("-"));
        return units;
    }
};

} // namespace

// ---- Shade geometry ----

TEST(TangentShade, TargetFramesGrowAwayFromTheNearerEdgeAndStayOnScreen) {
    // One shade geometry case: the banner's frame in the window, the height asked for, the
    // generation set as tgSystemVersion, and the frame expected back from expandedFrameForView.
    struct Case {
        const char* name;
        platform::Rect banner; // in the window
        double height;
        int generation;
        platform::Rect expected; // in the shade view, below the status bar unless generation 0
    };
    // The expected frames assume the shade view starts 20 points down, leaving 460 points. A
    // bottom banner at y 430 and 50 high ends at 460 in shade coordinates, so 300 points start at
    // 160. A banner at window y 120 is at 100, with only 360 points below, so 400 points start at
    // 460 - 400 = 60. A banner at x 100 and 300 wide ends at 400, so it moves left to 20.
    const Case cases[] = {
        {"top banner grows down", {0, 20, 320, 50}, 300, 10, {0, 0, 320, 300}},
        {"bottom banner grows up, bottom edge fixed", {0, 430, 320, 50}, 300, 10, {0, 160, 320, 300}},
        {"taller than the screen is cut to the screen", {0, 430, 320, 50}, 1000, 10, {0, 0, 320, 460}},
        {"more room below but not enough: pushed up", {0, 120, 320, 50}, 400, 10, {0, 60, 320, 400}},
        {"sticking out on the right: pushed left", {100, 20, 300, 50}, 300, 10, {20, 0, 300, 300}},
        {"generation 0 keeps the status bar area", {0, 0, 320, 50}, 300, 0, {0, 0, 320, 300}},
    };
    // Each case resets the application and the device info, so no window or generation from the
    // case before carries over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Application::resetForTesting();
        TGDeviceInfo::resetForTesting();
        // The generation is set before the shade view is built and placed. With generation 0,
        // updateFrame keeps the origin at y 0. Any other generation puts it at y 20, below the
        // status bar.
        TGDeviceInfo::instance().tgSystemVersion = c.generation;
        auto window = std::make_shared<platform::Window>(platform::Screen::main().bounds());
        window->makeKeyAndVisible();
        auto holder = std::make_shared<platform::View>(c.banner);
        // The shade is a child of the holder, sized like the banner at the holder's origin.
        // initShade is given both.
        auto shade = std::make_shared<platform::View>(platform::Rect{0, 0, c.banner.size.width, c.banner.size.height});
        holder->addSubview(shade);
        window->addSubview(holder);
        auto shadeView = TGShadeView::initShade(shade, holder, {});
        window->addSubview(shadeView);
        shadeView->updateFrame();
        EXPECT_EQ(shadeView->frame().origin.y, c.generation == 0 ? 0 : 20);
        EXPECT_EQ(shadeView->expandedFrameForView(*holder, c.height, *shadeView), c.expected);
        // Taking the shade view out leaves the next case a window without it.
        shadeView->removeFromSuperview();
    }
    // Resetting after the loop keeps the last case's generation from reaching later tests.
    TGDeviceInfo::resetForTesting();
    platform::Application::resetForTesting();
}

// ---- Banner expansion ----

TEST(TangentBanner, ExpandsOverTheApplicationAndShrinksBack) {
    DisplayFixture f;
    auto widget = f.shownWidget({0, 430});
    auto ad = widget->currentAdView();
    auto component = std::dynamic_pointer_cast<TGWebComponent>(ad->adWrapper());
    ASSERT_TRUE(component);
    auto web = ad->adWebView();
    auto& app = platform::Application::shared();

    // Clicking the page's tgExpand link starts the expansion. waitFor lets the run loop go until
    // the component reports an animation.
    ASSERT_TRUE(web->clickLinkWithId("tgExpand"));
    ASSERT_TRUE(f.waitFor([&] { return component->onAnimation(); }));
    // During the animation: no touches, the ad in interaction and protected.
    EXPECT_TRUE(app.isIgnoringInteractionEvents());
    EXPECT_EQ(ad->currentViewState(), activeState);
    // The status is 1 while expanded; after tgRestore it is 0.
    EXPECT_EQ(component->status, 1);
    auto shadeView = component->shadeView();
    EXPECT_TRUE(shadeView->shadeIsInside());
    // During expansion, the shade view is moved into the fixture's window, above the application.
    EXPECT_EQ(shadeView->superview(), f.window);
    // A bottom banner grows upwards with its bottom edge where the banner's is.
    EXPECT_EQ(web->frame(), platform::Rect(0, 160, 320, 300));
    // The last open-animation record must last exactly kAnimationSeconds. The manual clock
    // advances below rely on that length.
    auto grow = platform::AnimationLog::shared().recordsNamed(TGShadeView::kOpenAnimation);
    ASSERT_FALSE(grow.empty());
    EXPECT_DOUBLE_EQ(grow.back().duration, TGShadeView::kAnimationSeconds);
    EXPECT_EQ(shadeView->shadeBackground()->backgroundColor(), platform::Color::blackColor());
    // The page's tgAd element is given the class "expanded" here, and "collapsed" after the
    // shrink.
    EXPECT_EQ(f.eval(*ad, "document.getElementById('tgAd').className"), "expanded");

    // Advancing the manual clock by one animation length ends the grow. Touches come back, but the
    // sync depth stays 1 and the host has only seen "begin" until the banner collapses.
    f.clock.advance(TGShadeView::kAnimationSeconds);
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
    EXPECT_FALSE(component->onAnimation());
    EXPECT_EQ(widget->syncStateDepth(), 1); // still in interaction
    EXPECT_EQ(f.host->events, std::vector<std::string>{"begin"});

    ASSERT_TRUE(web->clickLinkWithId("tgRestore"));
    ASSERT_TRUE(f.waitFor([&] { return component->onAnimation(); }));
    EXPECT_EQ(component->status, 0);
    // The collapse turns the page's transition into the shade view's.
    std::string collapseTransition;
    // Only the last ViewTransition record under the close animation's name is kept. Its transition
    // type must be curlUp.
    for (const auto& r : platform::AnimationLog::shared().recordsNamed(TGShadeView::kCloseAnimation))
        if (r.kind == platform::AnimationKind::ViewTransition)
            collapseTransition = r.transitionType;
    EXPECT_EQ(collapseTransition, "curlUp");
    f.clock.advance(TGShadeView::kAnimationSeconds);
    // The collapse's completion is awaited through the loop after the clock advance, before the
    // resting state is checked.
    ASSERT_TRUE(f.waitFor([&] { return !component->onAnimation(); }));
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
    // The web view is back in the banner, the shade view off screen, the ad at rest.
    EXPECT_EQ(web->superview(), component);
    EXPECT_EQ(web->frame(), platform::Rect(0, 0, 320, 50));
    EXPECT_FALSE(shadeView->superview());
    EXPECT_EQ(ad->currentViewState(), inactiveState);
    EXPECT_EQ(widget->syncStateDepth(), 0);
    EXPECT_EQ(f.eval(*ad, "document.getElementById('tgAd').className"), "collapsed");
    // Expansion and collapse produce exactly one begin and one end for the host.
    EXPECT_EQ(f.host->events, (std::vector<std::string>{"begin", "end"}));
}

TEST(TangentBanner, RotationTellsTheHostAndThePageAndReplacesTheShade) {
    DisplayFixture f;
    auto widget = f.shownWidget({0, 430});
    // Autorotate is turned on before the device turns below.
    widget->setAutorotate(true);
    auto ad = widget->currentAdView();
    auto component = std::dynamic_pointer_cast<TGWebComponent>(ad->adWrapper());
    ASSERT_TRUE(component);
    auto web = ad->adWebView();
    // The handler appends each orientation and a ";" to window.seen. A repeated notification for
    // the same orientation would therefore show up as a second "90;".
    f.eval(*ad, "window.onorientationchange = function () { window.seen = (window.seen || '') + window.orientation + ';'; };");
    ASSERT_TRUE(web->clickLinkWithId("tgExpand"));
    ASSERT_TRUE(f.waitFor([&] { return component->onAnimation(); }));
    f.clock.advance(TGShadeView::kAnimationSeconds);
    ASSERT_TRUE(f.waitFor([&] { return !component->onAnimation(); }));
    ASSERT_EQ(web->frame(), platform::Rect(0, 160, 320, 300));
    // The expansion's "begin" is cleared, so each turn compares only orientation events. These
    // accumulate across turns because nothing clears them in the loop.
    f.host->events.clear();

    // The host lays the banner out at the top for the new orientation; the shade follows only
    // when the rotation arrives.
    widget->setFrame(platform::Rect{0, 20, 320, 50});
    // Moving the widget alone leaves the expanded web view where it was. Only the rotation
    // replaces the shade.
    EXPECT_EQ(web->frame(), platform::Rect(0, 160, 320, 300));
    struct Turn {
        platform::InterfaceOrientation statusBar;
        platform::DeviceOrientation device;
        const char* seen; // the page's orientation values so far
        std::vector<std::string> hostEvents;
    };
    // LandscapeRight gives the page 90 and the host "orientation 3". The same turn again adds
    // nothing. Upside down adds 180 and "orientation 2". After each turn, the banner is at y 20
    // and grows down, so the web view is at 0,0 in the shade view.
    const Turn turns[] = {
        {platform::InterfaceOrientation::LandscapeRight, platform::DeviceOrientation::LandscapeRight, "90;",
         {"orientation 3"}},
        // The same orientation again changes nothing.
        {platform::InterfaceOrientation::LandscapeRight, platform::DeviceOrientation::LandscapeRight, "90;",
         {"orientation 3"}},
        {platform::InterfaceOrientation::PortraitUpsideDown, platform::DeviceOrientation::PortraitUpsideDown,
         "90;180;", {"orientation 3", "orientation 2"}},
    };
    auto& device = platform::Device::current();
    // The orientation changes are made between begin and end of the device's orientation
    // notifications.
    device.beginGeneratingDeviceOrientationNotifications();
    for (const auto& turn : turns) {
        platform::Application::shared().setStatusBarOrientation(turn.statusBar);
        device.setOrientation(turn.device);
        EXPECT_EQ(f.eval(*ad, "window.seen"), turn.seen);
        EXPECT_EQ(f.host->events, turn.hostEvents);
        // A top banner's shade grows down from the top of the shade view.
        EXPECT_EQ(web->frame(), platform::Rect(0, 0, 320, 300));
    }
    device.endGeneratingDeviceOrientationNotifications();
    // Shrunk again, the ad gives back the protection that kept the widget alive.
    ASSERT_TRUE(web->clickLinkWithId("tgRestore"));
    ASSERT_TRUE(f.waitFor([&] { return component->onAnimation(); }));
    f.clock.advance(TGShadeView::kAnimationSeconds);
    ASSERT_TRUE(f.waitFor([&] { return ad->currentViewState() == inactiveState; }));
    // After collapsing from the rotated state, the sync depth returns to 0.
    EXPECT_EQ(widget->syncStateDepth(), 0);
}

TEST(TangentOverlay, RotationLaysTheInterstitialOutAndTellsItsPage) {
    DisplayFixture f;
    f.host->publisher = "pub-1";
    // false means no host controller, as in the interstitial test further down.
    auto widget = f.shownInterstitial(false);
    widget->setAutorotate(true);
    auto ad = widget->currentAdView();
    auto overlay = std::dynamic_pointer_cast<TGOverlayComponent>(ad->adWrapper());
    ASSERT_TRUE(overlay);
    // Waits until the overlay's modal view is up and the sync depth has dropped back to 0.
    ASSERT_TRUE(f.waitFor([&] { return overlay->modalViewController()->inModalView() && widget->syncStateDepth() == 0; }));
    // The page's own layout function gets the web view's size; its orientation handler the angle.
    f.eval(*ad, "window.rotate = function (w, h) { window.laidOut = w + 'x' + h; };"
                "window.onorientationchange = function () { window.angle = String(window.orientation); };");
    auto& device = platform::Device::current();
    device.beginGeneratingDeviceOrientationNotifications();
    // Here the status bar is LandscapeLeft while the device is LandscapeRight. The page then sees
    // -90 and the host "orientation 4".
    platform::Application::shared().setStatusBarOrientation(platform::InterfaceOrientation::LandscapeLeft);
    device.setOrientation(platform::DeviceOrientation::LandscapeRight);
    device.endGeneratingDeviceOrientationNotifications();
    // The overlay asks for layout; the next layout pass (as drawing the screen makes) runs the
    // page's function.
    EXPECT_EQ(f.eval(*ad, "String(window.laidOut)"), "undefined");
    // Before this layout pass, window.laidOut is still undefined. Laying out the key window runs
    // the page's rotate function with the web content's current width and height.
    platform::Application::shared().keyWindow()->layoutIfNeeded();
    const auto size = overlay->webContent()->frame().size;
    EXPECT_EQ(f.eval(*ad, "window.laidOut"),
              std::to_string(static_cast<int>(size.width)) + "x" + std::to_string(static_cast<int>(size.height)));
    EXPECT_EQ(f.eval(*ad, "window.angle"), "-90");
    EXPECT_EQ(f.host->events, (std::vector<std::string>{"beginInterstitial", "orientation 4"}));
    // The web content starts kNavBarHeight points down, below the bar.
    EXPECT_EQ(overlay->webContent()->frame().origin.y, TGOverlayComponent::kNavBarHeight);
    overlay->dismissButtonClicked();
    // Dismissing the overlay and waiting for the ad view to go ends the test with no interstitial
    // showing.
    ASSERT_TRUE(f.waitFor([&] { return widget->currentAdView() == nullptr; }));
}

TEST(TangentBanner, AnExpandedBannerKeepsItsNameSoAPersonCanTouchItBack) {
    DisplayFixture f;
    // The host names the place of its banner, as the application's ad view does.
    auto slot = std::make_shared<platform::View>(platform::Rect{0, 430, 320, 50});
    slot->setAccessibilityLabel("Ad");
    f.window->addSubview(slot);
    auto widget = TGAdWidget::create(f.host, false);
    widget->setFrame(platform::Rect{0, 0, 320, 50});
    slot->addSubview(widget);
    widget->loadRequest();
    // loadRequest fetches the ad from the loopback services. The test waits until the widget has
    // an ad view.
    ASSERT_TRUE(f.waitFor([&] { return widget->currentAdView() != nullptr; }));
    auto ad = widget->currentAdView();
    auto web = ad->adWebView();
    auto component = std::dynamic_pointer_cast<TGWebComponent>(ad->adWrapper());
    ASSERT_TRUE(component);

    // A touch on the banner grows it over the application.
    ASSERT_TRUE(platform::HitTesting::tap("Ad"));
    ASSERT_TRUE(f.waitFor([&] { return component->onAnimation(); }));
    f.clock.advance(TGShadeView::kAnimationSeconds);
    ASSERT_TRUE(f.waitFor([&] { return !component->onAnimation() && ad->currentViewState() == activeState; }));
    ASSERT_TRUE(component->shadeView()->shadeIsInside());
    // Once grown, the web view carries the slot's "Ad" label, so the second tap finds it. After
    // the shrink, the label is empty again.
    EXPECT_EQ(web->accessibilityLabel(), "Ad");

    // The grown ad is found by the same name; a touch shrinks it and the application is free.
    ASSERT_TRUE(platform::HitTesting::tap("Ad"));
    ASSERT_TRUE(f.waitFor([&] { return component->onAnimation(); }));
    f.clock.advance(TGShadeView::kAnimationSeconds);
    ASSERT_TRUE(f.waitFor([&] { return !component->onAnimation() && ad->currentViewState() == inactiveState; }));
    EXPECT_EQ(web->superview(), component);
    EXPECT_EQ(web->accessibilityLabel(), "");
    EXPECT_FALSE(component->shadeView()->superview());
    EXPECT_FALSE(platform::Application::shared().isIgnoringInteractionEvents());
}

TEST(TangentBanner, ResizeRules) {
    DisplayFixture f;
    // Log level 2 is set so that LogCapture sees the "Shade already at the expanded height"
    // message checked below.
    tangenttest::TGLogScope logLevel(2);
    platform::LogCapture log;
    auto widget = f.shownWidget({0, 20});
    auto ad = widget->currentAdView();
    auto component = std::dynamic_pointer_cast<TGWebComponent>(ad->adWrapper());
    ASSERT_TRUE(component);
    auto web = ad->adWebView();
    auto& app = platform::Application::shared();

    // A second request while the first animates is dropped with its callback.
    component->changeSizeWidth(320, 250, 0, "window.first = 1;");
    // This call comes while the 250-point resize is still animating. Its script never runs, so
    // window.second stays undefined.
    component->changeSizeWidth(320, 200, 0, "window.second = 1;");
    // A top banner grows downwards with its top edge fixed.
    EXPECT_EQ(web->frame(), platform::Rect(0, 0, 320, 250));
    // One animation length later, the first resize's callback has set window.first and touches are
    // back.
    f.clock.advance(TGShadeView::kAnimationSeconds);
    EXPECT_EQ(f.eval(*ad, "typeof window.first"), "number");
    EXPECT_EQ(f.eval(*ad, "typeof window.second"), "undefined");
    EXPECT_FALSE(app.isIgnoringInteractionEvents());

    // The same height again finishes at once, running its callback.
    component->changeSizeWidth(320, 250, 0, "window.again = 1;");
    // Asking for the current height, 250, logs the message and ends at once without animating. It
    // still runs its callback, and the sync depth stays 1.
    EXPECT_TRUE(log.contains("Shade already at the expanded height"));
    EXPECT_FALSE(component->onAnimation());
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
    EXPECT_EQ(f.eval(*ad, "typeof window.again"), "number");
    EXPECT_EQ(widget->syncStateDepth(), 1); // the expansion's interaction only

    // Stopping during an expansion puts the web view back with its first transform and gives
    // the touches back.
    component->changeSizeWidth(320, 400, 0, "");
    // A resize to 400 points starts a new animation. endDisplay is then called in the middle of
    // it.
    ASSERT_TRUE(component->onAnimation());
    // The web view is given a translation so that the check after endDisplay shows the identity
    // transform was restored.
    web->setTransform(platform::AffineTransform::makeTranslation(5, 5));
    std::weak_ptr<TGAdWidgetWorker> weakWidget = widget;
    // Ending the display mid-animation puts the web view back in the component, restores its
    // transform, gives touches back and drops the sync depth to 0.
    ad->endDisplay();
    EXPECT_EQ(web->superview(), component);
    EXPECT_EQ(web->transform(), platform::AffineTransform::identity());
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
    EXPECT_EQ(widget->syncStateDepth(), 0);
    // Running the clock past the abandoned animation's end does not block touches again.
    f.clock.advance(TGShadeView::kAnimationSeconds);
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
}

// ---- Modal presentation ----

namespace {

// Records each modal delegate callback by name, in order, for comparison with the expected cycle.
struct ModalRecorder : TGModalViewControllerDelegate {
    std::vector<std::string> calls;
    void modalViewWillAppear(bool) override { calls.push_back("willAppear"); }
    void modalViewDidAppear(bool) override { calls.push_back("didAppear"); }
    void modalViewWillDisappear(bool) override { calls.push_back("willDisappear"); }
    void modalViewDidDisappear(bool) override { calls.push_back("didDisappear"); }
    void modalViewBeganAnimation() override { calls.push_back("began"); }
    void modalViewFinishedAnimation() override { calls.push_back("finished"); }
};

} // namespace

TEST(TangentModal, TransitionStyles) {
    struct Case {
        int style;
        bool mainController;
        const char* presentation; // the presentation's recorded style, "" when none
        bool pageCurl;
    };
    // Over a controller, style 2 presents with coverVertical and also curls down. Styles 3 and 5
    // use their own transitions. Style 6 presents without animation. Styles 0 and 9 fall back to
    // coverVertical. On the window alone, styles 4 and 2 present nothing, but 2 still curls.
    const Case cases[] = {
        {2, true, "coverVertical", true},  {3, true, "flipHorizontal", false}, {4, true, "coverVertical", false},
        {5, true, "crossDissolve", false}, {6, true, "", false},              {0, true, "coverVertical", false},
        {9, true, "coverVertical", false}, {4, false, "", false},             {2, false, "", true},
    };
    const std::vector<std::string> fullCycle = {"willAppear", "didAppear", "willDisappear", "didDisappear"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.style) + (c.mainController ? " over a controller" : " on the window"));
        fwtest::ManualClockScope clock;
        platform::Application::resetForTesting();
        // Each case starts with an empty animation log, so only this case's records are read
        // below.
        platform::AnimationLog::resetForTesting();
        auto window = std::make_shared<platform::Window>(platform::Screen::main().bounds());
        std::shared_ptr<platform::ViewController> main;
        if (c.mainController) {
            main = std::make_shared<platform::ViewController>();
            window->setRootViewController(main);
        }
        window->makeKeyAndVisible();
        auto recorder = std::make_shared<ModalRecorder>();
        auto content = std::make_shared<platform::View>(platform::Rect{0, 0, 320, 480});
        // When the case has no main controller, `main` stays null.
        auto modal = TGModalViewController::create(main, content, recorder);

        modal->showModalView(true, c.style);
        // Advancing by the page-curl time finishes whichever animation the style started.
        clock.advance(TGModalViewController::kPageCurlSeconds);
        EXPECT_TRUE(modal->inModalView());
        EXPECT_TRUE(content->window());
        std::string presented;
        bool curled = false;
        // The last presentation not named "dismiss" decides the result. A zero-duration
        // presentation counts as "", which is how style 6 shows.
        for (const auto& r : platform::AnimationLog::shared().records()) {
            if (r.kind == platform::AnimationKind::Presentation && r.name != "dismiss")
                presented = r.duration > 0 ? r.transitionType : "";
            if (r.kind == platform::AnimationKind::ViewTransition && r.transitionType == "curlDown")
                curled = true;
        }
        EXPECT_EQ(presented, c.presentation);
        EXPECT_EQ(curled, c.pageCurl);
        // A second show is refused.
        modal->showModalView(true, c.style);

        modal->hideModalView(true, c.style);
        clock.advance(TGModalViewController::kPageCurlSeconds);
        EXPECT_FALSE(modal->inModalView());
        EXPECT_FALSE(content->window());
        // A second hide likewise adds no calls.
        modal->hideModalView(true, c.style);

        std::vector<std::string> expected = fullCycle;
        // Page-curl styles wrap each appear and each disappear in began/finished calls.
        if (c.pageCurl)
            expected = {"began", "willAppear", "didAppear", "finished", "began", "willDisappear", "didDisappear",
                        "finished"};
        EXPECT_EQ(recorder->calls, expected);
    }
    platform::Application::resetForTesting();
}

TEST(TangentModal, StatusBarIsPutBackAsItWas) {
    struct Case {
        bool hiddenBefore;
        bool shouldHide;
        int generation;
        bool hiddenWhileShown;
    };
    // A bar hidden before stays hidden and is put back hidden. With shouldHide at generation 10, a
    // visible bar is hidden while the modal shows. At generation 0, it stays visible.
    const Case cases[] = {
        {false, true, 10, true}, {true, true, 10, true}, {false, false, 10, false}, {false, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hiddenBefore) + std::to_string(c.shouldHide) + std::to_string(c.generation));
        fwtest::ManualClockScope clock;
        platform::Application::resetForTesting();
        TGDeviceInfo::resetForTesting();
        TGDeviceInfo::instance().tgSystemVersion = c.generation;
        auto& app = platform::Application::shared();
        app.setStatusBarHidden(c.hiddenBefore, false);
        auto window = std::make_shared<platform::Window>(platform::Screen::main().bounds());
        window->makeKeyAndVisible();
        // A modal with no controller, no content and no delegate is enough to drive the status
        // bar.
        auto modal = TGModalViewController::create(nullptr, nullptr, {});
        modal->setShouldHideStatusBar(c.shouldHide);
        // The modal refuses to autorotate to portrait.
        EXPECT_EQ(modal->shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation::Portrait), false);
        // With kNoAnimation and no animated flag, no clock advance is needed before checking the
        // bar.
        modal->showModalView(false, TGModalViewController::kNoAnimation);
        EXPECT_EQ(app.isStatusBarHidden(), c.hiddenBefore || c.hiddenWhileShown);
        modal->hideModalView(false, TGModalViewController::kNoAnimation);
        EXPECT_EQ(app.isStatusBarHidden(), c.hiddenBefore);
    }
    TGDeviceInfo::resetForTesting();
    platform::Application::resetForTesting();
}

// ---- Interstitials ----

TEST(TangentOverlay, AnInterstitialThroughTheWidget) {
    struct Case {
        const char* name;
        bool withController;
    };
    // Each case builds its own fixture, so the second runs on a fresh window and fresh services.
    for (const Case c : {Case{"over the host's screen", true}, Case{"straight on the window", false}}) {
        SCOPED_TRACE(c.name);
        DisplayFixture f;
        f.host->publisher = "pub-1";
        auto widget = f.shownInterstitial(c.withController);
        auto ad = widget->currentAdView();
        auto overlay = std::dynamic_pointer_cast<TGOverlayComponent>(ad->adWrapper());
        ASSERT_TRUE(overlay);
        ASSERT_TRUE(f.waitFor([&] { return overlay->modalViewController()->inModalView() && widget->syncStateDepth() == 0; }));
        EXPECT_EQ(ad->currentViewState(), inactiveState);
        EXPECT_EQ(f.host->events, std::vector<std::string>{"beginInterstitial"});
        if (c.withController) {
            // With a host controller, the overlay's modal controller is presented from it, and it
            // is cleared again after the dismissal.
            EXPECT_EQ(f.host->controller->modalViewController(), overlay->modalViewController());
        }
        // The bar over the page, the page below it.
        EXPECT_EQ(overlay->navBar()->topItem()->title(), "Advertisement");
        EXPECT_EQ(overlay->dismissButton()->title(), "Dismiss");
        // The page fills the 480-point screen below the 48-point bar: 480 - 48 = 432 points high.
        EXPECT_EQ(overlay->webContent()->frame(), platform::Rect(0, 48, 320, 480 - 48));
        EXPECT_TRUE(overlay->webContent()->window());
        // A first display starts no auto-dismiss timer.
        EXPECT_FALSE(widget->autoDismissTimer()->isActive());

        // A click's target is up: Dismiss does nothing; when it closes the timer starts.
        ad->setCurrentActionState(clickingState);
        // While the ad is in clickedState, Dismiss leaves the view state unchanged. Returning to
        // inactive starts the auto-dismiss timer.
        ad->setCurrentActionState(clickedState);
        overlay->dismissButtonClicked();
        EXPECT_EQ(ad->currentViewState(), clickedState);
        ad->setCurrentActionState(inactiveState);
        EXPECT_TRUE(widget->autoDismissTimer()->isActive());

        // The page's own dismissal is not counted; the user's is.
        ASSERT_TRUE(overlay->webContent()->clickLinkWithId("tgClose"));
        ASSERT_TRUE(f.waitFor([&] { return widget->currentAdView() == nullptr; }));
        EXPECT_EQ(f.dismissReports(), std::vector<std::string>{"1"});
        EXPECT_FALSE(overlay->modalViewController());
        EXPECT_FALSE(overlay->webContent()->window());
        EXPECT_EQ(ad->actualViewState(), dismissedState);
        EXPECT_EQ(widget->syncStateDepth(), 0);
        EXPECT_EQ(f.host->events, (std::vector<std::string>{"beginInterstitial", "begin", "end", "endInterstitial"}));
        if (c.withController) {
            EXPECT_FALSE(f.host->controller->modalViewController());
        }
    }
}

TEST(TangentOverlay, AutoDismissAndAutomaticDismissal) {
    DisplayFixture f;
    f.host->publisher = "pub-1";
    auto widget = f.shownInterstitial(false);
    auto ad = widget->currentAdView();
    auto overlay = std::dynamic_pointer_cast<TGOverlayComponent>(ad->adWrapper());
    ASSERT_TRUE(overlay);
    ad->setCurrentActionState(clickingState);
    ad->setCurrentActionState(clickedState);
    // The same clicking, clicked, inactive sequence as above starts the timer. Its interval comes
    // from the host's interstitialInterval.
    ad->setCurrentActionState(inactiveState);
    ASSERT_TRUE(widget->autoDismissTimer()->isActive());
    EXPECT_EQ(widget->autoDismissTimer()->interval(), 6);
    // Advancing exactly the 6-second interval fires the timer, and the ad view goes away.
    f.clock.advance(6);
    ASSERT_TRUE(f.waitFor([&] { return widget->currentAdView() == nullptr; }));
    EXPECT_EQ(ad->actualViewState(), dismissedState);

    // The page's automatic dismissal ("true") is not counted either.
    auto next = f.shownWidget({0, 0});
    auto nextOverlay = std::dynamic_pointer_cast<TGOverlayComponent>(next->currentAdView()->adWrapper());
    ASSERT_TRUE(nextOverlay);
    next->currentAdView()->bridgeUrl(*platform::URL::parse("tgc://tangent/dismiss:?true"));
    // The dismiss bridge call with "true" ends the ad. Neither this dismissal nor the timer's
    // produces a dismiss report.
    ASSERT_TRUE(f.waitFor([&] { return next->currentAdView() == nullptr; }));
    // Neither automatic dismissal is counted: no dismiss record was made.
    EXPECT_TRUE(f.dismissReports().empty());
}
