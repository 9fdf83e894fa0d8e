// A long list of files on the drive, on the phone and on the tablet, read on the text screen at
// every place a person can scroll it to: each row's labels (name, kind, date, size) that the
// picture shows are on the text screen, in the picture's order, none written over another.
// The list moves a few points at a time, so every row passes every place a 16-point text row
// can cut it, and page by page as `scroll down` moves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "RunnerTestSupport.h"
#include "TextScreenLabels.h"
#include "app/AppFixture.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextRenderer.h"
#include "runner/CommandInterpreter.h"
#include "runner/Runner.h"
#include "services/StandardEndpoints.h"
#include "support/LoopbackServices.h"

namespace {

// Shares no divisor with a text row's 16 points, so each row's edges fall at every point of a
// text row while it passes the screen.
constexpr double kScrollStep = 5;

class TextScreenRows : public apptest::AppTest,
                       public ::testing::WithParamInterface<platform::DeviceProfile> {
protected:
    void SetUp() override {
        services::installStandardEndpoints(services_.host());
        platform::Device::setProfile(GetParam());
        // Names short and long, sizes from none to gigabytes, each file a minute apart so the
        // list's order is fixed.
        names_ = {"empty.txt", "Quarterly-report-2023-final-version-for-the-board.pdf", "holiday-photos.zip"};
        for (int i = 1; i <= 24; ++i)
            names_.push_back((i < 10 ? "file-0" : "file-") + std::to_string(i) + ".txt");
        const std::size_t sizes[] = {0, 1, 999, 1023, 1024, 123'456, 9'999'999, 123'456'789};
        for (std::size_t i = 0; i < names_.size(); ++i)
            addFile(names_[i], sizes[i % std::size(sizes)], 1'700'000'000 + 60.0 * double(i));
        launch();
        runner::settle();
    }

    std::shared_ptr<platform::TableView> fileTable() { return root()->fileTable; }

    // Checks the screen as it stands; the labels seen go into `seen`.
    void expectEveryLabel(const std::string& where, std::set<std::string>& seen) {
        const auto labels = runnertest::labelsThePictureShows();
        EXPECT_TRUE(runnertest::everyShownLabelOnTheTextScreen(labels)) << where;
        EXPECT_TRUE(runnertest::everyTextOnItsRow()) << where;
        auto overlaps = platform::TextRenderer::overlaps();
        EXPECT_TRUE(overlaps.empty()) << where << ": " << overlaps.size() << " overlaps\n"
                                      << platform::TextRenderer::renderScreen();
        for (const auto& label : labels)
            seen.insert(label.text);
    }

    void expectEveryNameSeen(const std::set<std::string>& seen) {
        for (const auto& name : names_)
            EXPECT_TRUE(seen.count(name)) << name << " never showed in the picture";
    }

    fwtest::LoopbackServices services_;
    std::vector<std::string> names_;
};

TEST_P(TextScreenRows, EveryLabelOfEveryRowShowsAtEveryScrollPlace) {
    auto table = fileTable();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->numberOfRowsInSection(0), int(names_.size()));
    const double limit = std::max(0.0, table->contentSize().height - table->bounds().height());
    ASSERT_GT(limit, 0) << "the list must be longer than the screen";
    std::set<std::string> seen;
    for (double y = 0;; y = std::min(limit, y + kScrollStep)) {
        table->setContentOffset({0, y});
        expectEveryLabel("the list scrolled to " + std::to_string(y) + " points", seen);
        if (HasFailure())
            return; // the first place that fails says enough
        if (y >= limit)
            break;
    }
    expectEveryNameSeen(seen);
}

TEST_P(TextScreenRows, EveryLabelShowsPageByPage) {
    runner::CommandInterpreter interpreter([](double seconds) { runner::waitFor(seconds, true); });
    std::set<std::string> seen;
    expectEveryLabel("the top of the list", seen);
    for (int page = 1; page < 100; ++page) {
        auto result = interpreter.execute("scroll down");
        ASSERT_EQ(result.output.rfind("error:", 0), std::string::npos) << result.output;
        expectEveryLabel("page " + std::to_string(page) + " (" + result.output + ")", seen);
        if (result.output.find("100%") != std::string::npos)
            break;
    }
    expectEveryNameSeen(seen);
}

INSTANTIATE_TEST_SUITE_P(Devices, TextScreenRows,
                         ::testing::Values(platform::DeviceProfile::Phone, platform::DeviceProfile::Tablet),
                         [](const auto& info) { return runnertest::deviceName(info.param); });

} // namespace
