/*
 * Tests how a record folder becomes a CCardRecord. CardFileFinger maps bitmap names to finger
 * slots. LoadCardRecord fills a card from the folder's db.txt, prints, ridge maps, Analyse.txt and
 * face picture, and leaves the card empty when the folder is not a usable record. It also
 * exchanges the display settings "Inversion" and "ProcessImg" between the record and the document.
 * Each test builds its folders through a CardFixture in a temporary archive, and
 * MessageBoxRecorder captures any message box so that its text can be checked.
 */
#include <gtest/gtest.h>

#include "CardTestSupport.h"
#include "core/MessageBox.h"

using namespace tessa;
using namespace tessa::test;

namespace {

// A 14-character ID; MakeRecord uses it both as the folder name and as the "ID", "DATE" keys.
const QString kId = QStringLiteral("20240102030405");

// Fills every pixel of an 8-bit image with one value, so a test can tell which file ended in which
// slot by reading pixel (0, 0); false if the image cannot be created or saved.
bool WriteGreyBmp(const QString& path, int width, int height, uint8_t value)
{
    CDibImage image;
    if (!image.Create(width, height, 8))
        return false;
    for (int y = 0; y < height; ++y)
        std::fill_n(image.Row(y), width, value);
    return image.Save(path);
}

}  // namespace

// Prints are named digit 1 to 5, then "l" or "r", then ".bmp", in any case. Left fingers take
// slots 0 to 4 and right ones 5 to 9, so "1r" gives 1 - 1 + 5 = 5. Map names need an "s" before
// the hand, and each form is refused (-1) when the other is asked for.
TEST(CardFileFinger, Names)
{
    struct Case {
        const char* name;
        bool map;
        int finger;
    };
    const Case cases[] = {
        {"1l.bmp", false, 0}, {"5l.bmp", false, 4}, {"1r.bmp", false, 5}, {"5r.bmp", false, 9},
        {"3L.BMP", false, 2}, {"6l.bmp", false, -1}, {"0r.bmp", false, -1}, {"1x.bmp", false, -1},
        {"1l.png", false, -1}, {"11l.bmp", false, -1}, {"1sl.bmp", false, -1},
        {"2sr.bmp", true, 6}, {"1SL.Bmp", true, 0}, {"5sr.bmp", true, 9}, {"2xr.bmp", true, -1},
        {"6sl.bmp", true, -1}, {"2sx.bmp", true, -1}, {"2r.bmp", true, -1},
    };
    // The name is streamed so a failing row says which case broke.
    for (const Case& c : cases)
        EXPECT_EQ(CardFileFinger(QString::fromLatin1(c.name), c.map), c.finger) << c.name;
}

TEST(LoadCardRecord, TakesFingersMapsLinesAndPictures)
{
    CardFixture f;
    const QString folder = f.MakeRecord(kId, {{QStringLiteral("Inversion"), QStringLiteral("0")},
                                              {QStringLiteral("ProcessImg"), QStringLiteral("1")}});
    // Grey values 10 and 20 mark which file reached slots 2 and 5; "6l" and "1x" are not finger
    // names and must be left out.
    ASSERT_TRUE(WriteGreyBmp(f.File(folder, "3L.BMP"), 40, 60, 10));
    ASSERT_TRUE(WriteGreyBmp(f.File(folder, "1r.bmp"), 40, 60, 20));
    ASSERT_TRUE(WriteGreyBmp(f.File(folder, "6l.bmp"), 40, 60, 30));
    ASSERT_TRUE(WriteGreyBmp(f.File(folder, "1x.bmp"), 40, 60, 30));
    // A map of 128 x 192, told apart from the prints by its width.
    ASSERT_TRUE(WriteGreyBmp(f.File(folder, "2sr.bmp"), 128, 192, 40));
    // A "5l.bmp" that is not a bitmap leaves slot 4 empty instead of failing the whole load.
    WriteBytes(f.File(folder, "5l.bmp"), "not a bitmap");
    // Split at CRLF: the leading empty line and the trailing spaces stay, the empty piece after
    // the final CRLF does not.
    WriteBytes(f.File(folder, "Analyse.txt"), "\r\nfirst\r\n\r\nsecond  \r\n");
    ASSERT_TRUE(WriteFacePng(f.File(folder, "face.png"), 80, 96));
    f.doc->currentFolder = folder;

    CCardRecord card;
    ASSERT_TRUE(LoadCardRecord(card, folder, *f.doc));
    EXPECT_EQ(card.folder, folder);
    EXPECT_EQ(card.Get("NAME"), "Anna Beispiel");
    for (int i = 0; i < 10; ++i) {
        // Only slots 2 and 5 hold prints and only map slot 6 holds a map.
        EXPECT_EQ(card.fingerImages[i].IsNull(), i != 2 && i != 5) << i;
        EXPECT_EQ(card.mapImages[i].IsNull(), i != 6) << i;
    }
    EXPECT_EQ(GetGrayPixel(card.fingerImages[2], 0, 0), 10);
    EXPECT_EQ(GetGrayPixel(card.fingerImages[5], 0, 0), 20);
    EXPECT_EQ(card.mapImages[6].GetWidth(), 128);
    EXPECT_EQ(card.analyseLines, (QStringList{"", "first", "", "second  "}));
    EXPECT_FALSE(card.face.IsNull());
    // No chart picture was written, so the chart stays null.
    EXPECT_TRUE(card.chart.IsNull());

    // Loading another folder clears everything first.
    ASSERT_FALSE(LoadCardRecord(card, JoinPath(f.root, QStringLiteral("missing")), *f.doc));
    // The failed load clears what the earlier load left behind, so the card never mixes two
    // records.
    EXPECT_TRUE(card.folder.isEmpty());
    EXPECT_TRUE(card.values.empty());
    EXPECT_TRUE(card.fingerImages[2].IsNull());
    EXPECT_TRUE(card.mapImages[6].IsNull());
    EXPECT_TRUE(card.face.IsNull());
}

TEST(LoadCardRecord, EmptyCardForBadRecords)
{
    CardFixture f;
    CCardRecord card;
    // A folder whose "ID" is not 14 characters long.
    const QString shortId = f.MakeRecord(QStringLiteral("2024010203040"));
    // 13 characters, one short of what LoadCardRecord accepts.
    EXPECT_FALSE(LoadCardRecord(card, shortId, *f.doc));
    EXPECT_TRUE(card.values.empty());
    // No "db.txt" at all, and a plain file in the folder's place.
    const QString noDb = JoinPath(f.root, kId);
    // A folder that exists but has no db.txt.
    QDir().mkpath(noDb);
    EXPECT_FALSE(LoadCardRecord(card, noDb, *f.doc));
    const QString file = JoinPath(f.root, QStringLiteral("20240102030406"));
    WriteBytes(file, "x");
    EXPECT_FALSE(LoadCardRecord(card, file, *f.doc));
    // An empty path is refused like a missing folder.
    EXPECT_FALSE(LoadCardRecord(card, QString(), *f.doc));
}

TEST(LoadCardRecord, DisplaySettingsBetweenRecordAndDocument)
{
    CardFixture f;
    CCardRecord card;
    MessageBoxRecorder boxes;

    // A record without them receives the document's and is saved.
    f.doc->inversion = 1;
    // The document's values are written into a record that lacks them, and then read back from its
    // db.txt.
    f.doc->processImg = 0;
    const QString bare = f.MakeRecord(kId);
    ASSERT_TRUE(LoadCardRecord(card, bare, *f.doc));
    DbValues stored = f.ReadKeys(bare);
    EXPECT_EQ(stored[QStringLiteral("Inversion")], "1");
    EXPECT_EQ(stored[QStringLiteral("ProcessImg")], "0");
    EXPECT_EQ(card.Get("Inversion"), "1");

    // A record that holds them sets the document's.
    const QString own = f.MakeRecord(QStringLiteral("20240102030406"),
                                     {{QStringLiteral("Inversion"), QStringLiteral("0")},
                                      {QStringLiteral("ProcessImg"), QStringLiteral("1")}});
    ASSERT_TRUE(LoadCardRecord(card, own, *f.doc));
    // A record that holds both keys overrides the document instead.
    EXPECT_EQ(f.doc->inversion, 0);
    EXPECT_EQ(f.doc->processImg, 1);
    const QString inverted = f.MakeRecord(QStringLiteral("20240102030407"),
                                          {{QStringLiteral("Inversion"), QStringLiteral("1")},
                                           {QStringLiteral("ProcessImg"), QStringLiteral("1")}});
    ASSERT_TRUE(LoadCardRecord(card, inverted, *f.doc));
    EXPECT_EQ(f.doc->inversion, 1);

    // Only "Inversion" missing: written, "ProcessImg" taken.
    const QString half = f.MakeRecord(QStringLiteral("20240102030408"), {{QStringLiteral("ProcessImg"), QStringLiteral("0")}});
    // Only the missing key is written; "Inversion" becomes "1" because the previous load set the
    // document's value to 1.
    ASSERT_TRUE(LoadCardRecord(card, half, *f.doc));
    EXPECT_EQ(f.doc->processImg, 0);
    EXPECT_EQ(f.ReadKeys(half)[QStringLiteral("Inversion")], "1");
    // Saves that succeed show no message box.
    EXPECT_TRUE(boxes.texts.isEmpty());
}

TEST(LoadCardRecord, FailedSaveOfSettingsToldOncePerFolder)
{
    CardFixture f;
    CCardRecord card;
    MessageBoxRecorder boxes;
    // A copied record: its ID names another record's folder, which the save may not
    // touch.
    const QString other = QStringLiteral("20240102030406");
    // The record's "ID" key names the other folder, so saving the settings must not reach that
    // folder's db.txt.
    const QString folder = f.MakeRecord(kId, {{QStringLiteral("ID"), other}});
    const QString blocked = JoinPath(f.MakeRecord(other, {}), QStringLiteral("db.txt"));
    // Kept to prove after both loads that the other record's file is unchanged.
    const QByteArray otherBytes = ReadBytes(blocked);

    ASSERT_TRUE(LoadCardRecord(card, folder, *f.doc));
    // The load still succeeds, and the settings are held only in memory.
    EXPECT_EQ(card.Get("Inversion"), "0");  // the settings stay in memory
    ASSERT_EQ(boxes.texts.size(), 1);
    // The message names both the file that was refused and the folder it belongs to.
    EXPECT_EQ(boxes.texts[0], QStringLiteral("The file \"%1\" could not be written.\nThe folder \"%2\" belongs to another record.")
                                  .arg(blocked, other))
        << boxes.texts[0].toStdString();
    // Viewed again: not told again.
    ASSERT_TRUE(LoadCardRecord(card, folder, *f.doc));
    // A second load of the same folder fails to save again but adds no second box; the fixture
    // resets these warnings so that each test starts fresh.
    EXPECT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(ReadBytes(blocked), otherBytes);
}
