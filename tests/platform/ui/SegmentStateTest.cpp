// A segmented control whose segments are enabled one by one (a page's back and forward arrows):
// a disabled segment is drawn faded as a disabled control is, the others at full strength, and
// the text screen brackets exactly the segments `tap` presses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "UiTestSupport.h"
#include "platform/ui/Image.h"
#include "platform/ui/Painter.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TextRenderer.h"
#include "support/PictureContrast.h"

using namespace platform;

namespace {

class SegmentState : public uitest::UiTest {};

// The control's frame (10, 10, 200, 40) lies wholly inside this 320 x 60 scene, so every segment
// rectangle indexes valid pixels of both renders.
constexpr Size kScene{320, 60};

// The strongest contrast inside `area` between two pictures of one scene.
double strongestIn(const Bitmap& a, const Bitmap& b, const Rect& area) {
    // Starting at 1 means an empty area returns 1, and the tests measure a segment's strength as
    // its excess over 1.
    double most = 1;
    for (int y = int(area.minY()); y < int(area.maxY()); ++y)
        for (int x = int(area.minX()); x < int(area.maxX()); ++x)
            most = std::max(most, fwtest::contrast(a.pixel(x, y), b.pixel(x, y)));
    return most;
}

// Builds a white scene holding a two-segment control, with the same segment labels whether the
// segments are pictures or titles.
struct Arrows {
    std::shared_ptr<View> scene = std::make_shared<View>(Rect(Point{}, kScene));
    std::shared_ptr<SegmentedControl> control;

    // Two picture segments known by their labels, or two titled ones.
    explicit Arrows(bool pictures) {
        // A white background gives each segment's drawing something to stand out from when the
        // render is compared with the one that hides the control.
        scene->setBackgroundColor(Color::whiteColor());
        if (pictures) {
            control = std::make_shared<SegmentedControl>(
                std::vector<SegmentedControl::Item>{Image::solid(12, 12, 20, 20, 20, 255, "back.png"),
                                                    Image::solid(12, 12, 20, 20, 20, 255, "forward.png")});
            // These labels let picture segments read "Back" and "Forward" on the text screen, so
            // the bracket cases expect the same strings for both kinds.
            control->setAccessibilityLabel("Back", 0);
            control->setAccessibilityLabel("Forward", 1);
        } else {
            control =
                std::make_shared<SegmentedControl>(std::vector<SegmentedControl::Item>{"Back", "Forward"});
        }
        // A momentary control keeps no segment selected, so no selection mark shows up in the
        // strength or text results; the selection test switches this off.
        control->setMomentary(true);
        control->setFrame(Rect(10, 10, 200, 40));
        scene->addSubview(control);
    }

    // How far segment `index` stands out from the scene without the control.
    double strength(int index) {
        // Converted into the scene's own coordinates, which match the bitmap pixels, since the
        // scene is the root of the hierarchy.
        const Rect segment = control->convertRectTo(control->rectForSegmentAtIndex(index), nullptr);
        Bitmap with = Painter::renderView(*scene, kScene);
        // The control is shown again right after the second render, so later calls and the text
        // screen still see it.
        control->setHidden(true);
        Bitmap without = Painter::renderView(*scene, kScene);
        control->setHidden(false);
        // The 2-point inset keeps the measured area inside the segment, away from the edge it
        // shares with its neighbour.
        return strongestIn(with, without, segment.insetBy(2, 2));
    }

    std::string text() { return TextRenderer::renderView(*scene, kScene).toString(); }
};

TEST_F(SegmentState, ADisabledSegmentIsDrawnFadedAndTheOthersAtFullStrength) {
    for (bool pictures : {true, false}) {
        SCOPED_TRACE(pictures ? "picture segments" : "titled segments");
        Arrows arrows(pictures);
        // Both strengths are taken before anything is disabled, as the baseline.
        const double backEnabled = arrows.strength(0), forwardEnabled = arrows.strength(1);
        // The two-argument form disables only segment 1; the control itself stays enabled.
        arrows.control->setEnabled(false, 1);
        const double backNow = arrows.strength(0), forwardDisabled = arrows.strength(1);
        EXPECT_GE(forwardEnabled, 2) << "the enabled segment hardly shows";
        EXPECT_GT(forwardDisabled, 1.05) << "the disabled segment is not drawn at all";
        // A disabled segment must lose at least 40% of its excess over 1. For example, with an
        // enabled strength of 3.0, the disabled one must fall between 1.05 and 1 + 0.6 × 2 = 2.2.
        EXPECT_LT(forwardDisabled - 1, 0.6 * (forwardEnabled - 1))
            << "the disabled segment stands out as the enabled one does: " << forwardDisabled << " against "
            << forwardEnabled;
        EXPECT_NEAR(backNow, backEnabled, 0.01) << "the enabled segment changed with its neighbour";
    }
}

TEST_F(SegmentState, TheTextScreenBracketsTheSegmentsTapPresses) {
    struct Case {
        const char* what;
        bool backEnabled, forwardEnabled, controlEnabled;
        const char* shown;
    };
    // The last case leaves both segments enabled but disables the control, which must remove the
    // brackets all the same.
    const Case cases[] = {
        {"both enabled", true, true, true, "<[Back]|[Forward]>"},
        {"forward disabled", true, false, true, "<[Back]|Forward>"},
        {"back disabled", false, true, true, "<Back|[Forward]>"},
        {"both disabled", false, false, true, "<Back|Forward>"},
        {"the control disabled", true, true, false, "<Back|Forward>"},
    };
    for (bool pictures : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (pictures ? ", picture segments" : ", titled segments"));
            Arrows arrows(pictures);
            arrows.control->setEnabled(c.backEnabled, 0);
            arrows.control->setEnabled(c.forwardEnabled, 1);
            // The qualified call reaches the whole-control `setEnabled(bool)`, which the control's
            // two-argument overload hides by name.
            arrows.control->Control::setEnabled(c.controlEnabled);
            const std::string text = arrows.text();
            // The result is searched for as a substring, because the rendered row also holds
            // spaces around the control.
            EXPECT_NE(text.find(c.shown), std::string::npos) << text;
        }
}

TEST_F(SegmentState, TheSelectedSegmentIsMarkedOutsideItsBrackets) {
    Arrows arrows(false);
    // Turning off momentary mode lets the selection persist, so the mark can show.
    arrows.control->setMomentary(false);
    arrows.control->setSelectedSegmentIndex(1);
    const std::string text = arrows.text();
    EXPECT_NE(text.find("<[Back]|*[Forward]*>"), std::string::npos) << text;
}

} // namespace
