/*
 * Keeps a stack of navigation items and shows the top one as a bar: a left view (the item's own
 * left button, or a back button for the item below), a right view and a centred title.
 * NavigationItem setters store their value and call changed(). The bar rebuilds all its subviews
 * whenever the stack or a watched item changes. Stack items and the bar button items on show hold
 * change handlers with only a weak pointer to the bar, and those handlers are cleared as items
 * leave. layoutSubviews then places the side views at the edges and fits the title between them.
 */
#include "platform/ui/NavigationBar.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/ui/BarItemButton.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextLayout.h"

namespace platform {
namespace {
constexpr double kBarSideMargin = 5;
// Room left beside a title's measured width, so that rounding never cuts its last letter.
constexpr double kTitleSlack = 1;
} // namespace

// ---- NavigationItem ----

void NavigationItem::setTitle(std::string title) {
    title_ = std::move(title);
    changed();
}
void NavigationItem::setTitleView(std::shared_ptr<View> view) {
    titleView_ = std::move(view);
    changed();
}
void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item, bool animated) {
    (void)animated;
    left_ = std::move(item);
    changed();
}
void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item, bool animated) {
    (void)animated;
    right_ = std::move(item);
    changed();
}
void NavigationItem::setBackBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    back_ = std::move(item);
    changed();
}
void NavigationItem::setHidesBackButton(bool hides, bool animated) {
    (void)animated;
    hidesBackButton_ = hides;
    changed();
}
void NavigationItem::setPrompt(std::string prompt) {
    prompt_ = std::move(prompt);
    changed();
}

// ---- NavigationBar ----

NavigationBar::NavigationBar(const Rect& frame) : View(frame), tintColor_(Color::grayColor()) {
    setBackgroundColor(Color::grayColor());
}

// Clears every handler that this bar set, on stack items and on the side items it shows, so items
// that outlive the bar no longer call back into it.
NavigationBar::~NavigationBar() {
    for (auto& item : items_)
        item->setChangeHandler({});
    for (auto* side : {&leftItem_, &rightItem_})
        if (*side)
            (*side)->setChangeHandler({});
}

std::shared_ptr<NavigationItem> NavigationBar::backItem() const {
    // The item just under the top one; null when the stack has fewer than two items.
    return items_.size() >= 2 ? items_[items_.size() - 2] : nullptr;
}

void NavigationBar::watch(const std::shared_ptr<NavigationItem>& item) {
    // The handler holds the bar only weakly, since the bar owns the item and the item owns the
    // handler.
    std::weak_ptr<View> weak = sharedView();
    item->setChangeHandler([weak] {
        if (auto bar = std::static_pointer_cast<NavigationBar>(weak.lock()))
            bar->rebuild();
    });
}

void NavigationBar::pushNavigationItem(std::shared_ptr<NavigationItem> item, bool animated) {
    (void)animated;
    // A null item is ignored rather than pushed.
    if (!item)
        return;
    watch(item);
    items_.push_back(std::move(item));
    rebuild();
}

std::shared_ptr<NavigationItem> NavigationBar::popNavigationItem(bool animated) {
    (void)animated;
    if (items_.empty())
        return nullptr;
    auto item = items_.back();
    items_.pop_back();
    // The popped item no longer rebuilds this bar when it changes.
    item->setChangeHandler({});
    rebuild();
    return item;
}

void NavigationBar::setItems(std::vector<std::shared_ptr<NavigationItem>> items, bool animated) {
    (void)animated;
    // Old handlers are cleared before the new ones are set, so an item found in both lists ends up
    // watched.
    for (auto& old : items_)
        old->setChangeHandler({});
    items_ = std::move(items);
    for (auto& item : items_)
        watch(item);
    rebuild();
}

std::shared_ptr<View> NavigationBar::viewForItem(const BarButtonItem& item) const {
    // Matches by identity, and only the left and right items the bar currently shows; a back
    // button has no item, so it is never returned.
    if (leftItem_.get() == &item)
        return leftView_;
    if (rightItem_.get() == &item)
        return rightView_;
    return nullptr;
}

void NavigationBar::rebuild() {
    // An old view is removed only while it is still a child of this bar, since a custom view may
    // have moved elsewhere.
    for (auto* v : {&leftView_, &rightView_, &titleView_}) {
        if (*v && (*v)->superview().get() == this)
            (*v)->removeFromSuperview();
        v->reset();
    }
    if (backButton_ && backButton_->superview().get() == this)
        backButton_->removeFromSuperview();
    backButton_.reset();
    // The side items shown until now are set aside so that watchSideItems can tell which ones were
    // added and which were dropped.
    const auto shownBefore =
        std::array{std::exchange(leftItem_, nullptr), std::exchange(rightItem_, nullptr)};
    auto top = topItem();
    if (!top) {
        watchSideItems(shownBefore);
        return;
    }
    auto viewFor = [](const std::shared_ptr<BarButtonItem>& item) -> std::shared_ptr<View> {
        if (item->customView())
            return item->customView();
        return detail::makeBarItemButton(item);
    };
    // The top item's own left button wins. Otherwise a back button appears when there is an item
    // below and the top item does not hide it.
    if (top->leftBarButtonItem()) {
        leftItem_ = top->leftBarButtonItem();
        leftView_ = viewFor(leftItem_);
    } else if (auto below = backItem(); below && !top->hidesBackButton()) {
        // The back title comes from the item below's back button title, then from that item's
        // title, then from kDefaultBackButtonTitle.
        std::string title = kDefaultBackButtonTitle;
        if (below->backBarButtonItem() && !below->backBarButtonItem()->title().empty())
            title = below->backBarButtonItem()->title();
        else if (!below->title().empty())
            title = below->title();
        backButton_ = std::make_shared<Button>(Rect(), ButtonType::Custom);
        backButton_->setTitle(title);
        std::weak_ptr<View> weak = sharedView();
        backButton_->addAction(
            [weak](Control&) {
                auto bar = std::static_pointer_cast<NavigationBar>(weak.lock());
                if (!bar)
                    return;
                if (bar->backHandler_) {
                    // The handler is copied before it runs, so it stays alive even if it replaces
                    // backHandler_ or makes the bar rebuild. Without a handler, a tap pops the top
                    // item.
                    auto handler = bar->backHandler_;
                    handler();
                } else {
                    bar->popNavigationItem(true);
                }
            },
            ControlEvent::TouchUpInside);
        // The button is sized to its title, at the standard bar item height.
        Size fit = backButton_->sizeThatFits({});
        backButton_->setFrame(Rect(0, 0, fit.width, detail::kBarItemButtonHeight));
        leftView_ = backButton_;
    }
    if (top->rightBarButtonItem()) {
        rightItem_ = top->rightBarButtonItem();
        rightView_ = viewFor(rightItem_);
    }
    if (top->titleView()) {
        titleView_ = top->titleView();
    } else {
        auto label = std::make_shared<Label>();
        label->setText(top->title());
        label->setFont(Font::boldSystemFont(kTitleFontSize));
        label->setTextAlignment(TextAlignment::Center);
        label->setTextColor(Color::whiteColor());
        // The bar shows through around the text (a label is white by default).
        label->setBackgroundColor(Color::clearColor());
        titleView_ = label;
    }
    for (auto* v : {&titleView_, &leftView_, &rightView_})
        if (*v)
            addSubview(*v);
    watchSideItems(shownBefore);
    // Layout runs at once, so the frames are in place before rebuild returns.
    setNeedsLayout();
    layoutIfNeeded();
}

void NavigationBar::watchSideItems(const std::array<std::shared_ptr<BarButtonItem>, 2>& shownBefore) {
    const std::array shownNow{leftItem_, rightItem_};
    auto among = [](const auto& items, const std::shared_ptr<BarButtonItem>& item) {
        return std::find(items.begin(), items.end(), item) != items.end();
    };
    // An item watched already keeps its handler: this may run inside that very handler.
    for (const auto& item : shownBefore)
        if (item && !among(shownNow, item))
            item->setChangeHandler({});
    std::weak_ptr<View> weak = sharedView();
    for (const auto& item : shownNow)
        if (item && !among(shownBefore, item))
            item->setChangeHandler([weak] {
                if (auto bar = std::static_pointer_cast<NavigationBar>(weak.lock()))
                    bar->rebuild();
            });
}

void NavigationBar::layoutSubviews() {
    Rect b = bounds();
    double leftEnd = kBarSideMargin;
    double rightStart = b.width() - kBarSideMargin;
    if (leftView_) {
        Rect f = leftView_->frame();
        // A side view keeps its width. Its height is its own, or the bar's when it has none,
        // capped at the bar's height, and the view is centred vertically.
        double h = std::min(f.height() > 0 ? f.height() : b.height(), b.height());
        leftView_->setFrame(Rect(kBarSideMargin, (b.height() - h) / 2, f.width(), h));
        leftEnd = kBarSideMargin + f.width() + kBarSideMargin;
    }
    if (rightView_) {
        Rect f = rightView_->frame();
        double h = std::min(f.height() > 0 ? f.height() : b.height(), b.height());
        rightStart = b.width() - kBarSideMargin - f.width();
        rightView_->setFrame(Rect(rightStart, (b.height() - h) / 2, f.width(), h));
        rightStart -= kBarSideMargin;
    }
    if (auto label = std::dynamic_pointer_cast<Label>(titleView_)) {
        // Centred on the bar, narrowed to stay clear of the side items. A title too wide for
        // that moves off the centre as little as it must to stay whole between the items, as
        // the platform's bar places it; only a title wider than all the room is cut.
        double half = std::max(std::min(b.width() / 2 - leftEnd, rightStart - b.width() / 2), 0.0);
        // On a 320-wide bar with a 50-wide left view and a 40-wide right view: leftEnd is 60,
        // rightStart is 270, and half = min(100, 110) = 100. A title needing 150 gets x 60 and
        // width 200. One needing 205 fits the 210 of room and is clamped to x 60. One needing 230
        // is cut to x 60 and width 210.
        double need = TextLayout::textWidth(label->text(), label->font()) + kTitleSlack;
        double room = std::max(rightStart - leftEnd, 0.0);
        if (need <= 2 * half)
            label->setFrame(Rect(b.width() / 2 - half, 0, 2 * half, b.height()));
        else if (need <= room)
            label->setFrame(
                Rect(std::clamp(b.width() / 2 - need / 2, leftEnd, rightStart - need), 0, need, b.height()));
        else
            label->setFrame(Rect(leftEnd, 0, room, b.height()));
    } else if (titleView_) {
        // Any other title view keeps its own size and is only centred on the bar.
        titleView_->setCenter(Point{b.width() / 2, b.height() / 2});
    }
}

} // namespace platform
