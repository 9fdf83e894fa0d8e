#pragma once
// Text as the picture sets it, in points: laid out with the text layout library over the 2D
// library. The face for each character comes from the font configuration (the named family
// where it has the glyph, else an installed face that has it), lines break between words, and
// measuring (wrapping, shrinking to fit) uses the very layout that is painted (paintText). A text
// of one line shows its line breaks as spaces, as the text screen does. A label's text that does
// not fit ends its last line in an ellipsis (tail truncation); other texts are cut by their rect.
//
// Widgets measure their texts here, the painter paints text ops here, and the text screen places
// the lines a text op shows as they are set here. Main thread only (the fonts' context is).
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/GraphicsContext.h"

typedef struct _cairo cairo_t;

namespace platform {

class TextLayout {
public:
    // The size the picture sets text at: the font's own size, or, when `minimumFontSize` is
    // above 0 and the text does not fit, the largest size down to that minimum at which
    // `text` fits `size` within `lines` lines (0: as many as the height holds).
    static double fittedFontSize(const std::string& text, const Font& font, Size size, int lines,
                                 double minimumFontSize);

    // The lines a text op shows, as the picture sets them in its rect: wrapped, at its fitted
    // size, and with a cut tail ending in an ellipsis when the op truncates it.
    static std::vector<std::string> shownLines(const DrawOp& text);
    // The lines a text op shows, each with where the picture sets it: its text (as shownLines
    // gives it, without the blanks at its end), the bytes [start, end) of the set text it holds (the op's
    // text, or its cut start with the ellipsis), and its box (from its left to its right end, the line's
    // height), in the op's coordinates. The text screen places these lines; tests read them.
    struct SetLine {
        std::string text;
        std::size_t start = 0, end = 0;
        Rect box;
    };
    static std::vector<SetLine> setLines(const DrawOp& text);
    // The boxes the bytes [start, end) of a text op's text take as the picture sets them, one
    // for each line they lie on (the line's height, from the first to the last of them), in
    // the op's coordinates; none for the bytes of lines that do not show.
    static std::vector<Rect> textRangeRects(const DrawOp& text, std::size_t start, std::size_t end);

    // The width `text` takes set on one line in `font` at its own size, as the picture sets
    // it (0 for no text): what a layout that must keep a text whole makes room for.
    static double textWidth(const std::string& text, const Font& font);
    // The height `text` takes set in `font` at its own size, wrapped to `width` as the picture
    // wraps it (every line it needs, each of the picture's line height; 0 for no text).
    static double textHeight(const std::string& text, const Font& font, double width);
    // One run of a text set in one face: its characters and the font file the font
    // configuration chose for them (family, file and the face's index in the file).
    struct FontRun {
        std::string text;
        std::string family;
        std::string file;
        int faceIndex = 0;
    };
    // The runs of `text` set in `font` on one line, as a label sets it, in order.
    static std::vector<FontRun> fontRuns(const std::string& text, const Font& font);

    // Paints a text op's lines into `cr` where the op's rect lies in its coordinates, as
    // setLines places them, after `setSource` has set each colour (its shadow's, then its own).
    static void paintText(cairo_t* cr, const DrawOp& text, const std::function<void(const Color&)>& setSource);
};

} // namespace platform
