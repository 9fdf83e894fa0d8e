#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "UiTestSupport.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Button.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScreenPicture.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/Toolbar.h"

using namespace platform;

namespace {

class Rendering : public uitest::UiTest {
protected:
    std::shared_ptr<Label> addLabel(View& parent, Rect frame, std::string text) {
        auto label = std::make_shared<Label>(frame);
        label->setText(std::move(text));
        parent.addSubview(label);
        return label;
    }
};

} // namespace

TEST_F(Rendering, ASmallTreeLandsInTheCellsItsPointsScaleTo) {
    auto window = makeKeyWindow();
    // One cell is 4 x 16 points: (16, 32) is column 4, row 2.
    addLabel(*window, Rect(16, 32, 60, 16), "Free Memory: 2.00 GB");
    auto button = std::make_shared<Button>(Rect(0, 64, 80, 16));
    button->setTitle("OK");
    window->addSubview(button);
    auto toggle = std::make_shared<Switch>(Rect(200, 96, 0, 0));
    toggle->setOn(true);
    window->addSubview(toggle);
    auto field = std::make_shared<TextField>(Rect(0, 128, 160, 16));
    field->setSecureTextEntry(true);
    field->setText("123");
    window->addSubview(field);
    auto placeholder = std::make_shared<TextField>(Rect(0, 144, 160, 16));
    placeholder->setPlaceholder("Pass key");
    window->addSubview(placeholder);
    auto image = std::make_shared<ImageView>(Image::solid(80, 16, 255, 0, 0, 255, "upgrade.png"));
    image->setFrame(Rect(0, 160, 160, 16));
    window->addSubview(image);

    auto canvas = TextRenderer::renderCanvas();
    EXPECT_EQ(canvas.columns(), 80);
    EXPECT_EQ(canvas.rows(), 30);
    EXPECT_EQ(canvas.row(2), "    Free\xE2\x80\xA6"); // as the picture cuts it in the label's 60 points
    EXPECT_EQ(canvas.row(4), "        [OK]");
    EXPECT_EQ(canvas.row(6).substr(50), "         [on]");
    EXPECT_EQ(canvas.row(8), "•••");
    EXPECT_EQ(canvas.row(9), "(Pass key)");
    EXPECT_EQ(canvas.row(10), "             <upgrade.png>");
}

TEST_F(Rendering, HiddenAndTransparentViewsAreSkippedWithTheirSubviews) {
    auto window = makeKeyWindow();
    auto panel = std::make_shared<View>(Rect(0, 0, 320, 100));
    window->addSubview(panel);
    addLabel(*panel, Rect(0, 0, 200, 16), "inside the panel");
    addLabel(*window, Rect(0, 200, 200, 16), "faded")->setAlpha(0);
    EXPECT_NE(TextRenderer::renderScreen().find("inside the panel"), std::string::npos);
    panel->setHidden(true);
    auto screen = TextRenderer::renderScreen();
    EXPECT_EQ(screen.find("inside the panel"), std::string::npos);
    EXPECT_EQ(screen.find("faded"), std::string::npos);
}

TEST_F(Rendering, AnOpaqueViewCoversWhatLiesBelowAndClippingCutsSubviews) {
    auto window = makeKeyWindow();
    addLabel(*window, Rect(0, 0, 320, 16), "underneath");
    auto cover = std::make_shared<View>(Rect(0, 0, 20, 16));
    cover->setBackgroundColor(Color::whiteColor());
    window->addSubview(cover);
    // The cover lies beside the line's middle: the line shows.
    EXPECT_EQ(TextRenderer::renderCanvas().row(0), "underneath");
    cover->setFrame(Rect(0, 0, 160, 16));
    EXPECT_EQ(TextRenderer::renderCanvas().row(0), "");

    // A clipping view shows the lines whose middle it leaves shown, whole.
    auto clip = std::make_shared<View>(Rect(0, 32, 12, 16));
    clip->setClipsToBounds(true);
    addLabel(*clip, Rect(0, 0, 200, 16), "clipped text");
    addLabel(*clip, Rect(0, 10, 200, 16), "below the clip");
    window->addSubview(clip);
    EXPECT_EQ(TextRenderer::renderCanvas().row(2), "clipped text");
    EXPECT_EQ(TextRenderer::renderScreen().find("below"), std::string::npos);
}

TEST_F(Rendering, OnlyOverlapsThatStaySeenAreReported) {
    auto window = makeKeyWindow();
    // Two fields' texts in the same cells of a view one row high, too long to stand side by
    // side on it, overlap while nothing covers them (on a taller one, the later would go on the
    // next row)...
    auto row = std::make_shared<View>(Rect(0, 64, 320, 16));
    row->setClipsToBounds(true);
    window->addSubview(row);
    for (auto [x, text] : {std::pair{0.0, "the lower text, long enough to take half the row"},
                           std::pair{8.0, "over it, as long as the text that lies under it"}}) {
        auto field = std::make_shared<TextField>(Rect(x, 0, 200, 16));
        field->setText(text);
        row->addSubview(field);
    }
    ASSERT_FALSE(TextRenderer::overlaps().empty());
    // ...and a page laid over the whole screen hides them: nobody reads what it covers.
    auto page = std::make_shared<View>(window->bounds());
    page->setBackgroundColor(Color::whiteColor());
    addLabel(*page, Rect(0, 0, 200, 16), "Back");
    window->addSubview(page);
    EXPECT_TRUE(TextRenderer::overlaps().empty());
    // A page that leaves the row open leaves the overlap seen.
    page->setFrame(Rect(0, 0, 320, 32));
    EXPECT_FALSE(TextRenderer::overlaps().empty());
}

TEST_F(Rendering, MultiLineLabelsWrapAtWordsWithinTheirRectangle) {
    auto window = makeKeyWindow();
    auto label = addLabel(*window, Rect(0, 0, 40, 48), "There is an error. Please try again later.");
    label->setNumberOfLines(0);
    // The lines are the picture's (as many as fit, the last cut with "…"), each on the row of
    // its middle.
    GraphicsContext picture(label->bounds().size);
    label->drawPicture(picture);
    ASSERT_EQ(picture.displayList().size(), 1u);
    const auto set = TextLayout::setLines(picture.displayList()[0]);
    ASSERT_GE(set.size(), 2u);
    EXPECT_EQ(set.back().text.substr(set.back().text.size() - 3), "\xE2\x80\xA6");
    auto canvas = TextRenderer::renderCanvas();
    for (int row = 0; row < canvas.rows(); ++row) {
        std::string line;
        for (const auto& s : set)
            if (int(s.box.midY() / kCellHeight) == row)
                line = s.text;
        EXPECT_EQ(canvas.row(row), line) << "row " << row << "\n" << canvas.toString();
    }
}

TEST(LabelSize, LabelsOfSeveralLinesWrapAtTheOfferedWidth) {
    // Text advances kTextAdvance (8) points a character; a 17-point line is 21.25 high.
    struct Case {
        const char* text;
        int lines;
        double offeredWidth;
        Size fit;
    };
    const Case cases[] = {
        {"Loading", 0, 256, {56, 21.25}},
        {"one two three four", 1, 64, {144, 21.25}},  // a single line never wraps
        {"one two three four", 0, 64, {56, 63.75}},   // "one two", "three", "four"
        {"one two three four", 2, 64, {56, 42.5}},    // cut to its two lines
        {"first\nsecond", 0, 256, {48, 42.5}},       // line breaks count
        {"one two three four", 0, 0, {144, 21.25}},   // nothing offered: one line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Label label(Rect(0, 0, c.offeredWidth, 300));
        label.setText(c.text);
        label.setNumberOfLines(c.lines);
        EXPECT_EQ(label.sizeThatFits(Size{c.offeredWidth, 300}), c.fit);
    }
}

TEST_F(Rendering, TapByLabelFindsControlsRowControlsAndToolbarItems) {
    auto window = makeKeyWindow();
    int refreshes = 0;
    auto toolbar = std::make_shared<Toolbar>(Rect(0, 436, 320, 44));
    toolbar->setItems(
        {BarButtonItem::withSystemItem(BarButtonSystemItem::Refresh, [&](BarButtonItem&) { ++refreshes; }),
         BarButtonItem::flexibleSpace()});
    window->addSubview(toolbar);

    // A settings row: a label and a switch in one cell.
    auto cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Cell");
    cell->setFrame(Rect(0, 100, 320, 44));
    auto rowLabel = std::make_shared<Label>(Rect(10, 5, 180, 31));
    rowLabel->setText("Show file size");
    auto toggle = std::make_shared<Switch>(Rect(200, 8, 94, 27));
    cell->contentView().addSubview(rowLabel);
    cell->contentView().addSubview(toggle);
    window->addSubview(cell);

    EXPECT_TRUE(HitTesting::tap("Refresh"));
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(HitTesting::tap("Show file size")); // taps the row's switch
    EXPECT_TRUE(toggle->isOn());
    EXPECT_FALSE(HitTesting::tap("No such thing"));

    // Covered elements cannot be tapped.
    auto cover = std::make_shared<View>(Rect(0, 0, 320, 480));
    window->addSubview(cover);
    EXPECT_FALSE(HitTesting::findTappable("Refresh"));
}

// The text screen brackets a button exactly when `tap` can press it by its label: a disabled
// button, or one in a view that takes no touches, shows its bare title; a button that shows
// only a sliver at the screen's edge shows its label in that sliver and is tapped there, and
// one narrower than its bracketed label shows it over its sides.
TEST_F(Rendering, BracketsMarkWhatTapCanPress) {
    auto window = makeKeyWindow();
    const double screenHeight = window->bounds().height();
    struct Case {
        const char* label;
        Rect frame;
        bool enabled;
        bool containerTakesTouches;
        bool pressable;
    } cases[] = {
        {"Enabled", {10, 10, 120, 30}, true, true, true},
        {"Disabled", {10, 50, 120, 30}, false, true, false},
        {"Held", {10, 90, 120, 30}, true, false, false},
        // 44 points high with only its top 8 on the screen: the middle row is off it.
        {"Sliver", {10, screenHeight - 8, 180, 44}, true, true, true},
        // Narrower than its bracketed label (a bar's picture button): bracketed all the same.
        {"Narrow", {150, 10, 20, 30}, true, true, true},
    };
    for (const auto& c : cases) {
        auto container = std::make_shared<View>(c.frame);
        container->setUserInteractionEnabled(c.containerTakesTouches);
        auto button = std::make_shared<Button>(Rect(Point{}, c.frame.size), ButtonType::Custom);
        button->setAccessibilityLabel(c.label);
        button->setEnabled(c.enabled);
        container->addSubview(button);
        window->addSubview(container);
    }
    // A picture button goes by its picture's name.
    auto picture = std::make_shared<Button>(Rect(10, 130, 200, 30), ButtonType::Custom);
    picture->setImage(Image::solid(20, 20, 0, 0, 0, 255, "arrow.png"));
    picture->setEnabled(false);
    window->addSubview(picture);

    const std::string screen = TextRenderer::renderScreen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string label = c.label;
        EXPECT_EQ(HitTesting::findTappable(label).has_value(), c.pressable);
        EXPECT_EQ(screen.find("[" + label + "]") != std::string::npos, c.pressable) << screen;
        EXPECT_NE(screen.find(label), std::string::npos) << "the label does not show at all\n" << screen;
    }
    EXPECT_FALSE(HitTesting::findTappable("arrow.png"));
    EXPECT_EQ(screen.find("[<arrow.png>]"), std::string::npos) << screen;
    EXPECT_NE(screen.find("<arrow.png>"), std::string::npos) << screen;
    picture->setEnabled(true);
    EXPECT_TRUE(HitTesting::findTappable("arrow.png"));
    EXPECT_NE(TextRenderer::renderScreen().find("[<arrow.png>]"), std::string::npos);
    // A picture button narrower than its bracketed name shows it whole all the same.
    auto dot = std::make_shared<Button>(Rect(250, 130, 16, 30), ButtonType::Custom);
    dot->setImage(Image::solid(16, 16, 0, 0, 0, 255, "dot.png"));
    window->addSubview(dot);
    EXPECT_TRUE(HitTesting::findTappable("dot.png"));
    EXPECT_NE(TextRenderer::renderScreen().find("[<dot.png>]"), std::string::npos)
        << TextRenderer::renderScreen();
}

// Switches follow the same rule: one that can be flipped shows its state in brackets, a
// disabled one (or one behind a view that takes no touches) its bare state.
TEST_F(Rendering, BracketsMarkTheSwitchesThatCanBeFlipped) {
    auto window = makeKeyWindow();
    struct Case {
        bool on;
        bool enabled;
        bool containerTakesTouches;
        const char* shown;
    } cases[] = {
        {true, true, true, "[on]"},
        {false, true, true, "[off]"},
        {true, false, true, "on"},
        {false, false, true, "off"},
        {true, true, false, "on"},
    };
    double y = 10;
    for (const auto& c : cases) {
        auto container = std::make_shared<View>(Rect(100, y, 120, 32));
        container->setUserInteractionEnabled(c.containerTakesTouches);
        auto toggle = std::make_shared<Switch>(Rect(0, 0, 0, 0));
        toggle->setOn(c.on);
        toggle->setEnabled(c.enabled);
        container->addSubview(toggle);
        window->addSubview(container);
        y += 48;
    }
    auto canvas = TextRenderer::renderCanvas();
    y = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // The switch's rows of the screen (16 points each).
        std::string rows;
        for (int row = int(y / 16); row <= int((y + 32) / 16); ++row)
            rows += canvas.row(row) + "\n";
        EXPECT_NE(rows.find(c.shown), std::string::npos) << rows;
        const bool bracketed = c.shown[0] == '[';
        EXPECT_EQ(rows.find('[') != std::string::npos, bracketed) << rows;
        y += 48;
    }
}

// A picture of the bundle comes with the words its bundle's words file gives it: they show on
// the text screen where the picture has them, instead of its name (a page's lines, a badge's
// count beside its button's label). A picture of the same name made elsewhere comes with none
// and shows by its name.
TEST_F(Rendering, PicturesShowTheWordsTheirBundleGivesThem) {
    const auto resources = home_ / "Resources";
    std::filesystem::create_directories(resources);
    auto writePicture = [&](const char* name, int width, int height) {
        const Data png = Image::solid(width, height, 200, 200, 210)->pngRepresentation();
        std::ofstream(resources / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    };
    writePicture("Page.png", 320, 416);
    writePicture("Badge.png", 40, 30);
    std::ofstream(resources / "PictureWords.json")
        << R"({"Page.png":[{"text":"HELP 2 / 3","x":0,"y":18,"width":320,"height":21},)"
           R"({"text":"Every file shows","x":0,"y":110,"width":320,"height":14},)"
           R"({"text":"to delete it.","x":0,"y":246,"width":320,"height":14}],)"
           R"("Badge.png":[{"text":"1","x":24,"y":3.5,"width":16,"height":7}]})";
    Bundle::main().setResourceDirectory(resources);
    Image::clearCache();

    auto window = makeKeyWindow();
    auto page = std::make_shared<ImageView>(Image::named("Page.png"));
    page->setFrame(Rect(0, 0, 320, 416));
    window->addSubview(page);
    auto news = std::make_shared<Button>(Rect(260, 430, 40, 30), ButtonType::Custom);
    news->setAccessibilityLabel("News");
    news->setImage(Image::named("Badge"));
    window->addSubview(news);

    const TextCanvas canvas = TextRenderer::renderCanvas();
    const std::string screen = canvas.toString();
    EXPECT_EQ(screen.find("Page.png"), std::string::npos) << screen;
    // Each line on the row of its middle in the picture: the heading's, then the words'.
    struct Line {
        const char* text;
        double middle;
    } lines[] = {{"HELP 2 / 3", 18 + 10.5}, {"Every file shows", 110 + 7}, {"to delete it.", 246 + 7}};
    for (const auto& line : lines) {
        SCOPED_TRACE(line.text);
        EXPECT_NE(canvas.row(int(line.middle / kCellHeight)).find(line.text), std::string::npos) << screen;
    }
    EXPECT_NE(screen.find("[News]"), std::string::npos) << screen;
    // The badge's count beside the button's label, within a row of the badge's middle.
    const int badgeRow = int((430 + 3.5 + 3.5) / kCellHeight);
    bool badge = false;
    for (int row = badgeRow - 1; row <= badgeRow + 1; ++row)
        badge = badge || canvas.row(row).find('1') != std::string::npos;
    EXPECT_TRUE(badge) << screen;

    // The same name on a picture from elsewhere: no words, its name.
    page->setImage(Image::solid(320, 416, 200, 200, 210, 255, "Page.png"));
    const std::string elsewhere = TextRenderer::renderScreen();
    EXPECT_EQ(elsewhere.find("Every file shows"), std::string::npos) << elsewhere;
    EXPECT_NE(elsewhere.find("<Page.png>"), std::string::npos) << elsewhere;
}

// A picture without a see-through pixel hides the texts drawn under it, as it does in the
// picture (a row's loading title under the row's picture button); one that lets them through
// does not.
TEST_F(Rendering, AnOpaquePictureHidesTheTextUnderIt) {
    auto window = makeKeyWindow();
    struct Case {
        const char* what;
        std::uint8_t alpha;
        bool titleShows;
    } cases[] = {{"opaque", 255, false}, {"see-through", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto row = std::make_shared<View>(Rect(0, 200, 300, 100));
        addLabel(*row, Rect(0, 40, 300, 20), "Loading title");
        auto button = std::make_shared<Button>(Rect(0, 0, 300, 100), ButtonType::Custom);
        button->setAccessibilityLabel("Ferro Docs");
        button->setBackgroundImage(Image::solid(300, 100, 40, 60, 90, c.alpha, "row.png"));
        row->addSubview(button);
        window->addSubview(row);
        const std::string screen = TextRenderer::renderScreen();
        EXPECT_EQ(screen.find("Loading title") != std::string::npos, c.titleShows) << screen;
        EXPECT_NE(screen.find("[Ferro Docs]"), std::string::npos) << screen;
        row->removeFromSuperview();
    }
}

namespace {

// A button that draws its face itself, as a network's custom ad does.
class SelfDrawnButton : public Button {
public:
    using Button::Button;
    void drawRect(const Rect&) override {
        if (auto* g = GraphicsContext::current())
            g->drawImage(bounds(), Image::solid(int(bounds().width()), int(bounds().height()), 200, 30, 30, 255, "face.png"));
    }
};

bool listHasImageNamed(const DisplayList& list, const std::string& name) {
    return std::any_of(list.ops().begin(), list.ops().end(), [&](const DrawOp& op) {
        return op.kind == DrawOp::Kind::Image && op.image && op.image->name() == name;
    });
}

} // namespace

// A view that is no control and is tapped by its label (the banner slot, "Ad") shows its label
// only while something drawn shows in it, and `tap` finds it only then: an empty slot, or one
// that shows only its own colour, is blank in the picture and holds nothing to press. What it
// holds may be any view under it, however deep, and whether it draws by its kind or by drawRect.
TEST_F(Rendering, ASlotTappedByItsLabelShowsItOnlyWhileItHoldsSomethingDrawn) {
    auto window = makeKeyWindow();
    struct Case {
        const char* what;
        std::function<void(View& slot)> fill;
        bool shows;
    } cases[] = {
        {"empty", [](View&) {}, false},
        {"its own colour only", [](View& slot) { slot.setBackgroundColor(Color::blackColor()); }, false},
        {"an empty view in it", [](View& slot) { slot.addSubview(std::make_shared<View>(slot.bounds())); }, false},
        {"a label deep in it",
         [this](View& slot) {
             auto holder = std::make_shared<View>(slot.bounds());
             addLabel(*holder, Rect(8, 8, 200, 20), "Test ad");
             slot.addSubview(holder);
         },
         true},
        {"a coloured view in it",
         [](View& slot) {
             auto page = std::make_shared<View>(slot.bounds());
             page->setBackgroundColor(Color::whiteColor());
             slot.addSubview(page);
         },
         true},
        {"a button that draws itself",
         [](View& slot) { slot.addSubview(std::make_shared<SelfDrawnButton>(slot.bounds(), ButtonType::Custom)); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto slot = std::make_shared<View>(Rect(0, 400, 320, 50));
        slot->setAccessibilityLabel("Ad");
        c.fill(*slot);
        window->addSubview(slot);
        View::displayTreeIfNeeded(*window);
        const std::string screen = TextRenderer::renderScreen();
        EXPECT_EQ(screen.find("[Ad]") != std::string::npos, c.shows) << screen;
        EXPECT_EQ(HitTesting::findTappable("Ad").has_value(), c.shows);
        slot->removeFromSuperview();
    }
}

// What a button's drawRect drew is in the picture, under the button's own images and title.
TEST_F(Rendering, AButtonThatDrawsItselfKeepsItsDrawingInThePicture) {
    auto window = makeKeyWindow();
    auto button = std::make_shared<SelfDrawnButton>(Rect(0, 400, 320, 50), ButtonType::Custom);
    button->setTitle("Open");
    window->addSubview(button);
    View::displayTreeIfNeeded(*window);
    const DisplayList list = ScreenPicture::composeScreen();
    EXPECT_TRUE(listHasImageNamed(list, "face.png"));
    EXPECT_NE(TextRenderer::renderScreen().find("[Open]"), std::string::npos);
}

// One rule for what hides a control, for the text screen and `tap`: a picture laid over a button
// that takes no touches lets a touch through, so the button reads as pressable and `tap` presses
// it; one that takes touches stops the touch, so the button neither shows nor is found.
TEST_F(Rendering, APictureOverAButtonHidesItOnlyWhenItStopsTouches) {
    auto window = makeKeyWindow();
    for (bool takesTouches : {false, true}) {
        SCOPED_TRACE(takesTouches ? "a picture that takes touches" : "a picture that takes none");
        auto button = std::make_shared<Button>(Rect(100, 200, 120, 40), ButtonType::Custom);
        button->setAccessibilityLabel("Upgrade");
        button->setImage(Image::solid(120, 40, 250, 200, 40, 255, "lit.png"));
        window->addSubview(button);
        auto overlay = std::make_shared<ImageView>(Image::solid(120, 40, 90, 200, 90, 255, "over.png"));
        overlay->setFrame(button->frame());
        overlay->setUserInteractionEnabled(takesTouches);
        window->addSubview(overlay);
        const std::string screen = TextRenderer::renderScreen();
        const bool tappable = HitTesting::findTappable("Upgrade").has_value();
        EXPECT_EQ(tappable, !takesTouches) << screen;
        EXPECT_EQ(screen.find("[Upgrade]") != std::string::npos, tappable) << screen;
        EXPECT_EQ(screen.find("<over.png>") != std::string::npos, !tappable) << screen;
        overlay->removeFromSuperview();
        button->removeFromSuperview();
    }
}
