// Cutting a print out of an image file of known resolution: a fixed 2:3 frame stands
// for the 9.2 x 14 mm window of the scanner; the picture is drawn behind it at the
// frame's scale and moved by dragging; the framed part is resampled into a 192 x 288
// 8-bit grey image.
#pragma once

#include <QString>

#include "core/WinRect.h"
#include "image/DibImage.h"

namespace tessa {

inline constexpr int kCutOutWidth = 192;
inline constexpr int kCutOutHeight = 288;
inline constexpr double kCutOutWindowWidthMm = 9.2;
inline constexpr double kCutOutWindowHeightMm = 14.0;

using EdgeRect = WinRect;

// The geometry of one paint.
struct CutOutRects {
    EdgeRect client;
    EdgeRect frame;    // the window's outline, a third of the limiting client side
    EdgeRect picture;  // where the whole picture is drawn
    EdgeRect source;   // the framed part in picture pixels
    // Picture pixels per drawn pixel; 0 when the picture is drawn less than a pixel wide.
    double scale = 0.0;
};

// The geometry for a client of cw x ch, a picture of imageWidth x imageHeight at dpi,
// and the picture point (in fractions of its size) that lies at the frame's centre.
CutOutRects ComputeCutOutRects(int cw, int ch, int imageWidth, int imageHeight, int dpi, double centreX,
                               double centreY);

// Fills result (an 8-bit 192 x 288 grey image, top row at the end of its memory) from
// window of source: each pixel the largest colour component of the source pixel it
// falls on, white outside the picture. Nothing for an empty window.
void ResampleWindow(const CDibImage& source, const EdgeRect& window, CDibImage& result);

// The picture, its position behind the frame and the cut-out.
class CCutOut {
public:
    // Loads the picture; false (no source) when it cannot be read or dpi is not above 0.
    bool Load(const QString& path, int dpi);
    bool HasSource() const { return !m_source.IsNull(); }
    const CDibImage& Source() const { return m_source; }
    const CDibImage& Result() const { return m_result; }

    // The geometry for a client of cw x ch; refreshes the scale and the result.
    CutOutRects Update(int cw, int ch);

    // The picture dragged by (dx, dy) drawn pixels: the frame's content moves the other
    // way by the last scale. Skipped while the picture is drawn less than a pixel wide.
    void Drag(int dx, int dy);

    double CentreX() const { return m_centreX; }
    double CentreY() const { return m_centreY; }
    double Scale() const { return m_scale; }
    int Dpi() const { return m_dpi; }

private:
    CDibImage m_source;
    CDibImage m_result;
    int m_dpi = 0;
    double m_centreX = 0.5;
    double m_centreY = 0.5;
    double m_scale = 0.0;
};

}  // namespace tessa
