#pragma once
// How far two pixels of a picture stand apart for a reader: the contrast ratio of their
// relative luminances, from 1 (the same) to 21 (black on white). Text that reads well stands
// at 3 or more from what lies behind it.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/ui/Painter.h"

namespace fwtest {

inline double luminance(platform::Bitmap::RGBA p) {
    auto linear = [](std::uint8_t c) {
        double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(p.r) + 0.7152 * linear(p.g) + 0.0722 * linear(p.b);
}

inline double contrast(platform::Bitmap::RGBA a, platform::Bitmap::RGBA b) {
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace fwtest

#include <map>
#include <tuple>

namespace fwtest {

// The whole pixels of `area` (screen points, one pixel each) that lie in `bitmap`.
struct PixelArea {
    int minX, minY, maxX, maxY; // maxX and maxY are past the last pixel
};
inline PixelArea pixelsOf(const platform::Bitmap& bitmap, const platform::Rect& area) {
    return {std::max(0, int(std::floor(area.minX()))), std::max(0, int(std::floor(area.minY()))),
            std::min(bitmap.width, int(std::ceil(area.maxX()))), std::min(bitmap.height, int(std::ceil(area.maxY())))};
}

// The colour that most pixels of `area` have: the ground a mark inside it is drawn on.
inline platform::Bitmap::RGBA commonestColour(const platform::Bitmap& bitmap, const platform::Rect& area) {
    std::map<std::tuple<int, int, int>, int> counts;
    const PixelArea a = pixelsOf(bitmap, area);
    platform::Bitmap::RGBA best;
    int bestCount = 0;
    for (int y = a.minY; y < a.maxY; ++y)
        for (int x = a.minX; x < a.maxX; ++x) {
            const auto p = bitmap.pixel(x, y);
            if (int n = ++counts[{p.r, p.g, p.b}]; n > bestCount) {
                bestCount = n;
                best = p;
            }
        }
    return best;
}

// How many pixels of `area` stand at `least` contrast or more from `ground`.
inline int pixelsStandingOut(const platform::Bitmap& bitmap, const platform::Rect& area,
                             platform::Bitmap::RGBA ground, double least = 3.0) {
    const PixelArea a = pixelsOf(bitmap, area);
    int count = 0;
    for (int y = a.minY; y < a.maxY; ++y)
        for (int x = a.minX; x < a.maxX; ++x)
            count += contrast(bitmap.pixel(x, y), ground) >= least ? 1 : 0;
    return count;
}

// How much of the outline of `box` a reader can follow: the share of the points along its edge
// near which (within `band` pixels, inside or out) some pixel of `with` stands at `least`
// contrast or more from the same pixel of `without` (the picture with the boxed thing taken
// away). 1 is an outline that stands out all round.
inline double outlineStandingOut(const platform::Bitmap& with, const platform::Bitmap& without,
                                 const platform::Rect& box, int band, double least = 3.0) {
    const PixelArea a = pixelsOf(with, box);
    if (a.maxX <= a.minX || a.maxY <= a.minY)
        return 0;
    auto standsOutNear = [&](int cx, int cy) {
        for (int y = std::max(0, cy - band); y <= std::min(with.height - 1, cy + band); ++y)
            for (int x = std::max(0, cx - band); x <= std::min(with.width - 1, cx + band); ++x)
                if (contrast(with.pixel(x, y), without.pixel(x, y)) >= least)
                    return true;
        return false;
    };
    int points = 0, seen = 0;
    for (int x = a.minX; x < a.maxX; ++x) {
        seen += standsOutNear(x, a.minY) + standsOutNear(x, a.maxY - 1);
        points += 2;
    }
    for (int y = a.minY; y < a.maxY; ++y) {
        seen += standsOutNear(a.minX, y) + standsOutNear(a.maxX - 1, y);
        points += 2;
    }
    return double(seen) / points;
}

} // namespace fwtest
