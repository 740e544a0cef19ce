#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/Paths.h"
#include "core/RecordStore.h"

using namespace tessa;

namespace {

QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class RecordStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override { CRecordStore::SetClock({}); }
    QString Root() const { return dir.path(); }
    QTemporaryDir dir;
};

}  // namespace

TEST_F(RecordStoreTest, DbTxtIsWrittenByteForByte)
{
    CRecordStore store(Root());
    EXPECT_EQ(store.NewRecord("20240102030405"), "20240102030405");
    store.Set("NAME", QString::fromUtf8("Иван \"Ваня\" O'Neil"));
    store.Set("FP0", "LL+");
    store.Set("a", "x\\y\tz\r\n") ;
    store.Set("Z", QString("bell") + QChar(7));
    ASSERT_TRUE(store.Save());
    EXPECT_FALSE(store.IsNew());
    const QByteArray expected =
        "FP0\tLL+\r\n"
        "ID\t20240102030405\r\n"
        "NAME\t\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \\\"\xD0\x92\xD0\xB0\xD0\xBD\xD1\x8F\\\" O\\'Neil\r\n"
        "Z\tbell\\a\r\n"
        "a\tx\\\\y\\tz\\r\\n\r\n";
    const QString file = Root() + "/20240102030405/db.txt";
    EXPECT_EQ(ReadBytes(file), expected);

    CRecordStore again(Root() + "//");
    ASSERT_TRUE(again.Load("20240102030405"));
    EXPECT_EQ(again.Values(), store.Values());
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(ReadBytes(file), expected);
}

TEST_F(RecordStoreTest, ReaderRules)
{
    QDir(Root()).mkdir("20240101000000");
    WriteBytes(Root() + "/20240101000000/db.txt",
               "no tab line\r\n\tempty key\r\nK\tfirst\r\nK\tsecond\r\nC\t\xCF\xF0\xE8\r\nE\ta\\qb\r\r\n");
    CRecordStore store(Root());
    ASSERT_TRUE(store.Load("20240101000000"));
    EXPECT_EQ(store.Get(""), "empty key");
    EXPECT_EQ(store.Get("K"), "first");
    EXPECT_EQ(store.Get("C"), QString::fromUtf8("При"));
    EXPECT_EQ(store.Get("E"), "ab");
    EXPECT_EQ(store.Values().size(), 4u);
    EXPECT_FALSE(store.Load("19990101000000"));
    EXPECT_TRUE(store.Values().empty());
}

TEST_F(RecordStoreTest, RecordDates)
{
    QDateTime t;
    EXPECT_EQ(FormatRecordIdAsDate("20241231235958", &t), "2024-12-31 23:59:58");
    EXPECT_EQ(t, QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58)));
    EXPECT_EQ(FormatRecordIdAsDate("20241399000000", &t), "2024-13-99 00:00:00");
    EXPECT_FALSE(t.isValid());
    EXPECT_EQ(FormatRecordIdAsDate("2024123123595"), "");
    EXPECT_EQ(FormatRecordIdAsDate("202412312359581"), "");
    EXPECT_EQ(FormatRecordId(QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6))), "20240203040506");
}

TEST_F(RecordStoreTest, NamesThatLeaveTheRootAreRefused)
{
    QDir(Root()).mkdir("inner");
    const QString root = Root() + "/inner";
    WriteBytes(Root() + "/db.txt", "ID\toutside\r\n");
    CRecordStore store(root);
    for (const QString& id : {QString(".."), QString("."), QString(""), QString("../x"), QString("a/b"), QString("a\\b")}) {
        EXPECT_FALSE(store.Load(id)) << id.toStdString();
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
    CRecordStore::SetClock([fixed] { return fixed; });
    CRecordStore a(Root()), b(Root());
    const QString idA = a.NewRecord();
    const QString idB = b.NewRecord();  // before a is saved: same second
    EXPECT_EQ(idA, idB);
    a.Set("NAME", "A");
    b.Set("NAME", "B");
    ASSERT_TRUE(a.Save());
    ASSERT_TRUE(b.Save());
    EXPECT_EQ(b.Get("ID"), "20250506070810");
    CRecordStore c(Root());
    EXPECT_EQ(c.NewRecord(), "20250506070811");
    CRecordStore check(Root());
    ASSERT_TRUE(check.Load(idA));
    EXPECT_EQ(check.Get("NAME"), "A");
}

TEST_F(RecordStoreTest, FailedSaveKeepsOldFileAndNewState)
{
    CRecordStore store(Root() + "/missing-root");
    store.NewRecord("20240101000000");
    EXPECT_FALSE(store.Save());
    EXPECT_TRUE(store.IsNew());

    CRecordStore noId(Root());
    noId.Set("NAME", "x");
    EXPECT_FALSE(noId.Save());
}

TEST_F(RecordStoreTest, DeleteKeepsReadOnlyAndDoesNotFollowLinks)
{
    CRecordStore store(Root());
    store.NewRecord("20240101000000");
    ASSERT_TRUE(store.Save());
    QDir(Root()).mkdir("victim");
    WriteBytes(Root() + "/victim/keep.txt", "x");
    ASSERT_TRUE(QFile::link(Root() + "/victim", Root() + "/20240101000000/link"));
    EXPECT_TRUE(DeleteRecordFolder(store, "20240101000000"));
    EXPECT_FALSE(QFileInfo::exists(Root() + "/20240101000000"));
    EXPECT_TRUE(QFile::exists(Root() + "/victim/keep.txt"));

    store.NewRecord("20240101000001");
    ASSERT_TRUE(store.Save());
    const QString ro = Root() + "/20240101000001/ro.txt";
    WriteBytes(ro, "x");
    QFile::setPermissions(ro, QFileDevice::ReadOwner);
    EXPECT_FALSE(DeleteRecordFolder(store, "20240101000001"));
    EXPECT_TRUE(QFile::exists(ro));
    EXPECT_FALSE(QFile::exists(Root() + "/20240101000001/db.txt"));
}

TEST_F(RecordStoreTest, ListFolderIsSortedAndFiltered)
{
    for (const char* name : {"b", "a", "c"})
        QDir(Root()).mkdir(name);
    WriteBytes(Root() + "/f.txt", "");
    EXPECT_EQ(ListFolder(Root() + "/*.*", true), QStringList({Root() + "/a", Root() + "/b", Root() + "/c"}));
    EXPECT_EQ(ListFolder(Root() + "/*.txt", false), QStringList({Root() + "/f.txt"}));
    EXPECT_EQ(GetPathStatus(Root() + "/f.txt"), PathFile);
    EXPECT_EQ(GetPathStatus(Root() + "/a"), PathFolder);
    EXPECT_EQ(GetPathStatus(Root() + "/none"), PathMissing);
    EXPECT_EQ(JoinPath("", "x"), "x");
    EXPECT_EQ(PathFileName("/a/b.txt"), "b.txt");
}

TEST_F(RecordStoreTest, ListFolderSortsByNameIgnoringCaseThenByExactName)
{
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
    store.Set("A", QString("x") + QChar(0) + "y");
    store.Set("B", "keep");
    ASSERT_TRUE(store.Save());
    CRecordStore again(Root());
    ASSERT_TRUE(again.Load(id));
    EXPECT_EQ(again.Get("A"), "xy");
    EXPECT_EQ(again.Get("B"), "keep");
}
