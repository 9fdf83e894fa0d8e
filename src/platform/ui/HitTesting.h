#pragma once
// Hit testing: what `tap <label>` presses on the screen and the tests find there, read from the
// screen's display list (the list the picture paints and the text screen reads), by the one
// rule of what can be pressed (Pressable.h). It finds the tappable element with a given label
// (alert buttons first, then the window's views from the front), taps it through the
// application's event dispatch, and finds table rows by their text. Main thread only.
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ui/Forward.h"
#include "platform/ui/Pressable.h"
#include "platform/ui/TableView.h"

namespace platform {

class HitTesting {
public:
    // Whether `tap` can press `view` when a touch reaches it (Pressable::pressable).
    static bool pressable(const View& view) { return Pressable::pressable(view); }
    // Matching is exact on the view's accessibility label (a button's title, a label's text, a
    // text field's placeholder), on a segment's of a segmented control or on a labelled part's
    // (View::labelledParts: a page's link); a visible, enabled, interaction-taking view is
    // required, and a touch must reach it: at the middle of the part of it that shows (inside
    // the screen and its clipping ancestors), else at some other point of that part, so a
    // control partly off screen or partly covered is touched where it shows.
    static std::optional<TappableElement> findTappable(std::string_view label);
    // Taps the element: a touch through the application's event dispatch at that point.
    // Answers false when none matches.
    static bool tap(std::string_view label);
    // Table rows whose pictures show `text` (TableView::indexPathsOfRowsWhere: the rows out of
    // view too) in the tables the key window's display list holds.
    struct RowMatch {
        std::shared_ptr<TableView> table;
        std::vector<IndexPath> indexPaths;
    };
    static std::vector<RowMatch> findRows(std::string_view text);
    // The views the screen's display list holds, front-most first: the front alert's while one
    // shows, else the key window's. Views that do not show are not among them.
    static std::vector<std::shared_ptr<View>> shownViews();
    // The views the display list of `root`'s picture holds, front-most first (a table row's, to
    // find the switch it shows).
    static std::vector<std::shared_ptr<View>> drawnViews(View& root);
};

} // namespace platform
