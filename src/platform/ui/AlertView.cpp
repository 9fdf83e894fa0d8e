#include "platform/ui/AlertView.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Log.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/ViewHost.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/TextSupport.h"

namespace platform {
namespace {

// The alert's texts and fields are laid out in lines of kLineHeight points: a margin line, the
// title, the message, one line per field. The buttons follow after a clear gap, each taller
// than a line so its title stands clear of its outline (two buttons share a row, side by side;
// more are stacked), and a margin line closes the panel. All in points: the panel is the same
// whatever shows it.
constexpr double kAlertPadding = 8;
constexpr double kLineHeight = 16;
constexpr double kFieldHeight = kLineHeight;
constexpr double kGapAboveButtons = kLineHeight;
constexpr double kButtonHeight = 2.5 * kLineHeight;
constexpr double kButtonSpacing = kLineHeight / 2;
// The panel's look in pictures.
constexpr double kPanelRadius = 10;
const Color kPanelEdge = Color::white(0.55);
constexpr double kTitleFontSize = 15;
constexpr double kMessageFontSize = 13;
constexpr double kSmallestAlertFontSize = 8;
// The panel keeps this far from the screen's top and bottom edges (the status bar's height),
// however much its message holds.
constexpr double kScreenMargin = 20;

// Number of lines `text` takes when wrapped to `width` points (at least 1 for non-empty).
int linesFor(const std::string& text, double width) {
    if (text.empty())
        return 0;
    std::size_t perLine = std::max<std::size_t>(1, std::size_t(width / kTextAdvance));
    int lines = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = text.find('\n', start);
        std::string part = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        std::size_t cells = detail::cellLength(part);
        // Word wrapping may need a little more than the plain division; one spare line per
        // paragraph keeps the box from cutting text.
        lines += int(std::max<std::size_t>(1, (cells + perLine - 1) / perLine + (cells > perLine ? 1 : 0)));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return lines;
}

// Whether the code point `c` joins the one before it (a combining mark, a joiner, a variation
// selector): a line is never broken before it.
bool joinsPrevious(char32_t c) {
    return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xFE00 && c <= 0xFE0F) ||
           c == 0x200D || (c >= 0xE0100 && c <= 0xE01EF);
}

// The code point that starts at byte `at` of `text` (a stray byte stands for itself).
char32_t codePointAt(std::string_view text, std::size_t at) {
    const auto decoded = detail::decodeUTF8(text.substr(at, 4));
    return decoded.empty() ? U'\0' : decoded.front();
}

// The byte offsets in `word` where a line may be broken inside it: between characters as a
// person sees them (never inside a UTF-8 sequence, never before a mark that joins the
// character before it).
std::vector<std::size_t> breaksInside(std::string_view word) {
    std::vector<std::size_t> breaks;
    for (std::size_t i = 1; i < word.size(); ++i)
        if ((static_cast<unsigned char>(word[i]) & 0xC0) != 0x80 && !joinsPrevious(codePointAt(word, i)))
            breaks.push_back(i);
    return breaks;
}

// The alert's message broken into the lines it shows, each set at the message's own size
// within `width` points in the picture: the message's paragraphs, each wrapped between words, a
// word wider than a line broken between its characters. So a long file name wraps like any
// text instead of shrinking the whole message. Decided by the picture alone: the text screen
// maps these lines onto its rows, and wraps one that its cells cannot hold within the panel.
std::vector<std::string> messageLines(const std::string& message, double width) {
    std::vector<std::string> lines;
    if (message.empty())
        return lines;
    const Font font = Font::systemFont(kMessageFontSize);
    auto fits = [&](std::string_view line) { return TextLayout::textWidth(std::string(line), font) <= width; };
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(message.find('\n', start), message.size());
        std::string_view paragraph(message.data() + start, end - start);
        std::string line;
        std::size_t at = 0;
        while (at < paragraph.size()) {
            const std::size_t space = std::min(paragraph.find(' ', at), paragraph.size());
            std::string_view word = paragraph.substr(at, space - at);
            at = space < paragraph.size() ? space + 1 : space;
            if (std::string joined = line.empty() ? std::string(word) : line + " " + std::string(word);
                fits(joined)) {
                line = std::move(joined);
                continue;
            }
            if (!line.empty())
                lines.push_back(std::move(line));
            line.clear();
            // A word wider than a line: its longest start that fits, and on with the rest.
            while (!word.empty() && !fits(word)) {
                const auto breaks = breaksInside(word);
                // Widths only grow with the length: the longest start that fits, or (when not
                // even one character does) one character, so the line moves on.
                std::size_t low = 0, high = breaks.size();
                while (low < high) {
                    const std::size_t mid = (low + high + 1) / 2;
                    if (fits(word.substr(0, breaks[mid - 1])))
                        low = mid;
                    else
                        high = mid - 1;
                }
                const std::size_t cut = low > 0 ? breaks[low - 1] : breaks.empty() ? word.size() : breaks[0];
                lines.emplace_back(word.substr(0, cut));
                word.remove_prefix(cut);
            }
            line = std::string(word);
        }
        lines.push_back(std::move(line));
        if (end >= message.size())
            break;
        start = end + 1;
    }
    return lines;
}

} // namespace

AlertView::TextRows AlertView::textRows() const {
    const double inner = kAlertWidth - 2 * kAlertPadding;
    TextRows rows{std::max(1, linesFor(title_, inner)), int(messageLines(message_, inner).size())};
    // Fields, buttons and the two border rows always show; the message gives up rows first,
    // then the title (down to one), so the panel stays inside the screen.
    double fixed = 2 * kLineHeight + double(textFields_.size()) * kFieldHeight + buttonsHeight();
    double room = Screen::main().bounds().height() - 2 * kScreenMargin;
    int available = std::max(0, int(std::floor((room - fixed) / kLineHeight)));
    if (rows.title + rows.message > available) {
        rows.message = std::clamp(available - rows.title, 0, rows.message);
        rows.title = std::clamp(available - rows.message, 1, rows.title);
    }
    return rows;
}

double AlertView::buttonsHeight() const {
    if (buttonViews_.empty())
        return 0;
    const int rows = buttonViews_.size() == 2 ? 1 : int(buttonViews_.size());
    return kGapAboveButtons + rows * kButtonHeight + (rows - 1) * kButtonSpacing;
}

AlertView::AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
                     std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : View(Rect(0, 0, kAlertWidth, 0)), title_(std::move(title)), message_(std::move(message)),
      delegate_(std::move(delegate)) {
    setBackgroundColor(Color::whiteColor());
    layer().setCornerRadius(kPanelRadius);
    if (cancelButtonTitle) {
        buttonTitles_.push_back(*cancelButtonTitle);
        cancelIndex_ = 0;
    }
    for (auto& t : otherButtonTitles)
        buttonTitles_.push_back(std::move(t));
}

std::shared_ptr<AlertView> AlertView::create(std::string title, std::string message,
                                             std::weak_ptr<AlertViewDelegate> delegate,
                                             std::optional<std::string> cancelButtonTitle,
                                             std::vector<std::string> otherButtonTitles) {
    auto alert = std::make_shared<AlertView>(std::move(title), std::move(message), std::move(delegate),
                                             std::move(cancelButtonTitle), std::move(otherButtonTitles));
    alert->rebuildButtons();
    return alert;
}

AlertView::~AlertView() = default;

std::shared_ptr<AlertView> AlertView::self() {
    return std::static_pointer_cast<AlertView>(sharedView());
}

int AlertView::addButtonWithTitle(std::string title) {
    buttonTitles_.push_back(std::move(title));
    rebuildButtons();
    return int(buttonTitles_.size()) - 1;
}

std::string AlertView::buttonTitleAtIndex(int index) const {
    if (index < 0 || index >= int(buttonTitles_.size()))
        return {};
    return buttonTitles_[std::size_t(index)];
}

void AlertView::setCancelButtonIndex(int index) {
    cancelIndex_ = index >= 0 && index < int(buttonTitles_.size()) ? index : -1;
}

int AlertView::firstOtherButtonIndex() const {
    for (int i = 0; i < int(buttonTitles_.size()); ++i)
        if (i != cancelIndex_)
            return i;
    return -1;
}

int AlertView::indexOfButtonWithTitle(std::string_view title) const {
    for (int i = 0; i < int(buttonTitles_.size()); ++i)
        if (buttonTitles_[std::size_t(i)] == title)
            return i;
    return -1;
}

void AlertView::setAlertViewStyle(AlertViewStyle style) {
    for (auto& f : textFields_)
        f->removeFromSuperview();
    textFields_.clear();
    style_ = style;
    auto addField = [&](bool secure) {
        auto field = std::make_shared<TextField>();
        field->setSecureTextEntry(secure);
        field->setBorderStyle(TextBorderStyle::Line);
        field->setBackgroundColor(Color::whiteColor());
        textFields_.push_back(field);
        addSubview(field);
    };
    switch (style) {
    case AlertViewStyle::Default:
        break;
    case AlertViewStyle::SecureTextInput:
        addField(true);
        break;
    case AlertViewStyle::PlainTextInput:
        addField(false);
        break;
    case AlertViewStyle::LoginAndPasswordInput:
        addField(false);
        addField(true);
        break;
    }
    setNeedsLayout();
}

std::shared_ptr<TextField> AlertView::textFieldAtIndex(int index) const {
    if (index < 0 || index >= int(textFields_.size()))
        return nullptr;
    return textFields_[std::size_t(index)];
}

void AlertView::rebuildButtons() {
    for (auto& b : buttonViews_)
        b->removeFromSuperview();
    buttonViews_.clear();
    std::weak_ptr<View> weak = sharedView();
    for (int i = 0; i < int(buttonTitles_.size()); ++i) {
        auto button = std::make_shared<Button>(Rect(), ButtonType::RoundedRect);
        button->setTitle(buttonTitles_[std::size_t(i)]);
        button->addAction(
            [weak, i](Control&) {
                if (auto alert = std::static_pointer_cast<AlertView>(weak.lock()))
                    alert->pressButton(i);
            },
            ControlEvent::TouchUpInside);
        buttonViews_.push_back(button);
        addSubview(button);
    }
    setNeedsLayout();
}

void AlertView::layoutSubviews() {
    double inner = kAlertWidth - 2 * kAlertPadding;
    TextRows rows = textRows();
    double y = kLineHeight; // the top border row
    y += kLineHeight * rows.title;
    y += kLineHeight * rows.message;
    for (auto& field : textFields_) {
        field->setFrame(Rect(kAlertPadding, y, inner, kFieldHeight));
        y += kFieldHeight;
    }
    const double buttonsTop = y + kGapAboveButtons;
    if (buttonViews_.size() == 2) {
        const double w = (inner - kButtonSpacing) / 2;
        buttonViews_[0]->setFrame(Rect(kAlertPadding, buttonsTop, w, kButtonHeight));
        buttonViews_[1]->setFrame(Rect(kAlertPadding + w + kButtonSpacing, buttonsTop, w, kButtonHeight));
    } else {
        for (std::size_t i = 0; i < buttonViews_.size(); ++i)
            buttonViews_[i]->setFrame(Rect(kAlertPadding,
                                           buttonsTop + double(i) * (kButtonHeight + kButtonSpacing), inner,
                                           kButtonHeight));
    }
    y += buttonsHeight();
    y += kLineHeight; // the bottom border row
    // Centred on the screen, on whole lines from its top so the panel's lines fall evenly.
    Rect screen = Screen::main().bounds();
    double x = std::floor((screen.width() - kAlertWidth) / 2);
    double top = std::max(std::floor((screen.height() - y) / 2 / kLineHeight) * kLineHeight, 0.0);
    Rect frame(x, top, kAlertWidth, y);
    if (this->frame() != frame) {
        setFrame(frame);
        // The size is settled now: no second pass is needed.
        View::layoutIfNeeded();
    }
}

void AlertView::drawPicture(GraphicsContext& g) const {
    Rect b = bounds();
    double inner = kAlertWidth - 2 * kAlertPadding;
    g.saveGState();
    g.setStrokeColor(kPanelEdge);
    g.setLineWidth(1);
    g.beginPath();
    g.addRoundedRect(b.insetBy(0.5, 0.5), kPanelRadius - 0.5);
    g.strokePath();
    // The edge is the panel's outline: its texts keep within it on the text screen.
    g.words(Caption::area(b, Caption::Kind::Outline));
    auto text = [&](const std::string& s, const Rect& rect, const Font& font) {
        DrawOp op;
        op.kind = DrawOp::Kind::Text;
        op.text = s;
        op.rect = rect;
        op.font = font;
        op.color = Color::blackColor();
        op.alignment = int(TextAlignment::Center);
        op.lines = 0;
        op.centerVertically = true;
        op.minimumFontSize = kSmallestAlertFontSize;
        op.truncatesTail = true;
        g.record(std::move(op));
    };
    double y = b.y() + kLineHeight;
    TextRows rows = textRows();
    text(title_, Rect(b.x() + kAlertPadding, y, inner, kLineHeight * rows.title),
         Font::boldSystemFont(kTitleFontSize));
    y += kLineHeight * rows.title;
    if (rows.message > 0) {
        std::string lines;
        for (const auto& line : messageLines(message_, inner))
            lines += (lines.empty() ? "" : "\n") + line;
        DrawOp op;
        op.kind = DrawOp::Kind::Text;
        op.text = std::move(lines);
        op.rect = Rect(b.x() + kAlertPadding, y, inner, kLineHeight * rows.message);
        op.font = Font::systemFont(kMessageFontSize);
        op.color = Color::blackColor();
        op.alignment = int(TextAlignment::Center);
        op.lines = rows.message;
        op.centerVertically = true;
        // More lines than the screen has room for end in an ellipsis; none is shrunk.
        op.truncatesTail = true;
        g.record(std::move(op));
    }
    g.restoreGState();
}

void AlertView::show() {
    if (visible_)
        return;
    auto keep = self();
    if (!keep) {
        logLine("AlertView: an alert must be made with AlertView::create to be shown");
        return;
    }
    if (buttonViews_.size() != buttonTitles_.size())
        rebuildButtons();
    if (auto d = delegate())
        d->willPresentAlertView(*this);
    visible_ = true;
    ViewHost::current().alertShown(keep);
    layoutIfNeeded();
    if (!textFields_.empty())
        textFields_.front()->becomeFirstResponder();
    std::weak_ptr<View> weak = keep;
    RunLoop::main().perform([weak] {
        auto alert = std::static_pointer_cast<AlertView>(weak.lock());
        if (alert && alert->visible_)
            if (auto d = alert->delegate())
                d->didPresentAlertView(*alert);
    });
}

void AlertView::dismissWithClickedButtonIndex(int index, bool animated) {
    if (!visible_ || dismissing_)
        return;
    auto keep = self();
    dismissing_ = true;
    if (auto d = delegate())
        d->alertViewWillDismissWithButtonIndex(*this, index);
    for (auto& field : textFields_)
        field->resignFirstResponder();
    visible_ = false;
    ViewHost::current().alertDismissed(this);
    dismissing_ = false;
    if (!animated) {
        if (auto d = delegate())
            d->alertViewDidDismissWithButtonIndex(*this, index);
        return;
    }
    // The alert stays alive until its did-dismiss has been told.
    RunLoop::main().perform([keep, index] {
        if (auto d = keep->delegate())
            d->alertViewDidDismissWithButtonIndex(*keep, index);
    });
}

bool AlertView::pressButton(int index) {
    if (!visible_ || dismissing_ || index < 0 || index >= int(buttonTitles_.size()))
        return false;
    auto keep = self();
    if (auto d = delegate())
        d->alertViewClickedButtonAtIndex(*this, index);
    dismissWithClickedButtonIndex(index, true);
    return true;
}

bool AlertView::pressButtonWithTitle(std::string_view title) {
    int index = indexOfButtonWithTitle(title);
    return index >= 0 && pressButton(index);
}

} // namespace platform
