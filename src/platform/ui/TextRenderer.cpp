#include "platform/ui/TextRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <typeinfo>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/Pressable.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScreenPicture.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/TextSupport.h"

namespace platform {
namespace {

// Bounds on what is drawn: a grid larger than this on either axis is cut, and coordinates
// far outside any screen are pinned, so no conversion to int can overflow.
constexpr int kMaxCanvasCells = 2000;
constexpr double kMaxCoordinate = 1e6;

// The screen's own width in columns, and the width asked for (0: the own).
int ownColumns(double width) {
    return int(std::ceil(std::clamp(width, 0.0, kMaxCoordinate) / kCellWidth));
}
int askedColumns = 0;

TextCanvas screenCanvas() {
    const Rect b = Screen::main().bounds();
    const int own = ownColumns(b.width());
    const int columns = askedColumns > 0 ? std::min(askedColumns, own) : own;
    const double cellWidth = columns > 0 && own > 0 ? b.width() / double(columns) : kCellWidth;
    return TextCanvas(columns, int(std::ceil(b.height() / kCellHeight)), cellWidth);
}

Rect wholeOf(const TextCanvas& c) {
    return Rect(0, 0, c.columns() * c.cellWidth(), c.rows() * kCellHeight);
}

// Whether the text screen brackets the words of `view` that `tap` presses: the one rule for
// every caption and page link. A link is bracketed when `tap <its text>` finds this view (a
// touch reaches it there); a control's words when `tap` can press the control.
// `shown` gives the shown views of the list being read, worked out once a link asks for them:
// from that list, not from the screen composed again, whose layout may have made new views
// since (a table makes its section headers again at each layout).
class LazyShownViews {
public:
    explicit LazyShownViews(const DisplayList& list) : list_(list) {}
    const ShownViews& views() {
        if (!views_)
            views_ = Pressable::shownIn(list_);
        return *views_;
    }

private:
    const DisplayList& list_;
    std::optional<ShownViews> views_;
};
bool bracketed(const View& view, LazyShownViews* shown = nullptr, std::string_view linkText = {}) {
    if (!Pressable::pressable(view))
        return false;
    if (!shown)
        return true;
    const auto found = Pressable::findAmong(shown->views(), linkText);
    return found && found->view.get() == &view;
}

// `text` with a bracket round each of `ranges` (byte ranges, in order, not overlapping).
std::string withBrackets(const std::string& text, const std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
    std::string out = text;
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        const std::size_t from = std::min(it->first, text.size()), to = std::min(it->second, text.size());
        if (from >= to)
            continue;
        out.insert(to, "]");
        out.insert(from, "[");
    }
    return out;
}

// A text op's lines as the picture sets them, in screen points. The lines are set upright:
// an op under a turn (a landscape player's label on a portrait screen) shows them across,
// centred where the op lands, as they read with the head turned; under a plain move they land
// where the op does. The one quarter-turn rule of the text screen.
void readText(TextCanvas& canvas, const DrawOp& op, LazyShownViews& shown) {
    DrawOp upright = op;
    upright.rect = Rect(0, 0, op.rect.width(), op.rect.height());
    const Point offset{op.frame.midX() - op.rect.width() / 2, op.frame.midY() - op.rect.height() / 2};
    bool linked = false;
    std::vector<PlacedText::Line> lines;
    for (const auto& set : TextLayout::setLines(upright)) {
        PlacedText::Line line;
        line.middle = set.box.midY() + offset.y;
        line.left = set.box.minX() + offset.x;
        line.right = set.box.maxX() + offset.x;
        line.alignment = op.alignment;
        line.text = set.text;
        if (op.links && op.view) {
            // The links on this line, as byte ranges of the line.
            std::vector<std::pair<std::size_t, std::size_t>> ranges;
            for (const auto& [start, end] : *op.links) {
                const std::size_t from = std::max(start, set.start);
                const std::size_t to = std::min(end, set.start + set.text.size());
                if (from >= to || end > op.text.size() ||
                    !bracketed(*op.view, &shown, std::string_view(op.text).substr(start, end - start)))
                    continue;
                ranges.push_back({from - set.start, to - set.start});
            }
            if (!ranges.empty()) {
                line.text = withBrackets(line.text, ranges);
                linked = true;
            }
        }
        lines.push_back(std::move(line));
    }
    canvas.writeLines(std::move(lines), linked ? PlacedText::Kind::Link : PlacedText::Kind::Label, linked);
}

void readCaption(TextCanvas& canvas, const DrawOp& op, LazyShownViews& shown) {
    const Caption& caption = *op.caption;
    switch (caption.kind) {
    case Caption::Kind::Outline:
        canvas.frame(caption.lines.front().frame);
        return;
    case Caption::Kind::Area:
        canvas.area(caption.lines.front().frame);
        return;
    case Caption::Kind::Image:
        for (const auto& line : caption.lines)
            canvas.writeImageName(line.frame, line.text);
        return;
    case Caption::Kind::Lines: {
        std::vector<PlacedText::Line> lines;
        for (const auto& line : caption.lines) {
            PlacedText::Line placed;
            placed.text = line.text;
            placed.middle = line.frame.midY();
            placed.left = line.frame.minX();
            placed.right = line.frame.maxX();
            placed.alignment = line.alignment;
            lines.push_back(std::move(placed));
        }
        canvas.writeLines(std::move(lines), PlacedText::Kind::Label, false);
        return;
    }
    case Caption::Kind::TapLabel:
        // A slot with nothing drawn in it shows no label: there is nothing there to tap; nor
        // does one that `tap` cannot press.
        if (!op.view || !shown.views().holdingDrawing.contains(op.view.get()) || !Pressable::pressable(*op.view))
            return;
        [[fallthrough]];
    case Caption::Kind::Control:
        for (const auto& line : caption.lines) {
            const bool pressed = !line.pressed.empty() && op.view && bracketed(*op.view);
            const std::string text = pressed ? withBrackets(line.text, line.pressed) : line.text;
            if (caption.inShownPart)
                canvas.writeInShownRect(line.frame, text, line.alignment, pressed);
            else
                canvas.writeInRect(line.frame, text, line.alignment, PlacedText::Kind::Control, pressed);
        }
        return;
    }
}

// The words a picture shows (Image::words), where its op landed: each line's box scaled from the
// picture's points into the op's frame, centred in it.
void readPictureWords(TextCanvas& canvas, const DrawOp& op) {
    const Image& image = *op.image;
    if (!image.wordsShowIn(op.rect))
        return;
    const Size size = image.size();
    const double sx = op.frame.width() / size.width, sy = op.frame.height() / size.height;
    std::vector<PlacedText::Line> lines;
    for (const auto& word : image.words()) {
        const Rect box(op.frame.x() + word.box.x() * sx, op.frame.y() + word.box.y() * sy, word.box.width() * sx,
                       word.box.height() * sy);
        PlacedText::Line placed;
        placed.text = word.text;
        placed.middle = box.midY();
        placed.left = box.minX();
        placed.right = box.maxX();
        placed.alignment = 1;
        lines.push_back(std::move(placed));
    }
    canvas.writeLines(std::move(lines), PlacedText::Kind::Label, false);
}

// The texts of a composed list, in its order, onto `canvas`: the text ops (but those of a view
// whose words stand for them), the words the ops carry (after what the op itself hides), the
// words of the pictures drawn, and the views' backgrounds, which hide what was drawn under them.
// Each op where it landed, within what its clips leave shown.
void readInto(TextCanvas& canvas, const DisplayList& list) {
    const std::unordered_set<const View*> captioned = Pressable::wordsStandForText(list);
    const Rect whole = wholeOf(canvas);
    LazyShownViews shown(list);
    for (const DrawOp& op : list.ops()) {
        if (!op.caption) {
            switch (op.kind) {
            case DrawOp::Kind::FillPath:
            case DrawOp::Kind::Image:
            case DrawOp::Kind::Text:
                break;
            default:
                continue;
            }
        }
        canvas.setOwner(op.view);
        canvas.setShownArea(op.shown.intersection(whole));
        if (op.kind == DrawOp::Kind::FillPath || op.kind == DrawOp::Kind::Image) {
            // A background colour, or a picture without a see-through pixel, hides what lies
            // under it.
            const bool touches = op.view && Pressable::stopsTouches(*op.view);
            if (op.kind == DrawOp::Kind::FillPath && op.background)
                canvas.cover(op.frame.intersection(canvas.shownArea()), touches);
            else if (op.kind == DrawOp::Kind::Image && op.image && op.alpha >= 1)
                canvas.coverWithPicture(op.frame, op.image, touches);
        } else if (op.kind == DrawOp::Kind::Text && !op.caption && !captioned.contains(op.view.get())) {
            readText(canvas, op, shown);
        }
        if (op.caption)
            readCaption(canvas, op, shown);
        if (op.kind == DrawOp::Kind::Image && op.image)
            readPictureWords(canvas, op);
    }
}
} // namespace

// ---- TextCanvas ----

TextCanvas::TextCanvas(int columns, int rows, double cellWidth)
    : columns_(std::clamp(columns, 0, kMaxCanvasCells)), rows_(std::clamp(rows, 0, kMaxCanvasCells)),
      cellWidth_(cellWidth > 0 && std::isfinite(cellWidth) ? cellWidth : kCellWidth),
      shownArea_(0, 0, double(columns_) * cellWidth_, double(rows_) * kCellHeight) {}

TextCanvas::CellRect TextCanvas::cellsFor(const Rect& rect, double cellWidth) {
    // A cell belongs to a rectangle when its centre does, so two rectangles that meet
    // inside a cell never both claim it. A rectangle too small to hold any centre gets the
    // one cell its middle falls into.
    auto pinned = [](double v) { return std::isnan(v) ? 0 : std::clamp(v, -kMaxCoordinate, kMaxCoordinate); };
    auto first = [&](double from, double size) { return int(std::ceil(pinned(from) / size - 0.5)); };
    CellRect r;
    r.left = first(rect.minX(), cellWidth);
    r.right = first(rect.maxX(), cellWidth);
    r.top = first(rect.minY(), kCellHeight);
    r.bottom = first(rect.maxY(), kCellHeight);
    if (rect.width() > 0 && r.right <= r.left) {
        r.left = int(std::floor(pinned(rect.midX()) / cellWidth));
        r.right = r.left + 1;
    }
    if (rect.height() > 0 && r.bottom <= r.top) {
        r.top = int(std::floor(pinned(rect.midY()) / kCellHeight));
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

void TextCanvas::writeLines(std::vector<PlacedText::Line> lines, PlacedText::Kind kind, bool pressable) {
    std::erase_if(lines, [](const PlacedText::Line& l) {
        return l.text.empty() || !std::isfinite(l.middle) || !std::isfinite(l.left) ||
               !std::isfinite(l.right);
    });
    if (lines.empty())
        return;
    for (auto& l : lines) {
        for (char& c : l.text)
            if (c == '\n' || c == '\r' || c == '\t')
                c = ' ';
        l.middle = std::clamp(l.middle, -kMaxCoordinate, kMaxCoordinate);
        l.left = std::clamp(l.left, -kMaxCoordinate, kMaxCoordinate);
        l.right = std::clamp(l.right, l.left, kMaxCoordinate);
    }
    PlacedText text;
    text.view = owner_;
    text.kind = kind;
    text.pressable = pressable;
    text.shown = shownArea_;
    text.lines = std::move(lines);
    text.order = order_++;
    texts_.push_back(std::move(text));
    laidOut_ = false;
}

void TextCanvas::writeInRect(const Rect& rect, std::string_view text, int alignment, PlacedText::Kind kind,
                             bool pressable) {
    if (!(rect.width() > 0 && rect.height() > 0))
        return;
    PlacedText::Line line;
    line.text = std::string(text);
    line.middle = rect.midY();
    line.left = rect.minX();
    line.right = rect.maxX();
    line.alignment = alignment;
    writeLines({std::move(line)}, kind, pressable);
}

void TextCanvas::writeInShownRect(const Rect& rect, std::string_view text, int alignment, bool pressable) {
    const Rect shown =
        shownArea_.intersection(Rect(0, 0, double(columns_) * cellWidth_, double(rows_) * kCellHeight));
    const Rect part = rect.intersection(shown);
    if ((rect.midY() >= shown.minY() && rect.midY() < shown.maxY()) || part.isEmpty()) {
        writeInRect(rect, text, alignment, PlacedText::Kind::Control, pressable);
        return;
    }
    // The middle is cut off: the same line, on the middle of the part that shows.
    writeInRect(Rect(rect.x(), part.y(), rect.width(), part.height()), text, alignment,
                PlacedText::Kind::Control, pressable);
}

void TextCanvas::writeImageName(const Rect& rect, std::string_view text) {
    writeInRect(rect, text, 1, PlacedText::Kind::Image);
}

void TextCanvas::cover(const Rect& rect, bool stopsTouches) {
    if (rect.isEmpty())
        return;
    covers_.push_back({rect, order_++, nullptr, rect, stopsTouches});
    laidOut_ = false;
}

void TextCanvas::coverWithPicture(const Rect& frame, std::shared_ptr<const Image> image, bool stopsTouches) {
    const Rect area = frame.intersection(shownArea_);
    if (area.isEmpty() || !image || image->pixelWidth() <= 0 || image->pixelHeight() <= 0)
        return;
    covers_.push_back({area, order_++, std::move(image), frame, stopsTouches});
    laidOut_ = false;
}

bool TextCanvas::Cover::hides(double x, double y) const {
    if (!(x >= area.minX() && x < area.maxX() && y >= area.minY() && y < area.maxY()))
        return false;
    if (!image)
        return true;
    // The picture's pixel at that point, as the picture is stretched over its frame: a fully
    // opaque one hides what lies under it, a see-through one does not.
    auto pixelAt = [](double offset, double length, int pixels) {
        const double at = length > 0 ? offset / length * pixels : 0;
        return int(std::clamp(std::isfinite(at) ? at : 0.0, 0.0, double(pixels - 1)));
    };
    const int px = pixelAt(x - frame.minX(), frame.width(), image->pixelWidth());
    const int py = pixelAt(y - frame.minY(), frame.height(), image->pixelHeight());
    const auto& pixels = image->pixels();
    const std::size_t alpha = (std::size_t(py) * std::size_t(image->pixelWidth()) + std::size_t(px)) * 4 + 3;
    return alpha < pixels.size() && pixels[alpha] == 255;
}

void TextCanvas::frame(const Rect& rect) {
    frames_.push_back(rect);
    areas_.push_back({rect, true});
    laidOut_ = false;
}

void TextCanvas::area(const Rect& rect) {
    if (rect.isEmpty())
        return;
    areas_.push_back({rect, false});
    laidOut_ = false;
}

const std::vector<PlacedText>& TextCanvas::placedTexts() const {
    layOut();
    return texts_;
}

const std::vector<TextCanvas::Overlap>& TextCanvas::overlaps() const {
    layOut();
    return overlaps_;
}

void TextCanvas::layOut() const {
    if (laidOut_)
        return;
    laidOut_ = true;
    const std::size_t size = std::size_t(columns_) * std::size_t(rows_);
    // Which text wrote each cell (its index + 1; 0 for none or a frame's outline), the middle in
    // the picture of the line written there, and which of the lines that show wrote it (-1: none).
    std::vector<std::size_t> owners;
    std::vector<double> middles;
    std::vector<int> writers;
    auto index = [&](int column, int row) {
        return std::size_t(row) * std::size_t(columns_) + std::size_t(column);
    };
    auto inGrid = [&](int column, int row) {
        return column >= 0 && column < columns_ && row >= 0 && row < rows_;
    };
    // A clear grid with the frames' outlines.
    auto clearGrid = [&] {
        cells_.assign(size, U' ');
        owners.assign(size, 0);
        middles.assign(size, 0);
        writers.assign(size, -1);
        overlaps_.clear();
        for (const Rect& rect : frames_) {
            const CellRect c = cellsFor(rect, cellWidth_);
            if (c.right - c.left < 2 || c.bottom - c.top < 2)
                continue;
            auto put = [&](int column, int row, char32_t ch) {
                if (inGrid(column, row))
                    cells_[index(column, row)] = ch;
            };
            for (int x = c.left; x < c.right; ++x) {
                put(x, c.top, U'-');
                put(x, c.bottom - 1, U'-');
            }
            for (int y = c.top; y < c.bottom; ++y) {
                put(c.left, y, U'|');
                put(c.right - 1, y, U'|');
            }
            for (auto [x, y] : {std::pair{c.left, c.top},
                                {c.right - 1, c.top},
                                {c.left, c.bottom - 1},
                                {c.right - 1, c.bottom - 1}})
                put(x, y, U'+');
        }
    };
    clearGrid();

    // The lines that show: the middle inside the shown area, and no later view covering it.
    struct Item {
        std::size_t text, line;
        double middle, left;
        int id = -1; // among the lines that show (`all` below)
    };
    std::vector<Item> items, images;
    for (std::size_t t = 0; t < texts_.size(); ++t) {
        PlacedText& text = texts_[t];
        for (std::size_t l = 0; l < text.lines.size(); ++l) {
            PlacedText::Line& line = text.lines[l];
            line.shows = false;
            line.row = line.wantedRow = -1;
            const Rect& shown = text.shown;
            if (!(line.middle >= shown.minY() && line.middle < shown.maxY()))
                continue;
            const double from = std::max(line.left, shown.minX()), to = std::min(line.right, shown.maxX());
            const bool across =
                line.right > line.left ? from < to : line.left >= shown.minX() && line.left < shown.maxX();
            if (!across)
                continue;
            const double x = line.right > line.left ? (from + to) / 2 : line.left;
            // A control's words under a view that takes no touches are hidden only when a touch
            // there does not reach the control (what holds the covering view may stop it): the
            // test `tap` makes.
            const bool covered = std::any_of(covers_.begin(), covers_.end(), [&](const Cover& c) {
                if (c.order <= text.order || !c.hides(x, line.middle))
                    return false;
                return text.kind != PlacedText::Kind::Control || c.stopsTouches || !text.view ||
                       !Pressable::touchReaches(*text.view, Point{x, line.middle});
            });
            if (covered)
                continue;
            line.shows = true;
            (text.kind == PlacedText::Kind::Image ? images : items).push_back({t, l, line.middle, line.left});
        }
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.middle != b.middle ? a.middle < b.middle : a.left < b.left;
    });
    // A picture's name stands for the picture where no text lies on it: a text of the name's row
    // of the picture that takes the name's place (a button's title read through the picture
    // laid over it) shows instead. Decided on the places both have at the screen's own width,
    // a column for every kCellWidth points, not on what a narrower grid has room for.
    auto pictureRow = [](double middle) { return int(std::floor(middle / kCellHeight)); };
    auto ownPlace = [](const PlacedText::Line& line) {
        const double width = double(detail::cellLength(line.text)) * kCellWidth;
        const double left = line.alignment == 1   ? (line.left + line.right - width) / 2
                            : line.alignment == 2 ? line.right - width
                                                  : line.left;
        return std::pair{left, left + width};
    };
    std::unordered_map<int, std::vector<std::pair<double, double>>> places; // by row of the picture
    if (!images.empty())
        for (const Item& item : items) {
            const PlacedText::Line& text = texts_[item.text].lines[item.line];
            places[pictureRow(text.middle)].push_back(ownPlace(text));
        }
    std::erase_if(images, [&](const Item& image) {
        PlacedText::Line& name = texts_[image.text].lines[image.line];
        const auto [from, to] = ownPlace(name);
        const auto row = places.find(pictureRow(name.middle));
        const bool taken = row != places.end() && std::any_of(row->second.begin(), row->second.end(), [&](auto place) {
                               return place.first < to && place.second > from;
                           });
        if (taken)
            name.shows = false;
        return taken;
    });

    auto describe = [](const View* v) {
        if (!v)
            return std::string("?");
        auto label = v->accessibilityLabel();
        return label.empty() ? std::string(typeid(*v).name()) : label;
    };
    // The cells a line keeps within: the smallest area holding its middle (a panel inside its
    // outline, a table's row), else the whole grid.
    const CellRect grid{0, 0, columns_, rows_};
    struct Room : CellRect {
        bool outlined = false;
    };
    // A table row's area holds the texts of the views in a table row; a panel drawn over the
    // table (a news panel) keeps its texts to itself.
    auto inTableRow = [](const PlacedText& text) {
        for (const View* v = text.view.get(); v; v = v->superviewPointer())
            if (dynamic_cast<const TableViewCell*>(v))
                return true;
        return false;
    };
    auto roomOf = [&](const PlacedText& text, const PlacedText::Line& line) {
        Room room;
        static_cast<CellRect&>(room) = grid;
        const double x = line.right > line.left ? (line.left + line.right) / 2 : line.left;
        double smallest = std::numeric_limits<double>::infinity();
        const bool rowText = inTableRow(text);
        for (const Area& a : areas_) {
            if (!a.outlined && !rowText)
                continue;
            const double size = a.rect.width() * a.rect.height();
            if (!(x >= a.rect.minX() && x < a.rect.maxX() && line.middle >= a.rect.minY() &&
                  line.middle < a.rect.maxY()) ||
                !(size < smallest))
                continue;
            CellRect c = cellsFor(a.rect, cellWidth_);
            if (a.outlined)
                c = CellRect{c.left + 1, c.top + 1, c.right - 1, c.bottom - 1};
            c = intersect(c, grid);
            if (c.right <= c.left || c.bottom <= c.top)
                continue;
            smallest = size;
            static_cast<CellRect&>(room) = c;
            room.outlined = a.outlined;
        }
        return room;
    };
    // The line's pieces (more than one when it is wider than its room) and where each starts.
    auto piecesOf = [&](const PlacedText::Line& line, const CellRect& room, std::vector<std::u32string>& pieces) {
        const int width = std::max(room.right - room.left, 0);
        std::u32string text = detail::decodeUTF8(line.text);
        pieces = int(text.size()) <= width ? std::vector<std::u32string>{text}
                                           : detail::wrapText(text, std::size_t(std::max(width, 1)));
        for (auto& piece : pieces)
            if (int(piece.size()) > width)
                piece.resize(std::size_t(width));
    };
    auto columnOf = [&](const PlacedText::Line& line, const CellRect& room, const std::u32string& piece) {
        const CellRect c = cellsFor(Rect(line.left, 0, line.right - line.left, 0), cellWidth_);
        const int length = int(piece.size());
        const int width = c.right - c.left;
        int start = line.alignment == 1   ? c.left + (width - length) / 2
                    : line.alignment == 2 ? c.right - length
                                          : c.left;
        return std::clamp(start, room.left, std::max(room.left, room.right - length));
    };
    auto rowsOf = [&](const PlacedText& text, const PlacedText::Line& line, const CellRect& room, int& wanted,
                      int& top, int& bottom) {
        const CellRect area = intersect(cellsFor(text.shown, cellWidth_), room);
        top = area.top;
        bottom = area.bottom;
        wanted = int(std::floor(line.middle / kCellHeight));
        if (bottom > top)
            wanted = std::clamp(wanted, top, bottom - 1);
    };

    // Every line that shows, with its room and the rows it may take: the texts, then the
    // pictures' names. A line whose room leaves it no row does not show.
    struct Placing {
        Item item;
        Room room;
        int wanted = 0, top = 0, bottom = 0;
        int below = 0; // the rows it may take end here: a full panel's texts go on below it
        double left = 0; // where it starts at the screen's own width
        // Where the layout wrote it, in cells counted along the rows (-1: not yet), and whether
        // a part of it was left off the grid.
        long first = -1, last = -1;
        bool cut = false;
    };
    std::vector<Placing> all;
    auto enrol = [&](std::vector<Item>& list) {
        std::erase_if(list, [&](Item& item) {
            PlacedText& text = texts_[item.text];
            PlacedText::Line& line = text.lines[item.line];
            Placing p{item, roomOf(text, line)};
            rowsOf(text, line, p.room, p.wanted, p.top, p.bottom);
            line.wantedRow = p.wanted;
            if (p.bottom <= p.top || line.text.empty()) {
                line.shows = false;
                return true;
            }
            p.below = p.room.outlined ? intersect(cellsFor(text.shown, cellWidth_), grid).bottom : p.bottom;
            p.left = ownPlace(line).first;
            item.id = int(all.size());
            p.item.id = item.id;
            all.push_back(p);
            return false;
        });
    };
    enrol(items);
    enrol(images);

    auto write = [&](int id, int row, int column, const std::u32string& text) {
        Placing& p = all[std::size_t(id)];
        const std::size_t t = p.item.text;
        const double middle = p.item.middle;
        for (char32_t ch : text) {
            if (inGrid(column, row)) {
                const std::size_t at = index(column, row);
                if (owners[at] && owners[at] != t + 1 && ch != U' ')
                    overlaps_.push_back(
                        {column, row, describe(texts_[owners[at] - 1].view.get()), describe(texts_[t].view.get())});
                if (ch != U' ' || !owners[at]) {
                    cells_[at] = ch;
                    owners[at] = t + 1;
                    middles[at] = middle;
                    writers[at] = id;
                }
                const long along = long(at);
                p.first = p.first < 0 ? along : std::min(p.first, along);
                p.last = std::max(p.last, along);
            } else if (ch != U' ') {
                p.cut = true;
            }
            ++column;
        }
    };

    // First each text at its place in the picture, kept apart by moving it to a free row.
    // Whether columns [left, right) of `row`, and the cells right beside them, hold no text.
    auto free = [&](int row, int left, int right) {
        for (int c = std::max(left - 1, 0); c < std::min(right + 1, columns_); ++c)
            if (owners[index(c, row)])
                return false;
        return true;
    };
    // Whether a text that lies lower in the picture than `middle` holds those columns.
    auto heldByALowerText = [&](int row, int left, int right, double middle) {
        for (int c = std::max(left - 1, 0); c < std::min(right + 1, columns_); ++c)
            if (owners[index(c, row)] && middles[index(c, row)] > middle)
                return true;
        return false;
    };
    // Controls first, each on the row of its middle, where a tap lands; then the other texts,
    // whose rows run down the screen as their lines run down the picture, around the controls.
    std::stable_partition(items.begin(), items.end(), [&](const Item& item) {
        return texts_[item.text].kind == PlacedText::Kind::Control;
    });
    int floorRow = 0;
    bool controls = true;
    std::vector<std::u32string> pieces;
    for (const Item& item : items) {
        if (controls && texts_[item.text].kind != PlacedText::Kind::Control) {
            controls = false;
            floorRow = 0;
        }
        const Placing& placing = all[std::size_t(item.id)];
        PlacedText& text = texts_[item.text];
        PlacedText::Line& line = text.lines[item.line];
        const Room& room = placing.room;
        piecesOf(line, room, pieces);
        const int top = placing.top, bottom = placing.bottom;
        int from = controls ? placing.wanted : std::max(placing.wanted, std::min(floorRow, bottom - 1));
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            const int column = columnOf(line, room, pieces[p]);
            const int right = column + int(pieces[p].size());
            int row = -1;
            // A text on its row that lies lower in the picture: the line goes above it when a
            // row is free there (below the texts placed before it).
            if (p == 0 && !controls && !free(from, column, right) &&
                heldByALowerText(from, column, right, line.middle))
                for (int r = from - 1; r >= std::max(top, floorRow) && row < 0; --r)
                    if (free(r, column, right))
                        row = r;
            if (controls && from >= top && from < bottom && free(from, column, right))
                row = from;
            for (int r = from; r < bottom && row < 0; ++r)
                if (free(r, column, right))
                    row = r;
            // None below: the nearest free row above; in a panel that has none left, the first
            // free row below it (its words all show, and none over its border); else its own
            // row, where it overlaps.
            for (int r = from - 1; r >= top && row < 0; --r)
                if (free(r, column, right))
                    row = r;
            for (int r = bottom; room.outlined && r < placing.below && row < 0; ++r)
                if (free(r, column, right))
                    row = r;
            if (row < 0)
                row = std::clamp(from, top, bottom - 1);
            write(item.id, row, column, pieces[p]);
            if (p == 0) {
                line.row = row;
                line.column = column;
            }
            if (!controls)
                floorRow = std::max(floorRow, row);
            from = std::min(row + 1, bottom - 1);
        }
    }
    // A picture's name where no text is.
    for (const Item& item : images) {
        const Placing& placing = all[std::size_t(item.id)];
        PlacedText& text = texts_[item.text];
        PlacedText::Line& line = text.lines[item.line];
        piecesOf(line, placing.room, pieces);
        const int wanted = placing.wanted;
        const int column = pieces.size() == 1 ? columnOf(line, placing.room, pieces[0]) : 0;
        if (pieces.size() != 1 || !free(wanted, column, column + int(pieces[0].size())))
            continue;
        bool blank = true;
        for (int c = column; c < column + int(pieces[0].size()); ++c)
            blank = blank && cells_[index(c, wanted)] == U' ';
        if (!blank)
            continue;
        write(item.id, wanted, column, pieces[0]);
        line.row = wanted;
        line.column = column;
    }

    // Whether that reads whole: every line that shows written in full, where nothing else is;
    // no two lines run together without a blank between; each text row holds one row of the
    // picture, the rows of the picture going down in its order; and within a row of the
    // picture, a line that stands left of another reads before it.
    auto whole = [&] {
        if (!overlaps_.empty())
            return false;
        for (const Placing& p : all)
            if (p.first < 0 || p.cut)
                return false;
        for (int r = 0; r < rows_; ++r) {
            int rowOfPicture = -1;
            for (int c = 0; c < columns_; ++c) {
                const int w = writers[index(c, r)];
                if (w < 0)
                    continue;
                const int wanted = all[std::size_t(w)].wanted;
                if (rowOfPicture >= 0 && wanted != rowOfPicture)
                    return false;
                rowOfPicture = wanted;
                if (c + 1 < columns_) {
                    const int next = writers[index(c + 1, r)];
                    if (next >= 0 && next != w && cells_[index(c, r)] != U' ' &&
                        cells_[index(c + 1, r)] != U' ')
                        return false;
                }
            }
        }
        // Row by row of the picture, each below the text rows the ones before it reach; within
        // one, a line wholly left of another in the picture reads before it.
        std::vector<const Placing*> byRow;
        for (const Placing& p : all)
            byRow.push_back(&p);
        std::stable_sort(byRow.begin(), byRow.end(),
                         [](const Placing* a, const Placing* b) { return a->wanted < b->wanted; });
        auto lineOf = [&](const Placing& p) -> const PlacedText::Line& {
            return texts_[p.item.text].lines[p.item.line];
        };
        long above = -1;
        std::vector<std::pair<double, long>> ends; // a line's right end in the picture, its last cell
        for (std::size_t i = 0, j = 0; i < byRow.size(); i = j) {
            long reaches = above;
            ends.clear();
            for (j = i; j < byRow.size() && byRow[j]->wanted == byRow[i]->wanted; ++j) {
                const Placing& p = *byRow[j];
                if (p.first / columns_ <= above)
                    return false;
                reaches = std::max(reaches, p.last / columns_);
                if (lineOf(p).right > lineOf(p).left)
                    ends.emplace_back(lineOf(p).right, p.last);
            }
            std::sort(ends.begin(), ends.end());
            for (std::size_t e = 1; e < ends.size(); ++e)
                ends[e].second = std::max(ends[e].second, ends[e - 1].second);
            for (std::size_t k = i; k < j; ++k) {
                const auto left = std::upper_bound(ends.begin(), ends.end(),
                                                   std::pair{lineOf(*byRow[k]).left, std::numeric_limits<long>::max()});
                if (left != ends.begin() && std::prev(left)->second >= byRow[k]->first)
                    return false;
            }
            above = reaches;
        }
        return true;
    };
    if (whole())
        return;

    // Else the rows of the picture flow: each row's lines, from the left, at their place in the
    // picture or, when a line before holds it, a blank further on; a line that does not fit
    // what is left of the text row goes on the next. Each row of the picture takes text rows
    // of its own, at the row of its middle when it can: a row pushed down by the ones above
    // it pushes on those below, and at the bottom of what they may take, the rows above move
    // up into the blank rows over them.
    clearGrid();
    for (Placing& p : all) {
        p.first = p.last = -1;
        p.cut = false;
        texts_[p.item.text].lines[p.item.line].row = -1;
    }
    std::vector<int> order(all.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const Placing &pa = all[std::size_t(a)], &pb = all[std::size_t(b)];
        return pa.wanted != pb.wanted ? pa.wanted < pb.wanted : pa.left < pb.left;
    });
    struct Piece {
        int id;
        std::u32string text;
        int column;      // its place in the picture
        int left, right; // the columns of its room
    };
    struct Band {
        int wanted = 0, top = 0, bottom = 0, row = 0;
        std::vector<std::vector<Piece>> lines;
    };
    std::vector<Band> bands;
    for (std::size_t i = 0; i < order.size();) {
        Band band;
        band.wanted = all[std::size_t(order[i])].wanted;
        band.top = std::numeric_limits<int>::min();
        band.bottom = std::numeric_limits<int>::max();
        band.lines.emplace_back();
        // The lines a text row takes: as many as fit side by side, a blank between.
        int packed = 0;
        for (; i < order.size() && all[std::size_t(order[i])].wanted == band.wanted; ++i) {
            const Placing& p = all[std::size_t(order[i])];
            const PlacedText::Line& line = texts_[p.item.text].lines[p.item.line];
            band.top = std::max(band.top, p.top);
            band.bottom = std::min(band.bottom, p.below);
            piecesOf(line, p.room, pieces);
            for (auto& piece : pieces) {
                const int length = int(piece.size());
                int start = band.lines.back().empty() ? p.room.left : std::max(p.room.left, packed + 1);
                if (!band.lines.back().empty() && start + length > p.room.right) {
                    band.lines.emplace_back();
                    start = p.room.left;
                }
                const int column = columnOf(line, p.room, piece);
                band.lines.back().push_back({order[i], std::move(piece), column, p.room.left, p.room.right});
                packed = start + length;
            }
        }
        // On its text row each line at its place, moved right past the one before it, then back
        // left as far as the end of its room, or the line after it, needs.
        for (auto& line : band.lines) {
            auto length = [](const Piece& piece) { return int(piece.text.size()); };
            int end = std::numeric_limits<int>::min() / 2;
            for (Piece& piece : line) {
                piece.column = std::max(piece.column, end + 1);
                end = piece.column + length(piece);
            }
            int next = std::numeric_limits<int>::max() / 2;
            for (auto piece = line.rbegin(); piece != line.rend(); ++piece) {
                piece->column = std::min({piece->column, piece->right - length(*piece), next - 1 - length(*piece)});
                next = piece->column;
            }
            end = std::numeric_limits<int>::min() / 2;
            for (Piece& piece : line) {
                piece.column = std::max({piece.column, piece.left, end + 1});
                end = piece.column + length(piece);
            }
        }
        bands.push_back(std::move(band));
    }
    // Down from the top, each row of the picture at its own row or below the one before it;
    // then up from the bottom, within the rows each may take; then down again, where the rows
    // above reach further than that.
    auto height = [](const Band& b) { return int(b.lines.size()); };
    int reached = std::numeric_limits<int>::min();
    for (Band& b : bands) {
        b.row = std::max({b.wanted, b.top, reached});
        reached = b.row + height(b);
    }
    int limit = std::numeric_limits<int>::max();
    for (auto b = bands.rbegin(); b != bands.rend(); ++b) {
        b->row = std::min({b->row, b->bottom - height(*b), limit - height(*b)});
        limit = b->row;
    }
    reached = std::numeric_limits<int>::min();
    for (Band& b : bands) {
        b.row = std::max({b.row, b.top, reached});
        reached = b.row + height(b);
    }
    for (const Band& b : bands)
        for (int l = 0; l < height(b); ++l) {
            // A row of the picture with more lines than its rows can hold: its last lines share
            // its last row, and the overlap is noted.
            const int row = std::min(b.row + l, std::min(b.bottom, rows_) - 1);
            for (const Piece& piece : b.lines[std::size_t(l)]) {
                write(piece.id, row, piece.column, piece.text);
                PlacedText::Line& line = texts_[all[std::size_t(piece.id)].item.text]
                                             .lines[all[std::size_t(piece.id)].item.line];
                if (line.row < 0) {
                    line.row = row;
                    line.column = piece.column;
                }
            }
        }
}

char32_t TextCanvas::at(int column, int row) const {
    layOut();
    if (column < 0 || column >= columns_ || row < 0 || row >= rows_)
        return U' ';
    return cells_[std::size_t(row) * std::size_t(columns_) + std::size_t(column)];
}

std::string TextCanvas::row(int index) const {
    layOut();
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
    readInto(canvas, ScreenPicture::composeScreen());
    return canvas;
}

TextCanvas TextRenderer::read(const DisplayList& list, int columns, int rows, double cellWidth) {
    TextCanvas canvas(columns, rows, cellWidth);
    readInto(canvas, list);
    return canvas;
}

void TextRenderer::setColumns(int columns) {
    askedColumns = std::clamp(columns, 0, kMaxCanvasCells);
}

int TextRenderer::columns() {
    return screenCanvas().columns();
}

std::vector<PlacedText> TextRenderer::placedTexts() {
    return renderCanvas().placedTexts();
}

std::string TextRenderer::renderScreen() {
    return renderCanvas().toString();
}

TextCanvas TextRenderer::renderView(const View& root, Size size) {
    auto cells = [](double points, double cell) {
        return int(std::ceil(std::clamp(points, 0.0, kMaxCoordinate) / cell));
    };
    View& tree = const_cast<View&>(root);
    tree.layoutIfNeeded();
    GraphicsContext g(size);
    const Rect placed = root.convertRectTo(root.bounds(), nullptr);
    g.translateCTM(-placed.x(), -placed.y());
    g.replay(ScreenPicture::compose(tree));
    return read(g.displayList(), cells(size.width, kCellWidth), cells(size.height, kCellHeight));
}

std::vector<TextCanvas::Overlap> TextRenderer::overlaps() {
    return renderCanvas().overlaps();
}

} // namespace platform
