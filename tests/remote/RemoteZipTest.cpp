/*
 * Tests the archive code on both sides: PackFolderFiles packs a record folder's upload list into a
 * zip, and CZipReader opens an archive held in memory, finds members by name and reads a member
 * under a size cap with size and CRC checks. Members reads every member back through CZipReader so
 * the packing tests can compare contents. ForgedZip writes an already deflated body through
 * minizip's raw mode, so the header's size and CRC can disagree with the data and drive the
 * reader's refusals directly.
 */
#include <gtest/gtest.h>

#include <minizip/zip.h>
#include <zlib.h>

#include "RemoteFixture.h"
#include "core/Paths.h"
#include "remote/RemoteZip.h"

using namespace tessa;
using namespace tessa::test;

namespace {

// The names and contents of an archive, in stored order.
std::vector<std::pair<QString, QByteArray>> Members(const QByteArray& bytes)
{
    std::vector<std::pair<QString, QByteArray>> members;
    CZipReader zip;
    // ASSERT_* cannot be used in a function that returns a value, so a failed open is only
    // recorded and the loop still runs.
    EXPECT_TRUE(zip.Open(bytes));
    for (int i = 0; i < zip.MemberCount(); ++i) {
        QByteArray data;
        // The 16 MiB cap (1 << 24) is far above any member these tests pack, so it never refuses
        // one here.
        EXPECT_EQ(zip.ReadMember(i, 1 << 24, data), CZipReader::ReadError::None);
        members.emplace_back(QString::fromUtf8(zip.MemberName(i)), data);
    }
    return members;
}

// A member whose header claims `declaredSize` and `declaredCrc` for the deflated `data`.
QByteArray ForgedZip(const QByteArray& data, uLong declaredSize, uLong declaredCrc)
{
    // Sized by compressBound plus 64 bytes of slack so that one deflate call with Z_FINISH can end
    // the stream; a smaller buffer would return Z_OK and fail the check below.
    QByteArray deflated(static_cast<qsizetype>(compressBound(static_cast<uLong>(data.size()))) + 64, '\0');
    z_stream stream{};
    // Negative window bits give a raw deflate stream with no zlib header or trailer, the form a
    // zip member body takes.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
    stream.avail_out = static_cast<uInt>(deflated.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Shrink to the bytes deflate actually produced, so no trailing zeros are written into the
    // member.
    deflated.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("forged.zip"));
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    zip_fileinfo info{};
    info.tmz_date.tm_year = 1980;
    info.tmz_date.tm_mday = 1;
    // The argument after the level is raw = 1: minizip stores the bytes as they are, and the size
    // and CRC come from zipCloseFileInZipRaw64 instead of being computed from the data.
    EXPECT_EQ(zipOpenNewFileInZip2_64(zip, "Analyse.txt", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                      Z_DEFAULT_COMPRESSION, 1, 0),
              ZIP_OK);
    zipWriteInFileInZip(zip, deflated.constData(), static_cast<unsigned>(deflated.size()));
    zipCloseFileInZipRaw64(zip, declaredSize, declaredCrc);
    zipClose(zip, nullptr);
    // The archive is read into memory before dir goes out of scope and deletes the folder with the
    // file.
    return ReadBytes(path);
}

}  // namespace

TEST(RemoteZip, PacksTheUploadListInOrderAndLeavesOutMissingFiles)
{
    RemoteRecordFixture record;
    // With 3l.bmp gone the pack must still succeed, and the expected names below skip it between
    // 3r.bmp and 4r.bmp.
    QFile::remove(record.Path(QStringLiteral("3l.bmp")));
    QString reason;
    ASSERT_TRUE(PackFolderFiles(record.folder, GetUploadFileList(), record.Path(QStringLiteral("pack.zip")), &reason))
        << reason.toStdString();

    const auto members = Members(record.Read(QStringLiteral("pack.zip")));
    QStringList names;
    for (const auto& [name, data] : members) {
        names << name;
        EXPECT_EQ(data, record.Read(name)) << name.toStdString();
    }
    EXPECT_EQ(names, (QStringList{"db.txt", "testAr.txt", "1r.bmp", "1l.bmp", "2r.bmp", "2l.bmp", "3r.bmp", "4r.bmp",
                                  "4l.bmp", "5r.bmp", "5l.bmp"}));
    // The list itself gives each finger's r image before its l image, after the two text files.
    EXPECT_EQ(GetUploadFileList().mid(2, 4), (QStringList{"1r.bmp", "1l.bmp", "2r.bmp", "2l.bmp"}));
}

TEST(RemoteZip, PackIsWrittenWholeOrNotAtAll)
{
    RemoteRecordFixture record;
    // A large file streams through in many pieces.
    WriteBytes(record.Path(QStringLiteral("1r.bmp")), Noise(300000, 5));
    const QString zipPath = record.Path(QStringLiteral("pack.zip"));
    // A stale file at the target must be replaced completely, not appended to.
    WriteBytes(zipPath, "stale archive");
    ASSERT_TRUE(PackFolderFiles(record.folder, GetUploadFileList(), zipPath));
    // Index 2 is 1r.bmp in the upload order, the large file that was streamed in pieces.
    EXPECT_EQ(Members(ReadBytes(zipPath)).at(2).second, record.Read(QStringLiteral("1r.bmp")));

    // A folder in the archive's place: nothing is written, no temporary file stays.
    QFile::remove(zipPath);
    // A folder at the archive path makes the final write fail.
    QDir().mkdir(zipPath);
    const auto before = record.Snapshot();
    QString reason;
    EXPECT_FALSE(PackFolderFiles(record.folder, GetUploadFileList(), zipPath, &reason));
    EXPECT_FALSE(reason.isEmpty());
    // An empty list of changes means nothing in the folder was added, altered or left behind.
    EXPECT_EQ(Changed(before, record.Snapshot()), QStringList());
}

TEST(RemoteZip, FindsMembersByTheirWholeNameIgnoringCase)
{
    const QByteArray bytes = MakeZip({{"sub/db.txt", "a"}, {"../db.txt", "b"}, {"DB.TXT", "c"}, {"db.txt", "d"}});
    CZipReader zip;
    ASSERT_TRUE(zip.Open(bytes));
    EXPECT_EQ(zip.MemberCount(), 4);
    // Index 2 is "DB.TXT": the whole stored name must match, ignoring case, so "sub/db.txt" and
    // "../db.txt" do not count, and of DB.TXT (2) and db.txt (3) the first wins.
    EXPECT_EQ(zip.FindMember("db.txt"), 2);  // the first of the two that match
    EXPECT_EQ(zip.FindMember("Db.Txt"), 2);
    EXPECT_EQ(zip.FindMember("face.png"), -1);
    EXPECT_EQ(zip.FindMember("txt"), -1);
}

TEST(RemoteZip, RefusesMembersThatAreNotSound)
{
    const QByteArray text = "Some report text that is long enough to deflate a little, a little, a little.";
    CZipWriter::MemberOptions encrypted;
    encrypted.password = "secret";
    struct Case {
        const char* what;
        QByteArray archive;
        int64_t cap;
        CZipReader::ReadError expected;
    };
    QByteArray badCrc = MakeZip({{"Analyse.txt", text, Stored()}});
    // The text is stored uncompressed, so it appears literally; changing one letter keeps the
    // length, and only the CRC check can catch it.
    badCrc[badCrc.indexOf("report")] = 'R';
    // The cap is inclusive: text.size() passes and text.size() - 1 gives TooLarge. The first
    // forged member declares 5000 bytes but inflates to text.size(), so it is Corrupt. The second
    // declares 5000000 against a cap of 100000 and is refused as TooLarge on the declared size
    // alone.
    const std::vector<Case> cases{
        {"deflated", MakeZip({{"Analyse.txt", text}}), 1000, CZipReader::ReadError::None},
        {"stored", MakeZip({{"Analyse.txt", text, Stored()}}), 1000, CZipReader::ReadError::None},
        {"exactly the cap", MakeZip({{"Analyse.txt", text}}), text.size(), CZipReader::ReadError::None},
        {"one byte over the cap", MakeZip({{"Analyse.txt", text}}), text.size() - 1, CZipReader::ReadError::TooLarge},
        {"bad CRC", badCrc, 1000, CZipReader::ReadError::BadCrc},
        {"encrypted", MakeZip({{"Analyse.txt", text, encrypted}}), 1000, CZipReader::ReadError::Encrypted},
        {"declared longer than it inflates", ForgedZip(text, 5000, crc32(0, nullptr, 0)), 100000,
         CZipReader::ReadError::Corrupt},
        {"declared size over the cap, small data", ForgedZip(text, 5000000, 0), 100000,
         CZipReader::ReadError::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CZipReader zip;
        ASSERT_TRUE(zip.Open(c.archive));
        QByteArray out;
        EXPECT_EQ(zip.ReadMember(0, c.cap, out), c.expected);
        // Any refusal must leave out empty, never holding part of the data.
        EXPECT_EQ(out, c.expected == CZipReader::ReadError::None ? text : QByteArray());
    }
}

TEST(RemoteZip, InflatesNoMoreThanTheHeaderDeclares)
{
    // 2 MB of zeros behind a header that claims 100 bytes: only 100 come out, and
    // their CRC decides.
    const QByteArray zeros(2 << 20, '\0');
    // The CRC of only the first 100 zeros; the read succeeds only if inflating stops at the
    // declared 100 bytes.
    const uLong crc100 = crc32(0, reinterpret_cast<const Bytef*>(zeros.constData()), 100);
    CZipReader zip;
    ASSERT_TRUE(zip.Open(ForgedZip(zeros, 100, crc100)));
    QByteArray out;
    EXPECT_EQ(zip.ReadMember(0, 1 << 20, out), CZipReader::ReadError::None);
    EXPECT_EQ(out.size(), 100);
}

TEST(RemoteZip, NotAnArchive)
{
    std::vector<ZipMember> members = FullResult(QStringLiteral("1"));
    // The first three members are enough for a small valid archive.
    members.resize(3);
    const QByteArray good = MakeZip(members);
    CZipReader zip;
    EXPECT_FALSE(zip.Open(QByteArray(2000, 'x')));
    EXPECT_FALSE(zip.Open(good.left(good.size() - 30)));  // cut inside the central directory
    EXPECT_FALSE(zip.Open(QByteArray()));
    // The same reader opens the good archive after three failed opens.
    EXPECT_TRUE(zip.Open(good));
}
