#include "platform/ui/HitTesting.h"

#include <unordered_set>

#include "platform/ui/Application.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/ScreenPicture.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Window.h"

namespace platform {

std::optional<TappableElement> HitTesting::findTappable(std::string_view label) {
    return Pressable::findAmong(Pressable::shownIn(ScreenPicture::composeScreen()), label);
}

bool HitTesting::tap(std::string_view label) {
    auto element = findTappable(label);
    if (!element)
        return false;
    auto hit = Application::shared().simulateTap(element->center);
    return hit && hit->isDescendantOf(element->view.get());
}

std::vector<std::shared_ptr<View>> HitTesting::shownViews() {
    return Pressable::shownIn(ScreenPicture::composeScreen()).views;
}

namespace {
// Whether the picture of a table's row shows `text` whole: as the text it sets (a label's), or
// as a control's words that `tap` does not press (a text field's text), read from the row's
// display list as the text screen reads it.
bool rowShows(const TableViewCell& cell, std::string_view text) {
    const DisplayList list = ScreenPicture::compose(const_cast<TableViewCell&>(cell));
    const std::unordered_set<const View*> captioned = Pressable::wordsStandForText(list);
    for (const DrawOp& op : list.ops()) {
        if (op.kind == DrawOp::Kind::Text && !op.caption && !captioned.contains(op.view.get()) && op.text == text)
            return true;
        if (op.caption && op.caption->kind == Caption::Kind::Control)
            for (const auto& line : op.caption->lines)
                if (line.pressed.empty() && line.text == text)
                    return true;
    }
    return false;
}
} // namespace

std::vector<HitTesting::RowMatch> HitTesting::findRows(std::string_view text) {
    std::vector<RowMatch> out;
    auto window = Application::shared().keyWindow();
    if (!window)
        return out;
    for (const auto& v : Pressable::viewsIn(ScreenPicture::composeScreen(), *window).views) {
        auto table = std::dynamic_pointer_cast<TableView>(v);
        if (!table)
            continue;
        auto rows = table->indexPathsOfRowsWhere([&](const TableViewCell& cell) { return rowShows(cell, text); });
        if (!rows.empty())
            out.push_back(RowMatch{table, std::move(rows)});
    }
    return out;
}

std::vector<std::shared_ptr<View>> HitTesting::drawnViews(View& root) {
    return Pressable::viewsIn(ScreenPicture::compose(root), root).views;
}

} // namespace platform
