// Geometry of the printable card: its size on screen from the paper, and the rectangles
// of header, finger cells, report text, picture and intelligence table on one page.
// All values are ints in the device units of the page; every division truncates toward
// zero and runs in the order the card's layout was always computed in (products
// first), so the card looks the same on every device.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <array>

#include "core/WinRect.h"

class QPageLayout;

namespace tessa {

using CardRect = WinRect;

inline constexpr int kCardFingers = 10;

struct CardLayout {
    CardRect page;        // P: inside the margins; half width when the card has report lines
    int fullRight = 0;    // R0: right edge of the margins
    CardRect header;      // P's top-left corner, width R0 - P.left, height hh
    int printWidth = 0, printHeight = 0;   // print box, aspect 192 : 288
    int mapWidth = 0, mapHeight = 0;       // map box, aspect 144 : 192
    int printPitchX = 0, printPitchY = 0;
    int mapPitchX = 0, mapPitchY = 0;
    std::array<CardRect, kCardFingers> printBoxes{};
    std::array<CardRect, kCardFingers> printLabels{};
    std::array<CardRect, kCardFingers> mapBoxes{};
    std::array<CardRect, kCardFingers> mapLabels{};
    CardRect reportText;  // right of the finger cells
    CardRect picture;     // below the maps: the two-axis chart picture
    CardRect chart;       // bottom of the page: the intelligence table
};

// The layout of a width x height page; `withReport`: the card has report lines, so
// the fingers keep to the left half.
CardLayout ComputeCardLayout(int width, int height, bool withReport);

// The paper the screen card copies: a x b in tenths of a millimetre, a the side across
// the card in portrait. In landscape a is the paper's length and b its width.
struct CardPaper {
    int a = 2100;
    int b = 2900;
    bool portrait = true;
    bool operator==(const CardPaper&) const = default;
};
// 210 x 290 mm portrait: the paper while no printer says otherwise.
inline constexpr CardPaper kDefaultCardPaper{2100, 2900, true};

// The paper of a printer's page layout; the default paper when its size is not positive.
CardPaper PaperFromPageLayout(const QPageLayout& layout);

// Card size on screen: in portrait zoom x client width wide and as high as the paper's
// proportions make it; in landscape zoom x client height high.
QSize CardPageSize(int zoom, QSize client, const CardPaper& paper);

}  // namespace tessa
