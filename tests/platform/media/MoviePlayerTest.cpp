/*
 * Drives MoviePlayerController through the fixture's manual clock and checks what it reports and
 * paints. Each test makes a player, usually attaches a MovieLog before draining the clock so the
 * load notices are caught, then drains or advances the clock and compares load state, playback
 * state, time and the order of notifications. Sample media come from the bundle, and damaged
 * movies are written into the temporary home with writeRawMovie. The later tests paint the
 * player's view and compare pixels with the known pictures of the sample movie.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "MediaTestSupport.h"
#include "platform/media/AudioSession.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/media/MoviePlayerViewController.h"
#include "platform/ui/Painter.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/ViewController.h"
#include "support/LoopbackServices.h"

using namespace platform;
using mediatest::MovieLog;

namespace {

// Short names for the notifications the logs are compared against, in the order a normal load
// posts the first three.
constexpr const char* kLoadState = MPMoviePlayerLoadStateDidChangeNotification;
constexpr const char* kPrepared = MPMediaPlaybackIsPreparedToPlayDidChangeNotification;
constexpr const char* kPreload = MPMoviePlayerContentPreloadDidFinishNotification;
constexpr const char* kState = MPMoviePlayerPlaybackStateDidChangeNotification;
constexpr const char* kFinish = MPMoviePlayerPlaybackDidFinishNotification;

class MoviePlayerTest : public mediatest::MediaTest {
protected:
    // Autoplay is off by default so each test chooses when playback starts; the player is created
    // with the bundle's resource folder as its second argument.
    std::shared_ptr<MoviePlayerController> samplePlayer(bool autoplay = false) {
        auto player = MoviePlayerController::create(URL::fileURL(mediatest::sampleMedia("sample-movie.mov")),
                                                    mediatest::sampleFolder());
        player->setShouldAutoplay(autoplay);
        return player;
    }
};

// The log is attached after create but before the drain, so an empty log proves create posts
// nothing at once. The duration of 2.5 s and the 64 by 48 size are the sample movie's.
TEST_F(MoviePlayerTest, LoadsOnALaterTurnAndReadsTheRealMedia) {
    auto player = samplePlayer();
    MovieLog log(player);
    EXPECT_EQ(player->loadState(), MovieLoadState::Unknown);
    EXPECT_TRUE(log.entries.empty()) << "loading waits for a later turn, so callers can observe first";
    clock_.drain();
    EXPECT_EQ(log.names(), (std::vector<std::string>{kLoadState, kPrepared, kPreload}));
    EXPECT_EQ(player->loadState(), MovieLoadState::Playable | MovieLoadState::PlaythroughOK);
    EXPECT_TRUE(player->isPreparedToPlay());
    EXPECT_DOUBLE_EQ(player->duration(), 2.5);
    EXPECT_EQ(player->naturalSize(), (Size{64, 48}));
    EXPECT_EQ(player->playbackState(), MoviePlaybackState::Stopped) << "no autoplay asked";
}

TEST_F(MoviePlayerTest, PlayPauseAndEndOnTheClock) {
    auto player = samplePlayer();
    MovieLog log(player);
    // Without a drain the movie is not loaded yet; the play request must survive until loading
    // ends and then add one state notice after the three load notices.
    player->play(); // before loading: playback starts once the movie is loaded
    clock_.drain();
    ASSERT_EQ(player->playbackState(), MoviePlaybackState::Playing);
    EXPECT_EQ(log.names(), (std::vector<std::string>{kLoadState, kPrepared, kPreload, kState}));
    log.clear();

    clock_.advance(1.0);
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 1.0);
    player->pause();
    clock_.advance(10.0);
    EXPECT_EQ(player->playbackState(), MoviePlaybackState::Paused);
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 1.0) << "time stands still while paused";

    player->play();
    // Resumes at 1.0 s, so 1.4 s later the time is 2.4, just short of the 2.5 s end; the next 0.2
    // s would reach 2.6, past the end, so the player stops. The log then holds Paused, Playing,
    // Stopped and the finish.
    clock_.advance(1.4);
    EXPECT_EQ(player->playbackState(), MoviePlaybackState::Playing);
    clock_.advance(0.2);
    EXPECT_EQ(player->playbackState(), MoviePlaybackState::Stopped);
    ASSERT_EQ(log.names(), (std::vector<std::string>{kState, kState, kState, kFinish}));
    EXPECT_EQ(log.entries[0].state, MoviePlaybackState::Paused);
    EXPECT_EQ(log.entries[1].state, MoviePlaybackState::Playing);
    EXPECT_EQ(log.entries[2].state, MoviePlaybackState::Stopped);
    EXPECT_EQ(log.entries[3].reason, std::int64_t(MovieFinishReason::PlaybackEnded));
    EXPECT_FALSE(log.entries[3].error);
    // The finish reports the duration, 2.5, not the 2.6 the clock reached.
    EXPECT_DOUBLE_EQ(log.entries[3].time, 2.5);

    // Playing again starts from the beginning; the finish is reported once per playback.
    log.clear();
    // Playing from Stopped rewinds to 0 at once; 3.0 s runs past the end, giving Playing, Stopped
    // and one finish.
    player->play();
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 0.0);
    clock_.advance(3.0);
    EXPECT_EQ(log.names(), (std::vector<std::string>{kState, kState, kFinish}));
}

TEST_F(MoviePlayerTest, AutoplaySeekAndStop) {
    auto player = samplePlayer(true);
    MovieLog log(player);
    clock_.drain();
    ASSERT_EQ(player->playbackState(), MoviePlaybackState::Playing) << "autoplay starts once loaded";
    // A seek while playing: 2.0 plus 0.25 s gives 2.25, still inside the 2.5 s movie, so playback
    // is still running when stop is called.
    player->setCurrentPlaybackTime(2.0);
    clock_.advance(0.25);
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 2.25);
    log.clear();

    // Stop posts the state change then a finish with UserExited, and rewinds to 0. The second stop
    // and the later 5 s must add nothing.
    player->stop();
    ASSERT_EQ(log.names(), (std::vector<std::string>{kState, kFinish}));
    EXPECT_EQ(log.entries[1].reason, std::int64_t(MovieFinishReason::UserExited));
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 0.0);
    player->stop();
    clock_.advance(5.0);
    EXPECT_EQ(log.entries.size(), 2u) << "a stopped player reports nothing more";
}

TEST_F(MoviePlayerTest, AnAudioInterruptionHoldsThePlayingMovie) {
    // The audio session is shared by all tests, so it is reset before and after this one to keep
    // interruptions from leaking.
    AudioSession::resetForTesting();
    auto player = samplePlayer(true);
    clock_.drain();
    clock_.advance(0.5);
    // Attached after 0.5 s of play, so only the interruption and what follows are logged:
    // Interrupted, Paused, Playing, Stopped and the finish.
    MovieLog log(player);
    AudioSession::shared().beginInterruption();
    EXPECT_EQ(player->playbackState(), MoviePlaybackState::Interrupted);
    clock_.advance(10);
    EXPECT_DOUBLE_EQ(player->currentPlaybackTime(), 0.5);
    AudioSession::shared().endInterruption();
    // Ending the interruption leaves the movie Paused at 0.5 s, not playing; the explicit play
    // then needs exactly 2.0 s to reach the 2.5 s end.
    EXPECT_EQ(player->playbackState(), MoviePlaybackState::Paused);
    player->play();
    clock_.advance(2.0);
    EXPECT_EQ(player->playbackState(), MoviePlaybackState::Stopped);
    ASSERT_EQ(log.names(), (std::vector<std::string>{kState, kState, kState, kState, kFinish}));
    EXPECT_EQ(log.entries[0].state, MoviePlaybackState::Interrupted);
    EXPECT_EQ(log.entries[4].reason, std::int64_t(MovieFinishReason::PlaybackEnded));
    AudioSession::resetForTesting();
}

TEST_F(MoviePlayerTest, StopOrPauseWhileLoadingKeepsTheLoadedMovieStill) {
    auto stopped = samplePlayer(true);
    MovieLog log(stopped);
    // Stop before loading posts its finish immediately, ahead of the load notices, and the later
    // load must not autoplay.
    stopped->stop();
    clock_.drain();
    EXPECT_TRUE(stopped->isPreparedToPlay());
    EXPECT_EQ(stopped->playbackState(), MoviePlaybackState::Stopped);
    EXPECT_EQ(log.names(), (std::vector<std::string>{kFinish, kLoadState, kPrepared, kPreload}));

    auto paused = samplePlayer(true);
    // Play then pause before loading also leaves the loaded movie Stopped, not Paused; this player
    // has no log.
    paused->play();
    paused->pause();
    clock_.drain();
    EXPECT_TRUE(paused->isPreparedToPlay());
    EXPECT_EQ(paused->playbackState(), MoviePlaybackState::Stopped);
}

TEST_F(MoviePlayerTest, UnplayableContentFinishesWithAnError) {
    auto garbage = home_ / "garbage.mov";
    // 4096 bytes of one letter, readable but not a movie, unlike the empty file beside it.
    mediatest::writeFile(garbage, std::string(4096, 'x'));
    auto empty = home_ / "empty.mp4";
    mediatest::writeFile(empty, "");
    struct Case {
        const char* what;
        URL url;
        std::int64_t code;
    } cases[] = {
        {"not a movie", URL::fileURL(garbage), kMoviePlayerErrorCannotPlay},
        {"empty file", URL::fileURL(empty), kMoviePlayerErrorCannotPlay},
        {"missing file", URL::fileURL(home_ / "nowhere.mov"), kURLErrorFileDoesNotExist},
        {"folder", URL::fileURL(home_), kURLErrorFileDoesNotExist},
        {"other scheme", *URL::parse("ftp://example.com/a.mov"), kURLErrorUnsupportedURL},
    };
    // A missing file and a folder both give file-does-not-exist, and a non-file scheme is
    // unsupported. Each failure posts a finish with PlaybackError and then a preload notice, both
    // carrying the same error code.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder handed to the player is the temporary home the test files were written into.
        auto player = MoviePlayerController::create(c.url, ReadableFolder(home_));
        MovieLog log(player);
        player->play();
        clock_.drain();
        ASSERT_EQ(log.names(), (std::vector<std::string>{kFinish, kPreload}));
        EXPECT_EQ(log.entries[0].reason, std::int64_t(MovieFinishReason::PlaybackError));
        ASSERT_TRUE(log.entries[0].error);
        EXPECT_EQ(log.entries[0].error->code, c.code);
        ASSERT_TRUE(log.entries[1].error);
        EXPECT_EQ(log.entries[1].error->code, c.code);
        EXPECT_EQ(player->loadState(), MovieLoadState::Unknown);
        EXPECT_FALSE(player->isPreparedToPlay());
        EXPECT_EQ(player->playbackState(), MoviePlaybackState::Stopped);
        // A second play on a failed player, with 5 s of clock, must post nothing and load nothing
        // again.
        player->play();
        clock_.advance(5);
        EXPECT_EQ(log.entries.size(), 2u) << "a failed movie does not try again by itself";
    }
}

TEST_F(MoviePlayerTest, AReleasedPlayerStopsAndSendsNothingMore) {
    auto window = makeKeyWindow();
    auto player = samplePlayer(true);
    window->addSubview(player->view());
    // A weak pointer, so the test can see the view die while the window still lists it as a
    // subview.
    std::weak_ptr<MoviePlayerView> view = player->view();
    int posted = 0;
    auto token =
        NotificationCenter::defaultCenter().addObserver(kFinish, [&](const Notification&) { ++posted; });
    clock_.drain();
    ASSERT_EQ(player->playbackState(), MoviePlaybackState::Playing);
    player.reset();
    EXPECT_TRUE(view.expired()) << "the view leaves the screen with its player";
    clock_.advance(10);
    EXPECT_EQ(posted, 0);
    // No timer is left on the main run loop once the player is gone.
    EXPECT_EQ(RunLoop::main().pendingTimerCount(), 0u);
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(MoviePlayerTest, NewContentEndsThePreviousMovieSilently) {
    auto player = samplePlayer(true);
    MovieLog log(player);
    clock_.drain();
    log.clear();
    // Switching content while playing posts no finish for the old movie and drops the load state
    // back to Unknown until the next drain.
    player->setContentURL(URL::fileURL(mediatest::sampleMedia("sample-tone.wav")));
    EXPECT_EQ(player->loadState(), MovieLoadState::Unknown);
    clock_.drain();
    EXPECT_EQ(log.names(), (std::vector<std::string>{kLoadState, kPrepared, kPreload, kState}));
    EXPECT_DOUBLE_EQ(player->duration(), 1.5) << "a sound file plays too";
    EXPECT_EQ(player->naturalSize(), (Size{0, 0}));
    clock_.advance(2.0);
    EXPECT_EQ(log.entries.back().name, kFinish);
    // Four notices from the load, then Stopped and the finish at 1.5 s: six, with no finish for
    // the first movie.
    EXPECT_EQ(log.entries.size(), 6u) << "only the new movie's end is reported";
}

TEST_F(MoviePlayerTest, FullscreenCoversTheKeyWindowAndComesBack) {
    auto window = makeKeyWindow();
    // The holder is offset at 10, 20 so a fullscreen frame wrongly kept in holder coordinates
    // would not match the window's bounds.
    auto holder = std::make_shared<View>(Rect{10, 20, 200, 100});
    window->addSubview(holder);
    auto player = samplePlayer();
    holder->addSubview(player->view());
    player->view()->setFrame(Rect{0, 0, 200, 100});
    clock_.drain();
    // Attached after the drain, so only fullscreen notices are logged.
    MovieLog log(player);

    // Will-enter is posted at once and did-enter only after the animation duration has passed on
    // the clock.
    player->setFullscreen(true, true);
    EXPECT_TRUE(player->isFullscreen());
    EXPECT_EQ(player->view()->superview(), window);
    EXPECT_EQ(player->view()->frame(), window->bounds());
    EXPECT_EQ(log.names(), (std::vector<std::string>{MPMoviePlayerWillEnterFullscreenNotification}));
    clock_.advance(MoviePlayerController::kFullscreenAnimationDuration);
    EXPECT_EQ(log.names().back(), MPMoviePlayerDidEnterFullscreenNotification);
    player->setFullscreen(true);
    EXPECT_EQ(log.entries.size(), 2u) << "no change, no notice";

    // Leaving fullscreen puts the view back under the holder with its earlier frame and posts
    // did-exit last.
    player->setFullscreen(false);
    EXPECT_EQ(player->view()->superview(), holder);
    EXPECT_EQ(player->view()->frame(), (Rect{0, 0, 200, 100}));
    EXPECT_EQ(log.names().back(), MPMoviePlayerDidExitFullscreenNotification);
}

// The text screen shows the movie as the picture does: its frame, as a picture by the movie's
// name, and no words the picture does not draw (no state, no clock).
TEST_F(MoviePlayerTest, TheTextScreenShowsThePictureByItsNameOnly) {
    auto window = makeKeyWindow();
    auto player = samplePlayer();
    player->view()->setFrame(Rect{0, 0, 320, 100});
    window->addSubview(player->view());
    // Before anything plays, the text screen must carry no loading text.
    EXPECT_EQ(TextRenderer::renderScreen().find("loading"), std::string::npos) << TextRenderer::renderScreen();
    player->play();
    clock_.drain();
    // At 1.25 s a painted clock would read 0:01, so its absence shows time is not drawn.
    clock_.advance(1.25);
    const std::string screen = TextRenderer::renderScreen();
    EXPECT_NE(screen.find("<sample-movie.mov>"), std::string::npos) << screen;
    for (const char* unpainted : {"playing", "0:01", "0:02"})
        EXPECT_EQ(screen.find(unpainted), std::string::npos) << unpainted << " in\n" << screen;
}

TEST_F(MoviePlayerTest, ViewControllerPresentsThePlayerAndDoneLeavesIt) {
    auto window = makeKeyWindow();
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    auto screen = MoviePlayerViewController::create(URL::fileURL(mediatest::sampleMedia("sample-movie.mov")),
                                                    mediatest::sampleFolder());
    auto player = screen->moviePlayer();
    // A player made for the view controller starts with the fullscreen control style.
    EXPECT_EQ(player->controlStyle(), MovieControlStyle::Fullscreen);
    MovieLog log(player);

    presentMoviePlayerViewControllerAnimated(*root, screen, false);
    EXPECT_EQ(root->presentedViewController(), screen);
    EXPECT_EQ(player->view()->superview(), screen->view());
    clock_.drain();
    ASSERT_EQ(player->playbackState(), MoviePlaybackState::Playing);

    // Tapping Done finishes the movie with UserExited, as stop does.
    ASSERT_TRUE(HitTesting::tap("Done"));
    ASSERT_EQ(log.entries.back().name, kFinish);
    EXPECT_EQ(log.entries.back().reason, std::int64_t(MovieFinishReason::UserExited));

    dismissMoviePlayerViewControllerAnimated(*root, false);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // A second dismiss with nothing presented must do nothing harmful, and the root controller
    // keeps its view.
    dismissMoviePlayerViewControllerAnimated(*root, false); // nothing left to dismiss
    EXPECT_TRUE(root->isViewLoaded());
}

TEST_F(MoviePlayerTest, RemoteMovieIsDownloadedWithinItsCap) {
    fwtest::LoopbackServices services;
    std::string movie;
    {
        std::ifstream in(mediatest::sampleMedia("sample-movie.mov"), std::ios::binary);
        // Reads the whole sample movie into memory so the loopback server can serve exactly its
        // bytes.
        movie.assign(std::istreambuf_iterator<char>(in), {});
    }
    services.handle("GET", "/media/clip.mov", [movie](const services::LoggedRequest&) {
        return services::ServiceReply{200, movie, "video/quicktime", {}};
    });
    services.handle("GET", "/media/missing.mov", [](const services::LoggedRequest&) {
        return services::ServiceReply{404, "not here", "text/plain", {}};
    });

    // Created without a folder; the player downloads the URL before it can load it.
    auto player = MoviePlayerController::create(services.urlFor("/media/clip.mov"));
    MovieLog log(player);
    player->play();
    // Downloads take real turns of the services, so the clock runs until playback starts rather
    // than for a fixed time.
    ASSERT_TRUE(clock_.runUntil([&] { return player->playbackState() == MoviePlaybackState::Playing; }));
    EXPECT_DOUBLE_EQ(player->duration(), 2.5);
    auto download = player->localFile();
    EXPECT_EQ(download.parent_path(), DeviceHome::tmp());
    EXPECT_TRUE(std::filesystem::exists(download));
    // Releasing the player must delete its downloaded copy from the device's temporary folder.
    player.reset();
    EXPECT_FALSE(std::filesystem::exists(download)) << "the downloaded copy goes with its player";

    struct Case {
        const char* what;
        const char* path;
        std::int64_t cap;
        std::int64_t code;
    } failures[] = {
        {"error status", "/media/missing.mov", MoviePlayerController::kMaximumRemoteMovieLength,
         kURLErrorBadServerResponse},
        {"over the cap", "/media/clip.mov", 1000, kURLErrorDataLengthExceedsMaximum},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.what);
        auto failing = MoviePlayerController::create(services.urlFor(c.path));
        // The cap is set before any clock turn, so it applies to the download that starts later.
        failing->setMaximumRemoteMovieLength(c.cap);
        MovieLog failLog(failing);
        // These players never play; the test waits only for the load to fail and checks the first
        // notice is a finish carrying the error.
        ASSERT_TRUE(clock_.runUntil([&] { return failing->loadError().has_value(); }));
        ASSERT_FALSE(failLog.entries.empty());
        EXPECT_EQ(failLog.entries[0].reason, std::int64_t(MovieFinishReason::PlaybackError));
        ASSERT_TRUE(failLog.entries[0].error);
        EXPECT_EQ(failLog.entries[0].error->code, c.code);
    }
}

} // namespace

namespace {

// The player's view as the screen picture paints it, at its own size.
Bitmap pictureOf(MoviePlayerController& player) {
    auto view = player.view();
    // Painted at the view's own bounds, so pixel coordinates are view coordinates.
    return Painter::renderView(*view, view->bounds().size);
}

// Allows 2 per channel for rounding when painting, and ignores alpha: 198, 31, 29 is near 200, 30,
// 30.
bool near(Bitmap::RGBA p, int r, int g, int b) {
    return std::abs(p.r - r) <= 2 && std::abs(p.g - g) <= 2 && std::abs(p.b - b) <= 2;
}

} // namespace

// The view shows the movie's picture at the player's current time, wherever that time comes
// from (playing on, a jump back, the end): the sample movie's pictures are a gradient crossed by
// a white bar that moves 6 pixels to the right each quarter second.
TEST_F(MoviePlayerTest, TheViewShowsThePictureAtTheCurrentTime) {
    auto player = samplePlayer();
    // The frame equals the movie's 64 by 48 size, so each view pixel is one movie pixel.
    player->view()->setFrame(Rect{0, 0, 64, 48});
    auto black = pictureOf(*player);
    // Painted before any drain, so nothing is loaded yet.
    EXPECT_TRUE(near(black.pixel(40, 20), 0, 0, 0)) << "nothing loaded: black";
    player->play();
    clock_.drain();
    // The gradient is red 4 × x, green 5 × y, blue 96; the bar of picture k spans x 6k to 6k + 5.
    auto expectPicture = [&](int k, const char* when) {
        SCOPED_TRACE(when);
        auto shown = pictureOf(*player);
        // Picture k is the one for time t with k equal to t divided by 0.25, rounded down. Its bar
        // centre is x 6k + 3, sampled at y 24, and every other bar centre must not be white.
        EXPECT_TRUE(near(shown.pixel(6 * k + 3, 24), 255, 255, 255)) << "no bar of picture " << k;
        for (int other = 0; other < 10; ++other) {
            if (other != k) {
                EXPECT_FALSE(near(shown.pixel(6 * other + 3, 24), 255, 255, 255)) << "a bar of picture " << other;
            }
        }
        // At x 44 the colour is 176, 100, 96. Picture 7's bar spans x 42 to 47, so for it x 20 is
        // used instead, giving 80, 100, 96.
        const int x = k == 7 ? 20 : 44, y = 20;
        EXPECT_TRUE(near(shown.pixel(x, y), 4 * x, 5 * y, 96)) << "the gradient's colours";
    };
    clock_.advance(0.1);
    // 0.1 / 0.25 = 0.4, so picture 0; then 1.3 / 0.25 = 5.2, so picture 5.
    expectPicture(0, "at 0.1 s");
    clock_.advance(1.2);
    expectPicture(5, "at 1.3 s, played on");
    player->pause();
    player->setCurrentPlaybackTime(0.6);
    // Seeks while paused must repaint too: 0.6 gives 2.4, so picture 2; 1.99 gives 7.96, so
    // picture 7.
    expectPicture(2, "back at 0.6 s");
    player->setCurrentPlaybackTime(1.99);
    expectPicture(7, "on at 1.99 s");
    player->play();
    clock_.advance(5);
    ASSERT_EQ(player->playbackState(), MoviePlaybackState::Stopped);
    // At the end, time 2.5 would give 10, but the last picture, 9, stays shown.
    expectPicture(9, "at the end");
}

// A damaged or crafted movie never holds or breaks the player: its view shows the last good
// picture, or black when there is none, and the player plays to its end.
TEST_F(MoviePlayerTest, ADamagedMovieShowsItsLastGoodPictureOrBlack) {
    // 32 by 18 pictures have rows of 96 bytes, already a multiple of 4, so each is 1728 bytes.
    const std::string red = mediatest::solidPicture(32, 18, 200, 30, 30);
    const std::string green = mediatest::solidPicture(32, 18, 30, 200, 30);
    const std::string blue = mediatest::solidPicture(32, 18, 30, 30, 200);
    struct Shown {
        double at;
        int r, g, b;
    };
    struct Case {
        const char* what;
        mediatest::RawMovie movie;
        std::vector<Shown> shown;
    };
    // At 1 frame per second picture n covers n to n + 1 s. The cut picture at 2.5 s leaves green
    // on view; with 6 declared and 2 stored, 5.5 s still shows green. Oversized or CRAM pictures
    // show black.
    const Case cases[] = {
        {"whole", {32, 18, 1, 3, {red, green, blue}}, {{0.5, 200, 30, 30}, {1.5, 30, 200, 30}, {2.5, 30, 30, 200}}},
        {"a picture cut short",
         {32, 18, 1, 4, {red, green, green.substr(0, 10), blue}},
         {{2.5, 30, 200, 30}, {3.5, 30, 30, 200}}},
        {"pictures missing at the end", {32, 18, 1, 6, {red, green}}, {{1.5, 30, 200, 30}, {5.5, 30, 200, 30}}},
        {"pictures larger than the player decodes", {8000, 6000, 1, 2, {red, red}}, {{0.5, 0, 0, 0}, {1.5, 0, 0, 0}}},
        {"a coding the player does not decode",
         {32, 18, 1, 2, {red, red}, "CRAM"},
         {{0.5, 0, 0, 0}, {1.5, 0, 0, 0}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto path = home_ / ("damaged" + std::to_string(++n) + ".avi");
        mediatest::writeRawMovie(path, c.movie);
        auto player = MoviePlayerController::create(URL::fileURL(path), ReadableFolder(home_));
        player->view()->setFrame(Rect{0, 0, 32, 18});
        player->setShouldAutoplay(false);
        clock_.drain();
        // On failure the load error's description is printed, to tell a load failure from a wrong
        // picture.
        ASSERT_TRUE(player->isPreparedToPlay()) << (player->loadError() ? player->loadError()->description() : "");
        player->play();
        for (const auto& shown : c.shown) {
            SCOPED_TRACE("at " + std::to_string(shown.at) + " s");
            // Seeks while playing; the checked pixel is the centre of the 32 by 18 view.
            player->setCurrentPlaybackTime(shown.at);
            auto p = pictureOf(*player).pixel(16, 9);
            EXPECT_TRUE(near(p, shown.r, shown.g, shown.b)) << int(p.r) << "," << int(p.g) << "," << int(p.b);
        }
        // Advances one second past the declared length, so even a movie with missing pictures must
        // reach Stopped.
        clock_.advance(c.movie.declaredFrames + 1);
        EXPECT_EQ(player->playbackState(), MoviePlaybackState::Stopped);
    }
}

// The pictures come from the file the player loaded, through the descriptor it opened then: a
// file put in its place afterwards is never read.
TEST_F(MoviePlayerTest, ThePicturesComeFromTheFileThatWasLoaded) {
    auto path = home_ / "spot.avi";
    // Two red pictures at 1 frame per second, 2 s long.
    mediatest::writeRawMovie(path, {32, 18, 1, 2, {mediatest::solidPicture(32, 18, 200, 30, 30),
                                                   mediatest::solidPicture(32, 18, 200, 30, 30)}});
    auto player = MoviePlayerController::create(URL::fileURL(path), ReadableFolder(home_));
    player->view()->setFrame(Rect{0, 0, 32, 18});
    player->setShouldAutoplay(false);
    clock_.drain();
    ASSERT_TRUE(player->isPreparedToPlay());
    auto other = home_ / "other.avi";
    mediatest::writeRawMovie(other, {32, 18, 1, 2, {mediatest::solidPicture(32, 18, 30, 30, 200),
                                                    mediatest::solidPicture(32, 18, 30, 30, 200)}});
    // Rename replaces the name with a blue movie after loading; the picture at 1.5 s must still be
    // red.
    std::filesystem::rename(other, path);
    player->setCurrentPlaybackTime(1.5);
    EXPECT_TRUE(near(pictureOf(*player).pixel(16, 9), 200, 30, 30));
}
