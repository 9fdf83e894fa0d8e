#pragma once
// The fonts text is laid out with: the text layout library's font map and the one context
// every text is laid out in, loaded once per process.
//
// Loading reads the platform's font configuration (a dozen of the machine's standard rule files)
// and the font caches and opens the face of the launch's one measured text (the system font in
// bold at the navigation bar's title size), which takes milliseconds, then, as long as no text
// waits for the fonts, further faces a first screen shows. startLoadingFonts() does that on a
// thread of its own and returns at once, so a program that calls it first thing finds the fonts
// ready by the time it lays out its first text; textLayoutContext() stops the load after the
// face at hand, waits for it (starting it when nobody has) and answers the context. The faces
// the load did not reach are opened when a text needs them or, if the program asked, on the main
// run loop's idle turns.
//
// The loading thread initialises the font configuration itself before the text library is
// made to touch it, and hands the font map over under a lock: no two threads ever initialise
// the configuration at once, and every later use sees it whole. The font map is released at
// the process's exit when the load has finished; a load still going at exit is left to the end
// of the process, never waited for. The font configuration stays to the end of the process.
#include <vector>

typedef struct _PangoContext PangoContext;

namespace platform {

// The face family text in the system font is set in.
inline constexpr const char* kSystemFontFamily = "sans-serif";

// A face of the system font: bold or not, at `size` points.
struct SystemFontFace {
    bool bold = false;
    double size = 0;
};

// What becomes of the further faces the loading thread has not opened when the first text is
// laid out: each is opened when a text first needs it, or, for a program that runs its main
// run loop, ahead of that on the loop's idle turns (one face a turn, behind any other work).
enum class FacesLeft { OpenedWhenNeeded, OpenedWhenIdle };

// Starts loading the fonts, unless they are loaded or loading: the face of the launch's first
// measured text, then, until a text is laid out, the platform's standard faces and `programFaces`
// (further faces the program's first screen shows), in that order; those left then are opened
// as `facesLeft` says. Any thread; returns at once.
void startLoadingFonts(const std::vector<SystemFontFace>& programFaces = {},
                       FacesLeft facesLeft = FacesLeft::OpenedWhenNeeded);

// The context every text is laid out in: metrics unhinted and glyph positions unrounded, so
// that a text measures the same wherever it is painted and whatever the scale. Waits for the
// fonts to be loaded. Main thread only.
PangoContext* textLayoutContext();

} // namespace platform
