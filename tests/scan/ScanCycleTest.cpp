// The scan cycle on the real recognition libraries: median choice, the scans-per-finger
// clamp, and the cycle over a fake source writing the finger's bitmap.
#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <span>

#include "image/GreyFilters.h"
#include "image/ScanNormalize.h"

#include "core/MessageBox.h"
#include "image/FingerImages.h"
#include "scan/ScanSession.h"
#include "ScanTestSupport.h"

using namespace tessa;
using namespace tessa::test;
namespace pg = tessa::printgen;

namespace {

std::vector<ScanRecord> WithTotals(std::initializer_list<float> totals)
{
    std::vector<ScanRecord> scans(totals.size());
    size_t i = 0;
    for (float t : totals)
        scans[i++].total = t;
    return scans;
}

class ScanCycleTest : public WithRecognitionLibraries {
protected:
    // A session on the record with finger `finger` current and `count` scans per finger.
    void Start(int finger, const char* count)
    {
        session = std::make_unique<CScanSession>();
        session->images = &images;
        session->LoadRecord(*archive.doc);
        session->currentFinger = finger;
        session->cycle.scanCountText = QString::fromLatin1(count);
        session->cycle.ResetScans();
    }
    CScanSession::ScanResult Scan() { return session->Scan(source, {}); }

    TempArchive archive{{{QStringLiteral("SCAN"), QStringLiteral("LMUSB")}}};
    CPlainFingerImages images;
    FakeScanSource source;
    std::unique_ptr<CScanSession> session;
};

}  // namespace

TEST(ChooseMedian, TakesTheMiddleOfTheDescendingOrderByPointer)
{
    auto a = WithTotals({10, 30, 20});
    EXPECT_EQ(ChooseMedian(a), &a[2]);
    auto b = WithTotals({10, 20});
    EXPECT_EQ(ChooseMedian(b), &b[0]);
    // Equal totals never swap: the second record stays in the middle.
    auto c = WithTotals({7, 7, 7});
    EXPECT_EQ(ChooseMedian(c), &c[1]);
    auto one = WithTotals({5});
    EXPECT_EQ(ChooseMedian(one), &one[0]);
    std::vector<ScanRecord> none;
    EXPECT_EQ(ChooseMedian(none), nullptr);
}

TEST(ScanCount, ClampsTheTextAndWritesTheProfile)
{
    TempArchive archive;
    struct Case {
        const char* typed;
        const char* shown;
        int scans;
    } cases[] = {{"0", "1", 1}, {"250", "100", 100}, {"3", "3", 3}, {"100", "100", 100}};
    for (const Case& c : cases) {
        CScanSession session;
        session.cycle.scanCountText = QString::fromLatin1(c.typed);
        ASSERT_TRUE(session.ApplyScanCount());
        EXPECT_EQ(session.cycle.scanCountText, QString::fromLatin1(c.shown)) << c.typed;
        EXPECT_EQ(session.cycle.ScanCount(), c.scans) << c.typed;
        EXPECT_EQ(session.cycle.currentScan, 1);
        EXPECT_EQ(ProgramSettings().value(ProfileKey("nScanImg")).toInt(), c.scans) << c.typed;
        // The next dialog starts with the stored count.
        EXPECT_EQ(CScanCycle().scanCountText, QString::fromLatin1(c.shown));
    }
    // An empty text changes neither the scans nor the profile.
    CScanSession session;
    session.cycle.scanCountText = QStringLiteral("5");
    session.cycle.ResetScans();
    session.cycle.scanCountText.clear();
    EXPECT_FALSE(session.ApplyScanCount());
    EXPECT_EQ(session.cycle.ScanCount(), 5);
    EXPECT_EQ(ProgramSettings().value(ProfileKey("nScanImg")).toInt(), 100);
}

TEST(ScanCount, DefaultsToOneScan)
{
    TempArchive archive;
    EXPECT_EQ(CScanCycle().scanCountText, QStringLiteral("1"));
}

TEST_F(ScanCycleTest, OneScanPerFingerWritesAtOnceWithoutScoring)
{
    Start(9, "1");
    CDibImage scan = PatternImage(192, 288, 11);
    const QByteArray expected = PixelBytes(scan);
    source.Add(std::move(scan));
    EXPECT_EQ(Scan(), CScanSession::ScanResult::Completed);
    EXPECT_EQ(PixelBytes(images.images[9]), expected);
    CDibImage written;
    ASSERT_TRUE(written.Load(archive.FingerPath(9)));
    EXPECT_EQ(written.GetBPP(), 8);
    EXPECT_EQ(PixelBytes(written), expected);
    EXPECT_EQ(session->cycle.Scans()[0].total, 0.0f);
    EXPECT_TRUE(session->cycle.Scans()[0].normalised.IsNull()) << "one scan is not scored";
    EXPECT_EQ(session->cycle.currentScan, 1);
}

// Three presses: the old file stays until the third writes the median scan whole; a
// failed capture in between is no scan.
TEST_F(ScanCycleTest, ThreeScansKeepTheOldFileAndWriteTheMedian)
{
    CDibImage old = PatternImage(192, 288, 99);
    ASSERT_TRUE(old.Save(archive.FingerPath(2)));
    const QByteArray oldFile = FileBytes(archive.FingerPath(2));
    Start(2, "3");
    const pg::PrintClass classes[] = {pg::PrintClass::LeftLoop, pg::PrintClass::Whorl, pg::PrintClass::Arch};
    std::vector<QByteArray> raws;
    for (int i = 0; i < 3; ++i) {
        CDibImage print = PrintImage(classes[i], 40 + i);
        raws.push_back(PixelBytes(print));
        source.Add(std::move(print));
        if (i == 1)
            source.AddFailure();
    }
    EXPECT_EQ(Scan(), CScanSession::ScanResult::Taken);
    EXPECT_EQ(Scan(), CScanSession::ScanResult::Taken);
    EXPECT_EQ(FileBytes(archive.FingerPath(2)), oldFile);
    EXPECT_EQ(PixelBytes(images.images[2]), raws[1]) << "the second scan is the finger's image meanwhile";

    EXPECT_EQ(Scan(), CScanSession::ScanResult::NoImage);
    EXPECT_EQ(session->cycle.currentScan, 3);
    EXPECT_EQ(FileBytes(archive.FingerPath(2)), oldFile);
    EXPECT_EQ(PixelBytes(images.images[2]), raws[1]);

    EXPECT_EQ(Scan(), CScanSession::ScanResult::Completed);
    EXPECT_EQ(session->cycle.currentScan, 1);
    const auto& scans = session->cycle.Scans();
    for (const ScanRecord& r : scans) {
        EXPECT_GT(r.total, 0.0f) << "generated prints have endings and branchings";
        EXPECT_EQ(r.total, float(r.branches + r.endings));
        EXPECT_EQ(r.normalised.GetWidth(), 192);
    }
    // The median by the Part's order: the middle of the three totals.
    std::vector<float> totals{scans[0].total, scans[1].total, scans[2].total};
    std::sort(totals.begin(), totals.end());
    const ScanRecord* chosen = session->cycle.Chosen();
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->total, totals[1]);
    const QByteArray chosenRaw = PixelBytes(chosen->raw);
    EXPECT_EQ(PixelBytes(images.images[2]), chosenRaw);
    CDibImage written;
    ASSERT_TRUE(written.Load(archive.FingerPath(2)));
    EXPECT_EQ(PixelBytes(written), chosenRaw);
}

TEST_F(ScanCycleTest, NoFingerOrNoImageChangesNothing)
{
    Start(-1, "1");
    source.Add(PatternImage(192, 288, 1));
    EXPECT_EQ(Scan(), CScanSession::ScanResult::Ignored);
    EXPECT_EQ(source.captures, 0);

    EXPECT_EQ(source.queue.size(), 1u);
    source.queue.clear();
    CDibImage old = PatternImage(192, 288, 5);
    ASSERT_TRUE(old.Save(archive.FingerPath(0)));
    CopyImage(old, images.images[0]);
    const QByteArray oldFile = FileBytes(archive.FingerPath(0));
    Start(0, "1");
    EXPECT_EQ(Scan(), CScanSession::ScanResult::NoImage);
    EXPECT_EQ(PixelBytes(images.images[0]), PixelBytes(old));
    EXPECT_EQ(GetPathStatus(archive.FingerPath(0)), PathFile);

    // A frame of one value (a read that timed out gives a black one) is no image
    // either: nothing is replaced and the cycle stays at its scan, in cycles of one
    // and of three.
    for (const char* count : {"1", "3"}) {
        Start(0, count);
        source.Add(UniformImage(512, 576, 8, 0));
        source.Add(UniformImage(192, 288, 8, 255));
        source.Add(UniformImage(191, 288, 24, 0x406080));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Scan(), CScanSession::ScanResult::NoImage) << count << " " << i;
            EXPECT_EQ(session->cycle.currentScan, 1);
            EXPECT_EQ(PixelBytes(images.images[0]), PixelBytes(old));
            EXPECT_EQ(FileBytes(archive.FingerPath(0)), oldFile);
        }
    }
    EXPECT_EQ(source.captures, 7);
}

TEST(IsUniformImage, OneDifferentPixelAnywhereMakesAnImage)
{
    struct Case {
        int width, height, bpp, x, y, byte;  // byte: which byte of pixel (x, y) differs; -1 none
        bool uniform;
    } cases[] = {
        {512, 576, 8, 0, 0, -1, true},
        {512, 576, 8, 511, 575, 0, false},  // the bottom right pixel
        {512, 576, 8, 0, 0, 0, false},      // the top left one
        {191, 10, 8, 190, 4, 0, false},     // last pixel of a padded row
        {1, 1, 8, 0, 0, -1, true},
        {31, 7, 24, 0, 0, -1, true},
        {31, 7, 24, 30, 6, 1, false},       // green of the last pixel
        {17, 5, 32, 9, 2, 2, false},        // red
    };
    for (const Case& c : cases) {
        CDibImage image = UniformImage(c.width, c.height, c.bpp, 0x123456);
        if (c.byte >= 0)
            image.Row(c.y)[c.x * c.bpp / 8 + c.byte] ^= 1;
        EXPECT_EQ(IsUniformImage(image), c.uniform) << c.width << "x" << c.height << "x" << c.bpp << " at " << c.x
                                                    << "," << c.y;
    }
    // Padding is no pixel.
    CDibImage padded = UniformImage(191, 4, 8, 9);
    padded.Row(2)[191] = 200;
    EXPECT_TRUE(IsUniformImage(padded));
    EXPECT_TRUE(IsUniformImage(CDibImage()));
    EXPECT_FALSE(IsUniformImage(PatternImage(192, 288, 0)));
}

// A folder in the bitmap's place blocks the write even for root: one message, the
// image stays in memory, nothing else changes.
TEST_F(ScanCycleTest, FailedBitmapWriteIsToldOnce)
{
    ASSERT_TRUE(QDir().mkpath(archive.FingerPath(4)));
    Start(4, "1");
    source.Add(PatternImage(192, 288, 3));
    MessageBoxRecorder boxes;
    EXPECT_EQ(Scan(), CScanSession::ScanResult::WriteFailed);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(archive.FingerPath(4))) << boxes.texts[0].toStdString();
    EXPECT_FALSE(images.images[4].IsNull());
    EXPECT_EQ(GetPathStatus(archive.FingerPath(4)), PathFolder);
}

// Scoring follows the record's code: a "COR" scan is cut to the 9.2 x 14 mm window of
// the larger sensor before it is scored.
TEST_F(ScanCycleTest, ScoreUsesTheRecordsSensorField)
{
    ScanRecord r;
    printgen::PrintSpec spec;
    spec.frame = printgen::FrameForScanKind("COR");
    r.raw = PrintImage(spec);
    ScoreSettings settings;
    settings.scanCode = QStringLiteral("COR");
    ScoreScan(r, settings);
    EXPECT_EQ(r.normalised.GetWidth(), 192);
    EXPECT_EQ(r.normalised.GetHeight(), 288);
    EXPECT_GT(r.total, 0.0f);

    // An empty scan is scored on an all-black print: nothing to count.
    ScanRecord empty;
    ScoreScan(empty, settings);
    EXPECT_EQ(empty.total, 0.0f);
    EXPECT_TRUE(empty.normalised.IsNull());
}

// The print the scoring hands to the encoder: row 144 black; with "Inversion" the
// print inverted and the crease's two rows (learnt before the inversion) black; with
// "ProcessImg" the crease detection run over the print itself.
TEST(ScoreScan, PreparesThePrintAsInversionAndProcessImgSay)
{
    ScanRecord r;
    r.raw = PrintImage(pg::PrintClass::LeftLoop, 5);
    const QString code = QStringLiteral("LMUSB");

    // The resampled print with its marker row black.
    std::vector<uint8_t> marked(kAnalysisPrintBytes);
    {
        CDibImage normalised;
        NormalizeScanWindow(r.raw, normalised, code);
        ASSERT_TRUE(ResamplePrint(normalised, std::span<uint8_t, kAnalysisPrintBytes>(marked.data(), marked.size())));
    }
    const size_t row = kAnalysisPrintWidth;
    std::fill_n(marked.begin() + 144 * row, row, 0);
    ASSERT_NE(std::count(marked.begin(), marked.end(), 0), std::ptrdiff_t(marked.size()));

    std::vector<uint8_t> learnt = marked;
    const int crease = DetectCreaseRow(learnt, kAnalysisPrintWidth, kAnalysisPrintHeight, 0.05);
    ASSERT_GE(crease, 0);
    ASSERT_LT(crease + 1, kAnalysisPrintHeight);
    std::vector<uint8_t> inverted(marked.size());
    for (size_t i = 0; i < marked.size(); ++i)
        inverted[i] = uint8_t(255 - marked[i]);
    ASSERT_TRUE(std::any_of(inverted.begin() + ptrdiff_t(crease * row), inverted.begin() + ptrdiff_t((crease + 2) * row),
                            [](uint8_t v) { return v != 0; }));
    std::fill_n(inverted.begin() + ptrdiff_t(crease * row), 2 * row, 0);
    const auto processed = [](std::vector<uint8_t> print) {
        DetectCreaseRow(print, kAnalysisPrintWidth, kAnalysisPrintHeight, 0.05);
        return print;
    };

    const struct {
        bool inversion, processImg;
        std::vector<uint8_t> expected;
    } cases[] = {
        {false, false, marked},
        {true, false, inverted},
        {false, true, processed(marked)},
        {true, true, processed(inverted)},
    };
    std::vector<std::vector<uint8_t>> seen;
    SetScorePrintObserverForTesting([&](const std::vector<uint8_t>& print) { seen.push_back(print); });
    for (const auto& c : cases) {
        ScoreSettings settings;
        settings.scanCode = code;
        settings.inversion = c.inversion;
        settings.processImg = c.processImg;
        seen.clear();
        ScoreScan(r, settings);
        ASSERT_EQ(seen.size(), 1u) << c.inversion << c.processImg;
        EXPECT_TRUE(seen[0] == c.expected) << "Inversion " << c.inversion << ", ProcessImg " << c.processImg;
    }
    SetScorePrintObserverForTesting({});
    // Each step shows in this print: no two settings give the same bytes.
    for (size_t i = 0; i < std::size(cases); ++i)
        for (size_t j = i + 1; j < std::size(cases); ++j)
            EXPECT_FALSE(cases[i].expected == cases[j].expected) << i << " " << j;
}
