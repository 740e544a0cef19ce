/*
 * Fits a cut-out window over a scanned picture. ComputeCutOutRects centres a frame of the
 * cut-out's proportions in the client area, scales the drawn picture so the frame spans the
 * window's millimetres of it, and finds the source pixels under the frame. ResampleWindow samples
 * those into the fixed 8-bit result. CCutOut keeps the centre as fractions of the picture, and
 * Drag moves it by the scale the last Update stored.
 */
#include "scan/CutOut.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessa {
namespace {

constexpr double kMmPerInch = 25.4;

// The nearest integer, halves away from zero; coordinates stay far inside int even
// when the picture is dragged far away.
int Nearest(double v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<int>(std::lround(LimitCoordinate(v)));
}

}  // namespace

CutOutRects ComputeCutOutRects(int cw, int ch, int imageWidth, int imageHeight, int dpi, double centreX,
                               double centreY)
{
    CutOutRects r;
    cw = std::max(cw, 0);
    ch = std::max(ch, 0);
    r.client = {0, 0, cw, ch};
    if (imageWidth <= 0 || imageHeight <= 0 || dpi <= 0)
        return r;

    int frameWidth = 0, frameHeight = 0;
    // The proportions are compared by cross-multiplying in 64 bits. A client narrower than the
    // cut-out gets a frame a third of its width; otherwise the frame is a third of its height.
    if (int64_t(cw) * kCutOutHeight < int64_t(ch) * kCutOutWidth) {
        frameWidth = cw / 3;
        frameHeight = frameWidth * kCutOutHeight / kCutOutWidth;
    } else {
        frameHeight = ch / 3;
        frameWidth = frameHeight * kCutOutWidth / kCutOutHeight;
    }
    r.frame.left = (cw - frameWidth) / 2;
    r.frame.top = (ch - frameHeight) / 2;
    r.frame.right = r.frame.left + frameWidth;
    r.frame.bottom = r.frame.top + frameHeight;

    // This is the picture's size in millimetres: 1000 pixels at 500 dpi give 50.8 mm.
    const double widthMm = imageWidth / (dpi / kMmPerInch);
    const double heightMm = imageHeight / (dpi / kMmPerInch);
    const double w = frameWidth * widthMm / kCutOutWindowWidthMm;
    const double h = frameHeight * heightMm / kCutOutWindowHeightMm;
    const int cx = (r.frame.left + r.frame.right) / 2;
    const int cy = (r.frame.top + r.frame.bottom) / 2;
    // centreX is the picture fraction placed on the frame's centre: 0.5 centres the picture, and 0
    // puts its left edge there.
    r.picture.left = Nearest(cx - w * centreX);
    r.picture.right = Nearest(r.picture.left + w);
    r.picture.top = Nearest(cy - h * centreY);
    r.picture.bottom = Nearest(r.picture.top + h);
    r.scale = r.picture.Width() > 0 ? double(imageWidth) / r.picture.Width() : 0.0;

    // This converts the window's millimetres into picture pixels, centred on the same fraction, so
    // the source rectangle matches what the frame shows.
    const int sw = Nearest(imageWidth * kCutOutWindowWidthMm / widthMm);
    const int sh = Nearest(imageHeight * kCutOutWindowHeightMm / heightMm);
    const int sx = Nearest(imageWidth * centreX - sw / 2);
    const int sy = Nearest(imageHeight * centreY - sh / 2);
    r.source = {sx, sy, sx + sw, sy + sh};
    return r;
}

void ResampleWindow(const CDibImage& source, const EdgeRect& window, CDibImage& result)
{
    const int64_t spanX = int64_t(window.right) - window.left;
    const int64_t spanY = int64_t(window.bottom) - window.top;
    if (spanX <= 0 || spanY <= 0)
        return;
    uint8_t* bits = EnsureImage(result, kCutOutWidth, kCutOutHeight, 8);
    if (!bits)
        return;
    // Output pixels whose source falls outside the picture stay 255.
    std::memset(bits, 255, size_t(kCutOutWidth) * kCutOutHeight);
    const int width = source.GetWidth(), height = source.GetHeight();
    for (int i = 0; i < kCutOutHeight; ++i) {
        // Nearest sampling: output row i takes window row spanY * i / kCutOutHeight, computed in
        // 64 bits so windows far off the picture do not overflow.
        const int64_t y = window.top + spanY * i / kCutOutHeight;
        if (y < 0 || y >= height)
            continue;
        // Output row i is the picture's row i: stored bottom row first.
        uint8_t* row = bits + size_t(kCutOutHeight - 1 - i) * kCutOutWidth;
        for (int c = 0; c < kCutOutWidth; ++c) {
            const int64_t x = window.left + spanX * c / kCutOutWidth;
            if (x >= 0 && x < width)
                row[c] = GetGrayPixel(source, static_cast<int>(x), static_cast<int>(y));
        }
    }
}

bool CCutOut::Load(const QString& path, int dpi)
{
    m_source.Destroy();
    m_result.Destroy();
    // A scale of 0 keeps Drag idle until the next Update.
    m_centreX = m_centreY = 0.5;
    m_scale = 0.0;
    m_dpi = dpi;
    if (dpi <= 0)
        return false;
    return m_source.Load(path);
}

CutOutRects CCutOut::Update(int cw, int ch)
{
    const CutOutRects r =
        ComputeCutOutRects(cw, ch, m_source.GetWidth(), m_source.GetHeight(), m_dpi, m_centreX, m_centreY);
    m_scale = r.scale;
    if (HasSource())
        ResampleWindow(m_source, r.source, m_result);
    return r;
}

void CCutOut::Drag(int dx, int dy)
{
    // A picture drawn less than a pixel wide has no scale: moving it would make the
    // centre infinite.
    if (!(m_scale > 0.0) || !std::isfinite(m_scale) || !HasSource())
        return;
    // The centre moves against the drag in picture fractions: scale 2, width 1000 and dx 50 lower
    // centreX by 0.1.
    m_centreX -= dx * m_scale / m_source.GetWidth();
    m_centreY -= dy * m_scale / m_source.GetHeight();
}

}  // namespace tessa
