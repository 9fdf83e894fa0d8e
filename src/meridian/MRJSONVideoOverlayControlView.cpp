/*
 * Lays the video ad's buttons and an optional countdown over the player and times when they show.
 * create builds each listed button and gives any way-out button a black backing and a two-band
 * rim. If no way out can show, it adds its own titled one. showButtons schedules each entry's
 * fade-in on the main run loop under a per-entry name, and a finished fade-in schedules a fade to
 * the end opacity after the button's inactivity timeout. Touches and tap notifications bring every
 * button back and restart those timeouts, while videoFinishedPlaying cancels all of it and keeps
 * every button shown until restart.
 */
#include "meridian/MRJSONVideoOverlayControlView.h"

#include <algorithm>

#include "meridian/MRCommon.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/GraphicsContext.h"

namespace meridian {

namespace {

// The rim round the way out: a light band outside a dark one, just outside the button, which
// it follows in size; nothing while the button has no size (its picture never came).
class WayOutRim : public platform::View {
public:
    // Grows the button's bounds by two bands on every side, so the rim sits just outside the
    // button. It resizes with the button and ignores touches.
    explicit WayOutRim(const platform::Rect& buttonBounds)
        : View(buttonBounds.insetBy(-2 * MRJSONVideoOverlayControlView::kWayOutRimBand,
                                    -2 * MRJSONVideoOverlayControlView::kWayOutRimBand)) {
        setUserInteractionEnabled(false);
        setAutoresizingMask(platform::Autoresizing::FlexibleWidth | platform::Autoresizing::FlexibleHeight);
    }

    // An even-odd fill of two nested rects paints only the ring between them: white in the outer
    // band and black in the inner one. With band b, the rim is 4b larger than the button in each
    // dimension, and its innermost edge meets the button's edge.
    void drawPicture(platform::GraphicsContext& g) const override {
        const View* button = superviewPointer();
        if (!button || button->bounds().isEmpty())
            return;
        constexpr double band = MRJSONVideoOverlayControlView::kWayOutRimBand;
        const platform::Rect outer = bounds();
        const platform::Rect middle = outer.insetBy(band, band);
        const platform::Rect inner = middle.insetBy(band, band);
        g.setFillColor(platform::Color::whiteColor());
        g.beginPath();
        g.addRect(outer);
        g.addRect(middle);
        g.eoFillPath();
        g.setFillColor(platform::Color::blackColor());
        g.beginPath();
        g.addRect(middle);
        g.addRect(inner);
        g.eoFillPath();
    }
};

// Gives the way out its backing and rim (once per built button).
void markWayOut(platform::Button& button) {
    // An existing rim means the button was already marked, so a button built more than once gets a
    // single rim.
    for (const auto& sub : button.subviews())
        if (dynamic_cast<const WayOutRim*>(sub.get()))
            return;
    button.setBackgroundColor(platform::Color::blackColor());
    button.addSubview(std::make_shared<WayOutRim>(button.bounds()));
}

} // namespace

// A button is a way out only when its tap URL's text is exactly kMREndVideoCommand; a button with
// no tap URL never is.
bool MRJSONVideoOverlayControlView::isWayOut(const MRJSONVideoButton& button) {
    return button.tapURL() && button.tapURL()->absoluteString() == kMREndVideoCommand;
}

// Builds the fallback way out from the same JSON shape the ad's buttons use: a titled 60 × 30
// button at 8, 8 with a start and end opacity of 1.
std::shared_ptr<MRJSONVideoButton> MRJSONVideoOverlayControlView::makeOwnWayOut() {
    platform::Dictionary json;
    json["title"] = platform::Value(std::string(kOwnWayOutTitle));
    json["url"] = platform::Value(std::string(kMREndVideoCommand));
    json["x-location"] = platform::Value(8.0);
    json["y-location"] = platform::Value(8.0);
    json["width"] = platform::Value(60.0);
    json["height"] = platform::Value(30.0);
    json["fontSize"] = platform::Value(14.0);
    platform::Dictionary opacity;
    opacity["start"] = platform::Value(1.0);
    opacity["end"] = platform::Value(1.0);
    json["opacity"] = platform::Value(std::move(opacity));
    return MRJSONVideoButton::initWithJSONButton(json);
}

// Way outs never go below kWayOutOpacity, so a requested end opacity of 0 becomes kWayOutOpacity
// for them.
double MRJSONVideoOverlayControlView::opacityFor(const Entry& entry, double requested) const {
    return isWayOut(*entry.videoButton) ? std::max(requested, kWayOutOpacity) : requested;
}

double MRJSONVideoOverlayControlView::appearanceDelayFor(const Entry& entry) {
    const double requested = entry.videoButton->appearanceDelay();
    if (!isWayOut(*entry.videoButton))
        return requested;
    // A delay that is not a number comes at the latest too.
    return requested <= kWayOutLatestAppearance ? requested : kWayOutLatestAppearance;
}

// One aliasing pointer makes this view every button's delegate. Buttons that yield no platform
// button stay in jsonVideoButtons_ but are left out of buttons_, so indexes refer to buttons_
// only.
std::shared_ptr<MRJSONVideoOverlayControlView>
MRJSONVideoOverlayControlView::create(const platform::Rect& frame,
                                      std::vector<std::shared_ptr<MRJSONVideoButton>> jsonVideoButtons,
                                      bool showCountdownHUD,
                                      std::weak_ptr<MRJSONVideoOverlayControlViewDelegate> delegate) {
    std::shared_ptr<MRJSONVideoOverlayControlView> view(new MRJSONVideoOverlayControlView(frame));
    view->delegate_ = std::move(delegate);
    view->jsonVideoButtons_ = std::move(jsonVideoButtons);
    // A white background with zero alpha lets the video show through.
    view->setBackgroundColor(platform::Color::white(1.0, 0.0));
    std::shared_ptr<MRJSONVideoButtonDelegate> asButtonDelegate(view, static_cast<MRJSONVideoButtonDelegate*>(view.get()));
    // Builds a listed button (a way out with its backing and rim); null when it has none.
    auto build = [&](const std::shared_ptr<MRJSONVideoButton>& videoButton) {
        videoButton->setDelegate(asButtonDelegate);
        auto button = videoButton->button();
        if (button && isWayOut(*videoButton))
            markWayOut(*button);
        return button;
    };
    for (const auto& videoButton : view->jsonVideoButtons_)
        if (videoButton)
            if (auto button = build(videoButton))
                view->buttons_.push_back(Entry{videoButton, button});
    // A way out that can show: a titled one, or one whose picture is here or on its way.
    if (std::none_of(view->buttons_.begin(), view->buttons_.end(), [](const Entry& e) {
            return isWayOut(*e.videoButton) &&
                   (!e.videoButton->title().empty() || e.videoButton->imageData() ||
                    e.videoButton->isFetchingImage());
        })) {
        // First in the list: the ad's own buttons, added after it, are drawn over it.
        auto own = makeOwnWayOut();
        view->jsonVideoButtons_.insert(view->jsonVideoButtons_.begin(), own);
        view->buttons_.insert(view->buttons_.begin(), Entry{own, build(own)});
    }
    if (showCountdownHUD)
        view->createAndShowCountdownLabel();
    std::weak_ptr<MRJSONVideoOverlayControlView> weak = view;
    // A tap notification from any sender brings back every button. It is registered with this view
    // as owner, so the destructor removes it.
    platform::NotificationCenter::defaultCenter().addObserver(
        MRJSONVideoButton::kButtonWasTappedNotification,
        [weak](const platform::Notification&) {
            if (auto v = weak.lock())
                v->videoButtonWasTapped();
        },
        nullptr, view.get());
    return view;
}

// Cancels every pending fade-in and timeout aimed at this view, as well as the tap observer.
MRJSONVideoOverlayControlView::~MRJSONVideoOverlayControlView() {
    platform::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    platform::RunLoop::main().cancelPerforms(this);
}

// Per-entry names let one button's timeout or fade-in be cancelled without touching the others.
// Entries are indexes into buttons_, which does not change after create.
std::string MRJSONVideoOverlayControlView::timeoutName(std::size_t entry) {
    return "timeoutButton:" + std::to_string(entry);
}

std::string MRJSONVideoOverlayControlView::fadeInName(std::size_t entry) {
    return "fadeInButton:" + std::to_string(entry);
}

// Creates at most one label, placed kCountdownRightInset in from the frame's right edge; the video
// view replaces its starting text.
void MRJSONVideoOverlayControlView::createAndShowCountdownLabel() {
    if (countdownLabel_)
        return;
    countdownLabel_ = std::make_shared<platform::Label>(
        platform::Rect(frame().width() - kCountdownRightInset, 0, kCountdownWidth, kCountdownHeight));
    countdownLabel_->setTextColor(platform::Color::whiteColor());
    countdownLabel_->setFont(platform::Font::systemFont(kCountdownFontSize));
    countdownLabel_->setAdjustsFontSizeToFitWidth(true);
    countdownLabel_->setTextAlignment(platform::TextAlignment::Right);
    countdownLabel_->setBackgroundColor(platform::Color::clearColor());
    countdownLabel_->setText(std::string(kCountdownStartText));
    addSubview(countdownLabel_);
}

// Each entry's fade-in is scheduled after its own appearance delay. The closure carries a weak
// pointer and an index, which fadeInButton checks again.
void MRJSONVideoOverlayControlView::showButtons() {
    std::weak_ptr<MRJSONVideoOverlayControlView> weak = self();
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        platform::RunLoop::main().performAfter(
            appearanceDelayFor(buttons_[i]),
            [weak, i] {
                if (auto v = weak.lock())
                    v->fadeInButton(i);
            },
            this, fadeInName(i));
}

void MRJSONVideoOverlayControlView::fadeInButton(std::size_t entry) {
    if (entry >= buttons_.size())
        return;
    const auto& e = buttons_[entry];
    // A button is added transparent only when it is not already shown, so a repeated fade-in
    // animates from its current alpha.
    if (e.button->superview().get() != this) {
        e.button->setAlpha(0);
        addSubview(e.button);
    }
    // Only fade-ins ask for the stop callback, which schedules the button's timeout by matching
    // the animation id.
    fadeButton(*e.button, opacityFor(e, e.videoButton->startOpacity()), e.videoButton->fadeDuration(),
               e.videoButton->animationId(), true);
}

void MRJSONVideoOverlayControlView::fadeButton(platform::View& view, double opacity, double duration,
                                               const std::string& animationId, bool performCallbackOnStop) {
    View::beginAnimations(animationId);
    View::setAnimationDuration(duration);
    if (performCallbackOnStop) {
        std::weak_ptr<MRJSONVideoOverlayControlView> weak = self();
        View::setAnimationDidStop([weak](const std::string& name, bool) {
            if (auto v = weak.lock())
                v->animationDidStop(name);
        });
    }
    view.setAlpha(opacity);
    View::commitAnimations();
}

// Only the first entry whose animation id matches gets a timeout.
void MRJSONVideoOverlayControlView::animationDidStop(const std::string& animationId) {
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i].videoButton->animationId() == animationId) {
            scheduleTimeout(i);
            return;
        }
}

// After inactivityTimeout the button fades to its end opacity; the name lets touches cancel the
// fade.
void MRJSONVideoOverlayControlView::scheduleTimeout(std::size_t entry) {
    std::weak_ptr<MRJSONVideoOverlayControlView> weak = self();
    platform::RunLoop::main().performAfter(
        buttons_[entry].videoButton->inactivityTimeout(),
        [weak, entry] {
            if (auto v = weak.lock())
                v->timeoutButton(entry);
        },
        this, timeoutName(entry));
}

// After the finish, timeouts already queued are ignored, so the buttons stay at their start
// opacity.
void MRJSONVideoOverlayControlView::timeoutButton(std::size_t entry) {
    if (entry >= buttons_.size() || videoFinishedPlaying_)
        return;
    const auto& e = buttons_[entry];
    fadeButton(*e.button, opacityFor(e, e.videoButton->endOpacity()), e.videoButton->fadeDuration());
}

// Cancels pending fade-outs and snaps every button to its start opacity without animation. Buttons
// not yet in the view only get their alpha set.
void MRJSONVideoOverlayControlView::fadeInButtons() {
    if (videoFinishedPlaying_)
        return;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        platform::RunLoop::main().cancelPerforms(this, timeoutName(i));
        buttons_[i].button->setAlpha(opacityFor(buttons_[i], buttons_[i].videoButton->startOpacity()));
    }
}

// Cancels only the timeouts that startTimeouts recorded; timeouts scheduled at the end of a
// fade-in are not in timeoutTimers_.
void MRJSONVideoOverlayControlView::stopTimeouts() {
    for (auto entry : timeoutTimers_)
        platform::RunLoop::main().cancelPerforms(this, timeoutName(entry));
    timeoutTimers_.clear();
}

// Schedules a fresh timeout for every entry, including buttons not yet faded in, and records each
// index for stopTimeouts.
void MRJSONVideoOverlayControlView::startTimeouts() {
    if (videoFinishedPlaying_)
        return;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        scheduleTimeout(i);
        timeoutTimers_.push_back(i);
    }
}

void MRJSONVideoOverlayControlView::videoFinishedPlaying() {
    stopTimeouts();
    // Fade-outs scheduled at the end of a fade-in, and fade-ins still to come, would undo
    // "every button shown from now on": they are cancelled too.
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        platform::RunLoop::main().cancelPerforms(this, timeoutName(i));
        platform::RunLoop::main().cancelPerforms(this, fadeInName(i));
    }
    if (countdownLabel_) {
        countdownLabel_->removeFromSuperview();
        countdownLabel_.reset();
    }
    videoFinishedPlaying_ = true;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        auto& e = buttons_[i];
        e.button->setAlpha(opacityFor(e, e.videoButton->startOpacity()));
        if (e.button->superview().get() == this)
            continue;
        // A button not yet shown is inserted below the next entry, so later entries keep drawing
        // above earlier ones.
        if (i + 1 < buttons_.size())
            insertSubviewBelow(e.button, buttons_[i + 1].button.get());
        else
            addSubview(e.button);
    }
}

// Cancels everything pending and takes every button off the view at its start opacity. It then
// schedules the fade-ins again and brings back the countdown that videoFinishedPlaying removed.
void MRJSONVideoOverlayControlView::restart() {
    if (!buttons_.empty()) {
        for (std::size_t i = 0; i < buttons_.size(); ++i) {
            platform::RunLoop::main().cancelPerforms(this, timeoutName(i));
            platform::RunLoop::main().cancelPerforms(this, fadeInName(i));
        }
        timeoutTimers_.clear();
    }
    videoFinishedPlaying_ = false;
    for (auto& e : buttons_) {
        e.button->removeFromSuperview();
        e.button->setAlpha(opacityFor(e, e.videoButton->startOpacity()));
    }
    showButtons();
    createAndShowCountdownLabel();
}

// A touch shows every button and holds off their fade-outs until it ends.
void MRJSONVideoOverlayControlView::touchesBegan(const platform::TouchSet& touches, const platform::Event& event) {
    View::touchesBegan(touches, event);
    fadeInButtons();
    stopTimeouts();
}

// Lifting the touch starts fresh timeouts for every button.
void MRJSONVideoOverlayControlView::touchesEnded(const platform::TouchSet& touches, const platform::Event& event) {
    View::touchesEnded(touches, event);
    stopTimeouts();
    startTimeouts();
}

// A cancelled touch ends the same way as a lifted one.
void MRJSONVideoOverlayControlView::touchesCancelled(const platform::TouchSet& touches, const platform::Event& event) {
    View::touchesCancelled(touches, event);
    stopTimeouts();
    startTimeouts();
}

// A tap notification acts like a complete touch.
void MRJSONVideoOverlayControlView::videoButtonWasTapped() {
    fadeInButtons();
    stopTimeouts();
    startTimeouts();
}

// keep holds the overlay while the delegate handles the tap.
void MRJSONVideoOverlayControlView::jsonVideoButtonWasTapped(MRJSONVideoButton& button) {
    auto keep = sharedView();
    if (auto d = delegate_.lock())
        d->jsonVideoButtonWasTapped(button, *this);
}

} // namespace meridian
