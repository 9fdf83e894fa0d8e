/*
 * Tests for the shared Application and the device it runs on. They cover launch and the lifecycle
 * as a delegate and two kinds of observers see them, what is saved at termination, how the device
 * token is kept and how registration answers arrive, and remote notification delivery. They also
 * cover URL checks and their bounded records, ignoring touches, replacing event dispatch, windows,
 * the status bar, device profiles, identifiers and orientation. A DelegateRecorder logs every
 * callback it receives, and the Applications fixture gives each test a new one. Answers that come
 * on a later turn are brought in with the fixture's clock_.drain().
 */
#include <gtest/gtest.h>

#include <fstream>
#include <numbers>

#include "UiTestSupport.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"

using namespace platform;

namespace {

// Writes down each callback the application makes, so tests can compare whole sequences. Lifecycle
// callbacks add their name to calls in the order they arrive. Launch options, the token, a
// registration failure and each remote payload are kept as the last or every value received.
class DelegateRecorder : public ApplicationDelegate {
public:
    std::vector<std::string> calls;
    Dictionary launchOptions;
    // Stays empty until a successful registration answer arrives; tests check which of token and
    // failure got set.
    std::optional<Data> token;
    std::optional<Error> failure;
    std::vector<Dictionary> payloads;

    // Side effects during launch: clearing the badge is why a badge set before launch reads 0
    // afterwards, and the three types registered here are what enabledRemoteNotificationTypes
    // reports.
    bool applicationDidFinishLaunchingWithOptions(Application& app, const Dictionary& options) override {
        calls.push_back("did-finish-launching");
        launchOptions = options;
        app.setApplicationIconBadgeNumber(0);
        app.registerForRemoteNotificationTypes(RemoteNotificationType::Badge | RemoteNotificationType::Sound |
                                               RemoteNotificationType::Alert);
        return true;
    }
    void applicationDidBecomeActive(Application&) override { calls.push_back("did-become-active"); }
    void applicationWillResignActive(Application&) override { calls.push_back("will-resign-active"); }
    void applicationDidEnterBackground(Application&) override { calls.push_back("did-enter-background"); }
    void applicationWillEnterForeground(Application&) override { calls.push_back("will-enter-foreground"); }
    void applicationWillTerminate(Application&) override { calls.push_back("will-terminate"); }
    void applicationDidReceiveRemoteNotification(Application&, const Dictionary& payload) override {
        payloads.push_back(payload);
    }
    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(Application&, const Data& t) override {
        token = t;
    }
    void applicationDidFailToRegisterForRemoteNotificationsWithError(Application&, const Error& e) override {
        failure = e;
    }
};

class Applications : public uitest::UiTest {
protected:
    // A member initializer, so every test starts with an empty recorder.
    std::shared_ptr<DelegateRecorder> delegate = std::make_shared<DelegateRecorder>();
};

} // namespace

TEST_F(Applications, LaunchPassesTheOptionsAndBecomesActive) {
    Dictionary push{{"applink", Value("12345")}};
    Dictionary options{{kApplicationLaunchOptionsRemoteNotificationKey, Value(push)}};
    std::vector<std::string> posted;
    // The same notification goes to two channels: the application's own observer list and the
    // default NotificationCenter. The expected order at the end is the application's observers
    // first, then the centre's.
    Application::shared().addObserver(kApplicationDidBecomeActiveNotification,
                                      [&](const std::string& n) { posted.push_back(n); });
    NotificationCenter::defaultCenter().addObserver(
        kApplicationDidBecomeActiveNotification,
        [&](const Notification& n) { posted.push_back("centre " + n.name); });
    // Set to 5 before launch so that reading 0 at the end proves the delegate's reset ran.
    Application::shared().setApplicationIconBadgeNumber(5);
    Application::shared().launch(delegate, options);

    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"did-finish-launching", "did-become-active"}));
    EXPECT_NE(delegate->launchOptions.find(kApplicationLaunchOptionsRemoteNotificationKey),
              delegate->launchOptions.end());
    EXPECT_EQ(Application::shared().applicationState(), ApplicationState::Active);
    EXPECT_EQ(posted,
              (std::vector<std::string>{kApplicationDidBecomeActiveNotification,
                                        std::string("centre ") + kApplicationDidBecomeActiveNotification}));
    EXPECT_EQ(Application::shared().applicationIconBadgeNumber(), 0);
    EXPECT_EQ(Application::shared().enabledRemoteNotificationTypes(), 7u);
}

TEST_F(Applications, StateChangesFollowTheLifeCycleAndAreObserved) {
    std::vector<std::string> posted;
    for (const char* name :
         {kApplicationWillResignActiveNotification, kApplicationDidBecomeActiveNotification,
          kApplicationDidEnterBackgroundNotification, kApplicationWillEnterForegroundNotification})
        Application::shared().addObserver(name, [&](const std::string& n) { posted.push_back(n); });
    auto& app = Application::shared();
    // The launch callbacks and notifications are cleared next, so only the transitions below are
    // compared.
    app.launch(delegate);
    delegate->calls.clear();
    posted.clear();

    // Going from Active to Background passes through will-resign-active and then
    // did-enter-background. Coming back runs will-enter-foreground and then did-become-active.
    app.enterBackground();
    EXPECT_EQ(app.applicationState(), ApplicationState::Background);
    // A repeated call in the same state adds neither callbacks nor notifications, as the exact
    // sequences below require.
    app.enterBackground(); // already there: nothing
    app.enterForeground();
    EXPECT_EQ(app.applicationState(), ApplicationState::Active);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"will-resign-active", "did-enter-background",
                                                         "will-enter-foreground", "did-become-active"}));
    EXPECT_EQ(posted, (std::vector<std::string>{kApplicationWillResignActiveNotification,
                                                kApplicationDidEnterBackgroundNotification,
                                                kApplicationWillEnterForegroundNotification,
                                                kApplicationDidBecomeActiveNotification}));
    // A second terminate must not call applicationWillTerminate again: the count check below
    // expects one.
    app.terminate();
    app.terminate();
    EXPECT_EQ(delegate->calls.back(), "will-terminate");
    EXPECT_EQ(std::count(delegate->calls.begin(), delegate->calls.end(), "will-terminate"), 1);
    EXPECT_EQ(app.run(), 0); // returns at once after termination
}

// What the application saves as it terminates is handed to the disk there and then: the turn
// that terminates is the last, and no end of turn comes to hand it over.
TEST_F(Applications, SettingsSavedAsTheApplicationTerminatesGoToTheDiskWithoutAnotherTurn) {
    // Writes a value only from inside applicationWillTerminate, so the write happens on the
    // terminating turn.
    class SavingDelegate : public DelegateRecorder {
    public:
        void applicationWillTerminate(Application&) override { UserDefaults::standard().setString("lastRun", "ended"); }
    };
    // Resetting again at the end of the test keeps this store from reaching the other tests.
    UserDefaults::resetForTesting(); // the defaults of this test's home
    auto saving = std::make_shared<SavingDelegate>();
    auto& app = Application::shared();
    app.launch(saving);
    UserDefaults::standard().setString("lastRun", "running");
    // Draining the loop and then awaiting writes ensures "running" is on disk before termination,
    // so a later "ended" can only come from the terminate path.
    RunLoop::main().drain();
    ASSERT_TRUE(UserDefaults::standard().awaitWrites());
    const auto file = UserDefaults::standard().filePath();
    // Reads the file afresh on each call rather than asking the in-memory defaults, so it shows
    // what the disk holds.
    auto stored = [&file] { return readPropertyListFile(file)->find("lastRun")->stringOr(""); };
    ASSERT_EQ(stored(), "running");

    app.terminate();
    // Under way or done, before any other turn of the loop.
    EXPECT_TRUE(WorkInFlight::busyCount() > 0 || stored() == "ended");
    // Turns the loop until no tracked work remains, with the bound passed as 30.
    ASSERT_TRUE(RunLoop::main().runUntil([] { return WorkInFlight::busyCount() == 0; }, 30));
    EXPECT_EQ(stored(), "ended");
    UserDefaults::resetForTesting();
}

TEST_F(Applications, ARemovedObserverHearsNothingMore) {
    int heard = 0;
    auto& app = Application::shared();
    // addObserver returns a token; removeObserver takes that token to stop this one handler.
    auto token =
        app.addObserver(kApplicationWillResignActiveNotification, [&](const std::string&) { ++heard; });
    app.launch(delegate);
    app.resignActive();
    app.removeObserver(token);
    app.becomeActive();
    app.resignActive();
    // Only the first resign is heard. The second comes after removal, and becomeActive is not
    // observed here.
    EXPECT_EQ(heard, 1);
}

TEST_F(Applications, TheDeviceTokenIsMadeOnceAndKeptAcrossRuns) {
    Application::shared().launch(delegate);
    // Registration answers on a later turn, so nothing has arrived until clock_ is drained.
    EXPECT_FALSE(delegate->token); // the answer comes on a later turn
    clock_.drain();
    ASSERT_TRUE(delegate->token);
    EXPECT_EQ(delegate->token->size(), kDeviceTokenLength);
    EXPECT_TRUE(std::filesystem::exists(DeviceHome::library() / kDeviceTokenFileName));

    // A fresh shared Application with the same device home. The second launch must read the token
    // file written above rather than make a new token.
    Application::resetForTesting(); // a new run with the same device home
    auto second = std::make_shared<DelegateRecorder>();
    Application::shared().launch(second);
    clock_.drain();
    ASSERT_TRUE(second->token);
    EXPECT_EQ(*second->token, *delegate->token);
}

TEST_F(Applications, ACorruptTokenFileIsReplacedAndARegistrationFailureIsReported) {
    { std::ofstream(DeviceHome::library() / kDeviceTokenFileName) << "short"; }
    // A file of the wrong length is replaced with a new full-length token. The second call then
    // returns that same stored value.
    auto token = Application::persistentDeviceToken();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), kDeviceTokenLength);
    EXPECT_EQ(Application::persistentDeviceToken(), token);

    // An injected failure turns the later answer into applicationDidFailToRegister…, with the
    // given code and no token.
    Application::shared().setRemoteNotificationFailureForTesting(
        Error{"RemoteNotificationErrorDomain", 3010, "no", {}});
    Application::shared().launch(delegate);
    clock_.drain();
    EXPECT_FALSE(delegate->token);
    ASSERT_TRUE(delegate->failure);
    EXPECT_EQ(delegate->failure->code, 3010);
}

TEST_F(Applications, RegistrationAnsweredAfterAResetReachesNobody) {
    Application::shared().launch(delegate);
    // The reset comes before the deferred answer, so draining afterwards must not call the old
    // delegate.
    Application::resetForTesting();
    clock_.drain();
    EXPECT_FALSE(delegate->token);
}

TEST_F(Applications, RemoteNotificationsWhileRunningReachTheDelegate) {
    Dictionary payload{{"applink", Value("999")}};
    // Before launch there is no delegate to receive it, and it is not queued for later: exactly
    // one payload is expected.
    Application::shared().deliverRemoteNotification(payload); // not running yet: dropped
    Application::shared().launch(delegate);
    Application::shared().deliverRemoteNotification(payload);
    ASSERT_EQ(delegate->payloads.size(), 1u);
    EXPECT_EQ(delegate->payloads[0].at("applink"), Value("999"));
}

TEST_F(Applications, OpenURLIsRecordedAndAnsweredByInstalledSchemes) {
    auto& app = Application::shared();
    struct Case {
        const char* url;
        bool handled;
    };
    // Built-in schemes are matched without regard to case (http, HTTPS, mailto). An unknown
    // scheme, text with no scheme, an empty string and a scheme that starts with a digit are
    // refused.
    const Case cases[] = {
        {"http://example.com/app?id=1", true},
        {"HTTPS://example.com", true},
        {"mailto:someone@example.com", true},
        {"promo-app://open", false},
        {"not a url", false},
        {"", false},
        {"1abc://x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app.canOpenURL(c.url), c.handled) << c.url;
    // Installing a scheme makes canOpenURL accept it, and openURL then returns true.
    app.setInstalledSchemes({"promo-app"});
    EXPECT_TRUE(app.canOpenURL("promo-app://open"));
    EXPECT_TRUE(app.openURL("promo-app://open"));
    // Refused here, yet still recorded: openedURLs lists every URL passed to openURL, whatever the
    // result.
    EXPECT_FALSE(app.openURL("http://example.com"));
    EXPECT_EQ(app.openedURLs(), (std::vector<std::string>{"promo-app://open", "http://example.com"}));
    // Every canOpenURL call is recorded (the cases plus one above). The openURL calls must not add
    // to this record.
    EXPECT_EQ(app.canOpenURLQueries().size(), std::size(cases) + 1);
}

// A client that asks about a scheme every 25 s and opens a link every 5 minutes, for three
// days: each record stops growing at a bound (well above what one screen's work records),
// keeps the newest URLs in order, newest last, and its storage does not grow once full.
TEST_F(Applications, URLRecordsKeepTheNewestOverDays) {
    auto& app = Application::shared();
    const auto urlOf = [](int i) { return "promo-app://open/" + std::to_string(i) + "/a-path-longer-than-a-short-string"; };
    struct Record {
        const char* name;
        int every;
        // Member-function pointers let one loop drive both records: add feeds a URL, read returns
        // the kept list.
        bool (Application::*add)(std::string_view);
        const std::vector<std::string>& (Application::*read)() const;
    };
    // every is the step in rounds of 25 s. Queries happen each round, and opens every 12 rounds,
    // that is every 300 s.
    const Record records[] = {{"asked", 1, &Application::canOpenURL, &Application::canOpenURLQueries},
                              {"opened", 12, &Application::openURL, &Application::openedURLs}};
    // Three days in 25 s rounds: 259200 / 25 = 10368 rounds. That gives 10368 queries and, with i
    // = 0, 12, …, 10356, 864 opens.
    constexpr int kRounds = 3 * 24 * 3600 / 25;
    for (const auto& record : records) {
        // A reference to the live vector, so its size and capacity can be watched as it grows.
        const auto& kept = (app.*record.read)();
        std::size_t bound = 0, capacityWhenFull = 0;
        int last = -1, added = 0;
        for (int i = 0; i < kRounds; i += record.every) {
            (app.*record.add)(urlOf(i));
            last = i;
            ++added;
            // The first time the record holds fewer entries than were added, it has started
            // dropping. Its size then is taken as the bound and its capacity is noted.
            if (bound == 0 && kept.size() < static_cast<std::size_t>(added)) {
                bound = kept.size();
                capacityWhenFull = kept.capacity();
            }
        }
        ASSERT_GE(bound, 64u) << record.name << ": bounded below what one screen's work records";
        // The bound must be reached well within the run, so that the steady state is exercised for
        // most of it.
        ASSERT_LT(bound, static_cast<std::size_t>(added) / 2) << record.name;
        ASSERT_EQ(kept.size(), bound) << record.name;
        // Entry k must be the URL added (bound - 1 - k) steps before the last. For opens, with
        // last = 10356, the final entry is urlOf(10356) and the one before it is urlOf(10344).
        for (std::size_t k = 0; k < bound; ++k)
            ASSERT_EQ(kept[k], urlOf(last - static_cast<int>(bound - 1 - k) * record.every)) << record.name << " " << k;
        // An unchanged capacity means that dropping old entries never reallocated once the record
        // was full.
        EXPECT_EQ(kept.capacity(), capacityWhenFull) << record.name << ": the record grew after it was full";
    }
}

TEST_F(Applications, IgnoringInteractionNestsAndDropsTouches) {
    auto window = makeKeyWindow();
    auto button = std::make_shared<Button>(Rect(0, 0, 100, 100));
    int presses = 0;
    button->addAction([&](Control&) { ++presses; }, ControlEvent::TouchUpInside);
    window->addSubview(button);
    auto& app = Application::shared();
    // Begins nest: two begins need two ends before touches reach the button again.
    app.beginIgnoringInteractionEvents();
    app.beginIgnoringInteractionEvents();
    app.simulateTap({50, 50});
    app.endIgnoringInteractionEvents();
    // Still inside one level of ignoring, so this tap is dropped too.
    app.simulateTap({50, 50});
    EXPECT_EQ(presses, 0);
    app.endIgnoringInteractionEvents();
    app.simulateTap({50, 50});
    EXPECT_EQ(presses, 1);

    LogCapture log;
    // One end too many is logged and clamps at zero, so interaction is not left ignored.
    app.endIgnoringInteractionEvents(); // unbalanced: ignored, not negative
    EXPECT_TRUE(log.contains("without a matching begin"));
    EXPECT_FALSE(app.isIgnoringInteractionEvents());
}

TEST_F(Applications, AReplacedEventDispatchSeesEveryEventAndPassesItOn) {
    auto window = makeKeyWindow();
    auto button = std::make_shared<Button>(Rect(0, 0, 100, 100));
    int presses = 0;
    button->addAction([&](Control&) { ++presses; }, ControlEvent::TouchUpInside);
    window->addSubview(button);

    std::optional<Point> lastTouch;
    int events = 0;
    // The replacement lambda is built before replaceEventDispatch returns the old dispatcher. It
    // therefore captures a shared pointer that is filled in once the call returns.
    auto previous = std::make_shared<Application::EventDispatch>();
    *previous = Application::replaceEventDispatch([&, previous](Application& app, const Event& event) {
        ++events;
        if (event.type() == Event::Type::Touches && !event.allTouches().empty())
            lastTouch = event.allTouches().front()->locationInWindow();
        (*previous)(app, event);
    });
    Application::shared().simulateTap({40, 60});
    // Restored before the assertions, because a failing ASSERT would leave the test early with the
    // replacement still installed.
    Application::replaceEventDispatch(*previous); // restore for the other tests

    // A simulated tap reaches the dispatcher as two events, the touch beginning and ending.
    EXPECT_EQ(events, 2); // began and ended
    ASSERT_TRUE(lastTouch);
    EXPECT_EQ(*lastTouch, (Point{40, 60}));
    EXPECT_EQ(presses, 1);
}

TEST_F(Applications, WindowsAreListedByLevelAndTheKeyWindowIsTracked) {
    auto& app = Application::shared();
    EXPECT_EQ(app.keyWindow(), nullptr);
    auto main = makeKeyWindow();
    auto overlay = std::make_shared<Window>();
    overlay->setWindowLevel(kWindowLevelAlert);
    overlay->setHidden(false);
    // Never shown, so it is left out of windows(). Only visible windows are listed, ordered with
    // the alert level after the normal one.
    auto hidden = std::make_shared<Window>();
    EXPECT_EQ(app.windows(), (std::vector<std::shared_ptr<Window>>{main, overlay}));
    EXPECT_TRUE(main->isKeyWindow());
    overlay->makeKeyAndVisible();
    EXPECT_TRUE(overlay->isKeyWindow());
    overlay->setHidden(true);
    // Hiding the key window leaves no key window; it does not fall back to main.
    EXPECT_EQ(app.keyWindow(), nullptr);
    EXPECT_EQ(app.windows(), (std::vector<std::shared_ptr<Window>>{main}));
}

TEST_F(Applications, StatusBarSettingsAndTheApplicationFrame) {
    auto& app = Application::shared();
    // The status bar takes the top 20 points of a 320 × 480 screen, so the application frame
    // starts at y = 20 with a height of 480 - 20 = 460.
    EXPECT_EQ(Screen::main().applicationFrame(), Rect(0, 20, 320, 460));
    EXPECT_EQ(app.statusBarFrame(), Rect(0, 0, 320, 20));
    app.setStatusBarHidden(true, StatusBarAnimation::Fade);
    EXPECT_EQ(app.lastStatusBarAnimation(), StatusBarAnimation::Fade);
    // With the bar hidden, the frame covers the whole screen and the status bar frame is empty.
    EXPECT_EQ(Screen::main().applicationFrame(), Rect(0, 0, 320, 480));
    EXPECT_EQ(app.statusBarFrame(), Rect());
}

TEST_F(Applications, DeviceProfilesDecideTheScreenAndTheIdiom) {
    struct Case {
        DeviceProfile profile;
        Rect bounds;
        UserInterfaceIdiom idiom;
        const char* model;
    };
    const Case cases[] = {
        {DeviceProfile::Phone, Rect(0, 0, 320, 480), UserInterfaceIdiom::Phone, "Phone"},
        {DeviceProfile::Tablet, Rect(0, 0, 768, 1024), UserInterfaceIdiom::Tablet, "Tablet"},
    };
    for (const auto& c : cases) {
        // The profile chooses the main screen's bounds, the idiom and the model name together.
        Device::setProfile(c.profile);
        EXPECT_EQ(Screen::main().bounds(), c.bounds);
        EXPECT_EQ(Device::current().userInterfaceIdiom(), c.idiom);
        EXPECT_EQ(Device::current().model(), c.model);
    }
}

TEST_F(Applications, TheUniqueIdentifierIsStablePerDeviceHome) {
    std::string id = Device::current().uniqueIdentifier();
    // Forty lowercase hex characters, kept in a file in the device home's library.
    EXPECT_EQ(id.size(), 40u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(Device::current().uniqueIdentifier(), id);
    EXPECT_TRUE(std::filesystem::exists(DeviceHome::library() / kDeviceIdentifierFileName));

    auto other = uitest::makeTemporaryFolder("fw-ui-other-home");
    DeviceHome::setCurrent(other);
    // Another home gives another identifier. Switching back gives the first one again, so the
    // value is read per home rather than kept from the first call.
    EXPECT_NE(Device::current().uniqueIdentifier(), id);
    DeviceHome::setCurrent(home_);
    EXPECT_EQ(Device::current().uniqueIdentifier(), id);
    std::filesystem::remove_all(other);
}

TEST_F(Applications, OrientationChangesArePostedWhileGenerated) {
    int changes = 0;
    Application::shared().addObserver(kDeviceOrientationDidChangeNotification,
                                      [&](const std::string&) { ++changes; });
    Device::current().setOrientation(DeviceOrientation::LandscapeLeft);
    // Nothing is posted until generation begins.
    EXPECT_EQ(changes, 0);
    Device::current().beginGeneratingDeviceOrientationNotifications();
    Device::current().setOrientation(DeviceOrientation::Portrait);
    // Setting the orientation it already has posts nothing, so the two calls count as one change.
    Device::current().setOrientation(DeviceOrientation::Portrait);
    EXPECT_EQ(changes, 1);
    // A device turned to its left is shown in the interface's right landscape: the two enums name
    // the sides differently.
    EXPECT_EQ(interfaceOrientationFor(DeviceOrientation::LandscapeLeft),
              InterfaceOrientation::LandscapeRight);
}

// The turn of the picture from portrait, by orientation: a quarter turn each way for the two
// landscapes, a half turn upside down; a device's number turns as the interface it is shown in.
TEST(Orientation, EachOrientationTurnsThePictureByItsQuarterTurns) {
    struct Row {
        InterfaceOrientation orientation;
        int turns;
        int degrees;
        double radians;
    };
    const Row rows[] = {
        {InterfaceOrientation::Portrait, 0, 0, 0},
        {InterfaceOrientation::LandscapeRight, 1, 90, std::numbers::pi / 2},
        {InterfaceOrientation::PortraitUpsideDown, 2, 180, std::numbers::pi},
        {InterfaceOrientation::LandscapeLeft, -1, -90, -std::numbers::pi / 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.orientation));
        EXPECT_EQ(quarterTurns(row.orientation), row.turns);
        EXPECT_EQ(rotationDegrees(row.orientation), row.degrees);
        // Exact equality holds because each expected value is written with the same
        // std::numbers::pi expression.
        EXPECT_EQ(rotationRadians(row.orientation), row.radians);
    }
    for (auto device : {DeviceOrientation::Portrait, DeviceOrientation::PortraitUpsideDown,
                        DeviceOrientation::LandscapeLeft, DeviceOrientation::LandscapeRight}) {
        SCOPED_TRACE(static_cast<int>(device));
        // The int overload applied to a device orientation's raw value must give the same turns as
        // that device's interface orientation.
        EXPECT_EQ(quarterTurns(static_cast<int>(device)), quarterTurns(interfaceOrientationFor(device)));
    }
    // Any int that is not one of the known interface values gives zero turns.
    for (int other : {0, 5, 6, -1})
        EXPECT_EQ(quarterTurns(other), 0) << other;
}
