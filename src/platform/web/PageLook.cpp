/*
 * Works out, from a parsed document, the look a picture of a page needs: its canvas and text
 * colours, its body's margin and padding, and its visible text cut into blocks. The `style`
 * elements are read once into a StyleSheets of simple-selector rules. elementLook layers one
 * element's presentational attributes, its matching rules (least specific first) and its inline
 * style into a Look. pageLookWith combines the root's and body's looks. collectBlocks walks the
 * body's text into blocks, which visiblePageBlocks then colours and sizes by walking up from each
 * block's holder element.
 */
#include "platform/web/PageLook.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iterator>
#include <vector>

#include "platform/foundation/Strings.h"
#include "platform/web/Dom.h"

namespace platform {
namespace {

// The colour a browser gives a link the page does not colour.
constexpr unsigned kLinkColor = 0x0000ee;
// Elements skipped with everything inside them: their text never reaches a block.
constexpr std::string_view kHiddenElements[] = {"script", "style", "head", "title", "noscript", "template"};
// Elements that continue the block around them; any other element tag ends the current block on
// entry and on exit.
constexpr std::string_view kInlineElements[] = {"a",     "b",   "i",    "u",   "em",   "strong", "span",
                                                "small", "big", "font", "img", "code", "sub",    "sup"};

// The basic colour names a page may use.
struct NamedColor {
    std::string_view name;
    unsigned rgb;
};
// Matched after lower-casing and trimming, and before any "#" form, so "Grey" and "grey" give the
// same 0x808080.
constexpr NamedColor kNamedColors[] = {
    {"black", 0x000000},     {"silver", 0xc0c0c0},    {"gray", 0x808080},     {"grey", 0x808080},
    {"white", 0xffffff},     {"maroon", 0x800000},    {"red", 0xff0000},      {"purple", 0x800080},
    {"fuchsia", 0xff00ff},   {"green", 0x008000},     {"lime", 0x00ff00},     {"olive", 0x808000},
    {"yellow", 0xffff00},    {"navy", 0x000080},      {"blue", 0x0000ff},     {"teal", 0x008080},
    {"aqua", 0x00ffff},      {"orange", 0xffa500},    {"darkgray", 0xa9a9a9}, {"darkgrey", 0xa9a9a9},
    {"lightgray", 0xd3d3d3}, {"lightgrey", 0xd3d3d3},
};

// Splits a packed 0xRRGGBB into channels in 0..1, e.g. 0xffa500 gives red 1, green 165/255 ≈
// 0.647, blue 0.
Color fromRGB(unsigned rgb, double alpha = 1) {
    return Color::rgba(double((rgb >> 16) & 0xff) / 255, double((rgb >> 8) & 0xff) / 255,
                       double(rgb & 0xff) / 255, alpha);
}

// A bare number, or a percentage returned as a fraction ("50%" gives 0.5). from_chars must consume
// every character after the trim, so "12px" or "1 2" gives none, as does a value that is not
// finite.
std::optional<double> number(std::string_view text) {
    text = trim(text);
    bool percent = !text.empty() && text.back() == '%';
    if (percent)
        text.remove_suffix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return percent ? value / 100 : value;
}

// The largest length and text size a page's style is taken at, in points: a picture of a
// page that asks for more is set at this.
constexpr double kLargestLength = 4096;
// Font sizes from any declaration are clamped into [kSmallestFontSize, kLargestFontSize], so "0px"
// becomes 1 and "900px" becomes 512.
constexpr double kLargestFontSize = 512;
constexpr double kSmallestFontSize = 1;

// A length as a style gives one: "12px", "12.5px" or a bare "0" (other units are left out).
std::optional<double> length(std::string_view text) {
    text = trim(text);
    if (text == "0")
        return 0.0;
    // At least one digit must precede the unit, so a lone "px" is rejected. The unit check ignores
    // case, so "12PX" reads as 12.
    if (text.size() < 3 || toLower(text.substr(text.size() - 2)) != "px")
        return std::nullopt;
    text.remove_suffix(2);
    double value = 0;
    // A leading minus passes here ("-5px" gives -5); callers clamp lengths afterwards.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The four sides of a "margin" or "padding" shorthand (one to four lengths: top, right,
// bottom, left as written), or none when any of its words is not a length.
std::optional<std::array<double, 4>> sides(std::string_view text) {
    // The loop splits on white space. A fifth word, or any word that is not a length, rejects the
    // whole shorthand, so no side is set from it.
    std::vector<double> values;
    while (true) {
        text = trim(text);
        if (text.empty())
            break;
        std::size_t end = 0;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        auto value = length(text.substr(0, end));
        if (!value || values.size() == 4)
            return std::nullopt;
        values.push_back(*value);
        text = text.substr(end);
    }
    switch (values.size()) {
    case 1:
        return std::array{values[0], values[0], values[0], values[0]};
    case 2:
        return std::array{values[0], values[1], values[0], values[1]};
    case 3:
        // Three values follow the shorthand's rule that left repeats right: "1px 2px 3px" gives
        // top 1, right 2, bottom 3, left 2.
        return std::array{values[0], values[1], values[2], values[1]};
    case 4:
        return std::array{values[0], values[1], values[2], values[3]};
    default:
        // Reached only for zero values, i.e. an empty or all-blank shorthand.
        return std::nullopt;
    }
}

// One property and its value, in the order written.
struct Declaration {
    std::string name;
    std::string value;
};

// Splits a declaration block on ';' into name/value pairs, keeping their order so later ones can
// override earlier ones when applied. Names are lower-cased; values keep their case. A segment
// without ':' is dropped. "!important" and what follows it are cut off without raising the rule's
// rank, e.g. "Color: Red !important; margin:0" gives {color, Red} and {margin, 0}.
std::vector<Declaration> declarations(std::string_view block) {
    std::vector<Declaration> out;
    while (!block.empty()) {
        auto end = block.find(';');
        std::string_view one = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view{} : block.substr(end + 1);
        auto colon = one.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string value(trim(one.substr(colon + 1)));
        if (auto important = toLower(value).find("!important"); important != std::string::npos)
            value = std::string(trim(std::string_view(value).substr(0, important)));
        out.push_back({toLower(trim(one.substr(0, colon))), std::move(value)});
    }
    return out;
}

// The sides of a box, in the order a style writes them.
enum Side { kTop, kRight, kBottom, kLeft };
constexpr std::string_view kSideNames[] = {"top", "right", "bottom", "left"};

// What one element's (or the sheets') declarations say.
struct Look {
    std::optional<Color> background;
    std::optional<Color> text;
    std::optional<double> fontSize;
    // Each side is unset until a declaration gives it, so pageLookWith can fall back to its own
    // defaults per side.
    std::array<std::optional<double>, 4> margin, padding;

    // "margin" and "padding", with their sides ("margin-top", ...).
    static bool applyBox(const Declaration& d, std::string_view box,
                         std::array<std::optional<double>, 4>& out) {
        // Returns true for any declaration naming this box, even when its value does not parse.
        // The caller then stops there and the declaration changes nothing.
        if (d.name == box) {
            if (auto all = sides(d.value))
                for (int side = kTop; side <= kLeft; ++side)
                    out[std::size_t(side)] = (*all)[std::size_t(side)];
            return true;
        }
        // Matches "<box>-<side>" exactly by length, prefix, dash and suffix: "margin-left" is 6 +
        // 1 + 4 = 11 characters.
        for (int side = kTop; side <= kLeft; ++side)
            if (d.name.size() == box.size() + 1 + kSideNames[side].size() && d.name.starts_with(box) &&
                d.name[box.size()] == '-' && d.name.ends_with(kSideNames[side])) {
                if (auto value = length(d.value))
                    out[std::size_t(side)] = *value;
                return true;
            }
        return false;
    }

    // Each declaration overwrites what an earlier one set, so applying lists in rank order leaves
    // the winning value. A value that does not parse leaves the earlier one in place.
    void apply(const std::vector<Declaration>& list) {
        for (const auto& d : list) {
            if (applyBox(d, "margin", margin) || applyBox(d, "padding", padding))
                continue;
            if (d.name == "font-size") {
                if (auto size = length(d.value))
                    fontSize = std::clamp(*size, kSmallestFontSize, kLargestFontSize);
            } else if (d.name == "color") {
                if (auto c = parsePageColor(d.value))
                    text = c;
            } else if (d.name == "background-color") {
                if (auto c = parsePageColor(d.value))
                    background = c;
            } else if (d.name == "background") {
                // The shorthand: the colour is whichever of its words is one.
                std::string_view rest = d.value;
                // Words are cut at white space outside parentheses, so "url(a b.png) rgb(1, 2, 3)
                // no-repeat" yields "url(a b.png)", then "rgb(1, 2, 3)", which is taken. A
                // trailing blank ends the loop with an empty word.
                while (!rest.empty()) {
                    rest = trim(rest);
                    std::size_t end = 0;
                    int depth = 0;
                    while (end < rest.size() &&
                           (depth > 0 || !std::isspace(static_cast<unsigned char>(rest[end])))) {
                        depth += rest[end] == '(' ? 1 : rest[end] == ')' ? -1 : 0;
                        ++end;
                    }
                    if (auto c = parsePageColor(rest.substr(0, end))) {
                        background = c;
                        break;
                    }
                    rest = rest.substr(end);
                }
            }
        }
    }
};

std::string withoutComments(std::string_view css) {
    std::string out;
    while (!css.empty()) {
        auto open = css.find("/*");
        out += css.substr(0, open);
        if (open == std::string_view::npos)
            break;
        auto close = css.find("*/", open + 2);
        css = close == std::string_view::npos ? std::string_view{} : css.substr(close + 2);
    }
    return out;
}

// A selector of one compound: an optional tag (or "*"), then ids and classes ("a", "#ad",
// "a#ad.big"). The pictures need no more; a rule with any other selector is left out.
struct SimpleSelector {
    std::string tag;
    std::vector<std::string> ids, classes;

    // Parses e.g. "a#ad.big" into tag "a", ids ["ad"], classes ["big"]. "*" leaves the tag empty,
    // which matches any element. Anything else after the tag part, such as a space in "div p" or a
    // ':' in "a:hover", rejects the selector.
    static std::optional<SimpleSelector> parse(std::string_view text) {
        text = trim(text);
        auto identEnd = [&](std::size_t from) {
            while (from < text.size() && (std::isalnum(static_cast<unsigned char>(text[from])) ||
                                          text[from] == '-' || text[from] == '_'))
                ++from;
            return from;
        };
        SimpleSelector s;
        std::size_t at = identEnd(0);
        s.tag = toLower(text.substr(0, at));
        if (at == 0 && !text.empty() && text[0] == '*')
            at = 1;
        // No tag and no leading '*', '#' or '.' (including an empty selector) is not a selector
        // this reader handles.
        if (at == 0 && (text.empty() || (text[0] != '#' && text[0] != '.')))
            return std::nullopt;
        while (at < text.size()) {
            const char kind = text[at];
            const std::size_t end = identEnd(at + 1);
            if ((kind != '#' && kind != '.') || end == at + 1)
                return std::nullopt;
            (kind == '#' ? s.ids : s.classes).emplace_back(text.substr(at + 1, end - at - 1));
            at = end;
        }
        return s;
    }

    // Ids count over classes, classes over a tag, as a browser ranks rules.
    int specificity() const {
        // "#ad" scores 10000 and "a.big" scores 101, so any id outranks any number of classes
        // below 100.
        return int(ids.size()) * 10000 + int(classes.size()) * 100 + (tag.empty() ? 0 : 1);
    }

    bool matches(const DomNode& element) const {
        if (!tag.empty() && tag != element.tag())
            return false;
        const std::string id = element.attribute("id").value_or("");
        // Each listed id must equal the element's single id. An element without an id has id ""
        // and fails any id selector.
        for (const auto& wanted : ids)
            if (wanted != id)
                return false;
        // Padding with spaces gives a class at either end white space on both sides. Each
        // occurrence is then checked for whole-word bounds: "big" in " bigger big " fails at index
        // 1 (next is 'g') and succeeds at index 8.
        const std::string classList = " " + element.attribute("class").value_or("") + " ";
        for (const auto& wanted : classes) {
            bool found = false;
            for (std::size_t at = classList.find(wanted); at != std::string::npos && !found;
                 at = classList.find(wanted, at + 1))
                found = std::isspace(static_cast<unsigned char>(classList[at - 1])) &&
                        std::isspace(static_cast<unsigned char>(classList[at + wanted.size()]));
            if (!found)
                return false;
        }
        return true;
    }
};

// The rules of the page's style sheets, read once for a picture.
class StyleSheets {
public:
    // Reads every `style` element in document order. Rules keep that order in rules_, which
    // applyTo's stable sort relies on for ties.
    explicit StyleSheets(DomNode& document) {
        for (const auto& sheet : document.elementsByTagName("style")) {
            std::string css = withoutComments(sheet->textContent());
            std::string_view rest = css;
            while (!rest.empty()) {
                auto open = rest.find('{');
                auto close = open == std::string_view::npos ? std::string_view::npos : rest.find('}', open);
                // A block without both '{' and a later '}' ends reading of this sheet.
                if (close == std::string_view::npos)
                    break;
                std::string_view selectors = rest.substr(0, open);
                auto list = declarations(rest.substr(open + 1, close - open - 1));
                rest = rest.substr(close + 1);
                // A selector list such as "h1, .x" becomes one rule per selector, each with its
                // own copy of the declarations. Selectors parse cannot read are dropped without
                // dropping their siblings.
                while (!selectors.empty()) {
                    auto comma = selectors.find(',');
                    if (auto selector = SimpleSelector::parse(selectors.substr(0, comma)))
                        rules_.push_back({std::move(*selector), list});
                    selectors =
                        comma == std::string_view::npos ? std::string_view{} : selectors.substr(comma + 1);
                }
            }
        }
    }

    // Applies the rules that match `element`, the less specific first and, among equals, in
    // the page's order, so the one a browser follows is applied last.
    void applyTo(const DomNode& element, Look& look) const;

private:
    struct Rule {
        SimpleSelector selector;
        std::vector<Declaration> declarations;
    };
    std::vector<Rule> rules_;
};

void StyleSheets::applyTo(const DomNode& element, Look& look) const {
    std::vector<const Rule*> matched;
    for (const auto& rule : rules_)
        if (rule.selector.matches(element))
            matched.push_back(&rule);
    // stable_sort keeps page order among rules of equal specificity, so the later of two equal
    // rules is applied last and wins.
    std::stable_sort(matched.begin(), matched.end(), [](const Rule* a, const Rule* b) {
        return a->selector.specificity() < b->selector.specificity();
    });
    for (const Rule* rule : matched)
        look.apply(rule->declarations);
}

// What the page says of one element: its presentational attributes, then the sheets' rules,
// then its inline style, each over the one before.
Look elementLook(const StyleSheets& sheets, const DomNode* element) {
    Look look;
    // A missing element (no html or body) gives a Look with nothing set, so callers fall through
    // to their defaults.
    if (!element)
        return look;
    if (element->tag() == "body") {
        if (auto bg = element->attribute("bgcolor"))
            look.background = parsePageColor(*bg);
        if (auto text = element->attribute("text"))
            look.text = parsePageColor(*text);
    } else if (element->tag() == "font") {
        if (auto text = element->attribute("color"))
            look.text = parsePageColor(*text);
    }
    sheets.applyTo(*element, look);
    if (auto style = element->attribute("style"))
        look.apply(declarations(*style));
    // A clear background paints nothing: the canvas is left to the view.
    if (look.background && look.background->alpha <= 0)
        look.background.reset();
    return look;
}

PageLook pageLookWith(DomNode& document, const StyleSheets& sheets) {
    PageLook out;
    Look root = elementLook(sheets, document.firstElementWithTag("html").get());
    Look body = elementLook(sheets, document.body().get());
    // The body's colours win over the root's. Text defaults to black when neither gives one.
    out.background = body.background ? body.background : root.background;
    out.text = body.text.value_or(root.text.value_or(Color::blackColor()));
    auto insets = [](const std::array<std::optional<double>, 4>& given, EdgeInsets defaults) {
        auto side = [&](Side s, double fallback) {
            return std::clamp(given[std::size_t(s)].value_or(fallback), 0.0, kLargestLength);
        };
        // Note the argument order this builds: top, left, bottom, right. Each side is clamped to
        // [0, kLargestLength], and an unset side keeps the default. A body with "margin: 0 20px"
        // gives top 0, left 20, bottom 0, right 20, and padding stays at PageLook's default.
        return EdgeInsets{side(kTop, defaults.top), side(kLeft, defaults.left),
                          side(kBottom, defaults.bottom), side(kRight, defaults.right)};
    };
    out.margin = insets(body.margin, out.margin);
    out.padding = insets(body.padding, out.padding);
    return out;
}

// The colour of text inside `element`: the nearest element's up to the body that gives one
// (a link that gives none is in the browser's link colour, whatever lies around it), else the
// page's.
Color textColorIn(const StyleSheets& sheets, const DomNode* element, const Color& pageText) {
    // The walk stops below body and html, which pageText already reflects. An element's own colour
    // is checked before the link test, so a coloured link keeps its colour.
    for (const DomNode* e = element; e && e->isElement() && e->tag() != "body" && e->tag() != "html";
         e = e->parent()) {
        if (auto text = elementLook(sheets, e).text)
            return *text;
        if (e->tag() == "a" && e->attribute("href"))
            return fromRGB(kLinkColor);
    }
    return pageText;
}

// The page's blocks of visible text, each with the element that holds its first character and
// the innermost block element around it.
struct CollectedBlock {
    PageBlock block;
    const DomNode* holder = nullptr;
    const DomNode* blockElement = nullptr;
};

// The link `node` lies in: the nearest "a" element with an address around it, up to the body.
DomNode* enclosingLink(DomNode* node) {
    // Unlike textColorIn, this walk continues through html, stopping only at body or at a
    // non-element.
    for (DomNode* e = node; e && e->isElement() && e->tag() != "body"; e = e->parent())
        if (e->tag() == "a" && e->attribute("href"))
            return e;
    return nullptr;
}

std::vector<CollectedBlock> collectBlocks(DomNode& document) {
    std::vector<CollectedBlock> blocks;
    auto body = document.body();
    if (!body)
        return blocks;
    // The innermost block element around the text being read.
    std::vector<const DomNode*> enclosing = {body.get()};
    // `block` means the next visible character starts a new block. `space` records white space
    // seen since the last character and is set only once a block exists, so leading white space is
    // dropped.
    bool space = false, block = true;
    auto collect = [&](auto& self, const DomNode& node) -> void {
        for (const auto& child : node.children()) {
            if (child->isElement()) {
                if (std::find(std::begin(kHiddenElements), std::end(kHiddenElements), child->tag()) !=
                    std::end(kHiddenElements))
                    continue;
                const bool inlineElement = std::find(std::begin(kInlineElements), std::end(kInlineElements),
                                                     child->tag()) != std::end(kInlineElements);
                // Only non-inline elements push onto `enclosing` and mark a break on entry and
                // exit, so "<p>a<div>b</div>c</p>" yields three blocks: "a", "b" and "c".
                if (!inlineElement) {
                    block = true;
                    enclosing.push_back(child.get());
                }
                self(self, *child);
                if (!inlineElement) {
                    block = true;
                    enclosing.pop_back();
                }
            } else if (child->type() == DomNode::Type::Text) {
                DomNode* link = enclosingLink(child->parent());
                for (char c : child->data()) {
                    if (std::isspace(static_cast<unsigned char>(c))) {
                        space = !blocks.empty();
                        continue;
                    }
                    bool spaced = false;
                    if (block) {
                        // The colour is a placeholder that visiblePageBlocks overwrites. The
                        // holder is the text node's parent, and the tag is that of the innermost
                        // enclosing block element.
                        blocks.push_back({{{}, enclosing.back()->tag(), Color::blackColor(), {}, {}, {}},
                                          &node,
                                          enclosing.back()});
                    } else if (space) {
                        blocks.back().block.text += ' ';
                        spaced = true;
                    }
                    space = block = false;
                    PageBlock& shown = blocks.back().block;
                    shown.text += c;
                    if (!link)
                        continue;
                    // A link's run goes on over the blank between two of its own words.
                    const std::size_t at = shown.text.size() - 1;
                    auto& runs = shown.links;
                    // A run grows only when the new character follows its end directly, or across
                    // the one space just added. For "<a href>ab cd</a>" the run is start 0, length
                    // 2 after "ab". Then " c" puts the space at 2 and 'c' at 3, and 0 + 2 + 1 == 3
                    // extends it to length 4.
                    if (!runs.empty() && runs.back().element.get() == link &&
                        runs.back().start + runs.back().length + (spaced ? 1 : 0) == at)
                        runs.back().length = at + 1 - runs.back().start;
                    else
                        runs.push_back({at, 1, link->shared_from_this()});
                }
            }
        }
    };
    collect(collect, *body);
    return blocks;
}

// The text size the page gives the text of `collected` (see PageBlock).
void setFontSizes(const StyleSheets& sheets, CollectedBlock& collected) {
    // The holder's block element itself still counts as inside, because the switch happens after
    // that element is checked. The walk continues past body up to the root.
    bool insideBlock = true;
    for (const DomNode* e = collected.holder; e && e->isElement(); e = e->parent()) {
        if (auto size = elementLook(sheets, e).fontSize) {
            (insideBlock ? collected.block.ownFontSize : collected.block.outerFontSize) = size;
            return;
        }
        if (e == collected.blockElement)
            insideBlock = false;
    }
}

} // namespace

std::optional<Color> parsePageColor(std::string_view raw) {
    std::string text = toLower(trim(raw));
    // "transparent" gives a colour with alpha 0, which elementLook then treats as no background.
    if (text == "transparent")
        return Color::clearColor();
    for (const auto& named : kNamedColors)
        if (text == named.name)
            return fromRGB(named.rgb);
    if (text.size() > 1 && text[0] == '#') {
        std::string hex = text.substr(1);
        if (!std::all_of(hex.begin(), hex.end(),
                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return std::nullopt;
        // The short form doubles each digit: "#abc" becomes "aabbcc".
        if (hex.size() == 3)
            hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
        if (hex.size() != 6)
            return std::nullopt;
        return fromRGB(unsigned(std::stoul(hex, nullptr, 16)));
    }
    // "rgba(" is tried before "rgb(", and the whole value must end in ')'. The inside is split on
    // commas, and every part must be a number or a percentage.
    for (std::string_view function : {"rgba(", "rgb("}) {
        if (!text.starts_with(function) || text.back() != ')')
            continue;
        std::string_view inside = std::string_view(text).substr(function.size());
        inside.remove_suffix(1);
        std::vector<double> parts;
        while (true) {
            auto comma = inside.find(',');
            auto value = number(inside.substr(0, comma));
            if (!value)
                return std::nullopt;
            parts.push_back(*value);
            if (comma == std::string_view::npos)
                break;
            inside = inside.substr(comma + 1);
        }
        if (parts.size() != 3 && parts.size() != 4)
            return std::nullopt;
        auto channel = [&](std::size_t i) {
            // A channel is read as a fraction only when the text holds a '%' somewhere and the
            // parsed value is at most 1. Otherwise it is divided by 255: "rgb(100%, 0%, 0%)" and
            // "rgb(255, 0, 0)" both give red 1. The fourth value is alpha, clamped to [0, 1] with
            // no scaling.
            bool percent = text.find('%') != std::string::npos && i < 3 && parts[i] <= 1;
            return std::clamp(percent ? parts[i] : parts[i] / 255, 0.0, 1.0);
        };
        return Color::rgba(channel(0), channel(1), channel(2),
                           parts.size() == 4 ? std::clamp(parts[3], 0.0, 1.0) : 1.0);
    }
    return std::nullopt;
}

PageLook pageLook(DomNode& document) {
    return pageLookWith(document, StyleSheets(document));
}

std::vector<PageBlock> visiblePageBlocks(DomNode& document) {
    // The sheets are read once and shared by the page look and every block's colour and size.
    const StyleSheets sheets(document);
    const Color pageText = pageLookWith(document, sheets).text;
    std::vector<PageBlock> out;
    for (auto& collected : collectBlocks(document)) {
        // Colours start from the page's text colour, the body's or else the root's, so text with
        // no colouring ancestor below body takes that.
        collected.block.color = textColorIn(sheets, collected.holder, pageText);
        setFontSizes(sheets, collected);
        out.push_back(std::move(collected.block));
    }
    return out;
}

// Reads no styles. It joins the same blocks' texts, with `blockBreak` between consecutive blocks
// only, so a page with no text gives "".
std::string visiblePageText(DomNode& document, std::string_view blockBreak) {
    std::string text;
    for (const auto& collected : collectBlocks(document)) {
        if (!text.empty())
            text += blockBreak;
        text += collected.block.text;
    }
    return text;
}

} // namespace platform
