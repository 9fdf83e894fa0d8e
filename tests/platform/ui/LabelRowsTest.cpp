// Which text row a label's line takes: the row that holds the line's middle, a free one nearby
// when another text holds it, in the order the labels lie in the picture.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextRenderer.h"

using namespace platform;

namespace {

class LabelRows : public uitest::UiTest {};

struct Placed {
    Rect frame; // in the window, or in the clipping view when the case has one
    const char* text;
};

struct RowsCase {
    const char* what;
    std::vector<Placed> labels;    // in drawing order
    std::optional<Rect> clip;      // a view that clips the labels, in the window
    std::vector<const char*> rows; // the text screen from its top row; the rows after are blank
    bool overlaps;
};

} // namespace

TEST_F(LabelRows, EachLineTakesTheRowOfItsMiddleOrTheNearestFreeOneInThePicturesOrder) {
    // One text row is 16 points high and a column 4 points wide.
    const RowsCase cases[] = {
        {"a label on the same place as an earlier one goes below it",
         {{Rect(0, 0, 200, 16), "upper"}, {Rect(0, 0, 200, 16), "lower"}},
         std::nullopt,
         {"upper", "lower"},
         false},
        {"the labels take their rows in the picture's order, whichever is drawn first",
         {{Rect(0, 20, 200, 16), "second"}, {Rect(0, 14, 200, 16), "first"}},
         std::nullopt,
         {"", "first", "second"},
         false},
        {"it goes as far as the next free row",
         {{Rect(0, 0, 200, 16), "one"},
          {Rect(0, 2, 200, 16), "two"},
          {Rect(0, 4, 200, 16), "three"},
          {Rect(0, 40, 200, 16), "four"}},
         std::nullopt,
         {"one", "two", "three", "four"},
         false},
        {"it never passes a text that lies beyond it: the texts after it move down with it",
         {{Rect(0, 0, 200, 16), "one"}, {Rect(0, 16, 200, 16), "two"}, {Rect(0, 2, 200, 16), "between"}},
         std::nullopt,
         {"one", "between", "two"},
         false},
        {"labels side by side share their row",
         {{Rect(0, 0, 40, 16), "left"}, {Rect(60, 4, 100, 12), "right"}},
         std::nullopt,
         {"left           right"},
         false},
        {"a label that would run into its neighbour takes another row",
         {{Rect(0, 0, 60, 16), "abcd"}, {Rect(12, 0, 100, 16), "efgh"}},
         std::nullopt,
         {"abcd", "   efgh"},
         false},
        {"a stacked subtitle keeps its own row below the title",
         {{Rect(8, -6, 250, 35), "file-08.txt"}, {Rect(8, 23, 200, 25), "TXT File"}},
         Rect(0, 10, 320, 100),
         {"", "  file-08.txt", "  TXT File"},
         false},
        {"a line a row lower in the picture does not share the row of a line kept inside the clip",
         {{Rect(8, -6, 200, 13), "kind"}, {Rect(8, 12, 200, 15), "date"}, {Rect(200, 12, 60, 15), "size"}},
         Rect(0, 10, 320, 100),
         {"", "  kind", "  date                                            size"},
         false},
        {"a line whose middle shows stays on screen where the clip cuts its row",
         {{Rect(0, -6, 200, 16), "cut at the top"}},
         Rect(0, 10, 320, 100),
         {"", "cut at the top"},
         false},
        {"a line whose middle is cut off does not show",
         {{Rect(0, -12, 200, 16), "hidden"}},
         Rect(0, 10, 320, 100),
         {},
         false},
        {"with no free row inside the clip, labels at one place share the row, a blank between",
         {{Rect(0, 0, 200, 16), "one"}, {Rect(0, 0, 200, 16), "two"}},
         Rect(0, 0, 320, 16),
         {"one two"},
         false},
    };
    for (const auto& c : cases) {
        auto window = makeKeyWindow();
        std::shared_ptr<View> parent = window;
        if (c.clip) {
            parent = std::make_shared<View>(*c.clip);
            parent->setClipsToBounds(true);
            window->addSubview(parent);
        }
        for (const auto& placed : c.labels) {
            auto label = std::make_shared<Label>(placed.frame);
            label->setBackgroundColor(Color::clearColor()); // an opaque label covers what is below
            label->setText(placed.text);
            parent->addSubview(label);
        }
        auto canvas = TextRenderer::renderCanvas();
        for (int row = 0; row < canvas.rows(); ++row)
            EXPECT_EQ(canvas.row(row), row < int(c.rows.size()) ? std::string(c.rows[std::size_t(row)]) : "")
                << c.what << ", row " << row << "\n"
                << canvas.toString();
        EXPECT_EQ(!canvas.overlaps().empty(), c.overlaps) << c.what << "\n" << canvas.toString();
    }
}

TEST_F(LabelRows, ALabelOnAControlsRowGoesToTheSideOfItsMiddleWhicheverIsDrawnFirst) {
    // The control keeps its row, where a tap lands: the labels make way for it.
    for (bool controlFirst : {true, false}) {
        auto window = makeKeyWindow();
        auto button = std::make_shared<Button>(Rect(0, 16, 80, 16)); // row 1, its middle at 24
        button->setTitle("Done");
        if (controlFirst)
            window->addSubview(button);
        for (auto [y, text] : {std::pair{20.0, "under it"}, std::pair{12.0, "over it"}}) {
            auto label = std::make_shared<Label>(Rect(0, y, 200, 16));
            label->setBackgroundColor(Color::clearColor());
            label->setText(text);
            window->addSubview(label);
        }
        if (!controlFirst)
            window->addSubview(button);
        auto canvas = TextRenderer::renderCanvas();
        const char* order = controlFirst ? "control first" : "control last";
        EXPECT_EQ(canvas.row(0), "over it") << order << "\n" << canvas.toString();
        EXPECT_NE(canvas.row(1).find("[Done]"), std::string::npos) << order << "\n" << canvas.toString();
        EXPECT_EQ(canvas.row(2), "under it") << order << "\n" << canvas.toString();
        EXPECT_TRUE(canvas.overlaps().empty()) << order << "\n" << canvas.toString();
    }
}

TEST_F(LabelRows, TheDrivesRowsKeepEveryLabelInOrderWhereverTheListStands) {
    // Rows of 70 points as the drive lays them out: a name line that reaches above its row, the
    // kind, and the date with the size beside it, set a point further down the screen each time,
    // and drawn from the top down or from the bottom up (a table draws its rows in the order
    // its cells came, each row's background covering what was drawn before).
    struct Line {
        double x, y, width, height;
        const char* text;
    };
    constexpr Line kLines[] = {{8, -6, 250, 35, "name"},
                               {8, 23, 200, 25, "kind"},
                               {8, 42, 250, 25, "date"},
                               {230, 42, 60, 25, "size"}};
    constexpr int kRows = 5;
    constexpr double kRowHeight = 70;
    for (int offset = 0; offset < 32; ++offset) {
        const bool upwards = offset >= 16;
        auto window = makeKeyWindow();
        for (int drawn = 0; drawn < kRows; ++drawn) {
            const int r = upwards ? kRows - 1 - drawn : drawn;
            auto row = std::make_shared<View>(Rect(0, offset % 16 + r * kRowHeight, 320, kRowHeight));
            row->setBackgroundColor(Color::whiteColor());
            window->addSubview(row);
            for (const auto& line : kLines) {
                auto label = std::make_shared<Label>(Rect(line.x, line.y, line.width, line.height));
                label->setBackgroundColor(Color::clearColor());
                label->setText(std::string(line.text) + "-" + std::to_string(r));
                row->addSubview(label);
            }
        }
        auto canvas = TextRenderer::renderCanvas();
        int previous = -1;
        for (int r = 0; r < kRows; ++r)
            for (const char* text : {"name", "kind", "date"}) {
                const std::string wanted = std::string(text) + "-" + std::to_string(r);
                int found = -1;
                for (int row = 0; row < canvas.rows() && found < 0; ++row)
                    if (canvas.row(row).find(wanted) != std::string::npos)
                        found = row;
                EXPECT_GT(found, previous) << wanted << " at offset " << offset % 16
                                           << (upwards ? ", drawn upwards\n" : "\n") << canvas.toString();
                if (found >= 0)
                    previous = found;
            }
        EXPECT_TRUE(canvas.overlaps().empty()) << "offset " << offset % 16 << "\n" << canvas.toString();
    }
}
