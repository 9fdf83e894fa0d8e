/*
 * Plays a cached video ad full screen over the application's window and reports each stage to a
 * weakly held delegate. create subscribes to the overlay's notifications.
 * loadFullScreenVideoFromURL clears any earlier player, then looks up the ad's cache record. It
 * either starts a download and reports the ad as failed, or builds a player, observes it, shows it
 * under the control overlay and plays it. While playing, a repeating timer drives
 * playbackTimerCheck, which updates the countdown and sends the tracking URLs filed under each
 * second. Player notifications route the end through showOnCompletionView and the endMovie
 * methods, and methods that call out hold a strong self() for the duration of the call.
 */
#include "meridian/MRJSONVideoAdView.h"

#include <cmath>

#include "meridian/MRCommon.h"
#include "meridian/MRLog.h"
#include "platform/foundation/Numbers.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

namespace meridian {

namespace {

// Keys read from the ad's JSON: "time" indexes the tracking entries and "urls" lists their
// addresses, while the last three are read from the onCompletion dictionary.
constexpr std::string_view kTimeKey = "time";
constexpr std::string_view kURLsKey = "urls";
constexpr std::string_view kStayInPlayerKey = "stayInPlayer";
constexpr std::string_view kURLKey = "url";
constexpr std::string_view kHTMLKey = "html";

// Names the player posts with itself as object, and the application's names the view follows
// while a player is shown.
constexpr std::array<const char*, 5> kPlayerNotifications = {
    platform::MPMoviePlayerPlaybackDidFinishNotification,
    platform::MPMoviePlayerPlaybackStateDidChangeNotification,
    platform::MPMoviePlayerLoadStateDidChangeNotification,
    platform::MPMoviePlayerWillEnterFullscreenNotification,
    platform::MPMoviePlayerDidExitFullscreenNotification,
};
// stopObservingPlayer walks both arrays, so any name that observePlayer registers must also be
// listed here or it will outlive the player.
constexpr std::array<const char*, 3> kApplicationNotifications = {
    platform::kApplicationWillResignActiveNotification,
    platform::kApplicationDidEnterBackgroundNotification,
    platform::kApplicationWillEnterForegroundNotification,
};

// countdownText(29) gives "29 seconds remaining..."; the count is printed as given, with no
// clamping here.
std::string countdownText(int seconds) {
    return std::to_string(seconds) + " seconds remaining...";
}

// Whole seconds of a duration from the reply (any size, NaN included).
int wholeSeconds(double seconds) {
    return platform::saturatingCast<int>(seconds);
}

// The playback timer's ticks fall on whole seconds of playback; a tick reads the second that
// is ending, so the first tick counts second 0 and the countdown loses one second per tick.
constexpr double kTickLead = 0.001;

// Prefers the key window and falls back to the first listed window; it is null when the
// application has none, and then showPlayer lays out against an empty rect and attaches the player
// view nowhere.
std::shared_ptr<platform::Window> targetWindow() {
    auto& app = platform::Application::shared();
    if (auto key = app.keyWindow())
        return key;
    auto windows = app.windows();
    return windows.empty() ? nullptr : windows.front();
}

} // namespace

// Construction happens after the shared_ptr exists because the observers are registered against
// it. The status bar's state is recorded now so an early destruction can restore it. The overlay
// closing resumes playback, and the overlay's status-bar request shows the bar only if it was
// visible before.
std::shared_ptr<MRJSONVideoAdView> MRJSONVideoAdView::create(const platform::Rect& frame,
                                                             std::weak_ptr<MRJSONVideoAdViewDelegate> delegate) {
    std::shared_ptr<MRJSONVideoAdView> view(new MRJSONVideoAdView(frame));
    view->delegate_ = std::move(delegate);
    view->isStatusBarHidden_ = platform::Application::shared().isStatusBarHidden();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.observe<MRJSONVideoAdView>(view, kMROverlayWillCloseNotification,
                                      [](MRJSONVideoAdView& v, const platform::Notification&) { v.overlayWasClosed(); });
    center.observe<MRJSONVideoAdView>(view, kMRShowStatusBarIfNeededFromVideoOverlayNotification,
                                      [](MRJSONVideoAdView& v, const platform::Notification&) { v.showStatusBar(); });
    return view;
}

// Removes every observer registered with this view as owner and stops the timer. If a player is
// still up, it restores a status bar that was visible before and detaches the player's view from
// the window.
MRJSONVideoAdView::~MRJSONVideoAdView() {
    platform::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
    if (playbackObserverTimer_)
        playbackObserverTimer_->invalidate();
    if (!isStatusBarHidden_ && player_)
        platform::Application::shared().setStatusBarHidden(false, false);
    if (player_)
        if (auto view = player_->view())
            view->removeFromSuperview();
}

// A null ad is still stored through the base class but is not reported to the delegate.
void MRJSONVideoAdView::setAd(std::shared_ptr<MRJSONAd> ad) {
    MRJSONBasicAdView::setAd(ad);
    if (!ad)
        return;
    if (auto d = delegate_.lock())
        d->videoAdDidLoadNewAd(*this, ad);
}

// A portrait status bar still yields landscape right; this value is what the landing-page requests
// in showOnCompletionView carry.
int MRJSONVideoAdView::orientationForVideo() {
    auto o = platform::Application::shared().statusBarOrientation();
    return platform::isLandscape(o) ? static_cast<int>(o) : static_cast<int>(platform::InterfaceOrientation::LandscapeRight);
}

bool MRJSONVideoAdView::loadFullScreenVideoFromURL(const std::optional<platform::URL>&) {
    // Keeps the view alive across the delegate calls below; it is also the owner shared by the
    // download delegate pointer built from it.
    auto keep = self();
    // Cleared so that the new player's first Playing state is reported again as videoAdStarted.
    firstPlay_ = false;
    // An earlier player is unhooked from the notifications before its view is removed, so its late
    // events cannot reach the handlers meant for the new one.
    if (player_) {
        stopObservingPlayer();
        if (auto view = player_->view())
            view->removeFromSuperview();
    }
    player_.reset();
    cache_.reset();
    auto currentAd = ad();
    if (!currentAd)
        return false;

    bool ready = false;
    // An archived record is reused and refreshed with the current ad, and it counts as playable
    // only if it is unexpired and fully downloaded. Without one, a new record is made, and a null
    // result means the cache refused the video.
    auto record = MRVideoCache::loadFromArchive(currentAd->videoId());
    if (record) {
        ready = !record->isCacheExpired() && record->isDownloadComplete();
        record->updateWithNewAd(currentAd);
    } else {
        record = MRVideoCache::initWithAd(currentAd);
        if (!record)
            return false;
    }
    cache_ = record;

    // Tracking entries are rebuilt for this ad, keyed by the "time" string. Entries without a
    // string time are dropped, and a later entry with the same time replaces an earlier one.
    logs_.clear();
    endLogsHaveBeenSent_ = false;
    if (const auto& entries = currentAd->logs())
        for (const auto& entry : *entries)
            if (const auto* dict = entry.dictionary())
                if (auto time = dict->find(kTimeKey); time != dict->end() && time->second.string())
                    logs_[*time->second.string()] = *dict;

    // An uncached video is reported as failed and handed to the record's download. The download's
    // delegate is this view, through a pointer that shares keep's ownership, and the method still
    // answers true.
    if (!ready) {
        platform::NotificationCenter::defaultCenter().post(kMRCachingBeganNotification);
        if (auto d = delegate_.lock())
            d->videoAdFailed(*this);
        record->startOrFinishDownloadWithDelegate(
            std::shared_ptr<MRURLDownloadDelegate>(keep, static_cast<MRURLDownloadDelegate*>(this)));
        return true;
    }
    // The player reads the video cache's folder only.
    player_ = platform::MoviePlayerController::create(platform::URL::fileURL(record->localPath()),
                                                      MRVideoCache::readableCacheFolder());
    // Success is reported before the player is configured and shown.
    if (auto d = delegate_.lock())
        d->videoAdSucceeded(*this);
    // Observers are attached before the view appears and before play, so the state and load
    // changes caused by showing and playing reach the handlers.
    player_->setShouldAutoplay(true);
    player_->setControlStyle(static_cast<platform::MovieControlStyle>(currentAd->controlStyle()));
    player_->setFullscreen(false);
    observePlayer();
    showPlayer(player_);
    playVideo();
    return true;
}

// Player notifications are filtered to the current player as sender, while application
// notifications come from any sender. Every registration uses this view as owner so
// stopObservingPlayer and the destructor can remove it, and each handler holds only a weak
// pointer.
void MRJSONVideoAdView::observePlayer() {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<MRJSONVideoAdView> weak = self();
    const void* sender = player_.get();
    center.addObserver(
        platform::MPMoviePlayerPlaybackDidFinishNotification,
        [weak](const platform::Notification& n) {
            if (auto v = weak.lock())
                v->moviePlayBackDidFinish(n);
        },
        sender, this);
    center.addObserver(
        platform::MPMoviePlayerPlaybackStateDidChangeNotification,
        [weak](const platform::Notification&) {
            if (auto v = weak.lock())
                v->moviePlayBackStateDidChange();
        },
        sender, this);
    center.addObserver(
        platform::MPMoviePlayerLoadStateDidChangeNotification,
        [weak](const platform::Notification&) {
            if (auto v = weak.lock())
                v->movieLoadStateDidChange();
        },
        sender, this);
    // Leaving the foreground pauses the video; the return plays on only a video that the
    // departure paused. One already paused (by its buttons, or for its landing page) stays
    // paused, so it cannot play to its end, and close, beneath its own landing page.
    center.addObserver(
        platform::kApplicationWillResignActiveNotification,
        [weak](const platform::Notification&) {
            if (auto v = weak.lock()) {
                v->resumeOnReturn_ = v->isPlayingOrStarting();
                v->pauseVideo();
            }
        },
        nullptr, this);
    // Without multitasking only resign-active is observed, so no foreground handler exists to
    // resume the video.
    if (!platform::Device::current().isMultitaskingSupported())
        return;
    center.addObserver(
        platform::kApplicationDidEnterBackgroundNotification,
        [weak](const platform::Notification&) {
            if (auto v = weak.lock()) {
                // The flag is OR-ed with its earlier value because resign-active has already
                // paused the video; the state read here alone would say paused and lose the
                // resume.
                v->resumeOnReturn_ = v->resumeOnReturn_ || v->isPlayingOrStarting();
                v->pauseVideo();
            }
        },
        nullptr, this);
    center.addObserver(
        platform::kApplicationWillEnterForegroundNotification,
        [weak](const platform::Notification&) {
            // The flag is cleared before playing, so a second foreground event with no departure
            // in between does nothing.
            if (auto v = weak.lock(); v && v->resumeOnReturn_) {
                v->resumeOnReturn_ = false;
                v->playVideo();
            }
        },
        nullptr, this);
}

// Removal goes by name for this owner, so the arrays must match what observePlayer registers.
void MRJSONVideoAdView::stopObservingPlayer() {
    auto& center = platform::NotificationCenter::defaultCenter();
    for (auto name : kPlayerNotifications)
        center.removeObserver(this, name);
    for (auto name : kApplicationNotifications)
        center.removeObserver(this, name);
}

double MRJSONVideoAdView::playerOffset(const platform::Rect& windowBounds) {
    return (windowBounds.height() - windowBounds.width()) / 2;
}

// The player view is framed h wide and w high, then given a quarter turn and shifted by
// playerOffset so it covers the portrait window in landscape. For example, a 320 × 480 window
// gives a 480 × 320 frame and a shift of 80. The turn is negative only when the status bar is
// landscape left.
void MRJSONVideoAdView::showPlayer(const std::shared_ptr<platform::MoviePlayerController>& player) {
    auto keep = self();
    if (auto d = delegate_.lock())
        d->videoAdWillAppear(*this);
    auto window = targetWindow();
    platform::Rect bounds = window ? window->bounds() : platform::Rect{};
    double w = bounds.width(), h = bounds.height();
    auto& app = platform::Application::shared();
    auto playerView = player->view();
    const double offset = playerOffset(bounds);
    playerView->setFrame(platform::Rect(0, 0, h, w));
    if (app.statusBarOrientation() == platform::InterfaceOrientation::LandscapeLeft)
        playerView->setTransform(
            platform::AffineTransform::makeRotation(-kQuarterTurn).translated(-offset, -offset));
    else
        playerView->setTransform(
            platform::AffineTransform::makeRotation(kQuarterTurn).translated(offset, offset));
    // The bar's state is saved before hiding it, so showStatusBar and the destructor bring back
    // only a bar that was visible.
    isStatusBarHidden_ = app.isStatusBarHidden();
    app.setStatusBarHidden(true, false);

    // Buttons and countdown come from the cache record's ad when it has one, otherwise from the
    // view's ad. The overlay gets this view as delegate through a pointer sharing keep's
    // ownership.
    auto source = cache_ && cache_->ad() ? cache_->ad() : ad();
    std::vector<std::shared_ptr<MRJSONVideoButton>> buttons;
    if (source && source->videoButtons())
        buttons = *source->videoButtons();
    videoControlOverlay_ = MRJSONVideoOverlayControlView::create(
        platform::Rect(0, 0, h, w), std::move(buttons), source && source->showCountdownHUD(),
        std::shared_ptr<MRJSONVideoOverlayControlViewDelegate>(
            keep, static_cast<MRJSONVideoOverlayControlViewDelegate*>(this)));
    // The countdown starts from the ad's whole duration, so a duration of 30.0 shows "30 seconds
    // remaining...".
    if (auto label = videoControlOverlay_->countdownLabel(); label && source)
        label->setText(countdownText(wholeSeconds(source->videoDuration())));
    // The overlay is a subview of the player view, so it turns with the player and is removed with
    // it.
    playerView->addSubview(videoControlOverlay_);
    if (window)
        window->addSubview(playerView);
    if (auto d = delegate_.lock())
        d->videoAdDidAppear(*this);
}

// A video the overlay marks finished is not replayed by a resume, such as the overlay closing or
// the application returning. Only restartVideo clears that mark first.
void MRJSONVideoAdView::playVideo() {
    if (videoControlOverlay_ && videoControlOverlay_->isVideoFinishedPlaying())
        return;
    if (!player_)
        return;
    startPlaybackTimer();
    player_->play();
}

bool MRJSONVideoAdView::isPlayingOrStarting() const {
    return player_ && player_->playbackState() != platform::MoviePlaybackState::Paused;
}

// Stopping the timer keeps the countdown and tracking still while the video is paused.
void MRJSONVideoAdView::pauseVideo() {
    if (!player_)
        return;
    stopPlaybackTimer();
    player_->pause();
}

// Rewinds to 0 and resets the overlay before playing, since playVideo refuses while the overlay
// reports the video finished.
void MRJSONVideoAdView::restartVideo() {
    if (!player_)
        return;
    pauseVideo();
    player_->setCurrentPlaybackTime(0);
    if (videoControlOverlay_)
        videoControlOverlay_->restart();
    playVideo();
}

void MRJSONVideoAdView::showStatusBar() {
    if (!isStatusBarHidden_)
        platform::Application::shared().setStatusBarHidden(false, false);
}

void MRJSONVideoAdView::stopAndRemove() {
    if (player_) {
        // The stop reports nothing more to this view.
        stopObservingPlayer();
        player_->stop();
        if (auto view = player_->view())
            view->removeFromSuperview();
    }
    // After this, the timer tick and the resume paths find no player and no overlay, and they
    // return early.
    player_.reset();
    videoControlOverlay_.reset();
}

// Reached when the movie becomes playable; the overlay then schedules each button's fade-in.
void MRJSONVideoAdView::placeButtons() {
    if (videoControlOverlay_)
        videoControlOverlay_->showButtons();
}

// Any earlier timer is stopped first, so at most one runs. The tick holds a weak pointer and
// invalidates its own timer once the view is gone.
void MRJSONVideoAdView::startPlaybackTimer() {
    stopPlaybackTimer();
    std::weak_ptr<MRJSONVideoAdView> weak = self();
    playbackObserverTimer_ =
        platform::Timer::scheduled(kPlaybackTimerInterval, true, [weak](platform::Timer& timer) {
            auto v = weak.lock();
            if (!v) {
                timer.invalidate();
                return;
            }
            v->playbackTimerCheck();
        });
}

void MRJSONVideoAdView::stopPlaybackTimer() {
    if (playbackObserverTimer_)
        playbackObserverTimer_->invalidate();
    playbackObserverTimer_.reset();
}

// Each tick reads the playback time minus kTickLead, floored at 0. For example, with a duration of
// 30 and a time of 1.0, now is 0.999 and played is 0. The label then reads 30 − 0 − 1 = 29 seconds
// remaining, and the entry under "0" has its URLs logged.
void MRJSONVideoAdView::playbackTimerCheck() {
    auto currentAd = ad();
    double duration = currentAd ? currentAd->videoDuration() : 0;
    double now = player_ ? std::max(0.0, player_->currentPlaybackTime() - kTickLead) : 0;
    // !(now < duration) also stops the timer for a NaN duration, and a missing ad gives a duration
    // of 0, which stops it at once.
    if (!player_ || std::isnan(now) || !(now < duration)) {
        stopPlaybackTimer();
        return;
    }
    int played = wholeSeconds(now);
    if (videoControlOverlay_)
        if (auto label = videoControlOverlay_->countdownLabel())
            label->setText(countdownText(platform::saturatingCast<int>(
                static_cast<double>(wholeSeconds(duration)) - static_cast<double>(played) - 1.0)));
    // The lookup uses the decimal text of the second, so only entries whose time is written as a
    // plain integer such as "4" are sent.
    auto entry = logs_.find(std::to_string(played));
    if (entry == logs_.end())
        return;
    // Items in "urls" that are not strings are skipped.
    if (auto urls = entry->second.find(kURLsKey); urls != entry->second.end() && urls->second.array())
        for (const auto& url : *urls->second.array())
            if (url.string())
                MRLog::logURL(*url.string());
}

// Only the first Playing state after a load reports videoAdStarted; loadFullScreenVideoFromURL
// resets firstPlay_.
void MRJSONVideoAdView::moviePlayBackStateDidChange() {
    if (!player_ || player_->playbackState() != platform::MoviePlaybackState::Playing || firstPlay_)
        return;
    firstPlay_ = true;
    if (auto d = delegate_.lock())
        d->videoAdStarted(*this, player_);
}

// Either load flag is enough, and each matching change calls placeButtons again.
void MRJSONVideoAdView::movieLoadStateDidChange() {
    if (player_ && (player_->loadState() & (platform::MovieLoadState::Playable | platform::MovieLoadState::PlaythroughOK)))
        placeButtons();
}

// The finish reason is read from userInfo, and a missing reason is taken as value 0. keep holds
// the view while the delegate is told.
void MRJSONVideoAdView::moviePlayBackDidFinish(const platform::Notification& n) {
    auto keep = self();
    const auto* reasonValue = n.userInfo.count(platform::MPMoviePlayerPlaybackDidFinishReasonUserInfoKey)
                                  ? &n.userInfo.at(platform::MPMoviePlayerPlaybackDidFinishReasonUserInfoKey)
                                  : nullptr;
    auto reason = static_cast<platform::MovieFinishReason>(reasonValue ? reasonValue->intOr(0) : 0);
    switch (reason) {
    case platform::MovieFinishReason::PlaybackError: {
        showStatusBar();
        auto error = platform::movieErrorFromUserInfo(n.userInfo);
        if (error && error->code == kPlaybackErrorToRecache && cache_) {
            // The download's end restarts the refresh.
            endMovieAndRemoveWithNotification(false);
            cache_->restartDownloadWithDelegate(
                std::shared_ptr<MRURLDownloadDelegate>(keep, static_cast<MRURLDownloadDelegate*>(this)));
            return;
        }
        // Nothing else will restart the refresh stopped for playback: the end is reported,
        // without the end tracking of a video that did not play through.
        endMovieWithNotification(true, true, false, true);
        return;
    }
    // A user exit closes the player with refresh on, sending end tracking unless it was already
    // sent.
    case platform::MovieFinishReason::UserExited:
        showStatusBar();
        endMovieAndRemoveWithNotification(true);
        return;
    default:
        break;
    }
    // The video has played through: its timed tracking and countdown are done.
    stopPlaybackTimer();
    if (videoControlOverlay_)
        videoControlOverlay_->videoFinishedPlaying();
    auto currentAd = ad();
    // An ad with an onCompletion dictionary hands its end to showOnCompletionView, which decides
    // whether the player stays.
    if (currentAd && currentAd->onCompletion()) {
        showOnCompletionView();
        return;
    }
    showStatusBar();
    endMovieAndRemoveWithNotification(true);
}

void MRJSONVideoAdView::showOnCompletionView() {
    auto currentAd = ad();
    const auto* completion = currentAd && currentAd->onCompletion() ? &*currentAd->onCompletion() : nullptr;
    if (!completion) {
        showStatusBar();
        endMovieAndRemoveWithNotification(true, true);
        return;
    }
    auto value = [&](std::string_view key) -> const platform::Value* {
        auto it = completion->find(key);
        return it == completion->end() ? nullptr : &it->second;
    };
    // stayInPlayer keeps the player and overlay up. End tracking is marked as sent, so a later
    // close reports log as false, and the delegate is told now with refresh off and log on.
    if (const auto* stay = value(kStayInPlayerKey); stay && stay->boolOr(false)) {
        endLogsHaveBeenSent_ = true;
        if (auto d = delegate_.lock())
            d->videoAdFinished(*this, player_, false, true);
        return;
    }
    // A url that yields a request wins over html, and a url that cannot be parsed into a request
    // falls back to html.
    int orientation = orientationForVideo();
    const auto* url = value(kURLKey);
    const auto* html = value(kHTMLKey);
    auto request = url && url->string() ? platform::URLRequest::withURLString(*url->string()) : std::nullopt;
    bool opened = false;
    if (auto d = delegate_.lock()) {
        if (request)
            opened = d->videoAdLoadOnCompletionWithRequest(*this, *request, orientation);
        else if (html && html->string())
            opened = d->videoAdLoadOnCompletionWithHTML(*this, *html->string(), orientation);
    }
    if (opened) {
        // The landing page's close ends the modal screen and restarts the refresh.
        endMovieAndRemoveWithNotification(true, false);
        return;
    }
    // No landing page to go to: the player closes as a plain end does.
    showStatusBar();
    endMovieAndRemoveWithNotification(true, true);
}

// Observers are removed even when closeVideo is false and the player stays. videoAdWillClose is
// sent only when refresh is re-enabled, and before videoAdFinished. With closeVideo set, the
// player passed to videoAdFinished has already been reset.
void MRJSONVideoAdView::endMovieWithNotification(bool notify, bool enabledAdRefresh, bool log, bool closeVideo) {
    auto keep = self();
    stopObservingPlayer();
    if (closeVideo)
        stopAndRemove();
    auto d = delegate_.lock();
    if (enabledAdRefresh && d)
        d->videoAdWillClose(*this);
    if (notify && d)
        d->videoAdFinished(*this, player_, enabledAdRefresh, log);
}

// log is derived from endLogsHaveBeenSent_, so an ad that stayed in the player closes without a
// second round of end tracking.
void MRJSONVideoAdView::endMovieAndRemoveWithNotification(bool notify, bool enabledAdRefresh) {
    endMovieWithNotification(notify, enabledAdRefresh, !endLogsHaveBeenSent_, true);
}

// Forwards the overlay's button taps to the delegate, with keep holding the view during the call.
void MRJSONVideoAdView::jsonVideoButtonWasTapped(MRJSONVideoButton& button, MRJSONVideoOverlayControlView&) {
    auto keep = self();
    if (auto d = delegate_.lock())
        d->videoButtonWasPressed(*this, button);
}

// keep holds the view while the delegate handles the finished download.
void MRJSONVideoAdView::downloadDidFinish(MRURLDownload&) {
    auto keep = self();
    if (auto d = delegate_.lock())
        d->videoCacheSucceeded(*this);
}

void MRJSONVideoAdView::downloadDidFail(MRURLDownload&, const platform::Error&) {
    auto keep = self();
    if (auto d = delegate_.lock())
        d->videoCacheFailed(*this);
}

} // namespace meridian
