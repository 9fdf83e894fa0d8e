#pragma once
// Interface and device orientations, with the platform's numbers. Note that the interface's
// landscape-left (4) is the device's landscape-right (4) turned the other way: the
// interface turns against the device.
#include <numbers>

namespace platform {

enum class InterfaceOrientation {
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 4,
    LandscapeRight = 3,
};

enum class DeviceOrientation {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 3,
    LandscapeRight = 4,
    FaceUp = 5,
    FaceDown = 6,
};

inline bool isPortrait(InterfaceOrientation o) {
    return o == InterfaceOrientation::Portrait || o == InterfaceOrientation::PortraitUpsideDown;
}
inline bool isLandscape(InterfaceOrientation o) {
    return !isPortrait(o);
}
inline bool isLandscape(DeviceOrientation o) {
    return o == DeviceOrientation::LandscapeLeft || o == DeviceOrientation::LandscapeRight;
}
// The interface orientation that follows a device orientation; portrait for face up, face
// down and unknown.
InterfaceOrientation interfaceOrientationFor(DeviceOrientation o);

// How far the picture shown in an orientation is turned from portrait, in quarter turns, by the
// platform's orientation number. A device's numbers and an interface's share 1 to 4 and turn
// alike (3 is the device's landscape left and the interface's landscape right, the same way of
// holding it): 1 none, 2 a half turn, 3 one quarter turn, 4 one quarter turn the other way (-1);
// any other number none.
constexpr int quarterTurns(int orientation) {
    switch (orientation) {
    case 2: return 2;
    case 3: return 1;
    case 4: return -1;
    default: return 0;
    }
}
constexpr int quarterTurns(InterfaceOrientation o) {
    return quarterTurns(static_cast<int>(o));
}
// The same turn in radians, as AffineTransform::makeRotation takes it, and in degrees, as a
// page's window.orientation gives it.
constexpr double rotationRadians(int orientation) {
    return quarterTurns(orientation) * (std::numbers::pi / 2);
}
constexpr double rotationRadians(InterfaceOrientation o) {
    return rotationRadians(static_cast<int>(o));
}
constexpr int rotationDegrees(int orientation) {
    return quarterTurns(orientation) * 90;
}
constexpr int rotationDegrees(InterfaceOrientation o) {
    return rotationDegrees(static_cast<int>(o));
}

} // namespace platform
