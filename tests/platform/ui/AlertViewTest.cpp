#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "UiTestSupport.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Painter.h"
#include "platform/ui/ScreenPicture.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/TextSupport.h"

using namespace platform;

namespace {

class AlertRecorder : public AlertViewDelegate {
public:
    std::vector<std::string> calls;
    std::string typed;
    void alertViewClickedButtonAtIndex(AlertView& alert, int index) override {
        calls.push_back("clicked " + std::to_string(index));
        if (auto field = alert.textFieldAtIndex(0))
            typed = field->text();
    }
    void didPresentAlertView(AlertView&) override { calls.push_back("did-present"); }
    void alertViewWillDismissWithButtonIndex(AlertView&, int index) override {
        calls.push_back("will-dismiss " + std::to_string(index));
    }
    void alertViewDidDismissWithButtonIndex(AlertView&, int index) override {
        calls.push_back("did-dismiss " + std::to_string(index));
    }
};

class Alerts : public uitest::UiTest {
protected:
    std::shared_ptr<AlertRecorder> recorder = std::make_shared<AlertRecorder>();
};

} // namespace

// The text screen's rows, each as its characters.
static std::vector<std::u32string> rowsOf(const std::string& screen) {
    std::vector<std::u32string> rows;
    for (std::size_t at = 0; at <= screen.size();) {
        const std::size_t end = std::min(screen.find('\n', at), screen.size());
        rows.push_back(detail::decodeUTF8(std::string_view(screen).substr(at, end - at)));
        at = end + 1;
    }
    return rows;
}

TEST_F(Alerts, TheCancelButtonComesFirstAndLaterButtonsFollow) {
    auto alert = AlertView::create("Email", "Email sent successfully!", recorder, "OK", {"Retry", "Later"});
    EXPECT_EQ(alert->numberOfButtons(), 3);
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
    EXPECT_EQ(alert->addButtonWithTitle("More"), 3);
    EXPECT_EQ(alert->buttonTitleAtIndex(2), "Later");
    EXPECT_EQ(alert->buttonTitleAtIndex(9), "");

    auto noCancel = AlertView::create("t", "m", recorder, std::nullopt, {"A"});
    EXPECT_EQ(noCancel->cancelButtonIndex(), -1);
    EXPECT_EQ(noCancel->firstOtherButtonIndex(), 0);
}

TEST_F(Alerts, PressingAButtonReachesTheDelegateThenDismisses) {
    auto window = makeKeyWindow();
    std::weak_ptr<AlertView> weak;
    {
        auto alert = AlertView::create("Pass key does not match", "", recorder, "OK");
        weak = alert;
        alert->show();
    }
    ASSERT_EQ(Application::shared().visibleAlerts().size(), 1u); // the application holds it
    clock_.drain();
    EXPECT_TRUE(TextRenderer::renderScreen().find("Pass key does not match") != std::string::npos);

    EXPECT_TRUE(HitTesting::tap("OK")); // through the event dispatch, as a finger
    EXPECT_TRUE(Application::shared().visibleAlerts().empty());
    clock_.drain();
    EXPECT_EQ(recorder->calls,
              (std::vector<std::string>{"did-present", "clicked 0", "will-dismiss 0", "did-dismiss 0"}));
    EXPECT_TRUE(weak.expired()); // released once dismissed
    EXPECT_EQ(TextRenderer::renderScreen().find("Pass key"), std::string::npos);
}

TEST_F(Alerts, AnAlertIsModalForTouches) {
    auto window = makeKeyWindow();
    auto button = std::make_shared<Button>(Rect(0, 0, 320, 480));
    int presses = 0;
    button->addAction([&](Control&) { ++presses; }, ControlEvent::TouchUpInside);
    window->addSubview(button);
    auto alert = AlertView::create("Email", "There is an error.\nPlease try again later.", recorder, "OK");
    alert->show();
    Application::shared().simulateTap({5, 5}); // outside the alert
    EXPECT_EQ(presses, 0);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_FALSE(HitTesting::findTappable("Background"));
}

TEST_F(Alerts, TextFieldsComeFromTheStyleAndTakeTyping) {
    auto alert = AlertView::create("Pass key", "Enter the key", recorder, "Cancel", {"OK"});
    alert->setAlertViewStyle(AlertViewStyle::SecureTextInput);
    auto field = alert->textFieldAtIndex(0);
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->isSecureTextEntry());
    EXPECT_EQ(alert->textFieldAtIndex(1), nullptr);
    field->setKeyboardType(KeyboardType::NumberPad);
    alert->show();
    EXPECT_TRUE(field->isFirstResponder()); // the keyboard comes up with the alert
    field->typeText("4711");
    auto screen = TextRenderer::renderScreen();
    EXPECT_NE(screen.find("••••"), std::string::npos);
    EXPECT_EQ(screen.find("4711"), std::string::npos);
    EXPECT_TRUE(alert->pressButtonWithTitle("OK"));
    EXPECT_EQ(recorder->typed, "4711");
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_FALSE(alert->pressButton(1)); // no longer shown
}

TEST_F(Alerts, DismissingInCodeDoesNotCountAsAClick) {
    auto alert = AlertView::create("t", "m", recorder, "OK");
    alert->show();
    alert->dismissWithClickedButtonIndex(0, false);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"will-dismiss 0", "did-dismiss 0"}));
    clock_.drain(); // the did-present of a dismissed alert never comes
    EXPECT_EQ(recorder->calls.size(), 2u);
}

// An alert whose message is taller than the screen stays inside it on either device: the
// title, the fields and every button show and take taps, and the message is cut with "…".
TEST_F(Alerts, AnAlertTallerThanTheScreenKeepsItsTitleAndButtonsOnIt) {
    std::string message;
    for (int i = 1; i <= 150; ++i)
        message += "Line " + std::to_string(i) + " of a message far too long for any screen.\n";
    struct Case {
        const char* what;
        AlertViewStyle style;
        std::vector<std::string> others;
    } cases[] = {
        {"one button", AlertViewStyle::Default, {}},
        {"two buttons side by side", AlertViewStyle::Default, {"Retry"}},
        {"three buttons", AlertViewStyle::Default, {"Retry", "Later"}},
        {"two fields", AlertViewStyle::LoginAndPasswordInput, {"Sign in"}},
    };
    for (auto device : {DeviceProfile::Phone, DeviceProfile::Tablet})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) +
                         (device == DeviceProfile::Phone ? " on the phone" : " on the tablet"));
            Device::setProfile(device);
            auto window = makeKeyWindow();
            window->setBackgroundColor(Color::whiteColor());
            auto alert = AlertView::create("Could not delete", message, recorder, "OK", c.others);
            alert->setAlertViewStyle(c.style);
            alert->show();
            const Rect screen = Screen::main().bounds();
            const Rect panel = alert->frame();
            EXPECT_TRUE(screen.contains(panel.origin) && panel.maxY() <= screen.maxY())
                << toString(panel) << " on " << toString(screen);
            for (int i = 0; i < alert->numberOfTextFields(); ++i) {
                Rect field =
                    alert->textFieldAtIndex(i)->convertRectTo(alert->textFieldAtIndex(i)->bounds(), nullptr);
                EXPECT_EQ(panel.intersection(field), field) << "field " << i;
            }
            for (const auto& button : alert->buttons()) {
                Rect b = button->convertRectTo(button->bounds(), nullptr);
                EXPECT_EQ(panel.intersection(b), b) << button->currentTitle();
            }
            const std::string text = TextRenderer::renderScreen();
            EXPECT_NE(text.find("Could not delete"), std::string::npos) << text;
            for (int i = 0; i < alert->numberOfButtons(); ++i)
                EXPECT_NE(text.find(alert->buttonTitleAtIndex(i)), std::string::npos) << text;

            // The message shows its start, cut with an ellipsis; the title shows whole.
            std::vector<std::string> title, shown;
            for (const auto& op : ScreenPicture::compose(*alert).paintOps()) {
                if (op.kind == DrawOp::Kind::Text && op.text.starts_with("Line 1 "))
                    shown = TextLayout::shownLines(op);
                if (op.kind == DrawOp::Kind::Text && op.text == "Could not delete")
                    title = TextLayout::shownLines(op);
            }
            EXPECT_EQ(title, std::vector<std::string>{"Could not delete"});
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown.front().rfind("Line 1 ", 0), 0u) << shown.front();
            EXPECT_TRUE(shown.back().ends_with("\xE2\x80\xA6")) << shown.back();

            // The last button takes the tap.
            const std::string last = alert->buttonTitleAtIndex(alert->numberOfButtons() - 1);
            EXPECT_TRUE(HitTesting::tap(last)) << last;
            EXPECT_FALSE(alert->isVisible());
            window->setHidden(true);
        }
}

// The message stands clear of the buttons below it, and each button's title of its outline, on
// either device: between the last row of the message's ink and a button's top edge, and between
// that edge and the title's ink (and the title and the bottom edge), the picture keeps a gap of
// plain panel.
TEST_F(Alerts, TextsStandClearOfTheButtonsOutlines) {
    constexpr int kClearGap = 6; // pixels, one pixel per point
    constexpr int kOutlineCorner = 8;
    auto inked = [](Bitmap::RGBA p) { return 0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b < 235; };
    struct Case {
        const char* what;
        const char* message;
        std::vector<std::string> others;
    } cases[] = {
        {"one line, one button", "Email sent successfully!", {}},
        {"two lines, one button", "There is an error.\nPlease try again later.", {}},
        {"a wrapped message, two buttons side by side",
         "The file could not be copied to the drive because the drive has no room left for it.",
         {"Retry"}},
        {"three buttons", "Pick one.", {"Retry", "Later"}},
    };
    for (auto device : {DeviceProfile::Phone, DeviceProfile::Tablet})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) +
                         (device == DeviceProfile::Phone ? " on the phone" : " on the tablet"));
            Device::setProfile(device);
            auto window = makeKeyWindow();
            window->setBackgroundColor(Color::whiteColor());
            auto alert = AlertView::create("Email", c.message, recorder, "OK", c.others);
            alert->show();
            const Bitmap picture = Painter::renderScreen();
            const Rect panel = alert->frame();
            // The last inked row in [from, to) over the columns [left, right), -1 when none.
            auto lastInk = [&](int from, int to, int left, int right) {
                for (int y = to - 1; y >= from; --y)
                    for (int x = left; x < right; ++x)
                        if (inked(picture.pixel(x, y)))
                            return y;
                return -1;
            };
            auto firstInk = [&](int from, int to, int left, int right) {
                for (int y = from; y < to; ++y)
                    for (int x = left; x < right; ++x)
                        if (inked(picture.pixel(x, y)))
                            return y;
                return to;
            };
            for (const auto& button : alert->buttons()) {
                SCOPED_TRACE(button->currentTitle());
                const Rect b = button->convertRectTo(button->bounds(), nullptr);
                const int top = int(b.minY()), bottom = int(b.maxY()) - 1;
                const int left = int(b.minX()) + kOutlineCorner, right = int(b.maxX()) - kOutlineCorner;
                ASSERT_TRUE(inked(picture.pixel(int(b.midX()), top))) << "no outline at row " << top;
                ASSERT_TRUE(inked(picture.pixel(int(b.midX()), bottom))) << "no outline at row " << bottom;
                // Above the button: the message's ink, or the button before it.
                const int above = lastInk(int(panel.minY()) + 1, top, left, right);
                ASSERT_GT(above, int(panel.minY())) << "nothing drawn above the button";
                EXPECT_GE(top - above - 1, kClearGap) << "ink at row " << above << ", the outline at " << top;
                // Inside: the title's ink, clear of the outline above and below it.
                const int titleTop = firstInk(top + 1, bottom, left, right);
                const int titleBottom = lastInk(top + 1, bottom, left, right);
                ASSERT_LT(titleTop, bottom) << "the title draws nothing";
                EXPECT_GE(titleTop - top - 1, kClearGap)
                    << "the title from row " << titleTop << ", the outline at " << top;
                EXPECT_GE(bottom - titleBottom - 1, kClearGap)
                    << "the title to row " << titleBottom << ", the outline at " << bottom;
            }
            // The panel still holds every button.
            for (const auto& button : alert->buttons()) {
                const Rect b = button->convertRectTo(button->bounds(), nullptr);
                EXPECT_EQ(panel.intersection(b), b) << button->currentTitle();
            }
            alert->dismissWithClickedButtonIndex(0, false);
            window->setHidden(true);
        }
}

// The screen behind an alert is dimmed, so a white panel stands out on a white screen.
TEST_F(Alerts, TheScreenBehindAnAlertIsDimmed) {
    auto window = makeKeyWindow();
    window->setBackgroundColor(Color::whiteColor());
    const Bitmap before = Painter::renderScreen();
    auto alert = AlertView::create("Email", "Email sent successfully!", recorder, "OK");
    alert->show();
    const Bitmap during = Painter::renderScreen();
    const Rect panel = alert->frame();
    // A point well away from the panel, and one inside it between its texts' rows.
    const Point away{panel.midX(), panel.maxY() + 40};
    const Point inside{panel.minX() + 4, panel.midY()};
    auto luminance = [](Bitmap::RGBA p) { return 0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b; };
    EXPECT_GT(luminance(before.pixel(int(away.x), int(away.y))), 250);
    EXPECT_LT(luminance(during.pixel(int(away.x), int(away.y))), 200) << "the screen is not dimmed";
    EXPECT_GT(luminance(during.pixel(int(inside.x), int(inside.y))), 250) << "the panel itself is dimmed";
    alert->pressButton(0);
    const Bitmap after = Painter::renderScreen();
    EXPECT_GT(luminance(after.pixel(int(away.x), int(away.y))), 250) << "the dimming outlives the alert";
}

// A long name in a message wraps inside the panel at the message's own size, in the picture and
// on the text screen alike: no line is shrunk to fit, and none runs over the panel's edges
// (the tablet's text screen of 80 columns has wider cells than the picture's points suggest).
TEST_F(Alerts, ALongNameWrapsInsideThePanelAtAReadableSize) {
    constexpr double kReadableFontSize = 12;
    const std::string name(62, 'x');
    const std::string spaced = "Quarterly report for the whole northern region and its partners.pdf";
    struct Case {
        const char* what;
        std::string message;
        std::string mustShow; // every one of its letters shows, in order
    } cases[] = {
        {"a name with no blank", "\"" + name + ".txt\" could not be deleted.\nOperation not permitted",
         name + ".txt"},
        {"a name of words", "\"" + spaced + "\" could not be deleted.\nPermission denied", spaced},
        {"a name of accented letters",
         "\"" + std::string(40, 'e') + "\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(30, 'a') +
             "\" could not be deleted.",
         std::string(40, 'e') + "\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(30, 'a')},
    };
    for (auto device : {DeviceProfile::Phone, DeviceProfile::Tablet})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (device == DeviceProfile::Phone ? " on the phone" : " on the tablet"));
            Device::setProfile(device);
            TextRenderer::setColumns(80);
            auto window = makeKeyWindow();
            window->setBackgroundColor(Color::whiteColor());
            auto alert = AlertView::create("Could not delete", c.message, recorder, "OK");
            alert->show();
            const Rect panel = alert->frame();

            // The picture: the message's lines lie inside the panel, set at a readable size.
            std::string shownText;
            int messageOps = 0;
            for (const auto& op : ScreenPicture::compose(*alert).paintOps()) {
                if (op.kind != DrawOp::Kind::Text || op.text == "Could not delete" || op.text == "OK")
                    continue;
                ++messageOps;
                const double size =
                    TextLayout::fittedFontSize(op.text, op.font, op.rect.size, op.lines, op.minimumFontSize);
                EXPECT_GE(size, kReadableFontSize) << op.text;
                for (const auto& line : TextLayout::setLines(op)) {
                    const Rect& box = line.box;
                    const Rect b = alert->bounds();
                    EXPECT_TRUE(box.minX() >= b.minX() && box.maxX() <= b.maxX() && box.minY() >= b.minY() &&
                                box.maxY() <= b.maxY())
                        << "\"" << line.text << "\" at " << toString(box) << " in " << toString(b);
                    shownText += line.text;
                }
            }
            EXPECT_EQ(messageOps, 1);
            std::string letters;
            for (char ch : shownText)
                if (ch != ' ')
                    letters += ch;
            std::string wanted;
            for (char ch : c.mustShow)
                if (ch != ' ')
                    wanted += ch;
            EXPECT_NE(letters.find(wanted), std::string::npos) << shownText;
            EXPECT_EQ(shownText.find("\xE2\x80\xA6"), std::string::npos) << "cut short: " << shownText;

            // The text screen: on the panel's rows, nothing outside its columns; its letters all
            // show inside them.
            // The panel's columns as the text screen takes them: a cell is the panel's when its
            // centre is.
            const double cellWidth = Screen::main().bounds().width() / double(TextRenderer::columns());
            const int left = TextCanvas::cellsFor(panel, cellWidth).left;
            const int right = TextCanvas::cellsFor(panel, cellWidth).right;
            const std::string screen = TextRenderer::renderScreen();
            const std::vector<std::u32string> rows = rowsOf(screen);
            const int top = int(std::floor(panel.minY() / kCellHeight));
            const int bottom = int(std::ceil(panel.maxY() / kCellHeight));
            std::u32string inside;
            for (int r = std::max(top, 0); r < std::min(bottom, int(rows.size())); ++r)
                for (std::size_t col = 0; col < rows[std::size_t(r)].size(); ++col) {
                    const auto& row = rows[std::size_t(r)];
                    if (int(col) < left || int(col) >= right)
                        EXPECT_EQ(row[col], U' ') << "column " << col << " outside " << left << ".." << right
                                                  << "\n" << screen;
                    else if (int(col) > left && int(col) < right - 1)
                        inside += row[col];
                }
            std::u32string insideLetters;
            for (char32_t ch : inside)
                if (ch != U' ')
                    insideLetters += ch;
            std::u32string wantedLetters = detail::decodeUTF8(wanted);
            EXPECT_NE(insideLetters.find(wantedLetters), std::u32string::npos) << screen;

            alert->dismissWithClickedButtonIndex(0, false);
            window->setHidden(true);
            TextRenderer::setColumns(0);
        }
}

// The alert's picture is decided in points alone: the same panel and the same pixels whatever
// the width of the text screen; the text screen maps it onto its rows and wraps a line that its
// cells cannot hold within the panel, so at the narrowest width nothing is written over or
// outside the panel's border and every word of the message shows inside it.
TEST_F(Alerts, ThePictureIsTheSameAtEveryTextWidth) {
    const std::string message =
        "The file \"holiday photos from the northern coast.zip\" could not be deleted: the folder "
        "that holds it is read only.";
    for (auto device : {DeviceProfile::Phone, DeviceProfile::Tablet}) {
        SCOPED_TRACE(device == DeviceProfile::Phone ? "on the phone" : "on the tablet");
        Device::setProfile(device);
        auto window = makeKeyWindow();
        window->setBackgroundColor(Color::whiteColor());
        auto alert = AlertView::create("Could not delete", message, recorder, "OK", {"Retry"});
        alert->show();
        std::optional<Rect> firstFrame;
        std::optional<Bitmap> firstPicture;
        for (int columns : {0, 80, 40, 30}) {
            SCOPED_TRACE(std::to_string(columns) + " columns");
            TextRenderer::setColumns(columns);
            alert->setNeedsLayout();
            alert->layoutIfNeeded();
            const Bitmap picture = Painter::renderScreen();
            if (!firstFrame) {
                firstFrame = alert->frame();
                firstPicture = picture;
            }
            EXPECT_EQ(alert->frame(), *firstFrame);
            EXPECT_TRUE(picture.pixels == firstPicture->pixels) << "the picture changed with the text width";

            // The text screen: nothing outside the panel's columns, its side borders whole, the
            // message's words inside them (below the panel when its rows are full).
            const double cellWidth = Screen::main().bounds().width() / double(TextRenderer::columns());
            const auto cells = TextCanvas::cellsFor(alert->frame(), cellWidth);
            const int left = cells.left, right = cells.right, top = cells.top, bottom = cells.bottom;
            const std::string screen = TextRenderer::renderScreen();
            const std::vector<std::u32string> rows = rowsOf(screen);
            ASSERT_LE(bottom, int(rows.size())) << screen;
            std::string inside;
            for (int r = 0; r < int(rows.size()); ++r) {
                std::u32string row = rows[std::size_t(r)];
                row.resize(std::max<std::size_t>(row.size(), std::size_t(right)), U' ');
                for (int col = 0; col < int(row.size()); ++col) {
                    if (col < left || col >= right) {
                        EXPECT_EQ(row[std::size_t(col)], U' ') << "row " << r << " column " << col << "\n" << screen;
                    }
                }
                if (r < top || r >= bottom)
                    continue;
                EXPECT_TRUE(row[std::size_t(left)] == U'|' || row[std::size_t(left)] == U'+')
                    << "row " << r << "\n" << screen;
                EXPECT_TRUE(row[std::size_t(right - 1)] == U'|' || row[std::size_t(right - 1)] == U'+')
                    << "row " << r << "\n" << screen;
            }
            for (int r = top; r < int(rows.size()); ++r)
                inside += detail::encodeUTF8(rows[std::size_t(r)].substr(
                              std::min(rows[std::size_t(r)].size(), std::size_t(left + 1)))) +
                          " ";
            for (const char* word : {"holiday", "photos", "northern", "coast.zip\"", "could", "deleted:", "folder",
                                     "read", "only."})
                EXPECT_NE(inside.find(word), std::string::npos) << word << " missing from the panel\n" << screen;
        }
        alert->dismissWithClickedButtonIndex(0, false);
        window->setHidden(true);
        TextRenderer::setColumns(0);
    }
}
