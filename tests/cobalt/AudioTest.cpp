// The ads' sound: the shared audio engine against the platform's players and audio session
// (music, effects, volumes, loops, suspend and resume with the fail-safe on the manual
// clock), and the BridgeAudio commands arriving from a real page through the bridge, with
// sound names confined to the ad's folder.
#include "CobaltTestSupport.h"
#include "cobalt/CBAdManager.h"
#include "cobalt/CBAudioCommandHandler.h"
#include "cobalt/CBAudioEngine.h"
#include "cobalt/CBCodecs.h"
#include "cobalt/CBJavascriptBridge.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/AudioSession.h"
#include "platform/ui/Application.h"
#include "platform/web/WebView.h"

namespace {

using namespace cobalt;
using platform::AudioSession;
namespace fs = std::filesystem;

// The loop cases and the fail-safe timings below are worked out from this length, so it has to
// match how long the bundled tone really plays.
constexpr double kToneSeconds = 1.5; // the bundle's sample tone

// Each test starts from a reset audio session and the ad folder "slot/123" under the ad root. The
// folder holds three copies of the bundled tone and one file that is not audio.
class AudioTest : public cobalttest::CobaltTest {
protected:
    AudioTest() {
        // Without this reset, a category or an "other audio is playing" flag set by an earlier
        // test would carry over into this one.
        AudioSession::resetForTesting();
        // The slot "slot" and the dl time 123 must match what the bridge tests pass to
        // initializeWithSlotNameDlTime. Those tests compare handler->resourcePath() with this
        // folder.
        adFolder = fs::path(CBAdManager::adRootDir()) / "slot" / "123";
        fs::create_directories(adFolder);
        // pathForResource gives an optional. If the tone is missing, the fixture throws here
        // instead of letting every test fail later on absent files.
        const auto tone = platform::Bundle::main().pathForResource("sample-tone.wav");
        if (!tone)
            throw std::runtime_error("the sample tone is not in the bundle");
        // With default options, copy_file throws when the target already exists, so this needs a
        // folder that does not yet hold these names.
        for (const char* name : {"music.wav", "pop.wav", "click.wav"})
            fs::copy_file(*tone, adFolder / name);
        // The file has a sound's name but text content. It exercises the case where loading gives
        // a cache entry with no player.
        write(adFolder / "broken.wav", "not a sound");
    }

    // Full path of a sound in the ad folder. The engine's cache is keyed by this exact string, as
    // playerOf shows.
    std::string sound(const char* name) const { return (adFolder / name).string(); }
    // startup runs on every call; the tests expect a call while the engine is already running to
    // keep that engine and its state. Only a call after teardown gives a fresh one.
    static CBAudioEngine& engine() {
        CBAudioEngine::startup();
        return *CBAudioEngine::sharedAudioEngine();
    }
    // at throws std::out_of_range for a path that was never cached, and the result is
    // dereferenced. Use this only for sounds that loaded a player, never for broken.wav.
    static platform::AudioPlayer& playerOf(const std::string& path) {
        return *CBAudioEngine::sharedAudioEngine()->audioCache().at(path).player;
    }

    fs::path adFolder;
};

// While another application plays, startup takes the mixing ambient category and still activates
// the session. It then refuses music but lets effects play.
TEST_F(AudioTest, MusicStaysSilentWhileAnotherApplicationPlays) {
    AudioSession::shared().setOtherAudioIsPlaying(true);
    auto& e = engine();
    EXPECT_TRUE(e.isMediaPlaying());
    EXPECT_EQ(AudioSession::shared().category(), platform::kAudioSessionCategoryAmbientSound)
        << "mixes with it";
    EXPECT_TRUE(AudioSession::shared().isActive());

    // A false return together with no current track means the music is refused, not held back to
    // play later.
    EXPECT_FALSE(e.playBackgroundMusicNamed(sound("music.wav")));
    EXPECT_FALSE(e.currentBackgroundMusic());
    EXPECT_TRUE(e.playSoundEffectNamed(sound("pop.wav")));
    EXPECT_TRUE(playerOf(sound("pop.wav")).isPlaying());

    // The other application stops: the next session update takes the solo category, and
    // music plays again.
    AudioSession::shared().setOtherAudioIsPlaying(false);
    // The checks below depend on this call. updateSession reads the session again, and only after
    // it do isMediaPlaying and the category change.
    e.updateSession();
    EXPECT_FALSE(e.isMediaPlaying());
    EXPECT_EQ(AudioSession::shared().category(), platform::kAudioSessionCategorySoloAmbientSound);
    EXPECT_TRUE(e.playBackgroundMusicNamed(sound("music.wav")));
    EXPECT_TRUE(playerOf(sound("music.wav")).isPlaying());
}

// A player's volume is a product: master × effects (or music) × the play's own factor. After
// effects 0.5 and master 0.5, pop goes from 1 × 1 × 0.5 = 0.5 to 0.5 × 0.5 = 0.25 because its own
// 0.5 is dropped when recomputed. Music becomes 0.5 × 1 = 0.5, and a new click at 0.5 gets 0.5 ×
// 0.5 × 0.5 = 0.125.
TEST_F(AudioTest, VolumesActOnWhatPlaysNow) {
    auto& e = engine();
    ASSERT_TRUE(e.playBackgroundMusicNamed(sound("music.wav")));
    ASSERT_TRUE(e.playSoundEffectNamed(sound("pop.wav"), 0, 0.5f));
    EXPECT_FLOAT_EQ(playerOf(sound("pop.wav")).volume(), 0.5f) << "master × effects × the play's own volume";

    e.setSoundEffectVolume(0.5f);
    e.setMasterVolume(0.5f);
    EXPECT_FLOAT_EQ(playerOf(sound("music.wav")).volume(), 0.5f);
    EXPECT_FLOAT_EQ(playerOf(sound("pop.wav")).volume(), 0.25f) << "the play's own factor is not kept";
    ASSERT_TRUE(e.playSoundEffectNamed(sound("click.wav"), 0, 0.5f));
    EXPECT_FLOAT_EQ(playerOf(sound("click.wav")).volume(), 0.125f);

    // An effect volume of zero makes effect plays return false. Music already playing is
    // untouched.
    e.setSoundEffectVolume(0);
    EXPECT_FALSE(e.playSoundEffectNamed(sound("pop.wav"))) << "a silent effect volume refuses effects";
    EXPECT_TRUE(playerOf(sound("music.wav")).isPlaying());
}

TEST_F(AudioTest, SwitchesAndStopsEndWhatTheyCover) {
    auto& e = engine();
    ASSERT_TRUE(e.playSoundEffectNamed(sound("pop.wav")));
    ASSERT_TRUE(e.playSoundEffectNamed(sound("click.wav")));
    // The clock is advanced first so that a rewound player reads 0.0 instead of merely staying
    // paused at 0.5.
    time.advance(0.5);
    EXPECT_TRUE(e.stopSoundEffects());
    for (const char* name : {"pop.wav", "click.wav"}) {
        EXPECT_FALSE(playerOf(sound(name)).isPlaying()) << name;
        EXPECT_DOUBLE_EQ(playerOf(sound(name)).currentTime(), 0.0) << name;
    }
    EXPECT_TRUE(e.currentSoundEffects().empty());

    ASSERT_TRUE(e.playSoundEffectNamed(sound("pop.wav")));
    ASSERT_TRUE(e.playSoundEffectNamed(sound("click.wav")));
    // Stopping by name ends only that sound. The other keeps playing and stays the single entry in
    // currentSoundEffects.
    EXPECT_TRUE(e.stopSoundEffectNamed(sound("pop.wav")));
    EXPECT_FALSE(playerOf(sound("pop.wav")).isPlaying());
    EXPECT_TRUE(playerOf(sound("click.wav")).isPlaying());
    EXPECT_EQ(e.currentSoundEffects().size(), 1u);
    // Disabling sound stops the playing effect and refuses new effects. Music is governed
    // separately, so the play just after still succeeds.
    e.setSoundEnabled(false);
    EXPECT_FALSE(playerOf(sound("click.wav")).isPlaying());
    EXPECT_FALSE(e.playSoundEffectNamed(sound("pop.wav")));

    ASSERT_TRUE(e.playBackgroundMusicNamed(sound("music.wav")));
    // Disabling music stops the track, clears the current track and refuses later music plays.
    e.setMusicEnabled(false);
    EXPECT_FALSE(playerOf(sound("music.wav")).isPlaying());
    EXPECT_FALSE(e.currentBackgroundMusic());
    EXPECT_FALSE(e.playBackgroundMusicNamed(sound("music.wav")));

    // A file that is no sound is cached without a player; plays of it do nothing.
    e.setSoundEnabled(true);
    // The play fails but still leaves a cache entry whose player is null.
    EXPECT_FALSE(e.playSoundEffectNamed(sound("broken.wav")));
    ASSERT_TRUE(e.audioCache().contains(sound("broken.wav")));
    EXPECT_FALSE(e.audioCache().at(sound("broken.wav")).player);
    // releaseAll empties the cache, including entries that hold no player.
    e.releaseAll();
    EXPECT_TRUE(e.audioCache().empty());
}

// A loop count of n plays the tone n + 1 times. With the 1.5 s tone, 2 loops last 4.5 s: still
// playing at 4.4 and ended by 4.6. A count of -1 repeats without end and is checked at 30 s.
TEST_F(AudioTest, LoopCountsFollowThePlayer) {
    struct Case {
        int loops;
        double stillPlayingAt; // seconds after the start
        std::optional<double> endedBy;
    };
    const Case cases[] = {
        {0, kToneSeconds - 0.1, kToneSeconds + 0.1},
        {2, 3 * kToneSeconds - 0.1, 3 * kToneSeconds + 0.1},
        {-1, 20 * kToneSeconds, std::nullopt},
    };
    auto& e = engine();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loops);
        // Every case reuses the same pop.wav entry. The stopSoundEffects at the end of each pass
        // resets it before the next case.
        ASSERT_TRUE(e.playSoundEffectNamed(sound("pop.wav"), c.loops));
        auto& player = playerOf(sound("pop.wav"));
        time.advance(c.stillPlayingAt);
        EXPECT_TRUE(player.isPlaying());
        if (c.endedBy) {
            // Each advance is relative to the play's start, so this adds only the difference
            // between stillPlayingAt and endedBy.
            time.advance(*c.endedBy - c.stillPlayingAt);
            EXPECT_FALSE(player.isPlaying());
        }
        e.stopSoundEffects();
    }
}

TEST_F(AudioTest, SuspendKeepsTheTrackAndResumeRestartsItWithTheFailsafe) {
    auto& e = engine();
    // Zero loops plays the track once, so a replay by the fail-safe after it ends can be observed.
    ASSERT_TRUE(e.playBackgroundMusicNamed(sound("music.wav"), 0));
    ASSERT_TRUE(e.playSoundEffectNamed(sound("pop.wav")));
    auto& music = playerOf(sound("music.wav"));
    time.advance(0.5);

    // The application going inactive suspends the engine.
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationWillResignActiveNotification);
    EXPECT_TRUE(e.isSuspended());
    EXPECT_FALSE(music.isPlaying());
    EXPECT_FALSE(playerOf(sound("pop.wav")).isPlaying());
    EXPECT_EQ(e.currentBackgroundMusic().get(), &music) << "the track is kept";
    // While suspended, both plays return false. The refused music call also drops the kept track,
    // so a resume would have nothing to restart.
    EXPECT_FALSE(e.playSoundEffectNamed(sound("pop.wav")));
    EXPECT_FALSE(e.playBackgroundMusicNamed(sound("music.wav")))
        << "and a new one is refused, which drops it";
    ASSERT_TRUE(e.currentBackgroundMusic() == nullptr);

    // Again with a kept track: resume plays it from where it stopped.
    e.resume();
    ASSERT_TRUE(e.playBackgroundMusicNamed(sound("music.wav"), 0));
    time.advance(0.5);
    // The track is suspended 0.5 s into the 1.5 s tone. The become-active notification resumes it
    // from 0.5.
    e.suspend();
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActiveNotification);
    EXPECT_FALSE(e.isSuspended());
    EXPECT_TRUE(music.isPlaying());
    EXPECT_DOUBLE_EQ(music.currentTime(), 0.5);
    // It ends (one second left), and the fail-safe plays it once more 2.0 s after the resume.
    time.advance(1.5);
    EXPECT_FALSE(music.isPlaying());
    // Total 2.0 s since the resume. The fail-safe starts the track again even though it ended
    // normally.
    time.advance(0.5);
    EXPECT_TRUE(music.isPlaying());

    // A second resume without a suspend does nothing: no second fail-safe.
    music.stop();
    e.resume();
    EXPECT_FALSE(music.isPlaying());
    time.advance(CBAudioEngine::kResumeFailsafeDelay + 0.1);
    EXPECT_FALSE(music.isPlaying());
}

TEST_F(AudioTest, TheFailsafeNeverOutlivesASuspendOrATeardown) {
    {
        auto& e = engine();
        ASSERT_TRUE(e.playBackgroundMusicNamed(sound("music.wav"), 0));
        // The second suspend has to cancel the fail-safe that the resume scheduled.
        e.suspend();
        e.resume();
        e.suspend();
        time.advance(CBAudioEngine::kResumeFailsafeDelay + 0.1); // the tone would still play then
        EXPECT_FALSE(playerOf(sound("music.wav")).isPlaying()) << "suspended again before the fail-safe";
    }
    // engine() returns the same still-suspended engine, whose resume restarts the kept track.
    auto& e = engine();
    e.resume();
    std::shared_ptr<platform::AudioPlayer> music = e.currentBackgroundMusic();
    ASSERT_TRUE(music && music->isPlaying());
    // Holding a reference keeps the engine object alive after teardown. This shows that teardown
    // itself, not destruction, cancels the fail-safe.
    auto kept = CBAudioEngine::sharedAudioEngine(); // the engine outlives its teardown here
    // Teardown clears the shared engine, stops its players and deactivates the session.
    CBAudioEngine::teardown();
    EXPECT_FALSE(CBAudioEngine::sharedAudioEngine());
    EXPECT_FALSE(music->isPlaying());
    EXPECT_FALSE(AudioSession::shared().isActive());
    time.advance(CBAudioEngine::kResumeFailsafeDelay + 0.1);
    EXPECT_FALSE(music->isPlaying()) << "no fail-safe after the teardown";
    kept.reset();

    // A later start-up is a fresh engine with the default volumes.
    engine().setMasterVolume(0.2f);
    CBAudioEngine::teardown();
    EXPECT_FLOAT_EQ(engine().masterVolume(), 1.0f);
    // The controller tears the engine down when the full-screen display closes.
    CBController::sharedController()->fullScreenAdDisplayWillClose();
    EXPECT_FALSE(CBAudioEngine::sharedAudioEngine());
}

// BridgeAudio on a real page.
class AudioBridgeTest : public AudioTest {
protected:
    // Each test gets a page in background mode wired to an audio handler. Loading is asynchronous,
    // so the test waits until the load is over and the bridge script is in.
    void SetUp() override {
        webView = std::make_shared<platform::WebView>();
        handler = std::make_shared<CBAudioCommandHandler>();
        bridge = CBJavascriptBridge::bridgeInMode(CBJavascriptBridge::kBG, webView, handler);
        bridge->loadJavascriptString("var loaded = 1;", "", platform::URL::parse("file:///tmp/"));
        ASSERT_TRUE(waitFor([&] { return !bridge->isLoading() && bridge->isCBJSLoaded(); }, 0.01));
    }
    void TearDown() override { bridge->halt(); }
    // Runs page script and then every command it queued.
    void run(const std::string& script) {
        webView->stringByEvaluatingJavaScriptFromString(script);
        // poll returns how many commands ran. Looping until a poll runs none executes everything
        // queued without waiting on the polling timer.
        while (bridge->poll() > 0) {
        }
    }
    std::shared_ptr<platform::WebView> webView;
    std::shared_ptr<CBAudioCommandHandler> handler;
    std::shared_ptr<CBJavascriptBridge> bridge;
};

// Before initializeWithSlotNameDlTime there is no resource path. Every command is dropped quietly:
// no engine starts and nothing is logged.
TEST_F(AudioBridgeTest, CommandsBeforeTheAdIsNamedDoNothing) {
    platform::LogCapture log;
    run("BridgeAudio.playSoundEffectNamed('pop.wav'); BridgeAudio.setMasterVolume('0.5');"
        "BridgeAudio.playBackgroundMusicNamed('music.wav'); BridgeAudio.suspend(); BridgeAudio.resume();"
        "BridgeAudio.preloadAudioNamed('pop.wav'); BridgeAudio.releaseAll();");
    EXPECT_FALSE(CBAudioEngine::sharedAudioEngine());
    EXPECT_TRUE(handler->resourcePath().empty());
    // front() is evaluated only when the check fails, and then there is at least one line.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST_F(AudioBridgeTest, PageCommandsDriveTheEngineInTheAdFolder) {
    // The dl time is a number here and a string in the refusal test; both reach adFolder.
    run("BridgeAudio.initializeWithSlotNameDlTime('slot', 123);");
    ASSERT_TRUE(CBAudioEngine::sharedAudioEngine());
    EXPECT_EQ(handler->resourcePath(), adFolder.string());
    auto& e = *CBAudioEngine::sharedAudioEngine();

    // The script's one-argument effect repeats until stopped, unlike the engine's own.
    run("BridgeAudio.playSoundEffectNamed('pop.wav');"
        "BridgeAudio.playSoundEffectNamedLoopCountVolume('click.wav', 2, '0.5');"
        "BridgeAudio.playBackgroundMusicNamedLoopCount('music.wav', '0');");
    // -1 is the player's repeat-until-stopped count.
    EXPECT_EQ(playerOf(sound("pop.wav")).numberOfLoops(), -1);
    EXPECT_EQ(playerOf(sound("click.wav")).numberOfLoops(), 2);
    // The string '0.5' becomes the play's own factor: 1 × 1 × 0.5.
    EXPECT_FLOAT_EQ(playerOf(sound("click.wav")).volume(), 0.5f);
    EXPECT_EQ(e.currentBackgroundMusic(), e.audioCache().at(sound("music.wav")).player);
    EXPECT_EQ(playerOf(sound("music.wav")).numberOfLoops(), 0);

    // Music: master 0.5 × music 0.5 = 0.25. Pop: master 0.5 × effects 1 × its own 1 = 0.5.
    run("BridgeAudio.setMasterVolume('0.5'); BridgeAudio.setBackgroundMusicVolume('0.5');"
        "BridgeAudio.setSoundEffectVolume(1);");
    EXPECT_FLOAT_EQ(playerOf(sound("music.wav")).volume(), 0.25f);
    EXPECT_FLOAT_EQ(playerOf(sound("pop.wav")).volume(), 0.5f);

    // './pop.wav' resolves to the same cache key as 'pop.wav'.
    run("BridgeAudio.stopSoundEffectNamed('./pop.wav');");
    EXPECT_FALSE(playerOf(sound("pop.wav")).isPlaying()) << "the same file by another spelling";
    run("BridgeAudio.suspend();");
    EXPECT_TRUE(e.isSuspended());
    EXPECT_FALSE(playerOf(sound("music.wav")).isPlaying());
    run("BridgeAudio.resume(); BridgeAudio.stopSoundEffects(); BridgeAudio.stopBackgroundMusic();");
    EXPECT_FALSE(e.isSuspended());
    EXPECT_TRUE(e.currentSoundEffects().empty());
    EXPECT_FALSE(e.currentBackgroundMusic());

    // Preload and release reach the same entries as play and stop.
    run("BridgeAudio.releaseAudioNamed('pop.wav');");
    EXPECT_FALSE(e.audioCache().contains(sound("pop.wav")));
    run("BridgeAudio.preloadAudioNamed('pop.wav');");
    EXPECT_TRUE(e.audioCache().contains(sound("pop.wav")));
    run("BridgeAudio.releaseAll();");
    EXPECT_TRUE(e.audioCache().empty());
}

TEST_F(AudioBridgeTest, SoundNamesThatLeaveTheAdFolderAreRefused) {
    fs::create_directories(documents() / "private");
    fs::copy_file(adFolder / "pop.wav", documents() / "private" / "secret.wav");
    fs::copy_file(adFolder / "pop.wav", adFolder.parent_path() / "other.wav");
    // Three escapes out of the folder are set up: a directory link to the private folder, a link
    // named like a sound pointing at a private file, and a relative link to a neighbouring ad's
    // file.
    fs::create_directory_symlink(documents() / "private", adFolder / "escape");
    // Links at a sound's own name: to a file of the person's, and to another ad's file.
    fs::create_symlink(documents() / "private" / "secret.wav", adFolder / "swapped.wav");
    fs::create_symlink("../other.wav", adFolder / "neighbour.wav");
    run("BridgeAudio.initializeWithSlotNameDlTime('slot', '123');");
    auto& e = *CBAudioEngine::sharedAudioEngine();

    // Each name reaches a file outside adFolder through "..", an absolute path or a link. The
    // empty name resolves to the folder itself.
    const std::string refused[] = {
        "../other.wav",
        "../../../../private/secret.wav",
        (documents() / "private" / "secret.wav").string(),
        "escape/secret.wav",
        "swapped.wav",
        "neighbour.wav",
        "",
    };
    for (const auto& name : refused) {
        SCOPED_TRACE(name);
        platform::LogCapture log;
        // JSON quoting turns the name into a valid script string literal whatever characters it
        // holds.
        const std::string quoted = CBJSON::stringWithObject(platform::Value(name));
        run("BridgeAudio.playSoundEffectNamed(" + quoted + "); BridgeAudio.playBackgroundMusicNamed(" +
            quoted + "); BridgeAudio.preloadAudioNamed(" + quoted + ");");
        // No cache entry shows that preload was refused too, not just the two plays.
        EXPECT_TRUE(e.audioCache().empty());
        EXPECT_TRUE(e.currentSoundEffects().empty());
        EXPECT_FALSE(e.currentBackgroundMusic());
        EXPECT_TRUE(log.contains("BridgeAudio: refused sound name")) << name;
    }
    // ".." that comes back into the folder is the same file.
    run("BridgeAudio.playSoundEffectNamed('../123/pop.wav');");
    EXPECT_TRUE(e.audioCache().contains(sound("pop.wav")));

    // A slot name that is no single path component names no ad.
    auto other = std::make_shared<CBAudioCommandHandler>();
    for (const char* slot : {"..", "a/b", ""}) {
        SCOPED_TRACE(slot);
        EXPECT_TRUE(other->invoke("bridge_initializeWithSlotName:dlTime:",
                                  {platform::Value(slot), platform::Value("1")}));
        EXPECT_TRUE(other->resourcePath().empty());
    }
}

} // namespace
