// Video buttons and their control view: the button model (JSON keys, colour texts, equality,
// the built button), the appearance, fade and inactivity schedule on the manual clock, and the
// look of the way out over the video's picture.
#include "MeridianTestSupport.h"

#include "meridian/MRJSONVideoButton.h"
#include "meridian/MRJSONVideoOverlayControlView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Image.h"
#include "platform/ui/Painter.h"
#include "support/PictureContrast.h"

using namespace meridiantest;
using meridian::MRJSONVideoButton;
using meridian::MRJSONVideoOverlayControlView;

namespace {

// Parses the JSON and builds a button from its top-level object; every string passed in is a JSON
// object.
std::shared_ptr<MRJSONVideoButton> button(const std::string& json) {
    auto value = platform::Value::fromJSON(json);
    return MRJSONVideoButton::initWithJSONButton(*value->dictionary());
}

// Serves a 20×10 PNG so picture buttons have real bytes to fetch, and the size they take on
// arrival can be checked exactly.
class MeridianVideoButtons : public MeridianFixture {
protected:
    MeridianVideoButtons() {
        platform::AnimationLog::resetForTesting();
        auto png = platform::Image::solid(20, 10, 0, 0, 200)->pngRepresentation();
        std::string picture(png.begin(), png.end());
        services.handle("GET", "/meridian/images/b.png", [picture](const services::LoggedRequest&) {
            return services::ServiceReply{200, picture, "image/png", {}};
        });
    }
    std::string picture() { return services.url("/meridian/images/b.png"); }
};

} // namespace

// Hex texts are accepted with or without "#" and with surrounding whitespace, and letters may be
// in either case. A comma list needs three or four components, and alpha is 1 when only three are
// given. A word or a bad hex digit gives black. A comma list of any other length gives no colour.
TEST(MeridianVideoButtonModel, ColourTexts) {
    struct Case {
        std::string text;
        std::optional<platform::Color> colour;
    };
    const Case cases[] = {
        {"#1E88E5", platform::Color::rgba(0x1E / 255.0, 0x88 / 255.0, 0xE5 / 255.0, 1)},
        {"1e88e5", platform::Color::rgba(0x1E / 255.0, 0x88 / 255.0, 0xE5 / 255.0, 1)},
        {" #ffffff\n", platform::Color::rgba(1, 1, 1, 1)},
        {"0.5,0.25,1", platform::Color::rgba(0.5, 0.25, 1, 1)},
        {"0.5,0.25,1,0.5", platform::Color::rgba(0.5, 0.25, 1, 0.5)},
        {"red", platform::Color::blackColor()},
        {"#12345G", platform::Color::blackColor()},
        {"1,2", std::nullopt},
        {"1,2,3,4,5", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MRJSONVideoButton::colorFromString(c.text), c.colour) << c.text;
}

// With no opacity object, start, end and fade all default to 1.0. Once an opacity object is given,
// a missing end and fadeDuration default to 0 instead. An activity that is not a list is ignored.
TEST(MeridianVideoButtonModel, KeysDefaultsAndEquality) {
    auto plain = button(R"({"title":"Go","url":"mrsdk://playVideo","x-location":10,"y-location":20})");
    EXPECT_EQ(plain->startOpacity(), 1.0);
    EXPECT_EQ(plain->endOpacity(), 1.0);
    EXPECT_EQ(plain->fadeDuration(), 1.0);
    EXPECT_EQ(plain->buttonColor(), platform::Color::blackColor());
    EXPECT_EQ(plain->textColor(), platform::Color::whiteColor());
    EXPECT_EQ(plain->buttonFont().pointSize, 10);
    EXPECT_EQ(plain->component(), "");
    EXPECT_FALSE(plain->activity().has_value());
    auto faded = button(R"({"opacity":{"start":0.8},"fontSize":14,"activity":"not a list"})");
    EXPECT_EQ(faded->startOpacity(), 0.8);
    EXPECT_EQ(faded->endOpacity(), 0.0);
    EXPECT_EQ(faded->fadeDuration(), 0.0);
    EXPECT_EQ(faded->buttonFont().pointSize, 14);
    EXPECT_FALSE(faded->activity().has_value());

    // Two buttons with the same image compare equal even when one has no tap address; different
    // tap addresses make them unequal. A button with no image is not equal even to itself.
    auto a = button(R"({"image":"http://h.test/a.png","url":"http://h.test/x"})");
    auto b = button(R"({"image":"http://h.test/a.png"})");
    auto c = button(R"({"image":"http://h.test/a.png","url":"http://h.test/y"})");
    auto none = button(R"({"url":"http://h.test/x"})");
    EXPECT_TRUE(a->isEqualToVideoButton(*b));
    EXPECT_FALSE(a->isEqualToVideoButton(*c));
    EXPECT_FALSE(none->isEqualToVideoButton(*none));
    EXPECT_EQ(a->description(), "<MRJSONVideoButton: url = http://h.test/a.png, tap = http://h.test/x, component = >");
    // Animation ids differ between instances even when their contents match, and share a common
    // prefix.
    EXPECT_NE(a->animationId(), b->animationId());
    EXPECT_EQ(a->animationId().rfind("<MRJSONVideoButton : ", 0), 0u);
}

// A title button with a width of 0 still gets a positive width. A TouchUpInside action is attached
// only when the button has a tap address.
TEST_F(MeridianVideoButtons, BuiltButtons) {
    auto textModel = button(R"({"title":"Learn more","x-location":10,"y-location":20,"width":0,"height":30,
                                "url":"http://h.test/x"})");
    auto text = textModel->button();
    EXPECT_EQ(text->currentTitle(), "Learn more");
    EXPECT_EQ(text->frame().origin, (platform::Point{10, 20}));
    EXPECT_GT(text->frame().width(), 0);
    EXPECT_NE(text->allControlEvents() & platform::ControlEvent::TouchUpInside, 0u);
    auto sized = button(R"({"title":"Go","width":120,"height":30})")->button();
    EXPECT_EQ(sized->frame(), platform::Rect(0, 0, 120, 30));
    EXPECT_EQ(sized->allControlEvents(), 0u); // no tap address: no action

    // A picture button is built at once, without its picture; the picture takes its place and
    // gives the button its size when it arrives.
    auto pictured = button(R"({"image":")" + picture() + R"(","url":"mrsdk://endVideo","x-location":5})");
    bool arrived = false;
    pictured->setImageArrivedHandler([&] { arrived = true; });
    // The control is made once and returned again on later calls, so the second call neither
    // builds a new control nor fetches the picture again.
    auto built = pictured->button();
    EXPECT_EQ(built, pictured->button()); // built once
    // Until the picture arrives, the control has the given origin and a zero size.
    EXPECT_EQ(built->frame(), platform::Rect(5, 0, 0, 0));
    ASSERT_TRUE(waitFor([&] { return arrived; }));
    EXPECT_EQ(built->frame(), platform::Rect(5, 0, 20, 10));
    EXPECT_NE(built->backgroundImageForState(platform::ControlState::Normal), nullptr);
    ASSERT_TRUE(pictured->imageData()); // the bytes the archive carries
    EXPECT_NE(platform::Image::fromData(*pictured->imageData()), nullptr);
    // Both button() calls together led to a single fetch.
    EXPECT_EQ(services.requestCount("/meridian/images/b.png"), 1u);
    // A failed fetch ends with no image data and the control keeps its zero size.
    auto missingModel = button(R"({"image":")" + services.url("/meridian/images/none.png") + R"("})");
    auto missing = missingModel->button();
    ASSERT_TRUE(waitFor([&] { return !missingModel->isFetchingImage(); }));
    EXPECT_EQ(missing->frame().size, (platform::Size{0, 0}));
    EXPECT_FALSE(missingModel->imageData());
}

// The first button appears after 2 s, fades in over 0.5 s to 0.9, and fades to 0.3 after 3 s
// without a touch. The second button appears after 10 s.
TEST_F(MeridianVideoButtons, AppearanceFadeAndInactivitySchedule) {
    auto first = button(R"({"image":")" + picture() + R"(","url":"mrsdk://pauseVideo","appearanceDelay":2,
                            "inactivityTimeout":3,"opacity":{"start":0.9,"end":0.3,"fadeDuration":0.5}})");
    auto second = button(R"({"title":"Later","url":"http://h.test/x","appearanceDelay":10,"inactivityTimeout":0})");
    // Neither button ends the video, so the view adds its own way out at index 0, ahead of the
    // ad's buttons.
    auto view = MRJSONVideoOverlayControlView::create(platform::Rect(0, 0, 480, 320), {first, second}, false, {});
    // Neither closes the player, so the overlay puts its own way out before them.
    ASSERT_EQ(view->buttons().size(), 3u);
    EXPECT_EQ(view->buttons()[0].videoButton->title(), MRJSONVideoOverlayControlView::kOwnWayOutTitle);
    EXPECT_EQ(view->countdownLabel(), nullptr);
    auto b1 = view->buttons()[1].button;
    auto b2 = view->buttons()[2].button;
    EXPECT_EQ(b1->superview(), nullptr);

    // At 1.5 s the first button is not yet shown; at 2.0 s it is added with alpha 0.9 straight
    // away, and one 0.5 s fade-in is recorded under its animation id.
    view->showButtons();
    clock.advance(1.5);
    EXPECT_EQ(b1->superview(), nullptr);
    clock.advance(0.5);
    ASSERT_EQ(b1->superview(), view);
    EXPECT_DOUBLE_EQ(b1->alpha(), 0.9);
    auto fadeIn = platform::AnimationLog::shared().recordsNamed(first->animationId());
    ASSERT_EQ(fadeIn.size(), 1u);
    EXPECT_DOUBLE_EQ(fadeIn[0].duration, 0.5);
    // Faded in at 2.5 s; the inactivity time-out of 3 s fades it out at 5.5 s.
    clock.advance(3.4);
    // At 5.4 s the button is still at 0.9; by 5.6 s it is at 0.3.
    EXPECT_DOUBLE_EQ(b1->alpha(), 0.9);
    clock.advance(0.2);
    EXPECT_DOUBLE_EQ(b1->alpha(), 0.3);

    // A finger on the video brings it back and holds it; lifting it starts the time-out again.
    platform::Event event(platform::Event::Type::Touches, 0);
    // While a finger is down, the button is held at its start opacity, even 10 s later.
    view->touchesBegan({}, event);
    EXPECT_DOUBLE_EQ(b1->alpha(), 0.9);
    clock.advance(10);
    EXPECT_DOUBLE_EQ(b1->alpha(), 0.9);
    EXPECT_EQ(b2->superview(), view); // its appearance delay (10 s) has passed meanwhile
    // Lifting the finger restarts the 3 s time-out: the button is still at 0.9 after 2.9 s and at
    // 0.3 after 3.1 s.
    view->touchesEnded({}, event);
    clock.advance(2.9);
    EXPECT_DOUBLE_EQ(b1->alpha(), 0.9);
    clock.advance(0.2);
    EXPECT_DOUBLE_EQ(b1->alpha(), 0.3);

    // The end of the video shows every button at its start opacity, in list order, for good.
    view->restart();
    // Restarting removes the buttons and shows a countdown label. The first button comes back
    // after its 2 s delay.
    EXPECT_EQ(b1->superview(), nullptr);
    ASSERT_NE(view->countdownLabel(), nullptr);
    clock.advance(2.6);
    ASSERT_EQ(b1->superview(), view);
    // The end of the video removes the countdown and shows every button at its start opacity. The
    // second button has no opacity object, so that is 1.0.
    view->videoFinishedPlaying();
    EXPECT_TRUE(view->isVideoFinishedPlaying());
    EXPECT_EQ(view->countdownLabel(), nullptr);
    ASSERT_EQ(b2->superview(), view);
    EXPECT_DOUBLE_EQ(b2->alpha(), 1.0);
    auto subviews = view->subviews();
    auto at = [&](const std::shared_ptr<platform::View>& v) {
        return std::find(subviews.begin(), subviews.end(), v) - subviews.begin();
    };
    EXPECT_LT(at(b1), at(b2));
    // The inactivity time-out no longer applies: 20 s later the first button is still at 0.9.
    clock.advance(20);
    EXPECT_DOUBLE_EQ(b1->alpha(), 0.9);
}

// The button that closes the player is found over any picture the video shows, however faint
// the ad asks it to fade: its outline stands out from the picture all round, and its cross
// stands out from the ground it is drawn on. Other buttons keep the ad's opacities.
TEST_F(MeridianVideoButtons, TheWayOutStandsClearOverAnyPicture) {
    // Both buttons use the same picture and the same fade. Only the one ending the video is
    // treated as the way out, while the other is expected at the ad's 0.4.
    const std::string close = services.url("/meridian/images/button-close.png");
    // The ad's own close: it fades to 0.4 a second after it appears.
    auto wayOut = button(R"({"image":")" + close + R"(","url":"mrsdk://endVideo","x-location":200,
                             "y-location":100,"appearanceDelay":0,"inactivityTimeout":1,
                             "opacity":{"start":1.0,"end":0.4,"fadeDuration":0.5}})");
    auto other = button(R"({"image":")" + close + R"(","url":"http://h.test/more","x-location":40,
                            "y-location":100,"appearanceDelay":0,"inactivityTimeout":1,
                            "opacity":{"start":1.0,"end":0.4,"fadeDuration":0.5}})");
    wayOut->button(); // fetches the pictures
    other->button();
    ASSERT_TRUE(waitFor([&] { return wayOut->imageData() && other->imageData(); }));
    constexpr double kBand = MRJSONVideoOverlayControlView::kWayOutRimBand;
    const platform::Size size{480, 320};
    struct Picture {
        const char* name;
        platform::Color colour;
    };
    const Picture pictures[] = {
        {"black", platform::Color::blackColor()},
        {"white", platform::Color::whiteColor()},
        {"mid grey", platform::Color::white(0.45, 1)},
        {"the cross's own red", platform::Color::rgba(0.83, 0.18, 0.18, 1)},
        {"dark red", platform::Color::rgba(0.33, 0.07, 0.07, 1)},
        {"sky blue", platform::Color::rgba(0.5, 0.85, 1, 1)},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.name);
        auto frame = std::make_shared<platform::View>(platform::Rect({0, 0}, size));
        frame->setBackgroundColor(picture.colour);
        auto view = MRJSONVideoOverlayControlView::create(platform::Rect({0, 0}, size), {wayOut, other}, false, {});
        frame->addSubview(view);
        view->showButtons();
        // By 3 s the 1 s time-out and the 0.5 s fade have both run.
        clock.advance(3); // shown, then faded as far as the ad asks
        auto closeButton = view->buttons()[0].button;
        ASSERT_EQ(closeButton->superview(), view);
        EXPECT_DOUBLE_EQ(view->buttons()[1].button->alpha(), 0.4);

        // Rendering with and without the close button isolates the pixels it adds. The outline
        // must differ from the picture around at least 95% of a band 2*kBand wide around the
        // button's face.
        const platform::Bitmap with = platform::Painter::renderView(*frame, size);
        closeButton->setHidden(true);
        const platform::Bitmap without = platform::Painter::renderView(*frame, size);
        closeButton->setHidden(false);
        const platform::Rect face = closeButton->frame();
        ASSERT_FALSE(face.isEmpty());
        EXPECT_GE(fwtest::outlineStandingOut(with, without, face.insetBy(-2 * kBand, -2 * kBand), int(2 * kBand)),
                  0.95);
        // The cross must differ from the commonest colour inside the face in at least 40 pixels.
        const auto ground = fwtest::commonestColour(with, face);
        EXPECT_GE(fwtest::pixelsStandingOut(with, face, ground), 40) << "the cross does not stand out";
        frame->removeFromSuperview();
        view->removeFromSuperview();
    }

    // A close whose picture never came has no size: nothing of it shows, rim and all.
    auto missing = button(R"({"image":")" + services.url("/meridian/images/none.png") +
                          R"(","url":"mrsdk://endVideo","x-location":200,"y-location":100})");
    ASSERT_TRUE(waitFor([&] { return !missing->isFetchingImage(); }));
    auto frame = std::make_shared<platform::View>(platform::Rect({0, 0}, size));
    frame->setBackgroundColor(platform::Color::white(0.45, 1));
    auto view = MRJSONVideoOverlayControlView::create(platform::Rect({0, 0}, size), {missing}, false, {});
    frame->addSubview(view);
    // A way out with no picture has a zero-size control, so showing it at the end of the video
    // leaves the rendering unchanged.
    const platform::Bitmap before = platform::Painter::renderView(*frame, size);
    view->videoFinishedPlaying();
    ASSERT_EQ(view->buttons()[0].button->superview(), view);
    EXPECT_EQ(platform::Painter::renderView(*frame, size).pixels, before.pixels);
}

// Whatever buttons an ad gives, its video can be left: a way out shows within
// kWayOutLatestAppearance, whole, and its tap asks the player to end. An ad with a way out that
// can show gets none of the overlay's own.
TEST_F(MeridianVideoButtons, EveryVideoHasAWayOutThatShows) {
    // Records the tap address of each button the view reports as tapped; a button with no tap
    // address is recorded as an empty string.
    struct Recorder : meridian::MRJSONVideoOverlayControlViewDelegate {
        std::vector<std::string> taps;
        void jsonVideoButtonWasTapped(MRJSONVideoButton& b, MRJSONVideoOverlayControlView&) override {
            taps.push_back(b.tapURL() ? b.tapURL()->absoluteString() : "");
        }
    };
    auto missing = button(R"({"image":")" + services.url("/meridian/images/none.png") +
                          R"(","url":"mrsdk://endVideo","x-location":200,"y-location":100})");
    // The picture fetch has to end in failure before the cases run, so this close has a zero size
    // throughout.
    missing->button();
    ASSERT_TRUE(waitFor([&] { return !missing->isFetchingImage(); }));
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<MRJSONVideoButton>> buttons;
        bool ownWayOut;
    };
    // A close asked to appear after a day still shows within kWayOutLatestAppearance, so it gets
    // no extra way out. A close with no picture has no size, so the view adds its own.
    const Case cases[] = {
        {"no buttons", {}, true},
        {"only a pause button", {button(R"({"title":"Pause","url":"mrsdk://pauseVideo"})")}, true},
        {"a close whose picture never came", {missing}, true},
        {"a titled close asked to appear after a day",
         {button(R"({"title":"Skip","url":"mrsdk://endVideo","x-location":300,"y-location":8,
                    "width":60,"height":30,"appearanceDelay":86400})")},
         false},
        {"a titled close at once",
         {button(R"({"title":"Skip","url":"mrsdk://endVideo","x-location":300,"y-location":8,
                    "width":60,"height":30})")},
         false},
    };
    const platform::Size size{480, 320};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<Recorder>();
        auto frame = std::make_shared<platform::View>(platform::Rect({0, 0}, size));
        frame->setBackgroundColor(platform::Color::white(0.45, 1));
        auto view =
            MRJSONVideoOverlayControlView::create(platform::Rect({0, 0}, size), c.buttons, false, recorder);
        frame->addSubview(view);
        view->showButtons();
        // The clock is advanced one second past the latest time a way out may take to appear.
        clock.advance(MRJSONVideoOverlayControlView::kWayOutLatestAppearance + 1);
        std::vector<MRJSONVideoOverlayControlView::Entry> shown;
        // Only way outs that are in the view and have a non-empty frame count as shown.
        for (const auto& e : view->buttons())
            if (MRJSONVideoOverlayControlView::isWayOut(*e.videoButton) && e.button->superview() == view &&
                !e.button->frame().isEmpty())
                shown.push_back(e);
        ASSERT_EQ(shown.size(), 1u) << "one way out shows";
        const auto& wayOut = shown.front();
        // Exactly one way out shows, at full opacity. It is the view's own exactly when the ad
        // gave none that could show.
        EXPECT_EQ(wayOut.videoButton->title() == MRJSONVideoOverlayControlView::kOwnWayOutTitle, c.ownWayOut);
        EXPECT_DOUBLE_EQ(wayOut.button->alpha(), 1.0);
        const platform::Bitmap with = platform::Painter::renderView(*frame, size);
        wayOut.button->setHidden(true);
        const platform::Bitmap without = platform::Painter::renderView(*frame, size);
        wayOut.button->setHidden(false);
        EXPECT_NE(with.pixels, without.pixels) << "the way out draws nothing";
        wayOut.button->sendActionsForControlEvents(unsigned(platform::ControlEvent::TouchUpInside));
        EXPECT_EQ(recorder->taps, std::vector<std::string>{"mrsdk://endVideo"});
        frame->removeFromSuperview();
        view->removeFromSuperview();
    }
}
