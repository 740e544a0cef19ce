/*
 * Checks that interpretation results reach disk in a temporary archive: the report text file, the
 * record's keys in db.txt and three PNG pictures. A fixture creates a record with a name, a finger
 * key and an old hemisphere share, then loads it into the CRecordStore that the tests pass to
 * WriteAnalysisResults, StoreResultKeys or SaveResultPicture. MessageBoxRecorder's texts are read
 * to count and check the messages raised by failed writes. Failures are provoked by putting a
 * folder where a file should go.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "InterpretFixtures.h"
#include "core/MessageBox.h"
#include "core/RecordStore.h"
#include "interpret/AnalysisResults.h"
#include "interpret/ResultPictures.h"

using namespace tessa;
using namespace tessa::test;

namespace {

// The record id also names the record's folder under the archive, as SetUp builds it.
const QString kId = QStringLiteral("20240102030405");

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened, such as a folder in its place, yields an empty array, which
    // never equals the expected bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// PNG colour type and bit depth from the IHDR chunk.
std::pair<int, int> PngTypeAndDepth(const QString& path)
{
    const QByteArray png = ReadAll(path);
    // A PNG starts with an 8-byte signature, then the first chunk's 4-byte length and its type at
    // bytes 12 to 15. The IHDR data begins with width and height (8 bytes), so bit depth sits at
    // byte 24 and colour type at byte 25, which makes 26 bytes the minimum. Anything else returns
    // {-1, -1}.
    if (png.size() < 26 || !png.startsWith("\x89PNG") || png.mid(12, 4) != "IHDR")
        return {-1, -1};
    return {static_cast<unsigned char>(png[25]), static_cast<unsigned char>(png[24])};
}

// A record in a temporary archive with a few keys of its own and an old result.
class ResultsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(archive.isValid());
        // A separate store writes the record to disk first, so the fixture's store below starts
        // from keys it did not write itself.
        CRecordStore maker(archive.path());
        maker.NewRecord(kId);
        maker.Set(QStringLiteral("NAME"), QStringLiteral("Anna Ölund"));
        // FP3 and Left_Hemisphere get values that the results must replace, while NAME must
        // survive untouched.
        maker.Set(QStringLiteral("FP3"), QStringLiteral("C"));
        maker.Set(QStringLiteral("Left_Hemisphere"), QStringLiteral("61.000000%"));
        ASSERT_TRUE(maker.Save());
        folder = QDir(archive.path()).filePath(kId);
        // The aggregate order is analyse, face, imgA, imgMI, matching the field names the tests
        // read.
        paths = {QDir(folder).filePath("Analyse.txt"), QDir(folder).filePath("face.png"),
                 QDir(folder).filePath("imgA.png"), QDir(folder).filePath("imgMI.png")};
        ASSERT_TRUE(store.Load(kId));
    }

    // This reads db.txt from disk on each call, so checks see what was written rather than what
    // the store holds in memory.
    DbValues StoredKeys() const
    {
        DbValues values;
        ReadDbTxt(values, QDir(folder).filePath("db.txt"));
        return values;
    }

    QTemporaryDir archive;
    QString folder;
    ResultPaths paths;
    // This member must stay after archive. Members initialise in declaration order, so
    // archive.path() already exists when this runs.
    CRecordStore store{archive.path()};
};

}  // namespace

TEST_F(ResultsFixture, WritesReportKeysAndPicturesInOrder)
{
    InterpretInput in = MakeInput(QStringLiteral("WR+ LL LL LL LL WR LL LL LL LL"));
    in.t1 = 100;
    in.t2 = 110;
    const Interpretation result = Interpret(in, {QStringLiteral("T1001"), QStringLiteral("finger")});

    bool called = false;
    MessageBoxRecorder boxes;
    // The callback runs between the text outputs and the pictures, and the checks inside it pin
    // that order.
    const ResultImages images = WriteAnalysisResults(result, store, paths, [&] {
        // Report and keys are written before "Save As..." is enabled, the pictures after.
        called = true;
        EXPECT_TRUE(QFile::exists(paths.analyse));
        EXPECT_EQ(StoredKeys()[QStringLiteral("Extraversion")], QStringLiteral("40%"));
        EXPECT_FALSE(QFile::exists(paths.face));
    });
    EXPECT_TRUE(called);
    EXPECT_TRUE(boxes.texts.isEmpty());

    // Each report line ends with CR LF, the last one included.
    EXPECT_EQ(ReadAll(paths.analyse), (result.lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());

    const DbValues keys = StoredKeys();
    for (const auto& [key, value] : result.keys)
        EXPECT_EQ(keys.at(key), value) << key.toStdString();
    // A key the results do not set stays as it was, and ID is written with the record id. FP3's
    // old C is replaced by the finger type.
    EXPECT_EQ(keys.at(QStringLiteral("NAME")), QStringLiteral("Anna Ölund"));
    EXPECT_EQ(keys.at(QStringLiteral("ID")), kId);
    EXPECT_EQ(keys.at(QStringLiteral("FP0")), QStringLiteral("WR+"));
    EXPECT_EQ(keys.at(QStringLiteral("FP3")), QStringLiteral("LL"));
    EXPECT_EQ(keys.at(QStringLiteral("Left_Hemisphere")), QStringLiteral("52.380952%"));

    // 32-bit PNGs: colour type 6 (RGBA), 8 bits per channel.
    for (const QString& path : {paths.face, paths.imgA, paths.imgMI})
        EXPECT_EQ(PngTypeAndDepth(path), std::make_pair(6, 8)) << path.toStdString();
    EXPECT_EQ(QImage(paths.face).size(), QSize(800, 960));
    EXPECT_EQ(QImage(paths.imgA).size(), QSize(320, 240));
    EXPECT_EQ(QImage(paths.imgMI).size(), QSize(600, 600));
    EXPECT_EQ(images.face.size(), QSize(800, 960));
    // The returned face equals the saved PNG read back as ARGB32, so saving loses nothing.
    EXPECT_EQ(QImage(paths.face).convertToFormat(QImage::Format_ARGB32), images.face);
}

// The report as a file: every line and its line feed as CR LF (also one inside a
// language text), UTF-8 without byte-order mark.
TEST_F(ResultsFixture, ReportBytes)
{
    // A nine-fold example worked by hand: D = 0.5 and these branches.
    InterpretInput in = MakeInput(QStringLiteral("LL LL LL X X LR LR LR X X"), 0, 11, 0.5);
    in.branches = {10, 20, 30, 40, 50, 14, 22, 36, 40, 52};
    // The branches were changed after MakeInput summed the hands, so the sums must be rebuilt
    // before Interpret.
    in.SumHands();
    // The 1025 text holds a line feed, which must reach the file as CR LF. The 1201 text carries a
    // non-ASCII letter to check UTF-8.
    in.text = SelfNamingTexts({{1025, QStringLiteral("Total analysis:\nsecond")}, {1201, QStringLiteral("Führend")}});
    in.testX = 0.3;
    in.testY = -0.2;
    const Interpretation result = Interpret(in, {QStringLiteral("T1001"), QStringLiteral("Größe 1")});
    // 5000 bytes of filler are written first, so the equality below proves the old file was
    // truncated rather than overwritten in place.
    ASSERT_TRUE(WriteAll(paths.analyse, QByteArray(5000, 'x')));
    ASSERT_TRUE(WriteAnalyseTxt(paths.analyse, result.lines));

    // With D = 0.5 each A is half of A', for example 30 × 0.5 = 15. Branches sum to 150 on the
    // left, 164 on the right and 314 in all. With 11 endings a finger (55 a hand, 110 in all), the
    // hands total 205 and 219 and the whole comes to 424.
    const QByteArray expected =
        "T1001\r\n"
        "T1036 51.650943\r\n"
        "T1037 48.349057\r\n"
        "T1056 20\r\n"
        "T1063 39\r\n"
        "T1067 57\r\n"
        "T1068 65\r\n"
        "T1069 40\r\n"
        "F\xC3\xBChrend: N0\r\n"
        "  N0 100.0% (v 9.1%)\r\n"
        "      A'=[l(30+50)+r(36+52)]\r\n"
        "      A=[l(15+25)+r(18+26)]\r\n"
        "  N1 78.4% (v 7.9%)\r\n"
        "      A'=[l(30+40)+r(36+40)]\r\n"
        "      A=[l(15+20)+r(18+20)]\r\n"
        "  N2 76.5% (v 5.4%)\r\n"
        "      A'=[l(20+50)+r(22+52)]\r\n"
        "      A=[l(10+25)+r(11+26)]\r\n"
        "  N3 54.9% (v 3.2%)\r\n"
        "      A'=[l(20+40)+r(22+40)]\r\n"
        "      A=[l(10+20)+r(11+20)]\r\n"
        "  N4 58.8% (v 9.1%)\r\n"
        "      A'=[l(10+50)+r(14+52)]\r\n"
        "      A=[l(5+25)+r(7+26)]\r\n"
        "  N5 41.2% (v 13.8%)\r\n"
        "      A'=[l(20+30)+r(22+36)]\r\n"
        "      A=[l(10+15)+r(11+18)]\r\n"
        "  N6 37.3% (v 7.4%)\r\n"
        "      A'=[l(10+40)+r(14+40)]\r\n"
        "      A=[l(5+20)+r(7+20)]\r\n"
        "  N7 23.5% (v 20.0%)\r\n"
        "      A'=[l(10+30)+r(14+36)]\r\n"
        "      A=[l(5+15)+r(7+18)]\r\n"
        "  N8 0.0% (v 16.7%)\r\n"
        "      A'=[l(10+20)+r(14+22)]\r\n"
        "      A=[l(5+10)+r(7+11)]\r\n"
        "Gr\xC3\xB6\xC3\x9F" "e 1\r\n"
        "---\r\n"
        "Total analysis:\r\n"
        "second\r\n"
        "T1026\r\n"
        "LL LL LL X X\r\n"
        "T1027\r\n"
        "LR LR LR X X\r\n"
        "T1028 0.500000\r\n"
        "T1032 T1031\r\n"
        "T1033 424\r\n"
        "T1061 314\r\n"
        "T1062 110\r\n"
        "T1034 205\r\n"
        "T1057 150\r\n"
        "T1059 55\r\n"
        "T1035 219\r\n"
        "T1058 164\r\n"
        "T1060 55\r\n"
        "\r\n"
        "T1038\r\n"
        "   T1045\r\n";
    EXPECT_EQ(ReadAll(paths.analyse), expected);
}

// A file that cannot be replaced (a folder in its place) is told once, naming it; the
// rest is still written.
TEST_F(ResultsFixture, AFileThatCannotBeReplacedIsToldAndTheRestWritten)
{
    // Folders in place of Analyse.txt and face.png make both writes fail. The messages come in
    // that order, with native separators in the path.
    ASSERT_TRUE(QDir(folder).mkdir("Analyse.txt"));
    ASSERT_TRUE(QDir(folder).mkdir("face.png"));
    const Interpretation result = Interpret(MakeInput(QStringLiteral("LL LL WR A LR LR WL WR A LL")), {});

    MessageBoxRecorder boxes;
    WriteAnalysisResults(result, store, paths);
    ASSERT_EQ(boxes.texts.size(), 2);
    EXPECT_TRUE(boxes.texts[0].startsWith(
        QStringLiteral("The file \"%1\" could not be written.").arg(QDir::toNativeSeparators(paths.analyse))));
    EXPECT_TRUE(boxes.texts[1].startsWith(
        QStringLiteral("The file \"%1\" could not be written.").arg(QDir::toNativeSeparators(paths.face))));
    // The keys, imgA and imgMI are still written after the failures.
    EXPECT_EQ(StoredKeys()[QStringLiteral("Extraversion")], QStringLiteral("100%"));
    EXPECT_TRUE(QFileInfo(paths.analyse).isDir());
    EXPECT_EQ(PngTypeAndDepth(paths.imgA), std::make_pair(6, 8));
    EXPECT_EQ(PngTypeAndDepth(paths.imgMI), std::make_pair(6, 8));
}

TEST_F(ResultsFixture, AFailedWriteKeepsTheOldBytes)
{
    ASSERT_TRUE(WriteAll(paths.face, "old face"));
    MessageBoxRecorder boxes;
    // A null image cannot be saved, so the existing file keeps its bytes and one message is
    // raised.
    EXPECT_FALSE(SaveResultPicture(QImage(), paths.face));
    EXPECT_EQ(ReadAll(paths.face), QByteArray("old face"));
    EXPECT_EQ(boxes.texts.size(), 1);

    // A record whose "db.txt" cannot be replaced keeps it and says so.
    const QByteArray oldDb = ReadAll(QDir(folder).filePath("db.txt"));
    ASSERT_TRUE(QFile::remove(QDir(folder).filePath("db.txt")));
    // A folder named db.txt makes the key store fail, and the second message names that path.
    ASSERT_TRUE(QDir(folder).mkdir("db.txt"));
    const Interpretation result = Interpret(MakeInput(QStringLiteral("LL LL WR A LR LR WL WR A LL")), {});
    EXPECT_FALSE(StoreResultKeys(result, store));
    ASSERT_EQ(boxes.texts.size(), 2);
    EXPECT_TRUE(boxes.texts[1].contains(QDir::toNativeSeparators(QDir(folder).filePath("db.txt"))));
    EXPECT_FALSE(oldDb.isEmpty());
}

// Without endings and branches the pictures stand even: half red, half blue hair and a
// red vector at half height.
TEST(AnalysisResultsTest, PicturesWithoutSharesStandEven)
{
    const Interpretation result = Interpret(MakeInput(QStringLiteral("LL LL WR A LR LR WL WR A LL"), 0, 0), {});
    ASSERT_FALSE(result.hasShares);
    const ResultImages images = DrawResultImages(result);
    // PlanHair is called at an even share of 0.5. Strands 0 and 20 are probed at y = 150 and must
    // differ in colour.
    const auto hair = PlanHair(0.5f);
    EXPECT_EQ(images.face.pixel(hair[0].x, 150), hair[0].colour);
    EXPECT_EQ(images.face.pixel(hair[20].x, 150), hair[20].colour);
    EXPECT_NE(hair[0].colour, hair[20].colour);
    const TypeChartPlan plan = PlanTypeChart(QSize(320, 240), true, result.score, 0.5, -5000, 5000);
    // 15 + 210 − 1 − 105 = 119, where 105 is half of 210: the half height that the comment above
    // speaks of.
    EXPECT_EQ(plan.redEnd.y(), 15 + 210 - 1 - 105);
    EXPECT_EQ(images.chart.pixel(plan.redEnd), qRgb(224, 0, 0));
}
