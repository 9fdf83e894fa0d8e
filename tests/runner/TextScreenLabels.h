#pragma once
// Whether the text screen carries every label the screen's picture shows, in the picture's
// order. What counts as shown comes from the view tree as the picture draws it: a label's
// lines as the picture sets them (wrapped, at the size it fits, cut with "…"), each line shown
// when its middle lies inside the label, inside the screen and every clipping view around it,
// and under no view drawn after it that paints a background there. Each such label's words must
// read, one after the other, in the label's own columns of the text screen, and the rows they
// are found on must run down the screen as the labels run down the picture: no label left out,
// none written over by another, none moved past a neighbour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScreenPicture.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/TextSupport.h"
#include "platform/ui/Window.h"

namespace runnertest {

// A label whose text shows in the picture: the words of its lines that show, in order.
struct PictureLabel {
    std::string text;                   // the label's whole text, for messages
    std::vector<std::string> words;     // of the lines that show
    bool cutByEllipsis = false;         // the last word ends where the picture cut the text
    double middle = 0;                  // the middle of its first line that shows, in points
    double x = 0;                       // the left end of the label
    int firstColumn = 0, endColumn = 0; // its columns on the text screen
};

namespace detail {

struct DrawnView {
    std::shared_ptr<platform::View> view;
    platform::Rect rect;  // in window points
    platform::Rect shown; // what the screen and the clipping views around it leave shown
};

inline void collectDrawn(const std::shared_ptr<platform::View>& view, const platform::Rect& area,
                         std::vector<DrawnView>& out) {
    if (!view || view->isHidden() || view->alpha() < 0.01)
        return;
    const platform::Rect rect = view->convertRectTo(view->bounds(), nullptr);
    out.push_back({view, rect, area});
    const platform::Rect inner = view->clipsToBounds() ? area.intersection(rect) : area;
    for (const auto& sub : view->subviews())
        collectDrawn(sub, inner, out);
}

inline bool inside(const platform::Rect& r, double x, double y) {
    return !r.isEmpty() && x >= r.minX() && x < r.maxX() && y >= r.minY() && y < r.maxY();
}

inline std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

inline const std::string kEllipsis = "\xE2\x80\xA6";

} // namespace detail

// The labels the picture of the screen shows, in the order of the picture (top to bottom, then
// left to right).
inline std::vector<PictureLabel> labelsThePictureShows() {
    using platform::Rect;
    std::vector<detail::DrawnView> drawn;
    const Rect screen = platform::Screen::main().bounds();
    if (auto window = platform::Application::shared().keyWindow()) {
        window->layoutIfNeeded();
        detail::collectDrawn(window, screen, drawn);
    }
    for (const auto& alert : platform::Application::shared().visibleAlerts()) {
        alert->layoutIfNeeded();
        detail::collectDrawn(alert, screen, drawn);
    }
    const int columns = int(std::ceil(screen.width() / platform::kCellWidth));
    std::vector<PictureLabel> labels;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        auto label = std::dynamic_pointer_cast<platform::Label>(drawn[i].view);
        if (!label || label->text().empty() || label->textColor().alpha <= 0)
            continue;
        platform::GraphicsContext context(label->bounds().size);
        label->drawPicture(context);
        const auto& ops = context.displayList().ops();
        auto op = std::find_if(ops.begin(), ops.end(), [](const platform::DrawOp& o) {
            return o.kind == platform::DrawOp::Kind::Text;
        });
        if (op == ops.end())
            continue;
        const auto lines = platform::ScreenPicture::shownLines(*op);
        platform::Font font = op->font;
        font.pointSize = platform::ScreenPicture::fittedFontSize(op->text, op->font, op->rect.size, op->lines,
                                                                 op->minimumFontSize);
        const double lineHeight = platform::ScreenPicture::textHeight("X", font, 1e6);
        const Rect rect = drawn[i].rect;
        // A label turned a quarter reads across, on rows of its own: its columns are the row's.
        const bool turned = std::abs(rect.width() - label->bounds().width()) > 0.5;
        const double top = rect.midY() - lineHeight * double(lines.size()) / 2;
        PictureLabel shown;
        shown.text = label->text();
        shown.x = rect.minX();
        const auto cells = platform::TextCanvas::cellsFor(rect);
        shown.firstColumn = turned ? 0 : std::max(cells.left, 0);
        shown.endColumn = turned ? columns : std::min(cells.right, columns);
        bool any = false;
        for (std::size_t l = 0; l < lines.size(); ++l) {
            std::string line = lines[l];
            const bool cut = line.size() >= detail::kEllipsis.size() &&
                             line.compare(line.size() - detail::kEllipsis.size(), std::string::npos,
                                          detail::kEllipsis) == 0;
            if (cut)
                line.resize(line.size() - detail::kEllipsis.size());
            const double width = platform::ScreenPicture::textWidth(line, font);
            const int alignment = int(label->textAlignment());
            const double left = alignment == 1   ? rect.midX() - width / 2
                                : alignment == 2 ? rect.maxX() - width
                                                 : rect.minX();
            const double x = left + std::min(width, rect.width()) / 2;
            const double y = top + lineHeight * (double(l) + 0.5);
            bool seen = turned || (detail::inside(rect, x, y) && detail::inside(drawn[i].shown, x, y));
            for (std::size_t k = i + 1; seen && k < drawn.size(); ++k)
                if (drawn[k].view->backgroundColor().alpha > 0 &&
                    detail::inside(drawn[k].shown.intersection(drawn[k].rect), x, y))
                    seen = false;
            if (!seen)
                continue;
            if (!any)
                shown.middle = y;
            any = true;
            for (auto& word : detail::wordsOf(line))
                shown.words.push_back(std::move(word));
            shown.cutByEllipsis = cut;
            if (cut && !line.empty() && line.back() == ' ')
                shown.cutByEllipsis = false; // the cut fell between words
        }
        if (any && !shown.words.empty())
            labels.push_back(std::move(shown));
    }
    std::stable_sort(labels.begin(), labels.end(), [](const PictureLabel& a, const PictureLabel& b) {
        return a.middle != b.middle ? a.middle < b.middle : a.x < b.x;
    });
    return labels;
}

// See the file comment: `labels` are those the picture shows now. On failure: which labels are
// missing or out of order, where each one was found, and the screen.
inline ::testing::AssertionResult everyShownLabelOnTheTextScreen(const std::vector<PictureLabel>& labels) {
    const platform::TextCanvas canvas = platform::TextRenderer::renderCanvas();
    struct Token {
        std::string word;
        int row = 0, column = 0;
        bool reachesEnd = false; // ends at the last column it was read in: the screen cut it
    };
    std::set<std::pair<int, int>> claimed; // (row, column) where a label's text was found
    std::vector<std::string> problems;
    std::string found; // every label the picture shows and the row it was found on
    int lastRow = 0;
    for (const auto& label : labels) {
        std::vector<Token> tokens;
        for (int row = 0; row < canvas.rows(); ++row) {
            std::u32string word;
            int start = 0;
            for (int c = label.firstColumn; c <= label.endColumn; ++c) {
                const char32_t ch = c < label.endColumn ? canvas.at(c, row) : U' ';
                if (ch != U' ') {
                    if (word.empty())
                        start = c;
                    word += ch;
                    continue;
                }
                if (!word.empty())
                    tokens.push_back({platform::detail::encodeUTF8(word), row, start, c == label.endColumn});
                word.clear();
            }
        }
        auto matchesAt = [&](std::size_t t) {
            for (std::size_t w = 0; w < label.words.size(); ++w) {
                if (t + w >= tokens.size())
                    return false;
                const std::string& want = label.words[w];
                const Token& got = tokens[t + w];
                const bool last = w + 1 == label.words.size();
                if (got.word == want)
                    continue;
                // The picture cut its last word short, or the text screen cut the label's text
                // at the label's last column: what shows of it matches, and the rest is cut.
                if (last && label.cutByEllipsis && got.word.compare(0, want.size(), want) == 0)
                    return true;
                if (got.reachesEnd && want.compare(0, got.word.size(), got.word) == 0)
                    return true;
                return false;
            }
            return true;
        };
        bool matched = false;
        for (std::size_t t = 0; t < tokens.size() && !matched; ++t) {
            if (tokens[t].row < lastRow || claimed.count({tokens[t].row, tokens[t].column}) || !matchesAt(t))
                continue;
            claimed.insert({tokens[t].row, tokens[t].column});
            lastRow = tokens[t].row;
            matched = true;
        }
        found += "  \"" + label.text + "\" at " + std::to_string(label.middle) +
                 " points: " + (matched ? "row " + std::to_string(lastRow) : std::string("missing")) + "\n";
        if (!matched)
            problems.push_back("\"" + label.text + "\" (at " + std::to_string(int(label.middle)) +
                               " points down the picture) is not on the text screen at row " +
                               std::to_string(lastRow) + " or below, in columns " +
                               std::to_string(label.firstColumn) + " to " +
                               std::to_string(label.endColumn - 1));
    }
    if (problems.empty())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const auto& p : problems)
        failure << p << "\n";
    return failure << "The labels in the picture's order:\n" << found << canvas.toString();
}

inline ::testing::AssertionResult everyShownLabelOnTheTextScreen() {
    return everyShownLabelOnTheTextScreen(labelsThePictureShows());
}

} // namespace runnertest
