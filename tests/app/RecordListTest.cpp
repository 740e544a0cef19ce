/*
 * Tests the archive record list. ListArchiveRecords reads each record folder's db.txt into
 * DBListRecord entries. SortRecords orders them by date, name or compatibility, and for
 * compatibility it scores each record's (x, y) pair against the current record's.
 * ListDateColumnText turns an entry into the first column's text. CDBView shows the list for a
 * CTessaDoc, folds quick selection changes into one change of the document's current folder after
 * the first wait set through SetShellWaits, and turns activations into commands. It also creates
 * and deletes record folders.
 */
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

#include "AppTestSupport.h"
#include "FileSizeLimit.h"
#include "core/AtomicFile.h"
#include "core/CNumber.h"
#include "core/RecordStore.h"
#include "shell/MenuTable.h"
#include "shell/RecordList.h"
#include "shell/Waits.h"
#include "ui/DBView.h"

using namespace tessa;
using namespace tessa::test;

namespace {

// A record's lines: its ID, its name and the two values of the compatibility.
QByteArray Values(const char* id, const char* name, const char* ext, const char* right)
{
    // A null ext or right leaves that line out, which gives a record without values.
    QByteArray lines = QByteArray("ID\t") + id + "\r\nNAME\t" + name + "\r\n";
    if (ext)
        lines += QByteArray("Extraversion\t") + ext + "\r\n";
    if (right)
        lines += QByteArray("Right_Hemisphere\t") + right + "\r\n";
    return lines;
}

DBListRecord Make(const char* label, const char* name, const char* date)
{
    DBListRecord r;
    // folderPath carries a short label, so sort tests can read the order without folders.
    r.folderPath = QString::fromLatin1(label);
    r.name = QString::fromLatin1(name);
    r.date = QString::fromLatin1(date);
    return r;
}

QStringList Labels(const std::vector<DBListRecord>& records)
{
    QStringList labels;
    for (const DBListRecord& r : records)
        labels << r.folderPath;
    return labels;
}

QStringList Names(const std::vector<DBListRecord>& records)
{
    QStringList names;
    for (const DBListRecord& r : records)
        names << r.name;
    return names;
}

// Returns the first record with that name. If there is none, the test is marked failed but goes
// on, and a static empty record keeps the returned reference valid.
const DBListRecord& ByName(const std::vector<DBListRecord>& records, const char* name)
{
    for (const DBListRecord& r : records) {
        if (r.name == QLatin1String(name))
            return r;
    }
    static const DBListRecord none;
    ADD_FAILURE() << "no record " << name;
    return none;
}

class RecordListTest : public ::testing::Test {
protected:
    // A short fold wait lets view tests see the document change quickly. The destructor restores
    // the defaults and drops the fixed clock, so later tests get real time.
    RecordListTest() { SetShellWaits({20, 0, 0}); }
    ~RecordListTest() override
    {
        SetShellWaits({});
        CRecordStore::SetClock({});
    }

    QString Root() const { return folders.archive.path(); }
    QString Folder(const char* id) const { return JoinPath(Root(), QString::fromLatin1(id)); }

    AppFolders folders;
};

}  // namespace

TEST_F(RecordListTest, ListingRules)
{
    // Three records survive, and these are left out: the 13-digit folder name, the folder without
    // db.txt, the record whose DATE has 8 digits and the plain file. A record with no DATE is
    // kept, with empty dates.
    ASSERT_TRUE(WriteRecord(Root(), "2024010112000", "ID\t2024010112000\r\nNAME\tshort\r\n"));
    ASSERT_TRUE(QDir().mkpath(Folder("20240101120001")));  // no db.txt
    ASSERT_TRUE(WriteRecord(Root(), "20240101120002", "DATE\t20240101\r\nID\t20240101120002\r\nNAME\teight\r\n"));
    ASSERT_TRUE(WriteRecord(Root(), "20240101120003", "ID\t20240101120003\r\nNAME\tid only\r\n"));
    ASSERT_TRUE(WriteRecord(Root(), "20240101120004", "DATE\t20230505101010\r\nNAME\tBob\r\n"));
    ASSERT_TRUE(WriteRecord(Root(), "20240101120005", "DATE\t20220101000000\r\nNAME\talice\r\n"));
    ASSERT_TRUE(WriteBytes(Folder("20240101120006"), "a file"));

    // The current path is given in upper case, yet Bob is marked current and his folderPath is the
    // path as listed.
    std::vector<DBListRecord> records = ListArchiveRecords(Root(), Folder("20240101120004").toUpper());
    EXPECT_EQ(Names(records), QStringList({"id only", "Bob", "alice"}));
    const DBListRecord& idOnly = ByName(records, "id only");
    EXPECT_EQ(idOnly.date, "");
    EXPECT_EQ(idOnly.dateShown, "");
    EXPECT_EQ(ByName(records, "Bob").dateShown, "2023-05-05 10:10:10");
    EXPECT_EQ(ByName(records, "Bob").folderPath, Folder("20240101120004"));
    // The current record is found without regard to case.
    EXPECT_TRUE(ByName(records, "Bob").isCurrent);
    EXPECT_FALSE(ByName(records, "alice").isCurrent);

    // Undated records sort first and dates ascend. Names compare with case, so "Bob" comes before
    // "alice".
    SortRecords(records, kSortByDate);
    EXPECT_EQ(Names(records), QStringList({"id only", "alice", "Bob"}));
    // Upper case before lower case.
    SortRecords(records, kSortByName);
    EXPECT_EQ(Names(records), QStringList({"Bob", "alice", "id only"}));

    EXPECT_TRUE(ListArchiveRecords(JoinPath(Root(), QStringLiteral("missing")), QString()).empty());
}

TEST_F(RecordListTest, SelectionSortKeepsItsTieOrder)
{
    // One input order through the three sorts; the ties show the unstable sort.
    const std::vector<DBListRecord> input = {Make("P", "b", "2"), Make("Q", "b", "2"), Make("R", "a", "1"),
                                             Make("S", "a", "3")};
    struct Case {
        int mode;
        QStringList order;
    };
    const Case cases[] = {
        {kSortByDate, {"R", "Q", "P", "S"}},
        {kSortByName, {"R", "S", "P", "Q"}},
        {kSortByCompat, {"R", "S", "P", "Q"}},  // no current record: every score 0, by name
        {7, {"P", "Q", "R", "S"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::vector<DBListRecord> records = input;
        SortRecords(records, c.mode);
        EXPECT_EQ(Labels(records), c.order);
        for (const DBListRecord& r : records)
            EXPECT_EQ(r.score, 0.0f);
    }
}

TEST_F(RecordListTest, CompatibilityScores)
{
    // (x, y) of the first four: (1, 0), (0, 1), (2, 0), (0, 0.5)
    ASSERT_TRUE(WriteRecord(Root(), "20240101000001", Values("20240101000001", "current", "100%", "50%")));
    // x is (Extraversion - 50) / 50 and y is (Right_Hemisphere - 50) / 12.5, with or without %. So
    // 62.5 gives y = 1 and 56.25 gives 0.5.
    ASSERT_TRUE(WriteRecord(Root(), "20240101000002", Values("20240101000002", "right angle", "50", "62.5%")));
    ASSERT_TRUE(WriteRecord(Root(), "20240101000003", Values("20240101000003", "parallel", "150%", "50%")));
    ASSERT_TRUE(WriteRecord(Root(), "20240101000004", Values("20240101000004", "half", "50%", "56.25%")));
    ASSERT_TRUE(WriteRecord(Root(), "20240101000005", Values("20240101000005", "no values", nullptr, "50%")));
    ASSERT_TRUE(WriteRecord(Root(), "20240101000006", Values("20240101000006", "not a number", "nan", "50%")));
    ASSERT_TRUE(WriteRecord(Root(), "20240101000007", Values("20240101000007", "infinite", "inf", "inf")));

    std::vector<DBListRecord> records = ListArchiveRecords(Root(), Folder("20240101000001"));
    // The current record comes first, then higher scores. The right angle scores 100, the
    // half-length right angle 66.7 and the parallel pair 0. Missing, NaN or infinite values also
    // score 0, and equal scores fall back to name order.
    SortRecords(records, kSortByCompat);
    EXPECT_EQ(Names(records), QStringList({"current", "right angle", "half", "infinite", "no values", "not a number",
                                           "parallel"}));
    EXPECT_EQ(ByName(records, "current").score, kCurrentRecordScore);
    EXPECT_FLOAT_EQ(ByName(records, "right angle").score, 100.0f);
    EXPECT_NEAR(ByName(records, "half").score, 66.6667f, 1e-3);
    for (const char* zero : {"parallel", "no values", "not a number", "infinite"}) {
        SCOPED_TRACE(zero);
        EXPECT_EQ(ByName(records, zero).score, 0.0f);
    }

    // The text is the score to one decimal, or * for the current record, followed by x and y to
    // two decimals. A record without values shows nothing. In date order the column shows the
    // DATE, which these records lack.
    EXPECT_EQ(ListDateColumnText(ByName(records, "current"), kSortByCompat), "* (1.00,0.00)");
    EXPECT_EQ(ListDateColumnText(ByName(records, "half"), kSortByCompat), "66.7 (0.00,0.50)");
    EXPECT_EQ(ListDateColumnText(ByName(records, "no values"), kSortByCompat), "");
    EXPECT_EQ(ListDateColumnText(ByName(records, "half"), kSortByDate), "");

    // Without a current record every score is 0 and the text begins with 0.0.
    records = ListArchiveRecords(Root(), QString());
    SortRecords(records, kSortByCompat);
    EXPECT_EQ(ListDateColumnText(ByName(records, "half"), kSortByCompat), "0.0 (0.00,0.50)");
    // With every score 0, name order decides, so "current" leads.
    EXPECT_EQ(records.front().name, "current");

    // A current record without values still stands first.
    records = ListArchiveRecords(Root(), Folder("20240101000005"));
    SortRecords(records, kSortByCompat);
    EXPECT_EQ(records.front().name, "no values");
    EXPECT_EQ(records.front().score, kCurrentRecordScore);
}

TEST(RecordListValues, RoundingPastOneScoresZero)
{
    // |cos| computes as 1.0000000000000002 for these parallel vectors.
    DBListRecord current = Make("C", "c", "");
    current.x = 0.1, current.y = 0.2, current.hasXY = true, current.isCurrent = true;
    DBListRecord other = Make("O", "o", "");
    other.x = 0.1 * 1.1, other.y = 0.2 * 1.1, other.hasXY = true;
    std::vector<DBListRecord> records = {other, current};
    // The expected score is exactly 0, the same as for any parallel pair, not below it and not
    // NaN.
    ComputeCompatibility(records);
    EXPECT_EQ(records[0].score, 0.0f);
    EXPECT_EQ(records[1].score, kCurrentRecordScore);
}

TEST(RecordListValues, ScoresThatAreNoNumberAreZero)
{
    // Values squared past the double range, or lengths whose product underflows: the
    // score is 0 as for a record without values; finite neighbours score as ever.
    struct Case {
        const char* label;
        double cx, cy, ox, oy;
        float score;
    };
    // 2e198 squared is past the double range. Lengths of about 1.8e154 multiply past it, and two
    // lengths of 1e-200 multiply below the smallest double. Each of these scores 0. A right angle
    // of length 1e150, whose squares and product still fit, scores 100 as unit vectors do.
    const Case cases[] = {
        {"current overflows", 2e198, 0, 1, 0, 0},
        {"other overflows", 1, 0, 2e198, 0, 0},
        {"both overflow", 2e198, 0, 0, 2e198, 0},
        {"product overflows", 1.3e154, 1.3e154, 1.3e154, 1.3e154, 0},
        {"product underflows", 1e-200, 0, 0, 1e-200, 0},
        {"right angle", 1, 0, 0, 1, 100},
        {"huge right angle", 1e150, 0, 0, 1e150, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DBListRecord current = Make("C", "c", "");
        current.x = c.cx, current.y = c.cy, current.hasXY = true, current.isCurrent = true;
        DBListRecord other = Make("O", "o", "");
        other.x = c.ox, other.y = c.oy, other.hasXY = true;
        std::vector<DBListRecord> records = {other, current};
        SortRecords(records, kSortByCompat);
        // The current record stays first even when its own values make every score unusable.
        EXPECT_EQ(Labels(records), QStringList({"C", "O"}));
        EXPECT_EQ(records[0].score, kCurrentRecordScore);
        EXPECT_FLOAT_EQ(records[1].score, c.score);
    }
}

TEST_F(RecordListTest, HugeValuesKeepTheirTextsAndScoreZero)
{
    // "1e200%" gives x = (1e200 - 50) / 50, about 2e198. The column prints it whole with %0.2f,
    // which runs past 190 characters.
    ASSERT_TRUE(WriteRecord(Root(), "20240101000001", Values("20240101000001", "huge", "1e200%", "50%")));
    ASSERT_TRUE(WriteRecord(Root(), "20240101000002", Values("20240101000002", "b", "100%", "50%")));
    ASSERT_TRUE(WriteRecord(Root(), "20240101000003", Values("20240101000003", "a", "50%", "75%")));
    const QString hugeX = FormatC("%0.2f", 2e198);
    ASSERT_GT(hugeX.size(), 190);

    // The huge record current: it stands first in its own form, every other scores 0.
    std::vector<DBListRecord> records = ListArchiveRecords(Root(), Folder("20240101000001"));
    SortRecords(records, kSortByCompat);
    // Every other record scores 0, so a and b follow in name order. a's 75% gives y = 2, clamped
    // to 1.
    EXPECT_EQ(Names(records), QStringList({"huge", "a", "b"}));
    EXPECT_EQ(records[0].score, kCurrentRecordScore);
    EXPECT_EQ(ListDateColumnText(records[0], kSortByCompat), "* (" + hugeX + ",0.00)");
    EXPECT_EQ(ListDateColumnText(records[1], kSortByCompat), "0.0 (0.00,1.00)");
    EXPECT_EQ(ListDateColumnText(records[2], kSortByCompat), "0.0 (1.00,0.00)");

    // Another record current: the huge one scores 0 and keeps its value's text.
    records = ListArchiveRecords(Root(), Folder("20240101000002"));
    SortRecords(records, kSortByCompat);
    EXPECT_EQ(Names(records), QStringList({"b", "a", "huge"}));
    EXPECT_FLOAT_EQ(records[1].score, 100.0f);
    EXPECT_EQ(ListDateColumnText(records[2], kSortByCompat), "0.0 (" + hugeX + ",0.00)");
}

TEST(RecordListValues, RightHemisphereIsClamped)
{
    AppFolders folders;
    const QString root = folders.archive.path();
    struct Case {
        const char* right;
        double y;
    };
    // 60% gives (60 - 50) / 12.5 = 0.8. Values past the range, such as 100% giving 4, are clamped
    // to [-1, 1]. Extraversion 25% gives x = -0.5 and is not clamped, as 150% giving 2 shows
    // above.
    const Case cases[] = {{"0%", -1.0}, {"100%", 1.0}, {"60%", 0.8}, {"50", 0.0}, {"-300", -1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.right);
        ASSERT_TRUE(WriteRecord(root, "20240101000001", Values("20240101000001", "n", "25%", c.right)));
        // Each case overwrites the same record, loads it through a fresh store and fills the entry
        // from that store.
        CRecordStore store(root);
        ASSERT_TRUE(store.Load(QStringLiteral("20240101000001")));
        DBListRecord record;
        FillListRecord(record, store);
        EXPECT_DOUBLE_EQ(record.y, c.y);
        EXPECT_DOUBLE_EQ(record.x, -0.5);
        EXPECT_TRUE(record.hasXY);
    }
}

TEST_F(RecordListTest, ViewFoldsClicksAndActsOnRecords)
{
    for (const char* id : {"20240101000001", "20240101000002", "20240101000003"})
        ASSERT_TRUE(WriteRecord(Root(), id, QByteArray("DATE\t") + id + "\r\nNAME\tn" + id + "\r\n"));
    CTessaDoc doc;
    doc.archiveRoot = Root();
    CDBView view(&doc);
    view.resize(400, 300);
    view.show();
    // OnInitialUpdate fills the table, and with no current folder nothing is selected.
    view.OnInitialUpdate();
    ASSERT_EQ(view.rowCount(), 3);
    EXPECT_EQ(view.GetSelectedItem(), -1);
    EXPECT_EQ(doc.currentFolder, "");
    EXPECT_EQ(view.horizontalHeaderItem(0)->text(), "Date");
    EXPECT_EQ(view.horizontalHeaderItem(1)->text(), "Name");
    EXPECT_EQ(view.item(0, 0)->text(), "2024-01-01 00:00:01");

    // Three selection changes in a row make one change of the document.
    QSignalSpy updates(&doc, &CTessaDoc::Updated);
    // Rows 0, 2 and 1 are chosen in turn. The document keeps no current folder until the wait
    // passes, then takes row 1's folder, with the view named as the sender.
    view.selectRow(0);
    view.selectRow(2);
    view.selectRow(1);
    EXPECT_EQ(doc.currentFolder, "");
    // However busy the machine: the changes were all made before the timer could fire.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !updates.isEmpty(); }, 10000));
    QApplication::processEvents();
    EXPECT_EQ(updates.size(), 1);
    EXPECT_EQ(updates[0][0].value<QObject*>(), &view);
    EXPECT_EQ(doc.currentFolder, Folder("20240101000002"));
    EXPECT_TRUE(view.Records()[1].isCurrent);

    // Another view's change rebuilds the list and keeps the selection.
    doc.sort = kSortByName;
    // With no sender, UpdateAllViews rebuilds this view too. The name order matches the date order
    // here, so row 1 stays selected.
    doc.UpdateAllViews(nullptr, 0);
    EXPECT_EQ(view.GetSelectedItem(), 1);

    // Activation opens the personal information; in the compatibility order it scores again.
    QSignalSpy commands(&view, &CDBView::CommandRequested);
    // Return asks for the personal information. In compatibility order, Enter asks for no command,
    // so the count stays 1.
    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands[0][0].toInt(), int(kCmdPersonalInfo));
    doc.sort = kSortByCompat;
    QTest::keyClick(&view, Qt::Key_Enter);
    EXPECT_EQ(commands.size(), 1);

    // Delete: the folder goes and no record is current.
    view.OnDeleteRecord();
    EXPECT_EQ(GetPathStatus(Folder("20240101000002")), PathMissing);
    EXPECT_EQ(doc.currentFolder, "");
    EXPECT_EQ(view.rowCount(), 2);
    EXPECT_EQ(view.GetSelectedItem(), -1);
}

// A change still folding is applied at once when asked for, exactly as its timer would
// apply it; an activation asks for it, so that it acts on the row just chosen.
TEST_F(RecordListTest, WaitingSelectionIsAppliedBeforeAnActivation)
{
    for (const char* id : {"20240101000001", "20240101000002"})
        ASSERT_TRUE(WriteRecord(Root(), id, QByteArray("DATE\t") + id + "\r\nNAME\tn" + id + "\r\n"));
    // Far longer than the test: here the fold never ends by itself.
    SetShellWaits({3600000, 0, 0});
    CTessaDoc doc;
    doc.archiveRoot = Root();
    doc.currentFolder = Folder("20240101000001");
    CDBView view(&doc);
    view.resize(400, 300);
    view.show();
    view.OnInitialUpdate();
    ASSERT_EQ(view.GetSelectedItem(), 0);

    QSignalSpy updates(&doc, &CTessaDoc::Updated);
    // With no change waiting, ApplyPendingSelection returns false and sends nothing.
    EXPECT_FALSE(view.ApplyPendingSelection());
    EXPECT_EQ(updates.size(), 0);
    view.selectRow(1);
    view.selectRow(0);
    view.selectRow(1);
    EXPECT_EQ(doc.currentFolder, Folder("20240101000001"));
    // The call applies the last row chosen, sends one Updated with the view and 0, and marks only
    // that row current. A second call finds nothing to apply.
    EXPECT_TRUE(view.ApplyPendingSelection());
    EXPECT_EQ(doc.currentFolder, Folder("20240101000002"));
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates[0][0].value<QObject*>(), &view);
    EXPECT_EQ(updates[0][1].toInt(), 0);
    EXPECT_TRUE(view.Records()[1].isCurrent);
    EXPECT_FALSE(view.Records()[0].isCurrent);
    EXPECT_FALSE(view.ApplyPendingSelection());
    EXPECT_EQ(updates.size(), 1);

    // The record current when the list asks for the personal information.
    QStringList currentAtCommand;
    // The handler records the current folder at each command. The two entries show that the row
    // chosen just before the key press or the double-click was applied first, although the
    // hour-long wait had not passed.
    QObject::connect(&view, &CDBView::CommandRequested, &view, [&] { currentAtCommand << doc.currentFolder; });
    view.selectRow(0);
    QTest::keyClick(&view, Qt::Key_Return);
    view.selectRow(1);
    const QPoint second = view.visualRect(view.model()->index(1, 0)).center();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, second);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, second);
    EXPECT_EQ(currentAtCommand, QStringList({Folder("20240101000001"), Folder("20240101000002")}));
}

// The date column shows its dates, and in the compatibility order its scores, whole in
// the font of the platform, and is never narrower than 130 pixels.
TEST_F(RecordListTest, DateColumnShowsItsTextsWhole)
{
    ASSERT_TRUE(WriteRecord(Root(), "20281228235958",
                            "DATE\t20281228235958\r\n" + Values("20281228235958", "Current", "0%", "0%")));
    ASSERT_TRUE(WriteRecord(Root(), "20281228235959",
                            "DATE\t20281228235959\r\n" + Values("20281228235959", "Other", "100%", "100%")));
    CTessaDoc doc;
    doc.archiveRoot = Root();
    doc.currentFolder = Folder("20281228235958");
    CDBView view(&doc);
    view.show();
    view.OnInitialUpdate();
    // For each order, the width in use is compared with the width the contents need. The width is
    // then set back, so the next order starts from what was shown.
    for (const int sort : {kSortByDate, kSortByCompat}) {
        doc.sort = sort;
        doc.UpdateAllViews(nullptr, 0);
        ASSERT_EQ(view.rowCount(), 2);
        const int shown = view.columnWidth(0);
        view.resizeColumnToContents(0);
        EXPECT_GE(shown, view.columnWidth(0)) << view.item(1, 0)->text().toStdString();
        EXPECT_GE(shown, 130);
        view.setColumnWidth(0, shown);
    }
    // Other lies at (1, 1), with 100% clamped, and Current at (-1, -1), clamped from 0%. The
    // opposite directions score 0.0.
    EXPECT_EQ(view.item(1, 0)->text(), "0.0 (1.00,1.00)");
}

TEST_F(RecordListTest, NewRecordsGetTheirOwnSecond)
{
    const QDateTime fixed(QDate(2024, 3, 4), QTime(5, 6, 7));
    // Every call gives the same second, so a second record needs the next free one.
    CRecordStore::SetClock([fixed] { return fixed; });
    CTessaDoc doc;
    // The trailing slash does not show in the new folder's path.
    doc.archiveRoot = Root() + QStringLiteral("/");
    doc.inversion = 1;
    doc.processImg = 0;
    CDBView view(&doc);
    view.OnInitialUpdate();
    view.OnNewRecord();
    EXPECT_EQ(doc.currentFolder, Folder("20240304050607"));
    view.OnNewRecord();
    // The clock gave the same second: the second record took the next one.
    EXPECT_EQ(doc.currentFolder, Folder("20240304050608"));
    EXPECT_EQ(view.rowCount(), 2);
    EXPECT_EQ(view.GetSelectedItem(), 1);
    // The new db.txt holds its ID, the document's Inversion and ProcessImg, and "-" as its name.
    EXPECT_EQ(ReadBytes(JoinPath(doc.currentFolder, QStringLiteral("db.txt"))),
              "ID\t20240304050608\r\nInversion\t1\r\nNAME\t-\r\nProcessImg\t0\r\n");

    // An archive folder that is gone: the user is told, nothing changes.
    ScriptedBoxes boxes;
    // Under the missing root nothing exists yet, so the folder tried is the clock's own second,
    // 07.
    doc.archiveRoot = Folder("gone");
    view.OnNewRecord();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.startsWith("The file \"" + Folder("gone") + "/20240304050607/db.txt\""))
        << boxes.shown[0].text.toStdString();
    EXPECT_EQ(doc.currentFolder, Folder("20240304050608"));

    // A full disk: "db.txt" fails after its folder was made; that folder goes again and
    // the records beside it stay.
    doc.archiveRoot = Root();
    boxes.shown.clear();
    const QDir archive(Root());
    const QStringList before = archive.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    {
        // While full lives, db.txt cannot be written whole. The record takes 09, the next second
        // after 07 and 08.
        FileSizeLimit full(8);
        ASSERT_TRUE(full.IsSet());
        view.OnNewRecord();
    }
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.startsWith(FileErrorText(Folder("20240304050609") + "/db.txt", true)))
        << boxes.shown[0].text.toStdString();
    // The system's reason, as for every write.
    EXPECT_TRUE(boxes.shown[0].text.contains('\n')) << boxes.shown[0].text.toStdString();
    // The entries, hidden ones included, match those from before, so no half-made folder remains.
    EXPECT_EQ(archive.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    EXPECT_TRUE(before.contains("20240304050608"));
    EXPECT_EQ(doc.currentFolder, Folder("20240304050608"));
    EXPECT_EQ(view.rowCount(), 2);
}
