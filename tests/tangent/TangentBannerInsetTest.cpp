// A Tangent banner's text keeps its distance from the banner's edges in the picture: the
// widget's style gives the page's body no margin, and the banner's own style insets the text,
// so its first letter does not sit on the banner's top-left corner.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "TangentWidgetFixture.h"
#include "platform/ui/Painter.h"
#include "tangent/TGAdView.h"

namespace {

// The least room, in points, between the banner's top and left edges and its text's ink.
constexpr int kLeastInset = 4;

struct Ink {
    int minX, minY, maxX, maxY;
};

// Where the picture of `view` (of `size`) differs from its background, the colour at its
// bottom-right corner; none when it is all background.
std::optional<Ink> inkOf(platform::View& view, platform::Size size) {
    const platform::Bitmap picture = platform::Painter::renderView(view, size);
    const auto background = picture.pixel(picture.width - 1, picture.height - 1);
    std::optional<Ink> ink;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            if (picture.pixel(x, y) == background)
                continue;
            if (!ink)
                ink = Ink{x, y, x, y};
            ink->minX = std::min(ink->minX, x);
            ink->minY = std::min(ink->minY, y);
            ink->maxX = std::max(ink->maxX, x);
            ink->maxY = std::max(ink->maxY, y);
        }
    return ink;
}

} // namespace

TEST(TangentBanner, TextSitsInsideTheBannerWithAMargin) {
    tangenttest::WidgetFixture<tangenttest::RecordingWidgetHost> f;
    auto widget = f.shownWidget({0, 430});
    ASSERT_TRUE(widget && widget->currentAdView());
    const platform::Size size = widget->bounds().size;
    std::optional<Ink> ink;
    ASSERT_TRUE(f.waitFor([&] { return (ink = inkOf(*widget, size)).has_value(); })) << "the banner shows no text";

    EXPECT_GE(ink->minX, kLeastInset) << "the text touches the banner's left edge";
    EXPECT_GE(ink->minY, kLeastInset) << "the text touches the banner's top edge";
    EXPECT_LT(ink->maxY, static_cast<int>(size.height)) << "the text runs out of the banner";
}
