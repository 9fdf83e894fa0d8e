#pragma once
// A view tree read into one display list, in window coordinates: what the screen shows, which
// the painter (Painter.h), the text screen (TextRenderer.h) and `tap` read.
//
// For each visible view, its place (centre, bounds and transform), its alpha (a transparency
// group), its layer's shadow, background colour and corner radius, its clipping (clipsToBounds
// or masksToBounds), its layer contents, what its drawRect drew, its own content
// (View::drawPicture: images, label and button texts, and the words its controls read as),
// its subviews, then its border, and its layer mask. Hidden views and views with alpha below
// 0.01 are left out. A disabled control, of whatever kind, is drawn faded (the text screen
// shows its label bare), by this composition rather than by each control's own drawing. Each op
// holds the view that drew it. Main thread only (it reads the view tree).
#include "platform/ui/Forward.h"
#include "platform/ui/GraphicsContext.h"

namespace platform {

class ScreenPicture {
public:
    // The display list of the tree under `root`, with the root placed as it sits in its
    // window (or at the origin when it is in none).
    static DisplayList compose(View& root);
    // The key window, the status bar and the shown alerts (over the screen dimmed behind them),
    // composed into one list of the screen's size.
    static DisplayList composeScreen();
    // The same over `ground`, painted first where nothing else is; `recycled` lends its room (the
    // list of a previous picture).
    static DisplayList composeScreen(const Color& ground, DisplayList recycled = {});
};

} // namespace platform
