/*
 * Tests CTessaDoc's round trip with the settings store: its constructor reads DBPath, ViewRect,
 * ProcessImg, Inversion, Leadership and Sort, using defaults for missing or malformed values, and
 * its destructor writes the current fields back. Construction alone writes nothing. While a
 * document lives, GetTessaDoc returns it. A default archive root is created on construction, with
 * an error box if that fails, while a root taken from settings is used as it stands. Record file
 * names are built from currentFolder and a finger index.
 */
#include <QDir>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "core/MessageBox.h"

using namespace tessa;
using namespace tessa::test;

namespace {

class TessaDocTest : public ::testing::Test {
protected:
    // A missing key reads as an empty string, which the tests use to see that nothing was stored.
    QString Stored(const char* name) { return Settings().value(QLatin1String(name)).toString(); }

    AppFolders folders;
};

}  // namespace

// With nothing stored the document takes DefaultArchiveRoot, creates that folder, and on
// destruction writes every default back.
TEST_F(TessaDocTest, DefaultsAreWrittenBack)
{
    const QString root = DefaultArchiveRoot();
    EXPECT_FALSE(QDir(root).exists());
    {
        MessageBoxRecorder boxes;
        CTessaDoc doc;
        EXPECT_TRUE(boxes.texts.isEmpty());
        EXPECT_EQ(doc.archiveRoot, root);
        EXPECT_TRUE(QDir(root).exists());
        EXPECT_EQ(doc.currentFolder, "");
        EXPECT_EQ(doc.viewRect, (std::array<int, 4>{10, 10, 5, 5}));
        EXPECT_EQ(doc.zoom, 1);
        EXPECT_EQ(doc.processImg, 1);
        EXPECT_EQ(doc.inversion, 0);
        EXPECT_EQ(doc.leadership, 0);
        // kSortByDate is stored as "0", as the Sort check after destruction shows.
        EXPECT_EQ(doc.sort, kSortByDate);
        EXPECT_EQ(GetTessaDoc(), &doc);
    }
    EXPECT_EQ(GetTessaDoc(), nullptr);
    EXPECT_EQ(Stored("DBPath"), root);
    EXPECT_EQ(Stored("ViewRect"), "010,010,005,005");
    EXPECT_EQ(Stored("ProcessImg"), "1");
    EXPECT_EQ(Stored("Inversion"), "0");
    EXPECT_EQ(Stored("Leadership"), "0");
    EXPECT_EQ(Stored("Sort"), "0");
}

TEST_F(TessaDocTest, StoredValuesAreTakenAndChangesWritten)
{
    const QString root = folders.archive.path() + "/records/";
    Settings().setValue("DBPath", root);
    Settings().setValue("ViewRect", "001,020,300,004");
    Settings().setValue("ProcessImg", "0");
    Settings().setValue("Inversion", "1");
    Settings().setValue("Leadership", "1");
    // Sort "2" reads as kSortByCompat; assigning kSortByName later stores "1", so the stored
    // number is the enum's value.
    Settings().setValue("Sort", "2");
    {
        MessageBoxRecorder boxes;
        CTessaDoc doc;
        EXPECT_EQ(doc.archiveRoot, root);  // the trailing separator stays
        EXPECT_FALSE(QDir(root).exists());  // a chosen root is not created here
        EXPECT_EQ(doc.viewRect, (std::array<int, 4>{1, 20, 300, 4}));
        EXPECT_EQ(doc.processImg, 0);
        EXPECT_EQ(doc.inversion, 1);
        EXPECT_EQ(doc.leadership, 1);
        EXPECT_EQ(doc.sort, kSortByCompat);
        EXPECT_TRUE(boxes.texts.isEmpty());
        // Changed fields are picked up on destruction; unchanged ones such as inversion are
        // written back with the value that was read.
        doc.sort = kSortByName;
        doc.viewRect = {7, 8, 9, 10};
        doc.archiveRoot = "/elsewhere";
    }
    EXPECT_EQ(Stored("DBPath"), "/elsewhere");
    EXPECT_EQ(Stored("ViewRect"), "007,008,009,010");
    EXPECT_EQ(Stored("Sort"), "1");
    EXPECT_EQ(Stored("Inversion"), "1");
}

// Only destruction writes settings, so a crash while a document is open leaves the stored values
// untouched.
TEST_F(TessaDocTest, ReadingLeavesTheStoredValuesAsTheyWere)
{
    const std::pair<const char*, QString> stored[] = {
        {"DBPath", folders.archive.path() + "/second/"}, {"ViewRect", "001,020,300,004"},
        {"ProcessImg", "0"}, {"Inversion", "1"}, {"Leadership", "1"}, {"Sort", "2"}};
    {
        // A local QSettings in its own block writes its values out when it is destroyed, before
        // the document reads them.
        QSettings settings = Settings();
        for (const auto& [name, value] : stored)
            settings.setValue(QLatin1String(name), value);
    }
    MessageBoxRecorder boxes;
    CTessaDoc doc;
    EXPECT_EQ(doc.archiveRoot, stored[0].second);
    // What a crash would leave on disk while the document lives.
    for (const auto& [name, value] : stored)
        EXPECT_EQ(Stored(name), value) << name;
}

// ViewRect is parsed only when it is exactly 15 characters long, otherwise 10,10,5,5 stands; each
// three-character field is read as a leading integer, so "12 " gives 12, "-04" gives -4 and "x  "
// gives 0. Sort "1st" reads as 1, and an empty ProcessImg keeps its default of 1.
TEST_F(TessaDocTest, MalformedValues)
{
    struct Case {
        const char* viewRect;
        std::array<int, 4> expected;
    };
    const Case cases[] = {
        {"7,7,7,7", {10, 10, 5, 5}},             // not 15 characters
        {"010,010,005,0051", {10, 10, 5, 5}},
        {"abc,def,ghi,jkl", {0, 0, 0, 0}},       // 15 characters, no numbers
        {"12 ,3  ,x  ,-04", {12, 3, 0, -4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.viewRect);
        Settings().setValue("ViewRect", c.viewRect);
        Settings().setValue("Sort", "1st");
        Settings().setValue("ProcessImg", "");
        {
            CTessaDoc doc;
            EXPECT_EQ(doc.viewRect, c.expected);
            EXPECT_EQ(doc.sort, 1);
            EXPECT_EQ(doc.processImg, 1);
            // Writes the expected rectangle back, so the string stored for the default case can be
            // checked after destruction.
            doc.viewRect = c.expected;
        }
        if (c.expected == std::array<int, 4>{10, 10, 5, 5}) {
            EXPECT_EQ(Stored("ViewRect"), "010,010,005,005");
        }
    }
}

// A plain file stands where the default root's parent folder should be, so the root folder can't
// be created.
TEST_F(TessaDocTest, UnmakeableDefaultRootIsReported)
{
    const QString blocker = JoinPath(folders.archive.path(), "file");
    ASSERT_TRUE(WriteBytes(blocker, "x"));
    SetDefaultArchiveRoot(JoinPath(blocker, "Tessivo"));
    MessageBoxRecorder boxes;
    {
        CTessaDoc doc;
        EXPECT_EQ(doc.archiveRoot, JoinPath(blocker, "Tessivo"));
    }
    // The failure is reported by one box captioned Error whose text names the path.
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(JoinPath(blocker, "Tessivo"))) << boxes.texts[0].toStdString();
    EXPECT_EQ(boxes.captions[0], "Error");

    // Nothing is stored, so the next start tries the default again and tells again.
    EXPECT_EQ(Stored("DBPath"), "");
    {
        CTessaDoc doc;
    }
    // The second document reports again, because DBPath stayed empty.
    EXPECT_EQ(boxes.texts.size(), 2);
    EXPECT_EQ(Stored("DBPath"), "");

    // A root the user chose meanwhile is stored as usual.
    {
        CTessaDoc doc;
        doc.archiveRoot = folders.archive.path();
    }
    EXPECT_EQ(Stored("DBPath"), folders.archive.path());
}

// Every getter returns empty while currentFolder is empty. Fingers 0 to 4 give 1l to 5l, fingers 5
// to 9 give 1r to 5r, and map names add an s before the side letter; 10 and -1 give empty names
// and paths.
TEST_F(TessaDocTest, RecordFileNames)
{
    Settings().setValue("DBPath", folders.archive.path());
    CTessaDoc doc;
    const auto all = [&doc](int finger) {
        return QStringList{doc.GetFingerImageName(finger), doc.GetFingerMapName(finger),
                           doc.GetFingerImagePath(finger), doc.GetFingerMapPath(finger)};
    };
    const auto others = [&doc] {
        return QStringList{doc.GetAnalysePath(), doc.GetHealthPath(), doc.GetFacePath(),
                           doc.GetImgMIPath(), doc.GetImgAPath(), doc.GetTestArPath()};
    };
    for (int finger : {0, 9})
        EXPECT_EQ(all(finger), QStringList({"", "", "", ""}));
    EXPECT_EQ(others(), QStringList({"", "", "", "", "", ""}));

    const QString folder = "/archive/20240131235959";
    doc.currentFolder = folder;
    struct Case {
        int finger;
        const char* image;
        const char* map;
    };
    const Case cases[] = {
        {0, "1l.bmp", "1sl.bmp"}, {1, "2l.bmp", "2sl.bmp"}, {4, "5l.bmp", "5sl.bmp"},
        {5, "1r.bmp", "1sr.bmp"}, {9, "5r.bmp", "5sr.bmp"}, {10, "", ""}, {-1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.finger);
        const QString image = QString::fromLatin1(c.image);
        const QString map = QString::fromLatin1(c.map);
        EXPECT_EQ(all(c.finger), QStringList({image, map, image.isEmpty() ? "" : folder + "/" + image,
                                              map.isEmpty() ? "" : folder + "/" + map}));
    }
    EXPECT_EQ(others(), QStringList({folder + "/Analyse.txt", folder + "/Health.txt", folder + "/face.png",
                                     folder + "/imgMI.png", folder + "/imgA.png", folder + "/testAr.txt"}));
}
