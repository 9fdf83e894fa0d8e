// Controls look like what they are. A disabled control of any kind (a titled button, a button of
// a picture, a rounded-rect button, a bar item's title or system picture, a segmented control,
// a switch, a text field) is drawn faded, while the same control enabled draws at full
// strength; a bar shows its items' changes (a bar item enabled later shows, and takes `tap`,
// as enabled); a rounded-rect button's face stays inside its rounded outline, so what lies
// behind shows at its corners.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "UiTestSupport.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Painter.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TextField.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/Window.h"
#include "support/PictureContrast.h"

using namespace platform;

namespace {

class ControlPicture : public uitest::UiTest {};

constexpr Size kScene{320, 60};

// The strongest contrast between two pictures of one scene at any pixel: how far what differs
// between them stands out.
double strongest(const Bitmap& a, const Bitmap& b) {
    double most = 1;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            most = std::max(most, fwtest::contrast(a.pixel(x, y), b.pixel(x, y)));
    return most;
}

TEST_F(ControlPicture, ADisabledControlIsDrawnFadedWhateverItsKind) {
    auto dark = Image::solid(20, 20, 20, 20, 20, 255, "arrow.png");
    // Each case puts one control into the scene, sets how to enable it, and answers the view
    // that shows it now (a bar shows its item with a view of its own).
    using ShownView = std::function<std::shared_ptr<View>()>;
    struct Case {
        const char* name;
        std::function<ShownView(View& scene, std::function<void(bool)>& enable)> build;
    };
    auto itself = [](std::shared_ptr<View> v) -> ShownView { return [v] { return v; }; };
    // A button of the scene, given its title or picture by `dress`.
    auto button = [&](Rect frame, ButtonType type, std::function<void(Button&)> dress) {
        return [=](View& scene, std::function<void(bool)>& enable) {
            auto b = std::make_shared<Button>(frame, type);
            dress(*b);
            scene.addSubview(b);
            enable = [b](bool on) { b->setEnabled(on); };
            return itself(b);
        };
    };
    const Case cases[] = {
        {"titled button",
         button(Rect(10, 10, 100, 40), ButtonType::Custom, [](Button& b) { b.setTitle("Safari"); })},
        {"rounded-rect button",
         button(Rect(10, 10, 100, 40), ButtonType::RoundedRect, [](Button& b) { b.setTitle("Cancel"); })},
        {"button of a picture",
         button(Rect(10, 10, 40, 40), ButtonType::Custom, [&](Button& b) { b.setImage(dark); })},
        {"navigation bar item's title",
         [](View& scene, auto& enable) {
             auto bar = std::make_shared<NavigationBar>(Rect(0, 0, 320, 48));
             auto item = std::make_shared<NavigationItem>();
             auto safari = BarButtonItem::withTitle("Safari", BarButtonItemStyle::Plain);
             item->setRightBarButtonItem(safari);
             bar->setItems({item});
             scene.addSubview(bar);
             enable = [safari](bool on) { safari->setEnabled(on); };
             return [bar, safari] { return bar->viewForItem(*safari); };
         }},
        {"toolbar item's system picture",
         [](View& scene, auto& enable) {
             auto bar = std::make_shared<Toolbar>(Rect(0, 0, 320, 44));
             auto reload = BarButtonItem::withSystemItem(BarButtonSystemItem::Refresh);
             bar->setItems({reload});
             scene.addSubview(bar);
             enable = [reload](bool on) { reload->setEnabled(on); };
             return [bar, reload] { return bar->viewForItem(*reload); };
         }},
        {"segmented control",
         [&](View& scene, auto& enable) {
             auto s = std::make_shared<SegmentedControl>(std::vector<SegmentedControl::Item>{"Name", "Size"});
             s->setFrame(Rect(10, 10, 200, 40));
             scene.addSubview(s);
             enable = [s](bool on) { s->Control::setEnabled(on); };
             return itself(s);
         }},
        {"switch",
         [&](View& scene, auto& enable) {
             auto s = std::make_shared<Switch>(Rect(10, 10, 94, 27));
             s->setOn(true);
             scene.addSubview(s);
             enable = [s](bool on) { s->setEnabled(on); };
             return itself(s);
         }},
        {"text field",
         [&](View& scene, auto& enable) {
             auto f = std::make_shared<TextField>(Rect(10, 10, 200, 31));
             f->setBorderStyle(TextBorderStyle::RoundedRect);
             f->setText("2468");
             scene.addSubview(f);
             enable = [f](bool on) { f->setEnabled(on); };
             return itself(f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = std::make_shared<View>(Rect(Point{}, kScene));
        scene->setBackgroundColor(Color::whiteColor());
        std::function<void(bool)> enable;
        ShownView shown = c.build(*scene, enable);
        // What the control adds to the scene, enabled and disabled.
        auto drawn = [&](bool on) {
            enable(on);
            auto view = shown();
            if (!view)
                return 1.0;
            Bitmap with = Painter::renderView(*scene, kScene);
            view->setHidden(true);
            Bitmap without = Painter::renderView(*scene, kScene);
            view->setHidden(false);
            return strongest(with, without);
        };
        const double enabled = drawn(true), disabled = drawn(false);
        EXPECT_GE(enabled, 2) << "the enabled control hardly shows";
        EXPECT_GT(disabled, 1.05) << "the disabled control is not drawn at all";
        EXPECT_LT(disabled - 1, 0.6 * (enabled - 1))
            << "the disabled control stands out as the enabled one does: " << disabled << " against "
            << enabled;
    }
}

TEST_F(ControlPicture, ABarShowsItsItemsAsTheyChange) {
    auto window = makeKeyWindow();
    auto bar = std::make_shared<NavigationBar>(Rect(0, 20, 320, 48));
    int opened = 0;
    auto back = BarButtonItem::withTitle("Back", BarButtonItemStyle::Plain);
    auto safari =
        BarButtonItem::withTitle("Safari", BarButtonItemStyle::Plain, [&](BarButtonItem&) { ++opened; });
    safari->setEnabled(false);
    auto item = std::make_shared<NavigationItem>();
    item->setLeftBarButtonItem(back);
    item->setRightBarButtonItem(safari);
    bar->setItems({item});
    window->addSubview(bar);

    std::string screen = TextRenderer::renderScreen();
    EXPECT_NE(screen.find("[Back]"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("[Safari]"), std::string::npos) << "a disabled item shows as one to press:\n"
                                                          << screen;
    EXPECT_FALSE(HitTesting::tap("Safari"));

    // Enabled once it has somewhere to go: the bar shows it so at once, and it takes the tap.
    safari->setEnabled(true);
    screen = TextRenderer::renderScreen();
    EXPECT_NE(screen.find("[Safari]"), std::string::npos) << screen;
    EXPECT_TRUE(HitTesting::tap("Safari"));
    EXPECT_EQ(opened, 1);
    safari->setTitle("Open");
    EXPECT_NE(TextRenderer::renderScreen().find("[Open]"), std::string::npos);

    // An item the bar shows no more is no longer followed: the bar keeps the one it shows.
    auto other = BarButtonItem::withTitle("Share", BarButtonItemStyle::Plain);
    item->setRightBarButtonItem(other);
    safari->setTitle("Gone");
    screen = TextRenderer::renderScreen();
    EXPECT_NE(screen.find("[Share]"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Gone"), std::string::npos) << screen;
}

TEST_F(ControlPicture, ARoundedRectButtonShowsWhatLiesBehindAtItsCorners) {
    const Color panel = Color::lightGrayColor();
    auto scene = std::make_shared<View>(Rect(Point{}, kScene));
    scene->setBackgroundColor(panel);
    auto button = std::make_shared<Button>(Rect(20, 10, 90, 32), ButtonType::RoundedRect);
    button->setTitle("OK");
    scene->addSubview(button);
    const Bitmap picture = Painter::renderView(*scene, kScene);
    const Bitmap::RGBA behind = picture.pixel(2, 2);
    const Rect f = button->frame();
    // Each corner's outermost pixel lies outside the rounded outline: it shows the panel.
    const struct {
        const char* name;
        int x, y;
    } corners[] = {{"top left", int(f.minX()), int(f.minY())},
                   {"top right", int(f.maxX()) - 1, int(f.minY())},
                   {"bottom left", int(f.minX()), int(f.maxY()) - 1},
                   {"bottom right", int(f.maxX()) - 1, int(f.maxY()) - 1}};
    for (const auto& corner : corners)
        EXPECT_EQ(picture.pixel(corner.x, corner.y), behind) << corner.name << " corner";
    // The face inside the outline is the button's white.
    EXPECT_EQ(picture.pixel(int(f.minX()) + 12, int(f.midY())), (Bitmap::RGBA{255, 255, 255, 255}));
}

} // namespace
