#include <QPageLayout>
#include <gtest/gtest.h>

#include "card/CardLayout.h"

using namespace tessa;

namespace {

void ExpectRect(const CardRect& r, int left, int top, int right, int bottom)
{
    EXPECT_EQ(r, (CardRect{left, top, right, bottom}))
        << "got (" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

}  // namespace

TEST(CardLayout, PageWithReportLinesKeepsFingersLeft)
{
    const CardLayout l = ComputeCardLayout(1000, 1380, true);
    ExpectRect(l.page, 100, 115, 500, 1265);
    EXPECT_EQ(l.fullRight, 900);
    ExpectRect(l.header, 100, 115, 900, 258);
    EXPECT_EQ(l.printWidth, 76);
    EXPECT_EQ(l.printHeight, 114);
    EXPECT_EQ(l.printPitchX, 80);
    EXPECT_EQ(l.printPitchY, 142);
    EXPECT_EQ(l.mapWidth, 76);
    EXPECT_EQ(l.mapHeight, 101);
    EXPECT_EQ(l.mapPitchX, 80);
    EXPECT_EQ(l.mapPitchY, 126);
    ExpectRect(l.reportText, 505, 258, 900, 761);

    ExpectRect(l.printBoxes[0], 100, 258, 176, 372);
    ExpectRect(l.printBoxes[4], 420, 258, 496, 372);
    ExpectRect(l.printBoxes[7], 260, 400, 336, 514);
    // Labels: 1/8 of the gap below the box, 6/8 of it high.
    ExpectRect(l.printLabels[0], 100, 372 + 28 / 8, 176, 375 + 28 * 6 / 8);
    ExpectRect(l.mapBoxes[0], 100, 258 + 284, 176, 542 + 101);
    ExpectRect(l.mapBoxes[9], 420, 542 + 126, 496, 668 + 101);
    ExpectRect(l.mapLabels[9], 420, 769 + 25 / 6, 496, 773 + 25 / 2);
    // Pictures below the maps, the table below them down to the margin.
    ExpectRect(l.picture, 100, 769 + 33, 496, (802 + 1265) / 2);
    ExpectRect(l.chart, 100, 1033 + (1033 - 802) / 20, 900, 1265);
}

TEST(CardLayout, PageWithoutReportUsesFullWidth)
{
    const CardLayout l = ComputeCardLayout(1000, 1380, false);
    ExpectRect(l.page, 100, 115, 900, 1265);
    // X = 800: pw0 = 152 and ph0 = 754 give 152 x 228; the maps 152 x 202.
    EXPECT_EQ(l.printWidth, 152);
    EXPECT_EQ(l.printHeight, 228);
    EXPECT_EQ(l.mapWidth, 152);
    EXPECT_EQ(l.mapHeight, 202);
    EXPECT_EQ(l.printPitchX, 160);
    EXPECT_EQ(l.printPitchY, 285);
    EXPECT_EQ(l.mapPitchY, 252);
    ExpectRect(l.printBoxes[9], 100 + 4 * 160, 258 + 285, 740 + 152, 543 + 228);
    ExpectRect(l.reportText, 892 + 19, 258, 900, 761);
}

TEST(CardLayout, OddPageKeepsIntegerOrder)
{
    // 999 x 1379: every step truncates where it stands.
    const CardLayout l = ComputeCardLayout(999, 1379, true);
    ExpectRect(l.page, 99, 114, 99 + 801 / 2, 1265);
    EXPECT_EQ(l.fullRight, 900);
    // hh = 1151 / 8 = 143; X = 400; ph0 = (1008 / 2) * 288 / 192 = 756.
    EXPECT_EQ(l.header.Height(), 143);
    EXPECT_EQ(l.printWidth, 76);
    EXPECT_EQ(l.printHeight, 114);
    // mh0 = (1008 / 3) * 192 / 144 = 448; maps from the width: 76 x 101.
    EXPECT_EQ(l.mapHeight, 101);
    ExpectRect(l.reportText, 99 + 4 * 80 + 76 + 9, 257, 900, (257 + 1265) / 2);
}

TEST(CardLayout, ShortWidePageTakesBoxesFromHeight)
{
    // A landscape page: the height limits the boxes, widths follow from it.
    const CardLayout l = ComputeCardLayout(3000, 600, false);
    // P = (300, 50, 2700, 550), hh = 62, ph0 = (438 / 2) * 288 / 192 = 328.
    EXPECT_EQ(l.printHeight, 328);
    EXPECT_EQ(l.printWidth, 328 * 192 / 288);
    // mh0 = (438 / 3) * 192 / 144 = 194, mw = 194 * 144 / 192 = 145.
    EXPECT_EQ(l.mapHeight, 194);
    EXPECT_EQ(l.mapWidth, 145);
}

TEST(CardPageSize, FromPaperZoomAndClient)
{
    EXPECT_EQ(CardPageSize(1, QSize(800, 500), kDefaultCardPaper), QSize(800, 1104));
    EXPECT_EQ(CardPageSize(2, QSize(800, 500), kDefaultCardPaper), QSize(1600, 2209));
    // A4 portrait from a page layout.
    const QPageLayout a4(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF());
    EXPECT_EQ(PaperFromPageLayout(a4), (CardPaper{2100, 2970, true}));
    EXPECT_EQ(CardPageSize(1, QSize(800, 500), PaperFromPageLayout(a4)), QSize(800, 1131));
    // Landscape: as high as the client times the zoom, wider than high.
    const QPageLayout wide(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF());
    EXPECT_EQ(PaperFromPageLayout(wide), (CardPaper{2970, 2100, false}));
    const QSize landscape = CardPageSize(3, QSize(800, 500), PaperFromPageLayout(wide));
    EXPECT_EQ(landscape, QSize(1500 * 2970 / 2100, 1500));
    EXPECT_GT(landscape.width(), landscape.height());
    // A page of no size keeps the card's own paper.
    EXPECT_EQ(PaperFromPageLayout(QPageLayout()), kDefaultCardPaper);
}
