// A button a person can touch has a label to tap it by, even when only a picture draws it.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "platform/ui/Button.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"

using namespace platform;

namespace {

class ButtonLabels : public uitest::UiTest {};

TEST_F(ButtonLabels, APictureOnlyButtonIsKnownByItsPicturesName) {
    // Builds a 10 × 10 solid picture that carries a name. That name is the only thing a picture
    // can lend as a label.
    auto named = [](const char* name) { return Image::solid(10, 10, 1, 2, 3, 255, name); };
    struct Case {
        const char* what;
        const char* ownLabel;
        const char* title;
        std::shared_ptr<Image> image;
        std::shared_ptr<Image> background;
        const char* expected;
    };
    // The label is chosen in order: the button's own label, then its title, then a named image,
    // then the background's name. An image with an empty name is passed over in favour of the
    // background.
    const Case cases[] = {
        {"background only", "", "", nullptr, named("button-close.png"), "button-close.png"},
        {"unnamed image over a named background", "", "", named(""), named("button-more.png"), "button-more.png"},
        {"named image first", "", "", named("arrow.png"), named("button-more.png"), "arrow.png"},
        {"title first", "", "Close", nullptr, named("button-close.png"), "Close"},
        {"own label first", "Skip", "Close", nullptr, named("button-close.png"), "Skip"},
        {"nothing named", "", "", nullptr, named(""), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto window = makeKeyWindow();
        auto button = std::make_shared<Button>(Rect(40, 100, 120, 40));
        // An empty string in a case means "not set", so each setter runs only for non-empty
        // fields. The background is always set, even when its name is empty.
        if (*c.ownLabel)
            button->setAccessibilityLabel(c.ownLabel);
        if (*c.title)
            button->setTitle(c.title);
        if (c.image)
            button->setImage(c.image);
        button->setBackgroundImage(c.background);
        int taps = 0;
        button->addAction([&](Control&) { ++taps; }, ControlEvent::TouchUpInside);
        // The button must be in the key window for HitTesting::tap to find it by label.
        window->addSubview(button);
        EXPECT_EQ(button->accessibilityLabel(), c.expected);
        // A tap is tried only when a label exists. Tapping by that label must fire the
        // TouchUpInside action exactly once.
        if (*c.expected) {
            EXPECT_TRUE(HitTesting::tap(c.expected));
            EXPECT_EQ(taps, 1);
        }
    }
}

} // namespace
