#include "platform/ui/TextRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <typeinfo>

#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextSupport.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

constexpr double kMinimumVisibleAlpha = 0.01;
// Bounds on what is drawn: a grid larger than this on either axis is cut, and coordinates
// far outside any screen are pinned, so no conversion to int can overflow.
constexpr int kMaxCanvasCells = 2000;
constexpr double kMaxCoordinate = 1e6;

bool invisible(const View& v) {
    return v.isHidden() || v.alpha() < kMinimumVisibleAlpha;
}

struct Offset {
    double x = 0, y = 0;
};

// A labelled view that `tap` presses by its label although it is no control (the banner slot
// a person taps by "Ad"): its content is whatever it holds, so the text screen marks it with
// its bracketed label on its top row, at its right end, over what it holds.
bool tappedByItsLabel(const View& view) {
    if (view.accessibilityLabel().empty() || dynamic_cast<const Control*>(&view))
        return false;
    for (const View* v = &view; v; v = v->superviewPointer())
        if (dynamic_cast<const TableViewCell*>(v))
            return false; // a table row is tapped by the texts it shows
    return TextRenderer::pressable(view);
}

// What the clipping views leave shown: in cells, and in points.
struct Clip {
    TextCanvas::CellRect cells;
    Rect area;
};

void drawTree(TextCanvas& canvas, const View& view, const Clip& clip, Offset offset) {
    if (invisible(view))
        return;
    Rect rect = view.convertRectTo(view.bounds(), nullptr).offsetBy(-offset.x, -offset.y);
    canvas.setClip(clip.cells, clip.area);
    canvas.setOwner(&view);
    if (view.backgroundColor().alpha > 0 && !dynamic_cast<const Window*>(&view))
        canvas.fill(TextCanvas::intersect(clip.cells, TextCanvas::cellsFor(rect)), U' ');
    view.drawText(canvas, rect);
    const Clip inner = view.clipsToBounds()
                           ? Clip{TextCanvas::intersect(clip.cells, TextCanvas::cellsFor(rect)),
                                  clip.area.intersection(rect)}
                           : clip;
    auto subviews = view.subviews();
    for (const auto& sub : subviews)
        drawTree(canvas, *sub, inner, offset);
    canvas.setClip(clip.cells, clip.area);
    if (tappedByItsLabel(view))
        canvas.writeInRect(Rect(rect.x(), rect.y(), rect.width(), std::min(rect.height(), kCellHeight)),
                           "[" + view.accessibilityLabel() + "]", 2);
}

TextCanvas screenCanvas() {
    Rect b = Screen::main().bounds();
    return TextCanvas(int(std::ceil(b.width() / kCellWidth)), int(std::ceil(b.height() / kCellHeight)));
}

TextCanvas::CellRect full(const TextCanvas& c) {
    return {0, 0, c.columns(), c.rows()};
}

Rect pointsOf(TextCanvas::CellRect cells) {
    return Rect(cells.left * kCellWidth, cells.top * kCellHeight, (cells.right - cells.left) * kCellWidth,
                (cells.bottom - cells.top) * kCellHeight);
}

Clip wholeOf(const TextCanvas& c) {
    return {full(c), pointsOf(full(c))};
}

// Visible views of a tree, front-most first.
void collectFrontToBack(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<View>>& out) {
    if (invisible(*view))
        return;
    auto subviews = view->subviews();
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
        collectFrontToBack(*it, out);
    out.push_back(view);
}

std::shared_ptr<TableViewCell> enclosingCell(const std::shared_ptr<View>& view) {
    for (auto v = view; v; v = v->superview())
        if (auto cell = std::dynamic_pointer_cast<TableViewCell>(v))
            return cell;
    return nullptr;
}

std::shared_ptr<Control> firstControl(const std::shared_ptr<View>& root) {
    std::vector<std::shared_ptr<View>> all;
    collectFrontToBack(root, all);
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (auto c = std::dynamic_pointer_cast<Control>(*it);
            c && c->isEnabled() && c->isUserInteractionEnabled())
            return c;
    return nullptr;
}

Point centerInBase(const View& v) {
    return v.convertPointTo(Point{v.bounds().midX(), v.bounds().midY()}, nullptr);
}

// Points across the shown part of a control that a touch may try, per side.
constexpr int kTouchGrid = 5;

// Where a touch reaches `target` within `area` (in the target's own coordinates), in window
// points: the middle of the part of `area` that shows (inside the window and every ancestor
// that clips) when a touch there reaches the target, else the first of a grid of points over
// that part that does. A control partly off screen or partly covered is touched where it
// shows. nullopt when no touch reaches it.
std::optional<Point> touchPoint(Window& window, const View& target, const Rect& area) {
    Rect shown = target.convertRectTo(area, nullptr);
    for (auto ancestor = target.superview(); ancestor; ancestor = ancestor->superview())
        if (ancestor->clipsToBounds())
            shown = shown.intersection(ancestor->convertRectTo(ancestor->bounds(), nullptr));
    shown = shown.intersection(window.convertRectTo(window.bounds(), nullptr));
    if (shown.isEmpty())
        return std::nullopt;
    auto reaches = [&](Point p) {
        auto hit = window.hitTest(window.convertPointFrom(p, nullptr), nullptr);
        return hit && hit->isDescendantOf(&target);
    };
    if (reaches(shown.center()))
        return shown.center();
    for (int row = 0; row < kTouchGrid; ++row)
        for (int column = 0; column < kTouchGrid; ++column) {
            Point p{shown.minX() + shown.width() * (column + 0.5) / kTouchGrid,
                    shown.minY() + shown.height() * (row + 0.5) / kTouchGrid};
            if (reaches(p))
                return p;
        }
    return std::nullopt;
}

} // namespace

// ---- TextCanvas ----

TextCanvas::TextCanvas(int columns, int rows)
    : columns_(std::clamp(columns, 0, kMaxCanvasCells)), rows_(std::clamp(rows, 0, kMaxCanvasCells)),
      cells_(std::size_t(columns_) * std::size_t(rows_), U' '),
      owners_(cells_.size()), clip_{0, 0, columns_, rows_}, shownArea_(pointsOf(clip_)) {}

void TextCanvas::setClip(CellRect clip) {
    setClip(clip, pointsOf(clip));
}

void TextCanvas::setClip(CellRect clip, const Rect& shownArea) {
    clip_ = clip;
    shownArea_ = shownArea;
}

TextCanvas::CellRect TextCanvas::cellsFor(const Rect& rect) {
    // A cell belongs to a rectangle when its centre does, so two rectangles that meet
    // inside a cell never both claim it. A rectangle too small to hold any centre gets the
    // one cell its middle falls into.
    auto first = [](double from, double size) {
        if (std::isnan(from))
            from = 0;
        return int(std::ceil(std::clamp(from, -kMaxCoordinate, kMaxCoordinate) / size - 0.5));
    };
    CellRect r;
    r.left = first(rect.minX(), kCellWidth);
    r.right = first(rect.maxX(), kCellWidth);
    r.top = first(rect.minY(), kCellHeight);
    r.bottom = first(rect.maxY(), kCellHeight);
    if (rect.width() > 0 && r.right <= r.left) {
        r.left = int(std::floor(std::clamp(rect.midX(), -kMaxCoordinate, kMaxCoordinate) / kCellWidth));
        r.right = r.left + 1;
    }
    if (rect.height() > 0 && r.bottom <= r.top) {
        r.top = int(std::floor(std::clamp(rect.midY(), -kMaxCoordinate, kMaxCoordinate) / kCellHeight));
        r.bottom = r.top + 1;
    }
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

TextCanvas::CellRect TextCanvas::intersect(CellRect a, CellRect b) {
    CellRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

void TextCanvas::put(int column, int row, char32_t ch) {
    if (column < clip_.left || column >= clip_.right || row < clip_.top || row >= clip_.bottom)
        return;
    if (column < 0 || column >= columns_ || row < 0 || row >= rows_)
        return;
    std::size_t index = std::size_t(row) * std::size_t(columns_) + std::size_t(column);
    if (ch == U' ') {
        cells_[index] = ch;
        owners_[index] = {};
        return;
    }
    CellOwner below = owners_[index];
    if (cells_[index] != U' ' && below.view && below.view != owner_) {
        if (below.imageName)
            eraseImageName(row, below.view);
        else
            noteOverlap(column, row, below.view);
    } else if (cells_[index] == U' ' && !writingImageName_) {
        // Text that runs into a neighbour's text reads as one word: as bad as an overlap.
        for (int neighbour : {column - 1, column + 1}) {
            if (neighbour < 0 || neighbour >= columns_)
                continue;
            std::size_t at = std::size_t(row) * std::size_t(columns_) + std::size_t(neighbour);
            if (cells_[at] != U' ' && owners_[at].view && owners_[at].view != owner_ &&
                !owners_[at].imageName)
                noteOverlap(column, row, owners_[at].view);
        }
    }
    cells_[index] = ch;
    owners_[index] = {owner_, writingImageName_, writingLineMiddle_};
}

void TextCanvas::noteOverlap(int column, int row, const View* below) {
    auto describe = [](const View* v) {
        if (!v)
            return std::string("?");
        auto label = v->accessibilityLabel();
        return label.empty() ? std::string(typeid(*v).name()) : label;
    };
    overlaps_.push_back(Overlap{column, row, describe(below), describe(owner_)});
}

void TextCanvas::eraseImageName(int row, const View* view) {
    for (int c = 0; c < columns_; ++c) {
        std::size_t at = std::size_t(row) * std::size_t(columns_) + std::size_t(c);
        if (owners_[at].view == view && owners_[at].imageName) {
            cells_[at] = U' ';
            owners_[at] = {};
        }
    }
}

void TextCanvas::writeImageName(const Rect& rect, std::string_view text) {
    CellRect cells = intersect(intersect(cellsFor(rect), clip_), CellRect{0, 0, columns_, rows_});
    int row = cells.top + (cells.bottom - cells.top - 1) / 2;
    if (cells.right <= cells.left || cells.bottom <= cells.top)
        return;
    for (int c = cells.left; c < cells.right; ++c)
        if (at(c, row) != U' ')
            return;
    writingImageName_ = true;
    writeInRect(rect, text, 1);
    writingImageName_ = false;
}

void TextCanvas::write(int column, int row, std::string_view text) {
    for (char32_t ch : detail::decodeUTF8(text)) {
        if (ch == U'\n' || ch == U'\r' || ch == U'\t')
            ch = U' ';
        put(column++, row, ch);
    }
}

void TextCanvas::writeInRect(const Rect& rect, std::string_view text, int alignment) {
    CellRect cells = cellsFor(rect);
    int width = cells.right - cells.left;
    if (width <= 0 || cells.bottom <= cells.top)
        return;
    std::u32string line = detail::decodeUTF8(text);
    for (auto& ch : line)
        if (ch == U'\n' || ch == U'\r' || ch == U'\t')
            ch = U' ';
    if (int(line.size()) > width)
        line.resize(std::size_t(width));
    int free = width - int(line.size());
    int start = cells.left + (alignment == 1 ? free / 2 : alignment == 2 ? free : 0);
    int row = cells.top + (cells.bottom - cells.top - 1) / 2;
    makeRoomFor(row, start, start + int(line.size()));
    for (char32_t ch : line)
        put(start++, row, ch);
}

void TextCanvas::writeInShownRect(const Rect& rect, std::string_view text, int alignment) {
    CellRect cells = cellsFor(rect);
    CellRect area = intersect(clip_, CellRect{0, 0, columns_, rows_});
    int middle = cells.top + (cells.bottom - cells.top - 1) / 2;
    // The rows of the part of `rect` that shows, in points; a sliver thinner than a row still
    // gets the row it lies in.
    double top = std::max(rect.minY(), double(area.top) * kCellHeight);
    double bottom = std::min(rect.maxY(), double(area.bottom) * kCellHeight);
    if ((middle >= area.top && middle < area.bottom) || !(bottom > top)) {
        writeInRect(rect, text, alignment);
        return;
    }
    // The middle row is cut off: the same line, on the middle row of the part that shows.
    int row = std::clamp(int(std::floor((top + bottom) / 2 / kCellHeight)), area.top, area.bottom - 1);
    writeInRect(Rect(rect.x(), double(row) * kCellHeight, rect.width(), kCellHeight), text, alignment);
}

Rect TextCanvas::widenedInShownArea(const Rect& rect, double width) const {
    const CellRect area = intersect(clip_, CellRect{0, 0, columns_, rows_});
    const double least = area.left * kCellWidth, most = area.right * kCellWidth - width;
    const double x = std::max(least, std::min(rect.midX() - width / 2, most));
    return Rect(x, rect.y(), width, rect.height());
}

std::vector<TextCanvas::PlacedLine> TextCanvas::placedLines(const Rect& rect, std::string_view text,
                                                            int maxLines, int alignment,
                                                            CellRect& cells) const {
    cells = cellsFor(rect);
    const int width = cells.right - cells.left;
    const int height = cells.bottom - cells.top;
    if (width <= 0 || height <= 0)
        return {};
    std::vector<std::u32string> lines;
    if (maxLines == 1) {
        std::u32string one = detail::decodeUTF8(text);
        for (auto& ch : one)
            if (ch == U'\n' || ch == U'\r' || ch == U'\t')
                ch = U' ';
        lines.push_back(one);
    } else {
        lines = detail::wrapText(detail::decodeUTF8(text), std::size_t(width));
    }
    const int allowed = maxLines > 0 ? std::min(maxLines, height) : height;
    if (int(lines.size()) > allowed)
        lines.resize(std::size_t(allowed));
    std::vector<PlacedLine> placed;
    placed.reserve(lines.size());
    for (auto& line : lines) {
        if (int(line.size()) > width)
            line.resize(std::size_t(width));
        const int free = width - int(line.size());
        placed.push_back({cells.left + (alignment == 1   ? free / 2
                                        : alignment == 2 ? free
                                                         : 0),
                          std::move(line)});
    }
    return placed;
}

void TextCanvas::writeWrapped(const Rect& rect, std::string_view text, int maxLines, int alignment) {
    CellRect cells;
    const std::vector<PlacedLine> lines = placedLines(rect, text, maxLines, alignment, cells);
    const int first = cells.top + (cells.bottom - cells.top - int(lines.size())) / 2;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int row = first + int(i);
        int col = lines[i].column;
        makeRoomFor(row, col, col + int(lines[i].text.size()));
        for (char32_t ch : lines[i].text)
            put(col++, row, ch);
    }
}

void TextCanvas::writeLabel(const Rect& rect, std::string_view text, int maxLines, int alignment) {
    CellRect cells;
    const std::vector<PlacedLine> lines = placedLines(rect, text, maxLines, alignment, cells);
    if (lines.empty())
        return;
    const CellRect area = intersect(clip_, CellRect{0, 0, columns_, rows_});
    // The picture sets the lines one under the other, the block's middle on the rect's middle.
    const double rectMiddle =
        std::isnan(rect.midY()) ? 0 : std::clamp(rect.midY(), -kMaxCoordinate, kMaxCoordinate);
    const double blockTop = rectMiddle - double(lines.size()) * kCellHeight / 2;
    int previous = std::numeric_limits<int>::min();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const PlacedLine& line = lines[i];
        const int left = line.column;
        const double middle = blockTop + (double(i) + 0.5) * kCellHeight;
        int row = int(std::floor(middle / kCellHeight));
        // A line whose middle shows stays on a row of the clip, though the clip's edge cuts its
        // own row short of half.
        if (middle >= shownArea_.minY() && middle < shownArea_.maxY() && area.bottom > area.top)
            row = std::clamp(row, area.top, area.bottom - 1);
        row = freeRowFor(row, left, left + int(line.text.size()), middle, previous);
        writingLineMiddle_ = middle;
        int col = left;
        for (char32_t ch : line.text)
            put(col++, row, ch);
        writingLineMiddle_ = std::numeric_limits<double>::quiet_NaN();
        previous = row;
    }
}

bool TextCanvas::rowTaken(int row, int left, int right, const View* self, double selfMiddle,
                          double& middle) const {
    if (row < 0 || row >= rows_)
        return false;
    for (int c = 0; c < columns_; ++c) {
        const std::size_t at = std::size_t(row) * std::size_t(columns_) + std::size_t(c);
        const CellOwner& other = owners_[at];
        if (cells_[at] == U' ' || !other.view || other.imageName ||
            (other.view == self && other.lineMiddle == selfMiddle))
            continue;
        const double there =
            std::isnan(other.lineMiddle) ? (double(row) + 0.5) * kCellHeight : other.lineMiddle;
        // A text in the way, or one a whole row above or below in the picture: beside it, the
        // line would read as one line with it.
        if ((c >= left - 1 && c <= right) || std::abs(there - selfMiddle) >= kCellHeight) {
            middle = there;
            return true;
        }
    }
    return false;
}

int TextCanvas::nextFreeRow(int row, int step, int left, int right, const View* self, double middle,
                            int after) const {
    const CellRect area = intersect(clip_, CellRect{0, 0, columns_, rows_});
    for (int r = row + step; r >= area.top && r < area.bottom && r > after; r += step) {
        double other = 0;
        if (!rowTaken(r, left, right, self, middle, other))
            return r;
        // Going past a text that lies further on in that direction would swap their order.
        if (step > 0 ? other > middle : other < middle)
            break;
    }
    return row;
}

int TextCanvas::freeRowFor(int row, int left, int right, double middle, int after) const {
    if (row <= after)
        row = after + 1;
    const CellRect area = intersect(clip_, CellRect{0, 0, columns_, rows_});
    double taken = 0;
    if (row < area.top || row >= area.bottom || !rowTaken(row, left, right, owner_, middle, taken))
        return row;
    return nextFreeRow(row, middle >= taken ? 1 : -1, left, right, owner_, middle, after);
}

void TextCanvas::makeRoomFor(int row, int left, int right) {
    if (row < 0 || row >= rows_ || writingImageName_)
        return;
    for (int c = std::max(left - 1, 0); c < std::min(right + 1, columns_); ++c) {
        const std::size_t at = std::size_t(row) * std::size_t(columns_) + std::size_t(c);
        const CellOwner other = owners_[at];
        if (cells_[at] != U' ' && other.view && other.view != owner_ && !other.imageName &&
            !std::isnan(other.lineMiddle))
            moveLabelLine(row, other.view, other.lineMiddle);
    }
}

void TextCanvas::moveLabelLine(int row, const View* view, double middle) {
    auto ofTheLine = [&](int column) {
        const CellOwner& o = owners_[std::size_t(row) * std::size_t(columns_) + std::size_t(column)];
        return o.view == view && o.lineMiddle == middle;
    };
    int first = -1, last = -1;
    for (int c = 0; c < columns_; ++c)
        if (ofTheLine(c)) {
            if (first < 0)
                first = c;
            last = c;
        }
    if (first < 0)
        return;
    const int step = middle >= (double(row) + 0.5) * kCellHeight ? 1 : -1;
    const int to = nextFreeRow(row, step, first, last + 1, view, middle, std::numeric_limits<int>::min());
    if (to == row)
        return; // no room: the text written next overlaps it, and the overlap is noted
    std::u32string line;
    for (int c = first; c <= last; ++c) {
        const std::size_t at = std::size_t(row) * std::size_t(columns_) + std::size_t(c);
        line += ofTheLine(c) ? cells_[at] : U' ';
        if (ofTheLine(c)) {
            cells_[at] = U' ';
            owners_[at] = {};
        }
    }
    // The line keeps its columns, which showed where it was: only its row changes.
    const View* writing = owner_;
    const CellRect clip = clip_;
    owner_ = view;
    writingLineMiddle_ = middle;
    clip_ = CellRect{0, clip.top, columns_, clip.bottom};
    int column = first;
    for (char32_t ch : line)
        put(column++, to, ch);
    clip_ = clip;
    owner_ = writing;
    writingLineMiddle_ = std::numeric_limits<double>::quiet_NaN();
}

void TextCanvas::fill(CellRect cells, char32_t ch) {
    cells = intersect(intersect(cells, clip_), CellRect{0, 0, columns_, rows_});
    // What a later view covers cannot be seen: overlaps found there go with it.
    std::erase_if(overlaps_, [&](const Overlap& o) {
        return o.row >= cells.top && o.row < cells.bottom && o.column >= cells.left && o.column < cells.right;
    });
    for (int r = cells.top; r < cells.bottom; ++r)
        for (int c = cells.left; c < cells.right; ++c)
            put(c, r, ch);
}

void TextCanvas::frame(const Rect& rect) {
    CellRect c = cellsFor(rect);
    if (c.right - c.left < 2 || c.bottom - c.top < 2)
        return;
    CellRect visible = intersect(c, CellRect{0, 0, columns_, rows_});
    for (int x = visible.left; x < visible.right; ++x) {
        put(x, c.top, U'-');
        put(x, c.bottom - 1, U'-');
    }
    for (int y = visible.top; y < visible.bottom; ++y) {
        put(c.left, y, U'|');
        put(c.right - 1, y, U'|');
    }
    for (auto [x, y] : {std::pair{c.left, c.top},
                        {c.right - 1, c.top},
                        {c.left, c.bottom - 1},
                        {c.right - 1, c.bottom - 1}})
        put(x, y, U'+');
}

char32_t TextCanvas::at(int column, int row) const {
    if (column < 0 || column >= columns_ || row < 0 || row >= rows_)
        return U' ';
    return cells_[std::size_t(row) * std::size_t(columns_) + std::size_t(column)];
}

std::string TextCanvas::row(int index) const {
    if (index < 0 || index >= rows_)
        return {};
    std::u32string line(cells_.begin() + std::ptrdiff_t(index) * columns_,
                        cells_.begin() + std::ptrdiff_t(index + 1) * columns_);
    while (!line.empty() && line.back() == U' ')
        line.pop_back();
    return detail::encodeUTF8(line);
}

std::string TextCanvas::toString() const {
    std::vector<std::string> lines;
    for (int r = 0; r < rows_; ++r)
        lines.push_back(row(r));
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += '\n';
        out += lines[i];
    }
    return out;
}

// ---- TextRenderer ----

TextCanvas TextRenderer::renderCanvas() {
    TextCanvas canvas = screenCanvas();
    if (auto window = Application::shared().keyWindow()) {
        window->layoutIfNeeded();
        drawTree(canvas, *window, wholeOf(canvas), {});
    }
    for (const auto& alert : Application::shared().visibleAlerts()) {
        alert->layoutIfNeeded();
        drawTree(canvas, *alert, wholeOf(canvas), {});
    }
    canvas.setClip(full(canvas));
    return canvas;
}

std::string TextRenderer::renderScreen() {
    return renderCanvas().toString();
}

TextCanvas TextRenderer::renderView(const View& root, Size size) {
    auto cells = [](double points, double cell) {
        return int(std::ceil(std::clamp(points, 0.0, kMaxCoordinate) / cell));
    };
    TextCanvas canvas(cells(size.width, kCellWidth), cells(size.height, kCellHeight));
    const_cast<View&>(root).layoutIfNeeded();
    Rect placed = root.convertRectTo(root.bounds(), nullptr);
    drawTree(canvas, root, wholeOf(canvas), {placed.x(), placed.y()});
    canvas.setClip(full(canvas));
    return canvas;
}

bool TextRenderer::pressable(const View& view) {
    if (auto* control = dynamic_cast<const Control*>(&view); control && !control->isEnabled())
        return false;
    // An alert is modal: while one shows, only its own views take taps.
    auto alerts = Application::shared().visibleAlerts();
    if (!alerts.empty() && !view.isDescendantOf(alerts.back().get()))
        return false;
    for (const View* v = &view; v; v = v->superviewPointer())
        if (invisible(*v) || !v->isUserInteractionEnabled())
            return false;
    return true;
}

std::optional<TappableElement> TextRenderer::findTappable(std::string_view label) {
    auto& app = Application::shared();
    auto alerts = app.visibleAlerts();
    if (!alerts.empty()) {
        // An alert is modal: only its own views can be tapped.
        auto alert = alerts.back();
        alert->layoutIfNeeded();
        std::vector<std::shared_ptr<View>> views;
        collectFrontToBack(alert, views);
        for (const auto& v : views) {
            auto control = std::dynamic_pointer_cast<Control>(v);
            if (control && pressable(*control) && v->accessibilityLabel() == label)
                return TappableElement{v, centerInBase(*v), std::string(label)};
        }
        return std::nullopt;
    }
    auto window = app.keyWindow();
    if (!window)
        return std::nullopt;
    window->layoutIfNeeded();
    std::vector<std::shared_ptr<View>> views;
    collectFrontToBack(window, views);
    for (const auto& v : views) {
        // A segment of a segmented control, by its own label.
        if (auto segments = std::dynamic_pointer_cast<SegmentedControl>(v);
            segments && segments->isEnabled() && segments->isUserInteractionEnabled())
            for (int i = 0; i < segments->numberOfSegments(); ++i)
                if (segments->isEnabledForSegmentAtIndex(i) &&
                    segments->accessibilityLabelForSegmentAtIndex(i) == label)
                    if (auto at = touchPoint(*window, *segments, segments->rectForSegmentAtIndex(i)))
                        return TappableElement{segments, *at, std::string(label)};
        // A part of a view known by a label of its own (a page's link, by its text).
        if (v->isUserInteractionEnabled())
            for (const auto& part : v->labelledParts())
                if (part.label == label)
                    if (auto at = touchPoint(*window, *v, part.area))
                        return TappableElement{v, *at, std::string(label)};
        if (v->accessibilityLabel() != label)
            continue;
        std::shared_ptr<View> target;
        if (auto control = std::dynamic_pointer_cast<Control>(v)) {
            if (pressable(*control))
                target = control;
        } else if (auto cell = enclosingCell(v)) {
            // A label in a table row: the row's control when it has one (a settings switch),
            // else the row itself.
            target = firstControl(cell->sharedContentView());
            if (!target)
                target = cell;
        } else if (v->isUserInteractionEnabled() && !v->accessibilityLabel().empty()) {
            target = v;
        }
        if (!target)
            continue;
        // The element must be reachable: a touch on the part of it that shows has to land on it.
        if (auto at = touchPoint(*window, *target, target->bounds()))
            return TappableElement{target, *at, std::string(label)};
    }
    return std::nullopt;
}

bool TextRenderer::tap(std::string_view label) {
    auto element = findTappable(label);
    if (!element)
        return false;
    auto hit = Application::shared().simulateTap(element->center);
    return hit && hit->isDescendantOf(element->view.get());
}

std::vector<TextCanvas::Overlap> TextRenderer::overlaps() {
    return renderCanvas().overlaps();
}

std::vector<TextRenderer::RowMatch> TextRenderer::findRows(std::string_view text) {
    std::vector<RowMatch> out;
    auto window = Application::shared().keyWindow();
    if (!window)
        return out;
    window->layoutIfNeeded();
    std::vector<std::shared_ptr<View>> views;
    collectFrontToBack(window, views);
    for (const auto& v : views) {
        auto table = std::dynamic_pointer_cast<TableView>(v);
        if (!table)
            continue;
        auto rows = table->indexPathsOfRowsWithText(text);
        if (!rows.empty())
            out.push_back(RowMatch{table, std::move(rows)});
    }
    return out;
}

} // namespace platform
