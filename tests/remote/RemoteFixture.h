// Shared pieces of the remote-analysis tests: zip archives built in memory, a record
// folder with old results inside a temporary archive, and a picture of every file
// under it to show what changed.
#pragma once

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/RecordStore.h"
#include "remote/RemoteAnalysis.h"
#include "remote/RemoteZip.h"
#include "TestFiles.h"

namespace tessa::test {

struct ZipMember {
    QString name;
    QByteArray data;
    CZipWriter::MemberOptions options{};
};

inline QByteArray MakeZip(const std::vector<ZipMember>& members)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    CZipWriter zip;
    EXPECT_TRUE(zip.Open(buffer));
    for (const ZipMember& member : members)
        EXPECT_TRUE(zip.AddBytes(member.name, member.data, member.options));
    EXPECT_TRUE(zip.Close());
    return bytes;
}

inline CZipWriter::MemberOptions Stored()
{
    CZipWriter::MemberOptions options;
    options.deflate = false;
    return options;
}

inline QByteArray PngBytes(QColor colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QByteArray Noise(qsizetype size, uint32_t seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(seed >> 24);
    }
    return bytes;
}

inline QByteArray DbText(const QString& id, const QString& extra = QString())
{
    QByteArray text = "ID\t" + id.toUtf8() + "\r\nNAME\tAnna\r\n";
    if (!extra.isEmpty())
        text += extra.toUtf8() + "\r\n";
    return text;
}

// The result a server sends for the record `id`: every expected member, new contents.
inline std::vector<ZipMember> FullResult(const QString& id)
{
    std::vector<ZipMember> members{
        {QStringLiteral("db.txt"), DbText(id, QStringLiteral("Extraversion\t7"))},
        {QStringLiteral("testAr.txt"), "x: 0.5\r\ny: 0.25\r\nz: 1\r\n"},
        {QStringLiteral("Analyse.txt"), "New report\r\nLine two of the new report\r\n"},
        {QStringLiteral("face.png"), PngBytes(Qt::darkGreen, QSize(80, 96))},
        {QStringLiteral("imgA.png"), PngBytes(Qt::blue, QSize(69, 49))},
        {QStringLiteral("imgMI.png"), PngBytes(Qt::red, QSize(40, 40))},
    };
    for (int i = 1; i <= 5; ++i) {
        for (const char* hand : {"r", "l"})
            members.push_back({QStringLiteral("%1s%2.bmp").arg(i).arg(QLatin1String(hand)), Noise(25654, static_cast<uint32_t>(i * 7 + *hand))});
    }
    return members;
}

inline const ZipMember* FindZipMember(const std::vector<ZipMember>& members, const QString& name)
{
    for (const ZipMember& member : members) {
        if (member.name == name)
            return &member;
    }
    return nullptr;
}

inline std::vector<ZipMember> Without(std::vector<ZipMember> members, const QString& name)
{
    std::erase_if(members, [&](const ZipMember& m) { return m.name == name; });
    return members;
}

// An archive in a temporary folder with the record `id` (its prints and old results), a
// second record and a file beside the archive.
struct RemoteRecordFixture {
    QTemporaryDir dir;
    QString root;
    QString folder;
    QString id = QStringLiteral("20240102030405");

    RemoteRecordFixture()
    {
        root = dir.filePath(QStringLiteral("archive"));
        folder = QDir(root).filePath(id);
        QDir().mkpath(folder);
        QDir().mkpath(QDir(root).filePath(QStringLiteral("20230101000000")));
        WriteBytes(QDir(root).filePath(QStringLiteral("20230101000000/db.txt")), DbText(QStringLiteral("20230101000000")));
        WriteBytes(dir.filePath(QStringLiteral("outside.txt")), "beside the archive");
        WriteBytes(Path(QStringLiteral("db.txt")), DbText(id));
        WriteBytes(Path(QStringLiteral("testAr.txt")), "x: 1\r\ny: 2\r\nz: 3\r\n");
        for (const QString& name : GetUploadFileList().mid(2))
            WriteBytes(Path(name), "BM" + Noise(4000, qHash(name)));
        WriteBytes(Path(QStringLiteral("Analyse.txt")), "Old report\r\n");
        WriteBytes(Path(QStringLiteral("face.png")), PngBytes(Qt::gray, QSize(80, 96)));
        WriteBytes(Path(QStringLiteral("imgA.png")), PngBytes(Qt::gray, QSize(69, 49)));
        WriteBytes(Path(QStringLiteral("imgMI.png")), PngBytes(Qt::gray, QSize(40, 40)));
        for (const QString& name : GetResultMemberList().mid(6))
            WriteBytes(Path(name), "old map " + name.toUtf8());
    }

    QString Path(const QString& name) const { return QDir(folder).filePath(name); }
    QByteArray Read(const QString& name) const { return ReadBytes(Path(name)); }

    // Every entry under the temporary folder: a file's bytes, "<link> target" for a
    // link, "<folder>" for a folder. "pack.zip" is rebuilt by every run and left out.
    std::map<QString, QByteArray> Snapshot() const
    {
        std::map<QString, QByteArray> entries;
        QDirIterator it(dir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            const QString name = QDir(dir.path()).relativeFilePath(path);
            if (info.fileName() == QLatin1String("pack.zip"))
                continue;
            if (info.isSymLink())
                entries[name] = "<link> " + info.symLinkTarget().toUtf8();
            else if (info.isDir())
                entries[name] = "<folder>";
            else
                entries[name] = ReadBytes(path);
        }
        return entries;
    }

    RemoteJob Job(const std::string& hostPort) const
    {
        RemoteJob job;
        EXPECT_EQ(PrepareRemoteJob(root, folder, QString::fromStdString(hostPort), job), QString());
        job.timings = FastTimings();
        return job;
    }

    // Short sleeps; the limits stay wide, so that a busy machine cannot cut a fetch
    // that brings a result. A test that waits for a limit sets that limit short itself.
    static RemoteTimings FastTimings()
    {
        RemoteTimings timings;
        timings.pollSleepMs = 5;
        timings.pollSleeps = 2;
        timings.deadlineMs = 20000;
        timings.connectMs = 5000;
        timings.uploadStallMs = 10000;
        timings.fetchMs = 10000;
        return timings;
    }
};

// Prints large enough that an upload the server does not read fills every buffer on
// the way (the server's receive buffer made small) and stalls.
inline void WriteStallingPrints(const RemoteRecordFixture& record)
{
    for (const QString& name : GetUploadFileList().mid(2))
        WriteBytes(record.Path(name), Noise(700000, qHash(name)));
}

// Names of the snapshot's entries that differ between two snapshots.
inline QStringList Changed(const std::map<QString, QByteArray>& before, const std::map<QString, QByteArray>& after)
{
    QStringList names;
    for (const auto& [name, bytes] : before) {
        const auto it = after.find(name);
        if (it == after.end())
            names << name + QStringLiteral(" (gone)");
        else if (it->second != bytes)
            names << name;
    }
    for (const auto& [name, bytes] : after) {
        if (!before.count(name))
            names << name + QStringLiteral(" (new)");
    }
    return names;
}

}  // namespace tessa::test
