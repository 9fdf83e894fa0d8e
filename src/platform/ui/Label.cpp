#include "platform/ui/Label.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/TextSupport.h"

namespace platform {
namespace {
// A line of a label's text is this many times its font's size high when the label sizes itself.
constexpr double kLabelLineSpacing = 1.25;
} // namespace

Label::Label(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
    setBackgroundColor(Color::whiteColor());
}

void Label::setText(std::string text) {
    text_ = std::move(text);
    setNeedsLayout();
}

void Label::setMinimumFontSize(double size) {
    minimumFontSize_ = std::isfinite(size) && size > 0 ? size : 0;
}

std::string Label::accessibilityLabel() const {
    auto own = View::accessibilityLabel();
    return own.empty() ? text_ : own;
}

Size Label::sizeThatFits(Size size) const {
    // A line as high as its font needs, in points: the same however the screen is read.
    const double lineHeight = font_.pointSize * kLabelLineSpacing;
    const double width = detail::textWidth(text_);
    const bool breaks = text_.find('\n') != std::string::npos;
    if (lines_ == 1 || !(size.width > 0) || (width <= size.width && !breaks))
        return {width, lineHeight};
    // Text of several lines wraps at the width it is offered, as it is drawn.
    auto lines = detail::wrapText(detail::decodeUTF8(text_), std::size_t(size.width / kTextAdvance));
    if (lines.empty())
        return {width, lineHeight};
    if (lines_ > 0 && lines.size() > std::size_t(lines_))
        lines.resize(std::size_t(lines_));
    std::size_t widest = 0;
    for (const auto& line : lines)
        widest = std::max(widest, line.size());
    return {double(widest) * kTextAdvance, double(lines.size()) * lineHeight};
}

void Label::drawPicture(GraphicsContext& g) const {
    if (!text_.empty())
        g.record(textOp());
}

DrawOp Label::textOp() const {
    DrawOp text;
    text.kind = DrawOp::Kind::Text;
    text.text = text_;
    text.rect = bounds();
    text.font = font_;
    text.color = textColor_;
    text.alignment = int(alignment_);
    text.lines = lines_;
    text.shadow = TextShadow::make(shadowColor_, shadowOffset_);
    text.centerVertically = true;
    text.truncatesTail = true;
    if (adjustsFontSize_)
        text.minimumFontSize = minimumFontSize_ > 0 ? minimumFontSize_ : kSmallestFittedFontSize;
    return text;
}

} // namespace platform
