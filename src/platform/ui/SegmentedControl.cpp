/*
 * Keeps a control's segments as a vector of Segment records (content, fixed width, enabled flag,
 * label) beside the selected index, and works out everything else from them on demand: segment
 * rectangles, the fitted size, hit testing and the drawn picture. A finger's touch ends in
 * touchesEnded, which maps the point to a segment and passes it to select. tapSegment reaches the
 * same select, either through a simulated tap when the control is in a window or directly when it
 * is not. Insertions and removals shift the selected index so it keeps naming the same segment. A
 * positive width is fixed; a width of 0 makes the segment flexible, sharing the leftover width
 * with the other flexible segments.
 */
#include "platform/ui/SegmentedControl.h"

#include <algorithm>

#include "platform/ui/ViewHost.h"
#include "platform/ui/Event.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextLayout.h"

namespace platform {
namespace {
constexpr double kSegmentPadding = 10;
constexpr double kSegmentFontSize = 13;
constexpr double kSelectedDarkening = 0.6;
// A disabled segment is drawn faded to this share, as a disabled control is.
constexpr double kDisabledSegmentAlpha = 0.4;

// The text measured by sizeThatFits and drawn by drawPicture, so the two always agree. A title is
// used as is, an image gives its name in angle brackets, and a null image gives an empty string.
std::string itemName(const SegmentedControl::Item& item) {
    if (auto* title = std::get_if<std::string>(&item))
        return *title;
    const auto& image = std::get<std::shared_ptr<Image>>(item);
    return image ? "<" + image->name() + ">" : std::string();
}

// What the text screen shows of a segment: its title, else the label of its picture, else
// the picture's name.
std::string shownName(const SegmentedControl::Item& item, const std::string& label) {
    // A title wins even over a label set for its segment. Only an image segment with a non-empty
    // label shows that label.
    if (std::holds_alternative<std::string>(item) || label.empty())
        return itemName(item);
    return label;
}
} // namespace

// Each item becomes an enabled, flexible, unlabelled segment. The frame is then set to the fitted
// size, so setWidth's "still fitted" test starts out true.
SegmentedControl::SegmentedControl(std::vector<Item> items) {
    for (auto& item : items)
        segments_.push_back(Segment{std::move(item), 0, true, {}});
    Size fit = sizeThatFits({});
    setFrame(Rect(0, 0, fit.width, fit.height));
}

void SegmentedControl::setTitle(std::string title, int segment) {
    if (segment >= 0 && segment < numberOfSegments())
        segments_[std::size_t(segment)].item = std::move(title);
}

std::string SegmentedControl::titleForSegmentAtIndex(int segment) const {
    if (segment < 0 || segment >= numberOfSegments())
        return {};
    auto* title = std::get_if<std::string>(&segments_[std::size_t(segment)].item);
    return title ? *title : std::string();
}

void SegmentedControl::setImage(std::shared_ptr<Image> image, int segment) {
    if (segment >= 0 && segment < numberOfSegments())
        segments_[std::size_t(segment)].item = std::move(image);
}

std::shared_ptr<Image> SegmentedControl::imageForSegmentAtIndex(int segment) const {
    if (segment < 0 || segment >= numberOfSegments())
        return nullptr;
    auto* image = std::get_if<std::shared_ptr<Image>>(&segments_[std::size_t(segment)].item);
    return image ? *image : nullptr;
}

void SegmentedControl::setWidth(double width, int segment) {
    if (segment < 0 || segment >= numberOfSegments())
        return;
    // A control still at the width that fits its segments (as its creation leaves it) keeps
    // fitting them, as the platform's does; a width its owner gave it stays as given.
    const bool fitted = frame().width() == sizeThatFits({}).width;
    // A negative width is clamped to 0, which makes the segment flexible again rather than
    // shrinking it.
    segments_[std::size_t(segment)].width = std::max(width, 0.0);
    if (fitted) {
        Rect f = frame();
        setFrame(Rect(f.x(), f.y(), sizeThatFits({}).width, f.height()));
    }
}

double SegmentedControl::widthForSegmentAtIndex(int segment) const {
    if (segment < 0 || segment >= numberOfSegments())
        return 0;
    return segments_[std::size_t(segment)].width;
}

void SegmentedControl::setEnabled(bool enabled, int segment) {
    if (segment >= 0 && segment < numberOfSegments())
        segments_[std::size_t(segment)].enabled = enabled;
}

bool SegmentedControl::isEnabledForSegmentAtIndex(int segment) const {
    return segment >= 0 && segment < numberOfSegments() && segments_[std::size_t(segment)].enabled;
}

void SegmentedControl::setAccessibilityLabel(std::string label, int segment) {
    if (segment >= 0 && segment < numberOfSegments())
        segments_[std::size_t(segment)].label = std::move(label);
}

std::string SegmentedControl::accessibilityLabelForSegmentAtIndex(int segment) const {
    if (segment < 0 || segment >= numberOfSegments())
        return {};
    // Falls back from the set label to the title, then to the image's bare name (without the angle
    // brackets itemName adds), then to an empty string for a null image.
    const auto& s = segments_[std::size_t(segment)];
    if (!s.label.empty())
        return s.label;
    if (auto* title = std::get_if<std::string>(&s.item))
        return *title;
    const auto& image = std::get<std::shared_ptr<Image>>(s.item);
    return image ? image->name() : std::string();
}

void SegmentedControl::insert(Item item, int segment) {
    // Clamped into [0, count]: -3 inserts at the front, and any index past the end appends.
    std::size_t at = std::size_t(std::clamp(segment, 0, numberOfSegments()));
    segments_.insert(segments_.begin() + std::ptrdiff_t(at), Segment{std::move(item), 0, true, {}});
    // A selection at or after the insertion point moves up by one. With segment 2 selected,
    // inserting at 2 makes it 3, so it still names the same segment.
    if (selected_ != NoSegment && int(at) <= selected_)
        ++selected_;
}

// The animated flag is ignored, as it is for images and removals.
void SegmentedControl::insertSegmentWithTitle(std::string title, int segment, bool) {
    insert(std::move(title), segment);
}

void SegmentedControl::insertSegmentWithImage(std::shared_ptr<Image> image, int segment, bool) {
    insert(std::move(image), segment);
}

void SegmentedControl::removeSegmentAtIndex(int segment, bool) {
    if (segment < 0 || segment >= numberOfSegments())
        return;
    segments_.erase(segments_.begin() + segment);
    // Removing the selected segment clears the selection; removing one before it shifts the
    // selection down by one.
    if (selected_ == segment)
        selected_ = NoSegment;
    else if (selected_ > segment)
        --selected_;
}

void SegmentedControl::removeAllSegments() {
    segments_.clear();
    selected_ = NoSegment;
}

void SegmentedControl::setSelectedSegmentIndex(int segment) {
    // The selection is stored without running select, so no action is sent and disabled segments
    // can be selected from code.
    if (segment == NoSegment || (segment >= 0 && segment < numberOfSegments()))
        selected_ = segment;
}

void SegmentedControl::setSegmentedControlStyle(SegmentedControlStyle style) {
    // Only the height follows the style; the current width is kept.
    style_ = style;
    Rect f = frame();
    double height = style == SegmentedControlStyle::Bar ? kBarHeight : kDefaultHeight;
    setFrame(Rect(f.x(), f.y(), f.width(), height));
}

Rect SegmentedControl::rectForSegmentAtIndex(int segment) const {
    if (segment < 0 || segment >= numberOfSegments())
        return {};
    // fixed sums every segment's width, and flexible counts the zero-width ones. Example: bounds
    // width 300 and widths {100, 0, 0} give share (300 - 100) / 2 = 100, so segment 2 sits at x
    // 200 with width 100. When the fixed widths exceed the bounds, share is 0 and the flexible
    // segments get no width.
    double fixed = 0;
    int flexible = 0;
    for (const auto& s : segments_) {
        fixed += s.width;
        flexible += s.width == 0;
    }
    double share = flexible ? std::max(bounds().width() - fixed, 0.0) / flexible : 0;
    double x = 0;
    for (int i = 0; i < segment; ++i) {
        const auto& s = segments_[std::size_t(i)];
        x += s.width > 0 ? s.width : share;
    }
    const auto& s = segments_[std::size_t(segment)];
    return Rect(x, 0, s.width > 0 ? s.width : share, bounds().height());
}

int SegmentedControl::segmentAtPoint(Point point) const {
    // The first segment whose rectangle holds the point wins. Each step recomputes that rectangle
    // from scratch.
    for (int i = 0; i < numberOfSegments(); ++i)
        if (rectForSegmentAtIndex(i).contains(point))
            return i;
    return NoSegment;
}

void SegmentedControl::select(int segment) {
    // Ignores NoSegment, disabled segments and out-of-range indexes, so a touch that lands between
    // segments does nothing.
    if (segment == NoSegment || !isEnabledForSegmentAtIndex(segment))
        return;
    // Holds a shared reference to the control while the actions run.
    auto keep = sharedView();
    selected_ = segment;
    sendActionsForControlEvents(ControlEvent::ValueChanged);
    // A momentary control keeps the selection only while its actions run, then clears it.
    if (momentary_)
        selected_ = NoSegment;
}

void SegmentedControl::touchesEnded(const TouchSet& touches, const Event& event) {
    // This is read before Control::touchesEnded runs, so the choice rests on the state the touch
    // was tracked in. Disabled controls select nothing.
    bool wasTracking = isTracking() && isEnabled();
    Control::touchesEnded(touches, event);
    if (wasTracking && !touches.empty())
        select(segmentAtPoint(touches.front()->locationInView(this)));
}

bool SegmentedControl::tapSegment(int segment) {
    if (!isEnabledForSegmentAtIndex(segment) || !isEnabled() || isHidden())
        return false;
    if (auto w = window()) {
        Rect r = rectForSegmentAtIndex(segment);
        // With nullptr as the target, the point is converted into window coordinates for the
        // simulated tap. The tap counts only if the hit view is this control, so a view lying over
        // it makes the answer false.
        Point centre = convertPointTo(r.center(), nullptr);
        auto hit = ViewHost::current().simulateTap(centre, w);
        return hit.get() == this;
    }
    // With no window there is nothing to hit-test, so the segment is selected directly.
    select(segment);
    return true;
}

std::string SegmentedControl::accessibilityLabel() const {
    auto own = View::accessibilityLabel();
    if (!own.empty())
        return own;
    // The segments' labels are joined with "|", for example "Back|Fwd". A segment with an empty
    // label leaves an empty slot, as in "|Fwd".
    std::string out;
    for (int i = 0; i < numberOfSegments(); ++i)
        out += (i ? "|" : "") + accessibilityLabelForSegmentAtIndex(i);
    return out;
}

Size SegmentedControl::sizeThatFits(Size) const {
    // The size argument is ignored. Fixed widths count as given; an image counts as its width plus
    // 2 × 10 padding; a title counts as its bold 13-point text width plus the same 20.
    double width = 0;
    for (const auto& s : segments_) {
        if (s.width > 0) {
            width += s.width;
        } else if (auto* image = std::get_if<std::shared_ptr<Image>>(&s.item); image && *image) {
            width += (*image)->size().width + 2 * kSegmentPadding;
        } else {
            // Its title as the picture sets it.
            width += TextLayout::textWidth(itemName(s.item), Font::boldSystemFont(kSegmentFontSize)) +
                     2 * kSegmentPadding;
        }
    }
    return {width, style_ == SegmentedControlStyle::Bar ? kBarHeight : kDefaultHeight};
}

void SegmentedControl::drawPicture(GraphicsContext& g) const {
    for (int i = 0; i < numberOfSegments(); ++i) {
        Rect r = rectForSegmentAtIndex(i);
        const auto& s = segments_[std::size_t(i)];
        // Each segment draws in its own saved state, so the faded alpha and fill colours do not
        // carry over to the next segment.
        g.saveGState();
        if (!s.enabled)
            g.setAlpha(kDisabledSegmentAlpha);
        Color fill = tintColor_;
        if (i == selected_)
            fill = Color::rgba(fill.red * kSelectedDarkening, fill.green * kSelectedDarkening,
                               fill.blue * kSelectedDarkening, fill.alpha);
        g.setFillColor(fill);
        g.fillRect(r);
        g.setStrokeColor(Color::darkGrayColor());
        // Inset by half a point so the 1-point outline stays inside the segment's rectangle.
        g.strokeRect(r.insetBy(0.5, 0.5));
        if (auto* image = std::get_if<std::shared_ptr<Image>>(&s.item); image && *image) {
            Size size = (*image)->size();
            // The image is centred at its natural size, without scaling, even when the segment is
            // smaller.
            g.drawImage(Rect(r.midX() - size.width / 2, r.midY() - size.height / 2, size.width, size.height),
                        *image);
        } else {
            Font font = Font::boldSystemFont(kSegmentFontSize);
            g.setFillColor(Color::whiteColor());
            g.drawText(itemName(s.item),
                       Rect(r.x(), r.midY() - font.pointSize * 0.6, r.width(), font.pointSize * 1.2), font,
                       TextAlignment::Center, 1);
        }
        g.restoreGState();
    }
    // What the segments read as: the enabled ones are what `tap` presses (bracketed when it
    // can), the selected one between stars.
    Caption caption = Caption::control(bounds(), "<");
    // Segment text is appended to the caption's first line, after its opening "<".
    Caption::Line& line = caption.lines.front();
    for (int i = 0; i < numberOfSegments(); ++i) {
        const auto& segment = segments_[std::size_t(i)];
        const std::string name = shownName(segment.item, segment.label);
        if (i)
            line.text += "|";
        if (i == selected_)
            line.text += "*";
        if (segment.enabled)
            line.pressed.push_back({line.text.size(), line.text.size() + name.size()});
        line.text += name;
        if (i == selected_)
            line.text += "*";
    }
    // Closes the bracket opened by Caption::control.
    line.text += ">";
    g.words(std::move(caption));
}

} // namespace platform
