#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <vector>

#include "core/AtomicFile.h"
#include "core/MessageBox.h"
#include "FileSizeLimit.h"
#include "TestFiles.h"

using namespace tessa;
using tessa::test::ReadBytes;

TEST(AtomicFileTest, FailedWriteKeepsTheOldFileAndTellsOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("report.txt");
    ASSERT_TRUE(WriteFileWhole(path, QByteArray("old")));

    // The writer gives up half way: the old bytes stay, the box names the full path.
    MessageBoxRecorder boxes;
    EXPECT_FALSE(WriteFileWholeOrTell(path, [](QIODevice& out) {
        out.write("new, but");
        return false;
    }));
    EXPECT_EQ(ReadBytes(path), QByteArray("old"));
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].startsWith(
        QStringLiteral("The file \"%1\" could not be written.").arg(QDir::toNativeSeparators(path))));

    EXPECT_TRUE(WriteFileWholeOrTell(path, QByteArray("new")));
    EXPECT_EQ(ReadBytes(path), QByteArray("new"));
    EXPECT_EQ(boxes.texts.size(), 1);
}

TEST(AtomicFileTest, AFolderInThePlaceOfTheFileGivesTheReasonOnASecondLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("blocked");
    ASSERT_TRUE(QDir(dir.path()).mkdir("blocked"));
    QString reason;
    EXPECT_FALSE(WriteFileWhole(path, QByteArray("x"), &reason));
    EXPECT_FALSE(reason.isEmpty());
    const QString text = FileErrorText(path, true, reason);
    EXPECT_EQ(text.count('\n'), 1);
    EXPECT_TRUE(text.endsWith(reason));
    EXPECT_TRUE(FileErrorText(path, false).endsWith("could not be read."));
}

TEST(AtomicFileTest, ADiskThatFillsDuringTheWriteKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("report.txt");
    ASSERT_TRUE(WriteFileWhole(path, QByteArray("old")));
    bool written = true;
    QString reason;
    {
        // The bytes fit the write buffer; the disk fills when they reach the file.
        test::FileSizeLimit full(64);
        ASSERT_TRUE(full.IsSet());
        written = WriteFileWhole(path, QByteArray(400, 'n'), &reason);
    }
    EXPECT_FALSE(written);
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(ReadBytes(path), QByteArray("old"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"report.txt"});
}

// A disk that fills gives the system's reason, whether the bytes reach the file from the
// write buffer at the end, in one write past the buffer, or in pieces (as a bitmap's
// header, colour table and pixels).
TEST(AtomicFileTest, AFullDiskGivesTheSystemsReasonForEveryWrite)
{
    const struct {
        const char* name;
        std::vector<qint64> pieces;
    } cases[] = {
        {"buffered", {4000}},
        {"past the buffer", {40000}},
        {"pieces", {14, 1064, 24576}},
        {"first piece past the limit", {5000, 10}},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("1sl.bmp");
    for (const auto& c : cases) {
        QString reason;
        bool written = true;
        {
            test::FileSizeLimit full(1000);
            ASSERT_TRUE(full.IsSet());
            written = WriteFileWhole(path, [&](QIODevice& out) {
                for (qint64 n : c.pieces)
                    if (out.write(QByteArray(n, 'b')) != n)
                        return false;
                return true;
            }, &reason);
        }
        EXPECT_FALSE(written) << c.name;
        EXPECT_EQ(reason, qt_error_string(EFBIG)) << c.name;
    }
}
