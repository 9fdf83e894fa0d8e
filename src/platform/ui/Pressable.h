#pragma once
// What on a composed screen can be pressed, and where a touch reaches it: the one rule that the
// text screen (which brackets what `tap` presses) and hit testing (which `tap` and the tests use)
// both read, below them, from the display list the picture paints. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/ui/Forward.h"
#include "platform/ui/Geometry.h"

namespace platform {

class DisplayList;

// What `tap <label>` found.
struct TappableElement {
    std::shared_ptr<View> view; // the view to touch
    Point center;               // where a touch reaches it, in window (screen) points
    std::string label;
};

// The views of a composed list under a root, front-most first, and the views of the whole list
// in which something drawn shows (by them or by a view they hold; a view's own background
// colour alone does not count for it: an empty slot shows its colour).
struct ShownViews {
    std::vector<std::shared_ptr<View>> views;
    std::unordered_set<const View*> holdingDrawing;
};

class Pressable {
public:
    // Whether `tap` can press `view` when a touch reaches it: it is shown, enabled when it is a
    // control, and takes touches, as does every view it lies in; while an alert shows, only the
    // front alert's own views can be pressed. The text screen marks exactly these views as
    // buttons ("[title]"); a button that cannot be pressed shows its bare title.
    static bool pressable(const View& view);
    // Whether a touch at a view stops there: it and every view it lies in take touches. A view
    // that takes none (a picture laid over a button) may let the touch through to what lies
    // under it.
    static bool stopsTouches(const View& view);
    // Whether a touch at `at` (screen points) reaches `target`, as the application's event
    // dispatch finds its view in the key window: the test `tap` makes.
    static bool touchReaches(const View& target, Point at);

    // The views of `list` that lie under `root`, front-most first. A view that shows records at
    // least its placement, so every shown view is in the list, in drawing order.
    static ShownViews viewsIn(const DisplayList& list, const View& root);
    // The shown views of a composed screen: the front alert's while one shows (it is modal),
    // else the key window's.
    static ShownViews shownIn(const DisplayList& list);
    // The element `tap <label>` presses among `shown` (a composed screen's): alert buttons while
    // an alert shows; else the first of the window's views, front-most first, that bears the
    // label (a segment's, a labelled part's such as a page's link, or its own accessibility
    // label), can be pressed and that a touch reaches, where it shows.
    static std::optional<TappableElement> findAmong(const ShownViews& shown, std::string_view label);

    // The views of `list` whose words stand for their text ops (a control's title set as glyphs).
    static std::unordered_set<const View*> wordsStandForText(const DisplayList& list);
};

} // namespace platform
