#pragma once
// Pictures of the screen: display lists painted with the 2D library into RGBA bitmaps (one pixel
// per point), and PNG files of them. The screen is the key window's view tree and any alerts
// shown above it, over the screen dimmed behind them, as ScreenPicture composes it; texts are
// set by TextLayout. Images are read only within their own pixels; an image the library cannot
// take (too large) draws nothing and is logged once. Main thread only.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/ui/Forward.h"
#include "platform/ui/GraphicsContext.h"

namespace platform {

// Pixels as 8-bit RGBA rows, top to bottom, not premultiplied. Plain value.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width × height × 4

    struct RGBA {
        std::uint8_t r = 0, g = 0, b = 0, a = 0;
        friend bool operator==(const RGBA&, const RGBA&) = default;
    };
    // The pixel at (x, y); transparent black outside the bitmap.
    RGBA pixel(int x, int y) const;
};

class Painter {
public:
    // Paints `list` into a transparent bitmap of `size` points (rounded up to whole pixels).
    static Bitmap render(const DisplayList& list, Size size);
    // The current screen (white where nothing is drawn, as an empty screen shows).
    static Bitmap renderScreen();
    // One tree alone, in a bitmap of `size`, with the root's top left at the origin.
    static Bitmap renderView(View& root, Size size);

    // Writes `bitmap` as a PNG file, through a temporary file renamed into place, so a
    // reader never sees half a picture. False with `error` set when it cannot be written.
    static bool writePNG(const Bitmap& bitmap, const std::filesystem::path& path, Error* error = nullptr);
    // renderScreen then writePNG.
    static bool snapshot(const std::filesystem::path& path, Error* error = nullptr);
};

} // namespace platform
