/*
 * Paints each toolbar command's picture with QPainter into a transparent pixmap of the button size
 * and wraps it in a QIcon. ToolbarIcon picks a drawing helper by command id. The helpers share an
 * ink colour for outlines and a paper colour for fills, and they draw at fixed pixel coordinates
 * that do not scale with the pixmap. The new-record and delete-record icons combine two helpers: a
 * page first, then a round badge painted over its lower right. An unknown id returns a null icon.
 */
#include "ui/ToolbarIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "shell/MenuTable.h"

namespace tessa {
namespace {

const QColor kInk(40, 40, 48);
const QColor kPaper(252, 252, 248);

// Outlines a sheet inside r whose top-right corner is cut off by `fold` pixels, then adds grey
// text lines every 4 pixels, starting 10 below the top and stopping before 3 above the bottom. For
// r = (4.5, 2.5, 19, 25) the bottom is 27.5, so the lines fall at y = 12.5, 16.5 and 20.5; 24.5 is
// not below the limit of 24.5.
void DrawPage(QPainter& p, const QRectF& r)
{
    QPainterPath page;
    const qreal fold = 7;
    page.moveTo(r.left(), r.top());
    page.lineTo(r.right() - fold, r.top());
    page.lineTo(r.right(), r.top() + fold);
    page.lineTo(r.right(), r.bottom());
    page.lineTo(r.left(), r.bottom());
    page.closeSubpath();
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(kPaper);
    p.drawPath(page);
    // These two strokes draw the folded flap's inner edges over the already filled outline.
    p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
    p.setPen(QPen(QColor(150, 150, 160), 1.2));
    for (qreal y = r.top() + 10; y < r.bottom() - 3; y += 4)
        p.drawLine(QPointF(r.left() + 3, y), QPointF(r.right() - 4, y));
}

// The badge sits in a fixed 14-pixel circle centred at (24, 24), whatever page it covers. Its rim
// is the fill colour darkened. A plus gives an upright cross 7 pixels each way; otherwise a
// diagonal X is drawn.
void DrawBadge(QPainter& p, const QColor& colour, bool plus)
{
    p.setPen(QPen(colour.darker(140), 1));
    p.setBrush(colour);
    p.drawEllipse(QRectF(17, 17, 14, 14));
    p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
    if (plus) {
        p.drawLine(QPointF(24, 20.5), QPointF(24, 27.5));
        p.drawLine(QPointF(20.5, 24), QPointF(27.5, 24));
    } else {
        p.drawLine(QPointF(21, 21), QPointF(27, 27));
        p.drawLine(QPointF(27, 21), QPointF(21, 27));
    }
}

// Order matters here: the input sheet is drawn first so that the grey body hides its lower part,
// and the output sheet with its two text lines is drawn last, over the body.
void DrawPrinter(QPainter& p)
{
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(kPaper);
    p.drawRect(QRectF(9, 3.5, 14, 10));
    p.setBrush(QColor(120, 124, 136));
    p.drawRoundedRect(QRectF(3.5, 12.5, 25, 11), 2, 2);
    p.setBrush(QColor(90, 200, 90));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(23, 15, 3, 3));
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(kPaper);
    p.drawRect(QRectF(8.5, 19.5, 15, 9));
    p.setPen(QPen(QColor(150, 150, 160), 1));
    p.drawLine(QPointF(11, 23), QPointF(21, 23));
    p.drawLine(QPointF(11, 26), QPointF(18, 26));
}

// The handle is stroked first so that the filled lens hides its inner end. The horizontal bar is
// always drawn; only the plus form adds the vertical bar.
void DrawMagnifier(QPainter& p, bool plus)
{
    p.setPen(QPen(QColor(90, 70, 40), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(19, 19), QPointF(28, 28));
    p.setPen(QPen(kInk, 2));
    p.setBrush(QColor(215, 235, 250));
    p.drawEllipse(QPointF(13, 13), 9, 9);
    p.setPen(QPen(QColor(20, 80, 160), 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8.5, 13), QPointF(17.5, 13));
    if (plus)
        p.drawLine(QPointF(13, 8.5), QPointF(13, 17.5));
}

void DrawPerson(QPainter& p)
{
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(QColor(235, 228, 200));
    p.drawRoundedRect(QRectF(2.5, 5.5, 27, 21), 2.5, 2.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(50, 100, 170));
    p.drawEllipse(QRectF(6, 9, 8, 8));
    QPainterPath body;
    body.moveTo(4.5, 24.5);
    // The shoulders are one cubic curve closed back along its flat base at y = 24.5.
    body.cubicTo(4.5, 16, 15.5, 16, 15.5, 24.5);
    body.closeSubpath();
    p.drawPath(body);
    p.setPen(QPen(QColor(120, 110, 90), 1.6));
    for (qreal y : {11.0, 15.0, 19.0})
        p.drawLine(QPointF(18, y), QPointF(26.5, y));
}

void DrawFingerprint(QPainter& p)
{
    p.setBrush(Qt::NoBrush);
    const QPointF centre(16, 17);
    for (int k = 0; k < 6; ++k) {
        const qreal rx = 3 + 2.2 * k;
        const qreal ry = 4 + 2.4 * k;
        p.setPen(QPen(QColor(120 + 18 * k, 40, 60 + 10 * k), 1.6, Qt::SolidLine, Qt::RoundCap));
        const QRectF box(centre.x() - rx, centre.y() - ry, 2 * rx, 2 * ry);
        p.drawArc(box, 200 * 16 - k * 40, 320 * 16 - k * 60);
    }
}

void DrawContrast(QPainter& p)
{
    const QRectF circle(4, 4, 24, 24);
    p.setPen(Qt::NoPen);
    p.setBrush(kPaper);
    p.drawEllipse(circle);
    p.setBrush(kInk);
    // Angles are in sixteenths of a degree: starting at 90° and sweeping 180° counter-clockwise
    // fills the left half.
    p.drawPie(circle, 90 * 16, 180 * 16);
    p.setPen(QPen(kInk, 1.6));
    p.setBrush(Qt::NoBrush);
    // The outline is drawn last, over both halves, so the seam between them stays covered.
    p.drawEllipse(circle);
}

// Two halves in opposite colours, each holding an oval in the other half's colour; the frame is
// drawn last, over the join.
void DrawInversion(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawRect(QRectF(3, 5, 13, 22));
    p.setBrush(kPaper);
    p.drawRect(QRectF(16, 5, 13, 22));
    p.setBrush(kPaper);
    p.drawEllipse(QRectF(5.5, 11, 8, 10));
    p.setBrush(kInk);
    p.drawEllipse(QRectF(18.5, 11, 8, 10));
    p.setPen(QPen(kInk, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(3, 5, 26, 22));
}

}  // namespace

QIcon ToolbarIcon(int commandId)
{
    QPixmap pixmap(kToolbarButtonSize, kToolbarButtonSize);
    // Without a transparent fill the unpainted parts of the pixmap would not show the toolbar
    // behind them.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (commandId) {
    case kCmdPrint: DrawPrinter(p); break;
    case kCmdZoomIn: DrawMagnifier(p, true); break;
    case kCmdZoomOut: DrawMagnifier(p, false); break;
    case kCmdNewRecord:
        DrawPage(p, QRectF(4.5, 2.5, 19, 25));
        DrawBadge(p, QColor(40, 160, 60), true);
        break;
    case kCmdDeleteRecord:
        DrawPage(p, QRectF(4.5, 2.5, 19, 25));
        DrawBadge(p, QColor(200, 40, 40), false);
        break;
    case kCmdPersonalInfo: DrawPerson(p); break;
    case kCmdAnalyse: DrawFingerprint(p); break;
    case kCmdContrast: DrawContrast(p); break;
    case kCmdInversion: DrawInversion(p); break;
    // Returns before anything is drawn; the painter's destructor ends painting on the discarded
    // pixmap.
    default: return QIcon();
    }
    // Painting is finished before the pixmap is handed to the icon.
    p.end();
    return QIcon(pixmap);
}

}  // namespace tessa
