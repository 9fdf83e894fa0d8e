/*
 * Draws a twelve-spoke spinner whose size and colour come from its style. startAnimating and
 * stopAnimating only flip a flag. When hidesWhenStopped is set, they also show or hide the view.
 * The picture draws the spokes fading round the circle and adds a text caption that marks whether
 * the spinner is running.
 */
#include "platform/ui/ActivityIndicatorView.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/ui/GraphicsContext.h"

namespace platform {
namespace {
constexpr int kSpokes = 12;
constexpr double kGrayLevel = 0.5;
// Each spoke, from the centre outwards, as fractions of the radius; the width is a
// fraction of the size.
constexpr double kSpokeInner = 0.45, kSpokeOuter = 0.95, kSpokeWidth = 0.09;
// The spokes fade round the circle from this alpha to full.
constexpr double kFaintestSpoke = 0.25;

// The two sizes give 37 points for WhiteLarge and 20 for White and Gray.
double sizeFor(ActivityIndicatorViewStyle style) {
    return style == ActivityIndicatorViewStyle::WhiteLarge ? ActivityIndicatorView::kLargeSize
                                                           : ActivityIndicatorView::kSmallSize;
}
} // namespace

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorViewStyle style)
    : View(Rect(0, 0, sizeFor(style), sizeFor(style))), style_(style) {
    setBackgroundColor(Color::clearColor());
    setOpaque(false);
    setUserInteractionEnabled(false);
    // A new spinner is stopped and hidesWhenStopped starts true, so it starts hidden.
    setHidden(true);
}

ActivityIndicatorView::ActivityIndicatorView(const Rect& frame)
    : View(frame), style_(ActivityIndicatorViewStyle::White) {
    setBackgroundColor(Color::clearColor());
    setOpaque(false);
    setUserInteractionEnabled(false);
    setHidden(true);
}

void ActivityIndicatorView::setActivityIndicatorViewStyle(ActivityIndicatorViewStyle style) {
    style_ = style;
    double side = sizeFor(style);
    Rect f = frame();
    // The origin is kept and only the side changes to the style's square size.
    setFrame(Rect(f.x(), f.y(), side, side));
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    // While running the view stays shown. While stopped, turning the option off shows the view and
    // turning it on hides it.
    if (!animating_)
        setHidden(hides);
}

void ActivityIndicatorView::startAnimating() {
    animating_ = true;
    if (hidesWhenStopped_)
        setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_)
        setHidden(true);
}

Color ActivityIndicatorView::color() const {
    return style_ == ActivityIndicatorViewStyle::Gray ? Color::white(kGrayLevel) : Color::whiteColor();
}

Size ActivityIndicatorView::sizeThatFits(Size) const {
    return {sizeFor(style_), sizeFor(style_)};
}

void ActivityIndicatorView::drawPicture(GraphicsContext& g) const {
    Rect b = bounds();
    double side = std::min(b.width(), b.height());
    // A view with no width or height draws nothing, not even its caption.
    if (side <= 0)
        return;
    double radius = side / 2;
    g.saveGState();
    g.translateCTM(b.midX(), b.midY());
    g.setLineWidth(side * kSpokeWidth);
    g.setLineCap(LineCap::Round);
    for (int i = 0; i < kSpokes; ++i) {
        double angle = 2 * std::numbers::pi * i / kSpokes;
        // Alpha rises linearly from 0.25 for spoke 0 to 1.0 for spoke 11. Spoke 6 gets 0.25 + 0.75
        // × 6/11 ≈ 0.66.
        double alpha = kFaintestSpoke + (1 - kFaintestSpoke) * i / (kSpokes - 1);
        g.setStrokeColor(color().withAlpha(alpha));
        g.beginPath();
        // Each spoke is 30° on from the last. In a 20-point view the radius is 10, so a spoke runs
        // from 4.5 to 9.5 points out and is 1.8 points wide.
        g.moveToPoint(std::cos(angle) * radius * kSpokeInner, std::sin(angle) * radius * kSpokeInner);
        g.addLineToPoint(std::cos(angle) * radius * kSpokeOuter, std::sin(angle) * radius * kSpokeOuter);
        g.strokePath();
    }
    g.restoreGState();
    // The spokes read as a spinner that turns or stands.
    g.words(Caption::control(b, animating_ ? "(*)" : "( )"));
}

} // namespace platform
