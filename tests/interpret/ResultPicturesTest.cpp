/*
 * Checks the result pictures in two layers: planning functions that turn scores into plain
 * geometry and colours (hair strokes, mouth points, chart ends, star arms, points on an ellipse),
 * and drawing functions that render those plans into QImages. The render tests often recompute a
 * plan to learn where to look, then read pixels there. Blank-drawn pictures pass through
 * ExpectPicture, which also saves a copy when asked. The background test must set the program
 * folder before resolving a background name and clear it at the end.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>

#include "analysis/AnalysisCommon.h"
#include "core/TextFile.h"
#include "interpret/ResultPictures.h"

using namespace tessa;

namespace {

// The two hair colours; both PlanHair's strokes and the drawn face use exactly these values.
constexpr QRgb kRed = qRgb(192, 0, 0);
constexpr QRgb kBlue = qRgb(0, 0, 192);

// Nine names, one for each intelligence index 0 to 8 taken by IntelligenceColour and
// FaceNamePosition, plus the scale title.
FaceTexts EnglishFaceTexts()
{
    FaceTexts texts;
    texts.scaleTitle = QStringLiteral("# left/right");
    texts.names = {QStringLiteral("Word"), QStringLiteral("Math"), QStringLiteral("Art"),
                   QStringLiteral("Body"), QStringLiteral("Song"), QStringLiteral("Team"),
                   QStringLiteral("Self"), QStringLiteral("Life"), QStringLiteral("Soul")};
    return texts;
}

// Saves a picture for looking at when TESSA_GRAB_DIR names a folder.
void Grab(const QImage& image, const QString& name)
{
    // An unset variable reads as empty, so nothing is saved by default; mkpath also succeeds when
    // the folder already exists.
    const QString dir = qEnvironmentVariable("TESSA_GRAB_DIR");
    if (!dir.isEmpty() && QDir().mkpath(dir))
        image.save(QDir(dir).filePath(name), "PNG");
}

// Checks every pixel; a single one with alpha below 255 makes the result false.
bool AllOpaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 255)
                return false;
        }
    }
    return true;
}

// What every rendered picture is: its size, 32 bits, opaque, white in the corner.
void ExpectPicture(const QImage& image, QSize size, const QString& grabName)
{
    Grab(image, grabName);
    EXPECT_EQ(image.size(), size);
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    EXPECT_TRUE(AllOpaque(image));
    // Pixel (5, 5) lies outside every drawn shape, so it shows the white fill; the background test
    // checks this corner itself, with its own colour.
    EXPECT_EQ(image.pixel(5, 5), qRgb(255, 255, 255));
}

// Rounded to whole pixels, so star points, themselves rounded, can be compared with the radius to
// within 1.
int Distance(QPoint p, QPoint centre)
{
    return static_cast<int>(std::lround(std::hypot(p.x() - centre.x(), p.y() - centre.y())));
}

}  // namespace

TEST(ResultPicturesTest, HairFollowsTheSecondHandsShare)
{
    // Even shares: the left strokes red, the right ones blue, all 12 wide.
    const auto even = PlanHair(0.5f);
    for (int j = 0; j < 21; ++j) {
        SCOPED_TRACE(j);
        // Strokes stand 26 pixels apart from x 133, so stroke 20 is at 653, the x that FaceRender
        // samples for blue.
        EXPECT_EQ(even[j].x, 133 + 26 * j);
        EXPECT_EQ(even[j].bottom, 160);
        EXPECT_EQ(even[j].colour, j <= 10 ? kRed : kBlue);
        EXPECT_EQ(even[j].width, 12);
    }
    // The strokes end on the circle of radius 380 about (400, 400).
    EXPECT_EQ(even[0].top, 130);
    EXPECT_EQ(even[10].top, 20);
    EXPECT_EQ(even[20].top, 116);

    // A small share: all red, rising from 1 to 24; a large one: all blue, falling 25 to 1.
    const auto low = PlanHair(0.2f);
    const auto high = PlanHair(0.8f);
    for (int j = 0; j < 21; ++j) {
        EXPECT_EQ(low[j].colour, kRed);
        EXPECT_EQ(high[j].colour, kBlue);
        if (j > 0) {
            EXPECT_GE(low[j].width, low[j - 1].width);
            EXPECT_LE(high[j].width, high[j - 1].width);
        }
    }
    EXPECT_EQ(low[0].width, 1);
    EXPECT_EQ(low[20].width, 24);
    EXPECT_EQ(high[0].width, 25);
    EXPECT_EQ(high[20].width, 1);
    // A NaN share is treated like a small one: the first stroke is red.
    EXPECT_EQ(PlanHair(std::nanf(""))[0].colour, low[0].colour);
}

TEST(ResultPicturesTest, MouthSmilesAboveAnEvenScore)
{
    using P = std::array<QPoint, 4>;
    // The y of the four points moves from 613 by (score − 0.5) × 160: at 0.75 the ends rise 40 to
    // 573 and the middle pair drops 40 to 653; at 1.0 the change is 80.
    EXPECT_EQ(PlanMouth(0.5f), (P{QPoint(160, 613), QPoint(320, 613), QPoint(480, 613), QPoint(640, 613)}));
    EXPECT_EQ(PlanMouth(1.0f), (P{QPoint(160, 533), QPoint(320, 693), QPoint(480, 693), QPoint(640, 533)}));
    EXPECT_EQ(PlanMouth(0.75f), (P{QPoint(160, 573), QPoint(320, 653), QPoint(480, 653), QPoint(640, 573)}));
    // A score of 0 turns the curve over: the middle pair rises to 533.
    EXPECT_EQ(PlanMouth(0.0f)[1], QPoint(320, 533));
}

TEST(ResultPicturesTest, FaceColoursAndNamePlaces)
{
    // −1 means no dominant intelligence and gives grey; indices past 8 stay on the palette's last
    // entry.
    EXPECT_EQ(IntelligenceColour(-1), qRgb(128, 128, 128));
    EXPECT_EQ(IntelligenceColour(0), GetRainbowPalette()[28]);
    EXPECT_EQ(IntelligenceColour(8), qRgb(255, 15, 0));
    EXPECT_EQ(IntelligenceColour(1000), GetRainbowPalette()[255]);
    // The 800-pixel bar spans the 256 palette entries from end to end.
    EXPECT_EQ(ColourBarIndex(0), 0);
    EXPECT_EQ(ColourBarIndex(400), 128);
    EXPECT_EQ(ColourBarIndex(799), 255);

    // Each name stands above its colour: centred a little right of it, kept inside.
    EXPECT_EQ(FaceNamePosition(0, 100, 40), QPoint(87 - 60, 794));
    EXPECT_EQ(FaceNamePosition(0, 200, 40), QPoint(0, 794));
    EXPECT_EQ(FaceNamePosition(8, 100, 40), QPoint(700, 794));
    EXPECT_EQ(FaceNamePosition(4, 50, 45), QPoint(439 - 30, 790));
}

TEST(ResultPicturesTest, TypeChartVectors)
{
    const QSize blank(kChartWidth, kChartHeight);
    // A blank chart keeps margins of a sixteenth of each side, 20 and 15 here: red x maps 0..1
    // onto 20..300 and red y maps 1..0 onto 14..224, so (1, 1) lands at (300, 14). A questionnaire
    // x of −4999.5 gives no green point.
    TypeChartPlan plan = PlanTypeChart(blank, true, 1.0, 1.0, -4999.5, 5000.5);
    EXPECT_EQ(plan.centre, QPoint(160, 120));
    EXPECT_EQ(plan.axes[0], QLine(20, 120, 300, 120));
    EXPECT_EQ(plan.axes[1], QLine(160, 15, 160, 225));
    EXPECT_EQ(plan.redEnd, QPoint(300, 14));
    EXPECT_FALSE(plan.hasGreen);

    // Green x = 20 + 280 × 0.65 = 202 and y = 224 − 210 × 0.6 = 98.
    plan = PlanTypeChart(blank, true, 0.5, 0.5, (0.3 + 1) * 0.5, 1 - (-0.2 + 1) * 0.5);
    EXPECT_EQ(plan.redEnd, QPoint(160, 119));
    ASSERT_TRUE(plan.hasGreen);
    EXPECT_EQ(plan.greenEnd, QPoint(202, 98));

    // The balance and the questionnaire's y are limited to 0..1 (NaN as 0); x is not.
    plan = PlanTypeChart(blank, true, 0.0, 7.0, -1.0, std::nan(""));
    EXPECT_EQ(plan.redEnd, QPoint(20, 14));
    // x −1 gives 20 − 280 = −260, outside the picture; the NaN y counts as 0, the bottom at 224.
    EXPECT_EQ(plan.greenEnd, QPoint(-260, 224));
    // A NaN questionnaire x drops the green point, though −1 kept it.
    EXPECT_FALSE(PlanTypeChart(blank, true, 0.5, 0.5, std::nan(""), 0.5).hasGreen);

    // With false, as for a background picture, 640 × 480 keeps the same sixteenths, 40 and 30, so
    // red (1, 0) lands at (600, 449).
    plan = PlanTypeChart(QSize(640, 480), false, 1.0, 0.0, 0.0, 0.0);
    EXPECT_EQ(plan.centre, QPoint(40 + 280, 30 + 210));
    EXPECT_EQ(plan.redEnd, QPoint(600, 449));
}

TEST(ResultPicturesTest, StarPoints)
{
    std::array<double, 9> a, v;
    a.fill(1.0);
    v.fill(0.0);
    // With every a at 1, all points lie on the circle of radius 250 about (300, 300): arm 0's tip
    // (477, 123) is 177 right and 177 up, about 250.3 away.
    const auto arms = PlanIntelligenceStar(a, v);
    EXPECT_EQ(arms[0].tip, QPoint(477, 123));
    EXPECT_EQ(arms[0].right, QPoint(527, 194));
    for (int j = 0; j < 9; ++j) {
        SCOPED_TRACE(j);
        // Each arm's right corner is the next arm's left one, so the nine arms close into a single
        // outline.
        EXPECT_EQ(arms[j].right, arms[(j + 1) % 9].left);
        EXPECT_NEAR(Distance(arms[j].tip, QPoint(300, 300)), 250, 1);
        EXPECT_NEAR(Distance(arms[j].right, QPoint(300, 300)), 250, 1);
        EXPECT_EQ(arms[j].colour, GetRainbowPalette()[0]);
    }

    a.fill(0.0);
    // a scales the radius: at 0 every point falls on the centre.
    for (const StarArm& arm : PlanIntelligenceStar(a, v)) {
        EXPECT_EQ(arm.tip, QPoint(300, 300));
        EXPECT_EQ(arm.left, QPoint(300, 300));
    }

    // V picks the colour; outside 0..1 (or NaN) it stays on the palette's ends.
    v = {0.5, 1.0, 2.0, -1.0, std::nan(""), 0, 0, 0, 0};
    const auto coloured = PlanIntelligenceStar(a, v);
    // v 0.5 picks the middle entry, 128.
    EXPECT_EQ(coloured[0].colour, GetRainbowPalette()[128]);
    EXPECT_EQ(coloured[1].colour, GetRainbowPalette()[255]);
    EXPECT_EQ(coloured[2].colour, GetRainbowPalette()[255]);
    EXPECT_EQ(coloured[3].colour, GetRainbowPalette()[0]);
    EXPECT_EQ(coloured[4].colour, GetRainbowPalette()[0]);
}

TEST(ResultPicturesTest, PointOnEllipseRoundsXAndTruncatesY)
{
    const QSize size(600, 600);
    // Angle 0 points right, and the radius is a fraction of the half-size: 1.0 reaches the edge at
    // 600.
    EXPECT_EQ(PointOnEllipse(size, 0.0, 0.0), QPoint(300, 300));
    EXPECT_EQ(PointOnEllipse(size, 0.0, 1.0), QPoint(600, 300));
    // x: 300 + nearest(-0.5) = 299 (halves away from zero); y: int(300 - 0.5) = 299.
    EXPECT_EQ(PointOnEllipse(size, M_PI, 0.5 / 300), QPoint(299, 300));
    // Negative angles point up the picture.
    EXPECT_EQ(PointOnEllipse(size, -M_PI / 2, 0.5 / 300), QPoint(300, 299));
    // Odd sizes halve to 300 and 200, so radius 1 at angle 0 lands on (600, 200).
    EXPECT_EQ(PointOnEllipse(QSize(601, 401), 0.0, 1.0), QPoint(600, 200));
}

TEST(ResultPicturesTest, FaceRender)
{
    // Hair share 0.5, mouth score 0.75 and intelligence 8 match the plans checked above, so their
    // points can be sampled here.
    const QImage face = DrawFace(0.5f, 0.75f, 8, EnglishFaceTexts());
    ExpectPicture(face, QSize(800, 960), QStringLiteral("face.png"));
    EXPECT_EQ(face.pixel(400, 860), qRgb(0, 255, 125));
    // The colour bar's left end shows palette entry 0, as ColourBarIndex(0) is 0.
    EXPECT_EQ(face.pixel(0, 850), GetRainbowPalette()[0]);
    // Head outline in the dominant intelligence's colour, grey without one.
    EXPECT_EQ(face.pixel(400, 10), qRgb(255, 15, 0));
    EXPECT_EQ(face.pixel(10, 400), qRgb(255, 15, 0));
    EXPECT_EQ(DrawFace(0.5f, 0.5f, -1, EnglishFaceTexts()).pixel(400, 10), qRgb(128, 128, 128));
    EXPECT_EQ(face.pixel(266, 266), qRgb(255, 15, 0));  // a pupil
    EXPECT_EQ(face.pixel(532, 274), qRgb(255, 15, 0));
    // Inside the head it is white; a hair stroke is red on the left, blue on the right.
    EXPECT_EQ(face.pixel(400, 450), qRgb(255, 255, 255));
    // x 133 and 653 are strokes 0 and 20; y 150 lies above their bottom at 160 and below both
    // tops, 130 and 116.
    EXPECT_EQ(face.pixel(133, 150), kRed);
    EXPECT_EQ(face.pixel(653, 150), kBlue);
    // The smiling mouth passes below its ends.
    EXPECT_EQ(face.pixel(400, 633), qRgb(255, 15, 0));
    EXPECT_EQ(face.pixel(400, 613), qRgb(255, 255, 255));
    // Texts: something dark under the bar in the middle and at both ends.
    auto darkIn = [&](QRect area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (qGray(face.pixel(x, y)) < 100)
                    return true;
        return false;
    };
    EXPECT_TRUE(darkIn(QRect(20, 900, 60, 50)));
    EXPECT_TRUE(darkIn(QRect(700, 900, 80, 50)));
    EXPECT_TRUE(darkIn(QRect(300, 900, 200, 50)));
    // The row of names, starting at the y 794 given by FaceNamePosition.
    EXPECT_TRUE(darkIn(QRect(0, 790, 800, 40)));
}

TEST(ResultPicturesTest, TypeChartRender)
{
    // No background path: a blank 320 × 240 chart with white fill and axes.
    const QImage chart = DrawTypeChart(0.9, 0.7, 0.65, 0.6, QString());
    ExpectPicture(chart, QSize(320, 240), QStringLiteral("imgA.png"));
    // (40, 120) is on the horizontal axis and (160, 200) on the vertical one.
    EXPECT_EQ(chart.pixel(40, 120), qRgb(0, 0, 0));
    EXPECT_EQ(chart.pixel(160, 200), qRgb(0, 0, 0));
    // The green end planned for questionnaire (0.65, 0.6), drawn in green.
    EXPECT_EQ(chart.pixel(202, 98), qRgb(0, 224, 0));
    const TypeChartPlan plan = PlanTypeChart(chart.size(), true, 0.9, 0.7, 0.65, 0.6);
    EXPECT_EQ(chart.pixel(plan.redEnd), qRgb(224, 0, 0));
}

TEST(ResultPicturesTest, TypeChartOnABackground)
{
    QTemporaryDir dir;
    // ChartBackgroundPath resolves names inside the program folder, given here with its trailing
    // slash.
    SetProgramFolder(dir.path() + QLatin1Char('/'));
    // An 8-bit indexed picture, so the chart has to convert it; fill(0) paints colour index 0,
    // (10, 20, 30).
    QImage background(400, 300, QImage::Format_Indexed8);
    background.setColorTable({qRgb(10, 20, 30), qRgb(200, 200, 200)});
    background.fill(0);
    ASSERT_TRUE(background.save(dir.filePath("back.png")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    ASSERT_TRUE(background.save(dir.filePath("sub/back.png")));

    // Only a plain file name directly in the folder resolves; a subfolder path, ".." or an empty
    // name give an empty path, even when the file exists.
    EXPECT_EQ(ChartBackgroundPath(QStringLiteral("back.png")), dir.filePath("back.png"));
    EXPECT_EQ(ChartBackgroundPath(QStringLiteral("sub/back.png")), QString());
    EXPECT_EQ(ChartBackgroundPath(QStringLiteral("..")), QString());
    EXPECT_EQ(ChartBackgroundPath(QString()), QString());

    // Drawn in 32 bits on the background's own size, without white fill or axes.
    const QImage chart = DrawTypeChart(1.0, 1.0, -5000, -5000, ChartBackgroundPath(QStringLiteral("back.png")));
    ASSERT_EQ(chart.size(), QSize(400, 300));
    EXPECT_EQ(chart.format(), QImage::Format_ARGB32);
    // (50, 150) lies on the row where a 400 × 300 chart's horizontal axis would run, yet it keeps
    // the background colour.
    EXPECT_EQ(chart.pixel(5, 5), qRgb(10, 20, 30));
    EXPECT_EQ(chart.pixel(50, 150), qRgb(10, 20, 30));
    // Red (1, 1) on 400 × 300 lands at x 25 + 350 = 375, y 18; the far-negative questionnaire x
    // draws no green.
    EXPECT_EQ(chart.pixel(375, 18), qRgb(224, 0, 0));

    // A picture that does not load gives the blank chart.
    EXPECT_EQ(DrawTypeChart(1.0, 1.0, 0, 0, dir.filePath("missing.png")).size(), QSize(320, 240));
    // Cleared so that later tests do not resolve names against the temporary folder, which is
    // removed when dir goes out of scope.
    SetProgramFolder(QString());
}

TEST(ResultPicturesTest, StarRender)
{
    std::array<double, 9> a = {1.0, 0.784, 0.765, 0.549, 0.588, 0.412, 0.373, 0.235, 0.0};
    std::array<double, 9> v = {0.091, 0.079, 0.054, 0.032, 0.091, 0.138, 0.074, 0.2, 0.167};
    const QImage star = DrawIntelligenceChart(a, v);
    ExpectPicture(star, QSize(600, 600), QStringLiteral("imgMI.png"));
    EXPECT_EQ(star.pixel(150, 450), qRgb(255, 255, 255));
    const auto arms = PlanIntelligenceStar(a, v);
    // The first arm's tip is drawn in the colour PlanIntelligenceStar chose for it.
    EXPECT_EQ(star.pixel(arms[0].tip), arms[0].colour);
}
