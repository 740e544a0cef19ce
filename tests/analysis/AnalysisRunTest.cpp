/*
 * Drives CAnalysisRun with a fake encoder that records the working copy of the print it gets and
 * answers with a fixed ridge map or refuses. The tests check how each attempt prepares the print,
 * the report lines, the mirrored map and its bitmap file, types set by hand, a run that ends at a
 * refused finger, a map of the wrong size, no start while the application closes, and a map file
 * that cannot be replaced. RecordFixture supplies a record folder and the self-naming texts, so
 * each expected line can be written as its text number.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSettings>

#include <cstring>
#include <functional>

#include "AnalysisFixture.h"
#include "analysis/AnalysisCommon.h"
#include "analysis/AnalysisRun.h"
#include "core/AppFlags.h"
#include "core/AtomicFile.h"
#include "core/MessageBox.h"
#include "core/RecordStore.h"
#include "image/Dib.h"

using namespace tessa;
using namespace tessa::test;

namespace {

// The working copies the encoder receives are 256 pixels wide; RowIsBlack and Row index rows by
// this width.
constexpr int kPrintWidth = 256;

// Records the working copy of every call and refuses the calls `refuse` names.
struct FakeEncoder {
    std::vector<std::vector<uint8_t>> calls;
    std::function<bool(int call)> refuse = [](int) { return false; };
    std::vector<uint8_t> map = SketchMap(sketch::Pattern::Whorl);

    PrintEncoder Encoder()
    {
        // The lambda holds this, so the fake must outlive the run that calls it; the call number
        // is taken before the push, so the first call is 0, and a refused call leaves out
        // untouched.
        return [this](const std::vector<uint8_t>& print, std::vector<uint8_t>& out) {
            const int call = static_cast<int>(calls.size());
            calls.push_back(print);
            if (!refuse(call))
                out = map;
        };
    }
};

bool RowIsBlack(const std::vector<uint8_t>& print, int row)
{
    for (int x = 0; x < kPrintWidth; ++x)
        if (print[static_cast<size_t>(row) * kPrintWidth + x])
            return false;
    return true;
}

// Copies row `row` of a 256-wide print.
std::vector<uint8_t> Row(const uint8_t* print, int row)
{
    return {print + row * kPrintWidth, print + (row + 1) * kPrintWidth};
}

// Owns one test print per finger; input only points at them, so each copy of input needs this
// object alive.
struct TestPrints {
    TestPrints()
    {
        for (int i = 0; i < kFingerCount; ++i) {
            FillTestPrint(images[i]);
            input.images[i] = &images[i];
        }
    }
    CDibImage images[kFingerCount];
    AnalysisInput input;
};

}  // namespace

// Each attempt's preparation of the print, the encoder calls and the lines of the first
// attempt, over scanner kind, "ProcessImg", "Inversion" and a refused first attempt.
TEST(AnalysisRun, PreparesEachAttemptAsItsRulesSay)
{
    // Runs all 16 combinations of scanner kind, processing, inversion and a refused first attempt.
    InstallNamingTexts();
    TestPrints prints;
    for (const char* scan : {"LMUSB", "COR"})
        for (bool processImg : {false, true})
            for (bool inversion : {false, true})
                for (bool firstRefused : {false, true}) {
                    SCOPED_TRACE(testing::Message() << scan << " processImg " << processImg << " inversion "
                                                    << inversion << " first refused " << firstRefused);
                    AnalysisInput input = prints.input;
                    input.scan = QString::fromLatin1(scan);
                    input.processImg = processImg;
                    input.inversion = inversion;
                    FakeEncoder fake;
                    if (firstRefused)
                        fake.refuse = [](int call) { return call % 2 == 0; };
                    CAnalysisRun run;
                    const AnalysisResult& result = run.Run(input, fake.Encoder());
                    ASSERT_TRUE(result.completed);
                    const int perFinger = firstRefused ? 2 : 1;
                    ASSERT_EQ(fake.calls.size(), size_t(kFingerCount * perFinger));

                    // Only with processing on and a scanner kind starting with "LM" does the first
                    // attempt keep the marker row; in every other case that row arrives black.
                    const bool keepsMarker = processImg && QString::fromLatin1(scan).startsWith("LM");
                    for (int i = 0; i < kFingerCount; ++i) {
                        const std::vector<uint8_t>& first = fake.calls[i * perFinger];
                        EXPECT_EQ(RowIsBlack(first, kMarkerRow), !keepsMarker) << "finger " << i;
                        if (!processImg) {
                            // Without processing, the row below the marker is the resampled print
                            // row, turned to 255 - p when inversion is on.
                            std::vector<uint8_t> resampled = Row(run.Print(i), kMarkerRow + 1);
                            if (inversion)
                                for (uint8_t& p : resampled)
                                    p = 255 - p;
                            EXPECT_EQ(Row(first.data(), kMarkerRow + 1), resampled) << "finger " << i;
                        }
                        // The retry always blacks out the marker row and, without processing, the
                        // row below it too.
                        if (firstRefused) {
                            const std::vector<uint8_t>& second = fake.calls[i * perFinger + 1];
                            EXPECT_TRUE(RowIsBlack(second, kMarkerRow)) << "finger " << i;
                            if (!processImg) {
                                EXPECT_TRUE(RowIsBlack(second, kMarkerRow + 1)) << "finger " << i;
                            }
                        }
                    }

                    // Per finger: "Inversion", "Processing" (first attempt only), the empty
                    // line, the 16 formatted lines and the type line.
                    const int block = 18 + int(inversion) + int(processImg);
                    // One "T1001" header line plus one block per finger; e.g. with inversion and
                    // processing both on, each block has 20 lines.
                    ASSERT_EQ(result.lines.size(), 1 + kFingerCount * block);
                    EXPECT_EQ(result.lines[0], "T1001");
                    for (int i = 0; i < kFingerCount; ++i) {
                        QStringList head;
                        if (inversion)
                            head << "Inversion";
                        if (processImg)
                            head << "Processing";
                        // T1008's "%i" is filled with the 1-based finger number, so finger 0 shows
                        // "T1008 1".
                        head << "" << QStringLiteral("T1008 %1").arg(i + 1);
                        EXPECT_EQ(result.lines.mid(1 + i * block, head.size()), head) << "finger " << i;
                    }
                }
}

// Column x of the encoder's map lands at 127 - x of the kept map and of its picture,
// whose first stored row is map row 0; counts and sums follow the fingers.
TEST(AnalysisRun, KeepsTheMirroredMapAndWritesItRowZeroFirst)
{
    // The fake map draws a ridge in column 20, rows 20 to 40; every non-zero pixel of the kept map
    // must sit in column 107 within those rows, and more than 10 such pixels must appear.
    RecordFixture record;
    TestPrints prints;
    AnalysisInput input = prints.input;
    for (int i = 0; i < kFingerCount; ++i)
        input.mapPaths[i] = record.doc->GetFingerMapPath(i);
    FakeEncoder fake;
    std::fill(fake.map.begin(), fake.map.end(), 255);
    for (int y = 20; y <= 40; ++y)
        fake.map[y * kMapWidth + 20] = 0;

    CAnalysisRun run;
    ASSERT_TRUE(run.Run(input, fake.Encoder()).completed);
    const uint8_t* map = run.Map(0);
    int marked = 0;
    for (int y = 0; y < kMapHeight; ++y)
        for (int x = 0; x < kMapWidth; ++x)
            if (map[y * kMapWidth + x] != 0) {
                EXPECT_EQ(x, 127 - 20) << "row " << y;
                EXPECT_TRUE(y >= 20 && y <= 40) << "row " << y;
                ++marked;
            }
    EXPECT_GT(marked, 10);

    const QByteArray bytes = record.Bytes(record.doc->GetFingerMapPath(0));
    const std::vector<uint8_t> file(bytes.begin(), bytes.end());
    // 25654 bytes = 1078 header and palette bytes + 128 x 192 map bytes; the positive height 192
    // at offset 22 marks a bottom-up bitmap, and the pixel data equal to the kept map shows that
    // map row 0 is stored first.
    ASSERT_EQ(file.size(), 25654u);
    uint32_t offBits = 0;
    int32_t height = 0;
    std::memcpy(&offBits, file.data() + 10, 4);
    std::memcpy(&height, file.data() + 14 + 8, 4);
    EXPECT_EQ(offBits, 1078u);
    EXPECT_EQ(height, 192);
    RgbQuad palette[256];
    InitAnalysisPalette(palette);
    EXPECT_EQ(std::memcmp(file.data() + 54, palette, sizeof palette), 0);
    EXPECT_EQ(std::memcmp(file.data() + 1078, map, kMapBytes), 0);

    const AnalysisResult& result = run.Result();
    // i / 5 puts fingers 0 to 4 in the first hand's totals and fingers 5 onward in the second's.
    std::array<int, 2> sum{}, branches{}, endings{};
    double spacing = 0;
    for (int i = 0; i < kFingerCount; ++i) {
        const FingerCounts& c = result.fingers[i];
        sum[i / 5] += c.branches + c.endings;
        branches[i / 5] += c.branches;
        endings[i / 5] += c.endings;
        spacing += c.spacingMm;
    }
    EXPECT_EQ(result.handSum, sum);
    EXPECT_EQ(result.handBranches, branches);
    EXPECT_EQ(result.handEndings, endings);
    EXPECT_DOUBLE_EQ(result.spacingSum, spacing);
}

TEST(AnalysisRun, KeepsATypeSetByHand)
{
    InstallNamingTexts();
    TestPrints prints;
    AnalysisInput input = prints.input;
    // A type with "+" is kept as stored and still reads as "LL" once the marks are dropped.
    input.storedTypes[2] = "LL+";
    input.storedTypes[3] = "WR";
    FakeEncoder fake;
    CAnalysisRun run;
    const AnalysisResult& result = run.Run(input, fake.Encoder());
    ASSERT_TRUE(result.completed);
    EXPECT_EQ(result.types[2], "LL+");
    EXPECT_EQ(GetPatternType(result.types[2]), "LL");
    // A type without "+" is classified again from the finger's votes.
    EXPECT_EQ(result.types[3].toStdString(), PatternTypeFromVotes(result.fingers[3].votes));
    EXPECT_NE(result.types[3], "WR");
    const int block = 18;
    // With neither inversion nor processing each block has 18 lines, and the type line is the last
    // of them, at 1 + finger x 18 + 17.
    EXPECT_EQ(result.lines[1 + 2 * block + 17], "T1024 LL+");
    EXPECT_EQ(result.lines[1 + 3 * block + 17], "T1024 " + result.types[3]);
}

// Refused twice at finger 3: the run ends with "Encoding error !"; the maps of fingers
// 0 to 2 are new, the others as they were; nothing else of the record changes, but the
// counter has gone up.
TEST(AnalysisRun, RefusedFingerEndsTheRunOverOldMaps)
{
    RecordFixture record;
    QByteArray oldMaps[kFingerCount];
    for (int i = 0; i < kFingerCount; ++i) {
        oldMaps[i] = "old map " + QByteArray::number(i);
        record.Put(record.doc->GetFingerMapPath(i), oldMaps[i]);
    }
    const QByteArray db = record.Bytes(record.File("db.txt"));
    const int counter = AnalysisCounter();

    TestPrints prints;
    CRecordStore store{QString()};
    AnalysisInput input;
    std::array<const CDibImage*, kFingerCount> images{};
    std::copy(prints.input.images.begin(), prints.input.images.end(), images.begin());
    // Preparing the run already raises the analysis counter by one, although the run then fails.
    ASSERT_TRUE(PrepareAnalysisRun(*record.doc, store, images, input));
    EXPECT_EQ(AnalysisCounter(), counter + 1);
    EXPECT_EQ(input.scan, "LMUSB");

    FakeEncoder fake;
    // Fingers 0 to 2 use calls 0 to 2; finger 3 is refused at call 3 and again at its retry, call
    // 4, so four progress events come, the last for finger 3 refused.
    fake.refuse = [](int call) { return call == 3 || call == 4; };  // finger 3, both attempts
    std::vector<std::pair<int, bool>> events;
    CAnalysisRun run;
    const AnalysisResult& result =
        run.Run(input, fake.Encoder(), [&](int finger, bool refused) { events.emplace_back(finger, refused); });

    EXPECT_FALSE(result.completed);
    EXPECT_EQ(result.failedFinger, 3);
    EXPECT_EQ(result.fingersDone, 3);
    EXPECT_EQ(result.lines.last(), "Encoding error !");
    EXPECT_EQ(events.back(), std::make_pair(3, true));
    EXPECT_EQ(events.size(), 4u);
    for (int i = 0; i < kFingerCount; ++i) {
        const QByteArray now = record.Bytes(record.doc->GetFingerMapPath(i));
        if (i < 3) {
            // Maps of finished fingers are replaced by full 25654-byte bitmaps; the rest keep
            // their marker bytes.
            EXPECT_EQ(now.size(), 25654) << i;
        } else {
            EXPECT_EQ(now, oldMaps[i]) << i;
        }
    }
    // A failed run writes neither db.txt nor the report or its pictures.
    EXPECT_EQ(record.Bytes(record.File("db.txt")), db);
    for (const char* name : {"Analyse.txt", "face.png", "imgA.png", "imgMI.png"})
        EXPECT_FALSE(QFileInfo::exists(record.File(name))) << name;
}

// A map from the encoder that is not 128 x 192 is a refusal, not a read past its end.
TEST(AnalysisRun, TreatsAShortMapAsARefusal)
{
    InstallNamingTexts();
    TestPrints prints;
    FakeEncoder fake;
    // A 100-byte answer counts as refused at both of finger 0's attempts, hence two calls.
    fake.map.resize(100);
    CAnalysisRun run;
    const AnalysisResult& result = run.Run(prints.input, fake.Encoder());
    EXPECT_EQ(result.failedFinger, 0);
    EXPECT_EQ(fake.calls.size(), 2u);
}

TEST(AnalysisRun, DoesNotStartWhileTheApplicationCloses)
{
    RecordFixture record;
    const int counter = AnalysisCounter();
    SetAppClosing(true);
    CRecordStore store{QString()};
    AnalysisInput input;
    const bool started = PrepareAnalysisRun(*record.doc, store, {}, input);
    // The flag is cleared right after the call so that it does not reach other tests.
    SetAppClosing(false);
    EXPECT_FALSE(started);
    EXPECT_EQ(AnalysisCounter(), counter);
}

// A map picture that cannot be replaced stays; the user is told once and the run goes on.
TEST(AnalysisRun, TellsAboutAMapPictureItCannotReplace)
{
    RecordFixture record;
    const QString blocked = record.doc->GetFingerMapPath(7);
    // A directory with content at finger 7's map path cannot be replaced by a file.
    ASSERT_TRUE(QDir().mkpath(blocked + "/inside"));
    TestPrints prints;
    AnalysisInput input = prints.input;
    for (int i = 0; i < kFingerCount; ++i)
        input.mapPaths[i] = record.doc->GetFingerMapPath(i);
    FakeEncoder fake;
    MessageBoxRecorder boxes;
    CAnalysisRun run;
    EXPECT_TRUE(run.Run(input, fake.Encoder()).completed);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].startsWith(FileErrorText(blocked, true))) << boxes.texts[0].toStdString();
    EXPECT_TRUE(QFileInfo(blocked + "/inside").isDir());
    // Finger 9's map is still written, so the run went on past the blocked file.
    EXPECT_EQ(QFileInfo(record.doc->GetFingerMapPath(9)).size(), 25654);
}
