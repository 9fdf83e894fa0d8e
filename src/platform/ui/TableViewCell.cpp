/*
 * A table row's view keeps a content view with an image view and one or two labels, set by the
 * style given at construction. It places them between an editing control on the left and, on the
 * right, either a delete confirmation button or an accessory column. The setters and the editing
 * and confirmation calls only add or remove subviews and mark the cell for layout. layoutSubviews
 * then places every piece from the current editing, confirmation and accessory state.
 * prepareForReuse clears selection, confirmation and editing, in that order, before the cell is
 * handed out again.
 */
#include "platform/ui/TableViewCell.h"

#include <algorithm>

#include "platform/ui/GraphicsContext.h"

namespace platform {
namespace {
// The delete control's look: a red disc with a white bar across it, centred in its column.
constexpr double kDeleteDiscDiameter = 22;
constexpr double kDeleteBarWidth = 12;
constexpr double kDeleteBarHeight = 3;
const Color kDeleteDisc = Color::rgba(0.87, 0.13, 0.13);
const Color kDeleteDiscEdge = Color::rgba(0.6, 0.05, 0.05);

// An accessory's glyph is set in this face, one line on the middle of its column.
constexpr const char* kGlyphFontName = "Courier";
constexpr double kGlyphFontSize = 13;
void paintGlyph(GraphicsContext& g, const Rect& rect, const std::string& glyph) {
    DrawOp text;
    text.kind = DrawOp::Kind::Text;
    text.text = glyph;
    text.rect = rect;
    text.font = Font::named(kGlyphFontName, kGlyphFontSize);
    text.color = Color::blackColor();
    text.alignment = int(TextAlignment::Center);
    text.lines = 1;
    text.centerVertically = true;
    g.record(std::move(text));
}

// The delete control a cell shows on its left while its table edits. It lies above the
// cell's backgrounds and content, so it shows whatever they draw, and it lets touches through
// to the row.
class DeleteControlView : public View {
public:
    DeleteControlView() { setUserInteractionEnabled(false); }

    void drawPicture(GraphicsContext& g) const override {
        Rect b = bounds();
        // The disc is as wide as the smallest of 22 and the bounds' two sides, so a 40 by 20
        // control gets a 20 disc; a disc of 2 or less is not painted.
        double diameter = std::min({kDeleteDiscDiameter, b.width(), b.height()});
        if (diameter > 2)
            paintDisc(g, b, diameter);
        // The disc reads as the delete control it is.
        g.words(Caption::control(b, "(-)"));
    }

private:
    static void paintDisc(GraphicsContext& g, const Rect& b, double diameter) {
        Rect disc(b.midX() - diameter / 2, b.midY() - diameter / 2, diameter, diameter);
        // Saving and restoring the state keeps the red fill, edge colour and line width from
        // leaking into later drawing.
        g.saveGState();
        g.setFillColor(kDeleteDisc);
        g.fillEllipseInRect(disc);
        g.setStrokeColor(kDeleteDiscEdge);
        g.setLineWidth(1);
        g.beginPath();
        // A 1-wide stroke is centred on its path, so insetting by half the width keeps the edge
        // inside the filled disc.
        g.addEllipseInRect(disc.insetBy(0.5, 0.5));
        g.strokePath();
        // The bar is 12 wide, or 60% of the disc when that is less; a 15 disc gets a 9 bar.
        double bar = std::min(kDeleteBarWidth, diameter * 0.6);
        g.setFillColor(Color::whiteColor());
        g.fillRect(Rect(disc.midX() - bar / 2, disc.midY() - kDeleteBarHeight / 2, bar, kDeleteBarHeight));
        g.restoreGState();
    }
};

constexpr double kCellMargin = 10;
constexpr double kAccessoryWidth = 20;
constexpr double kDeleteButtonHeight = 30;
constexpr double kTextFontSize = 18;
constexpr double kDetailFontSize = 14;
constexpr Rect kDefaultCellFrame{0, 0, 320, 44};

std::shared_ptr<Label> makeCellLabel(double size, bool bold) {
    auto label = std::make_shared<Label>();
    label->setFont(bold ? Font::boldSystemFont(size) : Font::systemFont(size));
    // A clear background lets the cell's own background and its selected background show behind
    // the text.
    label->setBackgroundColor(Color::clearColor());
    return label;
}

} // namespace

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(kDefaultCellFrame), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
    setBackgroundColor(Color::whiteColor());
    // The content view starts at the cell's full bounds; layoutSubviews later narrows it for the
    // editing control, accessory or delete button.
    contentView_ = std::make_shared<View>(bounds());
    addSubview(contentView_);
    imageView_ = std::make_shared<ImageView>();
    contentView_->addSubview(imageView_);
    textLabel_ = makeCellLabel(kTextFontSize, true);
    contentView_->addSubview(textLabel_);
    // Only non-Default styles get a detail label, and layoutSubviews uses it only for those
    // styles.
    if (style != TableViewCellStyle::Default) {
        detailTextLabel_ = makeCellLabel(kDetailFontSize, false);
        detailTextLabel_->setTextColor(Color::grayColor());
        contentView_->addSubview(detailTextLabel_);
    }
}

void TableViewCell::setAccessoryType(TableViewCellAccessoryType type) {
    accessoryType_ = type;
    setNeedsLayout();
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> view) {
    // The old view is removed only while this cell is still its superview, so a view already moved
    // elsewhere keeps its new parent.
    if (accessoryView_ && accessoryView_->superview().get() == this)
        accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(view);
    if (accessoryView_)
        addSubview(accessoryView_);
    setNeedsLayout();
}

void TableViewCell::setBackgroundView(std::shared_ptr<View> view) {
    if (backgroundView_ && backgroundView_->superview().get() == this)
        backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(view);
    // Index 0 puts the background behind the content view and every other subview.
    if (backgroundView_)
        insertSubview(backgroundView_, 0);
    setNeedsLayout();
}

void TableViewCell::setSelectedBackgroundView(std::shared_ptr<View> view) {
    if (selectedBackgroundView_ && selectedBackgroundView_->superview().get() == this)
        selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = std::move(view);
    if (selectedBackgroundView_) {
        // The selected background sits just above the background view, or at the bottom when there
        // is none, and stays hidden until the cell is selected.
        insertSubview(selectedBackgroundView_, backgroundView_ ? 1 : 0);
        selectedBackgroundView_->setHidden(!selected_);
    }
    setNeedsLayout();
}

void TableViewCell::setSelected(bool selected, bool animated) {
    (void)animated;
    selected_ = selected;
    if (selectedBackgroundView_)
        selectedBackgroundView_->setHidden(!selected);
}

void TableViewCell::setEditing(bool editing, bool animated) {
    (void)animated;
    editing_ = editing;
    // Leaving editing also takes down any shown Delete button.
    if (!editing)
        hideDeleteConfirmation();
    // The control is made only when none exists, so calling with true twice adds one control, not
    // two.
    if (editing && !editingControl_) {
        editingControl_ = std::make_shared<DeleteControlView>();
        addSubview(editingControl_);
    } else if (!editing && editingControl_) {
        editingControl_->removeFromSuperview();
        editingControl_.reset();
    }
    setNeedsLayout();
}

void TableViewCell::prepareForReuse() {
    setSelected(false);
    hideDeleteConfirmation();
    setEditing(false);
}

void TableViewCell::showDeleteConfirmation(std::function<void()> onDelete) {
    // An earlier button is removed first, so at most one Delete button shows.
    hideDeleteConfirmation();
    deleteButton_ = std::make_shared<Button>(Rect(), ButtonType::Custom);
    deleteButton_->setTitle(kDeleteConfirmationTitle);
    deleteButton_->setBackgroundColor(Color::redColor());
    deleteButton_->addAction([onDelete = std::move(onDelete)](Control&) { onDelete(); },
                             ControlEvent::TouchUpInside);
    addSubview(deleteButton_);
    setNeedsLayout();
    // Laying out at once gives the new button its frame right away instead of the empty Rect it
    // was made with.
    layoutIfNeeded();
}

void TableViewCell::hideDeleteConfirmation() {
    if (!deleteButton_)
        return;
    auto button = std::move(deleteButton_);
    deleteButton_.reset();
    button->removeFromSuperview();
    setNeedsLayout();
}

void TableViewCell::layoutSubviews() {
    Rect b = bounds();
    double left = editing_ ? kEditingControlWidth : 0;
    double right = b.width();
    bool hasAccessory = accessoryView_ || accessoryType_ != TableViewCellAccessoryType::None;
    // The Delete button wins over the accessory: it takes the right kDeleteConfirmationWidth, is
    // inset 2 on each side and is centred vertically at 30 high.
    if (deleteButton_) {
        right -= kDeleteConfirmationWidth;
        deleteButton_->setFrame(Rect(right + 2, (b.height() - kDeleteButtonHeight) / 2,
                                     kDeleteConfirmationWidth - 4, kDeleteButtonHeight));
    } else if (hasAccessory && !editing_) {
        right -= kAccessoryWidth;
        if (accessoryView_) {
            Rect f = accessoryView_->frame();
            accessoryView_->setFrame(
                Rect(b.width() - f.width() - 5, (b.height() - f.height()) / 2, f.width(), f.height()));
        }
    }
    if (accessoryView_)
        accessoryView_->setHidden(deleteButton_ != nullptr || editing_);
    if (editingControl_) {
        editingControl_->setFrame(Rect(0, 0, kEditingControlWidth, b.height()));
        // Subviews added later, such as the Delete button, would cover the control, so it is moved
        // back to the top.
        if (subviews().back() != editingControl_)
            bringSubviewToFront(editingControl_.get());
    }
    if (backgroundView_)
        backgroundView_->setFrame(b);
    if (selectedBackgroundView_)
        selectedBackgroundView_->setFrame(b);
    // Content runs from the editing column to the right edge left over, never below zero wide: a
    // 320-wide cell with an accessory and no editing gets (0, 0, 300, 44).
    contentView_->setFrame(Rect(left, 0, std::max(0.0, right - left), b.height()));

    Rect c = contentView_->bounds();
    double x = kCellMargin;
    // An image keeps its own size, and the text starts one margin past it.
    if (auto image = imageView_->image()) {
        Size s = image->size();
        imageView_->setFrame(Rect(kCellMargin, (c.height() - s.height) / 2, s.width, s.height));
        x += s.width + kCellMargin;
    } else {
        imageView_->setFrame(Rect());
    }
    // With no image, x is 10, so 300 of content leaves 280 for the labels.
    double width = std::max(0.0, c.width() - x - kCellMargin);
    switch (style_) {
    case TableViewCellStyle::Default:
        textLabel_->setFrame(Rect(x, 0, width, c.height()));
        break;
    case TableViewCellStyle::Subtitle:
        textLabel_->setFrame(Rect(x, 0, width, c.height() / 2));
        detailTextLabel_->setFrame(Rect(x, c.height() / 2, width, c.height() / 2));
        break;
    case TableViewCellStyle::Value1:
    case TableViewCellStyle::Value2:
        // Value styles split the width in half; Value1 right-aligns the detail and Value2
        // left-aligns it.
        textLabel_->setFrame(Rect(x, 0, width / 2, c.height()));
        detailTextLabel_->setFrame(Rect(x + width / 2, 0, width / 2, c.height()));
        detailTextLabel_->setTextAlignment(style_ == TableViewCellStyle::Value1 ? TextAlignment::Right
                                                                                : TextAlignment::Left);
        break;
    }
}

void TableViewCell::drawPicture(GraphicsContext& g) const {
    const Rect b = bounds();
    // The row's texts keep to its rows on the text screen.
    g.caption(Caption::area(b, Caption::Kind::Area));
    // No glyph is drawn while the Delete button, editing or a custom accessory view occupies the
    // accessory column.
    if (deleteButton_ || editing_ || accessoryView_)
        return;
    const char* glyph = nullptr;
    switch (accessoryType_) {
    case TableViewCellAccessoryType::None:
        return;
    case TableViewCellAccessoryType::DisclosureIndicator:
        glyph = ">";
        break;
    case TableViewCellAccessoryType::DetailDisclosureButton:
        glyph = "(>)";
        break;
    case TableViewCellAccessoryType::Checkmark:
        glyph = "\xE2\x9C\x93";
        break;
    }
    // The glyph fills the rightmost kAccessoryWidth of the cell, the same column layoutSubviews
    // keeps out of the content view.
    const Rect accessory(b.maxX() - kAccessoryWidth, b.y(), kAccessoryWidth, b.height());
    paintGlyph(g, accessory, glyph);
    g.words(Caption::control(accessory, glyph));
}

} // namespace platform
