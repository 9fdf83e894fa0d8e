// The drive's frames on the phone and on the tablet, reached as a person of `ferrowick` reaches
// them: the toolbar, the list, the row of action buttons, the storage and pass-code panels and
// the banner host with its house banner. On the phone they keep the drive's fixed figures; on
// the tablet the same relations fill the screen: everything lies inside it, and the list and
// the toolbars span its width. The house banner stays inside the screen while Settings and
// Help open and close. The news panel lies on the tablet's screen, placed for it.
//
// The tablet's own layouts, each with its picture: the toolbar's buttons spread over the bar
// (the phone's stay packed at its left), the news badge shows whole, the settings' switches
// and fields stand at their rows' trailing edge, the help pages and the more-apps page are
// sized for the screen (the more-apps page on the phone's too), and each screen's way out
// still takes the tap.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "RunnerTestSupport.h"
#include "app/AppFixture.h"
#include "app/HelpPage.h"
#include "app/SettingsView.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Painter.h"
#include "platform/ui/ScreenPicture.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/Toolbar.h"
#include "promo/AdViewController.h"
#include "promo/MoreApps.h"
#include "runner/CommandInterpreter.h"
#include "runner/Runner.h"
#include "support/LoopbackServices.h"

namespace {

using platform::Rect;

// Ads off and no refresh: the banner host shows the house banner and keeps its own frame.
constexpr const char* kAdsOff = R"({"extra":{"refresh_interval":0},"rations":[]})";

// The frames each device gives the drive (root view coordinates; the banner host's are the
// navigation view's).
struct DeviceFrames {
    const char* name;
    platform::DeviceProfile profile;
    Rect toolbar, fileTable, memoryPanel, passCodePanel;
    double actionRowY;
    Rect bannerHost;
    double bannerAsideY;
    Rect helpPages;    // the pages' scroll view, in the help page's view
    Rect newsPanel;    // shown
    Rect moreAppsPage; // the page's background picture: the whole of the page's view
    // The news panel lies wholly on the screen (the phone keeps its figures, which reach past it).
    bool panelsWhollyOnScreen;
    // The x of the toolbar's refresh, storage, upgrade and news buttons: the phone's figures
    // packed from the bar's left end; on a wider bar its free width shared by three flexible
    // spaces, between the storage button and its neighbours and before the news button's
    // fixed space.
    double barButtonX[4];
    // Where the upgrade overlay lies from its button: the phone's figures (100, 1) beside the
    // button's (92, 2); over the button itself on a wider bar.
    platform::Point upgradeOverlayOffset;
};

constexpr DeviceFrames kDevices[] = {
    {"Phone",
     platform::DeviceProfile::Phone,
     {0, 0, 320, 44},
     {0, 44, 320, 295},
     {0, -56, 320, 100},
     {0, -76, 320, 120},
     392,
     {0, 383, 320, 53},
     427,
     {0, 0, 320, 416},
     {0, 160, 320, 300},
     {0, 0, 320, 460},
     false,
     {12, 52, 92, 251},
     {8, -1}},
    {"Tablet",
     platform::DeviceProfile::Tablet,
     {0, 0, 768, 44},
     {0, 44, 768, 802},
     {0, -56, 768, 100},
     {0, -76, 768, 120},
     936,
     {20, 890, 728, 90},
     934,
     {0, 0, 768, 960},
     {224, 636, 320, 300},
     {0, 0, 768, 1004},
     true,
     {12, 52 + 475.0 / 3, 82 + 2 * 475.0 / 3, 716},
     {0, 0}},
};

void PrintTo(const DeviceFrames& d, std::ostream* os) {
    *os << d.name;
}

class DriveLayout : public apptest::AppTest, public ::testing::WithParamInterface<DeviceFrames> {
protected:
    DriveLayout() {
        runnertest::startAsOnAFreshDevice(services_);
        services_.handle("GET", "/switchboard/getInfo.php", [](const services::LoggedRequest&) {
            return services::ServiceReply{200, kAdsOff, "application/json", {}};
        });
        platform::Device::setProfile(GetParam().profile);
    }

    bool run(const std::string& line) { return runner::runCommand(commands_, line).ok; }

    static Rect onScreen(const platform::View& view) { return view.convertRectTo(view.bounds(), nullptr); }
    static Rect screen() { return platform::Screen::main().bounds(); }
    // Within a rounding error: the row of buttons divides the width in sixths.
    static bool inside(const Rect& r, const Rect& outer) {
        constexpr double e = 1e-9;
        return r.minX() >= outer.minX() - e && r.minY() >= outer.minY() - e && r.maxX() <= outer.maxX() + e &&
               r.maxY() <= outer.maxY() + e;
    }
    static std::string describe(const Rect& r) {
        return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " + std::to_string(r.width()) +
               ", " + std::to_string(r.height()) + ")";
    }
    // The view lies wholly inside the screen.
    static void expectOnScreen(const platform::View& view, const std::string& what) {
        EXPECT_TRUE(inside(onScreen(view), screen())) << what << " at " << describe(onScreen(view)) << "\n"
                                                      << platform::TextRenderer::renderScreen();
    }
    // The view lies inside the screen and spans its width.
    static void expectAcrossTheScreen(const platform::View& view, const std::string& what) {
        expectOnScreen(view, what);
        EXPECT_EQ(onScreen(view).width(), screen().width()) << what;
    }

    // The row of action buttons, left to right, as the root screen's display list holds them.
    std::vector<std::shared_ptr<platform::Button>> actionButtons() {
        std::vector<std::shared_ptr<platform::Button>> buttons;
        const auto drawn = platform::HitTesting::drawnViews(*root()->view());
        for (const char* title : {"Sort", "Edit", "Invite", "More", "Help", "Settings"})
            for (const auto& v : drawn)
                if (auto button = std::dynamic_pointer_cast<platform::Button>(v);
                    button && button->superview() == root()->view() && button->currentTitle() == title)
                    buttons.push_back(button);
        return buttons;
    }

    // Launches, lets the launch pop-up go and waits for the house banner.
    void launchToTheHouseBanner() {
        launch();
        runner::settle();
        for (int i = 0; i < 30 && !(app::adView && app::adView->newsView()); ++i)
            run("wait 1");
        ASSERT_TRUE(app::adView && app::adView->newsView()) << platform::TextRenderer::renderScreen();
    }

    // The banner host is at `y` with the device's banner size, and its house banner lies
    // inside it and inside the screen.
    void expectBannerHostAt(double y, const std::string& when) {
        SCOPED_TRACE(when);
        const DeviceFrames& d = GetParam();
        EXPECT_EQ(app::adView->frame(),
                  Rect(d.bannerHost.x(), y, d.bannerHost.width(), d.bannerHost.height()));
        auto house = app::adView->newsView();
        ASSERT_TRUE(house);
        EXPECT_TRUE(inside(onScreen(*house), onScreen(*app::adView)))
            << "house banner " << describe(onScreen(*house)) << " in host "
            << describe(onScreen(*app::adView));
        if (y == d.bannerHost.y())
            expectOnScreen(*house, "the house banner");
    }

    // What `view` draws on the screen: the box of the screen's pixels that change when it is
    // hidden (empty when none do).
    static Rect drawnBox(platform::View& view) {
        const platform::Bitmap with = platform::Painter::renderScreen();
        const bool wasHidden = view.isHidden();
        view.setHidden(true);
        const platform::Bitmap without = platform::Painter::renderScreen();
        view.setHidden(wasHidden);
        return differingBox(with, without);
    }

    // The box of the pixels in which two pictures of one size differ (empty when none do).
    static Rect differingBox(const platform::Bitmap& a, const platform::Bitmap& b) {
        int minX = INT_MAX, minY = INT_MAX, maxX = -1, maxY = -1;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) {
                    minX = std::min(minX, x);
                    minY = std::min(minY, y);
                    maxX = std::max(maxX, x);
                    maxY = std::max(maxY, y);
                }
        return maxX < 0 ? Rect() : Rect(minX, minY, maxX - minX + 1, maxY - minY + 1);
    }

    // The presented screen's top controller (the one inside a navigation controller).
    std::shared_ptr<platform::ViewController> presentedTop() const {
        auto presented = navigation()->presentedViewController();
        if (auto nav = std::dynamic_pointer_cast<platform::NavigationController>(presented))
            return nav->topViewController();
        return presented;
    }

    // The screen's way out shows, takes the tap and brings the drive back.
    void leaveBy(const std::string& label) {
        SCOPED_TRACE("way out \"" + label + "\"");
        auto element = platform::HitTesting::findTappable(label);
        ASSERT_TRUE(element) << platform::TextRenderer::renderScreen();
        expectOnScreen(*element->view, label);
        EXPECT_GT(drawnBox(*element->view).width(), 0) << "the way out is not drawn";
        ASSERT_TRUE(run("tap " + label)) << platform::TextRenderer::renderScreen();
        ASSERT_TRUE(run("wait 1"));
        EXPECT_EQ(navigation()->presentedViewController(), nullptr) << platform::TextRenderer::renderScreen();
        EXPECT_TRUE(platform::HitTesting::findTappable("Settings"))
            << platform::TextRenderer::renderScreen();
    }

    fwtest::LoopbackServices services_;
    runner::CommandInterpreter commands_{[](double seconds) { runner::waitFor(seconds, true); }};
};

TEST_P(DriveLayout, TheDriveFillsTheScreenAndTheBannerStaysOnIt) {
    const DeviceFrames& d = GetParam();
    addFile("holiday-photos.zip", 123'456'789);
    addFile("a.txt", 3);
    launchToTheHouseBanner();
    auto r = root();

    EXPECT_EQ(r->toolBar->frame(), d.toolbar);
    EXPECT_EQ(r->fileTable->frame(), d.fileTable);
    EXPECT_EQ(r->memoryView->frame(), d.memoryPanel);
    EXPECT_EQ(r->passCodeView->frame(), d.passCodePanel);
    expectAcrossTheScreen(*r->toolBar, "the toolbar");
    expectAcrossTheScreen(*r->fileTable, "the list");
    auto buttons = actionButtons();
    ASSERT_EQ(buttons.size(), 6u);
    double x = 0;
    for (const auto& button : buttons) {
        SCOPED_TRACE(button->currentTitle());
        expectOnScreen(*button, button->currentTitle());
        EXPECT_EQ(button->frame().y(), d.actionRowY);
        EXPECT_DOUBLE_EQ(button->frame().x(), x) << "the row leaves no gap";
        x = button->frame().maxX();
    }
    EXPECT_DOUBLE_EQ(x, screen().width()) << "the row spans the screen";
    // The list ends where the banner host begins, and the host sits on the row of buttons.
    EXPECT_EQ(onScreen(*r->fileTable).maxY(), onScreen(*app::adView).minY());
    EXPECT_EQ(onScreen(*app::adView).maxY(), onScreen(*buttons.front()).minY());
    expectBannerHostAt(d.bannerHost.y(), "after the launch");

    // The storage panel slides down its 100 points to just under the toolbar, and back.
    ASSERT_TRUE(run("tap Storage"));
    EXPECT_EQ(r->memoryView->frame(), d.memoryPanel.offsetBy(0, 100));
    expectAcrossTheScreen(*r->memoryView, "the storage panel");
    ASSERT_TRUE(run("tap Storage"));
    EXPECT_EQ(r->memoryView->frame(), d.memoryPanel);

    // Settings and Help set the banner host aside and bring it back, at the device's banner size.
    for (const char* screenName : {"Settings", "Help"}) {
        ASSERT_TRUE(run(std::string("tap ") + screenName)) << platform::TextRenderer::renderScreen();
        expectBannerHostAt(d.bannerAsideY, std::string(screenName) + " open");
        auto presented = std::dynamic_pointer_cast<platform::NavigationController>(
            navigation()->presentedViewController());
        if (auto help = std::dynamic_pointer_cast<app::HelpPage>(presented ? presented->topViewController()
                                                                           : nullptr)) {
            // The pages' pictures sit whole on the screen, the arrows over them.
            EXPECT_EQ(help->contentView->frame(), d.helpPages);
            expectOnScreen(*help->contentView, "the help pages");
            for (const auto& arrow : {help->upImage, help->downImage}) // in the help page's view
                EXPECT_TRUE(inside(arrow->frame(), help->contentView->frame()))
                    << "an arrow at " << describe(arrow->frame());
        }
        ASSERT_TRUE(run("tap Back")) << platform::TextRenderer::renderScreen();
        ASSERT_TRUE(run("wait 1"));
        expectBannerHostAt(d.bannerHost.y(), std::string(screenName) + " closed");
        EXPECT_NE(platform::TextRenderer::renderScreen().find("[Settings]"), std::string::npos);
    }
}

TEST_P(DriveLayout, ThePassCodePanelSlidesIntoTheScreen) {
    const DeviceFrames& d = GetParam();
    defaults().setObject("passKey", platform::Value("2468"));
    launch();
    runner::settle();
    auto r = root();
    for (int i = 0; i < 30 && r->passCodeView->frame() == d.passCodePanel; ++i)
        run("wait 1");
    // It slides down its 120 points to just under the toolbar.
    EXPECT_EQ(r->passCodeView->frame(), d.passCodePanel.offsetBy(0, 120));
    expectAcrossTheScreen(*r->passCodeView, "the pass-code panel");
    for (const auto& control : r->passCodeView->subviews())
        expectOnScreen(*control, "a control of the pass-code panel");
}

// The news panel a push opens: at the device's frames; on a screen with room for it, wholly on
// it, clear of the row of buttons.
TEST_P(DriveLayout, TheNewsPanelIsPlacedForTheScreen) {
    const DeviceFrames& d = GetParam();
    launch();
    runner::settle();
    auto r = root();
    ASSERT_TRUE(run(R"(push {"applink":"904217777","aps":{"alert":"Hello"}})"));
    ASSERT_TRUE(r->pushNews && r->pushNews->superview()) << platform::TextRenderer::renderScreen();
    EXPECT_EQ(r->pushNews->frame(), d.newsPanel);
    auto area = platform::HitTesting::findTappable("Open news");
    ASSERT_TRUE(area) << platform::TextRenderer::renderScreen();
    if (d.panelsWhollyOnScreen) {
        expectOnScreen(*r->pushNews, "the news panel");
        expectOnScreen(*area->view, "the news panel's \"Open news\"");
        for (const auto& button : actionButtons())
            EXPECT_FALSE(onScreen(*r->pushNews).intersects(onScreen(*button)))
                << "the news panel covers " << button->currentTitle();
    }
    ASSERT_TRUE(run("tap Close news")) << platform::TextRenderer::renderScreen();
}

// The more-apps page fills the view it is shown in, on the phone (20 points shorter than the
// page's picture, under the status bar) as on the tablet: every part of it lies on the screen,
// and its list of pictures takes most of the screen's width, centred. Its way out works.
TEST_P(DriveLayout, TheMoreAppsPageIsSizedForTheScreen) {
    const DeviceFrames& d = GetParam();
    launch();
    runner::settle();
    ASSERT_TRUE(run("tap More")) << platform::TextRenderer::renderScreen();
    auto page = std::dynamic_pointer_cast<promo::MoreApps>(navigation()->presentedViewController());
    ASSERT_TRUE(page) << platform::TextRenderer::renderScreen();
    auto picture = std::dynamic_pointer_cast<platform::ImageView>(page->view()->subviews().front());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->frame(), d.moreAppsPage);
    EXPECT_EQ(picture->frame(), page->view()->bounds()) << "the picture fills the page's view";
    const Rect shown = onScreen(*picture);
    for (const auto& part : page->view()->subviews()) {
        expectOnScreen(*part, "a part of the page");
        EXPECT_TRUE(inside(onScreen(*part), shown))
            << "a part of the page at " << describe(onScreen(*part)) << " off its picture";
    }
    // The rows' pictures, as the screen shows them: most of its width, in its middle.
    ASSERT_TRUE(run("wait 2"));
    const Rect rows = drawnBox(*page->myTable());
    EXPECT_GE(rows.width(), 0.8 * screen().width()) << "the list is drawn at " << describe(rows);
    EXPECT_NEAR(rows.midX(), screen().midX(), 2) << describe(rows);
    EXPECT_TRUE(inside(rows, screen()));
    for (int row = 0; row < promo::MoreApps::kRowCount; ++row) {
        auto cell = page->myTable()->cellForRowAtIndexPath({0, row});
        ASSERT_TRUE(cell) << row;
        for (const auto& v : cell->contentView().subviews()) {
            // The row's loader and its picture's button.
            if (!std::dynamic_pointer_cast<promo::AsyncImageView>(v) &&
                !std::dynamic_pointer_cast<platform::Button>(v))
                continue;
            EXPECT_NEAR(v->frame().width(), page->myTable()->bounds().width(), 1)
                << "row " << row << "'s picture spans the list";
        }
    }
    leaveBy("Close");
}

// The help pages fill the help screen: each page's picture as large as the screen holds,
// centred, the hint arrows on it; paging to each page flashes the arrows of its place (down on
// the first, both on the middle one, up on the last). "Back" leads to the drive.
TEST_P(DriveLayout, TheHelpPagesAreSizedForTheScreen) {
    const DeviceFrames& d = GetParam();
    launch();
    runner::settle();
    ASSERT_TRUE(run("tap Help")) << platform::TextRenderer::renderScreen();
    auto help = std::dynamic_pointer_cast<app::HelpPage>(presentedTop());
    ASSERT_TRUE(help);
    EXPECT_EQ(help->contentView->frame(), d.helpPages);
    const Rect view = onScreen(*help->view());
    auto firstPage = help->contentView->viewWithTag(1);
    ASSERT_TRUE(firstPage);
    const Rect page = drawnBox(*firstPage);
    EXPECT_TRUE(inside(page, view)) << describe(page) << " in " << describe(view);
    EXPECT_GE(std::max(page.width() / view.width(), page.height() / view.height()), 0.98)
        << "the page's picture is drawn at " << describe(page) << " in " << describe(view);
    EXPECT_NEAR(page.midX(), view.midX(), 1) << describe(page);
    EXPECT_NEAR(page.midY(), view.midY(), 1) << describe(page);
    for (const auto& arrow : {help->upImage, help->downImage}) {
        const Rect at = arrow->frame().offsetBy(view.x(), view.y());
        EXPECT_TRUE(inside(at, page)) << "an arrow at " << describe(at) << " off the page " << describe(page);
    }

    const double pageHeight = help->contentView->frame().height();
    const struct {
        int page;
        bool up, down;
    } pages[] = {{1, true, true}, {2, true, false}, {0, false, true}};
    auto flashing = [&](const platform::ImageView& arrow) {
        return arrow.superview() == help->view() && arrow.alpha() > 0;
    };
    runner::waitFor(2, true); // the first hint comes and goes
    for (const auto& c : pages) {
        SCOPED_TRACE("page " + std::to_string(c.page + 1));
        help->contentView->setContentOffset({0, c.page * pageHeight}, true);
        runner::waitFor(0.3, true);
        EXPECT_EQ(flashing(*help->upImage), c.up);
        EXPECT_EQ(flashing(*help->downImage), c.down);
        runner::waitFor(2, true);
    }
    leaveBy("Back");
}

// The size the picture sets a text op at.
double setSize(const platform::DrawOp& op) {
    return platform::TextLayout::fittedFontSize(op.text, op.font, op.rect.size, op.lines,
                                                   op.minimumFontSize);
}

// Texts that share a line are set at one size: the row of action buttons' titles (each whole on
// its button), and a file row's date and size, the widest size ("1023 Bytes") included. The
// size column stands at the row's trailing end, as far from it as on the phone, however wide
// the row.
TEST_P(DriveLayout, TextsSharingALineAreSetAtOneSize) {
    addFile("a.txt", 1000);
    addFile("b.pdf", 1023);
    addFile("c.mp4", 5'000'000);
    launch();
    runner::settle();
    const auto ops = platform::ScreenPicture::composeScreen().paintOps();
    auto sizesOf = [&](const std::vector<std::string>& texts) {
        std::map<std::string, std::vector<double>> sizes;
        for (const auto& op : ops)
            if (op.kind == platform::DrawOp::Kind::Text &&
                std::find(texts.begin(), texts.end(), op.text) != texts.end()) {
                sizes[op.text].push_back(setSize(op));
                EXPECT_EQ(platform::TextLayout::shownLines(op), std::vector<std::string>{op.text});
            }
        return sizes;
    };
    auto expectOneSize = [](const std::map<std::string, std::vector<double>>& sizes, std::size_t texts) {
        EXPECT_EQ(sizes.size(), texts) << "a text is not drawn";
        std::set<double> all;
        for (const auto& [text, each] : sizes)
            all.insert(each.begin(), each.end());
        EXPECT_EQ(all.size(), 1u) << "set at " << ::testing::PrintToString(sizes);
    };
    {
        SCOPED_TRACE("the action row");
        const std::vector<std::string> titles = {"Sort", "Edit", "Invite", "More", "Help", "Settings"};
        expectOneSize(sizesOf(titles), titles.size());
    }
    const std::string date = rowTexts(0).date;
    ASSERT_FALSE(date.empty());
    {
        SCOPED_TRACE("the rows' last line");
        const std::vector<std::string> texts = {date, "1000 Bytes", "1023 Bytes", "4.8 MB"};
        expectOneSize(sizesOf(texts), texts.size());
    }
    const double phoneEndMargin = 30;
    auto table = root()->fileTable;
    for (int row = 0; row < 3; ++row) {
        auto cell = table->cellForRowAtIndexPath({0, row});
        ASSERT_TRUE(cell);
        auto size = cell->contentView().viewWithTag(app::RootViewController::kSizeLabelTag);
        auto dateLabel = cell->contentView().viewWithTag(app::RootViewController::kDateLabelTag);
        ASSERT_TRUE(size && dateLabel);
        const Rect inRow = size->convertRectTo(size->bounds(), cell.get());
        EXPECT_EQ(inRow.maxX(), cell->bounds().width() - phoneEndMargin) << describe(inRow);
        EXPECT_GT(inRow.minX(), cell->bounds().width() / 2) << "the size starts in the row's first half";
        EXPECT_LE(dateLabel->frame().maxX(), inRow.minX()) << "the date's column runs into the size's";
    }
}

// `scroll` on the help pages moves a whole page at a time, down to the last and back up to the
// first: each stop shows one page filling the pages' view, never part of two.
TEST_P(DriveLayout, ScrollingTheHelpPagesMovesWholePages) {
    launch();
    runner::settle();
    ASSERT_TRUE(run("tap Help")) << platform::TextRenderer::renderScreen();
    auto help = std::dynamic_pointer_cast<app::HelpPage>(presentedTop());
    ASSERT_TRUE(help);
    const double pageHeight = help->contentView->frame().height();
    const struct {
        const char* command;
        int page; // 0 for the first
        const char* said;
    } steps[] = {
        {"scroll down", 1, "scrolled to 50%"},  {"scroll down", 2, "scrolled to 100%"},
        {"scroll down", 2, "scrolled to 100%"}, {"scroll up", 1, "scrolled to 50%"},
        {"scroll up", 0, "scrolled to 0%"},     {"scroll up", 0, "scrolled to 0%"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.command) + " to page " + std::to_string(step.page + 1));
        const auto result = runner::runCommand(commands_, step.command);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.output, std::string(step.said) + "\n");
        EXPECT_EQ(help->contentView->contentOffset().y, step.page * pageHeight);
        auto page = help->contentView->viewWithTag(step.page + 1);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->frame(), help->contentView->bounds()) << "the page shown is not the whole view";
    }
    leaveBy("Back");
}

// The toolbar's four buttons: the phone's figures on the phone; spread over a wider bar, the
// upgrade picture still over its button. The news badge shows whole: all the button draws lies
// in the bar, and the screen shows all of it.
TEST_P(DriveLayout, TheToolbarsButtonsSpreadOverTheBarAndTheNewsBadgeShowsWhole) {
    const DeviceFrames& d = GetParam();
    launch();
    runner::settle();
    auto r = root();
    for (int i = 0; i < 30 && !r->pushNews->isBadge(); ++i)
        run("wait 1");
    ASSERT_TRUE(r->pushNews->isBadge()) << "the news reply has an unseen item";
    const std::shared_ptr<platform::View> buttons[] = {r->toolBar->viewForItem(*r->refreshButton),
                                                       r->memoryButton, r->upgradeButon,
                                                       r->pushNews->newsButton()};
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        SCOPED_TRACE("button " + std::to_string(i));
        ASSERT_TRUE(buttons[i] && buttons[i]->superview().get() == r->toolBar.get());
        // Its place in the bar (the news button jitters about it while its badge shows).
        EXPECT_NEAR(buttons[i]->center().x - buttons[i]->bounds().width() / 2, d.barButtonX[i], 1e-9);
        expectOnScreen(*buttons[i], "a toolbar button");
    }
    // The two upgrade pictures cross-fade in one place, also once Edit has laid the bar out anew.
    const std::string states[] = {"at launch", "in edit mode", "after edit mode"};
    for (const auto& when : states) {
        SCOPED_TRACE(when);
        const Rect upgrade = onScreen(*r->upgradeButon), overlay = onScreen(*r->imageV);
        EXPECT_EQ(overlay.width(), upgrade.width());
        EXPECT_EQ(overlay.height(), upgrade.height());
        EXPECT_NEAR(overlay.x() - upgrade.x(), d.upgradeOverlayOffset.x, 1e-9)
            << "the overlay at " << describe(overlay) << " beside the button at " << describe(upgrade);
        EXPECT_NEAR(overlay.y() - upgrade.y(), d.upgradeOverlayOffset.y, 1e-9)
            << "the overlay at " << describe(overlay) << " beside the button at " << describe(upgrade);
        if (when != states[std::size(states) - 1]) {
            ASSERT_TRUE(run("tap Edit"));
        }
    }

    // The news button with its badge, drawn alone (in the screen's coordinates) with room all
    // round: all of it lies in the bar, and the screen shows it at that full size.
    auto& news = *r->pushNews->newsButton();
    constexpr double kRoom = 100;
    const platform::Size canvas{screen().width() + 2 * kRoom, screen().height() + 2 * kRoom};
    platform::GraphicsContext g(canvas);
    g.translateCTM(kRoom, kRoom);
    g.replay(platform::ScreenPicture::compose(news));
    const platform::Bitmap alone = platform::Painter::render(g.takeDisplayList(), canvas);
    const platform::Bitmap empty = platform::Painter::render(platform::DisplayList{}, canvas);
    const Rect drawnAlone = differingBox(alone, empty);
    ASSERT_FALSE(drawnAlone.isEmpty()) << "the news button draws nothing";
    const Rect ink(drawnAlone.minX() - kRoom, drawnAlone.minY() - kRoom, drawnAlone.width(),
                   drawnAlone.height());
    EXPECT_TRUE(inside(ink, onScreen(*r->toolBar))) << "the news button draws at " << describe(ink)
                                                    << ", past the bar " << describe(onScreen(*r->toolBar));
    const Rect drawn = drawnBox(news);
    EXPECT_NEAR(drawn.height(), ink.height(), 1)
        << "the screen cuts the news button: " << describe(drawn) << " of " << describe(ink);
    EXPECT_NEAR(drawn.minY(), ink.minY(), 1) << "the badge is cut at its top";
}

// The settings' switches and pass-key fields stand at their rows' trailing edge, keeping the
// phone's margin there (so the phone's figures on the phone), and are drawn there. "Back"
// leads to the drive.
TEST_P(DriveLayout, TheSettingsControlsStandAtTheirRowsTrailingEdge) {
    launch();
    runner::settle();
    ASSERT_TRUE(run("tap Settings")) << platform::TextRenderer::renderScreen();
    ASSERT_TRUE(run("toggle Enable passkey lock")) << platform::TextRenderer::renderScreen();
    auto settings = std::dynamic_pointer_cast<app::SettingsView>(presentedTop());
    ASSERT_TRUE(settings);
    settings->setTable->layoutIfNeeded();
    const struct {
        int tag;
        Rect phoneFrame;
    } controls[] = {{11, {200, 8, 94, 27}}, {12, {200, 8, 94, 27}},   {13, {200, 8, 94, 27}},
                    {21, {200, 8, 94, 27}}, {22, {180, 10, 130, 31}}, {23, {180, 10, 130, 31}}};
    for (const auto& c : controls) {
        SCOPED_TRACE("control " + std::to_string(c.tag));
        auto control = settings->controlWithTag(c.tag);
        ASSERT_TRUE(control && control->superview());
        const double rowWidth = control->superview()->bounds().width();
        EXPECT_EQ(rowWidth, screen().width()) << "the row spans the screen";
        EXPECT_EQ(control->frame(), c.phoneFrame.offsetBy(rowWidth - 320, 0));
        // Drawn where it stands, inside its row.
        const Rect row = onScreen(*control->superview());
        const Rect drawn = drawnBox(*control);
        EXPECT_GT(drawn.width(), 0) << "not drawn";
        EXPECT_TRUE(inside(drawn, row)) << describe(drawn) << " leaves its row " << describe(row);
        EXPECT_TRUE(inside(drawn, onScreen(*control).insetBy(-1, -1)))
            << "drawn at " << describe(drawn) << ", away from its frame " << describe(onScreen(*control));
    }
    leaveBy("Back");
}

INSTANTIATE_TEST_SUITE_P(Devices, DriveLayout, ::testing::ValuesIn(kDevices),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
