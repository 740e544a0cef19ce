#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "CardTestSupport.h"
#include "analysis/AnalysisCommon.h"
#include "card/CardChart.h"
#include "card/CardReport.h"

using namespace tessa;
using namespace tessa::test;

namespace {

class CardReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Self-naming texts show which format made a line.
        TextTable().clear();
        TextTable()[1101] = QStringLiteral("Puls");
        TextTable()[1102] = QStringLiteral("Gesundheit");
        TextTable()[1036] = QStringLiteral("T1036 %0.1f");
        TextTable()[1037] = QStringLiteral("T1037 %0.2f");
        TextTable()[1201] = QStringLiteral("T1201");
        TextTable()[1056] = QStringLiteral("T1056 %i");
        TextTable()[1068] = QStringLiteral("T1068 %d");
        TextTable()[1069] = QStringLiteral("T1069 %d");
        TextTable()[1063] = QStringLiteral("T1063 %i");
    }
    void TearDown() override { TextTable().clear(); }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(CardReportTest, AllSourcesInTheirOrder)
{
    const QString health = JoinPath(dir.path(), QStringLiteral("Health.txt"));
    WriteBytes(health, HealthFile());
    ReportSources s;
    s.values = ResultKeys();
    s.healthPath = health;
    s.testX = 0.5;
    s.testY = -0.25;
    s.leadership = true;
    s.analyseLines = QString::fromUtf8(AnalyseFile()).split(QStringLiteral("\r\n"));

    const QStringList expected = {
        // Only the lines after "Total:", with the words of the language.
        "Puls=71.00", "Gesundheit=85.0%",
        "T1036 52.4", "T1037 47.62", "T1201: Interpersonal", "T1056 55",
        // int((0.5 + 1) * 100 * 0.5) = 75, int((-0.25 + 1) * 50) = 37
        "T1068 75", "T1069 37", "T1063 48",
        "",
        // The report from its first "---" on, without it and without empty lines.
        "Pattern types", "Left hand:", "LL+ LR WR A C", "Right hand:", "LR WL WR A LL",
        "Mean ridge spacing: 0.43 mm", "Rules:", "At least one arch", "---", "End"};
    EXPECT_EQ(BuildReportLines(s), expected);
}

TEST_F(CardReportTest, LeftOutWhatIsMissingOrOff)
{
    ReportSources s;
    s.values = ResultKeys();
    s.healthPath = JoinPath(dir.path(), QStringLiteral("none.txt"));
    s.leadership = false;  // no leadership line
    // x = -10000: no "testAr.txt", no questionnaire lines; a report without markers adds nothing.
    s.analyseLines = {"Analysis of the ten prints", "Finger 1: LL+", "----", "x ---", "Total analysis"};
    const QStringList lines = BuildReportLines(s);
    EXPECT_EQ(lines, (QStringList{"T1036 52.4", "T1037 47.62", "T1201: Interpersonal", "T1056 55", ""}));

    // "Total analysis:" starts the report and is shown; a later "---" too.
    s.values.clear();
    s.analyseLines = {"head", "  Total analysis:  ", "a", "", "---", "b"};
    EXPECT_EQ(BuildReportLines(s), (QStringList{"Total analysis:", "a", "---", "b"}));

    // Nothing at all: no lines, so the card keeps its full width.
    s.analyseLines.clear();
    EXPECT_TRUE(BuildReportLines(s).isEmpty());
}

TEST_F(CardReportTest, QuestionnaireGatedOnXOnly)
{
    ReportSources s;
    s.testX = 1.0;
    s.testY = -10000.0;  // no y line in the file: shown as it stands
    EXPECT_EQ(BuildReportLines(s), (QStringList{"T1068 100", "T1069 -499950", ""}));
    s.testY = 1e300;     // saturates rather than overflowing
    EXPECT_EQ(BuildReportLines(s)[1], QString("T1069 %1").arg(std::numeric_limits<int>::max()));
    s.testY = std::nan("");
    EXPECT_EQ(BuildReportLines(s)[1], "T1069 0");
    s.testX = 1.0001;
    EXPECT_TRUE(BuildReportLines(s).isEmpty());
    s.testX = -1.0;
    EXPECT_EQ(BuildReportLines(s)[0], "T1068 0");
}

TEST_F(CardReportTest, WrongFormatInLanguageFileShownUnchanged)
{
    TextTable()[1056] = QStringLiteral("Extraversion %s %s");
    TextTable()[1036] = QStringLiteral("Left without number");
    ReportSources s;
    s.values[QStringLiteral("Extraversion")] = QStringLiteral("55%");
    s.values[QStringLiteral("Left_Hemisphere")] = QStringLiteral("52.1%");
    EXPECT_EQ(BuildReportLines(s), (QStringList{"Left without number", "Extraversion %s %s", ""}));
}

TEST_F(CardReportTest, GatheredFromTheDocumentsRecord)
{
    CardFixture f;  // English texts
    const QString folder = f.MakeFullRecord(QStringLiteral("20240102030405"));
    f.doc->currentFolder = folder;
    f.doc->leadership = 0;
    const ReportSources s = GatherReportSources(*f.doc, {});
    EXPECT_EQ(s.values.at(QStringLiteral("Extraversion")), "55%");
    EXPECT_EQ(s.healthPath, JoinPath(folder, QStringLiteral("Health.txt")));
    EXPECT_DOUBLE_EQ(s.testX, 0.5);
    EXPECT_DOUBLE_EQ(s.testY, -0.25);
    EXPECT_FALSE(s.leadership);
    const QStringList lines = BuildReportLines(s);
    EXPECT_TRUE(lines.contains("Questionnaire, extraversion: 75%")) << lines.join('|').toStdString();
    EXPECT_TRUE(lines.contains("Left hemisphere: 52.4%"));
    EXPECT_FALSE(lines.join('|').contains("Leadership"));

    // No current record: nothing to report.
    f.doc->currentFolder.clear();
    EXPECT_TRUE(BuildReportLines(GatherReportSources(*f.doc, {})).isEmpty());
}

TEST(WrapReportLine, Table)
{
    struct Case {
        const char* line;
        int n;
        const char* first;
        const char* rest;
    };
    const Case cases[] = {
        {"Mean ridge spacing: 0.43 mm", 12, "Mean ridge ", "   spacing: 0.43 mm"},  // last separator before 12
        {"Rules:spacing", 9, "Rules:", "   spacing"},                              // ':' stays on the first part
        {"a-b>c", 5, "a-b>", "   c"},
        {"abcdefghij", 4, "abcd", "   efghij"},  // no separator: cut at n
        {" abcdef", 4, " abc", "   def"},        // a separator at 0 does not count
        {"ab cd", 1, "a", "   b cd"},
        {"ab cd", 0, "", "   ab cd"},
        {"ab cd", -3, "", "   ab cd"},
        {"ab", 10, "ab", "   "},
    };
    for (const Case& c : cases) {
        QString first, rest;
        WrapReportLine(QString::fromLatin1(c.line), first, rest, c.n);
        EXPECT_EQ(first, QLatin1String(c.first)) << c.line << " n=" << c.n;
        EXPECT_EQ(rest, QLatin1String(c.rest)) << c.line << " n=" << c.n;
    }
}

TEST(IntelligenceChart, OrderAndValues)
{
    std::array<double, 9> a{80, 90, 90, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(OrderIntelligences(a), (std::array<int, 9>{1, 2, 0, 3, 4, 5, 6, 7, 8}));

    DbValues keys;
    keys[QStringLiteral("MultiplyIntellegenceA1")] = QStringLiteral("73.5%");
    keys[QStringLiteral("MultiplyItellegenceA2")] = QStringLiteral("20%");   // fallback key
    keys[QStringLiteral("MultiplyIntellegenceA3")] = QString();            // empty: fallback
    keys[QStringLiteral("MultiplyItellegenceA3")] = QStringLiteral("30");
    keys[QStringLiteral("MultiplyIntellegenceV9")] = QStringLiteral("55.5%");
    const IntelligenceValues v = ReadIntelligenceValues(keys);
    EXPECT_DOUBLE_EQ(v.a[0], 73.5);
    EXPECT_DOUBLE_EQ(v.a[1], 20.0);
    EXPECT_DOUBLE_EQ(v.a[2], 30.0);
    EXPECT_DOUBLE_EQ(v.a[3], 0.0);
    EXPECT_DOUBLE_EQ(v.v[8], 55.5);
}

TEST(IntelligenceChart, NothingWithoutAPositiveA)
{
    IntelligenceValues v;
    EXPECT_FALSE(ComputeIntelligenceChart({0, 0, 900, 1000}, v).drawn);
    v.a.fill(-5);
    EXPECT_FALSE(ComputeIntelligenceChart({0, 0, 900, 1000}, v).drawn);
    v.a.fill(std::nan(""));
    EXPECT_FALSE(ComputeIntelligenceChart({0, 0, 900, 1000}, v).drawn);
}

TEST(IntelligenceChart, Geometry)
{
    // L = 100, T = 1000, R = 1000, B = 1200: m = 20, c3 = 300, gap = 4, rh = 18, w = 200.
    IntelligenceValues v;
    v.a = {100, 50, 12.5, 37.5, 150, 0, 0, 0, 0};
    v.v = {100, 0, -10, 250, 33.3, 0, 0, 0, 0};
    const ChartGeometry g = ComputeIntelligenceChart({100, 1000, 1000, 1200}, v);
    ASSERT_TRUE(g.drawn);
    EXPECT_EQ(g.rowHeight, 18);
    EXPECT_EQ(g.title, (CardRect{100, 1000, 1000, 1018}));
    EXPECT_EQ(g.header[0], (CardRect{100, 1020, 300, 1038}));
    EXPECT_EQ(g.header[1], (CardRect{304, 1020, 400, 1038}));
    EXPECT_EQ(g.header[2], (CardRect{404, 1020, 700, 1038}));
    EXPECT_EQ(g.header[3], (CardRect{704, 1020, 1000, 1038}));
    // Order: 150 (k 4) first, then 100 (k 0), 50, 37.5, 12.5.
    EXPECT_EQ(g.rows[0].k, 4);
    EXPECT_EQ(g.rows[1].k, 0);
    EXPECT_EQ(g.rows[2].k, 1);
    EXPECT_EQ(g.rows[3].k, 3);
    EXPECT_EQ(g.rows[4].k, 2);

    // A above 100 is limited: the bar fills the A cell; V = 33.3 reaches 304 + 96 * 0.333.
    const ChartRow& top = g.rows[0];
    EXPECT_EQ(top.aBackground, (CardRect{100, 1040, 100, 1058}));
    EXPECT_EQ(top.aBar, (CardRect{100, 1040, 300, 1058}));
    EXPECT_EQ(top.vBar, (CardRect{304, 1040, 335, 1058}));
    // V = 100 runs to the V cell's end, in the palette's last colour, lightened.
    const ChartRow& k0 = g.rows[1];
    EXPECT_EQ(k0.vBar, (CardRect{304, 1060, 400, 1078}));
    EXPECT_EQ(k0.vColor, LightenColor(GetRainbowPalette()[255]));
    EXPECT_EQ(k0.aColor, LightenColor(GetRainbowPalette()[28]));
    EXPECT_EQ(g.rows[0].aColor, LightenColor(GetRainbowPalette()[140]));
    // x0 = 300 - a * 200 / 100.
    EXPECT_EQ(g.rows[2].aBar.left, 200);
    EXPECT_EQ(g.rows[3].aBar.left, 225);
    // V not limited: 250 runs past the cell (304 + 240), -10 is an inverted bar that fills
    // nothing and the palette index is limited to 0.
    EXPECT_EQ(g.rows[3].vBar.right, 544);
    EXPECT_EQ(g.rows[4].vBar.right, 294);  // 304 - 9.6, truncated
    EXPECT_TRUE(g.rows[4].vBar.IsEmpty());
    EXPECT_EQ(g.rows[4].vColor, LightenColor(GetRainbowPalette()[0]));
    EXPECT_EQ(g.rows[3].vColor, LightenColor(GetRainbowPalette()[255]));
}

TEST(IntelligenceChart, RoundingAtHalvesAndHugeValues)
{
    // L = -150, R = 0: c3 = 50, w = 33, gap = 2, so x0 = -117 - a * 33 / 100; a = 50 gives
    // -133.5, which rounds away from zero to -134.
    IntelligenceValues v;
    v.a = {50, 1, -1e300, 0, 0, 0, 0, 0, 0};
    v.v = {1e300, -1e300, std::nan(""), 0, 0, 0, 0, 0, 0};
    const ChartGeometry g = ComputeIntelligenceChart({-150, 0, 0, 100}, v);
    ASSERT_TRUE(g.drawn);
    EXPECT_EQ(g.rows[0].k, 0);
    EXPECT_EQ(g.rows[0].aBar.left, -134);
    EXPECT_EQ(ComputeIntelligenceChart({0, 0, 150, 100}, v).rows[0].aBar.left, 17);  // 16.5 -> 17
    // Values from a server's keys saturate instead of overflowing.
    EXPECT_EQ(g.rows[0].vBar.right, std::numeric_limits<int>::max());
    EXPECT_EQ(g.rows[1].k, 1);
    EXPECT_EQ(g.rows[1].vBar.right, std::numeric_limits<int>::min());
    EXPECT_EQ(g.rows[8].k, 2);
    EXPECT_EQ(g.rows[8].aBar.left, std::numeric_limits<int>::max());
    EXPECT_TRUE(g.rows[8].aBar.IsEmpty());
    EXPECT_EQ(g.rows[8].vBar.right, -115);  // NaN: the bar ends where it starts
}

// Extreme values keep the bar geometry (v is not limited), yet every rectangle that is
// filled converts to one whose edges and size fit an int; V = 150 and -20 on a wide cell
// give the rectangles of the formula.
TEST(IntelligenceChart, ExtremeValuesGiveRectanglesThatFitAnInt)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double extremes[] = {-inf, inf, -1e10, 1e10, 1e308, -1e308, std::nan("")};
    const CardRect charts[] = {{100, 1000, 1000, 1200}, {0, 0, 30, 100}};
    for (const CardRect& chart : charts)
        for (double a : extremes)
            for (double v : extremes) {
                IntelligenceValues values;
                values.a = {40, a, 50, 0, 0, 0, 0, 0, 0};
                values.v = {v, a, v, v, 0, 0, 0, 0, 0};
                const ChartGeometry g = ComputeIntelligenceChart(chart, values);
                ASSERT_TRUE(g.drawn);
                std::vector<CardRect> filled{g.title};
                filled.insert(filled.end(), g.header.begin(), g.header.end());
                for (const ChartRow& row : g.rows)
                    filled.insert(filled.end(), {row.aBackground, row.vBackground, row.name, row.formula, row.aBar,
                                                 row.vBar});
                for (const CardRect& r : filled) {
                    if (r.IsEmpty())
                        continue;
                    const QRect q = r.ToQRect();
                    EXPECT_GE(q.width(), 0) << a << " " << v;
                    EXPECT_GE(q.height(), 0) << a << " " << v;
                    EXPECT_EQ(int64_t(q.left()) + q.width(), LimitCoordinate(int64_t(r.right))) << a << " " << v;
                    EXPECT_EQ(int64_t(q.top()) + q.height(), LimitCoordinate(int64_t(r.bottom))) << a << " " << v;
                    EXPECT_EQ(q.left(), LimitCoordinate(r.left));
                }
            }

    // L = 100, T = 1000, R = 1000, B = 1200: w = 200, gap = 4, the V cell 304 ... 400.
    IntelligenceValues values;
    values.a = {90, 80, 0, 0, 0, 0, 0, 0, 0};
    values.v = {150, -20, 0, 0, 0, 0, 0, 0, 0};
    const ChartGeometry g = ComputeIntelligenceChart({100, 1000, 1000, 1200}, values);
    // 304 + 150 x 96 / 100 = 448: past the cell, over an inverted background that fills nothing.
    EXPECT_EQ(g.rows[0].vBar.ToQRect(), QRect(304, 1040, 144, 18));
    EXPECT_TRUE(g.rows[0].vBackground.IsEmpty());
    // 304 - 20 x 96 / 100 = 284.8, truncated: no bar, the background from 284 on.
    EXPECT_TRUE(g.rows[1].vBar.IsEmpty());
    EXPECT_EQ(g.rows[1].vBackground.ToQRect(), QRect(284, 1060, 116, 18));
}

TEST(IntelligenceChart, LightenedColour)
{
    EXPECT_EQ(LightenColor(qRgb(0, 30, 255)), qRgb(85, 105, 255));
    EXPECT_EQ(LightenColor(qRgb(1, 2, 3)), qRgb(85, 86, 87));
}
