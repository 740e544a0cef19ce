/*
 * Computes and paints the three result pictures. Each picture has a pure planning function that
 * turns the interpretation's numbers into pixel coordinates, pen widths and rainbow colours. A
 * drawing function then makes a white or loaded 32-bit image, asks for the plan and strokes it
 * with QPainter. The planners touch no image, so their numbers can be checked without painting.
 */
#include "interpret/ResultPictures.h"

#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "analysis/AnalysisCommon.h"
#include "core/CNumber.h"
#include "core/Paths.h"
#include "core/TextFile.h"
#include "core/UlixFont.h"

namespace tessa {
namespace {

constexpr QRgb kGrey = qRgb(128, 128, 128);
constexpr QRgb kHairRed = qRgb(192, 0, 0);
constexpr QRgb kHairBlue = qRgb(0, 0, 192);
constexpr QRgb kVectorRed = qRgb(224, 0, 0);
constexpr QRgb kVectorGreen = qRgb(0, 224, 0);

constexpr double kStarStep = 0.6981317007977318;   // 40 degrees
constexpr double kStarStart = 0.7853981633974483;  // 45 degrees
constexpr double kStarHalf = 0.3490658503988659;   // 20 degrees
// Radii are divided by this, so the largest value reaches 1/1.2 of the half size: 250 of the
// star's 300 pixels.
constexpr double kStarScale = 1.2;

// Wide solid pens end and join round; the pictures are drawn without antialiasing.
QPen SolidPen(QRgb colour, int width)
{
    return QPen(QColor(colour), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QImage WhiteImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    if (!image.isNull())
        image.fill(qRgb(255, 255, 255));
    return image;
}

void BeginDrawing(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
}

// Draws text with its cell's top-left corner at (x, y).
void DrawTextAt(QPainter& painter, const QFontMetrics& metrics, int x, int y, const QString& text)
{
    painter.drawText(x, y + metrics.ascent(), text);
}

}  // namespace

int NearestInt(double value)
{
    return SaturateToInt(std::round(value));
}

double LimitToUnit(double value)
{
    // Checked first because std::min(1.0, NaN) returns 1.0, so without this NaN would come out as
    // 1.
    if (std::isnan(value))
        return 0.0;
    return std::max(0.0, std::min(1.0, value));
}

QRgb IntelligenceColour(int k)
{
    if (k < 0)
        return kGrey;
    // A k above 9 counts as 9. k = 0 gives entry 28 and k = 8 gives 252; 9 would give 280, which
    // the outer min caps at 255.
    const int index = std::min(255, 28 * (std::min(k, 9) + 1));
    return GetRainbowPalette()[index];
}

std::array<HairStroke, 21> PlanHair(float share2)
{
    // The steps are in single precision, as the widths and colours depend on them.
    float e = (share2 - 0.5f) * 2.5f + 0.5f;
    // e stretches share2 about 0.5 by 2.5: 0.5 stays 0.5, 0.7 or more gives 1, 0.3 or less gives
    // 0, and NaN gives 0.
    e = std::isnan(e) ? 0.0f : std::min(1.0f, std::max(0.0f, e));
    std::array<HairStroke, 21> strokes;
    for (int j = 0; j < 21; ++j) {
        HairStroke& s = strokes[j];
        // Strokes sit 26 pixels apart from x = 133 to 653. n = 267 - 26j is then 400 - x, the
        // stroke's offset from the head's centre.
        s.x = 133 + 26 * j;
        const int n = 267 - 26 * j;
        const float t = static_cast<float>(s.x - 133) / 534.0f;
        // t runs from 0 at the first stroke to 520/534 at the last, and m blends t and 1 - t by e.
        // For e = 1 the widths fall from 25 on the left to 1 on the right, for e = 0 they rise,
        // and for e = 0.5 every stroke is 12 wide.
        const float m = t * (1.0f - e) + e * (1.0f - t);
        s.width = std::max(1, static_cast<int>(m * 26.0f - 1.0f));
        // A stroke turns blue once t reaches 1 - e; for e = 0.5 that means t >= 0.5, the strokes
        // from x = 400 onwards.
        s.colour = e >= 1.0f - t ? kHairBlue : kHairRed;
        s.bottom = 160;
        // Upper point at x of the circle, rounded. For j = 0, n = 267 and sqrt(144400 - 71289) =
        // 270.4, giving top 130; for j = 10, n = 7, giving top 20.
        s.top = 400 - static_cast<int>(std::sqrt(static_cast<float>(380 * 380 - n * n)) + 0.5f);
    }
    return strokes;
}

std::array<QPoint, 4> PlanMouth(float score)
{
    // The ends and the control points move in opposite directions. Score 1 gives d = 80, putting
    // the ends at y 533 and the controls at 693, so the middle sags (a smile, as y runs down).
    // Score 0 turns it over, and 0.5 gives a straight line at y 613.
    const int d = SaturateToInt((score - 0.5) * 160);
    return {QPoint(160, 613 - d), QPoint(320, 613 + d), QPoint(480, 613 + d), QPoint(640, 613 - d)};
}

int ColourBarIndex(int x)
{
    // Spreads the 800 columns over 256 entries: x = 400 gives 128 and x = 799 gives 255. The min
    // only matters for x of 800 or more.
    return std::min(255, x * 256 / kFaceWidth);
}

QPoint FaceNamePosition(int j, int cx, int cy)
{
    // g is the entry IntelligenceColour uses for j, and g * 800 / 255 is about the bar column
    // showing it; j = 0 gives 87.
    const int g = 28 * (j + 1);
    // The name starts three fifths of its width left of that column and is kept inside the
    // picture. Its top sits 0.8 cell heights above y 826, just above the bar at 832.
    int x = std::max(0, g * kFaceWidth / 255 - (cx * 3) / 5);
    if (x + cx > kFaceWidth)
        x = kFaceWidth - cx;
    return QPoint(x, 826 - (8 * cy) / 10);
}

QImage DrawFace(float share2, float score, int k, const FaceTexts& texts)
{
    QImage image = WhiteImage(kFaceWidth, kFaceHeight);
    if (image.isNull())
        return image;
    QPainter painter(&image);
    BeginDrawing(painter);

    // Head and eyes, filled white.
    const QRgb outline = IntelligenceColour(k);
    // Every outline uses k's colour at 16 pixels. The head is drawn before the eyes so its white
    // fill does not cover them.
    painter.setPen(SolidPen(outline, 16));
    painter.setBrush(QColor(255, 255, 255));
    painter.drawEllipse(QRect(10, 10, 780, 780));
    painter.drawEllipse(QRect(213, 213, 106, 106));
    painter.drawEllipse(QRect(480, 213, 106, 106));
    // The pupils are 2 x 2 ellipses that the 16-pixel pen turns into dots; Qt's stroker
    // leaves such a small ellipse hollow, so the dot the pen covers is filled directly.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(outline));
    painter.drawEllipse(QRectF(265, 265, 2, 2).adjusted(-8, -8, 8, 8));
    painter.drawEllipse(QRectF(532, 265, 2, 2).adjusted(-8, -8, 8, 8));
    painter.setPen(SolidPen(outline, 16));

    const std::array<QPoint, 4> mouth = PlanMouth(score);
    QPainterPath curve(mouth[0]);
    curve.cubicTo(mouth[1], mouth[2], mouth[3]);
    // The brush still holds the pupils' colour here, and without this the mouth path would be
    // filled.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(curve);

    // The hair is drawn after the head so it lies on the head's white fill.
    for (const HairStroke& s : PlanHair(share2)) {
        painter.setPen(SolidPen(s.colour, s.width));
        painter.drawLine(s.x, s.bottom, s.x, s.top);
    }

    const RainbowPalette& palette = GetRainbowPalette();
    // One-pixel columns 64 high from y 832 make a bar that ends at 896, where the texts below it
    // begin.
    for (int x = 0; x < kFaceWidth; ++x)
        painter.fillRect(x, 832, 1, 64, QColor(palette[ColourBarIndex(x)]));

    painter.setPen(QColor(0, 0, 0));
    {
        CUlixFont font;
        font.SetHeight(53);
        painter.setFont(font);
        // The metrics are taken against the image so that measured widths match the painted text.
        const QFontMetrics metrics(font, &image);
        QString title = texts.scaleTitle;
        title.replace(QLatin1Char('#'), QChar(0x2206));
        // The title is centred, "0%" is at the left and "100%" is right-aligned at x 780, each
        // with its top at 896.
        DrawTextAt(painter, metrics, (kFaceWidth - metrics.horizontalAdvance(title)) / 2, 896, title);
        DrawTextAt(painter, metrics, 20, 896, QStringLiteral("0%"));
        const QString full = QStringLiteral("100%");
        DrawTextAt(painter, metrics, 780 - metrics.horizontalAdvance(full), 896, full);
    }
    {
        CUlixFont font;
        font.SetHeight(40);
        painter.setFont(font);
        const QFontMetrics metrics(font, &image);
        for (int j = 0; j < 9; ++j) {
            const QString& name = texts.names[j];
            const QPoint at = FaceNamePosition(j, metrics.horizontalAdvance(name), metrics.height());
            DrawTextAt(painter, metrics, at.x(), at.y(), name);
        }
    }
    return image;
}

TypeChartPlan PlanTypeChart(QSize size, bool blank, double score, double balance1, double px, double py)
{
    TypeChartPlan plan;
    plan.size = size;
    plan.blank = blank;
    const int cw = size.width(), ch = size.height();
    // The plot area is seven eighths of the picture with a sixteenth on each side. For 320 x 240
    // this gives w 280, h 210, origin (20, 15) and centre (160, 120).
    const int w = (cw * 7) / 8, h = (ch * 7) / 8;
    const int ox = cw / 16, oy = ch / 16;
    plan.centre = QPoint(ox + w / 2, oy + h / 2);
    plan.axes[0] = QLine(ox, oy + h / 2, ox + w, oy + h / 2);
    plan.axes[1] = QLine(ox + w / 2, oy, ox + w / 2, oy + h);
    // Score runs left to right as given. balance1, limited to 0..1, runs upwards from y = oy + h -
    // 1. For score 0.5 and balance1 0.5 the end is (160, 119).
    plan.redEnd = QPoint(ox + SaturateToInt(w * score), oy + h - 1 - SaturateToInt(h * LimitToUnit(balance1)));
    // A record without a questionnaire has px near -5000.
    plan.hasGreen = std::fabs(px) < 100;
    // NaN fails the test too, so it draws no green vector.
    if (plan.hasGreen)
        plan.greenEnd = QPoint(ox + SaturateToInt(w * px), oy + h - 1 - SaturateToInt(h * LimitToUnit(py)));
    return plan;
}

QString ChartBackgroundPath(const QString& name)
{
    return IsPlainName(name) ? GetProgramFolder() + name : QString();
}

QImage DrawTypeChart(double score, double balance1, double px, double py, const QString& backgroundPath)
{
    QImage image;
    bool blank = true;
    // An empty path, an unreadable file or a failed conversion leaves blank set, and the picture
    // falls back to white 320 x 240.
    if (!backgroundPath.isEmpty()) {
        QImageReader reader(backgroundPath);
        const QImage background = reader.read();
        if (!background.isNull()) {
            // Drawn on and saved in 32 bits whatever the background's own depth.
            image = background.convertToFormat(QImage::Format_ARGB32);
            blank = image.isNull();
        }
    }
    if (blank)
        image = WhiteImage(kChartWidth, kChartHeight);
    if (image.isNull())
        return image;

    // The plan takes the picture's actual size, so a background sets the geometry.
    const TypeChartPlan plan = PlanTypeChart(image.size(), blank, score, balance1, px, py);
    QPainter painter(&image);
    BeginDrawing(painter);
    if (plan.blank) {
        painter.setPen(SolidPen(qRgb(0, 0, 0), 3));
        painter.drawLine(plan.axes[0]);
        painter.drawLine(plan.axes[1]);
    }
    painter.setPen(SolidPen(kVectorRed, 5));
    painter.drawLine(plan.centre, plan.redEnd);
    if (plan.hasGreen) {
        painter.setPen(SolidPen(kVectorGreen, 5));
        painter.drawLine(plan.centre, plan.greenEnd);
    }
    return image;
}

QPoint PointOnEllipse(QSize size, double angle, double r)
{
    // Halves are truncated. For 600 x 600, hx = hy = 300, so angle 0 with r = 1 gives (600, 300).
    const int hx = size.width() / 2, hy = size.height() / 2;
    const int x = hx + NearestInt(std::cos(angle) * hx * r);
    const int y = SaturateToInt(hy + std::sin(angle) * r * hy);
    return QPoint(x, y);
}

std::array<StarArm, 9> PlanIntelligenceStar(const std::array<double, 9>& a, const std::array<double, 9>& v)
{
    // mx starts at 0, so negative values never raise it. An all-zero A falls back to 1 to avoid
    // dividing by zero.
    double mx = 0;
    for (double value : a)
        mx = std::max(mx, value);
    if (mx == 0)
        mx = 1;
    const QSize size(kStarSize, kStarSize);
    const RainbowPalette& palette = GetRainbowPalette();
    std::array<StarArm, 9> arms;
    for (int j = 0; j < 9; ++j) {
        // Arms are 40 degrees apart and the first sits at -45 degrees (up and to the right, as y
        // runs down), so nine arms close the circle.
        const double angle = kStarStep * j - kStarStart;
        const double o = a[j] / mx;
        // Side points lie 20 degrees either side of the tip, at the mean of this value and its
        // neighbour's. Arm j's right point therefore equals arm j + 1's left point; (j + 8) % 9 is
        // the previous arm.
        const double right = (o + a[(j + 1) % 9] / mx) * 0.5;
        const double left = (o + a[(j + 8) % 9] / mx) * 0.5;
        StarArm& arm = arms[j];
        // If all values of A are equal, o = 1 and the tip lies 300 / 1.2 = 250 pixels from the
        // centre.
        arm.tip = PointOnEllipse(size, angle, o / kStarScale);
        arm.right = PointOnEllipse(size, angle + kStarHalf, right / kStarScale);
        arm.left = PointOnEllipse(size, angle - kStarHalf, left / kStarScale);
        // V picks the colour: 0 gives rainbow entry 0, 1 gives 255, and values outside that are
        // clamped.
        arm.colour = palette[std::clamp(NearestInt(v[j] * 255), 0, 255)];
    }
    return arms;
}

QImage DrawIntelligenceChart(const std::array<double, 9>& a, const std::array<double, 9>& v)
{
    QImage image = WhiteImage(kStarSize, kStarSize);
    if (image.isNull())
        return image;
    QPainter painter(&image);
    BeginDrawing(painter);
    for (const StarArm& arm : PlanIntelligenceStar(a, v)) {
        // Pens are 600 / 70 = 8 pixels wide, and each arm is one open polyline from left point to
        // tip to right point.
        painter.setPen(SolidPen(arm.colour, kStarSize / 70));
        const QPoint points[3] = {arm.left, arm.tip, arm.right};
        painter.drawPolyline(points, 3);
    }
    return image;
}

}  // namespace tessa
