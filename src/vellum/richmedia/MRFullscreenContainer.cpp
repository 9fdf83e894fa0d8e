/*
 * Keeps one full-screen window, built on first use, whose root view holds a stack of views with
 * the topmost at the front. Pushing the first view shows the window and makes it key; popping the
 * last one hides it and gives key status back to the window that had it before. Both changes are
 * posted through the default notification center with the container as object. If the window loses
 * key status while views remain, a delayed run-loop perform tagged "reclaimKey" makes it key
 * again, and popping the last view cancels it. Modal view controllers are wrapped in navigation
 * controllers whose views go on the same stack, and MRWebViewContainer lays portal views under its
 * web view and sends touches to them first.
 */
#include "vellum/richmedia/MRFullscreenContainer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Orientation.h"

namespace vellum {
namespace {

// Function-local static holding the single container. sharedContainer fills it, resetForTesting
// empties it, and MRFullscreenWindow only reads it, so it never creates one.
std::shared_ptr<MRFullscreenContainer>& sharedSlot() {
    static std::shared_ptr<MRFullscreenContainer> container;
    return container;
}

// Only orientation values 3 and 4 count as landscape. Every other value, including 1 and 2, is
// treated as portrait by the callers.
bool isLandscape(int orientation) {
    return orientation == 3 || orientation == 4;
}

// The window level just above the key window's, kept below alerts and, under the status
// bar, just below 9.
double levelAbove(double keyLevel) {
    // Computed in float: the next representable float above the key level, so no other level fits
    // between the two. The two clamps below may replace it.
    float level = std::nextafter(static_cast<float>(keyLevel), INFINITY);
    if (level >= platform::kWindowLevelAlert)
        level = std::nextafter(static_cast<float>(platform::kWindowLevelAlert), -INFINITY);
    if (level < platform::kWindowLevelStatusBar)
        level = std::nextafter(9.0f, static_cast<float>(platform::kWindowLevelNormal));
    return level;
}

} // namespace

// Forwards only to a container that already exists, so a window that outlives resetForTesting
// never brings a new one into being.
void MRFullscreenWindow::resignKeyWindow() {
    if (auto container = sharedSlot())
        container->windowDidResignKeyWindow();
}

// Built once and owned by a shared_ptr, because the later shared_from_this calls in post, the
// delayed reclaim and the observer registration need an owner.
std::shared_ptr<MRFullscreenContainer> MRFullscreenContainer::sharedContainer() {
    auto& shared = sharedSlot();
    if (!shared) {
        shared.reset(new MRFullscreenContainer());
        shared->build();
    }
    return shared;
}

// Cancels every perform registered with the container as target, both reclaimKey and modalPop, and
// hides its window before the shared reference is dropped. This way no delayed block or visible
// window is left from the old instance.
void MRFullscreenContainer::resetForTesting() {
    if (auto& shared = sharedSlot()) {
        platform::RunLoop::current().cancelPerforms(shared.get());
        if (shared->window_)
            shared->window_->setHidden(true);
    }
    sharedSlot().reset();
}

// Removes the device-orientation observer only when tracking registered one.
MRFullscreenContainer::~MRFullscreenContainer() {
    if (orientationToken_.isValid())
        platform::NotificationCenter::defaultCenter().removeObserver(orientationToken_);
}

// Sizes the window to the current key window's frame, or an empty rect when there is none, and
// leaves it hidden. The root view covers the same size at origin zero and clips, so pushed views
// never draw outside it. It is attached to the window only on the first push.
void MRFullscreenContainer::build() {
    auto& app = platform::Application::shared();
    auto key = app.keyWindow();
    const platform::Rect frame = key ? key->frame() : platform::Rect{};
    window_ = std::make_shared<MRFullscreenWindow>(frame);
    window_->setWindowLevel(levelAbove(key ? key->windowLevel() : platform::kWindowLevelNormal));
    window_->setHidden(true);
    rootView_ = std::make_shared<platform::View>(platform::Rect({0, 0}, frame.size));
    rootView_->setClipsToBounds(true);
}

// Posts with the container as object and this as sender. It needs an owning shared_ptr because of
// shared_from_this.
void MRFullscreenContainer::post(const char* name) {
    platform::Notification n;
    n.name = name;
    n.object = shared_from_this();
    n.sender = this;
    platform::NotificationCenter::defaultCenter().post(n);
}

// Null views and the view already on top are ignored. A view deeper in the stack is moved to the
// front rather than added twice. Example: with the stack [A, B], pushing B gives [B, A]; the size
// is then 2, so the window steps below are skipped.
void MRFullscreenContainer::pushView(const std::shared_ptr<platform::View>& view) {
    if (!view || (!views_.empty() && views_.front() == view))
        return;
    std::erase(views_, view);
    views_.insert(views_.begin(), view);
    // Detached from any earlier parent, it then fills the root view and resizes with it on
    // rotation.
    view->removeFromSuperview();
    view->setAutoresizingMask(platform::Autoresizing::FlexibleWidth | platform::Autoresizing::FlexibleHeight);
    view->setFrame(rootView_->bounds());
    rootView_->addSubview(view);
    // Only the first push shows the window; later pushes just layer one more subview.
    if (views_.size() != 1)
        return;
    auto& app = platform::Application::shared();
    window_->addSubview(rootView_);
    rootView_->setAutoresizesSubviews(true);
    auto key = app.keyWindow();
    // Remembers the key window to restore on exit, unless that is this window itself, which would
    // be made key again right after hiding.
    formerKeyWindow_ = key != window_ ? key : nullptr;
    window_->makeKeyAndVisible();
    post(MRFullscreenContainerDidEnterFullscreen);
}

// Works by raw pointer, so callers that hold only a View* can remove an entry. Removing a view
// below the top just drops it; the window closes only when the top view is removed and the stack
// is then empty.
void MRFullscreenContainer::popView(const platform::View* view) {
    auto found = std::find_if(views_.begin(), views_.end(), [&](const auto& v) { return v.get() == view; });
    if (found == views_.end())
        return;
    const bool top = found == views_.begin();
    (*found)->removeFromSuperview();
    views_.erase(found);
    if (!top || !views_.empty())
        return;
    rootView_->removeFromSuperview();
    window_->setHidden(true);
    // Drops a pending reclaim so the hidden window is not made key after exit.
    platform::RunLoop::current().cancelPerforms(this, "reclaimKey");
    // Moving out of formerKeyWindow_ clears it, so a later exit cannot restore a stale window.
    if (auto former = std::move(formerKeyWindow_))
        former->makeKeyWindow();
    post(MRFullscreenContainerDidExitFullscreen);
}

void MRFullscreenContainer::popTopView() {
    if (!views_.empty())
        popView(views_.front().get());
}

// Acts only while views are shown: after kReclaimKeyDelay the window takes key status back. The
// block holds a weak reference and checks the stack again, so it does nothing if the container is
// gone or emptied by then. The tag lets popView cancel it.
void MRFullscreenContainer::windowDidResignKeyWindow() {
    if (views_.empty())
        return;
    std::weak_ptr<MRFullscreenContainer> weak = shared_from_this();
    platform::RunLoop::current().performAfter(
        kReclaimKeyDelay,
        [weak] {
            if (auto self = weak.lock(); self && !self->views_.empty())
                self->window_->makeKeyWindow();
        },
        this, "reclaimKey");
}

// Accepts only values 1 to 4 that differ from the current one. For landscape, the window's width
// and height are swapped into the root bounds. opposite marks a half turn, either between 1 and 2
// or between the two landscape values, and it doubles the animation time. Example: going from 3 to
// 4 makes opposite true, so the animation lasts twice kOrientationAnimationDuration.
void MRFullscreenContainer::setOrientation(int orientation, bool animated) {
    if (orientation == orientation_ || orientation < 1 || orientation > 4)
        return;
    auto bounds = window_->bounds();
    if (isLandscape(orientation))
        bounds = platform::Rect(0, 0, bounds.height(), bounds.width());
    const bool opposite = (orientation_ + orientation == 3 && !isLandscape(orientation)) ||
                          (isLandscape(orientation) && isLandscape(orientation_));
    const double angle = platform::rotationRadians(orientation);
    // Stored before the animation starts, so a repeat request made during it is ignored.
    orientation_ = orientation;
    auto root = rootView_;
    auto apply = [root, bounds, angle] {
        root->setBounds(platform::Rect({0, 0}, bounds.size));
        root->setTransform(platform::AffineTransform::makeRotation(angle));
    };
    // With no views shown there is nothing visible, so the change is applied at once.
    if (animated && !views_.empty()) {
        platform::AnimationOptions options("MRFullscreenContainerRotation",
                                           kOrientationAnimationDuration * (opposite ? 2 : 1));
        options.beginsFromCurrentState = true;
        platform::View::animate(options, apply);
    } else {
        apply();
    }
}

// Turning tracking on registers for device-orientation notifications and snaps to the current
// status-bar orientation. Turning it off removes the observer and returns to orientation 1.
void MRFullscreenContainer::setTracksDeviceOrientation(bool tracks) {
    if (tracks == tracksDeviceOrientation_)
        return;
    tracksDeviceOrientation_ = tracks;
    auto& center = platform::NotificationCenter::defaultCenter();
    if (tracks) {
        orientationToken_ = center.observe<MRFullscreenContainer>(
            shared_from_this(), platform::kDeviceOrientationDidChangeNotification,
            [](MRFullscreenContainer& self, const platform::Notification&) { self.deviceOrientationDidChange(); });
        setOrientation(static_cast<int>(platform::Application::shared().statusBarOrientation()));
    } else {
        if (orientationToken_.isValid())
            center.removeObserver(orientationToken_);
        orientationToken_ = {};
        setOrientation(1);
    }
}

// Device orientations outside 1 to 4 are dropped here, before setOrientation sees them.
void MRFullscreenContainer::deviceOrientationDidChange() {
    const int orientation = static_cast<int>(platform::Device::current().orientation());
    if (orientation >= 1 && orientation <= 4)
        setOrientation(orientation);
}

// Each modal is presented from a new navigation controller with a hidden bar and an empty holder
// as its root. That navigation view is pushed on the stack and recorded under the modal
// controller's address, which dismissModalViewController looks up.
void MRFullscreenContainer::presentModalViewController(const std::shared_ptr<platform::ViewController>& controller,
                                                       bool animated) {
    if (!controller)
        return;
    auto holder = std::make_shared<platform::ViewController>();
    auto navigation = platform::NavigationController::create(holder);
    navigation->setNavigationBarHidden(true);
    pushView(navigation->view());
    navigation->presentModalViewController(controller, animated);
    navigationControllers_[controller.get()] = navigation;
}

// Unknown controllers are ignored. The entry is erased before the modal is dismissed. With
// animation, the navigation view is popped after kModalPopDelay through a weak reference, and the
// captured navigation keeps its view alive until then.
void MRFullscreenContainer::dismissModalViewController(const std::shared_ptr<platform::ViewController>& controller,
                                                       bool animated) {
    auto found = navigationControllers_.find(controller.get());
    if (found == navigationControllers_.end())
        return;
    auto navigation = found->second;
    navigationControllers_.erase(found);
    navigation->dismissModalViewControllerAnimated(animated);
    std::weak_ptr<MRFullscreenContainer> weak = shared_from_this();
    auto pop = [weak, navigation] {
        if (auto self = weak.lock())
            self->popView(navigation->view().get());
    };
    if (animated)
        platform::RunLoop::current().performAfter(kModalPopDelay, pop, this, "modalPop");
    else
        pop();
}

// ---- Web-view container ----
MRWebViewContainer::MRWebViewContainer(const platform::Rect& frame) : platform::View(frame) {}

// The web view fills the container at origin zero, resizes with it, and is drawn transparent so
// that views placed beneath it show through.
std::shared_ptr<MRWebViewContainer> MRWebViewContainer::create(const platform::Rect& frame) {
    auto container = std::make_shared<MRWebViewContainer>(frame);
    container->webView_ = std::make_shared<platform::WebView>(platform::Rect({0, 0}, frame.size));
    container->webView_->setAutoresizingMask(platform::Autoresizing::FlexibleWidth |
                                             platform::Autoresizing::FlexibleHeight);
    container->webView_->setBackgroundColor(container->backgroundColor());
    container->webView_->setBackgroundColor(platform::Color::clearColor());
    container->webView_->setOpaque(false);
    container->addSubview(container->webView_);
    return container;
}

// Null views and views already added are ignored. Each portal goes directly below the web view, so
// later portals sit above earlier ones but all stay under the page.
void MRWebViewContainer::addPortalView(const std::shared_ptr<platform::View>& view) {
    if (!view || std::find(portalViews_.begin(), portalViews_.end(), view) != portalViews_.end())
        return;
    portalViews_.push_back(view);
    insertSubviewBelow(view, webView_.get());
}

// Keeps portalViews_ in step whenever any subview is removed, whatever removes it.
void MRWebViewContainer::willRemoveSubview(platform::View* subview) {
    std::erase_if(portalViews_, [&](const auto& v) { return v.get() == subview; });
}

// Points inside an ignored rect skip the portals and use normal hit testing. Otherwise the portals
// are tried from the last added, with the point moved into each portal's coordinates; the right
// and bottom edges are exclusive. Example: a portal at (10,20) sized 50×40 receives (30,30) as
// (20,10), while (60,30) falls outside it.
std::shared_ptr<platform::View> MRWebViewContainer::hitTest(platform::Point point, const platform::Event* event) {
    for (const auto& rect : ignoredRects_)
        if (rect.contains(point))
            return platform::View::hitTest(point, event);
    for (auto it = portalViews_.rbegin(); it != portalViews_.rend(); ++it) {
        const auto f = (*it)->frame();
        if (point.x >= f.x() && point.y >= f.y() && point.x < f.x() + f.width() && point.y < f.y() + f.height())
            if (auto hit = (*it)->hitTest({point.x - f.x(), point.y - f.y()}, event))
                return hit;
    }
    return platform::View::hitTest(point, event);
}

} // namespace vellum
