// A rectangle as a window system keeps it: left, top, right, bottom, with right and
// bottom just outside it (unlike QRect, whose right() is the last pixel inside).
#pragma once

#include <QPoint>
#include <QRect>

namespace tessa {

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
    // The same area as a QRect (only meaningful when not empty).
    QRect ToQRect() const { return QRect(left, top, right - left, bottom - top); }
    bool operator==(const WinRect&) const = default;
};

}  // namespace tessa
