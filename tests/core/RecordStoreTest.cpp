/*
 * Tests CRecordStore, which keeps one record as key/value lines in a "db.txt" inside a folder
 * named by the record ID under an archive root. Its helpers for ID dates, folder deletion and
 * folder listing are tested too. Each test works in a fresh temporary folder. The fixture resets
 * the store's static clock and free-ID search width afterwards. The tests cover the exact file
 * format, the reader's tolerance and the refusal of IDs that are not plain folder names. They also
 * cover the search for a free second, the reasons a save or delete reports, and two stores racing
 * to save.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include <unistd.h>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "core/Paths.h"
#include "core/RecordStore.h"
#include "BusyEntry.h"
#include "TestFiles.h"

using namespace tessa;
using namespace tessa::test;

namespace {

class RecordStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override
    {
        // The clock and the search width are static, so resetting them here keeps one test's
        // settings from reaching the next.
        CRecordStore::SetClock({});
        CRecordStore::SetFreeIdTriesForTesting(0);
    }
    QString Root() const { return dir.path(); }
    // QTemporaryDir removes the folder and everything in it when the fixture is destroyed.
    QTemporaryDir dir;
};

}  // namespace

TEST_F(RecordStoreTest, DbTxtIsWrittenByteForByte)
{
    CRecordStore store(Root());
    // NewRecord with an explicit, unused ID returns it unchanged and stores it under the key "ID",
    // which then appears in the file.
    EXPECT_EQ(store.NewRecord("20240102030405"), "20240102030405");
    store.Set("NAME", QString::fromUtf8("Иван \"Ваня\" O'Neil"));
    store.Set("FP0", "LL+");
    store.Set("a", "x\\y\tz\r\n") ;
    store.Set("Z", QString("bell") + QChar(7));
    ASSERT_TRUE(store.Save());
    EXPECT_FALSE(store.IsNew());
    // Keys come out in ordinal order, so "FP0", "ID", "NAME" and "Z" precede "a". Each line is
    // key, tab, escaped value and CRLF. Non-ASCII text stays UTF-8, while quotes, apostrophes,
    // backslashes, tab, CR, LF and code 7 are escaped.
    const QByteArray expected =
        "FP0\tLL+\r\n"
        "ID\t20240102030405\r\n"
        "NAME\t\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \\\"\xD0\x92\xD0\xB0\xD0\xBD\xD1\x8F\\\" O\\'Neil\r\n"
        "Z\tbell\\a\r\n"
        "a\tx\\\\y\\tz\\r\\n\r\n";
    const QString file = Root() + "/20240102030405/db.txt";
    EXPECT_EQ(ReadBytes(file), expected);

    // The doubled trailing slash on the root still leads to the same folder, and saving the
    // reloaded values rewrites identical bytes.
    CRecordStore again(Root() + "//");
    ASSERT_TRUE(again.Load("20240102030405"));
    EXPECT_EQ(again.Values(), store.Values());
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(ReadBytes(file), expected);
}

TEST_F(RecordStoreTest, ReaderRules)
{
    QDir(Root()).mkdir("20240101000000");
    // A line without a tab is skipped and an empty key is kept. Of two equal keys the first wins.
    // The non-UTF-8 value is still decoded. The unknown escape \q is dropped, and the stray CR
    // before CRLF is not kept.
    WriteBytes(Root() + "/20240101000000/db.txt",
               "no tab line\r\n\tempty key\r\nK\tfirst\r\nK\tsecond\r\nC\t\xCF\xF0\xE8\r\nE\ta\\qb\r\r\n");
    CRecordStore store(Root());
    ASSERT_TRUE(store.Load("20240101000000"));
    EXPECT_EQ(store.Get(""), "empty key");
    EXPECT_EQ(store.Get("K"), "first");
    EXPECT_EQ(store.Get("C"), QString::fromUtf8("При"));
    EXPECT_EQ(store.Get("E"), "ab");
    // Only the four keys "", "K", "C" and "E" exist, so Load adds no "ID" key that the file lacks.
    EXPECT_EQ(store.Values().size(), 4u);
    // A failed Load clears the values read earlier rather than keeping them.
    EXPECT_FALSE(store.Load("19990101000000"));
    EXPECT_TRUE(store.Values().empty());
}

TEST_F(RecordStoreTest, RecordDates)
{
    QDateTime t;
    // The fourteen digits are split as yyyymmddhhmmss. An impossible month 13 and day 99 still
    // give the text, but the QDateTime comes out invalid.
    EXPECT_EQ(FormatRecordIdAsDate("20241231235958", &t), "2024-12-31 23:59:58");
    EXPECT_EQ(t, QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58)));
    EXPECT_EQ(FormatRecordIdAsDate("20241399000000", &t), "2024-13-99 00:00:00");
    EXPECT_FALSE(t.isValid());
    // Thirteen or fifteen digits give an empty string.
    EXPECT_EQ(FormatRecordIdAsDate("2024123123595"), "");
    EXPECT_EQ(FormatRecordIdAsDate("202412312359581"), "");
    EXPECT_EQ(FormatRecordId(QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6))), "20240203040506");
}

TEST_F(RecordStoreTest, NamesThatLeaveTheRootAreRefused)
{
    QDir(Root()).mkdir("inner");
    const QString root = Root() + "/inner";
    // This file sits where ".." from the store's root would lead, and it must survive every
    // refused call.
    WriteBytes(Root() + "/db.txt", "ID\toutside\r\n");
    CRecordStore store(root);
    // Each name that is ".", "..", empty, or holds a slash or backslash is refused by Load, Save
    // and DeleteRecordFolder alike.
    for (const QString& id : {QString(".."), QString("."), QString(""), QString("../x"), QString("a/b"), QString("a\\b")}) {
        EXPECT_FALSE(store.Load(id)) << id.toStdString();
        // Set replaces the ID of the new record with the bad name, so Save meets the name as the
        // record ID.
        store.NewRecord("20240101000000");
        store.Set("ID", id);
        EXPECT_FALSE(store.Save()) << id.toStdString();
        EXPECT_FALSE(DeleteRecordFolder(store, id)) << id.toStdString();
    }
    EXPECT_TRUE(QFile::exists(Root() + "/db.txt"));
    EXPECT_TRUE(QFileInfo(root).isDir());
}

TEST_F(RecordStoreTest, NewRecordsInOneSecondGetTheirOwnFolders)
{
    const QDateTime fixed(QDate(2025, 5, 6), QTime(7, 8, 9));
    // The fixed clock makes both stores read the same second, 07:08:09.
    CRecordStore::SetClock([fixed] { return fixed; });
    CRecordStore a(Root()), b(Root());
    const QString idA = a.NewRecord();
    const QString idB = b.NewRecord();  // before a is saved: same second
    EXPECT_EQ(idA, idB);
    a.Set("NAME", "A");
    b.Set("NAME", "B");
    // a takes 070809 first. b finds that folder taken when saving and moves one second on, so Save
    // can change the ID.
    ASSERT_TRUE(a.Save());
    ASSERT_TRUE(b.Save());
    EXPECT_EQ(b.Get("ID"), "20250506070810");
    CRecordStore c(Root());
    // NewRecord from the clock already skips seconds whose folders exist. With 070809 and 070810
    // taken, c gets 070811 before any save.
    EXPECT_EQ(c.NewRecord(), "20250506070811");
    CRecordStore check(Root());
    ASSERT_TRUE(check.Load(idA));
    EXPECT_EQ(check.Get("NAME"), "A");
}

TEST_F(RecordStoreTest, FailedSaveKeepsOldFileAndNewState)
{
    // The root does not exist, so the save fails and the record stays new.
    CRecordStore store(Root() + "/missing-root");
    store.NewRecord("20240101000000");
    EXPECT_FALSE(store.Save());
    EXPECT_TRUE(store.IsNew());

    // This store never had NewRecord or Load, so it has no ID and its save is refused.
    CRecordStore noId(Root());
    noId.Set("NAME", "x");
    EXPECT_FALSE(noId.Save());
}

// Every save that refuses says why: the system's reason where a call failed, its own
// words where none did; the message names the record's own "db.txt".
TEST_F(RecordStoreTest, EveryRefusedSaveSaysWhy)
{
    const QString id = "20240101000000";
    const QString dbPath = Root() + "/" + id + "/db.txt";
    // prepare changes a freshly loaded store, and reason is the exact text Save must give. dbPath
    // is where DbTxtPath must point after the refusal.
    struct Case {
        const char* what;
        std::function<void(CRecordStore&)> prepare;
        QString reason;
        QString dbPath;  // empty: not checked
    };
    const Case cases[] = {
        {"no ID",
         [&](CRecordStore& store) {
             // Assigning a fresh store drops the loaded ID.
             store = CRecordStore(Root());
             store.Set("NAME", "x");
         },
         "The record has no ID.", {}},
        {"folder gone since the record was shown",
         [&](CRecordStore& store) {
             // The failed Load still leaves DbTxtPath at the record's path, so the refusal names
             // the missing folder rather than a missing ID.
             ASSERT_TRUE(QDir(Root() + "/" + id).removeRecursively());
             EXPECT_FALSE(store.Load(id));
             store.Set("NAME", "x");
         },
         "The record folder does not exist.", dbPath},
        {"db.txt unreadable",
         [&](CRecordStore& store) {
             // A folder in the place of db.txt cannot be read as a file, so the save refuses
             // instead of writing over it.
             ASSERT_TRUE(QFile::remove(dbPath));
             ASSERT_TRUE(QDir().mkpath(dbPath + "/inner"));
             EXPECT_FALSE(store.Load(id));
         },
         "Its \"db.txt\" could not be read.", dbPath},
        {"ID not a folder name", [](CRecordStore& store) { store.Set("ID", "a/b"); },
         "The record ID \"a/b\" is not a folder name.", {}},
        {"new record on a taken folder that is no time",
         [&](CRecordStore& store) {
             ASSERT_TRUE(QDir(Root()).mkdir("taken"));
             store.NewRecord("taken");
         },
         "The folder \"taken\" belongs to another record.", Root() + "/taken/db.txt"},
        {"ID names another record's folder",
         [&](CRecordStore& store) {
             // This folder's db.txt carries its own ID, so it belongs to that record, and the
             // loaded record may not take it over.
             ASSERT_TRUE(QDir(Root()).mkdir("20240101000009"));
             WriteBytes(Root() + "/20240101000009/db.txt", "ID\t20240101000009\r\n");
             store.Set("ID", "20240101000009");
         },
         "The folder \"20240101000009\" belongs to another record.", Root() + "/20240101000009/db.txt"},
        {"folder name too long", [](CRecordStore& store) { store.NewRecord(QString(300, '7')); },
         qt_error_string(ENAMETOOLONG), Root() + "/" + QString(300, '7') + "/db.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a record saved on disk and loaded into a second store, so the
        // refusal comes from what prepare changed.
        CRecordStore saved(Root());
        saved.NewRecord(id);
        ASSERT_TRUE(saved.Save());
        CRecordStore store(Root());
        ASSERT_TRUE(store.Load(id));
        c.prepare(store);
        QString reason;
        EXPECT_FALSE(store.Save(&reason));
        EXPECT_EQ(reason.toStdString(), c.reason.toStdString());
        if (!c.dbPath.isEmpty()) {
            EXPECT_EQ(store.DbTxtPath().toStdString(), c.dbPath.toStdString());
        }
        // Any folder a case made is removed so that the next case starts clean.
        QDir(Root() + "/" + id).removeRecursively();
        QDir(Root() + "/taken").removeRecursively();
        QDir(Root() + "/20240101000009").removeRecursively();
    }

    // With the archive root missing, the reason names the root, while DbTxtPath still gives where
    // the file would have gone.
    CRecordStore noRoot(Root() + "/missing-root");
    noRoot.NewRecord(id);
    QString reason;
    EXPECT_FALSE(noRoot.Save(&reason));
    EXPECT_EQ(reason, "The archive folder does not exist.");
    EXPECT_EQ(noRoot.DbTxtPath(), Root() + "/missing-root/" + id + "/db.txt");
}

// A record loaded from a folder that its ID does not name (renamed or copied in) goes to
// the folder of its ID when there is none, and stays there; once that folder exists, only
// the store that made it writes there, since it is a record of its own from then on.
TEST_F(RecordStoreTest, RecordWhoseIdNamesNoFolderMakesItsOwn)
{
    const QString id = "20240101000000";
    QDir(Root()).mkdir("20230101000000");
    const QByteArray copy = "ID\t" + id.toLatin1() + "\r\nNAME\tCopy\r\n";
    WriteBytes(Root() + "/20230101000000/db.txt", copy);

    CRecordStore store(Root());
    ASSERT_TRUE(store.Load("20230101000000"));
    // The first save creates the folder that the ID names and writes there, leaving the copy as it
    // was. The second save goes to the same folder because this store made it.
    ASSERT_TRUE(store.Save());
    store.Set("NAME", "Again");
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(store.DbTxtPath(), Root() + "/" + id + "/db.txt");
    EXPECT_EQ(ReadBytes(Root() + "/" + id + "/db.txt"), "ID\t" + id.toLatin1() + "\r\nNAME\tAgain\r\n");
    EXPECT_EQ(ReadBytes(Root() + "/20230101000000/db.txt"), copy);

    // A new store loading the copy finds the ID's folder already present and made by another
    // store, so it refuses. So does a store that only set the ID.
    CRecordStore later(Root());
    ASSERT_TRUE(later.Load("20230101000000"));
    EXPECT_FALSE(later.Save());
    CRecordStore neverLoaded(Root());
    neverLoaded.Set("ID", id);
    EXPECT_FALSE(neverLoaded.Save());
    EXPECT_EQ(ReadBytes(Root() + "/" + id + "/db.txt"), "ID\t" + id.toLatin1() + "\r\nNAME\tAgain\r\n");
}

// Two saves at once on one missing folder (two copies of the program, each with its own
// store): the folder belongs to the one that made it. Two new records end in two
// folders; two records naming one ID give one success and one refusal. Never two
// successes into one folder, never a lost "db.txt".
TEST_F(RecordStoreTest, TwoSavesAtOnceNeverShareAFolder)
{
    // Many rounds give the two threads many chances to interleave. Even rounds race two new
    // records on one ID, and odd rounds race two loaded copies that name one ID.
    constexpr int kRounds = 1500;
    const QDateTime start(QDate(2024, 3, 1), QTime(0, 0, 0));
    // The latch releases both threads together so that the two saves overlap as closely as
    // possible. b saves on the other thread and a on this one.
    auto both = [](CRecordStore& a, CRecordStore& b, bool& savedA, bool& savedB, QString& whyA, QString& whyB) {
        std::latch go(2);
        std::thread other([&] {
            go.arrive_and_wait();
            savedB = b.Save(&whyB);
        });
        go.arrive_and_wait();
        savedA = a.Save(&whyA);
        other.join();
    };
    auto nameIn = [&](const QString& folder) {
        CRecordStore check(Root());
        return check.Load(folder) ? check.Get("NAME") : QString("<none>");
    };

    int clashes = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Rounds ten seconds apart: a record moved on by one second stays in its round.
        const QString id = FormatRecordId(start.addSecs(10 * round));
        SCOPED_TRACE(id.toStdString());
        const bool newRecords = round % 2 == 0;
        CRecordStore a(Root()), b(Root());
        if (newRecords) {
            a.NewRecord(id);
            b.NewRecord(id);
        } else {
            // Each copy lives in its own folder, "copyA-<round>" or "copyB-<round>", whose db.txt
            // names the round's ID. Neither folder is the one the ID names.
            for (auto [store, copy] : {std::pair{&a, "copyA"}, std::pair{&b, "copyB"}}) {
                const QString folder = QString("%1-%2").arg(copy).arg(round);
                ASSERT_TRUE(QDir(Root()).mkdir(folder));
                WriteBytes(Root() + "/" + folder + "/db.txt", "ID\t" + id.toLatin1() + "\r\n");
                ASSERT_TRUE(store->Load(folder));
            }
        }
        a.Set("NAME", "A");
        b.Set("NAME", "B");
        bool savedA = false, savedB = false;
        QString whyA, whyB;
        both(a, b, savedA, savedB, whyA, whyB);
        if (newRecords) {
            // Both new records are saved in different folders, and each folder holds its own NAME.
            ASSERT_TRUE(savedA && savedB) << whyA.toStdString() << whyB.toStdString();
            ASSERT_NE(a.Get("ID"), b.Get("ID"));
            ASSERT_EQ(nameIn(a.Get("ID")), "A");
            ASSERT_EQ(nameIn(b.Get("ID")), "B");
            // Counts rounds in which one record had to move past the other's second.
            clashes += a.Get("ID") != id || b.Get("ID") != id ? 1 : 0;
        } else {
            // Exactly one loaded copy wins the ID's folder. The other is refused with the
            // ownership message, and the folder holds the winner's NAME.
            ASSERT_NE(savedA, savedB);
            const QString refused = QString("The folder \"%1\" belongs to another record.").arg(id);
            ASSERT_EQ((savedA ? whyB : whyA).toStdString(), refused.toStdString());
            ASSERT_EQ(nameIn(id), savedA ? "A" : "B");
        }
    }
    // With 1500 rounds, (1500 + 1) / 2 = 750, which is the number of even rounds.
    EXPECT_EQ(clashes, (kRounds + 1) / 2);  // every pair of new records met on one second
}

// A new record whose clock second and the seconds after it are all taken is refused,
// not written into a folder the search did not check.
TEST_F(RecordStoreTest, NewRecordRefusedWhenNoFreeSecondIsFound)
{
    const QDateTime start(QDate(2024, 3, 1), QTime(0, 0, 0));
    std::vector<QByteArray> others;
    // Four folders, 000000 to 000003, each hold another record.
    for (int i = 0; i < 4; ++i) {
        const QString id = FormatRecordId(start.addSecs(i));
        ASSERT_TRUE(QDir(Root()).mkdir(id));
        others.push_back("ID\t" + id.toLatin1() + "\r\nNAME\tOther\r\n");
        WriteBytes(Root() + "/" + id + "/db.txt", others.back());
    }
    // With three tries, the seconds 000001 to 000003 after the start are all taken too, so no free
    // folder is found.
    CRecordStore::SetFreeIdTriesForTesting(3);
    CRecordStore::SetClock([start] { return start; });
    for (bool fromClock : {false, true}) {
        SCOPED_TRACE(fromClock);
        CRecordStore store(Root());
        // NewRecord hands out the start second even though it is taken. The refusal comes only at
        // Save, which leaves the ID and the new state unchanged.
        const QString id = store.NewRecord(fromClock ? QString() : FormatRecordId(start));
        EXPECT_EQ(id, FormatRecordId(start));
        store.Set("NAME", "New");
        QString reason;
        EXPECT_FALSE(store.Save(&reason));
        EXPECT_EQ(reason.toStdString(),
                  "No free folder for a new record was found within 3 seconds after \"20240301000000\".");
        EXPECT_EQ(store.Get("ID"), id);
        EXPECT_TRUE(store.IsNew());
    }
    CRecordStore::SetFreeIdTriesForTesting(0);
    // None of the four files changed, and no fifth folder appeared.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ReadBytes(Root() + "/" + FormatRecordId(start.addSecs(i)) + "/db.txt"), others[i]);
    EXPECT_EQ(QDir(Root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 4);

    // With the search wide again the record moves past them.
    CRecordStore store(Root());
    store.NewRecord(FormatRecordId(start));
    ASSERT_TRUE(store.Save());
    // With the default width the search passes all four taken seconds and lands on 000004.
    EXPECT_EQ(store.Get("ID"), FormatRecordId(start.addSecs(4)));
}

// A delete that stops names the first entry that stayed, in the order it went, and why;
// a folder that was gone before is deleted.
TEST_F(RecordStoreTest, DeleteSaysWhatStayedAndWhy)
{
    CRecordStore store(Root());
    const QString id = "20240101000000";
    const QString folder = Root() + "/" + id;
    auto make = [&](std::initializer_list<const char*> files) {
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const char* name : files)
            WriteBytes(folder + "/" + name, "x");
    };

    // A folder that was never there counts as deleted, and no path is named.
    FileFailure left;
    EXPECT_TRUE(DeleteRecordFolder(store, id, &left));
    EXPECT_EQ(left.path, "");

    make({"a.bmp", "b.bmp", "c.bmp"});
    {
        // While busy lives, b.bmp cannot be removed. a.bmp and c.bmp are still deleted, and only
        // b.bmp is named.
        BusyEntry busy(folder + "/b.bmp");
        EXPECT_FALSE(DeleteRecordFolder(store, id, &left));
    }
    EXPECT_EQ(left.path, folder + "/b.bmp");
    EXPECT_EQ(left.reason, BusyEntry::Reason());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"b.bmp"});

    // Kept on purpose before a removal that fails: the kept one is named.
    left = {};
    make({"a.bmp", "b.bmp"});
    // The read-only a.bmp comes before the busy b.bmp, so a.bmp is the entry named, with its own
    // reason.
    QFile::setPermissions(folder + "/a.bmp", QFileDevice::ReadOwner);
    {
        BusyEntry busy(folder + "/b.bmp");
        EXPECT_FALSE(DeleteRecordFolder(store, id, &left));
    }
    EXPECT_EQ(left.path, folder + "/a.bmp");
    EXPECT_EQ(left.reason, "It is read-only.");

    // The folder itself, when all in it went.
    left = {};
    QFile::setPermissions(folder + "/a.bmp", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    {
        // All files go, but the busy folder itself stays and is named. Once it is free, the next
        // delete succeeds.
        BusyEntry busy(folder);
        EXPECT_FALSE(DeleteRecordFolder(store, id, &left));
    }
    EXPECT_EQ(left.path, folder);
    EXPECT_EQ(left.reason, BusyEntry::Reason());
    EXPECT_TRUE(QDir(folder).isEmpty());
    EXPECT_TRUE(DeleteRecordFolder(store, id));
    EXPECT_FALSE(QFileInfo::exists(folder));

    // A folder that cannot be examined (no search right on the archive folder) may
    // still be there: it stays and is named with the system's reason.
    left = {};
    make({"db.txt"});
    const std::error_code denied(EACCES, std::generic_category());
    // The hook makes examining the folder itself fail with EACCES. The delete then stops, names
    // the folder with the system's text for that error and leaves db.txt. The hook is cleared
    // right after.
    SetExamineEntryForTesting([&](const QString& path) {
        return path == folder ? denied : std::error_code();
    });
    EXPECT_FALSE(DeleteRecordFolder(store, id, &left));
    SetExamineEntryForTesting({});
    EXPECT_EQ(left.path, folder);
    EXPECT_EQ(left.reason, QString::fromStdString(denied.message()));
    EXPECT_TRUE(QFile::exists(folder + "/db.txt"));

    // The same made by the system, where the rights apply to this user.
    if (geteuid() != 0) {
        left = {};
        // Without the execute right on the root nothing inside it can be examined. The right is
        // restored before the checks so that the temporary folder can be removed.
        ASSERT_TRUE(QFile::setPermissions(Root(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        EXPECT_FALSE(DeleteRecordFolder(store, id, &left));
        QFile::setPermissions(Root(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(left.path, folder);
        EXPECT_EQ(left.reason, QString::fromStdString(denied.message()));
        EXPECT_TRUE(QFile::exists(folder + "/db.txt"));
    }
}

TEST_F(RecordStoreTest, DeleteKeepsReadOnlyAndDoesNotFollowLinks)
{
    CRecordStore store(Root());
    store.NewRecord("20240101000000");
    ASSERT_TRUE(store.Save());
    QDir(Root()).mkdir("victim");
    WriteBytes(Root() + "/victim/keep.txt", "x");
    // The link points at a folder outside the record. Deleting the record removes the link but not
    // the target's contents.
    ASSERT_TRUE(QFile::link(Root() + "/victim", Root() + "/20240101000000/link"));
    EXPECT_TRUE(DeleteRecordFolder(store, "20240101000000"));
    EXPECT_FALSE(QFileInfo::exists(Root() + "/20240101000000"));
    EXPECT_TRUE(QFile::exists(Root() + "/victim/keep.txt"));

    store.NewRecord("20240101000001");
    ASSERT_TRUE(store.Save());
    const QString ro = Root() + "/20240101000001/ro.txt";
    WriteBytes(ro, "x");
    QFile::setPermissions(ro, QFileDevice::ReadOwner);
    // The delete reports failure because of the read-only file, yet db.txt is already gone. A
    // partial delete can leave a folder without its db.txt.
    EXPECT_FALSE(DeleteRecordFolder(store, "20240101000001"));
    EXPECT_TRUE(QFile::exists(ro));
    EXPECT_FALSE(QFile::exists(Root() + "/20240101000001/db.txt"));
}

TEST_F(RecordStoreTest, ListFolderIsSortedAndFiltered)
{
    for (const char* name : {"b", "a", "c"})
        QDir(Root()).mkdir(name);
    WriteBytes(Root() + "/f.txt", "");
    // ListFolder takes a wildcard path and returns full paths in name order. With true it lists
    // only folders, with false only files. "*.*" also matches names with no dot.
    EXPECT_EQ(ListFolder(Root() + "/*.*", true), QStringList({Root() + "/a", Root() + "/b", Root() + "/c"}));
    EXPECT_EQ(ListFolder(Root() + "/*.txt", false), QStringList({Root() + "/f.txt"}));
    EXPECT_EQ(GetPathStatus(Root() + "/f.txt"), PathFile);
    EXPECT_EQ(GetPathStatus(Root() + "/a"), PathFolder);
    EXPECT_EQ(GetPathStatus(Root() + "/none"), PathMissing);
    // With an empty folder, JoinPath returns the name alone.
    EXPECT_EQ(JoinPath("", "x"), "x");
    EXPECT_EQ(PathFileName("/a/b.txt"), "b.txt");
}

TEST_F(RecordStoreTest, ListFolderSortsByNameIgnoringCaseThenByExactName)
{
    // "A.lng" and "a.lng" fold to the same key and are then ordered by exact name, uppercase
    // first.
    for (const char* name : {"b.lng", "B.lng", "a.lng", "C.lng", "_x.lng", "A.lng", "ab.lng"})
        WriteBytes(Root() + "/" + name, "");
    QStringList names;
    for (const QString& path : ListFolder(Root() + "/*.lng", false))
        names << PathFileName(path);
    // Case is folded to lower case, so "_" (0x5F) sorts before the letters.
    EXPECT_EQ(names, QStringList({"_x.lng", "A.lng", "a.lng", "ab.lng", "B.lng", "b.lng", "C.lng"}));
}

TEST_F(RecordStoreTest, ANulInAValueLosesNoOtherKey)
{
    CRecordStore store(Root());
    const QString id = store.NewRecord("20240102030405");
    // The NUL is dropped from the value on save, leaving "xy", and the key written after it still
    // reads back.
    store.Set("A", QString("x") + QChar(0) + "y");
    store.Set("B", "keep");
    ASSERT_TRUE(store.Save());
    CRecordStore again(Root());
    ASSERT_TRUE(again.Load(id));
    EXPECT_EQ(again.Get("A"), "xy");
    EXPECT_EQ(again.Get("B"), "keep");
}
