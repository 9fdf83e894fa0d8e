/*
 * Keeps a tree of views, each placed by a center, a bounds rectangle and a transform from which
 * its frame is worked out; when a view's size changes its subviews resize by their autoresizing
 * masks. Tree changes call the will/did hooks in a fixed order and notify a whole subtree when it
 * changes windows. Hit testing and point conversion walk the same chain of superview pointers, up
 * to a window or a detached root. Drawing is lazy: setNeedsDisplay marks a view, and a view in a
 * window also queues at most one display pass on the main run loop, shared through
 * displayPassQueued. That pass redraws each marked view of every window into the view's display
 * list.
 */
#include "platform/ui/View.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/AnimationEngine.h"
#include "platform/ui/ViewHost.h"

namespace platform {
namespace {

// Views more transparent than this are invisible to hit testing and drawing.
constexpr double kMinimumVisibleAlpha = 0.01;

// Shares `delta` among the flexible parts of one axis in proportion to their lengths,
// evenly when those are all 0. Answers the change of each part.
struct AxisChange {
    double leading = 0, size = 0, trailing = 0;
};
// For example, with a delta of 40 shared by a flexible left margin of 20 and a flexible right
// margin of 20, each margin gets +20. Negative lengths count as 0.
AxisChange shareAxis(double delta, bool flexLeading, bool flexSize, bool flexTrailing, double leading,
                     double size, double trailing) {
    AxisChange out;
    int count = int(flexLeading) + int(flexSize) + int(flexTrailing);
    if (count == 0 || delta == 0)
        return out;
    double total = (flexLeading ? std::max(leading, 0.0) : 0) + (flexSize ? std::max(size, 0.0) : 0) +
                   (flexTrailing ? std::max(trailing, 0.0) : 0);
    auto part = [&](bool flexible, double length) {
        if (!flexible)
            return 0.0;
        return total > 0 ? delta * std::max(length, 0.0) / total : delta / count;
    };
    out.leading = part(flexLeading, leading);
    out.size = part(flexSize, size);
    out.trailing = part(flexTrailing, trailing);
    return out;
}

// One display pass per turn of the main run loop, whatever the number of views marked. The
// flag is cleared when the queued pass runs or is dropped (a run loop reset in tests).
bool displayPassQueued = false;
// The queued closure holds this flag through a shared pointer, so the flag is cleared even when
// the closure is destroyed without running. Copying is deleted so that only one object clears it.
struct DisplayPassFlag {
    DisplayPassFlag() { displayPassQueued = true; }
    ~DisplayPassFlag() { displayPassQueued = false; }
    DisplayPassFlag(const DisplayPassFlag&) = delete;
    DisplayPassFlag& operator=(const DisplayPassFlag&) = delete;
};

void queueDisplayPass() {
    if (displayPassQueued)
        return;
    auto flag = std::make_shared<DisplayPassFlag>();
    RunLoop::main().perform([flag] {
        // The flag is cleared before drawing, so a view marked during this pass queues a later
        // pass.
        displayPassQueued = false;
        for (const auto& window : ViewHost::current().windowViews())
            View::displayTreeIfNeeded(*window);
    });
}

// A function-local static, so that views never drawn can all return a reference to the same empty
// list.
const DisplayList& emptyDisplayList() {
    static const DisplayList empty;
    return empty;
}

} // namespace

// For example, the frame (10, 20, 100, 50) gives bounds (0, 0, 100, 50) and center (60, 45).
View::View(const Rect& frame) {
    bounds_ = Rect(0, 0, frame.width(), frame.height());
    center_ = frame.center();
}

View::~View() {
    // Subviews hold a plain pointer to this view, and they may outlive it through other owners.
    for (auto& sub : subviews_)
        sub->superview_ = nullptr;
    AnimationEngine::shared().viewDestroyed(this);
}

std::shared_ptr<View> View::sharedView() {
    // Empty when no shared pointer owns this view.
    return std::static_pointer_cast<View>(weak_from_this().lock());
}

std::shared_ptr<const View> View::sharedView() const {
    return std::static_pointer_cast<const View>(weak_from_this().lock());
}

// ---- Geometry ----

Rect View::frame() const {
    // With the identity transform the frame is the bounds size centred on center_. Otherwise it is
    // the transform applied to the bounds centred on the origin, then moved to center_.
    Size s = bounds_.size;
    if (transform_.isIdentity())
        return Rect(center_.x - s.width / 2, center_.y - s.height / 2, s.width, s.height);
    return transform_.apply(Rect(-s.width / 2, -s.height / 2, s.width, s.height))
        .offsetBy(center_.x, center_.y);
}

void View::setFrame(const Rect& frame) {
    Rect old = this->frame();
    // The old frame is recorded before anything changes, so the animation engine sees both values.
    // The bounds origin is kept.
    AnimationEngine::shared().record(*this, "frame", old, frame);
    center_ = frame.center();
    setBoundsSize(frame.size);
}

void View::setBounds(const Rect& bounds) {
    AnimationEngine::shared().record(*this, "bounds", bounds_, bounds);
    bounds_.origin = bounds.origin;
    setBoundsSize(bounds.size);
}

void View::setCenter(Point center) {
    AnimationEngine::shared().record(*this, "center", center_, center);
    center_ = center;
}

void View::setTransform(const AffineTransform& transform) {
    AnimationEngine::shared().record(*this, "transform", transform_, transform);
    transform_ = transform;
}

void View::setBoundsSize(Size size) {
    Size old = bounds_.size;
    // The size is stored before the subviews are resized, because resizeSubviews reads the new
    // size from bounds_. An unchanged size does nothing further.
    bounds_.size = size;
    if (old == size)
        return;
    if (autoresizesSubviews_)
        resizeSubviews(old);
    setNeedsLayout();
}

void View::resizeSubviews(Size oldSize) {
    // Iterates over a copy, so a change to the list during the loop does not invalidate it.
    auto subs = subviews_;
    for (const auto& sub : subs)
        sub->autoresize(oldSize, bounds_.size);
}

void View::autoresize(Size oldSuper, Size newSuper) {
    unsigned m = autoresizingMask_;
    if (m == Autoresizing::None)
        return;
    Rect f = frame();
    // The margins are measured in the old superview. For example, a view at x 20 and width 280 in
    // a superview 320 wide, with both side margins flexible, gets +80 on each margin when the
    // width grows to 480, which moves x to 100.
    AxisChange h = shareAxis(newSuper.width - oldSuper.width, m & Autoresizing::FlexibleLeftMargin,
                             m & Autoresizing::FlexibleWidth, m & Autoresizing::FlexibleRightMargin, f.x(),
                             f.width(), oldSuper.width - f.maxX());
    AxisChange v = shareAxis(newSuper.height - oldSuper.height, m & Autoresizing::FlexibleTopMargin,
                             m & Autoresizing::FlexibleHeight, m & Autoresizing::FlexibleBottomMargin, f.y(),
                             f.height(), oldSuper.height - f.maxY());
    Rect next(f.x() + h.leading, f.y() + v.leading, f.width() + h.size, f.height() + v.size);
    // Only a real change goes through setFrame, so an unchanged frame records nothing with the
    // animation engine.
    if (next != f)
        setFrame(next);
}

// ---- Appearance ----

void View::setAlpha(double alpha) {
    // Clamped before it is recorded, so an animation runs between clamped values.
    alpha = std::clamp(alpha, 0.0, 1.0);
    AnimationEngine::shared().record(*this, "alpha", alpha_, alpha);
    alpha_ = alpha;
}

void View::setHidden(bool hidden) {
    // Hiding is not recorded with the animation engine.
    if (hidden_ == hidden)
        return;
    hidden_ = hidden;
    if (hidden) {
        // A hidden view keeps no keyboard focus.
        auto first = std::dynamic_pointer_cast<View>(Responder::currentFirstResponder());
        if (first && first->isDescendantOf(this))
            first->resignFirstResponder();
    }
}

void View::setBackgroundColor(const Color& color) {
    AnimationEngine::shared().record(*this, "backgroundColor", backgroundColor_, color);
    backgroundColor_ = color;
}

bool View::isEffectivelyVisible() const {
    for (const View* v = this; v; v = v->superview_)
        if (!v->isShown())
            return false;
    return true;
}

// Written as a negated >= so that an alpha that is NaN also counts as not shown. A view that clips
// to empty bounds is not shown either.
bool View::isShown(bool evenIfHidden) const {
    if (hidden_ && !evenIfHidden)
        return false;
    if (!(alpha_ >= kMinimumVisibleAlpha))
        return false;
    return !(clipsToBounds() && bounds_.isEmpty());
}

// Depth first: the view's own tag comes first, then each subview's subtree in order, and the first
// match wins.
std::shared_ptr<View> View::viewWithTag(int tag) {
    if (tag_ == tag)
        return sharedView();
    for (const auto& sub : subviews_)
        if (auto found = sub->viewWithTag(tag))
            return found;
    return nullptr;
}

// ---- Tree ----

Window* View::windowPointer() const {
    for (const View* v = this; v; v = v->superview_)
        if (Window* w = v->asWindow())
            return w;
    return nullptr;
}

View* View::windowView() const {
    for (const View* v = this; v; v = v->superview_)
        if (v->asWindow())
            return const_cast<View*>(v);
    return nullptr;
}

std::shared_ptr<Window> View::window() const {
    View* view = windowView();
    if (!view)
        return nullptr;
    auto owner = view->sharedView();
    // Uses the aliasing constructor, so the result shares ownership with the window view's shared
    // pointer while pointing at its Window part.
    return owner ? std::shared_ptr<Window>(std::move(owner), view->asWindow()) : nullptr;
}

// A view counts as a descendant of itself.
bool View::isDescendantOf(const View* view) const {
    if (!view)
        return false;
    for (const View* v = this; v; v = v->superview_)
        if (v == view)
            return true;
    return false;
}

void View::notifyWillMoveToWindow(Window* window) {
    willMoveToWindow(window);
    auto subs = subviews_;
    for (const auto& sub : subs)
        sub->notifyWillMoveToWindow(window);
}

void View::notifyDidMoveToWindow() {
    // setNeedsDisplay queues a pass only inside a window, so a view marked while detached gets its
    // pass when it arrives in one.
    if (needsDisplay_ && windowPointer())
        queueDisplayPass();
    didMoveToWindow();
    auto subs = subviews_;
    for (const auto& sub : subs)
        sub->notifyDidMoveToWindow();
}

void View::insertSubview(const std::shared_ptr<View>& view, std::size_t index) {
    if (!view)
        return;
    // Guards against a cycle in the tree, which would make every walk up through superview_ loop
    // forever.
    if (view.get() == this || isDescendantOf(view.get())) {
        logLine("View: refused to add a view to itself or to one of its own subviews");
        return;
    }
    View* oldSuper = view->superview_;
    // Keeps the old superview alive through detachChild and the hooks.
    auto keepOldSuper = oldSuper ? oldSuper->sharedView() : nullptr;
    // Moving within the same superview calls no hooks and does not mark layout. The index counts
    // places after the view has been removed.
    if (oldSuper == this) {
        // Only the order changes.
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        if (it != subviews_.end())
            subviews_.erase(it);
        subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
        return;
    }
    // Both windows are taken before the move, so the window hooks run only when the subtree really
    // changes windows.
    Window* newWindow = windowPointer();
    Window* oldWindow = view->windowPointer();
    view->willMoveToSuperview(this);
    if (newWindow != oldWindow)
        view->notifyWillMoveToWindow(newWindow);
    if (oldSuper)
        oldSuper->detachChild(view.get());
    subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
    // detachChild leaves the child's superview_ alone, so it is set here, after the insert.
    view->superview_ = this;
    view->didMoveToSuperview();
    if (newWindow != oldWindow)
        view->notifyDidMoveToWindow();
    didAddSubview(view.get());
    setNeedsLayout();
}

// Calls willRemoveSubview before the erase. It does not clear the child's superview_; its callers
// set that themselves.
void View::detachChild(View* child) {
    willRemoveSubview(child);
    auto it =
        std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == child; });
    if (it != subviews_.end())
        subviews_.erase(it);
}

void View::addSubview(const std::shared_ptr<View>& view) {
    insertSubview(view, subviews_.size());
}

void View::insertSubviewAbove(const std::shared_ptr<View>& view, const View* sibling) {
    auto it =
        std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == sibling; });
    std::size_t index = it == subviews_.end() ? subviews_.size() : std::size_t(it - subviews_.begin()) + 1;
    // For example, to put V above S in [A, V, S] the index becomes 3 - 1 = 2. insertSubview then
    // removes V, leaving [A, S], and inserts it to give [A, S, V]. A sibling that is not found
    // puts the view at the top.
    if (view && view->superview_ == this && it != subviews_.end() &&
        std::size_t(std::find(subviews_.begin(), subviews_.end(), view) - subviews_.begin()) < index)
        --index; // the view itself leaves a place below the sibling
    insertSubview(view, index);
}

void View::insertSubviewBelow(const std::shared_ptr<View>& view, const View* sibling) {
    auto it =
        std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == sibling; });
    // A sibling that is not found puts the view at the bottom, at index 0. For example, putting V
    // below S in [V, A, S] gives index 1 and then [A, V, S].
    std::size_t index = it == subviews_.end() ? 0 : std::size_t(it - subviews_.begin());
    if (view && view->superview_ == this && it != subviews_.end() &&
        std::size_t(std::find(subviews_.begin(), subviews_.end(), view) - subviews_.begin()) < index)
        --index;
    insertSubview(view, index);
}

void View::removeFromSuperview() {
    View* sup = superview_;
    if (!sup)
        return;
    // Keep both alive through the hooks: the superview may hold the only reference.
    auto keepSuperview = sup->sharedView();
    std::shared_ptr<View> keep;
    for (const auto& v : sup->subviews_)
        if (v.get() == this)
            keep = v;
    // The first responder inside this subtree resigns before any hook runs.
    auto first = std::dynamic_pointer_cast<View>(Responder::currentFirstResponder());
    if (first && first->isDescendantOf(this))
        first->resignFirstResponder();
    Window* oldWindow = windowPointer();
    willMoveToSuperview(nullptr);
    // The window hooks run only when the view was in a window.
    if (oldWindow)
        notifyWillMoveToWindow(nullptr);
    sup->detachChild(this);
    superview_ = nullptr;
    didMoveToSuperview();
    if (oldWindow)
        notifyDidMoveToWindow();
}

void View::bringSubviewToFront(const View* view) {
    // Does nothing when the view is not a subview. Neither this nor sendSubviewToBack calls hooks
    // or marks layout.
    auto it =
        std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == view; });
    if (it == subviews_.end())
        return;
    auto keep = *it;
    subviews_.erase(it);
    subviews_.push_back(keep);
}

void View::sendSubviewToBack(const View* view) {
    auto it =
        std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == view; });
    if (it == subviews_.end())
        return;
    auto keep = *it;
    subviews_.erase(it);
    subviews_.insert(subviews_.begin(), keep);
}

// ---- Layout ----

void View::setNeedsLayout() {
    needsLayout_ = true;
}

void View::layoutIfNeeded() {
    // The flag is cleared before layoutSubviews, so a setNeedsLayout made during it stays set for
    // the next call. Subviews are visited whatever this view's flag, so a marked subview under an
    // unmarked view still lays out.
    if (needsLayout_) {
        needsLayout_ = false;
        layoutSubviews();
    }
    auto subs = subviews_;
    for (const auto& sub : subs)
        sub->layoutIfNeeded();
}

void View::sizeToFit() {
    // Keeps the frame's top-left corner and asks for a size given the current bounds size.
    Size fit = sizeThatFits(bounds_.size);
    Rect f = frame();
    setFrame(Rect(f.origin, fit));
}

// ---- Touches and coordinates ----

std::shared_ptr<View> View::hitTest(Point point, const Event* event) {
    // The point is in this view's own coordinates. pointInside is checked before the subviews, so
    // a subview's part outside this view's bounds never takes a touch.
    if (!isShown() || !userInteractionEnabled_)
        return nullptr;
    if (!pointInside(point, event))
        return nullptr;
    auto subs = subviews_;
    // Subviews are tried front-most first, so the last one added wins where views overlap.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        Point local = (*it)->fromSuperview(point);
        if (auto hit = (*it)->hitTest(local, event))
            return hit;
    }
    return sharedView();
}

bool View::pointInside(Point point, const Event* event) {
    (void)event;
    return bounds_.contains(point);
}

// For example, with bounds (0, 0, 100, 50), center (60, 45) and no transform, the point (0, 0)
// becomes (-50, -25) and then (10, 20), which is the frame's top-left corner.
Point View::toSuperview(Point p) const {
    Point q{p.x - (bounds_.origin.x + bounds_.size.width / 2),
            p.y - (bounds_.origin.y + bounds_.size.height / 2)};
    Point t = transform_.apply(q);
    return {t.x + center_.x, t.y + center_.y};
}

Point View::fromSuperview(Point p) const {
    Point q = transform_.inverted().apply(Point{p.x - center_.x, p.y - center_.y});
    return {q.x + bounds_.origin.x + bounds_.size.width / 2,
            q.y + bounds_.origin.y + bounds_.size.height / 2};
}

Point View::toBase(Point p) const {
    for (const View* v = this; v; v = v->superview_) {
        // The walk stops at the root. A window root adds nothing, while any other root still
        // converts through its own superview mapping.
        if (!v->superview_) {
            // A window's own coordinates are the base; a detached tree (or an alert) is
            // placed by its root's frame.
            if (!v->asWindow())
                p = v->toSuperview(p);
            break;
        }
        p = v->toSuperview(p);
    }
    return p;
}

Point View::fromBase(Point p) const {
    std::vector<const View*> chain;
    for (const View* v = this; v; v = v->superview_)
        chain.push_back(v);
    // Converts from the root down. Only a window root is skipped, matching toBase.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const View* v = *it;
        bool isRoot = it == chain.rbegin();
        if (isRoot && v->asWindow())
            continue;
        p = v->fromSuperview(p);
    }
    return p;
}

Point View::convertPointTo(Point point, const View* other) const {
    Point base = toBase(point);
    // A null other means base coordinates.
    return other ? other->fromBase(base) : base;
}

Point View::convertPointFrom(Point point, const View* other) const {
    Point base = other ? other->toBase(point) : point;
    return fromBase(base);
}

// Converts all four corners and takes their bounding box, so the result also holds under a
// rotating transform.
Rect View::convertRectTo(const Rect& rect, const View* other) const {
    Point corners[4] = {
        convertPointTo({rect.minX(), rect.minY()}, other), convertPointTo({rect.maxX(), rect.minY()}, other),
        convertPointTo({rect.minX(), rect.maxY()}, other), convertPointTo({rect.maxX(), rect.maxY()}, other)};
    double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
    for (const Point& p : corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Responder* View::nextResponder() const {
    // A view with an owning controller passes events to that controller before its superview.
    if (owningController_)
        return owningController_;
    return superview_;
}


} // namespace platform

namespace platform {

// ---- Drawing ----

void View::setNeedsDisplay() {
    needsDisplay_ = true;
    if (windowPointer())
        queueDisplayPass();
}

void View::display() {
    // The flag is cleared before drawing, so a setNeedsDisplay called during drawRect marks the
    // view again.
    needsDisplay_ = false;
    auto keep = sharedView();
    GraphicsContext context(bounds_.size);
    {
        // The context is current for drawRect only inside this scope, and the display list is
        // taken after the scope closes.
        ContextScope scope(context);
        drawRect(bounds_);
    }
    drawing_ = std::make_shared<const DisplayList>(context.takeDisplayList());
}

void View::displayIfNeeded() {
    if (needsDisplay_)
        display();
}

// Draws a parent before its subviews, over a copy of each list, and keeps the root alive while its
// hooks run.
void View::displayTreeIfNeeded(View& root) {
    auto keep = root.sharedView();
    root.displayIfNeeded();
    auto subs = root.subviews_;
    for (const auto& sub : subs)
        displayTreeIfNeeded(*sub);
}

const DisplayList& View::lastDrawing() const {
    return drawing_ ? *drawing_ : emptyDisplayList();
}

} // namespace platform
