/*
 * Touch keeps a window-space location, the previous one and a timestamp, and converts both into
 * any view's coordinates; Event picks out its touches by the view each one is bound to.
 */
#include "platform/ui/Event.h"

#include "platform/ui/View.h"

namespace platform {

Touch::Touch(std::shared_ptr<Window> window, Point locationInWindow, double timestamp)
    : window_(std::move(window)), location_(locationInWindow), previous_(locationInWindow),
      timestamp_(timestamp) {}

Point Touch::locationInView(const View* view) const {
    // A null view gives window coordinates unchanged; otherwise the point is converted from the
    // window through convertPointFrom with a null source.
    return view ? view->convertPointFrom(location_, nullptr) : location_;
}

Point Touch::previousLocationInView(const View* view) const {
    return view ? view->convertPointFrom(previous_, nullptr) : previous_;
}

void Touch::update(TouchPhase phase, Point locationInWindow, double timestamp) {
    // The old location becomes the previous one, so previousLocationInView gives the point from
    // one update back.
    previous_ = location_;
    location_ = locationInWindow;
    phase_ = phase;
    timestamp_ = timestamp;
}

// Matches views by pointer and keeps the touches' order.
TouchSet Event::touchesForView(const View* view) const {
    TouchSet out;
    for (const auto& t : touches_)
        if (t->view().get() == view)
            out.push_back(t);
    return out;
}

} // namespace platform
