// A rectangle as a window system keeps it: left, top, right, bottom, with right and
// bottom just outside it (unlike QRect, whose right() is the last pixel inside).
#pragma once

#include <QPoint>
#include <QRect>

#include <algorithm>
#include <cstdint>

namespace tessa {

// Coordinates that are drawn or converted stay within +-2^28: far outside any page or
// window, yet a difference of two of them still fits an int.
inline constexpr int kCoordinateLimit = 1 << 28;

template <typename T>
constexpr T LimitCoordinate(T v)
{
    return std::clamp(v, static_cast<T>(-kCoordinateLimit), static_cast<T>(kCoordinateLimit));
}

struct WinRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    // No area: an inverted rectangle is empty too (nothing is filled or drawn).
    bool IsEmpty() const { return right <= left || bottom <= top; }
    // left <= x < right and top <= y < bottom.
    bool Contains(QPoint p) const { return p.x() >= left && p.x() < right && p.y() >= top && p.y() < bottom; }
    // The same area as a QRect (only meaningful when not empty), its edges limited to
    // +-2^28 so that a rectangle reaching far off the page keeps a width and height
    // that fit an int.
    QRect ToQRect() const
    {
        const int64_t l = LimitCoordinate(left), t = LimitCoordinate(top);
        return QRect(static_cast<int>(l), static_cast<int>(t), static_cast<int>(LimitCoordinate(right) - l),
                     static_cast<int>(LimitCoordinate(bottom) - t));
    }
    bool operator==(const WinRect&) const = default;
};

}  // namespace tessa
