// The root screen's pass-key panel and the way into the settings screen.
#include "app/FerrowickAppDelegate.h"
#include "app/RootViewController.h"
#include "app/SettingsView.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/NavigationController.h"

namespace app {
namespace {

constexpr const char* kShowPanelAnimation = "pass";
constexpr const char* kHidePanelAnimation = "view";
constexpr const char* kShakeAnimation = "identifier";
constexpr const char* kShakeContext = "shake";
constexpr double kShakeOffset = 10;
constexpr double kShakeDuration = 0.1;
constexpr double kShakeRepeats = 3;
constexpr const char* kFadePanelAnimation = "alpha";
constexpr const char* kFadePanelContext = "zero";
constexpr double kFadePanelDuration = 0.6;

// An unset key reads as empty, and with an empty key the pass-key panel never slides in.
std::string storedPassKey() {
    return platform::UserDefaults::standard().stringForKey(kPassKeyKey).value_or("");
}

// Moves the view by dy from its current frame, animated; showing and hiding pass opposite dy
// values, so the panel returns to where it started.
void slide(platform::View& view, const char* animation, double dy, double duration) {
    platform::View::beginAnimations(animation);
    platform::View::setAnimationDuration(duration);
    view.setFrame(view.frame().offsetBy(0, dy));
    platform::View::commitAnimations();
}

} // namespace

// Polls every kAlertPollInterval until isAlertNo is set; then, only if a pass key is stored, it
// focuses the field and slides the panel in.
void RootViewController::checkForAlert() {
    if (!isAlertNo) {
        // The launch pop-up or launch image is still up: look again in a second.
        auto self = sharedRoot();
        platform::RunLoop::main().performAfter(
            kAlertPollInterval, [self] { self->checkForAlert(); }, this, "checkForAlert");
        return;
    }
    if (storedPassKey().empty())
        return;
    pass1->becomeFirstResponder();
    slide(*passCodeView, kShowPanelAnimation, kPassCodeSlide, kPassCodeSlideDuration);
}

void RootViewController::passCodeDone() {
    // A match unlocks: the lock-held buttons are enabled, the keyboard goes away, the panel slides
    // back by the same amount, and the table and navigation bar return.
    if (pass1->text() == storedPassKey()) {
        locked_ = false;
        enableLockHeldButtons();
        pass1->resignFirstResponder();
        slide(*passCodeView, kHidePanelAnimation, -kPassCodeSlide, kPassCodeSlideDuration);
        fileTable->setHidden(false);
        if (auto nav = navigationController())
            nav->navigationBar().setUserInteractionEnabled(true);
        return;
    }
    // A wrong key clears the field and shakes the panel on a later pass of the main run loop.
    pass1->setText("");
    auto self = sharedRoot();
    platform::RunLoop::main().perform([self] { self->shakeEffect(); });
}

void RootViewController::shakeEffect() {
    // Jumps the panel 10 points sideways, then animates back to the identity transform, reversing
    // and repeating three times at 0.1 s per pass.
    passCodeView->setTransform(platform::AffineTransform::makeTranslation(kShakeOffset, 0));
    platform::View::beginAnimations(kShakeAnimation, kShakeContext);
    platform::View::setAnimationDuration(kShakeDuration);
    platform::View::setAnimationRepeatCount(kShakeRepeats);
    platform::View::setAnimationRepeatAutoreverses(true);
    passCodeView->setTransform(platform::AffineTransform::makeScale(1, 1));
    platform::View::commitAnimations();
}

// Cancel only fades the panel out; locked_ is unchanged, so the lock-held buttons stay disabled.
void RootViewController::done() {
    platform::View::beginAnimations(kFadePanelAnimation, kFadePanelContext);
    platform::View::setAnimationDuration(kFadePanelDuration);
    passCodeView->setAlpha(0);
    platform::View::commitAnimations();
}

void RootViewController::passCodePanelReturns() {
    // Brings back a faded-out panel, and only while the list is still locked.
    if (!locked_ || passCodeView->alpha() > 0)
        return;
    passCodeView->setAlpha(1);
    // Before the launch screen has gone the panel has not slid in yet; checkForAlert will.
    if (isAlertNo && !storedPassKey().empty())
        pass1->becomeFirstResponder();
}

void RootViewController::enableLockHeldButtons() {
    // Lock-held buttons are enabled exactly when the list is unlocked.
    for (const auto& button : lockHeldButtons)
        button->setEnabled(!locked_);
}

void RootViewController::setting() {
    // The settings can turn the lock off or set a new key: not while the list is locked.
    if (locked_)
        return;
    moveBannerHost(layout::bannerHostAsideY());
    auto settings = std::make_shared<SettingsView>();
    presentModalViewController(platform::NavigationController::create(settings), true);
}

} // namespace app
