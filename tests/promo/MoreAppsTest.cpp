// The more-apps page and the wallpaper promotion, as the loopback service receives them.
#include "PromoTestSupport.h"

#include "platform/ui/Button.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "promo/PromotionService.h"
#include "promo/WallpaperPromotion.h"

namespace promotest {
namespace {

// The phone form of the list request; the tablet test below waits on "moreAppsPad.php" instead.
constexpr const char* kListPath = "/applications/moreAppsNew/moreAppsPhone.php";
// Each test reads the impression request's appId1 to appId4 query values, one for each of the four
// rows.
constexpr const char* kImpressionPath = "/applications/moreAppsNew/updateImpressionPhone.php";

std::string entry(int serial, const char* scheme, const char* image) {
    return "{\"appIdentity\":\"" + std::string(scheme) + "://\",\"appId\":\"" + std::to_string(serial) +
           "\",\"appName\":\"App " + std::to_string(serial) + "\",\"imageLink\":\"{{base}}/promo/images/" + image +
           "\",\"appLink\":\"http://store.example/" + std::to_string(serial) + "\",\"serial\":" +
           std::to_string(serial) + "}";
}

// Keeps the page under test in page_, so that names() and each test body read the same instance;
// each open() replaces it.
class MoreAppsPage : public PromoTest {
protected:
    // view() is called at once so the page loads and sends its list request before the test looks
    // at its rows.
    std::shared_ptr<promo::MoreApps> open() {
        page_ = std::make_shared<promo::MoreApps>();
        page_->view();
        return page_;
    }
    // Gives one string per row in row order; a row without "appName" gives "" rather than being
    // skipped, so positions still line up with table rows.
    std::vector<std::string> names() {
        std::vector<std::string> found;
        for (const auto& e : page_->listOfGameName())
            found.push_back(e.find("appName") ? e.find("appName")->stringOr("") : "");
        return found;
    }
    std::shared_ptr<promo::MoreApps> page_;
};

TEST_F(MoreAppsPage, ListsTheApplicationsThatAreNotInstalledFirst) {
    // Schemes "b" and "d" count as installed, which makes App 2 and App 4 the installed
    // applications in the replies below.
    platform::Application::shared().setInstalledSchemes({"b", "d"});
    struct Case {
        const char* name;
        std::string reply;
        std::vector<std::string> rows;
        // Whether the rows read "Unable to Load" once the clock passes the 8-second fallback.
        bool unableAfterEightSeconds;
    };
    // Six entries with b and d installed leave the four uninstalled ones, 1, 3, 5 and 6, so
    // installed ones drop off the four rows. Three entries with b installed give 1 and 3 first,
    // then 2. The test expects only the three-row case to become "Unable to Load" after 8 s.
    const Case cases[] = {
        {"six, two installed",
         "{\"moreApps\":[" + entry(1, "a", "more-1.png") + "," + entry(2, "b", "more-2.png") + "," +
             entry(3, "c", "more-3.png") + "," + entry(4, "d", "more-4.png") + "," + entry(5, "e", "more-1.png") + "," +
             entry(6, "f", "more-2.png") + "]}",
         {"App 1", "App 3", "App 5", "App 6"},
         false},
        {"three, one installed",
         "{\"moreApps\":[" + entry(1, "a", "more-1.png") + "," + entry(2, "b", "more-2.png") + "," +
             entry(3, "c", "more-3.png") + "]}",
         {"App 1", "App 3", "App 2"},
         true},
    };
    // The fixture is reused for both cases; back() at the end of each pass closes the page before
    // the next open().
    for (const auto& c : cases) {
        serve(kListPath, c.reply);
        open();
        // Before the reply arrives, the page shows four placeholder rows.
        EXPECT_EQ(names(), std::vector<std::string>(4, "Loading...")) << c.name;
        ASSERT_TRUE(waitFor([&] { return names() != std::vector<std::string>(4, "Loading..."); })) << c.name;
        EXPECT_EQ(names(), c.rows) << c.name;
        // Moves the manual clock across the 8-second fallback.
        clock_.advance(8.0);
        EXPECT_EQ(names() == std::vector<std::string>(4, "Unable to Load"), c.unableAfterEightSeconds) << c.name;
        page_->back();
    }
}

TEST_F(MoreAppsPage, ImpressionCarriesTheFourSerialsWithZeroForFailedImages) {
    // A 404 for the second entry's image, whose serial 12 should then be reported as 0.
    services_.setFault("/promo/images/missing.png", services::Fault::errorStatus(404));
    serve(kListPath, "{\"moreApps\":[" + entry(11, "a", "more-1.png") + "," + entry(12, "b", "missing.png") + "," +
                         entry(13, "c", "more-3.png") + "," + entry(14, "d", "more-4.png") + "]}");
    open();
    ASSERT_TRUE(waitFor([&] { return page_->listOfGameName().size() == 4 && names()[0] == "App 11"; }));
    // Builds the table's cells; the impression request is only awaited after this layout.
    page_->myTable()->layoutIfNeeded();
    ASSERT_TRUE(waitFor([&] { return services_.requestCount(kImpressionPath) >= 1; }));
    // The report follows row order: serials 11, 13 and 14, with 0 in the place of the row whose
    // image failed.
    auto report = services_.requestsTo(kImpressionPath)[0];
    EXPECT_EQ(report.queryValue("appId1"), "11");
    EXPECT_EQ(report.queryValue("appId2"), "0");
    EXPECT_EQ(report.queryValue("appId3"), "13");
    EXPECT_EQ(report.queryValue("appId4"), "14");

    // A tap on a loaded row reports its serial and opens its link half a second later.
    auto cell = page_->myTable()->cellForRowAtIndexPath({0, 2});
    // Row 2 is App 13, and its button carries tag 3, which is the row index plus one, as rowButton
    // uses below.
    ASSERT_NE(cell, nullptr);
    auto button = std::dynamic_pointer_cast<platform::Button>(cell->contentView().viewWithTag(3));
    ASSERT_NE(button, nullptr);
    button->sendActionsForControlEvents(platform::ControlEvent::TouchUpInside);
    ASSERT_TRUE(waitFor([&] { return services_.requestCount("/applications/moreAppsNew/moreAppsClickPhone.php") == 1; }));
    EXPECT_EQ(services_.requestsTo("/applications/moreAppsNew/moreAppsClickPhone.php")[0].queryValue("serial"), "13");
    // 0.51 s is just past the half-second delay between the click report and opening the link.
    clock_.advance(0.51);
    EXPECT_EQ(platform::Application::shared().openedURLs(), std::vector<std::string>{"http://store.example/13"});
}

TEST_F(MoreAppsPage, ClosingCancelsRequestsAndNoReplyChangesThePageAfterwards) {
    serve(kListPath, "{\"moreApps\":[" + entry(1, "a", "more-1.png") + "]}");
    // The 0.3 s delay on the list reply makes sure back() comes before any answer.
    services_.setFault(kListPath, services::Fault::delay(0.3));
    open();
    page_->back();
    EXPECT_TRUE(promo::isBack);
    // Runs for 0.5 s with a condition that is never true, so a reply that was not cancelled would
    // have time to land.
    waitFor([&] { return false; }, 0.5);
    // Ten seconds also passes the 8-second fallback, which must not fire once the page is closed.
    clock_.advance(10);
    EXPECT_EQ(names(), std::vector<std::string>(4, "Loading...")) << "neither the reply nor the fallback";
}

// Phones and tablets both get a close button that leaves the page, or hands it to the close
// callback when one is set.
TEST_F(MoreAppsPage, CloseButtonOnPhonesAndTablets) {
    for (auto profile : {platform::DeviceProfile::Phone, platform::DeviceProfile::Tablet}) {
        platform::Device::setProfile(profile);
        // promo::isBack is a global flag; the previous pass's close set it, so it is cleared
        // before each profile.
        promo::isBack = false;
        open();
        std::shared_ptr<platform::Button> close;
        // Finds the close button among the drawn views by its accessibility label "Close".
        for (const auto& v : platform::HitTesting::drawnViews(*page_->view()))
            if (v->accessibilityLabel() == "Close")
                close = std::dynamic_pointer_cast<platform::Button>(v);
        ASSERT_NE(close, nullptr);
        // The page's top right corner, as the page is scaled to fit its view: the phone's 320 × 460
        // under the status bar, the tablet's 768 × 1004. The button keeps its size.
        EXPECT_EQ(close->frame(), profile == platform::DeviceProfile::Phone
                                      ? platform::Rect(269, 2, 40, 40)
                                      : platform::Rect(646, 28, 40, 40));
        if (profile == platform::DeviceProfile::Tablet) {
            // Only the tablet pass checks the request path, since the profile chooses between the
            // phone and pad forms of the list request.
            EXPECT_TRUE(waitFor([&] { return services_.requestCount("/applications/moreAppsNew/moreAppsPad.php") > 0; }))
                << "the tablet form of the list request";
        }
        auto closer = std::make_shared<int>(0);
        // The shared counter is captured by the callback and is also passed as the second
        // argument.
        page_->callbackSelector([closer](promo::MoreApps&) { ++*closer; }, closer);
        close->sendActionsForControlEvents(platform::ControlEvent::TouchUpInside);
        EXPECT_TRUE(promo::isBack);
        // A single tap both sets isBack and calls the callback once.
        EXPECT_EQ(*closer, 1);
    }
}

// The row's button after a failure: "Unable to Load" rows start the page over, a failed
// picture loads again.
TEST_F(MoreAppsPage, FailedRowsRetryWhenTapped) {
    // The first list request answers only after its 5 s time-out and the 8 s fallback.
    services_.setFault(kListPath, services::Fault::delay(1.0).onlyTimes(1));
    // Entry 22 uses flaky.png, which is made to fail later so its row shows the failed-picture
    // case.
    serve(kListPath, "{\"moreApps\":[" + entry(21, "a", "more-1.png") + "," + entry(22, "b", "flaky.png") + "," +
                         entry(23, "c", "more-3.png") + "," + entry(24, "d", "more-4.png") + "]}");
    open();
    auto table = page_->myTable();
    // Lays the table out before each lookup, then finds the button by tag row + 1; it returns null
    // if the cell is not built or has no button with that tag.
    auto rowButton = [&](int row) -> std::shared_ptr<platform::Button> {
        table->layoutIfNeeded();
        auto cell = table->cellForRowAtIndexPath({0, row});
        return cell ? std::dynamic_pointer_cast<platform::Button>(cell->contentView().viewWithTag(row + 1)) : nullptr;
    };
    // "Loading..." rows fetch nothing: no button, no result counted.
    EXPECT_EQ(rowButton(0), nullptr);
    // Even after the clock runs everything pending, a "Loading..." row has no button and
    // promo::counter stays 0.
    clock_.drain();
    EXPECT_EQ(rowButton(0), nullptr);
    EXPECT_EQ(promo::counter, 0);

    clock_.advance(8.0);
    ASSERT_EQ(names(), std::vector<std::string>(4, "Unable to Load"));
    ASSERT_TRUE(waitFor([&] { return rowButton(1) != nullptr; })) << "an unable row has its button";
    // An "Unable to Load" row's button has a background image set.
    EXPECT_NE(rowButton(1)->currentBackgroundImage(), nullptr) << "showing unload.png";

    // A tap starts over: "Loading..." rows and a second list request, which answers now.
    services_.setFault("/promo/images/flaky.png", services::Fault::errorStatus(500));
    // The list request count is taken before the tap, so the wait below only passes on a new
    // request.
    std::size_t listRequests = services_.requestCount(kListPath);
    rowButton(1)->sendActionsForControlEvents(platform::ControlEvent::TouchUpInside);
    EXPECT_EQ(names(), std::vector<std::string>(4, "Loading..."));
    ASSERT_TRUE(waitFor([&] { return services_.requestCount(kListPath) > listRequests && names()[0] == "App 21"; }));
    ASSERT_TRUE(waitFor([&] { return services_.requestCount("/promo/images/flaky.png") == 1 && rowButton(1); }));
    // promo::appId2 holds the second row's reported serial, which is 0 after the failed picture,
    // just as in the impression report.
    EXPECT_EQ(promo::appId2, 0) << "its picture failed";

    // A tap on the failed picture loads it again, and reports no click.
    rowButton(1)->sendActionsForControlEvents(platform::ControlEvent::TouchUpInside);
    ASSERT_TRUE(waitFor([&] { return services_.requestCount("/promo/images/flaky.png") == 2; }));
    // A retry of a failed picture sends no click report, unlike the tap on a loaded row above.
    EXPECT_EQ(services_.requestCount("/applications/moreAppsNew/moreAppsClickPhone.php"), 0u);
    page_->back();
}

TEST(WallpaperPromotion, RequestNamesTheGenerationAndAnimationsFollowTheTable) {
    struct Case {
        const char* identifier;
        bool newer;
    };
    // The test expects appGenerationisNot3G() to be true for "iPhone3,1" and "x86_64", and false
    // for the other two.
    const Case cases[] = {{"iPhone2,1", false}, {"iPhone3,1", true}, {"iPod2,2", false}, {"x86_64", true}};
    for (const auto& c : cases) {
        promo::setMachineIdentifierForTesting(c.identifier);
        EXPECT_EQ(promo::WallpaperPromotion::appGenerationisNot3G(), c.newer) << c.identifier;
    }
    // Clears the identifier override so that later tests do not see it.
    promo::setMachineIdentifierForTesting({});

    // This test has no fixture, so it opens its own manual clock scope.
    fwtest::ManualClockScope clock;
    // The animation log is cleared so that recordsFor() sees only this test's animations.
    platform::AnimationLog::resetForTesting();
    auto promotion = std::make_shared<promo::WallpaperPromotion>();
    auto host = std::make_shared<platform::View>(platform::Rect(0, 0, 320, 480));
    auto shown = std::make_shared<platform::View>(platform::Rect(0, 0, 320, 480));
    // With 3 as the last argument, the frame's last animation starts at x = 640 and ends at the
    // host's origin.
    promotion->showView(shown, *host, 3);
    auto moves = platform::AnimationLog::shared().recordsFor(*shown, "frame");
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(std::get<platform::Rect>(moves.back().from), platform::Rect(640, 0, 320, 480));
    EXPECT_EQ(shown->frame(), platform::Rect(0, 0, 320, 480));

    promotion->showView(shown, *host, 7);
    // Hiding fades alpha to 0 over 1.0 s, after a second show with 7.
    promotion->hideView(*shown, *host);
    EXPECT_DOUBLE_EQ(shown->alpha(), 0);
    auto fades = platform::AnimationLog::shared().recordsFor(*shown, "alpha");
    ASSERT_FALSE(fades.empty());
    EXPECT_DOUBLE_EQ(fades.back().duration, 1.0);
}

} // namespace
} // namespace promotest
