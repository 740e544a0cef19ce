/*
 * Checks the shared analysis helpers against fixed values: spots of the rainbow palette, the
 * removal of "+" marks from a pattern type, reading the x, y and z keys of a test-result file
 * while a comma locale is set, aspect-keeping picture fitting, and the report lines' round trip
 * through a file.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <clocale>
#include <string>

#include "analysis/AnalysisCommon.h"

using namespace tessa;

TEST(RainbowPalette, RunsFromVioletToRed)
{
    const auto& palette = GetRainbowPalette();
    const struct {
        int index, r, g, b;
    } spots[] = {{0, 0, 0, 0},     {1, 250, 0, 255},   {51, 0, 0, 255},   {100, 0, 245, 255},
                 {101, 0, 251, 255}, {102, 0, 255, 255}, {153, 0, 255, 0}, {204, 255, 255, 0},
                 {255, 255, 0, 0}};
    for (const auto& s : spots) {
        EXPECT_EQ(qRed(palette[s.index]), s.r) << s.index;
        EXPECT_EQ(qGreen(palette[s.index]), s.g) << s.index;
        EXPECT_EQ(qBlue(palette[s.index]), s.b) << s.index;
    }
}

TEST(PatternType, DropsEveryHandMark)
{
    EXPECT_EQ(GetPatternType("LL+"), "LL");
    EXPECT_EQ(GetPatternType("+W+R"), "WR");
    EXPECT_EQ(GetPatternType("A"), "A");
}

TEST(LoadTestResult, ReadsOnlyTheNamedKeysInTheCLocale)
{
    // The numeric locale is saved and put back at the end, so the comma locale set here does not
    // reach later tests.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a comma locale where one exists

    QTemporaryDir dir;
    const QString path = dir.filePath("testAr.txt");
    const struct {
        QByteArray text;
        double x, y, z;
    } cases[] = {
        // "y:" alone is too short; "Z:" is not "z:".
        {"x: 0.25\r\ny:\r\nZ: 3\r\n", 0.25, kNoTestValue, kNoTestValue},
        {"x:0.5abc\r\n", 0.5, kNoTestValue, kNoTestValue},
        {"  x:\t-3.5 \r\ny: 1e2\nz: 7\r\nq: 9\r\n", -3.5, 100.0, 7.0},
        {"x: a\r\nx: 2\r\n", 2.0, kNoTestValue, kNoTestValue},
    };
    // One file is rewritten for each case: text after a number is ignored, leading blanks, a tab,
    // a bare LF and an exponent are accepted, an unknown key is skipped, and a value that does not
    // parse leaves x to a later line.
    for (const auto& c : cases) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        file.close();
        TestResult values;
        LoadTestResult(path, values);
        EXPECT_DOUBLE_EQ(values.x, c.x) << c.text.constData();
        EXPECT_DOUBLE_EQ(values.y, c.y) << c.text.constData();
        EXPECT_DOUBLE_EQ(values.z, c.z) << c.text.constData();
    }

    // A missing file sets all three values to kNoTestValue rather than keeping 1, 2, 3.
    TestResult values{1, 2, 3};
    LoadTestResult(dir.filePath("missing.txt"), values);
    EXPECT_EQ(values.x, kNoTestValue);
    EXPECT_EQ(values.y, kNoTestValue);
    EXPECT_EQ(values.z, kNoTestValue);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// E.g. 800 x 960 into 386 x 554: the width becomes 386 and the height 960 x 386 / 800 = 463.2, cut
// to 463.
TEST(FitPictureSize, KeepsTheAspectByIntegerDivision)
{
    const struct {
        QSize picture, box, drawn;
    } cases[] = {
        {{800, 960}, {386, 554}, {386, 463}},  // 554 x 800 > 386 x 960: the height shrinks
        {{960, 800}, {386, 554}, {386, 321}},
        {{100, 1000}, {386, 554}, {55, 554}},  // the width shrinks
        {{386, 554}, {386, 554}, {386, 554}},
        {{0, 10}, {386, 554}, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitPictureSize(c.picture, c.box), c.drawn) << c.picture.width() << "x" << c.picture.height();
}

// The report's lines go out with CR LF and come back as they were; a missing file adds
// nothing.
TEST(ReportLines, RoundTripThroughTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Analyse.txt");
    const QStringList lines = {"T1001", "", "  indented", "Gr\u00fc\u00dfe"};
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        WriteReportLines(file, lines);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("T1001\r\n\r\n  indented\r\nGr\xc3\xbc\xc3\x9f" "e\r\n"));

    // ShowAnalysisText appends, so "kept" stays first, and the missing file leaves the 1 + 4
    // entries.
    QStringList read = {"kept"};
    ShowAnalysisText(path, read);
    EXPECT_EQ(read, QStringList{"kept"} + lines);
    ShowAnalysisText(dir.filePath("missing.txt"), read);
    EXPECT_EQ(read.size(), 5);
}
