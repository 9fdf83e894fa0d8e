/*
 * Keeps one lazily created, initially hidden full-screen window that takes an ad controller's
 * view, slides it up over the app and later puts it back. displayController stores the controller,
 * then either opens at once or first fades a banner's container out. Each next step runs from an
 * animation completion, told apart by its ID and reached through a weak pointer. dismissAnimated
 * runs the reverse, through collapseAnimated or a window fade, to didDisappearAnimated. That step
 * reparents the view, shows the app window again and clears the displaying mark, either at once or
 * after kDisplayingClearDelay. The mark is the only state guarded by the lock; status bar and
 * orientation state is saved on the way in and restored on the way out.
 */
#include "cobalt/CBFullScreenAdWindow.h"

#include <any>

#include "cobalt/CBAdView.h"
#include "cobalt/CBController.h"
#include "cobalt/CBFullScreenAdController.h"
#include "cobalt/CBUtil.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Accelerometer.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"

namespace cobalt {
namespace {

// Function-local static, so the slot exists from first use; shared() fills it, while
// existingWindow() and resetForTesting() only read or empty it.
std::shared_ptr<CBFullScreenAdWindow>& sharedSlot() {
    static std::shared_ptr<CBFullScreenAdWindow> window;
    return window;
}

platform::Rect screenBounds() { return platform::Screen::main().bounds(); }

// The orientation codes for which no rotation is applied: orientation changes are then ignored and
// layout keeps the app's root transform.
bool isFlatOrUnknown(int orientation) { return orientation == 0 || orientation == 5 || orientation == 6; }

} // namespace

std::shared_ptr<CBFullScreenAdWindow> CBFullScreenAdWindow::shared() {
    auto& window = sharedSlot();
    // Created on the first call only; later calls return the same window until resetForTesting
    // empties the slot.
    if (!window)
        window = std::make_shared<CBFullScreenAdWindow>();
    return window;
}

std::shared_ptr<CBFullScreenAdWindow> CBFullScreenAdWindow::existingWindow() { return sharedSlot(); }

void CBFullScreenAdWindow::resetForTesting() {
    // Undoes a live presentation's observer, timer and content before the slot drops its
    // reference.
    if (auto window = sharedSlot()) {
        window->stopListeningToDeviceOrientationNotifications();
        if (window->m_displayingTimer)
            window->m_displayingTimer->invalidate();
        window->m_contentController.reset();
        window->m_isPresenting = false;
        window->setHidden(true);
    }
    sharedSlot().reset();
}

// Sized to the screen, black and hidden until openPresentation shows it; subviews are not resized
// automatically because layoutInterfaceWithAnimation sets the content frame itself.
CBFullScreenAdWindow::CBFullScreenAdWindow() : Window(screenBounds()) {
    setBackgroundColor(platform::Color::blackColor());
    setAutoresizesSubviews(false);
    setHidden(true);
}

// Removes every registration made with this window as the observer token, including the
// orientation observer if stop was never called.
CBFullScreenAdWindow::~CBFullScreenAdWindow() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

// ---- The displaying mark ----

bool CBFullScreenAdWindow::isDisplaying() const {
    std::lock_guard lock(m_lock);
    return m_isDisplaying;
}

void CBFullScreenAdWindow::setIsDisplaying(bool displaying) {
    {
        std::lock_guard lock(m_lock);
        if (m_isDisplaying != displaying)
            m_isDisplaying = displaying;
    }
    // The controller is told outside the lock and on every call, even when the mark did not
    // change.
    if (auto controller = CBController::existing())
        controller->fullScreenAdWindowIsDisplaying(displaying);
}

bool CBFullScreenAdWindow::markDisplayingIfIdle(bool alsoRequired) {
    {
        std::lock_guard lock(m_lock);
        // Check and set happen under one lock, so of two concurrent callers only one gets true;
        // with alsoRequired false nothing changes. The notification follows only on success.
        if (m_isDisplaying || !alsoRequired)
            return false;
        m_isDisplaying = true;
    }
    if (auto controller = CBController::existing())
        controller->fullScreenAdWindowIsDisplaying(true);
    return true;
}

// ---- Presentation ----

std::weak_ptr<CBFullScreenAdWindow> CBFullScreenAdWindow::weakSelf() {
    // Built from the window's own shared ownership, so callbacks holding it do nothing once the
    // window is destroyed.
    return std::static_pointer_cast<CBFullScreenAdWindow>(sharedWindow());
}

bool CBFullScreenAdWindow::contentIsBanner() const {
    // Banner content is a controller that does not own the full-screen slot; no controller at all
    // counts as not a banner.
    return m_contentController && !m_contentController->controlsFullScreenSlot();
}

bool CBFullScreenAdWindow::contentIsBannerAd() const {
    // A banner whose content is kept on dismissal; only this kind gets the expand and collapse
    // callbacks and has its container faded back in.
    return contentIsBanner() && !m_contentController->shouldWipeContentOnDismiss();
}

void CBFullScreenAdWindow::displayController(const std::shared_ptr<CBAdViewInternal>& controller) {
    if (!controller)
        return;
    // Touches stay off until the expand animation ends or the dismissal finishes.
    setUserInteractionEnabled(false);
    m_contentController = controller;
    // Saved so didDisappearAnimated can put a banner view back where it was and as it was.
    m_prevSuperview = controller->view()->superview();
    m_prevTransform = controller->view()->transform();
    // Cleared for this presentation; a non-animated dismissal sets it so that late presentation
    // callbacks stop.
    m_wasForceDismissed = false;
    m_isPresenting = true;
    beginListeningToDeviceOrientationNotifications();
    // Announced as the presentation starts, before a banner's fade out: the host holds its
    // layout from here (nothing replaces the banner while it fades). Every announcement is
    // ended by the dismissal's, also when the content is dismissed before it is up.
    controller->fullScreenAdWindowWillOpen();
    // Non-banner content opens at once; a banner first fades its container to alpha 0 and opens
    // from the kContentFadeOut completion.
    if (!contentIsBanner()) {
        openPresentation();
        return;
    }
    auto container = controller->containerView();
    std::weak_ptr<CBFullScreenAdWindow> weak = weakSelf();
    platform::AnimationOptions fade(kContentFadeOut, kAnimationDuration);
    platform::View::animate(
        fade, [&] { container->setAlpha(0); },
        [weak](const std::string& id, bool finished) {
            if (auto self = weak.lock())
                self->presentControllerAnimationDidStop(id, finished);
        });
}

void CBFullScreenAdWindow::openPresentation() {
    auto& app = platform::Application::shared();
    // Only a key window other than this one is remembered as the app window.
    if (auto key = app.keyWindow(); key && key.get() != this)
        m_appWindow = key;
    hideStatusBarAnimated(true);
    platform::Rect frame = screenBounds();
    // Starts one screen height below the visible area and transparent: with a 480-point screen the
    // origin starts at y 480 and the animation brings it to 0.
    frame.origin.y += frame.size.height;
    setFrame(frame);
    setAlpha(0);
    // Index 0 puts the content under any other subview; the helper also lays it out at once for
    // the current orientation.
    insertSubviewAtIndex(m_contentController->view(), 0);
    if (contentIsBannerAd())
        m_contentController->adViewWillExpand();
    std::weak_ptr<CBFullScreenAdWindow> weak = weakSelf();
    platform::AnimationOptions expand(kExpand, kAnimationDuration);
    platform::View::animate(
        expand,
        [&] {
            setAlpha(1.0);
            setFrame(screenBounds());
            makeKeyAndVisible();
        },
        [weak](const std::string& id, bool finished) {
            if (auto self = weak.lock())
                self->presentControllerAnimationDidStop(id, finished);
        });
}

// Only the two presentation IDs act, and the finished flag is ignored; after a forced dismissal,
// or once the content is cleared, late completions do nothing.
void CBFullScreenAdWindow::presentControllerAnimationDidStop(const std::string& animationID, bool) {
    if (m_wasForceDismissed || !m_contentController)
        return;
    if (animationID == kContentFadeOut) {
        openPresentation();
        return;
    }
    if (animationID != kExpand)
        return;
    // From here the presentation is over, so a return to the foreground takes the key-window path
    // instead of the in-progress one.
    m_isPresenting = false;
    // A banner that wipes its content on dismissal goes into browser mode with the app window
    // hidden under it; didDisappearAnimated shows that window again.
    if (contentIsBanner() && m_contentController->shouldWipeContentOnDismiss()) {
        m_contentController->prepareAdViewBrowserMode(true);
        if (auto host = appWindow())
            host->setHidden(true);
    }
    setUserInteractionEnabled(true);
}

void CBFullScreenAdWindow::insertSubviewAtIndex(const std::shared_ptr<platform::View>& view, std::size_t index) {
    insertSubview(view, index);
    layoutInterfaceWithAnimation(false);
}

// ---- Dismissal ----

void CBFullScreenAdWindow::dismissAnimated(bool animated) {
    // Without animation no presentation completion may run afterwards, so the forced flag makes
    // those completions return early.
    if (!animated)
        m_wasForceDismissed = true;
    m_isPresenting = false;
    setUserInteractionEnabled(false);
    stopListeningToDeviceOrientationNotifications();
    restoreStatusBarAnimated(animated);
    auto content = m_contentController;
    if (content)
        content->fullScreenAdWindowWillClose();
    // Banners collapse back into the host layout. Full-screen content fades out over the app
    // window, which is unhidden at alpha 0 and faded back to its own alpha.
    if (contentIsBanner()) {
        collapseAnimated(animated);
        return;
    }
    auto host = appWindow();
    // Read before it is zeroed so the animation restores the alpha the app had, or 1 when there is
    // no app window.
    const double hostAlpha = host ? host->alpha() : 1.0;
    if (host) {
        host->setAlpha(0);
        host->setHidden(false);
    }
    std::weak_ptr<CBFullScreenAdWindow> weak = weakSelf();
    auto changes = [&] {
        setAlpha(0);
        platform::Rect frame = this->frame();
        frame.origin.y += frame.size.height;
        setFrame(frame);
        if (host)
            host->setAlpha(hostAlpha);
    };
    // Same end state without animation, followed directly by the cleanup the completion would run.
    if (!animated) {
        changes();
        didDisappearAnimated(false);
        return;
    }
    platform::AnimationOptions fade(kWindowFadeOut, kAnimationDuration);
    platform::View::animate(fade, changes, [weak](const std::string& id, bool finished) {
        if (auto self = weak.lock())
            self->dismissControllerAnimationDidStop(id, finished);
    });
}

void CBFullScreenAdWindow::collapseAnimated(bool animated) {
    auto changes = [&] {
        setAlpha(0);
        platform::Rect frame = this->frame();
        // Absolute, unlike dismissAnimated's offset: the origin goes to y equal to the window
        // height, for example 480 for a 480-point window, wherever the frame was.
        frame.origin.y = frame.size.height;
        setFrame(frame);
    };
    if (!animated) {
        changes();
        didDisappearAnimated(false);
        return;
    }
    std::weak_ptr<CBFullScreenAdWindow> weak = weakSelf();
    platform::AnimationOptions fade(kWindowFadeOut, kAnimationDuration);
    platform::View::animate(fade, changes, [weak](const std::string& id, bool finished) {
        if (auto self = weak.lock())
            self->dismissControllerAnimationDidStop(id, finished);
    });
}

void CBFullScreenAdWindow::dismissControllerAnimationDidStop(const std::string& animationID, bool) {
    // didDisappearAnimated's own kContentFadeIn also completes here and is ignored, so the cleanup
    // runs once per dismissal.
    if (animationID == kWindowFadeOut)
        didDisappearAnimated(true);
}

void CBFullScreenAdWindow::didDisappearAnimated(bool animated) {
    // Content and its banner-ad state are read before the controller is cleared at the end.
    auto content = m_contentController;
    const bool bannerAd = contentIsBannerAd();
    if (bannerAd)
        content->adViewDidCollapse();
    // Only when the window still has subviews, so a dismissal that came before openPresentation
    // inserted the view leaves a banner where it is.
    if (content && !subviews().empty()) {
        auto view = content->view();
        if (contentIsBanner()) {
            // A banner goes back to its saved transform and superview at index 0, or is detached
            // if that superview is gone; its container starts at alpha 0 for the fade-in below.
            view->setTransform(m_prevTransform);
            if (auto previous = m_prevSuperview.lock())
                previous->insertSubview(view, 0);
            else
                view->removeFromSuperview();
            if (auto container = content->containerView())
                container->setAlpha(0);
        } else {
            view->removeFromSuperview();
        }
    }
    setHidden(true);
    // The app window, hidden for browser mode or shown under the fade, is made visible and key
    // again.
    if (auto host = appWindow()) {
        host->setHidden(false);
        host->makeKeyAndVisible();
    }
    // Only banner ads fade back in; a banner that wipes its content keeps its container at alpha
    // 0.
    if (bannerAd) {
        if (auto container = content->containerView()) {
            if (animated) {
                platform::AnimationOptions fade(kContentFadeIn, kAnimationDuration);
                std::weak_ptr<CBFullScreenAdWindow> weak = weakSelf();
                platform::View::animate(fade, [&] { container->setAlpha(1.0); },
                                        [weak](const std::string& id, bool finished) {
                                            if (auto self = weak.lock())
                                                self->dismissControllerAnimationDidStop(id, finished);
                                        });
            } else {
                container->setAlpha(1.0);
            }
        }
    }
    // With the controller cleared, later orientation and presentation callbacks return early.
    m_contentController.reset();
    m_appWindow.reset();
    setUserInteractionEnabled(true);
    // Without animation the mark clears now. Otherwise it clears after kDisplayingClearDelay, and
    // any earlier pending clear is invalidated so only the latest dismissal's timer runs.
    if (!animated) {
        setIsDisplaying(false);
        return;
    }
    if (m_displayingTimer)
        m_displayingTimer->invalidate();
    std::weak_ptr<CBFullScreenAdWindow> weak = weakSelf();
    m_displayingTimer = platform::Timer::scheduled(kDisplayingClearDelay, false, [weak](platform::Timer&) {
        if (auto self = weak.lock())
            self->setIsDisplaying(false);
    });
}

// ---- Orientation ----

void CBFullScreenAdWindow::beginListeningToDeviceOrientationNotifications() {
    // A second begin adds no second observer and does not overwrite the saved generating state.
    if (m_listeningToOrientation)
        return;
    m_listeningToOrientation = true;
    auto& device = platform::Device::current();
    // Remembered so that stop ends generation only if this window started it.
    m_prevGeneratingDeviceOrientationNotifications = device.isGeneratingDeviceOrientationNotifications();
    if (!m_prevGeneratingDeviceOrientationNotifications)
        device.beginGeneratingDeviceOrientationNotifications();
    std::weak_ptr<CBFullScreenAdWindow> weak = weakSelf();
    platform::NotificationCenter::defaultCenter().addObserver(
        platform::kDeviceOrientationDidChangeNotification,
        [weak](const platform::Notification&) {
            if (auto self = weak.lock())
                self->deviceOrientationDidChange();
        },
        nullptr, this);
}

void CBFullScreenAdWindow::stopListeningToDeviceOrientationNotifications() {
    if (!m_listeningToOrientation)
        return;
    m_listeningToOrientation = false;
    platform::NotificationCenter::defaultCenter().removeObserver(this, platform::kDeviceOrientationDidChangeNotification);
    if (!m_prevGeneratingDeviceOrientationNotifications)
        platform::Device::current().endGeneratingDeviceOrientationNotifications();
}

void CBFullScreenAdWindow::deviceOrientationDidChange() {
    const int orientation = static_cast<int>(platform::Device::current().orientation());
    if (isFlatOrUnknown(orientation) || !m_contentController)
        return;
    auto accelerometerDelegate = platform::Accelerometer::sharedAccelerometer().delegate();
    // Content that is currently the accelerometer delegate is left untouched.
    if (accelerometerDelegate &&
        accelerometerDelegate.get() == static_cast<platform::AccelerometerDelegate*>(m_contentController.get()))
        return;
    // If there is an action sheet, the layout is not changed: a visible sheet is shown again
    // without its dismiss animation, and a hidden one still blocks the relayout.
    if (auto fullScreen = std::dynamic_pointer_cast<CBFullScreenAdController>(m_contentController)) {
        if (auto sheet = fullScreen->actionSheet()) {
            if (sheet->isVisible())
                fullScreen->displayActionSheetWithDismissAnimation(false);
            return;
        }
    }
    layoutInterfaceWithAnimation(true);
}

void CBFullScreenAdWindow::layoutInterfaceWithAnimation(bool animated) {
    if (!m_contentController)
        return;
    std::shared_ptr<platform::View> root;
    // The app window's first subview supplies the transform for orientations that have none of
    // their own.
    if (auto host = appWindow(); host && !host->subviews().empty())
        root = host->subviews().front();
    const int orientation = static_cast<int>(platform::Device::current().orientation());
    platform::AffineTransform transform = CBUtil::transformForOrientation(orientation);
    if (isFlatOrUnknown(orientation) && root)
        transform = root->transform();
    auto view = m_contentController->view();
    if (animated) {
        // The ID is empty and there is no completion, so a rotation never reaches the presentation
        // or dismissal handlers.
        platform::AnimationOptions rotate("", kRotationDuration);
        platform::View::animate(rotate, [&] { view->setTransform(transform); });
    } else {
        view->setTransform(transform);
    }
    // The frame is set after the transform and outside the animation, then the controller lays
    // itself out.
    view->setFrame(screenBounds());
    m_contentController->layout();
}

// ---- Status bar ----

std::shared_ptr<platform::View> CBFullScreenAdWindow::namedStatusBarWindow() const {
    auto controller = CBController::existing();
    // With no controller or no configured property name there is no named bar, and callers fall
    // back to the platform status bar calls.
    if (!controller || controller->sbwPropName().empty())
        return nullptr;
    std::any value = platform::Application::shared().valueForKey(controller->sbwPropName());
    // The property may hold a window or a plain view; any other type gives null.
    if (auto* window = std::any_cast<std::shared_ptr<platform::Window>>(&value))
        return *window;
    if (auto* view = std::any_cast<std::shared_ptr<platform::View>>(&value))
        return *view;
    return nullptr;
}

void CBFullScreenAdWindow::hideStatusBarAnimated(bool animated) {
    auto& app = platform::Application::shared();
    // The saved state doubles as the restore switch: true makes restoreStatusBarAnimated do
    // nothing.
    m_prevStatusBarHidden = app.isStatusBarHidden();
    if (m_prevStatusBarHidden)
        return;
    try {
        // A named status bar window is faded instead, and the platform status bar is then left as
        // it is.
        if (auto bar = namedStatusBarWindow()) {
            if (animated) {
                platform::AnimationOptions fade("", kStatusBarFadeDuration);
                platform::View::animate(fade, [&] { bar->setAlpha(0); });
            } else {
                bar->setAlpha(0);
            }
            return;
        }
    } catch (const std::exception& e) {
        // A property the application does not have: the platform's calls below do the work.
        platform::logLine(std::string("CBAdEngine: status bar window unavailable: ") + e.what());
    }
    const platform::Rect appFrame = platform::Screen::main().applicationFrame();
    auto host = appWindow();
    auto key = app.keyWindow();
    std::shared_ptr<platform::View> view = key && !key->subviews().empty() ? key->subviews().front() : nullptr;
    // Walks the first-subview chain from the key window for the view whose frame equals the
    // application frame in its superview's coordinates, and remembers it so restore can fit it
    // again once the bar shows.
    for (; view; view = view->subviews().empty() ? nullptr : view->subviews().front()) {
        auto superview = view->superview();
        platform::Rect wanted = appFrame;
        if (host && superview)
            wanted = host->convertRectTo(appFrame, superview.get());
        if (view->frame() == wanted) {
            m_hostAppFrameViewToRestore = view;
            break;
        }
    }
    app.setStatusBarHidden(true, animated ? platform::StatusBarAnimation::Fade : platform::StatusBarAnimation::None);
}

void CBFullScreenAdWindow::restoreStatusBarAnimated(bool animated) {
    if (m_prevStatusBarHidden)
        return;
    std::shared_ptr<platform::View> bar;
    try {
        bar = namedStatusBarWindow();
    } catch (const std::exception& e) {
        platform::logLine(std::string("CBAdEngine: status bar window unavailable: ") + e.what());
    }
    if (bar) {
        if (animated) {
            platform::AnimationOptions fade("", kStatusBarFadeDuration);
            platform::View::animate(fade, [&] { bar->setAlpha(1.0); });
        } else {
            bar->setAlpha(1.0);
        }
    } else {
        platform::Application::shared().setStatusBarHidden(
            false, animated ? platform::StatusBarAnimation::Fade : platform::StatusBarAnimation::None);
        // Fits the remembered view to the application frame as it is with the bar shown again.
        if (auto view = m_hostAppFrameViewToRestore.lock()) {
            const platform::Rect appFrame = platform::Screen::main().applicationFrame();
            auto host = appWindow();
            auto superview = view->superview();
            view->setFrame(host && superview ? host->convertRectTo(appFrame, superview.get()) : appFrame);
        }
        m_hostAppFrameViewToRestore.reset();
    }
    // Set so that a second restore, such as one from dismissal after a foreground restore, does
    // nothing.
    m_prevStatusBarHidden = true;
}

// ---- Foreground ----

void CBFullScreenAdWindow::applicationWillEnterForeground() {
    // A presentation still on its way in (a banner fading out before the window slides up)
    // finishes by itself and makes the window key then. The window stays displaying, so the
    // banners are not refreshed under it and the expanding ad keeps its touch and its Done.
    if (m_isPresenting && m_contentController) {
        setIsDisplaying(true);
        return;
    }
    // Displaying if this window is still key, or if the full-screen controller will show its
    // action sheet on return.
    bool displaying = isKeyWindow();
    if (auto fullScreen = std::dynamic_pointer_cast<CBFullScreenAdController>(m_contentController))
        displaying = displaying || fullScreen->shouldDisplayActionSheetOnEnterForeground();
    setIsDisplaying(displaying);
    auto host = appWindow();
    if (displaying) {
        if (host)
            host->setHidden(true);
        makeKeyAndVisible();
        // The remembered state keeps its meaning, "already hidden when the ad came up": the
        // bar this window hid is hidden again (should it show) and is still restored on
        // dismissal; a bar that was hidden before the ad, or has been restored already, is
        // left as it is.
        if (!m_prevStatusBarHidden) {
            // hideStatusBarAnimated overwrites the saved state with the bar's current one, for
            // example true when the bar stayed hidden, which would make restoreStatusBarAnimated a
            // no-op; the next line sets it back.
            hideStatusBarAnimated(false);
            m_prevStatusBarHidden = false;
        }
        return;
    }
    // Not displaying: the app window comes back and the status bar is restored without animation.
    if (host) {
        host->setHidden(false);
        host->makeKeyAndVisible();
    }
    restoreStatusBarAnimated(false);
}

} // namespace cobalt
