#include "core/RecordStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#include "core/AtomicFile.h"
#include "core/CNumber.h"
#include "core/Paths.h"
#include "core/TextFile.h"

namespace tessa {
namespace {

std::function<QDateTime()>& Clock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

QString StripTrailingSeparators(QString root)
{
    while (root.size() > 1 && (root.endsWith(QLatin1Char('/')) || root.endsWith(QLatin1Char('\\'))))
        root.chop(1);
    if (root == QLatin1String("\\"))
        root.clear();
    return root;
}

}  // namespace

QString FormatRecordId(const QDateTime& time)
{
    unsigned parts[6];
    if (time.isValid()) {
        const QDate d = time.date();
        const QTime t = time.time();
        const int values[6] = {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
        for (int i = 0; i < 6; ++i)
            parts[i] = static_cast<unsigned>(values[i]);
    } else {
        for (unsigned& p : parts)
            p = static_cast<unsigned>(-1);
    }
    return FormatC("%04u%02u%02u%02u%02u%02u", parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
}

QString FormatRecordIdAsDate(const QString& id, QDateTime* time)
{
    if (id.size() != 14)
        return {};
    if (time) {
        const QDate d(ReadInt(id.mid(0, 4)), ReadInt(id.mid(4, 2)), ReadInt(id.mid(6, 2)));
        const QTime t(ReadInt(id.mid(8, 2)), ReadInt(id.mid(10, 2)), ReadInt(id.mid(12, 2)));
        *time = (d.isValid() && t.isValid()) ? QDateTime(d, t) : QDateTime();
    }
    return id.mid(0, 4) + QLatin1Char('-') + id.mid(4, 2) + QLatin1Char('-') + id.mid(6, 2) + QLatin1Char(' ') +
           id.mid(8, 2) + QLatin1Char(':') + id.mid(10, 2) + QLatin1Char(':') + id.mid(12, 2);
}

QString EscapeDbValue(QString& value)
{
    value.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    value.replace(QLatin1String("\n"), QLatin1String("\\n"));
    value.replace(QLatin1String("\r"), QLatin1String("\\r"));
    value.replace(QLatin1String("\t"), QLatin1String("\\t"));
    value.replace(QChar(7), QLatin1String("\\a"));
    value.replace(QLatin1String("'"), QLatin1String("\\'"));
    value.replace(QLatin1String("\""), QLatin1String("\\\""));
    return value;
}

bool WriteDbTxt(const DbValues& values, const QString& path, QString* reason)
{
    return WriteFileWhole(path, [&](QIODevice& out) {
        for (const auto& [key, value] : values) {
            // The text writer ends a text at its first NUL, which would cut this line's
            // end and merge the next key into it: NULs are dropped.
            QString escaped = value;
            escaped.remove(QChar(0));
            EscapeDbValue(escaped);
            QString name = key;
            name.remove(QChar(0));
            WriteUtf8Text(out, name + QLatin1Char('\t') + escaped + QLatin1Char('\n'));
        }
        return true;
    }, reason);
}

bool ReadDbTxt(DbValues& values, const QString& path)
{
    values.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QString line;
    while (ReadUtf8Line(file, line)) {
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab < 0)
            continue;
        values.try_emplace(line.left(tab), UnescapeText(line.mid(tab + 1)));
    }
    return true;
}

CRecordStore::CRecordStore(const QString& root) : m_root(StripTrailingSeparators(root)) {}

void CRecordStore::SetClock(std::function<QDateTime()> clock)
{
    Clock() = std::move(clock);
}

QString CRecordStore::RecordPath(const QString& name) const
{
    return IsPlainName(name) ? JoinPath(m_root, name) : QString();
}

static int& FreeIdTries()
{
    static int tries = CRecordStore::kFreeIdTries;
    return tries;
}

void CRecordStore::SetFreeIdTriesForTesting(int tries)
{
    FreeIdTries() = tries > 0 ? tries : kFreeIdTries;
}

QString CRecordStore::NextFreeId(QDateTime time) const
{
    // Two records made within one second (or after the clock was set back) must not
    // share a folder: take the next second that names no folder yet. Only a guess:
    // the save that makes the folder decides.
    for (int tries = 0; tries < FreeIdTries(); ++tries, time = time.addSecs(1)) {
        const QString id = FormatRecordId(time);
        if (GetPathStatus(JoinPath(m_root, id)) == PathMissing)
            return id;
    }
    return {};
}

QString CRecordStore::NewRecord(const QString& id)
{
    QString recordId = id;
    if (recordId.isEmpty()) {
        const QDateTime now = Clock() ? Clock()() : QDateTime::currentDateTime();
        recordId = NextFreeId(now);
        if (recordId.isEmpty())
            recordId = FormatRecordId(now);  // every second taken: the save says so
    }
    m_values.clear();
    m_isNew = true;
    m_loadedName.clear();
    m_loaded = false;
    m_values[QStringLiteral("ID")] = recordId;
    return recordId;
}

bool CRecordStore::Load(const QString& name)
{
    m_isNew = false;
    m_loadedName = name;
    const QString folder = RecordPath(name);
    if (folder.isEmpty()) {
        m_values.clear();
        m_loaded = false;
        return false;
    }
    m_loaded = ReadDbTxt(m_values, JoinPath(folder, QStringLiteral("db.txt")));
    return m_loaded;
}

QString CRecordStore::DbTxtPath() const
{
    const QString id = Get(QStringLiteral("ID"));
    const QString name = IsPlainName(id) || !IsPlainName(m_loadedName) ? id : m_loadedName;
    return JoinPath(JoinPath(m_root, name), QStringLiteral("db.txt"));
}

bool CRecordStore::Save(QString* reason)
{
    auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    const auto it = m_values.find(QStringLiteral("ID"));
    if (it == m_values.end()) {
        m_isNew = false;
        // A record whose folder went before it was loaded has no values at all.
        if (!m_loadedName.isEmpty() && !m_loaded) {
            return refuse(GetPathStatus(RecordPath(m_loadedName)) == PathFolder
                              ? QStringLiteral("Its \"db.txt\" could not be read.")
                              : QStringLiteral("The record folder does not exist."));
        }
        return refuse(QStringLiteral("The record has no ID."));
    }
    const QString id = it->second;
    const QString firstPath = RecordPath(id);
    if (firstPath.isEmpty())
        return refuse(QStringLiteral("The record ID \"%1\" is not a folder name.").arg(id));
    const bool own = id == m_loadedName;
    const QString taken = QStringLiteral("The folder \"%1\" belongs to another record.").arg(id);
    QDateTime time;
    FormatRecordIdAsDate(id, &time);
    // Whose folder the ID's folder is, is decided by making it: of two saves at once
    // (two copies of the program, or two records naming one ID) only one makes it. A
    // folder made by another holds another record, whose files must stay as they are:
    // a new record moves on to the next free second; one loaded from elsewhere (a
    // copied folder still naming the original's ID) is refused.
    QString name = id;
    QString path = firstPath;
    bool made = false;
    for (int tries = 0;; ++tries) {
        if (tries == 0 && GetPathStatus(path) == PathFile) {
            QFile file(path);
            if (!file.remove())
                return refuse(file.errorString());
        }
        std::error_code error;
        made = std::filesystem::create_directory(QFileInfo(path).filesystemFilePath(), error);
        if (made)
            break;
        const int status = GetPathStatus(path);
        if (!error && own)
            break;
        if (error && !(tries > 0 && status == PathFile)) {
            if (!m_root.isEmpty() && GetPathStatus(m_root) != PathFolder)
                return refuse(QStringLiteral("The archive folder does not exist."));
            return refuse(QString::fromStdString(error.message()));
        }
        if (!m_isNew || !time.isValid())
            return refuse(taken);
        if (tries + 1 >= FreeIdTries())
            return refuse(QStringLiteral("No free folder for a new record was found within %1 seconds after \"%2\".")
                              .arg(FreeIdTries())
                              .arg(id));
        time = time.addSecs(1);
        name = FormatRecordId(time);
        path = JoinPath(m_root, name);
    }
    it->second = name;
    if (!WriteDbTxt(m_values, JoinPath(path, QStringLiteral("db.txt")), reason)) {
        // A folder this save made and could not fill is no record: it goes again.
        if (made) {
            std::error_code ignored;
            std::filesystem::remove(QFileInfo(path).filesystemFilePath(), ignored);
        }
        return false;
    }
    m_isNew = false;
    // The folder now holds this record: later saves go there.
    m_loadedName = name;
    m_loaded = true;
    return true;
}

QString CRecordStore::Get(const QString& key) const
{
    const auto it = m_values.find(key);
    return it == m_values.end() ? QString() : it->second;
}

void CRecordStore::Set(const QString& key, const QString& value)
{
    m_values[key] = value;
}

bool SaveRecordOrTell(CRecordStore& store)
{
    QString reason;
    if (store.Save(&reason))
        return true;
    ShowFileError(store.DbTxtPath(), true, reason);
    return false;
}

bool DeleteRecordFolder(const CRecordStore& store, const QString& name, FileFailure* left)
{
    const QString path = store.RecordPath(name);
    if (path.isEmpty())
        return false;
    return DeleteFolderTree(path, left);
}

}  // namespace tessa
