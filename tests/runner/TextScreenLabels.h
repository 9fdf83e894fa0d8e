#pragma once
// Whether the text screen carries what the screen's picture shows, where it shows it. Both read
// one list: the texts the text screen placed (TextRenderer::placedTexts), each line as the
// picture sets it, with its middle in the picture and the row and column it was given.
// - every label's lines are the lines the picture sets (its breaks, its cut with "…");
// - every line that shows is on the grid at its row and columns, and, at the screen's own
//   width, on the row of its middle unless another text holds that place;
// - every label's words read, one after the other, in the order of the picture down the screen:
//   no label left out, none written over by another, none moved past a neighbour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/HitTesting.h"
#include "platform/ui/TextRenderer.h"
#include "platform/ui/TextSupport.h"
#include "platform/ui/View.h"

namespace runnertest {

// A label whose text shows in the picture: the words of its lines that show, in order.
struct PictureLabel {
    std::string text;                   // the label's whole text, for messages
    std::vector<std::string> words;     // of the lines that show
    bool cutByEllipsis = false;         // the last word ends where the picture cut the text
    double middle = 0;                  // the middle of its first line that shows, in points
    double x = 0;                       // the left end of its first line
    int firstColumn = 0, endColumn = 0; // its columns on the text screen
};

namespace detail {

inline std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

inline const std::string kEllipsis = "\xE2\x80\xA6";

inline std::string describe(const platform::PlacedText& text) {
    std::string all;
    for (const auto& line : text.lines)
        all += (all.empty() ? "" : " / ") + line.text;
    return "\"" + all + "\"";
}

} // namespace detail

// The labels of the screen that show, from the text screen's list, in the order of the picture
// (top to bottom, then left to right).
inline std::vector<PictureLabel> labelsThePictureShows() {
    const int columns = platform::TextRenderer::columns();
    std::vector<PictureLabel> labels;
    for (const auto& text : platform::TextRenderer::placedTexts()) {
        if (text.kind != platform::PlacedText::Kind::Label ||
            !dynamic_cast<const platform::Label*>(text.view.get()))
            continue;
        PictureLabel shown;
        shown.text = static_cast<const platform::Label*>(text.view.get())->text();
        bool any = false;
        for (const auto& line : text.lines) {
            if (!line.shows)
                continue;
            std::string set = line.text;
            const bool cut =
                set.size() >= detail::kEllipsis.size() &&
                set.compare(set.size() - detail::kEllipsis.size(), std::string::npos, detail::kEllipsis) == 0;
            if (cut)
                set.resize(set.size() - detail::kEllipsis.size());
            if (!any) {
                shown.middle = line.middle;
                shown.x = line.left;
                shown.firstColumn = line.column;
                shown.endColumn = int(platform::detail::cellLength(line.text)) + line.column;
            }
            if (shown.endColumn > columns || int(platform::detail::cellLength(line.text)) > columns) {
                shown.firstColumn = 0; // wrapped on the grid: any column of its rows
                shown.endColumn = columns;
            }
            shown.firstColumn = std::min(shown.firstColumn, line.column);
            shown.endColumn =
                std::max(shown.endColumn,
                         std::min(columns, line.column + int(platform::detail::cellLength(line.text))));
            any = true;
            for (auto& word : detail::wordsOf(set))
                shown.words.push_back(std::move(word));
            shown.cutByEllipsis = cut && !set.empty() && set.back() != ' ';
        }
        if (any && !shown.words.empty())
            labels.push_back(std::move(shown));
    }
    std::stable_sort(labels.begin(), labels.end(), [](const PictureLabel& a, const PictureLabel& b) {
        return a.middle != b.middle ? a.middle < b.middle : a.x < b.x;
    });
    return labels;
}

// Every text of the screen's list as the picture sets it and where the list says it is: a
// label's lines are the picture's (TextLayout::shownLines of its text), each line that
// shows is written at its row and column, and with `onItsRow` on the row of its middle; a
// page's links that `tap` presses are in brackets. On failure: what differs, and the screen.
inline ::testing::AssertionResult everyTextOnItsRow(bool onItsRow = true) {
    const platform::TextCanvas canvas = platform::TextRenderer::renderCanvas();
    std::vector<std::string> problems;
    // A line may leave the row of its middle only for another text there, in its columns or
    // right beside them (two lines of the picture closer than a row).
    auto heldByAnother = [&](const platform::PlacedText::Line& line, int row) {
        const int length = int(platform::detail::cellLength(line.text));
        for (int c = std::max(line.column - 1, 0); c <= line.column + length && c < canvas.columns(); ++c)
            if (canvas.at(c, row) != U' ')
                return true;
        return false;
    };
    // ...or to stay beside a text of the same line of the picture, on its left, that moved.
    auto besideItsLine = [&](const platform::PlacedText::Line& line) {
        for (const auto& other : canvas.placedTexts())
            for (const auto& o : other.lines)
                if (o.shows && &o != &line && std::abs(o.middle - line.middle) < 0.5 && o.left < line.left &&
                    o.row == line.row && o.row != o.wantedRow)
                    return true;
        return false;
    };
    for (const auto& text : canvas.placedTexts()) {
        if (auto* label = dynamic_cast<const platform::Label*>(text.view.get());
            label && text.kind == platform::PlacedText::Kind::Label) {
            platform::GraphicsContext context(label->bounds().size);
            label->drawPicture(context);
            std::vector<std::string> set;
            for (const auto& op : context.displayList().ops())
                for (auto& line : platform::TextLayout::shownLines(op)) {
                    while (!line.empty() && line.back() == ' ')
                        line.pop_back();
                    if (!line.empty()) // an empty line (between paragraphs) shows nothing
                        set.push_back(std::move(line));
                }
            std::vector<std::string> listed;
            for (const auto& line : text.lines)
                listed.push_back(line.text);
            if (set != listed)
                problems.push_back(detail::describe(text) + " is not broken as the picture sets it");
            // Each line's middle is where the picture sets it in the label's frame.
            const platform::Rect frame = label->convertRectTo(label->bounds(), nullptr);
            const bool turned = std::abs(frame.width() - label->bounds().width()) > 0.5;
            std::vector<double> middles;
            for (const auto& op : context.displayList().ops())
                for (const auto& line : platform::TextLayout::setLines(op))
                    if (!line.text.empty())
                        middles.push_back(line.box.midY() + frame.y() - label->bounds().y());
            for (std::size_t l = 0; !turned && l < text.lines.size() && l < middles.size(); ++l)
                if (std::abs(text.lines[l].middle - middles[l]) > 0.5)
                    problems.push_back(detail::describe(text) + ": line " + std::to_string(l) +
                                       " is placed at " + std::to_string(text.lines[l].middle) +
                                       " points, the picture sets it at " + std::to_string(middles[l]));
        }
        // A control's text goes on the row of the middle of the control's frame (of the part that
        // shows when that middle is cut off).
        if (auto* control = dynamic_cast<const platform::Control*>(text.view.get());
            control && text.kind == platform::PlacedText::Kind::Control && text.lines.size() == 1 &&
            text.lines[0].shows && onItsRow) {
            const platform::Rect frame = control->convertRectTo(control->bounds(), nullptr);
            const auto& line = text.lines[0];
            const int row = int(std::floor(frame.midY() / platform::kCellHeight));
            if (frame.midY() >= text.shown.minY() && frame.midY() < text.shown.maxY() && line.row != row &&
                !heldByAnother(line, row))
                problems.push_back(detail::describe(text) + " is on row " + std::to_string(line.row) +
                                   ", the middle of its control (" + std::to_string(frame.midY()) +
                                   " points) on row " + std::to_string(row));
        }
        for (const auto& line : text.lines) {
            if (!line.shows || text.kind == platform::PlacedText::Kind::Image)
                continue;
            const std::u32string want = platform::detail::decodeUTF8(line.text);
            const int room = canvas.columns() - line.column;
            std::u32string got;
            for (int c = line.column; c < canvas.columns() && got.size() < want.size(); ++c)
                got += canvas.at(c, line.row);
            const bool whole = int(want.size()) <= room;
            const std::u32string firstWord = want.substr(0, want.find(U' '));
            if (whole ? got != want : got.compare(0, firstWord.size(), firstWord) != 0)
                problems.push_back(detail::describe(text) + ": \"" + line.text + "\" is not at row " +
                                   std::to_string(line.row) + ", column " + std::to_string(line.column));
            else if (onItsRow && line.row != line.wantedRow && !heldByAnother(line, line.wantedRow) &&
                     !besideItsLine(line))
                problems.push_back(detail::describe(text) + ": \"" + line.text + "\" is on row " +
                                   std::to_string(line.row) + ", its middle (" + std::to_string(line.middle) +
                                   " points) on row " + std::to_string(line.wantedRow));
        }
    }
    // A page's links that `tap` presses read in brackets.
    std::vector<std::pair<const platform::View*, std::string>> pages; // each view's shown lines
    for (const auto& text : canvas.placedTexts()) {
        if (!text.view || text.view->labelledParts().empty())
            continue;
        auto page =
            std::find_if(pages.begin(), pages.end(), [&](const auto& p) { return p.first == text.view.get(); });
        if (page == pages.end())
            page = pages.insert(pages.end(), {text.view.get(), std::string()});
        for (const auto& line : text.lines)
            if (line.shows)
                page->second += line.text + " ";
    }
    for (const auto& [view, shown] : pages) {
        if (!platform::HitTesting::pressable(*view))
            continue;
        for (const auto& part : view->labelledParts()) {
            const auto words = detail::wordsOf(part.label);
            const auto found = platform::HitTesting::findTappable(part.label);
            if (!found || found->view.get() != view)
                continue; // no touch reaches it: shown bare
            if (!words.empty() && shown.find(words.front()) != std::string::npos &&
                shown.find("[" + words.front()) == std::string::npos)
                problems.push_back("the link \"" + part.label + "\" is not bracketed");
        }
    }
    if (problems.empty())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const auto& p : problems)
        failure << p << "\n";
    return failure << canvas.toString();
}

// No line of the text screen is wider than `columns`.
inline ::testing::AssertionResult noLineWiderThan(int columns) {
    const std::string screen = platform::TextRenderer::renderScreen();
    std::istringstream in(screen);
    int number = 0;
    for (std::string line; std::getline(in, line); ++number)
        if (int(platform::detail::cellLength(line)) > columns)
            return ::testing::AssertionFailure()
                   << "row " << number << " is " << platform::detail::cellLength(line) << " columns wide:\n"
                   << screen;
    return ::testing::AssertionSuccess();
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
