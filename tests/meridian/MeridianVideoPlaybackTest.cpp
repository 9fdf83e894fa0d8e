// Video ads end to end on the manual clock: a reply that caches its video, the cached video
// played to its end with its countdown and tracking, each end action, the button commands,
// the ad view's replay of a cached video, and a damaged cached file downloaded again.
#include "MeridianTestSupport.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include "meridian/MRJSONAd.h"
#include "meridian/MRJSONAdView.h"
#include "meridian/MRJSONVideoAdView.h"
#include "meridian/MRJSONVideoButton.h"
#include "meridian/MRURLDownload.h"
#include "meridian/MRVideoCache.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

using namespace meridiantest;
using meridian::MRJSONAd;
using meridian::MRJSONAdView;
using meridian::MRJSONVideoAdView;
using meridian::MRURLDownload;
using meridian::MRVideoCache;

namespace {

// Turns each delegate callback into a short string appended to the shared event list, so tests can
// compare exact orders of callbacks. The overlay callbacks also record their orientation and
// open/close flags, and they answer with overlayOpens.
class RecordingVideoDelegate : public meridian::MRJSONAdViewDelegate {
public:
    // The event list is shared with the fixture, so delegate callbacks and the fixture's
    // notification observers append to one list in the order they happen.
    explicit RecordingVideoDelegate(Events events) : events_(std::move(events)) {}
    void jsonAdViewTransitionAnimationWillBegin(MRJSONAdView&) override { add("begin"); }
    void jsonAdViewRequestSucceeded(MRJSONAdView&) override { add("succeeded"); }
    void jsonAdViewRequestFailed(MRJSONAdView&) override { add("failed"); }
    void jsonAdViewWantsToOpenURL(MRJSONAdView&, const platform::URL& url) override {
        add("open:" + url.absoluteString());
    }
    void jsonAdViewVideoAdWillDisappear(MRJSONAdView&) override { add("willDisappear"); }
    void jsonAdViewVideoAdWillAppear(MRJSONAdView&) override { add("willAppear"); }
    void jsonAdViewVideoAdDidAppear(MRJSONAdView&) override { add("didAppear"); }
    void jsonAdViewWillPlayChachedVideo(MRJSONAdView&) override { add("willPlayCached"); }
    void jsonAdViewWillLoadVideoURL(MRJSONAdView&) override { add("willLoadVideo"); }
    // The answer tells the ad whether the landing page opened. In the EndActions "unopened" case,
    // answering false makes the player close as a plain end right after the request.
    bool jsonAdViewWantToShowOverlayWithHTML(MRJSONAdView&, meridian::MRJSONVideoAdView&, const std::string& html,
                                             int orientation, bool open, bool close) override {
        add("overlayHTML:" + html + flags(orientation, open, close));
        return overlayOpens;
    }
    bool jsonAdViewWantToShowOverlayWithRequest(MRJSONAdView&, meridian::MRJSONVideoAdView&,
                                                const platform::URLRequest& r, int orientation, bool open,
                                                bool close) override {
        add("overlayRequest:" + r.url().absoluteString() + flags(orientation, open, close));
        return overlayOpens;
    }

    // Whether the landing page a video asks for opens.
    bool overlayOpens = true;
    void jsonAdViewVideoCacheFailed(MRJSONAdView&) override { add("cacheFailed"); }
    void jsonAdViewVideoCacheSucceeded(MRJSONAdView&) override { add("cacheSucceeded"); }
    void jsonAdViewVideoAdFailed(MRJSONAdView&) override { add("videoFailed"); }
    void jsonAdViewVideoAdSucceeded(MRJSONAdView&) override { add("videoSucceeded"); }
    // The flag is recorded as "timer" or "noTimer", so tests can see whether the end of a video
    // restarts the ad view's refresh.
    void jsonAdViewVideoAdFinishedPlaying(MRJSONAdView&, bool startTimer) override {
        add(std::string("finished:") + (startTimer ? "timer" : "noTimer"));
    }

private:
    // For example, orientation 3 with open false and close true gives "|3|-|close". Both flags
    // false gives "|3|-|-".
    static std::string flags(int orientation, bool open, bool close) {
        return "|" + std::to_string(orientation) + (open ? "|open" : "|-") + (close ? "|close" : "|-");
    }
    // The string is moved into the list.
    void add(std::string e) { events_->push_back(std::move(e)); }
    Events events_;
};

// Gives each test a visible key window to host the player's view. It also logs the caching
// notifications into the same event list and provides a 320x50 ad view whose delegate is the
// recorder.
class MeridianVideoPlayback : public MeridianFixture {
protected:
    MeridianVideoPlayback() {
        // The window has the main screen's bounds. The countdown test compares the player's view
        // against these bounds with width and height exchanged.
        window = std::make_shared<platform::Window>(platform::Screen::main().bounds());
        window->makeKeyAndVisible();
        // The loop variable is a const char* from the initializer list and is captured by value.
        // Each observer therefore logs its own "posted:<name>", interleaved with the delegate
        // events.
        for (auto name : {"MRCachingBeganNotification", "MRCachingEndedNotification"})
            platform::NotificationCenter::defaultCenter().addObserver(
                name, [this, name](const platform::Notification&) { events->push_back(std::string("posted:") + name); });
        recorder = std::make_shared<RecordingVideoDelegate>(events);
        container = MRJSONAdView::create(platform::Rect(0, 0, 320, 50), recorder);
    }
    // Cancels every outstanding download, so a caching download started by one test cannot finish
    // into the next test's events.
    ~MeridianVideoPlayback() override {
        MRURLDownload::cancelAllForTesting();
        window->setHidden(true);
    }

    // A video reply for the services' 30-second spot.
    std::string reply(std::string extra = {}, std::string id = "spot") {
        // Every tracking and media address points at the test services. The log gives "0" and "5"
        // as strings and 15 as a number. The button runs the endVideo command and appears after 2
        // seconds. The extra text is placed inside the video object just before its closing
        // braces, so it must begin with a comma, as the EndActions fragments do.
        std::string base = services.baseURL();
        return R"({"type":"video","video":{"id":")" + id + R"(","content-url":")" + base +
               R"(/meridian/videos/spot.avi","expiration":"2030-01-01 00:00:00 +0000","duration":30,
               "showCountdownHUD":true,"startActivity":[")" + base + R"(/meridian/track/start"],
               "endActivity":[")" + base + R"(/meridian/track/end"],
               "log":[{"time":"0","urls":[")" + base + R"(/meridian/track/0s"]},
                      {"time":"5","urls":[")" + base + R"(/meridian/track/5s"]},
                      {"time":15,"urls":[")" + base + R"(/meridian/track/15s"]}],
               "buttons":[{"image":")" + base + R"(/meridian/images/button-close.png","url":"mrsdk://endVideo",
                           "activity":[")" + base + R"(/meridian/track/close"],"appearanceDelay":2}])" +
               extra + "}}";
    }
    // Hands the text's bytes to the ad view as ad contents, so no ad request goes out for the
    // reply itself.
    void load(const std::string& text) {
        container->loadWithAdContents(platform::Data(text.begin(), text.end()));
    }
    // Caches the video of `text`; answers its record.
    std::shared_ptr<MRVideoCache> cache(const std::string& text, std::string id = "spot") {
        // Uses EXPECT rather than ASSERT, so a failed cache still returns. In that case the
        // returned record may be null.
        load(text);
        EXPECT_TRUE(waitForEvent("cacheSucceeded"));
        auto record = MRVideoCache::loadFromArchive(id);
        EXPECT_NE(record, nullptr);
        // Clears the events so callers see only the events that follow caching.
        events->clear();
        return record;
    }
    // The ad view's video view, which holds the player and its control overlay.
    std::shared_ptr<MRJSONVideoAdView> video() { return container->videoAdView(); }
    // Lets the player load and start on the current turn of the clock.
    void settle() { clock.drain(); }

    // The fixture owns the window, the recorder and the ad view. The destructor hides the window.
    std::shared_ptr<platform::Window> window;
    std::shared_ptr<RecordingVideoDelegate> recorder;
    std::shared_ptr<MRJSONAdView> container;
};

} // namespace

// On the first reply nothing is cached yet. The expected order is: the video load begins, caching
// begins, the video is reported failed, and the transition begins. The video view is shown without
// a player, in place of the image view.
TEST_F(MeridianVideoPlayback, AFirstReplyCachesItsVideoAndNothingPlays) {
    load(reply());
    EXPECT_EQ(*events, (std::vector<std::string>{"willLoadVideo", "posted:MRCachingBeganNotification",
                                                 "videoFailed", "begin"}));
    EXPECT_EQ(video()->player(), nullptr);
    EXPECT_FALSE(video()->isHidden());
    EXPECT_TRUE(container->imageAdView()->isHidden());
    ASSERT_TRUE(waitForEvent("cacheSucceeded"));
    EXPECT_EQ(countOf(*events, "posted:MRCachingEndedNotification"), 1u);
    auto record = MRVideoCache::loadFromArchive("spot");
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->isDownloadComplete());
    // Caching records when the video request was made. The deferred time-out case in the last test
    // measures from this time.
    EXPECT_TRUE(meridian::MRHandshake::sharedHandshake().lastVideoRequestMadeAt().has_value());
    // The button picture was fetched once, while caching.
    EXPECT_EQ(services.requestCount("/meridian/images/button-close.png"), 1u);
    // The same reply again plays at once from the cache.
    events->clear();
    // The same id now names a complete record, so the same reply plays at once. The button picture
    // is not fetched again, and the count stays at 1.
    load(reply());
    ASSERT_NE(video()->player(), nullptr);
    EXPECT_EQ(countOf(*events, "videoSucceeded"), 1u);
    EXPECT_EQ(countOf(*events, "videoFailed"), 0u);
    EXPECT_EQ(services.requestCount("/meridian/images/button-close.png"), 1u);
}

// Caches the 30-second spot, then plays it from the record. It checks the window placement, the
// status bar, each countdown second, and the start, timed and end tracking.
TEST_F(MeridianVideoPlayback, ACachedVideoPlaysToItsEndWithCountdownAndTracking) {
    auto record = cache(reply());
    // Shows the status bar first, so hiding it on play and restoring it on end are both
    // observable.
    platform::Application::shared().setStatusBarHidden(false);
    container->playVideoAdWithCache(record);
    EXPECT_EQ(*events, (std::vector<std::string>{"willPlayCached", "videoSucceeded", "willAppear", "didAppear",
                                                 "begin"}));
    // The play count is saved to the archive as soon as playback starts from the cache.
    EXPECT_EQ(MRVideoCache::loadFromArchive("spot")->numPlays(), 1);
    auto player = video()->player();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->view()->superview(), window);
    // Turned a quarter to landscape: its bounds are the window's, width and height exchanged.
    EXPECT_EQ(player->view()->bounds().size, (platform::Size{window->bounds().height(), window->bounds().width()}));
    EXPECT_TRUE(platform::Application::shared().isStatusBarHidden());
    auto overlay = video()->videoControlOverlay();
    ASSERT_NE(overlay, nullptr);
    ASSERT_NE(overlay->countdownLabel(), nullptr);
    // The countdown starts from the reply's duration of 30.
    EXPECT_EQ(overlay->countdownLabel()->text(), "30 seconds remaining...");

    // The player loads and starts only when the clock is drained. Start tracking is sent only
    // after that.
    settle();
    EXPECT_EQ(player->playbackState(), platform::MoviePlaybackState::Playing);
    ASSERT_TRUE(waitForRequests("/meridian/track/start", 1));
    // One second less per tick, none skipped: each tick counts the second that is ending.
    for (int second = 1; second <= 29; ++second) {
        // After the 29th tick the label reads "1 seconds remaining...". The plural is not
        // adjusted.
        clock.advance(1);
        EXPECT_EQ(overlay->countdownLabel()->text(), std::to_string(30 - second) + " seconds remaining...")
            << second;
    }
    ASSERT_TRUE(waitForRequests("/meridian/track/0s", 1));
    ASSERT_TRUE(waitForRequests("/meridian/track/5s", 1));
    // Two more seconds bring playback to 31 seconds, past the 30-second duration, so the video
    // ends and end tracking is sent.
    clock.advance(2);
    ASSERT_TRUE(waitForRequests("/meridian/track/end", 1));
    // Each timed entry was requested once, second 0 included; "time" given as a number never
    // matches.
    EXPECT_EQ(services.requestCount("/meridian/track/0s"), 1u);
    EXPECT_EQ(services.requestCount("/meridian/track/5s"), 1u);
    EXPECT_EQ(services.requestCount("/meridian/track/15s"), 0u);
    // Ending releases the player, removes its view from the window and shows the status bar again.
    EXPECT_EQ(video()->player(), nullptr);
    EXPECT_EQ(player->view()->superview(), nullptr);
    EXPECT_FALSE(platform::Application::shared().isStatusBarHidden());
    EXPECT_EQ(countOf(*events, "willDisappear"), 1u);
    EXPECT_EQ(countOf(*events, "finished:timer"), 1u);
    // One further tick confirms the playback timer has stopped and is not still firing.
    clock.advance(1);
    EXPECT_FALSE(video()->isPlaybackTimerRunning());
}

// Each case caches its video under its own id "spot-<name>", so records from earlier cases are
// never reused. The case's onCompletion fragment is inserted through the reply's extra text.
TEST_F(MeridianVideoPlayback, EndActions) {
    struct Case {
        std::string name;
        std::string onCompletion;
        bool playerStays;
        std::vector<std::string> expected;
        // Only the "unopened" case makes the delegate refuse the landing page.
        bool overlayOpens = true;
    };
    std::string landing = services.url("/landing/banner.html");
    // Without a landing page to go to, the player closes with refresh on, as a plain end does.
    const std::vector<std::string> plainEnd = {"willDisappear", "finished:timer"};
    // "stay" keeps the player and finishes without the timer. A url or html asks for an overlay
    // with orientation 3 and the close flag, then finishes without the timer. Empty, false, blank
    // or non-text values fall back to the plain end. A refused overlay is followed by the plain
    // end.
    const Case cases[] = {
        {"none", "", false, plainEnd},
        {"stay", R"(,"onCompletion":{"stayInPlayer":true})", true, {"finished:noTimer"}},
        {"url", R"(,"onCompletion":{"url":")" + landing + R"("})", false,
         {"overlayRequest:" + landing + "|3|-|close", "finished:noTimer"}},
        {"html", R"(,"onCompletion":{"html":"<p>thanks</p>"})", false,
         {"overlayHTML:<p>thanks</p>|3|-|close", "finished:noTimer"}},
        {"empty", R"(,"onCompletion":{})", false, plainEnd},
        {"leave", R"(,"onCompletion":{"stayInPlayer":false})", false, plainEnd},
        {"badurl", R"(,"onCompletion":{"url":""})", false, plainEnd},
        {"notext", R"(,"onCompletion":{"url":7,"html":false})", false, plainEnd},
        {"unopened", R"(,"onCompletion":{"url":")" + landing + R"("})", false,
         {"overlayRequest:" + landing + "|3|-|close", "willDisappear", "finished:timer"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on every pass, because the recorder outlives each case.
        recorder->overlayOpens = c.overlayOpens;
        auto id = "spot-" + c.name;
        auto record = cache(reply(c.onCompletion, id), id);
        container->playVideoAdWithCache(record);
        settle();
        events->clear();
        // End tracking accumulates across cases on the same services, so each case expects exactly
        // one more end request than before.
        auto endsBefore = services.requestCount("/meridian/track/end");
        // 31 seconds passes the 30-second duration.
        clock.advance(31);
        ASSERT_TRUE(waitForRequests("/meridian/track/end", endsBefore + 1));
        EXPECT_EQ(*events, c.expected);
        EXPECT_EQ(video()->player() != nullptr, c.playerStays);
        if (!c.playerStays)
            continue;
        // Every button is shown; closing through "mrsdk://endVideo" reports the end again
        // without its tracking.
        auto overlay = video()->videoControlOverlay();
        // The button's 2-second appearance delay has long passed, and the finished overlay shows
        // it in the overlay itself.
        ASSERT_TRUE(overlay && overlay->isVideoFinishedPlaying());
        ASSERT_EQ(overlay->buttons().size(), 1u);
        EXPECT_EQ(overlay->buttons()[0].button->superview(), overlay);
        events->clear();
        overlay->buttons()[0].button->sendActionsForControlEvents(platform::ControlEvent::TouchUpInside);
        EXPECT_EQ(*events, (std::vector<std::string>{"willDisappear", "finished:timer"}));
        // Only the "stay" case reaches this point, so a single close request is expected in total.
        ASSERT_TRUE(waitForRequests("/meridian/track/close", 1));
        // Drains pending work, then confirms the button's close did not send a second end request.
        clock.drain();
        EXPECT_EQ(services.requestCount("/meridian/track/end"), endsBefore + 1);
        EXPECT_EQ(video()->player(), nullptr);
    }
}

// Sends commands through the ad view's button handler with buttons built from dictionaries, not
// through the overlay's own buttons. Each command is checked against the player's state and the
// playback timer.
TEST_F(MeridianVideoPlayback, ButtonCommands) {
    std::string landing = services.url("/landing/banner.html");
    auto record = cache(reply());
    container->playVideoAdWithCache(record);
    settle();
    auto player = video()->player();
    // Each press builds a fresh button with the given url and a title.
    auto press = [&](std::string address) {
        auto json = platform::Dictionary{{"url", address}, {"title", "go"}};
        auto button = meridian::MRJSONVideoButton::initWithJSONButton(json);
        container->videoButtonWasPressed(*video(), *button);
    };
    // Plays 3 seconds first, so the restart has time to rewind to 0.
    clock.advance(3);
    press("mrsdk://pauseVideo");
    EXPECT_EQ(player->playbackState(), platform::MoviePlaybackState::Paused);
    EXPECT_FALSE(video()->isPlaybackTimerRunning());
    press("mrsdk://playVideo");
    EXPECT_EQ(player->playbackState(), platform::MoviePlaybackState::Playing);
    EXPECT_TRUE(video()->isPlaybackTimerRunning());
    press("mrsdk://restartVideo");
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 0);
    EXPECT_EQ(player->playbackState(), platform::MoviePlaybackState::Playing);
    events->clear();
    // An address that is not a web page goes to the delegate's open callback and pauses the video.
    press("sms:5551234");
    EXPECT_EQ(*events, std::vector<std::string>{"open:sms:5551234"});
    EXPECT_EQ(player->playbackState(), platform::MoviePlaybackState::Paused);
    events->clear();
    // A web address asks for an overlay with orientation 3. Unlike the end-of-video page, it sets
    // neither the open flag nor the close flag.
    press(landing);
    EXPECT_EQ(*events, std::vector<std::string>{"overlayRequest:" + landing + "|3|-|-"});
    // The landing page's close lets the video play on.
    platform::NotificationCenter::defaultCenter().post("MROverlayWillClose");
    EXPECT_EQ(player->playbackState(), platform::MoviePlaybackState::Playing);
    events->clear();
    // endVideo closes the player the same way the end of playback does, with refresh restarted.
    press("mrsdk://endVideo");
    EXPECT_EQ(*events, (std::vector<std::string>{"willDisappear", "finished:timer"}));
    EXPECT_EQ(video()->player(), nullptr);
}

// Overwrites the cached file with 11 bytes of text. Playing it then triggers a new download: no
// player is made, no finish is reported, and the file is replaced by content larger than 1000
// bytes.
TEST_F(MeridianVideoPlayback, AnUnplayableCachedFileIsDownloadedAgain) {
    auto record = cache(reply());
    {
        std::ofstream damaged(record->localPath(), std::ios::binary | std::ios::trunc);
        damaged << "not a movie";
    }
    container->playVideoAdWithCache(record);
    ASSERT_TRUE(waitForEvent("cacheSucceeded"));
    EXPECT_EQ(video()->player(), nullptr);
    EXPECT_EQ(countOf(*events, "finished:timer") + countOf(*events, "finished:noTimer"), 0u);
    auto replaced = platform::FileManager::contentsAtPath(record->localPath());
    ASSERT_TRUE(replaced);
    EXPECT_GT(replaced->size(), 1000u);
}

// With the status bar in LandscapeLeft the answer is 4. Each of the other three orientations gives
// 3.
TEST_F(MeridianVideoPlayback, OrientationForVideo) {
    struct Case {
        platform::InterfaceOrientation statusBar;
        int expected;
    };
    const Case cases[] = {{platform::InterfaceOrientation::Portrait, 3},
                          {platform::InterfaceOrientation::PortraitUpsideDown, 3},
                          {platform::InterfaceOrientation::LandscapeRight, 3},
                          {platform::InterfaceOrientation::LandscapeLeft, 4}};
    for (const auto& c : cases) {
        platform::Application::shared().setStatusBarOrientation(c.statusBar);
        EXPECT_EQ(MRJSONVideoAdView::orientationForVideo(), c.expected);
    }
}

// The banner's reply is a video. The first request caches it and reports failure, and manual
// refresh is refused while caching runs. Once the marker file exists and refresh is allowed again,
// refreshAd plays the cached "fw-spot-1" in a modal without asking the server, and it removes the
// marker.
TEST_F(MeridianVideoPlayback, TheAdViewPlaysAFinishedDownloadInsteadOfRequesting) {
    auto view = banner(1, true, false, std::string("fw-meridian"));
    ASSERT_TRUE(waitForEvent("caching"));
    EXPECT_EQ(*events, (std::vector<std::string>{"posted:MRCachingBeganNotification", "failed", "caching"}));
    EXPECT_FALSE(view->enableManualAdRefresh());
    // The marker appears once the download completes, and manual refresh is re-enabled after that.
    ASSERT_TRUE(waitFor([] { return std::filesystem::exists(MRVideoCache::markerPath()); }));
    ASSERT_TRUE(waitFor([&] { return view->enableManualAdRefresh(); }));
    auto requests = services.requestCount(services::kMeridianAdPath);

    events->clear();
    view->refreshAd();
    // The ad request count is unchanged, so the refresh was served from the cache.
    EXPECT_EQ(services.requestCount(services::kMeridianAdPath), requests);
    EXPECT_FALSE(std::filesystem::exists(MRVideoCache::markerPath()));
    EXPECT_EQ(*events, (std::vector<std::string>{"refresh", "succeeded", "modalWillAppear", "modalDidAppear"}));
    clock.drain();
    ASSERT_TRUE(waitForRequests("/meridian/track/start", 1));
    // 31 seconds takes the 30-second spot past its end, which dismisses the modal.
    clock.advance(31);
    ASSERT_TRUE(waitForRequests("/meridian/track/end", 1));
    EXPECT_EQ(countOf(*events, "modalDismissed"), 1u);
    EXPECT_EQ(MRVideoCache::loadFromArchive("fw-spot-1")->numPlays(), 1);
}

// Posts the player's finish notification with the playback-error reason and a cannot-connect
// error. The video closes with refresh restarted; no end tracking is sent and no new download
// starts.
TEST_F(MeridianVideoPlayback, APlaybackErrorOtherThanUnplayableEndsTheVideoAndRefreshGoesOn) {
    auto record = cache(reply());
    container->playVideoAdWithCache(record);
    settle();
    auto player = video()->player();
    ASSERT_NE(player, nullptr);
    events->clear();
    // The error carries the URL error domain and code, so it is not treated as an unplayable file.
    platform::Error error{platform::kURLErrorDomain, platform::kURLErrorCannotConnectToHost, "gone", {}};
    platform::NotificationCenter::defaultCenter().post(
        platform::MPMoviePlayerPlaybackDidFinishNotification, player,
        platform::Dictionary{{platform::MPMoviePlayerPlaybackDidFinishReasonUserInfoKey,
                              static_cast<std::int64_t>(platform::MovieFinishReason::PlaybackError)},
                             {platform::kMoviePlayerErrorUserInfoKey, platform::movieErrorValue(error)}});
    // The player closes and its end restarts the refresh; a video that did not play through
    // sends no end tracking, and its file is not downloaded again.
    EXPECT_EQ(*events, (std::vector<std::string>{"willDisappear", "finished:timer"}));
    EXPECT_EQ(video()->player(), nullptr);
    // No download is running, unlike the unplayable case, where the file is fetched again.
    EXPECT_EQ(MRURLDownload::runningCount(), 0u);
    clock.drain();
    EXPECT_EQ(services.requestCount("/meridian/track/end"), 0u);
}

// Both resign-active and enter-background pause the player and its timer on their own, and
// entering the foreground resumes both. It plays 3 seconds first so there is a position to hold.
TEST_F(MeridianVideoPlayback, BackgroundPausesAndForegroundResumesPlayback) {
    auto record = cache(reply());
    container->playVideoAdWithCache(record);
    settle();
    auto player = video()->player();
    ASSERT_NE(player, nullptr);
    clock.advance(3);
    auto& center = platform::NotificationCenter::defaultCenter();
    for (auto leaving : {platform::kApplicationWillResignActiveNotification,
                         platform::kApplicationDidEnterBackgroundNotification}) {
        SCOPED_TRACE(leaving);
        center.post(leaving);
        EXPECT_EQ(player->playbackState(), platform::MoviePlaybackState::Paused);
        EXPECT_FALSE(video()->isPlaybackTimerRunning());
        double held = player->currentPlaybackTime();
        auto label = video()->videoControlOverlay()->countdownLabel()->text();
        // Ten clock seconds pass while paused, and the position and countdown must not move.
        clock.advance(10);
        // Time stands still in the background: no tracking, no countdown.
        EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), held);
        EXPECT_EQ(video()->videoControlOverlay()->countdownLabel()->text(), label);
        center.post(platform::kApplicationWillEnterForegroundNotification);
        EXPECT_EQ(player->playbackState(), platform::MoviePlaybackState::Playing);
        EXPECT_TRUE(video()->isPlaybackTimerRunning());
    }
    // It plays on to its end, counted in playback time.
    clock.advance(28);
    ASSERT_TRUE(waitForRequests("/meridian/track/end", 1));
    // Each tracking request has its own connection: the earlier one may arrive later.
    ASSERT_TRUE(waitForRequests("/meridian/track/5s", 1));
    EXPECT_EQ(services.requestCount("/meridian/track/5s"), 1u);
    EXPECT_EQ(video()->player(), nullptr);
}

// A video paused for its landing page, or by its own pause button, stays paused across a trip
// to the background: the return plays on only a video the departure paused. Played on under
// its page, it would run to its end and close beneath it.
TEST_F(MeridianVideoPlayback, APausedVideoStaysPausedAcrossATripToTheBackground) {
    const std::string landing = services.url("/landing/banner.html");
    auto record = cache(reply());
    // The two ways to pause are opening the landing page and the pauseVideo command. Each pass
    // plays the same record again.
    for (const std::string& pausedBy : {landing, std::string("mrsdk://pauseVideo")}) {
        SCOPED_TRACE(pausedBy);
        container->playVideoAdWithCache(record);
        settle();
        auto player = video()->player();
        ASSERT_NE(player, nullptr);
        // Plays 3 seconds, so the paused position is not at the start.
        clock.advance(3);
        auto button = meridian::MRJSONVideoButton::initWithJSONButton(
            platform::Dictionary{{"url", pausedBy}, {"title", "go"}});
        container->videoButtonWasPressed(*video(), *button);
        ASSERT_EQ(player->playbackState(), platform::MoviePlaybackState::Paused);
        const double held = player->currentPlaybackTime();
        auto& center = platform::NotificationCenter::defaultCenter();
        // Runs the full leave-and-return sequence of notifications in order.
        center.post(platform::kApplicationWillResignActiveNotification);
        center.post(platform::kApplicationDidEnterBackgroundNotification);
        clock.advance(10);
        center.post(platform::kApplicationWillEnterForegroundNotification);
        center.post(platform::kApplicationDidBecomeActiveNotification);
        // 40 more seconds would be far past the 27 seconds remaining, so a video that had resumed
        // would have ended by now.
        clock.advance(40);
        EXPECT_EQ(player->playbackState(), platform::MoviePlaybackState::Paused);
        EXPECT_FALSE(video()->isPlaybackTimerRunning());
        EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), held);
        EXPECT_EQ(video()->player(), player) << "the video ended beneath its page";
        EXPECT_EQ(services.requestCount("/meridian/track/end"), 0u);
        // Played on (the page's close, or the play button), it runs again.
        if (pausedBy == landing)
            platform::NotificationCenter::defaultCenter().post("MROverlayWillClose");
        else
            container->videoButtonWasPressed(
                *video(), *meridian::MRJSONVideoButton::initWithJSONButton(
                              platform::Dictionary{{"url", "mrsdk://playVideo"}, {"title", "go"}}));
        EXPECT_EQ(player->playbackState(), platform::MoviePlaybackState::Playing);
        // Ends the video, so the next pass starts a fresh player from the same record.
        container->videoButtonWasPressed(
            *video(), *meridian::MRJSONVideoButton::initWithJSONButton(
                          platform::Dictionary{{"url", "mrsdk://endVideo"}, {"title", "go"}}));
        ASSERT_EQ(video()->player(), nullptr);
        // Drains pending work from this pass before the next one begins.
        clock.drain();
    }
}

TEST_F(MeridianVideoPlayback, ARefusedVideoReplyKeepsTheAdViewsRefreshRunning) {
    // A host whose own refresh timer is on; the reply names a video the cache refuses.
    delegate->refresh = 30;
    // The reply's id points outside the cache's folder, and the cache refuses it.
    std::string refused = reply("", "../escape");
    services.handle("GET", std::string(services::kMeridianAdPath), [refused](const services::LoggedRequest&) {
        return services::ServiceReply{200, refused, "application/json", {}};
    });
    // Every ad request in this test returns the refused video reply.
    auto view = banner(1, true, true);
    ASSERT_TRUE(waitForEvent("failed"));
    // After the refusal, the refresh timer still runs and manual refresh is allowed.
    EXPECT_TRUE(view->isRefreshTimerRunning());
    EXPECT_TRUE(view->enableManualAdRefresh());
    auto requests = services.requestCount(services::kMeridianAdPath);
    // 31 seconds passes the 30-second refresh, so one more ad request is expected.
    clock.advance(31);
    ASSERT_TRUE(waitForRequests(services::kMeridianAdPath, requests + 1));
    // Stops the timer so it does not fire after the test.
    view->disableAdRefresh();
}

// Starts a download from the fixture's ad view while a second banner exists. The second banner
// refuses manual refresh while caching runs.
TEST_F(MeridianVideoPlayback, CachingEndsForEveryViewEvenWhenTheOneThatStartedItIsGone) {
    auto other = banner(1, false, false);
    load(reply());
    EXPECT_FALSE(other->enableManualAdRefresh());
    // The view that started the download goes away before it ends.
    container.reset();
    ASSERT_TRUE(waitFor([] { return MRURLDownload::runningCount() == 0; }));
    EXPECT_EQ(countOf(*events, "posted:MRCachingEndedNotification"), 1u);
    EXPECT_TRUE(other->enableManualAdRefresh());
    EXPECT_TRUE(MRVideoCache::loadFromArchive("spot")->isDownloadComplete());
}

// Performs the handshake first, so its deferred-view time-out applies. Each case caches a video,
// ages it in its own way, then shows that a new banner requests an ad instead of replaying the
// video. The marker is removed and no player or modal appears.
TEST_F(MeridianVideoPlayback, AReplayTooLateOrOfAnExpiredRecordAsksTheServerInstead) {
    waitForHandshake();
    struct Case {
        std::string name;
        std::function<void(MRVideoCache&)> age;
    };
    const Case cases[] = {
        // The handshake's deferred-view time-out (1800 s) has passed since the video request.
        {"deferred time-out", [this](MRVideoCache&) { clock.advance(1801); }},
        {"expired record",
         [](MRVideoCache& record) {
             // Sets the expiry just before the clock's current time and saves the record, so the
             // archive holds the expired record.
             record.setExperation(platform::Date{platform::Clock::current().now() - 1});
             record.save();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index in the array gives the ids "late-0" and "late-1".
        auto id = "late-" + std::to_string(&c - cases);
        auto record = cache(reply("", id), id);
        ASSERT_TRUE(std::filesystem::exists(MRVideoCache::markerPath()));
        c.age(*record);
        // A reply the view can show, so the request's outcome is plain.
        services.handle("GET", std::string(services::kMeridianAdPath), [](const services::LoggedRequest&) {
            return services::ServiceReply{200, "<p>ad</p>", "text/html", {}};
        });
        auto requests = services.requestCount(services::kMeridianAdPath);
        auto view = banner(1, true, false);
        ASSERT_TRUE(waitForEvent("succeeded"));
        EXPECT_EQ(services.requestCount(services::kMeridianAdPath), requests + 1);
        EXPECT_FALSE(std::filesystem::exists(MRVideoCache::markerPath()));
        EXPECT_EQ(countOf(*events, "modalWillAppear"), 0u);
        EXPECT_EQ(view->jsonAdView()->videoAdView()->player(), nullptr);
        // Clears the events so the next case's wait for "succeeded" sees only its own events.
        events->clear();
    }
}
