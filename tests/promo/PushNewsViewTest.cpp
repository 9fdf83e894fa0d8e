// The push-news panel: the reply, the seen list, the button and the panel's contents.
#include "PromoTestSupport.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace promotest {
namespace {

// The path the panel requests; its query carries pushAppLink.
constexpr const char* kPushNewsPath = "/pushNews/newPushNews.php";

// Counts each delegate callback, so tests can check how many times the panel was shown or hidden
// and whether the button was removed.
struct PanelHost : promo::PushNewsDelegate {
    int shown = 0, hidden = 0, buttonRemoved = 0;
    void showNews(promo::PushNewsView&) override { ++shown; }
    void hideNews(promo::PushNewsView&) override { ++hidden; }
    void hideNewsButton() override { ++buttonRemoved; }
};

// A reply with one image and one table item; index is what the seen list and "seenLink" record,
// and active false makes the host remove the news button, as the last test shows.
std::string reply(const char* index, bool active) {
    return std::string(R"({"pushImage":[{"imageLink":"{{base}}/promo/images/push-news.png"}],
        "pushTable":[{"promoAppLink":"904217601","index":")") +
           index + R"(","active":)" + (active ? "true" : "false") + "}]}";
}

class PushNews : public PromoTest {
protected:
    // Wires the delegate and store identifier before getNewsData() starts the request, then gives
    // the button its frame. The identifier set here is what the request sends as pushAppLink.
    std::shared_ptr<promo::PushNewsView> makePanel() {
        panel_ = std::make_shared<promo::PushNewsView>();
        panel_->setDelegate(host_);
        panel_->setAppStoreIdentifier("904217356");
        panel_->getNewsData();
        panel_->newsButtonFrame(platform::Rect(0, 0, 40, 30));
        return panel_;
    }
    // Reads the list from wherever dataFilePath() points at that moment; a missing file or a file
    // that is not an array gives an empty list, and non-string items read as "?".
    std::vector<std::string> seenList() {
        auto value = platform::readPropertyListFile(promo::PushNewsView::dataFilePath());
        std::vector<std::string> items;
        if (value && value->array())
            for (const auto& v : *value->array())
                items.push_back(v.stringOr("?"));
        return items;
    }
    // Reads the file in binary, so the comparison with the bytes written earlier is exact.
    static std::string readFile(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A handled reply leaves "seenLink" in user defaults, and tests clear it first so this only
    // turns true on a new reply.
    bool replied() { return platform::UserDefaults::standard().stringForKey("seenLink").has_value(); }
    // Kinds of the panel's subviews, in order: "image", "label", "button".
    std::vector<std::string> contents() {
        std::vector<std::string> kinds;
        // ImageView is tested before Label and Button; any other view is reported as "view".
        for (const auto& v : panel_->subviews())
            kinds.push_back(std::dynamic_pointer_cast<platform::ImageView>(v) ? "image"
                            : std::dynamic_pointer_cast<platform::Label>(v)   ? "label"
                            : std::dynamic_pointer_cast<platform::Button>(v)  ? "button"
                                                                              : "view");
        return kinds;
    }

    std::shared_ptr<PanelHost> host_ = std::make_shared<PanelHost>();
    std::shared_ptr<promo::PushNewsView> panel_;
};

TEST_F(PushNews, UnseenItemBadgesTheButtonAndStoresTheReply) {
    struct Case {
        const char* name;
        std::vector<std::string> seenBefore;
        bool badge;
    };
    const Case cases[] = {
        {"new item", {}, true},
        {"seen item", {"3", "7"}, false},
    };
    for (const auto& c : cases) {
        // Each case starts with no seen list on disk and no "seenLink".
        std::filesystem::remove(promo::PushNewsView::dataFilePath());
        platform::UserDefaults::standard().removeObjectForKey("seenLink");
        if (!c.seenBefore.empty()) {
            // Writing "3" and "7" makes the reply's item "7" already seen, so no badge is
            // expected.
            platform::Array items(c.seenBefore.begin(), c.seenBefore.end());
            ASSERT_TRUE(platform::writePropertyListFile(promo::PushNewsView::dataFilePath(), platform::Value(items)));
        }
        serve(kPushNewsPath, reply("7", true));
        makePanel();
        ASSERT_TRUE(waitFor([&] { return replied(); })) << c.name;
        EXPECT_EQ(panel_->isBadge(), c.badge) << c.name;
        EXPECT_EQ(platform::UserDefaults::standard().stringForKey("promoAppLink"), "904217601");
        // isPush is not set here, so handling the reply leaves the seen list on disk as it was.
        EXPECT_EQ(seenList(), c.seenBefore) << c.name << ": not launched by push, nothing recorded yet";
        EXPECT_EQ(host_->buttonRemoved, 0);
        if (c.badge) {
            auto before = panel_->newsButton()->transform();
            // One shake interval on the clock is enough to change the badged button's transform.
            clock_.advance(promo::PushNewsView::kShakeInterval);
            EXPECT_NE(panel_->newsButton()->transform(), before) << "the badged button shakes";
        }
        // Lets the image load finish before the next case builds another panel.
        waitFor([&] { return panel_->newsImage() != nullptr; });
    }
    // pushAppLink carries the identifier given in makePanel, not the reply's promoAppLink.
    EXPECT_EQ(services_.requestsTo(kPushNewsPath).back().queryValue("pushAppLink"), "904217356");
}

// A reply keeps the user defaults it carries nothing for: without "pushTable" the store
// identifier a push has set and the item last seen stay.
TEST_F(PushNews, ReplyWithoutTableKeepsTheStoredLinks) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.setString("promoAppLink", "904217999"); // from a push payload
    defaults.setString("seenLink", "4");
    serve(kPushNewsPath, R"({"pushImage":[{"imageLink":"{{base}}/promo/images/push-news.png"}]})");
    makePanel();
    // imageLink is stored even without "pushTable", with "{{base}}" standing for the service's
    // base URL.
    ASSERT_TRUE(waitFor([&] { return defaults.stringForKey("imageLink").has_value(); }));
    EXPECT_EQ(defaults.stringForKey("imageLink"), services_.baseURL() + "/promo/images/push-news.png");
    EXPECT_EQ(defaults.stringForKey("promoAppLink"), "904217999");
    EXPECT_EQ(defaults.stringForKey("seenLink"), "4");
    waitFor([&] { return panel_->newsImage() != nullptr; });
}

TEST_F(PushNews, LaunchByPushRecordsTheItemShowsLoadingThenTheImageByItself) {
    // Behaves as a launch by a news push.
    promo::isPush = true;
    serve(kPushNewsPath, reply("9", true));
    // Holds back the first image load by 0.3 s, so the panel can be seen in its loading state.
    services_.setFault("/promo/images/push-news.png", services::Fault::delay(0.3).onlyTimes(1));
    makePanel();
    panel_->showNews();
    // While loading, the panel shows a label and the close button.
    EXPECT_EQ(contents(), (std::vector<std::string>{"label", "button"}));
    auto label = std::dynamic_pointer_cast<platform::Label>(panel_->subviews()[0]);
    EXPECT_EQ(label->text(), "Pushed news loading...");
    EXPECT_DOUBLE_EQ(label->layer().cornerRadius(), 15);
    EXPECT_DOUBLE_EQ(label->layer().borderWidth(), 5);
    EXPECT_EQ(label->layer().borderColor(), platform::Color::grayColor());
    ASSERT_EQ(label->subviews().size(), 1u);
    auto spinner = std::dynamic_pointer_cast<platform::ActivityIndicatorView>(label->subviews()[0]);
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isAnimating());
    // The spinner sits inside the label at (20, 15) and is 20 × 20.
    EXPECT_EQ(spinner->frame(), platform::Rect(20, 15, 20, 20));

    ASSERT_TRUE(waitFor([&] { return replied(); }));
    // The item is recorded when the reply is handled, before the image arrives.
    EXPECT_EQ(seenList(), std::vector<std::string>{"9"});
    ASSERT_TRUE(waitFor([&] { return panel_->newsImage() != nullptr; }));
    // Once the image arrives there are three subviews: the image, the tap area and the close
    // button.
    EXPECT_EQ(contents(), (std::vector<std::string>{"image", "button", "button"}));
    EXPECT_EQ(seenList(), std::vector<std::string>{"9"}) << "recorded once";
    EXPECT_FALSE(panel_->isBadge());

    panel_->showNews();
    EXPECT_EQ(contents(), (std::vector<std::string>{"image", "button", "button"})) << "opening twice";
    // Three shows in all: the first showNews(), the refresh when the image arrives, and the second
    // showNews().
    EXPECT_EQ(host_->shown, 3);

    // The tap area reports a click and opens the promoted application's store page.
    auto tap = std::dynamic_pointer_cast<platform::Button>(panel_->subviews()[1]);
    tap->sendActionsForControlEvents(platform::ControlEvent::TouchDown);
    ASSERT_TRUE(waitFor([&] { return services_.requestCount("/pushNews/countClick.php") == 1; }));
    clock_.advance(0.51);
    ASSERT_EQ(platform::Application::shared().openedURLs().size(), 1u);
    // The opened URL names the reply's promoAppLink, 904217601.
    EXPECT_NE(platform::Application::shared().openedURLs()[0].find("id=904217601&mt=8"), std::string::npos);
}

TEST_F(PushNews, ClosedWhileLoadingStaysClosedWhenTheImageArrives) {
    serve(kPushNewsPath, reply("5", true));
    services_.setFault("/promo/images/push-news.png", services::Fault::delay(0.3).onlyTimes(1));
    makePanel();
    panel_->showNews();
    // Opening the panel sets promo::isPush, and closing it clears the flag again.
    EXPECT_TRUE(promo::isPush);
    // While loading, subviews()[1] is the close button.
    std::dynamic_pointer_cast<platform::Button>(panel_->subviews()[1])
        ->sendActionsForControlEvents(platform::ControlEvent::TouchUpInside);
    EXPECT_EQ(host_->hidden, 1);
    EXPECT_FALSE(promo::isPush);
    ASSERT_TRUE(waitFor([&] { return panel_->newsImage() != nullptr; }));
    // An image that arrives after the panel closed does not rebuild it; the delegate's show count
    // stays 1.
    EXPECT_EQ(contents(), (std::vector<std::string>{"label", "button"})) << "not refreshed";
    EXPECT_EQ(host_->shown, 1);
}

// Documents is the person's drive: the seen list is written at "savedData.plist" there only over
// nothing or over the panel's own list. Any other file of that name is left byte for byte (or
// as the link it is), and the list is kept in Library instead, for good: when the person's file
// goes later, the list stays in Library with everything seen so far.
TEST_F(PushNews, ASeenListIsWrittenOnlyOverItsOwnFileInDocuments) {
    namespace fs = std::filesystem;
    const auto documentsFile = promo::PushNewsView::documentsFilePath();
    const auto libraryFile = promo::PushNewsView::libraryFilePath();
    // The same property-list form the panel writes: an array holding only the string "3".
    const std::string ownList = platform::Value(platform::Array{platform::Value("3")}).toPropertyList();
    struct Case {
        const char* name;
        std::optional<std::string> documents; // the file there before the launch; none: no file
        bool isThePanels;                     // the list goes there
        std::vector<std::string> seenAfter;
    };
    // Only "no file" and the panel's own list keep the list in Documents. Text, an empty file, a
    // dictionary, an array with a number in it and a symlink all send it to Library.
    const Case cases[] = {
        {"no file", std::nullopt, true, {"9"}},
        {"the panel's own list", ownList, true, {"3", "9"}},
        {"a person's text", std::string("shopping: milk, eggs\n"), false, {"9"}},
        {"a person's empty file", std::string(), false, {"9"}},
        {"another property list",
         platform::Value(platform::Dictionary{{"budget", platform::Value(1200)}}).toPropertyList(),
         false,
         {"9"}},
        {"an array holding more than text",
         platform::Value(platform::Array{platform::Value("3"), platform::Value(4)}).toPropertyList(),
         false,
         {"9"}},
        {"a link to a list", std::nullopt, false, {"9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears both list locations, the link target and "seenLink", so no case inherits
        // another's state.
        fs::remove(documentsFile);
        fs::remove(libraryFile);
        fs::remove(documentsFile.parent_path() / "elsewhere.plist");
        platform::UserDefaults::standard().removeObjectForKey("seenLink");
        if (c.documents)
            std::ofstream(documentsFile, std::ios::binary) << *c.documents;
        // The link case writes the panel's own list to elsewhere.plist and links savedData.plist
        // to it by a relative path; even so, the list goes to Library.
        const bool linked = std::string_view(c.name) == "a link to a list";
        if (linked) {
            std::ofstream(documentsFile.parent_path() / "elsewhere.plist", std::ios::binary) << ownList;
            fs::create_symlink("elsewhere.plist", documentsFile);
        }

        promo::isPush = true; // a launch by a news push records the item as the reply comes
        serve(kPushNewsPath, reply("9", true));
        makePanel();
        ASSERT_TRUE(waitFor([&] { return replied(); }));
        ASSERT_TRUE(waitFor([&] { return panel_->newsImage() != nullptr; }));
        // With the panel's own list the new item is appended, giving 3 then 9; every other case
        // starts a fresh list holding only 9.
        EXPECT_EQ(seenList(), c.seenAfter);
        if (c.isThePanels) {
            EXPECT_EQ(promo::PushNewsView::dataFilePath(), documentsFile);
            EXPECT_FALSE(fs::exists(libraryFile));
            // The removal step below only applies to cases whose list went to Library.
            continue;
        }
        EXPECT_EQ(promo::PushNewsView::dataFilePath(), libraryFile);
        if (linked) {
            EXPECT_TRUE(fs::is_symlink(documentsFile));
            EXPECT_EQ(readFile(documentsFile.parent_path() / "elsewhere.plist"), ownList);
        } else {
            EXPECT_EQ(readFile(documentsFile), *c.documents) << "the person's file is left as it is";
        }

        // The person's file goes: the next item seen joins the list in Library.
        fs::remove(documentsFile);
        serve(kPushNewsPath, reply("10", true));
        makePanel();
        ASSERT_TRUE(
            waitFor([&] { return platform::UserDefaults::standard().stringForKey("seenLink") == "10"; }));
        ASSERT_TRUE(waitFor([&] { return panel_->newsImage() != nullptr; }));
        EXPECT_EQ(promo::PushNewsView::dataFilePath(), libraryFile);
        // With Documents now empty, the list still stays in Library and grows to 9 then 10.
        EXPECT_EQ(seenList(), (std::vector<std::string>{"9", "10"}));
        // symlink_status also catches a dangling link: neither a file nor a link is created again
        // in Documents.
        EXPECT_FALSE(fs::exists(fs::symlink_status(documentsFile)));
    }
}

TEST_F(PushNews, InactiveItemRemovesTheButtonAndOfflineSendsNothing) {
    serve(kPushNewsPath, reply("5", false));
    makePanel();
    // An inactive item makes the panel call hideNewsButton exactly once.
    ASSERT_TRUE(waitFor([&] { return host_->buttonRemoved == 1; }));

    // Marks every host as unreachable.
    platform::Reachability::setTestFlagsForAllHosts(0);
    makePanel();
    EXPECT_TRUE(panel_->newsButton()->isHidden());
    // Waits 0.2 s so that any request would be counted; the count stays at 1, from the first
    // panel.
    waitFor([&] { return false; }, 0.2);
    EXPECT_EQ(services_.requestCount(kPushNewsPath), 1u);
}

} // namespace
} // namespace promotest
