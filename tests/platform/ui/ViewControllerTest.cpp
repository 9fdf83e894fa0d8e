/*
 * Tests how view controllers load their views, present and dismiss modal screens, push and pop on
 * a navigation stack, show bar items and rotate. Screen_ writes each life-cycle call it gets into
 * a journal that gJournal points at while a Controllers fixture lives, so the tests compare the
 * exact order of calls. showNavigation puts a navigation controller over a root in a shown key
 * window and then empties the journal, so a test sees only the calls its own steps cause. Animated
 * transitions finish only when the test moves the manual clock on by their duration.
 */
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/ViewController.h"

using namespace platform;

namespace {

// Global so that every Screen_ can reach the fixture's journal without holding it; it is null
// outside a fixture's life, and calls made then are dropped.
std::vector<std::string>* gJournal = nullptr;

// Writes every life-cycle call into the shared journal as "<name> <call>".
class Screen_ : public ViewController {
public:
    explicit Screen_(std::string name) : name_(std::move(name)) {}
    void loadView() override {
        note("loadView");
        // The base call still makes the view, whose frame TheViewLoadsOnceOnFirstUse expects to
        // equal the application frame.
        ViewController::loadView();
    }
    void viewDidLoad() override { note("viewDidLoad"); }
    void viewWillAppear(bool) override { note("viewWillAppear"); }
    void viewDidAppear(bool) override { note("viewDidAppear"); }
    void viewWillDisappear(bool) override { note("viewWillDisappear"); }
    void viewDidDisappear(bool) override { note("viewDidDisappear"); }
    // Only portrait orientations are accepted, which RotationAsksTheScreenFirst relies on:
    // LandscapeLeft is refused, PortraitUpsideDown is taken.
    bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) const override {
        return isPortrait(o);
    }

private:
    void note(const char* call) {
        if (gJournal)
            gJournal->push_back(name_ + " " + call);
    }
    std::string name_;
};

class Controllers : public uitest::UiTest {
protected:
    // Runs after UiTest's constructor has reset the application and device, so the journal only
    // ever records calls made inside this fixture.
    Controllers() { gJournal = &journal; }
    ~Controllers() override { gJournal = nullptr; }

    // A window whose root is a navigation controller over `root`, as the drive sets up.
    std::shared_ptr<NavigationController> showNavigation(const std::shared_ptr<ViewController>& root) {
        // Kept in a field so the window outlives this call and tests can compare a view's window
        // against it.
        window = makeKeyWindow();
        auto nav = NavigationController::create(root);
        window->setRootViewController(nav);
        // Drops the root's loading and appearance calls made while the window was being set up.
        journal.clear();
        return nav;
    }

    std::vector<std::string> journal;
    std::shared_ptr<Window> window;
};

} // namespace

TEST_F(Controllers, TheViewLoadsOnceOnFirstUse) {
    auto c = std::make_shared<Screen_>("A");
    EXPECT_FALSE(c->isViewLoaded());
    auto v = c->view();
    // A second view() returns the same view, so loadView and viewDidLoad run once each.
    EXPECT_EQ(c->view(), v);
    EXPECT_EQ(journal, (std::vector<std::string>{"A loadView", "A viewDidLoad"}));
    EXPECT_EQ(v->frame(), Screen::main().applicationFrame());
}

TEST_F(Controllers, AnAnimatedModalPresentationCompletesAfterItsTransition) {
    auto root = std::make_shared<Screen_>("Root");
    auto nav = showNavigation(root);
    auto settings = std::make_shared<Screen_>("Settings");
    auto wrapper = NavigationController::create(settings);
    wrapper->setModalTransitionStyle(ModalTransitionStyle::FlipHorizontal);
    bool completed = false;

    root->presentViewController(wrapper, true, [&] { completed = true; });
    // The presentation goes through the root's navigation controller.
    EXPECT_EQ(nav->presentedViewController(), wrapper);
    EXPECT_EQ(wrapper->presentingViewController(), nav);
    EXPECT_EQ(wrapper->parentViewController(), nav);
    EXPECT_EQ(settings->parentViewController(), wrapper);
    // On presentation the new screen's viewWillAppear comes before the covered root's
    // viewWillDisappear, and the "did" calls wait for the transition.
    EXPECT_EQ(journal, (std::vector<std::string>{"Settings loadView", "Settings viewDidLoad",
                                                 "Settings viewWillAppear", "Root viewWillDisappear"}));
    EXPECT_FALSE(completed);
    auto r = AnimationLog::shared().last();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, AnimationKind::Presentation);
    EXPECT_EQ(r->transitionType, "flipHorizontal");
    EXPECT_EQ(r->state, AnimationState::Running);

    journal.clear();
    // Moving the clock by exactly the transition's duration is enough to finish it and run the
    // completion.
    clock_.advance(kModalTransitionDuration);
    EXPECT_TRUE(completed);
    EXPECT_EQ(journal, (std::vector<std::string>{"Settings viewDidAppear", "Root viewDidDisappear"}));
    EXPECT_EQ(wrapper->view()->window(), window);

    // The presented screen dismisses itself: its presenter takes it away.
    journal.clear();
    // The presented screen asks, but the dismissal is carried out by the presenting navigation
    // controller.
    settings->dismissModalViewControllerAnimated(true);
    EXPECT_EQ(journal, (std::vector<std::string>{"Settings viewWillDisappear", "Root viewWillAppear"}));
    clock_.advance(kModalTransitionDuration);
    EXPECT_EQ(nav->presentedViewController(), nullptr);
    EXPECT_EQ(wrapper->presentingViewController(), nullptr);
    EXPECT_EQ(wrapper->view()->superview(), nullptr);
    EXPECT_EQ(journal.back(), "Root viewDidAppear");
}

TEST_F(Controllers, ADismissalDuringThePresentationFinishesThePresentationFirst) {
    auto root = std::make_shared<Screen_>("Root");
    showNavigation(root);
    auto modal = std::make_shared<Screen_>("Modal");
    root->presentModalViewController(modal, true);
    // A dismissal without animation, made while the presentation is still running, first completes
    // that presentation: its viewDidAppear and viewDidDisappear come before the dismissal's own
    // calls.
    root->dismissModalViewControllerAnimated(false);
    EXPECT_EQ(journal, (std::vector<std::string>{"Modal loadView", "Modal viewDidLoad",
                                                 "Modal viewWillAppear", "Root viewWillDisappear",
                                                 "Modal viewDidAppear", "Root viewDidDisappear",
                                                 "Modal viewWillDisappear", "Root viewWillAppear",
                                                 "Modal viewDidDisappear", "Root viewDidAppear"}));
    journal.clear();
    // One more second would fire any completion still pending from the presentation's transition.
    clock_.advance(1); // no late completion of the finished presentation
    EXPECT_TRUE(journal.empty());
}

TEST_F(Controllers, PresentingOverAPresentedScreenStacksAndDismissalTakesTheWholeChain) {
    auto root = std::make_shared<Screen_>("Root");
    auto nav = showNavigation(root);
    auto first = std::make_shared<Screen_>("First");
    auto second = std::make_shared<Screen_>("Second");
    root->presentModalViewController(first, false);
    root->presentModalViewController(second, false); // root already presents: goes on top
    EXPECT_EQ(first->presentedViewController(), second);
    // Dismissing at the bottom of the chain takes both first and second away in one call.
    nav->dismissModalViewControllerAnimated(false);
    EXPECT_EQ(nav->presentedViewController(), nullptr);
    EXPECT_EQ(first->presentedViewController(), nullptr);
    EXPECT_EQ(second->view()->superview(), nullptr);
}

TEST_F(Controllers, PresentationNeedsAWindow) {
    auto loose = std::make_shared<Screen_>("Loose");
    auto modal = std::make_shared<Screen_>("Modal");
    // The root is in no window, so the presentation is ignored and the modal's view is never even
    // loaded.
    loose->presentModalViewController(modal, false);
    EXPECT_EQ(loose->presentedViewController(), nullptr);
    EXPECT_FALSE(modal->isViewLoaded());
}

TEST_F(Controllers, PushAndPopSendTheAppearanceCallsAndShowABackButton) {
    auto root = std::make_shared<Screen_>("Root");
    root->setTitle("Files");
    auto nav = showNavigation(root);
    auto help = std::make_shared<Screen_>("Help");
    nav->pushViewController(help, true);
    EXPECT_EQ(nav->topViewController(), help);
    EXPECT_EQ(help->navigationController(), nav);
    clock_.advance(kNavigationTransitionDuration);
    // Unlike a modal presentation, a push sends the outgoing Root viewWillDisappear before Help
    // viewWillAppear.
    EXPECT_EQ(journal, (std::vector<std::string>{"Help loadView", "Help viewDidLoad",
                                                 "Root viewWillDisappear", "Help viewWillAppear",
                                                 "Root viewDidDisappear", "Help viewDidAppear"}));
    ASSERT_TRUE(nav->navigationBar().backButton());
    EXPECT_EQ(nav->navigationBar().backButton()->currentTitle(), "Files");

    journal.clear();
    // The back button carries the previous screen's title, so a tap on "Files" pops Help.
    EXPECT_TRUE(HitTesting::tap("Files")); // the back button pops
    clock_.advance(kNavigationTransitionDuration);
    EXPECT_EQ(nav->topViewController(), root);
    EXPECT_EQ(help->navigationController(), nullptr);
    EXPECT_EQ(journal, (std::vector<std::string>{"Help viewWillDisappear", "Root viewWillAppear",
                                                 "Help viewDidDisappear", "Root viewDidAppear"}));
    // A stack holding only its root refuses to pop and returns null.
    EXPECT_EQ(nav->popViewControllerAnimated(false), nullptr); // the root stays
}

TEST_F(Controllers, NavigationItemsShowInTheBarAndPressTheirActions) {
    auto root = std::make_shared<Screen_>("Root");
    root->setTitle("Settings");
    showNavigation(root);
    int backs = 0;
    root->navigationItem().setLeftBarButtonItem(
        BarButtonItem::withTitle("Back", BarButtonItemStyle::Plain, [&](BarButtonItem&) { ++backs; }));
    auto screen = TextRenderer::renderScreen();
    EXPECT_NE(screen.find("Settings"), std::string::npos);
    // The text renderer shows a bar button's title in brackets.
    EXPECT_NE(screen.find("[Back]"), std::string::npos);
    EXPECT_TRUE(HitTesting::tap("Back"));
    EXPECT_EQ(backs, 1);
    root->navigationItem().setLeftBarButtonItem(nullptr);
    // Once the item is cleared, its button can no longer be found or tapped.
    EXPECT_FALSE(HitTesting::findTappable("Back"));
}

TEST_F(Controllers, RotationAsksTheScreenFirst) {
    auto help = std::make_shared<Screen_>("Help");
    // The controller is in no window, so its own shouldAutorotateToInterfaceOrientation alone
    // decides whether the rotation happens.
    EXPECT_FALSE(help->rotateToInterfaceOrientation(InterfaceOrientation::LandscapeLeft));
    EXPECT_EQ(help->interfaceOrientation(), InterfaceOrientation::Portrait);
    EXPECT_TRUE(help->rotateToInterfaceOrientation(InterfaceOrientation::PortraitUpsideDown));
    EXPECT_EQ(help->interfaceOrientation(), InterfaceOrientation::PortraitUpsideDown);
}
