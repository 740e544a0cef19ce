/*
 * Computes the card's rectangles from a page size in device units, and the card's size on screen
 * from a printer's paper. ComputeCardLayout works from the top down: margins, then a header an
 * eighth of the page's height. Two rows of five print boxes and two rows of five map boxes follow,
 * then the report text to the right and the picture and intelligence table below. Each later
 * rectangle is placed from earlier ones, so the steps must keep their order.
 */
#include "card/CardLayout.h"

#include <QPageLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace tessa {
namespace {

int ClampToInt(long long v)
{
    // Clamping in long long before the cast turns an overflowing size into the nearest int, not a
    // wrapped one.
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// The largest box of aspect aw : ah within w0 x h0.
void FitBox(int w0, int h0, int aw, int ah, int& w, int& h)
{
    // Compares w0 / h0 with aw / ah by cross products: a space narrower than the aspect takes the
    // full width, otherwise the full height.
    if (w0 * ah <= h0 * aw) {
        w = w0;
        h = w0 * ah / aw;
    } else {
        h = h0;
        w = h0 * aw / ah;
    }
}

}  // namespace

CardLayout ComputeCardLayout(int width, int height, bool withReport)
{
    CardLayout l;
    const int W = width, H = height;
    // The margins are a tenth of the width and a twelfth of the height on each side: 2100 x 2900
    // gives P = {210, 241, 1890, 2659}.
    l.page = {W / 10, H / 12, W - W / 10, H - H / 12};
    // fullRight keeps the margin edge from before P is halved, so the header, report text and
    // chart still reach across the whole page.
    l.fullRight = l.page.right;
    if (withReport)
        l.page.right = l.page.left + (l.page.right - l.page.left) / 2;
    CardRect& P = l.page;

    const int hh = (P.bottom - P.top) / 8;
    l.header = {P.left, P.top, l.fullRight, P.top + hh};

    // Continuing the example with report lines: X = 840 and hh = 302, and both boxes are
    // width-bound at 159 wide, with prints 238 high and maps 212 high.
    const int X = P.right - P.left;
    // Print boxes take half the height below the header at 192 : 288, map boxes a third
    // at 144 : 192; each as wide as a fifth of the cells allows.
    FitBox((X - X / 20) / 5, ((P.bottom - P.top - hh) / 2) * 288 / 192, 192, 288, l.printWidth, l.printHeight);
    FitBox((X - X / 20) / 5, ((P.bottom - P.top - hh) / 3) * 192 / 144, 144, 192, l.mapWidth, l.mapHeight);
    const int pw = l.printWidth, ph = l.printHeight, mw = l.mapWidth, mh = l.mapHeight;
    // The pitches are a fifth of X across and 30/24 of a box height down, which leaves room for
    // the label. In the example the prints are 168 by 297.
    const int sx = X / 5, sy = ph * 30 / 24;
    const int tx = X / 5, ty = mh * 30 / 24;
    l.printPitchX = sx;
    l.printPitchY = sy;
    l.mapPitchX = tx;
    l.mapPitchY = ty;

    // Fingers 0 to 4 fill the first row and 5 to 9 the second, for both prints and maps. The maps
    // start two print rows below the header.
    for (int i = 0; i < kCardFingers; ++i) {
        const int c = i % 5, r = i / 5;
        const int boxLeft = P.left + c * sx, boxTop = P.top + hh + r * sy;
        const CardRect box{boxLeft, boxTop, boxLeft + pw, boxTop + ph};
        l.printBoxes[i] = box;
        // Labels sit an eighth of the gap below their box and take six eighths of it: a gap of 297
        // - 238 = 59 gives a top 7 below and a height of 44.
        const int labelTop = box.bottom + (sy - ph) / 8;
        l.printLabels[i] = {box.left, labelTop, box.right, labelTop + (sy - ph) * 6 / 8};

        const int mapLeft = P.left + c * tx, mapTop = P.top + hh + 2 * sy + r * ty;
        const CardRect map{mapLeft, mapTop, mapLeft + mw, mapTop + mh};
        l.mapBoxes[i] = map;
        const int mapLabelTop = map.bottom + (ty - mh) / 6;
        l.mapLabels[i] = {map.left, mapLabelTop, map.right, mapLabelTop + (ty - mh) / 2};
    }

    const CardRect& box4 = l.printBoxes[4];
    // The report text starts right of the last box in the first print row, plus an eighth of that
    // box's width. It runs down to halfway between the header's bottom and P.bottom.
    l.reportText = {box4.right + box4.Width() / 8, P.top + hh, l.fullRight, (P.top + hh + P.bottom) / 2};

    l.picture.left = l.printBoxes[0].left;
    l.picture.right = l.printBoxes[9].right;
    // The picture starts a third of a map height below the last map and takes half of what
    // remains; the chart gets the rest after a gap of a twentieth of the picture's height.
    l.picture.top = l.mapBoxes[9].bottom + mh / 3;
    l.picture.bottom = (l.picture.top + P.bottom) / 2;

    l.chart.left = l.picture.left;
    l.chart.right = l.fullRight;
    l.chart.top = l.picture.bottom + (l.picture.bottom - l.picture.top) / 20;
    l.chart.bottom = P.bottom;
    return l;
}

CardPaper PaperFromPageLayout(const QPageLayout& layout)
{
    // The page size in Qt is always given upright, like a printer's paper width and
    // length; the orientation is separate.
    const QSizeF mm = layout.pageSize().size(QPageSize::Millimeter);
    // Millimetres times 10 are the tenths CardPaper uses: 210 x 297 mm gives 2100 x 2970.
    const int paperWidth = static_cast<int>(std::lround(mm.width() * 10));
    const int paperLength = static_cast<int>(std::lround(mm.height() * 10));
    if (!layout.isValid() || paperWidth <= 0 || paperLength <= 0)
        return kDefaultCardPaper;
    // In landscape the sides swap so a stays the side across the card: that paper in landscape
    // becomes {2970, 2100, false}.
    if (layout.orientation() == QPageLayout::Portrait)
        return {paperWidth, paperLength, true};
    return {paperLength, paperWidth, false};
}

QSize CardPageSize(int zoom, QSize client, const CardPaper& paper)
{
    // A paper with a side that is not positive falls back to the default, which also keeps the
    // divisions below from dividing by zero.
    const CardPaper p = (paper.a > 0 && paper.b > 0) ? paper : kDefaultCardPaper;
    if (p.portrait) {
        // Products are taken in long long: zoom 1, a client 800 wide and the default paper give
        // 800 x 2900 / 2100, so 800 x 1104.
        const long long w = static_cast<long long>(zoom) * client.width();
        return {ClampToInt(w), ClampToInt(w * p.b / p.a)};
    }
    const long long h = static_cast<long long>(zoom) * client.height();
    return {ClampToInt(h * p.a / p.b), ClampToInt(h)};
}

}  // namespace tessa
