// Pictures of the screens a person reaches, on the phone and on the tablet, checked for what a
// person sees in them rather than pixel by pixel: a page's text (every network's landing page
// and full-screen ad), each of its blocks on its own, stands out from what lies behind it (a
// contrast ratio of at least 3) and stays inside its view, and the way out of the page or ad,
// after a trip to the background and back, lies on the screen, is seen there and brings the
// drive back; an alert and a switch draw nothing outside the screen or their row, and a
// switch's two states look different; the composer shows its HTML body without markup; every
// character of a name in another script, emoji and symbols among them, is set in a face that
// has it (asked of fontconfig, not read from the pixels).
//
// With FW_PICTURES_DIR set, every picture checked is also written there as a PNG to look at.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "RunnerTestSupport.h"
#include "app/AppFixture.h"
#include "app/FerrowickMain.h"
#include "app/RootViewController.h"
#include "app/SettingsView.h"
#include "cobalt/CBAdEngine.h"
#include "cobalt/CBFullScreenAdController.h"
#include "mediation/SwitchboardAdNetworkAdapter.h"
#include "mediation/SwitchboardAdNetworkConfig.h"
#include "meridian/MRHTMLAd.h"
#include "meridian/MRJSONVideoOverlayControlView.h"
#include "meridian/MRURLDownload.h"
#include "meridian/MRVideoCache.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/MoviePlayerController.h"
#include "platform/media/MoviePlayerView.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Painter.h"
#include "platform/ui/ScreenPicture.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextSupport.h"
#include "platform/ui/TextField.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/Window.h"
#include "platform/web/Dom.h"
#include "platform/web/PageLook.h"
#include "platform/web/WebView.h"
#include "promo/AdViewController.h"
#include "runner/CommandInterpreter.h"
#include "runner/Runner.h"
#include "support/LoopbackServices.h"
#include "support/PictureContrast.h"
#include "tangent/TGAdWidget.h"
#include "tangent/TGAdWidgetDelegate.h"

namespace {

using platform::Bitmap;
using platform::DeviceProfile;
using platform::Rect;
using platform::Painter;
using platform::ScreenPicture;
using platform::TextLayout;

constexpr double kLeastContrast = 3.0;
// A page's text shows when at least this many of its pixels stand out from what is behind.
constexpr int kLeastTextPixels = 20;
// The least room, in points, between a control over a page and the page's text.
constexpr int kLeastGap = 4;

const char* deviceName(DeviceProfile d) {
    return d == DeviceProfile::Phone ? "phone" : "tablet";
}

// Writes `bitmap` to FW_PICTURES_DIR when it is set, for a person to look at.
void keepPicture(const Bitmap& bitmap, const std::string& name) {
    if (const char* dir = std::getenv("FW_PICTURES_DIR"))
        Painter::writePNG(bitmap, std::filesystem::path(dir) / (name + ".png"));
}

using fwtest::contrast;

// Where two pictures of one size differ: how many pixels, how many of them stand out from the
// other picture by kLeastContrast, and the box around them.
struct Difference {
    int pixels = 0;
    int contrasting = 0;
    int minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
    bool inside(const Rect& r) const {
        return pixels == 0 || (minX >= std::floor(r.minX()) && minY >= std::floor(r.minY()) &&
                               maxX < std::ceil(r.maxX()) && maxY < std::ceil(r.maxY()));
    }
    std::string describe() const {
        return std::to_string(pixels) + " pixels differ (" + std::to_string(contrasting) +
               " by a contrast of 3 or more), from (" + std::to_string(minX) + ", " + std::to_string(minY) +
               ") to (" + std::to_string(maxX) + ", " + std::to_string(maxY) + ")";
    }
};

Difference difference(const Bitmap& with, const Bitmap& without) {
    Difference d;
    for (int y = 0; y < with.height; ++y)
        for (int x = 0; x < with.width; ++x) {
            auto a = with.pixel(x, y), b = without.pixel(x, y);
            if (a == b)
                continue;
            ++d.pixels;
            if (contrast(a, b) >= kLeastContrast)
                ++d.contrasting;
            d.minX = std::min(d.minX, x);
            d.minY = std::min(d.minY, y);
            d.maxX = std::max(d.maxX, x);
            d.maxY = std::max(d.maxY, y);
        }
    return d;
}

Rect onScreen(const platform::View& v) {
    return v.convertRectTo(v.bounds(), nullptr);
}

// The views the picture of `view` shows, in drawing order, as its display list names them.
void visitShown(const platform::View& view, const std::function<void(const platform::View&)>& visit) {
    const auto drawn = platform::HitTesting::drawnViews(const_cast<platform::View&>(view));
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it)
        visit(**it);
}

// The largest web view shown in a window on screen: the page a person is reading.
std::shared_ptr<platform::WebView> frontPage() {
    std::shared_ptr<platform::WebView> best;
    double bestArea = 0;
    for (const auto& window : platform::Application::shared().windows()) {
        if (window->isHidden())
            continue;
        visitShown(*window, [&](const platform::View& v) {
            auto page =
                std::dynamic_pointer_cast<platform::WebView>(const_cast<platform::View&>(v).sharedView());
            if (!page || !page->document())
                return;
            Rect r = onScreen(v).intersection(platform::Screen::main().bounds());
            if (r.width() * r.height() > bestArea) {
                bestArea = r.width() * r.height();
                best = page;
            }
        });
    }
    return best;
}

// Where two pictures differ within `area` (screen points).
Difference differenceIn(const Bitmap& with, const Bitmap& without, const Rect& area) {
    Difference d;
    for (int y = std::max(0, int(std::floor(area.minY())));
         y < std::min(with.height, int(std::ceil(area.maxY()))); ++y)
        for (int x = std::max(0, int(std::floor(area.minX())));
             x < std::min(with.width, int(std::ceil(area.maxX()))); ++x) {
            auto a = with.pixel(x, y), b = without.pixel(x, y);
            if (a == b)
                continue;
            ++d.pixels;
            if (contrast(a, b) >= kLeastContrast)
                ++d.contrasting;
            d.minX = std::min(d.minX, x);
            d.minY = std::min(d.minY, y);
            d.maxX = std::max(d.maxX, x);
            d.maxY = std::max(d.maxY, y);
        }
    return d;
}

// The text blocks `view` draws (a page's heading, paragraphs, links), each with the box it is
// set in on the screen.
std::vector<std::pair<platform::DrawOp, Rect>> textBlocksOnScreen(platform::View& view) {
    std::vector<std::pair<platform::DrawOp, Rect>> out;
    std::vector<platform::AffineTransform> saved;
    platform::AffineTransform ctm;
    const platform::DisplayList list = ScreenPicture::compose(view);
    for (const auto& op : list.ops()) {
        using Kind = platform::DrawOp::Kind;
        if (op.kind == Kind::SaveGState) {
            saved.push_back(ctm);
        } else if (op.kind == Kind::RestoreGState && !saved.empty()) {
            ctm = saved.back();
            saved.pop_back();
        } else if (op.kind == Kind::ConcatCTM) {
            ctm = platform::AffineTransform::concat(op.transform, ctm);
        } else if (op.kind == Kind::Text) {
            out.emplace_back(op, ctm.apply(op.rect));
        }
    }
    return out;
}

// What the page's text adds to the screen: the screen with the page's text, and without it
// (the body's content taken out for the moment). `all` is the whole of it; `blocks` each text
// block the page sets (its heading, its body text) within the view, so a readable heading
// cannot stand in for an unreadable body.
struct PageText {
    Difference all;
    std::vector<std::pair<std::string, Difference>> blocks;
};
PageText pageTextOnScreen(platform::WebView& page, const std::string& name) {
    Bitmap with = Painter::renderScreen();
    keepPicture(with, name);
    const Rect view = onScreen(page).intersection(platform::Screen::main().bounds());
    auto blocks = textBlocksOnScreen(page);
    auto body = page.document()->body();
    auto content = body->children();
    for (const auto& child : content)
        body->removeChild(child.get());
    Bitmap without = Painter::renderScreen();
    for (const auto& child : content)
        body->appendChild(child);
    PageText out{difference(with, without), {}};
    for (const auto& [op, box] : blocks) {
        Rect shown = box.intersection(view);
        // A block the view's bottom cuts to less than a line is not one a person reads.
        if (shown.height() < op.font.pointSize)
            continue;
        out.blocks.emplace_back(op.text, differenceIn(with, without, shown));
    }
    return out;
}

// Each of the page's text blocks stands out from what lies behind it.
void expectEveryBlockReads(const PageText& text, const std::string& name) {
    EXPECT_FALSE(text.blocks.empty()) << name << ": the page sets no text in its view";
    for (const auto& [block, drawn] : text.blocks)
        EXPECT_GE(drawn.contrasting, kLeastTextPixels)
            << name << ": \"" << block.substr(0, 60) << "\" does not stand out: " << drawn.describe();
}

// ---- Every network's landing page and full-screen ad ----

struct PageCase {
    const char* name;
    int type;
    const char* ration; // the configuration's one entry
    enum class Opens { ByTap, ByLearnMore };
    Opens opens;
    // The labels a person touches to leave, in order: the page's way out, and the way out of
    // what it opened over (Meridian's landing page lies over its video).
    const char* wayOut[2];
    // A control of the page's bar that the page's address makes pressable (none: nullptr).
    const char* pressable = nullptr;
};

void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.name;
}

const PageCase kPages[] = {
    {"Lumen",
     1,
     R"({"type":1,"nid":"p-lumen","nname":"lumen","weight":100,"priority":1,"key":"fw-lumen"})",
     PageCase::Opens::ByTap,
     {"Done", nullptr}},
    {"Meridian",
     6,
     R"({"type":6,"nid":"p-meridian","nname":"meridian","weight":100,"priority":1,"key":"fw-meridian"})",
     PageCase::Opens::ByLearnMore,
     {"Close", "close"}},
    {"Cobalt",
     7,
     R"({"type":7,"nid":"p-cobalt","nname":"cobalt","weight":100,"priority":1,"key":"fw-cobalt"})",
     PageCase::Opens::ByTap,
     {"Done", nullptr}},
    {"Orbis",
     18,
     R"({"type":18,"nid":"p-orbis","nname":"orbis","weight":100,"priority":1,"key":"fw-orbis"})",
     PageCase::Opens::ByTap,
     {"Done", nullptr}},
    {"Tangent",
     2,
     R"({"type":2,"nid":"p-tangent","nname":"tangent","weight":100,"priority":1,)"
     R"("key":{"publisherID":"fw-tangent","siteID":"fw-site","spotID":"fw-spot"}})",
     PageCase::Opens::ByTap,
     {"Back", nullptr},
     "Safari"},
};

// The mediation slot of the banner host.
std::shared_ptr<mediation::SwitchboardView> slot() {
    return app::adView ? app::adView->mediationView() : nullptr;
}

// The network of `type` shows its own ad in the slot: its adapter is the slot's and its view
// is in the slot, not a house ad shown while it loads.
bool networkAdShown(int type) {
    auto s = slot();
    auto adapter = s ? s->currAdapter() : nullptr;
    if (!adapter || !s->adExists() || adapter->networkConfig()->networkType() != type)
        return false;
    auto view = adapter->adNetworkView();
    return view && view->window() && view->isDescendantOf(s.get());
}

// Lets the clock run, a second at a time, until `done` holds or `seconds` have passed.
bool runUntil(const std::function<bool()>& done, int seconds) {
    for (int i = 0; i < seconds && !done(); ++i)
        runner::waitFor(1, true);
    return done();
}

bool textOnScreen(std::string_view text) {
    return platform::TextRenderer::renderScreen().find(text) != std::string::npos;
}

// A page larger than a banner is up.
bool pageIsUp() {
    auto page = frontPage();
    return page && onScreen(*page).height() > 100;
}

// Touches the network's ad in the slot where a touch reaches it (no other view lies over it).
::testing::AssertionResult touchTheAd() {
    auto adapter = slot() ? slot()->currAdapter() : nullptr;
    auto shown = adapter ? adapter->adNetworkView() : nullptr;
    if (!shown || !shown->window())
        return ::testing::AssertionFailure() << "no ad in the slot";
    Rect r = onScreen(*shown).intersection(platform::Screen::main().bounds());
    auto window = shown->window();
    // A page's ad is touched on its first link's text, as a person touches it (another link
    // of the page may lie beside it); any other ad across its middle.
    std::vector<platform::Point> points;
    visitShown(*shown, [&](const platform::View& v) {
        if (auto page = dynamic_cast<const platform::WebView*>(&v); page && points.empty())
            for (const auto& link : page->labelledParts()) {
                points.push_back(v.convertRectTo(link.area, nullptr).center());
                break;
            }
    });
    for (double x = r.minX() + 1; x < r.maxX(); x += 8)
        points.push_back({x, r.midY()});
    for (const platform::Point& p : points) {
        auto hit = window->hitTest(window->convertPointFrom(p, nullptr), nullptr);
        if (hit && hit->isDescendantOf(shown.get())) {
            platform::Application::shared().simulateTap(p);
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "the ad cannot be touched";
}

// Turned frames (a quarter turn in floats) are exact to a small fraction of a point only.
constexpr double kTurnError = 0.01;

bool insideTheScreen(const Rect& r) {
    const Rect s = platform::Screen::main().bounds();
    return r.minX() >= s.minX() - kTurnError && r.minY() >= s.minY() - kTurnError &&
           r.maxX() <= s.maxX() + kTurnError && r.maxY() <= s.maxY() + kTurnError;
}

// The drive is back in front: its Settings button takes a touch (nothing lies over it).
bool driveIsBack() {
    return platform::HitTesting::findTappable("Settings").has_value();
}

// The strongest contrast between two pictures of the screen at any pixel: how far what differs
// between them stands out.
double strongestContrast(const Bitmap& a, const Bitmap& b) {
    double most = 1;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            most = std::max(most, contrast(a.pixel(x, y), b.pixel(x, y)));
    return most;
}

// Every control a touch reaches on the screen looks like what it is: drawn fainter while
// disabled than while enabled, whatever its kind and however it draws itself.
void expectDisabledControlsFaded(const std::string& name) {
    std::vector<std::shared_ptr<platform::Control>> controls;
    for (const auto& window : platform::Application::shared().windows()) {
        if (window->isHidden())
            continue;
        visitShown(*window, [&](const platform::View& v) {
            auto control =
                std::dynamic_pointer_cast<platform::Control>(const_cast<platform::View&>(v).sharedView());
            if (!control)
                return;
            // Covered controls show nothing to compare.
            const Rect r = onScreen(v);
            auto hit = window->hitTest(window->convertPointFrom(r.center(), nullptr), nullptr);
            if (hit && hit->isDescendantOf(&v))
                controls.push_back(control);
        });
    }
    for (const auto& control : controls) {
        const bool was = control->isEnabled();
        auto strength = [&](bool enabled) {
            control->setEnabled(enabled);
            Bitmap with = Painter::renderScreen();
            control->setHidden(true);
            Bitmap without = Painter::renderScreen();
            control->setHidden(false);
            return strongestContrast(with, without);
        };
        const double enabled = strength(true), disabled = strength(false);
        control->setEnabled(was);
        if (enabled < 1.5)
            continue; // it draws nothing of its own here (its parts are views of their own)
        EXPECT_LT(disabled - 1, 0.6 * (enabled - 1))
            << name << ": \"" << control->accessibilityLabel()
            << "\" disabled stands out as it does enabled (" << disabled << " against " << enabled << ")";
    }
}

// The way out of a full-screen screen, found by the label a person reads on it (a sequence
// for a menu: "Menu", then "Skip"): each step shows within `seconds`, lies inside the screen,
// is drawn there (the picture changes when it is taken away) and takes the touch; after the
// last, the drive is back.
void leaveBy(const std::vector<std::string>& steps, const std::string& name, int seconds) {
    for (std::size_t step = 0; step < steps.size(); ++step) {
        const std::string& label = steps[step];
        SCOPED_TRACE(name + ", way out \"" + label + "\"");
        ASSERT_TRUE(
            runUntil([&] { return platform::HitTesting::findTappable(label).has_value(); }, seconds))
            << "no way out to touch:\n"
            << platform::TextRenderer::renderScreen();
        auto element = platform::HitTesting::findTappable(label);
        Rect where = onScreen(*element->view);
        EXPECT_TRUE(insideTheScreen(where))
            << "the way out lies off the screen at " << platform::toString(where);
        Bitmap shown = Painter::renderScreen();
        keepPicture(shown, name + "-out" + std::to_string(step + 1));
        element->view->setHidden(true);
        Difference drawn = difference(shown, Painter::renderScreen());
        element->view->setHidden(false);
        EXPECT_GE(drawn.contrasting, kLeastTextPixels)
            << "the way out is not to be seen: " << drawn.describe();
        ASSERT_TRUE(platform::HitTesting::tap(label)) << "the way out does not take the touch";
        runner::waitFor(1, true);
    }
    EXPECT_TRUE(runUntil(driveIsBack, 5)) << name << ": the drive is not back:\n"
                                          << platform::TextRenderer::renderScreen();
}

// The application goes to the background and comes back, as a person's may while a page or an
// ad is open: what was open stays, with its way out.
void backgroundAndBack() {
    auto& application = platform::Application::shared();
    application.enterBackground();
    runner::waitFor(1, true);
    application.enterForeground();
    runner::waitFor(1, true);
}

std::vector<std::string> labels(const char* const (&list)[2]) {
    std::vector<std::string> out;
    for (const char* label : list)
        if (label)
            out.emplace_back(label);
    return out;
}

// A picture of one case of the networks' on one device: the standard services serve the
// case's networks and no news, and no Meridian download outlives the test.
template <typename Case>
class NetworkCasePicture : public apptest::AppTest,
                           public ::testing::WithParamInterface<std::tuple<Case, DeviceProfile>> {
protected:
    NetworkCasePicture() {
        platform::Device::setProfile(std::get<1>(this->GetParam()));
        runnertest::startAsOnAFreshDevice(services_);
        runnertest::serveNetworks(services_, std::get<0>(this->GetParam()).ration);
        runnertest::serveNoNews(services_);
    }
    ~NetworkCasePicture() override { meridian::MRURLDownload::cancelAllForTesting(); }

    fwtest::LoopbackServices services_;
};

class NetworkPagePicture : public NetworkCasePicture<PageCase> {};

TEST_P(NetworkPagePicture, ThePageReadsAndStaysInItsView) {
    const auto& [c, device] = GetParam();
    launch();
    runner::settle();
    const std::size_t openedBefore = platform::Application::shared().openedURLs().size();
    if (c.opens == PageCase::Opens::ByLearnMore) {
        // The first request caches the video; the next pick plays it, with its "Learn more".
        ASSERT_TRUE(runUntil(
            [] { return std::filesystem::exists(meridian::MRVideoCache::markerPath()); }, 30));
        ASSERT_TRUE(runUntil([] { return textOnScreen("Learn mo"); }, 90))
            << platform::TextRenderer::renderScreen();
        ASSERT_TRUE(platform::HitTesting::tap("Learn more"));
    } else {
        ASSERT_TRUE(runUntil([type = c.type] { return networkAdShown(type); }, 20))
            << platform::TextRenderer::renderScreen();
        runner::waitFor(2, true);
        ASSERT_TRUE(touchTheAd());
    }
    // A tap that leaves the application (an ad linking to a store) opens no page here: the ad's
    // own page in the banner is then the page a person reads.
    bool up = runUntil(pageIsUp, 10);
    bool leftTheApplication = platform::Application::shared().openedURLs().size() > openedBefore;
    ASSERT_TRUE(up || leftTheApplication) << platform::TextRenderer::renderScreen();
    runner::waitFor(2, true); // the page's own load and any slide-in end
    auto page = frontPage();
    ASSERT_TRUE(page);
    std::string name = std::string(c.name) + (up ? "-page-" : "-ad-") + deviceName(device);
    // The page's controls (a browser's arrows, disabled at first) read as `tap` treats them,
    // on the text screen and in the picture.
    EXPECT_TRUE(runnertest::tapsMatchTheTextScreen()) << name;
    if (c.pressable) {
        EXPECT_TRUE(platform::HitTesting::findTappable(c.pressable).has_value())
            << name << ": \"" << c.pressable << "\" does not take a tap:\n"
            << platform::TextRenderer::renderScreen();
    }
    expectDisabledControlsFaded(name);
    PageText text = pageTextOnScreen(*page, name);
    EXPECT_GE(text.all.contrasting, kLeastTextPixels)
        << name << ": the page's text does not stand out: " << text.all.describe();
    expectEveryBlockReads(text, name);
    Rect view = ::onScreen(*page).intersection(platform::Screen::main().bounds());
    EXPECT_TRUE(text.all.inside(view))
        << name << ": the text leaves its view " << platform::toString(view) << ": " << text.all.describe();
    // The person closes the page by its way out, inside the screen, and is back on the drive;
    // a trip to the background and back first leaves the way out in place.
    if (up) {
        backgroundAndBack();
        leaveBy(labels(c.wayOut), name, 5);
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, NetworkPagePicture,
                         ::testing::Combine(::testing::ValuesIn(kPages),
                                            ::testing::Values(DeviceProfile::Phone, DeviceProfile::Tablet)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    deviceName(std::get<1>(info.param));
                         });

// ---- Every network's banner ----
//
// A banner that is a page sets each block of its text whole inside its view: no line of it
// falls below the slot or is cut at its edge (Cobalt's three lines in the phone's 48 points as
// in the tablet's slot).

class BannerPicture : public NetworkCasePicture<PageCase> {};

TEST_P(BannerPicture, EveryLineOfTheBannersPageShowsInItsSlot) {
    const auto& [c, device] = GetParam();
    const std::string name = std::string(c.name) + "-banner-" + deviceName(device);
    launch();
    runner::settle();
    ASSERT_TRUE(runUntil([type = c.type] { return networkAdShown(type); }, 20))
        << platform::TextRenderer::renderScreen();
    runner::waitFor(2, true);
    keepPicture(Painter::renderScreen(), name);
    std::shared_ptr<platform::WebView> page;
    visitShown(*slot()->currAdapter()->adNetworkView(), [&](const platform::View& v) {
        if (auto web =
                std::dynamic_pointer_cast<platform::WebView>(const_cast<platform::View&>(v).sharedView());
            web && web->document() && !page)
            page = web;
    });
    ASSERT_TRUE(page) << name << ": the banner is no page";
    const Rect view = onScreen(*page).intersection(platform::Screen::main().bounds());
    std::vector<std::string> shown;
    for (const auto& [op, box] : textBlocksOnScreen(*page)) {
        std::string lines;
        for (std::string line : TextLayout::shownLines(op)) {
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            lines += (lines.empty() ? "" : " ") + line;
        }
        shown.push_back(lines);
        EXPECT_TRUE(view.intersection(box) == box)
            << name << ": \"" << op.text << "\" is set at " << platform::toString(box) << ", out of the slot "
            << platform::toString(view);
        // Each of its lines has its whole height there: none is cut at the slot's edge.
        EXPECT_GE(box.height() + 0.01, TextLayout::textHeight(op.text, op.font, op.rect.width()))
            << name << ": \"" << op.text << "\" is cut to " << platform::toString(box)
            << " at the slot's edge " << platform::toString(view);
    }
    std::vector<std::string> blocks;
    for (const auto& block : platform::visiblePageBlocks(*page->document()))
        blocks.push_back(block.text);
    EXPECT_EQ(shown, blocks) << name << ": lines of the page do not show";
}

// The networks whose ad in the slot is a page (Meridian's is a video over the screen).
std::vector<PageCase> bannerPages() {
    std::vector<PageCase> out;
    for (const auto& c : kPages)
        if (c.opens == PageCase::Opens::ByTap)
            out.push_back(c);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Pictures, BannerPicture,
                         ::testing::Combine(::testing::ValuesIn(bannerPages()),
                                            ::testing::Values(DeviceProfile::Phone, DeviceProfile::Tablet)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    deviceName(std::get<1>(info.param));
                         });

// The banner pages the services serve give their text room from the banner's left edge and
// set their links apart, in the phone's and the tablet's banner: Meridian's page (under the
// style its client puts before every page, which takes the body's own margin away) and
// Lumen's, whose two links side by side would otherwise read as one.
class ServedBannerPages : public apptest::AppTest {};

TEST_F(ServedBannerPages, TextKeepsFromTheLeftEdgeAndLinksStandApart) {
    constexpr double kLeastMargin = 4;
    constexpr double kLeastLinkGap = 8; // more than a space between two words
    const struct {
        const char* file;
        bool meridianStyle;
    } pages[] = {
        {"meridian/ad.html", true}, {"lumen/ad-banner.html", false}, {"lumen/ad-norefresh.html", false}};
    const platform::Size banners[] = {{320, 50}, {728, 90}};
    for (const auto& p : pages)
        for (const auto& size : banners) {
            const std::string name = std::string(p.file) + " at " + std::to_string(int(size.width));
            SCOPED_TRACE(name);
            std::ifstream in(std::string(FERROWICK_FIXTURES) + "/" + p.file, std::ios::binary);
            const std::string markup((std::istreambuf_iterator<char>(in)), {});
            ASSERT_FALSE(markup.empty());
            auto web = std::make_shared<platform::WebView>(Rect(0, 0, size.width, size.height));
            web->loadHTMLString((p.meridianStyle ? std::string(meridian::MRHTMLAd::kStylePrefix) : "") +
                                    markup,
                                std::nullopt);
            ASSERT_TRUE(runUntil([&] { return web->document() && !web->isLoading(); }, 5));
            const auto placed = textBlocksOnScreen(*web);
            ASSERT_FALSE(placed.empty());
            for (const auto& [op, box] : placed)
                EXPECT_GE(box.minX(), kLeastMargin)
                    << "\"" << op.text << "\" is set at " << platform::toString(box);
            for (const auto& block : platform::visiblePageBlocks(*web->document())) {
                auto at = std::find_if(placed.begin(), placed.end(),
                                       [&](const auto& each) { return each.first.text == block.text; });
                ASSERT_NE(at, placed.end()) << block.text;
                for (std::size_t i = 1; i < block.links.size(); ++i) {
                    const auto& before = block.links[i - 1];
                    const auto& after = block.links[i];
                    auto first =
                        TextLayout::textRangeRects(at->first, before.start, before.start + before.length);
                    auto second =
                        TextLayout::textRangeRects(at->first, after.start, after.start + after.length);
                    ASSERT_FALSE(first.empty() || second.empty());
                    if (first.back().minY() != second.front().minY())
                        continue; // on lines of their own
                    EXPECT_GE(second.front().minX() - first.back().maxX(), kLeastLinkGap)
                        << "\"" << block.text << "\": its links read as one";
                }
            }
        }
}

// ---- Every network's full-screen ad ----
//
// What each network shows over the whole screen, reached as in the application: Lumen's web
// app (an ad whose touch opens it), Meridian's cached video with its buttons, Cobalt's
// full-screen slot (the engine the adapter starts holds one on the phone; the tablet's engine
// has none) and Tangent's interstitial. The application's adapters ask for banners only, so the
// last two are asked for by a host of their own while the application runs, as a host of the
// clients would. Orbis shows nothing full screen but its landing page (the table above).

// A Tangent host asking for an interstitial with the application's keys.
class InterstitialHost : public tangent::TGAdWidgetDelegate {
public:
    std::optional<std::string> publisherId(tangent::TGAdWidgetWorker&) override { return "fw-tangent"; }
    std::optional<std::string> site(tangent::TGAdWidgetWorker&) override { return "fw-site"; }
    std::optional<std::string> adSpot(tangent::TGAdWidgetWorker&) override { return "fw-spot"; }
    std::optional<bool> isInterstitial(tangent::TGAdWidgetWorker&) override { return true; }
};

// A Cobalt host of the engine's full-screen slot.
class FullScreenSlotHost : public cobalt::CobaltDelegate {};

struct FullScreenCase {
    const char* name;
    const char* ration; // the configuration's one entry
    enum class Shows { LumenWebApp, MeridianVideo, CobaltFullScreenSlot, TangentInterstitial };
    Shows shows;
    // The text a person reads: a page's, or the titles and labels over a video.
    enum class Text { OfThePage, OverTheVideo };
    Text text;
    const char* wayOut[2]; // the labels a person touches to leave, in order
    bool phoneOnly;
};

const FullScreenCase kFullScreens[] = {
    {"LumenWebApp",
     R"({"type":1,"nid":"f-lumen","nname":"lumen","weight":100,"priority":1,"key":"webapp"})",
     FullScreenCase::Shows::LumenWebApp,
     FullScreenCase::Text::OfThePage,
     {"Close", nullptr},
     false},
    // The same page left by its own link.
    {"LumenWebAppNoThanks",
     R"({"type":1,"nid":"f-lumen","nname":"lumen","weight":100,"priority":1,"key":"webapp"})",
     FullScreenCase::Shows::LumenWebApp,
     FullScreenCase::Text::OfThePage,
     {"No thanks", nullptr},
     false},
    {"MeridianVideo",
     R"({"type":6,"nid":"f-meridian","nname":"meridian","weight":100,"priority":1,"key":"fw-meridian"})",
     FullScreenCase::Shows::MeridianVideo,
     FullScreenCase::Text::OverTheVideo,
     {"close", nullptr},
     false},
    {"CobaltFullScreenSlot",
     R"({"type":7,"nid":"f-cobalt","nname":"cobalt","weight":100,"priority":1,"key":"fw-cobalt"})",
     FullScreenCase::Shows::CobaltFullScreenSlot,
     FullScreenCase::Text::OfThePage,
     {"Menu", "Skip"},
     true},
    {"TangentInterstitial",
     R"({"type":2,"nid":"f-tangent","nname":"tangent","weight":100,"priority":1,)"
     R"("key":{"publisherID":"fw-tangent","siteID":"fw-site","spotID":"fw-spot"}})",
     FullScreenCase::Shows::TangentInterstitial,
     FullScreenCase::Text::OfThePage,
     {"Dismiss", nullptr},
     false},
};

void PrintTo(const FullScreenCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::tuple<FullScreenCase, DeviceProfile>> fullScreenCases() {
    std::vector<std::tuple<FullScreenCase, DeviceProfile>> out;
    for (const auto& c : kFullScreens)
        for (auto device : {DeviceProfile::Phone, DeviceProfile::Tablet})
            if (device == DeviceProfile::Phone || !c.phoneOnly)
                out.emplace_back(c, device);
    return out;
}

template <typename T> std::shared_ptr<T> shownViewOf() {
    std::shared_ptr<T> found;
    for (const auto& window : platform::Application::shared().windows())
        if (!window->isHidden())
            visitShown(*window, [&](const platform::View& v) {
                if (auto t = std::dynamic_pointer_cast<T>(const_cast<platform::View&>(v).sharedView()))
                    found = t;
            });
    return found;
}

class FullScreenAdPicture : public NetworkCasePicture<FullScreenCase> {
protected:
    ~FullScreenAdPicture() override {
        if (interstitial_)
            interstitial_->removeFromSuperview();
    }

    // Brings the case's full-screen ad up as the application would show it.
    void bringUp(FullScreenCase::Shows shows) {
        using Shows = FullScreenCase::Shows;
        switch (shows) {
        case Shows::LumenWebApp:
            // The ad's touch opens its full-screen page.
            ASSERT_TRUE(runUntil([] { return networkAdShown(1); }, 20))
                << platform::TextRenderer::renderScreen();
            runner::waitFor(2, true);
            ASSERT_TRUE(touchTheAd());
            ASSERT_TRUE(runUntil(pageIsUp, 10)) << platform::TextRenderer::renderScreen();
            break;
        case Shows::MeridianVideo:
            // The first request caches the video; the next pick plays it over the screen.
            ASSERT_TRUE(runUntil(
                [] { return std::filesystem::exists(meridian::MRVideoCache::markerPath()); }, 30));
            ASSERT_TRUE(runUntil([] { return textOnScreen("Learn mo"); }, 90))
                << platform::TextRenderer::renderScreen();
            break;
        case Shows::CobaltFullScreenSlot: {
            // The banner shows once the engine runs; then its full-screen slot's ad.
            ASSERT_TRUE(runUntil([] { return networkAdShown(7); }, 20))
                << platform::TextRenderer::renderScreen();
            const std::string slotName = cobalt::SwitchboardAdapterCobalt::kFullScreenSlotName;
            cobalt::CBAdEngine::setFullScreenDelegate(fullScreenHost_, slotName);
            ASSERT_TRUE(runUntil([&] { return cobalt::CBAdEngine::isAdReadyForSlotNamed(slotName); }, 30));
            ASSERT_TRUE(cobalt::CBAdEngine::displayFullScreenAdForSlotNamed(slotName));
            ASSERT_TRUE(runUntil(
                [] {
                    auto window = cobalt::CBFullScreenAdWindow::existingWindow();
                    auto content = window ? std::dynamic_pointer_cast<cobalt::CBFullScreenAdController>(
                                                window->contentController())
                                          : nullptr;
                    return content && window->isKeyWindow() && !content->adLoadingIndicator();
                },
                10))
                << platform::TextRenderer::renderScreen();
            break;
        }
        case Shows::TangentInterstitial:
            // The host's interstitial widget, in the application's window.
            ASSERT_TRUE(runUntil([] { return networkAdShown(2); }, 20))
                << platform::TextRenderer::renderScreen();
            interstitial_ = tangent::TGAdWidget::create(interstitialHost_, false);
            interstitial_->setFrame(Rect{0, 0, 320, 50});
            platform::Application::shared().keyWindow()->addSubview(interstitial_);
            interstitial_->loadRequest();
            ASSERT_TRUE(runUntil(pageIsUp, 10)) << platform::TextRenderer::renderScreen();
            break;
        }
        runner::waitFor(2, true); // the page's own load and any slide-in end
    }

    std::shared_ptr<InterstitialHost> interstitialHost_ = std::make_shared<InterstitialHost>();
    std::shared_ptr<FullScreenSlotHost> fullScreenHost_ = std::make_shared<FullScreenSlotHost>();
    std::shared_ptr<tangent::TGAdWidgetWorker> interstitial_;
};

// Each label and button title shown under `root`: the screen with its text, and without it.
std::vector<std::pair<std::string, Difference>> textsOver(platform::View& root) {
    std::vector<std::shared_ptr<platform::View>> views;
    visitShown(root, [&](const platform::View& v) {
        auto shared = const_cast<platform::View&>(v).sharedView();
        if (auto label = std::dynamic_pointer_cast<platform::Label>(shared); label && !label->text().empty())
            views.push_back(shared);
        else if (auto button = std::dynamic_pointer_cast<platform::Button>(shared);
                 button && !button->currentTitle().empty())
            views.push_back(shared);
    });
    std::vector<std::pair<std::string, Difference>> out;
    for (const auto& v : views) {
        Bitmap with = Painter::renderScreen();
        if (auto label = std::dynamic_pointer_cast<platform::Label>(v)) {
            std::string text = label->text();
            label->setText("");
            out.emplace_back(text, difference(with, Painter::renderScreen()));
            label->setText(text);
        } else if (auto button = std::dynamic_pointer_cast<platform::Button>(v)) {
            unsigned state = button->state();
            std::string title = button->currentTitle();
            button->setTitle("", state);
            out.emplace_back(title, difference(with, Painter::renderScreen()));
            button->setTitle(title, state);
        }
    }
    return out;
}

// Each text and control shown under `root` (labels with text, buttons with a title or a
// picture), by its name, with what of the screen it draws: the screen with it, and without it.
std::vector<std::pair<std::string, Difference>> partsDrawnOver(platform::View& root) {
    std::vector<std::shared_ptr<platform::View>> views;
    visitShown(root, [&](const platform::View& v) {
        auto shared = const_cast<platform::View&>(v).sharedView();
        if (auto label = std::dynamic_pointer_cast<platform::Label>(shared); label && !label->text().empty())
            views.push_back(shared);
        else if (std::dynamic_pointer_cast<platform::Button>(shared))
            views.push_back(shared);
    });
    std::vector<std::pair<std::string, Difference>> out;
    for (const auto& v : views) {
        std::string name;
        if (auto label = std::dynamic_pointer_cast<platform::Label>(v))
            name = label->text();
        else if (auto button = std::dynamic_pointer_cast<platform::Button>(v))
            name = button->currentTitle().empty() ? button->accessibilityLabel() : button->currentTitle();
        Bitmap with = Painter::renderScreen();
        v->setHidden(true);
        out.emplace_back(name, difference(with, Painter::renderScreen()));
        v->setHidden(false);
    }
    return out;
}

bool overlap(const Difference& a, const Difference& b) {
    return a.pixels > 0 && b.pixels > 0 && a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY &&
           b.minY <= a.maxY;
}

// The texts and controls over a video as a person sees them: none draws over another, and
// together they are spread over the picture, laid out for this screen rather than gathered in
// a corner of it the size of another device's.
void expectControlsLaidOutApart(platform::View& controls, const std::string& name) {
    auto parts = partsDrawnOver(controls);
    ASSERT_GE(parts.size(), 2u) << name << ": the countdown and the buttons are not all shown";
    Difference all;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& [what, drawn] = parts[i];
        EXPECT_GT(drawn.pixels, 0) << name << ": \"" << what << "\" draws nothing";
        for (std::size_t j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE(overlap(drawn, parts[j].second))
                << name << ": \"" << what << "\" and \"" << parts[j].first
                << "\" draw over each other: " << drawn.describe() << "; " << parts[j].second.describe();
        if (drawn.pixels > 0) {
            all.minX = std::min(all.minX, drawn.minX);
            all.minY = std::min(all.minY, drawn.minY);
            all.maxX = std::max(all.maxX, drawn.maxX);
            all.maxY = std::max(all.maxY, drawn.maxY);
        }
    }
    const Rect screen = platform::Screen::main().bounds();
    EXPECT_GE(all.maxX - all.minX, 0.75 * screen.width())
        << name << ": the controls are gathered in x " << all.minX << " to " << all.maxX;
    EXPECT_GE(all.maxY - all.minY, 0.75 * screen.height())
        << name << ": the controls are gathered in y " << all.minY << " to " << all.maxY;
}

// The video's picture behind its controls, and the part of the screen the player fits the
// movie in.
struct VideoPicture {
    Bitmap picture;
    fwtest::PixelArea movie{0, 0, 0, 0};
};
VideoPicture videoPicture(platform::View& controls, const std::string& name) {
    VideoPicture out;
    auto player = shownViewOf<platform::MoviePlayerView>();
    if (!player || !player->player())
        return out;
    controls.setHidden(true);
    out.picture = Painter::renderScreen();
    controls.setHidden(false);
    keepPicture(out.picture, name + "-picture");
    const Rect movie = platform::rectForContentMode(platform::ContentMode::ScaleAspectFit,
                                                    player->player()->naturalSize(), player->bounds());
    out.movie = fwtest::pixelsOf(
        out.picture,
        player->convertRectTo(movie, nullptr).intersection(platform::Screen::main().bounds()).insetBy(1, 1));
    return out;
}

// Where the player fits the movie, the screen shows the movie's picture, not black (the
// fixture's movie has no black in it).
void expectTheVideoShowsItsPicture(const VideoPicture& shown, const std::string& name) {
    const fwtest::PixelArea& area = shown.movie;
    int pixels = 0, black = 0;
    for (int y = area.minY; y < area.maxY; ++y)
        for (int x = area.minX; x < area.maxX; ++x) {
            const auto p = shown.picture.pixel(x, y);
            ++pixels;
            black += std::max({p.r, p.g, p.b}) < 32 ? 1 : 0;
        }
    EXPECT_GT(pixels, 0) << name << ": no movie player on the screen";
    EXPECT_LE(black, pixels / 10) << name << ": the video is black in " << black << " of its " << pixels
                                  << " pixels";
}

// Two pictures of the video some seconds apart show different pictures of the movie (the
// fixture's pictures change every second).
void expectThePictureFollowsTheTime(const VideoPicture& earlier, const VideoPicture& later,
                                    const std::string& name) {
    const fwtest::PixelArea& area = earlier.movie;
    int pixels = 0, changed = 0;
    for (int y = area.minY; y < area.maxY; ++y)
        for (int x = area.minX; x < area.maxX; ++x) {
            ++pixels;
            changed += earlier.picture.pixel(x, y) == later.picture.pixel(x, y) ? 0 : 1;
        }
    EXPECT_GE(changed, pixels / 2) << name << ": the video shows the same picture " << changed << " of "
                                   << pixels;
}

// The video's way out once it has faded as far as the ad asks: its outline stands out from the
// picture all round, and its cross from the ground it is drawn on.
void expectTheWayOutStandsClear(const std::string& label, const std::string& name) {
    auto element = platform::HitTesting::findTappable(label);
    ASSERT_TRUE(element) << name << ": no way out \"" << label << "\"";
    platform::View& wayOut = *element->view;
    const Bitmap with = Painter::renderScreen();
    keepPicture(with, name + "-faded-way-out");
    wayOut.setHidden(true);
    const Bitmap without = Painter::renderScreen();
    wayOut.setHidden(false);
    constexpr double kBand = meridian::MRJSONVideoOverlayControlView::kWayOutRimBand;
    const Rect face = onScreen(wayOut);
    EXPECT_GE(fwtest::outlineStandingOut(with, without, face.insetBy(-2 * kBand, -2 * kBand), int(2 * kBand)),
              0.95)
        << name << ": the outline of the way out is lost in the picture";
    EXPECT_GE(fwtest::pixelsStandingOut(with, face, fwtest::commonestColour(with, face)), 40)
        << name << ": the cross of the way out does not stand out";
}

TEST_P(FullScreenAdPicture, TheAdReadsCoversTheScreenAndHasAWayOutInsideIt) {
    const auto& [c, device] = GetParam();
    const std::string name = std::string(c.name) + "-" + deviceName(device);
    launch();
    runner::settle();
    bringUp(c.shows);
    if (HasFatalFailure())
        return;
    if (c.text == FullScreenCase::Text::OfThePage) {
        auto page = frontPage();
        ASSERT_TRUE(page);
        Rect view = onScreen(*page).intersection(platform::Screen::main().bounds());
        const Rect screen = platform::Screen::main().bounds();
        // Full screen: the page takes most of the screen (a bar of the ad's own may stand above).
        EXPECT_GE(view.width() * view.height(), 0.75 * screen.width() * screen.height())
            << name << ": the page takes " << platform::toString(view);
        PageText text = pageTextOnScreen(*page, name);
        EXPECT_GE(text.all.contrasting, kLeastTextPixels)
            << name << ": the page's text does not stand out: " << text.all.describe();
        expectEveryBlockReads(text, name);
        EXPECT_TRUE(text.all.inside(view)) << name << ": the text leaves its view "
                                           << platform::toString(view) << ": " << text.all.describe();
        // A way out of its own that shows already (a close button over the page) keeps clear
        // of the page's text.
        if (auto out = platform::HitTesting::findTappable(c.wayOut[0]); out && out->view != page) {
            Bitmap with = Painter::renderScreen();
            out->view->setHidden(true);
            Difference drawn = difference(with, Painter::renderScreen());
            out->view->setHidden(false);
            // Apart by a few points: a cross that touches a letter reads as part of it.
            Difference around = drawn;
            around.minX -= kLeastGap;
            around.minY -= kLeastGap;
            around.maxX += kLeastGap;
            around.maxY += kLeastGap;
            for (const auto& [block, ink] : text.blocks)
                EXPECT_FALSE(overlap(around, ink))
                    << name << ": \"" << c.wayOut[0] << "\" draws over or against \"" << block.substr(0, 60)
                    << "\": " << drawn.describe() << "; " << ink.describe();
        }
    } else {
        auto controls = shownViewOf<meridian::MRJSONVideoOverlayControlView>();
        ASSERT_TRUE(controls);
        keepPicture(Painter::renderScreen(), name);
        auto texts = textsOver(*controls);
        EXPECT_FALSE(texts.empty()) << name << ": nothing to read over the video";
        for (const auto& [text, drawn] : texts) {
            EXPECT_GE(drawn.contrasting, kLeastTextPixels)
                << name << ": \"" << text << "\" does not stand out: " << drawn.describe();
            EXPECT_TRUE(drawn.inside(platform::Screen::main().bounds()))
                << name << ": \"" << text << "\" leaves the screen: " << drawn.describe();
            // The text screen shows it whole too, though the player is turned a quarter.
            EXPECT_TRUE(textOnScreen(text)) << name << ": the text screen cuts \"" << text << "\":\n"
                                            << platform::TextRenderer::renderScreen();
        }
        expectControlsLaidOutApart(*controls, name);
        const VideoPicture shown = videoPicture(*controls, name);
        expectTheVideoShowsItsPicture(shown, name);
        // The ad's close fades (to 0.4) some seconds after it shows.
        runner::waitFor(6, true);
        expectTheWayOutStandsClear(c.wayOut[0], name);
        const VideoPicture later = videoPicture(*controls, name + "-later");
        expectTheVideoShowsItsPicture(later, name + "-later");
        expectThePictureFollowsTheTime(shown, later, name);
    }
    // A menu may come some seconds after the ad, after a trip to the background and back.
    backgroundAndBack();
    leaveBy(labels(c.wayOut), name, 15);
}

INSTANTIATE_TEST_SUITE_P(Pictures, FullScreenAdPicture, ::testing::ValuesIn(fullScreenCases()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    deviceName(std::get<1>(info.param));
                         });

// ---- Tangent's expanded banner ----
//
// A Tangent banner that grows over the application dims everything around it from the status
// bar's lower edge down: no undimmed band is left across the navigation bar and its title.

class ExpandedBannerPicture : public apptest::AppTest, public ::testing::WithParamInterface<DeviceProfile> {
protected:
    ExpandedBannerPicture() {
        platform::Device::setProfile(GetParam());
        runnertest::startAsOnAFreshDevice(services_);
        runnertest::serveNetworks(
            services_, R"({"type":2,"nid":"x-tangent","nname":"tangent","weight":100,"priority":1,)"
                       R"("key":{"publisherID":"expanding","siteID":"fw-site","spotID":"fw-spot"}})");
        runnertest::serveNoNews(services_);
    }
    fwtest::LoopbackServices services_;
};

TEST_P(ExpandedBannerPicture, TheBackdropDimsTheWholeScreenBelowTheStatusBar) {
    const std::string name = std::string("tangent-expanded-") + deviceName(GetParam());
    launch();
    runner::settle();
    ASSERT_TRUE(runUntil([] { return networkAdShown(2); }, 20)) << platform::TextRenderer::renderScreen();
    runner::waitFor(2, true);
    Bitmap before = Painter::renderScreen();
    ASSERT_TRUE(touchTheAd());
    ASSERT_TRUE(runUntil(pageIsUp, 5)) << platform::TextRenderer::renderScreen();
    Bitmap after = Painter::renderScreen();
    keepPicture(after, name);
    const Rect ad = onScreen(*frontPage());
    const int barBottom = int(platform::Application::shared().statusBarFrame().maxY());
    ASSERT_GT(barBottom, 0) << "the status bar shows over the drive";
    // Every row from the bar's lower edge down is dimmed beside the ad: most of its pixels
    // there turn darker (what was black already, as the buttons' titles, stays so).
    std::vector<int> undimmedRows;
    for (int y = barBottom; y < after.height; ++y) {
        int outside = 0, dimmed = 0;
        for (int x = 0; x < after.width; ++x) {
            if (ad.contains(platform::Point{x + 0.5, y + 0.5}))
                continue;
            ++outside;
            if (before.pixel(x, y) != after.pixel(x, y))
                ++dimmed;
        }
        if (outside > 0 && dimmed < 0.5 * outside)
            undimmedRows.push_back(y);
    }
    EXPECT_TRUE(undimmedRows.empty())
        << name << ": " << undimmedRows.size() << " rows are not dimmed, from y " << undimmedRows.front()
        << " to " << undimmedRows.back();
}

INSTANTIATE_TEST_SUITE_P(Pictures, ExpandedBannerPicture,
                         ::testing::Values(DeviceProfile::Phone, DeviceProfile::Tablet),
                         [](const auto& info) { return std::string(deviceName(info.param)); });

// ---- The launch pop-up's promotion ----
//
// A pop-up reply that shows a promotion whose picture is a plain box (as any server's may be):
// the close button draws its own mark over it, seen on the screen after a trip to the
// background and back, and it leads to the drive.

class LaunchPopUpPicture : public apptest::AppTest, public ::testing::WithParamInterface<DeviceProfile> {
protected:
    LaunchPopUpPicture() {
        platform::Device::setProfile(GetParam());
        runnertest::startAsOnAFreshDevice(services_);
        runnertest::servePopUpPromotion(services_);
    }

    fwtest::LoopbackServices services_;
};

TEST_P(LaunchPopUpPicture, ThePromotionShowsItsWayOut) {
    const std::string name = std::string("launch-popup-") + deviceName(GetParam());
    auto marks = runner::commandMarks();
    launch();
    runner::settle(marks);
    ASSERT_TRUE(runUntil([] { return platform::HitTesting::findTappable("Promotion").has_value(); }, 5))
        << platform::TextRenderer::renderScreen();
    EXPECT_FALSE(driveIsBack()) << "the pop-up covers the drive";
    backgroundAndBack();
    leaveBy({"Close"}, name, 5);
}

INSTANTIATE_TEST_SUITE_P(Pictures, LaunchPopUpPicture,
                         ::testing::Values(DeviceProfile::Phone, DeviceProfile::Tablet),
                         [](const auto& info) { return std::string(deviceName(info.param)); });

// ---- The drive's own screens ----

class DrivePicture : public apptest::AppTest, public ::testing::WithParamInterface<DeviceProfile> {
protected:
    DrivePicture() {
        platform::Device::setProfile(GetParam());
        services::installStandardEndpoints(services_.host());
    }
    std::string name(const std::string& screen) const { return screen + "-" + deviceName(GetParam()); }
    std::string run(const std::string& line) { return runner::runCommand(commands_, line).output; }

    fwtest::LoopbackServices services_;
    runner::CommandInterpreter commands_{[](double seconds) { runner::waitFor(seconds, true); }};
};

// The cell that holds `view`.
std::shared_ptr<platform::TableViewCell> cellOf(const platform::View& view) {
    for (auto v = view.superview(); v; v = v->superview())
        if (auto cell = std::dynamic_pointer_cast<platform::TableViewCell>(v))
            return cell;
    return nullptr;
}

TEST_P(DrivePicture, SwitchesDrawBothStatesInsideTheirRows) {
    launch();
    runner::settle();
    run("tap Settings");
    bool sawOn = false, sawOff = false;
    for (bool flipped : {false, true}) {
        if (flipped)
            for (const char* row : {"Show file size", "Enable passkey lock"})
                run(std::string("toggle ") + row);
        // The picture lays the screen out, cells and their switches included.
        Bitmap screen = Painter::renderScreen();
        keepPicture(screen, name(flipped ? "settings-flipped" : "settings"));
        std::vector<std::shared_ptr<platform::Switch>> switches;
        for (const auto& window : platform::Application::shared().windows())
            visitShown(*window, [&](const platform::View& v) {
                if (auto s = std::dynamic_pointer_cast<platform::Switch>(
                        const_cast<platform::View&>(v).sharedView()))
                    switches.push_back(s);
            });
        ASSERT_EQ(switches.size(), 4u) << platform::TextRenderer::renderScreen();
        for (const auto& s : switches) {
            auto cell = cellOf(*s);
            ASSERT_TRUE(cell);
            Rect row = onScreen(*cell).intersection(platform::Screen::main().bounds());
            s->setHidden(true);
            Difference drawn = difference(screen, Painter::renderScreen());
            s->setHidden(false);
            // Drawn as a switch: its track covers most of its frame, not a word in a corner.
            Rect frame = onScreen(*s);
            EXPECT_GE(drawn.pixels, 0.5 * frame.width() * frame.height())
                << "a switch is not drawn as one: " << drawn.describe();
            EXPECT_TRUE(drawn.inside(row))
                << "a switch leaves its row " << platform::toString(row) << ": " << drawn.describe();
            // Its other state looks different.
            bool wasOn = s->isOn();
            (wasOn ? sawOn : sawOff) = true;
            s->setOn(!wasOn);
            Difference flippedLook = difference(screen, Painter::renderScreen());
            s->setOn(wasOn);
            EXPECT_GT(flippedLook.contrasting, kLeastTextPixels) << "on and off look alike";
            EXPECT_TRUE(flippedLook.inside(row)) << flippedLook.describe();
        }
    }
    EXPECT_TRUE(sawOn && sawOff) << "both states were drawn in place";
}

TEST_P(DrivePicture, TheMismatchAlertIsAPanelInsideTheScreen) {
    launch();
    runner::settle();
    run("tap Settings");
    run("toggle Enable passkey lock");
    auto presented =
        std::dynamic_pointer_cast<platform::NavigationController>(navigation()->presentedViewController());
    ASSERT_TRUE(presented);
    auto settings = std::dynamic_pointer_cast<app::SettingsView>(presented->topViewController());
    ASSERT_TRUE(settings);
    settings->setTable->layoutIfNeeded();
    auto key = std::dynamic_pointer_cast<platform::TextField>(settings->controlWithTag(22));
    auto confirm = std::dynamic_pointer_cast<platform::TextField>(settings->controlWithTag(23));
    ASSERT_TRUE(key && confirm);
    ASSERT_TRUE(key->becomeFirstResponder());
    key->typeText("1111");
    ASSERT_TRUE(confirm->becomeFirstResponder());
    confirm->typeText("2222");
    settings->editDone();
    runner::settle();
    auto alerts = platform::Application::shared().visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    auto& alert = *alerts[0];
    ASSERT_EQ(alert.title(), "Pass key does not match");
    Bitmap screen = Painter::renderScreen();
    keepPicture(screen, name("mismatch-alert"));

    // The alert alone, with room all round the screen: nothing of it lands outside the screen.
    constexpr double kRoom = 200;
    platform::Size screenSize = platform::Screen::main().bounds().size;
    platform::Size canvas{screenSize.width + 2 * kRoom, screenSize.height + 2 * kRoom};
    platform::GraphicsContext g(canvas);
    g.translateCTM(kRoom, kRoom);
    g.replay(ScreenPicture::compose(alert));
    Bitmap alone = Painter::render(g.takeDisplayList(), canvas);
    Bitmap empty = Painter::render(platform::DisplayList{}, canvas);
    Difference drawn = difference(alone, empty);
    EXPECT_GT(drawn.pixels, 0);
    EXPECT_TRUE(drawn.inside(Rect(kRoom, kRoom, screenSize.width, screenSize.height))) << drawn.describe();

    // Title above, button below, all in the panel; the title's text is drawn in its rows.
    Rect panel = onScreen(alert);
    ASSERT_EQ(alert.buttons().size(), 1u);
    Rect button = onScreen(*alert.buttons()[0]);
    EXPECT_EQ(panel.intersection(button), button);
    Rect titleRows(panel.minX(), panel.minY() + platform::kCellHeight, panel.width(), platform::kCellHeight);
    EXPECT_LE(titleRows.maxY(), button.minY());
    // The title is drawn whole inside the panel: its ink keeps clear of the panel's sides (a
    // title cut at the edge, or a frame of characters, runs into them). The panel's own edge
    // line is left out of the count.
    constexpr double kEdgeLine = 3;
    int ink = 0, inkLeft = INT32_MAX, inkRight = -1;
    for (int y = int(titleRows.minY()); y < int(titleRows.maxY()); ++y)
        for (int x = int(titleRows.minX() + kEdgeLine); x < int(titleRows.maxX() - kEdgeLine); ++x)
            if (contrast(screen.pixel(x, y), {255, 255, 255, 255}) >= kLeastContrast) {
                ++ink;
                inkLeft = std::min(inkLeft, x);
                inkRight = std::max(inkRight, x);
            }
    EXPECT_GE(ink, kLeastTextPixels) << "the title is not drawn in its rows";
    EXPECT_GE(inkLeft, panel.minX() + platform::kTextAdvance) << "the title runs into the panel's left side";
    EXPECT_LE(inkRight, panel.maxX() - platform::kTextAdvance)
        << "the title runs into the panel's right side";
    alert.pressButton(0);
}

TEST_P(DrivePicture, TheComposerShowsItsBodyWithoutMarkup) {
    launch();
    runner::settle();
    run("tap Invite");
    std::string text = platform::TextRenderer::renderScreen();
    keepPicture(Painter::renderScreen(), name("composer"));
    EXPECT_NE(text.find("Hello,"), std::string::npos) << text;
    EXPECT_NE(text.find("Ferro Wick"), std::string::npos) << text;
    for (const char* markup : {"<p>", "</p>", "<a ", "</a>", "href"})
        EXPECT_EQ(text.find(markup), std::string::npos) << markup << " on the text screen:\n" << text;
    // The picture sets the same text: the body label holds no markup either.
    bool found = false;
    for (const auto& window : platform::Application::shared().windows())
        visitShown(*window, [&](const platform::View& v) {
            if (auto label = dynamic_cast<const platform::Label*>(&v);
                label && label->text().find("Hello,") == 0) {
                found = true;
                EXPECT_EQ(label->text().find('<'), std::string::npos) << label->text();
                EXPECT_NE(label->text().find("\n\nThanks."), std::string::npos) << label->text();
            }
        });
    EXPECT_TRUE(found);
    run("tap Cancel");
}

// Whether the face in `file` (face `index`) has every character of `text`, as fontconfig reads it.
std::string missingCharacters(const std::string& text, const std::string& file, int index) {
    int count = 0;
    FcPattern* pattern =
        FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), unsigned(index), nullptr, &count);
    if (!pattern)
        return "no face in " + file;
    FcCharSet* charset = nullptr;
    std::string missing;
    if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &charset) != FcResultMatch) {
        missing = "no character set for " + file;
    } else {
        const auto* bytes = reinterpret_cast<const FcChar8*>(text.data());
        int left = int(text.size());
        while (left > 0) {
            FcChar32 c = 0;
            int used = FcUtf8ToUcs4(bytes, &c, left);
            if (used <= 0)
                break;
            if (!FcCharSetHasChar(charset, c)) {
                char code[16];
                std::snprintf(code, sizeof code, "U+%04X ", unsigned(c));
                missing += code;
            }
            bytes += used;
            left -= used;
        }
    }
    FcPatternDestroy(pattern);
    return missing;
}

TEST_P(DrivePicture, NamesInOtherScriptsAreSetInFacesThatHaveThem) {
    const std::vector<std::string> names = {"日本語のファイル.txt", "中文文档.pdf", "한국어 노트.txt",
                                            "🎉 party 📁 👍🚀✅.txt", "two\nlines.txt"};
    for (const auto& n : names)
        addFile(n, 10);
    launch();
    runner::settle();
    keepPicture(Painter::renderScreen(), name("cjk-list"));
    std::string screen = platform::TextRenderer::renderScreen();
    EXPECT_NE(screen.find("two lines.txt"), std::string::npos) << screen;
    // Each name's label, as the list shows it.
    for (const auto& n : names) {
        std::shared_ptr<platform::Label> shown;
        for (const auto& window : platform::Application::shared().windows())
            visitShown(*window, [&](const platform::View& v) {
                if (auto label = dynamic_cast<const platform::Label*>(&v); label && label->text() == n)
                    shown = std::static_pointer_cast<platform::Label>(
                        const_cast<platform::View&>(v).sharedView());
            });
        ASSERT_TRUE(shown) << n << " is not in the list:\n" << screen;
        auto runs = TextLayout::fontRuns(shown->text(), shown->font());
        ASSERT_FALSE(runs.empty());
        std::string set;
        for (const auto& run : runs) {
            set += run.text;
            EXPECT_EQ(missingCharacters(run.text, run.file, run.faceIndex), "")
                << n << ": \"" << run.text << "\" set in " << run.family << " (" << run.file << ")";
        }
        // A line break in a name is set as a space, as the text screen shows it.
        std::string expected = n;
        std::replace(expected.begin(), expected.end(), '\n', ' ');
        EXPECT_EQ(set, expected);
    }
}

// The shown label (in a table row) whose text is `text`.
std::shared_ptr<platform::Label> shownLabel(const std::string& text) {
    std::shared_ptr<platform::Label> shown;
    for (const auto& window : platform::Application::shared().windows())
        visitShown(*window, [&](const platform::View& v) {
            if (auto label = dynamic_cast<const platform::Label*>(&v); label && label->text() == text)
                shown =
                    std::static_pointer_cast<platform::Label>(const_cast<platform::View&>(v).sharedView());
        });
    return shown;
}

// The size label of a drive row shows `shown` whole, on one line of the picture; on the phone
// the size column keeps its 80 points.
void expectSizeShownWhole(platform::View& cell, const std::string& shown) {
    auto size =
        std::dynamic_pointer_cast<platform::Label>(cell.viewWithTag(app::RootViewController::kSizeLabelTag));
    ASSERT_TRUE(size);
    ASSERT_EQ(size->text(), shown);
    if (platform::Device::profile() == DeviceProfile::Phone) {
        EXPECT_EQ(size->frame().width(), 80);
    }
    auto ops = ScreenPicture::compose(*size).paintOps();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(TextLayout::shownLines(ops.back()), std::vector<std::string>{shown});
}

TEST_P(DrivePicture, EditModeDrawsTheDeleteControlOnEveryRow) {
    for (const char* n : {"alpha.txt", "beta.pdf", "gamma.doc", "delta.zip"})
        addFile(n, 100);
    launch();
    runner::settle();
    run("tap Edit");
    auto table = app::currentRootViewController()->fileTable;
    ASSERT_TRUE(table->isEditing());
    Bitmap screen = Painter::renderScreen();
    keepPicture(screen, name("edit-mode"));
    int rows = 0;
    for (const char* n : {"alpha.txt", "beta.pdf", "gamma.doc", "delta.zip"}) {
        SCOPED_TRACE(n);
        auto label = shownLabel(n);
        ASSERT_TRUE(label) << platform::TextRenderer::renderScreen();
        auto cell = cellOf(*label);
        ASSERT_TRUE(cell);
        auto control = cell->editingControl();
        ASSERT_TRUE(control) << "no delete control in the row";
        ++rows;
        // The control's column of the row, on the screen.
        Rect row = onScreen(*cell).intersection(platform::Screen::main().bounds());
        Rect column(row.minX(), row.minY(), platform::kEditingControlWidth, row.height());
        control->setHidden(true);
        Difference drawn = difference(screen, Painter::renderScreen());
        control->setHidden(false);
        // Drawn as a control: a solid mark that stands out, inside its column, not a few pixels.
        EXPECT_GE(drawn.contrasting, 0.1 * column.width() * column.height())
            << "the delete control is not drawn: " << drawn.describe();
        EXPECT_TRUE(drawn.inside(column))
            << "it leaves its column " << platform::toString(column) << ": " << drawn.describe();
    }
    EXPECT_EQ(rows, 4);
    // The text screen marks the same rows.
    std::string text = platform::TextRenderer::renderScreen();
    std::size_t marks = 0;
    for (std::size_t at = text.find("(-)"); at != std::string::npos; at = text.find("(-)", at + 1))
        ++marks;
    EXPECT_EQ(marks, 4u) << text;
    run("tap Edit");
}

// A name longer than its row's name line ends in "…" with no letter cut; the tablet's line
// takes the width its row has (the phone's keeps its 250 points), so a name the phone cuts
// shows whole there, and only a longer one is cut. The size takes the tablet's width too.
TEST_P(DrivePicture, LongNamesEndInAnEllipsisAndUseTheRowsWidth) {
    const std::string longName = "A very long file name that goes on and on and on.txt";
    std::string longerName = "An even longer file name";
    while (longerName.size() < 160)
        longerName += " that goes on";
    longerName += ".txt";
    const bool phone = GetParam() == DeviceProfile::Phone;
    const struct {
        const std::string& name;
        bool cut;
    } cases[] = {{longName, phone}, {longerName, true}};
    for (const auto& c : cases)
        addFile(c.name, 100);
    launch();
    runner::settle();
    Bitmap screen = Painter::renderScreen();
    keepPicture(screen, name("long-name"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto label = shownLabel(c.name);
        ASSERT_TRUE(label) << platform::TextRenderer::renderScreen();
        auto cell = cellOf(*label);
        ASSERT_TRUE(cell);
        const double rowWidth = cell->bounds().width();
        if (phone)
            EXPECT_EQ(label->frame().width(), 250);
        else
            EXPECT_EQ(label->frame().maxX(), rowWidth - 62) << "the name line keeps the phone's width";

        auto ops = ScreenPicture::compose(*label).paintOps();
        ASSERT_FALSE(ops.empty());
        auto lines = TextLayout::shownLines(ops.back());
        ASSERT_EQ(lines.size(), 1u);
        const std::string ellipsis = "\xE2\x80\xA6";
        if (c.cut) {
            ASSERT_TRUE(lines[0].ends_with(ellipsis)) << lines[0];
            EXPECT_EQ(c.name.rfind(lines[0].substr(0, lines[0].size() - ellipsis.size()), 0), 0u) << lines[0];
        } else {
            EXPECT_EQ(lines[0], c.name) << "the tablet's row has room for the whole name";
        }
        // In the picture the name's ink stays clear of its line's right edge: no letter is cut.
        std::string text = label->text();
        label->setText("");
        Difference drawn = difference(screen, Painter::renderScreen());
        label->setText(text);
        Rect line = onScreen(*label);
        EXPECT_GE(drawn.contrasting, kLeastTextPixels);
        EXPECT_LT(drawn.maxX, int(line.maxX()) - 1)
            << "the name is cut at its line's edge: " << drawn.describe();

        // The size below it shows whole: the tablet's size takes the extra width as well.
        expectSizeShownWhole(*cell, "100 Bytes");
    }
}

// Every size text, the widest among them too, shows whole in the size column of each device.
TEST_P(DrivePicture, SizesShowWholeInTheirColumn) {
    const struct {
        const char* name;
        std::uint64_t bytes;
        const char* shown;
    } cases[] = {{"a.txt", 100, "100 Bytes"},
                 {"b.txt", 1023, "1023 Bytes"},
                 {"c.txt", 1024 * 1024 - 1, "1024.0 KB"},
                 {"d.txt", 5 * 1024 * 1024, "5.0 MB"}};
    for (const auto& c : cases)
        addFile(c.name, c.bytes);
    launch();
    runner::settle();
    keepPicture(Painter::renderScreen(), name("sizes"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto label = shownLabel(c.name);
        ASSERT_TRUE(label) << platform::TextRenderer::renderScreen();
        auto cell = cellOf(*label);
        ASSERT_TRUE(cell);
        expectSizeShownWhole(*cell, c.shown);
    }
}

// An alert too tall for the screen stays on it over the dimmed drive: its title shows, its
// button lies inside the screen and takes the tap, and nothing of it is drawn off the screen.
TEST_P(DrivePicture, AnAlertTallerThanTheScreenStaysOnItOverADimmedDrive) {
    launch();
    runner::settle();
    const Bitmap before = Painter::renderScreen();
    std::string message;
    for (int i = 1; i <= 120; ++i)
        message += "\"report-" + std::to_string(i) + ".txt\" could not be deleted.\n";
    platform::AlertView::create("Could not delete", message, {}, std::string("OK"))->show();
    auto alerts = platform::Application::shared().visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    auto& alert = *alerts[0];
    Bitmap screen = Painter::renderScreen();
    keepPicture(screen, name("tall-alert"));

    // Nothing of the alert lands outside the screen.
    constexpr double kRoom = 200;
    platform::Size screenSize = platform::Screen::main().bounds().size;
    platform::Size canvas{screenSize.width + 2 * kRoom, screenSize.height + 2 * kRoom};
    platform::GraphicsContext g(canvas);
    g.translateCTM(kRoom, kRoom);
    g.replay(ScreenPicture::compose(alert));
    Difference drawn = difference(Painter::render(g.takeDisplayList(), canvas),
                                  Painter::render(platform::DisplayList{}, canvas));
    EXPECT_TRUE(drawn.inside(Rect(kRoom, kRoom, screenSize.width, screenSize.height))) << drawn.describe();

    // The title is drawn in its row at the panel's top, the button inside the screen.
    Rect panel = onScreen(alert);
    Rect titleRow(panel.minX() + platform::kTextAdvance, panel.minY() + platform::kCellHeight,
                  panel.width() - 2 * platform::kTextAdvance, platform::kCellHeight);
    int ink = 0;
    for (int y = int(titleRow.minY()); y < int(titleRow.maxY()); ++y)
        for (int x = int(titleRow.minX()); x < int(titleRow.maxX()); ++x)
            ink += contrast(screen.pixel(x, y), {255, 255, 255, 255}) >= kLeastContrast;
    EXPECT_GE(ink, kLeastTextPixels) << "the title is not drawn in its row";
    ASSERT_EQ(alert.buttons().size(), 1u);
    EXPECT_TRUE(insideTheScreen(onScreen(*alert.buttons()[0])))
        << platform::toString(onScreen(*alert.buttons()[0]));

    // The drive behind is dimmed: its white list stands back from the white panel.
    int dimmed = 0, white = 0;
    for (int y = 0; y < screen.height; y += 7)
        for (int x = 0; x < screen.width; x += 7) {
            if (panel.contains(platform::Point{double(x), double(y)}))
                continue;
            auto was = before.pixel(x, y);
            if (was.r < 250 || was.g < 250 || was.b < 250)
                continue;
            ++white;
            auto now = screen.pixel(x, y);
            dimmed += now.r < 200 && now.g < 200 && now.b < 200;
        }
    ASSERT_GT(white, 0);
    EXPECT_EQ(dimmed, white) << "white parts of the drive show undimmed behind the alert";

    run("tap OK");
    EXPECT_TRUE(platform::Application::shared().visibleAlerts().empty());
}

// The pass-key panel's OK and Cancel are rounded buttons on the grey panel: at each corner,
// outside the rounded outline, the panel shows, not the button's white.
TEST_P(DrivePicture, ThePassKeyButtonsShowThePanelAtTheirCorners) {
    defaults().setObject("passKey", platform::Value("2468"));
    launch();
    runner::settle();
    auto root = app::currentRootViewController();
    // The panel has slid in from above the screen.
    ASSERT_TRUE(runUntil(
        [&] {
            return insideTheScreen(onScreen(*root->passCodeView)) &&
                   platform::HitTesting::findTappable("OK");
        },
        30))
        << platform::TextRenderer::renderScreen();
    const Bitmap screen = Painter::renderScreen();
    keepPicture(screen, name("pass-key"));
    const Rect panel = onScreen(*root->passCodeView);
    const Bitmap::RGBA grey = screen.pixel(int(panel.minX()) + 2, int(panel.maxY()) - 2);
    int buttons = 0;
    for (const char* title : {"OK", "Cancel"}) {
        SCOPED_TRACE(title);
        std::shared_ptr<platform::Button> button;
        for (const auto& v : platform::HitTesting::drawnViews(*root->passCodeView))
            if (auto b = std::dynamic_pointer_cast<platform::Button>(v); b && b->currentTitle() == title)
                button = b;
        ASSERT_TRUE(button);
        ++buttons;
        const Rect f = onScreen(*button);
        const int left = int(std::floor(f.minX())), top = int(std::floor(f.minY()));
        const int right = int(std::ceil(f.maxX())) - 1, bottom = int(std::ceil(f.maxY())) - 1;
        for (auto [x, y] : {std::pair{left, top}, {right, top}, {left, bottom}, {right, bottom}})
            EXPECT_EQ(screen.pixel(x, y), grey) << "the corner at (" << x << ", " << y << ")";
        // Its face is white inside the outline.
        EXPECT_EQ(screen.pixel(left + 10, int(f.midY()) - 8), (Bitmap::RGBA{255, 255, 255, 255}));
    }
    EXPECT_EQ(buttons, 2);
}

// Whether the part of `bitmap` in `area` carries words: enough of its pixels stand out from the
// colour most of it has (a plain block of colour has none).
int pixelsStandingOut(const Bitmap& bitmap, const Rect& area) {
    std::map<std::uint32_t, int> counts;
    std::vector<Bitmap::RGBA> pixels;
    for (int y = int(area.minY()); y < int(area.maxY()); ++y)
        for (int x = int(area.minX()); x < int(area.maxX()); ++x) {
            auto p = bitmap.pixel(x, y);
            pixels.push_back(p);
            ++counts[(std::uint32_t(p.r) << 16) | (std::uint32_t(p.g) << 8) | p.b];
        }
    if (counts.empty())
        return 0;
    auto most = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                    return a.second < b.second;
                })->first;
    const Bitmap::RGBA ground{std::uint8_t(most >> 16), std::uint8_t(most >> 8), std::uint8_t(most), 255};
    return int(std::count_if(pixels.begin(), pixels.end(),
                             [&](const Bitmap::RGBA& p) { return contrast(p, ground) >= kLeastContrast; }));
}

// The more-apps page's rows show the names the text screen reads: each row's picture carries
// words, and the row's button is known by the application's name.
TEST_P(DrivePicture, MoreAppsRowsShowTheirNames) {
    launch();
    runner::settle();
    run("tap More");
    const char* names[] = {"Ferro Docs", "Ferro Photo", "Ferro Notes", "Ferro Clock"};
    ASSERT_TRUE(runUntil(
        [&] {
            for (const char* n : names)
                if (!platform::HitTesting::findTappable(n))
                    return false;
            return true;
        },
        10))
        << platform::TextRenderer::renderScreen();
    const Bitmap screen = Painter::renderScreen();
    keepPicture(screen, name("more-apps"));
    for (const char* n : names) {
        SCOPED_TRACE(n);
        auto row = platform::HitTesting::findTappable(n);
        ASSERT_TRUE(row);
        const Rect shown = onScreen(*row->view).intersection(platform::Screen::main().bounds());
        if (shown.height() < 0.5 * row->view->bounds().height())
            continue; // a row below the page's fold: the text screen shows it no more than the picture
        EXPECT_GE(pixelsStandingOut(screen, shown), kLeastTextPixels) << "the row's picture is a plain block";
    }
    run("tap Close");
}

INSTANTIATE_TEST_SUITE_P(Pictures, DrivePicture,
                         ::testing::Values(DeviceProfile::Phone, DeviceProfile::Tablet),
                         [](const auto& info) { return std::string(deviceName(info.param)); });

// ---- The house ads ----

class HouseAdPicture : public apptest::AppTest, public ::testing::WithParamInterface<DeviceProfile> {
protected:
    HouseAdPicture() {
        platform::Device::setProfile(GetParam());
        runnertest::startAsOnAFreshDevice(services_);
        // The one network fails: the house ads fill the slot.
        runnertest::serveNetworks(
            services_,
            R"({"type":1,"nid":"h-lumen","nname":"lumen","weight":100,"priority":1,"key":"fw-lumen"})");
        services_.setFault("/lumen/ad", services::Fault::errorStatus(500));
    }
    std::string name(const std::string& screen) const { return screen + "-" + deviceName(GetParam()); }

    fwtest::LoopbackServices services_;
};

// A house ad in the slot shows words on its picture, not a plain block.
TEST_P(HouseAdPicture, AHouseAdShowsItsWords) {
    launch();
    runner::settle();
    ASSERT_TRUE(runUntil([] { return platform::HitTesting::findTappable("House ad").has_value(); }, 30))
        << platform::TextRenderer::renderScreen();
    runner::waitFor(2, true); // the house ad's transition
    const Bitmap screen = Painter::renderScreen();
    keepPicture(screen, name("house-ad"));
    auto ad = platform::HitTesting::findTappable("House ad");
    ASSERT_TRUE(ad);
    const Rect shown = onScreen(*ad->view).intersection(platform::Screen::main().bounds());
    EXPECT_GE(pixelsStandingOut(screen, shown), kLeastTextPixels) << "the house ad is a plain block";
}

INSTANTIATE_TEST_SUITE_P(Pictures, HouseAdPicture,
                         ::testing::Values(DeviceProfile::Phone, DeviceProfile::Tablet),
                         [](const auto& info) { return std::string(deviceName(info.param)); });

} // namespace
