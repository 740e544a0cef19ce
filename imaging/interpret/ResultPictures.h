// The three result pictures of an analysis: the face ("face.png", 800 x 960), the
// two-axis chart ("imgA.png", 320 x 240 or its background's size) and the nine-pointed
// star of the intelligences ("imgMI.png", 600 x 600). Each is planned by a pure function
// (coordinates, widths, colours) and drawn from the plan with QPainter on an opaque
// 32-bit image; x runs to the right, y downwards.
#pragma once

#include <QImage>
#include <QLine>
#include <QPoint>
#include <QRgb>
#include <QSize>
#include <QString>

#include <array>

namespace tessa {

inline constexpr int kFaceWidth = 800;
inline constexpr int kFaceHeight = 960;
inline constexpr int kChartWidth = 320;
inline constexpr int kChartHeight = 240;
inline constexpr int kStarSize = 600;

// The nearest integer, halves away from zero; NaN gives 0, limited to the int range.
int NearestInt(double value);
// Limited to 0..1 (first at most 1, then at least 0); NaN gives 0.
double LimitToUnit(double value);

// The colour that marks intelligence k (0 to 8): rainbow entry 28 (k + 1), at most 255.
// A negative k gives grey.
QRgb IntelligenceColour(int k);

// --- face ---

struct HairStroke {
    int x = 0;
    int top = 0;      // the end on the circle of radius 380 about (400, 400)
    int bottom = 160;
    int width = 1;
    QRgb colour = 0;
};
// The 21 strokes for the second hand's share of endings and branches.
std::array<HairStroke, 21> PlanHair(float share2);

// Start, two control points and end of the mouth's cubic curve for the score S.
std::array<QPoint, 4> PlanMouth(float score);

// Rainbow entry of the colour bar's column x (0 to 799).
int ColourBarIndex(int x);

// Top-left corner of intelligence j's name of width cx and cell height cy above the bar.
QPoint FaceNamePosition(int j, int cx, int cy);

// The face's texts: text 2510 (with "#" shown as the increment sign) under the bar and
// the nine intelligences' short names (line 1 of texts 1202 to 1210) above it.
struct FaceTexts {
    QString scaleTitle;
    std::array<QString, 9> names;
};

QImage DrawFace(float share2, float score, int k, const FaceTexts& texts);

// --- two-axis chart ---

struct TypeChartPlan {
    QSize size;
    bool blank = true;   // no background: white with both axes
    QPoint centre;
    QLine axes[2];
    QPoint redEnd;       // score against the first hand's balance
    bool hasGreen = false;
    QPoint greenEnd;     // the questionnaire
};
TypeChartPlan PlanTypeChart(QSize size, bool blank, double score, double balance1, double px,
                            double py);

// The chart's background: the plain file name `name` in the program folder; empty
// for an empty or not plain name.
QString ChartBackgroundPath(const QString& name);

// Draws on the background picture at `backgroundPath` when it loads, else on the
// blank chart. px = (x + 1) / 2 and py = 1 - (y + 1) / 2 of the questionnaire.
QImage DrawTypeChart(double score, double balance1, double px, double py,
                     const QString& backgroundPath);

// --- intelligence star ---

// A point at `angle` (radians, clockwise on the picture from the right) on the ellipse
// of r times the half size about the centre of a picture of `size`. x is taken to the
// nearest integer, y truncated.
QPoint PointOnEllipse(QSize size, double angle, double r);

struct StarArm {
    QPoint left;   // shared with the previous arm's right
    QPoint tip;
    QPoint right;  // shared with the next arm's left
    QRgb colour = 0;
};
std::array<StarArm, 9> PlanIntelligenceStar(const std::array<double, 9>& a,
                                            const std::array<double, 9>& v);

QImage DrawIntelligenceChart(const std::array<double, 9>& a, const std::array<double, 9>& v);

}  // namespace tessa
