/*
 * Gives a control its state bits, a list of actions keyed by event masks, and touch tracking. The
 * touch handlers and simulateTap turn touches into events, and sendActionsForControlEvents runs
 * each action whose mask matches. A touch is expected to go through touchesBegan, then any
 * touchesMoved, then touchesEnded or touchesCancelled, and tracking_ links these calls.
 */
#include "platform/ui/Control.h"

#include "platform/ui/ViewHost.h"

namespace platform {

Control::Control(const Rect& frame) : View(frame) {}

// Each set flag ORs its bit onto Normal, so a highlighted, selected control reports
// Highlighted|Selected.
unsigned Control::state() const {
    unsigned s = ControlState::Normal;
    if (highlighted_)
        s |= ControlState::Highlighted;
    if (!enabled_)
        s |= ControlState::Disabled;
    if (selected_)
        s |= ControlState::Selected;
    return s;
}

void Control::addAction(Action action, unsigned events, const void* target) {
    addEntry(std::move(action), events, target, {});
}

void Control::addEntry(Action action, unsigned events, const void* target, std::function<bool()> alive) {
    // An empty action or a zero event mask is dropped, since it could never be called.
    if (!action || events == 0)
        return;
    entries_.push_back(Entry{std::move(action), events, target, std::move(alive)});
}

void Control::removeTarget(const void* target, unsigned events) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        // A null target matches every entry, and only the given event bits are cleared; an entry
        // is erased once it has no events left.
        if (target && it->target != target) {
            ++it;
            continue;
        }
        it->events &= ~events;
        if (it->events == 0)
            it = entries_.erase(it);
        else
            ++it;
    }
}

unsigned Control::allControlEvents() const {
    unsigned all = 0;
    // Entries whose alive check fails are skipped here but stay in the list.
    for (const auto& e : entries_)
        if (!e.alive || e.alive())
            all |= e.events;
    return all;
}

void Control::sendActionsForControlEvents(unsigned events) {
    // Keep this control alive through its actions, and call a snapshot: an action may
    // remove or add actions.
    auto keep = sharedView();
    auto entries = entries_;
    for (auto& e : entries) {
        if (!(e.events & events))
            continue;
        if (e.alive && !e.alive())
            continue;
        e.action(*this);
    }
}

bool Control::simulateTap() {
    // Inside a window the tap goes through the host's hit test, so a view covering this one takes
    // it; the result is true only when the hit view is this control or lies within it.
    if (auto w = window()) {
        Point center = convertPointTo(Point{bounds().midX(), bounds().midY()}, nullptr);
        auto hit = ViewHost::current().simulateTap(center, w);
        return hit && hit->isDescendantOf(this);
    }
    // Without a window, TouchDown and TouchUpInside are sent directly and highlighting never
    // changes.
    if (!enabled_ || isHidden() || !isUserInteractionEnabled())
        return false;
    sendActionsForControlEvents(ControlEvent::TouchDown);
    sendActionsForControlEvents(ControlEvent::TouchUpInside);
    didTapInside();
    return true;
}

void Control::touchesBegan(const TouchSet& touches, const Event& event) {
    (void)touches;
    (void)event;
    if (!enabled_)
        return;
    // tracking_ lets later moves and ends act only on a touch that began while enabled.
    tracking_ = true;
    setHighlighted(true);
    sendActionsForControlEvents(ControlEvent::TouchDown);
}

void Control::touchesMoved(const TouchSet& touches, const Event& event) {
    (void)event;
    if (!enabled_ || !tracking_ || touches.empty())
        return;
    bool inside = pointInside(touches.front()->locationInView(this), nullptr);
    bool wasInside = pointInside(touches.front()->previousLocationInView(this), nullptr);
    setHighlighted(inside);
    unsigned events = inside ? ControlEvent::TouchDragInside : ControlEvent::TouchDragOutside;
    // Enter or exit is added only when the touch crosses the edge; moving out sends
    // TouchDragOutside|TouchDragExit.
    if (inside != wasInside)
        events |= inside ? ControlEvent::TouchDragEnter : ControlEvent::TouchDragExit;
    sendActionsForControlEvents(events);
}

void Control::touchesEnded(const TouchSet& touches, const Event& event) {
    (void)event;
    if (!enabled_ || !tracking_)
        return;
    tracking_ = false;
    setHighlighted(false);
    // An empty touch set counts as outside and sends TouchUpOutside.
    bool inside = !touches.empty() && pointInside(touches.front()->locationInView(this), nullptr);
    if (inside) {
        sendActionsForControlEvents(ControlEvent::TouchUpInside);
        didTapInside();
    } else {
        sendActionsForControlEvents(ControlEvent::TouchUpOutside);
    }
}

void Control::touchesCancelled(const TouchSet& touches, const Event& event) {
    (void)touches;
    (void)event;
    // enabled_ is not checked here, so a control disabled mid-touch still ends tracking and clears
    // its highlight.
    if (!tracking_)
        return;
    tracking_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(ControlEvent::TouchCancel);
}

} // namespace platform
