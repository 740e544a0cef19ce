// The scan dialog's record values, kind rules and texts, without its window.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>

#include "core/Language.h"
#include "scan/ScanSession.h"
#include "ScanTestSupport.h"

using namespace tessa;
using namespace tessa::test;

namespace {

// The scan dialog's English texts straight from the source tree.
void LoadScanTexts()
{
    // The path comes from the build definition TESSA_SCAN_TEXTS, so the texts are read from the
    // source tree and not from an installed copy.
    QFile file(QStringLiteral(TESSA_SCAN_TEXTS));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Clearing first keeps texts loaded by other tests out of the table. The ASSERT above returns
    // early from this void function when the file is missing.
    TextTable().clear();
    ReadLanguageTexts(file, TextTable());
}

}  // namespace

// The record has no BD and no DATE, so both get defaults. Birth becomes 1980-01-01 00:00:00 and
// the scan date is taken from kRecordId, and the defaults mark the session dirty.
TEST(ScanSession, MissingDatesGetDefaultsAndMarkTheRecordChanged)
{
    TempArchive archive(Values({{"NAME", "Ann Lee"}, {"DPI", "500"}}));
    CScanSession session;
    session.LoadRecord(*archive.doc);
    EXPECT_TRUE(session.dirty);
    EXPECT_EQ(session.name, QStringLiteral("Ann Lee"));
    EXPECT_EQ(session.dpiText, QStringLiteral("500"));
    EXPECT_EQ(session.birth, QDateTime(QDate(1980, 1, 1), QTime(0, 0, 0)));
    EXPECT_EQ(session.scanDate, QDateTime(QDate(2024, 3, 5), QTime(14, 30, 12)));
    // Dates are stored as fourteen digits, year to second, so 1980-01-01 00:00:00 becomes
    // "19800101000000".
    EXPECT_EQ(session.Store().Get(QStringLiteral("BD")), QStringLiteral("19800101000000"));
    EXPECT_EQ(session.Store().Get(QStringLiteral("DATE")), QString::fromLatin1(kRecordId));
    // SaveIfDirty writes because the defaults set dirty. Stored reads the values back from the
    // archive, which shows the defaults reached it.
    ASSERT_TRUE(session.SaveIfDirty());
    const DbValues stored = archive.Stored();
    EXPECT_EQ(stored.at(QStringLiteral("BD")), QStringLiteral("19800101000000"));
    EXPECT_EQ(stored.at(QStringLiteral("DATE")), QString::fromLatin1(kRecordId));
}

TEST(ScanSession, DatesOfFourteenDigitsStayAndOthersAreReplaced)
{
    {
        TempArchive archive(Values({{"BD", "19751231235959"}, {"DATE", "20200102030405"}}));
        CScanSession session;
        session.LoadRecord(*archive.doc);
        // Both dates have fourteen digits, so they are parsed as they stand and nothing is marked
        // changed.
        EXPECT_FALSE(session.dirty);
        EXPECT_EQ(session.birth, QDateTime(QDate(1975, 12, 31), QTime(23, 59, 59)));
        EXPECT_EQ(session.scanDate, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
    }
    {
        // A "DATE" of another length falls back to the ID.
        TempArchive archive(Values({{"BD", "1975"}, {"DATE", "2020-01-02"}}));
        CScanSession session;
        session.LoadRecord(*archive.doc);
        EXPECT_TRUE(session.dirty);
        // "1975" is too short to be a date, so birth gets the same 1980 default as a missing
        // value.
        EXPECT_EQ(session.Store().Get(QStringLiteral("BD")), QStringLiteral("19800101000000"));
        EXPECT_EQ(session.Store().Get(QStringLiteral("DATE")), QString::fromLatin1(kRecordId));
    }
}

TEST(ScanSession, RecordCodeChoosesTheKindEvenWhenDisabled)
{
    struct Case {
        const char* code;
        int kind;
    } cases[] = {{"LM", 0}, {"COR", 1}, {"FID", 2}, {"LMUSB", 3}, {"MS", 4}, {"ZK", 5}, {"FILE", 6},
                 {"usb", 4}, {"", 4}};
    for (const Case& c : cases) {
        TempArchive archive(Values({{"SCAN", c.code}}));
        CScanSession session;
        // The kind starts at 4, so the "usb" and "" cases end at 4 whether LoadRecord sets it or
        // leaves it alone.
        session.kind = 4;
        session.LoadRecord(*archive.doc);
        EXPECT_EQ(session.kind, c.kind) << c.code;
    }
}

TEST(ScanSession, StoredKindCodeAndDpi)
{
    TempArchive archive;
    CScanSession session;
    session.LoadRecord(*archive.doc);
    session.dpiText = QStringLiteral("600");
    struct Case {
        int kind;
        const char* code;
    } cases[] = {{0, "LM"}, {1, "COR"}, {3, "LMUSB"}, {5, "ZK"}, {9, "LM"}, {-1, "LM"}, {6, "FILE"}};
    for (const Case& c : cases) {
        // dirty is cleared each round, so every StoreKind call is shown to set it on its own.
        session.dirty = false;
        session.kind = c.kind;
        session.StoreKind();
        EXPECT_TRUE(session.dirty);
        EXPECT_EQ(session.Store().Get(QStringLiteral("SCAN")), QString::fromLatin1(c.code)) << c.kind;
        // DPI is written only for kind 6 (the "FILE" code); every other kind stores an empty DPI.
        EXPECT_EQ(session.Store().Get(QStringLiteral("DPI")), c.kind == 6 ? QStringLiteral("600") : QString());
    }
}

// Traced cases: kind 6 shows the file controls. Load needs a DPI other than "" or "0", and scan
// needs a count other than "" or "0". Health is enabled only for kind 3.
TEST(ScanSession, ControlStatesFollowKindDpiAndCount)
{
    CScanSession session;
    struct Case {
        int kind;
        const char* dpi;
        const char* count;
        bool scan, fileShown, load, health;
    } cases[] = {
        {3, "", "1", true, false, false, true},     {6, "", "1", true, true, false, false},
        {6, "0", "1", true, true, false, false},    {6, "500", "1", true, true, true, false},
        {6, "500", "0", false, true, false, false}, {6, "500", "", false, true, false, false},
        {4, "500", "3", true, false, true, false},
    };
    // One session is reused with no record loaded, so ControlStates depends only on the three
    // fields set in the loop.
    for (const Case& c : cases) {
        session.kind = c.kind;
        session.dpiText = QString::fromLatin1(c.dpi);
        session.cycle.scanCountText = QString::fromLatin1(c.count);
        const ScanControlStates s = session.ControlStates();
        EXPECT_EQ(s.scanEnabled, c.scan) << c.kind << " " << c.dpi << " " << c.count;
        EXPECT_EQ(s.fileControlsShown, c.fileShown) << c.kind;
        EXPECT_EQ(s.loadEnabled, c.load) << c.kind << " " << c.dpi << " " << c.count;
        EXPECT_EQ(s.healthEnabled, c.health) << c.kind;
    }
}

TEST(ScanSession, EditsGoToTheirKeys)
{
    TempArchive archive(Values({{"BD", "19751231235959"}, {"DATE", "20200102030405"}}));
    CScanSession session;
    session.LoadRecord(*archive.doc);
    // Quotes and a non-ASCII letter check that the name is stored exactly as given.
    session.SetName(QStringLiteral("Zoë \"Z\" Brandt"));
    session.SetBirthDate(QDateTime(QDate(1990, 7, 8), QTime(0, 0, 0)));
    // A leap day checks that the scan date is written with its real day: "20240229090807".
    session.SetScanDate(QDateTime(QDate(2024, 2, 29), QTime(9, 8, 7)));
    EXPECT_TRUE(session.dirty);
    ASSERT_TRUE(session.SaveIfDirty());
    const DbValues stored = archive.Stored();
    EXPECT_EQ(stored.at(QStringLiteral("NAME")), QStringLiteral("Zoë \"Z\" Brandt"));
    EXPECT_EQ(stored.at(QStringLiteral("BD")), QStringLiteral("19900708000000"));
    EXPECT_EQ(stored.at(QStringLiteral("DATE")), QStringLiteral("20240229090807"));
}

TEST(ScanSession, InitialKindReadsDisabledKindsAsUsb)
{
    // In these cases 0 and 2 come back as 3, 5 stays 5 only when the second argument is true, and
    // 4, 6 and 9 come back unchanged.
    EXPECT_EQ(InitialScannerKind(0, false), 3);
    EXPECT_EQ(InitialScannerKind(2, true), 3);
    EXPECT_EQ(InitialScannerKind(5, false), 3);
    EXPECT_EQ(InitialScannerKind(5, true), 5);
    EXPECT_EQ(InitialScannerKind(4, false), 4);
    EXPECT_EQ(InitialScannerKind(6, false), 6);
    EXPECT_EQ(InitialScannerKind(9, false), 9);
}

TEST(ScanTexts, FingerListTitlesAndFileFilter)
{
    LoadScanTexts();
    const QStringList rows = FingerListRowTexts();
    // Per the expectations, rows 0 and 7 are hand headings, row 6 is blank, and finger rows are
    // indented with three spaces.
    ASSERT_EQ(rows.size(), kFingerListRows);
    EXPECT_EQ(rows[0], QStringLiteral("Left hand"));
    EXPECT_EQ(rows[1], QStringLiteral("   Thumb"));
    EXPECT_EQ(rows[5], QStringLiteral("   Little finger"));
    EXPECT_EQ(rows[6], QString());
    EXPECT_EQ(rows[7], QStringLiteral("Right hand"));
    EXPECT_EQ(rows[12], QStringLiteral("   Little finger"));
    // FingerOfRow inverts kFingerRow for all ten fingers. Headings, the blank row and rows out of
    // range give -1.
    for (int j = 0; j < 10; ++j)
        EXPECT_EQ(FingerOfRow(kFingerRow[static_cast<size_t>(j)]), j);
    for (int row : {0, 6, 7, 13, -1})
        EXPECT_EQ(FingerOfRow(row), -1);

    EXPECT_EQ(FingerTitle(0), QStringLiteral("Left hand Thumb"));
    // Fingers 0 to 4 are the left hand, thumb to little finger, and 5 to 9 the right, so 7 is the
    // right middle finger. 10 is out of range and gives an empty title.
    EXPECT_EQ(FingerTitle(7), QStringLiteral("Right hand Middle finger"));
    EXPECT_EQ(FingerTitle(10), QString());

    EXPECT_EQ(FileDialogFilters(GetLangText(2318)),
              (QStringList{QStringLiteral("Image files (*.bmp *.png *.jpg *.jpeg *.tif *.tiff)"),
                           QStringLiteral("All files (*)")}));
    // "Name|pattern" pairs become "Name (pattern)" entries, and the empty pair after "||" adds
    // nothing.
    EXPECT_EQ(FileDialogFilters(QStringLiteral("Bitmaps|*.bmp||")), QStringList{QStringLiteral("Bitmaps (*.bmp)")});
    EXPECT_TRUE(FileDialogFilters(QString()).isEmpty());
    // The table is cleared so later tests do not see these texts.
    TextTable().clear();
}
