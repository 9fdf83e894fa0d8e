// The text screen at the width of any terminal, on the phone and the tablet: every label,
// control and picture name the screen's list shows is on the text, whole, a blank between it
// and the next, in the picture's order (its rows top to bottom, left to right within a row);
// each row of the picture takes text rows of its own, and one that does not fit the width goes
// on over the next lines. Read on the screens where narrow terminals lost or mixed texts: the
// drive with its files, banner and toolbar (the Upgrade button blinking under its picture), a
// landing page's toolbar, and the custom icon ad.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "RunnerTestSupport.h"
#include "app/AppFixture.h"
#include "app/RootViewController.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/TextSupport.h"
#include "runner/CommandInterpreter.h"
#include "runner/Runner.h"
#include "support/LoopbackServices.h"

namespace {

using runnertest::occurrences;
using platform::DeviceProfile;
using platform::PlacedText;
using platform::TextRenderer;

const int kWidths[] = {30, 40, 64, 80};

std::string screen() {
    return TextRenderer::renderScreen();
}

// Every line the screen's list shows, read off the text: its words are the words found from
// its row and column on, one after the other (a line too long for a text row goes on over the
// next), and no word found is another line's too. A word run into its neighbour with no blank
// between reads as neither. A line of a lower row of the picture starts on a text row below
// every line of the rows above it; within a row of the picture, a line whose place lies wholly
// left of another's reads before it. On failure: what is wrong, and the screen.
::testing::AssertionResult everyNameWholeAndInOrder() {
    const platform::TextCanvas canvas = TextRenderer::renderCanvas();
    struct Word {
        std::string text;
        int row = 0, column = 0;
        const PlacedText::Line* claimedBy = nullptr;
    };
    std::vector<Word> words; // in reading order
    for (int row = 0; row < canvas.rows(); ++row) {
        std::u32string word;
        for (int c = 0; c <= canvas.columns(); ++c) {
            const char32_t ch = c < canvas.columns() ? canvas.at(c, row) : U' ';
            if (ch != U' ') {
                word += ch;
                continue;
            }
            if (!word.empty())
                words.push_back({platform::detail::encodeUTF8(word), row, c - int(word.size())});
            word.clear();
        }
    }
    struct Read {
        const PlacedText::Line* line;
        std::size_t first, last; // its words
    };
    std::vector<Read> reads;
    std::vector<std::string> problems;
    for (const auto& text : canvas.placedTexts())
        for (const auto& line : text.lines) {
            if (!line.shows)
                continue;
            std::vector<std::string> want;
            std::string part;
            for (char ch : line.text + " ") {
                if (ch != ' ') {
                    part += ch;
                } else if (!part.empty()) {
                    want.push_back(part);
                    part.clear();
                }
            }
            if (want.empty())
                continue;
            std::size_t at = 0;
            while (at < words.size() && (words[at].row < line.row ||
                                         (words[at].row == line.row && words[at].column < line.column)))
                ++at;
            bool found = line.row >= 0 && at + want.size() <= words.size() && words[at].row == line.row;
            for (std::size_t w = 0; found && w < want.size(); ++w)
                found = words[at + w].text == want[w] && !words[at + w].claimedBy;
            if (!found) {
                problems.push_back("\"" + line.text + "\" is not read whole from row " + std::to_string(line.row) +
                                   ", column " + std::to_string(line.column));
                continue;
            }
            for (std::size_t w = 0; w < want.size(); ++w)
                words[at + w].claimedBy = &line;
            reads.push_back({&line, at, at + want.size() - 1});
        }
    for (const Read& a : reads)
        for (const Read& b : reads) {
            const PlacedText::Line &la = *a.line, &lb = *b.line;
            if (la.wantedRow < lb.wantedRow && words[a.last].row >= words[b.first].row)
                problems.push_back("\"" + lb.text + "\" (row " + std::to_string(lb.wantedRow) +
                                   " of the picture) reads on a text row of \"" + la.text + "\" (row " +
                                   std::to_string(la.wantedRow) + ") or above it");
            if (la.wantedRow == lb.wantedRow && la.left < la.right && la.right <= lb.left && a.last >= b.first)
                problems.push_back("\"" + la.text + "\" lies left of \"" + lb.text + "\" but reads after it");
        }
    if (problems.empty())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const auto& p : problems)
        failure << p << "\n";
    return failure << canvas.toString();
}

// Whether the text shows every one of `names` (each a whole word or words, a blank around it).
::testing::AssertionResult showsEach(const std::vector<std::string>& names) {
    const std::string text = "\n" + screen() + "\n";
    std::string missing;
    for (const auto& name : names) {
        bool found = false;
        for (std::size_t at = text.find(name); at != std::string::npos && !found; at = text.find(name, at + 1))
            found = (text[at - 1] == ' ' || text[at - 1] == '\n') &&
                    (text[at + name.size()] == ' ' || text[at + name.size()] == '\n');
        if (!found)
            missing += " \"" + name + "\"";
    }
    if (missing.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "missing" << missing << ":\n" << screen();
}

class TextScreenWidths : public apptest::AppTest, public ::testing::WithParamInterface<DeviceProfile> {
protected:
    TextScreenWidths() {
        platform::Device::setProfile(GetParam());
        runnertest::startAsOnAFreshDevice(services_);
        runnertest::serveNoNews(services_);
    }
    ~TextScreenWidths() override { TextRenderer::setColumns(0); }

    // The screen as it is now, read at each width: whole and in order, with `names` among it.
    void expectAtEveryWidth(const std::string& where, const std::vector<std::string>& names,
                            const std::function<void()>& more = {}) {
        for (int columns : kWidths) {
            SCOPED_TRACE(where + " at " + std::to_string(columns) + " columns");
            TextRenderer::setColumns(columns);
            ASSERT_EQ(TextRenderer::columns(), columns);
            EXPECT_TRUE(everyNameWholeAndInOrder());
            EXPECT_TRUE(showsEach(names));
            if (more)
                more();
        }
        TextRenderer::setColumns(0);
    }

    fwtest::LoopbackServices services_;
    runner::CommandInterpreter interpreter_{[](double seconds) { runner::waitFor(seconds, true); }};
};

// The drive with its files, the banner and the toolbar, over two blinks of the Upgrade button:
// whether the button or the picture over it shows, one of them is on the text.
TEST_P(TextScreenWidths, TheDriveWithItsBannerToolbarAndFiles) {
    runnertest::serveNetworks(
        services_, R"({"type":1,"nid":"widths-lumen","nname":"lumen","weight":100,"priority":1,"key":"fw-lumen"})");
    std::filesystem::create_directory(documents() / "Holiday pictures");
    addFile("Holiday pictures/beach.jpg", 4'000);
    addFile("photo.jpg", 543);
    addFile("notes.txt", 12'345);
    launch();
    runner::settle();
    ASSERT_TRUE(runnertest::runUntil([] { return screen().find("Lumen test ad") != std::string::npos; }, 30))
        << screen();
    const std::vector<std::string> names = {"[Refresh]", "[Storage]", "[News]", "photo.jpg", "notes.txt",
                                            "Holiday pictures", "[Ad]", "Lumen test ad", "[Sort]", "[Edit]",
                                            "[Invite]", "[More]", "[Help]", "[Settings]"};
    constexpr double kStep = 0.25;
    const int steps = int(4 * app::RootViewController::kBlinkInterval / kStep);
    int pictureShown = 0;
    for (int step = 0; step < steps; ++step) {
        runner::waitFor(kStep, true);
        expectAtEveryWidth("the drive, step " + std::to_string(step), names, [&] {
            const std::string text = screen();
            const bool button = text.find("[Upgrade]") != std::string::npos;
            const bool picture = text.find("<upgrade.png>") != std::string::npos;
            EXPECT_TRUE(button != picture) << text;
            pictureShown += picture;
            // Each file's row shows its bar picture by name.
            EXPECT_EQ(occurrences(text, "<Bar3.png>"), 3) << text;
        });
    }
    EXPECT_GT(pictureShown, 0) << "the Upgrade picture never showed";
}

// A landing page's toolbar: every button of it on the text, in the toolbar's order.
TEST_P(TextScreenWidths, ALandingPagesToolbar) {
    runnertest::serveCustomAd(services_);
    runnertest::serveNetworks(services_,
                              R"({"type":9,"nid":"widths-custom","nname":"custom","weight":100,"priority":1})");
    launch();
    runner::settle();
    ASSERT_TRUE(runnertest::runUntil([] { return platform::HitTesting::findTappable("Ad").has_value(); }, 30))
        << screen();
    runner::waitFor(1, true);
    interpreter_.execute("tap Ad");
    ASSERT_TRUE(
        runnertest::runUntil([] { return platform::HitTesting::findTappable("Done").has_value(); }, 10))
        << screen();
    runner::waitFor(1, true);
    std::vector<std::string> names = {"[Open]", "[Done]"};
    for (const char* more : {"Refresh", "Back"})
        if (platform::HitTesting::findTappable(more))
            names.push_back(std::string("[") + more + "]");
    expectAtEveryWidth("the landing page", names);
    interpreter_.execute("tap Done");
}

// The custom icon ad: its picture by name beside its words.
TEST_P(TextScreenWidths, TheCustomIconAd) {
    runnertest::serveNetworks(services_,
                              R"({"type":9,"nid":"widths-custom","nname":"custom","weight":100,"priority":1})");
    runnertest::serveCustomIconAd(services_);
    launch();
    runner::settle();
    ASSERT_TRUE(runnertest::runUntil([] { return screen().find("Notes that keep") != std::string::npos; }, 30))
        << screen();
    runner::waitFor(2, true);
    expectAtEveryWidth("the custom icon ad", {"<ad image>", "Notes that keep", "[Settings]"});
}

INSTANTIATE_TEST_SUITE_P(Devices, TextScreenWidths, ::testing::Values(DeviceProfile::Phone, DeviceProfile::Tablet),
                         [](const auto& info) { return runnertest::deviceName(info.param); });

} // namespace
