/*
 * Gives the main screen's size in points and its scale, both chosen by the device profile (tablet
 * or phone), and the application frame, which is the screen's bounds less a status bar strip at
 * the top while the bar shows.
 */
#include "platform/ui/Screen.h"

#include "platform/ui/ViewHost.h"
#include "platform/ui/Device.h"

namespace platform {
namespace {
constexpr Size kPhoneScreen{320, 480};
constexpr Size kTabletScreen{768, 1024};
constexpr double kPhoneScale = 2.0;
constexpr double kTabletScale = 1.0;
} // namespace

Screen& Screen::main() {
    // Made on the first call and never deleted.
    static auto* screen = new Screen();
    return *screen;
}

Rect Screen::bounds() const {
    Size s = Device::profile() == DeviceProfile::Tablet ? kTabletScreen : kPhoneScreen;
    return Rect(0, 0, s.width, s.height);
}

Rect Screen::applicationFrame() const {
    Rect b = bounds();
    if (ViewHost::current().isStatusBarHidden())
        return b;
    // The frame starts below the bar and is shorter by its height.
    return Rect(0, kStatusBarHeight, b.width(), b.height() - kStatusBarHeight);
}

double Screen::scale() const {
    return Device::profile() == DeviceProfile::Tablet ? kTabletScale : kPhoneScale;
}

} // namespace platform
