/*
 * Decides whether a server answer is a result archive and moves it into a record folder. Take
 * checks the answer's size, opens it as a zip and records, for each expected member name, where
 * the archive holds it. Unpack reopens the kept bytes and inflates each found member, under its
 * own cap, into a temporary folder inside the record folder. It then checks the "ID" in db.txt
 * against the record and swaps the files by renames, which are undone newest first if any one
 * fails.
 */
#include "remote/RemoteResult.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/Paths.h"
#include "core/RecordStore.h"
#include "remote/RemoteZip.h"

namespace tessa {
namespace {

namespace fs = std::filesystem;

// Caps on a member's inflated size: 1 MiB for text, 16 MiB for a picture and 1 MiB for a map;
// ResultMemberCap picks one by the name's extension.
constexpr int64_t kTextCap = 1 << 20;
constexpr int64_t kPictureCap = 16 << 20;
constexpr int64_t kMapCap = 1 << 20;

fs::path FsPath(const QString& path)
{
    return QFileInfo(path).filesystemFilePath();
}

QString Quoted(const QString& name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

bool Fail(QString* reason, const QString& why)
{
    if (reason)
        *reason = why;
    return false;
}

// One rename of the swap, kept so that a failure can undo what was done before it.
struct Move {
    fs::path from;
    fs::path to;
};

// Walks the finished renames newest first, moving each file back where it came from, so the folder
// ends as it was before the first rename; errors are ignored because nothing further can be done.
void Undo(std::vector<Move>& done)
{
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        std::error_code ignored;
        fs::rename(it->to, it->from, ignored);
    }
    done.clear();
}

}  // namespace

QStringList GetResultMemberList()
{
    QStringList names{QStringLiteral("db.txt"),   QStringLiteral("testAr.txt"), QStringLiteral("Analyse.txt"),
                      QStringLiteral("face.png"), QStringLiteral("imgA.png"),   QStringLiteral("imgMI.png")};
    // Ten map names, "1sr.bmp", "1sl.bmp" up to "5sr.bmp", "5sl.bmp", which makes 16 expected
    // names in all.
    for (int i = 1; i <= 5; ++i) {
        names << QStringLiteral("%1sr.bmp").arg(i);
        names << QStringLiteral("%1sl.bmp").arg(i);
    }
    return names;
}

bool IsKeptWhenMissing(const QString& member)
{
    return member == QLatin1String("db.txt") || member == QLatin1String("testAr.txt");
}

int64_t ResultMemberCap(const QString& member)
{
    if (member.endsWith(QLatin1String(".png")))
        return kPictureCap;
    if (member.endsWith(QLatin1String(".bmp")))
        return kMapCap;
    return kTextCap;
}

void CRemoteResult::Clear()
{
    m_buffer.clear();
    m_index.clear();
}

bool CRemoteResult::Take(const QByteArray& bytes)
{
    // The old result is dropped first, so a refused answer leaves the object empty.
    Clear();
    // Example: a 600-byte answer is below kResultMinBytes (1024) and is refused here before any
    // zip parsing.
    if (bytes.size() < kResultMinBytes || bytes.size() > kResultMaxBytes)
        return false;
    CZipReader zip;
    if (!zip.Open(bytes))
        return false;
    // Every expected name gets an entry, -1 when the archive lacks it, so Index() holds all 16
    // names.
    for (const QString& name : GetResultMemberList())
        m_index[name] = zip.FindMember(name.toUtf8());
    m_buffer = bytes;
    return true;
}

bool CRemoteResult::Unpack(const QString& folder, const QString& recordId, QString* reason) const
{
    CZipReader zip;
    if (m_buffer.isEmpty() || !zip.Open(m_buffer))
        return Fail(reason, QStringLiteral("the result is not a zip archive"));
    if (recordId.isEmpty())
        return Fail(reason, QStringLiteral("the record has no \"ID\""));

    // The working folder lives in the record folder, so every rename stays on one
    // file system; it goes with everything left in it.
    QTemporaryDir staging(JoinPath(folder, QStringLiteral(".result-XXXXXX")));
    if (!staging.isValid())
        return Fail(reason, QStringLiteral("no working folder could be made in the record folder (%1)")
                                .arg(staging.errorString()));

    // Each member goes to its fixed name: the stored name, its folders and its
    // attributes are never used.
    QStringList staged;
    // The map is ordered by name, so members are staged in that order; a member the archive lacks
    // is skipped here and is dealt with by the swap below.
    for (const auto& [name, index] : m_index) {
        if (index < 0)
            continue;
        QByteArray data;
        const CZipReader::ReadError error = zip.ReadMember(index, ResultMemberCap(name), data);
        if (error != CZipReader::ReadError::None)
            return Fail(reason, QStringLiteral("its %1 %2").arg(Quoted(name), ZipReadErrorText(error)));
        QFile out(JoinPath(staging.path(), name));
        // NewOnly refuses an existing file; the staging folder is new and each name comes once, so
        // an existing file is not expected here.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(data) != data.size() || !out.flush())
            return Fail(reason, QStringLiteral("%1 could not be written (%2)").arg(Quoted(name), out.errorString()));
        out.close();
        staged << name;
    }
    if (staged.isEmpty())
        return Fail(reason, QStringLiteral("it holds none of the expected files"));

    // Without "db.txt" the record check is skipped; with it, the result is refused unless its "ID"
    // equals recordId, so one record's result cannot land in another's folder.
    if (staged.contains(QLatin1String("db.txt"))) {
        DbValues values;
        ReadDbTxt(values, JoinPath(staging.path(), QStringLiteral("db.txt")));
        const auto id = values.find(QStringLiteral("ID"));
        if (id == values.end())
            return Fail(reason, QStringLiteral("its \"db.txt\" has no \"ID\""));
        if (id->second != recordId)
            return Fail(reason, QStringLiteral("its \"db.txt\" belongs to another record (\"ID\" %1)").arg(Quoted(id->second)));
    }

    // What the swap touches: the result's files, and the old result files that the
    // result lacks. A folder in a file's place is not ours to move.
    struct Step {
        QString name;
        bool incoming;
        bool present;
    };
    std::vector<Step> steps;
    for (const QString& name : GetResultMemberList()) {
        const bool incoming = staged.contains(name);
        std::error_code ec;
        // symlink_status looks at a link itself rather than its target; an error reading the
        // status counts as absent.
        const fs::file_status status = fs::symlink_status(FsPath(JoinPath(folder, name)), ec);
        const bool present = !ec && fs::exists(status);
        if (present && fs::is_directory(status))
            return Fail(reason, QStringLiteral("%1 in the record folder is a folder").arg(Quoted(name)));
        // Example: the result holds "db.txt" and "face.png", and the folder has "db.txt",
        // "testAr.txt" and "imgA.png". The steps are "db.txt" (incoming, present), "face.png"
        // (incoming) and "imgA.png" (present, so it is moved aside and dropped). "testAr.txt" is
        // left where it is.
        if (incoming || (present && !IsKeptWhenMissing(name)))
            steps.push_back({name, incoming, present});
    }

    // Displaced files go to "old" inside the staging folder: on success they are deleted with it
    // when staging goes out of scope, and on failure Undo can still move them back.
    const QString old = JoinPath(staging.path(), QStringLiteral("old"));
    if (!QDir().mkdir(old))
        return Fail(reason, QStringLiteral("no working folder could be made in the record folder"));
    std::vector<Move> done;
    // A rename is recorded only after it succeeds; at the first failure every earlier rename is
    // undone and the reason is set, so the caller sees false with the folder as it was.
    auto move = [&](const QString& from, const QString& to, const QString& name) {
        Move step{FsPath(from), FsPath(to)};
        std::error_code ec;
        fs::rename(step.from, step.to, ec);
        if (ec) {
            Undo(done);
            return Fail(reason, QStringLiteral("%1 could not be replaced (%2)")
                                    .arg(Quoted(name), QString::fromLocal8Bit(ec.message().c_str())));
        }
        done.push_back(step);
        return true;
    };
    // The old files step aside first (a link is moved, never followed), then the new
    // ones take their place.
    for (const Step& step : steps) {
        if (step.present && !move(JoinPath(folder, step.name), JoinPath(old, step.name), step.name))
            return false;
    }
    // Every old file has moved aside before any new one arrives, so each new file's place is free
    // when it is renamed in.
    for (const Step& step : steps) {
        if (step.incoming && !move(JoinPath(staging.path(), step.name), JoinPath(folder, step.name), step.name))
            return false;
    }
    // The new files are now in place; the staging folder, holding only the displaced old files, is
    // removed on return.
    return true;
}

}  // namespace tessa
