#pragma once
// Draws what is on screen as a grid of characters: the key window's view tree (presented
// screens included, as they live in the window), then the shown alerts on top. `ferrowick`
// prints it; tests read it.
//
// Scale: a row is kCellHeight points high, so a phone screen of 480 points has 30 rows and a
// tablet's 1024 has 64. The grid is as wide as it is shown: TextRenderer::setColumns sets it
// (the runner passes the terminal's width); by default, and at most, a column is kCellWidth
// points wide, so a phone screen of 320 points is 80 columns and a tablet's 768 is 192. A point
// (x, y) of the window falls into column floor(x / cellWidth) and row floor(y / kCellHeight).
//
// The text screen is read from the screen's display list, the very list the picture paints
// (ScreenPicture::composeScreen), in its order; each op carries the view that drew it, where it
// landed after every transform and what its clips leave shown. A text op gives its lines as
// the picture sets them (TextLayout::setLines: its line breaks, each line's middle and
// ends), upright, centred where the op landed when it is turned; a page's links in brackets
// when `tap` presses them. The words an op carries (GraphicsContext::words, recorded by the
// view with what it paints) give what its glyphs, face or picture read as: a control's one
// line on the middle of its frame ("[title]" for a button `tap` can press, its bare title
// otherwise, "[on]"/"[off]" for a switch, a text field's text or "(placeholder)"), an image
// view its picture's name, a panel its outline, a table's row its area; a picture's op gives
// the words its bundle gave the picture (Image::words). A view whose words stand for its text
// has its other text ops left out. A view's background colour covers what was drawn
// before it, a picture what lies under its fully opaque pixels; a control's words under a view
// that takes no touches only where a touch does not reach the control, the test `tap` makes.
// Views that do not show (View::isShown) are not in the list.
// Then the list is laid out: a line shows when its middle lies in the area its clipping views
// leave shown and nothing later covers it; a picture's name, when besides no text of its row of
// the picture takes its place there (at the screen's own width: a button read through the
// picture laid over it shows instead). Whatever the width, every line that shows is on the
// text whole, a blank between it and the next, in the picture's order: its rows (the row of a
// line's middle) top to bottom, each on text rows of its own, and left to right within a row.
// First each line goes on the row of its middle, at the columns of its place in the picture,
// kept within its room (the inside of the panel outline or the table row that holds its
// middle, else the grid): moved inwards to stay in it and wrapped at words when it is wider. A
// line that would share its columns (or touch them) with a line placed before takes the next
// free row below it within its room (a panel whose rows are full goes on below it); a
// picture's name goes only where no text is. When that leaves a line out, runs two together or
// breaks the picture's order (a narrow grid), the rows of the picture flow instead: each row's
// lines from the left, each at its place or past the one before it, a row that does not fit
// going on over the next lines; each row of the picture at the row of its middle when it can,
// pushed down by the rows above it and, at the bottom of the rows its room and clips let it
// take, up into the blank rows over it. A row of the picture with more lines than those rows
// hold shares its last row, and the overlap is noted. The picture never reads the grid: only
// this reader knows the size of a cell.
//
// What `tap` presses the text screen brackets, by the one rule both read (Pressable.h); finding
// and tapping is hit testing's (HitTesting.h). Main thread only.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Forward.h"
#include "platform/ui/Geometry.h"

namespace platform {

struct DrawOp;
class DisplayList;

// The text grid's cells, in points: only the text screen's reader works in them.
inline constexpr double kCellWidth = 4;
inline constexpr double kCellHeight = 16;

// One text the screen shows, as the view that shows it placed it, in window points, and where
// the text screen put it. Plain value.
struct PlacedText {
    enum class Kind {
        Label,   // text the picture sets (a label's, a page's, an alert's)
        Control, // a control's title or state, on the middle of its frame
        Link,    // a page's text holding links (bracketed when `tap` presses them)
        Image,   // a picture's name: shown where no text takes its place
    };
    struct Line {
        std::string text;  // as the text screen shows it (brackets included)
        double middle = 0; // the middle of the line in the picture
        double left = 0;   // its ends in the picture (for a control: its frame's)
        double right = 0;
        int alignment = 0; // where the text sits between the ends: 0 left, 1 centre, 2 right
        // Where the layout put it: `shows` when its middle lies in the shown area and nothing
        // covers it (a picture's name: and no text takes its place); then the first row and
        // column it is written at (a line wider than its room takes more rows).
        bool shows = false;
        int row = -1;
        int column = 0;
        int wantedRow = -1; // the row of its middle
    };
    std::shared_ptr<const View> view; // held: a reader may look at it after the tree let it go
    Kind kind = Kind::Label;
    bool pressable = false; // `tap` presses it (a link's text: the view takes touches)
    Rect shown;             // what the screen and the clipping views leave shown
    std::vector<Line> lines;
    std::size_t order = 0; // when it was drawn: later covers hide it
};

// The texts of one drawing and the grid they are laid out on.
class TextCanvas {
public:
    // A grid of `columns` × `rows`, each column `cellWidth` points wide.
    TextCanvas(int columns, int rows, double cellWidth = kCellWidth);

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    double cellWidth() const { return cellWidth_; }
    // Cells, half-open.
    struct CellRect {
        int left = 0, top = 0, right = 0, bottom = 0;
    };
    // The area (window points) the clipping views leave shown, for what is drawn next.
    void setShownArea(const Rect& shownArea) { shownArea_ = shownArea; }
    const Rect& shownArea() const { return shownArea_; }
    // Cells covered by a rectangle in window points, with columns `cellWidth` wide: a cell
    // belongs to a rectangle when its centre does; a rectangle too small to hold a centre gets
    // the cell its middle falls into.
    static CellRect cellsFor(const Rect& rect, double cellWidth = kCellWidth);
    static CellRect intersect(CellRect a, CellRect b);

    // The view whose drawing comes next: the texts it places are its own.
    void setOwner(std::shared_ptr<const View> view) { owner_ = std::move(view); }

    // One line of `text` on the middle of `rect` (window points), aligned 0 left, 1 centre,
    // 2 right between its sides (spilling over both when wider, for centred text).
    void writeInRect(const Rect& rect, std::string_view text, int alignment = 0,
                     PlacedText::Kind kind = PlacedText::Kind::Control, bool pressable = false);
    // Like writeInRect, on the middle of the part of `rect` that shows when its own middle is
    // cut off, so a control partly off screen shows its label where a touch reaches it.
    void writeInShownRect(const Rect& rect, std::string_view text, int alignment = 0, bool pressable = false);
    // Lines already placed (a page's text with its links bracketed).
    void writeLines(std::vector<PlacedText::Line> lines, PlacedText::Kind kind, bool pressable);
    // An image's name on the middle of `rect`, where no text is.
    void writeImageName(const Rect& rect, std::string_view text);
    // What was drawn before in `rect` (window points, inside the shown area) no longer shows;
    // when the covering view takes no touches (`stopsTouches` false), a control's words stay
    // where a touch passes through to the control.
    void cover(const Rect& rect, bool stopsTouches = true);
    // Like cover, by a picture drawn over `frame`, where its pixels are fully opaque.
    void coverWithPicture(const Rect& frame, std::shared_ptr<const Image> image, bool stopsTouches = true);
    // A box outline with '+', '-' and '|'; the texts whose middle lies inside it keep within
    // its inside.
    void frame(const Rect& rect);
    // A part of the screen (a table's row) whose texts keep within its cells: a line wider than
    // it wraps within it, and a line that moves to a free row finds it there.
    void area(const Rect& rect);

    // The texts placed, in drawing order, each line with where the layout put it.
    const std::vector<PlacedText>& placedTexts() const;
    // Two texts in one cell, or in neighbouring cells of a row with no blank between.
    struct Overlap {
        int column = 0, row = 0;
        std::string below, above; // the two views, by their accessibility labels
    };
    const std::vector<Overlap>& overlaps() const;

    char32_t at(int column, int row) const;
    std::string row(int index) const; // trailing blanks removed
    std::string toString() const;     // rows joined by '\n', trailing blank rows removed

private:
    void layOut() const;

    int columns_;
    int rows_;
    double cellWidth_;
    Rect shownArea_;
    std::shared_ptr<const View> owner_;
    std::size_t order_ = 0;
    struct Cover {
        Rect area; // what it covers, within the shown area
        std::size_t order = 0;
        std::shared_ptr<const Image> image; // a picture: it covers where its pixels are opaque
        Rect frame;                         // the picture's frame
        bool stopsTouches = true;
        bool hides(double x, double y) const;
    };
    std::vector<Cover> covers_;
    std::vector<Rect> frames_;
    struct Area {
        Rect rect;
        bool outlined = false; // a frame: its texts keep inside its outline
    };
    std::vector<Area> areas_;
    // The layout, made on the first read after drawing.
    mutable std::vector<PlacedText> texts_;
    mutable bool laidOut_ = false;
    mutable std::vector<char32_t> cells_;
    mutable std::vector<Overlap> overlaps_;
};

class TextRenderer {
public:
    // The width of the text screen in columns: 0 (the default) for the screen's own (its width
    // over kCellWidth); a narrower width is taken as asked (at least 1), a wider one as the own.
    static void setColumns(int columns);
    static int columns();
    // The key window and the shown alerts; an empty grid of the screen's size without a
    // key window.
    static std::string renderScreen();
    static TextCanvas renderCanvas();
    // One tree alone, with its root at the canvas origin.
    static TextCanvas renderView(const View& root, Size size);
    // The texts of a composed display list on a grid of `columns` × `rows`.
    static TextCanvas read(const DisplayList& list, int columns, int rows, double cellWidth = kCellWidth);

    // The overlaps of texts on the screen as renderScreen() draws it (none on a readable screen).
    static std::vector<TextCanvas::Overlap> overlaps();
    // The texts of the screen as renderScreen() lays them out.
    static std::vector<PlacedText> placedTexts();
};

} // namespace platform
