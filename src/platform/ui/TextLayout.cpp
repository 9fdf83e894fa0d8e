#include "platform/ui/TextLayout.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/ui/TextFonts.h"

namespace platform {
namespace {

// Lines of text are this many times the font size apart.
constexpr double kLineSpacing = 1.2;
// Text in the system font is set in the plain sans-serif face; the platform's fixed-pitch faces
// in the monospace face.
constexpr const char* kSansFamily = kSystemFontFamily;
constexpr const char* kMonospaceFamily = "monospace";
constexpr const char* kFixedPitchFaces[] = {"Courier", "Courier-Bold", "Menlo", "Monaco"};

// A face asked for by name, as the platform names faces ("Georgia", "Helvetica-Bold",
// "TimesNewRomanPS-ItalicMT"): the family before the style, and the style's weight and slant.
struct FaceRequest {
    std::string family;
    bool bold = false;
    bool italic = false;
};

FaceRequest faceFor(const Font& font) {
    FaceRequest face;
    face.bold = font.bold;
    if (font.name == kSystemFontName || font.name.empty()) {
        face.family = kSansFamily;
        return face;
    }
    if (std::find(std::begin(kFixedPitchFaces), std::end(kFixedPitchFaces), font.name) != std::end(kFixedPitchFaces))
        face.family = kMonospaceFamily;
    std::string_view name = font.name;
    std::string_view style;
    if (auto dash = name.find('-'); dash != std::string_view::npos) {
        style = name.substr(dash + 1);
        name = name.substr(0, dash);
    }
    for (std::string_view marker : {"Bold", "Heavy", "Black"})
        if (style.find(marker) != std::string_view::npos || name.ends_with(marker))
            face.bold = true;
    for (std::string_view marker : {"Italic", "Oblique"})
        if (style.find(marker) != std::string_view::npos)
            face.italic = true;
    // Suffixes that only say how the face was made.
    for (std::string_view suffix : {"PSMT", "PS", "MT"})
        if (name.size() > suffix.size() && name.ends_with(suffix)) {
            name.remove_suffix(suffix.size());
            break;
        }
    if (face.family.empty())
        face.family = std::string(name);
    return face;
}

// The context every text is laid out in (see TextFonts).
PangoContext* textContext() {
    return textLayoutContext();
}

struct LayoutRelease {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutHandle = std::unique_ptr<PangoLayout, LayoutRelease>;
struct DescriptionRelease {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using DescriptionHandle = std::unique_ptr<PangoFontDescription, DescriptionRelease>;

// The description of `font` at `size` points (one pixel per point). The font configuration
// picks the face for each character from it: the named family where it has the glyph, else
// the closest installed face that has it.
DescriptionHandle descriptionFor(const Font& font, double size) {
    FaceRequest face = faceFor(font);
    DescriptionHandle d(pango_font_description_new());
    pango_font_description_set_family(d.get(), face.family.c_str());
    pango_font_description_set_weight(d.get(), face.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d.get(), face.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(d.get(), size * PANGO_SCALE);
    return d;
}

int toLayoutUnits(double points) {
    return int(std::clamp(points * PANGO_SCALE, 0.0, double(std::numeric_limits<int>::max() / 2)));
}
double fromLayoutUnits(int units) {
    return double(units) / PANGO_SCALE;
}

// Where a laid-out line starts so that it sits in `r` as `alignment` (a TextAlignment) says:
// the x its layout origin takes.
double lineOrigin(PangoLayoutLine* line, const Rect& r, int alignment) {
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    const double w = fromLayoutUnits(logical.width);
    double x = r.minX();
    if (alignment == int(TextAlignment::Center))
        x = r.midX() - w / 2;
    else if (alignment == int(TextAlignment::Right))
        x = r.maxX() - w;
    return x - fromLayoutUnits(logical.x);
}

// The text as it is set: valid UTF-8 (anything else shown as the replacement character), and
// on a text of one line, line breaks shown as spaces, as the text screen shows them.
std::string settableText(const std::string& text, int maxLines) {
    gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
    std::string out(valid);
    g_free(valid);
    if (maxLines == 1)
        for (char& c : out)
            if (c == '\n' || c == '\r' || c == '\t')
                c = ' ';
    return out;
}

// Sizes are tried down to this step when text shrinks to fit.
constexpr double kFontSizeStep = 0.25;
// Lines may overrun their width by this much (rounding) and still count as fitting.
constexpr double kFitTolerance = 0.01;

struct LaidOutText {
    double fontSize = 0;
    LayoutHandle layout;
    int lines = 0;    // the lines shown, at most the lines allowed
    bool fits = true; // nothing was cut: every line fits the width, none left over
};

// `text` set in `font` at `fontSize` in a box of `size` with `maxLines` lines (0: as many as
// the height holds). Lines break between words; a word longer than a line stands alone on its
// line and does not fit. A text of one line does not wrap.
LaidOutText layOutAt(const std::string& text, const Font& font, double fontSize, Size size, int maxLines) {
    LaidOutText out;
    out.fontSize = fontSize;
    out.layout.reset(pango_layout_new(textContext()));
    PangoLayout* layout = out.layout.get();
    pango_layout_set_font_description(layout, descriptionFor(font, fontSize).get());
    pango_layout_set_text(layout, text.data(), int(text.size()));
    if (maxLines != 1) {
        pango_layout_set_width(layout, toLayoutUnits(size.width));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    }
    double lineHeight = fontSize * kLineSpacing;
    int fit = int(std::clamp(std::floor(size.height / lineHeight), 1.0, double(std::numeric_limits<int>::max())));
    int limit = maxLines > 0 ? maxLines : fit;
    int count = pango_layout_get_line_count(layout);
    out.lines = std::min(count, limit);
    out.fits = count <= limit;
    for (int i = 0; i < out.lines && out.fits; ++i) {
        PangoRectangle logical;
        pango_layout_line_get_extents(pango_layout_get_line_readonly(layout, i), nullptr, &logical);
        if (fromLayoutUnits(logical.width) > size.width + kFitTolerance)
            out.fits = false;
    }
    return out;
}

// The width of `text` set on one line at `fontSize`.
double lineWidth(const std::string& text, const Font& font, double fontSize) {
    LaidOutText line = layOutAt(text, font, fontSize, {0, 0}, 1);
    PangoRectangle logical;
    pango_layout_get_extents(line.layout.get(), nullptr, &logical);
    return fromLayoutUnits(logical.width);
}

constexpr const char* kEllipsis = "\xE2\x80\xA6";
// No character a line is cut after is narrower than this many ems (a thin space is about 0.2):
// what a line can hold is bounded by its width, however long the text.
constexpr double kNarrowestCharacterEm = 0.1;

// `cut` (the layout of `text` that does not fit) with its tail truncated, as a label's text is:
// when text runs past the last line shown (more lines follow, or that line is wider than the
// box), that line becomes the longest start of the text from it onwards that fits the width
// with an ellipsis after it, cut between characters as a person sees them (never between a
// letter and its accent), blanks before the ellipsis dropped. A line cut earlier (a word wider
// than the box) is left to the clip.
LaidOutText truncateTail(const std::string& text, const Font& font, Size size, int maxLines, LaidOutText cut) {
    PangoLayout* layout = cut.layout.get();
    int count = pango_layout_get_line_count(layout);
    if (cut.lines <= 0)
        return cut;
    PangoLayoutLine* last = pango_layout_get_line_readonly(layout, cut.lines - 1);
    PangoRectangle logical;
    pango_layout_line_get_extents(last, nullptr, &logical);
    bool runsOn = count > cut.lines || fromLayoutUnits(logical.width) > size.width + kFitTolerance;
    if (!runsOn)
        return cut;
    const std::size_t lastStart = std::size_t(std::clamp(last->start_index, 0, int(text.size())));
    std::string rest = text.substr(lastStart);
    if (auto paragraphEnd = rest.find_first_of("\r\n"); paragraphEnd != std::string::npos)
        rest.resize(paragraphEnd);
    // Where the line may be cut: the boundaries between characters as a person sees them.
    int attrCount = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &attrCount);
    std::vector<std::size_t> cuts; // byte lengths of the candidate starts of `rest`
    const double mostCharacters = std::ceil(size.width / (kNarrowestCharacterEm * cut.fontSize)) + 1;
    const std::size_t mostCuts = std::size_t(std::clamp(mostCharacters, 1.0, double(rest.size() + 1)));
    long charIndex = g_utf8_pointer_to_offset(text.data(), text.data() + lastStart);
    for (const char* p = rest.data(); p <= rest.data() + rest.size() && cuts.size() < mostCuts; ++charIndex) {
        if (charIndex >= attrCount || attrs[charIndex].is_cursor_position)
            cuts.push_back(std::size_t(p - rest.data()));
        if (p == rest.data() + rest.size())
            break;
        p = g_utf8_next_char(p);
    }
    auto candidate = [&](std::size_t length) {
        std::string start = rest.substr(0, length);
        while (!start.empty() && (start.back() == ' ' || start.back() == '\t'))
            start.pop_back();
        return start + kEllipsis;
    };
    // Widths only grow with the length: search for the longest start that fits.
    std::size_t low = 0, high = cuts.size();
    while (high - low > 1) {
        std::size_t mid = (low + high) / 2;
        if (lineWidth(candidate(cuts[mid]), font, cut.fontSize) <= size.width + kFitTolerance)
            low = mid;
        else
            high = mid;
    }
    std::string shown = text.substr(0, lastStart) + candidate(cuts.empty() ? 0 : cuts[low]);
    LaidOutText out = layOutAt(shown, font, cut.fontSize, size, maxLines);
    out.lines = std::min(pango_layout_get_line_count(out.layout.get()), cut.lines);
    out.fits = false;
    return out;
}

// The width of the first line of a laid-out text.
double firstLineWidth(const LaidOutText& laidOut) {
    PangoRectangle logical;
    pango_layout_line_get_extents(pango_layout_get_line_readonly(laidOut.layout.get(), 0), nullptr, &logical);
    return fromLayoutUnits(logical.width);
}

// How far a text of one line may stray from its width at another size scaled, in points: the
// layout library rounds each glyph's place to a layout unit at either size. Counted generously:
// two units for every byte of the text (a glyph has at least one), and a few more.
double scaledWidthMargin(const std::string& text) {
    constexpr double kMarginUnitsPerByte = 2;
    constexpr double kMarginUnits = 8;
    return fromLayoutUnits(int(std::min(double(text.size()) * kMarginUnitsPerByte + kMarginUnits,
                                        double(std::numeric_limits<int>::max() / 2))));
}

// The largest size from `minimumFontSize` up to the font's own at which a text of one line
// fits the box's width, found without laying the text out at every size the search tries. A
// single line's width grows in proportion to its size (metrics are unhinted and glyph places
// unrounded), so its width at the font's size (`full`, which does not fit) scaled tells each
// size apart; only a size whose scaled width is too close to the box's to tell is laid out.
// The search then tries the same sizes and settles on the same one as when it lays the text out
// at each: the layout library opens a fresh set of fonts for every size it has not set text at
// before, which cost the search more than everything else it did. The size found is laid out
// and answered; nothing when a text of one line cannot fit at any size (it holds a line
// separator), or when the layout found disagrees with its scaled width (a face that changes
// with the size): the caller then searches by laying out.
std::optional<LaidOutText> fitOneLine(const std::string& text, const Font& font, Size size,
                                     double minimumFontSize, const LaidOutText& full) {
    if (full.lines != 1 || pango_layout_get_line_count(full.layout.get()) != 1)
        return std::nullopt;
    const double widthPerPoint = firstLineWidth(full) / font.pointSize;
    const double limit = size.width + kFitTolerance;
    const double margin = scaledWidthMargin(text);
    auto fitsAt = [&](double fontSize) {
        const double scaled = widthPerPoint * fontSize;
        if (std::abs(scaled - limit) > margin)
            return scaled < limit;
        return layOutAt(text, font, fontSize, size, 1).fits;
    };
    if (!fitsAt(minimumFontSize))
        return std::nullopt;
    double low = minimumFontSize, high = font.pointSize;
    while (high - low > kFontSizeStep) {
        double mid = (low + high) / 2;
        (fitsAt(mid) ? low : high) = mid;
    }
    LaidOutText fitted = layOutAt(text, font, low, size, 1);
    if (!fitted.fits || std::abs(firstLineWidth(fitted) - widthPerPoint * low) > margin)
        return std::nullopt;
    return fitted;
}

// The text's layout at the font's size or, when `minimumFontSize` is above 0 and it does not
// fit, at the largest size down to that minimum at which it does (the minimum when none does).
// With `truncatingTail`, text that still does not fit ends its last line in an ellipsis.
LaidOutText layOutText(const std::string& rawText, const Font& font, Size size, int maxLines,
                      double minimumFontSize, bool truncatingTail = false) {
    std::string text = settableText(rawText, maxLines);
    LaidOutText full = layOutAt(text, font, font.pointSize, size, maxLines);
    if (full.fits)
        return full;
    if (!(minimumFontSize > 0) || minimumFontSize >= font.pointSize)
        return truncatingTail ? truncateTail(text, font, size, maxLines, std::move(full)) : std::move(full);
    if (maxLines == 1)
        if (auto fitted = fitOneLine(text, font, size, minimumFontSize, full))
            return std::move(*fitted);
    LaidOutText smallest = layOutAt(text, font, minimumFontSize, size, maxLines);
    if (!smallest.fits)
        return truncatingTail ? truncateTail(text, font, size, maxLines, std::move(smallest))
                              : std::move(smallest);
    // Fitting only gets easier as the size falls: search between the two for the largest fit.
    double low = minimumFontSize, high = font.pointSize;
    LaidOutText best = std::move(smallest);
    while (high - low > kFontSizeStep) {
        double mid = (low + high) / 2;
        LaidOutText tried = layOutAt(text, font, mid, size, maxLines);
        if (tried.fits) {
            low = mid;
            best = std::move(tried);
        } else {
            high = mid;
        }
    }
    return best;
}

// The ascent and descent of `font` at `size`, in points: where a line's baseline sits.
std::pair<double, double> lineMetrics(const Font& font, double size) {
    PangoFontMetrics* metrics = pango_context_get_metrics(textContext(), descriptionFor(font, size).get(), nullptr);
    std::pair<double, double> out{fromLayoutUnits(pango_font_metrics_get_ascent(metrics)),
                                  fromLayoutUnits(pango_font_metrics_get_descent(metrics))};
    pango_font_metrics_unref(metrics);
    return out;
}

bool finite(Point p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}
bool finite(const Rect& r) {
    return finite(r.origin) && std::isfinite(r.width()) && std::isfinite(r.height());
}

} // namespace

double TextLayout::fittedFontSize(const std::string& text, const Font& font, Size size, int lines,
                                     double minimumFontSize) {
    if (text.empty() || !(font.pointSize > 0) || !std::isfinite(font.pointSize) || !std::isfinite(size.width) ||
        !std::isfinite(size.height))
        return font.pointSize;
    double fitted = layOutText(text, font, size, lines, minimumFontSize).fontSize;
    return fitted;
}

double TextLayout::textWidth(const std::string& text, const Font& font) {
    if (text.empty() || !(font.pointSize > 0) || !std::isfinite(font.pointSize))
        return 0;
    LaidOutText line = layOutAt(settableText(text, 1), font, font.pointSize, {0, 0}, 1);
    PangoRectangle logical;
    pango_layout_get_extents(line.layout.get(), nullptr, &logical);
    return fromLayoutUnits(logical.width);
}

double TextLayout::textHeight(const std::string& text, const Font& font, double width) {
    if (text.empty() || !(font.pointSize > 0) || !std::isfinite(font.pointSize) || !std::isfinite(width))
        return 0;
    // As tall a box as any text needs: the layout counts every line.
    const Size unbounded{std::max(width, 0.0), std::numeric_limits<double>::max()};
    LaidOutText block = layOutAt(settableText(text, 0), font, font.pointSize, unbounded, 0);
    return double(block.lines) * font.pointSize * kLineSpacing;
}

std::vector<std::string> TextLayout::shownLines(const DrawOp& text) {
    std::vector<std::string> lines;
    if (text.kind != DrawOp::Kind::Text || text.text.empty() || !finite(text.rect) ||
        !(text.font.pointSize > 0) || !std::isfinite(text.font.pointSize))
        return lines;
    LaidOutText layout = layOutText(text.text, text.font, text.rect.size, text.lines, text.minimumFontSize,
                                   text.truncatesTail);
    const std::string set = pango_layout_get_text(layout.layout.get());
    for (int i = 0; i < layout.lines; ++i) {
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout.layout.get(), i);
        std::size_t start = std::min(std::size_t(std::max(line->start_index, 0)), set.size());
        std::string shown = set.substr(start, std::size_t(std::max(line->length, 0)));
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
            shown.pop_back();
        lines.push_back(std::move(shown));
    }
    return lines;
}

std::vector<TextLayout::SetLine> TextLayout::setLines(const DrawOp& text) {
    std::vector<SetLine> lines;
    if (text.kind != DrawOp::Kind::Text || text.text.empty() || !finite(text.rect) ||
        !(text.font.pointSize > 0) || !std::isfinite(text.font.pointSize))
        return lines;
    // Placed as the painter places each line (TextLayout::paintText).
    const Rect r = text.rect;
    LaidOutText layout =
        layOutText(text.text, text.font, r.size, text.lines, text.minimumFontSize, text.truncatesTail);
    const std::string set = pango_layout_get_text(layout.layout.get());
    const double lineHeight = layout.fontSize * kLineSpacing;
    const double top = text.centerVertically ? r.midY() - lineHeight * double(layout.lines) / 2 : r.minY();
    for (int i = 0; i < layout.lines; ++i) {
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout.layout.get(), i);
        SetLine out;
        out.start = std::min(std::size_t(std::max(line->start_index, 0)), set.size());
        out.end = std::min(out.start + std::size_t(std::max(line->length, 0)), set.size());
        out.text = set.substr(out.start, out.end - out.start);
        while (!out.text.empty() &&
               (out.text.back() == '\n' || out.text.back() == '\r' || out.text.back() == ' '))
            out.text.pop_back();
        PangoRectangle logical;
        pango_layout_line_get_extents(line, nullptr, &logical);
        const double x = lineOrigin(line, r, text.alignment) + fromLayoutUnits(logical.x);
        out.box = Rect(x, top + double(i) * lineHeight, fromLayoutUnits(logical.width), lineHeight);
        lines.push_back(std::move(out));
    }
    return lines;
}

std::vector<Rect> TextLayout::textRangeRects(const DrawOp& text, std::size_t start, std::size_t end) {
    std::vector<Rect> boxes;
    if (text.kind != DrawOp::Kind::Text || text.text.empty() || start >= end || !finite(text.rect) ||
        !(text.font.pointSize > 0) || !std::isfinite(text.font.pointSize))
        return boxes;
    // Placed as the painter places each line (TextLayout::paintText).
    const Rect r = text.rect;
    LaidOutText layout =
        layOutText(text.text, text.font, r.size, text.lines, text.minimumFontSize, text.truncatesTail);
    const double lineHeight = layout.fontSize * kLineSpacing;
    const double top = text.centerVertically ? r.midY() - lineHeight * double(layout.lines) / 2 : r.minY();
    for (int i = 0; i < layout.lines; ++i) {
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout.layout.get(), i);
        const std::size_t lineStart = std::size_t(std::max(line->start_index, 0));
        const std::size_t lineEnd = lineStart + std::size_t(std::max(line->length, 0));
        const std::size_t from = std::max(start, lineStart), to = std::min(end, lineEnd);
        if (from >= to)
            continue;
        const double x = lineOrigin(line, r, text.alignment);
        int fromX = 0, toX = 0;
        pango_layout_line_index_to_x(line, int(from), false, &fromX);
        pango_layout_line_index_to_x(line, int(to), false, &toX);
        const double left = x + fromLayoutUnits(std::min(fromX, toX));
        const double right = x + fromLayoutUnits(std::max(fromX, toX));
        boxes.push_back(Rect(left, top + double(i) * lineHeight, right - left, lineHeight));
    }
    return boxes;
}

std::vector<TextLayout::FontRun> TextLayout::fontRuns(const std::string& text, const Font& font) {
    std::vector<FontRun> runs;
    if (text.empty() || !(font.pointSize > 0) || !std::isfinite(font.pointSize))
        return runs;
    LaidOutText layout = layOutText(text, font, Size{INFINITY, INFINITY}, 1, 0);
    const char* set = pango_layout_get_text(layout.layout.get());
    PangoLayoutIter* it = pango_layout_get_iter(layout.layout.get());
    do {
        PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
        if (!run)
            continue;
        const PangoItem* item = run->item;
        FontRun out;
        out.text.assign(set + item->offset, std::size_t(item->length));
        if (PANGO_IS_FC_FONT(item->analysis.font)) {
            FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(item->analysis.font));
            FcChar8* value = nullptr;
            if (FcPatternGetString(pattern, FC_FAMILY, 0, &value) == FcResultMatch)
                out.family = reinterpret_cast<const char*>(value);
            if (FcPatternGetString(pattern, FC_FILE, 0, &value) == FcResultMatch)
                out.file = reinterpret_cast<const char*>(value);
            int index = 0;
            if (FcPatternGetInteger(pattern, FC_INDEX, 0, &index) == FcResultMatch)
                out.faceIndex = index;
        }
        runs.push_back(std::move(out));
    } while (pango_layout_iter_next_run(it));
    pango_layout_iter_free(it);
    return runs;
}

void TextLayout::paintText(cairo_t* cr, const DrawOp& op, const std::function<void(const Color&)>& setSource) {
    if (op.text.empty() || !finite(op.rect) || !(op.font.pointSize > 0) || !std::isfinite(op.font.pointSize))
        return;
    cairo_save(cr);
    Rect r = op.rect;
    LaidOutText layout = layOutText(op.text, op.font, r.size, op.lines, op.minimumFontSize, op.truncatesTail);
    auto [ascent, descent] = lineMetrics(op.font, layout.fontSize);
    double lineHeight = layout.fontSize * kLineSpacing;
    double blockHeight = lineHeight * double(layout.lines);
    double top = op.centerVertically ? r.midY() - blockHeight / 2 : r.minY();
    cairo_rectangle(cr, r.x(), r.y(), r.width(), r.height());
    cairo_clip(cr);
    auto drawLines = [&](double dx, double dy, const Color& color) {
        setSource(color);
        for (int i = 0; i < layout.lines; ++i) {
            PangoLayoutLine* line = pango_layout_get_line_readonly(layout.layout.get(), i);
            const double x = lineOrigin(line, r, op.alignment);
            double baseline = top + double(i) * lineHeight + (lineHeight - ascent - descent) / 2 + ascent;
            cairo_move_to(cr, x + dx, baseline + dy);
            pango_cairo_show_layout_line(cr, line);
        }
    };
    if (op.shadow && !op.shadow->color.isClear())
        drawLines(op.shadow->offset.width, op.shadow->offset.height, op.shadow->color);
    drawLines(0, 0, op.color);
    cairo_restore(cr);
}

} // namespace platform
