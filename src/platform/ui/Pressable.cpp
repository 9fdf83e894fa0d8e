#include "platform/ui/Pressable.h"

#include <algorithm>

#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

// Whether an op paints where it lands: with some of it inside what the clips leave shown.
bool paintsSomething(const DrawOp& op) {
    return op.paints() && op.frame.intersects(op.shown);
}

} // namespace

bool Pressable::pressable(const View& view) {
    if (auto* control = dynamic_cast<const Control*>(&view); control && !control->isEnabled())
        return false;
    // An alert is modal: while one shows, only its own views take taps.
    auto alerts = Application::shared().visibleAlerts();
    if (!alerts.empty() && !view.isDescendantOf(alerts.back().get()))
        return false;
    for (const View* v = &view; v; v = v->superviewPointer())
        if (!v->isShown() || !v->isUserInteractionEnabled())
            return false;
    return true;
}

bool Pressable::stopsTouches(const View& view) {
    for (const View* v = &view; v; v = v->superviewPointer())
        if (!v->isUserInteractionEnabled())
            return false;
    return true;
}

bool Pressable::touchReaches(const View& target, Point at) {
    auto window = Application::shared().keyWindow();
    if (!window)
        return false;
    auto hit = window->hitTest(window->convertPointFrom(at, nullptr), nullptr);
    return hit && hit->isDescendantOf(&target);
}

ShownViews Pressable::viewsIn(const DisplayList& list, const View& root) {
    std::vector<const View*> drawn;
    std::unordered_set<const View*> seen;
    ShownViews out;
    for (const DrawOp& op : list.ops()) {
        if (!op.view)
            continue;
        if (paintsSomething(op)) {
            // It and the views that hold it; a view already in holds its own holders too.
            const View* holder =
                op.kind == DrawOp::Kind::FillPath && op.background ? op.view->superviewPointer() : op.view.get();
            while (holder && out.holdingDrawing.insert(holder).second)
                holder = holder->superviewPointer();
        }
        if (op.view->isDescendantOf(&root) && seen.insert(op.view.get()).second)
            drawn.push_back(op.view.get());
    }
    out.views.reserve(drawn.size());
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it)
        out.views.push_back(const_cast<View*>(*it)->sharedView());
    return out;
}

ShownViews Pressable::shownIn(const DisplayList& list) {
    auto& app = Application::shared();
    auto alerts = app.visibleAlerts();
    if (!alerts.empty())
        return viewsIn(list, *alerts.back());
    if (auto window = app.keyWindow())
        return viewsIn(list, *window);
    return {};
}

namespace {

std::shared_ptr<TableViewCell> enclosingCell(const std::shared_ptr<View>& view) {
    for (auto v = view; v; v = v->superview())
        if (auto cell = std::dynamic_pointer_cast<TableViewCell>(v))
            return cell;
    return nullptr;
}

// The first control of a table row (a settings switch), in drawing order, that takes touches.
std::shared_ptr<Control> firstControl(const std::vector<std::shared_ptr<View>>& frontToBack, const View& row) {
    for (auto it = frontToBack.rbegin(); it != frontToBack.rend(); ++it)
        if (auto c = std::dynamic_pointer_cast<Control>(*it);
            c && c->isDescendantOf(&row) && c->isEnabled() && c->isUserInteractionEnabled())
            return c;
    return nullptr;
}

Point centerInBase(const View& v) {
    return v.convertPointTo(Point{v.bounds().midX(), v.bounds().midY()}, nullptr);
}

// Points across the shown part of a control that a touch may try, per side.
constexpr int kTouchGrid = 5;

// Where a touch reaches `target` within `area` (in the target's own coordinates), in window
// points: the middle of the part of `area` that shows (inside the window and every ancestor
// that clips) when a touch there reaches the target, else the first of a grid of points over
// that part that does. A control partly off screen or partly covered is touched where it
// shows. nullopt when no touch reaches it.
std::optional<Point> touchPoint(Window& window, const View& target, const Rect& area) {
    Rect shown = target.convertRectTo(area, nullptr);
    for (auto ancestor = target.superview(); ancestor; ancestor = ancestor->superview())
        if (ancestor->clipsToBounds())
            shown = shown.intersection(ancestor->convertRectTo(ancestor->bounds(), nullptr));
    shown = shown.intersection(window.convertRectTo(window.bounds(), nullptr));
    if (shown.isEmpty())
        return std::nullopt;
    auto reaches = [&](Point p) {
        auto hit = window.hitTest(window.convertPointFrom(p, nullptr), nullptr);
        return hit && hit->isDescendantOf(&target);
    };
    if (reaches(shown.center()))
        return shown.center();
    for (int row = 0; row < kTouchGrid; ++row)
        for (int column = 0; column < kTouchGrid; ++column) {
            Point p{shown.minX() + shown.width() * (column + 0.5) / kTouchGrid,
                    shown.minY() + shown.height() * (row + 0.5) / kTouchGrid};
            if (reaches(p))
                return p;
        }
    return std::nullopt;
}

} // namespace

std::optional<TappableElement> Pressable::findAmong(const ShownViews& shown, std::string_view label) {
    const auto& views = shown.views;
    auto& app = Application::shared();
    auto alerts = app.visibleAlerts();
    if (!alerts.empty()) {
        // An alert is modal: only its own views can be tapped (`views` are the alert's).
        for (const auto& v : views) {
            auto control = std::dynamic_pointer_cast<Control>(v);
            if (control && pressable(*control) && v->accessibilityLabel() == label)
                return TappableElement{v, centerInBase(*v), std::string(label)};
        }
        return std::nullopt;
    }
    auto window = app.keyWindow();
    if (!window)
        return std::nullopt;
    for (const auto& v : views) {
        // A segment of a segmented control, by its own label.
        if (auto segments = std::dynamic_pointer_cast<SegmentedControl>(v);
            segments && segments->isEnabled() && segments->isUserInteractionEnabled())
            for (int i = 0; i < segments->numberOfSegments(); ++i)
                if (segments->isEnabledForSegmentAtIndex(i) &&
                    segments->accessibilityLabelForSegmentAtIndex(i) == label)
                    if (auto at = touchPoint(*window, *segments, segments->rectForSegmentAtIndex(i)))
                        return TappableElement{segments, *at, std::string(label)};
        // A part of a view known by a label of its own (a page's link, by its text).
        if (v->isUserInteractionEnabled())
            for (const auto& part : v->labelledParts())
                if (part.label == label)
                    if (auto at = touchPoint(*window, *v, part.area))
                        return TappableElement{v, *at, std::string(label)};
        if (v->accessibilityLabel() != label)
            continue;
        std::shared_ptr<View> target;
        if (auto control = std::dynamic_pointer_cast<Control>(v)) {
            if (pressable(*control))
                target = control;
        } else if (auto cell = enclosingCell(v)) {
            // A label in a table row: the row's control when it has one (a settings switch),
            // else the row itself.
            target = firstControl(views, *cell->sharedContentView());
            if (!target)
                target = cell;
        } else if (v->isUserInteractionEnabled() && !v->accessibilityLabel().empty() &&
                   shown.holdingDrawing.contains(v.get())) {
            // A view that is no control is tapped by its label while something drawn shows in
            // it (the banner slot while it holds an ad), as the text screen shows its label.
            target = v;
        }
        if (!target)
            continue;
        // The element must be reachable: a touch on the part of it that shows has to land on it.
        if (auto at = touchPoint(*window, *target, target->bounds()))
            return TappableElement{target, *at, std::string(label)};
    }
    return std::nullopt;
}

std::unordered_set<const View*> Pressable::wordsStandForText(const DisplayList& list) {
    std::unordered_set<const View*> views;
    for (const DrawOp& op : list.ops())
        if (op.caption && op.caption->standsForText)
            views.insert(op.view.get());
    return views;
}

} // namespace platform
