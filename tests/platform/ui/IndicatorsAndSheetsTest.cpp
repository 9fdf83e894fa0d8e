/*
 * Checks the behaviour of activity indicators, segmented controls and action sheets. Each test
 * works on its own controls through the UiTest fixture: makeKeyWindow gives a window whose touches
 * HitTesting and tapSegment reach, and clock_ drives the steps that come later. The
 * segmented-control tests follow the selection through taps, momentary mode, disabled segments,
 * explicit and fitted widths, and insertion and removal. The action-sheet tests read their
 * delegate's calls as one ordered log of strings.
 */
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"

using namespace platform;

namespace {
class IndicatorsAndSheets : public uitest::UiTest {};
} // namespace

TEST_F(IndicatorsAndSheets, ActivityIndicatorSizesByStyleAndHidesWhenStopped) {
    struct Case {
        ActivityIndicatorViewStyle style;
        double side;
        Color color;
    };
    // The large style is 37 points square and the other two styles are 20. A new indicator is
    // hidden because it is not animating yet.
    for (auto c : {Case{ActivityIndicatorViewStyle::WhiteLarge, 37, Color::whiteColor()},
                   Case{ActivityIndicatorViewStyle::White, 20, Color::whiteColor()},
                   Case{ActivityIndicatorViewStyle::Gray, 20, Color::grayColor()}}) {
        ActivityIndicatorView spinner(c.style);
        EXPECT_EQ(spinner.frame().size, (Size{c.side, c.side}));
        EXPECT_EQ(spinner.color(), c.color);
        EXPECT_TRUE(spinner.isHidden());
    }

    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorViewStyle::WhiteLarge);
    spinner->startAnimating();
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_FALSE(spinner->isHidden());
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    // Not hiding when stopped shows the still spinner at once.
    spinner->setHidesWhenStopped(false);
    EXPECT_FALSE(spinner->isHidden());
    spinner->startAnimating();
    spinner->stopAnimating();
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_FALSE(spinner->isAnimating());
    // The style's size follows a change of style.
    spinner->setActivityIndicatorViewStyle(ActivityIndicatorViewStyle::Gray);
    // Switching from WhiteLarge (37) to Gray shrinks the bounds to 20 × 20, so the size follows
    // the current style rather than the one it was built with.
    EXPECT_EQ(spinner->bounds().size, (Size{20, 20}));
}

namespace {
// Records the selection each time ValueChanged fires. In momentary mode the action still sees the
// pressed segment before the selection is cleared. The cast holds only because this log is
// attached to a SegmentedControl.
struct ValueLog {
    std::vector<int> values;
    void changed(Control& sender) { values.push_back(static_cast<SegmentedControl&>(sender).selectedSegmentIndex()); }
};
} // namespace

TEST_F(IndicatorsAndSheets, SegmentedControlWidthsAndValueChangedTaps) {
    auto control = std::make_shared<SegmentedControl>(
        std::vector<SegmentedControl::Item>{Image::solid(10, 10, 0, 0, 0, 255, "back.png"), std::string("Fwd")});
    control->setSegmentedControlStyle(SegmentedControlStyle::Bar);
    control->setFrame(Rect(80, 0, 200, 30));
    // With the frame 200 wide and segment 0 fixed at 40, segment 1 takes the rest: 200 − 40 = 160.
    // Segment rects are in the control's own coordinates, so they start at x 0 even though the
    // frame starts at x 80.
    control->setWidth(40, 0);
    EXPECT_EQ(control->rectForSegmentAtIndex(0), Rect(0, 0, 40, 30));
    EXPECT_EQ(control->rectForSegmentAtIndex(1), Rect(40, 0, 160, 30));
    EXPECT_EQ(control->imageForSegmentAtIndex(0)->name(), "back.png");
    EXPECT_EQ(control->titleForSegmentAtIndex(1), "Fwd");
    EXPECT_EQ(control->segmentAtPoint({39, 5}), 0);
    // x 201 lies past the 200-point width, so the point hits no segment.
    EXPECT_EQ(control->segmentAtPoint({201, 5}), SegmentedControl::NoSegment);

    auto log = std::make_shared<ValueLog>();
    control->addTarget(log, &ValueLog::changed, ControlEvent::ValueChanged);
    auto window = makeKeyWindow();
    window->addSubview(control);

    // Real touches through the window select the segment under the finger.
    EXPECT_TRUE(control->tapSegment(1));
    EXPECT_EQ(control->selectedSegmentIndex(), 1);
    // Momentary: the action sees the pressed segment, then the selection is gone.
    control->setMomentary(true);
    EXPECT_TRUE(control->tapSegment(0));
    EXPECT_EQ(control->selectedSegmentIndex(), SegmentedControl::NoSegment);
    // The 1 comes from the normal tap and the 0 from the momentary tap, which was logged before
    // its selection was cleared.
    EXPECT_EQ(log->values, (std::vector<int>{1, 0}));
    // A disabled segment takes no tap; setting the selection from code sends nothing.
    control->setEnabled(false, 0);
    EXPECT_FALSE(control->tapSegment(0));
    control->setSelectedSegmentIndex(1);
    // Index 7 is out of range and is ignored, so the selection stays 1. Neither call adds to the
    // log, which stays at two entries.
    control->setSelectedSegmentIndex(7);
    EXPECT_EQ(control->selectedSegmentIndex(), 1);
    EXPECT_EQ(log->values.size(), 2u);
    // The disabled segment shows bare, the pressable one bracketed.
    EXPECT_NE(TextRenderer::renderScreen().find("<<back.png>|*[Fwd]*>"), std::string::npos)
        << TextRenderer::renderScreen();
}

// A control made from its items keeps fitting them as their widths are set, so a bar that
// places it by its frame keeps every segment on the bar: the last one shows whole and takes a
// tap at the bar's right end.
TEST_F(IndicatorsAndSheets, AFittedControlGrowsWithItsSegmentWidthsAndStaysOnItsBar) {
    auto control = std::make_shared<SegmentedControl>(std::vector<SegmentedControl::Item>{
        Image::solid(8, 10, 0, 0, 0, 255, "back.png"), Image::solid(8, 10, 0, 0, 0, 255, "forward.png")});
    control->setSegmentedControlStyle(SegmentedControlStyle::Bar);
    // No frame was ever set, so the control fits itself to its segments: two widths of 40 make it
    // 80 wide.
    control->setWidth(40, 0);
    control->setWidth(40, 1);
    EXPECT_EQ(control->frame().width(), 80);
    EXPECT_EQ(control->rectForSegmentAtIndex(1), Rect(40, 0, 40, SegmentedControl::kBarHeight));

    // The control becomes the custom view of the bar's right item. After layout, each segment's
    // rect is converted into bar coordinates and must lie within the bar's 0–320 span.
    auto bar = std::make_shared<NavigationBar>(Rect(0, 0, 320, kNavigationBarHeight));
    auto item = std::make_shared<NavigationItem>();
    item->setRightBarButtonItem(BarButtonItem::withCustomView(control));
    bar->pushNavigationItem(item);
    auto window = makeKeyWindow();
    window->addSubview(bar);
    bar->layoutIfNeeded();
    for (int segment : {0, 1}) {
        Rect onBar = control->convertRectTo(control->rectForSegmentAtIndex(segment), bar.get());
        EXPECT_LE(onBar.maxX(), 320) << segment;
        EXPECT_GE(onBar.minX(), 0) << segment;
    }
    int pressed = SegmentedControl::NoSegment;
    control->addAction(
        [&](Control& sender) { pressed = static_cast<SegmentedControl&>(sender).selectedSegmentIndex(); },
        ControlEvent::ValueChanged, this);
    // The tap on segment 1 lands near the bar's right end. It must reach the control and select
    // that segment.
    EXPECT_TRUE(control->tapSegment(1));
    EXPECT_EQ(pressed, 1);

    // A width its owner gave it stays as given.
    control->setFrame(Rect(0, 0, 200, SegmentedControl::kBarHeight));
    control->setWidth(30, 0);
    EXPECT_EQ(control->frame().width(), 200);
}

TEST_F(IndicatorsAndSheets, SegmentInsertionAndRemovalKeepTheSelectionOnItsSegment) {
    SegmentedControl control({std::string("A"), std::string("B")});
    control.setSelectedSegmentIndex(1);
    // Inserting before the selected segment moves the selection from 1 to 2, so it stays on "B".
    control.insertSegmentWithTitle("Z", 0);
    EXPECT_EQ(control.selectedSegmentIndex(), 2);
    // An index past the end appends the segment, so "end" becomes index 3 of four.
    control.insertSegmentWithTitle("end", 99);
    EXPECT_EQ(control.titleForSegmentAtIndex(3), "end");
    // Removing the selected segment clears the selection instead of moving it to a neighbour.
    control.removeSegmentAtIndex(2);
    EXPECT_EQ(control.selectedSegmentIndex(), SegmentedControl::NoSegment);
    // Index 42 is out of range and removes nothing, so the count stays 4 − 1 = 3.
    control.removeSegmentAtIndex(42);
    EXPECT_EQ(control.numberOfSegments(), 3);
}

namespace {
class SheetRecorder : public ActionSheetDelegate {
public:
    std::vector<std::string> calls;
    void actionSheetClickedButtonAtIndex(ActionSheet&, int index) override {
        calls.push_back("clicked " + std::to_string(index));
    }
    void willPresentActionSheet(ActionSheet&) override { calls.push_back("will-present"); }
    void didPresentActionSheet(ActionSheet&) override { calls.push_back("did-present"); }
    void actionSheetWillDismissWithButtonIndex(ActionSheet&, int index) override {
        calls.push_back("will-dismiss " + std::to_string(index));
    }
    void actionSheetDidDismissWithButtonIndex(ActionSheet&, int index) override {
        calls.push_back("did-dismiss " + std::to_string(index));
    }
};
} // namespace

TEST_F(IndicatorsAndSheets, ActionSheetOrdersItsButtonsAndTellsItsDelegate) {
    auto recorder = std::make_shared<SheetRecorder>();
    // Buttons are ordered destructive first (0), then the others (1 and 2), then cancel last (3).
    // An index past the end gives an empty title.
    auto sheet = ActionSheet::create("Share", recorder, "Cancel", "Delete", {"Mail", "Copy"});
    EXPECT_EQ(sheet->numberOfButtons(), 4);
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    EXPECT_EQ(sheet->firstOtherButtonIndex(), 1);
    EXPECT_EQ(sheet->cancelButtonIndex(), 3);
    EXPECT_EQ(sheet->buttonTitleAtIndex(3), "Cancel");
    EXPECT_EQ(sheet->buttonTitleAtIndex(4), "");

    auto window = makeKeyWindow();
    auto content = std::make_shared<View>(Rect(0, 100, 320, 200));
    window->addSubview(content);
    std::weak_ptr<ActionSheet> weak = sheet;
    sheet->showInView(*content);
    // Only the weak pointer remains here, so the sheet survives only while the window holds it.
    sheet.reset(); // the window holds it while it is shown
    ASSERT_FALSE(weak.expired());
    EXPECT_TRUE(weak.lock()->isVisible());
    // The sheet is shown in a content view that starts at y 100, yet it is placed against the
    // window's bottom edge.
    EXPECT_EQ(weak.lock()->frame().maxY(), window->bounds().maxY());
    // Advancing the clock by zero lets steps queued on it run. The expected log has did-present
    // before the click.
    clock_.advance(0);

    // A tap on a button's view, as a finger would.
    ASSERT_TRUE(HitTesting::tap("Copy"));
    // The sheet hides as soon as the tap lands. The did-dismiss call comes only after the clock
    // advances, and after that the window lets go of the sheet, so the weak pointer expires.
    EXPECT_FALSE(weak.lock()->isVisible());
    clock_.advance(0);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"will-present", "did-present", "clicked 2", "will-dismiss 2",
                                                         "did-dismiss 2"}));
    EXPECT_TRUE(weak.expired());
}

TEST_F(IndicatorsAndSheets, ActionSheetDismissedFromCodeSkipsTheClick) {
    auto recorder = std::make_shared<SheetRecorder>();
    auto sheet = ActionSheet::create(std::nullopt, recorder);
    sheet->addButtonWithTitle("Reload");
    sheet->addButtonWithTitle("Skip");
    auto window = makeKeyWindow();
    sheet->showInView(*window);
    // Index 5 is out of range for two buttons, so nothing is pressed.
    EXPECT_FALSE(sheet->pressButton(5));
    // A dismissal from code with index −1 sends the will-dismiss and did-dismiss calls but no
    // clicked call. The expected log also has no did-present, since the clock is never advanced.
    sheet->dismissWithClickedButtonIndex(-1, false);
    sheet->dismissWithClickedButtonIndex(-1, false); // already gone: nothing more
    // Once the sheet is dismissed, its buttons take no press.
    EXPECT_FALSE(sheet->pressButton(0));
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"will-present", "will-dismiss -1", "did-dismiss -1"}));
    EXPECT_EQ(sheet->superview(), nullptr);
}
